# The trace writer, log lines, trace files and the trace administration.
zor_module(zor_dptrc
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/dptrc.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dptrcpat.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dptrclock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dptrcpux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dplog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ctrc.cpp
  DEPS zor_thr zor_contloct
)
