# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT
"""Finds the build that the tests check and runs each test against it.

By hand, after a build: /usr/bin/python3 -m pytest tests (or with
--build-dir DIR, and --config CONFIG for a multi-config build tree; -n 4
spreads the cases over four processes, as ctest's tests do).
Against an installed program, without a build: /usr/bin/python3 -m pytest
tests --installed /usr/bin/userid-check, which runs only the modules that
drive the program (those of the labels in INSTALLED_LABELS), as
debian/tests/control does.
"""

import glob
import json
import os
import tempfile

import pytest

# The shared checks report what differed, as the tests' own asserts do.
pytest.register_assert_rewrite("harness")

# The modules that need nothing of a build but the program itself.
INSTALLED_LABELS = ("verdicts", "streams")


def pytest_addoption(parser):
    group = parser.getgroup("userid-check")
    group.addoption("--build-dir", default="build",
                    help="the build tree to test (default: build)")
    group.addoption("--config", default="",
                    help="the configuration to test, in a multi-config build tree")
    group.addoption("--build-description", default="",
                    help="the build's description file, which the build dir otherwise names")
    group.addoption("--installed", default="", metavar="PROGRAM",
                    help="test this installed program, with no build, in the modules that "
                         "drive it alone")
    group.addoption("--skip-status", type=int, default=0,
                    help="exit with this status, not 0, where a test skipped, as ctest's "
                         "SKIP_RETURN_CODE wants")


def description_path(config):
    given = config.getoption("build_description")
    if given:
        return given
    tests = os.path.join(config.getoption("build_dir"), "tests")
    chosen = config.getoption("config")
    if chosen:
        return os.path.join(tests, f"build-{chosen}.json")
    single = os.path.join(tests, "build.json")
    if os.path.exists(single):
        return single
    found = sorted(glob.glob(os.path.join(tests, "build-*.json")))
    if len(found) == 1:
        return found[0]
    raise pytest.UsageError(f"no build description in {tests}: build first, or give "
                            "--build-dir (and --config for a multi-config tree)")


def pytest_configure(config):
    installed = config.getoption("installed")
    if installed and config.getoption("build_description"):
        # ctest's tests name their build; an --installed from the caller's
        # PYTEST_ADDOPTS would otherwise test another program in their name.
        raise pytest.UsageError("--installed tests an installed program, and "
                                "--build-description names a build: give one of them (ctest's "
                                "tests name their build, so PYTEST_ADDOPTS cannot give them "
                                "--installed)")
    steady_environment()
    if installed:
        # All that the modules of INSTALLED_LABELS read of a build.
        program = os.path.abspath(installed)
        fd, path = tempfile.mkstemp(prefix="userid-check-installed-", suffix=".json")
        with os.fdopen(fd, "w") as f:
            json.dump({"program": program, "emulator": [], "sanitize": False}, f)
        config.add_cleanup(lambda: os.remove(path))
        os.environ["USERID_CHECK_BUILD_DESCRIPTION"] = path
    else:
        path = os.path.abspath(description_path(config))
        os.environ["USERID_CHECK_BUILD_DESCRIPTION"] = path
        with open(path) as f:
            temporary_files_in(os.path.join(json.load(f)["build_dir"], "tests", "tmp"))
    os.environ["UBSAN_OPTIONS"] = "print_stacktrace=1"


def under_test(config):
    """What the run tests, said where pytest reports: its header, and, for
    an installed program, its summary too, which -q still shows."""
    if config.getoption("installed"):
        program = os.path.abspath(config.getoption("installed"))
        return f"userid-check: testing the installed program {program}, not a build"
    return f"userid-check: testing the build that {os.environ['USERID_CHECK_BUILD_DESCRIPTION']} " \
        "describes"


def pytest_report_header(config):
    return under_test(config)


# What the tests' processes take from the caller's environment: where to
# find programs and libraries, who runs them, how much of the machine
# they may use, and the suite's own settings, PYTEST_ADDOPTS among them,
# which pytest-xdist's workers read again to choose the cases that their
# controller chose (without it, a preset's -k leaves out nothing).
# Anything else, such as the locale (LANG, LC_*, LOCPATH, and LANGUAGE,
# which outranks even a test's LC_ALL for messages), POSIXLY_CORRECT, a
# shell's BASH_ENV or SHELLOPTS, or the compilers' and pkg-config's
# variables, would change what a test sees, and a test that depends on one
# sets it.
KEPT = {"PATH", "HOME", "USER", "LOGNAME", "LD_LIBRARY_PATH", "LD_PRELOAD", "TMPDIR",
        "CMAKE_BUILD_PARALLEL_LEVEL", "CTEST_PARALLEL_LEVEL", "PYTHONDONTWRITEBYTECODE",
        "PYTEST_ADDOPTS",
        "USERID_CHECK_NO_SKIPS", "USERID_CHECK_REQUIRE_EVERY_FLAG",
        "USERID_CHECK_EXCUSED_FLAGS"}
# pytest-xdist's own, in its workers, and the emulator's, which ctest gives
# a cross build's tests.
KEPT_PREFIXES = ("PYTEST_XDIST_", "QEMU_")


def steady_environment():
    """Leaves in the environment only what KEPT names.

    libfaketime, which reprotest preloads, opens and maps its shared state
    in each process at its start, taking the descriptors that tests close
    and the memory that tests limit, and with many processes at once its
    clock has jumped past what Python can hold; the tests' own processes
    keep the faked time.
    """
    kept = {name: value for name, value in os.environ.items()
            if name in KEPT or name.startswith(KEPT_PREFIXES)}
    os.environ.clear()
    os.environ.update(kept)
    preload = os.environ.get("LD_PRELOAD", "").replace(":", " ").split()
    kept = [library for library in preload if "libfaketime" not in os.path.basename(library)]
    if kept != preload:
        os.environ["LD_PRELOAD"] = " ".join(kept)


def temporary_files_in(directory):
    """Puts the temporary files of pytest (its basetemp) and of every
    process that the tests start in the directory, in the build tree, so
    that a run leaves nothing outside it."""
    os.makedirs(directory, exist_ok=True)
    tempfile.tempdir = directory
    os.environ["TMPDIR"] = directory


def pytest_collection_modifyitems(session, config, items):
    if config.getoption("installed"):
        wanted = [item for item in items
                  if getattr(item.module, "LABEL", None) in INSTALLED_LABELS]
        config.hook.pytest_deselected(items=[item for item in items if item not in wanted])
        items[:] = wanted


@pytest.fixture(autouse=True)
def nothing_outlives_the_test():
    yield
    import harness
    harness.reap_all()


def pytest_sessionfinish(session, exitstatus):
    # ctest reports a test as skipped, not passed, when any of its cases
    # did not run; elsewhere a skip is a skip, which pytest reports.
    status = session.config.getoption("skip_status")
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if status and exitstatus == 0 and reporter is not None and reporter.stats.get("skipped"):
        session.exitstatus = status


def pytest_terminal_summary(terminalreporter):
    """Names each case that skipped, with its reason, in a line of its own
    that begins SKIPPED, where pytest's -rs would fold the cases of one
    reason into one line that names the call that skipped them."""
    if terminalreporter.config.getoption("installed"):
        terminalreporter.write_line(under_test(terminalreporter.config))
    skipped = terminalreporter.stats.get("skipped", [])
    if not skipped:
        return
    terminalreporter.write_sep("=", "skipped cases")
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    for report in skipped:
        file, _, case = report.nodeid.partition("::")
        name = os.path.relpath(terminalreporter.config.rootpath / file, top)
        reason = report.longrepr[2] if isinstance(report.longrepr, tuple) else ""
        reason = reason.removeprefix("Skipped: ")
        terminalreporter.write_line(f"SKIPPED {name}::{case}: {reason}")
