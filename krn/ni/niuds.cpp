// Local stream sockets: the path of a port, and the checks that keep a
// path in a shared directory from being turned against this process.
//
// The path lives in a directory every user may write to, so anybody can
// put something there first. A client therefore uses the path only when it
// is a socket of this user or of root whose listener runs as that owner,
// and falls back to TCP otherwise; a server never removes or binds over
// what another user (or a non-socket) holds there, and on close removes
// the path only while it is still the very file it bound.
#include <cerrno>
#include <cstring>

#include "i18n/zoru16/strrfb.h"
#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"

namespace {
constexpr const ZOR_UC *kModule = cU("nixxuds.cpp");

bool OwnerTrusted(unsigned owner) { return owner == NiPOwnUid() || owner == 0; }
}  // namespace

int NiIUdsPath(uint16_t netPort, ZOR_UC *path, unsigned size) {
  static const ZOR_UC *fn = cU("NiIUdsPath");
  ZOR_UC pattern[NI_UDS_PATH_MAX];
  ThrMtxLock(&param_section);
  strcpy_sUc(pattern, std::size(pattern), nip_uds_path);
  ThrMtxUnlock(&param_section);
  // The pattern is a setting, never a format: only its first "%d" is
  // replaced, every other character stays as it is.
  ZOR_UC port[NI_SERVNO_STR_LEN + 2];
  snprintf_sUc(port, std::size(port), cU("%d"), NiHostServno(netPort));
  const ZOR_UC *mark = strstrUc(pattern, cU("%d"));
  const size_t head = mark ? static_cast<size_t>(mark - pattern) : strlenUc(pattern);
  const ZOR_UC *tail = mark ? mark + 2 : pattern + head;
  const size_t need = head + (mark ? strlenUc(port) : 0) + strlenUc(tail);
  const size_t limit = size < SI_UDS_PATH_LEN ? size : SI_UDS_PATH_LEN;
  if (need + 1 > limit) {
    ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, NI_EINVAL_STR, NIEINVAL,
           cU("%s: path for port %d too long (%d>=%d)"), fn, NiHostServno(netPort),
           static_cast<int>(need), static_cast<int>(limit));
    NI_TRC_ERR(nullptr, cU("%s: path for port %d too long (%d>=%d)\n"), fn, NiHostServno(netPort),
               static_cast<int>(need), static_cast<int>(limit));
    if (size > 0) path[0] = 0;
    return NIEINVAL;
  }
  memcpyUc(path, pattern, head);
  size_t at = head;
  if (mark) {
    memcpyUc(path + at, port, strlenUc(port));
    at += strlenUc(port);
  }
  memcpyUc(path + at, tail, strlenUc(tail) + 1);
  return 0;
}

int NiIUdsPathSys(uint16_t netPort, char *raw, unsigned size) {
  ZOR_UC path[SI_UDS_PATH_BUF];
  int rc = NiIUdsPath(netPort, path, std::size(path) < size ? std::size(path) : size);
  if (rc != 0) return rc;
  // A character beyond 7 bits takes more than one byte on the platform.
  const UcToSys bytes(path);
  const size_t n = strlen(bytes.c_str());
  if (n >= size || n >= SI_UDS_PATH_LEN)
    return NI_ERR_SET(NIEINVAL, cU("%s: path for port %d too long (%d bytes)"), cU("NiIUdsPath"),
                      NiHostServno(netPort), static_cast<int>(n));
  memcpy(raw, bytes.c_str(), n + 1);
  return 0;
}

int NiIUdsMayConnect(const ZOR_UC *path, unsigned *pOwner, DPTRC_HDL_VAR *ppTrc) {
  static const ZOR_UC *fn = cU("NiIUdsMayConnect");
  NI_UDS_PATH_STAT st;
  int e = NiPUdsPathStat(path, &st);
  if (e != 0) {
    NI_TRC(ppTrc, 3, cU("%s: no local socket '%s' (errno=%d)\n"), fn, path, e);
    return 0;
  }
  if (!st.isSocket || !OwnerTrusted(st.ownerUid)) {
    NI_TRC(ppTrc, 1, cU("%s: '%s' is %s of uid %u; not used, connecting over TCP\n"), fn, path,
           st.isSocket ? cU("a socket") : cU("not a socket"), st.ownerUid);
    return 0;
  }
  *pOwner = st.ownerUid;
  return 1;
}

int NiIUdsPeerTrusted(const NITAB *pHdl, unsigned owner) {
  static const ZOR_UC *fn = cU("NiIUdsPeerTrusted");
  unsigned uid = 0;
  int e = NiPPeerUid(pHdl->con.mSocket.socketNo, &uid);
  if (e == 0 && uid == owner) return 1;
  NI_TRC(NiIHdlTf(pHdl), 1,
         cU("%s: listener of hdl %d runs as uid %d, its socket belongs to uid %u (errno=%d); ")
             cU("connecting over TCP\n"),
         fn, pHdl->mHdl, e == 0 ? static_cast<int>(uid) : -1, owner, e);
  return 0;
}

int NiIUdsPrepareBind(const NITAB *pHdl, const ZOR_UC *path, const ZOR_UC *fn) {
  NI_UDS_PATH_STAT st;
  if (NiPUdsPathStat(path, &st) != 0) return 0;  // nothing there
  if (st.isSocket && st.ownerUid == NiPOwnUid()) {
    // A socket this user left behind: peers rely on the fixed path, so the
    // stale one makes way.
    int e = NiPRemoveFile(path);
    if (e == 0 || e == ENOENT) return 0;
    errno = e;
    ErrSetSys(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, 1, NI_ESERV_USED_STR, NIESERV_USED,
              cU("%s: could not delete file '%s' for hdl %d"), cU("unlink"), e, path, fn, path,
              pHdl->mHdl);
    NI_TRC_ERR(NiIHdlTf(pHdl), cU("%s: could not delete file '%s' (hdl %d; errno=%d)\n"), fn, path,
               pHdl->mHdl, e);
    return NIESERV_USED;
  }
  ErrSet(NI_COMPNAME_STR, NI_VERSION, kModule, __LINE__, NI_ESERV_USED_STR, NIESERV_USED,
         cU("%s: '%s' held by uid %u%s; left alone for hdl %d"), path, fn, path, st.ownerUid,
         st.isSocket ? cU("") : cU(" (not a socket)"), pHdl->mHdl);
  NI_TRC_WARN(NiIHdlTf(pHdl), cU("%s: '%s' held by uid %u%s; left alone for hdl %d\n"), fn, path,
              st.ownerUid, st.isSocket ? cU("") : cU(" (not a socket)"), pHdl->mHdl);
  return NIESERV_USED;
}

void NiIUdsNoteBound(NITAB *pHdl, const ZOR_UC *path) {
  NI_UDS_PATH_STAT st;
  if (NiPUdsPathStat(path, &st) == 0 && st.isSocket) {
    pHdl->lis.mUdsDevice = st.device;
    pHdl->lis.mUdsInode = st.inode;
    pHdl->lis.mUdsChangeNs = st.changeNs;
  }
}

void NiIUdsRemoveOwn(NITAB *pHdl, const ZOR_UC *fn) {
  SI_SOCK *uds = &pHdl->lis.mUDSocket;
  if (pHdl->lis.mUdsInode == 0 && pHdl->lis.mUdsDevice == 0 && pHdl->lis.mUdsChangeNs == 0) return;
  ZOR_RAW raw[SI_UDS_PATH_BUF] = {};
  int sirc;
  do {
    sirc = SiGetSockName(uds, raw, sizeof raw, nullptr);
  } while (sirc == SI_EINTR);
  ZOR_UC path[NI_UDS_PATH_LEN] = {};
  if (sirc != SI_OK || raw[0] == 0 ||
      NiISolveSockAddr(pHdl, uds, raw, 0, 0, 1, nullptr, nullptr, path, std::size(path)) != 0 ||
      path[0] == 0)
    return;
  NI_UDS_PATH_STAT st;
  if (NiPUdsPathStat(path, &st) != 0) return;
  if (!st.isSocket || st.ownerUid != NiPOwnUid() || st.device != pHdl->lis.mUdsDevice ||
      st.inode != pHdl->lis.mUdsInode || st.changeNs != pHdl->lis.mUdsChangeNs) {
    NI_TRC(NiIHdlTf(pHdl), 2, cU("%s: '%s' is no longer the socket of hdl %d; left alone\n"), fn,
           path, pHdl->mHdl);
    return;
  }
  int e = NiPRemoveFile(path);
  if (e != 0 && e != ENOENT) {
    errno = e;
    NI_TRC_SYS(NiIHdlTf(pHdl), cU("%s: remove '%s' failed for hdl %d\n"), fn, path, pHdl->mHdl);
  }
}
