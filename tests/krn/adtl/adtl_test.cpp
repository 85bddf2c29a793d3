// Storage records: the builders' bytes, the readers, the requests added to
// a block and the opcode-21 converters with the logon-group record.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <iconv.h>

#include "krn/adtl/adtl.h"
#include "krn/adtl/adtlint.h"
#include "tests/include/uctest.h"

namespace {

// The first 100 bytes of a record: the whole of an external one.
std::vector<unsigned char> Bytes(const ADTL_STRG_RQ &rq) {
  const auto *p = reinterpret_cast<const unsigned char *>(&rq);
  return std::vector<unsigned char>(p, p + 100);
}

// Every byte of a record in its internal form.
std::vector<unsigned char> Raw(const ADTL_STRG_RQ &rq) {
  const auto *p = reinterpret_cast<const unsigned char *>(&rq);
  return std::vector<unsigned char>(p, p + sizeof rq);
}

// An internal record as it goes on the wire.
std::vector<unsigned char> Wire(ADTL_STRG_RQ rq) {
  ADTL_STRG_RQ out;
  std::memset(&out, 0, sizeof out);
  AdCvtRecRzlStrgToExt(&rq, &out);
  return Bytes(out);
}

TEST(AdtlBuild, ReadallText2Frame) {
  ADTL_STRG_RQ rq;
  std::memset(&rq, 0x55, sizeof rq);
  ASSERT_EQ(AdtlStrgBldRqReadallText2(&rq, 580, 290), AD_STRG_OK);
  std::vector<unsigned char> want(100, 0);
  want[0] = 16;
  want[1] = 20;
  want[3] = 40;
  const unsigned char frame[16] = {0, 0, 0x1C, 0xB9, 0, 0, 2,    0x44,
                                   0, 0, 1,    0x22, 0, 0, 0x1C, 0xB9};
  std::memcpy(want.data() + 24, frame, 16);
  EXPECT_EQ(Wire(rq), want);
}

TEST(AdtlBuild, DelIntgAndWriteIntg) {
  ADTL_STRG_RQ rq;
  ASSERT_EQ(AdtlStrgBldRqDelIntg(&rq, cU("ABC")), AD_STRG_OK);
  std::vector<unsigned char> want(100, 0);
  want[0] = 41;
  want[1] = 20;
  std::memcpy(want.data() + 4, "ABC                 ", 20);
  EXPECT_EQ(Wire(rq), want);
  ASSERT_EQ(AdtlStrgBldRqDelIntg(&rq, cU("ABCDEFGHIJKLMNOPQRSTUVWXY")), AD_STRG_OK);
  EXPECT_EQ(Narrow(rq.name, 20), "ABCDEFGHIJKLMNOPQRST");

  int values[10] = {1, -1, 0, 0, 0, 0, 0, 0, 0, 7};
  ASSERT_EQ(AdtlStrgBldRqWriteIntg(&rq, cU("N                   "), values), AD_STRG_OK);
  const unsigned char v[8] = {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(rq.value, v, 8), 0);
  EXPECT_EQ(rq.code, STRG_TYPE_WRITE_I);
  EXPECT_EQ(rq.value_len, 10);
  EXPECT_EQ(rq.value[39], 7);
}

TEST(AdtlBuild, RefusalsLeaveTheRecord) {
  ADTL_STRG_RQ rq;
  std::memset(&rq, 0x55, sizeof rq);
  auto before = Raw(rq);
  int values[10] = {};
  EXPECT_EQ(AdtlStrgBldRqReadIntg(&rq, cU("")), AD_STRG_INVALID_ARG);
  EXPECT_EQ(AdtlStrgBldRqReadText(&rq, nullptr), AD_STRG_INVALID_ARG);
  EXPECT_EQ(AdtlStrgBldRqCreateIntg(&rq, cU(""), values), AD_STRG_INVALID_ARG);
  EXPECT_EQ(AdtlStrgBldRqDelIntg(&rq, cU("")), AD_STRG_INVALID_ARG);
  EXPECT_EQ(Raw(rq), before);
  EXPECT_EQ(AdtlStrgBldRqDump(nullptr), AD_STRG_INVALID_ARG);
}

// A terminated text in storage that ends at its NUL, so that ASan sees any
// read past it.
std::unique_ptr<ZOR_UC[]> Guarded(const char *text) {
  const size_t n = std::strlen(text);
  std::unique_ptr<ZOR_UC[]> p(new ZOR_UC[n + 1]);
  for (size_t i = 0; i <= n; ++i) p[i] = static_cast<unsigned char>(text[i]);
  return p;
}

// Fault mended: the builders read 20 name and 40 value characters whatever
// the caller's text held, past the end of a shorter one. A shorter text is
// taken to its NUL; the rest of the field keeps the record's fill (0 in a
// built record, blank in one added to a block).
TEST(AdtlBuild, ShortTextsAreReadToTheirNulOnly) {
  const auto name = Guarded("ABC"), value = Guarded("hi");
  const std::string name0("ABC\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20);
  const std::string value0 = std::string("hi") + std::string(38, '\0');
  int values[10] = {1};
  ADTL_STRG_RQ rq;
  using Builder = std::function<int(ADTL_STRG_RQ *)>;
  const struct {
    const char *what;
    Builder build;
    bool text;
  } cases[] = {
      {"WriteText",
       [&](ADTL_STRG_RQ *r) { return AdtlStrgBldRqWriteText(r, name.get(), value.get()); }, true},
      {"CreateText",
       [&](ADTL_STRG_RQ *r) { return AdtlStrgBldRqCreateText(r, name.get(), value.get()); }, true},
      {"WriteIntg", [&](ADTL_STRG_RQ *r) { return AdtlStrgBldRqWriteIntg(r, name.get(), values); },
       false},
      {"ReadText", [&](ADTL_STRG_RQ *r) { return AdtlStrgBldRqReadText(r, name.get()); }, false},
      {"DelText", [&](ADTL_STRG_RQ *r) { return AdtlStrgBldRqDelText(r, name.get()); }, false},
  };
  for (const auto &c : cases) {
    std::memset(&rq, 0x55, sizeof rq);
    ASSERT_EQ(c.build(&rq), AD_STRG_OK) << c.what;
    EXPECT_EQ(Narrow(rq.name, 20), name0) << c.what;
    if (c.text) EXPECT_EQ(Narrow(AdtlTextValue(&rq), 40), value0) << c.what;
  }

  // A group record is a whole value of 40 characters with NULs among its
  // numbers: all of it is kept.
  ZOR_UC group[40] = {};
  for (int i = 0; i < 9; ++i) group[i] = static_cast<unsigned char>("LG_EYECAT"[i]);
  group[39] = 'Z';
  ASSERT_EQ(AdtlStrgBldRqWriteText(&rq, cU("G                   "), group), AD_STRG_OK);
  EXPECT_EQ(std::memcmp(AdtlTextValue(&rq), group, sizeof group), 0);

  ASSERT_EQ(AdtlStartRq(), AD_O_K);
  AD_BLK_HEAD *b = nullptr;
  int len = 0;
  ASSERT_EQ(AdtlWriteRqReadIntg(name.get(), &b, &len), AD_STRG_OK);
  const auto *r = reinterpret_cast<const AD_REC_EXT *>(reinterpret_cast<const char *>(b) + 36);
  EXPECT_EQ(std::string(r[0].data + 4, 3), "ABC");
  if (sizeof(ZOR_UC) == 1)
    EXPECT_EQ(std::string(r[0].data + 4, 20), std::string("ABC\0", 4) + std::string(16, ' '));
}

ADTL_STRG_RQ Answer(unsigned char code, const char *name, const char *value) {
  ADTL_STRG_RQ rq;
  std::memset(&rq, 0, sizeof rq);
  rq.code = code;
  rq.name_len = 20;
  for (int i = 0; i < 20; ++i) rq.name[i] = static_cast<unsigned char>(name[i]);
  if (value != nullptr)
    for (int i = 0; i < 40; ++i) AdtlTextValue(&rq)[i] = static_cast<unsigned char>(value[i]);
  return rq;
}

TEST(AdtlRead, NamesValuesAndKinds) {
  ZOR_UC *name = nullptr;
  int len = 0, trimmed = -1, values[10];
  struct Case {
    const char name[21];
    int trimmed;
  } names[] = {
      {"ABCD                ", 4}, {"                    ", 0}, {"AB\0CDEFGHIJKLMNOPQR", 2}};
  for (const Case &c : names) {
    ADTL_STRG_RQ a = Answer(STRG_TYPE_READALL_I, c.name, nullptr);
    ASSERT_EQ(AdtlStrgRspGetIntg(&a, &name, &len, &trimmed, values), AD_STRG_OK);
    EXPECT_EQ(len, 20);
    EXPECT_EQ(trimmed, c.trimmed);
  }
  ADTL_STRG_RQ t =
      Answer(STRG_TYPE_READ_C, "GRP                 ", "                                        ");
  EXPECT_EQ(AdtlStrgRspGetIntg(&t, &name, &len, &trimmed, values), AD_STRG_INVALID_ARG);
  ZOR_UC *value = nullptr;
  int vlen = 0, vtrim = -1;
  ASSERT_EQ(AdtlStrgRspGetText(&t, &name, &len, &trimmed, &value, &vlen, &vtrim), AD_STRG_OK);
  EXPECT_EQ(vlen, 40);
  EXPECT_EQ(vtrim, 0);
  EXPECT_EQ(trimmed, 3);
  EXPECT_EQ(Narrow(name, 3), "GRP");

  struct Kind {
    unsigned char code;
    int type;
  } kinds[] = {{11, 1}, {21, 1}, {12, 2}, {22, 2}, {13, 3}, {23, 3}, {31, 0}, {99, 0}};
  for (const Kind &k : kinds) {
    ADTL_STRG_RQ a = Answer(k.code, "X                   ", nullptr);
    EXPECT_EQ(AdtlStrgGetType(&a), k.type) << int(k.code);
  }
  EXPECT_EQ(AdtlStrgGetType(nullptr), 0);
}

TEST(AdtlRead, LoadBalanceAndErrorText) {
  ADTL_STRG_RQ a = Answer(STRG_TYPE_CREATE_C, "FAV_COMPUTE_SERVER  ", nullptr);
  EXPECT_EQ(AdXStrgLoadBalance(&a), 1);
  a.code = STRG_TYPE_READ_C;
  EXPECT_EQ(AdXStrgLoadBalance(&a), 0);
  // A name length beyond 20 compares 20 characters, never past the literal.
  a.code = STRG_TYPE_WRITE_C;
  a.name_len = 255;
  EXPECT_EQ(AdXStrgLoadBalance(&a), 1);
  EXPECT_EQ(AdXStrgLoadBalance(nullptr), 0);

  ZOR_UC buf[22];
  EXPECT_EQ(Narrow(AdtlErrorText(9, buf)), "AD_RZL_ACCESS_DENIED");
  EXPECT_EQ(AdtlErrorText(7, buf), buf);
  EXPECT_EQ(Narrow(buf), "7");
  AdtlErrorText(-1, buf);
  EXPECT_EQ(Narrow(buf), "-1");
}

TEST(AdtlBlock, RequestsWithoutSelfIdent) {
  ASSERT_EQ(AdtlStartRq(), AD_O_K);
  AD_BLK_HEAD *b = nullptr;
  int len = 0;
  int values[10] = {5};
  const ZOR_UC *name = cU("SRV                 ");
  ASSERT_EQ(AdtlWriteRqCreateIntg(name, values, &b, &len), AD_STRG_OK);
  ASSERT_EQ(AdtlWriteRqReadIntg(name, &b, &len), AD_STRG_OK);
  ASSERT_EQ(AdtlWriteRqDelIntg(name, &b, &len), AD_STRG_OK);
  EXPECT_EQ(len, 36 + 3 * 104);
  const auto *r = reinterpret_cast<const AD_REC_EXT *>(reinterpret_cast<const char *>(b) + 36);
  EXPECT_EQ(r[0].opcode, AD_RZL_STRG);
  EXPECT_EQ(static_cast<unsigned char>(r[0].data[0]), STRG_TYPE_CREATE_I);
  EXPECT_EQ(static_cast<unsigned char>(r[0].data[27]), 5);
  EXPECT_EQ(static_cast<unsigned char>(r[2].data[0]), STRG_TYPE_DEL_I);
  EXPECT_EQ(r[2].data[3], 0);
  EXPECT_EQ(r[1].data[24], ' ');  // bytes no builder names stay blank
  EXPECT_EQ(AdtlWriteRqReadIntg(cU(""), &b, &len), AD_STRG_INVALID_ARG);
}

// A logon-group record as it lies on the wire: 60-byte entry at record
// offset 4.
ADTL_STRG_RQ Group(int version) {
  ADTL_STRG_RQ rq;
  unsigned char *p = reinterpret_cast<unsigned char *>(&rq);
  std::memset(p, 0, sizeof rq);
  p[0] = STRG_TYPE_READALL_C;
  p[1] = 20;
  std::memcpy(p + 4, "PUBLIC              ", 20);
  std::memcpy(p + 24, "LG_EYECAT", 9);
  p[33] = static_cast<unsigned char>(version);
  for (int i = 34; i < 64; ++i) p[i] = static_cast<unsigned char>(i * 7);
  std::memcpy(p + 44, "753 ", 4);
  for (int i = 64; i < 100; ++i) p[i] = 0xAA;
  return rq;
}

// In and out again, over destinations of 0x11: a known version carries the
// 60-byte entry and nothing after it; another one only the header, the name
// and the version.
TEST(AdtlCvt, GroupRecordsByVersion) {
  for (int version : {0, 1, 2, 3, 4, 7, 255}) {
    ADTL_STRG_RQ src = Group(version);
    ADTL_STRG_RQ dst;
    std::memset(&dst, 0x11, sizeof dst);
    AdCvtRecRzlStrgToInt(&src, &dst);
    const auto *in = reinterpret_cast<const unsigned char *>(dst.value);
    EXPECT_EQ(Narrow(dst.name, 20), "PUBLIC              ");
    EXPECT_EQ(in[kAdtlGrpVersion], version);
    const bool known = version >= 1 && version <= 4;
    if (!known) {
      EXPECT_EQ(in[0], 0x11) << version;
      continue;
    }
    EXPECT_EQ(Narrow(AdtlTextValue(&dst), 9), "LG_EYECAT");
    EXPECT_EQ(Narrow(reinterpret_cast<const ZOR_UC *>(in + kAdtlGrpRelease), 4), "753 ");
    ADTL_STRG_RQ back;
    std::memset(&back, 0x11, sizeof back);
    AdCvtRecRzlStrgToExt(&dst, &back);
    auto s = Bytes(src), b = Bytes(back);
    for (int i = 0; i < 100; ++i)
      EXPECT_EQ(b[i], i < 64 ? s[i] : 0x11) << "version " << version << " byte " << i;
  }
}

// Every code in and out again: 7-bit texts and every binary value come back
// as they went.
TEST(AdtlCvt, PlainRecordsRoundTrip) {
  for (int code = 0; code < 256; ++code) {
    for (bool binary : {false, true}) {
      ADTL_STRG_RQ src;
      unsigned char *p = reinterpret_cast<unsigned char *>(&src);
      for (int i = 0; i < 100; ++i)
        p[i] = static_cast<unsigned char>(binary && i >= 24 ? i * 13 + code
                                                            : 0x20 + (i * 13 + code) % 0x5F);
      p[0] = static_cast<unsigned char>(code);
      ADTL_STRG_RQ mid, back;
      std::memset(&mid, 0, sizeof mid);
      AdCvtRecRzlStrgToInt(&src, &mid);
      AdCvtRecRzlStrgToExt(&mid, &back);
      // Text values are UTF-8 on the wire where the system character is 16
      // bits wide: only 7-bit text is the same there.
      const int type = AdtlStrgGetType(&mid);
      const bool text = type == 2 || type == 3 || code == 32 || code == 33 || code == 42 ||
                        code == 43 || code == 52 || code == 53;
      if (binary && text && sizeof(ZOR_UC) > 1) continue;
      EXPECT_EQ(std::memcmp(&src, &back, 100), 0) << code << (binary ? " binary" : "");
    }
  }
}

// The EBCDIC step agrees with the C library's IBM037.
TEST(AdtlCvt, EbcdicStepAgainstIconv) {
  ADTL_STRG_RQ src = Group(4);
  ADTL_STRG_RQ mid, out;
  std::memset(&mid, 0, sizeof mid);
  std::memset(&out, 0, sizeof out);
  AdCvtRecRzlStrgToInt(&src, &mid);
  ad_client_is_ex = 1;
  AdCvtRecRzlStrgToExt(&mid, &out);
  ad_client_is_ex = 0;
  iconv_t cd = iconv_open("IBM037", "ASCII");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  auto Ebcdic = [&](const unsigned char *s, size_t n) {
    std::string in(reinterpret_cast<const char *>(s), n), res(n, '\0');
    char *ip = in.data();
    char *op = res.data();
    size_t il = n, ol = n;
    iconv(cd, &ip, &il, &op, &ol);
    return res;
  };
  const unsigned char *sp = reinterpret_cast<const unsigned char *>(&src);
  const char *op = reinterpret_cast<const char *>(&out);
  EXPECT_EQ(std::string(op + 4, 20), Ebcdic(sp + 4, 20));
  EXPECT_EQ(std::string(op + 24, 9), Ebcdic(sp + 24, 9));
  EXPECT_EQ(std::string(op + 44, 4), Ebcdic(sp + 44, 4));
  EXPECT_EQ(std::memcmp(op + 48, sp + 48, 16), 0);  // the address stays
  iconv_close(cd);
  // A plain short text stays ASCII.
  ADTL_STRG_RQ plain =
      Answer(STRG_TYPE_READ_C, "NAME                ", "value                                   ");
  ad_client_is_ex = 1;
  AdCvtRecRzlStrgToExt(&plain, &out);
  ad_client_is_ex = 0;
  EXPECT_EQ(Bytes(out), Wire(plain));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&out) + 24, 5), "value");
}

}  // namespace
