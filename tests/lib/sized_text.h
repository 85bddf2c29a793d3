// A sweep of a function that writes a text into a caller's buffer of a
// given size: at the sizes where a cut or an off-by-one shows (0 where the
// function takes it, 1, 2, the text's length and one more), the call either
// refuses or leaves a terminated text, and never writes behind the size.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace sizedtext {

template <class Ch>
struct Row {
  const char *name;
  // Calls the function with buf and size; true when the call says it wrote
  // its text (a refusal may leave the buffer as it was).
  std::function<bool(Ch *buf, size_t size)> call;
  // Whether the function accepts a size of 0 at all.
  bool zeroAccepted = true;
  // The size a function needs before it gives the whole text (a fixed room
  // it asks of every caller), when that is more than the text and its NUL;
  // below it any terminated text is sound.
  size_t room = 0;
};

template <class Ch>
size_t Length(const Ch *s, size_t max) {
  size_t n = 0;
  while (n < max && s[n] != 0) ++n;
  return n;
}

// The sizes swept for a text of `len` characters.
inline std::vector<size_t> Sizes(size_t len, bool zero, size_t room) {
  std::vector<size_t> v{1, 2, 3, len > 0 ? len - 1 : 1, len, len + 1};
  if (room > 1) v.insert(v.end(), {room - 1, room});
  if (zero) v.insert(v.begin(), 0);
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

template <class Ch>
void Sweep(const std::vector<Row<Ch>> &rows) {
  constexpr size_t kBig = 8192, kCanary = 16;
  constexpr Ch kFill = static_cast<Ch>('~');
  for (const Row<Ch> &row : rows) {
    SCOPED_TRACE(row.name);
    // The full text, for its length and for the size that just holds it.
    std::vector<Ch> full(kBig, kFill);
    ASSERT_TRUE(row.call(full.data(), kBig)) << row.name << ": refused with room";
    const size_t len = Length(full.data(), kBig);
    ASSERT_LT(len, kBig) << row.name;
    for (size_t size : Sizes(len, row.zeroAccepted, row.room)) {
      std::vector<Ch> buf(size + kCanary, kFill);
      const bool wrote = row.call(buf.data(), size);
      for (size_t i = size; i < buf.size(); ++i)
        ASSERT_EQ(buf[i], kFill) << row.name << ": written behind size " << size << " at " << i;
      if (!wrote || size == 0) continue;
      const size_t n = Length(buf.data(), size);
      EXPECT_LT(n, size) << row.name << ": no terminator within size " << size;
      if (size > len && size >= row.room)
        EXPECT_TRUE(
            std::equal(full.begin(), full.begin() + static_cast<long>(len) + 1, buf.begin()))
            << row.name << ": the whole text not given at size " << size;
    }
  }
}

}  // namespace sizedtext
