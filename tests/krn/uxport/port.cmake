# Tests of the portability functions.
zor_test(test_port
  SOURCES port_test.cpp
  DEPS zor_port
  LABELS unit concurrency)

# The library's poll, resolver and ttyname forms carry private names.
if(TARGET zorkiv3 AND TARGET zor_thr)
  add_test(NAME port_private_names
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/port_private_names.sh
            $<TARGET_FILE:zor_port> $<TARGET_FILE:zor_thr> $<TARGET_FILE:zorkiv3>)
  set_tests_properties(port_private_names PROPERTIES LABELS unit)
endif()
