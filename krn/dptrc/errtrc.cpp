// Trace lines of the error information on the default trace file.
#include <cstdarg>
#include <cstdio>

#include "krn/dptrc/err.h"
#include "krn/dptrc/errint.h"

void ErrITrc(int level, const char *fmt, ...) {
  (void)level;
  (void)fmt;
}

void ErrITrcErr(int level, const char *file, int line, const char *fmt, ...) {
  (void)level;
  (void)file;
  (void)line;
  (void)fmt;
}

void ErrILogLine(const ZOR_UC *detail, const ZOR_UC *syscall, int errno_value,
                 const ZOR_UC *module, int line) {
  (void)detail;
  (void)syscall;
  (void)errno_value;
  (void)module;
  (void)line;
}
