# Helpers every folder uses to declare its module, tests, fuzz targets and
# benchmarks. A folder never touches another folder's CMakeLists.txt.

set(ZOR_WITH_TESTS ON)
# Width of the system character ZOR_UC: 8 (char, the POSIX build) or 16
# (UTF-16 units, as the Windows build has it). A 16-bit tree on Linux builds
# the portable sources and runs their unit suites to keep the code base
# width-clean; it makes no shared library, Java, fuzz or benchmark targets.
set(ZOR_UC_WIDTH 8 CACHE STRING "bits of the system character ZOR_UC: 8|16")
set_property(CACHE ZOR_UC_WIDTH PROPERTY STRINGS 8 16)
if(NOT ZOR_UC_WIDTH STREQUAL "8" AND NOT ZOR_UC_WIDTH STREQUAL "16")
  message(FATAL_ERROR "ZOR_UC_WIDTH must be 8 or 16, not ${ZOR_UC_WIDTH}")
endif()
add_compile_definitions(ZOR_UC_WIDTH=${ZOR_UC_WIDTH})
# What a module that calls the system-text functions of include/zoruc.h links.
if(ZOR_UC_WIDTH STREQUAL "16")
  set(ZOR_UC_LIBS zor_u16fmt zor_u16 zor_str)
else()
  set(ZOR_UC_LIBS zor_str)
endif()
option(ZOR_WERROR "treat compiler warnings as errors (CI turns it on)" OFF)
set(ZOR_FUZZ_SECONDS 3 CACHE STRING "seconds of new inputs per fuzz target in CTest")
find_package(Threads REQUIRED)
if(WIN32)
  # The Windows tree is the cross build: GoogleTest comes from its sources,
  # built with the same compiler, and the system character is 16 bits.
  if(NOT ZOR_UC_WIDTH STREQUAL "16")
    message(FATAL_ERROR "the Windows build has a 16-bit system character")
  endif()
  # The C run time's reentrant time functions under their POSIX names
  # (localtime_r over localtime_s, ...).
  add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(t IN ITEMS gtest gtest_main gmock gmock_main)
    target_compile_options(${t} PRIVATE -w)
    if(NOT TARGET GTest::${t})
      add_library(GTest::${t} ALIAS ${t})
    endif()
  endforeach()
  set(GTest_FOUND TRUE)
else()
  find_package(GTest)
endif()
find_package(benchmark QUIET)
include(GoogleTest)

# The trees link a few hundred test programs each; mold does it in half GNU
# ld's CPU time and half its wall time on two cores (the shared object's
# version script and -z defs hold as with ld). Code and data on pages of
# their own, as GNU ld lays them out here: without it mold 1.10 may start
# the read-only-after-relocation range of a program whose thread-local data
# is all zero in the unmapped page before its data, and the program does
# not load. GNU ld where mold is not installed.
if(NOT WIN32)
  find_program(ZOR_MOLD ld.mold)
  if(ZOR_MOLD)
    add_link_options(-fuse-ld=mold LINKER:-z,separate-code)
  endif()
endif()

# Every target of the tree gets the same warnings: modules, tests, fuzz
# targets, benchmarks, generators and the shared library. A dropped result
# of a [[nodiscard]] function (a cut, a short write, a failed close, a
# refusal) is an error in every tree, -Werror or not (gcc, clang and
# mingw-w64 all name it unused-result).
set(ZOR_WARN -Wall -Wextra -Wshadow -Wformat=2 -Wno-unused-parameter -Werror=return-type
             -Werror=unused-result)
add_compile_options(${ZOR_WARN})
# clang flags three things gcc's same warnings leave alone: a format handed
# on as a va_list by a wrapper, a character constant as an index, and an
# unused constant at namespace scope.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-Wno-format-nonliteral -Wno-char-subscripts -Wno-unused-const-variable)
endif()
if(ZOR_WERROR)
  add_compile_options(-Werror)
endif()

# No folder of the checkout or of a build tree goes into a binary. __FILE__
# is the bare file name ("dl.cpp"): where it becomes the module or location
# of an error record or a trace line, that is a short name, never a path.
# The maps make every other file name the compiler writes (debug data)
# relative to the checkout, both for the absolute paths CMake hands the
# compiler and for the relative ones ccache hands it instead (CCACHE_BASEDIR);
# the build tree, inside the checkout, is checked first (gcc takes the last
# map that matches, clang the longest).
file(RELATIVE_PATH zor_src_rel ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
string(REGEX REPLACE "/$" "" zor_src_rel "${zor_src_rel}")
add_compile_options(-Wno-builtin-macro-redefined -D__FILE__=__FILE_NAME__
                    -ffile-prefix-map=${zor_src_rel}/= -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
                    -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)

if(ZOR_BUILD_KIND STREQUAL "asan")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  # The code under test at -O1: instrumented unoptimised code is both slower
  # to compile (a third more) and to run (the code-page and compression
  # suites spend minutes in it). Test programs stay unoptimised (below),
  # where -O1 would double their compile time.
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    add_compile_options(-O1)
  endif()
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # One sanitizer runtime per process, as gcc has it: test programs, the
    # shared library the JVM loads and the libraries tests load all use the
    # shared runtime, found through the run path.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
                    OUTPUT_VARIABLE zor_asan_rt OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(zor_asan_rt_dir ${zor_asan_rt} DIRECTORY)
    add_link_options(-shared-libasan -Wl,-rpath,${zor_asan_rt_dir})
    # gcc's name for "built with ASan", which the tests ask for.
    add_compile_definitions(__SANITIZE_ADDRESS__=1)
  endif()
elseif(ZOR_BUILD_KIND STREQUAL "tsan")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(ZOR_BUILD_KIND STREQUAL "fuzz")
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "the fuzz build needs clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# The standard headers nearly every module file reads (<atomic> alone
# brings in <string> and <system_error> in C++20) are half a small file's
# compile time: compiled once per tree, every module reuses them (modules
# share one set of flags). Not in the Windows tree, which compiles every
# module file as written and so still finds a file that uses a header it
# does not include (gcc's precompiled headers also save least there).
if(NOT WIN32)
  add_library(zor_std_pch OBJECT EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/empty.cpp)
  target_link_libraries(zor_std_pch PRIVATE Threads::Threads)
  target_precompile_headers(zor_std_pch PRIVATE
    <atomic> <cerrno> <climits> <cstdarg> <cstddef> <cstdint> <cstdio> <cstdlib> <cstring>
    <ctime> <mutex> <string> <string_view>)
  set_target_properties(zor_std_pch PROPERTIES CXX_COMPILER_LAUNCHER "")
endif()

# zor_module(<name> SOURCES ... [DEPS ...] [SYSLIBS ...])
# A static library of one folder. DEPS are other zor_* modules; cycles
# between modules are allowed (the linker repeats static archives).
function(zor_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;SYSLIBS" ${ARGN})
  add_library(${name} STATIC ${M_SOURCES})
  # The sanitizer-only trees build what their tests and fuzzers need, not
  # every module.
  if(ZOR_BUILD_KIND STREQUAL "tsan" OR ZOR_BUILD_KIND STREQUAL "fuzz"
     OR ZOR_UC_WIDTH STREQUAL "16")
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
  target_link_libraries(${name} PUBLIC ${M_DEPS} ${M_SYSLIBS} Threads::Threads)
  if(TARGET zor_std_pch)
    target_precompile_headers(${name} REUSE_FROM zor_std_pch)
    set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER "${ZOR_TEST_LAUNCHER}")
  endif()
  set_property(GLOBAL APPEND PROPERTY ZOR_MODULES ${name})
  set_property(TARGET ${name} PROPERTY LINK_INTERFACE_MULTIPLICITY 4)
endfunction()

# The compile options of every test program (and of the precompiled
# GoogleTest header they share). GoogleTest's assertion macros are safe
# inside an unbraced if. Test programs are over half of an optimised tree's
# compile time and most of it is GoogleTest's expanded macros and templates:
# gcc compiles them at -Og an eighth faster than at -O1 (-O0 would lose the
# shared header, built with optimisation); the code under test keeps the
# tree's own optimisation. At -Og gcc cannot follow <regex>'s std::function
# members and calls them maybe uninitialized.
# In the ASan+UBSan trees the test programs' own code leaves out UBSan's
# checks, a third of its compile time there (every assertion's templates
# get them): the library, the JNI library, the test helpers built as
# libraries and the fuzz targets keep both sanitizers, and address checks
# still cover the buffers a test hands to the library and reads back.
set(ZOR_TEST_OPTIONS -Wno-dangling-else)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_BUILD_TYPE STREQUAL "Release")
  list(APPEND ZOR_TEST_OPTIONS -Og -Wno-maybe-uninitialized)
elseif(ZOR_BUILD_KIND STREQUAL "asan" AND CMAKE_BUILD_TYPE STREQUAL "Debug")
  list(APPEND ZOR_TEST_OPTIONS -O0)
endif()
if(ZOR_BUILD_KIND STREQUAL "asan")
  list(APPEND ZOR_TEST_OPTIONS -fno-sanitize=undefined)
endif()

# GoogleTest's headers are a third of a small test file's compile time:
# they are compiled once per tree, and every test program reuses them (its
# own flags are the same; extra macros of a test folder do not touch these
# headers). gcc then judges the standard library's code inlined into a test
# as if it were the test's own, and gcc 12 takes some std::string moves for
# writes out of bounds; tests build such strings with append.
if(GTest_FOUND AND NOT ZOR_BUILD_KIND STREQUAL "fuzz")
  add_executable(zor_gtest_pch EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/gtest_pch.cpp)
  target_compile_options(zor_gtest_pch PRIVATE ${ZOR_TEST_OPTIONS})
  target_link_libraries(zor_gtest_pch PRIVATE GTest::gtest GTest::gtest_main)
  target_precompile_headers(zor_gtest_pch PRIVATE <gtest/gtest.h>)
endif()
# Where test programs find the source folder without ZOR_SRC (run by
# hand): one object of every test program and benchmark, the only one
# compiled with the folder's name.
add_library(zor_test_source OBJECT EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/tests/lib/test_source.cpp)
target_compile_definitions(zor_test_source PRIVATE ZOR_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# The Windows tree's tmpfile() (tests/lib/win_tmpfile.cpp), compiled once
# for every test program there.
if(WIN32)
  add_library(zor_win_tmpfile OBJECT ${CMAKE_SOURCE_DIR}/tests/lib/win_tmpfile.cpp)
endif()
# ccache caches a file compiled with a precompiled header only when told
# to overlook the header's macros and time stamps; test files use neither
# __DATE__ nor __TIME__.
set(ZOR_TEST_LAUNCHER ${CMAKE_CXX_COMPILER_LAUNCHER})
if(ZOR_TEST_LAUNCHER MATCHES "ccache")
  set(ZOR_TEST_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros ${ZOR_TEST_LAUNCHER})
endif()
# The header itself (over 100 MB) is made anew in each tree, not cached.
if(TARGET zor_gtest_pch)
  set_target_properties(zor_gtest_pch PROPERTIES CXX_COMPILER_LAUNCHER "")
endif()

# Which labels of test this tree runs: the release tree every one, the
# ASan tree the unit and concurrency suites, the 16-bit tree the unit suites,
# the ThreadSanitizer tree the concurrency suites, the Windows tree the unit
# and concurrency suites under wine, the fuzz tree none.
if(ZOR_BUILD_KIND STREQUAL "fuzz")
  set(ZOR_TREE_LABELS)
elseif(ZOR_BUILD_KIND STREQUAL "tsan")
  set(ZOR_TREE_LABELS concurrency)
elseif(WIN32)
  set(ZOR_TREE_LABELS unit concurrency)
elseif(ZOR_UC_WIDTH STREQUAL "16")
  set(ZOR_TREE_LABELS unit)
elseif(ZOR_BUILD_KIND STREQUAL "asan")
  set(ZOR_TREE_LABELS unit concurrency)
else()
  set(ZOR_TREE_LABELS unit concurrency net java)
endif()

# What the tree runs, and so what the test command builds in every tree but
# the release one (which builds everything, benchmarks and programs
# included): the target zor_tree, made of the test programs of the tree's
# labels, the fuzz targets, and what tests run besides their own program
# (zor_tree_needs: a program or library named on a test's command line).
# A library a test program loads is that program's dependency already.
function(zor_tree_needs)
  set_property(GLOBAL APPEND PROPERTY ZOR_TREE_TARGETS ${ARGN})
endfunction()

# A test program that moves its clocks (tests/include/clockstep.h): time()
# and the steady clock's now() reach the program's own functions. Not in
# the Windows tree.
function(zor_clock_step name)
  if(TARGET ${name} AND NOT WIN32)
    target_link_options(${name} PRIVATE -Wl,--wrap=time
                        -Wl,--wrap=_ZNSt6chrono3_V212steady_clock3nowEv)
  endif()
endfunction()

# zor_test(<name> SOURCES ... DEPS ... [LABELS unit|concurrency|net|java ...]
#          [TIMEOUT s] [ENV VAR=value ...] [PER_CASE])
# One GoogleTest executable, built in the trees that run one of its labels
# (ZOR_TREE_LABELS); tests without a label count as unit.
function(zor_test name)
  cmake_parse_arguments(T "PER_CASE" "TIMEOUT" "SOURCES;DEPS;LABELS;ENV" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  set(wanted FALSE)
  foreach(l IN LISTS T_LABELS)
    if(NOT l MATCHES "^(unit|concurrency|net|java)$")
      message(FATAL_ERROR "${name}: no tree runs the label ${l}")
    endif()
    if(l IN_LIST ZOR_TREE_LABELS)
      set(wanted TRUE)
    endif()
  endforeach()
  if(NOT wanted)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  zor_tree_needs(${name})
  target_compile_options(${name} PRIVATE ${ZOR_TEST_OPTIONS})
  # The test files of one program compile as one unit: GoogleTest's header,
  # most of a small test file's compile time, is then read once per program.
  # A file whose file-local names meet another's is marked
  # SKIP_UNITY_BUILD_INCLUSION in its folder. gcc takes a fixture in a
  # file's anonymous namespace for one in a header that several units share
  # (-Wsubobject-linkage), which an included test file is not. Not in the
  # Windows tree, whose test files include the system's headers in orders
  # that do not mix.
  list(LENGTH T_SOURCES nsources)
  if(nsources GREATER 1 AND NOT WIN32)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
  # No test uses GoogleMock: it is neither linked nor precompiled.
  target_link_libraries(${name} PRIVATE ${T_DEPS} zor_test_source GTest::gtest GTest::gtest_main)
  if(WIN32)
    target_link_libraries(${name} PRIVATE zor_win_tmpfile)
  endif()
  # A test whose own flags make the header unusable compiles without it.
  if(TARGET zor_gtest_pch)
    target_precompile_headers(${name} REUSE_FROM zor_gtest_pch)
    target_compile_options(${name} PRIVATE -Wno-error=invalid-pch)
    set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER "${ZOR_TEST_LAUNCHER}")
  endif()
  set(per_case)
  if(T_PER_CASE)
    set(per_case PER_CASE)
  endif()
  zor_test_register(${name} "${T_LABELS}" ${T_TIMEOUT} "${T_ENV}" ${per_case})
endfunction()

# zor_test_register(<name> <labels> <timeout> <env> [PER_CASE]): how CTest
# runs a test program: one entry per case, or one per program where a
# program start costs as much as many a case.
function(zor_test_register name labels timeout extra_env)
  cmake_parse_arguments(R "PER_CASE" "" "" ${ARGN})
  set(env "ZOR_SRC=${CMAKE_SOURCE_DIR}" "ZOR_BIN=${CMAKE_BINARY_DIR}" ${extra_env})
  # Under wine each program start costs a good part of a second: one CTest
  # entry per program, not per test case.
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout}
                         ENVIRONMENT "${env}")
    return()
  endif()
  # Under ASan each program start costs about a third of a second of CPU
  # (shadow memory, the leak check at exit), as much as many a case: one
  # CTest entry per program there too, which leaves its cases' count in a
  # GoogleTest report for the test command. The release tree keeps a process
  # per case, so a case that leans on another's left-overs still shows there;
  # PER_CASE keeps it for programs whose cases need a fresh process each.
  if(ZOR_BUILD_KIND STREQUAL "asan" AND NOT R_PER_CASE)
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    math(EXPR timeout "${timeout} * 4")
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout}
      ENVIRONMENT "${env};GTEST_OUTPUT=xml:${CMAKE_BINARY_DIR}/gtest-cases/${name}.xml")
    return()
  endif()
  # A parameterised case is named by its suite's name generator, or by its
  # index: CMake's "pretty values" would put the printed parameter into the
  # name, and a struct without a printer prints as its raw bytes (pointers
  # among them), so that the name changed from run to run and ctest -R and
  # CI history lost the case.
  gtest_discover_tests(${name}
    NO_PRETTY_VALUES
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    TEST_LIST ${name}_TESTS)
  # gtest_discover_tests hands PROPERTIES on as a flat list, which loses every
  # label and variable after the first; set them in a file of our own that
  # CTest reads after the discovered tests.
  set(props ${CMAKE_CURRENT_BINARY_DIR}/${name}_props.cmake)
  file(WRITE ${props} "foreach(t IN LISTS ${name}_TESTS)\n"
    "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${labels}\" TIMEOUT ${timeout}\n"
    "    ENVIRONMENT \"${env}\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props})
endfunction()

# zor_fuzz(<name> SOURCES ... DEPS ... [INPUT_TIMEOUT s])
# A libFuzzer target; only the fuzz build makes it. Its source and its
# checked-in corpus (corpus/<name>) sit beside the tests of its folder;
# CTest runs it over the corpus and a few seconds of new inputs. An input
# that runs longer than INPUT_TIMEOUT seconds (default 10, wall clock) fails
# the run as a hang; a target whose inputs may rightly do much work in one
# call gets a longer one, so that a busy machine does not fail it.
function(zor_fuzz name)
  cmake_parse_arguments(F "" "INPUT_TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT F_INPUT_TIMEOUT)
    set(F_INPUT_TIMEOUT 10)
  endif()
  if(NOT ZOR_BUILD_KIND STREQUAL "fuzz" OR NOT ZOR_UC_WIDTH STREQUAL "8")
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  zor_tree_needs(${name})
  target_link_libraries(${name} PRIVATE ${F_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  set(work ${CMAKE_BINARY_DIR}/fuzz-work/${name})
  # libFuzzer stops once the whole seconds since its start exceed
  # -max_total_time, so that N runs for N+1 seconds: ask for one less.
  math(EXPR seconds "${ZOR_FUZZ_SECONDS} - 1")
  if(seconds LESS 1)
    set(seconds 1)
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
            sh -c "mkdir -p '${work}' && exec '$<TARGET_FILE:${name}>' -max_total_time=${seconds} -timeout=${F_INPUT_TIMEOUT} -rss_limit_mb=2048 '${work}' '${corpus}'")
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 120)
endfunction()

# zor_bench(<name> SOURCES ... DEPS ...): built with the tests, run by hand.
function(zor_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ZOR_BUILD_KIND STREQUAL "normal" OR NOT ZOR_UC_WIDTH STREQUAL "8"
     OR NOT TARGET benchmark::benchmark)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_DEPS} zor_test_source benchmark::benchmark
                        benchmark::benchmark_main)
endfunction()

# zor_jvm_bench(<name>): a benchmark made by zor_bench that starts a JVM in
# its process and calls the exports of the shared library through it
# (tests/lib/bench_jvm.h finds the classes and the library by the definitions).
function(zor_jvm_bench name)
  if(NOT TARGET ${name} OR NOT TARGET zorkiv3)
    return()
  endif()
  find_package(JNI REQUIRED)
  target_include_directories(${name} PRIVATE ${JNI_INCLUDE_DIRS})
  target_link_libraries(${name} PRIVATE ${JAVA_JVM_LIBRARY})
  target_compile_definitions(${name} PRIVATE ZOR_JAVA_CLASSES="${CMAKE_BINARY_DIR}/java/classes"
                             ZOR_LIB_DIR="$<TARGET_FILE_DIR:zorkiv3>")
  add_dependencies(${name} zorkiv3)
endfunction()

# The shared library: all modules, whole, behind a version script that
# leaves only the JNI entry points visible.
function(zor_shared_library)
  get_property(mods GLOBAL PROPERTY ZOR_MODULES)
  add_library(zorkiv3_static INTERFACE)
  target_link_libraries(zorkiv3_static INTERFACE ${mods})
  if(WIN32)
    # zorkiv3.dll: every module whole, exporting exactly the Java_* entry
    # points that the modules define (a module-definition file made from
    # their symbol tables at build time).
    set(def ${CMAKE_BINARY_DIR}/zorkiv3.def)
    set(archives)
    foreach(m IN LISTS mods)
      list(APPEND archives $<TARGET_FILE:${m}>)
    endforeach()
    add_custom_command(OUTPUT ${def}
      COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/jni_def.sh ${CMAKE_NM} ${def} ${archives}
      DEPENDS ${mods} ${CMAKE_SOURCE_DIR}/cmake/jni_def.sh VERBATIM)
    add_library(zorkiv3 SHARED ${CMAKE_SOURCE_DIR}/cmake/empty.cpp ${def})
    set_target_properties(zorkiv3 PROPERTIES PREFIX "")
    target_link_libraries(zorkiv3 PRIVATE -Wl,--whole-archive ${mods} -Wl,--no-whole-archive)
    target_link_options(zorkiv3 PRIVATE -Wl,--no-undefined)
    return()
  endif()
  if(ZOR_BUILD_KIND STREQUAL "fuzz" OR ZOR_BUILD_KIND STREQUAL "tsan"
     OR ZOR_UC_WIDTH STREQUAL "16")
    return()
  endif()
  add_library(zorkiv3 SHARED ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  target_link_libraries(zorkiv3 PRIVATE
    -Wl,--whole-archive ${mods} -Wl,--no-whole-archive
    Threads::Threads ${CMAKE_DL_LIBS})
  target_link_options(zorkiv3 PRIVATE
    -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/zorkiv3.map
    -Wl,--no-undefined -Wl,-z,defs)
  set_property(TARGET zorkiv3 APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/zorkiv3.map)
  # `cmake --install`: the library under lib, beside the jar under share/java.
  install(TARGETS zorkiv3 LIBRARY DESTINATION lib)
endfunction()
