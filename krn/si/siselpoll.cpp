// The poll-based select set.
#include "krn/si/siselpoll.h"

#include <cstring>
#include <new>

#include "krn/dptrc/dptrc.h"

namespace {

constexpr int kEagainLimit = 5000;

short EventsOf(unsigned char mode) {
  short ev = 0;
  if (mode & SISEL::READ) ev |= SI_POLLIN;
  if (mode & SISEL::READ_PRI) ev |= SI_POLLPRI;
  if (mode & SISEL::WRITE) ev |= SI_POLLOUT;
  return ev;
}

void TraceEvents(const char* fn, const SI_POLL_FD& p) {
  if (SiITrcLevel() < 3) return;
  char l[4];
  SiSelIModeLetters(p.events & SI_POLLIN, p.events & SI_POLLPRI, p.events & SI_POLLOUT, 'r', 'p', 'w', l);
  SiITrc(3, "%s: set events of sock %d to: %c%c%c\n", fn, p.fd, l[0], l[1], l[2]);
}

}  // namespace

SISEL_POLL::~SISEL_POLL() { index.Destroy("SiSelP~"); }

unsigned char SISEL_POLL::statusOf(int rev) {
  unsigned char st = 0;
  if (rev & SI_POLLIN) st |= READ;
  if (rev & SI_POLLPRI) st |= READ_PRI;
  if (rev & SI_POLLOUT) st |= WRITE;
  if (rev & SI_POLLNVAL) st |= INVAL_SOCK;
  if (rev & (SI_POLLHUP | SI_POLLERR)) st |= SOCK_ERROR;
  return st;
}

int SISEL_POLL::lookup(const SI_SOCK* sock, const char* fn) {
  void* rec = sock != nullptr ? index.Find(sock->socketNo) : nullptr;
  if (rec == nullptr) {
    if (fn != nullptr) SiITrc(2, "%s: sock %d not member of set\n", fn, sock != nullptr ? sock->socketNo : -1);
    return -1;
  }
  return static_cast<int>(static_cast<SI_POLL_FD*>(rec) - pollFds.get());
}

int SISEL_POLL::init(unsigned maxSockNo) {
  static const char fn[] = "SiSelPInit";
  if (maxSockNo > MAX_SOCKETS) {
    SiITrc(1, "%s: parameter too big (%u>%u)\n", fn, maxSockNo, MAX_SOCKETS);
    return SI_EINVAL;
  }
  // A second init starts afresh: the old memory goes.
  index.Destroy(fn);
  pollFds.reset();
  members.reset();
  count = 0;
  highest = 0;
  maximum = maxSockNo < 2 ? 2 : maxSockNo;
  cursor = MAX_SOCKETS;
  freeList = nullptr;
  pollFds.reset(new (std::nothrow) SI_POLL_FD[maximum]);
  if (!pollFds) {
    SiITrc(1, "%s: failed to allocate SI_POLL_FD[%u]\n", fn, maximum);
    return SI_EMEMORY;
  }
  members.reset(new (std::nothrow) FD_EL[maximum]);
  if (!members) {
    SiITrc(1, "%s: failed to allocate FD_EL[%u]\n", fn, maximum);
    pollFds.reset();
    return SI_EMEMORY;
  }
  for (unsigned i = 0; i < maximum; ++i) {
    pollFds[i] = SI_POLL_FD{-1, 0, 0};
    members[i] = FD_EL{nullptr, nullptr, nullptr};
  }
  int rc = index.Create(fn, maximum, pollFds.get());
  if (rc != SI_OK) return rc;
  if (cbFuncs != nullptr) cbFuncs->createMsg(maximum);
  return SI_OK;
}

int SISEL_POLL::add(const SI_SOCK* sock, const void* data, unsigned* pos) {
  static const char fn[] = "SiSelPAdd";
  if (sock->socketNo < 0) {
    SiITrc(1, "%s: sock %d negative\n", fn, sock->socketNo);
    return SI_EINVAL;
  }
  if (!pollFds || static_cast<unsigned>(count) >= maximum) {
    SiITrc(1, "%s: maximum of sockets reached (%u)\n", fn, maximum);
    return SI_EINVAL;
  }
  // An index that could not be made again after removeAll gets another try.
  if (!index.Ready() && index.Reopen(fn) != SI_OK) return SI_EINTERN;
  unsigned p;
  FD_EL* fromFree = freeList;
  if (fromFree != nullptr) {
    p = static_cast<unsigned>(fromFree - members.get());
  } else {
    if (highest != count) {
      SI_TRC_ERR(1, "%s: internal status error (%u<>%u)\n", fn, count, highest);
      return SI_EINTERN;
    }
    p = static_cast<unsigned>(highest);
  }
  pollFds[p] = SI_POLL_FD{sock->socketNo, 0, 0};
  if (index.Insert(fn, &pollFds[p]) != SI_OK) {
    // Nothing has changed yet but the entry: the position stays free.
    pollFds[p] = SI_POLL_FD{-1, 0, 0};
    return SI_EINTERN;
  }
  if (fromFree != nullptr) {
    freeList = fromFree->nextFree;
  } else {
    ++highest;
  }
  ++count;
  members[p] = FD_EL{sock, data, nullptr};
  *pos = p;
  return SI_OK;
}

int SISEL_POLL::set(const SI_SOCK* sock, unsigned char mode, const void* data, unsigned char absolute) {
  static const char fn[] = "SiSelPSet";
  if (sock == nullptr) return SI_EINVAL;
  int pos = lookup(sock, nullptr);
  if (pos < 0) {
    unsigned p = 0;
    int rc = add(sock, data, &p);
    if (rc != SI_OK) return rc;
    pos = static_cast<int>(p);
    SiITrc(3, "%s: sock %d added to set pos %u\n", fn, sock->socketNo, p);
    if (cbFuncs != nullptr) cbFuncs->addMsg(p);
  }
  SI_POLL_FD& e = pollFds[pos];
  if (absolute == 1) e.events = 0;
  e.events = static_cast<int16_t>(e.events | EventsOf(mode));
  TraceEvents(fn, e);
  return SI_OK;
}

int SISEL_POLL::clear(const SI_SOCK* sock, unsigned char mode) {
  static const char fn[] = "SiSelPClear";
  int pos = lookup(sock, fn);
  if (pos < 0) return SI_EINVAL;
  SI_POLL_FD& e = pollFds[pos];
  e.events = static_cast<int16_t>(e.events & ~EventsOf(mode));
  TraceEvents(fn, e);
  return SI_OK;
}

int SISEL_POLL::clearSet() {
  for (int i = 0; i < highest; ++i) pollFds[i].events = 0;
  SiITrc(3, "%s: cleared set\n", "SiSelPClearSet");
  return SI_OK;
}

int SISEL_POLL::remove(const SI_SOCK* sock, unsigned char reorganize) {
  static const char fn[] = "SiSelPRemove";
  int pos = lookup(sock, fn);
  if (pos < 0) return SI_EINVAL;
  if (index.Remove(fn, &pollFds[pos]) != SI_OK) return SI_EINTERN;
  --count;
  if (cbFuncs != nullptr) cbFuncs->removeMsg(static_cast<unsigned>(pos));
  int fd = pollFds[pos].fd;
  // The entry becomes a hole either way, so that a walk in progress never
  // meets the results of a member that has left.
  pollFds[pos] = SI_POLL_FD{-1, 0, 0};
  members[pos] = FD_EL{nullptr, nullptr, nullptr};
  if (highest == pos + 1) {
    --highest;
    SiITrc(3, "%s: removed last sock %d (pos=%u)\n", fn, fd, static_cast<unsigned>(pos));
    return SI_OK;
  }
  SiITrc(3, "%s: removed sock %d (pos=%u)\n", fn, fd, static_cast<unsigned>(pos));
  if (reorganize == 1 && static_cast<double>(highest) > OPTIMIZE_FRAG_VAL * count) {
    // The member has left whatever the compaction does; a failed one leaves
    // a consistent set behind and is reported.
    return optimizeSet();
  }
  members[pos].nextFree = freeList;
  freeList = &members[pos];
  return SI_OK;
}

int SISEL_POLL::optimizeSet() {
  static const char fn[] = "SiSelPOptimizeSet";
  SiITrc(2, "%s: optimizing select set (%u<<%u)\n", fn, count, highest);
  cursor = MAX_SOCKETS;
  int low = 0;
  int high = highest - 1;
  int rc = SI_OK;
  while (low < high) {
    if (members[low].sock != nullptr) {
      ++low;
      continue;
    }
    while (high > low && members[high].sock == nullptr) --high;
    if (high <= low) break;
    // The entry is copied first, so that the leaf can point at a record
    // that holds its key; the tree itself does not change.
    pollFds[low] = pollFds[high];
    if (index.Repoint(&pollFds[high], &pollFds[low]) != SI_OK) {
      SI_TRC_ERR(1, "%s: sock %d not member of set\n", fn, pollFds[high].fd);
      pollFds[low] = SI_POLL_FD{-1, 0, 0};
      rc = SI_EINTERN;
      break;
    }
    if (cbFuncs != nullptr) cbFuncs->moveMsg(static_cast<unsigned>(high), static_cast<unsigned>(low));
    members[low] = members[high];
    pollFds[high] = SI_POLL_FD{-1, 0, 0};
    members[high] = FD_EL{nullptr, nullptr, nullptr};
    SiITrc(3, "%s: moving entry %u to %u\n", fn, static_cast<unsigned>(high), static_cast<unsigned>(low));
    --high;
    ++low;
  }
  if (rc != SI_OK) {
    rebuildFreeList();
    return rc;
  }
  if (low != count && low != count - 1)
    SI_TRC_ERR(1, "%s: internal status error (%u-%u-%u)\n", fn, low, high, count);
  rebuildFreeList();
  return SI_OK;
}

void SISEL_POLL::rebuildFreeList() {
  while (highest > 0 && members[highest - 1].sock == nullptr) --highest;
  freeList = nullptr;
  for (int i = highest - 1; i >= 0; --i) {
    if (members[i].sock != nullptr) continue;
    members[i].nextFree = freeList;
    freeList = &members[i];
  }
}

int SISEL_POLL::removeAll() {
  static const char fn[] = "SiSelPRemoveAll";
  if (cbFuncs != nullptr) cbFuncs->resetMsg();
  for (int i = 0; i < highest; ++i) {
    pollFds[i] = SI_POLL_FD{-1, 0, 0};
    members[i] = FD_EL{nullptr, nullptr, nullptr};
  }
  count = 0;
  highest = 0;
  cursor = MAX_SOCKETS;
  freeList = nullptr;
  if (index.Reopen(fn) != SI_OK) return SI_EINTERN;
  SiITrc(3, "%s: removed all sockets\n", fn);
  return SI_OK;
}

int SISEL_POLL::select(int timeoutMs, unsigned* selected) {
  static const char fn[] = "SiSelPSelect";
  cursor = 0;
  SiITrc(3, "%s: start select (timeout=%d)\n", fn, timeoutMs);
  SiSelIDeadline deadline(timeoutMs);
  unsigned ready = 0;
  unsigned err = 0;
  int eagain = 0;
  int rc;
  for (;;) {
    rc = SiSelIPoll(pollFds.get(), static_cast<unsigned>(highest), deadline.Left(), &ready, &err);
    if (rc == SI_EINTR) continue;
    if (rc == SI_ETIMEOUT && ++eagain < kEagainLimit) continue;
    break;
  }
  if (eagain > 0) SI_TRC_ERR(1, "%s: poll looped %d times, caused by EAGAIN (limit=%d)\n", fn, eagain, kEagainLimit);
  if (rc != SI_OK) {
    char text[256];
    SiGetErrorText(static_cast<int>(err), text, sizeof text);
    SI_TRC_ERR(1, "%s: SiPoll failed (%d-%s)\n", fn, static_cast<int>(err), text);
    // No results came back: a walk must not report those of the last wait.
    for (int i = 0; i < highest; ++i) pollFds[i].revents = 0;
    if (selected != nullptr) *selected = 0;
    return SI_EINTERN;
  }
  if (cbFuncs == nullptr) SiITrc(2, "%s: of %u sockets %u selected\n", fn, count, ready);
  if (selected != nullptr) *selected = ready;
  return SI_OK;
}

int SISEL_POLL::startLoop() {
  cursor = 0;
  SiITrc(3, "%s: iterator reseted\n", "SiSelPStartLoop");
  return SI_OK;
}

int SISEL_POLL::next(unsigned char* read, unsigned char* readPri, unsigned char* write, const SI_SOCK** sock,
                     const void** data) {
  static const char fn[] = "SiSelPNext";
  const SI_SOCK* dummySock;
  if (sock == nullptr) sock = &dummySock;
  *sock = nullptr;
  if (data != nullptr) *data = nullptr;
  if (read != nullptr) *read = 0;
  if (readPri != nullptr) *readPri = 0;
  if (write != nullptr) *write = 0;
  for (unsigned pos = cursor; pos < static_cast<unsigned>(highest); ++pos) {
    const int rev = pollFds[pos].revents;
    if (rev == 0 || members[pos].sock == nullptr) continue;
    *sock = members[pos].sock;
    if (data != nullptr) *data = members[pos].data;
    cursor = pos + 1;
    if (cbFuncs != nullptr) cbFuncs->selectMsg(pos);
    const int fd = pollFds[pos].fd;
    if (rev & SI_POLLNVAL) {
      SiITrc(1, "%s: sock %d already closed\n", fn, fd);
      return SI_EINVAL_SOCK;
    }
    if (rev & SI_POLLHUP) {
      SiITrc(2, "%s: a hang up occurred in sock %d\n", fn, fd);
      return SI_EINVAL;
    }
    if (rev & SI_POLLERR) {
      SiITrc(2, "%s: an error occurred in sock %d\n", fn, fd);
      return SI_EINTERN;
    }
    bool any = false;
    if (read != nullptr) any |= (*read = (rev & SI_POLLIN) ? 1 : 0) != 0;
    if (readPri != nullptr) any |= (*readPri = (rev & SI_POLLPRI) ? 1 : 0) != 0;
    if (write != nullptr) any |= (*write = (rev & SI_POLLOUT) ? 1 : 0) != 0;
    if (SiITrcLevel() >= 3) {
      char l[4];
      SiSelIModeLetters(rev & SI_POLLIN, rev & SI_POLLPRI, rev & SI_POLLOUT, 'r', 'p', 'w', l);
      SiITrc(3, "%s: sock %d selected (pos=%u; revt=%c%c%c)\n", fn, fd, pos, l[0], l[1], l[2]);
    }
    if (any) return SI_OK;
  }
  *sock = nullptr;
  if (data != nullptr) *data = nullptr;
  if (cbFuncs == nullptr) SiITrc(3, "%s: no more selected sockets (pos=%u)\n", fn, static_cast<unsigned>(highest));
  cursor = MAX_SOCKETS;
  return SI_OK;
}

int SISEL_POLL::getMode(const SI_SOCK* sock, unsigned char* mode) {
  int pos = lookup(sock, "SiSelPGetMode");
  if (pos < 0) return SI_EINVAL;
  const int ev = pollFds[pos].events;
  unsigned char m = 0;
  if (ev & SI_POLLIN) m |= READ;
  if (ev & SI_POLLPRI) m |= READ_PRI;
  if (ev & SI_POLLOUT) m |= WRITE;
  if (mode != nullptr) *mode = m;
  return SI_OK;
}

int SISEL_POLL::getStat(const SI_SOCK* sock, unsigned char* stat) {
  int pos = lookup(sock, "SiSelPGetStat");
  if (pos < 0) return SI_EINVAL;
  if (stat != nullptr) *stat = statusOf(pollFds[pos].revents);
  return SI_OK;
}

int SISEL_POLL::getStatEx(const SI_SOCK* sock, unsigned char* stat, const SI_SOCK** member, const void** data) {
  int pos = lookup(sock, "SiSelPGetStatEx");
  if (pos < 0) return SI_EINVAL;
  if (stat != nullptr) *stat = statusOf(pollFds[pos].revents);
  if (member != nullptr) *member = members[pos].sock;
  if (data != nullptr) *data = members[pos].data;
  return SI_OK;
}

unsigned char SISEL_POLL::isMember(const SI_SOCK* sock) { return lookup(sock, nullptr) >= 0 ? 1 : 0; }

int SISEL_POLL::getData(const SI_SOCK* sock, const void** data) {
  int pos = lookup(sock, "SiSelPGetData");
  if (pos < 0) return SI_EINVAL;
  if (data != nullptr) *data = members[pos].data;
  return SI_OK;
}

int SISEL_POLL::setData(const SI_SOCK* sock, const void* data) {
  int pos = lookup(sock, "SiSelPSetData");
  if (pos < 0) return SI_EINVAL;
  members[pos].data = data;
  return SI_OK;
}

int SISEL_POLL::getSocketNo(unsigned pos) {
  return pos < static_cast<unsigned>(highest) ? pollFds[pos].fd : -1;
}

int SISEL_POLL::getSocketPos(const SI_SOCK* sock, unsigned* pos) {
  int p = lookup(sock, "SiSelPGetSocketPos");
  if (p < 0) return SI_EINVAL;
  if (pos != nullptr) *pos = static_cast<unsigned>(p);
  return SI_OK;
}

void SISEL_POLL::dump(FILE* file) {
  FILE* fp = CTrcFp(file);
  std::fprintf(fp, "SIPOLL set %p\n", static_cast<void*>(this));
  std::fprintf(fp, "sockets in set: %d\nhighest pos +1: %d\nmax entries   : %d\nevent pos     : %d\n", count,
               highest, static_cast<int>(maximum), static_cast<int>(cursor));
  std::fprintf(fp, "socket list   :\n");
  std::fprintf(fp, "  pos  pSocket  pData    nxt FI  | socket   events   revents    ");
  if (cbFuncs != nullptr) cbFuncs->dumpEntryMsg(file, -1);
  std::fprintf(fp, "\n");
  if (!pollFds) return;
  for (unsigned pos = 0; pos < static_cast<unsigned>(highest) + 3 && pos < maximum; ++pos) {
    const FD_EL& m = members[pos];
    const SI_POLL_FD& p = pollFds[pos];
    int nxt = -1;
    if (m.nextFree != nullptr) {
      long d = m.nextFree - members.get();
      nxt = d >= 0 && d < static_cast<long>(maximum) ? static_cast<int>(d) : -99;
    }
    int fi = -1;
    if (p.fd >= 0) {
      void* rec = index.Find(p.fd);
      if (rec != nullptr) fi = static_cast<int>(static_cast<SI_POLL_FD*>(rec) - pollFds.get());
    }
    auto ch = [](int ev, int bit, char c) { return (ev & bit) ? c : '-'; };
    std::fprintf(fp, "%5d: %08x %08x %3d %3d | sock %-3d %2d (%c%c%c) %2d (%c%c%c%c%c%c)", static_cast<int>(pos),
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(m.sock)),
                 static_cast<unsigned>(reinterpret_cast<uintptr_t>(m.data)), nxt, fi, p.fd, p.events,
                 ch(p.events, SI_POLLIN, 'i'), ch(p.events, SI_POLLPRI, 'p'), ch(p.events, SI_POLLOUT, 'o'),
                 p.revents, ch(p.revents, SI_POLLIN, 'i'), ch(p.revents, SI_POLLPRI, 'p'),
                 ch(p.revents, SI_POLLOUT, 'o'), ch(p.revents, SI_POLLERR, 'E'), ch(p.revents, SI_POLLHUP, 'H'),
                 ch(p.revents, SI_POLLNVAL, 'N'));
    if (cbFuncs != nullptr) cbFuncs->dumpEntryMsg(file, static_cast<int>(pos));
    std::fprintf(fp, "\n");
  }
  std::fprintf(fp, "free list     : ");
  if (freeList == nullptr) {
    std::fprintf(fp, "empty\n");
  } else {
    unsigned guard = 0;
    for (FD_EL* f = freeList; f != nullptr && guard < maximum; f = f->nextFree, ++guard)
      std::fprintf(fp, ">%d", static_cast<int>(f - members.get()));
    std::fprintf(fp, "\n");
  }
}
