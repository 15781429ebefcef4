# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT
"""The build itself, in trees of its own: the static choice and its fallback
with each linker and toolchain, a tree relinked with gold and back, a
multi-config tree built one configuration at a time, the build without
Python, configure from paths with spaces and shell characters, flags that
some users' toolchains take badly, the same program from two directories,
and configure's messages read as a person reads them.

They configure and build a dozen trees, with tools beyond the README's
prerequisites, so they are registered only where the build is configured
with USERID_CHECK_BUILD_CHECKS=ON, as the build-checks preset does.
"""

import json
import os
import re
import shlex
import shutil
import stat
import sys

import pytest

from harness import ROOT, need, readme_part, run, tool_output

LABEL = "build"
# The processors that ctest gives this module, over which pytest spreads its
# cases (tests/CMakeLists.txt): each case configures and builds trees.
PROCESSORS = 4

# The one configure message of a build that falls back to a shared program.
FALLBACK = re.compile(r"^.*-DUSERID_CHECK_STATIC.*$", re.M)


def configure(tree, *args, source=ROOT, **kwargs):
    """Configures a tree afresh and returns what configure wrote on its
    standard output."""
    return tool_output("cmake", "-S", source, "-B", str(tree), "--fresh", *args, **kwargs)


def build(tree, *args):
    tool_output("cmake", "--build", str(tree), *args)


def is_static(program):
    return " INTERP " not in tool_output("readelf", "-lW", str(program))


def answers(program):
    result = run(b"alice42 a-b\n", command=[str(program)])
    return (result.returncode, result.stdout, result.stderr) == \
        (0, b"Enter a user ID: valid\n", b"")


def source_copy(directory):
    """The source tree as it stands, committed or not, without what git
    ignores, copied into the directory."""
    listed = tool_output(need("git"), "-C", ROOT, "ls-files", "-z", "--cached", "--others",
                         "--exclude-standard")
    for name in filter(None, listed.split("\0")):
        path = os.path.join(ROOT, name)
        if os.path.lexists(path):
            os.makedirs(os.path.join(directory, os.path.dirname(name)), exist_ok=True)
            shutil.copy2(path, os.path.join(directory, name), follow_symlinks=False)
    return str(directory)


# (description, tool it needs, cmake arguments, static?)
TOOLCHAINS = [
    ("lld", "ld.lld", ["-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld"], True),
    ("gold", "ld.gold", ["-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=gold"], False),
    ("a compiler without a static C library", None,
     [f"-DCMAKE_CXX_COMPILER={os.path.join(ROOT, '.ci', 'c++-without-static-libc')}"], False),
    # A static PIE given an rpath links but cannot start.
    ("an rpath in the linker flags", None,
     ["-DCMAKE_EXE_LINKER_FLAGS=-Wl,-rpath,/usr/local/lib"], False),
]


# The modules that read what a toolchain made of the program, and what it
# answers; all but the long run on random inputs, and for a shared program
# the case that only a static one can meet.
TOOLCHAIN_MODULES = ["test_verdicts.py", "test_artefacts.py"]
TOOLCHAIN_DESELECTED = ["test_verdicts.py::test_agrees_with_model_on_random_inputs"]
STATIC_ONLY = ["test_artefacts.py::test_relative_relocations_are_packed"]


def suite_on(tree, modules, deselected):
    """Runs the suite's modules against the build tree, as ctest would, and
    skips where they skipped a case."""
    tests = os.path.join(ROOT, "tests")
    result = run(command=[sys.executable, "-m", "pytest", "-q",
                          *(os.path.join(tests, module) for module in modules),
                          *(f"--deselect={case}" for case in deselected),
                          f"--build-dir={tree}", "--skip-status=77"],
                 env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"), timeout=600)
    output = result.stdout.decode(errors="replace") + result.stderr.decode(errors="replace")
    if result.returncode == 77:
        pytest.skip(f"cases skipped in {', '.join(modules)}:\n{output}")
    assert result.returncode == 0, output


@pytest.mark.parametrize("toolchain", [case[0] for case in TOOLCHAINS])
def test_static_choice(tmp_path, toolchain):
    """build links a static PIE where it can, else one message and a shared program, with each linker and toolchain

    The program then passes the tests of its verdicts and artefacts. Where
    it falls back, USERID_CHECK_STATIC=ON stops configure instead."""
    _, tool, args, static = next(case for case in TOOLCHAINS if case[0] == toolchain)
    if tool:
        need(tool)
    tree = tmp_path / "tree"
    output = configure(tree, "-DUSERID_CHECK_WERROR=ON", *args)
    assert len(FALLBACK.findall(output)) == (0 if static else 1), output
    build(tree)
    program = tree / "userid-check"
    assert (is_static(program), answers(program)) == (static, True)
    suite_on(tree, TOOLCHAIN_MODULES, TOOLCHAIN_DESELECTED + ([] if static else STATIC_ONLY))
    if not static:
        result = run(command=["cmake", "-S", ROOT, "-B", str(tree), "-DUSERID_CHECK_STATIC=ON"],
                     timeout=600)
        assert result.returncode != 0
        assert b"USERID_CHECK_STATIC is ON, but" in result.stderr, result.stderr.decode()


# Distributions' flags, each with an "error" in every compile command.
DISTRIBUTION_FLAGS = {
    "Debian's": "-g -O2 -fstack-protector-strong -Wformat -Werror=format-security",
    "Fedora's": "-O2 -g -pipe -Wall -Werror=format-security -Wp,-D_FORTIFY_SOURCE=2 "
                "-Wp,-D_GLIBCXX_ASSERTIONS -fexceptions -fstack-protector-strong "
                "-fasynchronous-unwind-tables -fstack-clash-protection -fcf-protection",
}


@pytest.mark.parametrize("distribution", DISTRIBUTION_FLAGS)
def test_fallback_gives_the_linkers_reason(distribution, tmp_path):
    """configure names the linker's error where a static PIE fails, with each distribution's flags"""
    without_static_libc = os.path.join(ROOT, ".ci", "c++-without-static-libc")
    output = configure(tmp_path / "tree", "-DBUILD_TESTING=OFF",
                       f"-DCMAKE_CXX_COMPILER={without_static_libc}",
                       f"-DCMAKE_CXX_FLAGS={DISTRIBUTION_FLAGS[distribution]}")
    fallback = FALLBACK.findall(output)
    assert len(fallback) == 1, output
    # The line that the compiler's linker writes.
    assert "static PIE that starts (/usr/bin/ld: cannot find -lc: No such file or directory);" \
        in fallback[0]


def test_check_lines_fit_a_terminal(tmp_path):
    """configure names each of its checks in a line that fits a terminal"""
    output = configure(tmp_path / "tree", "-DBUILD_TESTING=OFF")
    lines = re.findall(r"^-- Performing Test USERID_CHECK_.*$", output, re.M)
    assert lines, f"configure ran no check of its own:\n{output}"
    long = [line for line in lines if len(line) > 80]
    assert not long, "lines wider than 80 columns:\n" + "\n".join(long)

def test_relink_with_gold_and_back(tmp_path):
    """tree reconfigured for gold links shared with one message, and back static again"""
    need("ld.gold")
    tree = tmp_path / "tree"
    program = tree / "userid-check"
    assert FALLBACK.findall(configure(tree, "-DBUILD_TESTING=OFF")) == []
    build(tree)
    assert is_static(program)
    gold = tool_output("cmake", "-S", ROOT, "-B", str(tree), "-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=gold")
    assert len(FALLBACK.findall(gold)) == 1, gold
    build(tree)
    assert (is_static(program), answers(program)) == (False, True)
    back = tool_output("cmake", "-S", ROOT, "-B", str(tree), "-DCMAKE_EXE_LINKER_FLAGS=")
    assert FALLBACK.findall(back) == [], back
    build(tree)
    assert (is_static(program), answers(program)) == (True, True)


def test_multi_config_tree_one_configuration_at_a_time(tmp_path):
    """multi-config tree builds Debug alone, then Release too, each its own program and map"""
    need("ninja")
    tree = tmp_path / "tree"
    configure(tree, "-G", "Ninja Multi-Config", "-DCMAKE_CONFIGURATION_TYPES=Debug;Release",
              "-DBUILD_TESTING=OFF")
    built = {config: (tree / config / "userid-check", tree / config / "userid-check.map")
             for config in ("Debug", "Release")}

    def present():
        return {config: [path.exists() and path.stat().st_size > 0 for path in paths]
                for config, paths in built.items()}

    build(tree, "--config", "Debug")
    assert present() == {"Debug": [True, True], "Release": [False, False]}
    build(tree, "--config", "Release")
    assert present() == {"Debug": [True, True], "Release": [True, True]}
    debug, release = (paths[0].read_bytes() for paths in built.values())
    assert debug != release, "the Debug program is the Release one"


def python_without(directory, module):
    """A command that runs this Python, for which the module cannot be imported."""
    hidden = directory / "hidden"
    hidden.mkdir()
    (hidden / f"{module}.py").write_text("raise ImportError('hidden by the test')\n")
    python = directory / "python3"
    python.write_text(f"#!/bin/sh\nPYTHONPATH='{hidden}' exec '{sys.executable}' \"$@\"\n")
    python.chmod(0o755)
    return python


@pytest.mark.parametrize("hidden", [None, "pytest", "xdist", "pytest_timeout"])
def test_without_python(tmp_path, hidden):
    """build without Python, pytest or one of its plugins fails ctest saying its tests did not run

    The program is built all the same."""
    python = python_without(tmp_path, hidden) if hidden else "/nonexistent"
    tree = tmp_path / "tree"
    output = configure(tree, f"-DUSERID_CHECK_PYTHON={python}")
    assert "are off, since they need Python 3 with pytest" in output, output
    build(tree)
    result = run(command=["ctest", "--test-dir", str(tree), "--output-on-failure"], timeout=600)
    assert result.returncode != 0, "ctest passes without the program's tests"
    assert b"the program's tests did not run" in result.stdout, result.stdout.decode()


@pytest.fixture(scope="module")
def awkward_paths(tmp_path_factory):
    """A copy of the source and a tree beside it, both named with spaces and
    shell characters; what configure wrote with every warning on."""
    top = tmp_path_factory.mktemp("awkward")
    source = source_copy(top / "source (a&b)")
    tree = top / "build itself (a&b)"
    result = run(command=["cmake", "-S", source, "-B", str(tree), "--warn-uninitialized",
                          "-Wdev"], timeout=600)
    output = (result.stdout + result.stderr).decode(errors="replace")
    assert result.returncode == 0, output
    return tree, output


def test_configure_from_awkward_paths_is_clean(awkward_paths):
    """configure from paths with spaces and shell characters warns of nothing and keeps every flag"""
    _, output = awkward_paths
    assert re.findall(r"^CMake Warning.*$", output, re.M) == [], output
    assert re.findall(r"^-- Leaving out .*$", output, re.M) == []


def test_install_under_a_restrictive_umask(awkward_paths, tmp_path):
    """install under umask 077 makes its directories 0755"""
    tree, _ = awkward_paths
    build(tree)
    prefix = tmp_path / "usr"
    tool_output("sh", "-c", 'umask 077 && exec cmake --install "$1" --prefix "$2"', "sh",
                str(tree), str(prefix))
    modes = {str(path.relative_to(tmp_path)): oct(stat.S_IMODE(path.stat().st_mode))
             for path in [prefix, *prefix.rglob("*")] if path.is_dir()}
    assert len(modes) > 1 and set(modes.values()) == {"0o755"}, modes


def test_flag_that_only_draws_a_warning_is_left_out(tmp_path):
    """flag that the compiler only warns it ignores for the target is left out, so -Werror builds

    clang 14 to 16 warns that it ignores -fstack-clash-protection for arm64;
    later ones take it. A program for arm64 is made by LLVM's objcopy, since
    binutils' own cannot read it."""
    clang = need("clang++")
    need("aarch64-linux-gnu-g++")
    need("llvm-objcopy")
    # Asked as the build's check asks: does the flag draw a warning?
    probe = run(command=[clang, "--target=aarch64-linux-gnu", "-fstack-clash-protection",
                         "-Werror", "-x", "c++", "-c", "-o", os.devnull, "-"])
    if probe.returncode == 0:
        version = tool_output(clang, "--version").splitlines()[0]
        pytest.skip(f"{version} takes -fstack-clash-protection for arm64 without a warning,"
                    " so no flag of the build draws one alone")
    assert b"stack-clash-protection" in probe.stderr, probe.stderr.decode(errors="replace")
    tree = tmp_path / "tree"
    output = configure(tree, "-DBUILD_TESTING=OFF", "-DUSERID_CHECK_WERROR=ON",
                       "-DCMAKE_SYSTEM_NAME=Linux", "-DCMAKE_SYSTEM_PROCESSOR=aarch64",
                       "-DCMAKE_CXX_COMPILER=clang++",
                       "-DCMAKE_CXX_COMPILER_TARGET=aarch64-linux-gnu")
    assert "Leaving out -fstack-clash-protection" in output, output
    build(tree)


def test_readme_build_and_run(tmp_path):
    """README's build-and-run line builds the program in a fresh tree and runs it

    Run as it stands in a copy of the source, by sh, as a user types it, and
    again in the tree that it built."""
    command = readme_part("build-and-run").strip()
    tree = source_copy(tmp_path / "source")
    for data, verdict in [(b"alice42\n", b"valid"), (b"a-b\n", b"not valid")]:
        result = run(data, command=["sh", "-c", command], cwd=tree, timeout=600)
        assert (result.returncode, result.stderr) == (0, b""), \
            (result.stdout + result.stderr).decode(errors="replace")
        assert result.stdout.endswith(b"\nEnter a user ID: " + verdict + b"\n"), \
            result.stdout.decode(errors="replace")


def test_quoted_flags_reach_the_description_as_given(tmp_path):
    """flags with quotes and backslashes reach the build description as given

    The consumers' cmake argument carries them as they were given, and their
    compiler command holds the words that a shell makes of them."""
    flags = r'-DGREETING="hi" -DPATH=\"a\\b\"'
    tree = tmp_path / "tree"
    configure(tree, f"-DCMAKE_CXX_FLAGS={flags}")
    build(tree, "--target", "userid-check-build-description")
    with open(tree / "tests" / "build.json") as f:
        description = json.load(f)
    assert description["consumer_args"][-1] == f"-DCMAKE_CXX_FLAGS={flags}"
    assert description["consumer_cxx"][1:] == shlex.split(flags)


def test_same_program_from_two_directories(tmp_path):
    """same commit from two directories, one under umask 077, builds the same program

    RelWithDebInfo, so that the debug information, which names paths, is
    compared too."""
    programs = []
    for directory, umask in [(tmp_path / "a", "022"), (tmp_path / "b" / "deeper" / "tree", "077")]:
        source = source_copy(directory)
        tool_output("sh", "-c", f'umask {umask} && cd "$1" && '
                    'cmake -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF && '
                    'cmake --build build', "sh", source)
        programs.append(os.path.join(source, "build", "userid-check"))
    with open(programs[0], "rb") as first, open(programs[1], "rb") as second:
        assert first.read() == second.read(), "the two programs differ"
