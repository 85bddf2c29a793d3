# The UTF-16 library's formatted output and input, its stdio over UTF-8
# streams, number parsing and the C-library wrappers with UTF-16 arguments.
# XDR strings come from libtirpc (the C library carries no XDR any more).
zor_module(zor_u16fmt
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/u16printf.cpp
    ${CMAKE_CURRENT_LIST_DIR}/u16stdio.cpp
    ${CMAKE_CURRENT_LIST_DIR}/u16num.cpp
    ${CMAKE_CURRENT_LIST_DIR}/u16scanf.cpp
    ${CMAKE_CURRENT_LIST_DIR}/u16scanfver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nlsui_clib.cpp
    ${CMAKE_CURRENT_LIST_DIR}/nlsui_clibnet.cpp
  DEPS zor_u16 zor_str
  SYSLIBS tirpc
)
if(TARGET zor_u16fmt)
  target_include_directories(zor_u16fmt PUBLIC /usr/include/tirpc)
endif()
