// CPI-C text conversion: the EBCDIC code page "0100" is IBM273, the
// process code page ISO-8859-1 (glibc iconv as oracle for both), UTF-16
// little-endian through the conversion cache.
#include "krn/rscp/converter/rscpcpic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "krn/rscp/core/rscpe.h"
#include "tests/krn/rscp/rscp_text.h"
#include "tests/krn/rscp/rscpcv_harness.h"
#include "tests/include/uctest.h"

using rscptest::Iconv;

namespace {

struct Bytes {
  int rc;
  std::string out;
  long consumed;
};

// One byte-to-byte form into room bytes, with a guard behind the output.
template <typename Fn>
Bytes Pass(Fn fn, const std::string &in, long room, const ZOR_UC *cp) {
  std::string buf(static_cast<size_t>(room) + 1, '\x5A');
  char *o = buf.data();
  const char *i = in.data();
  Bytes r{fn(&o, buf.data() + room, &i, in.data() + in.size(), cp), "", 0};
  EXPECT_EQ(buf[static_cast<size_t>(room)], '\x5A') << "written past the output end";
  r.out.assign(buf.data(), o);
  r.consumed = i - in.data();
  return r;
}

std::string AllBytes() {
  std::string s;
  for (int c = 0; c < 256; ++c) s += static_cast<char>(c);
  return s;
}

std::u16string Units(const std::string &utf16le) {
  std::u16string u(utf16le.size() / 2, 0);
  std::memcpy(u.data(), utf16le.data(), u.size() * 2);
  return u;
}

TEST(CpicText, EveryByteBothWaysAsIconv) {
  const std::string ebcdic = AllBytes();
  std::string latin1, back;
  ASSERT_TRUE(Iconv("ISO-8859-1", "IBM273", ebcdic, &latin1));
  ASSERT_TRUE(Iconv("IBM273", "ISO-8859-1", latin1, &back));
  const Bytes a = Pass(CpicnToB8n, ebcdic, 256, cU("1100"));
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.out, latin1);
  const Bytes b = Pass(B8nToCpicn, latin1, 256, cU("1100"));
  EXPECT_EQ(b.rc, 0);
  EXPECT_EQ(b.out, back);
  // The system-character forms: the bytes above with 8-bit characters, the
  // same characters as UTF-16 units with 16-bit ones.
  ZOR_UC sys[256];
  ZOR_UC *so = sys;
  const char *si = ebcdic.data();
  EXPECT_EQ(CpicnToUcn(&so, sys + 256, &si, si + 256, cU("1100")), 0);
  EXPECT_EQ(UcString(sys, so), Widen(latin1));
  char again[256];
  char *ao = again;
  const ZOR_UC *ai = sys;
  EXPECT_EQ(UcnToCpicn(&ao, again + 256, &ai, so, cU("1100")), 0);
  EXPECT_EQ(std::string(again, ao), back);
}

TEST(CpicText, ShortOutputUnknownPageAndInPlace) {
  // One byte short: all but the last byte, 32.
  const Bytes a = Pass(CpicnToB8n, "\xC1\xC2\xC3", 2, cU("1100"));
  EXPECT_EQ(a.rc, RSCPETOOLONG);
  EXPECT_EQ(a.out, "AB");
  EXPECT_EQ(a.consumed, 2);

  // A page the filter does not know: the bytes arrive unchanged and the
  // call says 1, with the pair in the error record.
  const Bytes b = Pass(CpicnToB8n, "\xC1\xC2", 8, cU("9999"));
  EXPECT_EQ(b.rc, 1);
  EXPECT_EQ(b.out, "\xC1\xC2");
  const rscpErr_t *e = rscple_last_error();
  const rscpErrEntry_t &last = e->entry[e->count - 1];
  EXPECT_EQ(Narrow(last.key, 3), "CPR");
  EXPECT_EQ(Narrow(last.p1, last.p1Len), "0100&9999&F1&F1&");

  // The same page on both sides passes unchanged; in place it translates.
  EXPECT_EQ(Pass(CpicnToB8n, "", 4, cU("1100")).rc, 0);
  {
    std::string out(3, '\0');
    char *o = out.data();
    const char *i = "\xC1\xE9z";
    EXPECT_EQ(F1CnvCpic(&o, out.data() + 3, &i, i + 3, cU("1100"), cU("1100")), 0);
    EXPECT_EQ(out, "\xC1\xE9z");
  }
  std::string text = "\xC8\x85\x93\x93\x96";
  char *o = text.data();
  const char *i = text.data();
  EXPECT_EQ(CpicnToB8n(&o, text.data() + 5, &i, text.data() + 5, cU("1100")), 0);
  EXPECT_EQ(text, "Hello");

  // Refused arguments move nothing.
  char buf[4];
  char *op = buf;
  const char *ip = text.data();
  EXPECT_EQ(CpicnToB8n(&op, buf + 4, &ip, text.data() - 1, cU("1100")), 1);
  EXPECT_EQ(op, buf);
  EXPECT_EQ(CpicnToB8n(nullptr, buf + 4, &ip, ip + 1, cU("1100")), 1);
}

TEST(CpicText, CacheStepBetweenPages) {
  std::string latin1 = AllBytes().substr(1), utf16;
  ASSERT_TRUE(Iconv("UTF-16LE", "ISO-8859-1", latin1, &utf16));
  std::string out(utf16.size(), '\0');
  char *o = out.data();
  const char *i = latin1.data();
  EXPECT_EQ(CCCCnvCpicn(&o, out.data() + out.size(), &i, i + latin1.size(), cU("4103"), cU("1100")),
            0);
  EXPECT_EQ(out, utf16);
  // A full output keeps 32; a pair the cache cannot convert gives 1.
  o = out.data();
  i = latin1.data();
  EXPECT_EQ(CCCCnvCpicn(&o, out.data() + 3, &i, i + 4, cU("4103"), cU("1100")), RSCPETOOLONG);
  EXPECT_EQ(o - out.data(), 2);
  o = out.data();
  i = latin1.data();
  EXPECT_EQ(CCCCnvCpicn(&o, out.data() + 8, &i, i + 4, cU("4103"), cU("9999")), 1);
}

TEST(CpicText, Utf16FormsAsIconv) {
  const std::string ebcdic = AllBytes().substr(1);
  std::string utf16;
  ASSERT_TRUE(Iconv("UTF-16LE", "IBM273", ebcdic, &utf16));
  const std::u16string want = Units(utf16);
  std::u16string got(want.size() + 1, u'\x5A5A');
  ZOR_UTF16 *o = got.data();
  const char *i = ebcdic.data();
  EXPECT_EQ(CpicnToUtf16n(&o, got.data() + want.size(), &i, i + ebcdic.size(), cU("1100")), 0);
  EXPECT_EQ(got.substr(0, want.size()), want);
  EXPECT_EQ(got[want.size()], u'\x5A5A');
  EXPECT_EQ(i, ebcdic.data() + ebcdic.size());

  std::string back(ebcdic.size() + 1, '\x5A');
  char *bo = back.data();
  const ZOR_UTF16 *bi = want.data();
  EXPECT_EQ(Utf16nToCpicn(&bo, back.data() + ebcdic.size(), &bi, bi + want.size(), cU("1100")), 0);
  EXPECT_EQ(back.substr(0, ebcdic.size()), ebcdic);
  EXPECT_EQ(bi, want.data() + want.size());
}

TEST(CpicText, Utf16FormsAtMost1024AndTheSevenBitFallback) {
  const std::string many(3000, '\xC1');
  std::u16string out(3000, 0);
  ZOR_UTF16 *o = out.data();
  const char *i = many.data();
  EXPECT_EQ(CpicnToUtf16n(&o, out.data() + out.size(), &i, i + many.size(), cU("1100")),
            RSCPETOOLONG);
  EXPECT_EQ(i - many.data(), 1024);
  EXPECT_EQ(o - out.data(), 1024);
  EXPECT_EQ(out[1023], u'A');

  // Output for fewer units than input bytes: what did not reach the
  // output stays unconsumed.
  o = out.data();
  i = many.data();
  EXPECT_EQ(CpicnToUtf16n(&o, out.data() + 5, &i, i + 10, cU("1100")), RSCPETOOLONG);
  EXPECT_EQ(i - many.data(), 5);
  EXPECT_EQ(o - out.data(), 5);

  // A pair the cache cannot convert: units below 0x80 stay, every other
  // one becomes "#" (U+0141 is not the "A" of its low byte).
  const std::u16string units = u"A\u00e9\u0141z";
  std::string cpic(8, '\x5A');
  char *co = cpic.data();
  const ZOR_UTF16 *ui = units.data();
  EXPECT_EQ(Utf16nToCpicn(&co, cpic.data() + 8, &ui, ui + units.size(), cU("9999")), 1);
  EXPECT_EQ(std::string(cpic.data(), co), "A##z");
  EXPECT_EQ(ui, units.data() + units.size());

  // The other way: bytes of an unknown page reach UTF-16 as 7-bit text.
  std::u16string u16(8, 0);
  ZOR_UTF16 *uo = u16.data();
  const std::string raw = "a\xE9z";
  i = raw.data();
  EXPECT_EQ(CpicnToUtf16n(&uo, u16.data() + 8, &i, i + raw.size(), cU("9999")), 1);
  EXPECT_EQ(std::u16string(u16.data(), uo), u"a#z");
}

// Texts for the rooms below: Latin-1 letters for the EBCDIC page, and
// Japanese of one to three bytes a character for the cache step.
const std::string kText = "A\xC3\xA4\xC3\xBF z\xC2\xA7!";
const std::string kJapanese =
    "a\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E b\xEF\xBD\xB1\xEF\xBD\xB2 \xE3\x81\x82"
    "c\xE4\xB8\x80"
    "1";

// The CPI-C text forms: CPI-C bytes (EBCDIC "0100", IBM273) to and from
// UTF-16 through the process page, and the cache step between two pages of
// a text with characters of several bytes.
TEST(CpicText, EveryStartingRoomGrowsToOneCallsAndIconvsResult) {
  std::string ebcdic, utf16, utf8;
  ASSERT_TRUE(Iconv("IBM273", "UTF-8", kText, &ebcdic));
  ASSERT_TRUE(Iconv("UTF-16LE", "UTF-8", kText, &utf16));
  ASSERT_TRUE(Iconv("UTF-8", "UTF-8", kJapanese, &utf8));
  std::string sjis, utf16j;
  ASSERT_TRUE(Iconv("CP932", "UTF-8", kJapanese, &sjis));
  ASSERT_TRUE(Iconv("UTF-16LE", "UTF-8", kJapanese, &utf16j));
  // The CPI-C bytes of the Shift-JIS text: the byte map between the CPI-C
  // page and the process page "8000" both ways.
  std::string cpicj(sjis.size(), '\0'), back(sjis.size(), '\0');
  {
    char *o = cpicj.data();
    const char *i = sjis.data();
    ASSERT_EQ(F1CnvCpic(&o, o + cpicj.size(), &i, i + sjis.size(), s_sCpicCp, cU("8000")), 0);
    o = back.data();
    i = cpicj.data();
    ASSERT_EQ(F1CnvCpic(&o, o + back.size(), &i, i + cpicj.size(), cU("8000"), s_sCpicCp), 0);
    ASSERT_EQ(back, sjis) << "the byte map does not go back";
  }
  struct Form {
    const char *name;
    std::string in, want;
    int unitOut;  // bytes of an output unit
    std::function<rscptest::Piece(const std::string &, int)> call;
  } forms[] = {
      {"CpicnToUtf16n", ebcdic, utf16, 2,
       [](const std::string &in, int room) {
         std::u16string buf(static_cast<size_t>(room), u'\x5A5A');
         ZOR_UTF16 *o = reinterpret_cast<ZOR_UTF16 *>(buf.data());
         const char *i = in.data();
         rscptest::Piece p;
         p.rc = CpicnToUtf16n(&o, o + room, &i, in.data() + in.size(), cU("1100"));
         p.out.assign(reinterpret_cast<const char *>(buf.data()),
                      reinterpret_cast<const char *>(o));
         p.consumed = static_cast<int>(i - in.data());
         return p;
       }},
      {"Utf16nToCpicn", utf16, ebcdic, 1,
       [](const std::string &in, int room) {
         std::string buf(static_cast<size_t>(room), '\x5A');
         char *o = buf.data();
         const ZOR_UTF16 *i = reinterpret_cast<const ZOR_UTF16 *>(in.data());
         rscptest::Piece p;
         p.rc = Utf16nToCpicn(&o, o + room, &i, i + in.size() / 2, cU("1100"));
         p.out.assign(buf.data(), o);
         p.consumed = static_cast<int>(reinterpret_cast<const char *>(i) - in.data());
         return p;
       }},
      // The same through the process page "8000": Japanese of one and two
      // bytes a character between the two steps.
      {"CpicnToUtf16n 8000", cpicj, utf16j, 2,
       [](const std::string &in, int room) {
         std::u16string buf(static_cast<size_t>(room), u'\x5A5A');
         ZOR_UTF16 *o = reinterpret_cast<ZOR_UTF16 *>(buf.data());
         const char *i = in.data();
         rscptest::Piece p;
         p.rc = CpicnToUtf16n(&o, o + room, &i, in.data() + in.size(), cU("8000"));
         p.out.assign(reinterpret_cast<const char *>(buf.data()),
                      reinterpret_cast<const char *>(o));
         p.consumed = static_cast<int>(i - in.data());
         return p;
       }},
      {"Utf16nToCpicn 8000", utf16j, cpicj, 1,
       [](const std::string &in, int room) {
         std::string buf(static_cast<size_t>(room), '\x5A');
         char *o = buf.data();
         const ZOR_UTF16 *i = reinterpret_cast<const ZOR_UTF16 *>(in.data());
         rscptest::Piece p;
         p.rc = Utf16nToCpicn(&o, o + room, &i, i + in.size() / 2, cU("8000"));
         p.out.assign(buf.data(), o);
         p.consumed = static_cast<int>(reinterpret_cast<const char *>(i) - in.data());
         return p;
       }},
      {"CCCCnvCpicn 8000->4110", sjis, utf8, 1,
       [](const std::string &in, int room) {
         std::string buf(static_cast<size_t>(room), '\x5A');
         char *o = buf.data();
         const char *i = in.data();
         rscptest::Piece p;
         p.rc = CCCCnvCpicn(&o, o + room, &i, in.data() + in.size(), cU("4110"), cU("8000"));
         p.out.assign(buf.data(), o);
         p.consumed = static_cast<int>(i - in.data());
         return p;
       }},
      {"CCCCnvCpicn 4110->8000", utf8, sjis, 1,
       [](const std::string &in, int room) {
         std::string buf(static_cast<size_t>(room), '\x5A');
         char *o = buf.data();
         const char *i = in.data();
         rscptest::Piece p;
         p.rc = CCCCnvCpicn(&o, o + room, &i, in.data() + in.size(), cU("8000"), cU("4110"));
         p.out.assign(buf.data(), o);
         p.consumed = static_cast<int>(i - in.data());
         return p;
       }},
  };
  for (const Form &f : forms) {
    SCOPED_TRACE(f.name);
    const rscptest::Piece whole = f.call(f.in, static_cast<int>(f.want.size() / f.unitOut) + 8);
    ASSERT_EQ(whole.rc, 0);
    ASSERT_EQ(whole.out, f.want) << "iconv";
    for (int room = 1; room <= static_cast<int>(f.want.size() / f.unitOut) + 1; ++room) {
      const rscptest::Result got = rscptest::Grow(
          [&](size_t at, int n) { return f.call(f.in.substr(at), n); }, room, f.in.size());
      ASSERT_EQ(got.rc, 0) << "room " << room;
      ASSERT_EQ(got.consumed, static_cast<int>(f.in.size())) << "room " << room;
      ASSERT_EQ(got.out, f.want) << "room " << room;
    }
  }
}

TEST(CpicText, LegacyCopies) {
  const char src[12] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b'};
  char dst[12] = {};
  size_t w = 99, c = 99;
  EXPECT_EQ(rscpConvertLegacyCPToUcn(dst, 10, src, 12, &w, &c), RSCPETOOLONG);
  EXPECT_EQ(w, 10u);
  EXPECT_EQ(c, 10u);
  EXPECT_EQ(std::string(dst, 10), "0123456789");
  const rscpErrEntry_t &e = rscple_last_error()->entry[0];
  EXPECT_EQ(Narrow(e.key, 3), "F42");
  EXPECT_EQ(Narrow(e.p1, e.p1Len), "i-len&12&o-len&10&&");
  EXPECT_EQ(rscpConvertUcnToLegacyCP(dst, 12, src, 12, &w, &c), 0);
  EXPECT_EQ(w, 12u);
  EXPECT_EQ(rscpConvertUcnToLegacyCP(dst, 12, nullptr, 3, &w, &c), RSCPEINVAL);
}

}  // namespace
