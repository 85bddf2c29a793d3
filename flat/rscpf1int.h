// The F1 filter's tables (not for callers): generated maps and character-set
// tables (rscpf1tab.cpp, by gen_f1maps.py) and the entry type they share
// with rscpf1.cpp.
#pragma once

#include "flat/rscpf1.h"

namespace rscpf1 {

// Entry codes besides a map: 0 no_op, 8 sorry, 16 Multibytes, 32 is_subset.
constexpr int F1_MAP = -1;

struct Entry {
  int code;            // F1_MAP with map set, else one of the codes above
  unsigned char *map;  // 256 bytes, or null
  const char *text;
};

struct MapInfo {
  const char *name;
  unsigned char *map;
  const char *text;
};

extern const MapInfo kMaps[];
extern const int kMapCount;

extern Entry tab_w_europ[225], tab_e_europ[225], tab_turk5[225], tab_hebrew[225], tab_greece[225],
    tab_cyril[225], tab_japan[225], tab_china_gbk[225], tab_china_big5[225], tab_korea[225],
    tab_thail[225], tab_unicode[225], tab_n_europ[225], tab_arab[225], tab_7bit_charset[225],
    tab_e7_europ[225], tab_china_80[225];

}  // namespace rscpf1

// The maps of the explicit pairs.
extern unsigned char t_0410_to_1180[256], t_1401_to_1180[256], t_1404_to_1180[256];
