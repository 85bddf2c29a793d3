// Unicode-form methods and UTF-16 input methods of the conversion engine:
// their edge vectors, random valid text against Python's codecs, and the
// split-anywhere property of every method family.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "krn/rscp/converter/rscpc.h"
#include "krn/rscp/engine/rscpcv.h"
#include "krn/rscp/characters/rscpicon.h"
#include "krn/rscp/cache/rscpmi.h"
#include "krn/rscp/core/rscpnm.h"
#include "tests/krn/rscp/rscp_cache.h"
#include "tests/krn/rscp/rscp_text.h"
#include "tests/krn/rscp/rscpcv_harness.h"
#include "tests/include/uctest.h"

using namespace rscptest;

namespace {

using Cps = std::vector<uint32_t>;

// Fixture for the tests below. A fatal failure in SetUp keeps gtest from running the test body, so
// no test works on a library that failed to initialise.
class Uni : public Cache {
 protected:
  void SetUp() override {
    Cache::SetUp();
    ASSERT_EQ(rscpi_init(-1), 0);
  }

 public:
  // Public because Check, a free function outside the fixture, prints this text when a return code
  // differs.
  static std::string Last() { return LastText(); }
};

// The tests fill this by position and often give only the first values, so the order of the fields
// is part of every such initialiser. All fields are int, so swapping two would still compile:
// {rscpCtrlCodeCv_illegal, 0, 1} means ctrl, own and subst, and leaves broken and fill at their
// defaults.
struct Modes {
  int ctrl = rscpCtrlCodeCv_try;
  int own = rscpZOROwnChCv_ignore;
  int subst = 0;  // rscpCInit's mode: 0 none, 1 substitute, 3 copy
  int broken = rscpbroken_stop_finally;
  int fill = rscpfill_never;
};

// An activated object of the pair; fails the test when the method differs.
rscpCObj_t Make(const char *in, const char *out, int method, Modes m = {}) {
  // The control-code and own-character settings go in between rscpCInit and rscpCActivate, and the
  // method expected afterwards depends on them: 4103 to 1100 is nu16le_get_tab with ctrl at try,
  // but ncu16get_tab with ctrl at illegal. The checks are EXPECT because gtest's ASSERT needs a
  // void function, so a caller gets the object even after a failure.
  rscpCObj_t o;
  EXPECT_EQ(rscpCInit(&o, Widen(in).c_str(), Widen(out).c_str(), m.subst, m.broken, m.fill), 0);
  rscpCSetCtrlCodeCv(&o, m.ctrl);
  rscpCSetZOROwnChCv(&o, m.own);
  EXPECT_EQ(rscpCActivate(&o), 0) << in << "->" << out;
  EXPECT_EQ(o.method, method) << in << "->" << out << " " << Narrow(rscpnm__name_method(o.method));
  return o;
}

using Bytes = std::string;

// Builds bytes from numbers, so that input can hold NUL and values above 0x7F. A plain string
// literal turned into a std::string would end at its first NUL.
Bytes B(std::initializer_list<int> v) {
  Bytes b;
  for (int c : v) b.push_back(static_cast<char>(c));
  return b;
}
// For text without a NUL; anything that contains one has to go through B.
Bytes S(const std::string &s) { return s; }

// One call with the input starting inShift and the output outShift bytes
// after an 8-byte boundary (misaligned buffers); nothing may be written
// behind the room.
Result ConvertAt(rscpCObj_t *o, const Bytes &in, size_t room, size_t inShift, size_t outShift) {
  // The uint64_t elements give an aligned base, so adding the shift yields exactly the wanted
  // misalignment. The output gets words to spare for the 8 guard bytes: room 100 with shift 1
  // allocates 101 / 8 + 4 = 16 words, 128 bytes, of which 1 + 100 + 8 = 109 are used.
  std::vector<uint64_t> ib((in.size() + inShift) / 8 + 2), ob((room + outShift) / 8 + 4);
  uint8_t *ip = reinterpret_cast<uint8_t *>(ib.data()) + inShift;
  uint8_t *op = reinterpret_cast<uint8_t *>(ob.data()) + outShift;
  if (!in.empty()) std::memcpy(ip, in.data(), in.size());
  // The pattern covers the room and 8 bytes behind it. Those last 8 must still hold 0xA5 after the
  // call, otherwise the engine wrote past the end it was given.
  std::memset(op, 0xA5, room + 8);
  const ZOR_RAW *i = ip;
  ZOR_RAW *d = op;
  Result r;
  // The engine moves the two cursors i and d; ip and op keep the starts. The differences are the
  // bytes consumed and written, and they count on an error too, when the part before the stop is
  // already converted.
  r.rc = rscpCConvert(o, &d, op + room, &i, ip + in.size());
  for (int k = 0; k < 8; ++k) EXPECT_EQ(op[room + k], 0xA5) << "written behind the room";
  r.consumed = static_cast<int>(i - ip);
  r.out.assign(reinterpret_cast<char *>(op), reinterpret_cast<char *>(d));
  return r;
}

// ------------------------------------------------------------- edge vectors

struct Edge {
  // One call and all that is expected of it. room, consumed and both shifts are in bytes, not
  // characters. output and consumed are compared for failing calls as well, which pins down where
  // the engine stops and what it has delivered by then.
  const char *what, *in, *out;
  int method;
  Modes modes;
  Bytes input;
  size_t room, inShift, outShift;
  int rc;
  size_t consumed;
  Bytes output;
  uint32_t substs;
};

void Check(const Edge &e) {
  SCOPED_TRACE(e.what);
  // A new object for each vector, so that the substitution count compared at the end belongs to
  // this one call.
  rscpCObj_t o = Make(e.in, e.out, e.method, e.modes);
  Result r = ConvertAt(&o, e.input, e.room, e.inShift, e.outShift);
  EXPECT_EQ(r.rc, e.rc) << Uni::Last();
  EXPECT_EQ(r.consumed, static_cast<int>(e.consumed));
  EXPECT_EQ(r.out, e.output);
  EXPECT_EQ(o.noof_subst, e.substs);
}

TEST_F(Uni, EdgeVectorsOfTheUnicodeForms) {
  // kTry is the default Modes: control codes tried, no substitution, stop at broken input. The
  // others each change what their rows need.
  const Modes kTry, kSubst{rscpCtrlCodeCv_try, rscpZOROwnChCv_ignore, 1};
  const Modes kLikeMiss{rscpCtrlCodeCv_try, rscpZOROwnChCv_ignore, 1, rscpbroken_like_miss};
  const Modes kIllegal{rscpCtrlCodeCv_illegal}, kIllegalSubst{rscpCtrlCodeCv_illegal, 0, 1};
  const Modes kSpaces{rscpCtrlCodeCv_try, 0, 0, 0, rscpfill_spaces};
  const Modes kTrunc{rscpCtrlCodeCv_try, 0, 0, 0, rscpfill_and_trunc_spaces};
  const Modes kNulls{rscpCtrlCodeCv_try, 0, 0, 0, rscpfill_nulls};
  const Bytes abc16 = B({0x61, 0, 0x62, 0, 0x63, 0});
  // 1000 UTF-16 units, used to show that length matters for a misaligned address: 6 bytes from an
  // odd address convert, 2000 are refused with RSCPEINVAL and nothing is consumed. On the output
  // side it is the room that counts, not the text: "abc" is refused too when the odd output
  // address comes with 2000 bytes of room.
  const Bytes big(2000, 0x61);
  // Two orders of checks are fixed here. In A7_to_U6 with room for two units, the third byte E4
  // gives RSCPENOCONV and not RSCPETOOLONG, so the input is judged before the room. A surrogate
  // pair is written whole or not at all: with 4 bytes of room "A" takes 2, the pair needs 4, and
  // the call stops with RSCPETOOLONG after 1 input byte.
  const Edge cases[] = {
      {"five bytes of UCS-2: two units, then the cut unit", "4101", "4110", rscpm_U2_to_U8, kTry,
       B({0x41, 0, 0x42, 0, 0x43}), 16, 0, 0, RSCPEUNIQ, 4, S("AB"), 0},
      {"the same with m=like_miss", "4101", "4110", rscpm_U2_to_U8, kLikeMiss,
       B({0x41, 0, 0x42, 0, 0x43}), 16, 0, 0, 0, 5, S("AB#"), 1},
      {"UTF-8 into an odd output address of 100 bytes", "4110", "4103", rscpm_U8_to_U6, kTry,
       S("abc"), 100, 0, 1, 0, 3, abc16, 0},
      {"the same with 2000 bytes",
       "4110",
       "4103",
       rscpm_U8_to_U6,
       kTry,
       S("abc"),
       2000,
       0,
       1,
       RSCPEINVAL,
       0,
       {},
       0},
      {"UTF-16 from an odd input address", "4103", "4110", rscpm_U6_to_U8, kTry, abc16, 10, 1, 0, 0,
       6, S("abc"), 0},
      {"the same with 2000 bytes",
       "4103",
       "4110",
       rscpm_U6_to_U8,
       kTry,
       big,
       4000,
       1,
       0,
       RSCPEINVAL,
       0,
       {},
       0},
      {"UCS-4 from an address not a multiple of 4", "4105", "4110", rscpm_U4_to_U8, kTry,
       B({0x00, 0xF6, 0x01, 0, 0x41, 0, 0, 0}), 10, 2, 0, 0, 8, B({0xF0, 0x9F, 0x98, 0x80, 0x41}),
       0},
      {"UCS-4 into an address not a multiple of 4", "4110", "4104", rscpm_U8_to_U4sw, kTry, S("A"),
       8, 0, 2, 0, 1, B({0, 0, 0, 0x41}), 0},
      {"U2_swap of 5 bytes into 10", "4102", "4103", rscpm_U2_swap, kTry, B({0, 0x41, 0, 0x42, 0}),
       10, 0, 0, RSCPEUNIQ, 4, B({0x41, 0, 0x42, 0}), 0},
      {"U2_swap into 3 bytes", "4103", "4102", rscpm_U2_swap, kTry, B({0x41, 0, 0x42, 0}), 3, 0, 0,
       RSCPETOOLONG, 2, B({0, 0x41}), 0},
      {"U4_swap of 6 bytes", "4104", "4105", rscpm_U4_swap, kTry, B({0, 1, 0xF6, 0, 0, 0}), 8, 0, 0,
       RSCPEUNIQ, 4, B({0, 0xF6, 1, 0}), 0},
      {"A7_to_U6 of ab E4 without substitution", "1101", "4103", rscpm_A7_to_U6, kTry,
       B({0x61, 0x62, 0xE4}), 6, 0, 0, RSCPENOCONV, 2, B({0x61, 0, 0x62, 0}), 0},
      {"the same with room for two units", "1101", "4103", rscpm_A7_to_U6, kTry,
       B({0x61, 0x62, 0xE4}), 4, 0, 0, RSCPENOCONV, 2, B({0x61, 0, 0x62, 0}), 0},
      {"the same through the local buffer", "1101", "4103", rscpm_A7_to_U6, kTry,
       B({0x61, 0x62, 0xE4}), 6, 0, 1, RSCPENOCONV, 2, B({0x61, 0, 0x62, 0}), 0},
      {"A7_to_U6 substitutes the low 16 bits", "1101", "4103", rscpm_A7_to_U6, kSubst,
       B({0x61, 0xE4}), 4, 0, 0, 0, 2, B({0x61, 0, 0x23, 0}), 1},
      {"A7_to_U6sw with 3 bytes of room", "1101", "4102", rscpm_A7_to_U6sw, kTry, S("ab"), 3, 0, 1,
       RSCPETOOLONG, 1, B({0, 0x61}), 0},
      {"A7_to_U6sw substitutes high byte first", "1101", "4102", rscpm_A7_to_U6sw, kSubst,
       B({0x80}), 2, 0, 0, 0, 1, B({0, 0x23}), 1},
      {"a control code into UTF-8 with i=illegal", "4103", "4110", rscpm_U6_to_U8, kIllegal,
       B({0x41, 0, 0x0A, 0, 0x42, 0}), 8, 0, 0, RSCPENOCONV, 2, S("A"), 0},
      {"the same substituted", "4103", "4110", rscpm_U6_to_U8, kIllegalSubst,
       B({0x41, 0, 0x0A, 0, 0x42, 0}), 8, 0, 0, 0, 6, S("A#B"), 1},
      {"a lone high surrogate in the middle, substituted", "4103", "4110", rscpm_U6_to_U8, kSubst,
       B({0x00, 0xD8, 0x41, 0}), 8, 0, 0, 0, 4, S("#A"), 1},
      {"a high surrogate at the end", "4102", "4110", rscpm_U6sw_to_U8, kSubst,
       B({0, 0x41, 0xD8, 0x3D}), 8, 0, 0, RSCPEUNIQ, 2, S("A"), 0},
      {"UTF-8 beyond UCS-2, substituted", "4110", "4101", rscpm_U8_to_U2, kSubst,
       B({0xF0, 0x9F, 0x98, 0x80, 0x41}), 8, 0, 0, 0, 5, B({0x23, 0, 0x41, 0}), 1},
      {"a UTF-8 control byte refused with i=illegal", "4110", "4100", rscpm_U8_to_U2sw, kIllegal,
       B({0x41, 0x09}), 8, 0, 0, RSCPENOCONV, 1, B({0, 0x41}), 0},
      {"UTF-8 cut inside a character", "4110", "4105", rscpm_U8_to_U4, kTry, B({0x41, 0xE2, 0x82}),
       12, 0, 0, RSCPEUNIQ, 1, B({0x41, 0, 0, 0}), 0},
      {"the output full before the next unit", "4110", "4102", rscpm_U8_to_U6sw, kTry, S("abc"), 5,
       0, 0, RSCPETOOLONG, 2, B({0, 0x61, 0, 0x62}), 0},
      {"a pair needs two units of room", "4110", "4103", rscpm_U8_to_U6, kTry,
       B({0x41, 0xF0, 0x9F, 0x98, 0x80}), 4, 0, 0, RSCPETOOLONG, 1, B({0x41, 0}), 0},
      {"UCS-4 with bit 31 into UTF-8", "4104", "4110", rscpm_U4sw_to_U8, kTry,
       B({0, 0, 0, 0x41, 0x80, 0, 0, 0}), 8, 0, 0, RSCPENOCONV, 4, S("A"), 0},
      // The engine's fill and blank truncation around the members.
      {"the rest filled with UTF-16 blanks", "4110", "4103", rscpm_U8_to_U6, kSpaces, S("ab"), 8, 0,
       0, 0, 2, B({0x61, 0, 0x62, 0, 0x20, 0, 0x20, 0}), 0},
      {"an odd rest for UTF-16 blanks", "4110", "4103", rscpm_U8_to_U6, kSpaces, S("ab"), 7, 0, 0,
       RSCPEUNIQ, 2, B({0x61, 0, 0x62, 0}), 0},
      {"trailing input blanks dropped when the output is full", "4110", "4102", rscpm_U8_to_U6sw,
       kTrunc, S("ab  "), 4, 0, 0, 0, 4, B({0, 0x61, 0, 0x62}), 0},
      {"the rest filled with nulls through the local buffer", "1101", "4103", rscpm_A7_to_U6,
       kNulls, S("a"), 5, 0, 1, 0, 1, B({0x61, 0, 0, 0, 0}), 0},
  };
  for (const Edge &e : cases) Check(e);
}

// Through the aligned local copies the thread counters count what the
// caller's cursors moved, once.
TEST_F(Uni, ThreadCountersThroughTheLocalCopies) {
  // Each row has an odd address on the side with 2-byte units, which sends the call through the
  // local copy. The last two numbers are the expected growth of the counters: "abc" is 3 bytes in
  // and 6 out, and counting both the copy and the caller's buffer would show 6 and 12.
  struct Case {
    const char *in, *out;
    int method;
    Bytes input;
    size_t inShift, outShift;
    uint64_t bytesIn, bytesOut;
  } cases[] = {
      {"4110", "4103", rscpm_U8_to_U6, S("abc"), 0, 1, 3, 6},
      {"4103", "4110", rscpm_U6_to_U8, B({0x61, 0, 0x62, 0}), 1, 0, 4, 2},
      {"1101", "4103", rscpm_A7_to_U6, S("ab"), 0, 1, 2, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    rscpCObj_t o = Make(c.in, c.out, c.method);
    rscpThrMem_t *tm = rscpgtm__get_thread_mem();
    // The counters may already hold amounts from earlier work on this thread, so the test compares
    // differences.
    const uint64_t in0 = tm->pendingBytesIn, out0 = tm->pendingBytesOut;
    Result r = ConvertAt(&o, c.input, 64, c.inShift, c.outShift);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(tm->pendingBytesIn - in0, c.bytesIn);
    EXPECT_EQ(tm->pendingBytesOut - out0, c.bytesOut);
  }
}

TEST_F(Uni, ErrorTextsOfTheUnicodeForms) {
  struct Case {
    const char *in, *out;
    // ctrl is Modes::ctrl as a plain number. Only the row with the control unit 0x0A uses 0, and
    // it expects that unit to be refused.
    int method, ctrl;
    Bytes input;
    size_t room, outShift;
    const char *key, *text;
  } cases[] = {
      {"4110", "4103", rscpm_U8_to_U6, 1, S("abc"), 2000, 1, "CP7",
       "Unicode requires aligned addresses"},
      {"4102", "4103", rscpm_U2_swap, 1, B({0, 0x41, 0}), 4, 0, "F40", "Unicode and odd bytes"},
      {"1101", "4103", rscpm_A7_to_U6, 1, B({0xE4}), 4, 0, "F40", "Input is not 7-bit"},
      {"4103", "4110", rscpm_U6_to_U8, 0, B({0x0A, 0}), 4, 0, "F40", "character not convertable"},
      {"4110", "4103", rscpm_U8_to_U6, 1, B({0xE2, 0x82}), 4, 0, "F40", "input character broken"},
      {"4110", "4103", rscpm_U8_to_U6, 1, S("ab"), 2, 0, "F39", "convert output buffer overflow"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Modes m;
    m.ctrl = c.ctrl;
    rscpCObj_t o = Make(c.in, c.out, c.method, m);
    // Cleared before each call, so that the key and text read afterwards cannot be left over from
    // the row before or from Make.
    rscpce_clear_error();
    // The result is dropped on purpose: return codes and positions are covered by the edge
    // vectors, here only the recorded key and text count.
    ConvertAt(&o, c.input, c.room, 0, c.outShift);
    EXPECT_EQ(LastKey(), c.key);
    EXPECT_EQ(LastText(), c.text);
  }
}

TEST_F(Uni, BruteConversionsWhenTheProfileAsksForThem) {
  // This has to be set before Check activates its objects, since the profile value is what makes
  // these pairs use the BRUTE methods that Make insists on.
  Params()["rscp/shortcut_many_converters"] = "1";
  // All rows return 0, even where input is left over. Room 8 holds four units, so 4 of the 10
  // bytes are consumed. In the third row 30 41 gives "A" and D8 42 gives "B", the high byte being
  // dropped unchecked, and the single byte 43 stays unread.
  const Edge cases[] = {
      {"10 bytes into 8",
       "1100",
       "4103",
       rscpm_BRUTE_A_U2L,
       {},
       S("abcdefghij"),
       8,
       0,
       0,
       0,
       4,
       B({0x61, 0, 0x62, 0, 0x63, 0, 0x64, 0}),
       0},
      {"high byte first, no check",
       "1100",
       "4102",
       rscpm_BRUTE_A_U2B,
       {},
       B({0xE4, 0x0A}),
       5,
       0,
       0,
       0,
       2,
       B({0, 0xE4, 0, 0x0A}),
       0},
      {"the second byte of each unit",
       "4100",
       "1100",
       rscpm_BRUTE_U2B_A,
       {},
       B({0x30, 0x41, 0xD8, 0x42, 0x43}),
       8,
       0,
       0,
       0,
       4,
       S("AB"),
       0},
      {"the first byte of each unit, room for one",
       "4105",
       "1100",
       rscpm_BRUTE_U2L_A,
       {},
       B({0x41, 0x30, 0x42, 0}),
       1,
       0,
       0,
       0,
       2,
       S("A"),
       0},
  };
  for (const Edge &e : cases) Check(e);
}

// The encoding of one code point through an object's output side.
Bytes Encoded(rscpCObj_t *o, std::initializer_list<uint32_t> cps) {
  // All code points go into one 64-byte buffer, with d moving on after each. Callers pass a copy
  // of their object, so that whatever the encoder records stays out of the object under test.
  ZOR_RAW out[64];
  ZOR_RAW *d = out;
  for (uint32_t u : cps) EXPECT_EQ(rscpCEncodeU4(o, &d, out + sizeof out, u), 0);
  return Bytes(reinterpret_cast<char *>(out), reinterpret_cast<char *>(d));
}

TEST_F(Uni, EdgeVectorsOfTheUtf16InputMethods) {
  // The modes also choose the method: with own characters ignored, ctrl at try gives the nu16
  // methods and ctrl at illegal gives ncu16get_tab; with own characters tried it is su16get_tab in
  // either case.
  const Modes kTry, kIllegal{rscpCtrlCodeCv_illegal};
  const Modes kTrySubst{rscpCtrlCodeCv_try, rscpZOROwnChCv_ignore, 1};
  const Modes kOwn{rscpCtrlCodeCv_try, rscpZOROwnChCv_try};
  const Modes kOwnCopy{rscpCtrlCodeCv_illegal, rscpZOROwnChCv_try, 3};
  const Modes kNoCtrlSubst{rscpCtrlCodeCv_illegal, rscpZOROwnChCv_ignore, 1};
  // The pair D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, hence the bytes 00 01 F6 00.
  // In the row "a control unit copied" the two raw bytes 00 09 of the unit go into the single-byte
  // page, so the output has three bytes, and the copy counts as one substitution.
  const Edge cases[] = {
      {"a surrogate pair", "4102", "4104", rscpm_nu16be_get_tab, kTry, B({0xD8, 0x3D, 0xDE, 0}), 8,
       0, 0, 0, 4, B({0, 1, 0xF6, 0}), 0},
      // U+D83D, encoded on its own, has no code in UCS-4.
      {"a high surrogate before another unit", "4102", "4104", rscpm_nu16be_get_tab, kTrySubst,
       B({0xD8, 0x3D, 0, 0x41}), 8, 0, 0, 0, 4, B({0, 0, 0, 0x23, 0, 0, 0, 0x41}), 1},
      {"the same without substitution",
       "4102",
       "4104",
       rscpm_nu16be_get_tab,
       kTry,
       B({0xD8, 0x3D, 0, 0x41}),
       8,
       0,
       0,
       RSCPENOCONV,
       0,
       {},
       0},
      {"a high surrogate with fewer than 4 bytes left", "4102", "4104", rscpm_nu16be_get_tab, kTry,
       B({0, 0x41, 0xD8, 0x3D, 0xDE}), 12, 0, 0, RSCPEUNIQ, 2, B({0, 0, 0, 0x41}), 0},
      {"three bytes", "4103", "4105", rscpm_nu16le_get_tab, kTry, B({0x41, 0, 0x42}), 8, 0, 0,
       RSCPEUNIQ, 2, B({0x41, 0, 0, 0}), 0},
      {"from an odd address", "4103", "4105", rscpm_nu16le_get_tab, kTry, B({0x41, 0, 0xE4, 0}), 8,
       1, 0, 0, 4, B({0x41, 0, 0, 0, 0xE4, 0, 0, 0}), 0},
      {"room for one character", "4103", "4105", rscpm_nu16le_get_tab, kTry, B({0x41, 0, 0x42, 0}),
       7, 0, 0, RSCPETOOLONG, 2, B({0x41, 0, 0, 0}), 0},
      {"a TAB through the tables", "4102", "1100", rscpm_nu16be_get_tab, kTry,
       B({0, 0x41, 0, 0x09, 0, 0x42}), 3, 0, 0, 0, 6, S("A\tB"), 0},
      {"a TAB not convertable", "4102", "1100", rscpm_ncu16get_tab, kIllegal,
       B({0, 0x41, 0, 0x09, 0, 0x42}), 3, 0, 0, RSCPENOCONV, 2, S("A"), 0},
      {"a TAB substituted", "4103", "1100", rscpm_ncu16get_tab, kNoCtrlSubst,
       B({0x41, 0, 0x85, 0, 0x42, 0}), 3, 0, 0, 0, 6, S("A#B"), 1},
      {"a missing character substituted by the encoder", "4103", "1100", rscpm_ncu16get_tab,
       kNoCtrlSubst, B({0x41, 0, 0xAC, 0x20}), 3, 0, 0, 0, 4, S("A#"), 1},
      {"a missing character without substitution", "4103", "1100", rscpm_nu16le_get_tab, kTry,
       B({0x41, 0, 0xAC, 0x20}), 3, 0, 0, RSCPENOCONV, 2, S("A"), 0},
      {"a control unit copied", "4102", "1100", rscpm_su16get_tab, kOwnCopy, B({0, 0x41, 0, 0x09}),
       4, 0, 0, 0, 4, B({0x41, 0, 0x09}), 1},
      {"a control unit with t=try", "4102", "1100", rscpm_su16get_tab, kOwn, B({0, 0x09}), 4, 0, 0,
       0, 2, S("\t"), 0},
  };
  for (const Edge &e : cases) Check(e);
}

TEST_F(Uni, IconSequencesOfSu16getTab) {
  // An icon the icon function knows is one character; otherwise the
  // introducer and the units follow one by one. The output side's own
  // encoding of the code points is the oracle.
  const Modes kOwnSubst{rscpCtrlCodeCv_try, rscpZOROwnChCv_try, 1};
  rscpCObj_t o = Make("4102", "1100", rscpm_su16get_tab, kOwnSubst);
  // Zero would turn the first row into a comparison with U+0000 and prove nothing about icons, so
  // the test stops here in that case.
  const int32_t icon = rscp__GetIcon_AA_i('0', '1');
  ASSERT_NE(icon, 0);
  // The third row ends in U+0131, whose low byte is 0x31, the digit "1". A lookup that took only
  // the low bytes of the units would wrongly find icon "01"; the full units have to be compared.
  struct Case {
    Bytes in;
    Cps cps;
  } cases[] = {
      {B({0xF8, 0xFD, 0, 0x30, 0, 0x31}), {static_cast<uint32_t>(icon)}},
      {B({0xF8, 0xFD, 0, 0x30, 0, 0x21}), {0xF8FD, 0x30, 0x21}},  // no icon "0!"
      {B({0xF8, 0xFD, 0, 0x30, 0x01, 0x31}), {0xF8FD, 0x30, 0x131}},
  };
  for (const Case &c : cases) {
    // The conversion and the expected bytes each start from their own copy of the activated
    // object, so neither affects the other or the next row.
    rscpCObj_t a = o;
    Result r = Convert(a, c.in, 32);
    EXPECT_EQ(r.rc, 0) << LastText();
    EXPECT_EQ(r.consumed, static_cast<int>(c.in.size()));
    rscpCObj_t b = o;
    Bytes want;
    // Code points the page lacks go through the encoder as well, so the substitute it writes for
    // them stands on both sides of the comparison.
    for (uint32_t u : c.cps) want += Encoded(&b, {u});
    EXPECT_EQ(r.out, want);
  }
}

TEST_F(Uni, ObjectAndTablesDisagree) {
  rscpCObj_t o = Make("4103", "1100", rscpm_ncu16get_tab, {rscpCtrlCodeCv_illegal});
  // Changed only after activation: the method and tables remain those of 4103 while the field
  // names another kind. The call must notice this before it consumes anything.
  o.in_major = NLS_UTF_8;
  Result r = Convert(o, B({0x41, 0}), 4);
  EXPECT_EQ(r.rc, RSCPEBADO);
  EXPECT_EQ(r.consumed, 0);
}

// ------------------------------------------------------------ random text

const char *const kForms[] = {"utf-8", "utf-16-le", "utf-16-be", "utf-32-le", "utf-32-be"};

// Python's codecs (surrogatepass) on several texts at once (one process,
// which is slow to start): every form of kForms of each text.
std::vector<std::map<std::string, Bytes>> Python(const std::vector<Cps> &texts) {
  // The texts travel to the script in a temporary file and the results come back through the pipe.
  // Each text is a 4-byte length in bytes followed by its code points as UTF-32-LE; each result is
  // a 4-byte length followed by the encoded bytes, text by text in the order of kForms.
  char path[] = "/tmp/rscpcvu_oracleXXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  Bytes raw;
  // Writes the low byte first whatever the host's order, as the script's '<I' and utf-32-le
  // expect.
  auto put32 = [&raw](uint32_t v) {
    for (int k = 0; k < 4; ++k) raw.push_back(static_cast<char>(v >> (8 * k)));
  };
  for (const Cps &t : texts) {
    put32(static_cast<uint32_t>(t.size() * 4));
    for (uint32_t c : t) put32(c);
  }
  EXPECT_EQ(write(fd, raw.data(), raw.size()), static_cast<ssize_t>(raw.size()));
  close(fd);
  // The script stands in double quotes for the shell, so it uses only single quotes itself. A
  // double quote, dollar sign or backtick added to it would be interpreted by the shell.
  std::string cmd =
      "python3 -c \"import sys,struct\n"
      "d=open(sys.argv[1],'rb').read(); i=0\n"
      "while i<len(d):\n"
      "  n=struct.unpack('<I',d[i:i+4])[0]; t=d[i+4:i+4+n].decode('utf-32-le','surrogatepass'); i+=4+n\n"
      "  for e in sys.argv[2:]:\n"
      "    b=t.encode(e,'surrogatepass'); sys.stdout.buffer.write(struct.pack('<I',len(b))+b)\n"
      "\" ";
  cmd += path;
  for (const char *f : kForms) cmd += std::string(" ") + f;
  std::vector<std::map<std::string, Bytes>> res(texts.size());
  FILE *p = popen(cmd.c_str(), "r");
  for (size_t i = 0; p != nullptr && i < texts.size(); ++i)
    for (const char *f : kForms) {
      // Read straight into a uint32_t, which agrees with the script's '<I' on a little-endian
      // host.
      uint32_t n = 0;
      // A short read leaves only the inner loop. The text's map then lacks forms, which the size
      // check at the end reports.
      if (fread(&n, 4, 1, p) != 1) break;
      Bytes b(n, '\0');
      if (n != 0 && fread(b.data(), 1, n, p) != n) break;
      res[i][f] = b;
    }
  // pclose waits for the script to end, so the file is removed only when nobody reads it any more.
  if (p != nullptr) pclose(p);
  unlink(path);
  // This one check catches a missing python3, a failing script and a cut pipe alike, because each
  // of them leaves at least one map without all its forms.
  for (const auto &m : res) EXPECT_EQ(m.size(), std::size(kForms)) << "python3 oracle";
  return res;
}

// The output of one call that must convert the whole input.
Bytes Whole(rscpCObj_t o, const Bytes &in) {
  // The object is taken by value, so the caller's stays as activated.
  Result r = Convert(o, in, Roomy(in));
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.consumed, static_cast<int>(in.size()));
  return r.out;
}

// inForm and outForm are keys into the maps that Python returns and must be spelt as in kForms:
// operator[] would add an empty text for an unknown key instead of failing.
struct Pair {
  const char *in, *out;
  int method;
  const char *inForm, *outForm;
};

TEST_F(Uni, RandomValidTextAgainstPython) {
  // UTF-8 and the 16- and 32-bit forms in both byte orders; UCS-2 gets BMP
  // text with lone surrogates, whose three-byte forms surrogatepass writes.
  const Pair wide[] = {
      {"4110", "4103", rscpm_U8_to_U6, "utf-8", "utf-16-le"},
      {"4110", "4102", rscpm_U8_to_U6sw, "utf-8", "utf-16-be"},
      {"4110", "4105", rscpm_U8_to_U4, "utf-8", "utf-32-le"},
      {"4110", "4104", rscpm_U8_to_U4sw, "utf-8", "utf-32-be"},
      {"4103", "4110", rscpm_U6_to_U8, "utf-16-le", "utf-8"},
      {"4102", "4110", rscpm_U6sw_to_U8, "utf-16-be", "utf-8"},
      {"4105", "4110", rscpm_U4_to_U8, "utf-32-le", "utf-8"},
      {"4104", "4110", rscpm_U4sw_to_U8, "utf-32-be", "utf-8"},
      {"4103", "4102", rscpm_U2_swap, "utf-16-le", "utf-16-be"},
      {"4105", "4104", rscpm_U4_swap, "utf-32-le", "utf-32-be"},
      // UTF-16 input through the output tables of UCS-4.
      {"4103", "4104", rscpm_nu16le_get_tab, "utf-16-le", "utf-32-be"},
      {"4102", "4105", rscpm_nu16be_get_tab, "utf-16-be", "utf-32-le"},
  };
  const Pair ucs2[] = {
      {"4110", "4101", rscpm_U8_to_U2, "utf-8", "utf-16-le"},
      {"4110", "4100", rscpm_U8_to_U2sw, "utf-8", "utf-16-be"},
      {"4101", "4110", rscpm_U2_to_U8, "utf-16-le", "utf-8"},
      {"4100", "4110", rscpm_U2sw_to_U8, "utf-16-be", "utf-8"},
  };
  // A fixed seed makes every run use the same texts, so a failure can be repeated.
  std::mt19937 rng(39);
  std::vector<Cps> texts;
  // The order of the pushes matters below: for each value of controls, text 2 * controls serves
  // the wide pairs and the next one the UCS-2 pairs.
  for (int controls = 0; controls < 2; ++controls) {
    texts.push_back(RandomText(rng, 2000, false, false, controls));
    texts.push_back(RandomText(rng, 2000, true, true, controls));
  }
  auto forms = Python(texts);
  ASSERT_EQ(forms.size(), 4u);
  for (int controls = 0; controls < 2; ++controls) {
    Modes m;
    // The texts of round 0 were drawn without control codes, so refusing them must change nothing
    // in the output; round 1 has them and tries to convert them.
    m.ctrl = controls ? rscpCtrlCodeCv_try : rscpCtrlCodeCv_illegal;
    SCOPED_TRACE(controls ? "t=try with control codes" : "i=illegal without control codes");
    auto &py = forms[2 * controls], &pb = forms[2 * controls + 1];
    for (const Pair &p : wide) {
      // With i=illegal the UTF-16 input pairs get ncu16get_tab, below.
      if (!controls && (p.method == rscpm_nu16le_get_tab || p.method == rscpm_nu16be_get_tab))
        continue;
      SCOPED_TRACE(std::string(p.in) + "->" + p.out);
      rscpCObj_t o = Make(p.in, p.out, p.method, m);
      EXPECT_EQ(Whole(o, py[p.inForm]), py[p.outForm]);
    }
    for (const Pair &p : ucs2) {
      SCOPED_TRACE(std::string(p.in) + "->" + p.out);
      rscpCObj_t o = Make(p.in, p.out, p.method, m);
      EXPECT_EQ(Whole(o, pb[p.inForm]), pb[p.outForm]);
    }
    if (!controls) {
      // The UTF-16 input method left out of the loop above: with control codes illegal this pair
      // activates as ncu16get_tab, and it must give the same UTF-32 text.
      rscpCObj_t o = Make("4103", "4104", rscpm_ncu16get_tab, m);
      EXPECT_EQ(Whole(o, py["utf-16-le"]), py["utf-32-be"]);
    }
  }
}

// --------------------------------------------------------- split anywhere

TEST_F(Uni, SplitAnywhere) {
  std::mt19937 rng(3911);
  // Both texts are drawn from one generator. The elements of a braced list are evaluated left to
  // right, so the texts are the same in every run.
  auto forms =
      Python({RandomText(rng, 60, false, false, true), RandomText(rng, 60, true, false, true)});
  ASSERT_EQ(forms.size(), 2u);
  auto &py = forms[0], &pb = forms[1];
  Bytes ascii;
  // 0x20 + 0..0x5E gives 0x20 to 0x7E, the printable 7-bit characters, so the A7 methods have
  // nothing to refuse.
  for (int i = 0; i < 80; ++i) ascii.push_back(static_cast<char>(0x20 + rng() % 0x5F));
  struct Case {
    const char *in, *out;
    int method;
    Bytes input;
    // Rows without a fifth value ignore own characters; only the su16get_tab row sets it, as that
    // method is chosen with own characters tried.
    int own = rscpZOROwnChCv_ignore;
  };
  const Case cases[] = {
      {"4110", "4103", rscpm_U8_to_U6, py["utf-8"]},
      {"4110", "4102", rscpm_U8_to_U6sw, py["utf-8"]},
      {"4110", "4105", rscpm_U8_to_U4, py["utf-8"]},
      {"4110", "4104", rscpm_U8_to_U4sw, py["utf-8"]},
      {"4110", "4101", rscpm_U8_to_U2, pb["utf-8"]},
      {"4110", "4100", rscpm_U8_to_U2sw, pb["utf-8"]},
      {"4103", "4110", rscpm_U6_to_U8, py["utf-16-le"]},
      {"4102", "4110", rscpm_U6sw_to_U8, py["utf-16-be"]},
      {"4105", "4110", rscpm_U4_to_U8, py["utf-32-le"]},
      {"4104", "4110", rscpm_U4sw_to_U8, py["utf-32-be"]},
      {"4101", "4110", rscpm_U2_to_U8, pb["utf-16-le"]},
      {"4100", "4110", rscpm_U2sw_to_U8, pb["utf-16-be"]},
      {"4102", "4103", rscpm_U2_swap, py["utf-16-be"]},
      {"4104", "4105", rscpm_U4_swap, py["utf-32-be"]},
      {"1101", "4103", rscpm_A7_to_U6, ascii},
      {"1101", "4102", rscpm_A7_to_U6sw, ascii},
      {"4103", "4104", rscpm_nu16le_get_tab, py["utf-16-le"]},
      {"4102", "4105", rscpm_nu16be_get_tab, py["utf-16-be"]},
      {"4103", "1100", rscpm_ncu16get_tab, py["utf-16-le"]},
      {"4102", "8000", rscpm_su16get_tab, py["utf-16-be"], rscpZOROwnChCv_try},
  };
  for (const Case &c : cases) {
    const std::string what = std::string(c.in) + "->" + c.out;
    Modes m;
    m.own = c.own;
    // The random text has characters that pages such as 1100 lack. Without substitution the call
    // on the whole text would already stop there, and there would be nothing to split.
    m.subst = 1;
    m.ctrl = c.method == rscpm_ncu16get_tab ? rscpCtrlCodeCv_illegal : rscpCtrlCodeCv_try;
    rscpCObj_t o = Make(c.in, c.out, c.method, m);
    ExpectSplitOutput(o, c.input, what);
    ExpectSplitInput(o, c.input, what);
  }
}

// The brute conversions end every call as a success, an output too short
// included, so a caller goes on while input is left.
TEST_F(Uni, BruteConversionsSplitAnywhere) {
  Params()["rscp/shortcut_many_converters"] = "1";
  std::mt19937 rng(3912);
  Bytes text;
  // The cast keeps the low 8 bits, so any byte value can occur. The odd length of 81 leaves a
  // single byte over for the 2-byte inputs, which is why the loop below runs up to whole.consumed
  // and not to the end of the text.
  for (int i = 0; i < 81; ++i) text.push_back(static_cast<char>(rng()));
  const struct {
    const char *in, *out;
    int method;
  } cases[] = {
      {"1100", "4102", rscpm_BRUTE_A_U2B},
      {"1100", "4103", rscpm_BRUTE_A_U2L},
      {"4100", "1100", rscpm_BRUTE_U2B_A},
      {"4101", "1100", rscpm_BRUTE_U2L_A},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.in) + "->" + c.out);
    const rscpCObj_t proto = Make(c.in, c.out, c.method);
    rscpCObj_t one = proto;
    const Result whole = Convert(one, text, Roomy(text));
    ASSERT_EQ(whole.rc, 0);
    for (int room = 0; room <= static_cast<int>(whole.out.size()); ++room) {
      rscpCObj_t o = proto;
      Bytes out;
      size_t at = 0;
      // As every call returns 0, the bound on the rounds is what ends the loop if no progress is
      // made. At room 0 the sizes go 0, 1, 2 and repeat, so a two-byte unit fits only in every
      // third call: 81 characters take 243 calls, within the 4 * 81 = 324 allowed.
      for (size_t round = 0; round < 4 * text.size() && at < static_cast<size_t>(whole.consumed);
           ++round) {
        const Result r = Convert(o, text.substr(at), room + static_cast<int>(round % 3));
        ASSERT_EQ(r.rc, 0);
        out += r.out;
        at += static_cast<size_t>(r.consumed);
      }
      // Also catches a loop that ran out of rounds, since its output would be shorter than the
      // whole.
      EXPECT_EQ(out, whole.out) << "room " << room;
    }
  }
}

// UCS-4 input reaches the output tables with any 32-bit value: values above
// the highest code point the tables cover have no mapping (substituted
// here), whatever bits they carry.
TEST_F(Uni, Ucs4ValuesAboveTheTablesIntoASingleBytePage) {
  rscpCObj_t o = Make("4104", "1100", rscpm_tab, {rscpCtrlCodeCv_try, rscpZOROwnChCv_ignore, 1});
  // The values are 0x41, 0xFFFFFFFF, 0x124F80, 0x7FFFFF42, 0x10FFFF and 0xE4. The four in the
  // middle must each give one substitute. 0x7FFFFF42 would come out as "B" if its upper bits were
  // dropped on the way to the tables.
  const Bytes in = B({0,    0,    0,    0x41, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x12, 0x4F, 0x80,
                      0x7F, 0xFF, 0xFF, 0x42, 0,    0x10, 0xFF, 0xFF, 0, 0,    0,    0xE4});
  Result r = Convert(o, in, 16);
  EXPECT_EQ(r.rc, 0) << LastText();
  EXPECT_EQ(r.consumed, static_cast<int>(in.size()));
  EXPECT_EQ(r.out, B({0x41, 0x23, 0x23, 0x23, 0x23, 0xE4}));
  EXPECT_EQ(o.noof_subst, 4u);
}

// The highest code point begins a block of its own that no T2 entry holds:
// a block whose entry is not zero stands there, and still nothing is read.
TEST_F(Uni, TheHighestCodePointAtABlockStart) {
  // Activated before the limit is changed, so that only the conversion sees the changed tables.
  rscpCObj_t o = Make("4103", "1100", rscpm_nu16le_get_tab, {rscpCtrlCodeCv_try, 0, 1});
  rscpCCC_t *ccc = rscpmpGet();
  const uint32_t saved = ccc->max_enhanced_uchar;
  // Two entries for the 0x100 codes below the limit make 128 codes a block, so U+0100 itself would
  // use t2[2], one past the last valid entry.
  ccc->max_enhanced_uchar = 0x100;  // two entries: blocks 0 and 1
  uint16_t *t2 = reinterpret_cast<uint16_t *>(reinterpret_cast<uint8_t *>(ccc) + o.out_no);
  const uint16_t block2 = t2[2];
  // With block 1 standing in for it, a read of t2[2] would look U+0100 up among the codes from
  // U+0080 on, and that result would replace the expected substitute.
  t2[2] = t2[1];
  Result r = Convert(o, B({0x41, 0, 0xE4, 0, 0, 1, 0xFF, 0, 0x01, 1}), 8);
  // Both values are put back right after the call and ahead of the checks, so that nothing later
  // works with the changed tables.
  t2[2] = block2;
  ccc->max_enhanced_uchar = saved;
  // U+0101 lies above the highest code point: out of range for the encoder.
  EXPECT_EQ(r.rc, RSCPENOCONV);
  // Four units of 2 bytes: U+0041, U+00E4, U+0100 as a substitute, and U+00FF. U+0101 is refused
  // although substitution is on.
  EXPECT_EQ(r.consumed, 8);
  EXPECT_EQ(r.out, B({0x41, 0xE4, 0x23, 0xFF}));
}

// UCS-4 input through the tables of the own-character variant (the
// default of an object), where the icon sequences of the form are input
// rules too: plane 0 in big-endian order begins like the icon introducer.
TEST_F(Uni, Ucs4InputWithIconRules) {
  const Modes kOwn{rscpCtrlCodeCv_illegal, rscpZOROwnChCv_try};
  const int32_t icon = rscp__GetIcon_AA_i('0', '1');
  for (const char *page : {"4104", "4105"}) {
    SCOPED_TRACE(page);
    // The last digit of the page tells the byte order used to build the input: 4104 is big-endian,
    // 4105 little-endian.
    const bool big = page[3] == '4';
    rscpCObj_t o = Make(page, "4103", rscpm_tab, kOwn);
    Bytes in;
    // U+1F8FD shares its low 16 bits with the icon introducer U+F8FD but is an ordinary character,
    // while F8FD, 30, 31 in a row is icon "01".
    for (uint32_t u : {0x41u, 0xE4u, 0x1F600u, 0x1F8FDu, 0xF8FDu, 0x30u, 0x31u, 0x42u})
      for (int k = 0; k < 4; ++k) in.push_back(static_cast<char>(u >> (big ? 24 - 8 * k : 8 * k)));
    Result r = Convert(o, in, 64);
    EXPECT_EQ(r.rc, 0) << LastText();
    EXPECT_EQ(r.consumed, static_cast<int>(in.size()));
    rscpCObj_t e = o;
    // U+1F8FD must come out as the pair D83E DCFD: 0xF8FD >> 10 is 0x3E and the low ten bits are
    // 0xFD. The three units of the icon shrink to the one character that the encoder writes for
    // it.
    EXPECT_EQ(r.out, B({0x41, 0, 0xE4, 0, 0x3D, 0xD8, 0x00, 0xDE, 0x3E, 0xD8, 0xFD, 0xDC}) +
                         Encoded(&e, {static_cast<uint32_t>(icon)}) + B({0x42, 0}));
  }
}

// Every UTF-8 input road against glibc iconv's decoder: the shortest form of
// each length and the overlong forms next to it (a NUL and a slash spelt in
// two, three and four bytes), the ends of the code space, and the bytes that
// start nothing. What iconv refuses the engine treats as broken UTF-8:
// without a substitute it stops at the start byte ("beyond" stops at the last
// byte, as the UTF family does), with one it writes substitutes and goes on
// behind the sequence, never the character an overlong form spells. Two forms
// stay on purpose: UTF-8 surrogates into the Unicode forms (two of them make a
// pair), and every 31-bit value into UCS-4.
TEST_F(Uni, Utf8InputRoadsRefuseWhatIconvRefuses) {
  constexpr uint32_t kBad = 0xFFFFFFFF;  // no value: a bad start or follow-up byte
  struct Case {
    Bytes seq;
    // What the payload bits of the sequence add up to, even when the form is overlong: E0 83 A9 is
    // (3 << 6) | 0x29 = 0xE9, the same value as C3 A9.
    uint32_t value;
  };
  const Case cases[] = {
      {B({0xC2, 0x80}), 0x80},
      {B({0xDF, 0xBF}), 0x7FF},
      {B({0xE0, 0xA0, 0x80}), 0x800},
      {B({0xED, 0x9F, 0xBF}), 0xD7FF},
      {B({0xEE, 0x80, 0x80}), 0xE000},
      {B({0xEF, 0xBF, 0xBD}), 0xFFFD},
      {B({0xC3, 0xA9}), 0xE9},
      {B({0xF0, 0x90, 0x80, 0x80}), 0x10000},
      {B({0xF4, 0x8F, 0xBF, 0xBF}), 0x10FFFF},
      {B({0xC0, 0x80}), 0},
      {B({0xC0, 0xAF}), 0x2F},
      {B({0xC1, 0xBF}), 0x7F},
      {B({0xE0, 0x80, 0x80}), 0},
      {B({0xE0, 0x80, 0xAF}), 0x2F},
      {B({0xE0, 0x83, 0xA9}), 0xE9},
      {B({0xE0, 0x9F, 0xBF}), 0x7FF},
      {B({0xF0, 0x80, 0x80, 0x80}), 0},
      {B({0xF0, 0x80, 0x80, 0xAF}), 0x2F},
      {B({0xF0, 0x80, 0x83, 0xA9}), 0xE9},
      {B({0xF0, 0x8F, 0xBF, 0xBF}), 0xFFFF},
      {B({0xF4, 0x90, 0x80, 0x80}), 0x110000},
      {B({0xF4, 0xBF, 0xBF, 0xBF}), 0x13FFFF},
      {B({0xF5, 0x80, 0x80, 0x80}), 0x140000},
      {B({0xF7, 0xBF, 0xBF, 0xBF}), 0x1FFFFF},
      {B({0xF8, 0x88, 0x80, 0x80, 0x80}), 0x200000},
      {B({0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}), 0x4000000},
      {B({0xED, 0xA0, 0x80}), 0xD800},
      {B({0xED, 0xBF, 0xBF}), 0xDFFF},
      {B({0x80}), kBad},
      {B({0xFE}), kBad},
      {B({0xFF}), kBad},
  };
  struct Road {
    const char *page, *iconvName;
    int method;
    int unit;  // bytes of a unit of a Unicode form, 0 for a code page
    bool big;
    uint32_t max;  // the form's highest value
  };
  const Road roads[] = {
      {"4103", "UTF-16LE", rscpm_U8_to_U6, 2, false, 0x10FFFF},
      {"4102", "UTF-16BE", rscpm_U8_to_U6sw, 2, true, 0x10FFFF},
      {"4101", "UCS-2LE", rscpm_U8_to_U2, 2, false, 0xFFFF},
      {"4105", "UCS-4LE", rscpm_U8_to_U4, 4, false, 0x7FFFFFFF},
      {"4104", "UCS-4BE", rscpm_U8_to_U4sw, 4, true, 0x7FFFFFFF},
      {"1100", "ISO-8859-1", rscpm_tab, 0, false, 0x10FFFF},
      {"0120", "IBM500", rscpm_tab, 0, false, 0x10FFFF},
      {"8000", "CP932", rscpm_tab, 0, false, 0x10FFFF},
  };
  const Modes kStop{rscpCtrlCodeCv_try, rscpZOROwnChCv_ignore, 0};
  const Modes kSubst{rscpCtrlCodeCv_try, rscpZOROwnChCv_ignore, 1};
  for (const Road &road : roads) {
    // The neighbours and the substitute are taken from iconv in the target's own encoding, as they
    // differ by page: "a" is 0x81 in IBM500.
    Bytes a, b, hash;
    ASSERT_TRUE(Iconv(road.iconvName, "UTF-8", "a", &a));
    ASSERT_TRUE(Iconv(road.iconvName, "UTF-8", "b", &b));
    ASSERT_TRUE(Iconv(road.iconvName, "UTF-8", "#", &hash));
    // Writes a value as a single unit of the form in its byte order. It is used only for kept
    // values, which on the 2-byte roads are surrogates and so always fit into 16 bits.
    auto unit = [&](uint32_t v) {
      Bytes u;
      for (int k = 0; k < road.unit; ++k)
        u.push_back(static_cast<char>(v >> (road.big ? 8 * (road.unit - 1 - k) : 8 * k)));
      return u;
    };
    for (const Case &c : cases) {
      std::string hex;
      for (unsigned char ch : c.seq) hex += " " + std::to_string(ch);
      SCOPED_TRACE(std::string(road.page) + " <-" + hex);
      const Bytes in = "a" + c.seq + "b";
      Bytes oracle;
      const bool accepted = Iconv(road.iconvName, "UTF-8", in, &oracle);
      // A character the decoder takes but the code page lacks is the page's
      // business (page tests compare those); here only the decoding counts.
      Bytes utf16;
      // For a code page a refusal by iconv can mean bad UTF-8 or just a character the page lacks.
      // Decoding to UTF-16 tells them apart: if that works, the sequence was sound and the case is
      // skipped.
      if (road.unit == 0 && !accepted && Iconv("UTF-16LE", "UTF-8", in, &utf16)) continue;
      const bool surrogate = c.value >= 0xD800 && c.value <= 0xDFFF;
      // The two exceptions that iconv refuses and the engine converts. 0x110000 is kept for UCS-4,
      // where the maximum is 0x7FFFFFFF, but not for UTF-16, where it exceeds 0x10FFFF. Overlong
      // C0 AF has the value 0x2F, meets neither condition and must be refused.
      const bool kept = road.unit != 0 && c.value != kBad && c.value <= road.max &&
                        (surrogate || c.value > 0x10FFFF);
      rscpCObj_t stop = Make("4110", road.page, road.method, kStop);
      const Result r = Convert(stop, in, 64);
      if (accepted || kept) {
        EXPECT_EQ(r.rc, 0) << Last();
        // iconv offers no output to compare for a kept value, so the expected bytes are put
        // together from the neighbours and the single unit.
        EXPECT_EQ(r.out, accepted ? oracle : a + unit(c.value) + b);
        continue;
      }
      EXPECT_EQ(r.rc, RSCPENOCONV);
      EXPECT_EQ(r.out, a);
      const bool beyond =
          road.unit != 0 && c.value != kBad && c.value > road.max && c.seq.size() >= 4;
      // Consumed is 1, just the "a", when the stop is at the start byte. When it is at the last
      // byte, the "a" and all but one byte of the sequence count, which is the sequence's length:
      // 4 for F4 90 80 80 into 4103.
      EXPECT_EQ(r.consumed, beyond ? static_cast<int>(c.seq.size()) : 1);
      rscpCObj_t subst = Make("4110", road.page, road.method, kSubst);
      const Result s = Convert(subst, in, 64);
      EXPECT_EQ(s.rc, 0) << Last();
      EXPECT_EQ(s.consumed, static_cast<int>(in.size()));
      // How many substitutes a broken sequence gives is left open. There must be at least one, and
      // whatever stands between the neighbours must consist of whole substitutes and nothing else.
      const size_t middle = s.out.size() - a.size() - b.size();
      ASSERT_GE(s.out.size(), a.size() + b.size() + hash.size());
      EXPECT_EQ(s.out.substr(0, a.size()), a);
      EXPECT_EQ(s.out.substr(s.out.size() - b.size()), b);
      for (size_t at = a.size(); at < a.size() + middle; at += hash.size())
        EXPECT_EQ(s.out.substr(at, hash.size()), hash) << "at " << at << " of " << s.out.size();
      EXPECT_GE(subst.noof_subst, 1u);
    }
  }
}

// The l_ twins run the language check and then their method.
TEST_F(Uni, LanguageDependentOutput) {
  // Plain letters must pass the language check and come out one byte each, as nu16le_get_tab
  // converts them.
  rscpCObj_t o = Make("4103", "6100", rscpm_l_nu16le_get_tab);
  Result r = Convert(o, B({0x41, 0, 0x42, 0}), 8);
  EXPECT_EQ(r.rc, 0) << LastText();
  EXPECT_EQ(r.out, S("AB"));
}

}  // namespace
