// The handle table: 500 slots of stream states, handed out as handles
// 302..799 under CsLock; slots 0 and 1 (300, 301) serve the older interface.
//
// A state is reference counted: a stream call holds a reference for its
// duration, so a close that races a stream call (or a double close) detaches
// the state under the lock and the last holder frees it, never while in use.
#include <mutex>
#include <new>

#include "compression/csint.h"

namespace {

// CsLock guards the in-use flags, the state pointers and the counters. It is
// always a real lock (also before any thread-library start-up), because Java
// threads may compress before the library's initialisation call.
std::recursive_mutex CsLock;

std::shared_ptr<CS_STATE> CsHandle[CS_HANDLE_SLOTS];
int CsHandleInUse[CS_HANDLE_SLOTS];
int CsAlgorithm[CS_HANDLE_SLOTS];
int CsHandleUseCount[CS_HANDLE_SLOTS];
int CsHandleSumUse;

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
    for (int& n : CsHandleUseCount) n = 0;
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

void CsIFreeFrame(CS_STATE* st) {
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
  int i = 2;
  while (i < CS_HANDLE_SLOTS && CsHandleInUse[i]) i++;
  bool need_state = false;
  if (i < CS_HANDLE_SLOTS) {
    CsHandleInUse[i] = 1;
    need_state = !CsHandle[i];
  }
  CsILockLeave();
  if (i == CS_HANDLE_SLOTS) return CS_E_NO_FREE_HANDLE;

  // The large state is allocated outside the lock.
  std::shared_ptr<CS_STATE> st;
  if (need_state) {
    st = CsINewState();
    if (!st) {
      if (CsILockEnter() == 0) {
        CsHandleInUse[i] = 0;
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

int CsRGetHandle(int* handle) {
  int h = CsSearchNewHandle();
  if (handle) *handle = h;
  return h < 0 ? h : 0;
}

int CsRCloseHandle(int handle) {
  if (handle < CS_HANDLE_BASE || handle >= CS_HANDLE_BASE + CS_HANDLE_SLOTS)
    return handle - CS_HANDLE_BASE;
  int i = handle - CS_HANDLE_BASE;
  std::shared_ptr<CS_STATE> detached;
  if (CsILockEnter() != 0) return CS_E_LOCK_ENTER;
  if (!CsHandleInUse[i]) {
    CsILockLeave();
    return CS_E_INVALID_HANDLE;
  }
  // A state that a racing stream call still holds is never cached: the
  // next owner of the slot gets a fresh one.
  if (CsIFreeAtClose(i) || (CsHandle[i] && CsHandle[i].use_count() > 1))
    detached = std::move(CsHandle[i]);
  CsHandleInUse[i] = 0;
  int rc = CsILockLeave();
  detached.reset();  // frees unless a stream call still holds it
  return rc;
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

std::shared_ptr<CS_STATE> CsIAcquire(int handle) {
  if (handle < CS_HANDLE_BASE || handle >= CS_HANDLE_BASE + CS_HANDLE_SLOTS) return nullptr;
  int i = handle - CS_HANDLE_BASE;
  if (CsILockEnter() != 0) return nullptr;
  std::shared_ptr<CS_STATE> st;
  if (CsHandleInUse[i]) st = CsHandle[i];
  CsILockLeave();
  return st;
}

int& CsIAlgorithm(int handle) { return CsAlgorithm[handle - CS_HANDLE_BASE]; }
