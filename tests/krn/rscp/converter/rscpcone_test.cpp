// Single-character and unit-wise conversion on converter objects.
#include "krn/rscp/converter/rscpcone.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>
#include <vector>

#include "krn/rscp/converter/rscpllow.h"
#include "krn/rscp/core/rscpe.h"
#include "tests/krn/rscp/rscp_cache.h"
#include "tests/krn/rscp/rscpcv_harness.h"

using namespace rscptest;

namespace {

struct Outcome {
  int rc;
  std::string out;
  int consumed;
};

template <typename F>
Outcome Call(F fn, rscpCObj_t &o, const std::string &in, int room) {
  std::string buf(static_cast<size_t>(room) + 1, '\x5A');
  ZOR_RAW *op = reinterpret_cast<ZOR_RAW *>(buf.data());
  const ZOR_RAW *ip = reinterpret_cast<const ZOR_RAW *>(in.data());
  Outcome r{fn(&o, &op, op + room, &ip, ip + in.size()), "", 0};
  r.out.assign(buf.data(), reinterpret_cast<char *>(op) - buf.data());
  r.consumed = static_cast<int>(reinterpret_cast<const char *>(ip) - in.data());
  EXPECT_EQ(buf[static_cast<size_t>(room)], '\x5A') << "written past the output end";
  return r;
}

TEST(ConvInfoSubst, FindsTheFirstBadCharacterThenSubstitutes) {
  rscpCObj_t o = Activated("4110", "1100", 0);
  const std::string in =
      "ab\xC4\x80"
      "cd";
  std::string buf(16, '\0');
  ZOR_RAW *op = reinterpret_cast<ZOR_RAW *>(buf.data());
  const ZOR_RAW *ip = reinterpret_cast<const ZOR_RAW *>(in.data());
  int added = 5, inDone = -1, outDone = -1;
  char bad[8] = {};
  unsigned badLen = 3;
  EXPECT_EQ(rscpCConvertInfoSubst(&o, &op, op + 16, &ip, ip + in.size(), &added, &inDone, &outDone,
                                  bad, &badLen),
            0);
  EXPECT_EQ(inDone, 2);
  EXPECT_EQ(outDone, 2);
  EXPECT_EQ(badLen, 3u);
  EXPECT_EQ(std::string(bad, 3),
            "\xC4\x80"
            "c");
  EXPECT_EQ(added, 6);
  EXPECT_EQ(std::string(buf.data(), reinterpret_cast<char *>(op) - buf.data()), "ab#cd");
  EXPECT_EQ(reinterpret_cast<const char *>(ip), in.data() + in.size());

  // A convertible input and a full output stand as the first call gave them.
  rscpCObj_t p = Activated("4110", "1100", 0);
  badLen = 3;
  op = reinterpret_cast<ZOR_RAW *>(buf.data());
  ip = reinterpret_cast<const ZOR_RAW *>(in.data());
  EXPECT_EQ(rscpCConvertInfoSubst(&p, &op, op + 1, &ip, ip + in.size(), nullptr, nullptr, nullptr,
                                  bad, &badLen),
            RSCPETOOLONG);
  EXPECT_EQ(badLen, 0u);
}

// A caller that goes on from the cursors after a room too small for the
// first character (nothing of it taken), meeting a character that needs
// substitution: the pieces give what one call gives.
TEST(ConvInfoSubst, GoingOnAfterARoomTooSmallForTheFirstCharacterGivesOneCallsBytes) {
  const std::string in =
      "\xE6\x97\xA5"
      "\xC4\x80"
      "a";
  rscpCObj_t one = Activated("4110", "8000", 0);
  const Outcome whole = Call(
      [](rscpCObj_t *o, ZOR_RAW **op, ZOR_RAW *oe, const ZOR_RAW **ip, const ZOR_RAW *ie) {
        return rscpCConvertInfoSubst(o, op, oe, ip, ie, nullptr, nullptr, nullptr, nullptr,
                                     nullptr);
      },
      one, in, 16);
  ASSERT_EQ(whole.rc, 0);
  ASSERT_EQ(whole.out.substr(0, 2), "\x93\xFA");
  {
    rscpCObj_t o = Activated("4110", "8000", 0);
    std::string buf(32, '\0');
    ZOR_RAW *op = reinterpret_cast<ZOR_RAW *>(buf.data());
    const ZOR_RAW *ip = reinterpret_cast<const ZOR_RAW *>(in.data());
    const ZOR_RAW *const ie = ip + in.size();
    EXPECT_EQ(rscpCConvertInfoSubst(&o, &op, op + 1, &ip, ie, nullptr, nullptr, nullptr, nullptr,
                                    nullptr),
              RSCPETOOLONG);
    EXPECT_EQ(rscpCConvertInfoSubst(&o, &op, reinterpret_cast<ZOR_RAW *>(buf.data()) + 32, &ip, ie,
                                    nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(std::string(buf.data(), reinterpret_cast<char *>(op) - buf.data()), whole.out);
    EXPECT_EQ(ip, ie);
  }
}

// The substituting conversion starts from the object as the call found it:
// a shift that the first conversion met before the bad character (held, as
// the function converts restartably) must not read the text's start again
// as shifted, where "ab" would be one kanji. JIS X 0208 row 15 has no
// characters. The result is that of one substituting conversion.
TEST(ConvInfoSubst, TheSecondConversionStartsInTheShiftTheCallFound) {
  const auto infoSubst = [](rscpCObj_t *o, ZOR_RAW **op, ZOR_RAW *oe, const ZOR_RAW **ip,
                            const ZOR_RAW *ie) {
    return rscpCConvertInfoSubst(o, op, oe, ip, ie, nullptr, nullptr, nullptr, nullptr, nullptr);
  };
  const std::string text = "0!/!\x1B(Bc";
  rscpCObj_t s = Activated("8200", "4110", 1, rscpbroken_stop_restartable);
  const Result subst = Convert(s, "ab\x1B$B" + text, 32);
  ASSERT_EQ(subst.rc, 0);
  ASSERT_EQ(subst.out.substr(0, 5), "ab\xE4\xBA\x9C");
  rscpCObj_t o = Activated("8200", "4110", 0);
  const Outcome r = Call(infoSubst, o, "ab\x1B$B" + text, 32);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, subst.out);
  // A text going on in a shift an earlier piece made (the caller's
  // restartable mode): the second conversion starts in it too.
  rscpCObj_t p = Activated("8200", "4110", 0, rscpbroken_stop_restartable);
  const Outcome first = Call(infoSubst, p, "\x1B$B", 8);
  ASSERT_EQ(first.rc, 0);
  const Outcome next = Call(infoSubst, p, text, 32);
  EXPECT_EQ(next.rc, 0);
  EXPECT_EQ("ab" + next.out, subst.out);
}

TEST(ConvOneChar, WindowsGrowToOneWholeCharacter) {
  struct Case {
    const char *from, *to;
    std::string in;
    int room;
    int rc;
    std::string out;
    int consumed;
  };
  const Case cases[] = {
      {"1100", "4110", "\xE9x", 8, 0, "\xC3\xA9", 1},          // output window grows to 2
      {"8000", "4110", "\x82\xA0x", 8, 0, "\xE3\x81\x82", 2},  // input widened once
      {"1100", "4110", "x", 8, 0, "x", 1},
      {"1100", "4110", "\xE9", 1, RSCPETOOLONG, "", 0},  // no window holds it
      {"8000", "4110", "\x82", 8, RSCPEUNIQ, "", 0},     // half a character
      {"1100", "4110", "", 8, RSCPEUNIQ, "", 0},
      // The same page on both sides: one whole character of the page.
      {"4103", "4103", std::string("a\0b\0", 4), 8, 0, std::string("a\0", 2), 2},
      {"4103", "4103", std::string("a\0", 2), 1, RSCPETOOLONG, "", 0},  // no half a unit
      {"4103", "4103", std::string("\x3D\xD8\x00\xDEz", 5), 8, 0,
       std::string("\x3D\xD8\x00\xDE", 4), 4},  // a pair
      {"8000", "8000", "\x82\xA0x", 8, 0, "\x82\xA0", 2},
      {"4110", "4110", "\xE6\x97\xA5x", 8, 0, "\xE6\x97\xA5", 3},
  };
  for (const Case &c : cases) {
    rscpCObj_t o = Activated(c.from, c.to, 1, rscpbroken_like_miss);
    const Outcome r = Call(rscpCConvOneChar, o, c.in, c.room);
    EXPECT_EQ(r.rc, c.rc) << c.from << " " << c.in;
    EXPECT_EQ(r.out, c.out) << c.from << " " << c.in;
    EXPECT_EQ(r.consumed, c.consumed) << c.from << " " << c.in;
    EXPECT_EQ(o.broken, rscpbroken_like_miss) << "broken mode restored";
  }
  rscpCObj_t t = Activated("1100", "4110", 1, rscpbroken_stop_finally, rscpfill_and_trunc_spaces);
  EXPECT_EQ(Call(rscpCConvOneChar, t, "x", 8).rc, RSCPECALL);
}

// The cache's locks as the unit-wise forms take them: call sites of the
// semaphore (taken and released) and of the write permission.
struct LockLog {
  static std::vector<std::string> &Calls() {
    static std::vector<std::string> v;
    return v;
  }
  static void Add(const char *what, int at) { Calls().push_back(what + std::to_string(at)); }
  LockLog() {
    Calls().clear();
    rscpSetHook_GetSemaphore([](int l, int f) { return Add("S", l), rscph_GetSemaphore(l, f); });
    rscpSetHook_RelSemaphore([](int l, int f) { return Add("s", l), rscph_RelSemaphore(l, f); });
    rscpSetHook_GetWritePermission([](int l, int f) { return Add("W", l), 0; });
    rscpSetHook_RelWritePermission([](int l, int f) { return Add("w", l), 0; });
  }
  ~LockLog() {
    rscpSetHook_GetSemaphore(nullptr);
    rscpSetHook_RelSemaphore(nullptr);
    rscpSetHook_GetWritePermission(nullptr);
    rscpSetHook_RelWritePermission(nullptr);
  }
  // The calls from the given sites on (site numbers of this layer only).
  static std::string Sites(int from, int to) {
    std::string r;
    for (const std::string &c : Calls()) {
      const int at = std::stoi(c.substr(1));
      if (at >= from && at <= to) r += c + " ";
    }
    return r;
  }
};

class Blanks : public Cache {
 protected:
  void SetUp() override {
    Cache::SetUp();
    ASSERT_EQ(rscpi_init(-1), 0);
  }
  static void Forget(rscpCObj_t &o, bool in, bool out) {
    if (in) o.in_space = rscpSpace_t{};
    if (out) o.out_space = rscpSpace_t{};
  }
};

// A side whose blank is not known is looked up under the cache semaphore
// (one take and release a side, at the form's own call sites); the method
// the activation chose stays.
TEST_F(Blanks, UnknownBlanksAreLookedUpUnderTheSemaphore) {
  rscpCObj_t o = Activated("1100", "4110", 1);
  const int method = o.method;
  Forget(o, true, true);
  LockLog log;
  Outcome r = Call(rscpCConvOneChar, o, "\xE9x", 8);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "\xC3\xA9");
  EXPECT_EQ(LockLog::Sites(254, 257), "S254 s255 S254 s255 ");
  EXPECT_EQ(o.method, method);
  EXPECT_EQ(o.in_space.len, 1);
  EXPECT_EQ(o.in_space.balg[0], ' ');
  EXPECT_EQ(o.out_space.len, 1);
  // Known blanks take no lock of these sites.
  LockLog::Calls().clear();
  EXPECT_EQ(Call(rscpCConvOneChar, o, "y", 8).out, "y");
  EXPECT_EQ(LockLog::Sites(254, 257), "");

  // The unit-wise form looks the input side up only, at its own sites.
  rscpCObj_t b = Activated("1100", "1401", 0);
  Forget(b, true, true);
  LockLog::Calls().clear();
  r = Call(rscpCConvBaseChars, b, "a\xE6z", 8);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "a#z");
  EXPECT_EQ(LockLog::Sites(254, 257), "S256 s257 ");
  EXPECT_EQ(b.in_space.len, 1);
  EXPECT_EQ(b.out_space.len, 0);
}

// A side whose tables are not loaded yet (another control-code variant of
// the page) is loaded under the write permission, released with the
// semaphore at the form's release site.
TEST_F(Blanks, LoadingASideTakesTheWritePermission) {
  rscpCObj_t o = Activated("1100", "4110", 1);
  const uint32_t before = o.in_no;
  rscpCSetCtrlCodeCv(&o, rscpCtrlCodeCv_try);
  Forget(o, true, false);
  LockLog log;
  const Outcome r = Call(rscpCConvOneChar, o, "x", 8);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "x");
  const std::string calls = LockLog::Sites(254, 257);
  EXPECT_EQ(calls, "S254 w255 s255 ");
  EXPECT_NE(o.in_no, before);
  EXPECT_EQ(o.in_no, rscpFindLookupRow(cU("1100"))->in[1 + 2].in_anchor);
}

// A stale object is looked up again before anything else; without a cache
// nothing is looked up.
TEST_F(Blanks, StaleObjectsAreRefreshedAndNoCacheIsRefused) {
  rscpCObj_t o = Activated("8000", "4110", 1);
  ASSERT_EQ(rscpict3_invalidate_convert_tables(nullptr, nullptr, cU("test"), 4, -1), 0);
  ASSERT_NE(o.timestamp, rscpReorgVersion(rscpmpGet()));
  Forget(o, true, true);
  const Outcome r = Call(rscpCConvOneChar, o, "\x82\xA0", 8);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "\xE3\x81\x82");
  EXPECT_EQ(o.timestamp, rscpReorgVersion(rscpmpGet()));
  rscpf_finish(-1);
  EXPECT_EQ(Call(rscpCConvOneChar, o, "x", 8).rc, RSCPENOCONV);
  EXPECT_EQ(Call(rscpCConvBaseChars, o, "x", 8).rc, RSCPENOCONV);
}

// A cache too full for a side's tables is emptied once (the rebuild names
// the page and side) and the character converted after all. The sizes: the
// two pairs fill all but 32 KB of this cache's T1 area, the control-code
// variant of 1100 needs more.
TEST_F(Blanks, AFullCacheIsEmptiedOnceForASide) {
  rscpf_finish(-1);
  Params()["rsts/ccc/cachesize"] = "520000";
  ASSERT_EQ(rscpi_init(-1), 0);
  rscpCObj_t o = Activated("1100", "4103", 1);
  Activated("8300", "4103", 1);
  const uint32_t version = rscpReorgVersion(rscpmpGet());
  ASSERT_EQ(o.timestamp, version) << "both pairs fit";
  rscpCSetCtrlCodeCv(&o, rscpCtrlCodeCv_try);
  Forget(o, true, false);
  Slogs().clear();
  const Outcome r = Call(rscpCConvOneChar, o, "\xE9", 8);
  EXPECT_EQ(r.rc, 0) << LastText();
  EXPECT_EQ(r.out, std::string("\xE9\x00", 2));
  EXPECT_EQ(LastText(), "ZORPARAM(rsts/ccc/cachesize) too small");
  ASSERT_EQ(Slogs().size(), 1u);
  EXPECT_NE(Slogs()[0].find("Overflow. Loading 1100(1100) for inp"), std::string::npos)
      << Slogs()[0];
  EXPECT_GT(rscpReorgVersion(rscpmpGet()), version);
  EXPECT_EQ(o.timestamp, rscpReorgVersion(rscpmpGet()));
  EXPECT_EQ(o.in_space.len, 1);
}

TEST(ConvBaseChars, BadUnitsBecomeHash) {
  // U+00E6 has no place in ISO-8859-2.
  rscpCObj_t o = Activated("1100", "1401", 0);
  Outcome r = Call(rscpCConvBaseChars, o, "a\xE6z", 8);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, "a#z");
  EXPECT_EQ(r.consumed, 3);
  r = Call(rscpCConvBaseChars, o, "abc", 2);
  EXPECT_EQ(r.rc, RSCPETOOLONG);
  EXPECT_EQ(r.out, "ab");
  // UTF-16 units: an odd rest is half a unit.
  rscpCObj_t u = Activated("4103", "1100", 0);
  r = Call(rscpCConvBaseChars, u, std::string("a\0b\0c", 5), 8);
  EXPECT_EQ(r.rc, RSCPEUNIQ);
  EXPECT_EQ(r.out, "ab");
  EXPECT_EQ(Call(rscpCConvBaseChars, u, "a", 8).rc, RSCPEUNIQ);
}

TEST(ConvLengths, BothLengthsBecomeWhatWasDone) {
  rscpCObj_t o = Activated("1100", "4110", 1);
  char out[3];
  int outLen = 3, inLen = 3;
  EXPECT_EQ(rscpc_convert(out, &outLen, "a\xE9\xE9", &inLen, &o), RSCPETOOLONG);
  EXPECT_EQ(outLen, 3);
  EXPECT_EQ(inLen, 2);
  EXPECT_EQ(std::string(out, 3), "a\xC3\xA9");
  outLen = -1;
  EXPECT_EQ(rscpc_convert(out, &outLen, "a", &inLen, &o), RSCPEINVAL);
}

}  // namespace

namespace {

// Bytes at an odd address: a buffer whose data starts one byte in.
struct OddBytes {
  explicit OddBytes(const std::string &s) : buf(s.size() + 2, '\0') {
    std::memcpy(buf.data() + 1, s.data(), s.size());
  }
  const ZOR_RAW *begin() const { return reinterpret_cast<const ZOR_RAW *>(buf.data() + 1); }
  const ZOR_RAW *end() const { return begin() + (buf.size() - 2); }
  std::string buf;
};

std::string Utf16(const char *order, const std::string &utf8) {
  std::string out(utf8.size() * 4 + 4, '\0');
  iconv_t cd = iconv_open(order, "UTF-8");
  char *ip = const_cast<char *>(utf8.data());
  size_t il = utf8.size(), ol = out.size();
  char *op = out.data();
  EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1));
  iconv_close(cd);
  out.resize(out.size() - ol);
  return out;
}

TEST(ConvNeutral, OddInputAndLittleEndianEqualTheAlignedBigEndianResult) {
  const std::string text = "A\xC3\xA9\xE2\x82\xACz";
  rscpCObj_t be = Activated("4102", "4110", 1);
  const Result aligned = Convert(be, Utf16("UTF-16BE", text), 64);
  ASSERT_EQ(aligned.rc, 0);
  ASSERT_EQ(aligned.out, text);
  for (auto fn : {rscpCConvertNeutral, rscpCConvertNeutralA}) {
    rscpCObj_t le = Activated("4103", "4110", 1);
    const OddBytes in(Utf16("UTF-16LE", text));
    char out[64];
    ZOR_RAW *op = reinterpret_cast<ZOR_RAW *>(out);
    const ZOR_RAW *ip = in.begin();
    EXPECT_EQ(fn(&le, &op, op + 64, &ip, in.end()), 0);
    EXPECT_EQ(ip, in.end());
    // The A form pads to the input's length in output blanks.
    std::string got(out, reinterpret_cast<char *>(op) - out);
    if (fn == rscpCConvertNeutralA) {
      EXPECT_EQ(got.substr(0, text.size()), text);
      EXPECT_EQ(got.substr(text.size()), std::string(got.size() - text.size(), ' '));
    } else {
      EXPECT_EQ(got, text);
    }
  }
}

TEST(ConvNeutral, OddOutputIsSkippedByTheAFormAndCopiedByThePlainOne) {
  const std::string latin1 = "A\xE9z";
  const std::string expect = Utf16("UTF-16LE", "A\xC3\xA9z");
  char out[16];
  for (auto fn : {rscpCConvertNeutral, rscpCConvertNeutralA}) {
    rscpCObj_t o = Activated("1100", "4103", 1);
    std::memset(out, 0x5A, sizeof out);
    ZOR_RAW *op = reinterpret_cast<ZOR_RAW *>(out + 1);
    const ZOR_RAW *ip = reinterpret_cast<const ZOR_RAW *>(latin1.data());
    EXPECT_EQ(fn(&o, &op, reinterpret_cast<ZOR_RAW *>(out + 15), &ip, ip + 3), 0);
    const int start = fn == rscpCConvertNeutralA ? 2 : 1;
    EXPECT_EQ(std::string(out + start, reinterpret_cast<char *>(op) - out - start), expect);
  }
}

// The thread's newest converter record.
struct Record {
  std::string text, key, p1, p2;
};
Record Newest() {
  const rscpErr_t *e = rscple_last_error();
  if (e->count <= 0) return {};
  const rscpErrEntry_t &x =
      e->entry[e->count > RSCPE_MAX_ENTRIES ? RSCPE_MAX_ENTRIES - 1 : e->count - 1];
  std::string text = Narrow(x.text, RSCPE_TEXT_LEN);
  text.erase(text.find_last_not_of(' ') + 1);
  return {text, Narrow(x.key, 3), Narrow(x.p1, x.p1Len), Narrow(x.p2, x.p2Len)};
}

std::string Pointer(const void *p) {
  ZOR_UC t[32];
  snprintf_sUc(t, 32, cU("%p"), p);
  return Narrow(t);
}

// Counts the storage hook's blocks; refuses them when told to.
int g_gets = 0, g_frees = 0;
bool g_refuse = false;
void *CountingGet(int area, int flags, const ZOR_UC *tag, size_t size, int fill, int reserved) {
  if (g_refuse) return nullptr;
  ++g_gets;
  return rscph_rstg_get(area, flags, tag, size, fill, reserved);
}
int CountingFree(int area, void *block, int mark, int reserved) {
  ++g_frees;
  return rscph_rstg_free(area, block, mark, reserved);
}

TEST(ConvNeutral, RecordsNameTheFormAndCarryTheirParameters) {
  rscpSetHook_rstg_get(CountingGet);
  rscpSetHook_rstg_free(CountingFree);
  for (bool a : {true, false}) {
    const auto fn = a ? rscpCConvertNeutralA : rscpCConvertNeutral;
    const std::string name = a ? "rscpCConvertNeutralA" : "rscpCConvertNeutral";
    SCOPED_TRACE(name);
    rscpCObj_t o = Activated("4103", "1100", 1);
    char buf[8] = "abcdefg";
    ZOR_RAW *op = reinterpret_cast<ZOR_RAW *>(buf);
    const ZOR_RAW *ip = reinterpret_cast<const ZOR_RAW *>(buf);
    EXPECT_EQ(fn(&o, &op, op + 8, &ip, ip + 4), RSCPEINVAL);
    Record r = Newest();
    EXPECT_EQ(r.text, "overlapping buffers");
    EXPECT_EQ(r.key, "CP9");
    EXPECT_EQ(r.p1, name + "&" + Pointer(buf) + "&==&" + Pointer(buf) + "&");

    const std::string odd("a\0b", 3);
    char out[8];
    op = reinterpret_cast<ZOR_RAW *>(out);
    ip = reinterpret_cast<const ZOR_RAW *>(odd.data());
    EXPECT_EQ(fn(&o, &op, op + 8, &ip, ip + 3), RSCPEINVAL);
    r = Newest();
    EXPECT_EQ(r.text, "Unicode and odd bytes");
    EXPECT_EQ(r.key, "CP7");
    EXPECT_EQ(r.p1, "3&");

    rscpCObj_t ucs4 = Activated("1100", "4105", 1);
    op = reinterpret_cast<ZOR_RAW *>(out);
    ip = reinterpret_cast<const ZOR_RAW *>(odd.data());
    EXPECT_EQ(fn(&ucs4, &op, op + 8, &ip, ip + 2), RSCPENOCONV);
    r = Newest();
    EXPECT_EQ(r.text, name + " with UCS4 (not impl)");
    EXPECT_EQ(r.key, "F2K");
    EXPECT_EQ(r.p1, "UCS4");
    EXPECT_EQ(r.p2, "... ");
    EXPECT_EQ(reinterpret_cast<char *>(op), out) << "refused before converting";

    // An unaligned input is copied through the storage hook (the plain
    // form keeps up to 2048 bytes on its stack).
    const OddBytes small(Utf16("UTF-16LE", "abc")), big(Utf16("UTF-16LE", std::string(1500, 'x')));
    std::string wide(4000, '\0');
    for (const OddBytes *in : {&small, &big}) {
      g_gets = g_frees = 0;
      op = reinterpret_cast<ZOR_RAW *>(wide.data());
      ip = in->begin();
      EXPECT_EQ(fn(&o, &op, op + wide.size(), &ip, in->end()), 0);
      const int copies = a || in == &big ? 1 : 0;
      EXPECT_EQ(g_gets, copies) << in->buf.size();
      EXPECT_EQ(g_frees, copies) << in->buf.size();
    }
    g_refuse = true;
    op = reinterpret_cast<ZOR_RAW *>(wide.data());
    ip = big.begin();
    EXPECT_EQ(fn(&o, &op, op + wide.size(), &ip, big.end()), RSCPEINTERN);
    g_refuse = false;
    r = Newest();
    EXPECT_EQ(r.text, "not enough memory");
    EXPECT_EQ(r.key, "CP8");
    EXPECT_EQ(r.p1, "3000&");
    EXPECT_EQ(ip, big.begin());
  }
  rscpSetHook_rstg_get(nullptr);
  rscpSetHook_rstg_free(nullptr);
}

TEST(ConvNeutral, Refusals) {
  for (auto fn : {rscpCConvertNeutral, rscpCConvertNeutralA}) {
    rscpCObj_t o = Activated("4103", "1100", 1);
    char buf[8] = "abcdefg";
    ZOR_RAW *op = reinterpret_cast<ZOR_RAW *>(buf);
    const ZOR_RAW *ip = reinterpret_cast<const ZOR_RAW *>(buf);
    EXPECT_EQ(fn(&o, &op, op + 8, &ip, ip + 4), RSCPEINVAL);  // overlapping
    const std::string odd("a\0b", 3);
    char out[8];
    op = reinterpret_cast<ZOR_RAW *>(out);
    ip = reinterpret_cast<const ZOR_RAW *>(odd.data());
    EXPECT_EQ(fn(&o, &op, op + 8, &ip, ip + 3), RSCPEINVAL);  // Unicode and odd bytes
    EXPECT_EQ(reinterpret_cast<const char *>(ip), odd.data());
    EXPECT_EQ(reinterpret_cast<char *>(op), out);
  }
}

}  // namespace
