// Optional system functions called through process-wide pointers (Windows
// build only). Each pointer starts at a stub of its own; the first call
// loads the function's library from the system directory and looks the
// function up: found, the pointer takes its address and every later call
// goes straight to the system; missing, the library is freed again and
// every call gets the function's answer for "not available" (for the
// address look-ups: an IPv4 emulation, see ntaddr.h).
#pragma once

#define PSAPI_VERSION 1
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <aclapi.h>
#include <iphlpapi.h>
#include <lmerr.h>
#include <lmshare.h>
#include <pdh.h>
#include <psapi.h>
#include <sfc.h>

#include <cstddef>

// An address-space clean-up entry of a library of this product family.
extern "C" DWORD WINAPI NT_CleanAddressSpace(void);

// The rows: library, function, answer when the function is not available.
#define NT_LAZY_ROWS(X)                                                       \
  X(L"advapi32.dll", EqualSid, NtAnsZero)                                     \
  X(L"advapi32.dll", SetSecurityInfo, NtAnsNotSupported)                      \
  X(L"advapi32.dll", AddAce, NtAnsZero)                                       \
  X(L"advapi32.dll", GetAce, NtAnsZero)                                       \
  X(L"advapi32.dll", GetAclInformation, NtAnsZero)                            \
  X(L"advapi32.dll", GetSecurityInfo, NtAnsNotSupported)                      \
  X(L"advapi32.dll", BuildExplicitAccessWithNameA, NtAnsZero)                 \
  X(L"advapi32.dll", BuildExplicitAccessWithNameW, NtAnsZero)                 \
  X(L"advapi32.dll", SetEntriesInAclW, NtAnsNotSupported)                     \
  X(L"advapi32.dll", SetEntriesInAclA, NtAnsNotSupported)                     \
  X(L"advapi32.dll", InitializeAcl, NtAnsZero)                                \
  X(L"advapi32.dll", AddAccessAllowedAce, NtAnsZero)                          \
  X(L"advapi32.dll", InitializeSecurityDescriptor, NtAnsZero)                 \
  X(L"advapi32.dll", SetSecurityDescriptorDacl, NtAnsZero)                    \
  X(L"advapi32.dll", AllocateAndInitializeSid, NtAnsZero)                     \
  X(L"advapi32.dll", GetLengthSid, NtAnsZero)                                 \
  X(L"advapi32.dll", CopySid, NtAnsZero)                                      \
  X(L"advapi32.dll", FreeSid, NtAnsZero)                                      \
  X(L"netapi32.dll", NetShareGetInfo, NtAnsNetNameNotFound)                   \
  X(L"psapi.dll", EnumProcesses, NtAnsZero)                                   \
  X(L"psapi.dll", EnumProcessModules, NtAnsZero)                              \
  X(L"psapi.dll", GetModuleBaseNameA, NtAnsZero)                              \
  X(L"psapi.dll", GetModuleBaseNameW, NtAnsZero)                              \
  X(L"psapi.dll", GetModuleFileNameExA, NtAnsZero)                            \
  X(L"psapi.dll", GetModuleFileNameExW, NtAnsZero)                            \
  X(L"psapi.dll", GetProcessMemoryInfo, NtAnsZero)                            \
  X(L"psapi.dll", GetModuleInformation, NtAnsZero)                            \
  X(L"pdh.dll", PdhOpenQuery, NtAnsNotSupported)                              \
  X(L"pdh.dll", PdhCloseQuery, NtAnsNotSupported)                             \
  X(L"pdh.dll", PdhCollectQueryData, NtAnsNotSupported)                       \
  X(L"pdh.dll", PdhAddCounterA, NtAnsNotSupported)                            \
  X(L"pdh.dll", PdhAddCounterW, NtAnsNotSupported)                            \
  X(L"pdh.dll", PdhRemoveCounter, NtAnsNotSupported)                          \
  X(L"pdh.dll", PdhGetRawCounterValue, NtAnsNotSupported)                     \
  X(L"pdh.dll", PdhGetFormattedCounterValue, NtAnsNotSupported)               \
  X(L"pdh.dll", PdhEnumObjectItemsW, NtAnsNotSupported)                       \
  X(L"pdh.dll", PdhEnumObjectItemsA, NtAnsNotSupported)                       \
  X(L"pdh.dll", PdhMakeCounterPathW, NtAnsNotSupported)                       \
  X(L"pdh.dll", PdhMakeCounterPathA, NtAnsNotSupported)                       \
  X(L"pdh.dll", PdhGetCounterTimeBase, NtAnsNotSupported)                     \
  X(L"pdh.dll", PdhLookupPerfNameByIndexW, NtAnsNotSupported)                 \
  X(L"pdh.dll", PdhLookupPerfNameByIndexA, NtAnsNotSupported)                 \
  X(L"kernel32.dll", GlobalMemoryStatusEx, NtAnsZero)                         \
  X(L"kernel32.dll", CreateJobObjectA, NtAnsZero)                             \
  X(L"kernel32.dll", CreateJobObjectW, NtAnsZero)                             \
  X(L"kernel32.dll", AssignProcessToJobObject, NtAnsZero)                     \
  X(L"kernel32.dll", GetProcessAffinityMask, NtAnsZero)                       \
  X(L"kernel32.dll", SetProcessAffinityMask, NtAnsZero)                       \
  X(L"kernel32.dll", GetLogicalProcessorInformation, NtAnsZero)               \
  X(L"kernel32.dll", GetNumaNodeProcessorMask, NtAnsZero)                     \
  X(L"kernel32.dll", GetNativeSystemInfo, NtAnsSystemInfo)                    \
  X(L"kernel32.dll", GetProcessHandleCount, NtAnsHandleCount)                 \
  X(L"kernel32.dll", GetNumaHighestNodeNumber, NtAnsInvalidFunction)          \
  X(L"kernel32.dll", InitializeProcThreadAttributeList, NtAnsInvalidFunction) \
  X(L"kernel32.dll", UpdateProcThreadAttribute, NtAnsInvalidFunction)         \
  X(L"kernel32.dll", DeleteProcThreadAttributeList, NtAnsZero)                \
  X(L"kernel32.dll", GetNumaNodeProcessorMaskEx, NtAnsInvalidFunction)        \
  X(L"kernel32.dll", GetLogicalProcessorInformationEx, NtAnsInvalidFunction)  \
  X(L"kernel32.dll", GetProcessGroupAffinity, NtAnsInvalidFunction)           \
  X(L"kernel32.dll", GetMaximumProcessorCount, NtAnsInvalidFunction)          \
  X(L"sfc.dll", SfcIsFileProtected, NtAnsZero)                                \
  X(L"iphlpapi.dll", GetNetworkParams, NtAnsZero)                             \
  X(L"iphlpapi.dll", GetAdaptersInfo, NtAnsZero)                              \
  X(L"wship6.dll", getaddrinfo, NtAnsGetaddrinfo)                             \
  X(L"wship6.dll", freeaddrinfo, NtAnsFreeaddrinfo)                           \
  X(L"wship6.dll", getnameinfo, NtAnsGetnameinfo)                             \
  X(L"wship6.dll", gai_strerror, NtAnsGaiStrerror)                            \
  X(L"zorntcln.dll", NT_CleanAddressSpace, NtAnsNotSupported)

// One pointer per row: NtLazy_<function>.
#define NT_LAZY_DECLARE(dll, name, answer) extern decltype(&::name) NtLazy_##name;
NT_LAZY_ROWS(NT_LAZY_DECLARE)
#undef NT_LAZY_DECLARE

// The rows as data, for checks: library, function, whether its pointer has
// left the stub (the function was found).
struct NT_LAZY_ROW {
  const wchar_t *dll;
  const char *name;
  bool (*bound)(void);
};
extern const NT_LAZY_ROW NtLazyRows[];
extern const size_t NtLazyRowCount;

// The binding of one row: loads dll from the system directory (a bare
// name is never looked for anywhere else) and looks name up; the address,
// or null with the library freed again.
void *NtLazyBind(const wchar_t *dll, const char *name);

// The system's own databases (WinSock's look-ups) for the address emulation.
struct NT_ADDR_LOOKUPS;
const NT_ADDR_LOOKUPS *NtSystemLookups(void);

// Sleeps seconds, alertably; 0, or 258 when an interrupted sleep finds its
// time used up.
unsigned int NtSleep(unsigned int seconds);
// The parent process id handed down in the environment variable PPID; 0
// when it is unset or does not fit.
int NtGetppid(void);
// Writes length bytes of text and a newline to stderr; the result of
// writing the newline.
[[nodiscard]] int NtWriteStderrLine(const char *text, size_t length);
