// LZH compressor: a deflate bit stream (fixed and dynamic blocks only) over
// a 16 KB window with hash chains and lazy matching, behind filler bits,
// closed by one zero byte, and deliverable in pieces of any size through an
// overflow buffer that holds at most one block.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "compression/cslzhtab.h"

using namespace cslzh;

namespace {

constexpr int kHashMask = CS_LZH_HASH_SIZE - 1;
constexpr int kWMask = CS_LZH_WSIZE - 1;

struct LevelConfig {
  int good_length, lazy_limit, chain_limit;
};
constexpr LevelConfig kLevels[10] = {
    {0, 0, 0},     {4, 4, 16},     {6, 8, 16},     {8, 16, 32},     {8, 32, 64},
    {8, 64, 128},  {8, 128, 256},  {8, 128, 512},  {32, 258, 1024}, {32, 258, 4096},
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

void GenCodes(CsTreeNode* tree, int max_code, const uint16_t* bl_count) {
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
    for (int n = 0; n < (1 << kExtraLBits[code]); n++) g_tab.length_code[length++] = static_cast<uint8_t>(code);
  }
  // Length 258 has a code of its own rather than code 27 with extra 31.
  g_tab.length_code[length - 1] = static_cast<uint8_t>(code);
  g_tab.base_length[kLengthCodes - 1] = 0;
  int dist = 0;
  for (code = 0; code < 16; code++) {
    g_tab.base_dist[code] = dist;
    for (int n = 0; n < (1 << kExtraDBits[code]); n++) g_tab.dist_code[dist++] = static_cast<uint8_t>(code);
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

inline int DCode(unsigned dist) {
  return dist < 256 ? g_tab.dist_code[dist] : g_tab.dist_code[256 + (dist >> 7)];
}

inline void PutByte(CsLzhComp* c, unsigned b) {
  if (c->outpos < c->outlen) {
    c->out[c->outpos++] = static_cast<ZOR_RAW>(b);
  } else if (c->ovl_len < CS_LZH_OVERFLOW) {
    c->overflow[c->ovl_len++] = static_cast<ZOR_RAW>(b);
  }
}

inline void SendBits(CsLzhComp* c, unsigned value, int length) {
  c->bit_buf |= static_cast<uint64_t>(value) << c->bit_cnt;
  c->bit_cnt += length;
  if (c->bit_cnt >= 32) {
    for (int k = 0; k < 4; k++) {
      PutByte(c, static_cast<unsigned>(c->bit_buf & 0xFF));
      c->bit_buf >>= 8;
    }
    c->bit_cnt -= 32;
  }
}

inline void SendCode(CsLzhComp* c, int code, const CsTreeNode* tree) {
  SendBits(c, tree[code].fc, tree[code].dl);
}

void WindupBits(CsLzhComp* c) {
  while (c->bit_cnt > 0) {
    PutByte(c, static_cast<unsigned>(c->bit_buf & 0xFF));
    c->bit_buf >>= 8;
    c->bit_cnt -= 8;
  }
  c->bit_buf = 0;
  c->bit_cnt = 0;
}

void InitBlock(CsLzhComp* c) {
  for (int n = 0; n < CS_LZH_L_CODES; n++) c->dyn_ltree[n].fc = 0;
  for (int n = 0; n < CS_LZH_D_CODES; n++) c->dyn_dtree[n].fc = 0;
  for (int n = 0; n < CS_LZH_BL_CODES; n++) c->bl_tree[n].fc = 0;
  c->dyn_ltree[kEndBlock].fc = 1;
  c->dyn_bits = c->fix_bits = 0;
  c->last_lit = c->last_dist = c->last_flags = 0;
  c->flags = 0;
  c->flag_bit = 1;
}

inline bool Smaller(const CsTreeNode* tree, int n, int m, const uint8_t* depth) {
  return tree[n].fc < tree[m].fc || (tree[n].fc == tree[m].fc && depth[n] <= depth[m]);
}

void PqDownHeap(CsLzhComp* c, const CsTreeNode* tree, int k) {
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
void GenBitLen(CsLzhComp* c, CsTreeDesc* desc) {
  CsTreeNode* tree = desc->dyn_tree;
  const CsTreeNode* stree = desc->static_tree;
  int max_code = desc->max_code;
  int max_length = desc->max_length;
  for (auto& b : c->bl_count) b = 0;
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
    int xbits = n >= desc->extra_base && desc->extra_bits ? desc->extra_bits[n - desc->extra_base] : 0;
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

void ScanTree(CsLzhComp* c, CsTreeNode* tree, int max_code) {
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
    if (nextlen == 0) max_count = 138, min_count = 3;
    else if (curlen == nextlen) max_count = 6, min_count = 3;
    else max_count = 7, min_count = 4;
  }
}

int BuildBlTree(CsLzhComp* c) {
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
bool Tally(CsLzhComp* c, unsigned dist, unsigned lc) {
  c->l_buf[c->last_lit++] = static_cast<ZOR_RAW>(lc);
  if (dist == 0) {
    c->dyn_ltree[lc].fc++;
  } else {
    dist--;
    c->dyn_ltree[g_tab.length_code[lc] + kLiterals + 1].fc++;
    c->dyn_dtree[DCode(dist)].fc++;
    c->d_buf[c->last_dist++] = static_cast<uint16_t>(dist);
    c->flags |= c->flag_bit;
  }
  c->flag_bit <<= 1;
  if ((c->last_lit & 7) == 0) {
    c->flag_buf[c->last_flags++] = static_cast<ZOR_RAW>(c->flags);
    c->flags = 0;
    c->flag_bit = 1;
  }
  if (c->level > 2 && (c->last_lit & 0xFFF) == 0) {
    int64_t out_length = static_cast<int64_t>(c->last_lit) * 8;
    int64_t in_length = static_cast<int64_t>(c->cur_pos) - c->block_begin;
    for (int d = 0; d < CS_LZH_D_CODES; d++)
      out_length += static_cast<int64_t>(c->dyn_dtree[d].fc) * (5 + kExtraDBits[d]);
    out_length >>= 3;
    if (c->last_dist < c->last_lit / 2 && out_length < in_length / 2) return true;
  }
  return c->last_lit == CS_LZH_LIT_BUFSIZE - 1 || c->last_dist == CS_LZH_DIST_BUFSIZE;
}

inline void InsertString(CsLzhComp* c, int pos, unsigned* chain) {
  c->hash_key = ((c->hash_key << 5) ^ c->window[pos + 2]) & kHashMask;
  *chain = c->head[c->hash_key];
  c->prev[pos & kWMask] = static_cast<uint16_t>(*chain);
  c->head[c->hash_key] = static_cast<uint16_t>(pos);
}

int LongestMatch(CsLzhComp* c, unsigned cur_match) {
  unsigned chain_length = static_cast<unsigned>(c->chain_limit);
  const ZOR_RAW* scan = c->window + c->cur_pos;
  int best_len = c->last_len;
  unsigned limit = c->cur_pos > CS_LZH_MAX_DIST ? static_cast<unsigned>(c->cur_pos - CS_LZH_MAX_DIST) : 0;
  if (c->last_len >= c->good_length) chain_length >>= 2;
  if (chain_length == 0) chain_length = 1;
  ZOR_RAW scan_end1 = scan[best_len - 1];
  ZOR_RAW scan_end = scan[best_len];
  do {
    const ZOR_RAW* match = c->window + cur_match;
    if (match[best_len] != scan_end || match[best_len - 1] != scan_end1 || match[0] != scan[0] ||
        match[1] != scan[1])
      continue;
    int len = 2;
    while (len < CS_LZH_MAX_MATCH && scan[len] == match[len]) len++;
    if (len > best_len) {
      c->best_pos = static_cast<int>(cur_match);
      best_len = len;
      if (len >= CS_LZH_MAX_MATCH) break;
      scan_end1 = scan[best_len - 1];
      scan_end = scan[best_len];
    }
  } while ((cur_match = c->prev[cur_match & kWMask]) > limit && --chain_length != 0);
  return best_len;
}

// Brings input into the window while fewer than 262 bytes lie ahead.
void FillWindow(CsLzhComp* c) {
  while (c->ahead < CS_LZH_MIN_LOOKAHEAD && !c->end_of_input) {
    int free_space = 2 * CS_LZH_WSIZE - c->ahead - c->cur_pos;
    if (free_space == 0) {
      std::memcpy(c->window, c->window + CS_LZH_WSIZE, CS_LZH_WSIZE);
      c->best_pos -= CS_LZH_WSIZE;
      c->cur_pos -= CS_LZH_WSIZE;
      c->block_begin -= CS_LZH_WSIZE;
      for (auto& h : c->head) h = h >= CS_LZH_WSIZE ? static_cast<uint16_t>(h - CS_LZH_WSIZE) : 0;
      for (auto& p : c->prev) p = p >= CS_LZH_WSIZE ? static_cast<uint16_t>(p - CS_LZH_WSIZE) : 0;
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
// is finished, or a flushed block overflowed the caller's room.
void Deflate(CsLzhComp* c) {
  unsigned chain = 0;
  for (;;) {
    if (c->ahead < CS_LZH_MIN_LOOKAHEAD && !c->end_of_input) {
      FillWindow(c);
      if (c->input_exhausted) return;
    }
    if (c->ahead == 0) {
      if (c->lit_pending) Tally(c, 0, c->window[c->cur_pos - 1]);
      c->lit_pending = 0;
      FlushBlock(c, 1);
      c->finished = 1;
      return;
    }
    if (c->hash_pending) {
      c->hash_key = ((unsigned{c->window[c->cur_pos]} << 5) ^ c->window[c->cur_pos + 1]) & kHashMask;
      c->hash_pending = 0;
    }
    InsertString(c, c->cur_pos, &chain);
    c->last_len = c->best_len;
    c->last_pos = c->best_pos;
    c->best_len = CS_LZH_MIN_MATCH - 1;
    if (chain != 0 && c->last_len < c->lazy_limit &&
        c->cur_pos - static_cast<int>(chain) <= CS_LZH_MAX_DIST) {
      c->best_len = LongestMatch(c, chain);
      if (c->best_len > c->ahead) c->best_len = c->ahead;
      if (c->best_len == CS_LZH_MIN_MATCH && c->cur_pos - c->best_pos > CS_LZH_TOO_FAR)
        c->best_len--;
    }
    bool flush = false;
    if (c->last_len >= CS_LZH_MIN_MATCH && c->best_len <= c->last_len) {
      flush = Tally(c, static_cast<unsigned>(c->cur_pos - 1 - c->last_pos),
                    static_cast<unsigned>(c->last_len - CS_LZH_MIN_MATCH));
      c->ahead -= c->last_len - 1;
      int k = c->last_len - 2;
      do {
        c->cur_pos++;
        InsertString(c, c->cur_pos, &chain);
      } while (--k != 0);
      c->lit_pending = 0;
      c->best_len = CS_LZH_MIN_MATCH - 1;
      c->cur_pos++;
      if (flush) {
        FlushBlock(c, 0);
        c->block_begin = c->cur_pos;
      }
    } else if (c->lit_pending) {
      flush = Tally(c, 0, c->window[c->cur_pos - 1]);
      if (flush) {
        FlushBlock(c, 0);
        c->block_begin = c->cur_pos;
      }
      c->cur_pos++;
      c->ahead--;
    } else {
      c->lit_pending = 1;
      c->cur_pos++;
      c->ahead--;
    }
    if (flush && c->ovl_len > 0) return;
  }
}

}  // namespace

unsigned CsIRandom() {
  // splitmix64 over a process-wide counter seeded from the clock.
  static std::atomic<uint64_t> state{static_cast<uint64_t>(
      std::chrono::steady_clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15ull};
  uint64_t z = state.fetch_add(0x9E3779B97F4A7C15ull, std::memory_order_relaxed);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<unsigned>(z ^ (z >> 31));
}

void BuildTree(CsLzhComp* c, CsTreeDesc* desc) {
  CsTreeNode* tree = desc->dyn_tree;
  const CsTreeNode* stree = desc->static_tree;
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

void SendTree(CsLzhComp* c, CsTreeNode* tree, int max_code) {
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
    if (nextlen == 0) max_count = 138, min_count = 3;
    else if (curlen == nextlen) max_count = 6, min_count = 3;
    else max_count = 7, min_count = 4;
  }
}

void CompressBlock(CsLzhComp* c, const CsTreeNode* ltree, const CsTreeNode* dtree) {
  unsigned lx = 0, dx = 0, fx = 0;
  unsigned flag = 0;
  while (lx < c->last_lit) {
    if ((lx & 7) == 0) flag = c->flag_buf[fx++];
    unsigned lc = c->l_buf[lx++];
    if ((flag & 1) == 0) {
      SendCode(c, static_cast<int>(lc), ltree);
    } else {
      int code = g_tab.length_code[lc];
      SendCode(c, code + kLiterals + 1, ltree);
      int extra = kExtraLBits[code];
      if (extra) SendBits(c, lc - static_cast<unsigned>(g_tab.base_length[code]), extra);
      unsigned dist = c->d_buf[dx++];
      code = DCode(dist);
      SendCode(c, code, dtree);
      extra = kExtraDBits[code];
      if (extra) SendBits(c, dist - static_cast<unsigned>(g_tab.base_dist[code]), extra);
    }
    flag >>= 1;
  }
  SendCode(c, kEndBlock, ltree);
}

void FlushBlock(CsLzhComp* c, int last) {
  c->flag_buf[c->last_flags] = static_cast<ZOR_RAW>(c->flags);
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

int CsRComprLZH(CS_STATE* st, int sumlen, const ZOR_RAW* in, int inlen, ZOR_RAW* out, int outlen,
                int option, int* read, int* written) {
  *read = 0;
  *written = 0;
  if (inlen < 0) return CS_E_IN_BUFFER_LEN;
  if (outlen < 0) return CS_E_OUT_BUFFER_LEN;
  if ((!in && inlen > 0) || (!out && outlen > 0)) return CS_E_INVALID_ADDR;
  std::call_once(g_tab_once, InitTables);
  CsLzhComp* c = &st->lzhc;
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
    c->ovl_len = 0;
    c->bit_buf = 0;
    c->bit_cnt = 0;
    unsigned n = g_cs_debug ? 0 : CsIRandom() & 3;
    SendBits(c, n, 2);
    if (n) SendBits(c, CsIRandom() & ((1u << n) - 1), static_cast<int>(n));
    c->l_desc = {c->dyn_ltree, g_tab.static_ltree, kExtraLBits, kLiterals + 1, CS_LZH_L_CODES, kMaxBits, 0};
    c->d_desc = {c->dyn_dtree, g_tab.static_dtree, kExtraDBits, 0, CS_LZH_D_CODES, kMaxBits, 0};
    c->bl_desc = {c->bl_tree, nullptr, kExtraBlBits, 0, CS_LZH_BL_CODES, kMaxBlBits, 0};
    InitBlock(c);
    std::memset(c->head, 0, sizeof c->head);
    std::memset(c->prev, 0, sizeof c->prev);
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
    if (c->ovl_len >= outlen - c->outpos) {
      int k = outlen - c->outpos;
      if (k > 0) std::memcpy(out + c->outpos, c->overflow, static_cast<size_t>(k));
      std::memmove(c->overflow, c->overflow + k, static_cast<size_t>(c->ovl_len - k));
      c->ovl_len -= k;
      *written = outlen;
      return CS_END_OUTBUFFER;
    }
    std::memcpy(out + c->outpos, c->overflow, static_cast<size_t>(c->ovl_len));
    c->outpos += c->ovl_len;
    c->ovl_len = 0;
  }
  if (!c->finished) Deflate(c);
  *read = c->inpos;
  *written = c->outpos;
  c->total_read += c->inpos;
  if (c->ovl_len > 0) return CS_END_OUTBUFFER;
  return c->finished ? CS_END_OF_STREAM : CS_END_INBUFFER;
}
