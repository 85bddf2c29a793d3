// Test helpers for loaded tables: the lookup row of a code page, a load under
// the cache's locks, and readers of the T1 tree and the T2/T3 tables that
// give what a table holds for one code or one code point.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "krn/rscp/cache/rscpli.h"
#include "krn/rscp/cache/rscplrow.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/cache/rscpml.h"
#include "tests/include/uctest.h"

namespace rscptest {

inline rscpLookupRow_t *FindRow(const char *cp) {
  rscpCCC_t *ccc = rscpmwGet();
  if (ccc == nullptr) return nullptr;
  auto *rows =
      reinterpret_cast<rscpLookupRow_t *>(reinterpret_cast<uint8_t *>(ccc) + RSCP_CCC_HEADER_SIZE);
  const UcString want = Widen(cp);
  for (int i = 0; i < ccc->noof_char_codes; ++i)
    if (memcmp(rows[i].codepage, want.c_str(), 4 * sizeof(ZOR_UC)) == 0) return &rows[i];
  return nullptr;
}

// Loads a variant under the semaphore and the write permission.
inline int Load(int kind, rscpLookupRow_t *row) {
  if (rscpRequestSemaAndWritePermission(1) != 0) return -1;
  const int rc = rscplc__load_codepage(kind, row);
  rscpReleaseWritePermissionAndSema(1);
  return rc;
}

// What the tree answers for one code: the entry that ends the walk of its
// bytes (a character only where its code ends, a rule where it covers the
// bytes walked) and the number of bytes walked; 0 when the walk leaves the
// tree.
struct InHit {
  uint32_t entry = 0;
  int walked = 0;
};
inline InHit WalkIn(uint16_t root, const uint8_t *b, int len) {
  InHit hit;
  const uint32_t *t = rscpT1(root);
  for (int i = 0; i < len && t != nullptr; ++i) {
    const uint32_t e = t[b[i]];
    hit.walked = i + 1;
    if (rscpT1Kind(e) == RSCPCCT1E_KIND_NEXT) {
      if (i == len - 1) {
        hit.entry = e;
        return hit;
      }
      t = rscpT1(static_cast<uint16_t>(e & 0xFFFF));
      continue;
    }
    hit.entry = e;
    return hit;
  }
  return hit;
}

// The output entry of a code point: the T3 entry, or for a folded block the
// T2 rule entry widened to the T3 form; 0 for nothing.
inline uint32_t OutEntry(uint32_t t2off, uint32_t cp) {
  const uint16_t *t2 = rscpT2(t2off);
  const uint16_t e = t2[cp >> 7];
  if (e >= RSCPCCT2E_KIND_T3) return rscpT3(e & 0x7FFF)[cp & 0x7F];
  if (e >= RSCPCCT2E_KIND_RULE && e < 0x6000)
    return RSCPCCT3E_KIND_RULE + (((e >> 7) & 0x3F) << 8) + (e & 0x7F);
  return 0;
}

// The bytes of an explicit output entry ("" for a rule or nothing).
inline std::string OutBytes(uint32_t e) {
  if (e == 0 || (e & RSCPCCT3E_KIND_RULE) != 0) return "";
  const int len = static_cast<int>(e >> 24);
  if (len <= 3) {
    std::string s;
    for (int i = 0; i < len; ++i) s += static_cast<char>((e >> (16 - 8 * i)) & 0xFF);
    return s;
  }
  const uint8_t *base = reinterpret_cast<const uint8_t *>(rscpmwGet());
  return std::string(reinterpret_cast<const char *>(base + (e & 0xFFFFFF)), len);
}

inline int OutRule(uint32_t e) {
  return (e & RSCPCCT3E_KIND_RULE) != 0 ? static_cast<int>(e & 0x7F) : -1;
}
inline int OutAttr(uint32_t e) { return static_cast<int>((e >> 8) & 0xFFFF); }

// The T1s reachable from a root, as bytes (to show that tables stay as
// they were).
inline std::string Tree(uint16_t root) {
  std::string s;
  std::function<void(uint16_t, int)> walk = [&](uint16_t t1, int depth) {
    const uint32_t *t = rscpT1(t1);
    s.append(reinterpret_cast<const char *>(t), RSCP_T1_SIZE);
    for (int i = 0; i < RSCP_T1_SLOTS && depth < 8; ++i)
      if (rscpT1Kind(t[i]) == RSCPCCT1E_KIND_NEXT)
        walk(static_cast<uint16_t>(t[i] & 0xFFFF), depth + 1);
  };
  walk(root, 0);
  return s;
}

// A T2 and its T3s, as bytes.
inline std::string Out(uint32_t t2off) {
  const uint16_t *t2 = rscpT2(t2off);
  const uint32_t n = (rscpmwGet()->max_enhanced_uchar + 127) >> 7;
  std::string s(reinterpret_cast<const char *>(t2), n * 2);
  for (uint32_t i = 0; i < n; ++i)
    if (t2[i] >= RSCPCCT2E_KIND_T3)
      s.append(reinterpret_cast<const char *>(rscpT3(t2[i] & 0x7FFF)), RSCP_T3_SIZE);
  return s;
}

}  // namespace rscptest
