// Prints flat/f1pages.txt as the code-page repository of this build gives
// it: rscpf1_pages > flat/f1pages.txt, then flat/gen_f1maps.py.
#include <cstdio>

#include "krn/rscp/cache/rscpmi.h"
#include "tests/flat/rscpf1_pages.h"

int main() {
  f1pages::LargeQuietCache();
  if (rscpi_init(-1) != 0) {
    std::fprintf(stderr, "rscpf1_pages: no conversion cache\n");
    return 1;
  }
  std::fputs(f1pages::PagesText().c_str(), stdout);
  return 0;
}
