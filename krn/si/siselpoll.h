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
// reports it with 2, so the owner can remove it.
#pragma once

#include <memory>

#include "krn/si/sisel.h"
#include "krn/si/siselint.h"

class SISEL_POLL : public SISEL_SPEC {
 public:
  static constexpr unsigned MAX_SOCKETS = 32768;
  static constexpr unsigned KEY_BIN_LEN = 4;
  static constexpr unsigned KEY_STR_LEN = 4;
  // Fragmentation (highest / count) above which a removal compacts.
  static constexpr double OPTIMIZE_FRAG_VAL = 2.0;

  SISEL_POLL() = default;
  SISEL_POLL(const SISEL_POLL&) = delete;
  SISEL_POLL& operator=(const SISEL_POLL&) = delete;
  ~SISEL_POLL() override;

  int init(unsigned maxSockNo) override;
  int set(const SI_SOCK* sock, unsigned char mode, const void* data, unsigned char absolute) override;
  int clear(const SI_SOCK* sock, unsigned char mode) override;
  int clearSet() override;
  int remove(const SI_SOCK* sock, unsigned char reorganize) override;
  int removeAll() override;
  int select(int timeoutMs, unsigned* selected) override;
  int startLoop() override;
  int next(unsigned char* read, unsigned char* readPri, unsigned char* write, const SI_SOCK** sock,
           const void** data) override;
  int getMode(const SI_SOCK* sock, unsigned char* mode) override;
  int getStat(const SI_SOCK* sock, unsigned char* stat) override;
  unsigned getMaxSockNo() override { return maximum; }
  unsigned char isMember(const SI_SOCK* sock) override;
  int getData(const SI_SOCK* sock, const void** data) override;
  int setData(const SI_SOCK* sock, const void* data) override;
  void dump(FILE* file) override;
  int getSocketNo(unsigned pos) override;
  int getSocketPos(const SI_SOCK* sock, unsigned* pos) override;
  int getStatEx(const SI_SOCK* sock, unsigned char* stat, const SI_SOCK** member, const void** data) override;

  // Adds a new member; *pos gets its position. 0; 1 negative descriptor or
  // set full; 14 internal or index failure (the set is left as it was).
  int add(const SI_SOCK* sock, const void* data, unsigned* pos);
  // Moves the members of the highest positions into the holes below and
  // ends any walk. 0; 14 when the index fails: the moves done so far stay,
  // and highest and the free list are made right again for them.
  int optimizeSet();

  // Observers for tests and dumps.
  int getCount() const { return count; }
  int getHighest() const { return highest; }

 private:
  // A member entry, parallel to the poll entries.
  struct FD_EL {
    const SI_SOCK* sock;  // null in a hole
    const void* data;     // the owner's
    FD_EL* nextFree;      // next free position; null for a member
  };

  // The member's position, or -1 (traced under fn at level 2 when fn given).
  int lookup(const SI_SOCK* sock, const char* fn);
  // Lets highest end at the last member and puts every hole below it on the
  // free list: the state after an interrupted compaction.
  void rebuildFreeList();
  static unsigned char statusOf(int revents);

  int count = 0;                       // members ("sockets in set")
  int highest = 0;                     // highest position in use + 1
  unsigned maximum = MAX_SOCKETS;      // maximum members, 2..32768 after init
  std::unique_ptr<SI_POLL_FD[]> pollFds;  // `maximum` entries; hole: fd -1
  unsigned cursor = MAX_SOCKETS;       // next position next() examines; 32768: none
  std::unique_ptr<FD_EL[]> members;    // `maximum` entries
  FD_EL* freeList = nullptr;           // first free position below highest
  SiSelIIndex index;                   // descriptor -> poll entry
};
