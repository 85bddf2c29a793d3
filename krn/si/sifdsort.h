// Sorted socket sets in the layout of the Windows select masks: a 32-bit
// count, then handles of which the first `count` are used. The Windows
// socket layer keeps every mask it builds ascending and free of duplicates,
// so a test is a binary search instead of a walk over up to 32768 handles.
// Header-only and free of system headers, so the same code is checked
// natively against std::set and measured beside it.
#pragma once

#include <algorithm>
#include <cstdint>

namespace si_sorted {

// The position of h in the used entries, or of the first entry above it.
template <class H>
inline uint32_t LowerBound(const H *arr, uint32_t count, H h) {
  return static_cast<uint32_t>(std::lower_bound(arr, arr + count, h) - arr);
}

// Inserts h. 0 when it was inserted or already present; -1 when the mask
// holds `capacity` handles (the mask is left as it was).
template <class H>
inline int Insert(uint32_t &count, H *arr, uint32_t capacity, H h) {
  uint32_t pos;
  if (count == 0) {
    pos = 0;
  } else if (arr[count - 1] < h) {
    pos = count;  // the common fill order: ascending handles append
  } else {
    pos = LowerBound(arr, count, h);
    if (arr[pos] == h) return 0;
  }
  if (count >= capacity) return -1;
  std::copy_backward(arr + pos, arr + count, arr + count + 1);
  arr[pos] = h;
  ++count;
  return 0;
}

// Removes h when present; true when it was there.
template <class H>
inline bool Remove(uint32_t &count, H *arr, H h) {
  if (count == 0 || h < arr[0] || arr[count - 1] < h) return false;
  uint32_t pos = LowerBound(arr, count, h);
  if (arr[pos] != h) return false;
  std::copy(arr + pos + 1, arr + count, arr + pos);
  --count;
  return true;
}

template <class H>
inline bool Contains(uint32_t count, const H *arr, H h) {
  if (count == 0 || h < arr[0] || arr[count - 1] < h) return false;
  uint32_t pos = LowerBound(arr, count, h);
  return arr[pos] == h;
}

// Restores the order after a system call that compacted the mask in its own
// order (select keeps the ready handles in the order it found them).
template <class H>
inline void Sort(uint32_t count, H *arr) {
  if (count > 1) std::sort(arr, arr + count);
}

}  // namespace si_sorted
