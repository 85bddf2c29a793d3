# Error information (per-thread record, readers, network form, message
# file) and the dumps of byte buffers into a trace.
zor_module(zor_err
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/err.cpp
    ${CMAKE_CURRENT_LIST_DIR}/errrec.cpp
    ${CMAKE_CURRENT_LIST_DIR}/errread.cpp
    ${CMAKE_CURRENT_LIST_DIR}/errpr.cpp
    ${CMAKE_CURRENT_LIST_DIR}/errnet.cpp
    ${CMAKE_CURRENT_LIST_DIR}/errmsg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/errtrc.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pr.cpp
  DEPS zor_dptrc zor_str zor_thr zor_contloct
)
