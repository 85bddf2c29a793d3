// Platform layer of the result stores, Windows build: no thread-end hook.
// Under mingw-w64's run time (and wine), a thread's end that gave a slot
// back hung once a thread had taken over another's slot, so a thread's
// slots stay its own for the process (or until the DLL's unload frees
// them): one slot per thread and store, which keeps every handed-out result
// readable.
#include "zorresultp.h"

bool ZorResultPWatchThreadEnd(void *) noexcept { return true; }

void ZorResultPStopWatching() noexcept {}
