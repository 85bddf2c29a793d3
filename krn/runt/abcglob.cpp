// Global settings of the language runtime: currency decimals, the task
// area, the system-information record, the platform checks and the message
// exit.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "i18n/zoru16/u16text.h"
#include "krn/rscp/core/rscpint.h"
#include "krn/runt/rtint.h"
#include "krn/runt/runt.h"
#include "zoruc.h"

zf_ztta_t zf_ztta;

namespace {

const ZOR_UC kWhat[] = cU("@(#) abcglob.cpp\t20.60 ZOR 98/12/03");

struct Currency {
  const ZOR_UC *key;  // 5 characters
  int decimals;
};
const Currency kCurrencies[] = {
    {cU("LIT  "), 0}, {cU("ITL  "), 0}, {cU("BFR  "), 0}, {cU("BEF  "), 0}, {cU("PTAS "), 0},
    {cU("PTS  "), 0}, {cU("ESB  "), 0}, {cU("YEN  "), 0}, {cU("KUD  "), 3}, {cU("#0   "), 0},
    {cU("#1   "), 1}, {cU("#2   "), 2}, {cU("#3   "), 3}, {cU("#4   "), 4}, {cU("#5   "), 5},
};

ZOR_UC rfcsi[ZF_RFCSI_LEN + 1];
// The area is filled once: two first callers at once both wait for the one
// fill (a flag tested and then set let the second read a half-filled area).
std::once_flag rfcsiFilled;
ZOR_UC codepageSetting = cU(' ');
unsigned versionMajor, versionMinor;

const char kWrongInt[] = " *\n * Wrong int format in zortype.h\n *\n";
const char kWrongFloat[] = " *\n * Wrong float format in zortype.h\n *\n";

// Writes text blank padded into characters from..to (1-based, inclusive).
void Put(int from, int to, const ZOR_UC *text) {
  rscpFill(rfcsi + from - 1, to - from + 1, text, rscpLen(text));
}

bool LittleEndian() {
  const uint32_t one = 1;
  unsigned char first;
  memcpy(&first, &one, 1);
  return first == 1;
}

bool IeeeDouble() {
  static const unsigned char expected[8] = {0xFA, 0x66, 0xF6, 0xD4, 0x45, 0x65, 0xFE, 0x3E};
  volatile double probe = 2.89875e-05;
  double value = probe;
  return memcmp(&value, expected, sizeof expected) == 0;
}

int SetUpTaskArea(const void *globals) {
  if (globals != nullptr) zf_ztta.globals = globals;
  zf_ztta.size = zf_ztta.maxSize = ZF_ZTTA_SIZE;
  // A second set-up must not leak the first area.
  if (zf_ztta.start != nullptr) rstg_free(2, zf_ztta.start, 254, 0);
  zf_ztta.start = rstg_get(2, 0, cU("*ZTTA*"), ZF_ZTTA_SIZE, 0, 0);
  zf_ztta.current = zf_ztta.start;
  rscpFill(zf_ztta.client, 2, cU("00"), 2);
  rscpFill(zf_ztta.mode, 1, cU("0"), 1);
  rscpFill(zf_ztta.spare, 4, nullptr, 0);
  rscpFill(zf_ztta.user, 8, cU("ZIFAUSER"), 8);
  rscpFill(zf_ztta.kind, 1, cU("D"), 1);
  return 0;
}

}  // namespace

int zor_gdec(const ZOR_UC *key, int flag) {
  if (flag == 1) return 2;
  for (const Currency &c : kCurrencies)
    if (memcmp(c.key, key, 5 * sizeof(ZOR_UC)) == 0) return c.decimals;
  return 2;
}

int zf_initztta() { return SetUpTaskArea(rfcsi); }
int zf_initztta_after_zorinit() { return SetUpTaskArea(nullptr); }

ZOR_UC *zf_rfcsi() {
  std::call_once(rfcsiFilled, [] {
    rscpFill(rfcsi, ZF_RFCSI_LEN, nullptr, 0);
    rfcsi[ZF_RFCSI_LEN] = 0;
    Put(1, 3, cU("011"));
    Put(116, 120, cU(" 1025"));
    Put(153, 156, cU("721"));
    Put(112, 115, cU("721"));
  });
  // The release field is put back when a caller changed it; a field as it
  // should be is not written again, so that readers of the area on other
  // threads never meet a write.
  ZOR_UC release[4];
  rscpFill(release, 4, cU("721"), 3);
  if (memcmp(rfcsi + 111, release, sizeof release) != 0) Put(112, 115, cU("721"));
  return rfcsi;
}

int zf_svers(int flag) {
  ZOR_UC *record = zf_rfcsi();
  // The what-string holds the module name with its extension, so the
  // version is not found and stays 0, as it always has.
  if (sscanf(UcsToA7sVola(kWhat), "@(#)abcglob %u.%u", &versionMajor, &versionMinor) != 2)
    versionMajor = versionMinor = 0;
  // A wrong format used to end the process; the caller gets 1 instead.
  if (!LittleEndian()) {
    fputs(kWrongInt, stderr);
    return 1;
  }
  if (!IeeeDouble()) {
    fputs(kWrongFloat, stderr);
    return 1;
  }
  ZOR_UC node[256], system[64];
  RtPSystemNames(node, 256, system, 64);
  rscpFill(record + 3, 4, zf_getcodp(), 4);
  Put(8, 10, cU("LIT"));
  Put(11, 13, cU("IE3"));
  Put(46, 53, node);
  Put(157, 188, node);
  Put(121, 130, system);
  if (flag != 0) return 0;
  const ZOR_UC *env = getenvUc(cU("ZOR_CODEPAGE"));
  if (env != nullptr) {
    // A value shorter than four characters is padded, never read beyond.
    ZOR_UC cp[4];
    int len = static_cast<int>(strnlenUc(env, 4));
    rscpFill(cp, 4, env, len);
    zf_setcodp(cp);
    codepageSetting = len == 4 && env[4] != 0 ? env[4] : cU(' ');
  }
  return 0;
}

ZOR_UC zf_codepage_setting() { return codepageSetting; }

int float_test() {
  if (IeeeDouble()) return 0;
  fputs(kWrongFloat, stderr);
  return 1;
}

void zor_dext(int kind, const ZOR_UC *area, int msgno, int, int count, ...) {
  if (area != nullptr && area[0] != 0 && area[1] == cU('Y') &&
      (area[0] == cU('S') || area[0] == cU('$')))
    return;
  static const char kinds[] = "EWIADecmSX";
  char letter = kind >= 0 && kind <= 9 ? kinds[kind] : '?';
  fprintfText(stderr, cU("Message code %c %2.2s%03d.\n"), letter, area != nullptr ? area : cU(""),
              msgno);
  if (count > 0) {
    fprintfText(stderr, cU("%d parameters :\n"), count);
    va_list args;
    va_start(args, count);
    for (int i = 0; i < count && i < 3; ++i) {
      const ZOR_UC *text = va_arg(args, const ZOR_UC *);
      int len = va_arg(args, int);
      if (text == nullptr) text = cU("");
      if (len < 0) len = rscpLen(text);
      fprintfText(stderr, cU("  %d:  %.*s\n"), i + 1, len, text);
    }
    va_end(args);
  }
  // The kernel ended the process here with the message number as status;
  // inside a Java process the message is all this exit does.
}
