# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT

# How the build tries a flag, and the facts of the toolchain that the other
# modules share. It runs no check of its own.
#
# Reads: CMAKE_CXX_COMPILER and its version and target, CMAKE_SYSROOT,
#   CMAKE_CXX_FLAGS, CMAKE_EXE_LINKER_FLAGS and their per-configuration
#   forms, CMAKE_BUILD_TYPE or CMAKE_CONFIGURATION_TYPES.
# Leaves:
#   userid_check_configs, the configurations that this tree builds;
#   userid_check_multi_config, true on a multi-config generator;
#   userid_check_caller_flags, the caller's own compile flags, for every
#     configuration built;
#   userid_check_left_out, the flags that this toolchain does not take,
#     which userid_check_checked_options() and the other modules append to;
#   userid_check_try() and userid_check_checked_options(), which try flags;
#   USERID_CHECK_TOOLCHAIN in the cache, with every cached USERID_CHECK_HAS_*
#     result cleared where the toolchain is not the one they were found with;
#     beside each result of userid_check_try(), USERID_CHECK_HAS_*_FLAGS,
#     the flags it was found for.
#
# A flag that draws any warning is as good as not taken: a compiler may only
# warn that a flag means nothing for this target, and a linker that it
# ignores one, which would break every build with warnings as errors. Each
# group is tried whole first, since every check costs a compile.

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CMakePushCheckState)

get_property(userid_check_multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
if(userid_check_multi_config)
  set(userid_check_configs ${CMAKE_CONFIGURATION_TYPES})
else()
  set(userid_check_configs ${CMAKE_BUILD_TYPE})
endif()

# The results are cached for the toolchain they were found with. When the
# compiler, its flags or the linker flags change, every result of ours is
# found again, the static PIE's among them, rather than kept stale.
set(toolchain "")
foreach(name IN ITEMS CMAKE_CXX_COMPILER CMAKE_CXX_COMPILER_VERSION CMAKE_CXX_COMPILER_TARGET
    CMAKE_SYSROOT CMAKE_CXX_FLAGS CMAKE_EXE_LINKER_FLAGS)
  if(DEFINED ${name})
    string(APPEND toolchain "${name}=${${name}}\n")
  endif()
endforeach()
set(userid_check_caller_flags "${CMAKE_CXX_FLAGS}")
foreach(config IN LISTS userid_check_configs)
  string(TOUPPER "${config}" config)
  if(DEFINED CMAKE_CXX_FLAGS_${config})
    string(APPEND userid_check_caller_flags " ${CMAKE_CXX_FLAGS_${config}}")
  endif()
  foreach(name IN ITEMS CMAKE_CXX_FLAGS_${config} CMAKE_EXE_LINKER_FLAGS_${config})
    if(DEFINED ${name})
      string(APPEND toolchain "${name}=${${name}}\n")
    endif()
  endforeach()
endforeach()
string(SHA256 toolchain "${toolchain}")
set(cached_toolchain "")
if(DEFINED CACHE{USERID_CHECK_TOOLCHAIN})
  set(cached_toolchain "$CACHE{USERID_CHECK_TOOLCHAIN}")
endif()
if(NOT toolchain STREQUAL cached_toolchain)
  if(cached_toolchain)
    message(STATUS "Checking the flags again, since the compiler, its flags or the "
      "linker flags changed")
  endif()
  get_cmake_property(cached CACHE_VARIABLES)
  foreach(name IN LISTS cached)
    if(name MATCHES "^USERID_CHECK_HAS_")
      unset(${name} CACHE)
    endif()
  endforeach()
  set(USERID_CHECK_TOOLCHAIN "${toolchain}" CACHE INTERNAL
    "the toolchain that the cached checks were made with")
endif()

set(userid_check_left_out "")

# Tries the flags of kind compile or link together, caching the answer in
# result. The caller's CMAKE_REQUIRED_* settings take no part and are kept.
# The name does not change with the flags, so the answer is kept with the
# flags it was found for, and found again when they change.
function(userid_check_try kind result)
  set(found_for "")
  if(DEFINED CACHE{${result}_FLAGS})
    set(found_for "$CACHE{${result}_FLAGS}")
  endif()
  if(NOT found_for STREQUAL "${ARGN}")
    unset(${result} CACHE)
    set(${result}_FLAGS "${ARGN}" CACHE INTERNAL "the flags that ${result} was found for")
  endif()
  cmake_push_check_state(RESET)
  if(kind STREQUAL "compile")
    set(CMAKE_REQUIRED_FLAGS -Werror)
    check_cxx_compiler_flag("${ARGN}" ${result})
  else()
    list(TRANSFORM ARGN REPLACE "^LINKER:" "")
    list(JOIN ARGN "," flags)
    check_linker_flag(CXX "LINKER:--fatal-warnings,${flags}" ${result})
  endif()
  cmake_pop_check_state()
endfunction()

# Adds to the target (to its usage requirements if it is an INTERFACE
# target) the flags of kind compile or link that this toolchain takes, and
# appends the others to userid_check_left_out. Configure names the check
# USERID_CHECK_HAS_<name>, and where a group fails, each flag's own check by
# the flag, such as USERID_CHECK_HAS_fstack_clash_protection.
function(userid_check_checked_options target kind name)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  else()
    set(scope PRIVATE)
  endif()
  # A path in a flag does not matter to whether the flag is taken, and a
  # path with spaces or shell characters would not survive the check's own
  # command line, so each is tried with a plain one. The target gets the
  # real flag, which CMake quotes as one argument.
  list(TRANSFORM ARGN REPLACE "=/[^=]*" "=/path" OUTPUT_VARIABLE tried)
  set(result USERID_CHECK_HAS_${name})
  userid_check_try(${kind} ${result} ${tried})
  list(LENGTH ARGN count)
  foreach(flag try IN ZIP_LISTS ARGN tried)
    if(NOT ${result})
      set(one ${result})
      if(count GREATER 1)
        string(REGEX REPLACE "=/.*" "" key "${flag}")
        string(REGEX REPLACE "^LINKER:" "" key "${key}")
        string(REGEX REPLACE "^-+" "" key "${key}")
        string(MAKE_C_IDENTIFIER "USERID_CHECK_HAS_${key}" one)
        userid_check_try(${kind} ${one} ${try})
      endif()
      if(NOT ${one})
        message(STATUS "Leaving out ${flag}, which this toolchain does not take")
        list(APPEND userid_check_left_out "${flag}")
        continue()
      endif()
    endif()
    if(kind STREQUAL "compile")
      target_compile_options(${target} ${scope} "${flag}")
    else()
      target_link_options(${target} ${scope} "${flag}")
    endif()
  endforeach()
  set(userid_check_left_out "${userid_check_left_out}" PARENT_SCOPE)
endfunction()
