// The message: header layouts against the Python reference, the in-place
// conversions with their limits, and the wire character sets against
// glibc's iconv.
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <iconv.h>
#endif

#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/krn/ms/ms_testutil.h"
#ifndef _WIN32
#include "tests/lib/malloc_fail.h"
#endif

using mstest::Hex;
using mstest::Unhex;

namespace {

// A version-4 message: names blank padded, data a pattern.
std::vector<ZOR_RAW> V4(const char *to, const char *from, int dataLen, uint16_t serv = 0,
                        unsigned char iflag = MS_SEND_NAME) {
  // The vector starts at the full conversion buffer length and is cut to header plus data only at
  // the end, so dataLen must leave room for the header within MS_CVTBUF_LEN. The names are copied
  // without a length check and must not exceed 40 bytes, or they run into the fields behind them.
  std::vector<ZOR_RAW> m(MS_CVTBUF_LEN, 0);
  MSBUFFER *h = reinterpret_cast<MSBUFFER *>(m.data());
  memcpy(h->eyecatcher, MS_EYECATCHER, 12);
  h->version = 4;
  h->mserrno = -13;
  memset(h->toname, ' ', 40);
  memcpy(h->toname, to, strlen(to));
  h->msgtype = 0x81;
  h->domain = 0;
  // Every key byte lies above 0x7F, which lets the EBCDIC test see the key converted: 0xA0 goes
  // out as 0x7B, the EBCDIC '#'.
  for (int i = 0; i < 8; ++i) h->key[i] = static_cast<ZOR_RAW>(0xA0 + i);
  h->msflag = MS_REQUEST;
  h->msiflag = iflag;
  memset(h->fromname, ' ', 40);
  memcpy(h->fromname, from, strlen(from));
  // The service number is stored high byte first whatever the host's byte order: 3600 becomes 0E
  // 10.
  h->fromserv[0] = static_cast<ZOR_RAW>(serv >> 8);
  h->fromserv[1] = static_cast<ZOR_RAW>(serv);
  // The pattern 1, 8, 15, ... repeats only after 256 bytes, so data moved to a slightly wrong
  // offset by a header conversion do not compare equal.
  for (int i = 0; i < dataLen; ++i) m[MS_HDR_LEN + i] = static_cast<ZOR_RAW>(i * 7 + 1);
  m.resize(MS_HDR_LEN + dataLen);
  return m;
}

class MsBufTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(MsInit(), 0); }
  mstest::Ref ref_;
};

// Each case is converted from version 4 to an older layout and compared byte for byte with what
// the reference makes of the same input. The data length 31882 is chosen for the 228-byte header:
// 31882 + 228 = 32110, the same total as 32000 bytes behind the version-4 header of 110.
TEST_F(MsBufTest, OutgoingLayoutsAgreeWithReference) {
  struct Case {
    const char *to;
    int dataLen;
    uint16_t serv;
    int target;
  } cases[] = {
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", 100, 0, 3},  // 170 bytes, the name cut to 20
      {"MSG_SERVER", 0, 3600, 3},
      {"-", 32000, 65535, 3},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", 100, 3600, 2},
      {"x", 0, 0, 0},
      {"client", 31882, 1, 1},
  };
  for (const Case &c : cases) {
    std::vector<ZOR_RAW> m = V4(c.to, "sender_with_a_long_name_of_30", c.dataLen, c.serv);
    const ZOR_RAW *out = nullptr;
    int outLen = 0;
    MsIConvertHeaderOut(m.data(), &out, static_cast<int>(m.size()), &outLen, 4, c.target);
    ASSERT_EQ(out, MsICvtBuf());
    // Versions 0 to 2 share the longer header length; only version 3 has the short one of 70
    // bytes.
    const int hdr = c.target == 3 ? MS_V3_HDR_LEN : MS_V2_HDR_LEN;
    EXPECT_EQ(outLen, hdr + c.dataLen) << c.to;
    EXPECT_EQ(Hex(out, static_cast<size_t>(outLen)),
              ref_.Ask("out " + std::to_string(c.target) + " " + Hex(m.data(), m.size())))
        << c.to << " to version " << c.target;
  }
  // The same conversion against literal numbers, independent of the reference: 210 - 110 + 70 =
  // 170 bytes, with the receiver at offset 14 cut from 40 to 20 characters.
  std::vector<ZOR_RAW> m = V4("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "me", 100);
  const ZOR_RAW *out = nullptr;
  int outLen = 0;
  MsIConvertHeaderOut(m.data(), &out, static_cast<int>(m.size()), &outLen, 4, 3);
  EXPECT_EQ(outLen, 170);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(out) + 14, 20), "ABCDEFGHIJKLMNOPQRST");
  // A partner of the own version gets the message as it is.
  MsIConvertHeaderOut(m.data(), &out, static_cast<int>(m.size()), &outLen, 4, 4);
  // No copy is made here: the result points into the caller's own message and is valid only as
  // long as that is.
  EXPECT_EQ(out, m.data());
  EXPECT_EQ(outLen, 210);
}

// A round trip: a version-4 message is first turned into the older layout, then widened again in
// place. Names and data must match the reference, and the service number must survive even where
// the old layout carries it as text.
TEST_F(MsBufTest, IncomingLayoutsAgreeWithReference) {
  struct Case {
    int version, dataLen;
    uint16_t serv;
    int expectLen;
  } cases[] = {
      {3, 0, 0, 110}, {3, 100, 3600, 210}, {3, 10000, 1, 10110},
      {2, 0, 0, 110}, {0, 100, 3600, 210}, {1, 31882, 0, 31992},
  };
  for (const Case &c : cases) {
    std::vector<ZOR_RAW> v4 = V4("receiver", "MSG_SERVER", c.dataLen, c.serv);
    const ZOR_RAW *old = nullptr;
    int len = 0;
    MsIConvertHeaderOut(v4.data(), &old, static_cast<int>(v4.size()), &len, 4, c.version);
    // The converted message lies in the conversion buffer, so it is copied out before it is
    // changed in place.
    std::vector<ZOR_RAW> msg(old, old + len);
    // The reference is asked before the conversion, which overwrites its input.
    std::string expect = ref_.Ask("in " + Hex(msg.data(), msg.size()));
    // Widening happens in place and can grow the message: version 3 goes from 70 to 110 header
    // bytes, so 10070 bytes become 10110. The vector needs that room beforehand.
    msg.resize(MS_BUFFER_LN);
    int outLen = 0;
    ASSERT_EQ(MsIConvertHeaderIn(msg.data(), len, &outLen, 4, c.version), 0);
    ASSERT_EQ(outLen, c.expectLen);
    EXPECT_EQ(Hex(msg.data(), static_cast<size_t>(outLen)), expect)
        << "version " << c.version << " data " << c.dataLen;
    const MSBUFFER *h = reinterpret_cast<const MSBUFFER *>(msg.data());
    EXPECT_EQ(h->fromserv[0] << 8 | h->fromserv[1], c.serv);
    EXPECT_EQ(h->domain, 0);
  }
}

// A message shorter than its old header is reported through the length, -1, while the return code
// stays 0; callers must check both. Too much version-3 data is reported through the return code
// instead, with the length left as received: 10071 - 70 = 10001 data bytes, one over the limit.
TEST_F(MsBufTest, IncomingLengthLimits) {
  struct Case {
    int version, len, expectLen, rc;
  } cases[] = {
      {3, 70, 110, 0},
      {3, 69, -1, 0},
      {2, 228, 110, 0},
      {2, 227, -1, 0},
      {0, 0, -1, 0},
      {4, 50, 50, 0},  // the own version keeps its length
      {5, 13, 13, 0},
      {3, 10070, 10110, 0},
      {3, 10071, 10071, MSEMSGDESTROYED},  // more than 10000 data bytes of version 3
  };
  for (const Case &c : cases) {
    std::vector<ZOR_RAW> msg(MS_BUFFER_LN, 0x55);
    msg[12] = static_cast<ZOR_RAW>(c.version);
    int outLen = 0;
    EXPECT_EQ(MsIConvertHeaderIn(msg.data(), c.len, &outLen, 4, c.version), c.rc);
    EXPECT_EQ(outLen, c.expectLen) << "version " << c.version << " len " << c.len;
  }
}

// The oldest layout carries the service as 20 blank-padded characters at offset 88. Text that
// gives no port, such as "-", an empty field, a negative number or an unknown service name, yields
// 0 and is no error.
TEST_F(MsBufTest, ServiceTextOfOldestLayout) {
  struct Case {
    const char *text;
    uint16_t port;
  } cases[] = {{"-", 0}, {"3600", 3600}, {"", 0}, {"-3600", 0}, {"no-such-service-zz", 0}};
  for (const Case &c : cases) {
    std::vector<ZOR_RAW> msg(MS_BUFFER_LN, 0);
    msg[12] = 0;
    memset(msg.data() + 88, ' ', 20);
    memcpy(msg.data() + 88, c.text, strlen(c.text));
    int outLen = 0;
    ASSERT_EQ(MsIConvertHeaderIn(msg.data(), 228, &outLen, 4, 0), 0);
    const MSBUFFER *h = reinterpret_cast<const MSBUFFER *>(msg.data());
    EXPECT_EQ(h->fromserv[0] << 8 | h->fromserv[1], c.port) << c.text;
  }
}

TEST_F(MsBufTest, DefaultHeader) {
  MS_CONN conn;
  conn.domain = MS_JSTARTUP;
  ASSERT_EQ(MsIBufInit(&conn), 0);
  ASSERT_NE(conn.nibuf, nullptr);
  EXPECT_EQ(conn.nibuf->mSpaceLen, static_cast<uint32_t>(MS_BUFFER_LN));
  // The expected header is built from literal offsets rather than through MSBUFFER, so a shifted
  // struct field shows up: version at 12, receiver at 14, domain at 56, sender at 68, all else
  // zero.
  std::vector<ZOR_RAW> want(MS_HDR_LEN, 0);
  memcpy(want.data(), MS_EYECATCHER, 12);
  want[12] = 4;
  memset(want.data() + 14, ' ', 40);
  want[14] = '-';
  want[56] = MS_JSTARTUP;
  memset(want.data() + 68, ' ', 40);
  want[68] = '-';
  EXPECT_EQ(Hex(conn.header, MS_HDR_LEN), Hex(want.data(), want.size()));
  NIBUFFER *before = conn.nibuf;
  ASSERT_EQ(MsIBufInit(&conn), 0);
  EXPECT_EQ(conn.nibuf, before);  // kept until sent or replaced
  MsIReset(&conn);
  EXPECT_EQ(conn.nibuf, nullptr);
}

TEST_F(MsBufTest, AllocatorRefusesWhatDoesNotFit) {
  NIBUFFER *b = nullptr;
  EXPECT_EQ(MsIBufAlloc(&b, MS_BUFFER_LN, cU("t")), 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->mSpaceLen, static_cast<uint32_t>(MS_BUFFER_LN));
  MsIBufFree(&b);
  EXPECT_EQ(b, nullptr);
  // Freeing again through the pointer that is now null must do no harm.
  MsIBufFree(&b);
  EXPECT_EQ(MsIBufAlloc(&b, 0, cU("t")), 0);
  MsIBufFree(&b);
  // One byte over the limit is refused and the pointer stays null, leaving the caller nothing to
  // free.
  EXPECT_EQ(MsIBufAlloc(&b, MS_BUFFER_LN + 1, cU("t")), NIETOO_BIG);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(MsIBufAlloc(&b, 8388608, cU("t")), NIETOO_BIG);
}

// glibc's iconv as the EBCDIC oracle (code page 037); under wine the
// system's own code page 37.
std::string Iconv037(const std::string &ascii) {
#ifdef _WIN32
  std::wstring w(ascii.size(), L'\0');
  // The conversion goes through wide characters, from code page 28591 (ISO 8859-1) to 37. Both
  // sets use one byte per character, so input and output have the same length.
  MultiByteToWideChar(28591, 0, ascii.data(), static_cast<int>(ascii.size()), w.data(),
                      static_cast<int>(w.size()));
  std::string out(ascii.size(), '\0');
  WideCharToMultiByte(37, 0, w.data(), static_cast<int>(w.size()), out.data(),
                      static_cast<int>(out.size()), nullptr, nullptr);
  return out;
#else
  iconv_t cd = iconv_open("IBM037", "ISO-8859-1");
  std::string out(ascii.size(), '\0');
  // iconv moves the pointers and counters it is given, hence the separate variables beside the
  // strings.
  char *in = const_cast<char *>(ascii.data());
  char *o = out.data();
  size_t il = ascii.size(), ol = out.size();
  iconv(cd, &in, &il, &o, &ol);
  iconv_close(cd);
  return out;
#endif
}

// Sets the foreign code page flag for one scope. The destructor clears it even when a failed
// assertion leaves the test early, so later tests start with the flag off.
class ForeignCodePage {
 public:
  ForeignCodePage() { msBufForeignCodePage = 1; }
  ~ForeignCodePage() { msBufForeignCodePage = 0; }
};

TEST_F(MsBufTest, EbcdicFieldsAgreeWithIconv) {
  // Letters, digits and the marks that names use read alike in the
  // library's EBCDIC table and in code page 037.
  const std::string name = "MSG_SERVER abc-019.Z*";
  std::vector<ZOR_RAW> m = V4(name.c_str(), name.c_str(), 4);
  // 0xC1 is 'A' in EBCDIC and above 0x7F, so a conversion that ran on into the data would change
  // it.
  m[MS_HDR_LEN] = 0xC1;
  {
    ForeignCodePage on;
    MsBufConvertToNet(m.data(), static_cast<int>(m.size()));
  }
  EXPECT_EQ(Hex(m.data(), 12), Hex(MS_EYECATCHER_EBCDIC, 12));
  // Only the 11 visible characters are compared with iconv; the twelfth byte of the eyecatcher is
  // a NUL and stays zero.
  EXPECT_EQ(Hex(m.data(), 12), Hex(Iconv037("**MESSAGE**").data(), 11) + "00");
  std::string padded = name + std::string(40 - name.size(), ' ');
  EXPECT_EQ(Hex(m.data() + 14, 40), Hex(Iconv037(padded).data(), 40));
  EXPECT_EQ(Hex(m.data() + 68, 40), Hex(Iconv037(padded).data(), 40));
  EXPECT_EQ(m[12], 4);             // the version is no text
  EXPECT_EQ(m[MS_HDR_LEN], 0xC1);  // nor are the data
  // The key is a text field of the wire: bytes above 0x7F become '#'.
  EXPECT_EQ(m[58], 0x7B);

  // Back: the fields read as ASCII again; without the flag only the trace.
  std::vector<ZOR_RAW> copy = m;
  // The result 1 says that the message was recognised as EBCDIC, not that it was converted: with
  // the flag off the bytes stay as they were.
  EXPECT_EQ(MsBufConvertFromNet(copy.data(), static_cast<int>(copy.size())), 1);
  EXPECT_EQ(copy, m);
  {
    ForeignCodePage on;
    EXPECT_EQ(MsBufConvertFromNet(m.data(), static_cast<int>(m.size())), 1);
  }
  EXPECT_EQ(std::string(reinterpret_cast<char *>(m.data()), 11), "**MESSAGE**");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(m.data()) + 14, 40), padded);
  // The way back does not restore the key: 0xA0 became '#' on the way out and remains '#'.
  EXPECT_EQ(m[58], '#');

  // An ASCII message is not touched; a short one is converted only as far
  // as it reaches.
  std::vector<ZOR_RAW> ascii = V4("a", "b", 0);
  std::vector<ZOR_RAW> before = ascii;
  EXPECT_EQ(MsBufConvertFromNet(ascii.data(), static_cast<int>(ascii.size())), 0);
  EXPECT_EQ(ascii, before);
  // The vector holds just the 12 bytes of the eyecatcher, so touching the name fields from offset
  // 14 on would run past its end.
  std::vector<ZOR_RAW> shortMsg(MS_EYECATCHER_EBCDIC, MS_EYECATCHER_EBCDIC + 12);
  {
    ForeignCodePage on;
    EXPECT_EQ(MsBufConvertFromNet(shortMsg.data(), 12), 1);
  }
  EXPECT_EQ(std::string(reinterpret_cast<char *>(shortMsg.data()), 11), "**MESSAGE**");
}

TEST_F(MsBufTest, WireText) {
  ZOR_RAW out[8];
  memset(out, 'z', sizeof out);
  int n = 0;
  // The literal is split because a hex escape takes in all hex digits that follow: "\xe9cd" would
  // be read as a single escape.
  UcString in = Widen(
      "ab\xe9"
      "cd");
  MsCpToNet(out, 8, &n, in.c_str(), 5);
  // The length reported is that of the whole text, though the copy stops before the third
  // character and leaves the rest of the buffer alone.
  EXPECT_EQ(n, 5);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 8), "abzzzzzz");
  {
    ForeignCodePage on;
    MsCpToNet(out, 8, nullptr, cU("AB"), 2);
  }
  EXPECT_EQ(Hex(out, 2), "c1c2");

  ZOR_UC dst[64];
  ZOR_RAW src[60];
  memset(src, 'q', sizeof src);
  EXPECT_EQ(MsCpFromNet(dst, 40, &n, src, 20), 0);
  EXPECT_EQ(n, 20);
  // Text longer than the target is cut to its 40 characters and still returns 0; only the length
  // tells how much was taken.
  EXPECT_EQ(MsCpFromNet(dst, 40, &n, src, 60), 0);
  EXPECT_EQ(n, 40);
  EXPECT_EQ(Narrow(dst, 40), std::string(40, 'q'));
}

// Each bit adds a name and a blank, lowest bit first: 0x2A has bits 1, 3 and 5 set and gives "UPD
// BTC UP2 ". With all eight bits the text is 32 characters long, which sets the room a caller must
// provide.
TEST(MsMsgTypes, Texts) {
  struct Case {
    unsigned char types;
    const char *text;
  } cases[] = {{0, "-"},
               {0x81, "DIA ICM "},
               {0x01, "DIA "},
               {0x2A, "UPD BTC UP2 "},
               {0xFF, "DIA UPD ENQ BTC SPO UP2 ATP ICM "}};
  for (const Case &c : cases) {
    ZOR_UC buf[40];
    EXPECT_EQ(Narrow(MsGetMsgTypes(c.types, buf)), c.text);
  }
}

#ifndef _WIN32
// A thread's first conversion makes its buffer: when that cannot be had the
// conversion says so, instead of throwing through its callers' frames.
TEST(MsBufNoMem, AThreadsFirstConversionWithoutItsBufferFails) {
#ifdef ZOR_MALLOC_FAIL_SANITIZED
  GTEST_SKIP() << "the sanitizer's allocator cannot be replaced";
#else
  std::vector<ZOR_RAW> m = V4("receiver", "me", 100);
  // A new thread is needed because the test's main thread may already own its conversion buffer
  // from an earlier test.
  std::thread([&] {
    // The output starts out non-null, so the check below proves that the failed call cleared it.
    const ZOR_RAW *out = m.data();
    int outLen = -1;
    // Armed only around the call: V4 itself allocates MS_CVTBUF_LEN bytes, so the message has to
    // be built before this.
    zortest::g_mallocFailSize = MS_CVTBUF_LEN;
    const int rc = MsIConvertHeaderOut(m.data(), &out, 210, &outLen, 4, 3);
    zortest::g_mallocFailSize = 0;
    EXPECT_EQ(rc, MSENOMEM);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(outLen, 0);
    // Later the same thread has it.
    EXPECT_EQ(MsIConvertHeaderOut(m.data(), &out, 210, &outLen, 4, 3), 0);
    EXPECT_EQ(out, MsICvtBuf());
    EXPECT_EQ(outLen, 170);
  }).join();
#endif
}
#endif

}  // namespace
