#include "krn/rfc/jnigate.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Both sequentially consistent: a call counts itself before it looks at the
// gate, the unload shuts the gate before it looks at the count, so one of
// the two always sees the other.
std::atomic<int> calls_inside{0};
std::atomic<bool> gate_closed{false};

}  // namespace

JniCall::JniCall() {
  calls_inside.fetch_add(1);
  if (!gate_closed.load()) return;
  calls_inside.fetch_sub(1);
  // The unload may be freeing what this call would use, and a result
  // computed now would reach a JVM that no longer takes it: the thread
  // stays here until the process is gone.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

JniCall::~JniCall() { calls_inside.fetch_sub(1); }

bool JniGateClose() {
  gate_closed.store(true);
  return calls_inside.load() == 0;
}

void JniGateOpen() { gate_closed.store(false); }
