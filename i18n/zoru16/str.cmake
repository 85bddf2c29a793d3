# Bounded string functions and character primitives of the 8-bit build.
zor_module(zor_str
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/strrfb.cpp
    ${CMAKE_CURRENT_LIST_DIR}/chrprim.cpp
    ${CMAKE_CURRENT_LIST_DIR}/chrring.cpp
    ${CMAKE_CURRENT_LIST_DIR}/chrtab.cpp
  DEPS zor_thr
)
