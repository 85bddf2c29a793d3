// Platform layer (POSIX): reading an access-list file whole.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "krn/ni/niacl.h"
#include "zoruc.h"

// Reads the file in one go: takes its size by seeking to the end, reads that many bytes,
// terminates them and, where ZOR_UC is 16 bits wide, converts them to UTF-16. *ppText is set only
// on success; a failure after the open frees the buffer and closes the file.
int NiPReadWholeFile(const ZOR_UC *path, ZOR_UC **ppText, long *pSize, long *pRead, int *pSysErr) {
  *ppText = nullptr;
  *pSize = *pRead = 0;
  *pSysErr = 0;
  FILE *f = fopen(UcToSys(path).c_str(), "rb");
  if (f == nullptr) {
    *pSysErr = errno;
    return NI_FILE_OPEN_FAILED;
  }
  long size = -1;
  if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  if (size < 0 || fseek(f, 0, SEEK_SET) != 0) {
    *pSysErr = errno;
    fclose(f);
    return NI_FILE_OPEN_FAILED;
  }
  *pSize = size;
  char *text = static_cast<char *>(malloc(static_cast<size_t>(size) + 1));
  if (text == nullptr) {
    fclose(f);
    return NI_FILE_NO_MEMORY;
  }
  const size_t got = fread(text, 1, static_cast<size_t>(size), f);
  *pRead = static_cast<long>(got);
  // A file that shrank between ftell and fread ends here too, so a partial text is never handed
  // on.
  if (got != static_cast<size_t>(size)) {
    *pSysErr = errno;
    free(text);
    fclose(f);
    return NI_FILE_SHORT;
  }
  text[size] = 0;
  fclose(f);
#if ZOR_UC_WIDTH == 16
  // The file is UTF-8: never more UTF-16 units than bytes.
  auto *wide = static_cast<ZOR_UC *>(malloc((static_cast<size_t>(size) + 1) * sizeof(ZOR_UC)));
  if (wide == nullptr) {
    free(text);
    return NI_FILE_NO_MEMORY;
  }
  Utf8sToUcsFast(wide, static_cast<unsigned>(size) + 1, nullptr, text);
  free(text);
  *ppText = wide;
#else
  *ppText = text;
#endif
  return 0;
}
