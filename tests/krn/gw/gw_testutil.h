// Helpers of the gateway-protocol tests: hex texts and the reference side
// of the fake gateway (tests/peers/fake_gateway.py).
#pragma once

#include <cstring>
#include <string>
#include <vector>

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
  for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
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

}  // namespace gwtest
