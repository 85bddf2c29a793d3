// The conversation table: taking slots until it is full, freeing and taking
// again, the size set before and after the set-up, new ids, the search and
// the reset of an entry.
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpic_tab_testutil.h"
#include "krn/cpic/cpicstate.h"
#include "krn/gw/gwio.h"
#include "tests/include/uctest.h"

namespace {

class CpicTab : public ::testing::Test {
 protected:
  void SetUp() override { FreshCpicLayer(); }
  void TearDown() override { CpicProExit(); }
};

int Current() {
  int cur = -2, peak = -2, max = -2;
  ZOR_CMGETCONVINFO(&cur, &peak, &max);
  return cur;
}

TEST_F(CpicTab, FullTableRefusesAndAFreedSlotIsTakenNext) {
  int rc = -1;
  ASSERT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
  for (int i = 0; i < CPIC_DEFAULT_MAX_CONV; ++i) ASSERT_NE(TakeConv(Id(i)), nullptr) << i;
  int slot = -1;
  EXPECT_EQ(STIGetNewConv(cU("test"), &slot), CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(LastZorRc(), C_MAX_CONV);
  int cur = 0, peak = 0, max = 0;
  ZOR_CMGETCONVINFO(&cur, &peak, &max);
  EXPECT_EQ(cur, 200);
  EXPECT_EQ(peak, 200);
  EXPECT_EQ(max, 200);

  EXPECT_EQ(ZOR_CMDELETE(Id(117).b, &rc), CM_OK);
  EXPECT_EQ(rc, CM_OK);
  EXPECT_EQ(Current(), 199);
  EXPECT_EQ(STISearchConv(Id(117).b, 0, 0), nullptr);
  ASSERT_EQ(STIGetNewConv(cU("test"), &slot), CM_OK);
  EXPECT_EQ(slot, 117);
  // A deleted id is unknown to ZOR_CMDELETE.
  EXPECT_EQ(ZOR_CMDELETE(Id(117).b, &rc), CM_PARAMETER_ERROR);
  EXPECT_EQ(LastZorRc(), C_NO_CONV);
}

// A call running on the conversation holds it: a delete from another thread
// is refused (25) and leaves the entry to that call; once the call ends the
// delete frees it.
TEST_F(CpicTab, DeleteOfAConversationInUseIsRefused) {
  int rc = -1;
  ASSERT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
  CONV_PROTO *entry = TakeConv(Id("INUSE001"));
  ASSERT_NE(entry, nullptr);
  {
    const CpicConvHold running(Id("INUSE001").b, cU("running call"));
    ASSERT_EQ(running.Entry(), entry);
    EXPECT_EQ(ZOR_CMDELETE(Id("INUSE001").b, &rc), CM_PROGRAM_STATE_CHECK);
    EXPECT_EQ(rc, CM_PROGRAM_STATE_CHECK);
    EXPECT_EQ(LastZorRc(), C_STATE_CHECK);
    EXPECT_EQ(STISearchConv(Id("INUSE001").b, 0, 0), entry);
  }
  EXPECT_EQ(ZOR_CMDELETE(Id("INUSE001").b, &rc), CM_OK);
  EXPECT_EQ(STISearchConv(Id("INUSE001").b, 0, 0), nullptr);
}

TEST_F(CpicTab, SizeBeforeTheSetUpRunsItAndLaterOnlyGrows) {
  EXPECT_FALSE(cpic_initialized);
  EXPECT_EQ(ZOR_CMMAXCONV(150), CM_OK);
  EXPECT_TRUE(cpic_initialized);
  EXPECT_EQ(cpic_max_conv, 150);
  CONV_PROTO *held = TakeConv(Id("HELD0001"));
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(ZOR_CMMAXCONV(100), CM_OK);
  EXPECT_EQ(cpic_max_conv, 150);
  EXPECT_EQ(ZOR_CMMAXCONV(300), CM_OK);
  EXPECT_EQ(cpic_max_conv, 300);
  // The entry held across the growth stayed where it was.
  EXPECT_EQ(STISearchConv(Id("HELD0001").b, 0, 0), held);
  for (int i = 150; i < 300; ++i) {
    const CONV_PROTO *e = STIConvAt(i);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->in_use, 0);
    EXPECT_EQ(e->conv_idx, i);
    EXPECT_EQ(IdOf(e->ext_conv_id), "        ");
  }
  EXPECT_EQ(STIConvAt(300), nullptr);
  // A negative size is refused only before the table exists.
  EXPECT_EQ(ZOR_CMMAXCONV(-1), CM_OK);
}

// A size of 0 before any table makes an empty table and gives the set-up's
// result; the table then only waits to be grown.
TEST_F(CpicTab, SizeZeroBeforeTheSetUpMakesAnEmptyTable) {
  ErrClear();
  EXPECT_EQ(ZOR_CMMAXCONV(0), CM_OK);
  EXPECT_EQ(LastZorRc(), 0);
  EXPECT_TRUE(cpic_initialized);
  EXPECT_EQ(cpic_max_conv, 0);
  int slot = -1;
  EXPECT_EQ(STIGetNewConv(cU("test"), &slot), CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(LastZorRc(), C_MAX_CONV);
  EXPECT_EQ(ZOR_CMMAXCONV(2), CM_OK);
  EXPECT_EQ(cpic_max_conv, 2);
  EXPECT_NE(TakeConv(Id("AFTER001")), nullptr);
}

TEST_F(CpicTab, SizeRefusals) {
  EXPECT_EQ(ZOR_CMMAXCONV(-1), CM_PARAMETER_ERROR);
  EXPECT_EQ(cpic_max_conv, -1);
  EXPECT_EQ(ZOR_CMMAXCONV(CPIC_MAX_CONV_LIMIT + 1), CM_RESOURCE_FAILURE_NO_RETRY);
  EXPECT_EQ(LastZorRc(), C_NO_MEM);
  EXPECT_FALSE(cpic_initialized);
  EXPECT_EQ(ZOR_CMMAXCONV(10), CM_OK);
  EXPECT_EQ(ZOR_CMMAXCONV(CPIC_MAX_CONV_LIMIT + 1), CM_UNSUCCESSFUL);
  EXPECT_EQ(cpic_max_conv, 10);
  EXPECT_EQ(STIAllocConvMem(11), CM_RESOURCE_FAILURE_RETRY);
  EXPECT_EQ(STIAllocConvMem(10), CM_OK);
}

struct NewIdCase {
  const char *name;
  std::vector<std::string> taken;  // ids of other entries (external ids)
  const char *gateway;             // the new entry's gateway id
  const char *expected;
};

class CpicNewId : public CpicTab, public ::testing::WithParamInterface<NewIdCase> {};

TEST_P(CpicNewId, CountsUpTheFirstFreeVariant) {
  int rc = -1;
  ASSERT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
  for (const std::string &id : GetParam().taken) ASSERT_NE(TakeConv(Id(id.c_str())), nullptr);
  CONV_PROTO *entry = TakeConv(Id(GetParam().gateway));
  ASSERT_NE(entry, nullptr);
  STIGenerateNewConvId(entry);
  EXPECT_EQ(IdOf(entry->ext_conv_id), GetParam().expected);
  EXPECT_EQ(IdOf(entry->gw_conv_id), Id(GetParam().gateway).str());
}

// Every variant of every position of "AAAAAAAA" taken, and the id itself:
// each position runs through '0'..'9' and keeps '9' for the next.
std::vector<std::string> AllVariantsOfLetters() {
  std::vector<std::string> ids = {"AAAAAAAA"};
  for (int pos = 0; pos < 8; ++pos)
    for (char d = '0'; d <= '9'; ++d) {
      std::string id = std::string(static_cast<size_t>(pos), '9') + d +
                       std::string(static_cast<size_t>(7 - pos), 'A');
      ids.push_back(id);
    }
  return ids;
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, CpicNewId,
    ::testing::Values(NewIdCase{"DigitCountsUp", {"12345678"}, "12345678", "22345678"},
                      NewIdCase{"NineWrapsToZero", {"9ABCDEFG"}, "9ABCDEFG", "0ABCDEFG"},
                      NewIdCase{"LetterStartsAtZero", {"ABCDEFGH"}, "ABCDEFGH", "0BCDEFGH"},
                      NewIdCase{"TakenVariantsAreSkipped",
                                {"12345678", "22345678", "32345678"},
                                "12345678",
                                "42345678"},
                      NewIdCase{"NextPositionWhenAllTenAreTaken",
                                {"10000000", "20000000", "30000000", "40000000", "50000000",
                                 "60000000", "70000000", "80000000", "90000000", "00000000"},
                                "00000000",
                                "01000000"},
                      NewIdCase{"NumbersWhenEveryVariantIsTaken", AllVariantsOfLetters(),
                                "AAAAAAAA", "00000001"}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(CpicTab, NumbersGoOnCounting) {
  int rc = -1;
  ASSERT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
  for (const std::string &id : AllVariantsOfLetters()) ASSERT_NE(TakeConv(Id(id.c_str())), nullptr);
  CONV_PROTO *a = TakeConv(Id("AAAAAAAA"));
  CONV_PROTO *b = TakeConv(Id("AAAAAAAA"));
  STIGenerateNewConvId(a);
  STIGenerateNewConvId(b);
  EXPECT_EQ(IdOf(a->ext_conv_id), "00000001");
  EXPECT_EQ(IdOf(b->ext_conv_id), "00000002");
}

TEST_F(CpicTab, SearchByGatewayIdKeepsTheLastSlot) {
  int rc = -1;
  ASSERT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
  CONV_PROTO *first = TakeConv(Id("11111111"));
  CONV_PROTO *renamed = TakeConv(Id("22222222"));
  CONV_PROTO *other = TakeConv(Id("33333333"));
  renamed->ext_conv_id.Store(Id("2222222X").b);
  ASSERT_EQ(STISearchConv(Id("11111111").b, 0, 0), first);
  ASSERT_EQ(STIGetGlob()->last_slot, first->conv_idx);
  // By gateway id: found, and the thread's last slot stays; the second
  // scan writes no line of its own.
  {
    ScopedTraceFile trace(cpic_tf, cpic_tl, 3);
    ASSERT_TRUE(trace.Ok());
    EXPECT_EQ(STISearchConv(Id("22222222").b, 0, 1), renamed);
    const std::string text = trace.Text();
    EXPECT_EQ(text.find("found gwy conv"), std::string::npos) << text;
  }
  EXPECT_EQ(STIGetGlob()->last_slot, first->conv_idx);
  // Without the flag the gateway id is no match.
  EXPECT_EQ(STISearchConv(Id("22222222").b, 0, 0), nullptr);
  // An external id found by the scan becomes the last slot.
  EXPECT_EQ(STISearchConv(Id("33333333").b, 0, 0), other);
  EXPECT_EQ(STIGetGlob()->last_slot, other->conv_idx);
  // Reported misses record the id.
  ErrClear();
  EXPECT_EQ(STISearchConv(Id("NOTTHERE").b, 0, 1), nullptr);
  EXPECT_EQ(LastZorRc(), 0);
  EXPECT_EQ(STISearchConv(Id("NOTTHERE").b, 1, 1), nullptr);
  EXPECT_EQ(LastZorRc(), C_NO_CONV);
  // A freed entry is found no more, also not through the last slot.
  STIInitConvProto(other, 1);
  EXPECT_EQ(STISearchConv(Id("33333333").b, 0, 0), nullptr);
}

// Blanks are an entry's ids before it has one, eight zero bytes the id of a
// caller that was given none (a fresh Java array): an entry holding either
// is found by no search, the thread's last slot included, and a gateway id
// of either form gives the entry an id of its own.
TEST_F(CpicTab, NoIdFormNamesNoEntryAndIsNeverGiven) {
  int rc = -1;
  ASSERT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
  const std::string forms[] = {std::string(CPIC_CONV_ID_LEN, ' '),
                               std::string(CPIC_CONV_ID_LEN, '\0')};
  for (const std::string &form : forms) {
    SCOPED_TRACE(form[0] == ' ' ? "blanks" : "zeros");
    CONV_PROTO *held = TakeConv(Id("HELD0001"));
    ASSERT_NE(held, nullptr);
    held->gw_conv_id.Store(form.data());
    held->ext_conv_id.Store(form.data());
    STIGetGlob()->last_slot = held->conv_idx;
    EXPECT_EQ(STISearchConv(form.data(), 0, 0), nullptr);
    EXPECT_EQ(STISearchConv(form.data(), 0, 1), nullptr);
    EXPECT_EQ(STISearchUserConv(form.data(), 0), nullptr);
    CONV_PROTO *given = TakeConv(Id("GIVEN001"));
    ASSERT_NE(given, nullptr);
    EXPECT_TRUE(STIAssignConvId(given, form.data(), 1, cU("test")));
    EXPECT_EQ(IdOf(given->gw_conv_id), form);
    const std::string own = IdOf(given->ext_conv_id);
    EXPECT_NE(own, forms[0]);
    EXPECT_NE(own, forms[1]);
    EXPECT_EQ(STISearchConv(own.data(), 0, 0), given);
    STIInitConvProto(held, 1);
    STIInitConvProto(given, 1);
  }
}

TEST_F(CpicTab, NewEntryTakesTheSettingsAndAResetClearsIt) {
  int rc = -1;
  ASSERT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
  cpic_timeout = 1234;
  cpic_connect_timeout = 4321;
  ASSERT_EQ(ZOR_CMSETPING(1, 1, 77, 88, &rc), CM_OK);
  CONV_PROTO *e = TakeConv(Id("SETTINGS"));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->timeout, 1234);
  EXPECT_EQ(e->connect_timeout, 4321);
  EXPECT_EQ(e->ping_on, 1);
  EXPECT_EQ(e->ping_reply, 1);
  EXPECT_EQ(e->ping_period, 77);
  EXPECT_EQ(e->ping_timeout, 88);
  ASSERT_NE(e->snc_data, nullptr);
  EXPECT_EQ(e->snc_data->version, 1);
  EXPECT_EQ(e->snc_data->mode, CPIC_SNC_MODE_ENV);
  ASSERT_NE(e->dt, nullptr);
  EXPECT_EQ(Narrow(e->read_fn_name), "STINiRead");
  EXPECT_EQ(Narrow(e->write_fn_name), "STINiWrite");
  EXPECT_EQ(Narrow(e->close_fn_name), "STINiCloseHandle");
  EXPECT_EQ(e->buffer_state, CPIC_BUFFER_EMPTY);
  // Fill the owned members and fields, then reset.
  e->gw_host = static_cast<ZOR_UC *>(calloc(8, sizeof(ZOR_UC)));
  e->send_buf = static_cast<ZOR_RAW *>(malloc(CPIC_SEND_BUF_SIZE));
  e->read_hdl = 5;
  e->write_hdl = 6;
  e->conn_idx = 9;
  e->hdr_version = 3;
  e->reg_hook = 4;
  e->snc_state = CPIC_SNC_ON;
  e->interrupted_func = CMRCV;
  const int slot = e->conv_idx;
  STIInitConvProto(e, 1);
  EXPECT_EQ(e->in_use, 0);
  EXPECT_EQ(e->conv_idx, slot);
  EXPECT_EQ(IdOf(e->ext_conv_id), "        ");
  EXPECT_EQ(IdOf(e->gw_conv_id), "        ");
  EXPECT_EQ(e->gw_host, nullptr);
  EXPECT_EQ(e->send_buf, nullptr);
  EXPECT_EQ(e->snc_data, nullptr);
  EXPECT_EQ(e->dt, nullptr);
  EXPECT_EQ(e->read_hdl, NI_INVALID_HDL);
  EXPECT_EQ(e->write_hdl, NI_INVALID_HDL);
  EXPECT_EQ(e->conn_idx, -1);
  EXPECT_EQ(e->hdr_version, CPIC_HDR_VERSION);
  EXPECT_EQ(e->reg_hook, -1);
  EXPECT_EQ(e->snc_state, CPIC_SNC_OFF);
  EXPECT_EQ(e->interrupted_func, 0);
  EXPECT_EQ(e->connect_timeout, 4321);
  EXPECT_EQ(Current(), 0);
}

// One I/O seam: an entry's default read, write and close trace at the
// entry's level and go on through the gateway I/O table with the entry's
// slot; a function set on the entry bypasses the table for that
// conversation only.
struct TableCalls {
  static inline std::vector<std::string> seen;
  static int Read(NI_HDL h, void *buffer, int size, int timeout, unsigned *got, int slot) {
    seen.push_back("read " + std::to_string(h) + " " + std::to_string(size) + " " +
                   std::to_string(timeout) + " slot " + std::to_string(slot));
    std::memcpy(buffer, "xy", 2);
    *got = 2;
    return NIETIMEOUT;
  }
  static int Write(NI_HDL h, const void *, int length, int timeout, unsigned *put, int slot) {
    seen.push_back("write " + std::to_string(h) + " " + std::to_string(length) + " " +
                   std::to_string(timeout) + " slot " + std::to_string(slot));
    *put = static_cast<unsigned>(length);
    return 0;
  }
  static int Close(NI_HDL h, int slot) {
    seen.push_back("close " + std::to_string(h) + " slot " + std::to_string(slot));
    return 0;
  }
};

TEST_F(CpicTab, DefaultHandleFunctionsGoThroughTheGatewayTable) {
  int rc = -1;
  ASSERT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
  CONV_PROTO *e = TakeConv(Id("IOSEAM01"));
  CONV_PROTO *other = TakeConv(Id("IOSEAM02"));
  ASSERT_NE(e, nullptr);
  ASSERT_NE(other, nullptr);
  GwSetFptr(nullptr, nullptr, nullptr, nullptr, TableCalls::Write, cU("TestWrite"),
            TableCalls::Read, cU("TestRead"), TableCalls::Close, cU("TestClose"));
  TableCalls::seen.clear();
  FILE *trace = tmpfile();
  ASSERT_NE(trace, nullptr);
  e->trace_level = DPTRC_DETAIL;
  e->trace_file = trace;
  ZOR_RAW buf[8] = {};
  int n = -1;
  EXPECT_EQ(e->read_fn(41, buf, 8, 250, &n, e->conv_idx), NIETIMEOUT);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(buf[1], 'y');
  EXPECT_EQ(e->write_fn(42, buf, 5, -1, &n, e->conv_idx), 0);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(e->close_fn(43, e->conv_idx), 0);
  // Another conversation's own function leaves the table alone.
  other->write_fn = [](NI_HDL, const ZOR_RAW *, int length, int, int *put, int) {
    *put = length;
    return 0;
  };
  EXPECT_EQ(other->write_fn(44, buf, 3, -1, &n, other->conv_idx), 0);
  const std::string slot = " slot " + std::to_string(e->conv_idx);
  EXPECT_EQ(TableCalls::seen,
            (std::vector<std::string>{"read 41 8 250" + slot, "write 42 5 -1" + slot,
                                      "close 43" + slot}));
  e->trace_level = 0;
  e->trace_file = nullptr;
  const std::string text = TraceFileText(trace);
  fclose(trace);
  EXPECT_NE(text.find("STINiRead(41,"), std::string::npos) << text;
  EXPECT_NE(text.find("STINiRead (NIETIMEOUT)"), std::string::npos) << text;
  EXPECT_NE(text.find("STINiWrite ok, written = 5"), std::string::npos) << text;
  GwSetFptr(nullptr, nullptr, nullptr, nullptr, GwIntWrite, cU("GwWrite"), GwIntRead, cU("GwRead"),
            GwIntClose, cU("GwClose"));
}

// Whatever an entry's plain fields held, a reset gives them the values of
// an entry never used (a field the reset missed would carry one
// conversation's state into the next).
TEST_F(CpicTab, AResetEntryEqualsOneNeverUsed) {
  int rc = -1;
  ASSERT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
  CONV_PROTO *e = TakeConv(Id("DIRTY"));
  ASSERT_NE(e, nullptr);
  CPIC_CONV_FIELDS &f = *e;
  free(f.snc_data);
  free(f.dt);
  std::memset(static_cast<void *>(&f), 0x5A, sizeof f);
  // The owned members must stay something a reset can free.
  f.gw_host = f.gw_serv = f.reg_tp_name = nullptr;
  f.send_buf = f.dt = nullptr;
  f.snc_data = nullptr;
  STIInitConvProto(e, 1);
  const CONV_PROTO *never = STIConvAt(e->conv_idx + 1);
  ASSERT_NE(never, nullptr);
  ASSERT_EQ(never->in_use, 0);
  CPIC_CONV_FIELDS want = *never;
  // Each reset stamps its own time.
  want.last_ping = f.last_ping;
  want.last_sel_req = f.last_sel_req;
  EXPECT_TRUE(f == want);
  EXPECT_EQ(e->trace_level, 0);
  EXPECT_EQ(static_cast<FILE *>(e->trace_file), nullptr);
}

TEST_F(CpicTab, TraceSwitchesReachEveryEntry) {
  int rc = -1;
  ASSERT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
  ASSERT_EQ(ZOR_CMMAXCONV(130), CM_OK);  // entries in three chunks
  FILE *mine = tmpfile();
  ASSERT_EQ(ZOR_CMSETTRACEPTR(mine, nullptr, 2), CM_OK);
  {
    DpTrcEntry lock;
    STIChangeTraceAll();
  }
  for (int i = 0; i < 130; ++i) {
    EXPECT_EQ(STIConvAt(i)->trace_level, 2);
    EXPECT_EQ(STIConvAt(i)->trace_file, mine);
  }
  ASSERT_EQ(ZOR_CMCHANGETRACELEVEL(1), CM_OK);
  EXPECT_EQ(STIConvAt(129)->trace_level, 1);
  ZOR_CMCLOSETRACEFILE(cU("test"));
  EXPECT_EQ(STIConvAt(0)->trace_level, 0);
  EXPECT_EQ(STIConvAt(64)->trace_file, nullptr);
  fclose(mine);
}

TEST_F(CpicTab, ThreadRecordFreedByItsOwner) {
  CPIC_GLOB *mine = STIGetGlob();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->last_slot, -1);
  EXPECT_EQ(STIGetGlob(), mine);
  CpicFreeGlob(nullptr);
  CPIC_GLOB *again = STIGetGlob();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->last_slot, -1);
}

}  // namespace
