// Client attributes at the message server (release information, text,
// alternative and own addresses) and the look-ups by address: the name and
// the SNC name of the client at an address and port.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "include/zoruc.h"
#include "include/zorresult.h"
#include "krn/ms/msint.h"

namespace {

// Width of the release field: it starts at byte 48, right after the property head, so the first
// release number follows at 58. A change here moves the fixed offsets in MsISetRelInfoForClient.
constexpr int kReleaseLen = 10;
// Longest text a request can carry. It sets the size of the buffer in MsISetTextForClient: 48
// bytes of head, 4 of length and 512 of text make 564.
constexpr int kTextMax = 512;
// An address reply is a head of 48 bytes followed by entries of 20: an IPv4 address in the first 4
// bytes, an IPv6 address in the next 16. An address that is all zero counts as absent.
constexpr int kAltHead = 48, kAltEntry = 20;

// The name of the last look-up by address, in the calling thread's result
// slot: grown by a longer name, it is freed or overwritten only by a later
// look-up of the slot's thread, never under a caller of another thread
// that still reads it, nor when the thread that looked it up ends.
struct NameByAddr {
  // Allocated with malloc for room + 1 characters; null until the slot's first successful look-up.
  ZOR_UC *text = nullptr;
  uint32_t room = 0;  // characters before the terminator
};
ZorLasting<ZorResultStore<NameByAddr>> gNameByAddr;
// The SNC name of the last look-up by address, likewise.
struct SecName {
  // Fixed size, so a look-up overwrites the text in place and has nothing to allocate or free for
  // it.
  ZOR_UC text[MS_SECNAME_LEN + 1];
};
ZorLasting<ZorResultStore<SecName>> gSecnameByAddr;

}  // namespace

// Writes the common head of the property requests and returns its length: opcode at 0, version 1
// at 2, client name from 4, property number at 44. It clears just these 48 bytes, so req must have
// at least that many and the caller must clear whatever follows.
int MsIPropHead(ZOR_RAW *req, ZOR_RAW opcode, const ZOR_UC *clientName, int property) {
  memset(req, 0, 48);
  req[0] = opcode;
  req[2] = 1;
  MsIOpName(req + 4, clientName);
  MsIPut32(req + 44, property);
  return 48;
}

/* ------------------------------------------------- release information */

int MsISetRelInfoForClient(MS_CONN *conn, const ZOR_UC *clientName, const ZOR_UC *release, int rel1,
                           int rel2, int rel3, int wait, int waitMs, ZOR_RAW *dst, int *pDstLen) {
  const ZOR_UC *fn = cU("MsSetRelInfoForClient");
  ZOR_RAW req[70] = {0};
  MsIPropHead(req, MS_OP_SET_PROPERTY, clientName, MS_PROPERTY_RELEASE);
  // Without a release the ten bytes stay zero from the initialiser. The length is capped at the
  // field width, so a longer release is cut and cannot run into the numbers behind it.
  if (release != nullptr)
    MsCpToNet(req + 48, kReleaseLen, nullptr, release,
              static_cast<int>(strnlenUc(release, kReleaseLen)));
  // The three numbers lie directly behind the release, at 58, 62 and 66, so they are not aligned
  // to four bytes; the last one ends at 70, the length sent below.
  MsIPut32(req + 58, rel1);
  MsIPut32(req + 62, rel2);
  MsIPut32(req + 66, rel3);
  const int rc = MsIOpRun(conn, fn, req, 70, wait, waitMs, dst, pDstLen, nullptr, nullptr);
  // Success is traced only when the call waited for the server and was not asked to put the
  // request into a buffer; otherwise a 0 says nothing about the server having accepted the
  // information.
  if (rc == 0 && wait != 0 && dst == nullptr)
    MS_TRC(2, cU("%s : release information set succesfully\n"), fn);
  return rc;
}
int MsSetRelInfoForClient(const ZOR_UC *clientName, const ZOR_UC *release, int rel1, int rel2,
                          int rel3, int wait, int waitMs) {
  return MsISetRelInfoForClient(MsGetMyConn(), clientName, release, rel1, rel2, rel3, wait, waitMs,
                                nullptr, nullptr);
}
int MsRSetRelInfoForClient(int h, const ZOR_UC *clientName, const ZOR_UC *release, int rel1,
                           int rel2, int rel3, int wait, int waitMs) {
  // The lambda captures the arguments by reference. That holds because MsIOnHandle returns the
  // lambda's result, so it has run before this function's parameters go away.
  return MsIOnHandle(h, [&](MS_CONN *conn) {
    return MsISetRelInfoForClient(conn, clientName, release, rel1, rel2, rel3, wait, waitMs,
                                  nullptr, nullptr);
  });
}
int MsSetRelInfoForClientBuf(const ZOR_UC *clientName, const ZOR_UC *release, int rel1, int rel2,
                             int rel3, ZOR_RAW *dst, int *pDstLen) {
  // A null dst tells the shared function to use the connection, and there is none in this variant,
  // so both output pointers are required before going on.
  if (dst == nullptr || pDstLen == nullptr) return MSOP_EINVAL;
  return MsISetRelInfoForClient(nullptr, clientName, release, rel1, rel2, rel3, 0, 0, dst, pDstLen);
}

/* ---------------------------------------------------------------- text */

int MsISetTextForClient(MS_CONN *conn, const ZOR_UC *clientName, const ZOR_UC *text, int wait,
                        int waitMs, ZOR_RAW *dst, int *pDstLen, int asProperty) {
  const ZOR_UC *fn = cU("MsSetTextForClient");
  ZOR_RAW req[564] = {0};
  // A null text counts as empty and is sent with length 0. A text of 600 characters gives n = 512;
  // the rest is dropped without an error.
  const int n = text != nullptr ? static_cast<int>(strnlenUc(text, kTextMax)) : 0;
  req[1] = 0;
  req[2] = 1;
  MsIOpName(req + 4, clientName);
  // Two layouts share one buffer. The plain request has the length at 44 and the text from 48, 560
  // bytes in all. The property request puts the property number at 44 and so shifts both by four:
  // length at 48, text from 52, 564 bytes in all.
  int at = 44, len = 560;
  req[0] = 34;  // MS_SET_TXT
  if (asProperty) {
    req[0] = MS_OP_SET_PROPERTY;
    MsIPut32(req + 44, MS_PROPERTY_TEXT);
    at = 48;
    len = 564;
  }
  // The request goes out at its full fixed size however short the text is; this count tells how
  // much of it is text. For a text of 5 characters as a property, 5 is written at 48, the text
  // fills 52 to 56 and the rest stays zero.
  MsIPut32(req + at, n);
  if (n > 0) MsCpToNet(req + at + 4, n, nullptr, text, n);
  const int rc = MsIOpRun(conn, fn, req, len, wait, waitMs, dst, pDstLen, nullptr, nullptr);
  // The request carries at most kTextMax characters; the line shows the
  // text as given.
  if (rc == 0 && wait != 0 && dst == nullptr)
    MS_TRC(2, cU("%s : >%s< for %s set succesfully\n"), fn, text != nullptr ? text : cU(""),
           MsIWho(clientName));
  return rc;
}
// Differs from MsSetTextForClient in the last argument alone: 1 selects the property request, 0
// the older opcode with its shorter layout.
int MsSetTextPropertyForClient(const ZOR_UC *clientName, const ZOR_UC *text, int wait, int waitMs) {
  return MsISetTextForClient(MsGetMyConn(), clientName, text, wait, waitMs, nullptr, nullptr, 1);
}
int MsRSetTextPropertyForClient(int h, const ZOR_UC *clientName, const ZOR_UC *text, int wait,
                                int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *conn) {
    return MsISetTextForClient(conn, clientName, text, wait, waitMs, nullptr, nullptr, 1);
  });
}
int MsSetTextForClient(const ZOR_UC *clientName, const ZOR_UC *text, int wait, int waitMs) {
  return MsISetTextForClient(MsGetMyConn(), clientName, text, wait, waitMs, nullptr, nullptr, 0);
}
int MsRSetTextForClient(int h, const ZOR_UC *clientName, const ZOR_UC *text, int wait, int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *conn) {
    return MsISetTextForClient(conn, clientName, text, wait, waitMs, nullptr, nullptr, 0);
  });
}
// Builds the plain 560-byte request, not the property form.
int MsSetTextForClientBuf(const ZOR_UC *clientName, const ZOR_UC *text, ZOR_RAW *dst,
                          int *pDstLen) {
  if (dst == nullptr || pDstLen == nullptr) return MSOP_EINVAL;
  return MsISetTextForClient(nullptr, clientName, text, 0, 0, dst, pDstLen, 0);
}

/* ------------------------------------------------ alternative addresses */

int MsIGetAltIpadr(MS_CONN *conn, const ZOR_UC *clientName, int *pCount6, NI_NODEADDR **pList6,
                   int *pCount4, int **pList4, int wait, int waitMs, ZOR_RAW *dst, int *pDstLen) {
  const ZOR_UC *fn = cU("MsIGetAltIpadr");
  ZOR_RAW req[kAltHead];
  MsIPropHead(req, MS_OP_GET_PROPERTY, clientName, MS_PROPERTY_IPADR);
  ZOR_RAW *reply = nullptr;
  int len = 0;
  const int rc = MsIOpRun(conn, fn, req, kAltHead, wait, waitMs, dst, pDstLen, &reply, &len);
  // With no reply to read, as when the caller does not wait or takes the request into dst, the
  // result is 0 and the lists and counts are left untouched. Callers should set them beforehand.
  if (rc != 0 || reply == nullptr) return rc;
  // Whole entries only: a part entry at the end is not read.
  const int entries = len > kAltHead ? (len - kAltHead) / kAltEntry : 0;
  static const ZOR_RAW kZero[16] = {0};
  // The first pass counts, so that each list can be allocated at its exact size. An entry can add
  // to both counts, to one or to neither, hence the separate counters.
  int n6 = 0, n4 = 0;
  for (int i = 0; i < entries; ++i) {
    const ZOR_RAW *e = reply + kAltHead + i * kAltEntry;
    if (memcmp(e + 4, kZero, 16) != 0) ++n6;
    if (memcmp(e, kZero, 4) != 0) ++n4;
  }
  NI_NODEADDR *l6 = nullptr;
  int *l4 = nullptr;
  // A list with no addresses is not allocated and is handed out as null with count 0. The sizes
  // rely on NI_NODEADDR being 16 bytes and int being 4.
  if (n6 > 0) l6 = static_cast<NI_NODEADDR *>(malloc(static_cast<size_t>(n6) * 16));
  if (n4 > 0) l4 = static_cast<int *>(malloc(static_cast<size_t>(n4) * 4));
  // The lists are handed out together or not at all: if one allocation fails the other is freed
  // too, free accepting a null pointer. The caller's lists become null, but the counts keep their
  // old values, so the return code must be checked before they are used.
  if ((n6 > 0 && l6 == nullptr) || (n4 > 0 && l4 == nullptr)) {
    MS_TRC(2, cU("%s : mallocR(%d) failed %s\n"), fn, n6 * 16 + n4 * 4,
           SysToUc(strerror(ENOMEM)).c_str());
    free(l6);
    free(l4);
    if (pList6) *pList6 = nullptr;
    if (pList4) *pList4 = nullptr;
    return MSENOMEM;
  }
  // The second pass must apply the same two tests as the first: an entry accepted here but not
  // counted there would be written behind the end of its list.
  int k6 = 0, k4 = 0;
  for (int i = 0; i < entries; ++i) {
    const ZOR_RAW *e = reply + kAltHead + i * kAltEntry;
    if (memcmp(e + 4, kZero, 16) != 0) memcpy(l6[k6++].addr, e + 4, 16);
    // The four bytes are copied as they arrived, without a change of byte order.
    if (memcmp(e, kZero, 4) != 0) memcpy(&l4[k4++], e, 4);
  }
  // Lists the caller does not take are not kept.
  if (pList6)
    *pList6 = l6;
  else
    free(l6);
  if (pList4)
    *pList4 = l4;
  else
    free(l4);
  // Reached on success alone. From here the caller owns the lists it asked for and releases each
  // with free.
  if (pCount6) *pCount6 = n6;
  if (pCount4) *pCount4 = n4;
  return 0;
}
int MsGetAltIpadr(const ZOR_UC *clientName, int *pCount6, NI_NODEADDR **pList6, int *pCount4,
                  int **pList4, int wait, int waitMs) {
  return MsIGetAltIpadr(MsGetMyConn(), clientName, pCount6, pList6, pCount4, pList4, wait, waitMs,
                        nullptr, nullptr);
}
int MsRGetAltIpadr(int h, const ZOR_UC *clientName, int *pCount6, NI_NODEADDR **pList6,
                   int *pCount4, int **pList4, int wait, int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *conn) {
    return MsIGetAltIpadr(conn, clientName, pCount6, pList6, pCount4, pList4, wait, waitMs, nullptr,
                          nullptr);
  });
}
// The lists and counts are passed as null because this variant has no reply to take them from.
int MsGetAltIpadrBuf(const ZOR_UC *clientName, ZOR_RAW *dst, int *pDstLen) {
  if (dst == nullptr || pDstLen == nullptr) return MSOP_EINVAL;
  return MsIGetAltIpadr(nullptr, clientName, nullptr, nullptr, nullptr, nullptr, 0, 0, dst,
                        pDstLen);
}

// Fills all MS_ALT_REQ_LEN bytes of req: the property head, then one address entry laid out as in
// the replies, IPv4 at 48 and IPv6 at 52. A null address stays zero, which MsIGetAltIpadr reads as
// absent.
void MsIAltIpadrRequest(ZOR_RAW *req, ZOR_RAW opcode, const ZOR_UC *clientName,
                        const NI_NODEADDR *ipv6, const int *ipv4) {
  // MsIPropHead clears the first 48 bytes only, so the entry behind them has to be cleared here;
  // otherwise a missing address would send whatever the caller's buffer held.
  memset(req, 0, MS_ALT_REQ_LEN);
  MsIPropHead(req, opcode, clientName, MS_PROPERTY_IPADR);
  if (ipv4 != nullptr) memcpy(req + 48, ipv4, 4);
  if (ipv6 != nullptr) memcpy(req + 52, ipv6->addr, 16);
}

int MsISetAltIpadr(MS_CONN *conn, const ZOR_UC *clientName, const NI_NODEADDR *ipv6,
                   const int *ipv4, int wait, int waitMs, ZOR_RAW *dst, int *pDstLen) {
  const ZOR_UC *fn = cU("MsISetAltIpadr");
  ZOR_RAW req[MS_ALT_REQ_LEN];
  MsIAltIpadrRequest(req, MS_OP_SET_PROPERTY, clientName, ipv6, ipv4);
  const int rc =
      MsIOpRun(conn, fn, req, MS_ALT_REQ_LEN, wait, waitMs, dst, pDstLen, nullptr, nullptr);
  if (rc == 0 && wait != 0 && dst == nullptr) {
    ZOR_UC text[64];
    if (ipv6 != nullptr)
      MS_TRC(2, cU("%s : alternative ipv6 adress [%s] for %s set succesfully\n"), fn,
             NiAddrToStr2(ipv6, text, 64, 0), MsIWho(clientName));
    if (ipv4 != nullptr) {
      // The address is an int in network layout; it is copied into an unsigned value and turned
      // into a node address so that one formatting function serves both kinds.
      uint32_t v;
      memcpy(&v, ipv4, 4);
      const NI_NODEADDR m = NiTransIPv4ToNode(v);
      MS_TRC(2, cU("%s : alternative ipv4 adress [%s] for %s set succesfully\n"), fn,
             NiAddrToStr2(&m, text, 64, 0), MsIWho(clientName));
    }
  }
  return rc;
}

int MsSetAltIpadr(const ZOR_UC *clientName, const NI_NODEADDR *addr, int wait, int waitMs) {
  // MsIMappedV4 gets v4 as storage and its result goes on as the IPv4 pointer, so v4 must live
  // until the request has been built. The variants on a handle therefore declare it outside the
  // lambda.
  int v4 = 0;
  return MsISetAltIpadr(MsGetMyConn(), clientName, addr, MsIMappedV4(addr, &v4), wait, waitMs,
                        nullptr, nullptr);
}
int MsRSetAltIpadr(int h, const ZOR_UC *clientName, const NI_NODEADDR *addr, int wait, int waitMs) {
  int v4 = 0;
  return MsIOnHandle(h, [&](MS_CONN *conn) {
    return MsISetAltIpadr(conn, clientName, addr, MsIMappedV4(addr, &v4), wait, waitMs, nullptr,
                          nullptr);
  });
}
int MsSetAltIpadrBuf(const ZOR_UC *clientName, const NI_NODEADDR *addr, ZOR_RAW *dst,
                     int *pDstLen) {
  if (dst == nullptr || pDstLen == nullptr) return MSOP_EINVAL;
  int v4 = 0;
  return MsISetAltIpadr(nullptr, clientName, addr, MsIMappedV4(addr, &v4), 0, 0, dst, pDstLen);
}
// Takes the two addresses separately, so they need not belong together. Either may be null and is
// then sent as zeros.
int MsSetAltIpadr2(const ZOR_UC *clientName, const NI_NODEADDR *ipv6, const int *ipv4, int wait,
                   int waitMs) {
  return MsISetAltIpadr(MsGetMyConn(), clientName, ipv6, ipv4, wait, waitMs, nullptr, nullptr);
}
int MsSetAltIpadrV4(const ZOR_UC *clientName, const int *ipv4, int wait, int waitMs) {
  return MsISetAltIpadr(MsGetMyConn(), clientName, nullptr, ipv4, wait, waitMs, nullptr, nullptr);
}
int MsRSetAltIpadr2(int h, const ZOR_UC *clientName, const NI_NODEADDR *ipv6, const int *ipv4,
                    int wait, int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *c) {
    return MsISetAltIpadr(c, clientName, ipv6, ipv4, wait, waitMs, nullptr, nullptr);
  });
}
// With no IPv6 address given, its 16 bytes in the request stay zero.
int MsRSetAltIpadrV4(int h, const ZOR_UC *clientName, const int *ipv4, int wait, int waitMs) {
  return MsRSetAltIpadr2(h, clientName, nullptr, ipv4, wait, waitMs);
}
int MsSetAltIpadr2Buf(const ZOR_UC *clientName, const NI_NODEADDR *ipv6, const int *ipv4,
                      ZOR_RAW *dst, int *pDstLen) {
  return MsIToBuf(dst, pDstLen, [&] {
    return MsISetAltIpadr(nullptr, clientName, ipv6, ipv4, 0, 0, dst, pDstLen);
  });
}

/* ------------------------------------------------------ own address */

int MsIChangeMyIPAddress(MS_CONN *conn, const NI_NODEADDR *ipv6, const int *ipv4, int wait,
                         int waitMs) {
  const ZOR_UC *fn = cU("MsIChangeMyIPAddress");
  // The request names no client. Behind the four head bytes come the IPv4 address at 4 and the
  // IPv6 address at 8, which ends at 24; the bytes not listed here are zero, and so is an address
  // that is not given.
  ZOR_RAW req[24] = {6, 0, 2, 0};  // MS_CHANGE_IP
  if (ipv4 != nullptr) memcpy(req + 4, ipv4, 4);
  if (ipv6 != nullptr) memcpy(req + 8, ipv6->addr, 16);
  const int rc = MsIOpRun(conn, fn, req, 24, wait, waitMs, nullptr, nullptr, nullptr, nullptr);
  // Without waiting, a 0 does not show that the server took the new address, so nothing is traced.
  if (rc == 0 && wait != 0) {
    ZOR_UC text[64];
    if (ipv6 != nullptr)
      MS_TRC(2, cU("%s : change my IPv6 address to %s\n"), fn, NiAddrToStr2(ipv6, text, 64, 0));
    if (ipv4 != nullptr) {
      uint32_t v;
      memcpy(&v, ipv4, 4);
      const NI_NODEADDR m = NiTransIPv4ToNode(v);
      MS_TRC(2, cU("%s : change my IPv4 address to %s\n"), fn, NiAddrToStr2(&m, text, 64, 0));
    }
  }
  return rc;
}
int MsChangeMyIPAddress(const NI_NODEADDR *addr, int wait, int waitMs) {
  int v4 = 0;
  return MsIChangeMyIPAddress(MsGetMyConn(), addr, MsIMappedV4(addr, &v4), wait, waitMs);
}
int MsChangeMyIPAddress2(const NI_NODEADDR *ipv6, const int *ipv4, int wait, int waitMs) {
  return MsIChangeMyIPAddress(MsGetMyConn(), ipv6, ipv4, wait, waitMs);
}
int MsChangeMyIPAddressV4(const int *ipv4, int wait, int waitMs) {
  return MsIChangeMyIPAddress(MsGetMyConn(), nullptr, ipv4, wait, waitMs);
}
int MsRChangeMyIPAddress2(int h, const NI_NODEADDR *ipv6, const int *ipv4, int wait, int waitMs) {
  return MsIOnHandle(h,
                     [&](MS_CONN *c) { return MsIChangeMyIPAddress(c, ipv6, ipv4, wait, waitMs); });
}
int MsRChangeMyIPAddress(int h, const NI_NODEADDR *addr, int wait, int waitMs) {
  // Storage for the IPv4 form; it outlives the nested call, in which the request is built.
  int v4 = 0;
  return MsRChangeMyIPAddress2(h, addr, MsIMappedV4(addr, &v4), wait, waitMs);
}
int MsRChangeMyIPAddressV4(int h, const int *ipv4, int wait, int waitMs) {
  return MsRChangeMyIPAddress2(h, nullptr, ipv4, wait, waitMs);
}

/* --------------------------------------------------- name by address */

int MsIGetNameByIpAdr(MS_CONN *conn, const NI_NODEADDR *addr, uint16_t port, const ZOR_UC **pName,
                      int wait, int waitMs, ZOR_RAW *dst, int *pDstLen, int version1) {
  const ZOR_UC *fn = cU("MsIGetNameByIpAdr");
  // Checked before anything else, since both layouts and the test for an IPv4 address read through
  // addr.
  if (addr == nullptr) return MSOP_EINVAL;
  // The older question holds an IPv4 address only: the last four bytes of
  // any other address name another host, whose name would come back as
  // this one's.
  if (version1 && !MsIIsMapped(addr)) {
    ZOR_UC code[32];
    MS_TRC(2, cU("%s : failed %s (%d)\n"), fn, MsErrorText(MSOP_EINVAL, code), MSOP_EINVAL);
    return MSOP_EINVAL;
  }
  // Both questions are 27 bytes long and differ in the version at byte 2 and in the layout behind
  // it; bytes not set below stay zero.
  ZOR_RAW req[27] = {70, 0, static_cast<ZOR_RAW>(version1 ? 1 : 2), 0};  // MS_IP_PORT_TO_NAME
  if (version1) {
    // In an IPv4-mapped address the IPv4 part is the last four of the 16 bytes. The port follows
    // with its high byte first: 3600 is 0x0E10 and goes out as 0x0E, 0x10.
    memcpy(req + 4, addr->addr + 12, 4);
    req[8] = static_cast<ZOR_RAW>(port >> 8);
    req[9] = static_cast<ZOR_RAW>(port);
  } else {
    memcpy(req + 4, addr->addr, 16);
    req[20] = static_cast<ZOR_RAW>(port >> 8);
    req[21] = static_cast<ZOR_RAW>(port);
  }
  ZOR_RAW *reply = nullptr;
  int len = 0;
  const int rc = MsIOpRun(conn, fn, req, 27, wait, waitMs, dst, pDstLen, &reply, &len);
  if (rc != 0 || reply == nullptr) return rc;
  // Byte 2 of the reply holds the version the server answered with. Anything but 2 means the newer
  // question was not understood, and the look-up falls back to the older one.
  if (!version1 && reply[2] != 2) {
    // A server that speaks only the older question cannot be asked for an
    // address that is not IPv4.
    if (!MsIIsMapped(addr)) {
      ZOR_UC code[32];
      MS_TRC(2, cU("%s : failed %s (%d)\n"), fn, MsErrorText(MSOP_UNKNOWN_VERSION, code),
             MSOP_UNKNOWN_VERSION);
      return MSOP_UNKNOWN_VERSION;
    }
    // The second try passes version1 = 1, which skips this branch, so there is at most one repeat.
    // It gets the full waitMs again, so a call can last about twice that time.
    return MsIGetNameByIpAdr(conn, addr, port, pName, wait, waitMs, nullptr, nullptr, 1);
  }
  // The length of the name follows the port as a 32-bit number: the port ends at 10 in the older
  // layout and at 22 in the newer one.
  const int lenAt = version1 ? 10 : 22;
  // The name must lie within what arrived; nothing is allocated otherwise.
  if (len < lenAt + 4) return MSEHEADERINCOMPLETE;
  const uint32_t n = MsIGet32(reply + lenAt);
  // The length test above keeps the subtraction from going below zero, which the cast would turn
  // into a huge limit. In a newer reply of 40 bytes, 40 - 22 - 4 leaves 14, so a stated length of
  // 15 is refused. The comparison is unsigned, so a length with the top bit set fails too.
  if (n > static_cast<uint32_t>(len - lenAt - 4)) {
    MS_TRC_ERR(cU("%s: name of %u bytes in a reply of %d"), fn, n, len);
    return MSEHEADERINCOMPLETE;
  }
  NameByAddr *slot = gNameByAddr.value.MineOrNull();
  if (slot == nullptr) return MSENOMEM;
  NameByAddr &held = *slot;
  // The null test is needed besides the size: in a fresh slot room is 0, so an empty name would
  // pass the size test and the terminator would be written through a null pointer.
  if (held.text == nullptr || held.room < n) {
    // The new buffer is obtained before the old one is freed, so when memory runs out the slot
    // still holds the earlier name intact. The extra character is for the terminator.
    ZOR_UC *p = static_cast<ZOR_UC *>(malloc((n + 1) * sizeof(ZOR_UC)));
    if (p == nullptr) {
      ZOR_UC code[32];
      MS_TRC(2, cU("%s : failed %s (%d)\n"), fn, MsErrorText(MSENOMEM, code), MSENOMEM);
      return MSENOMEM;
    }
    free(held.text);
    held.text = p;
    held.room = n;
  }
  if (n > 0)
    MsCpFromNet(held.text, static_cast<int>(n), nullptr, reply + lenAt + 4, static_cast<int>(n));
  // n is at most room and the buffer has room + 1 characters, so the terminator fits. It also ends
  // the text correctly when a shorter name reuses a larger buffer.
  held.text[n] = 0;
  ZOR_UC text[64];
  MS_TRC(2, cU("%s : received name >%s< len=%d for %s/%d\n"), fn, held.text, static_cast<int>(n),
         NiAddrToStr2(addr, text, 64, 0), port);
  // The caller gets a pointer into the slot, not a copy: it must not free it, and must copy the
  // name if it is needed after the thread's next look-up, which may overwrite or free the buffer.
  if (pName) *pName = held.text;
  return 0;
}
int MsGetNameByIpAdr(const NI_NODEADDR *addr, uint16_t port, const ZOR_UC **pName, int wait,
                     int waitMs) {
  return MsIGetNameByIpAdr(MsGetMyConn(), addr, port, pName, wait, waitMs, nullptr, nullptr, 0);
}
int MsRGetNameByIpAdr(int h, const NI_NODEADDR *addr, uint16_t port, const ZOR_UC **pName, int wait,
                      int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *conn) {
    return MsIGetNameByIpAdr(conn, addr, port, pName, wait, waitMs, nullptr, nullptr, 0);
  });
}
// Builds the newer question only. Falling back to the older one depends on a reply, which this
// variant does not read.
int MsGetNameByIpAdrBuf(const NI_NODEADDR *addr, uint16_t port, ZOR_RAW *dst, int *pDstLen) {
  if (dst == nullptr || pDstLen == nullptr) return MSOP_EINVAL;
  return MsIGetNameByIpAdr(nullptr, addr, port, nullptr, 0, 0, dst, pDstLen, 0);
}

/* ---------------------------------------------- SNC name by address */

int MsIGetSecurityKeyByIpAdr(MS_CONN *conn, const NI_NODEADDR *addr, const int *ipv4, uint16_t port,
                             const ZOR_UC **pSecname, int wait, int waitMs, ZOR_RAW *dst,
                             int *pDstLen) {
  const ZOR_UC *fn = cU("MsGetSecurityKeyByIpAdr");
  // IPv4 address at 4, port at 8 with the high byte first, IPv6 address at 266, which ends at 282.
  // The bytes between the port and the IPv6 address are sent as zeros.
  ZOR_RAW req[282] = {9, 0, 2, 0};  // MS_GET_SECURITY_KEY2
  if (ipv4 != nullptr) memcpy(req + 4, ipv4, 4);
  req[8] = static_cast<ZOR_RAW>(port >> 8);
  req[9] = static_cast<ZOR_RAW>(port);
  if (addr != nullptr) memcpy(req + 266, addr->addr, 16);
  ZOR_RAW *reply = nullptr;
  int len = 0;
  const int rc = MsIOpRun(conn, fn, req, 282, wait, waitMs, dst, pDstLen, &reply, &len);
  if (rc != 0 || reply == nullptr) return rc;
  // The name starts at byte 10 of the reply and runs to its end, cut at MS_SECNAME_LEN. A reply of
  // 50 bytes offers 40 bytes of name; one of 10 bytes or fewer yields an empty name and still
  // returns 0.
  const int n = len > 10 ? (len - 10 < MS_SECNAME_LEN ? len - 10 : MS_SECNAME_LEN) : 0;
  auto *mine = gSecnameByAddr.value.MineOrNull();
  if (mine == nullptr) return MSENOMEM;
  ZOR_UC *out = mine->text;
  // Clearing the whole buffer removes the rest of a longer earlier name and leaves a terminator
  // behind even a name of full length.
  memsetUc(out, 0, MS_SECNAME_LEN + 1);
  if (n > 0) MsCpFromNet(out, MS_SECNAME_LEN, nullptr, reply + 10, n);
  // The pointer leads into the thread's slot, so the next look-up of this kind in the same thread
  // changes the text under a caller who kept it.
  if (pSecname) *pSecname = out;
  MS_TRC(2, cU("%s : received security key >%s< from client\n"), fn, out);
  return 0;
}
int MsGetSecurityKeyByIpAdr(const NI_NODEADDR *addr, uint16_t port, const ZOR_UC **pSecname,
                            int wait, int waitMs) {
  int v4 = 0;
  return MsIGetSecurityKeyByIpAdr(MsGetMyConn(), addr, MsIMappedV4(addr, &v4), port, pSecname, wait,
                                  waitMs, nullptr, nullptr);
}
int MsRGetSecurityKeyByIpAdr(int h, const NI_NODEADDR *addr, uint16_t port, const ZOR_UC **pSecname,
                             int wait, int waitMs) {
  int v4 = 0;
  // v4 is captured by reference and filled inside the lambda, while this function's frame is still
  // there.
  return MsIOnHandle(h, [&](MS_CONN *conn) {
    return MsIGetSecurityKeyByIpAdr(conn, addr, MsIMappedV4(addr, &v4), port, pSecname, wait,
                                    waitMs, nullptr, nullptr);
  });
}
int MsGetSecurityKeyByIpAdrBuf(const NI_NODEADDR *addr, uint16_t port, ZOR_RAW *dst, int *pDstLen) {
  if (dst == nullptr || pDstLen == nullptr) return MSOP_EINVAL;
  int v4 = 0;
  return MsIGetSecurityKeyByIpAdr(nullptr, addr, MsIMappedV4(addr, &v4), port, nullptr, 0, 0, dst,
                                  pDstLen);
}
int MsGetSecurityKeyByIpAdr2(const NI_NODEADDR *addr, const int *ipv4, uint16_t port,
                             const ZOR_UC **pSecname, int wait, int waitMs) {
  return MsIGetSecurityKeyByIpAdr(MsGetMyConn(), addr, ipv4, port, pSecname, wait, waitMs, nullptr,
                                  nullptr);
}
int MsRGetSecurityKeyByIpAdr2(int h, const NI_NODEADDR *addr, const int *ipv4, uint16_t port,
                              const ZOR_UC **pSecname, int wait, int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *c) {
    return MsIGetSecurityKeyByIpAdr(c, addr, ipv4, port, pSecname, wait, waitMs, nullptr, nullptr);
  });
}
int MsGetSecurityKeyByIpAdr2Buf(const NI_NODEADDR *addr, const int *ipv4, uint16_t port,
                                ZOR_RAW *dst, int *pDstLen) {
  return MsIToBuf(dst, pDstLen, [&] {
    return MsIGetSecurityKeyByIpAdr(nullptr, addr, ipv4, port, nullptr, 0, 0, dst, pDstLen);
  });
}
// Without an IPv6 address the bytes from 266 stay zero, and the server gets the IPv4 address and
// the port alone.
int MsGetSecurityKeyByIpAdrV4(const int *ipv4, uint16_t port, const ZOR_UC **pSecname, int wait,
                              int waitMs) {
  return MsGetSecurityKeyByIpAdr2(nullptr, ipv4, port, pSecname, wait, waitMs);
}
int MsRGetSecurityKeyByIpAdrV4(int h, const int *ipv4, uint16_t port, const ZOR_UC **pSecname,
                               int wait, int waitMs) {
  return MsRGetSecurityKeyByIpAdr2(h, nullptr, ipv4, port, pSecname, wait, waitMs);
}
int MsGetSecurityKeyByIpAdrV4Buf(const int *ipv4, uint16_t port, ZOR_RAW *dst, int *pDstLen) {
  return MsGetSecurityKeyByIpAdr2Buf(nullptr, ipv4, port, dst, pDstLen);
}

/* ------------------------------------------- notices and async list */

int MsISendMeChangesEx(MS_CONN *conn, int wait, int waitMs, int opcode, int version) {
  const ZOR_UC *fn = cU("MsSendMyChangesEx");
  // Opcode and version each travel as one byte, so only the low eight bits of the arguments reach
  // the server.
  const ZOR_RAW req[4] = {static_cast<ZOR_RAW>(opcode), 0, static_cast<ZOR_RAW>(version), 0};
  const int rc = MsIOpRun(conn, fn, req, 4, wait, waitMs, nullptr, nullptr, nullptr, nullptr);
  // The message belongs to a confirmed registration; a call that does not wait returns its result
  // without it.
  if (rc == 0 && wait != 0) MS_TRC(2, cU("%s : will be notified on client list changes\n"), fn);
  return rc;
}
int MsSendMeChangesEx(int wait, int waitMs, int opcode, int version) {
  return MsISendMeChangesEx(MsGetMyConn(), wait, waitMs, opcode, version);
}
int MsRSendMeChangesEx(int h, int wait, int waitMs, int opcode, int version) {
  return MsIOnHandle(
      h, [&](MS_CONN *c) { return MsISendMeChangesEx(c, wait, waitMs, opcode, version); });
}
int MsSendMeChanges(int wait, int waitMs) {
  return MsSendMeChangesEx(wait, waitMs, 1, 4);  // MS_SERVER_CHG
}
// Sends the request with no place for a reply and no waiting time, so a 0 tells nothing about the
// list, which has to be received separately. The opcode 5 is given twice, as an argument and in
// the first byte, and the two must stay equal.
int MsIClientListAsync(MS_CONN *conn) {
  const ZOR_RAW req[4] = {5, 0, 104, 1};
  return MsOpSendReceive(conn, 5, req, 4, nullptr, nullptr, 0, 0, MS_REQUEST);
}
int MsClientListAsync(void) { return MsIClientListAsync(MsGetMyConn()); }
int MsRClientListAsync(int h) {
  return MsIOnHandle(h, [&](MS_CONN *conn) { return MsIClientListAsync(conn); });
}
