// What the SNC tests of conversations share: setting a name field of an
// entry's snc_data, relaying an initiator's handshake and data to an
// acceptor in memory, and fixtures whose suite runs in the throw-away realm.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "../snc/snc_testutil.h"
#include "cpic_tab_testutil.h"
#include "krn/cpic/cpicsnc.h"
#include "krn/snc/snc.h"
#include "tests/include/uctest.h"
#include "zoruc.h"

inline void SetName(ZOR_UC *field, const char *text) {
  const UcString w = Widen(text);
  strcpy_sUc(field, 257, w.c_str());
}

// Relays until the initiator's data go out protected; the acceptor's user
// data come back in *got. False on any SNC error.
inline bool Relay(SNC_HDL ini, SNC_HDL acc, const std::string &data, std::string *got) {
  for (int round = 0; round < 8; ++round) {
    unsigned char done = 0;
    const void *obuf = nullptr;
    int oused = 0;
    if (SncProcessOutput(ini, data.data(), static_cast<int>(data.size()), &done, &obuf, &oused) !=
        SNCERR_OK)
      return false;
    std::string frame(static_cast<const char *>(obuf), static_cast<size_t>(oused));
    bool toAcceptor = true;
    while (!frame.empty()) {
      const void *d = nullptr, *b = nullptr;
      int dl = 0, bl = 0;
      if (SncProcessInput(toAcceptor ? acc : ini, frame.data(), static_cast<int>(frame.size()), &d,
                          &dl, &b, &bl) != SNCERR_OK)
        return false;
      if (done && toAcceptor) {
        got->assign(static_cast<const char *>(d), static_cast<size_t>(dl));
        return true;
      }
      frame.assign(static_cast<const char *>(b), static_cast<size_t>(bl));
      toAcceptor = !toAcceptor;
    }
  }
  return false;
}

// Two conversations of this process whose SNC sessions stand: client as
// initiator towards the realm's service, server as its acceptor, after a
// first block relayed. False when a step fails.
inline bool SncConversationPair(const char *clientId, const char *serverId, CONV_PROTO **client,
                                CONV_PROTO **server) {
  *client = TakeConv(Id(clientId));
  *server = TakeConv(Id(serverId));
  if (*client == nullptr || *server == nullptr) return false;
  SetName((*client)->snc_data->partnername, "\"p:zorsrv/host1@ZOR.TEST\"");
  SetName((*server)->snc_data->myname, "\"p:zorsrv/host1@ZOR.TEST\"");
  if (STISncInit(*client, 1) != CM_OK || STISncInit(*server, 2) != CM_OK) return false;
  std::string got;
  return Relay((*client)->snc_hdl, (*server)->snc_hdl, "before the data", &got);
}

// A fixture Base whose suite runs in the throw-away Kerberos realm: the
// realm is made before Base's suite starts its peers, so they share its
// environment; a test skips when the realm could not be made. No SNC
// setting of the environment reaches the tests.
template <class Base>
class WithSncRealm : public Base {
 protected:
  static void SetUpTestSuite() {
    realm_ = new SncRealm();
    Base::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    Base::TearDownTestSuite();
    SncForget();
    STISncReset();
    delete realm_;
    realm_ = nullptr;
  }
  void SetUp() override {
    if (!realm_->skip.empty()) GTEST_SKIP() << realm_->skip;
    for (const char *name :
         {"SNC_MODE", "SNC_PARTNERNAME", "SNC_MYNAME", "SNC_QOP", "SNC_ROLE", "SNC_LIB"})
      unsetenv(name);
    Base::SetUp();
  }
  static inline SncRealm *realm_ = nullptr;
};
