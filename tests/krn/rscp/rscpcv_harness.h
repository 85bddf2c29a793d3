// Test helpers for the conversion engine: an activated object, one call of
// rscpCConvert on strings, and the split-anywhere checks every method family
// shares (stopping at every output size and going on from the returned
// cursors, and cutting the input anywhere with "r=stop_restartable", must
// both give the bytes of one call).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "krn/rscp/converter/rscpc.h"
#include "krn/rscp/engine/rscpcv.h"
#include "krn/rscp/core/rscpnm.h"
#include "tests/include/uctest.h"
#include "rscp_text.h"

namespace rscptest {

// An object of the pair (code page names as narrow text), activated;
// substitution mode as rscpCInit's (1 substitute), broken and fill modes.
inline rscpCObj_t Activated(const char *in, const char *out, int mode = 1,
                            int broken = rscpbroken_stop_finally, int fill = rscpfill_never) {
  rscpCObj_t o;
  EXPECT_EQ(rscpCInit(&o, Widen(in).c_str(), Widen(out).c_str(), mode, broken, fill), 0)
      << in << "->" << out;
  EXPECT_EQ(rscpCActivate(&o), 0) << in << "->" << out;
  return o;
}

struct Result {
  int rc = 0;
  std::string out;   // the bytes written (up to the returned cursor)
  int consumed = 0;  // input bytes consumed
};

// One call with an output area of room bytes.
inline Result Convert(rscpCObj_t &o, const std::string &in, int room) {
  std::string buf(static_cast<size_t>(room) + 1, '\x5A');
  ZOR_RAW *op = reinterpret_cast<ZOR_RAW *>(buf.data());
  const ZOR_RAW *ip = reinterpret_cast<const ZOR_RAW *>(in.data());
  Result r;
  r.rc = rscpCConvert(&o, &op, op + room, &ip, ip + in.size());
  r.out.assign(buf.data(), reinterpret_cast<char *>(op) - buf.data());
  r.consumed = static_cast<int>(reinterpret_cast<const char *>(ip) - in.data());
  EXPECT_EQ(buf[static_cast<size_t>(room)], '\x5A') << "written past the output end";
  return r;
}

// Room that holds any output of the input.
inline int Roomy(const std::string &in) { return static_cast<int>(in.size()) * 12 + 64; }

// Stopping at every output size: a first call with k bytes of room that
// ends with the output full, then the rest in one call, give the bytes of
// one call; the first call's output is a prefix of it and consumed and
// written agree with it. Uses copies of o (fill mode cleared).
inline void ExpectSplitOutput(const rscpCObj_t &proto, const std::string &in,
                              const std::string &what) {
  rscpCObj_t one = proto;
  one.fill_rest = rscpfill_never;
  const Result whole = Convert(one, in, Roomy(in));
  ASSERT_EQ(whole.rc, 0) << what;
  for (int k = 0; k <= static_cast<int>(whole.out.size()); ++k) {
    rscpCObj_t o = proto;
    o.fill_rest = rscpfill_never;
    const Result a = Convert(o, in, k);
    if (a.rc == 0) {
      ASSERT_EQ(a.out, whole.out) << what << " room " << k;
      continue;
    }
    ASSERT_EQ(a.rc, RSCPETOOLONG) << what << " room " << k;
    ASSERT_EQ(whole.out.compare(0, a.out.size(), a.out), 0) << what << " room " << k;
    const Result b = Convert(o, in.substr(static_cast<size_t>(a.consumed)), Roomy(in));
    ASSERT_EQ(b.rc, 0) << what << " room " << k;
    ASSERT_EQ(a.out + b.out, whole.out) << what << " room " << k;
  }
}

// Cutting the input at every point with "r=stop_restartable": the first
// part ends at a character boundary (0) or before a cut character (512);
// appending the rest to what was not consumed gives the bytes of one call.
inline void ExpectSplitInput(const rscpCObj_t &proto, const std::string &in,
                             const std::string &what) {
  rscpCObj_t one = proto;
  one.fill_rest = rscpfill_never;
  one.broken = rscpbroken_stop_restartable;
  const Result whole = Convert(one, in, Roomy(in));
  ASSERT_EQ(whole.rc, 0) << what;
  for (size_t cut = 0; cut <= in.size(); ++cut) {
    rscpCObj_t o = proto;
    o.fill_rest = rscpfill_never;
    o.broken = rscpbroken_stop_restartable;
    const Result a = Convert(o, in.substr(0, cut), Roomy(in));
    ASSERT_TRUE(a.rc == 0 || a.rc == RSCPEUNIQ) << what << " cut " << cut << " rc " << a.rc;
    const Result b = Convert(o, in.substr(static_cast<size_t>(a.consumed)), Roomy(in));
    ASSERT_EQ(b.rc, 0) << what << " cut " << cut;
    ASSERT_EQ(a.out + b.out, whole.out) << what << " cut " << cut;
  }
}

// Pieces of every size, each call going on from the cursors of the one
// before on the same object: calls of `room` bytes of output room for each
// room from 1 up, the room doubled only after a call that took nothing and
// wrote nothing, give the bytes of one call (with a charset, outside the
// restartable mode, the same text through glibc's iconv); the input handed
// on in chunks
// of every size from 1 up with "r=stop_restartable" (what a call leaves
// unconsumed goes before the next chunk) gives them too, or with a charset
// (an output whose shifts follow the calls) the same text through glibc's
// iconv. Uses copies of proto (fill mode cleared). maxChar is the most one
// unit of the pair writes: a room of it or more takes something in every
// call.
inline void ExpectPieces(const rscpCObj_t &proto, const std::string &in, const std::string &what,
                         int maxChar, const char *charset = nullptr) {
  rscpCObj_t one = proto;
  one.fill_rest = rscpfill_never;
  const Result whole = Convert(one, in, Roomy(in));
  ASSERT_EQ(whole.rc, 0) << what;
  auto same = [&](const std::string &got) {
    if (charset == nullptr) return got == whole.out;
    std::string a, b;
    return Iconv("UTF-8", charset, got, &a) && Iconv("UTF-8", charset, whole.out, &b) && a == b;
  };
  for (int first = 1; first <= static_cast<int>(whole.out.size()) + 1; ++first) {
    rscpCObj_t o = proto;
    o.fill_rest = rscpfill_never;
    std::string got;
    size_t at = 0;
    for (int room = first;;) {
      const Result r = Convert(o, in.substr(at), room);
      got += r.out;
      at += static_cast<size_t>(r.consumed);
      if (r.rc != RSCPETOOLONG) {
        ASSERT_EQ(r.rc, 0) << what << " room " << first;
        ASSERT_EQ(at, in.size()) << what << " room " << first;
        // With a charset, outside the restartable mode, a stop inside a
        // shifted run of the output closes it and the next call opens it
        // again: the same text.
        if (charset != nullptr && o.broken != rscpbroken_stop_restartable)
          EXPECT_TRUE(same(got)) << what << " room " << first;
        else
          EXPECT_EQ(got, whole.out) << what << " room " << first;
        break;
      }
      if (r.consumed == 0 && r.out.empty()) {
        ASSERT_LT(room, maxChar) << what << " stuck at input byte " << at;
        room *= 2;
      }
    }
  }
  for (size_t chunk = 1; chunk <= in.size(); ++chunk) {
    rscpCObj_t o = proto;
    o.fill_rest = rscpfill_never;
    o.broken = rscpbroken_stop_restartable;
    std::string got, left;
    for (size_t at = 0; at < in.size(); at += chunk) {
      const std::string part = left + in.substr(at, chunk);
      const Result r = Convert(o, part, Roomy(part));
      ASSERT_TRUE(r.rc == 0 || r.rc == RSCPEUNIQ) << what << " chunk " << chunk << " rc " << r.rc;
      got += r.out;
      left = part.substr(static_cast<size_t>(r.consumed));
    }
    EXPECT_TRUE(left.empty()) << what << " chunk " << chunk;
    EXPECT_TRUE(same(got)) << what << " chunk " << chunk;
  }
}

// ----------------------------------------------------- growing rooms

// What one call of a piece gives: its code, the bytes it wrote, the input
// bytes it took.
using Piece = Result;
// One call from input byte `at` with `room` bytes of output room.
using PieceCall = std::function<Piece(size_t at, int room)>;

// The caller of the table: from `room`, each call from the cursors of the
// one before, its bytes kept; the room doubles only after a call that took
// nothing and wrote nothing. `afterStop` sees every call that ended with the
// output full. The last code, all bytes, all input taken.
inline Result Grow(const PieceCall &call, int room, size_t inSize,
                   const std::function<void()> &afterStop = nullptr) {
  Result r;
  size_t at = 0;
  for (int calls = 0;; ++calls) {
    if (calls > 64 * static_cast<int>(inSize) + 64 || room > (1 << 20)) {
      ADD_FAILURE() << "the pieces do not end";
      return r;
    }
    const Piece p = call(at, room);
    r.out += p.out;
    at += static_cast<size_t>(p.consumed);
    r.rc = p.rc;
    if (p.rc != RSCPETOOLONG) break;
    if (afterStop) afterStop();
    if (p.consumed == 0 && p.out.empty()) room *= 2;
  }
  r.consumed = static_cast<int>(at);
  return r;
}

}  // namespace rscptest
