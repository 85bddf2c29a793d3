// The handle table: 500 slots of stream states, handed out as handles
// 302..799 under CsLock; slots 0 and 1 (300, 301) serve the older interface.
//
// A Java caller may misuse a handle from several threads, or keep using it
// after closing it; that must cost an error code, never memory:
//   - a stream call holds its handle's call lock for the whole call, so two
//     calls never run on one state at once;
//   - a state is reference counted: a close that races a stream call
//     detaches the state under CsLock and the last holder frees it;
//   - a closed handle number is handed out again last (first freed, first
//     reused), so a stray caller of a closed handle rarely meets its next
//     owner's stream.
#include <limits>
#include <mutex>
#include <new>

#include "compression/csint.h"
#include "zorlasting.h"

namespace {

// CsLock guards the in-use flags, the state pointers and the counters. It is
// always a real lock (also before any thread-library start-up), because Java
// threads may compress before the library's initialisation call.
std::recursive_mutex CsLock;

// Never destroyed: a Java thread may still compress while the process
// exits. The library's unload empties it (CsIResetHandleTable).
constinit ZorLasting<std::shared_ptr<CS_STATE>[CS_HANDLE_SLOTS]> CsHandleKept;
constinit std::shared_ptr<CS_STATE> (&CsHandle)[CS_HANDLE_SLOTS] = CsHandleKept.value;
int CsHandleInUse[CS_HANDLE_SLOTS];
// Debug mask 2: the handle whose stream a handle checks, 0 for none. A test
// handle is closed with its owner only while it still serves that owner, so
// a handle closed meanwhile and handed to a caller is never touched.
int CsTestOwner[CS_HANDLE_SLOTS];
int CsAlgorithm[CS_HANDLE_SLOTS];
int CsHandleUseCount[CS_HANDLE_SLOTS];
int CsHandleSumUse;
std::mutex CsCallLock[CS_HANDLE_SLOTS];

// Free slots 2..499 in the order they are handed out (lock held): a ring of
// slot indices, filled in ascending order on first use.
int CsFreeRing[CS_HANDLE_SLOTS];
int CsFreeHead, CsFreeCount;
bool CsFreeReady;

void CsIFreeRingInit() {
  if (CsFreeReady) return;
  for (int i = 2; i < CS_HANDLE_SLOTS; i++)
    if (!CsHandleInUse[i]) CsFreeRing[CsFreeCount++] = i;
  CsFreeReady = true;
}

int CsIFreeRingPop() {
  CsIFreeRingInit();
  if (CsFreeCount == 0) return -1;
  int i = CsFreeRing[CsFreeHead];
  CsFreeHead = (CsFreeHead + 1) % CS_HANDLE_SLOTS;
  CsFreeCount--;
  return i;
}

void CsIFreeRingPush(int i) {
  CsIFreeRingInit();
  CsFreeRing[(CsFreeHead + CsFreeCount) % CS_HANDLE_SLOTS] = i;
  CsFreeCount++;
}

int CsILockEnter() {
  try {
    CsLock.lock();
    return 0;
  } catch (...) {
    return CS_E_LOCK_ENTER;
  }
}

int CsILockLeave() {
  CsLock.unlock();
  return 0;
}

std::shared_ptr<CS_STATE> CsINewState() {
  try {
    return std::make_shared<CS_STATE>();
  } catch (...) {
    return nullptr;
  }
}

// Counts one hand-out of slot i (lock held).
void CsICountUse(int i) {
  if (CsHandleSumUse < 0) {
    CsHandleSumUse = 0;
    for (int &n : CsHandleUseCount) n = 0;
  }
  CsHandleUseCount[i]++;
  CsHandleSumUse = static_cast<int>(static_cast<unsigned>(CsHandleSumUse) + 1u);
}

// Whether slot i gives its state up at close (lock held): states stay cached
// only as a run from the lowest slots, for busy slots.
bool CsIFreeAtClose(int i) {
  if (!CsHandle[i] || i < 2) return false;
  if (!CsHandle[i - 1]) return true;
  if (CsHandleUseCount[i] <= 9) return true;
  return CsHandleSumUse > 256 &&
         CsHandleUseCount[i] < static_cast<int>(static_cast<unsigned>(CsHandleSumUse) >> 7);
}

}  // namespace

CS_STATE::~CS_STATE() { CsIFreeFrame(this); }

void CsIFreeFrame(CS_STATE *st) {
  CRC32FreeHandle(st->plain_crc);
  CRC32FreeHandle(st->packed_crc);
  delete[] st->frame_buf;
  st->plain_crc = nullptr;
  st->packed_crc = nullptr;
  st->frame_buf = nullptr;
  st->frame_len = 0;
  st->frame_mark = 0;
  st->frame_in_block = 0;
}

int CsSearchNewHandle() {
  if (CsILockEnter() != 0) return CS_E_LOCK_ENTER;
  int i = CsIFreeRingPop();
  bool need_state = false;
  if (i >= 0) {
    CsHandleInUse[i] = 1;
    need_state = !CsHandle[i];
  }
  CsILockLeave();
  if (i < 0) return CS_E_NO_FREE_HANDLE;

  // The large state is allocated outside the lock.
  std::shared_ptr<CS_STATE> st;
  if (need_state) {
    st = CsINewState();
    if (!st) {
      if (CsILockEnter() == 0) {
        CsHandleInUse[i] = 0;
        CsIFreeRingPush(i);
        CsILockLeave();
      }
      return CS_E_NO_MEMORY;
    }
  }
  if (CsILockEnter() != 0) return CS_E_LOCK_ENTER;
  if (st) CsHandle[i] = std::move(st);
  CsICountUse(i);
  CsILockLeave();
  return i + CS_HANDLE_BASE;
}

int CsRGetHandle(int *handle) {
  int h = CsSearchNewHandle();
  if (handle) *handle = h;
  return h < 0 ? h : 0;
}

int CsRCloseHandle(int handle) {
  if (handle < CS_HANDLE_BASE || handle >= CS_HANDLE_BASE + CS_HANDLE_SLOTS) {
    // Java may pass any int: the difference of the lowest 300 does not fit.
    if (handle < std::numeric_limits<int>::min() + CS_HANDLE_BASE) return CS_E_INVALID_HANDLE;
    return handle - CS_HANDLE_BASE;
  }
  int i = handle - CS_HANDLE_BASE;
  std::shared_ptr<CS_STATE> detached;
  if (CsILockEnter() != 0) return CS_E_LOCK_ENTER;
  if (!CsHandleInUse[i]) {
    CsILockLeave();
    return CS_E_INVALID_HANDLE;
  }
  // A state that a racing stream call still holds is never cached: the
  // next owner of the slot gets a fresh one.
  const int test = CsHandle[i] ? CsHandle[i]->test_handle.exchange(0) : 0;
  CsTestOwner[i] = 0;
  if (CsIFreeAtClose(i) || (CsHandle[i] && CsHandle[i].use_count() > 1))
    detached = std::move(CsHandle[i]);
  // A state kept for the next owner keeps its buffers but no stream: a call
  // of that owner without a start of its own is refused as on a fresh state
  // instead of going on with this owner's waiting bytes. No stream call
  // holds a kept state (it would have been detached above).
  if (CsHandle[i]) {
    CsHandle[i]->work = CS_WORK_NONE;
    CsHandle[i]->last_result = 0;
    CsIFreeFrame(CsHandle[i].get());
    CsAlgorithm[i] = 0;
  }
  CsHandleInUse[i] = 0;
  if (i >= 2) CsIFreeRingPush(i);
  int rc = CsILockLeave();
  detached.reset();  // frees unless a stream call still holds it
  if (test != 0) CsICloseTestHandle(handle, test);
  return rc;
}

void CsICloseTestHandle(int owner, int test) {
  if (CsILockEnter() != 0) return;
  // The lock is recursive and held, and the handle is in use: nothing is
  // left for the close to refuse.
  if (CsIServesTest(owner, test)) (void)CsRCloseHandle(test);
  CsILockLeave();
}

int CsITakeTestHandle(int owner) {
  int h = CsSearchNewHandle();
  if (h < 0 || CsILockEnter() != 0) return h < 0 ? h : CS_E_LOCK_ENTER;
  CsTestOwner[h - CS_HANDLE_BASE] = owner;
  CsILockLeave();
  return h;
}

bool CsIServesTest(int owner, int test) {
  if (test < CS_HANDLE_BASE || test >= CS_HANDLE_BASE + CS_HANDLE_SLOTS) return false;
  if (CsILockEnter() != 0) return false;
  const int i = test - CS_HANDLE_BASE;
  const bool serves = CsHandleInUse[i] && CsTestOwner[i] == owner;
  CsILockLeave();
  return serves;
}

int CsRCloseAllHandles() {
  int rc = 0;
  for (int h = CS_FIRST_HANDLE; h < CS_HANDLE_BASE + CS_HANDLE_SLOTS; h++) {
    int r = CsRCloseHandle(h);
    if (r == 0 || r == CS_E_LOCK_ENTER || r == CS_E_LOCK_LEAVE) rc = r;
  }
  return rc;
}

int CsOpenHandle(int handle) {
  if (handle != CS_HANDLE_BASE && handle != CS_HANDLE_BASE + 1) return CS_E_INVALID_HANDLE;
  int i = handle - CS_HANDLE_BASE;
  if (CsILockEnter() != 0) return CS_E_LOCK_ENTER;
  if (CsHandleInUse[i]) {
    CsILockLeave();
    return 0;
  }
  int rc = 0;
  if (!CsHandle[i]) {
    // Allocated under the lock so a second opener never sees a slot in use
    // without its state.
    CsHandle[i] = CsINewState();
    rc = CsHandle[i] ? 1 : CS_E_NO_MEMORY;
  }
  if (rc >= 0) {
    CsHandleInUse[i] = 1;
    CsICountUse(i);
  }
  CsILockLeave();
  return rc;
}

void CsIResetHandleTable() {
  std::lock_guard<std::recursive_mutex> held(CsLock);
  for (int i = 0; i < CS_HANDLE_SLOTS; i++) {
    CsHandle[i].reset();
    CsHandleInUse[i] = 0;
    CsAlgorithm[i] = 0;
    CsHandleUseCount[i] = 0;
    CsTestOwner[i] = 0;
  }
  CsHandleSumUse = 0;
  CsFreeHead = CsFreeCount = 0;
  CsFreeReady = false;
}

int CsTestValidHandle(int handle) {
  if (handle < CS_HANDLE_BASE || handle >= CS_HANDLE_BASE + CS_HANDLE_SLOTS) return 0;
  int i = handle - CS_HANDLE_BASE;
  if (CsILockEnter() != 0) return 0;
  int rc = CsHandle[i] && CsHandleInUse[i] ? 1 : 0;
  CsILockLeave();
  return rc;
}

int CsHandleUseCountOf(int handle) {
  if (handle < CS_HANDLE_BASE || handle >= CS_HANDLE_BASE + CS_HANDLE_SLOTS) return -1;
  if (CsILockEnter() != 0) return -1;
  int rc = CsHandleUseCount[handle - CS_HANDLE_BASE];
  CsILockLeave();
  return rc;
}

int CsHandleHasState(int handle) {
  if (handle < CS_HANDLE_BASE || handle >= CS_HANDLE_BASE + CS_HANDLE_SLOTS) return 0;
  if (CsILockEnter() != 0) return 0;
  int rc = CsHandle[handle - CS_HANDLE_BASE] ? 1 : 0;
  CsILockLeave();
  return rc;
}

int CsHandleSumUseCount() {
  if (CsILockEnter() != 0) return -1;
  int rc = CsHandleSumUse;
  CsILockLeave();
  return rc;
}

CsCall CsIEnter(int handle) {
  CsCall call;
  if (handle < CS_HANDLE_BASE || handle >= CS_HANDLE_BASE + CS_HANDLE_SLOTS) return call;
  int i = handle - CS_HANDLE_BASE;
  std::unique_lock<std::mutex> lock(CsCallLock[i]);
  if (CsILockEnter() != 0) return call;
  if (CsHandleInUse[i]) call.st = CsHandle[i];
  CsILockLeave();
  if (call.st) {
    call.lock = std::move(lock);
    call.alg = &CsAlgorithm[i];
  }
  return call;
}
