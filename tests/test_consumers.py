# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT
"""Programs built against the isAlphaNumeric library in each way users take:
programs of their own, with this build's compiler (or the one named for the
consumers), flags, configuration and target.

The consumer projects are in tests/consumers/; find-package, pkg-config,
add-subdirectory and fetch-content hold the README's lines for their way,
and the README's app.cpp is built with its pkg-config line. Each consumer
says how it found the function when every answer it checked was right. The
CMake consumers build it also as conventional, through the target name that
tools guess, userid-check::userid-check, which is how Meson's consumer finds
it.
"""

import json
import os
import platform
import re
import shlex
import shutil

import pytest

from harness import (BUILD, ROOT, install, installed, native, need, readme_part, run,
                     tool_output)

LABEL = "library"
# The processors that ctest gives this module, over which pytest spreads its
# cases (tests/CMakeLists.txt).
PROCESSORS = 2

CONSUMERS = os.path.join(ROOT, "tests", "consumers")
# What a parent project must not see of the program's configure checks. The
# library's own, which cmake/Library.cmake makes for how it builds under the
# caller's LTO, the parent may.
LIBRARY_CHECKS = ("FAT_LTO_OBJECTS", "NO_LTO")
PROGRAM_CHECKS = re.compile(r"^-- (Performing Test USERID_CHECK_(?!HAS_(?:"
                            + "|".join(LIBRARY_CHECKS) + r")\b)"
                            r"|Checking whether a static PIE).*$", re.M)


def consumer_args(build_type=True):
    """cmake arguments for a consumer as this build is made."""
    args = list(BUILD["consumer_args"])
    if build_type:
        args.append(f"-DCMAKE_BUILD_TYPE={BUILD['config']}")
    if BUILD["emulator"]:
        args.append(f"-DCMAKE_CROSSCOMPILING_EMULATOR={';'.join(BUILD['emulator'])}")
    return args


def run_app(app, way):
    result = run(command=[*BUILD["emulator"], app], timeout=60)
    expected = f"isAlphaNumeric found with {way}\n".encode()
    assert (result.returncode, result.stdout, result.stderr) == (0, expected, b""), app


def run_apps(build, way):
    """Runs the consumer's app and its conventional twin."""
    for app in ("app", "conventional"):
        run_app(os.path.join(build, app), way)


def readme_lines(way):
    """The README's CMake lines for the way: find-package's block, and for
    the others that block with the first line that the README's paragraph
    marked add-subdirectory names for the way in place of find_package."""
    lines = readme_part("find-package")
    if way != "find-package":
        first = re.findall(r"`([A-Za-z_]+\(userid-check\))`", readme_part("add-subdirectory"))
        first = [line for line in first
                 if line.lower().replace("_", "").startswith(way.replace("-", ""))]
        assert len(first) == 1, f"the README's paragraph names no one first line for {way}"
        lines = first[0] + "\n" + lines.split("\n", 1)[1]
    return lines


def check_readme_lines(way, word):
    """The consumer's CMakeLists.txt holds the README's lines for its way, as
    they stand, and they use the word."""
    lines = readme_lines(way)
    assert word in lines, f"the README's lines for {way} do not use {word}"
    with open(os.path.join(CONSUMERS, way, "CMakeLists.txt")) as f:
        assert lines in f.read(), f"tests/consumers/{way}/CMakeLists.txt lacks the README's lines"


def multiarch_tree(scratch):
    """A tree of the library alone, built as this build is, whose libdir is
    a multiarch one, as Debian's is; the build's own may be lib or lib64."""
    tree = os.path.join(scratch, "multiarch")
    tool_output("cmake", "-S", ROOT, "-B", tree, *consumer_args(), "-DUSERID_CHECK_PROGRAM=OFF",
                f"-DCMAKE_INSTALL_LIBDIR=lib/{platform.machine()}-linux-gnu")
    tool_output("cmake", "--build", tree, "--config", BUILD["config"])
    return tree


def moved_install(scratch, build_dir=None):
    """Installs the development files of the build tree (this build's,
    unless given) into one prefix and moves them to another, so that any
    absolute path the install wrote points nowhere. Returns the new prefix
    and the files in it."""
    stage = os.path.join(scratch, "stage")
    written = install(["Development"], stage, *([build_dir, BUILD["config"]] if build_dir else []))
    staged = os.path.join(stage, "prefix")
    if any(os.path.commonpath([staged, path]) != staged for path in written):
        pytest.skip("the install directories are absolute, so the install cannot move")
    prefix = os.path.join(scratch, "prefix")
    os.rename(staged, prefix)
    files = [os.path.join(prefix, os.path.relpath(path, staged)) for path in written]
    paths = {BUILD["build_dir"], ROOT, os.path.realpath(BUILD["build_dir"]),
             os.path.realpath(ROOT), staged}
    for path in files:
        if path.endswith((".cmake", ".pc", ".hpp")):
            with open(path, errors="replace") as f:
                text = f.read()
            named = [given for given in paths if given in text]
            assert not named, f"{os.path.relpath(path, prefix)} names {named}"
    return prefix, files


def test_library_objects():
    """library holds machine code without a static initialiser or the streams

    Machine code, not only LTO's intermediate code, which a consumer without
    LTO or with the other compiler cannot link; and nothing that runs before
    main or belongs to the streams, which a consumer would pay for at
    start-up."""
    readelf, library = BUILD["readelf"], BUILD["library"]
    symbols = tool_output(readelf, "-sW", library)
    sections = tool_output(readelf, "-SW", library)
    defined = re.findall(r"\bFUNC +GLOBAL +DEFAULT +\d+ +(\S+)$", symbols, re.M)
    assert any("isAlphaNumeric" in name for name in defined), \
        f"{library} defines no isAlphaNumeric in machine code:\n{symbols}"
    # AddressSanitizer registers each object's globals from a constructor
    # of its own, which the sanitizer build may have.
    initialisers = re.findall(r"\.(?:init_array|ctors)\S*", sections)
    if not BUILD["sanitize"]:
        assert not initialisers, f"{library} has static initialisers"
    # The symbols' own names, mangled, not the archive's path beside them.
    names = re.findall(r"^ *\d+: .* (\S+)$", symbols, re.M)
    streams = sorted({name for name in names if re.search(
        r"ios_base|ioinit|_GLOBAL__sub_I|basic_[io]stream|\d(?:cin|cout)(?:E|$)", name)})
    assert not streams, f"{library} refers to the streams"


def test_find_package(tmp_path):
    """program finds the installed library with find_package from a moved prefix"""
    check_readme_lines("find-package", "find_package")
    prefix, _ = moved_install(str(tmp_path))
    build = str(tmp_path / "build")
    tool_output("cmake", "-S", os.path.join(CONSUMERS, "find-package"), "-B", build,
                *consumer_args(), f"-DCMAKE_PREFIX_PATH={prefix}")
    tool_output("cmake", "--build", build)
    run_apps(build, "find_package")


@pytest.mark.parametrize("libdir", ["the build's", "multiarch"])
def test_pkg_config(tmp_path, libdir):
    """program finds the installed library with pkg-config from a moved prefix

    The README's line, as it stands, against an install of the build's own
    libdir and of a multiarch one, whose module lies a directory deeper."""
    need("pkg-config")
    command = readme_part("pkg-config")
    tree = multiarch_tree(str(tmp_path)) if libdir == "multiarch" else None
    prefix, files = moved_install(str(tmp_path), tree)
    work = str(tmp_path / "work")
    shutil.copytree(os.path.join(CONSUMERS, "pkg-config"), work)
    # The README's c++ stands for the build's compiler, with its flags.
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    wrapper = bin_dir / "c++"
    cxx = " ".join("'" + arg.replace("'", "'\\''") + "'" for arg in BUILD["consumer_cxx"])
    wrapper.write_text(f'#!/bin/sh\nexec {cxx} "$@"\n')
    wrapper.chmod(0o755)
    # The module lies wherever the install's libdir puts it, a multiarch one
    # among them. The shell splits pkg-config's output at blanks, which the
    # build tree's path may hold, so the module is named from the work
    # directory, whence the paths it gives start.
    module = os.path.dirname(installed(files, "pkgconfig/userid-check.pc"))
    env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}",
               PKG_CONFIG_PATH=os.path.relpath(module, work))
    tool_output("sh", "-ec", command, cwd=work, env=env)
    run_app(os.path.join(work, "app"), "pkg-config")
    # The README's whole app.cpp, built as the README says.
    readme_app = tmp_path / "readme-app"
    readme_app.mkdir()
    (readme_app / "app.cpp").write_text(readme_part("app-cpp"))
    tool_output("sh", "-ec", command, cwd=str(readme_app), env=env)
    app = str(readme_app / "app")
    statuses = [run(command=[*BUILD["emulator"], app, *args], timeout=60).returncode
                for args in (["alice42"], ["bob-1"], [], ["alice42", "bob"])]
    assert statuses == [0, 1, 1, 1], f"the README's app.cpp exits with {statuses}"


def test_add_subdirectory(tmp_path):
    """program builds the library alone from the source tree with add_subdirectory"""
    check_readme_lines("add-subdirectory", "add_subdirectory")
    source = tmp_path / "source"
    shutil.copytree(os.path.join(CONSUMERS, "add-subdirectory"), source)
    os.symlink(ROOT, source / "userid-check")
    build = str(tmp_path / "build")
    configure = tool_output("cmake", "-S", str(source), "-B", build, *consumer_args(),
                            "-DBUILD_TESTING=ON")
    assert PROGRAM_CHECKS.findall(configure) == [], "the parent ran the program's checks"
    tool_output("cmake", "--build", build)
    tests = tool_output("ctest", "--test-dir", build, "-N")
    assert "Total Tests: 1\n" in tests, "the consumer's ctest lists more than its own test"
    run_apps(build, "add_subdirectory")


def test_fetch_content(tmp_path):
    """parent project fetching the library keeps its build type, its targets and its install

    It sets no build type, and takes none from this build; it has targets
    named as this build's own; it gets the library alone, without the
    program's checks; and installs only its own files."""
    check_readme_lines("fetch-content", "FetchContent_MakeAvailable")
    build = str(tmp_path / "build")
    configure = tool_output("cmake", "-S", os.path.join(CONSUMERS, "fetch-content"), "-B",
                            build, *consumer_args(build_type=False),
                            f"-DUSERID_CHECK_SOURCE_DIR={ROOT}", "-DBUILD_TESTING=ON")
    assert PROGRAM_CHECKS.findall(configure) == [], "the parent ran the program's checks"
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        build_type = re.search(r"^CMAKE_BUILD_TYPE:\w+=(.*)$", f.read(), re.M)
    assert build_type is not None and build_type.group(1) == "", \
        "the parent's cache has a CMAKE_BUILD_TYPE"
    tool_output("cmake", "--build", build, "--target", "all", "deb", "man-page")
    for target in ("deb", "man-page"):
        assert os.path.exists(os.path.join(build, f"parent-{target}")), \
            f"the parent's {target} target did not run its own command"
    tests = tool_output("ctest", "--test-dir", build, "-N")
    assert "Total Tests: 1\n" in tests, "the parent's ctest lists more than its own test"
    prefix = tmp_path / "prefix"
    tool_output("cmake", "--install", build, "--prefix", str(prefix))
    assert sorted(str(path.relative_to(prefix)) for path in prefix.rglob("*")
                  if not path.is_dir()) == ["bin/app"]
    run_apps(build, "FetchContent")


@pytest.mark.parametrize("way", ["find-package", "add-subdirectory"])
def test_consumer_keeps_a_newer_standard(tmp_path, way):
    """consumer that asks for C++20 compiles as C++20 with the library

    The library asks its consumers for C++17 at least, not for C++17: the
    consumer's own code keeps the standard it asks for, as the compiler
    says under the consumer's command. Built within the consumer, the
    library's code stays C++17."""
    source = tmp_path / "source"
    shutil.copytree(os.path.join(CONSUMERS, way), source)
    args = []
    if way == "find-package":
        prefix, _ = moved_install(str(tmp_path))
        args.append(f"-DCMAKE_PREFIX_PATH={prefix}")
    else:
        os.symlink(ROOT, source / "userid-check")
    build = tmp_path / "build"
    tool_output("cmake", "-S", str(source), "-B", str(build), *consumer_args(), *args,
                "-DCMAKE_CXX_STANDARD=20", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON")
    with open(build / "compile_commands.json") as f:
        entries = json.load(f)
    standards = {}
    for entry in entries:
        argv = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
        at = argv.index("-o")
        macros = tool_output(*argv[:at], *argv[at + 2:], "-E", "-dM", "-o", "-",
                             cwd=entry["directory"], timeout=120)
        standards[os.path.basename(entry["file"])] = \
            re.findall(r"^#define __cplusplus (\S+)$", macros, re.M)
    expected = {"app.cpp": ["202002L"]}
    if way == "add-subdirectory":
        expected["main.cpp"] = ["201703L"]
    assert standards == expected


@native("Meson would need a cross file for the target")
def test_meson(tmp_path):
    """Meson finds the installed library by its CMake package from a moved prefix"""
    meson = need("meson")
    need("ninja")
    prefix, _ = moved_install(str(tmp_path))
    build = str(tmp_path / "build")
    # Meson splits CXX as a shell would.
    env = dict(os.environ, CXX=shlex.join(BUILD["consumer_cxx"]), CMAKE_PREFIX_PATH=prefix)
    tool_output(meson, "setup", build, os.path.join(CONSUMERS, "meson"), env=env)
    tool_output(meson, "compile", "-C", build, env=env)
    run_app(os.path.join(build, "app"), "Meson")
