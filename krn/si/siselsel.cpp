// The select-based select set whose positions are descriptors.
#include "zoruc.h"
#include "krn/si/siselsel.h"

#include "krn/dptrc/dptrc.h"

namespace {

// Keeps a select set in a table indexed by descriptor, so that finding a member is one array
// access and needs no search. Until init() has allocated the table, set() and add() refuse with
// SI_EINVAL. set() enters a socket through add() when its slot is empty and then records the
// wanted events, which the base keeps in its masks; remove() takes both back. The base's wait
// covers the descriptors below highest, which add() raises.
constexpr SISEL_NAMES kNames{cU("SiSelSInit"),     cU("SiSelSSet"),       cU("SiSelSClear"),
                             cU("SiSelSClearSet"), cU("SiSelSRemove"),    cU("SiSelSRemoveAll"),
                             cU("SiSelSSelect"),   cU("SiSelSStartLoop"), cU("SiSelSNext"),
                             cU("SiSelSGetMode"),  cU("SiSelSGetStat"),   cU("SiSelSGetStatEx"),
                             cU("SiSelSGetData"),  cU("SiSelSSetData"),   cU("SiSelSGetSocketPos"),
                             cU("SiSelSAdd"),      cU("SiSelS~")};

// A bit mask has no bit beyond SI_FD_SETSIZE; WinSock's masks list handles
// of any value.
#if defined(_WIN32)
bool InRange(int fd) { return fd >= 0; }
#else
// The masks are indexed by fd without another check, so this test alone keeps -1 and 32768 away
// from them; 32767 still passes.
bool InRange(int fd) { return fd >= 0 && fd < SI_FD_SETSIZE; }
#endif

}  // namespace

SISEL_SELECT::SISEL_SELECT() : SISEL_SELBASE(kNames, 0) {}

// A null socket is turned into descriptor -1 and so ends in the out-of-range branch, without a
// check of its own.
int SISEL_SELECT::lookup(const SI_SOCK *sock, const ZOR_UC *fn) {
  const int fd = sock != nullptr ? sock->socketNo : -1;
  if (!InRange(fd)) {
    if (fn != nullptr) SI_TRC(1, cU("%s: sock %d out of range (0<=x<%u)\n"), fn, fd, MAX_SOCKETS);
    return -1;
  }
  if (!members || at(fd).sock == nullptr) {
    if (fn != nullptr) SI_TRC(2, cU("%s: sock %d not member of set\n"), fn, fd);
    return -1;
  }
  return fd;
}

// The size is judged before any state changes, so a refused call leaves the set as it was.
// maxSockNo limits the number of members, not their descriptors: with 10, descriptor 5000 can
// enter but an eleventh member cannot.
int SISEL_SELECT::init(unsigned maxSockNo) {
  if (tooBig(kNames.init, maxSockNo)) return SI_EINVAL;
  count = 0;
  highest = 0;
  maximum = maxSockNo;
  resetWalk();
  int rc = allocMembers(kNames.init, MAX_SOCKETS);
  if (rc != SI_OK) return rc;
  if (cbFuncs != nullptr) cbFuncs->createMsg(MAX_SOCKETS);
  return SI_OK;
}

// For a descriptor that is already in the table data is not looked at; only the wanted events
// change.
int SISEL_SELECT::set(const SI_SOCK *sock, unsigned char mode, const void *data,
                      unsigned char absolute) {
  const ZOR_UC *fn = kNames.set;
  const int fd = sock != nullptr ? sock->socketNo : -1;
  if (!InRange(fd)) {
    SI_TRC(1, cU("%s: sock %d out of range (0<=x<%u)\n"), fn, fd, MAX_SOCKETS);
    return SI_EINVAL;
  }
  if (!members) return SI_EINVAL;
  if (at(fd).sock == nullptr) {
    unsigned pos = 0;
    int rc = add(sock, data, &pos);
    if (rc != SI_OK) return rc;
    SI_TRC(3, cU("%s: sock %d added to set\n"), fn, fd);
    if (cbFuncs != nullptr) cbFuncs->addMsg(pos);
  }
  setMode(fd, mode, absolute);
  return SI_OK;
}

// sock is read before any check and so must not be null. The slot is expected to be empty, which
// set() has tested by then.
int SISEL_SELECT::add(const SI_SOCK *sock, const void *data, unsigned *pos) {
  const int fd = sock->socketNo;
  if (!InRange(fd) || !members) {
    SI_TRC(1, cU("%s: sock %d out of range (0<=x<%u)\n"), kNames.add, fd, MAX_SOCKETS);
    return SI_EINVAL;
  }
  if (static_cast<unsigned>(count) >= maximum) {
    SI_TRC(1, cU("%s: maximum of sockets reached (%u)\n"), kNames.set, maximum);
    return SI_EINVAL;
  }
  // The record is written before linkNewest(), because writing it afterwards would wipe the links
  // again.
  at(fd) = MEMBER{fd, NONE, NONE, sock, data};
  linkNewest(fd);
  ++count;
  // One past the largest descriptor: 7 entered into an empty set gives 8, and a later 3 leaves it
  // at 8.
  if (fd + 1 > highest) highest = fd + 1;
  *pos = static_cast<unsigned>(fd);
  return SI_OK;
}

int SISEL_SELECT::remove(const SI_SOCK *sock, unsigned char reorganize) {
  const ZOR_UC *fn = kNames.remove;
  const int fd = lookup(sock, fn);
  if (fd < 0) return SI_EINVAL;
  --count;
  if (cbFuncs != nullptr) cbFuncs->removeMsg(static_cast<unsigned>(fd));
  // The record must still be intact here, since its descriptor and links are needed to leave the
  // masks and the list. reorganize has no effect: a position is tied to its descriptor, so no
  // member can move.
  unlink(fd);
  (void)reorganize;
  // highest stays: the next wait still covers the range the member used.
  at(fd) = FREE_MEMBER;
  SI_TRC(3, cU("%s: removed sock %d\n"), fn, fd);
  return SI_OK;
}

int SISEL_SELECT::removeAll() {
  if (cbFuncs != nullptr) cbFuncs->resetMsg();
  clearMembers();
  resetWalk();
  SI_TRC(3, cU("%s: removed all sockets\n"), kNames.removeAll);
  return SI_OK;
}

// Only the range is checked, not membership: 12 gives 12 even when that slot is empty.
int SISEL_SELECT::getSocketNo(unsigned pos) {
  return pos < MAX_SOCKETS ? static_cast<int>(pos) : -1;
}

void SISEL_SELECT::dump(FILE *file) {
  FILE *fp = CTrcFp(file);
  fprintfUc(fp, cU("SISELECT set %p\n"), static_cast<void *>(this));
  fprintfUc(
      fp,
      cU("sockets in set: %d\nhighest pos +1: %d\nmax entries   : %d\nevent pos     : %d\nsocket list   : "
         "%d\ninvalid socket: %s\n"),
      count, highest, static_cast<int>(maximum), cursor,
      newest < 0 ? static_cast<int>(LIST_NULL_VAL) : newest,
      invalidSock ? cU("TRUE") : cU("false"));
  dumpHeadings(file, cU("  pos  pSocket  pData    prv nxt | socket   ev  rev"));
  if (!members) return;
  for (int fd = 0; fd < dumpLines(MAX_SOCKETS); ++fd) {
    const MEMBER &m = at(fd);
    fprintfUc(fp, cU("%5d: %08x %08x %3d %3d | sock %-3d "), fd, Low32(m.sock), Low32(m.data),
              m.newer, m.older, fd);
    dumpBits(fp, fd);
    dumpLineEnd(file, fd);
  }
}
