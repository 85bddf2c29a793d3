// Logon-group lookups against the self-answering fake message server: a
// lookup answered from the cache on 1 and 8 threads (no message-server
// contact, one lock), a cold lookup of a group without load balancing
// (connect, login, one storage block of two reads, logout) in C and through
// the export in a JVM in this process, and beside it the same messages as
// raw loopback requests and replies over NI and by a plain C client on a
// plain blocking socket (the peer the cold lookup is measured against). The
// export also asks for the instance name, one request more: it has a C row
// and a plain peer of its own.
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tests/lib/bench_jvm.h"
#include "tests/lib/plain_socket.h"
#include "krn/lg/lgint.h"
#include "krn/ms/msint.h"
#include "tests/krn/ni/ni_nettest.h"

namespace {

using benchjvm::Counted;

struct Server {
  nitest::Peer peer{{"serve"}, nitest::PeerScript("fake_lgserver.py")};
  std::string port = peer.Value("PORT");
  std::basic_string<ZOR_UC> serv{port.begin(), port.end()};
  std::mutex m;
  std::string Do(const std::string &line) {
    std::lock_guard<std::mutex> g(m);
    peer.Send(line);
    return peer.Line();
  }
  Server() {
    Do("group HOT 2 10.0.0.1 3200 753 1 201 30000 32767");
    Do("group COLD 2 10.0.0.2 3201 753 0 0 0 0");
    for (int i = 1; i <= 3; ++i) {
      const std::string n = "s" + std::to_string(i);
      Do("server " + n + " h" + n + " z" + n + " 10.1.0." + std::to_string(i) + " 330" +
         std::to_string(i));
      Do("ints " + n + " 0 0 0 0 0 0 0 0 -2147483648 0");
    }
  }
};

Server &Srv() {
  static Server s;
  return s;
}

void BM_LgCacheHit(benchmark::State &state) {
  Server &s = Srv();
  ZOR_UC addr[46], inst[41];
  uint16_t port = 0;
  unsigned char lb = 0;
  for (auto _ : state) {
    if (LgGroupSec(cU("127.0.0.1"), s.serv.c_str(), cU("HOT"), addr, 46, &port, nullptr, 0, &lb,
                   inst, 41) != 0) {
      state.SkipWithError("lookup failed");
      break;
    }
  }
}
BENCHMARK(BM_LgCacheHit)->Threads(1)->Threads(8)->UseRealTime();

void BM_LgColdLookup(benchmark::State &state) {
  Server &s = Srv();
  ZOR_UC addr[46];
  uint16_t port = 0;
  for (auto _ : state) {
    if (LgGroupSec(cU("127.0.0.1"), s.serv.c_str(), cU("COLD"), addr, 46, &port, nullptr, 0,
                   nullptr, nullptr, 0) != 0) {
      state.SkipWithError("lookup failed");
      break;
    }
  }
}
BENCHMARK(BM_LgColdLookup)->Apply(Counted);

// The cold lookup in C as the export makes it, with the instance name.
void BM_LgColdLookupInstance(benchmark::State &state) {
  Server &s = Srv();
  ZOR_UC addr[46], inst[41];
  uint16_t port = 0;
  unsigned char lb = 0;
  for (auto _ : state) {
    if (LgGroupSec(cU("127.0.0.1"), s.serv.c_str(), cU("COLD"), addr, 46, &port, nullptr, 0, &lb,
                   inst, 41) != 0) {
      state.SkipWithError("lookup failed");
      break;
    }
    LgReset();
  }
}
BENCHMARK(BM_LgColdLookupInstance)->Apply(Counted);

// The cold lookup through LG.nativeGet_MS, as the connector makes it.
void BM_JvmColdLookup(benchmark::State &state) {
  Server &s = Srv();
  std::string error;
  static jclass lg = benchjvm::Class("com/zor/conn/rfc/driver/LG", error);
  JNIEnv *env = benchjvm::java().env;
  jmethodID get = lg == nullptr ? nullptr
                                : env->GetStaticMethodID(lg, "nativeGet_MS",
                                                         "(Ljava/lang/String;Ljava/lang/String;"
                                                         "Ljava/lang/String;[B[I)I");
  if (get == nullptr) {
    state.SkipWithError(error.empty() ? "no nativeGet_MS" : error.c_str());
    return;
  }
  env->PushLocalFrame(8);
  jstring group = env->NewStringUTF("COLD");
  jstring host = env->NewStringUTF("127.0.0.1");
  jstring serv = env->NewStringUTF(s.port.c_str());
  jbyteArray addr = env->NewByteArray(100);
  jintArray port = env->NewIntArray(1);
  for (auto _ : state) {
    if (env->CallStaticIntMethod(lg, get, group, host, serv, addr, port) != 0) {
      state.SkipWithError("lookup failed");
      break;
    }
  }
  env->PopLocalFrame(nullptr);
}
BENCHMARK(BM_JvmColdLookup)->Apply(Counted);

// The message of a given msiflag and msflag with data behind the header.
std::vector<ZOR_RAW> Message(ZOR_RAW iflag, ZOR_RAW flag, const std::vector<ZOR_RAW> &data) {
  std::vector<ZOR_RAW> m(MS_HDR_LEN + data.size(), 0);
  if (!data.empty()) memcpy(m.data() + MS_HDR_LEN, data.data(), data.size());
  auto *h = reinterpret_cast<MSBUFFER *>(m.data());
  memcpy(h->eyecatcher, "**MESSAGE**", 12);
  h->version = 4;
  memset(h->toname, ' ', MS_NAME_LEN);
  memset(h->fromname, ' ', MS_NAME_LEN);
  h->toname[0] = h->fromname[0] = '-';
  h->msiflag = iflag;
  h->msflag = flag;
  return m;
}

bool Exchange(NI_HDL h, const std::vector<ZOR_RAW> &m, bool reply) {
  NIBUFFER *b = nullptr;
  if (NiBufAlloc(&b, static_cast<int>(m.size()), cU("bench")) != 0) return false;
  memcpy(b->mpData, m.data(), m.size());
  b->mDataLen = static_cast<unsigned>(m.size());
  if (NiBufSend(h, &b, -1) != 0) return false;
  if (!reply) return true;
  NIBUFFER *r = nullptr;
  if (NiBufReceive(h, &r, -1) != 0) return false;
  NiBufFree(&r);
  return true;
}

// The messages of the cold lookup: login, the admin read of the storage
// block that holds the name in ASCII and in EBCDIC, logout.
// The connector's look-up (LG.nativeGet_MS) also asks for the chosen
// server's instance name: after the admin read, a request to the message
// server for the server at the COLD group's address 10.0.0.2:3201.
struct ColdMessages {
  std::vector<ZOR_RAW> login, admin, instance, logout;
  ColdMessages();
};

ColdMessages::ColdMessages() {
  std::vector<ZOR_RAW> block(36 + 2 * 104, 0);
  memcpy(block.data(), "AD-EYECATCH", 12);
  block[12] = 1;
  block[13] = 1;
  memcpy(block.data() + 14, "        104", 11);
  memcpy(block.data() + 25, "          2", 11);
  for (int r = 0; r < 2; ++r) {
    ZOR_RAW *rec = block.data() + 36 + 104 * r;
    rec[0] = 21;
    rec[4] = 22;
    rec[5] = 20;
    rec[7] = 40;
    memset(rec + 8, r == 0 ? ' ' : 0x40, 20);
    memcpy(rec + 8, r == 0 ? "COLD" : "\xC3\xD6\xD3\xC4", 4);
  }
  login = Message(MS_LOGIN_2, MS_REQUEST, {});
  admin = Message(0, MS_ADMIN, block);
  instance =
      Message(MS_SEND_NAME, MS_REQUEST, {0x46, 0,    2,  0, 0, 0, 0,    0,    0, 0, 0, 0, 0, 0,
                                         0xFF, 0xFF, 10, 0, 0, 2, 0x0C, 0x81, 0, 0, 0, 0, 0});
  memcpy(instance.data() + offsetof(MSBUFFER, toname), "MSG_SERVER", 10);
  logout = Message(MS_LOGOUT, MS_ONE_WAY, {});
}

void BM_RawSameMessages(benchmark::State &state) {
  Server &s = Srv();
  MsInit();
  const ColdMessages m;
  for (auto _ : state) {
    NI_HDL h = NI_INVALID_HDL;
    if (NiBufHandleForProto(cU("127.0.0.1"), s.serv.c_str(), NI_PROTO_FAM_IPv4, -1, &h) != 0 ||
        !Exchange(h, m.login, true) || !Exchange(h, m.admin, true) ||
        !Exchange(h, m.logout, false)) {
      state.SkipWithError("raw exchange failed");
      break;
    }
    (void)NiCloseHandle(h);  // a bench measures the exchange; its handle just goes
  }
}
BENCHMARK(BM_RawSameMessages)->Apply(Counted);

// Peer of the cold lookup: the same messages from a plain blocking socket
// (connect, no delay on as NI sets it, three messages, close).
void BM_PlainSocketSameMessages(benchmark::State &state) {
  Server &s = Srv();
  const ColdMessages m;
  const std::vector<ZOR_RAW> login = plainsock::Framed(m.login), admin = plainsock::Framed(m.admin),
                             logout = plainsock::Framed(m.logout);
  std::vector<ZOR_RAW> in(4096);
  for (auto _ : state) {
    const int fd = plainsock::Connect(std::stoi(s.port));
    const bool ok = fd >= 0 && plainsock::Exchange(fd, login, true, in) &&
                    plainsock::Exchange(fd, admin, true, in) &&
                    plainsock::Exchange(fd, logout, false, in);
    if (fd >= 0) close(fd);
    if (!ok) {
      state.SkipWithError("plain socket exchange failed");
      break;
    }
  }
}
BENCHMARK(BM_PlainSocketSameMessages)->Apply(Counted);

// Peer of the look-up through the JVM: the same four messages that the
// export sends (the three above and the instance-name request).
void BM_PlainSocketJvmMessages(benchmark::State &state) {
  Server &s = Srv();
  const ColdMessages m;
  const std::vector<ZOR_RAW> login = plainsock::Framed(m.login), admin = plainsock::Framed(m.admin),
                             instance = plainsock::Framed(m.instance),
                             logout = plainsock::Framed(m.logout);
  std::vector<ZOR_RAW> in(4096);
  for (auto _ : state) {
    const int fd = plainsock::Connect(std::stoi(s.port));
    const bool ok = fd >= 0 && plainsock::Exchange(fd, login, true, in) &&
                    plainsock::Exchange(fd, admin, true, in) &&
                    plainsock::Exchange(fd, instance, true, in) &&
                    plainsock::Exchange(fd, logout, false, in);
    if (fd >= 0) close(fd);
    if (!ok) {
      state.SkipWithError("plain socket exchange failed");
      break;
    }
  }
}
BENCHMARK(BM_PlainSocketJvmMessages)->Apply(Counted);

}  // namespace
