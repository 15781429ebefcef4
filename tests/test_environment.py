# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT
"""The suite in the environment that its callers have: a locale that the
machine lacks or one made for the caller alone, POSIXLY_CORRECT, a TMPDIR
and a tree whose paths hold blanks, any umask; and pointed at another
program by a named option alone.

Each runs, as ctest would, the cases that such a caller once broke: the
loop of examples/ in each shell and locale, the verdicts in the locales that
localedef makes, the benchmark script and the pkg-config consumer.
"""

import os
import re
import sys

import pytest

from harness import PROGRAM, ROOT, missing, native, need, run

LABEL = "environment"

TESTS = os.path.join(ROOT, "tests")
CASES = ["-k", "not test_documents.py or keeps_lines_apart_whatever_byte_ends_them",
         os.path.join(TESTS, "test_documents.py"),
         os.path.join(TESTS, "test_verdicts.py::test_locale_changes_nothing"),
         os.path.join(TESTS, "test_benchmark.py"),
         os.path.join(TESTS, "test_consumers.py::test_pkg_config")]


def pytest_in(env, *args, umask=-1, cwd=None):
    """pytest as ctest runs it on this build, with the arguments, in the
    environment given whole."""
    # No timeout of the wait's own, which reads this process's clock: where
    # reprotest preloads libfaketime, that clock has jumped by years in
    # mid-wait. pytest-timeout, by a signal, ends a case that hangs.
    return run(command=[sys.executable, "-m", "pytest", "-q", *args,
                        f"--build-description={os.environ['USERID_CHECK_BUILD_DESCRIPTION']}",
                        "--skip-status=77"],
               env=env, umask=umask, cwd=cwd, timeout=None)


def caller_locale(tmp_path):
    """A directory for LOCPATH with en_US.UTF-8, made as a caller's
    machine has it, where the tests' own locales are not."""
    localedef = need("localedef")
    if not os.path.exists("/usr/share/i18n/locales/en_US"):
        missing("/usr/share/i18n/locales", "the locale sources in /usr/share/i18n/locales")
    directory = tmp_path / "caller's locales"
    directory.mkdir()
    made = run(command=[localedef, "-i", "en_US", "-f", "UTF-8", str(directory / "en_US.UTF-8")],
               timeout=120)
    assert made.returncode == 0, (made.stdout + made.stderr).decode(errors="replace")
    return {"LOCPATH": str(directory), "LANG": "en_US.UTF-8"}


@native("the shell code needs a program that runs natively")
@pytest.mark.parametrize("caller", ["a locale that the machine lacks",
                                    "a locale made for the caller alone"])
def test_suite_passes_in_the_callers_environment(tmp_path, caller):
    """suite passes whatever the caller's locale, POSIXLY_CORRECT, TMPDIR and umask, and leaves its TMPDIR empty"""
    if caller == "a locale that the machine lacks":
        env = {"LANG": "xx_XX.UTF-8", "LC_CTYPE": "xx_XX.UTF-8", "LC_MESSAGES": "xx_XX.UTF-8",
               "LANGUAGE": "xx"}
        umask, basetemp = 0o077, []
    else:
        env = caller_locale(tmp_path)
        # A tree at a path with a blank, where the cases make their files.
        umask, basetemp = 0o000, [f"--basetemp={tmp_path / 'a tree'}"]
    caller_tmp = tmp_path / "caller's tmp"
    caller_tmp.mkdir()
    # A script that bash runs at its start, which would write to its standard error.
    startup = tmp_path / "startup.sh"
    startup.write_text("echo startup script ran >&2\n")
    env = dict(os.environ, POSIXLY_CORRECT="1", TMPDIR=str(caller_tmp), BASH_ENV=str(startup),
               **env)
    result = pytest_in(env, *CASES, *basetemp, umask=umask, cwd=tmp_path)
    output = (result.stdout + result.stderr).decode(errors="replace")
    if result.returncode == 77:
        pytest.skip(f"cases skipped:\n{output}")
    assert result.returncode == 0, output
    assert sorted(os.listdir(caller_tmp)) == [], "the suite left files in the caller's TMPDIR"


@native("the program runs as an installed one, with no emulator")
def test_only_an_option_points_the_suite_at_another_program(tmp_path):
    """suite tests another program only where an option says so, and then says so itself

    ctest's tests name their build, so an --installed that PYTEST_ADDOPTS
    brings is refused there; given by hand, it is named in the output."""
    module = os.path.join(TESTS, "test_terminal.py")
    refused = pytest_in(dict(os.environ, PYTEST_ADDOPTS="--installed=/bin/true"), module,
                        cwd=tmp_path)
    output = (refused.stdout + refused.stderr).decode(errors="replace")
    assert refused.returncode == 4 and "--installed" in output, output
    program = os.path.realpath(PROGRAM)
    by_hand = run(command=[sys.executable, "-m", "pytest", "-q", module, f"--installed={program}"],
                  cwd=tmp_path, timeout=120)
    output = by_hand.stdout.decode(errors="replace")
    assert re.search(rf"^userid-check: testing the installed program {re.escape(program)}, ",
                     output, re.M), output


def test_pytest_addopts_chooses_the_cases_of_every_worker(tmp_path):
    """a -k in PYTEST_ADDOPTS, as the presets give it, chooses the cases that pytest-xdist's workers run"""
    module = os.path.join(TESTS, "test_terminal.py")
    chosen = pytest_in(dict(os.environ, PYTEST_ADDOPTS="-k no_case_is_named_so"), module,
                       "-n", "2", cwd=tmp_path)
    output = (chosen.stdout + chosen.stderr).decode(errors="replace")
    # pytest's status where no case is left to run.
    assert chosen.returncode == 5, output
