# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT

# AddressSanitizer and UndefinedBehaviorSanitizer, halting on the first
# report. Whatever links code built with them needs their runtimes too, so
# the link options reach every target that links the options.
set(sanitize "")
if(USERID_CHECK_SANITIZE)
  set(sanitize -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(userid-check-options INTERFACE ${sanitize})
  target_link_options(userid-check-options INTERFACE ${sanitize})
endif()
