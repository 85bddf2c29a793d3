// The client list: the list request in one or several parts, the old
// "clientinfo" road, the conversion of every list version into MSXXLIST,
// and the text form of one entry.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "include/zorclock.h"
#include "include/zoruc.h"
#include "krn/ms/msint.h"

namespace {

const ZOR_RAW kZeroKey[8] = {0};
const ZOR_RAW kListRequest[4] = {5, 0, 104, 1};  // MS_SERVER_LST, list version 104

// The process-wide result array: grown, never shrunk (see ms.h).
MSXXLIST *ms_list = nullptr;
int ms_list_max = 0;

int EntrySize(int version) {
  if (version == 1 || version > 100) return 67;
  if (version == 2) return 115;
  if (version == 3) return 150;
  return 160;
}

}  // namespace

int msIListMaxEntries = MS_LIST_MAX_ENTRIES;

namespace {

// Makes room for need entries; MSENOMEM keeps the previous array.
int Reserve(const ZOR_UC *fn, long long need) {
  if (need > msIListMaxEntries) {
    MS_TRC_ERR(cU("%s: list of %lld entries is too long"), fn, need);
    return MSENOMEM;
  }
  if (need <= ms_list_max) return 0;
  const size_t bytes = static_cast<size_t>(need) * sizeof(MSXXLIST);
  void *p = realloc(ms_list, bytes);
  if (p == nullptr) {
    ZOR_UC text[96];
    snprintfUc(text, 96, cU("MSENOMEM: can't allocate %d bytes"), static_cast<int>(bytes));
    MsIErrSetText(MSENOMEM, text, __LINE__);
    return MSENOMEM;
  }
  ms_list = static_cast<MSXXLIST *>(p);
  ms_list_max = static_cast<int>(need);
  return 0;
}

void Text(ZOR_UC *field, int fieldLen, const ZOR_RAW *wire, int wireLen) {
  MsCpFromNet(field, fieldLen, nullptr, wire, wireLen < fieldLen ? wireLen : fieldLen);
}

bool Kept(const MSXXLIST &e, int typesOnly, int activeOnly) {
  if (typesOnly && e.msgtypes == 0) return false;
  if (activeOnly && e.status != MS_STATE_UNKNOWN && e.status != MS_STATE_ACTIVE) return false;
  return true;
}

// Converts the whole entries of one message into the array from *pUsed on.
void TakeEntries(const ZOR_RAW *data, int len, int version, int typesOnly, int activeOnly,
                 int *pUsed) {
  const int size = EntrySize(version);
  const int wireVersion = version > 100 ? 1 : version;
  for (int off = 0; len - off >= size; off += size) {
    MSXXLIST &slot = ms_list[*pUsed];
    // An entry the conversion refuses is not counted: its slot would hand
    // out whatever an earlier list left there.
    if (MsConvMsxxlist(&slot, 4, data + off, wireVersion) != 0) continue;
    if (Kept(slot, typesOnly, activeOnly)) ++*pUsed;
  }
}

constexpr int kOldAnswerMs = 10000;

// Whether a 40-character sender name is "clientinfo" (blank or NUL padded).
bool FromClientinfo(const ZOR_UC *sender) {
  static constexpr ZOR_UC kName[] = cU("clientinfo");
  constexpr int n = static_cast<int>(sizeof kName / sizeof kName[0]) - 1;
  if (memcmpUc(sender, kName, static_cast<size_t>(n)) != 0) return false;
  for (int i = n; i < MS_NAME_LEN; ++i)
    if (sender[i] != ' ' && sender[i] != 0) return false;
  return true;
}

int ReceiveOldKind(MS_CONN *conn, const ZOR_UC *fn, int typesOnly, int activeOnly, int *pUsed) {
  ZOR_UC name[32];
  ZOR_UC to[MS_NAME_LEN + 1];
  snprintfUc(to, MS_NAME_LEN + 1, cU("%-40.40s"), cU("clientinfo"));
  int rc = MsISnd2(conn, nullptr, 0, nullptr, 0, to, 0, kZeroKey, MS_ONE_WAY, MS_SEND_NAME, 0);
  if (rc != 0 && rc != MSENIQUEUE) {
    MS_TRC_ERR(cU("%s: MsSndName failed (rc=%s)"), fn, MsIErrorText(rc, name));
    return rc;
  }
  // Only the answer of "clientinfo" is the list: a reply owed to an earlier
  // request is dropped as every reader drops it, and another client's
  // message or a notice of the server is kept for the caller's next
  // receive. The answer has 10 seconds in all, whatever came before it.
  ZOR_RAW *data = nullptr;
  int len = 0;
  const int64_t end = ZorSteadyMs() + kOldAnswerMs;
  for (;;) {
    const int64_t left = end - ZorSteadyMs();
    int flag = 0;
    ZOR_UC sender[MS_NAME_LEN + 1] = {0};
    rc = left > 0 ? MsIReceive(conn, &data, &len, nullptr, &flag, sender, static_cast<int>(left))
                  : MSENOMSG;
    if (rc != 0 || FromClientinfo(sender)) break;
    if (MsIOpOwedReply(conn, fn, data, len, flag, sender, true)) continue;
    const int kept = MsIHold(conn, fn, len, sender);
    if (kept != 0) {
      rc = kept;
      break;
    }
  }
  rc = MsIAfterExchange(conn, fn, rc);
  if (rc != 0) {
    MS_TRC_ERR(cU("%s: MsReceive failed (rc=%s)"), fn, MsIErrorText(rc, name));
    return rc;
  }
  // Behind what earlier parts left in the array: a server may call itself
  // old only after it has sent parts of the list.
  rc = Reserve(fn, static_cast<long long>(*pUsed) + len / 67 + 1);
  if (rc != 0) return rc;
  TakeEntries(data, len, 1, typesOnly, activeOnly, pUsed);
  return 0;
}

// The bounded writer of the text form: each line into what is left.
struct DumpOut {
  ZOR_UC *buf;
  int size;
  int used;
  const ZOR_UC *prefix;
  void Advance(int n) {
    if (n > 0) used += n < size - used ? n : size - used - 1;
  }
  void Prefix() {
    if (prefix != nullptr && used < size - 1)
      Advance(snprintfUc(buf + used, static_cast<size_t>(size - used), cU("%s"), prefix));
  }
  void Line(const ZOR_UC *fmt, ...) ZOR_UC_PRINTF(2, 3) {
    if (used >= size - 1) return;
    va_list ap;
    va_start(ap, fmt);
    Advance(vsnprintfUc(buf + used, static_cast<size_t>(size - used), fmt, ap));
    va_end(ap);
  }
};

}  // namespace

int MsConvMsxxlist(MSXXLIST *entry, int clientVersion, const ZOR_RAW *wire, int listVersion) {
  const ZOR_UC *fn = cU("MsConvMsxxlist");
  if (listVersion > clientVersion) {
    MS_TRC_ERR(cU("%s : server version %d > client version %d\n"), fn, listVersion, clientVersion);
    return -1;
  }
  MS_TRC(2, cU("%s: client_version=%d, server_version=%d\n"), fn, clientVersion, listVersion);
  if (listVersion < 1 || listVersion > 4) {
    MS_TRC_ERR(cU("%s : unsupported server version %d\n"), fn, listVersion);
    return -1;
  }
  MSXXLIST e;
  memsetUc(e.client, ' ', sizeof e.client / sizeof e.client[0]);
  memsetUc(e.host, ' ', sizeof e.host / sizeof e.host[0]);
  memsetUc(e.service, ' ', sizeof e.service / sizeof e.service[0]);
  memset(&e.msgtypes, ' ', sizeof e - offsetof(MSXXLIST, msgtypes));
  // Offsets of name, host, service, types, IPv4 by version.
  struct Layout {
    int name, nameLen, host, hostLen, serv, types, v4;
  };
  static const Layout kLayout[5] = {{},
                                    {0, 20, 20, 20, 40, 60, 61},
                                    {0, 40, 40, 32, 72, 92, 93},
                                    {0, 40, 40, 64, 104, 124, 141},
                                    {0, 40, 40, 64, 104, 124, 141}};
  const Layout &l = kLayout[listVersion];
  Text(e.client, 40, wire + l.name, l.nameLen);
  Text(e.host, 64, wire + l.host, l.hostLen);
  Text(e.service, 20, wire + l.serv, 20);
  e.msgtypes = wire[l.types];
  memcpy(e.hostaddrv4, wire + l.v4, 4);
  memcpy(e.servno, wire + l.v4 + 4, 2);
  if (listVersion <= 2) {
    uint32_t v4;
    memcpy(&v4, e.hostaddrv4, 4);
    e.hostaddr = NiTransIPv4ToNode(v4);
  } else {
    memcpy(e.hostaddr.addr, wire + 125, 16);
  }
  e.status = listVersion == 1 ? 0 : wire[l.v4 + 6];
  if (listVersion == 4)
    memcpy(e.sys_service, wire + 149, 4);
  else
    memset(e.sys_service, 0, 4);
  *entry = e;
  if (ct_level >= 2) MsDoITraceClientInfo(entry);
  return 0;
}

int MsIIIClientList(MS_CONN *conn, MSXXLIST **pList, int *pCount, int waitMs, int typesOnly,
                    int activeOnly, int *pRequest, int *pReqLen) {
  const ZOR_UC *fn = cU("MsIClientList");
  ZOR_UC name[32];
  if (pList) *pList = nullptr;
  if (pCount) *pCount = 0;
  if (pRequest != nullptr && pReqLen != nullptr) {
    memcpy(pRequest, kListRequest, 4);
    *pReqLen = 4;
    MS_TRC(2, cU("%s: buffer filled\n"), fn);
    return 0;
  }
  if (pList == nullptr) return MSEINVAL;
  int rc = MsILongClientList(conn, 0, -2);
  if (rc != 0) {
    MS_TRC_ERR(cU("%s: MsLongClientList failed (rc=%s)\n"), fn, MsIErrorText(rc, name));
    return rc;
  }
  rc = MsISnd2(conn, kListRequest, 4, nullptr, 0, cU("MSG_SERVER"), 0, kZeroKey, MS_REQUEST,
               MS_SEND_NAME, 0);
  if (rc != 0 && rc != MSENIQUEUE) {
    MS_TRC(1, cU("%s: MsISnd2 failed (rc=%s)\n"), fn, MsIErrorText(rc, name));
    return rc;
  }
  int used = 0, result = 0;
  long long room = 0;
  // Set while the last part read announced more: a reading that ends then
  // leaves the rest of the answer on its way.
  bool announced = false;
  auto leave = [&](int code) { return announced ? MsILeaveAnswer(conn, fn, code) : code; };
  for (;;) {
    ZOR_RAW *data = nullptr;
    int len = 0, flag = 0;
    ZOR_UC sender[MS_NAME_LEN + 1] = {0};
    rc = MsIReceive(conn, &data, &len, nullptr, &flag, sender, waitMs);
    // The reply of another opcode request sent earlier without waiting is
    // not a part of the list.
    if (rc == 0 && !announced && len >= 1 && data[0] != kListRequest[0] &&
        MsIOpOwedReply(conn, fn, data, len, flag, sender, true))
      continue;
    // Nor is another client's message or another notice of the server: it
    // is the caller's, for its next receive. One that cannot be kept ends
    // the reading, whose answer is still on its way.
    if (rc == 0 && (!MsIFromMsgServer(sender) || (len >= 1 && data[0] != kListRequest[0]))) {
      const int kept = MsIHold(conn, fn, len, sender);
      if (kept != 0) return MsILeaveAnswer(conn, fn, kept);
      continue;
    }
    if (rc != MSEMOREDATA) rc = MsIAfterExchange(conn, fn, rc);
    if (rc == MSEPARTNERUNKNOWN) {
      rc = ReceiveOldKind(conn, fn, typesOnly, activeOnly, &used);
      if (rc != 0) return rc;
      *pList = ms_list;
      result = 0;
      break;
    }
    if (rc != 0 && rc != MSEMOREDATA) {
      MS_TRC(1, cU("%s: MsReceive failed (rc=%s)\n"), fn, MsIErrorText(rc, name));
      return leave(rc);
    }
    announced = rc == MSEMOREDATA;
    if (len < 4) {
      MS_TRC_ERR(cU("%s: part of %d bytes has no opcode header"), fn, len);
      return leave(MSEHEADERINCOMPLETE);
    }
    result = data[1];
    const int version = data[2];
    const int size = EntrySize(version);
    MS_TRC(2, cU("%s: list version = %d\n"), fn, version);
    MS_TRC(2, cU("%s: zor_msxxlist_ln = %d\n"), fn, size);
    room += (len - 4) / size + 1;
    const int grown = Reserve(fn, room);
    if (grown != 0) return leave(grown);
    *pList = ms_list;
    if (result != 0) {
      ZOR_UC op[32];
      MS_TRC(2, cU("%s: opcode %s failed, reason %s\n"), fn, MsIOpcodeText(5, op),
             MsIErrorText(result, name));
    } else {
      TakeEntries(data + 4, len - 4, version, typesOnly, activeOnly, &used);
    }
    if (rc != MSEMOREDATA) break;
  }
  if (pCount) *pCount = used;
  return result;
}

int MsIClientList(MS_CONN *conn, MSXXLIST **pList, int *pCount, int waitMs, int typesOnly,
                  int activeOnly) {
  return MsIIIClientList(conn, pList, pCount, waitMs, typesOnly, activeOnly, nullptr, nullptr);
}
int MsIIClientList(int *pRequest, int *pReqLen) {
  if (pRequest == nullptr || pReqLen == nullptr) return MSEINVAL;
  return MsIIIClientList(nullptr, nullptr, nullptr, 0, 0, 0, pRequest, pReqLen);
}

int MsClientList(MSXXLIST **pList, int *pCount, int waitMs, int typesOnly) {
  return MsIClientList(MsGetMyConn(), pList, pCount, waitMs, typesOnly, 0);
}
int MsClientList2(MSXXLIST **pList, int *pCount, int waitMs, int typesOnly, int activeOnly) {
  return MsIClientList(MsGetMyConn(), pList, pCount, waitMs, typesOnly, activeOnly);
}
int MsRClientList(int h, MSXXLIST **pList, int *pCount, int waitMs, int typesOnly) {
  return MsIOnHandle(
      h, [&](MS_CONN *conn) { return MsIClientList(conn, pList, pCount, waitMs, typesOnly, 1); });
}
int MsRClientList2(int h, MSXXLIST **pList, int *pCount, int waitMs, int typesOnly,
                   int activeOnly) {
  return MsIOnHandle(h, [&](MS_CONN *conn) {
    return MsIClientList(conn, pList, pCount, waitMs, typesOnly, activeOnly);
  });
}

/* ---------------------------------------------------------- text form */

void MsDoIDumpClientEntry(const MSXXLIST *e, ZOR_UC *buf, int *pSize, int flags,
                          const ZOR_UC *prefix) {
  if (buf == nullptr || pSize == nullptr || *pSize <= 0) return;
  DumpOut out{buf, *pSize, 0, prefix};
  buf[0] = 0;
  ZOR_UC a6[64], a4[64], text[64];
  uint32_t v4;
  memcpy(&v4, e->hostaddrv4, 4);
  const NI_NODEADDR mapped = NiTransIPv4ToNode(v4);
  out.Prefix();
  out.Line(cU("client name           : %-20.20s\n"), e->client);
  out.Prefix();
  out.Line(cU("client host           : %-20.20s\n"), e->host);
  out.Prefix();
  out.Line(cU("client address (IPv6) : %s\n"), NiAddrToStr2(&e->hostaddr, a6, 64, 0));
  out.Line(cU("client address (IPv4) : %s\n"), NiAddrToStr2(&mapped, a4, 64, 0));
  out.Prefix();
  out.Line(cU("client services       : %-20.20s\n"), e->service);
  out.Prefix();
  out.Line(cU("client port           : %d\n"), (e->servno[0] << 8) | e->servno[1]);
  out.Prefix();
  out.Line(cU("status                : %s\n"), MsStateText(e->status, text));
  out.Line(cU("message types         : %s\n"), MsIGetMsgtypes(e->msgtypes, a4));
  out.Line(cU("system services       : "));
  for (int bit = 0; bit < 32; ++bit) {
    if ((e->sys_service[bit / 8] & (1u << (bit % 8))) == 0) continue;
    if (bit == 0)
      out.Line(cU("NONE "));
    else if (bit == 1)
      out.Line(cU("TAVO "));
    else if (bit == 2)
      out.Line(cU("J2EE "));
    else
      out.Line(cU("%d "), bit);
  }
  out.Line(cU("\n"));
  if (flags & 2) *pSize = out.used;
  if (flags & 1) MS_TRC(1, cU("%s"), buf);
}

void MsDoITraceClientInfo(const MSXXLIST *entry) {
  ZOR_UC buf[2048];
  int size = 2048;
  MsDoIDumpClientEntry(entry, buf, &size, 0, nullptr);
  MS_TRC(2, cU("%s"), buf);
}
