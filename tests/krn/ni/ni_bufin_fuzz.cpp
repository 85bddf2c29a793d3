// Fuzz target: the input side of a buffered handle over a real socket
// pair. The input chooses the talk mode, the message-length limit, the
// read buffer and how the bytes arrive in chunks; what the reader returns
// (messages taken in pieces, peer errors, the end at a message over the
// limit or an invalid length) must match a reference that frames the same
// bytes and takes the control messages out.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "krn/dptrc/err.h"
#include "krn/ni/niint.h"
#include "ni_fuzz.h"

namespace {

using Msg = std::vector<ZOR_RAW>;
// A user message, a peer's error message, or the end of the stream.
struct Event {
  enum Kind { kMsg, kErr, kStop } kind;
  Msg msg;
};

uint32_t Be32(const ZOR_RAW *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// What a framed reader in message talk mode delivers.
std::vector<Event> Reference(const Msg &s, uint32_t maxLen, bool examine) {
  static const ZOR_RAW rterr[9] = {'N', 'I', '_', 'R', 'T', 'E', 'R', 'R', 0};
  std::vector<Event> out;
  size_t at = 0;
  while (s.size() - at >= 4) {
    const uint32_t len = Be32(&s[at]);
    if ((len & 0x80000000u) || len > maxLen) {
      out.push_back({Event::kStop, {}});
      break;
    }
    if (s.size() - at - 4 < len) break;
    Msg m(s.begin() + static_cast<long>(at + 4), s.begin() + static_cast<long>(at + 4 + len));
    at += 4 + len;
    if (examine && len == 8 &&
        (memcmp(m.data(), NI_PING_MSG, 8) == 0 || memcmp(m.data(), NI_PONG_MSG, 8) == 0))
      continue;
    if (examine && len >= 24 && memcmp(m.data(), rterr, 9) == 0 && Be32(&m[16]) <= len - 24) {
      const unsigned char opcode = m[9] > 28 ? m[10] : 0;
      if (opcode == 0) out.push_back({Event::kErr, {}});
      // The steps of passing a handle (their own target covers them) take
      // the stream over: nothing behind them is compared.
      if (opcode == 5 || opcode == 6 || opcode == 8) {
        out.push_back({Event::kStop, {}});
        break;
      }
      continue;
    }
    out.push_back({Event::kMsg, m});
  }
  return out;
}

void Drain(int fd) {
  ZOR_RAW junk[4096];
  while (recv(fd, junk, sizeof junk, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!NiFuzzStarted() || size < 3 || size > 8192) return 0;
  const unsigned char talk = data[0] % 3;
  const uint32_t maxLen = data[1] & 0x80 ? NIBUF_MAXALLOC : data[1];
  const unsigned bufSize = data[2] % 80;
  const unsigned maxChunk = 1 + (data[2] >> 2);
  data += 3;
  size -= 3;

  int fds[2];
  NITAB *h = NiFuzzPairHandle(fds, 0);
  if (h == nullptr) return 0;
  NiIBlockMode(h, 0, 0);
  if (NiBufIHdlInit(h) != 0) abort();
  NI_XHDL *x = h->mXHdl;
  x->mTalkMode = talk;
  x->mMaxMsgLen = maxLen;

  // The chunks and the whole stream are known up front, so each event of
  // the reader is checked against the reference as it comes.
  std::vector<Msg> chunks;
  Msg stream;
  for (size_t at = 0; at + 1 < size;) {
    const size_t k = std::min<size_t>(1 + data[at] % maxChunk, size - at - 1);
    chunks.emplace_back(data + at + 1, data + at + 1 + k);
    stream.insert(stream.end(), data + at + 1, data + at + 1 + k);
    at += 1 + k;
  }
  const std::vector<Event> ref = Reference(stream, maxLen, talk == NI_MESG_IO);
  size_t next = 0;  // the reference event due
  Msg cur, rawAll;
  bool stopped = false;
  auto deliver = [&](const Msg &m) {
    if (talk == NI_RAW_IO) {
      rawAll.insert(rawAll.end(), m.begin(), m.end());
      return;
    }
    if (next < ref.size() && ref[next].kind == Event::kStop) {
      stopped = true;
      return;
    }
    if (next >= ref.size() || ref[next].kind != Event::kMsg || ref[next].msg != m) abort();
    ++next;
  };
  for (const Msg &chunk : chunks) {
    if (stopped) break;
    if (write(fds[1], chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) abort();
    for (;;) {
      Drain(fds[1]);
      std::vector<ZOR_RAW> buf(bufSize + 1);
      unsigned n = 0;
      const int rc = NiBufIRead(h, x, buf.data(), bufSize, 0, &n);
      if (n > bufSize) abort();
      cur.insert(cur.end(), buf.begin(), buf.begin() + n);
      if (rc == NIETOO_SMALL) {
        if (n == 0) {
          // A zero-sized buffer never moves on; take the message whole.
          NIBUFFER *b = nullptr;
          if (bufSize != 0 || NiBufReceive(h->mHdl, &b, 0) != 0 || b == nullptr) abort();
          cur.insert(cur.end(), b->mpData, b->mpData + b->mDataLen);
          NiBufFree(&b);
          deliver(cur);
          cur.clear();
          if (stopped) break;
        }
        continue;
      }
      if (rc == 0) {
        deliver(cur);
        cur.clear();
        if (stopped) break;
        continue;
      }
      if (rc == NIETIMEOUT) {
        int pending = 0;
        ioctl(fds[0], FIONREAD, &pending);
        if (pending == 0) break;
        continue;
      }
      // An error: a peer's error message, or the end of the stream.
      if (!cur.empty() || talk == NI_RAW_IO || next >= ref.size()) abort();
      if (ref[next].kind == Event::kMsg) abort();
      if (ref[next].kind == Event::kStop) {
        stopped = true;
        break;
      }
      ++next;
    }
  }
  if (talk == NI_RAW_IO) {
    rawAll.insert(rawAll.end(), cur.begin(), cur.end());
    if (rawAll != stream) abort();
  } else if (!stopped) {
    // Every whole message and error came; a stop of the reference may
    // still wait behind a length not yet read in full.
    if (next != ref.size() && ref[next].kind != Event::kStop) abort();
  }
  ErrClear();
  (void)NiICloseHandle(h, 0);  // the target judges the reads; the close only frees the slot
  close(fds[1]);
  return 0;
}
