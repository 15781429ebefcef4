# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT

# The program and its man page are the Runtime component, which the Debian
# package holds; the library, its header, CMake package and pkg-config module
# are the Development component.
#
# Reads: USERID_CHECK_PROGRAM, the targets userid-check (where the program
#   is built) and userid-check-library, userid-check.1.gz of ManPage.cmake,
#   CMAKE_INSTALL_PREFIX and the GNUInstallDirs directories.
# Leaves: the install rules, the export set userid-check-targets, and
#   userid-check-config.cmake, its version file and userid-check.pc in the
#   build tree's top.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)
set(cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/userid-check)

# Directories that install makes are 0755 whatever the umask: CMake creates
# them with mkdir, which the umask narrows, so each one that does not exist
# yet is made here first and given its mode. Those that exist keep theirs.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
function(userid_check_install_directories component)
  set(dirs "")
  foreach(dir IN LISTS ARGN)
    if(IS_ABSOLUTE "${dir}")
      list(APPEND dirs "${dir}")
    else()
      list(APPEND dirs "\${CMAKE_INSTALL_PREFIX}/${dir}")
    endif()
  endforeach()
  # A relative DESTDIR is taken from the working directory, as the install
  # takes it.
  install(CODE "
    foreach(dir IN ITEMS ${dirs})
      get_filename_component(dir \"\$ENV{DESTDIR}\${dir}\" ABSOLUTE)
      set(missing \"\")
      while(NOT EXISTS \"\${dir}\")
        list(PREPEND missing \"\${dir}\")
        get_filename_component(parent \"\${dir}\" DIRECTORY)
        if(parent STREQUAL dir)
          break()
        endif()
        set(dir \"\${parent}\")
      endwhile()
      foreach(dir IN LISTS missing)
        file(MAKE_DIRECTORY \"\${dir}\")
        file(CHMOD \"\${dir}\" PERMISSIONS \${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
      endforeach()
    endforeach()" COMPONENT ${component})
endfunction()
if(USERID_CHECK_PROGRAM)
  userid_check_install_directories(Runtime ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_MANDIR}/man1)
  install(TARGETS userid-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
  install(FILES ${PROJECT_BINARY_DIR}/userid-check.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)
endif()
userid_check_install_directories(Development ${CMAKE_INSTALL_INCLUDEDIR} ${cmake_dir}
  ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS userid-check-library userid-check-conventional EXPORT userid-check-targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
install(EXPORT userid-check-targets NAMESPACE userid-check::
  FILE userid-check-targets.cmake DESTINATION ${cmake_dir} COMPONENT Development)
file(WRITE ${PROJECT_BINARY_DIR}/userid-check-config.cmake
  "include(\"\${CMAKE_CURRENT_LIST_DIR}/userid-check-targets.cmake\")\n")
write_basic_package_version_file(${PROJECT_BINARY_DIR}/userid-check-config-version.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/userid-check-config.cmake
  ${PROJECT_BINARY_DIR}/userid-check-config-version.cmake
  DESTINATION ${cmake_dir} COMPONENT Development)

# The module finds its prefix from where it lies, as the CMake package does,
# so that an install moved elsewhere or made with --prefix stays usable.
# Directories given as absolute paths stay absolute.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(pc_prefix "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH pc_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" pc_prefix "\${pcfiledir}/${pc_prefix}")
endif()
foreach(dir IN ITEMS INCLUDEDIR LIBDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/userid-check.pc.in ${PROJECT_BINARY_DIR}/userid-check.pc
  @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/userid-check.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT Development)
