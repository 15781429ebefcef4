# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT

# The warnings that this project's code is compiled with, and the paths of
# the source and build trees mapped out of what the compiler writes, so that
# the program is the same from whichever directory it is built in.
#
# Reads: USERID_CHECK_WERROR, PROJECT_SOURCE_DIR, PROJECT_BINARY_DIR, and
#   userid_check_checked_options() of CheckedFlags.cmake.
# Leaves: the flags on userid-check-options' usage requirements, and
#   what the toolchain does not take in userid_check_left_out.

userid_check_checked_options(userid-check-options compile WARNINGS
  -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
  -Wold-style-cast -Wcast-qual -Wformat=2 -Wnull-dereference
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
  -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
if(USERID_CHECK_WERROR)
  target_compile_options(userid-check-options INTERFACE -Werror)
endif()
