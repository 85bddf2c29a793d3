// A refused allocation for tests of the paths that handle one: the program
// is linked with malloc and calloc wrapped (-Wl,--wrap=malloc,--wrap=calloc),
// and the next allocation of exactly the armed number of bytes on the
// arming thread returns null. Everything else reaches the real functions
// (also the sanitizers' own).
#pragma once

#include <cstddef>

namespace nitest {
// Arms the refusal of the next malloc or calloc of `bytes` on this thread.
void FailNextAlloc(size_t bytes);
// Whether the armed refusal is still waiting (false once it was met).
bool AllocFailPending();
}  // namespace nitest
