// Prints UUIDs of the system generator as 32 hex digits a line, for a
// checker outside the program.
#include <cstdio>
#include <cstdlib>

#include "krn/perf/pfuuid.h"

int main(int argc, char **argv) {
  int count = argc > 1 ? atoi(argv[1]) : 1;
  for (int i = 0; i < count; i++) {
    unsigned char g[16];
    int rc = pfget_uuid(g);
    for (unsigned char b : g) printf("%02x", b);
    printf(" %d\n", rc);
  }
  return 0;
}
