# Blank-padded fixed fields and raw-byte case functions.
zor_module(zor_strf
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/strf.cpp
    ${CMAKE_CURRENT_LIST_DIR}/strfcase.cpp
)
