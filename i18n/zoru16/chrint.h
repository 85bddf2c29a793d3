// Internals shared by the character-primitive files; not for other modules.
#pragma once

#include <cstddef>

// A scratch buffer from the calling thread's ring for need bytes (need > 0).
// *cap receives the usable size: need, or less (at least 1) only when memory
// ran out and the static emergency area was handed out instead. Never null.
void *ChrScratch(size_t need, size_t *cap);
