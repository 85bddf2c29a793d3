// What an SNC adapter library implements: the public part of the adapter
// record that its initialisation function fills across the library boundary,
// and that function's signature. The layout is fixed (adapter libraries are
// built apart from this library), so every offset is pinned below. The
// internal adapters for plain GSS-API libraries fill the same record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/sec/snc/sncgss.h"

// Number of mechanism-specific name-type entries (indexed like SNC's
// standard name-type table).
constexpr int SNC_ADAPTER_NAMETYPES = 5;

struct SNC_ADAPTER_PUB {
  uint32_t if_major;       // interface major version (internal adapters: 1)
  uint32_t if_minor;       // interface minor version (0 or 1)
  const char *ident;       // identification text, NUL-terminated
  int32_t mech_id;         // mechanism id; 0: the adapter declines
  uint8_t integ_avail;     // integrity protection available
  uint8_t conf_avail;      // privacy protection available
  uint8_t reserved_flag;   // not read by SNC
  uint8_t ctx_exportable;  // established contexts can move to another process
  uint32_t wrap_overhead;  // largest per-message wrap overhead in bytes
  uint32_t reserved1;
  gss_OID nametypes[SNC_ADAPTER_NAMETYPES];  // mechanism name types, entries may be null
  const char *prefix;                        // short mechanism prefix (SNC keeps 7 characters)
  uint8_t mutual_auth;                       // mutual authentication supported
  uint8_t replay_detect;                     // replay detection supported
  uint8_t reserved2[14];
  const char *product_version;  // optional product version text, or null
};
static_assert(sizeof(SNC_ADAPTER_PUB) == 104);
static_assert(offsetof(SNC_ADAPTER_PUB, ident) == 8);
static_assert(offsetof(SNC_ADAPTER_PUB, mech_id) == 16);
static_assert(offsetof(SNC_ADAPTER_PUB, integ_avail) == 20);
static_assert(offsetof(SNC_ADAPTER_PUB, ctx_exportable) == 23);
static_assert(offsetof(SNC_ADAPTER_PUB, wrap_overhead) == 24);
static_assert(offsetof(SNC_ADAPTER_PUB, nametypes) == 32);
static_assert(offsetof(SNC_ADAPTER_PUB, prefix) == 72);
static_assert(offsetof(SNC_ADAPTER_PUB, mutual_auth) == 80);
static_assert(offsetof(SNC_ADAPTER_PUB, product_version) == 96);

// The size of the public part SNC passes to an initialisation function.
constexpr size_t SNC_ADAPTER_PUB_SIZE = sizeof(SNC_ADAPTER_PUB);

// The initialisation function ("zorsnc_init_adapter" of an adapter library,
// or an internal adapter): fills the public part of record (whose first
// bytes it is) for the adapter slot; 0 on success, anything else refuses.
typedef int (*SNC_ADAPTER_INIT_FN)(SNC_ADAPTER_PUB *record, size_t pub_size, int slot);

// The version record a single-sign-on crypto library hands out through
// "zorcr_get_version" (only the fields SNC reads, by offset).
constexpr size_t SNC_CRVER_MAJOR_OFF = 0;
constexpr size_t SNC_CRVER_MINOR_OFF = 4;
constexpr size_t SNC_CRVER_LENGTH_OFF = 40;
constexpr size_t SNC_CRVER_TEXT_OFF = 56;
typedef int (*SNC_CR_GET_VERSION_FN)(const void **version_record);
typedef int (*SNC_CR_GET_DIR_FN)(const char **source, const char **directory);
