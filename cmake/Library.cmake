# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT

# isAlphaNumeric as a static library: main.cpp compiled without main and
# without the streams that only main uses, so that a program linking it
# pays for no stream initialisation at start-up (libstdc++ before GCC 13
# gives every file that includes <iostream> a static initialiser).
#
# Reads: userid-check-options, CMAKE_INTERPROCEDURAL_OPTIMIZATION and its
#   per-configuration forms, CMAKE_CXX_COMPILER_ID, userid_check_configs,
#   userid_check_caller_flags and userid_check_checked_options() of
#   CheckedFlags.cmake; CMAKE_INSTALL_INCLUDEDIR of GNUInstallDirs;
#   CMAKE_POSITION_INDEPENDENT_CODE, where the builder sets it.
# Leaves: the target userid-check-library and its alias
#   userid-check::isAlphaNumeric, the interface target userid-check-conventional
#   and its alias userid-check::userid-check; what the toolchain does not take
#   in userid_check_left_out.
include(GNUInstallDirs)
add_library(userid-check-library STATIC ${PROJECT_SOURCE_DIR}/main.cpp)
add_library(userid-check::isAlphaNumeric ALIAS userid-check-library)
# The name that tools and users guess for a package's one target, as
# Meson's dependency(method: 'cmake') does, beside the documented one. An
# alias cannot be exported, so it is a target of its own that links the
# library.
add_library(userid-check-conventional INTERFACE)
target_link_libraries(userid-check-conventional INTERFACE userid-check-library)
set_target_properties(userid-check-conventional PROPERTIES EXPORT_NAME userid-check)
add_library(userid-check::userid-check ALIAS userid-check-conventional)
target_compile_definitions(userid-check-library PRIVATE USERID_CHECK_NO_MAIN)
# At least C++17 for a consumer, which may ask for a newer standard.
target_compile_features(userid-check-library PUBLIC cxx_std_17)
target_include_directories(userid-check-library PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# The same warnings and hardening as the program's code; only in this build,
# so that neither the exported target nor a parent project's programs take
# these flags.
target_link_libraries(userid-check-library PRIVATE $<BUILD_INTERFACE:userid-check-options>)
set_target_properties(userid-check-library PROPERTIES
  OUTPUT_NAME userid-check EXPORT_NAME isAlphaNumeric
  PUBLIC_HEADER ${PROJECT_SOURCE_DIR}/userid-check.hpp)
# Position-independent, so that a shared library can link it too, unless
# the builder says otherwise: Debian Policy (10.2) wants a packaged static
# library built without -fPIC, and debian/rules says so.
if(NOT DEFINED CMAKE_POSITION_INDEPENDENT_CODE)
  set_target_properties(userid-check-library PROPERTIES POSITION_INDEPENDENT_CODE ON)
endif()
# Under LTO the archive must still hold machine code, for a consumer that
# links without LTO or with the other compiler: GCC writes it beside its
# intermediate code, while clang's objects hold bitcode only, so the
# library is not built for LTO there.
set(lto OFF)
if(CMAKE_INTERPROCEDURAL_OPTIMIZATION OR userid_check_caller_flags MATCHES "(^| )-flto")
  set(lto ON)
endif()
foreach(config IN LISTS userid_check_configs)
  string(TOUPPER "${config}" config)
  if(CMAKE_INTERPROCEDURAL_OPTIMIZATION_${config})
    set(lto ON)
  endif()
endforeach()
if(lto AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  userid_check_checked_options(userid-check-library compile FAT_LTO_OBJECTS -ffat-lto-objects)
elseif(lto AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set_target_properties(userid-check-library PROPERTIES INTERPROCEDURAL_OPTIMIZATION OFF)
  foreach(config IN LISTS userid_check_configs)
    string(TOUPPER "${config}" config)
    set_target_properties(userid-check-library PROPERTIES
      INTERPROCEDURAL_OPTIMIZATION_${config} OFF)
  endforeach()
  userid_check_checked_options(userid-check-library compile NO_LTO -fno-lto)
endif()
