// The plain C client that the network benchmarks measure against: a plain
// blocking TCP socket on loopback and framed messages (a 4-byte big-endian
// length in front), each sent by one send and each answer read by one
// blocking receive of its length and one of its body.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace plainsock {

// A socket connected to 127.0.0.1:port with no delay on (as the layers
// under test set it), or -1.
inline int Connect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  int on = 1;
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

// The message with its length in front, ready for one send.
inline std::vector<unsigned char> Framed(const std::vector<unsigned char> &m) {
  std::vector<unsigned char> f(4 + m.size());
  const uint32_t n = htonl(static_cast<uint32_t>(m.size()));
  std::memcpy(f.data(), &n, 4);
  if (!m.empty()) std::memcpy(f.data() + 4, m.data(), m.size());
  return f;
}

// One framed message out and, when it has one, its answer into answer
// (grown as needed). false on any failure.
inline bool Exchange(int fd, const std::vector<unsigned char> &frame, bool reply,
                     std::vector<unsigned char> &answer) {
  if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size()))
    return false;
  if (!reply) return true;
  uint32_t len = 0;
  if (recv(fd, &len, 4, MSG_WAITALL) != 4) return false;
  len = ntohl(len);
  if (len > answer.size()) answer.resize(len);
  return recv(fd, answer.data(), len, MSG_WAITALL) == static_cast<ssize_t>(len);
}

}  // namespace plainsock
