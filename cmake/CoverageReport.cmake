# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT

# Run with -P by the coverage test of cmake/Coverage.cmake: gathers this
# tree's counts of main.cpp with gcovr into TREE/coverage/main.json, clears
# them, so that the next run of the suite starts from none, and prints the
# lines and branches of main.cpp that ran, each one that did not by its
# number; where MERGE names the tree of the other runtime, its figures and
# those of both merged, which must reach 100%. One runtime alone cannot:
# each has lines and branches that only the other runs.
#
# Takes: GCOVR, GCOV (the gcov command, a list), SOURCE (the source tree),
#   TREE (the build tree), OBJECTS (the program's objects' directory),
#   MERGE (build trees whose TREE/coverage/main.json to merge, or none),
#   MARKERS (the prefixes of the exclusion markers that apply to this
#   runtime, a regular expression), CONDITIONS (true where the program
#   counts conditions).

set(out ${TREE}/coverage)
file(REMOVE_RECURSE ${out})
file(MAKE_DIRECTORY ${out})
list(JOIN GCOV " " gcov)
# Exception edges and the branches of lines that hold no code are left out,
# as a reader of the code would count them.
execute_process(COMMAND ${GCOVR} --root ${SOURCE} --filter ${SOURCE}/main.cpp
    --gcov-executable ${gcov} --exclude-pattern-prefix ${MARKERS}
    --exclude-throw-branches --exclude-unreachable-branches
    --json ${out}/main.json ${OBJECTS}
  WORKING_DIRECTORY ${SOURCE} COMMAND_ERROR_IS_FATAL ANY)
if(CONDITIONS)
  # gcovr 5.2 reads no conditions; gcov reports them for the whole file.
  file(GLOB counts ${OBJECTS}/*main.cpp.gcda)
  execute_process(COMMAND ${GCOV} --no-output --conditions ${counts}
    WORKING_DIRECTORY ${SOURCE} OUTPUT_VARIABLE conditions COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCH "File '[^'\n]*main.cpp'\n([^\n]+\n)+" conditions "${conditions}")
  message(STATUS "Conditions of main.cpp on ${TREE}, as gcov counts them:\n${conditions}")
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

# Prints the lines and the branches, with what did not run, and the summary.
function(report what)
  set(failed "")
  foreach(kind IN ITEMS lines branches)
    set(args "")
    if(kind STREQUAL "branches")
      set(args --branches)
    endif()
    execute_process(COMMAND ${GCOVR} --root ${SOURCE} ${args} ${ARGN}
      OUTPUT_VARIABLE report RESULT_VARIABLE status)
    message("The ${kind} of main.cpp ${what}:\n${report}")
    if(NOT status EQUAL 0)
      set(failed "main.cpp's lines and branches did not all run ${what}")
    endif()
  endforeach()
  if(failed)
    message(FATAL_ERROR "${failed}")
  endif()
endfunction()

set(reports "")
foreach(tree IN ITEMS ${TREE} ${MERGE})
  if(NOT EXISTS ${tree}/coverage/main.json)
    message(FATAL_ERROR "${tree} has no coverage report to merge: run its tests first")
  endif()
  report("on ${tree}" --add-tracefile ${tree}/coverage/main.json)
  list(APPEND reports --add-tracefile ${tree}/coverage/main.json)
endforeach()
if(MERGE)
  report("on both runtimes" ${reports} --fail-under-line 100 --fail-under-branch 100)
endif()
