// ICU loader of the Windows build: the process-wide table of nine Unicode
// ctype functions, filled on its first use with ICU 4.0's classification
// and case functions, or with 7-bit fallbacks when ICU cannot be used.
//
// ICU is looked for along PATH only, in absolute directories (never the
// current directory); its libraries are loaded by full name, and what they
// import is taken from their own directory and the system directory. The
// first call of a table function loads ICU once for the process, also when
// several threads make it at once. A missing or broken ICU never ends the
// process: the table answers from the 7-bit fallbacks and the start-up
// trace says so.
//
// Start-up trace: messages of a level at most the trace level (0 none,
// 1 errors (default), 4 progress, 16 every load and symbol;
// NLSUI_INIT_TRACE_LEVEL = none|low|medium|high) go to stderr, or, in a
// process without stderr, to "nlsui_init_trc_file_<pid>.trc" in the current
// directory and, for errors, to the event log (source "ZOR-UNICODE") and a
// message box unless the process's error mode suppresses boxes or the
// process is a service.
#pragma once

#include <windows.h>

// One UTF-16 unit in; a truth value, or the mapped unit for the case slots.
typedef int (*NlsuiCtypeFn)(unsigned int c);

enum NlsuiCtypeSlot {
  NLSUI_ISALNUM,
  NLSUI_ISALPHA,
  NLSUI_ISCNTRL,
  NLSUI_ISLOWER,
  NLSUI_ISPRINT,
  NLSUI_ISSPACE,
  NLSUI_ISUPPER,
  NLSUI_TOLOWER,
  NLSUI_TOUPPER,
  NLSUI_CTYPE_SLOTS
};

// Calls the table's function of `slot` (loading ICU on the first call).
int NlsuiCtype(NlsuiCtypeSlot slot, unsigned int c);

// Loads and binds ICU once: 0 when the common library works completely, 1
// otherwise; on return the table holds ICU's functions or the fallbacks.
int loadIcuDo(void);

// The loader's library calls. A name of 260 characters or more is refused;
// a bare name is looked for in the system directory only.
HMODULE nlsui_dlopen(const char *name);
BOOL nlsui_dlclose(HMODULE handle);
void *nlsui_dlsym(HMODULE handle, const char *name);

// The 7-bit fallbacks: a unit beyond 7 bits is reported (trace level above
// 0) and answered all the same, the case functions map A-Z / a-z only.
int isalnumU(unsigned int c);
int isalphaU(unsigned int c);
int iscntrlU(unsigned int c);
int islowerU(unsigned int c);
int isprintU(unsigned int c);
int isspaceU(unsigned int c);
int isupperU(unsigned int c);
int tolowerU(unsigned int c);
int toupperU(unsigned int c);

// Groups of ICU that bound completely (nothing in the library reads them).
enum NlsuiIcuGroup {
  NLSUI_ICU_G_CORE,
  NLSUI_ICU_G_COLLATION,
  NLSUI_ICU_G_BIDI,
  NLSUI_ICU_G_SHAPING,
  NLSUI_ICU_G_NORMALISATION,
  NLSUI_ICU_G_BREAK,
  NLSUI_ICU_G_TRANSLITERATION,
  NLSUI_ICU_G_IDNA,
  NLSUI_ICU_G_COUNT
};
bool NlsuiIcuAvailable(NlsuiIcuGroup group);

// The start-up trace level.
int NlsuiIcuTraceLevel(void);

// Test seams: forget everything (libraries freed, table back at its
// loading entries, trace level 1, environment read anew), and take every
// finished trace line instead of the outputs (null: the outputs again).
void NlsuiIcuResetForTest(void);
void NlsuiIcuSetTraceSinkForTest(void (*sink)(const char *line));
// 1 when a slot of the character table holds one of ICU's functions.
int NlsuiIcuTableHoldsIcuForTest(void);
