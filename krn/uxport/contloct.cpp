// Continuous local time: the interval table of the time zone and the
// conversions built on it.
#include "krn/uxport/contloct.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "zorclock.h"
#include "zorresult.h"

int PPCurrent = 0;
int PPBuffer = 0;

namespace {

constexpr int kStaticRows = 200;
CLT_ZONE_ROW g_staticRows[kStaticRows];

constexpr int64_t kStartTime = -2207520000LL;  // 1900-01-18 00:00:00 UTC
constexpr int64_t kStep = 2592000;             // 30 days
constexpr int64_t kHorizon = 157680000;        // 5 x 365 days

std::once_flag g_tableOnce;
std::mutex g_modeMutex;  // guards the mode decision
CONTLOCT_PARAM_FUNC g_reader = nullptr;
CONTLOCT_TRC_FUNC g_trcFunc = nullptr;  // ContLoctTrc
FILE *g_trcHandle = nullptr;            // ContLoctTf
int g_trcLevel = 1;                     // TRACE
std::atomic<unsigned> g_utcNotes{0};

// Writes a trace line when function and handle are set and the level asks.
bool TrcOn(int lev) { return g_trcFunc != nullptr && g_trcHandle != nullptr && g_trcLevel >= lev; }
#define CLT_TRC(lev, ...)                                \
  do {                                                   \
    if (TrcOn(lev)) g_trcFunc(g_trcHandle, __VA_ARGS__); \
  } while (0)

// The mode-2 interval last found, so that conversions inside one doubled
// interval do not search for the switch again.
std::mutex g_keptMutex;
bool g_keptValid = false;
time_t g_keptStart = 0;
time_t g_keptEnd = 0;

bool LocalOf(int64_t t, struct tm *tm) {
  time_t tt = static_cast<time_t>(t);
  return localtime_r(&tt, tm) != nullptr;
}
bool GmOf(int64_t t, struct tm *tm) {
  time_t tt = static_cast<time_t>(t);
  return gmtime_r(&tt, tm) != nullptr;
}

// Trace texts of one second: its UTC and platform local time ("NULL" when
// the platform cannot convert it).
struct AscPair {
  char utc[64];
  char local[64];
};
void AscOf(int64_t t, AscPair *a) {
  struct tm g, l;
  ContLoctGetAscTime(GmOf(t, &g) ? &g : nullptr, a->utc);
  ContLoctGetAscTime(LocalOf(t, &l) ? &l : nullptr, a->local);
}

// State of one second: daylight-saving flag and UTC-minus-local offset.
struct State {
  int isDst;
  int64_t offset;
  bool operator==(const State &o) const { return isDst == o.isDst && offset == o.offset; }
};

bool StateOf(int64_t t, State *s) {
  struct tm lt, gt;
  if (!LocalOf(t, &lt) || !GmOf(t, &gt)) return false;
  s->isDst = lt.tm_isdst > 0 ? 1 : 0;
  s->offset = ContLoctTmDiff(&gt, &lt);
  return true;
}

// Finds the last second of the state that holds at s. Returns the state's
// daylight-saving flag (0 or 1) and the end in *end (ContLoctHighTime when
// no switch comes before the horizon), or -1 when a conversion failed.
int GetNextSwitch(int64_t s, int64_t *end) {
  int64_t horizon = static_cast<int64_t>(ZorWallSec()) + kHorizon;
  State s0;
  if (!StateOf(s, &s0)) {
    if (s < 0 && StateOf(0, &s0))
      s = 0;
    else
      return -1;
  }
  int64_t lo = s;
  for (;;) {
    int64_t hi = lo + kStep;
    if (hi >= horizon) {
      CLT_TRC(2, "ContLoctGetNextSwitch: did not find next DST switch\n");
      *end = ContLoctHighTime;
      return s0.isDst;
    }
    State sh;
    if (!StateOf(hi, &sh)) return -1;
    if (!(sh == s0)) {
      while (hi - lo >= 2) {
        int64_t mid = lo + (hi - lo) / 2;
        State sm;
        if (!StateOf(mid, &sm)) return -1;
        if (sm == s0)
          lo = mid;
        else
          hi = mid;
      }
      *end = lo;
      if (TrcOn(1)) {
        AscPair at;
        AscOf(hi, &at);
        CLT_TRC(1,
                "ContLoctGetNextSwitch: next switch: %s, isDst=%d, offset=%ld, time table index "
                "%d\n",
                at.local, s0.isDst, static_cast<long>(s0.offset), cltZoneMapTop);
      }
      CLT_TRC(3, "ContLoctGetNextSwitch: isDst = %d\n", s0.isDst);
      return s0.isDst;
    }
    lo = hi;
  }
}

bool Grow() {
  int64_t want = static_cast<int64_t>(cltZoneMapSize) * 3 / 2;
  if (want > INT_MAX / static_cast<int64_t>(sizeof(CLT_ZONE_ROW))) return false;
  auto *rows =
      static_cast<CLT_ZONE_ROW *>(malloc(static_cast<size_t>(want) * sizeof(CLT_ZONE_ROW)));
  if (rows == nullptr) return false;
  memcpy(rows, cltZoneMap, static_cast<size_t>(cltZoneMapTop) * sizeof(CLT_ZONE_ROW));
  if (cltZoneMap != g_staticRows) free(cltZoneMap);
  cltZoneMap = rows;
  cltZoneMapSize = static_cast<int>(want);
  return true;
}

// Builds the table; runs once per process under g_tableOnce.
void BuildTable() {
  ContLoctLowTime = INT64_MIN;
  ContLoctHighTime = INT64_MAX;
  int64_t start = kStartTime;
  struct tm probe;
  if (!LocalOf(start, &probe)) {
    CLT_TRC(2, "localtime_cont: no time stamps before 1.1.1970 possible\n");
    start = 0;
    if (!LocalOf(start, &probe)) return;
  }
  cltZoneMapTop = 0;
  int64_t cur = start;
  for (;;) {
    if (cltZoneMapTop == cltZoneMapSize && !Grow()) {
      if (cltZoneMapTop > 0) cltZoneMap[cltZoneMapTop - 1].end = ContLoctHighTime;
      return;
    }
    State st;
    int64_t end = 0;
    int dst = StateOf(cur, &st) ? GetNextSwitch(cur, &end) : -1;
    if (dst < 0) {
      CLT_TRC(1, "localtime_cont: error creating time table.\n");
      cltZoneMapTop = 0;
      return;
    }
    CLT_ZONE_ROW &row = cltZoneMap[cltZoneMapTop];
    row.start = cltZoneMapTop == 0 ? ContLoctLowTime : cltZoneMap[cltZoneMapTop - 1].end + 1;
    row.end = end;
    row.offset = st.offset;
    row.isDst = dst;
    CLT_TRC(2, "time Map [%d]: %ld - %ld , offset = %d   %s\n", cltZoneMapTop,
            static_cast<long>(row.start), static_cast<long>(row.end), static_cast<int>(row.offset),
            dst ? "dst" : "non dst");
    if (TrcOn(3)) {
      // The first row starts at the smallest time: its first second
      // examined stands for it.
      for (int64_t at : {cur, end}) {
        AscPair a;
        AscOf(at, &a);
        CLT_TRC(3, "UTF %s - local %s, time offset %d\n", a.utc, a.local,
                static_cast<int>(row.offset));
      }
    }
    ++cltZoneMapTop;
    if (end == ContLoctHighTime) return;
    cur = end + 1;
  }
}

void EnsureTable() { std::call_once(g_tableOnce, BuildTable); }

int ModeFromText(const char *v) {
  if (v == nullptr || strcmp(v, "on") == 0) return 1;
  if (strcmp(v, "off") == 0) return 3;
  if (strcmp(v, "old") == 0) return 2;
  return 4;
}

int Mode() {
  std::lock_guard<std::mutex> lock(g_modeMutex);
  if (PPCurrent == 0)
    PPCurrent = g_reader ? ModeFromText(g_reader("zdate/DSTswitch_contloctime")) : 1;
  PPBuffer = PPCurrent;
  return PPCurrent;
}

struct tm *LocalOrErange(time_t t, struct tm *tm) {
  if (localtime_r(&t, tm) == nullptr) {
    errno = ERANGE;
    return nullptr;
  }
  return tm;
}

// Mode-2 test of one time: 1 with the doubled interval (start, end), 0
// outside, -1 when the platform cannot convert. The kept interval answers
// without a search; a newly found one is kept.
int OldInterval(time_t t, time_t *s, time_t *e, bool useKept) {
  if (useKept) {
    std::lock_guard<std::mutex> lock(g_keptMutex);
    if (g_keptValid && t >= g_keptStart && t < g_keptEnd) {
      *s = g_keptStart;
      *e = g_keptEnd;
      return 1;
    }
  }
  int r = IsDoubleInterval_GetInterval(t, s, e);
  if (r == 1 && useKept) {
    std::lock_guard<std::mutex> lock(g_keptMutex);
    g_keptValid = true;
    g_keptStart = *s;
    g_keptEnd = *e;
  }
  return r;
}

// Mode-2 conversion of one time.
struct tm *OldLocal(time_t t, struct tm *tm, bool useKept) {
  time_t s = 0, e = 0;
  int r = OldInterval(t, &s, &e, useKept);
  if (r < 0) {
    errno = ERANGE;
    return nullptr;
  }
  if (r == 0) return LocalOrErange(t, tm);
  return LocalOrErange(s + (t - s) / 2, tm);
}

int64_t DaysBeforeYear(int64_t y) {  // full year, Gregorian
  y -= 1;
  return y * 365 + y / 4 - y / 100 + y / 400;
}

}  // namespace

CLT_ZONE_ROW *cltZoneMap = g_staticRows;
int cltZoneMapTop = 0;
int cltZoneMapSize = kStaticRows;
int64_t ContLoctLowTime = INT64_MIN;
int64_t ContLoctHighTime = INT64_MAX;

long ContLoctTmDiff(const struct tm *a, const struct tm *b) {
  int64_t da = DaysBeforeYear(a->tm_year + 1900LL) + a->tm_yday;
  int64_t db = DaysBeforeYear(b->tm_year + 1900LL) + b->tm_yday;
  int64_t sa = ((da * 24 + a->tm_hour) * 60 + a->tm_min) * 60 + a->tm_sec;
  int64_t sb = ((db * 24 + b->tm_hour) * 60 + b->tm_min) * 60 + b->tm_sec;
  return static_cast<long>(sa - sb);
}

int ContLoctGetTimezoneIndex(time_t t) {
  EnsureTable();
  if (cltZoneMapTop <= 0) return -1;
  int bottom = 0, top = cltZoneMapTop - 1;
  int64_t v = static_cast<int64_t>(t);
  int found = -1;
  while (bottom < top) {
    int mid = bottom + (top - bottom) / 2;
    CLT_TRC(3, "ContLoctGetTimezoneIndex: check index %d, bottom=%d, top=%d, count=%d\n", mid,
            bottom, top, cltZoneMapTop);
    if (v < cltZoneMap[mid].start) {
      top = mid - 1;
    } else if (v > cltZoneMap[mid].end) {
      bottom = mid + 1;
    } else {
      found = mid;
      break;
    }
  }
  if (found < 0) found = bottom;
  CLT_TRC(3, "ContLoctGetTimezoneIndex: Got Index %d: start %ld end %ld   %s\n", found,
          static_cast<long>(cltZoneMap[found].start), static_cast<long>(cltZoneMap[found].end),
          cltZoneMap[found].isDst ? "dst" : "non dst");
  return found;
}

long ContLoctGetTimeZoneOffset(time_t t) {
  if (t == 0) t = ZorWallSec();
  int i = ContLoctGetTimezoneIndex(t);
  return i < 0 ? 0 : static_cast<long>(cltZoneMap[i].offset);
}

struct tm *ContLoctLocaltimeCont_R(const time_t *t, struct tm *tm) {
  if (tm == nullptr) return nullptr;
  if (t == nullptr) {
    memset(tm, 0, sizeof *tm);
    return tm;
  }
  if (*t == 0) {
    time_t zero = 0;
    if (gmtime_r(&zero, tm) == nullptr) return nullptr;
    tm->tm_isdst = 0;
    return tm;
  }
  int i = ContLoctGetTimezoneIndex(*t);
  int64_t tv = static_cast<int64_t>(*t);
  int64_t local = tv;
  int isDst = 0;
  if (i < 0) {
    unsigned n = g_utcNotes.fetch_add(1);
    if (n % 40 == 0)
      CLT_TRC(1, "ContLoctLocaltimeCont_R: No time zone information, switch to UTC\n");
  } else {
    const CLT_ZONE_ROW &r = cltZoneMap[i];
    // A caller's time at the ends of time_t has no local form: the
    // platform's answer for a year beyond its range.
    if (__builtin_sub_overflow(tv, r.offset, &local)) {
      errno = EOVERFLOW;
      return nullptr;
    }
    if (i > 0) {
      const CLT_ZONE_ROW &p = cltZoneMap[i - 1];
      if (tv < r.start + (r.offset - p.offset)) local = local + ((r.start - p.offset) - local) / 2;
    }
    if (i < cltZoneMapTop - 1) {
      const CLT_ZONE_ROW &n = cltZoneMap[i + 1];
      if (tv > r.end - (n.offset - r.offset)) local = local - (local - (r.end - n.offset)) / 2;
    }
    isDst = r.isDst;
  }
  if (!GmOf(local, tm)) return nullptr;
  tm->tm_isdst = isDst;
  if (TrcOn(2)) {
    AscPair native;
    AscOf(tv, &native);
    char cont[64];
    CLT_TRC(2, "Time: %ld, UTC %s - local continous %s - local native %s\n", static_cast<long>(tv),
            native.utc, ContLoctGetAscTime(tm, cont), native.local);
  }
  return tm;
}

struct tm *localtime_cont_r(const time_t *t, struct tm *tm) {
  int mode = Mode();
  if (tm == nullptr) return nullptr;
  if (t == nullptr) {
    memset(tm, 0, sizeof *tm);
    return tm;
  }
  switch (mode) {
    case 2: return OldLocal(*t, tm, false);
    case 3: return localtime_r(t, tm);
    case 4: return gmtime_r(t, tm);
    default: return ContLoctLocaltimeCont_R(t, tm);
  }
}

namespace {
// The results of localtime_cont and ctime_cont: the calling thread's, valid
// until its next call, and after the thread ended until a later thread
// takes its slot (one result shared by every thread was overwritten by
// another thread's call while its caller read it).
ZorLasting<ZorResultStore<struct tm>> gLocalTime;
struct CtimeText {
  char text[64];
};
ZorLasting<ZorResultStore<CtimeText>> gCtimeText;
}  // namespace

struct tm *localtime_cont(const time_t *t) {
  // Without room for the result: null, as for a time without one.
  struct tm *mine = gLocalTime.value.MineOrNull();
  if (mine == nullptr) return nullptr;
  struct tm &result = *mine;
  static thread_local bool inside = false;
  int mode = Mode();
  if (inside) {
    fprintf(stderr, "Recursive call of localtime_cont at %lu\n",
            static_cast<unsigned long>(t ? *t : 0));
    return &result;
  }
  inside = true;
  struct tm tmp;
  struct tm *r;
  if (mode == 4 || mode == 3)
    r = t ? localtime_r(t, &tmp) : nullptr;
  else if (mode == 2 && t != nullptr)
    r = OldLocal(*t, &tmp, true);
  else
    r = localtime_cont_r(t, &tmp);
  if (r != nullptr)
    result = tmp;
  else if (mode == 2)
    memset(&result, 0, sizeof result);
  inside = false;
  return r ? &result : (mode == 2 ? &result : nullptr);
}

time_t mktime_cont(struct tm *tm) {
  int mode = Mode();
  if (tm == nullptr) return static_cast<time_t>(-1);
  const struct tm input = *tm;
  time_t t = mktime(tm);
  if (mode == 3 || mode == 4) return t;
  if (mode == 2) {
    time_t s = 0, e = 0;
    int r = OldInterval(t, &s, &e, true);
    if (r < 0) {
      fprintf(stderr, "mktime_cont: got NULL from localtime(&t)\n");
      return 0;
    }
    if (r == 0) return t;
    struct tm forced = *tm;
    forced.tm_isdst = 1;
    time_t t2 = mktime(&forced);
    return 2 * t2 - s;
  }
  int i = ContLoctGetTimezoneIndex(t);
  if (i < 0) {
    CLT_TRC(2, "ContLoctMktime: No time zone information\n");
    return t;
  }
  int64_t v = static_cast<int64_t>(t);
  const CLT_ZONE_ROW &r = cltZoneMap[i];
  if (i > 0) {
    int64_t d = r.offset - cltZoneMap[i - 1].offset;
    if (r.start <= v && v < r.start + d) v = 2 * v - r.start - d;
  }
  if (i < cltZoneMapTop - 1) {
    int64_t d = cltZoneMap[i + 1].offset - r.offset;
    if (r.end - d < v && v <= r.end) v = 2 * v + d - cltZoneMap[i + 1].start;
  }
  if (TrcOn(2)) {
    char in[64], back[64];
    struct tm rev;
    time_t result = static_cast<time_t>(v);
    CLT_TRC(2, "mktime: %ld,  input %s - reverse check %s\n", static_cast<long>(v),
            ContLoctGetAscTime(&input, in),
            ContLoctGetAscTime(ContLoctLocaltimeCont_R(&result, &rev), back));
  }
  return static_cast<time_t>(v);
}

char *ctime_cont_r(const time_t *t, char *buf) {
  struct tm tm;
  if (buf == nullptr || localtime_cont_r(t, &tm) == nullptr) return nullptr;
  return asctime_r(&tm, buf);
}

// Without room for the text: null, as for a time without one.
char *ctime_cont(const time_t *t) {
  CtimeText *mine = gCtimeText.value.MineOrNull();
  return mine != nullptr ? ctime_cont_r(t, mine->text) : nullptr;
}

char *ContLoctGetAscTime(const struct tm *tm, char *buf) {
  if (buf == nullptr) return nullptr;
  if (tm == nullptr) {
    strcpy(buf, "NULL");
    return buf;
  }
  const char *d = tm->tm_isdst > 0 ? "dst" : tm->tm_isdst == 0 ? "non dst" : "dst not def";
  snprintf(buf, 64, "%02d.%02d.%4d  %02d:%02d:%02d %s", tm->tm_mday, tm->tm_mon + 1,
           tm->tm_year + 1900, tm->tm_hour, tm->tm_min, tm->tm_sec, d);
  return buf;
}

void ContLoct_Init(CONTLOCT_PARAM_FUNC reader) {
  {
    std::lock_guard<std::mutex> lock(g_modeMutex);
    PPCurrent = 0;
    PPBuffer = 0;
    g_reader = reader;
  }
  time_t now = ZorWallSec();
  struct tm tm;
  localtime_cont_r(&now, &tm);
}

void ContLoctRegisterTrace(CONTLOCT_TRC_FUNC func, FILE *handle) {
  g_trcFunc = func;
  g_trcHandle = handle;
}

void ContLoctSetTraceLevel(int level) { g_trcLevel = level; }

const char *abGet_contloctime() {
  // A constant word: no buffer that another thread's call rewrites.
  int m = Mode();
  return m == 2 ? "old" : m == 3 ? "off" : m == 4 ? "utc" : "on";
}

int abSet_contloctime(void *ignored, const char *value) {
  (void)ignored;
  int m = ModeFromText(value);
  bool known = value == nullptr || strcmp(value, "on") == 0 || strcmp(value, "off") == 0 ||
               strcmp(value, "old") == 0 || strcmp(value, "utc") == 0;
  std::lock_guard<std::mutex> lock(g_modeMutex);
  PPCurrent = m;
  PPBuffer = m;
  return known ? 0 : 1;
}

int abTest_contloctime() { return 0; }

int IsDoubleInterval_GetInterval(time_t t, time_t *start, time_t *end) {
  if (t <= 7200) return 0;
  struct tm a, b;
  if (localtime_r(&t, &a) == nullptr) return -1;
  time_t other = a.tm_isdst > 0 ? t + 7200 : t - 7200;
  if (localtime_r(&other, &b) == nullptr) return -1;
  if ((a.tm_isdst > 0) == (b.tm_isdst > 0)) return 0;
  // The backward switch lies between the daylight-saving time and the
  // standard time of the pair; find its instant S by bisection and its
  // length from the offsets on both sides.
  time_t lo = a.tm_isdst > 0 ? t : other;  // daylight saving time
  time_t hi = a.tm_isdst > 0 ? other : t;  // standard time
  if (lo > hi) return 0;                   // a forward switch doubles nothing
  while (hi - lo >= 2) {
    time_t mid = lo + (hi - lo) / 2;
    struct tm m;
    if (localtime_r(&mid, &m) == nullptr) return -1;
    if (m.tm_isdst > 0)
      lo = mid;
    else
      hi = mid;
  }
  time_t S = hi;
  struct tm g1, l1, g2, l2;
  time_t before = S - 1;
  if (!gmtime_r(&before, &g1) || !localtime_r(&before, &l1) || !gmtime_r(&S, &g2) ||
      !localtime_r(&S, &l2))
    return -1;
  long delta = ContLoctTmDiff(&g2, &l2) - ContLoctTmDiff(&g1, &l1);
  if (delta <= 0) return 0;
  if (t < S - delta || t >= S + delta) return 0;
  if (start) *start = S - delta;
  if (end) *end = S + delta;
  return 1;
}

int IsDoubleInterval(time_t t) { return IsDoubleInterval_GetInterval(t, nullptr, nullptr); }

struct tm *R_gmtime(const time_t *t, struct tm *tm) {
  return gmtime_r(t, tm);
}
struct tm *R_localtime(const time_t *t, struct tm *tm) {
  return localtime_r(t, tm);
}
