# Build helpers shared by every folder: a library, a test program, a benchmark
# or a fuzz target is one call each.

set(SANITIZE "OFF" CACHE STRING "OFF, address (with undefined) or thread")
option(FUZZ "Build libFuzzer targets (needs clang; implies SANITIZE=address)" OFF)

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

if(FUZZ)
  set(SANITIZE "address")
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

find_package(Threads REQUIRED)

enable_testing()

# GoogleTest from Debian's sources, so sanitizer builds instrument it too.
if(EXISTS /usr/src/googletest/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(t gtest gtest_main gmock gmock_main)
    if(TARGET ${t})
      target_compile_options(${t} PRIVATE -w)
    endif()
  endforeach()
else()
  find_package(GTest REQUIRED)
  add_library(gtest ALIAS GTest::gtest)
  add_library(gtest_main ALIAS GTest::gtest_main)
  add_library(gmock ALIAS GTest::gmock)
endif()

find_package(benchmark QUIET)

# Adds every folder matching GLOB (relative to the source root) that has a CMakeLists.txt.
function(solvane_add_subdirs pattern)
  file(GLOB dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${pattern})
  list(SORT dirs)
  foreach(d ${dirs})
    if(IS_DIRECTORY ${d} AND EXISTS ${d}/CMakeLists.txt)
      add_subdirectory(${d})
    endif()
  endforeach()
endfunction()

# Most of a test file's compile time went into GoogleTest's headers (and, in
# the programs of the windows, Qt's): the test programs share them precompiled,
# made once per build. A precompiled header the compiler finds unfit is
# ignored (the headers are then read as text), so a mismatch costs time only.
option(SOLVANE_TEST_PCH "Share precompiled GoogleTest (and Qt) headers among the test programs" ON)
set(SOLVANE_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h> <algorithm> <functional> <map> <memory> <string>
    <thread> <vector>)
set(SOLVANE_TEST_QT_PCH_HEADERS <QAction> <QApplication> <QCheckBox> <QCoreApplication> <QDialog> <QDir>
    <QDockWidget> <QElapsedTimer> <QEvent> <QFile> <QFileInfo> <QLabel> <QLayout> <QLineEdit> <QListWidget>
    <QMainWindow> <QMenu> <QMenuBar> <QObject> <QPointer> <QPushButton> <QSettings> <QSpinBox> <QStatusBar>
    <QString> <QTabWidget> <QTemporaryDir> <QTimer> <QToolBar> <QToolButton> <QWidget>)

# With ccache, files built on a precompiled header are cached only when it is
# sloppy about the header's macros and time stamps (the header is made just
# before them); only the test programs get that.
function(solvane_test_launcher target)
  if(CCACHE_PROGRAM)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime;${CCACHE_PROGRAM}")
  endif()
endfunction()

# The program a precompiled header is made for (never run), built as the test
# programs are, so that its header fits them.
function(solvane_test_pch_holder name)
  set(main ${CMAKE_BINARY_DIR}/solvane_pch/${name}.cpp)
  if(NOT EXISTS ${main})
    file(WRITE ${main} "int main() { return 0; }\n")
  endif()
  add_executable(${name} EXCLUDE_FROM_ALL ${main})
  target_link_libraries(${name} PRIVATE ${ARGN})
  target_compile_options(${name} PRIVATE -fPIC)
  solvane_test_launcher(${name})
endfunction()

function(solvane_test_pch target qt)
  if(NOT SOLVANE_TEST_PCH)
    return()
  endif()
  # Qt's users compile position-independent code (-fPIC), the other programs
  # -fPIE; a precompiled header fits only one: every test program takes -fPIC.
  target_compile_options(${target} PRIVATE -fPIC)
  if(qt)
    if(NOT TARGET solvane_test_pch_qt)
      find_package(Qt6 REQUIRED COMPONENTS Widgets)
      solvane_test_pch_holder(solvane_test_pch_qt gmock gtest Qt6::Widgets)
      target_precompile_headers(solvane_test_pch_qt PRIVATE ${SOLVANE_TEST_PCH_HEADERS} ${SOLVANE_TEST_QT_PCH_HEADERS})
    endif()
    target_link_libraries(${target} PRIVATE Qt6::Widgets)
    target_precompile_headers(${target} REUSE_FROM solvane_test_pch_qt)
  else()
    if(NOT TARGET solvane_test_pch)
      solvane_test_pch_holder(solvane_test_pch gmock gtest)
      target_precompile_headers(solvane_test_pch PRIVATE ${SOLVANE_TEST_PCH_HEADERS})
    endif()
    target_precompile_headers(${target} REUSE_FROM solvane_test_pch)
  endif()
endfunction()

# solvane_test(<area> SOURCES ... LIBS ... [ENV VAR=VALUE ...] [NO_MAIN] [QT_PCH])
# One GoogleTest program per area, registered with CTest under the area's name.
# QT_PCH: the program's files use Qt Widgets; they share Qt's headers precompiled too.
function(solvane_test area)
  cmake_parse_arguments(T "NO_MAIN;QT_PCH" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(test_${area} ${T_SOURCES})
  target_link_libraries(test_${area} PRIVATE ${T_LIBS} gmock gtest)
  if(NOT T_NO_MAIN)
    target_link_libraries(test_${area} PRIVATE gtest_main)
  endif()
  solvane_test_launcher(test_${area})
  solvane_test_pch(test_${area} "${T_QT_PCH}")
  add_test(NAME ${area} COMMAND test_${area})
  set(env "TMPDIR=${CMAKE_BINARY_DIR}/testtmp")
  list(APPEND env ${T_ENV})
  set_tests_properties(${area} PROPERTIES ENVIRONMENT "${env}"
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/testtmp)
endfunction()

# solvane_gl_tests(<test>...): tests whose programs draw with OpenGL (Mesa's
# llvmpipe), labelled "gl". Under ThreadSanitizer they run without its lock
# order checks: llvmpipe's code generator holds more locks at once than the
# checker can track, and stops the program. Their races are still checked;
# the other programs keep the lock order checks.
function(solvane_gl_tests)
  foreach(t ${ARGN})
    if(TEST ${t})
      set_property(TEST ${t} APPEND PROPERTY LABELS gl)
      if(SANITIZE STREQUAL "thread")
        set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT_MODIFICATION
                     "TSAN_OPTIONS=string_append::detect_deadlocks=0")
      endif()
    endif()
  endforeach()
endfunction()

# solvane_bench(<name> SOURCES ... LIBS ...): built, never run by the test command.
# A program with a main of its own ends it with benchrun::run (BenchRun.h).
function(solvane_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT benchmark_FOUND OR NOT SANITIZE STREQUAL "OFF")
    return()
  endif()
  add_executable(bench_${name} ${B_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${B_LIBS} solvane_bench_main benchmark::benchmark)
  # Measured as shipped: no assertions in the code the benchmark compiles (Eigen's peers among it).
  target_compile_definitions(bench_${name} PRIVATE NDEBUG)
endfunction()

# solvane_fuzzer(<name> SOURCES ... LIBS ...): a libFuzzer target, only in FUZZ builds.
function(solvane_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT FUZZ)
    return()
  endif()
  add_executable(fuzz_${name} ${F_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# solvane_window_test(<area> <filter>): the program's windowed tests once more
# under a virtual X server, where Xvfb is installed. Every test under xvfb-run
# holds the lock xvfb: two started at once may pick the same display, and the
# first to end takes the other's server with it.
find_program(XVFB_RUN xvfb-run)
function(solvane_window_test area filter)
  if(NOT XVFB_RUN)
    return()
  endif()
  add_test(NAME ${area}_window COMMAND ${XVFB_RUN} -a $<TARGET_FILE:test_${area}> --gtest_filter=${filter})
  set_tests_properties(${area}_window PROPERTIES ENVIRONMENT "TMPDIR=${CMAKE_BINARY_DIR}/testtmp"
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR} RESOURCE_LOCK xvfb)
endfunction()
