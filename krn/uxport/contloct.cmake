# Continuous local time: local time without jumps back at DST switches.
zor_module(zor_contloct
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/contloct.cpp
)
