// Fuzz target: the framed reader over a real socket pair. The input chooses
// the buffer size, the time-out, a blocking or non-blocking handle and how
// the byte stream arrives in chunks; every completed read must leave the
// bytes behind its message in the socket;
// the messages the reader assembles, resumed after every time-out and full
// buffer, must equal those a plain reference framer cuts from the same
// bytes, and a length with the top bit set must end the reading with
// NIEINTERN. It may also close the sending end and read on without a
// time-out, which must end with NIECONN_BROKEN.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "krn/ni/niint.h"
#include "ni_fuzz.h"

namespace {

using Msg = std::vector<ZOR_RAW>;

// Complete messages of the stream; *pInvalid when a length with the top
// bit set stops the framing.
std::vector<Msg> Reference(const std::vector<ZOR_RAW> &s, bool *pInvalid) {
  std::vector<Msg> out;
  size_t at = 0;
  *pInvalid = false;
  while (s.size() - at >= 4) {
    const uint32_t len = (uint32_t{s[at]} << 24) | (uint32_t{s[at + 1]} << 16) |
                         (uint32_t{s[at + 2]} << 8) | s[at + 3];
    if (len & 0x80000000u) {
      *pInvalid = true;
      break;
    }
    if (s.size() - at - 4 < len) break;
    out.emplace_back(s.begin() + static_cast<long>(at + 4),
                     s.begin() + static_cast<long>(at + 4 + len));
    at += 4 + len;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!NiFuzzStarted() || size < 2 || size > 8192) return 0;
  const unsigned bufSize = 1 + data[0] % 64;
  const int timeout = data[1] & 0x80 ? 1 : 0;
  const unsigned maxChunk = 1 + (data[1] & 0x3F);
  const bool nonBlocking = (data[1] & 0x40) != 0;
  const bool drain = (data[0] & 0x40) != 0;
  data += 2;
  size -= 2;

  int fds[2];
  NITAB *h = NiFuzzPairHandle(fds, 0);
  if (h == nullptr) return 0;
  if (nonBlocking && NiIBlockMode(h, 0, 0) != 0) abort();

  std::vector<ZOR_RAW> stream;
  std::vector<Msg> got;
  Msg cur;
  bool invalid = false;
  size_t taken = 0;  // bytes of the completed messages
  size_t at = 0;
  while (at < size && !invalid) {
    // One chunk: its length comes from the stream of choices.
    const size_t k = std::min<size_t>(1 + data[at] % maxChunk, size - at - 1);
    ++at;
    if (k == 0) break;
    if (write(fds[1], data + at, k) != static_cast<ssize_t>(k)) abort();
    stream.insert(stream.end(), data + at, data + at + k);
    at += k;
    for (;;) {
      std::vector<ZOR_RAW> buf(bufSize);
      unsigned n = 0;
      const int rc = NiIRead(h, buf.data(), bufSize, timeout, NI_MESG_IO, &n);
      if (n > bufSize) abort();
      cur.insert(cur.end(), buf.begin(), buf.begin() + n);
      if (rc == 0) {
        got.push_back(cur);
        cur.clear();
        taken += 4 + got.back().size();
        int left = -1;
        if (ioctl(fds[0], FIONREAD, &left) != 0 ||
            static_cast<size_t>(left) != stream.size() - taken)
          abort();
      } else if (rc == NIETIMEOUT) {
        break;
      } else if (rc == NIEINTERN) {
        invalid = true;
        break;
      } else if (rc != NIETOO_SMALL) {
        abort();
      }
    }
  }
  if (drain && !invalid) {
    close(fds[1]);
    fds[1] = -1;
    for (;;) {
      std::vector<ZOR_RAW> buf(bufSize);
      unsigned n = 0;
      const int rc = NiIRead(h, buf.data(), bufSize, -1, NI_MESG_IO, &n);
      if (n > bufSize) abort();
      cur.insert(cur.end(), buf.begin(), buf.begin() + n);
      if (rc == NIECONN_BROKEN) break;
      if (rc == 0) {
        got.push_back(cur);
        cur.clear();
      } else if (rc != NIETOO_SMALL) {
        abort();
      }
    }
  }
  bool refInvalid = false;
  const std::vector<Msg> ref = Reference(stream, &refInvalid);
  if (got != ref || invalid != refInvalid) abort();
  NiICloseHandle(h, 0);
  if (fds[1] >= 0) close(fds[1]);
  return 0;
}
