// Platform layer of the result stores, POSIX build: a thread's end is seen
// through a thread key, whose destructor gives the thread's slots back. A
// key, unlike a thread_local with a destructor, keeps no library mapped; the
// unload deletes it before the library's code goes.
#include <pthread.h>

#include "zorresultp.h"

namespace {

// Both under the stores' registry hold: made by the first thread that
// holds a slot, deleted by the release and made anew after it.
pthread_key_t gKey;
bool gKeyMade = false;

void ThreadEnd(void *record) { ZorResultThreadEnded(record); }

}  // namespace

bool ZorResultPWatchThreadEnd(void *record) noexcept {
  if (!gKeyMade) {
    if (pthread_key_create(&gKey, ThreadEnd) != 0) return false;
    gKeyMade = true;
  }
  return pthread_setspecific(gKey, record) == 0;
}

void ZorResultPStopWatching() noexcept {
  if (!gKeyMade) return;
  // A key of this process: deleting it cannot fail.
  (void)pthread_key_delete(gKey);
  gKeyMade = false;
}
