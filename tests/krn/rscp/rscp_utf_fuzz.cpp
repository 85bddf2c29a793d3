// Every member of the UTF converter family on arbitrary input into a
// destination heap block of exactly the chosen size, so that the address
// sanitizer sees the first unit written beyond it. Results must be one of
// the family's codes with both cursors inside their blocks, and a pass that
// returns 0 must have used up its source.
//
// Input: byte 0 picks the member, byte 1 the destination size in units,
// byte 2 the substitute (bit 0: none, bit 1: above U+FFFF, bit 2: counter),
// the rest is the source (cut to whole units).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "krn/rscp/characters/rscpu.h"

namespace {

// Runs one converter picked by the input and traps when its answer breaks a rule, whether or not
// assertions are compiled in. LLVMFuzzerTestOneInput turns the three leading bytes into a row of
// kCases and an Args, and the row's lambda fixes the unit types and calls Drive. Drive copies the
// source into its own block, lets the member move both cursors, and has Require check the code and
// cursors before the blocks are freed. Nothing is kept from one input to the next.
void Require(bool ok) {
  if (!ok) __builtin_trap();
}

// Never asks malloc for zero bytes, which may answer with null: zero units still give a block of
// one, so the cursor comparisons have a real base. The contents are left unset.
template <class T>
T *Block(size_t units) {
  return static_cast<T *>(std::malloc((units ? units : 1) * sizeof(T)));
}

// What the header bytes decide beyond the member. A null subst or count stands for none, and room
// counts output units, not bytes, from 0 to 255.
struct Args {
  const int *subst;
  int *count;
  size_t room;
};

template <class In, class Out, class Fn>
void Drive(const uint8_t *data, size_t size, const Args &a, Fn fn, bool mayStopEarly = false) {
  size_t n = size / sizeof(In);
  In *src = Block<In>(n);
  // The copy also brings the units to an aligned address, which data, three bytes into the
  // fuzzer's buffer, need not have.
  if (n != 0) std::memcpy(src, data, n * sizeof(In));
  Out *dst = Block<Out>(a.room);
  const In *s = src;
  Out *d = dst;
  int rc = fn(&s, src + n, &d, dst + a.room);
  Require(rc == 0 || rc == RSCPETOOLONG || rc == RSCPEUNIQ || rc == RSCPENOCONV);
  Require(s >= src && s <= src + n && d >= dst && d <= dst + a.room);
  // Only a return of 0 promises a used-up source; after the other codes the source cursor may
  // stand anywhere inside its block.
  Require(rc != 0 || s == src + n || mayStopEarly);
  std::free(src);
  std::free(dst);
}

// The outer lambda must capture nothing, or it would not convert to the plain function pointer
// Case; subst and count therefore arrive through Args.
#define ZOR_W(member, In)                                                               \
  [](const uint8_t *p, size_t z, const Args &a) {                                       \
    Drive<In, rscpU8>(p, z, a, [](const In **s, const In *se, rscpU8 **d, rscpU8 *de) { \
      return member(s, se, d, de);                                                      \
    });                                                                                 \
  }
#define ZOR_RGD(member, Out)                                                               \
  [](const uint8_t *p, size_t z, const Args &a) {                                          \
    Drive<rscpU8, Out>(p, z, a, [](const rscpU8 **s, const rscpU8 *se, Out **d, Out *de) { \
      return member(s, se, d, de);                                                         \
    });                                                                                    \
  }
// Capturing a by reference holds because Drive calls the inner lambda before it returns.
#define ZOR_RS(member, Out)                                                                  \
  [](const uint8_t *p, size_t z, const Args &a) {                                            \
    Drive<rscpU8, Out>(p, z, a, [&a](const rscpU8 **s, const rscpU8 *se, Out **d, Out *de) { \
      return member(s, se, d, de, a.subst, a.count);                                         \
    });                                                                                      \
  }

typedef void (*Case)(const uint8_t *, size_t, const Args &);

// The position of a row is part of the input format: byte 0 is taken modulo the 40 rows, so 45
// picks row 5, U4nToUtf8nGD. A row inserted or moved changes what stored inputs exercise.
const Case kCases[] = {
    ZOR_W(U2nToUtf8n, rscpU16),
    ZOR_W(U2nToUtf8nNoCC, rscpU16),
    ZOR_W(U2nSwToUtf8n, rscpU16),
    ZOR_W(U2nSwToUtf8nNoCC, rscpU16),
    ZOR_W(U4nToUtf8n, rscpU32),
    ZOR_W(U4nToUtf8nGD, rscpU32),
    ZOR_W(U4nToUtf8nNoCC, rscpU32),
    ZOR_W(U4nSwToUtf8n, rscpU32),
    ZOR_W(U4nSwToUtf8nGD, rscpU32),
    ZOR_W(U4nSwToUtf8nNoCC, rscpU32),
    ZOR_W(Utf16nToUtf8n, rscpU16),
    ZOR_W(Utf16nToUtf8nNoCC, rscpU16),
    ZOR_W(Utf16nToUtf8nGD, rscpU16),
    ZOR_W(Utf16nToUtf8nSubstAll, rscpU16),
    ZOR_W(Utf16nSwToUtf8n, rscpU16),
    ZOR_W(Utf16nSwToUtf8nNoCC, rscpU16),
    ZOR_W(Utf16nSwToUtf8nGD, rscpU16),
    [](const uint8_t *p, size_t z, const Args &a) {
      Drive<rscpU16, rscpU8>(p, z, a,
                             [&a](const rscpU16 **s, const rscpU16 *se, rscpU8 **d, rscpU8 *de) {
                               // This member takes its substitute by value, with -1 passed for
                               // none, and is given no counter.
                               return Utf16nToUtf8nSubst(s, se, d, de, a.subst ? *a.subst : -1);
                             });
    },
    ZOR_RGD(Utf8nToU2nGD, rscpU16),
    ZOR_RGD(Utf8nToU2nSwGD, rscpU16),
    ZOR_RS(Utf8nToU2nSubst, rscpU16),
    ZOR_RS(Utf8nToU2nSwSubst, rscpU16),
    ZOR_RS(Utf8nToU2nNoCCSubst, rscpU16),
    ZOR_RS(Utf8nToU2nSwNoCCSubst, rscpU16),
    ZOR_RGD(Utf8nToU4nGD, rscpU32),
    ZOR_RGD(Utf8nToU4nSwGD, rscpU32),
    ZOR_RS(Utf8nToU4nSubst, rscpU32),
    ZOR_RS(Utf8nToU4nSwSubst, rscpU32),
    ZOR_RS(Utf8nToU4nNoCCSubst, rscpU32),
    ZOR_RS(Utf8nToU4nSwNoCCSubst, rscpU32),
    ZOR_RGD(Utf8nToUtf16nGD, rscpU16),
    ZOR_RGD(Utf8nToUtf16nSwGD, rscpU16),
    ZOR_RS(Utf8nToUtf16nSubst, rscpU16),
    ZOR_RS(Utf8nToUtf16nSwSubst, rscpU16),
    ZOR_RS(Utf8nToUtf16nNoCCSubst, rscpU16),
    ZOR_RS(Utf8nToUtf16nSwNoCCSubst, rscpU16),
    // A cut sequence ends this one early with 0.
    [](const uint8_t *p, size_t z, const Args &a) {
      Drive<rscpU8, rscpU16>(
          p, z, a,
          [&a](const rscpU8 **s, const rscpU8 *se, rscpU16 **d, rscpU16 *de) {
            return Utf8nToUtf16nSubstAll(s, se, d, de, a.subst, a.count);
          },
          true);
    },
    [](const uint8_t *p, size_t z, const Args &a) {
      Drive<rscpU32, rscpU16>(p, z, a,
                              [](const rscpU32 **s, const rscpU32 *se, rscpU16 **d, rscpU16 *de) {
                                return U4nToUtf16n(s, se, d, de);
                              });
    },
    [](const uint8_t *p, size_t z, const Args &a) {
      Drive<rscpU16, rscpU32>(p, z, a,
                              [](const rscpU16 **s, const rscpU16 *se, rscpU32 **d, rscpU32 *de) {
                                return Utf16nToU4n(s, se, d, de);
                              });
    },
    [](const uint8_t *p, size_t z, const Args &a) {
      Drive<rscpU16, rscpU16>(
          p, z, a,
          [](const rscpU16 **s, const rscpU16 *se, rscpU16 **d, rscpU16 *de) {
            return Utf16nToUtf16n(s, se, d, de);
          },
          true);
    },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  // With the input bytes 00 02 00 41 00 42 the first row runs with room for 2 units, and Args
  // holds the substitute 3F and no counter; the 3 source bytes give one 16-bit unit, and 42 is
  // dropped.
  int subst = data[2] & 2 ? 0x1F600 : 0x3F, count = 0;
  Args a{data[2] & 1 ? nullptr : &subst, data[2] & 4 ? &count : nullptr, data[1]};
  kCases[data[0] % (sizeof kCases / sizeof kCases[0])](data + 3, size - 3, a);
  return 0;
}
