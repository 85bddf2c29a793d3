// The older datagram handshake: the client listens on two ports, tells the
// gateway about them in one datagram and takes the gateway's two
// connections, one to read from and one to write to.
#include <chrono>
#include <cstring>

#include "krn/cpic/cpicrc.h"
#include "krn/dptrc/dptrc.h"
#include "krn/gw/gwconn.h"
#include "krn/gw/gwconnint.h"
#include "krn/gw/gwhdr.h"
#include "krn/gw/gwio.h"
#include "krn/gw/gwroute.h"
#include "zoruc.h"

namespace {

// Offsets of the datagram connect message.
constexpr int kDgVersion = 0;  // 4
constexpr int kDgRequest = 1;  // 1 CONNECT
constexpr int kDgReadAddr = 2;
constexpr int kDgReadPort = 6;
constexpr int kDgWriteAddr = 27;
constexpr int kDgWritePort = 31;
constexpr int kDgLu = 52;
constexpr int kDgTp = 61;
constexpr int kDgHdrVersion = 70;
constexpr int kDgConvId = 71;
constexpr int kDgMyAddr = 79;

// Accepts on a listen handle the first connection that comes from the
// gateway's address within the timeout (-1: none); connections from
// anywhere else are closed and the wait goes on.
int AcceptFromGateway(NI_HDL listen, const NI_NODEADDR &gateway, int timeout, NI_HDL *out) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeout < 0 ? 0 : timeout);
  for (;;) {
    int left = -1;
    if (timeout >= 0) {
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      left = ms > 0 ? static_cast<int>(ms) : 0;
    }
    NI_NODEADDR peer{};
    NI_HDL h = -1;
    const int rc = GwAccept(listen, left, &h, &peer);
    if (rc != 0) return rc;
    if (NI_ADDR_EQUAL(&peer, &gateway)) {
      *out = h;
      return 0;
    }
    ZOR_UC text[NI_NODEADDR_STR_LEN];
    DPTRC(2, tf, cU("%s: connection from %s is not the gateway's, closed\n"), cU("GwIOldConnect"),
          NiAddrToStr2(&peer, text, NI_NODEADDR_STR_LEN, 1));
    (void)GwClose(h);  // a stranger's connection, refused: nothing of ours was on it
  }
}

void PutPadded(unsigned char *dst, const ZOR_UC *text) {
  char *c = reinterpret_cast<char *>(dst);
  if (text != nullptr)
    GwCpyUcToNet(c, nullptr, 8, text, static_cast<int>(strlenUc(text)), 0, 0);
  else
    std::memset(dst, ' ', 8);
}

}  // namespace

int GwIOldConnect(const ZOR_UC *gwHost, const NI_NODEADDR *gwAddr, const ZOR_UC *gwService,
                  const ZOR_UC *myHost, const NI_NODEADDR *myAddr, const ZOR_UC *tpName,
                  const char *convId, NI_HDL *readHdl, NI_HDL *writeHdl, int timeout) {
  static const ZOR_UC fn[] = cU("GwIOldConnect");
  if (readHdl == nullptr || writeHdl == nullptr) return GW_NI_ERROR;
  *readHdl = *writeHdl = -1;
  NI_HDL lread = -1, lwrite = -1;
  // Listening handles carry no data: their close loses nothing, and on a
  // failure the first error is the one reported.
  auto closeAll = [&](int code) {
    if (lread >= 0) (void)GwClose(lread);
    if (lwrite >= 0) (void)GwClose(lwrite);
    return code;
  };
  uint16_t readPort = 0xFFFF, writePort = 0xFFFF;
  int rc = NiServerHandleForPort(&readPort, &lread);
  if (rc != 0) {
    DPTRCERR(tf, cU("%s: Ni2Listen (read port) (rc=%s)"), fn, NiErrStr(rc));
    return GW_NI_ERROR;
  }
  rc = NiServerHandleForPort(&writePort, &lwrite);
  if (rc != 0) {
    DPTRCERR(tf, cU("%s: Ni2Listen (write port) (rc=%s)"), fn, NiErrStr(rc));
    lwrite = -1;
    return closeAll(GW_NI_ERROR);
  }

  unsigned char dg[GW_DGRAM_LEN] = {};
  NI_NODEADDR own{};
  rc = GwHostToAddr(myHost, &own);
  if (rc != 0) {
    DPTRCERR(tf, cU("%s: GwHostToAddr (rc=%s)"), fn, NiErrStr(rc));
    return closeAll(C_NIHOSTTOADDR);
  }
  const unsigned char *ownIPv4 = reinterpret_cast<const unsigned char *>(&own) + 12;
  dg[kDgVersion] = 4;
  dg[kDgRequest] = 1;
  std::memcpy(dg + kDgReadAddr, ownIPv4, 4);
  GwPut16(dg + kDgReadPort, readPort);
  std::memcpy(dg + kDgWriteAddr, ownIPv4, 4);
  GwPut16(dg + kDgWritePort, writePort);
  PutPadded(dg + kDgLu, myHost);
  PutPadded(dg + kDgTp, tpName);
  dg[kDgHdrVersion] = APPC_HDR_VERSION;
  if (convId != nullptr)
    std::memcpy(dg + kDgConvId, convId, 8);
  else
    std::memset(dg + kDgConvId, ' ', 8);
  std::memcpy(dg + kDgMyAddr,
              myAddr != nullptr ? reinterpret_cast<const unsigned char *>(myAddr) + 12 : ownIPv4,
              4);
  DPTRC(2, tf, cU("%s: prepare message with sin infos\n"), fn);

  // The gateway's address: the only one whose connections are taken.
  NI_NODEADDR gateway{};
  uint16_t port = 0;
  NI_HDL dgHdl = -1;
  rc = gwAddr != nullptr ? 0 : GwHostToAddr(gwHost, &gateway);
  if (gwAddr != nullptr) gateway = *gwAddr;
  if (rc == 0) rc = GwServToNo(gwService, &port);
  if (rc == 0) rc = NiDgHdlCreate(&dgHdl);
  if (rc == 0) {
    unsigned sent = 0;
    rc = NiDgHdlSendTo(dgHdl, &gateway, port, dg, GW_DGRAM_LEN, &sent);
    (void)NiDgHdlClose(dgHdl);  // the send's result is rc; the close loses nothing of it
  }
  if (rc != 0) {
    DPTRCERR(tf, cU("%s: NiDgHdlSendTo to %s / %s failed (rc=%s)"), fn, GwMasked(gwHost).c_str(),
             GwIOrNull(gwService), NiErrStr(rc));
    return closeAll(NI_DG_SEND_FAILED);
  }
  DPTRC(2, tf, cU("%s: send message to gw_read\n"), fn);

  NI_HDL rd = -1, wr = -1;
  rc = AcceptFromGateway(lread, gateway, timeout, &rd);
  if (rc != 0) {
    DPTRCERR(tf, cU("%s: NiAccept for gwrd socket failed, rc=%s"), fn, NiErrStr(rc));
    return closeAll(GW_NI_ERROR);
  }
  (void)GwClose(lread);  // the listener has served: no data was on it
  lread = -1;
  DPTRC(2, tf, cU("%st: connect to gw_read o.k.\n"), fn);
  rc = AcceptFromGateway(lwrite, gateway, timeout, &wr);
  if (rc != 0) {
    DPTRCERR(tf, cU("%s: NiAccept for gwwr socket failed, rc=%s"), fn, NiErrStr(rc));
    (void)GwClose(rd);  // the failed accept is what is reported
    return closeAll(GW_NI_ERROR);
  }
  (void)GwClose(lwrite);  // the listener has served: no data was on it
  DPTRC(2, tf, cU("%s: connect to gw_write o.k.\n"), fn);
  *readHdl = rd;
  *writeHdl = wr;
  return 0;
}
