// The opcode vocabulary and the default converter pairs of admin records.
#include <cctype>
#include <cstring>
#include <mutex>

#include "i18n/zoru16/chrprim.h"
#include "krn/ad/adint.h"
#include "krn/adtl/adtl.h"

namespace {

struct OpName {
  int opcode;
  const ZOR_UC* name;
};

// Opcodes 0 and 1 stand twice; a later row of the same opcode wins.
constexpr OpName kNames[] = {
    {0, cU("AD_GENERAL")}, {1, cU("AD_PROFILE")}, {0, cU("AD_GENERAL")}, {1, cU("AD_PROFILE")},
    {2, cU("AD_WPSTAT")}, {3, cU("AD_QUEUE")}, {4, cU("AD_STARTSTOP")}, {5, cU("AD_WPCONF")},
    {6, cU("AD_USRLST")}, {7, cU("AD_WPKILL")}, {8, cU("AD_TIMEINFO")},
    {9, cU("AD_TM_RECONNECT")}, {10, cU("AD_ALRT_GET_STATE")}, {11, cU("AD_ALRT_OPERATION")},
    {12, cU("AD_ALRT_SET_PARAM")}, {13, cU("AD_DB_RECONNECT")}, {14, cU("AD_ECHO")},
    {15, cU("AD_MSGSERVER")}, {16, cU("AD_WPCONF2")}, {17, cU("AD_GENERAL2")},
    {18, cU("AD_SET_LIST_PARAM")}, {19, cU("AD_DUMP_STATUS")}, {20, cU("AD_RZL")},
    {21, cU("AD_RZL_STRG")}, {22, cU("AD_COUNT_WPS")}, {23, cU("AD_QUEUE2")}, {25, cU("AD_EM")},
    {26, cU("AD_ES")}, {27, cU("AD_SHUTDOWN_STATE")}, {28, cU("AD_SHUTDOWN_INFO")},
    {29, cU("AD_SHUTDOWN_ERROR")}, {31, cU("AD_DISPLACE")}, {32, cU("AD_GET_TIMETAB")},
    {33, cU("AD_SET_TIMETAB")}, {40, cU("AD_MSBUF")}, {41, cU("AD_ARFC_NOREQ")},
    {42, cU("AD_ENQID_INFO")}, {43, cU("AD_DEL_USER")}, {44, cU("AD_SPO_ADM")},
    {45, cU("AD_NTAB_SYNC")}, {46, cU("AD_SHARED_PARAMETER")}, {47, cU("AD_RESET_TRACE")},
    {48, cU("AD_RESET_USR02")}, {49, cU("AD_WALL_CREATE")}, {50, cU("AD_WALL_DELETE")},
    {51, cU("AD_WALL_MODIFY")}, {52, cU("AD_SERVER_STATE")}, {60, cU("AD_SELFIDENT")},
    {61, cU("AD_DP_TRACE_CHANGE")}, {62, cU("AD_DP_DUMP_NIHDL")}, {63, cU("AD_DP_CALL_DELAYED")},
    {64, cU("AD_GW_ADM")}, {65, cU("AD_DP_WAKEUP_MODE")}, {66, cU("AD_TAVO_SYS_EVENT")},
    {67, cU("AD_SHARED_PARAM_ALL_WPS")}, {68, cU("AD_SECSESSION_UPDATE")},
    {69, cU("AD_SECSESSION_TERMINATE")}, {70, cU("AD_ASRF_REQUEST")}, {71, cU("AD_GET_NILIST")},
    {72, cU("AD_LOAD_INFO")}, {73, cU("AD_TEST")}, {74, cU("AD_HANDLE_ACL")},
    {75, cU("AD_ENQ_LOG_RESET")}, {76, cU("AD_OAUTHBUFFRESET")}, {77, cU("AD_TRIGGER_TEST")},
    {78, cU("AD_RSAU_CHECK_FILE")}, {79, cU("AD_KRB_UPDATE_KEYTAB")},
};
static_assert(sizeof kNames / sizeof kNames[0] == 67);

int g_index[256];
std::once_flag g_index_once;
ZOR_UC g_numbered[24];

void BuildIndex() {
  for (int& i : g_index) i = -1;
  for (int row = 0; row < 67; ++row) g_index[kNames[row].opcode] = row;
}

// The conversions between system characters and UTF-8; the code-page
// converter's own forms replace these when its converter objects exist.
int Utf8nToUcnOverlap_2(ZOR_UC* dst, int dst_len, int* written, const char* src, int src_len) {
  return Utf8nToUcnFastOverlap_2(dst, dst_len, written, src, src_len);
}
int UcnToUtf8nOverlap_2(char* dst, int dst_len, int* written, const ZOR_UC* src, int src_len) {
  return UcnToUtf8nFastOverlap_2(dst, dst_len, written, src, src_len);
}

// Record layouts: where the system character is 8 bits wide, text and
// binary fields are both copies of the same bytes, so a layout reduces to
// its byte count.
template <int Bytes>
void CopyToExt(const void* internal, void* external) {
  memcpy(external, internal, Bytes);
}
template <int Bytes>
void CopyToInt(const void* external, void* internal) {
  memcpy(internal, external, Bytes);
}
static_assert(sizeof(ZOR_UC) == 1, "the 16-bit record layouts are not built yet");

struct Layout {
  unsigned char opcode;
  AD_CVT_TO_EXT to_ext;
  AD_CVT_TO_INT to_int;
};

#define AD_COPY(op, n) {op, CopyToExt<n>, CopyToInt<n>}
const Layout kLayouts[] = {
    AD_COPY(0, 34),  AD_COPY(17, 43), AD_COPY(1, 100), AD_COPY(2, 86),  AD_COPY(3, 59),
    AD_COPY(4, 89),  AD_COPY(5, 18),  AD_COPY(16, 21), AD_COPY(6, 68),  AD_COPY(7, 27),
    AD_COPY(8, 42),  AD_COPY(9, 32),  AD_COPY(13, 37), AD_COPY(18, 22), AD_COPY(22, 68),
    AD_COPY(23, 80), AD_COPY(27, 4),  AD_COPY(28, 100), AD_COPY(29, 100), AD_COPY(31, 6),
    AD_COPY(41, 98), AD_COPY(43, 71), AD_COPY(46, 98), AD_COPY(67, 98), AD_COPY(48, 15),
    AD_COPY(60, 100), AD_COPY(61, 12), AD_COPY(62, 12), AD_COPY(63, 11), AD_COPY(68, 67),
    AD_COPY(69, 52), AD_COPY(74, 8),  AD_COPY(76, 39), AD_COPY(77, 50),
};
#undef AD_COPY

constexpr unsigned char kNone[] = {14, 15, 19, 32, 33, 40, 42, 44, 45, 47, 49,
                                   50, 51, 52, 53, 64, 65, 66, 71, 75, 78, 79};

void WriteSub(int sub, char* field) { AdNumToUtf8(sub, field, 3); }

}  // namespace

const ZOR_UC* AdOpcodeText(unsigned char opcode) {
  std::call_once(g_index_once, BuildIndex);
  int row = g_index[opcode];
  if (row >= 0 && row < 67) return kNames[row].name;
  snprintfUc(g_numbered, 24, cU("AD_OPCODE_%d"), opcode);
  return g_numbered;
}

void AdCvtNoneToExt(const void* internal, void* external) { memcpy(external, internal, AD_DATA_LEN); }
void AdCvtNoneToInt(const void* external, void* internal) { memcpy(internal, external, AD_DATA_LEN); }

void AdCvtRecEmAdmToInt(const void* external, void* internal) {
  const char* ex = static_cast<const char*>(external);
  ZOR_UC* in = static_cast<ZOR_UC*>(internal);
  int sub = AdUtf8ToNum(ex, 3);
  if (sub == 1) {
    AdNumToStr(1, in, 3);
    memcpy(in + 3, ex + 3, 56);
    return;
  }
  if (sub != 2 && sub != 3) {
    AdTrcFlow("%s: Unknown EM-ADM opcode %d\n", "EmAdmCvtToInt", sub);
    return;
  }
  AdNumToStr(sub, in, 3);
  memcpy(in + 3, ex + 3, 4);
  int rc = Utf8nToUcnOverlap_2(in + 7, 16, nullptr, ex + 7, 16);
  if (rc != 0) AdTrcError(cU("adxx_mt"), "%s: failed to convert Key (%d)\n", "EmAdmCvtToInt", rc);
  rc = Utf8nToUcnOverlap_2(in + 23, 16, nullptr, ex + 23, 16);
  if (rc != 0) AdTrcError(cU("adxx_mt"), "%s: failed to convert Info (%d)\n", "EmAdmCvtToInt", rc);
  memcpy(in + 39, ex + 39, 11);
  rc = Utf8nToUcnOverlap_2(in + 50, 6, nullptr, ex + 50, 6);
  if (rc != 0)
    AdTrcError(cU("adxx_mt"), "%s: failed to convert PrivTime (%d)\n", "EmAdmCvtToInt", rc);
  for (int i = 56; i < 60; ++i) in[i] = cU(' ');
  memcpy(in + 60, ex + 56, 36);
}

void AdCvtRecEmAdmToExt(const void* internal, void* external) {
  const ZOR_UC* in = static_cast<const ZOR_UC*>(internal);
  char* ex = static_cast<char*>(external);
  int sub = AdStrToNum(in, 3);
  if (sub == 1) {
    WriteSub(1, ex);
    memcpy(ex + 3, in + 3, 56);
    return;
  }
  if (sub != 2 && sub != 3) {
    AdTrcFlow("%s: Unknown EM-ADM opcode %d\n", "EmAdmCvtToExt", sub);
    return;
  }
  WriteSub(sub, ex);
  memcpy(ex + 3, in + 3, 4);
  // A key character that is not printable goes out as "0". The caller's
  // record is not changed: it is handed in as constant.
  ZOR_UC key[16];
  for (int i = 0; i < 16; ++i)
    key[i] = isprint(static_cast<unsigned char>(in[7 + i])) ? in[7 + i] : cU('0');
  int rc = UcnToUtf8nOverlap_2(ex + 7, 16, nullptr, key, 16);
  if (rc != 0) AdTrcError(cU("adxx_mt"), "%s: failed to convert Key (%d)\n", "EmAdmCvtToExt", rc);
  rc = UcnToUtf8nOverlap_2(ex + 23, 16, nullptr, in + 23, 16);
  if (rc != 0) AdTrcError(cU("adxx_mt"), "%s: failed to convert Info (%d)\n", "EmAdmCvtToExt", rc);
  memcpy(ex + 39, in + 39, 11);
  rc = UcnToUtf8nOverlap_2(ex + 50, 6, nullptr, in + 50, 6);
  if (rc != 0)
    AdTrcError(cU("adxx_mt"), "%s: failed to convert PrivTime (%d)\n", "EmAdmCvtToExt", rc);
  memcpy(ex + 56, in + 60, 36);
}

void AdRegisterDefaultCvtFunctions(void) {
  for (const Layout& l : kLayouts) AdRegisterCvtFunctions(l.opcode, l.to_ext, l.to_int);
  AdRegisterCvtFunctions(AD_RZL_STRG, AdCvtRecRzlStrgToExt, AdCvtRecRzlStrgToInt);
  AdRegisterCvtFunctions(AD_EM, AdCvtRecEmAdmToExt, AdCvtRecEmAdmToInt);
  AdRegisterCvtFunctions(AD_ES, AdCvtRecEmAdmToExt, AdCvtRecEmAdmToInt);
  for (unsigned char op : kNone) AdRegisterCvtFunctions(op, AdCvtNoneToExt, AdCvtNoneToInt);
}
