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
#include <cstring>
#include <vector>

#include "krn/dptrc/err.h"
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

// How the public read takes a whole message: 1 data, 0 a control message
// of the peer that its control step consumes, -1 a message whose result
// the reader cannot tell from a flow code (an error message carrying one).
int Kind(const Msg &m) {
  static const ZOR_RAW kPing[8] = {'N', 'I', '_', 'P', 'I', 'N', 'G', 0};
  static const ZOR_RAW kPong[8] = {'N', 'I', '_', 'P', 'O', 'N', 'G', 0};
  static const ZOR_RAW kEye[9] = {'N', 'I', '_', 'R', 'T', 'E', 'R', 'R', 0};
  if (m.size() == 8)
    return memcmp(m.data(), kPing, 8) == 0 || memcmp(m.data(), kPong, 8) == 0 ? 0 : 1;
  if (m.size() < 24 || m.size() > 64 * 1024 || memcmp(m.data(), kEye, 9) != 0) return 1;
  const uint32_t l =
      (uint32_t{m[16]} << 24) | (uint32_t{m[17]} << 16) | (uint32_t{m[18]} << 8) | m[19];
  if (l > m.size() - 24) return 1;
  const int opcode = m[9] > 28 ? m[10] : 0;
  if (opcode == 2) return 0;  // a reply nobody asked for is dropped
  if (opcode != 0) return 0;
  // A block of error information this side cannot read ends the read with
  // NIEINTERN, which the reader cannot tell from a flow code.
  if (ErrCpNetToInt(m.data() + 24, l) != ERR_OK) return -1;
  const int rc = static_cast<int>((uint32_t{m[12]} << 24) | (uint32_t{m[13]} << 16) |
                                  (uint32_t{m[14]} << 8) | m[15]);
  // A code that would read as a condition of the call itself comes as
  // NIEINTERN (a code of 0 or above among them).
  return rc >= 0 || rc == NIETIMEOUT || rc == NIETOO_SMALL || rc == NIEINTERN ||
                 rc == NIECONN_BROKEN || rc == NIEPING || rc == NIEOPCODE || rc == NIEACCEPT
             ? -1
             : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!NiFuzzStarted() || size < 2 || size > 8192) return 0;
  const unsigned bufSize = 1 + (data[0] & 0x3F);
  const int timeout = data[1] & 0x80 ? 1 : 0;
  const unsigned maxChunk = 1 + (data[1] & 0x3F);
  const bool nonBlocking = (data[1] & 0x40) != 0;
  // (Not with the control step: an answer to a peer that closed fails.)
  const bool drain = (data[0] & 0x40) != 0 && (data[0] & 0x80) == 0;
  // The public read: every message passes the control step, which must
  // see it whole however it arrived.
  const bool control = (data[0] & 0x80) != 0;
  data += 2;
  size -= 2;
  if (control) {
    // The messages as the chunks below will send them.
    std::vector<ZOR_RAW> whole;
    for (size_t i = 0; i < size;) {
      const size_t k = std::min<size_t>(1 + data[i] % maxChunk, size - i - 1);
      ++i;
      if (k == 0) break;
      whole.insert(whole.end(), data + i, data + i + k);
      i += k;
    }
    bool inv = false;
    for (const Msg &m : Reference(whole, &inv))
      if (Kind(m) < 0) return 0;
  }
  size_t consumed = 0;  // control messages the reader saw consumed
  NITAB *h = nullptr;
  auto read = [&](ZOR_RAW *buf, int t, unsigned *n) {
    if (!control) return NiIRead(h, buf, bufSize, t, NI_MESG_IO, n);
    const int rc = NiRead(h->mHdl, buf, static_cast<int>(bufSize), t, n);
    if (rc == 0 || rc == NIETIMEOUT || rc == NIETOO_SMALL || rc == NIEINTERN ||
        rc == NIECONN_BROKEN)
      return rc;
    if (*n != 0) abort();  // bytes of a control message handed out
    ++consumed;
    return 1;
  };

  int fds[2];
  h = NiFuzzPairHandle(fds, 0);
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
      const int rc = read(buf.data(), timeout, &n);
      if (n > bufSize) abort();
      cur.insert(cur.end(), buf.begin(), buf.begin() + n);
      if (rc == 1) {
        if (!cur.empty()) abort();
        continue;
      }
      if (rc == 0) {
        got.push_back(cur);
        cur.clear();
        taken += 4 + got.back().size();
        if (control) taken = 0;  // checked below against the reference
        int left = -1;
        if (!control && (ioctl(fds[0], FIONREAD, &left) != 0 ||
                         static_cast<size_t>(left) != stream.size() - taken))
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
      const int rc = read(buf.data(), -1, &n);
      if (n > bufSize) abort();
      cur.insert(cur.end(), buf.begin(), buf.begin() + n);
      if (rc == 1) {
        if (!cur.empty()) abort();
        continue;
      }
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
  std::vector<Msg> ref = Reference(stream, &refInvalid);
  if (control) {
    // The data messages in order; the control messages consumed, each
    // with its own call (one still arriving may be neither yet).
    std::vector<Msg> kept;
    size_t ctl = 0;
    for (const Msg &m : ref) (Kind(m) == 1 ? kept.push_back(m) : void(++ctl));
    if (consumed != ctl) abort();
    ref = kept;
  }
  if (got != ref || invalid != refInvalid) abort();
  (void)NiICloseHandle(h, 0);  // the target judges the reads; the close only frees the slot
  if (fds[1] >= 0) close(fds[1]);
  return 0;
}
