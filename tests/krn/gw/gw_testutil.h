// Helpers of the gateway-protocol tests: hex texts and the reference side
// of the fake gateway (tests/peers/fake_gateway.py).
#pragma once

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "krn/dptrc/dptrc.h"
#include "krn/gw/gwio.h"
#include "tests/include/uctest.h"
#include "tests/krn/ni/ni_nettest.h"

namespace gwtest {

using Bytes = std::vector<unsigned char>;

inline std::string Hex(const void *p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  const unsigned char *b = static_cast<const unsigned char *>(p);
  for (size_t i = 0; i < n; ++i) {
    s += d[b[i] >> 4];
    s += d[b[i] & 15];
  }
  return s;
}
inline std::string Hex(const Bytes &b) { return Hex(b.data(), b.size()); }
inline std::string Hex(const std::string &s) { return Hex(s.data(), s.size()); }

inline Bytes Unhex(const std::string &h) {
  Bytes b;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    b.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return b;
}

// The fake gateway in reference mode: builds the bytes a client must send.
class Ref {
 public:
  Ref() : peer_({"ref"}, nitest::PeerScript("fake_gateway.py")) {}
  // The hex of the "REF [n] HEX" answer to one reference command.
  std::string Get(const std::string &cmd) {
    peer_.Send("ref " + cmd);
    std::string l = peer_.Line();
    size_t sp = l.rfind(' ');
    return l.rfind("REF ", 0) == 0 ? l.substr(sp + 1) : "bad answer: " + l;
  }

 private:
  nitest::Peer peer_;
};

// The settings a test may change, back at their load values.
inline void ResetGwIo() {
  GwLogDefCallback(nullptr, 0);
  GwSetStat(nullptr);
  GwSetFptr(GwIntConnect, cU("GwConnect"), GwIntBufConnect, cU("GwBufConnect"), GwIntWrite,
            cU("GwWrite"), GwIntRead, cU("GwRead"), GwIntClose, cU("GwClose"));
}

// What fn writes to the default trace at the given level, without the
// thread prefixes; trace file and level are put back.
template <typename F>
std::string Traced(int level, F fn) {
  FILE *f = tmpfile();
  FILE *savedTf = tf;
  const int savedLevel = ct_level;
  tf = f;
  ct_level = level;
  fn();
  tf = savedTf;
  ct_level = savedLevel;
  std::string bytes;
  if (f != nullptr) {
    fflush(f);
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    fclose(f);
  }
  static const std::regex kThr(R"((^|\n)\[Thr [^\]]*\] )");
  return std::regex_replace(TraceText(bytes), kThr, "$1");
}

}  // namespace gwtest
