// WinSock start-up with QoS and the alertable millisecond sleep.
#include "krn/ntport/ntwsock.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "krn/dptrc/dptrc.h"
#include "krn/ntport/ntqos.h"

namespace {

// Two first callers (the profile defaults' local-host test and the socket
// interface's start) may come at once: one starts WinSock and fills the
// QoS record, the other waits for it. gDone is read without the lock.
std::mutex gStartLock;
std::atomic<int> gDone{0};
// Copies of the first TCP and UDP providers with QoS support. A null gTcpQos also makes
// NtQosRecord return null.
WSAPROTOCOL_INFOW *gTcpQos = nullptr;
WSAPROTOCOL_INFOW *gUdpQos = nullptr;
char gAppName[NT_QOS_TEXT_MAX];
char gLocator[NT_QOS_TEXT_MAX];
// gQos.ProviderSpecific points into this block, so it must live as long as gQos is in use.
unsigned char *gPolicy = nullptr;
QOS gQos;

// Sets each field to a neutral value; SetUpQos later changes only the service types.
void ResetFlow(FLOWSPEC *f) {
  f->TokenRate = f->TokenBucketSize = f->PeakBandwidth = f->Latency = f->DelayVariation =
      QOS_NOT_SPECIFIED;
  f->ServiceType = SERVICETYPE_NOCHANGE;
  f->MaxSduSize = f->MinimumPolicedSize = QOS_NOT_SPECIFIED;
}

// Only the variable's presence counts, not its value.
bool EnvSet(const char *name) { return std::getenv(name) != nullptr; }

// Copies an environment value or the default; false when the value is
// too long for the 128-byte text (refused, never cut).
bool TakeText(char (&out)[NT_QOS_TEXT_MAX], const char *env, const char *dflt) {
  const char *v = std::getenv(env);
  if (v == nullptr) v = dflt;
  // The longest text taken has 127 characters. On refusal out is left unchanged.
  if (std::strlen(v) >= NT_QOS_TEXT_MAX) return false;
  std::strcpy(out, v);
  return true;
}

void FindQosProviders() {
  DWORD size = 0;
  // The call without a buffer is expected to fail with WSAENOBUFS and to store the needed size;
  // any other outcome leaves both providers null.
  if (WSAEnumProtocolsW(nullptr, nullptr, &size) != SOCKET_ERROR || WSAGetLastError() != WSAENOBUFS)
    return;
  auto *all = static_cast<WSAPROTOCOL_INFOW *>(std::malloc(size));
  if (all == nullptr) return;
  // On failure n is SOCKET_ERROR, which is negative, so the loop does not run.
  int n = WSAEnumProtocolsW(nullptr, all, &size);
  for (int i = 0; i < n; i++) {
    const WSAPROTOCOL_INFOW &p = all[i];
    if (p.iAddressFamily != AF_INET || (p.dwServiceFlags1 & XP1_QOS_SUPPORTED) == 0) continue;
    WSAPROTOCOL_INFOW **slot = p.iProtocol == IPPROTO_TCP   ? &gTcpQos
                               : p.iProtocol == IPPROTO_UDP ? &gUdpQos
                                                            : nullptr;
    if (slot == nullptr || *slot != nullptr) continue;
    *slot = static_cast<WSAPROTOCOL_INFOW *>(std::malloc(sizeof p));
    if (*slot != nullptr) std::memcpy(*slot, &p, sizeof p);
  }
  std::free(all);
}

bool NtFiveOrLater() {
  OSVERSIONINFOW v;
  std::memset(&v, 0, sizeof v);
  // GetVersionExW requires the structure's size to be set before the call.
  v.dwOSVersionInfoSize = sizeof v;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!GetVersionExW(&v)) return false;
#pragma GCC diagnostic pop
  return v.dwPlatformId == VER_PLATFORM_WIN32_NT && v.dwMajorVersion > 4;
}

void SetUpQos() {
  if (gTcpQos == nullptr) return;
  if (!EnvSet("QOSENABLE") || !NtFiveOrLater()) {
    // Dropping the copies makes NtQosTcpProvider and NtQosRecord return null.
    std::free(gTcpQos);
    std::free(gUdpQos);
    gTcpQos = gUdpQos = nullptr;
    return;
  }
  if (gUdpQos == nullptr) return;
  // Four times the limit, so that a long program name is kept whole here and then refused by
  // TakeText, not silently cut to fit.
  char dflt[NT_QOS_TEXT_MAX * 4];
  std::snprintf(dflt, sizeof dflt, "APP=ZOR-DAQ,VER=%s", "721");
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  // A result equal to the buffer size means the path was cut, so the program name is left out. For
  // a program prog.exe the default is "APP=ZOR-DAQ,VER=721,ZORP=prog.exe".
  if (n > 0 && n < sizeof path) {
    const char *base = std::strrchr(path, '\\');
    std::snprintf(dflt + std::strlen(dflt), sizeof dflt - std::strlen(dflt), ",ZORP=%s",
                  base != nullptr ? base + 1 : path);
  }
  if (!TakeText(gAppName, "QOSAPPNAME", "ZOR Daq") ||
      !TakeText(gLocator, "QOSPOLICYLOCATOR", dflt)) {
    DPTRC(
        1, tf,
        cU("NtWinsockStartup: QoS name or policy locator of %d characters or more, QoS stays off\n"),
        static_cast<int>(NT_QOS_TEXT_MAX));
    return;
  }
  uint32_t len = 0;
  gPolicy = NtQosBuildPolicy(gAppName, gLocator, &len);
  if (gPolicy == nullptr) return;
  gQos.SendingFlowspec.ServiceType = SERVICETYPE_QUALITATIVE;
  gQos.ReceivingFlowspec.ServiceType = SERVICETYPE_QUALITATIVE;
  gQos.ProviderSpecific.buf = reinterpret_cast<char *>(gPolicy);
  gQos.ProviderSpecific.len = len;
}

}  // namespace

int NtWinsockStartup(void) {
  if (gDone.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> lock(gStartLock);
  // Checked again under the lock, because another caller may have finished the start while this
  // one waited.
  if (gDone.load(std::memory_order_relaxed)) return 0;
  gAppName[0] = gLocator[0] = '\0';
  ResetFlow(&gQos.SendingFlowspec);
  ResetFlow(&gQos.ReceivingFlowspec);
  gQos.ProviderSpecific.len = 0;
  gQos.ProviderSpecific.buf = nullptr;
  WSADATA data;
  // Version 2.0 is tried first, then 1.1. If both fail, gDone stays 0 and the next call tries
  // again.
  if (WSAStartup(MAKEWORD(2, 0), &data) != 0 && WSAStartup(MAKEWORD(1, 1), &data) != 0) return -1;
  FindQosProviders();
  SetUpQos();
  // Stored last, so a thread that reads 1 also sees the finished providers and gQos without taking
  // the lock.
  gDone.store(1, std::memory_order_release);
  return 0;
}

bool NtWinsockStarted(void) { return gDone.load(std::memory_order_acquire) != 0; }

const WSAPROTOCOL_INFOW *NtQosTcpProvider(void) { return gTcpQos; }

QOS *NtQosRecord(void) { return gTcpQos != nullptr ? &gQos : nullptr; }

unsigned int NtSleepMs(unsigned int milliseconds) {
  // The time slept is measured on the tick count: a wall clock set back
  // would stretch the sleep, one set forward cut it.
  const ULONGLONG start = GetTickCount64();
  DWORD rc = SleepEx(milliseconds, TRUE);
  // A completion routine ends SleepEx early, so the rest is slept: if one runs 300 ms into a 1000
  // ms sleep, the next call waits 700 ms.
  while (rc == WAIT_IO_COMPLETION) {
    const ULONGLONG elapsed = GetTickCount64() - start;
    // Returning here also keeps the unsigned subtraction below from wrapping. The result is
    // WAIT_TIMEOUT in this case and 0 when the last sleep ran to its end.
    if (elapsed > milliseconds) return WAIT_TIMEOUT;
    rc = SleepEx(milliseconds - static_cast<DWORD>(elapsed), TRUE);
  }
  return 0;
}
