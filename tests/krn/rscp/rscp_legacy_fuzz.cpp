// Legacy lists, language/code-page lists and the stored legacy caller list
// of any bytes, length and count byte: every answer is one of the
// documented codes, a code page is written only with success or a list
// group, and nothing is read outside the given bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "krn/rscp/core/rscph.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/names/rscpmc2.h"
#include "krn/rscp/cache/rscpmi.h"
#include "krn/rscp/cache/rscpst.h"

namespace {
void Require(bool ok) {
  if (!ok) __builtin_trap();
}
constexpr uint32_t kArea = 4096;
// A started cache whose language data count as built, with an area of
// cache07 that each input fills as the legacy caller list.
uint8_t *LegacyArea() {
  static uint8_t *area = []() -> uint8_t * {
    if (rscpi_init(-1) != 0) return nullptr;
    rscpst_set_trace([](const char *, int) {}, 1);
    if (rscpRequestSemaAndWritePermission(1) != 0) return nullptr;
    std::vector<uint8_t> zero(kArea, 0);
    uint32_t offset = 0;
    void *at = nullptr;
    const int rc = rscpsc7__store_in_cache_7(zero.data(), kArea, &offset, &at);
    rscpCCC_t *ccc = rscpmpGet();
    ccc->legacy_list_offset = static_cast<int32_t>(offset);
    ccc->inst_langs_state = 2;
    ccc->lang_map_state = 2;
    rscpReleaseWritePermissionAndSema(1);
    return rc == 0 ? static_cast<uint8_t *>(at) : nullptr;
  }();
  return area;
}
bool Code(int rc, std::initializer_list<int> allowed) {
  for (int a : allowed)
    if (rc == a) return true;
  return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  uint8_t *area = LegacyArea();
  if (area == nullptr) return 0;
  const char lang = static_cast<char>(data[0]);
  const uint8_t what = data[1];
  data += 2;
  size -= 2;
  // A terminated copy for the text lists, an exact one for the byte list.
  std::vector<char> text(data, data + size);
  text.push_back(0);
  std::vector<ZOR_RAW> bytes(data, data + size);
  char cp[4] = {'?', '?', '?', '?'};
  int rc = 0;
  switch (what % 5) {
    case 0:
      rc = readLangCPlistA(cp, text.data(), lang);
      Require(Code(rc, {0, RSCPEINVAL, RSCPENOCONV}));
      break;
    case 1:
      rc = rscpLangCPListGetCPdst(cp, text.data(), lang, "1160", "DEST");
      Require(Code(rc, {0, RSCPEINVAL, RSCPENOCONV}));
      break;
    case 2:
      rc = rscpLangCPListGetCP(cp, bytes.data(), static_cast<int>(bytes.size()), lang, "4110",
                               "SID");
      Require(Code(rc, {0, RSCPEINVAL, RSCPENOOBJ}));
      break;
    default: {
      // The stored caller list: the input's characters as its pairs.
      const uint32_t n = size < kArea ? static_cast<uint32_t>(size) : kArea;
      std::memcpy(area, data, n);
      // A length beyond the input (even beyond the area) reads what the
      // cache holds there, never past the block.
      const uint32_t len = what % 2 == 0 ? n : kArea + 7;
      rscpmpGet()->legacy_list_len = static_cast<uint16_t>(len);
      const char *sid = n > 0 ? reinterpret_cast<const char *>(area) : "SID";
      const char *list = legacyInfoGet(sid);
      const char *start = reinterpret_cast<const char *>(area);
      if (list != nullptr) Require(list > start && list < start + len);
      rc = rscpLangCPListGetCPtry(cp, lang, what & 8 ? "0100" : "1100", sid);
      Require(Code(rc, {0, RSCPEINVAL, RSCPENOCONV}));
      rscpmpGet()->legacy_list_len = 0;
      return 0;
    }
  }
  if (rc == RSCPEINVAL || rc == RSCPENOCONV) Require(std::memcmp(cp, "????", 4) == 0);
  return 0;
}
