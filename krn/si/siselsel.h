// The select-based select sets. Both wait with SiSelect over descriptor
// masks (wanted read, write, priority; result read, write, priority) and walk
// their members newest first:
//
//   SISEL_SELECT  members in a table indexed by descriptor (32768 entries per
//                 set); positions are descriptors. Created for
//                 SISEL_IMPL::SELECT.
//   SISEL_SEL_NT  members in a dense array of `maximum` entries found through
//                 a tree index; positions are array indexes. Part of this
//                 build but created by nothing in it (the factory gives
//                 SISEL_SELECT for SELECT); built for other platforms' use.
//
// A descriptor mask holds SI_FD_SETSIZE (32768) bits, so both sets refuse a
// descriptor outside 0..32767 at set() with SI_EINVAL (1) and an "out of
// range" trace line: no mask bit is ever touched for it.
//
// When a member's descriptor was closed behind the set's back the whole wait
// fails; select() then returns 0 with 1 selected and the set is in
// invalid-socket mode until the next select(): next() reports with 2 each
// member whose descriptor a peek finds invalid and passes over the others,
// and getStat() gives SISEL::INVAL_SOCK for those members, 0 for the rest.
// Once the owner has removed them the next select() waits normally. These
// sets never report SISEL::SOCK_ERROR.
//
// A wait that SiSelect refuses as a whole (SI_EINVAL) counts as a wait
// without results: select() sleeps for the time-out (SISEL_I_EINVAL_PAUSE_MS
// when it has no limit) and returns 0 with 0 selected, so that an owner
// looping on select() does not spin. An interrupted wait goes on with the
// time that is left.
//
// Codes and thread rules as in krn/si/sisel.h.
#pragma once

#include <cstdint>
#include <memory>

#include "krn/si/sisel.h"
#include "krn/si/siselint.h"

// The six masks both classes keep, and what they share: the wait and the
// judgement of one member during a walk.
struct SiSelIMasks {
  SI_FD_MASK wantRd, wantWr, wantPri;  // wanted events
  SI_FD_MASK resRd, resWr, resPri;     // results of the last wait

  static bool Test(const SI_FD_MASK& m, int fd) { return (m.fds_bits[fd / SI_NFDBITS] >> (fd % SI_NFDBITS)) & 1u; }
  static void Put(SI_FD_MASK& m, int fd, bool on) {
    uint32_t bit = uint32_t{1} << (fd % SI_NFDBITS);
    if (on) m.fds_bits[fd / SI_NFDBITS] |= bit;
    else m.fds_bits[fd / SI_NFDBITS] &= ~bit;
  }
  void ClearAll();
  void ClearWanted();
  void ClearResults(int nfds);
  // The wanted bits of fd become mode (absolute) or gain mode.
  void SetMode(int fd, unsigned char mode, bool absolute);
  void ClearMode(int fd, unsigned char mode);
  void Forget(int fd);  // all six bits of fd
  unsigned char Mode(int fd) const;
  unsigned char Result(int fd) const;
  void TraceMode(const char* fn, int fd) const;

  // One wait over the descriptors below nfds (see select()); *invalid gets
  // the invalid-socket mode. Returns the SI code of select().
  int Wait(const char* fn, int nfds, int timeoutMs, unsigned* selected, bool* invalid, int count,
           bool traceCount);
  // Judges the member fd (record s) at pos during next(): -1 pass it over,
  // 0 report it, 2 report it as closed. Calls selectMsg when it has results.
  int Judge(const char* fn, int fd, unsigned pos, const SI_SOCK* s, bool invalid, unsigned char* rd,
            unsigned char* rp, unsigned char* wr, SISEL_SPEC::CB_FUNCS* cb) const;
  // getStat: the results, or in invalid-socket mode what a peek finds.
  unsigned char Status(int fd, const SI_SOCK* s, bool invalid) const;
};

class SISEL_SELECT : public SISEL_SPEC {
 public:
  static constexpr unsigned MAX_SOCKETS = SI_FD_SETSIZE;
  static constexpr uint16_t LIST_NULL_VAL = 65535;

  SISEL_SELECT() = default;
  SISEL_SELECT(const SISEL_SELECT&) = delete;
  SISEL_SELECT& operator=(const SISEL_SELECT&) = delete;
  ~SISEL_SELECT() override = default;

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

  int getCount() const { return count; }
  int getHighest() const { return highest; }

 private:
  struct FD_EL {
    const SI_SOCK* sock;  // null: not a member
    const void* data;
    uint16_t older;       // next older member's descriptor, LIST_NULL_VAL none
    uint16_t newer;       // next newer member's descriptor
  };
  // The member's descriptor, or -1 (out-of-range and not-member lines
  // under fn; none when fn is null).
  int lookup(const SI_SOCK* sock, const char* fn);

  int count = 0;
  int highest = 0;               // highest member descriptor + 1 since init/removeAll
  unsigned maximum = 0;          // as given to init
  SiSelIMasks masks{};
  uint16_t cursor = LIST_NULL_VAL;    // descriptor next() examines
  uint16_t listHead = LIST_NULL_VAL;  // newest member
  bool invalidSock = false;           // the last wait met a closed descriptor
  std::unique_ptr<FD_EL[]> table;     // MAX_SOCKETS entries by descriptor
};

class SISEL_SEL_NT : public SISEL_SPEC {
 public:
  static constexpr unsigned MAX_SOCKETS = SI_FD_SETSIZE;
  static constexpr unsigned KEY_BIN_LEN = 4;
  static constexpr unsigned KEY_STR_LEN = 4;

  SISEL_SEL_NT() = default;
  SISEL_SEL_NT(const SISEL_SEL_NT&) = delete;
  SISEL_SEL_NT& operator=(const SISEL_SEL_NT&) = delete;
  ~SISEL_SEL_NT() override;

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

  // Adds a new member; *pos gets its position. 0; 1 descriptor outside
  // 0..32767 or set full; 14 internal or index failure (nothing changed).
  int add(const SI_SOCK* sock, const void* data, unsigned* pos);

  int getCount() const { return count; }
  int getHighest() const { return highestPos; }

 private:
  struct ENTRY {
    int fd;               // the index key; -1 in a free entry
    const SI_SOCK* sock;
    const void* data;
    int older;            // next older member, or next free entry; -1 none
    int newer;            // next newer member; -1 none
  };
  int lookup(const SI_SOCK* sock, const char* fn);

  int count = 0;
  int highestPos = 0;            // highest position in use + 1
  int highestFd = 0;             // highest member descriptor + 1 since init/removeAll
  unsigned maximum = MAX_SOCKETS;
  SiSelIMasks masks{};
  int cursor = -1;               // position next() examines
  bool invalidSock = false;
  std::unique_ptr<ENTRY[]> entries;  // `maximum` entries
  int newest = -1;               // where walks start
  int freeList = -1;             // first free position below highestPos
  SiSelIIndex index;             // descriptor -> entry
};
