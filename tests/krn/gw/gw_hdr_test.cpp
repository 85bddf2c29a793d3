// The gateway header against a reference built from the byte tables
// (tests/peers/fake_gateway.py): conversion for older partners, widening of
// short zor_params blocks, field copies and the scratch rings.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "krn/gw/gwhdr.h"
#include "tests/krn/gw/gw_testutil.h"

using namespace gwtest;

namespace {

// A version-6 header with every field set to something recognisable.
appc_hdr SampleHeader() {
  // Value initialisation zeroes every field that is not set below, so two sample headers can be
  // compared byte by byte.
  appc_hdr h{};
  h.version = APPC_HDR_VERSION;
  h.req_type = F_SEND_DATA;
  h.protocol = GW_PROTO_CPIC;
  h.mode = 3;
  GwPut16(h.uid, 0x1234);
  GwPut16(h.err_info_len, 0x0102);
  h.info2 = GW_SNC_ACTIVE;
  h.trace = 2;
  h.info3 = GW_DIST_TRACE;
  GwPut32(h.timeout, 0x01020304);
  h.info4 = GW_WITH_DBG_CTL;
  GwPut32(h.dt_counter, 77);
  GwPut16(h.zor_params_len, 340);
  h.info = SYNC_CPIC_FUNCTION | WITH_GW_ZOR_PARAMS_HDR;
  h.vector = F_V_SEND_DATA;
  GwPut32(h.appc_rc, 18);
  GwPut32(h.zor_rc, 236);
  std::memcpy(h.conv_id, "12345678", 8);
  // The 28 bytes run from 0xA0 to 0xBB without a repeat, so a copy that is shifted or cut short
  // shows in the hex dump.
  for (int i = 0; i < 28; ++i) h.nparams[i] = static_cast<unsigned char>(0xA0 + i);
  GwPut16(h.comm_idx, 5);
  GwPut16(h.conn_idx, 0xBEEF);
  return h;
}

TEST(GwHdr, LayoutAgreesWithTheTable) {
  Ref ref;
  appc_hdr h = SampleHeader();
  // The reference is asked with literal numbers instead of the header's constants, so a changed
  // constant, field offset or byte order in GwPut16 and GwPut32 makes the dumps differ.
  EXPECT_EQ(Hex(&h, sizeof h),
            ref.Get("hdr version=6 req_type=7 protocol=4 mode=3 uid=0x1234 err_info_len=0x102 "
                    "info2=8 trace=2 info3=0x80 timeout=0x01020304 info4=1 dt_counter=77 "
                    "zor_params_len=340 info=5 vector=4 appc_rc=18 zor_rc=236 "
                    "conv_id=3132333435363738 nparams=" +
                    Hex(h.nparams, 28) + " comm_idx=5 conn_idx=0xBEEF"));
}

TEST(GwHdr, LengthsByVersion) {
  // The index is the version. Versions outside 1 to 6 have length 0, which is how callers
  // recognise an unknown one. Version 4 is the longest: its 138 bytes are 58 more than the 80 of
  // version 6, hence the 58 spare bytes in front of the header in the tests below.
  const int expect[] = {0, 76, 100, 100, 138, 78, 80, 0, 0};
  for (int v = 0; v <= 8; ++v) EXPECT_EQ(GwHdrLen2(v), expect[v]) << v;
  EXPECT_EQ(GwHdrLen2(255), 0);
  EXPECT_EQ(GwHdrLen2(-1), 0);
  unsigned char v3 = 3;
  EXPECT_EQ(GwHdrLen(&v3), 100);
  EXPECT_EQ(GwHdrLen(nullptr), 0);
}

// Every partner version: the message (header and 11 data bytes) written
// from the returned start over the new total equals the reference, and the
// data bytes never moved.
TEST(GwHdr, OutCheckForEveryPartnerVersion) {
  Ref ref;
  const char data[] = "DATA-BEHIND";
  for (int v = 1; v <= 6; ++v) {
    // GwOutCheck converts in place and keeps the end of the header fixed at offset 138, so a
    // longer header grows into the 58 bytes in front. The start is 138 minus the partner's length:
    // offset 62 for version 1, 38 for versions 2 and 3, 0 for version 4.
    unsigned char buf[58 + 80 + 11];
    std::memset(buf, 0xEE, sizeof buf);
    appc_hdr h = SampleHeader();
    std::memcpy(buf + 58, &h, 80);
    std::memcpy(buf + 138, data, 11);
    int total = 80 + 11;
    unsigned char *start = GwOutCheck(buf + 58, v, &total);
    Bytes v6msg(buf + 58, buf + 58 + 91);
    // The conversion has already written over the header in buf, so the original is put back
    // before the message goes to the reference as its input.
    std::memcpy(v6msg.data(), &h, 80);
    EXPECT_EQ(Hex(start, static_cast<size_t>(total)),
              ref.Get("outcheck " + std::to_string(v) + " " + Hex(v6msg)))
        << "version " << v;
    EXPECT_EQ(start + GwHdrLen2(v), buf + 138) << v;
    EXPECT_EQ(std::memcmp(buf + 138, data, 11), 0) << v;
  }
}

// The total changes by the difference in header length: 84 becomes 80 for version 1 (76 + 4 data
// bytes) and 142 for version 4 (138 + 4).
TEST(GwHdr, OutCheckSizesOfTheOldestAndTheLongest) {
  unsigned char buf[58 + 80 + 4] = {};
  appc_hdr h = SampleHeader();
  std::memcpy(buf + 58, &h, 80);
  int total = 84;
  unsigned char *p = GwOutCheck(buf + 58, 1, &total);
  EXPECT_EQ(total, 80);
  EXPECT_EQ(p, buf + 62);
  // The first conversion overwrote the version-6 header, so the second needs a new copy and a new
  // total.
  std::memcpy(buf + 58, &h, 80);
  total = 84;
  p = GwOutCheck(buf + 58, 4, &total);
  EXPECT_EQ(total, 142);
  EXPECT_EQ(p, buf);
  EXPECT_EQ(p[0], 4);
  // These 58 bytes lie where bytes 22 to 79 of the version-6 header stood, so they are zero only
  // if the conversion clears them after moving the fields forward.
  for (int i = 80; i < 138; ++i) ASSERT_EQ(p[i], 0) << i;
}

// The header stands alone here with no room in front of it, so an unknown version must be returned
// before anything is written.
TEST(GwHdr, OutCheckLeavesAnUnknownVersionAlone) {
  appc_hdr h = SampleHeader();
  appc_hdr copy = h;
  int total = 100;
  for (int v : {0, 7, 200}) {
    EXPECT_EQ(GwOutCheck(reinterpret_cast<unsigned char *>(&h), v, &total),
              reinterpret_cast<unsigned char *>(&h));
    EXPECT_EQ(total, 100);
    EXPECT_EQ(std::memcmp(&h, &copy, 80), 0);
  }
}

// A request with a block of `blockLen` bytes behind the header.
Bytes Request(unsigned char req, int zpLen, int blockLen, unsigned char info2 = 0,
              unsigned char info3 = 0, int dataLen = 0) {
  // The announced length zpLen and the real length blockLen are separate, so a test can make them
  // disagree. A zpLen of 0 leaves the receiver to infer the size from the request type and the
  // flags.
  Bytes m(80 + dataLen + blockLen + GW_ZOR_PARAMS_LEN, 0);
  appc_hdr h = SampleHeader();
  h.req_type = req;
  h.info = WITH_GW_ZOR_PARAMS_HDR;
  h.info2 = info2;
  h.info3 = info3;
  GwPut16(h.zor_params_len, static_cast<unsigned>(zpLen));
  std::memcpy(m.data(), &h, 80);
  // The filler runs from 1 to 250 and starts again, never 0, so a zero byte in a widened block can
  // only be padding.
  for (int i = 0; i < dataLen + blockLen; ++i) m[80 + i] = static_cast<unsigned char>(1 + i % 250);
  m.resize(80 + dataLen + blockLen);
  return m;
}

TEST(GwHdr, WidenedBlocksAgreeWithTheReference) {
  Ref ref;
  struct Case {
    const char *what;
    Bytes msg;
    int params;
  } cases[] = {
      {"ZOR_INIT, older sender, extended options",
       Request(F_ZOR_INIT, 0, 295, 0, GW_EXTENDED_INIT_OPTIONS), 340},
      {"ZOR_INIT, older sender, long host address", Request(F_ZOR_INIT, 0, 124, WITH_LONG_HOSTADDR),
       340},
      {"ZOR_INIT, older sender, no flags", Request(F_ZOR_INIT, 0, 268), 340},
      {"INITIALIZE, dist trace, already full",
       Request(F_INITIALIZE_CONVERSATION, 0, 340, 0, GW_DIST_TRACE), 340},
      {"SET_TP_NAME full", Request(F_SET_TP_NAME, 64, 64), 64},
      {"SET_PARTNER_LU_NAME short", Request(F_SET_PARTNER_LU_NAME, 100, 100), 144},
      {"ZOR_SEND block behind 30 data bytes", Request(F_ZOR_SEND, 0, 8, 0, 0, 30), 8},
      {"DEALLOCATE with a 20-byte block", Request(F_DEALLOCATE, 20, 20), 340},
  };
  for (auto &c : cases) {
    std::string expect = ref.Get("widen " + Hex(c.msg));
    Bytes buf = c.msg;
    int len = static_cast<int>(buf.size());
    // Widening happens in place, so the buffer needs room for a full block behind the message,
    // while len still counts only the bytes received.
    buf.resize(buf.size() + GW_ZOR_PARAMS_LEN);
    int params = -1;
    ASSERT_EQ(GwCheckReceivedZorParams(buf.data(), &len, &params), GW_HDR_OK) << c.what;
    EXPECT_EQ(params, c.params) << c.what;
    EXPECT_EQ(Hex(buf.data(), static_cast<size_t>(len)), expect) << c.what;
  }
}

TEST(GwHdr, WideningOfTheExtendedOptionsBlock) {
  Bytes buf = Request(F_ZOR_INIT, 0, 295, 0, GW_EXTENDED_INIT_OPTIONS);
  int len = static_cast<int>(buf.size());
  buf.resize(buf.size() + 340);
  int params = 0;
  ASSERT_EQ(GwCheckReceivedZorParams(buf.data(), &len, &params), GW_HDR_OK);
  EXPECT_EQ(len, 80 + 340);
  EXPECT_EQ(GwGet16(buf.data() + 26), 340u);
  // The padding goes in front of the old block: 340 - 295 = 45 zero bytes at offsets 80 to 124,
  // then the block's first byte, 1, at offset 125.
  for (int i = 80; i < 80 + 45; ++i) ASSERT_EQ(buf[static_cast<size_t>(i)], 0) << i;
  EXPECT_EQ(buf[125], 1);
}

// Refusals move nothing and report no block.
TEST(GwHdr, ReceivedLengthsAreNeverTrusted) {
  struct Case {
    const char *what;
    Bytes msg;
  } cases[] = {
      {"announced beyond the bytes behind the header", Request(F_DEALLOCATE, 200, 100)},
      {"announced beyond the request's full size", Request(F_SET_TP_NAME, 100, 100)},
      {"inferred beyond the bytes received", Request(F_ZOR_INIT, 0, 100)},
      {"message shorter than its header", Request(F_DEALLOCATE, 0, 0)},
  };
  cases[3].msg.resize(60);
  Bytes v0 = Request(F_DEALLOCATE, 10, 10);
  v0[0] = 0;
  Bytes v7 = Request(F_DEALLOCATE, 10, 10);
  v7[0] = 7;
  for (auto &c : cases) {
    Bytes buf = c.msg;
    int len = static_cast<int>(buf.size());
    buf.resize(buf.size() + 340, 0x5A);
    // The snapshot includes the 0x5A filler behind the message, so a refused call that writes
    // there is noticed too.
    Bytes before = buf;
    int params = 99;
    EXPECT_EQ(GwCheckReceivedZorParams(buf.data(), &len, &params), GW_HDR_EREFUSED) << c.what;
    EXPECT_EQ(params, 0) << c.what;
    EXPECT_EQ(len, static_cast<int>(c.msg.size())) << c.what;
    EXPECT_EQ(buf, before) << c.what;
  }
  for (Bytes *m : {&v0, &v7}) {
    int len = static_cast<int>(m->size()), params = 1;
    EXPECT_EQ(GwCheckReceivedZorParams(m->data(), &len, &params), GW_HDR_EREFUSED);
  }
  Bytes noBlock = Request(F_DEALLOCATE, 0, 0);
  // With byte 30 cleared the message no longer announces a block, which is a success with params 0
  // and not a refusal.
  noBlock[30] = 0;
  int len = 80, params = 7;
  EXPECT_EQ(GwCheckReceivedZorParams(noBlock.data(), &len, &params), GW_HDR_OK);
  EXPECT_EQ(params, 0);
}

TEST(GwHdr, FieldCopies) {
  struct Case {
    const char *src;
    int srcLen, dstSize, terminate, stopAtBlank;
    std::string expect;
    int len;
  } toNet[] = {
      {"ABC", 3, 8, 0, 0, "ABC     ", 8},
      {"ABC", 3, 8, 1, 0, std::string("ABC\0", 4), 4},
      {"ABCDEFGHIJ", 10, 8, 0, 0, "ABCDEFGH", 8},
      {"ABCDEFGHIJ", 10, 8, 1, 0, std::string("ABCDEFG\0", 8), 8},
      {"AB CD", 5, 8, 0, 1, "AB", 2},
      {" AB", 3, 8, 0, 1, "", 0},
  };
  // A requested terminator takes one of the dstSize bytes and is counted in len: "ABC" gives 4,
  // and ten characters into 8 bytes keep seven. With neither option the rest is filled with
  // blanks.
  for (auto &c : toNet) {
    UcString src = Widen(c.src);
    char dst[16];
    std::memset(dst, 'x', sizeof dst);
    int len = -1;
    EXPECT_EQ(GwCpyUcToNet(dst, &len, c.dstSize, src.c_str(), c.srcLen, c.terminate, c.stopAtBlank),
              0);
    EXPECT_EQ(std::string(dst, c.expect.size()), c.expect) << c.src;
    EXPECT_EQ(len, c.len) << c.src;
    // The byte just behind dstSize must keep its 'x', which shows that padding and terminator stay
    // inside the target.
    EXPECT_EQ(dst[c.dstSize], 'x') << c.src;
  }
  struct NCase {
    std::string src;
    int dstSize, terminate, stopAtBlank;
    std::string expect;
    int len;
  } toUc[] = {
      {"HOST    ", 65, 1, 1, "HOST", 4},
      {"HOST    ", 65, 0, 0, "HOST    ", 8},
      {std::string("AB\0\0", 4), 8, 1, 0, "AB", 2},
      {std::string("ABC\0", 4), 8, 0, 0, std::string("ABC\0", 4), 3},
      {"ABCDEFGH", 4, 1, 0, "ABC", 3},
      {std::string("\0BC", 3), 8, 1, 0, "", 0},
  };
  // In this direction len leaves the terminator out and ends at the first null: "ABC\0" without
  // termination copies all four units but reports 3.
  for (auto &c : toUc) {
    ZOR_UC dst[80];
    int len = -1;
    EXPECT_EQ(GwCpyNetToUc(dst, &len, c.dstSize, c.src.data(), static_cast<int>(c.src.size()),
                           c.terminate, c.stopAtBlank),
              0);
    EXPECT_EQ(Narrow(dst, c.expect.size()), c.expect);
    EXPECT_EQ(len, c.len);
    if (c.terminate) EXPECT_EQ(dst[c.len], 0);
  }
}

TEST(GwHdr, ScratchRingKeepsTenResultsPerThread) {
  const ZOR_UC *r[10];
  std::string texts[10];
  for (int i = 0; i < 10; ++i) {
    texts[i] = "id" + std::to_string(i) + "      ";
    r[i] = GwConvNetToUc(texts[i].data(), 8, 1, 1);
  }
  // The results are read only after all ten calls, so a ring with fewer buffers would already have
  // overwritten the early ones.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Narrow(r[i]), "id" + std::to_string(i));
  // Another thread's calls never touch this thread's buffers.
  std::thread t([] {
    // 25 calls go round a ring of ten more than twice, so buffers shared between threads would
    // lose every result held above.
    for (int i = 0; i < 25; ++i) GwConvNetToUc("XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX", 40, 1, 0);
  });
  t.join();
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Narrow(r[i]), "id" + std::to_string(i));
  // The eleventh call reuses the first buffer.
  GwConvNetToUc("later", 5, 1, 0);
  EXPECT_EQ(Narrow(r[1]), "id1");
  const char *net = GwConvUcToNet(Widen("AB").c_str(), 2, 0, 0);
  EXPECT_EQ(std::string(net), "AB ");  // padded to the buffer's capacity
  ZOR_UC out[8];
  // A caller's buffer is filled and returned; with nullptr the result comes from scratch storage.
  // Eight units leave no room for a terminator in out, so the length is passed to Narrow.
  EXPECT_EQ(ZOR_CMPRCONVID("87654321", out), out);
  EXPECT_EQ(Narrow(out, 8), "87654321");
  EXPECT_EQ(Narrow(ZOR_CMPRCONVID("87654321", nullptr), 8), "87654321");
}

// A buffer of the ring that an earlier, longer text left behind still ends
// right after the new copy: "%s" of an id shows the id and nothing of the
// text before it.
TEST(GwHdr, ScratchResultEndsBehindItsCopyAfterALongerText) {
  const std::string secret = "USER=alice PASSWD=hunter2 LU=host01";
  // Ten rounds leave the long text in all ten buffers, so whichever one the next call gets has old
  // characters behind the new copy.
  for (int i = 0; i < 10; ++i) {
    GwConvNetToUc(secret.data(), static_cast<int>(secret.size()), 1, 0);
    GwConvUcToNet(Widen(secret).c_str(), static_cast<int>(secret.size()), 1, 0);
  }
  EXPECT_EQ(Narrow(ZOR_CMPRCONVID("ABCDEFGH", nullptr)), "ABCDEFGH");
  // No terminator is requested and Narrow gets no length, so the scratch functions must end the
  // text themselves.
  EXPECT_EQ(Narrow(GwConvNetToUc("XY  ", 4, 0, 1)), "XY");
  EXPECT_EQ(std::string(GwConvUcToNet(Widen("AB").c_str(), 2, 0, 0)), "AB ");
  EXPECT_EQ(std::string(GwConvUcToNet(Widen("CD").c_str(), 2, 0, 1)), "CD");
}

}  // namespace
