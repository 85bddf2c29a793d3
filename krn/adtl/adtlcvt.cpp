// The converter pair of storage records (opcode 21), with the logon-group
// record inside a short-text value and its EBCDIC step.
#include <cstdint>
#include <cstring>

#include "i18n/zoru16/chrprim.h"
#include "krn/ad/adint.h"
#include "krn/adtl/adtl.h"
#include "krn/adtl/adtlint.h"
#include "krn/ni/ni.h"

int ad_client_is_ex = 0;

namespace {

constexpr int kEntry = 4;                // the 60-byte entry starts at the name
constexpr int kVersion = kEntry + 29;
constexpr int kEntryEnd = kEntry + 60;

char g_code_buf[32];

const char* CodeName(unsigned char code) {
  if (const char* name = AdtlCodeName(code)) return name + 5;  // without "STRG_"
  snprintf(g_code_buf, sizeof g_code_buf, "%d", code);
  return g_code_buf;
}

enum Group { kPlain, kInts, kText, kFrame, kUnknown };

Group GroupOf(unsigned char code, bool to_ext) {
  switch (code) {
    case 10: case 90: return kPlain;
    case 11: case 21: case 31: case 41: return kInts;
    case 12: case 13: case 22: case 23: case 32: case 33: case 42: case 43: return kText;
    case 15: case 16: case 17: case 20: return kFrame;
    case 51: return to_ext ? kInts : kUnknown;
    case 52: case 53: return to_ext ? kText : kUnknown;
    default: return kUnknown;
  }
}

void LgDetail(const char* fn, const unsigned char* rec) {
  if (!AdDetailOn()) return;
  int version = rec[kVersion];
  NI_NODEADDR addr;
  if (version <= 2) {
    uint32_t v4;
    memcpy(&v4, rec + kEntry + 30, 4);
    addr = NiTransIPv4ToNode(v4);
  } else {
    memcpy(addr.addr, rec + kEntry + 44, 16);
  }
  ZOR_UC text[46];
  const ZOR_UC* shown = NiAddrToStr2(&addr, text, 46, 0);
  char a7[46];
  size_t i = 0;
  for (; i + 1 < sizeof a7 && shown[i] != 0; ++i) a7[i] = static_cast<char>(shown[i]);
  a7[i] = 0;
  int port = (rec[kEntry + 38] << 8) | rec[kEntry + 39];
  AdTrcDetail("LGFAV NAME=%.*s, VERS=%d, ADDR=%s, SRV=%d, REL=%.*s\n", 20,
              reinterpret_cast<const char*>(rec + kEntry), version, a7, port, 4,
              reinterpret_cast<const char*>(rec + kEntry + 40));
  (void)fn;
}

// Carries a logon-group record; false for a version this system does not
// know (then only the header, the name and the version have been carried).
bool CarryGroup(const char* fn, const unsigned char* src, unsigned char* dst) {
  dst[kVersion] = src[kVersion];
  int version = src[kVersion];
  if (version < 1 || version > 4) {
    AdTrcFlow("%s: unknown version %d\n", fn, version);
    return false;
  }
  memcpy(dst + 24, src + 24, kVersion - 24);
  memcpy(dst + kVersion + 1, src + kVersion + 1, kEntryEnd - kVersion - 1);
  LgDetail(fn, dst);
  return true;
}

// Header and name are carried first; the value by the code's group.
void Convert(const char* fn, const void* from, void* to, bool to_ext) {
  const auto* src = static_cast<const unsigned char*>(from);
  auto* dst = static_cast<unsigned char*>(to);
  const auto* rq = static_cast<const ADTL_STRG_RQ*>(from);
  memcpy(dst, src, 24);
  AdTrcDetail("%s %s TY %d, NL %d, VO %d, VL %d, NA %.*s\n", fn, CodeName(rq->code), rq->code,
              rq->name_len, rq->value_offset, rq->value_len, 20,
              reinterpret_cast<const char*>(rq->name));
  const unsigned char* v = rq->value;
  switch (GroupOf(rq->code, to_ext)) {
    case kPlain:
      memcpy(dst + 24, v, 76);
      AdTrcDetail("%s %s\n", fn, CodeName(rq->code));
      return;
    case kInts:
      memcpy(dst + 24, v, 76);
      AdTrcDetail("%s %s VAL %d %d %d %d %d %d %d %d %d %d\n", fn, CodeName(rq->code), AdtlGetBE(v),
                  AdtlGetBE(v + 4), AdtlGetBE(v + 8), AdtlGetBE(v + 12), AdtlGetBE(v + 16), AdtlGetBE(v + 20), AdtlGetBE(v + 24),
                  AdtlGetBE(v + 28), AdtlGetBE(v + 32), AdtlGetBE(v + 36));
      return;
    case kText:
      if (memcmp(v, kAdtlLgEye, 9) != 0) {
        memcpy(dst + 24, v, 76);
        AdTrcDetail("%s VAL %.*s\n", fn, 76, reinterpret_cast<const char*>(v));
        return;
      }
      if (CarryGroup(fn, src, dst) && to_ext && ad_client_is_ex != 0) {
        A7nToE8nInPlace(dst + kEntry, 20);
        A7nToE8nInPlace(dst + kEntry + 20, 9);
        A7nToE8nInPlace(dst + kEntry + 40, 4);
      }
      return;
    case kFrame:
      memcpy(dst + 24, v, 76);
      AdTrcDetail("%s %s VAL %d %d %d %d\n", fn, CodeName(rq->code), AdtlGetBE(v), AdtlGetBE(v + 4), AdtlGetBE(v + 8),
                  AdtlGetBE(v + 12));
      return;
    case kUnknown:
      memcpy(dst + 24, v, 76);
      AdTrcDetail("%s unknown STRG type %d\n", fn, rq->code);
      return;
  }
}

static_assert(sizeof(ZOR_UC) == 1, "the 16-bit storage record layout is not built yet");

}  // namespace

const char* AdtlCodeName(unsigned char code) {
  switch (code) {
    case STRG_TYPE_READALL: return "STRG_TYPE_READALL";
    case STRG_TYPE_READALL_I: return "STRG_TYPE_READALL_I";
    case STRG_TYPE_READALL_C: return "STRG_TYPE_READALL_C";
    case STRG_TYPE_READALL_LC: return "STRG_TYPE_READALL_LC";
    case STRG_TYPE_READALL_OFFSET_I: return "STRG_TYPE_READALL_OFFSET_I";
    case STRG_TYPE_READALL_OFFSET_C: return "STRG_TYPE_READALL_OFFSET_C";
    case STRG_TYPE_READALL_OFFSET_LC: return "STRG_TYPE_READALL_OFFSET_LC";
    case STRG_TYPE_READALL_OFFSET: return "STRG_TYPE_READALL_OFFSET";
    case STRG_TYPE_READ_I: return "STRG_TYPE_READ_I";
    case STRG_TYPE_READ_C: return "STRG_TYPE_READ_C";
    case STRG_TYPE_READ_LC: return "STRG_TYPE_READ_LC";
    case STRG_TYPE_WRITE_I: return "STRG_TYPE_WRITE_I";
    case STRG_TYPE_WRITE_C: return "STRG_TYPE_WRITE_C";
    case STRG_TYPE_WRITE_LC: return "STRG_TYPE_WRITE_LC";
    case STRG_TYPE_DEL_I: return "STRG_TYPE_DEL_I";
    case STRG_TYPE_DEL_C: return "STRG_TYPE_DEL_C";
    case STRG_TYPE_DEL_LC: return "STRG_TYPE_DEL_LC";
    case STRG_TYPE_CREATE_I: return "STRG_TYPE_CREATE_I";
    case STRG_TYPE_CREATE_C: return "STRG_TYPE_CREATE_C";
    case STRG_TYPE_CREATE_LC: return "STRG_TYPE_CREATE_LC";
    case STRG_TYPE_DUMP: return "STRG_TYPE_DUMP";
    default: return nullptr;
  }
}

void AdCvtRecRzlStrgToInt(const void* external, void* internal) {
  Convert("AdCvtRecRzlStrgToInt", external, internal, false);
}

void AdCvtRecRzlStrgToExt(const void* internal, void* external) {
  Convert("AdCvtRecRzlStrgToExt", internal, external, true);
}
