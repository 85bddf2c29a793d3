// A test DLL with the library's entry point (the kiv3 module whole) and two
// probes: a thread key whose destructor records each call, and its count.
#include <atomic>

#include "krn/thr/thr.h"

namespace {

THR_KEY probeKey = THR_KEY_NONE;
std::atomic<int> calls{0}, nullCalls{0};

void Destructor(void *value) {
  calls++;
  if (value == nullptr) nullCalls++;
}

}  // namespace

extern "C" __declspec(dllexport) int KeyProbeCreate(void) {
  ThrProcInit();
  return static_cast<int>(ThrKeyGet(&probeKey, Destructor));
}

extern "C" __declspec(dllexport) int KeyProbeSet(void *value) {
  return static_cast<int>(ThrKeyVarSet(&probeKey, value));
}

extern "C" __declspec(dllexport) void KeyProbeCounts(int *all, int *withNull) {
  *all = calls.load();
  *withNull = nullCalls.load();
}
