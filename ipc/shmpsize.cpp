// Pool size estimates: what each key will need, the pools' member sums and
// recommended sizes, and what the system grants.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "flat/pf.h"
#include "ipc/ipc.h"
#include "ipc/semint.h"
#include "ipc/shmint.h"
#include "ipc/shmp.h"
#include "zoruc.h"

namespace {

// Builds a table of what the shared-memory keys are set to and how many bytes they are estimated
// to need, and compares that with what the system grants. ComputeShmPsizes drives it: the table is
// cleared and filled from the settings, members are added to their pools, totals are taken, and
// last the system is probed with real segments. The first three steps depend on that order, since
// each works on what the one before left in the shared table. Pool requests later read the rows to
// raise a pool that is too small and to report members far from their estimate.
constexpr int kRows = 125;
constexpr long kScsaBase = 58900100;
constexpr int kScsaRow = 121;
// The most Java machines counted: 512 times it still fits the estimates.
constexpr long kMaxMachines = LONG_MAX / 1024;
constexpr unsigned long kPoolExtra = 50000000, kMemberExtra = 128, kRound = 2000000,
                        kEmptyPool = 2000000;

struct PsizeGlobal {
  ShmPsizeRow rows[kRows];
  // Set by ComputeShmPsizes alone, so filling the rows through ShmIComputeEstimates does not stop
  // the first pool request from running the full computation.
  bool computed = false;
  ShmSystemFigures figures;
};
PsizeGlobal g;

// Settings are ints: a larger text is cut to the int range, so that no
// product of the table can overflow.
long P(const ZOR_UC *name) {
  long v = 0;
  // When no number can be had the setting counts as 0, so its term drops out of the estimate.
  if (!SemIParamInt(name, 10, &v)) return 0;
  return v > 0x7fffffffL ? 0x7fffffffL : v < -0x80000000L ? -0x80000000L : v;
}
bool Exists(const ZOR_UC *name) { return zorgparam(name) != nullptr; }

// Keys without a row of their own share row 0, so the index stays inside the table whatever key is
// given.
ShmPsizeRow &Row(long key) { return g.rows[ShmIPsizeIndex(key)]; }

struct WorkProcesses {
  long no, typ_no;
  bool enq_srv;
};

WorkProcesses Figures() {
  const ZOR_UC *names[] = {cU("rdisp/wp_no_dia"), cU("rdisp/wp_no_vb"),  cU("rdisp/wp_no_vb2"),
                           cU("rdisp/wp_no_btc"), cU("rdisp/wp_no_enq"), cU("rdisp/wp_no_spo")};
  // The type count starts at 2 and grows by one per nonzero setting: with only two of the six set,
  // typ_no is 4.
  WorkProcesses w{0, 2, false};
  for (const ZOR_UC *n : names) {
    long v = P(n);
    w.no += v;
    if (v != 0) ++w.typ_no;
  }
  const ZOR_UC *me = zorgparam(cU("rdisp/myname")), *enq = zorgparam(cU("rdisp/enqname"));
  w.enq_srv = (me && enq && !strcmpUc(me, enq)) || P(cU("rdisp/wp_no_enq")) > 0;
  return w;
}

// Half the smallest power of two not below n, kept within 8192 .. 8388608.
long RollBlock() {
  long n = P(cU("rdisp/ro_blks"));
  if (n <= 1) return 8192;
  unsigned long pow = 1;
  while (pow < static_cast<unsigned long>(n) && pow < (1UL << 62)) pow <<= 1;
  // The halving comes before the clamp: 20000 rounds up to 32768 and gives 16384, while 16384 is
  // already a power of two and gives 8192.
  long b = static_cast<long>(pow / 2);
  return b < 8192 ? 8192 : b > 8388608 ? 8388608 : b;
}

// A spool term: the parameter's contribution above its threshold, else the
// fallback.
long Above(const ZOR_UC *name, long threshold, long factor, long fallback) {
  long v = P(name);
  return v > threshold ? factor * v : fallback;
}

long SpoolEstimate() {
  long j0 = P(cU("rspo/global_shm/job_list"));
  // The fallbacks equal the formulas at the threshold (836 * 50 + 88324 = 130124, 10 * 50 = 500),
  // so the estimate does not jump there. The calls of Above below keep the same rule; a changed
  // factor or threshold needs its fallback changed too.
  long a = j0 > 50 ? 10 * j0 : 500, j = j0 > 50 ? 836 * j0 + 88324 : 130124;
  long h = Above(cU("rspo/global_shm/hostspool_list"), 500, 64, 32000);
  long o = Above(cU("rspo/global_shm/option_list"), 30, 224, 6720);
  long q = Above(cU("rspo/global_shm/ptype_list"), 50, 12, 600);
  long p = Above(cU("rspo/global_shm/printer_list"), 150, 756, 113400);
  long m = Above(cU("rspo/global_shm/memory"), 100000, 1, 100000);
  // With every term at its fallback the sum is 382844, a tenth of it 38284, and the result 13 *
  // 38284 + 2000000 = 2497692. Dividing first drops the last digit.
  return 13 * (((a > h ? a : h) + j + o + q + p + m) / 10) + 2000000;
}

// Both settings must exist, and tvxj/enable must match one of the listed spellings exactly;
// "Enable" or "1" leaves Java machines off.
bool JavaOn() {
  const ZOR_UC *v = zorgparam(cU("tvxj/enable"));
  if (!v || !zorgparam(cU("rdisp/max_jvm"))) return false;
  for (const ZOR_UC *word :
       {cU("enable"), cU("ENABLE"), cU("on"), cU("ON"), cU("activate"), cU("ACTIVATE")})
    if (!strcmpUc(v, word)) return true;
  return false;
}

// Reads the setting as well, so a key outside the ranges of ShmIComputeEstimates still gets one
// here. A negative value wraps in the unsigned field; Totals recognises it by casting back.
void Estimate(long key, unsigned long value) {
  ShmPsizeRow &r = Row(key);
  r.setting = GetPsize(static_cast<unsigned>(key));
  r.estimate = value;
}

// The estimates of step 3, key by key.
void EstimateKeys(const WorkProcesses &w) {
  long wall = P(cU("rdisp/wall_entry_max_no"));
  long t = Exists(cU("rdisp/tm_max_no")) ? (P(cU("rdisp/tm_max_no")) + 1) * 25680 : 25680;
  Estimate(1, 2500);
  Estimate(2, 136 * wall + 1968 * w.no + t + 56 * P(cU("rdisp/wp_ca_blk_no")) +
                  56 * P(cU("rdisp/appc_ca_blk_no")) + 300 * P(cU("rdisp/max_comm_entries")) +
                  10260);
  Estimate(3, 34816 * P(cU("rdisp/appc_ca_blk_no")) + 32048 * P(cU("rdisp/wp_ca_blk_no")));
  Estimate(4, P(cU("stat/bufsize")) + 600 * w.no + 2048);
  long zifa = P(cU("zifa/buffersize"));
  Estimate(6, (zifa + zifa / 25) * 1024);
  Estimate(7, 256 * P(cU("rdisp/max_vb_server")) + 2038);
  long pg = P(cU("rdisp/PG_SHM")), roll = P(cU("rdisp/ROLL_SHM"));
  Estimate(8, pg ? 8192 * pg + 100 : 0);
  Estimate(9, roll ? roll * RollBlock() + 100 : 0);
  Estimate(11, P(cU("zcsa/calendar_area")));
  Estimate(12, P(cU("rsts/ccc/cachesize")));
  Estimate(13, P(cU("alert/MONI_SEGM_SIZE")) + 500000);
  Estimate(14, P(cU("zcsa/presentation_buffer_area")));
  Estimate(15, 0);
  Estimate(16, 64 * P(cU("ipc/sem_mon_rec")) + 16000);
  long rmax = P(cU("rdisp/ROLL_MAXFS"));
  Estimate(17, 20 * rmax + 1276 * (rmax / 20) + 2332);
  Estimate(18, 28 * P(cU("rdisp/PG_MAXFS")) + 100);
  Estimate(19, P(cU("zcsa/table_buffer_area")));
  Estimate(30, (w.no + 1) * 1024);
  Estimate(31, 600 * P(cU("rdisp/elem_per_queue")) * w.typ_no + 12000);
  Estimate(32, 0);
  Estimate(33, 1024 * P(cU("rtbb/buffer_length")));
  Estimate(34, w.enq_srv ? 1024 * P(cU("enque/table_size")) : 0);
  for (long k = 35; k <= 39; ++k) Estimate(k, 0);
  Estimate(41, 25000000 * P(cU("rsdb/staton")) + 10000);
  long e = P(cU("rsdb/ntab/entrycount")) & 0x7fffffffL;
  // An entry count of 1200 gives (2 + 1) * 1000 + 50 = 3050, more than twice the count. The mask
  // above keeps the count from being negative.
  long n = (e / 500 + 1) * 1000 + 50;
  Estimate(42, 176 * n + 8192);
  Estimate(43, 44 * n + 8192 + 1024 * P(cU("rsdb/ntab/ftabsize")));
  Estimate(44, 44 * n + 8192 + 1024 * P(cU("rsdb/ntab/irbdsize")));
  Estimate(45, 44 * n + 8192 + 1024 * P(cU("rsdb/ntab/sntabsize")));
  Estimate(46, 20480);
  Estimate(47, 1024 * (P(cU("rsdb/cua/buffersize")) + 1));
  Estimate(48, 200 * P(cU("nobuf/max_no_buffer_entries")) + 100000);
  Estimate(49, SpoolEstimate());
  Estimate(51, 18000000);
  Estimate(52, 180000);
  Estimate(54, 1024 * P(cU("rsdb/obj/buffersize")) + 8192);
  Estimate(55, 8192);
  Estimate(57, 1572864);
  Estimate(58, 4096);
  Estimate(62, 1048576 * P(cU("mpi/total_size_MB")) + 2097152);
  Estimate(63, 409600);
  Estimate(64, 1024 * P(cU("rsdb/otr/buffersize_kb")) + 8192);
  Estimate(65, 1024 * P(cU("rsdb/esm/buffersize_kb")) + 8192);
  long v = ShmIJavaMachines(w.no);
  if (v) {
    Estimate(76, 512 * v + 1551648);
    Estimate(77, 256 * v + 500512);
    Estimate(78, 500384);
  }
  Estimate(81, 21760);
  Estimate(83, 1024 * P(cU("zifa/cov_buffersize")));
  Estimate(84, 1024 * P(cU("zifa/hst_bufersize")));
  Estimate(1002, 400000);
  // The row is found through the system number: 0 to 98 land in the row set aside for these keys,
  // any other value in row 0.
  Estimate(kScsaBase + P(cU("ZORSYSTEM")), P(cU("scsa/shm/size")));
}

// Two passes, because a pool's estimate can only be figured once all its members are in its sum. A
// member is a row whose negative setting names its pool: -40 puts it in pool 40.
void PoolSums() {
  for (int i = 0; i < kRows; ++i) {
    const ShmPsizeRow &m = g.rows[i];
    long pool = -m.setting;
    if (m.setting >= 0 || m.estimate == 0 || (pool != 10 && pool != 20 && pool != 40 && pool != 50))
      continue;
    ShmPsizeRow &p = Row(pool);
    // A pool without a positive setting collects nothing, and its members then appear in no pool's
    // sum.
    if (p.setting <= 0) continue;
    p.sum += m.estimate + kMemberExtra;
    ++p.members;
  }
  for (ShmPsizeRow &p : g.rows) {
    if (p.setting <= 0) continue;
    // This holds for every row with a positive setting, not just the four pool keys, and replaces
    // an estimate made earlier.
    if (!p.members) {
      p.estimate = kEmptyPool;
      continue;
    }
    // CheckedPoolSize takes this sum as the pool's minimum and the estimate as the size to assume,
    // so the extra has to be in the sum before the estimate is derived.
    p.sum += kPoolExtra;
    unsigned long s = p.sum, e = (s + s / 5 + 2097152) / kRound * kRound;
    // For a sum of 60000000 the first rounding gives 74000000; that margin of 14000000 is over the
    // limit, so the estimate becomes 64000000, the multiple of kRound at or below the sum plus
    // 4194304.
    if (e - s > 3145728) e = (s + 4194304) / kRound * kRound;
    p.estimate = e;
  }
}

// Private probe segments: only this process's (mode 0600).
long MaxNrOfShm() {
  void *att[100];
  long n = 0;
  for (; n < 100; ++n) {
    int id = IpcPShmGet(IPC_P_SHM_PRIVATE, 32768, 0600 | IpcPShmCreate());
    if (id < 0) break;
    att[n] = IpcPShmAt(id, nullptr, false);
    // Removal must follow the attach: a removed segment lives on until its last detach, so it
    // still counts against the limit, yet none is left behind if the process ends midway.
    IpcPShmRemove(id);
    // Leaves n without this entry, so the loop below detaches only real attachments.
    if (att[n] == IPC_P_SHM_FAILED) break;
  }
  for (long i = 0; i < n; ++i) IpcPShmDt(att[i]);
  return n;
}

bool Probe(unsigned long size) {
  int id = IpcPShmGet(IPC_P_SHM_PRIVATE, size, 0600 | IpcPShmCreate());
  if (id < 0) return false;
  IpcPShmRemove(id);
  return true;
}

// Doubles the size from 1 GB while probes succeed, then closes in with halved steps. With a limit
// of 3 GB, 1 and 2 GB succeed, 4 GB fails, 3 GB succeeds, and the larger sizes after it fail until
// the step is below 1/256 of the best. The result is thus the largest size that worked, at most 4
// GB, and 0 when none did.
unsigned long MaxSizeOfShm() {
  const unsigned long gb = 1UL << 30, top = 4294967296UL, floor = 4194303UL;
  unsigned long size = gb, step = gb, best = 0;
  bool failed = false;
  for (int probes = 0; probes < 100; ++probes) {
    if (Probe(size)) {
      best = size;
      if (!failed)
        step = size;
      else
        step /= 2;
      size += step;
    } else {
      failed = true;
      step /= 2;
      if (step <= floor) break;
      size = size % step ? size / step * step : size - step;
    }
    if (size > top || size <= floor || step <= floor || (best && step < best / 256)) break;
  }
  return best;
}

void Totals() {
  ShmSystemFigures &f = g.figures;
  f = ShmSystemFigures{};
  for (const ShmPsizeRow &r : g.rows) {
    // A segment of its own is a row with setting 0; members, with a negative setting, are not
    // counted as segments since they live in their pool's.
    bool pool = r.setting > 0 && r.members > 0, own = r.setting == 0;
    if ((pool || own) && r.estimate > 0) ++f.nr_of_shm;
    // Every row counts, pool members too; an estimate that a negative
    // setting value made negative does not.
    if (static_cast<long>(r.estimate) < 0) continue;
    f.req_size_of_all += r.estimate;
    if (r.estimate > f.req_max_size) f.req_max_size = r.estimate;
    if (own) {
      f.req_non_pool += r.estimate;
      if (r.estimate > f.req_max_non_pool) f.req_max_non_pool = r.estimate;
    }
    if (pool && r.estimate > f.req_max_pool) f.req_max_pool = r.estimate;
  }
  // Ends at the smallest power of two strictly above the largest request: 64000000 gives 67108864.
  f.adv_max_size = 1;
  while (f.adv_max_size <= f.req_max_size && f.adv_max_size < (1UL << 62)) f.adv_max_size <<= 1;
}

}  // namespace

int ShmIPsizeIndex(long key) {
  if (key >= 1 && key <= 99) return static_cast<int>(key);
  if (key >= 1001 && key <= 1020) return static_cast<int>(key - 900);
  if (key >= kScsaBase && key <= kScsaBase + 98) return kScsaRow;
  return 0;
}

ShmPsizeRow ShmIPsizeRow(long key) { return Row(key); }
ShmSystemFigures ShmISystemFigures() { return g.figures; }

// The sign carries the meaning for the callers: positive is a size, negative the pool the key
// belongs to, 0 a segment of its own. Text that fails the check also yields 0.
long GetPsize(unsigned key) {
  ZOR_UC name[40];
  snprintfUc(name, sizeof name / sizeof name[0], cU("ipc/shm_psize_%02u"), key);
  const ZOR_UC *text = zorgparam(name);
  if (text) {
    errno = 0;
    long v = strtolUc(text, nullptr, 10);
    // The second parse catches text that strtol cuts short: "1e9" reads as 1 there but as
    // 1000000000 here, so it is refused. errno is cleared first because a range error shows only
    // there.
    double d = strtodUc(text, nullptr);
    if (errno != 0 || d != static_cast<double>(v)) {
      std::printf("***ERROR: Parameter value too large: %s =%s\n", UcToSys(name).c_str(),
                  UcToSys(text).c_str());
      return 0;
    }
    return v;
  }
  if (key <= 1008) return ShmIMode(static_cast<int>(key));
  if (key >= kScsaBase && key <= kScsaBase + 98) return 0;
  std::printf("***ERROR: Missing parameter: %s\n", UcToSys(name).c_str());
  return 0;
}

long ShmIJavaMachines(long wp_no) {
  if (!JavaOn()) return 0;
  // JavaOn has already made sure that this setting exists, so the lookup is not null here.
  std::string copy = UcToSys(zorgparam(cU("rdisp/max_jvm"))).c_str();
  long count = 0;
  size_t pos = 0;
  auto next = [&](const char *seps) {
    size_t b = copy.find_first_not_of(seps, pos);
    if (b == std::string::npos) {
      pos = copy.size();
      return std::string();
    }
    size_t e = copy.find_first_of(seps, b);
    if (e == std::string::npos) e = copy.size();
    pos = e;
    return copy.substr(b, e - b);
  };
  // Names and values are taken in turn from one moving position: "REM=2,RFC=DEFAULT" with 10 work
  // processes counts 2 + 10, and the closing 2 makes 14. Tokens other than the two names are
  // skipped.
  for (std::string tok = next("= ,;"); !tok.empty(); tok = next("= ,;")) {
    if (tok != "REM" && tok != "RFC") continue;
    std::string n = next("= ,;\n\t\r");
    if (n == "DEFAULT")
      count += wp_no;
    else {
      // A count so large that the estimates could not be figured is held
      // at the largest they can.
      long v = std::strtol(n.c_str(), nullptr, 10);
      if (v > 0) count = v > kMaxMachines - count ? kMaxMachines : count + v;
    }
  }
  return count + 2;
}

void ShmIComputeEstimates() {
  // PoolSums adds to the rows, so a second run without this reset would count every member twice.
  for (ShmPsizeRow &r : g.rows) r = ShmPsizeRow{};
  // Must come before GetPsize, which falls back to the mode rows when a parameter is not set.
  GetShmAdm();
  static const int ranges[][2] = {{1, 19},  {30, 49}, {51, 55},     {64, 73},
                                  {75, 78}, {83, 83}, {1001, 1003}, {1008, 1008}};
  for (const auto &r : ranges)
    for (int k = r[0]; k <= r[1]; ++k) Row(k).setting = GetPsize(static_cast<unsigned>(k));
  EstimateKeys(Figures());
  PoolSums();
}

int ComputeShmPsizes() {
  ShmIComputeEstimates();
  Totals();
  // Stored after Totals, which resets all the figures and would wipe the probe results.
  g.figures.max_nr_of_shm = MaxNrOfShm();
  g.figures.max_size_of_shm = MaxSizeOfShm();
  g.computed = true;
  return 0;
}

void SHM_CHK_ESTIM_VS_EFF_SIZE(unsigned pool, unsigned key, long estimated, long effective) {
  // A zero estimate means there is nothing to compare with, and it would be a zero divisor below.
  if (key < 1 || key > 99 || estimated == 0 || ct_level < 1) return;
  long diff = (effective - estimated) / 1024;
  if (diff <= 100 && diff >= -100) return;
  int percent = static_cast<int>(static_cast<long double>(effective) * 100 / estimated);
  // Up to 8192 KB off is tolerated while within 20 percent: 10240 KB estimated against 11264 real
  // (110 percent) stays silent, 13312 real (130 percent) is reported. Beyond 8192 KB the
  // percentage no longer matters.
  if (diff <= 8192 && diff >= -8192 && percent >= 80 && percent <= 120) return;
  DPTRC(1, ipc_tf,
        cU("*** %s  SHM %2d in POOL %2d %8ld KB estimated  %8ld KB real (%+8ld KB %+6d %%)\n"),
        effective <= estimated ? cU("INFO") : cU("WARN:"), static_cast<int>(key),
        static_cast<int>(pool), estimated / 1024, effective / 1024, diff, percent - 100);
}

// ShmIPoolGet calls this with the pool lock held, after making sure the estimates were computed.
void ShmIMemberSizeCheck(int pool, int key, unsigned long size) {
  SHM_CHK_ESTIM_VS_EFF_SIZE(static_cast<unsigned>(pool), static_cast<unsigned>(key),
                            static_cast<long>(Row(key).estimate), static_cast<long>(size));
}

bool ShmIEstimatesDone() { return g.computed; }
void ShmIForgetEstimates() { g = PsizeGlobal{}; }
