// The start-up and shut-down steps of other subsystems in the Windows
// build. The CPI-C layer does not build for Windows yet: its steps are
// empty until it joins, and a thread's end runs only the thread keys'
// destructors, which free the trace's and the error information's
// per-thread data.
#include "flat/pf.h"
#include "krn/rfc/kiv3/kiv3int.h"
#include "krn/rscp/rscpmc.h"
#include "krn/rscp/rscpmi.h"
#include "krn/thr/thr.h"

void Kiv3IQuietParams() { zorpardem(); }

int Kiv3IStartCodePages() { return rscpi_init(RSCP_EXPECT_ALL); }

int Kiv3IAttachCpic() { return 1; }

void Kiv3IDetachCpic() {}

void Kiv3IFinishCodePages() {
  rscpf_finish(RSCP_EXPECT_ALL);
  rscp_rfcpro_exit();
}

void Kiv3IThreadDetach() { ThrCleanupKeyMem(); }
