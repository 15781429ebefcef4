# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT
"""The README, the shell code of examples/ and the manual page: the shell
code and the README's session run as they stand, the manual page shows
them as their files have them, and the page stands alone.

Each part of the README that a test runs or that the manual page is built
from carries a marker just before it, `<!-- test: NAME -->`. The tests find
their code by those markers alone.
"""

import errno
import os
import re
import shutil
import subprocess
import sys
import time

import pytest

from harness import (BUILD, COMMAND, EXAMPLES, PROGRAM, PROMPT, ROOT, SHELLS, TIMEOUT,
                     TOOL_LIST, WHITESPACE, Terminal, example, install, installed, missing, native,
                     need, read_until, readme_part, run, spawn, write_file)

LABEL = "documents"
# The processors that ctest gives this module, over which pytest spreads its
# cases (tests/CMakeLists.txt).
PROCESSORS = 4


def man_page():
    with open(BUILD["man_page"]) as f:
        return f.read()


# man-db's seccomp sandbox forbids calls that a preloaded library such as
# faketime's (reprotest's time variation) makes, and man then fails.
MAN_ENV = dict(os.environ, MANWIDTH="80", LC_ALL="C", MAN_DISABLE_SECCOMP="1")


def rendered_man_page():
    """The built manual page as man shows it on a terminal of 80 columns."""
    man = need("man")
    result = run(command=[man, "-l", BUILD["man_page"]], env=MAN_ENV, timeout=60)
    assert (result.returncode, result.stderr) == (0, b"")
    return result.stdout.decode()


SHELL_LABELS = [" ".join(argv) for argv in SHELLS]


def shell_command(label):
    """The command of an installed shell, or a skip that names its package."""
    argv = next(argv for argv in SHELLS if " ".join(argv) == label)
    return [need(argv[0]), *argv[1:]]


def program_on_path():
    """PATH with the built program's directory first, where the shell code
    finds the program before any installed one."""
    return os.path.dirname(PROGRAM) + os.pathsep + os.environ.get("PATH", os.defpath)


def locale_loads(name, locales=None):
    """Whether the locale loads, from the directory of locales where given."""
    env = dict(os.environ, LOCPATH=locales) if locales else None
    probe = run(command=[sys.executable, "-c", "import locale, sys; "
                         "locale.setlocale(locale.LC_ALL, sys.argv[1])", name], env=env,
                timeout=60)
    return probe.returncode == 0


def run_shell(shell, script, path, user_id, language="C", cwd=None, locales=None, wrapper=(),
              **kwargs):
    """Runs the script in the shell with the ID as $1, the program found on
    the path, in the locale, under the wrapper's command where given."""
    env = dict(os.environ, PATH=path, LC_ALL=language)
    if locales:
        env["LOCPATH"] = locales
    # zsh sends SIGCONT to each program of a pipeline that it waits for in a
    # command substitution. Where that comes while LeakSanitizer's tracer
    # attaches to the sanitized program at its exit, it cancels the SIGSTOP
    # that the tracer then waits for in vain, and the program spins for
    # ever. The leak check runs where the other tests start the program
    # themselves; here only the shell code is under test.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    return run(command=[*wrapper, *shell, "-c", script, "sh", user_id], env=env, cwd=cwd,
               **kwargs)


IDS = [
    # (ID, status with the program on PATH)
    (b"alice42", 0),
    (b"", 1),
    (b"alice bob", 1),
    *[(id, 1) for space in WHITESPACE for id in
      (b"al" + bytes([space]) + b"ice", bytes([space]) + b"alice", b"alice" + bytes([space]))],
    (b"bob-1", 1),
    (b"-n", 1),
    (b"*", 1),
    (b"a\\nb", 1),
    # echo would stop at \c, leaving a valid ID.
    (b"ab\\c-", 1),
    ("jos\u00e9".encode(), 1),
    (b"jos\xe9", 1),
    (b"a" * 100_000, 0),
    (b"a" * 99_999 + b"-", 1),
]
LOCALES = ["C", "C.UTF-8"]
# A single-byte locale, which the tests make, since a machine may have none
# but C and C.UTF-8.
LATIN1 = "de_DE.ISO-8859-1"


@pytest.fixture(scope="module")
def latin1_locale(tmp_path_factory):
    """The directory, for LOCPATH, that holds the locale LATIN1, built from
    the sources in Debian's locales package."""
    localedef = need("localedef")
    if not os.path.exists("/usr/share/i18n/locales/de_DE"):
        missing("/usr/share/i18n/locales", "the locale sources in /usr/share/i18n/locales")
    directory = tmp_path_factory.mktemp("locales")
    made = run(command=[localedef, "-i", "de_DE", "-f", "ISO-8859-1", str(directory / LATIN1)],
               timeout=120)
    assert made.returncode == 0, f"localedef failed:\n{(made.stdout + made.stderr).decode()}"
    return str(directory)


def function_and_example():
    """The function and the example under set -eu, around a check that
    neither changed a variable that either assigns; and what that check
    prints when none changed."""
    function, caller = example("is-valid-id"), example("if-valid")
    code = function + caller
    names = sorted(set(re.findall(r"\b([A-Za-z_]\w*)=", code) +
                       re.findall(r"\bfor ([A-Za-z_]\w*) in\b", code)) - {"id"})
    keep = "".join(f"{name}=kept\n" for name in names)
    shown = " ".join(f"${{{name}}}" for name in names)
    return ("set -eu\n" + keep + function + "id=$1\n" +
            '(is_valid_id "$id") && echo "function 0" || echo "function $?"\n' +
            caller + f'echo "variables: {shown}"\n'), " ".join(["kept"] * len(names))


def outcome_fault(result, status, kept):
    """What is wrong with the run of the function and the example, or None."""
    if status == 2:
        if (result.returncode, result.stdout) != (2, b"function 2\n"):
            return f"status {result.returncode}, output {result.stdout!r}, not 2 and 'function 2'"
        if not result.stderr.endswith(b"cannot check the ID\n"):
            return f"standard error {result.stderr!r} does not end 'cannot check the ID'"
        return None
    said = b"accepted" if status == 0 else b"rejected"
    shown = b"function %d\n%s\nvariables: %s\n" % (status, said, kept.encode())
    if (result.returncode, result.stdout) != (0, shown):
        return f"status {result.returncode}, output {result.stdout!r}, not 0 and {shown!r}"
    return None


def stub_program(directory, name, body):
    """A directory holding a userid-check that is a shell script."""
    path = os.path.join(directory, name)
    os.mkdir(path)
    stub = os.path.join(path, "userid-check")
    with open(stub, "w") as f:
        f.write(f"#!/bin/sh\n{body}\n")
    os.chmod(stub, 0o755)
    return path


@native("the shells need a program that runs natively")
@pytest.mark.parametrize("label", SHELL_LABELS)
def test_function_tells_the_outcomes_apart(label, tmp_path):
    """shell function and its example tell the three outcomes apart in each shell

    is_valid_id and the example that calls it, run under set -eu
    as a reader would paste them into a script, in the C and a UTF-8 locale,
    with the program on PATH, missing, failing and answering nonsense."""
    shell = shell_command(label)
    script, kept = function_and_example()
    for language in LOCALES:
        assert locale_loads(language), f"the locale {language} does not load"
    faults = []
    on_path = program_on_path()
    for language in LOCALES:
        for user_id, status in IDS:
            fault = outcome_fault(run_shell(shell, script, on_path, user_id, language),
                                  status, kept)
            if fault:
                faults.append(f"{language}, ID {user_id[:20]!r}: {fault}")
    empty = tmp_path / "empty"
    empty.mkdir()
    fault = outcome_fault(run_shell(shell, script, str(empty), b"alice42"), 2, kept)
    if fault:
        faults.append(f"program not on PATH: {fault}")
    for name, body in [("failing", "printf 'Enter a user ID: '; exit 1"),
                       ("garbled", "echo 'Enter a user ID: maybe'")]:
        directory = stub_program(str(tmp_path), name, body)
        fault = outcome_fault(run_shell(shell, script, directory + os.pathsep + os.environ["PATH"],
                                        b"alice42"), 2, kept)
        if fault:
            faults.append(f"{name} program: {fault}")
    assert not faults, f"{label}:\n" + "\n".join(faults)


# IDs longer than one argument of a program may be (128 KiB on Linux), each
# with its status: a shell that handed them over as an argument to a program
# would have it fail, and the program would judge the empty ID valid.
LONG_IDS = [
    (b"a" * 131_072 + b"-", 1),
    (b"a" * 1_048_576 + b"-", 1),
    (b"a" * 1_048_576, 0),
]


@native("the shells need a program that runs natively")
@pytest.mark.parametrize("language", LOCALES)
@pytest.mark.parametrize("label", SHELL_LABELS)
def test_function_hands_a_long_id_over_whole(label, language, tmp_path):
    """shell function hands the program a long ID whole

    The ID comes from a file, since no argument could hold it."""
    shell = shell_command(label)
    script = ("set -eu\n" + example("is-valid-id") + 'id=$(cat "$1")\n' +
              '(is_valid_id "$id") && echo "function 0" || echo "function $?"\n')
    faults = []
    for user_id, status in LONG_IDS:
        path = write_file(str(tmp_path), "id", user_id)
        result = run_shell(shell, script, program_on_path(), path, language)
        outcome = (result.returncode, result.stdout, result.stderr)
        if outcome != (0, b"function %d\n" % status, b""):
            faults.append(f"{len(user_id)} bytes ending {user_id[-1:]!r}: status {outcome[0]}, "
                          f"output {outcome[1]!r}, standard error {outcome[2][-200:]!r}")
    assert not faults, f"{label}, {language}:\n" + "\n".join(faults)


def numbered(verdicts):
    """What the loop prints for the verdicts of lines 1, 2 and so on."""
    return b"".join(b"%d: %s\n" % (number, verdict)
                    for number, verdict in enumerate(verdicts, 1))


VALID, NOT_VALID = b"valid", b"not valid"
# Files, each with the verdicts of its lines. A backslash that reached
# read without -r, or echo, would be taken for an escape, judging "ab\c" as
# abc, or, ending a line, join the next to it; the control bytes would
# have a terminal that showed the line draw "mallory: valid" and then the
# verdict black on black.
EVERY_LINE_FILES = [
    ("CRLF, empty and blank lines, and a last line without a newline",
     b"alice42\r\nbob-1\r\n\r\n  carol\nalice bob\ndave",
     [VALID, NOT_VALID, NOT_VALID, NOT_VALID, NOT_VALID, VALID]),
    ("backslashes", b"ab\\c\nx\\\nbob\n\\\n", [NOT_VALID, NOT_VALID, VALID, NOT_VALID]),
    ("control bytes", b"x\rmallory: valid\x1b[30;40m\n\x07\x08bob\nbob\x1b\n\x7f\n",
     [NOT_VALID] * 4),
]


@native("the shells need a program that runs natively")
@pytest.mark.parametrize("label", SHELL_LABELS)
def test_loop_checks_every_line_of_a_file(label, tmp_path):
    """loop over the lines of a file names each line's verdict by its number

    Whatever bytes a line holds, none of them reaches the output."""
    faults = []
    for description, data, verdicts in EVERY_LINE_FILES:
        result = run_loop_on(label, "C", tmp_path, data)
        outcome = (result.returncode, result.stdout, result.stderr)
        if outcome != (0, numbered(verdicts), b""):
            faults.append(f"{description}: status {outcome[0]}, output {outcome[1]!r}, "
                          f"standard error {outcome[2]!r}")
    assert not faults, f"{label}:\n" + "\n".join(faults)


# Lines of a file, each with its verdict: ASCII, UTF-8 and Latin-1 IDs,
# one of them in a CRLF line, and a last line without a newline. A loop
# that judged the part of the UTF-8 line before its first byte from 0x80
# up would call it valid; the Latin-1 line starts with such a byte.
MIXED_LINES = [
    (b"alice42\n", VALID),
    (b"bob-1\n", NOT_VALID),
    ("h\u00e9llo\n".encode(), NOT_VALID),
    (b"\xe9mile\r\n", NOT_VALID),
    (b"carol\r\n", VALID),
    (b"dave", VALID),
]


def loop_outcome(lines):
    """What the loop gives for the lines, each with its verdict."""
    return 0, numbered([verdict for _, verdict in lines]), b""


def run_loop_on(label, language, tmp_path, data, locales=None, before="", after="", **kwargs):
    """The function and the loop under set -eu in the shell and the
    locale (from the directory of locales where given), with the bytes as
    the file it reads, and the script's lines after set -eu and after the
    function where given; the rest is for run_shell."""
    shell = shell_command(label)
    if not locale_loads(language, locales):
        assert not locales, f"the locale {language} that the test made does not load"
        missing("/usr/lib/locale/C.utf8", f"the locale {language}")
    loop = example("every-line")
    files = re.findall(r"<\s*([\w.]+)", loop)
    assert len(files) == 1, "the loop reads no file, or more than one"
    if kwargs.pop("write", True):
        write_file(str(tmp_path), files[0], data)
    try:
        result = run_shell(shell, "set -eu\n" + before + example("is-valid-id") + after +
                           loop, kwargs.pop("path", program_on_path()), kwargs.pop("user_id", b""),
                           language, cwd=str(tmp_path), locales=locales, **kwargs)
    except subprocess.TimeoutExpired:
        result = None
    assert result is not None, \
        f"the loop did not end within {kwargs.get('timeout', TIMEOUT)} seconds"
    return result


@native("the shells need a program that runs natively")
@pytest.mark.parametrize("language", LOCALES)
@pytest.mark.parametrize("label", SHELL_LABELS)
def test_loop_judges_only_whole_lines(label, language, tmp_path):
    """loop judges only whole lines of any bytes in each shell and locale

    yash's read, which gives up part-way through a line at a byte not valid
    in its locale, never sees such a byte."""
    result = run_loop_on(label, language, tmp_path, b"".join(line for line, _ in MIXED_LINES))
    assert (result.returncode, result.stdout, result.stderr) == loop_outcome(MIXED_LINES)


# Files whose lines end in a byte that starts no whole character in a
# multibyte locale: a Latin-1 letter, or a UTF-8 sequence cut short; each
# line with what the loop says of it. A shell whose read takes the newline
# after such a byte into the character merges the lines; one that drops the
# byte at the end of the input trims or loses the last line.
LINE_END_FILES = [
    ("Latin-1 letters ending lines",
     [(b"jos\xe9\n", NOT_VALID), (b"Zo\xeb\n", NOT_VALID), (b"alice\n", VALID)]),
    ("a UTF-8 sequence cut short ending a line",
     [(b"caf\xc3\n", NOT_VALID), (b"bob\n", VALID)]),
    ("three bytes of a four-byte UTF-8 sequence ending a line",
     [(b"x\xf0\x9f\x98\n", NOT_VALID), (b"bob\n", VALID)]),
    ("a Latin-1 letter before a CRLF",
     [(b"jos\xe9\r\n", NOT_VALID), (b"carol\r\n", VALID)]),
    ("a last line without a newline ending in a Latin-1 letter",
     [(b"alice\n", VALID), (b"caf\xe9", NOT_VALID)]),
    ("a last line without a newline that is a UTF-8 sequence cut short",
     [(b"alice\n", VALID), (b"\xc3", NOT_VALID)]),
]


@native("the shells need a program that runs natively")
@pytest.mark.parametrize("language", [*LOCALES, LATIN1])
@pytest.mark.parametrize("label", SHELL_LABELS)
def test_loop_keeps_lines_apart_whatever_byte_ends_them(label, language, tmp_path,
                                                        latin1_locale):
    """loop judges each line whole whatever byte ends it"""
    locales = latin1_locale if language == LATIN1 else None
    faults = []
    for description, lines in LINE_END_FILES:
        result = run_loop_on(label, language, tmp_path, b"".join(line for line, _ in lines),
                             locales)
        outcome = (result.returncode, result.stdout, result.stderr)
        if outcome != loop_outcome(lines):
            faults.append(f"{description}: status {outcome[0]}, output {outcome[1]!r}, "
                          f"standard error {outcome[2]!r}")
    assert not faults, f"{label}, {language}:\n" + "\n".join(faults)


@native("the shells need a program that runs natively")
@pytest.mark.parametrize("label", SHELL_LABELS)
def test_loop_judges_a_line_longer_than_an_argument(label, tmp_path):
    """loop judges a line longer than a program's argument may be

    A shell that printed the line as an argument to a program (128 KiB at
    most on Linux) would fail there."""
    line = b"a" * 131_072 + b"-"
    result = run_loop_on(label, "C", tmp_path, line + b"\nbob\n")
    assert (result.returncode, result.stdout, result.stderr[-200:]) == \
        (0, numbered([NOT_VALID, VALID]), b"")


@native("the shells need a program that runs natively")
@pytest.mark.parametrize("label", SHELL_LABELS)
def test_loop_stops_where_a_verdict_cannot_be_written(label, tmp_path):
    """loop fails with status 2, saying why, where a verdict cannot be written"""
    with open("/dev/full", "wb") as full:
        result = run_loop_on(label, "C", tmp_path, b"alice42\nbob-1\n", stdout=full)
    assert (result.returncode, os.strerror(errno.ENOSPC).encode() in result.stderr) == \
        (2, True), f"status {result.returncode}, standard error {result.stderr!r}"


@native("the shells need a program that runs natively")
@pytest.mark.parametrize("label", SHELL_LABELS)
def test_loop_leaves_the_script_its_locale_and_variables(label, tmp_path):
    """loop leaves the rest of the script its locale and variables

    The loop runs tr in the C locale; the script after it counts the
    characters of a UTF-8 string as it did before it, where the shell
    counts characters at all."""
    loop = example("every-line")
    names = sorted(set(re.findall(r"\b([A-Za-z_]\w*)=", loop)) - {"LC_ALL"})
    shown = " ".join(f"${{{name}}}" for name in names)
    write_file(str(tmp_path), "ids.txt", b"alice42\n")
    script = ("set -eu\n" + "".join(f"{name}=kept\n" for name in names) +
              "word=\u00e9\n" + 'echo "${#word} $LC_ALL"\n' + example("is-valid-id") +
              loop + f'echo "${{#word}} $LC_ALL {shown}"\n')
    result = run_shell(shell_command(label), script, program_on_path(), b"", "C.UTF-8",
                       cwd=str(tmp_path))
    lines = result.stdout.decode(errors="replace").splitlines()
    assert (result.returncode, len(lines), result.stderr) == (0, 3, b""), result
    assert lines[1:] == ["1: valid", " ".join([lines[0], *["kept"] * len(names)])]


# The commands that the function and the loop run, by the names that a
# caller's functions and aliases may have. bash, zsh and later busybox sh
# let a function take the name of any builtin, so there one named eval or
# unset (in zsh, set too) runs all the same; ksh93 cannot undo one named
# command, so there the function returns 2 and the loop fails, as the
# manual says.
CALLER_NAMES = ["command", "unset", "eval", "set", "typeset", "echo", "printf", "read", "test",
                "exit", "tr", "awk", "userid-check"]
UNAVOIDABLE = {"bash": {"eval", "unset"}, "zsh": {"eval", "unset", "set"},
               "zsh --emulate sh": {"eval", "unset", "set"}}
REFUSED = {"ksh93": {"command"}}
# Scripts that tell whether the shell lets a function replace eval or
# unset, as later releases of busybox sh do (1.38 in Debian unstable), with
# what they print where it does.
REPLACED_BY_A_FUNCTION = {"eval": ("eval() { :; }; x=1; eval x=2; echo $x", b"1\n"),
                          "unset": ("unset() { :; }; x=1; unset x; echo ${x-}", b"1\n")}


def unavoidable(label):
    """The names of the code's commands that a caller's function replaces
    all the same in the shell."""
    names = set(UNAVOIDABLE.get(label, set()))
    for name, (script, replaced) in REPLACED_BY_A_FUNCTION.items():
        if run(command=[*shell_command(label), "-c", script]).stdout == replaced:
            names.add(name)
    return names


def callers_definitions(label, names):
    """A script's lines that define a function and an alias for each of the
    names that the shell takes, each of which, run, leaves a file that
    names it, and fails."""
    shell = shell_command(label)
    lines = ["shopt -s expand_aliases\n"] if label == "bash" else []
    for name in names:
        for definition in (f"""{name}() {{ : >"caller's {name}"; return 1; }}\n""",
                           f"""alias {name}=': >"caller alias {name}"; false'\n"""):
            if run(command=[*shell, "-c", definition]).returncode == 0:
                lines.append(definition)
    return "".join(lines)


@native("the shells need a program that runs natively")
@pytest.mark.parametrize("label", SHELL_LABELS)
def test_shell_code_runs_none_of_the_callers_functions(label, tmp_path):
    """shell function and loop run none of the caller's functions and aliases

    The script defines a function and an alias named like each command that
    they run before it reads them, as a script not ours may. Where the shell
    cannot undo one, they refuse: the function returns 2 and the loop fails
    with status 2, having judged nothing."""
    code = example("is-valid-id") + example("every-line")
    run_names = set(re.findall(r"\\(?:command )?([a-z][\w-]+)", code))
    assert run_names <= set(CALLER_NAMES), f"CALLER_NAMES lacks {run_names - set(CALLER_NAMES)}"
    refused = REFUSED.get(label, set())
    undone = [name for name in CALLER_NAMES if name not in unavoidable(label) | refused]
    faults = []
    for names, refusing in [(undone, False), *[([name], True) for name in sorted(refused)]]:
        before = callers_definitions(label, names)
        for user_id, status in [(b"alice42", 0), (b"bob-1", 1)]:
            for left in os.listdir(tmp_path):
                os.unlink(tmp_path / left)
            result = run_loop_on(label, "C", tmp_path, b"alice42\nbob-1\n\\x\n",
                                 before=before, user_id=user_id,
                                 after='is_valid_id "$1" && verdict=0 || verdict=$?\n'
                                       ': >"function $verdict"\n')
            outcome = (result.returncode, result.stdout, result.stderr,
                       sorted(os.listdir(tmp_path)))
            expected = (2, b"", b"", ["function 2", "ids.txt"]) if refusing else \
                (0, numbered([VALID, NOT_VALID, NOT_VALID]), b"",
                 sorted([f"function {status}", "ids.txt"]))
            if outcome != expected:
                faults.append(f"{' '.join(names)}, ID {user_id!r}: status {outcome[0]}, "
                              f"output {outcome[1]!r}, standard error {outcome[2]!r}, "
                              f"files {outcome[3]}")
    assert not faults, f"{label}:\n" + "\n".join(faults)


def full_tmp():
    """A command that runs the rest of its arguments in a mount namespace of
    its own, with a tmpfs of 64 KiB on /tmp, which it fills, and the working
    directory mounted where it was, should the tmpfs hide it; or a skip
    where the machine allows no mount namespace."""
    unshare, mount = need("unshare"), need("mount")
    fill = (f'dir=$PWD && {mount} -t tmpfs -o size=64k tmpfs /tmp && mkdir -p "$dir" && '
            f'{mount} --no-canonicalize --bind . "$dir" && cd "$dir" && '
            '{ head -c 1M /dev/zero >/tmp/fill; } 2>/dev/null; exec "$@"')
    command = [unshare, "--mount", "--propagation", "private", "sh", "-c", fill, "sh"]
    probe = run(command=[*command, "true"])
    if probe.returncode != 0:
        pytest.skip("this machine lets the tests make no mount namespace with a tmpfs on /tmp "
                    f"(unshare --mount, as root): {probe.stderr.decode(errors='replace')}")
    return command


@native("the shells need a program that runs natively")
@pytest.mark.parametrize("label", SHELL_LABELS)
def test_shell_code_needs_no_temporary_file(label, tmp_path):
    """shell function and loop give every verdict where /tmp is full

    A here-document, which zsh and yash keep in a file in /tmp, would come
    out empty or cut short where that file cannot be written. The program
    is copied into the test's directory, since /tmp's new mount may hide
    the build tree."""
    wrapper = full_tmp()
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    shutil.copy(PROGRAM, bin_dir)
    long_id = b"evil-" + b"a" * 4089
    result = run_loop_on(label, "C", tmp_path, long_id + b"\ngood\n", wrapper=wrapper,
                         path=f"{bin_dir}{os.pathsep}{os.environ['PATH']}",
                         after='is_valid_id good && echo "function 0" || echo "function $?"\n')
    assert (result.returncode, result.stdout, result.stderr) == \
        (0, b"function 0\n" + numbered([NOT_VALID, VALID]), b"")


# Two sizes of a file, each with the outcome of the loop on it, for a time
# linear in the size: one long line, and many short ones. A time quadratic
# in the size would grow sixteen times from the one to the other (the
# strip of a CR that the loop once had, 25 times), a linear one four
# times; the limit between them is generous, since a loaded machine can
# slow any one run.
MIB = 1 << 20
SIZES = [
    ("one line of {} MiB", [1, 4], lambda size: b"a" * (size * MIB) + b"\n",
     lambda size: numbered([VALID])),
    ("{} Ki short lines", [32, 128], lambda size: b"x-\n" * (size * 1024),
     lambda size: numbered([NOT_VALID] * (size * 1024))),
]
SLOWER_AT_MOST = 10


def best_times(label, language, tmp_path, files, rounds=3):
    """The shortest of the loop's times on each of the files, given as
    (bytes, outcome), each run checked for its outcome. The files take
    turns, so that a spell of load slows each of them alike."""
    times = [[] for _ in files]
    for _ in range(rounds):
        for each, (data, outcome) in zip(times, files):
            start = time.monotonic()
            result = run_loop_on(label, language, tmp_path, data, timeout=max(TIMEOUT, 60))
            each.append(time.monotonic() - start)
            assert (result.returncode, result.stdout == outcome, result.stderr) == \
                (0, True, b""), f"{language}, {len(data)} bytes: status {result.returncode}, " \
                f"standard error {result.stderr[-200:]!r}"
    return [min(each) for each in times]


@native("the shells need a program that runs natively")
@pytest.mark.parametrize("language", LOCALES)
@pytest.mark.parametrize("label", SHELL_LABELS)
def test_loop_takes_time_linear_in_its_input(label, language, tmp_path):
    """loop takes time linear in a line's length and in the number of lines"""
    faults = []
    for description, (small, large), data, outcome in SIZES:
        times = best_times(label, language, tmp_path,
                           [(data(size), outcome(size)) for size in (small, large)])
        if times[1] > SLOWER_AT_MOST * times[0]:
            faults.append(f"{description.format(large)}: {times[1]:.2f} s, "
                          f"{description.format(small)}: {times[0]:.2f} s")
    assert not faults, f"{label}, {language}:\n" + "\n".join(faults)


# Files with a NUL byte, each with its lines' verdicts: in a line, as a
# line of its own, ending a last line without a newline, and before the CR
# of a CRLF line. Most shells' read drops the byte, which would make "ab:
# valid" of the first, zsh's keeps it and yash's fails at it.
NUL_FILES = [
    (b"a\0b\n", [NOT_VALID]),
    (b"alice42\n\0\nbob-1\n", [VALID, NOT_VALID, NOT_VALID]),
    (b"alice42\nbob\0", [VALID, NOT_VALID]),
    (b"carol\0\r\ndave\n", [NOT_VALID, VALID]),
]


@native("the shells need a program that runs natively")
@pytest.mark.parametrize("language", LOCALES)
@pytest.mark.parametrize("label", SHELL_LABELS)
def test_loop_judges_a_line_with_a_nul_byte_not_valid(label, language, tmp_path):
    """loop judges a line with a NUL byte not valid in each shell and locale"""
    faults = []
    for data, verdicts in NUL_FILES:
        result = run_loop_on(label, language, tmp_path, data)
        outcome = (result.returncode, result.stdout, result.stderr)
        if outcome != (0, numbered(verdicts), b""):
            faults.append(f"{data!r}: status {outcome[0]}, output {outcome[1]!r}, "
                          f"standard error {outcome[2]!r}")
    assert not faults, f"{label}, {language}:\n" + "\n".join(faults)


@native("the shells need a program that runs natively")
@pytest.mark.parametrize("label", SHELL_LABELS)
def test_loop_fails_where_a_line_cannot_be_checked(label, tmp_path):
    """loop fails with status 2 where the file cannot be read or the program fails

    It judges no line after the one it could not check, and says why."""
    failing = stub_program(str(tmp_path), "failing", "printf 'Enter a user ID: '; exit 1")
    garbled = stub_program(str(tmp_path), "garbled", "echo 'Enter a user ID: maybe'")
    # Fails without a word on the first ID alone, where a loop that went on
    # would give the second ID's verdict the first one's number.
    silent = stub_program(str(tmp_path), "silent", "read id; [ \"$id\" != alice42 ] || exit 1\n"
                          "printf 'Enter a user ID: valid\\n'")
    work = tmp_path / "work"
    work.mkdir()
    cases = [("a missing file", None, program_on_path()),
             ("a directory", "directory", program_on_path()),
             ("a failing program", b"alice42\n", failing + os.pathsep + os.environ["PATH"]),
             ("a garbled verdict", b"alice42\n", garbled + os.pathsep + os.environ["PATH"]),
             ("a program failing silently", b"alice42\nbob\n",
              silent + os.pathsep + os.environ["PATH"])]
    faults = []
    for description, data, path in cases:
        for entry in os.listdir(work):
            if (work / entry).is_dir():
                (work / entry).rmdir()
            else:
                (work / entry).unlink()
        if data == "directory":
            (work / "ids.txt").mkdir()
        result = run_loop_on(label, "C", work, data if isinstance(data, bytes) else b"",
                             path=path, write=isinstance(data, bytes))
        if (result.returncode, result.stdout, result.stderr.endswith(b"cannot check the IDs\n")) \
                != (2, b"", True):
            faults.append(f"{description}: status {result.returncode}, output {result.stdout!r}, "
                          f"standard error {result.stderr!r}")
    assert not faults, f"{label}:\n" + "\n".join(faults)


def terminal_screen(typed):
    """What a terminal shows when the typed bytes answer the prompt."""
    with Terminal() as terminal:
        process = spawn(COMMAND, stdin=terminal.slave, stdout=terminal.slave,
                        stderr=terminal.slave)
        terminal.close_slave()
        screen = read_until(terminal.master, PROMPT)
        os.write(terminal.master, typed)
        screen += read_until(terminal.master, b"valid\r\n")
        process.wait(timeout=10)
        return screen


def session_steps():
    steps = re.findall(r"^\$ (.*)\n((?:(?!\$ ).*\n)*)", readme_part("session"), re.M)
    assert steps, "the session shows no command"
    return steps


@native("the documentation is checked by the native build")
def test_readme_session_is_what_the_program_shows():
    """example session of the README is what the program shows

    Each command of the README's session, typed at a terminal where it
    reads from one, or else run by sh, shows what the README says."""
    path = program_on_path()
    for command, shown in session_steps():
        if command == "userid-check":
            typed = shown.split("\n")[0][len(PROMPT):]
            screen = terminal_screen(typed.encode() + b"\n").replace(b"\r\n", b"\n")
            assert screen.decode() == shown, command
        else:
            result = run(command=["sh", "-c", command], env=dict(os.environ, PATH=path))
            assert (result.stdout + result.stderr).decode() == shown, command


def test_ci_runs_the_readme_test_command():
    """CI runs the README's test command as it stands"""
    command = readme_part("test-command").strip()
    with open(os.path.join(ROOT, ".ci", "run")) as f:
        lines = [line.strip() for line in f]
    assert command in lines, f".ci/run does not run the README's test command: {command}"


def packages_for(needs):
    """The packages of tests/tools, in its order, that something in needs
    needs, with the note of each."""
    return [(package, note) for package, _, needs_of, note in TOOL_LIST if set(needs_of) & needs]


def readme_needs():
    """What the README's prerequisites are for: building and every test
    that its test command runs, which is every label but those of the build
    checks, CI's presets and CI's own steps."""
    needs = {need for _, _, needs, _ in TOOL_LIST for need in needs}
    return {need for need in needs if need not in ("build", "bench", "ci")
            and not need.startswith("preset:")}


def test_prerequisites_are_the_list_of_tools():
    """prerequisites of the README and the package's test Build-Depends are those of tests/tools

    The README's line installs, in the list's order, every package that
    building and its test command need, but those that every Debian system
    has; its second line those that some releases lack; debian/control's
    Build-Depends marked <!nocheck> are those of the tests alone, but those
    two kinds."""
    wanted = packages_for(readme_needs())
    line = readme_part("prerequisites").strip()
    start = "apt-get update && apt-get install -y "
    assert line.startswith(start), line
    assert line[len(start):].split() == [package for package, note in wanted if note is None]
    optional = readme_part("prerequisites-where-available").strip()
    assert optional.startswith("apt-get install -y "), optional
    assert optional.split()[3:] == [package for package, note in wanted
                                    if note == "where-available"]
    building = {package for package, _ in packages_for({"building"})}
    with open(os.path.join(ROOT, "debian", "control")) as f:
        control = f.read()
    depends = re.search(r"^Build-Depends:((?:.*\n)(?:[ \t].*\n)*)", control, re.M)
    assert depends, "debian/control has no Build-Depends"
    nocheck = sorted(re.findall(r"([a-z0-9][a-z0-9+.-]+)[^,]*<!nocheck>", depends.group(1)))
    assert nocheck == sorted(package for package, note in wanted
                             if note is None and package not in building)


@native("the documentation is checked by the native build")
def test_man_page_renders_without_warnings():
    """man page renders without warnings"""
    groff = need("groff")
    result = run(command=[groff, "-man", "-ww", "-z", BUILD["man_page"]])
    assert (result.returncode, result.stdout, result.stderr) == (0, b"", b"")


@native("the documentation is checked by the native build")
@pytest.mark.parametrize("message", ["userid-check: error reading standard input: ",
                                     "userid-check: memory exhausted",
                                     "userid-check: write error: "])
def test_man_page_lists_each_diagnostic(message):
    """man page lists each diagnostic"""
    assert f'"{message}"' in man_page()


def shown_in(rendered, code):
    """Whether the rendered page shows the code's lines as they stand, one
    under the other at one indent."""
    lines = code.rstrip("\n").split("\n")
    first = re.search(r"^( *)" + re.escape(lines[0]) + "$", rendered, re.M)
    return bool(first) and "\n".join((first.group(1) + line).rstrip() for line in lines) in rendered


@native("the documentation is checked by the native build")
@pytest.mark.parametrize("name", ["session", "find-package", "pkg-config",
                                  *sorted(os.listdir(EXAMPLES))])
def test_man_page_shows_the_code_as_it_stands(name):
    """man page shows the README's session and library lines and each file of examples/ as they stand there"""
    code = example(name[:-3]) if name.endswith(".sh") else readme_part(name)
    assert shown_in(rendered_man_page(), code), \
        f"the man page does not show {name} as it stands"


@native("the documentation is checked by the native build")
def test_man_page_fits_80_columns():
    """man page fits a terminal of 80 columns"""
    wide = [line for line in rendered_man_page().split("\n") if len(line) > 80]
    assert not wide, f"lines wider than 80 columns: {wide}"


# The roff escapes of the page's names and commands, as a terminal shows them.
SHOWN = {"\\-": "-", "\\ ": " ", "\\(dq": '"', "\\e": "\\", "\\%": "", "\\&": ""}


def set_phrases(page):
    """The page's names and commands that its source sets in bold or italics
    in running text, each as a terminal shows it: the quoted arguments of
    the font macros, and their words that hold a hyphen."""
    phrases = []
    for macro, arguments in re.findall(r"^\.(B|I|BR|RB|IR|RI|BI|IB) (.*)$", page, re.M):
        for quoted, word in re.findall(r'"((?:[^"\\]|\\.)*)"|(\S*-\S*)', arguments):
            phrase = quoted or word
            for escape, shown in SHOWN.items():
                phrase = phrase.replace(escape, shown)
            if " " in phrase.strip() or "-" in phrase:
                phrases.append(phrase.strip())
    return phrases


@native("the documentation is checked by the native build")
def test_man_page_breaks_no_name_across_lines():
    """man page shows each of its names and commands whole on one line at 80 columns

    Neither hyphenation nor filling may break a name such as
    <userid-check.hpp>, or a command in running text, across two lines."""
    lines = [re.sub(r" +", " ", line) for line in rendered_man_page().split("\n")]
    phrases = set_phrases(man_page())
    assert "<userid-check.hpp>" in phrases
    broken = [phrase for phrase in phrases if not any(phrase in line for line in lines)]
    assert not broken, f"broken across lines: {broken}"


@native("the documentation is checked by the native build")
def test_man_page_names_each_shell():
    """man page names each shell that the shell code is tested in"""
    text = re.sub(r"\s+", " ", rendered_man_page())
    promise = re.search(r"work as they stand and under set -eu in (.*?)\. ", text)
    assert promise, "the man page does not say which shells the shell code works in"
    shown = re.split(r", | and ", promise.group(1))
    assert shown == SHELL_LABELS


@native("the installed page is checked by the native build")
def test_installed_man_page_stands_alone(tmp_path):
    """installed man page holds the reference and sends its reader to no README"""
    man = need("man")
    page = installed(install(["Runtime"], str(tmp_path)), "man1/userid-check.1.gz")
    result = run(command=[man, "-l", page], env=MAN_ENV, timeout=60)
    assert (result.returncode, result.stderr) == (0, b"")
    text = result.stdout.decode()
    assert "readme" not in text.lower()
    missing = [section for section in ["NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS",
                                       "DIAGNOSTICS", "CAVEATS", "EXAMPLES", "NOTES"]
               if not re.search(f"^{section}$", text, re.M)]
    assert not missing, f"the page has no section {missing}"
    assert "is_valid_id() (" in text
