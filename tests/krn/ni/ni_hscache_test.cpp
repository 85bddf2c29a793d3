// The host and service caches in front of a scripted resolver on a clock
// the test moves: hits, misses, expiry, names cached as unknown, overflow
// and replacement, flush, new sizes, switched-off caches, the look-up
// modes, the lifetime settings and the listings.
#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ni_hsfake.h"
#include "ni_testutil.h"

// The clocks of this program stand still but for the test's moves: rows
// age on the steady one, and a step is never cut by a second that happens to
// pass.
#include "tests/include/clockstep.h"

namespace {
// The initialiser runs before main, so the clocks are frozen before the first test starts. The
// hook gives the fake resolver a way to move them: seconds passed to it go to clockstep::Pass. The
// bool's value means nothing; it exists so that the lambda runs.
const bool kClocksFrozen = [] {
  clockstep::Freeze();
  nitest::Fake().passClocks = [](unsigned seconds) { clockstep::Pass(seconds); };
  return true;
}();
}  // namespace

using nitest::Addr;
using nitest::Fake;
using nitest::FakeCaches;

namespace {

// The masks serve twice: they are handed to FakeCaches to choose the kind of host cache, and the
// tests compare GetParam() with kV4 to choose what to expect.
constexpr int kV4 = NI_PROTO_FAM_IPv4;
constexpr int kV46 = NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6;

// What a table row does, carried out by RunHostStep. AddrFq is Addr with the fully qualified flag
// set; Advance moves the clock and asks nothing.
enum class Op { Name, Addr, AddrFq, Advance, Flush, Size, Ttl, Invalidate };
// Restricts a row to one kind of cache where the two differ. kBoth equals neither value of skip in
// StepTable, so such a row runs for both.
enum Only { kBoth, kOnlyV4, kOnlyV46 };

// One row of the host table. The meaning of mode and arg depends on op: Ttl reads mode as the
// flags of the lifetimes to set and arg as the seconds, a look-up reads mode as its look-up mode,
// and Size and Advance use arg alone.
struct Step {
  Op op;
  const char *key;  // name or address text
  unsigned mode;    // look-up mode, or flags of Ttl
  unsigned arg;     // seconds, size, lifetime
  int rc;           // expected result
  // The difference in Fake().Calls() around the step, not a running total. 0 shows that a cache
  // row or a refusal answered; 1 shows that the resolver was asked.
  int calls;        // resolver calls the step makes
  Only only;
  const char *why;
};

std::string Long(size_t n) { return std::string(n, 'h'); }

void FillHosts() {
  auto &f = Fake();
  f.Clear();
  f.hosts["alpha"] = {Addr("192.0.2.1")};
  f.hosts["beta.example"] = {Addr("192.0.2.2")};
  f.canonical["beta.example"] = "beta.example";
  f.hosts[Long(63)] = {Addr("192.0.2.63")};
  f.hosts[Long(64)] = {Addr("192.0.2.64")};
  f.names["192.0.2.1"] = "alpha";
  f.names["192.0.2.9"] = "nine.example";
}

// Look-ups go straight to the cache object's methods, not through NiIGetNodeAddr and
// NiIGetHostName, so a row tests the cache itself. Flush, size, lifetime and invalidation go
// through the library's global functions, which act on the same cache.
int RunHostStep(const Step &s) {
  const auto h = NiIHostCache();
  NI_NODEADDR a;
  ZOR_UC buf[NI_MAX_HOSTNAME_LEN];
  switch (s.op) {
    case Op::Name: return h->getNodeAddr(W(s.key), &a, s.mode, 0, nullptr);
    case Op::Addr: {
      NI_NODEADDR k = Addr(s.key);
      return h->getHostName(&k, buf, std::size(buf), 0, s.mode, nullptr);
    }
    case Op::AddrFq: {
      NI_NODEADDR k = Addr(s.key);
      return h->getHostName(&k, buf, std::size(buf), 1, s.mode, nullptr);
    }
    case Op::Advance: Fake().Advance(s.arg); return 0;
    case Op::Flush: return NiIHSBufFlush();
    case Op::Size: return NiISetHSBufIndexSize(s.arg);
    case Op::Ttl: return NiISetHBufTimeout(s.arg, s.mode);
    case Op::Invalidate: return NiISetHostInvalid(W(s.key), nullptr);
  }
  // Reached when no case matches. No row expects -999, so an Op added without a case here fails
  // its step.
  return -999;
}

// These must stay above kHostSteps: the table keeps their c_str() pointers, and objects in one
// source file are initialised in order of definition. The two lengths lie on either side of the
// longest name that is cached: 63 is stored, 64 is not.
const std::string k63 = Long(63), k64 = Long(64);

// The rows are one continuous story, since cache, clock and settings carry over from row to row;
// inserting or moving one changes what later rows should expect. For example, "alpha" is stored at
// second 0, still answers at 86400 without a call, and at 86401 costs one call that rewrites the
// row. Unknown names go the same way at 600 and 601 seconds. The empty "why" texts mostly mark
// steps that set up the next check.
const Step kHostSteps[] = {
    {Op::Name, "alpha", 0, 0, 0, 1, kBoth, "miss asks the resolver"},
    {Op::Name, "alpha", 0, 0, 0, 0, kBoth, "hit"},
    {Op::Name, "alpha", 1, 0, 0, 0, kBoth, "hit in cache-only mode"},
    {Op::Advance, nullptr, 0, 86400, 0, 0, kBoth, ""},
    {Op::Name, "alpha", 0, 0, 0, 0, kBoth, "still valid at exactly its lifetime"},
    {Op::Advance, nullptr, 0, 1, 0, 0, kBoth, ""},
    {Op::Name, "alpha", 0, 0, 0, 1, kBoth, "expired: asked again"},
    {Op::Name, "alpha", 0, 0, 0, 0, kBoth, "rewritten row answers"},
    {Op::Name, "nosuch", 0, 0, NIEHOST_UNKNOWN, 1, kBoth, "unknown name"},
    {Op::Name, "nosuch", 0, 0, NIEHOST_UNKNOWN, 0, kBoth, "cached as unknown"},
    {Op::Advance, nullptr, 0, 600, 0, 0, kBoth, ""},
    {Op::Name, "nosuch", 0, 0, NIEHOST_UNKNOWN, 0, kBoth, "still unknown at 600 s"},
    {Op::Advance, nullptr, 0, 1, 0, 0, kBoth, ""},
    {Op::Name, "nosuch", 0, 0, NIEHOST_UNKNOWN, 1, kBoth, "unknown entry expired"},
    {Op::Name, "other", 1, 0, NIEHOST_UNKNOWN, 0, kOnlyV4, "cache-only miss fails"},
    {Op::Name, "other", 1, 0, NIEHOST_UNKNOWN, 1, kOnlyV46, "cache-only miss still asks"},
    {Op::Name, "other", 1, 0, NIEHOST_UNKNOWN, 0, kOnlyV46, "... and caches the answer"},
    {Op::Name, k63.c_str(), 0, 0, 0, 1, kBoth, "63 characters: cached"},
    {Op::Name, k63.c_str(), 0, 0, 0, 0, kBoth, ""},
    {Op::Name, k64.c_str(), 0, 0, 0, 1, kBoth, "64 characters: never cached"},
    {Op::Name, k64.c_str(), 0, 0, 0, 1, kBoth, ""},
    {Op::Name, k64.c_str(), 1, 0, NIEHOST_UNKNOWN, 0, kBoth, "64 characters, cache only"},
    {Op::Name, "alpha", 2, 0, 0, 1, kBoth, "mode 2 asks"},
    {Op::Flush, nullptr, 0, 0, 0, 0, kBoth, ""},
    {Op::Name, "alpha", 0, 0, 0, 1, kBoth, "flushed"},
    {Op::Name, "alpha", 0, 0, 0, 0, kBoth, ""},
    {Op::Size, nullptr, 0, 10, 0, 0, kBoth, ""},
    {Op::Name, "alpha", 0, 0, 0, 1, kBoth, "a new size loses every row"},
    {Op::Name, "alpha", 0, 0, 0, 0, kBoth, ""},
    {Op::Size, nullptr, 0, 0, 0, 0, kBoth, ""},
    {Op::Name, "alpha", 1, 0, 0, 1, kBoth, "size 0: cache-only asks too"},
    {Op::Name, "alpha", 0, 0, 0, 1, kBoth, "size 0: nothing stored"},
    {Op::Size, nullptr, 0, 100, 0, 0, kBoth, ""},
    {Op::Ttl, nullptr, 1, 0, 0, 0, kBoth, "valid lifetime 0"},
    {Op::Name, "alpha", 0, 0, 0, 1, kBoth, "switched off"},
    {Op::Name, "alpha", 1, 0, 0, 1, kBoth, "switched off, cache only"},
    {Op::Ttl, nullptr, 1, 86400, 0, 0, kBoth, ""},
    {Op::Name, "alpha", 0, 0, 0, 1, kBoth, ""},
    {Op::Invalidate, "alpha", 0, 0, 0, 0, kBoth, "forgotten"},
    {Op::Name, "alpha", 0, 0, 0, 1, kBoth, "resolved again"},
    {Op::Invalidate, "never", 0, 0, NIEHOST_UNKNOWN, 0, kBoth, ""},
    {Op::Addr, "192.0.2.9", 0, 0, 0, 1, kBoth, "address miss"},
    {Op::Addr, "192.0.2.9", 0, 0, 0, 0, kBoth, "address hit"},
    {Op::Addr, "192.0.2.77", 0, 0, NIEHOST_UNKNOWN, 1, kBoth, "unknown address"},
    {Op::Addr, "192.0.2.77", 0, 0, NIEHOST_UNKNOWN, 0, kBoth, "cached as unknown"},
    {Op::Addr, "192.0.2.1", 0, 0, 0, 1, kBoth, ""},
    {Op::AddrFq, "192.0.2.1", 0, 0, 0, 1, kBoth, "short name skipped for FQDN"},
    {Op::AddrFq, "192.0.2.9", 0, 0, 0, 0, kBoth, "dotted name serves FQDN"},
    {Op::Addr, "192.0.2.1", 2, 0, 0, 1, kBoth, "mode 2 asks"},
    {Op::Addr, "192.0.2.50", 1, 0, NIEHOST_UNKNOWN, 0, kOnlyV4, "cache-only miss fails"},
    {Op::Addr, "::1", 0, 0, NIEINVAL, 0, kOnlyV4, "no IPv6 in the IPv4 cache"},
};

// The parameter is the protocol mask of the host cache under test, so each TEST_P body runs once
// per kind named in the instantiation below.
class HostCache : public ::testing::TestWithParam<int> {};

// Checks two things for each step: the result code and how many resolver calls it took. The second
// is what tells a hit from a miss, as both may return the same code.
TEST_P(HostCache, StepTable) {
  FillHosts();
  FakeCaches caches(GetParam());
  ASSERT_EQ(caches.rc(), 0);
  // Names the rows to leave out, hence the opposite kind: the IPv4 run skips the kOnlyV46 rows and
  // the other run skips the kOnlyV4 rows.
  const Only skip = GetParam() == kV4 ? kOnlyV46 : kOnlyV4;
  int line = 0;
  for (const Step &s : kHostSteps) {
    // Counted before the skip, so the number in a failure message is the row's place in
    // kHostSteps, from 1, for both kinds.
    ++line;
    if (s.only == skip) continue;
    const int before = Fake().Calls();
    EXPECT_EQ(RunHostStep(s), s.rc) << "step " << line << ": " << s.why;
    EXPECT_EQ(Fake().Calls() - before, s.calls) << "step " << line << ": " << s.why;
  }
}

// The first look-up stores the name as unknown and the second is answered from that row. Both
// return the same code, so the error detail is what tells them apart; its text is checked for the
// IPv4 cache alone. An empty name is refused with a detail of its own.
TEST_P(HostCache, CachedUnknownNameSaysSo) {
  FillHosts();
  FakeCaches caches(GetParam());
  NI_NODEADDR a;
  ASSERT_EQ(NiIGetNodeAddr(cU("nosuch"), 0, &a, 0, nullptr), NIEHOST_UNKNOWN);
  ASSERT_EQ(NiIGetNodeAddr(cU("nosuch"), 0, &a, 0, nullptr), NIEHOST_UNKNOWN);
  if (GetParam() == kV4) EXPECT_EQ(nitest::Detail(), "NiHLGetNodeAddr: hostname cached as unknown");
  ASSERT_EQ(NiIGetNodeAddr(cU(""), 0, &a, 0, nullptr), NIEHOST_UNKNOWN);
  EXPECT_EQ(nitest::Detail(), "hostname empty");
}

// The full IPv4 table empties at its 100th new name; the IPv4/IPv6 table
// replaces its oldest row and keeps the others.
TEST_P(HostCache, FullTable) {
  auto &f = Fake();
  f.Clear();
  // One host more than the 100 rows of the table: h0 to h99 fill it, and h100 is kept back to
  // force a replacement.
  for (int i = 0; i < 101; ++i) {
    std::string ip = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    f.hosts["h" + std::to_string(i)] = {Addr(ip.c_str())};
  }
  FakeCaches caches(GetParam());
  NI_NODEADDR a;
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(NiIGetNodeAddr(W("h" + std::to_string(i)), 0, &a, 0, nullptr), 0);
    // Gives each row its own second, h0 at 0 up to h99 at 99, so that there is exactly one oldest
    // row.
    f.Advance(1);
  }
  const int before = f.Calls();
  // h99 is left out because it was the name that met the full table. In the IPv4 case each of the
  // 99 names is asked for once after having been dropped, so the count is 99 even if the table
  // fills and empties again during the loop.
  for (int i = 0; i < 99; ++i) NiIGetNodeAddr(W("h" + std::to_string(i)), 0, &a, 0, nullptr);
  if (GetParam() == kV4) {
    EXPECT_EQ(f.Calls() - before, 99) << "the 100th name emptied the table";
  } else {
    EXPECT_EQ(f.Calls() - before, 0) << "all 100 rows held";
    f.Advance(1);
    // Replaces h0, stored at second 0. The hits just made did not renew the ages: had they done
    // so, h99, the one name not looked up again, would have been the oldest and gone instead.
    ASSERT_EQ(NiIGetNodeAddr(cU("h100"), 0, &a, 0, nullptr), 0);
    const int mid = f.Calls();
    // This look-up stores h0 again and so pushes out the next oldest row, h1. That is why the loop
    // below starts at 2, and why the count stays at 1 after it.
    NiIGetNodeAddr(cU("h0"), 0, &a, 0, nullptr);
    EXPECT_EQ(f.Calls() - mid, 1) << "h0 was the oldest and was replaced";
    for (int i = 2; i <= 100; ++i) NiIGetNodeAddr(W("h" + std::to_string(i)), 0, &a, 0, nullptr);
    EXPECT_EQ(f.Calls() - mid, 1) << "every other row kept";
  }
}

// The variable takes effect when the caches are made, so it has to be set before FakeCaches is
// constructed. It is removed straight afterwards, or caches made by later tests would be switched
// off too.
TEST_P(HostCache, CacheDisabledByEnvironment) {
  FillHosts();
  setenv("ZOR_NI_CACHE_DISABLED", "1", 1);
  FakeCaches caches(GetParam());
  unsetenv("ZOR_NI_CACHE_DISABLED");
  EXPECT_EQ(NiIGetHSBufIndexSize(), 0u);
  NI_NODEADDR a;
  // With no rows to store in, the same name costs a resolver call each time: three look-ups, three
  // calls by name.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(NiIGetNodeAddr(cU("alpha"), 0, &a, 0, nullptr), 0);
  EXPECT_EQ(Fake().byName, 3);
  ZOR_UC *data = nullptr;
  int len = 0;
  ASSERT_EQ(NiHSBufGetAll(&data, &len), 0);
  // rfind with position 0 is a prefix test. Both the host and the service section are empty, so
  // nothing comes before their closing "*" lines.
  EXPECT_EQ(Narrow(data).rfind("*\n*\n", 0), 0u) << Narrow(data);
  free(data);
}

// A resolver call is traced when it takes longer than the limit. With calls costing 5 ms, a limit
// of 2 ms gives a line and a limit of 10 ms gives none.
TEST_P(HostCache, SlowResolverIsTracedAgainstTheLimit) {
  FillHosts();
  FakeCaches caches(GetParam());
  nitest::TraceCapture trace(1);
  Fake().callCostUs = 5000;
  ASSERT_EQ(NiISetHSBufTraceLimit(2), 0);
  NI_NODEADDR a;
  NiIGetNodeAddr(cU("alpha"), 0, &a, 0, nullptr);
  EXPECT_TRUE(trace.Has("to get 'alpha' succeeded in 5ms (tl=2ms; MT)")) << trace.Text();
  ASSERT_EQ(NiISetHSBufTraceLimit(10), 0);
  trace.Clear();
  // A different name from the first, because "alpha" is cached by now: a hit makes no resolver
  // call, and the missing line would then prove nothing about the limit.
  NiIGetNodeAddr(cU("beta.example"), 0, &a, 0, nullptr);
  EXPECT_FALSE(trace.Has("to get")) << trace.Text();
}

// Rows written by hand: checks first, then a row found by name or address
// (or a free one) takes what was given.
TEST_P(HostCache, EntriesWrittenByHand) {
  FillHosts();
  FakeCaches caches(GetParam());
  const std::string long64 = Long(64);
  // One call of NiISetHBufEntry and its expected result. The refused rows differ from the good one
  // in one respect each, so the code can be put down to that check; the last two share a name, so
  // the order of the rows matters.
  struct Row {
    int cache;
    const char *name;
    const char *addr;
    unsigned type;
    int rc;
  } rows[] = {
      {1, "x", "192.0.2.5", 8, NIEINVAL},         // only cache 2 exists
      {2, long64.c_str(), nullptr, 8, NIEINVAL},  // name too long
      {2, "x", "1.2.3", 8, NIEINVAL},             // shorter than 7
      {2, "x", "192.0.2.5x", 8, NIEINVAL},        // no address
      {2, "x", "192.0.2.5", 3, NIEINVAL},         // no such type
      {2, "hand", "192.0.2.5", 8, 0},
      {2, "hand", "192.0.2.6", 0, 0},  // the same row, new address
  };
  for (const Row &r : rows)
    EXPECT_EQ(NiISetHBufEntry(r.cache, W(r.name), W(r.addr), r.type, 0), r.rc) << r.name;
  // Kept out of the table because the result depends on the kind: the IPv4 cache refuses an IPv6
  // address with NIEINVAL, the other accepts it.
  EXPECT_EQ(NiISetHBufEntry(2, cU("six"), cU("2001:db8::6"), 8, 0),
            GetParam() == kV4 ? NIEINVAL : 0)
      << "IPv6 only in the IPv4/IPv6 cache";
  NI_NODEADDR a;
  if (GetParam() == kV4) {
    ASSERT_EQ(NiIGetNodeAddr(cU("hand"), 0, &a, 1, nullptr), 0);
    EXPECT_EQ(nitest::Text(a), "192.0.2.6");
  }
  // Neither writing rows nor the cache-only read may reach the resolver.
  EXPECT_EQ(Fake().Calls(), 0);
}

// A row of the IPv4 cache whose time is up still hands its address to the
// caller before the look-up answers: in cache-only mode with -2, and also
// when the resolver no longer knows the name.
TEST(HostCacheIPv4, ExpiredRowStillPlacesItsAddress) {
  // The rule for callers: an address in the output is no sign of success, so the return code must
  // be checked before it is used.
  FillHosts();
  FakeCaches caches(kV4);
  NI_NODEADDR a;
  ASSERT_EQ(NiIGetNodeAddr(cU("alpha"), 0, &a, 0, nullptr), 0);
  // One second past the default lifetime of 86400, the first second at which the row no longer
  // counts as valid.
  Fake().Advance(86401);
  // Wipes what the first look-up left. Without this the check below would pass even if the expired
  // row wrote nothing.
  a = NI_ADDR_ANY_INIT;
  EXPECT_EQ(NiIGetNodeAddr(cU("alpha"), 0, &a, NI_HS_MODE_BUFONLY, nullptr), NIEHOST_UNKNOWN);
  EXPECT_EQ(nitest::Text(a), "192.0.2.1");
  // Now the resolver is asked and does not know the name, so the address found afterwards can only
  // come from the expired row.
  Fake().hosts.erase("alpha");
  a = NI_ADDR_ANY_INIT;
  EXPECT_EQ(NiIGetNodeAddr(cU("alpha"), 0, &a, 0, nullptr), NIEHOST_UNKNOWN);
  EXPECT_EQ(nitest::Text(a), "192.0.2.1");
}

// A look-up whose name does not fit the caller's buffer says so in the
// caller's trace, where its other lines go, from the resolver's answer and
// from the cache alike: in both host caches and the service cache.
TEST(HostCacheIPv4, ANameTooLongForTheBufferIsTracedToTheCaller) {
  // In "3<=5", 3 is the size of the buffer and 5 the length of "alpha". Equality already fails
  // because the ending NUL needs a place too: "alpha" needs 6 and "zorgw01", with 7 characters,
  // needs 8.
  struct Case {
    const char *what;
    int kinds;
    bool service;
    const char *line;
  } const cases[] = {
      {"IPv4 host cache", kV4, false, "NiHLGetHostName: buffer too small (3<=5)"},
      {"IPv4/IPv6 host cache", kV46, false, "NiHL6GetHostName: buffer too small (3<=5)"},
      {"service cache", kV4, true, "NiSrvLGetServName: buffer too small (3<=7)"},
  };
  for (const Case &c : cases) {
    FillHosts();
    Fake().ports[3201] = "zorgw01";
    FakeCaches caches(c.kinds);
    ASSERT_EQ(caches.rc(), 0);
    const NI_NODEADDR a = Addr("192.0.2.1");
    // The same look-up twice on the same caches. In the first round the caches are new and the
    // resolver has to answer; the second can be served from the row this left behind. The length
    // check must report alike on both paths.
    for (const char *from : {"resolver", "cache"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + from);
      nitest::TraceCapture library(2), caller(2);
      DPTRC_HDL_VAR own(caller.fp());
      // tf is the library's own trace file. Pointing it at a capture apart from the caller's
      // handle lets the test prove both halves: the line is in the one and absent from the other.
      tf = library.fp();
      ZOR_UC buf[3];
      const int rc =
          c.service ? NiIServCache()->getServName(NiNetServno(3201), buf, std::size(buf), 0, &own)
                    : NiIHostCache()->getHostName(&a, buf, std::size(buf), 0, 0, &own);
      EXPECT_EQ(rc, NIETOO_SMALL);
      EXPECT_TRUE(caller.Has(c.line)) << caller.Text();
      EXPECT_FALSE(library.Has("buffer too small")) << library.Text();
    }
  }
}

// A row expires by the steady clock's second, whatever time function is
// set: the function only times the resolver calls. A processor-time clock (the
// statistics clock a gateway connection installs) stands still in an idle
// process, and a row stamped before a function was set is on the current
// time, not on the function's count. Either way a row with a lifetime of
// 1 s that was served for ever before is asked for again after 2 s.
uint32_t StillClock() { return 7000000; }  // 7 s of processor time

// Both orders of setting the function and storing the row are tried. The times are the same for
// each: with a lifetime of 1 s, the row still answers at second 1 and is asked for again at second
// 2.
TEST_P(HostCache, RowsAgeOnTheCurrentSecondWhateverTheTimeFunction) {
  struct Row {
    const char *name;
    bool functionFirst;  // the function is set before the row is stored
  } rows[] = {
      {"a function that stands still", true},
      {"a function set after the row was stored", false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    FillHosts();
    FakeCaches caches(GetParam());
    ASSERT_EQ(caches.rc(), 0);
    // The flags 6 join bits 2 and 4, so one call sets both lifetimes for unknown entries and
    // leaves the one for valid rows alone.
    ASSERT_EQ(NiISetHBufTimeout(1, 6), 0);  // unknown names and addresses: 1 s
    // In the second case null is passed, so the row is stored with no function set and StillClock
    // is installed only after the first look-up.
    ASSERT_EQ(
        NiISetHSBufTimeFunc(r.functionFirst ? reinterpret_cast<void *>(&StillClock) : nullptr), 0);
    NI_NODEADDR a;
    ASSERT_EQ(NiIGetNodeAddr(cU("nosuch"), 0, &a, 0, nullptr), NIEHOST_UNKNOWN);
    if (!r.functionFirst) ASSERT_EQ(NiISetHSBufTimeFunc(reinterpret_cast<void *>(&StillClock)), 0);
    Fake().AdvanceIdle(1);
    int before = Fake().Calls();
    EXPECT_EQ(NiIGetNodeAddr(cU("nosuch"), 0, &a, 0, nullptr), NIEHOST_UNKNOWN);
    EXPECT_EQ(Fake().Calls() - before, 0) << "still cached at its lifetime";
    Fake().AdvanceIdle(1);
    before = Fake().Calls();
    EXPECT_EQ(NiIGetNodeAddr(cU("nosuch"), 0, &a, 0, nullptr), NIEHOST_UNKNOWN);
    EXPECT_EQ(Fake().Calls() - before, 1) << "served after its lifetime";
  }
}

// Without this the TEST_P bodies above would not run. The lambda supplies the last part of the
// test names, for example Kinds/HostCache.StepTable/IPv4, which is what a test filter has to
// match.
INSTANTIATE_TEST_SUITE_P(Kinds, HostCache, ::testing::Values(kV4, kV46),
                         [](const auto &i) { return i.param == kV4 ? "IPv4" : "IPv4IPv6"; });

/* ------------------------------------------------------------ services */

enum class SOp { Name, Port, Advance, Flush, Size };
// The service counterpart of Step, without a restriction by kind. For Port, arg is the port in
// host byte order and key is unused; the test converts it before the call.
struct SStep {
  SOp op;
  const char *key;
  unsigned mode;
  unsigned arg;
  int rc;
  int calls;
  const char *why;
};

// Defined ahead of kServSteps for the same reason as k63 and k64. Here the limit is 31 characters:
// s31 is stored, s32 is asked for every time.
const std::string s31(31, 's'), s32(32, 's');

// State carries over from row to row here too. One row serves both directions: after "gw" is
// looked up by name, port 3300 is answered without a call, and after port 3201 its name "zorgw01"
// is. Port 4444 is stored as unknown, still answers at 600 seconds and is asked again at 601.
// Unlike the host caches, a service cache of size 0 fails a cache-only look-up without asking.
const SStep kServSteps[] = {
    {SOp::Name, "gw", 0, 0, 0, 1, "miss"},
    {SOp::Name, "gw", 0, 0, 0, 0, "hit"},
    {SOp::Port, nullptr, 0, 3300, 0, 0, "a name row answers its port too"},
    {SOp::Name, "nosvc", 0, 0, NIESERV_UNKNOWN, 1, "unknown"},
    {SOp::Name, "nosvc", 0, 0, NIESERV_UNKNOWN, 0, "cached as unknown"},
    {SOp::Port, nullptr, 0, 4444, NIESERV_UNKNOWN, 1, "port without a name"},
    {SOp::Port, nullptr, 0, 4444, NIESERV_UNKNOWN, 0, "cached for 600 s"},
    {SOp::Advance, nullptr, 0, 600, 0, 0, ""},
    {SOp::Port, nullptr, 0, 4444, NIESERV_UNKNOWN, 0, ""},
    {SOp::Name, "nosvc", 0, 0, NIESERV_UNKNOWN, 0, ""},
    {SOp::Advance, nullptr, 0, 1, 0, 0, ""},
    {SOp::Port, nullptr, 0, 4444, NIESERV_UNKNOWN, 1, "expired"},
    {SOp::Name, "nosvc", 0, 0, NIESERV_UNKNOWN, 1, "expired"},
    {SOp::Port, nullptr, 0, 3201, 0, 1, "port to name"},
    {SOp::Name, "zorgw01", 0, 0, 0, 0, "a port row answers its name too"},
    {SOp::Name, s31.c_str(), 0, 0, 0, 1, "31 characters cached"},
    {SOp::Name, s31.c_str(), 0, 0, 0, 0, ""},
    {SOp::Name, s32.c_str(), 0, 0, 0, 1, "32 characters never cached"},
    {SOp::Name, s32.c_str(), 0, 0, 0, 1, ""},
    {SOp::Name, s32.c_str(), 1, 0, NIESERV_UNKNOWN, 0, "32, cache only"},
    {SOp::Name, "other", 1, 0, NIESERV_UNKNOWN, 0, "cache-only miss"},
    {SOp::Name, "gw", 2, 0, 0, 1, "mode 2 asks"},
    {SOp::Flush, nullptr, 0, 0, 0, 0, ""},
    {SOp::Name, "gw", 0, 0, 0, 1, "flushed"},
    {SOp::Size, nullptr, 0, 0, 0, 0, ""},
    {SOp::Name, "gw", 1, 0, NIESERV_UNKNOWN, 0, "size 0, cache only"},
    {SOp::Name, "gw", 0, 0, 0, 1, "size 0 asks every time"},
    {SOp::Name, "gw", 0, 0, 0, 1, ""},
};

TEST(ServCache, StepTable) {
  auto &f = Fake();
  f.Clear();
  f.services["gw"] = 3300;
  f.services[s31] = 3301;
  f.services[s32] = 3302;
  f.ports[3300] = "gw";
  f.ports[3201] = "zorgw01";
  FakeCaches caches(kV4);
  ASSERT_EQ(caches.rc(), 0);
  // Fetched once and used for the whole table, across the flush and the changes of size, which
  // alter the cache's rows and not the object.
  const auto s = NiIServCache();
  int line = 0;
  for (const SStep &st : kServSteps) {
    ++line;
    const int before = f.Calls();
    uint16_t port = 0;
    ZOR_UC name[NI_MAX_SERVNAME_LEN];
    // A value no row expects, so an operation without a case below cannot pass by accident.
    int rc = -999;
    switch (st.op) {
      case SOp::Name: rc = s->getServNo(W(st.key), &port, st.mode, nullptr); break;
      case SOp::Port:
        // The cache takes the port in network byte order, while the table holds plain numbers such
        // as 3300.
        rc = s->getServName(NiNetServno(static_cast<uint16_t>(st.arg)), name, std::size(name),
                            st.mode, nullptr);
        break;
      case SOp::Advance:
        f.Advance(st.arg);
        rc = 0;
        break;
      case SOp::Flush: rc = NiIHSBufFlush(); break;
      case SOp::Size: rc = NiISetHSBufIndexSize(st.arg); break;
    }
    EXPECT_EQ(rc, st.rc) << "step " << line << ": " << st.why;
    EXPECT_EQ(f.Calls() - before, st.calls) << "step " << line << ": " << st.why;
  }
}

/* ------------------------------------------------- a stepped wall clock */

// The wall clock set back or forward by an hour: a row with a lifetime of
// 2 s neither stays for the hour nor ends at once (rows once aged on the
// wall clock: set back, a name stayed unknown for an hour; set forward,
// every row ended at once).
TEST(HostServCache, RowsAgeOnTheSteadyClockWhenTheWallClockSteps) {
  struct {
    const char *name;
    int proto;
    bool service;
  } kinds[] = {{"IPv4 host cache", kV4, false},
               {"IPv4/IPv6 host cache", kV46, false},
               {"service cache", kV4, true}};
  for (const auto &k : kinds) {
    // An hour either way, far more than the 2 s lifetime. Ages taken from the wall clock would
    // keep the row long past its time after a step back, and end it at once after a step forward.
    for (const int64_t step : {-3600, 3600}) {
      SCOPED_TRACE(std::string(k.name) + (step < 0 ? ", set back" : ", set forward"));
      auto &f = Fake();
      f.Clear();
      FakeCaches caches(k.proto, 100, 2);
      ASSERT_EQ(caches.rc(), 0);
      // The resolver calls of one look-up of a name cached as unknown.
      auto lookUp = [&] {
        // Returns how many resolver calls this one look-up took: 0 if the row still answers, 1 if
        // it has to be asked for. The result code is unknown in both cases and so cannot tell them
        // apart.
        const int before = f.Calls();
        if (k.service) {
          uint16_t port = 0;
          EXPECT_EQ(NiIGetServNo(cU("nosvc"), &port, 0, nullptr), NIESERV_UNKNOWN);
        } else {
          NI_NODEADDR a;
          EXPECT_EQ(NiIGetNodeAddr(cU("nosuch"), 0, &a, 0, nullptr), NIEHOST_UNKNOWN);
        }
        return f.Calls() - before;
      };
      EXPECT_EQ(lookUp(), 1) << "the first look-up";
      clockstep::StepWall(step);
      EXPECT_EQ(lookUp(), 0) << "within its lifetime, after the step";
      // The row's age is now exactly its lifetime of 2 s, which still counts as valid; the next
      // second makes it 3 and ends it. The hits in between do not restart the count.
      f.Advance(2);
      EXPECT_EQ(lookUp(), 0) << "at its lifetime";
      f.Advance(1);
      EXPECT_EQ(lookUp(), 1) << "past its lifetime";
      // Takes the step back, so that the next round and later tests start from an unshifted wall
      // clock.
      clockstep::StepWall(-step);
    }
  }
}

// The service cache behaves as the IPv4 host cache does: s99, the 100th new name, empties the
// table instead of replacing one row. So s5, stored long before, has to be asked for again.
TEST(ServCache, HundredthNewNameEmptiesTheTable) {
  auto &f = Fake();
  f.Clear();
  for (int i = 0; i < 100; ++i)
    f.services["s" + std::to_string(i)] = static_cast<uint16_t>(5000 + i);
  FakeCaches caches(kV4);
  uint16_t port;
  for (int i = 0; i < 100; ++i) NiIGetServNo(W("s" + std::to_string(i)), &port, 0, nullptr);
  const int before = f.Calls();
  NiIGetServNo(cU("s5"), &port, 0, nullptr);
  EXPECT_EQ(f.Calls() - before, 1);
}

// Texts made of digits are settled by number alone, without a resolver call even when they are out
// of range. "12ab" begins with digits but is no number, so it is treated as a name and costs one
// call.
TEST(ServCache, DecimalTextsNeverReachTheCache) {
  Fake().Clear();
  FakeCaches caches(kV4);
  // Shared by all rows on purpose. After "65535" the variable holds that port, so the 0 expected
  // for "65536" shows that a failed look-up resets the caller's port.
  uint16_t port = 1;
  struct Row {
    const char *text;
    int rc;
    int port;
    int calls;
  } rows[] = {{"3299", 0, 3299, 0},
              {"0", 0, 0, 0},
              {"65535", 0, 65535, 0},
              {"65536", NIESERV_UNKNOWN, 0, 0},
              {"12ab", NIESERV_UNKNOWN, 0, 1},
              {"99999999999999999999", NIESERV_UNKNOWN, 0, 0}};
  for (const Row &r : rows) {
    const int before = Fake().Calls();
    EXPECT_EQ(NiIGetServNo(W(r.text), &port, 0, nullptr), r.rc) << r.text;
    EXPECT_EQ(NiHostServno(port), r.port) << r.text;
    EXPECT_EQ(Fake().Calls() - before, r.calls) << r.text;
  }
  ZOR_UC name[NI_SERVNO_STR_LEN];
  // The call reports the port as unknown and still fills the buffer with its decimal text, so
  // callers have something to show; the return code alone tells whether it is a real name.
  EXPECT_EQ(NiIGetServName(NiNetServno(4711), name, std::size(name), 0, nullptr), NIESERV_UNKNOWN);
  EXPECT_EQ(Narrow(name), "4711");
}

/* ------------------------------------------------------ settings, life */

TEST(HSBufSettings, BeforeTheCachesExist) {
  // Earlier tests may have left caches behind; releasing them makes the outcome independent of the
  // order of the tests.
  NiIHSBufRelease();
  unsigned t = 4242;
  // Without caches the getter returns 0 but does not touch the output, which is why t starts at a
  // recognisable 4242. The failure shows up only in the error information, as NIECALL. The setters
  // below return NIECALL directly.
  EXPECT_EQ(NiIGetHBufTimeout(&t, 1), 0);
  EXPECT_EQ(t, 4242u);
  EXPECT_EQ(nitest::Rc(), NIECALL);
  EXPECT_EQ(nitest::Detail(), "NiIGetHBufTimeout: not initialized");
  EXPECT_EQ(NiISetHBufTimeout(10, 1), NIECALL);
  EXPECT_EQ(NiIHSBufFlush(), NIECALL);
  EXPECT_EQ(NiISetHSBufIndexSize(5), NIECALL);
  EXPECT_EQ(NiISetHostInvalid(cU("x"), nullptr), NIECALL);
  EXPECT_EQ(NiIGetHSBufIndexSize(), 0u);
  EXPECT_EQ(NiIGetHSBufTraceLimit(), 0u);
  EXPECT_EQ(NiIGetHSBufTimeFunc(), nullptr);
  EXPECT_EQ(NiGetHostBufTimeout(&t), 0);
  EXPECT_EQ(NiSetHostBufTimeout(5), NIECALL);
}

TEST(HSBufSettings, Lifetimes) {
  FakeCaches caches(kV4);
  unsigned t = 0;
  ASSERT_EQ(NiIGetHBufTimeout(&t, 1), 0);
  EXPECT_EQ(t, 86400u) << "0 at creation means 86400";
  // 3 asks for two lifetimes with room for one answer. Bit 1 would give 86400 and bit 2 gives 600;
  // the later bit overwrites the earlier.
  ASSERT_EQ(NiIGetHBufTimeout(&t, 3), 0);
  EXPECT_EQ(t, 600u) << "several bits: the last one wins";
  // Clears what earlier calls left, so that the empty return-code field checked below can be put
  // down to the three refused calls.
  ErrClear();
  EXPECT_EQ(NiISetHBufTimeout(86401, 1), NIEINVAL);
  EXPECT_EQ(NiISetHBufTimeout(600, 8), NIEINVAL);
  EXPECT_EQ(NiIGetHBufTimeout(nullptr, 1), NIEINVAL);
  EXPECT_EQ(ErrGetFld(ERR_FLD_RC)[0], 0) << "refused without error information";
  // The largest lifetime accepted is 86400, one less than the value refused above.
  ASSERT_EQ(NiISetHBufTimeout(86401 - 1, 1), 0);
  ASSERT_EQ(NiSetHostBufTimeoutInvalid(300), 0);
  ASSERT_EQ(NiGetHostBufTimeoutInvalid(&t), 0);
  EXPECT_EQ(t, 300u);
  ASSERT_EQ(NiIGetHBufTimeout(&t, 4), 0);
  EXPECT_EQ(t, 300u);
  EXPECT_EQ(NiIHSBufInit(1, 1, 1, 1, 1, 1, 1), NIECALL);
  EXPECT_EQ(NiHSBufInit(0, 0, 10, 1, 1, 1, 1, 1, 1), NIECALL);
  // The caches exist here, and yet the answer is NIEINVAL and not NIECALL as in the line before:
  // the negative size is checked ahead of the existing caches.
  EXPECT_EQ(NiHSBufInit(0, 0, -1, 1, 1, 1, 1, 1, 1), NIEINVAL);
  EXPECT_EQ(NiISetHSBufIndexSize(NI_HS_MAX_ROWS + 1), NIEINTERN) << "no such allocation asked";
  EXPECT_EQ(NiISetHSBufIndexSize(100), 0);
}

// Caches the caller made and initialised itself are used as they are, and
// never a second pair over them.
TEST(HSBufSettings, CallerMadeCaches) {
  NiIHSBufRelease();
  const NI_RESOLVER *saved = NiISetResolver(&nitest::kFakeResolver);
  auto &f = Fake();
  f.Clear();
  f.services["gw"] = 3300;
  // Made with new because the library takes ownership: NiIHSBufRelease deletes both objects, so
  // they must not live on the stack or be deleted here.
  auto *host = new NIHIMPL_LINEAR;
  auto *serv = new NISIMPL_LINEAR;
  ASSERT_EQ(host->init(7, 60, 60, 60), 0);
  ASSERT_EQ(serv->init(7, 60, 60, 60), 0);
  ASSERT_EQ(NiIHSBufInit2(host, serv), 0);
  EXPECT_EQ(NiIHostCache().get(), host);
  EXPECT_EQ(NiIServCache().get(), serv);
  EXPECT_EQ(NiIGetHSBufIndexSize(), 7u);
  uint16_t port = 0;
  EXPECT_EQ(serv->getServNo(cU("gw"), &port, 0, nullptr), 0);
  // The same name again, through the caller's own pointer. Together with the count of 1 below,
  // this shows that the object passed in does the caching.
  EXPECT_EQ(serv->getServNo(cU("gw"), &port, 0, nullptr), 0);
  EXPECT_EQ(f.Calls(), 1) << "the second look-up is a hit in the caller's cache";
  NIHIMPL_LINEAR other;
  // This object is on the stack, so the refusal matters: had it been taken over, the release at
  // the end would try to delete it.
  EXPECT_EQ(NiIHSBufInit2(&other, nullptr), NIECALL);
  EXPECT_EQ(nitest::Detail(), "NiIHSBufInit2: already initialized");
  EXPECT_EQ(NiIHostCache().get(), host) << "a refused call leaves the caches in force";
  NiIHSBufRelease();  // deletes both
  NiISetResolver(saved);
}

TEST(ServCache, TraceOfASystemEntry) {
  NISIMPL_LINEAR serv;
  // Arrays and not literals, because the fields of servent are pointers to non-const char.
  char name[] = "zorgw00", a0[] = "gw00", a1[] = "gateway0", proto[] = "tcp";
  char *aliases[] = {a0, a1, nullptr};
  servent e{name, aliases, static_cast<int>(htons(3300)), proto};
  // Both the alias list and the protocol are null; the trace has to print "(null)" for each
  // instead of following them. The port is in network byte order, as in a servent from the system,
  // and comes out as 7.
  servent bare{name, nullptr, static_cast<int>(htons(7)), nullptr};
  nitest::TraceCapture trace(2);
  serv.traceServ(&e, 2);
  serv.traceServ(&bare, 2);
  serv.traceServ(&e, 3);  // above the trace level: nothing
  serv.traceServ(nullptr, 1);
  const std::string t = trace.Text();
  EXPECT_NE(t.find("SN='zorgw00'; Ali[0]='gw00'; Ali[1]='gateway0'; Port=3300; PC=tcp\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("SN='zorgw00'; Ali=(null); Port=7; PC=(null)\n"), std::string::npos) << t;
  // Searches on from the end of the second entry: the call above the trace level and the one with
  // a null entry must not have added a line.
  EXPECT_EQ(t.find("SN=", t.find("PC=(null)")), std::string::npos) << t;
}

TEST(HSBufSettings, LookupsCreateTheCachesWithDefaults) {
  NiIHSBufRelease();
  // The fake resolver is installed by hand, because FakeCaches would create the caches and this
  // test needs the first look-up to do that.
  const NI_RESOLVER *saved = NiISetResolver(&nitest::kFakeResolver);
  FillHosts();
  NI_NODEADDR a;
  EXPECT_EQ(NiIGetNodeAddr(cU("alpha"), 0, &a, 0, nullptr), 0);
  EXPECT_EQ(NiIGetHSBufIndexSize(), 100u);
  unsigned t = 0;
  NiIGetHBufTimeout(&t, 1);
  EXPECT_EQ(t, 86400u);
  // Releases the caches before the real resolver comes back, so that no rows filled by the fake
  // stay to answer a later test.
  NiIHSBufRelease();
  NiISetResolver(saved);
}

/* ------------------------------------------------------------- look-ups */

TEST(HSLookups, NumericTextsAndSpecialAddresses) {
  FillHosts();
  FakeCaches caches(kV4);
  NI_NODEADDR a;
  ASSERT_EQ(NiIGetNodeAddr(cU("192.0.2.200"), 0, &a, 0, nullptr), 0);
  EXPECT_EQ(nitest::Text(a), "192.0.2.200");
  EXPECT_EQ(Fake().Calls(), 0);
  EXPECT_EQ(NiIGetNodeAddr(cU("::1"), NI_PROTO_FAM_IPv4, &a, 0, nullptr), NIEINVAL);
  // Starting with a digit is not enough to be taken as an address: text that does not parse as one
  // goes to the resolver as a name, which accounts for the single call counted below.
  EXPECT_EQ(NiIGetNodeAddr(cU("1nosuch"), 0, &a, 0, nullptr), NIEHOST_UNKNOWN)
      << "digit first but no address: a name";
  EXPECT_EQ(Fake().byName, 1);
  ZOR_UC buf[NI_MAX_HOSTNAME_LEN];
  NI_NODEADDR any6 = NI_ADDR_ANY_I6_INIT, any4 = NI_ADDR_ANY_I4_INIT;
  ASSERT_EQ(NiIGetHostName(&any6, buf, std::size(buf), 0, 0, nullptr), 0);
  EXPECT_EQ(Narrow(buf), "::");
  ASSERT_EQ(NiIGetHostName(&any4, buf, std::size(buf), 0, 0, nullptr), 0);
  EXPECT_EQ(Narrow(buf), "0.0.0.0");
  ASSERT_EQ(NiIGetHostName(nullptr, buf, std::size(buf), 0, 0, nullptr), 0);
  EXPECT_EQ(Narrow(buf), "localhost");
  // "localhost" has 9 characters and needs 10 with its NUL, so a buffer of 9 is one short.
  EXPECT_EQ(NiIGetHostName(nullptr, buf, 9, 0, 0, nullptr), NIETOO_SMALL);
  {
    // The lines of the caller's look-up go to the caller's trace file.
    nitest::TraceCapture library(2), caller(2);
    DPTRC_HDL_VAR own(caller.fp());
    tf = library.fp();
    // The fifth argument asks for a fully qualified name, which the trace line marks with "(fq)".
    ASSERT_EQ(NiIGetHostName(nullptr, buf, std::size(buf), 1, 0, &own), 0);
    ASSERT_EQ(NiIGetHostName(&any4, buf, std::size(buf), 0, 0, &own), 0);
    EXPECT_TRUE(caller.Has("NiIGetHostName: addr NULL = hostname 'localhost' (fq)"))
        << caller.Text();
    EXPECT_TRUE(caller.Has("NiIGetHostName: addr 0.0.0.0 = hostname '0.0.0.0'")) << caller.Text();
    EXPECT_FALSE(library.Has("hostname")) << library.Text();
  }
  NI_NODEADDR unknown = Addr("192.0.2.123");
  EXPECT_EQ(NiIGetHostName(&unknown, buf, std::size(buf), 0, 0, nullptr), NIEHOST_UNKNOWN);
  EXPECT_EQ(Narrow(buf), "192.0.2.123") << "the numeric text stands in";
}

// A route string can hold passwords after /P/ and /W/. It must be refused before it reaches the
// resolver, and neither the trace nor the error information may repeat the passwords: their values
// become "***", while hosts and services stay readable.
TEST(HSLookups, RouteStringsAreNoHostNames) {
  Fake().Clear();
  FakeCaches caches(kV4);
  nitest::TraceCapture trace(2);
  NI_NODEADDR a;
  const char *route = "/H/gate/S/3299/P/secret1/H/far/W/secret2";
  EXPECT_EQ(NiIGetNodeAddr(W(route), 0, &a, 0, nullptr), NIEHOST_UNKNOWN);
  EXPECT_EQ(NiHostToAddr(cU("/H/gate/P/secret1"), &a), NIEHOST_UNKNOWN);
  NI_NODEADDR *list = nullptr;
  unsigned n = 0;
  EXPECT_EQ(NiHostToAddr3(cU("/H/gate/P/secret1"), 0, &list, &n), NIEHOST_UNKNOWN);
  EXPECT_EQ(Fake().Calls(), 0);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_DETAIL)).find("secret"), std::string::npos);
  EXPECT_EQ(trace.Text().find("secret"), std::string::npos) << trace.Text();
  EXPECT_TRUE(trace.Has("/H/gate/P/***")) << trace.Text();
  EXPECT_NE(Narrow(ErrGetFld(ERR_FLD_ERROR)).find("/H/gate/S/3299/P/***/H/far/W/***"),
            std::string::npos)
      << Narrow(ErrGetFld(ERR_FLD_ERROR));
}

TEST(HSLookups, ProtocolRestrictions) {
  auto &f = Fake();
  f.Clear();
  f.hosts["six"] = {Addr("2001:db8::6")};
  // The IPv6 address comes first on purpose. A look-up limited to IPv4 has to pass over it and
  // take the second, while one that allows both families takes the first.
  f.hosts["both"] = {Addr("2001:db8::b"), Addr("192.0.2.11")};
  FakeCaches caches(kV46);
  nitest::TraceCapture trace(2);
  NI_NODEADDR a;
  EXPECT_EQ(NiIGetNodeAddr(cU("six"), NI_PROTO_FAM_IPv4, &a, 0, nullptr), NIEHOST_UNKNOWN);
  EXPECT_TRUE(trace.Has("hostname 'six' (for protocol 'IPv4') not found")) << trace.Text();
  ASSERT_EQ(NiIGetNodeAddr(cU("both"), NI_PROTO_FAM_IPv4, &a, 0, nullptr), 0);
  EXPECT_EQ(nitest::Text(a), "192.0.2.11");
  ASSERT_EQ(NiIGetNodeAddr(cU("both"), NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6, &a, 0, nullptr), 0);
  EXPECT_EQ(nitest::Text(a), "2001:db8::b") << "6 counts as any family";
}

// No name is the process's loopback address for every protocol, as in the
// form without protocol.
TEST(HSLookups, NoNameIsTheLoopbackForEveryProtocol) {
  NI_NODEADDR lo, a;
  // The expected address is asked for and not written out, since the test demands agreement
  // between the functions, not a particular loopback address.
  ASSERT_EQ(NiGetLoopbackAddr(&lo), 0);
  ASSERT_EQ(NiHostToAddr(nullptr, &a), 0);
  EXPECT_EQ(nitest::Text(a), nitest::Text(lo));
  for (int protocol : {0, NI_PROTO_FAM_IPv4, NI_PROTO_FAM_IPv6, kV46}) {
    SCOPED_TRACE(protocol);
    // Wiped for each protocol, or the address from the round before would satisfy the comparison.
    a = NI_ADDR_ANY_INIT;
    ASSERT_EQ(NiHostToAddr2(nullptr, protocol, &a), 0);
    EXPECT_EQ(nitest::Text(a), nitest::Text(lo));
  }
}

/* ------------------------------------------------------------ listings */

TEST(HSListing, GoldenTables) {
  auto &f = Fake();
  f.Clear();
  f.hosts["alpha"] = {Addr("192.0.2.1")};
  f.hosts["beta.example"] = {Addr("192.0.2.2")};
  f.canonical["beta.example"] = "beta.example";
  f.services["gw"] = 3300;
  f.ports[3201] = "zorgw01";
  for (int proto : {kV4, kV46}) {
    FakeCaches caches(proto);
    NI_NODEADDR a;
    uint16_t port;
    ZOR_UC name[64];
    // The order of the look-ups fixes the row numbers in the expected tables: each one is new and
    // takes the next free row. The four kinds of host row are a short name, a dotted name, an
    // unknown name and an unknown address.
    NiIGetNodeAddr(cU("alpha"), 0, &a, 0, nullptr);
    NiIGetNodeAddr(cU("beta.example"), 0, &a, 0, nullptr);
    NiIGetNodeAddr(cU("nosuch"), 0, &a, 0, nullptr);
    NI_NODEADDR x = Addr("192.0.2.77");
    NiIGetHostName(&x, name, std::size(name), 0, 0, nullptr);
    NiIGetServNo(cU("gw"), &port, 0, nullptr);
    NiIGetServNo(cU("nosvc"), &port, 0, nullptr);
    NiIGetServName(NiNetServno(4444), name, std::size(name), 0, nullptr);
    NiIGetServName(NiNetServno(3201), name, std::size(name), 0, nullptr);
    ZOR_UC buf[4096];
    int len = std::size(buf);
    // Neither 0 nor 1, so the 1 expected below must have been written by the call. len goes in as
    // the size of the buffer and comes back as the length of the text without its NUL.
    ZOR_UC done = 7;
    ASSERT_EQ(NiHBufPrintBuf(buf, &len, &done), 0);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(len, static_cast<int>(strlenUc(buf)));
    const std::string serv =
        "\n---------------------------------------\n"
        "#   status  port        service\n"
        "---------------------------------------\n"
        "0   VALID   3300        gw\n"
        "1   UNKNOWN -           nosvc\n"
        "2   UNKNOWN 4444        -\n"
        "3   VALID   3201        zorgw01\n";
    if (proto == kV4) {
      EXPECT_EQ(Narrow(buf),
                "---------------------------------------------\n"
                "#   status  t address IPv4    hostname\n"
                "---------------------------------------------\n"
                "0   VALID   A 192.0.2.1       alpha\n"
                "1   VALID   A 192.0.2.2       beta.example\n"
                "2   UNKNOWN   -               nosuch\n"
                "3   UNKNOWN   192.0.2.77      -\n" +
                    serv);
    } else {
      EXPECT_EQ(Narrow(buf),
                "---------------------------------------------------------------------\n"
                "#   status  t address IPv4/IPv6                       hostname\n"
                "---------------------------------------------------------------------\n"
                "0   VALID   A 192.0.2.1                               alpha\n"
                "1   VALID   A 192.0.2.2                               beta.example\n"
                "2   UNKNOWN   -                                       nosuch\n"
                "3   UNKNOWN   192.0.2.77                              -\n" +
                    serv);
    }
    ZOR_UC *data = nullptr;
    int dataLen = 0;
    ASSERT_EQ(NiHSBufGetAll(&data, &dataLen), 0);
    // The two kinds differ in one field of row 2: the unknown name has "~" in the IPv4 cache and
    // "-" in the other.
    const std::string host4 = proto == kV4 ? "0\tVALID\tA\t192.0.2.1\t~\talpha\n"
                                             "1\tVALID\tA\t192.0.2.2\t~\tbeta.example\n"
                                             "2\tUNKNOWN\t \t-\t~\tnosuch\n"
                                             "3\tUNKNOWN\t \t192.0.2.77\t~\t-\n"
                                           : "0\tVALID\tA\t192.0.2.1\t~\talpha\n"
                                             "1\tVALID\tA\t192.0.2.2\t~\tbeta.example\n"
                                             "2\tUNKNOWN\t \t-\t-\tnosuch\n"
                                             "3\tUNKNOWN\t \t192.0.2.77\t~\t-\n";
    std::string want = host4 +
                       "*\n0\tVALID\t3300\tgw\n1\tUNKNOWN\t-\tnosvc\n2\tUNKNOWN\t4444\t-\n"
                       "3\tVALID\t3201\tzorgw01\n*\n" +
                       std::to_string(getpid()) + "\n*\n";
    const std::string got = Narrow(data);
    // Compared as a prefix, because the time that follows the process number cannot be given in
    // advance. The total is then checked by its length, which counts the NUL, and by its last
    // character.
    EXPECT_EQ(got.substr(0, want.size()), want);
    EXPECT_EQ(got.size() + 1, static_cast<size_t>(dataLen));
    EXPECT_EQ(got.back(), '\n') << "asctime text ends the records";
    // An upper bound from the number of rows: with 100 rows it is 101 * 187 + 51 = 18938 bytes.
    EXPECT_LE(dataLen, static_cast<int>((NiIGetHSBufIndexSize() + 1) * 187 + 51));
    free(data);
  }
}

TEST(HSListing, EmptyCachesAndSmallBuffers) {
  Fake().Clear();
  FakeCaches caches(kV4);
  ZOR_UC buf[512];
  int len = std::size(buf);
  ZOR_UC done = 0;
  ASSERT_EQ(NiHBufPrintBuf(buf, &len, &done), 0);
  EXPECT_EQ(done, 1);
  // Just the two headings: 131 characters for the hosts (46 + 39 + 46) and 113 for the services (1
  // + 40 + 32 + 40), together 244.
  EXPECT_EQ(len, 131 + 113);
  // The host heading needs 132 bytes with its NUL. Being one short is not an error: the call
  // returns 0 with no text and done at 0, so a caller must look at done and not at the return code
  // to know whether the listing is complete.
  len = 131;  // the header and its NUL do not fit
  ASSERT_EQ(NiHBufPrintBuf(buf, &len, &done), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(len, 0);
  len = -1;
  EXPECT_EQ(NiHBufPrintBuf(buf, &len, &done), NIEINVAL);
  EXPECT_EQ(nitest::Detail(), "NiHBufPrintBuf: parameter invalid (*pBufferLen < 0)");
  // The output pointer has to be null on entry; one that already points somewhere is refused.
  // After a success the caller frees the memory.
  ZOR_UC *data = buf;
  int dataLen = 0;
  EXPECT_EQ(NiHSBufGetAll(&data, &dataLen), NIEINVAL);
  data = nullptr;
  ASSERT_EQ(NiHSBufGetAll(&data, &dataLen), 0);
  EXPECT_EQ(Narrow(data).rfind("*\n*\n" + std::to_string(getpid()) + "\n*\n", 0), 0u);
  free(data);
  // A listing line that does not fit keeps its row for the next call.
  NI_NODEADDR a;
  Fake().hosts["alpha"] = {Addr("192.0.2.1")};
  NiIGetNodeAddr(cU("alpha"), 0, &a, 0, nullptr);
  const auto h = NiIHostCache();
  unsigned char lineDone = 0;
  // The place in the listing is kept between calls of dumpBufLine, so the lock is held from the
  // first line to the last.
  h->lockLineDump();
  // Neither this refusal nor the one after it uses up the row: the third call still delivers row
  // 0. The call after that finds no more rows, returns 0 and sets lineDone.
  EXPECT_EQ(h->dumpBufLine(buf, 10, &lineDone, 1), NIETOO_SMALL);
  EXPECT_EQ(h->dumpBufLine(buf, std::size(buf), &lineDone, 3), NIEINVAL);
  EXPECT_EQ(h->dumpBufLine(buf, std::size(buf), &lineDone, 1), 0);
  EXPECT_EQ(Narrow(buf), "0\tVALID\tA\t192.0.2.1\t~\talpha\n");
  EXPECT_EQ(h->dumpBufLine(buf, std::size(buf), &lineDone, 1), 0);
  EXPECT_EQ(lineDone, 1);
  h->unlockLineDump();
}

TEST(HSListing, BeforeTheCachesExist) {
  NiIHSBufRelease();
  ZOR_UC buf[64];
  int len = std::size(buf);
  // Starts at 1 so that the 0 expected below shows the flag being cleared even when the call
  // fails; a loop that waits for done would otherwise stop as if the listing were complete.
  ZOR_UC done = 1;
  EXPECT_EQ(NiHBufPrintBuf(buf, &len, &done), NIECALL);
  EXPECT_EQ(done, 0);
  ZOR_UC *data = nullptr;
  EXPECT_EQ(NiHSBufGetAll(&data, &len), NIECALL);
}

}  // namespace
