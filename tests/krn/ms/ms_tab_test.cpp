// The connection table: creation, slots, the handle check of the handle
// forms. The table exists once per process, so one test walks its life.
#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/krn/ms/ms_testutil.h"
#include "tests/krn/ni/ni_testutil.h"

namespace {

// Each run starts from a process without a table and leaves none.
class MsTable : public ::testing::Test {
 protected:
  void SetUp() override { MsIResetTableForTest(); }
  void TearDown() override { MsIResetTableForTest(); }
};

TEST_F(MsTable, LifeOfTheTable) {
  // Before the table: every handle form says so.
  EXPECT_EQ(MsRGetTable(), nullptr);
  EXPECT_EQ(MsRGetMaxConn(), 0u);
  EXPECT_EQ(MsRSetTimeS(0, 100), MSENOTINIT);
  int h = 0;
  EXPECT_EQ(MsRCreateHdl(&h), MSENOTINIT);
  EXPECT_EQ(MsRDeleteHdl(&h), MSENOTINIT);

  EXPECT_EQ(MsRInit(0), MSEINVAL);
  EXPECT_EQ(MsRGetTable(), nullptr);
  // One handle past the most a table is made for: refused as memory the
  // process cannot have, before anything is allocated (a count the system
  // would overcommit had every record built, each page touched, and the
  // process killed instead of refused). The trace names the system's error
  // text; trace and error text show the byte count whole, also where it
  // outgrows an int (it was printed negative from 2^31 bytes on).
  for (const unsigned handles : {1000001u, 10000000u, 2147483647u, 4294967295u}) {
    SCOPED_TRACE(handles);
    const std::string trace = mstest::Traced(2, [&] { EXPECT_EQ(MsRInit(handles), MSENOMEM); });
    const std::string bytes =
        std::to_string(static_cast<unsigned long long>(handles) * sizeof(MS_CONN));
    EXPECT_NE(trace.find("MsRInit: mallocR(" + bytes + ") failed (" + strerror(ENOMEM) + ")"),
              std::string::npos)
        << trace;
    EXPECT_EQ(nitest::Rc(), MSENOMEM);
    EXPECT_EQ(nitest::Fld(ERR_FLD_ERROR), "MSENOMEM: can't allocate " + bytes + " bytes");
    EXPECT_EQ(MsRGetTable(), nullptr);
  }
  ASSERT_EQ(MsRInit(4), 0);
  EXPECT_EQ(MsRInit(8), MSEALREADYINIT);
  EXPECT_EQ(MsRGetMaxConn(), 4u);
  // Slots never handed out are zero bytes but for their NI handle (-1),
  // not the reset values a slot takes when it is handed out.
  for (unsigned i = 0; i < 4; ++i) {
    const MS_CONN &slot = MsRGetTable()[i];
    const auto *bytes = reinterpret_cast<const unsigned char *>(&slot);
    const size_t hdlAt =
        static_cast<size_t>(reinterpret_cast<const unsigned char *>(&slot.hdl) - bytes);
    EXPECT_EQ(slot.hdl, NI_INVALID_HDL) << i;
    size_t nonZero = 0;
    for (size_t b = 0; b < sizeof(MS_CONN); ++b)
      if ((b < hdlAt || b >= hdlAt + sizeof slot.hdl) && bytes[b] != 0) ++nonZero;
    EXPECT_EQ(nonZero, 0u) << "slot " << i;
  }
  EXPECT_EQ(MsRSetTimeS(0, 100), MSEINVHDL);  // slot 0 not handed out yet

  int hs[5];
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(MsRCreateHdl(&hs[i]), 0);
    EXPECT_EQ(hs[i], i);
    EXPECT_EQ(MsRGetTable()[i].slot_index, i);
  }
  EXPECT_EQ(MsRCreateHdl(&hs[4]), MSENOMEM);
  EXPECT_EQ(MsRCreateHdl(nullptr), MSEINVAL);
  EXPECT_EQ(MsRDeleteHdl(nullptr), MSEINVAL);

  // Handle forms on a slot in use; the pointer is checked after the handle.
  EXPECT_EQ(MsRSetTimeS(0, 100), 0);
  int v = 0;
  EXPECT_EQ(MsRGetTimeS(0, &v), 0);
  EXPECT_EQ(v, 100);
  EXPECT_EQ(MsRSetTimeL(1, 7), 0);
  EXPECT_EQ(MsRGetTimeL(1, &v), 0);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(MsRGetTimeS(0, nullptr), MSEINVAL);
  EXPECT_EQ(MsRGetTimeS(9, nullptr), MSEINVHDL);
  EXPECT_EQ(MsRGetParam(2, MSP_BUFFER_LN, &v), 0);
  EXPECT_EQ(v, MS_BUFFER_LN);
  EXPECT_EQ(MsRSetParam(2, MSP_BUFFER_LN, 1), MSEINVAL);
  unsigned char attached = 9;
  EXPECT_EQ(MsRIsAttached(3, &attached), 0);
  EXPECT_EQ(attached, 0);
  EXPECT_EQ(MsRIsAttached(3, nullptr), MSEINVAL);
  NI_HDL nh = 5;
  EXPECT_EQ(MsRPrvGetHdl(3, &nh), MSEINVAL);  // not attached
  EXPECT_EQ(nh, NI_INVALID_HDL);
  EXPECT_EQ(MsRLastNiRc(3), 0);
  EXPECT_EQ(MsRDetach(3), 0);
  EXPECT_EQ(MsRSndType(5, "x", 1, 1), MSEINVHDL);
  EXPECT_EQ(MsRSndType(-1, "x", 1, 1), MSEINVHDL);
  EXPECT_EQ(MsRReceive(4, nullptr, nullptr, nullptr, nullptr, nullptr, 0), MSEINVHDL);
  EXPECT_EQ(MsRSndAdmin(2, "x", 1, nullptr), MSEINVAL);  // not attached
  MsRErrSet(77, MSEINVAL);                               // nothing for a bad handle

  // Release and reuse: the lowest free slot comes back, reset.
  h = 0;
  EXPECT_EQ(MsRDeleteHdl(&h), 0);
  EXPECT_EQ(h, -1);
  EXPECT_EQ(MsRSetTimeS(0, 1), MSEINVHDL);
  h = 0;
  EXPECT_EQ(MsRDeleteHdl(&h), MSEINVHDL);  // free slot: handle -1 all the same
  EXPECT_EQ(h, -1);
  h = 7;
  EXPECT_EQ(MsRDeleteHdl(&h), MSEINVHDL);  // out of range: kept
  EXPECT_EQ(h, 7);
  ASSERT_EQ(MsRCreateHdl(&h), 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(MsRGetTimeS(0, &v), 0);
  EXPECT_EQ(v, 3000);
}

}  // namespace
