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

# solvane_test(<area> SOURCES ... LIBS ... [ENV VAR=VALUE ...] [NO_MAIN])
# One GoogleTest program per area, registered with CTest under the area's name.
function(solvane_test area)
  cmake_parse_arguments(T "NO_MAIN" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(test_${area} ${T_SOURCES})
  target_link_libraries(test_${area} PRIVATE ${T_LIBS} gmock gtest)
  if(NOT T_NO_MAIN)
    target_link_libraries(test_${area} PRIVATE gtest_main)
  endif()
  add_test(NAME ${area} COMMAND test_${area})
  set(env "TMPDIR=${CMAKE_BINARY_DIR}/testtmp")
  list(APPEND env ${T_ENV})
  set_tests_properties(${area} PROPERTIES ENVIRONMENT "${env}"
                       WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/testtmp)
endfunction()

# solvane_bench(<name> SOURCES ... LIBS ...): built, never run by the test command.
function(solvane_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT benchmark_FOUND OR NOT SANITIZE STREQUAL "OFF")
    return()
  endif()
  add_executable(bench_${name} ${B_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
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
