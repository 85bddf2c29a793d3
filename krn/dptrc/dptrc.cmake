# The trace writer, log lines, trace files and the trace administration.
zor_module(zor_dptrc
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/dptrcstub.cpp
)
