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
bool JniGateClose();

// Opens the gate again (the library's start-up; a unit test's next run).
void JniGateOpen();
