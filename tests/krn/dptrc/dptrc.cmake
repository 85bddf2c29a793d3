# Tests of the trace writer, log lines and trace administration.
zor_test(test_dptrc_writer SOURCES ${CMAKE_CURRENT_LIST_DIR}/dptrc_writer_test.cpp DEPS zor_dptrc LABELS unit)
zor_test(test_dptrc_log SOURCES ${CMAKE_CURRENT_LIST_DIR}/dptrc_log_test.cpp DEPS zor_dptrc LABELS unit)
zor_test(test_ctrc_admin SOURCES ${CMAKE_CURRENT_LIST_DIR}/ctrc_admin_test.cpp DEPS zor_dptrc LABELS unit)
zor_test(test_dptrc_concurrency SOURCES ${CMAKE_CURRENT_LIST_DIR}/dptrc_concurrency_test.cpp DEPS zor_dptrc
         LABELS unit concurrency)
zor_bench(bench_dptrc SOURCES ${CMAKE_SOURCE_DIR}/bench/dptrc_bench.cpp DEPS zor_dptrc)
zor_fuzz(fuzz_dptrc_text SOURCES ${CMAKE_SOURCE_DIR}/fuzz/dptrc_text_fuzz.cpp DEPS zor_dptrc)
