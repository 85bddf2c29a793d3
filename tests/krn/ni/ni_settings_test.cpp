// Short parameter forms, profile settings, the plain wait, pending message
// rests and the socket limit.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "krn/si/sipuxsys.h"
#include "krn/thr/thr.h"
#include "ni_nettest.h"
#include "ni_testutil.h"

using nitest::TraceCapture;

namespace {

// Drives the parameter calls, profile settings, wait, pending counts and socket limit, checking
// return codes, error details and trace text against fixed expectations. Parameters and the
// descriptor limit belong to the whole process, so several steps set a value again before going
// on. The socket limit test also arms injected system call errors, which stay in force across
// several checks until they are cleared.
class NiSettings : public nitest::NiFixture {};

TEST_F(NiSettings, ShortForms) {
  struct {
    int param, value, back;
  } cases[] = {
      {NIP_PORTRANGE, 0x101, 1},  // the low byte only
      {NIP_CONNLOCAL, 0, 0},
      {NIP_TRACE_ALL, 1, 1},
      {NIP_MAXPORT, 70000, 70000 & 0xFFFF},
      {NIP_MINPORT, 3300, 3300},
      {NIP_HSBUF_INDEX_SIZE, 50, 50},
      {NIP_FRAGTEST, 9, 9},
      {NIP_QTEST, 0, 0},
  };
  // Each set returns 0 even where the value is narrowed: 0x101 comes back as 1, and 70000 as 70000
  // - 65536 = 4464.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.param);
    EXPECT_EQ(NiSetParam(c.param, c.value), 0);
    EXPECT_EQ(NiGetParam(c.param), c.back);
  }
  NiSetParam(NIP_PORTRANGE, 0);
  NiSetParam(NIP_CONNLOCAL, 1);
  NiSetParam(NIP_TRACE_ALL, 0);
  TraceCapture trc(1);
  EXPECT_EQ(NiSetParam(NIP_NI_VERSION, 41), NIEINVAL);
  EXPECT_EQ(nitest::Detail(), "NiSetParam: param 6 unknown");
  EXPECT_EQ(NiGetParam(NIP_NI_VERSION), NI_VERSION);
  EXPECT_EQ(NiGetParam(NIP_HSBUF_CMD), -1);  // the getter refuses it
  EXPECT_TRUE(trc.Has("NiGetParam: NiGetParamEx failed (rc=-8;param=4)")) << trc.Text();
  // The short getter refuses this parameter with -1, so ProfileSettings reads it through
  // NiGetParamEx instead.
  EXPECT_EQ(NiGetParam(NIP_SOCK_BUFFER_SIZE), -1);
  EXPECT_EQ(nitest::Detail(), "NiGetParam: param 23 unknown");
}

TEST_F(NiSettings, ProfileSettings) {
  // All digits, so only the length can make it malformed; the expected trace names the length, not
  // the range.
  const std::string long300(300, '1');
  struct {
    const char *name;
    std::string value;
    int rc;
    // Null does not imply success: "x1" is refused with NIEINVAL and still must leave the trace
    // empty.
    const char *line;  // trace line expected, or null for none at all
  } cases[] = {
      {"is/socket_buffer_size", "0", 0, nullptr},
      {"is/socket_buffer_size", "32768", 0, nullptr},
      {"is/socket_buffer_size", "10000000", 0, nullptr},
      {"is/socket_buffer_size", "1", NIEINVAL, "is out of range:[0; 32768 - 10000000]"},
      {"is/socket_buffer_size", "32767", NIEINVAL, "is out of range"},
      {"is/socket_buffer_size", "10000001", NIEINVAL, "is out of range"},
      {"is/socket_buffer_size", "99999999999999999999", NIEINVAL, "is out of range"},
      {"is/socket_buffer_size", "abc", NIEINVAL,
       "PRF is/socket_buffer_size  value: abc is invalid"},
      {"is/hostbuffer_timeout_valid_entry", "86400", 0, nullptr},
      {"is/hostbuffer_timeout_valid_entry", "86401", NIEINVAL, "is out of range:[0, 86400]"},
      {"is/hostbuffer_timeout_invalid_entry", "60s", 0, nullptr},  // read up to the first non-digit
      {"is/hostbuffer_timeout_valid_entry", "x1", NIEINVAL, nullptr},
      {"is/hostbuffer_timeout_valid_entry", long300, NIEINVAL, "bad value (length 300 >= 256)"},
      {"is/no_such_thing", "1", NIEINVAL, "unknown parameter is/no_such_thing"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value.substr(0, 20));
    // A fresh capture for each row keeps a line traced by an earlier row from satisfying this one.
    TraceCapture trc(2);
    EXPECT_EQ(NiTestPfParam(W(c.name), W(c.value)), c.rc);
    if (c.line)
      EXPECT_TRUE(trc.Has(c.line)) << trc.Text();
    else
      EXPECT_EQ(trc.Text(), "");
  }
  // Applied: the socket buffer size and the cache lifetimes change.
  EXPECT_EQ(NiSetPfParam(cU("is/socket_buffer_size"), cU("65536")), 0);
  NI_PARAM_DATA d{};
  d.param = NIP_SOCK_BUFFER_SIZE;
  ASSERT_EQ(NiGetParamEx(&d), 0);
  EXPECT_EQ(d.value.uint_val, 65536u);
  EXPECT_EQ(NiSetPfParam(cU("is/hostbuffer_timeout_invalid_entry"), cU("120")), 0);
  unsigned secs = 0;
  // One setting feeds two timeouts: 120 must come back under both selector 2 and selector 4.
  ASSERT_EQ(NiIGetHBufTimeout(&secs, 2), 0);
  EXPECT_EQ(secs, 120u);
  ASSERT_EQ(NiIGetHBufTimeout(&secs, 4), 0);
  EXPECT_EQ(secs, 120u);
  // A refused value changes nothing.
  EXPECT_EQ(NiSetPfParam(cU("is/socket_buffer_size"), cU("1")), NIEINVAL);
  ASSERT_EQ(NiGetParamEx(&d), 0);
  EXPECT_EQ(d.value.uint_val, 65536u);
  NiSetPfParam(cU("is/socket_buffer_size"), cU("32768"));
  ErrFree();
  EXPECT_EQ(NiTestPfParam(nullptr, cU("1")), NIEINVAL);
  EXPECT_EQ(nitest::Detail(), "NiTestPfParam: parameter invalid (name == NULL)");
  EXPECT_EQ(NiSetPfParam(cU("x"), nullptr), NIEINVAL);
  EXPECT_EQ(nitest::Detail(), "NiSetPfParam: parameter invalid (value == NULL)");
}

TEST_F(NiSettings, WaitAndPending) {
  TraceCapture trc(2);
  // Zero is a valid wait and must get through without a select error; -1 is refused as a
  // parameter.
  NiWait(0);
  EXPECT_TRUE(trc.Has("NiWait: sleep (0ms) ...")) << trc.Text();
  EXPECT_FALSE(trc.Has("NiISelect failed"));
  NiWait(-1);
  EXPECT_EQ(nitest::Detail(), "NiWait: parameter invalid (milliSec < 0)");

  NITAB *lis = nullptr;
  ASSERT_EQ(NiICreateHandle(&lis, NI_INITIAL_LIS, &tf), 0);
  NiISetStat(lis, NI_LISTEN, cU("test"));
  EXPECT_EQ(NiReadPending(lis->mHdl), -1);
  EXPECT_EQ(nitest::Detail(), "NiReadPending: parameter invalid (pHdl->mType == NI_LISTEN)");
  EXPECT_EQ(NiWritePending(NI_INVALID_HDL), -1);
  NITAB *con = nullptr;
  ASSERT_EQ(NiICreateHandle(&con, NI_INITIAL_CON, &tf), 0);
  NiISetStat(con, NI_CONNECTED, cU("test"));
  // Written straight into the handle's record, so no traffic is needed; 7 and 3 differ so that
  // swapped read and write counts would show.
  con->con.mPendDataLenToRead = 7;
  con->con.mPendDataLenToWrite = 3;
  EXPECT_EQ(NiReadPending(con->mHdl), 7);
  EXPECT_EQ(NiWritePending(con->mHdl), 3);
  EXPECT_EQ(NiICloseHandle(con, 0), 0);
  EXPECT_EQ(NiICloseHandle(lis, 0), 0);
}

// The answer is the descriptor limit less the descriptors open, counted
// without opening a socket.
TEST_F(NiSettings, MaxSocketsIsTheLimitLessTheOpenDescriptors) {
  rlimit rl;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  rlimit low = rl;
  // Only the soft limit is lowered, so it can be raised again later without privilege. The cap of
  // 2048 also bounds the descriptor scan in openNow.
  low.rlim_cur = std::min<rlim_t>(rl.rlim_cur, 2048);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  const int limit = static_cast<int>(low.rlim_cur);
  // The kernel's own answer, descriptor by descriptor.
  auto openNow = [&] {
    int n = 0;
    // F_GETFD fails on a descriptor that is not open, so each open one adds 1, and the scan itself
    // opens nothing.
    for (int fd = 0; fd < limit; ++fd) n += fcntl(fd, F_GETFD) != -1;
    return n;
  };
  SiPInjectErrno(SI_P_SOCKET, EMFILE, 1000);  // any socket made would fail and show
  EXPECT_EQ(NiGetMaxSockets(0), 0);
  EXPECT_EQ(NiGetMaxSockets(5), 5);
  // Larger than the limit can be here, so the request never caps the answer. With 10 descriptors
  // open under a limit of 2048, the result is 2038, and 1938 after 100 more; a request of 5 still
  // gives 5.
  const int all = 1 << 30;
  const int before = openNow();
  EXPECT_EQ(NiGetMaxSockets(all), limit - before);
  std::vector<int> extra;
  for (int i = 0; i < 100; ++i) extra.push_back(open("/dev/null", O_RDONLY));
  // Shows that all 100 opens succeeded, since a failed one would only have stored -1 in the list.
  ASSERT_EQ(openNow(), before + 100);
  EXPECT_EQ(NiGetMaxSockets(all), limit - before - 100);
  EXPECT_EQ(NiGetMaxSockets(5), 5);
  for (int fd : extra) close(fd);
  EXPECT_EQ(openNow(), before);
  // At the limit, with no descriptor left even to list the open ones.
  rlimit one = low;
  // Lowering the limit closes nothing, so descriptors above it stay open. Only descriptor 0 lies
  // below it: with three open, plain subtraction would give -2, but the answer must be 0, or 1 if
  // descriptor 0 is closed.
  one.rlim_cur = 1;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &one), 0);
  // The answer is kept until the original limit is back, so the check itself does not run with a
  // limit of 1.
  const int answer = NiGetMaxSockets(5);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
  EXPECT_EQ(answer, fcntl(0, F_GETFD) != -1 ? 0 : 1);
  // A limit that cannot be read leaves the count to sockets really opened.
  SiPInjectErrno(SI_P_GETRLIMIT, EPERM, 2);
  // The socket error armed earlier is still active, so the fallback cannot open even one socket
  // and answers 0.
  EXPECT_EQ(NiGetMaxSockets(5), 0);
  SiPInjectClear();
  // Clearing removed both injections; only the getrlimit error is armed again, so now the fallback
  // can open its five sockets.
  SiPInjectErrno(SI_P_GETRLIMIT, EPERM, 2);
  EXPECT_EQ(NiGetMaxSockets(5), 5);
  // The sockets opened for counting must all be closed again.
  EXPECT_EQ(openNow(), before);
  SiPInjectClear();
}

}  // namespace
