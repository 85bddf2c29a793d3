# Tests of the trace writer, log lines and trace administration.
zor_test(test_dptrc_writer SOURCES ${CMAKE_CURRENT_LIST_DIR}/dptrc_writer_test.cpp DEPS zor_dptrc LABELS unit)
