# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT

# The man page, dated by the release and gzipped as installed; built with
# everything else only where it is installed. Its session and library lines
# are the README's blocks of those names (users copy them from there), its
# shell code the files of examples/, and its list of shells tests/shells:
# all are read here, at configure time, and set in roff into
# userid-check.1.in, so that each is written once.
#
# Reads: README.md, examples/*.sh, tests/shells, USERID_CHECK_RELEASE_DATE
#   and the project's version (the page's @...@ fields),
#   USERID_CHECK_INSTALL.
# Leaves: userid-check.1 and the rule for userid-check.1.gz in the build
#   tree's top; the target userid-check-man-page.

set(readme "${PROJECT_SOURCE_DIR}/README.md")
set(shells "${PROJECT_SOURCE_DIR}/tests/shells")
file(GLOB examples CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/examples/*.sh")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${readme}" "${shells}"
  ${examples})
file(READ "${readme}" readme_text)

# Code as roff no-fill text: backslashes, hyphens and quotes shown as they
# are typed, and a line that starts with roff's control character taken as
# text.
function(userid_check_man_code out code)
  string(REGEX REPLACE "\n$" "" code "${code}")
  string(REPLACE "\\" "\\e" code "${code}")
  string(REPLACE "-" "\\-" code "${code}")
  string(REPLACE "'" "\\(aq" code "${code}")
  string(REPLACE "`" "\\(ga" code "${code}")
  string(REGEX REPLACE "(^|\n)([.])" "\\1\\\\&\\2" code "${code}")
  set(${out} "${code}" PARENT_SCOPE)
endfunction()

# The README's code block marked <!-- test: NAME -->; each file of
# examples/ is set into the field named after it, every-line.sh into
# @USERID_CHECK_MAN_EVERY_LINE@.
function(userid_check_man_block out name)
  set(marker "<!-- test: ${name} -->\n```")
  string(FIND "${readme_text}" "${marker}" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "README.md has no code block marked <!-- test: ${name} -->")
  endif()
  string(LENGTH "${marker}" length)
  math(EXPR start "${start} + ${length}")
  string(SUBSTRING "${readme_text}" ${start} -1 rest)
  string(FIND "${rest}" "\n" end)
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${rest}" ${end} -1 rest)
  string(FIND "${rest}" "\n```" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "README.md's block ${name} has no closing fence")
  endif()
  string(SUBSTRING "${rest}" 0 ${end} code)
  userid_check_man_code(code "${code}")
  set(${out} "${code}" PARENT_SCOPE)
endfunction()
foreach(name IN ITEMS session find-package pkg-config)
  string(TOUPPER "${name}" variable)
  string(REPLACE "-" "_" variable "USERID_CHECK_MAN_${variable}")
  userid_check_man_block(${variable} ${name})
endforeach()
foreach(file IN LISTS examples)
  get_filename_component(name "${file}" NAME_WE)
  string(TOUPPER "${name}" variable)
  string(REPLACE "-" "_" variable "USERID_CHECK_MAN_${variable}")
  file(READ "${file}" code)
  userid_check_man_code(${variable} "${code}")
endforeach()

# The shells by their commands, in bold: "dash, bash, ... and yash".
file(STRINGS "${shells}" shell_lines REGEX "^[^#]")
set(shell_names "")
foreach(command IN LISTS shell_lines)
  string(REPLACE "-" "\\-" command "${command}")
  # One shell's command is never broken across lines.
  string(REPLACE " " "\\ " command "${command}")
  list(APPEND shell_names "\\%\\fB${command}\\fR")
endforeach()
list(POP_BACK shell_names last_shell)
list(JOIN shell_names ", " USERID_CHECK_MAN_SHELLS)
string(APPEND USERID_CHECK_MAN_SHELLS " and ${last_shell}")

configure_file(${PROJECT_SOURCE_DIR}/userid-check.1.in ${PROJECT_BINARY_DIR}/userid-check.1
  @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/userid-check.1.gz
  COMMAND gzip -9nkf userid-check.1
  DEPENDS ${PROJECT_BINARY_DIR}/userid-check.1
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  VERBATIM)
if(USERID_CHECK_INSTALL)
  set(man_page_all ALL)
else()
  set(man_page_all "")
endif()
add_custom_target(userid-check-man-page ${man_page_all}
  DEPENDS ${PROJECT_BINARY_DIR}/userid-check.1.gz)
