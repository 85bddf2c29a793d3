// A process-wide object that the exit's static destructors never destroy.
//
// A JVM ends its process while a thread may still be busy inside the
// library: the exit runs the static destructors on its own thread and that
// call goes on using the library's tables meanwhile (the unload frees
// nothing while a call is inside). A table held in ZorLasting stays whole
// until the process is gone. Where a table may hold memory when the library
// is unloaded, its owner empties it there (or whenever it runs empty), so
// that an unloaded library leaves nothing behind.
//
// Constant-initialised whenever T's default constructor is constexpr
// (std::vector, std::shared_ptr, ...), so no static initialiser of another
// file can meet it unbuilt. Thread safety is T's own.
#pragma once

template <class T>
union ZorLasting {
  T value;
  constexpr ZorLasting() : value() {}
  // Empty on purpose: value is never destroyed.
  ~ZorLasting() {}
  ZorLasting(const ZorLasting &) = delete;
  ZorLasting &operator=(const ZorLasting &) = delete;
};
