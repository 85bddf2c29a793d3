// The message: its buffer, the default header, the older header layouts
// and the character set of the names on the wire.
#include <array>
#include <cstring>
#include <memory>
#include <new>

#include "include/zoruc.h"
#include "krn/ms/msint.h"

// Builds outgoing message headers and translates messages between the version-4 layout used in
// memory and the shorter-named layouts of versions 3 and 2. Outgoing conversion writes into a
// separate buffer, while incoming conversion rearranges the received buffer in place, so its steps
// depend on their order. The code page of text fields is a separate matter, governed by one
// process-wide switch that the copy, padding and field conversion helpers consult. Buffers are
// allocated at one fixed size whatever is asked for, which leaves room for a header that grows on
// arrival.
const ZOR_RAW MS_EYECATCHER[12] = {'*', '*', 'M', 'E', 'S', 'S', 'A', 'G', 'E', '*', '*', 0};
const ZOR_RAW MS_EYECATCHER_EBCDIC[12] = {0x5C, 0x5C, 0xD4, 0xC5, 0xE2, 0xE2,
                                          0xC1, 0xC7, 0xC5, 0x5C, 0x5C, 0x00};
std::atomic<unsigned char> msBufForeignCodePage{0};

namespace {

// Offsets of the fields that the older layouts keep at their own places.
constexpr int kOldToname = 14;
constexpr int kOldMsgtype = 34;
// The type byte sits at 34, so bytes 35 to 37 lie between it and the key; OldFieldsFromV4 zeroes
// them.
constexpr int kOldKey = 38;
constexpr int kOldMsflag = 46;
constexpr int kOldMsiflag = 47;
constexpr int kOldFromname = 48;
// Two binary bytes right behind the 20-byte sender name (48 + 20 = 68). Version 2 has the service
// as text at 88 instead.
constexpr int kV3Fromserv = 68;
constexpr int kV2ServText = 88;
constexpr int kV2ServTextLen = 20;

// Relaxed order is enough because the flag guards no other data; each caller only picks a
// character set by it.
bool ForeignCodePage() { return msBufForeignCodePage.load(std::memory_order_relaxed) != 0; }

// Fields 0..67 of an older header from a version-4 one.
void OldFieldsFromV4(const MSBUFFER *h, ZOR_RAW *dst, int targetVersion) {
  memcpy(dst, h->eyecatcher, sizeof h->eyecatcher);
  dst[12] = static_cast<ZOR_RAW>(targetVersion);
  dst[13] = static_cast<ZOR_RAW>(h->mserrno);
  // Only the first MS_V3_NAME_LEN bytes of a name fit, so a longer name arrives cut. The domain
  // has no place in the old layouts and is dropped.
  memcpy(dst + kOldToname, h->toname, MS_V3_NAME_LEN);
  dst[kOldMsgtype] = h->msgtype;
  memset(dst + kOldMsgtype + 1, 0, kOldKey - kOldMsgtype - 1);
  memcpy(dst + kOldKey, h->key, sizeof h->key);
  dst[kOldMsflag] = h->msflag;
  dst[kOldMsiflag] = h->msiflag;
  memcpy(dst + kOldFromname, h->fromname, MS_V3_NAME_LEN);
}

// The fields of an older header (bytes 13..69 of a copy), written back at
// their version-4 places.
struct OldFields {
  ZOR_RAW toname[MS_V3_NAME_LEN];
  ZOR_RAW msgtype;
  ZOR_RAW key[8];
  ZOR_RAW msflag;
  ZOR_RAW msiflag;
  ZOR_RAW fromname[MS_V3_NAME_LEN];
};

// Takes a copy because the two layouts overlap: writing the version-4 fields straight from the old
// places would overwrite old fields not yet read.
OldFields TakeOldFields(const ZOR_RAW *msg) {
  OldFields f;
  memcpy(f.toname, msg + kOldToname, sizeof f.toname);
  f.msgtype = msg[kOldMsgtype];
  memcpy(f.key, msg + kOldKey, sizeof f.key);
  f.msflag = msg[kOldMsflag];
  f.msiflag = msg[kOldMsiflag];
  memcpy(f.fromname, msg + kOldFromname, sizeof f.fromname);
  return f;
}

// Leaves the eyecatcher, the version byte and mserrno alone, as they have the same places in both
// layouts. The version byte therefore still names the layout the message arrived in.
void PutOldFields(ZOR_RAW *msg, const OldFields &f, const ZOR_RAW fromserv[2]) {
  MSBUFFER *h = reinterpret_cast<MSBUFFER *>(msg);
  // The padding has to be a blank of the same code page as the name it extends: 0x40 in EBCDIC.
  const ZOR_RAW blank = ForeignCodePage() ? 0x40 : ' ';
  memcpy(h->toname, f.toname, sizeof f.toname);
  memset(h->toname + MS_V3_NAME_LEN, blank, MS_NAME_LEN - MS_V3_NAME_LEN);
  h->msgtype = f.msgtype;
  // An older header has no domain: the sender is of the classic domain,
  // never a byte of its name.
  h->reserved1 = 0;
  h->domain = MS_WAS;
  h->reserved2 = 0;
  memcpy(h->key, f.key, sizeof f.key);
  h->msflag = f.msflag;
  h->msiflag = f.msiflag;
  memcpy(h->fromname, f.fromname, sizeof f.fromname);
  memset(h->fromname + MS_V3_NAME_LEN, blank, MS_NAME_LEN - MS_V3_NAME_LEN);
  h->fromserv[0] = fromserv[0];
  h->fromserv[1] = fromserv[1];
}

// The service text of a 228-byte header as a port in network order; 0 for
// "-" and for what does not resolve.
void V2ServiceToPort(const ZOR_RAW *text, ZOR_RAW fromserv[2]) {
  // One element more than the field, since a service text may fill all 20 places and leave no
  // terminator.
  ZOR_UC serv[kV2ServTextLen + 1];
  MsCpFromNet(serv, kV2ServTextLen, nullptr, text, kV2ServTextLen);
  serv[kV2ServTextLen] = 0;
  // Ends the text at its first blank. A field that starts with a blank becomes empty and yields
  // port 0.
  for (ZOR_UC &c : serv)
    if (c == ' ') c = 0;
  uint16_t port = 0;
  fromserv[0] = fromserv[1] = 0;
  if (serv[0] == '-' || serv[0] == 0 || NiServToNo(serv, &port) != 0) return;
  const uint16_t net = NiNetServno(port);
  memcpy(fromserv, &net, 2);
}

// The service text that a receiver of the 228-byte layout reads: the port
// in decimal, "-" for none, blank padded.
void PortToV2Service(const ZOR_RAW fromserv[2], ZOR_RAW *text) {
  // Joins the bytes high first, independent of the host's byte order: 0x0E and 0x10 give 14 * 256
  // + 16 = 3600.
  const unsigned port = static_cast<unsigned>(fromserv[0]) << 8 | fromserv[1];
  char digits[8];
  int n = port == 0 ? snprintf(digits, sizeof digits, "-")
                    : snprintf(digits, sizeof digits, "%u", port);
  memset(text, ' ', kV2ServTextLen);
  // The count from snprintf excludes the terminator, so the digits are followed by blanks and not
  // by a zero byte.
  memcpy(text, digits, static_cast<size_t>(n));
  // Runs last so that the padding blanks are converted together with the digits.
  if (ForeignCodePage()) A7nToE8nInPlace(text, kV2ServTextLen);
}

// Clips the field to the message, so a short message is converted only as far as it reaches:
// offset 38, width 8 and length 42 convert 4 bytes.
void ConvertField(ZOR_RAW *msg, int len, int offset, int width, bool toNet) {
  if (offset >= len) return;
  if (offset + width > len) width = len - offset;
  if (toNet)
    A7nToE8nInPlace(msg + offset, width);
  else
    E8nToA7nInPlace(msg + offset, width);
}

// The name fields of a message in place, by its version.
void ConvertFields(ZOR_RAW *msg, int len, bool toNet, const ZOR_UC *fn) {
  // The version byte is at offset 12, so a message of 12 bytes or fewer has none and counts as the
  // current version.
  const int version = len > 12 ? msg[12] : MS_VERSION;
  // Only text fields are listed; flags and ports are binary and must stay as they are. The
  // version-2 service text is not among them, because PortToV2Service and V2ServiceToPort deal
  // with its code page themselves.
  if (ForeignCodePage()) {
    ConvertField(msg, len, 0, 12, toNet);
    if (version >= 4) {
      ConvertField(msg, len, offsetof(MSBUFFER, toname), MS_NAME_LEN, toNet);
      ConvertField(msg, len, offsetof(MSBUFFER, key), 8, toNet);
      ConvertField(msg, len, offsetof(MSBUFFER, fromname), MS_NAME_LEN, toNet);
    } else {
      ConvertField(msg, len, kOldToname, MS_V3_NAME_LEN, toNet);
      ConvertField(msg, len, kOldKey, 8, toNet);
      ConvertField(msg, len, kOldFromname, MS_V3_NAME_LEN, toNet);
    }
  }
  const ZOR_UC *v = version >= 4 ? cU("V4") : version == 3 ? cU("V3") : cU("V2");
  MS_TRC(2, cU("%s: %s MSBUFFER converted\n"), fn, v);
}

}  // namespace

// The thread keeps ownership: callers must not free the result, and the next conversion on the
// same thread overwrites it. Null means the allocation failed, and a later call tries again.
ZOR_RAW *MsICvtBuf(void) {
  // Per thread: two connections on two threads never share a conversion.
  // Made on the thread's first conversion, where no exception may pass.
  thread_local std::unique_ptr<ZOR_RAW[]> buf;
  if (!buf) buf.reset(new (std::nothrow) ZOR_RAW[MS_CVTBUF_LEN]);
  return buf.get();
}

// Also handed to NiBufAlloc2 as the buffer's free function. Null and already freed pointers are
// accepted.
void MsIBufFree(NIBUFFER **ppBuffer) {
  if (ppBuffer == nullptr || *ppBuffer == nullptr) return;
  NiBufFree2(ppBuffer);
  *ppBuffer = nullptr;
}

int MsIBufAlloc(NIBUFFER **ppBuffer, unsigned size, const ZOR_UC *tag) {
  const ZOR_UC *fn = cU("MsIBufAlloc");
  // The size is only checked against the limit. The allocation below takes the full MS_BUFFER_LN,
  // so that MsIConvertHeaderIn can widen a header in place.
  if (size > static_cast<unsigned>(MS_BUFFER_LN)) {
    MS_TRC_ERR(cU("%s: message of %u bytes exceeds %d"), fn, size, MS_BUFFER_LN);
    return NIETOO_BIG;
  }
  int rc = NiBufAlloc2(ppBuffer, MS_BUFFER_LN, tag, MsIBufFree);
  if (rc != 0) {
    MS_TRC_ERR(cU("%s: NiBufAlloc2(%d) failed, rc=%s"), fn, MS_BUFFER_LN, NiErrStr(rc));
    return MSENILAYER;
  }
  return 0;
}

namespace {
// The name of no one ("-" and blanks) as it goes on the net, in both code
// pages; made once, as every message's header starts with it twice.
const ZOR_RAW *NoNameOnNet() {
  // Initialisation of a function-local static is thread-safe, so threads that arrive together see
  // finished tables. Index 0 holds the ASCII form, index 1 the EBCDIC one.
  static const auto kForms = [] {
    static const ZOR_UC kNone[MS_NAME_LEN + 1] = cU("-                                       ");
    std::array<std::array<ZOR_RAW, MS_NAME_LEN>, 2> f{};
    UcnToA7nCheck(reinterpret_cast<char *>(f[0].data()), kNone, MS_NAME_LEN);
    UcnToE8nCheck(f[1].data(), kNone, MS_NAME_LEN);
    return f;
  }();
  return kForms[ForeignCodePage() ? 1 : 0].data();
}
}  // namespace

// Reuses the connection's buffer if there is one and wipes its header, so callers must fill in
// sender, port, type and flags after this call, as both login steps do.
int MsIBufInit(MS_CONN *conn) {
  const ZOR_UC *fn = cU("MsIBufInit");
  if (conn->nibuf == nullptr) {
    int rc = MsIBufAlloc(&conn->nibuf, MS_BUFFER_LN, cU("MSLIB-BUF"));
    if (rc != 0) {
      // The context keeps an NI code, which MsIErrSet hands to NI's error
      // information: the failed allocation's, not the MS code.
      conn->ni_rc = rc == MSENILAYER ? NIEINTERN : rc;
      ZOR_UC name[32];
      MS_TRC_ERR(cU("%s: MsIBufAlloc rc=%s"), fn, MsIErrorText(rc, name));
      return MSENILAYER;
    }
  }
  conn->nibuf->mpData = conn->nibuf->mpSpace;
  conn->nibuf->mDataLen = 0;
  MSBUFFER *h = reinterpret_cast<MSBUFFER *>(conn->nibuf->mpSpace);
  // Points into nibuf and owns nothing; it becomes invalid when the buffer is freed.
  conn->header = h;
  memset(h, 0, sizeof *h);
  memcpy(h->eyecatcher, MS_EYECATCHER, sizeof h->eyecatcher);
  h->version = conn->my_version;
  const ZOR_RAW *none = NoNameOnNet();
  memcpy(h->toname, none, MS_NAME_LEN);
  memcpy(h->fromname, none, MS_NAME_LEN);
  h->domain = conn->domain;
  return 0;
}

// The buffers must not overlap, and msg must hold a whole version-4 header even if len is smaller.
// With 40 bytes of data, a message of 150 bytes becomes 70 + 40 = 110 for version 3 and 228 + 40 =
// 268 for version 2, so dst may need more room than msg.
void MsIIConvertHeaderOut(const ZOR_RAW *msg, ZOR_RAW *dst, int len, int *pOutLen, int ownVersion,
                          int targetVersion) {
  if (targetVersion > 3) return;
  const MSBUFFER *h = reinterpret_cast<const MSBUFFER *>(msg);
  const int dataLen = len > MS_HDR_LEN ? len - MS_HDR_LEN : 0;
  OldFieldsFromV4(h, dst, targetVersion);
  if (targetVersion == 3) {
    dst[kV3Fromserv] = h->fromserv[0];
    dst[kV3Fromserv + 1] = h->fromserv[1];
    memcpy(dst + MS_V3_HDR_LEN, msg + MS_HDR_LEN, static_cast<size_t>(dataLen));
    if (pOutLen) *pOutLen = MS_V3_HDR_LEN + dataLen;
    return;
  }
  // Clears everything behind the sender name first; the service text is then written into the
  // cleared area.
  memset(dst + kV3Fromserv, 0, MS_V2_HDR_LEN - kV3Fromserv);
  PortToV2Service(h->fromserv, dst + kV2ServText);
  memcpy(dst + MS_V2_HDR_LEN, msg + MS_HDR_LEN, static_cast<size_t>(dataLen));
  if (pOutLen) *pOutLen = MS_V2_HDR_LEN + dataLen;
}

void MsIConvertHeaderOut2(const ZOR_RAW *msg, ZOR_RAW *dst, const ZOR_RAW **ppOut, int len,
                          int *pOutLen, int ownVersion, int partnerVersion) {
  if (partnerVersion < ownVersion) {
    MS_TRC(2, cU("%s: transform data ( %d >> %d )\n"), cU("MsIConvertHeaderOut"), ownVersion,
           partnerVersion);
    int outLen = len;
    MsIIConvertHeaderOut(msg, dst, len, &outLen, ownVersion, partnerVersion);
    if (ppOut) *ppOut = dst;
    if (pOutLen) *pOutLen = outLen;
    return;
  }
  // Nothing is copied here: the caller gets its own message back, which is why MsIConvertHeaderOut
  // may pass a null dst.
  if (ppOut) *ppOut = msg;
  if (pOutLen) *pOutLen = len;
}

// On success *ppOut is either msg itself or this thread's conversion buffer, so it must be used
// before the next conversion and never freed.
int MsIConvertHeaderOut(const ZOR_RAW *msg, const ZOR_RAW **ppOut, int len, int *pOutLen,
                        int ownVersion, int partnerVersion) {
  if (partnerVersion < ownVersion) {
    ZOR_RAW *buf = MsICvtBuf();
    if (buf == nullptr) {
      MS_TRC_ERR(cU("%s: no conversion buffer of %d bytes"), cU("MsIConvertHeaderOut"),
                 MS_CVTBUF_LEN);
      if (ppOut) *ppOut = nullptr;
      if (pOutLen) *pOutLen = 0;
      return MSENOMEM;
    }
    MsIConvertHeaderOut2(msg, buf, ppOut, len, pOutLen, ownVersion, partnerVersion);
    return 0;
  }
  MsIConvertHeaderOut2(msg, nullptr, ppOut, len, pOutLen, ownVersion, partnerVersion);
  return 0;
}

// A header too short for its version gives return code 0 with *pOutLen set to -1, so callers have
// to check both.
int MsIConvertHeaderIn(ZOR_RAW *msg, int len, int *pOutLen, int ownVersion, int msgVersion) {
  *pOutLen = len;
  if (msgVersion >= ownVersion || msgVersion > 3) return 0;
  MS_TRC(2, cU("%s: transform data ( %d >> %d )\n"), cU("MsIConvertHeaderIn"), msgVersion,
         ownVersion);
  if (msgVersion == 3) {
    if (len < MS_V3_HDR_LEN) {
      *pOutLen = -1;
      return 0;
    }
    const int dataLen = len - MS_V3_HDR_LEN;
    // The widening by 40 bytes must stay inside the buffer NI filled.
    if (dataLen > MS_OLD_MAX_DATA) return MSEMSGDESTROYED;
    const OldFields f = TakeOldFields(msg);
    const ZOR_RAW fromserv[2] = {msg[kV3Fromserv], msg[kV3Fromserv + 1]};
    // The data must move before PutOldFields, since the longer header covers their first 40 bytes.
    // Source and target can overlap, hence memmove.
    memmove(msg + MS_HDR_LEN, msg + MS_V3_HDR_LEN, static_cast<size_t>(dataLen));
    PutOldFields(msg, f, fromserv);
    *pOutLen = len + (MS_HDR_LEN - MS_V3_HDR_LEN);
    return 0;
  }
  if (len < MS_V2_HDR_LEN) {
    *pOutLen = -1;
    return 0;
  }
  ZOR_RAW fromserv[2];
  // Has to be read before PutOldFields, because the text at 88 lies inside the area of the
  // version-4 header.
  V2ServiceToPort(msg + kV2ServText, fromserv);
  const OldFields f = TakeOldFields(msg);
  // Here the message shrinks by 228 - 110 = 118 bytes, so no upper limit on the data is needed:
  // 268 bytes become 150.
  memmove(msg + MS_HDR_LEN, msg + MS_V2_HDR_LEN, static_cast<size_t>(len - MS_V2_HDR_LEN));
  PutOldFields(msg, f, fromserv);
  *pOutLen = len - (MS_V2_HDR_LEN - MS_HDR_LEN);
  return 0;
}

// Works on the layout that the version byte names and does not check whether the text is already
// converted; a second call would garble it.
void MsBufConvertToNet(ZOR_RAW *msg, int len) {
  ConvertFields(msg, len, true, cU("MsBufConvertToNet"));
}

int MsBufConvertFromNet(ZOR_RAW *msg, int len) {
  // The eyecatcher tells the character set of the message. Without the EBCDIC one the message
  // stays untouched and the result is 0.
  if (len < 12 || memcmp(msg, MS_EYECATCHER_EBCDIC, 12) != 0) return 0;
  ConvertFields(msg, len, false, cU("MsBufConvertFromNet"));
  return 1;
}

// The length written follows srclen alone, so dst must have room for that many characters.
void MsCpToNet(ZOR_RAW *dst, int dstsize, int *pOutLen, const ZOR_UC *src, int srclen) {
  if (ForeignCodePage())
    UcnToE8nCheck(dst, src, srclen);
  else
    UcnToA7nCheck(reinterpret_cast<char *>(dst), src, srclen);
  if (pOutLen) *pOutLen = srclen;
}

int MsCpFromNet(ZOR_UC *dst, int dstsize, int *pOutLen, const ZOR_RAW *src, int srclen) {
  // Copies no more than the smaller of both sizes and adds no terminator; callers that need a
  // string keep one more element and set it themselves.
  const int n = dstsize < srclen ? dstsize : srclen;
  if (ForeignCodePage())
    E8nToUcn(dst, src, n);
  else
    A7nToUcn(dst, reinterpret_cast<const char *>(src), n);
  if (pOutLen) *pOutLen = n;
  return 0;
}

// The buffer needs up to 33 characters: eight names of 4 with their blank, and the terminator. Bit
// 0 comes first, so 0x05 gives "DIA ENQ " with the trailing blank kept.
ZOR_UC *MsIGetMsgtypes(unsigned char types, ZOR_UC *buf) {
  static const ZOR_UC *const kTexts[8] = {cU("DIA"), cU("UPD"), cU("ENQ"), cU("BTC"),
                                          cU("SPO"), cU("UP2"), cU("ATP"), cU("ICM")};
  if (types == 0) {
    buf[0] = '-';
    buf[1] = 0;
    return buf;
  }
  ZOR_UC *p = buf;
  for (int bit = 0; bit < 8; ++bit) {
    if (!(types & (1u << bit))) continue;
    memcpyUc(p, kTexts[bit], 3);
    p[3] = ' ';
    p += 4;
  }
  *p = 0;
  return buf;
}

ZOR_UC *MsGetMsgTypes(unsigned char types, ZOR_UC *buf) { return MsIGetMsgtypes(types, buf); }
