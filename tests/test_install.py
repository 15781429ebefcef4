# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT
"""The install, and the uninstall that removes what it wrote and nothing else.

The uninstall tests follow the README as a reader would, in a build tree of
their own, so that the installs they record are not the user's.
"""

import os
import re

import pytest

from harness import (BUILD, COMMAND, ROOT, assert_verdict, install, installed, native, readme_part,
                     run, tool_output)

LABEL = "install"

def files_under(top):
    """Every file (not directory) under top, relative to it, sorted."""
    return sorted(os.path.relpath(os.path.join(directory, name), top)
                  for directory, _, names in os.walk(top) for name in names)


def contents(top):
    """Each file under top with its bytes."""
    found = {}
    for name in files_under(top):
        with open(os.path.join(top, name), "rb") as f:
            found[name] = f.read()
    return found


def install_components_and_ask(stage, build_dir=None):
    """Installs the build's components one by one under stage and asks the
    installed program for two verdicts. Installing them one by one is what
    the tests and the package do, and records nothing for the uninstall:
    only an install of every component at once does."""
    components = BUILD["install_components"]
    assert components, "the build describes no install component"
    written = install(components, stage, build_dir)
    installed(written, "man1/userid-check.1.gz")
    program = installed(written, "userid-check")
    for data, valid in [(b"alice42\n", True), (b"alice-42\n", False)]:
        assert_verdict(run(data, command=[*COMMAND[:-1], program]), valid, data)


def test_installed_program_answers_from_a_temporary_prefix(tmp_path):
    """installed program answers from a temporary prefix"""
    install_components_and_ask(str(tmp_path / "stage"))


@pytest.fixture(scope="module")
def own_tree(tmp_path_factory):
    """A directory holding a build tree of its own, build, as the README's
    commands name it."""
    directory = str(tmp_path_factory.mktemp("readme"))
    tree = os.path.join(directory, "build")
    tool_output("cmake", "-S", ROOT, "-B", tree, "-DBUILD_TESTING=OFF",
                f"-DCMAKE_CXX_COMPILER={BUILD['cxx']}", cwd=directory)
    tool_output("cmake", "--build", tree, "-j2", cwd=directory)
    return directory


def records(tree):
    return contents(os.path.join(tree, "userid-check-installs"))


@native("it builds a native tree of its own; the native build checks it")
def test_readme_uninstall_removes_what_its_install_put_in_a_prefix(own_tree):
    """uninstall as the README says removes what its install put in a prefix with a space

    The README's install and uninstall commands, as they stand, with the
    installation test's component installs run in between, as a reader
    following the README would; a file of the prefix's own stays."""
    install = readme_part("install").strip()
    uninstall = readme_part("uninstall").strip()
    assert install.startswith("cmake --install build"), install
    tree = os.path.join(own_tree, "build")
    prefix = os.path.join(own_tree, "the prefix")
    os.makedirs(os.path.join(prefix, "bin"))
    with open(os.path.join(prefix, "bin", "other-program"), "w") as f:
        f.write("not ours\n")
    tool_output("sh", "-c", f'{install} --prefix "$1"', "sh", prefix, cwd=own_tree)
    mine = files_under(prefix)
    assert "bin/userid-check" in mine
    recorded = records(tree)
    components = os.path.join(own_tree, "components")
    install_components_and_ask(components, tree)
    component_files = files_under(components)
    # The component installs did not touch the record.
    assert records(tree) == recorded
    tool_output("sh", "-c", uninstall, cwd=own_tree)
    assert files_under(prefix) == ["bin/other-program"]
    # Nothing else was removed: the component installs are whole.
    assert files_under(components) == component_files


@native("it builds a native tree of its own; the native build checks it")
def test_staged_uninstall_removes_exactly_the_staged_files(own_tree):
    """uninstall with the install's DESTDIR removes exactly the staged files

    A staged install, as packagers make one, into a prefix that already holds
    a program of the same name; then the README's uninstall, first without
    DESTDIR and then with it. The real prefix keeps its file, and the staging
    tree keeps what the install did not write or what changed since."""
    uninstall = readme_part("uninstall").strip()
    real = os.path.join(own_tree, "real prefix")
    os.makedirs(os.path.join(real, "bin"))
    with open(os.path.join(real, "bin", "userid-check"), "w") as f:
        f.write("#!/bin/sh\necho another program\n")
    before = contents(real)
    # A relative DESTDIR is taken from the working directory, by the install
    # and the uninstall alike.
    stage = os.path.join(own_tree, "stage")
    staged_env = dict(os.environ, DESTDIR="stage")
    tool_output("cmake", "--install", "build", "--prefix", real, cwd=own_tree, env=staged_env)
    in_stage = os.path.join(stage, os.path.relpath(real, "/"))
    staged = files_under(stage)
    assert os.path.relpath(os.path.join(in_stage, "bin/userid-check"), stage) in staged
    assert contents(real) == before

    # Without DESTDIR the uninstall has no business with the staged files,
    # and none with the real prefix, where this install wrote nothing.
    run(command=["sh", "-c", uninstall], cwd=own_tree,
        env={name: value for name, value in os.environ.items() if name != "DESTDIR"},
        timeout=120)
    assert contents(real) == before
    assert files_under(stage) == staged

    changed = os.path.join(in_stage, "include/userid-check.hpp")
    with open(changed, "w") as f:
        f.write("// changed since the install\n")
    added = os.path.join(in_stage, "bin/added-since")
    with open(added, "w") as f:
        f.write("not the install's\n")
    tool_output("sh", "-c", uninstall, cwd=own_tree, env=staged_env)
    assert files_under(stage) == sorted(os.path.relpath(path, stage) for path in [changed, added])
    assert contents(real) == before


def test_installed_version_is_the_debian_changelog_upstream_version(tmp_path):
    """installed library's version is the Debian changelog's upstream version

    The project's version has one home, CMakeLists.txt; the changelog's
    top entry must name it, before its Debian revision, and so must what a
    consumer reads of the install: the pkg-config module and the CMake
    package's version file."""
    with open(os.path.join(ROOT, "debian", "changelog")) as f:
        top = f.readline()
    entry = re.match(r"userid-check \((?:\d+:)?(.+)-[^-]+\) ", top)
    assert entry, f"debian/changelog's top line is not a Debian revision: {top!r}"
    written = install(["Development"], str(tmp_path))
    with open(installed(written, "pkgconfig/userid-check.pc")) as f:
        module = re.search(r"^Version: (.*)$", f.read(), re.M)
    with open(installed(written, "userid-check-config-version.cmake")) as f:
        package = re.search(r'^set\(PACKAGE_VERSION "(.*)"\)$', f.read(), re.M)
    assert module and package, "the install names no version"
    assert (module.group(1), package.group(1)) == (entry.group(1),) * 2
