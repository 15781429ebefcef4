# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT

# The program built for gcov, and the target coverage-report, which reports
# with gcovr how much of main.cpp the suite ran. The program ends by
# std::_Exit, which writes no counts, so the coverage build alone wraps
# _Exit to write them first (tests/coverage_exit.cpp).
#
# Reads: USERID_CHECK_COVERAGE_ALSO, USERID_CHECK_HARDEN,
#   USERID_CHECK_WERROR, BUILD_TESTING, userid_check_multi_config of
#   CheckedFlags.cmake, the targets userid-check and
#   userid-check-options, the tests of tests/, the compiler, its version
#   and flags, and the generator.
# Leaves: the coverage flags on userid-check; the targets
#   userid-check-coverage-exit and coverage-report, which reports after the
#   tests; the test of the label coverage that builds and tests the second
#   runtime's tree, coverage-also; USERID_CHECK_GCOVR, USERID_CHECK_GCOV,
#   USERID_CHECK_COVERAGE_ALSO and the results USERID_CHECK_HAS_COVERAGE,
#   USERID_CHECK_HAS_CONDITION_COVERAGE and USERID_CHECK_HAS_LIBCXX in the
#   cache.

if(USERID_CHECK_HARDEN)
  message(FATAL_ERROR "USERID_CHECK_COVERAGE builds at -O0, where the C library cannot "
    "fortify its calls; configure with -DUSERID_CHECK_HARDEN=OFF")
endif()

# Coverage was asked for, so a toolchain that cannot give it is an error.
include(CheckCXXSourceCompiles)
include(CMakePushCheckState)
cmake_push_check_state(RESET)
set(CMAKE_REQUIRED_QUIET ON)
set(CMAKE_REQUIRED_FLAGS "--coverage -O0 -Werror")
set(CMAKE_REQUIRED_LINK_OPTIONS --coverage LINKER:--wrap=_Exit)
check_cxx_source_compiles([[
extern "C" void __gcov_dump();
int main() { __gcov_dump(); }]] USERID_CHECK_HAS_COVERAGE)
cmake_pop_check_state()
if(NOT USERID_CHECK_HAS_COVERAGE)
  message(FATAL_ERROR "USERID_CHECK_COVERAGE is ON, but this toolchain cannot build "
    "and link with --coverage and __gcov_dump")
endif()
target_compile_options(userid-check PRIVATE --coverage -O0)
target_link_options(userid-check PRIVATE --coverage LINKER:--wrap=_Exit)
# Counts of an earlier program would not match the new one's, and gcov's
# runtime would say so on standard error.
add_custom_command(TARGET userid-check PRE_LINK
  COMMAND ${CMAKE_COMMAND} -E rm -f
    "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/userid-check.dir/$<$<BOOL:${userid_check_multi_config}>:$<CONFIG>/>main.cpp.gcda"
  VERBATIM)
# Not counted itself, and not among the program's objects that the tests read.
add_library(userid-check-coverage-exit OBJECT ${PROJECT_SOURCE_DIR}/tests/coverage_exit.cpp)
target_link_libraries(userid-check-coverage-exit PRIVATE userid-check-options)
target_link_libraries(userid-check PRIVATE userid-check-coverage-exit)
# clang's gcov data marks no edge as an exception's, as GCC's does for
# gcovr's --exclude-throw-branches, so its unwinding edges would stand as
# branches never taken. Nothing in main.cpp throws or catches (running out
# of memory ends in the new handler), so it is counted without them.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(userid-check PRIVATE -fno-exceptions)
endif()

# Condition coverage (GCC 14) is reported as a figure beside the others.
cmake_push_check_state(RESET)
set(CMAKE_REQUIRED_QUIET ON)
set(CMAKE_REQUIRED_FLAGS "--coverage -fcondition-coverage -Werror")
set(CMAKE_REQUIRED_LINK_OPTIONS --coverage)
check_cxx_source_compiles("int main(int argc, char**) { return argc > 1 && argc < 4; }"
  USERID_CHECK_HAS_CONDITION_COVERAGE)
cmake_pop_check_state()
if(USERID_CHECK_HAS_CONDITION_COVERAGE)
  target_compile_options(userid-check PRIVATE -fcondition-coverage)
else()
  message(STATUS "Reporting no condition coverage, since this compiler lacks "
    "-fcondition-coverage")
endif()

# What no input can run on one runtime, the other's own code aside, is
# marked in main.cpp for that runtime's figures alone, as
# LIBSTDCXX_EXCL_LINE or LIBCXX_EXCL_BR_LINE beside gcovr's GCOVR_EXCL_*.
cmake_push_check_state(RESET)
set(CMAKE_REQUIRED_QUIET ON)
check_cxx_source_compiles("#include <cstddef>\n#ifndef _LIBCPP_VERSION\n#error\n#endif\nint main() {}"
  USERID_CHECK_HAS_LIBCXX)
cmake_pop_check_state()
if(USERID_CHECK_HAS_LIBCXX)
  set(runtime libc++)
  set(markers "(?:GCOVR|LIBCXX)")
else()
  set(runtime libstdc++)
  set(markers "(?:GCOVR|LIBSTDCXX)")
endif()

# gcov's own version, and where there is none, the LLVM tool's.
string(REGEX MATCH "^[0-9]+" major "${CMAKE_CXX_COMPILER_VERSION}")
set(subcommand "")
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  find_program(USERID_CHECK_GCOV NAMES llvm-cov-${major} llvm-cov
    DOC "The gcov of the compiler, to read the program's counts")
  set(subcommand gcov)
else()
  find_program(USERID_CHECK_GCOV NAMES gcov-${major} gcov
    DOC "The gcov of the compiler, to read the program's counts")
endif()
find_program(USERID_CHECK_GCOVR NAMES gcovr DOC "gcovr, to report the program's coverage")
if(NOT USERID_CHECK_GCOV OR NOT USERID_CHECK_GCOVR)
  message(FATAL_ERROR "USERID_CHECK_COVERAGE needs gcovr (Debian's gcovr) and the compiler's "
    "gcov (gcov-${major} or llvm-${major}), which are not found")
endif()

# The second runtime's tree is built and tested by a test of this one,
# once the rest of the suite has run, so that one workflow measures both.
set(USERID_CHECK_COVERAGE_ALSO "" CACHE STRING
  "The cache settings (-DNAME=VALUE;...) of a second coverage tree, of the other C++ runtime, that the tests build and test and whose figures the report merges")
set(also "")
if(USERID_CHECK_COVERAGE_ALSO AND BUILD_TESTING)
  set(also ${PROJECT_BINARY_DIR}/coverage-also)
  execute_process(COMMAND nproc OUTPUT_VARIABLE cores OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT cores MATCHES "^[0-9]+$")
    cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  endif()
  get_property(suite DIRECTORY ${PROJECT_SOURCE_DIR}/tests PROPERTY TESTS)
  set(name "the suite on the second runtime, built for coverage")
  add_test(NAME "${name}"
    COMMAND ${CMAKE_CTEST_COMMAND} --build-and-test ${PROJECT_SOURCE_DIR} ${also}
      --build-generator ${CMAKE_GENERATOR}
      --build-options -DUSERID_CHECK_COVERAGE=ON -DUSERID_CHECK_HARDEN=OFF
        -DUSERID_CHECK_WERROR=${USERID_CHECK_WERROR} ${USERID_CHECK_COVERAGE_ALSO}
      --test-command ${CMAKE_CTEST_COMMAND} --output-on-failure -j ${cores})
  set_tests_properties("${name}" PROPERTIES LABELS coverage RUN_SERIAL ON TIMEOUT 3600
    DEPENDS "${suite}")
endif()

# The report, after the tests, straight to the terminal: its lines that
# begin "ci: " are those that CI shows of a job that passes.
add_custom_target(coverage-report
  COMMAND ${CMAKE_COMMAND} "-DGCOVR=${USERID_CHECK_GCOVR}" "-DGCOV=${USERID_CHECK_GCOV}"
    "-DSUBCOMMAND=${subcommand}" "-DSOURCE=${PROJECT_SOURCE_DIR}"
    "-DTREE=${PROJECT_BINARY_DIR}" "-DRUNTIME=${runtime}"
    "-DOBJECTS=${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/userid-check.dir"
    "-DMERGE=${also}" "-DMARKERS=${markers}"
    "-DCONDITIONS=${USERID_CHECK_HAS_CONDITION_COVERAGE}"
    -P ${PROJECT_SOURCE_DIR}/cmake/CoverageReport.cmake
  USES_TERMINAL VERBATIM)
