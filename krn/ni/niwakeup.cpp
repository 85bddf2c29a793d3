// Wake-up servers and clients (ni.h): a datagram socket on the loopback
// address that a thread waiting in a select set watches, and datagram
// sockets connected to it through which other threads of the process wake
// that thread or hand it short messages.
#include <algorithm>
#include <atomic>
#include <new>
#include <vector>

#include "krn/ni/niint.h"

// The records outlive the calls that made them: each keeps its datagram
// handle by number and opening and holds it for each use. A handle closed
// by anyone else (NiCloseAll, a close by its number) fails the uses like a
// closed handle, whatever new handle takes its slot.
struct NI_WAKEUP_SERVER {
  // The datagram handle's number; NI_INVALID_HDL once the server is
  // closed. A client's send reads it without the server's lock.
  std::atomic<NI_HDL> hdl{NI_INVALID_HDL};
  uint32_t opening = 0;               // the handle's opening (set before hdl)
  uint16_t port = 0;                  // network order
  NI_NODEADDR address{};              // the loopback address it is bound to
  uint16_t clients = 0;               // attached clients, under lock
  std::vector<uint16_t> clientPorts;  // their local ports (network order), under lock
  THR_MTX lock;                       // "wakeup server %d"
};

struct NI_WAKEUP_CLIENT {
  NI_HDL hdl = NI_INVALID_HDL;  // datagram handle connected to the server
  uint32_t opening = 0;         // its opening
  uint16_t port = 0;            // its local port, network order
  NI_WAKEUP_SERVER *server = nullptr;
};

namespace {

int HostPort(uint16_t netPort) { return NiHostServno(netPort); }

int Family() { return NiIsIPv6Activated() ? SI_AF_INET6 : SI_AF_INET; }

// A call that needs the layer's wake-up lock while the layer is down or
// being released: nothing done, the record stays the caller's.
int Released(const ZOR_UC *fn) {
  return NI_ERR_SET(NIECALL, cU("%s: NI library not initialized or being released"), fn);
}

// A datagram handle of the family (0: the family in use), its socket
// created. The layer's settings are read once the new handle holds the
// layer up (an exit waits for it). A failed socket set-up is an error line
// of the server's bind step only (initFailedBy); a client's set-up returns
// its code without a line of its own.
int NewDgHandle(NITAB **ppHdl, int family, const ZOR_UC *initFailedBy) {
  NITAB *p = nullptr;
  int rc = NiICreateHandle(&p, NI_INITIAL_CON, &tf, true);
  if (rc != 0) return rc;
  p->con.mSocket = SI_SOCK{NI_INVALID_SOCK, family != 0 ? family : Family(), SI_SOCK_DGRAM, 0};
  rc = NiIInitSocket(p, &p->con.mSocket);
  if (rc != 0) {
    if (initFailedBy != nullptr)
      NI_TRC_ERR(nullptr, cU("%s: NiIInitSocket failed (rc=%d)\n"), initFailedBy, rc);
    (void)NiICloseHandle(p, 0);  // no socket was made: there is nothing to lose
    return rc;
  }
  *ppHdl = p;
  return 0;
}

// The server's handle for one use: empty when the server was closed
// (NiWakeupClose) or its handle by anyone else.
NiIHdlRef HoldServer(NI_WAKEUP_SERVER *srv) {
  const NI_HDL hdl = srv->hdl.load(std::memory_order_acquire);
  return hdl == NI_INVALID_HDL ? NiIHdlRef() : NiIHoldOf(hdl, srv->opening);
}

// Sends one datagram on the client's handle; the detail line of a message
// names its length, even when the message is the signal's one byte.
int Send(NI_WAKEUP_CLIENT *pClient, const void *data, unsigned len, bool message,
         const ZOR_UC *fn) {
  NI_WAKEUP_SERVER *srv = pClient->server;
  NiIHdlRef p = NiIGetHdlOf(pClient->hdl, pClient->opening, fn);
  if (p == nullptr) return NIEINVAL;
  // The server's socket stays bound while the send holds it: the port
  // cannot pass to a stranger under the send.
  const NiIHdlRef server = HoldServer(srv);
  if (server == nullptr) {
    NI_HDL_TRC(p, 3, 1, cU("%s: wakeup server %d already closed\n"), fn, HostPort(srv->port));
    return NIECONN_BROKEN;
  }
  SI_SOCK *s = &p->con.mSocket;
  if (!message)
    NI_HDL_TRC(p, 3, 2, cU("%s: send wakeup signal to %d->%d (sock %d)\n"), fn,
               HostPort(pClient->port), HostPort(srv->port), s->socketNo);
  else
    NI_HDL_TRC(p, 3, 2, cU("%s: send wakeup signal to %d->%d (len=%d; sock %d)\n"), fn,
               HostPort(pClient->port), HostPort(srv->port), static_cast<int>(len), s->socketNo);
  if (s->type != SI_SOCK_DGRAM)
    NI_TRC_WARN(NiIHdlTf(p), cU("%s: no datagram sock %d (fam=%d; type=%d); hdl %d (state=0x%x)\n"),
                fn, s->socketNo, s->family, s->type, p->mHdl, p->mType);
  unsigned sent = 0;
  int sirc;
  do {
    sirc = SiSend(s, data, len, 0, &sent);
  } while (sirc == SI_EINTR);
  if (sirc != SI_OK)
    return p.Result(NiISystemError({sirc, SI_ID_SiSend, p, s, s->lastError}, NI_HERE(fn), 1));
  if (sent != len) {
    NI_ERR_SET(NIEINVAL, cU("%s: invalid length (%d<>%d)"), fn, static_cast<int>(sent),
               static_cast<int>(len));
    NI_TRC_ERR(NiIHdlTf(p), cU("%s: invalid length (%d<>%d) for hdl %d\n"), fn,
               static_cast<int>(sent), static_cast<int>(len), p->mHdl);
    return NIEINTERN;
  }
  return 0;
}

}  // namespace

int NiIWakeupSenderKnown(NI_WAKEUP_SERVER *pServer, const NI_NODEADDR *pAddr, uint16_t netPort) {
  if (!NI_ADDR_EQUAL(pAddr, &pServer->address)) return 0;
  ThrMtxLock(&pServer->lock);
  const auto &ports = pServer->clientPorts;
  const bool known = std::find(ports.begin(), ports.end(), netPort) != ports.end();
  ThrMtxUnlock(&pServer->lock);
  return known ? 1 : 0;
}

int NiWakeupOpen(NI_WAKEUP_SERVER **ppServer) {
  static const ZOR_UC *fn = cU("NiWakeupOpen");
  NI_CHECK_PARAM(fn, ppServer == NULL);
  NI_CHECK_PARAM(fn, *ppServer != NULL);
  NI_WAKEUP_SERVER *srv = new (std::nothrow) NI_WAKEUP_SERVER();
  if (srv == nullptr) {
    NI_ERR_SET(NIEINTERN, cU("%s: malloc failed for %d bytes"), fn,
               static_cast<int>(sizeof(NI_WAKEUP_SERVER)));
    return NIEINTERN;
  }
  srv->port = NI_FINDSERV_RANGE;
  NITAB *p = nullptr;
  int rc = NewDgHandle(&p, 0, cU("NiIWakeupBind"));
  if (rc == 0) {
    srv->address = NI_ADDR_LOCAL_INIT;
    rc = NiIBind(p, &srv->address, &srv->port, 0);
    if (rc != 0) {
      NI_TRC_ERR(nullptr, cU("%s: NiIBind failed (rc=%d)\n"), cU("NiIWakeupBind"), rc);
      (void)NiICloseHandle(p, 0);  // the bind failed: nothing was sent on it
    }
  }
  if (rc != 0) {
    NI_TRC_ERR(nullptr, cU("%s: NiIWakeupBind failed (rc=%d)\n"), fn, rc);
    delete srv;
    *ppServer = nullptr;
    return rc;
  }
  NiISetStat(p, NI_DG_UNCONNECTED, fn);
  char name[32];  // the lock's name is narrow text
  snprintf(name, sizeof name, "wakeup server %d", HostPort(srv->port));
  ThrMtxInit(&srv->lock, name);
  srv->opening = NiIOpeningOf(p);
  srv->hdl.store(p->mHdl, std::memory_order_release);
  NI_HDL_TRC(p, 3, 1, cU("%s: new datagram wakeup server %d\n"), fn, HostPort(srv->port));
  NiIEndCreating(p);
  *ppServer = srv;
  return 0;
}

int NiWakeupAttach(NI_WAKEUP_SERVER *pServer, NI_WAKEUP_CLIENT **ppClient) {
  static const ZOR_UC *fn = cU("NiWakeupAttach");
  const NiITableEntry way;  // wakeupMutex lives as long as the layer
  if (!way.ok()) return Released(fn);
  ThrMtxLock(&wakeupMutex);
  if (pServer == nullptr || ppClient == nullptr || *ppClient != nullptr) {
    ThrMtxUnlock(&wakeupMutex);
    return NIEINVAL;
  }
  ThrMtxLock(&pServer->lock);
  ThrMtxUnlock(&wakeupMutex);
  int rc = 0;
  NI_WAKEUP_CLIENT *cl = new (std::nothrow) NI_WAKEUP_CLIENT();
  const NiIHdlRef srvHdl = HoldServer(pServer);
  if (cl == nullptr) {
    rc = NI_ERR_SET(NIEINTERN, cU("%s: malloc failed for %d bytes"), fn,
                    static_cast<int>(sizeof(NI_WAKEUP_CLIENT)));
  } else if (srvHdl == nullptr) {
    // A closed server takes no new clients: nothing would collect.
    rc = NI_ERR_SET(NIECONN_REFUSED, cU("%s: wakeup server %d already closed"), fn,
                    HostPort(pServer->port));
  } else {
    NITAB *p = nullptr;
    rc = NewDgHandle(&p, srvHdl->con.mSocket.family, nullptr);
    if (rc == 0) {
      int crc = NiIConnectSocket(p, &pServer->address, pServer->port, -1, 1);
      if (crc != 0) {
        NI_TRC_ERR(nullptr, cU("%s: NiIConnectSocket failed (rc=%d)\n"), cU("NiIWakeupConnect"),
                   crc);
        rc = NIECONN_REFUSED;
      } else {
        NI_NODEADDR own{};
        crc = NiIGetSockName(p, &p->con.mSocket, &own, &cl->port, nullptr, 1);
        if (crc != 0) {
          NI_TRC_ERR(nullptr, cU("%s: NiIGetSockName failed (rc=%d)\n"), cU("NiIWakeupConnect"),
                     crc);
          rc = NIECONN_REFUSED;
        }
      }
      if (rc == 0) {
        try {
          pServer->clientPorts.push_back(cl->port);
        } catch (...) {
          rc = NI_ERR_SET(NIEINTERN, cU("%s: malloc failed for %d bytes"), fn,
                          static_cast<int>(sizeof(uint16_t)));
        }
      }
      if (rc != 0) {
        (void)NiICloseHandle(p, 0);  // not handed out: nothing was sent on it
      } else {
        NiISetStat(p, NI_DG_CONNECTED, fn);
        cl->hdl = p->mHdl;
        cl->opening = NiIOpeningOf(p);
        cl->server = pServer;
        ++pServer->clients;
        NI_HDL_TRC(p, 3, 1, cU("%s: new wakeup client attached to %d->%d (%d)\n"), fn,
                   HostPort(cl->port), HostPort(pServer->port), pServer->clients);
        NiIEndCreating(p);
      }
    }
  }
  if (rc != 0) {
    NI_TRC_ERR(nullptr, cU("%s: NiIWakeupConnect failed (%d)\n"), fn, rc);
    delete cl;
    *ppClient = nullptr;
  } else {
    *ppClient = cl;
  }
  ThrMtxUnlock(&pServer->lock);
  return rc;
}

int NiWakeupDetach(NI_WAKEUP_CLIENT **ppClient) {
  static const ZOR_UC *fn = cU("NiWakeupDetach");
  NI_CHECK_PARAM(fn, ppClient == NULL);
  NI_CHECK_PARAM(fn, *ppClient == NULL);
  NI_WAKEUP_CLIENT *cl = *ppClient;
  NI_WAKEUP_SERVER *srv = cl->server;
  ThrMtxLock(&srv->lock);
  // The lines follow the closed handle's trace switch. A handle closed by
  // anyone else is not closed again: its slot may be a stranger's now.
  NiIHdlRef own = NiIGetHdlOf(cl->hdl, cl->opening, fn);
  const int level = NiIHdlLevel(own.get(), 3, 1);
  const int rc = own != nullptr ? own.Close(0) : NIEINVAL;
  auto &ports = srv->clientPorts;
  auto it = std::find(ports.begin(), ports.end(), cl->port);
  if (it != ports.end()) ports.erase(it);
  --srv->clients;
  if (srv->hdl.load(std::memory_order_acquire) == NI_INVALID_HDL && srv->clients == 0) {
    NI_TRC(nullptr, level, cU("%s: last wakeup client detached from %d\n"), fn,
           HostPort(srv->port));
    ThrMtxUnlock(&srv->lock);
    ThrMtxDelete(&srv->lock);
    delete srv;
  } else {
    NI_TRC(nullptr, level, cU("%s: wakeup client detached from %d (%d)\n"), fn, HostPort(srv->port),
           srv->clients);
    ThrMtxUnlock(&srv->lock);
  }
  delete cl;
  *ppClient = nullptr;
  return rc;
}

int NiWakeupClose(NI_WAKEUP_SERVER **ppServer) {
  static const ZOR_UC *fn = cU("NiWakeupClose");
  NI_CHECK_PARAM(fn, ppServer == NULL);
  NI_CHECK_PARAM(fn, *ppServer == NULL);
  NI_WAKEUP_SERVER *srv = *ppServer;
  const NiITableEntry way;  // wakeupMutex lives as long as the layer
  if (!way.ok()) return Released(fn);
  ThrMtxLock(&wakeupMutex);
  ThrMtxLock(&srv->lock);
  const NI_HDL hdl = srv->hdl.exchange(NI_INVALID_HDL, std::memory_order_acq_rel);
  NiIHdlRef own = NiIGetHdlOf(hdl, srv->opening, fn);
  const int level = NiIHdlLevel(own.get(), 3, 1);
  const int rc = own != nullptr ? own.Close(0) : NIEINVAL;
  if (srv->clients > 0) {
    NI_TRC(nullptr, level, cU("%s: close wakup server %d\n"), fn, HostPort(srv->port));
    ThrMtxUnlock(&srv->lock);
  } else {
    NI_TRC(nullptr, level, cU("%s: delete wakup server %d\n"), fn, HostPort(srv->port));
    ThrMtxUnlock(&srv->lock);
    ThrMtxDelete(&srv->lock);
    delete srv;
  }
  *ppServer = nullptr;
  ThrMtxUnlock(&wakeupMutex);
  return rc;
}

int NiWakeupExec(NI_WAKEUP_CLIENT *pClient) {
  static const ZOR_UC *fn = cU("NiWakeupExec");
  NI_CHECK_PARAM(fn, pClient == NULL);
  static const ZOR_RAW kSignal = 'v';
  return Send(pClient, &kSignal, 1, false, fn);
}

int NiWakeupExec2(NI_WAKEUP_CLIENT *pClient, const void *data, unsigned len) {
  static const ZOR_UC *fn = cU("NiWakeupExec2");
  NI_CHECK_PARAM(fn, pClient == NULL);
  // Refused here rather than handed to the system as a null buffer.
  NI_CHECK_PARAM(fn, data == NULL && len > 0);
  return Send(pClient, data, len, true, fn);
}

int NiWakeupCollect(NI_WAKEUP_SERVER *pServer, unsigned *count) {
  static const ZOR_UC *fn = cU("NiWakeupCollect");
  NI_CHECK_PARAM(fn, pServer == NULL);
  // A closed server's record may live on for its clients, without a handle
  // to read: refused as a missing handle, here and in NiWakeupCollect2.
  const NI_HDL hdl = pServer->hdl.load(std::memory_order_acquire);
  if (hdl == NI_INVALID_HDL) return NiIParamInvalid(fn, cU("p == NULL"), cU(__FILE__), __LINE__);
  NiIHdlRef p = NiIGetHdlOf(hdl, pServer->opening, fn);
  if (p == nullptr) return NIEINVAL;
  unsigned char buffer[1024];
  unsigned got = 0;
  const int rc = NiIWakeupReceive(p, 1, &got, buffer, sizeof buffer, nullptr, pServer);
  if (count != nullptr) *count = got;
  return p.Result(rc);
}

int NiWakeupCollect2(NI_WAKEUP_SERVER *pServer, void *buffer, int size, unsigned *len) {
  static const ZOR_UC *fn = cU("NiWakeupCollect2");
  NI_CHECK_PARAM(fn, pServer == NULL);
  // A null buffer would lose the datagram it was to take, a negative size
  // would let the receive write past the caller's buffer.
  NI_CHECK_PARAM(fn, buffer == NULL);
  NI_CHECK_PARAM(fn, size < 0);
  const NI_HDL hdl = pServer->hdl.load(std::memory_order_acquire);
  if (hdl == NI_INVALID_HDL) return NiIParamInvalid(fn, cU("p == NULL"), cU(__FILE__), __LINE__);
  NiIHdlRef p = NiIGetHdlOf(hdl, pServer->opening, fn);
  if (p == nullptr) return NIEINVAL;
  unsigned got = 0;
  return p.Result(NiIWakeupReceive(p, 0, nullptr, static_cast<unsigned char *>(buffer),
                                   static_cast<unsigned>(size), len != nullptr ? len : &got,
                                   pServer));
}

int NiWakeupGetCntNo(NI_WAKEUP_SERVER *pServer) {
  if (pServer == nullptr) {
    NiIParamInvalid(cU("NiWakeupGetCntNo"), cU("pServer == NULL"), cU(__FILE__), __LINE__);
    return -1;
  }
  // Under the server's lock: an attach or detach may change the count.
  ThrMtxLock(&pServer->lock);
  const int n = pServer->clients;
  ThrMtxUnlock(&pServer->lock);
  return n;
}

NI_HDL NiWakeupGetNiHdl(NI_WAKEUP_SERVER *pServer) {
  if (pServer == nullptr) {
    NiIParamInvalid(cU("NiWakeupGetNiHdl"), cU("pServer == NULL"), cU(__FILE__), __LINE__);
    return -1;
  }
  // Not a number whose slot another handle may have by now.
  const NI_HDL hdl = pServer->hdl.load(std::memory_order_acquire);
  return hdl != NI_INVALID_HDL && NiIHdlAlive(hdl, pServer->opening) ? hdl : -1;
}
