// LZC: the adaptive LZW coding of the Unix compress .Z data (9- to 13-bit
// codes, clear code 256, codes packed least significant bit first in groups
// of eight codes), made resumable at any input and output byte.
#include <algorithm>
#include <cstring>

#include "compression/csint.h"

namespace {

constexpr int kMaxMaxCode = 1 << CS_LZC_BITS;  // 8192

// Copies group bytes to the caller's output; what does not fit is owed.
void CsIWriteGroup(CsLzcComp *c, int n) {
  c->out_count += n;
  int room = c->outlen - c->outpos;
  int k = std::min(n, std::max(room, 0));
  if (k > 0) {
    std::memcpy(c->out + c->outpos, c->group, static_cast<size_t>(k));
    c->outpos += k;
  }
  if (k < n) {
    std::memcpy(c->owed, c->group + k, static_cast<size_t>(n - k));
    c->owed_pos = 0;
    c->owed_len = n - k;
  }
  std::memset(c->group, 0, sizeof c->group);
}

// Writes owed bytes as far as the room allows; true when none remain.
bool CsIPayOwed(CsLzcComp *c) {
  if (c->owed_len == 0) return true;
  int k = std::min(c->owed_len, c->outlen - c->outpos);
  if (k > 0) {
    std::memcpy(c->out + c->outpos, c->owed + c->owed_pos, static_cast<size_t>(k));
    c->outpos += k;
    c->owed_pos += k;
    c->owed_len -= k;
  }
  return c->owed_len == 0;
}

constexpr uint32_t kFastSink = 1u << CS_LZC_FAST_BITS;
constexpr uint32_t kCodeMask = (1u << CS_LZC_BITS) - 1;
constexpr uint32_t kInUse = 0x8000;
constexpr uint32_t kSecond = 0x100;
// Slot offsets stay below this, so that an offset plus any prefix is a slot.
constexpr uint32_t kFastOffsets = (1u << CS_LZC_FAST_BITS) - (1u << CS_LZC_BITS);

using FastSlot = CsLzcComp::Slot;

struct FastWords {
  uint16_t w[2][256];
  uint32_t both[256];  // w[0] | w[1] << 16: one load for the two slots
};
// Random slot offsets of each byte for the two slots, from a fixed seed:
// the same tables in every process. The slot is the prefix plus the offset
// (not xor): the look-up's address is then one addressing mode from a base
// chosen by the byte, with no operation on the prefix between one look-up
// and the next.
constexpr FastWords MakeFastWords() {
  FastWords t{};
  uint64_t x = 0x2545F4914F6CDD1DULL;
  for (int k = 0; k < 2; k++) {
    for (int b = 0; b < 256; b++) {
      x += 0x9E3779B97F4A7C15ULL;
      uint64_t z = x;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
      z ^= z >> 31;
      t.w[k][b] = static_cast<uint16_t>(z % kFastOffsets);
    }
  }
  for (int b = 0; b < 256; b++) t.both[b] = t.w[0][b] | static_cast<uint32_t>(t.w[1][b]) << 16;
  return t;
}
constexpr FastWords kFastWords = MakeFastWords();

// The tag an entry of the byte's first slot carries (the second's has
// kSecond too).
constexpr uint32_t FastTag(uint32_t ch) { return kInUse | ch; }

// What a run needs of a byte (the runs are bound by how many instructions
// each byte takes as much as by the dictionary load), each read with the
// byte as its index: the byte offsets of its two slots from the
// dictionary's start, its two tags, its part of a key, and the upper half
// of a new entry in either slot.
struct ByteRuns {
  uint32_t off1[256], off2[256];
  uint32_t t1[256], t2[256];
  uint32_t key[256];
  uint32_t e1[256], e2[256];
};
constexpr ByteRuns MakeByteRuns() {
  ByteRuns t{};
  for (uint32_t ch = 0; ch < 256; ch++) {
    t.off1[ch] = kFastWords.w[0][ch] * static_cast<uint32_t>(sizeof(CsLzcComp::Slot));
    t.off2[ch] = kFastWords.w[1][ch] * static_cast<uint32_t>(sizeof(CsLzcComp::Slot));
    t.t1[ch] = FastTag(ch);
    t.t2[ch] = FastTag(ch) | kSecond;
    t.key[ch] = ch << CS_LZC_BITS;
    t.e1[ch] = t.t1[ch] << 16;
    t.e2[ch] = t.t2[ch] << 16;
  }
  return t;
}
constexpr ByteRuns kByteRuns = MakeByteRuns();

// Moves an insert may make before it gives up (FastMovesEnd must agree).
constexpr int kFastMoves = 64;

// Enters a code for a key (byte, prefix) that is not in fast. Entries in
// the way move to their other slot, at most a few dozen times; false when
// that did not end: one entry of the table was then lost, and the caller
// leaves fast.
bool FastInsert(CsLzcComp *c, uint32_t ch, uint32_t prefix, int code) {
  FastSlot e{static_cast<uint16_t>(code), static_cast<uint16_t>(FastTag(ch))};
  uint32_t s = prefix + kFastWords.w[0][ch];
  if (c->fast[s].tag != 0) {
    const uint32_t s2 = prefix + kFastWords.w[1][ch];
    if (c->fast[s2].tag == 0) {
      s = s2;
      e.tag |= kSecond;
    }
  }
  for (int moves = 0; moves < kFastMoves; moves++) {
    const FastSlot old = c->fast[s];
    c->fast[s] = e;
    if (old.tag == 0) return true;
    // The moved entry's other slot, from its prefix and byte.
    const uint32_t b = old.tag & 0xFF;
    const int which = (old.tag & kSecond) ? 1 : 0;
    const uint32_t p = s - kFastWords.w[which][b];
    s = p + kFastWords.w[1 - which][b];
    e = {old.code, static_cast<uint16_t>(old.tag ^ kSecond)};
  }
  return false;
}

// Whether FastInsert would end with every entry kept, by a walk that
// only reads: the moves from the first slot of (ch, prefix), both of whose
// slots are taken. A walk that comes back to a slot counts as failing
// (its reads would miss the moves' writes); the caller then leaves it to
// FastInsert itself.
bool FastMovesEnd(const CsLzcComp *c, uint32_t ch, uint32_t prefix) {
  uint32_t seen[kFastMoves];
  uint32_t s = prefix + kFastWords.w[0][ch];
  for (int moves = 0; moves < kFastMoves; moves++) {
    const FastSlot old = c->fast[s];
    if (old.tag == 0) return true;
    for (int k = 0; k < moves; k++) {
      if (seen[k] == s) return false;
    }
    seen[moves] = s;
    const uint32_t b = old.tag & 0xFF;
    const int which = (old.tag & kSecond) ? 1 : 0;
    s = s - kFastWords.w[which][b] + kFastWords.w[1 - which][b];
  }
  return false;
}

// Where the probe of the written streams' table stops for a key: at the
// key, at an empty slot, or past the first slot at one holding the key 0.
inline int Probe(const int32_t *key, int32_t fcode, int i) {
  int32_t k = key[i];
  if (k == fcode || k < 0) return i;
  int disp = i == 0 ? 1 : CS_LZC_HSIZE - i;
  for (;;) {
    i -= disp;
    if (i < 0) i += CS_LZC_HSIZE;
    k = key[i];
    if (k == fcode || k <= 0) return i;
  }
}

inline int FirstSlot(int32_t fcode) {
  return ((fcode >> CS_LZC_BITS) << 5) ^ (fcode & (kMaxMaxCode - 1));
}

// A new table: the sparse dictionary is emptied slot by slot when its
// contents are known (a stream of this state ran on it), else whole.
void CsIClearHash(CsLzcComp *c, bool known) {
  // Past a few thousand codes, one pass over the whole table costs less
  // than two scattered stores per code.
  if (known && c->fast_top - CS_LZC_FIRST < 1024) {
    // Every entry sits in one of its key's two slots.
    for (int k = CS_LZC_FIRST; k < c->fast_top; k++) {
      const uint32_t key = c->code_key[k];
      const uint32_t w = kFastWords.both[key >> CS_LZC_BITS];
      const uint32_t prefix = key & kCodeMask;
      c->fast[prefix + (w & 0xFFFF)] = {};
      c->fast[prefix + (w >> 16)] = {};
    }
  } else {
    std::memset(c->fast, 0, sizeof c->fast);
  }
  c->fast_top = CS_LZC_FIRST;
  c->exact = 0;
}

// The written streams' table as the codes below `end`, entered in order,
// left it.
void CsIReplay(CsLzcComp *c, int end) {
  std::fill(std::begin(c->htab_key), std::end(c->htab_key), int32_t{-1});
  for (int code = CS_LZC_FIRST; code < end; code++) {
    int32_t fcode = static_cast<int32_t>(c->code_key[code]);
    int i = Probe(c->htab_key, fcode, FirstSlot(fcode));
    c->htab_key[i] = fcode;
    c->htab_code[i] = static_cast<uint16_t>(code);
  }
  c->exact = 1;
}

}  // namespace

namespace {

// The scan writes a code at every miss: inlined there.
__attribute__((always_inline)) inline int PutCodeInline(CsLzcComp *c, int code) {
  if (c->owed_len && !CsIPayOwed(c)) return CS_E_OUT_BUFFER_LEN;
  if (code < 0) {
    if (c->bit_off > 0) CsIWriteGroup(c, (c->bit_off + 7) / 8);
    c->bit_off = 0;
    return CS_OK;
  }
  int w = c->code_width;
  // A code and its bit offset span at most 3 bytes; the group buffer has
  // room for a 4-byte word at any code's byte offset.
  int byte = c->bit_off >> 3;
  uint32_t v = static_cast<uint32_t>(code) << (c->bit_off & 7);
  uint32_t word;
  std::memcpy(&word, c->group + byte, sizeof word);
  word |= v;
  std::memcpy(c->group + byte, &word, sizeof word);
  c->bit_off += w;
  if (c->bit_off == 8 * w) {
    CsIWriteGroup(c, w);
    c->bit_off = 0;
  }
  if (c->next_code > c->max_code || c->clear_flag) {
    // A width change starts a new group; the old one goes out whole.
    if (c->bit_off > 0) CsIWriteGroup(c, w);
    c->bit_off = 0;
    if (c->clear_flag) {
      c->code_width = 9;
      c->max_code = 511;
      c->clear_flag = 0;
    } else {
      c->code_width++;
      c->max_code = c->code_width == CS_LZC_BITS ? kMaxMaxCode : (1 << c->code_width) - 1;
    }
  }
  return CS_OK;
}

}  // namespace

int PutCode(CsLzcComp *c, int code) { return PutCodeInline(c, code); }

namespace {

// How many bytes from in[pos] a branch-free run may take: none while the
// written streams' table is in use or bytes are owed; within the output
// room for every code it may write; while the table grows, up to its last
// code and short of a key 0 being entered (a byte 0 behind the string
// "\0"); once it is full, short of the next ratio test.
// The first z >= from with in[z] and in[z + 1] both 0, else inlen.
int CsIZeroPair(const ZOR_RAW *in, int from, int inlen) {
  const ZOR_RAW *z = in + from;
  const ZOR_RAW *const end = in + inlen;
  while ((z = static_cast<const ZOR_RAW *>(std::memchr(z, 0, static_cast<size_t>(end - z)))) !=
         nullptr) {
    if (z + 1 < end && z[1] == 0) return static_cast<int>(z - in);
    z++;
  }
  return inlen;
}

// (*zero_pair: the first pair of zero bytes at or after pos, found once per
// stretch of the call's input: a run often ends long before it.)
int CsIRunLimit(const CsLzcComp *c, const ZOR_RAW *in, int pos, int inlen, int prefix,
                int64_t in_count, int *zero_pair) {
  if (c->exact || c->owed_len) return 0;
  int n = std::min({inlen - pos, CS_LZC_RUN, (c->outlen - c->outpos - 64) / 2});
  if (c->next_code < kMaxMaxCode) {
    n = std::min(n, kMaxMaxCode - c->next_code);
    if (n <= 0) return 0;
    if (prefix == 0 && in[pos] == 0) return 0;
    if (*zero_pair < pos) *zero_pair = CsIZeroPair(in, pos, inlen);
    return static_cast<int>(std::min<int64_t>(n, int64_t{*zero_pair} + 1 - pos));
  }
  // A miss at the run's byte j counts in_count + j + 1 bytes read.
  return static_cast<int>(std::min<int64_t>(n, c->checkpoint - in_count - 1));
}

// code when tag is want, else other: a conditional move, as the choice
// follows no pattern.
inline uint64_t TagOr(uint32_t tag, const uint32_t &want, uint64_t code, uint64_t other) {
#if defined(__x86_64__)
  __asm__("cmpl %[want], %[tag]\n\tcmoveq %[code], %[other]"
          : [other] "+r"(other)
          : [tag] "r"(tag), [want] "rm"(want), [code] "r"(code)
          : "cc");
  return other;
#else
  return tag == want ? code : other;
#endif
}

// a when flag is not 0, else b, by a conditional move (the choice follows
// no pattern).
inline uint64_t Pick(uint64_t flag, uint64_t a, uint64_t b) {
#if defined(__x86_64__)
  __asm__("testq %[f], %[f]\n\tcmovneq %[a], %[b]"
          : [b] "+r"(b)
          : [f] "r"(flag), [a] "r"(a)
          : "cc");
  return b;
#else
  return flag ? a : b;
#endif
}
template <class T>
inline T *PickPtr(uint64_t flag, T *a, T *b) {
  return reinterpret_cast<T *>(
      Pick(flag, reinterpret_cast<uintptr_t>(a), reinterpret_cast<uintptr_t>(b)));
}

// Where a new entry goes: the second slot and its entry when the first is
// taken, else the first; *busy the second's tag when the first is taken
// (not 0: both are). One test for the three moves.
inline void PickSlot(uint32_t taken, const uint32_t &e2, const FastSlot *b2, uint32_t g2,
                     uint32_t *e, const FastSlot **b, uint32_t *busy) {
#if defined(__x86_64__)
  __asm__("testl %[f], %[f]\n\tcmovnel %[e2], %[e]\n\tcmovneq %[b2], %[b]\n\tcmovnel %[g2], %[busy]"
          : [e] "+r"(*e), [b] "+r"(*b), [busy] "+r"(*busy)
          : [f] "r"(taken), [e2] "rm"(e2), [b2] "r"(b2), [g2] "r"(g2)
          : "cc");
#else
  if (taken) {
    *e = e2;
    *b = b2;
    *busy = g2;
  }
#endif
}

// The code and the tag of base[prefix], with the prefix as the index of
// both loads (the compiler otherwise scales and adds it first, on the path
// from one look-up to the next).
// (table: the whole dictionary, which the loads may read.)
using FastTable = decltype(CsLzcComp::fast);
inline void SlotAt(const FastTable &table, const FastSlot *base, uint64_t prefix, uint64_t *code,
                   uint32_t *tag) {
#if defined(__x86_64__)
  __asm__("movzwl (%[b],%[i],4), %k[c]\n\tmovzwl 2(%[b],%[i],4), %[t]"
          : [c] "=&r"(*code), [t] "=r"(*tag)
          : [b] "r"(base), [i] "r"(prefix), "m"(table));
#else
  (void)table;
  *code = base[prefix].code;
  *tag = base[prefix].tag;
#endif
}

// The scan over in[0, n) without a branch on the outcome of a look-up (a
// hit or a miss follows no pattern in text: a taken guess costs more than
// doing both): a miss's key goes to run_keys (its prefix is the code
// written) and its entry to fast, a hit's stores go to the next key and
// the spare entry. A miss whose two slots are both taken moves entries
// aside when the moves surely end, else the run stops before it (entered
// by the careful path). Returns the bytes taken; *count the codes found,
// written by the caller.
__attribute__((noinline)) int CsIRun(CsLzcComp *c, const ZOR_RAW *in, int n, int *prefix_io,
                                     int *count) {
  FastSlot *const fast = c->fast;
  const char *const fast_bytes = reinterpret_cast<const char *>(fast);
  uint32_t *keys = c->run_keys;
  uint64_t prefix = static_cast<uint32_t>(*prefix_io);
  const ZOR_RAW *p = in;
  const ZOR_RAW *const end = in + n;
  const ByteRuns &r = kByteRuns;
  const auto slot = [fast_bytes](uint32_t off) {
    return reinterpret_cast<const FastSlot *>(fast_bytes + off);
  };
  if (c->next_code < kMaxMaxCode) {
    FastSlot *const sink = fast + kFastSink;
    const uint64_t first = static_cast<uint32_t>(c->next_code);
    uint64_t next = first;
    for (; p < end; p++) {
      const uint32_t ch = *p;
      const FastSlot *const b1 = slot(r.off1[ch]);
      const FastSlot *const b2 = slot(r.off2[ch]);
      uint64_t c1, c2;
      uint32_t g1, g2;
      SlotAt(c->fast, b1, prefix, &c1, &g1);
      SlotAt(c->fast, b2, prefix, &c2, &g2);
      // At most one slot holds the key: the second's answer (its code or
      // the root) is ready while the first's tag is compared, so the next
      // prefix waits on one compare and one move after the loads.
      const uint64_t before = prefix;
      *keys = r.key[ch] | static_cast<uint32_t>(before);
      prefix = TagOr(g1, r.t1[ch], c1, TagOr(g2, r.t2[ch], c2, uint64_t{ch}));
      // A miss leaves the byte as the prefix, a hit a code above 256.
      const uint64_t miss_mask = 0 - static_cast<uint64_t>(prefix < CS_LZC_CLEAR);
      uint32_t e = r.e1[ch];
      const FastSlot *at = b1;
      uint32_t busy = 0;
      PickSlot(g1, r.e2[ch], b2, g2, &e, &at, &busy);
      // A miss with both slots taken: entered by the careful path (which
      // starts again from the key's prefix) unless its moves surely end.
      if (__builtin_expect((busy & miss_mask) != 0, 0)) {
        // Entered here when its moves end (never the key 0: the range
        // holds no pair of zero bytes), as the careful path would.
        if (!FastMovesEnd(c, ch, static_cast<uint32_t>(before))) {
          prefix = before;
          break;
        }
        FastInsert(c, ch, static_cast<uint32_t>(before), static_cast<int>(next));
        keys++;
        next++;
        continue;
      }
      const uint64_t miss = miss_mask & 1;
      keys += miss;
      e |= static_cast<uint32_t>(next);
      std::memcpy(PickPtr(miss_mask, const_cast<FastSlot *>(at) + before, sink), &e, sizeof e);
      next += miss;
    }
    // The codes found are the new codes' keys' prefixes, in order.
    std::memcpy(c->code_key + first, c->run_keys, (next - first) * sizeof(uint32_t));
    c->next_code = static_cast<int>(next);
    c->fast_top = static_cast<int>(next);
  } else {
    for (; p < end; p++) {
      const uint32_t ch = *p;
      uint64_t c1, c2;
      uint32_t g1, g2;
      SlotAt(c->fast, slot(r.off1[ch]), prefix, &c1, &g1);
      SlotAt(c->fast, slot(r.off2[ch]), prefix, &c2, &g2);
      *keys = static_cast<uint32_t>(prefix);
      prefix = TagOr(g1, r.t1[ch], c1, TagOr(g2, r.t2[ch], c2, uint64_t{ch}));
      keys += static_cast<uint64_t>(prefix < CS_LZC_CLEAR);
    }
  }
  *prefix_io = static_cast<int>(prefix);
  *count = static_cast<int>(keys - c->run_keys);
  return static_cast<int>(p - in);
}

// Writes a run's codes as the scan would have at each miss: the k-th with
// the table as it stood then (first + k codes while it grew). Whole groups
// of eight codes that start on a group boundary and end before a width
// change go straight to the output (the run's limit left room for them).
void CsIPutRun(CsLzcComp *c, int count, int first) {
  const int end = c->next_code;
  const bool grew = first < kMaxMaxCode;
  const uint32_t *const keys = c->run_keys;
  int k = 0;
  while (k < count) {
    if (c->bit_off == 0 && count - k >= 8 && (!grew || first + k + 7 <= c->max_code)) {
      const int w = c->code_width;
      // The group's first and last four codes, 36 to 52 bits each.
      uint64_t a = 0, b = 0;
      for (int j = 0; j < 4; j++) {
        a |= uint64_t{keys[k + j] & kCodeMask} << (j * w);
        b |= uint64_t{keys[k + 4 + j] & kCodeMask} << (j * w);
      }
      // A group is 9 to 13 bytes: two 8-byte stores that overlap, of its
      // bits 0..63 and 8w - 64..8w - 1.
      const uint64_t head = a | b << (4 * w);
      const uint64_t tail = a >> (8 * w - 64) | b << (64 - 4 * w);
      ZOR_RAW *o = c->out + c->outpos;
      std::memcpy(o, &head, 8);
      std::memcpy(o + w - 8, &tail, 8);
      c->outpos += w;
      c->out_count += w;
      k += 8;
      continue;
    }
    if (grew) c->next_code = first + k;
    PutCodeInline(c, static_cast<int>(keys[k] & kCodeMask));
    k++;
  }
  c->next_code = end;
}

}  // namespace

int CsRComprLZC(CS_STATE *st, int sumlen, const ZOR_RAW *in, int inlen, ZOR_RAW *out, int outlen,
                int option, int *read, int *written) {
  *read = 0;
  *written = 0;
  if (inlen < 0) return CS_E_IN_BUFFER_LEN;
  if (outlen < 0) return CS_E_OUT_BUFFER_LEN;
  if (!in || !out) return CS_E_INVALID_ADDR;
  if (in == out) return CS_E_IN_EQU_OUT;
  CsLzcComp *c = &st->lzcc;

  if (option & 1) {
    if (outlen < CS_HEAD_SIZE) return CS_E_OUT_BUFFER_LEN;
    if (sumlen <= 0) return CS_E_INVALID_SUMLEN;
    bool known = st->work == CS_WORK_LZC_COMP;
    st->work = CS_WORK_LZC_COMP;
    c->code_width = 9;
    c->max_code = 511;
    c->next_code = CS_LZC_FIRST;
    c->clear_flag = 0;
    c->prefix_code = -1;
    c->end_state = 0;
    c->bit_off = 0;
    c->owed_len = 0;
    c->owed_pos = 0;
    c->sumlen = sumlen;
    c->in_count = 0;
    c->out_count = CS_HEAD_SIZE;
    c->checkpoint = CS_LZC_CHECK_GAP;
    c->ratio = 0;
    std::memset(c->group, 0, sizeof c->group);
    CsIClearHash(c, known);
    CsRSetHead(out, sumlen, (option & CS_CRC_BLOCKS) ? 0x19 : 0x11, 0x80 | CS_LZC_BITS);
    c->outpos = CS_HEAD_SIZE;
  } else {
    if (st->work != CS_WORK_LZC_COMP) return CS_E_NO_FRAME;
    c->outpos = 0;
  }
  c->out = out;
  c->outlen = outlen;

  auto owe = [&](int pos) {
    *read = pos;
    *written = c->outpos;
    return CS_END_OUTBUFFER;
  };
  // Owed bytes go out whole or not at all: a piece of them with a refusal
  // would leave the caller unable to tell what was written. No room at all
  // is refused too: the scan would take a byte whose code it cannot place.
  if (c->owed_len > outlen) return CS_E_OUT_BUFFER_LEN;
  CsIPayOwed(c);
  switch (c->end_state) {
    case 1:  // a clear code was postponed
      c->end_state = 0;
      PutCode(c, CS_LZC_CLEAR);
      if (c->owed_len) return owe(0);
      break;
    case 3:  // the last code is out, the final flush is due
      PutCode(c, -1);
      c->end_state = 4;
      if (c->owed_len) return owe(0);
      [[fallthrough]];
    case 4: c->end_state = 5; [[fallthrough]];
    case 5: *written = c->outpos; return CS_END_OF_STREAM;
    default: break;
  }

  int pos = 0;
  if (c->prefix_code < 0 && pos < inlen) {
    c->prefix_code = in[pos++];
    c->in_count++;
  }
  // The scan keeps the prefix and the position in registers; writes of
  // codes (byte stores that may alias anything) happen only on a miss.
  const int64_t count_base = c->in_count - pos;
  int prefix = c->prefix_code;
  int zero_pair = -1;
  while (pos < inlen) {
    int n = CsIRunLimit(c, in, pos, inlen, prefix, count_base + pos, &zero_pair);
    if (n >= 16) {
      const int first = c->next_code;
      int count = 0;
      pos += CsIRun(c, in + pos, n, &prefix, &count);
      c->in_count = count_base + pos;
      CsIPutRun(c, count, first);
      if (pos >= inlen) break;
    }
    int ch = 0, i = 0;
    int32_t fcode = 0;
    bool miss = false;
    if (!c->exact) {
      const FastSlot *fast = c->fast;
      while (pos < inlen) {
        ch = in[pos++];
        fcode = (ch << CS_LZC_BITS) + prefix;
        const uint32_t t1 = FastTag(static_cast<uint32_t>(ch));
        const FastSlot e1 = fast[static_cast<uint32_t>(prefix) + kFastWords.w[0][ch]];
        const FastSlot e2 = fast[static_cast<uint32_t>(prefix) + kFastWords.w[1][ch]];
        if (e1.tag == t1) {
          prefix = e1.code;
        } else if (e2.tag == (t1 | kSecond)) {
          prefix = e2.code;
        } else {
          miss = true;
          break;
        }
      }
    } else {
      const int32_t *key = c->htab_key;
      const uint16_t *code_of = c->htab_code;
      while (pos < inlen) {
        ch = in[pos++];
        fcode = (ch << CS_LZC_BITS) + prefix;
        i = Probe(key, fcode, (ch << 5) ^ prefix);
        if (key[i] != fcode) {
          miss = true;
          break;
        }
        prefix = code_of[i];
      }
    }
    c->in_count = count_base + pos;
    if (!miss) break;
    PutCodeInline(c, prefix);
    const int before = prefix;
    prefix = ch;
    c->prefix_code = prefix;
    if (c->next_code < kMaxMaxCode) {
      int code = c->next_code++;
      if (!c->exact) {
        c->code_key[code] = static_cast<uint32_t>(fcode);
        c->fast_top = code + 1;
        if (fcode == 0 ||
            !FastInsert(c, static_cast<uint32_t>(ch), static_cast<uint32_t>(before), code)) {
          CsIReplay(c, code);
          i = Probe(c->htab_key, fcode, FirstSlot(fcode));
        }
      }
      if (c->exact) {
        c->htab_code[i] = static_cast<uint16_t>(code);
        c->htab_key[i] = fcode;
      }
    } else if (c->in_count >= c->checkpoint) {
      // The table is full: clear it when the ratio stopped improving.
      c->checkpoint = c->in_count + CS_LZC_CHECK_GAP;
      int64_t rat;
      if (c->in_count > 0x7FFFFF) {
        int64_t d = c->out_count >> 8;
        rat = d == 0 ? 0x7FFFFFFF : c->in_count / d;
      } else {
        rat = (c->in_count << 8) / c->out_count;
      }
      if (rat > c->ratio) {
        c->ratio = rat;
      } else {
        c->ratio = 0;
        CsIClearHash(c, true);
        c->next_code = CS_LZC_FIRST;
        c->clear_flag = 1;
        if (c->owed_len) {
          c->end_state = 1;
          return owe(pos);
        }
        PutCode(c, CS_LZC_CLEAR);
      }
    }
    if (c->owed_len) return owe(pos);
  }
  c->prefix_code = prefix;
  *read = pos;
  if (c->prefix_code >= 0 && c->in_count >= c->sumlen) {
    PutCode(c, c->prefix_code);
    if (c->owed_len) {
      c->end_state = 3;
      return owe(pos);
    }
    PutCode(c, -1);
    if (c->owed_len) {
      c->end_state = 4;
      return owe(pos);
    }
    c->end_state = 5;
    *written = c->outpos;
    return CS_END_OF_STREAM;
  }
  *written = c->outpos;
  return CS_END_INBUFFER;
}

namespace {

// The bits of the group held whose codes may be taken: all of a complete
// group; of a cut one, none until a later call has been made for it (the
// stream may end there: its last group is shorter than the width), or at
// once for the stream's first group when the call that reads it holds fewer
// bytes than a group, or when the call is eager.
void CsIGroupBits(CsLzcDecomp *d) {
  d->grp_bits = d->grp_short || d->grp_have == d->grp_len ? d->grp_have * 8 : 0;
}

}  // namespace

int GetCode(CsLzcDecomp *d) {
  for (;;) {
    if (!d->grp_open) {
      if (d->next_code > d->max_code && !d->clear_flag) {
        d->code_width++;
        d->max_code = d->code_width >= d->max_width ? d->table_size : (1 << d->code_width) - 1;
      }
      if (d->clear_flag) {
        d->code_width = 9;
        d->max_code = 511;
        d->clear_flag = 0;
      }
      d->grp_open = 1;
      d->grp_len = d->code_width;
      d->grp_have = 0;
      d->grp_off = 0;
      d->grp_bits = 0;
      d->grp_short = d->eager || (!d->first_done && d->inlen - d->inpos < d->grp_len);
      std::memset(d->grp, 0, sizeof d->grp);
    }
    int w = d->code_width;
    if (d->clear_flag || d->next_code > d->max_code || d->grp_off + w > d->grp_len * 8) {
      // The rest of the group is padding the compressor wrote with it.
      int need = d->grp_len - d->grp_have;
      int n = std::min(need, d->inlen - d->inpos);
      d->inpos += n;
      d->grp_have += n;
      if (d->grp_have < d->grp_len) return CS_E_NO_INPUT;
      d->grp_open = 0;
      continue;
    }
    if (d->grp_off + w <= d->grp_bits) {
      int byte = d->grp_off >> 3;
      uint32_t v =
          d->grp[byte] | (uint32_t{d->grp[byte + 1]} << 8) | (uint32_t{d->grp[byte + 2]} << 16);
      int code = static_cast<int>((v >> (d->grp_off & 7)) & ((1u << w) - 1));
      d->grp_off += w;
      return code;
    }
    int n = std::min(d->grp_len - d->grp_have, d->inlen - d->inpos);
    if (n <= 0) return CS_E_NO_INPUT;
    std::memcpy(d->grp + d->grp_have, d->in + d->inpos, static_cast<size_t>(n));
    d->inpos += n;
    d->grp_have += n;
    CsIGroupBits(d);
  }
}

namespace {

// Enters the previous string and the first byte of the current one as the
// next code, while the table has room; the current code becomes the
// previous one.
// n (1..16) bytes of a head: two copies that may overlap instead of a loop.
inline void PutHead(ZOR_RAW *q, const ZOR_RAW *h, int n) {
  if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, h, 8);
    std::memcpy(&b, h + n - 8, 8);
    std::memcpy(q, &a, 8);
    std::memcpy(q + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, h, 4);
    std::memcpy(&b, h + n - 4, 4);
    std::memcpy(q, &a, 4);
    std::memcpy(q + n - 4, &b, 4);
  } else {
    q[0] = h[0];
    q[n >> 1] = h[n >> 1];
    q[n - 1] = h[n - 1];
  }
}

inline void Define(CsLzcDecomp *d, int incode) {
  if (d->next_code < d->table_size) {
    const int n = d->next_code++;
    const int prev = d->prev_code;
    const int plen = d->length[prev];
    d->entry[n] = static_cast<uint32_t>(prev) | static_cast<uint32_t>(d->first_byte) << 16;
    d->length[n] = static_cast<uint16_t>(plen + 1);
    std::memcpy(d->head[n], d->head[prev], CS_LZC_HEAD);
    if (plen < CS_LZC_HEAD) d->head[n][plen] = static_cast<ZOR_RAW>(d->first_byte);
  }
  d->prev_code = incode;
}

}  // namespace

int CsRDecomprLZC(CS_STATE *st, const ZOR_RAW *in, int inlen, ZOR_RAW *out, int outlen, int option,
                  int *read, int *written) {
  *read = 0;
  *written = 0;
  if (inlen < 0) return CS_E_IN_BUFFER_LEN;
  if (!in || !out) return CS_E_INVALID_ADDR;
  if (in == static_cast<const ZOR_RAW *>(out)) return CS_E_IN_EQU_OUT;
  CsLzcDecomp *d = &st->lzcd;
  int pos = 0;
  if (option & 1) {
    if (inlen < CS_HEAD_SIZE) return CS_E_IN_BUFFER_LEN;
    int len = CsRGetLen(in);
    if (len < 0) return CS_E_FILENOTCOMPRESSED;
    int maxw = in[7] & 0x1F;
    // Widths below 9 would make the code width grow without bound.
    if (maxw > 14 || maxw < 9) return CS_E_MAXBITS_TOO_BIG_HDR;
    st->work = CS_WORK_LZC_DECOMP;
    d->block_mode = (in[7] & 0x80) ? 1 : 0;
    d->max_width = maxw;
    d->table_size = 1 << maxw;
    d->code_width = 9;
    d->max_code = 511;
    d->next_code = d->block_mode ? CS_LZC_FIRST : 256;
    d->clear_flag = 0;
    d->grp_open = 0;
    d->grp_len = d->grp_have = d->grp_off = d->grp_bits = d->grp_short = 0;
    d->first_done = 0;
    d->prev_code = d->first_byte = 0;
    d->remaining = len;
    d->stack_top = CS_LZC_STACK;
    for (int i = 0; i < 256; i++) {
      d->entry[i] = static_cast<uint32_t>(i) << 16;
      d->length[i] = 1;
      std::memset(d->head[i], 0, CS_LZC_HEAD);
      d->head[i][0] = static_cast<ZOR_RAW>(i);
    }
    pos = CS_HEAD_SIZE;
    if (outlen == 0) {
      *read = pos;
      return CS_END_OUTBUFFER;
    }
    // A start that carries the header alone asks for the data, also for an
    // empty stream: the next call ends it.
    if (inlen == pos) {
      *read = pos;
      return CS_END_INBUFFER;
    }
  } else {
    if (st->work != CS_WORK_LZC_DECOMP) return CS_E_NO_FRAME;
    if (outlen <= 0) return CS_E_OUT_BUFFER_LEN;
    // This call follows the one that cut the group held: what it brings
    // completes the group, or the group ends short.
    if (d->grp_open && d->grp_have > 0) d->grp_short = 1;
  }
  d->eager = (option & CS_LZC_EAGER) ? 1 : 0;
  if (d->eager && d->grp_open) d->grp_short = 1;
  if (d->grp_open) CsIGroupBits(d);
  d->in = in;
  d->inlen = inlen;
  d->inpos = pos;
  int outpos = 0;
  int rc;
  for (;;) {
    if (d->stack_top < CS_LZC_STACK && d->remaining > 0) {
      int64_t n = std::min<int64_t>({CS_LZC_STACK - d->stack_top, outlen - outpos, d->remaining});
      std::memcpy(out + outpos, d->stack + d->stack_top, static_cast<size_t>(n));
      outpos += static_cast<int>(n);
      d->stack_top += static_cast<int>(n);
      d->remaining -= n;
    }
    if (d->remaining <= 0) {
      d->stack_top = CS_LZC_STACK;
      rc = CS_END_OF_STREAM;
      break;
    }
    if (d->stack_top < CS_LZC_STACK) {
      rc = CS_END_OUTBUFFER;
      break;
    }
    int code;
    int w = d->code_width;
    if (d->grp_open && d->grp_off + w <= d->grp_bits && !d->clear_flag &&
        d->next_code <= d->max_code) {
      // The common case of GetCode: the next code lies in the group held.
      int byte = d->grp_off >> 3;
      uint32_t v;
      std::memcpy(&v, d->grp + byte, sizeof v);
      code = static_cast<int>((v >> (d->grp_off & 7)) & ((1u << w) - 1));
      d->grp_off += w;
    } else {
      code = GetCode(d);
    }
    if (code == CS_E_NO_INPUT) {
      rc = CS_END_INBUFFER;
      break;
    }
    int sp = CS_LZC_STACK;
    if (!d->first_done) {
      if (code > 255) {
        rc = CS_E_LZC_CODE;
        break;
      }
      d->first_done = 1;
      d->prev_code = d->first_byte = code;
      d->stack[--sp] = static_cast<ZOR_RAW>(code);
      d->stack_top = sp;
      continue;
    }
    if (code == CS_LZC_CLEAR && d->block_mode) {
      for (int i = 0; i < 256; i++) d->entry[i] = static_cast<uint32_t>(i) << 16;
      d->clear_flag = 1;
      d->next_code = 256;
      continue;
    }
    int incode = code;
    int tail = -1;  // the first byte behind the previous string
    if (code >= d->next_code) {
      // Only the code being defined may be used before its entry exists.
      if (code > d->next_code || code >= d->table_size) {
        rc = CS_E_LZC_CODE;
        break;
      }
      tail = d->first_byte;
      code = d->prev_code;
    }
    const int clen = d->length[code];
    const int len = clen + (tail >= 0);
    ZOR_RAW *q;
    if (len <= outlen - outpos && len <= d->remaining) {
      // The string fits: written once, where it belongs.
      q = out + outpos;
      outpos += len;
      d->remaining -= len;
    } else {
      if (len > sp) {
        rc = CS_E_LZC_CODE;
        break;
      }
      sp -= len;
      q = d->stack + sp;
    }
    // The head in one go, the rest of a long string back to front behind
    // it; nothing is written outside the string.
    PutHead(q, d->head[code], std::min(clen, CS_LZC_HEAD));
    int c = code;
    for (int k = clen - 1; k >= CS_LZC_HEAD; k--) {
      uint32_t e = d->entry[c];
      q[k] = static_cast<ZOR_RAW>(e >> 16);
      c = static_cast<int>(e & 0xFFFF);
    }
    if (tail >= 0) q[clen] = static_cast<ZOR_RAW>(tail);
    d->first_byte = d->head[code][0];
    Define(d, incode);
    d->stack_top = sp;
  }
  *read = d->inpos;
  *written = outpos;
  // A start that fails once it has taken the work area leaves no stream
  // running: the one before is overwritten, the new one is broken.
  if (rc < 0 && (option & 1)) st->work = CS_WORK_NONE;
  return rc;
}
