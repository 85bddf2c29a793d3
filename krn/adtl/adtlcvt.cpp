// The converter pair of storage records (opcode 21), with the logon-group
// record inside a short-text value and its EBCDIC step.
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "i18n/zoru16/chrprim.h"
#include "krn/ad/adint.h"
#include "krn/adtl/adtl.h"
#include "krn/adtl/adtlint.h"
#include "krn/ni/ni.h"

int ad_client_is_ex = 0;

namespace {

constexpr int kEntry = 4;              // the 60-byte entry starts at the name
constexpr int kVersion = kEntry + 29;  // external offsets of the group record
constexpr int kValue = 24;             // the external value

char g_code_buf[32];

const char *CodeName(unsigned char code) {
  if (const char *name = AdtlCodeName(code)) return name + 5;  // without "STRG_"
  snprintf(g_code_buf, sizeof g_code_buf, "%d", code);
  return g_code_buf;
}

// A group record's fields after the version: external offset, internal
// offset (bytes of ADTL_STRG_RQ), width in characters or bytes.
struct GroupField {
  int ext;
  size_t in;
  int width;
  bool text;
};
constexpr size_t kValueIn = offsetof(ADTL_STRG_RQ, value);
constexpr size_t kVersionIn = kValueIn + kAdtlGrpVersion;
constexpr GroupField kGroupFields[] = {
    {kValue, kValueIn, 9, true},                         // "LG_EYECAT"
    {kVersion + 1, kValueIn + kAdtlGrpBytes, 8, false},  // IPv4 or group id, type, timeout, logons
    {kEntry + 38, kValueIn + kAdtlGrpPort, 2, false},    // port
    {kEntry + 40, kValueIn + kAdtlGrpRelease, 4, true},  // release
    {kEntry + 44, kValueIn + kAdtlGrpTail, 16, false},   // IPv6 or the version-2 fields
};
static_assert(sizeof(ZOR_UC) != 1 ||
              (kVersionIn == kVersion && kValueIn + kAdtlGrpTail == kEntry + 44));

enum Group { kPlain, kInts, kText, kFrame, kUnknown, kUnknownText };

Group GroupOf(unsigned char code, bool to_ext) {
  switch (code) {
    case 10:
    case 90: return kPlain;
    case 11:
    case 21:
    case 31:
    case 41: return kInts;
    case 12:
    case 13:
    case 22:
    case 23:
    case 32:
    case 33:
    case 42:
    case 43: return kText;
    case 15:
    case 16:
    case 17:
    case 20: return kFrame;
    case 51: return to_ext ? kInts : kUnknown;
#if ZOR_UC_WIDTH == 16
    // A text create coming in is traced as unknown, as where the system
    // character is 8 bits wide, but its value is text all the same: the
    // store takes it in system text.
    case 52:
    case 53: return to_ext ? kText : kUnknownText;
#else
    case 52:
    case 53: return to_ext ? kText : kUnknown;
#endif
    default: return kUnknown;
  }
}

// The external record, as the trace shows it.
void LgDetail(const unsigned char *rec) {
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
  char a7[46];
  AdtlA7(NiAddrToStr2(&addr, text, 46, 0), 46, a7);
  int port = (rec[kEntry + 38] << 8) | rec[kEntry + 39];
  AdTrcDetail("LGFAV NAME=%.*s, VERS=%d, ADDR=%s, SRV=%d, REL=%.*s\n", 20,
              reinterpret_cast<const char *>(rec + kEntry), version, a7, port, 4,
              reinterpret_cast<const char *>(rec + kEntry + 40));
}

// Carries a logon-group record; false for a version this system does not
// know (then only the header, the name and the version have been carried).
bool CarryGroup(const char *fn, const unsigned char *src, unsigned char *dst, bool to_ext) {
  const unsigned char version = to_ext ? src[kVersionIn] : src[kVersion];
  (to_ext ? dst[kVersion] : dst[kVersionIn]) = version;
  if (version < 1 || version > 4) {
    AdTrcFlow("%s: unknown version %d\n", fn, version);
    return false;
  }
  for (const GroupField &f : kGroupFields) {
    if (!f.text)
      memcpy(dst + (to_ext ? f.ext : f.in), src + (to_ext ? f.in : f.ext),
             static_cast<size_t>(f.width));
    else if (to_ext)
      AdTextToExt(reinterpret_cast<const ZOR_UC *>(src + f.in),
                  reinterpret_cast<char *>(dst + f.ext), f.width);
    else
      AdTextToInt(reinterpret_cast<const char *>(src + f.ext),
                  reinterpret_cast<ZOR_UC *>(dst + f.in), f.width);
  }
  LgDetail(to_ext ? dst : src);
  return true;
}

// Whether a text value begins with the group record's eyecatcher: of an
// internal record, or of the external one at from.
bool IsGroup(const void *from, bool internal) {
  for (int i = 0; i < 9; ++i) {
    const unsigned c = internal ? static_cast<std::make_unsigned_t<ZOR_UC>>(
                                      AdtlTextValue(static_cast<const ADTL_STRG_RQ *>(from))[i])
                                : static_cast<const unsigned char *>(from)[kValue + i];
    if (c != static_cast<unsigned char>(kAdtlLgEye[i])) return false;
  }
  return true;
}

// Header and name are carried first; the value by the code's group. from
// and to are the records' data: to_ext from internal to external form.
void Convert(const char *fn, const void *from, void *to, bool to_ext) {
  const auto *src = static_cast<const unsigned char *>(from);
  auto *dst = static_cast<unsigned char *>(to);
  const auto *rq = static_cast<const ADTL_STRG_RQ *>(from);
  char name[ADTL_NAME_LEN + 1];
  if (to_ext)
    AdtlA7(rq->name, ADTL_NAME_LEN, name);
  else
    snprintf(name, sizeof name, "%.*s", ADTL_NAME_LEN,
             reinterpret_cast<const char *>(src + kEntry));
  AdTrcDetail("%s %s TY %d, NL %d, VO %d, VL %d, NA %.*s\n", fn, CodeName(rq->code), rq->code,
              rq->name_len, rq->value_offset, rq->value_len, 20, name);
  memcpy(dst, src, 4);
  auto *rq_out = static_cast<ADTL_STRG_RQ *>(to);
  if (to_ext)
    AdTextToExt(rq->name, reinterpret_cast<char *>(dst + kEntry), ADTL_NAME_LEN);
  else
    AdTextToInt(reinterpret_cast<const char *>(src + kEntry), rq_out->name, ADTL_NAME_LEN);
  // The value: internal after the name, external at 24.
  const unsigned char *v = to_ext ? rq->value : src + kValue;
  unsigned char *v_out = to_ext ? dst + kValue : rq_out->value;
  const Group group = GroupOf(rq->code, to_ext);
  switch (group) {
    case kPlain:
      memcpy(v_out, v, ADTL_VALUE_LEN);
      AdTrcDetail("%s %s\n", fn, CodeName(rq->code));
      return;
    case kInts:
      memcpy(v_out, v, ADTL_VALUE_LEN);
      AdTrcDetail("%s %s VAL %d %d %d %d %d %d %d %d %d %d\n", fn, CodeName(rq->code), AdtlGetBE(v),
                  AdtlGetBE(v + 4), AdtlGetBE(v + 8), AdtlGetBE(v + 12), AdtlGetBE(v + 16),
                  AdtlGetBE(v + 20), AdtlGetBE(v + 24), AdtlGetBE(v + 28), AdtlGetBE(v + 32),
                  AdtlGetBE(v + 36));
      return;
    case kFrame:
      memcpy(v_out, v, ADTL_VALUE_LEN);
      AdTrcDetail("%s %s VAL %d %d %d %d\n", fn, CodeName(rq->code), AdtlGetBE(v), AdtlGetBE(v + 4),
                  AdtlGetBE(v + 8), AdtlGetBE(v + 12));
      return;
    case kUnknown:
      memcpy(v_out, v, ADTL_VALUE_LEN);
      AdTrcDetail("%s unknown STRG type %d\n", fn, rq->code);
      return;
    case kText:
    case kUnknownText: break;
  }
  if (group == kUnknownText) AdTrcDetail("%s unknown STRG type %d\n", fn, rq->code);
  if (!IsGroup(from, to_ext)) {
    char shown[ADTL_VALUE_LEN + 1];
    if (to_ext) {
      AdTextToExt(AdtlTextValue(rq), reinterpret_cast<char *>(v_out), ADTL_VALUE_LEN);
      AdtlA7(AdtlTextValue(rq), ADTL_VALUE_LEN, shown);
    } else {
      AdTextToInt(reinterpret_cast<const char *>(v), AdtlTextValue(rq_out), ADTL_VALUE_LEN);
      snprintf(shown, sizeof shown, "%.*s", ADTL_VALUE_LEN, reinterpret_cast<const char *>(v));
    }
    if (group == kText) AdTrcDetail("%s VAL %.*s\n", fn, ADTL_VALUE_LEN, shown);
    return;
  }
  if (CarryGroup(fn, src, dst, to_ext) && to_ext && ad_client_is_ex != 0) {
    A7nToE8nInPlace(dst + kEntry, 20);
    A7nToE8nInPlace(dst + kEntry + 20, 9);
    A7nToE8nInPlace(dst + kEntry + 40, 4);
  }
}

}  // namespace

const char *AdtlCodeName(unsigned char code) {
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

void AdCvtRecRzlStrgToInt(const void *external, void *internal) {
  Convert("AdCvtRecRzlStrgToInt", external, internal, false);
}

void AdCvtRecRzlStrgToExt(void *internal, void *external) {
  Convert("AdCvtRecRzlStrgToExt", internal, external, true);
}
