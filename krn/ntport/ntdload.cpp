// The lazily bound system functions, the sleep with alertable waits, the
// parent process id and the stderr line writer (see ntdload.h).
#include "krn/ntport/ntdload.h"

#include <io.h>

#include <cstdio>
#include <cwchar>
#include <mutex>

#include "krn/ntport/ntaddr.h"

// The library from the system directory only, never from the current
// one; kept loaded when the function is there, freed again when not.
void *NtLazyBind(const wchar_t *dll, const char *name) {
  HMODULE lib = LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (lib == nullptr) return nullptr;
  FARPROC f = GetProcAddress(lib, name);
  if (f == nullptr) {
    FreeLibrary(lib);
    return nullptr;
  }
  return reinterpret_cast<void *>(f);
}

namespace {

// The system's own databases for the address emulation.
struct servent *ServByName(const char *name, const char *proto) {
  return getservbyname(name, proto);
}
struct servent *ServByPort(int port, const char *proto) {
  return getservbyport(port, proto);
}
struct hostent *HostByName(const char *name) {
  return gethostbyname(name);
}
struct hostent *HostByAddr(const char *addr, int len, int type) {
  return gethostbyaddr(addr, len, type);
}
int LastError() { return WSAGetLastError(); }
void *Alloc(size_t size) { return malloc(size); }
const NT_ADDR_LOOKUPS kSystemDb = {ServByName, ServByPort, HostByName,
                                   HostByAddr, LastError,  Alloc};

}  // namespace

const NT_ADDR_LOOKUPS *NtSystemLookups(void) { return &kSystemDb; }

// ------------------------------------------------------------------ answers

struct NtAnsZero {
  template <class R, class... A>
  static R Answer(A...) {
    return R();
  }
};
struct NtAnsNotSupported {
  template <class R, class... A>
  static R Answer(A...) {
    return static_cast<R>(ERROR_NOT_SUPPORTED);
  }
};
struct NtAnsNetNameNotFound {
  template <class R, class... A>
  static R Answer(A...) {
    return static_cast<R>(NERR_NetNameNotFound);
  }
};
struct NtAnsInvalidFunction {
  template <class R, class... A>
  static R Answer(A...) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return R();
  }
};
struct NtAnsSystemInfo {
  template <class R>
  static R Answer(LPSYSTEM_INFO info) {
    GetSystemInfo(info);
  }
};
struct NtAnsHandleCount {
  template <class R>
  static R Answer(HANDLE, PDWORD count) {
    if (count != nullptr) *count = 0;
    return R();
  }
};
struct NtAnsGetaddrinfo {
  template <class R>
  static R Answer(PCSTR node, PCSTR service, const ADDRINFOA *hints, PADDRINFOA *result) {
    return NtEmuGetaddrinfo(&kSystemDb, node, service, hints, result);
  }
};
struct NtAnsFreeaddrinfo {
  template <class R>
  static R Answer(PADDRINFOA result) {
    NtEmuFreeaddrinfo(result);
  }
};
struct NtAnsGetnameinfo {
  template <class R>
  static R Answer(const SOCKADDR *address, socklen_t length, PCHAR host, DWORD host_size,
                  PCHAR service, DWORD service_size, INT flags) {
    return NtEmuGetnameinfo(&kSystemDb, address, length, host, host_size, service, service_size,
                            flags);
  }
};
struct NtAnsGaiStrerror {
  template <class R>
  static R Answer(int code) {
    return const_cast<R>(NtEmuGaiStrerror(code));
  }
};

// -------------------------------------------------------------------- stubs

namespace {

// One row's stub: on the first call it binds; a found function takes the
// pointer's place, a missing one leaves the stub there to answer.
template <class Row, class Fn = decltype(Row::Pointer())>
struct Stub;
template <class Row, class R, class... A>
struct Stub<Row, R (*&)(A...)> {
  static R WINAPI Call(A... a) {
    // Every first caller waits for the one binding: a caller that went on
    // while another thread loaded the library would get the missing
    // function's answer from a function that is there.
    std::call_once(Row::once, [] {
      if (void *f = NtLazyBind(Row::dll, Row::name))
        __atomic_store_n(&Row::Pointer(), reinterpret_cast<R (*)(A...)>(f), __ATOMIC_RELEASE);
    });
    R (*p)(A...) = __atomic_load_n(&Row::Pointer(), __ATOMIC_ACQUIRE);
    if (p != &Call) return p(a...);
    return Row::Answer::template Answer<R>(a...);
  }
};

}  // namespace

#define NT_LAZY_DEFINE(DLL, NAME, ANSWER)                                                  \
  namespace {                                                                              \
  struct Row_##NAME {                                                                      \
    static constexpr const wchar_t *dll = DLL;                                             \
    static constexpr const char *name = #NAME;                                             \
    static inline std::once_flag once;                                                     \
    using Answer = ANSWER;                                                                 \
    static decltype(&::NAME) &Pointer() { return NtLazy_##NAME; }                          \
    static bool Bound() {                                                                  \
      return __atomic_load_n(&NtLazy_##NAME, __ATOMIC_ACQUIRE) != &Stub<Row_##NAME>::Call; \
    }                                                                                      \
  };                                                                                       \
  }                                                                                        \
  decltype(&::NAME) NtLazy_##NAME = &Stub<Row_##NAME>::Call;
NT_LAZY_ROWS(NT_LAZY_DEFINE)
#undef NT_LAZY_DEFINE

#define NT_LAZY_ROW_DATA(DLL, NAME, ANSWER) {DLL, #NAME, &Row_##NAME::Bound},
const NT_LAZY_ROW NtLazyRows[] = {NT_LAZY_ROWS(NT_LAZY_ROW_DATA)};
#undef NT_LAZY_ROW_DATA
const size_t NtLazyRowCount = sizeof NtLazyRows / sizeof NtLazyRows[0];

// ------------------------------------------------------------------- others

unsigned int NtSleep(unsigned int seconds) {
  // Measured on the tick count, which no setting of the wall clock moves.
  const ULONGLONG start = GetTickCount64();
  const long long wanted = static_cast<long long>(seconds) * 1000;
  DWORD rc = SleepEx(static_cast<DWORD>(wanted), TRUE);
  while (rc == WAIT_IO_COMPLETION) {
    const long long elapsed = static_cast<long long>(GetTickCount64() - start);
    if (elapsed > wanted) return WAIT_TIMEOUT;
    rc = SleepEx(static_cast<DWORD>(wanted - elapsed), TRUE);
  }
  return 0;
}

int NtGetppid(void) {
  wchar_t value[20];
  DWORD n = GetEnvironmentVariableW(L"PPID", value, 20);
  if (n == 0 || n >= 20) return 0;
  return static_cast<int>(wcstol(value, nullptr, 10));
}

int NtWriteStderrLine(const char *text, size_t length) {
  if (text != nullptr && length > 0) fwrite(text, 1, length, stderr);
  return fputc('\n', stderr);
}
