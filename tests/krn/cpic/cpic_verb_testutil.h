// A conversation of the verbs over a scripted gateway connection: a taken
// entry with the scripted read and write functions, answers with the
// receive indicators, and the written requests taken apart.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cpic_gwio_testutil.h"
#include "cpic_tab_testutil.h"
#include "krn/cpic/cpicverb.h"
#include "krn/dptrc/err.h"
#include "tests/include/uctest.h"

// An answer of request 9 with dataLength bytes (1, 2, 3, ...) and the
// indicators; claimed is the received length the header states (-1: the
// data length).
inline std::vector<unsigned char> Answer(unsigned appcRc, int dataLength, int dataReceived = 2,
                                         int status = 0, long long claimed = -1) {
  std::vector<unsigned char> m = Response(appcRc, 0, 0, dataLength);
  GwPut32(m.data() + 52, static_cast<uint32_t>(dataReceived));
  GwPut32(m.data() + 56, static_cast<uint32_t>(claimed < 0 ? dataLength : claimed));
  GwPut32(m.data() + 60, static_cast<uint32_t>(status));
  return m;
}

inline uint32_t At32(const std::vector<unsigned char> &m, size_t at) {
  return at + 4 <= m.size() ? GwGet32(m.data() + at) : 0xFFFFFFFFu;
}

// The formatted text and detail of the thread's error information.
inline std::string ErrText() {
  std::string s;
  if (const ZOR_UC *t = ErrGetFld(ERR_FLD_ERROR)) s += Narrow(UcString(t));
  s += " | ";
  if (const ZOR_UC *t = ErrGetFld(ERR_FLD_DETAIL)) s += Narrow(UcString(t));
  return s;
}

class VerbConv : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshCpicLayer();
    g_clock = 1000;
    CpicIoSetClock(ScriptClock);
    int rc = -1;
    ASSERT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
    e = TakeConv(Id("VERB0001"));
    ASSERT_NE(e, nullptr);
    AttachScript(e, &script);
    e->close_fn = [](NI_HDL, int) { return 0; };
    e->timeout = -1;
    e->timeout_set = 1;
  }
  void TearDown() override {
    CpicIoSetClock(nullptr);
    g_script = nullptr;
    CpicProExit();
  }
  void Queue(std::vector<unsigned char> m) { script.steps.push_back({0, std::move(m), -1}); }
  const char *id() const { return conv.b; }
  bool Gone() const { return STISearchConv(conv.b, 0, 0) == nullptr; }
  int Send(int length, const unsigned char *data = nullptr) {
    std::vector<unsigned char> bytes(static_cast<size_t>(std::max(length, 1)), 0x41);
    int rts = -1;
    return STSEND(id(), data != nullptr ? data : bytes.data(), &length, &rts, nullptr);
  }
  int Receive(int requested, std::vector<unsigned char> *into = nullptr) {
    buffer.assign(static_cast<size_t>(std::max(requested, 1)), 0xEE);
    int dr = -1, sr = -1, rts = -1;
    received = -1;
    const int result = STRCV(id(), buffer.data(), &requested, &dr, &received, &sr, &rts, nullptr);
    data_received = dr;
    status_received = sr;
    if (into != nullptr) into->assign(buffer.begin(), buffer.begin() + std::max(received, 0));
    return result;
  }

  Id conv{"VERB0001"};
  GwScript script;
  CONV_PROTO *e = nullptr;
  std::vector<unsigned char> buffer;
  int received = -1, data_received = -1, status_received = -1;
};
