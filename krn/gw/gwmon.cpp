// Gateway monitor client: target and time-outs, the kept connection, the
// command request with its retries, "CONT" requests, the registration
// one-shots and the command functions.
#include "krn/gw/gwmon.h"

#include <cstdlib>
#include <cstring>

#include "flat/pf.h"
#include "flat/pfint.h"
#include "krn/cpic/cpicrc.h"
#include "krn/dptrc/dptrc.h"
#include "krn/dptrc/err.h"
#include "krn/gw/gwconn.h"
#include "krn/gw/gwhdr.h"
#include "krn/gw/gwio.h"
#include "krn/gw/gwname.h"
#include "krn/gw/gwroute.h"
#include "zoruc.h"

namespace {

// The monitor state: process-wide, one monitoring thread at a time.
ZOR_UC GwyName[GW_MON_HOST_LEN];
// Set together with GwyName, either from the profile or by GwMonSetGwhost. A non-empty GwyName is
// the sign that the target is known; the service is not tested for that.
ZOR_UC GwyService[GW_MON_SERVICE_LEN];
// The connection kept between requests of GwMonBufRequest, -1 when there is none. The "CONT"
// requests and the registration one-shots open their own handles and leave this one alone.
NI_HDL GwySocket = -1;
// Milliseconds, and 0 means not set yet: FillTimeouts fills a zero from the profile and leaves any
// other value as it is. The same holds for GwyConnectTimeout.
int GwyTimeout;
int GwyConnectTimeout;
// Owns the last answer received on the kept connection. The answer pointers handed to callers
// point into it, so they die with the next request that wants an answer or with GwMonFreeNiBuffer.
NIBUFFER *GwyNibuffer;
// True while GwMonBufRequest asks for the statistics to explain an empty answer. It keeps the
// nested request from starting the same check again.
bool GwyCheckMonitor;
ZOR_UC GwMonParamErrorText[16];

// The defaults, in milliseconds, also serve as lower bounds for the profile values, because
// FillTimeouts passes them as min to ProfileMs.
constexpr int kDefTimeout = 1000;
constexpr int kDefConnectTimeout = 10000;
constexpr int kReceiveTries = 3;
// "CONT" requests.
constexpr int kContShortLen = 138;
// Both lengths are an 8-byte head, the name field and the value field: 8 + 65 + 65 = 138 for the
// short form and 8 + 65 + 257 = 330 for the long one. Change a field and its total together.
constexpr int kContLongLen = 330;
constexpr int kContField = 65;
constexpr int kContLongField = 257;
// Head of the address list request: "CONT", then type, total size and count as 16-bit numbers at
// bytes 4, 6 and 8. The rest up to byte 16 stays zero.
constexpr int kContHead = 16;
constexpr int kAddrLen = 16;
// The own host name of the registration one-shots and their reply.
constexpr int kMyHostLen = 254;
constexpr int kRegReplyMax = 255;

// May be called without a connection: it then leaves only its trace line. The error paths rely on
// this, since a failed Reconnect has already set the handle to -1.
void Release() {
  DPTRC(2, tf, cU("%s: handle=%d\n"), cU("GwMonReleaseGwConnection"), GwySocket);
  // The exchange on it is over or has failed and was reported: a failed
  // close loses nothing, and the handle is forgotten either way.
  if (GwySocket != -1) (void)NiCloseHandle(GwySocket);
  GwySocket = -1;
}

// "gw/timeout" style: a number of at least min, min when not set.
int ProfileMs(const ZOR_UC *name, int min) {
  // A missing parameter gives min. So does a text without leading digits, because the loop below
  // then leaves n at 0, and min is positive for both callers.
  const ZOR_UC *v = zorgparam(name);
  if (v == nullptr) return min;
  // atoi's reading, saturated instead of overflowing.
  while (*v == ' ' || *v == '\t') ++v;
  const bool neg = *v == '-';
  if (*v == '-' || *v == '+') ++v;
  long long n = 0;
  // The loop ends at the first non-digit or as soon as n passes the int range, so n * 10 cannot
  // overflow a long long. "2500ms" gives 2500; "99999999999" stops at 9999999999 after ten digits.
  for (; *v >= '0' && *v <= '9' && n <= 2147483647LL; ++v) n = n * 10 + (*v - '0');
  if (neg) n = -n;
  // Small values are raised and large ones cut: with min 1000, "500" and "-5" both become 1000,
  // and 9999999999 becomes 2147483647.
  return n < min ? min : (n > 2147483647LL ? 2147483647 : static_cast<int>(n));
}

// Fills only what is still 0, so a time-out set by the caller before the first request wins over
// the profile. The profile is asked again only after GwMonIReset has zeroed the values.
void FillTimeouts() {
  if (GwyConnectTimeout == 0) {
    GwyConnectTimeout = ProfileMs(cU("gw/connect_timeout"), kDefConnectTimeout);
    DPTRC(2, tf, cU("Gateway connect timeout: %d\n"), GwyConnectTimeout);
  }
  if (GwyTimeout == 0) {
    GwyTimeout = ProfileMs(cU("gw/timeout"), kDefTimeout);
    DPTRC(2, tf, cU("Gateway read/write timeout: %d\n"), GwyTimeout);
  }
}

// One NI receive into the kept answer, tried again while it times out.
int Receive() {
  // Starting with the time-out code lets the loop condition cover the first try as well. Any other
  // result, good or bad, ends the loop; with a time-out of 1000 ms, three silent tries take about
  // three seconds.
  int rc = NIETIMEOUT;
  for (int i = 0; i < kReceiveTries && rc == NIETIMEOUT; ++i)
    rc = NiBufReceive(GwySocket, &GwyNibuffer, GwyTimeout);
  return rc;
}

// Sends the whole fixed-size request, so req must hold GW_MON_REQUEST_LEN bytes. The written count
// is dropped; the return code alone decides.
int WriteRequest(const unsigned char *req) {
  unsigned written = 0;
  return GwWrite(GwySocket, req, GW_MON_REQUEST_LEN, GwyTimeout, &written);
}

// Writes straight into GwySocket, and GwMonConn sets that to -1 on failure. The old handle must be
// released first, or it would be overwritten while still open.
int Reconnect() { return GwMonConn(GwyName, GwyService, GwyConnectTimeout, &GwySocket); }

// A command block with bytes 1-2 a 16-bit number (-1: no single object).
struct Block {
  // Zeroed first, so bytes that a command does not use go out as 0.
  unsigned char b[GW_MON_BLOCK_LEN] = {};
  explicit Block(unsigned char cmd, int number = -1) {
    b[0] = cmd;
    // Only the low 16 bits travel: -1 becomes 65535 and 70000 becomes 4464. Callers pass table
    // indexes and handles that must fit.
    GwPut16(b + 1, static_cast<unsigned>(number) & 0xFFFF);
  }
};

// The common way into GwMonBufRequest that adds an error line with the caller's name. With the
// default want of 0 the call returns once the request is written, without waiting for the gateway.
int Send(const ZOR_UC *fn, const Block &blk, const unsigned char **answer = nullptr,
         int *length = nullptr, int want = 0) {
  const int rc = GwMonBufRequest(blk.b, answer, length, want);
  if (rc != 0) DPTRCERR(tf, cU("%s: GwMonBufRequest failed"), fn);
  return rc;
}

// A command without answer, announced by "%s\n".
int Simple(const ZOR_UC *fn, unsigned char cmd, int number = -1) {
  DPTRC(2, tf, cU("%s\n"), fn);
  return Send(fn, Block(cmd, number));
}

// A command on one connection, announced by "%s: connection=%d\n".
int OnConnection(const ZOR_UC *fn, unsigned char cmd, int conn) {
  DPTRC(2, tf, cU("%s: connection=%d\n"), fn, conn);
  return Send(fn, Block(cmd, conn));
}

// A table command: the raw answer and its length over the entry size.
int Table(const ZOR_UC *fn, unsigned char cmd, int entry, const unsigned char **answer, int *count,
          int number = -1) {
  int len = 0;
  const int rc = Send(fn, Block(cmd, number), answer, &len, 1);
  if (rc != 0) return rc;
  // Whole entries only, a shorter rest at the end is not counted: 250 bytes of 120-byte entries
  // give 2. An empty answer from a running monitor gives count 0 with a null answer pointer.
  if (count != nullptr) *count = len / entry;
  DPTRC(2, tf, cU("%s: count=%d\n"), fn, len / entry);
  return 0;
}

// A command whose answer carries the gateway's code.
int Coded(const ZOR_UC *fn, const Block &blk) {
  const unsigned char *a = nullptr;
  int len = 0;
  const int rc = Send(fn, blk, &a, &len, 1);
  // The result mixes two sources: a non-zero code from the request itself, or the gateway's own
  // code out of the answer. An empty answer arrives here as a null pointer and becomes
  // GW_MON_FAILED.
  return rc != 0 ? rc : GwMonIAnswerCode(a, len);
}

// Connects with the request type and program name, reads one reply on that connection and closes
// it. result8 must have room for 8 bytes; it is left untouched if the profile or the connect fails
// and zeroed if the reply cannot be used.
int RegOneShot(const ZOR_UC *fn, unsigned char type, const ZOR_UC *tp, unsigned char result8[8]) {
  int rc = GwMonReadProfile();
  if (rc != 0) {
    DPTRCERR(tf, cU("%s: GwMonReadProfile failed"), fn);
    return rc;
  }
  ZOR_UC me[kMyHostLen];
  me[0] = 0;
  // The own name is not essential: if it cannot be found, the buffer is emptied again in case the
  // failed call left something in it, and the connect goes on without it.
  if (NiMyHostName(me, kMyHostLen) != 0) me[0] = 0;
  DPTRC(2, tf, cU("%s: tp=>%.*s<\n"), fn, 64, tp != nullptr ? tp : cU(""));
  NI_HDL hdl = -1;
  // The type in the connect carries the request itself; no separate write follows. A null tp is
  // sent as an empty name.
  rc = GwIConnect(type, GwyName, nullptr, GwyService, me, nullptr, tp != nullptr ? tp : cU(""),
                  nullptr, &hdl, &hdl, 0, nullptr, nullptr, nullptr, GwyConnectTimeout, 0, nullptr,
                  -1, nullptr, nullptr, -1);
  if (rc != 0) {
    GwMasked h(GwyName);
    if (type == GW_CANCEL_REGISTER_TP) {
      DPTRCERR(tf, cU("%s: no connect to gw (%s/%s)\n"), fn, h.c_str(), GwyService);
    } else {
      DPTRC_LEV_IF(ct_level >= 1, 1, tf,
                   cU("%s: no connect (with timeout %d) to gw (%s/%s) due to rc = %d\n"), fn,
                   GwyConnectTimeout, h.c_str(), GwyService, rc);
    }
    return rc;
  }
  unsigned char reply[kRegReplyMax];
  unsigned got = 0;
  const int rrc = GwRead(hdl, reply, kRegReplyMax, GwyTimeout, &got);
  // At least 8 bytes are needed, since exactly 8 are copied. A successful read of, say, 5 bytes
  // counts as a failure too and returns NI_READ_FAILED. Otherwise rc is still the 0 of the
  // connect.
  if (rrc == 0 && got >= 8) {
    std::memcpy(result8, reply, 8);
  } else {
    // A reply that cannot be read is no count of zero: the caller hears of it.
    std::memset(result8, 0, 8);
    if (type == GW_GET_NO_REGISTER_TP)
      DPTRC_LEV_IF(ct_level >= 1, 1, tf,
                   cU("%s: read (with timeout %d )from gw (%s/%s) failed due to rc = %d\n"), fn,
                   GwyTimeout, GwMasked(GwyName).c_str(), GwyService, rrc);
    rc = NI_READ_FAILED;
  }
  DPTRC(2, tf, cU("%s: handle=%d\n"), fn, hdl);
  (void)NiCloseHandle(hdl);  // the reply is read (or its failure is rc): nothing is left on it
  // The handle is closed on this path whether or not the reply was usable; the earlier returns
  // come before a connection exists.
  return rc;
}

}  // namespace

/* ------------------------------------------------------------- settings */

int GwMonGetTimeout() { return GwyTimeout; }
int GwMonGetConnectTimeout() { return GwyConnectTimeout; }

// 0 asks for the default, not for "unset", so the stored value is never 0 after a good call and
// FillTimeouts will not replace it. Unlike profile values, small numbers such as 50 are taken as
// they are.
int GwMonSetTimeout(int ms) {
  if (ms < 0) return C_ILLEGAL_PARAMETER;
  GwyTimeout = ms == 0 ? kDefTimeout : ms;
  return 0;
}

// Follows the same rules as GwMonSetTimeout, and a negative value likewise leaves the old one in
// place. An open connection is not affected; the value counts from the next connect.
int GwMonSetConnectTimeout(int ms) {
  if (ms < 0) return C_ILLEGAL_PARAMETER;
  GwyConnectTimeout = ms == 0 ? kDefConnectTimeout : ms;
  return 0;
}

int GwMonReadProfile() {
  static const ZOR_UC fn[] = cU("GwMonReadProfile");
  // A known target, from an earlier call or from GwMonSetGwhost, is kept. This makes the call
  // cheap enough to stand at the start of every request.
  if (GwyName[0] != 0) return 0;
  DPTRC(2, tf, cU("%s\n"), fn);
  // The built-in table holds the name with an empty value: no host either.
  const ZOR_UC *host = zorgparam(cU("ZORLOCALHOSTFULL"));
  if (host == nullptr || host[0] == 0) {
    DPTRCERR(tf, cU("%s: can't read profile parameter ZORLOCALHOSTFULL"), fn);
    return GW_MON_BAD_TARGET;
  }
  // The length search stops at the buffer size, so n equal to GW_MON_HOST_LEN means there is no
  // room left for the closing NUL. The name is refused rather than cut, as a cut one would address
  // another host.
  const size_t n = strnlenUc(host, GW_MON_HOST_LEN);
  if (n >= static_cast<size_t>(GW_MON_HOST_LEN)) {
    DPTRCERR(tf, cU("%s: ZORLOCALHOSTFULL (%s) too long (%d)\n"), fn, GwMasked(host).c_str(),
             GW_MON_HOST_LEN);
    return GW_MON_BAD_TARGET;
  }
  strncpy_sUc(GwyName, GW_MON_HOST_LEN, host, n);
  DPTRC(2, tf, cU("Gateway name: %s\n"), GwMasked(GwyName).c_str());
  // Done here as well as in GwMonSetGwhost, so whichever way the target became known, the
  // time-outs are filled before the first connect.
  FillTimeouts();
  ZOR_UC sys[2];
  zorsystem(sys);
  // The service name is built from the two characters of the system number: '0' and '0' give
  // "zorgw00".
  snprintfUc(GwyService, GW_MON_SERVICE_LEN, cU("zorgw%c%c"), static_cast<int>(sys[0]),
             static_cast<int>(sys[1]));
  DPTRC(2, tf, cU("Gateway Service: %s\n"), GwyService);
  return 0;
}

int GwMonGetGwhost(ZOR_UC *host, int hostSize, ZOR_UC *service, int serviceSize) {
  // The result is not checked: if the profile gives no host, GwyName stays empty and the test
  // below skips the copy. The function returns 0 in either case, so a caller who must know sets
  // host[0] to 0 beforehand.
  if (GwyName[0] == 0) GwMonReadProfile();
  // None known leaves the caller's buffers as they came.
  if (host != nullptr && hostSize > 0 && GwyName[0] != 0)
    strncpy_sUc(host, static_cast<size_t>(hostSize), GwyName, strlenUc(GwyName));
  if (service != nullptr && serviceSize > 0 && GwyService[0] != 0)
    strncpy_sUc(service, static_cast<size_t>(serviceSize), GwyService, strlenUc(GwyService));
  return 0;
}

int GwMonSetGwhost(const ZOR_UC *host, const ZOR_UC *service) {
  static const ZOR_UC fn[] = cU("GwMonSetGwhost");
  // A null or empty argument changes nothing, and neither does the pair already in use, which
  // keeps its open connection. Only a real change of host or service goes on.
  if (host != nullptr && service != nullptr && host[0] != 0 && service[0] != 0 &&
      (strcmpUc(host, GwyName) != 0 || strcmpUc(service, GwyService) != 0)) {
    // The kept connection belongs to the old target and must not serve the new one. It is dropped
    // before the lengths are checked, so a refused name leaves the old target in place and the
    // next request connects to it afresh.
    if (GwySocket != -1) Release();
    const size_t hl = strnlenUc(host, GW_MON_HOST_LEN);
    if (hl >= static_cast<size_t>(GW_MON_HOST_LEN)) {
      DPTRCERR(tf, cU("%s: hostname (%s) too long (%d)\n"), fn, GwMasked(host).c_str(),
               GW_MON_HOST_LEN);
      return GW_MON_BAD_TARGET;
    }
    const size_t sl = strnlenUc(service, GW_MON_SERVICE_LEN);
    if (sl >= static_cast<size_t>(GW_MON_SERVICE_LEN)) {
      DPTRCERR(tf, cU("%s: service (%s) too long (%d)\n"), fn, service, GW_MON_SERVICE_LEN);
      return GW_MON_BAD_TARGET;
    }
    DPTRC(2, tf, cU("%s: %s/%s >> %s/%s\n"), fn, GwMasked(GwyName).c_str(), GwyService,
          GwMasked(host).c_str(), service);
    // Both lengths are checked before either copy, so host and service change together or not at
    // all.
    strncpy_sUc(GwyName, GW_MON_HOST_LEN, host, hl);
    strncpy_sUc(GwyService, GW_MON_SERVICE_LEN, service, sl);
  }
  FillTimeouts();
  return 0;
}

int GwMonCheckGateway(const ZOR_UC *host, const ZOR_UC *service) {
  DPTRC(2, tf, cU("%s: %s/%s\n"), cU("GwMonCheckGateway"),
        GwMasked(host != nullptr ? host : cU("")).c_str(), service != nullptr ? service : cU(""));
  // Independent of the kept connection and of the stored target: neither is read or changed here.
  return GwCheck(host, service);
}

int GwMonConn(const ZOR_UC *host, const ZOR_UC *service, int timeout, NI_HDL *hdl) {
  // hdl must not be null: it is read and written after a failure. On any failure it ends as -1, so
  // a caller can test the handle alone.
  const int rc = GwBufConnect(host, service, timeout, hdl, 0);
  if (rc != 0) {
    // A connect still pending: nothing was sent on it.
    if (rc == NIECONN_PENDING && *hdl != -1) (void)NiCloseHandle(*hdl);
    *hdl = -1;
    DPTRCERR(tf, cU("%s: no connect to gw (%s/%s), %s\n"), cU("GwMonConn"), GwMasked(host).c_str(),
             service, NiErrStr(rc));
  }
  return rc;
}

int GwMonDisconnect() {
  DPTRC(2, tf, cU("%s\n"), cU("GwMonDisconnect"));
  // Closes the connection only. The target, the time-outs and the last answer stay, so pointers
  // into that answer remain usable and the next request connects again.
  if (GwySocket != -1) Release();
  return 0;
}

void GwMonFreeNiBuffer() {
  if (GwyNibuffer == nullptr) return;
  // Traced before the free, because the line reads the length out of the buffer itself.
  DPTRC(2, tf, cU("%s: free nibuffer %p (%d bytes)\n"), cU("GwMonFreeNiBuffer"),
        static_cast<void *>(GwyNibuffer), static_cast<int>(GwyNibuffer->mDataLen));
  NiBufFree(&GwyNibuffer);
  GwyNibuffer = nullptr;
}

// buf must have room for 32 characters, which both branches use as the limit. A null buf gives an
// empty text instead.
const ZOR_UC *GwMonDumpText(int action, ZOR_UC *buf) {
  static const struct {
    int action;
    const ZOR_UC *name;
  } kNames[] = {
      {DUMP_WPTBL, cU("DUMP_WPTBL")},
      {DUMP_GWTBL, cU("DUMP_GWTBL")},
      {DUMP_CONNTBL, cU("DUMP_CONNTBL")},
      {DUMP_SYSTBL, cU("DUMP_SYSTBL")},
      {DUMP_RELINFO, cU("DUMP_RELINFO")},
      {DUMP_REGLOADTBL, cU("DUMP_REGLOADTBL")},
      {DUMP_NIBUFFER2, cU("DUMP_NIBUFFER2")},
      {DUMP_PROGRAMS, cU("DUMP_PROGRAMS")},
      {DUMP_OWNIPADR, cU("DUMP_OWNIPADR")},
      {DUMP_STATISTICS, cU("DUMP_STATISTICS")},
      {DUMP_SWP, cU("DUMP_SWP")},
      {DUMP_CVID_TBL, cU("DUMP_CVID_TBL")},
      {DUMP_STRUCTLN, cU("DUMP_STRUCTLN")},
      {DUMP_REGINFO, cU("DUMP_REGINFO")},
      {DUMP_SECINFO, cU("DUMP_SECINFO")},
      {DUMP_ADM, cU("DUMP_ADM")},
      {DUMP_PRXYINFO, cU("DUMP_PRXYINFO")},
      {GET_PROFILE_VALUE, cU("GET_PROFILE_VALUE")},
      {FLUSH_LOGFILE, cU("FLUSH_LOGFILE")},
  };
  if (buf == nullptr) return cU("");
  for (const auto &n : kNames)
    if (n.action == action) {
      strncpy_sUc(buf, 32, n.name, strlenUc(n.name));
      return buf;
    }
  // An action missing from the table is shown as its number, so a trace line still tells which one
  // it was.
  snprintfUc(buf, 32, cU("%d"), action);
  return buf;
}

const ZOR_UC *GwMonGetChangeParamError(int code) {
  // The text lives in one shared buffer that the next call overwrites. 16 characters hold any
  // 32-bit number: "-2147483648" needs 11 and a NUL.
  snprintfUc(GwMonParamErrorText, 16, cU("%d"), code);
  return GwMonParamErrorText;
}

/* ------------------------------------------------------------- requests */

int GwMonBufRequest(const unsigned char *block, const unsigned char **answer, int *answerLen,
                    int wantAnswer) {
  static const ZOR_UC fn[] = cU("GwMonBufRequest");
  // Must come first: it fills the target and the time-outs that the connect below uses.
  int rc = GwMonReadProfile();
  if (rc != 0) {
    DPTRCERR(tf, cU("%s: GwMonReadProfile failed"), fn);
    return rc;
  }
  const ZOR_UC *cmd = GwGetCmdStr(block[0]);
  DPTRC(2, tf, cU("%s: command=%s\n"), fn, cmd);
  if (GwySocket == -1) {
    rc = Reconnect();
    if (rc != 0) {
      // Emptying the name marks the target as unknown, so this also drops a host given through
      // GwMonSetGwhost. A failed reconnect further down does not do this.
      GwyName[0] = 0;  // read the profile again next time
      return rc;
    }
  }
  unsigned char req[GW_MON_REQUEST_LEN] = {};
  req[GW_CONN_VERSION] = 3;
  req[GW_CONN_TYPE] = GW_SEND_CMD;
  // The block starts at byte 2, behind version and type, so the request has to be at least two
  // bytes longer than the block.
  std::memcpy(req + 2, block, GW_MON_BLOCK_LEN);
  const ZOR_UC *step = cU("GwConnect");
  rc = WriteRequest(req);
  // A kept connection may have been closed by the other side since the last request, which shows
  // only on writing. One new connection gets one more try; other errors, and a second break, are
  // final.
  if (rc == NIECONN_BROKEN) {
    DPTRC(2, tf, cU("%s: try a second time\n"), fn);
    Release();
    rc = Reconnect();
    if (rc == 0) {
      step = cU("GwWrite");
      rc = WriteRequest(req);
    }
  }
  if (rc != 0) {
    DPTRCERR(tf, cU("%s: %s failed, rc: %s"), fn, step, NiErrStr(rc));
    DPTRCERR(tf, cU("%s: command=%s"), fn, cmd);
    // After a failed write the state of the connection is unknown, so it is not kept. The next
    // request starts with a new one.
    Release();
    return rc;
  }
  // Without a wanted answer, 0 means that the request was written, not that the gateway carried it
  // out. The answer arguments are left untouched and the last answer stays in its buffer.
  if (wantAnswer != 1) return 0;
  if (answerLen != nullptr) *answerLen = 0;
  if (answer != nullptr) *answer = nullptr;
  // From here on, answer pointers from earlier requests are invalid. The caller's pointer and
  // length were cleared just above, so every failure below leaves null and 0 there.
  GwMonFreeNiBuffer();
  step = cU("NiBufReceive");
  rc = Receive();
  if (rc == NIECONN_BROKEN) {
    DPTRC(2, tf, cU("%s: try old monitor\n"), fn);
    // The break may show only when the answer is awaited. The whole request is then sent once more
    // on a new connection, as nothing of the first exchange can be used, and the gateway may get
    // the same command twice.
    Release();
    rc = Reconnect();
    if (rc == 0) {
      rc = WriteRequest(req);
      if (rc != 0)
        step = cU("GwWrite");
      else
        rc = Receive();
    }
  }
  if (rc != 0) {
    Release();
    DPTRCERR(tf, cU("%s: %s failed, rc: %s"), fn, step, NiErrStr(rc));
    DPTRCERR(tf, cU("%s: command=%s"), fn, cmd);
    return rc;
  }
  if (GwyNibuffer->mDataLen == 0 && !GwyCheckMonitor) {
    // An empty answer: either the command has nothing to say or the
    // monitor is switched off, which the statistics tell apart.
    GwyCheckMonitor = true;
    // Makes the nested statistics request open a new connection of its own. That request replaces
    // the kept buffer, so the empty answer is gone afterwards.
    Release();
    int len = 0;
    rc = GwMonIDispStatistic(nullptr, &len);
    GwyCheckMonitor = false;
    // The check itself failed, so nothing is known about the monitor and the failure of the check
    // is returned. The flag has been reset first, or later empty answers would go unchecked.
    if (rc != 0) return rc;
    // The statistics had content, so the monitor runs and the command simply had nothing to
    // report. The caller sees 0 with a null answer and length 0, not the statistics.
    if (len > 0) return 0;
    DPTRC(2, tf, cU("%s: monitor disabled\n"), fn);
    Release();
    return GW_MONITOR_DISABLED;
  }
  // In the nested check an empty answer also gets here and is passed on as length 0 with rc 0. The
  // outer call reads that as a monitor that is switched off.
  if (answerLen != nullptr) *answerLen = static_cast<int>(GwyNibuffer->mDataLen);
  if (answer != nullptr) *answer = GwyNibuffer->mpData;
  return 0;
}

// One exchange on a connection of its own, closed on every path. request must hold at least 6
// bytes because the trace reads the type at byte 4; length is the number of bytes sent.
int GwMonSendCont(const unsigned char *request, int length) {
  static const ZOR_UC fn[] = cU("GwMonSendCont");
  int rc = GwMonReadProfile();
  if (rc != 0) {
    DPTRCERR(tf, cU("%s: GwMonReadProfile failed"), fn);
    return rc;
  }
  DPTRC(2, tf, cU("%s: send cont %d\n"), fn, static_cast<int>(GwGet16(request + 4)));
  NI_HDL hdl = -1;
  rc = GwConnect(GwyName, GwyService, GwyConnectTimeout, &hdl, 0);
  // Captures hdl by reference, so it closes whatever the connect left there and sets it to -1. It
  // also runs after a failed connect, which may have left a handle.
  auto release = [&] {
    DPTRC(2, tf, cU("%s: handle=%d\n"), cU("GwMonReleaseGwConnection"), hdl);
    // The answer is read, or the failure that ends the call is reported.
    if (hdl != -1) (void)NiCloseHandle(hdl);
    hdl = -1;
  };
  if (rc != 0) {
    release();
    DPTRCERR(tf, cU("%s: no connect to gw (%s/%s), rc=%s\n"), fn, GwMasked(GwyName).c_str(),
             GwyService, NiErrStr(rc));
    return rc;
  }
  unsigned done = 0;
  rc = GwWrite(hdl, request, length, GwyTimeout, &done);
  if (rc != 0) {
    DPTRCERR(tf, cU("%s: GwWrite failed, rc=%s"), fn, NiErrStr(rc));
    release();
    return rc;
  }
  // One byte more than a proper answer, so that a longer one shows up: it gives a count that fails
  // the length check, or NIETOO_SMALL, and both end as GW_MON_FAILED.
  unsigned char ans[GW_MON_CONT_ANSWER_LEN + 1];
  rc = GwRead(hdl, ans, sizeof ans, GwyTimeout, &done);
  if (rc != 0 && rc != NIETOO_SMALL) {
    DPTRCERR(tf, cU("%s: GwRead failed, rc=%s"), fn, NiErrStr(rc));
    release();
    return rc;
  }
  // A longer answer fills the buffer and is as malformed as a short one.
  rc = rc == 0 ? GwMonIContAnsw(ans, static_cast<int>(done)) : GW_MON_FAILED;
  if (rc != GW_MON_FAILED) DPTRC(2, tf, cU("%s: received rc %d from gw\n"), fn, rc);
  release();
  // Either the gateway's 32-bit code or GW_MON_FAILED for an answer that could not be understood.
  // NI errors have already been returned above.
  return rc;
}

int GwMonCancelRegPrgm(const ZOR_UC *tp, unsigned char result8[8]) {
  return RegOneShot(cU("GwMonCancelRegPrgm"), GW_CANCEL_REGISTER_TP, tp, result8);
}

int GwMonGetNoRegPrgm(const ZOR_UC *tp, unsigned char result8[8]) {
  return RegOneShot(cU("GwMonGetNoRegPrgm"), GW_GET_NO_REGISTER_TP, tp, result8);
}

int GwMonTrustedIpAddr(int type, int count, const NI_NODEADDR *addresses) {
  static const ZOR_UC fn[] = cU("GwMonTrustedIpAddr");
  DPTRC(2, tf, cU("%s: %d addresses\n"), fn, count);
  // The length field has 16 bits: 16 + 16 * 4094 is the most it holds.
  if (count <= 0 || count > GW_MON_TRUSTED_MAX || addresses == nullptr) {
    DPTRCERR(tf, cU("%s: no=%d)\n"), fn, count);
    return INTERNAL_ERROR;
  }
  // For example, 3 addresses give 16 + 16 * 3 = 64 bytes. The count has been checked, so neither
  // the product nor the 16-bit size field can overflow.
  const int size = kContHead + kAddrLen * count;
  unsigned char *req = static_cast<unsigned char *>(std::calloc(static_cast<size_t>(size), 1));
  if (req == nullptr) {
    DPTRCERR(tf, cU("%s: mallocR(%d) failed (rc=%s)\n"), fn, size, cU("Cannot allocate memory"));
    return CANT_GET_MEMORY;
  }
  std::memcpy(req, "CONT", 4);
  // type goes out as its low 16 bits without a check of its own.
  GwPut16(req + 4, static_cast<unsigned>(type) & 0xFFFF);
  GwPut16(req + 6, static_cast<unsigned>(size));
  GwPut16(req + 8, static_cast<unsigned>(count));
  for (int i = 0; i < count; ++i)
    std::memcpy(req + kContHead + kAddrLen * i, addresses[i].addr, kAddrLen);
  const int rc = GwMonSendCont(req, size);
  if (rc != 0) DPTRCERR(tf, cU("%s: GwMonSendCont failed (rc=%d)\n"), fn, rc);
  // The request belongs to this function, and GwMonSendCont has finished with it once it returns,
  // so it is freed after good and failed calls alike.
  std::free(req);
  return rc;
}

int GwMonChangeParameter(const ZOR_UC *name, const ZOR_UC *value) {
  const ZOR_UC *fn = cU("GwMonChangeParameter");
  if (name == nullptr || value == nullptr) return GW_MON_TOO_LONG;
  // The trace and error lines print this text and not value itself. New lines should do the same.
  const ZOR_UC *shown = PfIShown(name, value);
  DPTRC(2, tf, cU("%s: %s / %s\n"), fn, name, shown);
  const size_t nl = strnlenUc(name, 64);
  if (nl >= 64) {
    DPTRCERR(tf, cU("%s: %s not changeable name too long"), fn, name);
    return GW_MON_TOO_LONG;
  }
  const size_t vl = strnlenUc(value, 256);
  int total = kContShortLen, vfield = kContField, type = 2;
  // The value length picks the form: 63 characters still fit the short one with its NUL, 64 to 255
  // need the long one, and 256 is refused. The function name in the traces changes along with it.
  if (vl >= 64) {
    fn = cU("GwMonChangeParameter2");
    DPTRC(2, tf, cU("%s: %s / %s\n"), fn, name, shown);
    if (vl >= 256) {
      DPTRCERR(tf, cU("%s: %s not changeable value %s too long"), fn, name, shown);
      return GW_MON_TOO_LONG;
    }
    total = kContLongLen;
    vfield = kContLongField;
    type = 3;
  }
  // Sized for the long form and zeroed; the short form sends only its first 138 bytes.
  unsigned char req[kContLongLen] = {};
  std::memcpy(req, "CONT", 4);
  GwPut16(req + 4, static_cast<unsigned>(type));
  GwPut16(req + 6, static_cast<unsigned>(total));
  const ZOR_UC *field = nullptr;
  // The length check counted characters, while the field counts bytes on the wire. The conversion
  // can therefore still fail, and its result is checked.
  int crc = GwCpyUcToNet(reinterpret_cast<char *>(req + 8), nullptr, kContField, name,
                         static_cast<int>(nl), 1, 0);
  if (crc != 0) field = cU("parameter name");
  if (crc == 0) {
    crc = GwCpyUcToNet(reinterpret_cast<char *>(req + 8 + kContField), nullptr, vfield, value,
                       static_cast<int>(vl), 1, 0);
    if (crc != 0) field = cU("parameter value");
  }
  if (crc != 0) {
    ErrSet(cU("GWLIB (TCP/IP)"), 3, cU("gwxxmon_mt"), __LINE__,
           cU("converting to/from net format failed"), C_NET_CONV_ERROR, cU("field = %s, rc=%d"),
           field, crc);
    // The error record is set regardless of the trace level; only writing it to the trace depends
    // on it.
    if (ct_level >= 1) {
      DpTrcEntry e;
      ErrTrace(tf);
    }
    return C_NET_CONV_ERROR;
  }
  const int rc = GwMonSendCont(req, total);
  if (rc != 0) DPTRCERR(tf, cU("%s: GwMonSendCont failed"), fn);
  return rc;
}

int GwMonReadParameter(const ZOR_UC *name, ZOR_UC *value, int valueSize) {
  static const ZOR_UC fn[] = cU("GwMonReadParameter");
  if (name == nullptr || value == nullptr || valueSize <= 0) {
    DPTRCERR(tf, cU("%s: invalid argument(s)\n"), fn);
    return GW_MON_FAILED;
  }
  DPTRC(2, tf, cU("%s: name=%s (maxlen=%d)\n"), fn, name, valueSize);
  // The field holds 47 characters and a NUL: a longer name would reach the
  // gateway cut, and it would answer for another parameter.
  const size_t nl = strnlenUc(name, GW_MON_PARAM_NAME_MAX + 1);
  if (nl > static_cast<size_t>(GW_MON_PARAM_NAME_MAX)) {
    DPTRCERR(tf, cU("%s: parameter name %s too long (max=%d)\n"), fn, name,
             GW_MON_PARAM_NAME_LIMIT);
    return GW_MON_FAILED;
  }
  // Bytes 1-2 keep the value for "no single object". The action follows at byte 3 and the name
  // from byte 6, in a field of 48 bytes that ends at byte 54.
  Block blk(CMD_DUMP);
  GwPut16(blk.b + 3, GET_PROFILE_VALUE);
  blk.b[5] = 2;
  GwCpyUcToNet(reinterpret_cast<char *>(blk.b + 6), nullptr, GW_MON_PARAM_NAME_MAX + 1, name,
               static_cast<int>(nl), 1, 0);
  const unsigned char *a = nullptr;
  int len = 0;
  const int rc = GwMonBufRequest(blk.b, &a, &len, 1);
  if (rc != 0) return rc;
  // An answer pointer left at null by an empty answer becomes GW_MON_NO_DATA there, so it needs no
  // check here.
  return GwMonIParamAnsw(a, len, value, valueSize);
}

/* ------------------------------------------------------------- answers */

int GwMonIAnswerCode(const unsigned char *a, int length) {
  // The code occupies bytes 3 and 4, hence at least 5 bytes.
  if (a == nullptr || length < 5) return GW_MON_FAILED;
  // Read as signed: the cast turns 0xFFFF into -1 instead of 65535, so negative gateway codes keep
  // their sign.
  return static_cast<int16_t>(GwGet16(a + 3));
}

int GwMonIInfoAnsw(const unsigned char *a, int length, int *nitrc, int *state,
                   unsigned char *fragWrite, int *convNo, unsigned char *soKeepalive,
                   int *regState) {
  // One length check covers all the offsets below, so GW_MON_INFO_ANSWER_LEN must be at least 17.
  // Each output may be null if the caller does not need it.
  if (a == nullptr || length < GW_MON_INFO_ANSWER_LEN) return GW_MON_FAILED;
  if (nitrc != nullptr) *nitrc = static_cast<int16_t>(GwGet16(a + 5));
  if (state != nullptr) *state = static_cast<int16_t>(GwGet16(a + 7));
  if (convNo != nullptr) *convNo = static_cast<int16_t>(GwGet16(a + 11));
  // The flags are 16-bit fields at 9, 13 and 15, of which callers get the second byte, at 10, 14
  // and 16. The trace line below shows the whole numbers.
  if (fragWrite != nullptr) *fragWrite = a[10];
  if (soKeepalive != nullptr) *soKeepalive = a[14];
  if (regState != nullptr) *regState = a[16];
  DPTRC(2, tf,
        cU("%s: nitrc=%d, state=%d, frag_write=%d, conv_no=%d, so_keepalive=%d, reg_state=%d\n"),
        cU("GwMonIGetInfo"), static_cast<int16_t>(GwGet16(a + 5)),
        static_cast<int16_t>(GwGet16(a + 7)), static_cast<int16_t>(GwGet16(a + 9)),
        static_cast<int16_t>(GwGet16(a + 11)), static_cast<int16_t>(GwGet16(a + 13)),
        static_cast<int16_t>(GwGet16(a + 15)));
  // The outputs are filled even when this code is not 0, so the caller has to look at the code
  // before using them.
  return static_cast<int16_t>(GwGet16(a + 3));
}

int GwMonIConvidAnsw(const unsigned char *a, int length, int *local, ZOR_UC *host, int hostSize,
                     ZOR_UC *service, int serviceSize) {
  static const ZOR_UC fn[] = cU("GwMonGetConvidInfo");
  if (a == nullptr || length < GW_MON_CONVID_ANSWER_LEN) {
    DPTRC(2, tf, cU("%s: GwMonBufRequest returned %d bytes (%d expected)\n"), fn, length,
          GW_MON_CONVID_ANSWER_LEN);
    return GW_MON_FAILED;
  }
  const int code = static_cast<int16_t>(GwGet16(a + 4));
  // On a gateway error the outputs stay as they came, because the code is tested before anything
  // is stored.
  if (code != 0) {
    DPTRC(2, tf, cU("%s: error returned = %s\n"), fn, GwGetZorRc(code));
    return code;
  }
  if (local != nullptr) *local = a[1];
  DPTRC(2, tf, cU("%s: convid local=%d\n"), fn, a[1]);
  // The lengths come from the gateway: never beyond their fields.
  int hl = static_cast<int>(GwGet16(a + 6));
  int sl = static_cast<int>(GwGet16(a + 264));
  if (hl > 256) hl = 256;
  if (sl > 32) sl = 32;
  if (host != nullptr && hostSize > 0)
    GwCpyNetToUc(host, nullptr, hostSize, reinterpret_cast<const char *>(a + 8), hl, 1, 1);
  if (service != nullptr && serviceSize > 0)
    GwCpyNetToUc(service, nullptr, serviceSize, reinterpret_cast<const char *>(a + 266), sl, 1, 1);
  DPTRC(2, tf, cU("%s: gwhost=%s, gwserv=%s\n"), fn,
        GwMasked(GwConvNetToUc(reinterpret_cast<const char *>(a + 8), hl, 1, 1)).c_str(),
        GwConvNetToUc(reinterpret_cast<const char *>(a + 266), sl, 1, 1));
  return 0;
}

int GwMonIContAnsw(const unsigned char *a, int length) {
  if (a == nullptr || length != GW_MON_CONT_ANSWER_LEN || std::memcmp(a, "CONT", 4) != 0 ||
      GwGet16(a + 4) != 1)
    return GW_MON_FAILED;
  // Signed 32-bit code at byte 8. The test above asks for the exact length, the "CONT" mark and a
  // 1 at byte 4, so other data is not mistaken for a code.
  return static_cast<int32_t>(GwGet32(a + 8));
}

int GwMonIParamAnsw(const unsigned char *a, int length, ZOR_UC *value, int valueSize) {
  if (a == nullptr || length <= 0) return GW_MON_NO_DATA;
  ZOR_UC text[256];
  // At most 256 bytes are converted. This may cut a long answer, but the test on whole below
  // refuses such an answer before text is handed out.
  const int n = length < 256 ? length : 256;
  GwCpyNetToUc(text, nullptr, 256, reinterpret_cast<const char *>(a), n, 1, 0);
  // The gateway reports an unknown parameter as plain text, so it has to be recognised before the
  // answer is taken for a value.
  if (strcmpUc(text, cU("not found")) == 0) return GW_PARAM_NOT_FOUND;
  // A value that does not fit the text or the caller's room is refused: cut,
  // it would be taken for the gateway's whole value.
  const void *end = std::memchr(a, 0, static_cast<size_t>(length));
  // The value ends at the first NUL, or with the answer if there is none. In 300 bytes with a NUL
  // at offset 10 the value has 10 bytes.
  const size_t whole = end != nullptr
                           ? static_cast<size_t>(static_cast<const unsigned char *>(end) - a)
                           : static_cast<size_t>(length);
  // Equal is already too long, as the NUL needs a place: 10 bytes require a valueSize of 11. On
  // refusal the caller's text is emptied so that no old value is read by mistake.
  if (whole >= sizeof text / sizeof text[0] || whole >= static_cast<size_t>(valueSize)) {
    if (valueSize > 0) value[0] = 0;
    return GW_MON_TOO_LONG;
  }
  strncpy_sUc(value, static_cast<size_t>(valueSize), text, strlenUc(text));
  return 0;
}

/* ---------------------------------------------------- command functions */

int GwMonDeleteConnection(int conn) {
  return OnConnection(cU("GwMonDeleteConnection"), CMD_DELETE_CONN, conn);
}
int GwMonCancelConnection(int conn) {
  return OnConnection(cU("GwMonCancelConnection"), CMD_CANCEL_CONN, conn);
}
int GwMonResetErrorCount(int conn) {
  // -1 selects the command for all connections, any other number the one for a single connection.
  return OnConnection(cU("GwMonResetErrorCount"),
                      conn == -1 ? CMD_RST_ALL_ERR_CNT : CMD_RST_SINGLE_ERR_CNT, conn);
}
int GwMonIncreaseTrace() { return Simple(cU("GwMonIncreaseTrace"), CMD_INCREASE_TRACE); }
int GwMonDecreaseTrace() { return Simple(cU("GwMonDecreaseTrace"), CMD_DECREASE_TRACE); }
int GwMonRefreshSecurity() { return Simple(cU("GwMonRefreshSecurity"), CMD_REFRESH_SEC_INFO); }
int GwMonActivateStatistic() { return Simple(cU("GwMonActivateStatistic"), CMD_ACT_STATISTIC); }
int GwMonDeactivateStatistic() {
  return Simple(cU("GwMonDeactivateStatistic"), CMD_DEACT_STATISTIC);
}
int GwMonResetStatistic() { return Simple(cU("GwMonResetStatistic"), CMD_RESET_STATISTIC); }
int GwMonDumpNiBuffer() { return Simple(cU("GwMonDumpNiBuffer"), CMD_DUMP_NIBUFFER); }
int GwMonResetNiBuffer() { return Simple(cU("GwMonResetNiBuffer"), CMD_RESET_NIBUFFER); }
int GwMonActivateExtPgmTrace() {
  return Simple(cU("GwMonActivateExtPgmTrace"), CMD_ACT_EXTPGM_TRACE);
}
int GwMonDeactivateExtPgmTrace() {
  return Simple(cU("GwMonDeactivateExtPgmTrace"), CMD_DEACT_EXTPGM_TRACE);
}
int GwMonActivateConnTrace(int conn) {
  return Simple(cU("GwMonActivatConnTrace"), CMD_ACT_CONN_TRACE, conn);
}
int GwMonDeactivateConnTrace(int conn) {
  return Simple(cU("GwMonDeactivatConnTrace"), CMD_DEACT_CONN_TRACE, conn);
}
int GwMonResetTrace() { return Simple(cU("GwMonResetTrace"), CMD_RESET_TRACE); }
int GwMonSuicide(unsigned char flag) {
  // The flag travels in the number field: 1 when set, otherwise the 65535 that stands for no
  // number.
  return Simple(cU("GwMonSuicide"), CMD_SUICIDE, flag ? 1 : -1);
}
int GwMonEnableRestart(int index) {
  return Simple(cU("GwMonEnableRestart"), CMD_ENABLE_RESTART, index);
}
int GwMonDisableRestart(int index) {
  return Simple(cU("GwMonDisableRestart"), CMD_DISABLE_RESTART, index);
}

namespace {
// Shared by the NI trace and keepalive switches: the index in bytes 1-2, then system and on as
// single bytes, cut to 8 bits. No answer is requested, so 0 only means the command was written.
int IndexSystemOn(const ZOR_UC *fn, unsigned char cmd, int index, int system, int on) {
  DPTRC(2, tf, cU("%s(%d,%d,%d)\n"), fn, index, on, system);
  Block blk(cmd, index);
  blk.b[3] = static_cast<unsigned char>(system);
  blk.b[4] = static_cast<unsigned char>(on);
  return Send(fn, blk);
}
}  // namespace

int GwMonINiTrace(int index, int system, int on) {
  return IndexSystemOn(cU("GwMonINiTrace"), CMD_NI_TRACE, index, system, on);
}
// The wrappers differ only in the system byte, 0 for the Gw form and 1 for the Sys form. The
// keepalive pair below works the same way.
int GwMonSetGwNiTrace(int index, int on) { return GwMonINiTrace(index, 0, on); }
int GwMonSetSysNiTrace(int index, int on) { return GwMonINiTrace(index, 1, on); }
int GwMonISOkeepalive(int index, int system, int on) {
  return IndexSystemOn(cU("GwMonISOkeepalive"), CMD_SO_KEEPALIVE, index, system, on);
}
int GwMonSetGwSOkeepalive(int index, int on) { return GwMonISOkeepalive(index, 0, on); }
int GwMonSetSysSOkeepalive(int index, int on) { return GwMonISOkeepalive(index, 1, on); }

int GwMonFlushLogfile() {
  Block blk(CMD_DUMP);
  // Flushing is an action of the dump command, placed at byte 3 as in Dump. It goes through Send
  // directly because no answer is expected.
  GwPut16(blk.b + 3, FLUSH_LOGFILE);
  blk.b[5] = 4;
  return Send(cU("GwMonFlushLogfile"), blk);
}

int GwMonDispSecInfo(const unsigned char **a, int *count) {
  // 136 is the size of one entry in the answer; the divisor here must match what the gateway
  // sends, or count is wrong. The same holds for the sizes in the table functions below, whose
  // entries stay in the kept buffer.
  return Table(cU("GwMonDispSecInfo"), CMD_READ_SEC_INFO, 136, a, count);
}
int GwMonDispGwSysTbl(const unsigned char **a, int *count, int index) {
  return Table(cU("GwMonDispGwSysTbl"), CMD_READ_GWSYS_TBL, 240, a, count, index);
}
int GwMonDispGwSysTbl2(const unsigned char **a, int *count, int index) {
  return Table(cU("GwMonDispGwSysTbl2"), CMD_READ_GWSYS_TBL2, 38, a, count, index);
}
int GwMonDispConnTbl(const unsigned char **a, int *count) {
  return Table(cU("GwMonDispConnTbl"), CMD_READ_CONN_TBL, 120, a, count);
}
int GwMonDispProcTbl(const unsigned char **a, int *count) {
  return Table(cU("GwMonDispProcTbl"), CMD_READ_PROC_TBL, 48, a, count);
}
int GwMonMemoryUsage(const unsigned char **a, int *count) {
  return Table(cU("GwMonMemoryUsage"), CMD_READ_MEMORY, 8, a, count);
}
int GwMonRequestBlock(const unsigned char **a, int *count, int block) {
  DPTRC(2, tf, cU("%s: block=%d\n"), cU("GwMonRequestBlock"), block);
  return Table(cU("GwMonRequestBlock"), CMD_READ_REQ_BLK, 80, a, count, block);
}
int GwMonDispParameter(const unsigned char **a, int *count) {
  return Table(cU("GwMonDispParameter"), CMD_READ_PARAMETER, 80, a, count);
}

int GwMonConnAttributes(const unsigned char **a, int conn) {
  static const ZOR_UC fn[] = cU("GwMonDispConnAttributes");
  DPTRC(2, tf, cU("%s: conn=%d\n"), fn, conn);
  // The length is not passed on, so the caller cannot tell it from the result. An empty answer
  // from a running monitor gives 0 with a null pointer, which has to be tested before use.
  return Send(fn, Block(CMD_READ_CONN_ATTR, conn), a, nullptr, 1);
}

int GwMonIDispStatistic(const unsigned char **a, int *length) {
  static const ZOR_UC fn[] = cU("GwMonDispStatistic");
  DPTRC(2, tf, cU("%s\n"), fn);
  // GwMonBufRequest calls this with a null answer pointer to find out whether the monitor is on.
  // It must therefore keep asking for an answer and returning its length.
  return Send(fn, Block(CMD_READ_STATISTIC), a, length, 1);
}
int GwMonDispStatistic(const unsigned char **a) { return GwMonIDispStatistic(a, nullptr); }

int GwMonDispConnTbl2(const unsigned char **a, int *length) {
  static const ZOR_UC fn[] = cU("GwMonDispConnTbl");
  int len = 0;
  const int rc = Send(fn, Block(CMD_READ_CONN_TBL2), a, &len, 1);
  if (rc != 0) return rc;
  // This form gives the length in bytes, not a number of entries; the caller has to walk through
  // the answer itself.
  if (length != nullptr) *length = len;
  DPTRC(2, tf, cU("%s: readlen=%d\n"), fn, len);
  return 0;
}

int GwMonDispGwSysTbl3(const unsigned char **a, int *length, int index) {
  static const ZOR_UC fn[] = cU("GwMonDispGwSysTbl3");
  int len = 0;
  const int rc = Send(fn, Block(CMD_READ_GWSYS_TBL3, index), a, &len, 1);
  if (rc != 0) return rc;
  if (length != nullptr) *length = len;
  DPTRC(2, tf, cU("%s: readlen=%d\n"), fn, len);
  return 0;
}

namespace {

// The dump request; its lines go under the name of the caller's form.
int Dump(const ZOR_UC *fn, const unsigned char **a, int *length, int index, int action, int dest) {
  ZOR_UC name[32];
  DPTRC(2, tf, cU("%s: action=%s, index=%d, dest=%d\n"), fn, GwMonDumpText(action, name), index,
        dest);
  // Index in bytes 1-2, action in bytes 3-4, dest in byte 5. On failure *length is not written.
  Block blk(CMD_DUMP, index);
  GwPut16(blk.b + 3, static_cast<unsigned>(action) & 0xFFFF);
  blk.b[5] = static_cast<unsigned char>(dest);
  int len = 0;
  const int rc = Send(fn, blk, a, &len, 1);
  if (rc != 0) return rc;
  if (length != nullptr) *length = len;
  DPTRC(2, tf, cU("%s: received %d bytes\n"), fn, len);
  return 0;
}

}  // namespace

int GwMonDumpInfo(const unsigned char **a, int *length, int index, int action, int dest) {
  // The answer stays in the kept buffer and is lost with the next answer. GwMonDumpInfoUc is the
  // form whose result outlives it.
  return Dump(cU("GwMonDumpInfo"), a, length, index, action, dest);
}

int GwMonDumpInfoUc(unsigned char **copy, int *length, int index, int action, int dest) {
  static const ZOR_UC fn[] = cU("GwMonDumpInfoUc");
  const unsigned char *a = nullptr;
  int len = 0;
  const int rc = Dump(fn, &a, &len, index, action, dest);
  if (rc != 0) return rc;
  // Without a copy pointer the dump is still requested, but the length is not handed out either.
  if (copy != nullptr) {
    unsigned char *c =
        static_cast<unsigned char *>(std::malloc(len > 0 ? static_cast<size_t>(len) : 1));
    // At least one byte is requested, so an empty dump still gives a pointer the caller can free,
    // and null here means that memory ran out.
    if (c == nullptr) {
      GwMonFreeNiBuffer();
      DPTRCERR(tf, cU("%s: mallocU(%d) failed\n"), fn, len);
      return GW_MON_FAILED;
    }
    if (len > 0) std::memcpy(c, a, static_cast<size_t>(len));
    *copy = c;
    // On success the copy belongs to the caller, who releases it with free.
    if (length != nullptr) *length = len;
  }
  // Everything needed has been copied, so the kept answer is dropped at once instead of waiting
  // for the next request.
  GwMonFreeNiBuffer();
  return 0;
}

int GwMonConnPartner(const unsigned char **a, const char *convId, int *length) {
  static const ZOR_UC fn[] = cU("GwMonConnPartner");
  if (convId == nullptr) return GW_MON_FAILED;
  DPTRC(2, tf, cU("%s: convid %s\n"), fn, ZOR_CMPRCONVID(convId, nullptr));
  Block blk(CMD_GET_CONN_PARTNER, 0);
  // Exactly 8 bytes are copied, so convId must have that many; no NUL is looked for.
  std::memcpy(blk.b + 3, convId, 8);
  int len = 0;
  const int rc = GwMonBufRequest(blk.b, a, &len, 1);
  if (rc != 0) {
    DPTRCERR(tf, cU("%s: GwMonBufRequest failed, rc=%d"), fn, rc);
    return rc;
  }
  if (length != nullptr) *length = len;
  return 0;
}

int GwMonDeleteClient(int client) {
  DPTRC(2, tf, cU("%s: client=%d\n"), cU("GwMonDeleteClient"), client);
  // Waits for an answer, unlike GwMonDeleteConnection, so the result can also be the gateway's own
  // code. The next two functions do the same.
  return Coded(cU("GwMonDeleteClient"), Block(CMD_DELETE_CLIENT, client));
}
int GwMonDeleteRemGw(int gateway) {
  DPTRC(2, tf, cU("%s: remote gateway=%d\n"), cU("GwMonDeleteRemGw"), gateway);
  return Coded(cU("GwMonDeleteRemGw"), Block(CMD_DELETE_REMGW, gateway));
}
int GwMonReloadAcl() {
  DPTRC(2, tf, cU("%s: reload acl info\n"), cU("GwMonReloadAcl"));
  return Coded(cU("GwMonReloadAcl"), Block(CMD_RELOAD_ACL));
}

int GwMonIGetInfo(unsigned char command, int index, int *nitrc, int *state,
                  unsigned char *fragWrite, int *convNo, unsigned char *soKeepalive,
                  int *regState) {
  static const ZOR_UC fn[] = cU("GwMonIGetInfo");
  DPTRC(2, tf, cU("%s(%s,%d)\n"), fn, GwGetCmdStr(command), index);
  const unsigned char *a = nullptr;
  int len = 0;
  const int rc = Send(fn, Block(command, index), &a, &len, 1);
  if (rc != 0) return rc;
  // The outputs are written only when the request worked and the answer was long enough.
  return GwMonIInfoAnsw(a, len, nitrc, state, fragWrite, convNo, soKeepalive, regState);
}
int GwMonGetCliInfo(int index, int *nitrc, int *state, unsigned char *fragWrite, int *convNo,
                    unsigned char *soKeepalive, int *regState) {
  return GwMonIGetInfo(CMD_CLI_INFO, index, nitrc, state, fragWrite, convNo, soKeepalive, regState);
}
int GwMonGetGwInfo(int index, int *nitrc, int *state, unsigned char *fragWrite, int *convNo,
                   unsigned char *soKeepalive) {
  // The answer has the same layout for all three commands; a null pointer leaves out a field this
  // form does not offer.
  return GwMonIGetInfo(CMD_GW_INFO, index, nitrc, state, fragWrite, convNo, soKeepalive, nullptr);
}
int GwMonGetCvInfo(int index, int *nitrc, int *state, unsigned char *fragWrite) {
  return GwMonIGetInfo(CMD_CV_INFO, index, nitrc, state, fragWrite, nullptr, nullptr, nullptr);
}

int GwMonGetConvidInfo(const char *convId, int *local, ZOR_UC *host, int hostSize, ZOR_UC *service,
                       int serviceSize) {
  static const ZOR_UC fn[] = cU("GwMonGetConvidInfo");
  if (convId == nullptr) return GW_MON_FAILED;
  DPTRC(2, tf, cU("%s: convid %.*s (gwhostln=%d, gwserv_ln=%d)\n"), fn, 8,
        ZOR_CMPRCONVID(convId, nullptr), hostSize, serviceSize);
  Block blk(CMD_CONVID_INFO, 0);
  blk.b[1] = 0;
  blk.b[2] = 1;
  std::memcpy(blk.b + 3, convId, 8);
  const unsigned char *a = nullptr;
  int len = 0;
  const int rc = GwMonBufRequest(blk.b, &a, &len, 1);
  if (rc != 0) {
    DPTRCERR(tf, cU("%s: GwMonBufRequest failed, rc=%d"), fn, rc);
    // Every failed request ends as the same code, GW_MONITOR_DISABLED included; the real one is
    // only in the trace.
    return GW_MON_FAILED;
  }
  // Besides 0 and GW_MON_FAILED this can return the gateway's code for the conversation.
  return GwMonIConvidAnsw(a, len, local, host, hostSize, service, serviceSize);
}

void GwMonIReset() {
  // Closed before the fields are cleared, while the handle is still known. After the reset the
  // next request reads host, service and time-outs from the profile again, and settings made by
  // the caller are gone.
  GwMonDisconnect();
  GwMonFreeNiBuffer();
  GwyName[0] = 0;
  GwyService[0] = 0;
  GwyTimeout = 0;
  GwyConnectTimeout = 0;
  GwyCheckMonitor = false;
}
