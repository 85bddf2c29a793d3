// The UTF converter family: malformed input in one table with results,
// cursors and reports at every destination size, and random valid text
// against Python's codecs (surrogatepass) and ICU.
#include "krn/rscp/characters/rscpu.h"

#include <gtest/gtest.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/krn/rscp/rscp_text.h"
#include "tests/include/uctest.h"

namespace {

// Runs a family of UTF converters through one harness that checks result codes, cursor positions,
// output, substitution counts and error reports. Members() wraps each converter behind one untyped
// signature, and Convert packs 32-bit units to the converter's width, calls it on a bounded
// destination and turns the moved cursors back into unit offsets. Fixed rows and generated runs go
// through CheckVector, which also cuts the room short and resumes from the returned cursor, while
// random text goes through Expect with results computed outside the converters. Reports reach the
// checks through the thread-local list that the hook fills, so a HookGuard must be alive while
// Convert runs and the list must be read before the next guard clears it.
typedef std::vector<uint32_t> Units;

// ------------------------------------------------------------- reports

struct Report {
  // Field order matters, since Record fills this struct by position.
  int rc;
  ZOR_UC source;
  int expected;
  std::string what;
  // Holds the hook's location argument, which the table lists as the message number.
  int number;
  std::string text;
};

// The hook is a plain function and carries no state of its own, so it leaves its findings here.
// The list is cleared when a guard is made, not when it ends.
thread_local std::vector<Report> t_reports;

// Hands rc back untouched, so a converter that returns the hook's result still returns its own
// code. The key and both parameter slots must arrive empty; text that came through them would fail
// here even if the row matched.
int Record(int rc, ZOR_UC source, int expected, const ZOR_UC *what, int location, int,
           const ZOR_UC *text, const ZOR_UC *key, const ZOR_UC *p1, int l1, const ZOR_UC *p2,
           int l2) {
  EXPECT_EQ(key, nullptr);
  EXPECT_TRUE(p1 == nullptr && l1 == 0 && p2 == nullptr && l2 == 0);
  t_reports.push_back({rc, source, expected, Narrow(what), location, Narrow(text)});
  return rc;
}

// Installs Record for one scope and starts with an empty list. Guards must not be nested: the
// inner one would clear the outer one's reports and, on leaving, take the hook away from both.
// Setting nullptr brings the default hook back, as the test of the default hook confirms.
struct HookGuard {
  HookGuard() {
    rscpSetHook_rscpe__error(Record);
    t_reports.clear();
  }
  ~HookGuard() { rscpSetHook_rscpe__error(nullptr); }
};

// ------------------------------------------------------------- members

// A member seen through units of any width; the adapter converts the
// input units to the member's width, runs it on exactly `room` units of
// destination inside a guarded block and reports the cursors as offsets.
struct Outcome {
  int rc;
  // Counted in source units from the start of the whole input, even if the run began further on,
  // so a resumed run can be compared with the same expected offset.
  size_t srcAt;
  // Holds just the units the destination cursor moved over, in host order.
  Units out;
  // Stays 0 for members whose adapter does not pass the counter on.
  int count;
};

struct Member {
  int inWidth, outWidth;  // bytes per unit
  // Applies to the side with units wider than a byte; UTF-8 bytes have no order to swap.
  bool swapped;
  bool faultBeforeRoom;  // refusals come before the room test (writers)
  // Both cursors are passed by address because the converter moves them; the end pointers are
  // fixed. The last two arguments are the substitute, which may be null, and the counter.
  std::function<int(const void **, const void *, void **, void *, const int *, int *)> fn;
};

// Reverses the bytes of one unit: 0xD83D becomes 0x3DD8 and a single byte stays as it is. Sizes
// other than 1 and 2 take the 32-bit branch, so T must not be wider than four bytes.
template <class T>
T Swap(T v) {
  if constexpr (sizeof(T) == 1)
    return v;
  else if constexpr (sizeof(T) == 2)
    return static_cast<T>(__builtin_bswap16(v));
  else
    return static_cast<T>(__builtin_bswap32(v));
}

// Hides the unit types behind void pointers so that converters of different widths fit in one map.
// The widths are taken from the same In and Out that the casts use, which keeps Convert's byte
// arithmetic in step with what the converter reads and writes.
template <class In, class Out>
Member Make(bool swapped, bool writer,
            std::function<int(const In **, const In *, Out **, Out *, const int *, int *)> f) {
  return {sizeof(In), sizeof(Out), swapped, writer,
          [f](const void **s, const void *se, void **d, void *de, const int *sub, int *cnt) {
            return f(reinterpret_cast<const In **>(s), static_cast<const In *>(se),
                     reinterpret_cast<Out **>(d), static_cast<Out *>(de), sub, cnt);
          }};
}

// clang-format off
#define ZOR_W(name, In, sw)                                                              \
  {#name, Make<In, rscpU8>(sw, true, [](const In **s, const In *se, rscpU8 **d, rscpU8 *de, \
                                         const int *, int *) { return name(s, se, d, de); })}
// Readers; those without validation test the room after decoding.
#define ZOR_R(name, Out, sw, gd, args)                                                   \
  {#name, Make<rscpU8, Out>(sw, gd, [](const rscpU8 **s, const rscpU8 *se, Out **d,     \
                                       Out *de, const int *sub, int *cnt) {             \
     (void)sub;                                                                         \
     (void)cnt;                                                                         \
     return name args;                                                                  \
   })}
// The last macro argument is a parenthesised list placed right after the function name, so this
// form makes a call with four arguments. Substitute and counter are dropped, and the expected
// count of such rows must be 0.
#define ZOR_RGD(name, Out, sw) ZOR_R(name, Out, sw, true, (s, se, d, de))
// Passes substitute and counter through. The false sets faultBeforeRoom, which makes CheckVector
// give a refusing row one unit more than its output needs.
#define ZOR_RS(name, Out, sw) ZOR_R(name, Out, sw, false, (s, se, d, de, sub, cnt))
// clang-format on

const std::map<std::string, Member> &Members() {
  // Built on the first call and kept for the whole run, so references to its entries stay valid.
  // The keys are the function names themselves; table rows, Twin and the names put together in the
  // random test must spell them the same way.
  static const std::map<std::string, Member> m = {
      ZOR_W(U2nToUtf8n, rscpU16, false),
      ZOR_W(U2nToUtf8nNoCC, rscpU16, false),
      ZOR_W(U2nSwToUtf8n, rscpU16, true),
      ZOR_W(U2nSwToUtf8nNoCC, rscpU16, true),
      ZOR_W(U4nToUtf8n, rscpU32, false),
      ZOR_W(U4nToUtf8nGD, rscpU32, false),
      ZOR_W(U4nToUtf8nNoCC, rscpU32, false),
      ZOR_W(U4nSwToUtf8n, rscpU32, true),
      ZOR_W(U4nSwToUtf8nGD, rscpU32, true),
      ZOR_W(U4nSwToUtf8nNoCC, rscpU32, true),
      ZOR_W(Utf16nToUtf8n, rscpU16, false),
      ZOR_W(Utf16nToUtf8nNoCC, rscpU16, false),
      ZOR_W(Utf16nToUtf8nGD, rscpU16, false),
      ZOR_W(Utf16nToUtf8nSubstAll, rscpU16, false),
      ZOR_W(Utf16nSwToUtf8n, rscpU16, true),
      ZOR_W(Utf16nSwToUtf8nNoCC, rscpU16, true),
      ZOR_W(Utf16nSwToUtf8nGD, rscpU16, true),
      {"Utf16nToUtf8nSubst",
       Make<rscpU16, rscpU8>(
           false, true,
           [](const rscpU16 **s, const rscpU16 *se, rscpU8 **d, rscpU8 *de, const int *sub, int *) {
             // This converter takes its substitute by value, so a missing one cannot be passed as
             // null and the adapter puts U+FFFD in its place.
             return Utf16nToUtf8nSubst(s, se, d, de, sub ? *sub : 0xFFFD);
           })},
      ZOR_RGD(Utf8nToU2nGD, rscpU16, false),
      ZOR_RGD(Utf8nToU2nSwGD, rscpU16, true),
      ZOR_RS(Utf8nToU2nSubst, rscpU16, false),
      ZOR_RS(Utf8nToU2nSwSubst, rscpU16, true),
      ZOR_RS(Utf8nToU2nNoCCSubst, rscpU16, false),
      ZOR_RS(Utf8nToU2nSwNoCCSubst, rscpU16, true),
      ZOR_RGD(Utf8nToU4nGD, rscpU32, false),
      ZOR_RGD(Utf8nToU4nSwGD, rscpU32, true),
      ZOR_RS(Utf8nToU4nSubst, rscpU32, false),
      ZOR_RS(Utf8nToU4nSwSubst, rscpU32, true),
      ZOR_RS(Utf8nToU4nNoCCSubst, rscpU32, false),
      ZOR_RS(Utf8nToU4nSwNoCCSubst, rscpU32, true),
      ZOR_RGD(Utf8nToUtf16nGD, rscpU16, false),
      ZOR_RGD(Utf8nToUtf16nSwGD, rscpU16, true),
      ZOR_RS(Utf8nToUtf16nSubst, rscpU16, false),
      ZOR_RS(Utf8nToUtf16nSwSubst, rscpU16, true),
      ZOR_RS(Utf8nToUtf16nNoCCSubst, rscpU16, false),
      ZOR_RS(Utf8nToUtf16nSwNoCCSubst, rscpU16, true),
      ZOR_RS(Utf8nToUtf16nSubstAll, rscpU16, false),
      {"U4nToUtf16n",
       Make<rscpU32, rscpU16>(false, true,
                              [](const rscpU32 **s, const rscpU32 *se, rscpU16 **d, rscpU16 *de,
                                 const int *, int *) { return U4nToUtf16n(s, se, d, de); })},
      {"Utf16nToU4n",
       Make<rscpU16, rscpU32>(false, true,
                              [](const rscpU16 **s, const rscpU16 *se, rscpU32 **d, rscpU32 *de,
                                 const int *, int *) { return Utf16nToU4n(s, se, d, de); })},
      {"Utf16nToUtf16n",
       Make<rscpU16, rscpU16>(false, true,
                              [](const rscpU16 **s, const rscpU16 *se, rscpU16 **d, rscpU16 *de,
                                 const int *, int *) { return Utf16nToUtf16n(s, se, d, de); })},
  };
  return m;
}

// Packs units of the given width (swapped when asked) into bytes.
std::vector<uint8_t> Pack(const Units &u, int width, bool swapped) {
  // Sized in bytes, units times width, so that the end pointer Convert derives from size() falls
  // exactly behind the last unit.
  std::vector<uint8_t> b(u.size() * width);
  for (size_t i = 0; i < u.size(); ++i) {
    if (width == 1) {
      // Narrowing keeps the low bits only, so a row must hold values that fit the member's input
      // width; 0x141 would be fed to a byte reader as 0x41.
      b[i] = static_cast<uint8_t>(u[i]);
    } else if (width == 2) {
      uint16_t v = static_cast<uint16_t>(u[i]);
      if (swapped) v = Swap(v);
      // Copied bytewise because the buffer is a byte vector and is not to be written through a
      // wider pointer type.
      std::memcpy(&b[i * 2], &v, 2);
    } else {
      uint32_t v = swapped ? Swap(u[i]) : u[i];
      std::memcpy(&b[i * 4], &v, 4);
    }
  }
  return b;
}

// Reverses Pack, with n counting units and not bytes. Values are widened without sign, so 0xD83D
// comes back as 0x0000D83D and compares equal to the table's entry.
Units Unpack(const uint8_t *b, size_t n, int width, bool swapped) {
  Units u(n);
  for (size_t i = 0; i < n; ++i) {
    if (width == 1) {
      u[i] = b[i];
    } else if (width == 2) {
      uint16_t v;
      std::memcpy(&v, b + i * 2, 2);
      u[i] = swapped ? Swap(v) : v;
    } else {
      uint32_t v;
      std::memcpy(&v, b + i * 4, 4);
      u[i] = swapped ? Swap(v) : v;
    }
  }
  return u;
}

// Runs a member from unit `from` of in with `room` destination units. The
// destination block has guard bytes behind it that must stay untouched.
Outcome Convert(const Member &m, const Units &in, size_t from, size_t room, const int *subst) {
  // One flag serves both directions, and the width decides which side it touches: a swapped writer
  // of UTF-8 gets swapped input, a swapped reader of UTF-8 gives swapped output. Expected values
  // can therefore stay in host order for both.
  bool inSw = m.swapped && m.inWidth > 1, outSw = m.swapped && m.outWidth > 1;
  std::vector<uint8_t> src = Pack(in, m.inWidth, inSw);
  // Sixteen extra bytes follow the room, so even a room of 0 has a real block behind it. With room
  // 3 and 2-byte units, bytes 0 to 5 belong to the converter and bytes 6 to 21 are guard.
  std::vector<uint8_t> dst(room * m.outWidth + 16, 0xA5);
  const void *s = src.data() + from * m.inWidth;
  void *d = dst.data();
  int count = 0;
  // The end pointer passed for the destination stops before the guard bytes; the converter is
  // never told of them.
  int rc = m.fn(&s, src.data() + src.size(), &d, dst.data() + room * m.outWidth, subst, &count);
  for (size_t i = room * m.outWidth; i < dst.size(); ++i) EXPECT_EQ(dst[i], 0xA5) << "guard";
  // Derived from the moved cursor and not from the contents, so bytes written past the cursor but
  // inside the room are not noticed here.
  size_t written = (static_cast<uint8_t *>(d) - dst.data()) / m.outWidth;
  EXPECT_LE(written, room);
  // Subtracts the start of the buffer and not the starting cursor, which is what makes srcAt
  // absolute for runs with a nonzero from.
  return {rc, static_cast<size_t>(static_cast<const uint8_t *>(s) - src.data()) / m.inWidth,
          Unpack(dst.data(), written, m.outWidth, outSw), count};
}

// ------------------------------------------------------------- the table

struct Vector {
  // Must be a key of Members(). The same row is also run on the member of the other byte order if
  // there is one.
  const char *member;
  Units in;
  int subst;  // -1: none
  int rc;
  // Where the source cursor must stand afterwards. This is not always the start of the bad
  // character: F0 9F 98 80 refused for UCS-2 leaves it at 3, on the last byte, while C0 80 leaves
  // it at 0.
  size_t srcAt;
  Units out;
  int number;  // message number of the last report (0: none)
  // Compared as a whole string, and only if number is not 0.
  const char *text;
  int count;
};

// Lies outside the values used as substitutes, so 0 could still serve as one.
constexpr int kNone = -1;

// The same fault can carry different numbers depending on how much input follows: a lone 80 gives
// 11, FF with six bytes behind it gives 10, so short and padded rows are not duplicates. A cut-off
// character is reported as RSCPEUNIQ even with a substitute, as 41 E2 82 with 3F shows.
// Substitutes are cut to the output unit for UCS-2, so 1F600 arrives as F600. F4 90 80 80 decodes
// to 110000, the first value past Unicode, which UTF-16 refuses and UCS-4 accepts.
const Vector kVectors[] = {
    // Readers with validation.
    {"Utf8nToU2nSubst", {0xC3, 0xA9}, kNone, 0, 2, {0xE9}, 0, "", 0},
    {"Utf8nToU2nSubst", {0xC0, 0x80}, kNone, RSCPENOCONV, 0, {}, 17, "overlong UTF-8 sequence", 0},
    {"Utf8nToU2nSubst", {0xC0, 0x80}, 0x3F, 0, 2, {0x3F}, 0, "", 1},
    {"Utf8nToU2nSubst", {0xC3, 0x41}, 0x3F, 0, 2, {0x3F, 0x41}, 0, "", 1},
    {"Utf8nToU2nSubst", {0xC3, 0x41}, kNone, RSCPENOCONV, 0, {}, 8, "illegal follow-up byte", 0},
    {"Utf8nToU2nSubst",
     {0x41, 0xE2, 0x82},
     0x3F,
     RSCPEUNIQ,
     1,
     {0x41},
     7,
     "source exhausted within a char",
     0},
    {"Utf8nToU2nSubst",
     {0xF0, 0x9F, 0x98, 0x80},
     kNone,
     RSCPENOCONV,
     3,
     {},
     12,
     "UTF-8 bejond UCS-2",
     0},
    {"Utf8nToU2nSubst", {0x80}, kNone, RSCPENOCONV, 0, {}, 11, "illegal start byte", 0},
    {"Utf8nToU2nSubst",
     {0xFF, 1, 2, 3, 4, 5, 6},
     kNone,
     RSCPENOCONV,
     0,
     {},
     10,
     "illegal start byte",
     0},
    {"Utf8nToU2nSubst", {0x80, 0xC0, 0x80}, 0x1F600, 0, 3, {0xF600, 0xF600}, 0, "", 2},
    {"Utf8nToU2nSubst", {0xED, 0xA0, 0xBD}, kNone, 0, 3, {0xD83D}, 0, "", 0},
    {"Utf8nToUtf16nSubst", {0xF0, 0x9F, 0x98, 0x80}, kNone, 0, 4, {0xD83D, 0xDE00}, 0, "", 0},
    {"Utf8nToUtf16nSubst",
     {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80},
     kNone,
     0,
     6,
     {0xD83D, 0xDE00},
     0,
     "",
     0},
    {"Utf8nToUtf16nSubst",
     {0xF4, 0x90, 0x80, 0x80},
     kNone,
     RSCPENOCONV,
     3,
     {},
     32,
     "UTF-8 bejond UTF-32",
     0},
    {"Utf8nToUtf16nSubst", {0xF4, 0x90, 0x80, 0x80, 0x41}, 0x3F, 0, 5, {0x3F, 0x41}, 0, "", 1},
    {"Utf8nToUtf16nSubst",
     {0xF8, 0x88, 0x80, 0x80, 0x80},
     kNone,
     RSCPENOCONV,
     4,
     {},
     32,
     "UTF-8 bejond UTF-32",
     0},
    {"Utf8nToU4nSubst", {0xF4, 0x90, 0x80, 0x80}, kNone, 0, 4, {0x110000}, 0, "", 0},
    {"Utf8nToU4nSubst", {0xF8, 0x88, 0x80, 0x80, 0x80}, kNone, 0, 5, {0x200000}, 0, "", 0},
    {"Utf8nToU4nSubst", {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}, kNone, 0, 6, {0x4000000}, 0, "", 0},
    {"Utf8nToU4nSubst", {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, kNone, 0, 6, {0x7FFFFFFF}, 0, "", 0},
    {"Utf8nToU4nSubst", {0xE0, 0x80, 0x80}, 0x3F, 0, 3, {0x3F}, 0, "", 1},
    // Control codes.
    {"Utf8nToUtf16nNoCCSubst",
     {0x41, 0x0A},
     kNone,
     RSCPENOCONV,
     1,
     {0x41},
     19,
     "control codes not allowed here",
     0},
    {"Utf8nToUtf16nNoCCSubst",
     {0x7F},
     kNone,
     RSCPENOCONV,
     0,
     {},
     19,
     "control codes not allowed here",
     0},
    {"Utf8nToUtf16nNoCCSubst",
     {0x0A, 1, 2, 3, 4, 5, 6, 7},
     kNone,
     RSCPENOCONV,
     0,
     {},
     22,
     "control codes not allowed here",
     0},
    {"Utf8nToUtf16nNoCCSubst",
     {0xC2, 0x85},
     kNone,
     RSCPENOCONV,
     0,
     {},
     28,
     "control codes not allowed here",
     0},
    {"Utf8nToUtf16nNoCCSubst", {0xC2, 0x85, 0x0A}, 0x3F, 0, 3, {0x3F, 0x3F}, 0, "", 2},
    {"Utf8nToUtf16nNoCCSubst", {0xC2, 0x80}, kNone, 0, 2, {0x80}, 0, "", 0},
    {"Utf8nToUtf16nNoCCSubst", {0x80}, kNone, RSCPENOCONV, 0, {}, 20, "illegal start byte", 0},
    {"Utf8nToUtf16nNoCCSubst",
     {0x80, 0x41, 0x41, 0x41, 0x41, 0x41, 0x41},
     kNone,
     RSCPENOCONV,
     0,
     {},
     23,
     "illegal start byte",
     0},
    {"Utf8nToUtf16nNoCCSubst",
     {0xE2, 0x82},
     kNone,
     RSCPEUNIQ,
     0,
     {},
     21,
     "source exhausted within a char",
     0},
    {"Utf8nToUtf16nNoCCSubst",
     {0xC0, 0x80},
     kNone,
     RSCPENOCONV,
     0,
     {},
     24,
     "overlong UTF-8 sequence",
     0},
    {"Utf8nToUtf16nNoCCSubst",
     {0xC3, 0x41},
     kNone,
     RSCPENOCONV,
     0,
     {},
     25,
     "illegal follow-up byte",
     0},
    {"Utf8nToUtf16nNoCCSubst",
     {0xF4, 0x90, 0x80, 0x80},
     kNone,
     RSCPENOCONV,
     3,
     {},
     26,
     "UTF-8 bejond UTF-32",
     0},
    {"Utf8nToU2nNoCCSubst",
     {0xF0, 0x9F, 0x98, 0x80},
     kNone,
     RSCPENOCONV,
     3,
     {},
     26,
     "UTF-8 bejond UCS-2",
     0},
    {"Utf8nToU4nNoCCSubst",
     {0x1F},
     kNone,
     RSCPENOCONV,
     0,
     {},
     19,
     "control codes not allowed here",
     0},
    // The reader that never refuses.
    {"Utf8nToUtf16nSubstAll", {0x41, 0xE2, 0x82}, kNone, 0, 2, {0x41, 0xFFFD}, 0, "", 1},
    {"Utf8nToUtf16nSubstAll",
     {0xC0, 0x80, 0xFF, 0xF4, 0x90, 0x80, 0x80},
     kNone,
     0,
     7,
     {0xFFFD, 0xFFFD, 0xFFFD},
     0,
     "",
     3},
    // Readers without validation.
    {"Utf8nToU2nGD", {0xE2, 0x82}, kNone, RSCPEUNIQ, 0, {}, 3, "source exhausted", 0},
    {"Utf8nToU2nGD", {0xF0, 0x9F, 0x98, 0x80}, kNone, 0, 4, {0xFFFD}, 0, "", 0},
    {"Utf8nToUtf16nGD", {0xF0, 0x9F, 0x98, 0x80}, kNone, 0, 4, {0xD83D, 0xDE00}, 0, "", 0},
    {"Utf8nToU4nGD", {0xF8, 0x88, 0x80, 0x80, 0x80}, kNone, 0, 5, {0x200000}, 0, "", 0},
    {"Utf8nToU4nGD", {0x80, 1, 2, 3, 4, 5, 6}, kNone, 0, 7, {0x80, 1, 2, 3, 4, 5, 6}, 0, "", 0},
    // Writers.
    {"U2nToUtf8n", {0xD800, 0x7FF}, kNone, 0, 2, {0xED, 0xA0, 0x80, 0xDF, 0xBF}, 0, "", 0},
    {"U2nToUtf8nNoCC",
     {0x20, 0xA0, 0x00},
     kNone,
     RSCPENOCONV,
     2,
     {0x20, 0xC2, 0xA0},
     16,
     "control code not allowed",
     0},
    {"U2nToUtf8nNoCC", {0x1F}, kNone, RSCPENOCONV, 0, {}, 16, "control code not allowed", 0},
    {"U2nToUtf8nNoCC", {0x7F}, kNone, RSCPENOCONV, 0, {}, 16, "control code not allowed", 0},
    {"U2nToUtf8nNoCC", {0x80}, kNone, RSCPENOCONV, 0, {}, 16, "control code not allowed", 0},
    {"U2nToUtf8nNoCC", {0x9F}, kNone, RSCPENOCONV, 0, {}, 16, "control code not allowed", 0},
    {"U4nToUtf8n",
     {0x110000, 0x7FFFFFFF},
     kNone,
     0,
     2,
     {0xF4, 0x90, 0x80, 0x80, 0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF},
     0,
     "",
     0},
    {"U4nToUtf8n",
     {0x41, 0x80000000},
     kNone,
     RSCPENOCONV,
     1,
     {0x41},
     14,
     "UCS-4 has only 31 bits.",
     0},
    {"U4nToUtf8nGD", {0xFFFFFFFF}, kNone, RSCPENOCONV, 0, {}, 14, "UCS-4 has only 31 bits.", 0},
    {"U4nToUtf8nNoCC", {0x80000041}, kNone, RSCPENOCONV, 0, {}, 16, "control code not allowed", 0},
    {"Utf16nToUtf8n", {0xD83D, 0xDE00}, kNone, 0, 2, {0xF0, 0x9F, 0x98, 0x80}, 0, "", 0},
    {"Utf16nToUtf8n", {0xD800, 0x41}, kNone, RSCPENOCONV, 0, {}, 14, "Half surrogate in middle", 0},
    {"Utf16nToUtf8n",
     {0x41, 0xDC00},
     kNone,
     RSCPENOCONV,
     1,
     {0x41},
     15,
     "Half low surrogate in middle",
     0},
    {"Utf16nToUtf8n", {0x41, 0xD800}, kNone, RSCPEUNIQ, 1, {0x41}, 12, "Half surrogate at end", 0},
    {"Utf16nToUtf8nNoCC",
     {0xD800, 0x41},
     kNone,
     RSCPENOCONV,
     0,
     {},
     35,
     "Half surrogate in middle",
     0},
    {"Utf16nToUtf8nNoCC",
     {0xDC00},
     kNone,
     RSCPENOCONV,
     0,
     {},
     36,
     "Half low surrogate in middle",
     0},
    {"Utf16nToUtf8nNoCC", {0xD800}, kNone, RSCPEUNIQ, 0, {}, 31, "Half surrogate at end", 0},
    {"Utf16nToUtf8nNoCC",
     {0x41, 0x85},
     kNone,
     RSCPENOCONV,
     1,
     {0x41},
     16,
     "control code not allowed",
     0},
    {"Utf16nToUtf8nGD",
     {0xD800, 0x41, 0xDC00},
     kNone,
     0,
     3,
     {0xED, 0xA0, 0x80, 0x41, 0xED, 0xB0, 0x80},
     0,
     "",
     0},
    {"Utf16nToUtf8nGD", {0xD800}, kNone, RSCPEUNIQ, 0, {}, 1, "Half surrogate at end", 0},
    {"Utf16nToUtf8nSubstAll", {0xD800, 0x41}, kNone, 0, 2, {0xEF, 0xBF, 0xBD, 0x41}, 0, "", 0},
    {"Utf16nToUtf8nSubst",
     {0xDC00, 0xD800},
     0x1F600,
     0,
     2,
     {0xF0, 0x9F, 0x98, 0x80, 0xF0, 0x9F, 0x98, 0x80},
     0,
     "",
     0},
    // The other members.
    {"U4nToUtf16n",
     {0x110000, 0x80000000, 0x1F600},
     kNone,
     0,
     3,
     {0xFFFD, 0xFFFD, 0xD83D, 0xDE00},
     0,
     "",
     0},
    {"Utf16nToU4n", {0xD83D, 0xDE00, 0xDC00, 0x41}, kNone, 0, 4, {0x1F600, 0xDC00, 0x41}, 0, "", 0},
    {"Utf16nToU4n", {0x41, 0xD800}, kNone, RSCPEUNIQ, 1, {0x41}, 3, "half surrogate at end", 0},
    {"Utf16nToUtf16n",
     {0xDC00, 0x41},
     kNone,
     RSCPENOCONV,
     2,
     {0x23, 0x41},
     7,
     "Half low surrogate in middle",
     0},
    {"Utf16nToUtf16n",
     {0xD800, 0x41, 0xD83D, 0xDE00, 0xD800},
     kNone,
     RSCPEUNIQ,
     5,
     {0x23, 0x41, 0xD83D, 0xDE00, 0x23},
     6,
     "Half surrogate at end",
     0},
};

// Gives the name of the byte-swapped partner, or an empty string. U2nToUtf8n becomes U2nSwToUtf8n
// and Utf8nToU2nNoCCSubst becomes Utf8nToU2nSwNoCCSubst. The name need not exist: Utf16nToU4n
// yields Utf16nSwToU4n, which has no entry, so callers must look it up and accept a miss.
std::string Twin(const std::string &name) {
  static const std::pair<const char *, const char *> kPairs[] = {
      {"U2nTo", "U2nSwTo"}, {"U4nTo", "U4nSwTo"}, {"Utf16nTo", "Utf16nSwTo"}};
  // The search from position 1 keeps out names with Utf16n as their target, such as U4nToUtf16n
  // and Utf16nToUtf16n; a Utf16n at position 0 is the source and is allowed.
  for (auto [plain, sw] : kPairs)
    if (name.rfind(plain, 0) == 0 && name.find("Utf16n", 1) == std::string::npos)
      return sw + name.substr(std::strlen(plain));
  // Here the wide side is the target, so Sw goes behind it and before suffixes such as NoCC or
  // Subst.
  for (const char *form : {"U2n", "U4n", "Utf16n"}) {
    std::string head = std::string("Utf8nTo") + form;
    if (name.rfind(head, 0) == 0) return head + "Sw" + name.substr(head.size());
  }
  return "";
}

// Name and member are passed apart from the row because a twin runs on a row that names its
// partner.
void CheckVector(const std::string &name, const Member &m, const Vector &v) {
  SCOPED_TRACE(name);
  // Points into the row itself, so the row must outlive the calls below.
  const int *subst = v.subst == kNone ? nullptr : &v.subst;
  // At full room and beyond: the row's result. Readers test the room
  // before they look at a character, so a refusal needs one unit more.
  size_t full = v.out.size() + (m.faultBeforeRoom || v.rc == 0 ? 0 : 1);
  // For C0 80 without a substitute the output is empty but a validating reader needs room 1 to get
  // as far as the refusal, while a writer refusing 1F does so with room 0. Larger rooms must
  // change nothing. Each pass makes its own guard, so reports of one room cannot satisfy the next.
  for (size_t room : {full, full + 1, full + 7}) {
    HookGuard hook;
    Outcome r = Convert(m, v.in, 0, room, subst);
    EXPECT_EQ(r.rc, v.rc);
    EXPECT_EQ(r.srcAt, v.srcAt);
    EXPECT_EQ(r.out, v.out);
    EXPECT_EQ(r.count, v.count);
    // A row without a number demands silence, which also covers substitution: replacing a bad
    // sequence must not be reported.
    if (v.number == 0) {
      EXPECT_TRUE(t_reports.empty());
    } else {
      // Has to stop the check, because back() on an empty list is undefined. Leaving early still
      // runs the guard's destructor.
      ASSERT_FALSE(t_reports.empty());
      const Report &last = t_reports.back();
      EXPECT_EQ(last.rc, v.rc);
      EXPECT_EQ(last.number, v.number);
      EXPECT_EQ(last.text, v.text);
      EXPECT_EQ(last.source, cU('O'));
      EXPECT_EQ(last.expected, RSCP_EXPECT_ALL);
      EXPECT_NE(last.what.find("rscpu"), std::string::npos);
    }
  }
  // Every smaller room: a prefix, RSCPETOOLONG (or the refusal, for members
  // that test it before the room), and a resume from the cursor with room
  // enough gives the rest.
  for (size_t room = 0; room < v.out.size() + (m.faultBeforeRoom ? 0 : 1); ++room) {
    // With exactly enough room a successful row succeeds, so it has no overflow to test. A
    // refusing reader goes on: 41 0A without control codes yields one unit, and at room 1 it must
    // complain of the room before it sees the 0A.
    if (room == v.out.size() && v.rc == 0) break;
    SCOPED_TRACE("room " + std::to_string(room));
    HookGuard hook;
    Outcome r = Convert(m, v.in, 0, room, subst);
    ASSERT_EQ(r.rc, RSCPETOOLONG);
    ASSERT_FALSE(t_reports.empty());
    EXPECT_EQ(t_reports.back().text, "dest buffer overflow");
    // Stops here if the output is too long, since the comparison below would otherwise read past
    // the end of the expected units.
    ASSERT_LE(r.out.size(), room);
    EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), v.out.begin()));
    // Starts with a fresh counter, so substitutions are split between the two runs and the count
    // is not compared here.
    Outcome rest = Convert(m, v.in, r.srcAt, v.out.size() + 7, subst);
    // Joining both parts shows whether the two cursors agree on a character boundary. If room 3
    // took three bytes of F0 9F 98 80 while the source cursor stayed on the pair, the resumed run
    // would add all four again and the result would have seven units.
    Units whole = r.out;
    whole.insert(whole.end(), rest.out.begin(), rest.out.end());
    EXPECT_EQ(whole, v.out);
    // The copy that repairs and goes on reports only what the rest held.
    if (std::string(v.member) != "Utf16nToUtf16n") EXPECT_EQ(rest.rc, v.rc);
    EXPECT_EQ(rest.srcAt, v.srcAt);
  }
}

TEST(RscpUtf, MalformedTableAtEveryRoomInBothByteOrders) {
  for (const Vector &v : kVectors) {
    auto it = Members().find(v.member);
    // Must stop before the iterator is used, as a misspelt name would leave it at the end of the
    // map.
    ASSERT_NE(it, Members().end()) << v.member;
    CheckVector(v.member, it->second, v);
    std::string twin = Twin(v.member);
    // The row is used unchanged, because Convert does the swapping on the way in and out.
    if (auto t = Members().find(twin); t != Members().end()) CheckVector(twin, t->second, v);
  }
}

// CJK runs and runs below U+0800 go eight units at a time and long ASCII
// runs sixteen: a unit of another length, a pair or a lone surrogate at each
// place of a run, and every room, must give what the unit-by-unit steps give
// (the table's checks, in both byte orders).
TEST(RscpUtf, OddUnitAtEveryPlaceOfARun) {
  struct Odd {
    // The first is the UTF-16 input, the second its UTF-8 form, left empty for units that are
    // refused.
    Units units, bytes;
    int rc, number;
    const char *text;
  };
  // The high half brings its own follower, 3042, so even at the last place of a run it is a fault
  // in the middle and not a half at the end, which would give another code and number.
  const Odd kOdds[] = {
      {{0x41}, {0x41}, 0, 0, ""},
      {{0xE9}, {0xC3, 0xA9}, 0, 0, ""},
      {{0x7FF}, {0xDF, 0xBF}, 0, 0, ""},
      {{0xFFFF}, {0xEF, 0xBF, 0xBF}, 0, 0, ""},
      {{0xD83D, 0xDE00}, {0xF0, 0x9F, 0x98, 0x80}, 0, 0, ""},
      {{0xDC00}, {}, RSCPENOCONV, 15, "Half low surrogate in middle"},
      {{0xDBFF, 0x3042}, {}, RSCPENOCONV, 14, "Half surrogate in middle"},
  };
  struct Run {
    const char *name;
    // Places in the run, with the odd one counted as one place even if it is a pair. The lengths
    // 19, 40 and 29 are no multiples of the step sizes, so a remainder is left after the big
    // steps.
    size_t length;
    uint32_t before, after, step;
    bool latin;  // every third unit ASCII, the others of two bytes
  };
  // Bases and steps keep each run in its class. The CJK tail ends no higher than AC00 + 17 * 111 =
  // BE21, below the surrogates, and the Latin tail stays under 390 + 27 * 25 = 777, below U+0800
  // (all values but 17 and 27 in hex).
  const Run kRuns[] = {{"CJK", 19, 0x4E00, 0xAC00, 0x111, false},
                       {"ASCII", 40, 0x20, 0x21, 1, false},
                       {"Latin", 29, 0xC0, 0x390, 0x25, true}};
  auto unit = [](const Run &run, uint32_t base, size_t i) {
    // Places 0, 3, 6 and so on become small letters, place 3 being 0x64, so one-byte and two-byte
    // characters are mixed within a step.
    if (run.latin && i % 3 == 0) return static_cast<uint32_t>(0x61 + i % 26);
    return base + static_cast<uint32_t>(i) * run.step;
  };
  // A separate small encoder for the expected bytes: 4E00 gives E4 B8 80. It has no four-byte
  // branch and does not look for surrogates, so it must be given ordinary run units only; the odd
  // ones bring their bytes with them.
  auto put = [](Units &out, uint32_t u) {
    if (u < 0x80)
      out.push_back(u);
    else if (u < 0x800)
      out.insert(out.end(), {0xC0 | u >> 6, 0x80 | (u & 0x3F)});
    else
      out.insert(out.end(), {0xE0 | u >> 12, 0x80 | (u >> 6 & 0x3F), 0x80 | (u & 0x3F)});
  };
  for (const Run &run : kRuns) {
    for (const Odd &odd : kOdds) {
      for (size_t at = 0; at < run.length; ++at) {
        SCOPED_TRACE(std::string(run.name) + " place " + std::to_string(at) + " of " +
                     std::to_string(odd.units[0]));
        Units in, out;
        for (size_t i = 0; i < at; ++i) {
          uint32_t u = unit(run, run.before, i);
          in.push_back(u);
          put(out, u);
        }
        in.insert(in.end(), odd.units.begin(), odd.units.end());
        // A refusal leaves the cursor on the odd unit, whose index equals the number of one-unit
        // characters before it. For accepted input the end is not known until the tail has been
        // added.
        size_t srcAt = odd.rc == 0 ? 0 : at;
        if (odd.rc == 0) out.insert(out.end(), odd.bytes.begin(), odd.bytes.end());
        // One place is taken by the odd unit, so the tail has length - 1 - at units and is empty
        // at the last place.
        for (size_t i = 0; i < run.length - 1 - at; ++i) {
          uint32_t u = unit(run, run.after, i);
          in.push_back(u);
          // The tail stays in the input after a refused unit but not in the output, so a converter
          // that ran on past the fault would be caught.
          if (odd.rc == 0) put(out, u);
        }
        if (odd.rc == 0) srcAt = in.size();
        const Vector v{"Utf16nToUtf8n", in, kNone, odd.rc, srcAt, out, odd.number, odd.text, 0};
        for (const char *name : {"Utf16nToUtf8n", "Utf16nSwToUtf8n"})
          CheckVector(name, Members().at(name), v);
      }
    }
  }
}

TEST(RscpUtf, EmptySourceAndDefaultHook) {
  for (const auto &[name, m] : Members()) {
    SCOPED_TRACE(name);
    // Room is 0 as well, so a converter must test for the end of the source before it tests the
    // room; the other order would give an overflow for nothing to convert.
    Outcome r = Convert(m, {}, 0, 0, nullptr);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.srcAt, 0u);
  }
  // Without a hook installed the code comes back unchanged.
  rscpSetHook_rscpe__error(nullptr);
  // Null is not stored as such: reading the hook back gives the default function.
  EXPECT_EQ(rscpGetHook_rscpe__error(), &rscph_rscpe__error);
  // Called directly and with null for both substitute and counter, so the overlong pair has to be
  // refused.
  const rscpU8 in[] = {0xC0, 0x80}, *s = in;
  rscpU16 out[2], *d = out;
  EXPECT_EQ(Utf8nToUtf16nSubst(&s, in + 2, &d, out + 2, nullptr, nullptr), RSCPENOCONV);
}

// ------------------------------------------------------------- oracles

// Python's codecs with surrogatepass: the code points (UTF-32LE in) as
// UTF-8, UTF-16LE and UTF-32LE, each behind its length.
std::vector<std::vector<uint8_t>> Python(const Units &cps) {
  char path[] = "/tmp/rscpu_oracleXXXXXX";
  // mkstemp writes the final name into the array, which is why path is not a string literal. The
  // file exists from here on and is removed at the end.
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  // Units are packed in host order, which matches the utf-32-le decoder on a little-endian host.
  std::vector<uint8_t> raw = Pack(cps, 4, false);
  EXPECT_EQ(write(fd, raw.data(), raw.size()), static_cast<ssize_t>(raw.size()));
  close(fd);
  // The script stands in double quotes for the shell, so its own strings use single quotes. The
  // path follows as the first script argument.
  std::string cmd =
      std::string(
          "python3 -c \"import sys,struct\n"
          "t=open(sys.argv[1],'rb').read().decode('utf-32-le','surrogatepass')\n"
          "for e in ('utf-8','utf-16-le','utf-32-le'):\n"
          "  b=t.encode(e,'surrogatepass'); sys.stdout.buffer.write(struct.pack('<I',len(b))+b)\n"
          "\" ") +
      path;
  FILE *p = popen(cmd.c_str(), "r");
  std::vector<std::vector<uint8_t>> res;
  // Each record is a 4-byte length and then that many bytes. A failed start or a short read ends
  // the loop early, so the caller sees fewer than three results and must check the size before
  // indexing.
  for (int i = 0; p != nullptr && i < 3; ++i) {
    uint32_t n = 0;
    if (fread(&n, 4, 1, p) != 1) break;
    std::vector<uint8_t> b(n);
    // An empty encoding is a valid record, so nothing is read for it and an empty vector is still
    // added.
    if (n != 0 && fread(b.data(), 1, n, p) != n) break;
    res.push_back(b);
  }
  if (p != nullptr) pclose(p);
  unlink(path);
  return res;
}

using rscptest::RandomText;

Units Bytes(const std::vector<uint8_t> &b) { return Units(b.begin(), b.end()); }
// Halves the byte count because Unpack wants units; like Pack, it relies on host order being
// little-endian.
Units Units16(const std::vector<uint8_t> &b) { return Unpack(b.data(), b.size() / 2, 2, false); }

// Demands success with room for exactly the wanted units, so a converter that asks for spare room
// fails. No guard is installed, so reports are not looked at.
void Expect(const char *name, const Units &in, const Units &want, const int *subst = nullptr) {
  SCOPED_TRACE(name);
  // Throws on an unknown name, so a wrongly composed name fails the test and is not passed over.
  const Member &m = Members().at(name);
  Outcome r = Convert(m, in, 0, want.size(), subst);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.srcAt, in.size());
  // Compared as a plain truth value, so a failure does not print thousands of units.
  EXPECT_TRUE(r.out == want);
}

TEST(RscpUtf, RandomValidTextAgainstPythonAndIcu) {
  // A fixed seed gives the same engine sequence on each run. Both texts of a round draw from it,
  // so adding or moving a draw changes the texts that follow.
  std::mt19937 rng(35);
  for (int round = 0; round < 6; ++round) {
    // Rounds 0, 2 and 4 allow control codes, rounds 1, 3 and 5 do not.
    bool controls = round % 2 == 0;
    const char *cc[] = {"", "NoCC"};
    // UCS-4 and UTF-16 over every Unicode scalar value.
    Units cps = RandomText(rng, 3000, false, false, controls);
    auto py = Python(cps);
    ASSERT_EQ(py.size(), 3u) << "python3 oracle";
    Units u8 = Bytes(py[0]), u16 = Units16(py[1]);
    // The NoCC members refuse control codes, so they join in only when the text was made without
    // them.
    for (int k = 0; k < (controls ? 1 : 2); ++k) {
      for (const char *sw : {"", "Sw"}) {
        // For the second pass with Sw this builds U4nSwToUtf8nNoCC. The temporary string lives
        // until the call returns, so its pointer may be passed.
        Expect(("U4n" + std::string(sw) + "ToUtf8n" + cc[k]).c_str(), cps, u8);
        Expect(("Utf16n" + std::string(sw) + "ToUtf8n" + cc[k]).c_str(), u16, u8);
        Expect(("Utf8nToU4n" + std::string(sw) + cc[k] + "Subst").c_str(), u8, cps);
        Expect(("Utf8nToUtf16n" + std::string(sw) + cc[k] + "Subst").c_str(), u8, u16);
      }
    }
    for (const char *n : {"U4nToUtf8nGD", "U4nSwToUtf8nGD"}) Expect(n, cps, u8);
    for (const char *n : {"Utf16nToUtf8nGD", "Utf16nSwToUtf8nGD", "Utf16nToUtf8nSubstAll"})
      Expect(n, u16, u8);
    for (const char *n : {"Utf8nToU4nGD", "Utf8nToU4nSwGD"}) Expect(n, u8, cps);
    for (const char *n : {"Utf8nToUtf16nGD", "Utf8nToUtf16nSwGD", "Utf8nToUtf16nSubstAll"})
      Expect(n, u8, u16);
    Expect("U4nToUtf16n", cps, u16);
    Expect("Utf16nToU4n", u16, cps);
    // Well-formed text must come through the repairing copy unchanged.
    Expect("Utf16nToUtf16n", u16, u16);

    // ICU on the same text.
    std::vector<char> icu8(u8.size() + 4);
    // The spare units leave ICU room for a terminating zero; len does not count it.
    std::vector<UChar> icu16(u16.size() + 4);
    std::vector<UChar> in16(u16.begin(), u16.end());
    int32_t len = 0;
    UErrorCode ec = U_ZERO_ERROR;
    u_strToUTF8(icu8.data(), static_cast<int32_t>(icu8.size()), &len, in16.data(),
                static_cast<int32_t>(in16.size()), &ec);
    // ICU calls return at once when the code already holds a failure, so it is checked before
    // being reused below.
    ASSERT_TRUE(U_SUCCESS(ec));
    EXPECT_TRUE(Bytes(std::vector<uint8_t>(reinterpret_cast<uint8_t *>(icu8.data()),
                                           reinterpret_cast<uint8_t *>(icu8.data()) + len)) == u8);
    u_strFromUTF8(icu16.data(), static_cast<int32_t>(icu16.size()), &len,
                  reinterpret_cast<const char *>(py[0].data()), static_cast<int32_t>(py[0].size()),
                  &ec);
    ASSERT_TRUE(U_SUCCESS(ec));
    EXPECT_TRUE(Units(icu16.begin(), icu16.begin() + len) == u16);

    // UCS-2 over the BMP with lone surrogates: the 3-byte forms of
    // surrogatepass.
    Units bmp = RandomText(rng, 3000, true, true, controls);
    auto pb = Python(bmp);
    ASSERT_EQ(pb.size(), 3u);
    // Only the UTF-8 form is taken, since UCS-2 on the other side is the drawn text itself.
    Units b8 = Bytes(pb[0]);
    for (int k = 0; k < (controls ? 1 : 2); ++k)
      for (const char *sw : {"", "Sw"}) {
        // Surrogates are plain values for these members: D800 is expected as ED A0 80 and must
        // read back as D800 without a report of a half pair.
        Expect(("U2n" + std::string(sw) + "ToUtf8n" + cc[k]).c_str(), bmp, b8);
        Expect(("Utf8nToU2n" + std::string(sw) + cc[k] + "Subst").c_str(), b8, bmp);
      }
    for (const char *n : {"Utf8nToU2nGD", "Utf8nToU2nSwGD"}) Expect(n, b8, bmp);
  }
}

}  // namespace
