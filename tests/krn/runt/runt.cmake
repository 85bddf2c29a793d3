# Entry points of other kernel services.
zor_test(test_runt
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/runt_test.cpp
  DEPS zor_runt)
