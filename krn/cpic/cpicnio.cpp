// The handle functions every new entry starts with: reads and writes on the
// gateway connection, traced at the entry's detail level and passed on to
// the gateway I/O table (krn/gw/gwio.h), whose defaults are NI's framed
// reads and writes (the close, which knows the select set, lives beside it).
#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpictab.h"
#include "krn/gw/gwio.h"
#include "zoruc.h"

namespace {

// The entry's trace, or none for a slot outside the table.
struct EntryTrace {
  int level = 0;
  int slot;
  explicit EntryTrace(int s) : slot(s) {
    if (const CONV_PROTO *e = STIConvAt(slot)) level = e->trace_level;
  }
  // The conversation's trace file, read inside the trace entry that writes
  // to it: a switch of the trace file (from Java, while the call waits on
  // the network) replaces it and closes the old one under the trace lock.
  FILE *File() const {
    const CONV_PROTO *e = STIConvAt(slot);
    return e != nullptr ? static_cast<FILE *>(e->trace_file) : nullptr;
  }
};

void TraceCall(const EntryTrace &t, const ZOR_UC *name, NI_HDL handle, const void *data, int length,
               int timeout) {
  if (t.level < DPTRC_DETAIL) return;
  DpTrcEntry trace(DPTRC_DETAIL);
  DpTrc(t.File(), cU("%s(%d,%p,%d,%d)\n"), name, handle, data, length, timeout);
}

void TraceResult(const EntryTrace &t, const ZOR_UC *name, int ni, const ZOR_UC *what,
                 unsigned count) {
  if (t.level < DPTRC_DETAIL) return;
  DpTrcEntry trace(DPTRC_DETAIL);
  if (ni == 0)
    DpTrc(t.File(), cU("%s ok, %s = %u\n"), name, what, count);
  else
    DpTrc(t.File(), cU("%s (%s)\n"), name, NiErrStr(ni));
}

}  // namespace

int STINiRead(NI_HDL handle, ZOR_RAW *buffer, int length, int timeout, int *readLength, int slot) {
  const EntryTrace t(slot);
  TraceCall(t, cU("STINiRead"), handle, buffer, length, timeout);
  unsigned got = 0;
  const int ni = GwIoRead(handle, buffer, length, timeout, &got, slot);
  if (readLength != nullptr) *readLength = static_cast<int>(got);
  TraceResult(t, cU("STINiRead"), ni, cU("readlen"), got);
  return ni;
}

int STINiWrite(NI_HDL handle, const ZOR_RAW *data, int length, int timeout, int *written,
               int slot) {
  const EntryTrace t(slot);
  TraceCall(t, cU("STINiWrite"), handle, data, length, timeout);
  unsigned put = 0;
  const int ni = GwIoWrite(handle, data, length, timeout, &put, slot);
  if (written != nullptr) *written = static_cast<int>(put);
  TraceResult(t, cU("STINiWrite"), ni, cU("written"), put);
  return ni;
}
