// Executing admin blocks: the replies of the handler table, more than one
// reply per request, skipped records, the header checks before any copy, the
// reply area fed back as input, EBCDIC headers (glibc iconv IBM037 as the
// oracle), the counters, hooks and registration refusals.
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <iconv.h>

#include "krn/ad/ad.h"
#include "krn/dptrc/dptrc.h"
#include "tests/include/uctest.h"
#include "tests/krn/ad/ad_testutil.h"

namespace {

// Opcodes whose data are one text field of 100 characters (handlers see
// the same text in either width).
constexpr unsigned char kOpA = 28;
constexpr unsigned char kOpB = 29;
// The opcodes as text, so that expected Head4 strings are built from the constants and follow if
// kOpA or kOpB changes.
const std::string kA = std::to_string(kOpA);
const std::string kB = std::to_string(kOpB);

// Builds a request as the header plus the given records. INT_MIN for count_field means the true
// record count; another value goes into the header as it is, so a test can make the header
// disagree with the bytes that follow. -1 could not serve as the default because it is itself a
// tested count.
std::vector<char> Block(const std::vector<AD_REC_EXT> &recs, int count_field = INT_MIN) {
  std::vector<char> v(AD_HEAD_SIZE + AD_REC_SIZE * recs.size());
  auto *h = reinterpret_cast<AD_BLK_HEAD *>(v.data());
  // The 12 bytes are the 11 characters and the terminating zero of the literal.
  std::memcpy(h->eyecatcher, "AD-EYECATCH", 12);
  h->version = 1;
  h->type = AD_REQUEST;
  AdNumToUtf8(104, h->rec_size, 11);
  AdNumToUtf8(count_field == INT_MIN ? static_cast<int>(recs.size()) : count_field, h->rec_count,
              11);
  // For an empty list, data() may be null, which memcpy must not get even with length 0.
  if (!recs.empty()) std::memcpy(v.data() + AD_HEAD_SIZE, recs.data(), AD_REC_SIZE * recs.size());
  return v;
}

// The text is copied without its terminating zero, so the bytes behind it keep what AdInitRecExt
// put there. It may be at most the 100 bytes of the data field; nothing checks this.
AD_REC_EXT Ext(unsigned char opcode, unsigned char executed = 0, const char *data = "") {
  AD_REC_EXT r;
  AdInitRecExt(&r);
  r.opcode = opcode;
  r.executed = executed;
  std::memcpy(r.data, data, std::strlen(data));
  return r;
}

// Record i starts at 36 + 104 * i, so record 1 is at byte 140. The index is not checked against
// the header, so tests compare the reply length first. The reference points into the reply area
// itself and shows other data once a later execution has written there.
const AD_REC_EXT &RecAt(const AD_BLK_HEAD *b, int i) {
  return *reinterpret_cast<const AD_REC_EXT *>(reinterpret_cast<const char *>(b) + AD_HEAD_SIZE +
                                               AD_REC_SIZE * i);
}

// Gives "opcode,serial,executed,errnum". std::to_string promotes the single bytes to int, so they
// come out as numbers and not as characters.
std::string Head4(const AD_REC_EXT &r) {
  return std::to_string(r.opcode) + "," + std::to_string(r.serial) + "," +
         std::to_string(r.executed) + "," + std::to_string(r.errnum);
}

// The default class 3 runs the handlers entered with AdDefOpcode; classes 1 and 2 run those of
// AdDefOpcodeSec.
int Exec(const std::vector<char> &v, AD_BLK_HEAD **reply, int *len, char conv = 0, int sec = 3) {
  return AdExecBlkConvSec(reinterpret_cast<const AD_BLK_HEAD *>(v.data()),
                          static_cast<int>(v.size()), reply, len, conv, sec);
}

using adtest::Traced;

// Handlers of the tests.
int g_calls = 0;
// Tests set this to -1, a class none of them passes, so a -1 afterwards shows that SecRecorder was
// not entered.
int g_last_sec = -1;
char g_seen_more[8];

// Works on system characters, not bytes, as the data arrive already converted to the internal
// layout. Setting more to 3 ends the request after this one reply.
int CopyUpper(const void *request, void *reply, char *more) {
  const auto *in = static_cast<const ZOR_UC *>(request);
  auto *out = static_cast<ZOR_UC *>(reply);
  for (int i = 0; i < AD_DATA_LEN; ++i)
    out[i] = (in[i] >= 'a' && in[i] <= 'z') ? in[i] - 32 : in[i];
  *more = 3;
  // A handler's return value becomes errnum of the reply, here 0; ThreeReplies and SecRecorder
  // return 7 and 5 so that their replies can be told apart.
  return 0;
}

// Asks for more twice, then finishes.
int ThreeReplies(const void *, void *reply, char *more) {
  // Records the value of more on entry, before it is overwritten: 1 on the first call for a
  // request, 2 on a call that follows a request for more. The bound keeps extra calls from writing
  // past the array.
  if (g_calls < 8) g_seen_more[g_calls] = *more;
  ++g_calls;
  // g_calls is already incremented, so starting from 0 the replies begin with '1', '2' and '3'. A
  // test must reset g_calls first, or the handler finishes too early.
  static_cast<ZOR_UC *>(reply)[0] = static_cast<ZOR_UC>('0' + g_calls);
  *more = g_calls < 3 ? 2 : 3;
  return 7;
}

// Never finishes, so the executor goes on adding replies until its area is full.
int Endless(const void *, void *, char *more) {
  *more = 2;
  return 0;
}

int SecRecorder(const void *, void *, char *more, int sec) {
  g_last_sec = sec;
  *more = 3;
  return 5;
}

int g_begin = 0, g_end = 0;
void Begin(int) { ++g_begin; }
void End(int) { ++g_end; }

// First in the file: the echo handler is entered by the first registration
// of the process, and AdClearOpcodes does not enter it again (so a repeated
// run of the test finds no echo).
TEST(AdExec, FirstRegistrationEntersTheEcho) {
  static int runs = 0;
  const bool first = runs++ == 0;
  // Opcode 5 itself is not executed here; the registration is made for its side effect on AD_ECHO.
  ASSERT_EQ(AdDefOpcode(5, CopyUpper), AD_O_K);
  AD_BLK_HEAD *reply = nullptr;
  int len = 0;
  ASSERT_EQ(Exec(Block({Ext(AD_ECHO, 0, "echo me")}), &reply, &len), AD_O_K);
  ASSERT_EQ(len, 140);
  EXPECT_EQ(Head4(RecAt(reply, 0)), first ? "14,0,1,0" : "14,0,1,1");
  EXPECT_EQ(std::string(RecAt(reply, 0).data, 100),
            (first ? "echo me" : "") + std::string(first ? 93 : 100, ' '));
  // Preset to 9 so that the zeros below are known to be written by the call. The count is 0
  // although the echo may just have run, because statistics are not switched on in this test.
  int counts[2] = {9, 9};
  EXPECT_EQ(AdAccessOpcode(AD_ECHO, 2, counts), AD_O_K);
  EXPECT_EQ(counts[0], 0);
  EXPECT_EQ(counts[1], 0);
  AdClearOpcodes();
  ASSERT_EQ(AdDefOpcode(5, CopyUpper), AD_O_K);
  ASSERT_EQ(Exec(Block({Ext(AD_ECHO)}), &reply, &len), AD_O_K);
  EXPECT_EQ(RecAt(reply, 0).errnum, 1);  // no handler any more
  AdClearOpcodes();
}

TEST(AdExec, EmptyTableAnswersSelfIdentAndRefusesTheRest) {
  // The handler table is shared by the whole process. Clearing it first also removes what an
  // earlier test left behind if a failed ASSERT made it return before its own clearing.
  AdClearOpcodes();
  AD_REC r;
  AdInitRec(&r);
  r.opcode = AD_TIMEINFO;
  AD_BLK_HEAD *req = nullptr;
  int req_len = 0;
  ASSERT_EQ(AdWriteRec(&r, 1, &req, &req_len), AD_O_K);
  AD_BLK_HEAD *reply = nullptr;
  int len = 0;
  std::string trace = Traced(1, [&] { ASSERT_EQ(AdExecBlk(req, req_len, &reply, &len), AD_O_K); });
  // 36 + 2 * 104: one record was passed to AdWriteRec but two are answered, the first with opcode
  // 60, which succeeds without a registered handler. Blocks made by Block() carry no such extra
  // record.
  ASSERT_EQ(len, 244);
  EXPECT_EQ(reply->type, AD_REPLY);
  EXPECT_EQ(std::string(reply->rec_size, 11), "        104");
  EXPECT_EQ(std::string(reply->rec_count, 11), "          2");
  EXPECT_EQ(Head4(RecAt(reply, 0)), "60,0,1,0");
  EXPECT_EQ(Head4(RecAt(reply, 1)), "8,0,1,1");
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(std::string(RecAt(reply, i).data, 100), std::string(100, ' '));
  EXPECT_NE(trace.find("AdIExecBlkConv: can't exec opcode 8 (AD_TIMEINFO)"), std::string::npos);

  // A block of its header alone answers with a header alone.
  ASSERT_EQ(Exec(Block({}), &reply, &len), AD_O_K);
  EXPECT_EQ(len, 36);
  EXPECT_EQ(std::string(reply->rec_count, 11), "          0");
}

TEST(AdExec, SkipsExecutedAndHighOpcodes) {
  AdClearOpcodes();
  ASSERT_EQ(AdDefOpcode(kOpA, CopyUpper), AD_O_K);
  ASSERT_EQ(AdDefOpcode(kOpB, CopyUpper), AD_O_K);
  AD_BLK_HEAD *reply = nullptr;
  int len = 0;
  // Four records but one reply: the executed one is skipped, and 120 and 255 get no reply at all.
  // This differs from an opcode within the table that has no handler, which is answered with
  // errnum 1.
  auto v = Block({Ext(kOpA, 1, "done"), Ext(120), Ext(kOpB, 0, "abc"), Ext(255)});
  std::string trace = Traced(2, [&] { ASSERT_EQ(Exec(v, &reply, &len), AD_O_K); });
  ASSERT_EQ(len, 140);
  EXPECT_EQ(Head4(RecAt(reply, 0)), kB + ",0,1,0");
  EXPECT_EQ(std::string(RecAt(reply, 0).data, 4), "ABC ");
  EXPECT_NE(trace.find("skip record 0, already executed"), std::string::npos);
  EXPECT_NE(trace.find("can't exec opcode 120 (AD_OPCODE_120)"), std::string::npos);
  AdClearOpcodes();
}

TEST(AdExec, MoreRepliesCountersAndHooks) {
  AdClearOpcodes();
  ASSERT_EQ(AdDefOpcode(kOpA, ThreeReplies), AD_O_K);
  ASSERT_EQ(AdRegisterExtStat(Begin, 0), AD_O_K);
  ASSERT_EQ(AdRegisterExtStat(End, 1), AD_O_K);
  AdActivateStat();
  g_calls = g_begin = g_end = 0;
  AD_BLK_HEAD *reply = nullptr;
  int len = 0;
  ASSERT_EQ(Exec(Block({Ext(kOpA), Ext(kOpB)}), &reply, &len), AD_O_K);
  // Three replies from ThreeReplies and one refusal for kOpB.
  ASSERT_EQ(len, 36 + 4 * 104);
  for (int i = 0; i < 3; ++i) {
    // The serial numbers the replies to one request, 0 to 2, and starts at 0 again for the next
    // record.
    EXPECT_EQ(Head4(RecAt(reply, i)), kA + "," + std::to_string(i) + ",1,7");
    EXPECT_EQ(RecAt(reply, i).data[0], '1' + i);
  }
  EXPECT_EQ(g_seen_more[0], 1);
  EXPECT_EQ(g_seen_more[1], 2);
  EXPECT_EQ(g_seen_more[2], 2);
  EXPECT_EQ(Head4(RecAt(reply, 3)), kB + ",0,1,1");
  // The hooks run once per request record: not once per reply, and also for kOpB, which has no
  // handler.
  EXPECT_EQ(g_begin, 2);
  EXPECT_EQ(g_end, 2);

  int counts[2] = {-1, -1};
  ASSERT_EQ(AdAccessOpcode(kOpA, 2, counts), AD_O_K);
  // One request counts once, although its handler was called three times.
  EXPECT_EQ(counts[0], 1);
  EXPECT_EQ(counts[1], 0);
  // Without a plain handler nothing is told; a bad action on a handled
  // opcode is refused with both counts 0.
  ASSERT_EQ(AdAccessOpcode(kOpB, 2, counts), AD_O_K);
  EXPECT_EQ(counts[0], 0);
  counts[0] = counts[1] = 4;
  EXPECT_EQ(AdAccessOpcode(kOpA, 7, counts), ADEINVAL);
  EXPECT_EQ(counts[0], 0);
  EXPECT_EQ(counts[1], 0);
  // Action 1 clears the count that action 2 reads: it was 1 above and is 0 now.
  ASSERT_EQ(AdAccessOpcode(kOpA, 1, counts), AD_O_K);
  ASSERT_EQ(AdAccessOpcode(kOpA, 2, counts), AD_O_K);
  EXPECT_EQ(counts[0], 0);

  // Off again: executions are not counted, and null hooks are not called.
  AdDeactivateStat();
  ASSERT_EQ(AdRegisterExtStat(nullptr, 0), AD_O_K);
  ASSERT_EQ(AdRegisterExtStat(nullptr, 1), AD_O_K);
  g_calls = 0;
  ASSERT_EQ(Exec(Block({Ext(kOpA)}), &reply, &len), AD_O_K);
  ASSERT_EQ(AdAccessOpcode(kOpA, 2, counts), AD_O_K);
  EXPECT_EQ(counts[0], 0);
  EXPECT_EQ(g_begin, 2);
  AdClearOpcodes();
}

TEST(AdExec, SecurityClassPicksTheHandler) {
  AdClearOpcodes();
  ASSERT_EQ(AdDefOpcode(kOpA, CopyUpper), AD_O_K);
  // kOpA has a handler of each kind, so errnum shows which one ran: 5 from SecRecorder, 0 from
  // CopyUpper. kOpB is registered with a null handler, which is answered like no handler at all.
  ASSERT_EQ(AdDefOpcodeSec(kOpA, SecRecorder), AD_O_K);
  ASSERT_EQ(AdDefOpcodeSec(kOpB, nullptr), AD_O_K);
  AD_BLK_HEAD *reply = nullptr;
  int len = 0;
  auto v = Block({Ext(kOpA, 0, "x"), Ext(kOpB)});
  for (int sec : {1, 2}) {
    g_last_sec = -1;
    ASSERT_EQ(Exec(v, &reply, &len, 0, sec), AD_O_K);
    EXPECT_EQ(g_last_sec, sec);
    EXPECT_EQ(Head4(RecAt(reply, 0)), kA + ",0,1,5");
    EXPECT_EQ(Head4(RecAt(reply, 1)), kB + ",0,1,1");
  }
  g_last_sec = -1;
  // This entry point takes no security class and runs the plain handler.
  ASSERT_EQ(AdExecBlkConv(reinterpret_cast<const AD_BLK_HEAD *>(v.data()),
                          static_cast<int>(v.size()), &reply, &len, 0),
            AD_O_K);
  EXPECT_EQ(g_last_sec, -1);
  EXPECT_EQ(Head4(RecAt(reply, 0)), kA + ",0,1,0");
  EXPECT_EQ(RecAt(reply, 0).data[0], 'X');
  AdClearOpcodes();
}

// Every refused block leaves the outputs as they were.
TEST(AdExec, HeaderChecksBeforeAnyCopy) {
  AdClearOpcodes();
  // 36 + 3 * 104 = 348 bytes, the length given for cases that spoil one header field only.
  auto good = Block({Ext(kOpA), Ext(kOpA), Ext(kOpA)});
  struct Case {
    const char *what;
    std::vector<char> block;
    int length;
  };
  std::vector<Case> cases;
  auto eye = good;
  eye[2] = 'x';
  cases.push_back({"eyecatcher", eye, 348});
  auto ver = good;
  ver[12] = 2;
  cases.push_back({"version", ver, 348});
  auto size = good;
  // Offset 14 is rec_size, behind the 12 bytes of eyecatcher, the version and the type.
  AdNumToUtf8(100, size.data() + 14, 11);
  cases.push_back({"record size", size, 348});
  cases.push_back({"count 3 in 244 bytes", good, 244});
  // One byte less than a header.
  cases.push_back({"short", good, 35});
  cases.push_back({"negative length", good, -1});
  auto neg = Block({}, -1);
  cases.push_back({"count -1", neg, 36});
  // 536870913 x 104 wraps to 104 in 32 bits.
  auto wrap = Block({Ext(kOpA)}, 536870913);
  // 140 is 36 + 104, the length a product wrapped to 32 bits would call for, so the case passes
  // only if the check does not wrap.
  cases.push_back({"wrapping count", wrap, 140});
  for (const Case &c : cases) {
    // Marker values, compared but never dereferenced, to show that a refusal writes neither
    // output.
    AD_BLK_HEAD *reply = reinterpret_cast<AD_BLK_HEAD *>(0x1);
    int len = 77;
    std::string trace = Traced(1, [&] {
      EXPECT_EQ(
          AdExecBlk(reinterpret_cast<const AD_BLK_HEAD *>(c.block.data()), c.length, &reply, &len),
          ADEHEAD_DESTROYED)
          << c.what;
    });
    EXPECT_EQ(reply, reinterpret_cast<AD_BLK_HEAD *>(0x1)) << c.what;
    EXPECT_EQ(len, 77) << c.what;
    EXPECT_NE(trace.find("AdIExecBlkConv: "), std::string::npos) << c.what;
  }
  AD_BLK_HEAD *reply = nullptr;
  int len = 0;
  EXPECT_EQ(AdExecBlk(nullptr, 36, &reply, &len), ADEHEAD_DESTROYED);
  std::string trace = Traced(1, [&] {
    EXPECT_EQ(AdExecBlk(reinterpret_cast<const AD_BLK_HEAD *>(good.data()), 244, &reply, &len),
              ADEHEAD_DESTROYED);
  });
  // The two numbers have different bases: 244 is the whole block with its header, 312 is 3 * 104
  // for the records alone.
  EXPECT_NE(trace.find("AdIExecBlkConv: received len 244, header 312"), std::string::npos);
}

TEST(AdExec, ReplyAreaAsInput) {
  AdClearOpcodes();
  ASSERT_EQ(AdDefOpcode(kOpA, CopyUpper), AD_O_K);
  AD_BLK_HEAD *reply = nullptr;
  int len = 0;
  ASSERT_EQ(Exec(Block({Ext(kOpA, 0, "one")}), &reply, &len), AD_O_K);
  char *area = reinterpret_cast<char *>(reply);

  // A request written into the reply area is executed from a copy.
  auto v = Block({Ext(kOpA, 0, "two"), Ext(kOpA, 0, "three")});
  std::memcpy(area, v.data(), v.size());
  AD_BLK_HEAD *again = nullptr;
  int again_len = 0;
  std::string trace = Traced(2, [&] {
    ASSERT_EQ(AdExecBlk(reply, static_cast<int>(v.size()), &again, &again_len), AD_O_K);
  });
  EXPECT_NE(trace.find("bufin == scratch_out, copy data to scratch_in"), std::string::npos);
  // The new reply is built in the same area the request was in, which is why the request has to be
  // copied out first: the replies would otherwise overwrite records still to be read.
  EXPECT_EQ(again, reply);
  ASSERT_EQ(again_len, 244);
  EXPECT_EQ(std::string(RecAt(again, 0).data, 3), "TWO");
  EXPECT_EQ(std::string(RecAt(again, 1).data, 5), "THREE");

  // Fed back as it is, the executed replies are all skipped.
  ASSERT_EQ(AdExecBlk(again, again_len, &reply, &len), AD_O_K);
  EXPECT_EQ(len, 36);

  // Lengths beyond the area, from its start or from inside it, are refused
  // before anything is copied or walked.
  std::memcpy(area, v.data(), v.size());
  // Stays null through the three refusals below and is checked once after them.
  AD_BLK_HEAD *untouched = nullptr;
  EXPECT_EQ(AdExecBlk(reply, AD_SCRATCH_SIZE + 1, &untouched, &len), ADEHEAD_DESTROYED);
  EXPECT_EQ(AdExecBlk(reply, 2000000000, &untouched, &len), ADEHEAD_DESTROYED);
  // A valid block of one record whose last byte is the last byte of the area. With length 244 it
  // would reach 104 bytes past the end and is refused; with its true length 140 it is executed.
  std::memcpy(area + AD_SCRATCH_SIZE - 140, Block({Ext(kOpA)}).data(), 140);
  EXPECT_EQ(AdExecBlk(reinterpret_cast<AD_BLK_HEAD *>(area + AD_SCRATCH_SIZE - 140), 244,
                      &untouched, &len),
            ADEHEAD_DESTROYED);
  EXPECT_EQ(untouched, nullptr);
  ASSERT_EQ(AdExecBlk(reinterpret_cast<AD_BLK_HEAD *>(area + AD_SCRATCH_SIZE - 140), 140,
                      &untouched, &len),
            AD_O_K);
  EXPECT_EQ(len, 140);
  AdClearOpcodes();
}

std::string Iconv(const char *to, const char *from, const std::string &in) {
  iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  // Twice the input is ample for these single-byte code pages. iconv lowers ol by what it writes,
  // so the rest is cut off at the end.
  std::string out(in.size() * 2, '\0');
  char *ip = const_cast<char *>(in.data());
  size_t il = in.size();
  char *op = out.data();
  size_t ol = out.size();
  EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1));
  iconv_close(cd);
  out.resize(out.size() - ol);
  return out;
}

TEST(AdExec, EbcdicHeaderIsReadAndAnswered) {
  AdClearOpcodes();
  ASSERT_EQ(AdDefOpcode(kOpA, CopyUpper), AD_O_K);
  auto v = Block({Ext(kOpA, 0, "data"), Ext(kOpB)});
  // Text fields to EBCDIC through glibc; the binary bytes stay.
  auto *h = reinterpret_cast<AD_BLK_HEAD *>(v.data());
  h->version = 0;  // a version byte of 0 passes too
  std::string eye = Iconv("IBM037", "ASCII", std::string(h->eyecatcher, 12));
  std::string size = Iconv("IBM037", "ASCII", std::string(h->rec_size, 11));
  std::string count = Iconv("IBM037", "ASCII", std::string(h->rec_count, 11));
  std::memcpy(h->eyecatcher, eye.data(), 12);
  std::memcpy(h->rec_size, size.data(), 11);
  std::memcpy(h->rec_count, count.data(), 11);
  const auto before = v;

  AD_BLK_HEAD *reply = nullptr;
  int len = 0;
  // With conv 0 the header is compared as it stands, so the EBCDIC eyecatcher does not match.
  EXPECT_EQ(Exec(v, &reply, &len, 0), ADEHEAD_DESTROYED);
  ASSERT_EQ(Exec(v, &reply, &len, 1), AD_O_K);
  EXPECT_EQ(v, before);  // the caller's block is read, never changed
  ASSERT_EQ(len, 244);
  EXPECT_EQ(reply->version, 1);
  EXPECT_EQ(reply->type, AD_REPLY);
  // The length 12 is given because the eyecatcher includes its terminating zero, at which a string
  // built from the literal alone would stop.
  EXPECT_EQ(Iconv("ASCII", "IBM037", std::string(reply->eyecatcher, 12)),
            std::string("AD-EYECATCH\0", 12));
  EXPECT_EQ(Iconv("ASCII", "IBM037", std::string(reply->rec_size, 11)), "        104");
  EXPECT_EQ(Iconv("ASCII", "IBM037", std::string(reply->rec_count, 11)), "          2");
  // Record data are not the header's business.
  EXPECT_EQ(std::string(RecAt(reply, 0).data, 4), "DATA");
  EXPECT_EQ(Head4(RecAt(reply, 1)), kB + ",0,1,1");
  AdClearOpcodes();
}

TEST(AdExec, FullReplyAreaAndRefusedRegistrations) {
  AdClearOpcodes();
  ASSERT_EQ(AdDefOpcode(kOpA, Endless), AD_O_K);
  ASSERT_EQ(AdDefOpcode(AD_USRLST, Endless), AD_O_K);
  AD_BLK_HEAD *reply = nullptr;
  int len = 77;
  std::string trace =
      Traced(1, [&] { EXPECT_EQ(Exec(Block({Ext(kOpA)}), &reply, &len), ADEBLKTOOLARGE); });
  // 30924 is 36 + 297 * 104, a header and 297 records.
  EXPECT_NE(trace.find("AdExecBlk: scratch area too small (30924), opcode " + kA),
            std::string::npos);
  // For AD_USRLST the result of an overflow depends on the trace level: at level 1 it is ADNOTRACE
  // with nothing written to the trace, at level 2 it is ADEBLKTOOLARGE as for other opcodes.
  trace = Traced(1, [&] { EXPECT_EQ(Exec(Block({Ext(AD_USRLST)}), &reply, &len), ADNOTRACE); });
  EXPECT_EQ(trace, "");
  Traced(2, [&] { EXPECT_EQ(Exec(Block({Ext(AD_USRLST)}), &reply, &len), ADEBLKTOOLARGE); });
  // None of the three overflows handed out a partial reply.
  EXPECT_EQ(reply, nullptr);
  EXPECT_EQ(len, 77);

  // 295 plain replies fit.
  ASSERT_EQ(AdDefOpcode(kOpA, CopyUpper), AD_O_K);
  ASSERT_EQ(Exec(Block(std::vector<AD_REC_EXT>(295, Ext(kOpA))), &reply, &len), AD_O_K);
  EXPECT_EQ(len, 36 + 295 * 104);

  EXPECT_EQ(AdDefOpcode(100, CopyUpper), ADEINVAL);
  EXPECT_EQ(AdDefOpcodeSec(200, SecRecorder), ADEINVAL);
  int counts[2] = {3, 3};
  // A refused opcode still sets the counts, from 3 to 0.
  EXPECT_EQ(AdAccessOpcode(100, 2, counts), ADEINVAL);
  EXPECT_EQ(counts[0], 0);
  EXPECT_EQ(AdRegisterExtStat(Begin, 2), ADEINVAL);
  AdClearOpcodes();
}

}  // namespace
