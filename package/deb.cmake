# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT

# Makes the Debian package from an install of the build tree's Runtime
# component (the program, not the library), with the files Debian's policy
# asks for, modes that do not depend on the umask, and nothing that depends
# on the build's directory or time. Run by the build's "userid-check-deb"
# target, which passes SOURCE_DIR, BUILD_DIR, the configuration (CONFIG) and
# the directory of its program (OUTPUT_DIR, where the package is made),
# NAME, VERSION, SUMMARY, RELEASE_DATE, STATIC, the static link's map (MAP),
# MAINTAINER, whether the build is a cross build (CROSS), and the target's
# GNU type (GNU_TYPE, empty when the compiler does not say) and processor
# (PROCESSOR).
cmake_minimum_required(VERSION 3.22...3.25)

function(run)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  set(out "${out}" PARENT_SCOPE)
endfunction()

# The package is for the machine that the program is built for, which a
# cross build's is not the one building it.
set(arch "")
find_program(DPKG_ARCHITECTURE dpkg-architecture)
if(GNU_TYPE AND DPKG_ARCHITECTURE)
  # It warns that the C compiler in the environment is for another system,
  # which is nothing to this package.
  execute_process(COMMAND ${DPKG_ARCHITECTURE} -t "${GNU_TYPE}" -q DEB_HOST_ARCH
    OUTPUT_VARIABLE arch ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(NOT arch)
  set(arches "x86_64=amd64" "AMD64=amd64" "aarch64=arm64" "arm64=arm64" "i686=i386"
    "i586=i386" "i486=i386" "i386=i386" "armv7l=armhf" "ppc64le=ppc64el" "s390x=s390x"
    "riscv64=riscv64" "loongarch64=loong64" "mips64el=mips64el")
  foreach(pair IN LISTS arches)
    if(pair MATCHES "^${PROCESSOR}=(.*)$")
      set(arch "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endif()
if(NOT arch)
  message(FATAL_ERROR "no Debian architecture is known for the target "
    "${GNU_TYPE} (processor ${PROCESSOR})")
endif()

# Without SOURCE_DATE_EPOCH the files' times are the release date's, so
# that two builds of one commit give the same package all the same.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  run(date -u -d "${RELEASE_DATE}" +%s)
  set(ENV{SOURCE_DATE_EPOCH} "${out}")
endif()
set(root "${OUTPUT_DIR}/deb")
set(doc "${root}/usr/share/doc/${NAME}")
file(REMOVE_RECURSE "${root}")
# Only the program's component: the library's development files are not for
# this package. An install of one component also runs no rule of the
# default one, which alone writes the record that the user's uninstall
# reads.
set(config "")
if(CONFIG)
  set(config --config "${CONFIG}")
endif()
run(${CMAKE_COMMAND} -E env "DESTDIR=${root}"
  ${CMAKE_COMMAND} --install "${BUILD_DIR}" ${config} --prefix /usr --strip --component Runtime)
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
  # Code from these packages is linked in, and their licences (glibc's LGPL)
  # ask that its source stay available. The linker's map names each archive
  # it took members from, where a word starts (GNU ld) or inside a line
  # (lld); the start files come from the packages of the C library's and the
  # compiler's archives. Only the archives are read: under LTO the map also
  # names the link-time compiler's temporary objects (GCC's
  # ccXXXXXX.ltrans0.ltrans.o and .debug.temp.o, LLVM's lto-llvm-XXXXXX.o),
  # which no package holds and which are gone once the link is done.
  file(STRINGS "${MAP}" lines REGEX "/[^ ():]+\\.a")
  set(inputs "")
  foreach(line IN LISTS lines)
    if(NOT " ${line} " MATCHES "[ \t](/[^ \t():]+\\.a)[ \t(:]")
      continue()
    endif()
    file(REAL_PATH "${CMAKE_MATCH_1}" input)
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
    if(CROSS AND package MATCHES "^(.+)-[a-z0-9]+-cross$")
      # A cross toolchain's libraries are built from the sources of the
      # native ones (glibc, gcc-12) inside a cross source package, which
      # names them, with their versions, in its own Built-Using. The one
      # that is the source of the native package of the same name is what
      # was linked in.
      set(native "${CMAKE_MATCH_1}")
      execute_process(COMMAND dpkg-query -W "-f=\${source:Package}" "${native}"
        OUTPUT_VARIABLE native_source ERROR_QUIET)
      if(NOT native_source)
        execute_process(COMMAND apt-cache show --no-all-versions "${native}"
          OUTPUT_VARIABLE show ERROR_QUIET)
        if(show MATCHES "\nSource: ([^ \n]+)")
          set(native_source "${CMAKE_MATCH_1}")
        elseif(show MATCHES "^Package: ([^ \n]+)")
          set(native_source "${CMAKE_MATCH_1}")
        endif()
      endif()
      run(dpkg-query -W "-f=\${Built-Using}" "${package}")
      string(REPLACE ", " ";" built "${out}")
      set(out "")
      foreach(entry IN LISTS built)
        if(native_source AND entry MATCHES "^${native_source} ")
          set(out "${entry}")
        endif()
      endforeach()
      if(NOT out)
        message(FATAL_ERROR "no source package of ${input} is known: ${package} "
          "is a cross package whose Built-Using (${built}) names no source of ${native}")
      endif()
    endif()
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
  # dpkg-shlibdeps reads the source package's control file, and must look
  # for the libraries of the package's architecture (installed as multiarch
  # packages in a cross build), not of the building machine.
  file(WRITE "${OUTPUT_DIR}/deb-shlibdeps/debian/control" "")
  execute_process(COMMAND dpkg-architecture -a "${arch}" -c
    dpkg-shlibdeps -O "${root}/usr/bin/${NAME}"
    WORKING_DIRECTORY "${OUTPUT_DIR}/deb-shlibdeps"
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

file(GLOB_RECURSE entries LIST_DIRECTORIES true "${root}/*")
run(touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" "${root}" ${entries})
run(dpkg-deb --root-owner-group -Zxz --build "${root}"
  "${OUTPUT_DIR}/${NAME}_${VERSION}_${arch}.deb")
message(STATUS "Made ${OUTPUT_DIR}/${NAME}_${VERSION}_${arch}.deb")
