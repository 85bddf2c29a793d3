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
#include "tests/include/traced.h"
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

// GwInfo gives its connect 10 ms. A connect over loopback needs far less,
// unless the machine is so busy that the calling thread waits longer than
// that for a processor, and then GwInfo fails without having asked. While
// an object of this class lives, the I/O table's connect notes the time-out
// it was given and connects with one that any machine meets.
class PatientConnect {
 public:
  PatientConnect() {
    asked_ = -1;
    GwSetFptr(Connect, cU("GwConnect"), GwIntBufConnect, cU("GwBufConnect"), GwIntWrite,
              cU("GwWrite"), GwIntRead, cU("GwRead"), GwIntClose, cU("GwClose"));
  }
  ~PatientConnect() { ResetGwIo(); }
  PatientConnect(const PatientConnect &) = delete;
  PatientConnect &operator=(const PatientConnect &) = delete;
  // The time-out of the last connect (-1: none yet).
  int Asked() const { return asked_; }

 private:
  static int Connect(const ZOR_UC *host, const ZOR_UC *service, int timeout, NI_HDL *hdl, int proto,
                     int slot) {
    asked_ = timeout;
    return GwIntConnect(host, service, 20000, hdl, proto, slot);
  }
  static inline int asked_ = -1;
};

// What fn writes to the default trace at the given level, without the
// thread prefixes and the date lines (TracedTo).
template <typename F>
std::string Traced(int level, F fn) {
  static const std::regex kThr(R"((^|\n)\[Thr [^\]]*\] )");
  return std::regex_replace(TracedTo(tf, ct_level, level, fn), kThr, "$1");
}

}  // namespace gwtest
