# Tests, fuzz target and benchmark of the bounded string functions and the
# character primitives.
zor_test(test_str
  SOURCES str_rfb_test.cpp str_chr_test.cpp
  DEPS zor_str
  LABELS unit concurrency)

zor_fuzz(fuzz_str_utf8
  SOURCES ${CMAKE_SOURCE_DIR}/fuzz/str_utf8_fuzz.cpp
  DEPS zor_str)

zor_bench(bench_str
  SOURCES ${CMAKE_SOURCE_DIR}/bench/str_bench.cpp
  DEPS zor_str)
