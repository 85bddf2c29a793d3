// Pieces the tree index and the key list share: offset arithmetic, padded
// block names and the free stacks of their pools. Internal to krn/fi.
#pragma once

#include <cstdint>
#include <cstring>

namespace fiint {

constexpr long Align8(long x) { return (x + 7) & ~7L; }

// A block name: the text up to its first zero byte, at most 16 characters,
// padded with blanks (all blanks for an empty or null name).
inline void PadName(const char *name, char out[16]) {
  std::memset(out, ' ', 16);
  if (name) std::memcpy(out, name, strnlen(name, 16));
}

// A free stack is an array of offsets whose first element is 0 (the bottom
// mark); *top points just past the last offset. Take gives 0 when empty.
inline int32_t StackTake(char *base, int32_t *top) {
  *top -= 4;
  int32_t v;
  std::memcpy(&v, base + *top, 4);
  if (v == 0) *top += 4;
  return v;
}

inline void StackGive(char *base, int32_t *top, int32_t off) {
  std::memcpy(base + *top, &off, 4);
  *top += 4;
}

// Lays out one pool at *off: its full free stack, then count zeroed
// elements at an 8-byte-aligned start; *off moves past the pool.
inline void LayPool(char *base, long *off, int32_t count, int32_t elemSize, int32_t *stackOff,
                    int32_t *top) {
  const int32_t stack = static_cast<int32_t>(*off);
  const long elems = Align8(*off + 4L * count + 4);
  std::memset(base + stack, 0, 4);
  for (int32_t i = 0; i < count; i++) {
    const int32_t e = static_cast<int32_t>(elems + static_cast<long>(i) * elemSize);
    std::memcpy(base + stack + 4 * (i + 1), &e, 4);
    std::memset(base + e, 0, elemSize);
  }
  if (stackOff) *stackOff = stack;
  *top = stack + 4 * (count + 1);
  *off = Align8(elems + static_cast<long>(count) * elemSize);
}

}  // namespace fiint
