# Code-page layer: names, hooks, error records and reports, cache block.
zor_test(test_rscp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/rscpnm_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rscph_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rscpe_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rscpmc_test.cpp
  DEPS zor_rscp zor_runt zor_contloct
  # A fixed zone for the time stamp; the out-of-memory case needs malloc to
  # answer null under AddressSanitizer too.
  ENV "TZ=CET-1CEST,M3.5.0,M10.5.0/3"
      "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1")
zor_test(test_rscp_concurrency
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rscpmc_concurrency_test.cpp
  DEPS zor_rscp
  LABELS concurrency)
