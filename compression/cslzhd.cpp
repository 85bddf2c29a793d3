// LZH decompressor: deflate blocks (fixed and dynamic codes) decoded into a
// 16 KB window, resumable at any input and output byte. Decoding tables are
// built in a fixed pool per block; a symbol is only consumed once all of its
// bits (and its extra bits) are in the bit buffer, so a call can stop at any
// byte and the next one resumes at the same symbol.
#include <algorithm>
#include <cstring>
#include <mutex>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "compression/cslzhtab.h"

using namespace cslzh;

namespace {

enum : int {
  S_FILLER = 0,
  S_HDR,
  S_DYN_COUNTS,
  S_DYN_CLENS,
  S_DYN_LENS,
  S_CODES,
  S_TAIL,
  S_DONE,
};

constexpr int kPoolLimit = CS_LZH_POOL - 1;  // 4095 entries per block
constexpr int kNeed = 1;
constexpr int kInvalid = 2;

// Makes at least n bits available; false when the call's input ran out.
inline bool Need(CsLzhDecomp *d, int n) {
  while (d->bit_cnt < n) {
    if (d->inpos >= d->inlen) return false;
    d->bit_buf |= static_cast<uint64_t>(d->in[d->inpos++]) << d->bit_cnt;
    d->bit_cnt += 8;
  }
  return true;
}

inline unsigned Bits(const CsLzhDecomp *d, int off, int n) {
  return static_cast<unsigned>(d->bit_buf >> off) & ((1u << n) - 1);
}

inline void Drop(CsLzhDecomp *d, int n) {
  d->bit_buf >>= n;
  d->bit_cnt -= n;
}

// Looks up the symbol that starts `off` bits into the buffer, following
// sub-table links, without consuming. 0 with the entry and the bits it
// spans, kNeed when the input ran out, kInvalid for an invalid code.
int Peek(CsLzhDecomp *d, int table, int bits, int off, const CsHuft **ent, int *used) {
  int t = table, w = bits, u = off;
  for (;;) {
    const CsHuft *e = &d->pool[t + static_cast<int>(Bits(d, u, w))];
    if (u + e->b > d->bit_cnt) {
      if (!Need(d, d->bit_cnt + 1)) return kNeed;
      continue;
    }
    if (e->e == 99) return kInvalid;
    if (e->e > 16) {
      u += e->b;
      w = e->e - 16;
      t = e->v;
      continue;
    }
    *ent = e;
    *used = u + e->b - off;
    return 0;
  }
}

// The round of the window being filled.
inline ZOR_RAW *Round(CsLzhDecomp *d) { return d->window + CS_LZH_WSIZE; }

// Delivers waiting window bytes; true when none wait any more.
bool Deliver(CsLzhDecomp *d) {
  int n = std::min(d->wfill - d->wdone, d->outlen - d->outpos);
  if (n > 0) {
    std::memcpy(d->out + d->outpos, Round(d) + d->wdone, static_cast<size_t>(n));
    d->outpos += n;
    d->wdone += n;
    d->delivered += n;
  }
  return d->wdone == d->wfill;
}

// A delivered full round becomes the previous one.
void NextRound(CsLzhDecomp *d) {
  std::memcpy(d->window, Round(d), CS_LZH_WSIZE);
  d->wfill = d->wdone = 0;
}

// A full window goes out before decoding goes on.
bool WindowRoom(CsLzhDecomp *d) {
  if (d->wfill < CS_LZH_WSIZE) return true;
  if (!Deliver(d)) return false;
  NextRound(d);
  return true;
}

}  // namespace

int BuildHufTree(CsLzhDecomp *d, const uint16_t *lens, int count, int simple, const uint16_t *base,
                 const uint8_t *extra, int bound, int *table, int *bits) {
  constexpr int kBMax = 16;
  unsigned c[kBMax + 1] = {};
  for (int i = 0; i < count; i++) {
    if (lens[i] > kBMax) return CS_E_BAD_HUF_TREE;
    c[lens[i]]++;
  }
  if (c[0] == static_cast<unsigned>(count)) return CS_E_BAD_HUF_TREE;
  int j, i;
  for (j = 1; j <= kBMax; j++)
    if (c[j]) break;
  int k = j;  // shortest length
  int l = *bits;
  if (l < j) l = j;
  for (i = kBMax; i; i--)
    if (c[i]) break;
  int g = i;  // longest length
  if (l > i) l = i;
  *bits = l;
  int y = 1 << j;
  for (; j < i; j++, y <<= 1)
    if ((y -= static_cast<int>(c[j])) < 0) return CS_E_BAD_HUF_TREE;
  if ((y -= static_cast<int>(c[i])) < 0) return CS_E_BAD_HUF_TREE;
  c[i] += static_cast<unsigned>(y);  // dummy codes fill an incomplete set

  int x[kBMax + 1];
  x[1] = j = 0;
  for (int b = 1, xi = 2; b < i; b++) x[xi++] = (j += static_cast<int>(c[b]));
  int v[CS_LZH_L_CODES + 2 + CS_LZH_D_CODES];
  for (int n = 0; n < count; n++)
    if (lens[n] != 0) v[x[lens[n]]++] = n;
  int nvals = x[g];

  x[0] = i = 0;
  int p = 0;     // next value
  int h = -1;    // table level
  int w = -l;    // bits decoded before the current table
  int u[kBMax];  // pool index of each level's table
  int q = -1;    // current table
  int z = 0;     // entries in the current table
  for (; k <= g; k++) {
    int a = static_cast<int>(c[k]);
    while (a--) {
      while (k > w + l) {
        h++;
        w += l;
        z = g - w;
        if (z > l) z = l;
        int f;
        if ((f = 1 << (j = k - w)) > a + 1) {
          f -= a + 1;
          int xp = k;
          if (j < z)
            while (++j < z) {
              if ((f <<= 1) <= static_cast<int>(c[++xp])) break;
              f -= static_cast<int>(c[xp]);
            }
        }
        z = 1 << j;
        if (d->pool_used + z + 1 > kPoolLimit) return CS_E_NO_STACKMEM;
        q = d->pool_used + 1;
        d->pool_used += z + 1;
        u[h] = q;
        if (h == 0) {
          *table = q;
        } else {
          x[h] = i;
          CsHuft r;
          r.b = static_cast<uint8_t>(l);
          r.e = static_cast<uint8_t>(16 + j);
          r.v = static_cast<uint16_t>(q);
          d->pool[u[h - 1] + (i >> (w - l))] = r;
        }
      }
      CsHuft r;
      r.b = static_cast<uint8_t>(k - w);
      if (p >= nvals) {
        r.e = 99;
        r.v = 0;
      } else if (v[p] < simple) {
        r.e = static_cast<uint8_t>(v[p] < 256 ? 16 : 15);
        r.v = static_cast<uint16_t>(v[p]);
        p++;
      } else {
        int idx = v[p] - simple;
        if (idx >= bound || !base || !extra) return CS_E_BAD_HUF_TREE;
        r.e = extra[idx];
        r.v = base[idx];
        p++;
      }
      int f = 1 << (k - w);
      for (j = i >> w; j < z; j += f) d->pool[q + j] = r;
      for (j = 1 << (k - 1); i & j; j >>= 1) i ^= j;
      i ^= j;
      while ((i & ((1 << w) - 1)) != x[h]) {
        h--;
        w -= l;
      }
    }
  }
  // An incomplete set is accepted only as one code of one bit (a block that
  // uses a single distance code sends it so), whatever the number of
  // lengths: counting the lengths instead would refuse such blocks when they
  // declare more distance codes, and take a lone code of any other length.
  return y != 0 && g != 1 ? 1 : 0;
}

namespace {

inline uint64_t Load64(const ZOR_RAW *p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void Copy8(ZOR_RAW *dst, const ZOR_RAW *src) {
  uint64_t v;
  std::memcpy(&v, src, sizeof v);
  std::memcpy(dst, &v, sizeof v);
}

// One 16-byte load, then one store: a copy whose source overlaps the
// destination 16 or more bytes back reads only bytes already final.
inline void Copy16(ZOR_RAW *dst, const ZOR_RAW *src) {
#if defined(__SSE2__)
  _mm_storeu_si128(reinterpret_cast<__m128i *>(dst),
                   _mm_loadu_si128(reinterpret_cast<const __m128i *>(src)));
#else
  uint64_t a, b;
  std::memcpy(&a, src, sizeof a);
  std::memcpy(&b, src + 8, sizeof b);
  std::memcpy(dst, &a, sizeof a);
  std::memcpy(dst + 8, &b, sizeof b);
#endif
}

// Fills len bytes (and up to 15 more) with one byte, 16 at a time.
inline void Fill16(ZOR_RAW *dst, int len, ZOR_RAW byte) {
#if defined(__SSE2__)
  const __m128i v = _mm_set1_epi8(static_cast<char>(byte));
  int k = 0;
  do {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + k), v);
    k += 16;
  } while (k < len);
#else
  const uint64_t v = uint64_t{0x0101010101010101} * byte;
  int k = 0;
  do {
    std::memcpy(dst + k, &v, sizeof v);
    std::memcpy(dst + k + 8, &v, sizeof v);
    k += 16;
  } while (k < len);
#endif
}

// Copies a match whose end lies below the round's end. Sources lie behind
// the destination (in this round or the previous one); words may run up to
// 47 bytes past the match into bytes not decoded yet, which later items
// write before anything reads them. The first 48 bytes go without a test:
// most matches are that short, and a loop whose trip count varies from
// match to match costs a mispredicted branch at almost every match.
inline void CopyMatch(ZOR_RAW *dst, int len, int dist) {
  const ZOR_RAW *src = dst - dist;
  if (dist >= 16) {
    Copy16(dst, src);
    Copy16(dst + 16, src + 16);
    Copy16(dst + 32, src + 32);
    for (int k = 48; k < len; k += 16) Copy16(dst + k, src + k);
  } else if (dist >= 8) {
    int k = 0;
    do {
      Copy8(dst + k, src + k);
      k += 8;
    } while (k < len);
  } else if (dist == 1) {
    // A call of the library's fill costs more than the few stores most
    // runs of one byte need.
    Fill16(dst, len, *src);
  } else {
    for (int k = 0; k < len; k++) dst[k] = src[k];
  }
}

constexpr uint8_t kLongCode = 98;  // wide-table entry: look the code up in the pool

// Fills a wide table from a block's code lengths (canonical codes, bits
// reversed as they arrive). A length's or distance's entry counts its extra
// bits in b too (they follow the code), so that one shift takes both. Codes longer than the table,
// and codes the set leaves unused, stay kLongCode; the pool's tables, built and checked from the
// same lengths, answer those.
void BuildWide(const uint16_t *lens, int count, bool lit, CsHuft *table, int bits) {
  int size = 1 << bits;
  for (int k = 0; k < size; k++) table[k] = CsHuft{kLongCode, 0, 0};
  int bl_count[16] = {};
  for (int n = 0; n < count; n++) bl_count[lens[n]]++;
  bl_count[0] = 0;
  int next[16];
  int code = 0;
  for (int len = 1; len < 16; len++) {
    code = (code + bl_count[len - 1]) << 1;
    next[len] = code;
  }
  for (int n = 0; n < count; n++) {
    int len = lens[n];
    if (len == 0) continue;
    int c = next[len]++;
    if (len > bits) continue;
    CsHuft e{kLongCode, static_cast<uint8_t>(len), 0};
    if (!lit) {
      if (n < 30)
        e = CsHuft{kDistExtra[n], static_cast<uint8_t>(len + kDistExtra[n]), kDistBase[n]};
    } else if (n < 256) {
      e = CsHuft{16, static_cast<uint8_t>(len), static_cast<uint16_t>(n)};
    } else if (n == 256) {
      e = CsHuft{15, static_cast<uint8_t>(len), 0};
    } else if (n - 257 < 29) {
      e = CsHuft{kLenExtra[n - 257], static_cast<uint8_t>(len + kLenExtra[n - 257]),
                 kLenBase[n - 257]};
    }
    if (e.e == kLongCode) continue;
    for (int k = static_cast<int>(BiReverse(static_cast<unsigned>(c), len)); k < size;
         k += 1 << len)
      table[k] = e;
  }
}

// Follows sub-table links from a root entry; `used` grows by the bits of
// every level passed.
inline const CsHuft *Resolve(const CsHuft *pool, const CsHuft *e, uint64_t buf, int *used) {
  while (e->e > 16 && e->e != 99) {
    *used += e->b;
    e = pool + e->v + static_cast<int>((buf >> *used) & ((1u << (e->e - 16)) - 1));
  }
  return e;
}

// A code longer than the wide table, looked up in the pool's tables, as an
// entry of the wide tables' form: b counts every bit of the item's part,
// root levels and extra bits included.
__attribute__((noinline)) CsHuft LongCode(const CsLzhDecomp *d, int root, int bits, uint64_t buf) {
  int used = 0;
  const CsHuft *e = d->pool + root + static_cast<int>(buf & ((uint64_t{1} << bits) - 1));
  e = Resolve(d->pool, e, buf, &used);
  CsHuft r = *e;
  r.b = static_cast<uint8_t>(used + e->b + (e->e < 15 ? e->e : 0));
  return r;
}

// The fast path of DecompCodes: while at least 8 input bytes remain, the
// bit buffer is refilled by one 8-byte load per item and each part of an
// item (literal or length, distance) takes one table lookup (plus
// sub-tables for long codes) and one shift for its code and extra bits.
// It stops before an item it leaves to the careful path (end of block,
// invalid code or distance, an item running past the round's end or the
// header's plain length), with the buffer as it stood at the item's start,
// and gives back the whole bytes it holds, so the state is the careful
// path's at that item.
void FastCodes(CsLzhDecomp *d) {
  const ZOR_RAW *in = d->in;
  const int in_limit = d->inlen - 8;
  int inpos = d->inpos;
  uint64_t buf = d->bit_buf;
  int cnt = d->bit_cnt;
  ZOR_RAW *win = Round(d);
  int wf = d->wfill;
  // Bytes decoded in the stream so far are base + wf.
  const int64_t base = d->produced - d->wfill;
  // Distances reach back to the stream's first byte in its first round,
  // else the whole window (base counts whole rounds).
  const int far = base > 0 ? CS_LZH_WSIZE : 0;
  const CsHuft *fl = d->fast_lit;
  const CsHuft *fd = d->fast_dist;
  constexpr uint64_t kFastLMask = (1u << CS_LZH_FAST_LBITS) - 1;
  constexpr uint64_t kFastDMask = (1u << CS_LZH_FAST_DBITS) - 1;
  // Every item taken ends at or below both the round's end and the
  // header's plain length (longer data is the careful path's error), so the
  // fast path runs up to the end of the round.
  const int wf_end = static_cast<int>(std::min<int64_t>(CS_LZH_WSIZE, d->sumlen - base));
  // Bits above cnt are the next input bits: OR-ing them again is harmless.
  auto refill = [&] {
    buf |= Load64(in + inpos) << cnt;
    inpos += (63 - cnt) >> 3;
    cnt |= 56;
  };
  CsHuft e{};
  bool have = false;  // e is the next item's entry, looked up already
  for (;;) {
    if (!have) {
      if (inpos > in_limit || wf >= wf_end) break;
      refill();
      e = fl[buf & kFastLMask];
    }
    have = false;
    if (e.e == kLongCode) e = LongCode(d, d->lit_root, d->lit_bits, buf);
    if (e.e == 16) {
      buf >>= e.b;
      cnt -= e.b;
      win[wf++] = static_cast<ZOR_RAW>(e.v);
      // Two more literals fit into the bits of one refill (15 bits each).
      e = fl[buf & kFastLMask];
      if (e.e != 16 || wf >= wf_end) goto looked_up;
      buf >>= e.b;
      cnt -= e.b;
      win[wf++] = static_cast<ZOR_RAW>(e.v);
      e = fl[buf & kFastLMask];
      if (e.e != 16 || wf >= wf_end) goto looked_up;
      buf >>= e.b;
      cnt -= e.b;
      win[wf++] = static_cast<ZOR_RAW>(e.v);
      e = fl[buf & kFastLMask];
    looked_up:
      // At least 21 bits are left (three literals take at most 35 of 56),
      // so e is the next item's entry; a refill only adds bits above them.
      if (inpos > in_limit || wf >= wf_end) break;
      refill();
      have = true;
      continue;
    }
    if (e.e == 15 || e.e == 99) break;
    // The length's code and extra bits, then the distance's (at most 48
    // bits in all, which a refill leaves).
    const uint64_t item = buf;
    const int item_cnt = cnt;
    int len = e.v + static_cast<int>((buf >> (e.b - e.e)) & ((1u << e.e) - 1));
    buf >>= e.b;
    cnt -= e.b;
    CsHuft de = fd[buf & kFastDMask];
    if (de.e == kLongCode) de = LongCode(d, d->dist_root, d->dist_bits, buf);
    if (de.e >= 15) {
      buf = item;
      cnt = item_cnt;
      break;
    }
    int dist = de.v + static_cast<int>((buf >> (de.b - de.e)) & ((1u << de.e) - 1));
    if (dist > std::max(far, wf) || len > wf_end - wf) {
      buf = item;
      cnt = item_cnt;
      break;
    }
    buf >>= de.b;
    cnt -= de.b;
    ZOR_RAW *dst = win + wf;
    wf += len;
    // The next entry's lookup goes ahead of the copy's stores.
    if (inpos <= in_limit && wf < wf_end) {
      refill();
      e = fl[buf & kFastLMask];
      have = true;
    }
    CopyMatch(dst, len, dist);
    if (!have) break;
  }
  // Bits held at entry may come from an earlier call's input: only bytes
  // loaded here go back.
  int back = std::min(cnt >> 3, inpos - d->inpos);
  inpos -= back;
  cnt -= 8 * back;
  d->bit_buf = buf & ((uint64_t{1} << cnt) - 1);
  d->bit_cnt = cnt;
  d->inpos = inpos;
  d->wfill = wf;
  d->produced = base + wf;
}

}  // namespace

int DecompCodes(CsLzhDecomp *d) {
  for (;;) {
    while (d->copy_len > 0) {
      if (!WindowRoom(d)) return CS_END_OUTBUFFER;
      int n = std::min(d->copy_len, CS_LZH_WSIZE - d->wfill);
      ZOR_RAW *dst = Round(d) + d->wfill;
      const ZOR_RAW *from = dst - d->copy_dist;
      if (d->copy_dist >= n) {
        std::memcpy(dst, from, static_cast<size_t>(n));
      } else {
        for (int k = 0; k < n; k++) dst[k] = from[k];
      }
      d->wfill += n;
      d->copy_len -= n;
      d->produced += n;
    }
    if (!WindowRoom(d)) return CS_END_OUTBUFFER;
    if (d->inlen - d->inpos >= 8 && d->wfill < CS_LZH_WSIZE) {
      int64_t before = d->produced;
      FastCodes(d);
      if (d->produced != before) continue;
    }
    const CsHuft *e;
    int used;
    int rc = Peek(d, d->lit_root, d->lit_bits, 0, &e, &used);
    if (rc == kNeed) return CS_END_INBUFFER;
    if (rc == kInvalid) return CS_E_INVALID_CODE;
    if (e->e == 16) {
      // The header's plain length bounds what a stream may produce.
      if (d->produced >= d->sumlen) return CS_E_PLAIN_LENGTH;
      Drop(d, used);
      Round(d)[d->wfill++] = static_cast<ZOR_RAW>(e->v);
      d->produced++;
      continue;
    }
    if (e->e == 15) {
      Drop(d, used);
      return 0;
    }
    int lbits = used + e->e;
    if (!Need(d, lbits)) return CS_END_INBUFFER;
    int len = e->v + static_cast<int>(Bits(d, used, e->e));
    const CsHuft *de;
    int dused;
    rc = Peek(d, d->dist_root, d->dist_bits, lbits, &de, &dused);
    if (rc == kNeed) return CS_END_INBUFFER;
    if (rc == kInvalid) return CS_E_INVALID_CODE;
    int all = lbits + dused + de->e;
    if (!Need(d, all)) return CS_END_INBUFFER;
    int dist = de->v + static_cast<int>(Bits(d, lbits + dused, de->e));
    // A distance may reach neither past the window nor before this
    // stream's first byte (the window still holds an earlier stream).
    if (dist > CS_LZH_WSIZE || dist > d->produced) return CS_E_INVALID_CODE;
    if (len > d->sumlen - d->produced) return CS_E_PLAIN_LENGTH;
    Drop(d, all);
    d->copy_len = len;
    d->copy_dist = dist;
  }
}

namespace {
struct FixedWide {
  CsHuft lit[1 << CS_LZH_FAST_LBITS];
  CsHuft dist[1 << CS_LZH_FAST_DBITS];
};
FixedWide g_fixed_wide;
std::once_flag g_fixed_wide_once;
}  // namespace

int CsRDecomprLZH(CS_STATE *st, const ZOR_RAW *in, int inlen, ZOR_RAW *out, int outlen, int option,
                  int *read, int *written) {
  static const uint16_t kFixedLit[288] = {
#define L8 8, 8, 8, 8, 8, 8, 8, 8
#define L9 9, 9, 9, 9, 9, 9, 9, 9
      L8, L8, L8, L8, L8, L8, L8, L8, L8, L8, L8, L8, L8, L8, L8, L8, L8, L8, L9,
      L9, L9, L9, L9, L9, L9, L9, L9, L9, L9, L9, L9, L9, 7,  7,  7,  7,  7,  7,
      7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  L8};
#undef L8
#undef L9
  static const uint16_t kFixedDist[30] = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
                                          5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
  *read = 0;
  *written = 0;
  if (inlen < 0) return CS_E_IN_BUFFER_LEN;
  if (outlen < 0) return CS_E_OUT_BUFFER_LEN;
  if (inlen == 0 && outlen == 0) return CS_E_BOTH_ZERO;
  if ((!in && inlen > 0) || (!out && outlen > 0)) return CS_E_INVALID_ADDR;
  // The work area shares its storage with the other codecs': a refused
  // call writes nothing to it, so a stream running there stays intact.
  if (option & 1) {
    if (inlen < CS_HEAD_SIZE) return CS_E_IN_BUFFER_LEN;
    if (CsRGetLen(in) < 0) return CS_E_FILENOTCOMPRESSED;
  } else if (st->work != CS_WORK_LZH_DECOMP) {
    return CS_E_NO_FRAME;
  }
  CsLzhDecomp *d = &st->lzhd;
  d->in = in;
  d->inlen = inlen;
  d->inpos = 0;
  d->out = out;
  d->outlen = outlen;
  d->outpos = 0;
  auto done = [&](int rc) {
    *read = d->inpos;
    *written = d->outpos;
    // A start that fails once it has taken the work area leaves no stream
    // running: the one before is overwritten, the new one is broken.
    if (rc < 0 && (option & 1)) st->work = CS_WORK_NONE;
    return rc;
  };
  if (option & 1) {
    int len = CsRGetLen(in);
    st->work = CS_WORK_LZH_DECOMP;
    d->sumlen = len;
    d->delivered = d->produced = 0;
    d->inpos = CS_HEAD_SIZE;
    d->wfill = d->wdone = 0;
    d->bit_buf = 0;
    d->bit_cnt = 0;
    d->step = S_FILLER;
    d->final_block = d->block_type = 0;
    d->pool_used = 0;
    d->copy_len = d->copy_dist = 0;
    d->prev_len = 0;
    if (inlen == CS_HEAD_SIZE) return done(CS_END_INBUFFER);
  }
  if (d->wdone < d->wfill && (d->wfill == CS_LZH_WSIZE || d->step >= S_TAIL)) {
    if (!Deliver(d)) return done(CS_END_OUTBUFFER);
    if (d->wfill == CS_LZH_WSIZE) NextRound(d);
  }
  for (;;) {
    switch (d->step) {
      case S_FILLER: {
        if (!Need(d, 2)) return done(CS_END_INBUFFER);
        int n = static_cast<int>(Bits(d, 0, 2));
        if (!Need(d, 2 + n)) return done(CS_END_INBUFFER);
        Drop(d, 2 + n);
        d->step = S_HDR;
        break;
      }
      case S_HDR: {
        if (!Need(d, 3)) return done(CS_END_INBUFFER);
        d->final_block = static_cast<int>(Bits(d, 0, 1));
        d->block_type = static_cast<int>(Bits(d, 1, 2));
        d->pool_used = 0;
        if (d->block_type == 1) {
          Drop(d, 3);
          d->lit_bits = 7;
          int rc = BuildHufTree(d, kFixedLit, 288, 257, kLenBase, kLenExtra, 31, &d->lit_root,
                                &d->lit_bits);
          if (rc < 0) return done(rc);
          d->dist_bits = 5;
          rc = BuildHufTree(d, kFixedDist, 30, 0, kDistBase, kDistExtra, 30, &d->dist_root,
                            &d->dist_bits);
          if (rc < 0) return done(rc);
          std::call_once(g_fixed_wide_once, [] {
            BuildWide(kFixedLit, 288, true, g_fixed_wide.lit, CS_LZH_FAST_LBITS);
            BuildWide(kFixedDist, 30, false, g_fixed_wide.dist, CS_LZH_FAST_DBITS);
          });
          d->fast_lit = g_fixed_wide.lit;
          d->fast_dist = g_fixed_wide.dist;
          d->step = S_CODES;
        } else if (d->block_type == 2) {
          Drop(d, 3);
          d->step = S_DYN_COUNTS;
        } else {
          return done(CS_E_UNKNOWN_TYPE);
        }
        break;
      }
      case S_DYN_COUNTS: {
        if (!Need(d, 14)) return done(CS_END_INBUFFER);
        d->nlit = 257 + static_cast<int>(Bits(d, 0, 5));
        d->ndist = 1 + static_cast<int>(Bits(d, 5, 5));
        d->nclen = 4 + static_cast<int>(Bits(d, 10, 4));
        if (d->nlit > CS_LZH_L_CODES || d->ndist > CS_LZH_D_CODES) return done(CS_E_BAD_CODE_COUNT);
        Drop(d, 14);
        d->idx = 0;
        for (auto &cl : d->cl_lens) cl = 0;
        d->step = S_DYN_CLENS;
        break;
      }
      case S_DYN_CLENS: {
        while (d->idx < d->nclen) {
          if (!Need(d, 3)) return done(CS_END_INBUFFER);
          d->cl_lens[kBlOrder[d->idx++]] = static_cast<uint16_t>(Bits(d, 0, 3));
          Drop(d, 3);
        }
        d->cl_bits = 7;
        int rc = BuildHufTree(d, d->cl_lens, CS_LZH_BL_CODES, CS_LZH_BL_CODES, nullptr, nullptr, 0,
                              &d->cl_root, &d->cl_bits);
        if (rc != 0) return done(rc < 0 ? rc : CS_E_BAD_HUF_TREE);
        d->idx = 0;
        d->prev_len = 0;
        d->step = S_DYN_LENS;
        break;
      }
      case S_DYN_LENS: {
        int total = d->nlit + d->ndist;
        while (d->idx < total) {
          const CsHuft *e;
          int used;
          int rc = Peek(d, d->cl_root, d->cl_bits, 0, &e, &used);
          if (rc == kNeed) return done(CS_END_INBUFFER);
          if (rc == kInvalid) return done(CS_E_INVALID_CODE);
          int sym = e->v;
          if (sym < 16) {
            Drop(d, used);
            d->lens[d->idx++] = static_cast<uint16_t>(sym);
            d->prev_len = sym;
            continue;
          }
          int xb = sym == 16 ? 2 : sym == 17 ? 3 : 7;
          if (!Need(d, used + xb)) return done(CS_END_INBUFFER);
          int rep = static_cast<int>(Bits(d, used, xb)) + (sym == 18 ? 11 : 3);
          int val = sym == 16 ? d->prev_len : 0;
          if (d->idx + rep > total) return done(CS_E_INVALID_CODE);
          Drop(d, used + xb);
          for (int k = 0; k < rep; k++) d->lens[d->idx++] = static_cast<uint16_t>(val);
          d->prev_len = val;
        }
        d->lit_bits = 9;
        int rc = BuildHufTree(d, d->lens, d->nlit, 257, kLenBase, kLenExtra, 31, &d->lit_root,
                              &d->lit_bits);
        if (rc != 0) return done(rc < 0 ? rc : CS_E_BAD_HUF_TREE);
        d->dist_bits = 6;
        rc = BuildHufTree(d, d->lens + d->nlit, d->ndist, 0, kDistBase, kDistExtra, 30,
                          &d->dist_root, &d->dist_bits);
        if (rc != 0) return done(rc < 0 ? rc : CS_E_BAD_HUF_TREE);
        BuildWide(d->lens, d->nlit, true, d->own_lit, CS_LZH_FAST_LBITS);
        BuildWide(d->lens + d->nlit, d->ndist, false, d->own_dist, CS_LZH_FAST_DBITS);
        d->fast_lit = d->own_lit;
        d->fast_dist = d->own_dist;
        d->step = S_CODES;
        break;
      }
      case S_CODES: {
        int rc = DecompCodes(d);
        if (rc != 0) return done(rc);
        d->pool_used = 0;
        if (!d->final_block) {
          d->step = S_HDR;
          break;
        }
        if (d->produced != d->sumlen) return done(CS_E_PLAIN_LENGTH);
        d->step = S_TAIL;
        break;
      }
      case S_TAIL: {
        // Decoded bytes go out first; then the fill bits up to the byte
        // boundary and the closing zero byte are read: in CRC-block mode that
        // byte may come in a block of its own, which lies before the trailer.
        if (!Deliver(d)) return done(CS_END_OUTBUFFER);
        Drop(d, d->bit_cnt & 7);
        if (!Need(d, 8)) return done(CS_END_INBUFFER);
        Drop(d, 8);
        d->step = S_DONE;
        break;
      }
      case S_DONE:
      default: {
        if (!Deliver(d)) return done(CS_END_OUTBUFFER);
        d->inpos = d->inlen;
        return done(CS_END_OF_STREAM);
      }
    }
  }
}
