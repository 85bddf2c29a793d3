// A stand-in for ICU 4.0's i18n library: its three groups, bound only.
#include "i18n/zoru16/nlsuiicunames.h"

#define ICUSTUB_ENTRY(n) \
  extern "C" __declspec(dllexport) int n##_4_0(void) { return 0; }
NLSUI_ICU_COLL(ICUSTUB_ENTRY)
NLSUI_ICU_TRANS(ICUSTUB_ENTRY)
NLSUI_ICU_CAL(ICUSTUB_ENTRY)
