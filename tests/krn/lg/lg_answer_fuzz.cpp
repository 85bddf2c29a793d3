// Storage answers as the logon groups read them. Mode 0: a reply block of
// any bytes through the answer walker and the entry copies of every kind.
// Mode 1: paged read-alls against a storage handler that answers each
// positioned request with a page of records made from the input (any code,
// name, value and result byte; a page of 290 asks for the next one, for
// ever if the input says so), inside a message server, where blocks are
// executed locally.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "krn/adtl/adtl.h"
#include "krn/lg/lgint.h"

namespace {

const uint8_t *g_data;
size_t g_size;
int g_per_page;
int g_given;

void Take(const AD_REC *rec, void *) {
  ZOR_UC out[LG_LTEXT_ENTRY_LEN];
  for (int kind = 0; kind <= 2; ++kind) {
    (void)LgICopyAnswer(rec, kind, 0, out);  // a fuzz run: a refusal is an answer
    (void)LgICopyAnswer(rec, kind, 1, out);  // a fuzz run: a refusal is an answer
  }
}

int Handler(const void *, void *answer, char *more, int) {
  if (*more == 1) g_given = 0;
  auto *a = static_cast<unsigned char *>(answer);
  memset(a, ' ', AD_DATA_LEN);
  const size_t at = g_size > 0 ? (static_cast<size_t>(g_given) * 7) % g_size : 0;
  // The input over and over from `at`, in pieces: a byte at a time made
  // the thousand-page inputs take seconds each.
  for (size_t i = 0, from = at; i < AD_DATA_LEN && g_size > 0; from = 0) {
    const size_t n = std::min<size_t>(AD_DATA_LEN - i, g_size - from);
    memcpy(a + i, g_data + from, n);
    i += n;
  }
  ++g_given;
  *more = g_given < g_per_page ? 2 : 3;
  return g_size > 0 && g_data[at] == 0xEE ? 4 : 0;
}

int NoClients(MSXXLIST **list, int *count) {
  *list = nullptr;
  *count = 0;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 40000) return 0;
  if (data[0] % 2 == 0) {
    std::vector<char> block(data + 1, data + size);
    LgIWalkAnswer(block.data(), static_cast<int>(block.size()), Take, Take, nullptr);
    return 0;
  }
  static bool once = [] {
    LgMsGetList(NoClients, cU("fuzz"));
    AdDefOpcodeSec(AD_RZL_STRG, Handler);
    return true;
  }();
  (void)once;
  g_per_page = data[1] >= 0xF0 ? LG_PAGE : data[1] % 40;
  g_data = data + 2;
  g_size = size - 2;
  ZOR_UC *arr = nullptr;
  int n = 0;
  if (LgIGetAllTextAdm(&arr, &n, data[0] & 2, nullptr) == 0) free(arr);
  // A server that always answers whole pages is read once: 1000 pages.
  if (g_per_page == LG_PAGE) return 0;
  int ni, nt, nl;
  void *ai, *at, *al;
  if (LgIGetAllAdm(&ni, &ai, &nt, &at, &nl, &al) == 0) {
    free(ai);
    free(at);
    free(al);
  }
  LG_LIST_ENTRY *list = nullptr;
  LgIClListLb(&list, &n, data[0] & 4 ? cU("GROUP") : nullptr);
  return 0;
}
