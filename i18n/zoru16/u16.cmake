# The UTF-16 library: strings on 16-bit units, character classes and case,
# UTF-8 conversion, converted command line and environment, diagnostics.
# The class and case tables are generated from the Unicode data by
# gen/u16ctype_gen.cpp (tests/i18n/zoru16 checks them against ICU); the
# library itself needs no ICU.
zor_module(zor_u16
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/u16str.cpp
    ${CMAKE_CURRENT_LIST_DIR}/u16ctype.cpp
    ${CMAKE_CURRENT_LIST_DIR}/u16ctype_tab.cpp
    ${CMAKE_CURRENT_LIST_DIR}/u16diag.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nlsui.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nlsuiutf8.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nlsuicase.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nlsuipux.cpp
  DEPS zor_str
)
