// A stand-in for ICU 4.0's common library: the entry points the loader
// binds, with classification and case from the project's own Unicode
// tables (not from the library's character functions, which ask this
// library); case mapping asks the stand-in data library whether its data
// works. Built without ICUSTUB_NO_CORE_NAME unless a core name is to miss.
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "i18n/zoru16/nlsuiicunames.h"
#include "i18n/zoru16/u16ctab.h"

#define ICU_EXPORT extern "C" __declspec(dllexport)

extern "C" __declspec(dllimport) int icustub_data_ok(void);

ICU_EXPORT void u_getVersion_4_0(uint8_t v[4]) {
  v[0] = 4;
  v[1] = 0;
  v[2] = 1;
  v[3] = 0;
}
ICU_EXPORT void u_getUnicodeVersion_4_0(uint8_t v[4]) {
  v[0] = 5;
  v[1] = 1;
  v[2] = 0;
  v[3] = 0;
}
ICU_EXPORT void u_versionToString_4_0(const uint8_t *v, char *out) {
  snprintf(out, 20, "%u.%u.%u", v[0], v[1], v[2]);
}
ICU_EXPORT int u_errorName_4_0(void) { return 0; }
#ifndef ICUSTUB_NO_CORE_NAME
ICU_EXPORT int u_charType_4_0(void) { return 0; }
#endif
ICU_EXPORT int u_getIntPropertyValue_4_0(void) { return 0; }
ICU_EXPORT int u_charDirection_4_0(void) { return 0; }
ICU_EXPORT int u_getPropertyEnum_4_0(void) { return 0; }
ICU_EXPORT int u_getPropertyValueName_4_0(void) { return 0; }
ICU_EXPORT int u_setMemoryFunctions_4_0(void) { return 0; }
ICU_EXPORT int u_init_4_0(void) { return 0; }
ICU_EXPORT int u_cleanup_4_0(void) { return 0; }
ICU_EXPORT int uenum_unext_4_0(void) { return 0; }
ICU_EXPORT int uenum_count_4_0(void) { return 0; }
ICU_EXPORT int u_strToUpper_4_0(void) { return 0; }

ICU_EXPORT int8_t u_isalnum_4_0(int32_t c) { return u16tab_isalnum(c) != 0; }
ICU_EXPORT int8_t u_isalpha_4_0(int32_t c) { return u16tab_isalpha(c) != 0; }
ICU_EXPORT int8_t u_iscntrl_4_0(int32_t c) { return u16tab_iscntrl(c) != 0; }
ICU_EXPORT int8_t u_islower_4_0(int32_t c) { return u16tab_islower(c) != 0; }
ICU_EXPORT int8_t u_isprint_4_0(int32_t c) { return u16tab_isprint(c) != 0; }
ICU_EXPORT int8_t u_isspace_4_0(int32_t c) { return u16tab_isspace(c) != 0; }
ICU_EXPORT int8_t u_isupper_4_0(int32_t c) { return u16tab_isupper(c) != 0; }
// Case mapping first calls the test program's probe, when it has one, so
// that the test sees the loader's state while ICU runs.
ICU_EXPORT int32_t u_toupper_4_0(int32_t c) {
  auto probe = reinterpret_cast<void (*)(void)>(
      GetProcAddress(GetModuleHandleW(nullptr), "icustub_case_probe"));
  if (probe != nullptr) probe();
  return icustub_data_ok() ? u16tab_toupper(c) : c;
}
ICU_EXPORT int32_t u_tolower_4_0(int32_t c) { return icustub_data_ok() ? u16tab_tolower(c) : c; }

// The groups bound only to check that the installation is complete.
#define ICUSTUB_ENTRY(n) \
  ICU_EXPORT int n##_4_0(void) { return 0; }
NLSUI_ICU_BIDI(ICUSTUB_ENTRY)
NLSUI_ICU_SHAPE(ICUSTUB_ENTRY)
NLSUI_ICU_NORM(ICUSTUB_ENTRY)
NLSUI_ICU_BRK(ICUSTUB_ENTRY)
NLSUI_ICU_IDNA(ICUSTUB_ENTRY)
