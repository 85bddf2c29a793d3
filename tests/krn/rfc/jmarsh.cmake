# Java marshalling: the converter routine as a unit test, a fuzz target for
# the modified UTF-8 decoder, and a test-only JNI library through which the
# Java test MarshalTest drives the functions in a real JVM.
zor_test(test_jmarsh_cp SOURCES ${CMAKE_CURRENT_LIST_DIR}/jmarsh_cp_test.cpp DEPS zor_jmarsh LABELS unit)
zor_fuzz(fuzz_kiv3_jmarsh SOURCES ${CMAKE_SOURCE_DIR}/fuzz/kiv3_jmarsh_fuzz.cpp DEPS zor_jmarsh)

if(TARGET zor_jmarsh AND TARGET zorkiv3)
  add_library(zorjmprobe SHARED ${CMAKE_CURRENT_LIST_DIR}/jmarsh_probe.cpp)
  target_link_libraries(zorjmprobe PRIVATE zor_jmarsh)
  target_link_options(zorjmprobe PRIVATE -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/zorkiv3.map)
  set_target_properties(zorjmprobe PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/jnitest)
  set_property(GLOBAL APPEND PROPERTY ZOR_JNI_TEST_LIBS zorjmprobe)
endif()
