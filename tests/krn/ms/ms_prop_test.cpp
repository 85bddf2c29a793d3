// Property and counter requests: their bytes against the struct reference
// of the Python peer, refusals that build and send nothing, and the readers
// of the fake message server's replies (only what arrived is read).
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/krn/ms/ms_testutil.h"

using mstest::Hex;
using mstest::Mapped;
using mstest::ParseMsg;
using mstest::Ref;

namespace {

// Shared by the request tests. The largest request built here is the profile change of 1182 bytes,
// a value of 1024 and 158 bytes around it, so the 200 extra bytes leave 42 spare. A longer fixed
// part in that request needs a larger margin here.
ZOR_RAW g_buf[MS_PARAM_VALUE_MAX + 200];
// Each case sets this back to -1 before it builds, a length no request can have, so a builder that
// leaves it alone can be told from one that wrote a length.
int g_len = -1;

TEST(MsPropBytes, RequestsMatchTheReference) {
  Ref ref;
  const ZOR_RAW ip[4] = {10, 9, 9, 9};
  // The address travels as an int whose bytes in memory are 10, 9, 9, 9. Copying the bytes instead
  // of computing a number keeps that order whatever the host's byte order is.
  int v4;
  memcpy(&v4, ip, 4);
  const NI_NODEADDR m = Mapped(10, 0, 0, 1);
  static ZOR_UC id[41];
  // Copies five characters and the terminator. The counter calls take the id as a writable buffer,
  // and a reply can replace it, so it is set again before each use instead of relying on what the
  // last case left.
  auto setId = [] { memcpy(id, cU("cnt_1\0"), 6 * sizeof(ZOR_UC)); };
  ZOR_UC value[8];
  int valueLen = 8;
  // Exactly the longest value allowed, so this case holds the upper limit from inside. One
  // character more is refused in RefusalsBuildNothing.
  const UcString longValue(MS_PARAM_VALUE_MAX, 'v');
  int req = 0;
  struct Case {
    const char *ref;
    int len;
    std::function<int()> build;
  } cases[] = {
      {"req setservice - 2", 51, [] { return MsSetServiceBuf(nullptr, 2, g_buf, &g_len); }},
      {"req delservice app_1 7", 51, [] { return MsDelServiceBuf(cU("app_1"), 7, g_buf, &g_len); }},
      {"req getservice app_1", 48, [] { return MsGetServiceBuf(cU("app_1"), g_buf, &g_len); }},
      // The text delete's buffer form is the property request, the read's
      // the older one.
      {"req textdel -", 48, [] { return MsDelTextFromClientBuf(nullptr, g_buf, &g_len); }},
      {"req textget -", 560, [] { return MsGetTextFromClientBuf(nullptr, g_buf, &g_len); }},
      {"req relget app_1", 70,
       [] { return MsGetRelInfoFromClientBuf(cU("app_1"), g_buf, &g_len); }},
      {"req delallalt -", 48, [] { return MsDelAllAltIpadrBuf(nullptr, g_buf, &g_len); }},
      {"req altdel 10.0.0.1 ::ffff:10.0.0.1", 68,
       [&] { return MsDelAltIpadrBuf(nullptr, &m, g_buf, &g_len); }},
      {"req altdel 10.9.9.9 ::", 68,
       [&] { return MsDelAltIpadrV4Buf(nullptr, &v4, g_buf, &g_len); }},
      {"req profget rdisp/x", 154,
       [&] { return MsGetProfileValueBuf(cU("rdisp/x"), value, &valueLen, g_buf, &g_len); }},
      {"req profset rdisp/x 1024", 1182,
       [&] { return MsSetProfileValueBuf(cU("rdisp/x"), longValue.c_str(), g_buf, &g_len); }},
      {"req counter 36 cnt_1 5 3", 52,
       [&] {
         setId();
         return MsCreateCounterBuf(id, 5, 3, g_buf, &g_len);
       }},
      {"req counter 37 cnt_1 0 0", 52,
       [&] {
         setId();
         return MsDeleteCounterBuf(id, g_buf, &g_len);
       }},
      {"req counter 38 cnt_1 2 0", 52,
       [&] {
         setId();
         return MsIncrementCounterBuf(id, 2, g_buf, &g_len);
       }},
      {"req counter 39 cnt_1 4 0", 52,
       [&] {
         setId();
         return MsDecrementCounterBuf(id, 4, g_buf, &g_len);
       }},
      {"req counter 40 cnt_1 9 0", 52,
       [&] {
         setId();
         return MsRegisterCounterBuf(id, 9, g_buf, &g_len);
       }},
      {"req counter 41 cnt_1 0 0", 52,
       [&] {
         setId();
         return MsGetCounterBuf(id, g_buf, &g_len);
       }},
      {"req opcode 42 1", 4,
       [&] {
         // This builder fills an int instead of a byte buffer. Its four bytes are copied to g_buf
         // so that the common comparison below can read them like those of any other request.
         const int rc = MsLstCounterBuf(&req, &g_len);
         memcpy(g_buf, &req, 4);
         return rc;
       }},
  };
  for (const Case &c : cases) {
    g_len = -1;
    // The assertion has to come before the bytes are compared: after a failed build g_len may
    // still be -1, which as a size_t would make Hex read far beyond g_buf.
    ASSERT_EQ(c.build(), 0) << c.ref;
    EXPECT_EQ(g_len, c.len) << c.ref;
    EXPECT_EQ(Hex(g_buf, static_cast<size_t>(g_len)), ref.Ask(c.ref)) << c.ref;
  }
}

// Checks before anything is built: the request-bytes forms write nothing.
TEST(MsPropBytes, RefusalsBuildNothing) {
  // Index 41 stays zero, so id41 is a terminated string of 41 characters, one more than the 40
  // that a counter id may fill.
  static ZOR_UC id41[42], value[8];
  for (int i = 0; i < 41; ++i) id41[i] = 'i';
  static int valueLen;
  // Both are one over their limit, 1025 for a value and 101 for a name. They are static so that
  // the lambdas can use them without a capture.
  static const UcString tooLong(MS_PARAM_VALUE_MAX + 1, 'v'), longName(101, 'n');
  // A valid id, so in the cases that use it only the negative number can be the cause of the
  // refusal.
  static ZOR_UC id[8] = {'c', 0};
  struct Case {
    const char *what;
    std::function<int()> build;
    int rc;
  } cases[] = {
      {"value of 1025",
       [] { return MsSetProfileValueBuf(cU("a"), tooLong.c_str(), g_buf, &g_len); }, MSEINVAL},
      {"name of 101", [] { return MsSetProfileValueBuf(longName.c_str(), cU("v"), g_buf, &g_len); },
       MSEINVAL},
      {"read, name of 101",
       [] {
         // Set in each case that reads a profile value, because the variable is shared: with a
         // zero left by another case, the length and not the name could be what is refused.
         valueLen = 8;
         return MsGetProfileValueBuf(longName.c_str(), value, &valueLen, g_buf, &g_len);
       },
       MSEINVAL},
      {"no value", [] { return MsSetProfileValueBuf(cU("a"), nullptr, g_buf, &g_len); }, MSEINVAL},
      {"no value buffer",
       [] {
         valueLen = 8;
         return MsGetProfileValueBuf(cU("a"), nullptr, &valueLen, g_buf, &g_len);
       },
       MSEINVAL},
      {"valuelen 0",
       [] {
         valueLen = 0;
         return MsGetProfileValueBuf(cU("a"), value, &valueLen, g_buf, &g_len);
       },
       MSEINVAL},
      {"counter id of 41", [] { return MsCreateCounterBuf(id41, 1, 0, g_buf, &g_len); },
       MSOP_EINVAL},
      {"init -1", [] { return MsCreateCounterBuf(id, -1, 0, g_buf, &g_len); }, MSOP_EINVAL},
      {"step -1", [] { return MsIncrementCounterBuf(id, -1, g_buf, &g_len); }, MSOP_EINVAL},
      {"decrement step -1", [] { return MsDecrementCounterBuf(id, -1, g_buf, &g_len); },
       MSOP_EINVAL},
      {"threshold -1", [] { return MsRegisterCounterBuf(id, -1, g_buf, &g_len); }, MSOP_EINVAL},
      {"no counter id", [] { return MsGetCounterBuf(nullptr, g_buf, &g_len); }, MSOP_EINVAL},
      {"no destination", [] { return MsSetServiceBuf(nullptr, 2, nullptr, &g_len); }, MSOP_EINVAL},
  };
  for (const Case &c : cases) {
    g_len = -1;
    EXPECT_EQ(c.build(), c.rc) << c.what;
    // The untouched -1 shows that a refused builder reports no length either, so a caller can't
    // take old buffer contents for a new request.
    EXPECT_EQ(g_len, -1) << c.what;
  }
}

// Of a name and a value that are both too long, the name is refused.
TEST(MsPropBytes, TheNameIsCheckedBeforeTheValue) {
  const UcString name(101, 'n'), value(1025, 'v');
  const std::string trace = mstest::Traced(2, [&] {
    g_len = -1;
    EXPECT_EQ(MsSetProfileValueBuf(name.c_str(), value.c_str(), g_buf, &g_len), MSEINVAL);
  });
  EXPECT_NE(trace.find("MsISetProfileValue: name exceeds maximum length (len=101, max=100)"),
            std::string::npos)
      << trace;
  // The value is too long as well, so a check that went on after the name, or began with the
  // value, would leave this second line in the trace.
  EXPECT_EQ(trace.find("value exceeds"), std::string::npos) << trace;
  EXPECT_EQ(g_len, -1);
}

// The lines of a service change and of a refused counter number.
TEST(MsPropBytes, TracesNameTheChangeAndTheRefusedNumber) {
  static ZOR_UC id[41];
  memcpy(id, cU("cnt_1\0"), 6 * sizeof(ZOR_UC));
  // 45 characters and "_end" make 49, well over the limit of 40. The tail appears in the trace
  // only if the refused id is written whole and not cut at the limit.
  static UcString longId = UcString(45, 'c') + cU("_end");
  const std::string trace = mstest::Traced(2, [] {
    // The return codes are ignored here, as only the trace is examined. The refused numbers are
    // -1, -2 and -3, all different, so each expected line can come from one call only.
    MsCreateCounterBuf(longId.data(), 1, 0, g_buf, &g_len);
    MsSetServiceBuf(nullptr, 2, g_buf, &g_len);
    MsDelServiceBuf(cU("app_1"), 7, g_buf, &g_len);
    MsCreateCounterBuf(id, -1, 0, g_buf, &g_len);
    MsIncrementCounterBuf(id, -2, g_buf, &g_len);
    MsRegisterCounterBuf(id, -3, g_buf, &g_len);
  });
  for (const char *line :
       {"MsISetService: set service J2EE for myself\n",
        "MsIDelService: delete service 7 for app_1\n", "MsCreateCounter: init = -1\n",
        "MsIncrementCounter: step = -2\n", "MsRegisterCounter: thrshold = -3\n",
        // the whole id, as given
        "MsCreateCounter: uuid ccccccccccccccccccccccccccccccccccccccccccccc_end too large\n"})
    EXPECT_NE(trace.find(line), std::string::npos) << line << trace;
}

// The tests follow one pattern: Answer() sets up the reply as hex digits, the client call runs,
// then Sent() collects the request that the call sent. A call without an answer ready would have
// nothing to read.
class MsPropTest : public mstest::AttachedClient {};

// Takes a count of bytes, not of digits: Zeros(40) is 80 characters and fills a 40-byte field.
std::string Zeros(int bytes) { return std::string(static_cast<size_t>(bytes) * 2, '0'); }
// Writes a number as the four bytes of a reply field, highest byte first: 42 becomes 0000002a. The
// cast gives a negative number its two's complement form, so -1 would be ffffffff.
std::string Num(int v) {
  char b[16];
  snprintf(b, sizeof b, "%08x", static_cast<unsigned>(v));
  return b;
}

// Every reader against replies that hold what it takes, less, or claim more.
TEST_F(MsPropTest, RepliesAreReadWithinTheirBounds) {
  // Static, so that the lambdas without a capture can reach them, and kept from case to case on
  // purpose. Several checks expect what an earlier case left, such as rel1 == 1 after the
  // shortened release reply, so the order of the cases matters.
  static int count, valueLen, rel1, rel2, rel3, total, second, value;
  static ZOR_RAW services[8];
  static const ZOR_UC *text;
  static ZOR_UC buf[16];
  static ZOR_UC id[41];
  static ZOR_RAW *list;
  // The common start of the service replies: 4 bytes of header, 40 of name and 4 of property
  // number, 48 in all. Each case adds the two-byte count and one byte per service.
  const std::string svc = "44000100" + Zeros(40) + "00000005";
  const std::string txt = "23000100" + Zeros(40);
  // The release text fills a field of 10 bytes, here 3 characters and 7 zeros. With the three
  // numbers that follow, a full reply is 4 + 40 + 4 + 10 + 12 = 70 bytes, and the case with 69
  // must fail.
  const std::string rel = "44000100" + Zeros(40) + "00000007" + Hex("721", 3) + Zeros(7);
  const std::string prof = "44000100" + Zeros(148);
  // The id field of a counter reply, 40 bytes. It differs from the cnt_1 of the requests, so a
  // check can see whether the caller's id was replaced from the reply.
  const std::string cnt = Hex("cnt_9", 5) + Zeros(35);
  // Ends after the total, before the number of listed counters. Sent alone it is therefore the
  // cut-off head, for which both outputs must be cleared to 0.
  const std::string lst = "2a000101" + Zeros(40) + Num(7);
  // One list record of 48 bytes. The count handed out is the smaller of the number listed and the
  // whole records that arrived: 5 listed with 2 records gives 2, and 1 listed with 2 records gives
  // 1.
  const std::string rec = Hex("c1", 2) + Zeros(46);
  auto resetId = [] { memcpy(id, cU("cnt_1\0"), 6 * sizeof(ZOR_UC)); };
  // The outputs as a first run finds them, whatever a run before left.
  count = valueLen = rel1 = rel2 = rel3 = total = second = value = 0;
  memset(services, 0, sizeof services);
  memset(buf, 0, sizeof buf);
  memset(id, 0, sizeof id);
  text = nullptr;
  list = nullptr;
  struct Case {
    const char *what;
    std::string answer;
    std::function<int()> call;
    int rc;
    std::function<bool()> check;
  } cases[] = {
      {"services, max 2 of 5",
       svc + "0005"
             "0102030405",
       [] { return MsGetService(nullptr, 2, &count, services, 1, 5000); }, 0,
       [] { return count == 2 && services[0] == 1 && services[1] == 2 && services[2] == 0; }},
      {"services, max 8 of 3",
       svc + "0003"
             "070809",
       [] {
         // Clears what the case before stored, so that services[3] == 0 shows that nothing was
         // written after the third service.
         memset(services, 0, 8);
         return MsGetService(nullptr, 8, &count, services, 1, 5000);
       },
       0, [] { return count == 3 && services[2] == 9 && services[3] == 0; }},
      // The count is min(max, services) also for a negative max; nothing is
      // copied.
      {"services, max -1 of 3",
       svc + "0003"
             "070809",
       [] {
         memset(services, 0, 8);
         // A value the call must replace, so the expected -1 can't be left over from an earlier
         // case.
         count = 5;
         return MsGetService(nullptr, -1, &count, services, 1, 5000);
       },
       0, [] { return count == -1 && services[0] == 0; }},
      {"services, 9 claimed, 3 arrived",
       svc + "0009"
             "070809",
       [] { return MsGetService(nullptr, 8, &count, services, 1, 5000); }, 0,
       [] { return count == 3; }},
      {"services, count cut off", svc + "00",
       [] {
         // Must survive this failure and also the next one: the unknown-client case sets nothing
         // itself and expects to find the -1 still there.
         count = -1;
         return MsGetService(nullptr, 8, &count, services, 1, 5000);
       },
       MSEHEADERINCOMPLETE, [] { return count == -1; }},
      {"services, unknown client", "44040100",
       [] { return MsGetService(cU("x"), 8, &count, services, 1, 5000); }, MSOP_UNKNOWN_CLIENT,
       [] { return count == -1; }},
      {"text", txt + "00000005" + Hex("hello", 5) + Zeros(507),
       [] { return MsGetTextFromClient(nullptr, &text, &count, 1, 5000); }, 0,
       [] { return count == 5 && Narrow(text) == "hello"; }},
      {"text longer than 512", txt + "00000258" + std::string(1024, '6'),
       [] { return MsGetTextFromClient(nullptr, &text, &count, 1, 5000); }, 0,
       [] { return count == 512 && Narrow(text) == std::string(512, 'f'); }},
      {"text length past the reply", txt + "0000000a" + Hex("abc", 3),
       [] { return MsGetTextFromClient(nullptr, &text, &count, 1, 5000); }, 0,
       [] { return count == 3 && Narrow(text) == "abc"; }},
      {"text as a property",
       "44000100" + Zeros(40) +
           "00000001"
           "00000002" +
           Hex("ok", 2),
       [] { return MsGetTextPropertyFromClient(nullptr, &text, &count, 1, 5000); }, 0,
       [] { return count == 2 && Narrow(text) == "ok"; }},
      {"text length cut off", txt + "0000",
       [] {
         count = -1;
         return MsGetTextFromClient(nullptr, &text, &count, 1, 5000);
       },
       MSEHEADERINCOMPLETE, [] { return count == -1; }},
      {"release", rel + Num(1) + Num(2) + Num(3),
       [] { return MsGetRelInfoFromClient(nullptr, &text, &rel1, &rel2, &rel3, 1, 5000); }, 0,
       [] { return Narrow(text) == "721" && rel1 == 1 && rel2 == 2 && rel3 == 3; }},
      {"release of 69 bytes", rel + Num(4) + Num(5) + "000000",
       [] { return MsGetRelInfoFromClient(nullptr, &text, &rel1, &rel2, &rel3, 1, 5000); },
       MSEHEADERINCOMPLETE, [] { return rel1 == 1 && rel3 == 3; }},
      // A value longer than the room is refused with the room it needs,
      // not cut and answered with 0 (a cut value would pass for the
      // parameter's).
      {"profile value beyond valuelen", prof + "00000009" + Hex("123456789", 9),
       [] {
         // Nine digits need ten places with the terminator, so room for 9 is refused, valueLen
         // becomes 10 and the 'k' is overwritten by a terminator. The next case passes that 10 on
         // unchanged and gets the whole value, with valueLen 9.
         valueLen = 9;
         buf[0] = 'k';
         return MsGetProfileValue(cU("rdisp/x"), buf, &valueLen, 1, 5000);
       },
       MSEREPLYTOOLARGE, [] { return valueLen == 10 && buf[0] == 0; }},
      {"profile value filling valuelen", prof + "00000009" + Hex("123456789", 9),
       [] { return MsGetProfileValue(cU("rdisp/x"), buf, &valueLen, 1, 5000); }, 0,
       [] { return valueLen == 9 && Narrow(buf) == "123456789"; }},
      {"profile value length negative", prof + "ffffffff" + Hex("123", 3),
       [] {
         // A refused length must leave both the room and the buffer as they were. The case after
         // this one, which claims 4 bytes where 3 arrived, relies on the same 16 and 'k' without
         // setting them again.
         valueLen = 16;
         buf[0] = 'k';
         return MsGetProfileValue(cU("a"), buf, &valueLen, 1, 5000);
       },
       MSEINVAL, [] { return valueLen == 16 && buf[0] == 'k'; }},
      {"profile value length past the reply", prof + "00000004" + Hex("123", 3),
       [] { return MsGetProfileValue(cU("a"), buf, &valueLen, 1, 5000); }, MSEINVAL,
       [] { return valueLen == 16 && buf[0] == 'k'; }},
      {"counter created", "24000101" + cnt + Num(5) + Zeros(4),
       [&] {
         resetId();
         return MsCreateCounter(id, 5, 0, 1, 5000);
       },
       0, [] { return Narrow(UcString(id, 5)) == "cnt_9"; }},
      {"counter reply of 51 bytes", "26000101" + cnt + Num(5) + Zeros(3),
       [&] {
         // The reply ends one byte short of 52. The id must still be cnt_1 afterwards, so the
         // length has to be checked before anything is copied out of the reply.
         resetId();
         return MsIncrementCounter(id, 1, 1, 5000);
       },
       MSEHEADERINCOMPLETE, [] { return Narrow(id) == "cnt_1"; }},
      {"counter value", "29000101" + cnt + Num(42) + Num(7),
       [&] {
         resetId();
         return MsGetCounter(id, &value, &second, 1, 5000);
       },
       0, [] { return value == 42 && second == 7; }},
      {"counter not found clears", "29150101",
       [&] {
         // value and second still hold 42 and 7 from the case before, so finding 0 in both proves
         // that the failed call clears them.
         resetId();
         return MsGetCounter(id, &value, &second, 1, 5000);
       },
       MSOP_COUNTER_NOTFOUND, [] { return value == 0 && second == 0; }},
      {"list, 5 listed, 2 records", lst + Num(5) + rec + rec,
       [] { return MsLstCounter(&total, &count, &list, 1, 5000); }, 0,
       [] { return total == 7 && count == 2 && list[0] == 'c'; }},
      {"list, 1 listed, 2 records", lst + Num(1) + rec + rec + "0000",
       [] { return MsLstCounter(&total, &count, &list, 1, 5000); }, 0, [] { return count == 1; }},
      {"list head cut off", lst, [] { return MsLstCounter(&total, &count, &list, 1, 5000); },
       MSEHEADERINCOMPLETE, [] { return total == 0 && count == 0; }},
  };
  for (const Case &c : cases) {
    Answer(c.answer);
    EXPECT_EQ(c.call(), c.rc) << c.what;
    EXPECT_TRUE(c.check()) << c.what;
    // The request isn't compared here, but it is collected so that it does not stay behind for the
    // next case.
    Sent();
  }
}

// A text and a release handed out stay their caller's: another thread's
// read does not overwrite them, and they outlive the thread that read them.
TEST_F(MsPropTest, HandedOutTextsAreTheCallersUntilItsNextRead) {
  const std::string txt = "23000100" + Zeros(40);
  const std::string rel = "44000100" + Zeros(40) + "00000007";
  auto Text = [&](const std::string &t) {
    // Pads the text to the full 512 bytes of its field, as in the plain text reply above. The
    // lambda returns the pointer it was handed, not a copy, because the lifetime of that memory is
    // what the test is about.
    Answer(txt + Num(static_cast<int>(t.size())) + Hex(t.data(), t.size()) +
           Zeros(512 - static_cast<int>(t.size())));
    const ZOR_UC *p = nullptr;
    int n = -1;
    EXPECT_EQ(MsGetTextFromClient(nullptr, &p, &n, 1, 5000), 0) << t;
    Sent();
    return p;
  };
  auto Release = [&](const std::string &r) {
    Answer(rel + Hex(r.data(), r.size()) + Zeros(10 - static_cast<int>(r.size())) + Num(1) +
           Num(2) + Num(3));
    const ZOR_UC *p = nullptr;
    // The three release numbers are passed as null, which the call must accept and still hand out
    // the text.
    EXPECT_EQ(MsGetRelInfoFromClient(nullptr, &p, nullptr, nullptr, nullptr, 1, 5000), 0) << r;
    Sent();
    return p;
  };
  auto SncName = [&](const std::string &n) {
    // The name is the last field and is sent without a terminator, yet the text handed out has to
    // end exactly where the name does.
    Answer("0800010b" + Zeros(20) + Hex(n.data(), n.size()));
    const ZOR_UC *p = nullptr;
    EXPECT_EQ(MsGetSecurityKeyByName(cU("app_1"), &p, 1, 5000), 0) << n;
    Sent();
    return p;
  };
  const ZOR_UC *text = Text("text of client A");
  const ZOR_UC *release = Release("721");
  const ZOR_UC *snc = SncName("p:CN=A");
  const ZOR_UC *other = nullptr, *otherRelease = nullptr, *otherSnc = nullptr;
  // The second thread makes the same three reads with other contents. It is joined before any text
  // is compared, so its own pointers are read after it has ended, and the two threads never use
  // the fake server at the same time.
  std::thread([&] {
    other = Text("other text, B");
    otherRelease = Release("740");
    otherSnc = SncName("p:CN=B");
  }).join();
  ASSERT_NE(snc, nullptr);
  ASSERT_NE(otherSnc, nullptr);
  EXPECT_EQ(Narrow(snc), "p:CN=A");
  EXPECT_EQ(Narrow(otherSnc), "p:CN=B");
  ASSERT_NE(text, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(Narrow(text), "text of client A");
  EXPECT_EQ(Narrow(other), "other text, B");
  EXPECT_EQ(Narrow(release), "721");
  EXPECT_EQ(Narrow(otherRelease), "740");
}

// Requests that only change: what they send and the reply's code passed
// on; refusals send nothing at all.
TEST_F(MsPropTest, ChangesPassTheReplyCodeOn) {
  static ZOR_UC id[41];
  static const ZOR_RAW ip[4] = {10, 9, 9, 9};
  static int v4;
  memcpy(&v4, ip, 4);
  auto setId = [] { memcpy(id, cU("cnt_1\0"), 6 * sizeof(ZOR_UC)); };
  // A complete counter body of 48 bytes, id and two numbers. A successful decrement needs it,
  // while the refused counter calls below are answered by the 4-byte header alone.
  const std::string cnt = Hex("cnt_1", 5) + Zeros(35) + Zeros(8);
  Ref ref;
  struct Case {
    // Both the question put to the reference, which answers with the expected request bytes, and
    // the label of a failure.
    const char *ref;
    std::string answer;
    std::function<int()> call;
    int rc;
  } cases[] = {
      {"req setservice - 2", "43000100", [] { return MsSetService(nullptr, 2, 1, 5000); }, 0},
      {"req delservice app_1 3", "45040100", [] { return MsDelService(cU("app_1"), 3, 1, 5000); },
       MSOP_UNKNOWN_CLIENT},
      {"req delallalt gone", "45040100", [] { return MsDelAllAltIpadr(cU("gone"), 1, 5000); },
       MSOP_UNKNOWN_CLIENT},
      {"req altdel 10.9.9.9 ::", "45000100", [] { return MsDelAltIpadrV4(nullptr, &v4, 1, 5000); },
       0},
      {"req textdel -", "45000100", [] { return MsDelTextPropertyFromClient(nullptr, 1, 5000); },
       0},
      {"req text 0", "22000100", [] { return MsDelTextFromClient(nullptr, 1, 5000); }, 0},
      {"req profset rdisp/x 3", "43000100",
       [] { return MsSetProfileValue(cU("rdisp/x"), cU("vvv"), 1, 5000); }, 0},
      {"req counter 37 cnt_1 0 0", "25170101",
       [&] {
         // The second byte of the reply, 17 in hex, is what comes back as MSOP_COUNTER_EXISTS. The
         // caller gets the server's code even though the request itself was well formed and sent.
         setId();
         return MsDeleteCounter(id, 1, 5000);
       },
       MSOP_COUNTER_EXISTS},
      {"req counter 39 cnt_1 2 0", "27000101" + cnt,
       [&] {
         setId();
         return MsDecrementCounter(id, 2, 1, 5000);
       },
       0},
      {"req counter 40 cnt_1 9 0", "28140101",
       [&] {
         setId();
         return MsRegisterCounter(id, 9, 1, 5000);
       },
       MSOP_COUNTER_EXCEEDED},
  };
  for (const Case &c : cases) {
    Answer(c.answer);
    EXPECT_EQ(c.call(), c.rc) << c.ref;
    // The bytes are compared for refused changes too, so a wrong request can't hide behind an
    // expected error code.
    EXPECT_EQ(Sent(), ref.Ask(c.ref)) << c.ref;
  }
  const UcString tooLong(MS_PARAM_VALUE_MAX + 1, 'v');
  ZOR_UC value[4];
  // No room for a value, which is refused before a request goes out.
  int valueLen = 0;
  setId();
  EXPECT_EQ(MsSetProfileValue(cU("a"), tooLong.c_str(), 1, 5000), MSEINVAL);
  EXPECT_EQ(MsGetProfileValue(cU("a"), value, &valueLen, 1, 5000), MSEINVAL);
  EXPECT_EQ(MsCreateCounter(id, -1, 0, 1, 5000), MSOP_EINVAL);
  EXPECT_EQ(MsRGetService(0, nullptr, 1, nullptr, nullptr, 1, 5000), MSENOTINIT);
  // Has to stay after all the refused calls: the loop has already collected its own requests, so a
  // timeout here means that none of these calls sent a byte.
  EXPECT_EQ(ms_.Do("recv 100"), "TIMEOUT");
}

// Values of password and secret parameters never reach the trace.
TEST_F(MsPropTest, SecretValuesAreTracedMasked) {
  // The names cover a password, PWD in capitals and a secret, and on the other side
  // rdisp/passport, which merely starts like a password word and must stay readable.
  struct Case {
    const ZOR_UC *name;
    bool secret;
  } cases[] = {{cU("ms/server_password"), true},
               {cU("a/b/PWD"), true},
               {cU("snc/secret"), true},
               {cU("rdisp/passport"), false},
               {cU("rdisp/x"), false}};
  for (const Case &c : cases) {
    // One trace covers both the change and the read. The two values differ but share the start
    // "topvalue", so a single search finds either of them.
    const std::string traced = mstest::Traced(2, [&] {
      Answer("43000100");
      EXPECT_EQ(MsSetProfileValue(c.name, cU("topvalue1"), 1, 5000), 0);
      Sent();
      Answer("44000100" + Zeros(148) + "00000009" + Hex("topvalue2", 9));
      ZOR_UC out[16];
      int outLen = 16;
      EXPECT_EQ(MsGetProfileValue(c.name, out, &outLen, 1, 5000), 0);
      Sent();
      // Masking concerns the trace alone: the caller still receives the real value, for secret
      // parameters as well.
      EXPECT_EQ(Narrow(out), "topvalue2");
    });
    const std::string name = Narrow(c.name);
    // Comparing with c.secret tests both directions: a secret value must be absent, and an
    // ordinary one must appear, so a trace that masked everything or wrote nothing would fail as
    // well.
    EXPECT_EQ(traced.find("topvalue") == std::string::npos, c.secret) << name;
    EXPECT_EQ(traced.find(name + "=***") != std::string::npos, c.secret) << name;
  }
}

}  // namespace
