// Handle records for the trace, the walk over all active handles, and the
// dump of poll entries. A record is built in the caller's own buffer, with
// its time formatted per call, so dumps from several threads never share a
// result.
#include <cstring>

#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"
#include "krn/uxport/contloct.h"

namespace {

constexpr unsigned kRecordMax = 512;

const char* TypeWord(const SI_SOCK* s) {
  return s->type == SI_SOCK_STREAM ? "STREAM" : s->type == SI_SOCK_DGRAM ? "DATAGRAM" : "INVALID";
}

const char* FamilyWord(const SI_SOCK* s) {
  return s->family == SI_AF_UNIX    ? "LOCAL"
         : s->family == SI_AF_INET  ? "IPv4"
         : s->family == SI_AF_INET6 ? "IPv6"
                                    : "INVALID";
}

bool Open(const SI_SOCK* s) { return s->socketNo != NI_INVALID_SOCK; }

// "address<sep>port", or the path when the port is 0.
void AddrPortOrPath(const NI_NODEADDR* a, uint16_t netPort, const ZOR_UC* path, ZOR_UC* out,
                    unsigned size) {
  if (netPort == 0) {
    snprintf(out, size, "%s", path);
    return;
  }
  ZOR_UC addr[NI_NODEADDR_STR_LEN];
  if (NiAddrToStr(a, addr, sizeof addr, 1) != 0) {
    snprintf(out, size, "-");
    return;
  }
  snprintf(out, size, "%s%c%d", addr, NiIGetAddrPortSep(addr), NiHostServno(netPort));
}

// A socket's own (or its peer's) address as the record shows it; "-" when
// the query fails. Names are never looked up, and no error is recorded.
void SocketName(NITAB* pHdl, SI_SOCK* pSock, bool peer, ZOR_UC* out, unsigned size) {
  NI_NODEADDR a{};
  uint16_t port = 0;
  ZOR_UC path[NI_UDS_PATH_LEN] = {};
  int rc = peer ? NiIGetPeerName(pHdl, pSock, &a, &port, path, 0)
                : NiIGetSockName(pHdl, pSock, &a, &port, path, 0);
  if (rc != 0) {
    snprintf(out, size, "-");
    return;
  }
  AddrPortOrPath(&a, port, path, out, size);
}

struct RecordParts {
  ZOR_UC socket[32] = {};
  char type[32] = {};
  ZOR_UC local[NI_NODEADDR_STR_LEN + 8] = {};
  ZOR_UC local2[NI_UDS_PATH_LEN] = {};
  ZOR_UC remote[NI_UDS_PATH_LEN + NI_NODEADDR_STR_LEN] = {};
};

void ListenParts(NITAB* pHdl, RecordParts* r) {
  SI_SOCK* ip = &pHdl->lis.mIPSocket;
  SI_SOCK* ud = &pHdl->lis.mUDSocket;
  if (Open(ip) && Open(ud)) {
    snprintf(r->socket, sizeof r->socket, "%d, %d", ip->socketNo, ud->socketNo);
    snprintf(r->type, sizeof r->type, "%s %s %s", TypeWord(ip), FamilyWord(ip), FamilyWord(ud));
  } else {
    const SI_SOCK* named = Open(ip) || !Open(ud) ? ip : ud;
    snprintf(r->socket, sizeof r->socket, "%d", named->socketNo);
    snprintf(r->type, sizeof r->type, "%s %s", TypeWord(named), FamilyWord(named));
  }
  if (Open(ip))
    SocketName(pHdl, ip, false, r->local, sizeof r->local);
  else
    snprintf(r->local, sizeof r->local, "-");
  if (Open(ud)) {
    NI_NODEADDR a{};
    uint16_t port = 0;
    if (NiIGetSockName(pHdl, ud, &a, &port, r->local2, 0) != 0) r->local2[0] = 0;
  }
}

void RouterListenParts(const NITAB* pHdl, RecordParts* r) {
  const SI_SOCK* s = &pHdl->ril.mSocket;
  snprintf(r->socket, sizeof r->socket, "%d", s->socketNo);
  snprintf(r->type, sizeof r->type, "%s %s", TypeWord(s), FamilyWord(s));
  AddrPortOrPath(&pHdl->ril.mAddr1, pHdl->ril.mPort, cU(""), r->local, sizeof r->local);
}

void ConnectionParts(NITAB* pHdl, RecordParts* r) {
  SI_SOCK* s = &pHdl->con.mSocket;
  snprintf(r->socket, sizeof r->socket, "%d", s->socketNo);
  snprintf(r->type, sizeof r->type, "%s %s", TypeWord(s), FamilyWord(s));
  SocketName(pHdl, s, false, r->local, sizeof r->local);
  const NI_STAT t = pHdl->mType;
  if (t == NI_CONNECTED || t == NI_ACCEPTED || t == NI_DG_CONNECTED)
    SocketName(pHdl, s, true, r->remote, sizeof r->remote);
}

// The record's text into out (kRecordMax bytes); its length.
unsigned BuildRecord(NITAB* pHdl, ZOR_UC* out) {
  RecordParts r;
  snprintf(r.remote, sizeof r.remote, "-");
  if (NI_IS_LISTEN_KIND(pHdl->mType))
    ListenParts(pHdl, &r);
  else if (NI_IS_RI_KIND(pHdl->mType))
    RouterListenParts(pHdl, &r);
  else
    ConnectionParts(pHdl, &r);

  char time[32];
  if (ctime_cont_r(&pHdl->mStartTime, time) == nullptr) snprintf(time, sizeof time, "?\n");

  const bool session = pHdl->mType == NI_CONNECTED || pHdl->mType == NI_ACCEPTED;
  const bool buffered = session && pHdl->mXHdl != nullptr;
  const char* ext = buffered ? NiBufIGetExtText(pHdl->mXHdl) : nullptr;
  int n = snprintf(out, kRecordMax,
                   "\nHANDLE   = %-5d\nTIME     = %sSOCKET   = %s\nSTAT     = %s\nTYPE     = %s\n"
                   "OUT      = %lu messages %lu bytes\nIN       = %lu messages %lu bytes\n"
                   "LOCAL    = %s %s\nREMOTE   = %s\nOPTIONS  = %s%s%s\n",
                   pHdl->mHdl, time, r.socket, NiIGetStatName(pHdl->mType, "INVALID"), r.type,
                   static_cast<unsigned long>(pHdl->mOutMsgs),
                   static_cast<unsigned long>(pHdl->mOutBytes),
                   static_cast<unsigned long>(pHdl->mInMsgs),
                   static_cast<unsigned long>(pHdl->mInBytes), r.local, r.local2, r.remote,
                   buffered ? "BUFFERED " : "", pHdl->mTrace == 1 ? "TRACE " : "",
                   ext != nullptr ? "SNC" : "");
  if (n < 0) return 0;
  return static_cast<unsigned>(n) < kRecordMax ? static_cast<unsigned>(n) : kRecordMax - 1;
}

void TstWalkFunc(NITAB* pHdl, const void* arg) {
  NI_TRC(pHdl->mTraceFile, 1, "hdl %d: %s\n", pHdl->mHdl, static_cast<const char*>(arg));
}

}  // namespace

int NiIHdlDump(NITAB* pHdl, ZOR_UC* pBuffer, unsigned size) {
  ZOR_UC record[kRecordMax];
  const unsigned len = BuildRecord(pHdl, record);
  if (pBuffer == nullptr) {
    NI_TRC(pHdl->mTraceFile, 1, "%s", record);
    return 0;
  }
  if (len >= size) return NIETOO_SMALL;
  memcpy(pBuffer, record, (len + 1) * sizeof(ZOR_UC));
  return 0;
}

void NiIHdlDump3(NITAB* pHdl, const void* /*unused*/) { NiIHdlDump(pHdl, nullptr, 0); }

void NiHdlDump(NI_HDL hdl) {
  NITAB* pHdl = NiIGetHdl(hdl, "NiHdlDump");
  if (pHdl != nullptr) NiIHdlDump(pHdl, nullptr, 0);
}

int NiHdlDump2(NI_HDL hdl, ZOR_UC* pBuffer, unsigned size) {
  static const char* fn = "NiHdlDump2";
  NITAB* pHdl = NiIGetHdl(hdl, fn);
  if (pHdl == nullptr) return NIEINVAL;
  NI_CHECK_PARAM(fn, pBuffer == NULL);
  return NiIHdlDump(pHdl, pBuffer, size);
}

void NiIWalkNitab(void (*func)(NITAB*, const void*), const void* arg) {
  ThrRecMtxLock(&hdl_section);
  for (NITAB* p = g_pActiveHdlList; p != nullptr; p = p->mNext) {
    if (p->mType == NI_FREE) {
      NI_TRC_ERR(nullptr, "%s: NI-chain destroyed\n", "NiIWalkNitab");
      break;
    }
    func(p, arg);
  }
  ThrRecMtxUnlock(&hdl_section);
}

void NiDumpNiHdls(void) { NiIWalkNitab(NiIHdlDump3, nullptr); }

void NiITstWalk(void) { NiIWalkNitab(TstWalkFunc, "NiITstWalk"); }

void DumpPFDS(const SI_POLL_FD* pEntries, unsigned count, int level) {
  if (ct_level < level) return;
  DpTrcEntry entry(level);
  DpTrc(tf, "pfd at %p:\n", static_cast<const void*>(pEntries));
  for (unsigned i = 0; i < count; ++i) {
    const SI_POLL_FD& e = pEntries[i];
    DpTrc(tf, "index %d: sock %d, events = %d revents = %d (", static_cast<int>(i), e.fd,
          static_cast<int>(e.events), static_cast<int>(e.revents));
    if (e.revents & SI_POLLIN) DpTrcNoThr(tf, "POLLIN ");
    if (e.revents & SI_POLLOUT) DpTrcNoThr(tf, "POLLOUT ");
    if (e.revents & SI_POLLHUP) DpTrcNoThr(tf, "POLLHUP ");
    if (e.revents & SI_POLLERR) DpTrcNoThr(tf, "POLLERR ");
    DpTrcNoThr(tf, "... \n");
  }
}
