# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT
"""What every test module shares: the build as the build describes it, the
program's texts, and ways to run it that leave nothing behind.

The build description is the JSON file that the build writes in its tree
(tests/build.json, or tests/build-CONFIG.json on a multi-config generator;
tests/description.cmake makes it); conftest.py names it in
USERID_CHECK_BUILD_DESCRIPTION before any test module is imported.
"""

import json
import os
import re
import select
import shutil
import signal
import subprocess
import time

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

_DESCRIPTION = os.environ.get("USERID_CHECK_BUILD_DESCRIPTION", "")
# Only listing the tests needs no build, and reads nothing of it.
BUILD = {}
if _DESCRIPTION:
    with open(_DESCRIPTION) as f:
        BUILD = json.load(f)

PROGRAM = BUILD.get("program", "")
COMMAND = [*BUILD.get("emulator", []), PROGRAM]
EMULATED = bool(BUILD.get("emulator"))
# Seconds for one run of the program: time enough on a loaded machine, and
# more for a program that an emulator or the sanitizers slow down.
TIMEOUT = 30 if EMULATED or BUILD.get("sanitize") else 10

PROMPT = b"Enter a user ID: "
VALID = PROMPT + b"valid\n"
NOT_VALID = PROMPT + b"not valid\n"
# The whitespace of the classic locale, which ends or precedes a token.
WHITESPACE = b" \t\n\v\f\r"
ALNUM = b"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"

class _Group(subprocess.Popen):
    """A process in a session and process group of its own. The rest of its
    group is killed as soon as the process itself is reaped, while the
    group's number cannot yet have passed to another process."""

    def _kill_rest(self):
        if not getattr(self, "_killed", False):
            self._killed = True
            kill_group(self)

    def wait(self, timeout=None):
        status = super().wait(timeout)
        self._kill_rest()
        return status

    def poll(self):
        status = super().poll()
        if status is not None:
            self._kill_rest()
        return status


# What the running test has started.
_groups = []


def spawn(argv, **kwargs):
    """Starts argv in a session and process group of its own, which is
    killed whole when the process ends, or when the test ends if it has not."""
    process = _Group(argv, start_new_session=True, **kwargs)
    _groups.append(process)
    return process


def kill_group(process):
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def reap_all():
    """Kills what the test started and has not seen end, children of
    children among them."""
    while _groups:
        process = _groups.pop()
        if process.returncode is None:
            kill_group(process)
            try:
                process.wait(timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                pass
        for stream in (process.stdin, process.stdout, process.stderr):
            if stream is not None:
                stream.close()


def communicate(process, stdin=None, timeout=TIMEOUT):
    """Waits for the process as Popen.communicate does, but on a timeout
    kills its whole group before the test fails."""
    try:
        stdout, stderr = process.communicate(stdin, timeout=timeout)
    except subprocess.TimeoutExpired:
        kill_group(process)
        process.communicate()
        raise
    return stdout, stderr


def run(stdin=b"", args=(), env=None, timeout=TIMEOUT, command=None, **kwargs):
    """Runs the program (or command) in a process group of its own and
    returns what it wrote and its status. Bytes for stdin go through a pipe;
    anything else (a file, a descriptor, DEVNULL) is its standard input."""
    argv = [*(command or COMMAND), *args]
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    given = isinstance(stdin, (bytes, bytearray))
    process = spawn(argv, env=env, stdin=subprocess.PIPE if given else stdin, **kwargs)
    stdout, stderr = communicate(process, stdin if given else None, timeout)
    return subprocess.CompletedProcess(argv, process.returncode, stdout, stderr)


def run_on_file(path, command=None, **kwargs):
    """Runs once with the file on standard input and returns the result and
    the offset that the shared open file is left at."""
    fd = os.open(path, os.O_RDONLY)
    try:
        result = run(fd, command=command, **kwargs)
        return result, os.lseek(fd, 0, os.SEEK_CUR)
    finally:
        os.close(fd)


def write_file(directory, name, data):
    """Writes the bytes to a new file in the directory and returns its path."""
    path = os.path.join(directory, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def read_until(fd, expected, timeout=TIMEOUT):
    """Reads from fd until the bytes read end with expected, or time runs out."""
    seen = b""
    deadline = time.monotonic() + timeout
    while not seen.endswith(expected):
        remaining = deadline - time.monotonic()
        if remaining <= 0 or not select.select([fd], [], [], remaining)[0]:
            break
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # EIO once the other side has gone
            break
        if not chunk:
            break
        seen += chunk
    return seen


def missing(what, package):
    """Skips the test for want of what a Debian package brings; where CI
    installs everything (USERID_CHECK_NO_SKIPS), that is a failure."""
    reason = f"{what} is missing; Debian's {package} provides it"
    if os.environ.get("USERID_CHECK_NO_SKIPS"):
        pytest.fail(reason + " (USERID_CHECK_NO_SKIPS is set)", pytrace=False)
    pytest.skip(reason)


def need(tool, package):
    """The path of a tool that the test needs, or a skip that names its package."""
    path = shutil.which(tool)
    if path is None:
        missing(tool, package)
    return path


def assert_verdict(result, valid, context=None):
    """A normal run: the prompt, the verdict line, nothing on stderr, status 0;
    the context, such as the input, is shown where it is not."""
    assert (result.returncode, result.stdout, result.stderr) == \
        (0, VALID if valid else NOT_VALID, b""), context


def model_verdict(data):
    """An independent statement of the rule: the first whitespace-delimited
    word (empty when there is none) must match [0-9A-Za-z]*."""
    words = data.split()  # bytes.split() splits on exactly WHITESPACE
    token = words[0] if words else b""
    return re.fullmatch(rb"[0-9A-Za-z]*", token) is not None


def install(components, stage, build_dir=None, config=None):
    """Installs the components of the build tree (this build's, in the
    configuration under test, unless given) with DESTDIR=stage and the
    prefix /prefix, so that nothing is written outside stage, whatever the
    install directories are, absolute ones too. Returns the files written,
    each under stage. An install of components leaves the user's record of
    installs alone."""
    if build_dir is None:
        build_dir, config = BUILD["build_dir"], BUILD["config"]
    config_args = ["--config", config] if config else []
    written = []
    for component in components:
        argv = ["cmake", "--install", build_dir, *config_args, "--prefix", "/prefix",
                "--component", component]
        result = run(command=argv, env=dict(os.environ, DESTDIR=stage), timeout=120)
        output = result.stdout.decode(errors="replace")
        assert result.returncode == 0, \
            f"{argv}:\n{output}{result.stderr.decode(errors='replace')}"
        written += re.findall(r"^-- (?:Installing|Up-to-date): (.*)$", output, re.M)
    outside = [path for path in written
               if os.path.commonpath([os.path.abspath(stage), path]) != os.path.abspath(stage)]
    assert not outside, f"the install wrote outside {stage}: {outside}"
    return written


def installed(written, suffix):
    """The one installed file whose path ends with the suffix."""
    found = [path for path in written if path.endswith("/" + suffix)]
    assert len(found) == 1, f"not one installed file ends with {suffix}: {written}"
    return found[0]


def tool_output(*argv):
    return subprocess.run(argv, check=True, capture_output=True, text=True,
                          timeout=60).stdout
