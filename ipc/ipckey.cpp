// Operating-system keys by type and system number.
#include "ipc/ipckey.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "flat/pf.h"
#include "ipc/ipc.h"
#include "ipc/semint.h"
#include "zoruc.h"

// Computes OS keys for IPC objects and renders keys as text. The four typed calls hand a type code
// to IpcGetKey, which maps it to a setting name, reads the base as decimal and adds the key and
// the share of ZorSystemNr. Nothing is kept between calls, so base and system number are fetched
// again each time.
constexpr const ZOR_UC *kIpcModule = cU("ipcxx0_mt");

namespace {

const ZOR_UC *BaseName(int type) {
  switch (type) {
    case IPC_KEY_SHM: return cU("ipc/shm_os_key_bottom");
    case IPC_KEY_SEM: return cU("ipc/sem_os_key_bottom");
    case IPC_KEY_EVT: return cU("ipc/evt_os_key_bottom");
    case IPC_KEY_MSQ: return cU("ipc/msq_os_key_bottom");
    default: return nullptr;
  }
}

constexpr int kDefaultNr = 0;

}  // namespace

int ZorSystemNr() {
  ZOR_UC text[3];
  zorsystem(text);
  // Ends the text after two characters, whatever zorsystem left in the third.
  text[2] = 0;
  // strtol leaves errno alone on success, so an old value would look like a failure.
  errno = 0;
  ZOR_UC *end = nullptr;
  long nr = strtolUc(text, &end, 10);
  if (errno != 0 || end == text) {
    IPC_TRCERR(ipc_tf, cU("Unable to get ZorSystemNr. Default %d"), kDefaultNr);
    return kDefaultNr;
  }
  if (nr < 0 || nr > 99) {
    IPC_TRCERR(ipc_tf, cU("Illegal ZorSystemNr: %d. Default %d"), static_cast<int>(nr), kDefaultNr);
    return kDefaultNr;
  }
  return static_cast<int>(nr);
}

// Every failing check returns before the outputs are touched. With base 20000, key 52 and system 7
// the result is 20752.
int IpcGetKey(unsigned key, int type, long *os_key, ZOR_UC *os_key_text) {
  const ZOR_UC *name = BaseName(type);
  if (!name) {
    IPC_TRCERR(ipc_tf, cU("%s Illegal Key Type %d"), cU("IpcGetKey:"), type);
    return IPC_KEY_ERROR;
  }
  const ZOR_UC *text = zorgparam(name);
  if (!text) {
    IPC_TRCERR(ipc_tf, cU("%s Unable to get Profile-Par. %s"), cU("IpcGetKey:"), name);
    return IPC_KEY_ERROR;
  }
  errno = 0;
  ZOR_UC *end = nullptr;
  long base = strtolUc(text, &end, 10);
  if (errno != 0 || end == text) {
    IPC_TRCERR(ipc_tf, cU("%s Illegal Profile-Par %s : %s"), cU("IpcGetKey:"), name, text);
    return IPC_KEY_ERROR;
  }
  // The wrap is on the whole sum, computed without overflow.
  long long sum = static_cast<long long>(static_cast<int>(static_cast<uint32_t>(base))) + key +
                  100LL * ZorSystemNr();
  // A sum of 2147483662 becomes -2147483634.
  int value = IpcIWrapKey(sum);
  if (os_key) *os_key = value;
  // Twelve characters hold the longest value, "-2147483648", and its NUL.
  if (os_key_text) snprintfUc(os_key_text, 12, cU("%ld"), static_cast<long>(value));
  return IPC_KEY_OK;
}

int IpcShmKey(unsigned key, long *os_key, ZOR_UC *os_key_text) {
  return IpcGetKey(key, IPC_KEY_SHM, os_key, os_key_text);
}
int IpcSemKey(unsigned key, long *os_key, ZOR_UC *os_key_text) {
  return IpcGetKey(key, IPC_KEY_SEM, os_key, os_key_text);
}
int IpcEvtKey(unsigned key, long *os_key, ZOR_UC *os_key_text) {
  return IpcGetKey(key, IPC_KEY_EVT, os_key, os_key_text);
}
int IpcMsgQueKey(unsigned key, long *os_key, ZOR_UC *os_key_text) {
  return IpcGetKey(key, IPC_KEY_MSQ, os_key, os_key_text);
}

void IpcIKeyText(ZOR_UC *text, int os_key) {
  // -999999999 just fits ten characters; -1000000000 is shown as 3294967296, also ten digits.
  if (os_key >= -999999999)
    snprintfUc(text, 11, cU("%010d"), os_key);
  else
    snprintfUc(text, 11, cU("%010u"), static_cast<unsigned>(static_cast<uint32_t>(os_key)));
}
