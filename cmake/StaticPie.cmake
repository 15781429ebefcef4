# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT

# Loading and initialising the shared C++ runtime costs more than the whole
# rest of a run, so the program is a static PIE, which keeps address space
# randomisation, where the toolchain can link one, and otherwise a PIE.
# Sets userid_check_static to what the program is, and the link map's path
# (map_file, per configuration) that the package reads.

set(static_reason "")
set(static_hint "-DUSERID_CHECK_STATIC=OFF builds a shared program")
# A fallback of ours, not the caller's OFF, is undone when the toolchain
# changes (which clears the cached result), so that a tree switched back to
# a linker that can link a static PIE links one again.
if(USERID_CHECK_STATIC_AUTO AND USERID_CHECK_STATIC_FALLBACK AND NOT USERID_CHECK_STATIC
    AND NOT USERID_CHECK_SANITIZE AND NOT DEFINED CACHE{USERID_CHECK_HAS_STATIC_PIE})
  set(USERID_CHECK_STATIC ON CACHE BOOL "${static_doc}" FORCE)
  set(USERID_CHECK_STATIC ON)
endif()
if(USERID_CHECK_STATIC)
  if(NOT DEFINED CACHE{USERID_CHECK_HAS_STATIC_PIE})
    # Where the static libraries are a package not installed, or the linker
    # cannot make a static PIE, the build falls back to a shared program.
    set(probe ${PROJECT_BINARY_DIR}/CMakeFiles/static-pie.cpp)
    file(WRITE ${probe} "#include <iostream>\nint main() { std::cout << 1; }\n")
    message(CHECK_START "Checking whether a static PIE links")
    try_compile(links ${PROJECT_BINARY_DIR}/CMakeFiles/static-pie SOURCES ${probe}
      COMPILE_DEFINITIONS -fPIE LINK_OPTIONS -static-pie OUTPUT_VARIABLE output)
    set(USERID_CHECK_HAS_STATIC_PIE ${links} CACHE INTERNAL "a static PIE links")
    if(links)
      message(CHECK_PASS "yes")
    else()
      message(CHECK_FAIL "no")
      string(REGEX MATCH "[^\n]*(error|cannot find|unknown option|unrecognized)[^\n]*"
        reason "${output}")
      string(STRIP "${reason}" reason)
      set(static_reason " (${reason})")
    endif()
  endif()
  if(NOT USERID_CHECK_HAS_STATIC_PIE)
    if(NOT USERID_CHECK_STATIC_AUTO)
      unset(USERID_CHECK_HAS_STATIC_PIE CACHE)
      message(FATAL_ERROR "USERID_CHECK_STATIC is ON, but this toolchain cannot link "
        "a static PIE${static_reason}; ${static_hint}")
    endif()
    message(STATUS "Linking the program shared, since this toolchain cannot link a "
      "static PIE${static_reason}; ${static_hint} without trying")
    set(USERID_CHECK_STATIC OFF CACHE BOOL "${static_doc}" FORCE)
    set(USERID_CHECK_STATIC OFF)
    set(USERID_CHECK_STATIC_FALLBACK ON CACHE INTERNAL "the build turned USERID_CHECK_STATIC off")
  else()
    set(USERID_CHECK_STATIC_FALLBACK OFF CACHE INTERNAL "the build turned USERID_CHECK_STATIC off")
  endif()
endif()
set(userid_check_static ${USERID_CHECK_STATIC})

if(multi_config)
  set(map_file ${PROJECT_BINARY_DIR}/$<CONFIG>/userid-check.map)
else()
  set(map_file ${PROJECT_BINARY_DIR}/userid-check.map)
endif()
set(relr OFF)
if(userid_check_static)
  # A PIE flag of a parent project's check_pie_supported() would undo
  # -static-pie.
  set(CMAKE_CXX_LINK_PIE_SUPPORTED FALSE)
  userid_check_checked_options(userid-check-options compile -ffunction-sections -fdata-sections)
  target_link_options(userid-check-link-options INTERFACE -static-pie)
  userid_check_checked_options(userid-check-link-options link LINKER:--gc-sections)
  # The map names every archive linked in, for the package's Built-Using.
  userid_check_try(link USERID_CHECK_HAS_link_Map
    LINKER:-Map=${PROJECT_BINARY_DIR}/CMakeFiles/check.map)
  if(USERID_CHECK_HAS_link_Map)
    target_link_options(userid-check-link-options INTERFACE "LINKER:-Map=${map_file}")
  else()
    message(STATUS "Leaving out LINKER:-Map, which this toolchain does not take")
    list(APPEND left_out LINKER:-Map)
  endif()
  if(USERID_CHECK_PACK_RELATIVE_RELOCS)
    # A few hundred bytes of bitmaps stand for thousands of relocations that
    # the start code would otherwise apply one by one. The C library applies
    # them from glibc 2.36; older lld spells the flag differently.
    set(CMAKE_REQUIRED_FLAGS -fPIE)
    set(relr_source "#include <features.h>
#if !defined(__GLIBC__) || __GLIBC__ * 1000 + __GLIBC_MINOR__ < 2036
#error no DT_RELR in this C library's static start code
#endif
int main() {}")
    foreach(spelling "-z,pack-relative-relocs" "--pack-dyn-relocs=relr")
      string(MAKE_C_IDENTIFIER "USERID_CHECK_HAS_RELR${spelling}" result)
      set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie "LINKER:--fatal-warnings,${spelling}")
      check_cxx_source_compiles("${relr_source}" ${result})
      if(${result})
        target_link_options(userid-check-link-options INTERFACE "LINKER:${spelling}")
        set(relr ON)
        break()
      endif()
    endforeach()
    if(NOT relr)
      message(STATUS "Leaving the relative relocations unpacked, which this linker or "
        "C library cannot do in a static PIE")
      list(APPEND left_out LINKER:-z,pack-relative-relocs)
    endif()
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
  endif()
elseif(USERID_CHECK_HARDEN)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
    message(STATUS "Leaving out -pie, which this toolchain does not take")
    list(APPEND left_out -pie)
  endif()
endif()
