// Registered servers waiting on the select set: listen and its pings, the
// requests of other threads through the wake-up channel, lost requests,
// checked wake-up messages, unregister and unaccept, against the fake
// gateway (tests/peers/fake_gateway.py) on loopback.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "cpic_gwio_testutil.h"
#include "cpic_tab_testutil.h"
#include "krn/cpic/cpicdeal.h"
#include "krn/cpic/cpickeep.h"
#include "krn/cpic/cpicreg.h"
#include "krn/cpic/cpicsel.h"
#include "krn/cpic/cpictrc.h"
#include "krn/gw/gwname.h"
#include "tests/include/clockstep.h"
#include "tests/include/uctest.h"
#include "tests/krn/gw/gw_testutil.h"

namespace {

using gwtest::Hex;
using gwtest::Unhex;

bool Open(NI_HDL h) {
  int socket = -1;
  return NiHdlToSock(h, &socket) == 0;
}

// A wake-up message as the requesting threads build it.
std::vector<ZOR_RAW> Message(NI_HDL h, unsigned char mode, int command, int slot) {
  std::vector<ZOR_RAW> m(CPIC_WAKEUP_MSG_LEN, 0);
  std::memcpy(&m[CPIC_WAKEUP_OFF_HDL], &h, sizeof h);
  m[CPIC_WAKEUP_OFF_MODE] = mode;
  std::memcpy(&m[CPIC_WAKEUP_OFF_COMMAND], &command, sizeof command);
  std::memcpy(&m[CPIC_WAKEUP_OFF_SLOT], &slot, sizeof slot);
  return m;
}

class Sel : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshCpicLayer();
    g_clock = 1000;
    CpicIoSetClock(ScriptClock);
    ASSERT_EQ(NiInit(), 0);
    int rc = -1;
    ASSERT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
    port = gw.Value("PORT");
  }
  void TearDown() override {
    CpicIoSetClock(nullptr);
    CpicProExit();
    NiExit();
  }
  // A registration connected to the gateway, with its pseudo id.
  CONV_PROTO *Register(bool niHandle, int state = REG_WAITING) {
    gw.Send("accept");
    NI_HDL h = NI_INVALID_HDL;
    if (NiHandle(cU("127.0.0.1"), Widen(port).c_str(), 5000, &h) != 0) return nullptr;
    if (gw.Line().rfind("ACCEPTED", 0) != 0) return nullptr;
    char id[CPIC_CONV_ID_LEN];
    if (!STIPseudoConvId(h, niHandle, id)) return nullptr;
    CONV_PROTO *e = TakeConv(Id(std::string(id, sizeof id).c_str()));
    if (e == nullptr) return nullptr;
    e->read_hdl = e->write_hdl = h;
    e->is_registration = 1;
    e->reg_state = state;
    e->hdr_len = APPC_HDR_LEN;
    return e;
  }
  int Listen(int timeout) { return ZOR_CMLISTEN(timeout, nullptr); }
  NI_HDL Next(void **value = nullptr) {
    NI_HDL h = -2;
    EXPECT_EQ(ZOR_CMGETNEXTHDL(&h, value, nullptr), CM_OK);
    return h;
  }
  // Data from the gateway on the connection accepted last.
  void GatewaySends() {
    gw.Send("send " + Hex(Response(0, 0, 0, 4)));
    ASSERT_EQ(gw.Line(), "SENT 84");
  }
  // The request byte of the next message the gateway receives.
  int GatewayReceives() {
    gw.Send("recv");
    const std::string line = gw.Line();
    if (line.rfind("MSG 80 ", 0) != 0) return -1;
    return Unhex(line.substr(7))[1];
  }
  // Runs f on another thread, as the registration's owner would.
  template <class F>
  void OnOtherThread(F f) {
    std::thread(f).join();
  }

  nitest::Peer gw{{"serve", "4"}, nitest::PeerScript("fake_gateway.py")};
  std::string port;
};

TEST_F(Sel, ListenWaitsAtMostThePingPeriod) {
  struct Case {
    int timeout, period, waits;
  } cases[] = {
      {60000, 10, 10000}, {ZOR_CMBLOCK, 10, ZOR_CMBLOCK}, {5000, 10, 5000}, {60000, 0, 60000}};
  for (const Case &c : cases) {
    cpic_ping_period = c.period;
    EXPECT_EQ(STIListenTimeout(c.timeout), c.waits) << c.timeout << " " << c.period;
  }
  cpic_ping_period = 10;
  // Without limit, a request of another thread ends the wait.
  CONV_PROTO *r = Register(true);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(STIInitSelSet(nullptr), CM_OK);
  int marker = 0;
  std::thread adder([&] { EXPECT_EQ(STISelSet(r, r->read_hdl, NI_READ, &marker), 0); });
  EXPECT_EQ(Listen(ZOR_CMBLOCK), CM_OK);
  adder.join();
  EXPECT_EQ(Next(), -1);
  EXPECT_EQ(r->sel_status, CPIC_SEL_NONE);
}

// A clock that stops the thread named in gate_listener on its second
// reading, which ZOR_CMLISTEN takes right after its select: that listen is
// then still on the set, with the select's results in it.
std::mutex gate_mtx;
std::condition_variable gate_cv;
std::thread::id gate_listener;
int gate_calls = 0;
bool gate_inside = false, gate_open = false;

time_t GateClock() {
  std::unique_lock<std::mutex> lock(gate_mtx);
  if (std::this_thread::get_id() == gate_listener && ++gate_calls == 2) {
    gate_inside = true;
    gate_cv.notify_all();
    gate_cv.wait_for(lock, std::chrono::seconds(20), [] { return gate_open; });
  }
  return g_clock;
}

// The system call a thread of this process waits in, or -1.
long WaitsIn(long tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long nr = -1;
  return in >> nr ? nr : -1;
}

// The set takes no lock and serves one thread at a time, while two server
// programs in one process may each listen on their own thread. Beside a
// listen that is on the set, a second listen without time-out and a
// next-handle call find nothing for them (they would take the first's
// results: the handle with input), and a listen with a time-out waits for
// its turn, then finds the input that is still there.
TEST_F(Sel, OneThreadAtATimeOnTheSet) {
  CONV_PROTO *r = Register(true);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(STIInitSelSet(nullptr), CM_OK);
  int marker = 0;
  OnOtherThread([&] { EXPECT_EQ(STISelSet(r, r->read_hdl, NI_READ, &marker), 0); });
  EXPECT_EQ(Listen(5000), CM_OK);
  EXPECT_EQ(Next(), -1);
  GatewaySends();
  CpicIoSetClock(GateClock);
  std::thread first([&] {
    {
      std::lock_guard<std::mutex> lock(gate_mtx);
      gate_listener = std::this_thread::get_id();
    }
    EXPECT_EQ(Listen(5000), CM_OK);
  });
  {
    std::unique_lock<std::mutex> lock(gate_mtx);
    ASSERT_TRUE(gate_cv.wait_for(lock, std::chrono::seconds(10), [] { return gate_inside; }));
  }
  EXPECT_EQ(Listen(0), CM_ZOR_TIMEOUT_RETRY) << "a second listen ran on the set";
  NI_HDL h = -2;
  void *value = &marker;
  EXPECT_EQ(ZOR_CMGETNEXTHDL(&h, &value, nullptr), CM_OK);
  EXPECT_EQ(h, -1) << "a next-handle call took the results of another thread's listen";
  EXPECT_EQ(value, nullptr);
  std::atomic<long> tid{0};
  std::atomic<int> secondRc{-1};
  std::thread second([&] {
    tid = syscall(SYS_gettid);
    secondRc = Listen(5000);
  });
  // The second listen waits for its turn (not in a select of its own).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (secondRc == -1 && (tid == 0 || WaitsIn(tid) != SYS_futex) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_EQ(secondRc, -1) << "a second listen ran on the set beside the first";
  {
    std::lock_guard<std::mutex> lock(gate_mtx);
    gate_open = true;
  }
  gate_cv.notify_all();
  first.join();
  second.join();
  EXPECT_EQ(secondRc, CM_OK);
  CpicIoSetClock(ScriptClock);
  EXPECT_EQ(Next(&value), r->read_hdl);
  EXPECT_EQ(value, &marker);
}

TEST_F(Sel, QuietTimeOutsAndPingsOfWaitingRegistrations) {
  int rc = -1;
  NI_HDL h = -2;
  EXPECT_EQ(ZOR_CMGETNEXTHDL(&h, nullptr, &rc), CM_UNSUCCESSFUL);
  EXPECT_EQ(ZOR_CMUNREGTP3(5, &rc), CM_UNSUCCESSFUL);
  EXPECT_EQ(rc, CM_UNSUCCESSFUL);

  EXPECT_EQ(ZOR_CMLISTEN(0, &rc), CM_ZOR_TIMEOUT_RETRY);
  EXPECT_EQ(rc, CM_ZOR_TIMEOUT_RETRY);
  EXPECT_EQ(Next(), -1);
  EXPECT_EQ(ZOR_CMGETNEXTHDL(nullptr, nullptr, &rc), CM_PARAMETER_ERROR);
  EXPECT_EQ(LastZorRc(), C_ILLEGAL_PARAMETER2);

  // A waiting registration whose gateway answers NI pings gets one per
  // period; a quiet listen stays a time-out.
  CONV_PROTO *r = Register(true);
  ASSERT_NE(r, nullptr);
  r->ping_on = 1;
  r->ping_reply = 1;
  r->ping_period = 10;
  r->in_selset = 1;
  r->gw_caps = GW_ACCEPT_NIPING;
  r->last_ping = 0;
  EXPECT_EQ(Listen(0), CM_ZOR_TIMEOUT_RETRY);
  gw.Send("recv");
  EXPECT_EQ(gw.Line(), "MSG 8 " + Hex("NI_PING", 8));
  EXPECT_EQ(r->last_ping, g_clock);

  // A ping that fails makes the listen succeed, so that the caller meets
  // the failure on the handle.
  CONV_PROTO *dead = TakeConv(Id("DEADPING"));
  ASSERT_NE(dead, nullptr);
  dead->ping_on = 1;
  dead->ping_period = 10;
  dead->in_selset = 1;
  dead->reg_state = REG_WAITING;
  dead->gw_caps = GW_ACCEPT_NIPING;
  dead->write_hdl = 4242;  // no such handle
  dead->last_ping = 0;
  EXPECT_EQ(Listen(0), CM_OK);
}

// On the library's own clock (both clocks interposed and frozen here): a
// waiting registration's pings keep their period whatever the wall clock
// does; a step forward sends none early, a step back holds none back.
TEST_F(Sel, PingsKeepTheirPeriodAcrossWallClockSteps) {
  CpicIoSetClock(nullptr);
  clockstep::Freeze();
  int64_t wallLeft = 0;
  auto stepWall = [&wallLeft](int64_t s) {
    clockstep::StepWall(s);
    wallLeft += s;
  };
  CONV_PROTO *r = Register(true);
  ASSERT_NE(r, nullptr);
  r->ping_on = 1;
  r->ping_reply = 1;
  r->ping_period = 10;
  r->in_selset = 1;
  r->gw_caps = GW_ACCEPT_NIPING;
  const time_t stamp = CpicIoNow();
  r->last_ping = stamp;
  EXPECT_EQ(Listen(0), CM_ZOR_TIMEOUT_RETRY);
  stepWall(3600);
  EXPECT_EQ(Listen(0), CM_ZOR_TIMEOUT_RETRY);
  EXPECT_EQ(r->last_ping, stamp) << "pinged after a step forward";
  stepWall(-7200);
  EXPECT_EQ(Listen(0), CM_ZOR_TIMEOUT_RETRY);
  stepWall(3600);
  clockstep::Pass(9);
  EXPECT_EQ(Listen(0), CM_ZOR_TIMEOUT_RETRY);
  EXPECT_EQ(r->last_ping, stamp) << "pinged before its period";
  stepWall(-3600);  // what passed counts, whatever the time of day says
  clockstep::Pass(1);
  EXPECT_EQ(Listen(0), CM_ZOR_TIMEOUT_RETRY);
  EXPECT_EQ(r->last_ping, stamp + 10) << "no ping after its period";
  gw.Send("recv");
  EXPECT_EQ(gw.Line(), "MSG 8 " + Hex("NI_PING", 8));
  clockstep::wallStepSec -= wallLeft;
  clockstep::Thaw();
}

TEST_F(Sel, AddClearAndCloseRequestedByOtherThreads) {
  CONV_PROTO *r = Register(true);
  ASSERT_NE(r, nullptr);
  const NI_HDL h = r->read_hdl;
  EXPECT_EQ(Listen(0), CM_ZOR_TIMEOUT_RETRY);
  int marker = 0;
  auto add = [&] {
    OnOtherThread([&] { EXPECT_EQ(STISelSet(r, h, NI_READ, &marker), 0); });
    EXPECT_EQ(r->sel_status, CPIC_SEL_ADD);
    EXPECT_EQ(Listen(5000), CM_OK);
    EXPECT_EQ(Next(), -1);
    EXPECT_EQ(r->sel_status, CPIC_SEL_NONE);
  };
  add();
  GatewaySends();
  EXPECT_EQ(Listen(5000), CM_OK);
  void *value = nullptr;
  EXPECT_EQ(Next(&value), h);
  EXPECT_EQ(value, &marker);
  // Handed out, the handle left the set until it is added again.
  EXPECT_EQ(Listen(0), CM_ZOR_TIMEOUT_RETRY);
  ZOR_RAW data[APPC_HDR_LEN + 4];
  unsigned got = 0;
  ASSERT_EQ(NiRead(h, data, sizeof data, 1000, &got), 0);

  add();
  OnOtherThread([&] { EXPECT_EQ(STISelClearReq(r, h, cU("test")), 0); });
  EXPECT_EQ(Listen(5000), CM_OK);
  EXPECT_EQ(Next(), -1);
  EXPECT_EQ(r->sel_status, CPIC_SEL_NONE);
  GatewaySends();
  EXPECT_EQ(Listen(0), CM_ZOR_TIMEOUT_RETRY);  // no longer a member
  ASSERT_EQ(NiRead(h, data, sizeof data, 1000, &got), 0);

  add();
  OnOtherThread([&] { EXPECT_EQ(STINiCloseHandle(h, r->conv_idx), 0); });
  EXPECT_TRUE(Open(h));  // the waiting thread closes it
  EXPECT_EQ(Listen(5000), CM_OK);
  EXPECT_EQ(Next(), -1);
  EXPECT_FALSE(Open(h));
  gw.Send("wait");
  EXPECT_EQ(gw.Line(), "EOF 0");
}

TEST_F(Sel, ALostRequestIsCarriedOutByALaterListen) {
  CONV_PROTO *r = Register(true);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Listen(0), CM_ZOR_TIMEOUT_RETRY);  // first listen at 1000
  int marker = 0;
  {
    // An add whose wake-up message never arrived.
    std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
    r->sel_status = CPIC_SEL_ADD;
    r->last_sel_req = g_clock;
    r->sel_data = &marker;
    r->in_selset = 1;
  }
  GatewaySends();
  g_clock = 1020;  // the last check is not 30 s old
  EXPECT_EQ(Listen(0), CM_ZOR_TIMEOUT_RETRY);
  EXPECT_EQ(r->sel_status, CPIC_SEL_ADD);
  g_clock = 1031;
  EXPECT_EQ(Listen(0), CM_ZOR_TIMEOUT_RETRY);
  EXPECT_EQ(r->sel_status, CPIC_SEL_NONE);
  EXPECT_EQ(Listen(5000), CM_OK);
  void *value = nullptr;
  EXPECT_EQ(Next(&value), r->read_hdl);
  EXPECT_EQ(value, &marker);
}

// The close request of an ended registration reaches the waiting thread
// after a new registration took its slot and noted its own add, whose
// message got lost. Carrying out the close must leave that add noted, so a
// later listen still repairs it (before, the close reset the slot's status
// and the new registration never entered the set).
TEST_F(Sel, ACloseForAnEndedRegistrationLeavesTheNextOnesAddInItsSlot) {
  CONV_PROTO *old = Register(true);
  ASSERT_NE(old, nullptr);
  const NI_HDL h1 = old->read_hdl;
  const int slot = old->conv_idx;
  EXPECT_EQ(Listen(0), CM_ZOR_TIMEOUT_RETRY);  // first listen at 1000
  ASSERT_EQ(STIWakeupMessage(Message(h1, NI_READ, CPIC_SEL_ADD, slot).data(), CPIC_WAKEUP_MSG_LEN),
            0);
  {
    std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
    STIInitConvProto(old, 1);  // ended; its close request is on the way
  }
  CONV_PROTO *next = Register(true);
  ASSERT_NE(next, nullptr);
  ASSERT_EQ(next->conv_idx, slot);
  int marker = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
    next->sel_status = CPIC_SEL_ADD;
    next->last_sel_req = g_clock;
    next->sel_data = &marker;
    next->in_selset = 1;
  }
  EXPECT_EQ(STIWakeupMessage(Message(h1, 0, CPIC_SEL_CLOSE, slot).data(), CPIC_WAKEUP_MSG_LEN), 0);
  EXPECT_FALSE(Open(h1));
  EXPECT_EQ(next->sel_status, CPIC_SEL_ADD);
  GatewaySends();
  g_clock = 1031;
  EXPECT_EQ(Listen(0), CM_ZOR_TIMEOUT_RETRY);  // the repair
  EXPECT_EQ(Listen(5000), CM_OK);
  void *value = nullptr;
  EXPECT_EQ(Next(&value), next->read_hdl);
  EXPECT_EQ(value, &marker);
}

TEST_F(Sel, WakeUpMessagesAreCheckedBeforeUse) {
  CONV_PROTO *r = Register(true);
  ASSERT_NE(r, nullptr);
  const NI_HDL h = r->read_hdl;
  ASSERT_EQ(STIInitSelSet(nullptr), CM_OK);
  int marker = 0;
  r->sel_data = &marker;
  ZOR_RAW forged = 0x5A;
  struct Case {
    const char *what;
    std::vector<ZOR_RAW> msg;
  } refused[] = {
      {"slot outside the table", Message(h, NI_READ, CPIC_SEL_ADD, 1 << 24)},
      {"negative slot", Message(h, NI_READ, CPIC_SEL_ADD, -1)},
      {"add of another handle", Message(h + 1000, NI_READ, CPIC_SEL_ADD, r->conv_idx)},
      {"add on a free slot", Message(h, NI_READ, CPIC_SEL_ADD, r->conv_idx + 1)},
      {"close of a non-member", Message(h, 0, CPIC_SEL_CLOSE, r->conv_idx)},
      {"clear of a non-member", Message(h, 255, CPIC_SEL_CLEAR, r->conv_idx)},
      {"close of the wake-up server", Message(STIWakeupServerHandle(), 0, CPIC_SEL_CLOSE, 0)},
      {"short", std::vector<ZOR_RAW>(31, 0)},
      {"long", std::vector<ZOR_RAW>(33, 0)},
  };
  for (const Case &c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(STIWakeupMessage(c.msg.data(), static_cast<unsigned>(c.msg.size())), -1);
    EXPECT_TRUE(Open(h));
  }
  // An add takes the entry's value, whatever the message carries.
  std::vector<ZOR_RAW> add = Message(h, NI_READ, CPIC_SEL_ADD, r->conv_idx);
  const void *bogus = &forged;
  std::memcpy(&add[CPIC_WAKEUP_OFF_VALUE], &bogus, sizeof bogus);
  EXPECT_EQ(STIWakeupMessage(add.data(), CPIC_WAKEUP_MSG_LEN), 0);
  GatewaySends();
  EXPECT_EQ(Listen(5000), CM_OK);
  void *value = nullptr;
  EXPECT_EQ(Next(&value), h);
  EXPECT_EQ(value, &marker);
}

// A negative handle names no registration: the calls answer as for any
// unknown one. Only handles from 10,000,000 on have no id at all.
TEST_F(Sel, ANegativeHandleIsAnUnknownRegistration) {
  EXPECT_EQ(Listen(0), CM_ZOR_TIMEOUT_RETRY);
  int rc = -1;
  ErrClear();
  EXPECT_EQ(ZOR_CMUNREGTP3(-1, &rc), CM_OK);
  EXPECT_EQ(rc, CM_OK);
  EXPECT_EQ(LastZorRc(), 0);
  EXPECT_EQ(ZOR_CMUNACCPTP3(-1, &rc), CM_PARAMETER_ERROR);
  EXPECT_EQ(LastZorRc(), C_NO_CONV);
  char id[CPIC_CONV_ID_LEN];
  ErrClear();
  EXPECT_EQ(ZOR_CMACCPTP3(-1, 5, id, nullptr, &rc), CM_PARAMETER_ERROR);
  EXPECT_EQ(LastZorRc(), C_NO_CONV);
  EXPECT_EQ(ZOR_CMUNREGTP3(CPIC_PSEUDO_HDL_LIMIT, &rc), CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(ZOR_CMACCPTP3(CPIC_PSEUDO_HDL_LIMIT, 5, id, nullptr, &rc), CM_PRODUCT_SPECIFIC_ERROR);
}

// An unaccept that is refused (the registration does not wait) must leave
// the handle in the set: while its conversation runs, the handle's input is
// that conversation's, reported by the next listen.
TEST_F(Sel, ARefusedUnacceptLeavesTheHandleInTheSet) {
  CONV_PROTO *r = Register(true, REG_RUNNING);
  ASSERT_NE(r, nullptr);
  const NI_HDL h = r->read_hdl;
  EXPECT_EQ(Listen(0), CM_ZOR_TIMEOUT_RETRY);
  int marker = 0;
  OnOtherThread([&] { EXPECT_EQ(STISelSet(r, h, NI_READ, &marker), 0); });
  EXPECT_EQ(Listen(5000), CM_OK);
  EXPECT_EQ(Next(), -1);
  int rc = -1;
  OnOtherThread([&] { EXPECT_EQ(ZOR_CMUNACCPTP3(h, &rc), CM_PROGRAM_STATE_CHECK); });
  // Whatever the refused call asked of the waiting thread is carried out.
  Listen(200);
  EXPECT_EQ(Next(), -1);
  GatewaySends();
  EXPECT_EQ(Listen(200), CM_OK);
  EXPECT_EQ(Next(), h) << "the refused unaccept took the handle out of the set";
  ZOR_RAW data[APPC_HDR_LEN + 4];
  unsigned got = 0;
  EXPECT_EQ(NiRead(h, data, sizeof data, 1000, &got), 0);
}

TEST_F(Sel, UnregisterAndUnaccept) {
  int rc = -1;
  EXPECT_EQ(Listen(0), CM_ZOR_TIMEOUT_RETRY);

  // Unaccept needs a waiting registration.
  CONV_PROTO *r = Register(true, REG_INIT);
  ASSERT_NE(r, nullptr);
  const NI_HDL h = r->read_hdl;
  EXPECT_EQ(ZOR_CMUNACCPTP3(h, &rc), CM_PROGRAM_STATE_CHECK);
  EXPECT_EQ(LastZorRc(), C_REG_STATE_CHECK);
  EXPECT_EQ(r->reg_state, REG_INIT);
  r->reg_state = REG_WAITING;
  FILE *trace = tmpfile();
  ASSERT_NE(trace, nullptr);
  FILE *const savedFile = cpic_tf;
  const int savedLevel = cpic_tl;
  cpic_tf = trace;
  cpic_tl = 3;
  EXPECT_EQ(ZOR_CMUNACCPTP3(h, &rc), CM_OK);
  cpic_tf = savedFile;
  cpic_tl = savedLevel;
  // The request to clear is traced under the asking call's name.
  EXPECT_NE(TraceFileText(trace).find("ZOR_CMUNACCPTP3: set Select Status clear for hdl " +
                                      std::to_string(h) + "\n"),
            std::string::npos);
  fclose(trace);
  EXPECT_EQ(GatewayReceives(), F_ZOR_UNACCPTP);
  EXPECT_EQ(r->reg_state, REG_INIT);

  // Unregister tells the gateway, closes the handle once and frees the slot.
  EXPECT_EQ(ZOR_CMUNREGTP3(h, &rc), CM_OK);
  EXPECT_EQ(GatewayReceives(), F_ZOR_UNREGTP);
  EXPECT_FALSE(Open(h));
  EXPECT_EQ(r->in_use.load(), 0);
  gw.Send("wait");
  EXPECT_EQ(gw.Line(), "EOF 0");
  // Nothing registered on a handle: nothing to do.
  EXPECT_EQ(ZOR_CMUNREGTP3(h, &rc), CM_OK);

  // An unaccept the gateway can no longer hear ends the registration; by
  // socket this time.
  CONV_PROTO *lost = Register(false);
  ASSERT_NE(lost, nullptr);
  const NI_HDL lh = lost->read_hdl;
  int socket = -1;
  ASSERT_EQ(NiHdlToSock(lh, &socket), 0);
  lost->gw_lost = 1;
  EXPECT_EQ(ZOR_CMUNACCPTP(socket, &rc), CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_FALSE(Open(lh));
  EXPECT_EQ(lost->in_use.load(), 0);
  gw.Send("wait");
  EXPECT_EQ(gw.Line(), "EOF 0");
  EXPECT_EQ(ZOR_CMUNREGTP(socket, &rc), CM_PARAMETER_ERROR);  // no such socket any more
}

int BrokenWrite(NI_HDL, const ZOR_RAW *, int, int, int *written, int) {
  *written = 0;
  return NIECONN_BROKEN;
}

TEST_F(Sel, AConversationThatCannotHandItsConnectionBackEndsTheRegistration) {
  CONV_PROTO *reg = Register(false, REG_RUNNING);
  ASSERT_NE(reg, nullptr);
  const NI_HDL h = reg->read_hdl;
  CONV_PROTO *e = TakeConv(Id("ACCEPTED"));
  ASSERT_NE(e, nullptr);
  e->read_hdl = e->write_hdl = h;
  e->write_fn = BrokenWrite;
  e->reg_state = REG_RUNNING;
  e->reg_hook = reg->conv_idx;
  EXPECT_EQ(STIDEAL(e), CM_OK);
  EXPECT_EQ(e->in_use.load(), 0);
  EXPECT_EQ(reg->in_use.load(), 0);
  EXPECT_FALSE(Open(h));
  // Closed once, and the gateway was not written to on a lost connection.
  gw.Send("wait");
  EXPECT_EQ(gw.Line(), "EOF 0");
}

}  // namespace
