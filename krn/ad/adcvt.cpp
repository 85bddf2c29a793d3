// The opcode vocabulary and the default converter pairs of admin records.
#include <cctype>
#include <cstring>
#include <mutex>

#include "i18n/zoru16/chrprim.h"
#include "include/zorresult.h"
#include "krn/ad/adint.h"
#include "krn/adtl/adtl.h"

namespace {

// Translates admin records between the internal form, made of system characters, and the external
// form, made of UTF-8 text and raw bytes, and turns opcodes into names. A layout table describes
// the fields of a record, and one pair of templates walks it in both directions; EM and ES
// records, whose shape depends on a sub-opcode, have a hand-written pair.
// AdRegisterDefaultCvtFunctions hands the pairs over by opcode, and has to run before the defaults
// can be in effect. Name lookups share an index that is built once, on first use.
struct OpName {
  int opcode;
  const ZOR_UC *name;
};

// Opcodes 0 and 1 stand twice; a later row of the same opcode wins.
// clang-format off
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
// clang-format on
static_assert(sizeof kNames / sizeof kNames[0] == 67);

// Row in kNames by opcode, or -1 where there is no name. It has one slot for every value of an
// unsigned char, so a lookup needs no range check: g_index[0] is 2, the later of the two rows for
// opcode 0, and g_index[24] is -1.
int g_index[256];
// Makes threads that arrive together at the first lookup wait until the index is filled, so that
// none reads a half-built one.
std::once_flag g_index_once;
// The numbered name AdOpcodeText hands out: the calling thread's own. One
// buffer for the process gave a report of one thread the opcode number of
// another thread's lookup.
struct Numbered {
  // The length must match the limit AdOpcodeTextInto passes to snprintfUc, which has no other way
  // to learn the size of the buffer.
  ZOR_UC text[AD_OPCODE_TEXT_LEN];
};
// MineOrNull may yield no buffer for the calling thread; AdOpcodeText has a path for that case.
ZorLasting<ZorResultStore<Numbered>> g_numbered;

// The fill with -1 has to come first: static storage starts as zeros, and 0 is a valid row, so an
// opcode without a name would otherwise read as AD_GENERAL.
void BuildIndex() {
  for (int &i : g_index) i = -1;
  // Rows are taken in ascending order, which is what lets the later of two equal opcodes win.
  for (int row = 0; row < 67; ++row) g_index[kNames[row].opcode] = row;
}

// The conversions between system characters and UTF-8; the code-page
// converter's own forms replace these when its converter objects exist.
int Utf8nToUcnOverlap_2(ZOR_UC *dst, int dst_len, int *written, const char *src, int src_len) {
  // The result code goes back unchanged, because the EM converters trace it when it is not 0.
  return Utf8nToUcnFastOverlap_2(dst, dst_len, written, src, src_len);
}
int UcnToUtf8nOverlap_2(char *dst, int dst_len, int *written, const ZOR_UC *src, int src_len) {
  return UcnToUtf8nFastOverlap_2(dst, dst_len, written, src, src_len);
}

// Record layouts. A field at external offset o keeps position o in the
// internal data in both widths: a text field holds its w characters from
// data[o]; a binary field holds its w bytes from the first byte of data[o]
// (half of its room where the system character is 16 bits wide). Where the
// system character is 8 bits wide every field is a copy of the same bytes.
struct Field {
  // Counts bytes on the external side and system characters on the internal side. T(15, 12) pairs
  // external bytes 15 to 26 with data[15] to data[26].
  unsigned char offset;
  // For text, the number of internal characters and also the number of external bytes; for a
  // binary field, bytes on both sides.
  unsigned char width;
  bool text;
};

// The layout is a template argument, not a parameter, so every instance has the plain two-pointer
// signature that a registration takes. This needs layouts with static storage, as the constexpr
// arrays below have.
template <const auto &Fields>
void FieldsToExt(void *internal, void *external) {
  const auto *in = static_cast<const ZOR_UC *>(internal);
  auto *ex = static_cast<char *>(external);
  // The pointer arithmetic scales by itself. With 16-bit system characters, B(58, 4) is read from
  // byte 116 of the internal data and written to byte 58 of the external data.
  for (const Field &f : Fields) {
    if (f.text)
      AdTextToExt(in + f.offset, ex + f.offset, f.width);
    else
      memcpy(ex + f.offset, in + f.offset, f.width);
  }
}
// The inverse walk over the same table. With 16-bit system characters a binary field fills only
// the first half of its internal room and the other half keeps what it held, so the target should
// be initialized beforehand, as AnswerRecord does.
template <const auto &Fields>
void FieldsToInt(const void *external, void *internal) {
  const auto *ex = static_cast<const char *>(external);
  auto *in = static_cast<ZOR_UC *>(internal);
  for (const Field &f : Fields) {
    if (f.text)
      AdTextToInt(ex + f.offset, in + f.offset, f.width);
    else
      memcpy(in + f.offset, ex + f.offset, f.width);
  }
}

// Fields follow each other from offset 0 to the layout's byte count.
template <size_t N>
constexpr bool Contiguous(const Field (&fields)[N], int bytes) {
  // The end of the fields seen so far. For kGeneral2 it runs through 3, 6, 9, 12, 15, 28 and then
  // in steps of 3 up to 43.
  int at = 0;
  for (const Field &f : fields) {
    // An offset above the running end is a gap and one below it is an overlap; either stops the
    // build through the static_assert below.
    if (f.offset != at) return false;
    at += f.width;
  }
  // Catches a field that is absent or too wide at the end, where no next offset would show it.
  return at == bytes;
}

// The casts are needed because a braced initializer refuses to narrow an int parameter. An offset
// too large for the type would wrap and then fail the Contiguous check.
constexpr Field T(int offset, int width) {
  return {static_cast<unsigned char>(offset), static_cast<unsigned char>(width), true};
}
constexpr Field B(int offset, int width) {
  return {static_cast<unsigned char>(offset), static_cast<unsigned char>(width), false};
}

constexpr Field kGeneral[] = {T(0, 3),  T(3, 3),   T(6, 3),  T(9, 3),
                              T(12, 3), T(15, 13), T(28, 3), T(31, 3)};
// The eight fields of kGeneral followed by three more of width 3, which gives 34 + 9 = 43 bytes.
constexpr Field kGeneral2[] = {T(0, 3),  T(3, 3),  T(6, 3),  T(9, 3),  T(12, 3), T(15, 13),
                               T(28, 3), T(31, 3), T(34, 3), T(37, 3), T(40, 3)};
// One text field over the whole length, shared by the profile, shutdown info, shutdown error and
// selfident converters. A change here changes all four.
constexpr Field kText100[] = {T(0, 100)};
constexpr Field kWpStat[] = {T(0, 3),  T(3, 4),   T(7, 11), T(18, 5),  T(23, 3),
                             T(26, 3), T(29, 5),  T(34, 5), T(39, 11), T(50, 8),
                             T(58, 3), T(61, 12), T(73, 3), T(76, 10)};
constexpr Field kQueue[] = {T(0, 4), T(4, 11), T(15, 11), T(26, 11), T(37, 11), T(48, 11)};
constexpr Field kStartStop[] = {T(0, 3), T(3, 20), T(23, 2), T(25, 64)};
constexpr Field kWpConf[] = {T(0, 3), T(3, 3), T(6, 3), T(9, 3), T(12, 3), T(15, 3)};
// kWpConf with a seventh field of width 3 at the end.
constexpr Field kWpConf2[] = {T(0, 3), T(3, 3), T(6, 3), T(9, 3), T(12, 3), T(15, 3), T(18, 3)};
constexpr Field kUsrLst[] = {T(0, 3),   T(3, 12), T(15, 12), T(27, 4),  T(31, 8),
                             T(39, 11), T(50, 3), T(53, 3),  T(56, 11), T(67, 1)};
constexpr Field kWpKill[] = {T(0, 11), T(11, 1), T(12, 3), T(15, 12)};
constexpr Field kTimeinfo[] = {T(0, 11), T(11, 14), T(25, 6), T(31, 11)};
constexpr Field kTmReconnect[] = {T(0, 11), T(11, 5), T(16, 11), T(27, 5)};
constexpr Field kDbReconnect[] = {T(0, 32), T(32, 5)};
constexpr Field kSetListParam[] = {T(0, 11), T(11, 11)};
// A single binary field: the bytes are copied as they stand, so numbers in it keep the byte order
// of the sender.
constexpr Field kCountWps[] = {B(0, 68)};
constexpr Field kQueue2[] = {B(0, 80)};
constexpr Field kShutdownState[] = {B(0, 4)};
constexpr Field kTbxDisplace[] = {T(0, 3), T(3, 3)};
// Mixes both kinds: text up to 58, four raw bytes, text from 62 to 81, then two raw fields of 8
// bytes that end at 98.
constexpr Field kArfcNoreq[] = {T(0, 11),  T(11, 11), T(22, 11), T(33, 11), T(44, 3),
                                T(47, 11), B(58, 4),  T(62, 20), B(82, 8),  B(90, 8)};
constexpr Field kDelUser[] = {T(0, 50), T(50, 10), T(60, 11)};
// Serves opcodes 46 and 67, which are registered with the same pair.
constexpr Field kShrParam[] = {T(0, 96), B(96, 2)};
constexpr Field kResetUsr02[] = {T(0, 3), T(3, 12)};
// Shared by the converters of opcodes 61 and 62.
constexpr Field kDpTrace[] = {T(0, 11), B(11, 1)};
constexpr Field kDpCallDelayed[] = {T(0, 11)};
constexpr Field kSecSessionUpdate[] = {T(0, 3), B(3, 64)};
constexpr Field kSecSessionTerminate[] = {T(0, 3), B(3, 48), B(51, 1)};
constexpr Field kHandleAcl[] = {B(0, 8)};
constexpr Field kOAuthBuffReset[] = {T(0, 3), B(3, 32), B(35, 4)};
constexpr Field kTriggerTest[] = {T(0, 50)};

// The numbers are the byte totals of the layouts, so adding or widening a field means changing its
// total here too. Data beyond the total is not touched by the converters; for kGeneral that is
// everything from position 34 on.
static_assert(Contiguous(kGeneral, 34) && Contiguous(kGeneral2, 43) && Contiguous(kText100, 100) &&
              Contiguous(kWpStat, 86) && Contiguous(kQueue, 59) && Contiguous(kStartStop, 89) &&
              Contiguous(kWpConf, 18) && Contiguous(kWpConf2, 21) && Contiguous(kUsrLst, 68) &&
              Contiguous(kWpKill, 27) && Contiguous(kTimeinfo, 42) &&
              Contiguous(kTmReconnect, 32) && Contiguous(kDbReconnect, 37) &&
              Contiguous(kSetListParam, 22) && Contiguous(kCountWps, 68) &&
              Contiguous(kQueue2, 80) && Contiguous(kShutdownState, 4) &&
              Contiguous(kTbxDisplace, 6) && Contiguous(kArfcNoreq, 98) &&
              Contiguous(kDelUser, 71) && Contiguous(kShrParam, 98) &&
              Contiguous(kResetUsr02, 15) && Contiguous(kDpTrace, 12) &&
              Contiguous(kDpCallDelayed, 11) && Contiguous(kSecSessionUpdate, 67) &&
              Contiguous(kSecSessionTerminate, 52) && Contiguous(kHandleAcl, 8) &&
              Contiguous(kOAuthBuffReset, 39) && Contiguous(kTriggerTest, 50));

}  // namespace

// The converters of the layouts, each under its own name, so that a program
// can name one (in a registration of its own, or to put a default back).
#define AD_CVT_PAIR(to_ext, to_int, fields)                                                \
  void to_ext(void *internal, void *external) { FieldsToExt<fields>(internal, external); } \
  void to_int(const void *external, void *internal) { FieldsToInt<fields>(external, internal); }
// Both directions of a pair come from one layout, so they cannot drift apart. Every pair is a
// separate function even where the layout is shared, which lets one opcode be registered anew
// without naming the converter of another.
AD_CVT_PAIR(AdCvtRecGeneralToExt, AdCvtRecGeneralToInt, kGeneral)
AD_CVT_PAIR(AdCvtRecGeneral2ToExt, AdCvtRecGeneral2ToInt, kGeneral2)
AD_CVT_PAIR(AdCvtRecProfileToExt, AdCvtRecProfileToInt, kText100)
AD_CVT_PAIR(AdCvtRecWpStatToExt, AdCvtRecWpStatToInt, kWpStat)
AD_CVT_PAIR(AdCvtRecQueueToExt, AdCvtRecQueueToInt, kQueue)
AD_CVT_PAIR(AdCvtRecStartStopToExt, AdCvtRecStartStopToInt, kStartStop)
AD_CVT_PAIR(AdCvtRecWpConfToExt, AdCvtRecWpConfToInt, kWpConf)
AD_CVT_PAIR(AdCvtRecWpConf2ToExt, AdCvtRecWpConf2ToInt, kWpConf2)
AD_CVT_PAIR(AdCvtRecUsrLstToExt, AdCvtRecUsrLstToInt, kUsrLst)
AD_CVT_PAIR(AdCvtRecWpKillToExt, AdCvtRecWpKillToInt, kWpKill)
AD_CVT_PAIR(AdCvtRecTimeinfoToExt, AdCvtRecTimeinfoToInt, kTimeinfo)
AD_CVT_PAIR(AdCvtRecTmReconnectToExt, AdCvtRecTmReconnectToInt, kTmReconnect)
AD_CVT_PAIR(AdCvtRecDbReconnectToExt, AdCvtRecDbReconnectToInt, kDbReconnect)
AD_CVT_PAIR(AdCvtRecSetListParamToExt, AdCvtRecSetListParamToInt, kSetListParam)
AD_CVT_PAIR(AdCvtRecCountWpsToExt, AdCvtRecCountWpsToInt, kCountWps)
AD_CVT_PAIR(AdCvtRecQueue2ToExt, AdCvtRecQueue2ToInt, kQueue2)
AD_CVT_PAIR(AdCvtRecShutdownStateToExt, AdCvtRecShutdownStateToInt, kShutdownState)
AD_CVT_PAIR(AdCvtRecShutdownInfoToExt, AdCvtRecShutdownInfoToInt, kText100)
AD_CVT_PAIR(AdCvtRecShutdownErrorToExt, AdCvtRecShutdownErrorToInt, kText100)
AD_CVT_PAIR(AdCvtRecTbxDisplaceToExt, AdCvtRecTbxDisplaceToInt, kTbxDisplace)
AD_CVT_PAIR(AdCvtRecArfcNoreqToExt, AdCvtRecArfcNoreqToInt, kArfcNoreq)
AD_CVT_PAIR(AdCvtRecDelUserToExt, AdCvtRecDelUserToInt, kDelUser)
AD_CVT_PAIR(AdCvtRecShrParamToExt, AdCvtRecShrParamToInt, kShrParam)
AD_CVT_PAIR(AdCvtRecResetUsr02ToExt, AdCvtRecResetUsr02ToInt, kResetUsr02)
AD_CVT_PAIR(AdCvtRecSelfidentToExt, AdCvtRecSelfidentToInt, kText100)
AD_CVT_PAIR(AdCvtRecDpTraceChangeToExt, AdCvtRecDpTraceChangeToInt, kDpTrace)
AD_CVT_PAIR(AdCvtRecDpDumpNiHdlToExt, AdCvtRecDpDumpNiHdlToInt, kDpTrace)
AD_CVT_PAIR(AdCvtRecDpCallDelayedToExt, AdCvtRecDpCallDelayedToInt, kDpCallDelayed)
AD_CVT_PAIR(AdCvtRecSecSessionUpdateToExt, AdCvtRecSecSessionUpdateToInt, kSecSessionUpdate)
AD_CVT_PAIR(AdCvtRecSecSessionTerminateToExt, AdCvtRecSecSessionTerminateToInt,
            kSecSessionTerminate)
AD_CVT_PAIR(AdCvtRecHandleAclToExt, AdCvtRecHandleAclToInt, kHandleAcl)
AD_CVT_PAIR(AdCvtRecOAuthBuffResetToExt, AdCvtRecOAuthBuffResetToInt, kOAuthBuffReset)
AD_CVT_PAIR(AdCvtTriggerTestToExt, AdCvtTriggerTestToInt, kTriggerTest)
#undef AD_CVT_PAIR

namespace {

// One registration: the opcode and its converter for each direction. Two rows may name the same
// functions, as EM and ES do.
struct Layout {
  unsigned char opcode;
  AD_CVT_TO_EXT to_ext;
  AD_CVT_TO_INT to_int;
};

// The default pairs in the order their registration lines show; the
// pass-through pairs (kNone) follow them.
const Layout kLayouts[] = {
    {0, AdCvtRecGeneralToExt, AdCvtRecGeneralToInt},
    {17, AdCvtRecGeneral2ToExt, AdCvtRecGeneral2ToInt},
    {1, AdCvtRecProfileToExt, AdCvtRecProfileToInt},
    {2, AdCvtRecWpStatToExt, AdCvtRecWpStatToInt},
    {3, AdCvtRecQueueToExt, AdCvtRecQueueToInt},
    {4, AdCvtRecStartStopToExt, AdCvtRecStartStopToInt},
    {5, AdCvtRecWpConfToExt, AdCvtRecWpConfToInt},
    {16, AdCvtRecWpConf2ToExt, AdCvtRecWpConf2ToInt},
    {6, AdCvtRecUsrLstToExt, AdCvtRecUsrLstToInt},
    {7, AdCvtRecWpKillToExt, AdCvtRecWpKillToInt},
    {8, AdCvtRecTimeinfoToExt, AdCvtRecTimeinfoToInt},
    {9, AdCvtRecTmReconnectToExt, AdCvtRecTmReconnectToInt},
    {13, AdCvtRecDbReconnectToExt, AdCvtRecDbReconnectToInt},
    {18, AdCvtRecSetListParamToExt, AdCvtRecSetListParamToInt},
    {AD_RZL_STRG, AdCvtRecRzlStrgToExt, AdCvtRecRzlStrgToInt},
    {22, AdCvtRecCountWpsToExt, AdCvtRecCountWpsToInt},
    {23, AdCvtRecQueue2ToExt, AdCvtRecQueue2ToInt},
    {AD_EM, AdCvtRecEmAdmToExt, AdCvtRecEmAdmToInt},
    {AD_ES, AdCvtRecEmAdmToExt, AdCvtRecEmAdmToInt},
    {27, AdCvtRecShutdownStateToExt, AdCvtRecShutdownStateToInt},
    {28, AdCvtRecShutdownInfoToExt, AdCvtRecShutdownInfoToInt},
    {29, AdCvtRecShutdownErrorToExt, AdCvtRecShutdownErrorToInt},
    {31, AdCvtRecTbxDisplaceToExt, AdCvtRecTbxDisplaceToInt},
    {41, AdCvtRecArfcNoreqToExt, AdCvtRecArfcNoreqToInt},
    {43, AdCvtRecDelUserToExt, AdCvtRecDelUserToInt},
    {46, AdCvtRecShrParamToExt, AdCvtRecShrParamToInt},
    {67, AdCvtRecShrParamToExt, AdCvtRecShrParamToInt},
    {48, AdCvtRecResetUsr02ToExt, AdCvtRecResetUsr02ToInt},
    {60, AdCvtRecSelfidentToExt, AdCvtRecSelfidentToInt},
    {61, AdCvtRecDpTraceChangeToExt, AdCvtRecDpTraceChangeToInt},
    {62, AdCvtRecDpDumpNiHdlToExt, AdCvtRecDpDumpNiHdlToInt},
    {63, AdCvtRecDpCallDelayedToExt, AdCvtRecDpCallDelayedToInt},
    {68, AdCvtRecSecSessionUpdateToExt, AdCvtRecSecSessionUpdateToInt},
    {69, AdCvtRecSecSessionTerminateToExt, AdCvtRecSecSessionTerminateToInt},
    {74, AdCvtRecHandleAclToExt, AdCvtRecHandleAclToInt},
    {76, AdCvtRecOAuthBuffResetToExt, AdCvtRecOAuthBuffResetToInt},
    {77, AdCvtTriggerTestToExt, AdCvtTriggerTestToInt},
};

// Opcodes whose data is passed on as raw bytes. An opcode may have a pair without a name: 53
// stands here but not in kNames, so its text is "AD_OPCODE_53". Others have a name but no row in
// either list, such as 10 and 72, and get no default converter.
constexpr unsigned char kNone[] = {14, 15, 19, 32, 33, 40, 42, 44, 45, 47, 49,
                                   50, 51, 52, 53, 64, 65, 66, 71, 75, 78, 79};

// Writes the EM sub-opcode into the three-byte field at the start of the external record, the same
// width AdUtf8ToNum reads back.
void WriteSub(int sub, char *field) { AdNumToUtf8(sub, field, 3); }

}  // namespace

// Returns either a static name, leaving the buffer untouched, or the buffer itself with the number
// in it. Callers must use the returned pointer, not the buffer, and keep the buffer alive as long
// as the result. The buffer needs room for AD_OPCODE_TEXT_LEN characters.
const ZOR_UC *AdOpcodeTextInto(unsigned char opcode, ZOR_UC *buffer) {
  std::call_once(g_index_once, BuildIndex);
  int row = g_index[opcode];
  // An opcode without a row has -1 here and falls through to the numbered text.
  if (row >= 0 && row < 67) return kNames[row].name;
  // "AD_OPCODE_255" and its end fit.
  (void)snprintfUc(buffer, AD_OPCODE_TEXT_LEN, cU("AD_OPCODE_%d"), opcode);
  return buffer;
}

// A numbered result stays as it is only until the same thread looks up another opcode without a
// name; a text to be kept longer has to be copied.
const ZOR_UC *AdOpcodeText(unsigned char opcode) {
  static constexpr ZOR_UC kUnnamed[] = cU("AD_OPCODE");
  auto *mine = g_numbered.value.MineOrNull();
  if (mine == nullptr) {
    // A named opcode needs no room of the thread's.
    ZOR_UC scratch[AD_OPCODE_TEXT_LEN];
    const ZOR_UC *name = AdOpcodeTextInto(opcode, scratch);
    // The pointer comparison tells the two results apart. The scratch buffer ends with this call,
    // so only a static name may leave; an opcode without one gets the general text without its
    // number.
    return name != scratch ? name : kUnnamed;
  }
  return AdOpcodeTextInto(opcode, mine->text);
}

// Writes exactly width bytes, padded with spaces and without a terminator. A character outside
// ASCII takes more than one byte in UTF-8, so a full field of such characters needs more room than
// width offers.
void AdTextToExt(const ZOR_UC *in, char *ex, int width) {
#if ZOR_UC_WIDTH == 16
  // Starts at 0 so that the whole field becomes spaces if the conversion reports nothing written.
  int written = 0;
  UcnToUtf8nFastOverlap_2(ex, width, &written, in, width);
  // If 10 of 12 bytes were written, the last 2 become spaces. The size is cast to unsigned, so
  // written must never exceed width; passing width as the target length is what bounds it.
  memset(ex + written, ' ', static_cast<size_t>(width - written));
#else
  memcpy(ex, in, static_cast<size_t>(width));
#endif
}

// Reads width bytes and fills width characters. Multi-byte sequences leave fewer characters than
// bytes: 12 bytes with one two-byte sequence give 11 characters, and one space completes the
// field.
void AdTextToInt(const char *ex, ZOR_UC *in, int width) {
#if ZOR_UC_WIDTH == 16
  int written = 0;
  Utf8nToUcnFastOverlap_2(in, width, &written, ex, width);
  // Here written counts characters, so the padding goes through memsetUc and not memset.
  memsetUc(in + written, ' ', static_cast<size_t>(width - written));
#else
  memcpy(in, ex, static_cast<size_t>(width));
#endif
}

// The length is in bytes. With 16-bit system characters this covers the first half of the internal
// data, so what is to travel must lie in the first AD_DATA_LEN bytes.
void AdCvtNoneToExt(void *internal, void *external) { memcpy(external, internal, AD_DATA_LEN); }
void AdCvtNoneToInt(const void *external, void *internal) {
  memcpy(internal, external, AD_DATA_LEN);
}

// The sub-opcode in the first three bytes decides the shape of the rest. Sub-opcode 1 is followed
// by 56 raw bytes; 2 and 3 share a mixed layout of raw and text fields; for any other value the
// internal record stays as it was.
void AdCvtRecEmAdmToInt(const void *external, void *internal) {
  const char *ex = static_cast<const char *>(external);
  ZOR_UC *in = static_cast<ZOR_UC *>(internal);
  int sub = AdUtf8ToNum(ex, 3);
  if (sub == 1) {
    AdNumToStr(1, in, 3);
    // Raw bytes start at in + 3 counted in characters but run on in bytes, the same rule the
    // binary fields of the layouts follow.
    memcpy(in + 3, ex + 3, 56);
    return;
  }
  if (sub != 2 && sub != 3) {
    AdTrcFlow("%s: Unknown EM-ADM opcode %d\n", "EmAdmCvtToInt", sub);
    return;
  }
  AdNumToStr(sub, in, 3);
  memcpy(in + 3, ex + 3, 4);
  // Conversion goes straight into the record without padding. A failure is traced and the
  // remaining fields are still converted, so one bad text does not cost the whole record.
  int rc = Utf8nToUcnOverlap_2(in + 7, 16, nullptr, ex + 7, 16);
  if (rc != 0) AdTrcLevel1("%s: failed to convert Key (%d)\n", "EmAdmCvtToInt", rc);
  rc = Utf8nToUcnOverlap_2(in + 23, 16, nullptr, ex + 23, 16);
  if (rc != 0) AdTrcLevel1("%s: failed to convert Info (%d)\n", "EmAdmCvtToInt", rc);
  memcpy(in + 39, ex + 39, 11);
  rc = Utf8nToUcnOverlap_2(in + 50, 6, nullptr, ex + 50, 6);
  if (rc != 0) AdTrcLevel1("%s: failed to convert PrivTime (%d)\n", "EmAdmCvtToInt", rc);
  // The time field has six external bytes, 50 to 55, but ten internal characters, 50 to 59. The
  // four extra ones are blanked, and from here on internal positions are four ahead of external
  // ones.
  for (int i = 56; i < 60; ++i) in[i] = cU(' ');
  // External bytes 56 to 91 go to the room from position 60 because of that shift;
  // AdCvtRecEmAdmToExt has to use the same pair of offsets.
  memcpy(in + 60, ex + 56, 36);
}

// Mirrors AdCvtRecEmAdmToInt, but may also change the internal record, which is why that parameter
// is not const. An unknown sub-opcode is traced and leaves the external record as the caller
// prepared it.
void AdCvtRecEmAdmToExt(void *internal, void *external) {
  ZOR_UC *in = static_cast<ZOR_UC *>(internal);
  char *ex = static_cast<char *>(external);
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
  // A key character that is not printable becomes "0" in the caller's
  // record too, so that what it keeps matches what went out.
  for (int i = 7; i < 23; ++i)
    if (!isprintUc(in[i])) in[i] = cU('0');
  int rc = UcnToUtf8nOverlap_2(ex + 7, 16, nullptr, in + 7, 16);
  if (rc != 0) AdTrcLevel1("%s: failed to convert Key (%d)\n", "EmAdmCvtToExt", rc);
  rc = UcnToUtf8nOverlap_2(ex + 23, 16, nullptr, in + 23, 16);
  if (rc != 0) AdTrcLevel1("%s: failed to convert Info (%d)\n", "EmAdmCvtToExt", rc);
  memcpy(ex + 39, in + 39, 11);
  // Only the first six of the ten internal characters go out; positions 56 to 59 have no external
  // counterpart.
  rc = UcnToUtf8nOverlap_2(ex + 50, 6, nullptr, in + 50, 6);
  if (rc != 0) AdTrcLevel1("%s: failed to convert PrivTime (%d)\n", "EmAdmCvtToExt", rc);
  memcpy(ex + 56, in + 60, 36);
}

// The two lists have no opcode in common, so the order of the loops does not matter. An opcode
// added to one list must not stay in the other.
void AdRegisterDefaultCvtFunctions(void) {
  for (const Layout &l : kLayouts) AdRegisterCvtFunctions(l.opcode, l.to_ext, l.to_int);
  for (unsigned char op : kNone) AdRegisterCvtFunctions(op, AdCvtNoneToExt, AdCvtNoneToInt);
}
