// Platform layer of the result stores (zorresult.h): the hook that tells a
// thread's end.
#pragma once

// Arms the calling thread's end hook, which calls ZorResultThreadEnded with
// record when the thread ends; false when it cannot be armed. Called under
// the stores' registry hold.
bool ZorResultPWatchThreadEnd(void *record) noexcept;
// Disarms the hook for every thread, so that no code of an unloaded library
// is left with the platform. Called under the registry hold.
void ZorResultPStopWatching() noexcept;

// Gives back the slots of an ending thread's record.
void ZorResultThreadEnded(void *record) noexcept;
