// The select-based select sets and what they share.
#include "krn/si/siselsel.h"

#include <cstring>
#include <new>

#include "krn/dptrc/dptrc.h"

/* ------------------------------------------------------------- the masks */

namespace {

// Mask words that hold the descriptors below nfds.
int WordsFor(int nfds) {
  if (nfds <= 0) return 0;
  int w = (nfds + SI_NFDBITS - 1) / SI_NFDBITS;
  return w > SI_FD_SETSIZE / SI_NFDBITS ? SI_FD_SETSIZE / SI_NFDBITS : w;
}

bool InRange(int fd) { return fd >= 0 && fd < SI_FD_SETSIZE; }

unsigned Low32(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

void SiSelIMasks::ClearAll() { std::memset(this, 0, sizeof *this); }

void SiSelIMasks::ClearWanted() {
  SI_FD_ZERO(&wantRd);
  SI_FD_ZERO(&wantWr);
  SI_FD_ZERO(&wantPri);
}

void SiSelIMasks::ClearResults(int nfds) {
  size_t n = static_cast<size_t>(WordsFor(nfds)) * sizeof(uint32_t);
  std::memset(resRd.fds_bits, 0, n);
  std::memset(resWr.fds_bits, 0, n);
  std::memset(resPri.fds_bits, 0, n);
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
  for (SI_FD_MASK* m : {&wantRd, &wantWr, &wantPri, &resRd, &resWr, &resPri}) Put(*m, fd, false);
}

unsigned char SiSelIMasks::Mode(int fd) const {
  return static_cast<unsigned char>((Test(wantRd, fd) ? SISEL::READ : 0) | (Test(wantWr, fd) ? SISEL::WRITE : 0) |
                                    (Test(wantPri, fd) ? SISEL::READ_PRI : 0));
}

unsigned char SiSelIMasks::Result(int fd) const {
  return static_cast<unsigned char>((Test(resRd, fd) ? SISEL::READ : 0) | (Test(resWr, fd) ? SISEL::WRITE : 0) |
                                    (Test(resPri, fd) ? SISEL::READ_PRI : 0));
}

void SiSelIMasks::TraceMode(const char* fn, int fd) const {
  if (SiITrcLevel() < 3) return;
  char l[4];
  SiSelIModeLetters(Test(wantRd, fd), Test(wantPri, fd), Test(wantWr, fd), 'r', 'p', 'w', l);
  SiITrc(3, "%s: set events of sock %d to: %c%c%c\n", fn, fd, l[0], l[1], l[2]);
}

int SiSelIMasks::Wait(const char* fn, int nfds, int timeoutMs, unsigned* selected, bool* invalid, int count,
                      bool traceCount) {
  const size_t bytes = static_cast<size_t>(WordsFor(nfds)) * sizeof(uint32_t);
  SiSelIDeadline deadline(timeoutMs);
  unsigned ready = 0;
  unsigned err = 0;
  int rc;
  do {
    // Every try starts from the wanted events; a failed wait leaves the
    // results holding them, which the invalid-socket walk relies on.
    std::memcpy(resRd.fds_bits, wantRd.fds_bits, bytes);
    std::memcpy(resWr.fds_bits, wantWr.fds_bits, bytes);
    std::memcpy(resPri.fds_bits, wantPri.fds_bits, bytes);
    rc = SiSelISelect(nfds, &resRd, &resWr, &resPri, deadline.Left(), &ready, &err);
  } while (rc == SI_EINTR);
  *invalid = rc == SI_EINVAL_SOCK;
  if (rc == SI_EINVAL_SOCK) {
    SiITrc(1, "%s: few sockets already closed\n", fn);
    std::memcpy(resRd.fds_bits, wantRd.fds_bits, bytes);
    std::memcpy(resWr.fds_bits, wantWr.fds_bits, bytes);
    std::memcpy(resPri.fds_bits, wantPri.fds_bits, bytes);
    // The owner is to walk the set at once.
    ready = 1;
    SiITrc(2, "%s: set selFDs to 1 (no timeout)\n", fn);
    rc = SI_OK;
  } else if (rc == SI_EINVAL) {
    // A wait refused as a whole has nothing to wait on; pausing for the
    // time-out keeps an owner that loops on select from spinning.
    int pause = timeoutMs < 0 ? SISEL_I_EINVAL_PAUSE_MS : deadline.Left();
    SiITrc(2, "%s: SiSelect returned SI_EINVAL; sleep for %d ms\n", fn, pause);
    SiSelISleepMs(pause);
    ClearResults(nfds);
    ready = 0;
    rc = SI_OK;
  } else if (rc != SI_OK) {
    char text[256];
    SiGetErrorText(static_cast<int>(err), text, sizeof text);
    SI_TRC_ERR(1, "%s: SiSelect failed (%d-%s)\n", fn, static_cast<int>(err), text);
    ClearResults(nfds);
    if (selected != nullptr) *selected = 0;
    return SI_EINTERN;
  }
  if (traceCount) SiITrc(2, "%s: of %u sockets %u selected\n", fn, static_cast<unsigned>(count), ready);
  if (selected != nullptr) *selected = ready;
  return SI_OK;
}

int SiSelIMasks::Judge(const char* fn, int fd, unsigned pos, const SI_SOCK* s, bool invalid, unsigned char* rd,
                       unsigned char* rp, unsigned char* wr, SISEL_SPEC::CB_FUNCS* cb) const {
  const bool r = Test(resRd, fd), w = Test(resWr, fd), p = Test(resPri, fd);
  if (!r && !w && !p) return -1;
  // Each member's flags are its own: a member passed over leaves nothing
  // behind in them.
  bool any = false;
  if (rd != nullptr) any |= (*rd = r ? 1 : 0) != 0;
  if (wr != nullptr) any |= (*wr = w ? 1 : 0) != 0;
  if (rp != nullptr) any |= (*rp = p ? 1 : 0) != 0;
  if (SiITrcLevel() >= 3) {
    char l[4];
    SiSelIModeLetters(r, w, p, 'r', 'w', 'e', l);
    SiITrc(3, "%s: sock %d selected (revt=%c%c%c%s)\n", fn, fd, l[0], l[1], l[2], invalid ? " cs" : "");
  }
  if (cb != nullptr) cb->selectMsg(pos);
  if (invalid) {
    // Peek on a copy: the owner's record is not the set's to write.
    SI_SOCK probe = *s;
    if (SiPeek(&probe, SI_PEEK_RD, 0) == SI_EINVAL_SOCK) {
      SiITrc(1, "%s: sock %d already closed\n", fn, fd);
      return SI_EINVAL_SOCK;
    }
    return -1;
  }
  return any ? SI_OK : -1;
}

unsigned char SiSelIMasks::Status(int fd, const SI_SOCK* s, bool invalid) const {
  if (!invalid) return Result(fd);
  SI_SOCK probe = *s;
  return SiPeek(&probe, SI_PEEK_RD, 0) == SI_EINVAL_SOCK ? SISEL::INVAL_SOCK : 0;
}

/* ------------------------------------------------------------ SISEL_SELECT */

int SISEL_SELECT::lookup(const SI_SOCK* sock, const char* fn) {
  int fd = sock != nullptr ? sock->socketNo : -1;
  if (!InRange(fd)) {
    if (fn != nullptr) SiITrc(1, "%s: sock %d out of range (0<=x<%u)\n", fn, fd, MAX_SOCKETS);
    return -1;
  }
  if (!table || table[fd].sock == nullptr) {
    if (fn != nullptr) SiITrc(2, "%s: sock %d not member of set\n", fn, fd);
    return -1;
  }
  return fd;
}

int SISEL_SELECT::init(unsigned maxSockNo) {
  static const char fn[] = "SiSelSInit";
  if (maxSockNo > MAX_SOCKETS) {
    SiITrc(1, "%s: parameter too big (%u>%u)\n", fn, maxSockNo, MAX_SOCKETS);
    return SI_EINVAL;
  }
  count = 0;
  highest = 0;
  maximum = maxSockNo;
  cursor = LIST_NULL_VAL;
  listHead = LIST_NULL_VAL;
  invalidSock = false;
  masks.ClearAll();
  table.reset(new (std::nothrow) FD_EL[MAX_SOCKETS]());
  if (!table) {
    SiITrc(1, "%s: failed to allocate FD_EL[%u]\n", fn, MAX_SOCKETS);
    return SI_EMEMORY;
  }
  for (unsigned i = 0; i < MAX_SOCKETS; ++i) table[i] = FD_EL{nullptr, nullptr, LIST_NULL_VAL, LIST_NULL_VAL};
  if (cbFuncs != nullptr) cbFuncs->createMsg(MAX_SOCKETS);
  return SI_OK;
}

int SISEL_SELECT::set(const SI_SOCK* sock, unsigned char mode, const void* data, unsigned char absolute) {
  static const char fn[] = "SiSelSSet";
  int fd = sock != nullptr ? sock->socketNo : -1;
  if (!InRange(fd)) {
    SiITrc(1, "%s: sock %d out of range (0<=x<%u)\n", fn, fd, MAX_SOCKETS);
    return SI_EINVAL;
  }
  if (!table) return SI_EINVAL;
  FD_EL& e = table[fd];
  if (e.sock == nullptr) {
    if (static_cast<unsigned>(count) >= maximum) {
      SiITrc(1, "%s: maximum of sockets reached (%u)\n", fn, maximum);
      return SI_EINVAL;
    }
    e = FD_EL{sock, data, listHead, LIST_NULL_VAL};
    if (listHead != LIST_NULL_VAL) table[listHead].newer = static_cast<uint16_t>(fd);
    listHead = static_cast<uint16_t>(fd);
    ++count;
    if (fd + 1 > highest) highest = fd + 1;
    SiITrc(3, "%s: sock %d added to set\n", fn, fd);
    if (cbFuncs != nullptr) cbFuncs->addMsg(static_cast<unsigned>(fd));
  }
  masks.SetMode(fd, mode, absolute == 1);
  masks.TraceMode(fn, fd);
  return SI_OK;
}

int SISEL_SELECT::clear(const SI_SOCK* sock, unsigned char mode) {
  static const char fn[] = "SiSelSClear";
  int fd = lookup(sock, fn);
  if (fd < 0) return SI_EINVAL;
  masks.ClearMode(fd, mode);
  masks.TraceMode(fn, fd);
  return SI_OK;
}

int SISEL_SELECT::clearSet() {
  masks.ClearWanted();
  SiITrc(3, "%s: cleared set\n", "SiSelSClearSet");
  return SI_OK;
}

int SISEL_SELECT::remove(const SI_SOCK* sock, unsigned char reorganize) {
  static const char fn[] = "SiSelSRemove";
  int fd = lookup(sock, fn);
  if (fd < 0) return SI_EINVAL;
  --count;
  if (cbFuncs != nullptr) cbFuncs->removeMsg(static_cast<unsigned>(fd));
  FD_EL& e = table[fd];
  if (e.newer != LIST_NULL_VAL) table[e.newer].older = e.older;
  else listHead = e.older;
  if (e.older != LIST_NULL_VAL) table[e.older].newer = e.newer;
  // The cursor never stays on a member that has left, whatever the owner
  // said about a walk: the next step would follow its stale links.
  if (cursor == fd) cursor = e.older;
  (void)reorganize;
  masks.Forget(fd);
  e = FD_EL{nullptr, nullptr, LIST_NULL_VAL, LIST_NULL_VAL};
  SiITrc(3, "%s: removed sock %d\n", fn, fd);
  return SI_OK;
}

int SISEL_SELECT::removeAll() {
  static const char fn[] = "SiSelSRemoveAll";
  if (cbFuncs != nullptr) cbFuncs->resetMsg();
  if (table)
    for (int i = 0; i < highest; ++i) table[i] = FD_EL{nullptr, nullptr, LIST_NULL_VAL, LIST_NULL_VAL};
  count = 0;
  highest = 0;
  cursor = LIST_NULL_VAL;
  listHead = LIST_NULL_VAL;
  invalidSock = false;
  masks.ClearAll();
  SiITrc(3, "%s: removed all sockets\n", fn);
  return SI_OK;
}

int SISEL_SELECT::select(int timeoutMs, unsigned* selected) {
  static const char fn[] = "SiSelSSelect";
  cursor = listHead;
  SiITrc(3, "%s: start select (timeout=%d)\n", fn, timeoutMs);
  return masks.Wait(fn, highest, timeoutMs, selected, &invalidSock, count, cbFuncs == nullptr);
}

int SISEL_SELECT::startLoop() {
  cursor = listHead;
  SiITrc(3, "%s: iterator reseted\n", "SiSelSStartLoop");
  return SI_OK;
}

int SISEL_SELECT::next(unsigned char* read, unsigned char* readPri, unsigned char* write, const SI_SOCK** sock,
                       const void** data) {
  static const char fn[] = "SiSelSNext";
  const SI_SOCK* dummySock;
  if (sock == nullptr) sock = &dummySock;
  if (read != nullptr) *read = 0;
  if (readPri != nullptr) *readPri = 0;
  if (write != nullptr) *write = 0;
  while (table && cursor != LIST_NULL_VAL) {
    const int fd = cursor;
    const FD_EL& e = table[fd];
    cursor = e.older;
    if (e.sock == nullptr) continue;
    *sock = e.sock;
    if (data != nullptr) *data = e.data;
    int rc = masks.Judge(fn, fd, static_cast<unsigned>(fd), e.sock, invalidSock, read, readPri, write, cbFuncs);
    if (rc >= 0) return rc;
  }
  *sock = nullptr;
  if (data != nullptr) *data = nullptr;
  if (cbFuncs == nullptr) SiITrc(3, "%s: no more selected sockets\n", fn);
  return SI_OK;
}

int SISEL_SELECT::getMode(const SI_SOCK* sock, unsigned char* mode) {
  int fd = lookup(sock, "SiSelSGetMode");
  if (fd < 0) return SI_EINVAL;
  if (mode != nullptr) *mode = masks.Mode(fd);
  return SI_OK;
}

int SISEL_SELECT::getStat(const SI_SOCK* sock, unsigned char* stat) {
  int fd = lookup(sock, "SiSelSGetStat");
  if (fd < 0) return SI_EINVAL;
  if (stat != nullptr) *stat = masks.Status(fd, table[fd].sock, invalidSock);
  return SI_OK;
}

int SISEL_SELECT::getStatEx(const SI_SOCK* sock, unsigned char* stat, const SI_SOCK** member, const void** data) {
  int fd = lookup(sock, "SiSelSGetStatEx");
  if (fd < 0) return SI_EINVAL;
  if (stat != nullptr) *stat = masks.Status(fd, table[fd].sock, invalidSock);
  if (member != nullptr) *member = table[fd].sock;
  if (data != nullptr) *data = table[fd].data;
  return SI_OK;
}

unsigned char SISEL_SELECT::isMember(const SI_SOCK* sock) { return lookup(sock, nullptr) >= 0 ? 1 : 0; }

int SISEL_SELECT::getData(const SI_SOCK* sock, const void** data) {
  int fd = lookup(sock, "SiSelSGetData");
  if (fd < 0) return SI_EINVAL;
  if (data != nullptr) *data = table[fd].data;
  return SI_OK;
}

int SISEL_SELECT::setData(const SI_SOCK* sock, const void* data) {
  int fd = lookup(sock, "SiSelSSetData");
  if (fd < 0) return SI_EINVAL;
  table[fd].data = data;
  return SI_OK;
}

int SISEL_SELECT::getSocketNo(unsigned pos) { return pos < MAX_SOCKETS ? static_cast<int>(pos) : -1; }

int SISEL_SELECT::getSocketPos(const SI_SOCK* sock, unsigned* pos) {
  int fd = lookup(sock, "SiSelSGetSocketPos");
  if (fd < 0) return SI_EINVAL;
  if (pos != nullptr) *pos = static_cast<unsigned>(fd);
  return SI_OK;
}

void SISEL_SELECT::dump(FILE* file) {
  FILE* fp = CTrcFp(file);
  auto link = [](uint16_t v) { return v == LIST_NULL_VAL ? -1 : static_cast<int>(v); };
  std::fprintf(fp, "SISELECT set %p\n", static_cast<void*>(this));
  std::fprintf(fp,
               "sockets in set: %d\nhighest pos +1: %d\nmax entries   : %d\nevent pos     : %d\nsocket list   : "
               "%d\ninvalid socket: %s\n",
               count, highest, static_cast<int>(maximum), link(cursor), static_cast<int>(listHead),
               invalidSock ? "TRUE" : "false");
  std::fprintf(fp, "socket list   :\n");
  std::fprintf(fp, "  pos  pSocket  pData    prv nxt | socket   ev  rev");
  if (cbFuncs != nullptr) cbFuncs->dumpEntryMsg(file, -1);
  std::fprintf(fp, "\n");
  if (!table) return;
  for (int fd = 0; fd < highest + 3 && fd < static_cast<int>(MAX_SOCKETS); ++fd) {
    const FD_EL& e = table[fd];
    const unsigned char m = masks.Mode(fd), r = masks.Result(fd);
    auto ch = [](unsigned char v, unsigned char bit, char c) { return (v & bit) ? c : '-'; };
    std::fprintf(fp, "%5d: %08x %08x %3d %3d | sock %-3d %c%c%c %c%c%c", fd, Low32(e.sock), Low32(e.data),
                 link(e.newer), link(e.older), fd, ch(m, SISEL::READ, 'r'), ch(m, SISEL::WRITE, 'w'),
                 ch(m, SISEL::READ_PRI, 'e'), ch(r, SISEL::READ, 'r'), ch(r, SISEL::WRITE, 'w'),
                 ch(r, SISEL::READ_PRI, 'e'));
    if (cbFuncs != nullptr) cbFuncs->dumpEntryMsg(file, fd);
    std::fprintf(fp, "\n");
  }
}

/* ------------------------------------------------------------ SISEL_SEL_NT */

SISEL_SEL_NT::~SISEL_SEL_NT() { index.Destroy("SiSelN~"); }

int SISEL_SEL_NT::lookup(const SI_SOCK* sock, const char* fn) {
  void* rec = sock != nullptr ? index.Find(sock->socketNo) : nullptr;
  if (rec == nullptr) {
    if (fn != nullptr) SiITrc(2, "%s: sock %d not member of set\n", fn, sock != nullptr ? sock->socketNo : -1);
    return -1;
  }
  return static_cast<int>(static_cast<ENTRY*>(rec) - entries.get());
}

int SISEL_SEL_NT::init(unsigned maxSockNo) {
  static const char fn[] = "SiSelNInit";
  if (maxSockNo > MAX_SOCKETS) {
    SiITrc(1, "%s: parameter too big (%u>%u)\n", fn, maxSockNo, MAX_SOCKETS);
    return SI_EINVAL;
  }
  index.Destroy(fn);
  count = 0;
  highestPos = 0;
  highestFd = 0;
  cursor = -1;
  newest = -1;
  freeList = -1;
  invalidSock = false;
  masks.ClearAll();
  maximum = maxSockNo < 2 ? 2 : maxSockNo;
  entries.reset(new (std::nothrow) ENTRY[maximum]);
  if (!entries) {
    SiITrc(1, "%s: failed to allocate FD_EL[%u]\n", fn, maximum);
    return SI_EMEMORY;
  }
  for (unsigned i = 0; i < maximum; ++i) entries[i] = ENTRY{-1, nullptr, nullptr, -1, -1};
  int rc = index.Create(fn, maximum, entries.get());
  if (rc != SI_OK) return rc;
  if (cbFuncs != nullptr) cbFuncs->createMsg(maximum);
  return SI_OK;
}

int SISEL_SEL_NT::add(const SI_SOCK* sock, const void* data, unsigned* pos) {
  static const char fn[] = "SiSelNAdd";
  const int fd = sock->socketNo;
  if (fd < 0) {
    SiITrc(1, "%s: sock %d negative\n", fn, fd);
    return SI_EINVAL;
  }
  // The masks have no bit for a larger descriptor.
  if (fd >= SI_FD_SETSIZE) {
    SiITrc(1, "%s: sock %d out of range (0<=x<%u)\n", fn, fd, MAX_SOCKETS);
    return SI_EINVAL;
  }
  if (!entries || static_cast<unsigned>(count) >= maximum) {
    SiITrc(1, "%s: maximum of sockets reached (%u)\n", fn, maximum);
    return SI_EINVAL;
  }
  if (!index.Ready() && index.Reopen(fn) != SI_OK) return SI_EINTERN;
  int p = freeList;
  if (p < 0) {
    if (highestPos != count) {
      SI_TRC_ERR(1, "%s: internal status error (%u<>%u)\n", fn, count, highestPos);
      return SI_EINTERN;
    }
    p = highestPos;
  }
  ENTRY& e = entries[p];
  const int nextFree = p == freeList ? e.older : -1;
  e.fd = fd;
  if (index.Insert(fn, &e) != SI_OK) {
    e.fd = -1;
    return SI_EINTERN;
  }
  if (p == freeList) freeList = nextFree;
  else ++highestPos;
  e.sock = sock;
  e.data = data;
  e.older = newest;
  e.newer = -1;
  if (newest >= 0) entries[newest].newer = p;
  newest = p;
  ++count;
  *pos = static_cast<unsigned>(p);
  return SI_OK;
}

int SISEL_SEL_NT::set(const SI_SOCK* sock, unsigned char mode, const void* data, unsigned char absolute) {
  static const char fn[] = "SiSelNSet";
  if (sock == nullptr) return SI_EINVAL;
  int pos = lookup(sock, nullptr);
  if (pos < 0) {
    unsigned p = 0;
    int rc = add(sock, data, &p);
    if (rc != SI_OK) return rc;
    pos = static_cast<int>(p);
    SiITrc(3, "%s: sock %d added to set pos %u\n", fn, sock->socketNo, p);
    if (cbFuncs != nullptr) cbFuncs->addMsg(p);
    if (sock->socketNo + 1 > highestFd) highestFd = sock->socketNo + 1;
  }
  const int fd = entries[pos].fd;
  masks.SetMode(fd, mode, absolute == 1);
  masks.TraceMode(fn, fd);
  return SI_OK;
}

int SISEL_SEL_NT::clear(const SI_SOCK* sock, unsigned char mode) {
  static const char fn[] = "SiSelNClear";
  int pos = lookup(sock, fn);
  if (pos < 0) return SI_EINVAL;
  masks.ClearMode(entries[pos].fd, mode);
  masks.TraceMode(fn, entries[pos].fd);
  return SI_OK;
}

int SISEL_SEL_NT::clearSet() {
  masks.ClearWanted();
  SiITrc(3, "%s: cleared set\n", "SiSelNClearSet");
  return SI_OK;
}

int SISEL_SEL_NT::remove(const SI_SOCK* sock, unsigned char reorganize) {
  static const char fn[] = "SiSelNRemove";
  int pos = lookup(sock, fn);
  if (pos < 0) return SI_EINVAL;
  ENTRY& e = entries[pos];
  if (index.Remove(fn, &e) != SI_OK) return SI_EINTERN;
  const int fd = e.fd;
  --count;
  if (cbFuncs != nullptr) cbFuncs->removeMsg(static_cast<unsigned>(pos));
  if (e.newer >= 0) entries[e.newer].older = e.older;
  else newest = e.older;
  if (e.older >= 0) entries[e.older].newer = e.newer;
  // The cursor leaves the entry in every case: the entry may go to the free
  // list, whose link shares the field with the list of members.
  if (cursor == pos) cursor = e.older;
  (void)reorganize;
  if (pos == highestPos - 1) {
    --highestPos;
    e = ENTRY{-1, nullptr, nullptr, -1, -1};
  } else {
    e = ENTRY{-1, nullptr, nullptr, freeList, -1};
    freeList = pos;
    SiITrc(3, "%s: removed sock %d (pos=%u)\n", fn, fd, static_cast<unsigned>(pos));
  }
  masks.Forget(fd);
  SiITrc(3, "%s: removed sock %d\n", fn, fd);
  return SI_OK;
}

int SISEL_SEL_NT::removeAll() {
  static const char fn[] = "SiSelNRemoveAll";
  if (cbFuncs != nullptr) cbFuncs->resetMsg();
  if (entries)
    for (int i = 0; i < highestPos; ++i) entries[i] = ENTRY{-1, nullptr, nullptr, -1, -1};
  count = 0;
  highestPos = 0;
  highestFd = 0;
  cursor = -1;
  newest = -1;
  freeList = -1;
  invalidSock = false;
  masks.ClearAll();
  if (index.Reopen(fn) != SI_OK) return SI_EINTERN;
  SiITrc(3, "%s: removed all sockets\n", fn);
  return SI_OK;
}

int SISEL_SEL_NT::select(int timeoutMs, unsigned* selected) {
  static const char fn[] = "SiSelNSelect";
  cursor = newest;
  SiITrc(3, "%s: start select (timeout=%d)\n", fn, timeoutMs);
  return masks.Wait(fn, highestFd, timeoutMs, selected, &invalidSock, count, cbFuncs == nullptr);
}

int SISEL_SEL_NT::startLoop() {
  cursor = newest;
  SiITrc(3, "%s: iterator reseted\n", "SiSelNStartLoop");
  return SI_OK;
}

int SISEL_SEL_NT::next(unsigned char* read, unsigned char* readPri, unsigned char* write, const SI_SOCK** sock,
                       const void** data) {
  static const char fn[] = "SiSelNNext";
  const SI_SOCK* dummySock;
  if (sock == nullptr) sock = &dummySock;
  if (read != nullptr) *read = 0;
  if (readPri != nullptr) *readPri = 0;
  if (write != nullptr) *write = 0;
  while (entries && cursor >= 0) {
    const int pos = cursor;
    const ENTRY& e = entries[pos];
    cursor = e.older;
    if (e.sock == nullptr) continue;
    *sock = e.sock;
    if (data != nullptr) *data = e.data;
    int rc = masks.Judge(fn, e.fd, static_cast<unsigned>(pos), e.sock, invalidSock, read, readPri, write, cbFuncs);
    if (rc >= 0) return rc;
  }
  *sock = nullptr;
  if (data != nullptr) *data = nullptr;
  if (cbFuncs == nullptr) SiITrc(3, "%s: no more selected sockets\n", fn);
  return SI_OK;
}

int SISEL_SEL_NT::getMode(const SI_SOCK* sock, unsigned char* mode) {
  int pos = lookup(sock, "SiSelNGetMode");
  if (pos < 0) return SI_EINVAL;
  if (mode != nullptr) *mode = masks.Mode(entries[pos].fd);
  return SI_OK;
}

int SISEL_SEL_NT::getStat(const SI_SOCK* sock, unsigned char* stat) {
  int pos = lookup(sock, "SiSelNGetStat");
  if (pos < 0) return SI_EINVAL;
  if (stat != nullptr) *stat = masks.Status(entries[pos].fd, entries[pos].sock, invalidSock);
  return SI_OK;
}

int SISEL_SEL_NT::getStatEx(const SI_SOCK* sock, unsigned char* stat, const SI_SOCK** member, const void** data) {
  int pos = lookup(sock, "SiSelNGetStatEx");
  if (pos < 0) return SI_EINVAL;
  if (stat != nullptr) *stat = masks.Status(entries[pos].fd, entries[pos].sock, invalidSock);
  if (member != nullptr) *member = entries[pos].sock;
  if (data != nullptr) *data = entries[pos].data;
  return SI_OK;
}

unsigned char SISEL_SEL_NT::isMember(const SI_SOCK* sock) { return lookup(sock, nullptr) >= 0 ? 1 : 0; }

int SISEL_SEL_NT::getData(const SI_SOCK* sock, const void** data) {
  int pos = lookup(sock, "SiSelNGetData");
  if (pos < 0) return SI_EINVAL;
  if (data != nullptr) *data = entries[pos].data;
  return SI_OK;
}

int SISEL_SEL_NT::setData(const SI_SOCK* sock, const void* data) {
  int pos = lookup(sock, "SiSelNSetData");
  if (pos < 0) return SI_EINVAL;
  entries[pos].data = data;
  return SI_OK;
}

int SISEL_SEL_NT::getSocketNo(unsigned pos) {
  return pos < static_cast<unsigned>(highestPos) ? entries[pos].fd : -1;
}

int SISEL_SEL_NT::getSocketPos(const SI_SOCK* sock, unsigned* pos) {
  int p = lookup(sock, "SiSelNGetSocketPos");
  if (p < 0) return SI_EINVAL;
  if (pos != nullptr) *pos = static_cast<unsigned>(p);
  return SI_OK;
}

void SISEL_SEL_NT::dump(FILE* file) {
  FILE* fp = CTrcFp(file);
  std::fprintf(fp, "SISELNT set %p\n", static_cast<void*>(this));
  std::fprintf(fp,
               "sockets in set: %d\nhighest pos +1: %d\nhighest fd  +1: %d\nmax entries   : %d\nevent pos     : "
               "%d\nsocket list   : %d\nfree list     : %d\ninvalid socket: %s\n",
               count, highestPos, highestFd, static_cast<int>(maximum), cursor, newest, freeList,
               invalidSock ? "TRUE" : "false");
  std::fprintf(fp, "socket list   :\n");
  std::fprintf(fp, "  pos  pSocket  pData    prv nxt FI  | socket     ev  rev");
  if (cbFuncs != nullptr) cbFuncs->dumpEntryMsg(file, -1);
  std::fprintf(fp, "\n");
  if (!entries) return;
  auto link = [this](int v) { return v < 0 ? -1 : (v < static_cast<int>(maximum) ? v : -99); };
  for (int pos = 0; pos < highestPos + 3 && pos < static_cast<int>(maximum); ++pos) {
    const ENTRY& e = entries[pos];
    int fi = -1;
    if (e.fd >= 0) {
      void* rec = index.Find(e.fd);
      if (rec != nullptr) fi = static_cast<int>(static_cast<ENTRY*>(rec) - entries.get());
    }
    const int shown = e.fd > 99999 && fi < 0 ? -9999 : e.fd;
    const bool inMask = InRange(e.fd);
    const unsigned char m = inMask ? masks.Mode(e.fd) : 0, r = inMask ? masks.Result(e.fd) : 0;
    auto ch = [](unsigned char v, unsigned char bit, char c) { return (v & bit) ? c : '-'; };
    std::fprintf(fp, "%5d: %08x %08x %3d %3d %3d | sock %-5d %c%c%c %c%c%c", pos, Low32(e.sock), Low32(e.data),
                 link(e.newer), link(e.older), fi, shown, ch(m, SISEL::READ, 'r'), ch(m, SISEL::WRITE, 'w'),
                 ch(m, SISEL::READ_PRI, 'e'), ch(r, SISEL::READ, 'r'), ch(r, SISEL::WRITE, 'w'),
                 ch(r, SISEL::READ_PRI, 'e'));
    if (cbFuncs != nullptr) cbFuncs->dumpEntryMsg(file, pos);
    std::fprintf(fp, "\n");
  }
}
