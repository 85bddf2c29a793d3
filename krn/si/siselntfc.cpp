// The counted select set of the Windows build.
#include "zoruc.h"
#include "krn/si/siselntfc.h"

#include <cstring>
#include <new>

#include "krn/dptrc/dptrc.h"
#include "krn/si/sifdsort.h"
#include "krn/si/sint.h"

namespace {

constexpr SISEL_NAMES kNames{
    cU("SiSelNFCInit"),     cU("SiSelNFCSet"),       cU("SiSelNFCClear"),
    cU("SiSelNFCClearSet"), cU("SiSelNFCRemove"),    cU("SiSelNFCRemoveAll"),
    cU("SiSelNFCSelect"),   cU("SiSelNFCStartLoop"), cU("SiSelNFCNext"),
    cU("SiSelNGetMode"),    cU("SiSelNFCGetStat"),   cU("SiSelNFCGetStatEx"),
    cU("SiSelNFCGetData"),  cU("SiSelNFCGetData"),   cU("SiSelNFCGetSocketPos"),
    cU("SiSelNFCSet"),      cU("SiSelNFC~")};

constexpr unsigned char kEvents = SISEL::READ | SISEL::WRITE;

constexpr char kTableName[] = "SISEL";
// A record of the table holds the socket at its position (a free record
// keeps the last one).
constexpr int kRecordSize = 4;
// The block of the table: 32 bytes a position and two more, room enough
// for the table's header and slots.
constexpr unsigned kTableBytesPer = 32;
static_assert((kRecordSize + 7) / 8 * 8 + 8 <= static_cast<int>(kTableBytesPer) &&
              sizeof(FT_TABLE) <= 2 * kTableBytesPer);

uint64_t Handle(int fd) { return static_cast<uint64_t>(static_cast<unsigned>(fd)); }

// Appends h; a list that already holds every handle it can is left alone.
void Append(SI_FD_MASK &list, uint64_t h) {
  if (list.fd_count >= static_cast<uint32_t>(SI_FD_SETSIZE)) {
    SI_TRC_ERR(1, cU("select mask %p full (%d)\n"), static_cast<void *>(&list),
               static_cast<int>(list.fd_count));
    return;
  }
  list.fd_array[list.fd_count++] = h;
}

// Takes h out by moving the last handle into its place.
void Drop(SI_FD_MASK &list, uint64_t h) {
  for (uint32_t i = 0; i < list.fd_count; ++i) {
    if (list.fd_array[i] != h) continue;
    list.fd_array[i] = list.fd_array[--list.fd_count];
    return;
  }
}

void CopyList(SI_FD_MASK &dst, const SI_FD_MASK &src) {
  dst.fd_count = src.fd_count;
  std::memcpy(dst.fd_array, src.fd_array, src.fd_count * sizeof src.fd_array[0]);
}

// Whether a non-blocking connect is under way in the process. SiSelect
// watches those of its write mask for failure (WinSock shows a failed
// connect only as an exception) and finds them there by binary search.
bool ConnectsPending() {
  SI_W_STATE &st = SiWState();
  EnterCriticalSection(&st.lock);
  const bool any = st.pending.fd_count != 0;
  LeaveCriticalSection(&st.lock);
  return any;
}

}  // namespace

SISEL_SEL_NT_FC::SISEL_SEL_NT_FC() : SISEL_BASE(kNames, MAX_SOCKETS) {
  rdList.fd_count = wrList.fd_count = rdRes.fd_count = wrRes.fd_count = 0;
}

SISEL_SEL_NT_FC::~SISEL_SEL_NT_FC() { dropTable(); }

int SISEL_SEL_NT_FC::makeTable(const ZOR_UC *fn) {
  const unsigned bytes = (maximum + 2) * kTableBytesPer;
  SI_TRC(3, cU("%s: allocate %u bytes for FT (%u)\n"), fn, bytes, maximum);
  tableMem.reset(new (std::nothrow) unsigned char[bytes]);
  if (!tableMem) {
    SI_TRC(1, cU("%s: failed to allocate ZOR_RAW[%u]\n"), fn, bytes);
    return SI_EMEMORY;
  }
  // The lay-out leaves alone a block that already carries the name.
  std::memset(tableMem.get(), 0, sizeof table->name);
  int rc = SiSelIInjected(SISEL_I_FT_INIT);
  if (rc == 0)
    rc = FtInit(tableMem.get(), kTableName, 0, static_cast<int>(maximum), kRecordSize, &table);
  if (rc != FI_OK) {
    SI_TRC_ERR(1, cU("%s: FtInit failed (rc=%d)\n"), fn, rc);
    table = nullptr;
    tableMem.reset();
    return SI_EINTERN;
  }
  return SI_OK;
}

void SISEL_SEL_NT_FC::dropTable() {
  if (table != nullptr) FtDestroy(table);
  table = nullptr;
  tableMem.reset();
}

void SISEL_SEL_NT_FC::dropAll(const ZOR_UC *fn) {
  index.Destroy(fn);
  dropTable();
  events.reset();
  members.reset();
}

int SISEL_SEL_NT_FC::init(unsigned maxSockNo) {
  const ZOR_UC *fn = kNames.init;
  if (tooBig(fn, maxSockNo)) return SI_EINVAL;
  rdList.fd_count = wrList.fd_count = rdRes.fd_count = wrRes.fd_count = 0;
  readyHead = cursor = -1;
  closed = false;
  highestFd = 0;
  events.reset();
  dropTable();
  // The elements, the record table of their positions, the index over them.
  int rc = resetMembers(fn, maxSockNo);
  if (rc != SI_OK) return rc;
  events.reset(new (std::nothrow) EVENTS[maximum]);
  if (!events) {
    SI_TRC(1, cU("%s: failed to allocate FD_EL[%u]\n"), fn, maximum);
    dropAll(fn);
    return SI_EMEMORY;
  }
  for (unsigned i = 0; i < maximum; ++i) events[i] = EVENTS{0, 0, -1};
  rc = makeTable(fn);
  if (rc == SI_OK) rc = index.Create(fn, maximum, members.get());
  if (rc != SI_OK) {
    dropAll(fn);
    return rc;
  }
  if (cbFuncs != nullptr) cbFuncs->createMsg(maximum);
  return SI_OK;
}

int SISEL_SEL_NT_FC::add(const SI_SOCK *sock, const void *data, unsigned *pos) {
  const ZOR_UC *fn = kNames.set;
  if (!events || table == nullptr) {
    SI_TRC(1, cU("%s: maximum of sockets reached (%u)\n"), fn, 0u);
    return SI_EINVAL;
  }
  const int fd = sock->socketNo;
  if (admit(fn, fd) != SI_OK) return SI_EINVAL;
  void *rec = FtTakeRec(table);
  const int p = rec != nullptr ? FtRecIndex(table, rec) : -1;
  if (p < 0 || p >= static_cast<int>(maximum)) {
    SI_TRC_ERR(1, cU("%s: internal status error (%u<%u)\n"), fn, static_cast<unsigned>(count),
               maximum);
    if (rec != nullptr) FtReturnRec(table, rec);
    return SI_EINTERN;
  }
  MEMBER &m = at(p);
  m.fd = fd;
  if (index.Insert(fn, &m) != SI_OK) {
    // Nothing has changed but the key: the position goes back, first in
    // line as before.
    m = FREE_MEMBER;
    FtReturnRec(table, rec);
    return SI_EINTERN;
  }
  m = MEMBER{fd, NONE, NONE, sock, data};
  std::memcpy(rec, &fd, sizeof fd);
  ++count;
  if (p >= highest) highest = p + 1;
  ev(p) = EVENTS{0, 0, -1};
  if (fd + 1 > highestFd) highestFd = fd + 1;
  *pos = static_cast<unsigned>(p);
  return SI_OK;
}

/* ------------------------------------------------------------ events */

void SISEL_SEL_NT_FC::want(int pos, unsigned char bits) {
  const unsigned char add = static_cast<unsigned char>(bits & kEvents & ~ev(pos).mode);
  if (add & READ) Append(rdList, Handle(at(pos).fd));
  if (add & WRITE) Append(wrList, Handle(at(pos).fd));
  ev(pos).mode |= add;
}

void SISEL_SEL_NT_FC::unwant(int pos, unsigned char bits) {
  const unsigned char drop = static_cast<unsigned char>(bits & ev(pos).mode);
  if (drop & READ) Drop(rdList, Handle(at(pos).fd));
  if (drop & WRITE) Drop(wrList, Handle(at(pos).fd));
  ev(pos).mode = static_cast<unsigned char>(ev(pos).mode & ~drop);
}

void SISEL_SEL_NT_FC::traceMode(const ZOR_UC *fn, int pos) {
  const unsigned char m = ev(pos).mode;
  SI_TRC(3, cU("%s: set events of sock %d to: %c%c\n"), fn, at(pos).fd, (m & READ) ? 'r' : '-',
         (m & WRITE) ? 'w' : '-');
}

int SISEL_SEL_NT_FC::set(const SI_SOCK *sock, unsigned char mode, const void *data,
                         unsigned char absolute) {
  int pos = 0;
  int rc = enter(sock, data, &pos);
  if (rc != SI_OK) return rc;
  if (absolute == 1) unwant(pos, static_cast<unsigned char>(~mode));
  want(pos, mode);
  traceMode(kNames.set, pos);
  return SI_OK;
}

void SISEL_SEL_NT_FC::clearModeAt(int pos, unsigned char mode) {
  unwant(pos, mode);
  traceMode(kNames.clear, pos);
}

int SISEL_SEL_NT_FC::clearSet() {
  if (events)
    for (int pos = 0; pos < highest; ++pos) ev(pos).mode = 0;
  rdList.fd_count = wrList.fd_count = 0;
  SI_TRC(3, cU("%s: cleared set\n"), kNames.clearSet);
  return SI_OK;
}

/* ------------------------------------------------------------ members */

void SISEL_SEL_NT_FC::unlinkReady(int pos) {
  const int after = ev(pos).readyNext;
  if (readyHead == pos) {
    readyHead = after;
  } else {
    int p = readyHead;
    while (p >= 0 && ev(p).readyNext != pos) p = ev(p).readyNext;
    if (p < 0) return;  // not on the list
    ev(p).readyNext = after;
  }
  if (cursor == pos) cursor = after;
  ev(pos).readyNext = -1;
}

int SISEL_SEL_NT_FC::remove(const SI_SOCK *sock, unsigned char reorganize) {
  (void)reorganize;
  const ZOR_UC *fn = kNames.remove;
  int pos = 0;
  int rc = removeIndexed(fn, sock, &pos);
  if (rc != SI_OK) return rc;
  const int fd = at(pos).fd;
  unlinkReady(pos);
  unwant(pos, kEvents);
  ev(pos) = EVENTS{0, 0, -1};
  at(pos) = FREE_MEMBER;
  FtReturnRec(table, FtRecAt(table, pos));
  SI_TRC(3, cU("%s: removed sock %d\n"), fn, fd);
  return SI_OK;
}

int SISEL_SEL_NT_FC::removeAll() {
  if (cbFuncs != nullptr) cbFuncs->resetMsg();
  for (int pos = 0; pos < highest; ++pos) {
    if (at(pos).sock == nullptr) continue;
    const SI_SOCK probe{at(pos).fd, 0, 0, 0};
    int rc = remove(&probe, 1);
    if (rc != SI_OK) return rc;
  }
  return SI_OK;
}

/* ------------------------------------------------------------ the wait */

void SISEL_SEL_NT_FC::clearReady() {
  for (int p = readyHead; p >= 0;) {
    const int after = ev(p).readyNext;
    ev(p).status = 0;
    ev(p).readyNext = -1;
    p = after;
  }
  readyHead = cursor = -1;
}

void SISEL_SEL_NT_FC::collect() {
  // The position of a handle of a result, or -1 (an error: the lists hold
  // members only).
  auto member = [this](uint64_t h) {
    const SI_SOCK probe{static_cast<int>(h), 0, 0, 0};
    const int pos = lookup(&probe, nullptr);
    if (pos < 0)
      SI_TRC_ERR(1, cU("%s: sock %d not member of set\n"), kNames.select, probe.socketNo);
    return pos;
  };
  auto push = [this](int pos) {
    ev(pos).readyNext = readyHead;
    readyHead = pos;
  };
  for (uint32_t i = 0; i < rdRes.fd_count; ++i) {
    const int pos = member(rdRes.fd_array[i]);
    if (pos < 0) continue;
    ev(pos).status = READ;
    push(pos);
  }
  for (uint32_t i = 0; i < wrRes.fd_count; ++i) {
    const int pos = member(wrRes.fd_array[i]);
    if (pos < 0) continue;
    const bool listed = ev(pos).status != 0;
    ev(pos).status |= WRITE;
    if (!listed) push(pos);
  }
  cursor = readyHead;
}

int SISEL_SEL_NT_FC::select(int timeoutMs, unsigned *selected) {
  const ZOR_UC *fn = kNames.select;
  if (selected != nullptr) *selected = 0;
  if (!events) return SI_EINTERN;
  clearReady();
  SI_TRC(3, cU("%s: start select (timeout=%d)\n"), fn, timeoutMs);
  SiSelIDeadline deadline(timeoutMs);
  unsigned ready = 0, err = 0;
  int rc;
  if (rdList.fd_count == 0 && wrList.fd_count == 0) {
    // WinSock refuses a wait on no handle at all.
    rc = SI_EINVAL;
  } else {
    // Only while a connect is pending does the write list go to the wait in
    // order, so that a failed connect among its members is seen.
    const bool sortWrites = wrList.fd_count > 1 && ConnectsPending();
    do {
      CopyList(rdRes, rdList);
      CopyList(wrRes, wrList);
      if (sortWrites) si_sorted::Sort(wrRes.fd_count, wrRes.fd_array);
      rc = SiSelISelect(highestFd, &rdRes, &wrRes, nullptr, deadline.Left(), &ready, &err);
    } while (rc == SI_EINTR);
  }
  closed = rc == SI_EINVAL_SOCK;
  if (rc == SI_EINVAL_SOCK) {
    SI_TRC(1, cU("%s: few sockets already closed\n"), fn);
    // What a failed wait leaves in the lists is not defined: every member
    // that waits is looked at, and next() picks out the closed ones.
    CopyList(rdRes, rdList);
    CopyList(wrRes, wrList);
    si_sorted::Sort(rdRes.fd_count, rdRes.fd_array);
    si_sorted::Sort(wrRes.fd_count, wrRes.fd_array);
    if (ready < 1) {
      ready = 1;
      SI_TRC(2, cU("%s: set selFDs to 1 (no timeout)\n"), fn);
    }
  } else if (rc == SI_EINVAL) {
    // Pausing for what is left of the time-out keeps an owner that loops on
    // select from spinning. The line names the time-out the caller gave.
    const int pause = timeoutMs < 0 ? SISEL_I_EINVAL_PAUSE_MS : deadline.Left();
    SI_TRC(2, cU("%s: SiSelect returned SI_EINVAL; sleep for %d ms\n"), fn, timeoutMs);
    SiSelISleepMs(pause);
    rdRes.fd_count = wrRes.fd_count = 0;
    ready = 0;
  } else if (rc != SI_OK) {
    ZOR_UC text[256];
    SiGetErrorText(static_cast<int>(err), text, sizeof text / sizeof text[0]);
    SI_TRC_ERR(1, cU("%s: SiSelect failed (%d-%s)\n"), fn, static_cast<int>(err), text);
    rdRes.fd_count = wrRes.fd_count = 0;
    return SI_EINTERN;
  }
  if (cbFuncs == nullptr)
    SI_TRC(2, cU("%s: of %u sockets %u selected\n"), fn, static_cast<unsigned>(count), ready);
  collect();
  if (selected != nullptr) *selected = ready;
  return SI_OK;
}

// The walk starts again as with every other kind; right after select() the
// cursor stands at the head anyway.
int SISEL_SEL_NT_FC::startLoop() {
  cursor = readyHead;
  return SI_OK;
}

bool SISEL_SEL_NT_FC::closedAt(int pos) const {
  // Peek on a copy: the owner's record is not the set's to write.
  SI_SOCK probe = *at(pos).sock;
  return SiPeek(&probe, SI_PEEK_RD, 0) == SI_EINVAL_SOCK;
}

unsigned char SISEL_SEL_NT_FC::statusAt(int pos) {
  if (!closed) return ev(pos).status;
  return closedAt(pos) ? INVAL_SOCK : 0;
}

int SISEL_SEL_NT_FC::next(unsigned char *read, unsigned char *readPri, unsigned char *write,
                          const SI_SOCK **sock, const void **data) {
  const ZOR_UC *fn = kNames.next;
  if (read != nullptr) *read = 0;
  if (readPri != nullptr) *readPri = 0;
  if (write != nullptr) *write = 0;
  while (cursor >= 0) {
    const int pos = cursor;
    cursor = ev(pos).readyNext;
    const unsigned char st = ev(pos).status;
    if (read != nullptr) *read = (st & READ) ? 1 : 0;
    if (write != nullptr) *write = (st & WRITE) ? 1 : 0;
    SI_TRC(3, cU("%s: sock %d selected (revt=%c%c%s)\n"), fn, at(pos).fd, (st & READ) ? 'r' : '-',
           (st & WRITE) ? 'w' : '-', closed ? cU(" cs") : cU(""));
    if (cbFuncs != nullptr) cbFuncs->selectMsg(static_cast<unsigned>(pos));
    if (sock != nullptr) *sock = at(pos).sock;
    if (data != nullptr) *data = at(pos).data;
    if (!closed) return SI_OK;
    if (closedAt(pos)) {
      SI_TRC(1, cU("%s: sock %d already closed\n"), fn, at(pos).fd);
      return SI_EINVAL_SOCK;
    }
    // A live member of a failed wait has no results to report.
    if (read != nullptr) *read = 0;
    if (write != nullptr) *write = 0;
  }
  if (cbFuncs == nullptr) SI_TRC(3, cU("%s: no more selected sockets\n"), fn);
  if (sock != nullptr) *sock = nullptr;
  if (data != nullptr) *data = nullptr;
  return SI_OK;
}

/* ------------------------------------------------------------ dump */

void SISEL_SEL_NT_FC::dump(FILE *file) {
  FILE *fp = CTrcFp(file);
  fprintfUc(fp, cU("SISELNTFC set %p\n"), static_cast<void *>(this));
  fprintfUc(
      fp,
      cU("sockets in set: %d\nhighest fd  +1: %d\nmax entries   : %d\nfirst pos     : %d\nevent pos     : %d\n"),
      count, highestFd, static_cast<int>(maximum), readyHead, cursor);
}
