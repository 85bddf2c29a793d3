// Receives of SNC-protected answers against the throw-away Kerberos realm:
// an answer that unwraps to more than the caller asked for is handed out in
// pieces from memory, with the answer's own indicators on the last piece;
// a partner-name read in between leaves the pieces still held as they are.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "../snc/snc_testutil.h"
#include "cpic_snc_testutil.h"
#include "cpic_verb_testutil.h"
#include "krn/cpic/cpicchar.h"
#include "krn/cpic/cpicdeal.h"
#include "krn/cpic/cpicsnc.h"

namespace {

TEST(VerbSnc, ABigAnswerIsHandedOutInPiecesWithoutFurtherRequests) {
  FreshCpicLayer();
  for (const char *name :
       {"SNC_MODE", "SNC_PARTNERNAME", "SNC_MYNAME", "SNC_QOP", "SNC_ROLE", "SNC_LIB"})
    unsetenv(name);
  int rc = 0;
  ASSERT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
  SncRealm realm;
  if (!realm.skip.empty()) GTEST_SKIP() << realm.skip;
  CONV_PROTO *client = nullptr, *server = nullptr;
  ASSERT_TRUE(SncConversationPair("SNCVERB1", "SNCVERB2", &client, &server));
  // The partner's 5000 bytes, protected, behind an answer header.
  std::string plain(5000, '\0');
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 7);
  unsigned char done = 0;
  const void *frame = nullptr;
  int frameLen = 0;
  ASSERT_EQ(SncProcessOutput(server->snc_hdl, plain.data(), 5000, &done, &frame, &frameLen),
            SNCERR_OK);
  std::vector<unsigned char> answer = Answer(CM_OK, frameLen, 2, 1);
  memcpy(answer.data() + 80, frame, static_cast<size_t>(frameLen));
  GwScript script;
  AttachScript(client, &script);
  client->buffer_state = CPIC_BUFFER_DISABLED;
  client->timeout_set = 1;
  client->timeout = -1;
  script.steps.push_back({0, answer, -1});
  struct Piece {
    int length, dataReceived, status;
  } pieces[] = {{2000, 3, 0}, {2000, 3, 0}, {1000, 2, 1}};
  std::string all;
  for (const Piece &p : pieces) {
    std::vector<unsigned char> buf(2000);
    int requested = 2000, dr = -1, rl = -1, sr = -1, rts = -1;
    EXPECT_EQ(STRCV(Id("SNCVERB1").b, buf.data(), &requested, &dr, &rl, &sr, &rts, nullptr), CM_OK);
    EXPECT_EQ(rl, p.length);
    EXPECT_EQ(dr, p.dataReceived);
    EXPECT_EQ(sr, p.status);
    all.append(reinterpret_cast<const char *>(buf.data()), static_cast<size_t>(std::max(rl, 0)));
  }
  EXPECT_EQ(all, plain);
  // Only the first call talked to the gateway.
  ASSERT_EQ(script.written.size(), 1u);
  EXPECT_EQ(At32(script.written[0], 48), static_cast<uint32_t>(CPIC_SNC_RECEIVE_MAX));
  EXPECT_EQ(script.reads, 1);
  // A receive of length 0 while data are held keeps them.
  script.steps.push_back({0, answer, -1});
  std::vector<unsigned char> buf(2000);
  int requested = 10, dr, rl, sr, rts;
  ASSERT_EQ(STRCV(Id("SNCVERB1").b, buf.data(), &requested, &dr, &rl, &sr, &rts, nullptr), CM_OK);
  requested = 0;
  EXPECT_EQ(STRCV(Id("SNCVERB1").b, buf.data(), &requested, &dr, &rl, &sr, &rts, nullptr), CM_OK);
  EXPECT_EQ(rl, 0);
  EXPECT_EQ(client->snc_avail, 4990);
  // And a send is refused while they wait.
  int length = 1;
  EXPECT_EQ(STSEND(Id("SNCVERB1").b, buf.data(), &length, &rts, nullptr), CM_PROGRAM_STATE_CHECK);
  // The partner's name read meanwhile lands behind them, not over them.
  // (an answer longer than its name, reaching over the bytes still held)
  std::vector<unsigned char> name = Answer(CM_OK, 64);
  std::copy_n("PARTNER", 7, name.begin() + 80);
  GwPut32(name.data() + 48, 7);
  script.steps.push_back({0, name, -1});
  ZOR_UC tp[CPIC_TP_NAME_MAX];
  int tpLength = 0;
  EXPECT_EQ(STETPN(Id("SNCVERB1").b, tp, &tpLength, nullptr), CM_OK);
  EXPECT_EQ(Narrow(tp, static_cast<size_t>(tpLength)), "PARTNER");
  buf.assign(5000, 0);
  requested = 5000;
  ASSERT_EQ(STRCV(Id("SNCVERB1").b, buf.data(), &requested, &dr, &rl, &sr, &rts, nullptr), CM_OK);
  ASSERT_EQ(rl, 4990);
  EXPECT_TRUE(std::string(reinterpret_cast<const char *>(buf.data()), 4990) == plain.substr(10))
      << "the held bytes were overwritten";
  // Both sessions end with their conversations.
  client->close_fn = [](NI_HDL, int) { return 0; };
  STIDEAL(client);
  STIDEAL(server);
  g_script = nullptr;
  CpicProExit();
}

}  // namespace
