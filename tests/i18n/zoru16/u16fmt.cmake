# Tests, fuzz targets and benchmark of the UTF-16 formatted output and
# input, the stream functions, number parsing and the C-library wrappers.
zor_test(test_u16fmt
  SOURCES u16fmt_printf_test.cpp u16fmt_scanf_test.cpp u16fmt_num_test.cpp u16stdio_test.cpp
          u16clib_test.cpp
  DEPS zor_u16fmt
  LABELS unit)
