# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT

# Run with -P by the target coverage-report of cmake/Coverage.cmake, after
# the tests: gathers this tree's counts of main.cpp with gcovr into
# TREE/coverage/main.json, clears them, so that the next run of the suite
# starts from none, and prints the lines and branches of main.cpp that ran,
# each one that did not by its number. Where MERGE names the tree of the
# other runtime, it reports that tree too, by its own target, then both
# merged, which must reach 100%. One runtime alone cannot: each has lines
# and branches that only the other runs.
#
# Takes: GCOVR, GCOV and its SUBCOMMAND (gcov for LLVM's, or none), SOURCE
#   (the source tree), TREE (the build tree), RUNTIME (its C++ runtime's
#   name), OBJECTS (the program's objects' directory), MERGE (the other
#   runtime's tree, or none), MARKERS (the prefixes of the exclusion
#   markers that apply to this runtime, a regular expression), CONDITIONS
#   (true where the program counts conditions).

set(out ${TREE}/coverage)
file(REMOVE_RECURSE ${out})
file(MAKE_DIRECTORY ${out})
string(STRIP "${GCOV} ${SUBCOMMAND}" gcov)
# gcovr's filter is a regular expression, which the path must not be, and
# gcovr matches it against the real path.
file(REAL_PATH "${SOURCE}/main.cpp" filter)
string(REGEX REPLACE "([][+.*?()^$|{}\\])" "\\\\\\1" filter "${filter}")
# Exception edges and the branches of lines that hold no code are left out,
# as a reader of the code would count them.
execute_process(COMMAND ${GCOVR} --root ${SOURCE} --filter "${filter}$"
    --gcov-executable ${gcov} --exclude-pattern-prefix ${MARKERS}
    --exclude-throw-branches --exclude-unreachable-branches
    --json ${out}/main.json ${OBJECTS}
  WORKING_DIRECTORY ${out} COMMAND_ERROR_IS_FATAL ANY)
if(CONDITIONS)
  # gcovr 5.2 reads no conditions; gcov reports them for the whole file.
  file(GLOB counts ${OBJECTS}/*main.cpp.gcda)
  execute_process(COMMAND ${GCOV} ${SUBCOMMAND} --no-output --conditions ${counts}
    WORKING_DIRECTORY ${out} OUTPUT_VARIABLE conditions COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCH "File '[^'\n]*main\\.cpp'\n([^\n]+\n)*" conditions "${conditions}")
  if(conditions MATCHES "Condition outcomes covered:([^\n]*)")
    set(conditions "condition outcomes ${CMAKE_MATCH_1}, a figure only")
  else()
    set(conditions "no figure of condition outcomes from gcov")
  endif()
endif()
file(GLOB_RECURSE counts ${OBJECTS}/*.gcda)
file(REMOVE ${counts})

# gcovr 5.2 cannot merge reports in which a function stands on different
# lines, as each runtime's own functions do; the figures are of lines and
# branches alone, so the functions are left out of what is merged.
file(READ ${out}/main.json json)
string(JSON files LENGTH "${json}" files)
if(files GREATER 0)
  math(EXPR last "${files} - 1")
  foreach(i RANGE ${last})
    string(JSON json SET "${json}" files ${i} functions "[]")
  endforeach()
endif()
file(WRITE ${out}/main.json "${json}")

# Prints the lines and the branches, with what did not run, and a line of
# both figures for CI, each share rounded down, so that only all is 100%.
function(report what)
  message("main.cpp ${what}:")
  execute_process(COMMAND ${GCOVR} --root ${SOURCE} ${ARGN})
  execute_process(COMMAND ${GCOVR} --root ${SOURCE} --branches ${ARGN})
  execute_process(COMMAND ${GCOVR} --root ${SOURCE} --json-summary ${out}/summary.json ${ARGN}
    COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${out}/summary.json summary)
  set(figures "")
  set(kinds line branch)
  set(names lines branches)
  foreach(kind name IN ZIP_LISTS kinds names)
    string(JSON covered GET "${summary}" ${kind}_covered)
    string(JSON total GET "${summary}" ${kind}_total)
    if(NOT total GREATER 0)
      message(FATAL_ERROR "gcovr found no ${name} of main.cpp ${what}")
    endif()
    math(EXPR share "${covered} * 1000 / ${total}")
    math(EXPR whole "${share} / 10")
    math(EXPR tenth "${share} % 10")
    list(APPEND figures "${name} ${whole}.${tenth}% (${covered} of ${total})")
  endforeach()
  list(JOIN figures ", " figures)
  message("ci: main.cpp ${what}: ${figures}")
endfunction()

report("with ${RUNTIME}" --add-tracefile ${out}/main.json)
if(CONDITIONS)
  message("ci: main.cpp with ${RUNTIME}: ${conditions}")
endif()
if(MERGE)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${MERGE} --target coverage-report
    COMMAND_ERROR_IS_FATAL ANY)
  set(both --add-tracefile ${out}/main.json --add-tracefile ${MERGE}/coverage/main.json)
  report("with both runtimes, merged" ${both})
  execute_process(COMMAND ${GCOVR} --root ${SOURCE} ${both} --fail-under-line 100
      --fail-under-branch 100 --output ${out}/both.txt
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "main.cpp's lines and branches did not all run with both runtimes")
  endif()
endif()
