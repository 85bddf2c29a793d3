# The select sets of the socket interface: their own module beside zor_si.
if(TARGET zor_si AND TARGET zor_fi)
  zor_module(zor_sisel
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/siselidx.cpp ${CMAKE_CURRENT_LIST_DIR}/siselbase.cpp
            ${CMAKE_CURRENT_LIST_DIR}/siselpoll.cpp ${CMAKE_CURRENT_LIST_DIR}/siselmask.cpp
            ${CMAKE_CURRENT_LIST_DIR}/siselsel.cpp ${CMAKE_CURRENT_LIST_DIR}/siselselnt.cpp
            ${CMAKE_CURRENT_LIST_DIR}/siselimpl.cpp
    DEPS zor_si zor_fi zor_dptrc)
endif()
