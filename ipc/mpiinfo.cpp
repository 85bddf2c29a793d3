// Memory pipes: counters of the area, the state of one pipe, and the dump
// of all pipes as text and as records.
#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "ipc/mpiint.h"

namespace {

constexpr int kDumpRecords = MPI_PIPE_CAP;
constexpr size_t kTextUnits = MPI_DUMP_TEXT_MAX / sizeof(ZOR_UC);

void FillCommon(MPI_ADM *a, MPI_ADM_INFO *info) {
  info->usedBufs = MpiICount(a->usedBufs);
  info->peakBufs = MpiICount(a->peakBufs);
  info->usedPipes = MpiICount(a->usedPipes);
  info->maxPipes = a->maxPipes;
  info->quota = a->quota;
  info->totalBufs = a->totalBufs;
  info->reservedBufs = a->reservedBufs;
  info->nonReservedBufs = a->nonReservedBufs;
}

// The limit is read under the pipe's mutex with the rest: MpiSetQuota
// writes it under that mutex.
int GetInfo(MPI_PIPE_REC *p, MPI_HDL h, bool check, MPI_INFO *info) {
  if (MpiILock(&p->mtx) != MPI_OK) return MPI_ELOCK;
  if (check) {
    int rc = MpiICompare(h, p->eye, p->serial, MPI_EYE_PIPE);
    if (rc != MPI_OK) return MpiIPipeLeave(p, rc);
  }
  info->flushed = p->flushed;
  info->held = p->held;
  info->limit = p->limit;
  info->cap = p->cap;
  info->serial = p->serial;
  return MpiIPipeLeave(p, MPI_OK);
}

// Appends formatted text while room is left; false when full.
class DumpText {
 public:
  bool Open() {
    buf_ = static_cast<ZOR_UC *>(std::malloc(kTextUnits * sizeof(ZOR_UC)));
    if (buf_) buf_[0] = 0;
    return buf_ != nullptr;
  }
  ZOR_UC *buf() { return buf_; }
  size_t room() const { return kTextUnits - len_; }
  ZOR_UC_PRINTF(2, 3) void Add(const ZOR_UC *format, ...) {
    if (!buf_ || room() < 2) return;
    va_list args;
    va_start(args, format);
    int n = vsnprintf_sUc(buf_ + len_, room(), format, args);
    va_end(args);
    if (n > 0) len_ += std::min(static_cast<size_t>(n), room() - 1);
  }
  ZOR_UC *Take() {
    ZOR_UC *b = buf_;
    buf_ = nullptr;
    return b;
  }
  ~DumpText() { std::free(buf_); }

 private:
  ZOR_UC *buf_ = nullptr;
  size_t len_ = 0;
};

void Rule(DumpText &t) {
  ZOR_UC line[68];
  for (int i = 0; i < 66; ++i) line[i] = cU('=');
  line[66] = cU('\n');
  line[67] = 0;
  t.Add(cU("%s"), line);
}

// Under the pipe's mutex; the flags word's memory-wait bit changes under
// MPIBUF, so it is read as its writers write it.
void FillRecord(MPI_PIPE_REC *p, MPI_PIPE_INFO *r) {
  std::memset(r, 0, sizeof *r);
  r->serial = p->serial;
  r->eye = MpiIEye(p);
  r->flags = MpiIFlags(p);
  if (r->flags & MPI_PF_NAMED)
    std::memcpy(r->name, p->name, strnlen(p->name, sizeof r->name - 1));
  else
    std::memcpy(r->name, "ANON", 4);
  r->index = p->index;
  r->tag = p->tag;
  r->error = p->error;
  r->flushed = p->flushed;
  int32_t rec = mpiLoc.recSize;
  r->bufs = p->held / rec;
  r->limitBufs = p->limit / rec;
  r->rdOpen = p->rdOpen;
  r->rdOwner = p->rdOwner;
  r->wrOpen = p->wrOpen;
  r->wrOwner = p->wrOwner;
}

}  // namespace

int MpiGetAdmInfo(MPI_ADM_INFO *info) {
  MpiIUse use;
  if (!use) return MPI_ERROR;
  if (!MpiIReady()) return MPI_ERROR;
  MPI_ADM *a = MpiIAdm();
  MpiILock(&a->glob);
  info->state = a->state;
  FillCommon(a, info);
  info->totalSpace = a->totalSpace;
  info->recSize = a->bufRecSize;
  info->dataOff = a->bufDataOff;
  info->cap = a->bufCap;
  MpiIUnlock(&a->glob);
  return MPI_OK;
}

int MpiGetInfo(MPI_HDL handle, MPI_INFO *info) {
  MpiIUse use;
  if (!use) return MPI_ERROR;
  int rc = MpiICheckIndex(handle, mpiLoc.pipes);
  if (rc != MPI_OK) return rc;
  return GetInfo(MpiIPipeAt(handle.index), handle, true, info);
}

int MpiGetInfoById(int index, MPI_INFO *info) {
  MpiIUse use;
  if (!use) return MPI_ERROR;
  if (!MpiIReady()) return MPI_ERROR;
  if (index < 0 || index >= mpiLoc.pipes.count) {
    MPI_ERR(cU("invalid MPI handle: %lx\n"), static_cast<unsigned long>(index));
    return MPI_EINVARG;
  }
  return GetInfo(MpiIPipeAt(index), MPI_HDL{}, false, info);
}

int MpiDumpAdm(FILE *file, ZOR_UC **text, MPI_ADM_INFO *info, MPI_PIPE_INFO **records, int *count) {
  if (records) *records = nullptr;
  MpiIUse use;
  if (!use) return MPI_ERROR;
  if (!MpiIReady()) return MPI_ERROR;
  MPI_ADM *a = MpiIAdm();
  DumpText t;
  bool want_text = file || text;
  // A failed allocation visits no pipe; the caller's text and count are
  // still set, so that a caller freeing the text frees nothing of its own.
  if (want_text) {
    if (!t.Open()) {
      MPI_ERR(cU("mallocU(%ld) failed\n"), static_cast<long>(MPI_DUMP_TEXT_MAX));
      if (text) *text = nullptr;
      if (count) *count = 0;
      return MPI_ENOMEM;
    }
    t.Add(cU("\n"));
    Rule(t);
    t.Add(cU("MPI Summary \n"));
    Rule(t);
    const int32_t used = MpiICount(a->usedBufs);
    t.Add(
        cU("max. Pipes = %ld / used = %ld\nmax. Buffers = %ld   (buffer size = %ld)\nused = %ld / peak = %ld / free = "
           "%ld (non reserevd)\nreserved = %ld \ndynamic quota = %ld%% (of current non-reserved free space)\n"),
        static_cast<long>(a->maxPipes), static_cast<long>(MpiICount(a->usedPipes)),
        static_cast<long>(a->totalBufs), static_cast<long>(a->bufRecSize), static_cast<long>(used),
        static_cast<long>(MpiICount(a->peakBufs)), static_cast<long>(a->nonReservedBufs) - used,
        static_cast<long>(a->reservedBufs), static_cast<long>(a->quota));
    Rule(t);
    t.Add(cU("MPI Pipes \n"));
    Rule(t);
    t.Add(cU("<GUID> EYE NAM ID TAG FLAGS STATUS NBUF ALLOC(MAX) OPEN(R) OPEN(W)\n"));
    Rule(t);
  }
  MPI_PIPE_INFO *recs = nullptr;
  // Room for every pipe the table can hold, up to the array's cap.
  size_t room = static_cast<size_t>(std::min(kDumpRecords, mpiLoc.pipes.count));
  if (records) {
    recs = static_cast<MPI_PIPE_INFO *>(std::malloc(sizeof(MPI_PIPE_INFO) * room));
    if (!recs) {
      MPI_ERR(cU("mallocR(%ld) failed\n"), static_cast<long>(sizeof(MPI_PIPE_INFO) * room));
      if (text) *text = t.Take();
      if (count) *count = 0;
      return MPI_ENOMEM;
    }
  }
  MpiILock(&a->glob);
  if (info) {
    FillCommon(a, info);
    info->dumpRecSize = a->bufRecSize;
  }
  int n = 0;
  int rc = MPI_OK;
  bool damaged = false;
  for (void *r = MpiIFtFirstUsed(mpiLoc.pipes, &damaged); r && !damaged;
       r = MpiIFtNextUsed(mpiLoc.pipes, r, &damaged)) {
    auto *p = static_cast<MPI_PIPE_REC *>(r);
    const uint32_t eye = MpiIEye(p);
    if (eye != MPI_EYE_PIPE || n >= mpiLoc.pipes.count) {
      MPI_ERR(cU("MPI<%lx> invalid eyecatcher %lx\n"), static_cast<unsigned long>(p->index),
              static_cast<unsigned long>(eye));
      break;
    }
    // The pipe's fields are copied under its own mutex (after MTXGLOB, as
    // the lock order allows): their owners change them under it while the
    // walk runs, and a plain read beside such a write is a data race.
    MPI_PIPE_INFO one{};
    char name[MPI_MAX_NAME + 1] = {};
    if (MpiILock(&p->mtx) != MPI_OK) break;
    FillRecord(p, &one);
    std::memcpy(name, p->name, MPI_MAX_NAME);
    MpiIUnlock(&p->mtx);
    if (want_text) {
      if (t.room() < 1000) {
        MPI_ERR(cU("MPI: outbuffer overflow during MPIdump (max. dump size=%ld)"),
                static_cast<long>(MPI_DUMP_TEXT_MAX));
        break;
      }
      SysToUc uname(name);
      t.Add(cU("MPI<%lx>: %x '%s' %ld %d %x %d %d %ld(%ld) %d(%d) %d(%d)\n"),
            static_cast<unsigned long>(one.serial), static_cast<unsigned>(one.eye),
            (one.flags & MPI_PF_NAMED) ? uname.c_str() : cU("ANON"), static_cast<long>(one.index),
            one.tag, static_cast<unsigned>(one.flags), one.error, one.flushed,
            static_cast<long>(one.bufs), static_cast<long>(one.limitBufs), one.rdOpen, one.rdOwner,
            one.wrOpen, one.wrOwner);
    }
    if (recs) {
      if (static_cast<size_t>(n) >= room) {
        MPI_ERR(cU("MPI: too many MPI adm info slots (max=%d)"), kDumpRecords);
        rc = MPI_ERROR;
        break;
      }
      recs[n] = one;
    }
    ++n;
  }
  MpiIUnlock(&a->glob);
  // Too many pipes for the records: none are handed out, but the count and
  // the text of the pipes visited are.
  if (rc != MPI_OK) {
    std::free(recs);
    recs = nullptr;
  } else if (file) {
    UcToSys bytes(t.buf());
    std::fputs(bytes.c_str(), file);
  }
  if (records) *records = recs;
  if (count) *count = n;
  if (text) *text = t.Take();
  return rc;
}
