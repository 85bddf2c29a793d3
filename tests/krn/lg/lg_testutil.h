// Helpers of the logon-group tests: the self-answering fake message server
// and a fixture that starts each test with an empty cache and the real
// clock.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krn/lg/lgint.h"
#include "tests/include/uctest.h"
#include "tests/krn/ni/ni_nettest.h"

namespace lgtest {

// The message server of tests/peers/fake_lgserver.py on a loopback port.
class FakeLg {
 public:
  static constexpr int kBoundMs = 120000;
  // The bounds are generous: on a machine shared by many builds, starting
  // Python alone can take many seconds.
  FakeLg() : peer_({"serve"}, nitest::PeerScript("fake_lgserver.py")) {
    const std::string l = peer_.Line(kBoundMs);
    port_ = l.rfind("PORT ", 0) == 0 ? l.substr(5) : "";
    service_ = Widen(port_);
  }
  const ZOR_UC *Service() const { return service_.c_str(); }
  const std::string &Port() const { return port_; }
  std::string Do(const std::string &line) {
    peer_.Send(line);
    return peer_.Line(kBoundMs);
  }
  // "CONN c ADMIN a OP o LIST l" read as numbers.
  struct Counts {
    int conn = -1, admin = -1, op = -1, list = -1;
  };
  Counts Count() {
    Counts c;
    sscanf(Do("counts").c_str(), "CONN %d ADMIN %d OP %d LIST %d", &c.conn, &c.admin, &c.op,
           &c.list);
    return c;
  }

 private:
  nitest::Peer peer_;
  std::string port_;
  UcString service_;
};

// A clock the tests move by hand.
inline time_t g_now = 1000000;
inline time_t TestClock() { return g_now; }

class LgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LgGroupReread();
    lg_clock = nullptr;
    lg_timeout = 10000;
    lg_lb_cache_timeout = 60000;
    lg_getj2ee = 0;
    ErrClear();
  }
  void TearDown() override {
    LgGroupReread();
    lg_clock = nullptr;
  }
  void Ok(const std::string &line) { ASSERT_EQ(ms_.Do(line), "OK") << line; }

  // One lookup through LgGroupSncSec (without SNC when snc is false).
  struct Answer {
    int rc = -999;
    std::string addr, release, instance, snc;
    int port = -1;
    int lb = -1;
  };
  Answer Resolve(const std::string &group, bool snc = false) {
    Answer a;
    // Empty until the call writes them: a refused call leaves them alone.
    ZOR_UC addr[46] = {}, release[16] = {}, instance[41] = {}, sncname[257] = {};
    uint16_t port = 0;
    unsigned char lb = 9;
    UcString g = Widen(group);
    if (snc)
      a.rc = LgGroupSncSec(cU("127.0.0.1"), ms_.Service(), g.c_str(), addr, 46, &port, release, 16,
                           sncname, 257, &lb, instance, 41);
    else
      a.rc = LgGroupSec(cU("127.0.0.1"), ms_.Service(), g.c_str(), addr, 46, &port, release, 16,
                        &lb, instance, 41);
    a.addr = Narrow(addr);
    a.release = Narrow(release);
    a.instance = Narrow(instance);
    a.snc = snc ? Narrow(sncname) : "";
    a.port = port;
    a.lb = lb;
    return a;
  }
  FakeLg ms_;
};

}  // namespace lgtest
