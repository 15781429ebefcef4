# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT
"""The README and the manual page: the README's shell code and session run
as they stand, the manual page shows them as the README has them, and the
page stands alone.

Each part of the README that a test runs or that the manual page is built
from carries a marker just before it, `<!-- test: NAME -->`. The tests find
their code by those markers alone.
"""

import os
import pty
import re
import subprocess
import sys

import pytest

from harness import (BUILD, COMMAND, PROGRAM, PROMPT, ROOT, WHITESPACE, install, installed, need,
                     read_until, run, spawn, write_file)

LABEL = "documents"

README = os.path.join(ROOT, "README.md")


def readme():
    with open(README) as f:
        return f.read()


def readme_parts(text):
    """Each marked part of the README by its marker's name: the code of the
    fenced block that follows the marker, or else the paragraph."""
    parts = {}
    for found in re.finditer(r"^<!-- test: ([\w-]+) -->\n", text, re.M):
        rest = text[found.end():]
        block = re.match(r"```\w*\n(.*?)^```$", rest, re.M | re.S)
        name = found.group(1)
        assert name not in parts, f"README.md marks two parts {name}"
        parts[name] = block.group(1) if block else rest.split("\n\n")[0] + "\n"
    return parts


def readme_part(name):
    parts = readme_parts(readme())
    assert name in parts, f"README.md has no part marked <!-- test: {name} -->"
    return parts[name]


def man_page():
    with open(BUILD["man_page"]) as f:
        return f.read()


# man-db's seccomp sandbox forbids calls that a preloaded library such as
# faketime's (reprotest's time variation) makes, and man then fails.
MAN_ENV = dict(os.environ, MANWIDTH="80", LC_ALL="C", MAN_DISABLE_SECCOMP="1")


def rendered_man_page():
    """The built manual page as man shows it on a terminal of 80 columns."""
    man = need("man", "man-db")
    result = run(command=[man, "-l", BUILD["man_page"]], env=MAN_ENV, timeout=60)
    assert (result.returncode, result.stderr) == (0, b"")
    return result.stdout.decode()


def read_shells():
    """(label, command, Debian package) of each shell in tests/shells, which
    the README's shell code is promised to work in."""
    shells = []
    with open(os.path.join(ROOT, "tests", "shells")) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                package, *argv = line.split()
                shells.append((" ".join(argv), argv, package))
    return shells


SHELLS = read_shells()
SHELL_LABELS = [label for label, _, _ in SHELLS]


def shell_command(label):
    """The command of an installed shell, or a skip that names its package."""
    _, argv, package = next(shell for shell in SHELLS if shell[0] == label)
    return [need(argv[0], package), *argv[1:]]


def program_on_path():
    """PATH with the built program's directory first, as the README says to
    try the program without installing it."""
    return os.path.dirname(PROGRAM) + os.pathsep + os.environ.get("PATH", os.defpath)


def locale_loads(name):
    probe = subprocess.run([sys.executable, "-c", "import locale, sys; "
                            "locale.setlocale(locale.LC_ALL, sys.argv[1])", name],
                           capture_output=True, timeout=60)
    return probe.returncode == 0


def run_shell(shell, script, path, user_id, language="C", cwd=None):
    env = dict(os.environ, PATH=path, LC_ALL=language)
    # zsh sends SIGCONT to each program of a pipeline that it waits for in a
    # command substitution. Where that comes while LeakSanitizer's tracer
    # attaches to the sanitized program at its exit, it cancels the SIGSTOP
    # that the tracer then waits for in vain, and the program spins for
    # ever. The leak check runs where the other tests start the program
    # themselves; here only the shell code is under test.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    return run(command=[*shell, "-c", script, "sh", user_id], env=env, cwd=cwd)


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
    ("jos\u00e9".encode(), 1),
    (b"jos\xe9", 1),
    (b"a" * 100_000, 0),
    (b"a" * 99_999 + b"-", 1),
]
LOCALES = ["C", "C.UTF-8"]


def function_and_example():
    """The function and the example under set -eu, around a check that
    neither changed a variable that either assigns; and what that check
    prints when none changed."""
    function = readme_part("shell-function")
    example = readme_part("shell-example")
    code = function + example
    names = sorted(set(re.findall(r"\b([A-Za-z_]\w*)=", code) +
                       re.findall(r"\bfor ([A-Za-z_]\w*) in\b", code)) - {"id"})
    keep = "".join(f"{name}=kept\n" for name in names)
    shown = " ".join(f"${{{name}}}" for name in names)
    return ("set -eu\n" + keep + function + "id=$1\n" +
            '(is_valid_id "$id") && echo "function 0" || echo "function $?"\n' +
            example + f'echo "variables: {shown}"\n'), " ".join(["kept"] * len(names))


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


@pytest.mark.native("the shells need a program that runs natively")
@pytest.mark.each_case
@pytest.mark.parametrize("label", SHELL_LABELS)
def test_readme_function_tells_the_outcomes_apart(label, tmp_path):
    """shell function of the README and its example tell the three outcomes apart in {label}

    The README's is_valid_id and the example that calls it, run under set -eu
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


@pytest.mark.native("the shells need a program that runs natively")
@pytest.mark.each_case
@pytest.mark.parametrize("label", SHELL_LABELS)
def test_readme_loop_checks_every_line_of_a_file(label, tmp_path):
    """loop of the README over the lines of a file gives each line its verdict in {label}"""
    shell = shell_command(label)
    function = readme_part("shell-function")
    loop = readme_part("shell-loop")
    files = re.findall(r"done < (\S+)$", loop, re.M)
    assert len(files) == 1, "the loop reads no file, or more than one"
    # CRLF lines, an empty one, blanks, and a last line without a newline.
    lines = b"alice42\r\nbob-1\r\n\r\n  carol\nalice bob\ndave"
    expected = (b"alice42: valid\nbob-1: not valid\n: not valid\n  carol: not valid\n"
                b"alice bob: not valid\ndave: valid\n")
    write_file(str(tmp_path), files[0], lines)
    result = run_shell(shell, "set -eu\n" + function + loop, program_on_path(), b"",
                       cwd=str(tmp_path))
    assert (result.returncode, result.stdout, result.stderr) == (0, expected, b"")


def terminal_screen(typed):
    """What a terminal shows when the typed bytes answer the prompt."""
    master, slave = pty.openpty()
    try:
        process = spawn(COMMAND, stdin=slave, stdout=slave, stderr=slave)
        os.close(slave)
        slave = None
        screen = read_until(master, PROMPT)
        os.write(master, typed)
        screen += read_until(master, b"valid\r\n")
        process.wait(timeout=10)
        return screen
    finally:
        os.close(master)
        if slave is not None:
            os.close(slave)


def session_steps():
    steps = re.findall(r"^\$ (.*)\n((?:(?!\$ ).*\n)*)", readme_part("session"), re.M)
    assert steps, "the session shows no command"
    return steps


@pytest.mark.native("the documentation is checked by the native build")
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


def packages_the_tests_name():
    """The Debian packages that the tests name for the tools they need: in
    their skips, and in tests/shells."""
    named = {package for _, _, package in SHELLS}
    for module in sorted(os.listdir(os.path.join(ROOT, "tests"))):
        if module.endswith(".py"):
            with open(os.path.join(ROOT, "tests", module)) as f:
                source = f.read()
            named.update(re.findall(r'\b(?:need|missing)\([^()"]*(?:"[^"]*"[^()"]*)?, *"([^"]+)"\)',
                                    source))
            named.update(re.findall(r"Debian's (\S+) provides it", source))
    # What is not a package's name is this module's own patterns.
    return {name for name in named if re.fullmatch(r"[a-z0-9][a-z0-9+.-]+", name)}


def test_readme_prerequisites_are_debian_packages():
    """prerequisites of the README install, without asking, every package that the tests need

    The line, with the one for packages that some releases lack, installs
    every package that a test names for its tool, but those that every
    Debian system has, so that the README's test command skips nothing on a
    fresh system."""
    apt_cache = need("apt-cache", "apt")
    line = readme_part("prerequisites").strip()
    start = "apt-get update && apt-get install -y "
    assert line.startswith(start), line
    packages = line[len(start):].split()
    assert packages, line
    # Packages that some releases lack, such as yash in Debian 13, stand
    # apart, since one that apt does not know fails the whole line.
    optional = readme_part("prerequisites-where-available").strip()
    assert optional.startswith("apt-get install -y "), optional
    some_releases = optional.split()[3:]
    known = run(command=[apt_cache, "policy", "dpkg"], timeout=60).stdout
    if b"Candidate: (none)" in known:
        pytest.skip("apt's package lists are missing (apt-get update fetches them)")
    policy = run(command=[apt_cache, "policy", *packages], timeout=120).stdout.decode()
    candidates = dict(re.findall(r"^(\S+):\n(?:  .*\n)*?  Candidate: (.*)$", policy, re.M))
    unknown = [package for package in packages if candidates.get(package, "(none)") == "(none)"]
    assert not unknown, f"apt knows no package {unknown}"
    others = sorted(packages_the_tests_name() - set(packages) - set(some_releases))
    shown = run(command=[apt_cache, "show", "--no-all-versions", *others], timeout=120)
    everywhere = {paragraph.group(1) for paragraph in
                  re.finditer(r"^Package: (\S+)$(?:\n.+)*?\n(?:Essential: yes|Priority: required)$",
                              shown.stdout.decode(), re.M)}
    left_out = [package for package in others if package not in everywhere]
    assert not left_out, f"the prerequisites leave out {left_out}, which tests need"


@pytest.mark.native("the documentation is checked by the native build")
def test_man_page_renders_without_warnings():
    """man page renders without warnings"""
    groff = need("groff", "groff-base")
    result = run(command=[groff, "-man", "-ww", "-z", BUILD["man_page"]])
    assert (result.returncode, result.stdout, result.stderr) == (0, b"", b"")


@pytest.mark.native("the documentation is checked by the native build")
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


@pytest.mark.native("the documentation is checked by the native build")
@pytest.mark.parametrize("name", ["session", "shell-function", "shell-example", "shell-loop",
                                  "find-package", "pkg-config"])
def test_man_page_shows_the_readme_code(name):
    """man page shows the README's session, shell code and library lines as they stand there"""
    assert shown_in(rendered_man_page(), readme_part(name)), \
        f"the man page does not show the README's {name} as it stands"


@pytest.mark.native("the documentation is checked by the native build")
def test_man_page_fits_80_columns():
    """man page fits a terminal of 80 columns"""
    wide = [line for line in rendered_man_page().split("\n") if len(line) > 80]
    assert not wide, f"lines wider than 80 columns: {wide}"


@pytest.mark.native("the documentation is checked by the native build")
def test_man_page_names_each_shell():
    """man page names each shell that the shell code is tested in"""
    text = re.sub(r"\s+", " ", rendered_man_page())
    promise = re.search(r"work as they stand and under set -eu in (.*?)\. ", text)
    assert promise, "the man page does not say which shells the shell code works in"
    shown = re.split(r", | and ", promise.group(1))
    assert shown == SHELL_LABELS


@pytest.mark.native("the installed page is checked by the native build")
def test_installed_man_page_stands_alone(tmp_path):
    """installed man page holds the reference and sends its reader to no README"""
    man = need("man", "man-db")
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
