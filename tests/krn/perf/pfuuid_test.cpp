#include <gtest/gtest.h>

#include "tests/include/uctest.h"
#include <uuid/uuid.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "krn/perf/pfuuid.h"
#include "tests/lib/scratch_dir.h"

namespace {

// The generator form back from the kernel form (the version nibble, which
// the kernel form drops, is 1 for every accepted UUID).
void ToGenerator(const unsigned char k[16], unsigned char g[16]) {
  memcpy(g + 10, k, 6);
  g[6] = static_cast<unsigned char>(0x10 | k[6] >> 4);
  g[7] = static_cast<unsigned char>((k[6] & 0x0F) << 4 | (k[7] & 0x0F));
  g[4] = static_cast<unsigned char>((k[8] & 0x3F) << 2 | ((k[9] >> 5) & 3));
  g[5] = static_cast<unsigned char>((k[9] & 0x1F) << 3 | k[10] >> 5);
  g[0] = static_cast<unsigned char>((k[10] & 0x1F) << 3 | k[11] >> 5);
  g[1] = static_cast<unsigned char>((k[11] & 0x1F) << 3 | k[12] >> 5);
  g[2] = static_cast<unsigned char>((k[12] & 0x1F) << 3 | k[13] >> 5);
  g[3] = static_cast<unsigned char>((k[13] & 0x1F) << 3 | k[14] >> 5);
  g[8] = static_cast<unsigned char>(0x80 | ((k[7] & 0xF0) == 0xE0 ? 0x20 : 0) | (k[14] & 0x1F));
  g[9] = k[15];
}

std::string Hex(const unsigned char *p, int n) {
  std::string s;
  char b[3];
  for (int i = 0; i < n; i++) {
    snprintf(b, sizeof b, "%02X", p[i]);
    s += b;
  }
  return s;
}

const unsigned char kGen[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x16, 0x77,
                                0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
unsigned char fakeGen[16];
void FakeGenerator(unsigned char g[16]) { memcpy(g, fakeGen, 16); }

TEST(PfUuid, KernelFormOfAKnownGeneratorUuid) {
  unsigned char k[16];
  PfIUuidToKernel(kGen, k);
  EXPECT_EQ(Hex(k, 16), "AABBCCDDEEFF67D7918AA00224466899");
  memcpy(fakeGen, kGen, 16);
  PfISetUuidGenerator(FakeGenerator);
  unsigned char out[16];
  EXPECT_EQ(pfcreate_zor_uuid(out), PF_UUID_OK);
  EXPECT_EQ(Hex(out, 16), "AABBCCDDEEFF67D7918AA00224466899");
  EXPECT_EQ(pfcreate_zor_uuid_spec(out, 0, 0), PF_UUID_OK);
  EXPECT_EQ(memcmp(out, kGen, 16), 0);
  fakeGen[6] = 0x46;  // version 4: not accepted, generator bytes unchanged
  EXPECT_EQ(pfcreate_zor_uuid(out), PF_UUID_EVERSION);
  EXPECT_EQ(memcmp(out, fakeGen, 16), 0);
  EXPECT_EQ(pfcreate_zor_uuid_force(out), PF_UUID_EVERSION);
  EXPECT_EQ(out[8] & 0xC0, 0x80);
  EXPECT_EQ(out[7] & 0xF0, 0x40);
  PfISetUuidGenerator(nullptr);
}

TEST(PfUuid, GeneratedUuidsDecodeThroughLibuuid) {
  constexpr int kCount = 10000;
  std::vector<unsigned char[16]> ks(kCount);
  ASSERT_EQ(pfcreate_zor_uuids(ks.data(), kCount / 2), PF_UUID_OK);
  for (int i = kCount / 2; i < kCount; i++) ASSERT_EQ(pfcreate_zor_uuid(ks[i]), PF_UUID_OK);
  struct timeval prev = {0, 0};
  for (int i = 0; i < kCount; i++) {
    unsigned char g[16];
    ToGenerator(ks[i], g);
    ASSERT_EQ(uuid_type(g), UUID_TYPE_DCE_TIME) << i;
    ASSERT_EQ(uuid_variant(g), UUID_VARIANT_DCE) << i;
    struct timeval tv;
    uuid_time(g, &tv);
    ASSERT_TRUE(tv.tv_sec > prev.tv_sec || (tv.tv_sec == prev.tv_sec && tv.tv_usec >= prev.tv_usec))
        << i;
    prev = tv;
  }
}

TEST(PfUuid, CopiesAndText) {
  unsigned char u[16], d[16];
  memcpy(u, kGen, 16);
  EXPECT_EQ(pfuuid_host(u, 15, d), PF_UUID_EINVAL);
  EXPECT_EQ(pfuuid_host(u, 16, d), PF_UUID_OK);
  unsigned len = 15;
  EXPECT_EQ(pfuuid_net(u, d, &len), PF_UUID_EINVAL);
  len = 16;
  EXPECT_EQ(pfuuid_net(u, d, &len), PF_UUID_OK);
  char text[40];
  len = 32;
  EXPECT_EQ(pfuuid_print(u, text, &len), PF_UUID_EINVAL);
  len = 33;
  EXPECT_EQ(pfuuid_print(u, text, &len), PF_UUID_OK);
  EXPECT_EQ(len, 32u);
  EXPECT_STREQ(text, "00112233445516778899AABBCCDDEEFF");
}

std::string Enc64(const std::vector<unsigned char> &in, size_t room = 1 << 20) {
  UcString out(room, 0);
  ZOR_UC *o = out.data();
  const unsigned char *i = in.data();
  int groups = 0;
  int rc = pfuuid_encodeBase64Uc(&o, out.data() + room, &i, in.data() + in.size(), &groups);
  EXPECT_EQ(rc, PF_UUID_OK);
  out.resize(o - out.data());
  return Narrow(out);
}

std::string Enc32(const std::vector<unsigned char> &in) {
  UcString out(in.size() * 2 + 16, 0);
  ZOR_UC *o = out.data();
  const unsigned char *i = in.data();
  EXPECT_EQ(pfuuid_encodeBase32Uc(&o, out.data() + out.size(), &i, in.data() + in.size()),
            PF_UUID_OK);
  out.resize(o - out.data());
  return Narrow(out);
}

TEST(PfUuidCoders, Vectors) {
  EXPECT_EQ(Enc32({0x66, 0x6F}), "MZXQ====");
  EXPECT_EQ(Enc64({0, 0, 0}), "0000");
  EXPECT_EQ(Enc64({0xFF}), "}m==");
  struct Bad {
    const char *text;
    bool base32;
  } bad[] = {{"0", false},    {"00", false},      {"000", false},
             {"0=00", false}, {"MZX=====", true}, {"M=======", true}};
  for (const auto &b : bad) {
    unsigned char out[16];
    unsigned char *o = out;
    UcString text = Widen(b.text);
    const ZOR_UC *i = text.c_str();
    int rc = b.base32 ? pfuuid_decodeBase32Uc(&o, out + 16, &i, text.c_str() + text.size())
                      : pfuuid_decodeBase64Uc(&o, out + 16, &i, text.c_str() + text.size());
    EXPECT_EQ(rc, PF_UUID_EINVAL) << b.text;
  }
}

// The coders agree with Python's base64 (alphabet translated); decoding
// stops at a full output and resumes from the cursor.
TEST(PfUuidCoders, AgreeWithPythonAndResume) {
  std::mt19937 rng(3);
  std::string script =
      "import base64,sys\n"
      "t=bytes.maketrans(b'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/',"
      "b'0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz{}')\n"
      "for line in sys.stdin:\n"
      "  d=bytes.fromhex(line.strip())\n"
      "  print(base64.encodebytes(d).translate(t).decode().replace('\\n','|'), base64.b32encode(d).decode())\n";
  zortest::ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::string path = dir.File("b64.py");
  FILE *f = fopen(path.c_str(), "w");
  fputs(script.c_str(), f);
  fclose(f);
  std::string inPath = dir.File("b64.in");
  std::vector<std::vector<unsigned char>> inputs;
  f = fopen(inPath.c_str(), "w");
  for (int n = 1; n < 200; n += 7) {
    std::vector<unsigned char> d(n);
    for (auto &c : d) c = static_cast<unsigned char>(rng());
    inputs.push_back(d);
    fprintf(f, "%s\n", Hex(d.data(), n).c_str());
  }
  fclose(f);
  FILE *p = popen(("python3 " + path + " < " + inPath).c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[4096];
  for (const auto &d : inputs) {
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    std::string s(line);
    std::string py64 = s.substr(0, s.find(' ')), py32 = s.substr(s.find(' ') + 1);
    py32.erase(py32.find_last_not_of("\n") + 1);
    std::string ours = Enc64(d);
    for (auto &c : ours)
      if (c == '\n') c = '|';
    EXPECT_EQ(ours + "|", py64);
    EXPECT_EQ(Enc32(d), py32);

    // Encode into 5 characters of room at a time: each call stops at the
    // last whole group (line feed included) and the next resumes there with
    // the line's group count.
    {
      UcString chunked(ours.size() + 8, 0);
      ZOR_UC *o = chunked.data();
      const unsigned char *i = d.data();
      int groups = 0, rc, calls = 0;
      do {
        ZOR_UC *end = std::min(o + 5, chunked.data() + chunked.size());
        rc = pfuuid_encodeBase64Uc(&o, end, &i, d.data() + d.size(), &groups);
        ASSERT_NE(rc, PF_UUID_EINVAL);
        ASSERT_LT(++calls, 1000);
      } while (rc == PF_UUID_EFULL);
      chunked.resize(o - chunked.data());
      std::string lines = Narrow(chunked);
      for (auto &c : lines)
        if (c == '\n') c = '|';
      EXPECT_EQ(lines, ours);
      UcString b32(Enc32(d).size(), 0);
      o = b32.data();
      i = d.data();
      do {
        ZOR_UC *end = std::min(o + 11, b32.data() + b32.size());
        rc = pfuuid_encodeBase32Uc(&o, end, &i, d.data() + d.size());
        ASSERT_NE(rc, PF_UUID_EINVAL);
      } while (rc == PF_UUID_EFULL);
      EXPECT_EQ(Narrow(b32), py32);
    }

    // Decode with an output of 4 bytes at a time, resuming at the cursor.
    for (int base32 = 0; base32 < 2; base32++) {
      UcString text = Widen(base32 ? Enc32(d) : Enc64(d));
      std::vector<unsigned char> back(d.size() + 8);
      unsigned char *o = back.data();
      const ZOR_UC *i = text.data();
      int rc;
      do {
        unsigned char *end = std::min(o + 5, back.data() + back.size());
        rc = base32 ? pfuuid_decodeBase32Uc(&o, end, &i, text.data() + text.size())
                    : pfuuid_decodeBase64Uc(&o, end, &i, text.data() + text.size());
        ASSERT_NE(rc, PF_UUID_EINVAL);
      } while (rc == PF_UUID_EFULL);
      back.resize(o - back.data());
      EXPECT_EQ(back, d) << "base32=" << base32;
    }
  }
  pclose(p);
}

// Every coder with every fixed room from 1 up and over every input split,
// resuming at the cursors, gives what one call with room enough gives; a
// room that never grows reaches the end or, when it cannot take one group,
// nothing moved: "full" (2) from an encoder, a refusal (1) from a decoder. The input holds the
// UTF-8 of characters of two, three and four bytes, and the text to decode characters outside the
// alphabet (a pair of surrogates in the 16-bit build, their UTF-8 bytes in the 8-bit one), which
// are skipped. An input that ends inside a group is refused (1) with the input cursor after the
// last whole group, so the caller can go on from there with more input; malformed input met in
// pieces is refused where one call refuses it.
int Encode(bool b32, ZOR_UC **o, ZOR_UC *oe, const unsigned char **i, const unsigned char *ie,
           int *groups) {
  return b32 ? pfuuid_encodeBase32Uc(o, oe, i, ie) : pfuuid_encodeBase64Uc(o, oe, i, ie, groups);
}
int Decode(bool b32, unsigned char **o, unsigned char *oe, const ZOR_UC **i, const ZOR_UC *ie) {
  return b32 ? pfuuid_decodeBase32Uc(o, oe, i, ie) : pfuuid_decodeBase64Uc(o, oe, i, ie);
}

TEST(PfUuidCoders, EveryFixedRoomAndInputSplitGiveOneCallsResultOrFull) {
  std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";
  while (utf8.size() < 64) utf8 += utf8;  // more than 19 groups: a line feed
  for (size_t len : {utf8.size(), utf8.size() - 1, utf8.size() - 2, utf8.size() - 3}) {
    const std::vector<unsigned char> d(utf8.begin(), utf8.begin() + static_cast<long>(len));
    for (bool b32 : {false, true}) {
      SCOPED_TRACE(testing::Message() << (b32 ? "base32 " : "base64 ") << len << " bytes");
      const size_t group = b32 ? 8 : 4, bytes = b32 ? 5 : 3;
      UcString whole(2 * len + 16, 0);
      ZOR_UC *o = whole.data();
      const unsigned char *i = d.data();
      int groups = 0;
      ASSERT_EQ(Encode(b32, &o, whole.data() + whole.size(), &i, d.data() + len, &groups),
                PF_UUID_OK);
      whole.resize(static_cast<size_t>(o - whole.data()));
      if (!b32) ASSERT_NE(whole.find(ZOR_UC('\n')), UcString::npos);

      for (size_t room = 1; room <= whole.size() + 1; ++room) {
        UcString out(whole.size() + 8, ZOR_UC('#'));
        o = out.data();
        i = d.data();
        groups = 0;
        int rc;
        int calls = 0;
        do {
          ASSERT_LT(++calls, 200) << "room " << room << ": no end";
          ZOR_UC *before = o, *oe = o + std::min(room, out.size() - 8 - (o - out.data()));
          rc = Encode(b32, &o, oe, &i, d.data() + len, &groups);
          ASSERT_LE(o, oe);
          ASSERT_EQ(*oe, ZOR_UC('#')) << "written behind the room " << room;
          ASSERT_NE(rc, PF_UUID_EINVAL) << room;
          if (room < group) break;
          ASSERT_TRUE(rc != PF_UUID_EFULL || o > before)
              << "full with nothing moved, room " << room;
        } while (rc == PF_UUID_EFULL);
        if (room < group) {
          EXPECT_EQ(rc, PF_UUID_EFULL) << "room " << room;
          EXPECT_EQ(o, out.data()) << "room " << room;
          EXPECT_EQ(i, d.data()) << "room " << room;
        } else {
          EXPECT_EQ(rc, PF_UUID_OK) << "room " << room;
          EXPECT_EQ(UcString(out.data(), o), whole) << "room " << room;
        }
      }
      for (size_t split = 0; split <= len; split += bytes) {
        UcString out(whole.size() + 8, 0);
        o = out.data();
        i = d.data();
        groups = 0;
        ZOR_UC *oe = out.data() + out.size();
        ASSERT_EQ(Encode(b32, &o, oe, &i, d.data() + split, &groups), PF_UUID_OK);
        ASSERT_EQ(i, d.data() + split);
        ASSERT_EQ(Encode(b32, &o, oe, &i, d.data() + len, &groups), PF_UUID_OK);
        EXPECT_EQ(UcString(out.data(), o), whole) << "input split at " << split;
      }

      // The text with characters outside the alphabet, to decode.
#if ZOR_UC_WIDTH == 16
      const UcString skipped = {ZOR_UC(0xD83D), ZOR_UC(0xDE00), ZOR_UC(0xE9)};
#else
      const UcString skipped = Widen("\xF0\x9F\x98\x80\xC3\xA9");
#endif
      UcString text = skipped + whole.substr(0, 3) + skipped + whole.substr(3) + skipped;
      std::vector<unsigned char> back(len + 8);
      // Malformed: a group of one character and its padding, after the
      // first line's first groups (24 bytes in Base64, 20 in Base32).
      const size_t cut = 32;
      const UcString bad =
          whole.substr(0, cut) + (b32 ? Widen("A=======") : Widen("A===")) + whole.substr(cut);
      const size_t goodBytes = b32 ? 20 : 24;
      for (size_t room = 1; room <= len + 1; ++room) {
        for (const UcString *t : {static_cast<const UcString *>(&text), &bad}) {
          std::fill(back.begin(), back.end(), 0xA5);
          unsigned char *bo = back.data();
          const ZOR_UC *ti = t->data();
          int rc;
          int calls = 0;
          do {
            ASSERT_LT(++calls, 200) << "room " << room << ": no end";
            unsigned char *before = bo, *oe = bo + std::min(room, len - (bo - back.data()));
            rc = Decode(b32, &bo, oe, &ti, t->data() + t->size());
            ASSERT_LE(bo, oe);
            ASSERT_EQ(*oe, 0xA5) << "written behind the room " << room;
            if (room < bytes) break;
            ASSERT_TRUE(rc != PF_UUID_EFULL || bo > before) << "full with nothing moved " << room;
          } while (rc == PF_UUID_EFULL);
          if (room < bytes) {
            // Full, as for the encoders: 1 is only for a null argument or
            // malformed input.
            EXPECT_EQ(rc, PF_UUID_EFULL) << "room " << room;
            EXPECT_EQ(bo, back.data()) << "room " << room;
            EXPECT_EQ(ti, t->data()) << "room " << room;
          } else if (t == &text) {
            EXPECT_EQ(rc, PF_UUID_OK) << "room " << room;
            EXPECT_EQ(std::vector<unsigned char>(back.data(), bo), d) << "room " << room;
          } else {
            // Refused as one call refuses it: the output and the input
            // cursor stand after the last whole group before the bad one.
            EXPECT_EQ(rc, PF_UUID_EINVAL) << "room " << room;
            EXPECT_EQ(std::vector<unsigned char>(back.data(), bo),
                      std::vector<unsigned char>(d.begin(), d.begin() + goodBytes))
                << "room " << room;
            EXPECT_EQ(ti, t->data() + cut) << "room " << room;
          }
        }
      }
      for (size_t split = 0; split <= text.size(); ++split) {
        unsigned char *bo = back.data();
        const ZOR_UC *ti = text.data();
        int rc = Decode(b32, &bo, back.data() + back.size(), &ti, text.data() + split);
        ASSERT_TRUE(rc == PF_UUID_OK || rc == PF_UUID_EINVAL) << split;
        ASSERT_LE(ti, text.data() + split);
        ASSERT_EQ(Decode(b32, &bo, back.data() + back.size(), &ti, text.data() + text.size()),
                  PF_UUID_OK)
            << "input split at " << split;
        EXPECT_EQ(std::vector<unsigned char>(back.data(), bo), d) << "input split at " << split;
      }
    }
  }
}

}  // namespace
