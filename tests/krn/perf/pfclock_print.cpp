// Prints the default clock's reading before and after a sleep of the given
// milliseconds, for a checker that measures the program from outside.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "krn/perf/pfclock.h"

int main(int argc, char **argv) {
  DWORD ms = argc > 1 ? static_cast<DWORD>(atoi(argv[1])) : 200;
  uint32_t before = pfclock1();
  Sleep(ms);
  uint32_t after = pfclock1();
  printf("%u\n", static_cast<unsigned>(after - before));
  return 0;
}
