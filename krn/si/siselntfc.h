// The counted select set of the Windows build (SISEL_IMPL::F_CONN): members
// in a dense array found through the tree index, as SISEL_SEL_NT has them,
// but the wanted events kept as two plain lists of handles in the form
// WinSock's select takes, so that a wait costs two block copies however
// many members the set has.
//
//   - Only READ and WRITE can be wanted; READ_PRI in a mode is ignored.
//   - Adding a wanted event appends the handle to its list; dropping one
//     moves the list's last handle into its place (the lists are in no
//     order).
//   - Positions come from the free list of a fixed-record table named
//     "SISEL", one record a position: a removed member's position is the
//     next one handed out (last freed first), else the lowest never used.
//   - After select() the sockets with results form a list that next()
//     walks: those that are only writable first, then the readable ones
//     (also when they are writable too), each group in descending handle
//     order. A member is reported once, with read and write as its results
//     (readPri is always 0). Unlike the other kinds, next() does not pass
//     over a member whose results were not asked for through the flags.
//   - A member whose handle was closed behind the set's back makes the wait
//     fail; select() then gives 1 and the set stays in closed mode until
//     the next select(): next() reports the closed members with
//     SI_EINVAL_SOCK and passes over the live ones, and getStat() gives
//     SISEL::INVAL_SOCK for a closed member, 0 for a live one.
//   - A wait refused as a whole (both lists empty among them) sleeps for the
//     time-out (SISEL_I_EINVAL_PAUSE_MS without one) and selects nothing.
//
// The object holds four handle lists of 256 KB each: create it on the heap
// (SISEL_IMPL does). Codes and thread rules as in krn/si/sisel.h.
#pragma once

#include <memory>

#include "krn/fi/fi.h"
#include "krn/si/siselbase.h"

#if defined(_WIN32)

class SISEL_SEL_NT_FC : public SISEL_BASE {
 public:
  SISEL_SEL_NT_FC();
  ~SISEL_SEL_NT_FC() override;

  int init(unsigned maxSockNo) override;
  int set(const SI_SOCK *sock, unsigned char mode, const void *data,
          unsigned char absolute) override;
  int clearSet() override;
  // reorganize is not used: positions never move.
  int remove(const SI_SOCK *sock, unsigned char reorganize) override;
  // The owner hears resetMsg, then removeMsg for every member.
  int removeAll() override;
  int select(int timeoutMs, unsigned *selected) override;
  int startLoop() override;
  int next(unsigned char *read, unsigned char *readPri, unsigned char *write, const SI_SOCK **sock,
           const void **data) override;
  void dump(FILE *file) override;
  // Any handle but a negative one can be a member.
  int add(const SI_SOCK *sock, const void *data, unsigned *pos) override;

  // Observers for tests: the handle lists as select gets them.
  const SI_FD_MASK &readList() const { return rdList; }
  const SI_FD_MASK &writeList() const { return wrList; }
  // One above the highest handle ever added (never lowered).
  int getHighestFd() const { return highestFd; }

 private:
  // What a position holds beside its member record.
  struct EVENTS {
    unsigned char mode;    // wanted: READ, WRITE
    unsigned char status;  // results of the last wait: READ, WRITE
    int readyNext;         // next position of the ready list; -1 end
  };

  unsigned char modeAt(int pos) override { return events[static_cast<size_t>(pos)].mode; }
  unsigned char statusAt(int pos) override;
  void clearModeAt(int pos, unsigned char mode) override;

  EVENTS &ev(int pos) { return events[static_cast<size_t>(pos)]; }
  // The member's wanted events gain `bits` (appended to the lists) or lose
  // them (taken out of the lists).
  void want(int pos, unsigned char bits);
  void unwant(int pos, unsigned char bits);
  void traceMode(const ZOR_UC *fn, int pos);
  // The ready list: every member leaves it (statuses cleared), or one
  // member does (the head and cursor step past it).
  void clearReady();
  void unlinkReady(int pos);
  // The results of a wait into statuses and the ready list.
  void collect();
  // Whether a peek finds the member's handle closed.
  bool closedAt(int pos) const;
  // The record table of the positions: made for `maximum` records (SI_OK;
  // SI_EMEMORY; SI_EINTERN when it cannot be laid out), or dropped.
  int makeTable(const ZOR_UC *fn);
  void dropTable();
  // Everything init made goes: the set takes no member until the next init.
  void dropAll(const ZOR_UC *fn);

  SI_FD_MASK rdList;  // handles that want READ, in no order
  SI_FD_MASK wrList;  // handles that want WRITE
  SI_FD_MASK rdRes;   // what the wait works on
  SI_FD_MASK wrRes;
  std::unique_ptr<EVENTS[]> events;  // parallel to the members
  std::unique_ptr<unsigned char[]> tableMem;
  FT_TABLE *table = nullptr;  // its free list hands out the positions
  int readyHead = -1;         // first position with results; -1 none
  int cursor = -1;            // position next() returns next; -1 none
  bool closed = false;        // the last wait met a closed handle
  int highestFd = 0;
};

#endif
