// The converter object: one conversion from an input code page to an
// output code page with its modes, the method chosen at activation and the
// state of both sides. The object is a flat record without pointers or
// handles; the Java side keeps it as a byte array and the exports copy it
// in and out for every call, so its field offsets are an interface.
//
// Life of an object: rscpCInit fills it from the template, the setters
// adjust modes, rscpCActivate looks up or loads the tables and chooses the
// method (rscpclu.cpp), the engine converts with it, rscpCFinish marks it
// deactivated. An object is tied to one state of the conversion cache by
// its timestamp; after a reorganisation it is looked up again before it
// converts.
//
// None of these functions takes a lock on the object: it belongs to its
// caller. Errors are recorded with source "C" and every code expected.
#pragma once

#include <cstddef>
#include <cstdint>

#include "krn/rscp/core/rscp.h"
#include "krn/rscp/cache/rscplrow.h"
#include "krn/rscp/core/rscpnm.h"

// A code page: four digit characters without terminator; "0000" none.
typedef ZOR_UC ZOR_S_CODEPAGE[4];

// The blank of one side: its bytes and how many are valid (0 not known).
struct rscpSpace_t {
  uint8_t balg[4];
  int32_t len;
};

struct rscpCObj_t {
  uint32_t timestamp;  // cache version stamp at the last activation
  ZOR_UC incode[4];
  ZOR_UC outcode[4];
  uint16_t subst_code;  // substitute as a ZOR character number
  uint8_t use_c_subst;
  uint8_t use_1_subst;  // read by no conversion
  uint8_t use_n_subst;  // printed by the dump only
  uint8_t use_1_copy;
  uint8_t allow_bytes;
  uint8_t allow_columns;  // printed by the dump only
  uint32_t noof_subst;
  int32_t broken;      // rscpbroken
  uint32_t fill_rest;  // rscpfill
  uint8_t do_filter;
  uint8_t reserved1[3];
  int32_t enforce_f1;  // rscpuseF1
  int32_t on_drop;     // rscpdrop
  int32_t ctrlcodes;   // rscpCtrlCodeCv
  int32_t ownCh;       // rscpZOROwnChCv
  int32_t method;      // rscpmethod
  uint8_t in_set;
  uint8_t out_set;
  uint8_t reserved2[2];
  uint32_t in_no;   // T1 index (or the T1 of the pair's T1shortcut)
  uint32_t out_no;  // T2 offset
  uint8_t reserved3[4];
  uint8_t in_maxln;
  uint8_t out_maxln;
  ZOR_UC ccci_langu;
  uint8_t ccci_explicit_langu;
  uint8_t ccci_ambig_langu;
  uint8_t ccci_explicit_3rdCP;
  ZOR_UC ccci_3rdCP[4];
  int32_t in_major;
  int16_t in_minor;
  uint8_t in_ambiguous;
  uint8_t reserved4;
  int32_t out_major;
  int16_t out_minor;
  uint8_t reserved5[2];
  int32_t active_major;
  uint8_t out_ambiguous;
  uint8_t reserved6[3];
  int32_t langu_dep_in_major;
  rscpSpace_t in_space;
  rscpSpace_t out_space;
  ZOR_UC used_incode[4];
  uint8_t use_other_in;
  uint8_t use_other_out;
  ZOR_UC used_outcode[4];
  uint8_t reserved7[2];
  uint32_t subst_code_U4;
  // Bits 0-9 input all_2022_used, 10-13 input last_2022_used, 14-23 output
  // all_2022_used, 24-27 output last_2022_used.
  uint32_t iso2022;
  uint32_t ccci_f1_in_7;  // cache07 offset of the method 1B_to_1B table
};

#define RSCP_OBJ_AT(field, off8, off16) \
  static_assert(offsetof(rscpCObj_t, field) == (sizeof(ZOR_UC) == 1 ? (off8) : (off16)), #field)
RSCP_OBJ_AT(incode, 4, 4);
RSCP_OBJ_AT(outcode, 8, 12);
RSCP_OBJ_AT(subst_code, 12, 20);
RSCP_OBJ_AT(use_c_subst, 14, 22);
RSCP_OBJ_AT(allow_columns, 19, 27);
RSCP_OBJ_AT(noof_subst, 20, 28);
RSCP_OBJ_AT(broken, 24, 32);
RSCP_OBJ_AT(fill_rest, 28, 36);
RSCP_OBJ_AT(do_filter, 32, 40);
RSCP_OBJ_AT(enforce_f1, 36, 44);
RSCP_OBJ_AT(on_drop, 40, 48);
RSCP_OBJ_AT(ctrlcodes, 44, 52);
RSCP_OBJ_AT(ownCh, 48, 56);
RSCP_OBJ_AT(method, 52, 60);
RSCP_OBJ_AT(in_set, 56, 64);
RSCP_OBJ_AT(out_set, 57, 65);
RSCP_OBJ_AT(in_no, 60, 68);
RSCP_OBJ_AT(out_no, 64, 72);
RSCP_OBJ_AT(in_maxln, 72, 80);
RSCP_OBJ_AT(out_maxln, 73, 81);
RSCP_OBJ_AT(ccci_langu, 74, 82);
RSCP_OBJ_AT(ccci_explicit_langu, 75, 84);
RSCP_OBJ_AT(ccci_ambig_langu, 76, 85);
RSCP_OBJ_AT(ccci_explicit_3rdCP, 77, 86);
RSCP_OBJ_AT(ccci_3rdCP, 78, 88);
RSCP_OBJ_AT(in_major, 84, 96);
RSCP_OBJ_AT(in_minor, 88, 100);
RSCP_OBJ_AT(in_ambiguous, 90, 102);
RSCP_OBJ_AT(out_major, 92, 104);
RSCP_OBJ_AT(out_minor, 96, 108);
RSCP_OBJ_AT(active_major, 100, 112);
RSCP_OBJ_AT(out_ambiguous, 104, 116);
RSCP_OBJ_AT(langu_dep_in_major, 108, 120);
RSCP_OBJ_AT(in_space, 112, 124);
RSCP_OBJ_AT(out_space, 120, 132);
RSCP_OBJ_AT(used_incode, 128, 140);
RSCP_OBJ_AT(use_other_in, 132, 148);
RSCP_OBJ_AT(use_other_out, 133, 149);
RSCP_OBJ_AT(used_outcode, 134, 150);
RSCP_OBJ_AT(subst_code_U4, 140, 160);
RSCP_OBJ_AT(iso2022, 144, 164);
RSCP_OBJ_AT(ccci_f1_in_7, 148, 168);
#undef RSCP_OBJ_AT
static_assert(sizeof(rscpCObj_t) == (sizeof(ZOR_UC) == 1 ? 152 : 172), "converter object");

// Fields of the ISO-2022 state word.
inline uint32_t rscpIn2022All(const rscpCObj_t *o) { return o->iso2022 & 0x3FF; }
inline uint32_t rscpIn2022Last(const rscpCObj_t *o) { return (o->iso2022 >> 10) & 0xF; }
inline uint32_t rscpOut2022All(const rscpCObj_t *o) { return (o->iso2022 >> 14) & 0x3FF; }
inline uint32_t rscpOut2022Last(const rscpCObj_t *o) { return (o->iso2022 >> 24) & 0xF; }
// Set with the output's last set when a call of the restartable mode stopped
// inside a shifted run and left it open: the call that goes on owes the
// run's shift-back, or goes on in the run without its escape.
constexpr uint32_t rscpOut2022Open = 1u << 28;

// The template rscpCInit starts from.
extern const rscpCObj_t rscpeci_empty_ccc_info_s;

// ------------------------------------------------ creation and activation

// Starts the cache when needed (its code is the result) and initialises the
// object in any case: template, code pages, substitution by mode (0 none,
// 1 substitute, 2 substitute and copy, 3 copy), broken and fill modes,
// enforce_f1 "n=not", on_drop "m=like_miss", ctrlcodes "i=illegal", ownCh
// "t=try".
int rscpCInit(rscpCObj_t *obj, const ZOR_UC *in, const ZOR_UC *out, int mode, int broken, int fill);
// Looks both sides up, loads missing tables and chooses the method.
int rscpCActivate(rscpCObj_t *obj);
// Initialisation and activation for callers that always substitute: the
// substitute is the ZOR character number substChar (0: '#').
int rscplct2_lookup_convert_tables(rscpCObj_t *obj, const ZOR_UC *in, const ZOR_UC *out,
                                   uint16_t substChar, int use1Subst, int allowBytes, int errmask);
// method := deactivated; 0.
int rscpCFinish(rscpCObj_t *obj);

// --------------------------------------------------- setters and getters
// Each setter stores its argument as given and returns 0.

int rscpCSetFilter(rscpCObj_t *obj, int on);
int rscpCSetUseF1(rscpCObj_t *obj, int useF1);
int rscpCSetCtrlCodeCv(rscpCObj_t *obj, int mode);
int rscpCSetZOROwnChCv(rscpCObj_t *obj, int mode);
int rscpCSetDrop(rscpCObj_t *obj, int drop);
int rscpCSwitchFill(rscpCObj_t *obj, int fill);

int rscpCGetFill(const rscpCObj_t *obj);
uint32_t rscpCGetSubstCnt(const rscpCObj_t *obj);
int rscpCClearSubstCnt(rscpCObj_t *obj);
int rscpCGetUseF1(const rscpCObj_t *obj);  // 0 for null
// The code pages of an active object (method 2 to 49), else "0000"; the
// unsafe forms without the check. The 4 characters are written to cp.
void rscpCGetInCp(const rscpCObj_t *obj, ZOR_UC cp[4]);
void rscpCGetOutCp(const rscpCObj_t *obj, ZOR_UC cp[4]);
void rscpCGetInCpUnsafe(const rscpCObj_t *obj, ZOR_UC cp[4]);
void rscpCGetOutCpUnsafe(const rscpCObj_t *obj, ZOR_UC cp[4]);
// The blank of a side (filled from the code page when not known yet); of an
// inactive object the marker balg DE BA 0D AD with length 0.
rscpSpace_t rscpCGetInSpace(rscpCObj_t *obj);
rscpSpace_t rscpCGetOutSpace(rscpCObj_t *obj);

// ----------------------------------------------------------- substitution

// Modes 0 to 3 as in rscpCInit (use_1_subst cleared); broken := broken.
int rscpCSwitchSubst(rscpCObj_t *obj, int mode, int broken);
// The substitute as a Unicode value (its ZOR number searched in the TCP01
// map, 0 when none); the Pre form leaves use_c_subst alone.
int rscpCSetSubstU4(rscpCObj_t *obj, uint32_t u);
int rscpCPreSetSubstU4(rscpCObj_t *obj, uint32_t u);
// The substitute as a ZOR number; a number above TCP01mapMax records "F40"
// and stores 0 as its Unicode value. 0 always.
int rscpCSetSubstZOR(rscpCObj_t *obj, uint16_t n);

// ------------------------------------------------ language and 3rd code page

int rscpCSwitchLangu(rscpCObj_t *obj, const ZOR_UC *lang);
int rscpCSwitchLangAut(rscpCObj_t *obj);
int rscpCSwitch3rdCP(rscpCObj_t *obj, const ZOR_UC *cp);
int rscpCSwitch3rdCPAut(rscpCObj_t *obj);

// -------------------------------------------------------------- snapshots

void rscpCTakeSnapshot(const rscpCObj_t *obj, uint8_t snap[8]);
bool rscpCCmpSnapshot(const rscpCObj_t *obj, const uint8_t snap[8]);

// ------------------------------------------------------------ object keys

int rscpGetCObjKey(uint8_t key[16], const rscpCObj_t *obj, const uint32_t *value);
int rscpCmpCObjKey(const void *a, const void *b);
int rscpCmpCObjKey_cmp(const void *a, const void *b);
typedef int (*rscpKeyDumpFunc)(const ZOR_UC *text, int len, void *arg);
int rscpCObjKeyDump(const uint8_t key[16], rscpKeyDumpFunc fn, void *arg);
struct rscpThrMem_t;
rscpThrMem_t *rscpIncObjCacheCnt(void *ignored, int n);

// ------------------------------------------------------------------ dumps

typedef int (*rscpDumpFunc)(const ZOR_UC *text, int len);
int rscpCDumpObject(const rscpCObj_t *obj, rscpDumpFunc fn, int level);
int rscpCDump2ndObject(const rscpCObj_t *obj, rscpDumpFunc fn, int level, const rscpCObj_t *other);
// What-string of this source: which 1 from the depot path on, else whole.
const ZOR_UC *rscpcId(int which);

// The cache header's default country (3 characters, blanks when unset).
int rscpldc_lookup_default_country(ZOR_UC out[3], int errmask);

// ------------------------------------------------ lookup (rscpclu.cpp)

int lookup_convert_tables(rscpCObj_t *obj, int reset, int in, int out, int errmask);
int rscplct_lookup_convert_tables(rscpCObj_t *obj, int reset, int in, int out, int errmask);
int lookup_in(rscpCObj_t *obj, const ZOR_UC *cp, rscpLookupRow_t **found, int *lockState,
              int errmask);
int lookup_out(rscpCObj_t *obj, const ZOR_UC *cp, rscpLookupRow_t **found, int *lockState,
               int errmask);
int GetCPInfo(const ZOR_UC *cp, rscpLookupRow_t *out);
int rscpcpe_code_page_exists(const ZOR_UC *cp);
int rscpcpe__w_lock(const ZOR_UC *cp);
int rscpKindiOfCP(const ZOR_UC *cp);
int rscpIsStacking(const ZOR_UC *cp);
int rscpCtrlCodeKindOfLookup(const rscpLookupRow_t *row);
// Low 32 bits the balg bytes (first lowest), high 32 the length; 0 unknown.
uint64_t getSpaceOfCP(const ZOR_UC *cp);
int rscpDBKindOfCP(const ZOR_UC *cp);
void InCodepagePlusLangu(const ZOR_UC *cp, const ZOR_UC *langu, uint8_t *ambig, ZOR_UC third[4],
                         ZOR_UC result[4]);
void OutCodepagePlusLangu(const ZOR_UC *cp, const ZOR_UC *langu, uint8_t *ambig, ZOR_UC third[4],
                          ZOR_UC result[4]);
// Checks (mode 0: 0 usable as it is, 128 must change) or rewrites (mode 1)
// a T1 as the input-bytes-to-output-bytes table of the object's pair.
int enterShortcutIntoOneT1(rscpCObj_t *obj, uint32_t *t1, int mode, rscpT1shortcut_t *record);
// The row of a code page in the writers' block (binary search), or null.
rscpLookupRow_t *rscpFindLookupRow(const ZOR_UC *cp);
