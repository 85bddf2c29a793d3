// The platform pieces of this folder.
#pragma once

#include <cstddef>

#include "zoruc.h"

// Platform (rtpux.cpp, rtpnt.cpp): the machine's node name and the
// system's name as system text, each cut to size - 1 characters and
// terminated (empty when the system does not tell).
void RtPSystemNames(ZOR_UC *node, size_t nodeSize, ZOR_UC *system, size_t systemSize);
