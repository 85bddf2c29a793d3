// The stream driver: start handling, the choice of codec, the -2/-3 rules
// and the CRC-block framing in both directions.
#include <algorithm>
#include <cstring>
#include <new>

#include "compression/csint.h"

namespace {

constexpr int kFrameBig = 1023;  // above this the caller's room takes the block
constexpr int kFrameBuf = 1032;

#define CS_TRC(...)                     \
  do {                                  \
    if (pCsTrc) pCsTrc(__VA_ARGS__);    \
  } while (0)

void PutLe32(ZOR_RAW* p, uint32_t v) {
  p[0] = static_cast<ZOR_RAW>(v);
  p[1] = static_cast<ZOR_RAW>(v >> 8);
  p[2] = static_cast<ZOR_RAW>(v >> 16);
  p[3] = static_cast<ZOR_RAW>(v >> 24);
}

uint32_t GetLe32(const ZOR_RAW* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

int CallCompressor(CS_STATE* st, int alg, int sumlen, const ZOR_RAW* in, int inlen, ZOR_RAW* out,
                   int outlen, int option, int* read, int* written) {
  switch (alg & 6) {
    case CS_LZC: return CsRComprLZC(st, sumlen, in, inlen, out, outlen, option, read, written);
    case CS_LZH: return CsRComprLZH(st, sumlen, in, inlen, out, outlen, option, read, written);
    default:
      CS_TRC("\n>>ERROR: CsRCompress: Unknow Algorithmus.\n");
      return CS_E_UNKNOWN_ALG;
  }
}

int CallDecompressor(CS_STATE* st, int alg, const ZOR_RAW* in, int inlen, ZOR_RAW* out, int outlen,
                     int option, int* read, int* written) {
  switch (alg & 7) {
    case 1: return CsRDecomprLZC(st, in, inlen, out, outlen, option, read, written);
    case 2: return CsRDecomprLZH(st, in, inlen, out, outlen, option, read, written);
    default: return CS_E_UNKNOWN_ALG;
  }
}


void DumpCall(const char* what, const ZOR_RAW* data, int len, unsigned pos) {
  if (!(g_cs_debug & 4) || !pCsTrc) return;
  pCsTrc(what, len);
  if (len > 0) TshowBuf(data, static_cast<unsigned>(len), pos);
}

bool Framed(int alg) { return (alg & CS_CRC_BLOCKS) || (g_cs_debug & 8); }

// The block buffer and its counts mean different things in the two
// directions (1032 bytes compressing, 8 decompressing): a call of the other
// direction than the running stream's must not touch them.
bool Compressing(const CS_STATE* st) {
  return st->work == CS_WORK_LZC_COMP || st->work == CS_WORK_LZH_COMP;
}
bool Decompressing(const CS_STATE* st) {
  return st->work == CS_WORK_LZC_DECOMP || st->work == CS_WORK_LZH_DECOMP;
}

// With a debug mask set, plain streams keep both running CRCs too, so that
// the trace can show them; they are dropped at the stream's end.
void DebugCrcStart(CS_STATE* st) {
  if (!g_cs_debug) return;
  st->plain_crc = CRC32NewHandle(65536);
  st->packed_crc = CRC32NewHandle(1024);
}

void DebugCrcStep(CS_STATE* st, bool compress, const ZOR_RAW* plain, int plain_n,
                  const ZOR_RAW* packed, int packed_n, int rc) {
  if (!g_cs_debug || !st->plain_crc || !st->packed_crc) return;
  if (plain_n > 0) CRC32HBuffer(st->plain_crc, plain, static_cast<unsigned>(plain_n), 0);
  if (packed_n > 0) CRC32HBuffer(st->packed_crc, packed, static_cast<unsigned>(packed_n), 0);
  if (g_cs_debug & 1) {
    if (compress) {
      CS_TRC("    original data: pos = %6d   CRC = %8x\n", st->plain_crc->total, st->plain_crc->reg);
      CS_TRC("    compress data: pos = %6d   CRC = %8x\n", st->packed_crc->total, st->packed_crc->reg);
    } else {
      CS_TRC("    compress data: pos = %5d  CRC = %8x\n", st->packed_crc->total, st->packed_crc->reg);
      CS_TRC("    original data: pos = %5d  CRC = %8x\n", st->plain_crc->total, st->plain_crc->reg);
    }
  }
  if (g_cs_debug & 4) {
    if (compress) {
      DumpCall("\n    compr: original data: len = %d\n", plain, plain_n, st->plain_crc->total);
      DumpCall("\n    compr: compress data: len = %d\n", packed, packed_n, st->packed_crc->total);
    } else {
      DumpCall("\n    decompr: compress data: len = %d\n", packed, packed_n, st->packed_crc->total);
      DumpCall("\n    decompr: original data: len = %d\n", plain, plain_n, st->plain_crc->total);
    }
  }
  if (rc == CS_END_OF_STREAM) {
    if (g_cs_debug & 1) {
      const char* who = compress ? "<<CsRCompress" : "<<CsRDecompress";
      CS_TRC("%s: end of stream: original CRC = %8x (pos %d)\n", who, ~st->plain_crc->reg,
             st->plain_crc->total);
      CS_TRC("%*s compress CRC = %8x (pos %d)\n", compress ? 29 : 31, "", ~st->packed_crc->reg,
             st->packed_crc->total);
    }
    CsIFreeFrame(st);
  }
}

// CRC-block compression of one call (the framed road of CsRCompress).
int FramedCompress(CS_STATE* st, int alg, int sumlen, const ZOR_RAW* in, int inlen, ZOR_RAW* out,
                   int outlen, int option, int* read, int* written) {
  if (option & 1) {
    CsIFreeFrame(st);
    st->plain_crc = CRC32NewHandle(65536);
    st->packed_crc = CRC32NewHandle(1024);
    st->frame_buf = new (std::nothrow) ZOR_RAW[kFrameBuf];
    if (!st->plain_crc || !st->packed_crc || !st->frame_buf) {
      CsIFreeFrame(st);
      CS_TRC("\nERROR: CsRCompress: Could not allocate internal buffer");
      return CS_E_NO_MEMORY;
    }
    st->packed_crc->seg_len = 8;
    // The start call carries the stream header alone: it is not framed, so
    // the codec gets exactly the header's room and no input.
    if (outlen < CS_HEAD_SIZE) {
      CsIFreeFrame(st);
      return CS_E_OUT_BUFFER_LEN;
    }
    int rc = CallCompressor(st, alg, sumlen, in, 0, out, CS_HEAD_SIZE, option, read, written);
    if (rc < 0) {
      CsIFreeFrame(st);
      return rc;
    }
    CRC32HBuffer(st->packed_crc, out, static_cast<unsigned>(*written), 0);
    st->last_result = rc;
    return rc;
  }
  if (!st->frame_buf || !Compressing(st)) {
    CS_TRC("\nERROR: CsRCompress: internal buffer is not initialised");
    return CS_E_NO_FRAME;
  }
  if (outlen < 0) return CS_E_OUT_BUFFER_LEN;
  if (outlen == 0 && st->last_result == CS_END_OUTBUFFER) return CS_E_NO_OUTPUT;
  int rc = 0;
  if (st->frame_mark == 0) {
    bool big = outlen > kFrameBig;
    ZOR_RAW* dst = big ? out + 8 : st->frame_buf + 8;
    int room = big ? outlen - 8 : kFrameBuf - 16;
    int n = 0;
    rc = CallCompressor(st, alg, sumlen, in, inlen, dst, room, option, read, &n);
    if (rc < 0) {
      CS_TRC("\n>>ERROR: CsRCompress: return value = %d\n", rc);
      return rc;
    }
    if (inlen == 0 && st->last_result == CS_END_INBUFFER && rc == CS_END_INBUFFER &&
        (alg & 6) == CS_LZH) {
      CS_TRC("\nERROR: CsRCompress: Expect input but not provided.");
      return CS_E_NO_INPUT;
    }
    CRC32HBuffer(st->plain_crc, in, static_cast<unsigned>(*read), 0);
    if (n > 0) {
      CRC32HBuffer(st->packed_crc, dst, static_cast<unsigned>(n), 0);
      PutLe32(dst - 8, static_cast<uint32_t>(n));
      PutLe32(dst - 4, st->packed_crc->reg);
      st->packed_crc->total += 8;
      *written = n + 8;
      if (g_cs_debug & 1)
        CS_TRC("    new block:  length = %5d  crc = %8x\n", n, st->packed_crc->reg);
      if (!big) {
        st->frame_len = n + 8;
        st->frame_mark = rc;
      }
    }
    if (rc == CS_END_OF_STREAM) {
      ZOR_RAW trailer[8];
      PutLe32(trailer, st->plain_crc->total);
      PutLe32(trailer + 4, st->plain_crc->reg);
      if (big && outlen - *written >= 8) {
        std::memcpy(out + *written, trailer, 8);
        *written += 8;
      } else {
        std::memcpy(st->frame_buf + st->frame_len, trailer, 8);
        st->frame_len += 8;
        bool block_in_out = st->frame_mark == 0;
        st->frame_mark = CS_END_OF_STREAM;
        if (block_in_out && big) {
          st->last_result = CS_END_OUTBUFFER;
          return CS_END_OUTBUFFER;
        }
      }
    }
  }
  if (st->frame_mark != 0) {
    if (outlen < st->frame_len) {
      if (outlen > 0) std::memcpy(out, st->frame_buf, static_cast<size_t>(outlen));
      std::memmove(st->frame_buf, st->frame_buf + outlen, static_cast<size_t>(st->frame_len - outlen));
      st->frame_len -= outlen;
      *written = outlen;
      rc = CS_END_OUTBUFFER;
    } else {
      std::memcpy(out, st->frame_buf, static_cast<size_t>(st->frame_len));
      *written = st->frame_len;
      if (st->frame_mark == CS_END_OF_STREAM) rc = CS_END_OF_STREAM;
      else if (*read == inlen) rc = CS_END_INBUFFER;
      else if (outlen == st->frame_len) rc = CS_END_OUTBUFFER;
      else rc = CS_OK;
      st->frame_len = 0;
      st->frame_mark = 0;
    }
  }
  if (rc == CS_END_OF_STREAM) {
    if (g_cs_debug & 1) {
      CS_TRC("<<CsRCompress: end of stream: original CRC = %8x (pos %d)\n", ~st->plain_crc->reg,
             st->plain_crc->total);
      CS_TRC("                              compress CRC = %8x (pos %d)\n", ~st->packed_crc->reg,
             st->packed_crc->total);
    }
    CsIFreeFrame(st);
  }
  st->last_result = rc;
  return rc;
}

// CRC-block decompression of one call.
int FramedDecompress(CS_STATE* st, int alg, const ZOR_RAW* in, int inlen, ZOR_RAW* out, int outlen,
                     int option, int* read, int* written) {
  if (option & 1) {
    CsIFreeFrame(st);
    st->plain_crc = CRC32NewHandle(65536);
    st->packed_crc = CRC32NewHandle(1024);
    st->frame_buf = new (std::nothrow) ZOR_RAW[8];
    if (!st->plain_crc || !st->packed_crc || !st->frame_buf) {
      CsIFreeFrame(st);
      CS_TRC("\nERROR: CsRDecompress: Could not allocate memory");
      return CS_E_NO_MEMORY;
    }
    st->packed_crc->seg_len = 8;
    st->frame_len = 0;
    st->frame_mark = -1;
    st->frame_in_block = 0;
    // The header alone goes to the codec: block headers follow it.
    int rc = CallDecompressor(st, alg, in, CS_HEAD_SIZE, out, outlen, option, read, written);
    if (rc < 0) {
      CsIFreeFrame(st);
      return rc;
    }
    CRC32HBuffer(st->packed_crc, in, CS_HEAD_SIZE, 1);
    st->frame_mark = 0;
    CRC32HBuffer(st->plain_crc, out, static_cast<unsigned>(*written), 0);
    if (rc == CS_END_INBUFFER && *read < inlen) rc = CS_OK;
    st->last_result = rc;
    return rc;
  }
  int pos = 0;
  int got_r = 0, got_w = 0;
  int rc;
  bool maybe_trailer = false;  // a header was read while the codec still held output
  if (st->frame_buf && !Decompressing(st)) {
    CS_TRC("\nERROR: CsRDecompress: internal buffer is not initialised");
    return CS_E_NO_FRAME;
  }
  if (inlen == 0) {
    if (st->last_result == CS_END_OF_STREAM && !st->frame_buf) return CS_END_OF_STREAM;
    if (!st->frame_buf) return CS_E_NO_FRAME;
    if (st->last_result == CS_END_OF_STREAM) return CS_END_INBUFFER;  // trailer still due
    rc = CallDecompressor(st, alg, in, 0, out, outlen, 0, &got_r, &got_w);
  } else {
    if (!st->frame_buf) {
      CS_TRC("\nERROR: CsRDecompress: internal buffer is not initialised");
      return CS_E_NO_FRAME;
    }
    if (!st->frame_in_block) {
      int need = 8 - st->frame_len;
      if (inlen < need) {
        std::memcpy(st->frame_buf + st->frame_len, in, static_cast<size_t>(inlen));
        st->frame_len += inlen;
        *read = inlen;
        return CS_END_INBUFFER;
      }
      std::memcpy(st->frame_buf + st->frame_len, in, static_cast<size_t>(need));
      pos = need;
      st->frame_len = 0;
      uint32_t len = GetLe32(st->frame_buf);
      st->frame_mark = static_cast<int>(GetLe32(st->frame_buf + 4));
      st->packed_crc->total += 8;
      if (st->last_result == CS_END_OF_STREAM) {
        // That was the trailer.
        *read = pos;
        goto finish;
      }
      // The codec may still hold output when the trailer arrives; then it
      // looks like a block header (length = plain total, CRC = plain CRC).
      maybe_trailer = true;
      st->packed_crc->seg_len = len;
      st->packed_crc->seg_pos = 0;
      st->frame_in_block = 1;
      if (g_cs_debug & 1) CS_TRC("    new block:  length = %5d  crc = %8x\n", len, st->frame_mark);
    }
    if (pos == inlen || st->packed_crc->seg_len == 0) {
      rc = CallDecompressor(st, alg, in, 0, out, outlen, 0, &got_r, &got_w);
    } else {
      CRC32_HANDLE probe = *st->packed_crc;
      unsigned rest = probe.seg_len - probe.seg_pos;
      unsigned avail = CRC32HBuffer(&probe, in + pos, static_cast<unsigned>(inlen - pos), 1);
      if (avail == rest && probe.reg != static_cast<uint32_t>(st->frame_mark)) {
        CS_TRC("\n>>ERROR: CsRDecompress: CRC check failed: segment CRC = %8x\n", probe.reg);
        *read = pos;
        return CS_E_CRC;
      }
      if (st->last_result == CS_END_OF_STREAM) {
        // The codec is done; the rest of the block is padding.
        got_r = static_cast<int>(avail);
        rc = CS_END_OF_STREAM;
      } else {
        rc = CallDecompressor(st, alg, in + pos, static_cast<int>(avail), out, outlen, 0, &got_r,
                              &got_w);
      }
    }
  }
  if (rc < 0) {
    CS_TRC("ERROR: CsRDecompress: return value = %d\n", rc);
    *read = pos + got_r;
    *written = got_w;
    return rc;
  }
  if (inlen == 0 && st->last_result == CS_END_INBUFFER && rc == CS_END_INBUFFER &&
      (alg & 7) == 2) {
    CS_TRC("\nERROR: CsRDecompress: Expect input but not provided.");
    return CS_E_NO_INPUT;
  }
  if (outlen == 0 && st->last_result == CS_END_OUTBUFFER && got_w == 0 &&
      rc == CS_END_OUTBUFFER) {
    CS_TRC("\nERROR: CsRDecompress: Expect out buffer but not provided.");
    return CS_E_NO_OUTPUT;
  }
  CRC32HBuffer(st->plain_crc, out, static_cast<unsigned>(got_w), 0);
  *written = got_w;
  if (st->frame_in_block && st->packed_crc->seg_pos == 0 && got_r == 0 &&
      (maybe_trailer || st->last_result != CS_END_OF_STREAM)) {
    if (rc == CS_END_OF_STREAM && st->packed_crc->seg_len == st->plain_crc->total &&
        static_cast<uint32_t>(st->frame_mark) == st->plain_crc->reg) {
      *read = pos;
      st->frame_in_block = 0;
      goto finish;
    }
    if (st->packed_crc->seg_len == 0) {
      // Compressors never write an empty block.
      *read = pos;
      return CS_E_CRC;
    }
  }
  if (rc == CS_END_OF_STREAM && st->frame_in_block) {
    // A finished codec may leave the block's last bytes unread (LZC stops at
    // the plain length): they belong to the block all the same.
    unsigned rest = st->packed_crc->seg_len - st->packed_crc->seg_pos;
    unsigned left = static_cast<unsigned>(inlen - pos);
    got_r = static_cast<int>(std::min(rest, left));
  }
  if (st->frame_in_block) {
    unsigned block_rest = st->packed_crc->seg_len - st->packed_crc->seg_pos;
    if (CRC32HBuffer(st->packed_crc, in + pos, static_cast<unsigned>(got_r), 1) == block_rest)
      st->frame_in_block = 0;
  }
  *read = pos + got_r;
  st->last_result = rc;
  if (rc == CS_END_INBUFFER && *read < inlen) rc = CS_OK;
  if (rc != CS_END_OF_STREAM) return rc;
  if (st->frame_in_block) return *read < inlen ? CS_OK : CS_END_INBUFFER;
  if (inlen - *read < 8) return *read < inlen ? CS_OK : CS_END_INBUFFER;
  st->frame_mark = static_cast<int>(GetLe32(in + *read + 4));
  *read += 8;
  st->packed_crc->total += 8;
finish:
  if (st->plain_crc->reg != static_cast<uint32_t>(st->frame_mark)) {
    CS_TRC("\n>>ERROR: CsRDecompress: CRC check for original data failed: data CRC = %8x\n",
           st->plain_crc->reg);
    return CS_E_CRC;
  }
  if (g_cs_debug & 1) {
    CS_TRC("<<CsRDecompress: end of stream: original CRC = %8x (pos %d)\n", ~st->plain_crc->reg,
           st->plain_crc->total);
    CS_TRC("                                compress CRC = %8x (pos %d)\n", ~st->packed_crc->reg,
           st->packed_crc->total);
  }
  CsIFreeFrame(st);
  st->last_result = CS_END_OF_STREAM;
  return CS_END_OF_STREAM;
}

}  // namespace

int CsRCompress(int handle, int sumlen, const ZOR_RAW* in, int inlen, ZOR_RAW* out, int outlen,
                int option, int* read, int* written) {
  int r_dummy, w_dummy;
  if (!read) read = &r_dummy;
  if (!written) written = &w_dummy;
  *read = 0;
  *written = 0;
  std::shared_ptr<CS_STATE> hold = CsIAcquire(handle);
  CS_STATE* st = hold.get();
  if (!st) {
    CS_TRC("\nERROR: CsRCompress: invalid handle");
    return CS_E_INVALID_HANDLE;
  }
  if (g_cs_debug & 1) {
    CS_TRC("\n>>CsRCompress: handle = %3d   options = %x\n", handle - CS_HANDLE_BASE, option);
    CS_TRC("    user: inlen = %d    outlen = %d\n", inlen, outlen);
    if (option & 1) CS_TRC("    stream length = %d\n", sumlen);
  }
  if (inlen < 0) return CS_E_IN_BUFFER_LEN;
  if (outlen < 0) return CS_E_OUT_BUFFER_LEN;
  if (option & 1) {
    CsIAlgorithm(handle) = option & 0xE;
    st->last_result = 0;
    CsIFreeFrame(st);
  }
  int alg = CsIAlgorithm(handle);
  int rc;
  if (Framed(alg)) {
    rc = FramedCompress(st, alg, sumlen, in, inlen, out, outlen, option, read, written);
  } else {
    if (option & 1) DebugCrcStart(st);
    rc = CallCompressor(st, alg, sumlen, in, inlen, out, outlen, option, read, written);
    if (rc >= 0) DebugCrcStep(st, true, in, *read, out, *written, rc);
    if (rc >= 0) {
      if (inlen == 0 && st->last_result == CS_END_INBUFFER && rc == CS_END_INBUFFER &&
          (alg & 6) == CS_LZH) {
        CS_TRC("\nERROR: CsRCompress: Expect input but not provided.");
        return CS_E_NO_INPUT;
      }
      if (outlen == 0 && st->last_result == CS_END_OUTBUFFER && !(option & 1)) {
        CS_TRC("\nERROR: CsRCompress: Expect out buffer but not provided.");
        return CS_E_NO_OUTPUT;
      }
    } else {
      CS_TRC("\n>>ERROR: CsRCompress: return value = %d\n", rc);
    }
    st->last_result = rc;
  }
  if ((g_cs_debug & 1) && !(g_cs_debug & 4))
    CS_TRC("    compress: read = %6d     written = %6d\n", *read, *written);
  if ((g_cs_debug & 1) && rc != CS_END_OF_STREAM) CS_TRC("<<CsRCompress: rc = %d\n", rc);
  return rc;
}

int CsRDecompress(int handle, const ZOR_RAW* in, int inlen, ZOR_RAW* out, int outlen, int option,
                  int* read, int* written) {
  int r_dummy, w_dummy;
  if (!read) read = &r_dummy;
  if (!written) written = &w_dummy;
  *read = 0;
  *written = 0;
  std::shared_ptr<CS_STATE> hold = CsIAcquire(handle);
  CS_STATE* st = hold.get();
  if (!st) {
    CS_TRC("\nERROR: CsRDecompress: invalid handle");
    return CS_E_INVALID_HANDLE;
  }
  if (g_cs_debug & 1) {
    CS_TRC("\n>>CsRDecompress: handle = %4d   options = %x\n", handle - CS_HANDLE_BASE, option);
    CS_TRC("    user: inlen = %d    outlen = %d\n", inlen, outlen);
  }
  if (inlen < 0) return CS_E_IN_BUFFER_LEN;
  if (outlen < 0) return CS_E_OUT_BUFFER_LEN;
  if (option & 1) {
    if (inlen < CS_HEAD_SIZE || !in) {
      CS_TRC("\nERROR: CsRDecompress(init): inlen = %d\n", inlen);
      return CS_E_IN_BUFFER_LEN;
    }
    CsIAlgorithm(handle) = CsRGetAlgorithm(in);
    st->last_result = 0;
    CsIFreeFrame(st);
    if (g_cs_debug & 1) CS_TRC("    stream length = %d\n", CsRGetLen(in));
  }
  int alg = CsIAlgorithm(handle);
  int rc;
  if (Framed(alg)) {
    rc = FramedDecompress(st, alg, in, inlen, out, outlen, option, read, written);
  } else {
    if (option & 1) DebugCrcStart(st);
    rc = CallDecompressor(st, alg, in, inlen, out, outlen, option, read, written);
    if (rc >= 0) DebugCrcStep(st, false, out, *written, in, *read, rc);
    if (rc >= 0) {
      if (inlen == 0 && st->last_result == CS_END_INBUFFER && rc == CS_END_INBUFFER &&
          (alg & 7) == 2) {
        CS_TRC("\nERROR: CsRDecompress: Expect input but not provided.");
        return CS_E_NO_INPUT;
      }
      if (outlen == 0 && st->last_result == CS_END_OUTBUFFER && !(option & 1)) {
        CS_TRC("\nERROR: CsRDecompress: Expect out buffer but not provided.");
        return CS_E_NO_OUTPUT;
      }
    } else {
      CS_TRC("ERROR: CsRDecompress: return value = %d\n", rc);
    }
    st->last_result = rc;
  }
  if ((g_cs_debug & 1) && !(g_cs_debug & 4))
    CS_TRC("    decompress: read = %5d     written = %5d\n", *read, *written);
  if ((g_cs_debug & 1) && rc != CS_END_OF_STREAM) CS_TRC("<<CsRDecompress: rc = %d\n", rc);
  return rc;
}

int CsRInitCompress(int handle, ZOR_RAW* out, int sumlen, int option) {
  int r, w;
  int rc = CsRCompress(handle, sumlen, nullptr, 0, out, CS_HEAD_SIZE, option | 1, &r, &w);
  return rc < 0 ? rc : 0;
}

int CsRInitDecompress(int handle, const ZOR_RAW* in) {
  int r, w;
  int rc = CsRDecompress(handle, in, CS_HEAD_SIZE, nullptr, 0, 1, &r, &w);
  return rc < 0 ? rc : 0;
}
