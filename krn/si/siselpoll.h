// The poll-based select set, the default implementation of SISEL.
//
// Members live in a dense array of poll entries that goes to SiPoll
// unchanged; a tree index over the descriptors finds a member; the positions
// of removed members are reused through a free list, and the array is
// compacted when more than half of its used range has become holes (only
// when remove() is allowed to reorganise). Positions are indexes into the
// array; they are what the owner's callbacks see.
//
// Codes and thread rules as in krn/si/sisel.h. Any descriptor number can be a
// member (poll has no descriptor limit). A member whose descriptor was closed
// behind the set's back comes back from the wait marked invalid and next()
// reports it with SI_EINVAL_SOCK, so the owner can remove it.
#pragma once

#include <memory>

#include "krn/si/siselbase.h"

class SISEL_POLL : public SISEL_BASE {
 public:
  // Fragmentation (highest / count) above which a removal compacts.
  static constexpr double OPTIMIZE_FRAG_VAL = 2.0;

  SISEL_POLL();
  ~SISEL_POLL() override = default;

  int init(unsigned maxSockNo) override;
  int set(const SI_SOCK *sock, unsigned char mode, const void *data,
          unsigned char absolute) override;
  int clearSet() override;
  int remove(const SI_SOCK *sock, unsigned char reorganize) override;
  int removeAll() override;
  int select(int timeoutMs, unsigned *selected) override;
  int startLoop() override;
  int next(unsigned char *read, unsigned char *readPri, unsigned char *write, const SI_SOCK **sock,
           const void **data) override;
  void dump(FILE *file) override;

  // Any descriptor but a negative one can be a member.
  int add(const SI_SOCK *sock, const void *data, unsigned *pos) override;
  // Moves the members of the highest positions into the holes below and
  // ends any walk. SI_OK; SI_EINTERN when the index fails: the moves done so far stay,
  // and highest and the free list are made right again for them.
  int optimizeSet();

 private:
  unsigned char modeAt(int pos) override;
  unsigned char statusAt(int pos) override;
  void clearModeAt(int pos, unsigned char mode) override;

  SI_POLL_FD &fdAt(int pos) { return pollFds[static_cast<size_t>(pos)]; }
  // Lets highest end at the last member and puts every hole below it on the
  // free list: the state after an interrupted compaction.
  void rebuildFreeList();

  std::unique_ptr<SI_POLL_FD[]> pollFds;  // parallel to the members; hole: fd -1
  unsigned cursor = MAX_SOCKETS;          // next position next() examines; 32768: none
};
