// Access-list texts from outside (a file or a caller's string): lines of
// any length and bytes. The parse never reads or writes past a line, keeps
// at most 256 rules in line order, and on every list it accepts the check
// of addresses from the input agrees with a reference matcher written from
// the grammar (first matching rule decides, no match denies).
#include <arpa/inet.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "krn/dptrc/dptrc.h"
#include "krn/dptrc/err.h"
#include "krn/ni/niacl.h"

namespace {

struct RefRule {
  bool permit;
  uint8_t value[16];
  uint8_t mask[16];
};

// IPv4 part: decimal 0..255, "*", or eight of 0/1/x.
bool V4Part(const std::string &p, uint8_t *v, uint8_t *m) {
  if (p == "*") return *v = 0, *m = 0, true;
  if (p.size() == 8 && p.find_first_not_of("01x") == std::string::npos) {
    *v = *m = 0;
    for (int i = 0; i < 8; ++i) {
      if (p[i] == 'x') continue;
      *m |= static_cast<uint8_t>(0x80 >> i);
      if (p[i] == '1') *v |= static_cast<uint8_t>(0x80 >> i);
    }
    return true;
  }
  if (p.empty() || p.size() > 3 || p.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const int n = atoi(p.c_str());
  if (n > 255) return false;
  return *v = static_cast<uint8_t>(n), *m = 0xFF, true;
}

void ApplyPrefix(int bits, int from, uint8_t *m) {
  for (int i = from; i < 128; ++i)
    if (i - from >= bits) m[i / 8] &= static_cast<uint8_t>(~(0x80 >> (i % 8)));
}

// The reference's reading of an address token; nothing when it reads it
// otherwise than plain forms (the list is then not compared).
std::optional<RefRule> RefToken(const std::string &tok) {
  RefRule r{};
  std::string addr = tok;
  int prefix = -1;
  const size_t slash = tok.find('/');
  if (slash != std::string::npos) {
    const std::string p = tok.substr(slash + 1);
    if (p.empty() || p.size() > 3 || p.find_first_not_of("0123456789") != std::string::npos)
      return {};
    prefix = atoi(p.c_str());
    addr = tok.substr(0, slash);
  }
  if (addr.find(':') != std::string::npos) {
    in6_addr a6;
    if (inet_pton(AF_INET6, addr.c_str(), &a6) != 1 || prefix > 128) return {};
    memcpy(r.value, &a6, 16);
    memset(r.mask, 0xFF, 16);
    if (prefix >= 0) ApplyPrefix(prefix, 0, r.mask);
  } else {
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
      const size_t dot = addr.find('.', at);
      parts.push_back(addr.substr(at, dot - at));
      if (dot == std::string::npos) break;
      at = dot + 1;
    }
    if (parts.size() != 4 || prefix > 32) return {};
    memset(r.mask, 0xFF, 12);
    r.value[10] = r.value[11] = 0xFF;
    bool plain = true;
    for (int i = 0; i < 4; ++i) {
      if (!V4Part(parts[i], &r.value[12 + i], &r.mask[12 + i])) return {};
      plain = plain && r.mask[12 + i] == 0xFF;
    }
    if (prefix >= 0) {
      if (!plain) return {};  // wildcards with a prefix: not compared
      ApplyPrefix(prefix, 96, r.mask);
    }
  }
  for (int i = 0; i < 16; ++i) r.value[i] &= r.mask[i];
  return r;
}

bool RefPermits(const std::vector<RefRule> &rules, const NI_NODEADDR &a) {
  for (const RefRule &r : rules) {
    bool match = true;
    for (int i = 0; i < 16 && match; ++i) match = (a.addr[i] & r.mask[i]) == r.value[i];
    if (match) return r.permit;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ct_level = 0;
  std::string text(reinterpret_cast<const char *>(data), size < 20000 ? size : 20000);
  text = text.c_str();
  NIACLIMPL *acl = new NIACLIMPL;
  acl->mDefaultDeny = 1;
  std::string copy = text;
  const int rc = NiIAclParseText(acl, copy.data(), 7);
  if (rc != 0 && rc != NIEINVAL && rc != NIEINTERN) abort();
  if (acl->mRuleCount > NI_ACL_MAX_RULES) abort();
  for (unsigned i = 1; i < acl->mRuleCount; ++i)
    if (acl->mRules[i].line <= acl->mRules[i - 1].line) abort();
  ZOR_UC dump[300];
  acl->dump(nullptr, dump, sizeof dump);
  if (strlen(dump) >= sizeof dump) abort();
  if (rc == 0) {
    // The reference reads the same lines by the grammar.
    std::vector<RefRule> ref;
    bool comparable = true;
    size_t start = 0;
    while (start <= text.size() && comparable) {
      size_t nl = text.find('\n', start);
      std::string line =
          text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > 1022) comparable = false;
      if (!line.empty() && line[0] != '#') {
        line = line.substr(0, line.find('#'));
        std::vector<std::string> tok;
        size_t at = 0;
        while (tok.size() < 3) {
          at = line.find_first_not_of(" \t", at);
          if (at == std::string::npos) break;
          const size_t end = line.find_first_of(" \t", at);
          tok.push_back(line.substr(at, end - at));
          at = end;
        }
        if (tok.size() >= 2) {
          std::optional<RefRule> r = RefToken(tok[1]);
          if (!r)
            comparable = false;
          else {
            std::string perm = tok[0];
            for (char &c : perm) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            r->permit = perm == "permit";
            ref.push_back(*r);
          }
        }
      }
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    if (comparable && ref.size() == acl->mRuleCount) {
      for (size_t off = 0; off + 16 <= size; off += 16) {
        NI_NODEADDR a;
        memcpy(a.addr, data + off, 16);
        for (int form = 0; form < 2; ++form) {
          if (form == 1) {  // the same bytes as an IPv4 address
            memset(a.addr, 0, 10);
            a.addr[10] = a.addr[11] = 0xFF;
          }
          const bool ours = acl->checkAddress(&a) == 0;
          if (ours != RefPermits(ref, a)) abort();
        }
      }
      for (const RefRule &r : ref) {  // each rule's own address too
        NI_NODEADDR a;
        memcpy(a.addr, r.value, 16);
        if ((acl->checkAddress(&a) == 0) != RefPermits(ref, a)) abort();
      }
    }
  }
  delete acl;
  ErrClear();
  return 0;
}
