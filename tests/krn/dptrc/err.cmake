# Error information and dumps.
zor_test(test_err
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/err_test.cpp
  DEPS zor_err
  LABELS unit)

# The network form between threads (also under ThreadSanitizer).
zor_test(test_err_net
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/err_net_test.cpp
  DEPS zor_err
  LABELS unit concurrency)

zor_test(test_pr
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pr_test.cpp
  DEPS zor_err
  LABELS unit)
