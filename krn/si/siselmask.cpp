// What the select-based select sets share: the masks, the wait, the walk
// newest first and the invalid-socket mode.
#include "zoruc.h"
#include "krn/si/siselsel.h"

#include <cstring>
#include <new>

#include "krn/dptrc/dptrc.h"

/* ------------------------------------------------------------- the masks */

namespace {

// Bytes of a mask that hold the descriptors below nfds.
size_t BytesFor(int nfds) {
  if (nfds <= 0) return 0;
  const auto n = static_cast<unsigned>(nfds) > SiSelIMasks::kSetSize ? SiSelIMasks::kSetSize
                                                                     : static_cast<unsigned>(nfds);
  return (n + SiSelIMasks::kWordBits - 1) / SiSelIMasks::kWordBits * sizeof(uint32_t);
}

}  // namespace

void SiSelIMasks::ClearAll() { std::memset(this, 0, sizeof *this); }

void SiSelIMasks::ClearWanted() {
  SI_FD_ZERO(&wantRd);
  SI_FD_ZERO(&wantWr);
  SI_FD_ZERO(&wantPri);
}

void SiSelIMasks::ClearResults(int nfds) {
  const size_t n = BytesFor(nfds);
  Zero(resRd, n);
  Zero(resWr, n);
  Zero(resPri, n);
}

void SiSelIMasks::SetMode(int fd, unsigned char mode, bool absolute) {
  if (absolute) ClearMode(fd, static_cast<unsigned char>(~mode));
  if (mode & SISEL::READ) Put(wantRd, fd, true);
  if (mode & SISEL::WRITE) Put(wantWr, fd, true);
  if (mode & SISEL::READ_PRI) Put(wantPri, fd, true);
}

void SiSelIMasks::ClearMode(int fd, unsigned char mode) {
  if (mode & SISEL::READ) Put(wantRd, fd, false);
  if (mode & SISEL::WRITE) Put(wantWr, fd, false);
  if (mode & SISEL::READ_PRI) Put(wantPri, fd, false);
}

void SiSelIMasks::Forget(int fd) {
  for (SI_FD_MASK *m : {&wantRd, &wantWr, &wantPri, &resRd, &resWr, &resPri}) Put(*m, fd, false);
}

unsigned char SiSelIMasks::Mode(int fd) const {
  return static_cast<unsigned char>((Test(wantRd, fd) ? SISEL::READ : 0) |
                                    (Test(wantWr, fd) ? SISEL::WRITE : 0) |
                                    (Test(wantPri, fd) ? SISEL::READ_PRI : 0));
}

unsigned char SiSelIMasks::Result(int fd) const {
  return static_cast<unsigned char>((Test(resRd, fd) ? SISEL::READ : 0) |
                                    (Test(resWr, fd) ? SISEL::WRITE : 0) |
                                    (Test(resPri, fd) ? SISEL::READ_PRI : 0));
}

void SiSelIMasks::TraceMode(const ZOR_UC *fn, int fd) const {
  if (ct_level < 3) return;
  char l[4];
  SiSelIModeLetters(Test(wantRd, fd), Test(wantPri, fd), Test(wantWr, fd), 'r', 'p', 'w', l);
  SI_TRC(3, cU("%s: set events of sock %d to: %c%c%c\n"), fn, fd, l[0], l[1], l[2]);
}

int SiSelIMasks::Wait(const ZOR_UC *fn, int nfds, int timeoutMs, unsigned *selected, bool *invalid,
                      int count, bool traceCount) {
  const size_t bytes = BytesFor(nfds);
  SiSelIDeadline deadline(timeoutMs);
  unsigned ready = 0;
  unsigned err = 0;
  int rc;
  do {
    // Every try starts from the wanted events; a failed wait leaves the
    // results holding them, which the invalid-socket walk relies on.
    Copy(resRd, wantRd, bytes);
    Copy(resWr, wantWr, bytes);
    Copy(resPri, wantPri, bytes);
    rc = SiSelISelect(nfds, &resRd, &resWr, &resPri, deadline.Left(), &ready, &err);
  } while (rc == SI_EINTR);
  *invalid = rc == SI_EINVAL_SOCK;
  if (rc == SI_EINVAL_SOCK) {
    SI_TRC(1, cU("%s: few sockets already closed\n"), fn);
    Copy(resRd, wantRd, bytes);
    Copy(resWr, wantWr, bytes);
    Copy(resPri, wantPri, bytes);
    // The owner is to walk the set at once.
    ready = 1;
    SI_TRC(2, cU("%s: set selFDs to 1 (no timeout)\n"), fn);
    rc = SI_OK;
  } else if (rc == SI_EINVAL) {
    // A wait refused as a whole has nothing to wait on; pausing for what is
    // left of the time-out keeps an owner that loops on select from
    // spinning. The line names the time-out the caller gave.
    int pause = timeoutMs < 0 ? SISEL_I_EINVAL_PAUSE_MS : deadline.Left();
    SI_TRC(2, cU("%s: SiSelect returned SI_EINVAL; sleep for %d ms\n"), fn, timeoutMs);
    SiSelISleepMs(pause);
    ClearResults(nfds);
    ready = 0;
    rc = SI_OK;
  } else if (rc != SI_OK) {
    ZOR_UC text[256];
    SiGetErrorText(static_cast<int>(err), text, sizeof text / sizeof text[0]);
    SI_TRC_ERR(1, cU("%s: SiSelect failed (%d-%s)\n"), fn, static_cast<int>(err), text);
    ClearResults(nfds);
    if (selected != nullptr) *selected = 0;
    return SI_EINTERN;
  }
  if (traceCount)
    SI_TRC(2, cU("%s: of %u sockets %u selected\n"), fn, static_cast<unsigned>(count), ready);
  if (selected != nullptr) *selected = ready;
  return SI_OK;
}

int SiSelIMasks::Judge(const ZOR_UC *fn, int fd, unsigned pos, const SI_SOCK *s, bool invalid,
                       unsigned char *rd, unsigned char *rp, unsigned char *wr,
                       SISEL_SPEC::CB_FUNCS *cb) const {
  const bool r = Test(resRd, fd), w = Test(resWr, fd), p = Test(resPri, fd);
  if (!r && !w && !p) return -1;
  // Each member's flags are its own: a member passed over leaves nothing
  // behind in them.
  bool any = false;
  if (rd != nullptr) any |= (*rd = r ? 1 : 0) != 0;
  if (wr != nullptr) any |= (*wr = w ? 1 : 0) != 0;
  if (rp != nullptr) any |= (*rp = p ? 1 : 0) != 0;
  if (ct_level >= 3) {
    char l[4];
    SiSelIModeLetters(r, w, p, 'r', 'w', 'e', l);
    SI_TRC(3, cU("%s: sock %d selected (revt=%c%c%c%s)\n"), fn, fd, l[0], l[1], l[2],
           invalid ? cU(" cs") : cU(""));
  }
  if (cb != nullptr) cb->selectMsg(pos);
  if (invalid) {
    // Peek on a copy: the owner's record is not the set's to write.
    SI_SOCK probe = *s;
    if (SiPeek(&probe, SI_PEEK_RD, 0) == SI_EINVAL_SOCK) {
      SI_TRC(1, cU("%s: sock %d already closed\n"), fn, fd);
      return SI_EINVAL_SOCK;
    }
    return -1;
  }
  return any ? SI_OK : -1;
}

unsigned char SiSelIMasks::Status(int fd, const SI_SOCK *s, bool invalid) const {
  if (!invalid) return Result(fd);
  SI_SOCK probe = *s;
  return SiPeek(&probe, SI_PEEK_RD, 0) == SI_EINVAL_SOCK ? SISEL::INVAL_SOCK : 0;
}

/* ------------------------------------------------- the select-based kinds */

int SISEL_SELBASE::clearSet() {
  masks.ClearWanted();
  SI_TRC(3, cU("%s: cleared set\n"), names.clearSet);
  return SI_OK;
}

void SISEL_SELBASE::clearModeAt(int pos, unsigned char mode) {
  masks.ClearMode(at(pos).fd, mode);
  masks.TraceMode(names.clear, at(pos).fd);
}

void SISEL_SELBASE::setMode(int pos, unsigned char mode, unsigned char absolute) {
  masks.SetMode(at(pos).fd, mode, absolute == 1);
  masks.TraceMode(names.set, at(pos).fd);
}

void SISEL_SELBASE::resetWalk() {
  cursor = -1;
  newest = -1;
  invalidSock = false;
  masks.ClearAll();
}

void SISEL_SELBASE::linkNewest(int pos) {
  MEMBER &m = at(pos);
  m.older = Link(newest);
  m.newer = NONE;
  if (newest >= 0) at(newest).newer = Link(pos);
  newest = pos;
}

void SISEL_SELBASE::unlink(int pos) {
  const MEMBER &m = at(pos);
  if (m.newer >= 0)
    at(m.newer).older = m.older;
  else
    newest = m.older;
  if (m.older >= 0) at(m.older).newer = m.newer;
  // The cursor never stays on a member that has left, whatever the owner
  // said about a walk: the position may go to the free list, whose link
  // shares the field with the list of members.
  if (cursor == pos) cursor = m.older;
  masks.Forget(m.fd);
}

int SISEL_SELBASE::select(int timeoutMs, unsigned *selected) {
  cursor = newest;
  SI_TRC(3, cU("%s: start select (timeout=%d)\n"), names.select, timeoutMs);
  return masks.Wait(names.select, waitFds(), timeoutMs, selected, &invalidSock, count,
                    cbFuncs == nullptr);
}

int SISEL_SELBASE::startLoop() {
  cursor = newest;
  SI_TRC(3, cU("%s: iterator reseted\n"), names.startLoop);
  return SI_OK;
}

int SISEL_SELBASE::next(unsigned char *read, unsigned char *readPri, unsigned char *write,
                        const SI_SOCK **sock, const void **data) {
  const SI_SOCK *dummySock;
  if (sock == nullptr) sock = &dummySock;
  if (read != nullptr) *read = 0;
  if (readPri != nullptr) *readPri = 0;
  if (write != nullptr) *write = 0;
  while (members && cursor >= 0) {
    const int pos = cursor;
    const MEMBER &m = at(pos);
    cursor = m.older;
    if (m.sock == nullptr) continue;
    *sock = m.sock;
    if (data != nullptr) *data = m.data;
    int rc = masks.Judge(names.next, m.fd, static_cast<unsigned>(pos), m.sock, invalidSock, read,
                         readPri, write, cbFuncs);
    if (rc >= 0) return rc;
  }
  *sock = nullptr;
  if (data != nullptr) *data = nullptr;
  if (cbFuncs == nullptr) SI_TRC(3, cU("%s: no more selected sockets\n"), names.next);
  return SI_OK;
}

void SISEL_SELBASE::dumpBits(FILE *fp, int fd) const {
  const bool inMask = fd >= 0 && fd < SI_FD_SETSIZE;
  const unsigned char m = inMask ? masks.Mode(fd) : 0, r = inMask ? masks.Result(fd) : 0;
  auto ch = [](unsigned char v, unsigned char bit, char c) { return (v & bit) ? c : '-'; };
  fprintfUc(fp, cU("%c%c%c %c%c%c"), ch(m, SISEL::READ, 'r'), ch(m, SISEL::WRITE, 'w'),
            ch(m, SISEL::READ_PRI, 'e'), ch(r, SISEL::READ, 'r'), ch(r, SISEL::WRITE, 'w'),
            ch(r, SISEL::READ_PRI, 'e'));
}
