// Per-thread stops of texts converted in pieces: what a call that stopped
// with its output full leaves to the call that goes on from its cursors.
// A thread may convert several texts in turns (one per stream it serves),
// so it keeps the stops of a few texts at once: a call for one text neither
// takes nor drops another's. Held is a plain record with a field `valid`.
#pragma once

#include <array>
#include <cstdint>

template <class Held>
struct HeldStops {
  static constexpr int kSlots = 8;
  std::array<Held, kSlots> slot{};
  unsigned next = 0;

  // The stop for which same() holds, or null.
  template <class Same>
  Held *Find(Same same) {
    for (Held &h : slot)
      if (h.valid && same(h)) return &h;
    return nullptr;
  }

  // The stop for which same() holds, forgotten here, else a fresh state.
  template <class Same>
  Held Take(Same same) {
    Held *h = Find(same);
    if (h == nullptr) return Held{};
    Held found = *h;
    h->valid = false;
    return found;
  }

  // Forgets every stop whose rest [at, end) lies in memory that [from, to)
  // overlaps: a new text there means the stopped one was given up and its
  // buffer reused, and a later call of the new text that happened to start
  // at the stop would take it.
  void DropWithin(const void *from, const void *to) {
    const auto at = [](const void *p) { return reinterpret_cast<uintptr_t>(p); };
    for (Held &h : slot)
      if (h.valid && at(h.at) < at(to) && at(from) < at(h.end)) h.valid = false;
  }

  // A free slot, else the longest-kept stop gives way.
  void Keep(const Held &h) {
    for (Held &free : slot)
      if (!free.valid) {
        free = h;
        return;
      }
    slot[next++ % kSlots] = h;
  }
};
