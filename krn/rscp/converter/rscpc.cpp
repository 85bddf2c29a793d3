// The converter object (see rscpc.h); the lookup is in rscpclu.cpp.
#include "krn/rscp/converter/rscpc.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "i18n/zoru16/strrfb.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/core/rscpint.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/cache/rscpmi.h"
#include "krn/rscp/cache/rscpmr.h"
#include "krn/rscp/engine/rscpcv.h"

namespace {

// The offsets used on this string depend on its prefix: +4 skips the "@(#)" mark for error
// reports, +10 starts at the "//" of the path for rscpcId(1). Changing the prefix means changing
// both.
const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpc.cpp#1 $ ZOR withTHREAD_SAFE");

// Fixes the arguments that are the same for all errors raised here and returns the result of
// rscpe__error, so a caller can report and return in one statement.
int Error(int rc, int line, const ZOR_UC *text, const ZOR_UC *key, const ZOR_UC *p1,
          int errmask = RSCP_EXPECT_ALL) {
  return rscpe__error(rc, cU('C'), errmask, kWhat + 4, 0, line, text, key, p1, -1, nullptr, 0);
}

// Copies exactly four units and neither looks for nor writes a terminator, so a non-null source
// must have four readable units. Null gives "0000". A plain loop is used because MakeTemplate runs
// this at compile time.
constexpr void Cp(ZOR_UC *dst, const ZOR_UC *src) {
  for (int i = 0; i < 4; ++i) dst[i] = src != nullptr ? src[i] : cU('0');
}
constexpr ZOR_UC kNone[4] = {cU('0'), cU('0'), cU('0'), cU('0')};

// True only for a method from 2 up to RSCP_NOOF_METHODS - 1. The checked code page getters and the
// space getters depend on it.
bool Active(const rscpCObj_t *o) { return o->method >= 2 && o->method < RSCP_NOOF_METHODS; }

// The TCP01 map: the Unicode value of a ZOR number, or -1 beyond the map.
long Tcp01(uint16_t n) {
  // The reader must outlive every use of the table pointer, so it stays in scope until the value
  // has been assembled.
  rscpCCCReader reader;
  const rscpCCC_t *ccc = reader.get();
  // A missing table also gives -1, so the callers treat it like a number beyond the map.
  if (ccc == nullptr || n > ccc->TCP01mapMax) return -1;
  // Entries are three bytes, high byte first, at a byte offset from the start of the table. Number
  // 65 is read at 3 * 65 = 195 bytes into the map; the bytes 00 20 AC would give 0x20AC.
  const uint8_t *m = reinterpret_cast<const uint8_t *>(ccc) + ccc->tcp01_map_offset + 3u * n;
  return (m[0] << 16) | (m[1] << 8) | m[2];
}

// Reverse of Tcp01 by a linear search, as the map is ordered by number and not by Unicode value.
// If several numbers share a value, the lowest wins. The result 0 stands for no table and for no
// hit alike.
uint16_t Tcp01Number(uint32_t u) {
  rscpCCCReader reader;
  const rscpCCC_t *ccc = reader.get();
  if (ccc == nullptr) return 0;
  const uint8_t *m = reinterpret_cast<const uint8_t *>(ccc) + ccc->tcp01_map_offset;
  // The counter is wider than the 16-bit result so that the loop still ends when TCP01mapMax is
  // 0xFFFF.
  for (uint32_t n = 0; n <= ccc->TCP01mapMax; ++n, m += 3)
    if (((m[0] << 16) | (m[1] << 8) | m[2]) == static_cast<int>(u)) return static_cast<uint16_t>(n);
  return 0;
}

// Reports the number together with the upper limit of the map; the limit prints as -1 when there
// is no table. The line is passed in so that the report names the place of the caller.
int OutOfRange(uint16_t n, int line) {
  long max = -1;
  {
    // This inner scope ends the reader before the message is formatted and the error reported.
    rscpCCCReader reader;
    if (reader.get() != nullptr) max = reader->TCP01mapMax;
  }
  ZOR_UC p[64];
  snprintf_sUc(p, 64, cU("ZORchar %ld > %ld (TCP01mapMax)"), static_cast<long>(n), max);
  return Error(RSCPENOCONV, line, cU("character number out of range"), cU("F40"), p);
}

// Modes 1 and 2 turn use_c_subst on, modes 2 and 3 turn use_1_copy on, mode 0 neither; use_1_subst
// is cleared by all four. Any other mode leaves the flags as they are, which directly after the
// template was copied means all off.
void SubstModes(rscpCObj_t *o, int mode) {
  switch (mode) {
    case 0:
      o->use_c_subst = 0;
      o->use_1_subst = 0;
      o->use_1_copy = 0;
      break;
    case 1:
      o->use_c_subst = 1;
      o->use_1_subst = 0;
      o->use_1_copy = 0;
      break;
    case 2:
      o->use_c_subst = 1;
      o->use_1_subst = 0;
      o->use_1_copy = 1;
      break;
    case 3:
      o->use_c_subst = 0;
      o->use_1_subst = 0;
      o->use_1_copy = 1;
      break;
    default: break;
  }
}

// Computed while compiling: a converter set up by a static initialiser of
// another file, before this file's initialisers run, must meet it whole.
constexpr rscpCObj_t MakeTemplate() {
  // Value initialisation zeroes every field first, so only the fields with another default need a
  // line below. A new field therefore starts at zero in every converter.
  rscpCObj_t t{};
  Cp(t.incode, kNone);
  Cp(t.outcode, kNone);
  Cp(t.ccci_3rdCP, kNone);
  Cp(t.used_incode, kNone);
  Cp(t.used_outcode, kNone);
  // The substitute is kept twice, as a ZOR number here and as a Unicode value in subst_code_U4.
  // Both defaults mean '#': 35 is 0x23. Code that changes one has to change the other.
  t.subst_code = 35;
  t.on_drop = drop_like_miss;
  t.ctrlcodes = rscpCtrlCodeCv_illegal;
  t.ownCh = rscpZOROwnChCv_try;
  t.ccci_langu = cU(' ');
  t.subst_code_U4 = 0x23;
  return t;
}

// The version stamp seen by the last default-country query.
std::atomic<uint32_t> h_rscpldc_timestamp{0};

// Returns a copy of the blank of one side and keeps the answer in the object, which is why the
// getters take a non-const object. An inactive converter gets the marker bytes DE BA 0D AD with
// length 0, and nothing is stored.
rscpSpace_t Space(rscpCObj_t *o, bool in) {
  rscpSpace_t &s = in ? o->in_space : o->out_space;
  if (!Active(o)) return rscpSpace_t{{0xDE, 0xBA, 0x0D, 0xAD}, 0};
  if (s.len <= 0) {
    const uint64_t v = getSpaceOfCP(in ? o->incode : o->outcode);
    // The value packs the bytes into its low half, first byte lowest, and the length into its high
    // half. 0x0000000100000020 gives balg[0] = 0x20 and len = 1. A length of 0 is not taken as
    // cached, so the next call asks again.
    for (int i = 0; i < 4; ++i) s.balg[i] = static_cast<uint8_t>(v >> (8 * i));
    s.len = static_cast<int32_t>(v >> 32);
  }
  return s;
}

}  // namespace

constinit const rscpCObj_t rscpeci_empty_ccc_info_s = MakeTemplate();

const ZOR_UC *rscpcId(int which) { return which == 1 ? kWhat + 10 : kWhat; }

// Only fills the object; rscpCActivate has to follow before it has conversion tables. The template
// overwrites the whole object, so setters belong after this call, and settings, counters and
// cached blanks of an earlier use are lost. A null code page becomes "0000".
int rscpCInit(rscpCObj_t *obj, const ZOR_UC *in, const ZOR_UC *out, int mode, int broken,
              int fill) {
  // Runs ahead of the null test, so the initialisation takes place even without an object. Its
  // result is returned at the end but does not stop the object from being filled.
  const int rc = rscpi_init_just_in_case(cU("rscpCInit"));
  if (obj == nullptr) return rc;
  *obj = rscpeci_empty_ccc_info_s;
  Cp(obj->incode, in);
  Cp(obj->outcode, out);
  SubstModes(obj, mode);
  obj->broken = broken;
  obj->fill_rest = static_cast<uint32_t>(fill);
  obj->do_filter = 0;
  obj->enforce_f1 = useF1_not;
  obj->on_drop = drop_like_miss;
  obj->ctrlcodes = rscpCtrlCodeCv_illegal;
  obj->ownCh = rscpZOROwnChCv_try;
  return rc;
}

// Looks up the tables for the code pages already stored in the object. After a failed lookup
// nothing is prepared and the code of the lookup is returned.
int rscpCActivate(rscpCObj_t *obj) {
  const int rc = lookup_convert_tables(obj, 1, 1, 1, RSCP_EXPECT_ALL);
  // The flat tables of the method, built now rather than by a first call.
  if (rc == 0) rscpcvPrepare(obj);
  return rc;
}

// Sets up and looks up in one call, without rscpCInit and without the preparation done by
// rscpCActivate. Character substitution is always switched on here, and errmask goes on both to
// the lookup and to the report of a missing object.
int rscplct2_lookup_convert_tables(rscpCObj_t *obj, const ZOR_UC *in, const ZOR_UC *out,
                                   uint16_t substChar, int use1Subst, int allowBytes, int errmask) {
  if (obj == nullptr)
    return Error(RSCPEINVAL, __LINE__, cU("missing converter object address"), cU("F38"), cU("0"),
                 errmask);
  *obj = rscpeci_empty_ccc_info_s;
  Cp(obj->incode, in);
  Cp(obj->outcode, out);
  // Zero selects the default '#'. Another number is translated through the TCP01 map; one beyond
  // the map is reported and kept with Unicode value 0, and the lookup still goes ahead.
  if (substChar != 0) {
    obj->subst_code = substChar;
    const long u = Tcp01(substChar);
    if (u < 0) OutOfRange(substChar, __LINE__);
    obj->subst_code_U4 = u < 0 ? 0 : static_cast<uint32_t>(u);
  } else {
    obj->subst_code = 35;
    obj->subst_code_U4 = 0x23;
  }
  obj->use_c_subst = 1;
  obj->use_1_subst = static_cast<uint8_t>(use1Subst);
  obj->use_1_copy = 0;
  obj->allow_bytes = static_cast<uint8_t>(allowBytes);
  obj->noof_subst = 0;
  obj->ownCh = rscpZOROwnChCv_try;
  return lookup_convert_tables(obj, 1, 1, 1, errmask);
}

// Changes nothing but the method: code pages, flags and the substitution count stay in the object,
// so rscpCGetInCpUnsafe and rscpCGetSubstCnt still answer.
int rscpCFinish(rscpCObj_t *obj) {
  obj->method = rscpm_deactivated;
  return 0;
}

// This setter and those after it store the value without a range check and need a non-null object.
// The flag is narrowed to eight bits, so pass 0 or 1.
int rscpCSetFilter(rscpCObj_t *obj, int on) {
  obj->do_filter = static_cast<uint8_t>(on);
  return 0;
}
int rscpCSetUseF1(rscpCObj_t *obj, int v) {
  obj->enforce_f1 = v;
  return 0;
}
int rscpCSetCtrlCodeCv(rscpCObj_t *obj, int v) {
  obj->ctrlcodes = v;
  return 0;
}
int rscpCSetZOROwnChCv(rscpCObj_t *obj, int v) {
  obj->ownCh = v;
  return 0;
}
int rscpCSetDrop(rscpCObj_t *obj, int v) {
  obj->on_drop = v;
  return 0;
}
// Stored in full, but rscpGetCObjKey takes only the low three bits; values of 8 and above would
// share a key with smaller ones.
int rscpCSwitchFill(rscpCObj_t *obj, int v) {
  obj->fill_rest = static_cast<uint32_t>(v);
  return 0;
}

int rscpCGetFill(const rscpCObj_t *obj) { return static_cast<int>(obj->fill_rest); }
uint32_t rscpCGetSubstCnt(const rscpCObj_t *obj) { return obj->noof_subst; }
int rscpCClearSubstCnt(rscpCObj_t *obj) {
  obj->noof_subst = 0;
  return 0;
}
// Unlike the getters around it, this one accepts a null object and answers 0.
int rscpCGetUseF1(const rscpCObj_t *obj) { return obj != nullptr ? obj->enforce_f1 : 0; }
// Gives "0000" while the converter is not active, even if code pages are already stored. The
// caller's array gets four units without a terminator.
void rscpCGetInCp(const rscpCObj_t *obj, ZOR_UC cp[4]) {
  Cp(cp, Active(obj) ? obj->incode : kNone);
}
void rscpCGetOutCp(const rscpCObj_t *obj, ZOR_UC cp[4]) {
  Cp(cp, Active(obj) ? obj->outcode : kNone);
}
// Skips the test of the method, so the stored code page can also be read before activation or
// after rscpCFinish.
void rscpCGetInCpUnsafe(const rscpCObj_t *obj, ZOR_UC cp[4]) { Cp(cp, obj->incode); }
void rscpCGetOutCpUnsafe(const rscpCObj_t *obj, ZOR_UC cp[4]) { Cp(cp, obj->outcode); }
rscpSpace_t rscpCGetInSpace(rscpCObj_t *obj) { return Space(obj, true); }
rscpSpace_t rscpCGetOutSpace(rscpCObj_t *obj) { return Space(obj, false); }

// A mode outside 0 to 3 keeps the substitution flags, so passing -1 changes the handling of broken
// input alone.
int rscpCSwitchSubst(rscpCObj_t *obj, int mode, int broken) {
  if (mode >= 0 && mode <= 3) SubstModes(obj, mode);
  obj->broken = broken;
  return 0;
}

// Sets the character without turning substitution on; rscpCSetSubstU4 does both. A Unicode value
// without a ZOR number is still stored, with subst_code 0. Each call searches the map, so it is
// better kept out of inner loops.
int rscpCPreSetSubstU4(rscpCObj_t *obj, uint32_t u) {
  obj->subst_code_U4 = u;
  obj->subst_code = Tcp01Number(u);
  return 0;
}
int rscpCSetSubstU4(rscpCObj_t *obj, uint32_t u) {
  obj->use_c_subst = 1;
  return rscpCPreSetSubstU4(obj, u);
}
// A number beyond the map is reported through the error hook only: the return value is still 0,
// and the object keeps the number with Unicode value 0.
int rscpCSetSubstZOR(rscpCObj_t *obj, uint16_t n) {
  obj->use_c_subst = 1;
  obj->subst_code = n;
  const long u = Tcp01(n);
  if (u < 0) OutOfRange(n, __LINE__);
  obj->subst_code_U4 = u < 0 ? 0 : static_cast<uint32_t>(u);
  return 0;
}

// Only the first unit of lang is read. The timestamp is cleared only if the language really
// changes, so choosing the current one again keeps earlier snapshots valid, while a change makes
// those with a non-zero stamp fail the comparison.
int rscpCSwitchLangu(rscpCObj_t *obj, const ZOR_UC *lang) {
  if (lang[0] != obj->ccci_langu) {
    obj->timestamp = 0;
    obj->ccci_langu = lang[0];
  }
  obj->ccci_explicit_langu = 1;
  obj->ccci_ambig_langu = 0;
  return 0;
}
// Drops the explicit choice but keeps the last language and the timestamp.
int rscpCSwitchLangAut(rscpCObj_t *obj) {
  obj->ccci_explicit_langu = 0;
  obj->ccci_ambig_langu = 0;
  return 0;
}
// Works like rscpCSwitchLangu for the third code page. The comparison reads cp before Cp sees it,
// so null is not allowed here although Cp would accept it.
int rscpCSwitch3rdCP(rscpCObj_t *obj, const ZOR_UC *cp) {
  if (memcmp(cp, obj->ccci_3rdCP, sizeof obj->ccci_3rdCP) != 0) {
    obj->timestamp = 0;
    Cp(obj->ccci_3rdCP, cp);
  }
  obj->ccci_explicit_3rdCP = 1;
  return 0;
}
int rscpCSwitch3rdCPAut(rscpCObj_t *obj) {
  obj->ccci_explicit_3rdCP = 0;
  return 0;
}

// Stores the timestamp and the low 28 bits of iso2022. The top four bits of the second word belong
// to the caller and survive, so snap must be initialised beforehand: an old word 0xA0000000 with
// iso2022 0x12345678 becomes 0xA2345678.
void rscpCTakeSnapshot(const rscpCObj_t *obj, uint8_t snap[8]) {
  memcpy(snap, &obj->timestamp, 4);
  uint32_t w;
  memcpy(&w, snap + 4, 4);
  w = (w & 0xF0000000u) | (obj->iso2022 & 0x0FFFFFFFu);
  memcpy(snap + 4, &w, 4);
}
// Leaves out the same four top bits, so whatever the caller keeps there has no influence on the
// result.
bool rscpCCmpSnapshot(const rscpCObj_t *obj, const uint8_t snap[8]) {
  uint32_t t, w;
  memcpy(&t, snap, 4);
  memcpy(&w, snap + 4, 4);
  return t == obj->timestamp && (w & 0x0FFFFFFFu) == (obj->iso2022 & 0x0FFFFFFFu);
}

// Packs the settings into 16 bytes: code pages in 0 to 3, flags in 4 and 5, the substitute in 8 to
// 11, a stamp in 12 to 15. Bytes 6 and 7 stay zero from the memset, which matters because the
// comparison covers them. Language, third code page and use_1_subst do not enter the key.
int rscpGetCObjKey(uint8_t key[16], const rscpCObj_t *obj, const uint32_t *value) {
  memset(key, 0, 16);
  auto digits = [](const ZOR_UC *cp, uint8_t *out) {
    // Two digits share a byte, the first one in the low half: "4103" becomes 14 30 in hex.
    out[0] = static_cast<uint8_t>((cp[0] & 0x0F) | (((cp[1] - cU('0')) & 0x0F) << 4));
    out[1] = static_cast<uint8_t>((cp[2] & 0x0F) | (((cp[3] - cU('0')) & 0x0F) << 4));
  };
  digits(obj->incode, key);
  digits(obj->outcode, key + 2);
  // From bit 0 up: use_c_subst, use_1_copy, allow_bytes, do_filter, two bits of broken, two of
  // fill_rest. With use_c_subst on, broken 1 and fill_rest 2 this is 0x01 + 0x10 + 0x80 = 0x91.
  key[4] = static_cast<uint8_t>((obj->use_c_subst != 0) | (obj->use_1_copy != 0) << 1 |
                                (obj->allow_bytes != 0) << 2 | (obj->do_filter != 0) << 3 |
                                (obj->broken & 3) << 4 | (obj->fill_rest & 3) << 6);
  // Starts with the third bit of fill_rest, then three bits of enforce_f1, two of on_drop and one
  // each of ctrlcodes and ownCh. A setting that outgrows its bits would make different converters
  // share a key.
  key[5] = static_cast<uint8_t>(((obj->fill_rest >> 2) & 1) | (obj->enforce_f1 & 7) << 1 |
                                (obj->on_drop & 3) << 4 | (obj->ctrlcodes & 1) << 6 |
                                (obj->ownCh & 1) << 7);
  // 21 bits are enough for any Unicode value up to 0x10FFFF; shifted by 11 they fill the top of
  // the word, so 0x23 becomes 0x11800.
  const uint32_t w = (obj->subst_code_U4 & 0x1FFFFF) << 11;
  memcpy(key + 8, &w, 4);
  // A value given by the caller takes the place of the object's own timestamp, so a key can be
  // built for another stamp without touching the object.
  const uint32_t v = value != nullptr ? *value : obj->timestamp;
  memcpy(key + 12, &v, 4);
  return 0;
}

// Compares two 64-bit halves as native integers, code pages and flags first, then substitute and
// stamp. The order is consistent for sorting and searching, but on a little-endian machine it
// differs from the byte order seen in a dump. The memcpy allows keys at any alignment.
int rscpCmpCObjKey(const void *a, const void *b) {
  for (int half = 0; half < 2; ++half) {
    uint64_t x, y;
    memcpy(&x, static_cast<const uint8_t *>(a) + 8 * half, 8);
    memcpy(&y, static_cast<const uint8_t *>(b) + 8 * half, 8);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}
int rscpCmpCObjKey_cmp(const void *a, const void *b) { return rscpCmpCObjKey(a, b); }

// Writes two hex digits per byte and 15 separators, 32 + 15 = 47 units, which is the length passed
// on. The text lives on the stack, so fn must copy what it wants to keep.
int rscpCObjKeyDump(const uint8_t key[16], rscpKeyDumpFunc fn, void *arg) {
  ZOR_UC text[64];
  int n = 0;
  for (int i = 0; i < 16; ++i) {
    n += snprintf_sUc(text + n, 64 - n, cU("%02X"), key[i]);
    // A comma follows bytes 3 and 11 and a semicolon byte 7, which splits the dump into the four
    // words of the key.
    if (i < 15) text[n++] = i == 3 || i == 11 ? cU(',') : i == 7 ? cU(';') : cU(' ');
  }
  text[n] = 0;
  return fn(text, 47, arg);
}

// Ignores its first argument. With n = 0 it merely fetches the thread's memory.
rscpThrMem_t *rscpIncObjCacheCnt(void *, int n) {
  rscpThrMem_t *mem = rscpgtm__get_thread_mem();
  // The object cache counts as the last clone counter ("clone for RFC" of
  // the cache report), not as created objects.
  if (n != 0) mem->pendingClones[RSCP_CLONE_COUNTS - 1] += static_cast<uint32_t>(n);
  return mem;
}

namespace {

// The lines of a dump. With another object, a line is kept only when its
// field differs; a dash line between groups only when the group after it
// has a line.
class Dump {
 public:
  // The other object serves only as a switch for the difference mode; the comparing is done by the
  // caller, who passes the outcome to Wants.
  Dump(rscpDumpFunc fn, const rscpCObj_t *other) : fn_(fn), diff_(other != nullptr) {}
  bool Wants(bool differs) const { return !diff_ || differs; }
  void Put(const ZOR_UC *text) {
    if (dashPending_) Emit(kDash);
    dashPending_ = false;
    Emit(text);
  }
  // Only notes the dash; Put writes it ahead of the next line. Several calls without a line
  // between them thus give a single dash.
  void Dash() { dashPending_ = true; }
  // Writes the border at once and drops a noted dash, so an empty last group does not leave two
  // dash lines at the end.
  void Frame() {
    dashPending_ = false;
    Emit(kDash);
  }
  int rc() const { return rc_; }

 private:
  static constexpr const ZOR_UC *kDash = cU("---------------------");
  // Keeps the result of the latest call only, and a non-zero result does not stop the dump.
  void Emit(const ZOR_UC *text) { rc_ = fn_(text, rscpLen(text)); }
  rscpDumpFunc fn_;
  bool diff_;
  bool dashPending_ = false;
  int rc_ = 0;
};

const ZOR_UC *Flag(int v) { return v != 0 ? cU("TRUE") : cU("false"); }

// Expects a Dump named d in scope. The arguments are formatted only for a wanted line, into at
// most 100 units, and the do-while makes it one statement for use after an unbraced if.
#define RSCP_LINE(differs, ...)              \
  do {                                       \
    if (d.Wants(differs)) {                  \
      ZOR_UC line_[100];                     \
      snprintf_sUc(line_, 100, __VA_ARGS__); \
      d.Put(line_);                          \
    }                                        \
  } while (0)

// Level 0 or less prints one notice and 21 just the method with its number. Level 1 is the short
// form, 2 adds the timestamp and the details of both sides, 3 the names of the majors and rarely
// set fields, 4 and above the blanks.
int DumpObject(const rscpCObj_t *o, rscpDumpFunc fn, int level, const rscpCObj_t *other) {
  // An object compared with itself would lose all its lines, so this case becomes a full dump.
  if (other == o) other = nullptr;
  Dump d(fn, other);
  d.Frame();
  // Without another object p refers to o itself, so the comparisons below have something valid to
  // read; Wants then ignores their outcome.
  const rscpCObj_t &p = other != nullptr ? *other : *o;
  auto ne = [&](const void *a, const void *b, size_t n) { return memcmp(a, b, n) != 0; };
#define RSCP_DIFF(f) ne(&o->f, &p.f, sizeof o->f)
  if (level <= 0) {
    RSCP_LINE(true, cU("| The contents of a rscpCObj_t is privat."));
  } else if (level == 21) {
    RSCP_LINE(true, cU("|method         %02d   %s"), o->method, rscpnm__name_method(o->method));
  } else {
    if (level >= 2) {
      RSCP_LINE(RSCP_DIFF(timestamp), cU("|timestamp           %lu"),
                static_cast<unsigned long>(o->timestamp));
      d.Dash();
    }
    RSCP_LINE(RSCP_DIFF(method), cU("|method              %s"), rscpnm__name_method(o->method));
    // Below level 3 this line depends on the value in o alone, so a difference is not shown when o
    // holds zero. The same goes for the language groups that follow.
    if (level >= 3 || o->ccci_f1_in_7 != 0)
      RSCP_LINE(RSCP_DIFF(ccci_f1_in_7), cU("|ccci_f1_in_7        %ld"),
                static_cast<long>(o->ccci_f1_in_7));
    if (level >= 3 || o->ccci_explicit_langu != 0) {
      RSCP_LINE(RSCP_DIFF(ccci_explicit_langu), cU("|ccci_explicit_langu %s"),
                Flag(o->ccci_explicit_langu));
      RSCP_LINE(RSCP_DIFF(ccci_langu), cU("|ccci_langu          %-*.*s"), 1, 1, &o->ccci_langu);
    }
    if (level >= 3 || o->ccci_ambig_langu != 0) {
      RSCP_LINE(RSCP_DIFF(ccci_ambig_langu), cU("|ccci_ambig_langu    %s"),
                Flag(o->ccci_ambig_langu));
      RSCP_LINE(RSCP_DIFF(ccci_explicit_3rdCP), cU("|ccci_explicit_3rdCP %s"),
                Flag(o->ccci_explicit_3rdCP));
      RSCP_LINE(RSCP_DIFF(ccci_3rdCP), cU("|ccci_3rdCP          %-*.*s"), 4, 4, o->ccci_3rdCP);
    }
    d.Dash();
    RSCP_LINE(RSCP_DIFF(incode), cU("|incode              %*.*s"), 4, 4, o->incode);
    // These values come from accessor functions and not from a field, so RSCP_DIFF cannot compare
    // them. Level 1 prints one line per side and therefore joins both comparisons; higher levels
    // test each value separately.
    const bool in2022 =
        rscpIn2022All(o) != rscpIn2022All(&p) || rscpIn2022Last(o) != rscpIn2022Last(&p);
    const bool out2022 =
        rscpOut2022All(o) != rscpOut2022All(&p) || rscpOut2022Last(o) != rscpOut2022Last(&p);
    // Adds the name under a major number from level 3 on. It takes the same difference flag as the
    // number, so both lines appear or vanish together.
    auto major = [&](int m, bool differs) {
      if (level >= 3) RSCP_LINE(differs, cU("|                    %s"), rscpnn__name_nlsmajor(m));
    };
    if (level == 1) {
      if (rscpIn2022All(o) != 0)
        RSCP_LINE(in2022, cU("|in_last_2022_used   %d"), static_cast<int>(rscpIn2022Last(o)));
      d.Dash();
      RSCP_LINE(RSCP_DIFF(outcode), cU("|outcode             %*.*s"), 4, 4, o->outcode);
      if (rscpOut2022All(o) != 0)
        RSCP_LINE(out2022, cU("|out_last_2022_used  %d"), static_cast<int>(rscpOut2022Last(o)));
    } else {
      RSCP_LINE(RSCP_DIFF(in_set), cU("|in_set              %s"), Flag(o->in_set));
      RSCP_LINE(RSCP_DIFF(in_no), cU("|in_no               %ld"), static_cast<long>(o->in_no));
      RSCP_LINE(RSCP_DIFF(in_major), cU("|in_major            %ld"),
                static_cast<long>(o->in_major));
      major(o->in_major, RSCP_DIFF(in_major));
      RSCP_LINE(RSCP_DIFF(in_minor), cU("|in_minor            %ld"),
                static_cast<long>(o->in_minor));
      RSCP_LINE(RSCP_DIFF(in_ambiguous), cU("|in_ambiguous        %d"), o->in_ambiguous);
      RSCP_LINE(RSCP_DIFF(in_maxln), cU("|in_maxln            %-hd"),
                static_cast<short>(o->in_maxln));
      RSCP_LINE(RSCP_DIFF(active_major), cU("|active_major        %ld"),
                static_cast<long>(o->active_major));
      major(o->active_major, RSCP_DIFF(active_major));
      RSCP_LINE(RSCP_DIFF(langu_dep_in_major), cU("|langu_dep_in_major  %ld"),
                static_cast<long>(o->langu_dep_in_major));
      major(o->langu_dep_in_major, RSCP_DIFF(langu_dep_in_major));
      RSCP_LINE(RSCP_DIFF(use_other_in), cU("|use_other_in        %s"), Flag(o->use_other_in));
      RSCP_LINE(RSCP_DIFF(used_incode), cU("|used_incode         %*.*s"), 4, 4, o->used_incode);
      if (level >= 4)
        RSCP_LINE(RSCP_DIFF(in_space), cU("|in_space            (%d) %02x %02x %02x %02x"),
                  o->in_space.len, o->in_space.balg[0], o->in_space.balg[1], o->in_space.balg[2],
                  o->in_space.balg[3]);
      RSCP_LINE(rscpIn2022All(o) != rscpIn2022All(&p), cU("|all_2022_used       %02X"),
                rscpIn2022All(o));
      RSCP_LINE(rscpIn2022Last(o) != rscpIn2022Last(&p), cU("|last_2022_used      %d"),
                static_cast<int>(rscpIn2022Last(o)));
      d.Dash();
      RSCP_LINE(RSCP_DIFF(outcode), cU("|outcode             %*.*s"), 4, 4, o->outcode);
      RSCP_LINE(RSCP_DIFF(out_set), cU("|out_set             %s"), Flag(o->out_set));
      RSCP_LINE(RSCP_DIFF(out_no), cU("|out_no              %ld"), static_cast<long>(o->out_no));
      RSCP_LINE(RSCP_DIFF(out_major), cU("|out_major           %ld"),
                static_cast<long>(o->out_major));
      major(o->out_major, RSCP_DIFF(out_major));
      RSCP_LINE(RSCP_DIFF(out_minor), cU("|out_minor           %ld"),
                static_cast<long>(o->out_minor));
      RSCP_LINE(RSCP_DIFF(out_ambiguous), cU("|out_ambiguous       %d"), o->out_ambiguous);
      RSCP_LINE(RSCP_DIFF(out_maxln), cU("|out_maxln           %-hd"),
                static_cast<short>(o->out_maxln));
      RSCP_LINE(RSCP_DIFF(use_other_out), cU("|use_other_out       %s"), Flag(o->use_other_out));
      RSCP_LINE(RSCP_DIFF(used_outcode), cU("|used_outcode        %*.*s"), 4, 4, o->used_outcode);
      if (level >= 4)
        RSCP_LINE(RSCP_DIFF(out_space), cU("|out_space           (%d) %02x %02x %02x %02x"),
                  o->out_space.len, o->out_space.balg[0], o->out_space.balg[1],
                  o->out_space.balg[2], o->out_space.balg[3]);
      RSCP_LINE(rscpOut2022All(o) != rscpOut2022All(&p), cU("|all_2022_used       %02X"),
                rscpOut2022All(o));
      RSCP_LINE(rscpOut2022Last(o) != rscpOut2022Last(&p), cU("|last_2022_used      %d"),
                static_cast<int>(rscpOut2022Last(o)));
    }
    d.Dash();
    RSCP_LINE(RSCP_DIFF(subst_code), cU("|subst_code          %ld"),
              static_cast<long>(o->subst_code));
    RSCP_LINE(RSCP_DIFF(subst_code_U4), cU("|subst_code_U4       %lu"),
              static_cast<unsigned long>(o->subst_code_U4));
    RSCP_LINE(RSCP_DIFF(use_c_subst), cU("|use_c_subst         %s"), Flag(o->use_c_subst));
    if (level >= 3) {
      RSCP_LINE(RSCP_DIFF(use_1_subst), cU("|use_1_subst         %s"), Flag(o->use_1_subst));
      RSCP_LINE(RSCP_DIFF(use_n_subst), cU("|use_n_subst         %s"), Flag(o->use_n_subst));
    }
    RSCP_LINE(RSCP_DIFF(use_1_copy), cU("|use_1_copy          %s"), Flag(o->use_1_copy));
    RSCP_LINE(RSCP_DIFF(allow_bytes), cU("|allow_bytes         %s"), Flag(o->allow_bytes));
    RSCP_LINE(RSCP_DIFF(allow_columns), cU("|allow_columns       %s"), Flag(o->allow_columns));
    RSCP_LINE(RSCP_DIFF(noof_subst), cU("|noof_subst          %lu"),
              static_cast<unsigned long>(o->noof_subst));
    RSCP_LINE(RSCP_DIFF(broken), cU("|broken              %s"), rscpnb__name_broken(o->broken));
    RSCP_LINE(RSCP_DIFF(fill_rest), cU("|fill_rest           %s"),
              rscpnf__name_fill(static_cast<int>(o->fill_rest)));
    RSCP_LINE(RSCP_DIFF(do_filter), cU("|do_filter           %s"), Flag(o->do_filter));
    RSCP_LINE(RSCP_DIFF(enforce_f1), cU("|enforce_f1          %s"),
              rscpnf1__name_useF1(o->enforce_f1));
    RSCP_LINE(RSCP_DIFF(on_drop), cU("|on_drop             %s"), rscpnd__name_drop(o->on_drop));
    RSCP_LINE(RSCP_DIFF(ctrlcodes), cU("|ctrlcodes           %s"),
              rscpncc__name_CtrlCodeCv(o->ctrlcodes));
    RSCP_LINE(RSCP_DIFF(ownCh), cU("|ownCh               %s"), rscpnoc__name_ZOROwnChCv(o->ownCh));
  }
#undef RSCP_DIFF
#undef RSCP_LINE
  // The closing border is the last call of fn, so its result is what the dump returns.
  d.Frame();
  return d.rc();
}

}  // namespace

int rscpCDumpObject(const rscpCObj_t *obj, rscpDumpFunc fn, int level) {
  return DumpObject(obj, fn, level, nullptr);
}
// Prints only the fields in which obj differs from other, with the values of obj. A null other
// gives the full dump.
int rscpCDump2ndObject(const rscpCObj_t *obj, rscpDumpFunc fn, int level, const rscpCObj_t *other) {
  return DumpObject(obj, fn, level, other);
}

int rscpldc_lookup_default_country(ZOR_UC out[3], int errmask) {
  ZOR_UC work[64];
  const bool trace = rscph_function_trace_on();
  if (trace) rscpHook_rstrwcf__(cU("rscpldc_lookup_default_country"), 30, nullptr, 0, work);
  // Every exit goes through this lambda so that the trace entry written above gets its matching
  // return record.
  auto ret = [&](int rc) {
    if (trace) rscpHook_rstrwrf__(rc, nullptr, 0, work);
    return rc;
  };
  // An unusual mask is only noted on stderr; the call goes on and uses it.
  if (errmask != RSCP_EXPECT_ALL)
    fprintf(stderr, "rscpc(%d): p_errmask = %lx ?\n", __LINE__, static_cast<long>(errmask));
  if (out == nullptr)
    return ret(Error(RSCPENOCONV, __LINE__, cU("missing parameter"), cU("F38"), nullptr, errmask));
  const int state = h_ccc_state.load();
  if (state != CCC_initialized && state != CCC_wrong_version && state != CCC_reinitialize)
    return ret(Error(RSCPENOCONV, __LINE__, cU("CCC not proper initialized"), cU("F34"), nullptr,
                     errmask));
  uint32_t stamp;
  {
    // The reader lives just long enough to fetch the stamp, so none is held by this function while
    // rscpnr__need_reorg runs.
    rscpCCCReader reader;
    if (reader.get() == nullptr)
      return ret(Error(RSCPENOCONV, __LINE__, cU("CCC not proper initialized"), cU("F34"), nullptr,
                       errmask));
    stamp = rscpReorgVersion(reader.get());
  }
  // An unchanged stamp skips the reorganisation check, so repeated queries only read the table.
  if (stamp != h_rscpldc_timestamp.load()) {
    // Raised only around the call and lowered before its result is tested; a return placed in
    // between would leave the counter too high.
    h_ccc_during_reorg.fetch_add(1);
    if (trace) rscpHook_rstrwcf__(cU("rscpmreorg"), 10, nullptr, 0, work);
    const int rc = rscpnr__need_reorg(0, errmask);
    h_ccc_during_reorg.fetch_sub(1);
    if (rc != 0) return ret(rc);
    rscpCCCReader reader;
    // The stamp is read again because the reorganisation may have changed it; storing the earlier
    // one would trigger another check on the next query.
    if (reader.get() != nullptr) h_rscpldc_timestamp.store(rscpReorgVersion(reader.get()));
  }
  rscpCCCReader reader;
  if (reader.get() == nullptr)
    return ret(Error(RSCPENOCONV, __LINE__, cU("CCC not proper initialized"), cU("F34"), nullptr,
                     errmask));
  // Fills all three units and adds no terminator. Zero units become blanks, so a stored "DE"
  // followed by zero is returned as "DE ".
  for (int i = 0; i < 3; ++i)
    out[i] = reader->def_country[i] != 0 ? reader->def_country[i] : cU(' ');
  return ret(0);
}
