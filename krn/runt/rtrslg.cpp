// System-log entry points: time stamps, their check, the monitoring
// callback and the module name of a what-string.
#include <ctime>
#include <iterator>

#include "krn/rscp/core/rscpint.h"
#include "krn/runt/runt.h"
#include "krn/uxport/contloct.h"
#include "zorclock.h"
#include "zorresult.h"
#include "zoruc.h"

namespace {

// Writes and checks 16-digit time stamps, fills duration fields with zeros, forwards monitoring
// reports to one stored callback and extracts module names. The stamp functions work on
// fixed-width fields without a terminator, so callers supply the full width. The callback is
// shared by the whole process, while module names go into a store per thread.
RSLG_MONI_FUNC moniCallback = nullptr;

void Zeros(ZOR_UC *field, int width) {
  for (int i = 0; i < width; ++i) field[i] = cU('0');
}

bool In(ZOR_UC c, ZOR_UC lo, ZOR_UC hi) { return c >= lo && c <= hi; }

}  // namespace

void rslgtdd_dura_by_days(ZOR_UC *field) { Zeros(field, 12); }
void rslgtdbh_dura_by_hours(ZOR_UC *field) { Zeros(field, 12); }
void rslgtsub(ZOR_UC *field) { Zeros(field, 12); }
void rslgtdadd(ZOR_UC *field) { Zeros(field, 16); }

void rslgtstamp(ZOR_UC *stamp) {
  time_t now = ZorWallSec();
  struct tm tm {};
  if (localtime_cont_r(&now, &tm) == nullptr) {
    Zeros(stamp, 16);
    return;
  }
  // The century digit is computed: 2024 gives 24 / 100 = 0 and "2024", 2107 gives 1 and "2107".
  int year = tm.tm_year + 1900;
  ZOR_UC buf[32];
  if (year < 2000)
    snprintf_sUc(buf, std::size(buf), cU("19%02d"), year % 100);
  else
    snprintf_sUc(buf, std::size(buf), cU("2%c%02d"), '0' + (year - 2000) / 100 % 10, year % 100);
  // Starts at buf + 4, over the terminator of the year. 5 March 2024, 07:08:09 becomes
  // 2024030507080900.
  snprintf_sUc(buf + 4, std::size(buf) - 4, cU("%02d%02d%02d%02d%02d00"), tm.tm_mon + 1, tm.tm_mday,
               tm.tm_hour, tm.tm_min, tm.tm_sec);
  rscpFill(stamp, 16, buf, 16);
}

// Tests each digit's range, not the calendar: month 19 passes, month 20 fails. A terminator in a
// shorter text fails its range and ends the reading there.
int rslgtch(const ZOR_UC *s) {
  const ZOR_UC d0 = cU('0'), d9 = cU('9');
  bool ok = In(s[0], d0, cU('2')) && In(s[1], d0, d9) && In(s[2], d0, d9) && In(s[3], d0, d9) &&
            In(s[4], d0, cU('1')) && In(s[5], d0, d9) && In(s[6], d0, cU('3')) &&
            In(s[7], d0, d9) && In(s[8], d0, cU('2')) && In(s[9], d0, d9) &&
            In(s[10], d0, cU('5')) && In(s[11], d0, d9) && In(s[12], d0, cU('5')) &&
            In(s[13], d0, d9) && s[14] == d0 && s[15] == d0;
  return ok ? 1 : 0;
}

int AlRslgSupplyFunct(RSLG_MONI_FUNC callback) {
  // Storing null switches the reports off again.
  moniCallback = callback;
  return 0;
}

int RslgMoniReport(void *a1, void *a2, void *a3, void *a4, void *a5, void *a6) {
  if (moniCallback != nullptr) moniCallback(a1, a2, a3, a4, a5, a6);
  return 0;
}

namespace {
// ModulnameFromWhatstring's name: valid until the calling thread's next
// call, and after the thread ended until a later thread takes its slot.
struct ModuleName {
  ZOR_UC text[9];
};
ZorLasting<ZorResultStore<ModuleName>> gModuleName;
}  // namespace

const ZOR_UC *ModulnameFromWhatstring(const ZOR_UC *what) {
  ModuleName *mine = gModuleName.value.MineOrNull();
  if (mine == nullptr) return cU("?modul?");
  // The result may point into what itself, so what must live as long as the name is used.
  return rscpeModuleName(what, mine->text, true);
}
