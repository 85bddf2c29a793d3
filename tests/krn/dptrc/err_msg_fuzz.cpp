// The message file and its templates: the input becomes the message file
// of a fresh record; its texts are looked up for a record whose argument
// lists come from the input too, and merged.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "krn/dptrc/err.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::string path = [] {
    char p[] = "/tmp/zor_err_msg_fuzzXXXXXX";
    int fd = mkstemp(p);
    if (fd >= 0) close(fd);
    return std::string(p);
  }();
  std::string in(reinterpret_cast<const char *>(data), size);

  // A template and an argument list straight from the input.
  size_t cut = in.find('\n');
  std::string tmpl = in.substr(0, cut);
  std::string args = cut == std::string::npos ? "" : in.substr(cut + 1);
  tmpl = tmpl.c_str();  // stop at an embedded NUL like a C string would
  args = args.c_str();
  char out[300];
  ErrMergeTxt(out, sizeof out, tmpl.c_str(), args.c_str());
  if (strlen(out) >= sizeof out) abort();

  FILE *f = fopen(path.c_str(), "w");
  if (f == nullptr) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  ErrFree();
  ErrSetMsgFile(path.c_str());
  // Keys that the input's own lines may carry, arguments from the input.
  std::string vargs = args.substr(0, 150);
  ErrSet("FUZZ", 1, nullptr, 0, "(AAAAA)%s", 1, "(BBBBB)%s;;;;%s", vargs.c_str(), vargs.c_str(),
         "z");
  for (char lang : {'E', 'D', 'A', '\n', '\0'}) {
    (void)strlen(ErrGetFldL(ERR_FLD_ERROR, lang));
    (void)strlen(ErrGetFldL(ERR_FLD_DETAIL, lang));
    (void)strlen(ErrPrL(lang));
  }
  char buf[64];
  ErrGetTxt(tmpl.substr(0, 8).c_str(), 'E', buf, sizeof buf);
  ErrFree();             // closes the message file
  unlink(path.c_str());  // nothing of a run stays behind in /tmp
  return 0;
}
