// The start-up and shut-down steps that other subsystems own. Each is one
// call; a subsystem that is not part of the library yet has an empty step
// here, and its issue puts the call in.
#include "flat/pf.h"
#include "krn/rfc/kiv3/kiv3int.h"
#include "krn/rscp/rscpmc.h"
#include "krn/rscp/rscpmi.h"

void Kiv3IQuietParams() { zorpardem(); }

int Kiv3IStartCodePages() { return rscpi_init(RSCP_EXPECT_ALL); }

int Kiv3IAttachCpic() {
  // Joins here: ZOR_CPIC_PROCESS_ATTACH() of the CPI-C layer (program name,
  // child reaping, CPI-C trace level, default TP name). It reports 1 when
  // the layer is usable, also on every call after the first.
  return 1;
}

void Kiv3IDetachCpic() {
  // Joins here: ZOR_CPIC_PROCESS_DETACH() of the CPI-C layer.
}

void Kiv3IFinishCodePages() {
  rscpf_finish(RSCP_EXPECT_ALL);
  rscp_rfcpro_exit();
}
