// The library's gate at the Java boundary.
//
// A JVM ends its process while its threads may still wait inside the
// library (a listen without time-out, a blocking receive, a look-up): the
// unload that runs at the process end must not free what such a call uses.
// Every exported function holds a JniCall while it runs; the unload closes
// the gate and frees nothing while a call is still inside, leaving it to
// the process end. A library unloaded while the JVM lives has no call
// inside: no thread can reach the class whose loader is gone.
#pragma once

#include <new>
#include <type_traits>

// Counts the calling thread inside the library for its lifetime. A call
// that comes after the gate closed never enters: the process is ending and
// what the call would use is freed or going, so the thread waits there for
// the process end. Not copyable; a call holds one at the top of the export.
class JniCall {
 public:
  JniCall();
  ~JniCall();
  JniCall(const JniCall &) = delete;
  JniCall &operator=(const JniCall &) = delete;
};

// Closes the gate: from now on no call enters. True when no call is inside,
// so that the caller may free what the calls use; false while one is (it
// may still run for as long as the process lives). Thread-safe.
[[nodiscard]] bool JniGateClose();

// Opens the gate again (the library's start-up; a unit test's next run).
void JniGateOpen();

// Runs an export's body as one call through the gate. No C++ exception
// leaves an export: one that unwound into the JVM's frames would end the
// process. The body meets one where memory or a platform call is refused
// inside new, a container or a standard lock; the call then answers the
// export's own code for that case. onThrow is told whether memory was
// refused; it leaves error information for the caller to fetch and gives
// the answer (or gives nothing, and the answer is failed). Should onThrow
// throw again, the answer is failed.
template <class R, class Body, class OnThrow>
R JniGuarded(R failed, OnThrow &&onThrow, Body &&body) noexcept {
  const JniCall call;
  bool memory = false;
  try {
    return body();
  } catch (const std::bad_alloc &) {
    memory = true;
  } catch (...) {
  }
  // Outside the handler: the exception and what it holds are gone first.
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<OnThrow, bool>>)
      onThrow(memory);
    else
      return onThrow(memory);
  } catch (...) {
  }
  return failed;
}

// The same for an export without a result.
template <class Body, class OnThrow>
void JniGuardedVoid(OnThrow &&onThrow, Body &&body) noexcept {
  const JniCall call;
  bool memory = false;
  try {
    body();
    return;
  } catch (const std::bad_alloc &) {
    memory = true;
  } catch (...) {
  }
  try {
    onThrow(memory);
  } catch (...) {
  }
}
