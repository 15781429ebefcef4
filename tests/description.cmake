# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT

# The build description that the tests read (tests/build.json, or
# tests/build-CONFIG.json on a multi-config generator), in JSON that CMake
# escapes, whatever the paths and flags hold.
#
# Included from tests/CMakeLists.txt, it defines the functions that make
# JSON values. Run with -P at build time, it adds the facts that only the
# build knows (the configuration and the paths of the program, the library
# and their objects, given as FACTS CONFIG PROGRAM OBJECTS LIBRARY
# LIBRARY_OBJECTS) to the facts of the configure step in the file FACTS,
# and writes OUTPUT.

# Sets out to the value as a JSON string.
function(userid_check_json_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  string(REPLACE "\r" "\\r" value "${value}")
  string(REPLACE "\t" "\\t" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

# Sets key of the JSON object in the variable named by userid_check_json
# to the string value.
function(userid_check_json_set_string userid_check_json key value)
  userid_check_json_string(value "${value}")
  string(JSON object SET "${${userid_check_json}}" "${key}" "${value}")
  set(${userid_check_json} "${object}" PARENT_SCOPE)
endfunction()

# Sets key of the JSON object in the variable named by userid_check_json
# to an array of the strings that follow.
function(userid_check_json_set_list userid_check_json key)
  string(JSON object SET "${${userid_check_json}}" "${key}" "[]")
  set(at 0)
  foreach(item IN LISTS ARGN)
    userid_check_json_string(item "${item}")
    string(JSON object SET "${object}" "${key}" ${at} "${item}")
    math(EXPR at "${at} + 1")
  endforeach()
  set(${userid_check_json} "${object}" PARENT_SCOPE)
endfunction()

# Sets key of the JSON object in the variable named by userid_check_json
# to true or false.
function(userid_check_json_set_bool userid_check_json key value)
  if(value)
    string(JSON object SET "${${userid_check_json}}" "${key}" true)
  else()
    string(JSON object SET "${${userid_check_json}}" "${key}" false)
  endif()
  set(${userid_check_json} "${object}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${FACTS}" json)
  userid_check_json_set_string(json config "${CONFIG}")
  userid_check_json_set_string(json program "${PROGRAM}")
  userid_check_json_set_list(json objects ${OBJECTS})
  userid_check_json_set_string(json library "${LIBRARY}")
  userid_check_json_set_list(json library_objects ${LIBRARY_OBJECTS})
  file(WRITE "${OUTPUT}" "${json}\n")
endif()
