// The loader's entry points until the loader exists (see rscpli.h).
#include "krn/rscp/rscpli.h"

int rscpli__load_init(int) { return 0; }
int rscplf__load_finish(int) { return 0; }
int rscplp__load_possible() { return 0; }
