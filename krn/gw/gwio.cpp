// The replaceable I/O table of the gateway functions and the traced NI
// wrappers beneath it.
#include "krn/gw/gwio.h"

#include <atomic>
#include <cstdarg>

#include "krn/dptrc/dptrc.h"
#include "krn/gw/gwroute.h"
#include "krn/perf/pfclock.h"
#include "zoruc.h"

namespace {

// One entry of the table: function and name, each read without a lock.
template <typename F>
struct GwIoEntry {
  std::atomic<F> fn;
  std::atomic<const ZOR_UC *> name;
};

// Static initialisation fills each entry with its default, so calls through the table work before
// any GwSetFptr. The names are constant texts kept by pointer, and a replacement's name must stay
// valid just as long.
GwIoEntry<GW_CONNECT_FUNC> g_connect{GwIntConnect, cU("GwConnect")};
GwIoEntry<GW_BUF_CONNECT_FUNC> g_bufConnect{GwIntBufConnect, cU("GwBufConnect")};
GwIoEntry<GW_WRITE_FUNC> g_write{GwIntWrite, cU("GwWrite")};
GwIoEntry<GW_READ_FUNC> g_read{GwIntRead, cU("GwRead")};
GwIoEntry<GW_CLOSE_FUNC> g_close{GwIntClose, cU("GwClose")};

std::atomic<int> g_resolvePhysAddr{0};
std::atomic<GW_LOG_FUNC> g_logEntry{nullptr};
std::atomic<int> g_loggingMask{0};
std::atomic<GW_STAT *> g_stat{nullptr};

// Works one entry at a time: a null function or a null name leaves that entry as it was, so a host
// can pass nulls for the functions it does not replace. The trace comes before the stores because
// it prints the old name.
template <typename F>
void Replace(GwIoEntry<F> &entry, F fn, const ZOR_UC *name) {
  if (fn == nullptr || name == nullptr) return;
  DPTRC(2, tf, cU("%s: %s -> %s (%p)\n"), cU("GwSetFptr"), entry.name.load(), name,
        reinterpret_cast<void *>(fn));
  // Name and function are two separate stores, not one atomic step, so a set-up finished before
  // connections are made keeps GwIo*Name in step with the function actually called.
  entry.name.store(name);
  entry.fn.store(fn);
}

// One line through the host's log callback; the finished text goes in as
// the argument of "%s", never as a format.
void GwLog(const ZOR_UC *format, ...) ZOR_UC_PRINTF(1, 2);
// The callback is loaded once into a local, so the pointer that was tested is the pointer that is
// called, even if the setting changes in between. Without a callback or the mask bit nothing is
// formatted.
void GwLog(const ZOR_UC *format, ...) {
  GW_LOG_FUNC cb = g_logEntry.load(std::memory_order_relaxed);
  if (cb == nullptr || !(g_loggingMask.load(std::memory_order_relaxed) & GW_LOG_NI)) return;
  ZOR_UC line[600];
  va_list ap;
  va_start(ap, format);
  // The size is passed in characters, not bytes, since a ZOR_UC may be wider than one byte.
  vsnprintf_sUc(line, sizeof line / sizeof line[0], format, ap);
  va_end(ap);
  cb(1, cU("%s"), line);
}

// The same test as in GwLog, for callers that would otherwise mask a host or format an address for
// a line that is never written.
bool Logging() {
  return g_logEntry.load(std::memory_order_relaxed) != nullptr &&
         (g_loggingMask.load(std::memory_order_relaxed) & GW_LOG_NI);
}

// Gives the record only while its active flag is set. The I/O wrappers fetch it once before the NI
// call and count into that same pointer afterwards, so a record must outlive calls already under
// way when GwSetStat removes it.
GW_STAT *Counting() {
  GW_STAT *s = g_stat.load(std::memory_order_relaxed);
  return s != nullptr && s->active ? s : nullptr;
}

// Keeps rest below 1000000. A loop is needed because one call can move several million bytes: rest
// 999990 plus 2000020 gives 3000010, which leaves mill up by 3 and rest at 10.
void AddCount(GW_STAT_COUNT &c, uint32_t n) {
  c.rest += n;
  while (c.rest > 999999) {
    c.rest -= 1000000;
    ++c.mill;
  }
}

uint32_t Elapsed(uint32_t start) { return GwIoElapsed(start, PfStatisticClock()); }

// Counts one finished I/O call. counted: the call moved data (or timed
// out, which also counts a timeout); failed: it counts as a failed call.
void CountIo(GW_STAT_IO &io, GW_STAT &s, bool counted, bool timeout, bool failed, uint32_t bytes,
             bool timed, uint32_t start) {
  // A failed call raises io_failed and nothing else: its bytes and its time stay out of the
  // direction's totals.
  if (failed) {
    ++s.io_failed;
    return;
  }
  if (!counted) return;
  AddCount(io.calls, 1);
  if (timeout) AddCount(io.timeouts, 1);
  AddCount(io.bytes, bytes);
  // GwRead and GwWrite pass timed as start != 0, so a start of 0 stands for no clock reading and
  // the call is counted without a time.
  if (!timed) return;
  const uint32_t el = Elapsed(start);
  // Both parts are below 1000000, so their sum needs at most one carry. With usec at 800000, an el
  // of 2300000 adds 2 to sec, brings usec to 1100000, and the carry leaves 100000 and a third
  // second.
  io.usec += el % 1000000;
  io.sec += el / 1000000;
  if (io.usec > 999999) {
    io.usec -= 1000000;
    ++io.sec;
  }
  // Since 0 stands for no value yet, it has to be tested apart; the plain comparison alone would
  // never replace it.
  if (io.min_usec == 0 || el < io.min_usec) io.min_usec = el;
  if (el > io.max_usec) io.max_usec = el;
}

const ZOR_UC *AddrText(const NI_NODEADDR *addr, ZOR_UC *buf, unsigned size) {
  return NiAddrToStr2(addr, buf, size, 1);
}

}  // namespace

// An end below start is taken as exactly one wrap of the clock. If the maximum were 999, start 990
// and end 5 would give 5 + 9 + 1 = 15; the 1 is the step from the maximum to 0. Longer spans
// cannot be told from short ones.
uint32_t GwIoElapsed(uint32_t start, uint32_t end) {
  return end >= start ? end - start : end + (max_pfclock_val - start) + 1;
}

/* ---------------------------------------------------------------- table */

void GwSetFptr(GW_CONNECT_FUNC connect, const ZOR_UC *connectName, GW_BUF_CONNECT_FUNC bufConnect,
               const ZOR_UC *bufConnectName, GW_WRITE_FUNC write, const ZOR_UC *writeName,
               GW_READ_FUNC read, const ZOR_UC *readName, GW_CLOSE_FUNC close,
               const ZOR_UC *closeName) {
  Replace(g_connect, connect, connectName);
  Replace(g_bufConnect, bufConnect, bufConnectName);
  Replace(g_write, write, writeName);
  Replace(g_read, read, readName);
  Replace(g_close, close, closeName);
}

// The defaults call the Gw* wrappers directly and must not go through GwIo*, which would lead back
// to the table entry and recurse.
int GwIntConnect(const ZOR_UC *host, const ZOR_UC *service, int timeout, NI_HDL *hdl, int proto,
                 int) {
  return GwConnect(host, service, timeout, hdl, proto);
}
int GwIntBufConnect(const ZOR_UC *host, const ZOR_UC *service, int timeout, NI_HDL *hdl,
                    int proto) {
  return GwBufConnect(host, service, timeout, hdl, proto);
}
int GwIntWrite(NI_HDL hdl, const void *buffer, int length, int timeout, unsigned *written, int) {
  return GwWrite(hdl, buffer, length, timeout, written);
}
int GwIntRead(NI_HDL hdl, void *buffer, int size, int timeout, unsigned *received, int) {
  return GwRead(hdl, buffer, size, timeout, received);
}
int GwIntClose(NI_HDL hdl, int) { return GwClose(hdl); }

// The GwIo* calls load the function anew each time, so a replacement takes effect with the next
// call, also for handles that are already open. A handle should therefore be read, written and
// closed by the transport that opened it.
int GwIoConnect(const ZOR_UC *host, const ZOR_UC *service, int timeout, NI_HDL *hdl, int proto,
                int slot) {
  return g_connect.fn.load()(host, service, timeout, hdl, proto, slot);
}
// Buffered connect is the one entry whose function type has no slot.
int GwIoBufConnect(const ZOR_UC *host, const ZOR_UC *service, int timeout, NI_HDL *hdl, int proto) {
  return g_bufConnect.fn.load()(host, service, timeout, hdl, proto);
}
int GwIoWrite(NI_HDL hdl, const void *buffer, int length, int timeout, unsigned *written,
              int slot) {
  return g_write.fn.load()(hdl, buffer, length, timeout, written, slot);
}
int GwIoRead(NI_HDL hdl, void *buffer, int size, int timeout, unsigned *received, int slot) {
  return g_read.fn.load()(hdl, buffer, size, timeout, received, slot);
}
int GwIoClose(NI_HDL hdl, int slot) { return g_close.fn.load()(hdl, slot); }
const ZOR_UC *GwIoConnectName() { return g_connect.name.load(); }
const ZOR_UC *GwIoBufConnectName() { return g_bufConnect.name.load(); }
const ZOR_UC *GwIoWriteName() { return g_write.name.load(); }
const ZOR_UC *GwIoReadName() { return g_read.name.load(); }
const ZOR_UC *GwIoCloseName() { return g_close.name.load(); }
// Compares the function and not the name, so installing GwIntConnect again under another name
// still counts as the default.
bool GwIoDefaultConnect() { return g_connect.fn.load() == GwIntConnect; }

/* ------------------------------------------------------------- settings */

void GwLogDefCallback(GW_LOG_FUNC callback, int mask) {
  // A null callback switches logging off whatever the mask says; a mask without GW_LOG_NI does so
  // while leaving the callback in place.
  g_logEntry.store(callback);
  g_loggingMask.store(mask);
}

void GwNiSetResolvePhysAddr(int on) { g_resolvePhysAddr.store(on); }

void GwSetStat(GW_STAT *stat) { g_stat.store(stat); }

int GwNiSetResolveTimeoutFunc() {
  static const ZOR_UC fn[] = cU("GwNiSetResolveTimeoutFunc");
  NI_PARAM_DATA d{};
  d.param = NIP_DNS_TIME_FUNC;
  d.datatype = NI_DT_VOIDPTR;
  // NI takes the clock as an untyped pointer, so the compiler does not check its signature here; a
  // change to PfStatisticClock's type would go unnoticed.
  d.value.voidptr_val = reinterpret_cast<void *>(PfStatisticClock);
  const int rc = NiSetParamEx(&d);
  if (rc == 0)
    DPTRC(2, tf, cU("%s: NiSetParamEx(NIP_DNS_TIME_FUNC,PFCLOCK) ok\n"), fn);
  else
    DPTRC(2, tf, cU("%s: NiSetParamEx(NIP_DNS_TIME_FUNC,PFCLOCK) failed %s\n"), fn, NiErrStr(rc));
  return rc;
}

int GwNiSetResolveTimeout(int limit) {
  static const ZOR_UC fn[] = cU("GwNiSetResolveTimeout");
  NI_PARAM_DATA d{};
  d.param = NIP_DNS_TRC_LIMIT;
  d.datatype = NI_DT_UINT;
  // The cast keeps the bit pattern, so -1 would reach NI as 4294967295 while the trace still
  // prints -1.
  d.value.uint_val = static_cast<uint32_t>(limit);
  const int rc = NiSetParamEx(&d);
  if (rc == 0)
    DPTRC(2, tf, cU("%s: NiSetParamEx(NIP_DNS_TRC_LIMIT,%d) ok\n"), fn, limit);
  else
    DPTRC(2, tf, cU("%s: NiSetParamEx(NIP_DNS_TRC_LIMIT,%d) failed %s\n"), fn, limit, NiErrStr(rc));
  return rc;
}

/* ------------------------------------------------------------- wrappers */

int GwConnect(const ZOR_UC *host, const ZOR_UC *service, int timeout, NI_HDL *hdl, int proto) {
  // Protocol 0 means that the caller names none and selects the NI call without a protocol
  // argument.
  const int rc = proto == 0 ? NiHandle(host, service, timeout, hdl)
                            : NiHandleForProto(host, service, proto, timeout, hdl);
  if (!Logging()) return rc;
  // The host may be a route containing passwords, so only the masked text goes into the log lines
  // below. They also say NiConnect for the call made through NiHandle, which matters when
  // searching logs.
  GwMasked h(host);
  const ZOR_UC *s = service != nullptr ? service : cU("null");
  if (proto == 0) {
    if (rc != 0)
      GwLog(cU("NiConnect(%s,%s,%d) failed (%s)\n"), h.c_str(), s, timeout, NiErrStr(rc));
    else
      GwLog(cU("NiConnect(%s,%s,%d) ok (hdl=%d)\n"), h.c_str(), s, timeout, *hdl);
  } else {
    if (rc != 0)
      GwLog(cU("NiHandleForProto(%s,%s,%d,%d) failed (%s)\n"), h.c_str(), s, proto, timeout,
            NiErrStr(rc));
    else
      GwLog(cU("NiHandleForProto(%s,%s,%d,%d) ok (hdl=%d)\n"), h.c_str(), s, proto, timeout, *hdl);
  }
  return rc;
}

int GwBufConnect(const ZOR_UC *host, const ZOR_UC *service, int timeout, NI_HDL *hdl, int proto) {
  const int rc = proto == 0 ? NiBufHandle(host, service, timeout, hdl)
                            : NiBufHandleForProto(host, service, proto, timeout, hdl);
  if (!Logging()) return rc;
  GwMasked h(host);
  const ZOR_UC *s = service != nullptr ? service : cU("null");
  if (proto == 0) {
    // A pending connect is the normal start of a non-blocking set-up, so it is logged as ok with
    // its handle. The caller still gets NIECONN_PENDING back and has to complete the connection.
    if (rc != 0 && rc != NIECONN_PENDING)
      GwLog(cU("NiBufConnect(%s,%s,%d) failed (%s)\n"), h.c_str(), s, timeout, NiErrStr(rc));
    else
      GwLog(cU("NiBufConnect(%s,%s,%d) ok (hdl=%d)\n"), h.c_str(), s, timeout, *hdl);
  } else {
    if (rc != 0)
      GwLog(cU("NiBufHandleForProto(%s,%s,%d,%d) failed (%s)\n"), h.c_str(), s, proto, timeout,
            NiErrStr(rc));
    else
      GwLog(cU("NiBufHandleForProto(%s,%s,%d,%d) ok (hdl=%d)\n"), h.c_str(), s, proto, timeout,
            *hdl);
  }
  return rc;
}

int GwListen(const ZOR_UC *service, NI_HDL *hdl) {
  const int rc = NiServerHandle(service, hdl);
  const ZOR_UC *s = service != nullptr ? service : cU("null");
  // The handle is read only in the success branch, as in the other wrappers that open one.
  if (rc != 0)
    GwLog(cU("NiListen(%s) failed (%s)\n"), s, NiErrStr(rc));
  else
    GwLog(cU("NiListen(%s) hdl=%d ok\n"), s, *hdl);
  return rc;
}

int GwAccept(NI_HDL hdl, int timeout, NI_HDL *newHdl, NI_NODEADDR *peerAddr) {
  // Taken from NiAcceptEx but not handed on; callers of GwAccept learn only the peer's address.
  uint16_t port = 0;
  const int rc = NiAcceptEx(hdl, timeout, newHdl, peerAddr, &port);
  if (rc != 0) {
    GwLog(cU("NiAccept(hdl=%d,%d) failed (%s)\n"), hdl, timeout, NiErrStr(rc));
  } else if (Logging()) {
    ZOR_UC a[NI_NODEADDR_STR_LEN];
    GwLog(cU("NiAccept ok (hdl=%d, %s)\n"), *newHdl, AddrText(peerAddr, a, NI_NODEADDR_STR_LEN));
  }
  return rc;
}

int GwRead(NI_HDL hdl, void *buffer, int size, int timeout, unsigned *received) {
  GW_STAT *s = Counting();
  // The clock is read only when counting is on, so a process without an active record does not pay
  // for it.
  const uint32_t start = s != nullptr ? PfStatisticClock() : 0;
  unsigned got = 0;
  const int rc = NiRead(hdl, static_cast<ZOR_RAW *>(buffer), size, timeout, &got);
  // got starts at 0 and is passed on whatever the result, so the caller's count is set on failure
  // too and may be left out by passing null.
  if (received != nullptr) *received = got;
  // Pings, timeouts and a connection closed by the partner are ordinary ends of a read and would
  // flood the log.
  if (rc != 0 && rc != NIEPING && rc != NIECONN_BROKEN && rc != NIETIMEOUT)
    GwLog(cU("NiRead(hdl=%d,%p,%d,%d) failed (%s)\n"), hdl, buffer, size, timeout, NiErrStr(rc));
  // A broken connection is left out altogether: it is neither a finished call nor a failed one.
  // Pings and timeouts count as calls, timeouts in their own counter as well.
  if (s != nullptr && rc != NIECONN_BROKEN)
    CountIo(s->read, *s, rc == 0 || rc == NIEPING || rc == NIETIMEOUT, rc == NIETIMEOUT,
            rc != 0 && rc != NIEPING && rc != NIETIMEOUT, got, start != 0, start);
  return rc;
}

int GwWrite(NI_HDL hdl, const void *buffer, int length, int timeout, unsigned *written) {
  GW_STAT *s = Counting();
  const uint32_t start = s != nullptr ? PfStatisticClock() : 0;
  unsigned put = 0;
  const int rc = NiWrite(hdl, buffer, length, timeout, &put);
  if (written != nullptr) *written = put;
  // Unlike a read, a write that meets a broken connection is logged, and below it is counted in
  // io_failed.
  if (rc != 0 && rc != NIEPING && rc != NIETIMEOUT)
    GwLog(cU("NiWrite(hdl=%d,%p,%d,%d) failed (%s)\n"), hdl, buffer, length, timeout, NiErrStr(rc));
  if (s != nullptr)
    CountIo(s->write, *s, rc == 0 || rc == NIEPING || rc == NIETIMEOUT, rc == NIETIMEOUT,
            rc != 0 && rc != NIEPING && rc != NIETIMEOUT, put, start != 0, start);
  return rc;
}

int GwClose(NI_HDL hdl) {
  const int rc = NiCloseHandle(hdl);
  if (rc != 0)
    GwLog(cU("NiCloseHandle(hdl=%d) failed (%s)\n"), hdl, NiErrStr(rc));
  else
    GwLog(cU("NiCloseHandle(hdl=%d) ok\n"), hdl);
  return rc;
}

int GwHostToAddr(const ZOR_UC *host, NI_NODEADDR *addr) {
  if (host == nullptr || addr == nullptr) return NiErrSet(NIEINVAL);
  // "%%" texts and routes are no names: a look-up would only leak them to
  // the resolver.
  if (strncmpUc(host, cU("%%"), 2) == 0 || GwIsRoute(host)) return NiErrSet(NIEHOST_UNKNOWN);
  const int rc = NiHostToAddr(host, addr);
  if (rc != 0) {
    GwLog(cU("NiHostToAddr(%s) failed (%s)\n"), host, NiErrStr(rc));
    if (GW_STAT *s = Counting()) ++s->host_to_addr_failed;
  }
  return rc;
}

int GwServToNo(const ZOR_UC *service, uint16_t *port) {
  const int rc = NiServToNo(service, port);
  if (rc != 0) {
    GwLog(cU("NiServToNo(%s) failed (%s)\n"), service != nullptr ? service : cU("null"),
          NiErrStr(rc));
    if (GW_STAT *s = Counting()) ++s->serv_to_no_failed;
  }
  return rc;
}

ZOR_UC *GwNoToServ(uint16_t port, ZOR_UC *buffer, int size) {
  // A negative size becomes 0; a plain cast would turn it into a huge unsigned length and let NI
  // write past the buffer.
  if (NiNoToServ2(port, buffer, size < 0 ? 0u : static_cast<unsigned>(size)) != 0) {
    GwLog(cU("NiNoToServ(%d) failed\n"), port);
    if (GW_STAT *s = Counting()) ++s->no_to_serv_failed;
  }
  return buffer;
}

namespace {

// The look-up of GwAddrToHost and GwAddrToHostCanon; 0 or NI's code.
int AddrToHost(const NI_NODEADDR *addr, ZOR_UC *buffer, int size, bool canon, bool log) {
  const unsigned n = size < 0 ? 0u : static_cast<unsigned>(size);
  int rc;
  const ZOR_UC *call;
  // With resolution off no name service is asked, and canon makes no difference: both public
  // functions then yield the numeric text. call records which NI function ran, for the log line.
  if (g_resolvePhysAddr.load(std::memory_order_relaxed)) {
    rc = canon ? NiAddrToHostCanon2(addr, buffer, n) : NiAddrToHost2(addr, buffer, n);
    call = canon ? cU("NiAddrToHostCanon") : cU("NiAddrToHost");
  } else {
    rc = NiAddrToStr(addr, buffer, n, 1);
    call = cU("NiAdrToStr");
  }
  // log governs the failure counter too, so GwAddrToHost2 neither logs nor counts.
  if (rc != 0 && log) {
    if (Logging()) {
      ZOR_UC a[NI_NODEADDR_STR_LEN];
      GwLog(cU("%s(%s) failed\n"), call,
            addr != nullptr ? AddrText(addr, a, NI_NODEADDR_STR_LEN) : cU("null"));
    }
    if (GW_STAT *s = Counting()) ++s->addr_to_host_failed;
  }
  return rc;
}

}  // namespace

ZOR_UC *GwAddrToHost(const NI_NODEADDR *addr, ZOR_UC *buffer, int size) {
  // The buffer comes back on failure too, and callers print and use it: a
  // failed reverse look-up leaves NI's numeric text there, which names the
  // host as well; a look-up that wrote nothing (a buffer too small for NI)
  // leaves the empty text, never the caller's old bytes.
  if (buffer != nullptr && size > 0) buffer[0] = 0;
  // The second test catches a failure that left characters but no terminator within size; the text
  // is then emptied so that callers can print it.
  if (AddrToHost(addr, buffer, size, false, true) != 0 && buffer != nullptr && size > 0 &&
      memchrUc(buffer, 0, static_cast<size_t>(size)) == nullptr)
    buffer[0] = 0;
  return buffer;
}

ZOR_UC *GwAddrToHostCanon(const NI_NODEADDR *addr, ZOR_UC *buffer, int size) {
  return AddrToHost(addr, buffer, size, true, true) == 0 ? buffer : nullptr;
}

// Failure shows only in the text, since the buffer is returned either way. A null buffer or a size
// of 0 or less is left untouched.
ZOR_UC *GwAddrToHost2(const NI_NODEADDR *addr, ZOR_UC *buffer, int size) {
  if (AddrToHost(addr, buffer, size, false, false) != 0 && buffer != nullptr && size > 0)
    strncpy_sUc(buffer, static_cast<size_t>(size), cU("???"), 3);
  return buffer;
}

namespace {
// Gives each flag a fixed place in the trace: flags 0x5 print as "R-C".
const ZOR_UC *Bit(unsigned char flags, unsigned char bit, const ZOR_UC *letter) {
  return (flags & bit) ? letter : cU("-");
}
}  // namespace

int GwSelSet(NISEL_IMPL *selset, NI_HDL hdl, unsigned char flags, const void *context) {
  // Traced before the call, so the line shows the request and not its outcome; the result is only
  // in the return code.
  DPTRC(2, tf, cU("%s: set %s%s%s (%p) for hdl %d\n"), cU("GwSelSet"), Bit(flags, 0x1, cU("R")),
        Bit(flags, 0x2, cU("W")), Bit(flags, 0x4, cU("C")), context, hdl);
  return NiSelSet(selset, hdl, flags, context);
}

int GwSelClear(NISEL_IMPL *selset, NI_HDL hdl, unsigned char flags) {
  DPTRC(2, tf, cU("%s: clear %s%s%s for hdl %d\n"), cU("GwSelClear"), Bit(flags, 0x1, cU("R")),
        Bit(flags, 0x2, cU("W")), Bit(flags, 0x4, cU("C")), hdl);
  return NiSelClear(selset, hdl, flags);
}

int GwHdlGetName(NI_HDL hdl, NI_NODEADDR *addr, uint16_t *port) {
  static const ZOR_UC prefix[] = cU("/tmp/.zorstream");
  // Zeroed and one character longer than NI_UDS_PATH_LEN, so the comparison and the digit loop
  // below find a terminator even after a name of full length.
  ZOR_UC path[NI_UDS_PATH_LEN + 1] = {};
  uint16_t p = 0;
  const int rc = NiHdlGetName(hdl, addr, &p, path);
  if (rc == 0 && p == 0) {
    const size_t n = strlenUc(prefix);
    if (strncmpUc(path, prefix, n) == 0) {
      unsigned v = 0;
      // Stops at the first non-digit or once v passes 65535, so v cannot overflow: it is at most
      // 65535 * 10 + 9 after a step. "/tmp/.zorstream3300" gives 3300; with 70000 behind the
      // prefix v is out of range and the port stays 0.
      for (const ZOR_UC *c = path + n; *c >= '0' && *c <= '9' && v <= 0xFFFF; ++c)
        v = v * 10 + static_cast<unsigned>(*c - '0');
      if (v <= 0xFFFF) p = static_cast<uint16_t>(v);
    }
  }
  if (port != nullptr) *port = p;
  return rc;
}

int GwNiDgHdlRecvFrom(NI_HDL hdl, void *buffer, int size, unsigned *received) {
  GW_STAT *s = Counting();
  const uint32_t start = s != nullptr ? PfStatisticClock() : 0;
  unsigned got = 0;
  // The two null arguments tell NI that the sender's address and port are not wanted.
  const int rc = NiDgHdlRecvFrom(hdl, nullptr, nullptr, buffer,
                                 size < 0 ? 0u : static_cast<unsigned>(size), &got);
  if (received != nullptr) *received = got;
  if (rc != 0 && rc != NIETIMEOUT)
    GwLog(cU("NiDgHdlRecvFrom(%d) failed (%s)\n"), hdl, NiErrStr(rc));
  // Datagrams share the read statistics with GwRead, so the read totals of the record mix both
  // kinds of traffic.
  if (s != nullptr)
    CountIo(s->read, *s, rc == 0 || rc == NIETIMEOUT, rc == NIETIMEOUT, rc != 0 && rc != NIETIMEOUT,
            got, true, start);
  return rc;
}
