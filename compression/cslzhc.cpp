// LZH compressor: a deflate bit stream (fixed and dynamic blocks only) over
// a 16 KB window with hash chains and lazy matching, behind filler bits,
// closed by one zero byte, and deliverable in pieces of any size through an
// overflow buffer that holds at most one block.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "compression/cslzhtab.h"

using namespace cslzh;

namespace {

constexpr int kHashMask = CS_LZH_HASH_SIZE - 1;

struct LevelConfig {
  int good_length, lazy_limit, chain_limit;
};
constexpr LevelConfig kLevels[10] = {
    {0, 0, 0},    {4, 4, 16},    {6, 8, 16},    {8, 16, 32},     {8, 32, 64},
    {8, 64, 128}, {8, 128, 256}, {8, 128, 512}, {32, 258, 1024}, {32, 258, 4096},
};

// Code tables computed once for the process.
struct StaticTables {
  int base_length[kLengthCodes];
  int base_dist[CS_LZH_D_CODES];
  uint8_t length_code[256];
  uint8_t dist_code[512];
  CsTreeNode static_ltree[CS_LZH_L_CODES + 2];
  CsTreeNode static_dtree[CS_LZH_D_CODES];
};

StaticTables g_tab;
std::once_flag g_tab_once;

void GenCodes(CsTreeNode *tree, int max_code, const uint16_t *bl_count) {
  uint16_t next_code[kMaxBits + 1];
  unsigned code = 0;
  for (int bits = 1; bits <= kMaxBits; bits++) {
    code = (code + bl_count[bits - 1]) << 1;
    next_code[bits] = static_cast<uint16_t>(code);
  }
  for (int n = 0; n <= max_code; n++) {
    int len = tree[n].dl;
    if (len == 0) continue;
    tree[n].fc = static_cast<uint16_t>(BiReverse(next_code[len]++, len));
  }
}

void InitTables() {
  int length = 0;
  int code;
  for (code = 0; code < kLengthCodes - 1; code++) {
    g_tab.base_length[code] = length;
    for (int n = 0; n < (1 << kExtraLBits[code]); n++)
      g_tab.length_code[length++] = static_cast<uint8_t>(code);
  }
  // Length 258 has a code of its own rather than code 27 with extra 31.
  g_tab.length_code[length - 1] = static_cast<uint8_t>(code);
  g_tab.base_length[kLengthCodes - 1] = 0;
  int dist = 0;
  for (code = 0; code < 16; code++) {
    g_tab.base_dist[code] = dist;
    for (int n = 0; n < (1 << kExtraDBits[code]); n++)
      g_tab.dist_code[dist++] = static_cast<uint8_t>(code);
  }
  dist >>= 7;
  for (; code < CS_LZH_D_CODES; code++) {
    g_tab.base_dist[code] = dist << 7;
    for (int n = 0; n < (1 << (kExtraDBits[code] - 7)); n++)
      g_tab.dist_code[256 + dist++] = static_cast<uint8_t>(code);
  }
  uint16_t bl_count[kMaxBits + 1] = {};
  int n = 0;
  while (n <= 143) g_tab.static_ltree[n++].dl = 8, bl_count[8]++;
  while (n <= 255) g_tab.static_ltree[n++].dl = 9, bl_count[9]++;
  while (n <= 279) g_tab.static_ltree[n++].dl = 7, bl_count[7]++;
  while (n <= 287) g_tab.static_ltree[n++].dl = 8, bl_count[8]++;
  GenCodes(g_tab.static_ltree, CS_LZH_L_CODES + 1, bl_count);
  for (n = 0; n < CS_LZH_D_CODES; n++) {
    g_tab.static_dtree[n].dl = 5;
    g_tab.static_dtree[n].fc = static_cast<uint16_t>(BiReverse(static_cast<unsigned>(n), 5));
  }
}

// The code of a distance less one (below the window size). The entry is
// chosen without a branch: near and far distances alternate at random in a
// block, and a mispredicted branch per symbol cost more than the arithmetic.
inline int DCode(unsigned dist) {
  const unsigned far = 0u - (dist >> 8 != 0);  // all ones from 256 on
  return g_tab.dist_code[(dist & ~far) | ((256 + (dist >> 7)) & far)];
}

inline void PutByte(CsLzhComp *c, unsigned b) {
  if (c->outpos < c->outlen) {
    c->out[c->outpos++] = static_cast<ZOR_RAW>(b);
  } else if (c->ovl_pos + c->ovl_len < CS_LZH_OVERFLOW) {
    c->overflow[c->ovl_pos + c->ovl_len++] = static_cast<ZOR_RAW>(b);
  }
}

inline void SendBits(CsLzhComp *c, unsigned value, int length) {
  c->bit_buf |= static_cast<uint64_t>(value) << c->bit_cnt;
  c->bit_cnt += length;
  // Bits leave in 2-byte steps, low byte first: how many bytes a call has
  // written depends on it.
  if (c->bit_cnt >= 16) {
    PutByte(c, static_cast<unsigned>(c->bit_buf & 0xFF));
    PutByte(c, static_cast<unsigned>((c->bit_buf >> 8) & 0xFF));
    c->bit_buf >>= 16;
    c->bit_cnt -= 16;
  }
}

inline void SendCode(CsLzhComp *c, int code, const CsTreeNode *tree) {
  SendBits(c, tree[code].fc, tree[code].dl);
}

void WindupBits(CsLzhComp *c) {
  while (c->bit_cnt > 0) {
    PutByte(c, static_cast<unsigned>(c->bit_buf & 0xFF));
    c->bit_buf >>= 8;
    c->bit_cnt -= 8;
  }
  c->bit_buf = 0;
  c->bit_cnt = 0;
}

void InitBlock(CsLzhComp *c) {
  for (int n = 0; n < CS_LZH_L_CODES; n++) c->dyn_ltree[n].fc = 0;
  for (int n = 0; n < CS_LZH_D_CODES; n++) c->dyn_dtree[n].fc = 0;
  for (int n = 0; n < CS_LZH_BL_CODES; n++) c->bl_tree[n].fc = 0;
  c->dyn_ltree[kEndBlock].fc = 1;
  c->dyn_bits = c->fix_bits = 0;
  c->last_lit = c->last_dist = 0;
}

inline bool Smaller(const CsTreeNode *tree, int n, int m, const uint8_t *depth) {
  return tree[n].fc < tree[m].fc || (tree[n].fc == tree[m].fc && depth[n] <= depth[m]);
}

void PqDownHeap(CsLzhComp *c, const CsTreeNode *tree, int k) {
  int v = c->heap[k];
  int j = k << 1;
  while (j <= c->heap_len) {
    if (j < c->heap_len && Smaller(tree, c->heap[j + 1], c->heap[j], c->depth)) j++;
    if (Smaller(tree, v, c->heap[j], c->depth)) break;
    c->heap[k] = c->heap[j];
    k = j;
    j <<= 1;
  }
  c->heap[k] = v;
}

// Lengths from the tree shape, limited to the descriptor's maximum; adds the
// block cost of the dynamic and the fixed code.
void GenBitLen(CsLzhComp *c, CsTreeDesc *desc) {
  CsTreeNode *tree = desc->dyn_tree;
  const CsTreeNode *stree = desc->static_tree;
  int max_code = desc->max_code;
  int max_length = desc->max_length;
  for (auto &b : c->bl_count) b = 0;
  tree[c->heap[c->heap_max]].dl = 0;
  int overflow = 0;
  int h;
  for (h = c->heap_max + 1; h < CS_LZH_HEAP_SIZE; h++) {
    int n = c->heap[h];
    int bits = tree[tree[n].dl].dl + 1;
    if (bits > max_length) bits = max_length, overflow++;
    tree[n].dl = static_cast<uint16_t>(bits);
    if (n > max_code) continue;
    c->bl_count[bits]++;
    int xbits =
        n >= desc->extra_base && desc->extra_bits ? desc->extra_bits[n - desc->extra_base] : 0;
    int64_t f = tree[n].fc;
    c->dyn_bits += f * (bits + xbits);
    if (stree) c->fix_bits += f * (stree[n].dl + xbits);
  }
  if (overflow == 0) return;
  do {
    int bits = max_length - 1;
    while (c->bl_count[bits] == 0) bits--;
    c->bl_count[bits]--;
    c->bl_count[bits + 1] += 2;
    c->bl_count[max_length]--;
    overflow -= 2;
  } while (overflow > 0);
  for (int bits = max_length; bits != 0; bits--) {
    int n = c->bl_count[bits];
    while (n != 0) {
      int m = c->heap[--h];
      if (m > max_code) continue;
      if (tree[m].dl != bits) {
        c->dyn_bits += (static_cast<int64_t>(bits) - tree[m].dl) * tree[m].fc;
        tree[m].dl = static_cast<uint16_t>(bits);
      }
      n--;
    }
  }
}

void ScanTree(CsLzhComp *c, CsTreeNode *tree, int max_code) {
  int prevlen = -1;
  int nextlen = tree[0].dl;
  int count = 0;
  int max_count = 7, min_count = 4;
  if (nextlen == 0) max_count = 138, min_count = 3;
  tree[max_code + 1].dl = 0xFFFF;  // guard
  for (int n = 0; n <= max_code; n++) {
    int curlen = nextlen;
    nextlen = tree[n + 1].dl;
    if (++count < max_count && curlen == nextlen) continue;
    if (count < min_count) {
      c->bl_tree[curlen].fc = static_cast<uint16_t>(c->bl_tree[curlen].fc + count);
    } else if (curlen != 0) {
      if (curlen != prevlen) c->bl_tree[curlen].fc++;
      c->bl_tree[kRep3_6].fc++;
    } else if (count <= 10) {
      c->bl_tree[kRepz3_10].fc++;
    } else {
      c->bl_tree[kRepz11_138].fc++;
    }
    count = 0;
    prevlen = curlen;
    if (nextlen == 0)
      max_count = 138, min_count = 3;
    else if (curlen == nextlen)
      max_count = 6, min_count = 3;
    else
      max_count = 7, min_count = 4;
  }
}

int BuildBlTree(CsLzhComp *c) {
  ScanTree(c, c->dyn_ltree, c->l_desc.max_code);
  ScanTree(c, c->dyn_dtree, c->d_desc.max_code);
  BuildTree(c, &c->bl_desc);
  int max_blindex;
  for (max_blindex = CS_LZH_BL_CODES - 1; max_blindex >= 3; max_blindex--)
    if (c->bl_tree[kBlOrder[max_blindex]].dl != 0) break;
  c->dyn_bits += 3 * (max_blindex + 1) + 5 + 5 + 4;
  return max_blindex;
}

// Returns true when the block should be flushed.
inline bool Tally(CsLzhComp *c, unsigned dist, unsigned lc, int cur_pos) {
  if (dist == 0) {
    c->sym_buf[c->last_lit++] = lc;
    c->dyn_ltree[lc].fc++;
  } else {
    const unsigned dcode = static_cast<unsigned>(DCode(dist - 1));
    c->sym_buf[c->last_lit++] = lc | 1u << 8 | (dist - 1) << 9 | (dcode + 1) << 23;
    c->dyn_ltree[g_tab.length_code[lc] + kLiterals + 1].fc++;
    c->dyn_dtree[dcode].fc++;
    c->last_dist++;
  }
  // Both reasons to end a block fall where the count of symbols is a
  // multiple of 4096 or one short of it (the buffer is full at 16383; a
  // match is a symbol, so the distances never fill theirs first): one test
  // per symbol for both.
  if (((c->last_lit + 1) & 0xFFE) != 0) return false;
  if (c->level > 2 && (c->last_lit & 0xFFF) == 0) {
    int64_t out_length = static_cast<int64_t>(c->last_lit) * 8;
    int64_t in_length = static_cast<int64_t>(cur_pos) - c->block_begin;
    for (int d = 0; d < CS_LZH_D_CODES; d++)
      out_length += static_cast<int64_t>(c->dyn_dtree[d].fc) * (5 + kExtraDBits[d]);
    out_length >>= 3;
    if (c->last_dist < c->last_lit / 2 && out_length < in_length / 2) return true;
  }
  static_assert(CS_LZH_LIT_BUFSIZE % 4096 == 0 && CS_LZH_DIST_BUFSIZE >= CS_LZH_LIT_BUFSIZE);
  return c->last_lit == CS_LZH_LIT_BUFSIZE - 1;
}

inline unsigned Load16(const ZOR_RAW *p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

#if !defined(__SSE2__)
inline uint64_t Load64(const ZOR_RAW *p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
#endif

// Length of the common prefix of a and b, at most 256. Reads up to 264
// bytes from each. By 16 bytes where the processor compares them at once:
// most matches end within the first 16, so one branch decides most
// comparisons; else by 8-byte words (the first differing byte of a word is
// its lowest differing bit / 8 on this little-endian machine).
inline int CommonPrefix256(const ZOR_RAW *a, const ZOR_RAW *b) {
#if defined(__SSE2__)
  for (int k = 0; k < 256; k += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + k));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + k));
    const unsigned differ =
        ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFFF;
    if (differ != 0) return k + __builtin_ctz(differ);
  }
#else
  for (int k = 0; k < 256; k += 8) {
    uint64_t x = Load64(a + k) ^ Load64(b + k);
    if (x != 0) return std::min(256, k + __builtin_ctzll(x) / 8);
  }
#endif
  return 256;
}

// Walks the hash chain for the longest match longer than last_len. A
// candidate is compared only when it agrees at the two bytes ending at the
// current best length and at its first two bytes (any longer match must);
// its length is then the exact common prefix capped at 258, so the matches
// found are those of a byte-by-byte comparison.
int LongestMatch(const CsLzhComp *c, unsigned cur_match, int cur_pos, int last_len,
                 int *best_pos_io) {
  unsigned chain_length = static_cast<unsigned>(c->chain_limit);
  const ZOR_RAW *window = c->window;
  const uint16_t *prev = c->prev;
  const ZOR_RAW *scan = window + cur_pos;
  int best_len = last_len;
  int best_pos = *best_pos_io;
  const size_t limit =
      cur_pos > CS_LZH_MAX_DIST ? static_cast<size_t>(cur_pos - CS_LZH_MAX_DIST) : 0;
  if (last_len >= c->good_length) chain_length >>= 2;
  if (chain_length == 0) chain_length = 1;
  const unsigned scan_start = Load16(scan);
  unsigned scan_end = Load16(scan + best_len - 1);
  // A candidate's two bytes ending at the best length lie at end + its
  // position: one load with no arithmetic on the position per step.
  const ZOR_RAW *end = window + best_len - 1;
  size_t m = cur_match;
  do {
    // Both pairs read, one branch: which of them differs is as likely as not.
    if (Load16(end + m) != scan_end || Load16(window + m) != scan_start) continue;
    int len = 2 + CommonPrefix256(scan + 2, window + m + 2);
    if (len > best_len) {
      best_pos = static_cast<int>(m);
      best_len = len;
      if (len >= CS_LZH_MAX_MATCH) break;
      scan_end = Load16(scan + best_len - 1);
      end = window + best_len - 1;
    }
  } while ((m = prev[m]) > limit && --chain_length != 0);
  *best_pos_io = best_pos;
  return best_len;
}

// Positions of the upper half of the window moved down by its size, those
// of the lower half to 0 (no position): a subtraction that stops at zero,
// eight entries at a time where the processor has one for that (n is a
// multiple of 8; dst is src or lies below it).
void SlideDown(uint16_t *dst, const uint16_t *src, int n) {
#if defined(__SSE2__)
  const __m128i w = _mm_set1_epi16(static_cast<short>(CS_LZH_WSIZE));
  for (int k = 0; k < n; k += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + k));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + k), _mm_subs_epu16(v, w));
  }
#else
  for (int k = 0; k < n; k++)
    dst[k] = static_cast<uint16_t>(src[k] >= CS_LZH_WSIZE ? src[k] - CS_LZH_WSIZE : 0);
#endif
}

// Brings input into the window while fewer than 262 bytes lie ahead.
void FillWindow(CsLzhComp *c) {
  while (c->ahead < CS_LZH_MIN_LOOKAHEAD && !c->end_of_input) {
    int free_space = 2 * CS_LZH_WSIZE - c->ahead - c->cur_pos;
    if (free_space == 0) {
      std::memcpy(c->window, c->window + CS_LZH_WSIZE, CS_LZH_WSIZE);
      c->best_pos -= CS_LZH_WSIZE;
      c->cur_pos -= CS_LZH_WSIZE;
      c->block_begin -= CS_LZH_WSIZE;
      SlideDown(c->head, c->head, CS_LZH_HASH_SIZE);
      SlideDown(c->prev, c->prev + CS_LZH_WSIZE, CS_LZH_WSIZE);
      free_space = CS_LZH_WSIZE;
    }
    if (c->total_read + c->inpos >= c->sumlen) {
      c->end_of_input = 1;
      break;
    }
    int avail = c->inlen - c->inpos;
    if (avail <= 0) {
      c->input_exhausted = 1;
      return;
    }
    int n = std::min(free_space, avail);
    std::memcpy(c->window + c->cur_pos + c->ahead, c->in + c->inpos, static_cast<size_t>(n));
    c->inpos += n;
    c->ahead += n;
  }
}

// Runs the lazy matcher until the input of the call is used up, the stream
// is finished, or a flushed block overflowed the caller's room. The
// per-position state lives in locals and goes back to the work area
// around the steps that use it there.
void Deflate(CsLzhComp *c) {
  const ZOR_RAW *const window = c->window;
  uint16_t *const head = c->head;
  uint16_t *const prev = c->prev;
  const int lazy_limit = c->lazy_limit;
  int cur = c->cur_pos, ahead = c->ahead;
  int best_len = c->best_len, best_pos = c->best_pos;
  int last_len = c->last_len, last_pos = c->last_pos;
  int lit_pending = c->lit_pending;
  size_t h = c->hash_key;  // as wide as an index: no widening per use
  auto save = [&] {
    c->cur_pos = cur;
    c->ahead = ahead;
    c->best_len = best_len;
    c->best_pos = best_pos;
    c->last_len = last_len;
    c->last_pos = last_pos;
    c->lit_pending = lit_pending;
    c->hash_key = static_cast<unsigned>(h & kHashMask);
  };
  // h keeps the bits shifted past the hash's width: masking only where it
  // indexes leaves one shift and one xor from one position's hash to the
  // next.
  auto insert = [&](size_t pos) {
    h = (h << 5) ^ window[pos + 2];
    const size_t k = h & kHashMask;
    unsigned chain = head[k];
    prev[pos] = static_cast<uint16_t>(chain);
    head[k] = static_cast<uint16_t>(pos);
    return chain;
  };
  // begin: where the next block starts for the early-flush estimate.
  auto flush_block = [&](int begin) {
    save();
    FlushBlock(c, 0);
    c->block_begin = begin;
  };
  for (;;) {
    if (ahead < CS_LZH_MIN_LOOKAHEAD && !c->end_of_input) {
      save();
      FillWindow(c);
      // A slide moves the positions down.
      cur = c->cur_pos;
      ahead = c->ahead;
      best_pos = c->best_pos;
      if (c->input_exhausted) return;
      // The stream's first position comes through here (the window starts
      // empty): the hash is seeded once, not tested for at every position.
      if (c->hash_pending) {
        h = ((size_t{window[cur]} << 5) ^ window[cur + 1]) & kHashMask;
        c->hash_pending = 0;
      }
    }
    if (ahead == 0) {
      if (lit_pending) Tally(c, 0, window[cur - 1], cur);
      lit_pending = 0;
      save();
      FlushBlock(c, 1);
      c->finished = 1;
      return;
    }
    unsigned chain = insert(cur);
    last_len = best_len;
    last_pos = best_pos;
    best_len = CS_LZH_MIN_MATCH - 1;
    if (chain != 0 && last_len < lazy_limit && cur - static_cast<int>(chain) <= CS_LZH_MAX_DIST) {
      best_len = LongestMatch(c, chain, cur, last_len, &best_pos);
      if (best_len > ahead) best_len = ahead;
      if (best_len == CS_LZH_MIN_MATCH && cur - best_pos > CS_LZH_TOO_FAR) best_len--;
    }
    bool flush = false;
    if (last_len >= CS_LZH_MIN_MATCH && best_len <= last_len) {
      flush = Tally(c, static_cast<unsigned>(cur - 1 - last_pos),
                    static_cast<unsigned>(last_len - CS_LZH_MIN_MATCH), cur);
      ahead -= last_len - 1;
      // The positions inside the match (at least one) by their own index:
      // cur is not needed in the loop.
      const int match_end = cur + last_len - 1;
      for (size_t pos = static_cast<size_t>(cur) + 1; pos != static_cast<size_t>(match_end); pos++)
        insert(pos);
      cur = match_end;
      lit_pending = 0;
      best_len = CS_LZH_MIN_MATCH - 1;
      // Behind a match the next block counts from the match's last byte,
      // one before the next position: the early cut of a block measures
      // from there, which decides where some blocks end (the stream's bytes).
      if (flush) flush_block(cur - 1);
    } else if (lit_pending) {
      flush = Tally(c, 0, window[cur - 1], cur);
      if (flush) flush_block(cur);
      cur++;
      ahead--;
    } else {
      lit_pending = 1;
      cur++;
      ahead--;
    }
    if (flush && c->ovl_len > 0) {
      save();
      return;
    }
  }
}

}  // namespace

unsigned CsIRandom() {
  // splitmix64 over a process-wide counter seeded from the clock.
  static std::atomic<uint64_t> state{
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) *
      0x9E3779B97F4A7C15ull};
  uint64_t z = state.fetch_add(0x9E3779B97F4A7C15ull, std::memory_order_relaxed);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<unsigned>(z ^ (z >> 31));
}

void BuildTree(CsLzhComp *c, CsTreeDesc *desc) {
  CsTreeNode *tree = desc->dyn_tree;
  const CsTreeNode *stree = desc->static_tree;
  int elems = desc->elems;
  int max_code = -1;
  int node = elems;
  c->heap_len = 0;
  c->heap_max = CS_LZH_HEAP_SIZE;
  for (int n = 0; n < elems; n++) {
    if (tree[n].fc != 0) {
      c->heap[++c->heap_len] = max_code = n;
      c->depth[n] = 0;
    } else {
      tree[n].dl = 0;
    }
  }
  // Every code has at least two symbols, so that it can be transmitted.
  while (c->heap_len < 2) {
    int nw = c->heap[++c->heap_len] = (max_code < 2 ? ++max_code : 0);
    tree[nw].fc = 1;
    c->depth[nw] = 0;
    c->dyn_bits--;
    if (stree) c->fix_bits -= stree[nw].dl;
  }
  desc->max_code = max_code;
  for (int n = c->heap_len / 2; n >= 1; n--) PqDownHeap(c, tree, n);
  do {
    int n = c->heap[1];
    c->heap[1] = c->heap[c->heap_len--];
    PqDownHeap(c, tree, 1);
    int m = c->heap[1];
    c->heap[--c->heap_max] = n;
    c->heap[--c->heap_max] = m;
    tree[node].fc = static_cast<uint16_t>(tree[n].fc + tree[m].fc);
    c->depth[node] = static_cast<uint8_t>(std::max(c->depth[n], c->depth[m]) + 1);
    tree[n].dl = tree[m].dl = static_cast<uint16_t>(node);
    c->heap[1] = node++;
    PqDownHeap(c, tree, 1);
  } while (c->heap_len >= 2);
  c->heap[--c->heap_max] = c->heap[1];
  GenBitLen(c, desc);
  GenCodes(tree, max_code, c->bl_count);
}

void SendTree(CsLzhComp *c, CsTreeNode *tree, int max_code) {
  int prevlen = -1;
  int nextlen = tree[0].dl;
  int count = 0;
  int max_count = 7, min_count = 4;
  if (nextlen == 0) max_count = 138, min_count = 3;
  for (int n = 0; n <= max_code; n++) {
    int curlen = nextlen;
    nextlen = tree[n + 1].dl;
    if (++count < max_count && curlen == nextlen) continue;
    if (count < min_count) {
      do SendCode(c, curlen, c->bl_tree);
      while (--count != 0);
    } else if (curlen != 0) {
      if (curlen != prevlen) {
        SendCode(c, curlen, c->bl_tree);
        count--;
      }
      SendCode(c, kRep3_6, c->bl_tree);
      SendBits(c, static_cast<unsigned>(count - 3), 2);
    } else if (count <= 10) {
      SendCode(c, kRepz3_10, c->bl_tree);
      SendBits(c, static_cast<unsigned>(count - 3), 3);
    } else {
      SendCode(c, kRepz11_138, c->bl_tree);
      SendBits(c, static_cast<unsigned>(count - 11), 7);
    }
    count = 0;
    prevlen = curlen;
    if (nextlen == 0)
      max_count = 138, min_count = 3;
    else if (curlen == nextlen)
      max_count = 6, min_count = 3;
    else
      max_count = 7, min_count = 4;
  }
}

// Bytes of the bit stream, in order: into the caller's room while it lasts,
// then into the overflow buffer.
void Emit(CsLzhComp *c, const ZOR_RAW *p, int n) {
  int k = std::min(n, c->outlen - c->outpos);
  if (k > 0) {
    std::memcpy(c->out + c->outpos, p, static_cast<size_t>(k));
    c->outpos += k;
    p += k;
    n -= k;
  }
  n = std::min(n, CS_LZH_OVERFLOW - c->ovl_pos - c->ovl_len);
  if (n > 0) {
    std::memcpy(c->overflow + c->ovl_pos + c->ovl_len, p, static_cast<size_t>(n));
    c->ovl_len += n;
  }
}

void CompressBlock(CsLzhComp *c, const CsTreeNode *ltree, const CsTreeNode *dtree) {
  // Every symbol of the block as one field from a table made for the block:
  // code and extra bits together, length in the top byte. A length's table
  // sits 256 entries behind the literals', chosen by the symbol's flag.
  // (Codes the block does not use may hold the guard length 0xFFFF; their
  // entries are made but never taken.)
  auto bits = [](const CsTreeNode &n) { return n.dl & 15u; };
  uint32_t sym[512];
  for (int n = 0; n < 256; n++) sym[n] = ltree[n].fc | bits(ltree[n]) << 24;
  for (int n = 0; n < 256; n++) {
    int code = g_tab.length_code[n];
    const CsTreeNode &ln = ltree[code + kLiterals + 1];
    // Length 258 has no extra bits though its code's base is 0.
    unsigned xv =
        (static_cast<unsigned>(n - g_tab.base_length[code])) & ((1u << kExtraLBits[code]) - 1);
    sym[256 + n] = (ln.fc | xv << bits(ln)) | (bits(ln) + kExtraLBits[code]) << 24;
  }
  // A distance field is its code's bits | (distance - base) << code length.
  // Entry 0 is a literal's: no distance, no bits; a code's entry is one
  // behind it, as the symbol names it.
  struct DistCode {
    uint32_t fc_minus_base;  // code bits less the base shifted by the code length (mod 2^32)
    uint8_t dl, len;
  } dst[CS_LZH_D_CODES + 1];
  dst[0] = {0, 0, 0};
  for (int n = 0; n < CS_LZH_D_CODES; n++) {
    dst[n + 1].fc_minus_base =
        dtree[n].fc - (static_cast<uint32_t>(g_tab.base_dist[n]) << bits(dtree[n]));
    dst[n + 1].dl = static_cast<uint8_t>(bits(dtree[n]));
    dst[n + 1].len = static_cast<uint8_t>(bits(dtree[n]) + kExtraDBits[n]);
  }

  // Bits leave by whole bytes through a staging buffer, with no test of the
  // caller's room per symbol; at the end the stream stands as if they had
  // left in 2-byte steps (the block starts on a whole step).
  uint64_t buf = c->bit_buf;
  int cnt = c->bit_cnt;
  ZOR_RAW stage[2048 + 8];
  int emitted = 0;  // bytes given out by this block
  int sp = 0;
  auto put = [&] {
    std::memcpy(stage + sp, &buf, sizeof buf);
    int n = cnt >> 3;
    sp += n;
    buf >>= n * 8;
    cnt &= 7;
  };
  put();
  const uint32_t *sym_buf = c->sym_buf;
  const unsigned last_lit = c->last_lit;
  for (unsigned k = 0; k < last_lit; k++) {
    const uint32_t s = sym_buf[k];
    const uint32_t e = sym[s & 0x1FF];
    const DistCode &d = dst[s >> 23];
    const unsigned dist = (s >> 9) & (CS_LZH_WSIZE - 1);
    const uint32_t dv = d.fc_minus_base + (dist << d.dl);
    buf |= static_cast<uint64_t>(e & 0xFFFFFF) << cnt;
    cnt += static_cast<int>(e >> 24);
    buf |= static_cast<uint64_t>(dv) << cnt;
    cnt += d.len;
    put();
    if (sp >= 2048) {
      // The last 4 bytes stay, for the return to whole steps at the end.
      Emit(c, stage, sp - 4);
      emitted += sp - 4;
      std::memcpy(stage, stage + sp - 4, 4);
      sp = 4;
    }
  }
  buf |= static_cast<uint64_t>(ltree[kEndBlock].fc) << cnt;
  cnt += ltree[kEndBlock].dl;
  put();
  // Back to whole steps: the byte past the last whole step since the
  // block's start (if any, always still staged) returns to the buffer.
  int back = (emitted + sp) - (((emitted + sp) * 8 + cnt) / 16) * 2;
  Emit(c, stage, sp - back);
  for (int k = 1; k <= back; k++) buf = buf << 8 | stage[sp - k];
  c->bit_buf = buf;
  c->bit_cnt = cnt + 8 * back;
}

void FlushBlock(CsLzhComp *c, int last) {
  BuildTree(c, &c->l_desc);
  BuildTree(c, &c->d_desc);
  int max_blindex = BuildBlTree(c);
  if ((c->dyn_bits + 10) / 8 < (c->fix_bits + 10) / 8) {
    SendBits(c, static_cast<unsigned>((2 << 1) + last), 3);
    int lcodes = c->l_desc.max_code + 1, dcodes = c->d_desc.max_code + 1, blcodes = max_blindex + 1;
    SendBits(c, static_cast<unsigned>(lcodes - 257), 5);
    SendBits(c, static_cast<unsigned>(dcodes - 1), 5);
    SendBits(c, static_cast<unsigned>(blcodes - 4), 4);
    for (int rank = 0; rank < blcodes; rank++) SendBits(c, c->bl_tree[kBlOrder[rank]].dl, 3);
    SendTree(c, c->dyn_ltree, lcodes - 1);
    SendTree(c, c->dyn_dtree, dcodes - 1);
    CompressBlock(c, c->dyn_ltree, c->dyn_dtree);
  } else {
    SendBits(c, static_cast<unsigned>((1 << 1) + last), 3);
    CompressBlock(c, g_tab.static_ltree, g_tab.static_dtree);
  }
  InitBlock(c);
  if (last) {
    WindupBits(c);
    PutByte(c, 0);
  }
}

int CsRComprLZH(CS_STATE *st, int sumlen, const ZOR_RAW *in, int inlen, ZOR_RAW *out, int outlen,
                int option, int *read, int *written) {
  *read = 0;
  *written = 0;
  if (inlen < 0) return CS_E_IN_BUFFER_LEN;
  if (outlen < 0) return CS_E_OUT_BUFFER_LEN;
  if ((!in && inlen > 0) || (!out && outlen > 0)) return CS_E_INVALID_ADDR;
  std::call_once(g_tab_once, InitTables);
  CsLzhComp *c = &st->lzhc;
  if (option & 1) {
    if (outlen < CS_HEAD_SIZE) return CS_E_OUT_BUFFER_LEN;
    if (sumlen < 0) return CS_E_INVALID_SUMLEN;
    int level = (option >> 4) >= 1 && (option >> 4) <= 9 ? option >> 4 : 2;
    st->work = CS_WORK_LZH_COMP;
    c->level = level;
    c->good_length = kLevels[level].good_length;
    c->lazy_limit = kLevels[level].lazy_limit;
    c->chain_limit = kLevels[level].chain_limit;
    CsRSetHead(out, sumlen, (option & CS_CRC_BLOCKS) ? 0x1A : 0x12, static_cast<ZOR_RAW>(level));
    c->out = out;
    c->outlen = outlen;
    c->outpos = CS_HEAD_SIZE;
    c->ovl_pos = c->ovl_len = 0;
    c->bit_buf = 0;
    c->bit_cnt = 0;
    unsigned n = g_cs_debug ? 0 : CsIRandom() & 3;
    SendBits(c, n, 2);
    if (n) SendBits(c, CsIRandom() & ((1u << n) - 1), static_cast<int>(n));
    c->l_desc = {
        c->dyn_ltree, g_tab.static_ltree, kExtraLBits, kLiterals + 1, CS_LZH_L_CODES, kMaxBits, 0};
    c->d_desc = {c->dyn_dtree, g_tab.static_dtree, kExtraDBits, 0, CS_LZH_D_CODES, kMaxBits, 0};
    c->bl_desc = {c->bl_tree, nullptr, kExtraBlBits, 0, CS_LZH_BL_CODES, kMaxBlBits, 0};
    InitBlock(c);
    // No position is in a chain yet. prev needs no clearing: a chain link
    // is read only at a position that has been inserted, which wrote it.
    // The window is cleared: a comparison reads on past the data, and
    // what it finds there decides between candidates.
    std::memset(c->head, 0, sizeof c->head);
    std::memset(c->window, 0, sizeof c->window);
    c->cur_pos = c->block_begin = c->ahead = 0;
    c->last_len = c->lit_pending = 0;
    c->best_len = CS_LZH_MIN_MATCH - 1;
    c->best_pos = c->last_pos = 0;
    c->hash_key = 0;
    c->hash_pending = 1;
    c->end_of_input = 0;
    c->finished = 0;
    c->sumlen = sumlen;
    c->total_read = 0;
    if (outlen == CS_HEAD_SIZE) {
      *written = CS_HEAD_SIZE;
      return CS_END_OUTBUFFER;
    }
  } else {
    if (st->work != CS_WORK_LZH_COMP) return CS_E_NO_FRAME;
    c->out = out;
    c->outlen = outlen;
    c->outpos = 0;
  }
  int64_t want = c->sumlen - c->total_read;
  c->in = in;
  c->inlen = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(inlen, want)));
  c->inpos = 0;
  c->input_exhausted = 0;
  if (c->ovl_len > 0) {
    const ZOR_RAW *owed = c->overflow + c->ovl_pos;
    if (c->ovl_len >= outlen - c->outpos) {
      // The rest stays where it lies (a block's bytes are given out over
      // many calls; moving them down each time cost as much as the window's
      // slides).
      int k = outlen - c->outpos;
      if (k > 0) std::memcpy(out + c->outpos, owed, static_cast<size_t>(k));
      c->ovl_pos += k;
      c->ovl_len -= k;
      if (c->ovl_len == 0) c->ovl_pos = 0;
      *written = outlen;
      return CS_END_OUTBUFFER;
    }
    std::memcpy(out + c->outpos, owed, static_cast<size_t>(c->ovl_len));
    c->outpos += c->ovl_len;
    c->ovl_pos = c->ovl_len = 0;
  }
  // Once the final block is out, the call that delivers its rest writes no
  // second, empty final block (readers would never decode it): with output
  // taken 3 bytes or fewer at a time each such block would overflow again,
  // and the stream would never end with 1.
  if (!c->finished) Deflate(c);
  *read = c->inpos;
  *written = c->outpos;
  c->total_read += c->inpos;
  if (c->ovl_len > 0) return CS_END_OUTBUFFER;
  return c->finished ? CS_END_OF_STREAM : CS_END_INBUFFER;
}
