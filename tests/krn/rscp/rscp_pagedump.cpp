// Prints what the engine makes of every loadable code page's whole table,
// both ways, so that two builds can be compared line by line (the same file
// before and after a change of the engine means the same output for every
// input, every return code and every count).
//
// For each page of the directory that activates against UTF-16
// little-endian (4103): all bytes and all pairs of bytes into UTF-16, and
// every unit of the BMP with a few surrogate pairs (and broken ones) back;
// each in four modes (substitute, stop, copy, substitute with control codes
// refused), fed in odd pieces into outputs of odd room, both sides resumed
// after each stop. One line per page, direction and mode: the numbers of
// calls and of bytes out, and a hash of every call's code, consumed and
// written bytes and substitution count.
//
// Usage: rscp_pagedump [page ...]  (no page: every page of the directory)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "krn/rscp/converter/rscpc.h"
#include "krn/rscp/engine/rscpcv.h"
#include "krn/rscp/repository/rscpf5.h"
#include "krn/rscp/cache/rscpmi.h"
#include "tests/include/uctest.h"

namespace {

struct Mode {
  const char *name;
  int subst, broken, ctrl;  // ctrl -1: the object's default
};
const Mode kModes[] = {
    {"subst", 1, rscpbroken_like_miss, rscpCtrlCodeCv_try},
    {"stop", 0, rscpbroken_stop_finally, -1},
    {"copy", 3, rscpbroken_stop_restartable, rscpCtrlCodeCv_try},
    {"subst-noctrl", 1, rscpbroken_like_miss, rscpCtrlCodeCv_illegal},
};

// Piece sizes and output rooms, odd on purpose, cycled through.
const int kPieces[] = {1, 2, 3, 5, 7, 11, 16, 17, 31, 64, 127, 257, 1000, 4099};
const int kRooms[] = {3, 64, 1, 4100, 17, 9000, 2, 250, 33, 70000};

UcString Uc(const std::string &s) { return UcString(s.begin(), s.end()); }

struct Hash {
  uint64_t h = 1469598103934665603ull;
  void Add(const void *p, size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
  void Add(long v) { Add(&v, sizeof v); }
};

// The whole text through the object, piece by piece; after a call that
// stops, the rest of its piece goes on in the next call (past one byte when
// the call consumed nothing and the output had room).
std::string Run(rscpCObj_t o, const std::string &text) {
  Hash h;
  long calls = 0, bytesOut = 0;
  size_t at = 0;
  int pi = 0, ri = 0;
  std::vector<ZOR_RAW> out;
  while (at < text.size()) {
    const size_t piece = std::min<size_t>(kPieces[pi++ % 14], text.size() - at);
    const size_t room = static_cast<size_t>(kRooms[ri++ % 10]);
    out.assign(room, 0);
    const ZOR_RAW *in = reinterpret_cast<const ZOR_RAW *>(text.data()) + at;
    const ZOR_RAW *const in0 = in;
    ZOR_RAW *op = out.data();
    o.noof_subst = 0;
    const int rc = rscpCConvert(&o, &op, out.data() + room, &in, in0 + piece);
    const long used = in - in0, wrote = op - out.data();
    ++calls;
    bytesOut += wrote;
    h.Add(rc);
    h.Add(used);
    h.Add(wrote);
    h.Add(static_cast<long>(o.noof_subst));
    h.Add(out.data(), static_cast<size_t>(wrote));
    at += static_cast<size_t>(used);
    // Nothing taken: past the byte that stopped it, unless the room did.
    if (used == 0 && rc != 0 && !(rc == RSCPETOOLONG && wrote == 0 && room < 8)) ++at;
  }
  char line[96];
  snprintf(line, sizeof line, "calls %ld out %ld hash %016llx", calls, bytesOut,
           static_cast<unsigned long long>(h.h));
  return line;
}

std::string Bytes() {
  std::string s;
  for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
  for (int b0 = 0x80; b0 < 256; ++b0)
    for (int b1 = 0; b1 < 256; ++b1) s += static_cast<char>(b0), s += static_cast<char>(b1);
  // GB 18030's four-byte codes: a stride through them.
  for (int b0 = 0x81; b0 < 0x85; ++b0)
    for (int b1 = 0x30; b1 < 0x3A; ++b1)
      for (int b2 = 0x81; b2 < 0xFF; b2 += 3)
        for (int b3 = 0x30; b3 < 0x3A; ++b3)
          s += static_cast<char>(b0), s += static_cast<char>(b1), s += static_cast<char>(b2),
              s += static_cast<char>(b3);
  return s;
}

std::string Units() {
  std::string s;
  auto unit = [&s](uint32_t u) {
    s += static_cast<char>(u & 0xFF), s += static_cast<char>(u >> 8);
  };
  for (uint32_t u = 0; u < 0x10000; ++u)
    if (u < 0xD800 || u > 0xDFFF) unit(u);
  for (uint32_t cp = 0x10000; cp < 0x110000; cp += 0x1F1) {
    unit(0xD800 + ((cp - 0x10000) >> 10));
    unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
  }
  unit(0xD800);
  unit(0x41);
  unit(0xDC00);
  unit(0x42);
  unit(0xD800);  // cut by the end
  return s;
}

}  // namespace

int main(int argc, char **argv) {
  if (rscpi_init(-1) != 0) {
    fprintf(stderr, "no cache\n");
    return 1;
  }
  std::vector<std::string> pages;
  for (int i = 1; i < argc; ++i) pages.push_back(argv[i]);
  if (pages.empty()) {
    rscpf5f1_get_codepage();  // the cursor on the first row
    for (const ZOR_UC *p = rscpf5f2_get_codepage(); p != nullptr; p = rscpf5f2_get_codepage())
      pages.push_back(Narrow(p, 4));
  }
  const std::string bytes = Bytes(), units = Units();
  const UcString utf16 = Uc("4103");
  for (const std::string &cp : pages) {
    const UcString page = Uc(cp);
    for (int dir = 0; dir < 2; ++dir) {
      for (const Mode &m : kModes) {
        rscpCObj_t o;
        rscpCInit(&o, dir == 0 ? page.c_str() : utf16.c_str(),
                  dir == 0 ? utf16.c_str() : page.c_str(), m.subst, m.broken, 0);
        if (m.ctrl >= 0) rscpCSetCtrlCodeCv(&o, m.ctrl);
        const int rc = rscpCActivate(&o);
        printf("%s %s %s: ", cp.c_str(), dir == 0 ? "to" : "from", m.name);
        if (rc != 0) {
          printf("activation %d\n", rc);
          continue;
        }
        printf("%s\n", Run(o, dir == 0 ? bytes : units).c_str());
        fflush(stdout);
      }
    }
  }
  return 0;
}
