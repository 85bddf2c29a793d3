// The entry points of the table loader that the cache's start-up and
// reorganisation call. Each returns 0; the loader itself is built apart.
#pragma once

// Prepares the loader (expected-error mask): 0.
int rscpli__load_init(int errmask);
// Ends the loader at shut-down: 0.
int rscplf__load_finish(int errmask);
// Whether tables can be loaded now: 0 when they can (always, since the
// repository is built in).
int rscplp__load_possible();
