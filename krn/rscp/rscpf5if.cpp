// Stand-in for the repository's directory lookup; the repository's own
// (strong) definition takes its place as soon as it is linked.
#include "krn/rscp/rscpf5if.h"

__attribute__((weak)) int rscpF5__nls_major(const ZOR_UC *) { return -1; }
