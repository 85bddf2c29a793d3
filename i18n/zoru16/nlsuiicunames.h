// The ICU 4.0 entry points the Windows loader binds, by group, in binding
// order (every name carries the suffix "_4_0" in the libraries). Shared by
// the loader and the test libraries that stand in for ICU.
#pragma once

// clang-format off
#define NLSUI_ICU_CORE(X)                                                                              \
  X(u_versionToString) X(u_errorName) X(u_getVersion) X(u_getUnicodeVersion) X(u_charType)             \
  X(u_getIntPropertyValue) X(u_charDirection) X(u_getPropertyEnum) X(u_getPropertyValueName)           \
  X(u_setMemoryFunctions) X(u_init) X(u_cleanup) X(uenum_unext) X(uenum_count) X(u_strToUpper)
// Classification and case: the order of binding, not of the ctype table.
#define NLSUI_ICU_CLASS(X)                                                                             \
  X(u_isalnum) X(u_isalpha) X(u_iscntrl) X(u_islower) X(u_isprint) X(u_isspace) X(u_isupper)          \
  X(u_toupper) X(u_tolower)
#define NLSUI_ICU_BIDI(X)                                                                              \
  X(ubidi_open) X(ubidi_close) X(ubidi_setInverse) X(ubidi_setPara) X(ubidi_writeReordered)            \
  X(ubidi_getLogicalMap) X(ubidi_getVisualMap) X(ubidi_getLevelAt) X(u_charMirror)
#define NLSUI_ICU_SHAPE(X) X(u_shapeArabic)
#define NLSUI_ICU_NORM(X)                                                                              \
  X(unorm_normalize) X(unorm_quickCheck) X(unorm_quickCheckWithOptions) X(unorm_isNormalized)          \
  X(unorm_isNormalizedWithOptions) X(unorm_next) X(unorm_previous) X(unorm_concatenate) X(unorm_compare)
#define NLSUI_ICU_BRK(X)                                                                               \
  X(ubrk_open) X(ubrk_openRules) X(ubrk_safeClone) X(ubrk_close) X(ubrk_setText) X(ubrk_current)       \
  X(ubrk_next) X(ubrk_previous) X(ubrk_first) X(ubrk_last) X(ubrk_preceding) X(ubrk_following)         \
  X(ubrk_getAvailable) X(ubrk_countAvailable) X(ubrk_isBoundary) X(ubrk_getRuleStatus)                 \
  X(ubrk_getLocaleByType) X(uloc_getDefault)
#define NLSUI_ICU_IDNA(X)                                                                              \
  X(uidna_toASCII) X(uidna_toUnicode) X(uidna_IDNToASCII) X(uidna_IDNToUnicode) X(uidna_compare)
// The i18n library's groups.
#define NLSUI_ICU_COLL(X)                                                                              \
  X(ucol_open) X(ucol_strcoll) X(ucol_close) X(ucol_setStrength) X(ucol_getSortKey) X(ucol_getLocaleByType)
#define NLSUI_ICU_TRANS(X)                                                                             \
  X(utrans_openU) X(utrans_openInverse) X(utrans_close) X(utrans_getUnicodeID) X(utrans_setFilter)      \
  X(utrans_countAvailableIDs) X(utrans_openIDs) X(utrans_transUChars)
#define NLSUI_ICU_CAL(X)                                                                               \
  X(ucal_getAvailable) X(ucal_countAvailable) X(ucal_open) X(ucal_close) X(ucal_set) X(ucal_setDate)   \
  X(ucal_get) X(ucal_getMillis) X(ucal_setMillis)

// Every name of the common library and of the i18n library.
#define NLSUI_ICU_COMMON_NAMES(X)                                                                      \
  NLSUI_ICU_CORE(X) NLSUI_ICU_CLASS(X) NLSUI_ICU_BIDI(X) NLSUI_ICU_SHAPE(X) NLSUI_ICU_NORM(X)          \
  NLSUI_ICU_BRK(X) NLSUI_ICU_IDNA(X)
#define NLSUI_ICU_I18N_NAMES(X) NLSUI_ICU_COLL(X) NLSUI_ICU_TRANS(X) NLSUI_ICU_CAL(X)
// clang-format on
