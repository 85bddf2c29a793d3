// The QoS policy object: reserve information (40 bytes) whose pointer leads to
// the policy information that follows it; one application identity element
// of two attributes, the policy locator and the application name, each padded
// to 4 bytes. Fields are in host order except the attributes' lengths.
#include "krn/ntport/ntqos.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

size_t Pad4(size_t n) { return (n + 3) & ~size_t{3}; }
size_t AttrLen(size_t textLen) { return Pad4(textLen + 5); }

void Put32(unsigned char *p, uint32_t v) { std::memcpy(p, &v, 4); }
void Put16(unsigned char *p, uint16_t v) { std::memcpy(p, &v, 2); }

// One attribute: length (network order) = text + 5, type, subtype 1, the text
// with its terminator, zero padding.
unsigned char *PutAttr(unsigned char *p, unsigned char type, const char *text, size_t len) {
  uint16_t l = static_cast<uint16_t>(len + 5);
  p[0] = static_cast<unsigned char>(l >> 8);
  p[1] = static_cast<unsigned char>(l);
  p[2] = type;
  p[3] = 1;
  std::memcpy(p + 4, text, len + 1);
  return p + AttrLen(len);
}

}  // namespace

unsigned char *NtQosBuildPolicy(const char *appName, const char *locator, uint32_t *pLen) {
  if (pLen != nullptr) *pLen = 0;
  if (appName == nullptr || locator == nullptr || pLen == nullptr) return nullptr;
  size_t appLen = strnlen(appName, NT_QOS_TEXT_MAX);
  size_t locLen = strnlen(locator, NT_QOS_TEXT_MAX);
  if (appLen >= NT_QOS_TEXT_MAX || locLen >= NT_QOS_TEXT_MAX) return nullptr;
  size_t attrs = AttrLen(locLen) + AttrLen(appLen);
  size_t policyLen = NT_QOS_POLICY_HEAD + attrs;
  size_t total = NT_QOS_RESERVE_LEN + policyLen;
  auto *block = static_cast<unsigned char *>(std::calloc(1, total));
  if (block == nullptr) return nullptr;
  unsigned char *policy = block + NT_QOS_RESERVE_LEN;
  // Reserve information: type, length, style, confirm request, pointer to the
  // policy information, no flow descriptors (count, padding, null list).
  Put32(block, NT_QOS_RESERVE_INFO);
  Put32(block + 4, static_cast<uint32_t>(total));
  Put32(block + 8, NT_QOS_FIXED_FILTER);
  Put32(block + 12, 0);
  std::memcpy(block + 16, &policy, sizeof policy);
  static_assert(sizeof(void *) == 8, "the reserve information holds 64-bit pointers");
  // Policy information: type, length, one element of the attributes.
  Put32(policy, NT_QOS_POLICY_INFO);
  Put32(policy + 4, static_cast<uint32_t>(policyLen));
  Put32(policy + 8, 1);
  Put16(policy + 12, static_cast<uint16_t>(attrs + 4));
  Put16(policy + 14, NT_QOS_APP_IDENTITY);
  unsigned char *p = PutAttr(policy + NT_QOS_POLICY_HEAD, 1, locator, locLen);
  PutAttr(p, 2, appName, appLen);
  *pLen = static_cast<uint32_t>(total);
  return block;
}

void NtQosFreePolicy(unsigned char *policy) { std::free(policy); }
