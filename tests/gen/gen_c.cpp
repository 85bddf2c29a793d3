// Random programs over the C interface of NI and IPC, reproducible from a
// seed: one to eight threads, started together, each running its own lines
// "thread op args..." in order. Each program runs in a child process of its
// own, so that a crash is a verdict and every start-up starts afresh. A
// small model of each resource judges each answer; a failing program is cut
// down to the fewest lines that still fail alike and written out.
//
// Resources and what each call may answer:
// - a loopback connection of plain handles (slots 0 client, 1 server) and
//   one of buffered handles (2 client, 3 server), their listen handles (4,
//   5), and slot 6, the handle a pass of slot 0 or 2 hands over a local
//   connection. Messages arrive once, in order, byte for byte; a connection
//   that no call ended still carries a message each way at the end.
// - a handle whose socket was passed answers NIEPASSED (a buffered one
//   then NIEINTERN) and touches nothing; a closed handle, an unknown one
//   and a listen handle asked to read are refused.
// - every call comes back within its time-out and a margin of a second.
// - the process memory area started from many threads at once: no crash,
//   every caller success or a code the call may give.
// - start-up programs: the mutex layer and the area started by two to eight
//   threads as the process's first work, then pipes, texts of codes, a
//   detach, a clean-up or an exit; segments and semaphores from one thread.
//   A start-up after the mutex layer's succeeds and the area carries a
//   message; refused keys and units take nothing; no dump shows another
//   segment's planted secret and no trace line any; nothing is left in the
//   program's IPC namespace after the clean-up.
// - the external link's manager: log-on slots of three loopback clients,
//   stepped as their states allow, acknowledged when asked; slots not
//   taken refused; nothing taken at the end.
// - a stepping wall clock: a row of the host cache lives its lifetime on
//   the steady clock whatever steps come, and waits end on time.
// - no descriptor is left open once every handle is closed.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "flat/pf.h"
#include "icm/icmext.h"
#include "icm/icmtab.h"
#include "ipc/mpi.h"
#include "ipc/mtx.h"
#include "ipc/ipc.h"
#include "ipc/sem.h"
#include "ipc/shm.h"
#include "krn/dptrc/dptrc.h"
#include "krn/ni/ni.h"
#include "krn/ni/niint.h"
#include "krn/ni/nihs.h"
#include "krn/ni/nisel.h"
#include "krn/thr/thr.h"
#include "tests/gen/gen_c_snc.h"
#include "tests/include/clockstep.h"
#include "tests/include/planted.h"
#include "tests/include/uctest.h"
#include "tests/gen/genstate.h"

namespace {

// How much slower than the release tree a call may run: ThreadSanitizer
// runs the code several times slower, and its runtime holds up other
// threads while one maps and clears a large block (the process memory
// area: its start-up alone takes seconds there under load).
#if defined(__SANITIZE_THREAD__)
constexpr long kSlow = 4;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr long kSlow = 4;
#else
constexpr long kSlow = 1;
#endif
#else
constexpr long kSlow = 1;
#endif
constexpr long kMarginMs = 1000 * kSlow;
constexpr int kSlots = 7;     // world handles
constexpr int kForeign = 10;  // slots 10.. name handles that are nobody's
constexpr int kForeignN = 5;  // -1, 0 unless live, a closed one, 99999, INT_MAX
constexpr int kRecvSlot = 6;

struct Call {
  int thread = 0;
  std::string op;
  std::vector<long> args;
};
using Program = std::vector<Call>;

std::string Line(const Call &c) {
  std::string s = std::to_string(c.thread) + " " + c.op;
  for (long a : c.args) s += " " + std::to_string(a);
  return s;
}

std::string Text(const Program &p) {
  std::string s;
  for (const Call &c : p) s += Line(c) + "\n";
  return s;
}

Program Parse(std::istream &in) {
  Program p;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    Call c;
    if (!(s >> c.thread >> c.op)) continue;
    long a;
    while (s >> a) c.args.push_back(a);
    p.push_back(c);
  }
  return p;
}

int Threads(const Program &p) {
  int n = 1;
  for (const Call &c : p) n = std::max(n, c.thread + 1);
  return n;
}

// ---- the generator ----------------------------------------------------------

const int kTimeouts[] = {0, 1, 10, 50, 200};
const int kLengths[] = {0, 1, 7, 64, 1000, 4093};

int Pick(std::mt19937_64 &r, int n) { return static_cast<int>(r() % static_cast<unsigned>(n)); }
template <class T, size_t N>
T PickOf(std::mt19937_64 &r, const T (&a)[N]) {
  return a[Pick(r, N)];
}

// A handle argument: mostly the world's, sometimes one that is nobody's.
long AnySlot(std::mt19937_64 &r) {
  return Pick(r, 5) == 0 ? kForeign + Pick(r, kForeignN) : Pick(r, kSlots);
}

// The process memory area's start-up as a program's first work: two to
// eight threads, each beginning with the mutex layer's start-up and the
// area's (one variant of sizes and flags per program, now and then
// another of the same kind: process memory or a shared segment), then
// pipes, texts of codes, the area's figures, a detach, a clean-up or the
// process's exit.
struct AreaKind {
  long total, buf, flags;
};
const AreaKind kHeapAreas[] = {{8 * 1072, 1024, MPI_INIT_HEAP},
                               {0, 0, MPI_INIT_HEAP},
                               {1000 * 3, 1000, MPI_INIT_HEAP | MPI_INIT_NOCAP},
                               {0, 0, MPI_INIT_HEAP | MPI_INIT_ATTACH},
                               {7, 1, MPI_INIT_HEAP}};
const AreaKind kShmAreas[] = {
    {8 * 1072, 1024, 0}, {0, 0, MPI_INIT_ATTACH}, {1000 * 3, 1000, MPI_INIT_NOCAP}, {7, 1, 0}};
const long kMpiCodes[] = {0, 1, 13, 18, 19, -1, 0x7FFFFFFF, -0x7FFFFFFF - 1};

Call AreaInit(std::mt19937_64 &r, int t, const AreaKind &k) {
  const AreaKind &a = Pick(r, 6) != 0                  ? k
                      : (k.flags & MPI_INIT_HEAP) != 0 ? PickOf(r, kHeapAreas)
                                                       : PickOf(r, kShmAreas);
  return Call{t, "mpi.init", {a.total, a.buf, a.flags}};
}

Program GenerateStartup(std::mt19937_64 &r) {
  const int n = 2 + Pick(r, 7);
  const AreaKind &k = Pick(r, 2)   ? kHeapAreas[0]
                      : Pick(r, 2) ? PickOf(r, kHeapAreas)
                                   : PickOf(r, kShmAreas);
  const long cids[] = {0, 0, 0, 1, -2, -1};  // 0: the process id
  const long impls[] = {0, 0, 0, 0, 0, 4, 3, 1};
  const long impl = PickOf(r, impls);
  Program p;
  // Segments and semaphores are process-wide tables that their callers
  // serialise: one thread uses them, beside areas in process memory, and
  // takes turns with the area's detach and clean-up, which use them too.
  const bool sysv = (k.flags & MPI_INIT_HEAP) != 0 && Pick(r, 2) == 0;
  for (int t = 0; t < n; ++t) {
    if (sysv && t == 0) {
      const long shmKeys[] = {1, 7, 89, 1001, 1010, 0, 90, 1000, 1011, -1, 62};
      const long sizes[] = {4096, 4096, 0, 1, 65536};
      const long semKeys[] = {1, 50, 78, 79, 80, 98, 1001, 1005, 1006, 0, -1};
      const long units[] = {1, 1, 0, 32767, 32768, -1};
      const int calls = 1 + Pick(r, 8);
      for (int i = 0; i < calls; ++i) {
        const int w = Pick(r, 10);
        if (w < 3)
          p.push_back(Call{t, "shm.make", {PickOf(r, shmKeys), PickOf(r, sizes)}});
        else if (w < 5)
          p.push_back(Call{t, "shm.dump", {PickOf(r, shmKeys)}});
        else if (w < 6)
          p.push_back(Call{t, "shm.del", {PickOf(r, shmKeys)}});
        else if (w < 9)
          p.push_back(Call{t, "sem.take", {PickOf(r, semKeys), PickOf(r, units)}});
        else
          p.push_back(Call{t, "sem.var", {}});
      }
      continue;
    }
    // The mutex layer's start-up is the process's, before its threads
    // start (Run runs these lines first): its settings are plain words
    // that a starter and a locker at once would race on.
    if (t == 0 && Pick(r, 5)) p.push_back(Call{t, "mtx.init", {PickOf(r, cids), impl}});
    if (Pick(r, 5)) p.push_back(AreaInit(r, t, k));
    const int calls = Pick(r, 5);
    for (int i = 0; i < calls; ++i) {
      const int w = Pick(r, 20);
      if (w < 7) {
        p.push_back(Call{t, "mpi.pipe", {Pick(r, 3)}});
      } else if (w < 10) {
        p.push_back(Call{t, "mpi.err", {PickOf(r, kMpiCodes)}});
      } else if (w < 12) {
        p.push_back(Call{t, "mpi.info", {}});
      } else if (w < 14) {
        p.push_back(AreaInit(r, t, k));
      } else if (w < 16) {
        p.push_back(AreaInit(r, t, k));
      } else if (w == 16) {
        p.push_back(Call{t, "mpi.detach", {}});
      } else if (w == 17) {
        p.push_back(Call{t, "mpi.cleanup", {}});
      } else if (w == 18) {
        p.push_back(Call{t, "exit", {}});
        break;
      } else {
        p.push_back(Call{t, "ni.wait", {Pick(r, 3)}});
      }
    }
  }
  return p;
}

// The manager's side of the external link over loopback: three clients,
// each accepted into a log-on slot, whose messages one thread sends and
// handles in turn (log-on, error reports, log-off, the slot's release);
// other threads look up partners, release slots that are not taken (none,
// a copy, one released), and wait on handles that are nobody's.
Program GenerateIcm(std::mt19937_64 &r) {
  const int n = 1 + Pick(r, 6);
  Program p;
  for (int t = 0; t < n; ++t) {
    const int calls = 1 + Pick(r, 8);
    for (int i = 0; i < calls; ++i) {
      const int w = Pick(r, 12);
      const long conn = Pick(r, 3);
      if (w < 6 && conn % n == t) {
        const char *ops[] = {"icm.login", "icm.login",  "icm.err",
                             "icm.err",   "icm.logout", "icm.release"};
        const long partners[] = {2, 2, 1, 8, 0, 10, 255};
        p.push_back(Call{t, ops[w], {conn, PickOf(r, partners), Pick(r, 4)}});
      } else if (w < 8) {
        p.push_back(Call{t, "icm.info", {Pick(r, 4), Pick(r, 3) ? 2 : Pick(r, 11)}});
      } else if (w < 10) {
        p.push_back(Call{t, "icm.foreign", {Pick(r, 4)}});
      } else {
        p.push_back(Call{t, "icm.wait", {kForeign + Pick(r, kForeignN), PickOf(r, kTimeouts)}});
      }
    }
  }
  return p;
}

// A wall clock that steps: one thread fills a row of the host cache, steps
// the wall clock, and asks the cache alone for the row within and after
// its lifetime, while the others step the wall clock by an hour or a second either way and wait on
// a listen handle that nobody calls.
Program GenerateClock(std::mt19937_64 &r) {
  const int n = 2 + Pick(r, 3);
  Program p;
  const long names[] = {0, 1};  // localhost; a name nobody knows
  const long steps[] = {3600, -3600, 1, -1, 86400 * 365, 0};
  p.push_back(Call{0, "hs.life", {PickOf(r, names), PickOf(r, steps)}});
  for (int t = 0; t < n; ++t) {
    const int calls = 1 + Pick(r, 6);
    for (int i = 0; i < calls; ++i) {
      if (t > 0 && Pick(r, 2))
        p.push_back(Call{t, "clock.step", {PickOf(r, steps)}});
      else
        p.push_back(Call{t, "clock.wait", {PickOf(r, kTimeouts)}});
    }
  }
  return p;
}

// ZOR_GEN_ONLY names one family of programs ("net", "startup", "icm",
// "clock", "snc"); by default each program draws its family.
std::string gOnly;
// Set by a program's "exit" (the process ends while other threads run).
std::atomic<bool> gExiting{false};

Program Generate(uint64_t seed) {
  std::mt19937_64 r(seed);
  const int family = gOnly == "startup" ? 0
                     : gOnly == "net"   ? 1
                     : gOnly == "icm"   ? 3
                     : gOnly == "clock" ? 4
                     : gOnly == "snc"   ? 5
                                        : Pick(r, 6);
  if (family == 5) {
    Program p;
    for (const SncGenLine &l : SncGenerate(r)) p.push_back(Call{l.thread, l.op, l.args});
    return p;
  }
  if (family == 0) return GenerateStartup(r);
  if (family == 4) return GenerateClock(r);
  if (family == 3) return GenerateIcm(r);
  const int n = 1 + Pick(r, 8);
  const bool ipc = Pick(r, 3) == 0;
  const int passed = Pick(r, 2) == 0 ? 0 : 2;  // the slot a pass may hand over
  Program p;
  for (int t = 0; t < n; ++t) {
    const int calls = 1 + Pick(r, 12);
    for (int i = 0; i < calls; ++i) {
      Call c;
      c.thread = t;
      const int k = Pick(r, ipc ? 14 : 12);
      if (k >= 12 && Pick(r, 5) == 0) {
        // Caller ids worth trying: the free marker, nobody in particular, 0,
        // ordinary ones and the extremes.
        const long cids[] = {-1, -2, 0, 1, 5, 0x7FFFFFFF, -0x7FFFFFFF - 1};
        c.op = "mtx.procs";
        c.args = {PickOf(r, cids), PickOf(r, cids)};
      } else if (k >= 12) {
        c.op = Pick(r, 4) == 0 ? "mpi.pipe" : "mpi.init";
      } else if (k <= 2) {
        // Messages go through one thread per handle: the thread that owns
        // the slot. A write on another's handle is a peek here.
        const int s = Pick(r, kSlots);
        if (s % n != t || s == 4 || s == 5) {
          c.op = "ni.peek";
          c.args = {s, PickOf(r, kTimeouts)};
        } else if (k == 0) {
          c.op = "ni.write";
          c.args = {s, PickOf(r, kLengths), PickOf(r, kTimeouts)};
        } else {
          const int rooms[] = {0, 1, 5, 63, 64, 65, 1000, 70000};
          c.op = "ni.read";
          c.args = {s, PickOf(r, rooms), PickOf(r, kTimeouts)};
        }
      } else if (k == 3) {
        c.op = "ni.peek";
        c.args = {AnySlot(r), PickOf(r, kTimeouts)};
      } else if (k == 4) {
        c.op = Pick(r, 2) ? "ni.pending" : "ni.status";
        c.args = {AnySlot(r)};
      } else if (k == 5) {
        c.op = "ni.select";
        c.args = {AnySlot(r), PickOf(r, kTimeouts)};
      } else if (k == 6) {
        c.op = Pick(r, 3) == 0 ? "ni.shut" : "ni.close";
        c.args = {Pick(r, 3) == 0 ? AnySlot(r) : passed};
        if (c.op == "ni.shut") c.args.push_back(Pick(r, 3));
      } else if (k <= 8) {
        c.op = "ni.pass";
        c.args = {passed, PickOf(r, kTimeouts) + 200};
      } else if (k == 9 && Pick(r, 2)) {
        c.op = "ni.wait";
        c.args = {PickOf(r, kTimeouts)};
      } else if (k == 9) {
        c.op = "ni.accept";
        c.args = {4 + Pick(r, 2), PickOf(r, kTimeouts)};
      } else {
        c.op = "ni.peek";
        c.args = {passed, PickOf(r, kTimeouts)};
      }
      p.push_back(c);
    }
  }
  return p;
}

// ---- the world of a program (in the child) ----------------------------------

long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int FdCount() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// The call each thread is in, in memory the parent reads after a crash: a
// crash names the calls it happened in. Slot 8: the end of the program.
constexpr int kShownThreads = 9;
char (*gInFlight)[24] = nullptr;

void InFlight(int t, const char *op) {
  if (gInFlight == nullptr || t < 0 || t >= kShownThreads) return;
  char *p = gInFlight[t];
  std::atomic_ref<char>(p[0]).store(0);
  const size_t n = std::min<size_t>(strlen(op), 23);
  for (size_t i = 1; i < n; ++i) p[i] = op[i];
  p[n > 0 ? n : 1] = 0;
  std::atomic_ref<char>(p[0]).store(op[0]);
}

// ---- what the calls met ------------------------------------------------------

// Rows of counts in memory the parent maps before it forks a program's
// child, so that a child's counts outlive its crash or exit: "s kind state"
// for a model state a call met, "r op rc" for an answer. A row is claimed
// once (mark 0 to 1), its key written, then published (2); whoever finds
// the key adds to its count.
struct StatRow {
  std::atomic<int> mark;
  std::atomic<long> n;
  char key[48];
};
constexpr int kStatRows = 2048;
struct StatTable {
  std::atomic<long> lost;  // counts that found every row taken
  StatRow row[kStatRows];
};
StatTable *gStats = nullptr;

void Count(char tag, const char *a, const char *b) {
  StatTable *t = gStats;
  if (t == nullptr) return;
  char key[sizeof t->row[0].key];
  snprintf(key, sizeof key, "%c %.20s %.20s", tag, a, b);
  uint32_t h = 2166136261u;
  for (const char *p = key; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
  for (int i = 0; i < kStatRows; ++i) {
    StatRow &r = t->row[(h + static_cast<uint32_t>(i)) % kStatRows];
    int m = 0;
    if (r.mark.compare_exchange_strong(m, 1)) {
      memcpy(r.key, key, sizeof key);
      r.mark.store(2);
      r.n.fetch_add(1);
      return;
    }
    while (m == 1) m = r.mark.load();  // another thread is writing this row's key
    if (strcmp(r.key, key) == 0) {
      r.n.fetch_add(1);
      return;
    }
  }
  t->lost.fetch_add(1);
}

// The states each model declares, so that a run names those no call met.
std::vector<std::pair<std::string, std::string>> &Declared() {
  static auto *d = new std::vector<std::pair<std::string, std::string>>;
  return *d;
}

}  // namespace

void GenState(const char *kind, const char *state) { Count('s', kind, state); }

void GenResult(const char *op, long rc) {
  char n[24];
  snprintf(n, sizeof n, "%ld", rc);
  Count('r', op, n);
}

bool GenDeclare(const char *kind, std::initializer_list<const char *> states) {
  for (const char *x : states) Declared().emplace_back(kind, x);
  return true;
}

namespace {

// The models' states, as the calls below name them.
const bool kStatesDeclared = [] {
  GenDeclare("ni-handle",
             {"plain", "buffered", "listen-plain", "listen-buffered", "received", "not-arrived",
              "passed-plain", "passed-buffered", "closed", "changing", "id-minus-one", "id-zero",
              "id-closed-before", "id-unknown", "id-int-max"});
  GenDeclare("ni-pass", {"arrived", "crossing", "socket-gone", "busy", "timed-out", "refused",
                         "second-arrival"});
  GenDeclare("ni-conn", {"carried", "carried-raced", "carried-after-pass", "ended", "end-closed",
                         "passed-away"});
  GenDeclare("select-set", {"member", "refused", "ready", "timed-out"});
  GenDeclare("area", {"not-started", "starting", "not-ready", "started", "ended"});
  GenDeclare("mutex-layer", {"not-started", "started", "placeholder"});
  GenDeclare("mutex-start", {"spin", "old", "placeholder", "none", "free-marker-id"});
  GenDeclare("mutex", {"shared-id", "two-ids", "refused"});
  GenDeclare("segment", {"invalid-key", "private", "absent", "made", "area-key"});
  GenDeclare("semaphore", {"invalid-key", "free", "units-refused", "variable"});
  GenDeclare("icm-slot", {"taken", "logged-on", "released", "connection-down", "null", "copy",
                          "released-elsewhere"});
  GenDeclare("icm-partner", {"found", "none", "kind-out-of-range"});
  GenDeclare("icm-wait", {"foreign-handle"});
  GenDeclare("clock", {"hour-forward", "hour-back", "second-forward", "second-back", "year-forward",
                       "none"});
  GenDeclare("host-row", {"known-name", "unknown-name", "within-life", "past-life"});
  return true;
}();

// Never destroyed: a thread's "exit" runs the destructors of statics while
// the other threads still judge their calls.
std::mutex &gFailLock = *new std::mutex;
std::vector<std::string> &gFails = *new std::vector<std::string>;
void Fail(const std::string &kind, const std::string &detail) {
  std::lock_guard<std::mutex> hold(gFailLock);
  for (const std::string &f : gFails)
    if (f.compare(0, kind.size() + 1, kind + " ") == 0) return;  // one of each kind
  gFails.push_back(kind + " " + detail);
}

// Bytes of the k-th message of a direction.
std::string Payload(int dir, int k, int n) {
  std::string s(static_cast<size_t>(n), '\0');
  for (int i = 0; i < n; ++i)
    s[static_cast<size_t>(i)] = static_cast<char>((dir * 131 + k * 31 + i * 7) & 0xFF);
  return s;
}

// A slot's state. Changes of a pass, close or shutdown bump `epoch` at their
// start and end: a call that saw the same even epoch before and after ran
// while the slot stood still, and the model judges it.
struct Slot {
  NI_HDL hdl = NI_INVALID_HDL;
  bool buffered = false, listen = false;
  int conn = -1;  // 0 plain, 1 buffered
  bool passed = false, closed = false, shut = false;
  std::atomic<int> epoch{0};
};

struct Conn {
  // Messages per direction (0: client to server, 1: back): what writes
  // that answered 0 sent, in order, and what reads took.
  std::vector<std::string> sent[2], got[2];
  bool unjudged = false;  // a change raced a message
  bool ended = false;     // a live end was closed or shut
  int written[2] = {0, 0};
};

struct World {
  Slot slot[kSlots];
  Conn conn[2];
  NI_HDL foreign[kForeignN] = {-1, 0, NI_INVALID_HDL, 99999, 0x7FFFFFFF};
  NI_HDL link[2] = {NI_INVALID_HDL, NI_INVALID_HDL};  // local connection a pass goes over
  int passedFrom = -1;
  std::mutex lock;  // the model's books, never held over a call
};

NITAB *LocalEnd(int fd) {
  NITAB *p = nullptr;
  if (NiICreateHandle(&p, NI_INITIAL_CON, nullptr) != 0) return nullptr;
  p->con.mSocket = SI_SOCK{fd, SI_AF_UNIX, SI_SOCK_STREAM, 0};
  NiISetStat(p, NI_CONNECTED, cU("gen"));
  if (NiBufIHdlInit(p) != 0) return nullptr;
  return p;
}

bool Connect(bool buffered, NI_HDL *pListen, NI_HDL *pClient, NI_HDL *pServer) {
  uint16_t port = 0;
  if ((buffered ? NiBufServerHandleForPort(&port, pListen)
                : NiServerHandleForPort(&port, pListen)) != 0)
    return false;
  ZOR_UC portText[16];
  snprintfUc(portText, 16, cU("%d"), static_cast<int>(port));
  int rc = buffered ? NiBufHandle(cU("127.0.0.1"), portText, 5000, pClient)
                    : NiHandle(cU("127.0.0.1"), portText, 5000, pClient);
  if (rc == NIECONN_PENDING) rc = NiBufCheckPendingConn(*pClient, 5000);
  if (rc != 0) return false;
  return NiAcceptEx(*pListen, 5000, pServer, nullptr, nullptr) == 0;
}

bool Build(World &w) {
  NI_HDL h[6];
  if (!Connect(false, &h[4], &h[0], &h[1]) || !Connect(true, &h[5], &h[2], &h[3])) return false;
  for (int i = 0; i < 6; ++i) {
    w.slot[i].hdl = h[i];
    w.slot[i].buffered = i == 2 || i == 3 || i == 5;
    w.slot[i].listen = i >= 4;
    w.slot[i].conn = i < 2 ? 0 : i < 4 ? 1 : -1;
  }
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return false;
  NITAB *a = LocalEnd(sv[0]), *b = LocalEnd(sv[1]);
  if (a == nullptr || b == nullptr) return false;
  w.link[0] = a->mHdl;
  w.link[1] = b->mHdl;
  // A handle that was and is no more.
  NI_HDL gone = NI_INVALID_HDL;
  uint16_t port = 0;
  if (NiServerHandleForPort(&port, &gone) != 0 || NiCloseHandle(gone) != 0) return false;
  w.foreign[2] = gone;
  return true;
}

// A slot as a call found it at its start (the books are read under their
// lock only).
struct Seen {
  NI_HDL hdl = NI_INVALID_HDL;
  bool buffered = false, listen = false, passed = false, closed = false;
  int conn = -1;
  bool shut = false;
};

NI_HDL HandleOf(World &w, long s, Slot **pSlot, Seen *pSeen) {
  *pSlot = nullptr;
  *pSeen = Seen{};
  if (s >= 0 && s < kSlots) {
    *pSlot = &w.slot[s];
    std::lock_guard<std::mutex> hold(w.lock);
    const Slot &x = w.slot[s];
    *pSeen = Seen{x.hdl, x.buffered, x.listen, x.passed, x.closed, x.conn, x.shut};
    return x.hdl;
  }
  if (s >= kForeign && s < kForeign + kForeignN) pSeen->hdl = w.foreign[s - kForeign];
  return pSeen->hdl;
}

bool Live(World &w, NI_HDL h) {
  for (const Slot &s : w.slot)
    if (s.hdl == h && !s.closed) return true;
  return false;
}

// What the model wants of a call on a handle in the state seen at its
// start: -99 anything, else the codes allowed.
struct Want {
  bool any = true;
  std::set<int> codes;
};

Want Expect(World &w, long s, Slot *sl, NI_HDL h, bool counting) {
  Want want;
  std::lock_guard<std::mutex> hold(w.lock);
  const int refused = counting ? -1 : NIEINVAL;
  if (sl == nullptr) {
    if (Live(w, h)) return want;  // 0 happened to name a live handle
    want.any = false;
    want.codes = {refused};
    return want;
  }
  if (sl->hdl == NI_INVALID_HDL || sl->closed) {
    want.any = false;
    want.codes = {refused};
  } else if (sl->passed) {
    want.any = false;
    want.codes = {NIEPASSED, refused};
    if (sl->buffered) want.codes.insert(NIEINTERN);
  }
  (void)s;
  return want;
}

// The state of the handle model a call met at its start.
const char *HandleState(long s, const Seen &seen, int epoch) {
  static const char *const foreign[kForeignN] = {"id-minus-one", "id-zero", "id-closed-before",
                                                 "id-unknown", "id-int-max"};
  if (s >= kForeign && s < kForeign + kForeignN) return foreign[s - kForeign];
  if (s < 0 || s >= kSlots) return "out-of-table";
  if (epoch & 1) return "changing";
  if (seen.closed) return "closed";
  if (seen.hdl == NI_INVALID_HDL) return "not-arrived";
  if (seen.passed) return seen.buffered ? "passed-buffered" : "passed-plain";
  if (seen.listen) return seen.buffered ? "listen-buffered" : "listen-plain";
  if (s == kRecvSlot) return "received";
  return seen.buffered ? "buffered" : "plain";
}

struct Timed {
  long t0 = NowMs();
  long Ms() const { return NowMs() - t0; }
};

void Judge(World &w, const Call &c, Slot *sl, int epoch0, const Want &want, int rc, long ms,
           long tmo, int own = 0) {
  if (tmo >= 0 && ms > tmo + kMarginMs)
    Fail("late:" + c.op, Line(c) + " took " + std::to_string(ms) + " ms");
  const int epoch1 = sl ? sl->epoch.load() - own : 0;
  if (want.any || epoch0 != epoch1 || (epoch0 & 1)) return;
  if (want.codes.count(rc)) return;
  std::string what;
  {
    std::lock_guard<std::mutex> hold(w.lock);
    what = sl == nullptr ? "foreign" : sl->passed ? "passed" : "closed";
  }
  Fail(what + ":" + c.op, Line(c) + " answered " + std::to_string(rc));
}

void Changing(Slot *sl) {
  if (sl) sl->epoch.fetch_add(1);
}

// Writes and reads go through the slot's one owner thread; their messages
// enter the books in the order of their calls' ends.
void WriteMsg(World &w, Slot *sl, const Seen &seen, int n, int tmo, int *pRc) {
  const NI_HDL h = seen.hdl;
  int dir = 0, k = 0;
  Conn *cn = nullptr;
  {
    std::lock_guard<std::mutex> hold(w.lock);
    if (sl && seen.conn >= 0) {
      cn = &w.conn[seen.conn];
      dir = (sl == &w.slot[1] || sl == &w.slot[3]) ? 1 : 0;
      k = cn->written[dir]++;
    }
  }
  const std::string data = Payload(dir, k, n);
  const int e0 = sl ? sl->epoch.load() : 0;
  int rc;
  if (seen.buffered) {
    NIBUFFER *b = nullptr;
    rc = NiBufAlloc(&b, n, cU("gen"));
    if (rc == 0) {
      if (n) memcpy(b->mpData, data.data(), static_cast<size_t>(n));
      b->mDataLen = static_cast<unsigned>(n);
      rc = NiBufSend(h, &b, tmo);
      if (rc == NIEQUE_FULL) rc = 0;
      if (b != nullptr) NiBufFree(&b);
    }
  } else {
    unsigned done = 0;
    rc = NiWrite(h, data.data(), n, tmo, &done);
    // The rest of a message that timed out goes on, or the direction is
    // cut.
    for (int i = 0; rc == NIETIMEOUT && done > 0 && i < 20; ++i) {
      unsigned more = 0;
      rc = NiWrite(h, data.data() + done, n - static_cast<int>(done), 200, &more);
      done += more;
    }
    if (rc != 0 && done > 0 && cn) {
      std::lock_guard<std::mutex> hold(w.lock);
      cn->unjudged = true;
    }
  }
  std::lock_guard<std::mutex> hold(w.lock);
  if (cn && rc == 0) cn->sent[dir].push_back(data);
  if (cn && (sl->epoch.load() != e0 || (e0 & 1))) cn->unjudged = true;
  *pRc = rc;
}

// One message, taken in the room asked first and then in what is left.
int ReadMsg(bool buffered, NI_HDL h, int room, int tmo, std::string *pOut) {
  if (buffered) {
    NIBUFFER *b = nullptr;
    int rc = NiBufReceive(h, &b, tmo);
    if (rc == 0 && b) pOut->assign(reinterpret_cast<char *>(b->mpData), b->mDataLen);
    if (b) NiBufFree(&b);
    return rc;
  }
  std::vector<ZOR_RAW> buf(70000);
  unsigned got = 0;
  int rc = NiRead(h, buf.data(), std::min(room, 70000), tmo, &got);
  for (int i = 0; (rc == NIETOO_SMALL || (rc == NIETIMEOUT && got > 0)) && i < 50; ++i) {
    unsigned more = 0;
    rc = NiRead(h, buf.data() + got, static_cast<int>(buf.size() - got), 200, &more);
    got += more;
  }
  if (rc == 0) pOut->assign(reinterpret_cast<char *>(buf.data()), got);
  return rc;
}

void Took(World &w, Slot *sl, const Seen &seen, int e0, const std::string &m) {
  std::lock_guard<std::mutex> hold(w.lock);
  if (!sl || seen.conn < 0) return;
  Conn &cn = w.conn[seen.conn];
  const int dir = (sl == &w.slot[1] || sl == &w.slot[3]) ? 0 : 1;
  cn.got[dir].push_back(m);
  if (sl->epoch.load() != e0 || (e0 & 1)) cn.unjudged = true;
}

// The pass: slot s goes over the local connection; a helper thread takes
// it at the other end, and slot 6 becomes it.
std::atomic<int> gPasses{0};

int Pass(World &w, Slot *sl, const Seen &seen, int tmo) {
  std::atomic<bool> stop{false};
  if (gPasses.fetch_add(1) > 0) GenState("ni-pass", "crossing");
  std::thread receiver([&] {
    const long until = NowMs() + tmo + 500;
    while (!stop.load() && NowMs() < until) {
      NIBUFFER *b = nullptr;
      NI_HDL got = NI_INVALID_HDL;
      int rc = NiBufReceive(w.link[1], &b, 20);
      if (b) NiBufFree(&b);
      if (rc == NIEACCEPT && NiBufGetSentHdl(w.link[1], 0, &got) == 0) {
        std::lock_guard<std::mutex> hold(w.lock);
        Slot &r = w.slot[kRecvSlot];
        if (r.hdl != NI_INVALID_HDL) {
          GenState("ni-pass", "second-arrival");
          (void)NiCloseHandle(got);  // a second arrival: not the model's
        } else {
          r.hdl = got;
          r.buffered = seen.buffered;  // flag 1 describes the handle as it was
          r.conn = seen.conn;
        }
        return;
      }
    }
  });
  const int rc = NiBufSendHandle(w.link[0], seen.hdl, tmo, 1);
  if (rc != 0) stop.store(true);
  receiver.join();
  const bool alone = gPasses.fetch_sub(1) == 1;
  GenState("ni-pass", rc == 0            ? "arrived"
                      : rc == NIEPASSED  ? "socket-gone"
                      : rc == NIECALL    ? "busy"
                      : rc == NIETIMEOUT ? "timed-out"
                                         : "refused");
  std::lock_guard<std::mutex> hold(w.lock);
  // NIEPASSED: the socket went (unconfirmed, or by another thread's pass).
  if (rc == 0 || rc == NIEPASSED) sl->passed = true;
  if (rc == 0 && alone && w.slot[kRecvSlot].hdl == NI_INVALID_HDL)
    Fail("pass-lost", "the pass answered 0 and nothing arrived");
  return rc;
}

// Two processes of caller ids a and b lock one record in memory they
// share: never both at once.
void MtxProcs(const Call &c, int a, int b) {
  struct Shared {
    MTX_REC rec;
    std::atomic<int> ready, inside, overlap, refused;
  };
  void *mem =
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return;
  Shared *sh = new (mem) Shared{};
  pid_t kids[2];
  for (int i = 0; i < 2; ++i) {
    kids[i] = fork();
    if (kids[i] == 0) {
      const int cid = i == 0 ? a : b;
      if (i == 1)
        for (int k = 0; k < 5000 && sh->ready.load() == 0; ++k) usleep(200);
      int rc = MtxInit(cid, MTX_IMPL_SPIN, 0);
      if (rc == MTX_OK && i == 0) rc = MtxOpen(&sh->rec, cU("GEN"));
      if (i == 0) sh->ready.store(rc == MTX_OK ? 1 : 2);
      if (rc != MTX_OK || sh->ready.load() != 1) {
        sh->refused.fetch_add(1);
        _exit(0);
      }
      for (int k = 0; k < 300; ++k) {
        if (MtxLock(&sh->rec, 50) != MTX_OK) continue;
        if (sh->inside.fetch_add(1) != 0) sh->overlap.store(1);
        usleep(20);  // long enough for the other to try
        sh->inside.fetch_sub(1);
        (void)MtxUnlock(&sh->rec);
      }
      _exit(0);
    }
  }
  const long until = NowMs() + 10000;
  for (pid_t k : kids) {
    int st = 0;
    while (k > 0 && waitpid(k, &st, WNOHANG) == 0) {
      if (NowMs() > until) {
        kill(k, SIGKILL);
        Fail("late:mtx.procs", Line(c) + " still locking after 10 s");
      }
      usleep(1000);
    }
    if (k > 0 && (WIFSIGNALED(st) || (WIFEXITED(st) && WEXITSTATUS(st) != 0)))
      Fail("crash:mtx.procs",
           Line(c) + " a locking process ended with status " + std::to_string(st));
  }
  GenState("mutex", sh->refused.load() ? "refused" : a == b ? "shared-id" : "two-ids");
  // Two processes of one caller id are one holder to the record.
  if (sh->overlap.load() && a != b)
    Fail("mtx-two-holders", Line(c) + ": both processes held the mutex at once");
  munmap(mem, sizeof(Shared));
}

// ---- the process memory area ------------------------------------------------

// What the program did to the area so far. A start-up answers success
// once the mutex layer was started before it began and nothing ended the
// area; a pipe then carries a message; a refused start-up changes nothing.
struct Area {
  std::atomic<int> mtxReady{0};   // a mutex-layer start-up answered OK
  std::atomic<int> mtxBroken{0};  // the placeholder layer was chosen
  std::atomic<int> ready{0};      // an area start-up answered OK
  std::atomic<int> ended{0};      // a detach, clean-up or exit began
  std::atomic<int> used{0};       // a start-up was tried
  std::atomic<int> shmFailed{0};  // a start-up in shared memory failed
  std::atomic<int> starting{0};   // start-ups in their call now
  // Re-attaches begun and ended: one replaces the process's view of the
  // area, and calls beside it find the process not started.
  std::atomic<long> attBegun{0}, attDone{0};
  bool ns = false;    // in an IPC namespace of the program's own
  bool sysv = false;  // a thread of the program uses segments and semaphores
};
Area gArea;
// The segment, semaphore and event-flag tables are process-wide and their
// callers serialise: the thread that uses them directly and the area's
// detach and clean-up, which use them too (a process that never attached
// cleans up the system's segment of the area), take turns here.
std::mutex &gSysvTurn = *new std::mutex;
int gReportFd = -1;

// The area's state a call met at its start, and the mutex layer's.
const char *AreaState() {
  return gArea.ended.load()      ? "ended"
         : gArea.ready.load()    ? "started"
         : gArea.starting.load() ? "starting"
         : gArea.used.load()     ? "not-ready"
                                 : "not-started";
}

const char *MutexLayerState() {
  return gArea.mtxBroken.load() ? "placeholder" : gArea.mtxReady.load() ? "started" : "not-started";
}

// Secrets no trace and no other key's dump may show: the first goes into
// every pipe message, the others into the segments, one per key made.
PlantedSecrets &gSecrets = *new PlantedSecrets;
std::map<long, std::string> &gShmMade = *new std::map<long, std::string>;  // key: its secret
FILE *gTrace = nullptr;
std::string gDir;  // the program's folder, made and removed by the parent

std::string FileBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Segments and semaphores, from one thread.
void SysvCall(const Call &c) {
  const std::string &op = c.op;
  const long key = c.args.empty() ? 0 : c.args[0];
  const bool valid = (key >= 1 && key <= 89) || (key >= 1001 && key <= 1010);
  if (op.compare(0, 4, "shm.") == 0)
    GenState("segment", !valid && key != 0    ? "invalid-key"
                        : key == 0            ? "private"
                        : key == 62           ? "area-key"
                        : gShmMade.count(key) ? "made"
                                              : "absent");
  if (op == "shm.make") {
    const unsigned long size = static_cast<unsigned long>(c.args.size() > 1 ? c.args[1] : 0);
    void *addr = nullptr;
    const int rc = ShmCreate(static_cast<int>(key), size, SHM_CREATE | SHM_ATTACH, &addr);
    GenResult("shm.make", rc);
    // Key 0: a private segment, the system's to remove at its last detach.
    const bool fresh = (valid || key == 0) && size >= 64 && !gShmMade.count(key) && key != 62;
    if ((!valid && key != 0 && rc != SHM_INVALID) || (fresh && rc != SHM_OK))
      Fail("shm-make", Line(c) + " answered " + std::to_string(rc));
    if (key == 0) return;
    if (rc == SHM_OK && addr != nullptr && !gShmMade.count(key) && size >= 64) {
      const std::string secret = gSecrets.Plant();
      memcpy(addr, secret.data(), secret.size());
      memcpy(static_cast<char *>(addr) + size - secret.size(), secret.data(), secret.size());
      gShmMade[key] = secret;
    } else if (rc == SHM_OK && !gShmMade.count(key)) {
      gShmMade[key] = "";
    }
  } else if (op == "shm.dump") {
    const int rc = ShmDump(static_cast<int>(key));
    GenResult("shm.dump", rc);
    const int want = !valid ? SHM_INVALID : gShmMade.count(key) ? SHM_OK : SHM_ERROR;
    if (rc != want && !(key == 62 && valid))
      Fail("shm-dump", Line(c) + " answered " + std::to_string(rc));
    if (rc != SHM_OK) return;
    char name[16];
    snprintf(name, sizeof name, "D%02ld.SHM", key);
    struct stat st {};
    if (stat(name, &st) != 0 || (st.st_mode & 0777) != 0600)
      Fail("shm-dump", Line(c) + ": the dump is not the owner's alone");
    const std::string bytes = FileBytes(name);
    int32_t k = 0;
    if (bytes.size() >= 4) memcpy(&k, bytes.data(), 4);
    if (bytes.size() < 20 || k != key) Fail("shm-dump", Line(c) + ": the dump names another key");
    for (const std::string &x : gSecrets.ShownIn(bytes))
      if (gShmMade.count(key) == 0 || x != gShmMade[key])
        Fail("secret-in-dump", Line(c) + ": the dump shows another's secret " + x);
    unlink(name);
  } else if (op == "shm.del") {
    const int rc = ShmCleanup(static_cast<unsigned>(key));
    GenResult("shm.del", rc);
    if (!valid && rc != SHM_INVALID) Fail("shm-del", Line(c) + " answered " + std::to_string(rc));
    if (valid && gShmMade.count(key) && key != 62 && rc != SHM_OK)
      Fail("shm-del", Line(c) + " answered " + std::to_string(rc));
    if (rc == SHM_OK) gShmMade.erase(key);
  } else if (op == "sem.take") {
    const int units = static_cast<int>(c.args.size() > 1 ? c.args[1] : 1);
    const bool semValid =
        (key >= 1 && key <= 78) || (key >= 80 && key <= 98) || (key >= 1001 && key <= 1005);
    const bool unitsOk = units >= 1 && units <= 32767;
    GenState("semaphore", !semValid ? "invalid-key" : unitsOk ? "free" : "units-refused");
    const int irc = SemInit(static_cast<int>(key), 1);
    GenResult("SemInit", irc);
    if (semValid != (irc != SEM_INVALID))
      Fail("sem-init", Line(c) + " answered " + std::to_string(irc));
    if (irc != SEM_OK) return;
    const int rc = SemRq(static_cast<int>(key), units, 0);
    GenResult("SemRq", rc);
    const bool inRange = units >= 1 && units <= 32767;
    if ((!inRange && rc != SEM_INVALID) || (inRange && units == 1 && rc != SEM_OK))
      Fail("sem-take", Line(c) + " answered " + std::to_string(rc));
    if (rc == SEM_OK) {
      const int rel = SemRel(static_cast<int>(key), static_cast<unsigned>(units));
      if (rel != SEM_OK) Fail("sem-give", Line(c) + " gave back with " + std::to_string(rel));
    }
  } else if (op == "sem.var") {
    int k = -1;
    GenState("semaphore", "variable");
    const int rc = SemCreate(&k);
    GenResult("SemCreate", rc);
    if (rc != SEM_OK || k < 80 || k > 98) {
      Fail("sem-var", Line(c) + " answered " + std::to_string(rc) + " key " + std::to_string(k));
      return;
    }
    const int a = SemInit(k, 1), b = SemRq(k, 1, 0), d = SemRel(k, 1), e = SemClose(k);
    if (a != SEM_OK || b != SEM_OK || d != SEM_OK || e != SEM_OK)
      Fail("sem-var", Line(c) + " on key " + std::to_string(k) + ": " + std::to_string(a) + "/" +
                          std::to_string(b) + "/" + std::to_string(d) + "/" + std::to_string(e));
  }
}

void Report(const std::vector<std::string> &f) {
  std::string s;
  for (const std::string &x : f) s += x + "\n";
  size_t off = 0;
  while (gReportFd >= 0 && off < s.size()) {
    const ssize_t k = write(gReportFd, s.data() + off, s.size() - off);
    if (k <= 0) break;
    off += static_cast<size_t>(k);
  }
}

// No re-attach of the area ran beside a call that began when `begun` were
// begun.
bool AreaStill(long begun) {
  return gArea.attDone.load() == begun && gArea.attBegun.load() == begun;
}

// A pipe of the area: made, both sides opened, a message written and
// taken, closed. Judged when the area stood ready from start to end.
void AreaPipe(const Call &c, int mode) {
  const long begun = gArea.attBegun.load();
  const bool judged = gArea.ready.load() && !gArea.ended.load() && AreaStill(begun);
  int idx = -1;
  const int rc = MpiICreate(nullptr, 7, mode, &idx);
  GenResult("mpi.pipe", rc);
  auto fail = [&](const std::string &what) {
    if (judged && !gArea.ended.load() && AreaStill(begun)) Fail("mpi-pipe", Line(c) + " " + what);
  };
  if (rc != MPI_OK) {
    if (rc != MPI_ENOMEM && rc != MPI_ENOEVT && rc != MPI_EEVT) fail("made " + std::to_string(rc));
    return;
  }
  MPI_HDL wr{}, rd{};
  const int a = MpiOpen(nullptr, idx, MPI_OPEN_WRITE, &wr);
  const int b = MpiOpen(nullptr, idx, MPI_OPEN_READ, &rd);
  if (a != MPI_OK || b != MPI_OK) fail("opened " + std::to_string(a) + "/" + std::to_string(b));
  if (a == MPI_OK && b == MPI_OK) {
    const std::string text = gSecrets.All().empty() ? std::string("pipe") : gSecrets.All()[0];
    char *data = nullptr;
    size_t cap = 0;
    int g = MpiGetOutbuf(wr, 0, MPI_NO_WAIT, &data, &cap);
    if (g == MPI_OK && data != nullptr && cap >= text.size()) {
      text.copy(data, cap);
      g = MpiFlushOutbuf(wr, text.size(), MPI_OK);
      if (g != MPI_OK) fail("flushed " + std::to_string(g));
      char *in = nullptr;
      size_t len = 0;
      const int t = MpiIGetInbuf(rd, -1, 0, MPI_NO_WAIT, nullptr, nullptr, &in, &len);
      if (g == MPI_OK && (t != MPI_OK || in == nullptr || std::string(in, len) != text))
        fail("took " + std::to_string(t) + " " + (in ? std::string(in, len) : "nothing"));
      if (t == MPI_OK) (void)MpiFreeInbufById(rd, -1);
    } else if (g != MPI_EAGAIN && g != MPI_ENOMEM) {
      fail("got an empty buffer with " + std::to_string(g));
    }
  }
  if (a == MPI_OK) (void)MpiClose(wr, MPI_CLOSE_DELETE);
  if (b == MPI_OK) (void)MpiClose(rd, MPI_CLOSE_DELETE);
}

// The texts of the codes, as they stand in the module's table.
const char *const kMpiTexts[] = {"MPI_OK",
                                 "MPI_ERROR: General error",
                                 "MPI_ENOMEM: Out of memory",
                                 "MPI_ELOCK: Locking/Mutex error",
                                 "MPI_EINVARG: Invalid argument",
                                 "MPI_EINUSE: Object still in use",
                                 "MPI_EOS: End Of Stream",
                                 "MPI_EBROKEN: pipe broken/canceled",
                                 "MPI_ENOTIMPL: feature not yet implemented",
                                 "MPI_EINTERNAL: Internal error",
                                 "MPI_EAGAIN: resource busy",
                                 "MPI_EEVT: Event flag error",
                                 "MPI_EOUTOFBAND: out-of-band message",
                                 "MPI_EDONE: operation already complete/nothing to",
                                 "MPI_ESTALE: outdated MPI handle",
                                 "MPI_ENOTFOUND: object not found",
                                 "MPI_EXISTS: object already exists",
                                 "MPI_EVERSION: API version mismatch",
                                 "MPI_ENOEVT: no event flag(s)"};

// The rows of one kind of System V object in this namespace, but private
// segments (key 0), which go at their last detach.
int SysvRows(const char *kind) {
  std::ifstream in(std::string("/proc/sysvipc/") + kind);
  std::string line;
  int n = 0;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    long key = 0;
    if (std::istringstream(line) >> key && key != 0) ++n;
  }
  return n;
}

// At the end: an area that stood ready is sound, and once it is cleaned up
// and the semaphores removed, the program's namespace holds no object.
void SettleArea() {
  SncSettle(Fail);
  if (!gArea.used.load() && gShmMade.empty() && gTrace == nullptr) return;
  if (gArea.ready.load() && !gArea.ended.load()) {
    MPI_ADM_INFO info{};
    const int rc = MpiGetAdmInfo(&info);
    if (rc != MPI_OK || info.totalBufs < 1)
      Fail("mpi-area", "the area's figures answered " + std::to_string(rc) + " with " +
                           std::to_string(info.totalBufs) + " buffers");
    AreaPipe(Call{8, "mpi.pipe", {0}}, 0);
  }
  for (const auto &[key, secret] : gShmMade)
    if (key != 62 && ShmCleanup(static_cast<unsigned>(key)) != SHM_OK)
      Fail("shm-del", "the clean-up of key " + std::to_string(key) + " failed");
  (void)MpiCleanup();
  // A segment 62 made by hand after the area's clean-up is no area of this
  // process any more: a second clean-up is refused, so its maker removes it.
  if (gShmMade.count(62)) (void)ShmCleanup(62);
  (void)SemRmMgt();
  if (gTrace != nullptr)
    for (const std::string &x : gSecrets.ShownIn(TraceFileText(gTrace)))
      Fail("secret-in-trace", "the trace shows the secret " + x);
  if (gArea.ns)
    for (const char *kind : {"shm", "sem", "msg"})
      if (const int n = SysvRows(kind))
        Fail("ipc-left", std::to_string(n) + " " + kind + " object(s) left after the clean-up");
}

bool AreaCall(const Call &c) {
  const std::string &op = c.op;
  auto arg = [&](size_t i) { return i < c.args.size() ? c.args[i] : 0L; };
  Timed t;
  if (op == "mpi.init" || (op == "mpi.pipe" && !c.args.empty()) || op == "mpi.info" ||
      op == "mpi.detach" || op == "mpi.cleanup" || op == "exit")
    GenState("area", AreaState());
  if (op == "mtx.init") {
    const int cid = arg(0) == 0 ? static_cast<int>(getpid()) : static_cast<int>(arg(0));
    // The placeholder implementation (3) refuses its start-up and every
    // later call; "none" (1) is refused and changes nothing.
    const int impl = static_cast<int>(arg(1));
    if (impl == MTX_IMPL_SEMA) gArea.mtxBroken.store(1);
    GenState("mutex-start", cid == -1               ? "free-marker-id"
                            : impl == MTX_IMPL_SPIN ? "spin"
                            : impl == MTX_IMPL_OLD  ? "old"
                            : impl == MTX_IMPL_SEMA ? "placeholder"
                                                    : "none");
    const int rc = MtxInit(cid, impl, 0);
    GenResult("mtx.init", rc);
    const int want = cid == -1                                        ? MTX_EINVAL
                     : impl == MTX_IMPL_SEMA || impl == MTX_IMPL_NONE ? MTX_ENOTAVAIL
                                                                      : MTX_OK;
    if (rc != want) Fail("mtx-init", Line(c) + " answered " + std::to_string(rc));
    if (rc == MTX_OK) gArea.mtxReady.store(1);
  } else if (op == "mpi.init") {
    // Without arguments: the area in process memory of the default sizes.
    const long flags = c.args.empty() ? static_cast<long>(MPI_INIT_HEAP) : arg(2);
    if (!(flags & MPI_INIT_HEAP) && !gArea.ns) return true;  // no namespace of its own
    gArea.used.store(1);
    const bool strict =
        gArea.mtxReady.load() && !gArea.mtxBroken.load() && !gArea.ended.load() && !c.args.empty();
    GenState("mutex-layer", MutexLayerState());
    const bool attach = flags & MPI_INIT_ATTACH;
    if (attach) gArea.attBegun.fetch_add(1);
    gArea.starting.fetch_add(1);
    const int rc = MpiIInit(static_cast<uint64_t>(arg(0)), static_cast<uint64_t>(arg(1)),
                            static_cast<int>(flags));
    gArea.starting.fetch_sub(1);
    if (attach) gArea.attDone.fetch_add(1);
    const long begun = gArea.attBegun.load();
    GenResult("mpi.init", rc);
    std::set<int> want = {MPI_OK, MPI_ERROR, MPI_ELOCK, MPI_EEVT, MPI_EINUSE, MPI_EVERSION};
    if (strict && !gArea.ended.load() && !gArea.mtxBroken.load()) {
      if (arg(0) > 0 && arg(0) < 64)
        want = {MPI_ERROR};  // not one buffer
      else if ((flags & MPI_INIT_ATTACH) && (flags & MPI_INIT_HEAP))
        want = {MPI_ERROR};
      else if (!(flags & MPI_INIT_ATTACH))
        want = {MPI_OK};
    }
    // A shared start-up that failed leaves its segment unformatted, and
    // later ones may find it so (17).
    if (!(flags & MPI_INIT_HEAP) && gArea.shmFailed.load()) want.insert(MPI_EVERSION);
    if (!(flags & MPI_INIT_HEAP) && rc != MPI_OK) gArea.shmFailed.store(1);
    if (!want.count(rc)) Fail("mpi-init", Line(c) + " answered " + std::to_string(rc));
    if (rc == MPI_OK) {
      gArea.ready.store(1);
      MPI_ADM_INFO info{};
      const int irc = MpiGetAdmInfo(&info);
      if (!gArea.ended.load() && AreaStill(begun) && (irc != MPI_OK || info.totalBufs < 1))
        Fail("mpi-area", Line(c) + ": the area's figures answered " + std::to_string(irc));
    }
    if (t.Ms() > 5000 * kSlow)
      Fail("late:mpi.init", Line(c) + " took " + std::to_string(t.Ms()) + " ms");
  } else if (op == "mpi.pipe") {
    if (c.args.empty()) return false;  // the old form, below
    AreaPipe(c, arg(0) == 1 ? 2 : 0);
  } else if (op == "mpi.err") {
    const int code = static_cast<int>(arg(0));
    const std::string got = Narrow(MpiGetErrInfo(code));
    const std::string want = code >= 0 && code < 19
                                 ? kMpiTexts[code]
                                 : "MpiGetErrInfo: unknon error code: " + std::to_string(code);
    if (got != want) Fail("mpi-err", Line(c) + " gave \"" + got + "\"");
  } else if (op == "mpi.info") {
    const long begun = gArea.attBegun.load();
    const bool judged = gArea.ready.load() && !gArea.ended.load() && AreaStill(begun);
    MPI_ADM_INFO info{};
    const int rc = MpiGetAdmInfo(&info);
    GenResult("mpi.info", rc);
    if (judged && !gArea.ended.load() && AreaStill(begun) && (rc != MPI_OK || info.totalBufs < 1))
      Fail("mpi-area", Line(c) + " answered " + std::to_string(rc));
  } else if (op == "mpi.detach" || op == "mpi.cleanup") {
    gArea.ended.store(1);
    std::unique_lock<std::mutex> turn(gSysvTurn, std::defer_lock);
    if (gArea.sysv) turn.lock();
    const int rc = op == "mpi.detach" ? MpiDetachAdm() : MpiCleanup();
    GenResult(op.c_str(), rc);
    if (rc != MPI_OK && rc != MPI_ERROR && rc != MPI_EINUSE)
      Fail(op.substr(4), Line(c) + " answered " + std::to_string(rc));
  } else if (op.compare(0, 4, "shm.") == 0 || op.compare(0, 4, "sem.") == 0) {
    if (gArea.ns) {
      std::lock_guard<std::mutex> turn(gSysvTurn);
      SysvCall(c);
    }
  } else if (op == "exit") {
    // The process ends while other threads may be in their calls.
    gArea.ended.store(1);
    {
      std::lock_guard<std::mutex> hold(gFailLock);
      Report(gFails);
    }
    InFlight(c.thread, "exit");
    gExiting.store(true);
    // exit on two threads at once runs the exit handlers twice (a double
    // free in the C library): a second exit waits here until the first
    // ends the process.
    static std::mutex &one = *new std::mutex;
    one.lock();
    exit(0);
  } else {
    return false;
  }
  return true;
}

// ---- the external link's manager side ---------------------------------------

constexpr int kIcmConns = 3;
struct IcmWorld {
  NI_HDL lis = NI_INVALID_HDL;
  NI_HDL client[kIcmConns], mgr[kIcmConns];
  ICM_EXT_LOGON_SLOT *slot[kIcmConns] = {};
  bool released[kIcmConns] = {}, loggedOn[kIcmConns] = {}, down[kIcmConns] = {};
  ICM_EXT_LOGON_SLOT *gone = nullptr;  // a slot released, for the foreign calls
  // The first slot's bytes as accepted: the library's table changes under
  // its own lock, which a copy taken later would not hold.
  ICM_EXT_LOGON_SLOT copy0{};
  std::mutex lock;
};
IcmWorld *gIcm = nullptr;

bool BuildIcm(IcmWorld &iw) {
  uint16_t port = 0;
  if (IcmExtLogonInit() != ICM_OK || NiBufServerHandleForPort(&port, &iw.lis) != 0) return false;
  for (int i = 0; i < kIcmConns; ++i) {
    if (IcmConnect(&iw.client[i], cU("127.0.0.1"), port, 5000) != 0) return false;
    if (NiPeek(iw.lis, 5000) != 0 || IcmExtLogonAccept(iw.lis, &iw.mgr[i], &iw.slot[i]) != ICM_OK)
      return false;
  }
  iw.copy0 = *iw.slot[0];
  return true;
}

// One request of a client and the manager's step for it, on the
// connection's own thread: the step answers as the slot's state says, and
// the client reads the acknowledge a request asked for.
void IcmCall(const Call &c) {
  IcmWorld &iw = *gIcm;
  const std::string &op = c.op;
  auto arg = [&](size_t i) { return i < c.args.size() ? c.args[i] : 0L; };
  Timed t;
  if (op == "icm.info") {
    ICM_EXT_LOGON_SLOT copy{};
    const int rc = IcmExtLogonGetInfoForPartner(static_cast<int>(arg(0)),
                                                static_cast<unsigned char>(arg(1)), &copy);
    GenResult("icm.info", rc);
    GenState("icm-partner", arg(1) < 1 || arg(1) > 9 ? "kind-out-of-range"
                            : rc == ICM_OK           ? "found"
                                                     : "none");
    if (rc == ICM_OK) {
      if (copy.partner != static_cast<unsigned char>(arg(1)) || copy.wp_no != arg(0))
        Fail("icm-info", Line(c) + ": a copy of another partner");
      IcmExtLogonFreeInfo(&copy);
    } else if (rc != ICM_EINVAL) {
      Fail("icm-info", Line(c) + " answered " + std::to_string(rc));
    }
    return;
  }
  if (op == "icm.foreign") {
    // Slots that are not taken: refused, and the table as it was.
    ICM_EXT_LOGON_SLOT copy{};
    ICM_EXT_LOGON_SLOT *which = nullptr;
    {
      std::lock_guard<std::mutex> hold(iw.lock);
      if (arg(0) == 1) copy = iw.copy0;  // a copy of a taken slot (or of a released one)
      which = arg(0) == 0 ? nullptr : arg(0) == 1 ? &copy : iw.gone;
    }
    if (arg(0) >= 2 && which == nullptr) return;
    GenState("icm-slot", arg(0) == 0 ? "null" : arg(0) == 1 ? "copy" : "released-elsewhere");
    const int rc = IcmExtLogonRelease(which);
    GenResult("icm.foreign", rc);
    if (rc != ICM_EINVAL) Fail("icm-foreign", Line(c) + " released with " + std::to_string(rc));
    if (IcmExtLogonGetPartner(nullptr) != 254) Fail("icm-foreign", Line(c) + ": partner of none");
    if (IcmMsgProcess(iw.mgr[0], 0, which, nullptr) != ICM_EINTERN)
      Fail("icm-slot-not-taken", Line(c) + ": a step on a slot not taken was not refused");
    return;
  }
  if (op == "icm.wait") {
    // A handle that is nobody's: refused within its time.
    const NI_HDL h =
        c.args[0] == kForeign + 2 ? NI_INVALID_HDL - 1 : static_cast<NI_HDL>(c.args[0]);
    NIBUFFER *b = nullptr;
    int code = 0, niRc = 0;
    GenState("icm-wait", "foreign-handle");
    const int rc = IcmReadAck(h, &b, static_cast<int>(arg(1)), &code, &niRc);
    GenResult("icm.wait", rc);
    if (b) NiBufFree(&b);
    if (rc == ICM_OK) Fail("icm-wait", Line(c) + " took an acknowledge of nobody");
    if (t.Ms() > arg(1) + kMarginMs)
      Fail("late:icm.wait", Line(c) + " took " + std::to_string(t.Ms()) + " ms");
    return;
  }
  const int i = static_cast<int>(arg(0));
  bool released, down, loggedOn;
  {
    std::lock_guard<std::mutex> hold(iw.lock);
    released = iw.released[i];
    down = iw.down[i];
    loggedOn = iw.loggedOn[i];
  }
  GenState("icm-slot", released   ? "released"
                       : down     ? "connection-down"
                       : loggedOn ? "logged-on"
                                  : "taken");
  if (op == "icm.release") {
    if (released) return;
    const int rc = IcmExtLogonRelease(iw.slot[i]);
    GenResult("icm.release", rc);
    if (rc != ICM_OK) Fail("icm-release", Line(c) + " answered " + std::to_string(rc));
    std::lock_guard<std::mutex> hold(iw.lock);
    iw.released[i] = true;
    iw.gone = iw.slot[i];
    return;
  }
  if (down) return;  // the connection ended: its requests are not the model's
  int sent;
  const unsigned char partner = static_cast<unsigned char>(arg(1));
  if (op == "icm.login")
    sent = IcmLogin(iw.client[i], partner, static_cast<int>(arg(2)));
  else if (op == "icm.err")
    sent = IcmSendErrInfo(iw.client[i], -static_cast<int>(arg(2)) - 1, cU("gen error"));
  else
    sent = IcmLogout(iw.client[i]);
  if (sent != ICM_OK) {
    Fail("icm-send", Line(c) + " sent with " + std::to_string(sent));
    return;
  }
  const int rc = IcmMsgProcess(iw.mgr[i], 5000, released ? nullptr : iw.slot[i], nullptr);
  GenResult(op.c_str(), rc);
  if (released) {
    // The slot went: refused, and the connection is no longer the model's.
    if (rc != ICM_EINTERN)
      Fail("icm-step", Line(c) + " on a released slot answered " + std::to_string(rc));
    std::lock_guard<std::mutex> hold(iw.lock);
    iw.down[i] = true;
    return;
  }
  std::set<int> want;
  if (op == "icm.login")
    want = {ICM_OK, ICM_EINTERN};
  else if (op == "icm.err")
    want = {ICM_EPARTNER, ICM_EINTERN};
  else
    want = {ICM_ECLOSED, ICM_EINTERN};
  if (!want.count(rc)) Fail("icm-step", Line(c) + " answered " + std::to_string(rc));
  if (op == "icm.err" && rc == ICM_EPARTNER) {
    int code = 0;
    ZOR_UC *text = nullptr;
    if (IcmExtLogonGetErrInfo(iw.slot[i], &code, &text) != ICM_OK || code != -arg(2) - 1)
      Fail("icm-err", Line(c) + ": the slot keeps code " + std::to_string(code));
  }
  if (op == "icm.login" || op == "icm.logout") {
    // Asked for an acknowledge: one comes unless the step refused.
    NIBUFFER *b = nullptr;
    int code = 0, niRc = 0;
    const int ack = IcmReadAck(iw.client[i], &b, rc == ICM_OK ? 5000 : 200, &code, &niRc);
    GenResult("IcmReadAck", ack);
    if (b) NiBufFree(&b);
    if (rc == ICM_OK && ack != ICM_OK)
      Fail("icm-ack", Line(c) + ": the acknowledge read " + std::to_string(ack));
  }
  std::lock_guard<std::mutex> hold(iw.lock);
  if (op == "icm.login" && rc == ICM_OK) iw.loggedOn[i] = true;
  if (op == "icm.logout" || rc == ICM_EINTERN) iw.down[i] = true;
  if (t.Ms() > 5000 + kMarginMs)
    Fail("late:" + op, Line(c) + " took " + std::to_string(t.Ms()) + " ms");
}

void SettleIcm() {
  IcmWorld &iw = *gIcm;
  for (int i = 0; i < kIcmConns; ++i) {
    if (!iw.released[i] && IcmExtLogonRelease(iw.slot[i]) != ICM_OK)
      Fail("icm-release", "the end's release of slot " + std::to_string(i));
    (void)NiCloseHandle(iw.client[i]);
    (void)NiCloseHandle(iw.mgr[i]);
  }
  if (IcmExtLogonCount() != 0)
    Fail("icm-left", std::to_string(IcmExtLogonCount()) + " slots taken after every release");
  (void)NiCloseHandle(iw.lis);
}

// ---- a stepping wall clock ---------------------------------------------------

constexpr unsigned kRowLifeSec = 2;

void ClockCall(const Call &c) {
  const std::string &op = c.op;
  const long a = c.args.empty() ? 0 : c.args[0];
  if (op == "clock.step") {
    GenState("clock", a == 3600    ? "hour-forward"
                      : a == -3600 ? "hour-back"
                      : a == 1     ? "second-forward"
                      : a == -1    ? "second-back"
                      : a > 3600   ? "year-forward"
                      : a == 0     ? "none"
                                   : "other");
    clockstep::StepWall(a);
    return;
  }
  if (op == "clock.wait") {
    NI_HDL lis = NI_INVALID_HDL;
    uint16_t port = 0;
    if (NiServerHandleForPort(&port, &lis) != 0) return;
    Timed t;
    const int rc = NiPeek(lis, static_cast<int>(a));
    GenResult("clock.wait", rc);
    if (rc != NIETIMEOUT) Fail("clock-wait", Line(c) + " answered " + std::to_string(rc));
    if (t.Ms() > a + kMarginMs)
      Fail("late:clock.wait", Line(c) + " took " + std::to_string(t.Ms()) + " ms");
    (void)NiCloseHandle(lis);
    return;
  }
  // hs.life: a row lives its lifetime on the steady clock, whatever the
  // wall clock does meanwhile: found by the cache alone within it, gone
  // after it.
  const ZOR_UC *name = a == 0 ? cU("localhost") : cU("nosuch.invalid");
  NI_NODEADDR addr;
  const int rc = NiIGetNodeAddr(name, NI_PROTO_FAM_IPv4, &addr, NI_HS_MODE_BUF, nullptr);
  GenResult("hs.life", rc);
  GenState("host-row", a == 0 ? "known-name" : "unknown-name");
  if (rc != 0 && rc != NIEHOST_UNKNOWN) return;  // the resolver is not the model's
  Timed t;
  clockstep::StepWall(c.args.size() > 1 ? c.args[1] : 0);  // the row's wall time moves
  const int within = NiIGetNodeAddr(name, NI_PROTO_FAM_IPv4, &addr, NI_HS_MODE_BUFONLY, nullptr);
  if (t.Ms() < 1000) GenState("host-row", "within-life");
  if (t.Ms() < 1000 && within != rc)
    Fail("hs-row-ended", Line(c) + ": within its lifetime the cache answered " +
                             std::to_string(within) + ", the filling look-up " +
                             std::to_string(rc));
  std::this_thread::sleep_for(std::chrono::milliseconds(kRowLifeSec * 1000 + 1500));
  const int after = NiIGetNodeAddr(name, NI_PROTO_FAM_IPv4, &addr, NI_HS_MODE_BUFONLY, nullptr);
  GenState("host-row", "past-life");
  if (after == 0)
    Fail("hs-row-stayed", Line(c) + ": past its lifetime the cache still had the row");
}

void RunCallIn(World &w, const Call &c);

void RunCall(World &w, const Call &c) {
  InFlight(c.thread, c.op.c_str());
  RunCallIn(w, c);
  InFlight(c.thread, "");
}

void RunCallIn(World &w, const Call &c) {
  const std::string &op = c.op;
  auto arg = [&](size_t i) { return i < c.args.size() ? c.args[i] : 0L; };
  if (SncRunLine(SncGenLine{c.thread, c.op, c.args}, Fail)) return;
  if (AreaCall(c)) return;
  if (c.op.compare(0, 6, "clock.") == 0 || c.op == "hs.life") {
    ClockCall(c);
    return;
  }
  if (c.op.compare(0, 4, "icm.") == 0) {
    if (gIcm != nullptr) IcmCall(c);
    return;
  }
  if (op == "mpi.pipe") {
    int idx = -1;
    const int rc = MpiICreate(nullptr, 7, 0, &idx);
    if (rc == MPI_OK) {
      MPI_HDL wr{}, rd{};
      const int a = MpiOpen(nullptr, idx, MPI_OPEN_WRITE, &wr);
      const int b = MpiOpen(nullptr, idx, MPI_OPEN_READ, &rd);
      if (a != MPI_OK || b != MPI_OK)
        Fail("mpi-pipe", Line(c) + " opened " + std::to_string(a) + "/" + std::to_string(b));
      if (a == MPI_OK) (void)MpiClose(wr, MPI_CLOSE_DELETE);
      if (b == MPI_OK) (void)MpiClose(rd, MPI_CLOSE_DELETE);
    } else if (rc != MPI_ERROR && rc != MPI_ENOMEM) {
      Fail("mpi-pipe", Line(c) + " answered " + std::to_string(rc));
    }
    return;
  }
  if (op == "mtx.procs") {
    MtxProcs(c, static_cast<int>(arg(0)), static_cast<int>(arg(1)));
    return;
  }
  if (op == "ni.wait") {
    NiWait(static_cast<int>(arg(0)));  // orders a thread's calls after another's
    return;
  }
  Slot *sl = nullptr;
  Seen seen;
  const long s = arg(0);
  const NI_HDL h = HandleOf(w, s, &sl, &seen);
  const int e0 = sl ? sl->epoch.load() : 0;
  const bool counting = op == "ni.pending";
  Want want = Expect(w, s, sl, h, counting);
  GenState("ni-handle", HandleState(s, seen, e0));
  Timed t;
  long tmo = -1;
  int rc = 0;
  if (op == "ni.write") {
    tmo = arg(2);
    WriteMsg(w, sl, seen, static_cast<int>(arg(1)), static_cast<int>(tmo), &rc);
    if (seen.listen) want = Want{};
  } else if (op == "ni.read") {
    tmo = arg(2);
    std::string m;
    rc = ReadMsg(seen.buffered, h, static_cast<int>(arg(1)), static_cast<int>(tmo), &m);
    if (rc == 0) Took(w, sl, seen, e0, m);
    if (seen.listen && !seen.closed) want = Want{false, {NIEINVAL}};
    // A handle shut before its pass answers as a shut one.
    if (seen.passed && seen.shut && !seen.closed) want.codes.insert(NIECONN_BROKEN);
  } else if (op == "ni.peek") {
    tmo = arg(1);
    rc = NiPeek(h, static_cast<int>(tmo));
    // A passed handle may be ready at once: its next read meets NIEPASSED;
    // a buffered one reports the error it stored before the pass.
    if (seen.passed && !seen.closed) want.codes.insert(0);
    if (seen.passed && seen.buffered && !seen.closed) want.codes.insert(NIECONN_BROKEN);
  } else if (op == "ni.pending") {
    rc = NiReadPending(h);
    tmo = 0;
    if (seen.passed && seen.buffered && !seen.closed) want = Want{};  // its own input's count
  } else if (op == "ni.status") {
    rc = NiHdlGetStatus(h);
    tmo = 0;
    if (seen.passed && !seen.closed) want.codes.insert(0);
  } else if (op == "ni.select") {
    tmo = arg(1);
    NISEL_IMPL *set = nullptr;
    if (NiSelNewSet(&set) != 0) {
      Fail("select-set", "no set");
      return;
    }
    // Judged by the membership's answer; the select by its time.
    rc = NiSelSet(set, h, NI_READ, nullptr);
    GenState("select-set", rc == 0 ? "member" : "refused");
    if (rc == 0) {
      const int ready = NiSelSelect(set, static_cast<int>(tmo));
      GenState("select-set", ready == 0 ? "ready" : ready == NIETIMEOUT ? "timed-out" : "failed");
      GenResult("NiSelSelect", ready);
    }
    if (seen.passed && !seen.closed) want.codes.insert(0);  // a member, ready at once
    (void)NiSelDestroySet(&set);
  } else if (op == "ni.shut") {
    Changing(sl);
    rc = NiShutdownHandle(h, static_cast<int>(arg(1)));
    tmo = 0;
    if (sl) {
      std::lock_guard<std::mutex> hold(w.lock);
      if (rc == 0 && !sl->passed && sl->conn >= 0) w.conn[sl->conn].ended = true;
      if (rc == 0) sl->shut = true;
    }
    Changing(sl);
    if (!seen.passed && sl) want = Want{};  // judged by the connection's end
  } else if (op == "ni.close") {
    Changing(sl);
    {
      std::lock_guard<std::mutex> hold(w.lock);
      if (sl && !sl->passed && !sl->closed && sl->conn >= 0) w.conn[sl->conn].ended = true;
    }
    rc = NiCloseHandle(h);
    tmo = 0;
    if (sl) {
      std::lock_guard<std::mutex> hold(w.lock);
      if (rc == 0) sl->closed = true;
    }
    Changing(sl);
    if (!want.any) want = Want{false, {NIEINVAL}};
    if (seen.passed && !seen.closed) want = Want{};  // the old handle closes
  } else if (op == "ni.pass") {
    tmo = arg(1);
    Changing(sl);
    if (sl && (s == 0 || s == 2)) {
      rc = Pass(w, sl, seen, static_cast<int>(tmo));
    } else {
      rc = NiBufSendHandle(w.link[0], h, static_cast<int>(tmo), 1);
    }
    Changing(sl);
    want = Want{};
    tmo += 600;  // the receiver's own time
  } else if (op == "ni.accept") {
    tmo = arg(1);
    NI_HDL got = NI_INVALID_HDL;
    rc = NiAcceptEx(h, static_cast<int>(tmo), &got, nullptr, nullptr);
    if (rc == 0) (void)NiCloseHandle(got);
    if (!want.any) want.codes.insert(NIEPASSED);
    if (want.any && seen.listen) want = Want{false, {NIETIMEOUT}};
  } else {
    Fail("unknown-op", Line(c));
    return;
  }
  GenResult(op.c_str(), rc);
  const bool changes = op == "ni.shut" || op == "ni.close" || op == "ni.pass";
  Judge(w, c, sl, e0, want, rc, t.Ms(), tmo, changes && sl ? 2 : 0);
}

// At the end: every connection that no call ended carries one more message
// each way, and what was read, with what is still waiting, is what was sent.
void Settle(World &w) {
  for (int ci = 0; ci < 2; ++ci) {
    Conn &cn = w.conn[ci];
    Slot *end[2] = {&w.slot[ci * 2], &w.slot[ci * 2 + 1]};
    if (w.slot[kRecvSlot].conn == ci && w.slot[kRecvSlot].hdl != NI_INVALID_HDL && end[0]->passed)
      end[0] = &w.slot[kRecvSlot];
    if (cn.ended || end[0]->closed || end[1]->closed) {
      GenState("ni-conn", cn.ended ? "ended" : "end-closed");
      continue;
    }
    if (end[0]->passed) {  // passed and nothing arrived: the pass itself was judged
      GenState("ni-conn", "passed-away");
      continue;
    }
    GenState("ni-conn", cn.unjudged                    ? "carried-raced"
                        : end[0] == &w.slot[kRecvSlot] ? "carried-after-pass"
                                                       : "carried");
    for (int dir = 0; dir < 2; ++dir) {
      Slot *from = end[dir], *to = end[1 - dir];
      const std::string probe = "probe" + std::to_string(dir);
      int rc;
      if (from->buffered) {
        NIBUFFER *b = nullptr;
        rc = NiBufAlloc(&b, static_cast<int>(probe.size()), cU("gen"));
        if (rc == 0) {
          memcpy(b->mpData, probe.data(), probe.size());
          b->mDataLen = static_cast<unsigned>(probe.size());
          rc = NiBufSend(from->hdl, &b, 2000);
          if (rc == NIEQUE_FULL) rc = 0;
          if (b) NiBufFree(&b);
        }
      } else {
        unsigned done = 0;
        rc = NiWrite(from->hdl, probe.data(), static_cast<int>(probe.size()), 2000, &done);
      }
      if (rc != 0) {
        Fail("connection-cut", "conn " + std::to_string(ci) + " dir " + std::to_string(dir) +
                                   ": the last write answered " + std::to_string(rc));
        continue;
      }
      const int sdir = to == end[1] ? 0 : 1;  // what `to` reads
      bool arrived = false;
      for (int i = 0; i < 2000 && !arrived; ++i) {
        std::string m;
        rc = ReadMsg(to->buffered, to->hdl, 70000, 2000, &m);
        if (rc == NIEPING) continue;
        if (rc != 0) break;
        if (m == probe)
          arrived = true;
        else
          cn.got[sdir].push_back(m);
      }
      if (!arrived) {
        Fail("connection-cut", "conn " + std::to_string(ci) + " dir " + std::to_string(dir) +
                                   ": the peer's read answered " + std::to_string(rc));
        continue;
      }
      if (!cn.unjudged && cn.got[sdir] != cn.sent[sdir])
        Fail("messages", "conn " + std::to_string(ci) + " dir " + std::to_string(sdir) + ": sent " +
                             std::to_string(cn.sent[sdir].size()) + ", read " +
                             std::to_string(cn.got[sdir].size()) + " not alike");
    }
  }
  // Whatever the ends, nothing is read twice or out of order.
  for (int ci = 0; ci < 2; ++ci) {
    Conn &cn = w.conn[ci];
    if (cn.unjudged) continue;
    for (int dir = 0; dir < 2; ++dir) {
      const auto &s = cn.sent[dir], &g = cn.got[dir];
      if (g.size() > s.size() || !std::equal(g.begin(), g.end(), s.begin()))
        Fail("messages", "conn " + std::to_string(ci) + " dir " + std::to_string(dir) +
                             ": a read took what was not sent next");
    }
  }
}

// Runs one program in this (child) process; the failures, one of a kind.
std::vector<std::string> Run(const Program &p) {
  gFails.clear();
  ct_level = 0;
  // A program of the area and the mutex layer only starts them as its
  // first work, in an IPC namespace of its own.
  bool ni = false, icm = false, clock = false;
  for (const Call &c : p) {
    clock = clock || c.op.compare(0, 6, "clock.") == 0 || c.op == "hs.life";
    ni = ni || c.op.compare(0, 3, "ni.") == 0 || c.op == "mtx.procs";
    icm = icm || c.op.compare(0, 4, "icm.") == 0;
  }
  if (icm || clock) {
    // The link's manager, or the host cache, with no other world.
    (void)ThrProcInit();
    const int fds0 = FdCount();
    if (NiInit() != 0) return {"setup NiInit"};
    IcmWorld iw;
    if (icm && !BuildIcm(iw)) return {"setup icm"};
    if (clock && NiISetHBufTimeout(kRowLifeSec, 3) != 0) return {"setup lifetime"};
    if (icm) gIcm = &iw;
    World none;
    std::atomic<int> ready{0};
    const int n = Threads(p);
    std::vector<std::thread> th;
    for (int t = 0; t < n; ++t)
      th.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < n) std::this_thread::yield();
        for (const Call &c : p)
          if (c.thread == t) RunCall(none, c);
      });
    for (auto &x : th) x.join();
    InFlight(kShownThreads - 1, "settle");
    if (icm) SettleIcm();
    gIcm = nullptr;
    while (NiExit() == 0 && niIsInitialized.load() > 0) {
    }
    if (FdCount() != fds0)
      Fail("descriptors", std::to_string(FdCount() - fds0) + " descriptors left after every close");
    return gFails;
  }
  gArea.ns = !ni && unshare(CLONE_NEWIPC) == 0;
  for (const Call &c : p)
    if (c.op.compare(0, 4, "shm.") == 0 || c.op.compare(0, 4, "sem.") == 0) gArea.sysv = true;
  if (!ni) {
    // Every trace line of the program into one file, in a folder of its
    // own where the dumps go.
    if (gDir.empty() || chdir(gDir.c_str()) != 0) return {"setup folder"};
    gTrace = fopen("trace", "w+");
    if (gTrace == nullptr) return {"setup trace"};
    ipc_tf = gTrace;
    tf = gTrace;
    (void)MpiSetTraceFile(gTrace);
    (void)MtxSetTraceFile(gTrace);
    ct_level = 3;
    gSecrets.Plant();  // the pipes' secret
  }
  (void)ThrProcInit();
  const int fds0 = FdCount();
  World w;
  if (ni && NiInit() != 0) return {"setup NiInit"};
  if (ni && !Build(w)) return {"setup world"};
  const int n = Threads(p);
  // The mutex layer's start-up is the process's first call, before any
  // thread locks: its lines run here, in order, before the threads start.
  for (const Call &c : p)
    if (c.op == "mtx.init") RunCall(w, c);
  // Every thread spins until all stand ready, so that their first calls
  // start within microseconds of each other.
  std::atomic<int> ready{0};
  std::vector<std::thread> th;
  for (int t = 0; t < n; ++t)
    th.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < n) std::this_thread::yield();
      for (const Call &c : p)
        if (c.thread == t && c.op != "mtx.init") RunCall(w, c);
    });
  for (auto &x : th) x.join();
  InFlight(kShownThreads - 1, "settle");
  SettleArea();
  if (ni) {
    Settle(w);
    for (Slot &s : w.slot)
      if (s.hdl != NI_INVALID_HDL && !s.closed) (void)NiCloseHandle(s.hdl);
    for (NI_HDL l : w.link) (void)NiCloseHandle(l);
    while (NiExit() == 0 && niIsInitialized.load() > 0) {
    }
  }
  const int fds1 = FdCount();
  if (fds1 != fds0)
    Fail("descriptors", std::to_string(fds1 - fds0) + " descriptors left after every close");
  return gFails;
}

// ---- the parent: a child per program ----------------------------------------

long gProgramBoundMs = 30000;

// The failures of one run: a kind per line; "crash ..." and "hang" from
// here.
std::vector<std::string> RunChild(const Program &p) {
  int out[2];
  if (pipe(out) != 0) return {"setup pipe"};
  if (gInFlight == nullptr) {
    void *m = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m != MAP_FAILED) gInFlight = static_cast<char(*)[24]>(m);
  }
  if (gInFlight) memset(gInFlight, 0, kShownThreads * 24);
  if (gStats == nullptr) {
    void *m =
        mmap(nullptr, sizeof(StatTable), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m != MAP_FAILED) gStats = static_cast<StatTable *>(m);
  }
  if (gStats) memset(static_cast<void *>(gStats), 0, sizeof(StatTable));
  char dir[] = "/tmp/gencXXXXXX";
  gDir = mkdtemp(dir) ? dir : "";
  struct RemoveDir {
    ~RemoveDir() {
      std::error_code ec;
      if (!gDir.empty()) std::filesystem::remove_all(gDir, ec);
    }
  } removeDir;
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    gReportFd = out[1];
    Report(Run(p));
    _exit(0);
  }
  close(out[1]);
  std::string text;
  const long until = NowMs() + gProgramBoundMs;
  int st = 0;
  bool done = false;
  char buf[4096];
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  while (!done) {
    ssize_t k;
    while ((k = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(k));
    const pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      done = true;
      while ((k = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(k));
    } else if (NowMs() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      close(out[0]);
      return {"hang the program ran beyond " + std::to_string(gProgramBoundMs) + " ms"};
    } else {
      usleep(2000);
    }
  }
  close(out[0]);
  std::vector<std::string> f;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) f.push_back(line);
  std::set<std::string> calls;
  for (int t = 0; gInFlight && t < kShownThreads; ++t)
    if (gInFlight[t][0]) calls.insert(gInFlight[t][0] + std::string(gInFlight[t] + 1));
  std::string where;
  for (const std::string &x : calls) where += (where.empty() ? ":" : ",") + x;
  if (WIFSIGNALED(st))
    f.push_back("crash" + where + " signal " + std::to_string(WTERMSIG(st)));
  else if (WIFEXITED(st) && WEXITSTATUS(st) != 0)
    f.push_back("crash" + where + " exit " + std::to_string(WEXITSTATUS(st)));
  return f;
}

// The counts of the fresh programs' children, added up: keys as in the
// rows.
std::map<std::string, long> gMet;
long gMetLost = 0;

// Adds the counts of the program that ran last.
void Harvest() {
  if (gStats == nullptr) return;
  for (const StatRow &r : gStats->row)
    if (r.mark.load() == 2) gMet[std::string(r.key, strnlen(r.key, sizeof r.key))] += r.n.load();
  gMetLost += gStats->lost.load();
}

// The states each call met and the answers each op got; then the declared
// states no call met. Without `full` one line: how many were met.
void PrintMet(bool full) {
  std::set<std::pair<std::string, std::string>> met;
  for (const auto &[key, n] : gMet) {
    std::istringstream in(key);
    std::string tag, a, b;
    if (!(in >> tag >> a >> b)) continue;
    if (tag == "s") {
      met.insert({a, b});
      if (full) printf("states: %s %s %ld\n", a.c_str(), b.c_str(), n);
    }
  }
  // A kind none of whose states was met (its family did not run) is
  // named once, as "kind/*".
  std::set<std::string> metKinds;
  for (const auto &m : met) metKinds.insert(m.first);
  std::string never;
  size_t declared = 0, missing = 0;
  std::set<std::pair<std::string, std::string>> seen;
  std::set<std::string> named;
  for (const auto &d : Declared()) {
    if (!seen.insert(d).second) continue;
    ++declared;
    if (met.count(d)) continue;
    ++missing;
    if (metKinds.count(d.first))
      never += " " + d.first + "/" + d.second;
    else if (named.insert(d.first).second)
      never += " " + d.first + "/*";
  }
  if (!full) {
    printf("model states met: %zu of the %zu declared; never:%s\n", declared - missing, declared,
           never.empty() ? " none" : never.c_str());
    return;
  }
  printf("states never met:%s\n", never.empty() ? " none" : never.c_str());
  for (const auto &[key, n] : gMet) {
    std::istringstream in(key);
    std::string tag, a, b;
    if (in >> tag >> a >> b && tag == "r") printf("results: %s %s %ld\n", a.c_str(), b.c_str(), n);
  }
  if (gMetLost) printf("counts lost (every row taken): %ld\n", gMetLost);
}

std::string KindOf(const std::string &f) { return f.substr(0, f.find(' ')); }

// What a run broke: its kinds, sorted and joined. Two faults that show in
// one oracle (a connection cut by a shutdown, or by a close) differ in
// what else their programs broke.
std::string Signature(const std::vector<std::string> &fails) {
  std::set<std::string> kinds;
  for (const std::string &f : fails) kinds.insert(KindOf(f));
  std::string s;
  for (const std::string &k : kinds) s += (s.empty() ? "" : "+") + k;
  return s;
}

bool FailsAlike(const Program &p, const std::string &sig, int tries) {
  for (int i = 0; i < tries; ++i)
    if (Signature(RunChild(p)) == sig) return true;
  return false;
}

// The fewest lines that still fail alike: lines are dropped one by one,
// each kept out when the program (run a few times, since threads may hide
// a fault) still fails with the same kind.
Program Minimise(Program p, const std::string &kind) {
  const long until = NowMs() + 120000;
  bool cut = true;
  while (cut && NowMs() < until) {
    cut = false;
    for (size_t i = p.size(); i-- > 0 && NowMs() < until;) {
      Program q = p;
      q.erase(q.begin() + static_cast<long>(i));
      if (q.empty()) continue;
      if (FailsAlike(q, kind, 4)) {
        p = q;
        cut = true;
      }
    }
  }
  // Threads renumbered from 0 in order of first appearance.
  std::map<int, int> to;
  for (Call &c : p) {
    if (!to.count(c.thread)) {
      const int next = static_cast<int>(to.size());
      to[c.thread] = next;
    }
    c.thread = to[c.thread];
  }
  return p;
}

std::string Env(const char *name, const std::string &dflt) {
  const char *v = getenv(name);
  return v && *v ? v : dflt;
}

}  // namespace

// A thread's "exit" ends the process while the others run: that is the
// program, not a leak.
extern "C" __attribute__((visibility("default"))) const char *__tsan_default_options() {
  return "report_thread_leaks=0";
}

// Nor is what the other threads hold at that moment (a ring a thread's end
// would give back, a buffer in its call): the leak check at exit is off
// once a program's "exit" runs.
extern "C" __attribute__((visibility("default"), used)) int __lsan_is_turned_off() {
  return gExiting.load() ? 1 : 0;
}

int main(int argc, char **argv) {
  // Usage: test_gen_c [case files...]. Without files: the kept cases of
  // ZOR_GEN_CASES (default $ZOR_SRC/tests/gen/cases), each three times,
  // then fresh programs for ZOR_GEN_SECONDS (20) from ZOR_GEN_SEED (the
  // clock's). ZOR_GEN_PROGRESS=1 prints a progress line every 10 s;
  // failing programs are cut down and written to ZOR_GEN_OUT (gen-cases).
  signal(SIGPIPE, SIG_IGN);
  zorpardem();  // no profile: the parameters' defaults, without warnings
  gOnly = Env("ZOR_GEN_ONLY", "");
  int failures = 0;
  std::vector<std::string> cases;
  for (int i = 1; i < argc; ++i) cases.push_back(argv[i]);
  const bool only = !cases.empty();
  if (!only) {
    const std::string dir = Env("ZOR_GEN_CASES", Env("ZOR_SRC", ".") + "/tests/gen/cases");
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec))
      if (e.path().extension() == ".cprog") cases.push_back(e.path().string());
    std::sort(cases.begin(), cases.end());
  }
  for (const std::string &f : cases) {
    std::ifstream in(f);
    const Program p = Parse(in);
    std::vector<std::string> got;
    for (int i = 0; i < 3 && got.empty(); ++i) got = RunChild(p);
    printf("%s %s\n", got.empty() ? "pass" : "FAIL", f.c_str());
    for (const std::string &x : got) printf("  %s\n", x.c_str());
    failures += !got.empty();
  }
  if (only) return failures ? 1 : 0;

  const long seconds = atol(Env("ZOR_GEN_SECONDS", "20").c_str());
  const bool progress = Env("ZOR_GEN_PROGRESS", "0") == "1";
  const std::string outDir = Env("ZOR_GEN_OUT", "gen-cases");
  uint64_t seed =
      Env("ZOR_GEN_SEED", "").empty()
          ? static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count())
          : strtoull(Env("ZOR_GEN_SEED", "").c_str(), nullptr, 10);
  printf("fresh programs for %ld s from seed %llu\n", seconds,
         static_cast<unsigned long long>(seed));
  fflush(stdout);
  const long t0 = NowMs(), end = t0 + seconds * 1000;
  long programs = 0, calls = 0, lastShow = t0;
  std::map<std::string, long> perOp;
  std::set<std::string> kinds;
  while (NowMs() < end) {
    const uint64_t s = seed++;
    const Program p = Generate(s);
    ++programs;
    calls += static_cast<long>(p.size());
    for (const Call &c : p) ++perOp[c.op];
    const std::vector<std::string> f = RunChild(p);
    Harvest();
    const std::string sig = Signature(f);
    if (!f.empty() && !kinds.count(sig)) {
      kinds.insert(sig);
      ++failures;
      const long found = (NowMs() - t0) / 1000;
      const Program small = Minimise(p, sig);
      std::filesystem::create_directories(outDir);
      std::string name = sig.substr(0, sig.find_first_of(":+"));
      const std::string file = outDir + "/" + name + "-" + std::to_string(s) + ".cprog";
      std::ofstream out(file);
      for (const std::string &x : f) out << "# " << x << "\n";
      out << "# seed " << s << ", found after " << found << " s\n" << Text(small);
      printf("FAIL seed %llu after %ld s: %s\n", static_cast<unsigned long long>(s), found,
             sig.c_str());
      for (const std::string &x : f) printf("  %s\n", x.c_str());
      printf("  cut down to %zu lines, written to %s:\n%s", small.size(), file.c_str(),
             Text(small).c_str());
      fflush(stdout);
    }
    if (progress && NowMs() - lastShow >= 10000) {
      lastShow = NowMs();
      printf("progress: %ld s, %ld programs, %ld calls, %d failures\n", (lastShow - t0) / 1000,
             programs, calls, failures);
      fflush(stdout);
    }
  }
  printf("summary: %ld programs, %ld calls, %d failures\n", programs, calls, failures);
  for (const auto &[op, n] : perOp) printf("  %-12s %ld\n", op.c_str(), n);
  PrintMet(progress);
  return failures ? 1 : 0;
}
