// Select sets of the socket interface: a collection of sockets, each with the
// events its owner waits for and one pointer of user data, that waits on all
// of them at once and then reports, one by one, the sockets on which
// something happened.
//
//   SISEL        the abstract set (the operations every set offers);
//   SISEL_SPEC   base of the implementations; carries the owner's callbacks;
//   SISEL_IMPL   the facade: owns one implementation chosen at creation;
//   SISEL_POLL   poll-based implementation, the default (krn/si/siselpoll.h);
//   SISEL_SELECT select-based, members found by descriptor (siselsel.h);
//   SISEL_SEL_NT select-based, members found through a tree index (siselsel.h).
//
// Every operation returns an SI code (krn/si/si.h) unless said otherwise:
// SI_OK; SI_EINVAL for a socket that is not a member, a descriptor that
// cannot be one, a full set or a bad parameter; SI_EINVAL_SOCK, also
// SI_EINVAL and SI_EINTERN from next() as described there; SI_EINTERN when
// the wait or the set's index fails; SI_EMEMORY when memory runs out.
//
// A set keeps a pointer to the caller's SI_SOCK, not a copy: the record must
// live, with its socketNo unchanged, while the socket is a member. Members are
// found by descriptor. The user data pointer is the owner's; the set never
// looks at it.
//
// Thread safety: a set takes no lock; one thread uses a set at a time.
// Different sets are independent, except that the poll set and SISEL_SEL_NT
// each hold one of the tree index's process-wide descriptors (256 in all,
// shared with other users) from init() to destruction.
//
// No operation throws; no operation ends the process.
#pragma once

#include <cstdio>

#include "krn/si/si.h"

/* ------------------------------------------------------------- the set */

class SISEL {
 public:
  // Mode bits (what to wait for) and status bits (what happened).
  static constexpr unsigned char READ = 1;           // readable
  static constexpr unsigned char WRITE = 2;          // writable
  static constexpr unsigned char READ_PRI = 8;       // priority (out-of-band) data
  static constexpr unsigned char INVAL_SOCK = 0x40;  // status: descriptor no longer valid
  static constexpr unsigned char SOCK_ERROR = 0x80;  // status: hang-up or error

  // Prepares an empty set for at most maxSockNo members; called once, right
  // after creation. SI_EINVAL above 32768; SI_EMEMORY no memory; SI_EINTERN
  // index set-up failed.
  virtual int init(unsigned maxSockNo) = 0;
  // Makes sock a member when it is not one (recording sock and data), then
  // adds the events of mode; with absolute 1 the wanted events become exactly
  // mode. For a member, data is ignored (see setData). SI_EINVAL for a
  // descriptor that cannot be a member or when the set is full; SI_EINTERN
  // index failure (the set is left as it was).
  virtual int set(const SI_SOCK *sock, unsigned char mode, const void *data,
                  unsigned char absolute) = 0;
  // Removes the events of mode; the socket stays a member. SI_EINVAL no
  // member.
  virtual int clear(const SI_SOCK *sock, unsigned char mode) = 0;
  // Every member waits for nothing; members stay. SI_OK.
  virtual int clearSet() = 0;
  // The socket leaves the set. reorganize 1 lets the set reorganise itself
  // (the poll set compacts, which ends a walk in progress); 0 says a walk over
  // the results is in progress and must go on with the members after this
  // one. SI_EINVAL no member; SI_EINTERN the index failed (the member
  // stays), or a compaction failed (the member has left and the set is
  // consistent).
  virtual int remove(const SI_SOCK *sock, unsigned char reorganize) = 0;
  // All members leave; the maximum stays. SI_OK, or SI_EINTERN when the
  // index cannot be made again (the set is then empty and retries on the
  // next set()).
  virtual int removeAll() = 0;
  // Waits until a member shows a wanted event or timeoutMs passes (-1 no
  // limit, 0 only looks), keeps the results and puts the walk to the start.
  // *selected (optional): sockets with results. A time-out is SI_OK with 0
  // selected. SI_EINTERN when the wait fails.
  virtual int select(int timeoutMs, unsigned *selected) = 0;
  // Puts the walk back to the start of the last results. SI_OK.
  virtual int startLoop() = 0;
  // Reports the next member with results: *sock and *data (data optional)
  // get its record and user data, and each of read, readPri, write that is
  // given gets 1 or 0. A member with none of the events asked for through
  // non-null flags is passed over. At the end *sock and *data become null
  // and the result is SI_OK, again on every further call. SI_EINVAL_SOCK:
  // the member's descriptor is no longer valid; the poll set also reports a
  // hang-up (SI_EINVAL) and an error (SI_EINTERN) so; *sock and *data are
  // set and the walk goes on after it.
  virtual int next(unsigned char *read, unsigned char *readPri, unsigned char *write,
                   const SI_SOCK **sock, const void **data) = 0;
  // Wanted events as mode bits / results of the last select as status bits.
  // SI_EINVAL no member.
  virtual int getMode(const SI_SOCK *sock, unsigned char *mode) = 0;
  virtual int getStat(const SI_SOCK *sock, unsigned char *stat) = 0;
  // The maximum in force after init.
  virtual unsigned getMaxSockNo() = 0;
  // 1 member, 0 not.
  virtual unsigned char isMember(const SI_SOCK *sock) = 0;
  // Read or replace the member's user data. SI_EINVAL no member.
  virtual int getData(const SI_SOCK *sock, const void **data) = 0;
  virtual int setData(const SI_SOCK *sock, const void *data) = 0;
  // Writes the set's state to a stream or trace handle (null: stderr).
  virtual void dump(FILE *file) = 0;
  virtual ~SISEL() = default;
};

// The bits as global bytes, for code that does not name the class.
inline constexpr unsigned char SISEL_READ = SISEL::READ;
inline constexpr unsigned char SISEL_READ_PRI = SISEL::READ_PRI;
inline constexpr unsigned char SISEL_WRITE = SISEL::WRITE;
inline constexpr unsigned char SISEL_INVAL_SOCK = SISEL::INVAL_SOCK;
inline constexpr unsigned char SISEL_SOCK_ERROR = SISEL::SOCK_ERROR;

/* ------------------------------------------------- the implementations */

class SISEL_SPEC : public SISEL {
 public:
  // Callbacks through which an implementation tells its owner how positions
  // are created, filled, moved and emptied, so that the owner can keep a
  // table parallel to the implementation's. The owner keeps the object alive
  // while it is registered; the set never deletes it.
  class CB_FUNCS {
   public:
    // `count` positions (0 .. count-1) are prepared; end of a successful init.
    virtual void createMsg(unsigned count) = 0;
    // A socket entered the set at pos; before its events are set.
    virtual void addMsg(unsigned pos) = 0;
    // The member at `from` now lives at `to` (compaction of the poll set).
    virtual void moveMsg(unsigned from, unsigned to) = 0;
    // The member at pos left the set (after it left the index, before the
    // position can be reused).
    virtual void removeMsg(unsigned pos) = 0;
    // All members left (removeAll).
    virtual void resetMsg() = 0;
    // next() visits the member at pos, which has results; before it decides
    // whether to report it.
    virtual void selectMsg(unsigned pos) = 0;
    // dump() asks for the owner's own columns of pos, or its headings for -1.
    virtual void dumpEntryMsg(FILE *file, int pos) = 0;

   protected:
    ~CB_FUNCS() = default;
  };

  // Registers (or with null removes) the owner's callbacks; not owned.
  void regCBFunc(CB_FUNCS *cb) { cbFuncs = cb; }

  // The descriptor at a position, -1 for a free position or one outside
  // the set.
  virtual int getSocketNo(unsigned pos) = 0;
  // The member's position (the number the callbacks see). SI_EINVAL no
  // member.
  virtual int getSocketPos(const SI_SOCK *sock, unsigned *pos) = 0;
  // Status as getStat, and the member's record and (optional) user data.
  virtual int getStatEx(const SI_SOCK *sock, unsigned char *stat, const SI_SOCK **member,
                        const void **data) = 0;

 protected:
  CB_FUNCS *cbFuncs = nullptr;  // the owner's callbacks, null until registered
};

/* ------------------------------------------------------------ the facade */

class SISEL_IMPL : public SISEL {
 public:
  // Implementation types.
  static constexpr unsigned char POLL = 0;    // poll-based (the default)
  static constexpr unsigned char SELECT = 1;  // select-based, by descriptor
  static constexpr unsigned char F_CONN = 2;  // Windows: the counted select set; else poll-based

  SISEL_IMPL() = default;
  SISEL_IMPL(const SISEL_IMPL &) = delete;
  SISEL_IMPL &operator=(const SISEL_IMPL &) = delete;
  // Deletes the implementation.
  ~SISEL_IMPL() override;

  // The sixteen operations forward to the implementation. Before an
  // implementation is added they return SI_EINTERN (nothing for dump, 0 for
  // the queries that return a value).
  int init(unsigned maxSockNo) override;
  int set(const SI_SOCK *sock, unsigned char mode, const void *data,
          unsigned char absolute) override;
  int clear(const SI_SOCK *sock, unsigned char mode) override;
  int clearSet() override;
  int remove(const SI_SOCK *sock, unsigned char reorganize) override;
  int removeAll() override;
  int select(int timeoutMs, unsigned *selected) override;
  int startLoop() override;
  int next(unsigned char *read, unsigned char *readPri, unsigned char *write, const SI_SOCK **sock,
           const void **data) override;
  int getMode(const SI_SOCK *sock, unsigned char *mode) override;
  int getStat(const SI_SOCK *sock, unsigned char *stat) override;
  unsigned getMaxSockNo() override;
  unsigned char isMember(const SI_SOCK *sock) override;
  int getData(const SI_SOCK *sock, const void **data) override;
  int setData(const SI_SOCK *sock, const void *data) override;
  void dump(FILE *file) override;

  // Creates the implementation: null, POLL and F_CONN give a SISEL_POLL,
  // SELECT a SISEL_SELECT. In the Windows build null gives SISEL_SEL_NT (a
  // SISEL_POLL when WinSock's poll is bound and ZOR_USE_WSAPOLL is set),
  // POLL a SISEL_POLL, SELECT a SISEL_SEL_NT and F_CONN the counted
  // SISEL_SEL_NT_FC (krn/si/siselntfc.h). SI_EINVAL for another type;
  // SI_EMEMORY when it cannot be created.
  // A second call replaces (and deletes) the implementation held.
  virtual int addSpecImpl(const unsigned char *implType);

  // A new facade with its implementation, or null (addSpecImpl failed).
  // The caller calls init next and deletes the facade at the end.
  static SISEL_IMPL *createSet(unsigned char *implType);

  // The implementation, for an owner that registers its callbacks
  // (regCBFunc) before init; null before addSpecImpl.
  SISEL_SPEC *getSpecImpl() const { return specImpl; }

 protected:
  SISEL_SPEC *specImpl = nullptr;  // owned
};

/* ------------------------------------------------ plain function interface */
// All take the facade first and do not check it.

// *set becomes null; creates a set of the default kind and inits it. SI_OK
// and the set in *set; SI_EMEMORY when it cannot be created; else init's code (the set
// is deleted).
int SiSelNewSet(SISEL_IMPL **set, unsigned maxSockNo);
// Deletes *set when there is one and sets *set to null. SI_OK.
int SiSelDestroySet(SISEL_IMPL **set);
int SiSelSet(SISEL_IMPL *set, const SI_SOCK *sock, unsigned char mode,
             const void *data);  // set(.., 0)
int SiSelSetAbs(SISEL_IMPL *set, const SI_SOCK *sock, unsigned char mode,
                const void *data);  // set(.., 1)
int SiSelClear(SISEL_IMPL *set, const SI_SOCK *sock, unsigned char mode);
int SiSelClearSet(SISEL_IMPL *set);
int SiSelRemove(SISEL_IMPL *set, const SI_SOCK *sock);  // remove(sock, 1)
int SiSelRemoveAll(SISEL_IMPL *set);
int SiSelSelect(SISEL_IMPL *set, int timeoutMs, unsigned *selected);
int SiSelStartLoop(SISEL_IMPL *set);
int SiSelNext(SISEL_IMPL *set, unsigned char *read, unsigned char *readPri, unsigned char *write,
              const SI_SOCK **sock, const void **data);
int SiSelMode(SISEL_IMPL *set, const SI_SOCK *sock, unsigned char *mode);  // getMode
int SiSelStat(SISEL_IMPL *set, const SI_SOCK *sock, unsigned char *stat);  // getStat
unsigned getMaxSockNo(SISEL_IMPL *set);
unsigned char isMember(SISEL_IMPL *set, const SI_SOCK *sock);
int getData(SISEL_IMPL *set, const SI_SOCK *sock, const void **data);
int setData(SISEL_IMPL *set, const SI_SOCK *sock, const void *data);
void dump(SISEL_IMPL *set, FILE *file);
