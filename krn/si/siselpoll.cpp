// The poll-based select set.
#include "zoruc.h"
#include "krn/si/siselpoll.h"

#include <new>

#include "krn/dptrc/dptrc.h"

namespace {

// The initialisers are positional, so their order has to match the fields of SISEL_NAMES; a
// swapped pair would compile and trace under the wrong method name.
constexpr SISEL_NAMES kNames{cU("SiSelPInit"),     cU("SiSelPSet"),       cU("SiSelPClear"),
                             cU("SiSelPClearSet"), cU("SiSelPRemove"),    cU("SiSelPRemoveAll"),
                             cU("SiSelPSelect"),   cU("SiSelPStartLoop"), cU("SiSelPNext"),
                             cU("SiSelPGetMode"),  cU("SiSelPGetStat"),   cU("SiSelPGetStatEx"),
                             cU("SiSelPGetData"),  cU("SiSelPSetData"),   cU("SiSelPGetSocketPos"),
                             cU("SiSelPAdd"),      cU("SiSelP~")};

// Bounds the SI_ETIMEOUT retries of select(): the 4999th such answer still polls again, the 5000th
// ends the wait as a failure.
constexpr int kEagainLimit = 5000;
// poll passes over an entry with a negative descriptor, so holes can stay in the array handed to
// the wait.
constexpr SI_POLL_FD kHole{-1, 0, 0};

// Maps mode bits to poll bits and is the inverse of modeAt(). It serves both to add events and,
// negated, to take them away; mode bits other than these three are ignored.
short EventsOf(unsigned char mode) {
  short ev = 0;
  if (mode & SISEL::READ) ev |= SI_POLLIN;
  if (mode & SISEL::READ_PRI) ev |= SI_POLLPRI;
  if (mode & SISEL::WRITE) ev |= SI_POLLOUT;
  return ev;
}

void TraceEvents(const ZOR_UC *fn, const SI_POLL_FD &p) {
  if (ct_level < 3) return;
  char l[4];
  SiSelIModeLetters(p.events & SI_POLLIN, p.events & SI_POLLPRI, p.events & SI_POLLOUT, 'r', 'p',
                    'w', l);
  SI_TRC(3, cU("%s: set events of sock %d to: %c%c%c\n"), fn, p.fd, l[0], l[1], l[2]);
}

}  // namespace

SISEL_POLL::SISEL_POLL() : SISEL_BASE(kNames, MAX_SOCKETS) {}

// The wanted mode is not stored separately but read back from the poll entry, so the two cannot
// drift apart.
unsigned char SISEL_POLL::modeAt(int pos) {
  const int ev = fdAt(pos).events;
  unsigned char m = 0;
  if (ev & SI_POLLIN) m |= READ;
  if (ev & SI_POLLPRI) m |= READ_PRI;
  if (ev & SI_POLLOUT) m |= WRITE;
  return m;
}

// Translates the results of the last wait. Bits can combine: POLLIN with POLLHUP gives READ |
// SOCK_ERROR. Hang-up and error share one status bit here, whereas next() tells them apart by its
// return code.
unsigned char SISEL_POLL::statusAt(int pos) {
  const int rev = fdAt(pos).revents;
  unsigned char st = 0;
  if (rev & SI_POLLIN) st |= READ;
  if (rev & SI_POLLPRI) st |= READ_PRI;
  if (rev & SI_POLLOUT) st |= WRITE;
  if (rev & SI_POLLNVAL) st |= INVAL_SOCK;
  if (rev & (SI_POLLHUP | SI_POLLERR)) st |= SOCK_ERROR;
  return st;
}

// Takes only the given events away; the results in revents stay as the last wait left them.
void SISEL_POLL::clearModeAt(int pos, unsigned char mode) {
  SI_POLL_FD &e = fdAt(pos);
  e.events = static_cast<int16_t>(e.events & ~EventsOf(mode));
  TraceEvents(names.clear, e);
}

int SISEL_POLL::init(unsigned maxSockNo) {
  const ZOR_UC *fn = kNames.init;
  if (tooBig(fn, maxSockNo)) return SI_EINVAL;
  // The walk is ended and the old poll entries dropped before anything can fail, so a failed init
  // leaves no entries of the earlier set behind.
  cursor = MAX_SOCKETS;
  pollFds.reset();
  int rc = prepareIndexed(fn, maxSockNo);
  if (rc != SI_OK) return rc;
  pollFds.reset(new (std::nothrow) SI_POLL_FD[maximum]);
  if (!pollFds) {
    SI_TRC(1, cU("%s: failed to allocate SI_POLL_FD[%u]\n"), fn, maximum);
    // Without its poll entries the set takes no member.
    index.Destroy(fn);
    members.reset();
    return SI_EMEMORY;
  }
  for (unsigned i = 0; i < maximum; ++i) pollFds[i] = kHole;
  // The owner hears of the new set only once every allocation has succeeded.
  if (cbFuncs != nullptr) cbFuncs->createMsg(maximum);
  return SI_OK;
}

int SISEL_POLL::add(const SI_SOCK *sock, const void *data, unsigned *pos) {
  int p = 0;
  int rc = addIndexed(kNames.add, sock, data, &p);
  if (rc != SI_OK) return rc;
  // A new member wants nothing until set() is called, and its zero revents keep a walk in progress
  // from reporting it. poll can still flag a hang-up, an error or an invalid descriptor for it, as
  // those need no request.
  fdAt(p) = SI_POLL_FD{sock->socketNo, 0, 0};
  *pos = static_cast<unsigned>(p);
  return SI_OK;
}

int SISEL_POLL::set(const SI_SOCK *sock, unsigned char mode, const void *data,
                    unsigned char absolute) {
  int pos = 0;
  int rc = enter(sock, data, &pos);
  if (rc != SI_OK) return rc;
  SI_POLL_FD &e = fdAt(pos);
  // With absolute 1 the mode replaces the wanted events, otherwise it is added to them: a member
  // wanting READ, set with WRITE, ends up with WRITE in the first case and READ | WRITE in the
  // second.
  if (absolute == 1) e.events = 0;
  e.events = static_cast<int16_t>(e.events | EventsOf(mode));
  TraceEvents(kNames.set, e);
  return SI_OK;
}

// Members and their positions stay; only the wanted events go. The revents are kept too, so
// statusAt() still gives the last results.
int SISEL_POLL::clearSet() {
  for (int i = 0; i < highest; ++i) fdAt(i).events = 0;
  SI_TRC(3, cU("%s: cleared set\n"), kNames.clearSet);
  return SI_OK;
}

int SISEL_POLL::remove(const SI_SOCK *sock, unsigned char reorganize) {
  const ZOR_UC *fn = kNames.remove;
  int pos = 0;
  int rc = removeIndexed(fn, sock, &pos);
  if (rc != SI_OK) return rc;
  // Read before the entry is overwritten, because the traces below still need the descriptor.
  const int fd = fdAt(pos).fd;
  // The entry becomes a hole either way, so that a walk in progress never
  // meets the results of a member that has left.
  fdAt(pos) = kHole;
  at(pos) = FREE_MEMBER;
  // The topmost position is given up by lowering highest, so it must not go on the free list as
  // well. Holes directly beneath it stay below highest and keep their place on the list.
  if (highest == pos + 1) {
    --highest;
    SI_TRC(3, cU("%s: removed last sock %d (pos=%u)\n"), fn, fd, static_cast<unsigned>(pos));
    return SI_OK;
  }
  SI_TRC(3, cU("%s: removed sock %d (pos=%u)\n"), fn, fd, static_cast<unsigned>(pos));
  // With count 4, a highest of 9 compacts (9 > 8) and one of 8 does not. The position is not
  // pushed first, since optimizeSet() builds the free list anew.
  if (reorganize == 1 && static_cast<double>(highest) > OPTIMIZE_FRAG_VAL * count) {
    // The member has left whatever the compaction does; a failed one leaves
    // a consistent set behind and is reported.
    return optimizeSet();
  }
  pushFree(pos);
  return SI_OK;
}

// Two indexes close in on each other: low looks for a hole from the bottom, high for a member from
// the top, and the member is moved down. Members at 0, 3 and 4 end at 0, 2 and 1, so their order
// is not kept.
int SISEL_POLL::optimizeSet() {
  static const ZOR_UC fn[] = cU("SiSelPOptimizeSet");
  SI_TRC(2, cU("%s: optimizing select set (%u<<%u)\n"), fn, count, highest);
  // Positions are about to change, so a walk continued from the old cursor could miss members or
  // report them twice.
  cursor = MAX_SOCKETS;
  int low = 0;
  int high = highest - 1;
  int rc = SI_OK;
  while (low < high) {
    if (at(low).sock != nullptr) {
      ++low;
      continue;
    }
    while (high > low && at(high).sock == nullptr) --high;
    if (high <= low) break;
    // The member is copied first, so that the leaf can point at a record
    // that holds its key; the tree itself does not change.
    at(low) = at(high);
    // On failure the copy at low is wiped again, so the member exists only at high, where its poll
    // entry still is.
    if (index.Repoint(&at(high), &at(low)) != SI_OK) {
      SI_TRC_ERR(1, cU("%s: sock %d not member of set\n"), fn, fdAt(high).fd);
      at(low) = FREE_MEMBER;
      rc = SI_EINTERN;
      break;
    }
    // The owner is told only after the index has accepted the move, so it never hears of one that
    // was undone.
    if (cbFuncs != nullptr)
      cbFuncs->moveMsg(static_cast<unsigned>(high), static_cast<unsigned>(low));
    // The whole entry moves, so wanted events and last results stay with their member.
    fdAt(low) = fdAt(high);
    fdAt(high) = kHole;
    at(high) = FREE_MEMBER;
    SI_TRC(3, cU("%s: moving entry %u to %u\n"), fn, static_cast<unsigned>(high),
           static_cast<unsigned>(low));
    --high;
    ++low;
  }
  // low ends at count when the last step filled a hole, or at count - 1 when both indexes met on
  // the last member, as in a set without holes.
  if (rc == SI_OK && low != count && low != count - 1)
    SI_TRC_ERR(1, cU("%s: internal status error (%u-%u-%u)\n"), fn, low, high, count);
  // Also runs after a failed move, which leaves holes between the members.
  rebuildFreeList();
  return rc;
}

void SISEL_POLL::rebuildFreeList() {
  while (highest > 0 && at(highest - 1).sock == nullptr) --highest;
  // The old chain is dropped whole, because compaction may have filled positions that were on it.
  freeList = -1;
  for (int i = highest - 1; i >= 0; --i)
    if (at(i).sock == nullptr) pushFree(i);
}

int SISEL_POLL::removeAll() {
  const ZOR_UC *fn = kNames.removeAll;
  if (cbFuncs != nullptr) cbFuncs->resetMsg();
  // The base class does not know the poll entries, so they are turned into holes here.
  for (int i = 0; i < highest; ++i) fdAt(i) = kHole;
  clearMembers();
  cursor = MAX_SOCKETS;
  // If the index cannot be reopened, the members are already gone and the walk has ended; only the
  // return code tells the owner.
  if (index.Reopen(fn) != SI_OK) return SI_EINTERN;
  SI_TRC(3, cU("%s: removed all sockets\n"), fn);
  return SI_OK;
}

int SISEL_POLL::select(int timeoutMs, unsigned *selected) {
  const ZOR_UC *fn = kNames.select;
  // A walk can begin right after the wait, without startLoop().
  cursor = 0;
  SI_TRC(3, cU("%s: start select (timeout=%d)\n"), fn, timeoutMs);
  // Retries wait only for the time still left, so interruptions do not stretch the caller's
  // time-out.
  SiSelIDeadline deadline(timeoutMs);
  unsigned ready = 0;
  unsigned err = 0;
  int eagain = 0;
  int rc;
  for (;;) {
    // The length is highest, not count, since members can lie above holes. An interrupted wait is
    // repeated without being counted.
    rc = SiSelIPoll(pollFds.get(), static_cast<unsigned>(highest), deadline.Left(), &ready, &err);
    if (rc == SI_EINTR) continue;
    if (rc == SI_ETIMEOUT && ++eagain < kEagainLimit) continue;
    break;
  }
  if (eagain > 0)
    SI_TRC_ERR(1, cU("%s: poll looped %d times, caused by EAGAIN (limit=%d)\n"), fn, eagain,
               kEagainLimit);
  // Whatever the cause, the caller gets SI_EINTERN; the system's error number appears only in the
  // trace.
  if (rc != SI_OK) {
    ZOR_UC text[256];
    SiGetErrorText(static_cast<int>(err), text, sizeof text / sizeof text[0]);
    SI_TRC_ERR(1, cU("%s: SiPoll failed (%d-%s)\n"), fn, static_cast<int>(err), text);
    // No results came back: a walk must not report those of the last wait.
    for (int i = 0; i < highest; ++i) fdAt(i).revents = 0;
    if (selected != nullptr) *selected = 0;
    return SI_EINTERN;
  }
  if (cbFuncs == nullptr) SI_TRC(2, cU("%s: of %u sockets %u selected\n"), fn, count, ready);
  if (selected != nullptr) *selected = ready;
  return SI_OK;
}

int SISEL_POLL::startLoop() {
  // The revents are untouched, so the results of the last wait can be walked again.
  cursor = 0;
  SI_TRC(3, cU("%s: iterator reseted\n"), kNames.startLoop);
  return SI_OK;
}

// Each call goes on from the cursor to the next member with results. SI_OK with a null *sock marks
// the end, while an error code comes with the affected member in *sock, so the caller can act on
// it and call again.
int SISEL_POLL::next(unsigned char *read, unsigned char *readPri, unsigned char *write,
                     const SI_SOCK **sock, const void **data) {
  const ZOR_UC *fn = kNames.next;
  const SI_SOCK *dummySock;
  if (sock == nullptr) sock = &dummySock;
  *sock = nullptr;
  if (data != nullptr) *data = nullptr;
  if (read != nullptr) *read = 0;
  if (readPri != nullptr) *readPri = 0;
  if (write != nullptr) *write = 0;
  // An ended walk has the cursor at MAX_SOCKETS, so the loop is not entered.
  for (unsigned pos = cursor; pos < static_cast<unsigned>(highest); ++pos) {
    const int rev = pollFds[pos].revents;
    const MEMBER &m = members[pos];
    if (rev == 0 || m.sock == nullptr) continue;
    *sock = m.sock;
    if (data != nullptr) *data = m.data;
    // Advanced before any return, so a member reported with an error does not hold up the walk.
    cursor = pos + 1;
    if (cbFuncs != nullptr) cbFuncs->selectMsg(pos);
    const int fd = pollFds[pos].fd;
    // Invalid, hang-up and error are tested in this order before the events; on these returns the
    // read and write flags stay 0.
    if (rev & SI_POLLNVAL) {
      SI_TRC(1, cU("%s: sock %d already closed\n"), fn, fd);
      return SI_EINVAL_SOCK;
    }
    if (rev & SI_POLLHUP) {
      SI_TRC(2, cU("%s: a hang up occurred in sock %d\n"), fn, fd);
      return SI_EINVAL;
    }
    if (rev & SI_POLLERR) {
      SI_TRC(2, cU("%s: an error occurred in sock %d\n"), fn, fd);
      return SI_EINTERN;
    }
    // Only results the caller passed a flag for count: a member that is just writable is passed
    // over when write is null.
    bool any = false;
    if (read != nullptr) any |= (*read = (rev & SI_POLLIN) ? 1 : 0) != 0;
    if (readPri != nullptr) any |= (*readPri = (rev & SI_POLLPRI) ? 1 : 0) != 0;
    if (write != nullptr) any |= (*write = (rev & SI_POLLOUT) ? 1 : 0) != 0;
    if (ct_level >= 3) {
      char l[4];
      SiSelIModeLetters(rev & SI_POLLIN, rev & SI_POLLPRI, rev & SI_POLLOUT, 'r', 'p', 'w', l);
      SI_TRC(3, cU("%s: sock %d selected (pos=%u; revt=%c%c%c)\n"), fn, fd, pos, l[0], l[1], l[2]);
    }
    if (any) return SI_OK;
  }
  *sock = nullptr;
  if (data != nullptr) *data = nullptr;
  if (cbFuncs == nullptr)
    SI_TRC(3, cU("%s: no more selected sockets (pos=%u)\n"), fn, static_cast<unsigned>(highest));
  // Further calls keep reporting the end until select() or startLoop() sets the cursor back.
  cursor = MAX_SOCKETS;
  return SI_OK;
}

void SISEL_POLL::dump(FILE *file) {
  FILE *fp = CTrcFp(file);
  fprintfUc(fp, cU("SIPOLL set %p\n"), static_cast<void *>(this));
  fprintfUc(fp,
            cU("sockets in set: %d\nhighest pos +1: %d\nmax entries   : %d\nevent pos     : %d\n"),
            count, highest, static_cast<int>(maximum), static_cast<int>(cursor));
  dumpHeadings(file, cU("  pos  pSocket  pData    nxt FI  | socket   events   revents    "));
  // Without both arrays, as before init, only the header lines can be shown.
  if (!pollFds || !members) return;
  for (int pos = 0; pos < dumpLines(maximum); ++pos) {
    const MEMBER &m = at(pos);
    const SI_POLL_FD &p = fdAt(pos);
    auto ch = [](int ev, int bit, char c) { return (ev & bit) ? c : '-'; };
    fprintfUc(fp, cU("%5d: %08x %08x %3d %3d | sock %-3d %2d (%c%c%c) %2d (%c%c%c%c%c%c)"), pos,
              Low32(m.sock), Low32(m.data), shownLink(m.older), indexedPos(p.fd), p.fd, p.events,
              ch(p.events, SI_POLLIN, 'i'), ch(p.events, SI_POLLPRI, 'p'),
              ch(p.events, SI_POLLOUT, 'o'), p.revents, ch(p.revents, SI_POLLIN, 'i'),
              ch(p.revents, SI_POLLPRI, 'p'), ch(p.revents, SI_POLLOUT, 'o'),
              ch(p.revents, SI_POLLERR, 'E'), ch(p.revents, SI_POLLHUP, 'H'),
              ch(p.revents, SI_POLLNVAL, 'N'));
    dumpLineEnd(file, pos);
  }
  fprintfUc(fp, cU("free list     : "));
  if (freeList < 0) {
    fprintfUc(fp, cU("empty\n"));
  } else {
    unsigned guard = 0;
    // The guard ends the output after maximum links, even if a damaged chain runs in a circle.
    for (int f = freeList; f >= 0 && guard < maximum; f = at(f).older, ++guard)
      fprintfUc(fp, cU(">%d"), f);
    fprintfUc(fp, cU("\n"));
  }
}
