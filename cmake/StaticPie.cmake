# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT

# Loading and initialising the shared C++ runtime costs more than the whole
# rest of a run, so the program is a static PIE, which keeps address space
# randomisation, where the toolchain can link one that runs, and otherwise
# a PIE.
#
# Reads: USERID_CHECK_STATIC (AUTO, ON or OFF), USERID_CHECK_SANITIZE,
#   USERID_CHECK_HARDEN, USERID_CHECK_PACK_RELATIVE_RELOCS,
#   CMAKE_CROSSCOMPILING and CMAKE_CROSSCOMPILING_EMULATOR,
#   userid_check_try() and userid_check_checked_options() of
#   CheckedFlags.cmake.
# Leaves: userid_check_static, ON where the program is a static PIE and OFF
#   where it is not; the static program's link map, userid-check.map beside
#   the program; the flags on
#   userid-check-options' and userid-check-link-options' usage requirements;
#   what the toolchain does not take in userid_check_left_out;
#   CMAKE_CXX_LINK_PIE_SUPPORTED in this directory; the probe's result in
#   the cache as USERID_CHECK_HAS_STATIC_PIE, found again with the other
#   checks when the toolchain changes.

string(TOUPPER "${USERID_CHECK_STATIC}" wanted)
if(wanted MATCHES "^(ON|YES|TRUE|Y|1)$")
  set(wanted ON)
elseif(wanted MATCHES "^(OFF|NO|FALSE|N|0)$")
  set(wanted OFF)
elseif(NOT wanted STREQUAL "AUTO")
  message(FATAL_ERROR "USERID_CHECK_STATIC is ${USERID_CHECK_STATIC}, not AUTO, ON or OFF")
endif()
set(static_hint "-DUSERID_CHECK_STATIC=OFF builds a shared program")
if(USERID_CHECK_SANITIZE AND wanted STREQUAL "ON")
  message(FATAL_ERROR "USERID_CHECK_STATIC is ON, but the sanitizers' runtimes cannot be "
    "linked into a static program; ${static_hint}")
endif()

set(userid_check_static OFF)
if(NOT wanted STREQUAL "OFF" AND NOT USERID_CHECK_SANITIZE)
  if(NOT DEFINED CACHE{USERID_CHECK_HAS_STATIC_PIE})
    # Where the static libraries are a package not installed, or the linker
    # cannot make a static PIE, the build falls back to a shared program;
    # so it does where the linker makes one that cannot start, as a static
    # PIE given an rpath is. Without an emulator a cross build can only link.
    set(probe ${PROJECT_BINARY_DIR}/CMakeFiles/static-pie.cpp)
    file(WRITE ${probe} "#include <iostream>\nint main() { std::cout << \"started\"; }\n")
    set(reason "")
    if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
      message(CHECK_START "Checking whether a static PIE links")
      try_compile(links ${PROJECT_BINARY_DIR}/CMakeFiles/static-pie SOURCES ${probe}
        COMPILE_DEFINITIONS -fPIE LINK_OPTIONS -static-pie OUTPUT_VARIABLE output)
      set(works ${links})
    else()
      message(CHECK_START "Checking whether a static PIE links and starts")
      try_run(USERID_CHECK_HAS_STATIC_PIE_RUN links
        ${PROJECT_BINARY_DIR}/CMakeFiles/static-pie ${probe}
        COMPILE_DEFINITIONS -fPIE LINK_OPTIONS -static-pie
        COMPILE_OUTPUT_VARIABLE output RUN_OUTPUT_VARIABLE run_output)
      set(works OFF)
      if(links AND USERID_CHECK_HAS_STATIC_PIE_RUN STREQUAL "0" AND run_output STREQUAL "started")
        set(works ON)
      elseif(links AND USERID_CHECK_HAS_STATIC_PIE_RUN STREQUAL "FAILED_TO_RUN")
        set(reason "it links, but dies as it starts")
      elseif(links)
        set(reason "it links, but exits with ${USERID_CHECK_HAS_STATIC_PIE_RUN} at start")
      endif()
    endif()
    if(NOT links)
      # The linker's own line says why ("ld: cannot find rcrt1.o"), or the
      # compiler's error where the linker did not run; the log's commands,
      # whose flags may say "error" (-Werror=format-security), do not.
      string(REGEX MATCH "\n[^\n]*ld(\\.[a-z]+)?: [^\n]*" reason "\n${output}")
      if(NOT reason)
        string(REGEX MATCH "\n[^ \n]+: (fatal )?error: [^\n]*" reason "\n${output}")
      endif()
      string(STRIP "${reason}" reason)
    endif()
    if(works)
      message(CHECK_PASS "yes")
    else()
      message(CHECK_FAIL "no")
    endif()
    set(USERID_CHECK_HAS_STATIC_PIE ${works} CACHE INTERNAL "a static PIE links and starts")
    set(USERID_CHECK_HAS_STATIC_PIE_REASON "${reason}" CACHE INTERNAL
      "why a static PIE does not link or start")
  endif()
  set(reason "")
  if(USERID_CHECK_HAS_STATIC_PIE_REASON)
    set(reason " (${USERID_CHECK_HAS_STATIC_PIE_REASON})")
  endif()
  if(USERID_CHECK_HAS_STATIC_PIE)
    set(userid_check_static ON)
  elseif(wanted STREQUAL "ON")
    # Tried again next time, as after installing the static libraries.
    unset(USERID_CHECK_HAS_STATIC_PIE CACHE)
    message(FATAL_ERROR "USERID_CHECK_STATIC is ON, but this toolchain cannot link "
      "a static PIE that starts${reason}; ${static_hint}")
  else()
    message(STATUS "Linking the program shared, since this toolchain cannot link a "
      "static PIE that starts${reason}; ${static_hint} without trying")
  endif()
endif()

if(userid_check_static)
  # A PIE flag of a parent project's check_pie_supported() would undo
  # -static-pie.
  set(CMAKE_CXX_LINK_PIE_SUPPORTED FALSE)
  userid_check_checked_options(userid-check-options compile SECTIONS
    -ffunction-sections -fdata-sections)
  target_link_options(userid-check-link-options INTERFACE -static-pie)
  userid_check_checked_options(userid-check-link-options link GC_SECTIONS LINKER:--gc-sections)
  # The map names every archive linked in, for whoever ships the static
  # program and must name the library sources it holds. The check writes
  # its own where it runs.
  userid_check_try(link USERID_CHECK_HAS_LINK_MAP LINKER:-Map=check.map)
  if(USERID_CHECK_HAS_LINK_MAP)
    target_link_options(userid-check-link-options INTERFACE
      "LINKER:-Map=$<TARGET_FILE_DIR:userid-check>/userid-check.map")
  else()
    message(STATUS "Leaving out LINKER:-Map, which this toolchain does not take")
    list(APPEND userid_check_left_out LINKER:-Map)
  endif()
  if(USERID_CHECK_PACK_RELATIVE_RELOCS)
    # A few hundred bytes of bitmaps stand for thousands of relocations that
    # the start code would otherwise apply one by one. The C library applies
    # them from glibc 2.36; older lld spells the flag differently.
    set(relr OFF)
    cmake_push_check_state(RESET)
    set(CMAKE_REQUIRED_FLAGS -fPIE)
    set(relr_source "#include <features.h>
#if !defined(__GLIBC__) || __GLIBC__ * 1000 + __GLIBC_MINOR__ < 2036
#error no DT_RELR in this C library's static start code
#endif
int main() {}")
    foreach(spelling "-z,pack-relative-relocs" "--pack-dyn-relocs=relr")
      string(REGEX REPLACE "^-+" "" result "${spelling}")
      string(MAKE_C_IDENTIFIER "USERID_CHECK_HAS_RELR_${result}" result)
      set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie "LINKER:--fatal-warnings,${spelling}")
      check_cxx_source_compiles("${relr_source}" ${result})
      if(${result})
        target_link_options(userid-check-link-options INTERFACE "LINKER:${spelling}")
        set(relr ON)
        break()
      endif()
    endforeach()
    cmake_pop_check_state()
    if(NOT relr)
      message(STATUS "Leaving the relative relocations unpacked, which this linker or "
        "C library cannot do in a static PIE")
      list(APPEND userid_check_left_out LINKER:-z,pack-relative-relocs)
    endif()
  endif()
elseif(USERID_CHECK_HARDEN)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
    message(STATUS "Leaving out -pie, which this toolchain does not take")
    list(APPEND userid_check_left_out -pie)
  endif()
endif()
