// Compiled with ZOR_TEST_SOURCE_DIR, the folder the build tree was
// configured from; only this file carries it, so that the test programs'
// own objects stay the same in every checkout.
#include "tests/lib/test_source.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace zortest {

const std::string &SourceDir() {
  static const std::string dir = [] {
    const char *env = std::getenv("ZOR_SRC");
    const bool given = env != nullptr && *env != 0;
    std::string d = given ? env : ZOR_TEST_SOURCE_DIR;
    // This file's header proves the folder.
    if (!std::ifstream(d + "/tests/lib/test_source.h").good()) {
      std::fprintf(stderr, "%s%s is not the source folder: set ZOR_SRC to it\n",
                   given ? "ZOR_SRC=" : "the build's source folder ", d.c_str());
      std::fflush(stderr);
      std::_Exit(2);
    }
    return d;
  }();
  return dir;
}

}  // namespace zortest
