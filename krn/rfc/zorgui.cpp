// The GUI launcher: starts the GUI program with its answer pipe on standard
// output and waits, bounded, for its one answer line.
//
// The launch runs inside a JVM: the child is made with posix_spawn, so
// nothing but the exec happens between the copy of the process and the
// program (no lock, no trace, no allocation in a child that may have been
// copied while another thread held them); every text, the argument vector
// and the trace lines are prepared by the parent. Only the pids this
// launcher started are ever waited for, so the JVM's own children keep
// their exit codes.
#include "krn/rfc/zorgui.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "krn/dptrc/dptrc.h"
#include "krn/ni/ni.h"
#include "krn/uxport/spawn.h"
#include "zoruc.h"
#include "zorlasting.h"

namespace {

#define GUI_SRC cU("rfczorgui_mt")
#define GUI_ERR(...) \
  DPTRC_LOC_AT(ct_level >= DPTRC_ERR, GUI_SRC, __LINE__, DpTrcErr, tf, __VA_ARGS__)

std::atomic<int> answer_wait_ms{180000};

// Pids of started programs not yet reaped. A program keeps running after its
// answer; a later launch collects its exit. Never destroyed: a launch may
// still run while the process exits. Its storage goes once every child is
// reaped.
std::mutex &children_mtx() {
  static std::mutex m;
  return m;
}
std::vector<pid_t> &children() {
  static constinit ZorLasting<std::vector<pid_t>> v;
  return v.value;
}

void ReapOwnChildren() {
  std::lock_guard<std::mutex> guard(children_mtx());
  auto &v = children();
  for (size_t i = 0; i < v.size();) {
    int status = 0;
    pid_t r = waitpid(v[i], &status, WNOHANG);
    if (r == v[i] || (r < 0 && errno == ECHILD)) {
      v[i] = v.back();
      v.pop_back();
    } else {
      ++i;
    }
  }
  if (v.empty()) std::vector<pid_t>().swap(v);
}

void SetText(ZOR_UC *resultText, const ZOR_UC *text) {
  strncpy_sUc(resultText, ZORGUI_RESULT_LEN, text, ZORGUI_RESULT_LEN - 1);
}

// Reads up to the first line end (at most ZORGUI_LINE_LEN bytes) within the
// answer wait. 1: a line or text before the end of the stream; 0: the
// stream ended with nothing; -1: the wait ran out or reading failed.
int ReadAnswer(int fd, std::string *line) {
  std::string buf(static_cast<size_t>(ZORGUI_LINE_LEN), '\0');
  size_t got = 0;
  // A NUL would end the text early: the line is taken as far as it.
  const int r =
      UxReadWithin(fd, buf.data(), buf.size(), true, UxNowMs() + ZorGuiAnswerWait(), &got);
  line->assign(buf, 0, got);
  if (r == UX_READ_LATE || r == UX_READ_FAILED) return -1;
  return r == UX_READ_END && got == 0 ? 0 : 1;
}

// The text with every route password shown as "***", word by word: the
// connect data may hold a route ("/H/host/S/serv/P/password/H/...") and
// the trace must not show its passwords; each word is masked on its own so
// that the words after a password stay readable.
std::basic_string<ZOR_UC> Masked(const ZOR_UC *text) {
  std::basic_string<ZOR_UC> out;
  std::basic_string<ZOR_UC> word;
  std::vector<ZOR_UC> masked;
  auto flush = [&] {
    // A mask may be longer than its password: room for one per marker.
    masked.assign(2 * word.size() + 4, 0);
    if (NiSecStr2(word.c_str(), masked.data(), static_cast<int>(masked.size())) == 0)
      out += masked.data();
    else
      out += cU("***");
    word.clear();
  };
  for (const ZOR_UC *p = text; *p != 0; ++p) {
    if (*p != cU(' ')) {
      word += *p;
      continue;
    }
    flush();
    out += *p;
  }
  flush();
  return out;
}

}  // namespace

int ZorGuiAnswerWait() { return answer_wait_ms.load(std::memory_order_relaxed); }

void ZorGuiSetAnswerWait(int ms) {
  answer_wait_ms.store(ms < 0 ? 0 : ms, std::memory_order_relaxed);
}

int shouldStartZorlogon() { return 0; }

int queryGUIPath(ZOR_UC *path) {
  path[0] = 0;
  const ZOR_UC *env = getenvUc(cU("ZORGUI"));
  if (env == nullptr || env[0] == 0) return 0;
  // A cut path would name another program: none at all is started.
  if (strlenUc(env) < static_cast<size_t>(ZORGUI_PATH_LEN)) strcpy_sUc(path, ZORGUI_PATH_LEN, env);
  DPTRC(2, tf, cU("Path to ZORGUI: %s\n"), path);
  return 2;
}

int scanGuiPipe(ZOR_UC *resultText, const ZOR_UC *line) {
  resultText[0] = 0;
  int rc = 1;
  const ZOR_UC *kind = cU("Error");
  if (strncmpUc(line, cU("RFC_OK"), 6) == 0) {
    const ZOR_UC *rest = line + 6;
    if (*rest != 0) ++rest;  // the separator
    // A connect string cut to its field would connect somewhere else.
    if (strlenUc(rest) >= static_cast<size_t>(ZORGUI_CONNECT_LEN)) {
      SetText(resultText, cU("ZORGUI connect string too long"));
    } else {
      strcpy_sUc(resultText, ZORGUI_RESULT_LEN, rest);
      kind = cU("ConnectString");
      rc = 0;
    }
  } else if (strncmpUc(line, cU("RFC_ERROR="), 10) == 0) {
    strncpy_sUc(resultText, ZORGUI_RESULT_LEN, line + 10, ZORGUI_ERROR_LEN - 1);
  }
  DPTRC(2, tf, cU("ZORGUI %s: %s\n"), kind, resultText);
  if (rc != 0) GUI_ERR(cU("ZORGUI Error: %s\n"), resultText);
  return rc;
}

int launchJavaGui(const ZOR_UC *command, ZOR_UC *resultText) {
  SetText(resultText, cU("Can't start ZORGUI for Java"));
  const std::basic_string<ZOR_UC> shown = Masked(command);
  DPTRC(2, tf, cU("Starting ZORGUI: %s\n"), shown.c_str());

  // Everything the child needs, made before it exists.
  const ZOR_UC *cut = strstrUc(command, cU(" -n -b -o"));
  if (cut == nullptr) {
    GUI_ERR(cU("Failed to start ZORGUI: %s\n"), shown.c_str());
    return 1;
  }
  if (cut == command) {
    // No program path (ZORGUI too long for one).
    GUI_ERR(cU("Failed to start ZORGUI: %s\n"), shown.c_str());
    return 1;
  }
  std::basic_string<ZOR_UC> prog(command, static_cast<size_t>(cut - command));
  std::basic_string<ZOR_UC> rest(cut + 1);
  std::vector<std::string> words;
  words.emplace_back(UcToSys(prog.c_str()).c_str());
  DPTRC(2, tf, cU("Starting ZORGUI cmdLine: %s\n"), shown.c_str());
  DPTRC(2, tf, cU("Starting ZORGUI argv 0: %s\n"), prog.c_str());
  ZOR_UC *save = nullptr;
  for (ZOR_UC *w = strtok_rUc(rest.data(), cU(" "), &save); w != nullptr;
       w = strtok_rUc(nullptr, cU(" "), &save)) {
    if (words.size() > static_cast<size_t>(ZORGUI_MAX_ARGS)) {
      // Dropping words would start the program with other arguments.
      GUI_ERR(cU("Failed to start ZORGUI: too many arguments: %s\n"), shown.c_str());
      return 1;
    }
    DPTRC(2, tf, cU("Starting ZORGUI argv %d: %s\n"), static_cast<int>(words.size()),
          Masked(w).c_str());
    words.emplace_back(UcToSys(w).c_str());
  }
  std::vector<char *> argv;
  for (auto &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  ReapOwnChildren();
  pid_t pid = -1;
  int fd = -1;
  const int src = UxSpawnReader(argv.data(), false, &pid, &fd);
  if (src != 0) {
    GUI_ERR(cU("Failed to start ZORGUI: %s (errno %d)\n"), shown.c_str(), src);
    return 1;
  }
  {
    std::lock_guard<std::mutex> guard(children_mtx());
    children().push_back(pid);
  }
  std::string line;
  int got = ReadAnswer(fd, &line);
  close(fd);
  if (got < 0) {
    GUI_ERR(cU("ZORGUI gave no answer within %d ms\n"), ZorGuiAnswerWait());
    return 1;
  }
  if (got == 0) {
    GUI_ERR(cU("ZORGUI ended without an answer: %s\n"), shown.c_str());
    return 1;
  }
  return scanGuiPipe(resultText, SysToUc(line.c_str()).c_str());
}

int launchGui(const ZOR_UC *connectData, const ZOR_UC *rfcId, const ZOR_UC *systemId,
              int /*reserved*/, ZOR_UC *resultText) {
  ZOR_UC path[ZORGUI_PATH_LEN];
  if (queryGUIPath(path) == 0) {
    // The system id is one directory of the path, never more: "/", "." or
    // ".." would start another program.
    if (strchrUc(systemId, '/') != nullptr || strcmpUc(systemId, cU(".")) == 0 ||
        strcmpUc(systemId, cU("..")) == 0) {
      SetText(resultText, cU("Can't start ZORGUI for Java"));
      GUI_ERR(cU("Failed to start ZORGUI: system id %s\n"), systemId);
      return 1;
    }
    snprintfUc(path, ZORGUI_PATH_LEN, cU("/usr/zor/%s/SYS/exe/run/zorgui"), systemId);
  }
  ZOR_UC cmd[ZORGUI_CMD_LEN + 1];
  int n = snprintfUc(cmd, sizeof cmd / sizeof cmd[0], cU("%s -n -b -o %s /Rfc=%s"), path,
                     connectData, rfcId);
  // A cut command line would lose or change the last arguments: refused,
  // with the launcher's failure text for Java and the reason in the trace.
  if (n < 0 || n >= ZORGUI_CMD_LEN) {
    SetText(resultText, cU("Can't start ZORGUI for Java"));
    GUI_ERR(cU("ZORGUI command line too long\n"));
    return 1;
  }
  return launchJavaGui(cmd, resultText);
}
