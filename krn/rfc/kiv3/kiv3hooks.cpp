// The start-up and shut-down steps that other subsystems own. Each is one
// call; a subsystem that is not part of the library yet has an empty step
// here, and its issue puts the call in.
#include "compression/csint.h"
#include "flat/pf.h"
#include "krn/cpic/cpicattach.h"
#include "krn/rfc/kiv3/kiv3int.h"
#include "krn/rscp/core/rscpmc.h"
#include "krn/rscp/cache/rscpmi.h"
#include "krn/runt/runt.h"

void Kiv3IQuietParams() { zorpardem(); }

int Kiv3IStartCodePages() { return rscpi_init(RSCP_EXPECT_ALL); }

int Kiv3IAttachCpic() { return ZOR_CPIC_PROCESS_ATTACH(nullptr); }

void Kiv3IDetachCpic() { ZOR_CPIC_PROCESS_DETACH(); }

void Kiv3IFreeCompression() { CsIResetHandleTable(); }

void Kiv3IFinishCodePages() {
  rscpf_finish(RSCP_EXPECT_ALL);
  rscp_rfcpro_exit();
  // The runtime's abort texts serve the code-page layer's storage checks.
  zf_rabax_pro_exit();
}

// Only the Windows DLL has a thread detach of its own.
void Kiv3IThreadDetach() { ZOR_CPIC_THREAD_DETACH(); }
