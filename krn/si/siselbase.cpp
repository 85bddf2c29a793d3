// The member table, the accessors and the index that the select-set kinds
// share.
#include "zoruc.h"
#include "krn/si/siselbase.h"

#include <new>

#include "krn/dptrc/dptrc.h"

// The body runs before the member table is freed, so the index goes while the records it points to
// still exist.
SISEL_BASE::~SISEL_BASE() { index.Destroy(names.destroy); }

// Only the descriptor is compared: another SI_SOCK with the same socketNo finds the same member.
int SISEL_BASE::lookup(const SI_SOCK *sock, const ZOR_UC *fn) {
  void *rec = sock != nullptr ? index.Find(sock->socketNo) : nullptr;
  if (rec == nullptr) {
    if (fn != nullptr)
      SI_TRC(2, cU("%s: sock %d not member of set\n"), fn, sock != nullptr ? sock->socketNo : -1);
    return -1;
  }
  // The index yields a pointer into the member table, so the distance from its start, in elements,
  // is the position.
  return static_cast<int>(static_cast<MEMBER *>(rec) - members.get());
}

/* ------------------------------------------------------------ accessors */

int SISEL_BASE::clear(const SI_SOCK *sock, unsigned char mode) {
  int pos = lookup(sock, names.clear);
  if (pos < 0) return SI_EINVAL;
  clearModeAt(pos, mode);
  return SI_OK;
}

int SISEL_BASE::getMode(const SI_SOCK *sock, unsigned char *mode) {
  int pos = lookup(sock, names.getMode);
  if (pos < 0) return SI_EINVAL;
  if (mode != nullptr) *mode = modeAt(pos);
  return SI_OK;
}

int SISEL_BASE::getStat(const SI_SOCK *sock, unsigned char *stat) {
  int pos = lookup(sock, names.getStat);
  if (pos < 0) return SI_EINVAL;
  if (stat != nullptr) *stat = statusAt(pos);
  return SI_OK;
}

int SISEL_BASE::getStatEx(const SI_SOCK *sock, unsigned char *stat, const SI_SOCK **member,
                          const void **data) {
  int pos = lookup(sock, names.getStatEx);
  if (pos < 0) return SI_EINVAL;
  if (stat != nullptr) *stat = statusAt(pos);
  // This is the record stored when the socket was added, which may be a different object from
  // sock.
  if (member != nullptr) *member = at(pos).sock;
  if (data != nullptr) *data = at(pos).data;
  return SI_OK;
}

int SISEL_BASE::getData(const SI_SOCK *sock, const void **data) {
  int pos = lookup(sock, names.getData);
  if (pos < 0) return SI_EINVAL;
  if (data != nullptr) *data = at(pos).data;
  return SI_OK;
}

int SISEL_BASE::setData(const SI_SOCK *sock, const void *data) {
  int pos = lookup(sock, names.setData);
  if (pos < 0) return SI_EINVAL;
  at(pos).data = data;
  return SI_OK;
}

int SISEL_BASE::getSocketPos(const SI_SOCK *sock, unsigned *pos) {
  int p = lookup(sock, names.getSocketPos);
  if (p < 0) return SI_EINVAL;
  if (pos != nullptr) *pos = static_cast<unsigned>(p);
  return SI_OK;
}

/* --------------------------------------------------------- init's steps */

bool SISEL_BASE::tooBig(const ZOR_UC *fn, unsigned maxSockNo) const {
  if (maxSockNo <= MAX_SOCKETS) return false;
  SI_TRC(1, cU("%s: parameter too big (%u>%u)\n"), fn, maxSockNo, MAX_SOCKETS);
  return true;
}

int SISEL_BASE::allocMembers(const ZOR_UC *fn, unsigned entries) {
  members.reset(new (std::nothrow) MEMBER[entries]);
  if (!members) {
    SI_TRC(1, cU("%s: failed to allocate FD_EL[%u]\n"), fn, entries);
    return SI_EMEMORY;
  }
  for (unsigned i = 0; i < entries; ++i) members[i] = FREE_MEMBER;
  return SI_OK;
}

int SISEL_BASE::resetMembers(const ZOR_UC *fn, unsigned maxSockNo) {
  // A second init starts afresh: the old memory goes.
  index.Destroy(fn);
  // The table goes only after the index, whose entries point into it.
  members.reset();
  count = 0;
  highest = 0;
  freeList = -1;
  maximum = maxSockNo < 2 ? 2 : maxSockNo;
  return allocMembers(fn, maximum);
}

int SISEL_BASE::prepareIndexed(const ZOR_UC *fn, unsigned maxSockNo) {
  int rc = resetMembers(fn, maxSockNo);
  if (rc != SI_OK) return rc;
  // The index is built over this very table, so the table must exist first and must not be
  // reallocated while the index lives.
  return index.Create(fn, maximum, members.get());
}

/* ------------------------------------------------------ positions */

int SISEL_BASE::admit(const ZOR_UC *fn, int fd) const {
  if (fd < 0) {
    SI_TRC(1, cU("%s: sock %d negative\n"), fn, fd);
    return SI_EINVAL;
  }
  // The null check covers a set without a table, as before init. With maximum 2 and count 2, a
  // further socket is refused.
  if (!members || static_cast<unsigned>(count) >= maximum) {
    SI_TRC(1, cU("%s: maximum of sockets reached (%u)\n"), fn, maximum);
    return SI_EINVAL;
  }
  return SI_OK;
}

int SISEL_BASE::addIndexed(const ZOR_UC *fn, const SI_SOCK *sock, const void *data, int *pos) {
  const int fd = sock->socketNo;
  if (admit(fn, fd) != SI_OK) return SI_EINVAL;
  // An index that could not be made again after removeAll gets another try.
  if (!index.Ready() && index.Reopen(fn) != SI_OK) return SI_EINTERN;
  const bool fromFree = freeList >= 0;
  // With no free position, 0 to highest-1 must all be members, so count has to equal highest;
  // otherwise the next position cannot be relied on.
  if (!fromFree && highest != count) {
    SI_TRC_ERR(1, cU("%s: internal status error (%u<>%u)\n"), fn, count, highest);
    return SI_EINTERN;
  }
  // With positions 0 to 2 in use and 1 freed, the next socket takes 1 and the one after it takes
  // 3.
  const int p = fromFree ? freeList : highest;
  MEMBER &m = at(p);
  // In a free position older links to the next free one; it is read now because the record is
  // overwritten below.
  const int nextFree = m.older;
  // The descriptor is the index key, so it has to be in the record before Insert.
  m.fd = fd;
  if (index.Insert(fn, &m) != SI_OK) {
    // Nothing has changed yet but the key: the position stays free.
    m.fd = -1;
    return SI_EINTERN;
  }
  // The free list and the counters move only once the index has accepted the record, so a failure
  // has nothing else to undo.
  if (fromFree)
    freeList = nextFree;
  else
    ++highest;
  ++count;
  m = MEMBER{fd, NONE, NONE, sock, data};
  *pos = p;
  return SI_OK;
}

int SISEL_BASE::enter(const SI_SOCK *sock, const void *data, int *pos) {
  if (sock == nullptr) return SI_EINVAL;
  // No name is passed because a socket that is not yet a member is normal here and should leave no
  // trace line.
  int p = lookup(sock, nullptr);
  if (p < 0) {
    unsigned added = 0;
    int rc = add(sock, data, &added);
    if (rc != SI_OK) return rc;
    p = static_cast<int>(added);
    SI_TRC(3, cU("%s: sock %d added to set pos %u\n"), names.set, sock->socketNo, added);
    // The owner hears only of new members; for an existing one neither this call nor a change of
    // its data takes place.
    if (cbFuncs != nullptr) cbFuncs->addMsg(added);
  }
  *pos = p;
  return SI_OK;
}

// The record keeps its contents and highest stays as it is: the caller still has to empty the
// position or put it on the free list.
int SISEL_BASE::removeIndexed(const ZOR_UC *fn, const SI_SOCK *sock, int *pos) {
  int p = lookup(sock, fn);
  if (p < 0) return SI_EINVAL;
  // The index goes first, so that when it refuses, count and the owner's view are untouched.
  if (index.Remove(fn, &at(p)) != SI_OK) return SI_EINTERN;
  --count;
  if (cbFuncs != nullptr) cbFuncs->removeMsg(static_cast<unsigned>(p));
  *pos = p;
  return SI_OK;
}

void SISEL_BASE::pushFree(int pos) {
  // The list is last in, first out: freeing 1 and then 4 gives 4, 1, end, and the next add takes
  // 4. An empty list's -1 becomes NONE.
  at(pos) = MEMBER{-1, Link(freeList), NONE, nullptr, nullptr};
  freeList = pos;
}

// The index is not touched here, so the caller must empty it too, or lookups would still reach the
// freed records.
void SISEL_BASE::clearMembers() {
  if (members)
    for (int i = 0; i < highest; ++i) at(i) = FREE_MEMBER;
  count = 0;
  highest = 0;
  freeList = -1;
}

int SISEL_BASE::getSocketNo(unsigned pos) {
  // While highest is 0 no position passes the test, so a missing table is never read.
  return pos < static_cast<unsigned>(highest) ? members[pos].fd : -1;
}

/* ----------------------------------------------------------------- dump */

void SISEL_BASE::dumpHeadings(FILE *file, const ZOR_UC *headings) {
  FILE *fp = CTrcFp(file);
  fprintfUc(fp, cU("socket list   :\n%s"), headings);
  if (cbFuncs != nullptr) cbFuncs->dumpEntryMsg(file, -1);
  fprintfUc(fp, cU("\n"));
}

void SISEL_BASE::dumpLineEnd(FILE *file, int pos) {
  if (cbFuncs != nullptr) cbFuncs->dumpEntryMsg(file, pos);
  fprintfUc(CTrcFp(file), cU("\n"));
}

int SISEL_BASE::dumpLines(unsigned entries) const {
  const long lines = static_cast<long>(highest) + 3;
  // With highest 5, 8 positions are shown out of 64 entries, but only 6 when there are just 6.
  return lines < static_cast<long>(entries) ? static_cast<int>(lines) : static_cast<int>(entries);
}

int SISEL_BASE::indexedPos(int fd) {
  // Free positions carry -1 as their descriptor, so a negative value is answered without asking
  // the index.
  if (fd < 0) return -1;
  void *rec = index.Find(fd);
  return rec != nullptr ? static_cast<int>(static_cast<MEMBER *>(rec) - members.get()) : -1;
}
