# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT
"""The install, and the uninstall that removes what it wrote and nothing else.

The uninstall tests follow the README as a reader would, in a build tree of
their own, so that the installs they record are not the user's.
"""

import grp
import os
import pwd
import re
import shutil
import tempfile

import pytest

from harness import (BUILD, COMMAND, ROOT, assert_verdict, install, installed, native, need,
                     readme_part, run, tool_output)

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
def test_readme_uninstall_removes_what_its_installs_put_in_prefixes(own_tree):
    """uninstall as the README says removes what two installs put in prefixes with a space

    The README's install command, as it stands, into one prefix and then
    another, with the installation test's component installs run in
    between, as a reader following the README would; then its uninstall,
    once, removes the files of both installs, and a file of a prefix's own
    stays."""
    install = readme_part("install").strip()
    uninstall = readme_part("uninstall").strip()
    assert install.startswith("cmake --install build"), install
    tree = os.path.join(own_tree, "build")
    prefixes = [os.path.join(own_tree, name) for name in ("the prefix", "another prefix")]
    for prefix in prefixes:
        os.makedirs(os.path.join(prefix, "bin"))
        with open(os.path.join(prefix, "bin", "other-program"), "w") as f:
            f.write("not ours\n")
    tool_output("sh", "-c", f'{install} --prefix "$1"', "sh", prefixes[0], cwd=own_tree)
    mine = files_under(prefixes[0])
    assert "bin/userid-check" in mine
    recorded = records(tree)
    components = os.path.join(own_tree, "components")
    install_components_and_ask(components, tree)
    component_files = files_under(components)
    # The component installs did not touch the record.
    assert records(tree) == recorded
    tool_output("sh", "-c", f'{install} --prefix "$1"', "sh", prefixes[1], cwd=own_tree)
    assert files_under(prefixes[1]) == mine
    tool_output("sh", "-c", uninstall, cwd=own_tree)
    assert [files_under(prefix) for prefix in prefixes] == [["bin/other-program"]] * 2
    # Nothing else was removed: the component installs are whole.
    assert files_under(components) == component_files


def unused_id():
    """A number that no user or group of this system has."""
    taken = {user.pw_uid for user in pwd.getpwall()} | {group.gr_gid for group in grp.getgrall()}
    return next(number for number in range(61000, 65000) if number not in taken)


def source_copy(destination):
    """A copy of the source tree without its build trees and what git keeps."""
    def leave_out(directory, names):
        return [name for name in names
                if name in (".git", "debian", "__pycache__", ".pytest_cache")
                or os.path.exists(os.path.join(directory, name, "CMakeCache.txt"))]
    shutil.copytree(ROOT, destination, ignore=leave_out, symlinks=True)


@native("it builds a native tree of its own; the native build checks it")
def test_install_as_root_leaves_the_users_tree_the_users(request):
    """install as root from a user's tree leaves the tree the user's to reuse and remove

    A user who owns no file here builds a tree as the README says; root
    installs from it as the README says (sudo cmake --install). Every file
    of the tree stays the user's, who then installs from it into a prefix
    of their own and removes it; before that, root's uninstall removes
    both installs' files."""
    if os.geteuid() != 0:
        pytest.skip("installing as root needs root, and this test runs as another user")
    setpriv = need("setpriv")
    user = unused_id()
    become = [setpriv, f"--reuid={user}", f"--regid={user}", "--clear-groups"]
    became = run(command=[*become, "true"])
    if became.returncode != 0:
        pytest.skip(f"root cannot become another user here, as in a user namespace that maps "
                    f"none: {became.stderr.decode(errors='replace').strip()}")
    # Not under pytest's own directory, which no other user may enter, but
    # in the first temporary directory that the user can reach; removed
    # when the test ends.
    for place in dict.fromkeys([tempfile.gettempdir(), "/tmp", "/var/tmp"]):
        scratch = tempfile.mkdtemp(prefix="userid-check-user-", dir=place)
        request.addfinalizer(lambda scratch=scratch: shutil.rmtree(scratch, ignore_errors=True))
        os.chown(scratch, user, user)
        if run(command=[*become, "test", "-w", scratch]).returncode == 0:
            break
    else:
        pytest.skip("no temporary directory here is one that another user can reach")
    source_copy(os.path.join(scratch, "userid-check"))
    for directory, _, files in os.walk(scratch):
        for path in [directory, *(os.path.join(directory, name) for name in files)]:
            os.lchown(path, user, user)

    def as_user(*argv):
        return tool_output(*become, "env", f"HOME={scratch}", *argv, cwd=scratch)

    as_user("cmake", "-S", "userid-check", "-B", "build", "-DBUILD_TESTING=OFF",
            f"-DCMAKE_CXX_COMPILER={BUILD['cxx']}")
    as_user("cmake", "--build", "build", "-j2")
    install = readme_part("install").strip()
    roots = os.path.join(scratch, "root's prefix")
    tool_output("sh", "-c", f'{install} --prefix "$1"', "sh", roots, cwd=scratch)
    tree = os.path.join(scratch, "build")
    not_users = [os.path.relpath(os.path.join(directory, name), scratch)
                 for directory, _, files in os.walk(tree) for name in [".", *files]
                 if os.lstat(os.path.join(directory, name)).st_uid != user]
    assert not not_users, f"root's install left files in the tree not the user's: {not_users}"
    users = os.path.join(scratch, "user's prefix")
    as_user("cmake", "--install", "build", "--prefix", users)
    assert files_under(users) == files_under(roots)
    tool_output("sh", "-c", readme_part("uninstall").strip(), cwd=scratch)
    assert (files_under(roots), files_under(users)) == ([], [])
    as_user("rm", "-rf", "build")
    assert not os.path.lexists(tree)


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
