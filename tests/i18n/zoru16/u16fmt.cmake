# Tests, fuzz targets and benchmark of the UTF-16 formatted output and
# input, the stream functions, number parsing and the C-library wrappers.
zor_test(test_u16fmt
  SOURCES u16fmt_printf_test.cpp u16fmt_scanf_test.cpp u16fmt_num_test.cpp u16stdio_test.cpp
          u16clib_test.cpp
  DEPS zor_u16fmt
  LABELS unit)

zor_fuzz(fuzz_u16fmt_scanf
  SOURCES ${CMAKE_SOURCE_DIR}/fuzz/u16fmt_scanf_fuzz.cpp
  DEPS zor_u16fmt)

zor_fuzz(fuzz_u16fmt_stream
  SOURCES ${CMAKE_SOURCE_DIR}/fuzz/u16fmt_stream_fuzz.cpp
  DEPS zor_u16fmt)

zor_bench(bench_u16fmt
  SOURCES ${CMAKE_SOURCE_DIR}/bench/u16fmt_bench.cpp
  DEPS zor_u16fmt)

zor_test(test_u16fmt_concurrency
  SOURCES u16fmt_concurrency_test.cpp
  DEPS zor_u16fmt
  LABELS concurrency)

zor_fuzz(fuzz_u16fmt_printf
  SOURCES ${CMAKE_SOURCE_DIR}/fuzz/u16fmt_printf_fuzz.cpp
  DEPS zor_u16fmt)
