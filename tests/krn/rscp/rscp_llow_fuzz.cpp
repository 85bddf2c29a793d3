// The UTF-8 string conversion and the single-character, unit-wise and
// neutral conversions on random bytes and destination sizes: the
// first byte picks the form, the next one the destination size (0..127, and
// with its top bit in place), the rest is the text. Every result is 0
// or one converter code, string forms terminate inside the destination,
// cursors stay inside their buffers and nothing is written past an end.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "krn/rscp/converter/rscpcone.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/converter/rscpllow.h"

namespace {
// Runs one conversion per fuzz input and traps when its return code, reported length or moved
// cursors break the checks, so a failure reaches the fuzzer as a crash. The entry point sets up
// hooks and prepared forms once, then decodes the selector byte into a family by remainder and
// into a table entry by its higher bits. Output goes into a canary-filled buffer made afresh for
// the input, which the selected case inspects after the call. The function tables are indexed by
// those bits, so their order and size are tied to the expressions in the switch.
void Require(bool ok) {
  if (!ok) __builtin_trap();
}
// Clearing the lowest set bit must leave nothing, so 0 and any single bit pass while a mix fails:
// 6 & 5 gives 4. For 0 the unsigned subtraction wraps, and the AND is still 0.
bool OneCode(unsigned rc) { return (rc & (rc - 1)) == 0; }
constexpr char kCanary = '\x5A';
// Keeps buf[room] inside the allocation even for an empty text, since the canary checks read
// exactly that index.
constexpr size_t kGuard = 16;

typedef unsigned (*StrFn)(char *, int, int *, const char *);
typedef unsigned (*CntFn)(char *, int, int *, const char *, int);
typedef unsigned (*CurFn)(const ZOR_UC *, ZOR_RAW **, ZOR_RAW *, const ZOR_RAW **, const ZOR_RAW *);
typedef unsigned (*PrepFn)(ZOR_RAW **, ZOR_RAW *, const ZOR_RAW **, const ZOR_RAW *);

const StrFn kStr[] = {Utf8sToUcs, UcsToUtf8s, Utf8sToUcsOverlap, UcsToUtf8sOverlap};
const CntFn kCnt[] = {Utf8nToUcnOverlap_2, UcnToUtf8nOverlap_2};
const CurFn kCur[] = {Utf8nToUcnCP,   Utf8nToUcnCP_5, Utf8nToUcnCP_4, UcnToUtf8nCP,
                      UcnToUtf8nCP_5, UcnToUtf8nCP_4, Utf16nToUcnCP,  UcnToUtf16nCP};
// The order matters: the entries at odd indexes are held to filling the whole destination by the
// prepared case below.
const PrepFn kPrep[] = {UcnToUtf8n_3, UcnToUtf8n_2, Utf8nToUcn_3, Utf8nToUcn_2};
struct Pair {
  const char *in, *out;
};
const Pair kPairs[] = {{"4110", "1100"}, {"1100", "4110"}, {"8000", "4110"},
                       {"4103", "1100"}, {"1100", "1401"}, {"4110", "8000"}};
const ZOR_UC *const kPages[] = {nullptr,    cU("1100"), cU("1160"), cU("0120"),
                                cU("8000"), cU("4103"), cU("9999")};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The static initializer runs this once per process, before the first input is looked at, so
  // hooks and prepared state carry over between inputs.
  static bool started = [] {
    rscpSetHook_rstr_sleep([](unsigned) { return 0u; });
    // Refusals are recorded on every call; their system-log lines would
    // drown the run.
    rscpSetHook_rslgwri2([](int, const ZOR_UC *, const ZOR_UC *) {});
    UcnToUtf8n_3prep();
    UcnToUtf8n_2prep();
    Utf8nToUcn_3prep();
    Utf8nToUcn_2prep();
    return true;
  }();
  (void)started;
  if (size < 2) return 0;
  const unsigned pick = data[0];
  // A second byte of 0x85 gives room 5 with the in-place flag set.
  const int room = data[1] & 0x7F;
  const bool inPlace = (data[1] & 0x80) != 0;
  std::string text(reinterpret_cast<const char *>(data + 2), size - 2);
  // Sized for room plus the whole text and its NUL, so the in-place copies fit however small the
  // room passed to the converter is.
  std::vector<char> buf(static_cast<size_t>(room) + kGuard + text.size() + 1, kCanary);

  switch (pick % 6) {
    case 0: {  // string forms; the text up to its first NUL
      // Cutting at the first NUL makes s.size() agree with what a converter of terminated strings
      // will read.
      const std::string s = text.c_str();
      char *dst = buf.data();
      const char *src = s.c_str();
      if (inPlace) {
        std::memcpy(buf.data(), s.c_str(), s.size() + 1);
        src = buf.data();
      }
      // An impossible length, so that an untouched len can be told from a stored 0.
      int len = -7;
      const unsigned rc = kStr[(pick >> 2) % 4](dst, room, &len, src);
      Require(OneCode(rc));
      if (room < 1) {
        Require(rc == RSCPEINVAL && len == -7);
        break;
      }
      // The terminator needs one byte of the room, hence strictly less: with room 1 only length 0
      // passes.
      Require(len >= 0 && len < room && dst[len] == '\0');
      // In place, the copied source may itself cover this index, as ten bytes do with room 3, so
      // the canary proves nothing there.
      if (!inPlace) Require(buf[static_cast<size_t>(room)] == kCanary);
      break;
    }
    case 1: {  // counted forms
      int len = -7;
      char *dst = buf.data();
      const char *src = text.data();
      if (inPlace) {
        std::memcpy(buf.data(), text.data(), text.size());
        src = buf.data();
      }
      const unsigned rc =
          kCnt[(pick >> 2) % 2](dst, room, &len, src, static_cast<int>(text.size()));
      Require(OneCode(rc));
      // No terminator is counted here, so len may equal room. Starting from -7 also means that a
      // call which leaves len unset traps, even with room 0.
      Require(len >= 0 && len <= room);
      if (!inPlace) Require(buf[static_cast<size_t>(room)] == kCanary);
      break;
    }
    case 2: {  // cursor forms with a code page
      ZOR_RAW *o = reinterpret_cast<ZOR_RAW *>(buf.data());
      ZOR_RAW *oEnd = o + room;
      const ZOR_RAW *i0 = reinterpret_cast<const ZOR_RAW *>(text.data());
      const ZOR_RAW *i = i0;
      const unsigned rc =
          kCur[(pick >> 2) % 8](kPages[(pick >> 5) % 7], &o, oEnd, &i, i0 + text.size());
      Require(OneCode(rc));
      Require(o >= reinterpret_cast<ZOR_RAW *>(buf.data()) && o <= oEnd);
      Require(i >= i0 && i <= i0 + text.size());
      Require(buf[static_cast<size_t>(room)] == kCanary);
      break;
    }
    case 4: {  // single character, base units, first bad character
      const Pair &pr = kPairs[(pick >> 3) % 6];
      rscpCObj_t obj;
      // A pair that cannot be initialized or activated ends the input quietly instead of counting
      // as a failure.
      if (rscpCInit(&obj, pr.in, pr.out, (pick >> 6) % 2, (pick >> 7) ? 1 : 0, 0) != 0 ||
          rscpCActivate(&obj) != 0)
        break;
      ZOR_RAW *o = reinterpret_cast<ZOR_RAW *>(buf.data());
      ZOR_RAW *oEnd = o + room;
      const ZOR_RAW *i0 = reinterpret_cast<const ZOR_RAW *>(text.data());
      const ZOR_RAW *i = i0;
      int rc;
      // The flag means no shared buffer here; it selects the third call. Otherwise bit 6 decides,
      // the same bit given to rscpCInit above, so each of the other two calls meets only one value
      // of that argument.
      switch (inPlace ? 2 : (pick >> 6) % 2) {
        case 0: rc = rscpCConvOneChar(&obj, &o, oEnd, &i, i0 + text.size()); break;
        case 1: rc = rscpCConvBaseChars(&obj, &o, oEnd, &i, i0 + text.size()); break;
        default: {
          char bad[8];
          // Goes in as the capacity of bad and is checked afterwards as the length reported back.
          unsigned badLen = sizeof bad;
          int added = 0, inDone = 0, outDone = 0;
          rc = rscpCConvertInfoSubst(&obj, &o, oEnd, &i, i0 + text.size(), &added, &inDone,
                                     &outDone, bad, &badLen);
          Require(badLen <= sizeof bad && added >= 0);
          Require(inDone >= 0 && static_cast<size_t>(inDone) <= text.size());
          Require(outDone >= 0 && outDone <= room);
        }
      }
      Require(OneCode(static_cast<unsigned>(rc)));
      Require(o >= reinterpret_cast<ZOR_RAW *>(buf.data()) && o <= oEnd);
      Require(i >= i0 && i <= i0 + text.size());
      Require(buf[static_cast<size_t>(room)] == kCanary);
      break;
    }
    case 5: {  // neutral forms at random alignments (the text copied one byte in)
      const Pair &pr = kPairs[(pick >> 3) % 6];
      rscpCObj_t obj;
      if (rscpCInit(&obj, pr.in, pr.out, 1, 1, 0) != 0 || rscpCActivate(&obj) != 0) break;
      // The spare byte leaves room for the text when it starts at offset 1.
      std::vector<char> src(text.size() + 1);
      const size_t shift = (pick >> 6) & 1;
      std::memcpy(src.data() + shift, text.data(), text.size());
      const ZOR_RAW *i0 = reinterpret_cast<const ZOR_RAW *>(src.data() + shift);
      const ZOR_RAW *i = i0;
      // Here the flag moves the output start by one byte, independently of the input shift, so all
      // four combinations of the two offsets occur.
      ZOR_RAW *o0 = reinterpret_cast<ZOR_RAW *>(buf.data()) + (inPlace ? 1 : 0);
      ZOR_RAW *o = o0;
      ZOR_RAW *oEnd = reinterpret_cast<ZOR_RAW *>(buf.data()) + room;
      // With room 0 and the shifted start, the output would begin past its end, so there is
      // nothing valid to pass.
      if (o > oEnd) break;
      const int rc = (pick >> 7) ? rscpCConvertNeutralA(&obj, &o, oEnd, &i, i0 + text.size())
                                 : rscpCConvertNeutral(&obj, &o, oEnd, &i, i0 + text.size());
      Require(OneCode(static_cast<unsigned>(rc)));
      Require(o >= o0 && o <= oEnd);
      Require(i >= i0 && i <= i0 + text.size());
      Require(buf[static_cast<size_t>(room)] == kCanary);
      break;
    }
    // Only remainder 3 arrives here. For example, pick 9 gives 9 % 6 = 3 and form 2, which is
    // Utf8nToUcn_3.
    default: {  // prepared forms
      ZOR_RAW *o = reinterpret_cast<ZOR_RAW *>(buf.data());
      ZOR_RAW *oEnd = o + room;
      const ZOR_RAW *i0 = reinterpret_cast<const ZOR_RAW *>(text.data());
      const ZOR_RAW *i = i0;
      const unsigned form = (pick >> 2) % 4;
      const unsigned rc = kPrep[form](&o, oEnd, &i, i0 + text.size());
      Require(OneCode(rc));
      Require(o >= reinterpret_cast<ZOR_RAW *>(buf.data()) && o <= oEnd);
      // The odd forms must end exactly at oEnd whatever code they return, even when the text is
      // shorter than the room.
      if (form % 2 == 1) Require(o == oEnd);
      Require(i >= i0 && i <= i0 + text.size());
      Require(buf[static_cast<size_t>(room)] == kCanary);
      break;
    }
  }
  return 0;
}
