# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT

# An uninstall that removes what an install of this build tree wrote and
# nothing else. CMake's own install_manifest.txt cannot serve: it lists the
# paths without DESTDIR, so after a staged install it names files under the
# real prefix that this build never wrote there. Instead, an install of every
# component at once records the files it wrote, each with DESTDIR and its
# hash, in a record of its own for that DESTDIR; the uninstall script, run
# with the same DESTDIR, removes exactly those, except a file changed since.
#
# Included from CMakeLists.txt, after every other install rule, this file
# adds the rules that write the record and keep the tree its owner's, and
# the script that reads the record. Run by any of them, it only defines the
# functions they call.
#
# Reads: PROJECT_IS_TOP_LEVEL, PROJECT_BINARY_DIR; at install time
#   CMAKE_INSTALL_MANIFEST_FILES, CMAKE_INSTALL_COMPONENT and DESTDIR from
#   the environment.
# Leaves: the install rule of the default component that writes the record
#   in userid-check-installs/ of the build tree, one of every component that
#   keeps what the install writes in the tree its owner's, and
#   userid-check-uninstall.cmake beside them.

function(userid_check_record_file records out)
  # A relative DESTDIR is taken from the working directory, as the install
  # takes it.
  set(destdir "$ENV{DESTDIR}")
  if(destdir)
    get_filename_component(destdir "${destdir}" ABSOLUTE)
  endif()
  string(SHA256 key "${destdir}")
  string(SUBSTRING "${key}" 0 16 key)
  set(${out} "${records}/${key}.txt" PARENT_SCOPE)
  set(destdir "${destdir}" PARENT_SCOPE)
endfunction()

# Reads a record into the lists paths and hashes in the caller's scope.
macro(userid_check_read_record record)
  set(paths "")
  set(hashes "")
  if(EXISTS "${record}")
    file(STRINGS "${record}" lines REGEX "^[0-9a-f]+  ")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^([0-9a-f]+)  .*" "\\1" hash "${line}")
      string(REGEX REPLACE "^[0-9a-f]+  " "" path "${line}")
      list(APPEND paths "${path}")
      list(APPEND hashes "${hash}")
    endforeach()
  endif()
endmacro()

function(userid_check_write_record record destdir)
  string(CONCAT text
    "# The files that cmake --install wrote with DESTDIR=${destdir}, each with its\n"
    "# SHA-256, for userid-check-uninstall.cmake to remove with the same DESTDIR.\n")
  foreach(path hash IN ZIP_LISTS paths hashes)
    string(APPEND text "${hash}  ${path}\n")
  endforeach()
  file(WRITE "${record}" "${text}")
endfunction()

# At install time: adds the files of this install to the record for its
# DESTDIR. Earlier installs with the same DESTDIR (another prefix, say) stay
# recorded, so one uninstall removes them all.
function(userid_check_record_install records)
  userid_check_record_file("${records}" record)
  userid_check_read_record("${record}")
  foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    set(path "${destdir}${file}")
    if(IS_SYMLINK "${path}" OR NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
      continue()
    endif()
    file(SHA256 "${path}" hash)
    list(FIND paths "${path}" at)
    if(at GREATER_EQUAL 0)
      list(REMOVE_AT paths ${at})
      list(REMOVE_AT hashes ${at})
    endif()
    list(APPEND paths "${path}")
    list(APPEND hashes "${hash}")
  endforeach()
  userid_check_write_record("${record}" "${destdir}")
endfunction()

function(userid_check_uninstall records)
  userid_check_record_file("${records}" record)
  if(NOT EXISTS "${record}")
    if(destdir)
      set(given "with DESTDIR=${destdir}")
    else()
      set(given "without DESTDIR")
    endif()
    message(FATAL_ERROR "No install ${given} is recorded in ${records}; run the uninstall "
      "with the DESTDIR of the install, from the directory it was run in")
  endif()
  userid_check_read_record("${record}")
  foreach(path hash IN ZIP_LISTS paths hashes)
    if(NOT EXISTS "${path}" AND NOT IS_SYMLINK "${path}")
      message(STATUS "Already gone: ${path}")
      continue()
    endif()
    set(now "")
    if(NOT IS_SYMLINK "${path}" AND NOT IS_DIRECTORY "${path}")
      file(SHA256 "${path}" now)
    endif()
    if(NOT now STREQUAL hash)
      message(STATUS "Leaving ${path}, which has changed since it was installed")
      continue()
    endif()
    message(STATUS "Removing: ${path}")
    file(REMOVE "${path}")
    if(EXISTS "${path}")
      message(FATAL_ERROR "Cannot remove ${path}")
    endif()
  endforeach()
  file(REMOVE "${record}")
endfunction()

# At install time, after the record: where root installs from a tree that
# another user owns, as sudo cmake --install does, what the install writes
# into the tree (the records and CMake's install manifest, written after
# this rule into a file made here first) is given to the tree's owner, who
# can then remove the tree or install from it again. ls -n and chown are
# POSIX's, where stat's options are not.
function(userid_check_keep_tree_owner tree records)
  execute_process(COMMAND id -u OUTPUT_VARIABLE me OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE failed)
  if(failed OR NOT me STREQUAL "0")
    return()
  endif()
  execute_process(COMMAND ls -nd "${tree}" OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
  if(failed OR NOT listing MATCHES "^[^ ]+ +[0-9]+ +([0-9]+) +([0-9]+) ")
    message(FATAL_ERROR "Cannot tell who owns ${tree}: ${listing}")
  endif()
  if(CMAKE_MATCH_1 STREQUAL "0")
    return()
  endif()
  set(owner "${CMAKE_MATCH_1}:${CMAKE_MATCH_2}")
  if(CMAKE_INSTALL_COMPONENT)
    set(manifest "${tree}/install_manifest_${CMAKE_INSTALL_COMPONENT}.txt")
  else()
    set(manifest "${tree}/install_manifest.txt")
  endif()
  file(TOUCH "${manifest}")
  set(paths "${manifest}")
  if(EXISTS "${records}")
    list(APPEND paths "${records}")
  endif()
  execute_process(COMMAND chown -R "${owner}" ${paths} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "Cannot give ${paths} to ${owner}, who owns ${tree}")
  endif()
endfunction()

get_property(role GLOBAL PROPERTY CMAKE_ROLE)
if(role STREQUAL "PROJECT" AND PROJECT_IS_TOP_LEVEL)
  # Only an install of every component at once, as a user's, runs this rule
  # of the default component: the package and the tests install components
  # one by one and leave the record alone. A project that includes this one
  # installs files of its own, which are not this build's to remove.
  set(records "${PROJECT_BINARY_DIR}/userid-check-installs")
  install(CODE "include(\"${CMAKE_CURRENT_LIST_FILE}\")
userid_check_record_install(\"${records}\")")
  # Every install, of a component too, writes a manifest.
  install(CODE "include(\"${CMAKE_CURRENT_LIST_FILE}\")
userid_check_keep_tree_owner(\"${PROJECT_BINARY_DIR}\" \"${records}\")" ALL_COMPONENTS)
  file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/userid-check-uninstall.cmake" CONTENT
    "# Removes the files that cmake --install of this build tree wrote with the
# same DESTDIR, except those changed since; directories stay.
include(\"${CMAKE_CURRENT_LIST_FILE}\")
userid_check_uninstall(\"${records}\")
" @ONLY)
endif()
