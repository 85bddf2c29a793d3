// Shortcut type, character lengths (see rscpcsc.h).
#include "krn/rscp/converter/rscpcsc.h"

#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "krn/rscp/converter/rscpctab.h"
#include "krn/rscp/engine/rscpcv.h"
#include "krn/rscp/core/rscpe.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/core/rscpint.h"
#include "krn/rscp/characters/rscplen.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/cache/rscpml.h"
#include "krn/rscp/cache/rscpmr.h"
#include "krn/rscp/core/rscpnm.h"
#include "zoruc.h"

// Answers three questions without converting any text: whether flat tables can stand in for the
// engine on an object, how many bytes the first character of a text takes, and how wide the basic
// unit of a code page is. The shortcut choice reads only the object's fields and its code-page
// kinds. The character length needs current tables, so it refreshes the object first and then
// checks its timestamp again inside a read section. Its failures become error records through
// Fail, while a refused shortcut is merely type 0.
extern std::atomic<int> h_expect_dbc;

namespace {

const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpc.cpp#1 $ ZOR withTHREAD_SAFE");

int Fail(int rc, int errmask, int line, const ZOR_UC *text, const ZOR_UC *key,
         const ZOR_UC *p1 = nullptr) {
  // The offset 4 skips the "@(#)" mark at the start of kWhat.
  return rscpe__error(rc, cU('C'), errmask, kWhat + 4, 0, line, text, key, p1, -1, nullptr, 0);
}

// The kind of a code page, traced as the lookup it is.
int Kind(const ZOR_UC *cp) {
  ZOR_UC work[64];
  // Read once, so that an entry record gets its exit record even if tracing is switched in
  // between.
  const bool trace = rscph_function_trace_on();
  if (trace) rscpHook_rstrwcf__(cU("rscpKindiOfCP"), 13, cp, 4, work);
  const int k = rscpKindiOfCP(cp);
  if (trace) rscpHook_rstrwrf__(k, nullptr, 0, work);
  return k;
}

// The order of the texts must follow the numbers of rscpKindiOfCP, for example 5 for "2ByteBig"; a
// number outside 0 to 8 must not reach the array.
const ZOR_UC *KindText(int k) {
  static const ZOR_UC *const kTexts[] = {cU("Unknown"),     cU("Strange"),  cU("EBCDIC"),
                                         cU("ASCII"),       cU("Utf8"),     cU("2ByteBig"),
                                         cU("2ByteLittle"), cU("4ByteBig"), cU("4ByteLittle")};
  return k >= 0 && k <= 8 ? kTexts[k] : cU("<strange value>");
}

// The reason of a type 0 to trace function 1.
void Reason(const ZOR_UC *line) { rscptf1(line, static_cast<int>(strlenUc(line))); }

// Returns rscpsc_none so that the caller can trace and refuse in one statement. The two formats
// differ only in the blanks before "in".
int NoModes(const rscpCObj_t *o, bool twoByteInput, int line) {
  ZOR_UC text[200];
  snprintf_sUc(
      text, 200,
      twoByteInput
          ? cU("rscpNoShortCutConversion (%.*s->%.*s): ctrl: %s, own: %s, meth: %s, drop: %s in  [%s:%d]")
          : cU("rscpNoShortCutConversion (%.*s->%.*s): ctrl: %s, own: %s, meth: %s, drop: %s  in  [%s:%d]"),
      4, o->incode, 4, o->outcode, rscpncc__name_CtrlCodeCv(o->ctrlcodes),
      rscpnoc__name_ZOROwnChCv(o->ownCh), rscpnm__name_method(o->method),
      rscpnd__name_drop(o->on_drop), cU("rscpc"), line);
  Reason(text);
  return rscpsc_none;
}

int NoNumber(const rscpCObj_t *o, const ZOR_UC *what, int value, int line) {
  ZOR_UC text[200];
  snprintf_sUc(text, 200, cU("rscpNoShortCutConversion (%.*s->%.*s): %s = %d in  [%s:%d]"), 4,
               o->incode, 4, o->outcode, what, value, cU("rscpc"), line);
  Reason(text);
  return rscpsc_none;
}

int NoKind(const rscpCObj_t *o, bool input, int kind, int line) {
  ZOR_UC text[200];
  snprintf_sUc(text, 200,
               input ? cU("rscpNoShortCutConversion (%.*s->%.*s ): in_cp_kind = %s in  [%s:%d]")
                     : cU("rscpNoShortCutConversion (%.*s->%.*s): out_cp_kind = %s in  [%s:%d]"),
               4, o->incode, 4, o->outcode, KindText(kind), cU("rscpc"), line);
  Reason(text);
  return rscpsc_none;
}

// The same three modes are demanded by Modes in rscpctab.cpp. If the two tests drift apart, a
// caller is offered a type whose table export then fails with "no shortcut conversion table".
bool ForTables(const rscpCObj_t *o) {
  return o->ctrlcodes == rscpCtrlCodeCv_try && o->ownCh == rscpZOROwnChCv_ignore &&
         o->on_drop == drop_like_miss;
}

// "len=%d,data=" with at most 10 bytes.
void LenData(ZOR_UC *dst, int size, const uint8_t *p, int len) {
  // 64 bytes suffice: at most 21 characters of prefix, 20 hex digits and the terminator. A text of
  // 12 bytes prints "len=12" but only its first 10 bytes.
  char buf[64];
  int n = snprintf(buf, sizeof buf, "len=%d,data=", len);
  for (int i = 0; i < len && i < 10 && p != nullptr; ++i)
    n += snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "%02x", p[i]);
  rscpcvFmt(dst, size, "%s", buf);
}

// Input majors whose character length is read from the T1 tree; the others go to
// rscpFastLengthOf1stChar.
bool WalkedMajor(int m) {
  return (m >= 0 && m <= 7) || m == 25 || m == 29 || m == 30 || (m >= 34 && m <= 36) || m == 39;
}

// The length by the input T1 tree: > 0 a length, 0 ask the fast length,
// -1 the text ends inside the character.
int WalkLength(const rscpCvCall &c, const uint8_t *text, int length) {
  const uint32_t *t = c.root;
  // Each byte picks an entry in the current table, and a NEXT entry leads to the table for the
  // following byte. An empty text never enters the loop and so ends as -1.
  for (int read = 0; read < length;) {
    const uint32_t e = t[text[read++]];
    const uint32_t kind = rscpT1Kind(e);
    if (kind == RSCPCCT1E_KIND_NEXT) {
      t = rscpcvT1(&c, e & 0xFFFFFF);
      if (t == nullptr) return 0;
      continue;
    }
    if (kind != RSCPCCT1E_KIND_CHAR) return 0;
    // Bits 24-28 can state a length that differs from the bytes read. If a lead byte and its
    // second byte reach a CHAR entry with 1 there, only the lead byte is consumed and the result
    // is 1; with 0 there it is the 2 bytes read.
    const int bits = static_cast<int>((e >> 24) & 0x1F);
    return bits != 0 ? bits : read;
  }
  return -1;
}

}  // namespace

int rscpCGetShortCutType(const rscpCObj_t *obj) {
  if (obj == nullptr) return rscpsc_none;
  const int in = Kind(obj->incode), out = Kind(obj->outcode);
  const int m = obj->method;
  // Accepted before kinds and modes are looked at, just as Fits in rscpctab.cpp accepts these two
  // methods without testing the modes.
  if (m == rscpm_A7_to_U6 || m == rscpm_A7_to_U6sw) return rscpsc_sb_to_u16;
  if (in == 5 || in == 6) {
    // Between two UTF-16 pages the modes and the method play no part: 5 to 5 is a copy, 5 to 6 a
    // swap.
    if (out == 5 || out == 6) return in == out ? rscpsc_u16_copy : rscpsc_u16_swap;
    if (!ForTables(obj) || (m != rscpm_nu16be_get_tab && m != rscpm_nu16le_get_tab))
      return NoModes(obj, true, __LINE__);
    if (out == 2 || out == 3) {
      // Only widths 1 and 2 have a flat table; a maximum of 3 is traced as "out_maxln = 3" and
      // gives type 0.
      if (obj->out_maxln == 1) return rscpsc_u16_to_sb;
      if (obj->out_maxln == 2) return rscpsc_u16_to_db;
      return NoNumber(obj, cU("out_maxln"), obj->out_maxln, __LINE__);
    }
    return NoKind(obj, false, out, __LINE__);
  }
  if (in == 2 || in == 3) {
    // Tested before the output kind, so an object failing both tests has its modes traced.
    if (m != rscpm_tab || !ForTables(obj)) return NoModes(obj, false, __LINE__);
    if (out == 5 || out == 6) {
      if (obj->in_maxln == 1) return rscpsc_sb_to_u16;
      if (obj->in_maxln == 2) return rscpsc_db_to_u16;
      return NoNumber(obj, cU("in_maxln"), obj->in_maxln, __LINE__);
    }
    return NoKind(obj, false, out, __LINE__);
  }
  return NoKind(obj, true, in, __LINE__);
}

int rscplfc_length_of_1st_char(const uint8_t *text, int length, rscpCObj_t *obj, int *charLength,
                               int errmask) {
  int dummy = 0;
  // Lets the code below store the length without testing for null each time.
  if (charLength == nullptr) charLength = &dummy;
  *charLength = 0;
  if (obj == nullptr)
    return Fail(RSCPENOCONV, errmask, __LINE__, cU("missing char code param"), cU("F38"));
  if (!rscpCCCUsable())
    return Fail(RSCPENOCONV, errmask, __LINE__, cU("CCC not proper initialized"), cU("F34"));
  // A null text counts as empty, so its bytes are never read.
  if (text == nullptr || length < 0) length = 0;
  // An object without output tables has only its input side looked up and keeps its method; one
  // whose input is not set is looked up even if its timestamp is current.
  int rc = rscpctRefresh(obj, obj->out_no != 0, obj->in_set == 0);
  if (rc != 0) return rc;
  ZOR_UC p1[64];
  int len = 0;
  const int major = obj->in_major;
  // The C library's view of the current locale counts only when it finds exactly 2 bytes; with
  // another answer major 0 goes on to the tree walk.
  if (major == 0 && h_expect_dbc.load() != 0 && MB_CUR_MAX >= 2 && length >= 2 &&
      mblen(reinterpret_cast<const char *>(text), static_cast<size_t>(length)) == 2) {
    len = 2;
  } else if (WalkedMajor(major)) {
    rscpCCCReader reader;
    const rscpCCC_t *b = reader.get();
    // The cache can be reorganized between the refresh and this read section, and in_no would then
    // no longer fit the block.
    if (b == nullptr || rscpReorgVersion(b) != obj->timestamp)
      return Fail(RSCPENOCONV, errmask, __LINE__, cU("CCC not proper initialized"), cU("F34"));
    rscpCvCall c{};
    c.ccc = reinterpret_cast<const uint8_t *>(b);
    c.t1First = b->first_t1;
    // An end beyond the block's length becomes 0, which leaves no range for tables.
    c.t1End = b->end_t2 <= b->length ? b->end_t2 : 0;
    c.root = rscpcvT1(&c, obj->in_no);
    if (c.root == nullptr)
      return Fail(RSCPENOCONV, errmask, __LINE__, cU("missing char code param"), cU("F38"));
    len = WalkLength(c, text, length);
    if (len < 0) {
      LenData(p1, 64, text, length);
      return Fail(RSCPEUNIQ, errmask, __LINE__, cU("input character broken"), cU("F40"), p1);
    }
    // Only a length found by the tree is added to the thread's count here; 0 hands the question to
    // the fast length.
    if (len > 0)
      rscpgtm__get_thread_mem()->pendingBytesIn += static_cast<uint64_t>(len);
    else
      len = rscpFastLengthOf1stChar(text, length, major);
  } else {
    len = rscpFastLengthOf1stChar(text, length, major);
  }
  LenData(p1, 64, text, length);
  // A fast length may exceed the text: 3 with 2 bytes left is a broken character, not an unknown
  // one.
  if (len > length)
    return Fail(RSCPEUNIQ, errmask, __LINE__, cU("input character broken"), cU("F40"), p1);
  if (len <= 0) return Fail(RSCPENOCONV, errmask, __LINE__, cU("character unknown"), cU("F40"), p1);
  *charLength = len;
  return 0;
}

int rscpLengthOfBasicChar(const ZOR_UC *cp) {
  ZOR_UC work[64];
  const bool trace = rscph_function_trace_on();
  if (trace) rscpHook_rstrwcf__(cU("rscpLengthOfBasicChar"), 21, cp, 4, work);
  int n = 0;
  const ZOR_UC *many = rscpHook_zorgparam(cU("rscp/shortcut_many_converters"));
  int flag = 0;
  // With the parameter set to a non-zero number, the digits of the code page alone decide: 4102
  // gives 2, 4104 gives 4, and a number matching no pattern gives 0.
  if (cp != nullptr && many != nullptr && rscpParseInt(many, &flag) && flag != 0) {
    const bool u = cp[0] == cU('4') && cp[1] == cU('1') && cp[2] == cU('0');
    if (cp[0] == cU('1') ||
        (cp[0] == cU('4') && cp[1] == cU('1') && cp[2] == cU('1') && cp[3] == cU('0')))
      n = 1;
    else if (u && cp[3] >= cU('0') && cp[3] <= cU('3'))
      n = 2;
    else if (u && (cp[3] == cU('4') || cp[3] == cU('5')))
      n = 4;
  } else if (cp != nullptr) {
    rscpLookupRow_t row{};
    // Rounds the bits up to a unit: 8 gives 1, 16 gives 2, 32 gives 4, and 4 or fewer count as
    // unknown. A failed lookup also leaves 0, and then the kind is not asked for.
    if (GetCPInfo(cp, &row) == 0) n = row.bit > 16 ? 4 : row.bit > 8 ? 2 : row.bit > 4 ? 1 : 0;
    // The rows of the Unicode forms keep 8 there: their kind tells the unit.
    const int kind = n != 0 ? rscpKindiOfCP(cp) : 0;
    if (kind == 5 || kind == 6) n = 2;
    if (kind == 7 || kind == 8) n = 4;
  }
  if (trace) rscpHook_rstrwrf__(n, nullptr, 0, work);
  return n;
}
