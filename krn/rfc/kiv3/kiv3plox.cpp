// Start-up behind the Java call CpicDriver.INIT.
#include <jni.h>

#include <mutex>

#include "krn/dptrc/dptrc.h"
#include "krn/rfc/jnigate.h"
#include "krn/rfc/kiv3/kiv3.h"
#include "krn/rfc/kiv3/kiv3int.h"
#include "krn/thr/thr.h"

int plox_init = 0;

namespace {

// Initialised by the first successful start-up; nothing locks it afterwards.
THR_CS cs_plox;

// Two Java threads may call INIT at once: only one may run the start-up,
// and the other must not see plox_init set before it has completed. The
// thread library's locks cannot serve here, since they only work once this
// start-up has run ThrProcInit.
std::mutex plox_mtx;

// Error lines name this module, whichever file holds the code.
constexpr const ZOR_UC *kModule = cU("plox_mt");

#define PLOX_TRC(...) DPTRC(2, tf, __VA_ARGS__)
#define PLOX_ERR(...) \
  DPTRC_LOC_AT(ct_level >= DPTRC_ERR, kModule, __LINE__, DpTrcErr, tf, __VA_ARGS__)

int PloxIInit() {
  if (plox_init) {
    PLOX_TRC(cU("PLOX> Initialization has already been done\n"));
    return 0;
  }
  PLOX_TRC(cU("PLOX> Initialize the Thread library\n"));
  unsigned thrc = ThrProcInit();
  if (thrc != 0)
    PLOX_ERR(cU("PLOX> Error: Initialization of the Thread library failed (%u)\n"), thrc);

  PLOX_TRC(cU("PLOX> Initialize the RSCP library\n"));
  int rc = Kiv3IStartCodePages();
  if (rc != 0) {
    PLOX_ERR(cU("PLOX> Error: Initialization of the RSCP library failed (%d)\n"), rc);
    return rc;
  }

  PLOX_TRC(cU("PLOX> Initialize the CPIC library\n"));
  int attach = Kiv3IAttachCpic();
  if (attach != 1) {
    PLOX_ERR(cU("PLOX> Error: Initialization of the CPIC library failed (%d)\n"), attach);
    return 1;
  }

  PLOX_TRC(cU("PLOX> Initialize the critical section [%p]\n"), static_cast<void *>(&cs_plox));
  unsigned csrc = ThrCSInit2(&cs_plox, nullptr);
  if (csrc != 0) {
    PLOX_ERR(cU("PLOX> Error: Initialization of the critical section failed (%u) [%p]\n"), csrc,
             static_cast<void *>(&cs_plox));
    return 1;
  }

  plox_init = 1;
  PLOX_TRC(cU("PLOX> Initialization completed successfully\n"));
  return 0;
}

}  // namespace

int ploxInit() {
  std::unique_lock<std::mutex> guard(plox_mtx, std::defer_lock);
  try {
    guard.lock();
  } catch (...) {
    // The platform refused the lock: report, not crash.
    PLOX_ERR(cU("PLOX> Error: initialization lock failed\n"));
    return 1;
  }
  try {
    return PloxIInit();
  } catch (...) {
    // A step's memory was refused: not initialised, a later call tries
    // again.
    PLOX_ERR(cU("PLOX> Error: Initialization failed (no memory)\n"));
    return 1;
  }
}

extern "C" JNIEXPORT jint JNICALL Java_com_zor_conn_rfc_driver_CpicDriver_INIT(JNIEnv *, jclass) {
  return JniGuarded(
      jint{1}, [](bool) {}, [] { return jint{ploxInit()}; });
}
