# Java marshalling functions shared by every exported function. The module
# carries the JNI headers, so modules that depend on it can include jni.h.
find_package(Java 17 COMPONENTS Development)
if(NOT JAVA_HOME AND NOT DEFINED ENV{JAVA_HOME} AND Java_JAVAC_EXECUTABLE)
  # Debian's JDK lives behind /usr/bin/javac; FindJNI needs its home.
  get_filename_component(zor_javac "${Java_JAVAC_EXECUTABLE}" REALPATH)
  get_filename_component(zor_jdk_bin "${zor_javac}" DIRECTORY)
  get_filename_component(JAVA_HOME "${zor_jdk_bin}" DIRECTORY)
endif()
find_package(JNI REQUIRED)

zor_module(zor_jmarsh
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/jmarsh.cpp
    ${CMAKE_CURRENT_LIST_DIR}/jmarshcp.cpp
  DEPS zor_dptrc
)
if(TARGET zor_jmarsh)
  target_include_directories(zor_jmarsh PUBLIC ${JNI_INCLUDE_DIRS})
endif()
