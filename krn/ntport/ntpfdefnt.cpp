// Windows half of the profile defaults: the machine's memory, the computer
// name, the server's shares (see ntpfdef.h).
#include "krn/ntport/ntdload.h"  // first: it brings winsock2.h before windows.h

#include <algorithm>
#include <atomic>
#include "krn/ntport/ntpfdef.h"
#include "krn/ntport/ntutil.h"
#include "krn/ntport/ntwsock.h"

static_assert(sizeof(wchar_t) == sizeof(ZOR_UC), "system texts are wide characters here");

namespace {

// A host name that resolves to an address of this machine, once WinSock
// is up.
int ResolvesHere(const ZOR_UC *host) {
  return NtWinsockStartup() == 0 && NtIsLocalHost(reinterpret_cast<const wchar_t *>(host));
}

std::atomic<NtLocalHostTest> g_local_test{ResolvesHere};

const wchar_t *W(const ZOR_UC *s) { return reinterpret_cast<const wchar_t *>(s); }

size_t Len(const ZOR_UC *s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// The share's directory as the server service reports it.
bool ShareFromServer(const ZOR_UC *share, ZOR_UC *out, size_t outSize) {
  LPBYTE buf = nullptr;
  NET_API_STATUS rc = NtLazy_NetShareGetInfo(nullptr, const_cast<LPWSTR>(W(share)), 2, &buf);
  bool ok = false;
  if (rc == NERR_Success && buf) {
    const wchar_t *path = reinterpret_cast<SHARE_INFO_2 *>(buf)->shi2_path;
    size_t n = path ? wcslen(path) : 0;
    if (n > 0 && n + 1 <= outSize) {
      std::copy(path, path + n + 1, reinterpret_cast<wchar_t *>(out));
      ok = true;
    }
  }
  // The buffer belongs to netapi32, which the binding has loaded when a
  // buffer came back.
  if (buf) {
    if (HMODULE m = GetModuleHandleW(L"netapi32.dll")) {
      auto freeBuf = reinterpret_cast<NET_API_STATUS(WINAPI *)(LPVOID)>(
          reinterpret_cast<void *>(GetProcAddress(m, "NetApiBufferFree")));
      if (freeBuf) freeBuf(buf);
    }
  }
  return ok;
}

}  // namespace

void NtMemStatus(NT_MEM_STATUS *status) {
  if (!status) return;
  *status = NT_MEM_STATUS{};
  MEMORYSTATUSEX m{};
  m.dwLength = sizeof(m);
  if (!NtLazy_GlobalMemoryStatusEx(&m)) return;
  status->length = sizeof(NT_MEM_STATUS);
  status->memoryLoad = m.dwMemoryLoad;
  status->totalPhysKB = m.ullTotalPhys / 1024;
  status->availPhysKB = m.ullAvailPhys / 1024;
  status->totalPageFileKB = m.ullTotalPageFile / 1024;
  status->availPageFileKB = m.ullAvailPageFile / 1024;
  status->totalVirtual = m.ullTotalVirtual;
  status->availVirtual = m.ullAvailVirtual;
}

int NtComputeMemDefault(const ZOR_UC *physMemsize, const ZOR_UC *name, ZOR_UC *out,
                        size_t outSize) {
  NT_MEM_STATUS st;
  NtMemStatus(&st);
  return NtComputeMemDefaultFor(physMemsize, name, out, outSize, st.totalPhysKB / 1024);
}

int NtReadShareRegistry(const ZOR_UC *share, ZOR_UC *out, size_t outSize, HKEY key) {
  // A multi-string of at most 1024 bytes, one unit more for a terminator
  // the value may lack.
  uint16_t data[513] = {};
  DWORD type = 0, bytes = 1024;
  LONG rc = RegQueryValueExW(key, W(share), nullptr, &type, reinterpret_cast<BYTE *>(data), &bytes);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_MULTI_SZ) return -1;
  return NtSharePathFromMultiSz(data, bytes / 2, reinterpret_cast<uint16_t *>(out), outSize);
}

void NtSetLocalHostTest(NtLocalHostTest test) { g_local_test.store(test ? test : ResolvesHere); }

void NtShareToLocalPath(ZOR_UC *unc, size_t size) {
  if (!unc) return;
  wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
  if (!GetComputerNameW(computer, &n)) computer[0] = 0;
  ZOR_UC share[256], rest[1024];
  if (!NtSplitUncPath(unc, share, 256, rest, 1024, reinterpret_cast<const ZOR_UC *>(computer),
                      g_local_test.load()))
    return;
  ZOR_UC local[1024];
  if (!ShareFromServer(share, local, 1024)) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                      L"System\\CurrentControlSet\\Services\\LanmanServer\\Shares", 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
      return;
    if (NtReadShareRegistry(share, local, 1024, key) != 0) return;
  }
  size_t uncLen = Len(unc);
  if (Len(local) + Len(rest) > uncLen) return;
  if (NtAppendPath(local, 1024, rest) != 0 || Len(local) + 1 > size) return;
  std::copy(local, local + Len(local) + 1, unc);
}
