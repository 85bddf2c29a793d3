// Helpers of the message-server client's tests: the Python peers (the
// reference of the header layouts and the fake message server) and hex.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krn/ms/msint.h"
#include "tests/include/traced.h"
#include "tests/include/uctest.h"
#include "tests/krn/ni/ni_nettest.h"

namespace mstest {

inline std::string Hex(const void *data, size_t n) {
  static const char *d = "0123456789abcdef";
  const unsigned char *p = static_cast<const unsigned char *>(data);
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

inline std::vector<ZOR_RAW> Unhex(const std::string &h) {
  std::vector<ZOR_RAW> v;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    v.push_back(static_cast<ZOR_RAW>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return v;
}

// The reference of the layouts: "out V HEX", "in HEX", "dump HEX".
class Ref {
 public:
  Ref() : peer_({"ref"}, nitest::PeerScript("fake_msgserver.py")) {}
  std::string Ask(const std::string &line) {
    peer_.Send(line);
    return peer_.Line();
  }
  std::vector<std::string> Dump(const std::string &hex) {
    peer_.Send("dump " + hex);
    std::vector<std::string> rows;
    for (std::string l = peer_.Line(); l.rfind("ROW ", 0) == 0; l = peer_.Line())
      rows.push_back(l.substr(4));
    return rows;
  }

 private:
  nitest::Peer peer_;
};

// The fake message server on a port of the loopback.
class FakeMs {
 public:
  FakeMs() : peer_({"serve"}, nitest::PeerScript("fake_msgserver.py")) {
    port_ = peer_.Value("PORT");
  }
  const std::string &Port() const { return port_; }
  UcString Service() const { return Widen(port_); }
  std::string Do(const std::string &line) {
    peer_.Send(line);
    return peer_.Line();
  }
  // A command whose answer comes once the client has acted.
  void Start(const std::string &line) { peer_.Send(line); }
  std::string Result() { return peer_.Line(); }

 private:
  nitest::Peer peer_;
  std::string port_;
};

// What was written to a file, read from its start; the file is closed.
inline std::string FileText(FILE *file) {
  std::string bytes;
  rewind(file);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, file)) > 0) bytes.append(buf, n);
  fclose(file);
  return TraceText(bytes);
}

// The trace lines fn writes at the given level (TracedTo).
template <typename F>
std::string Traced(int level, F fn) {
  return TracedTo(tf, ct_level, level, fn);
}

// The fields of a "MSG" line of the fake server.
struct Msg {
  int len = -1, version = -1, mserrno = 0, msiflag = -1, msflag = -1, msgtype = -1, domain = -1;
  std::string fromserv, key, toname, fromname, data;
};
inline Msg ParseMsg(const std::string &line) {
  Msg m;
  char to[256] = {0}, serv[64] = {0}, key[64] = {0};
  if (line.rfind("MSG ", 0) != 0) return m;
  std::string big;
  big.assign(line.size() + 1, '\0');
  if (sscanf(line.c_str(), "MSG %d %d %d %d %d %d %d %63s %63s %255s %s", &m.len, &m.version,
             &m.mserrno, &m.msiflag, &m.msflag, &m.msgtype, &m.domain, serv, key, to,
             big.data()) != 11)
    return m;
  m.fromserv = serv;
  m.key = key;
  std::string names = to;
  size_t bar = names.find('|');
  m.toname = names.substr(0, bar);
  m.fromname = bar == std::string::npos ? "" : names.substr(bar + 1);
  m.data = big.c_str();
  return m;
}

// An IPv4 address in its mapped IPv6 form, as the client keeps addresses.
inline NI_NODEADDR Mapped(ZOR_RAW a, ZOR_RAW b, ZOR_RAW c, ZOR_RAW d) {
  NI_NODEADDR n{};
  n.addr[10] = n.addr[11] = 0xFF;
  n.addr[12] = a;
  n.addr[13] = b;
  n.addr[14] = c;
  n.addr[15] = d;
  return n;
}

// The default connection attached to a fake message server under the
// given client name; each test scripts the server's further answers.
class AttachedClient : public ::testing::Test {
 protected:
  explicit AttachedClient(const ZOR_UC *name = cU("client_a")) : name_(name) {}
  void SetUp() override {
    ASSERT_EQ(MsInit(), 0);
    MsIReset(MsGetMyConn());
    Attach();
  }
  void Attach() {
    ms_.Start("accept");
    ms_.Start("recv");
    ms_.Start("answer");
    ASSERT_EQ(MsAttach(name_, cU("-"), MS_DIA, cU("127.0.0.1"), ms_.Service().c_str()), 0);
    for (int i = 0; i < 3; ++i) ms_.Result();
  }
  // As an owner does before its next question when the client dropped the
  // connection (the logon groups do so).
  void AttachAgain() {
    if (!MsIsAttached()) Attach();
  }
  void TearDown() override { MsIReset(MsGetMyConn()); }
  // One exchange: the server answers data (hex) to the next request.
  void Answer(const std::string &data) {
    ms_.Start("recv");
    ms_.Start("answer toname=_ data=" + data);
  }
  // The data of the request the server received for it.
  std::string Sent() {
    std::string d = ParseMsg(ms_.Result()).data;
    ms_.Result();
    return d;
  }
  const ZOR_UC *name_;
  FakeMs ms_;
};

}  // namespace mstest
