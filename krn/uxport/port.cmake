# Portability functions: temporary files, host and service look-ups, poll.
zor_module(zor_port
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/port.cpp
    ${CMAKE_CURRENT_LIST_DIR}/portpux.cpp
)
