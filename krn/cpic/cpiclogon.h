// The EBCDIC logon record, the start-up calls that keep the program's
// argument vector, the functions that read it, the release and version
// queries and the small process-wide setters of the CPI-C interface.
#pragma once

#include "zortypes.h"

// Build date of the version texts.
inline constexpr ZOR_UC CPIC_BUILD_DATE[] = cU("2017.11.22");

// The logon record: 75 EBCDIC bytes.
inline constexpr int CPIC_LOGON_SIZE = 75;

// Builds the logon record (fields below, each the first characters of its
// text converted to EBCDIC, "#" for a character without an EBCDIC form, the
// rest blank) into record when it is given and *length is at least 75,
// else, with record null, into a buffer of the calling thread (valid until
// its next call or CpicTrcFree, also after the thread ended). Sets *length
// to 75 and returns the record.
// A caller's record below 75 bytes, a null length or no memory: null, *rc
// CM_PRODUCT_SPECIFIC_ERROR and error information C_NO_MEM (component
// "CPIC"). Null texts count as empty.
//  0..3 text1 and 4..7 text2 upper-cased; 8 ch3; 12..14 text4;
//  15..26 text5; 27..34 text6; 35 ch7; 37..44 text8; 45..74 text9.
// ZOR_CMLOGON upper-cases texts 4, 5, 6, 8 and 9 too; ZOR_CMLOGON2 takes
// them as they are.
ZOR_RAW *ZOR_CMLOGON(ZOR_RAW *record, int *length, const ZOR_UC *text1, const ZOR_UC *text2,
                     int ch3, const ZOR_UC *text4, const ZOR_UC *text5, const ZOR_UC *text6,
                     int ch7, const ZOR_UC *text8, const ZOR_UC *text9, int *rc);
ZOR_RAW *ZOR_CMLOGON2(ZOR_RAW *record, int *length, const ZOR_UC *text1, const ZOR_UC *text2,
                      int ch3, const ZOR_UC *text4, const ZOR_UC *text5, const ZOR_UC *text6,
                      int ch7, const ZOR_UC *text8, const ZOR_UC *text9, int *rc);

// Wipes the calling thread's logon buffer (buffer null or that buffer); a
// buffer that is not the thread's is left alone.
void CpicTrcFree(void *buffer);
// Process end: the calling thread's buffer is wiped.
void CpicTrcProcExit();

// Keeps argv (which must outlive every later reader) and initialises the
// trace administration. CM_OK, or CM_UNSUCCESSFUL when that fails.
int ZOR_CMACCP(char **argv);
// Initialises the trace administration. CM_OK or CM_UNSUCCESSFUL.
int ZOR_CMINIT();

// The program's base name from argv[0]: the text behind its last "/", ":",
// ">", "]" or backslash, with every "." and ";" behind the first character
// overwritten by a NUL in place (cutting extensions and version suffixes).
// Null for null argv or argv[0].
char *CMGetDest(char **argv);

// With the argument vector of ZOR_CMACCP: the text behind prefix in the
// first of argv[1], argv[2], ... that begins with it; else argv[index] for
// an index within the vector other than 0; else null.
const char *StSearchPar(const char *prefix, int index);
// The stored argument vector (null before ZOR_CMACCP or ZOR_STINIT gave
// one), and storing one without touching the trace.
char **StGetArgv();
void StSetArgv(char **argv);

// "721" into buffer, cut to size - 1 and terminated. CM_OK, or
// CM_PROGRAM_PARAMETER_CHECK for a null buffer or size below 1.
int ZOR_CMGETRELEASE(char *buffer, int size);
// "721.2017.11.22" into buffer, cut likewise. Codes as ZOR_CMGETRELEASE.
int ZOR_CMBUILDVERSION(char *buffer, int size);
// 3. When GET_FULL_VERSION begins with a digit and its value is not 0, the
// library's information block goes to standard output first.
int ZOR_CMGETVERSION();

// Hook around the socket waits of the CPI-C layer: the socket, the
// conversation's time-out and a mode.
typedef void (*CPIC_SOCK_WAITER)(int socket, int timeout, int mode);
// Stores the hook (null: none). 0.
int ZOR_CPIC_SET_SOCK_WAITER(CPIC_SOCK_WAITER hook);
// The stored hook, or null.
CPIC_SOCK_WAITER CpicGetSockWaiter();

// Stores the replacement character of callers that ask for one; *rc CM_OK.
// 0.
int ZOR_CMREPCHAR_UC(int character, int *rc);
// Stores a wait in seconds for callers that ask for one: CM_OK;
// CM_PRODUCT_SPECIFIC_ERROR for null; CM_PARAMETER_ERROR for a negative
// value (not stored).
int CMSetTimeout(int *seconds);
