// The select-based select set whose members are found through the index.
#include "zoruc.h"
#include "krn/si/siselsel.h"

#include "krn/dptrc/dptrc.h"

namespace {

// Keeps the members of a select set in an array and finds them through an index from descriptor to
// position. add() places a member, links it as the newest and raises highestFd; set() then records
// the wanted events for that position. Two bounds must not be confused: highest limits the
// positions in use, while highestFd limits the descriptors the wait covers. remove() gives a
// position back either by lowering highest or through the free list.
constexpr SISEL_NAMES kNames{cU("SiSelNInit"),     cU("SiSelNSet"),       cU("SiSelNClear"),
                             cU("SiSelNClearSet"), cU("SiSelNRemove"),    cU("SiSelNRemoveAll"),
                             cU("SiSelNSelect"),   cU("SiSelNStartLoop"), cU("SiSelNNext"),
                             cU("SiSelNGetMode"),  cU("SiSelNGetStat"),   cU("SiSelNGetStatEx"),
                             cU("SiSelNGetData"),  cU("SiSelNSetData"),   cU("SiSelNGetSocketPos"),
                             cU("SiSelNAdd"),      cU("SiSelN~")};

}  // namespace

SISEL_SEL_NT::SISEL_SEL_NT() : SISEL_SELBASE(kNames, MAX_SOCKETS) {}

int SISEL_SEL_NT::init(unsigned maxSockNo) {
  if (tooBig(kNames.init, maxSockNo)) return SI_EINVAL;
  highestFd = 0;
  resetWalk();
  int rc = prepareIndexed(kNames.init, maxSockNo);
  if (rc != SI_OK) return rc;
  if (cbFuncs != nullptr) cbFuncs->createMsg(maximum);
  return SI_OK;
}

// sock must not be null. The range is judged before the index is touched, and a failing
// addIndexed() returns before the list or highestFd change.
int SISEL_SEL_NT::add(const SI_SOCK *sock, const void *data, unsigned *pos) {
  // The masks have no bit for a larger descriptor.
  if (SI_SOCKET_NUMBER_LIMIT && sock->socketNo >= SI_FD_SETSIZE) {
    SI_TRC(1, cU("%s: sock %d out of range (0<=x<%u)\n"), kNames.add, sock->socketNo, MAX_SOCKETS);
    return SI_EINVAL;
  }
  int p = 0;
  int rc = addIndexed(kNames.add, sock, data, &p);
  if (rc != SI_OK) return rc;
  linkNewest(p);
  // This bound only grows until init() or removeAll(): after descriptor 40 it is 41 and stays 41
  // when 40 is removed.
  if (sock->socketNo + 1 > highestFd) highestFd = sock->socketNo + 1;
  *pos = static_cast<unsigned>(p);
  return SI_OK;
}

int SISEL_SEL_NT::set(const SI_SOCK *sock, unsigned char mode, const void *data,
                      unsigned char absolute) {
  int pos = 0;
  int rc = enter(sock, data, &pos);
  if (rc != SI_OK) return rc;
  // The masks go by descriptor, not by position, so the member must have been entered before its
  // events can be set.
  setMode(pos, mode, absolute);
  return SI_OK;
}

int SISEL_SEL_NT::remove(const SI_SOCK *sock, unsigned char reorganize) {
  const ZOR_UC *fn = kNames.remove;
  int pos = 0;
  int rc = removeIndexed(fn, sock, &pos);
  if (rc != SI_OK) return rc;
  // Taken before the slot is given up below, as the trace lines still need it.
  const int fd = at(pos).fd;
  unlink(pos);
  (void)reorganize;
  // This set is never compacted: a position below the highest one waits on
  // the free list.
  if (pos == highest - 1) {
    // With highest at 5, removing position 4 lowers it to 4, while removing position 2 puts 2 on
    // the free list and leaves 5. It drops by one step only, even if position 3 is already free.
    --highest;
    at(pos) = FREE_MEMBER;
  } else {
    pushFree(pos);
    SI_TRC(3, cU("%s: removed sock %d (pos=%u)\n"), fn, fd, static_cast<unsigned>(pos));
  }
  SI_TRC(3, cU("%s: removed sock %d\n"), fn, fd);
  return SI_OK;
}

int SISEL_SEL_NT::removeAll() {
  const ZOR_UC *fn = kNames.removeAll;
  if (cbFuncs != nullptr) cbFuncs->resetMsg();
  clearMembers();
  highestFd = 0;
  resetWalk();
  // The members are gone by now, so a failure here reports SI_EINTERN for a set that has already
  // been emptied.
  if (index.Reopen(fn) != SI_OK) return SI_EINTERN;
  SI_TRC(3, cU("%s: removed all sockets\n"), fn);
  return SI_OK;
}

void SISEL_SEL_NT::dump(FILE *file) {
  FILE *fp = CTrcFp(file);
  fprintfUc(fp, cU("SISELNT set %p\n"), static_cast<void *>(this));
  fprintfUc(
      fp,
      cU("sockets in set: %d\nhighest pos +1: %d\nhighest fd  +1: %d\nmax entries   : %d\nevent pos     : "
         "%d\nsocket list   : %d\nfree list     : %d\ninvalid socket: %s\n"),
      count, highest, highestFd, static_cast<int>(maximum), cursor, newest, freeList,
      invalidSock ? cU("TRUE") : cU("false"));
  dumpHeadings(file, cU("  pos  pSocket  pData    prv nxt FI  | socket     ev  rev"));
  if (!members) return;
  for (int pos = 0; pos < dumpLines(maximum); ++pos) {
    const MEMBER &m = at(pos);
    const int fi = indexedPos(m.fd);
    // Keeps the column at five characters: 100000 without an index entry shows as -9999, but with
    // one it is printed in full.
    const int shown = m.fd > 99999 && fi < 0 ? -9999 : m.fd;
    fprintfUc(fp, cU("%5d: %08x %08x %3d %3d %3d | sock %-5d "), pos, Low32(m.sock), Low32(m.data),
              shownLink(m.newer), shownLink(m.older), fi, shown);
    dumpBits(fp, m.fd);
    dumpLineEnd(file, pos);
  }
}
