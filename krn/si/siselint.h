// Internals shared by the select sets: the tree index over descriptors that
// the poll set and SISEL_SEL_NT keep, the waits with their deadline, and the
// test seams through which tests make the index or a wait fail on purpose.
// Not for callers outside krn/si.
#pragma once

#include <chrono>
#include <memory>

#include "krn/fi/fi.h"
#include "krn/si/siint.h"
#include "krn/si/sisel.h"

/* ------------------------------------------------------------ the index */

// Operations of the tree index that the seam can make fail.
enum SISEL_I_FI_OP : int {
  SISEL_I_FI_INIT,
  SISEL_I_FI_OPEN,
  SISEL_I_FI_CLOSE,
  SISEL_I_FI_INSERT,
  SISEL_I_FI_REMOVE,
  SISEL_I_FI_FIND,
  SISEL_I_FT_INIT,  // the record table of the counted Windows set
  SISEL_I_FI_OP_COUNT
};

// Test seam, per thread: after `skip` further calls of `op` that go through,
// the next one returns `rc` without reaching the index (once). rc 0 drops an
// arrangement.
void SiSelIInjectFi(SISEL_I_FI_OP op, int skip, int rc);
// Drops every arrangement of the calling thread.
void SiSelIInjectClear();
// For a caller of `op` outside the index: the result the seam stands in
// with (the arrangement is then used up), or 0 to go on.
int SiSelIInjected(SISEL_I_FI_OP op);

// One tree index over the 4-byte descriptors at the start of a caller's
// records (poll entries or set entries), in a block the object owns. Key and
// record of a leaf are the same address: the record begins with its key.
class SiSelIIndex {
 public:
  SiSelIIndex() = default;
  SiSelIIndex(const SiSelIIndex &) = delete;
  SiSelIIndex &operator=(const SiSelIIndex &) = delete;
  ~SiSelIIndex() { Destroy(nullptr); }

  // Allocates and formats a block for `entries` keys and opens the index on
  // `base`. SI_OK; SI_EMEMORY no memory; SI_EINTERN the index refused
  // (traced under fn).
  int Create(const ZOR_UC *fn, unsigned entries, void *base);
  // Closes and opens the index again on the same block (all keys gone).
  // SI_OK; SI_EINTERN (traced). After a failure the index is closed:
  // Ready() is false and Reopen may be tried again.
  int Reopen(const ZOR_UC *fn);
  // Closes the index, clears the block's name and frees it. fn null: quiet.
  void Destroy(const ZOR_UC *fn);
  bool Ready() const { return desc_ != nullptr; }

  // The record whose key is fd, or null (also when the index is not ready
  // or the seam makes the look-up fail). *leaf (optional) gets its leaf.
  void *Find(int fd, int32_t *leaf = nullptr);
  // Indexes the record at rec (whose first 4 bytes are the key). SI_OK;
  // SI_EINTERN (traced under fn).
  int Insert(const ZOR_UC *fn, void *rec);
  // Removes the leaf of the record at rec. SI_OK; SI_EINTERN (traced under
  // fn) when it is not found or the index refuses.
  int Remove(const ZOR_UC *fn, const void *rec);
  // Lets the leaf of the key at `from` point at `to`, which holds the same
  // key: a move of a record keeps its place in the tree. SI_OK; SI_EINTERN
  // when the key at from is not indexed there.
  int Repoint(const void *from, void *to);
  // The descriptor used by dump: the index's record for fd, or null.
  FI_IDX_DESC *Desc() const { return desc_; }

 private:
  std::unique_ptr<unsigned char[]> mem_;
  FI_AREA *area_ = nullptr;
  FI_IDX_DESC *desc_ = nullptr;
  char *base_ = nullptr;
};

/* ---------------------------------------------------------------- waits */

// The waits the sets call: SiPoll and SiSelect, or a test's stand-ins.
using SiSelIPollFn = int (*)(SI_POLL_FD *, unsigned, int, unsigned *, unsigned *);
using SiSelISelectFn = int (*)(int, SI_FD_MASK *, SI_FD_MASK *, SI_FD_MASK *, int, unsigned *,
                               unsigned *);
// Test seam, per thread: null restores the real wait.
void SiSelISetWaitHooks(SiSelIPollFn poll, SiSelISelectFn select);
int SiSelIPoll(SI_POLL_FD *entries, unsigned count, int timeoutMs, unsigned *ready,
               unsigned *error);
int SiSelISelect(int nfds, SI_FD_MASK *rd, SI_FD_MASK *wr, SI_FD_MASK *ex, int timeoutMs,
                 unsigned *ready, unsigned *error);

// A time-out that keeps its deadline when a wait is repeated after a
// signal: a repeated wait gets the time that is left, not the full time.
class SiSelIDeadline {
 public:
  explicit SiSelIDeadline(int timeoutMs)
      : infinite_(timeoutMs < 0),
        end_(std::chrono::steady_clock::now() +
             std::chrono::milliseconds(infinite_ ? 0 : timeoutMs)) {}
  int Left() const {
    if (infinite_) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    end_ - std::chrono::steady_clock::now())
                    .count();
    return left <= 0 ? 0 : static_cast<int>(left);
  }

 private:
  bool infinite_;
  std::chrono::steady_clock::time_point end_;
};

// Sleeps ms milliseconds (a wait that has nothing to wait on).
void SiSelISleepMs(int ms);

// The pause of a select set whose wait was refused as a whole (SI_EINVAL)
// and the caller asked to wait without limit: long enough not to spin, short
// enough that the owner's loop runs again soon.
constexpr int SISEL_I_EINVAL_PAUSE_MS = 1000;

// The events of a mode as three letters, e.g. "r-w", into out[4].
void SiSelIModeLetters(bool a, bool b, bool c, char la, char lb, char lc, char out[4]);
