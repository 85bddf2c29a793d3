// Events, read-write locks and counting semaphores built from a mutex, a
// condition variable and a state word. Nothing here waits with a guard held.
#include "krn/thr/thrint.h"
#include "krn/thr/thrp.h"

namespace {

// Common body of both event waits. A negative ms waits without limit, 0 only looks at the state,
// and a positive one waits up to that many milliseconds.
unsigned EvtWait(THR_EVT *e, int ms, bool reset) {
  // In a process without threads nobody else could set the event, so waiting would never end.
  if (!ThrIsThreaded()) return THR_ERR_OK;
  // Fixed once before the loop, so wakes that find the state still 0 do not lengthen the wait. For
  // 250 ms it is now plus 250000000 ns; the cast keeps the product from overflowing an int.
  int64_t deadline = ms > 0 ? ThrPNowNs() + static_cast<int64_t>(ms) * 1000000 : 0;
  if (ThrPMtxLock(&e->mutex) != 0) return THR_ERR_OS;
  unsigned rc = THR_ERR_OK;
  // A condition variable may wake without a signal, or another waiter may have reset the state
  // first, so the state decides and not the wake.
  while (e->state != 1) {
    if (ms == 0) {
      rc = THR_ERR_TIMEOUT;
      break;
    }
    int prc = ms < 0 ? ThrPCondWait(&e->cond, &e->mutex)
                     : ThrPCondTimedWait(&e->cond, &e->mutex, deadline);
    if (prc == THR_PETIMEDOUT) {
      // The event may have been set just as time ran out; the waiter then counts as served.
      if (e->state != 1) rc = THR_ERR_TIMEOUT;
      break;
    }
    if (prc != 0) {
      rc = THR_ERR_OS;
      break;
    }
  }
  // Done under the same mutex as the test, so one set lets only one resetting waiter through.
  if (rc == THR_ERR_OK && reset) e->state = 0;
  ThrPMtxUnlock(&e->mutex);
  return rc;
}

}  // namespace

// ------------------------------------------------------------------- events

unsigned ThrEvtInit(THR_EVT *e) {
  // Starts unset: a wait blocks until the first ThrEvtSet.
  e->state = 0;
  if (ThrPMtxInit(&e->mutex, 0) != 0) return THR_ERR_OS;
  if (ThrPCondInit(&e->cond) != 0) {
    ThrPMtxDestroy(&e->mutex);
    return THR_ERR_OS;
  }
  return THR_ERR_OK;
}

unsigned ThrEvtDelete(THR_EVT *e) {
  if (!ThrIIsInitDone()) return THR_ERR_NOT_INIT;
  int a = ThrPCondDestroy(&e->cond);
  // Destroyed even if the condition variable could not be, so one failure does not keep the other
  // object alive.
  int b = ThrPMtxDestroy(&e->mutex);
  return (a == 0 && b == 0) ? THR_ERR_OK : THR_ERR_OS;
}

unsigned ThrEvtSet(THR_EVT *e) {
  if (!ThrIsThreaded()) return THR_ERR_OK;
  if (ThrPMtxLock(&e->mutex) != 0) return THR_ERR_OS;
  // The state stays 1 until something resets it, so a set made before anyone waits is not lost.
  // Several sets in a row count as one.
  e->state = 1;
  int prc = ThrPCondSignal(&e->cond);
  ThrPMtxUnlock(&e->mutex);
  return prc == 0 ? THR_ERR_OK : THR_ERR_OS;
}

unsigned ThrEvtReset(THR_EVT *e) {
  if (!ThrIsThreaded()) return THR_ERR_OK;
  if (ThrPMtxLock(&e->mutex) != 0) return THR_ERR_OS;
  e->state = 0;
  ThrPMtxUnlock(&e->mutex);
  return THR_ERR_OK;
}

unsigned ThrEvtWait(THR_EVT *e, int ms) { return EvtWait(e, ms, false); }
unsigned ThrEvtWaitReset(THR_EVT *e, int ms) { return EvtWait(e, ms, true); }

// --------------------------------------------------------- read-write locks

unsigned ThrRwlInit(THR_RWL *l) {
  // The count holds the whole lock state: 0 is free, a positive number is that many readers, and
  // -1 is one writer.
  l->count = 0;
  l->waitingWriters = 0;
  if (ThrPMtxInit(&l->guard, 0) != 0) return THR_ERR_OS;
  unsigned rc = ThrEvtInit(&l->readers);
  if (rc == THR_ERR_OK) {
    rc = ThrEvtInit(&l->writers);
    if (rc == THR_ERR_OK) return THR_ERR_OK;
    // Taken apart with the platform calls because ThrEvtDelete refuses to work until the library's
    // initialisation is done.
    ThrPCondDestroy(&l->readers.cond);
    ThrPMtxDestroy(&l->readers.mutex);
  }
  ThrPMtxDestroy(&l->guard);
  return rc;
}

unsigned ThrRwlDelete(THR_RWL *l) {
  if (!ThrIIsInitDone()) return THR_ERR_NOT_INIT;
  unsigned a = ThrEvtDelete(&l->readers);
  unsigned b = ThrEvtDelete(&l->writers);
  int c = ThrPMtxDestroy(&l->guard);
  // All three parts have been torn down by now; the first error in this order is the one reported.
  if (a != THR_ERR_OK) return a;
  if (b != THR_ERR_OK) return b;
  return c == 0 ? THR_ERR_OK : THR_ERR_OS;
}

unsigned ThrRwlSharedLock(THR_RWL *l, int ms) {
  if (!ThrIsThreaded()) return THR_ERR_NOT_INIT;
  for (bool first = true;; first = false) {
    unsigned rc = ThrMtxILock(&l->guard);
    if (rc != THR_ERR_OK) return rc;
    // Waiting writers shut out new readers even while others read, so a stream of readers cannot
    // starve a writer. With count 2 and one writer waiting, a third reader has to wait.
    bool taken = l->count >= 0 && l->waitingWriters == 0;
    if (taken) ++l->count;
    ThrMtxIUnlock(&l->guard);
    if (taken) {
      // A woken reader wakes the next one. Only a reader that got in passes
      // the wake on: one that is still shut out would otherwise wake itself
      // again and again and spin until the writer leaves.
      if (!first) ThrEvtSet(&l->readers);
      return THR_ERR_OK;
    }
    if (ms == 0) return THR_ERR_TIMEOUT;
    // An unlock between releasing the guard and this wait is not missed, because the event keeps
    // its state. A wake is only a hint: the loop tests the count again under the guard.
    rc = ThrEvtWaitReset(&l->readers, ms);
    if (rc != THR_ERR_OK) return rc;
  }
}

unsigned ThrRwlExclusiveLock(THR_RWL *l, int ms) {
  if (!ThrIsThreaded()) return THR_ERR_NOT_INIT;
  unsigned waitRc = THR_ERR_OK;
  for (bool first = true;; first = false) {
    unsigned rc = ThrMtxILock(&l->guard);
    if (rc != THR_ERR_OK) return rc;
    // Counted once per call, not once per round. Every later exit that follows a successful guard
    // lock takes it back, either on getting the lock or on giving up.
    if (first) ++l->waitingWriters;
    bool taken = false;
    bool wakeReaders = false;
    // Only a free lock is taken. The writer stops counting as waiting in the same guarded step, so
    // others see either a waiting writer or a held lock.
    if (l->count == 0) {
      --l->waitingWriters;
      l->count = -1;
      taken = true;
    } else if (ms == 0) {
      --l->waitingWriters;
      // Readers shut out only by this writer may go on now.
      wakeReaders = l->waitingWriters == 0 && l->count > 0;
    }
    ThrMtxIUnlock(&l->guard);
    if (wakeReaders) ThrEvtSet(&l->readers);
    if (taken) return THR_ERR_OK;
    // After a failed wait this reports that wait's own code; a call made with ms 0 from the start
    // gets the timeout.
    if (ms == 0) return waitRc != THR_ERR_OK ? waitRc : THR_ERR_TIMEOUT;
    rc = ThrEvtWaitReset(&l->writers, ms);
    if (rc != THR_ERR_OK) {
      // One last try without waiting.
      waitRc = rc;
      // Turns the next round into a try. It can still take a lock freed in the meantime, and
      // otherwise it withdraws this writer from waitingWriters.
      ms = 0;
    }
  }
}

unsigned ThrRwlUnlock(THR_RWL *l) {
  if (!ThrIsThreaded()) return THR_ERR_NOT_INIT;
  unsigned rc = ThrMtxILock(&l->guard);
  if (rc != THR_ERR_OK) return rc;
  if (l->count == 0) {
    // Nothing is held: counting down would fake a writer (-1).
    ThrMtxIUnlock(&l->guard);
    return THR_ERR_NOT_LOCKED;
  }
  // One call serves both kinds of holder: -1 becomes 0 for a writer, 3 becomes 2 for a reader.
  l->count = l->count == -1 ? 0 : l->count - 1;
  // A writer can enter only once the last holder has left, so earlier readers leaving wake nobody
  // while a writer waits.
  bool wakeWriter = l->waitingWriters > 0 && l->count == 0;
  bool wakeReaders = l->waitingWriters == 0;
  ThrMtxIUnlock(&l->guard);
  // The events are set after the guard is released, so a woken thread does not at once block on
  // it.
  if (wakeWriter) ThrEvtSet(&l->writers);
  if (wakeReaders) ThrEvtSet(&l->readers);
  return THR_ERR_OK;
}

// --------------------------------------------------------------- semaphores

unsigned ThrSemInit(THR_SEM *s, int value) {
  s->value = value;
  if (ThrPMtxInit(&s->guard, 0) != 0) return THR_ERR_OS;
  unsigned rc = ThrEvtInit(&s->event);
  // The event failed to initialise, so only the guard is left to undo.
  if (rc != THR_ERR_OK) ThrPMtxDestroy(&s->guard);
  return rc;
}

unsigned ThrSemDelete(THR_SEM *s) {
  if (!ThrIIsInitDone()) return THR_ERR_NOT_INIT;
  unsigned a = ThrEvtDelete(&s->event);
  int b = ThrPMtxDestroy(&s->guard);
  if (a != THR_ERR_OK) return a;
  return b == 0 ? THR_ERR_OK : THR_ERR_OS;
}

unsigned ThrSemDown(THR_SEM *s, int n) {
  if (!ThrIsThreaded()) return THR_ERR_NOT_INIT;
  // Only single units can be taken, although ThrSemUp may add several at once.
  if (n != 1) return THR_ERR_NOT_SUPPORTED;
  unsigned rc = ThrMtxILock(&s->guard);
  if (rc != THR_ERR_OK) return rc;
  // Tested again after each wake, since another thread may take the unit between the event and the
  // guard. The guard is dropped before waiting so that ThrSemUp can get in.
  while (s->value <= 0) {
    ThrMtxIUnlock(&s->guard);
    rc = ThrEvtWaitReset(&s->event, -1);
    if (rc != THR_ERR_OK) return rc;
    rc = ThrMtxILock(&s->guard);
    if (rc != THR_ERR_OK) return rc;
    // The event remembers one wake however many units were added. After ThrSemUp with 3 the first
    // woken waiter sees 3 and wakes another, which sees 2 and does the same; the last sees 1 and
    // stops.
    if (s->value > 1) ThrEvtSet(&s->event);
  }
  --s->value;
  ThrMtxIUnlock(&s->guard);
  return THR_ERR_OK;
}

unsigned ThrSemUp(THR_SEM *s, int n) {
  if (!ThrIsThreaded()) return THR_ERR_NOT_INIT;
  // Fewer than one unit would drive the count negative and break the
  // semaphore for every later waiter.
  if (n < 1) return THR_ERR_INVALID_PARAM;
  unsigned rc = ThrMtxILock(&s->guard);
  if (rc != THR_ERR_OK) return rc;
  // Setting the event before adding the units works because the guard is held: a woken waiter
  // cannot read the value until both are done.
  ThrEvtSet(&s->event);
  s->value += n;
  ThrMtxIUnlock(&s->guard);
  return THR_ERR_OK;
}
