// The lookup row of a code page and the T1shortcut record: the directory of
// the conversion cache. One row per code page lies in the block from byte
// RSCP_CCC_HEADER_SIZE on, sorted by code page (binary search over the first
// four characters); a T1shortcut joins the tables of a code-page pair and
// lives in the cache07 area, chained from both rows.
//
// The start tables create the rows with every table field zero; the loader
// fills a variant when it loads its tables. All numbers native endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zortypes.h"

// One input side: the root T1 of a code page for one choice of control-code
// and own-character handling.
struct rscpInVariant_t {
  uint16_t in_anchor;  // T1 index of the root table, 0 = not loaded
  uint8_t reserved1[2];
  uint32_t chars;  // characters entered
  uint16_t t1s;    // T1s created by the load
  uint8_t reserved2[2];
  uint8_t maxln;  // longest code in bytes
  uint8_t reserved3[3];
};

// One output side: the T2 of a code page for one such choice.
struct rscpOutVariant_t {
  uint32_t out_anchor;  // byte offset of the T2, 0 = not loaded
  uint32_t chars;       // characters entered
  uint16_t t3s;         // T3s created by the load
  uint8_t reserved1[2];
  uint8_t maxln;  // longest code in bytes
  uint8_t reserved2[3];
};

// Variants by index: plain, "c" (control codes tried), "s" (own characters
// tried), "S" (both).
enum : int { RSCP_VAR_PLAIN = 0, RSCP_VAR_C = 1, RSCP_VAR_s = 2, RSCP_VAR_S = 3 };

// Bits of rscpLookupRow_t::iso2022.
constexpr uint16_t RSCP_ROW_ISO2022_MASK = 0x03FF;  // designations in use
constexpr uint16_t RSCP_ROW_FIRST_FLAG = 1 << 10;   // the directory's first flag is 'X'
constexpr uint16_t RSCP_ROW_1160_8341 = 1 << 11;    // code page 1160 or 8341
constexpr uint16_t RSCP_ROW_7BIT_ASCII = 1 << 12;   // code page 1101

struct rscpLookupRow_t {
  ZOR_UC codepage[4];     // the key
  rscpInVariant_t in[4];  // by RSCP_VAR_*
  rscpOutVariant_t out[4];
  int16_t bit;        // unit width: 7, 8, 16 or 32
  uint16_t major;     // NLS major kind
  int16_t minor;      // NLS minor
  uint8_t enc;        // 1 EBCDIC family, 4 families "04"/"05", else 0
  uint8_t piled;      // stacking flag
  ZOR_UC source;      // the directory entry's source character
  uint8_t ambiguous;  // 1 for the language-dependent code pages
  uint8_t reserved1[sizeof(ZOR_UC) == 1 ? 2 : 1];
  uint8_t balg[4];          // bytes of the blank
  int32_t space_len;        // valid balg bytes (1, 2 or 4)
  ZOR_UC load_flag;         // given by the directory reader
  ZOR_UC build_segment[5];  // id of the build list, blanks when none
  uint16_t iso2022;         // RSCP_ROW_* bits
  uint32_t in_chain;        // cache07 offset of the first input T1shortcut
  uint32_t out_chain;       // ... and output one
  uint8_t in_chain_count;
  uint8_t out_chain_count;
  uint8_t reserved2[2];
};

#define RSCP_ROW_AT(field, off8, off16)                                                       \
  static_assert(offsetof(rscpLookupRow_t, field) == (sizeof(ZOR_UC) == 1 ? (off8) : (off16)), \
                #field)
RSCP_ROW_AT(in, 4, 8);
RSCP_ROW_AT(out, 68, 72);
RSCP_ROW_AT(bit, 132, 136);
RSCP_ROW_AT(enc, 138, 142);
RSCP_ROW_AT(source, 140, 144);
RSCP_ROW_AT(ambiguous, 141, 146);
RSCP_ROW_AT(balg, 144, 148);
RSCP_ROW_AT(space_len, 148, 152);
RSCP_ROW_AT(load_flag, 152, 156);
RSCP_ROW_AT(build_segment, 153, 158);
RSCP_ROW_AT(iso2022, 158, 168);
RSCP_ROW_AT(in_chain, 160, 172);
RSCP_ROW_AT(in_chain_count, 168, 180);
#undef RSCP_ROW_AT
static_assert(sizeof(rscpInVariant_t) == 16 && sizeof(rscpOutVariant_t) == 16, "variants");
static_assert(sizeof(rscpLookupRow_t) == (sizeof(ZOR_UC) == 1 ? 172 : 184), "lookup row");

// A shortcut: the input code page's bytes straight to the output code
// page's bytes, for table conversions that try control codes and ignore own
// characters.
struct rscpT1shortcut_t {
  ZOR_UC incode[4];
  ZOR_UC outcode[4];
  uint16_t t1;  // T1 index of the shortcut table
  uint8_t reserved1[2];
  uint32_t chars;  // from the input row's "c" variant
  uint16_t t1s;    // T1s copied for it
  uint8_t reserved2[2];
  uint32_t maxln_word;  // the input row's "c" variant longest-code word
  uint32_t next_in;     // next record of the input row's chain
  uint32_t next_out;    // next record of the output row's chain
};
static_assert(sizeof(rscpT1shortcut_t) == (sizeof(ZOR_UC) == 1 ? 32 : 40), "T1shortcut");
