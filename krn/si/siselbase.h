// The core that the select-set kinds share: the member table and the
// accessors built on it, the free list of positions and the tree index
// through which the poll set and SISEL_SEL_NT find a member by descriptor.
// A kind adds only what differs: how it waits, where it keeps the events and
// how its positions are numbered and reused. Not for callers outside krn/si.
//
// Codes and thread rules as in krn/si/sisel.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "krn/si/sisel.h"
#include "krn/si/siselint.h"

// The names under which a kind's operations trace ("SiSelPSet",
// "SiSelSNext", "SiSelNGetStatEx", ...).
struct SISEL_NAMES {
  const ZOR_UC *init;
  const ZOR_UC *set;
  const ZOR_UC *clear;
  const ZOR_UC *clearSet;
  const ZOR_UC *remove;
  const ZOR_UC *removeAll;
  const ZOR_UC *select;
  const ZOR_UC *startLoop;
  const ZOR_UC *next;
  const ZOR_UC *getMode;
  const ZOR_UC *getStat;
  const ZOR_UC *getStatEx;
  const ZOR_UC *getData;
  const ZOR_UC *setData;
  const ZOR_UC *getSocketPos;
  const ZOR_UC *add;
  const ZOR_UC *destroy;
};

class SISEL_BASE : public SISEL_SPEC {
 public:
  // Most members of any set: the descriptor masks hold this many bits, and
  // every position fits the 16-bit links of the member table.
  static constexpr unsigned MAX_SOCKETS = SI_FD_SETSIZE;
  // The index key: the 4 bytes of a descriptor.
  static constexpr unsigned KEY_BIN_LEN = 4;
  static constexpr unsigned KEY_STR_LEN = 4;

  SISEL_BASE(const SISEL_BASE &) = delete;
  SISEL_BASE &operator=(const SISEL_BASE &) = delete;
  ~SISEL_BASE() override;

  // The accessors every kind answers alike once it has found the member:
  // SI_EINVAL when the socket is no member, else SI_OK.
  int clear(const SI_SOCK *sock, unsigned char mode) override;
  int getMode(const SI_SOCK *sock, unsigned char *mode) override;
  int getStat(const SI_SOCK *sock, unsigned char *stat) override;
  int getStatEx(const SI_SOCK *sock, unsigned char *stat, const SI_SOCK **member,
                const void **data) override;
  unsigned getMaxSockNo() override { return maximum; }
  unsigned char isMember(const SI_SOCK *sock) override {
    return lookup(sock, nullptr) >= 0 ? 1 : 0;
  }
  int getData(const SI_SOCK *sock, const void **data) override;
  int setData(const SI_SOCK *sock, const void *data) override;
  int getSocketPos(const SI_SOCK *sock, unsigned *pos) override;
  // The descriptor at a position below highest; -1 for a free position or
  // one outside the set.
  int getSocketNo(unsigned pos) override;

  // Adds a socket that is no member yet; *pos gets its position. SI_OK;
  // SI_EINVAL for a descriptor the kind cannot hold or a full set;
  // SI_EINTERN internal or index failure (the set is left as it was).
  virtual int add(const SI_SOCK *sock, const void *data, unsigned *pos) = 0;

  // Observers for tests and dumps: members, and the highest position in
  // use + 1.
  int getCount() const { return count; }
  int getHighest() const { return highest; }

 protected:
  // One position of the member table. The descriptor comes first: it is the
  // key the index finds the record by.
  struct MEMBER {
    int fd;               // the member's descriptor; -1 at a free position
    int16_t older;        // next older member, or next free position; NONE
    int16_t newer;        // next newer member; NONE
    const SI_SOCK *sock;  // the owner's record; null at a free position
    const void *data;     // the owner's
  };
  static constexpr int16_t NONE = -1;
  static constexpr MEMBER FREE_MEMBER{-1, NONE, NONE, nullptr, nullptr};
  // A position as a link (positions stay below MAX_SOCKETS).
  static int16_t Link(int pos) { return static_cast<int16_t>(pos); }

  SISEL_BASE(const SISEL_NAMES &traceNames, unsigned initialMax)
      : names(traceNames), maximum(initialMax) {}

  // The member's position, or -1 (with the kind's trace lines under fn when
  // fn is given). The base finds members through the index.
  virtual int lookup(const SI_SOCK *sock, const ZOR_UC *fn);
  // The kind's wanted events and results of the member at pos, as mode and
  // status bits; clearMode removes the events of mode and traces them under
  // names.clear.
  virtual unsigned char modeAt(int pos) = 0;
  virtual unsigned char statusAt(int pos) = 0;
  virtual void clearModeAt(int pos, unsigned char mode) = 0;

  MEMBER &at(int pos) { return members[static_cast<size_t>(pos)]; }
  const MEMBER &at(int pos) const { return members[static_cast<size_t>(pos)]; }

  // init's steps. tooBig traces a maximum above MAX_SOCKETS. allocMembers
  // makes `entries` free positions: SI_OK or SI_EMEMORY (traced under fn).
  bool tooBig(const ZOR_UC *fn, unsigned maxSockNo) const;
  int allocMembers(const ZOR_UC *fn, unsigned entries);
  // The indexed kinds' init: drops what a former init held, raises a
  // maximum below 2 to 2, and makes the member table and the index over it.
  // SI_OK; SI_EMEMORY; SI_EINTERN (the index refused).
  int prepareIndexed(const ZOR_UC *fn, unsigned maxSockNo);
  // Its first half: everything dropped, the maximum set and the member table
  // made, the index not yet. SI_OK; SI_EMEMORY.
  int resetMembers(const ZOR_UC *fn, unsigned maxSockNo);

  // Whether a socket with descriptor fd may join: SI_OK; SI_EINVAL for a
  // negative descriptor or a full set (traced under fn).
  int admit(const ZOR_UC *fn, int fd) const;
  // Takes a position for a new member and indexes it: a free one first,
  // else the one above the highest. SI_OK and *pos; SI_EINVAL for a negative
  // descriptor or a full set; SI_EINTERN when the index fails (nothing has
  // changed then).
  int addIndexed(const ZOR_UC *fn, const SI_SOCK *sock, const void *data, int *pos);
  // set()'s first step where positions are not descriptors: the member's
  // position, after add() ("added to set pos" under names.set and the
  // owner's addMsg) for a socket that is no member yet. SI_OK and *pos, or
  // SI_EINVAL for a null record, or add()'s code.
  int enter(const SI_SOCK *sock, const void *data, int *pos);
  // Finds the member, takes it out of the index and tells the owner it left:
  // SI_OK and *pos; SI_EINVAL no member; SI_EINTERN the index refused (the
  // member stays).
  int removeIndexed(const ZOR_UC *fn, const SI_SOCK *sock, int *pos);
  // Puts the (emptied) position at the front of the free list.
  void pushFree(int pos);
  // Every position below highest becomes free; no members, no free list.
  void clearMembers();
  // The position the index gives for fd, or -1 (dump's FI column).
  int indexedPos(int fd);
  // dump's frame: the column headings followed by the owner's, the end of
  // a position's line after the owner's columns, and the number of
  // positions shown (the used ones and three more, within `entries`).
  void dumpHeadings(FILE *file, const ZOR_UC *headings);
  void dumpLineEnd(FILE *file, int pos);
  int dumpLines(unsigned entries) const;
  // A link as dump shows it: -1 none, -99 outside the table.
  int shownLink(int pos) const {
    return pos < 0 ? -1 : (pos < static_cast<int>(maximum) ? pos : -99);
  }
  static unsigned Low32(const void *p) {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
  }

  const SISEL_NAMES &names;
  int count = 0;                      // members ("sockets in set")
  int highest = 0;                    // highest position in use + 1
  unsigned maximum;                   // most members
  std::unique_ptr<MEMBER[]> members;  // the member table
  int freeList = -1;                  // first free position below highest
  SiSelIIndex index;                  // descriptor -> member (indexed kinds)
};
