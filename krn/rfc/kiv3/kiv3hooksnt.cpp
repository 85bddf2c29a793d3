// The start-up and shut-down steps of other subsystems in the Windows
// build. The code-page layer and the CPI-C layer do not build for Windows
// yet: their steps are empty until they join, and
// a thread's end runs only the thread keys' destructors, which free the
// trace's and the error information's per-thread data.
#include "flat/pf.h"
#include "krn/rfc/kiv3/kiv3int.h"
#include "krn/thr/thr.h"

void Kiv3IQuietParams() { zorpardem(); }

int Kiv3IStartCodePages() { return 0; }

int Kiv3IAttachCpic() { return 1; }

void Kiv3IDetachCpic() {}

void Kiv3IFinishCodePages() {}

void Kiv3IThreadDetach() { ThrCleanupKeyMem(); }
