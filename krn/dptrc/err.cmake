# Error information (per-thread record, readers, network form, message
# file) and the dumps of byte buffers into a trace.
zor_module(zor_err
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/err.cpp
    ${CMAKE_CURRENT_LIST_DIR}/errrec.cpp
    ${CMAKE_CURRENT_LIST_DIR}/errpux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/errtrc.cpp
)
