# The exported functions of com.zor.conn.rfc.engine.Compress.
find_package(Java 17 COMPONENTS Development)
if(NOT JAVA_HOME AND NOT DEFINED ENV{JAVA_HOME} AND Java_JAVAC_EXECUTABLE)
  # Debian's JDK lives behind /usr/bin/javac; FindJNI needs its home. This
  # fragment may run before the marshalling module's, so it finds it itself.
  get_filename_component(zor_javac "${Java_JAVAC_EXECUTABLE}" REALPATH)
  get_filename_component(zor_jdk_bin "${zor_javac}" DIRECTORY)
  get_filename_component(JAVA_HOME "${zor_jdk_bin}" DIRECTORY)
endif()
find_package(JNI REQUIRED)
zor_module(zor_csjni
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/csjni.cpp
  DEPS zor_cs zor_jmarsh zor_dptrc
)
if(TARGET zor_csjni)
  target_include_directories(zor_csjni PUBLIC ${JNI_INCLUDE_DIRS})
endif()
