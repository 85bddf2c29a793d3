#include "zortypes.h"

static_assert(sizeof(ZOR_UC) == 1, "the POSIX build has 8-bit text");
static_assert(sizeof(ZOR_UTF16) == 2, "UTF-16 code units are 16 bits");
