// Logon entries: the logon record's writer and reader and the requests
// that read, set and delete entries, with the three address variants.
#include <cstring>

#include "include/zoruc.h"
#include "krn/ms/msint.h"

namespace {

// The longest record takes 8 fixed bytes, 130 and 130 for the two names, 258 and 258 for host and
// misc, 18 for the IPv6 part and 2 for the terminator, 804 in all. Behind the 48-byte virtual host
// prefix that makes at most 852 bytes. Raising a limit below means doing this sum again, because
// MsIBuildLogonData is not told the size of its buffer.
constexpr int kReqBuf = 1040;  // header, and the longest record with room to spare
// Limits in characters, without a terminator. A text goes out as one byte per character, so these
// also bound the bytes behind each length field.
constexpr int kNameMax = 128, kProtNameMax = 128, kHostMax = 256, kMiscMax = 256;
// Both ends are valid values. The group lookups use protocols 0 and 1, so setting an entry and
// asking for the next one start at 2 instead of kFirstProtocol.
constexpr int kFirstProtocol = 0, kLastProtocol = 37;

// High byte first, whatever the host's byte order. Higher bits are dropped silently: 65538
// (0x10002) is written as 00 02, so callers check the range beforehand.
void Put16(ZOR_RAW *p, int v) {
  p[0] = static_cast<ZOR_RAW>((v >> 8) & 0xFF);
  p[1] = static_cast<ZOR_RAW>(v & 0xFF);
}
// The result is 0 to 65535 and never negative; a caller that needs the sign casts to 16 bits
// itself.
int Get16(const ZOR_RAW *p) { return (p[0] << 8) | p[1]; }

// A text field: its 16-bit length and its characters, cut to max.
int PutText(ZOR_RAW *p, const ZOR_UC *text, int max) {
  // A null text and an empty one give the same field, two zero bytes, so a reader cannot tell them
  // apart. The search for the end stops at max, and a longer text is cut there: 300 characters of
  // host become 256.
  const int n = text != nullptr ? static_cast<int>(strnlenUc(text, static_cast<size_t>(max))) : 0;
  Put16(p, n);
  // Zeroed before the conversion, so a byte that the conversion leaves alone goes out as 0 and not
  // as old buffer content.
  memset(p + 2, 0, static_cast<size_t>(n));
  if (n > 0) MsCpToNet(p + 2, n, nullptr, text, n);
  // The bytes used, length field included; the caller adds this to its write position. "abc" gives
  // 5.
  return 2 + n;
}

// Reads what the record holds, each length checked against what arrived.
struct Reader {
  // p is the next unread byte and left counts the bytes from there to the end. They move together
  // in Take, which is what keeps the bounds check true.
  const ZOR_RAW *p;
  int left;
  // Returns a pointer into the record itself, valid as long as the record is, or null if fewer
  // than n bytes remain. A refused call consumes nothing. Asking for 0 bytes succeeds even at the
  // very end, so an empty text counts as present.
  const ZOR_RAW *Take(int n) {
    // Compares counts and does not compute p + n first, so an oversized length from the record
    // never forms a pointer outside it.
    if (n < 0 || n > left) return nullptr;
    const ZOR_RAW *at = p;
    p += n;
    left -= n;
    return at;
  }
  // A length-prefixed text: its bytes and their count, or null.
  const ZOR_RAW *Text(int *pLen) {
    // If the length field is there but the characters are not, the two length bytes are already
    // consumed and *pLen holds the announced length. After a null result neither the count nor the
    // position is of use.
    const ZOR_RAW *l = Take(2);
    if (l == nullptr) return nullptr;
    *pLen = Get16(l);
    return Take(*pLen);
  }
};

// Record texts carry no terminator, so they are copied here and closed with one. A missing or
// zero-sized output is skipped, which lets callers leave out what they don't want.
void CopyText(ZOR_UC *out, int size, const ZOR_RAW *text, int n) {
  if (out == nullptr || size <= 0) return;
  // One place is reserved for the terminator: with size 5 and 8 characters, 4 are copied and
  // out[4] becomes 0. With size 1 the result is the empty string.
  const int k = n < size - 1 ? n : size - 1;
  if (k > 0) MsCpFromNet(out, k, nullptr, text, k);
  out[k > 0 ? k : 0] = 0;
}

}  // namespace

// Writes protocol, port and IPv4 address at fixed offsets 0, 2 and 4, then four length-prefixed
// texts, the optional IPv6 part and the terminator, and returns the total length. Absent texts
// still take their two length bytes, so the smallest record has 8 + 4 * 2 + 2 = 18 bytes. The
// protocol's range is the caller's business, since just its low 16 bits are kept.
int MsIBuildLogonData(ZOR_RAW *rec, const ZOR_UC *name, int protocol, uint16_t port,
                      const NI_NODEADDR *ipv6, const int *ipv4, const ZOR_UC *protName,
                      const ZOR_UC *host, const ZOR_UC *misc) {
  const ZOR_UC *fn = cU("MsIBuildLogonData");
  ZOR_UC text[64];
  Put16(rec, protocol);
  // The number in brackets is the record's length up to the end of the field just written, hence
  // the constants 2, 4 and 8 for the fixed fields.
  MS_TRC(2, cU("%s: prot = %s (%d)\n"), fn, MsLogonText(protocol, text), 2);
  Put16(rec + 2, port);
  if (port != 0) MS_TRC(2, cU("%s: port = %d (%d)\n"), fn, port, 4);
  // Without an IPv4 address the field goes out as four zero bytes; it cannot be left out, because
  // the texts start at offset 8.
  memset(rec + 4, 0, 4);
  if (ipv4 != nullptr) {
    // The four bytes are copied as they lie in memory and are not reordered as the port is.
    // MsIExtractLogon copies them back the same way, so both sides must change together.
    memcpy(rec + 4, ipv4, 4);
    uint32_t v;
    memcpy(&v, ipv4, 4);
    const NI_NODEADDR m = NiTransIPv4ToNode(v);
    MS_TRC(2, cU("%s: addr (IPv4) = %s (%d)\n"), fn, NiAddrToStr2(&m, text, 64, 0), 8);
  }
  // The first length-prefixed text starts right behind the fixed fields; from here on len is both
  // the write position and the length so far.
  int len = 8;
  // Each text given is traced as given, with the record's length up to the
  // end of its field, as the server's trace shows the same record.
  auto put = [&](const ZOR_UC *t, int max) {
    // The field is written even for a null text, and the result merely decides whether it is
    // traced. Skipping the write would shift the later texts into the wrong places for the reader.
    len += PutText(rec + len, t, max);
    return t != nullptr;
  };
  // The order of these four calls is the record format. MsIExtractLogon steps over the first two
  // texts and hands out the third and fourth by position alone.
  if (put(name, kNameMax)) MS_TRC(2, cU("%s: name = %s (%d)\n"), fn, name, len);
  if (put(protName, kProtNameMax)) MS_TRC(2, cU("%s: protname = %s (%d)\n"), fn, protName, len);
  if (put(host, kHostMax)) MS_TRC(2, cU("%s: host = %s (%d)\n"), fn, host, len);
  if (put(misc, kMiscMax)) MS_TRC(2, cU("%s: misc = %s (%d)\n"), fn, misc, len);
  if (ipv6 != nullptr) {
    // This part has the same shape as a text, a length and then the bytes, so a reader that does
    // not want it can step over it. It adds 2 + 16 = 18 bytes.
    Put16(rec + len, 16);
    memcpy(rec + len + 2, ipv6->addr, 16);
    len += 18;
    MS_TRC(2, cU("%s: addr (IPv6) = %s (%d)\n"), fn, NiAddrToStr2(ipv6, text, 64, 0), len);
  }
  // FF FF stands where the length of a further part would be. Read as a length it is 65535, which
  // no part written here reaches, so it cannot be mistaken for one.
  rec[len] = rec[len + 1] = 0xFF;
  return len + 2;
}

// Walks the record in the order MsIBuildLogonData writes it. Every output is optional, and the two
// unnamed pointers are ignored. All required fields are checked before the first output is
// written, so a failed call leaves the caller's variables as they were.
int MsIExtractLogon(const ZOR_RAW *rec, int recLen, int *pProtocol, void *, void *, ZOR_UC *host,
                    int hostSize, NI_NODEADDR *pIpv6, int *pIpv4, uint16_t *pPort, ZOR_UC *misc,
                    int miscSize) {
  const ZOR_UC *fn = cU("MsIExtractLogon");
  // A null record or a length of 0 or less counts as empty and ends in MSEHEADERINCOMPLETE.
  // Callers rely on this: they subtract the header from the reply length, and a reply of 2 bytes
  // arrives here as -2.
  Reader r{rec, rec != nullptr && recLen > 0 ? recLen : 0};
  const ZOR_RAW *fixed = r.Take(8);
  int nameLen = 0, protLen = 0, hostLen = 0, miscLen = 0;
  // Name and protocol name are read just to get past them. Evaluation from left to right matters,
  // because each call moves the reader on and must not run after a failure.
  const bool skipped =
      fixed != nullptr && r.Text(&nameLen) != nullptr && r.Text(&protLen) != nullptr;
  // A failure at any earlier step is carried along as null, so the single test of miscText below
  // covers the fixed fields and all four texts.
  const ZOR_RAW *hostText = skipped ? r.Text(&hostLen) : nullptr;
  const ZOR_RAW *miscText = hostText != nullptr ? r.Text(&miscLen) : nullptr;
  if (miscText == nullptr) {
    MS_TRC_ERR(cU("%s: record of %d bytes cut short"), fn, recLen);
    return MSEHEADERINCOMPLETE;
  }
  uint32_t v4;
  memcpy(&v4, fixed + 4, 4);
  // Starts as the node form of the IPv4 field and is replaced if an IPv6 part follows. The
  // caller's pIpv6 is thus filled even from a record without such a part.
  NI_NODEADDR addr = NiTransIPv4ToNode(v4);
  ZOR_UC text[64];
  // The cast restores the sign lost on the wire: FF FF is read as 65535 and becomes -1.
  const int protocol = static_cast<int16_t>(Get16(fixed));
  MS_TRC(2, cU("%s: prot = %s\n"), fn, MsLogonText(protocol, text));
  MS_TRC(2, cU("%s: port = %d\n"), fn, Get16(fixed + 2));
  MS_TRC(2, cU("%s: addr (IPv4) = %s\n"), fn, NiAddrToStr2(&addr, text, 64, 0));
  CopyText(host, hostSize, hostText, hostLen);
  // Traces the caller's copy, which is terminated, and not the record's text, which is not. With a
  // short buffer the trace therefore shows the cut text.
  if (host != nullptr && hostSize > 0) MS_TRC(2, cU("%s: host = %s\n"), fn, host);
  CopyText(misc, miscSize, miscText, miscLen);
  if (misc != nullptr && miscSize > 0) MS_TRC(2, cU("%s: misc = %s\n"), fn, misc);
  // One optional part at most: a 16-byte one is the IPv6 address.
  const ZOR_RAW *next = r.Take(2);
  // The two bytes are either the terminator or the length of a further part. A record that simply
  // ends after misc gives null here and is accepted too.
  if (next != nullptr && Get16(next) != 0xFFFF) {
    const int l = Get16(next);
    const ZOR_RAW *part = r.Take(l);
    // A part of another length is stepped over without being used. If the part is longer than what
    // is left, the address derived from IPv4 stays and the call still succeeds.
    if (part != nullptr && l == 16) {
      memcpy(addr.addr, part, 16);
      MS_TRC(2, cU("%s: addr (IPv6) = %s\n"), fn, NiAddrToStr2(&addr, text, 64, 0));
    }
    // After a complete part the next two bytes should be the terminator; after a cut one there is
    // nothing sensible left to read.
    next = part != nullptr ? r.Take(2) : nullptr;
  }
  // The terminator affects the trace alone. Its absence is not an error, since everything handed
  // out has been read by now.
  if (next != nullptr && Get16(next) == 0xFFFF) MS_TRC(2, cU("%s: buffer terminated\n"), fn);
  if (pProtocol) *pProtocol = protocol;
  if (pPort) *pPort = static_cast<uint16_t>(Get16(fixed + 2));
  // Raw copy, the counterpart of the one in MsIBuildLogonData, so an address comes back with the
  // same bytes it was set with.
  if (pIpv4) memcpy(pIpv4, fixed + 4, 4);
  if (pIpv6) *pIpv6 = addr;
  return 0;
}

// This form drops the raw IPv4 field. An IPv4 entry is still visible in pAddr, in its node form.
int MsExtractLogon(const ZOR_RAW *rec, int recLen, int *pProtocol, void *r1, void *r2, ZOR_UC *host,
                   int hostSize, NI_NODEADDR *pAddr, uint16_t *pPort, ZOR_UC *misc, int miscSize) {
  return MsIExtractLogon(rec, recLen, pProtocol, r1, r2, host, hostSize, pAddr, nullptr, pPort,
                         misc, miscSize);
}
int MsExtractLogon2(const ZOR_RAW *rec, int recLen, int *pProtocol, void *r1, void *r2,
                    ZOR_UC *host, int hostSize, NI_NODEADDR *pAddr, int *pIpv4, uint16_t *pPort,
                    ZOR_UC *misc, int miscSize) {
  return MsIExtractLogon(rec, recLen, pProtocol, r1, r2, host, hostSize, pAddr, pIpv4, pPort, misc,
                         miscSize);
}
int MsExtractLogonV4(const ZOR_RAW *rec, int recLen, int *pProtocol, void *r1, void *r2,
                     ZOR_UC *host, int hostSize, int *pIpv4, uint16_t *pPort, ZOR_UC *misc,
                     int miscSize) {
  // With null for the node address an IPv6 part is parsed but not reported; the caller sees the
  // IPv4 field as it stands, all zeros if none was set.
  return MsIExtractLogon(rec, recLen, pProtocol, r1, r2, host, hostSize, nullptr, pIpv4, pPort,
                         misc, miscSize);
}

/* -------------------------------------------------------- reading entries */

int MsIGetLogon(MS_CONN *conn, const ZOR_UC *name, int protocol, void *, ZOR_UC *host, int hostSize,
                NI_NODEADDR *pIpv6, int *pIpv4, uint16_t *pPort, ZOR_UC *misc, int miscSize,
                int wait, int waitMs, void *dst, int *pDstLen) {
  // Sends a record that holds just name and protocol, and reads the full entry from the reply. All
  // the getters below end here, so their traces show this name, whichever was called.
  const ZOR_UC *fn = cU("MsGetLogon");
  // Refused here because the record could not express it: PutText would turn a null name into an
  // empty one.
  if (name == nullptr) {
    MS_TRC(2, cU("%s: name not specified\n"), fn);
    return MSOP_EINVAL;
  }
  if (protocol < kFirstProtocol || protocol > kLastProtocol) {
    MS_TRC(2, cU("%s: prot out of range (%d)\n"), fn, protocol);
    return MSOP_EINVAL;
  }
  MS_TRC(2, cU("%s\n"), fn);
  // Four header bytes, the first being the opcode; the rest of the array is zero. The record
  // starts at offset 4 in the request and in the reply.
  ZOR_RAW req[kReqBuf] = {44, 0, 1, 1};  // MS_GET_LOGON
  // For the name "*" the record has 8 + 3 + 3 * 2 + 2 = 19 bytes and the request 23.
  const int len = 4 + MsIBuildLogonData(req + 4, name, protocol, 0, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  ZOR_RAW *reply = nullptr;
  int replyLen = 0;
  const int rc = MsIOpRun(conn, fn, req, len, wait, waitMs, dst, pDstLen, &reply, &replyLen);
  // A zero code without a reply leaves here as well, with no output written. A caller that does
  // not wait must not take 0 as a sign that host, port or address were filled.
  if (rc != 0 || reply == nullptr) return rc;
  NI_NODEADDR addr;
  int v4 = 0;
  // The addresses go through locals, which need no check of their own: the extraction sets both
  // whenever it returns 0, and any other code returns before they are used.
  const int xrc = MsIExtractLogon(reply + 4, replyLen - 4, nullptr, nullptr, nullptr, host,
                                  hostSize, &addr, &v4, pPort, misc, miscSize);
  if (xrc != 0) return xrc;
  if (pIpv4) *pIpv4 = v4;
  if (pIpv6) *pIpv6 = addr;
  return 0;
}

namespace {
// Asks for an entry of the given protocol under the name "*". No position is kept here between
// calls, so the same arguments send the same request again. Protocols 0 and 1, which MsIGetLogon
// would accept, are refused.
int NextLogon(const ZOR_UC *fn, int protocol, ZOR_UC *host, int hostSize, NI_NODEADDR *pIpv6,
              int *pIpv4, uint16_t *pPort, ZOR_UC *misc, int miscSize, int wait, int waitMs) {
  if (protocol < 2 || protocol > kLastProtocol) {
    // The one place where the caller's own name reaches the trace; past this check MsIGetLogon
    // traces under its name.
    MS_TRC(2, cU("%s: prot out of range (%d)\n"), fn, protocol);
    return MSOP_EINVAL;
  }
  return MsIGetLogon(MsGetMyConn(), cU("*"), protocol, nullptr, host, hostSize, pIpv6, pIpv4, pPort,
                     misc, miscSize, wait, waitMs, nullptr, nullptr);
}
}  // namespace

// The plain, "2" and "V4" forms differ in the address outputs alone: node address, both, or the
// IPv4 field. A null passed on for the other one means it is not reported.
int MsGetLogon(const ZOR_UC *name, int protocol, void *reserved, ZOR_UC *host, int hostSize,
               NI_NODEADDR *pAddr, uint16_t *pPort, ZOR_UC *misc, int miscSize, int wait,
               int waitMs) {
  return MsIGetLogon(MsGetMyConn(), name, protocol, reserved, host, hostSize, pAddr, nullptr, pPort,
                     misc, miscSize, wait, waitMs, nullptr, nullptr);
}
int MsGetLogon2(const ZOR_UC *name, int protocol, void *reserved, ZOR_UC *host, int hostSize,
                NI_NODEADDR *pAddr, int *pIpv4, uint16_t *pPort, ZOR_UC *misc, int miscSize,
                int wait, int waitMs) {
  return MsIGetLogon(MsGetMyConn(), name, protocol, reserved, host, hostSize, pAddr, pIpv4, pPort,
                     misc, miscSize, wait, waitMs, nullptr, nullptr);
}
int MsGetLogonV4(const ZOR_UC *name, int protocol, void *reserved, ZOR_UC *host, int hostSize,
                 int *pIpv4, uint16_t *pPort, ZOR_UC *misc, int miscSize, int wait, int waitMs) {
  return MsIGetLogon(MsGetMyConn(), name, protocol, reserved, host, hostSize, nullptr, pIpv4, pPort,
                     misc, miscSize, wait, waitMs, nullptr, nullptr);
}
// The "R" forms take a handle in place of the process's own connection, and MsIOnHandle supplies
// the connection to the lambda. The lambda captures by reference, so it has to run before this
// call returns.
int MsRGetLogon(int h, const ZOR_UC *name, int protocol, void *reserved, ZOR_UC *host, int hostSize,
                NI_NODEADDR *pAddr, uint16_t *pPort, ZOR_UC *misc, int miscSize, int wait,
                int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *conn) {
    return MsIGetLogon(conn, name, protocol, reserved, host, hostSize, pAddr, nullptr, pPort, misc,
                       miscSize, wait, waitMs, nullptr, nullptr);
  });
}
int MsRGetLogon2(int h, const ZOR_UC *name, int protocol, void *reserved, ZOR_UC *host,
                 int hostSize, NI_NODEADDR *pAddr, int *pIpv4, uint16_t *pPort, ZOR_UC *misc,
                 int miscSize, int wait, int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *conn) {
    return MsIGetLogon(conn, name, protocol, reserved, host, hostSize, pAddr, pIpv4, pPort, misc,
                       miscSize, wait, waitMs, nullptr, nullptr);
  });
}
int MsRGetLogonV4(int h, const ZOR_UC *name, int protocol, void *reserved, ZOR_UC *host,
                  int hostSize, int *pIpv4, uint16_t *pPort, ZOR_UC *misc, int miscSize, int wait,
                  int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *conn) {
    return MsIGetLogon(conn, name, protocol, reserved, host, hostSize, nullptr, pIpv4, pPort, misc,
                       miscSize, wait, waitMs, nullptr, nullptr);
  });
}
int MsGetLogonBuf(const ZOR_UC *name, int protocol, void *dst, int *pDstLen) {
  // Checked here because the call below passes a null connection, which is meant for writing the
  // request into dst and not for sending it.
  if (dst == nullptr || pDstLen == nullptr) return MSOP_EINVAL;
  // No reply is expected, so all outputs are null and wait is 0; the arguments that count are
  // name, protocol and the buffer.
  return MsIGetLogon(nullptr, name, protocol, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                     nullptr, 0, 0, 0, dst, pDstLen);
}

int MsGetNextLogon(int protocol, ZOR_UC *host, int hostSize, NI_NODEADDR *pAddr, uint16_t *pPort,
                   ZOR_UC *misc, int miscSize, int wait, int waitMs) {
  return NextLogon(cU("MsGetNextLogon"), protocol, host, hostSize, pAddr, nullptr, pPort, misc,
                   miscSize, wait, waitMs);
}
int MsGetNextLogon2(int protocol, ZOR_UC *host, int hostSize, NI_NODEADDR *pAddr, int *pIpv4,
                    uint16_t *pPort, ZOR_UC *misc, int miscSize, int wait, int waitMs) {
  return NextLogon(cU("MsGetNextLogon2"), protocol, host, hostSize, pAddr, pIpv4, pPort, misc,
                   miscSize, wait, waitMs);
}
int MsGetNextLogonV4(int protocol, ZOR_UC *host, int hostSize, int *pIpv4, uint16_t *pPort,
                     ZOR_UC *misc, int miscSize, int wait, int waitMs) {
  return NextLogon(cU("MsGetNextLogonV4"), protocol, host, hostSize, nullptr, pIpv4, pPort, misc,
                   miscSize, wait, waitMs);
}

// A group is looked up as an entry of protocol 0 with the group as its name. The host text is not
// offered to the caller, while misc is handed out unsplit.
int MsGetLogonGroup(const ZOR_UC *group, NI_NODEADDR *pAddr, uint16_t *pPort, ZOR_UC *misc,
                    int miscSize, int wait, int waitMs) {
  return MsIGetLogon(MsGetMyConn(), group, 0, nullptr, nullptr, 0, pAddr, nullptr, pPort, misc,
                     miscSize, wait, waitMs, nullptr, nullptr);
}
int MsGetLogonGroup2(const ZOR_UC *group, NI_NODEADDR *pAddr, int *pIpv4, uint16_t *pPort,
                     ZOR_UC *misc, int miscSize, int wait, int waitMs) {
  return MsIGetLogon(MsGetMyConn(), group, 0, nullptr, nullptr, 0, pAddr, pIpv4, pPort, misc,
                     miscSize, wait, waitMs, nullptr, nullptr);
}
int MsGetLogonGroupV4(const ZOR_UC *group, int *pIpv4, uint16_t *pPort, ZOR_UC *misc, int miscSize,
                      int wait, int waitMs) {
  return MsIGetLogon(MsGetMyConn(), group, 0, nullptr, nullptr, 0, nullptr, pIpv4, pPort, misc,
                     miscSize, wait, waitMs, nullptr, nullptr);
}

/* ------------------------------------------------------ secure groups */

void MsISplitSncMisc(const ZOR_UC *misc, ZOR_UC *word, int wordSize, ZOR_UC *rest, int restSize) {
  // Splits "word rest" at the first blank and ends the rest at a newline: "  ab cd ef\nxyz" gives
  // "ab" and "cd ef". Both outputs are emptied first, so a blank text yields two empty strings.
  // misc itself must be non-null and terminated.
  if (word != nullptr && wordSize > 0) word[0] = 0;
  if (rest != nullptr && restSize > 0) rest[0] = 0;
  const ZOR_UC *p = misc;
  while (*p == ' ') ++p;
  if (*p == 0) return;
  // The word runs from here to the next blank or the end of the text; its length is taken below as
  // the distance to p.
  const ZOR_UC *w = p;
  while (*p != 0 && *p != ' ') ++p;
  // A text shorter than its buffer ends with a NUL; one that fills the
  // buffer comes back whole without one, so callers read at most the size
  // they gave. Nothing is written past the size.
  auto copy = [](ZOR_UC *out, int size, const ZOR_UC *from, size_t n) {
    // Either output may be missing or have size 0 without affecting the other.
    if (out == nullptr || size <= 0) return;
    // Strictly less, so that the terminator still fits: with size 4, "abc" is stored with its NUL,
    // "abcd" fills the buffer without one, and "abcdef" is cut to "abcd".
    if (n < static_cast<size_t>(size)) {
      memcpyUc(out, from, n);
      out[n] = 0;
    } else {
      memcpyUc(out, from, static_cast<size_t>(size));
    }
  };
  copy(word, wordSize, w, static_cast<size_t>(p - w));
  // Just the one separating blank is dropped, then any newlines. The test is needed because p may
  // already stand on the terminator, which must not be passed.
  if (*p == ' ') ++p;
  while (*p == '\n') ++p;
  // The rest may contain blanks, since it is ended by a newline or the end of the text alone. If
  // nothing follows the word, it is copied as an empty string.
  const ZOR_UC *r = p;
  while (*p != 0 && *p != '\n') ++p;
  copy(rest, restSize, r, static_cast<size_t>(p - r));
}

int MsIGetLogonGroupSnc(MS_CONN *conn, const ZOR_UC *group, NI_NODEADDR *pIpv6, int *pIpv4,
                        uint16_t *pPort, ZOR_UC *word, int wordSize, ZOR_UC *rest, int restSize,
                        int wait, int waitMs) {
  // One place more than the longest misc text written by MsIBuildLogonData, so such a text comes
  // back uncut. It starts out zeroed because the lookup can return 0 without a reply; the split
  // then gives two empty strings and does not read stale memory.
  ZOR_UC misc[kMiscMax + 1] = {0};
  // Same lookup as the plain group forms, but with protocol 1, whose misc text is taken apart
  // below.
  const int rc = MsIGetLogon(conn, group, 1, nullptr, nullptr, 0, pIpv6, pIpv4, pPort, misc,
                             kMiscMax + 1, wait, waitMs, nullptr, nullptr);
  // On failure word and rest are not touched, not even emptied.
  if (rc != 0) return rc;
  MsISplitSncMisc(misc, word, wordSize, rest, restSize);
  return 0;
}
int MsGetLogonGroupSnc(const ZOR_UC *group, NI_NODEADDR *pAddr, uint16_t *pPort, ZOR_UC *word,
                       int wordSize, ZOR_UC *rest, int restSize, int wait, int waitMs) {
  return MsIGetLogonGroupSnc(MsGetMyConn(), group, pAddr, nullptr, pPort, word, wordSize, rest,
                             restSize, wait, waitMs);
}
int MsGetLogonGroupSnc2(const ZOR_UC *group, NI_NODEADDR *pAddr, int *pIpv4, uint16_t *pPort,
                        ZOR_UC *word, int wordSize, ZOR_UC *rest, int restSize, int wait,
                        int waitMs) {
  return MsIGetLogonGroupSnc(MsGetMyConn(), group, pAddr, pIpv4, pPort, word, wordSize, rest,
                             restSize, wait, waitMs);
}
int MsGetLogonGroupSncV4(const ZOR_UC *group, int *pIpv4, uint16_t *pPort, ZOR_UC *word,
                         int wordSize, ZOR_UC *rest, int restSize, int wait, int waitMs) {
  return MsIGetLogonGroupSnc(MsGetMyConn(), group, nullptr, pIpv4, pPort, word, wordSize, rest,
                             restSize, wait, waitMs);
}

/* ------------------------------------------------ setting and deleting */

int MsISetLogon(MS_CONN *conn, int protocol, const ZOR_UC *protName, const ZOR_UC *host,
                const NI_NODEADDR *pIpv6, const int *pIpv4, uint16_t port, const ZOR_UC *misc,
                int wait, int waitMs, void *dst, int *pDstLen) {
  // Sends the whole entry in one request. The name field of the record stays empty, so the entry
  // is described by protocol, protocol name, host, addresses, port and misc.
  const ZOR_UC *fn = cU("MsISetLogon");
  // The lower bound is 2, stricter than for reading and deleting, which also accept 0 and 1.
  if (protocol < 2 || protocol > kLastProtocol) {
    MS_TRC(2, cU("%s: prot out of range (%d)\n"), fn, protocol);
    return MSOP_EINVAL;
  }
  ZOR_RAW req[kReqBuf] = {43, 0, 1, 1};  // MS_SET_LOGON
  // The null name still takes its two length bytes, as the positions of the later texts depend on
  // it.
  const int len =
      4 + MsIBuildLogonData(req + 4, nullptr, protocol, port, pIpv6, pIpv4, protName, host, misc);
  const int rc = MsIOpRun(conn, fn, req, len, wait, waitMs, dst, pDstLen, nullptr, nullptr);
  // Reported just for a call that waited and did not write into a buffer. Otherwise a zero code
  // does not show that the server has set the entry.
  if (rc == 0 && wait != 0 && dst == nullptr) MS_TRC(2, cU("%s: ok\n"), fn);
  return rc;
}

// The "2" forms carry both address fields; the plain forms derive the IPv4
// field from a mapped address, the "V4" forms send no IPv6 part.
int MsSetLogon2(int protocol, const ZOR_UC *protName, const ZOR_UC *host, const NI_NODEADDR *addr,
                const int *pIpv4, uint16_t port, const ZOR_UC *misc, int wait, int waitMs) {
  return MsISetLogon(MsGetMyConn(), protocol, protName, host, addr, pIpv4, port, misc, wait, waitMs,
                     nullptr, nullptr);
}
int MsRSetLogon2(int h, int protocol, const ZOR_UC *protName, const ZOR_UC *host,
                 const NI_NODEADDR *addr, const int *pIpv4, uint16_t port, const ZOR_UC *misc,
                 int wait, int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *c) {
    return MsISetLogon(c, protocol, protName, host, addr, pIpv4, port, misc, wait, waitMs, nullptr,
                       nullptr);
  });
}
int MsSetLogon2Buf(int protocol, const ZOR_UC *protName, const ZOR_UC *host,
                   const NI_NODEADDR *addr, const int *pIpv4, uint16_t port, const ZOR_UC *misc,
                   void *dst, int *pDstLen) {
  // The null connection and wait 0 match the other buffer forms, but the work runs inside
  // MsIToBuf, which gets dst and pDstLen as well, so they are not tested here.
  return MsIToBuf(dst, pDstLen, [&] {
    return MsISetLogon(nullptr, protocol, protName, host, addr, pIpv4, port, misc, 0, 0, dst,
                       pDstLen);
  });
}
int MsSetLogon(int protocol, const ZOR_UC *protName, const ZOR_UC *host, const NI_NODEADDR *addr,
               uint16_t port, const ZOR_UC *misc, int wait, int waitMs) {
  // v4 is storage for MsIMappedV4, whose result is passed on as the IPv4 pointer. It lives in this
  // frame, so it stays valid until the request has been built.
  int v4 = 0;
  return MsSetLogon2(protocol, protName, host, addr, MsIMappedV4(addr, &v4), port, misc, wait,
                     waitMs);
}
int MsRSetLogon(int h, int protocol, const ZOR_UC *protName, const ZOR_UC *host,
                const NI_NODEADDR *addr, uint16_t port, const ZOR_UC *misc, int wait, int waitMs) {
  int v4 = 0;
  return MsRSetLogon2(h, protocol, protName, host, addr, MsIMappedV4(addr, &v4), port, misc, wait,
                      waitMs);
}
int MsSetLogonBuf(int protocol, const ZOR_UC *protName, const ZOR_UC *host, const NI_NODEADDR *addr,
                  uint16_t port, const ZOR_UC *misc, void *dst, int *pDstLen) {
  // The same derivation as in MsSetLogon, so the bytes written to a buffer match those that would
  // be sent for the same arguments.
  int v4 = 0;
  return MsSetLogon2Buf(protocol, protName, host, addr, MsIMappedV4(addr, &v4), port, misc, dst,
                        pDstLen);
}
int MsSetLogonV4(int protocol, const ZOR_UC *protName, const ZOR_UC *host, const int *pIpv4,
                 uint16_t port, const ZOR_UC *misc, int wait, int waitMs) {
  return MsSetLogon2(protocol, protName, host, nullptr, pIpv4, port, misc, wait, waitMs);
}
int MsRSetLogonV4(int h, int protocol, const ZOR_UC *protName, const ZOR_UC *host, const int *pIpv4,
                  uint16_t port, const ZOR_UC *misc, int wait, int waitMs) {
  return MsRSetLogon2(h, protocol, protName, host, nullptr, pIpv4, port, misc, wait, waitMs);
}
int MsSetLogonV4Buf(int protocol, const ZOR_UC *protName, const ZOR_UC *host, const int *pIpv4,
                    uint16_t port, const ZOR_UC *misc, void *dst, int *pDstLen) {
  return MsSetLogon2Buf(protocol, protName, host, nullptr, pIpv4, port, misc, dst, pDstLen);
}

// The protocol alone identifies what is deleted; no name, host or address goes along. In contrast
// to setting, protocols 0 and 1 are allowed.
int MsIDelLogon(MS_CONN *conn, int protocol, int wait, int waitMs, void *dst, int *pDstLen) {
  const ZOR_UC *fn = cU("MsDelLogon");
  if (protocol < kFirstProtocol || protocol > kLastProtocol) {
    MS_TRC(2, cU("%s: prot out of range (%d)\n"), fn, protocol);
    return MSOP_EINVAL;
  }
  MS_TRC(2, cU("%s\n"), fn);
  ZOR_RAW req[kReqBuf] = {45, 0, 1, 1};  // MS_DEL_LOGON
  // All four texts are empty, so the record is the minimal 18 bytes and the request always has 22.
  const int len = 4 + MsIBuildLogonData(req + 4, nullptr, protocol, 0, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  const int rc = MsIOpRun(conn, fn, req, len, wait, waitMs, dst, pDstLen, nullptr, nullptr);
  ZOR_UC text[64];
  // Same condition as when setting: without waiting, or with a buffer, nothing has been confirmed
  // as removed.
  if (rc == 0 && wait != 0 && dst == nullptr)
    MS_TRC(2, cU("%s : removed %s ok\n"), fn, MsLogonText(protocol, text));
  return rc;
}
int MsDelLogon(int protocol, int wait, int waitMs) {
  return MsIDelLogon(MsGetMyConn(), protocol, wait, waitMs, nullptr, nullptr);
}
int MsRDelLogon(int h, int protocol, int wait, int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *conn) {
    return MsIDelLogon(conn, protocol, wait, waitMs, nullptr, nullptr);
  });
}
int MsDelLogonBuf(int protocol, void *dst, int *pDstLen) {
  // Tested before the null connection is used; MsIDelLogon itself takes a null dst to mean that
  // the request is to be sent.
  if (dst == nullptr || pDstLen == nullptr) return MSOP_EINVAL;
  return MsIDelLogon(nullptr, protocol, 0, 0, dst, pDstLen);
}

/* ------------------------------------------------------- virtual hosts */

namespace {
// A virtual host is kept for a logon protocol (0 to 37): any other would go
// out cut to its 16 bits, so that a delete "of protocol 65538" deleted
// protocol 2's entry. Refused as the logon operations refuse it.
bool VirtHostProtocol(const ZOR_UC *fn, int protocol) {
  // Both ends are accepted, so 37 passes while 38 and -1 are refused. The caller turns false into
  // MSOP_EINVAL before it builds anything.
  if (protocol >= kFirstProtocol && protocol <= kLastProtocol) return true;
  MS_TRC(2, cU("%s: prot out of range (%d)\n"), fn, protocol);
  return false;
}

// Header, client name, property 2 and a record naming the client again
// with the protocol and "VHOST=<n>"; the set request adds the address.
int VirtHostRequest(ZOR_RAW *req, ZOR_RAW opcode, const ZOR_UC *clientName, int vhost, int protocol,
                    const ZOR_UC *host, const NI_NODEADDR *ipv6, const int *ipv4, uint16_t port) {
  // The request buffer must come in zeroed, because just some of the 48 prefix bytes are set here
  // and the others have to be 0. Set, get and delete share this layout and differ in the opcode
  // and in the fields they pass as null or 0.
  req[0] = opcode;
  req[2] = 1;
  MsIOpName(req + 4, clientName);
  req[47] = MS_PROPERTY_VHOST;
  // Large enough for every int: "VHOST=" and "-2147483648" make 17 characters, plus the
  // terminator.
  ZOR_UC misc[32];
  snprintfUc(misc, 32, cU("VHOST=%d"), vhost);
  // The result counts the prefix too. For client "abc", vhost 7 and no host or address, the record
  // has 8 + 5 + 2 + 2 + 9 + 2 = 28 bytes and the request 76.
  return 48 +
         MsIBuildLogonData(req + 48, clientName, protocol, port, ipv6, ipv4, nullptr, host, misc);
}
}  // namespace

int MsISetVirtHost(MS_CONN *conn, const ZOR_UC *clientName, int vhost, int protocol,
                   const ZOR_UC *host, const NI_NODEADDR *pIpv6, const int *pIpv4, uint16_t port,
                   int wait, int waitMs, void *dst, int *pDstLen) {
  // All ways of setting a virtual host end here, and the range check comes first because the
  // record would keep just 16 bits of the protocol.
  const ZOR_UC *fn = cU("MsSetVirtHost");
  if (!VirtHostProtocol(fn, protocol)) return MSOP_EINVAL;
  ZOR_RAW req[kReqBuf] = {0};
  const int len = VirtHostRequest(req, 67, clientName, vhost, protocol, host, pIpv6, pIpv4, port);
  // The null reply pointers mean that nothing is read back; the outcome is the return code alone.
  const int rc = MsIOpRun(conn, fn, req, len, wait, waitMs, dst, pDstLen, nullptr, nullptr);
  if (rc == 0 && wait != 0 && dst == nullptr)
    MS_TRC(2, cU("%s : virt. host for %s set succesfully\n"), fn, MsIWho(clientName));
  return rc;
}
int MsSetVirtHost2(const ZOR_UC *clientName, int vhost, int protocol, const ZOR_UC *host,
                   const NI_NODEADDR *pIpv6, const int *pIpv4, uint16_t port, int wait,
                   int waitMs) {
  return MsISetVirtHost(MsGetMyConn(), clientName, vhost, protocol, host, pIpv6, pIpv4, port, wait,
                        waitMs, nullptr, nullptr);
}
int MsRSetVirtHost2(int h, const ZOR_UC *clientName, int vhost, int protocol, const ZOR_UC *host,
                    const NI_NODEADDR *pIpv6, const int *pIpv4, uint16_t port, int wait,
                    int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *c) {
    return MsISetVirtHost(c, clientName, vhost, protocol, host, pIpv6, pIpv4, port, wait, waitMs,
                          nullptr, nullptr);
  });
}
int MsSetVirtHostBuf2(const ZOR_UC *clientName, int vhost, int protocol, const ZOR_UC *host,
                      const NI_NODEADDR *pIpv6, const int *pIpv4, uint16_t port, void *dst,
                      int *pDstLen) {
  // The lambda builds with a null connection and without waiting, like MsSetLogon2Buf, so buffer
  // and network forms share one request builder.
  return MsIToBuf(dst, pDstLen, [&] {
    return MsISetVirtHost(nullptr, clientName, vhost, protocol, host, pIpv6, pIpv4, port, 0, 0, dst,
                          pDstLen);
  });
}
int MsSetVirtHost(const ZOR_UC *clientName, int vhost, int protocol, const ZOR_UC *host,
                  const NI_NODEADDR *addr, uint16_t port, int wait, int waitMs) {
  // Storage for the derived IPv4 address, in scope until the inner call is done. MsSetVirtHostBuf
  // below does not do this, so its bytes can differ from what this form sends.
  int v4 = 0;
  return MsSetVirtHost2(clientName, vhost, protocol, host, addr, MsIMappedV4(addr, &v4), port, wait,
                        waitMs);
}
int MsRSetVirtHost(int h, const ZOR_UC *clientName, int vhost, int protocol, const ZOR_UC *host,
                   const NI_NODEADDR *addr, uint16_t port, int wait, int waitMs) {
  int v4 = 0;
  return MsRSetVirtHost2(h, clientName, vhost, protocol, host, addr, MsIMappedV4(addr, &v4), port,
                         wait, waitMs);
}
int MsSetVirtHostBuf(const ZOR_UC *clientName, int vhost, int protocol, const ZOR_UC *host,
                     const NI_NODEADDR *addr, uint16_t port, void *dst, int *pDstLen) {
  // This form alone leaves the IPv4 field of a mapped address empty.
  return MsSetVirtHostBuf2(clientName, vhost, protocol, host, addr, nullptr, port, dst, pDstLen);
}
int MsSetVirtHostV4(const ZOR_UC *clientName, int vhost, int protocol, const ZOR_UC *host,
                    const int *pIpv4, uint16_t port, int wait, int waitMs) {
  // A null node address leaves the 18-byte IPv6 part out of the record; the address then travels
  // in the IPv4 field alone.
  return MsSetVirtHost2(clientName, vhost, protocol, host, nullptr, pIpv4, port, wait, waitMs);
}
int MsRSetVirtHostV4(int h, const ZOR_UC *clientName, int vhost, int protocol, const ZOR_UC *host,
                     const int *pIpv4, uint16_t port, int wait, int waitMs) {
  return MsRSetVirtHost2(h, clientName, vhost, protocol, host, nullptr, pIpv4, port, wait, waitMs);
}
int MsSetVirtHostBufV4(const ZOR_UC *clientName, int vhost, int protocol, const ZOR_UC *host,
                       const int *pIpv4, uint16_t port, void *dst, int *pDstLen) {
  return MsSetVirtHostBuf2(clientName, vhost, protocol, host, nullptr, pIpv4, port, dst, pDstLen);
}

int MsIGetVirtHost(MS_CONN *conn, const ZOR_UC *clientName, int vhost, int protocol, ZOR_UC *host,
                   int hostSize, NI_NODEADDR *pIpv6, int *pIpv4, uint16_t *pPort, int wait,
                   int waitMs, void *dst, int *pDstLen) {
  // The request names client, protocol and virtual host number; host, addresses and port come from
  // the record in the reply.
  const ZOR_UC *fn = cU("MsGetVirtHost");
  if (!VirtHostProtocol(fn, protocol)) return MSOP_EINVAL;
  ZOR_RAW req[kReqBuf] = {0};
  const int len =
      VirtHostRequest(req, 68, clientName, vhost, protocol, nullptr, nullptr, nullptr, 0);
  ZOR_RAW *reply = nullptr;
  int replyLen = 0;
  const int rc = MsIOpRun(conn, fn, req, len, wait, waitMs, dst, pDstLen, &reply, &replyLen);
  // As with logon entries, 0 without a reply returns with the outputs untouched.
  if (rc != 0 || reply == nullptr) return rc;
  // Scratch space that is not handed out. Passing it makes the extraction trace the reply's misc
  // text, cut to 31 characters if it is longer.
  ZOR_UC misc[32];
  // The record in the reply lies behind the same 48-byte prefix as in the request. A shorter reply
  // gives a length of 0 or less, which the extraction refuses. The caller's pointers can be passed
  // directly, since they are written on success alone.
  return MsIExtractLogon(reply + 48, replyLen - 48, nullptr, nullptr, nullptr, host, hostSize,
                         pIpv6, pIpv4, pPort, misc, 32);
}
int MsGetVirtHost2(const ZOR_UC *clientName, int vhost, int protocol, ZOR_UC *host, int hostSize,
                   NI_NODEADDR *pAddr, int *pIpv4, uint16_t *pPort, int wait, int waitMs) {
  return MsIGetVirtHost(MsGetMyConn(), clientName, vhost, protocol, host, hostSize, pAddr, pIpv4,
                        pPort, wait, waitMs, nullptr, nullptr);
}
int MsRGetVirtHost2(int h, const ZOR_UC *clientName, int vhost, int protocol, ZOR_UC *host,
                    int hostSize, NI_NODEADDR *pAddr, int *pIpv4, uint16_t *pPort, int wait,
                    int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *c) {
    return MsIGetVirtHost(c, clientName, vhost, protocol, host, hostSize, pAddr, pIpv4, pPort, wait,
                          waitMs, nullptr, nullptr);
  });
}
// Without the IPv4 output, an IPv4 host is still reported in pAddr in its node form.
int MsGetVirtHost(const ZOR_UC *clientName, int vhost, int protocol, ZOR_UC *host, int hostSize,
                  NI_NODEADDR *pAddr, uint16_t *pPort, int wait, int waitMs) {
  return MsGetVirtHost2(clientName, vhost, protocol, host, hostSize, pAddr, nullptr, pPort, wait,
                        waitMs);
}
int MsRGetVirtHost(int h, const ZOR_UC *clientName, int vhost, int protocol, ZOR_UC *host,
                   int hostSize, NI_NODEADDR *pAddr, uint16_t *pPort, int wait, int waitMs) {
  return MsRGetVirtHost2(h, clientName, vhost, protocol, host, hostSize, pAddr, nullptr, pPort,
                         wait, waitMs);
}
int MsGetVirtHostV4(const ZOR_UC *clientName, int vhost, int protocol, ZOR_UC *host, int hostSize,
                    int *pIpv4, uint16_t *pPort, int wait, int waitMs) {
  return MsGetVirtHost2(clientName, vhost, protocol, host, hostSize, nullptr, pIpv4, pPort, wait,
                        waitMs);
}
int MsRGetVirtHostV4(int h, const ZOR_UC *clientName, int vhost, int protocol, ZOR_UC *host,
                     int hostSize, int *pIpv4, uint16_t *pPort, int wait, int waitMs) {
  return MsRGetVirtHost2(h, clientName, vhost, protocol, host, hostSize, nullptr, pIpv4, pPort,
                         wait, waitMs);
}
int MsGetVirtHostBuf(const ZOR_UC *clientName, int vhost, int protocol, void *dst, int *pDstLen) {
  // Needed before the null connection goes in, for the same reason as in MsGetLogonBuf.
  if (dst == nullptr || pDstLen == nullptr) return MSOP_EINVAL;
  return MsIGetVirtHost(nullptr, clientName, vhost, protocol, nullptr, 0, nullptr, nullptr, nullptr,
                        0, 0, dst, pDstLen);
}

int MsIDelVirtHost(MS_CONN *conn, const ZOR_UC *clientName, int vhost, int protocol, int wait,
                   int waitMs, void *dst, int *pDstLen) {
  // The entry is chosen by client name, protocol and the "VHOST=<n>" text; no host or address is
  // sent, so a caller need not know them to delete it.
  const ZOR_UC *fn = cU("MsDelVirtHost");
  if (!VirtHostProtocol(fn, protocol)) return MSOP_EINVAL;
  ZOR_RAW req[kReqBuf] = {0};
  const int len =
      VirtHostRequest(req, 69, clientName, vhost, protocol, nullptr, nullptr, nullptr, 0);
  const int rc = MsIOpRun(conn, fn, req, len, wait, waitMs, dst, pDstLen, nullptr, nullptr);
  // Traces the number and not the client, and as with the other changes just after a wait without
  // a buffer.
  if (rc == 0 && wait != 0 && dst == nullptr)
    MS_TRC(2, cU("%s : removed virt. host %d ok\n"), fn, vhost);
  return rc;
}
int MsDelVirtHost(const ZOR_UC *clientName, int vhost, int protocol, int wait, int waitMs) {
  return MsIDelVirtHost(MsGetMyConn(), clientName, vhost, protocol, wait, waitMs, nullptr, nullptr);
}
int MsRDelVirtHost(int h, const ZOR_UC *clientName, int vhost, int protocol, int wait, int waitMs) {
  return MsIOnHandle(h, [&](MS_CONN *c) {
    return MsIDelVirtHost(c, clientName, vhost, protocol, wait, waitMs, nullptr, nullptr);
  });
}
int MsDelVirtHostBuf(const ZOR_UC *clientName, int vhost, int protocol, void *dst, int *pDstLen) {
  // Both pointers must be given even though wait is 0, because the buffer is the sole result of
  // this form.
  if (dst == nullptr || pDstLen == nullptr) return MSOP_EINVAL;
  return MsIDelVirtHost(nullptr, clientName, vhost, protocol, 0, 0, dst, pDstLen);
}
