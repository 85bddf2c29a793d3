// Windows forms of the C-library wrappers with UTF-16 arguments that the
// library's modules use: files and the environment. The run time's wide
// functions take the UTF-16 texts as they are, so nothing is converted.
#include <stdlib.h>
#include <wchar.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "i18n/zoru16/nlsui_clib.h"

static_assert(sizeof(wchar_t) == sizeof(ZOR_UTF16), "UTF-16 units are wide characters here");

namespace {

const wchar_t *Wide(const ZOR_UTF16 *s) { return reinterpret_cast<const wchar_t *>(s); }

std::mutex envMutex;
// Copies of the values handed out: a result stays valid for the life of
// the process, whatever later changes the environment.
std::set<std::u16string> *envCopies;
const ZOR_UTF16 kEmpty[1] = {0};

}  // namespace

FILE *fopenU16(const ZOR_UTF16 *path, const ZOR_UTF16 *mode) {
  if (path == nullptr || mode == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  return _wfopen(Wide(path), Wide(mode));
}

int putenvU16(const ZOR_UTF16 *entry) {
  if (entry == nullptr) {
    errno = EINVAL;
    return -1;
  }
  std::lock_guard<std::mutex> lock(envMutex);
  return _wputenv(Wide(entry)) == 0 ? 0 : -1;
}

const ZOR_UTF16 *getenvU16(const ZOR_UTF16 *name) {
  if (name == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(envMutex);
  const wchar_t *v = _wgetenv(Wide(name));
  if (v == nullptr) return nullptr;
  if (*v == 0) return kEmpty;
  try {
    if (envCopies == nullptr) envCopies = new std::set<std::u16string>();
    auto it = envCopies->insert(std::u16string(reinterpret_cast<const char16_t *>(v))).first;
    return reinterpret_cast<const ZOR_UTF16 *>(it->c_str());
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}
