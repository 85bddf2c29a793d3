// Threads: creation, joining, detaching, cancelling and signalling, with the
// process-wide list of the threads the library knows; shared counters.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "krn/thr/thrint.h"
#include "krn/thr/thrp.h"
#include "zorlasting.h"

namespace {

struct ThrNode {
  THR_ID id;
  THR_ID handle;  // the same value in the POSIX build
  // Tells this node from a later one under the same id: once a thread is
  // joined or has ended detached, the platform gives its id to the next
  // thread it starts.
  unsigned long long serial;
  bool detached;
  bool joining;  // a join is under way: a second join of one thread is undefined
  bool ended;    // the thread's function is over; only a join or detach is left
};

// Oldest first; guarded by cs_thrtab. Never destroyed: a thread that ends
// while the process exits still takes itself off the list. The shut-down
// gives its storage back.
constinit ZorLasting<std::vector<ThrNode>> thr_list_kept;
constinit std::vector<ThrNode> &thr_list = thr_list_kept.value;
long thr_detached_count = 0;             // guarded by cs_thrtab
unsigned long long thr_next_serial = 0;  // guarded by cs_thrtab
int thr_waitall_lock = 0;                // guarded by cs_thrinc

std::vector<ThrNode>::iterator FindNode(THR_ID id) {
  return std::find_if(thr_list.begin(), thr_list.end(),
                      [id](const ThrNode &n) { return ThrPIdEqual(n.id, id); });
}

void EraseNode(std::vector<ThrNode>::iterator it) {
  if (it->detached) --thr_detached_count;
  thr_list.erase(it);
}

std::vector<ThrNode>::iterator FindSerial(unsigned long long serial) {
  return std::find_if(thr_list.begin(), thr_list.end(),
                      [serial](const ThrNode &n) { return n.serial == serial; });
}

// Removes the node a join marked if it is still there: once the join is
// over, a new thread may already be listed under the joined thread's id.
void RemoveJoined(unsigned long long serial) {
  ThrILock g(cs_thrtab);
  auto it = FindSerial(serial);
  if (it != thr_list.end()) EraseNode(it);
}

void ClearJoining(unsigned long long serial) {
  ThrILock g(cs_thrtab);
  auto it = FindSerial(serial);
  if (it != thr_list.end()) it->joining = false;
}

// What a join of a node marked joining comes to, for ThrJoin and
// ThrExitCode alike: a joined thread leaves the list, one the platform no
// longer knows leaves it too, and otherwise the mark is taken back so that
// a later join can try again. `wait_rc` is the platform code that means the
// thread is still there (deadlock or busy), answered with `wait_code`.
unsigned JoinOutcome(unsigned long long serial, int prc, void *v, void **exit_value, int wait_rc,
                     unsigned wait_code) {
  if (prc == 0) {
    RemoveJoined(serial);
    if (exit_value != nullptr) *exit_value = v;
    return THR_ERR_OK;
  }
  if (prc == wait_rc) {
    ClearJoining(serial);
    return wait_code;
  }
  if (prc == THR_PESRCH || prc == THR_PEINVAL) {
    RemoveJoined(serial);
    return THR_ERR_INVALID_ID;
  }
  ClearJoining(serial);
  return THR_ERR_OS;
}

std::atomic<bool> thr_fail_next_entry{false};
std::atomic<void (*)(THR_ID)> thr_joined_hook{nullptr};

void AfterJoin(THR_ID id, int prc) {
  if (prc != 0) return;
  if (auto hook = thr_joined_hook.load()) hook(id);
}

// Lists the live thread id (under cs_thrtab). A node already listed under
// that id is left from a thread that is gone (ended detached, joined, or
// not started by the library), whose id the platform has given out again:
// it goes first, so that no call on the new thread meets it. False when the
// thread could not be listed (out of memory): it then runs unlisted,
// invisible to the waits.
bool AppendLocked(THR_ID id, bool detached) {
  for (auto it = FindNode(id); it != thr_list.end(); it = FindNode(id)) EraseNode(it);
  if (thr_fail_next_entry.exchange(false)) return false;
  try {
    thr_list.push_back(ThrNode{id, id, ++thr_next_serial, detached, false, false});
    if (detached) ++thr_detached_count;
  } catch (...) {
    return false;
  }
  return true;
}

// The calling thread's function is over (returned, or ThrExit). A detached
// thread leaves the list now, before the platform can give its id to
// another thread; a joinable one stays for its join, which the platform
// holds the id for. A thread cancelled with ThrCancel has left it already.
void EndOfThread() noexcept {
  ThrILock g(cs_thrtab);
  if (!g.ok) return;
  auto it = FindNode(ThrPGetCurrentId());
  if (it == thr_list.end()) return;
  if (it->detached)
    EraseNode(it);
  else
    it->ended = true;
}

struct StartRec {
  THR_FUNC func;
  void *arg;
};

// Every thread the library starts runs through here.
void *Started(void *p) {
  const StartRec rec = *static_cast<StartRec *>(p);
  delete static_cast<StartRec *>(p);
  void *value = rec.func(rec.arg);
  EndOfThread();
  return value;
}

bool TakeWaitAllFlag() {
  ThrILock g(cs_thrinc);
  if (thr_waitall_lock) return false;
  thr_waitall_lock = 1;
  return true;
}

void DropWaitAllFlag() {
  ThrILock g(cs_thrinc);
  thr_waitall_lock = 0;
}

// Joins every listed thread but the caller, one after the other.
unsigned WaitAllThreads(void **exit_value) {
  if (!TakeWaitAllFlag()) return THR_ERR_DEADLOCK;
  THR_ID self = ThrPGetCurrentId();
  unsigned result = THR_ERR_OK;
  void *last = nullptr;
  // Threads already tried: a join that fails without unlisting its thread
  // must not be retried for ever.
  std::vector<unsigned long long> tried;
  for (;;) {
    THR_ID next = THR_ID_NONE;
    unsigned long long serial = 0;
    bool found = false;
    {
      ThrILock g(cs_thrtab);
      for (const ThrNode &n : thr_list) {
        if (ThrPIdEqual(n.id, self) ||
            std::find(tried.begin(), tried.end(), n.serial) != tried.end())
          continue;
        next = n.id;
        serial = n.serial;
        found = true;
        break;
      }
    }
    if (!found) break;
    if (next == THR_ID_NONE) {
      DropWaitAllFlag();
      if (exit_value != nullptr) *exit_value = last;
      return THR_ERR_INTERNAL;
    }
    try {
      tried.push_back(serial);
    } catch (...) {
      result = THR_ERR_NO_MEMORY;
      break;
    }
    void *v = nullptr;
    unsigned rc = ThrWait(next, &v);
    if (rc != THR_ERR_OK) result = rc;
    if (v != nullptr) last = v;
  }
  DropWaitAllFlag();
  if (exit_value != nullptr) *exit_value = last;
  return result;
}

}  // namespace

void ThrIListAddSelf(void) {
  ThrILock g(cs_thrtab);
  if (g.ok) (void)AppendLocked(ThrPGetCurrentId(), false);
}

void ThrIFailNextListEntry(void) { thr_fail_next_entry = true; }

void ThrISetJoinedHook(void (*hook)(THR_ID id)) { thr_joined_hook = hook; }

unsigned ThrCreate(THR_FUNC func, void *arg, THR_ID *id) {
  return ThrCreate2(nullptr, func, arg, id, nullptr, nullptr);
}

unsigned ThrCreate2(const THR_ATTR *attr, THR_FUNC func, void *arg, THR_ID *id, void *reserved1,
                    void *reserved2) {
  if (id == nullptr || func == nullptr) return THR_ERR_INVALID_PARAM;
  *id = THR_ID_NONE;
  if (!ThrIsThreaded()) return THR_ERR_NOT_INIT;
  auto *rec = new (std::nothrow) StartRec{func, arg};
  if (rec == nullptr) return THR_ERR_NO_RESOURCES;
  // Held from the start on: the new thread's end looks for its node, which
  // must be listed by then.
  ThrILock g(cs_thrtab);
  THR_ID tid;
  unsigned rc = ThrPCreate(attr, Started, rec, &tid);
  if (rc != THR_ERR_OK) {
    delete rec;
    return rc;
  }
  const bool detached = attr != nullptr && attr->detachState == THR_DETACHED;
  // An unlisted thread can never be joined through the library: the
  // platform must reap it when it ends.
  if (!(g.ok && AppendLocked(tid, detached)) && !detached) (void)ThrPDetach(tid);
  *id = tid;
  return THR_ERR_OK;
}

unsigned ThrWait(THR_ID id, void **exit_value) {
  if (!ThrIsThreaded()) return THR_ERR_NOT_INIT;
  if (id == THR_ID_NONE) return WaitAllThreads(exit_value);
  if (ThrPIdEqual(id, ThrPGetCurrentId())) return THR_ERR_DEADLOCK;
  unsigned long long serial;
  {
    ThrILock g(cs_thrtab);
    if (!g.ok) return THR_ERR_OS;
    auto it = FindNode(id);
    // Only listed, joinable threads are joined: the platform's join of an
    // unknown or detached id reads freed memory.
    if (it == thr_list.end() || it->joining) return THR_ERR_INVALID_ID;
    if (it->detached) {
      EraseNode(it);
      return THR_ERR_INVALID_ID;
    }
    it->joining = true;
    serial = it->serial;
  }
  void *v = nullptr;
  int prc = ThrPJoin(id, &v);
  AfterJoin(id, prc);
  return JoinOutcome(serial, prc, v, exit_value, THR_PEDEADLK, THR_ERR_DEADLOCK);
}

unsigned ThrExitCode(THR_ID id, void **exit_value) {
  if (!ThrIsThreaded()) return THR_ERR_NOT_INIT;
  if (ThrPIdEqual(id, ThrPGetCurrentId())) return THR_ERR_STILL_ALIVE;
  unsigned long long serial;
  {
    ThrILock g(cs_thrtab);
    if (!g.ok) return THR_ERR_OS;
    auto it = FindNode(id);
    if (it == thr_list.end() || it->detached) return THR_ERR_INVALID_ID;
    if (it->joining) return THR_ERR_STILL_ALIVE;
    it->joining = true;
    serial = it->serial;
  }
  void *v = nullptr;
  int prc = ThrPTryJoin(id, &v);
  AfterJoin(id, prc);
  return JoinOutcome(serial, prc, v, exit_value, THR_PEBUSY, THR_ERR_STILL_ALIVE);
}

unsigned ThrWaitAll(THR_ID *id, void **exit_value) {
  if (id != nullptr) *id = THR_ID_NONE;
  if (id == nullptr) return THR_ERR_INVALID_PARAM;
  if (!ThrIsThreaded()) return THR_ERR_NOT_INIT;
  if (!TakeWaitAllFlag()) return THR_ERR_DEADLOCK;
  THR_ID self = ThrPGetCurrentId();
  unsigned result = THR_ERR_OK;
  for (;;) {
    std::vector<THR_ID> ids;
    {
      ThrILock g(cs_thrtab);
      if (!g.ok) {
        result = THR_ERR_OS;
        break;
      }
      try {
        // Detached threads can never be reaped here; waiting only for them
        // would sleep for ever.
        for (const ThrNode &n : thr_list)
          if (!ThrPIdEqual(n.id, self) && n.id != THR_ID_NONE && !n.detached) ids.push_back(n.id);
      } catch (...) {
        result = THR_ERR_NO_MEMORY;
        break;
      }
    }
    if (ids.empty()) {
      result = THR_ERR_DEADLOCK;
      break;
    }
    bool done = false;
    for (THR_ID cand : ids) {
      void *v = nullptr;
      unsigned rc = ThrExitCode(cand, &v);
      if (rc == THR_ERR_STILL_ALIVE || rc == THR_ERR_INVALID_ID) continue;
      if (rc == THR_ERR_OK) {
        *id = cand;
        if (exit_value != nullptr) *exit_value = v;
      }
      result = rc;
      done = true;
      break;
    }
    if (done) break;
    ThrPSleepMs(1000);
  }
  DropWaitAllFlag();
  return result;
}

unsigned ThrDetach(THR_ID id) {
  if (!ThrIsThreaded()) return THR_ERR_NOT_INIT;
  ThrILock g(cs_thrtab);
  if (!g.ok) return THR_ERR_OS;
  auto it = FindNode(id);
  // A second detach of one thread is undefined on the platform.
  if (it == thr_list.end() || it->detached || it->joining) return THR_ERR_INVALID_ID;
  if (ThrPDetach(id) != 0) return THR_ERR_INVALID_ID;
  // A thread whose function is over is gone with the detach, and the
  // platform may give its id out at once.
  if (it->ended) {
    thr_list.erase(it);
    return THR_ERR_OK;
  }
  it->detached = true;
  ++thr_detached_count;
  return THR_ERR_OK;
}

unsigned ThrCancel(THR_ID id) {
  if (!ThrIsThreaded()) return THR_ERR_NOT_INIT;
  ThrILock g(cs_thrtab);
  if (!g.ok) return THR_ERR_OS;
  auto it = FindNode(id);
  if (it == thr_list.end()) return THR_ERR_INVALID_ID;
  if (ThrPCancel(id) != 0) return THR_ERR_INVALID_ID;
  // Once unlisted, no call of the library can join the thread: the
  // platform reaps it when it ends. A thread already detached, or one that
  // another thread is joining (that join reaps it), is left as it is.
  if (!it->detached && !it->joining) (void)ThrPDetach(id);
  EraseNode(it);
  return THR_ERR_OK;
}

unsigned ThrKill(THR_ID id, int signal) {
  if (!ThrIsThreaded()) return THR_ERR_NOT_INIT;
  ThrILock g(cs_thrtab);
  if (!g.ok) return THR_ERR_OS;
  if (FindNode(id) == thr_list.end()) return THR_ERR_INVALID_ID;
  int prc = ThrPKill(id, signal);
  if (prc == 0) return THR_ERR_OK;
  if (prc == THR_PESRCH) return THR_ERR_INVALID_ID;
  if (prc == THR_PEINVAL) return THR_ERR_INVALID_PARAM;
  return THR_ERR_OS;
}

void ThrExit(void *value) {
  EndOfThread();
  ThrPExit(value);
}

void ThrCleanup(void) { (void)ThrIIDFree(ThrPGetCurrentId()); }

unsigned ThrIIDFree(THR_ID id) {
  ThrILock g(cs_thrtab);
  if (!g.ok) return THR_ERR_OS;
  if (id == THR_ID_NONE) {
    bool any = !thr_list.empty();
    std::vector<ThrNode>().swap(thr_list);
    thr_detached_count = 0;
    return any ? THR_ERR_OK : THR_ERR_INVALID_ID;
  }
  auto it = FindNode(id);
  if (it == thr_list.end()) return THR_ERR_INVALID_ID;
  EraseNode(it);
  return THR_ERR_OK;
}

size_t ThrIListSize(void) {
  ThrILock g(cs_thrtab);
  return thr_list.size();
}

int ThrIListed(THR_ID id) {
  ThrILock g(cs_thrtab);
  return FindNode(id) != thr_list.end();
}

// ----------------------------------------------------------------- counters

long ThrVarIncrement(long *v) {
  ThrILock g(cs_thrinc);
  return ++*v;
}

long ThrVarDecrement(long *v) {
  ThrILock g(cs_thrinc);
  return --*v;
}

void *ThrVarSet(void **v, void *value) {
  ThrILock g(cs_thrinc);
  *v = value;
  return value;
}

void *ThrMalloc(size_t size) { return std::malloc(size); }

unsigned ThrFree(void *p) {
  std::free(p);
  return THR_ERR_OK;
}
