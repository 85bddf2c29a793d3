# Profile-parameter store, its built-in table and the terminal status record.
zor_module(zor_prof
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pfmsg.cpp
)
