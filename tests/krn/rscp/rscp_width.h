// What the width of the system character changes in the converter's
// answers, stated once for every suite. Where system characters are 16
// bits wide the process code page is UTF-16 little-endian, "4103" (it is
// also the user's using code page and the default database code page when
// nothing else is set); and the cache block's header and lookup rows are
// longer, so its T1 tables begin kT1Shift tables later.
#pragma once

namespace rscptest {

#if ZOR_UC_WIDTH == 16
inline constexpr const char *kProcessCp = "4103";
inline constexpr long kT1Shift = 6;
#else
inline constexpr const char *kProcessCp = "1100";
inline constexpr long kT1Shift = 0;
#endif

}  // namespace rscptest
