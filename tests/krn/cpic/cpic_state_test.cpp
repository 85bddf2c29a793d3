// The state check, buffering-state texts, DT records read back by Python's
// struct, and the information calls of an entry.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../ni/ni_hostsfile.h"
#include "cpic_tab_testutil.h"
#include "cpic_trc_testutil.h"
#include "krn/cpic/cpicstate.h"
#include "tests/include/uctest.h"
#include "tests/lib/test_source.h"
#include "zoruc.h"

namespace {

// Each test gets a new layer with one conversation, STATE001. The tests write its state fields
// directly and then call the function under test, so a case can start in a state without the calls
// that would lead to it.
class CpicState : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, which is why the bodies use entry without
  // a null check. TearDown still runs.
  void SetUp() override {
    FreshCpicLayer();
    int rc = -1;
    ASSERT_EQ(STInitGlobals(&rc, 0, nullptr, 0), CM_OK);
    entry = TakeConv(Id("STATE001"));
    ASSERT_NE(entry, nullptr);
  }
  void TearDown() override { CpicProExit(); }
  // Borrowed from the layer and not freed here. It stays readable after ZOR_CMDELETE, where the
  // last test reads in_use through it.
  CONV_PROTO *entry = nullptr;
};

// One row: the state before the call, the call, and what must be seen afterwards. result is
// compared with both the return value and the code stored through rc.
struct CheckCase {
  int interrupted;  // interrupted_func
  int acceptState;  // accept_state
  int function;     // the call
  int result;
  int acceptAfter;  // accept_state afterwards
  int zorRc;        // recorded, or 0
};

class CpicCheck : public CpicState, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CpicCheck, Table) {
  const CheckCase &c = GetParam();
  entry->interrupted_func = static_cast<unsigned char>(c.interrupted);
  entry->accept_state = c.acceptState;
  // LastZorRc() must speak for this call alone: a row with zorRc 0 claims that nothing was
  // recorded, which an older error would spoil.
  ErrClear();
  // Starts at -1, which no row expects, so a check that leaves rc unwritten is noticed.
  int rc = -1;
  EXPECT_EQ(STIDAQLocCheckState(Id("STATE001").b, c.function, entry, &rc), c.result);
  EXPECT_EQ(rc, c.result);
  EXPECT_EQ(entry->accept_state, c.acceptAfter);
  EXPECT_EQ(LastZorRc(), c.zorRc);
}

constexpr int A = CPIC_ACCEPT_NOT_ACCEPTED;
// The two kinds of refusal differ: one caused by an interrupted call records no error, one caused
// by the accept state records C_STATE_CHECK. The accept rows form a sequence: in NEW a send is
// refused and the state stays NEW, a receive passes and moves it to RECEIVED, and in RECEIVED the
// same send passes.
INSTANTIATE_TEST_SUITE_P(
    Rules, CpicCheck,
    ::testing::Values(
        // Nothing interrupted, a client conversation: every call passes.
        CheckCase{0, A, CMSEND, CM_OK, A, 0}, CheckCase{0, A, CMRCV, CM_OK, A, 0},
        // After a receive that timed out anything may follow.
        CheckCase{CMRCV, A, CMSEND, CM_OK, A, 0}, CheckCase{CMRCV, A, CMFLUS, CM_OK, A, 0},
        // After an interrupted send: only the send itself, deallocate, cancel.
        CheckCase{CMSEND, A, CMRCV, CM_PRODUCT_SPECIFIC_ERROR, A, 0},
        CheckCase{CMSEND, A, CMSEND, CM_OK, A, 0}, CheckCase{CMSEND, A, CMDEAL, CM_OK, A, 0},
        CheckCase{CMSEND, A, CM_CANCEL, CM_OK, A, 0},
        CheckCase{CMSEND, A, CM_DELETE, CM_PRODUCT_SPECIFIC_ERROR, A, 0},
        // A send continues an interrupted synchronisation, a receive does not.
        CheckCase{CM_ZOR_SYNC, A, CMSEND, CM_OK, A, 0},
        CheckCase{CM_ZOR_SYNC, A, CMRCV, CM_PRODUCT_SPECIFIC_ERROR, A, 0},
        // The unchecked functions pass whatever the state.
        CheckCase{CMSEND, CPIC_ACCEPT_NEW, CMSRT, CM_OK, CPIC_ACCEPT_NEW, 0},
        CheckCase{CMSEND, CPIC_ACCEPT_NEW, CM_SNCNAME, CM_OK, CPIC_ACCEPT_NEW, 0},
        CheckCase{CMSEND, CPIC_ACCEPT_NEW, CM_SNCMODE, CM_OK, CPIC_ACCEPT_NEW, 0},
        // A freshly accepted conversation: a receive first.
        CheckCase{0, CPIC_ACCEPT_NEW, CMSEND, CM_PROGRAM_STATE_CHECK, CPIC_ACCEPT_NEW,
                  C_STATE_CHECK},
        CheckCase{0, CPIC_ACCEPT_NEW, CMRCV, CM_OK, CPIC_ACCEPT_RECEIVED, 0},
        CheckCase{0, CPIC_ACCEPT_NEW, CM_ACCPTP, CM_OK, CPIC_ACCEPT_NEW, 0},
        CheckCase{0, CPIC_ACCEPT_RECEIVED, CMSEND, CM_OK, CPIC_ACCEPT_RECEIVED, 0},
        // A registration's entry (3) is never checked.
        CheckCase{0, CPIC_ACCEPT_NOT_ACCEPTED, CM_DELETE, CM_OK, CPIC_ACCEPT_NOT_ACCEPTED, 0}));

// Every verb against every state the check reads (the interrupted call
// and the accept state), compared with the outcomes captured in
// golden/state_check.txt. Each cell is one letter for the whole outcome:
// code, the code stored through rc, the accept state afterwards, the error
// recorded, the interrupted call afterwards and whether a trace line was
// written. ZOR_STATE_CHECK_CAPTURE=<file> writes the walk there instead.
struct Outcome {
  // The letters fill these by position, so the order matters. The defaulted comparison covers all
  // six members, and a difference in one of them is enough to lose the letter.
  int result, rc, acceptAfter, zorRc, interruptedAfter;
  bool traced;
  bool operator==(const Outcome &) const = default;
};

// The letters of the file. An outcome not listed is '?', which no captured
// cell holds.
struct Letter {
  char letter;
  // Builds the outcome from the state the cell started in, because "unchanged" can only be
  // expressed relative to those inputs. The lambdas capture nothing and so convert to this plain
  // pointer.
  Outcome (*outcome)(int interrupted, int accept);
};
// The order counts, as the first match wins. A pass that starts in CPIC_ACCEPT_RECEIVED fits both
// '.' and 'r', and is written '.' because nothing moved. 'P' leaves a trace line but no recorded
// error, 'S' the reverse.
const Letter kLetters[] = {
    {'.', [](int i, int a) { return Outcome{CM_OK, CM_OK, a, 0, i, false}; }},
    {'r', [](int i, int) { return Outcome{CM_OK, CM_OK, CPIC_ACCEPT_RECEIVED, 0, i, false}; }},
    {'P',
     [](int i, int a) {
       return Outcome{CM_PRODUCT_SPECIFIC_ERROR, CM_PRODUCT_SPECIFIC_ERROR, a, 0, i, true};
     }},
    {'S',
     [](int i, int a) {
       return Outcome{CM_PROGRAM_STATE_CHECK, CM_PROGRAM_STATE_CHECK, a, C_STATE_CHECK, i, false};
     }},
};

// Every function code and the gaps between them, the first unknown one, a
// byte's largest value and one whose low byte is a send's.
std::vector<int> CheckVerbs() {
  std::vector<int> verbs;
  for (int f = 0; f <= CM_GETDT + 1; ++f) verbs.push_back(f);
  verbs.push_back(255);
  // A check that cut the code down to a byte would take this one for CMSEND and give it the same
  // column.
  verbs.push_back(256 + CMSEND);
  return verbs;
}

// The walk has one line per pair of accept state and interrupted call, with one letter per verb in
// the order of CheckVerbs(). Adding a verb or a state therefore changes the golden file's layout
// too.
TEST_F(CpicState, CheckOfEveryVerbInEveryStateAsCaptured) {
  // A real file is needed because its position shows whether the check wrote a trace line.
  FILE *trace = tmpfile();
  ASSERT_NE(trace, nullptr);
  entry->trace_level = DPTRC_ERR;
  entry->trace_file = trace;
  std::vector<int> interrupted;
  for (int f = 0; f <= CM_GETDT + 1; ++f) interrupted.push_back(f);
  // The field is an unsigned char, so 255 is its upper end. Values above a byte make sense only
  // for the verb, which is passed as an int.
  interrupted.push_back(255);
  const int accepts[] = {CPIC_ACCEPT_NONE, CPIC_ACCEPT_RECEIVED, CPIC_ACCEPT_NEW,
                         CPIC_ACCEPT_NOT_ACCEPTED, 9};
  std::string walk;
  for (int accept : accepts) {
    for (int i : interrupted) {
      // Room for two ints of full width: 7 + 11 + 13 + 11 + 2 characters and the terminator make
      // 45.
      char head[48];
      snprintf(head, sizeof head, "accept=%d interrupted=%d: ", accept, i);
      walk += head;
      for (int verb : CheckVerbs()) {
        // The state is set again for every verb, since the check can change it. After a receive in
        // NEW the accept state is RECEIVED, and the next cell would otherwise start from there.
        entry->interrupted_func = static_cast<unsigned char>(i);
        entry->accept_state = accept;
        ErrClear();
        const long before = ftell(trace);
        int rc = -1;
        const int result = STIDAQLocCheckState(Id("STATE001").b, verb, entry, &rc);
        fflush(trace);
        const Outcome got{result,
                          rc,
                          entry->accept_state,
                          LastZorRc(),
                          entry->interrupted_func,
                          ftell(trace) != before};
        // Stays '?' when no letter fits, so an unforeseen outcome shows up in the walk instead of
        // passing for a known one.
        char letter = '?';
        for (const Letter &l : kLetters) {
          if (l.outcome(i, accept) == got) {
            letter = l.letter;
            break;
          }
        }
        walk += letter;
      }
      walk += '\n';
    }
  }
  // The entry lives on until TearDown, so it must let go of the file before the file is closed.
  entry->trace_level = 0;
  entry->trace_file = nullptr;
  fclose(trace);
  // A capture run returns before the comparison, so it says nothing about whether the outcomes
  // still match.
  if (const char *capture = getenv("ZOR_STATE_CHECK_CAPTURE")) {
    FILE *out = fopen(capture, "w");
    ASSERT_NE(out, nullptr);
    fputs(walk.c_str(), out);
    fclose(out);
    return;
  }
  std::ifstream file(zortest::SourceDir() + "/tests/krn/cpic/golden/state_check.txt");
  std::stringstream text;
  text << file.rdbuf();
  const std::string golden = text.str();
  // Without the file's comment lines.
  std::string expected;
  size_t at = 0;
  while (at < golden.size()) {
    const size_t end = golden.find('\n', at);
    // Keeps the newline, as the walk has one after each line. With at 0 and the newline at 5 the
    // count is 6. For a last line without a newline, npos takes the rest. The line has at least
    // one character, so line[0] exists.
    const std::string line = golden.substr(at, end == std::string::npos ? end : end + 1 - at);
    if (line[0] != '#') expected += line;
    // npos + 1 wraps to 0, which would start the loop over from the top.
    if (end == std::string::npos) break;
    at = end + 1;
  }
  // Tested first and fatally, so an unlisted outcome is reported as such and not as a mere
  // difference. A golden file that cannot be read gives an empty text, and the comparison below
  // then fails.
  ASSERT_EQ(walk.find('?'), std::string::npos) << walk;
  EXPECT_EQ(walk, expected);
}

// The trace's lines of a caller ("<caller>: ..."), without the "[Thr <id>] "
// that begins them: no time stamps.
std::string CallerLines(const std::string &trace) {
  std::string out;
  for (size_t at = 0; at < trace.size();) {
    size_t end = trace.find('\n', at);
    // From here end is one past the newline, or the end of the text for an unfinished last line.
    end = end == std::string::npos ? trace.size() : end + 1;
    const std::string line = trace.substr(at, end - at);
    // Moved on before the filter, so that a skipped line does not hold the loop in place.
    at = end;
    if (line.rfind("[Thr ", 0) != 0) continue;
    // "[Thr 12] T: state reg INIT -> WAITING" becomes "T: state reg INIT -> WAITING", with its
    // newline kept.
    const std::string text = line.substr(line.find("] ") + 2);
    if (text.find(": ") != std::string::npos) out += text;
  }
  return out;
}

// The transitions' own lines: at the detail level only, one per field that
// moves, none for a move to where the field already is.
TEST_F(CpicState, TransitionsTraceTheirMovesAtTheDetailLevel) {
  TrcDir dir;
  // The rows run in order on one entry, each starting where the one before left it, so they cannot
  // be reordered or removed singly. The number after the slash moves apart from the function: an
  // interrupted send gives CMSEND/1, cancelling makes it CMSEND/0, and resuming then clears the
  // function. A repeated row expects no line.
  const struct {
    void (*move)(CONV_PROTO *);
    const char *lines;  // written at level 3
  } rows[] = {
      {[](CONV_PROTO *e) { CpicStateRegistered(e, cU("T")); },
       "T: state accept NONE -> NOT_ACCEPTED\nT: state reg NOT_USED -> INIT\n"},
      {[](CONV_PROTO *e) { CpicStateRegistered(e, cU("T")); }, ""},
      {[](CONV_PROTO *e) { CpicStateRegWaiting(e, cU("T")); }, "T: state reg INIT -> WAITING\n"},
      {[](CONV_PROTO *e) { CpicStateWaitTimedOut(e, cU("T")); },
       "T: state interrupted CM_NO_FUNCTION/0 -> CM_NO_FUNCTION/1\n"},
      {[](CONV_PROTO *e) { CpicStateRegIdle(e, cU("T")); },
       "T: state interrupted CM_NO_FUNCTION/1 -> CM_NO_FUNCTION/0\n"
       "T: state reg WAITING -> INIT\n"},
      {[](CONV_PROTO *e) { CpicStateAccepted(e, cU("T")); },
       "T: state accept NOT_ACCEPTED -> NEW\n"},
      {[](CONV_PROTO *e) { STIDAQLocCheckState(Id("STATE001").b, CMRCV, e, nullptr); },
       "STIDAQLocCheckState: state accept NEW -> RECEIVED\n"},
      {[](CONV_PROTO *e) { CpicStateInterrupt(e, cU("T"), CMSEND); },
       "T: return after 1. timeout\n"},
      {[](CONV_PROTO *e) { CpicStateCancelled(e, cU("T")); },
       "T: state interrupted CMSEND/1 -> CMSEND/0\n"},
      {[](CONV_PROTO *e) { CpicStateResume(e, cU("T")); },
       "T: state interrupted CMSEND/0 -> CM_NO_FUNCTION/0\n"},
      {[](CONV_PROTO *e) { CpicStateResume(e, cU("T")); }, ""},
      {[](CONV_PROTO *e) { CpicStateSncOff(e, cU("T")); }, ""},
  };
  for (int level : {2, 3}) {
    const std::string path = dir.File("state" + std::to_string(level) + ".trc");
    FILE *file = fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    // The first row expects accept NONE and reg NOT_USED, so the second level must not begin with
    // what the first one left behind.
    CpicStateReset(entry, 1);
    entry->trace_level = level;
    entry->trace_file = file;
    // Grows from row to row, because the file is read from its beginning each time.
    std::string want;
    for (const auto &row : rows) {
      row.move(entry);
      // ReadText opens the file by its path and would not see what is still in this stream's
      // buffer.
      fflush(file);
      // At level 2 the moves themselves are silent, and only "T: return after 1. timeout" is
      // expected, as it lacks ": state ".
      if (level == 3 || std::string(row.lines).find(": state ") == std::string::npos)
        want += row.lines;
      EXPECT_EQ(CallerLines(ReadText(path)), want) << "level " << level << ", after " << row.lines;
    }
    entry->trace_level = 0;
    entry->trace_file = nullptr;
    fclose(file);
  }
}

// The library changes a conversation's state only through the transitions:
// no assignment to one of the six fields outside their file.
TEST(CpicConvState, FieldsChangeOnlyThroughTheTransitions) {
  // Finds "e->accept_state = x" but not "e->accept_state == x", as the character after "=" must
  // not be another one. The increments and compound assignments count as writes too, with the
  // prefix form looked for on call_interrupted only. It matches text, so an assignment quoted in a
  // comment fails as well.
  const std::regex write(
      R"((->|\.)(interrupted_func|call_interrupted|accept_state|reg_state|buffer_state|snc_state))"
      R"(\s*(=[^=]|\+\+|--|[-+|&]=)|(\+\+|--)\s*\w+(->|\.)call_interrupted)");
  const std::filesystem::path root = std::filesystem::path(zortest::SourceDir()) / "krn" / "cpic";
  int files = 0;
  // Looks at this directory's own entries and does not descend into subdirectories.
  for (const auto &entry : std::filesystem::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (name == "cpicconvstate.cpp") continue;
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number)
      EXPECT_FALSE(std::regex_search(line, write)) << name << ":" << number << ": " << line;
    ++files;
  }
  // Without a lower bound, the test would pass on a directory that holds none of the sources.
  EXPECT_GT(files, 40);
}

// The refusal must be understandable from its text: the call appears by name, and the accept state
// NEW appears as RECEIVE, the one thing the conversation is waiting for.
TEST_F(CpicState, RefusedSendNamesTheStateAndFunction) {
  entry->accept_state = CPIC_ACCEPT_NEW;
  int rc = -1;
  ASSERT_EQ(STIDAQLocCheckState(Id("STATE001").b, CMSEND, entry, &rc), CM_PROGRAM_STATE_CHECK);
  const std::string info = Narrow(ZOR_CMPERR());
  EXPECT_NE(info.find("program state check for conversation STATE001"), std::string::npos) << info;
  EXPECT_NE(info.find("called function CMSEND in state RECEIVE"), std::string::npos) << info;
  // A receive moves it on, and the send passes from then on.
  ASSERT_EQ(STIDAQLocCheckState(Id("STATE001").b, CMRCV, entry, &rc), CM_OK);
  EXPECT_EQ(STIDAQLocCheckState(Id("STATE001").b, CMSEND, entry, &rc), CM_OK);
}

// Numbers without a name, negative ones included, come back as decimal digits, so a trace still
// shows the value.
TEST(CpicBufferState, Texts) {
  const struct {
    int state;
    const char *text;
  } rows[] = {{0, "BUFFER_DISABLED"},
              {1, "BUFFER_EMPTY"},
              {2, "BUFFER_DEACT"},
              {3, "BUFFER_DATA2"},
              {4, "BUFFER_FLUSH"},
              {5, "BUFFER_DATA"},
              {6, "BUFFER_LISTEN"},
              {7, "BUFFER_LISTEN3"},
              {9, "9"},
              {-1, "-1"}};
  for (const auto &row : rows) {
    ZOR_UC buffer[CPIC_BUFFER_STATE_TEXT_SIZE];
    EXPECT_EQ(Narrow(STICpicBufferStateText(row.state, buffer, CPIC_BUFFER_STATE_TEXT_SIZE)),
              row.text);
  }
  // Seven units hold six characters and the terminator, so "BUFFER_DATA" is cut to "BUFFER". A
  // null buffer gives an empty text.
  ZOR_UC small[7];
  EXPECT_EQ(Narrow(STICpicBufferStateText(5, small, 7)), "BUFFER");
  EXPECT_EQ(Narrow(STICpicBufferStateText(5, nullptr, 7)), "");
}

// Python's struct reads the 45-byte record: version, creator id, root id,
// connection id, big-endian counter.
std::string PythonDt(const ZOR_RAW *dt) {
  // Two digits per byte, 90 for the record. Digits and letters alone need no quoting on the
  // shell's command line.
  std::string hex;
  for (int i = 0; i < CPIC_DT_SIZE; ++i) {
    char pair[3];
    snprintf(pair, sizeof pair, "%02x", dt[i]);
    hex += pair;
  }
  // The ">" sets big-endian order and also turns off padding: 1 + 8 + 16 + 16 + 4 = 45. With
  // native alignment the counter would start at 44 instead of 41, and unpack would refuse the
  // record.
  const std::string cmd =
      "PATH=/usr/bin:$PATH python3 -c \"import struct,sys; "
      "v,c,r,n,k=struct.unpack('>B8s16s16sI', bytes.fromhex(sys.argv[1])); "
      "print(v, c.decode(), r.decode(), n.decode(), k, end='')\" " +
      hex;
  return nitest::Run(cmd);
}

TEST_F(CpicState, NewDtRecordAndItsCallerForm) {
  STICreateDt(cU("test"), nullptr, entry);
  const std::string parsed = PythonDt(entry->dt);
  // The parsed text has fixed columns: version at 0, creator at 2, root id at 11, connection id at
  // 28 and the counter at 45, with a blank between them. The length is checked first because the
  // substr calls below rely on it.
  ASSERT_EQ(parsed.size(), 1 + 1 + 8 + 1 + 16 + 1 + 16 + 1 + 1u) << parsed;
  EXPECT_EQ(parsed.substr(0, 11), "1 CPIC     ");
  EXPECT_EQ(parsed.substr(11, 16), std::string(cpic_root_id, 16));
  const std::string conn = parsed.substr(28, 16);
  for (char c : conn) EXPECT_TRUE(isdigit(c) || (c >= 'A' && c <= 'F')) << conn;
  EXPECT_EQ(parsed.substr(44), " 1");
  // The counter takes bytes 41 to 44, highest byte first, so a value of 1 sits in the last one.
  EXPECT_EQ(entry->dt[41], 0);
  EXPECT_EQ(entry->dt[44], 1);

  // The bytes in entry->dt still say 1. The 7 that comes back shows that the caller's counter is
  // taken from this field.
  entry->dt_counter = 7;
  CPIC_DT dt{};
  int rc = -1;
  ASSERT_EQ(ZOR_CMGETDT(Id("STATE001").b, &dt, &rc), CM_OK);
  EXPECT_EQ(dt.version, 1);
  EXPECT_EQ(Narrow(dt.creator_id), "CPIC   ");
  EXPECT_EQ(std::string(dt.root_id, 16), std::string(cpic_root_id, 16));
  EXPECT_EQ(std::string(dt.conn_id, 16), conn);
  EXPECT_EQ(dt.counter, 7);

  // The caller's record copied in, read back by Python.
  CPIC_DT given{};
  given.version = 2;
  // The caller's form has room for seven characters and a terminator, while the record has eight
  // bytes without one. The eighth is filled with a blank, hence the two blanks after ABCDEFG
  // below.
  strcpy_sUc(given.creator_id, 8, cU("ABCDEFG"));
  memcpy(given.root_id, "0123456789ABCDEF", 16);
  memcpy(given.conn_id, "FEDCBA9876543210", 16);
  // Four different bytes, so a wrong byte order would show: 0x01020304 is 16909060.
  given.counter = 0x01020304;
  STICreateDt(cU("test"), &given, entry);
  EXPECT_EQ(PythonDt(entry->dt), "2 ABCDEFG  0123456789ABCDEF FEDCBA9876543210 16909060");

  EXPECT_EQ(ZOR_CMGETDT(Id("STATE001").b, nullptr, &rc), CM_PARAMETER_ERROR);
  EXPECT_EQ(LastZorRc(), C_ILLEGAL_PARAMETER2);
  EXPECT_EQ(ZOR_CMGETDT(Id("UNKNOWN1").b, &dt, &rc), CM_PARAMETER_ERROR);
  EXPECT_EQ(LastZorRc(), C_NO_CONV);
  // The information call goes through the accept rules as well: until the first receive it is
  // refused like a send.
  entry->accept_state = CPIC_ACCEPT_NEW;
  EXPECT_EQ(ZOR_CMGETDT(Id("STATE001").b, &dt, &rc), CM_PROGRAM_STATE_CHECK);
}

TEST_F(CpicState, ConversationTraceHandleAndReceiveType) {
  FILE *file = tmpfile();
  int rc = -1;
  ASSERT_EQ(ZOR_CMSETCONVTRACE(Id("STATE001").b, 3, file, &rc), CM_OK);
  int level = -1;
  FILE *got = nullptr;
  ASSERT_EQ(ZOR_CMGETCONVTRACE(Id("STATE001").b, &level, &got, &rc), CM_OK);
  EXPECT_EQ(level, 3);
  EXPECT_EQ(got, file);
  EXPECT_EQ(ZOR_CMGETCONVTRACE(Id("UNKNOWN1").b, &level, &got, &rc), CM_PARAMETER_ERROR);

  // A value to recognise: the refused call must leave the caller's handle as it was.
  NI_HDL hdl = 99;
  EXPECT_EQ(ZOR_CMNIHANDLE(Id("STATE001").b, &hdl, &rc), CM_PRODUCT_SPECIFIC_ERROR);
  EXPECT_EQ(hdl, 99);
  EXPECT_EQ(ZOR_CMNIHANDLE(Id("STATE001").b, nullptr, &rc), CM_PARAMETER_ERROR);
  EXPECT_EQ(ZOR_CMNIHANDLE(nullptr, &hdl, &rc), CM_PARAMETER_ERROR);
  EXPECT_EQ(ZOR_CMNIHANDLE(Id("UNKNOWN1").b, &hdl, &rc), CM_PARAMETER_ERROR);
  EXPECT_EQ(LastZorRc(), C_ILLEGAL_PARAMETER2);
  int sock = -1;
  EXPECT_EQ(ZOR_CMHANDLE(Id("STATE001").b, &sock, &rc), CM_PRODUCT_SPECIFIC_ERROR);

  // Only types of 2 or more are refused: a negative one is kept nowhere.
  for (int type : {0, 1, -1, -2147483647 - 1}) {
    // The lowest int is written as a subtraction because 2147483648 does not fit an int, and the
    // list needs elements of one type.
    const unsigned char before = entry->interrupted_func;
    EXPECT_EQ(STSRT(Id("STATE001").b, &type, &rc), CM_OK);
    EXPECT_EQ(entry->interrupted_func, before);
  }
  const int two = 2;
  EXPECT_EQ(STSRT(Id("STATE001").b, &two, &rc), CM_PARAMETER_ERROR);
  EXPECT_EQ(rc, CM_PARAMETER_ERROR);
  EXPECT_EQ(STSRT(Id("STATE001").b, nullptr, &rc), CM_PARAMETER_ERROR);
  EXPECT_EQ(STSRT(nullptr, &two, &rc), CM_PARAMETER_ERROR);
  // Detaches the file before it is closed, as the entry is still in use until TearDown.
  ZOR_CMSETCONVTRACE(Id("STATE001").b, 0, nullptr, &rc);
  fclose(file);
}

// A null id is refused by every information call with the same error
// information: 769 naming the call and "convid" (the DT and the trace
// calls refused it with 19 and recorded nothing).
TEST_F(CpicState, NullIdIsRefusedWithItsErrorInformation) {
  CPIC_DT dt{};
  int level = 0, sock = 0;
  FILE *file = nullptr;
  NI_HDL hdl = 0;
  // A type that STSRT accepts, so that the null id is the only reason left for its refusal. The
  // other calls get valid output pointers for the same purpose.
  const int type = 0;
  FILE *const traceBefore = entry->trace_file;
  const int levelBefore = entry->trace_level;
  // The name serves both as the label of a failure and as the function expected in the error text,
  // so it must match the call exactly. These lambdas capture locals, which a plain function
  // pointer could not hold.
  struct Row {
    const char *name;
    std::function<int(int *)> call;
  } const rows[] = {
      {"ZOR_CMGETDT", [&](int *rc) { return ZOR_CMGETDT(nullptr, &dt, rc); }},
      {"ZOR_CMGETCONVTRACE",
       [&](int *rc) { return ZOR_CMGETCONVTRACE(nullptr, &level, &file, rc); }},
      {"ZOR_CMSETCONVTRACE", [&](int *rc) { return ZOR_CMSETCONVTRACE(nullptr, 2, nullptr, rc); }},
      {"ZOR_CMNIHANDLE", [&](int *rc) { return ZOR_CMNIHANDLE(nullptr, &hdl, rc); }},
      {"ZOR_CMHANDLE", [&](int *rc) { return ZOR_CMHANDLE(nullptr, &sock, rc); }},
      {"STSRT", [&](int *rc) { return STSRT(nullptr, &type, rc); }},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    ErrClear();
    int rc = -1;
    EXPECT_EQ(r.call(&rc), CM_PARAMETER_ERROR);
    EXPECT_EQ(rc, CM_PARAMETER_ERROR);
    EXPECT_EQ(LastZorRc(), C_ILLEGAL_PARAMETER2);
    EXPECT_EQ(nitest::Fld(ERR_FLD_ERROR), std::string("illegal parameter value ( function=") +
                                              r.name + " / parameter=convid / value=<NULL> )");
  }
  EXPECT_EQ(entry->trace_file, traceBefore);  // the setter changed nothing
  EXPECT_EQ(entry->trace_level, levelBefore);
}

// With the conversation's trace and the global one pointed at the same file, the lines of a delete
// can be searched in one text, whichever of the two they were written to.
TEST_F(CpicState, DeleteTracesTheDtLineAndTheIdMapping) {
  TrcDir dir;
  const std::string path = dir.File("conv.trc");
  FILE *file = fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  STICreateDt(cU("test"), nullptr, entry);
  entry->dt_counter = 3;
  // From here the calls use the external id, and the trace has to show it being mapped back to
  // STATE001.
  entry->ext_conv_id.Store(Id("EXTERNAL").b);
  int rc = -1;
  ASSERT_EQ(ZOR_CMSETCONVTRACE(Id("EXTERNAL").b, 2, file, &rc), CM_OK);
  // Both are globals shared with other tests. Only an EXPECT stands between setting and restoring
  // them, as a failed ASSERT would return early and leave tf on this file.
  FILE *saved = tf;
  const int savedLevel = ct_level;
  tf = file;
  ct_level = 2;
  EXPECT_EQ(ZOR_CMDELETE(Id("EXTERNAL").b, &rc), CM_OK);
  tf = saved;
  ct_level = savedLevel;
  fclose(file);
  const std::string text = ReadText(path);
  EXPECT_NE(text.find("ZOR_CMDELETE: map ext to gw EXTERNAL ==> STATE001"), std::string::npos)
      << text;
  std::string dtLine = "ZOR_CMDELETE:START: {root-id=";
  for (int i = 0; i < 16; ++i) {
    char pair[3];
    // Without the cast, a negative char would be widened to eight digits, and the buffer would
    // keep just the leading "FF".
    snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(cpic_root_id[i]));
    dtLine += pair;
  }
  // The match stops before the connection id, whose value is not compared here. The counter behind
  // it is looked for separately, as "}_3".
  dtLine += "}_{conn-id=";
  EXPECT_NE(text.find(dtLine), std::string::npos) << text;
  EXPECT_NE(text.find("}_3\n"), std::string::npos) << text;
  EXPECT_EQ(entry->in_use, 0);
}

}  // namespace
