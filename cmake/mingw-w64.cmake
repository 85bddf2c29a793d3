# Cross build of the Windows DLL and its test programs with mingw-w64 (the
# posix thread model, for std::thread, std::mutex and std::call_once). The
# test programs run under wine through CTest's emulator; the tree sets the
# system character to 16 bits as the Windows build has it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(zor_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${zor_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${zor_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${zor_triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${zor_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The C++ run-time and winpthread go into every program and the DLL, so
# nothing beside them has to be found at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
find_program(ZOR_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ZOR_WINE})
set(ZOR_UC_WIDTH 16 CACHE STRING "bits of the system character ZOR_UC: 8|16")
