// The SNC family of the C program generator: programs of SNC's public calls
// from one to eight threads, mixed with the layer's start-up and end.
//
// Resources and what each call may answer (a call is judged only when no
// start-up or end of SNC ran beside it):
// - the layer: not started (every call but the texts of codes and the frame
//   test answers SNCERR_INIT_FIRST), started with security (the system's
//   Kerberos library in a throw-away realm), or started without it (kind 3,
//   whose "snc/enable" is 0 by default: the session calls answer
//   SNCERR_NO_SEC, the data calls pass data through). A library that is not
//   there fails the start-up and leaves the layer down. A second start-up
//   answers the first one's code; a refused one (kind 10, no result
//   pointer) changes nothing.
// - four session slots in two pairs (initiator, acceptor), each pair used
//   by one thread, as a session is: made, given roles, data sent each way
//   until it arrives byte for byte (a pair of a good target and an acceptor
//   for anyone or for the initiator's own name must get there), ended.
//   Foreign handles (null, a record of zeros, a record of junk) are refused
//   with SNCERR_BAD_SNC_HDL and their bytes stay as they were.
// - conversions of names and ACL keys, own and peer names, texts of codes
//   and errors, adapters, QOP and the mutex query, in rooms of 0, 1, odd,
//   exact, one short and large: a result that does not fit is refused and
//   leaves the buffer empty, nothing is written past the room, and a text
//   handed out by pointer stays as it was until the same thread's next call
//   of that kind, whatever other threads convert meanwhile.
// - planted secrets in the user data: at trace levels 1 and 2 no trace file
//   shows them (level 3 dumps the data, as the layer's trace is made to).
// - at the end: every session ends, the layer goes down, and (in the
//   ASan tree) nothing is left allocated.
#include "tests/gen/gen_c_snc.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>

#include "krn/snc/sncint.h"
#include "tests/include/planted.h"
#include "tests/krn/snc/snc_testutil.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SNCGEN_LEAKS 1
#include <sanitizer/lsan_interface.h>
#endif
#endif
#if !defined(SNCGEN_LEAKS) && defined(__SANITIZE_ADDRESS__)
#define SNCGEN_LEAKS 1
#include <sanitizer/lsan_interface.h>
#endif

namespace {

constexpr int kSlots = 4;  // pair 0: slots 0 (initiator) and 1; pair 1: 2 and 3
constexpr long kNullHdl = 9, kZeroHdl = 11, kJunkHdl = 12;
constexpr long kCallBoundMs = 8000;

// Names worth trying: the realm's service, two keytab principals, one the
// keytab lacks, empty, null, an unknown name type, two over-long ones, and
// one with nothing but signs after the prefix.
const char *NameOf(long i, std::string *keep) {
  switch (i) {
    case 0: return "p:zorsrv/host1@ZOR.TEST";
    case 1: return "p:alice@ZOR.TEST";
    case 2: return "p:carol@ZOR.TEST";
    case 3: return "";
    case 4: return nullptr;
    case 5: return "q:nobody";
    case 6: *keep = "p:" + std::string(300, 'A') + "@ZOR.TEST"; return keep->c_str();
    case 7: *keep = "p:" + std::string(5000, 'B'); return keep->c_str();
    case 8: return "p:bob@ZOR.TEST";
    default: return "p:@@@";
  }
}
bool GoodName(long i) { return i == 0 || i == 1 || i == 8; }

std::string LineText(const SncGenLine &l) {
  std::string s = std::to_string(l.thread) + " " + l.op;
  for (long a : l.args) s += " " + std::to_string(a);
  return s;
}

long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// ---- the realm, made once per run ------------------------------------------

// The parent's realm (its environment reaches every child); a replayed case
// in a child without one makes its own at its first line.
const std::string &RealmSkip() {
  static SncRealm *const realm = [] {
    auto *made = new SncRealm;  // lives as long as the run
    setenv("ZOR_GEN_SNC_REALM", made->skip.empty() ? "1" : "0", 1);
    return made;
  }();
  return realm->skip;
}

// ---- generation --------------------------------------------------------------

int Pick(std::mt19937_64 &r, int n) { return static_cast<int>(r() % static_cast<unsigned>(n)); }
template <class T, size_t N>
T PickOf(std::mt19937_64 &r, const T (&a)[N]) {
  return a[Pick(r, N)];
}

const long kRooms[] = {0, 1, 7, -1, -2, -3, 4096};  // -1 exact, -2 one short, -3 one more
const long kCodes[] = {0, -1, -7, -10, -25, -45, -49, -50, 1, INT_MAX, INT_MIN};

// ZOR_GEN_SNC_RACE=1: start-ups and ends beside the calls (see gTurns).
bool RaceAsked() {
  static const bool race =
      getenv("ZOR_GEN_SNC_RACE") && strcmp(getenv("ZOR_GEN_SNC_RACE"), "1") == 0;
  return race;
}

long AnyHandle(std::mt19937_64 &r, int owned) {
  const long foreign[] = {kNullHdl, kZeroHdl, kJunkHdl};
  return owned >= 0 && Pick(r, 3) ? owned : PickOf(r, foreign);
}

}  // namespace

std::vector<SncGenLine> SncGenerate(std::mt19937_64 &r) {
  (void)RealmSkip();
  const int n = 1 + Pick(r, 8);
  const long level = 1 + Pick(r, 3);
  const long lib = Pick(r, 6) == 0 ? 1 : 0;  // 1: a library that is not there
  std::vector<SncGenLine> p;
  const long prgs[] = {9, 9, 9, 0, 0, 3, 10, -1};
  for (int t = 0; t < n; ++t) {
    // Every thread's first line sets the world up (the first to come does).
    if (RaceAsked())
      p.push_back({t, "snc.level", {level, lib, 1}});
    else
      p.push_back({t, "snc.level", {level, lib}});
    if (t == 0 && Pick(r, 6)) p.push_back({t, "snc.init", {Pick(r, 4) ? 9L : PickOf(r, prgs)}});
    // The pairs this thread owns: pair k belongs to thread k % n.
    std::vector<int> mine;
    for (int k = 0; k < 2; ++k)
      if (k % n == t) mine.push_back(k);
    const int calls = 1 + Pick(r, 14);
    for (int i = 0; i < calls; ++i) {
      const int w = Pick(r, 40);
      const int pair =
          mine.empty() ? -1 : mine[static_cast<size_t>(Pick(r, static_cast<int>(mine.size())))];
      const int slot = pair < 0 ? -1 : pair * 2 + Pick(r, 2);
      if (w < 14 && pair >= 0) {
        // The pair's life, in the order that makes it work, now and then
        // out of order.
        const int k = Pick(r, 10);
        if (k < 2) {
          p.push_back({t, "snc.new", {slot}});
        } else if (k < 4) {
          const long targets[] = {0, 0, 0, 1, 8, 2, 3, 4, 5, 6, 7, 9};
          const long auths[] = {1, 1, 0, 2, UINT_MAX};
          p.push_back({t, "snc.ini", {pair * 2L, PickOf(r, targets), PickOf(r, auths)}});
        } else if (k < 5) {
          const long froms[] = {-1, -1, -1, 1, 8, 3, 4, 6};
          p.push_back({t, "snc.acc", {pair * 2L + 1, PickOf(r, froms)}});
        } else if (k < 9) {
          const long lens[] = {0, 1, 7, 100, 1000, 32000};
          p.push_back({t, "snc.pump", {pair, PickOf(r, lens), Pick(r, 3) == 0 ? 1L : 0L}});
        } else {
          p.push_back({t, "snc.free", {slot}});
        }
        if (k == 2 && Pick(r, 2)) {
          // A whole pair at once, then its data.
          p.push_back({t, "snc.new", {pair * 2L + 1}});
          p.push_back({t, "snc.acc", {pair * 2L + 1, -1}});
          p.push_back({t, "snc.ini", {pair * 2L, 0, 1}});
          p.push_back({t, "snc.pump", {pair, 100, 0}});
        }
      } else if (w < 16) {
        p.push_back({t, "snc.free", {AnyHandle(r, -1)}});
      } else if (w < 18) {
        p.push_back({t, "snc.junk", {AnyHandle(r, slot), Pick(r, 5)}});
      } else if (w < 19) {
        p.push_back({t, "snc.peer", {AnyHandle(r, slot)}});
      } else if (w < 21) {
        const long names[] = {0, 0, 1, 2, 3, 4, 5, 6, 7, 9};
        p.push_back({t, "snc.names", {PickOf(r, names), PickOf(r, kRooms)}});
      } else if (w < 23) {
        p.push_back({t, "snc.key", {Pick(r, 4), PickOf(r, kRooms)}});
      } else if (w < 25) {
        p.push_back({t, "snc.err", {PickOf(r, kCodes), PickOf(r, kRooms)}});
      } else if (w < 26) {
        p.push_back({t, "snc.errinfo", {AnyHandle(r, slot), PickOf(r, kCodes), Pick(r, 4) == 0}});
      } else if (w < 27) {
        p.push_back({t, "snc.errtext", {AnyHandle(r, slot), Pick(r, 3), PickOf(r, kRooms)}});
      } else if (w < 28) {
        const long q[] = {0, 1, 2, 3, 7, 8, 9, -1, INT_MAX};
        p.push_back({t, "snc.qop", {AnyHandle(r, slot), PickOf(r, q), PickOf(r, q), PickOf(r, q)}});
      } else if (w < 29) {
        p.push_back({t, "snc.mutex", {AnyHandle(r, slot)}});
      } else if (w < 30) {
        p.push_back({t, "snc.myname", {AnyHandle(r, slot), PickOf(r, kRooms)}});
      } else if (w < 31) {
        p.push_back({t, "snc.adapter", {AnyHandle(r, slot), Pick(r, 6), PickOf(r, kRooms)}});
      } else if (w < 33) {
        const long ids[] = {0, 1, 2, 3, 6, 8, 9, 11, -1};
        p.push_back({t, "snc.param", {PickOf(r, ids), Pick(r, 3) == 0}});
      } else if (w < 34) {
        const long lens[] = {0, 8, 9, 24, 1000};
        p.push_back({t, "snc.detect", {PickOf(r, lens)}});
      } else if (w < 37) {
        p.push_back({t, "snc.init", {PickOf(r, prgs)}});
      } else {
        p.push_back({t, "snc.done", {}});
      }
    }
  }
  return p;
}

namespace {

// ---- the world of a program (in the child) ------------------------------------

struct SessionSlot {
  SNC_HDL h = nullptr;
  int role = 0;         // 0 none, 1 initiator, 2 acceptor, 3 a role call failed
  long name = -1;       // the target, or the expected peer (-1 anyone)
  int gen = 0;          // the start-up it was made under
  bool spoilt = false;  // its QOP was set, or its data failed: not the model's
  bool est = false;     // data went through with protection
};

struct World {
  std::mutex lock;  // the books, never held over a call
  SessionSlot slot[kSlots];
  std::atomic<int> epoch{0};     // bumped as each start-up or end begins and ends
  std::atomic<int> changing{0};  // start-ups and ends under way
  int state = 0;                 // 0 down, 1 with security, 2 without
  int firstRc = 0;
  unsigned char firstSec = 0;
  int gen = 0;
  int upPrg = -1;         // the kind of the last start-up that left the layer up
  bool qopSet = false;    // the process-wide QOP or the default own name changed
  bool moreLibs = false;  // a second or third library named: more adapters than the first
  long level = 2, lib = 0;
  FILE *trc = nullptr;
  PlantedSecrets secrets;
  std::unique_ptr<SncRealm> own;
  unsigned char zero[sizeof(SNC_HDL_DESC)] = {};
  unsigned char junk[sizeof(SNC_HDL_DESC)];
  // Texts a thread holds by pointer, with their bytes when handed out.
  std::map<int, std::pair<const void *, std::string>> heldKey, heldName, heldErr;
  bool used = false;
};

World &W() {
  static World *w = new World;  // never destroyed: an exit runs destructors under live threads
  return *w;
}
std::once_flag gSetUp;
// The layer's start-up and end take turns with every other call, and the
// end comes when no session is left, as its one caller in the library uses
// them (its critical section around every SNC call; SncDone only after a
// start-up without security). ZOR_GEN_SNC_RACE=1 lets them run beside the
// calls and end the layer under live sessions (the cases of an end that
// deleted the mutex under the calls, and of sessions that outlived an end,
// run so), and so does a third argument 1 on a program's "snc.level" lines.
std::shared_mutex &gTurns = *new std::shared_mutex;
// The system's Kerberos library, held by the ASan trees while a program's
// threads run (SetUp, SncSettle).
void *gHeldLib = nullptr;
std::atomic<bool> gRaceProgram{false};
bool Race() { return RaceAsked() || gRaceProgram.load(); }

void SetUp(long level, long lib, long race) {
  World &w = W();
  gRaceProgram = race == 1;
  memset(w.junk, 0x5A, sizeof w.junk);
  w.level = level;
  w.lib = lib;
  w.used = true;
  const char *made = getenv("ZOR_GEN_SNC_REALM");
  if (lib == 0 && made == nullptr) {
    w.own = std::make_unique<SncRealm>();
    if (!w.own->skip.empty()) w.lib = 1;
  } else if (lib == 0 && strcmp(made, "1") != 0) {
    w.lib = 1;  // no realm here: the paths without a library
  }
#ifdef SNCGEN_LEAKS
  // The system's Kerberos library keeps a per-thread record of its last
  // error (set by a failed GSS-API call, kept for the status texts) that it
  // frees when the thread ends, and only while it is loaded; no GSS-API call
  // frees it. A thread that met such an error and outlives an unload of the
  // library (a start-up that failed after loading it) keeps the record for
  // good, in a module the leak check can no longer name. Held loaded while
  // the program's threads run, the library's own records go with their
  // threads. (A layer that ended after a good start-up keeps its library
  // mapped itself.)
  if (w.lib == 0) gHeldLib = dlopen(SNC_DEFAULT_LIBNAME, RTLD_NOW);
#endif
  w.trc = fopen("snc.trc", "w+");
  if (w.trc != nullptr) (void)SncSetTraceFile(w.trc);
  ct_level = static_cast<int>(level);
  if (w.lib == 1) (void)SncSetParam(SNC_PARAM_LIBNAME, "/nonexistent/libzorgen_gss.so.9");
  (void)w.secrets.Plant();  // the first is the area family's
  (void)w.secrets.Plant();
}

// A state seen at a call's start; judged when no start-up or end ran
// beside it.
struct Seen {
  int epoch = 0;
  bool still = false;  // no start-up or end under way at the start
  int state = 0;
  bool Stable() const { return still && epoch == W().epoch.load(); }
};
Seen Look() {
  World &w = W();
  Seen s;
  s.still = w.changing.load() == 0;
  s.epoch = w.epoch.load();
  std::lock_guard<std::mutex> hold(w.lock);
  s.state = w.state;
  return s;
}

// The handle a line names: a slot's, or a foreign one.
SNC_HDL HandleOf(long a, bool *foreign) {
  World &w = W();
  *foreign = a < 0 || a >= kSlots;
  if (a == kZeroHdl) return reinterpret_cast<SNC_HDL>(w.zero);
  if (a == kJunkHdl) return reinterpret_cast<SNC_HDL>(w.junk);
  if (a >= 0 && a < kSlots) {
    std::lock_guard<std::mutex> hold(w.lock);
    return w.slot[a].h;
  }
  return nullptr;
}

bool ForeignUntouched() {
  World &w = W();
  for (unsigned char c : w.zero)
    if (c != 0) return false;
  for (unsigned char c : w.junk)
    if (c != 0x5A) return false;
  return true;
}

// What a call needing the layer (and, with sec, security) may answer when
// it is down or without security; empty when it is up as needed.
std::set<int> Gate(const Seen &s, bool sec) {
  if (s.state == 0) return {SNCERR_INIT_FIRST};
  if (s.state == 2 && sec) return {SNCERR_NO_SEC};
  return {};
}

struct Judge {
  const SncGenLine &l;
  const SncGenFail &fail;
  Seen seen;
  long t0 = NowMs();
  long bound = kCallBoundMs;
  void Want(const std::set<int> &codes, int rc, const char *what = "") {
    if (!seen.Stable() || codes.empty() || codes.count(rc)) return;
    fail("snc-rc:" + l.op, LineText(l) + " answered " + std::to_string(rc) + what);
  }
  void Expect(bool ok, const std::string &what) {
    if (!ok && seen.Stable()) fail("snc-model:" + l.op, LineText(l) + ": " + what);
  }
  ~Judge() {
    if (NowMs() - t0 > bound)
      fail("late:" + l.op, LineText(l) + " took " + std::to_string(NowMs() - t0) + " ms");
  }
};

// A room argument against the exact size n of a result.
size_t RoomOf(long a, size_t n) {
  if (a == -1) return n;
  if (a == -2) return n > 0 ? n - 1 : 0;
  if (a == -3) return n + 1;
  return static_cast<size_t>(a);
}

constexpr size_t kGuard = 64;
// A buffer of a room and a guard behind it.
struct Room {
  explicit Room(size_t room) : n(room), bytes(room + kGuard, '#') {}
  char *data() { return bytes.data(); }
  bool GuardIntact() const {
    for (size_t i = n; i < bytes.size(); ++i)
      if (bytes[i] != '#') return false;
    return true;
  }
  size_t n;
  std::string bytes;
};

// The exact ACL key of the service, from the buffer form with room to spare.
std::string ServiceKey() {
  unsigned char buf[2048];
  size_t len = 0;
  if (SncNameToAclKey_r("p:zorsrv/host1@ZOR.TEST", buf, sizeof buf, &len) != SNCERR_OK) return "";
  return std::string(reinterpret_cast<char *>(buf), len);
}

// A held text is as it was handed out (the same thread made no call of its
// kind since). The books are shared with the other threads' lines, which
// add and drop their own entries meanwhile: looked at under their lock.
void CheckHeld(std::mutex &lock, std::map<int, std::pair<const void *, std::string>> &held, int t,
               const SncGenLine &l, const SncGenFail &fail, const char *what) {
  std::pair<const void *, std::string> mine;
  {
    std::lock_guard<std::mutex> hold(lock);
    auto it = held.find(t);
    if (it == held.end()) return;
    mine = std::move(it->second);
    held.erase(it);
  }
  if (memcmp(mine.first, mine.second.data(), mine.second.size()) != 0)
    fail("snc-held", LineText(l) + ": the " + what + " handed out earlier changed");
}

// ---- the pairs' data -----------------------------------------------------------

// Feeds frames over a wire until it is empty; what each side received.
struct Wire {
  SNC_HDL ini, acc;
  std::string got[2];  // 0 the initiator's, 1 the acceptor's
  int rc = 0;
  bool Pump(SNC_HDL to, std::string frame) {
    std::vector<std::pair<SNC_HDL, std::string>> q{{to, std::move(frame)}};
    for (size_t i = 0; i < q.size() && i < 64; ++i) {
      SNC_HDL dst = q[i].first;
      const std::string bytes = q[i].second;
      const void *out = nullptr, *back = nullptr;
      int olen = 0, blen = 0;
      rc = SncProcessInput(dst, bytes.data(), static_cast<int>(bytes.size()), &out, &olen, &back,
                           &blen);
      if (olen > 0 && out != nullptr)
        got[dst == acc ? 1 : 0].append(static_cast<const char *>(out), olen);
      if (blen > 0 && back != nullptr)
        q.emplace_back(dst == acc ? ini : acc, std::string(static_cast<const char *>(back), blen));
      if (rc != SNCERR_OK) return false;
    }
    return true;
  }
};

std::string Data(size_t n, const std::string &secret) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + 11) & 0xFF);
  if (n >= secret.size() + 4) s.replace(n / 2, secret.size(), secret);
  return s;
}

// What a session recorded of its last failure, for a verdict's reader.
std::string GssTexts(SNC_HDL h, int rc) {
  if (rc == SNCERR_OK) return "";
  SNC_ERROR_INFO info;
  if (SncErrorInformation(h, rc, &info) != SNCERR_OK) return "";
  std::string out = "; ";
  for (const char *t : {info.function, info.gss_call, info.maj_text, info.min_text, info.message})
    if (t != nullptr && *t != '\0') out.append(t).append(" ");
  return out;
}

void Pump(const SncGenLine &l, const SncGenFail &fail) {
  World &w = W();
  const long pair = l.args[0];
  const size_t n = static_cast<size_t>(l.args[1]);
  const bool back = l.args[2] != 0;
  SessionSlot ini, acc;
  int gen = 0;
  bool qopSet = false;  // the process-wide QOP or the default own name changed
  {
    std::lock_guard<std::mutex> hold(w.lock);
    ini = w.slot[pair * 2];
    acc = w.slot[pair * 2 + 1];
    gen = w.gen;
    qopSet = w.qopSet;
  }
  Judge j{l, fail, Look()};
  j.bound = 20000;
  if (ini.h == nullptr || acc.h == nullptr) return;
  // Must get there: both made under this start-up, with security, a good
  // target, an acceptor for anyone or the initiator's own name, nothing
  // spoilt. Without security, or with neither given a role, the data pass
  // through as they are.
  const bool clear = j.seen.state == 2 || (j.seen.state == 1 && ini.role == 0 && acc.role == 0);
  // A session of an earlier start-up (race mode) is refused as a bad handle.
  const bool current = ini.gen == gen && acc.gen == gen;
  const bool must =
      current &&
      (clear || (j.seen.state == 1 && ini.role == 1 && GoodName(ini.name) && acc.role == 2 &&
                 (acc.name == -1 || acc.name == 1) && !ini.spoilt && !acc.spoilt && !qopSet));
  const std::string data = Data(n, w.secrets.All()[1]);
  Wire wire{ini.h, acc.h, {}, 0};
  SNC_HDL from = back ? acc.h : ini.h, to = back ? ini.h : acc.h;
  bool taken = false;
  int rc = 0;
  for (int round = 0; round < 8 && !taken; ++round) {
    unsigned char idone = 0;
    const void *obuf = nullptr;
    int oused = 0;
    rc = SncProcessOutput(from, data.data(), static_cast<int>(n), &idone, &obuf, &oused);
    if (rc != SNCERR_OK) break;
    if (oused < 0 || (oused > 0 && obuf == nullptr)) {
      j.Expect(false, "a frame without bytes");
      break;
    }
    taken = idone != 0;
    if (oused > 0 && !wire.Pump(to, std::string(static_cast<const char *>(obuf), oused))) {
      rc = wire.rc;
      break;
    }
  }
  const std::string &got = wire.got[back ? 0 : 1];
  // Whatever happened, nothing arrives that was not sent; but a session
  // that was never given a role passes what it receives through as it is,
  // the sender's handshake frames too.
  const bool transparent = (back ? ini.role : acc.role) == 0 && (back ? acc.role : ini.role) != 0;
  // A receiver whose context is not up takes a data frame and drops it
  // with success, as the frame rules have it (a new acceptor paired with
  // an initiator that is already up).
  const bool dropped = !must && !(back ? ini.est : acc.est);
  if (!transparent && got != data && !(got.empty() && (!taken || rc != 0 || n == 0 || dropped)))
    j.Expect(false, "the peer received " + std::to_string(got.size()) + " bytes not alike the " +
                        std::to_string(n) + " sent");
  if (!wire.got[back ? 1 : 0].empty() && !transparent && (back ? acc.role : ini.role) != 0)
    j.Expect(false, "the sender received data of its own");
  // A change of the default record's own name or QOP beside the pump (the
  // own-name line notes it before its call) changes what the acceptor
  // accepts as, and then the pair is not the model's.
  bool changedBeside = false;
  {
    std::lock_guard<std::mutex> hold(w.lock);
    changedBeside = w.qopSet && !qopSet;
  }
  if (must && !changedBeside && j.seen.Stable()) {
    if (rc != SNCERR_OK || !taken || got != data)
      fail("snc-pump", LineText(l) + ": answered " + std::to_string(rc) + ", taken " +
                           std::to_string(taken) + ", " + std::to_string(got.size()) + " of " +
                           std::to_string(n) + " bytes arrived" + GssTexts(from, rc) +
                           GssTexts(to, rc));
  }
  std::lock_guard<std::mutex> hold(w.lock);
  for (long s : {pair * 2, pair * 2 + 1}) {
    if (rc != SNCERR_OK || !taken)
      w.slot[s].spoilt = true;
    else if (!clear)
      w.slot[s].est = true;
  }
}

// ---- one line --------------------------------------------------------------------

// The layer's state as it stands, after start-ups and ends that ran at
// once (a start-up that left it up answered 0). Under the books' lock.
void Resync(World &w) {
  w.state = snc_initialized.load() == 0 ? 0 : snc_sec_avail.load() ? 1 : 2;
  if (w.state != 0) {
    w.firstRc = SNCERR_OK;
    w.firstSec = w.state == 1 ? 1 : 0;
    w.upPrg = w.state == 1 ? 9 : 3;
  }
  ++w.gen;  // sessions of before are no longer the model's
}

void InitLine(const SncGenLine &l, const SncGenFail &fail) {
  World &w = W();
  const long prg = l.args.empty() ? 9 : l.args[0];
  int stateBefore;
  w.changing.fetch_add(1);
  const int e0 = w.epoch.fetch_add(1) + 1;
  {
    std::lock_guard<std::mutex> hold(w.lock);
    stateBefore = w.state;
  }
  unsigned char sec = 7;
  const long t0 = NowMs();
  const int rc =
      SncInit(prg < 0 ? 9u : static_cast<unsigned>(prg), nullptr, prg < 0 ? nullptr : &sec);
  const bool up = snc_initialized.load() != 0;
  {
    std::lock_guard<std::mutex> hold(w.lock);
    if (w.epoch.load() != e0 || w.changing.load() != 1) {
      // Another start-up or end ran beside it: the layer's state as it
      // stands is the model's, unjudged.
      Resync(w);
    } else if (prg < 0 || prg > 9) {
      if (rc != SNCERR_FUNC_ARGS)
        fail("snc-rc:snc.init", LineText(l) + " answered " + std::to_string(rc));
      if ((stateBefore != 0) != up)
        fail("snc-model:snc.init", LineText(l) + ": a refused start-up changed the layer");
    } else if (stateBefore != 0) {
      if (rc != w.firstRc || sec != w.firstSec)
        fail("snc-rc:snc.init", LineText(l) + ": a second start-up answered " + std::to_string(rc) +
                                    " " + std::to_string(sec) + ", the first " +
                                    std::to_string(w.firstRc) + " " + std::to_string(w.firstSec));
    } else {
      const bool none = prg == 3;  // "snc/enable" 0 by default
      const bool want = none || w.lib == 0;
      if (want && (rc != SNCERR_OK || sec != (none ? 0 : 1)))
        fail("snc-rc:snc.init",
             LineText(l) + " answered " + std::to_string(rc) + " sec " + std::to_string(sec));
      if (!want && (rc == SNCERR_OK || up))
        fail("snc-rc:snc.init", LineText(l) + ": a library that is not there answered " +
                                    std::to_string(rc) + (up ? ", the layer up" : ""));
      if (rc == SNCERR_OK) {
        w.state = sec ? 1 : 2;
        w.firstRc = rc;
        w.firstSec = sec;
        ++w.gen;
        w.upPrg = static_cast<int>(prg);
      }
    }
  }
  w.epoch.fetch_add(1);
  w.changing.fetch_sub(1);
  if (NowMs() - t0 > kCallBoundMs)
    fail("late:snc.init", LineText(l) + " took " + std::to_string(NowMs() - t0) + " ms");
}

void DoneLine(const SncGenFail &fail) {
  World &w = W();
  if (!Race()) {
    // The layer's one caller ends it only when no session is left: every
    // session ends first (no other call runs now).
    for (int i = 0; i < kSlots; ++i) {
      SNC_HDL h;
      {
        std::lock_guard<std::mutex> hold(w.lock);
        h = w.slot[i].h;
      }
      if (h == nullptr) continue;
      const int rc = SncSessionDone(&h);
      if (h != nullptr && snc_initialized.load() != 0)
        fail("snc-left",
             "session " + std::to_string(i) + " stayed after its end (" + std::to_string(rc) + ")");
      std::lock_guard<std::mutex> hold(w.lock);
      if (h == nullptr) w.slot[i] = SessionSlot{};
    }
  }
  w.changing.fetch_add(1);
  const int e0 = w.epoch.fetch_add(1) + 1;
  SncDone();
  {
    std::lock_guard<std::mutex> hold(w.lock);
    if (w.epoch.load() != e0 || w.changing.load() != 1)
      Resync(w);
    else
      w.state = 0;
    ++w.gen;  // sessions that outlive the end are of a load that went
  }
  w.epoch.fetch_add(1);
  w.changing.fetch_sub(1);
}

void SessionLine(const SncGenLine &l, const SncGenFail &fail) {
  World &w = W();
  const std::string &op = l.op;
  const long a = l.args[0];
  bool foreign = false;
  SNC_HDL h = HandleOf(a, &foreign);
  Judge j{l, fail, Look()};
  SessionSlot before;
  int gen = 0;
  {
    std::lock_guard<std::mutex> hold(w.lock);
    if (a >= 0 && a < kSlots) before = w.slot[a];
    gen = w.gen;
  }
  if (op == "snc.new") {
    if (h != nullptr) return;  // the slot holds one: nothing is made over it
    SNC_HDL made = nullptr;
    const int rc = SncSessionInit(&made);
    const std::set<int> g = Gate(j.seen, false);
    j.Want(g.empty() ? std::set<int>{SNCERR_OK} : g, rc);
    j.Expect((rc == SNCERR_OK) == (made != nullptr), "a handle with " + std::to_string(rc));
    std::lock_guard<std::mutex> hold(w.lock);
    w.slot[a] = SessionSlot{};
    w.slot[a].h = made;
    // Made beside a start-up or an end: of which load is not known.
    w.slot[a].gen = j.seen.Stable() ? w.gen : -1;
    return;
  }
  if (op == "snc.free") {
    SNC_HDL gone = h;
    const int rc = SncSessionDone(&gone);
    std::set<int> want = Gate(j.seen, false);
    if (want.empty())
      want = {foreign ? SNCERR_BAD_SNC_HDL : h == nullptr ? SNCERR_BAD_SNC_HDL : SNCERR_OK};
    if (!foreign && h != nullptr && before.gen != gen) want = {};  // made under an earlier start-up
    j.Want(want, rc);
    if (rc == SNCERR_OK || (h != nullptr && !foreign && gone == nullptr)) {
      j.Expect(gone == nullptr, "the handle stayed after its end");
    } else {
      j.Expect(gone == h, "a refused end changed the handle");
    }
    j.Expect(ForeignUntouched(), "a foreign record was written");
    if (!foreign) {
      std::lock_guard<std::mutex> hold(w.lock);
      if (gone == nullptr) w.slot[a] = SessionSlot{};
    }
    return;
  }
  if (op == "snc.ini" || op == "snc.acc") {
    std::string keep;
    const long name = l.args.size() > 1 ? l.args[1] : -1;
    const char *text = name >= 0 ? NameOf(name, &keep) : nullptr;
    int rc;
    bool argBad = false;
    if (op == "snc.ini") {
      const unsigned auth = static_cast<unsigned>(l.args[2]);
      rc = SncSessionInitiator(h, auth, 0, text);
      argBad = text == nullptr || *text == 0 || auth >= 2;
    } else {
      rc = name < 0 ? SncSessionAcceptor(h, 0) : SncSessionAcceptFrom(h, 0, text);
      argBad = name >= 0 && (text == nullptr || *text == 0);
    }
    std::set<int> want = Gate(j.seen, true);
    if (want.empty()) {
      if (h == nullptr || foreign)
        want = {SNCERR_BAD_SNC_HDL};
      else if (before.gen != gen)
        want = {};  // made under an earlier start-up: refused as a bad handle, or not known
      else if (argBad)
        want = {SNCERR_FUNC_ARGS};
      else if (before.role != 0 || before.spoilt)
        want = {};  // active or failed: any refusal
      else if (name < 0 || GoodName(name) || name == 2)
        want = {SNCERR_OK};
    }
    j.Want(want, rc);
    if (!want.empty() && *want.begin() != SNCERR_OK)
      j.Expect(rc != SNCERR_OK, "a refused role took");
    if (before.role != 0 && h != nullptr && !foreign)
      j.Expect(rc != SNCERR_OK, "a second role took");
    j.Expect(ForeignUntouched(), "a foreign record was written");
    if (!foreign && h != nullptr) {
      std::lock_guard<std::mutex> hold(w.lock);
      SessionSlot &s = w.slot[a];
      if (rc == SNCERR_OK && s.role == 0) {
        s.role = op == "snc.ini" ? 1 : 2;
        s.name = name;
      } else if (rc != SNCERR_OK && rc != SNCERR_FUNC_ARGS && rc != SNCERR_BAD_SNC_HDL &&
                 rc != SNCERR_INIT_FIRST && rc != SNCERR_NO_SEC) {
        s.spoilt = true;
        if (s.role == 0) s.role = 3;
      }
    }
    return;
  }
  if (op == "snc.peer") {
    const char *name = reinterpret_cast<const char *>(1);
    const int rc = SncGetPeerName(h, &name);
    const void *key = reinterpret_cast<const void *>(1);
    int len = -5;
    const int krc = SncGetPeerAclKey(h, &key, &len);
    std::set<int> want = Gate(j.seen, true);
    if (want.empty() && (h == nullptr || foreign)) want = {SNCERR_BAD_SNC_HDL};
    // Made under an earlier start-up (race mode): refused as a bad handle,
    // or not known.
    const bool notThisLoad = want.empty() && before.gen != gen;
    if (notThisLoad && before.gen >= 0) want = {SNCERR_BAD_SNC_HDL};
    if (!notThisLoad && want.empty() && before.role == 0 && !before.spoilt)
      want = {SNCERR_TRY_LATER};
    if (!notThisLoad && want.empty() && before.role == 1 && !before.spoilt) want = {SNCERR_OK};
    j.Want(want, rc);
    j.Want(want, krc, " (the key)");
    if (rc == SNCERR_OK)
      j.Expect(name != nullptr && strlen(name) < 4096, "no peer name");
    else if (rc == SNCERR_TRY_LATER || rc == SNCERR_NOT_AVAIL || rc == SNCERR_INTERNAL)
      j.Expect(name == nullptr, "a refused peer name left its output");
    if (krc == SNCERR_OK) j.Expect(key != nullptr && len > 0, "no peer key");
    j.Expect(ForeignUntouched(), "a foreign record was written");
    return;
  }
  if (op == "snc.junk") {
    // Received bytes that are no frame, or a frame's head with lengths
    // beyond what came.
    std::string bytes;
    switch (l.args[1]) {
      case 0: bytes = ""; break;
      case 1: bytes = "x"; break;
      case 2: bytes = "SNCFRAME"; break;
      case 3:
        bytes = std::string("SNCFRAME\x05\x06\x00\x18", 12) + std::string(4, '\xFF') +
                std::string(8, '\0');
        break;
      default: bytes = std::string("SNCFRAME\x0e\x06\x00\x18", 12) + std::string(12, '\0'); break;
    }
    const void *out = nullptr, *back = nullptr;
    int olen = -1, blen = -1;
    const int rc =
        SncProcessInput(h, bytes.data(), static_cast<int>(bytes.size()), &out, &olen, &back, &blen);
    std::set<int> want = Gate(j.seen, false);
    if (want.empty() && (h == nullptr || foreign)) want = {SNCERR_BAD_SNC_HDL};
    j.Want(want, rc);
    if (olen > 0) j.Expect(out != nullptr, "data without bytes");
    if (olen > 0 && out != nullptr && before.est)
      j.Expect(false,
               "junk gave " + std::to_string(olen) + " bytes of data on a protected session");
    j.Expect(ForeignUntouched(), "a foreign record was written");
    if (!foreign && h != nullptr) {
      std::lock_guard<std::mutex> hold(w.lock);
      if (rc != SNCERR_OK || blen > 0 || before.role != 0) w.slot[a].spoilt = true;
    }
    return;
  }
}

// Calls that take a handle or null for adapter #1's default record.
void HandleLine(const SncGenLine &l, const SncGenFail &fail) {
  World &w = W();
  const std::string &op = l.op;
  const long a = l.args[0];
  bool foreign = false;
  SNC_HDL h = HandleOf(a, &foreign);
  const bool bad = foreign && a != kNullHdl;  // null stands for the default record
  // So does a slot no session was made in yet: its handle is null too.
  const bool dflt = h == nullptr;
  Judge j{l, fail, Look()};
  // A session made under an earlier start-up (race mode), or beside one: a
  // call on it may be refused as a bad handle.
  bool stale = false;
  if (!bad && !dflt) {
    std::lock_guard<std::mutex> hold(w.lock);
    stale = w.slot[a].gen != w.gen;
  }
  if (op == "snc.errinfo") {
    SNC_ERROR_INFO info;
    memset(&info, 0x5A, sizeof info);
    const bool none = l.args[2] != 0;
    const int rc = SncErrorInformationU(h, static_cast<int>(l.args[1]), none ? nullptr : &info);
    std::set<int> want = none ? std::set<int>{SNCERR_FUNC_ARGS} : Gate(j.seen, true);
    if (want.empty() && bad) want = {SNCERR_BAD_SNC_HDL};
    j.Want(want, rc);
    if (!none && rc == SNCERR_OK) {
      const char *texts[] = {info.err_name,    info.function, info.module,
                             info.description, info.message,  info.gss_call,
                             info.maj_text,    info.min_text, info.argument};
      for (const char *t : texts) j.Expect(t != nullptr && strlen(t) < 100000, "a text of none");
      j.Expect(info.rc == l.args[1], "the record of another code");
    } else if (!none) {
      SNC_ERROR_INFO zero;
      memset(&zero, 0, sizeof zero);
      j.Expect(memcmp(&info, &zero, sizeof info) == 0, "a refused record was not cleared");
    }
  } else if (op == "snc.errtext") {
    const size_t room = RoomOf(l.args[2], 8);
    std::vector<ZOR_UC> buf(room + kGuard, static_cast<ZOR_UC>('#'));
    const unsigned char got = SncGetErrorTextU(
        h, static_cast<int>(l.args[1]), room ? buf.data() : nullptr, static_cast<unsigned>(room));
    for (size_t i = room; i < buf.size(); ++i)
      if (buf[i] != static_cast<ZOR_UC>('#')) {
        j.Expect(false, "written past the room of " + std::to_string(room));
        break;
      }
    if (room > 0) {
      bool ended = false;
      for (size_t i = 0; i < room && !ended; ++i) ended = buf[i] == 0;
      j.Expect(ended, "no terminator within the room");
    }
    if (room == 0) j.Expect(got == 0, "a text into no room");
  } else if (op == "snc.qop") {
    int min0 = 0, max0 = 0, use0 = 0, in0 = 0;
    const int g0 = SncGetQOP(h, &min0, &max0, &use0, &in0);
    if (dflt) {
      // Noted before the call: a pair's pump beside it is not judged.
      std::lock_guard<std::mutex> hold(w.lock);
      w.qopSet = true;
    }
    const int rc = SncSetQOP(h, static_cast<int>(l.args[1]), static_cast<unsigned>(l.args[2]),
                             static_cast<int>(l.args[3]));
    int min1 = 0, max1 = 0, use1 = 0, in1 = 0;
    const int g1 = SncGetQOP(h, &min1, &max1, &use1, &in1);
    std::set<int> want = Gate(j.seen, true);
    if (want.empty() && bad) want = {SNCERR_BAD_SNC_HDL};
    j.Want(want, rc);
    if (rc != SNCERR_OK && g0 == SNCERR_OK && g1 == SNCERR_OK && !foreign)
      j.Expect(min0 == min1 && max0 == max1 && use0 == use1, "a refused QOP changed the values");
    if (rc == SNCERR_OK && g1 == SNCERR_OK)
      j.Expect(min1 >= 1 && min1 <= use1 && use1 <= max1 && max1 <= 3,
               "QOP min " + std::to_string(min1) + " use " + std::to_string(use1) + " max " +
                   std::to_string(max1));
    std::lock_guard<std::mutex> hold(w.lock);
    if (rc == SNCERR_OK && a >= 0 && a < kSlots) w.slot[a].spoilt = true;
  } else if (op == "snc.mutex") {
    const int rc = SncQueryMutex(h);
    std::set<int> want = {SNCERR_OK, SNCERR_MUTEX_LOCKED};
    if (j.seen.state != 1)
      want = {SNCERR_NO_SEC, SNCERR_INIT_FIRST};
    else if (bad)
      want = {SNCERR_BAD_SNC_HDL};
    else if (stale)
      want.insert(SNCERR_BAD_SNC_HDL);
    j.Want(want, rc);
  } else if (op == "snc.myname") {
    if (dflt) {
      // The default record takes its own name from the initiating
      // credentials, and acceptors made after it accept as that name: the
      // pairs are no longer the model's.
      std::lock_guard<std::mutex> hold(w.lock);
      w.qopSet = true;
    }
    const char *name = nullptr;
    const int prc = SncGetMyName(h, &name);
    std::string copy = prc == SNCERR_OK && name ? name : "";
    const size_t room = RoomOf(l.args[1], copy.size() + 1);
    Room buf(room);
    const int rc = SncGetMyName_r(h, room ? buf.data() : nullptr, room);
    std::set<int> want = Gate(j.seen, true);
    if (want.empty() && bad) want = {SNCERR_BAD_SNC_HDL};
    j.Want(want, prc);
    j.Expect(buf.GuardIntact(), "written past the room of " + std::to_string(room));
    // A bad handle is refused before the arguments are looked at.
    if (bad)
      j.Want(Gate(j.seen, true).empty() ? std::set<int>{SNCERR_BAD_SNC_HDL} : Gate(j.seen, true),
             rc);
    else if (room == 0 && stale)
      j.Want({SNCERR_FUNC_ARGS, SNCERR_INIT_FIRST, SNCERR_NO_SEC, SNCERR_BAD_SNC_HDL}, rc);
    else if (room == 0)
      j.Want({SNCERR_FUNC_ARGS, SNCERR_INIT_FIRST, SNCERR_NO_SEC}, rc);
    if (prc == SNCERR_OK && rc == SNCERR_OK) j.Expect(copy == buf.data(), "the two forms differ");
    if (prc == SNCERR_OK && room > 0 && room <= copy.size())
      j.Want({SNCERR_BUFFER_TOO_SMALL}, rc, " (no room for the terminator)");
    if (prc == SNCERR_OK && name) j.Expect(copy == name, "the own name changed under its holder");
  } else if (op == "snc.adapter") {
    const unsigned slot = static_cast<unsigned>(l.args[1]);
    Room big(512);
    const int brc = SncGetAdapterName(h, slot, big.data(), 512);
    const size_t len = brc == SNCERR_OK ? strlen(big.data()) : 0;
    const size_t room = RoomOf(l.args[2], len + 1);
    Room buf(room);
    const int rc = SncGetAdapterName(h, slot, room ? buf.data() : nullptr, room);
    j.Expect(buf.GuardIntact(), "written past the room of " + std::to_string(room));
    if (room == 0) j.Want({SNCERR_FUNC_ARGS, SNCERR_INIT_FIRST, SNCERR_BAD_SNC_HDL}, rc);
    if (brc == SNCERR_OK && room > len) j.Want({SNCERR_OK}, rc);
    if (brc == SNCERR_OK && room > 0 && room <= len) j.Want({SNCERR_BUFFER_TOO_SMALL}, rc);
    bool more = false;
    {
      std::lock_guard<std::mutex> hold(w.lock);
      more = w.moreLibs;
    }
    if (j.seen.state == 1 && dflt && !(slot > 0 && more))
      j.Want({slot == 0 ? SNCERR_OK : SNCERR_NOT_AVAIL}, brc);
  }
  j.Expect(ForeignUntouched(), "a foreign record was written");
}

void NameLine(const SncGenLine &l, const SncGenFail &fail) {
  World &w = W();
  const std::string &op = l.op;
  Judge j{l, fail, Look()};
  const std::set<int> gate = Gate(j.seen, true);
  if (op == "snc.names") {
    CheckHeld(w.lock, w.heldKey, l.thread, l, fail, "ACL key");
    std::string keep;
    const char *name = NameOf(l.args[0], &keep);
    const void *key = reinterpret_cast<const void *>(1);
    int klen = -5;
    const int prc = SncNameToAclKey(name, &key, &klen);
    std::set<int> want = gate;
    if (want.empty() && name == nullptr) want = {SNCERR_FUNC_ARGS};
    if (want.empty() && GoodName(l.args[0])) want = {SNCERR_OK};
    j.Want(want, prc);
    if (prc != SNCERR_OK) {
      // Refused before the outputs are cleared: the layer down, or no security.
      if (prc != SNCERR_INIT_FIRST && prc != SNCERR_NO_SEC)
        j.Expect(key == nullptr && klen == 0, "a refused conversion left its outputs");
      return;
    }
    if (key == nullptr || klen <= 0) {
      // An empty name clears the record it is parsed into: its key is
      // none, with success, as the layer's name rules have it.
      j.Expect(l.args[0] == 3 && key == nullptr && klen == 0, "a key of none");
      return;
    }
    const std::string bytes(static_cast<const char *>(key), static_cast<size_t>(klen));
    if (l.args[0] == 0) j.Expect(bytes == ServiceKey(), "the pointer form gave another key");
    // Every form of the conversion makes the next one of the direction: the
    // buffer form first, then the pointer form again, which the thread
    // holds until its next conversion of this kind, whatever others
    // convert now.
    const size_t room = RoomOf(l.args[1], bytes.size());
    Room buf(room);
    size_t got = 99;
    const int rc = SncNameToAclKey_r(name, room ? buf.data() : nullptr, room, &got);
    j.Expect(buf.GuardIntact(), "written past the room of " + std::to_string(room));
    if (room == 0)
      j.Want({SNCERR_FUNC_ARGS}, rc);
    else if (room < bytes.size()) {
      j.Want({SNCERR_BUFFER_TOO_SMALL}, rc);
      j.Expect(got == 0 && buf.data()[0] == 0, "a key that did not fit left bytes");
    } else {
      j.Want({SNCERR_OK}, rc);
      j.Expect(got == bytes.size() && memcmp(buf.data(), bytes.data(), got) == 0 &&
                   std::all_of(buf.bytes.begin() + static_cast<long>(got),
                               buf.bytes.begin() + static_cast<long>(room),
                               [](char c) { return c == 0; }),
               "the buffer form gave another key, or left its rest");
    }
    if (SncNameToAclKey(name, &key, &klen) != SNCERR_OK || key == nullptr) return;
    std::this_thread::yield();
    j.Expect(
        static_cast<size_t>(klen) == bytes.size() && memcmp(key, bytes.data(), bytes.size()) == 0,
        "the key changed under its holder");
    std::lock_guard<std::mutex> hold(w.lock);
    w.heldKey[l.thread] = {key, bytes};
    return;
  }
  // snc.key: an ACL key back to its name.
  CheckHeld(w.lock, w.heldName, l.thread, l, fail, "name");
  const std::string good = gate.empty() ? ServiceKey() : std::string();
  {
    // That was a conversion of the other kind: it replaced the key the
    // thread held.
    std::lock_guard<std::mutex> hold(w.lock);
    w.heldKey.erase(l.thread);
  }
  std::string key;
  const void *kp = nullptr;
  size_t klen = 0;
  switch (l.args[0]) {
    case 0:
      key = good;
      kp = key.data();
      klen = key.size();
      break;
    case 1:
      key = "\x00\x02zz";
      kp = key.data();
      klen = 3;
      break;
    case 2:
      kp = good.data();
      klen = 0;
      break;
    default:
      kp = nullptr;
      klen = 8;
      break;
  }
  if (l.args[0] == 0 && gate.empty() && good.empty()) {
    j.Expect(false, "no key for the service");
    return;
  }
  const char *name = reinterpret_cast<const char *>(1);
  const ZOR_UC *uname = reinterpret_cast<const ZOR_UC *>(1);
  const int prc = SncAclKeyToName(kp, static_cast<int>(klen), &name);
  const int urc = SncAclKeyToNameU(kp, static_cast<int>(klen), &uname);
  std::set<int> want = gate;
  if (want.empty() && (kp == nullptr || klen == 0)) want = {SNCERR_FUNC_ARGS};
  if (want.empty() && l.args[0] == 0) want = {SNCERR_OK};
  j.Want(want, prc);
  j.Want(want, urc, " (system characters)");
  if (prc != SNCERR_OK) {
    if (prc != SNCERR_INIT_FIRST && prc != SNCERR_NO_SEC)
      j.Expect(name == nullptr, "a refused conversion left its output");
    return;
  }
  const std::string text = name ? name : "";
  if (l.args[0] == 0) j.Expect(text == "p:zorsrv/host1@ZOR.TEST", "the key named " + text);
  if (urc == SNCERR_OK) j.Expect(uname != nullptr && Narrow(uname) == text, "the two forms differ");
  const size_t room = RoomOf(l.args[1], text.size() + 1);
  Room buf(room);
  const int rc = SncAclKeyToName_r(kp, klen, room ? buf.data() : nullptr, room);
  j.Expect(buf.GuardIntact(), "written past the room of " + std::to_string(room));
  if (room == 0)
    j.Want({SNCERR_FUNC_ARGS}, rc);
  else if (room <= text.size())
    j.Want({SNCERR_BUFFER_TOO_SMALL}, rc);
  else {
    j.Want({SNCERR_OK}, rc);
    j.Expect(text == buf.data(), "the buffer form gave another name");
  }
  // The pointer form last: the thread holds its name until its next
  // conversion of this direction.
  if (SncAclKeyToName(kp, static_cast<int>(klen), &name) != SNCERR_OK || name == nullptr) return;
  std::this_thread::yield();
  j.Expect(text == name, "the name changed under its holder");
  std::lock_guard<std::mutex> hold(w.lock);
  w.heldName[l.thread] = {name, text + '\0'};
}

// Texts of codes, from the layer's table.
const char *WantName(long rc) {
  switch (rc) {
    case 0: return "ZOR_O_K";
    case -1: return "SNCERR_INIT";
    case -7: return "SNCERR_FUNC_ARGS";
    case -25: return "SNCERR_BAD_SNC_HDL";
    case -49: return "SNCERR_INCOMPAT_MECH";
    case 1: return "Unknown error";
    default: return nullptr;
  }
}

void ErrLine(const SncGenLine &l, const SncGenFail &fail) {
  World &w = W();
  Judge j{l, fail, Look()};
  CheckHeld(w.lock, w.heldErr, l.thread, l, fail, "name of a code");
  const int rc = static_cast<int>(l.args[0]);
  const char *name = SncErrorName(rc);
  const std::string want = WantName(rc) ? WantName(rc) : "Unknown errorcode " + std::to_string(rc);
  j.Expect(name != nullptr && want == name,
           std::string("named \"") + (name ? name : "(null)") + "\"");
  const char *desc = SncErrorDescription(rc);
  if (rc == -1)
    j.Expect(desc && strcmp(desc, "Resource problem or gssapi library invalid/missing") == 0,
             "described another way");
  if (rc == -10 || rc == 0 || rc == INT_MIN) j.Expect(desc && *desc == 0, "a description of none");
  const size_t room = RoomOf(l.args[1], want.size() + 1);
  std::vector<ZOR_UC> buf(room + kGuard, static_cast<ZOR_UC>('#'));
  const ZOR_UC *got = SncErrorNameU_r(rc, room ? buf.data() : nullptr, static_cast<unsigned>(room));
  for (size_t i = room; i < buf.size(); ++i)
    if (buf[i] != static_cast<ZOR_UC>('#')) {
      j.Expect(false, "written past the room of " + std::to_string(room));
      break;
    }
  if (room == 0) {
    j.Expect(got == nullptr, "a text into no room");
  } else {
    j.Expect(got == buf.data(), "not the caller's buffer");
    const std::string text = Narrow(buf.data());
    j.Expect(text.size() < room && want.compare(0, text.size(), text) == 0 &&
                 (room > want.size() ? text == want : text.size() == room - 1),
             "copied \"" + text + "\" into a room of " + std::to_string(room));
  }
  std::this_thread::yield();
  if (name != nullptr) {
    j.Expect(want == name, "the name changed under its holder");
    std::lock_guard<std::mutex> hold(w.lock);
    if (!WantName(rc)) w.heldErr[l.thread] = {name, want + '\0'};
  }
}

void ParamLine(const SncGenLine &l, const SncGenFail &fail) {
  Judge j{l, fail, Look()};
  const int id = static_cast<int>(l.args[0]);
  if (l.args[1] != 0) {
    // A library name set once the layer is up is refused and changes
    // nothing.
    const char *before = nullptr;
    (void)SncGetParam(SNC_PARAM_LIBNAME, &before, nullptr);
    const std::string was = before ? before : "";
    const int rc = SncSetParam(id, was.empty() ? nullptr : was.c_str());
    if (rc == SNCERR_OK && (id == 9 || id == 10)) {
      std::lock_guard<std::mutex> hold(W().lock);
      W().moreLibs = true;
    }
    if (j.seen.state != 0) {
      const bool known = id == 1 || id == 8 || id == 9 || id == 10;
      j.Want({known ? SNCERR_PARAM_DENIED : SNCERR_UNKNOWN_PARAM}, rc);
    }
    return;
  }
  const char *text = reinterpret_cast<const char *>(1);
  int value = -5;
  const int rc = SncGetParam(id, &text, &value);
  std::set<int> want;
  if (id == 1 || id == 8 || id == 9)
    want = {SNCERR_OK};
  else if (id == 2 || id == 6)
    want = j.seen.state == 0   ? std::set<int>{SNCERR_INIT_FIRST}
           : j.seen.state == 2 ? std::set<int>{SNCERR_NO_SEC}
                               : std::set<int>{SNCERR_OK};
  else
    want = {SNCERR_UNKNOWN_PARAM};
  j.Want(want, rc);
  if (rc == SNCERR_OK && text != nullptr) j.Expect(strlen(text) < 4096, "a text of none");
}

void DetectLine(const SncGenLine &l, const SncGenFail &fail) {
  Judge j{l, fail, Look()};
  const size_t n = static_cast<size_t>(l.args[0]);
  std::string bytes = "SNCFRAME" + std::string(n > 8 ? n - 8 : 0, 'z');
  bytes.resize(n);
  const unsigned char got = SncDetectFrame(n ? bytes.data() : nullptr, n);
  j.Expect(got == (n > 8 ? 1 : 0),
           "a frame test of " + std::to_string(n) + " bytes said " + std::to_string(got));
}

std::string FileText(const char *path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

bool SncRunLine(const SncGenLine &l, const SncGenFail &fail) {
  const std::string &op = l.op;
  if (op.compare(0, 4, "snc.") != 0) return false;
  auto arg = [&](size_t i) { return i < l.args.size() ? l.args[i] : 0L; };
  std::call_once(gSetUp, [&] {
    const bool level = op == "snc.level";
    SetUp(level ? arg(0) : 2, level ? arg(1) : 0, level ? arg(2) : 0);
  });
  if (op == "snc.level") return true;
  SncGenLine c = l;
  c.args.resize(std::max<size_t>(c.args.size(), 4), 0);
  const bool change = op == "snc.init" || op == "snc.done";
  std::unique_lock<std::shared_mutex> alone(gTurns, std::defer_lock);
  std::shared_lock<std::shared_mutex> beside(gTurns, std::defer_lock);
  if (!Race() && change) alone.lock();
  if (!Race() && !change) beside.lock();
  // Slots of another thread's pair are not this line's (a cut-down program
  // may move a line to another thread).
  if (op == "snc.init") {
    InitLine(l, fail);
  } else if (op == "snc.done") {
    DoneLine(fail);
  } else if (op == "snc.pump") {
    if (l.args.size() >= 3 && l.args[0] >= 0 && l.args[0] < 2) Pump(l, fail);
  } else if (op == "snc.new" || op == "snc.free" || op == "snc.ini" || op == "snc.acc" ||
             op == "snc.peer" || op == "snc.junk") {
    if (op == "snc.new" && (c.args[0] < 0 || c.args[0] >= kSlots)) return true;
    SessionLine(c, fail);
  } else if (op == "snc.errinfo" || op == "snc.errtext" || op == "snc.qop" || op == "snc.mutex" ||
             op == "snc.myname" || op == "snc.adapter") {
    HandleLine(c, fail);
  } else if (op == "snc.names" || op == "snc.key") {
    NameLine(c, fail);
  } else if (op == "snc.err") {
    ErrLine(c, fail);
  } else if (op == "snc.param") {
    ParamLine(c, fail);
  } else if (op == "snc.detect") {
    DetectLine(c, fail);
  } else {
    fail("unknown-op", LineText(l));
  }
  return true;
}

void SncSettle(const SncGenFail &fail) {
  World &w = W();
  if (!w.used) return;
  if (gHeldLib != nullptr) {
    // The program's threads have ended: their records of the library went
    // with them. (A failed unload leaves it mapped: nothing to judge.)
    (void)dlclose(gHeldLib);
    gHeldLib = nullptr;
  }
  // Sessions that outlived an end of the layer are ended under a new
  // start-up of the last kind that brought it up.
  bool any = false;
  for (SessionSlot &s : w.slot) any = any || s.h != nullptr;
  if (any && snc_initialized.load() == 0 && w.upPrg >= 0) {
    unsigned char sec = 0;
    (void)SncInit(static_cast<unsigned>(w.upPrg), nullptr, &sec);
    ++w.gen;
  }
  for (int i = 0; i < kSlots; ++i) {
    SessionSlot &s = w.slot[i];
    if (s.h == nullptr) continue;
    const int rc = SncSessionDone(&s.h);
    if (s.h != nullptr)
      fail("snc-left",
           "session " + std::to_string(i) + " stayed after its end (" + std::to_string(rc) + ")");
    s.h = nullptr;
  }
  SncDone();
  if (snc_initialized.load() != 0) fail("snc-left", "the layer stayed up after its end");
  fflush(nullptr);
  if (w.level <= 2) {
    std::string text;
    if (w.trc != nullptr) text = TraceFileText(w.trc);
    text += FileText("trace");
    for (const std::string &x : w.secrets.ShownIn(text))
      if (x == w.secrets.All()[1]) fail("secret-in-trace", "a trace shows the planted data " + x);
  }
  if (w.trc != nullptr) {
    (void)SncSetTraceFile(nullptr);
    fclose(w.trc);
    w.trc = nullptr;
  }
  w.own.reset();
#ifdef SNCGEN_LEAKS
  if (__lsan_do_recoverable_leak_check() != 0)
    fail("snc-leak", "memory left allocated after every session and the layer ended");
#endif
}

#ifdef SNCGEN_LEAKS
// The system's Kerberos library keeps a principal when an acceptor's
// credentials are missing from the key table (as the SNC tests note).
extern "C" __attribute__((visibility("default"), used)) const char *__lsan_default_suppressions() {
  return "leak:krb5_copy_principal\n";
}
#endif
