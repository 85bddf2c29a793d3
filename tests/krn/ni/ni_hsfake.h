// A scripted resolver for the cache tests: answers from tables the test
// fills, counts every call, and clocks the test moves: the caches' time
// function, and (in a program that moves its clocks, see
// ni_hscache_test.cpp) the clocks the rows age on. Tables are filled before
// threads start; counts are atomic.
#pragma once

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "krn/ni/nihs.h"
#include "ni_nettest.h"

namespace nitest {

struct FakeResolver {
  std::map<std::string, std::vector<NI_NODEADDR>> hosts;
  std::map<std::string, std::string> canonical;
  std::map<std::string, std::string> names;  // address text -> name
  std::map<std::string, uint16_t> services;  // name -> host-order port
  std::map<int, std::string> ports;          // host-order port -> name
  std::atomic<int> byName{0}, byAddr{0}, servByName{0}, servByPort{0};
  std::atomic<unsigned> canonicalRoom{0};  // of the last name look-up
  std::atomic<uint32_t> nowUs{1000000};
  uint32_t callCostUs = 0;  // the clock moves this much per call
  // Lets the program's clocks pass seconds, where it moves them.
  void (*passClocks)(unsigned seconds) = nullptr;

  void Clear() {
    hosts.clear();
    canonical.clear();
    names.clear();
    services.clear();
    ports.clear();
    byName = byAddr = servByName = servByPort = 0;
    canonicalRoom = 0;
    callCostUs = 0;
  }
  int Calls() const { return byName + byAddr + servByName + servByPort; }
  // Time passes: the time function's clock and the program's clocks.
  void Advance(unsigned seconds) {
    nowUs += seconds * 1000000u;
    AdvanceIdle(seconds);
  }
  // Time passes while the time function stands still, as a processor-time
  // clock does in an idle process.
  void AdvanceIdle(unsigned seconds) {
    if (passClocks != nullptr) passClocks(seconds);
  }
};

inline FakeResolver &Fake() {
  static FakeResolver f;
  return f;
}

inline uint32_t FakeClock() { return Fake().nowUs.load(); }

inline int FakeByName(const ZOR_UC *name, unsigned char ipv4Only, unsigned char, NI_NODEADDR *addrs,
                      unsigned *pCount, ZOR_UC *canonical, unsigned canonicalLen, DPTRC_HDL_VAR *) {
  FakeResolver &f = Fake();
  ++f.byName;
  f.nowUs += f.callCostUs;
  f.canonicalRoom = canonical != nullptr ? canonicalLen : 0;
  if (canonical != nullptr && canonicalLen > 0) canonical[0] = 0;
  auto it = f.hosts.find(Narrow(name));
  if (it == f.hosts.end()) {
    *pCount = 0;
    return NIEHOST_UNKNOWN;
  }
  std::vector<NI_NODEADDR> list;
  for (const auto &a : it->second)
    if (!ipv4Only || NI_IS_ADDR_IPv4(&a)) list.push_back(a);
  const unsigned room = *pCount;
  for (unsigned i = 0; i < list.size() && i < room; ++i) addrs[i] = list[i];
  *pCount = static_cast<unsigned>(list.size());
  auto c = f.canonical.find(Narrow(name));
  if (canonical != nullptr && c != f.canonical.end())
    strcpy_sUc(canonical, canonicalLen, Widen(c->second).c_str());
  if (list.empty()) return NIEHOST_UNKNOWN;
  return list.size() > room ? NIETOO_SMALL : 0;
}

inline int FakeByAddr(const NI_NODEADDR *pAddr, unsigned char, ZOR_UC *buffer, unsigned size,
                      DPTRC_HDL_VAR *) {
  FakeResolver &f = Fake();
  ++f.byAddr;
  f.nowUs += f.callCostUs;
  auto it = f.names.find(Text(*pAddr));
  if (it == f.names.end()) return NIEHOST_UNKNOWN;
  if (it->second.size() >= size) return NIETOO_SMALL;
  strcpy_sUc(buffer, size, Widen(it->second).c_str());
  return 0;
}

inline int FakeServByName(const ZOR_UC *name, uint16_t *pNetPort, DPTRC_HDL_VAR *) {
  FakeResolver &f = Fake();
  ++f.servByName;
  auto it = f.services.find(Narrow(name));
  if (it == f.services.end()) return NIESERV_UNKNOWN;
  *pNetPort = NiNetServno(it->second);
  return 0;
}

inline int FakeServByPort(uint16_t netPort, ZOR_UC *buffer, unsigned size, DPTRC_HDL_VAR *) {
  FakeResolver &f = Fake();
  ++f.servByPort;
  auto it = f.ports.find(NiHostServno(netPort));
  if (it == f.ports.end()) return NIESERV_UNKNOWN;
  if (it->second.size() >= size) return NIETOO_SMALL;
  strcpy_sUc(buffer, size, Widen(it->second).c_str());
  return 0;
}

inline const NI_RESOLVER kFakeResolver = {FakeByName, FakeByAddr, FakeServByName, FakeServByPort};

// Fresh caches of one kind (NI_PROTO_FAM_IPv4 or IPv4|IPv6) in front of the
// fake, on the fake's clock; undone at the end of the scope.
class FakeCaches {
 public:
  // unknownTtl: the lifetime of names and numbers cached as unknown.
  explicit FakeCaches(int ipProto, unsigned rows = 100, unsigned unknownTtl = 600)
      : savedProto_(NI_USE_IP_PROTO) {
    NiIHSBufRelease();
    NI_USE_IP_PROTO = ipProto;
    saved_ = NiISetResolver(&kFakeResolver);
    rc_ = NiIHSBufInit(rows, 0, unknownTtl, unknownTtl, 0, unknownTtl, unknownTtl);
    if (rc_ == 0) NiISetHSBufTimeFunc(reinterpret_cast<void *>(&FakeClock));
  }
  ~FakeCaches() {
    NiIHSBufRelease();
    NiISetResolver(saved_);
    NI_USE_IP_PROTO = savedProto_;
  }
  int rc() const { return rc_; }

 private:
  int savedProto_;
  const NI_RESOLVER *saved_;
  int rc_;
};

}  // namespace nitest
