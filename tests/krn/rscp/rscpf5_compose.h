// Composes a code page from the built-in repository the way the loader does,
// without a cache: build lists applied in ascending sequence, nested lists
// recursed into, mapping rows entered under the overwrite flags, the range
// rules enumerated. Icon, Unicode-form, drop and ISO-2022 rules are left
// out: they add no row of a published table.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "krn/rscp/repository/rscpf5.h"

namespace f5test {

// A code as its bytes (at most 4 here) in one number with its length.
inline uint64_t Key(const unsigned char *b, int len) {
  uint64_t v = static_cast<uint64_t>(len) << 40;
  for (int i = 0; i < len; ++i) v |= uint64_t{b[i]} << (8 * (len - 1 - i));
  return v;
}
inline int KeyLen(uint64_t k) { return static_cast<int>(k >> 40); }
inline unsigned char KeyByte(uint64_t k, int i) {
  return static_cast<unsigned char>(k >> (8 * (KeyLen(k) - 1 - i)));
}

struct Table {
  std::unordered_map<uint64_t, uint32_t> in;   // code -> code point
  std::unordered_map<uint32_t, uint64_t> out;  // code point -> code
  std::unordered_map<uint64_t, int> nodes;     // proper prefixes of codes
};

inline const F5SegRow *Seg(const std::string &id) {
  char key[5];
  std::memset(key, ' ', 5);
  std::memcpy(key, id.data(), std::min<size_t>(id.size(), 5));
  return rscpf5gsr_get_f5_segment_raw(key);
}

inline std::string Id(const char *p) {
  std::string s(p, 5);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A byte tree holds no code that is a prefix of another: such a row is
// entered on neither side (the code entered first keeps its place).
inline void Enter(Table &t, uint32_t cp, uint64_t code, bool d, bool e) {
  const int len = KeyLen(code);
  bool clash = t.nodes.count(code) != 0;
  for (int l = 1; l < len && !clash; ++l) {
    uint64_t prefix = uint64_t(l) << 40;
    for (int i = 0; i < l; ++i) prefix |= uint64_t{KeyByte(code, i)} << (8 * (l - 1 - i));
    clash = t.in.count(prefix) != 0;
  }
  if (clash) return;
  auto it = t.in.find(code);
  if (it == t.in.end() || e) t.in[code] = cp;
  for (int l = 1; l < len; ++l) {
    uint64_t prefix = uint64_t(l) << 40;
    for (int i = 0; i < l; ++i) prefix |= uint64_t{KeyByte(code, i)} << (8 * (l - 1 - i));
    t.nodes[prefix] = 1;
  }
  auto ot = t.out.find(cp);
  if (ot == t.out.end() || d) t.out[cp] = code;
}

inline void EnterMapping(Table &t, const F5MappingSeg &m, bool d, bool e) {
  for (int a = 0; a < 3; ++a)
    for (uint32_t i = 0; i < m.count[a]; ++i) {
      const unsigned char *r = m.rows[a] + i * F5_ROW_SIZE[a];
      const uint32_t cp = r[0] | (r[1] << 8) | (r[2] << 16);
      if (a == F5_SPT1) Enter(t, cp, Key(r + 3, 1), d, e);
      if (a == F5_SPT2) Enter(t, cp, Key(r + 3, 2), d, e);
      if (a == F5_SPTS) Enter(t, cp, Key(r + 4, r[3] & 0x1F), d, e);
    }
}

inline std::vector<int> Hex(const std::string &s) {
  std::vector<int> v;
  for (size_t i = 0; i + 1 < s.size(); i += 2) v.push_back(std::stoi(s.substr(i, 2), nullptr, 16));
  return v;
}

// Range rule: "first,last,bytes" and "minimum,maximum"; rows enter where
// nothing is yet (explicit codes entered before win).
inline void EnterRange(Table &t, const std::string &a1, const std::string &a2) {
  const size_t c1 = a1.find(','), c2 = a1.find(',', c1 + 1);
  uint32_t first, last;
  std::string bytes;
  if (c2 == std::string::npos) {  // "10000,10FFFF90308130": six digits then the bytes
    first = std::stoul(a1.substr(0, c1), nullptr, 16);
    last = std::stoul(a1.substr(c1 + 1, 6), nullptr, 16);
    bytes = a1.substr(c1 + 7);
  } else {
    first = std::stoul(a1.substr(0, c1), nullptr, 16);
    last = std::stoul(a1.substr(c1 + 1, c2 - c1 - 1), nullptr, 16);
    bytes = a1.substr(c2 + 1);
  }
  const size_t c3 = a2.find(',');
  std::vector<int> b = Hex(bytes), lo = Hex(a2.substr(0, c3)), hi = Hex(a2.substr(c3 + 1));
  for (uint32_t cp = first; cp <= last; ++cp) {
    unsigned char code[4] = {};
    for (size_t i = 0; i < b.size(); ++i) code[i] = static_cast<unsigned char>(b[i]);
    const uint64_t k = Key(code, static_cast<int>(b.size()));
    if (!t.in.count(k) && !t.nodes.count(k)) t.in[k] = cp;
    if (!t.out.count(cp)) t.out[cp] = k;
    for (int i = static_cast<int>(b.size()) - 1; i >= 0; --i) {  // odometer, last byte fastest
      if (++b[i] <= hi[i]) break;
      b[i] = lo[i];
    }
  }
}

inline void Apply(Table &t, const std::string &id, bool control, bool withControls, bool d, bool e,
                  int depth) {
  const F5SegRow *s = Seg(id);
  if (s == nullptr || depth > 8) return;
  if (s->kind == F5_KIND_MAPPING) {
    if (!control || withControls) EnterMapping(t, *rscpf5m__mapping(s), d, e);
  } else if (s->kind == F5_KIND_RULE) {
    const unsigned char *r = static_cast<const unsigned char *>(s->data);
    const uint32_t head = r[0] | (r[1] << 8) | (r[2] << 16);
    const int len1 = (head >> 7) & 31, len2 = (head >> 12) & 31;
    if ((head & 127) == 68 && (!control || withControls))
      EnterRange(t, std::string(reinterpret_cast<const char *>(r + 3), len1),
                 std::string(reinterpret_cast<const char *>(r + 23), len2));
  } else {
    std::vector<const unsigned char *> rows;
    for (const unsigned char *r = static_cast<const unsigned char *>(s->data);
         r[0] != ' ' && r[0] != 0; r += F5_BUILD_ROW)
      rows.push_back(r);
    std::stable_sort(rows.begin(), rows.end(), [](const unsigned char *a, const unsigned char *b) {
      return (a[5] & 127) < (b[5] & 127);
    });
    for (const unsigned char *r : rows) {
      const int klass = (r[5] >> 7) | ((r[6] & 3) << 1);
      const bool ctl = control || (klass >= 2 && klass <= 4);
      Apply(t, Id(reinterpret_cast<const char *>(r)), ctl, withControls, d && (r[6] & 4),
            e && (r[6] & 8), depth + 1);
    }
  }
}

// The plain variant (withControls false) or the "c" variant of a code page.
inline Table Compose(const std::string &build, bool withControls) {
  Table t;
  Apply(t, build, false, withControls, true, true, 0);
  return t;
}

}  // namespace f5test
