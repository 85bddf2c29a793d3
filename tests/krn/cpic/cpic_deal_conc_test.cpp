// Conversations accepted on one registration end on their own threads
// while the listening thread reads the registration: every write to the
// registration is made under the table lock, and a registration is found
// and ended in one hold. Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstring>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "cpic_gwio_testutil.h"
#include "cpic_tab_testutil.h"
#include "krn/cpic/cpicdeal.h"
#include "krn/cpic/cpicgwio.h"
#include "krn/cpic/cpicverb.h"
#include "krn/gw/gwhdr.h"
#include "krn/gw/gwname.h"

namespace {

int QuietRead(NI_HDL, ZOR_RAW *, int, int, int *got, int) {
  *got = 0;
  return NIETIMEOUT;
}
int OkWrite(NI_HDL, const ZOR_RAW *, int length, int, int *written, int) {
  *written = length;
  return 0;
}

TEST(DealConc, AcceptedConversationsEndWhileTheListenerReadsTheirRegistration) {
  FreshCpicLayer();
  int rc = -1;
  ASSERT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
  CONV_PROTO *reg = TakeConv(Id("REG00001"));
  ASSERT_NE(reg, nullptr);
  reg->is_registration = 1;
  reg->reg_state = REG_RUNNING;
  constexpr int kThreads = 8;
  std::atomic<int> done{0};
  // The conversations start ending once the listener has read the
  // registration: a listener scheduled late would otherwise find every
  // thread done and read nothing.
  std::latch reading(1);
  std::thread listener([&] {
    int seen = 0;
    bool first = true;
    do {
      std::lock_guard<std::recursive_mutex> lock(conv_proto_cs);
      seen += reg->reg_state;
      if (reg->reg_state == REG_INIT) reg->reg_state = REG_RUNNING;
      if (first) reading.count_down();
      first = false;
    } while (done.load() < kThreads);
    EXPECT_GT(seen, 0);
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      reading.wait();
      for (int i = 0; i < 50; ++i) {
        CONV_PROTO *e = TakeConv(Id(100 * t + i));
        ASSERT_NE(e, nullptr);
        e->read_fn = QuietRead;
        e->write_fn = OkWrite;
        e->read_hdl = e->write_hdl = 7;
        e->reg_state = REG_RUNNING;
        e->reg_hook = reg->conv_idx;
        EXPECT_EQ(STIDEAL(e), CM_OK);
      }
      done.fetch_add(1);
    });
  for (std::thread &t : threads) t.join();
  listener.join();
  CpicProExit();
}

// The gateway's confirmation of a cancel: a bare header whose APPC code is
// the cancel request.
int CancelConfirmRead(NI_HDL, ZOR_RAW *buffer, int length, int, int *got, int) {
  if (length < APPC_HDR_LEN) return NIETOO_SMALL;
  std::memset(buffer, 0, APPC_HDR_LEN);
  buffer[0] = APPC_HDR_VERSION;
  buffer[1] = F_ZOR_CANCEL;
  GwPut32(buffer + 32, static_cast<uint32_t>(CM_CANCEL_REQUEST));
  *got = APPC_HDR_LEN;
  return 0;
}

// Calls from Java hold their conversation: one thread's calls take the send
// buffer and end either idle (the buffer is given back as the hold ends) or
// interrupted (kept), while another thread's cancels run whenever they get
// the hold. A cancel builds its request on the stack and drains into a room
// of its own, so neither thread ever touches a buffer the other gave back.
TEST(DealConc, CancelsAndIdleCallsShareNoSendBuffer) {
  FreshCpicLayer();
  int rc = -1;
  ASSERT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
  const Id id("CANCEL01");
  CONV_PROTO *e = TakeConv(id);
  ASSERT_NE(e, nullptr);
  e->read_hdl = 1;
  e->write_hdl = 1;
  e->read_fn = CancelConfirmRead;
  e->write_fn = OkWrite;
  e->hdr_len = APPC_HDR_LEN;
  e->hdr_version = APPC_HDR_VERSION;
  e->buffer_state = CPIC_BUFFER_EMPTY;
  constexpr int kCalls = 2000;
  std::atomic<bool> done{false};
  std::atomic<int> cancelled{0};
  std::thread canceller([&] {
    const int type = ZOR_CM_CANCEL_SOFT;
    while (!done.load()) {
      const CpicConvHold hold(id.b, cU("test"));
      if (hold.Refused()) continue;
      if (ZOR_CMCANCEL(id.b, &type, nullptr) == CM_OK) cancelled.fetch_add(1);
    }
  });
  int kept = 0;
  bool bufferless = false;
  for (int i = 0; i < kCalls && !bufferless; ++i) {
    // Each call waits its turn: the cancels may hold the conversation.
    for (;;) {
      const CpicConvHold hold(id.b, cU("test"));
      if (hold.Refused()) continue;
      ZOR_RAW *buf = STIGetSendBuf(e);
      bufferless = buf == nullptr;
      if (bufferless) break;
      std::memset(buf + CPIC_SEND_DATA_OFF, i, 80);
      if (i % 2 == 1) {
        // A receive that timed out: the call is to be repeated or cancelled.
        e->call_interrupted = 1;
        e->interrupted_func = CMRCV;
        ++kept;
      }
      break;
    }
  }
  done.store(true);
  canceller.join();
  // A conversation left interrupted keeps its buffer; an idle one has none.
  if (e->call_interrupted == 0)
    EXPECT_EQ(e->send_buf, nullptr);
  else
    EXPECT_NE(e->send_buf, nullptr);
  EXPECT_FALSE(bufferless);
  EXPECT_EQ(kept, kCalls / 2);
  STIInitConvProto(e, 1);
}

int Rounds(int fallback) {
  const char *v = getenv("ZOR_CPIC_STRESS_ROUNDS");
  return v != nullptr && atoi(v) > 0 ? atoi(v) : fallback;
}

// The conversation's trace file: when the line of the failed hand-back
// comes, another thread frees the registration and takes its slot for a
// new one; the write waits (a bounded time) for it to be done.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool go = false, done = false;
  FILE *file = nullptr;
  Gate() {
    cookie_io_functions_t io{};
    io.write = [](void *c, const char *text, size_t n) -> ssize_t {
      Gate *g = static_cast<Gate *>(c);
      if (std::string(text, n).find("failed to send REG_INIT request") != std::string::npos) {
        std::unique_lock<std::mutex> lock(g->m);
        g->go = true;
        g->cv.notify_all();
        // While the conversation holds the table, the other thread cannot
        // finish: the wait ends by its bound.
        g->cv.wait_for(lock, std::chrono::milliseconds(100), [g] { return g->done; });
      }
      return static_cast<ssize_t>(n);
    };
    file = fopencookie(this, "w", io);
    if (file != nullptr) setvbuf(file, nullptr, _IONBF, 0);
  }
  ~Gate() {
    if (file != nullptr) fclose(file);
  }
};

int NoClose(NI_HDL, int) { return 0; }

// An accepted conversation whose hand-back to its registration fails ends
// that registration. Another thread frees the registration and a new one
// takes its slot meanwhile: the new registration is neither marked lost
// nor unregistered by the old one's end.
TEST(DealConc, ALostHandBackEndsOnlyTheRegistrationItFound) {
  FreshCpicLayer();
  int rc = -1;
  ASSERT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
  const int rounds = Rounds(3);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    Gate gate;
    ASSERT_NE(gate.file, nullptr);
    CONV_PROTO *reg = TakeConv(Id("REG00001"));
    ASSERT_NE(reg, nullptr);
    reg->is_registration = 1;
    reg->reg_state = REG_RUNNING;
    reg->read_hdl = reg->write_hdl = 7;
    GwScript script;
    script.write_ni = NIECONN_BROKEN;
    CONV_PROTO *e = TakeConv(Id("DEAL0001"));
    ASSERT_NE(e, nullptr);
    AttachScript(e, &script);
    e->close_fn = NoClose;
    e->reg_state = REG_RUNNING;
    e->reg_hook = reg->conv_idx;
    e->trace_level = DPTRC_ERR;
    e->trace_file = gate.file;
    const int slot = reg->conv_idx;
    CONV_PROTO *fresh = nullptr;
    std::thread other([&] {
      {
        std::unique_lock<std::mutex> lock(gate.m);
        gate.cv.wait(lock, [&] { return gate.go; });
      }
      STIInitConvProto(reg, 1);
      fresh = TakeConv(Id("REG00002"));
      if (fresh != nullptr) {
        fresh->is_registration = 1;
        fresh->reg_state = REG_INIT;
      }
      std::lock_guard<std::mutex> lock(gate.m);
      gate.done = true;
      gate.cv.notify_all();
    });
    STIDEAL(e);
    {
      // A conversation that wrote no such line never lets the other go.
      std::lock_guard<std::mutex> lock(gate.m);
      EXPECT_TRUE(gate.go);
      gate.go = true;
      gate.cv.notify_all();
    }
    other.join();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->conv_idx, slot);
    EXPECT_EQ(fresh->gw_lost, 0);
    EXPECT_EQ(fresh->reg_state, REG_INIT);
    STIInitConvProto(fresh, 1);
    g_script = nullptr;
  }
  CpicProExit();
}

}  // namespace
