// The storage file: the storage area written as tab-separated lines, and
// loaded back by executing one storage request per line through the admin
// block executor, so that every entry enters by a client's path.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "i18n/zoru16/chrprim.h"
#include "krn/ad/adint.h"
#include "krn/adtl/adtlint.h"
#include "krn/ni/ni.h"

namespace {

constexpr int kLineMax = 1024;  // a read takes at most 1023 characters
constexpr int kMaxTokens = 16;  // an I line has 12

// The file of either direction, or null (traced).
FILE *Open(const char *fn, const ZOR_UC *path, const ZOR_UC *mode) {
  if (path == nullptr) {
    AdtlTrc("%s: filename = NULL\n", fn);
    return nullptr;
  }
  FILE *f = fopenUc(path, mode);
  if (f == nullptr) {
    const int error = errno;
    char p[256];
    AdtlTrc("%s: fopenU((\"%s\") failed (%s)\n", fn, AdtlA7(path, sizeof p - 1, p),
            strerror(error));
  }
  return f;
}

/* ---------------------------------------------------------------- writing */

void PutLine(FILE *f, const ZOR_UC *line) {
#if ZOR_UC_WIDTH == 16
  char bytes[kLineMax * 3];
  int n = 0;
  UcnToUtf8nFastOverlap_2(bytes, static_cast<int>(sizeof bytes), &n, line,
                          static_cast<int>(strlenUc(line)));
  fwrite(bytes, 1, static_cast<size_t>(n), f);
#else
  fputs(line, f);
#endif
}

// A text field as the file carries it: up to its first NUL, at most n
// characters. A tab or line end inside would split the line and an empty
// field would drop a token, and either would stop a later load of the whole
// file: they are written as blanks.
template <size_t N>
const ZOR_UC *Field(const ZOR_UC *text, size_t n, ZOR_UC (&buf)[N]) {
  size_t i = 0;
  for (; i < n && i + 1 < N && text[i] != 0; ++i)
    buf[i] = (text[i] == '\t' || text[i] == '\n') ? cU(' ') : text[i];
  if (i == 0) buf[i++] = cU(' ');
  buf[i] = 0;
  return buf;
}

int Be16(const unsigned char *p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }

// A G line from a group record of a known version; false for another one.
bool FormatGroup(const STRG_TEXT_ENTRY &e, ZOR_UC *line, size_t size) {
  const auto *v = reinterpret_cast<const unsigned char *>(e.value);  // entry offset 20
  const int version = v[kAdtlGrpVersion];
  if (version < 1 || version > 4) return false;
  NI_NODEADDR addr;
  if (version <= 2) {
    uint32_t v4;
    memcpy(&v4, v + kAdtlGrpBytes, 4);
    addr = NiTransIPv4ToNode(v4);
  } else {
    memcpy(addr.addr, v + kAdtlGrpTail, 16);
  }
  ZOR_UC addr_text[46];
  const ZOR_UC *shown = NiAddrToStr2(&addr, addr_text, 46, 0);
  uint16_t net_port;
  memcpy(&net_port, v + kAdtlGrpPort, 2);
  const int port = NiHostServno(net_port);
  ZOR_UC name[ADTL_NAME_LEN + 1];
  ZOR_UC release[5];
  Field(e.name, ADTL_NAME_LEN, name);
  Field(reinterpret_cast<const ZOR_UC *>(v + kAdtlGrpRelease), 4, release);
  if (version == 1 || version == 3) {
    snprintfUc(line, size, cU("G\t%s\t%d\t%s\t%d\t%s\n"), name, version, shown, port, release);
    return true;
  }
  const unsigned char *extra =
      version == 2 ? v + kAdtlGrpTail : v + kAdtlGrpBytes + 2;  // entry 44 or 32
  snprintfUc(line, size, cU("G\t%s\t%d\t%s\t%d\t%s\t%d\t%d\t%d\t%d\n"), name, version, shown, port,
             release, extra[0], extra[1], Be16(extra + 2), Be16(extra + 4));
  return true;
}

bool IsGroup(const STRG_TEXT_ENTRY &e) {
  for (int i = 0; i < 9; ++i)
    if (e.value[i] != static_cast<unsigned char>(kAdtlLgEye[i])) return false;
  return true;
}

void WriteArea(FILE *f, const ADM_STRG_AREA *a) {
  ZOR_UC line[kLineMax];
  ZOR_UC name[ADTL_NAME_LEN + 1];
  PutLine(f, cU("# Integer storage\n"));
  for (int i = 0; i < a->int_peek; ++i) {
    const STRG_INT_ENTRY &e = a->int_tab[i];
    if (e.name[0] == 0) continue;
    const int *x = e.values;
    snprintfUc(line, kLineMax, cU("I\t%s\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\n"),
               Field(e.name, ADTL_NAME_LEN, name), x[0], x[1], x[2], x[3], x[4], x[5], x[6], x[7],
               x[8], x[9]);
    PutLine(f, line);
  }
  PutLine(f, cU("#\n"));
  PutLine(f, cU("# text storage (with logon groups)\n"));
  for (int i = 0; i < a->text_peek; ++i) {
    const STRG_TEXT_ENTRY &e = a->text_tab[i];
    if (e.name[0] == 0) continue;
    if (!IsGroup(e)) {
      ZOR_UC value[ADTL_TEXT_LEN + 1];
      snprintfUc(line, kLineMax, cU("T\t%s\t%s\n"), Field(e.name, ADTL_NAME_LEN, name),
                 Field(e.value, ADTL_TEXT_LEN, value));
    } else if (!FormatGroup(e, line, kLineMax)) {
      snprintfUc(
          line, kLineMax, cU("# unknown fav version (%d)\n"),
          static_cast<int>(reinterpret_cast<const unsigned char *>(e.value)[kAdtlGrpVersion]));
    }
    PutLine(f, line);
  }
  PutLine(f, cU("#\n"));
  PutLine(f, cU("# long text storage\n"));
  for (int i = 0; i < a->ltext_peek; ++i) {
    const STRG_LTEXT_ENTRY &e = a->ltext_tab[i];
    if (e.name[0] == 0) continue;
    ZOR_UC value[ADTL_LTEXT_LEN + 1];
    snprintfUc(line, kLineMax, cU("L\t%s\t%s\n"), Field(e.name, ADTL_NAME_LEN, name),
               Field(e.value, ADTL_LTEXT_LEN, value));
    PutLine(f, line);
  }
}

/* ---------------------------------------------------------------- loading */

// A number as the C library's atoi reads it: blanks skipped, an optional
// sign, the digits up to the first other character (none give 0), a value
// beyond the long range held at its end and then taken modulo 2^32. The
// writer's numbers read back unchanged; anything else reads as atoi would,
// with nothing undefined.
int Number(const ZOR_UC *token) {
  const ZOR_UC *p = token;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool neg = false;
  if (*p == '-' || *p == '+') neg = *p++ == '-';
  constexpr unsigned long long kMost = static_cast<unsigned long long>(LONG_MAX);
  unsigned long long v = 0;
  for (; isdigitUc(*p); ++p) {
    v = v * 10 + static_cast<unsigned>(*p - '0');
    if (v > kMost + 1) v = kMost + 1;
  }
  if (!neg && v > kMost) v = kMost;
  const uint64_t wrapped = neg ? 0 - v : v;
  return static_cast<int>(static_cast<uint32_t>(wrapped));
}

// A text token into a blank-padded field of n characters, cut at n.
void Pad(ZOR_UC *field, size_t n, const ZOR_UC *token) {
  size_t i = 0;
  for (; i < n && token[i] != 0; ++i) field[i] = token[i];
  for (; i < n; ++i) field[i] = cU(' ');
}

constexpr int kStop = AD_STRG_ERROR;  // the load stops without applying the line

// The group record's value (entry offsets 20 to 59) from a G line's tokens.
int BuildGroup(ZOR_UC *const *tok, int ntok, unsigned char *v) {
  if (ntok < 6) return kStop;
  // The writer writes versions 1 to 4 only: another builds no record.
  const int version = Number(tok[2]);
  if (version < 1 || version > 4) return kStop;
  const bool extended = version == 2 || version == 4;
  if (extended && ntok < 10) return kStop;
  // Group id and favourite type keep their low byte, the port, timeout and
  // logon count their low 16 bits.
  const int port = Number(tok[4]);
  const int gid = extended ? Number(tok[6]) : 0, fav = extended ? Number(tok[7]) : 0;
  const int timeout = extended ? Number(tok[8]) : 0, logons = extended ? Number(tok[9]) : 0;
  NI_NODEADDR addr;
  const int rc = NiStrToAddr(&addr, tok[3]);
  if (rc != 0) return rc;

  memset(v, 0, sizeof(ZOR_UC) * ADTL_TEXT_LEN);
  auto *text = reinterpret_cast<ZOR_UC *>(v);
  for (int i = 0; i < 9; ++i) text[i] = static_cast<ZOR_UC>(kAdtlLgEye[i]);
  v[kAdtlGrpVersion] = static_cast<unsigned char>(version);
  if (version <= 2) {
    const uint32_t v4 = NiTransNodeToIPv4(addr);
    memcpy(v + kAdtlGrpBytes, &v4, 4);
    memset(v + kAdtlGrpBytes + 4, ' ', 4);
  } else {
    memcpy(v + kAdtlGrpTail, addr.addr, 16);
  }
  unsigned char *extra = version == 2 ? v + kAdtlGrpTail : v + kAdtlGrpBytes + 2;
  if (extended) {
    extra[0] = static_cast<unsigned char>(gid);
    extra[1] = static_cast<unsigned char>(fav);
    extra[2] = static_cast<unsigned char>(timeout >> 8);
    extra[3] = static_cast<unsigned char>(timeout);
    extra[4] = static_cast<unsigned char>(logons >> 8);
    extra[5] = static_cast<unsigned char>(logons);
  }
  const uint16_t net_port = NiNetServno(static_cast<uint16_t>(port));
  memcpy(v + kAdtlGrpPort, &net_port, 2);
  Pad(reinterpret_cast<ZOR_UC *>(v + kAdtlGrpRelease), 4, tok[5]);
  return AD_STRG_OK;
}

// The storage request of one line; kStop (with its trace line) or
// NiStrToAddr's code when the line cannot be applied.
int LineToRequest(const ZOR_UC *path, ZOR_UC *line, ADTL_STRG_RQ *rq) {
  const ZOR_UC kind = line[0];
  ZOR_UC *tok[kMaxTokens];
  int ntok = 0;
  ZOR_UC *cursor = nullptr;
  for (ZOR_UC *t = strtok_rUc(line, cU("\t"), &cursor); t != nullptr && ntok < kMaxTokens;
       t = strtok_rUc(nullptr, cU("\t"), &cursor))
    tok[ntok++] = t;
  ZOR_UC name[ADTL_NAME_LEN];
  if (ntok >= 2) Pad(name, ADTL_NAME_LEN, tok[1]);
  switch (kind) {
    case 'I': {
      int values[10];
      if (ntok < 12) return kStop;
      for (int i = 0; i < 10; ++i) values[i] = Number(tok[2 + i]);
      return AdtlStrgBldRqCreateIntg(rq, name, values);
    }
    case 'T': {
      if (ntok < 3) return kStop;
      ZOR_UC value[ADTL_TEXT_LEN];
      Pad(value, ADTL_TEXT_LEN, tok[2]);
      return AdtlStrgBldRqWriteText(rq, name, value);
    }
    case 'G': {
      ZOR_UC value[ADTL_TEXT_LEN];
      const int rc = BuildGroup(tok, ntok, reinterpret_cast<unsigned char *>(value));
      if (rc != AD_STRG_OK) return rc;
      return AdtlStrgBldRqWriteText(rq, name, value);
    }
    case 'L': AdtlTrc("%s: not implemented\n", "AdtlDeserialize"); return kStop;
    default: {
      char p[256];
      AdtlTrc("%s: file %s not an adtl storage file\n", "AdtlDeserialize",
              AdtlA7(path, sizeof p - 1, p));
      return kStop;
    }
  }
}

// Executes one request as a block of its own with the security class of
// the loader. A result other than done or "exists" (the first line of a name
// wins) means the entry did not enter the area.
int Apply(const ADTL_STRG_RQ &rq) {
  AD_REC rec;
  AdInitRec(&rec);
  rec.opcode = AD_RZL_STRG;
  memcpy(rec.data, &rq, sizeof rq);
  AD_BLK_HEAD *block = nullptr;
  int length = 0;
  int rc = AdWriteRec(&rec, 1, &block, &length);
  if (rc != AD_O_K) return rc;
  AD_BLK_HEAD *reply = nullptr;
  int reply_length = 0;
  rc = AdExecBlkConvSec(block, length, &reply, &reply_length, 0, 2);
  if (rc != AD_O_K) return rc;
  if (reply_length != AD_HEAD_SIZE + AD_REC_SIZE) return kStop;
  const auto *answer =
      reinterpret_cast<const AD_REC_EXT *>(reinterpret_cast<const char *>(reply) + AD_HEAD_SIZE);
  if (answer->errnum != AD_STRG_OK && answer->errnum != AD_RZL_STRG_EXISTS) {
    AdTrcError(cU("adtlxx_mt"), "AdtlDeserialize: request %d refused (%d)", rq.code,
               answer->errnum);
    return kStop;
  }
  return AD_STRG_OK;
}

enum class Read { kLine, kEnd, kTooLong };

// One line without its line end. A line that does not fit the buffer is no
// line of this file: its rest would be read as a line of its own.
Read ReadLine(FILE *f, ZOR_UC *line) {
  if (fgetsUc(line, kLineMax, f) == nullptr) return Read::kEnd;
  size_t n = strlenUc(line);
  if (n > 0 && line[n - 1] == '\n') {
    line[n - 1] = 0;
    return Read::kLine;
  }
  return n + 1 >= kLineMax && !feof(f) ? Read::kTooLong : Read::kLine;
}

}  // namespace

int AdtlSerialize(const ZOR_UC *path, int minor) {
  FILE *f = Open("AdtlSerialize", path, cU("w"));
  if (f == nullptr) return AD_STRG_ERROR;
  ZOR_UC line[64];
  snprintfUc(line, 64, cU("# version 1.%d\n"), minor);
  PutLine(f, line);
  const ADM_STRG_AREA *a = AdtlArea();
  if (a == nullptr)
    PutLine(f, cU("# Adm Strg Area not initialized\n"));
  else
    WriteArea(f, a);
  // A full disk must not pass for a saved area.
  const bool failed = ferror(f) != 0;
  if (fclose(f) != 0 || failed) return AD_STRG_ERROR;
  return AD_STRG_OK;
}

int AdtlDeserialize(const ZOR_UC *path) {
  AdtlFree();
  FILE *f = Open("AdtlDeserialize", path, cU("r"));
  if (f == nullptr) return AD_STRG_ERROR;
  ZOR_UC line[kLineMax];
  int rc = AD_STRG_OK;
  for (Read r; rc == AD_STRG_OK && (r = ReadLine(f, line)) != Read::kEnd;) {
    if (r == Read::kTooLong) {
      AdTrcError(cU("adtlxx_mt"), "AdtlDeserialize: line longer than %d characters", kLineMax - 1);
      rc = kStop;
      break;
    }
    if (line[0] == '#') continue;
    ADTL_STRG_RQ rq;
    rc = LineToRequest(path, line, &rq);
    if (rc == AD_STRG_OK) rc = Apply(rq);
  }
  fclose(f);
  if (rc != AD_STRG_OK) AdtlFree();
  return rc;
}
