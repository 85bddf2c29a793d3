// UTF-8 string conversion through converter objects (see rscpllow.h).
#include "krn/rscp/converter/rscpllow.h"

#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

#include "i18n/zoru16/chrprim.h"
#include "krn/rscp/engine/rscpcv.h"
#include "krn/rscp/core/rscpe.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/core/rscpnm.h"
#include "krn/rscp/characters/rscpu.h"

// Converts text between UTF-8 or UTF-16 and a code page by setting up a converter object and
// letting rscpCConvert move an output and an input cursor. The cursor forms set up, convert and
// finish in one call on a local object. The prepared forms split this: a prep call stores an
// activated object in a process-wide record, and later conversions copy it, so the prep call has
// to come first. The string and counted forms meet in Counted, which uses direct UTF-8/UTF-16
// routines when ZOR_UC has 16 bits and the plain cursor forms otherwise. Failures are handed back
// as codes, and how far the cursors moved tells how much was written.
const ZOR_UC rscp_utf8_cc_s[9] = cU("41101100");
const ZOR_UC Utf16Cp[5] = cU("4103");

namespace {

// Besides being returned by rscpllowId, this text goes to rscpe__error as its what argument, and
// the module name in the error entry is taken from it.
const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpllow.cpp#1 $ ZOR, withTHREAD_SAFE");

// Statistics slots of the thread memory: the second and third "clone UTF-8
// to" and "clone to UTF-8" counters of the cache report.
constexpr int kCloneUtf8To2 = 4, kCloneUtf8To3 = 5, kCloneToUtf8_2 = 9, kCloneToUtf8_3 = 10;

// The mask RSCP_EXPECT_ALL keeps a bad argument out of the fatal path of rscpe__error: 16 & -1 is
// not zero, so the error is recorded and 16 comes straight back as the caller's result.
unsigned Refuse(int line, const ZOR_UC *text) {
  return static_cast<unsigned>(rscpe__error(RSCPEINVAL, cU('C'), RSCP_EXPECT_ALL, kWhat, 0, line,
                                            text, cU("LL1"), nullptr, 0, nullptr, 0));
}

// The code page named by the caller, or the user's.
void TakeCodePage(const ZOR_UC *cp, ZOR_UC out[4]) {
  // Exactly four characters are written and no terminator, so out must not be handled as a string,
  // and a cp given by the caller needs four readable characters.
  if (cp != nullptr) {
    std::memcpy(out, cp, 4 * sizeof(ZOR_UC));
    return;
  }
  (void)rscpHook_GetUserUsingCodePage(out);
}

// The settings in which the cursor forms differ; Prepare passes the first two to rscpCInit and the
// third to rscpCSetZOROwnChCv.
struct Modes {
  int subst;  // rscpCInit's substitution mode
  int broken;
  int ownCh;
};
constexpr Modes kPlain{1, rscpbroken_like_miss, rscpZOROwnChCv_try};
constexpr Modes kNoOwn{1, rscpbroken_like_miss, rscpZOROwnChCv_ignore};
constexpr Modes kStrict{0, rscpbroken_stop_finally, rscpZOROwnChCv_try};

// Initialises and activates obj for the pair; the first non-zero code.
unsigned Prepare(rscpCObj_t *obj, const ZOR_UC *in, const ZOR_UC *out, Modes m, int fill) {
  // Each later step runs only while rc is still 0, so the first failure is the code returned and
  // an object with a refused setting is not activated. Both settings are made before
  // rscpCActivate.
  int rc = rscpCInit(obj, in, out, m.subst, m.broken, fill);
  if (rc == 0) rc = rscpCSetCtrlCodeCv(obj, rscpCtrlCodeCv_try);
  if (rc == 0) rc = rscpCSetZOROwnChCv(obj, m.ownCh);
  if (rc == 0) rc = rscpCActivate(obj);
  return static_cast<unsigned>(rc);
}

// One conversion on an object of the call's own. toCp: from fixed to the
// code page, else from the code page to fixed.
unsigned ConvertCP(const ZOR_UC *fixed, bool toCp, const ZOR_UC *cp, Modes m, ZOR_RAW **out,
                   ZOR_RAW *out_end, const ZOR_RAW **in, const ZOR_RAW *in_end) {
  ZOR_UC page[4];
  TakeCodePage(cp, page);
  // The object lives on this call's stack, so calls running at the same time share no converter
  // state here.
  rscpCObj_t obj;
  unsigned rc = toCp ? Prepare(&obj, fixed, page, m, rscpfill_never)
                     : Prepare(&obj, page, fixed, m, rscpfill_never);
  // Nothing has been converted yet, so both cursors still stand where the caller set them; Counted
  // relies on this to report length 0 after a failed set-up.
  if (rc != 0) return rc;
  // The code of the conversion is the result; the one from rscpCFinish is dropped so that it
  // cannot hide a full buffer or a missing character.
  rc = static_cast<unsigned>(rscpCConvert(&obj, out, out_end, in, in_end));
  (void)rscpCFinish(&obj);
  return rc;
}

#if ZOR_UC_WIDTH == 16
// With 16-bit system characters the system text is UTF-16 itself: the
// string and counted forms are the repository's UTF-8/UTF-16 converters,
// no converter object and no code page involved. Invalid UTF-8 becomes
// U+FFFD; a sequence cut off by the end of the source stops with 512 and a
// full destination with 32; a lone surrogate stops the way back with 2048.
unsigned Utf8ToUnits(ZOR_UC *dst, int room, int *out_len, const char *src, int src_len) {
  const rscpU8 *i = reinterpret_cast<const rscpU8 *>(src);
  rscpU16 *o = reinterpret_cast<rscpU16 *>(dst);
  const int subst = static_cast<int>(rscpReplacementCharacter);
  const int rc = Utf8nToUtf16nSubst(&i, i + src_len, &o, o + room, &subst, nullptr);
  // The length is the distance the output cursor moved, not the room or the source length, so it
  // also fits a conversion that stopped early.
  if (out_len != nullptr) *out_len = static_cast<int>(o - reinterpret_cast<rscpU16 *>(dst));
  return static_cast<unsigned>(rc);
}

// Here room counts bytes while src_len counts 16-bit units, and one unit can need three bytes:
// U+20AC becomes E2 82 AC, so a room of 2 cannot take it. No substitute is passed in this
// direction.
unsigned UnitsToUtf8(char *dst, int room, int *out_len, const ZOR_UC *src, int src_len) {
  const rscpU16 *i = reinterpret_cast<const rscpU16 *>(src);
  rscpU8 *o = reinterpret_cast<rscpU8 *>(dst);
  const int rc = Utf16nToUtf8n(&i, i + src_len, &o, o + room);
  if (out_len != nullptr) *out_len = static_cast<int>(o - reinterpret_cast<rscpU8 *>(dst));
  return static_cast<unsigned>(rc);
}
#endif

// A string or counted conversion between caller buffers of their own
// character types: the destination holds room characters of dstWidth bytes.
template <typename D, typename S>
unsigned Counted(bool toUcs, D *dst, int room, int *out_len, const S *src, int src_len) {
#if ZOR_UC_WIDTH == 16
  // The converters read and write in one pass: a source that shares bytes
  // with the destination is converted from a copy (the converter object
  // of the 8-bit width copies up to 512 bytes itself).
  const auto *d0 = reinterpret_cast<const char *>(dst), *s0 = reinterpret_cast<const char *>(src);
  // The two sides can have elements of different width, so overlap is measured in bytes: a room of
  // 10 two-byte characters covers 20 bytes.
  const size_t dBytes = static_cast<size_t>(room) * sizeof(D);
  const size_t sBytes = static_cast<size_t>(src_len) * sizeof(S);
  std::vector<S> copy;
  // Both ranges exclude their end: with 20 destination bytes at offset 0, a source at offset 20
  // does not overlap, one at offset 19 does. The whole room counts, not just what will be written.
  // The size tests keep an empty side, whose pointer may be null, from causing a copy.
  if (dBytes > 0 && sBytes > 0 && d0 < s0 + sBytes && s0 < d0 + dBytes) {
    // The copy has to outlive the conversion, which is why the vector is declared outside this
    // block and src is turned to it.
    copy.assign(src, src + src_len);
    src = copy.data();
  }
  (void)toUcs;
  // The branch is chosen at compile time by the destination type, because the call for the other
  // direction would not compile with these pointer types.
  if constexpr (std::is_same_v<D, ZOR_UC>)
    return Utf8ToUnits(dst, room, out_len, src, src_len);
  else
    return UnitsToUtf8(dst, room, out_len, src, src_len);
#else
  // The cursor forms work on bytes, so lengths are multiplied by the character size on the way in
  // and the written length is divided by it on the way out. The null code page selects the user's.
  ZOR_RAW *o = reinterpret_cast<ZOR_RAW *>(dst);
  const ZOR_RAW *i = reinterpret_cast<const ZOR_RAW *>(src);
  const ZOR_RAW *iEnd = i + static_cast<size_t>(src_len) * sizeof(S);
  ZOR_RAW *oEnd = o + static_cast<size_t>(room) * sizeof(D);
  const unsigned rc =
      toUcs ? Utf8nToUcnCP(nullptr, &o, oEnd, &i, iEnd) : UcnToUtf8nCP(nullptr, &o, oEnd, &i, iEnd);
  if (out_len != nullptr)
    *out_len = static_cast<int>((o - reinterpret_cast<ZOR_RAW *>(dst)) / sizeof(D));
  return rc;
#endif
}

// The string forms: capacity dst_size with the terminator.
template <typename D, typename S>
unsigned Terminated(bool toUcs, D *dst, int dst_size, int *out_len, const S *src, int src_len) {
  // One place is held back for the terminator, so n is at most dst_size - 1 and dst[n] lies inside
  // the buffer. With dst_size 1 the room is 0, n is 0 and the result is an empty string. Callers
  // must have refused sizes below 1.
  int n = 0;
  const unsigned rc = Counted(toUcs, dst, dst_size - 1, &n, src, src_len);
  dst[n] = 0;
  if (out_len != nullptr) *out_len = n;
  return rc;
}

// Counts elements, not bytes, and has no limit, so s must be terminated.
template <typename T>
int Len(const T *s) {
  int n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// The element just copied is tested and n advanced afterwards, so the zero is copied too: {5, 0}
// takes two rounds. As src is read again after dst was written, a dst reaching into the rest of
// src could overwrite the zero that ends the loop.
template <typename T>
T *Cpy(T *dst, const T *src) {
  size_t n = 0;
  do dst[n] = src[n];
  while (src[n++] != 0);
  return dst;
}

// Through a scratch buffer, so that dst and src may overlap.
template <typename D, typename S>
unsigned ViaScratch(bool toUcs, D *dst, int dst_size, int *out_len, const S *src) {
  const int len = Len(src);
  std::vector<D> heap;
  D *scratch = nullptr;
  // Up to 4096 bytes come from rscpuc_next_buff, larger sizes from the vector: with two-byte
  // characters a dst_size of 2048 still fits, 2049 does not. The vector also steps in when no
  // buffer is returned.
  if (static_cast<size_t>(dst_size) * sizeof(D) <= 4096)
    scratch = static_cast<D *>(rscpuc_next_buff(dst_size * static_cast<int>(sizeof(D))));
  if (scratch == nullptr) {
    heap.resize(static_cast<size_t>(dst_size));
    scratch = heap.data();
  }
  int n = 0;
  const unsigned rc = Terminated(toUcs, scratch, dst_size, &n, src, len);
  // Only now is dst written, when src has been read to its end, so an overlap can no longer spoil
  // the input. The added 1 carries the terminator along.
  std::memmove(dst, scratch, static_cast<size_t>(n + 1) * sizeof(D));
  if (out_len != nullptr) *out_len = n;
  return rc;
}

// A prepared converter shared by the process. The object is written only
// under the lock; conversions take a copy under it.
struct Prepared {
  std::mutex lock;
  bool valid = false;
  // The code page obj was activated for; it counts only while valid is true.
  ZOR_UC cp[4] = {};
  rscpCObj_t obj{};
};
// One record for each pair of direction and fill mode, so preparing one form leaves the other
// three as they are.
Prepared g_ucUtf8_3, g_ucUtf8_2, g_utf8Uc_3, g_utf8Uc_2;

// Compares the user's present code page with the one in the record and sets up a new object only
// when they differ or nothing valid is there. The lock is held throughout the set-up, so a second
// thread preparing the same record waits and then finds it ready.
unsigned PrepareRecord(Prepared &r, bool fromUtf8, int fill, int cloneSlot) {
  ZOR_UC page[4];
  (void)rscpHook_GetUserUsingCodePage(page);
  std::lock_guard<std::mutex> g(r.lock);
  if (r.valid && std::memcmp(r.cp, page, sizeof page) == 0) {
    ++rscpgtm__get_thread_mem()->pendingClones[cloneSlot];
    return 0;
  }
  // Cleared before the attempt and set again as the last step, so after a failed set-up the next
  // preparing call tries again instead of matching the old page.
  r.valid = false;
  // Built in a local object and assigned only after success, so a half-prepared object never gets
  // into the record.
  rscpCObj_t obj;
  const unsigned rc = fromUtf8 ? Prepare(&obj, rscp_utf8_cc_s, page, kPlain, fill)
                               : Prepare(&obj, page, rscp_utf8_cc_s, kPlain, fill);
  if (rc != 0) return rc;
  r.obj = obj;
  std::memcpy(r.cp, page, sizeof page);
  r.valid = true;
  return 0;
}

unsigned ConvertRecord(Prepared &r, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                       const ZOR_RAW *in_end) {
  // The lock covers the copying alone, so long conversions do not hold each other up. Whatever
  // rscpCConvert changes in the object stays in this copy and is gone at the return.
  rscpCObj_t obj;
  {
    std::lock_guard<std::mutex> g(r.lock);
    obj = r.obj;
  }
  return static_cast<unsigned>(rscpCConvert(&obj, out, out_end, in, in_end));
}

// Fills from the present cursor to the end and passes rc through: with 10 bytes of room and 4
// converted, 6 bytes of 0x20 follow and the cursor stands at out_end. A full buffer is left alone.
unsigned PadBlanks(unsigned rc, ZOR_RAW **out, ZOR_RAW *out_end) {
  if (*out < out_end) {
    std::memset(*out, 0x20, static_cast<size_t>(out_end - *out));
    *out = out_end;
  }
  return rc;
}

}  // namespace

// ------------------------------------------------------------ string forms

unsigned Utf8sToUcs(ZOR_UC *dst, int dst_size, int *out_len, const char *src) {
  // This has to precede Len(src), which reads through the pointer, and a size below 1 would leave
  // no place for the terminator.
  if (dst == nullptr || src == nullptr || dst_size < 1)
    return Refuse(__LINE__, cU("Utf8sToUcs: no buffer or destination size below 1"));
  return Terminated(true, dst, dst_size, out_len, src, Len(src));
}

unsigned UcsToUtf8s(char *dst, int dst_size, int *out_len, const ZOR_UC *src) {
  if (dst == nullptr || src == nullptr || dst_size < 1)
    return Refuse(__LINE__, cU("UcsToUtf8s: no buffer or destination size below 1"));
  return Terminated(false, dst, dst_size, out_len, src, Len(src));
}

unsigned Utf8sToUcsOverlap(ZOR_UC *dst, int dst_size, int *out_len, const char *src) {
  if (dst == nullptr || src == nullptr || dst_size < 1)
    return Refuse(__LINE__, cU("Utf8sToUcsOverlap: no buffer or destination size below 1"));
  return ViaScratch(true, dst, dst_size, out_len, src);
}

unsigned UcsToUtf8sOverlap(char *dst, int dst_size, int *out_len, const ZOR_UC *src) {
  if (dst == nullptr || src == nullptr || dst_size < 1)
    return Refuse(__LINE__, cU("UcsToUtf8sOverlap: no buffer or destination size below 1"));
  return ViaScratch(false, dst, dst_size, out_len, src);
}

// ----------------------------------------------------------- counted forms

unsigned Utf8nToUcnOverlap_2(ZOR_UC *dst, int dst_len, int *out_len, const char *src, int src_len) {
  // A null pointer passes when its length is 0. Negative lengths must stop here, since Counted
  // casts them to size_t, where -1 would become a huge size.
  if (dst_len < 0 || src_len < 0 || (dst == nullptr && dst_len > 0) ||
      (src == nullptr && src_len > 0))
    return Refuse(__LINE__, cU("Utf8nToUcnOverlap_2: negative length or no buffer"));
  return Counted(true, dst, dst_len, out_len, src, src_len);
}

unsigned UcnToUtf8nOverlap_2(char *dst, int dst_len, int *out_len, const ZOR_UC *src, int src_len) {
  if (dst_len < 0 || src_len < 0 || (dst == nullptr && dst_len > 0) ||
      (src == nullptr && src_len > 0))
    return Refuse(__LINE__, cU("UcnToUtf8nOverlap_2: negative length or no buffer"));
  return Counted(false, dst, dst_len, out_len, src, src_len);
}

// ------------------------------------------------------------ cursor forms

unsigned Utf8nToUcnCP(const ZOR_UC *cp, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                      const ZOR_RAW *in_end) {
  return ConvertCP(rscp_utf8_cc_s, true, cp, kPlain, out, out_end, in, in_end);
}
unsigned Utf8nToUcnCP_5(const ZOR_UC *cp, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                        const ZOR_RAW *in_end) {
  return ConvertCP(rscp_utf8_cc_s, true, cp, kNoOwn, out, out_end, in, in_end);
}
unsigned Utf8nToUcnCP_4(const ZOR_UC *cp, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                        const ZOR_RAW *in_end) {
  return ConvertCP(rscp_utf8_cc_s, true, cp, kStrict, out, out_end, in, in_end);
}
unsigned UcnToUtf8nCP(const ZOR_UC *cp, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                      const ZOR_RAW *in_end) {
  return ConvertCP(rscp_utf8_cc_s, false, cp, kPlain, out, out_end, in, in_end);
}
unsigned UcnToUtf8nCP_5(const ZOR_UC *cp, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                        const ZOR_RAW *in_end) {
  return ConvertCP(rscp_utf8_cc_s, false, cp, kNoOwn, out, out_end, in, in_end);
}
unsigned UcnToUtf8nCP_4(const ZOR_UC *cp, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                        const ZOR_RAW *in_end) {
  return ConvertCP(rscp_utf8_cc_s, false, cp, kStrict, out, out_end, in, in_end);
}
unsigned Utf16nToUcnCP(const ZOR_UC *cp, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                       const ZOR_RAW *in_end) {
  return ConvertCP(Utf16Cp, true, cp, kPlain, out, out_end, in, in_end);
}
unsigned Utf16nToUcnCPGD(const ZOR_UC *cp, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                         const ZOR_RAW *in_end) {
  return Utf16nToUcnCP(cp, out, out_end, in, in_end);
}
unsigned UcnToUtf16nCP(const ZOR_UC *cp, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                       const ZOR_RAW *in_end) {
  return ConvertCP(Utf16Cp, false, cp, kPlain, out, out_end, in, in_end);
}
unsigned UcnToUtf16nCPGD(const ZOR_UC *cp, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                         const ZOR_RAW *in_end) {
  return UcnToUtf16nCP(cp, out, out_end, in, in_end);
}

// ---------------------------------------------------------- prepared forms

unsigned UcnToUtf8n_3prep() {
  return PrepareRecord(g_ucUtf8_3, false, rscpfill_never, kCloneToUtf8_3);
}
unsigned UcnToUtf8n_2prep() {
  return PrepareRecord(g_ucUtf8_2, false, rscpfill_and_trunc_spaces, kCloneToUtf8_2);
}
unsigned Utf8nToUcn_3prep() {
  return PrepareRecord(g_utf8Uc_3, true, rscpfill_never, kCloneUtf8To3);
}
unsigned Utf8nToUcn_2prep() {
  return PrepareRecord(g_utf8Uc_2, true, rscpfill_and_trunc_spaces, kCloneUtf8To2);
}

unsigned UcnToUtf8n_3(ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in, const ZOR_RAW *in_end) {
  return ConvertRecord(g_ucUtf8_3, out, out_end, in, in_end);
}
unsigned UcnToUtf8n_2(ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in, const ZOR_RAW *in_end) {
  // The conversion is an argument and so is finished before PadBlanks starts; PadBlanks gets the
  // address of the cursor and therefore sees it already moved.
  return PadBlanks(ConvertRecord(g_ucUtf8_2, out, out_end, in, in_end), out, out_end);
}
unsigned Utf8nToUcn_3(ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in, const ZOR_RAW *in_end) {
  return ConvertRecord(g_utf8Uc_3, out, out_end, in, in_end);
}
unsigned Utf8nToUcn_2(ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in, const ZOR_RAW *in_end) {
  return PadBlanks(ConvertRecord(g_utf8Uc_2, out, out_end, in, in_end), out, out_end);
}

// --------------------------------------------------------------- utilities

int UcsLen(const ZOR_UC *s) { return Len(s); }
int U2sLen(const uint16_t *s) { return Len(s); }
int Utf16sLen(const uint16_t *s) { return Len(s); }
int U4sLen(const uint32_t *s) { return Len(s); }
uint16_t *U2sCpy(uint16_t *dst, const uint16_t *src) { return Cpy(dst, src); }
uint32_t *U4sCpy(uint32_t *dst, const uint32_t *src) { return Cpy(dst, src); }

// Each character is cut to its low byte, so 0x0141 becomes 0x41; text with characters above 0xFF
// does not survive. The loop ends on the source character, whose zero is copied as well.
void UcsToB8sNolim(char *dst, const ZOR_UC *src) {
  size_t n = 0;
  do dst[n] = static_cast<char>(src[n]);
  while (src[n++] != 0);
}

int B8sToUcsNolim(ZOR_UC *dst, const char *src) {
  int n = 0;
  // The step through unsigned char keeps bytes from 0x80 up positive: 0xE4 becomes 0x00E4, where a
  // signed char would be widened to 0xFFE4.
  for (; src[n] != 0; ++n) dst[n] = static_cast<ZOR_UC>(static_cast<unsigned char>(src[n]));
  dst[n] = 0;
  return n;
}

// The offset has to match the length of the leading "@(#) $Id: " in kWhat, which is ten
// characters.
const ZOR_UC *rscpllowId(int which) { return which == 1 ? kWhat + 10 : kWhat; }
