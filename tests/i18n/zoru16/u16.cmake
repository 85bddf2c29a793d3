# Tests, oracles and fuzz target of the UTF-16 library.
# test_u16: strings against the narrow bounded functions, UTF-8 conversion
# against Python's codecs, environment arrays, diagnostics goldens.
zor_test(test_u16
  SOURCES u16_str_test.cpp u16_ctype_test.cpp u16_utf8_test.cpp u16_diag_test.cpp
  DEPS zor_u16 zor_str
  LABELS unit)

zor_test(test_u16_thr
  SOURCES u16_thread_test.cpp
  DEPS zor_u16
  LABELS unit concurrency)

# ICU is the oracle of the character tables and the string functions; only
# these tests and the table generator link it, never the library.
find_package(ICU QUIET COMPONENTS uc i18n)
if(ICU_FOUND AND NOT ZOR_BUILD_KIND STREQUAL "fuzz")
  add_executable(u16ctype_gen ${CMAKE_SOURCE_DIR}/i18n/zoru16/gen/u16ctype_gen.cpp)
  target_link_libraries(u16ctype_gen PRIVATE ICU::uc)
  zor_test(test_u16_icu
    SOURCES u16_icu_test.cpp
    DEPS zor_u16 ICU::uc
    LABELS unit)
  if(TARGET test_u16_icu)
    add_dependencies(test_u16_icu u16ctype_gen)
    target_compile_definitions(test_u16_icu PRIVATE
      U16CTYPE_GEN="$<TARGET_FILE:u16ctype_gen>")
  endif()
endif()

zor_fuzz(fuzz_u16_utf8
  SOURCES ${CMAKE_SOURCE_DIR}/fuzz/u16_utf8_fuzz.cpp
  DEPS zor_u16)

zor_bench(bench_u16
  SOURCES ${CMAKE_SOURCE_DIR}/bench/u16_bench.cpp
  DEPS zor_u16)
