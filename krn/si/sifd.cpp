// Descriptor masks of SiSelect. The caller keeps descriptors below
// SI_FD_SETSIZE (the mask has no room beyond); these helpers do not check.
#include <cstring>

#include "krn/si/si.h"

void SI_FD_ZERO(SI_FD_MASK *pMask) { std::memset(pMask, 0, sizeof *pMask); }

void SI_FD_SET(const SI_SOCK *pSock, SI_FD_MASK *pMask) {
  unsigned n = static_cast<unsigned>(pSock->socketNo);
  pMask->fds_bits[n / SI_NFDBITS] |= uint32_t{1} << (n % SI_NFDBITS);
}

void SI_FD_CLR(const SI_SOCK *pSock, SI_FD_MASK *pMask) {
  unsigned n = static_cast<unsigned>(pSock->socketNo);
  pMask->fds_bits[n / SI_NFDBITS] &= ~(uint32_t{1} << (n % SI_NFDBITS));
}

int SI_FD_ISSET(const SI_SOCK *pSock, const SI_FD_MASK *pMask) {
  unsigned n = static_cast<unsigned>(pSock->socketNo);
  return (pMask->fds_bits[n / SI_NFDBITS] >> (n % SI_NFDBITS)) & 1u;
}
