// Rules of the built-in repository entered into the conversion tables: the
// Unicode forms, the icons, algorithmic byte ranges, dropped ranges and the
// ISO-2022 designations. A rule segment stands for a whole set of characters
// whose codes follow an algorithm; the loader (rscpli.h) hands each rule
// segment of a build list to ApplyRuleF5, which enters input rules into the
// code page's T1 tree or output rules (or explicit codes where a rule cannot
// be used) into its T2.
//
// Like the table store (rscpml.h) these functions take no lock: the caller
// holds the cache semaphore and the write permission.
#pragma once

#include <cstdint>

#include "krn/rscp/core/rscp.h"
#include "krn/rscp/cache/rscplrow.h"

// Rule ids of the rule segments and of the entries they produce.
enum : int {
  RSCP_RULE_U2h = 10,
  RSCP_RULE_U4h = 11,
  RSCP_RULE_U8_1 = 12,
  RSCP_RULE_U22h = 13,
  RSCP_RULE_U2l = 14,
  RSCP_RULE_U4l = 15,
  RSCP_RULE_U22l = 16,
  RSCP_RULE_IconA = 40,
  RSCP_RULE_IconE = 41,
  RSCP_RULE_Icon2h = 42,
  RSCP_RULE_Icon2l = 43,
  RSCP_RULE_IconC = 44,
  RSCP_RULE_U8_2 = 50,
  RSCP_RULE_U8_3 = 51,
  RSCP_RULE_U8_4 = 52,
  RSCP_RULE_UIconh = 53,
  RSCP_RULE_UIconl = 54,
  RSCP_RULE_UIcon8 = 55,
  RSCP_RULE_UIconH = 56,
  RSCP_RULE_UIconL = 57,
  RSCP_RULE_2022_2B = 58,  // + group: a two-byte set designated by escape sequences
  RSCP_RULE_URange = 68,
  RSCP_RULE_2022_SW = 71,  // input: an escape sequence switching the group
  RSCP_RULE_ZRange = 72,
  RSCP_RULE_2022_1B = 73,  // + group: a one-byte set
  RSCP_RULE_2022 = 2,      // segment ids 2, 58 and 73 all designate a set
};

// Enters one rule segment. kind is the load kind (input up to 10), t1 the
// root T1 of the variant being loaded (input) and t2 its T2 (output);
// selector the load selector, outMode/inMode the build row's overwrite flags,
// copy the copy-on-write mode of the table store. The attributes are the
// segment's texts (at most 20 characters each). 0, or the first failing
// code (the loader then rolls the code page back).
int ApplyRuleF5(int rule, int kind, rscpLookupRow_t *row, const ZOR_UC *segid, uint32_t *t1,
                uint16_t *t2, int selector, int outMode, int inMode, int depth, int copy,
                const ZOR_UC *attr1, int len1, const ZOR_UC *attr2, int len2);

// Reads an ISO-2022 designation: a segment id (at most 5 characters),
// optional "unsj"/"UNSJ" and "uneuc"/"UNEUC", the STRT and the BACK sequence
// (hexadecimal pairs, at most 10 bytes each). The outputs are filled even on
// an error; the last error found is returned (RSCPENOCONV, "F5L").
int rscppia__parse_iso2022_attr(const rscpLookupRow_t *row, const ZOR_UC *attr1, int len1,
                                const ZOR_UC *attr2, int len2, int *unsj, int *uneuc, int *strtLen,
                                uint8_t strt[10], int *backLen, uint8_t back[10], ZOR_UC segid[5]);

// A byte range: attribute 1 holds the first and last code point (at most 6
// hexadecimal digits each, each optionally followed by ',' or ';') and the
// first bytes (hexadecimal pairs, at most 4); attribute 2 the minimum and
// maximum bytes separated by ',' or ';'. Positions beyond the count are 0.
void rscpgra__getRangeAttr(const ZOR_UC *attr1, int len1, const ZOR_UC *attr2, int len2,
                           uint8_t first[4], uint8_t min[4], uint8_t max[4], int *count,
                           uint32_t *uniFirst, uint32_t *uniLast);
// Each attribute as one hexadecimal number.
void rscpgra2__getRangeAttr2(const ZOR_UC *attr1, int len1, const ZOR_UC *attr2, int len2,
                             uint32_t *uniFirst, uint32_t *uniLast);
// Finds the rule-information record of these attributes in the cache header
// or appends one, and fills its range, byte positions, widths, weights and
// uidFirst. 0 with *index, or RSCPETOOLONG ("F5L") when 30 records exist
// (nothing is changed then).
int prepareXMLRule(const ZOR_UC *attr1, int len1, const ZOR_UC *attr2, int len2, uint32_t uniFirst,
                   uint32_t uniLast, int count, const uint8_t first[4], const uint8_t min[4],
                   const uint8_t max[4], int *index);
// The first 6 characters as a hexadecimal number; a leading 'U' reads as
// "00" with a line on stderr.
uint32_t rscph6tb__hex6_to_bin(const ZOR_UC *text);
