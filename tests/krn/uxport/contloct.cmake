# Continuous local time, checked in a zone with daylight saving time.
zor_test(test_contloct
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/contloct_test.cpp
  DEPS zor_contloct
  LABELS concurrency unit)
