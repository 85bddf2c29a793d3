# The exported functions of com.zor.conn.rfc.engine.Compress.
find_package(JNI REQUIRED)
zor_module(zor_csjni
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/csjni.cpp
  DEPS zor_cs zor_jmarsh zor_dptrc
)
if(TARGET zor_csjni)
  target_include_directories(zor_csjni PUBLIC ${JNI_INCLUDE_DIRS})
endif()
