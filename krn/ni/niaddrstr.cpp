// Address, mask and service texts: node addresses to text and back, the
// one grammar of address patterns (prefixes and wildcards), and ports.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "i18n/zoru16/strrfb.h"
#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"

namespace {
// Turns node addresses and masks into text, and address patterns back into an address with its
// mask. Patterns are read by Parser: NiStrToAddrMask runs it, NiStrToAddr adds the demand for a
// single address, and NiStrToAddrAndPort first splits off the service and can fall back to a host
// look-up. Parser tells IPv4 from IPv6 by where a number stops, and writes straight into the
// caller's address and mask, so after a failure their contents mean nothing. The prefix of a plain
// IPv4 pattern is counted as 96 more than written, because its four bytes sit at the end of the
// 16.
constexpr const ZOR_UC *kErrText = cU("<ERR>");

// Each byte takes the part of the prefix that reaches it: with prefix 116 (IPv4 /20) bytes 0 to 13
// become 0xFF, byte 14 has 4 bits left and becomes 0xF0, byte 15 becomes 0.
void SetPrefixMask(NI_NODEADDR *mask, int prefix) {
  for (int i = 0; i < 16; ++i) {
    int bits = prefix - i * 8;
    mask->addr[i] = bits >= 8 ? 0xFF : bits <= 0 ? 0 : static_cast<ZOR_RAW>(0xFF << (8 - bits));
  }
}

// Leading one bits of a mask, and whether nothing follows them.
int PrefixLen(const NI_NODEADDR *mask, bool *contiguous) {
  int p = 0;
  while (p < 128 && (mask->addr[p / 8] & (0x80 >> (p % 8)))) ++p;
  *contiguous = true;
  for (int b = p; b < 128; ++b)
    if (mask->addr[b / 8] & (0x80 >> (b % 8))) *contiguous = false;
  return p;
}
}  // namespace

int NiAddrToStr(const NI_NODEADDR *pNodeAddr, ZOR_UC *pNodeAddrStr, unsigned bufferLen,
                unsigned char /*form*/) {
  static const ZOR_UC *fn = cU("NiAddrToStr");
  NI_CHECK_PARAM(fn, pNodeAddrStr == NULL);
  if (pNodeAddr == NULL) {
    NI_CHECK_PARAM(fn, bufferLen < NI_IPv4ADDR_STR_LEN);
    strcpy_sUc(pNodeAddrStr, bufferLen, NI_ADDR_ANY_STR_I4);
    return 0;
  }
  const ZOR_RAW *a = pNodeAddr->addr;
  if (NI_IS_ADDR_IPv4(pNodeAddr)) {
    NI_CHECK_PARAM(fn, bufferLen < NI_IPv4ADDR_STR_LEN);
    snprintf_sUc(pNodeAddrStr, bufferLen, cU("%d.%d.%d.%d"), a[12], a[13], a[14], a[15]);
    return 0;
  }
  NI_CHECK_PARAM(fn, bufferLen < NI_NODEADDR_STR_LEN);
  if (NiPAddrToNumStr(pNodeAddr, pNodeAddrStr, bufferLen) != 0) {
    snprintf_sUc(pNodeAddrStr, bufferLen, cU("%x:%x:%x:%x:%x:%x:%x:%x"), a[0] << 8 | a[1],
                 a[2] << 8 | a[3], a[4] << 8 | a[5], a[6] << 8 | a[7], a[8] << 8 | a[9],
                 a[10] << 8 | a[11], a[12] << 8 | a[13], a[14] << 8 | a[15]);
  }
  return 0;
}

// Never returns null, so the result can go straight into a trace call. When the buffer is null or
// has no room for the five characters of the error text and a terminator, the constant itself is
// returned; callers must use the result, not their buffer.
const ZOR_UC *NiAddrToStr2(const NI_NODEADDR *pNodeAddr, ZOR_UC *pNodeAddrStr, unsigned bufferLen,
                           unsigned char form) {
  int rc = NiAddrToStr(pNodeAddr, pNodeAddrStr, bufferLen, form);
  if (rc == ZOR_O_K) return pNodeAddrStr;
  NiIParamInvalid(cU("NiAddrToStr2"), cU("rc != ZOR_O_K"), cU(__FILE__), __LINE__);
  if (pNodeAddrStr && bufferLen > strlenUc(kErrText)) {
    strcpy_sUc(pNodeAddrStr, bufferLen, kErrText);
    return pNodeAddrStr;
  }
  return kErrText;
}

int NiAddrMaskToStr(const NI_NODEADDR *pNodeAddr, const NI_NODEADDR *pNodeAddrMask,
                    ZOR_UC *pNodeAddrStr, unsigned bufferLen) {
  static const ZOR_UC *fn = cU("NiAddrMaskToStr");
  NI_CHECK_PARAM(fn, pNodeAddr == NULL);
  NI_CHECK_PARAM(fn, pNodeAddrMask == NULL);
  NI_CHECK_PARAM(fn, pNodeAddrStr == NULL);
  NI_CHECK_PARAM(fn, bufferLen < NI_ADDRMASK_STR_LEN);
  int rc = NiAddrToStr(pNodeAddr, pNodeAddrStr, bufferLen, 1);
  if (rc != 0) return rc;
  size_t n = strlenUc(pNodeAddrStr);
  ZOR_UC *out = pNodeAddrStr + n;
  unsigned left = bufferLen - static_cast<unsigned>(n);
  bool contiguous;
  int p = PrefixLen(pNodeAddrMask, &contiguous);
  const ZOR_RAW *m = pNodeAddrMask->addr;
  if (NI_IS_ADDR_IPv4(pNodeAddr) && p >= 96) {
    if (contiguous)
      snprintf_sUc(out, left, cU("/%d"), p - 96);
    else
      snprintf_sUc(out, left, cU("/%d.%d.%d.%d"), m[12], m[13], m[14], m[15]);
  } else if (contiguous) {
    snprintf_sUc(out, left, cU("/%d"), p);
  } else {
    ZOR_UC maskText[NI_NODEADDR_STR_LEN];
    rc = NiAddrToStr(pNodeAddrMask, maskText, std::size(maskText), 1);
    if (rc != 0) return rc;
    snprintf_sUc(out, left, cU("/%s"), maskText);
  }
  return 0;
}

namespace {
// One parse of an address pattern. Every failure records NIEINVAL with the
// detail and traces it at level 2.
class Parser {
 public:
  Parser(const ZOR_UC *text, NI_NODEADDR *addr, NI_NODEADDR *mask)
      : text_(text), addr_(addr), mask_(mask) {}

  int Run(unsigned char *pSubnet);
  bool hasPrefix() const { return hasPrefix_; }
  bool wild() const { return wild_; }

 private:
  int Fail(const ZOR_UC *fmt, ...) ZOR_UC_PRINTF(2, 3);
  int ParseIPv4(const ZOR_UC *pos, bool atStart);

  static constexpr const ZOR_UC *fn = cU("NiStrToAddrMask");
  const ZOR_UC *text_;
  NI_NODEADDR *addr_;
  NI_NODEADDR *mask_;
  // Copy of the text that may be cut at the slash, while text_ stays whole for the messages. It is
  // zero-filled, so up to 49 characters are terminated without a further write.
  ZOR_UC work_[50] = {};
  bool hasPrefix_ = false;
  int prefix_ = 0;
  bool wild_ = false;
};

int Parser::Fail(const ZOR_UC *fmt, ...) {
  ZOR_UC detail[400];
  va_list ap;
  va_start(ap, fmt);
  vsnprintfUc(detail, std::size(detail), fmt, ap);
  va_end(ap);
  // The detail holds text from the caller, so it is passed as an argument of "%s"; a percent sign
  // in it is then not read as a format.
  NI_ERR_SET(NIEINVAL, cU("%s"), detail);
  NI_TRC(nullptr, 2, cU("%s\n"), detail);
  return NIEINVAL;
}

// Reads dotted fields into bytes 12 to 15. atStart is true for a plain IPv4 pattern, which
// replaces the whole address and rebuilds the mask for its own prefix. It is false for the dotted
// tail of an IPv6 address, where the caller has filled the first 12 bytes and the prefix already
// counts all 128 bits.
int Parser::ParseIPv4(const ZOR_UC *pos, bool atStart) {
  if (atStart) {
    *addr_ = NI_ADDR_ANY_I4_INIT;
    if (hasPrefix_) {
      if (prefix_ > 32) return Fail(cU("%s: invalid prefix in '%s' (%d)"), fn, text_, prefix_);
      prefix_ += 96;
      SetPrefixMask(mask_, prefix_);
    }
  }
  int bi = 12;
  for (;;) {
    const ZOR_UC *dot = strchrUc(pos, '.');
    size_t flen = dot ? static_cast<size_t>(dot - pos) : strlenUc(pos);
    // An empty field ends a shortened network, which needs a prefix that the given fields cover:
    // 10/8 stops at bi 13 with prefix 104, and 13 * 8 is 104, so the rest is zeroed. 10.1/24 stops
    // at bi 14, 112 bits for a prefix of 120, and is refused.
    if (flen == 0) {
      if (!hasPrefix_) return Fail(cU("%s: invalid length of '%s' (%d)"), fn, text_, bi);
      if (bi * 8 < prefix_) return Fail(cU("%s: invalid prefix in '%s' (%d)"), fn, text_, prefix_);
      for (int i = bi; i < 16; ++i) addr_->addr[i] = 0;
      if (*pos != 0) return Fail(cU("%s: invalid character in '%s' (%d)"), fn, text_, bi);
      return 0;
    }
    if (flen == 1 && *pos == '*') {
      // Prefix and wildcards both define the mask, so a pattern may use only one of them.
      if (hasPrefix_) return Fail(cU("%s: invalid wildcards in '%s'"), fn, text_);
      addr_->addr[bi] = 0;
      mask_->addr[bi] = 0;
      wild_ = true;
    } else if (flen <= 3) {
      int v = 0;
      for (size_t k = 0; k < flen; ++k) {
        if (!isdigitUc(pos[k]))
          return Fail(cU("%s: invalid character in '%s' (%d)"), fn, text_, bi);
        v = v * 10 + (pos[k] - '0');
      }
      if (v > 255) return Fail(cU("%s: invalid value in '%s' (%d;%d)"), fn, text_, bi, v);
      addr_->addr[bi] = static_cast<ZOR_RAW>(v);
    } else if (flen == 8) {
      // Eight characters are one field in binary: 11xxxxxx gives address 0xC0 and mask 0xC0, which
      // matches 192 to 255.
      ZOR_RAW a = 0;
      for (int k = 0; k < 8; ++k) {
        ZOR_RAW bit = static_cast<ZOR_RAW>(0x80 >> k);
        switch (pos[k]) {
          case '1': a |= bit; break;
          case '0': break;
          case 'x':
            if (hasPrefix_) return Fail(cU("%s: invalid wildcards in '%s'"), fn, text_);
            mask_->addr[bi] &= static_cast<ZOR_RAW>(~bit);
            wild_ = true;
            break;
          default: return Fail(cU("%s: invalid character in '%s' (%d)"), fn, text_, bi);
        }
      }
      addr_->addr[bi] = a;
    } else {
      return Fail(cU("%s: invalid character in '%s' (%d;%d)"), fn, text_, bi,
                  static_cast<int>(flen));
    }
    ++bi;
    pos += flen;
    if (bi == 16) {
      if (*pos != 0) return Fail(cU("%s: invalid character in '%s' (%d)"), fn, text_, bi);
      return 0;
    }
    if (*pos == '.') ++pos;
    // At the end of the text the next field is empty and ends the address.
  }
}

int Parser::Run(unsigned char *pSubnet) {
  // Filler until the fields are written; a text refused for its length leaves it in the caller's
  // address. The mask starts as all ones, which stays for a pattern without prefix or wildcard:
  // exactly one address.
  memset(addr_->addr, 0xAB, 16);
  memset(mask_->addr, 0xFF, 16);
  // The message names the text's real length, not the part that was read.
  size_t len = strlenUc(text_);
  // The lower limit also refuses a lone "*", which NiStrToAddrAndPort handles itself before it
  // calls here.
  if (len < 2 || len >= std::size(work_))
    return Fail(cU("%s: invalid string length of '%s' (%d)"), fn, text_, static_cast<int>(len));
  memcpyUc(work_, text_, len);

  if (ZOR_UC *slash = strchrUc(work_, '/')) {
    const ZOR_UC *d = slash + 1;
    if (!isdigitUc(*d)) return Fail(cU("%s: invalid prefix in '%s'"), fn, text_);
    long v = 0;
    for (; *d; ++d) {
      if (!isdigitUc(*d)) return Fail(cU("%s: invalid prefix in '%s'"), fn, text_);
      if (v <= 1000) v = v * 10 + (*d - '0');  // anything past 128 is refused below
    }
    if (v > 128) return Fail(cU("%s: invalid prefix in '%s' (%d)"), fn, text_, static_cast<int>(v));
    *slash = 0;
    hasPrefix_ = true;
    prefix_ = static_cast<int>(v);
    SetPrefixMask(mask_, prefix_);
  }

  // A lone decimal number up to 255 with at most 8 prefix bits is an IPv4
  // network (10/8), not an IPv6 prefix (10/16 is 10::/16).
  {
    ZOR_UC *e16;
    ZOR_UC *e10;
    long h = strtolUc(work_, &e16, 16);
    long d = strtolUc(work_, &e10, 10);
    // Reading the same digits as hex still gives the right limit: 255 becomes 0x255, just below
    // 0x256, and 256 does not pass. e10 == e16 fails when a hex letter occurs, so "ff/8" goes on
    // to IPv6.
    if (e16 != work_ && *e16 == 0 && h < 0x256 && d >= 0 && e10 == e16 &&
        (!hasPrefix_ || prefix_ <= 8)) {
      int rc = ParseIPv4(work_, true);
      if (rc == 0 && pSubnet) *pSubnet = (hasPrefix_ || wild_) ? 1 : 0;
      return rc;
    }
  }

  uint16_t groups[8] = {};
  int ng = 0;
  bool dbl = false;
  const ZOR_UC *pos = work_;
  bool afterColon = false;
  if (*pos == ':') {  // ":..." begins with a zero group
    groups[ng++] = 0;
    ++pos;
    afterColon = true;
  }
  for (;;) {
    if (afterColon && *pos == ':') {
      if (dbl) return Fail(cU("%s: invalid multiple group in '%s'"), fn, text_);
      dbl = true;
      const ZOR_UC *rest = pos + 1;
      int toCome = 0;
      if (*rest) {
        toCome = 1;
        for (const ZOR_UC *c = rest; *c; ++c)
          if (*c == ':') ++toCome;
        if (strchrUc(rest, '.')) ++toCome;
      }
      int insert = 8 - ng - toCome;
      if (insert < 1) return Fail(cU("%s: invalid length of '%s' (%d)"), fn, text_, ng);
      for (int i = 0; i < insert; ++i) groups[ng++] = 0;
      pos = rest;
      if (*pos == 0) break;  // "x::" ends with the inserted zeros
      afterColon = false;
      continue;
    }
    ZOR_UC *end;
    errno = 0;
    // Where the number stops decides what it is: at a colon an IPv6 group, at a dot, x or star
    // part of an IPv4 pattern, at the end of the text the last group.
    long v = strtolUc(pos, &end, 16);
    ZOR_UC c = *end;
    if (end != pos && c == ':') {
      if (v < 0 || v > 0xFFFF)
        return Fail(cU("%s: invalid value in '%s' (%d;%d)"), fn, text_, ng,
                    static_cast<int>(v > INT_MAX ? INT_MAX : v));
      if (ng >= 7) return Fail(cU("%s: invalid length of '%s' (%d)"), fn, text_, ng);
      groups[ng++] = static_cast<uint16_t>(v);
      pos = end + 1;
      afterColon = true;
      if (*pos == 0) {
        // A single colon at the end stands for one zero group and is taken only when exactly that
        // one is missing.
        if (ng != 7) return Fail(cU("%s: invalid length of '%s' (%d)"), fn, text_, ng);
        groups[ng++] = 0;
        break;
      }
      continue;
    }
    if (c == '.' || c == 'x' || c == '*') {
      if (pos == work_) {
        int rc = ParseIPv4(work_, true);
        if (rc == 0 && pSubnet) *pSubnet = (hasPrefix_ || wild_) ? 1 : 0;
        return rc;
      }
      // A dotted tail fills the last two of eight groups, so six must stand before it, counting
      // those inserted for "::".
      if (ng != 6) return Fail(cU("%s: invalid length of '%s' (%d)"), fn, text_, ng);
      for (int i = 0; i < 6; ++i) {
        addr_->addr[2 * i] = static_cast<ZOR_RAW>(groups[i] >> 8);
        addr_->addr[2 * i + 1] = static_cast<ZOR_RAW>(groups[i]);
      }
      int rc = ParseIPv4(pos, false);
      if (rc == 0 && pSubnet) *pSubnet = (hasPrefix_ || wild_) ? 1 : 0;
      return rc;
    }
    if (end != pos && c == 0) {
      if (v < 0 || v > 0xFFFF)
        return Fail(cU("%s: invalid value in '%s' (%d;%d)"), fn, text_, ng,
                    static_cast<int>(v > INT_MAX ? INT_MAX : v));
      groups[ng++] = static_cast<uint16_t>(v);
      if (ng == 8) break;
      // Fewer than eight groups are accepted only as a shortened network whose prefix the given
      // groups cover: 10/16 becomes 10::/16, while 10/20 is refused because one group holds 16
      // bits.
      if (dbl || !hasPrefix_) return Fail(cU("%s: invalid length of '%s' (%d)"), fn, text_, ng);
      if (prefix_ > 16 * ng) return Fail(cU("%s: invalid prefix in '%s' (%d)"), fn, text_, prefix_);
      while (ng < 8) groups[ng++] = 0;
      break;
    }
    return Fail(cU("%s: invalid character in '%s' (%d)"), fn, text_, ng);
  }
  for (int i = 0; i < 8; ++i) {
    addr_->addr[2 * i] = static_cast<ZOR_RAW>(groups[i] >> 8);
    addr_->addr[2 * i + 1] = static_cast<ZOR_RAW>(groups[i]);
  }
  // Even /128 sets the flag, so NiStrToAddr refuses ::1/128 although it names one address.
  if (pSubnet) *pSubnet = (hasPrefix_ || wild_) ? 1 : 0;
  return 0;
}
}  // namespace

int NiStrToAddrMask(const ZOR_UC *pNodeAddrStr, NI_NODEADDR *pNodeAddr, NI_NODEADDR *pNodeAddrMask,
                    unsigned char *pSubnet) {
  static const ZOR_UC *fn = cU("NiStrToAddrMask");
  NI_CHECK_PARAM(fn, pNodeAddr == NULL);
  NI_CHECK_PARAM(fn, pNodeAddrStr == NULL);
  NI_CHECK_PARAM(fn, pNodeAddrMask == NULL);
  unsigned char subnet = 0;
  Parser parser(pNodeAddrStr, pNodeAddr, pNodeAddrMask);
  int rc = parser.Run(&subnet);
  if (rc != 0) return rc;
  if (pSubnet) *pSubnet = subnet;
  if (ct_level >= 3) {
    ZOR_UC text[NI_ADDRMASK_STR_LEN];
    NiAddrMaskToStr(pNodeAddr, pNodeAddrMask, text, std::size(text));
    NI_TRC(nullptr, 3, cU("%s: '%s' -> %s (%d/%d)\n"), fn, pNodeAddrStr, text,
           parser.hasPrefix() ? 1 : 0, parser.wild() ? 1 : 0);
  }
  return 0;
}

// Runs the full pattern parser and then refuses any prefix or wildcard; pNodeAddr is already
// overwritten when that happens.
int NiStrToAddr(NI_NODEADDR *pNodeAddr, const ZOR_UC *pNodeAddrStr) {
  static const ZOR_UC *fn = cU("NiStrToAddr");
  NI_CHECK_PARAM(fn, pNodeAddr == NULL);
  NI_CHECK_PARAM(fn, pNodeAddrStr == NULL);
  NI_NODEADDR mask;
  unsigned char subnet = 0;
  int rc = NiStrToAddrMask(pNodeAddrStr, pNodeAddr, &mask, &subnet);
  if (rc != 0) return rc;
  if (subnet) {
    NI_ERR_SET(NIEINVAL, cU("%s: address '%s' with subnet prefix"), fn, pNodeAddrStr);
    NI_TRC(nullptr, 2, cU("%s: address '%s' with subnet prefix\n"), fn, pNodeAddrStr);
    return NIEINVAL;
  }
  return 0;
}

// Splits the text into host and service, then resolves the service first and the host after it. A
// host without a service gives port 0. pMask decides whether patterns and "*" are allowed: without
// it the host goes straight to NiIGetNodeAddr. *pHostPort is written only on success.
int NiStrToAddrAndPort(const ZOR_UC *pStr, NI_NODEADDR *pNodeAddr, NI_NODEADDR *pMask,
                       uint16_t *pHostPort) {
  static const ZOR_UC *fn = cU("NiStrToAddrAndPort");
  NI_CHECK_PARAM(fn, pStr == NULL);
  NI_CHECK_PARAM(fn, pNodeAddr == NULL);
  ZOR_UC work[98];
  size_t len = strlenUc(pStr);
  if (len < 1 || len >= std::size(work)) {
    NI_ERR_SET(NIEINVAL, cU("%s: invalid string length of '%s' (%d)"), fn, pStr,
               static_cast<int>(len));
    NI_TRC(nullptr, 2, cU("%s: invalid string length of '%s' (%d)\n"), fn, pStr,
           static_cast<int>(len));
    return NIEINVAL;
  }
  memcpyUc(work, pStr, len);
  work[len] = 0;
  ZOR_UC *host = work;
  ZOR_UC *serv = nullptr;
  if (ZOR_UC *rb = strchrUc(work, ']')) {
    if (work[0] != '[') {
      NI_ERR_SET(NIEINVAL, cU("%s: invalid square brackets in '%s'"), fn, pStr);
      NI_TRC(nullptr, 2, cU("%s: invalid square brackets in '%s'\n"), fn, pStr);
      return NIEINVAL;
    }
    host = work + 1;
    *rb = 0;
    if (rb[1] == ':') {
      serv = rb + 2;
    } else if (rb[1] != 0) {
      NI_ERR_SET(NIEINVAL, cU("%s: invalid service in '%s'"), fn, pStr);
      NI_TRC(nullptr, 2, cU("%s: invalid service in '%s'\n"), fn, pStr);
      return NIEINVAL;
    }
  } else {
    ZOR_UC *c1 = strchrUc(work, ':');
    // Exactly one colon separates a service; with two or more the text is taken as a bare IPv6
    // address, so ::1 stays whole and a service behind an IPv6 address needs brackets, as in
    // [::1]:3200.
    if (c1 && !strchrUc(c1 + 1, ':')) {
      *c1 = 0;
      serv = c1 + 1;
    }
  }
  if (serv)
    NI_TRC(nullptr, 3, cU("%s: '%s' -> host='%s'; serv='%s'\n"), fn, pStr, host, serv);
  else
    NI_TRC(nullptr, 3, cU("%s: '%s' -> host='%s'; serv=NULL\n"), fn, pStr, host);

  uint16_t netPort = 0;
  if (serv) {
    int rc = NiIGetServNo(serv, &netPort, 0, nullptr);
    if (rc != 0) {
      NI_TRC(nullptr, 2, cU("%s: service invalid or unknown '%s' (%s; rc=%d)\n"), fn, serv, pStr,
             rc);
      return rc;
    }
  }
  if (strcmpUc(host, cU("*")) == 0) {
    if (pMask == NULL) {
      NI_ERR_SET(NIEINVAL, cU("%s: wildcard host '%s'"), fn, pStr);
      NI_TRC(nullptr, 2, cU("%s: wildcard host '%s' (%p)\n"), fn, pStr, static_cast<void *>(pMask));
      return NIEINVAL;
    }
    *pNodeAddr = NI_ADDR_ANY_INIT;
    memset(pMask->addr, 0, 16);
    if (!NiIsIPv6Activated()) memset(pMask->addr, 0xFF, 12);  // every IPv4 address
  } else {
    // A host that is no pattern may still be a name, so the parser's failure is cleared before the
    // look-up. Starting at -1 sends a call without a mask to the look-up as well.
    int rc = -1;
    if (pMask) {
      rc = NiStrToAddrMask(host, pNodeAddr, pMask, nullptr);
      if (rc != 0) ErrClear();
    }
    if (rc != 0) {
      rc = NiIGetNodeAddr(host, NI_PROTO_FAM_UNSPEC, pNodeAddr, 0, nullptr);
      if (rc != 0) {
        NI_TRC(nullptr, 2, cU("%s: host invalid or unknown '%s' (%s; rc=%d; %p)\n"), fn, host, pStr,
               rc, static_cast<void *>(pMask));
        return rc;
      }
      // A looked-up host is one address, so every bit must match; this also replaces what the
      // failed parse left in the mask.
      if (pMask) memset(pMask->addr, 0xFF, 16);
    }
  }
  if (pHostPort) *pHostPort = static_cast<uint16_t>(NiHostServno(netPort));
  return 0;
}

// Compares the parsed addresses, so different spellings are equal: ::1 and 0:0:0:0:0:0:0:1 match.
// A text that does not parse, or has a prefix or wildcard, matches nothing, not even itself; host
// names are not looked up.
int NiAddrStrMatch(const ZOR_UC *pNodeAddrStrA, const ZOR_UC *pNodeAddrStrB) {
  static const ZOR_UC *fn = cU("NiAddrStrMatch");
  if (pNodeAddrStrA == NULL)
    return NiIParamInvalid(fn, cU("pNodeAddrStrA == NULL"), cU(__FILE__), __LINE__), 0;
  if (pNodeAddrStrB == NULL)
    return NiIParamInvalid(fn, cU("pNodeAddrStrB == NULL"), cU(__FILE__), __LINE__), 0;
  NI_NODEADDR a, b;
  if (NiStrToAddr(&a, pNodeAddrStrA) != 0 || NiStrToAddr(&b, pNodeAddrStrB) != 0) return 0;
  return NI_ADDR_EQUAL(&a, &b) ? 1 : 0;
}

int NiServToStr(uint16_t hostPort, ZOR_UC *pServNoStr, unsigned bufferLen) {
  static const ZOR_UC *fn = cU("NiServToStr");
  NI_CHECK_PARAM(fn, pServNoStr == NULL);
  NI_CHECK_PARAM(fn, bufferLen < NI_SERVNO_STR_LEN);
  snprintf_sUc(pServNoStr, bufferLen, cU("%d"), static_cast<int>(hostPort));
  return 0;
}

// On failure returns the constant error text instead of the buffer, so the result is never null.
const ZOR_UC *NiServToStr2(uint16_t hostPort, ZOR_UC *pServNoStr, unsigned bufferLen) {
  return NiServToStr(hostPort, pServNoStr, bufferLen) == 0 ? pServNoStr : kErrText;
}
