# Error information and dumps.
zor_test(test_err
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/err_test.cpp
  DEPS zor_err
  LABELS unit)
