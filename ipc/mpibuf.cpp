// Memory pipes: the data path — buffers taken from the pool, flushed,
// received, freed and moved between pipes, and the out-of-band messages.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "ipc/mpiint.h"

namespace {

// Turns an offset stored in a record into a pointer. Callers test the result for null before they
// follow it, since a damaged link may name no buffer.
MPI_BUF_REC *Buf(int32_t off) { return MpiIRec<MPI_BUF_REC>(mpiLoc.bufs, off); }
// The closing mark lies right behind the data area: 32 bytes of header, cap bytes of data, then
// this word. With a cap of 1000 it stands at byte 1032 of the record.
uint32_t &Foot(MPI_BUF_REC *b) {
  return *reinterpret_cast<uint32_t *>(reinterpret_cast<char *>(b) + 32 + mpiLoc.cap);
}
char *Data(MPI_BUF_REC *b) { return reinterpret_cast<char *>(b) + 32; }
// From the record's place, not its index field, which may be damaged.
int32_t Owner(const MPI_PIPE_REC *p) {
  // The index is raised by one so that pipe 0 has a nonzero owner value too. Flags of 0 therefore
  // mean a buffer that belongs to no pipe.
  return (MpiIIndexOf(mpiLoc.pipes, p) + 1) << MPI_BF_OWNER_SHIFT;
}
bool OwnedBy(const MPI_BUF_REC *b, const MPI_PIPE_REC *p) {
  // Everything outside the state bits must match, so the answer is the same whether the buffer is
  // being filled, flushed or taken.
  return (b->flags & ~MPI_BF_STATE) == Owner(p);
}

// Tests both marks. The foot tells of a writer that ran past the data area. Freeing clears both
// marks, so the id of a buffer already given back fails here as well.
int CheckEyes(MPI_BUF_REC *b) {
  if (b->eye != MPI_EYE_BUF) {
    MPI_ERR(cU("invalid MPI buffer. eyecatcher (head) %lx != %lx \n"),
            static_cast<unsigned long>(b->eye), static_cast<unsigned long>(MPI_EYE_BUF));
    return MPI_EINVARG;
  }
  if (Foot(b) != MPI_EYE_BUF) {
    MPI_ERR(cU("invalid MPI buffer. eyecatcher (foot) %lx != %lx \n"),
            static_cast<unsigned long>(Foot(b)), static_cast<unsigned long>(MPI_EYE_BUF));
    return MPI_EINVARG;
  }
  return MPI_OK;
}

// Buffer `id` of pipe p with intact eye-catchers, else null with *rc.
MPI_BUF_REC *OwnBuf(MPI_PIPE_REC *p, int id, int *rc) {
  // The id is the buffer's place in the common pool, not in the pipe, so a valid id may still name
  // another pipe's buffer; the owner test below settles that.
  auto *b = static_cast<MPI_BUF_REC *>(MpiIRecAt(mpiLoc.bufs, id));
  if (!b) {
    *rc = MPI_EINVARG;
    return nullptr;
  }
  if ((*rc = CheckEyes(b)) != MPI_OK) return nullptr;
  if (!OwnedBy(b, p)) {
    MPI_ERR(cU("MPI buffer %d does not belong to MPI %lx\n"), id,
            static_cast<unsigned long>(p->index));
    *rc = MPI_EINVARG;
    return nullptr;
  }
  return b;
}

// A link of the pipe's list (0 allowed); false when it names no buffer.
bool LinkOk(int32_t off) { return off == 0 || Buf(off); }

// Takes b out of the list. Both neighbours are tested before anything is written, so false leaves
// the list as it was. Only the tail is corrected here: readCur, firstUnfl and firstTaken are the
// caller's to move, and before the call, because b->next is 0 afterwards.
bool Unlink(MPI_PIPE_REC *p, MPI_BUF_REC *b) {
  if (!LinkOk(b->prev) || !LinkOk(b->next)) return false;
  int32_t self = MpiIOffOf(b);
  if (b->prev) Buf(b->prev)->next = b->next;
  if (b->next) Buf(b->next)->prev = b->prev;
  if (p->tail == self) p->tail = b->prev;
  b->prev = b->next = 0;
  return true;
}

// Puts an unlinked b in front of `before`. The tail can't change, as `before` still follows. The
// cursors are left to the caller, who knows whether b now comes first in its group.
bool InsertBefore(MPI_PIPE_REC *p, MPI_BUF_REC *b, MPI_BUF_REC *before) {
  if (!LinkOk(before->prev)) return false;
  b->prev = before->prev;
  b->next = MpiIOffOf(before);
  if (before->prev) Buf(before->prev)->next = MpiIOffOf(b);
  before->prev = MpiIOffOf(b);
  (void)p;
  return true;
}

// Puts b at the end of the list, where the newest unflushed buffers stand. An empty list has tail
// 0, and b then gets no neighbour on either side.
bool Append(MPI_PIPE_REC *p, MPI_BUF_REC *b) {
  if (!LinkOk(p->tail)) return false;
  b->prev = p->tail;
  b->next = 0;
  if (p->tail) Buf(p->tail)->next = MpiIOffOf(b);
  p->tail = MpiIOffOf(b);
  return true;
}

// A buffer that belongs to no pipe any more goes back to the pool.
int PoolReturn(MPI_BUF_REC *b) {
  // Used when a move has taken the buffer from its source and the destination did not link it. The
  // source's charge was already lowered, so only the pool's own count changes here.
  MPI_ADM *a = MpiIAdm();
  b->eye = 0;
  Foot(b) = 0;
  b->flags = 0;
  if (MpiILock(&a->buf) != MPI_OK) return MPI_ELOCK;
  MpiICountAdd(a->usedBufs, -1);
  // Count and pool change under the same lock, so the number of used buffers agrees with what the
  // pool has handed out.
  bool ok = MpiIFtRelease(mpiLoc.bufs, b, false);
  int rc = MpiIUnlock(&a->buf);
  return ok ? rc : MPI_EINTERNAL;
}

// A wait that a signal ended, or a wake-up request found after a wait: the
// call answers MPI_EAGAIN and the request is used up.
bool WokenUp(MPI_PIPE_REC *p, int round, bool signalled) {
  // In round 0 the flag is passed over, so a request that was already pending does not stop a call
  // that can be served at once. It counts only after the call has waited.
  if (!signalled && !(round > 0 && (MpiIFlags(p) & MPI_PF_WAKEUP))) return false;
  MpiIFlagClr(p, MPI_PF_WAKEUP);
  return true;
}

// Sets a writer's event unless nothing can wait on it.
int SetWriterEvent(MPI_PIPE_REC *p) {
  // Both conditions are needed: a missing event on a pipe not marked as eventless goes on to
  // MpiIEvtSet, whose result the caller sees.
  if (p->wrEvt == 0 && (MpiIFlags(p) & MPI_PF_NOEVT)) return MPI_OK;
  return MpiIEvtSet(p->wrEvt);
}

}  // namespace

// Gives one buffer back and decides who profits. The caller holds the pipe's lock and has already
// unlinked buf and moved the cursors. The pool lock is taken inside the pipe lock, the same order
// as in MpiGetOutbuf; the reverse order could deadlock. *woken is read as well as written: when
// true, the pipe's own writer is not woken again.
int MpiIFreeBuffer(MPI_PIPE_REC *pipe, int32_t limit, MPI_BUF_REC *buf, int *used_before,
                   bool *woken, int32_t *other_serial) {
  MPI_ADM *a = MpiIAdm();
  // Marks and owner go before the record returns to the pool, as from then on another pipe may get
  // it and fill them anew.
  buf->eye = 0;
  Foot(buf) = 0;
  buf->flags = 0;
  // The pipe pays for the whole record, not for the bytes used. This is the amount MpiGetOutbuf
  // added, and it must be gone before held is compared with the limit below.
  MpiIAdd(pipe->held, -mpiLoc.recSize);
  if (MpiILock(&a->buf) != MPI_OK) return MPI_ELOCK;
  // The count still includes the buffer now being freed; the caller uses it for its trace line.
  if (used_before) *used_before = MpiICount(a->usedBufs);
  MpiICountAdd(a->usedBufs, -1);
  int rc = MpiIFtRelease(mpiLoc.bufs, buf, false) ? MPI_OK : MPI_EINTERNAL;
  bool own = false;
  // A wake-up only invites the writer to look again. With a limit of 3000 and records of 1000, a
  // free that brings held from 4000 to 3000 wakes it, but MpiGetOutbuf still refuses at 3000 and
  // waits for the next free.
  if (!*woken && pipe->held <= limit) {
    if (pipe->wrWait == 1) {
      pipe->wrWait = 0;
      own = true;
    } else if (MpiIFlags(pipe) & MPI_PF_MEMWAIT) {
      // The pipe waited for the pool and not for its own limit. It leaves the queue here, or a
      // later free would be spent on it a second time.
      if (!MpiIQueueRemove(pipe)) rc = MPI_EINTERNAL;
      own = true;
    }
    if (own) {
      *woken = true;
      int erc = SetWriterEvent(pipe);
      if (rc == MPI_OK) rc = erc;
    }
  }
  // Every buffer that did not go to its own pipe's writer wakes the
  // longest-waiting pipe of the memory queue, so that no queued writer
  // sleeps while buffers lie free.
  if (!own && a->waitHead) {
    // q is another pipe, and its own lock is not taken here. The queue is changed under the pool
    // lock, which is still held.
    MPI_PIPE_REC *q = MpiIRec<MPI_PIPE_REC>(mpiLoc.pipes, a->waitHead);
    if (!q || !MpiIQueueRemove(q)) {
      rc = MPI_EINTERNAL;
    } else {
      if (other_serial) *other_serial = q->serial;
      int erc = SetWriterEvent(q);
      if (rc == MPI_OK) rc = erc;
    }
  }
  int urc = MpiIUnlock(&a->buf);
  // A failed unlock outranks earlier errors; otherwise the first error met is the one reported.
  return urc != MPI_OK ? urc : rc;
}

// Empties the pipe from the tail backwards, each Unlink moving the tail to the buffer before it.
// The shared `woken` lets the pipe's own writer be woken once at most, however many buffers are
// freed.
int MpiIFreeAllBuffers(MPI_PIPE_REC *p) {
  bool woken = false;
  int rc = MPI_OK;
  int steps = 0;
  while (p->tail) {
    MPI_BUF_REC *b = Buf(p->tail);
    // A list can't hold more buffers than the pool has, so a higher step count means that the
    // links run in a circle. The loop then ends instead of spinning under the lock.
    if (!b || ++steps > mpiLoc.bufs.count || !Unlink(p, b)) {
      rc = MPI_EINTERNAL;
      break;
    }
    MPI_TRC(cU("MpiIFreeAllBuffers(): free %lx\n"), static_cast<unsigned long>(MpiIOffOf(b)));
    int frc = MpiIFreeBuffer(p, p->limit, b, nullptr, &woken, nullptr);
    if (rc == MPI_OK) rc = frc;
  }
  // The cursors are cleared even if a bad link ended the loop, so that no later call follows them
  // into the old list.
  p->tail = p->readCur = p->firstUnfl = p->firstTaken = 0;
  p->flushed = 0;
  return rc;
}

// Gives the writer an empty buffer. Each round decides under the pipe's lock, leaves it, and only
// then waits, so readers can free buffers meanwhile. The requested size has no effect: the
// capacity is always that of a whole buffer.
int MpiGetOutbuf(MPI_HDL handle, size_t size, int timeout, char **data, size_t *capacity) {
  (void)size;
  *data = nullptr;
  *capacity = 0;
  MpiIUse use;
  if (!use) return MPI_ERROR;
  MPI_ADM *a = MpiIAdm();
  bool signalled = false;
  // What the final line reports of the last round (read under the lock).
  int32_t ops = 0, held = 0, flushed = 0;
  MPI_BUF_REC *got = nullptr;
  auto done = [&](int rc) {
    MPI_TRC(cU("MPI<%lx>%lx#%d GetOutbuf %ld %lx %lu (%d) -> %p %ld %s\n"),
            static_cast<unsigned long>(handle.serial), static_cast<unsigned long>(handle.index),
            ops, static_cast<long>(timeout),
            static_cast<unsigned long>(rc == MPI_OK && got ? MpiIOffOf(got) : 0),
            static_cast<unsigned long>(held), flushed, static_cast<void *>(*data),
            static_cast<long>(*capacity), MpiGetErrInfo(rc));
    return rc;
  };
  for (int round = 0;; ++round) {
    MPI_PIPE_REC *p;
    int rc = MpiIPipeEnter(handle, &p);
    if (rc != MPI_OK) return round == 0 ? rc : done(rc);
    got = nullptr;
    bool pushed = false;
    bool peak = false;
    int32_t peakBufs = 0;
    if (WokenUp(p, round, signalled)) {
      // The writer gives up its wait, so both signs of it must go, the flag here and the place in
      // the queue below. Left behind, they would draw a later wake-up to a writer that is no
      // longer waiting.
      p->wrWait = 0;
      if (MpiIFlags(p) & MPI_PF_MEMWAIT) {
        if ((rc = MpiILock(&a->buf)) == MPI_OK) {
          if (!MpiIQueueRemove(p)) rc = MPI_EINTERNAL;
          int urc = MpiIUnlock(&a->buf);
          if (rc == MPI_OK) rc = urc;
        }
      }
      if (rc == MPI_OK) rc = MPI_EAGAIN;
    } else if (p->error) {
      rc = p->error;
    } else if (p->toWriter.status == MPI_EOUTOFBAND) {
      // The message is only announced. Its status stays set, so further calls answer the same
      // until MpiReadOutOfBand fetches it.
      rc = MPI_EOUTOFBAND;
    } else if (p->held != 0 && p->held >= p->limit) {
      if (timeout) p->wrWait = 1;
    } else if ((rc = MpiILock(&a->buf)) == MPI_OK) {
      bool damaged = false;
      // No buffer has two meanings: `damaged` tells a broken pool, which is an error, from an
      // empty one, which is worth waiting for.
      got = static_cast<MPI_BUF_REC *>(MpiIFtAlloc(mpiLoc.bufs, &damaged));
      if (got) {
        MpiICountAdd(a->usedBufs, 1);
        if (MpiICount(a->usedBufs) > MpiICount(a->peakBufs)) {
          peakBufs = MpiICount(a->usedBufs);
          MpiICountSet(a->peakBufs, peakBufs);
          peak = true;
        }
      } else if (damaged) {
        rc = MPI_EINTERNAL;
      } else if (!(MpiIFlags(p) & MPI_PF_MEMWAIT)) {
        if (!MpiIQueueAppend(p))
          rc = MPI_EINTERNAL;
        else
          pushed = true;
      }
      int urc = MpiIUnlock(&a->buf);
      if (rc == MPI_OK) rc = urc;
    }
    if (got && rc == MPI_OK) {
      MpiIAdd(p->held, mpiLoc.recSize);
      // The state bits start at 0, neither flushed nor taken. Result and length are reset too,
      // because a record from the pool still carries those of its last use.
      got->flags = Owner(p);
      got->result = 0;
      got->charge = mpiLoc.recSize;
      got->cap = mpiLoc.cap;
      got->len = 0;
      Foot(got) = MPI_EYE_BUF;
      got->eye = MPI_EYE_BUF;
      if (!Append(p, got)) {
        rc = MPI_EINTERNAL;
      } else {
        // The list keeps the order taken, flushed, unflushed. readCur names the first buffer not
        // taken, even if it is not flushed yet, and firstUnfl the first not flushed; 0 means there
        // is none. A new tail becomes the cursor only where that group was empty.
        if (p->readCur == 0) p->readCur = MpiIOffOf(got);
        if (p->firstUnfl == 0) p->firstUnfl = MpiIOffOf(got);
      }
    }
    held = p->held;
    flushed = p->flushed;
    ops = MpiIOpNumber(p);
    // Copied because the wait and the trace come after the lock is left, when the record may
    // change.
    int32_t limit = p->limit, wrEvt = p->wrEvt;
    rc = MpiIPipeLeave(p, rc);
    if (peak)
      MPI_TRC(cU("MPI<%lx>%lx#%d Peak buffer usage: %d (@ %lu KB) \n"),
              static_cast<unsigned long>(handle.serial), static_cast<unsigned long>(handle.index),
              ops, peakBufs, static_cast<unsigned long>(mpiLoc.recSize) / 1024);
    if (rc != MPI_OK) return done(rc);
    if (got) {
      *data = Data(got);
      *capacity = static_cast<size_t>(mpiLoc.cap);
      return done(MPI_OK);
    }
    MPI_TRC(cU("MPI<%lx>%lx#%d: GetOutbuf#%d: %s %s %lu %d %ld\n"),
            static_cast<unsigned long>(handle.serial), static_cast<unsigned long>(handle.index),
            ops, round, timeout ? cU("waiting for free mem") : cU("checking free mem"),
            pushed ? cU("PUSH") : cU(""), static_cast<unsigned long>(held), flushed,
            static_cast<long>(limit));
    if (pushed)
      MPI_SUM(cU("MPI<%lx>%lx#%d: GetOutbuf#%d temporarily out of free buffers.\n"),
              static_cast<unsigned long>(handle.serial), static_cast<unsigned long>(handle.index),
              ops, round);
    if (timeout == MPI_NO_WAIT) return done(MPI_EAGAIN);
    if (pushed)
      MPI_TRC(cU("MPI<%lx>%lx#%d Insert MemWaitQueue.\n"),
              static_cast<unsigned long>(handle.serial), static_cast<unsigned long>(handle.index),
              ops);
    // Each round waits with the full timeout again, so it bounds one wait and not the whole call.
    int wrc = MpiIEvtWait(wrEvt, timeout);
    // An interrupted wait does not return from here. The next round has to enter the pipe once
    // more, so that WokenUp's branch can clear the wait flag and the queue place under the lock.
    // Without an event there is nothing to wait on, and the shortage is reported as MPI_ENOMEM.
    if (wrc == MPI_EAGAIN)
      signalled = true;
    else if (wrc == MPI_ENOEVT)
      return done(MPI_ENOMEM);
    else if (wrc != MPI_OK)
      return done(wrc == MPI_EINTERNAL ? wrc : MPI_ELOCK);
  }
}

// Flush and discard share the first half: find the buffer, bring it to the front of the unflushed
// group and move firstUnfl past it. An id of -1 stands for the oldest unflushed buffer.
int MpiIFlushOutbuf(MPI_HDL handle, int id, size_t length, int code, MPI_FLUSH_FN callback,
                    void *arg, int type) {
  MpiIUse use;
  if (!use) return MPI_ERROR;
  MPI_PIPE_REC *p;
  int rc = MpiIPipeEnter(handle, &p);
  if (rc != MPI_OK) return rc;
  int32_t limit = p->limit;
  // The callback runs under the pipe's lock and before the checks, so it is called even if the
  // flush is then refused.
  if (callback) callback(arg, p->user, p->index);
  MPI_BUF_REC *b = nullptr;
  MPI_BUF_REC *first = p->firstUnfl ? Buf(p->firstUnfl) : nullptr;
  if (p->firstUnfl && !first) return MpiIPipeLeave(p, MPI_EINTERNAL);
  if (id == -1) {
    if (!first) return MpiIPipeLeave(p, MPI_EDONE);
    b = first;
    if ((rc = CheckEyes(b)) != MPI_OK) return MpiIPipeLeave(p, rc);
  } else if (!(b = OwnBuf(p, id, &rc))) {
    return MpiIPipeLeave(p, rc);
  }
  // A buffer can be flushed once only, and one the reader has taken is no longer the writer's. The
  // length matters only for a flush.
  if ((b->flags & (MPI_BF_FLUSHED | MPI_BF_TAKEN)) ||
      (type == MPI_FLUSH && length > static_cast<size_t>(mpiLoc.cap)))
    return MpiIPipeLeave(p, MPI_EINVARG);
  // Readers get buffers in the order of flushing, not of fetching. With A, B, C unflushed,
  // flushing C makes the list C, A, B; firstUnfl names C for a moment and then A.
  if (b != first) {
    if (!first) return MpiIPipeLeave(p, MPI_EINVARG);
    if (!Unlink(p, b) || !InsertBefore(p, b, first)) return MpiIPipeLeave(p, MPI_EINTERNAL);
    // Equal cursors mean that no flushed buffer was waiting. The reader's cursor must then follow
    // to b, or it would name a buffer behind it that is still being filled.
    if (p->readCur == p->firstUnfl) p->readCur = MpiIOffOf(b);
    p->firstUnfl = MpiIOffOf(b);
  }
  // Done before the discard branch unlinks b, which sets b->next to 0.
  p->firstUnfl = b->next;
  if (type == MPI_FLUSH) {
    b->flags |= MPI_BF_FLUSHED;
    // A length of 0 stands for a full buffer: with a cap of 1000 the reader gets 1000 bytes.
    b->len = length ? static_cast<int32_t>(length) : mpiLoc.cap;
    // The code travels with the buffer and becomes the return value of the reader's call.
    b->result = code;
    MpiIAdd(p->flushed, 1);
    rc = MpiIWakeupReader(p, nullptr);
  } else {
    // With nothing flushed, the reader's cursor may stand on the very buffer being discarded and
    // has to step on before the unlink.
    if (p->readCur == MpiIOffOf(b)) p->readCur = b->next;
    if (!Unlink(p, b)) return MpiIPipeLeave(p, MPI_EINTERNAL);
    bool woken = false;
    rc = MpiIFreeBuffer(p, limit, b, nullptr, &woken, nullptr);
  }
  int32_t ops = MpiIOpNumber(p), held = p->held, flushed = p->flushed;
  rc = MpiIPipeLeave(p, rc);
  MPI_TRC(cU("MPI<%lx>%lx#%d %sOutbuf %ld %d %d %lx %lu %d -> %p %s\n"),
          static_cast<unsigned long>(handle.serial), static_cast<unsigned long>(handle.index), ops,
          type == MPI_FLUSH ? cU("Flush") : cU("Discard"), static_cast<long>(id),
          static_cast<int>(length), code, static_cast<unsigned long>(MpiIOffOf(b)),
          static_cast<unsigned long>(held), flushed, static_cast<void *>(b), MpiGetErrInfo(rc));
  return rc;
}

int MpiFlushOutbuf(MPI_HDL h, size_t length, int code) {
  return MpiIFlushOutbuf(h, -1, length, code, nullptr, nullptr, MPI_FLUSH);
}
int MpiFlushOutbufById(MPI_HDL h, int id, size_t length, int code) {
  return MpiIFlushOutbuf(h, id, length, code, nullptr, nullptr, MPI_FLUSH);
}
int MpiDiscardOutbuf(MPI_HDL h) {
  return MpiIFlushOutbuf(h, -1, 0, 0, nullptr, nullptr, MPI_DISCARD);
}
int MpiDiscardOutbufById(MPI_HDL h, int id) {
  return MpiIFlushOutbuf(h, id, 0, 0, nullptr, nullptr, MPI_DISCARD);
}

namespace {

// The body of every reader call. `poller` is the select set whose poll this
// is (null otherwise), `bits` the pipe's bits in it.
int GetInbuf(MPI_HDL handle, int id, int flags, int timeout, MPI_GET_FN callback, void *arg,
             char **data, size_t *length, MPI_SEL_REC *poller, uint32_t bits) {
  // Either flag makes the call return at once when nothing is there, whatever the timeout. Only
  // MPI_GET_PEEK also leaves the buffer unread.
  bool select = flags & (MPI_GET_PEEK | MPI_GET_SELECT);
  bool peek = flags & MPI_GET_PEEK;
  bool signalled = false;
  *data = nullptr;
  *length = 0;
  // What the final line reports of the last round (read under the lock).
  int32_t ops = 0, flushed = 0;
  MPI_BUF_REC *got = nullptr;
  auto done = [&](int rc) {
    const ZOR_UC *kind = !peek                      ? cU("Get")
                         : (flags & MPI_GET_SELECT) ? cU("Peek")
                                                    : cU("PeekSelect");
    MPI_TRC(cU("MPI<%lx>%lx#%d %sInbuf %ld %lx %lu (%d) -> %s\n"),
            static_cast<unsigned long>(handle.serial), static_cast<unsigned long>(handle.index),
            ops, kind, static_cast<long>(timeout),
            static_cast<unsigned long>(got ? MpiIOffOf(got) : 0),
            static_cast<unsigned long>(*length), flushed, MpiGetErrInfo(rc));
    return rc;
  };
  for (int round = 0;; ++round) {
    MPI_PIPE_REC *p;
    int rc = MpiIPipeEnter(handle, &p);
    if (rc != MPI_OK) return round == 0 ? rc : done(rc);
    got = nullptr;
    bool nothing = false;
    if (WokenUp(p, round, signalled)) {
      // The reader stops waiting, so its flag is withdrawn before the call answers.
      p->rdWait = 0;
      rc = MPI_EAGAIN;
      if (callback) callback(arg, p->user, p->index);
    } else if (p->error) {
      rc = p->error;
    } else if (p->toReader.status == MPI_EOUTOFBAND) {
      // Tested before the flushed buffers, so a message overtakes data that was queued earlier.
      rc = MPI_EOUTOFBAND;
    } else if (p->flushed == 0) {
      nothing = true;
      if (!timeout && !select) {
        if (callback) callback(arg, p->user, p->index);
      } else if (select && (p->selSet || poller)) {
        // A pipe that left the set it was last added to is bound to none,
        // yet it may still be a member of the set polling it now: bound
        // to none, that set's waiter would sleep through every flush.
        if (!p->selSet) {
          p->selSet = MpiIOffOf(poller);
          p->selMask = static_cast<int32_t>(bits);
        }
        // A pipe bound to a select set marks the set as waiting and leaves its own rdWait alone;
        // only a pipe without a set uses rdWait. The eye-catcher is tested first, since the
        // binding may name a record that is no set.
        auto *s = MpiIRec<MPI_SEL_REC>(mpiLoc.sels, p->selSet);
        if (!s || s->eye != MPI_EYE_SEL) {
          MPI_ERR(cU("invalid eyecatcher (SelAdm) %lx\n"),
                  s ? static_cast<unsigned long>(s->eye) : 0UL);
          rc = MPI_EINVARG;
        } else {
          // Written atomically because this call holds only the pipe's lock, while calls on other
          // pipes of the same set may write the same word.
          std::atomic_ref<int32_t>(s->waiting).store(1);
        }
      } else {
        p->rdWait = 1;
      }
    } else {
      MPI_BUF_REC *cur = Buf(p->readCur);
      // The flushed count is above 0 here, so a cursor that names no buffer means damaged
      // bookkeeping, not an empty pipe.
      if (!cur) {
        rc = MPI_EINTERNAL;
      } else if (id == -1 || id == MpiIIndexOf(mpiLoc.bufs, cur)) {
        got = cur;
      } else if ((got = OwnBuf(p, id, &rc))) {
        // Only a buffer that is flushed and not yet taken can be received by id; one still being
        // filled or already taken is refused.
        if ((got->flags & MPI_BF_STATE) != MPI_BF_FLUSHED) {
          MPI_ERR(cU("MpiGetInbufById: invalid buffer=%p, id=%d, rc=%d, flags=%x\n"),
                  static_cast<void *>(got), id, MPI_EINVARG, static_cast<unsigned>(got->flags));
          rc = MPI_EINVARG;
          got = nullptr;
        } else if (!Unlink(p, got) || !InsertBefore(p, got, cur)) {
          rc = MPI_EINTERNAL;
          got = nullptr;
        } else {
          // The chosen buffer was moved in front of the cursor, so that taken buffers stay ahead
          // of unread ones. With A, B, C flushed, asking for B gives B, A, C, and taking it sets
          // the cursor to A. After a mere peek the new order stays, and the next plain read gets
          // B.
          p->readCur = MpiIOffOf(got);
        }
      }
      if (got && (rc = CheckEyes(got)) != MPI_OK) got = nullptr;
      // Covers the path that took the cursor's buffer without a look at its state.
      if (got && (got->flags & MPI_BF_STATE) != MPI_BF_FLUSHED) {
        rc = MPI_EINTERNAL;
        got = nullptr;
      }
      if (got) {
        *data = Data(got);
        *length = static_cast<size_t>(std::clamp(got->len, 0, mpiLoc.cap));
        if (!peek) {
          // After a free of the oldest taken buffer, "first taken" may name
          // a flushed buffer that is not taken. A buffer taken by id (or
          // peeked at by id before) sits before that one: it is then the
          // oldest taken, or the frees and the iterator from "first taken"
          // never reach it and its charge stays with the pipe.
          const MPI_BUF_REC *first = p->firstTaken ? Buf(p->firstTaken) : nullptr;
          if (!first || !(first->flags & MPI_BF_TAKEN)) p->firstTaken = MpiIOffOf(got);
          got->flags |= MPI_BF_TAKEN;
          // The count covers buffers that are flushed and not taken, so it falls here and not when
          // the buffer is freed. The charge in `held` stays until then.
          MpiIAdd(p->flushed, -1);
          p->readCur = got->next;
        }
        rc = got->result;
      }
    }
    int32_t held = p->held, rdEvt = p->rdEvt;
    flushed = p->flushed;
    ops = MpiIOpNumber(p);
    int urc = MpiIUnlock(&p->mtx);
    if (urc != MPI_OK) {
      rc = urc;
      got = nullptr;
    }
    // The writer's code decides: with MPI_OK or MPI_EOS the caller gets data and length. With any
    // other code it gets the code alone, and both outputs are cleared.
    if (got && (rc == MPI_OK || rc == MPI_EOS)) return done(rc);
    *data = nullptr;
    *length = 0;
    if (rc != MPI_OK || !nothing) return done(rc);
    MPI_TRC(cU("MPI<%lx>%lx#%d: GetInbuf: %s %lu %d\n"), static_cast<unsigned long>(handle.serial),
            static_cast<unsigned long>(handle.index), ops,
            timeout ? cU("waiting for new buffer") : cU("check avail. buffers"),
            static_cast<unsigned long>(held), flushed);
    if (timeout == MPI_NO_WAIT || select) return done(MPI_EAGAIN);
    // As in MpiGetOutbuf, an interrupted wait goes round once more so that rdWait is cleared under
    // the lock. Without an event the reader gets MPI_ENOTIMPL.
    int wrc = MpiIEvtWait(rdEvt, timeout);
    if (wrc == MPI_EAGAIN)
      signalled = true;
    else if (wrc == MPI_ENOEVT)
      return done(MPI_ENOTIMPL);
    else if (wrc != MPI_OK)
      return done(wrc == MPI_EINTERNAL ? wrc : MPI_ELOCK);
  }
}

}  // namespace

int MpiIGetInbuf(MPI_HDL handle, int id, int flags, int timeout, MPI_GET_FN callback, void *arg,
                 char **data, size_t *length) {
  MpiIUse use;
  if (!use) return MPI_ERROR;
  return GetInbuf(handle, id, flags, timeout, callback, arg, data, length, nullptr, 0);
}

// Tests one member of a select set without taking anything; data and length are dropped and only
// the code counts. If nothing is there, the call has marked the set as waiting, so that a flush
// after the poll can wake the waiter.
int MpiIPollMember(MPI_SEL_REC *set, MPI_HDL pipe, uint32_t bits) {
  char *data;
  size_t length;
  return GetInbuf(pipe, -1, MPI_GET_PEEK | MPI_GET_SELECT, MPI_NO_WAIT, nullptr, nullptr, &data,
                  &length, set, bits);
}

int MpiPeekInbuf(MPI_HDL handle, int flags, int timeout, char *destination, size_t *length) {
  char *data;
  size_t len;
  int rc = MpiIGetInbuf(handle, -1, flags | MPI_GET_PEEK, timeout, nullptr, nullptr, &data, &len);
  if (rc == MPI_OK || rc == MPI_EOS) {
    // *length is the room on entry and the bytes copied on return. With room for 10 and 25 bytes
    // in the buffer, 10 are copied and *length stays 10. On any other result it is left alone.
    size_t n = std::min(*length, len);
    if (n) std::memcpy(destination, data, n);
    *length = n;
  }
  return rc;
}

int MpiFreeInbufById(MPI_HDL handle, int id) {
  MpiIUse use;
  if (!use) return MPI_ERROR;
  MPI_PIPE_REC *p;
  int rc = MpiIPipeEnter(handle, &p);
  if (rc != MPI_OK) return rc;
  int32_t limit = p->limit;
  MPI_BUF_REC *b;
  if (id == -1) {
    // No taken buffer is an ordinary end, MPI_EDONE, and not an error in the list.
    if (p->firstTaken == 0) return MpiIPipeLeave(p, MPI_EDONE);
    if (!(b = Buf(p->firstTaken))) return MpiIPipeLeave(p, MPI_EINTERNAL);
    if ((rc = CheckEyes(b)) != MPI_OK) return MpiIPipeLeave(p, rc);
  } else if (!(b = OwnBuf(p, id, &rc))) {
    return MpiIPipeLeave(p, rc);
  }
  // Also needed for id -1, since firstTaken may name a flushed buffer that nobody has taken yet.
  if (!(b->flags & MPI_BF_TAKEN)) return MpiIPipeLeave(p, MPI_EINVARG);
  // With A and B taken, C flushed and D unflushed, freeing A moves the cursor to B, and freeing B
  // moves it to C, which is not taken; GetInbuf corrects that at the next read. If D came right
  // after B, the cursor would become 0.
  if (p->firstTaken == MpiIOffOf(b)) p->firstTaken = b->next == p->firstUnfl ? 0 : b->next;
  if (!Unlink(p, b)) return MpiIPipeLeave(p, MPI_EINTERNAL);
  int used = 0;
  bool woken = false;
  int32_t other = 0;
  rc = MpiIFreeBuffer(p, limit, b, &used, &woken, &other);
  int32_t ops = MpiIOpNumber(p);
  rc = MpiIPipeLeave(p, rc);
  MPI_TRC(cU("MPI<%lx>%lx#%d FreeInbuf#%d %d %lx %s %x -> %s\n"),
          static_cast<unsigned long>(handle.serial), static_cast<unsigned long>(handle.index), ops,
          used, id, static_cast<unsigned long>(MpiIOffOf(b)), other ? cU("POP") : cU(""),
          static_cast<unsigned>(other), MpiGetErrInfo(rc));
  return rc;
}

namespace {

// The two halves of a move between pipes: out of the source, into the
// destination. Between them the buffer belongs to neither pipe.
enum MoveKind { MOVE_REFLUSH, MOVE_REASSIGN };

// Both halves report the pipe's operation counter in *ops.
int MoveOut(MPI_HDL source, int id, MoveKind kind, MPI_BUF_REC **out, int32_t *ops) {
  MPI_PIPE_REC *p;
  int rc = MpiIPipeEnter(source, &p);
  if (rc != MPI_OK) return rc;
  *ops = MpiIOpNumber(p);
  MPI_BUF_REC *b = OwnBuf(p, id, &rc);
  if (!b) return MpiIPipeLeave(p, rc);
  int32_t state = b->flags & MPI_BF_STATE;
  // A reflush passes on a buffer the reader has taken, a reassignment one the writer is still
  // filling. A buffer that is flushed and waiting can't be moved.
  bool fits = kind == MOVE_REFLUSH ? (state & MPI_BF_TAKEN) != 0 : state == 0;
  if (!fits) return MpiIPipeLeave(p, MPI_EINVARG);
  int32_t self = MpiIOffOf(b);
  if (kind == MOVE_REFLUSH) {
    // The cursors step past the buffer while its next link is still valid, as Unlink clears it.
    if (p->firstTaken == self) p->firstTaken = b->next == p->firstUnfl ? 0 : b->next;
  } else {
    if (p->firstUnfl == self) p->firstUnfl = b->next;
    if (p->readCur == self) p->readCur = b->next;
  }
  if (!Unlink(p, b)) return MpiIPipeLeave(p, MPI_EINTERNAL);
  MpiIAdd(p->held, -mpiLoc.recSize);
  // Drops the owner and keeps the state. Until MoveIn sets the new owner, OwnBuf refuses the
  // buffer for every pipe.
  b->flags &= MPI_BF_STATE;
  *out = b;
  // The move made room as a free does: a writer waiting for it is woken.
  if (p->wrWait == 1 && p->held <= p->limit) MpiIWakeWriter(p);
  return MpiIPipeLeave(p, MPI_OK);
}

// *linked tells whether the destination's list holds the buffer: from then
// on it is the destination's, whatever the result (a failed wake-up of its
// reader, a failed unlock).
int MoveIn(MPI_HDL destination, MPI_BUF_REC *b, MoveKind kind, int32_t *ops, bool *linked) {
  *linked = false;
  MPI_PIPE_REC *p;
  int rc = MpiIPipeEnter(destination, &p);
  if (rc != MPI_OK) return rc;
  *ops = MpiIOpNumber(p);
  int32_t self = MpiIOffOf(b);
  if (kind == MOVE_REFLUSH) {
    // A reflushed buffer goes behind those already flushed and before the first unflushed one, so
    // the destination's reader gets it in order of arrival.
    MPI_BUF_REC *first = p->firstUnfl ? Buf(p->firstUnfl) : nullptr;
    if (p->firstUnfl && !first) return MpiIPipeLeave(p, MPI_EINTERNAL);
    // The cursor names the buffer only once the list holds it: a refused
    // buffer goes back to the pool.
    if (first ? !InsertBefore(p, b, first) : !Append(p, b)) return MpiIPipeLeave(p, MPI_EINTERNAL);
    *linked = true;
    // If the cursor stood at the first unflushed buffer or nowhere, no data was waiting and this
    // buffer is the next to read. Otherwise older flushed buffers come first.
    if (p->readCur == 0 || (first && p->readCur == p->firstUnfl)) p->readCur = self;
    // Sets the new owner and drops the taken mark. Length and result are untouched, so the new
    // reader gets the first writer's code.
    b->flags = Owner(p) | MPI_BF_FLUSHED;
    MpiIAdd(p->flushed, 1);
    rc = MpiIWakeupReader(p, nullptr);
  } else {
    // A reassigned buffer joins at the end, as if the destination's writer had just fetched it.
    if (!Append(p, b)) return MpiIPipeLeave(p, MPI_EINTERNAL);
    *linked = true;
    if (p->firstUnfl == 0) p->firstUnfl = self;
    if (p->readCur == 0) p->readCur = self;
    b->flags = Owner(p);
  }
  // The limit is not asked, so a move may take the destination past it; its writer then waits at
  // the next MpiGetOutbuf.
  MpiIAdd(p->held, mpiLoc.recSize);
  return MpiIPipeLeave(p, rc);
}

int Move(MPI_HDL source, MPI_HDL destination, int id, MoveKind kind) {
  // Both handles are checked before the buffer leaves its source, so a bad destination index
  // changes nothing.
  int rc = MpiICheckIndex(source, mpiLoc.pipes);
  if (rc == MPI_OK) rc = MpiICheckIndex(destination, mpiLoc.pipes);
  if (rc != MPI_OK) return rc;
  MPI_BUF_REC *b = nullptr;
  int32_t srcOps = 0, dstOps = 0;
  if ((rc = MoveOut(source, id, kind, &b, &srcOps)) != MPI_OK) return rc;
  // Read while the buffer still belongs to this caller.
  unsigned long len = static_cast<unsigned long>(b->len);
  bool linked = false;
  // The source's lock was left before the destination's is taken. Two moves in opposite directions
  // thus can't block each other, and source and destination may be the same pipe.
  rc = MoveIn(destination, b, kind, &dstOps, &linked);
  // A buffer the destination refused would belong to no pipe for good; one
  // it linked is its own even when the call then failed, and given back to
  // the pool as well it would be handed to another writer while queued here.
  if (!linked) PoolReturn(b);
  MPI_TRC(cU("MPI<%lx>%lx#%d <%lx>%lx#%d %s %ld %lu -> %s\n"),
          static_cast<unsigned long>(source.serial), static_cast<unsigned long>(source.index),
          srcOps, static_cast<unsigned long>(destination.serial),
          static_cast<unsigned long>(destination.index), dstOps,
          kind == MOVE_REFLUSH ? cU("MpiReflushInbufById") : cU("MpiReassignOutbuf"),
          static_cast<long>(id), len, MpiGetErrInfo(rc));
  return rc;
}

}  // namespace

int MpiReflushInbufById(MPI_HDL source, MPI_HDL destination, int id) {
  MpiIUse use;
  if (!use) return MPI_ERROR;
  return Move(source, destination, id, MOVE_REFLUSH);
}
int MpiReassignOutbufById(MPI_HDL source, MPI_HDL destination, int id) {
  MpiIUse use;
  if (!use) return MPI_ERROR;
  return Move(source, destination, id, MOVE_REASSIGN);
}

// Steps through the pipe's taken or unflushed buffers. A null *data starts at the first, and each
// call replaces it by the next. The end is told by a null *data, not by the return code, which is
// the buffer's own result.
int MpiIGetMyBufs(MPI_HDL handle, int inbufs, char **data, size_t *length) {
  MpiIUse use;
  if (!use) return MPI_ERROR;
  int rc = MpiICheckIndex(handle, mpiLoc.pipes);
  if (rc != MPI_OK) return rc;
  MPI_BUF_REC *given = nullptr;
  if (*data) {
    int id = MpiGetBufId(handle, *data);
    given = id < 0 ? nullptr : static_cast<MPI_BUF_REC *>(MpiIRecAt(mpiLoc.bufs, id));
    // MpiGetBufId accepts addresses inside a record too, so the exact start of the data is
    // demanded here.
    if (!given || Data(given) != *data) return MPI_EINVARG;
    if ((rc = CheckEyes(given)) != MPI_OK) return rc;
  }
  MPI_PIPE_REC *p;
  if ((rc = MpiIPipeEnter(handle, &p)) != MPI_OK) return rc;
  void *from = *data;
  int32_t ops = MpiIOpNumber(p);
  int32_t next_off = 0;
  MPI_BUF_REC *next = nullptr;
  if (!given)
    next_off = inbufs ? p->firstTaken : p->firstUnfl;
  else if (!OwnedBy(given, p))
    rc = MPI_EINVARG;
  else
    next_off = given->next;
  if (rc == MPI_OK && next_off && !(next = Buf(next_off))) rc = MPI_EINTERNAL;
  // Behind the taken buffers come the flushed ones, so the first buffer without the mark ends the
  // walk. Unflushed buffers run to the end of the list and need no such test.
  if (next && inbufs && !(next->flags & MPI_BF_TAKEN)) next = nullptr;
  if (rc != MPI_OK) {
    // The caller's cursor stays as it was.
  } else if (next) {
    *data = Data(next);
    *length = static_cast<size_t>(std::clamp(next->len, 0, mpiLoc.cap));
    rc = next->result;
  } else {
    *data = nullptr;
    *length = 0;
  }
  rc = MpiIPipeLeave(p, rc);
  MPI_TRC(cU("MPI<%lx>%lx#%d %s %p -> %lx %s\n"), static_cast<unsigned long>(handle.serial),
          static_cast<unsigned long>(handle.index), ops,
          inbufs ? cU("MpiGetMyInbufs") : cU("MpiGetMyOutbufs"), from,
          static_cast<unsigned long>(next ? MpiIOffOf(next) : 0), MpiGetErrInfo(rc));
  return rc;
}

int MpiGetMyInbufs(MPI_HDL h, char **data, size_t *length) {
  return MpiIGetMyBufs(h, 1, data, length);
}
int MpiGetMyOutbufs(MPI_HDL h, char **data, size_t *length) {
  return MpiIGetMyBufs(h, 0, data, length);
}

int MpiGetBufId(MPI_HDL handle, const void *address) {
  (void)handle;
  MpiIUse use;
  if (!use) return -1;
  if (!MpiIReady()) return -1;
  const char *first = mpiLoc.adm + mpiLoc.bufs.off + 48;
  const char *a = static_cast<const char *>(address);
  if (a < first) return -1;
  long rel = a - first;
  long id = rel / mpiLoc.bufs.slot;
  // Slots are longer than the records they hold, and an address in the gap belongs to none. With
  // slots of 1100 and records of 1040, an offset of 2300 gives id 2, while 2180 leaves 1080 and is
  // refused.
  if (id >= mpiLoc.bufs.count || rel % mpiLoc.bufs.slot >= mpiLoc.bufs.recSize) return -1;
  return static_cast<int>(id);
}

char *MpiGetBufAddr(MPI_HDL handle, int id) {
  (void)handle;
  if (!MpiIReady()) return nullptr;
  return static_cast<char *>(MpiIRecAt(mpiLoc.bufs, id));
}

namespace {

// Hexadecimal text of an out-of-band message for the trace.
void HexText(const char *data, size_t n, ZOR_UC *out, size_t size) {
  size_t pos = 0;
  out[0] = 0;
  // Two digits a byte and a blank after every fourth: the bytes 1 to 5 give "01020304 05". The
  // text stops once 60 characters are reached, which is after 27 bytes.
  for (size_t i = 0; i < n && pos < 60 && pos + 4 < size; ++i) {
    pos += static_cast<size_t>(
        snprintf_sUc(out + pos, size - pos, cU("%02X"), static_cast<unsigned char>(data[i])));
    if (i % 4 == 3 && pos + 1 < size) {
      out[pos++] = cU(' ');
      out[pos] = 0;
    }
  }
}

}  // namespace

int MpiWriteOutOfBand(MPI_HDL handle, int flags, const void *data, size_t length) {
  MpiIUse use;
  if (!use) return MPI_ERROR;
  if (length > MPI_OOB_MAX || flags != 0) return MPI_EINVARG;
  MPI_PIPE_REC *p;
  int rc = MpiIPipeEnter(handle, &p);
  if (rc != MPI_OK) return rc;
  bool writer = handle.mode & 1;
  // There is one slot for each direction and no queue. A second message sent before the first is
  // read replaces it.
  MPI_OOB &slot = writer ? p->toReader : p->toWriter;
  if (slot.status == MPI_EOUTOFBAND) MPI_TRC(cU("MmpiWriteOOB() overwrite older message\n"));
  // An empty message is allowed, and then data is not touched; the status alone announces it to
  // the other side.
  if (length) std::memcpy(slot.data, data, length);
  slot.length = static_cast<int64_t>(length);
  slot.status = MPI_EOUTOFBAND;
  rc = writer ? MpiIWakeupReader(p, nullptr) : MpiIWakeWriter(p);
  int32_t ops = MpiIOpNumber(p);
  rc = MpiIPipeLeave(p, rc);
  if (ct_level >= 2) {
    ZOR_UC hex[80];
    HexText(static_cast<const char *>(data), length, hex, sizeof hex / sizeof hex[0]);
    MPI_TRC(cU("MPI<%lx>%lx#%d WriteOOB %s\n"), static_cast<unsigned long>(handle.serial),
            static_cast<unsigned long>(handle.index), ops, hex);
  }
  return rc;
}

namespace {

// Pause between two looks at the slot of a pipe without event flags, where
// nothing can wake the reader: short against a message's delay, long
// enough not to hold the pipe's lock in a tight loop.
constexpr auto kNoEventPause = std::chrono::milliseconds(1);

}  // namespace

// Waits for a message to this side. It shares the wait flags and events with the data calls, so a
// flush or a free may wake it too; it then finds the slot empty and waits again with the full
// timeout.
int MpiReadOutOfBand(MPI_HDL handle, int timeout, void *destination, size_t *length) {
  MpiIUse use;
  if (!use) return MPI_ERROR;
  bool writer = handle.mode & 1;
  int32_t ops = 0;
  size_t got = 0;
  auto done = [&](int rc) {
    if (rc == MPI_OK && ct_level >= 2) {
      ZOR_UC hex[80];
      HexText(static_cast<const char *>(destination), got, hex, sizeof hex / sizeof hex[0]);
      MPI_TRC(cU("MPI<%lx>%lx#%d ReadOOB %s -> %s\n"), static_cast<unsigned long>(handle.serial),
              static_cast<unsigned long>(handle.index), ops, hex, MpiGetErrInfo(rc));
    } else if (rc != MPI_OK) {
      MPI_TRC(cU("MPI<%lx>%lx#%d ReadOOB -> %s\n"), static_cast<unsigned long>(handle.serial),
              static_cast<unsigned long>(handle.index), ops, MpiGetErrInfo(rc));
    }
    return rc;
  };
  for (int round = 0;; ++round) {
    MPI_PIPE_REC *p;
    int rc = MpiIPipeEnter(handle, &p);
    if (rc != MPI_OK) return round == 0 ? rc : done(rc);
    // The mirror of MpiWriteOutOfBand: the writer reads what the reader sent, and the other way
    // round.
    MPI_OOB &slot = writer ? p->toWriter : p->toReader;
    bool empty = false;
    if (p->error) {
      rc = p->error;
    } else if (slot.status == MPI_EOUTOFBAND) {
      // The stored length is clamped before it is used for the copy. *length is not read as a
      // size, so the destination needs room for MPI_OOB_MAX bytes.
      got = static_cast<size_t>(std::clamp<int64_t>(slot.length, 0, MPI_OOB_MAX));
      if (got) std::memcpy(destination, slot.data, got);
      *length = got;
      // Frees the slot. The message is delivered once, and MpiGetOutbuf or the reader calls on
      // this side no longer stop at it.
      slot.status = 0;
    } else {
      empty = true;
      // Set under the lock in the same step that found the slot empty, so a message written right
      // afterwards finds the flag.
      if (timeout) (writer ? p->wrWait : p->rdWait) = 1;
    }
    int32_t evt = writer ? p->wrEvt : p->rdEvt;
    ops = MpiIOpNumber(p);
    rc = MpiIPipeLeave(p, rc);
    if (rc != MPI_OK || !empty) return done(rc);
    // Without event flags every round would write its line: the first
    // tells that the reader waits.
    bool quiet = round > 0 && evt == 0;
    if (!quiet)
      MPI_TRC(cU("MPI<%lx>%lx#%d: ReadOOB %s\n"), static_cast<unsigned long>(handle.serial),
              static_cast<unsigned long>(handle.index), ops,
              timeout ? cU("waiting") : cU("checking"));
    if (timeout == MPI_NO_WAIT) return done(MPI_EAGAIN);
    int wrc = MpiIEvtWait(evt, timeout);
    // A pipe without event flags has nothing to sleep on: the reader looks
    // again until a message, an error state or a lock failure ends it.
    if (wrc == MPI_ENOEVT)
      std::this_thread::sleep_for(kNoEventPause);
    else if (wrc != MPI_OK && wrc != MPI_EAGAIN)
      return done(wrc);
  }
}
