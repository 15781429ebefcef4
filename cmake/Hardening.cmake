# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT

# The stack protector, stack-clash protection, control-flow protection (CET
# on x86, branch protection on arm64), fortified libc calls, full RELRO and
# a non-executable stack, each where the toolchain takes it; the sanitizers
# instead of fortification where they are asked for. (StaticPie.cmake makes
# the PIE.)
#
# Reads: USERID_CHECK_HARDEN, USERID_CHECK_SANITIZE, CMAKE_SYSTEM_PROCESSOR,
#   userid_check_caller_flags and userid_check_checked_options() of
#   CheckedFlags.cmake.
# Leaves: userid_check_fortify_level, the level that the program is compiled
#   with (0 for none); the compile flags on userid-check-options' usage
#   requirements and the link flags on userid-check-link-options'; what the
#   toolchain does not take in userid_check_left_out.

set(userid_check_fortify_level 0)
if(NOT USERID_CHECK_HARDEN)
  return()
endif()

# A level that the caller's own flags set, as Fedora's -Wp,-D_FORTIFY_SOURCE=2
# does, stands: a define of ours would be a redefinition (an error under
# -Werror), and an -U of ours comes before a -Wp, define and is lost. The
# preprocessor says which level the caller's flags leave in force.
if(USERID_CHECK_SANITIZE)
  # The sanitizers do not work with fortified calls: they miss what the
  # fortified calls catch first, and report falsely. -Wp, comes after -U.
  target_compile_options(userid-check-options INTERFACE
    -U_FORTIFY_SOURCE "-Wp,-U_FORTIFY_SOURCE")
elseif(userid_check_caller_flags MATCHES "_FORTIFY_SOURCE")
  separate_arguments(flags UNIX_COMMAND "${userid_check_caller_flags}")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${flags} -O2 -dM -E -x c++ -
    INPUT_FILE /dev/null OUTPUT_VARIABLE macros ERROR_QUIET)
  if(macros MATCHES "#define _FORTIFY_SOURCE ([0-9]+)")
    set(userid_check_fortify_level ${CMAKE_MATCH_1})
  endif()
  message(STATUS "Fortifying at level ${userid_check_fortify_level}, which the given flags set")
else()
  # GCC before 12 warns that it cannot do level 3, which is then 2.
  cmake_push_check_state(RESET)
  set(CMAKE_REQUIRED_QUIET ON)
  foreach(level 3 2)
    set(CMAKE_REQUIRED_FLAGS "-O2 -Werror -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${level}")
    check_cxx_source_compiles("#include <cstdio>\nint main() { return std::puts(\"\"); }"
      USERID_CHECK_HAS_FORTIFY_${level})
    if(USERID_CHECK_HAS_FORTIFY_${level})
      set(userid_check_fortify_level ${level})
      break()
    endif()
  endforeach()
  cmake_pop_check_state()
  if(userid_check_fortify_level EQUAL 2)
    message(STATUS "Fortifying at level 2, since this toolchain does not take level 3")
  elseif(userid_check_fortify_level EQUAL 0)
    message(STATUS "Leaving out -D_FORTIFY_SOURCE, which this toolchain does not take")
    list(APPEND userid_check_left_out -D_FORTIFY_SOURCE)
  endif()
  if(userid_check_fortify_level GREATER 0)
    # Whatever level the compiler itself predefines gives way to ours.
    target_compile_options(userid-check-options INTERFACE
      -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${userid_check_fortify_level})
  endif()
endif()
if(userid_check_fortify_level GREATER 0)
  # Fortification needs the optimiser, so a debug build optimises for
  # debugging.
  target_compile_options(userid-check-options INTERFACE $<$<CONFIG:Debug>:-Og>)
endif()

set(hardening -fstack-protector-strong -fstack-clash-protection)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
  list(APPEND hardening -fcf-protection)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  list(APPEND hardening -mbranch-protection=standard)
endif()
userid_check_checked_options(userid-check-options compile HARDENING ${hardening})
userid_check_checked_options(userid-check-link-options link LINK_HARDENING
  LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)
