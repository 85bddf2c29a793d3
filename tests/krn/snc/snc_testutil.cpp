/*
 * Gives the SNC tests their surroundings: captured trace output, temporary environment variables,
 * a Kerberos realm run by a Python helper, profile parameters read from a scratch file, and hex
 * strings to compare. The objects change process-wide state, the trace globals or the environment,
 * in their constructors and undo it in their destructors, so they belong in a scope around the
 * calls under test. A realm that can't be had leaves its reason in skip instead of failing.
 * SncForget and SncProfile both reset the parameter store, so parameters last only until the next
 * call of either.
 */
#include "tests/krn/snc/snc_testutil.h"

#include <cstdio>
#include <cstdlib>
#include <regex>

#include "flat/pf.h"
#include "flat/pfint.h"

#ifdef _WIN32
#include "tests/include/hostproc_win.h"
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/include/pypeer.h"
#endif

SncTraceCapture::SncTraceCapture(int level)
    : saved_ntf(ntf), saved_level(ct_level), saved_res(ct_time_res) {
#ifdef _WIN32
  fp = tmpfile();  // the C run time has no memory stream
#else
  // buf and len are brought up to date only by fflush or fclose, which is why Text() flushes
  // before it reads them.
  fp = open_memstream(&buf, &len);
#endif
  ntf = fp;
  ct_level = level;
  ct_time_res = 0;
}

// The globals go back first, so that no trace is written to a closed stream. buf is freed after
// fclose, since closing may still flush into it and move it.
SncTraceCapture::~SncTraceCapture() {
  ntf = saved_ntf;
  ct_level = saved_level;
  ct_time_res = saved_res;
  fclose(fp);
  free(buf);
}

std::string SncTraceCapture::Text() {
  fflush(fp);
#ifdef _WIN32
  std::string bytes;
  rewind(fp);
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, fp)) > 0) bytes.append(chunk, n);
  // Back to the end, so later traces append. C also demands a seek between reading a stream and
  // writing to it.
  fseek(fp, 0, SEEK_END);
#else
  const std::string bytes(buf, len);
#endif
  // Thread numbers vary from run to run: "[Thr 1234] text" becomes "text".
  return std::regex_replace(TraceText(bytes), std::regex(R"(\[Thr \d+\] )"), "");
}

#ifdef _WIN32
// Under wine the Python of the Linux host, over a loopback connection.
std::string RunPython(const std::string &script) {
  wintest::HostProcess p({PythonPath(), "-c", script});
  p.CloseInput();
  return p.ReadAll();
}

std::string PythonPath() { return "/usr/bin/python3"; }

SncRealm::SncRealm() {
  skip = "no Kerberos realm under wine (its KDC and GSS-API library are the host's)";
}
SncRealm::~SncRealm() = default;

SncEnv::SncEnv(const char *name, const char *value) : name_(name) {
  if (const char *v = getenv(name)) {
    had_ = true;
    old_ = v;
  }
  // An empty value removes the variable here, so null and "" have the same effect, unlike in the
  // POSIX version.
  _putenv_s(name, value != nullptr ? value : "");
}

SncEnv::~SncEnv() { _putenv_s(name_.c_str(), had_ ? old_.c_str() : ""); }
#else
// The script stands between single quotes for the shell, so it must contain none itself. If popen
// fails the result is empty.
std::string RunPython(const std::string &script) {
  std::string cmd = PythonPath() + " -c '" + script + "'";
  FILE *p = popen(cmd.c_str(), "r");
  std::string out;
  if (p == nullptr) return out;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
  pclose(p);
  return out;
}

std::string PythonPath() {
  const std::string &gss = pypeer::GssPython();
  return gss.empty() ? pypeer::Python() : gss;
}

#endif

std::string SourceRoot() {
  const char *src = getenv("ZOR_SRC");
  return src != nullptr ? src : SNC_SOURCE_DIR;
}

#ifndef _WIN32
SncRealm::SncRealm() {
  const std::string &py = pypeer::GssPython();
  if (py.empty()) {
    skip =
        "no Python 3 here has the gssapi module (scripts/deps.sh installs python3-gssapi for "
        "/usr/bin/python3)";
    return;
  }
  // Every peer started while the realm lives runs on the interpreter that
  // has the module, whatever python3 comes first on PATH.
  setenv(pypeer::kEnv, py.c_str(), 1);
  set_.push_back(pypeer::kEnv);
  int in[2], out[2];
  if (pipe(in) != 0) {
    skip = "pipe failed";
    return;
  }
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    skip = "pipe failed";
    return;
  }
  const std::string script = SourceRoot() + "/tests/peers/krb5_realm.py";
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    // Were the child to keep this write end, it would hold its own input open and never see end of
    // file.
    close(in[1]);
    close(out[0]);
    close(out[1]);
    execlp(py.c_str(), py.c_str(), script.c_str(), static_cast<char *>(nullptr));
    // If the exec fails, the pipe closes without READY and the parent ends its loop with a skip
    // reason.
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  to_child_ = in[1];
  FILE *from = fdopen(out[0], "r");
  char line[1024];
  bool ready = false;
  while (from != nullptr && fgets(line, sizeof line, from) != nullptr) {
    std::string l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    if (l == "READY") {
      ready = true;
      break;
    }
    if (l.rfind("SKIP ", 0) == 0) {
      skip = l.substr(5);
      break;
    }
    // Splits at the first '=', so "A=b=c" sets A to "b=c"; lines without one are ignored.
    const size_t eq = l.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = l.substr(0, eq), value = l.substr(eq + 1);
    if (name == "KRB5_REALM") realm = value;
    setenv(name.c_str(), value.c_str(), 1);
    set_.push_back(name);
  }
  if (from != nullptr) fclose(from);
  if (!ready && skip.empty()) skip = "the realm helper ended without a realm";
}

SncRealm::~SncRealm() {
  for (const std::string &name : set_) unsetenv(name.c_str());
  // Closed before the wait, so a helper reading its input gets end of file instead of both sides
  // waiting for each other.
  if (to_child_ >= 0) close(to_child_);
  if (pid_ > 0) {
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

SncEnv::SncEnv(const char *name, const char *value) : name_(name) {
  if (const char *v = getenv(name)) {
    had_ = true;
    old_ = v;
  }
  if (value != nullptr)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

SncEnv::~SncEnv() {
  if (had_)
    setenv(name_.c_str(), old_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}
#endif

void SncForget() {
  SncDone();
  // Taken by reference, so SncPXFree gets the address of the array slot, not of a copy.
  for (char *&n : snc_libname) SncPXFree(&n);
  PfIResetForTest(nullptr);
  PfSetStartupWarnings(0);
}

void SncProfile(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &l : lines) text += l + "\n";
#ifdef _WIN32
  char path[MAX_PATH], dir[MAX_PATH];
  if (GetTempPathA(sizeof dir, dir) == 0 || GetTempFileNameA(dir, "snc", 0, path) == 0) return;
  FILE *f = fopen(path, "wb");
  if (f == nullptr) return;
  const bool written = fwrite(text.data(), 1, text.size(), f) == text.size();
  fclose(f);
#else
  char path[] = "/tmp/snc_pfXXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
#endif
  // After a failed write the parameters in force stay as they were.
  if (written) {
    PfIResetForTest(nullptr);
    std::string prog = "snc_test", pf = std::string("pf=") + path;
    char *argv[] = {prog.data(), pf.data(), nullptr};
    zorargv(2, argv);
    zorgparam(cU("snc/enable"));  // the store is built from the file now
  }
  // Only removed once the query above has read it.
  remove(path);
}

std::string SncHex(const unsigned char *p, size_t n) {
  static const char *const kDigits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    // High half first: 0xaf gives 'a' (10), then 'f' (15).
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

// The principal lands inside a Python string within a shell-quoted script, so it must hold no
// quotes or backslashes. Should Python print nothing, the result is empty.
std::string SncPythonExportHex(const std::string &principal) {
  std::string out = RunPython(
      "import gssapi\n"
      "n = gssapi.Name(\"" +
      principal +
      "\", gssapi.NameType.kerberos_principal)\n"
      "print(n.canonicalize(gssapi.MechType.kerberos).export().hex())\n");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}
