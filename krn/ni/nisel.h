// NI select sets: one thread waits on many NI handles at once, then walks
// the handles that became ready, each with the events it is ready for and
// the user pointer stored with it.
//
// An NI set stands on a select set of the socket interface (krn/si/sisel.h)
// and translates between handles and their sockets: a listen handle brings
// its IP socket and its local stream socket (each when open), any other
// usable handle its connection socket, and a buffered handle takes part
// through the buffered layer's hooks (NiBufISel*, niint.h), which can
// declare it ready without any socket event.
//
// Event bits (one byte): NI_READ 1, NI_WRITE 2, NI_CONNECT 4 (ni.h). A
// listen handle takes NI_CONNECT only, a plain connection or datagram
// handle NI_READ and NI_WRITE, a buffered handle all three.
//
// Thread safety: one thread uses a set at a time. A buffered member's own
// calls, on any thread, change what the set registers for it (its socket's
// events, its place in the ready list); the set's guard orders those
// changes with the set's operations, and a change made while the set waits
// is only noted and applied when the wait ends (the wait reads the
// registrations unguarded). Different sets are independent. No operation
// throws or ends the process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "krn/ni/ni.h"
#include "krn/si/sisel.h"

struct NITAB;    // handle table entry (krn/ni/niint.h)
struct NI_XHDL;  // a buffered handle's extension (krn/ni/niint.h)
class NiIHdlRef;

/* ------------------------------------------------------------ interface */

class NISEL {
 public:
  static constexpr unsigned char READ = NI_READ;
  static constexpr unsigned char WRITE = NI_WRITE;
  static constexpr unsigned char CONNECT = NI_CONNECT;

  // Results are 0 or NIE codes unless said otherwise; see NISEL_IMPL.
  virtual int init(unsigned maxSockets) = 0;
  virtual int set(NI_HDL hdl, unsigned char mode, const void *pData, unsigned char replace) = 0;
  virtual int clear(NI_HDL hdl, unsigned char mode) = 0;
  virtual int remove(NI_HDL hdl, unsigned char optimize) = 0;
  virtual int removeAll() = 0;
  virtual int select(int timeout, unsigned *pCount) = 0;
  virtual int startLoop() = 0;
  virtual int next(unsigned char *pRead, unsigned char *pWrite, unsigned char *pConnect, int *pHdl,
                   const void **ppData) = 0;
  virtual int next2(unsigned char *pRead, unsigned char *pReadPri, unsigned char *pWrite,
                    unsigned char *pConnect, const SI_SOCK **ppSock, int *pHdl,
                    const void **ppData) = 0;
  virtual int getMode(NI_HDL hdl, unsigned char *pMode) = 0;
  virtual int getStat(NI_HDL hdl, unsigned char *pStat) = 0;
  virtual unsigned getMaxSockNo() = 0;
  virtual unsigned char isMember(NI_HDL hdl) = 0;
  virtual int getData(NI_HDL hdl, const void **ppData) = 0;
  virtual int setData(NI_HDL hdl, const void *pData) = 0;
  virtual void dump(FILE *file) = 0;
  virtual unsigned getError() = 0;
  virtual ~NISEL() = default;
};

/* ------------------------------------------------------ implementation */

struct NISEL_IMPL : public NISEL, public SISEL_IMPL {
 public:
  // Two doubly linked lists threaded through the entries.
  struct LIST {
    int16_t head = -1;  // a position, or -1
    int32_t count = 0;
  };
  // One per position of the socket-level set.
  struct ENTRY {
    int32_t hdl;   // owner of the socket at this position; -1 free or none
    int16_t next;  // neighbours in the list holding the entry; -1 none
    int16_t prev;
    // The owner's opening of its slot: a number repeats after eight
    // openings, and a place is its owner's only while that opening lasts.
    uint32_t opening;
  };
  static_assert(sizeof(ENTRY) == 12);

  // The socket-level set tells the NI set through these how its positions
  // come, go and move, so that the entry array stays parallel to them.
  class CB_FUNCS_IMPL : public SISEL_SPEC::CB_FUNCS {
   public:
    void createMsg(unsigned count) override;
    void addMsg(unsigned pos) override;
    void moveMsg(unsigned from, unsigned to) override;
    void removeMsg(unsigned pos) override;
    void resetMsg() override;
    void selectMsg(unsigned pos) override;
    void dumpEntryMsg(FILE *file, int pos) override;
    NISEL_IMPL *mSet = nullptr;
  };

  // A new set with the socket implementation *pImpl (null: the default),
  // not yet initialised; null when that implementation cannot be made
  // (NIEINTERN recorded).
  static NISEL_IMPL *createSet(const unsigned char *pImpl);
  ~NISEL_IMPL() override;

  // Sizes the set (the socket set takes at least 2, at most 32768). 0;
  // NIEINVAL above 32768; NIEINTERN when memory or the index fails.
  int init(unsigned maxSockets) override;
  // Adds the handle or adds bits to its mode (replace 1: the bits become
  // its whole mode). The user pointer is kept only when the handle enters.
  // 0; NIEINVAL for an invalid handle, bits its kind does not take, or a
  // full set; NIEINTERN; a buffered hook's code.
  int set(NI_HDL hdl, unsigned char mode, const void *pData, unsigned char replace) override;
  // Removes bits (checked as for set); the handle stays a member. 0;
  // NIEINVAL (also: no member); NIEINTERN; a buffered hook's code.
  int clear(NI_HDL hdl, unsigned char mode) override;
  // Takes the handle out; optimize 1 lets the socket set compact. 0;
  // NIEINVAL (also: no member); NIEINTERN; a buffered hook's code.
  int remove(NI_HDL hdl, unsigned char optimize) override;
  // Every handle leaves. 0, NIEINTERN or a buffered hook's code.
  int removeAll() override;
  // Waits until a handle is ready or the time-out (ms; -1 no limit, 0
  // looks) passes; the tries after events that made no handle ready share
  // the call's time-out. 0 with *pCount the ready handles (0: time-out);
  // NIEINTERN when the wait fails.
  int select(int timeout, unsigned *pCount) override;
  int startLoop() override;
  // The next ready handle: *pHdl (-1 at the end, again on every later
  // call), each given flag 0 or 1, the user pointer. 0 or NIEINTERN.
  int next(unsigned char *pRead, unsigned char *pWrite, unsigned char *pConnect, int *pHdl,
           const void **ppData) override;
  int next2(unsigned char *pRead, unsigned char *pReadPri, unsigned char *pWrite,
            unsigned char *pConnect, const SI_SOCK **ppSock, int *pHdl,
            const void **ppData) override;
  // Requested / ready NI bits of a member. 0; NIEINVAL no member or invalid
  // handle; NIEINTERN.
  int getMode(NI_HDL hdl, unsigned char *pMode) override;
  int getStat(NI_HDL hdl, unsigned char *pStat) override;
  unsigned getMaxSockNo() override;
  // 1 member, 0 not (also for an invalid handle).
  unsigned char isMember(NI_HDL hdl) override;
  int getData(NI_HDL hdl, const void **ppData) override;
  int setData(NI_HDL hdl, const void *pData) override;
  void dump(FILE *file) override;
  // Socket mismatches found by the last select.
  unsigned getError() override { return mErrors; }

  virtual int selectInt(int timeout, unsigned *pCount, unsigned char *pRetry);

  // The socket-level operations of the same names stay reachable.
  using SISEL_IMPL::clear;
  using SISEL_IMPL::getData;
  using SISEL_IMPL::getMode;
  using SISEL_IMPL::getStat;
  using SISEL_IMPL::isMember;
  using SISEL_IMPL::next;
  using SISEL_IMPL::remove;
  using SISEL_IMPL::set;
  using SISEL_IMPL::setData;

  // For the buffered layer's hooks: its ready list, list upkeep that never
  // links an entry twice, and a socket-level failure as an NI code.
  LIST *readyList() { return &mReadyList; }
  void listInsert(LIST *pList, int16_t pos);
  void listRemove(LIST *pList, int16_t pos);
  int setError(int sirc, const ZOR_UC *function, NI_HDL hdl);
  SISEL_SPEC *spec() const { return specImpl; }
  // First of the buffered handles whose extension names this set (linked
  // through the extensions; the buffered layer keeps the chain).
  NI_XHDL **bufMembers() { return &mBufMembers; }
  // The handle hdl in its opening `opening` (closed) leaves the ready list;
  // its place goes at the next select.
  void leaveReadyList(NI_HDL hdl, uint32_t opening);
  const ZOR_UC *name() const { return mName; }
  // Held by the set's operations, except while the set waits or waits for
  // a member's turn (a member in its turn takes the guard: the turn comes
  // first), and by a buffered member's change. Recursive: processing a
  // member's events in the set's walk changes that member's registration.
  std::recursive_mutex &guard() { return mGuard; }
  // Under the guard: whether the set is in its wait, when the socket-level
  // registrations may not change; a member's change then only notes itself
  // (noteChanged) and the set applies it once the wait has ended.
  bool waiting() const { return mWaiting; }
  void noteChanged() { mChanged = true; }
  // Under the guard, while waiting: the socket sockNo of a member that
  // left the buffered layer gets mode `mode` after the wait, and leaves the
  // ready list.
  void deferPlainMode(int sockNo, unsigned char mode);

  // Observers for tests: entries, lists and the iterator.
  const ENTRY *entries() const { return mEntries; }
  unsigned maxEntries() const { return mMaxEntries; }
  const LIST &selList() const { return mSelList; }
  int16_t nextPos() const { return mNext; }

 private:
  NISEL_IMPL();
  // Advances the iterator as listRemove does (unused by the set itself).
  void incNext();
  int clearError(int sirc, const ZOR_UC *function, NI_HDL hdl);
  int removeError(int sirc, const ZOR_UC *function, NI_HDL hdl);
  // Frees the place of a closed handle that holds sock's descriptor (or
  // names the buffered handle p as the owner of its own), before p sets.
  void takePlace(NITAB *p, SI_SOCK *sock);
  int queryBits(NI_HDL hdl, const ZOR_UC *fn, const ZOR_UC *what, bool status, unsigned char *pOut);
  // One step of next2; `handedOut`: *ppSock goes to the caller, whose
  // connection's descriptor thus leaves the layer.
  int nextStep(unsigned char *pRead, unsigned char *pReadPri, unsigned char *pWrite,
               unsigned char *pConnect, const SI_SOCK **ppSock, int *pHdl, const void **ppData,
               bool handedOut);
  void unlinkAll(LIST *pList);
  const ZOR_UC *listName(const LIST *pList) const {
    return pList == &mSelList ? cU("sel") : cU("buf");
  }

  ZOR_UC mName[8] = {};
  ENTRY *mEntries = nullptr;
  uint32_t mMaxEntries = 0;
  LIST mSelList;    // positions the last select reported (plain and listen)
  LIST mReadyList;  // positions of buffered handles that are ready by themselves
  int16_t mNext = -1;
  unsigned char mInReadyList = 0;
  CB_FUNCS_IMPL mCbFuncs;
  int32_t mSetHdl = -1;
  uint32_t mSetOpening = 0;  // the opening of mSetHdl
  uint32_t mSelPos = 0;
  uint32_t mRiServers = 0;
  uint32_t mErrors = 0;
  uint32_t mTries = 0;
  NI_XHDL *mBufMembers = nullptr;
  // The members this set holds during its wait, by position: a close of
  // one of them wakes the wait, and its place goes.
  struct HELD;
  std::vector<HELD> mHeld;
  uint32_t mUsedTop = 0;  // above every position that has held a socket since the last reset
  // Positions of plain members that owe the layer's own bytes and whose
  // writability the current select waits for although their caller did
  // not ask for it (in order): that event is the layer's, not reported.
  std::vector<uint32_t> mOwedWatch;
  // Positions of plain members whose read keeps data for the caller that
  // the socket no longer shows (in order): ready for reading all the same.
  std::vector<uint32_t> mHeldReady;
  // Indexes into mHeld of plain members that owe or keep bytes of the
  // layer's own (filled by holdMembers).
  std::vector<uint32_t> mOwedCand;
  // Sends what plain members owe of the layer's own bytes; watches the
  // writability of those whose socket did not take all (see mOwedWatch).
  void pushOwed(bool watch);
  // Their writability no longer waited for.
  void unwatchOwed();
  bool owedWatched(uint32_t pos) const;
  bool heldReady(uint32_t pos) const;
  // Holds every open member; true when one was found closed.
  bool holdMembers();
  void dropMembers();
  // The hold on the member at pos during the wait, or null.
  const NiIHdlRef *heldAt(uint32_t pos) const;
  // The place at pos goes: out of its list, its socket out of the set.
  void dropPlace(uint32_t pos);
  // The list that links the entry at pos, or null.
  LIST *listHolding(int16_t pos);
  // Buffered members closed by other threads leave the set, in the thread
  // that uses the set (every set call and select begins so).
  void sweep();
  // What members changed during the wait goes to the socket-level set and
  // the ready list (under the guard, after the wait).
  void applyChanged();

  std::recursive_mutex mGuard;
  bool mWaiting = false;  // under mGuard
  bool mChanged = false;  // under mGuard: a member noted a change
  struct PLAIN_MODE {
    int sockNo;
    unsigned char mode;
  };
  std::vector<PLAIN_MODE> mPlainModes;  // under mGuard (deferPlainMode)
};

/* ------------------------------------------------------ C functions */
// A null set is refused with NIEINVAL ("%s: parameter invalid (pSet ==
// NULL)") by every function but NiSelIsMember; NiSelGetError gives 0 and
// NiSelDump nothing for it.

// NiSelNewSet2(pNewSelSet, 2048).
int NiSelNewSet(NISEL_IMPL **pNewSelSet);
// A new set for maxSockets sockets (0 and 1 give 2) in *pNewSelSet. 0;
// NIEINVAL for a null pointer, a negative count or one above 32768;
// NIEINTERN.
int NiSelNewSet2(NISEL_IMPL **pNewSelSet, int maxSockets);
// As NiSelNewSet2 with the socket implementation *pImpl (SISEL_IMPL::POLL,
// SELECT or F_CONN; null the default); NIEINVAL for another.
int NiSelNewSet3(NISEL_IMPL **pNewSelSet, int maxSockets, const unsigned char *pImpl);
// *pSelSet becomes null, then the set it held is destroyed. 0 or NIEINVAL.
int NiSelDestroySet(NISEL_IMPL **pSelSet);
int NiSelSet(NISEL_IMPL *pSet, NI_HDL hdl, unsigned char mode, const void *pData);
// Removes bits (bits the kind does not take are dropped silently); a
// member left without bits leaves the set. 0 also for a non-member.
int NiSelClear(NISEL_IMPL *pSet, NI_HDL hdl, unsigned char mode);
int NiSelClearSet(NISEL_IMPL *pSet);
// 0 when a handle is ready, NIETIMEOUT when none, else select's code.
int NiSelSelect(NISEL_IMPL *pSet, int timeout);
// The next ready handle (outputs optional), -1 at the end or on an error;
// NIEINVAL for a null set.
NI_HDL NiSelNext(NISEL_IMPL *pSet, unsigned char *pRead, unsigned char *pWrite,
                 unsigned char *pConnect, const void **ppData);
// 1 member, 0 not; checks the handle before the set.
int NiSelIsMember(NISEL_IMPL *pSet, NI_HDL hdl);
int NiSelGetError(NISEL_IMPL *pSet);
void NiSelDump(NISEL_IMPL *pSet, FILE *pFile);
