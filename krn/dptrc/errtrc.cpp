// The log line of the error information: one entry on the default trace
// file and one system-log record.

#include "krn/dptrc/dptrc.h"
#include "krn/dptrc/err.h"
#include "krn/dptrc/errint.h"
#include "zoruc.h"

void ErrILogLine(const ZOR_UC *detail, const ZOR_UC *syscall, int errno_value, const ZOR_UC *module,
                 int line) {
  if (ct_log_level <= 0) return;
  const ZOR_UC *d = detail ? detail : cU("");
  const ZOR_UC *s = syscall ? syscall : cU("");
  const ZOR_UC *m = module ? module : cU("");
  DpTrcEntry entry;
  if (ct_level >= 1) {
    DpTrc(tf, cU("***LOG Q0I=> %s: %s "), d, s);
    if (errno_value != 0) DpTrcNoThr(tf, cU("(%d: %s) "), errno_value, ErrPrErrno(errno_value));
    DpTrcNoThr(tf, cU("[%s %d]\n"), m, line);
  }
  CTrcSaveLocation(m, line);
  DpSLogFun(cU("Q0I"), d, s, cU("%14.14s%3d"), s, errno_value);
}
