# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT

# Makes the Debian package from an install of the build tree's Runtime
# component (the program, not the library), with the files Debian's policy
# asks for, modes that do not depend on the umask, and nothing that depends
# on the build's directory or time but SOURCE_DATE_EPOCH.
# Run by the build's "deb" target, which passes SOURCE_DIR, BUILD_DIR, NAME,
# VERSION, SUMMARY, RELEASE_DATE, STATIC and MAINTAINER.
cmake_minimum_required(VERSION 3.20...3.25)

function(run)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  set(out "${out}" PARENT_SCOPE)
endfunction()

run(dpkg --print-architecture)
set(arch "${out}")
set(root "${BUILD_DIR}/deb")
set(doc "${root}/usr/share/doc/${NAME}")
file(REMOVE_RECURSE "${root}")
# Only the program's component: the library's development files are not for
# this package. An install of one component also leaves
# build/install_manifest.txt, which only an install of every component at
# once writes, to record the user's own install for their uninstall.
run(${CMAKE_COMMAND} -E env "DESTDIR=${root}"
  ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix /usr --strip --component Runtime)
file(MAKE_DIRECTORY "${doc}" "${root}/DEBIAN")

# The copyright file in Debian's machine-readable format, from the licence
# that the sources carry.
file(READ "${SOURCE_DIR}/LICENSE" licence)
string(REGEX REPLACE "^.*\nCopyright \\(c\\) ([^\n]*)\n\n" "" terms "${licence}")
string(REGEX MATCH "\nCopyright \\(c\\) ([^\n]*)\n" _ "${licence}")
set(holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "\n+$" "" terms "${terms}")
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")
file(WRITE "${doc}/copyright"
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${NAME}

Files: *
Copyright: ${holder}
License: MIT
 ${terms}
")

# A native package's changelog, made from the version.
run(date -u -R -d "${RELEASE_DATE}")
file(WRITE "${doc}/changelog"
"${NAME} (${VERSION}) unstable; urgency=medium

  * Release ${VERSION}.

 -- ${MAINTAINER}  ${out}
")
run(gzip -9nf "${doc}/changelog")

if(STATIC)
  # Code from these packages is linked in, so their security updates need a
  # rebuild of this one; the linker's map names the archives and objects.
  file(STRINGS "${BUILD_DIR}/${NAME}.map" lines REGEX "^(LOAD )?/[^ (]+\\.[ao]")
  set(inputs "")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "/[^ (]+\\.[ao]" input "${line}")
    file(REAL_PATH "${input}" input)
    string(FIND "${input}" "${BUILD_DIR}/" at)
    if(NOT at EQUAL 0)
      list(APPEND inputs "${input}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES inputs)
  set(sources "")
  foreach(input IN LISTS inputs)
    run(dpkg-query -S "${input}")
    string(REGEX REPLACE ":.*" "" package "${out}")
    run(dpkg-query -W "-f=\${source:Package} (= \${source:Version})" "${package}")
    list(APPEND sources "${out}")
  endforeach()
  list(REMOVE_DUPLICATES sources)
  list(SORT sources)
  list(JOIN sources ", " built_using)
  set(relation "Built-Using: ${built_using}")
  file(MAKE_DIRECTORY "${root}/usr/share/lintian/overrides")
  file(COPY_FILE "${SOURCE_DIR}/package/lintian-overrides"
    "${root}/usr/share/lintian/overrides/${NAME}")
else()
  # dpkg-shlibdeps reads the source package's control file.
  file(WRITE "${BUILD_DIR}/deb-shlibdeps/debian/control" "")
  execute_process(COMMAND dpkg-shlibdeps -O "${root}/usr/bin/${NAME}"
    WORKING_DIRECTORY "${BUILD_DIR}/deb-shlibdeps"
    OUTPUT_VARIABLE out OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "^shlibs:Depends=" "Depends: " relation "${out}")
endif()

file(CHMOD_RECURSE "${root}"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(CHMOD "${root}/usr/bin/${NAME}"
  PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/usr/*")
list(SORT files)
set(sums "")
set(kib 0)
foreach(file IN LISTS files)
  file(MD5 "${root}/${file}" sum)
  string(APPEND sums "${sum}  ${file}\n")
  file(SIZE "${root}/${file}" size)
  math(EXPR kib "${kib} + (${size} + 1023) / 1024")
endforeach()
file(WRITE "${root}/DEBIAN/md5sums" "${sums}")

file(WRITE "${root}/DEBIAN/control"
"Package: ${NAME}
Version: ${VERSION}
Architecture: ${arch}
Maintainer: ${MAINTAINER}
Installed-Size: ${kib}
${relation}
Section: utils
Priority: optional
Description: ${SUMMARY}
 userid-check prompts for a user ID, reads one whitespace-delimited word from
 standard input and prints \"valid\" or \"not valid\". The ID is valid when
 every byte of it is an ASCII digit or letter, whatever the locale or
 encoding, so that scripts can rely on the answer.
 .
 A failure to read the input, to hold the ID in memory or to write the
 answer is reported on standard error with exit status 1, never as a
 verdict.
")
file(CHMOD "${root}/DEBIAN/control" "${root}/DEBIAN/md5sums"
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

run(dpkg-deb --root-owner-group -Zxz --build "${root}"
  "${BUILD_DIR}/${NAME}_${VERSION}_${arch}.deb")
message(STATUS "Made ${BUILD_DIR}/${NAME}_${VERSION}_${arch}.deb")
