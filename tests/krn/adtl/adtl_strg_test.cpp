// The storage area behind the executor: random sequences of writes,
// creates, deletes, reads and read-alls with the security classes 1, 2 and
// 3 against the Python slot model (tests/peers/adtl_strg_model.py), and the
// cases that show one rule each: set-up, slot choice, frames, long-text
// pieces and their bounds, the dump.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "krn/adtl/adtl.h"
#include "krn/dptrc/dptrc.h"
#include "tests/include/uctest.h"
#include "tests/krn/ad/ad_testutil.h"
#include "tests/krn/ms/ms_testutil.h"
#include "tests/krn/ni/ni_nettest.h"

namespace {

using adtest::Traced;
using mstest::Hex;

void Register() {
  ASSERT_EQ(AdDefOpcode(AD_RZL_STRG, AdXStrg), AD_O_K);
  ASSERT_EQ(AdDefOpcodeSec(AD_RZL_STRG, AdXStrgSec), AD_O_K);
}

// A storage record as it travels (the model's form): the 100 data bytes of
// a record of opcode 21 on the wire.
struct WireRq {
  unsigned char code;
  unsigned char name_len;
  unsigned char value_offset;
  unsigned char value_len;
  char name[20];
  unsigned char value[76];
};
static_assert(sizeof(WireRq) == AD_DATA_LEN);

// A record the builders made, as it goes on the wire.
WireRq ToWire(ADTL_STRG_RQ rq) {
  ADTL_STRG_RQ out;
  std::memset(&out, 0, sizeof out);
  AdCvtRecRzlStrgToExt(&rq, &out);
  WireRq w;
  std::memcpy(&w, &out, sizeof w);
  return w;
}

// One request record through the executor as a client sends it (taken in
// from its wire form, then packed by the block writer); its replies as the
// model prints them ("SERIAL ERRNUM HEX", or "fail RC").
std::vector<std::string> Exec(const WireRq &rq, int sec) {
  AD_REC rec;
  AdInitRec(&rec);
  rec.opcode = AD_RZL_STRG;
  AdCvtRecRzlStrgToInt(&rq, rec.data);
  AD_BLK_HEAD *block = nullptr;
  int len = 0;
  EXPECT_EQ(AdWriteRec(&rec, 1, &block, &len), AD_O_K);
  AD_BLK_HEAD *reply = nullptr;
  int rlen = 0;
  int rc = AdExecBlkConvSec(block, len, &reply, &rlen, 0, sec);
  if (rc != AD_O_K) return {"fail " + std::to_string(rc)};
  std::vector<std::string> out;
  for (int i = 0; i < (rlen - AD_HEAD_SIZE) / AD_REC_SIZE; ++i) {
    const auto *r = reinterpret_cast<const AD_REC_EXT *>(reinterpret_cast<const char *>(reply) +
                                                         AD_HEAD_SIZE + AD_REC_SIZE * i);
    EXPECT_EQ(r->opcode, AD_RZL_STRG);
    EXPECT_EQ(r->executed, 1);
    out.push_back(std::to_string(r->serial) + " " + std::to_string(r->errnum) + " " +
                  Hex(r->data, AD_DATA_LEN));
  }
  return out;
}

std::string State() {
  const ADM_STRG_AREA *a = AdtlArea();
  if (a == nullptr) return "none";
  char buf[128];
  snprintf(buf, sizeof buf, "%d %d %d %d %d %d", a->int_max, a->int_peek, a->text_max, a->text_peek,
           a->ltext_max, a->ltext_peek);
  return buf;
}

void PutBE(unsigned char *p, int v) {
  const auto u = static_cast<uint32_t>(v);
  p[0] = static_cast<unsigned char>(u >> 24);
  p[1] = static_cast<unsigned char>(u >> 16);
  p[2] = static_cast<unsigned char>(u >> 8);
  p[3] = static_cast<unsigned char>(u);
}

// Random requests over a pool of names.
class Gen {
 public:
  Gen(unsigned seed, int pool, bool write_heavy) : rng_(seed), pool_(pool), heavy_(write_heavy) {}

  WireRq Next(int *sec) {
    static const unsigned char kCodes[] = {31, 51, 41, 21, 32, 52, 42, 22, 33, 53, 43, 23, 10,
                                           11, 12, 13, 15, 16, 17, 20, 90, 99, 14, 32, 31, 33};
    static const unsigned char kWrites[] = {31, 51, 32, 52, 32, 31, 33, 41, 42};
    WireRq rq;
    std::memset(&rq, 0, sizeof rq);
    rq.code = heavy_ && Pick(4) != 0 ? kWrites[Pick(sizeof kWrites)] : kCodes[Pick(sizeof kCodes)];
    rq.name_len = 20;
    char name[21];
    snprintf(name, sizeof name, "N%03d                ", Pick(pool_));
    std::memcpy(rq.name, name, 20);
    if (Pick(100) == 0) rq.name[0] = 0;
    for (auto &b : rq.value) b = static_cast<unsigned char>(Pick(256));
    switch (rq.code) {
      case 31:
      case 51:
      case 21:
      case 41: rq.value_len = 10; break;
      case 32:
      case 52:
      case 22:
      case 42:
        rq.value_len = 40;
        if (Pick(3) == 0)
          Group(&rq);
        else
          Printable(rq.value, 76);
        break;
      case 33:
      case 53:
      case 23:
      case 43: {
        static const int kOffsets[] = {0, 70, 140, 150, 200, 201, -1};
        static const int kLens[] = {0, 40, 70, 76, 77, -1};
        int o = kOffsets[Pick(7)], l = kLens[Pick(6)];
        rq.value_offset = static_cast<unsigned char>(o < 0 ? Pick(256) : o);
        rq.value_len = static_cast<unsigned char>(l < 0 ? Pick(256) : l);
        Printable(rq.value, 76);
        break;
      }
      case 12:
      case 13:
        // Text codes: where the system character is 16 bits wide their
        // value travels as UTF-8, which random bytes are not.
        if (sizeof(ZOR_UC) > 1) {
          Printable(rq.value, 76);
          break;
        }
        Frame(&rq);
        break;
      case 10:
      case 11:
      case 15:
      case 16:
      case 17:
      case 20: Frame(&rq); break;
      default: break;
    }
    *sec = 1 + Pick(3);
    return rq;
  }

 private:
  int Pick(size_t n) { return static_cast<int>(rng_() % n); }

  void Printable(unsigned char *p, int n) {
    for (int i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(' ' + Pick(95));
  }

  // A group record: mostly known versions, sometimes 0 or 7.
  void Group(WireRq *rq) {
    static const unsigned char kVersions[] = {1, 2, 3, 4, 1, 2, 3, 4, 0, 7};
    std::memcpy(rq->value, "LG_EYECAT", 9);
    rq->value[9] = kVersions[Pick(sizeof kVersions)];
    Printable(rq->value + 20, 4);  // the release is text
  }

  void Frame(WireRq *rq) {
    static const int kPositions[] = {0, 1, 2, 5, 50, 150, -1, 300};
    static const int kCounts[] = {1, 2, 10, 90, 290, 500, 0, -5, 3};
    rq->value_offset = static_cast<unsigned char>(Pick(5) == 0 ? Pick(256) : 0);
    const bool marked = Pick(7) != 0;
    PutBE(rq->value, marked ? ADTL_READALL_MARKER : 7352);
    PutBE(rq->value + 4, kPositions[Pick(8)]);
    PutBE(rq->value + 8, kCounts[Pick(9)]);
    PutBE(rq->value + 12, ADTL_READALL_MARKER);
  }

  std::mt19937 rng_;
  int pool_;
  bool heavy_;
};

TEST(AdtlStrg, RandomSequencesAgainstTheSlotModel) {
  Register();
  nitest::Peer model({}, nitest::PeerScript("adtl_strg_model.py"));
  // Dumps are written whatever the level: keep them out of the test's output.
  FILE *sink = fopen("/dev/null", "w");
  ASSERT_NE(sink, nullptr);
  FILE *saved_tf = tf;
  tf = sink;
  struct Config {
    unsigned seed;
    int init[3];  // {-1}: no area, the first request sets one up
    int pool;
    int ops;
    bool write_heavy;
    int prefill;  // integer and plain short-text entries written first
  } configs[] = {
      {1, {-1, 0, 0}, 40, 400, false, 0},  {2, {10, 5, 8}, 30, 400, false, 0},
      {3, {0, 100, 3}, 25, 400, false, 0}, {4, {-1, 0, 0}, 260, 900, true, 0},
      {5, {1, 0, 40}, 60, 500, false, 0},  {6, {-1, 0, 0}, 12, 300, false, 0},
      {7, {3, 250, 2}, 420, 900, true, 0}, {8, {0, 0, 5}, 340, 300, false, 320},
  };
  for (const Config &c : configs) {
    AdtlFree();
    if (c.init[0] < 0) {
      model.Send("free");
    } else {
      ASSERT_EQ(AdtlInit(c.init[0], static_cast<unsigned>(c.init[1]), c.init[2]), AD_STRG_OK);
      model.Send("init " + std::to_string(c.init[0]) + " " + std::to_string(c.init[1]) + " " +
                 std::to_string(c.init[2]));
    }
    ASSERT_EQ(model.Line().substr(0, 2), "ok");
    // One request on both sides: the same replies, the same tables.
    auto step = [&](const WireRq &rq, int sec, int op) {
      std::vector<std::string> got = Exec(rq, sec);
      model.Send("rq " + std::to_string(sec) + " " + Hex(&rq, sizeof rq));
      std::vector<std::string> want;
      for (std::string l = model.Line(); l != "end" && !l.empty(); l = model.Line())
        want.push_back(l);
      // Where the system character is 16 bits wide, answers carry what the
      // request brought beyond their own fields as text no more: a failed
      // read-all's last answer (the request's frame under a text answer
      // code) counts by its code and name only, a short-text answer by its
      // name and 40 characters.
      if (sizeof(ZOR_UC) > 1)
        for (auto *lines : {&got, &want})
          for (std::string &l : *lines) {
            const size_t data = l.rfind(' ') + 1;
            if (l.compare(l.find(' ') + 1, 2, "0 ") != 0)
              l.resize(data + 2 * 24);
            else if (l.compare(data, 2, "16") == 0)
              l.resize(data + 2 * 64);
          }
      ASSERT_EQ(got, want) << "seed " << c.seed << " op " << op << " sec " << sec << " request "
                           << Hex(&rq, sizeof rq);
      model.Send("state");
      ASSERT_EQ(State(), model.Line()) << "seed " << c.seed << " op " << op;
    };
    Gen gen(c.seed, c.pool, c.write_heavy);
    for (int i = 0; i < c.prefill; ++i) {
      int sec = 0;
      WireRq rq = gen.Next(&sec);
      char name[20];
      std::memset(name, ' ', sizeof name);
      name[0] = 'P';
      for (int k = 3, v = i; k > 0; --k, v /= 10) name[k] = static_cast<char>('0' + v % 10);
      std::memcpy(rq.name, name, 20);
      rq.code = STRG_TYPE_WRITE_I;
      ASSERT_NO_FATAL_FAILURE(step(rq, 3, -1));
      rq.code = STRG_TYPE_WRITE_C;
      for (auto &b : rq.value) b = static_cast<unsigned char>(' ' + b % 95);  // text
      rq.value[0] = 'x';                                                      // no group record
      ASSERT_NO_FATAL_FAILURE(step(rq, 3, -1));
    }
    for (int op = 0; op < c.ops; ++op) {
      int sec = 0;
      WireRq rq = gen.Next(&sec);
      ASSERT_NO_FATAL_FAILURE(step(rq, sec, op));
    }
  }
  tf = saved_tf;
  fclose(sink);
  AdtlFree();
}

WireRq Rq(unsigned char code, const char *name, const char *text = nullptr) {
  WireRq rq;
  std::memset(&rq, 0, sizeof rq);
  rq.code = code;
  rq.name_len = 20;
  char padded[21];
  snprintf(padded, sizeof padded, "%-20s", name);
  std::memcpy(rq.name, padded, 20);
  if (text != nullptr) std::memcpy(rq.value, text, std::strlen(text));
  return rq;
}

int Errnum(const std::string &reply) { return std::stoi(reply.substr(reply.find(' ') + 1)); }
std::string NameOf(const std::string &reply) {
  std::string hex = reply.substr(reply.rfind(' ') + 1 + 8, 40);
  std::string s;
  for (size_t i = 0; i < hex.size(); i += 2)
    s += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return s;
}
std::string ValueOf(const std::string &reply, size_t n) {
  std::string hex = reply.substr(reply.rfind(' ') + 1 + 48, 2 * n);
  std::string s;
  for (size_t i = 0; i < hex.size(); i += 2)
    s += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return s;
}

TEST(AdtlStrg, SetUpAndSlotChoice) {
  Register();
  AdtlFree();
  std::string trace = Traced(2, [] { ASSERT_EQ(AdtlInit(10, 5, 0), AD_STRG_OK); });
  EXPECT_NE(trace.find("AdtlInit: adjust short text entries to 105"), std::string::npos);
  EXPECT_EQ(State(), "10 0 105 0 0 0");
  EXPECT_EQ(AdtlInit(1, 1, 1), AD_STRG_OK);  // an area exists: nothing changes
  EXPECT_EQ(State(), "10 0 105 0 0 0");

  // A plain text from slot 100, a group record from slot 0.
  ASSERT_EQ(Errnum(Exec(Rq(STRG_TYPE_CREATE_C, "PLAIN", "some text"), 3)[0]), AD_STRG_OK);
  EXPECT_EQ(AdtlArea()->text_peek, 101);
  ASSERT_EQ(Errnum(Exec(Rq(STRG_TYPE_WRITE_C, "GRP", "LG_EYECAT\x01"), 3)[0]), AD_STRG_OK);
  EXPECT_EQ(AdtlArea()->text_tab[0].name[0], 'G');
  EXPECT_EQ(Errnum(Exec(Rq(STRG_TYPE_CREATE_C, "PLAIN", "other"), 3)[0]), AD_RZL_STRG_EXISTS);
  auto read = Exec(Rq(STRG_TYPE_READ_C, "PLAIN"), 1);
  EXPECT_EQ(ValueOf(read[0], 9), "some text");
  // Deleting the highest entry lowers the peek to the next used slot.
  ASSERT_EQ(Errnum(Exec(Rq(STRG_TYPE_DEL_C, "PLAIN"), 2)[0]), AD_STRG_OK);
  EXPECT_EQ(AdtlArea()->text_peek, 1);
  ASSERT_EQ(Errnum(Exec(Rq(STRG_TYPE_DEL_C, "GRP"), 2)[0]), AD_STRG_OK);
  EXPECT_EQ(AdtlArea()->text_peek, 0);

  // Without an area the first request sets up 200, 200 and no long texts;
  // the 201st integer grows the table to 400.
  AdtlFree();
  for (int i = 0; i < 201; ++i) {
    char name[21];
    snprintf(name, sizeof name, "I%d", i);
    ASSERT_EQ(Errnum(Exec(Rq(STRG_TYPE_WRITE_I, name), 3)[0]), AD_STRG_OK);
  }
  EXPECT_EQ(State(), "400 201 200 0 0 0");

  // Refused set-ups leave no area.
  AdtlFree();
  EXPECT_EQ(AdtlInit(-1, 0, 0), AD_STRG_NOT_INITED);
  EXPECT_EQ(AdtlInit(0, 0xFFFFFFFFu, 0), AD_STRG_NOT_INITED);
  EXPECT_EQ(AdtlArea(), nullptr);
  AdtlFree();
}

TEST(AdtlStrg, ReadAllFramesAndTraces) {
  Register();
  AdtlFree();
  ASSERT_EQ(AdtlInit(0, 200, 0), AD_STRG_OK);
  // Used short-text slots 0, 3, 100 and 150.
  for (const char *n : {"G0", "G1", "G2", "G3"}) Exec(Rq(STRG_TYPE_WRITE_C, n, "LG_EYECAT\x02"), 3);
  for (int i = 0; i < 51; ++i) {
    char name[21];
    snprintf(name, sizeof name, "T%d", i);
    Exec(Rq(STRG_TYPE_WRITE_C, name, "x"), 3);
  }
  for (const char *n : {"G1", "G2"}) Exec(Rq(STRG_TYPE_DEL_C, n), 3);
  for (int i = 1; i < 50; ++i) {
    char name[21];
    snprintf(name, sizeof name, "T%d", i);
    Exec(Rq(STRG_TYPE_DEL_C, name), 3);
  }
  ADTL_STRG_RQ rq;
  ASSERT_EQ(AdtlStrgBldRqReadallText2(&rq, 2, 2), AD_STRG_OK);
  auto replies = Exec(ToWire(rq), 1);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(NameOf(replies[0]).substr(0, 3), "T0 ");
  EXPECT_EQ(NameOf(replies[1]).substr(0, 4), "T50 ");
  EXPECT_EQ(Errnum(replies[1]), AD_STRG_OK);

  // Four entries without a frame: four answers and one with 4.
  ASSERT_EQ(AdtlStrgBldRqReadallText(&rq), AD_STRG_OK);
  replies = Exec(ToWire(rq), 3);
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(Errnum(replies[4]), AD_RZL_STRG_NOT_FOUND);

  std::string trace = Traced(2, [&] {
    ASSERT_EQ(AdtlStrgBldRqReadall2(&rq, 0, 500), AD_STRG_OK);
    replies = Exec(ToWire(rq), 2);
  });
  EXPECT_NE(trace.find("AdXStrg: adjust maxElems 500 => 290)"), std::string::npos);
  // Every kind on an area without long texts ends with 2.
  ASSERT_EQ(replies.size(), 5u);
  EXPECT_EQ(Errnum(replies.back()), AD_STRG_INVALID_ARG);

  trace = Traced(2, [&] { replies = Exec(Rq(STRG_TYPE_INVALID, "WHO"), 3); });
  EXPECT_EQ(Errnum(replies[0]), AD_STRG_ERROR);
  EXPECT_NE(trace.find("AdXStrg: Name: WHO"), std::string::npos);
  AdtlFree();
}

TEST(AdtlStrg, LongTextPiecesAndTheirBounds) {
  Register();
  AdtlFree();
  ASSERT_EQ(AdtlInit(0, 0, 2), AD_STRG_OK);
  std::string full;
  for (int i = 0; i < 200; ++i) full += static_cast<char>('A' + i % 26);
  for (int off : {0, 70, 140}) {
    WireRq rq = Rq(STRG_TYPE_WRITE_LC, "LONG");
    rq.value_offset = static_cast<unsigned char>(off);
    rq.value_len = static_cast<unsigned char>(off == 140 ? 60 : 70);
    std::memcpy(rq.value, full.data() + off, rq.value_len);
    ASSERT_EQ(Errnum(Exec(rq, 3)[0]), AD_STRG_OK);
  }
  auto pieces = Exec(Rq(STRG_TYPE_READ_LC, "LONG"), 1);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(ValueOf(pieces[0], 70), full.substr(0, 70));
  EXPECT_EQ(ValueOf(pieces[1], 70), full.substr(70, 70));
  EXPECT_EQ(ValueOf(pieces[2], 76), full.substr(140, 60) + std::string(16, ' '));
  // The cursor lines of each call: the piece length is 0 until a piece was
  // answered, then that piece's; the record number stays 0 for the request.
  std::string trace = Traced(3, [&] { pieces = Exec(Rq(STRG_TYPE_READ_LC, "LONG"), 1); });
  auto values = [&](const std::string &key) {
    std::vector<std::string> v;
    for (size_t at = trace.find(key); at != std::string::npos; at = trace.find(key, at + 1))
      v.push_back(trace.substr(at + key.size(), trace.find('\n', at) - at - key.size()));
    return v;
  };
  EXPECT_EQ(values("  Len "), (std::vector<std::string>{"0", "70", "70"})) << trace;
  EXPECT_EQ(values("  RecNr "), (std::vector<std::string>{"0", "0", "0"})) << trace;

  // Outside the value or beyond the request's value bytes: refused, entry kept.
  struct Case {
    int offset, len, rc;
  } cases[] = {{201, 10, AD_RZL_STRG_ERROR}, {255, 0, AD_RZL_STRG_ERROR},
               {0, 77, AD_RZL_STRG_ERROR},   {10, 255, AD_RZL_STRG_ERROR},
               {200, 0, AD_STRG_OK},         {190, 76, AD_STRG_OK}};
  for (const Case &c : cases) {
    WireRq rq = Rq(STRG_TYPE_WRITE_LC, "EDGE", "0123456789");
    rq.value_offset = static_cast<unsigned char>(c.offset);
    rq.value_len = static_cast<unsigned char>(c.len);
    EXPECT_EQ(Errnum(Exec(rq, 2)[0]), c.rc) << c.offset << "/" << c.len;
  }
  pieces = Exec(Rq(STRG_TYPE_READ_LC, "EDGE"), 3);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(ValueOf(pieces[2], 60).substr(50, 10), "0123456789");
  // The table is full and never grows.
  EXPECT_EQ(Errnum(Exec(Rq(STRG_TYPE_CREATE_LC, "THIRD"), 3)[0]), AD_RZL_STRG_ERROR);
  AdtlFree();
}

TEST(AdtlStrg, DumpIsWrittenWithoutRaisingTheLevel) {
  Register();
  AdtlFree();
  int values[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ADTL_STRG_RQ rq;
  ASSERT_EQ(AdtlStrgBldRqWriteIntg(&rq, cU("CNT                 "), values), AD_STRG_OK);
  Exec(ToWire(rq), 3);
  ASSERT_EQ(AdtlStrgBldRqDump(&rq), AD_STRG_OK);
  std::vector<std::string> replies;
  int level_seen = -1;
  std::string trace = Traced(0, [&] {
    replies = Exec(ToWire(rq), 2);
    level_seen = ct_level;
  });
  EXPECT_EQ(level_seen, 0);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(Errnum(replies[0]), AD_STRG_OK);
  EXPECT_EQ(replies[0].substr(4), Hex(std::string(100, ' ').data(), 100));
  EXPECT_NE(trace.find("-----------  Adm Storage Area  -----------"), std::string::npos);
  EXPECT_NE(
      trace.find("   0 CNT" + std::string(17, ' ') + " [1] [2] [3] [4] [5] [6] [7] [8] [9] [10]"),
      std::string::npos);
  EXPECT_NE(trace.find(" Long text storage : peek=0 max=0"), std::string::npos);

  trace = Traced(0, [&] { replies = Exec(ToWire(rq), 1); });
  EXPECT_EQ(Errnum(replies[0]), AD_RZL_ACCESS_DENIED);
  EXPECT_EQ(trace, "");
  AdtlFree();
}

}  // namespace
