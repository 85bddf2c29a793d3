// Constant tables of the deflate coding shared by the LZH compressor and
// decompressor (RFC 1951 length and distance codes, fixed trees).
#pragma once

#include <array>
#include <cstdint>

#include "compression/csint.h"

namespace cslzh {

// Gives deflate length, distance and bit-length codes their base values and extra-bit counts, and
// reverses code bits. Base and extra-bit arrays are indexed by the same code, so their entries
// must stay aligned.
inline constexpr int kLengthCodes = 29;
inline constexpr int kLiterals = 256;
inline constexpr int kEndBlock = 256;
inline constexpr int kMaxBits = 15;
inline constexpr int kMaxBlBits = 7;
inline constexpr int kRep3_6 = 16;
inline constexpr int kRepz3_10 = 17;
inline constexpr int kRepz11_138 = 18;

inline constexpr int kExtraLBits[kLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr int kExtraDBits[CS_LZH_D_CODES] = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                    4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                    9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
inline constexpr int kExtraBlBits[CS_LZH_BL_CODES] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                      0, 0, 0, 0, 0, 0, 2, 3, 7};
// The lengths of the bit-length codes are sent in this order, with the rarest last, so that
// trailing zeros can be left out.
inline constexpr uint8_t kBlOrder[CS_LZH_BL_CODES] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

// Base lengths (length - 3) and base distances (distance - 1) per code, as
// the decoder needs them in plain value space.
inline constexpr uint16_t kLenBase[31] = {3,  4,   5,   6,   7,   8,   9,   10, 11, 13, 15,
                                          17, 19,  23,  27,  31,  35,  43,  51, 59, 67, 83,
                                          99, 115, 131, 163, 195, 227, 258, 0,  0};
// Entry 8 pairs base 11 with 1 extra bit and so covers lengths 11 and 12. The 99 in the last two
// entries lies far above the real maximum of 5 and marks them as no valid length.
inline constexpr uint8_t kLenExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,  2, 2,
                                          3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 99, 99};
inline constexpr uint16_t kDistBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Moves the low len bits from code into res, last bit first. Each pass also shifts res left, once
// too often, which the final shift undoes: code 6 (110) with len 3 leaves res at 6 and returns 3
// (011). The body runs before len is tested, so len must be at least 1.
inline unsigned BiReverse(unsigned code, int len) {
  unsigned res = 0;
  do {
    res |= code & 1;
    code >>= 1;
    res <<= 1;
  } while (--len > 0);
  return res >> 1;
}

}  // namespace cslzh
