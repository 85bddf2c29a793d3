// Fuzz target: datagrams to a wake-up server from one of its clients and
// from a stranger's socket, drained by counting signals or by reading
// messages into a room of any size. What a stranger sends is never counted
// or delivered; the client's datagrams come out whole and in order, and one
// longer than the room is reported and taken.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "krn/dptrc/dptrc.h"
#include "krn/ni/niint.h"
#include "krn/thr/thr.h"

namespace {

struct World {
  NI_WAKEUP_SERVER *srv = nullptr;
  NI_WAKEUP_CLIENT *cl = nullptr;
  int stranger = -1;
  sockaddr_storage to{};
  socklen_t toLen = 0;
};

World *Start() {
  ct_level = 0;
  ThrProcInit();
  if (NiInit() != 0) return nullptr;
  World *w = new World();
  if (NiWakeupOpen(&w->srv) != 0 || NiWakeupAttach(w->srv, &w->cl) != 0) return nullptr;
  int fd = -1;
  if (NiHdlToSock(NiWakeupGetNiHdl(w->srv), &fd) != 0) return nullptr;
  w->toLen = sizeof w->to;
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&w->to), &w->toLen) != 0) return nullptr;
  w->stranger = socket(w->to.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return w->stranger >= 0 ? w : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static World *w = Start();
  if (w == nullptr) abort();
  if (size < 1) return 0;
  const bool readMessages = data[0] & 1;
  // The collector's room: every size up to one that holds any record.
  const unsigned room = (data[0] >> 1) == 127 ? 300u : (data[0] >> 1) * 2u;
  size_t at = 1;
  std::deque<std::vector<uint8_t>> fromClient;
  for (int records = 0; records < 64 && at + 2 <= size; ++records) {
    const bool stranger = data[at] & 1;
    size_t len = data[at + 1];
    at += 2;
    if (len > size - at) len = size - at;
    const uint8_t *payload = data + at;
    at += len;
    if (stranger) {
      if (sendto(w->stranger, payload, len, 0, reinterpret_cast<sockaddr *>(&w->to), w->toLen) !=
          static_cast<ssize_t>(len))
        abort();
    } else {
      if (NiWakeupExec2(w->cl, payload, static_cast<unsigned>(len)) != 0) abort();
      fromClient.emplace_back(payload, payload + len);
    }
  }

  if (readMessages) {
    for (;;) {
      uint8_t buf[300];
      unsigned got = 0;
      const int rc = NiWakeupCollect2(w->srv, buf, room, &got);
      if (rc == NIETIMEOUT) break;
      if (fromClient.empty()) abort();
      const auto &want = fromClient.front();
      // One longer than the room is taken and reported, never cut with 0.
      if (want.size() > room ? rc != NIETOO_SMALL : rc != 0) abort();
      if (rc == 0 && (got != want.size() || (got > 0 && memcmp(buf, want.data(), got) != 0)))
        abort();
      fromClient.pop_front();
    }
    if (!fromClient.empty()) abort();
    return 0;
  }
  // Counting: a run of signals, ended by the first other datagram of the
  // client (consumed, NIETOO_BIG) or by the end.
  for (;;) {
    unsigned run = 0;
    while (!fromClient.empty() && fromClient.front() == std::vector<uint8_t>{'v'}) {
      ++run;
      fromClient.pop_front();
    }
    const bool other = !fromClient.empty();
    if (other) fromClient.pop_front();
    unsigned count = 99;
    const int rc = NiWakeupCollect(w->srv, &count);
    if (count != run) abort();
    if (other ? rc != NIETOO_BIG : rc != (run > 0 ? 0 : NIETIMEOUT)) abort();
    if (!other) break;
  }
  unsigned count = 0;
  if (NiWakeupCollect(w->srv, &count) != NIETIMEOUT) abort();
  return 0;
}
