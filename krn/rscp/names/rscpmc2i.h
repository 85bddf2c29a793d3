// Helpers shared by the installed-language build and its readers (not for
// callers): the states of the language data, read and written atomically
// because readers look at them without the cache's semaphore.
#pragma once

#include <atomic>
#include <cstdint>

#include "krn/rscp/core/rscpmc.h"
#include "zoruc.h"

constexpr int RSCP_LANG_MAP_SIZE = 96;  // languages 32..127
constexpr int RSCP_LANG_MAX_CPS = 30;

// Language-data state (0 not built, 2 built, other values unusable) and
// language-map state (2 complete); release stores after the data are
// written, acquire loads before they are read.
inline int32_t rscpLangDataState(const rscpCCC_t *ccc) {
  return std::atomic_ref<int32_t>(const_cast<rscpCCC_t *>(ccc)->inst_langs_state)
      .load(std::memory_order_acquire);
}
inline void rscpSetLangDataState(rscpCCC_t *ccc, int32_t v) {
  std::atomic_ref<int32_t>(ccc->inst_langs_state).store(v, std::memory_order_release);
}
inline int32_t rscpLangMapState(const rscpCCC_t *ccc) {
  return std::atomic_ref<int32_t>(const_cast<rscpCCC_t *>(ccc)->lang_map_state)
      .load(std::memory_order_acquire);
}
inline void rscpSetLangMapState(rscpCCC_t *ccc, int32_t v) {
  std::atomic_ref<int32_t>(ccc->lang_map_state).store(v, std::memory_order_release);
}

// True when [offset, offset + bytes) is a non-empty place inside the block.
inline bool rscpLangInside(const rscpCCC_t *ccc, int64_t offset, int64_t bytes) {
  return offset > 0 && bytes >= 0 && offset + bytes <= static_cast<int64_t>(ccc->length);
}

// The readers' wait for a pending reorganisation, with the version number
// the caller saw last (one per function family): 0 or its code.
int rscpLangVersionCheck(std::atomic<uint32_t> *known);

// A formatted line through RFCtrace (line: the caller's source line).
void rscpmc2Trace(int line, const ZOR_UC *format, ...) ZOR_UC_PRINTF(2, 3);
