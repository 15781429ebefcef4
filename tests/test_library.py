#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT
"""Builds and runs a program of its own against the isAlphaNumeric library.

Usage: test_library.py WAY

WAY is objects (the archive holds machine code, and no static initialiser
or anything of the streams), find-package (against an install into a
temporary prefix, moved before use), pkg-config (the same), add-subdirectory
(against the source tree), fetch-content (a parent project with targets of
the same names as the build's own and no build type, which must keep its
settings and install only its own files) or debian-package (the package
must hold the program, not the library). The consumer projects are in
tests/consumers/, and find-package, pkg-config and add-subdirectory have the
README's lines for their way. USERID_CHECK_BUILD_DESCRIPTION names the
build's description, which the other tests read too; the environment also
gives the cmake arguments that give the consumers the same compiler,
configuration and target (USERID_CHECK_CONSUMER_ARGS) and the compiler
command for pkg-config (USERID_CHECK_CONSUMER_CXX), both semicolon-separated,
and on a cross build QEMU_LD_PREFIX for qemu.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

from harness import BUILD as DESCRIPTION
from harness import ROOT
from test_documents import readme_part

BUILD = DESCRIPTION["build_dir"]
EMULATOR = DESCRIPTION["emulator"]
# cmake --build and --install of this build's configuration.
CONFIG_ARGS = ["--config", DESCRIPTION["config"]] if DESCRIPTION["config"] else []
SKIP = 77


def env_list(name):
    return [item for item in os.environ.get(name, "").split(";") if item]


def run(*argv, **kwargs):
    print("+", " ".join(argv), flush=True)
    return subprocess.run(argv, check=True, start_new_session=True, timeout=600, **kwargs)


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def check_readme_lines(way, word):
    """The consumer's CMakeLists.txt holds the README's lines for its way, as
    they stand, and they use the word."""
    lines = readme_part(way)
    if word not in lines:
        fail(f"the README's lines for {way} do not use {word}")
    with open(os.path.join(ROOT, "tests/consumers", way, "CMakeLists.txt")) as f:
        if lines not in f.read():
            fail(f"tests/consumers/{way}/CMakeLists.txt lacks the README's lines")


def run_app(app, way):
    """Runs the consumer, which says how it found the function when every
    answer it checked was right."""
    result = subprocess.run([*EMULATOR, app], capture_output=True,
                            timeout=60, start_new_session=True)
    sys.stdout.buffer.write(result.stdout)
    sys.stderr.buffer.write(result.stderr)
    expected = f"isAlphaNumeric found with {way}\n".encode()
    if (result.returncode, result.stdout) != (0, expected):
        fail(f"{app} exited {result.returncode} with {result.stdout!r}, not 0 with {expected!r}")


def build_consumer(source, build, *args):
    run("cmake", "-S", source, "-B", build, *env_list("USERID_CHECK_CONSUMER_ARGS"), *args)
    run("cmake", "--build", build)


def install(scratch):
    """Installs the build tree's development files into one prefix and moves
    them to another, so that any absolute path the install wrote points
    nowhere. An install of one component runs no rule of the default one,
    which alone writes the record that the user's uninstall reads."""
    staged = os.path.join(scratch, "staged")
    run("cmake", "--install", BUILD, *CONFIG_ARGS, "--prefix", staged,
        "--component", "Development", stdout=subprocess.DEVNULL)
    prefix = os.path.join(scratch, "prefix")
    os.rename(staged, prefix)
    for top, _, files in os.walk(prefix):
        for name in files:
            if not name.endswith((".cmake", ".pc", ".hpp")):
                continue
            with open(os.path.join(top, name), errors="replace") as f:
                text = f.read()
            paths = {BUILD, ROOT, os.path.realpath(BUILD), os.path.realpath(ROOT), staged}
            for path in sorted(paths, key=len, reverse=True):
                if path in text:
                    fail(f"{os.path.relpath(os.path.join(top, name), prefix)} names {path}")
    return prefix


def find_package(scratch):
    check_readme_lines("find-package", "find_package")
    prefix = install(scratch)
    build = os.path.join(scratch, "build")
    build_consumer(os.path.join(ROOT, "tests/consumers/find-package"), build,
                   f"-DCMAKE_PREFIX_PATH={prefix}")
    run_app(os.path.join(build, "app"), "find_package")


def pkg_config(scratch):
    pkgconfig = shutil.which("pkg-config")
    if pkgconfig is None:
        print("skipped: pkg-config is missing; Debian's pkgconf provides it")
        return SKIP
    command = readme_part("pkg-config")
    prefix = install(scratch)
    work = os.path.join(scratch, "work")
    shutil.copytree(os.path.join(ROOT, "tests/consumers/pkg-config"), work)
    # The README's c++ stands for the build's compiler, with its flags.
    bin_dir = os.path.join(scratch, "bin")
    os.mkdir(bin_dir)
    wrapper = os.path.join(bin_dir, "c++")
    with open(wrapper, "w") as f:
        cxx = " ".join(f"'{arg}'" for arg in env_list("USERID_CHECK_CONSUMER_CXX"))
        f.write(f'#!/bin/sh\nexec {cxx} "$@"\n')
    os.chmod(wrapper, 0o755)
    env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}",
               PKG_CONFIG_PATH=os.path.join(prefix, "lib/pkgconfig"))
    print("+", command, end="", flush=True)
    subprocess.run(["sh", "-ec", command], cwd=work, env=env, check=True,
                   start_new_session=True, timeout=600)
    run_app(os.path.join(work, "app"), "pkg-config")


def add_subdirectory(scratch):
    check_readme_lines("add-subdirectory", "add_subdirectory")
    source = os.path.join(scratch, "source")
    shutil.copytree(os.path.join(ROOT, "tests/consumers/add-subdirectory"), source)
    os.symlink(ROOT, os.path.join(source, "userid-check"))
    build = os.path.join(scratch, "build")
    build_consumer(source, build, "-DBUILD_TESTING=ON")
    tests = run("ctest", "--test-dir", build, "-N", capture_output=True, text=True).stdout
    if "Total Tests: 1\n" not in tests:
        fail(f"the consumer's ctest lists more than its own test:\n{tests}")
    run_app(os.path.join(build, "app"), "add_subdirectory")


def debian_package(scratch):
    if EMULATOR:
        print("skipped: the Debian package is made for the build machine's architecture")
        return SKIP
    if shutil.which("dpkg-deb") is None:
        print("skipped: dpkg-deb is missing; Debian's dpkg provides it")
        return SKIP
    run("cmake", "--build", BUILD, *CONFIG_ARGS, "--target", "userid-check-deb",
        stdout=subprocess.DEVNULL)
    directory = os.path.dirname(DESCRIPTION["program"])
    deb = [name for name in os.listdir(directory)
           if re.fullmatch(r"userid-check_.*\.deb", name)]
    if len(deb) != 1:
        fail(f"{directory} holds not one package but {deb}")
    deb = os.path.join(directory, deb[0])
    contents = run("dpkg-deb", "-c", deb, capture_output=True, text=True).stdout
    files = re.findall(r" \./(\S+[^/])$", contents, re.M)
    if "usr/bin/userid-check" not in files:
        fail(f"the package lacks the program: {files}")
    development = [name for name in files
                   if re.search(r"userid-check\.(hpp|pc)$|\.a$|/cmake/|/pkgconfig/", name)]
    if development:
        fail(f"the package holds the development files {development}")
    # A static program's package names the sources of what was linked in, and
    # only those that a package holds, never the linker's temporary files.
    built_using = run("dpkg-deb", "-f", deb, "Built-Using", capture_output=True,
                      text=True).stdout.strip()
    print(f"Built-Using: {built_using}")
    if DESCRIPTION["static"]:
        entries = built_using.split(", ") if built_using else []
        if not entries or any(not re.fullmatch(r"[a-z0-9][a-z0-9+.-]+ \(= [^ ()]+\)", entry)
                              for entry in entries):
            fail(f"the static package's Built-Using is {built_using!r}")
        if not any(entry.startswith(("glibc ", "gcc-")) for entry in entries):
            fail(f"the static package's Built-Using names neither glibc nor gcc: {built_using}")
    elif built_using:
        fail(f"the shared package has Built-Using: {built_using}")


def objects(scratch):
    """The archive's object holds isAlphaNumeric as machine code (not only
    LTO's intermediate code, which a consumer without LTO or with the other
    compiler cannot link) and nothing that runs before main or belongs to
    the streams, which a consumer would pay for at start-up."""
    readelf = DESCRIPTION["readelf"]
    library = DESCRIPTION["library"]
    output = {}
    for option in ("-sW", "-SW"):
        result = subprocess.run([readelf, option, library], capture_output=True, text=True,
                                start_new_session=True, timeout=60)
        if result.returncode != 0:
            fail(f"{readelf} cannot read {library} (LLVM bitcode only?): {result.stderr}")
        output[option] = result.stdout
    symbols, sections = output["-sW"], output["-SW"]
    defined = re.findall(r"\bFUNC +GLOBAL +DEFAULT +\d+ +(\S+)$", symbols, re.M)
    if not any("isAlphaNumeric" in name for name in defined):
        fail(f"{library} defines no isAlphaNumeric in machine code:\n{symbols}")
    # AddressSanitizer registers each object's globals from a constructor
    # of its own, which the sanitizer build may have.
    initialisers = re.findall(r"\.(?:init_array|ctors)\S*", sections)
    if initialisers and not DESCRIPTION["sanitize"]:
        fail(f"{library} has static initialisers: {initialisers}")
    streams = sorted(set(re.findall(r"\S*(?:ios_base|ioinit|_GLOBAL__sub_I|basic_[io]stream|"
                                    r"\bcout|\bcin)\S*", symbols)))
    if streams:
        fail(f"{library} refers to the streams: {streams}")


def fetch_content(scratch):
    source = os.path.join(ROOT, "tests/consumers/fetch-content")
    build = os.path.join(scratch, "build")
    # The parent sets no build type, and takes none from this build.
    args = [arg for arg in env_list("USERID_CHECK_CONSUMER_ARGS")
            if not arg.startswith("-DCMAKE_BUILD_TYPE=")]
    run("cmake", "-S", source, "-B", build, *args, f"-DUSERID_CHECK_SOURCE_DIR={ROOT}",
        "-DBUILD_TESTING=ON")
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        cache = f.read()
    build_type = re.search(r"^CMAKE_BUILD_TYPE:\w+=(.*)$", cache, re.M)
    if build_type is None or build_type.group(1) != "":
        fail(f"the parent's cache has {build_type and build_type.group(0)}, not an empty "
             "CMAKE_BUILD_TYPE")
    # Its own deb and man-page targets are its own, and so is what it installs.
    run("cmake", "--build", build, "--target", "all", "deb", "man-page")
    for target in ("deb", "man-page"):
        if not os.path.exists(os.path.join(build, f"parent-{target}")):
            fail(f"the parent's {target} target did not run its own command")
    tests = run("ctest", "--test-dir", build, "-N", capture_output=True, text=True).stdout
    if "Total Tests: 1\n" not in tests:
        fail(f"the parent's ctest lists more than its own test:\n{tests}")
    prefix = os.path.join(scratch, "prefix")
    run("cmake", "--install", build, "--prefix", prefix)
    installed = sorted(os.path.relpath(os.path.join(top, name), prefix)
                       for top, _, files in os.walk(prefix) for name in files)
    if installed != ["bin/app"]:
        fail(f"the parent's install holds {installed}, not only bin/app")
    run_app(os.path.join(build, "app"), "FetchContent")


WAYS = {"objects": objects, "find-package": find_package, "pkg-config": pkg_config,
        "add-subdirectory": add_subdirectory, "fetch-content": fetch_content,
        "debian-package": debian_package}

if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in WAYS:
        print(f"usage: {sys.argv[0]} {{{','.join(WAYS)}}}", file=sys.stderr)
        sys.exit(2)
    with tempfile.TemporaryDirectory() as scratch:
        sys.exit(WAYS[sys.argv[1]](scratch) or 0)
