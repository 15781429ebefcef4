# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT

# Flags that not every compiler or linker takes are checked, and each one
# missing is left out with a message and named to the tests in left_out. A
# linker that does not know a flag may only warn that it ignores it, so
# warnings are fatal while a linker flag is tried. Each group is tried whole
# first, since every check costs a compile.

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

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
get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
if(multi_config)
  set(configs ${CMAKE_CONFIGURATION_TYPES})
else()
  set(configs ${CMAKE_BUILD_TYPE})
endif()
# The caller's own compile flags, for every configuration built.
set(caller_flags "${CMAKE_CXX_FLAGS}")
foreach(config IN LISTS configs)
  string(TOUPPER "${config}" config)
  if(DEFINED CMAKE_CXX_FLAGS_${config})
    string(APPEND caller_flags " ${CMAKE_CXX_FLAGS_${config}}")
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

set(left_out "")
function(userid_check_try kind result)
  if(kind STREQUAL "compile")
    check_cxx_compiler_flag("${ARGN}" ${result})
  else()
    list(TRANSFORM ARGN REPLACE "^LINKER:" "")
    list(JOIN ARGN "," flags)
    check_linker_flag(CXX "LINKER:--fatal-warnings,${flags}" ${result})
  endif()
endfunction()

# Adds to the target (to its usage requirements if it is an INTERFACE
# target) the flags of kind compile or link that this toolchain takes.
function(userid_check_checked_options target kind)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  else()
    set(scope PRIVATE)
  endif()
  # Paths in a flag do not matter to whether it is taken.
  list(TRANSFORM ARGN REPLACE "=/.*" "" OUTPUT_VARIABLE keys)
  list(JOIN keys " " key)
  string(MAKE_C_IDENTIFIER "USERID_CHECK_HAS_${kind}_${key}" result)
  userid_check_try(${kind} ${result} ${ARGN})
  foreach(flag IN LISTS ARGN)
    if(NOT ${result})
      string(REGEX REPLACE "=/.*" "" key "${flag}")
      string(MAKE_C_IDENTIFIER "USERID_CHECK_HAS_${kind}_${key}" one)
      userid_check_try(${kind} ${one} ${flag})
      if(NOT ${one})
        message(STATUS "Leaving out ${flag}, which this toolchain does not take")
        list(APPEND left_out "${flag}")
        continue()
      endif()
    endif()
    if(kind STREQUAL "compile")
      target_compile_options(${target} ${scope} "${flag}")
    else()
      target_link_options(${target} ${scope} "${flag}")
    endif()
  endforeach()
  set(left_out "${left_out}" PARENT_SCOPE)
endfunction()

userid_check_checked_options(userid-check-options compile
  -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
  -Wold-style-cast -Wcast-qual -Wformat=2 -Wnull-dereference
  # The same program from whichever directory it is built in.
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
  -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
if(USERID_CHECK_WERROR)
  target_compile_options(userid-check-options INTERFACE -Werror)
endif()
target_compile_features(userid-check-options INTERFACE cxx_std_17)
