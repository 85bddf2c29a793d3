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

const ZOR_UC *TypeWord(const SI_SOCK *s) {
  return s->type == SI_SOCK_STREAM  ? cU("STREAM")
         : s->type == SI_SOCK_DGRAM ? cU("DATAGRAM")
                                    : cU("INVALID");
}

const ZOR_UC *FamilyWord(const SI_SOCK *s) {
  return s->family == SI_AF_UNIX    ? cU("LOCAL")
         : s->family == SI_AF_INET  ? cU("IPv4")
         : s->family == SI_AF_INET6 ? cU("IPv6")
                                    : cU("INVALID");
}

bool Open(const SI_SOCK *s) { return s->socketNo != NI_INVALID_SOCK; }

// "address<sep>port", or the path when the port is 0.
void AddrPortOrPath(const NI_NODEADDR *a, uint16_t netPort, const ZOR_UC *path, ZOR_UC *out,
                    unsigned size) {
  if (netPort == 0) {
    snprintfUc(out, size, cU("%s"), path);
    return;
  }
  ZOR_UC addr[NI_NODEADDR_STR_LEN];
  if (NiAddrToStr(a, addr, std::size(addr), 1) != 0) {
    snprintfUc(out, size, cU("-"));
    return;
  }
  snprintfUc(out, size, cU("%s%c%d"), addr, NiIGetAddrPortSep(addr), NiHostServno(netPort));
}

// A socket's own (or its peer's) address as the record shows it; "-" when
// the query fails. Names are never looked up, and no error is recorded.
void SocketName(NITAB *pHdl, const SI_SOCK *pSock, bool peer, ZOR_UC *out, unsigned size) {
  // A failed query records its error in the socket record: the dump's own
  // record takes it. The owner's calls keep their last error in theirs.
  SI_SOCK sock{pSock->socketNo, pSock->family, pSock->type, 0};
  NI_NODEADDR a{};
  uint16_t port = 0;
  ZOR_UC path[NI_UDS_PATH_LEN] = {};
  int rc = peer ? NiIGetPeerName(pHdl, &sock, &a, &port, path, 0)
                : NiIGetSockName(pHdl, &sock, &a, &port, path, 0);
  if (rc != 0) {
    snprintfUc(out, size, cU("-"));
    return;
  }
  AddrPortOrPath(&a, port, path, out, size);
}

struct RecordParts {
  ZOR_UC socket[32] = {};
  ZOR_UC type[32] = {};
  ZOR_UC local[NI_NODEADDR_STR_LEN + 8] = {};
  ZOR_UC local2[NI_UDS_PATH_LEN] = {};
  ZOR_UC remote[NI_UDS_PATH_LEN + NI_NODEADDR_STR_LEN] = {};
};

void ListenParts(NITAB *pHdl, RecordParts *r) {
  SI_SOCK *ip = &pHdl->lis.mIPSocket;
  SI_SOCK *ud = &pHdl->lis.mUDSocket;
  if (Open(ip) && Open(ud)) {
    snprintfUc(r->socket, std::size(r->socket), cU("%d, %d"), ip->socketNo, ud->socketNo);
    snprintfUc(r->type, std::size(r->type), cU("%s %s %s"), TypeWord(ip), FamilyWord(ip),
               FamilyWord(ud));
  } else {
    const SI_SOCK *named = Open(ip) || !Open(ud) ? ip : ud;
    snprintfUc(r->socket, std::size(r->socket), cU("%d"), named->socketNo);
    snprintfUc(r->type, std::size(r->type), cU("%s %s"), TypeWord(named), FamilyWord(named));
  }
  if (Open(ip))
    SocketName(pHdl, ip, false, r->local, std::size(r->local));
  else
    snprintfUc(r->local, std::size(r->local), cU("-"));
  if (Open(ud)) {
    NI_NODEADDR a{};
    uint16_t port = 0;
    SI_SOCK sock{ud->socketNo, ud->family, ud->type, 0};
    if (NiIGetSockName(pHdl, &sock, &a, &port, r->local2, 0) != 0) r->local2[0] = 0;
  }
}

void RouterListenParts(const NITAB *pHdl, RecordParts *r) {
  const SI_SOCK *s = &pHdl->ril.mSocket;
  snprintfUc(r->socket, std::size(r->socket), cU("%d"), s->socketNo);
  snprintfUc(r->type, std::size(r->type), cU("%s %s"), TypeWord(s), FamilyWord(s));
  AddrPortOrPath(&pHdl->ril.mAddr1, pHdl->ril.mPort, cU(""), r->local, std::size(r->local));
}

void ConnectionParts(NITAB *pHdl, RecordParts *r) {
  SI_SOCK *s = &pHdl->con.mSocket;
  snprintfUc(r->socket, std::size(r->socket), cU("%d"), s->socketNo);
  snprintfUc(r->type, std::size(r->type), cU("%s %s"), TypeWord(s), FamilyWord(s));
  SocketName(pHdl, s, false, r->local, std::size(r->local));
  const NI_STAT t = NiIStatOf(pHdl);
  if (t == NI_CONNECTED || t == NI_ACCEPTED || t == NI_DG_CONNECTED)
    SocketName(pHdl, s, true, r->remote, std::size(r->remote));
}

// The record's text into out (kRecordMax bytes); its length.
unsigned BuildRecord(NITAB *pHdl, ZOR_UC *out) {
  RecordParts r;
  const NI_STAT state = NiIStatOf(pHdl);
  snprintfUc(r.remote, std::size(r.remote), cU("-"));
  if (NI_IS_LISTEN_KIND(state))
    ListenParts(pHdl, &r);
  else if (NI_IS_RI_KIND(state))
    RouterListenParts(pHdl, &r);
  else
    ConnectionParts(pHdl, &r);

  char started[32];
  ZOR_UC time[32];
  if (ctime_cont_r(&pHdl->mStartTime, started) == nullptr)
    snprintfUc(time, std::size(time), cU("?\n"));
  else
    A7sToUcs(time, started);

  // The extension is its owner's to build and free at any time: the
  // record reads the owner's copy of what it shows.
  const bool session = state == NI_CONNECTED || state == NI_ACCEPTED;
  const unsigned char shown = pHdl->mShownExt.load(std::memory_order_relaxed);
  const bool buffered = session && (shown & NI_SHOWN_BUFFERED) != 0;
  const bool ext = buffered && (shown & NI_SHOWN_PROTECTED) != 0;
  int n =
      snprintfUc(out, kRecordMax,
                 cU("\nHANDLE   = %-5d\nTIME     = %sSOCKET   = %s\nSTAT     = %s\nTYPE     = %s\n")
                     cU("OUT      = %lu messages %lu bytes\nIN       = %lu messages %lu bytes\n")
                         cU("LOCAL    = %s %s\nREMOTE   = %s\nOPTIONS  = %s%s%s\n"),
                 pHdl->mHdl, time, r.socket, NiIGetStatName(state, cU("INVALID")), r.type,
                 static_cast<unsigned long>(NiICounter(pHdl->mOutMsgs)),
                 static_cast<unsigned long>(NiICounter(pHdl->mOutBytes)),
                 static_cast<unsigned long>(NiICounter(pHdl->mInMsgs)),
                 static_cast<unsigned long>(NiICounter(pHdl->mInBytes)), r.local, r.local2,
                 r.remote, buffered ? cU("BUFFERED ") : cU(""),
                 pHdl->mTrace == 1 ? cU("TRACE ") : cU(""), ext ? cU("SNC") : cU(""));
  if (n < 0) return 0;
  return static_cast<unsigned>(n) < kRecordMax ? static_cast<unsigned>(n) : kRecordMax - 1;
}

void TstWalkFunc(NITAB *pHdl, const void *arg) {
  NI_TRC(pHdl->mTraceFile, 1, cU("hdl %d: %s\n"), pHdl->mHdl, static_cast<const ZOR_UC *>(arg));
}

}  // namespace

int NiIHdlDump(NITAB *pHdl, ZOR_UC *pBuffer, unsigned size) {
  ZOR_UC record[kRecordMax];
  const unsigned len = BuildRecord(pHdl, record);
  if (pBuffer == nullptr) {
    NI_TRC(pHdl->mTraceFile, 1, cU("%s"), record);
    return 0;
  }
  if (len >= size) return NIETOO_SMALL;
  memcpy(pBuffer, record, (len + 1) * sizeof(ZOR_UC));
  return 0;
}

void NiIHdlDump3(NITAB *pHdl, const void * /*unused*/) {
  // An entry still being set up is its creator's, who writes it without a
  // lock: the walk shows only handles that stand.
  if (NiIStatOf(pHdl) < NI_STAT_USABLE || NiICreating(pHdl)) return;
  NiIHdlDump(pHdl, nullptr, 0);
}

void NiHdlDump(NI_HDL hdl) {
  NiIHdlRef pHdl = NiIGetHdl(hdl, cU("NiHdlDump"));
  if (pHdl != nullptr) NiIHdlDump(pHdl, nullptr, 0);
}

int NiHdlDump2(NI_HDL hdl, ZOR_UC *pBuffer, unsigned size) {
  static const ZOR_UC *fn = cU("NiHdlDump2");
  NiIHdlRef pHdl = NiIGetHdl(hdl, fn);
  if (pHdl == nullptr) return NIEINVAL;
  NI_CHECK_PARAM(fn, pBuffer == NULL);
  return NiIHdlDump(pHdl, pBuffer, size);
}

void NiIWalkNitab(void (*func)(NITAB *, const void *), const void *arg) {
  static const ZOR_UC *fn = cU("NiIWalkNitab");
  // Not while the layer is released: the table and its lock go.
  const NiITableEntry way;
  if (!way.ok()) return;
  ThrRecMtxLock(&hdl_section);
  for (NITAB *p = g_pActiveHdlList; p != nullptr;) {
    if (NiIStatOf(p) == NI_FREE) {
      NI_TRC_ERR(nullptr, cU("%s: NI-chain destroyed\n"), fn);
      break;
    }
    NITAB *next = nullptr;
    {
      // The last holder of a handle another thread closed frees what it
      // owns before the entry leaves the list (under this lock): the walk
      // holds each entry it shows, and passes over closed ones. Its own
      // release, should the entry be closed meanwhile, leaves the
      // successor in the list.
      const NiIHdlRef held = NiIHoldEntry(p, fn);
      if (held) func(held, arg);
      next = p->mNext;
    }
    p = next;
  }
  ThrRecMtxUnlock(&hdl_section);
}

void NiDumpNiHdls(void) { NiIWalkNitab(NiIHdlDump3, nullptr); }

void NiITstWalk(void) { NiIWalkNitab(TstWalkFunc, cU("NiITstWalk")); }

void DumpPFDS(const SI_POLL_FD *pEntries, unsigned count, int level) {
  if (ct_level < level) return;
  DpTrcEntry entry(level);
  DpTrc(tf, cU("pfd at %p:\n"), static_cast<const void *>(pEntries));
  for (unsigned i = 0; i < count; ++i) {
    const SI_POLL_FD &e = pEntries[i];
    DpTrc(tf, cU("index %d: sock %d, events = %d revents = %d ("), static_cast<int>(i), e.fd,
          static_cast<int>(e.events), static_cast<int>(e.revents));
    if (e.revents & SI_POLLIN) DpTrcNoThr(tf, cU("POLLIN "));
    if (e.revents & SI_POLLOUT) DpTrcNoThr(tf, cU("POLLOUT "));
    if (e.revents & SI_POLLHUP) DpTrcNoThr(tf, cU("POLLHUP "));
    if (e.revents & SI_POLLERR) DpTrcNoThr(tf, cU("POLLERR "));
    DpTrcNoThr(tf, cU("... \n"));
  }
}
