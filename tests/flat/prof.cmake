# Tests of the profile-parameter store and the terminal status record.
set(_prof_dir ${CMAKE_CURRENT_LIST_DIR})
zor_test(test_prof_table SOURCES ${_prof_dir}/prof_table_test.cpp DEPS zor_prof LABELS unit)
zor_test(test_prof_store SOURCES ${_prof_dir}/prof_store_test.cpp DEPS zor_prof LABELS unit)
zor_test(test_prof_argv SOURCES ${_prof_dir}/prof_argv_test.cpp DEPS zor_prof LABELS unit)
zor_test(test_prof_concurrency SOURCES ${_prof_dir}/prof_concurrency_test.cpp DEPS zor_prof LABELS unit concurrency)
zor_test(test_prof_termst SOURCES ${_prof_dir}/prof_termst_test.cpp DEPS zor_prof LABELS unit)
