// Eight threads make the first look-ups at once (the caches and the
// loopback address come into being exactly once) and then look up
// together while one thread changes the settings; clean under
// ThreadSanitizer.
#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ni_hsfake.h"
#include "ni_testutil.h"

namespace {

using nitest::Addr;
using nitest::Fake;

// Runs the whole scenario once per protocol setting. Worker threads only count mismatches in an
// atomic, and the gtest expectations run after the join, on the main thread.
TEST(NiHSConcurrency, FirstLookupsRaceThenShare) {
  for (int proto : {NI_PROTO_FAM_IPv4, NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6}) {
    auto &f = Fake();
    f.Clear();
    f.hosts["localhost"] = {Addr("127.0.0.1")};
    for (int i = 0; i < 20; ++i) {
      const std::string ip = "192.0.2." + std::to_string(i + 1);
      f.hosts["h" + std::to_string(i)] = {Addr(ip.c_str())};
      f.names[ip] = "h" + std::to_string(i) + ".example";
    }
    f.services["gw"] = 3300;
    f.ports[3300] = "gw";
    // Drops caches left by earlier work, so the threads below really make the first look-ups under
    // the new protocol setting.
    NiIHSBufRelease();
    const int savedProto = NI_USE_IP_PROTO;
    NI_USE_IP_PROTO = proto;
    const NI_RESOLVER *saved = NiISetResolver(&nitest::kFakeResolver);
    nitest::TraceCapture trace(2);

    constexpr int kThreads = 8;
    std::latch start(kThreads);
    // The second latch holds everyone until each thread has stored its cache pointer. Without it,
    // thread 0 could silence the trace or change settings while another thread was still in its
    // first look-up.
    std::latch created(kThreads);
    // Sized before the threads start. Each thread writes only its own element and the main thread
    // reads after the join, so no lock is needed.
    std::vector<NIHIMPL *> seen(kThreads);
    std::atomic<int> failures{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        NI_NODEADDR a;
        if (NiIGetNodeAddr(cU("h1"), 0, &a, 0, nullptr) != 0) ++failures;
        NI_NODEADDR loop;
        NiGetLoopbackAddr(&loop);
        if (nitest::Text(loop) != "127.0.0.1") ++failures;
        seen[t] = NiIHostCache().get();
        created.arrive_and_wait();
        if (t == 0) {
          ct_level = 0;  // the creation is traced; the rest need not be
          // Settings change under the look-ups of the others.
          for (int i = 0; i < 200; ++i) {
            NiISetHBufTimeout(i % 2 ? 86400 : 600, 1);
            NiISetHSBufTraceLimit(static_cast<unsigned>(i % 3));
            NiISetHSBufTimeFunc(i % 2 ? reinterpret_cast<void *>(&nitest::FakeClock) : nullptr);
            if (i % 50 == 0) NiISetHSBufIndexSize(static_cast<unsigned>(50 + i));
            // After a flush the other threads have to fetch their rows from the fake again, so
            // refills race with hits as well.
            if (i % 20 == 0) NiIHSBufFlush();
            unsigned ttl;
            NiIGetHBufTimeout(&ttl, 2);
            NiIGetHSBufIndexSize();
          }
          stop = true;
          return;
        }
        ZOR_UC name[64];
        uint16_t port;
        // Runs until thread 0 is done, but for at least 500 rounds even if it finishes early.
        for (int i = 0; !stop || i < 500; ++i) {
          const int k = (i * 7 + t) % 20;
          const int rc = NiIGetNodeAddr(W("h" + std::to_string(k)), 0, &a, 0, nullptr);
          if (rc != 0 || nitest::Text(a) != "192.0.2." + std::to_string(k + 1)) ++failures;
          const NI_NODEADDR ip = Addr(("192.0.2." + std::to_string(k + 1)).c_str());
          NiIGetHostName(&ip, name, std::size(name), static_cast<unsigned char>(i % 2), 0, nullptr);
          if (NiIGetServNo(cU("gw"), &port, 0, nullptr) != 0 || NiHostServno(port) != 3300)
            ++failures;
          NiIGetServName(NiNetServno(3300), name, std::size(name), 0, nullptr);
          // This name is not in the fake's table, which brings the path for unknown hosts into the
          // race; the result is not judged.
          NiIGetNodeAddr(cU("unknown"), 0, &a, 0, nullptr);
          if (i % 100 == 0) {
            ZOR_UC *data = nullptr;
            int len = 0;
            if (NiHSBufGetAll(&data, &len) == 0) free(data);
          }
        }
      });
    }
    for (auto &th : threads) th.join();
    EXPECT_EQ(failures, 0);
    for (NIHIMPL *p : seen) EXPECT_EQ(p, seen[0]) << "one cache for every thread";
    size_t created_lines = 0;
    const std::string text = trace.Text();
    for (size_t at = 0; (at = text.find("initialize hostname buffer", at)) != std::string::npos;
         ++at)
      ++created_lines;
    EXPECT_EQ(created_lines, 1u);
    // The caches hold the fake's answers, so they go before the saved resolver returns.
    NiIHSBufRelease();
    NiISetResolver(saved);
    NI_USE_IP_PROTO = savedProto;
  }
}

}  // namespace
