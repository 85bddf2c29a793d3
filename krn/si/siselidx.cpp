// The tree index of the select sets, their waits and the test seams.
#include <cstring>
#include <new>
#include <thread>

#include "krn/si/siselint.h"

namespace {

constexpr char kIndexName[] = "SISEL";
constexpr uint8_t kWildcard = '*';
constexpr uint8_t kEndByte = '-';
constexpr int kKeyLen = 4;
constexpr int kKeyId = 1;
// The process-wide descriptor table: the sets are used from many threads
// and the block is private to the set.
constexpr int kDescModeProcess = 0;

struct FiFault {
  int skip = 0;
  int rc = 0;  // 0: no arrangement
};
thread_local FiFault tFiFault[SISEL_I_FI_OP_COUNT];
thread_local SiSelIPollFn tPollHook = nullptr;
thread_local SiSelISelectFn tSelectHook = nullptr;

// The result the seam stands in with, or 0 to go on to the index.
int Fault(SISEL_I_FI_OP op) {
  FiFault &f = tFiFault[op];
  if (f.rc == 0) return 0;
  if (f.skip > 0) {
    --f.skip;
    return 0;
  }
  int rc = f.rc;
  f.rc = 0;
  return rc;
}

}  // namespace

void SiSelIInjectFi(SISEL_I_FI_OP op, int skip, int rc) {
  if (op < 0 || op >= SISEL_I_FI_OP_COUNT) return;
  tFiFault[op] = FiFault{skip, rc};
}

void SiSelIInjectClear() {
  for (auto &f : tFiFault) f = FiFault{};
}

int SiSelIInjected(SISEL_I_FI_OP op) { return op < 0 || op >= SISEL_I_FI_OP_COUNT ? 0 : Fault(op); }

int SiSelIIndex::Create(const ZOR_UC *fn, unsigned entries, void *base) {
  long size = FiGetAdmSize(1, static_cast<int>(entries), kKeyLen, FI_FLAG_ALL_NODES);
  SI_TRC(3, cU("%s: allocate %u bytes for FI (%u)\n"), fn, static_cast<unsigned>(size), entries);
  mem_.reset(new (std::nothrow) unsigned char[static_cast<size_t>(size)]);
  if (!mem_) {
    SI_TRC(1, cU("%s: failed to allocate ZOR_RAW[%u]\n"), fn, static_cast<unsigned>(size));
    return SI_EMEMORY;
  }
  // The formatting refuses a block that already carries the name.
  std::memset(mem_.get(), 0, 16);
  base_ = static_cast<char *>(base);
  int rc = Fault(SISEL_I_FI_INIT);
  if (rc == 0)
    rc = FiInit(mem_.get(), kIndexName, FI_FLAG_ALL_NODES, 1, static_cast<int>(entries), kKeyLen,
                kWildcard, kEndByte, &area_);
  if (rc != FI_OK) {
    SI_TRC_ERR(1, cU("%s: FiInit failed (rc=%d)\n"), fn, rc);
    area_ = nullptr;
    mem_.reset();
    return SI_EINTERN;
  }
  return Reopen(fn);
}

int SiSelIIndex::Reopen(const ZOR_UC *fn) {
  if (area_ == nullptr) return SI_EINTERN;
  if (desc_ != nullptr) {
    int rc = Fault(SISEL_I_FI_CLOSE);
    if (rc == 0) rc = FiCloseIndex(desc_);
    if (rc != FI_OK) {
      SI_TRC_ERR(1, cU("%s: FiCloseIndex failed (rc=%d)\n"), fn, rc);
      return SI_EINTERN;
    }
    desc_ = nullptr;
  }
  FI_IDX_DESC *d = nullptr;
  int rc = Fault(SISEL_I_FI_OPEN);
  if (rc == 0) rc = FiOpenIndex(area_, kKeyId, kDescModeProcess, base_, kKeyLen, &d);
  if (rc != FI_OK) {
    // 8 would mean an index of this id survived a close: the set cannot
    // trust it, and holds no descriptor for it. The detach refuses only a
    // descriptor no longer in use, which is back in the table already.
    if (rc == FI_EXISTS && d != nullptr) (void)FiDetachIndex(d);
    SI_TRC_ERR(1, cU("%s: FiOpenIndex failed (rc=%d)\n"), fn, rc);
    return SI_EINTERN;
  }
  desc_ = d;
  return SI_OK;
}

void SiSelIIndex::Destroy(const ZOR_UC *fn) {
  if (desc_ != nullptr) {
    int rc = FiCloseIndex(desc_);
    if (rc != FI_OK && fn != nullptr)
      SI_TRC_ERR(1, cU("%s: FiCloseIndex failed (rc=%d)\n"), fn, rc);
    // Whatever the close said, the descriptor must go back to the table;
    // the detach refuses only one no longer in use, which is back already.
    if (rc != FI_OK) (void)FiDetachIndex(desc_);
    desc_ = nullptr;
  }
  if (area_ != nullptr) FiDestroy(area_);
  area_ = nullptr;
  mem_.reset();
}

void *SiSelIIndex::Find(int fd, int32_t *leaf) {
  if (desc_ == nullptr || Fault(SISEL_I_FI_FIND) != 0) return nullptr;
  int32_t l = 0;
  if (FiFindExact(desc_, &fd, &l) != FI_OK) return nullptr;
  if (leaf != nullptr) *leaf = l;
  return FiLeafRecord(desc_, l);
}

int SiSelIIndex::Insert(const ZOR_UC *fn, void *rec) {
  int rc = desc_ == nullptr ? FI_BADARG : Fault(SISEL_I_FI_INSERT);
  int32_t leaf = 0;
  if (rc == 0) rc = FiInsert(desc_, rec, rec, &leaf);
  if (rc != FI_OK) {
    SI_TRC_ERR(1, cU("%s: FiInsert failed (rc=%d)\n"), fn, rc);
    return SI_EINTERN;
  }
  return SI_OK;
}

int SiSelIIndex::Remove(const ZOR_UC *fn, const void *rec) {
  int fd;
  std::memcpy(&fd, rec, sizeof fd);
  int32_t leaf = 0;
  void *found = Find(fd, &leaf);
  int rc = found != rec ? FI_NOTFOUND : Fault(SISEL_I_FI_REMOVE);
  if (rc == 0) rc = FiRemove(desc_, leaf);
  if (rc != FI_OK) {
    SI_TRC_ERR(1, cU("%s: FiRemove failed (rc=%d)\n"), fn, rc);
    return SI_EINTERN;
  }
  return SI_OK;
}

int SiSelIIndex::Repoint(const void *from, void *to) {
  int fd;
  std::memcpy(&fd, from, sizeof fd);
  int32_t leaf = 0;
  if (Find(fd, &leaf) != from) return SI_EINTERN;
  // The key bytes at `to` equal those at `from`, so the tree's shape, which
  // depends on the key bytes alone, stays right.
  FI_LEAF *lf = FiLeafAt(desc_, leaf);
  int32_t off = static_cast<int32_t>(static_cast<char *>(to) - base_);
  lf->keyOff = off;
  lf->recOff = off;
  return SI_OK;
}

void SiSelISetWaitHooks(SiSelIPollFn poll, SiSelISelectFn select) {
  tPollHook = poll;
  tSelectHook = select;
}

int SiSelIPoll(SI_POLL_FD *entries, unsigned count, int timeoutMs, unsigned *ready,
               unsigned *error) {
  if (tPollHook != nullptr) return tPollHook(entries, count, timeoutMs, ready, error);
  return SiPoll(entries, count, timeoutMs, ready, error);
}

int SiSelISelect(int nfds, SI_FD_MASK *rd, SI_FD_MASK *wr, SI_FD_MASK *ex, int timeoutMs,
                 unsigned *ready, unsigned *error) {
  if (tSelectHook != nullptr) return tSelectHook(nfds, rd, wr, ex, timeoutMs, ready, error);
  return SiSelect(nfds, rd, wr, ex, timeoutMs, ready, error);
}

void SiSelISleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SiSelIModeLetters(bool a, bool b, bool c, char la, char lb, char lc, char out[4]) {
  out[0] = a ? la : '-';
  out[1] = b ? lb : '-';
  out[2] = c ? lc : '-';
  out[3] = '\0';
}
