# Tests of the fixed-field and raw-byte case functions.
zor_test(test_strf
  SOURCES strf_test.cpp
  DEPS zor_strf
  LABELS unit)
