// The external bind program: its version check (once per process) and its
// start for one service. Both pass an argument array to the program; no
// shell ever reads the configured path.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "icm/exec.h"
#include "icm/icmext.h"
#include "icm/icmextint.h"
#include "icm/icmint.h"
#include "icm/icmtab.h"
#include "i18n/zoru16/chrprim.h"
#include "krn/dptrc/dptrc.h"
#include "zoruc.h"

// Error lines are located in the module as the kernel's trace readers know it.
constexpr const ZOR_UC *kIcmModule = cU("icxxextbnd_mt");

namespace {

// The check runs once, outside the lock: the program it runs may take up to
// its close's bound, and a later caller waits for the first one's result
// on the condition, not on the lock.
std::mutex icm_bind_mtx;
std::condition_variable icm_bind_done;
bool icm_bind_version_checked = false;         // under icm_bind_mtx
bool icm_bind_running = false;                 // under icm_bind_mtx
int icm_bind_result = ICM_OK;                  // under icm_bind_mtx
char icm_bind_found[256] = "version unknown";  // under icm_bind_mtx

// The bind program's output is read within the time its close is given: a
// program that prints its banner and does not end, or a child of it that
// keeps its output open, ends the read when that time is up.
constexpr int kCloseWait = 5000;

constexpr int kLineMax = 256;  // 255 characters and the NUL

// A 7-bit text into a system-character buffer of size characters (cut).
void ToUc(ZOR_UC *dst, size_t size, const char *src) {
  if (dst == nullptr || size == 0) return;
  size_t n = std::strlen(src);
  if (n >= size) n = size - 1;
  A7nToUcn(dst, src, static_cast<int>(n));
  dst[n] = 0;
}

IcmUcString Uc(const std::string &s) {
  IcmUcString out;
  for (char c : s) out += static_cast<ZOR_UC>(static_cast<unsigned char>(c) < 0x80 ? c : '#');
  return out;
}

void TraceMismatch(const ZOR_UC *fn, const char *found) {
  static const char kStars[] = "***********************************************************\n";
  DPTRC(1, tf, cU("%s"), A7sToUcsVola(kStars));
  DPTRCERR_IN(kIcmModule, tf, cU("%s: skarvel has version \"%s\".\n"), fn, A7sToUcsVola(found));
  DPTRCERR_IN(kIcmModule, tf, cU("%s: expected version:  \"%s\".\n"), fn, cU(ICM_BIND_BANNER));
  DPTRC(1, tf, cU("The previous error is normally harmless.\n"));
  DPTRC(1, tf, cU("It indicates a mismatch between this executable and skarvel.\n"));
  DPTRC(1, tf, cU("It can be corrected by copying skarvel.new to skarvel\n"));
  DPTRC(1, tf, cU("as root user and assigning the setuid permissions:\n"));
  DPTRC(1, tf, cU("-rwsr-x---  root zorsys ... skarvel\n"));
  DPTRC(1, tf, cU("%s"), A7sToUcsVola(kStars));
}

// Reads the program's output from fd line by line as fgets would give the
// lines (at most kLineMax - 1 bytes each, the line end kept) until its end
// or until the deadline; *cut tells the deadline. found and the result as
// IcmIParseBindLine gives them for the last banner line.
int ReadBanner(int fd, char *found, size_t foundSize, bool *cut) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(kCloseWait);
  int result = ICM_EINTERN;
  std::string pending;
  auto take = [&](size_t n) {
    const std::string line = pending.substr(0, n);
    pending.erase(0, n);
    int lineResult = 0;
    if (IcmIParseBindLine(line.c_str(), found, foundSize, &lineResult) == 1) result = lineResult;
  };
  *cut = false;
  try {
    for (;;) {
      for (;;) {
        const size_t nl = pending.find('\n');
        const size_t most = kLineMax - 1;
        if (nl != std::string::npos && nl < most)
          take(nl + 1);
        else if (pending.size() >= most)
          take(most);
        else
          break;
      }
      const long left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      char chunk[kLineMax];
      const long got = left > 0 ? IcmPReadFor(fd, chunk, sizeof chunk, static_cast<int>(left)) : -2;
      if (got > 0) {
        pending.append(chunk, static_cast<size_t>(got));
        continue;
      }
      *cut = got == -2;
      if (!pending.empty()) take(pending.size());
      return result;
    }
  } catch (const std::bad_alloc &) {
    // Short of memory, the read ends as at its deadline: the program is
    // ended and collected all the same.
    *cut = true;
    return result;
  }
}

// Runs the program and reads its banner into found; the result of the check.
int RunCheck(const ZOR_UC *fn, const ZOR_UC *path, char *found, size_t foundSize) {
  char *bytes = ExecStrdupUcsToA7s(path);
  if (bytes == nullptr) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: Failed to alloc %lu bytes\n"), fn,
                static_cast<unsigned long>(strlenUc(path) + 4));
    return ICM_ENOMEM;
  }
  int err = 0;
  const int kind = IcmPRegularFile(bytes, &err);
  std::free(bytes);
  if (kind != 0) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: Could not access file %s: %s\n"), fn, path,
                kind > 0 ? cU("not a regular file") : A7sToUcsVola(std::strerror(err)));
    return ICM_EINTERN;
  }
  const ZOR_UC *argv[] = {path, cU("-v"), nullptr};
  int out = -1;
  EXEC_PID pid = -1;
  int rc = ExecSpawnPrg(path, argv, nullptr, nullptr, nullptr, &out, nullptr, &pid);
  if (rc != EXEC_OK) {
    // The line names the command as the program was called: path and option.
    IcmUcString command = path;
    command += cU(" -v");
    DPTRCERR_IN(kIcmModule, tf, cU("%s: Failed to call %s. rc = %d\n"), fn, command.c_str(), rc);
    return rc;
  }
  FILE *stream = IcmPStreamOf(out);
  int result = ICM_EINTERN;
  bool cut = false;
  if (stream != nullptr) result = ReadBanner(out, found, foundSize, &cut);
  if (result == ICM_EVERSION)
    TraceMismatch(fn, found);
  else if (result == ICM_EINTERN)
    DPTRCERR_IN(kIcmModule, tf, cU("%s: skarvel version string not found. Expected: \"%s\".\n"), fn,
                cU(ICM_BIND_BANNER));
  else
    DPTRC(2, tf, cU("%s: skarvel has correct version \"%s\"\n"), fn, A7sToUcsVola(found));
  int status = 0;
  // A read cut by its deadline has had the close's time already: one look.
  rc = stream != nullptr ? ExecPclose(pid, stream, cut ? 0 : kCloseWait, &status) : EXEC_EINVAL;
  if (rc != EXEC_OK) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: ExecPclose returned %d"), fn, rc);
    if (stream == nullptr) IcmPCloseFd(out);
    // A program that keeps running is not left behind as a zombie.
    if (rc == EXEC_ETIMEOUT || stream == nullptr) {
      ExecKillProcess(pid, EXEC_KILL_KILL);
      ExecWaitForProcess(pid, 5000, &status);
    }
  }
  return result;
}

}  // namespace

int IcmIParseBindLine(const char *line, char *found, size_t foundSize, int *result) {
  std::string text(line);
  const size_t comma = text.find(',');
  if (comma != std::string::npos) text.erase(comma);
  const size_t mark = text.find(ICM_BIND_MARK);
  if (mark == std::string::npos) return 0;
  text.erase(0, mark);
  // The banner alone on its line is the banner too: its line end is no part
  // of the version.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (found != nullptr && foundSize > 0) {
    const size_t n = text.size() < foundSize ? text.size() : foundSize - 1;
    std::memcpy(found, text.data(), n);
    found[n] = 0;
  }
  *result = text == ICM_BIND_BANNER ? ICM_OK : ICM_EVERSION;
  return 1;
}

int SkarvelVersionCheck(const ZOR_UC *path, ZOR_UC *expected, size_t expectedSize, ZOR_UC *found,
                        size_t foundSize) {
  const ZOR_UC *fn = cU("SkarvelVersionCheck");
  ToUc(expected, expectedSize, ICM_BIND_BANNER);
  std::unique_lock<std::mutex> lock(icm_bind_mtx);
  if (!icm_bind_version_checked) {
    icm_bind_version_checked = true;
    icm_bind_running = true;
    lock.unlock();
    char seen[sizeof icm_bind_found] = "version unknown";
    int result = ICM_EINVAL;
    // The waiters wait for the end of the run: it ends on every path.
    try {
      if (path != nullptr) result = RunCheck(fn, path, seen, sizeof seen);
    } catch (const std::bad_alloc &) {
      result = ICM_ENOMEM;
    }
    lock.lock();
    std::memcpy(icm_bind_found, seen, sizeof seen);
    icm_bind_result = result;
    icm_bind_running = false;
    icm_bind_done.notify_all();
  }
  icm_bind_done.wait(lock, [] { return !icm_bind_running; });
  ToUc(found, foundSize, icm_bind_found);
  return icm_bind_result;
}

int IcmStartSkarvel(const ZOR_UC *program, const ICM_SERVICE_DEF *def, unsigned short port,
                    const ZOR_UC *traceFile, int traceLevel, unsigned char appTrace,
                    int waitTimeout, int listenQueueLen) {
  const ZOR_UC *fn = cU("IcmStartSkarvel");
  if (listenQueueLen < 0) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: Invalid listen queue length %d"), fn, listenQueueLen);
    return ICM_EINVAL;
  }
  if (program == nullptr || def == nullptr || def->port == nullptr || traceFile == nullptr)
    return ICM_EINVAL;
  uint16_t servNo = 0;
  if (NiServToNo(def->port, &servNo) == 0) {
    const std::string sock = "/tmp/.zoricm" + std::to_string(servNo);
    IcmPRemoveOwnSocket(sock.c_str());
  }
  std::vector<IcmUcString> args = {program,   cU("-S"), Uc(std::to_string(port)),          cU("-l"),
                                   def->port, cU("-p"), IcmProtocolToString(def->protocol)};
  if (def->host_given && def->host != nullptr) {
    args.push_back(cU("-H"));
    args.push_back(def->host);
  }
  const std::pair<const ZOR_UC *, int> numbers[] = {{cU("-k"), def->timeout},
                                                    {cU("-K"), def->proc_timeout},
                                                    {cU("-c"), def->verify_client},
                                                    {cU("-i"), def->vhost_idx}};
  for (const auto &n : numbers) {
    args.push_back(n.first);
    args.push_back(Uc(std::to_string(n.second)));
  }
  args.push_back(cU("-f"));
  args.push_back(traceFile);
  args.push_back(cU("-t"));
  args.push_back(Uc(std::to_string(traceLevel)));
  if (appTrace) args.push_back(cU("-apptrc"));
  if (listenQueueLen != 0) {
    args.push_back(cU("-q"));
    args.push_back(Uc(std::to_string(-static_cast<long>(listenQueueLen))));
  }
  std::vector<const ZOR_UC *> argv;
  for (const IcmUcString &a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  EXEC_PID pid = -1;
  int rc = ExecRunPrg(program, argv.data(), nullptr, &pid);
  if (rc != EXEC_OK) {
    DPTRCERR_IN(kIcmModule, tf, cU("%s: ExecRunPrg failed (rc=%d) for service: %s (%d)"), fn, rc,
                def->port, def->protocol);
    return ICM_EINTERN;
  }
  if (waitTimeout < 0) return ICM_OK;
  int status = 0;
  rc = ExecWaitForProcess(pid, waitTimeout, &status);
  DPTRC(2, tf, cU("%s: ExecWaitPid returned: %d (status=%d)\n"), fn, rc, status);
  if (rc == EXEC_ETIMEOUT) {
    ExecDetachProcess(pid);
    DPTRC(2, tf, cU("%s: \"%s\" (%lu) still running - ignoring return code"), fn, program,
          static_cast<unsigned long>(pid));
    return ICM_OK;
  }
  if (rc != EXEC_OK) {
    ExecDetachProcess(pid);
    DPTRCERR_IN(kIcmModule, tf, cU("%s: ExecWaitForProcess(%lu) failed: %d"), fn,
                static_cast<unsigned long>(pid), rc);
    return ICM_EINTERN;
  }
  if (status == 0) return ICM_OK;
  if (status >= 200 && status <= 255) status -= 256;
  DPTRCERR_IN(kIcmModule, tf, cU("%s: \"%s\" failed with rc: %d - inspect \"%s\""), fn, program,
              status, traceFile);
  return ICM_EINTERN;
}

void IcmIResetBindCheck(void) {
  std::unique_lock<std::mutex> lock(icm_bind_mtx);
  icm_bind_done.wait(lock, [] { return !icm_bind_running; });
  icm_bind_version_checked = false;
  std::strcpy(icm_bind_found, "version unknown");
}
