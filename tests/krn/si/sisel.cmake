# Tests and benchmark of the select sets.
if(TARGET zor_sisel)
  zor_test(test_sisel
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sisel_vectors_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sisel_model_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/sisel_real_test.cpp
    DEPS zor_sisel zor_si zor_fi zor_dptrc
    LABELS unit net)
  zor_test(test_sisel_threads
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/sisel_threads_test.cpp
    DEPS zor_sisel zor_si zor_fi zor_dptrc
    LABELS concurrency net)
  zor_bench(bench_sisel SOURCES ${CMAKE_SOURCE_DIR}/bench/sisel_bench.cpp DEPS zor_sisel zor_si zor_fi zor_dptrc)
endif()
