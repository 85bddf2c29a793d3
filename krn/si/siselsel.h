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
// descriptor outside 0..32767 at set() with SI_EINVAL and an "out of
// range" trace line: no mask bit is ever touched for it.
//
// When a member's descriptor was closed behind the set's back the whole wait
// fails; select() then returns SI_OK with 1 selected and the set is in
// invalid-socket mode until the next select(): next() reports with
// SI_EINVAL_SOCK each
// member whose descriptor a peek finds invalid and passes over the others,
// and getStat() gives SISEL::INVAL_SOCK for those members, 0 for the rest.
// Once the owner has removed them the next select() waits normally. These
// sets never report SISEL::SOCK_ERROR.
//
// A wait that SiSelect refuses as a whole (SI_EINVAL) counts as a wait
// without results: select() sleeps for the time-out (SISEL_I_EINVAL_PAUSE_MS
// when it has no limit) and returns SI_OK with 0 selected, so that an owner
// looping on select() does not spin. An interrupted wait goes on with the
// time that is left.
//
// Codes and thread rules as in krn/si/sisel.h.
#pragma once

#if defined(_WIN32)
#include "krn/si/sifdsort.h"
#endif

#include <cstring>

#include <cstdint>
#include <memory>

#include "krn/si/siselbase.h"

// The six masks both classes keep, and what they share: the wait and the
// judgement of one member during a walk.
struct SiSelIMasks {
  SI_FD_MASK wantRd, wantWr, wantPri;  // wanted events
  SI_FD_MASK resRd, resWr, resPri;     // results of the last wait

#if defined(_WIN32)
  // WinSock's masks list handles, kept ascending (sifdsort.h); a full mask
  // refuses the insert (the set refuses more members before that).
  static bool Test(const SI_FD_MASK &m, int fd) {
    return si_sorted::Contains<uint64_t>(m.fd_count, m.fd_array, static_cast<unsigned>(fd));
  }
  static void Put(SI_FD_MASK &m, int fd, bool on) {
    if (on)
      si_sorted::Insert<uint64_t>(m.fd_count, m.fd_array, SI_FD_SETSIZE, static_cast<unsigned>(fd));
    else
      si_sorted::Remove<uint64_t>(m.fd_count, m.fd_array, static_cast<unsigned>(fd));
  }
  // The wanted handles into the results: the used entries only.
  static void Copy(SI_FD_MASK &dst, const SI_FD_MASK &src, size_t) {
    dst.fd_count = src.fd_count;
    std::memcpy(dst.fd_array, src.fd_array, src.fd_count * sizeof src.fd_array[0]);
  }
  static void Zero(SI_FD_MASK &m, size_t) { m.fd_count = 0; }
  static constexpr unsigned kWordBits = 32;
#else
  // fd lies in 0..SI_FD_SETSIZE-1: the sets refuse others at set().
  static bool Test(const SI_FD_MASK &m, int fd) {
    const auto u = static_cast<unsigned>(fd);
    return (m.fds_bits[u / kWordBits] >> (u % kWordBits)) & 1u;
  }
  static void Put(SI_FD_MASK &m, int fd, bool on) {
    const auto u = static_cast<unsigned>(fd);
    const uint32_t bit = uint32_t{1} << (u % kWordBits);
    if (on)
      m.fds_bits[u / kWordBits] |= bit;
    else
      m.fds_bits[u / kWordBits] &= ~bit;
  }
  // The first `bytes` of the bit masks: the words up to the highest member.
  static void Copy(SI_FD_MASK &dst, const SI_FD_MASK &src, size_t bytes) {
    std::memcpy(dst.fds_bits, src.fds_bits, bytes);
  }
  static void Zero(SI_FD_MASK &m, size_t bytes) { std::memset(m.fds_bits, 0, bytes); }
  static constexpr unsigned kWordBits = SI_NFDBITS;
#endif
  static constexpr unsigned kSetSize = SI_FD_SETSIZE;
  void ClearAll();
  void ClearWanted();
  void ClearResults(int nfds);
  // The wanted bits of fd become mode (absolute) or gain mode.
  void SetMode(int fd, unsigned char mode, bool absolute);
  void ClearMode(int fd, unsigned char mode);
  void Forget(int fd);  // all six bits of fd
  unsigned char Mode(int fd) const;
  unsigned char Result(int fd) const;
  void TraceMode(const ZOR_UC *fn, int fd) const;

  // One wait over the descriptors below nfds (see select()); *invalid gets
  // the invalid-socket mode. Returns the SI code of select().
  int Wait(const ZOR_UC *fn, int nfds, int timeoutMs, unsigned *selected, bool *invalid, int count,
           bool traceCount);
  // Judges the member fd (record s) at pos during next(): -1 pass it over,
  // SI_OK report it, SI_EINVAL_SOCK report it as closed. Calls selectMsg when it has results.
  int Judge(const ZOR_UC *fn, int fd, unsigned pos, const SI_SOCK *s, bool invalid,
            unsigned char *rd, unsigned char *rp, unsigned char *wr,
            SISEL_SPEC::CB_FUNCS *cb) const;
  // getStat: the results, or in invalid-socket mode what a peek finds.
  unsigned char Status(int fd, const SI_SOCK *s, bool invalid) const;
};

// What the two select-based kinds share: the masks, the invalid-socket mode,
// the list of members newest first with its cursor, and the operations
// built on them. A kind adds how it finds and places a member.
class SISEL_SELBASE : public SISEL_BASE {
 public:
  int clearSet() override;
  int select(int timeoutMs, unsigned *selected) override;
  int startLoop() override;
  int next(unsigned char *read, unsigned char *readPri, unsigned char *write, const SI_SOCK **sock,
           const void **data) override;

 protected:
  using SISEL_BASE::SISEL_BASE;

  unsigned char modeAt(int pos) override { return masks.Mode(at(pos).fd); }
  unsigned char statusAt(int pos) override {
    return masks.Status(at(pos).fd, at(pos).sock, invalidSock);
  }
  void clearModeAt(int pos, unsigned char mode) override;
  // The wait covers the descriptors below this number.
  virtual int waitFds() const = 0;

  // Forgets every member's events, ends the walk and the invalid-socket
  // mode (init, removeAll).
  void resetWalk();
  // The new member at pos becomes the newest.
  void linkNewest(int pos);
  // The wanted events of the member at pos gain mode, or become mode.
  void setMode(int pos, unsigned char mode, unsigned char absolute);
  // The member at pos leaves the list and the masks; a walk standing on it
  // goes on with the next older member.
  void unlink(int pos);
  // One line of dump: wanted and result bits of fd.
  void dumpBits(FILE *fp, int fd) const;

  SiSelIMasks masks{};
  bool invalidSock = false;  // the last wait met a closed descriptor
  int cursor = -1;           // position next() examines; -1 none
  int newest = -1;           // where walks start; -1 empty
};

class SISEL_SELECT : public SISEL_SELBASE {
 public:
  // The list head as dump shows it for an empty set.
  static constexpr uint16_t LIST_NULL_VAL = 65535;

  SISEL_SELECT();
  ~SISEL_SELECT() override = default;

  int init(unsigned maxSockNo) override;
  int set(const SI_SOCK *sock, unsigned char mode, const void *data,
          unsigned char absolute) override;
  int remove(const SI_SOCK *sock, unsigned char reorganize) override;
  int removeAll() override;
  void dump(FILE *file) override;
  int getSocketNo(unsigned pos) override;
  // The position is the descriptor; one outside 0..32767 cannot be a member.
  int add(const SI_SOCK *sock, const void *data, unsigned *pos) override;

 private:
  // The member's descriptor (its position), or -1 (out-of-range and
  // not-member lines under fn; none when fn is null).
  int lookup(const SI_SOCK *sock, const ZOR_UC *fn) override;
  int waitFds() const override { return highest; }
};

class SISEL_SEL_NT : public SISEL_SELBASE {
 public:
  SISEL_SEL_NT();
  ~SISEL_SEL_NT() override = default;

  int init(unsigned maxSockNo) override;
  int set(const SI_SOCK *sock, unsigned char mode, const void *data,
          unsigned char absolute) override;
  int remove(const SI_SOCK *sock, unsigned char reorganize) override;
  int removeAll() override;
  void dump(FILE *file) override;

  // A descriptor outside 0..32767 cannot be a member.
  int add(const SI_SOCK *sock, const void *data, unsigned *pos) override;

 private:
  int waitFds() const override { return highestFd; }

  int highestFd = 0;  // highest member descriptor + 1 since init/removeAll
};
