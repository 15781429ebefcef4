# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT

# AddressSanitizer and UndefinedBehaviorSanitizer, halting on the first
# report. Whatever links code built with them needs their runtimes too, so
# the link options reach every target that links the options.
#
# Reads: USERID_CHECK_SANITIZE.
# Leaves: userid_check_sanitize_flags, the flags (empty without the
#   sanitizers), which the library's consumers need too; the same flags on
#   userid-check-options' compile and link usage requirements.

set(userid_check_sanitize_flags "")
if(USERID_CHECK_SANITIZE)
  set(userid_check_sanitize_flags
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(userid-check-options INTERFACE ${userid_check_sanitize_flags})
  target_link_options(userid-check-options INTERFACE ${userid_check_sanitize_flags})
endif()
