// Global parameters: values at load, the tagged setter and getter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "krn/thr/thr.h"
#include "ni_testutil.h"

using nitest::Detail;
using nitest::TraceCapture;

namespace {

// Runs first: nothing has touched the variables yet.
TEST(NiParam, ValuesAtLoad) {
  // The load happens once: a repeated run finds the values later tests set.
  static bool seen = false;
  if (seen) GTEST_SKIP() << "values at load are seen once per process";
  seen = true;
  EXPECT_EQ(nip_portrange, 0);
  EXPECT_EQ(nip_maxport, 1023);
  EXPECT_EQ(nip_minport, 0);
  EXPECT_EQ(nip_incServNo, 0);  // downwards from the top of the range
  EXPECT_EQ(nip_contInRange, 1);
  EXPECT_EQ(nip_connlocal, 1);
  // The path pattern is still empty here; FirstUseInitialisesTheLayer expects it filled once the
  // layer has been initialised.
  EXPECT_EQ(Narrow(nip_uds_path), "");
  EXPECT_EQ(nip_queue_len, 20);
  EXPECT_EQ(nip_pollTrcLimit, 0);
  EXPECT_EQ(nip_trace_all, 0);
  EXPECT_EQ(niSockBufferSize, 32768);
  EXPECT_TRUE(NI_ADDR_EQUAL(&nip_local_addr, &NI_ADDR_ANY_I4_INIT));
  EXPECT_EQ(niIsInitialized.load(), 0);
}

// ThrProcInit runs once for the suite, and the stored error is cleared before each test, so a test
// reading Detail() does not meet the error of the one before. ValuesAtLoad stays outside this
// fixture and so runs without either step.
class NiParamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ThrProcInit(); }
  void SetUp() override { ErrFree(); }
};

// Builds a record whose value is all zero bytes, so a test that sets no value passes 0 or a null
// pointer.
NI_PARAM_DATA P(uint8_t param, uint8_t type) {
  NI_PARAM_DATA d;
  memset(&d, 0, sizeof d);
  d.param = param;
  d.datatype = type;
  return d;
}

TEST_F(NiParamTest, FirstUseInitialisesTheLayer) {
  while (niIsInitialized.load() > 0) NiExit();
  NI_PARAM_DATA d = P(NIP_NI_VERSION, 0);
  // The counter was driven down to 0 just above, so it is this get itself that must bring the
  // layer up; no NiInit call is made. The record goes in with type 0 and comes back with the type
  // filled in.
  ASSERT_EQ(NiGetParamEx(&d), 0);
  EXPECT_EQ(d.datatype, NI_DT_UINT);
  EXPECT_EQ(d.value.uint_val, 40u);
  EXPECT_GE(niIsInitialized.load(), 1);
  EXPECT_EQ(Narrow(nip_uds_path), "/tmp/.zorstream%d");
}

TEST_F(NiParamTest, SetThenGet) {
  // The last two columns differ where the setter adjusts a value, and it still returns 0 then: a
  // BOOL of 7 reads back as 1, a NIP_MINPORT of 0 as 1, a queue length of 3 as 5. NIP_QTEST is
  // judged by its two bytes: 10 * 256 + 50 = 2610 is kept, while a low byte of 0 or 101, or a high
  // byte of 0 (plain 50), stores 0.
  struct {
    uint8_t param, type;
    uint32_t set;     // value written (as the type's member)
    uint32_t stored;  // value read back
  } cases[] = {
      {NIP_PORTRANGE, NI_DT_BOOL, 7, 1},
      {NIP_PORTRANGE, NI_DT_BOOL, 0, 0},
      {NIP_MAXPORT, NI_DT_USHORT, 65000, 65000},
      {NIP_MINPORT, NI_DT_USHORT, 0, 1},
      {NIP_MINPORT, NI_DT_USHORT, 2000, 2000},
      {NIP_FRAGTEST, NI_DT_UINT, 5, 5},
      {NIP_CONNLOCAL, NI_DT_BOOL, 0, 0},
      {NIP_CONNLOCAL, NI_DT_BOOL, 1, 1},
      {NIP_QUEUE_LEN, NI_DT_UINT, 3, 5},
      {NIP_QUEUE_LEN, NI_DT_RAW, 50, 50},  // the type is not looked at
      {NIP_QTEST, NI_DT_UINT, 10 * 256 + 50, 2610},
      {NIP_QTEST, NI_DT_UINT, 10 * 256, 0},
      {NIP_QTEST, NI_DT_UINT, 10 * 256 + 101, 0},
      {NIP_QTEST, NI_DT_UINT, 50, 0},
      {NIP_TRACE_ALL, NI_DT_BOOL, 1, 1},
      {NIP_TRACE_ALL, NI_DT_BOOL, 0, 0},
      {NIP_INC_SERV_NO, NI_DT_BOOL, 1, 1},
      {NIP_CONT_IN_RANDE, NI_DT_BOOL, 0, 0},
      {NIP_POLL_TRC_LIMIT, NI_DT_UINT, 3, 3},
      {NIP_POLL_TRC_LIMIT, NI_DT_UINT, 0, 0},
      {NIP_SOCK_BUFFER_SIZE, NI_DT_UINT, 65536, 65536},
      {NIP_HSBUF_INDEX_SIZE, NI_DT_UINT, 64, 64},
      {NIP_DNS_TRC_LIMIT, NI_DT_USHORT, 9, 9},
      {NIP_WARN_HEAP_SIZE, NI_DT_UINT, 1 << 20, 1 << 20},
  };
  // Rows run in order on process-wide parameters and nothing here puts them back, so the last row
  // for a parameter decides what later tests find: NIP_MINPORT stays at 2000, NIP_CONNLOCAL at 1.
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.param) + "=" + std::to_string(c.set));
    NI_PARAM_DATA d = P(c.param, c.type);
    switch (c.type) {
      case NI_DT_BOOL:
      case NI_DT_RAW: d.value.bool_val = static_cast<unsigned char>(c.set); break;
      case NI_DT_USHORT: d.value.ushort_val = static_cast<uint16_t>(c.set); break;
      default: d.value.uint_val = c.set; break;
    }
    // These two get the full 32-bit member whatever type their row names. The RAW row would
    // otherwise set a single byte of the value.
    if (c.param == NIP_QUEUE_LEN || c.param == NIP_DNS_TRC_LIMIT) d.value.uint_val = c.set;
    ASSERT_EQ(NiSetParamEx(&d), 0) << Detail();
    NI_PARAM_DATA g = P(c.param, 0);
    ASSERT_EQ(NiGetParamEx(&g), 0) << Detail();
    // The getter was given type 0 and reports the real one, which selects the member to read.
    uint32_t got = g.datatype == NI_DT_BOOL     ? g.value.bool_val
                   : g.datatype == NI_DT_USHORT ? g.value.ushort_val
                                                : g.value.uint_val;
    EXPECT_EQ(got, c.stored);
  }
  // The last queue length was set with type RAW, yet the getter reports the parameter's own type.
  NI_PARAM_DATA q = P(NIP_QUEUE_LEN, 0);
  NiGetParamEx(&q);
  EXPECT_EQ(q.datatype, NI_DT_UINT);
}

TEST_F(NiParamTest, RefusedNumbersAndTypes) {
  TraceCapture trc(1);
  for (uint8_t n : {4, 7, 21, 22, 0, 24, 99}) {
    NI_PARAM_DATA g = P(n, 0);
    ErrFree();
    // The cast makes the failure message print a number; a uint8_t would stream as a character.
    EXPECT_EQ(NiGetParamEx(&g), NIEINVAL) << int(n);
    EXPECT_EQ(Detail(), "NiGetParamEx: param " + std::to_string(n) + " unknown");
  }
  // Drops whatever the getter loop traced, so the check after the next loop judges the setter
  // alone.
  trc.Clear();
  for (uint8_t n : {6, 7, 8, 24}) {
    NI_PARAM_DATA s = P(n, NI_DT_UINT);
    ErrFree();
    EXPECT_EQ(NiSetParamEx(&s), NIEINVAL) << int(n);
    EXPECT_EQ(Detail(), "NiSetParamEx: param " + std::to_string(n));
  }
  EXPECT_EQ(trc.Text(), "");  // a refused number writes no line
  struct {
    uint8_t param, type;
    const char *expected;
  } types[] = {
      {NIP_PORTRANGE, NI_DT_UINT, "NI_DT_BOOL"},
      {NIP_MAXPORT, NI_DT_UINT, "NI_DT_USHORT"},
      {NIP_HSBUF_CMD, NI_DT_BOOL, "NI_DT_RAW"},
      {NIP_FRAGTEST, NI_DT_BOOL, "NI_DT_UINT"},
      {NIP_UDS_PATH, NI_DT_VOIDPTR, "NI_DT_UCPTR"},
      {NIP_LOCAL_ADDR, NI_DT_UINT, "NI_DT_NODEADDR"},
      {NIP_DNS_TIME_FUNC, NI_DT_UINT, "NI_DT_VOIDPTR"},
      {NIP_WARN_HEAP_SIZE, NI_DT_BOOL, "NI_DT_UINT"},
  };
  for (const auto &t : types) {
    // The value stays zero, so the NIP_UDS_PATH row also carries a null path. The error must still
    // name the type, which shows that the type is tested before the value.
    NI_PARAM_DATA s = P(t.param, t.type);
    ErrFree();
    EXPECT_EQ(NiSetParamEx(&s), NIEINVAL);
    EXPECT_EQ(Detail(), std::string("NiSetParamEx: parameter invalid (pParamData->datatype != ") +
                            t.expected + ")");
  }
  NI_PARAM_DATA c = P(NIP_HSBUF_CMD, NI_DT_RAW);
  c.value.raw_val = 2;
  EXPECT_EQ(NiSetParamEx(&c), NIEINVAL);
  EXPECT_EQ(Detail(), "NiSetParamEx: opcode 2 unknown");
  c.value.raw_val = 1;
  EXPECT_EQ(NiSetParamEx(&c), 0);
}

TEST_F(NiParamTest, LocalStreamPathPattern) {
  ZOR_UC buf[NI_UDS_PATH_MAX];
  NI_PARAM_DATA s = P(NIP_UDS_PATH, NI_DT_UCPTR);
  s.value.ucptr_val = const_cast<ZOR_UC *>(cU("/tmp/.test%d"));
  ASSERT_EQ(NiSetParamEx(&s), 0);
  // One character too many: the length must stay below 105, so 104, tried further down, is the
  // longest path taken.
  UcString longPath(105, 'x');
  s.value.ucptr_val = longPath.data();
  EXPECT_EQ(NiSetParamEx(&s), NIEINVAL);
  EXPECT_EQ(Detail(), "NiSetParamEx: path too long for param NIP_UDS_PATH (105>=105)");
  s.value.ucptr_val = nullptr;
  EXPECT_EQ(NiSetParamEx(&s), NIEINVAL);
  EXPECT_EQ(Detail(), "NiSetParamEx: parameter invalid (pParamData->value.ucptr_val == NULL)");
  NI_PARAM_DATA g = P(NIP_UDS_PATH, NI_DT_UCPTR);
  // For the path the caller supplies the buffer that the getter fills.
  g.value.ucptr_val = buf;
  ASSERT_EQ(NiGetParamEx(&g), 0);
  EXPECT_EQ(Narrow(buf), "/tmp/.test%d");  // the refused ones left it alone
  // Unlike the numbers read with type 0 in SetThenGet, the path is refused when the record names
  // another type.
  g.datatype = NI_DT_UINT;
  EXPECT_EQ(NiGetParamEx(&g), NIEINVAL);
  UcString path104(104, 'y');
  s.value.ucptr_val = path104.data();
  EXPECT_EQ(NiSetParamEx(&s), 0);
  g.datatype = NI_DT_UCPTR;
  ASSERT_EQ(NiGetParamEx(&g), 0);
  EXPECT_EQ(Narrow(buf), Narrow(path104));
}

TEST_F(NiParamTest, LocalAddressIsPerThread) {
  NI_PARAM_DATA s = P(NIP_LOCAL_ADDR, NI_DT_NODEADDR);
  ASSERT_EQ(NiStrToAddr(&s.value.nodeaddr_val, cU("127.0.0.2")), 0);
  ASSERT_EQ(NiSetParamEx(&s), 0);
  NI_PARAM_DATA mine = P(NIP_LOCAL_ADDR, 0), other = P(NIP_LOCAL_ADDR, 0);
  ASSERT_EQ(NiGetParamEx(&mine), 0);
  EXPECT_TRUE(NI_ADDR_EQUAL(&mine.value.nodeaddr_val, &s.value.nodeaddr_val));
  int rc = -99;
  // The new thread never set an address, so it must see the global default. The join comes before
  // rc and other are read, so they need no lock.
  std::thread([&] {
    rc = NiGetParamEx(&other);
    NiThrExit(nullptr);
  }).join();
  ASSERT_EQ(rc, 0);
  EXPECT_TRUE(NI_ADDR_EQUAL(&other.value.nodeaddr_val, &nip_local_addr));
  EXPECT_FALSE(NI_ADDR_EQUAL(&other.value.nodeaddr_val, &s.value.nodeaddr_val));
}

TEST_F(NiParamTest, CacheLifetimes) {
  NI_PARAM_DATA s = P(NIP_HSBUF_TIMEOUT, NI_DT_UINT);
  s.value.uint_val = 3600;
  EXPECT_EQ(NiSetParamEx(&s), 0);
  unsigned v = 0;
  EXPECT_EQ(NiIGetHBufTimeout(&v, 1), 0);
  EXPECT_EQ(v, 3600u);
  // The same record goes on with another parameter. The value set here is read back under
  // selectors 2 and 4, the earlier 3600 under selector 1.
  s.param = NIP_HSBUF_TIMEOUT_INVALID;
  s.value.uint_val = 60;
  EXPECT_EQ(NiSetParamEx(&s), 0);
  NiIGetHBufTimeout(&v, 2);
  EXPECT_EQ(v, 60u);
  NiIGetHBufTimeout(&v, 4);
  EXPECT_EQ(v, 60u);
  // The record still names NIP_HSBUF_TIMEOUT_INVALID, so it is that parameter's upper bound that
  // is tried.
  s.value.uint_val = 86401;
  EXPECT_EQ(NiSetParamEx(&s), NIEINVAL);
}

TEST_F(NiParamTest, NullRecord) {
  EXPECT_EQ(NiSetParamEx(nullptr), NIEINVAL);
  EXPECT_EQ(Detail(), "NiSetParamEx: parameter invalid (pParamData == NULL)");
  EXPECT_EQ(NiGetParamEx(nullptr), NIEINVAL);
  EXPECT_EQ(Detail(), "NiGetParamEx: parameter invalid (pParamData == NULL)");
}

}  // namespace
