# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT

# Run with -P: makes the locale NAME from the source SOURCE and the charmap
# CHARMAP in the directory DIR, for a test to load through LOCPATH, since a
# machine may have no locale but C and POSIX. Where localedef or the source
# is missing it makes none, and the test that loads the locale then says
# it cannot.

# localedef under POSIXLY_CORRECT takes the warnings of Debian's locale
# sources for errors.
unset(ENV{POSIXLY_CORRECT})
file(REMOVE_RECURSE "${DIR}/${NAME}")
file(MAKE_DIRECTORY "${DIR}")
find_program(localedef localedef NO_CACHE)
if(NOT localedef)
  message("localedef is missing; Debian's libc-bin provides it")
elseif(NOT EXISTS "/usr/share/i18n/locales/${SOURCE}")
  message("/usr/share/i18n/locales/${SOURCE} is missing; Debian's locales provides it")
else()
  execute_process(COMMAND "${localedef}" -i "${SOURCE}" -f "${CHARMAP}" "${DIR}/${NAME}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message("localedef could not make ${NAME}: ${status}")
  endif()
endif()
