// NI_ADDR_POLICY texts from the environment: any bytes as the policy of an
// IPv4/IPv6 host cache. The table never holds more than 20 rules, each in
// range and ordered longest prefix first, and the address the policy
// chooses is always one of the resolver's list.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "krn/dptrc/dptrc.h"
#include "krn/dptrc/err.h"
#include "krn/ni/nihs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ct_level = 0;
  std::string text(reinterpret_cast<const char *>(data), size < 1100 ? size : 1100);
  text = text.c_str();
  static NIHIMPL_LINEAR6 *cache = [] {
    unsetenv("NI_ADDR_POLICY");
    auto *c = new NIHIMPL_LINEAR6;
    c->init(4, 86400, 600, 600);
    return c;
  }();
  cache->setIndexSize(4);  // a fresh table, no rules
  const int rc = cache->initPolicyText(text.c_str());
  if (rc != 0 && rc != NIEINVAL) abort();
  const int n = cache->RuleCount();
  if (n < 0 || n > NIHIMPL_LINEAR6::MAX_POLICY_RULES) abort();
  int last = 129;
  for (int i = 0; i < n; ++i) {
    const NIHIMPL_LINEAR6::PREFPOL r = cache->Rule(i);
    if (r.prefixLen < 0 || r.prefixLen > 128 || r.precedence < 0 || r.precedence > 1000) abort();
    if (r.prefixLen > last) abort();
    last = r.prefixLen;
  }
  // The addresses to choose from: taken from the input's bytes.
  NI_NODEADDR list[6];
  for (int i = 0; i < 6; ++i) {
    ZOR_RAW raw[16] = {0};
    for (int b = 0; b < 16; ++b) raw[b] = size > 0 ? data[(i * 16 + b) % size] : 0;
    if (i % 2 == 0) {
      for (int b = 0; b < 10; ++b) raw[b] = 0;
      raw[10] = raw[11] = 0xFF;
    }
    list[i] = NiTransRawToNode(raw);
  }
  for (int protocol : {0, NI_PROTO_FAM_IPv4, NI_PROTO_FAM_IPv6, 1}) {
    NI_NODEADDR out;
    const unsigned count = size % 7;
    const int crc = cache->ChooseAddress("fuzz", list, count, protocol, &out, nullptr);
    if (crc != 0 && crc != NIEHOST_UNKNOWN) abort();
    bool inList = false;
    for (unsigned i = 0; i < count; ++i) inList = inList || NI_ADDR_EQUAL(&out, &list[i]);
    if (crc == 0 && !inList) abort();
    if (crc == 0 && protocol == NI_PROTO_FAM_IPv4 && !NI_IS_ADDR_IPv4(&out)) abort();
    if (crc == 0 && protocol == NI_PROTO_FAM_IPv6 && NI_IS_ADDR_IPv4(&out)) abort();
  }
  ErrClear();
  return 0;
}
