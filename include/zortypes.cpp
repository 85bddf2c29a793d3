/*
 * Stops the build when a character type's size is not the expected one.
 */
#include "zortypes.h"

static_assert(sizeof(ZOR_UC) * 8 == ZOR_UC_WIDTH, "ZOR_UC has the width the build asked for");
static_assert(sizeof(ZOR_UTF16) == 2, "UTF-16 code units are 16 bits");
