// The logon record, the argument vector of the program, the release and
// version queries and the small setters.
#include "krn/cpic/cpiclogon.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "i18n/zoru16/chrprim.h"
#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpictrc.h"
#include "krn/dptrc/ctrc.h"
#include "krn/dptrc/dptrc.h"
#include "zorresult.h"

namespace {

const ZOR_UC *const kModule = CPIC_ERR_MODULE;
constexpr int kCpicVersion = 3;
constexpr ZOR_RAW kEbcdicBlank = 0x40;

// Set at start-up and read later, possibly by other threads.
std::atomic<char **> st_arg_ptr{nullptr};
std::atomic<CPIC_SOCK_WAITER> cpic_sock_waiter{nullptr};
std::atomic<int> uc_repl_char{'#'};
std::atomic<int> cpic_time_to_wait{-1};

// The record of a call without a buffer of its own: the calling thread's,
// valid until its next call, and after the thread ended until a later
// thread takes its slot.
struct LogonRecord {
  ZOR_RAW bytes[CPIC_LOGON_SIZE];
};
ZorLasting<ZorResultStore<LogonRecord>> gLogonRecord;

struct LogonField {
  int offset, width;
};

// Writes the first characters of text, up to width, in EBCDIC at offset.
void PutField(ZOR_RAW *record, LogonField field, const ZOR_UC *text, bool upper) {
  if (text == nullptr) return;
  ZOR_UC chars[32];
  int n = 0;
  while (n < field.width && text[n] != cU('\0')) {
    const ZOR_UC c = text[n];
    chars[n] =
        upper && c >= cU('a') && c <= cU('z') ? static_cast<ZOR_UC>(c - cU('a') + cU('A')) : c;
    ++n;
  }
  UcnToE8nSubst(record + field.offset, chars, n, UcToE8(cU('#')));
}

ZOR_RAW *zor_cmilogin(ZOR_RAW *record, int *length, const ZOR_UC *text1, const ZOR_UC *text2,
                      int ch3, const ZOR_UC *text4, const ZOR_UC *text5, const ZOR_UC *text6,
                      int ch7, const ZOR_UC *text8, const ZOR_UC *text9, int *rc, bool upperCase) {
  ZOR_RAW *out = record;
  if (out == nullptr && length != nullptr) {
    LogonRecord *mine = gLogonRecord.value.MineOrNull();
    out = mine != nullptr ? mine->bytes : nullptr;
  } else if (length == nullptr || *length < CPIC_LOGON_SIZE) {
    out = nullptr;
  }
  if (out == nullptr) {
    CPIC_ERRSETSYS(CPIC_ERR_COMPONENT_LOCAL, kModule, C_NO_MEM, cU("ZOR_CMLOGON"), 0,
                   CPIC_LOGON_SIZE);
    if (rc != nullptr) *rc = CM_PRODUCT_SPECIFIC_ERROR;
    return nullptr;
  }
  memset(out, kEbcdicBlank, CPIC_LOGON_SIZE);
  PutField(out, {0, 4}, text1, true);
  PutField(out, {4, 4}, text2, true);
  out[8] = static_cast<ZOR_RAW>(UcToE8(ch3 & 0xFF));
  PutField(out, {12, 3}, text4, upperCase);
  PutField(out, {15, 12}, text5, upperCase);
  PutField(out, {27, 8}, text6, upperCase);
  out[35] = static_cast<ZOR_RAW>(UcToE8(ch7 & 0xFF));
  PutField(out, {37, 8}, text8, upperCase);
  PutField(out, {45, 30}, text9, upperCase);
  *length = CPIC_LOGON_SIZE;
  if (rc != nullptr) *rc = CM_OK;
  return out;
}

int InitTraceLib(const char *caller) {
  if (CTrcInitLib() != 0) {
    fprintf(stderr, "%s: CTrcInitLib() failed\n", caller);
    return CM_UNSUCCESSFUL;
  }
  return CM_OK;
}

// Text of the information block of ZOR_CMGETVERSION.
constexpr char kVersionInfo[] =
    "--------------------\n"
    "zorkiv3 information\n"
    "--------------------\n"
    "kernel release                721\n"
    "kernel make variant           721_EXT_REL\n"
    "compiled on                   Linux GNU 64 BIT\n"
    "compiled for                  64 BIT\n"
    "compilation mode              Non-Unicode\n"
    "compile time                  " __DATE__ " " __TIME__
    "\n"
    "update level                  0\n"
    "patch number                  1000\n"
    "source id                     0.1014\n"
    "---------------------\n"
    "supported environment\n"
    "---------------------\n"
    "database (ZOR, table SVERS)   721\n"
    "---------------------\n"
    "patch levels\n"
    "---------------------\n"
    "721.0.1014\n";

}  // namespace

ZOR_RAW *ZOR_CMLOGON(ZOR_RAW *record, int *length, const ZOR_UC *text1, const ZOR_UC *text2,
                     int ch3, const ZOR_UC *text4, const ZOR_UC *text5, const ZOR_UC *text6,
                     int ch7, const ZOR_UC *text8, const ZOR_UC *text9, int *rc) {
  return zor_cmilogin(record, length, text1, text2, ch3, text4, text5, text6, ch7, text8, text9, rc,
                      true);
}

ZOR_RAW *ZOR_CMLOGON2(ZOR_RAW *record, int *length, const ZOR_UC *text1, const ZOR_UC *text2,
                      int ch3, const ZOR_UC *text4, const ZOR_UC *text5, const ZOR_UC *text6,
                      int ch7, const ZOR_UC *text8, const ZOR_UC *text9, int *rc) {
  return zor_cmilogin(record, length, text1, text2, ch3, text4, text5, text6, ch7, text8, text9, rc,
                      false);
}

// What the thread's record held (a password among it) is wiped; the slot
// itself stays for the thread's next call.
void CpicTrcFree(void *buffer) {
  LogonRecord *mine = gLogonRecord.value.HeldOrNull();
  if (mine != nullptr && (buffer == nullptr || buffer == mine->bytes))
    std::memset(mine->bytes, 0, sizeof mine->bytes);
}

void CpicTrcProcExit() { CpicTrcFree(nullptr); }

int ZOR_CMACCP(char **argv) {
  st_arg_ptr = argv;
  const int rc = InitTraceLib("ZOR_CMACCP");
  if (rc != CM_OK) return rc;
  // A level set before the first conversation call opens the process file
  // here, and the environment is read now rather than at the first verb.
  if (cpic_tl != 0) CpicTrcInit(true, false, 0, true, cU("ZOR_CMACCP"));
  DPTRC_IF(cpic_tl >= DPTRC_FLOW, cpic_tf, cU("%s(..)\n"), cU("ZOR_CMACCP"));
  return CM_OK;
}

int ZOR_CMINIT() { return InitTraceLib("ZOR_CMINIT"); }

char *CMGetDest(char **argv) {
  if (argv == nullptr || argv[0] == nullptr) return nullptr;
  char *name = argv[0];
  for (size_t i = strlen(name); i-- > 0;) {
    const char c = name[i];
    if (c == '/' || c == ':' || c == '>' || c == ']' || c == '\\') return name + i + 1;
    if ((c == '.' || c == ';') && i > 0) name[i] = '\0';
  }
  return name;
}

const char *StSearchPar(const char *prefix, int index) {
  char **argv = st_arg_ptr;
  if (argv == nullptr || argv[0] == nullptr) return nullptr;
  const size_t n = prefix != nullptr ? strlen(prefix) : 0;
  int count = 1;
  for (; argv[count] != nullptr; ++count)
    if (prefix != nullptr && strncmp(argv[count], prefix, n) == 0) return argv[count] + n;
  // Only an index inside the vector: the caller's number is not trusted.
  return index > 0 && index < count ? argv[index] : nullptr;
}

char **StGetArgv() { return st_arg_ptr; }

void StSetArgv(char **argv) { st_arg_ptr = argv; }

int ZOR_CMGETRELEASE(char *buffer, int size) {
  if (buffer == nullptr || size < 1) return CM_PROGRAM_PARAMETER_CHECK;
  // The caller's buffer is narrow: the 7-bit texts go in as their bytes.
  snprintf(buffer, static_cast<size_t>(size), "%s", UcsToA7sVola(CTRC_RELEASE));
  return CM_OK;
}

int ZOR_CMBUILDVERSION(char *buffer, int size) {
  if (buffer == nullptr || size < 1) return CM_PROGRAM_PARAMETER_CHECK;
  snprintf(buffer, static_cast<size_t>(size), "%s.%s", UcsToA7sVola(CTRC_RELEASE),
           UcsToA7sVola(CPIC_BUILD_DATE));
  return CM_OK;
}

int ZOR_CMGETVERSION() {
  const char *full = getenv("GET_FULL_VERSION");
  if (full != nullptr && full[0] >= '0' && full[0] <= '9' && atoi(full) != 0) {
    fputs(kVersionInfo, stdout);
    fflush(stdout);
  }
  return kCpicVersion;
}

int ZOR_CPIC_SET_SOCK_WAITER(CPIC_SOCK_WAITER hook) {
  cpic_sock_waiter = hook;
  return 0;
}

CPIC_SOCK_WAITER CpicGetSockWaiter() { return cpic_sock_waiter; }

int ZOR_CMREPCHAR_UC(int character, int *rc) {
  if (rc != nullptr) *rc = CM_OK;
  uc_repl_char = character;
  DPTRC_IF(cpic_tl >= DPTRC_FLOW, cpic_tf, cU("%s: set default replace character to %c\n"),
           cU("ZOR_CMREPCHAR_UC"), character);
  return 0;
}

int CMSetTimeout(int *seconds) {
  if (seconds == nullptr) return CM_PRODUCT_SPECIFIC_ERROR;
  if (*seconds < 0) return CM_PARAMETER_ERROR;
  cpic_time_to_wait = *seconds;
  DPTRC_IF(cpic_tl >= DPTRC_FLOW, cpic_tf, cU("%s: set timeout to %d sec\n"), cU("CMSetTimeout"),
           *seconds);
  return CM_OK;
}
