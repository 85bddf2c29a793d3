// Every text the message-server client writes into a caller's sized buffer,
// swept over the sizes where a cut shows: a terminated text or a refusal,
// nothing behind the size.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "krn/ad/ad.h"
#include "krn/ms/msad.h"
#include "krn/ms/msint.h"
#include "krn/ms/msstat.h"
#include "tests/krn/ms/ms_testutil.h"
#include "tests/lib/sized_text.h"

namespace {

using Row = sizedtext::Row<ZOR_UC>;

// Each int becomes four bytes through MsIPut32, so {5, 2} gives the 8 bytes the two-part printer
// reads and {42, 0, 7, 0} the 16 bytes of the four-part one.
std::vector<ZOR_RAW> Counter(std::initializer_list<int> parts) {
  std::vector<ZOR_RAW> v;
  for (int p : parts) {
    ZOR_RAW b[4];
    MsIPut32(b, p);
    v.insert(v.end(), b, b + 4);
  }
  return v;
}

TEST(MsSizedText, ReportsNamesAndAnswersAtEverySize) {
  // The data is static because the rows' lambdas capture nothing and can only name objects of
  // static storage.
  static const std::vector<ZOR_RAW> two = Counter({5, 2}), four = Counter({42, 0, 7, 0});
  // A statistics record that is active, of version 3, with some counters.
  static std::vector<ZOR_RAW> stat(1276, 0);
  stat[0] = 1;
  stat[1] = 3;
  MsIPut32(&stat[4], 12);
  MsIPut32(&stat[20], 3);
  // Copies 25 characters without the literal's NUL; the zeroed record supplies the byte that ends
  // the text.
  memcpy(&stat[1216], "Tue Dec 15 10:00:00 2026\n", 25);
  static std::vector<ZOR_RAW> idle(1276, 0);
  idle[1] = 1;
  static MSXXLIST entry;
  memset(&entry, 0, sizeof entry);
  // The three names are filled to their last byte with no NUL, so the dump can find their end only
  // by the width of each field.
  for (ZOR_UC &c : entry.client) c = 'c';
  for (ZOR_UC &c : entry.host) c = 'h';
  for (ZOR_UC &c : entry.service) c = 's';
  entry.msgtypes = 3;
  entry.sys_service[0] = 5;
  static AD_REC profile;
  memset(&profile, 0, sizeof profile);
  const ZOR_UC *pv = cU("ZOR_RELEASE=753");
  // The NUL is not copied either; the memset before it leaves one behind the text.
  memcpyUc(profile.data, pv, strlenUc(pv));
  static const ZOR_RAW services[2] = {0x06, 0x01};
  // Each lambda hands on the size under test and turns the function's result into a bool; where
  // the result is not looked at, it returns true.
  const std::vector<Row> rows = {
      {"MsCnvtStatistik2Buffer, a report",
       [](ZOR_UC *b, size_t n) {
         // A new int for each call, because the function writes the used size back through the
         // pointer.
         int size = static_cast<int>(n);
         return MsCnvtStatistik2Buffer(stat.data(), b, &size) >= 1;
       }},
      {"MsCnvtStatistik2Buffer, not active",
       [](ZOR_UC *b, size_t n) {
         int size = static_cast<int>(n);
         return MsCnvtStatistik2Buffer(idle.data(), b, &size) >= 1;
       }},
      {"MsPrintICM15_2",
       [](ZOR_UC *b, size_t n) {
         MsPrintICM15_2(b, static_cast<int>(n), two.data(), cU("#error"));
         return true;
       }},
      {"MsPrintICM15_4",
       [](ZOR_UC *b, size_t n) {
         MsPrintICM15_4(b, static_cast<int>(n), four.data(), cU("#total requests"));
         return true;
       }},
      {"MsServiceText2",
       [](ZOR_UC *b, size_t n) {
         return MsServiceText2(services, 2, b, static_cast<int>(n)) != nullptr;
       }},
      {"MsIFormatCodeText",
       [](ZOR_UC *b, size_t n) {
         MsIFormatCodeText(b, n, MSENOTINIT);
         return true;
       }},
      {"MsISecHost",
       [](ZOR_UC *b, size_t n) {
         MsISecHost(cU("/H/host/S/3299/H/gw"), b, static_cast<int>(n));
         return true;
       }},
      {"MsDoIDumpClientEntry",
       [](ZOR_UC *b, size_t n) {
         int size = static_cast<int>(n);
         MsDoIDumpClientEntry(&entry, b, &size, 2, cU("> "));
         return true;
       }},
      {"MsAdProfileAnswer",
       [](ZOR_UC *b, size_t n) {
         return MsAdProfileAnswer(&profile, b, static_cast<int>(n)) == 0;
       }},
  };
  sizedtext::Sweep(rows);
}

}  // namespace
