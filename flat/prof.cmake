# Profile-parameter store, its built-in table and the terminal status record.
# pfdefaults.cpp is generated from pfdefaults.tsv by gen_pfdefaults.py and
# kept in the tree; the test prof_table checks that the two agree.
zor_module(zor_prof
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/pfmsg.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pfstore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pfsubst.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pffile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pfargv.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pfpux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pfdefaults.cpp
    ${CMAKE_CURRENT_LIST_DIR}/pfdstab.cpp
    ${CMAKE_CURRENT_LIST_DIR}/termst.cpp
  DEPS zor_port
)
