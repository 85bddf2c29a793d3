# Error information and dumps.
zor_test(test_err
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/err_test.cpp
  DEPS zor_err
  LABELS unit)

# The network form between threads (also under ThreadSanitizer).
zor_test(test_err_net
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/err_net_test.cpp
  DEPS zor_err
  LABELS concurrency unit)

zor_test(test_pr
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pr_test.cpp
  DEPS zor_err
  LABELS unit)

# Parsers of outside bytes: the peer's error information, the message file
# with its templates, and the masking dump of gateway messages.
zor_fuzz(fuzz_err_netint SOURCES ${CMAKE_SOURCE_DIR}/fuzz/err_netint_fuzz.cpp DEPS zor_err)
zor_fuzz(fuzz_err_msg SOURCES ${CMAKE_SOURCE_DIR}/fuzz/err_msg_fuzz.cpp DEPS zor_err)
zor_fuzz(fuzz_pr_appc SOURCES ${CMAKE_SOURCE_DIR}/fuzz/pr_appc_fuzz.cpp DEPS zor_err)
