// Converter pairs and diagnostic wrappers (see rscpc2.h).
#include "krn/rscp/converter/rscpc2.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "krn/rscp/converter/rscpcone.h"
#include "krn/rscp/engine/rscpcv.h"
#include "krn/rscp/core/rscpe.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/core/rscpint.h"
#include "zoruc.h"

// Builds and tears down a pair of converters between the user's code page and UTF-16, and wraps
// set-up and conversion calls so that a failure is described line by line. The pair's state field
// decides whether set-up has work to do and becomes 1 only after both objects are active. The
// three conversion wrappers share ConvertWithDiag, which remembers where the input began, runs the
// converter and, on failure, passes start, stop and end to rscpInputBufferDiag. That function
// picks the bytes around the stop and leaves the formatting to rscpBufferDiag. The wrapped call's
// code is returned whether or not anything is printed.
const ZOR_UC rscp_utf16_cc_s[21] = cU("41034102410341101100");

namespace {

// The pair's errors carry the module name of the user-level converter
// functions, under which operators look them up.
const ZOR_UC kWhat[] = cU("@(#) $Id: //zorkiv3/src/krn/rscp/rscpcusr.cpp#1 $ ZOR, withTHREAD_SAFE");

// A line of a report, bounded by its buffer: what does not fit is cut.
class Line {
 public:
  static constexpr int kSize = 208;
  // A negative n means the text is measured with rscpLen. The copy is limited to the room left:
  // with 200 characters in the line, a text of 20 adds 8, and a full line adds nothing.
  void Add(const ZOR_UC *s, int n = -1) {
    if (s == nullptr) return;
    if (n < 0) n = rscpLen(s);
    n = std::min(n, kSize - len_);
    std::memcpy(buf_ + len_, s, static_cast<size_t>(n) * sizeof(ZOR_UC));
    len_ += n;
  }
  void Put(ZOR_UC c) {
    if (len_ < kSize) buf_[len_++] = c;
  }
  int len() const { return len_; }
  // Hands out the object's own buffer without a terminator. The lines here are local objects, so
  // the receiver must use or copy the text before it returns.
  void Send(rscpLineProc fn) const { fn(buf_, len_); }

 private:
  ZOR_UC buf_[kSize];
  int len_ = 0;
};

// Formatted text appended to a line (formats stay literals for the
// compiler's checks).
#define RSCPC2_FMT(l, ...)                            \
  do {                                                \
    ZOR_UC t_[64];                                    \
    const int n_ = snprintf_sUc(t_, 64, __VA_ARGS__); \
    if (n_ > 0) (l).Add(t_, std::min(n_, 63));        \
  } while (0)
// Sends one formatted text as a line of its own. It goes through the 64-character buffer of
// RSCPC2_FMT, so at most 63 characters arrive.
#define RSCPC2_SAY(fn, ...)      \
  do {                           \
    Line l_;                     \
    RSCPC2_FMT(l_, __VA_ARGS__); \
    l_.Send(fn);                 \
  } while (0)
void SayText(rscpLineProc fn, const ZOR_UC *text) {
  Line l;
  l.Add(text);
  l.Send(fn);
}

// The caller passes its own line number, so the error record points at the check that failed and
// not at this helper.
int MissingParameter(int line, const ZOR_UC *text) {
  return rscpe__error(RSCPEINVAL, cU('C'), RSCP_EXPECT_ALL, kWhat, 0, line, text, cU("CP9"),
                      nullptr, 0, nullptr, 0);
}

// Prints a failed set-up step: caller's text, step name, last error record.
void SetupFailed(const ZOR_UC *caller_text, const ZOR_UC *step, rscpLineFunc fn, void *user) {
  if (fn == nullptr) return;
  if (caller_text != nullptr) fn(caller_text, rscpLen(caller_text), user);
  fn(step, rscpLen(step), user);
  // Prints whatever error was recorded last, so this must run before another call can record a
  // different one.
  rscpep4_err_print4(rscple_last_error(), fn, user);
}

}  // namespace

// ------------------------------------------------------------------- pairs

int rscpCPairInitActivate(rscpCPair_t *pair, int what) {
  if (pair == nullptr) return MissingParameter(__LINE__, cU("rscpCPairInitActivate: missing pair"));
  ZOR_UC user[4];
  (void)rscpHook_GetUserUsingCodePage(user);
  if (pair->state >= 1 && pair->state <= 3) return 0;
  if (what != 1)
    return rscpe__error(RSCPEINVAL, cU('C'), RSCP_EXPECT_ALL, kWhat, 0, __LINE__,
                        cU("rscpCPairInitActivate: unknown par.val."), cU("CP9"),
                        cU("rscpCPairInitActivate"), -1, nullptr, 0);
  // Reached only with a state outside 1 to 3. A value such as 7 has both objects finished before
  // they are built again; 0 goes straight on.
  if (pair->state != 0) {
    rscpCFinish(&pair->to_uc);
    rscpCFinish(&pair->from_uc);
  }
  // Cleared before the set-up so that each early return below leaves the pair marked as not set
  // up.
  pair->state = 0;
  // The order matters: rscpCInit fills the whole object from the template and would wipe earlier
  // settings, and rscpCActivate comes last because it chooses the method from the object as the
  // setters left it. The first nonzero code skips the remaining steps.
  auto setUp = [](rscpCObj_t *o, const ZOR_UC *in, const ZOR_UC *out) {
    int rc = rscpCInit(o, in, out, 0, rscpbroken_stop_finally, rscpfill_never);
    if (rc == 0) rc = rscpCSetCtrlCodeCv(o, rscpCtrlCodeCv_try);
    if (rc == 0) rc = rscpCSetZOROwnChCv(o, rscpZOROwnChCv_ignore);
    if (rc == 0) rc = rscpCActivate(o);
    return rc;
  };
  int rc = setUp(&pair->to_uc, rscp_utf16_cc_s, user);
  if (rc != 0) return rc;
  rc = setUp(&pair->from_uc, user, rscp_utf16_cc_s);
  // The first object is already active here, so it is finished again; otherwise a failed pair
  // would keep one active half.
  if (rc != 0) {
    rscpCFinish(&pair->to_uc);
    return rc;
  }
  pair->state = 1;
  return 0;
}

int rscpCPairFinish(rscpCPair_t *pair) {
  if (pair == nullptr) return MissingParameter(__LINE__, cU("rscpCPairFinish: missing pair"));
  // Cleared first, so a later rscpCPairInitActivate builds the pair anew whatever the two finish
  // calls return.
  pair->state = 0;
  const int a = rscpCFinish(&pair->to_uc);
  const int b = rscpCFinish(&pair->from_uc);
  // Both objects are finished in any case. If both calls fail, the code of from_uc wins; if only
  // to_uc fails, its code is returned.
  return b != 0 ? b : a;
}

int rscpCPairDumpObj(const rscpCPair_t *pair, rscpDumpFunc fn, int detail) {
  if (pair == nullptr || fn == nullptr) return 0;
  auto say = [fn](const ZOR_UC *text) { fn(text, rscpLen(text)); };
  say(cU("--------- pair of converters between ZOR_UC and UTF-16 ---"));
  ZOR_UC t[40];
  snprintf_sUc(t, 40, cU("private1    %d"), static_cast<int>(pair->state));
  say(t);
  snprintf_sUc(t, 40, cU("private2    %d"), static_cast<int>(pair->private2));
  say(t);
  say(cU("from UC to UTF-16"));
  rscpCDumpObject(&pair->from_uc, fn, detail);
  say(cU("to UC from UTF-16"));
  const int rc = rscpCDumpObject(&pair->to_uc, fn, detail);
  say(cU("--------- end of pair of conver. bw. ZOR_UC and UTF-16 ---"));
  return rc;
}

// -------------------------------------------------------- set-up wrappers

int rscpCActivateWithDiag(rscpCObj_t *obj, const ZOR_UC *caller_text, rscpLineFunc fn, void *user) {
  const int rc = rscpCActivate(obj);
  if (rc != 0) SetupFailed(caller_text, cU("rscpCActivate."), fn, user);
  return rc;
}

int rscpCInit11WithDiag(rscpCObj_t *obj, const ZOR_UC *incode, const ZOR_UC *outcode, int mode,
                        int broken, int fill_rest, int subst_u4, int filter, int use_f1,
                        int ctrlcodes, int own_chars, int drop, const ZOR_UC *caller_text,
                        rscpLineFunc fn, void *user) {
  // Checked before rscpCInit gets the pointers, yet reported under that step's name, so the caller
  // sees the same kind of report as for a failing initialisation.
  if (obj == nullptr || incode == nullptr || outcode == nullptr) {
    const int rc = MissingParameter(__LINE__, cU("rscpCInit11WithDiag: missing parameter"));
    SetupFailed(caller_text, cU("rscpCInit."), fn, user);
    return rc;
  }
  int rc = rscpCInit(obj, incode, outcode, mode, broken, fill_rest);
  const ZOR_UC *step = cU("rscpCInit.");
  // From here on each line runs its setter only while rc is 0 and renames step only when that
  // setter fails, so step ends as the name of the failing call. The Pre form is used because it
  // leaves use_c_subst as rscpCInit set it from mode.
  if (rc == 0 && (rc = rscpCPreSetSubstU4(obj, static_cast<uint32_t>(subst_u4))) != 0)
    step = cU("rscpCPreSetSubstU4.");
  if (rc == 0 && (rc = rscpCSetFilter(obj, filter)) != 0) step = cU("rscpCSetFilter.");
  if (rc == 0 && (rc = rscpCSetUseF1(obj, use_f1)) != 0) step = cU("rscpCSetUseF1.");
  if (rc == 0 && (rc = rscpCSetCtrlCodeCv(obj, ctrlcodes)) != 0) step = cU("rscpCSetCtrlCodeCv.");
  if (rc == 0 && (rc = rscpCSetZOROwnChCv(obj, own_chars)) != 0) step = cU("rscpCSetZOROwnChCv.");
  if (rc == 0 && (rc = rscpCSetDrop(obj, drop)) != 0) step = cU("rscpCSetDrop.");
  if (rc != 0) SetupFailed(caller_text, step, fn, user);
  return rc;
}

// ------------------------------------------------------------------ dumps

void rscpBufferDiag(const unsigned char *addr, int len, const ZOR_UC *prefix,
                    const ZOR_UC *next_prefix, long offset, int offset_digits, rscpLineProc fn) {
  if (fn == nullptr) return;
  // The offset, the hex triples and the character column take 83
  // characters at most; the prefix gets what is left of the line.
  constexpr int kPrefixMax = Line::kSize - 84;
  auto start = [&](Line &l, const ZOR_UC *p) {
    // The prefix may take 208 - 84 = 124 characters. The remainder covers 16 offset digits, 16 * 3
    // = 48 for the hex column, 2 for the opening bar, 16 characters and the closing bar, 83
    // together.
    if (p != nullptr) l.Add(p, std::min(rscpLen(p), kPrefixMax));
  };
  if (addr == nullptr || len < 1) {
    Line l;
    start(l, prefix);
    RSCPC2_FMT(l, cU(" ? ?  addr=%p , len=%ld"), static_cast<const void *>(addr),
               static_cast<long>(len));
    l.Send(fn);
    return;
  }
  // Number of empty slots before the first byte: offset 37 gives 5. Adding 16 before the second
  // remainder keeps the result in 0 to 15 for a negative offset too: -3 gives 13.
  int lead = static_cast<int>(((offset % 16) + 16) % 16);
  long at = offset;
  for (int done = 0; done < len; lead = 0) {
    Line l;
    start(l, done == 0 ? prefix : next_prefix);
    // The mask holds the short form to eight digits where long is wider than 32 bits and the
    // offset is large or negative.
    if (offset_digits == 8)
      RSCPC2_FMT(l, cU("%08lx"), static_cast<unsigned long>(at) & 0xFFFFFFFFul);
    else if (offset_digits == 16)
      RSCPC2_FMT(l, cU("%016lx"), static_cast<unsigned long>(at));
    // Bytes on this line. Offset 5 and len 20 give 16 - 5 = 11 on the first line; lead is then
    // reset to 0, the next line starts at offset 16 and takes the remaining 9.
    const int n = std::min(16 - lead, len - done);
    ZOR_UC chars[16];
    for (int i = 0; i < 16; ++i) {
      // Slot i shows byte i - lead of this line. Slots before the first or after the last byte are
      // filled with blanks, which keeps the closing bar in the same column.
      const int k = i - lead;
      if (k < 0 || k >= n) {
        l.Add(cU("   "));
        chars[i] = cU(' ');
        continue;
      }
      const unsigned char b = addr[done + k];
      RSCPC2_FMT(l, cU(" %02x"), static_cast<unsigned>(b));
      // b is unsigned because isprint is defined only for unsigned char values and EOF; a negative
      // char would be outside its range.
      chars[i] = std::isprint(b) ? static_cast<ZOR_UC>(b) : cU('.');
    }
    l.Add(cU(" |"));
    l.Add(chars, 16);
    l.Put(cU('|'));
    l.Send(fn);
    done += n;
    at = offset + done;
  }
}

void rscpInputBufferDiag(const unsigned char *start, const unsigned char *cur,
                         const unsigned char *end, int used_max, int unused_max, rscpLineProc fn) {
  if (fn == nullptr) return;
  const bool ordered =
      start != nullptr && cur != nullptr && end != nullptr && start <= cur && cur <= end;
  // An ordered buffer gets in here only when it is empty, with all three pointers equal. It is
  // reported and then goes on, and the dumps below print their one-line form for length 0.
  if (!ordered || start >= end) {
    SayText(fn, cU("? stange buffer"));
    RSCPC2_SAY(fn, cU("start %p"), static_cast<const void *>(start));
    RSCPC2_SAY(fn, cU("cur t %p"), static_cast<const void *>(cur));
    RSCPC2_SAY(fn, cU("end   %p"), static_cast<const void *>(end));
    // Pointers out of order describe no range that could be read safely.
    if (!ordered) return;
  }
  const long used = cur - start;
  if (used_max < 1) {
    SayText(fn, cU("  nothing used."));
  } else {
    // Drops whole lines of 16 from the front, so the dump starts on a line boundary. With used 100
    // and used_max 64, skip goes 16, 32, 48 and the last 52 bytes are shown from offset 48.
    long skip = 0;
    while (used - skip > used_max) skip += 16;
    ZOR_UC next[40];
    // Later lines carry the total number of bytes used, not the number shown: "(100)" in the
    // example above, although 52 are dumped.
    snprintf_sUc(next, 40, cU("(%ld)              "), used);
    rscpBufferDiag(start + skip, static_cast<int>(used - skip), cU("used  "), next, skip, 8, fn);
  }
  if (unused_max < 1) return;
  const long rest = end - cur;
  long n = std::min<long>(unused_max, rest);
  // Trims the end to a line boundary only when bytes remain beyond it. With used 100, unused_max
  // 16 and 50 bytes left, the end 116 is 4 past a boundary, so n becomes 12 and the dump ends at
  // 112. When trimming would leave nothing, n stays as it is.
  if (n < rest) {
    const long cut = (used + n) % 16;
    if (cut < n) n -= cut;
  }
  ZOR_UC next[40];
  snprintf_sUc(next, 40, cU("(%ld)               "), rest);
  // Passing used as the offset makes the first byte keep its column: with used 100 it stands in
  // slot 4, right after the slot where the dump of the used bytes ended.
  rscpBufferDiag(cur, static_cast<int>(n), cU("unused"), next, used, 8, fn);
}

// ----------------------------------------------------- conversion wrappers

namespace {

// The common signature of the three converters, which lets one function carry the diagnosis for
// all of them.
typedef int (*Converter)(rscpCObj_t *, ZOR_RAW **, ZOR_RAW *, const ZOR_RAW **, const ZOR_RAW *);

int ConvertWithDiag(Converter convert, const ZOR_UC *name, rscpCObj_t *obj, ZOR_RAW **out,
                    ZOR_RAW *out_end, const ZOR_RAW **in, const ZOR_RAW *in_end,
                    const ZOR_UC *caller_text, rscpLineProc fn) {
  // name is the complete message for the error record, not just a function name. Only the two
  // pointers dereferenced here are checked; the others go to the converter as they are.
  if (out == nullptr || in == nullptr) return MissingParameter(__LINE__, name);
  // The converter moves *out and *in forward, so the starting positions are kept to work out the
  // buffer sizes and the bytes consumed.
  ZOR_RAW *const out0 = *out;
  const ZOR_RAW *const in0 = *in;
  const int rc = convert(obj, out, out_end, in, in_end);
  if (rc == 0 || fn == nullptr) return rc;
  if (caller_text != nullptr) SayText(fn, caller_text);
  const auto *start = reinterpret_cast<const unsigned char *>(in0);
  const auto *cur = reinterpret_cast<const unsigned char *>(*in);
  const auto *end = reinterpret_cast<const unsigned char *>(in_end);
  switch (rc) {
    case RSCPETOOLONG:
      SayText(fn, cU("RSCPETOOLONG: The output buffer was too short."));
      RSCPC2_SAY(fn, cU("  Size of output buffer was%9ld bytes"),
                 static_cast<long>(out_end - out0));
      RSCPC2_SAY(fn, cU("  Size of input buffer was %9ld bytes"), static_cast<long>(in_end - in0));
      RSCPC2_SAY(fn, cU("  But only %ld bytes could be consumed"), static_cast<long>(*in - in0));
      rscpInputBufferDiag(start, cur, end, 64, 16, fn);
      // Returns here because this case has already dumped its input with its own limits of 64 and
      // 16 bytes; the other codes go on to the common dump after the switch.
      return rc;
    case RSCPEUNIQ:
      SayText(fn, cU("RSCPEUNIQ: Input ends within a multi-byte character"));
      rscpep2s_err_print2_short(rscple_last_error(), fn);
      break;
    case RSCPENOCONV:
      SayText(fn, cU("RSCPENOCONV: Conversion error"));
      rscpep2s_err_print2_short(rscple_last_error(), fn);
      break;
    default: rscpep2_err_print2(rscple_last_error(), fn); break;
  }
  SayText(fn, cU("Input data:"));
  rscpInputBufferDiag(start, cur, end, 32, 32, fn);
  return rc;
}

}  // namespace

int rscpCConvertWithDiag(rscpCObj_t *obj, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                         const ZOR_RAW *in_end, const ZOR_UC *caller_text, rscpLineProc fn) {
  return ConvertWithDiag(rscpCConvert, cU("rscpCConvertWithDiag: missing parameter"), obj, out,
                         out_end, in, in_end, caller_text, fn);
}

int rscpCConvertNeutralWithDiag(rscpCObj_t *obj, ZOR_RAW **out, ZOR_RAW *out_end,
                                const ZOR_RAW **in, const ZOR_RAW *in_end,
                                const ZOR_UC *caller_text, rscpLineProc fn) {
  return ConvertWithDiag(rscpCConvertNeutral, cU("rscpCConvertNeutralWithDiag: missing parameter"),
                         obj, out, out_end, in, in_end, caller_text, fn);
}

int rscpCConvertNeutralAWithDiag(rscpCObj_t *obj, ZOR_RAW **out, ZOR_RAW *out_end,
                                 const ZOR_RAW **in, const ZOR_RAW *in_end,
                                 const ZOR_UC *caller_text, rscpLineProc fn) {
  return ConvertWithDiag(rscpCConvertNeutralA,
                         cU("rscpCConvertNeutralAWithDiag: missing parameter"), obj, out, out_end,
                         in, in_end, caller_text, fn);
}

// The 10 skips the characters "@(#) $Id: " at the head of kWhat, so it must change along with that
// head.
const ZOR_UC *rscpc2Id(int which) { return which == 1 ? kWhat + 10 : kWhat; }
