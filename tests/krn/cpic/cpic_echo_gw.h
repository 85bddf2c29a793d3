// The echo gateway of the conversation benchmarks on loopback, and the
// peers they are measured against: raw NiWrite/NiRead of the frames a
// send and receive put on the wire, and a plain client doing the same
// framed exchange on a plain blocking socket (one send, one read of the
// length, one of the body).
//
// The gateway serves each connection on its own thread, so that runs of
// different benchmarks can be interleaved while their connections stay
// open. It answers a connect buffer as a gateway of this version does
// (no error, header version 6), gives a set-up without an id the id
// "ECHOGW01", and answers every request that asks for an answer with a
// response header and the request's data (in front of its ZOR_SEND
// trailer, or behind its header).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/lib/plain_socket.h"
#include "krn/cpic/cpicrc.h"
#include "krn/cpic/cpicset.h"
#include "krn/cpic/cpicverb.h"
#include "krn/gw/gwhdr.h"
#include "krn/ni/ni.h"
#include "krn/thr/thr.h"

namespace cpicbench {

constexpr int kData = CPIC_MAX_DATA;

inline bool RecvAll(int fd, void *p, size_t n) {
  auto *b = static_cast<char *>(p);
  while (n > 0) {
    const ssize_t r = recv(fd, b, n, 0);
    if (r <= 0) return false;
    b += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

inline bool SendAll(int fd, const void *p, size_t n) {
  auto *b = static_cast<const char *>(p);
  while (n > 0) {
    const ssize_t r = send(fd, b, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    b += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// The echo gateway: a request with the synchronous bit gets a response
// header and the data in front of its ZOR_SEND trailer (or behind its
// header).
class EchoGateway {
 public:
  EchoGateway() {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    listen(listen_, 64);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Accept(); });
  }
  ~EchoGateway() {
    shutdown(listen_, SHUT_RDWR);
    close(listen_);
    thread_.join();
    std::lock_guard<std::mutex> g(m_);
    for (Conn &c : conns_) shutdown(c.fd, SHUT_RDWR);
    for (Conn &c : conns_) {
      c.t.join();
      close(c.fd);
    }
  }
  std::string Port() const { return std::to_string(port_); }
  int PortNumber() const { return port_; }

 private:
  struct Conn {
    int fd;
    std::thread t;
  };
  // A connect buffer of version 2 (64 bytes) or 3 (136): answered with its
  // own bytes, appc version 6, no error and nothing echoed.
  static bool AnswerConnect(int fd, unsigned char *b, uint32_t n) {
    const int rcAt = n == 64 ? 58 : 130;
    b[54] = 6;
    b[55] = 0;
    std::memset(b + rcAt, 0, 5);
    unsigned char frame[4];
    GwPut32(frame, n);
    return SendAll(fd, frame, 4) && SendAll(fd, b, n);
  }
  void Accept() {
    for (;;) {
      const int fd = accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      std::lock_guard<std::mutex> g(m_);
      conns_.push_back(Conn{fd, std::thread()});
      conns_.back().t = std::thread([fd] { Serve(fd); });
    }
  }
  // One connection until its peer closes it: the socket stays open for
  // the destructor to close after the thread has ended.
  static void Serve(int fd) {
    std::vector<unsigned char> in(64 * 1024), out(4 + 64 * 1024);
    for (;;) {
      unsigned char frame[4];
      if (!RecvAll(fd, frame, 4)) break;
      const uint32_t n = GwGet32(frame);
      if (n > in.size() || !RecvAll(fd, in.data(), n)) break;
      if ((n == 64 || n == 136) && (in[0] == 2 || in[0] == 3)) {
        if (!AnswerConnect(fd, in.data(), n)) break;
        continue;
      }
      if (n < APPC_HDR_LEN || (in[30] & SYNC_CPIC_FUNCTION) == 0) continue;
      uint32_t data = n - APPC_HDR_LEN;
      if ((in[30] & WITH_GW_ZOR_PARAMS_HDR) != 0) data -= GwGet16(in.data() + 26);
      std::memset(out.data(), 0, APPC_HDR_LEN);
      out[0] = APPC_HDR_VERSION;
      out[1] = in[1];
      std::memcpy(out.data() + 40, in.data() + 40, 8);
      if (std::memcmp(out.data() + 40, "        ", 8) == 0)
        std::memcpy(out.data() + 40, "ECHOGW01", 8);
      GwPut32(out.data() + 52, 2);
      GwPut32(out.data() + 56, data);
      std::memcpy(out.data() + APPC_HDR_LEN, in.data() + APPC_HDR_LEN, data);
      GwPut32(frame, APPC_HDR_LEN + data);
      // The frame in one send, as a gateway writing through NI does.
      std::memmove(out.data() + 4, out.data(), APPC_HDR_LEN + data);
      std::memcpy(out.data(), frame, 4);
      if (!SendAll(fd, out.data(), 4 + APPC_HDR_LEN + data)) break;
    }
  }
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex m_;
  std::list<Conn> conns_;
};

inline EchoGateway *gateway() {
  static EchoGateway *g = [] {
    ThrProcInit();
    int rc = 0;
    STInitGlobals(&rc, 0, nullptr, 0);
    return new EchoGateway;
  }();
  return g;
}

inline NI_HDL Connect() {
  NI_HDL h = NI_INVALID_HDL;
  const std::string port = gateway()->Port();
  std::basic_string<ZOR_UC> service(port.begin(), port.end());
  NiHandle(cU("127.0.0.1"), service.c_str(), 5000, &h);
  return h;
}

// The request a buffered send of n bytes and the receive that carries it
// put on the wire: a ZOR_SEND with its trailer that asks for an answer.
inline std::vector<ZOR_RAW> SendRequest(int n) {
  std::vector<ZOR_RAW> request(APPC_HDR_LEN, 0);
  request.resize(APPC_HDR_LEN + static_cast<size_t>(n) + GW_ZOR_PARAMS_SEND_LEN, 0x5A);
  request[0] = APPC_HDR_VERSION;
  request[1] = F_ZOR_SEND;
  request[30] = WITH_GW_ZOR_PARAMS_HDR | SYNC_CPIC_FUNCTION;
  GwPut16(request.data() + 26, GW_ZOR_PARAMS_SEND_LEN);
  return request;
}

// Peer: the same frames as the verbs write and read, by NiWrite and NiRead
// (st.range(0) data bytes each way).
inline void RawNiFrames(benchmark::State &st) {
  const int size = static_cast<int>(st.range(0));
  const NI_HDL h = Connect();
  const std::vector<ZOR_RAW> request = SendRequest(size);
  std::vector<ZOR_RAW> answer(APPC_HDR_LEN + size);
  for (auto _ : st) {
    unsigned n = 0;
    if (NiWrite(h, request.data(), static_cast<int>(request.size()), -1, &n) != 0 ||
        NiRead(h, answer.data(), static_cast<int>(answer.size()), -1, &n) != 0) {
      st.SkipWithError("raw NI exchange failed");
      break;
    }
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * size * 2);
  (void)NiCloseHandle(h);  // a bench measures the exchange; its handle just goes
}

// Peer: the same framed exchange of st.range(0) data bytes on a plain
// socket.
inline void PlainSocketFrames(benchmark::State &st) {
  const int size = static_cast<int>(st.range(0));
  const int fd = plainsock::Connect(gateway()->PortNumber());
  const std::vector<ZOR_RAW> frame = plainsock::Framed(SendRequest(size));
  std::vector<ZOR_RAW> answer(APPC_HDR_LEN + size);
  for (auto _ : st) {
    if (fd < 0 || !plainsock::Exchange(fd, frame, true, answer)) {
      st.SkipWithError("plain socket exchange failed");
      break;
    }
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * size * 2);
  if (fd >= 0) close(fd);
}

}  // namespace cpicbench
