// Internal contract of the compression module: the per-handle stream state
// with the work areas of the four codecs, the codec entry points and the
// handle-table access of the stream driver. Not for callers outside
// compression/ (tests include it to drive the codecs directly).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "compression/cs.h"

// ---- LZC ------------------------------------------------------------------
constexpr int CS_LZC_BITS = 13;         // widest code the compressor writes
constexpr int CS_LZC_HSIZE = 9001;      // hash slots (prime, ~110% of 8192)
constexpr int CS_LZC_TABLE = 18002;     // decoder prefix/suffix entries
constexpr int CS_LZC_STACK = 18002;     // decoder stack: longer than any string
constexpr int CS_LZC_CHECK_GAP = 4096;  // ratio test distance
constexpr int CS_LZC_CLEAR = 256;
constexpr int CS_LZC_FAST_BITS = 15;  // dictionary slots of the scan: 2^15, at most a quarter full
constexpr int CS_LZC_RUN = 4096;      // input bytes of one branch-free run of the scan
constexpr int CS_LZC_FIRST = 257;
constexpr int CS_LZC_HEAD = 16;  // string bytes the decoder keeps per code

// LZC compressor work area.
struct CsLzcComp {
  int code_width;      // 9..13
  int max_code;        // largest code of the width (8192 at 13 bits)
  int next_code;       // next free code
  int clear_flag;      // a clear code was written: next group restarts at 9
  int prefix_code;     // current prefix, -1 before the first byte
  int end_state;       // 0 running, 1 clear owed, 3 last code owed, 4 flushed, bytes owed
  int bit_off;         // bit offset in group
  int owed_len;        // bytes of a written group still owed to the caller
  int owed_pos;        // first owed byte in owed[]
  int sumlen;          // plain length of the stream
  int64_t in_count;    // plain bytes read (all calls)
  int64_t out_count;   // compressed bytes produced, header included
  int64_t checkpoint;  // input count of the next ratio test
  int64_t ratio;       // last ratio
  ZOR_RAW group[16];   // codes of the current group
  ZOR_RAW owed[16];    // group bytes that did not fit
  ZOR_RAW *out;        // current call's output
  int outlen;
  int outpos;
  // The probe order of htab decides the written codes only once the key 0
  // (byte 0 behind code 0) is in it, as a key 0 ends later probes: until
  // then the scan asks the sparse dictionary `fast`, and htab is built by
  // replaying the codes' keys in order when the key 0 is first entered.
  int exact;                       // htab is the dictionary in use
  int fast_top;                    // codes below it (from 257) have a slot in fast
  int32_t htab_key[CS_LZC_HSIZE];  // byte << 13 | prefix; -1 empty
  uint16_t htab_code[CS_LZC_HSIZE];
  // Each code's key; the spare last entry takes the store a branch-free
  // run makes for a byte that defines nothing.
  uint32_t code_key[(1 << CS_LZC_BITS) + 1];
  // The sparse dictionary: every key sits in one of two slots, the prefix
  // plus one of two random offsets of its byte (moving others aside when
  // both are taken), so a look-up is two independent loads and no loop.
  // A slot holds the code and a tag, 0x8000 | which slot << 8 | byte, 0
  // empty (the slot and the tag give the prefix back); the spare last slot
  // is the runs' sink, never looked up.
  struct Slot {
    uint16_t code;
    uint16_t tag;
  };
  Slot fast[(1 << CS_LZC_FAST_BITS) + 1];
  // The keys of the misses a run found (a miss writes the key's prefix as
  // its code), written after it.
  uint32_t run_keys[CS_LZC_RUN];
};

// LZC decompressor work area.
struct CsLzcDecomp {
  int code_width, max_code, max_width, table_size, next_code;
  int clear_flag, block_mode;
  int grp_open;    // a group is being read
  int grp_len;     // its length in bytes (the width when it began)
  int grp_have;    // bytes of it received
  int grp_off;     // bit offset of the next code
  int grp_bits;    // bits of it whose codes may be taken (see CsIGroupBits)
  int grp_short;   // its codes may be taken before it is complete
  int eager;       // this call takes the codes of a cut group at once
  int first_done;  // the first code was read
  int prev_code, first_byte;
  int64_t remaining;  // plain bytes still to deliver
  int stack_top;      // stack[stack_top..CS_LZC_STACK) waits for delivery
  const ZOR_RAW *in;  // current call's input
  int inlen, inpos;
  ZOR_RAW grp[16];
  // Each code's prefix code (low 16 bits) and suffix byte (bits 16..23):
  // one load per byte of a string.
  uint32_t entry[CS_LZC_TABLE];
  uint16_t length[CS_LZC_TABLE];  // length of each code's string
  ZOR_RAW stack[CS_LZC_STACK];
  // The first CS_LZC_HEAD bytes of each code's string (all of a shorter
  // one): most strings go out in one copy, longer ones walk only the rest.
  alignas(16) ZOR_RAW head[1 << 14][CS_LZC_HEAD];
};

// ---- LZH ------------------------------------------------------------------
constexpr int CS_LZH_WSIZE = 16384;
constexpr int CS_LZH_MIN_MATCH = 3;
constexpr int CS_LZH_MAX_MATCH = 258;
constexpr int CS_LZH_MIN_LOOKAHEAD = CS_LZH_MAX_MATCH + CS_LZH_MIN_MATCH + 1;  // 262
constexpr int CS_LZH_MAX_DIST = CS_LZH_WSIZE - CS_LZH_MIN_LOOKAHEAD;           // 16122
constexpr int CS_LZH_TOO_FAR = 4096;
constexpr int CS_LZH_HASH_SIZE = 16384;
constexpr int CS_LZH_LIT_BUFSIZE = 16384;
constexpr int CS_LZH_DIST_BUFSIZE = 16384;
constexpr int CS_LZH_OVERFLOW = 122880;
constexpr int CS_LZH_L_CODES = 286;
constexpr int CS_LZH_D_CODES = 30;
constexpr int CS_LZH_BL_CODES = 19;
constexpr int CS_LZH_HEAP_SIZE = 2 * CS_LZH_L_CODES + 1;

struct CsTreeNode {
  uint16_t fc;  // frequency or code
  uint16_t dl;  // parent or length
};

struct CsTreeDesc {
  CsTreeNode *dyn_tree;
  const CsTreeNode *static_tree;
  const int *extra_bits;
  int extra_base;
  int elems;
  int max_length;
  int max_code;
};

// LZH compressor work area.
struct CsLzhComp {
  int level, good_length, lazy_limit, chain_limit;
  int cur_pos, ahead, block_begin;
  unsigned hash_key;
  int hash_pending;  // hash_key not yet seeded from the first two bytes
  int best_pos, best_len, last_len, last_pos, lit_pending;
  int end_of_input, input_exhausted, finished;
  // block buffers
  unsigned last_lit, last_dist;  // symbols and matches in the block
  // bit output
  uint64_t bit_buf;
  int bit_cnt;
  // output of the current call, overflow
  ZOR_RAW *out;
  int outlen, outpos;
  int ovl_pos, ovl_len;  // bytes owed to the caller: overflow[ovl_pos, ovl_pos + ovl_len)
  // input
  const ZOR_RAW *in;
  int inlen, inpos;
  int sumlen;
  int64_t total_read;  // bytes read in earlier calls
  // trees
  int64_t dyn_bits, fix_bits;
  CsTreeNode dyn_ltree[CS_LZH_HEAP_SIZE];
  CsTreeNode dyn_dtree[2 * CS_LZH_D_CODES + 1];
  CsTreeNode bl_tree[2 * CS_LZH_BL_CODES + 1];
  CsTreeDesc l_desc, d_desc, bl_desc;
  uint16_t bl_count[16];
  int heap[2 * CS_LZH_L_CODES + 1];
  int heap_len, heap_max;
  uint8_t depth[2 * CS_LZH_L_CODES + 1];
  // The tail lets match comparisons and hash updates at the window's end
  // read a few bytes on without a bounds test.
  ZOR_RAW window[2 * CS_LZH_WSIZE + CS_LZH_MAX_MATCH + 8];
  uint16_t head[CS_LZH_HASH_SIZE];
  // Chain links by window position (not position mod the window size):
  // a chain step is then one load with no operation on the position; only
  // the last 16 KB of positions are ever read, and a slide moves the upper
  // half down.
  uint16_t prev[2 * CS_LZH_WSIZE];
  // The block's symbols in order, one word each: a literal's byte, or a
  // match's length less 3 | 1 << 8 | its distance less 1 << 9 | its
  // distance code plus 1 << 23, so that writing the block reads one word
  // per symbol, tests no flag bits and finds the distance's code again
  // without working it out.
  uint32_t sym_buf[CS_LZH_LIT_BUFSIZE];
  ZOR_RAW overflow[CS_LZH_OVERFLOW];
};

// One entry of the decoder's tables.
struct CsHuft {
  uint8_t e;   // extra bits, or 16 literal, 15 end of block, 99 invalid, >16 link (bits + 16)
  uint8_t b;   // bits of this code (level)
  uint16_t v;  // literal, base value, or pool index of the sub-table
};

constexpr int CS_LZH_POOL = 4096;
// Wide single-level tables of the decoder's fast path: codes up to these
// lengths resolve in one lookup, longer ones through the pool's tables.
constexpr int CS_LZH_FAST_LBITS = 10;
constexpr int CS_LZH_FAST_DBITS = 8;

// LZH decompressor work area.
struct CsLzhDecomp {
  int64_t sumlen;     // plain length from the header
  int64_t delivered;  // plain bytes delivered (all calls)
  int64_t produced;   // plain bytes decoded (all calls)
  const ZOR_RAW *in;
  int inlen, inpos;
  uint64_t bit_buf;
  int bit_cnt;
  ZOR_RAW *out;
  int outlen, outpos;
  int wfill, wdone;  // window fill and delivery positions
  int step;          // decoder step (CS_LZHD_*)
  int final_block, block_type;
  int filler_done;
  int nlit, ndist, nclen, idx;
  int lit_bits, dist_bits, cl_bits;
  int lit_root, dist_root, cl_root;  // pool index of the tables
  int pool_used;
  int copy_len, copy_dist;
  int prev_len;  // previous code length of the dynamic header
  uint16_t lens[CS_LZH_L_CODES + CS_LZH_D_CODES];
  uint16_t cl_lens[CS_LZH_BL_CODES];
  // Two rounds of the 16 KB window side by side: the previous round, then
  // the one being filled, so that every distance reads straight back; the
  // tail takes the bytes that word copies write past a match's end.
  ZOR_RAW window[2 * CS_LZH_WSIZE + 48];
  CsHuft pool[CS_LZH_POOL];
  const CsHuft *fast_lit;  // the block's wide tables: fixed ones shared, or these
  const CsHuft *fast_dist;
  CsHuft own_lit[1 << CS_LZH_FAST_LBITS];
  CsHuft own_dist[1 << CS_LZH_FAST_DBITS];
};

enum : int {
  CS_WORK_NONE = 0,
  CS_WORK_LZC_COMP,
  CS_WORK_LZC_DECOMP,
  CS_WORK_LZH_COMP,
  CS_WORK_LZH_DECOMP,
};

// The per-handle stream state. Allocated by the handle table; the codec's
// work area is one union so a state serves whichever codec its stream uses.
struct CS_STATE {
  union {
    CsLzcComp lzcc;
    CsLzcDecomp lzcd;
    CsLzhComp lzhc;
    CsLzhDecomp lzhd;
  };
  int work;                  // CS_WORK_*: which work area was started
  CRC32_HANDLE *plain_crc;   // CRC-block mode: over the plain data
  CRC32_HANDLE *packed_crc;  // over the header and the compressed data
  ZOR_RAW *frame_buf;        // block buffer (1032 compressing, 8 decompressing)
  int frame_len;             // bytes held in frame_buf
  int frame_mark;            // compressing: codec result owed; decompressing: block CRC
  int frame_in_block;        // decompressing: inside a block (a header is not due)
  int last_result;           // result of the previous call
  // Debug mask 2: the handle that decompresses this stream's output at
  // once, 0 when none; given back at the stream's end or with this handle.
  std::atomic<int> test_handle{0};

  CS_STATE()
      : work(CS_WORK_NONE),
        plain_crc(nullptr),
        packed_crc(nullptr),
        frame_buf(nullptr),
        frame_len(0),
        frame_mark(0),
        frame_in_block(0),
        last_result(0) {}
  ~CS_STATE();
  CS_STATE(const CS_STATE &) = delete;
  CS_STATE &operator=(const CS_STATE &) = delete;
};

// Frees the CRC-block resources of a state (CRC handles, frame_buf).
void CsIFreeFrame(CS_STATE *st);

// ---- codecs ---------------------------------------------------------------
int CsRComprLZC(CS_STATE *st, int sumlen, const ZOR_RAW *in, int inlen, ZOR_RAW *out, int outlen,
                int option, int *read, int *written);
int CsRDecomprLZC(CS_STATE *st, const ZOR_RAW *in, int inlen, ZOR_RAW *out, int outlen, int option,
                  int *read, int *written);
// Option of the LZC decompressor, given only by the block framing, which
// knows where the compressor's calls ended: the codes of a group cut by the
// end of this call's input are taken at once, as a following call without
// input would take them. A reader of plain streams waits for that call.
constexpr int CS_LZC_EAGER = 0x100;
int PutCode(CsLzcComp *c, int code);
int GetCode(CsLzcDecomp *d);

int CsRComprLZH(CS_STATE *st, int sumlen, const ZOR_RAW *in, int inlen, ZOR_RAW *out, int outlen,
                int option, int *read, int *written);
void BuildTree(CsLzhComp *c, CsTreeDesc *desc);
void SendTree(CsLzhComp *c, CsTreeNode *tree, int max_code);
void CompressBlock(CsLzhComp *c, const CsTreeNode *ltree, const CsTreeNode *dtree);
void FlushBlock(CsLzhComp *c, int last);

int CsRDecomprLZH(CS_STATE *st, const ZOR_RAW *in, int inlen, ZOR_RAW *out, int outlen, int option,
                  int *read, int *written);
int BuildHufTree(CsLzhDecomp *d, const uint16_t *lens, int count, int simple, const uint16_t *base,
                 const uint8_t *extra, int bound, int *table, int *bits);
int DecompCodes(CsLzhDecomp *d);

// Source of the LZH filler bits (thread-safe).
unsigned CsIRandom();

// ---- handle table access of the driver ------------------------------------
// A stream call's hold on its handle: the handle's call lock, kept for the
// whole call so that two threads never run on one state at once, and a
// reference to the state, so that a racing close never frees it under the
// call. alg is the slot's algorithm entry, guarded by the call lock.
struct CsCall {
  std::unique_lock<std::mutex> lock;
  std::shared_ptr<CS_STATE> st;
  int *alg = nullptr;
};
// Enters a stream call on an in-use handle; st stays null (and no lock is
// held) for a handle outside 300..799, without state or not in use.
CsCall CsIEnter(int handle);
// Debug mask 2: a new handle that checks owner's stream (or the failure
// code), and whether test still does (in use and not handed out anew).
int CsITakeTestHandle(int owner);
bool CsIServesTest(int owner, int test);
// Closes test when it still serves owner.
void CsICloseTestHandle(int owner, int test);
// The table as a new process has it: every handle closed (the fixed ones
// too), every cached state freed, the use counts zero and the hand-out
// order from 302 again. For tests that each expect a fresh table, and for
// the library's unload, which frees the states this way (the table itself
// outlives the process's static objects). No stream call may be running.
void CsIResetHandleTable();
