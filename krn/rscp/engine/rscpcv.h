// The conversion engine: rscpCConvert, the single-character encoder, the
// ZOR-number conversions, and the frame every conversion method runs in.
//
// The first section is for callers. The rest is the engine's inside: one
// rscpCvCall per call of rscpCConvert, the method function type, and the
// helpers every method uses for what all methods share (a character the
// tables cannot convert, an output that is full, an input that ends inside a
// character, the output side's encoder, the table walk). The methods live in
// files of their own (rscpcvt.cpp table walk and single-byte, rscpcvu.cpp
// Unicode forms and UTF-16 input, rscpcvm.cpp East Asian and ISO-2022) and
// reach the block only through the call's fields.
//
// Why the call record: the engine reads the conversion cache without a lock.
// The frame checks the object against the block (every index inside its
// area), holds a read section (rscpmr.h) while any method reads a table and
// lets go of it before a reorganisation is asked for, so a rebuild never
// frees a block a method reads. Methods therefore never call rscprb__read_begin,
// lookup_convert_tables or rscpnr__need_reorg themselves; they use c->ccc.
#pragma once

#include <cstdint>
#include <cstring>

#include "krn/rscp/core/rscp.h"
#include "krn/rscp/converter/rscpc.h"
#include "krn/rscp/core/rscpmc.h"

// ============================================================== callers

// Converts [*in, in_end) into [*out, out_end) with an active object. On
// return both cursors have advanced by what was consumed and written: the
// whole input on 0; everything before the character that stopped the call
// on RSCPETOOLONG (32, output full) and on every character error; nothing on
// a refusal of the entry (no object 2048, unsupported method 2048, object
// not matching the block 4096, in place above 512 bytes 16). The object is
// changed in place (noof_subst, ISO-2022 input state, a new lookup). No
// lock is taken; one object belongs to one thread at a time.
//
// Whole units or none: a call that cannot fit the next unit's whole output
// takes nothing of it and returns 32 with the cursors at the unit's start,
// so a caller whose call took nothing grows its room. A unit is one
// character's output (a surrogate pair is one), and outside the restartable
// mode an ISO-2022 shifted run: in the input from the escape that shifted
// it (a stop inside leaves the cursors at that escape, since every such call
// starts unshifted), in the output from the escape a call wrote to its
// shift-back. The engine keeps nothing for the next call but the object's
// own fields (the input's shift in the restartable mode).
int rscpCConvert(rscpCObj_t *obj, ZOR_RAW **out, ZOR_RAW *out_end, const ZOR_RAW **in,
                 const ZOR_RAW *in_end);
// Encodes one Unicode value into the output code page of obj at *out (room
// up to end), *out advanced past the bytes. 0; RSCPETOOLONG ("F42") when the
// bytes do not fit (nothing written); RSCPENOCONV "character not possible"
// ("CPP") without a mapping and without substitution, "character number out
// of range" ("F40") above the cache's highest code point. The output side
// must be looked up (rscpieu__InitEncodeU4).
int rscpeu__EncodeU4(rscpCObj_t *obj, ZOR_RAW **out, ZOR_RAW *end, uint32_t u);
// Makes the output side looked up and current (may reorganise the cache and
// look the object up again); 0 or the code of the lookup, "missing char code
// param" (2048) when out_no stays 0.
int rscpieu__InitEncodeU4(rscpCObj_t *obj);
// The checked forms: object, cache state, lookup, then the encoder; the
// calling thread's counters grow by one character and its bytes.
int rscpCEncodeU4(rscpCObj_t *obj, ZOR_RAW **out, ZOR_RAW *end, uint32_t u);
int rscpCEncodeZor(rscpCObj_t *obj, ZOR_RAW **out, ZOR_RAW *end, uint16_t n);
// rscpCEncodeZor into buffer[0 .. *size); *size := bytes written.
int rscpec_encode_char(ZOR_RAW *buffer, int *size, uint16_t n, rscpCObj_t *obj);
// ZOR character number <-> Unicode through the cache's TCP01 map.
int rscpIdToU4FromZor(uint32_t *u, uint16_t n);
int rscpIdToZorFromU4(uint16_t *n, uint32_t u);
// For an object that converts with the table walk (method tab): the number
// of input bytes 0x00-0x7F that are not a character of their own there (that
// start a longer code, a shift or a rule), at most 4, those bytes in others;
// every other byte of that range then converts alone, whatever comes before
// or after it. -1 for other methods, more such bytes, or an object that does
// not match the cache. Outputs are not looked at.
int rscpCAsciiAlone(rscpCObj_t *obj, uint8_t others[4]);
// Not implemented ("F4C", RSCPEINTERN, a line on stderr).
int rscpCDecodeU4(rscpCObj_t *obj);

// The slow path's and the older callers' substitute writer: with use_c_subst
// the substitute (and with h_mbc_copy 3 one more per further byte up to
// srcEnd), else with use_1_copy the bytes src..srcEnd copied; noof_subst + 1.
// 0 done, 1 encoder error (code in *rc), 2 output full, 3 neither mode.
int write_subst_or_copy(rscpCObj_t *obj, ZOR_RAW **out, ZOR_RAW *outEnd, const ZOR_RAW *srcEnd,
                        const ZOR_RAW *src, int *rc);

// Range rule records (rscpRuleInfo_t of the cache header). Out: 0 with
// *written = n; 1 room below n, 2 value below the base, 3 above the
// highest, 4 bad n. In: 0 with *u; 1 too few bytes or a byte outside its
// bounds, 3 below the lowest, 4 above the highest, 5 bad n.
int XMLRuleOut(const rscpRuleInfo_t *rule, uint32_t u, ZOR_RAW *out, int *written, int room);
int XMLRuleIn(const rscpRuleInfo_t *rule, uint32_t *u, const ZOR_RAW *bytes, int available);

// ======================================================== engine inside

// One call of rscpCConvert. The frame fills every field before a method
// runs; methods advance in and out and read the rest.
struct rscpCvCall {
  rscpCObj_t *obj;
  int method;        // the method running (an l_ method runs as its plain twin)
  rscpThrMem_t *tm;  // the calling thread's converter memory
  // The block while the call reads tables (null for the methods without a
  // prologue until rscpcvTables was asked for it).
  const uint8_t *ccc;
  const ZOR_RAW *in0;  // input at the start of the call (maybe a local copy)
  const ZOR_RAW *in;   // first byte not consumed
  const ZOR_RAW *inEnd;
  ZOR_RAW *out0;  // output at the start of the call
  ZOR_RAW *out;   // first byte not written
  ZOR_RAW *outEnd;
  int inLen, outLen;  // lengths of the call, for error parameters
  // Checked views of the object's tables (valid while ccc is set): the root
  // T1 (in_no), the output T2 (out_no), the bounds of the T1/T3 area in
  // bytes from the base, the end of the block, the highest code point.
  const uint32_t *root;
  const uint16_t *t2;
  uint32_t t1First, t1End, cccLen, maxU, end_t2, end_t7;
  bool noFill;  // a helper ended the call with success and no fill
  bool held;    // the frame holds a read section
  // The input's shifted run: where the escape that shifted it began, the
  // output and the substitute count there (null when unshifted).
  const ZOR_RAW *runIn;
  ZOR_RAW *runOut;
  uint32_t runSubst;
  // The output's shifted run this call writes (rscpcve.cpp): where its
  // shift-back ends (null: none yet), and where the shift-back began that
  // the character which did not fit would have gone on from (null: the
  // stop came outside a run).
  ZOR_RAW *jisEnd;
  ZOR_RAW *jisOpen;
  // The restartable mode's run that the call before left open: its
  // shift-back is owed until a character of a set goes on from it.
  bool owed;
};

// A conversion method: converts from c->in, advancing c->in past what it
// consumed and c->out past what it wrote. Returns 0 when the input is used
// up at a character boundary (the frame then counts, fills and clears the
// shift state), or the result of a helper that ended the call (cursors
// already placed by that helper). A method never records "output full",
// "input character broken" or "character not convertable" itself: it calls
// the helpers below.
typedef int (*rscpCvMethod_t)(rscpCvCall *c);

// A per-thread table of entries stamped with the number of the tables they
// were found for takes the next number (a wrap clears the entries).
template <class Stamp, class Entry, size_t N>
inline void rscpcvNextStamp(Stamp &stamp, Entry (&entry)[N]) {
  if (++stamp == 0) {
    memset(entry, 0, sizeof entry);
    stamp = 1;
  }
}

// Keeps v in a register the compiler cannot see into, so that two loads of
// neighbouring fields are not joined into one wide load (which waits for
// the two narrow stores before it to leave).
template <class T>
inline void rscpcvApart(T &v) {
#if defined(__GNUC__)
  __asm__("" : "+r"(v));
#else
  (void)v;
#endif
}

// The most bytes the Unicode forms convert through an aligned local area
// when the caller's buffer is not aligned to their unit.
constexpr long rscpcvDetour = 1024;

// The result of a helper that lets the method go on with the next character.
// Every other result (0 included) ends the call: return it at once.
constexpr int RSCPCV_GO = -1;

// Internal results of rscpcvEncode (below 0, never returned to callers).
constexpr int RSCPCV_NOMAP = -2;  // no output mapping; nothing written
constexpr int RSCPCV_FULL = -3;   // the bytes do not fit; nothing written
constexpr int RSCPCV_STOP = -4;   // drop mode ".=stop": the character is not convertible

// Output full at c->in (the first character not converted). With fill mode
// 3/4 and only input blanks left: 0, c->in := inEnd, c->noFill set.
// Otherwise records "convert output buffer overflow" and returns 32.
int rscpcvFull(rscpCvCall *c);

// The input ends inside a character that starts at c->in. "m=like_miss":
// the substitute is written (whatever use_c_subst says, noof_subst + 1),
// c->in := inEnd, 0 (or 32 through rscpcvFull, or an encoder code). The
// stopping modes record "input character broken" and return 512.
int rscpcvBroken(rscpCvCall *c);

// A character of len input bytes at c->in that cannot be converted:
// use_c_subst writes `substitutes` substitutes (at least 1), use_1_copy
// copies the len bytes, each counting 1 in noof_subst; then c->in += len and
// RSCPCV_GO. Neither mode: "character not convertable" (2048). No room:
// rscpcvFull. An encoder error is returned as it is.
int rscpcvMiss(rscpCvCall *c, int len, int substitutes);
// The number of substitutes for a missed character of n units of the input
// (n / in_space.len when n >= 2 and h_mbc_copy is 2 or 3, else 1).
int rscpcvSubstCount(const rscpCvCall *c, int n);
// Records "character not convertable" for len bytes at c->in; 2048.
int rscpcvNotConv(rscpCvCall *c, int len);
// Copies len input bytes unchanged (not counted): c->in += len, RSCPCV_GO,
// or rscpcvFull.
int rscpcvCopy(rscpCvCall *c, int len);

// The end of a call around a run the restartable mode leaves open or finds
// open (rscpcve.cpp), while the call holds the tables: a stop inside a run
// takes the run's shift-back off again and keeps the set open in the object;
// a run found open and not gone on from gets its shift-back before what the
// call wrote. rc is the method's result; returns the call's result.
int rscpcvOpenRun(rscpCvCall *c, int rc, const ZOR_RAW *in0, uint32_t subst0);
// The set whose escape begins the len bytes at p (-1: none), and the length
// of a set's escape and shift-back (0 for a set the tables do not have; the
// shift-back's bytes in *bytes when asked for).
int rscpcv2022SetAt(const rscpCvCall *c, const ZOR_RAW *p, long len);
int rscpcv2022Escape(const rscpCvCall *c, int d);
int rscpcv2022Back(const rscpCvCall *c, int d, const ZOR_RAW **bytes = nullptr);

// Writes the Unicode value u through the output T2/T3 (and its rules) at
// c->out: 0, RSCPCV_NOMAP, RSCPCV_FULL, RSCPCV_STOP, or a recorded code (an
// unknown rule id: RSCPEINTERN). A value above maxU has no mapping.
int rscpcvEncode(rscpCvCall *c, uint32_t u);
// The encoder's rules for u inside a call: above the highest code point
// "character number out of range" (2048); without a mapping the substitute
// (use_c_subst, u not the substitute itself; noof_subst + 1) or "character
// not possible" (2048); no room "char code longer than output buffer" (32),
// nothing written. 0 or the recorded code.
int rscpcvEncodeChar(rscpCvCall *c, uint32_t u);
// The output step of a character of len input bytes at c->in with the value
// u: rscpcvEncode; a missing code goes to the tab_mbcopy copy or rscpcvMiss
// (one substitute; with h_mbc_copy 3 one per input byte of a character the
// table walk read, `walked`), no room to rscpcvFull, the drop stop to
// rscpcvNotConv. On success c->in += len and RSCPCV_GO.
int rscpcvPutU4(rscpCvCall *c, uint32_t u, int len, bool walked);

// Writes the substitute (subst_code_U4) at c->out, counting noof_subst + 1:
// RSCPCV_GO, rscpcvFull, or the encoder's code. Loads the output side when
// the call holds no tables yet (rscpcvTables).
int rscpcvSubst(rscpCvCall *c);

// Makes the output side usable for a method that runs without a prologue:
// when c->ccc is null, looks the output side up (no read section held while
// it does) and then holds the block. 0 or the lookup's code.
int rscpcvTables(rscpCvCall *c);

// One character through the input T1 tree from c->in (the root in_no), with
// its rules, length bits, shortcut entries, misses and the end of the input,
// written through the output step. RSCPCV_GO with c->in past the character,
// or the end of the call. The multi-byte methods call it for the characters
// they do not handle themselves.
int rscpcvWalkOne(rscpCvCall *c);

// The T1 of an index when it lies inside the table area of the block, else
// null (the object and the block come from outside and are checked). Inline:
// the walks call them per character.
inline const uint32_t *rscpcvT1(const rscpCvCall *c, uint32_t index) {
  const uint64_t off = static_cast<uint64_t>(index) * RSCP_T1_SIZE;
  if (index == 0 || off < c->t1First || off + RSCP_T1_SIZE > c->t1End) return nullptr;
  return reinterpret_cast<const uint32_t *>(c->ccc + off);
}
// The T3 of a T2 entry (0x8000 + index) when inside the block, else null.
inline const uint32_t *rscpcvT3(const rscpCvCall *c, uint16_t t2entry) {
  const uint32_t off = static_cast<uint32_t>(t2entry & 0x7FFF) * RSCP_T3_SIZE;
  if (off < c->t1First || off + RSCP_T3_SIZE > c->t1End) return nullptr;
  return reinterpret_cast<const uint32_t *>(c->ccc + off);
}

// ----------------------------------------------------- the flat tables
//
// Double-byte pages convert through flat tables built from the loaded
// tables: the pair rows of a pair of tables (the output of every two-byte
// character whose first byte leads to a second table, 256 x 256 entries,
// and of every byte that is a character of its own) and the flat codes of
// an output table (the code of one to three bytes of every unit of the BMP,
// 65536 entries; UTF-16 into single-byte pages reads them too). They belong to the block whose
// tables they flatten: built once per block and pair when a converter is
// activated (or when a call meets a block without them, after a rebuild),
// shared by every thread, and freed when the block is freed. A table that
// cannot be had (no memory, too many pairs) is none: the methods then take
// the walk, with the same output.

// The pair rows of the call's tables (rscpcvt.cpp fills them): row b, entry
// b2 holds the output of the pair b b2 as the fast path stores it (length
// in bits 24-31, bytes from bit 0 up), 0 where the walk takes the pair;
// after the rows, entry 0x10000 + b the output of byte b when it leads to no
// pairs and is a character of its own with a short fixed output, else 0.
// Null for pages of a single-byte family, when no first byte leads to
// pairs, or when the rows cannot be had.
constexpr size_t kPairRowsSize = 0x10000 + 256;
const uint32_t *rscpcvPairRows(const rscpCvCall *c);
// The flat codes of the call's output tables (rscpcvu.cpp fills them):
// entry u the code of one to three bytes of the unit u (stored as above),
// 0 for any other output. Null when they cannot be had.
const uint32_t *rscpcvFlatCodes(const rscpCvCall *c);
// Builds what the method of an activated object will read (nothing for
// other methods); failures leave the walk to the calls.
void rscpcvPrepare(rscpCObj_t *obj);
// The tables kept for a block, freed; called when the block itself is.
void rscpcvDropFlat(const void *block);
// The number of flat tables the store holds (all blocks).
int rscpcvFlatCount();
// Off: every call takes the walk where it would read a flat table (tests
// hold the two against each other).
void rscpcvFlatUse(bool on);
// The builders, for the store (null: none). The caller frees with delete[].
uint32_t *rscpcvBuildPairRows(const rscpCvCall *c);
uint32_t *rscpcvBuildFlatCodes(const rscpCvCall *c);

// Refuses the call's method ("unsupported table/NLS codepages pair", 2048).
int rscpcvRefuse(rscpCvCall *c);

// Records an engine error (source 'C', every code expected) and returns rc.
int rscpcvError(int rc, int location, const ZOR_UC *text, const ZOR_UC *key, const ZOR_UC *p1,
                const ZOR_UC *p2 = nullptr);

// printf into a system-character buffer of size characters (7-bit text).
void rscpcvFmt(ZOR_UC *dst, int size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// ISO-2022 input shift state of the object (0 unshifted, else the group);
// a group other than 0 opens a shifted run at c->in (the escape).
void rscpcvSetIn2022(rscpCvCall *c, uint32_t group);

// ------------------------------------------------------------- the methods

// Table walk and single-byte methods (rscpcvt.cpp).
int rscpcv_direct(rscpCvCall *c);
int rscpcv_tab(rscpCvCall *c);
int rscpcv_tab_mbtunnel(rscpCvCall *c);
int rscpcv_tab_mbcopy(rscpCvCall *c);
int rscpcv_1B_to_1B(rscpCvCall *c);

// Unicode forms without tables (rscpcvu.cpp).
int rscpcv_U2_to_U8(rscpCvCall *c);
int rscpcv_U2sw_to_U8(rscpCvCall *c);
int rscpcv_U8_to_U2(rscpCvCall *c);
int rscpcv_U8_to_U2sw(rscpCvCall *c);
int rscpcv_U4_to_U8(rscpCvCall *c);
int rscpcv_U4sw_to_U8(rscpCvCall *c);
int rscpcv_U8_to_U4(rscpCvCall *c);
int rscpcv_U8_to_U4sw(rscpCvCall *c);
int rscpcv_U6_to_U8(rscpCvCall *c);
int rscpcv_U6sw_to_U8(rscpCvCall *c);
int rscpcv_U8_to_U6(rscpCvCall *c);
int rscpcv_U8_to_U6sw(rscpCvCall *c);
int rscpcv_U2_swap(rscpCvCall *c);
int rscpcv_U4_swap(rscpCvCall *c);
int rscpcv_BRUTE_A_U2B(rscpCvCall *c);
int rscpcv_BRUTE_A_U2L(rscpCvCall *c);
int rscpcv_BRUTE_U2B_A(rscpCvCall *c);
int rscpcv_BRUTE_U2L_A(rscpCvCall *c);
int rscpcv_A7_to_U6(rscpCvCall *c);
int rscpcv_A7_to_U6sw(rscpCvCall *c);
// UTF-16 input through the output tables (rscpcvu.cpp; table methods).
int rscpcv_nu16be_get_tab(rscpCvCall *c);
int rscpcv_nu16le_get_tab(rscpCvCall *c);
int rscpcv_ncu16get_tab(rscpCvCall *c);
int rscpcv_su16get_tab(rscpCvCall *c);

// East Asian multi-byte and ISO-2022 (rscpcvm.cpp; table methods).
int rscpcv_mbconv_tab(rscpCvCall *c);
int rscpcv_mbget_tab(rscpCvCall *c);
int rscpcv_mbs16_tab(rscpCvCall *c);
int rscpcv_2022_tab(rscpCvCall *c);
int rscpcv_mbconv_2022tab(rscpCvCall *c);
