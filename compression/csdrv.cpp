// The stream driver: start handling, the choice of codec, the -2/-3 rules
// and the CRC-block framing in both directions.
#include <algorithm>
#include <cstring>
#include <new>

#include "compression/csint.h"

namespace {

// The self-test's own decompression runs with the debug mask off, in this
// thread only; the framing that mask 8 forces stays, or the test could not
// read the stream it checks (the header does not record it).
thread_local bool cs_self_test = false;
int Debug() { return cs_self_test ? (g_cs_debug & 8) : g_cs_debug; }

// Where the driver itself offers no input: the LZC codec refuses a missing
// piece also when it is empty.
const ZOR_RAW kNoInput[1] = {0};

constexpr int kFrameBig = 1023;  // above this the caller's room takes the block
constexpr int kFrameBuf = 1032;

#define CS_TRC(...)                  \
  do {                               \
    if (pCsTrc) pCsTrc(__VA_ARGS__); \
  } while (0)

void PutLe32(ZOR_RAW *p, uint32_t v) {
  p[0] = static_cast<ZOR_RAW>(v);
  p[1] = static_cast<ZOR_RAW>(v >> 8);
  p[2] = static_cast<ZOR_RAW>(v >> 16);
  p[3] = static_cast<ZOR_RAW>(v >> 24);
}

uint32_t GetLe32(const ZOR_RAW *p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

int CallCompressor(CS_STATE *st, int alg, int sumlen, const ZOR_RAW *in, int inlen, ZOR_RAW *out,
                   int outlen, int option, int *read, int *written) {
  switch (alg & 6) {
    case CS_LZC: return CsRComprLZC(st, sumlen, in, inlen, out, outlen, option, read, written);
    case CS_LZH: return CsRComprLZH(st, sumlen, in, inlen, out, outlen, option, read, written);
    default: CS_TRC("\n>>ERROR: CsRCompress: Unknow Algorithmus.\n"); return CS_E_UNKNOWN_ALG;
  }
}

// A caller's option carries only the start bit to the codec; the block
// framing adds the LZC decompressor's eager bit itself.
int CallDecompressor(CS_STATE *st, int alg, const ZOR_RAW *in, int inlen, ZOR_RAW *out, int outlen,
                     int option, int *read, int *written) {
  switch (alg & 7) {
    case 1: return CsRDecomprLZC(st, in, inlen, out, outlen, option, read, written);
    case 2: return CsRDecomprLZH(st, in, inlen, out, outlen, option & 1, read, written);
    default: return CS_E_UNKNOWN_ALG;
  }
}

void DumpCall(const char *what, const ZOR_RAW *data, int len, unsigned pos) {
  if (!(Debug() & 4) || !pCsTrc) return;
  pCsTrc(what, len);
  if (len > 0) TshowBuf(data, static_cast<unsigned>(len), pos);
}

bool Framed(int alg) { return (alg & CS_CRC_BLOCKS) || (Debug() & 8); }

// The block buffer and its counts mean different things in the two
// directions (1032 bytes compressing, 8 decompressing): a call of the other
// direction than the running stream's must not touch them.
bool Compressing(const CS_STATE *st) {
  return st->work == CS_WORK_LZC_COMP || st->work == CS_WORK_LZH_COMP;
}
bool Decompressing(const CS_STATE *st) {
  return st->work == CS_WORK_LZC_DECOMP || st->work == CS_WORK_LZH_DECOMP;
}

// With a debug mask set, plain streams keep both running CRCs too, so that
// the trace can show them; they are dropped at the stream's end.
void DebugCrcStart(CS_STATE *st) {
  if (!Debug()) return;
  st->plain_crc = CRC32NewHandle(65536);
  st->packed_crc = CRC32NewHandle(1024);
}

// The CRC lines (mask 1) and dumps (mask 4) of one call, both CRCs already
// past the call's data.
void DebugCrcShow(CS_STATE *st, bool compress, const ZOR_RAW *plain, int plain_n,
                  const ZOR_RAW *packed, int packed_n) {
  if (Debug() & 1) {
    if (compress) {
      CS_TRC("    original data: pos = %6d   CRC = %8x\n", st->plain_crc->total,
             st->plain_crc->reg);
      CS_TRC("    compress data: pos = %6d   CRC = %8x\n", st->packed_crc->total,
             st->packed_crc->reg);
    } else {
      CS_TRC("    compress data: pos = %5d  CRC = %8x\n", st->packed_crc->total,
             st->packed_crc->reg);
      CS_TRC("    original data: pos = %5d  CRC = %8x\n", st->plain_crc->total, st->plain_crc->reg);
    }
  }
  if (Debug() & 4) {
    if (compress) {
      DumpCall("\n    compr: original data: len = %d\n", plain, plain_n, st->plain_crc->total);
      DumpCall("\n    compr: compress data: len = %d\n", packed, packed_n, st->packed_crc->total);
    } else {
      DumpCall("\n    decompr: compress data: len = %d\n", packed, packed_n, st->packed_crc->total);
      DumpCall("\n    decompr: original data: len = %d\n", plain, plain_n, st->plain_crc->total);
    }
  }
}

// The stream's end: both CRCs for the trace, then the frame given back.
void FreeFrameAtEnd(CS_STATE *st, bool compress) {
  if (Debug() & 1) {
    if (compress) {
      CS_TRC("<<CsRCompress: end of stream: original CRC = %8x (pos %d)\n", ~st->plain_crc->reg,
             st->plain_crc->total);
      CS_TRC("                              compress CRC = %8x (pos %d)\n", ~st->packed_crc->reg,
             st->packed_crc->total);
    } else {
      CS_TRC("<<CsRDecompress: end of stream: original CRC = %8x (pos %d)\n", ~st->plain_crc->reg,
             st->plain_crc->total);
      CS_TRC("                                compress CRC = %8x (pos %d)\n", ~st->packed_crc->reg,
             st->packed_crc->total);
    }
  }
  CsIFreeFrame(st);
}

// The end of a call that has both CRCs (a CRC-block stream, or a plain one
// under a debug mask): its debug lines. The stream's end is left to
// StreamEnd, whose pair of lines follows the call's read/written line.
void CallEnd(CS_STATE *st, bool compress, int rc, const ZOR_RAW *plain, int plain_n,
             const ZOR_RAW *packed, int packed_n) {
  if (!st->plain_crc || !st->packed_crc) return;
  if (rc >= 0) DebugCrcShow(st, compress, plain, plain_n, packed, packed_n);
}

// At the return of a call that ended its stream: the end-of-stream lines
// and the frame given back, on every path out of the call.
struct StreamEnd {
  CS_STATE *st;
  bool compress;
  const int &rc;
  StreamEnd(CS_STATE *s, bool c, const int &r) : st(s), compress(c), rc(r) {}
  StreamEnd(const StreamEnd &) = delete;
  StreamEnd &operator=(const StreamEnd &) = delete;
  ~StreamEnd() {
    if (rc == CS_END_OF_STREAM && st->plain_crc && st->packed_crc) FreeFrameAtEnd(st, compress);
  }
};

void DebugCrcStep(CS_STATE *st, bool compress, const ZOR_RAW *plain, int plain_n,
                  const ZOR_RAW *packed, int packed_n, int rc) {
  if (!Debug() || !st->plain_crc || !st->packed_crc) return;
  if (plain_n > 0) CRC32HBuffer(st->plain_crc, plain, static_cast<unsigned>(plain_n), 0);
  if (packed_n > 0) CRC32HBuffer(st->packed_crc, packed, static_cast<unsigned>(packed_n), 0);
  CallEnd(st, compress, rc, plain, plain_n, packed, packed_n);
}

// ---- starting a stream ----------------------------------------------------
// A start may be refused at any step (bad header, unknown algorithm, no
// memory, too little room). The running stream on the handle must then stay
// exactly as it was: the codecs write their work area only once their own
// checks passed, and the driver makes the new framing resources aside and
// replaces the handle's algorithm, framing and last result only after the
// codec has started.

struct Frame {
  CRC32_HANDLE *plain = nullptr;
  CRC32_HANDLE *packed = nullptr;
  ZOR_RAW *buf = nullptr;
};

void FreeFrame(Frame *f) {
  CRC32FreeHandle(f->plain);
  CRC32FreeHandle(f->packed);
  delete[] f->buf;
  *f = Frame{};
}

// The CRC handles and block buffer of a CRC-block stream; false (nothing
// kept) when memory is short.
bool NewFrame(Frame *f, int buf_len) {
  f->plain = CRC32NewHandle(65536);
  f->packed = CRC32NewHandle(1024);
  f->buf = new (std::nothrow) ZOR_RAW[static_cast<size_t>(buf_len)];
  if (f->plain && f->packed && f->buf) {
    // The stream header forms the first 8-byte segment of the packed CRC.
    f->packed->seg_len = 8;
    return true;
  }
  FreeFrame(f);
  return false;
}

// Runs a codec's start. Each codec sets the kind of its work area only once
// its own checks passed (to none when the start then fails on its data), so
// a start it refused leaves the marker in place: the running stream's kind
// is put back and *started is false. A codec that started has taken the
// work area, whether it then failed or not.
constexpr int kWorkStarting = -1;

template <typename Codec>
int RunStart(CS_STATE *st, bool *started, Codec codec) {
  int running = st->work;
  st->work = kWorkStarting;
  int rc = codec();
  *started = st->work != kWorkStarting;
  if (!*started) st->work = running;
  return rc;
}

// The started stream replaces the running one.
void TakeOver(CS_STATE *st, int *alg_slot, int alg, Frame *f) {
  CsIFreeFrame(st);
  st->plain_crc = f->plain;
  st->packed_crc = f->packed;
  st->frame_buf = f->buf;
  *f = Frame{};
  *alg_slot = alg;
  st->last_result = 0;
}

int StartCompress(CS_STATE *st, int *alg_slot, int sumlen, const ZOR_RAW *in, int inlen,
                  ZOR_RAW *out, int outlen, int option, int *read, int *written) {
  int alg = option & 0xE;
  Frame f;
  bool started;
  if (!Framed(alg)) {
    int rc = RunStart(st, &started, [&] {
      return CallCompressor(st, alg, sumlen, in, inlen, out, outlen, option, read, written);
    });
    if (rc < 0) CS_TRC("\n>>ERROR: CsRCompress: return value = %d\n", rc);
    if (!started) return rc;
    TakeOver(st, alg_slot, alg, &f);
    DebugCrcStart(st);
    if (rc >= 0) DebugCrcStep(st, true, in, *read, out, *written, rc);
    st->last_result = rc;
    return rc;
  }
  if (!NewFrame(&f, kFrameBuf)) {
    CS_TRC("\nERROR: CsRCompress: Could not allocate internal buffer");
    return CS_E_NO_MEMORY;
  }
  // The start call carries the stream header alone: it is not framed, so
  // the codec gets exactly the header's room and no input.
  int rc = outlen < CS_HEAD_SIZE ? CS_E_OUT_BUFFER_LEN : RunStart(st, &started, [&] {
    return CallCompressor(st, alg, sumlen, kNoInput, 0, out, CS_HEAD_SIZE, option, read, written);
  });
  if (rc < 0) {
    // Only the header is written here: a codec that started cannot fail.
    FreeFrame(&f);
    return rc;
  }
  TakeOver(st, alg_slot, alg, &f);
  CRC32HBuffer(st->packed_crc, out, static_cast<unsigned>(*written), 0);
  DebugCrcShow(st, true, in, *read, out, *written);
  st->last_result = rc;
  return rc;
}

int StartDecompress(CS_STATE *st, int *alg_slot, const ZOR_RAW *in, int inlen, ZOR_RAW *out,
                    int outlen, int option, int *read, int *written) {
  int alg = CsRGetAlgorithm(in);
  if ((alg & 7) != 1 && (alg & 7) != 2) return CS_E_UNKNOWN_ALG;
  Frame f;
  bool started;
  if (!Framed(alg)) {
    int rc = RunStart(st, &started, [&] {
      return CallDecompressor(st, alg, in, inlen, out, outlen, option & 1, read, written);
    });
    if (rc < 0) CS_TRC("ERROR: CsRDecompress: return value = %d\n", rc);
    if (!started) return rc;
    TakeOver(st, alg_slot, alg, &f);
    DebugCrcStart(st);
    if (rc >= 0) DebugCrcStep(st, false, out, *written, in, *read, rc);
    st->last_result = rc;
    return rc;
  }
  if (!NewFrame(&f, CS_HEAD_SIZE)) {
    CS_TRC("\nERROR: CsRDecompress: Could not allocate memory");
    return CS_E_NO_MEMORY;
  }
  // The header alone goes to the codec: block headers follow it, and a
  // codec that started on a header alone cannot fail.
  int rc = RunStart(st, &started, [&] {
    return CallDecompressor(st, alg, in, CS_HEAD_SIZE, out, outlen, option & 1, read, written);
  });
  if (rc < 0) {
    FreeFrame(&f);
    return rc;
  }
  TakeOver(st, alg_slot, alg, &f);
  CRC32HBuffer(st->packed_crc, in, CS_HEAD_SIZE, 1);  // completes the header's segment
  CRC32HBuffer(st->plain_crc, out, static_cast<unsigned>(*written), 0);
  DebugCrcShow(st, false, out, *written, in, *read);
  if (rc == CS_END_INBUFFER && *read < inlen) rc = CS_OK;
  st->last_result = rc;
  return rc;
}

// ---- CRC-block compression ------------------------------------------------
// One call: when no block waits in frame_buf, the codec writes a new block
// (into the caller's room when it exceeds 1023 bytes, else into frame_buf),
// which gets its header and, at the stream's end, the trailer; then whatever
// waits in frame_buf is delivered.

constexpr int kGoOn = 1 << 30;  // a step's result: the call goes on

struct FramedCompressCall {
  CS_STATE *st;
  int alg, sumlen;
  const ZOR_RAW *in;
  int inlen;
  ZOR_RAW *out;
  int outlen, option;
  int *read;
  int *written;
  bool big;  // the block goes straight into the caller's room
};

// The block's header in the 8 bytes reserved in front of its n data bytes.
void CloseBlock(CS_STATE *st, ZOR_RAW *data, int n) {
  CRC32HBuffer(st->packed_crc, data, static_cast<unsigned>(n), 0);
  PutLe32(data - 8, static_cast<uint32_t>(n));
  PutLe32(data - 4, st->packed_crc->reg);
  st->packed_crc->total += 8;
  if (Debug() & 1) CS_TRC("    new block:  length = %5d  crc = %8x\n", n, st->packed_crc->reg);
}

// The trailer behind the last block: in the caller's room when it fits
// there, else in frame_buf. kGoOn, or 2 when the block went to the caller
// and the trailer must wait for the next call.
int AppendTrailer(FramedCompressCall &c) {
  CS_STATE *st = c.st;
  ZOR_RAW trailer[8];
  PutLe32(trailer, st->plain_crc->total);
  PutLe32(trailer + 4, st->plain_crc->reg);
  if (c.big && c.outlen - *c.written >= 8) {
    std::memcpy(c.out + *c.written, trailer, 8);
    *c.written += 8;
    return kGoOn;
  }
  std::memcpy(st->frame_buf + st->frame_len, trailer, 8);
  st->frame_len += 8;
  bool block_in_out = st->frame_mark == 0;
  st->frame_mark = CS_END_OF_STREAM;
  if (block_in_out && c.big) return CS_END_OUTBUFFER;
  return kGoOn;
}

// The codec writes one block behind 8 reserved bytes. kGoOn with the
// codec's result in *rc, or the call's result (an error, -3, or 2 when the
// trailer must wait for the next call).
int WriteBlock(FramedCompressCall &c, int *rc) {
  CS_STATE *st = c.st;
  ZOR_RAW *dst = c.big ? c.out + 8 : st->frame_buf + 8;
  int room = c.big ? c.outlen - 8 : kFrameBuf - 16;
  if (!c.big && (Debug() & 1)) CS_TRC("    using temporary buffer... \n");
  int n = 0;
  *rc = CallCompressor(st, c.alg, c.sumlen, c.in, c.inlen, dst, room, c.option, c.read, &n);
  if (*rc < 0) {
    CS_TRC("\n>>ERROR: CsRCompress: return value = %d\n", *rc);
    return *rc;
  }
  if (c.inlen == 0 && st->last_result == CS_END_INBUFFER && *rc == CS_END_INBUFFER &&
      (c.alg & 6) == CS_LZH) {
    CS_TRC("\nERROR: CsRCompress: Expect input but not provided.");
    return CS_E_NO_INPUT;
  }
  CRC32HBuffer(st->plain_crc, c.in, static_cast<unsigned>(*c.read), 0);
  if (n > 0) {
    CloseBlock(st, dst, n);
    *c.written = n + 8;
    if (!c.big) {
      st->frame_len = n + 8;
      st->frame_mark = *rc;
    }
  }
  if (*rc != CS_END_OF_STREAM) return kGoOn;
  int t = AppendTrailer(c);
  if (t != kGoOn) st->last_result = t;
  return t;
}

// Hands out what waits in frame_buf, as far as the caller's room allows.
int DeliverBlockBuffer(FramedCompressCall &c) {
  CS_STATE *st = c.st;
  if (c.outlen < st->frame_len) {
    if (c.outlen > 0) std::memcpy(c.out, st->frame_buf, static_cast<size_t>(c.outlen));
    std::memmove(st->frame_buf, st->frame_buf + c.outlen,
                 static_cast<size_t>(st->frame_len - c.outlen));
    st->frame_len -= c.outlen;
    *c.written = c.outlen;
    return CS_END_OUTBUFFER;
  }
  std::memcpy(c.out, st->frame_buf, static_cast<size_t>(st->frame_len));
  *c.written = st->frame_len;
  int rc;
  if (st->frame_mark == CS_END_OF_STREAM)
    rc = CS_END_OF_STREAM;
  else if (*c.read == c.inlen)
    rc = CS_END_INBUFFER;
  else if (c.outlen == st->frame_len)
    rc = CS_END_OUTBUFFER;
  else
    rc = CS_OK;
  st->frame_len = 0;
  st->frame_mark = 0;
  return rc;
}

int FramedCompress(FramedCompressCall &c) {
  CS_STATE *st = c.st;
  if (!st->frame_buf) {
    CS_TRC("\nERROR: CsRCompress: internal buffer is not initialised");
    return CS_E_NO_FRAME;
  }
  // A call without room after "output full" is refused before the codec
  // runs: refused after it, the block the codec wrote into frame_buf and
  // the input it read would be lost with the refusal.
  if (c.outlen == 0 && st->last_result == CS_END_OUTBUFFER) {
    CS_TRC("\nERROR: CsRCompress: Expect out buffer but not provided.");
    return CS_E_NO_OUTPUT;
  }
  c.big = c.outlen > kFrameBig;
  int rc = CS_OK;
  if (st->frame_mark == 0) {
    int w = WriteBlock(c, &rc);
    if (w != kGoOn) return w;
  }
  if (st->frame_mark != 0) rc = DeliverBlockBuffer(c);
  st->last_result = rc;
  return rc;
}

// ---- CRC-block decompression ----------------------------------------------
// The input is cut at block boundaries: a block header (8 bytes, possibly
// over several calls) sets the block's length and CRC; the codec gets at
// most the rest of the block, whose CRC is checked before the codec reads
// its last byte; the trailer follows the block in which the codec ended.

constexpr int kTrailer = kGoOn + 1;  // a step's result: the stream's trailer was read

struct FramedDecompressCall {
  CS_STATE *st;
  int alg;
  const ZOR_RAW *in;
  int inlen;
  ZOR_RAW *out;
  int outlen;
  int *read;
  int *written;
  int pos = 0;                 // input bytes of block headers taken
  int got_r = 0, got_w = 0;    // what the codec read and wrote
  bool maybe_trailer = false;  // a header was read while the codec still held output
};

// The compressor's calls ended at block ends, not at its codes' group ends:
// an LZC group cut by a block's end is taken at once, because no caller of a
// framed stream makes the call without input that would release it.
int RunCodec(FramedDecompressCall &c, const ZOR_RAW *in, int inlen) {
  return CallDecompressor(c.st, c.alg, in, inlen, c.out, c.outlen, CS_LZC_EAGER, &c.got_r,
                          &c.got_w);
}

// Completes the block header that is due. kGoOn, 3 while the header is
// incomplete, or kTrailer when the 8 bytes were the trailer.
int TakeBlockHeader(FramedDecompressCall &c) {
  CS_STATE *st = c.st;
  int need = 8 - st->frame_len;
  if (c.inlen < need) {
    std::memcpy(st->frame_buf + st->frame_len, c.in, static_cast<size_t>(c.inlen));
    st->frame_len += c.inlen;
    *c.read = c.inlen;
    return CS_END_INBUFFER;
  }
  std::memcpy(st->frame_buf + st->frame_len, c.in, static_cast<size_t>(need));
  c.pos = need;
  st->frame_len = 0;
  uint32_t len = GetLe32(st->frame_buf);
  st->frame_mark = static_cast<int>(GetLe32(st->frame_buf + 4));
  st->packed_crc->total += 8;
  if (st->last_result == CS_END_OF_STREAM) {
    *c.read = c.pos;
    return kTrailer;
  }
  // The codec may still hold output when the trailer arrives; then it
  // looks like a block header (length = plain total, CRC = plain CRC).
  c.maybe_trailer = true;
  st->packed_crc->seg_len = len;
  st->packed_crc->seg_pos = 0;
  st->frame_in_block = 1;
  if (Debug() & 1) CS_TRC("    new block:  length = %5d  crc = %8x\n", len, st->frame_mark);
  return kGoOn;
}

// Offers the codec the rest of the current block, after checking the
// block's CRC when the input reaches its end. The codec's result or -56.
int FeedBlock(FramedDecompressCall &c) {
  CS_STATE *st = c.st;
  if (c.pos == c.inlen || st->packed_crc->seg_len == 0) return RunCodec(c, c.in, 0);
  CRC32_HANDLE probe = *st->packed_crc;
  unsigned rest = probe.seg_len - probe.seg_pos;
  unsigned avail = CRC32HBuffer(&probe, c.in + c.pos, static_cast<unsigned>(c.inlen - c.pos), 1);
  if (avail == rest && probe.reg != static_cast<uint32_t>(st->frame_mark)) {
    CS_TRC("\n>>ERROR: CsRDecompress: CRC check failed: segment CRC = %8x\n", probe.reg);
    *c.read = c.pos;
    return CS_E_CRC;
  }
  if (st->last_result == CS_END_OF_STREAM) {
    // The codec is done; the rest of the block is padding.
    c.got_r = static_cast<int>(avail);
    return CS_END_OF_STREAM;
  }
  return RunCodec(c, c.in + c.pos, static_cast<int>(avail));
}

// A header read in this call while the codec delivered its last output and
// read nothing may have been the trailer. kTrailer when it was, -56 for an
// empty block (compressors never write one), else kGoOn.
int HeaderWasTrailer(FramedDecompressCall &c, int rc) {
  CS_STATE *st = c.st;
  if (!st->frame_in_block || st->packed_crc->seg_pos != 0 || c.got_r != 0 ||
      !(c.maybe_trailer || st->last_result != CS_END_OF_STREAM))
    return kGoOn;
  if (rc == CS_END_OF_STREAM && st->packed_crc->seg_len == st->plain_crc->total &&
      static_cast<uint32_t>(st->frame_mark) == st->plain_crc->reg) {
    *c.read = c.pos;
    st->frame_in_block = 0;
    return kTrailer;
  }
  if (st->packed_crc->seg_len == 0) {
    *c.read = c.pos;
    return CS_E_CRC;
  }
  return kGoOn;
}

// The packed CRC takes the block bytes the codec read; a block read to its
// end makes the next block header due.
void CountBlockBytes(FramedDecompressCall &c, int rc) {
  CS_STATE *st = c.st;
  if (!st->frame_in_block) return;
  unsigned block_rest = st->packed_crc->seg_len - st->packed_crc->seg_pos;
  if (rc == CS_END_OF_STREAM) {
    // A finished codec may leave the block's last bytes unread (LZC stops at
    // the plain length): they belong to the block all the same.
    unsigned left = static_cast<unsigned>(c.inlen - c.pos);
    c.got_r = static_cast<int>(std::min(block_rest, left));
  }
  if (CRC32HBuffer(st->packed_crc, c.in + c.pos, static_cast<unsigned>(c.got_r), 1) == block_rest)
    st->frame_in_block = 0;
}

// The stream's end: the plain data's CRC must match the trailer's.
int FinishFramedDecompress(CS_STATE *st) {
  if (st->plain_crc->reg != static_cast<uint32_t>(st->frame_mark)) {
    CS_TRC("\n>>ERROR: CsRDecompress: CRC check for original data failed: data CRC = %8x\n",
           st->plain_crc->reg);
    return CS_E_CRC;
  }
  st->last_result = CS_END_OF_STREAM;
  return CS_END_OF_STREAM;
}

// The codec's work of one call: kTrailer, a result to return, or (kGoOn
// with *rc) the codec's result to go on with.
int DecodeStep(FramedDecompressCall &c, int *rc) {
  CS_STATE *st = c.st;
  if (c.inlen == 0) {
    if (!st->frame_buf)
      return st->last_result == CS_END_OF_STREAM ? CS_END_OF_STREAM : CS_E_NO_FRAME;
    if (st->last_result == CS_END_OF_STREAM) return CS_END_INBUFFER;  // trailer still due
    *rc = RunCodec(c, c.in, 0);
    return kGoOn;
  }
  if (!st->frame_buf) {
    CS_TRC("\nERROR: CsRDecompress: internal buffer is not initialised");
    return CS_E_NO_FRAME;
  }
  if (!st->frame_in_block) {
    int h = TakeBlockHeader(c);
    if (h != kGoOn) return h;
  }
  *rc = FeedBlock(c);
  return *rc == CS_E_CRC ? CS_E_CRC : kGoOn;
}

int FramedDecompress(FramedDecompressCall &c) {
  CS_STATE *st = c.st;
  int rc = 0;
  int step = DecodeStep(c, &rc);
  if (step == kTrailer) return FinishFramedDecompress(st);
  if (step != kGoOn) return step;
  if (rc < 0) {
    CS_TRC("ERROR: CsRDecompress: return value = %d\n", rc);
    *c.read = c.pos + c.got_r;
    *c.written = c.got_w;
    return rc;
  }
  if (c.inlen == 0 && st->last_result == CS_END_INBUFFER && rc == CS_END_INBUFFER &&
      (c.alg & 7) == 2) {
    CS_TRC("\nERROR: CsRDecompress: Expect input but not provided.");
    return CS_E_NO_INPUT;
  }
  if (c.outlen == 0 && st->last_result == CS_END_OUTBUFFER && c.got_w == 0 &&
      rc == CS_END_OUTBUFFER) {
    CS_TRC("\nERROR: CsRDecompress: Expect out buffer but not provided.");
    return CS_E_NO_OUTPUT;
  }
  CRC32HBuffer(st->plain_crc, c.out, static_cast<unsigned>(c.got_w), 0);
  *c.written = c.got_w;
  int t = HeaderWasTrailer(c, rc);
  if (t == kTrailer) return FinishFramedDecompress(st);
  if (t != kGoOn) return t;
  CountBlockBytes(c, rc);
  *c.read = c.pos + c.got_r;
  st->last_result = rc;
  if (rc == CS_END_INBUFFER && *c.read < c.inlen) rc = CS_OK;
  if (rc != CS_END_OF_STREAM) return rc;
  // The codec is done: the trailer follows its last block, in this call's
  // input or (0 or 3) through a later call's block header step.
  if (st->frame_in_block || c.inlen - *c.read < 8)
    return *c.read < c.inlen ? CS_OK : CS_END_INBUFFER;
  st->frame_mark = static_cast<int>(GetLe32(c.in + *c.read + 4));
  *c.read += 8;
  st->packed_crc->total += 8;
  return FinishFramedDecompress(st);
}

// ---- one call of a running plain stream -----------------------------------

// The -3 and -2 rules; 0 when neither applies.
int NoInputOrRoom(const CS_STATE *st, bool compress, bool lzh, int inlen, int outlen, int rc) {
  if (inlen == 0 && st->last_result == CS_END_INBUFFER && rc == CS_END_INBUFFER && lzh) {
    if (compress)
      CS_TRC("\nERROR: CsRCompress: Expect input but not provided.");
    else
      CS_TRC("\nERROR: CsRDecompress: Expect input but not provided.");
    return CS_E_NO_INPUT;
  }
  if (outlen == 0 && st->last_result == CS_END_OUTBUFFER) {
    if (compress)
      CS_TRC("\nERROR: CsRCompress: Expect out buffer but not provided.");
    else
      CS_TRC("\nERROR: CsRDecompress: Expect out buffer but not provided.");
    return CS_E_NO_OUTPUT;
  }
  return 0;
}

// Where a decompressing call takes up the compressed data, by the packed
// CRC (kept in CRC-block mode, and under a debug mask).
void TraceInputData(const CS_STATE *st) {
  if ((Debug() & 1) && st->packed_crc)
    CS_TRC("    input data: pos %5d:  CRC = %8x\n", st->packed_crc->total, st->packed_crc->reg);
}

void TraceCallIn(bool compress, int handle, int option, int inlen, int outlen) {
  if (!(Debug() & 1)) return;
  if (compress)
    CS_TRC("\n>>CsRCompress: handle = %3d   options = %x\n", handle - CS_HANDLE_BASE, option);
  else
    CS_TRC("\n>>CsRDecompress: handle = %4d   options = %x\n", handle - CS_HANDLE_BASE, option);
  CS_TRC("    user: inlen = %d    outlen = %d\n", inlen, outlen);
}

// Mask 2: the bytes a compressing call wrote are decompressed at once on a
// second handle, taken at the stream's start and given back at its end. The
// scratch room is filled as often as the bytes need (an output-full answer
// asks for the next round), so a call's output is checked whole.
constexpr int kSelfTestRoom = 100000;

int SelfTest(int handle, CS_STATE *st, int option, const ZOR_RAW *out, int written, int rc_call) {
  if (!(Debug() & 2) || written <= 0) return 0;
  std::unique_ptr<ZOR_RAW[]> scratch(new (std::nothrow) ZOR_RAW[kSelfTestRoom]);
  if (!scratch) {
    CS_TRC("\nERROR: CsRCompress: early decompress: Could not allocate internal buffer");
    return CS_E_NO_MEMORY;
  }
  int h = st->test_handle.load();
  if (h != 0 && !CsIServesTest(handle, h)) h = 0;  // closed by another caller
  if ((option & 1) && h == 0) {
    h = CsITakeTestHandle(handle);
    if (h < 0) {
      st->test_handle.store(0);
      CS_TRC("\nERROR: CsRCompress: early decompress: Invalid handle\n");
      return CS_E_INVALID_HANDLE;
    }
    st->test_handle.store(h);
  }
  if (h == 0) return 0;  // no test stream (the mask came on inside a stream)
  cs_self_test = true;
  int rc = 0, pos = 0;
  for (int opt = option;; opt &= ~1) {
    int rd = 0, wr = 0;
    rc = CsRDecompress(h, out + pos, written - pos, scratch.get(), kSelfTestRoom, opt, &rd, &wr);
    pos += rd;
    if (rc != CS_END_OUTBUFFER || (rd == 0 && wr == 0)) break;
  }
  // The stream is whole: an LZC reader holding its short last group ends it
  // in a call without input.
  if (rc == CS_END_INBUFFER && pos == written && rc_call == CS_END_OF_STREAM) {
    int rd = 0, wr = 0;
    rc = CsRDecompress(h, out + pos, 0, scratch.get(), kSelfTestRoom, 0, &rd, &wr);
  }
  cs_self_test = false;
  if (rc == CS_END_OF_STREAM && st->test_handle.exchange(0) == h) CsICloseTestHandle(handle, h);
  CS_TRC("    early decompress: rc = %d\n", rc);
  return rc < 0 ? rc : 0;
}

}  // namespace

int CsRCompress(int handle, int sumlen, const ZOR_RAW *in, int inlen, ZOR_RAW *out, int outlen,
                int option, int *read, int *written) {
  int r_dummy, w_dummy;
  if (!read) read = &r_dummy;
  if (!written) written = &w_dummy;
  *read = 0;
  *written = 0;
  CsCall call = CsIEnter(handle);
  CS_STATE *st = call.st.get();
  if (!st) {
    CS_TRC("\nERROR: CsRCompress: invalid handle");
    return CS_E_INVALID_HANDLE;
  }
  TraceCallIn(true, handle, option, inlen, outlen);
  if ((Debug() & 1) && (option & 1)) CS_TRC("    stream length = %d\n", sumlen);
  if (inlen < 0) return CS_E_IN_BUFFER_LEN;
  if (outlen < 0) return CS_E_OUT_BUFFER_LEN;
  int rc = 0;
  const StreamEnd end{st, true, rc};
  int alg = *call.alg;
  if (option & 1) {
    rc = StartCompress(st, call.alg, sumlen, in, inlen, out, outlen, option, read, written);
  } else if (!Compressing(st)) {
    // A call of the other direction, or no stream: its state is not ours.
    CS_TRC("\nERROR: CsRCompress: internal buffer is not initialised");
    return CS_E_NO_FRAME;
  } else if (Framed(alg)) {
    FramedCompressCall c{st, alg, sumlen, in, inlen, out, outlen, option, read, written, false};
    rc = FramedCompress(c);
    CallEnd(st, true, rc, in, *read, out, *written);
  } else {
    // No room after "output full" is refused before the codec runs: a codec
    // that took input it then could not answer for would lose it.
    if (outlen == 0 && st->last_result == CS_END_OUTBUFFER)
      return NoInputOrRoom(st, true, false, inlen, outlen, CS_END_OUTBUFFER);
    rc = CallCompressor(st, alg, sumlen, in, inlen, out, outlen, option, read, written);
    if (rc >= 0) {
      DebugCrcStep(st, true, in, *read, out, *written, rc);
      int refused = NoInputOrRoom(st, true, (alg & 6) == CS_LZH, inlen, outlen, rc);
      if (refused) return refused;
    } else {
      CS_TRC("\n>>ERROR: CsRCompress: return value = %d\n", rc);
    }
    st->last_result = rc;
  }
  if (rc >= 0) {
    const int tested = SelfTest(handle, st, option, out, *written, rc);
    if (tested < 0) return tested;
  }
  if ((Debug() & 1) && !(Debug() & 4))
    CS_TRC("    compress: read = %6d     written = %6d\n", *read, *written);
  if ((Debug() & 1) && rc != CS_END_OF_STREAM) CS_TRC("<<CsRCompress: rc = %d\n", rc);
  return rc;
}

int CsRDecompress(int handle, const ZOR_RAW *in, int inlen, ZOR_RAW *out, int outlen, int option,
                  int *read, int *written) {
  int r_dummy, w_dummy;
  if (!read) read = &r_dummy;
  if (!written) written = &w_dummy;
  *read = 0;
  *written = 0;
  CsCall call = CsIEnter(handle);
  CS_STATE *st = call.st.get();
  if (!st) {
    CS_TRC("\nERROR: CsRDecompress: invalid handle");
    return CS_E_INVALID_HANDLE;
  }
  TraceCallIn(false, handle, option, inlen, outlen);
  if (inlen < 0) return CS_E_IN_BUFFER_LEN;
  if (outlen < 0) return CS_E_OUT_BUFFER_LEN;
  int rc = 0;
  const StreamEnd end{st, false, rc};
  int alg = *call.alg;
  if (option & 1) {
    if (inlen < CS_HEAD_SIZE || !in) {
      CS_TRC("\nERROR: CsRDecompress(init): inlen = %d\n", inlen);
      return CS_E_IN_BUFFER_LEN;
    }
    if (Debug() & 1) CS_TRC("    stream length = %d\n", CsRGetLen(in));
    rc = StartDecompress(st, call.alg, in, inlen, out, outlen, option, read, written);
  } else if (!Decompressing(st)) {
    CS_TRC("\nERROR: CsRDecompress: internal buffer is not initialised");
    return CS_E_NO_FRAME;
  } else if (Framed(alg)) {
    TraceInputData(st);
    FramedDecompressCall c{st, alg, in, inlen, out, outlen, read, written};
    rc = FramedDecompress(c);
    CallEnd(st, false, rc, out, *written, in, *read);
  } else {
    TraceInputData(st);
    rc = CallDecompressor(st, alg, in, inlen, out, outlen, option & 1, read, written);
    if (rc >= 0) {
      DebugCrcStep(st, false, out, *written, in, *read, rc);
      int refused = NoInputOrRoom(st, false, (alg & 7) == 2, inlen, outlen, rc);
      if (refused) return refused;
    } else {
      CS_TRC("ERROR: CsRDecompress: return value = %d\n", rc);
    }
    st->last_result = rc;
  }
  if ((Debug() & 1) && !(Debug() & 4))
    CS_TRC("    decompress: read = %5d     written = %5d\n", *read, *written);
  if ((Debug() & 1) && rc != CS_END_OF_STREAM) CS_TRC("<<CsRDecompress: rc = %d\n", rc);
  return rc;
}

int CsRInitCompress(int handle, ZOR_RAW *out, int sumlen, int option) {
  int r, w;
  int rc = CsRCompress(handle, sumlen, kNoInput, 0, out, CS_HEAD_SIZE, option | 1, &r, &w);
  return rc < 0 ? rc : 0;
}

int CsRInitDecompress(int handle, const ZOR_RAW *in) {
  int r, w;
  ZOR_RAW no_room[1];
  int rc = CsRDecompress(handle, in, CS_HEAD_SIZE, no_room, 0, 1, &r, &w);
  return rc < 0 ? rc : 0;
}
