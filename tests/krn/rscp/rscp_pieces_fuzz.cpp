// Conversions in pieces against one call on outside bytes: the Unicode
// forms, single-byte and EBCDIC pages, the East Asian double-byte pages and
// ISO-2022 on either side. A caller starts at a small output room, goes on
// from the cursors of each call and doubles its room only after a call that
// took nothing and wrote nothing: its pieces end with the one call's result,
// output (byte for byte, ISO-2022 shifts included in the restartable mode,
// whose object holds a run open between calls; elsewhere each piece closes
// its runs) and consumed input. A
// call takes whole units or none: what a call that stops wrote is a prefix
// of the one call's output. The input handed on in chunks with
// "r=stop_restartable" gives the same text when one call converts it all
// (an ISO-2022 output then shifts once a chunk: compared character by
// character with the set each stands in). Outside the restartable mode the
// object used for the text again after the last stop, or after one in the
// middle, gives what a fresh object gives.
//
// Input: byte 0 picks the pair and the substitution mode, byte 1 the
// starting room and the stop the text is given up at, byte 2 the chunk size
// and the broken mode of the calls of that room, the rest is the text.
#include <cstdint>
#include <string>
#include <vector>

#include "krn/rscp/cache/rscpmi.h"
#include "krn/rscp/converter/rscpc.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/core/rscpnm.h"
#include "krn/rscp/engine/rscpcv.h"
#include "rscp_conv_check.h"

namespace {

using rscpfuzz::Require;

struct Pair {
  const char *in;
  const char *out;
  bool shifts;  // ISO-2022 output
};

const Pair kPairs[] = {
    {"4110", "4102", false}, {"4110", "4103", false}, {"4110", "4104", false},
    {"4110", "4105", false}, {"4102", "4110", false}, {"4103", "4110", false},
    {"4104", "4110", false}, {"4105", "4110", false}, {"4102", "4103", false},
    {"4103", "4105", false}, {"1100", "4110", false}, {"4110", "1100", false},
    {"0100", "4103", false}, {"4103", "0100", false}, {"8000", "4110", false},
    {"4110", "8000", false}, {"8000", "4103", false}, {"8402", "4110", false},
    {"4110", "8402", false}, {"8300", "4110", false}, {"8400", "4110", false},
    {"8500", "4110", false}, {"4110", "8500", false}, {"8200", "4110", false},
    {"8200", "8000", false}, {"8000", "8200", true},  {"4110", "8200", true},
};
constexpr int kPairCount = sizeof kPairs / sizeof kPairs[0];

struct Result {
  int rc = 0;
  std::string out;
  size_t consumed = 0;
};

Result Convert(rscpCObj_t *o, const std::string &in, size_t room) {
  std::vector<ZOR_RAW> buf(room + 1);
  const ZOR_RAW *ip = reinterpret_cast<const ZOR_RAW *>(in.data());
  const ZOR_RAW *const inEnd = ip + in.size();
  ZOR_RAW *op = buf.data();
  Result r;
  r.rc = rscpCConvert(o, &op, buf.data() + room, &ip, inEnd);
  rscpfuzz::RequireConverted(r.rc, false, reinterpret_cast<const ZOR_RAW *>(in.data()), ip, inEnd,
                             buf.data(), op, buf.data() + room);
  r.out.assign(reinterpret_cast<const char *>(buf.data()), reinterpret_cast<const char *>(op));
  r.consumed = static_cast<size_t>(ip - reinterpret_cast<const ZOR_RAW *>(in.data()));
  return r;
}

// The characters of an ISO-2022 text, each marked with the set in force
// (the escape sequence that chose it), without the escape sequences: texts
// whose shifts differ only in where they open and close give the same.
std::string Characters(const std::string &jis) {
  std::string chars, set = "\x1B(B";
  for (size_t i = 0; i < jis.size();) {
    // An escape that designates no set (an input's own, copied) is a
    // character like any other.
    if (jis[i] == '\x1B' && i + 3 <= jis.size() && (jis[i + 1] == '(' || jis[i + 1] == '$')) {
      const size_t n = jis[i + 1] == '$' && jis[i + 2] == '(' && i + 4 <= jis.size() ? 4 : 3;
      set = jis.substr(i, n);
      i += n;
      continue;
    }
    const size_t n = set[1] == '$' && i + 2 <= jis.size() ? 2 : 1;
    chars += set + jis.substr(i, n);
    i += n;
  }
  return chars;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = [] {
    rscpSetHook_rstr_sleep([](unsigned) { return 0u; });
    return rscpi_init(-1) == 0;
  }();
  Require(started);
  if (size < 3) return 0;
  const Pair &p = kPairs[data[0] % kPairCount];
  static const int kModes[3] = {1, 0, 3};  // substitute, stop, copy
  const int mode = kModes[(data[0] / kPairCount) % 3];
  const size_t room = 1 + data[1] % 32, chunk = 1 + data[2] % 16;
  const std::string in(reinterpret_cast<const char *>(data + 3), size - 3);
  // Each pair and mode is activated once; every conversion starts from a
  // copy.
  static rscpCObj_t protos[kPairCount][3];
  static int ready[kPairCount][3];  // 0 not yet, 1 activated, 2 refused
  const int pi = static_cast<int>(&p - kPairs), mi = (data[0] / kPairCount) % 3;
  if (ready[pi][mi] == 0) {
    rscpCObj_t &o = protos[pi][mi];
    Require(rscpCInit(&o, p.in, p.out, mode, rscpbroken_stop_restartable, rscpfill_never) == 0);
    ready[pi][mi] = rscpCActivate(&o) == 0 ? 1 : 2;
  }
  if (ready[pi][mi] != 1) return 0;
  const rscpCObj_t &proto = protos[pi][mi];
  auto same = [&](const std::string &a, const std::string &b) {
    return p.shifts ? Characters(a) == Characters(b) : a == b;
  };

  rscpCObj_t one = proto;
  const Result whole = Convert(&one, in, in.size() * 12 + 64);
  Require(whole.rc != RSCPETOOLONG);

  // Calls of `room` bytes from the cursors, in the broken mode byte 2
  // picks.
  static const int kBroken[3] = {rscpbroken_stop_restartable, rscpbroken_stop_finally,
                                 rscpbroken_like_miss};
  rscpCObj_t o = proto;
  o.broken = kBroken[(data[2] >> 4) % 3];
  rscpCObj_t alike = o;
  const Result once = Convert(&alike, in, in.size() * 12 + 64);
  std::string got;
  size_t at = 0;
  for (size_t grown = room;;) {
    const Result r = Convert(&o, in.substr(at), grown);
    got += r.out;
    at += r.consumed;
    // Outside the restartable mode an ISO-2022 output closes the run it
    // stops in and opens it again in the next call: its characters, each
    // with its set, are what one call gives.
    // (A piece may end inside bytes of the input that read as an escape,
    // so its characters are compared only when the text is whole.)
    const bool closes = p.shifts && o.broken != rscpbroken_stop_restartable;
    if (!closes)
      Require(got.size() <= once.out.size() && once.out.compare(0, got.size(), got) == 0);
    if (r.rc != RSCPETOOLONG) {
      Require(r.rc == once.rc && at == once.consumed &&
              (closes ? Characters(got) == Characters(once.out) : got == once.out));
      break;
    }
    // A call that took nothing had no room for the next unit: the caller
    // grows its room, as for iconv's E2BIG.
    if (r.consumed == 0 && r.out.empty()) {
      grown *= 2;
      Require(grown <= 2 * (in.size() * 12 + 64));
    }
  }
  // The same object used for the text again after the last stop (the end,
  // an error, or a room too small): what a fresh object gives, outside the
  // restartable mode, whose input shift is meant to hold into the next
  // call.
  if (o.broken != rscpbroken_stop_restartable) {
    const Result again = Convert(&o, in, in.size() * 12 + 64);
    Require(again.rc == once.rc && again.consumed == once.consumed && again.out == once.out);
    // The same after a stop in the middle, the one byte 1 picks: nothing of
    // the given-up text holds into the next.
    rscpCObj_t given = proto;
    given.broken = o.broken;
    at = 0;
    size_t grown = room;
    for (int stops = data[1] / 32; stops >= 0; --stops) {
      const Result r = Convert(&given, in.substr(at), grown);
      at += r.consumed;
      if (r.rc != RSCPETOOLONG) break;
      if (r.consumed == 0 && r.out.empty()) grown *= 2;
    }
    const Result fresh = Convert(&given, in, in.size() * 12 + 64);
    Require(fresh.rc == once.rc && fresh.consumed == once.consumed && fresh.out == once.out);
  }

  // The input in chunks, what a call leaves going before the next chunk.
  if (whole.rc != 0) return 0;
  o = proto;
  got.clear();
  std::string left;
  for (size_t i = 0; i < in.size(); i += chunk) {
    const std::string part = left + in.substr(i, chunk);
    const Result r = Convert(&o, part, part.size() * 12 + 64);
    Require(r.rc == 0 || r.rc == RSCPEUNIQ);
    got += r.out;
    left = part.substr(r.consumed);
  }
  Require(left.empty() && same(got, whole.out));
  return 0;
}
