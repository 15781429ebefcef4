# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT

# The man page, dated by the release and gzipped as installed; built with
# everything else only where it is installed.
#
# Reads: USERID_CHECK_RELEASE_DATE and the project's version (in the page's
#   @...@ fields), USERID_CHECK_INSTALL.
# Leaves: userid-check.1 and the rule for userid-check.1.gz in the build
#   tree's top; the target userid-check-man-page.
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
