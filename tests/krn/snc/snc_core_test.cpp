// SNC codes and texts, the trace writers, the recorder, dumps, network
// strings and the session record, without a GSS-API library (an adapter
// record made here stands for one where a test needs it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "krn/dptrc/err.h"
#include "krn/ni/ni.h"
#include "tests/krn/snc/snc_testutil.h"

namespace {

// Reads one field of the current error information and narrows it, so that tests can compare it
// with plain string literals.
std::string Field(int f) { return Narrow(ErrGetFld(f)); }

// ------------------------------------------------------------------ codes

TEST(SncErrorName, EveryRowOfTheTable) {
  // One expected row: the code, its name and its description. An empty description means the
  // lookup gives back an empty string, not a null pointer.
  struct Row {
    int rc;
    const char *name;
    const char *description;
  };
  const Row rows[] = {
      {SNCERR_OK, "ZOR_O_K", ""},
      {SNCERR_INIT, "SNCERR_INIT", "Resource problem or gssapi library invalid/missing"},
      {SNCERR_NO_SEC, "SNCERR_NO_SEC", "BUG: SNC not active -- the app mustn't call this routine"},
      {SNCERR_NO_RESOURCE, "SNCERR_NO_RESOURCE", "Resource shortage -- memory allocation failed"},
      {SNCERR_GSSAPI, "SNCERR_GSSAPI", "An operation failed at the GSS-API level"},
      {SNCERR_QOP_UNAVAIL, "SNCERR_QOP_UNAVAIL",
       "Installed product lacks requested protection level"},
      {SNCERR_AUTH_FAILED, "SNCERR_AUTH_FAILED", "Authentication failure, no peer name available"},
      {SNCERR_FUNC_ARGS, "SNCERR_FUNC_ARGS", "(bug) Invalid arguments supplied for SNC-API call"},
      {SNCERR_NI, "SNCERR_NI", "NI layer returned an error"},
      {SNCERR_INTERNAL, "SNCERR_INTERNAL", "(bug) SNC-layer is confused."},
      {SNCERR_DEAD, "SNCERR_DEAD", "The referenced session has already been shut down"},
      {SNCERR_INVALID_FRAME, "SNCERR_INVALID_FRAME",
       "A received frame is invalid/truncated or is no SNC-frame"},
      {SNCERR_CONTEXT_EXPIRED, "SNCERR_CONTEXT_EXPIRED",
       "The security context of the current session has expired"},
      {SNCERR_TRY_LATER, "SNCERR_TRY_LATER",
       "(bug) information not yet available -- must be handled gracefully"},
      {SNCERR_NOT_AVAIL, "SNCERR_NOT_AVAIL", "(bug) The requested service/info is not available"},
      {SNCERR_WRONG_FRAME, "SNCERR_WRONG_FRAME",
       "(bug) Received frame(-type) unexpected for current state"},
      {SNCERR_NAME_TOO_LONG, "SNCERR_NAME_TOO_LONG",
       "Name exceeds the size of the internal static buffer"},
      {SNCERR_INVALID_NAME, "SNCERR_INVALID_NAME",
       "The supplied name looks invalid (syntax error?)"},
      {SNCERR_INVALID_NAMETYPE, "SNCERR_INVALID_NAMETYPE",
       "Nametype prefix is not recognized or missing"},
      {SNCERR_SESSION_ACTIVE, "SNCERR_SESSION_ACTIVE",
       "(bug) Invalid operation for an active session was requested"},
      {SNCERR_MISSING_FEATURE, "SNCERR_MISSING_FEATURE",
       "Established context lacks requested data protection services"},
      {SNCERR_BUFFER_TOO_SMALL, "SNCERR_BUFFER_TOO_SMALL",
       "(bug) The requested information exceeds the buffer size"},
      {SNCERR_INIT_FIRST, "SNCERR_INIT_FIRST", "(bug) SncInit() has to be called first!"},
      {SNCERR_WRONG_TRANSPORT, "SNCERR_WRONG_TRANSPORT",
       "(bug) A session handle is used with inappropriate API calls"},
      {SNCERR_BAD_SNC_HDL, "SNCERR_BAD_SNC_HDL",
       "(bug) Bad/invalid session handle passed to SNC-call"},
      {SNCERR_SHLIBS_UNSUP, "SNCERR_SHLIBS_UNSUP",
       "Runtime loading of shared libs not avail on this platform"},
      {SNCERR_INSECURE, "SNCERR_INSECURE",
       "A message with insufficient data protection was received"},
      {SNCERR_OVERSECURE, "SNCERR_OVERSECURE",
       "A message with excessive data protection was received"},
      {SNCERR_SHUTDOWN_MSG, "SNCERR_SHUTDOWN_MSG",
       "Peer has terminated the session and sent a notification"},
      {SNCERR_SHUTDOWN, "SNCERR_SHUTDOWN", "Peer has terminated the session"},
      {SNCERR_REFRESH_WRONG_CRED, "SNCERR_REFRESH_WRONG_CRED",
       "The new security context authenticated a different user"},
      {SNCERR_UNKNOWN_PARAM, "SNCERR_UNKNOWN_PARAM",
       "(bug) The specified parameter type is unknown/undefined"},
      {SNCERR_PARAM_DENIED, "SNCERR_PARAM_DENIED",
       "(bug) A parameter can't be set/changed in current state"},
      {SNCERR_BAD_QOP_VALUE, "SNCERR_BAD_QOP_VALUE", "(bug) An invalid QOP value was requested"},
      {SNCERR_BAD_NT_PREFIX, "SNCERR_BAD_NT_PREFIX",
       "The nametype prefix is garbled or missing in name"},
      {SNCERR_BAD_MECH_PREFIX, "SNCERR_BAD_MECH_PREFIX",
       "The mechanism prefix is garbled or missing in name"},
      {SNCERR_PLAUSI, "SNCERR_PLAUSI", "Releasing a gssapi object failed.  (bug in SNC or GSSAPI)"},
      {SNCERR_UNKNOWN_MECH, "SNCERR_UNKNOWN_MECH",
       "The mechanism within the name is not known/available"},
      {SNCERR_STRANGE_GSSAPI, "SNCERR_STRANGE_GSSAPI",
       "(bug) The GSS-API mechanism exercises unexpected behaviour"},
      {SNCERR_WRONG_TARGET, "SNCERR_WRONG_TARGET",
       "The target's name differs from the name that you provided"},
      {SNCERR_AUTH_MISMATCH, "SNCERR_AUTH_MISMATCH",
       "Authenticated user differs from expected peer (ACLentry)"},
      {SNCERR_EXPNAME_UNSUPP, "SNCERR_EXPNAME_UNSUPP",
       "The loaded gssapi library doesn't support exported names"},
      {SNCERR_UNICODE_MISSING, "SNCERR_UNICODE_MISSING",
       "This function is not implementted for the ZOR UNICODE environment"},
      {SNCERR_UNICODE_CONVERSION, "SNCERR_UNICODE_CONVERSION",
       "A printable string could not be converted from UNICODE to 8-bit chars"},
      {SNCERR_THREAD_MALFUNCT, "SNCERR_THREAD_MALFUNCT", "The SNC Mutex could not be initialized"},
      {SNCERR_MUTEX_LOCKED, "SNCERR_MUTEX_LOCKED", "The (global) SNC Mutex is currently locked"},
      {SNCERR_MUTEX_ERROR, "SNCERR_MUTEX_ERROR",
       "ThrMtxTryLock(snc_global_mtx) failed unexpectedly"},
      {SNCERR_INCOMPAT_MECH, "SNCERR_INCOMPAT_MECH",
       "The peer's SNC library is non-interoperable with ours"},
      // Not codes: the end row, and the two gaps.
      {1, "Unknown error", ""},
      {-10, "Unknown errorcode -10", ""},
      {-45, "Unknown errorcode -45", ""},
      {-50, "Unknown errorcode -50", ""},
  };
  // Each code goes through the 8-bit and the wide functions, so the two families cannot drift
  // apart. The message after each check names the code, since the loop alone would not show which
  // row failed.
  for (const Row &r : rows) {
    EXPECT_STREQ(SncErrorName(r.rc), r.name) << r.rc;
    EXPECT_STREQ(SncErrorDescription(r.rc), r.description) << r.rc;
    ZOR_UC buf[200];
    EXPECT_EQ(Narrow(SncErrorNameU_r(r.rc, buf, 200)), r.name);
    EXPECT_EQ(Narrow(SncErrorDescriptionU(r.rc)), r.description);
  }
  // Six units hold five characters and the terminator, so "SNCERR_INIT" is cut to "SNCER".
  ZOR_UC small[6];
  EXPECT_EQ(Narrow(SncErrorNameU_r(SNCERR_INIT, small, 6)), "SNCER");
  // With no room to write to, whether a null buffer or a length of 0, the result is a null pointer
  // and not an empty text.
  EXPECT_EQ(SncErrorNameU_r(SNCERR_INIT, nullptr, 6), nullptr);
  EXPECT_EQ(SncErrorDescriptionU_r(SNCERR_INIT, small, 0), nullptr);
}

// The text of an unknown code has to be formatted somewhere. The pointer for -777 is held while a
// second thread formats -888; one buffer shared by both threads would then read -888 here.
TEST(SncErrorName, UnknownCodesOfTwoThreadsDoNotOverwriteEachOther) {
  const char *mine = SncErrorName(-777);
  // The second thread copies its text into this string before it ends, so nothing reads that
  // thread's pointer after the join.
  std::string other;
  std::thread t([&] { other = SncErrorName(-888); });
  t.join();
  EXPECT_STREQ(mine, "Unknown errorcode -777");
  EXPECT_EQ(other, "Unknown errorcode -888");
}

TEST(SncErrSet, KeepsOneEntryPerCodeAndReplacesAnotherLayersEntry) {
  ErrClear();
  // An entry from another layer, with code -8, stands in the error information first. SncErrSet
  // must replace it, although an entry is already present.
  ErrSet(cU("NI (network interface)"), 40, nullptr, 0, cU("%s"), -8, cU("%s"), cU("x"), cU("y"));
  SncErrSet(SNCERR_BAD_SNC_HDL);
  EXPECT_EQ(Field(ERR_FLD_COMPONENT), SNC_COMPONENT);
  EXPECT_EQ(Field(ERR_FLD_RC), "-25");
  EXPECT_EQ(Field(ERR_FLD_ERROR), "SNCERR_BAD_SNC_HDL");
  EXPECT_EQ(Field(ERR_FLD_DETAIL), "(bug) Bad/invalid session handle passed to SNC-call");
  EXPECT_EQ(Field(ERR_FLD_VERSION), "6");
  // The counter tells a new entry from one left alone: the other fields would look the same after
  // a second recording of the same code.
  const std::string counter = Field(ERR_FLD_COUNTER);
  SncErrSet(SNCERR_BAD_SNC_HDL);
  EXPECT_EQ(Field(ERR_FLD_COUNTER), counter) << "the same code again records nothing";
  // A different code is recorded again, so the entry now holds -7 in place of -25.
  SncErrSet(SNCERR_FUNC_ARGS);
  EXPECT_EQ(Field(ERR_FLD_RC), "-7");
  ErrClear();
}

TEST(SncErrorInformation, RefusedBeforeInitialisation) {
  SNC_ERROR_INFO info;
  // The record is filled with a non-zero pattern, so that a null err_name afterwards proves it was
  // cleared and was not null by chance.
  memset(&info, 0x5a, sizeof info);
  // The missing output record is reported first: the result is SNCERR_FUNC_ARGS, although SNC is
  // not initialised either.
  EXPECT_EQ(SncErrorInformation(nullptr, SNCERR_INIT, nullptr), SNCERR_FUNC_ARGS);
  EXPECT_EQ(SncErrorInformationU(nullptr, SNCERR_INIT, &info), SNCERR_INIT_FIRST);
  EXPECT_EQ(info.err_name, nullptr) << "the record is cleared";
  ZOR_UC text[8] = cU("keep");
  EXPECT_EQ(SncGetErrorTextU(nullptr, 0, text, 0), 0);
  EXPECT_EQ(Narrow(text), "keep") << "length 0 does not call";
  // With a real length the text is emptied even though the call is refused, so a caller that
  // ignores the result does not print what was in its buffer before.
  EXPECT_EQ(SncGetErrorTextU(nullptr, 0, text, 8), 0);
  EXPECT_EQ(Narrow(text), "");
}

// ------------------------------------------------------------------ trace

// One failing and one succeeding call with an input text, an output text
// and a format argument, at each level.
std::string ApiLines(int level, int rc) {
  SncTraceCapture cap(level);
  // Each argument is passed as a name, a pointer and a long, and SncArgs gives the kind and
  // direction of each in the same order. The long depends on the kind: 0 lets the input text run
  // to its end, 3 cuts "out-text" to "out", and 42 is the value that "%lu bytes" prints.
  SncPApiTrace(
      nullptr, "SncDemo", rc,
      SncArgs(SNC_ARG_TEXT | SNC_ARG_IN, SNC_ARG_TEXT | SNC_ARG_OUT, SNC_ARG_FORMAT | SNC_ARG_IN),
      "name", static_cast<const void *>("p:alice@R"), 0L, "result",
      static_cast<const void *>("out-text"), 3L, "count", static_cast<const void *>("%lu bytes"),
      42L);
  return cap.Text();
}

TEST(SncPApiTrace, LinesByLevelAndTheFirstErrorRule) {
  const std::string ok =
      "<<- SncDemo()==ZOR_O_K\n"
      "     in: name = \"p:alice@R\"\n"
      "    out: result = \"out\"\n"
      "     in: count = 42 bytes\n";
  // After a failure the output argument is left out, since the failed call has no result to show.
  // The "ERROR:" mark belongs to the first report of a code.
  const std::string first =
      "<<- ERROR: SncDemo()==SNCERR_FUNC_ARGS\n"
      "     in: name = \"p:alice@R\"\n"
      "     in: count = 42 bytes\n";
  // The same failure reported again: the arguments are still listed, but the "ERROR:" mark is
  // gone.
  const std::string again =
      "<<- SncDemo()==SNCERR_FUNC_ARGS\n"
      "     in: name = \"p:alice@R\"\n"
      "     in: count = 42 bytes\n";
  // Successful calls appear from level 2 on and failures from level 1 on. A failure at level 0
  // writes no trace but is still recorded in the error information, which is why the text and the
  // record are checked apart.
  struct Case {
    int level;
    int rc;
    std::string expected;
    bool recorded;
  } cases[] = {
      {0, SNCERR_OK, "", false},          {1, SNCERR_OK, "", false},
      {2, SNCERR_OK, ok, false},          {3, SNCERR_OK, ok, false},
      {4, SNCERR_OK, ok, false},          {0, SNCERR_FUNC_ARGS, "", true},
      {1, SNCERR_FUNC_ARGS, first, true}, {2, SNCERR_FUNC_ARGS, first, true},
      {4, SNCERR_FUNC_ARGS, first, true},
  };
  for (const Case &c : cases) {
    // Clearing makes each failing row the first of its kind. Without it, the row for level 1 would
    // follow the recorded failure of level 0 and print the form without "ERROR:".
    ErrClear();
    EXPECT_EQ(ApiLines(c.level, c.rc), c.expected) << "level " << c.level << " rc " << c.rc;
    EXPECT_EQ(ErrIsAInfo() != 0, c.recorded);
    if (c.recorded) {
      EXPECT_EQ(Field(ERR_FLD_RC), "-7");
      EXPECT_EQ(Field(ERR_FLD_DETAIL), "SncDemo");
      EXPECT_EQ(Field(ERR_FLD_MODULE), SNC_API_MODULE);
      EXPECT_NE(Field(ERR_FLD_ERROR).find("name=\"p:alice@R\""), std::string::npos)
          << Field(ERR_FLD_ERROR);
    }
  }
  // The same code again on this thread: traced, not recorded anew.
  const std::string counter = Field(ERR_FLD_COUNTER);
  // The last row of the table left its -7 entry in place, so this call meets the same code and
  // must take the repeated form.
  EXPECT_EQ(ApiLines(1, SNCERR_FUNC_ARGS), again);
  EXPECT_EQ(Field(ERR_FLD_COUNTER), counter);
  ErrClear();
}

TEST(SncPApiTrace, BinaryArgumentIsDumpedHeadBelowLevelFourAndWholeAtFour) {
  std::vector<unsigned char> blob(2000);
  // Each byte holds the low eight bits of its own offset, so the expected dump lines can be worked
  // out from their offsets.
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<unsigned char>(i);
  for (int level : {3, 4}) {
    SncTraceCapture cap(level);
    SncPApiTrace(nullptr, "SncDemo", SNCERR_OK, SncArgs(SNC_ARG_IN), "blob",
                 static_cast<const void *>(blob.data()), 2000L);
    // The buffer's address changes from run to run and is replaced by a fixed letter before the
    // lines are compared.
    std::string out =
        std::regex_replace(cap.Text(), std::regex("addr=(0x)?[0-9a-fA-F]+"), "addr=A");
    std::istringstream lines(out);
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line)) all.push_back(line);
    const size_t dumped = level == 3 ? 1024 : 2000;
    // Two lines come before the dump, the call and the heading, and each dump line shows 16 bytes.
    // Level 3 gives 2 + 64 = 66 lines for 1024 bytes, level 4 gives 2 + 125 = 127 for 2000.
    ASSERT_EQ(all.size(), 2 + (dumped + 15) / 16) << out;
    EXPECT_EQ(all[1], std::string("  'blob' (addr=A, len=2000) ") +
                          (level == 3 ? "head-only" : "full") + " hexdump");
    EXPECT_EQ(all[2], "  0x00000  00010203 04050607 08090a0b 0c0d0e0f  ........ ........");
    // The last line starts 16 bytes before the end of the dumped part: 1024 - 16 = 0x3f0, whose
    // first byte is 0xf0, and 2000 - 16 = 0x7c0, whose first byte is 0xc0.
    const std::string last =
        level == 3 ? "  0x003f0  f0f1f2f3 f4f5f6f7 f8f9fafb fcfdfeff  ........ ........"
                   : "  0x007c0  c0c1c2c3 c4c5c6c7 c8c9cacb cccdcecf  ........ ........";
    EXPECT_EQ(all.back(), last);
  }
}

TEST(SncPDevTraceErr, WritesAtLevelZeroWithFileAndLine) {
  SncTraceCapture cap(0);
  SncPDevTraceErr("/src/krn/snc/sncverylongname.cpp", 7, "broken %d", 5);
  // The file is shown without its directory and extension, cut to ten characters, and the line
  // number is padded to four places.
  EXPECT_EQ(cap.Text(), "*** ERROR => broken 5 [sncverylon   7]\n");
}

TEST(SncPHexDumpLine, LettersAToPAndAShortLine) {
  const char *letters = "ABCDEFGHIJKLMNOP";
  char line[100];
  SncPFormatDumpLine(line, sizeof line, reinterpret_cast<const unsigned char *>(letters), 0, 16);
  EXPECT_STREQ(line, "  0x00000  41424344 45464748 494a4b4c 4d4e4f50  ABCDEFGH IJKLMNOP");
  // 0x00, 0x7f and 0x80 lie just outside printable ASCII and are shown as dots. Five bytes also
  // leave a short line, whose hex and text columns must be padded to full width to stay aligned.
  const unsigned char mixed[] = {'a', 0x00, 0x7f, 0x80, 'z'};
  // The offset is only printed: the bytes come from the start of the array, which is far shorter
  // than 0x12345.
  SncPFormatDumpLine(line, sizeof line, mixed, 0x12345, 5);
  EXPECT_STREQ(line, "  0x12345  61007f80 7a                          a...z            ");
  SncTraceCapture cap(1);
  // The traced form is the same line with a newline added.
  SncPHexDumpLine(DPTRC_DETAIL, letters, 0, 16);
  EXPECT_EQ(cap.Text(), "  0x00000  41424344 45464748 494a4b4c 4d4e4f50  ABCDEFGH IJKLMNOP\n");
}

// ------------------------------------------------------------------ network strings

TEST(SncPNetToString, EveryByteValueAgainstAReference) {
  // The reference: printable ASCII stays, bytes from 0x80 become "?",
  // every other byte a NUL (shown as "." here).
  const std::string expected = RunPython(
      "import sys; sys.stdout.write(\"\".join(chr(b) if 0x20<=b<=0x7e else \"?\" if b>=0x80 else \".\" for b in range(1,256)))");
  // One character for each byte from 1 to 255. A Python that failed to run would give another
  // length and stop the test here, before the loop indexes the text.
  ASSERT_EQ(expected.size(), 255u);
  char net[256], out[300];
  // Byte value b sits at index b - 1, because a zero byte would end the input. The last place of
  // the array holds the terminator.
  for (int b = 1; b < 256; ++b) net[b - 1] = static_cast<char>(b);
  net[255] = '\0';
  SncTraceCapture cap(1);
  // The result counts converted bytes and not the length of the output as a C string: byte 1
  // already becomes a NUL, so strlen(out) would be 0.
  EXPECT_EQ(SncPNetToString(out, net, sizeof out), 255u);
  for (int i = 0; i < 255; ++i) {
    char got = out[i] == '\0' ? '.' : out[i];
    EXPECT_EQ(got, expected[i]) << "byte " << i + 1;
  }
  // The conversion clears the rest of the output up to its full size, not just the one byte after
  // the text.
  for (size_t i = 255; i < sizeof out; ++i) ASSERT_EQ(out[i], '\0');
  char *copy = SncPLocalizeString(net, 255, 300);
  ASSERT_NE(copy, nullptr);
  // 256 bytes are compared: the 255 converted ones and the terminator. A string comparison would
  // stop at the first NUL, which is the very first byte.
  EXPECT_EQ(memcmp(copy, out, 256), 0);
  SncPXFree(&copy);
}

TEST(SncPNetToString, UnrecognisedByteTracedOnceAtLevelTwo) {
  // 0xe9 is the code 233 named in the trace text. The converted string is the same at both levels;
  // only the report of the byte depends on the level.
  const char net[] = "caf\xe9 au lait";
  for (int level : {1, 2}) {
    SncTraceCapture cap(level);
    char out[32];
    EXPECT_EQ(SncPNetToString(out, net, sizeof out), strlen(net));
    EXPECT_STREQ(out, "caf? au lait");
    EXPECT_EQ(cap.Text(),
              level == 1 ? ""
                         : "SncPNetToString(): unrecognized char code 233 in \"network\" string:\n"
                           "    \"caf? au lait\"\n");
  }
}

TEST(SncPNetToString, BoundsOfTheConversions) {
  char out[4] = {'x', 'x', 'x', 'x'};
  // A size of 0 leaves the output untouched, a size of 1 leaves room for the terminator alone, and
  // a size of 4 takes three characters. The result counts the characters without the terminator.
  EXPECT_EQ(SncPNetToString(out, "abcdef", 0), 0u);
  EXPECT_EQ(out[0], 'x');
  EXPECT_EQ(SncPNetToString(out, "abcdef", 1), 0u);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(SncPNetToString(out, "abcdef", 4), 3u);
  EXPECT_STREQ(out, "abc");
  // Towards the network a control character becomes "?", while the opposite direction turns it
  // into a NUL.
  EXPECT_EQ(SncPStringToNet(out, "a\tb", 4), 3u);
  EXPECT_STREQ(out, "a?b");
  // The odd start value shows that the length is set to 0 even when no string is made.
  size_t n = 99;
  EXPECT_EQ(SncPExternalizeString("", 0, 10, &n), nullptr);
  EXPECT_EQ(n, 0u);
  // Here a length of 0 means up to the terminator, and the limit of 6 then drops the trailing
  // control byte. SncPLocalizeString below treats a length of 0 as no text and gives a null
  // pointer.
  char *ext = SncPExternalizeString("p:user\x01", 0, 6, &n);
  ASSERT_NE(ext, nullptr);
  EXPECT_STREQ(ext, "p:user");
  EXPECT_EQ(n, 6u);
  SncPXFree(&ext);
  // SncPXFree takes the address of the pointer and sets it to null, so a second call on the same
  // variable finds nothing left to free.
  EXPECT_EQ(ext, nullptr);
  EXPECT_EQ(SncPLocalizeString("abc", 0, 10), nullptr);
  char *loc = SncPLocalizeString("abc\0def", 7, 10);  // stops at the NUL
  ASSERT_NE(loc, nullptr);
  EXPECT_STREQ(loc, "abc");
  SncPXFree(&loc);
}

// ------------------------------------------------------------------ buffers and sessions

// The reference rounds the need plus 2087 down to whole 2048-byte units
// without a mask and makes no block where that reaches 2^31 (the rule's 31
// bits cannot hold it). Its lengths reach past that edge, where the bare
// masked rule would give a wrapped size or a block far smaller than the
// need (2^32 + 5 would get 2008 bytes).
TEST(SncPBlockSize, RuleAgainstAReference) {
  std::vector<size_t> ns;
  // The step of 7 does not divide 2048, so the small lengths fall at varying distances from the
  // unit boundaries.
  for (size_t n = 0; n < 5000; n += 7) ns.push_back(n);
  // 2008 is the last length that fits one unit: 2008 + 2087 = 4095 rounds down to 2048, and less
  // 40 that is 2008. For 2009 the sum is 4096, which gives 4056.
  for (size_t n : {2008, 2009, 5256, 32000, 34048}) ns.push_back(n);
  const size_t edge = size_t{1} << 31;
  // edge - 2088 is the largest length that still gets a block: adding 2087 gives 2^31 - 1, which
  // rounds down to 2^31 - 2048, and less 40 that is exactly the need. One byte more reaches 2^31
  // and gives 0.
  for (size_t n : {edge - 4000, edge - 2089, edge - 2088, edge - 2087, edge - 2048, edge - 1, edge,
                   edge + 5, 2 * edge + 5, 2 * edge + 2000, 3 * edge - 100, ~size_t{0}})
    ns.push_back(n);
  // The same lengths go into a Python list and through SncPBlockSize in the same order, so the two
  // outputs can be compared as whole texts. Python's integers do not wrap, so even the largest
  // size_t is reckoned exactly.
  std::ostringstream list, got;
  for (size_t i = 0; i < ns.size(); ++i) {
    list << (i ? ", " : "") << ns[i];
    got << (i ? " " : "") << SncPBlockSize(ns[i]);
  }
  const std::string expected = RunPython(
      "def block(n):\n"
      "    r = (n + 2087) // 2048 * 2048\n"
      "    return r - 40 if r < 2**31 else 0\n"
      "print(\" \".join(str(block(n)) for n in [" +
      list.str() + "]))");
  EXPECT_EQ(got.str() + "\n", expected);
  // The refused lengths are also checked against a plain 0, so this part does not depend on the
  // reference script.
  for (size_t n : {(size_t{1} << 31) - 2087, size_t{0x7FFFFFFF}, size_t{1} << 31, ~size_t{0}})
    EXPECT_EQ(SncPBlockSize(n), 0u) << n;
  // A length near 2^31 gets no block at all, not a small one.
  SNC_BUFFER none{};
  // A refused length must leave the record empty, with no pointer and no capacity that later code
  // could take for a block.
  EXPECT_EQ(SncPAllocBuffer(&none, 0x7FFFFFFF, false), SNCERR_NO_RESOURCE);
  EXPECT_EQ(SncPAllocBuffer(&none, ~size_t{0}, false), SNCERR_NO_RESOURCE);
  EXPECT_EQ(none.data, nullptr);
  EXPECT_EQ(none.capacity, 0u);
  // 5000 + 100 payload bytes with the internal adapters' overhead of 100.
  const unsigned saved = snc_max_wrap_overhead;
  // The wrap overhead is a process-wide value and goes into each buffer's size, so it is set to a
  // known number here and put back at the end for the tests that follow.
  snc_max_wrap_overhead = 100;
  SNC_BUFFER buf{};
  ASSERT_EQ(SncPAllocBuffer(&buf, 5100, false), SNCERR_OK);
  // 5100 + 156 = 5256 bytes are needed, and 5256 + 2087 = 7343 rounds down to 6144, less 40. The
  // 156 is the overhead of 100 and 56 bytes more, which the usable size leaves out.
  EXPECT_EQ(buf.capacity, 6104u);
  EXPECT_EQ(buf.usable, 6104u - 156);
  memcpy(buf.data, "kept", 4);
  // Growing keeps the bytes counted in used, so the count has to be set by hand after the direct
  // write into data.
  buf.used = 4;
  unsigned char *before = buf.data;
  // 5000 is below the 5948 usable bytes, so the block stays where it is and pointers into it
  // remain good.
  ASSERT_EQ(SncPAllocBuffer(&buf, 5000, true), SNCERR_OK);
  EXPECT_EQ(buf.data, before) << "room enough: nothing happens";
  ASSERT_EQ(SncPAllocBuffer(&buf, 9000, true), SNCERR_OK);
  // 9000 + 156 = 9156, which gives a block of 10200 bytes. The old block is too small, so the four
  // counted bytes have to move to the new one.
  EXPECT_EQ(buf.capacity, SncPBlockSize(9156));
  EXPECT_EQ(memcmp(buf.data, "kept", 4), 0);
  EXPECT_EQ(buf.used, 4u);
  SncPFreeBuffer(&buf);
  EXPECT_EQ(buf.data, nullptr);
  snc_max_wrap_overhead = saved;
}

TEST(SncPFreeBuffer, BorrowedMemoryIsNeverFreed) {
  unsigned char caller[16] = {1, 2, 3};
  // Three used bytes but no capacity: this marks memory that the record points to and does not
  // own.
  SNC_BUFFER buf{caller, 0, 0, 3};
  // The bytes are on the stack, so passing them to free would be undefined. The pointer also stays
  // in the record, unlike after freeing an owned block.
  SncPFreeBuffer(&buf);
  EXPECT_EQ(buf.data, caller);
  EXPECT_EQ(caller[2], 3);
  // Growing a borrowed buffer copies out of the caller's memory and leaves it.
  ASSERT_EQ(SncPAllocBuffer(&buf, 100, true), SNCERR_OK);
  EXPECT_NE(buf.data, caller);
  EXPECT_EQ(memcmp(buf.data, caller, 3), 0);
  // After growing, the record owns its block, and this call does free it.
  SncPFreeBuffer(&buf);
}

TEST(SncNames, StatesRolesAndQop) {
  EXPECT_STREQ(SncIStateName(SNC_STATE_NONE), "NONE");
  EXPECT_STREQ(SncIStateName(SNC_STATE_ESTABLISHED), "ESTABLISHED");
  EXPECT_STREQ(SncIStateName(SNC_STATE_ERROR), "ERROR");
  // Values past either end of the table must give a placeholder and not an index outside it.
  EXPECT_STREQ(SncIStateName(15), "????");
  EXPECT_STREQ(SncIStateName(-1), "????");
  EXPECT_STREQ(SncIRoleName(SNC_HIDDEN_INITIATE), "HIDDEN_INITIATE");
  EXPECT_STREQ(SncIRoleName(4), "????");
  // The levels run from 1 to 3 and the requests for a default from 7 to 9. 4 lies in the gap
  // between them and has no name.
  const std::pair<int, const char *> qops[] = {
      {0, "None"},        {1, "Open"},    {2, "Integrity"},   {3, "Privacy"},
      {7, "min default"}, {8, "default"}, {9, "max default"}, {4, "????"}};
  for (auto [q, name] : qops) EXPECT_STREQ(SncIQOPName(q), name);
}

// Two adapters made by hand: a test-owned function table whose release
// functions count their calls.
int g_released = 0;
// Does not clear the handle it is given, so a handle found null after a cleanup was cleared by the
// cleanup itself.
OM_uint32 CountRelease(OM_uint32 *minor, gss_cred_id_t *) {
  ++g_released;
  *minor = 0;
  return GSS_S_COMPLETE;
}
// Fails with a fixed minor code of 5, which can be found again in the recorded text as "min 0x5".
// It leaves the name handle as it was.
OM_uint32 FailRelease(OM_uint32 *minor, gss_name_t *) {
  *minor = 5;
  return GSS_S_FAILURE;
}
// Builds a text from the kind and the number alone, so tests can foresee it exactly. The text lies
// in a buffer of the thread and not on the heap, so it must be paired with KeepBuffer, which
// forgets the pointer without freeing it.
OM_uint32 ShowStatus(OM_uint32 *minor, OM_uint32 code, int kind, gss_OID, OM_uint32 *,
                     gss_buffer_t out) {
  static thread_local char text[64];
  snprintf(text, sizeof text, "%s 0x%x", kind == GSS_C_GSS_CODE ? "maj" : "min", code);
  out->value = text;
  out->length = strlen(text);
  *minor = 0;
  return GSS_S_COMPLETE;
}
OM_uint32 KeepBuffer(OM_uint32 *minor, gss_buffer_t b) {
  b->value = nullptr;
  b->length = 0;
  *minor = 0;
  return GSS_S_COMPLETE;
}

// Puts one or two adapters and their default sessions into the process-wide SNC state and takes
// them out again at the end. The global table points into this object, so a test must free its own
// sessions before the object goes out of scope.
struct HandAdapters {
  SNC_ADAPTER ad[2]{};
  SNC_HDL def[2]{};
  explicit HandAdapters(int count, int qop_max0 = 3) {
    for (int i = 0; i < 2; ++i) {
      // Each slot starts with the dummy function, so a call to one that is not replaced below
      // lands in a real function and not on a null pointer.
      for (SNC_GSS_FUNC &f : ad[i].fn) f = reinterpret_cast<SNC_GSS_FUNC>(&SncIDummy_no_func);
      ad[i].fn[SNC_FN_RELEASE_CRED] = reinterpret_cast<SNC_GSS_FUNC>(&CountRelease);
      ad[i].fn[SNC_FN_RELEASE_NAME] = reinterpret_cast<SNC_GSS_FUNC>(&FailRelease);
      ad[i].fn[SNC_FN_DISPLAY_STATUS] = reinterpret_cast<SNC_GSS_FUNC>(&ShowStatus);
      ad[i].fn[SNC_FN_RELEASE_BUFFER] = reinterpret_cast<SNC_GSS_FUNC>(&KeepBuffer);
      ad[i].qop_max = i == 0 ? qop_max0 : 3;
      ad[i].pub.conf_avail = 1;
      ad[i].pub.integ_avail = 1;
      ad[i].pub.ctx_exportable = 1;
      snprintf(ad[i].short_name, sizeof ad[i].short_name, "hand%d", i);
      // Both records are filled in, but only the first count of them are entered in the table.
      snc_ads[i] = i < count ? &ad[i] : nullptr;
    }
    snc_ads_count = count;
    // The process-wide limits, 1 to 3 with 3 in use, differ on purpose from the 2 given to the
    // default sessions below, so a test can tell which of the two a new session took.
    sncqop_min = 1;
    sncqop_max = 3;
    sncqop_use = 3;
    sncqop_maxavail = 3;
    snc_sec_avail = 1;
    for (int i = 0; i < count; ++i) {
      SncPSessionInit(&def[i], SNC_TRANSPORT_APP);
      // 10 for the first adapter and 11 for the second: the number shows which adapter a session
      // was bound to.
      def[i]->mech_id = 10 + i;
      def[i]->qop_use = 2;
      def[i]->qop_min = 2;
      def[i]->qop_max = 2;
      def[i]->qop_maxavail = 2;
      // The name must come from the heap, because SncPFreeName gives it back in the destructor.
      def[i]->me.xp_name = static_cast<unsigned char *>(malloc(6));
      // The literal is split because "\x02ab" would be read as one long hex escape. Five bytes are
      // copied, the four of the name and the literal's own terminator, and the sixth is set to
      // zero below. The length counts only the four.
      memcpy(def[i]->me.xp_name,
             "\0\x02"
             "ab",
             5);
      def[i]->me.xp_name[5] = 0;
      def[i]->me.xp_len = 4;
      def[i]->me.xp_type = SNC_XP_EXPORTED;
      def[i]->me.nt = 1;
      snprintf(def[i]->me.printable, SNC_PRNAME_SIZE, "p:default%d", i);
      // Entered last, when the name and the limits are complete, since new sessions and bindings
      // read from this record.
      ad[i].default_hdl = def[i];
    }
  }
  ~HandAdapters() {
    for (SNC_HDL &d : def)
      if (d) {
        // The cleanup releases what the session holds but not its own name or the record, so both
        // follow here. It has to run while the adapter table is still filled, because releasing
        // GSS objects goes through the adapter's functions.
        SncPSessionCleanup(d, false, true);
        SncPFreeName(&d->me);
        free(d);
      }
    // The table must not keep pointers to the adapter records, which end with this object.
    for (SNC_ADAPTER *&a : snc_ads) a = nullptr;
    snc_ads_count = 0;
    snc_sec_avail = 0;
  }
};

// Frees a whole session that a test made: first what it holds, then both names, then the record
// itself. The order matters, as each step reads the record.
void FreeSession(SNC_HDL s) {
  SncPSessionCleanup(s, false, true);
  SncPFreeName(&s->me);
  SncPFreeName(&s->peer);
  free(s);
}

TEST(SncPSessionInit, OneAdapterGivesItsLimitsTwoTheProcessWide) {
  {
    // With one adapter there is nothing to choose: the session is bound to index 0 at once and
    // takes the 2 of that adapter's default session.
    HandAdapters one(1);
    SNC_HDL s = nullptr;
    ASSERT_EQ(SncPSessionInit(&s, SNC_TRANSPORT_APP), SNCERR_OK);
    EXPECT_TRUE(SncPValidHdl(s));
    EXPECT_EQ(s->idx, 0u);
    EXPECT_EQ(s->qop_use, 2);
    EXPECT_EQ(s->state, SNC_STATE_NONE);
    FreeSession(s);
  }
  {
    // With two adapters the choice stays open for the session and for its own name, and the
    // process-wide limits hold until SncPSessionUpdate binds it.
    HandAdapters two(2);
    SNC_HDL s = nullptr;
    ASSERT_EQ(SncPSessionInit(&s, SNC_TRANSPORT_APP), SNCERR_OK);
    EXPECT_EQ(s->idx, SNC_IDX_UNDECIDED);
    EXPECT_EQ(s->me.idx, SNC_IDX_UNDECIDED);
    EXPECT_EQ(s->qop_use, 3);
    EXPECT_EQ(s->qop_min, 1);
    FreeSession(s);
  }
}

// A new record, from either creator, holds the bytes of the zeroed
// allocation it replaced but for the fields its creator sets: an exported
// context carries these bytes.
TEST(SncPNewHdl, ANewRecordIsZerosButForWhatItsCreatorSets) {
  HandAdapters one(1);
  // Set apart from the 10 in the default session, so the check below shows that SncIInit takes the
  // number from the adapter's public record.
  one.ad[0].pub.mech_id = 7;
  SNC_HDL s = nullptr, d = nullptr;
  ASSERT_EQ(SncPSessionInit(&s, SNC_TRANSPORT_APP), SNCERR_OK);
  // The second creator. The next line puts the fixture's session back as the adapter's default, so
  // d can be freed in the loop like any other session.
  ASSERT_EQ(SncIInit(0, &d, 0), SNCERR_OK);
  one.ad[0].default_hdl = one.def[0];
  EXPECT_EQ(d->mech_id, 7);
  for (SNC_HDL got : {s, d}) {
    // The expected record comes from calloc, so its padding bytes are zero as well: memcmp
    // compares padding along with the fields.
    auto *want = static_cast<SNC_HDL_DESC *>(calloc(1, sizeof(SNC_HDL_DESC)));
    want->eyecatcher = SNC_EYECATCHER;
    want->load_gen = snc_load_gen.load();
    // These fields are copied from the new record itself, which takes them out of the comparison.
    // What remains is that no other byte may differ from zero, so a new field that a creator sets
    // has to be added here.
    want->idx = got->idx;
    want->me.idx = got->me.idx;
    want->peer.idx = got->peer.idx;
    want->transport = got->transport;
    want->mech_id = got->mech_id;
    want->ctx_movable = got->ctx_movable;
    want->qop_use = got->qop_use;
    want->qop_min = got->qop_min;
    want->qop_max = got->qop_max;
    want->qop_maxavail = got->qop_maxavail;
    EXPECT_EQ(memcmp(got, want, sizeof(SNC_HDL_DESC)), 0);
    free(want);
    FreeSession(got);
  }
}

TEST(SncPSessionUpdate, BindsOnceTakesTheAdaptersNameAndLowersQop) {
  // Adapter 0 supports level 1 at most, below the process-wide 3 that the undecided session starts
  // with, so the binding has to lower its values.
  HandAdapters two(2, /*qop_max0=*/1);
  SNC_HDL s = nullptr;
  ASSERT_EQ(SncPSessionInit(&s, SNC_TRANSPORT_APP), SNCERR_OK);
  // An own name chosen for adapter 1, then bound to adapter 0.
  s->me_set = 1;
  // The chosen name belongs to the adapter that will not be used, which forces the binding to
  // replace it and to report that.
  s->me.idx = 1;
  snprintf(s->me.printable, SNC_PRNAME_SIZE, "p:chosen");
  SncTraceCapture cap(3);
  ASSERT_EQ(SncPSessionUpdate(s, 0), SNCERR_OK);
  // Pointers differ from run to run and may be printed with or without a leading 0x, so both forms
  // are replaced by one letter.
  const std::string out =
      std::regex_replace(cap.Text(), std::regex(R"(0x[0-9a-f]+|\b[0-9a-fA-F]{16}\b)"), "P");
  EXPECT_NE(
      out.find(
          "*** ERROR => SncPSessionUpdate(snc_hdl=P,idx=0): Huh? me->idx==1, overriding from Adapter\n"),
      std::string::npos)
      << out;
  EXPECT_NE(
      out.find(
          "SncPSessionUpdate(snc_hdl=P,idx=0): Uses adapter default cred\n    \"p:default0\"\n"),
      std::string::npos)
      << out;
  EXPECT_STREQ(s->me.printable, "p:default0");
  ASSERT_NE(s->me.xp_name, nullptr);
  // Sharing the pointer would free the same memory twice, once with this session and once with the
  // fixture's default session.
  EXPECT_NE(s->me.xp_name, two.def[0]->me.xp_name) << "an own copy of the exported form";
  EXPECT_EQ(s->idx, 0u);
  EXPECT_EQ(s->mech_id, 10);
  EXPECT_EQ(s->qop_use, 1) << "lowered to the adapter's maximum";
  EXPECT_EQ(s->qop_max, 1);
  EXPECT_EQ(s->qop_min, 1);
  // A second binding changes nothing.
  ASSERT_EQ(SncPSessionUpdate(s, 1), SNCERR_OK);
  EXPECT_EQ(s->idx, 0u);
  EXPECT_STREQ(s->me.printable, "p:default0");
  FreeSession(s);
}

TEST(SncPSessionCleanup, ReleasesGssObjectsAndRecordsAFailedRelease) {
  HandAdapters one(1);
  SNC_HDL s = nullptr;
  ASSERT_EQ(SncPSessionInit(&s, SNC_TRANSPORT_APP), SNCERR_OK);
  // Made-up handles will do here, because the two release functions of the fixture do not look at
  // them.
  s->gss_cred = reinterpret_cast<gss_cred_id_t>(0x10);
  s->gss_name = reinterpret_cast<gss_name_t>(0x20);
  ASSERT_EQ(SncPAllocBuffer(&s->out_buf, 10, false), SNCERR_OK);
  g_released = 0;
  SncTraceCapture cap(1);
  // The cleanup succeeds even though the name release fails; the failure shows in the saved error
  // alone. Only the credential adds to the count.
  ASSERT_EQ(SncPSessionCleanup(s, true, false), SNCERR_OK);
  EXPECT_EQ(g_released, 1);
  EXPECT_EQ(s->gss_cred, nullptr);
  // The name handle is cleared although its release failed, so a later cleanup does not try to
  // release it again.
  EXPECT_EQ(s->gss_name, nullptr);
  ASSERT_NE(s->last_error, nullptr) << "the failed name release is recorded";
  EXPECT_EQ(s->last_error->code, SNCERR_PLAUSI);
  EXPECT_STREQ(s->last_error->message, "Cleanup: trying to release GSSAPI internal name");
  EXPECT_STREQ(s->last_error->maj_text, "GSS-API(maj): maj 0xd0000");
  EXPECT_STREQ(s->last_error->min_text, "GSS-API(min): min 0x5");
  EXPECT_NE(s->out_buf.data, nullptr) << "buffers stay without the free flag";
  // The second call, with the free flag, gives back the buffer and the saved error that the first
  // one left.
  ASSERT_EQ(SncPSessionCleanup(s, false, true), SNCERR_OK);
  EXPECT_EQ(s->out_buf.data, nullptr);
  EXPECT_EQ(s->last_error, nullptr);
  FreeSession(s);
}

TEST(SncErrorInformation, ReportsTheSavedErrorOfItsCodeOnly) {
  HandAdapters one(1);
  // Set by hand because no SncInit runs here, and without it the queries would be refused with
  // SNCERR_INIT_FIRST. It goes back to 0 at the end, as other tests rely on that state.
  snc_initialized = 1;
  SNC_HDL s = nullptr;
  ASSERT_EQ(SncPSessionInit(&s, SNC_TRANSPORT_APP), SNCERR_OK);
  // The numbers come back in the texts: GSS_S_BAD_QOP is 14 in the upper half-word, hence 0xe0000,
  // and the minor code 7 gives 0x7.
  SncPErrFunc(s, nullptr, SNCERR_GSSAPI, "SncTest", "gss_wrap", GSS_S_BAD_QOP, 7, "wrapping", "qop",
              "5", 0, "sncmod", 42, SNC_ERR_ARGTEXT);
  SNC_ERROR_INFO info;
  ASSERT_EQ(SncErrorInformationU(s, SNCERR_GSSAPI, &info), SNCERR_OK);
  EXPECT_STREQ(info.err_name, "SNCERR_GSSAPI");
  EXPECT_STREQ(info.function, "SncTest");
  EXPECT_STREQ(info.module, "sncmod");
  EXPECT_STREQ(info.description, "An operation failed at the GSS-API level");
  EXPECT_STREQ(info.message, "wrapping");
  EXPECT_STREQ(info.gss_call, "gss_wrap");
  EXPECT_STREQ(info.maj_text, "GSS-API(maj): maj 0xe0000");
  EXPECT_STREQ(info.min_text, "GSS-API(min): min 0x7");
  EXPECT_STREQ(info.argument, "qop=\"5\"");
  EXPECT_EQ(info.line, 42);
  EXPECT_EQ(info.rc, SNCERR_GSSAPI);
  // Asking for a code other than the saved one finds nothing and clears the record, so texts of
  // the earlier query cannot be taken for an answer.
  EXPECT_EQ(SncErrorInformation(s, SNCERR_INIT, &info), SNCERR_NOT_AVAIL);
  EXPECT_EQ(info.err_name, nullptr);
  // A zeroed record lacks the eyecatcher that marks a valid session, so it is refused as a bad
  // handle.
  SNC_HDL_DESC forged{};
  EXPECT_EQ(SncErrorInformation(&forged, SNCERR_GSSAPI, &info), SNCERR_BAD_SNC_HDL);

  // Text 0 is the major status and text 1 the minor one; any higher number tried here gives 0 and
  // an empty string. A length of 8 leaves room for "GSS-API" and the terminator.
  struct Case {
    int number;
    unsigned len;
    unsigned char copied;
    const char *text;
  } cases[] = {{0, 64, 1, "GSS-API(maj): maj 0xe0000"},
               {1, 64, 1, "GSS-API(min): min 0x7"},
               {1, 8, 1, "GSS-API"},
               {2, 64, 0, ""}};
  for (const Case &c : cases) {
    char buf[64];
    // Filled with a letter, so a NUL in the last byte must have been written by the call, even
    // where the text ends long before it.
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(SncGetErrorText(s, c.number, buf, c.len), c.copied) << c.number;
    EXPECT_STREQ(buf, c.text);
    EXPECT_EQ(buf[c.len - 1], '\0') << c.number << "/" << c.len << ": the last byte is always NUL";
    ZOR_UC ubuf[64];
    std::fill(ubuf, ubuf + 64, static_cast<ZOR_UC>('x'));
    EXPECT_EQ(SncGetErrorTextU(s, c.number, ubuf, c.len), c.copied) << c.number;
    EXPECT_EQ(ubuf[c.len - 1], 0) << c.number << "/" << c.len;
  }
  // Starts from an empty entry, so the -25 read below must come from the refusal of the forged
  // handle.
  ErrClear();
  char buf[8];
  EXPECT_EQ(SncGetErrorText(&forged, 0, buf, 8), 0);
  EXPECT_EQ(Field(ERR_FLD_RC), "-25") << "the API trace records the refusal";
  // The session already failed in this call: its first error stays the one
  // reported, and the refusal is only traced.
  EXPECT_EQ(SncGetErrorText(s, 0, nullptr, 8), 0);
  EXPECT_EQ(Field(ERR_FLD_RC), "-25");
  EXPECT_EQ(s->last_error->code, SNCERR_GSSAPI);
  ErrClear();
  snc_initialized = 0;
  FreeSession(s);
}

// The default session is shared: another thread's failing call frees its
// saved error while a caller still reads what SncErrorInformation(NULL)
// handed out.
TEST(SncErrorInformation, DefaultSessionTextsOutliveAnotherThreadsFailure) {
  HandAdapters one(1);
  snc_initialized = 1;
  SNC_HDL def = one.def[0];
  // Only the first failure of a call is saved, so the state is cleared first to make sure that the
  // one recorded next is kept.
  SncPClearStatus(def);
  SncPErrFunc(def, nullptr, SNCERR_GSSAPI, "SncTest", "gss_wrap", GSS_S_BAD_QOP, 7, "wrapping",
              "qop", "5", 0, "sncmod", 42, SNC_ERR_ARGTEXT);
  SNC_ERROR_INFO info;
  // A null handle stands for the default session, the one the second thread is about to change.
  ASSERT_EQ(SncErrorInformation(nullptr, SNCERR_GSSAPI, &info), SNCERR_OK);
  std::vector<void *> filler;
  std::thread other([&] {
    SncPClearStatus(def);
    SncPErrFunc(def, nullptr, SNCERR_GSSAPI, "SncOther", "gss_unwrap", GSS_S_FAILURE, 9,
                "unwrapping", "qop", "6", 0, "sncoth", 43, SNC_ERR_ARGTEXT);
    // Whatever the freed record's room goes to next.
    for (size_t n = 16; n <= 512; n += 8) {
      // Blocks of 16 to 512 bytes are taken and filled with "Z" to reuse the room of the freed
      // record. A text that still pointed there would now read as "Z" and fail the checks below.
      // The blocks are kept until after those checks.
      filler.push_back(malloc(n));
      memset(filler.back(), 'Z', n);
    }
  });
  // The join puts all of the other thread's work before the checks, so the result does not depend
  // on timing.
  other.join();
  EXPECT_STREQ(info.function, "SncTest");
  EXPECT_STREQ(info.module, "sncmod");
  EXPECT_STREQ(info.message, "wrapping");
  EXPECT_STREQ(info.gss_call, "gss_wrap");
  EXPECT_STREQ(info.maj_text, "GSS-API(maj): maj 0xe0000");
  EXPECT_STREQ(info.min_text, "GSS-API(min): min 0x7");
  EXPECT_STREQ(info.argument, "qop=\"5\"");
  for (void *p : filler) free(p);
  snc_initialized = 0;
}

// ------------------------------------------------------------------ recorder

TEST(SncPErrFunc, ShownMajorPartAndTheFirstErrorOfACall) {
  HandAdapters one(1);
  SNC_HDL s = nullptr;
  ASSERT_EQ(SncPSessionInit(&s, SNC_TRANSPORT_APP), SNCERR_OK);
  // A major status can carry three parts, and one is shown. A specific routine error comes first:
  // GSS_S_NO_CRED gives 0x70000 despite the other bits. GSS_S_FAILURE says little, so a calling
  // error (0x1000000) or else a supplementary bit (0x1) is shown in its place, and 0xd0000 only
  // when it stands alone.
  struct Case {
    OM_uint32 maj;
    const char *shown;
  } cases[] = {
      {GSS_S_FAILURE | GSS_S_CONTINUE_NEEDED, "GSS-API(maj): maj 0x1"},
      {GSS_S_FAILURE | GSS_S_CALL_INACCESSIBLE_READ | GSS_S_OLD_TOKEN,
       "GSS-API(maj): maj 0x1000000"},
      {GSS_S_FAILURE, "GSS-API(maj): maj 0xd0000"},
      {GSS_S_NO_CRED | GSS_S_CALL_BAD_STRUCTURE | GSS_S_GAP_TOKEN, "GSS-API(maj): maj 0x70000"},
  };
  for (const Case &c : cases) {
    // Resetting the count and the saved error makes each row the first failure of a call.
    // Otherwise only the first row would be saved.
    s->err_count = 0;
    SncPXFree(&s->last_error);
    ErrClear();
    SncPErrFunc(s, nullptr, SNCERR_GSSAPI, "SncTest", "gss_test", c.maj, 0, "first", nullptr,
                nullptr, 0, "mod", 1, SNC_ERR_ERRINFO);
    ASSERT_NE(s->last_error, nullptr);
    EXPECT_STREQ(s->last_error->maj_text, c.shown);
    // A minor status of 0 carries no information and gives an empty text, not "min 0x0".
    EXPECT_STREQ(s->last_error->min_text, "");
    EXPECT_EQ(Field(ERR_FLD_ERROR), std::string(c.shown) + "\nfirst");
  }
  // A second failure in the same call: traced only.
  SncTraceCapture cap(1);
  // Nothing is reset after the last row, so this failure counts as the second of the same call.
  SncPErrFunc(s, nullptr, SNCERR_PLAUSI, "SncLater", "gss_other", GSS_S_BAD_SIG, 9, "second", "arg",
              "value", 0, "mod", 2, SNC_ERR_TRACE | SNC_ERR_ARGTEXT | SNC_ERR_ERRINFO);
  EXPECT_EQ(s->last_error->code, SNCERR_GSSAPI);
  // The session keeps the full major status with all its bits, not just the part chosen for
  // display, and the second failure does not replace it.
  EXPECT_EQ(s->last_maj_stat, cases[3].maj);
  EXPECT_EQ(Field(ERR_FLD_RC), "-4");
  EXPECT_EQ(Field(ERR_FLD_DETAIL), "SncTest");
  EXPECT_EQ(Field(ERR_FLD_SYSCALL), "gss_test");
  EXPECT_EQ(cap.Text(),
            "*** ERROR => SncLater()==SNCERR_PLAUSI  [mod 2]\n"
            "      GSS-API(maj): maj 0x60000\n"
            "      GSS-API(min): min 0x9\n"
            "    second\n"
            "    arg=\"value\"\n");
  ErrClear();
  FreeSession(s);
}

TEST(SncPErrFunc, ErrorInformationTextByWhatIsKnown) {
  HandAdapters one(1);
  // The status texts lead, or the code's name when there is no major status. The message drops out
  // only when both status texts and an argument are present. Without a message the code's
  // description takes its place, and the argument, if there is one, comes last.
  struct Case {
    OM_uint32 maj, min;
    const char *message;
    const char *arg;
    std::string text;
  } cases[] = {
      {GSS_S_BAD_NAME, 3, "msg", "v",
       "GSS-API(maj): maj 0x20000\nGSS-API(min): min 0x3\nname=\"v\""},
      {GSS_S_BAD_NAME, 3, "msg", nullptr, "GSS-API(maj): maj 0x20000\nGSS-API(min): min 0x3\nmsg"},
      {GSS_S_BAD_NAME, 0, "msg", "v", "GSS-API(maj): maj 0x20000\nmsg\nname=\"v\""},
      {0, 0, "msg", nullptr, "SNCERR_GSSAPI\nmsg"},
      {0, 0, nullptr, "v", "SNCERR_GSSAPI\nAn operation failed at the GSS-API level\nname=\"v\""},
  };
  for (const Case &c : cases) {
    ErrClear();
    // No session is given, so the adapter is passed directly: its functions turn the status
    // numbers into text.
    SncPErrFunc(nullptr, &one.ad[0], SNCERR_GSSAPI, "SncTest", nullptr, c.maj, c.min, c.message,
                "name", c.arg, 0, "mod", 3, SNC_ERR_ERRINFO | SNC_ERR_ARGTEXT);
    EXPECT_EQ(Field(ERR_FLD_ERROR), c.text);
    EXPECT_EQ(Field(ERR_FLD_COMPONENT), SNC_COMPONENT);
  }
  // Outside text with "%" stays text in the error information.
  ErrClear();
  // Both the message and the argument hold format characters. They must be passed on as data,
  // since using them as a format would read arguments that do not exist, and "%n" would even write
  // to memory.
  SncPErrFunc(nullptr, &one.ad[0], SNCERR_INVALID_NAME, "SncTest", nullptr, 0, 0, "%s%n%d", "name",
              "%x%s", 0, "mod", 3, SNC_ERR_ERRINFO | SNC_ERR_ARGTEXT);
  EXPECT_EQ(Field(ERR_FLD_ERROR), "SNCERR_INVALID_NAME\n%s%n%d\nname=\"%x%s\"");
  ErrClear();
}

TEST(SncPErrFunc, RawArgumentDumpedByLevel) {
  std::vector<unsigned char> raw(2000, 0xAB);
  for (int level : {1, 2, 3}) {
    SncTraceCapture cap(level);
    // Neither a session nor an adapter is given: recording must work before either exists, and the
    // raw bytes are described by their length instead of a terminator.
    SncPErrFunc(nullptr, nullptr, SNCERR_INVALID_FRAME, "SncTest", nullptr, 0, 0, "bad frame",
                "frame", raw.data(), raw.size(), "mod", 4, SNC_ERR_TRACE);
    std::string out = cap.Text();
    const char *label = level == 3 ? "full" : "head-only";
    EXPECT_NE(out.find(std::string("len=2000) ") + label + " hexdump"), std::string::npos) << out;
    size_t lines = std::count(out.begin(), out.end(), '\n');
    // The limits differ from those of the API trace: level 1 shows 256 bytes, level 2 shows 1024,
    // and level 3 already shows all 2000. With two lines of text before the dump that makes 18, 66
    // and 127 lines.
    const size_t dumped = level == 1 ? 256 : level == 2 ? 1024 : 2000;
    EXPECT_EQ(lines, 2 + (dumped + 15) / 16) << level;
  }
}

}  // namespace
