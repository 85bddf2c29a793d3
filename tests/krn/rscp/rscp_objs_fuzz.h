// Activated converter objects that a fuzz target starts every input from,
// and the mutation of an object's bytes (an object comes from Java and is
// trusted nowhere). The cache is started once, without sleeps; a target
// whose objects cannot be made traps instead of running on zeroes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rscp_conv_check.h"
#include "krn/rscp/converter/rscpc.h"
#include "krn/rscp/core/rscph.h"
#include "krn/rscp/cache/rscpmi.h"

namespace rscpfuzz {

struct ObjSpec {
  const char *in, *out;
  bool forJava = true;  // the modes the Java exports give (broken like miss, try, ignore)
  int f1 = 0;           // 0: none set
  int method = 0;       // 0: as activated
};

inline bool Activate(rscpCObj_t *o, const ObjSpec &s) {
  if (rscpCInit(o, s.in, s.out, 1, s.forJava ? rscpbroken_like_miss : 0, 0) != 0) return false;
  if (s.forJava) {
    rscpCSetCtrlCodeCv(o, rscpCtrlCodeCv_try);
    rscpCSetZOROwnChCv(o, rscpZOROwnChCv_ignore);
  }
  if (s.f1 != 0) rscpCSetUseF1(o, s.f1);
  if (rscpCActivate(o) != 0) return false;
  if (s.method != 0) o->method = s.method;
  return true;
}

// The objects of a target's specs, made at the first call.
template <size_t N>
const rscpCObj_t *Activated(const ObjSpec (&specs)[N]) {
  static rscpCObj_t objs[N];
  static const bool made = [&] {
    rscpSetHook_rstr_sleep([](unsigned) { return 0u; });
    if (rscpi_init(-1) != 0) return false;
    for (size_t i = 0; i < N; ++i)
      if (!Activate(&objs[i], specs[i])) return false;
    return true;
  }();
  Require(made);
  return objs;
}

// XORs the (offset, value) byte pairs of pairs[0 .. 2n) into the object.
inline void Mutate(rscpCObj_t *o, const uint8_t *pairs, size_t n) {
  auto *bytes = reinterpret_cast<uint8_t *>(o);
  for (size_t i = 0; i < n; ++i) bytes[pairs[2 * i] % sizeof *o] ^= pairs[2 * i + 1];
}

}  // namespace rscpfuzz
