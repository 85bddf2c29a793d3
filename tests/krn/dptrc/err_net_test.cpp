// Error information in network form: carried between threads, refused when
// too large (the receiver's own record stays) or malformed (the receiver is
// left without one), and accepted in EBCDIC as a peer of that family sends
// it (iconv CP500 as the oracle).
#include <gtest/gtest.h>

#include "tests/include/uctest.h"
#include "zoruc.h"
#include <iconv.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "krn/dptrc/dptrc.h"
#include "krn/dptrc/err.h"

namespace {

constexpr const ZOR_UC *kNi = cU("NI (network interface)");

std::vector<std::string> Fields() {
  std::vector<std::string> f;
  for (int i = 0; i <= ERR_FLD_EYE_END; ++i) f.emplace_back(Narrow(ErrGetFld(i)));
  return f;
}

std::string RawArea() {
  ZOR_UC *area = nullptr;
  unsigned len = 0;
  ErrGetAttr(&area, &len);
  return area ? Narrow(area, len) : std::string();
}

// Builds a block of NUL-terminated fields.
std::string Block(const std::vector<std::string> &fields) {
  std::string b;
  for (const auto &f : fields) b += f + '\0';
  return b;
}

std::vector<std::string> TwentyOne() {
  std::vector<std::string> f(21);
  f[0] = f[20] = "*ERR*";
  f[1] = "1";
  f[2] = "partner down (route [a]!)";
  f[3] = "-104";
  f[4] = "NI (network interface)";
  f[5] = "721";
  f[14] = "9";
  return f;
}

std::string ToCp500(const std::string &text) {
  iconv_t cd = iconv_open("CP500", "ISO-8859-1");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string out(text.size(), '\0');
  char *in = const_cast<char *>(text.data());
  char *o = &out[0];
  size_t inLeft = text.size(), outLeft = out.size();
  EXPECT_NE(iconv(cd, &in, &inLeft, &o, &outLeft), static_cast<size_t>(-1));
  iconv_close(cd);
  return out;
}

class ErrNet : public ::testing::Test {
 protected:
  void SetUp() override { ErrFree(); }
};

// The thread key of the records is made by whichever thread comes first;
// threads that start at once must each get a record of their own.
TEST_F(ErrNet, FirstUseOnManyThreadsAtOnce) {
  constexpr int kThreads = 16;
  std::atomic<int> ready{0};
  std::vector<std::string> texts(kThreads), counters(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      ErrSet(kNi, 40, cU("nixxi.cpp"), 1, cU("thread %d"), -1, nullptr, i);
      texts[i] = Narrow(ErrGetFld(ERR_FLD_ERROR));
      counters[i] = Narrow(ErrGetFld(ERR_FLD_COUNTER));
      ErrFree();
    });
  for (auto &t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(texts[i], "thread " + std::to_string(i));
    EXPECT_EQ(counters[i], "1");
  }
}

TEST_F(ErrNet, RoundTripBetweenTwoThreads) {
  std::string wire;
  std::vector<std::string> sent;
  std::thread sender([&] {
    ErrSetMyLocation(cU("sender"));
    ErrSet(kNi, 40, cU("nixxi.cpp"), 99, cU("(NI001)connect to %s failed"), -10, cU("attempt %d"),
           cU("hostA"), 3);
    ErrSet(kNi, 40, cU("nixxi.cpp"), 99, cU("(NI001)connect to %s failed"), -10, cU("attempt %d"),
           cU("hostA"), 4);
    sent = Fields();
    char buf[1000];
    unsigned len = 0;
    ASSERT_EQ(ErrCpIntToNet(buf, &len, sizeof buf), ERR_OK);
    wire.assign(buf, len);
    char small[10];
    EXPECT_EQ(ErrCpIntToNet(small, &len, sizeof small), ERR_ECONV);
  });
  sender.join();
  ASSERT_FALSE(wire.empty());

  std::vector<std::string> got;
  std::string counterAfter;
  std::thread receiver([&] {
    ErrSet(kNi, 1, nullptr, 0, cU("own"), 1, nullptr);  // own counter 1
    ASSERT_EQ(ErrCpNetToInt(wire.data(), static_cast<unsigned>(wire.size())), ERR_OK);
    got = Fields();
    ErrSet(kNi, 1, nullptr, 0, cU("own again"), 1, nullptr);
    counterAfter = Narrow(ErrGetFld(ERR_FLD_COUNTER));
  });
  receiver.join();
  EXPECT_EQ(got, sent);
  EXPECT_EQ(sent[ERR_FLD_COUNTER], "2");
  EXPECT_EQ(counterAfter, "2");  // receiving did not count as an error

  unsigned len = 99;
  char buf[16];
  EXPECT_EQ(ErrCpIntToNet(buf, &len, sizeof buf), ERR_OK);  // nothing recorded
  EXPECT_EQ(len, 0u);
}

// A block too large for the area is refused before anything changes; a
// malformed one leaves the receiver without error information, so that its
// own older record cannot pass for the peer's answer.
TEST_F(ErrNet, MalformedBlocksAreRefusedAndClearTheRecord) {
  auto good = TwentyOne();
  auto twenty = good;
  twenty.erase(twenty.begin() + 10);
  auto badTail = good;
  badTail[20] = "*ERX*";
  std::string noFinalNul = Block(good);
  noFinalNul.pop_back();
  const struct {
    const char *name;
    std::string block;
    int want;
    bool kept;
  } cases[] = {
      {"501 bytes", std::string(501, 'a'), ERR_ETOOLARGE, true},
      {"eyecatcher only", std::string("*ERR*\0", 6), ERR_EEYECATCH, false},
      {"empty", std::string(), ERR_EEYECATCH, false},
      {"20 fields", Block(twenty), ERR_EEYECATCH, false},
      {"bad trailing eyecatcher", Block(badTail), ERR_EEYECATCH, false},
      {"no final NUL", noFinalNul, ERR_EEYECATCH, false},
      {"garbage", std::string("\xff\xfe*ERR*", 7), ERR_EEYECATCH, false},
  };
  for (const auto &c : cases) {
    ErrSet(kNi, 40, cU("mine.cpp"), 7, cU("my own error %d"), -1, nullptr, 1);
    const std::string mine = RawArea();
    EXPECT_EQ(ErrCpNetToInt(c.block.data(), static_cast<unsigned>(c.block.size())), c.want)
        << c.name;
    EXPECT_EQ(ErrIsAInfo(), c.kept ? 1 : 0) << c.name;
    EXPECT_EQ(RawArea(), c.kept ? mine : std::string()) << c.name;
  }
  // More than 21 fields is still a record.
  auto more = good;
  more.insert(more.begin() + 20, "extra");
  std::string b = Block(more);
  EXPECT_EQ(ErrCpNetToInt(b.data(), static_cast<unsigned>(b.size())), ERR_OK);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERROR)), "partner down (route [a]!)");
}

TEST_F(ErrNet, EbcdicBlocksAreAccepted) {
  auto fields = TwentyOne();
  std::string ebcdic = ToCp500(Block(fields));
  ASSERT_EQ(static_cast<unsigned char>(ebcdic[0]), 0x5C);
  ASSERT_EQ(static_cast<unsigned char>(ebcdic[1]), 0xC5);
  ASSERT_EQ(ErrCpNetToInt(ebcdic.data(), static_cast<unsigned>(ebcdic.size())), ERR_OK);
  EXPECT_EQ(Fields(), fields);

  // An EBCDIC block is checked like any other.
  fields.pop_back();
  std::string shortBlock = ToCp500(Block(fields));
  EXPECT_EQ(ErrCpNetToInt(shortBlock.data(), static_cast<unsigned>(shortBlock.size())),
            ERR_EEYECATCH);
  EXPECT_EQ(ErrIsAInfo(), 0);
}

// What differs by width: the wire carries UTF-8; the 8-bit width writes
// and reads it as 7-bit text (other characters become "#"), the 16-bit
// width converts it whole.
#if ZOR_UC_WIDTH == 16
constexpr const char *kNonAsciiAfterTheWire = "Gr\xfc\xdf";
#else
constexpr const char *kNonAsciiAfterTheWire = "Gr##";
#endif

TEST_F(ErrNet, NonAsciiTravelsAsReplacement) {
  ErrSet(kNi, 1, nullptr, 0, cU("Gr\xfc\xdf"), 1, nullptr);
  char buf[600];
  unsigned len = 0;
  ASSERT_EQ(ErrCpIntToNet(buf, &len, sizeof buf), ERR_OK);
  ErrClear();
  ASSERT_EQ(ErrCpNetToInt(buf, len), ERR_OK);
  EXPECT_EQ(Narrow(ErrGetFld(ERR_FLD_ERROR)), kNonAsciiAfterTheWire);
}

}  // namespace
