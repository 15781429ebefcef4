# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT
"""What every test module shares: the build as the build describes it, the
program's texts, the README's marked parts and the shell code of
examples/, ways to run the program and other tools that leave nothing
behind, a pseudo-terminal, the waits on a process's system calls, and the
skips.

The build description is the JSON file that the build writes in its tree
(tests/build.json, or tests/build-CONFIG.json on a multi-config generator;
tests/description.cmake makes it); conftest.py names it in
USERID_CHECK_BUILD_DESCRIPTION before any test module is imported.
"""

import contextlib
import json
import os
import platform
import pty
import re
import resource
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import time

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

_DESCRIPTION = os.environ.get("USERID_CHECK_BUILD_DESCRIPTION", "")
# conftest.py names it for every run; without it nothing of a build is read.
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

README = os.path.join(ROOT, "README.md")
# The shell code that the manual page shows, one file a piece.
EXAMPLES = os.path.join(ROOT, "examples")
# The numbers of read(2) and write(2), as /proc/PID/syscall gives them.
CALLS = {"x86_64": {"read": 0, "write": 1}, "aarch64": {"read": 63, "write": 64}}
# Longer than a test waits for anything, so that only a stop interrupts.
SOCKET_TIMEOUT = 60


def native(reason):
    """Skips a test that cannot mean anything under an emulator."""
    return pytest.mark.skipif(EMULATED, reason="not run under an emulator: " + reason)


def unsanitized(reason):
    """Skips a test that cannot mean anything under the sanitizers."""
    return pytest.mark.skipif(bool(BUILD.get("sanitize")),
                              reason="not run under the sanitizers: " + reason)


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


def run_limited(limit, path, timeout=60):
    """A run on the file under an address-space limit, with no core dump.
    The allocator's settings, which change how much address space each
    allocation takes (GLIBC_TUNABLES, MALLOC_*), are among what conftest.py
    keeps from the caller."""
    def set_limit():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    with open(path, "rb") as stdin:
        return run(stdin, preexec_fn=set_limit, timeout=timeout)


def smallest_working_limit(path, step, low=1 << 20, high=1 << 32):
    """The smallest address-space limit, to within the step, at which the
    run on the file gives a verdict."""
    while high - low > step:
        middle = (low + high) // 2
        if run_limited(middle, path).returncode == 0:
            high = middle
        else:
            low = middle
    return high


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


def read_list(name):
    """The lines of a list in tests/, each split into words, without its
    comments and blank lines."""
    with open(os.path.join(ROOT, "tests", name)) as f:
        return [line.split() for line in f if line.strip() and not line.startswith("#")]


# The lines of tests/tools as (package, tool, who needs it, note or None),
# and each tool by its name.
TOOL_LIST = [(package, tool, needs.split(","), note[0] if note else None)
             for package, tool, needs, *note in read_list("tools")]
TOOLS = {tool: (package, needs, note) for package, tool, needs, note in TOOL_LIST if tool != "-"}
# The shells that the shell code of examples/ is tested in, by their commands.
SHELLS = read_list("shells")


def package_of(tool):
    """The Debian package that brings the tool, from tests/tools, which must
    say that the running test's label needs it."""
    assert tool in TOOLS, f"tests/tools names no package that brings {tool}"
    package, needs, _ = TOOLS[tool]
    running = os.environ.get("PYTEST_CURRENT_TEST", "").split("::")[0]
    module = sys.modules.get(os.path.splitext(os.path.basename(running))[0])
    label = getattr(module, "LABEL", None)
    assert label is None or label in needs or "tests" in needs, \
        f"tests/tools does not say that the {label} tests need {tool}"
    return package


def missing(tool, what=None):
    """Skips the test for want of a tool of tests/tools (what describes it,
    where its name does not), naming the package; where CI installs
    everything (USERID_CHECK_NO_SKIPS), that is a failure."""
    package = package_of(tool)
    reason = f"{what or tool} is missing; Debian's {package} provides it"
    note = TOOLS[tool][2]
    if note == "where-available":
        reason += ", in the releases that have that package (not every one does)"
    elif note and note.startswith("moved:"):
        reason += f", or {note[len('moved:'):]} in the releases that moved it there"
    if os.environ.get("USERID_CHECK_NO_SKIPS"):
        pytest.fail(reason + " (USERID_CHECK_NO_SKIPS is set)", pytrace=False)
    pytest.skip(reason)


def need(tool):
    """The path of a tool that the test needs, or a skip that names its package."""
    package_of(tool)
    path = shutil.which(tool)
    if path is None:
        missing(tool)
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


def tool_output(*argv, timeout=600, **kwargs):
    """Runs a command that must succeed, as run does, and returns its
    standard output as text; where it fails, the test fails showing both
    streams."""
    result = run(command=list(argv), timeout=timeout, **kwargs)
    stdout = result.stdout.decode(errors="replace")
    assert result.returncode == 0, \
        f"{' '.join(argv)} exited {result.returncode}:\n{stdout}" \
        f"{result.stderr.decode(errors='replace')}"
    return stdout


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
    """The README's part marked <!-- test: NAME --> just before it."""
    with open(README) as f:
        parts = readme_parts(f.read())
    assert name in parts, f"README.md has no part marked <!-- test: {name} -->"
    return parts[name]


def example(name):
    """The shell code of examples/NAME.sh."""
    with open(os.path.join(EXAMPLES, name + ".sh")) as f:
        return f.read()


class Terminal:
    """A pseudo-terminal whose ends the test may close early (the slave once
    the program has it, the master to hang up); whatever is still open is
    closed when the with block ends."""

    def __init__(self):
        self.master, self.slave = pty.openpty()

    def close_slave(self):
        os.close(self.slave)
        self.slave = None

    def hang_up(self):
        os.close(self.master)
        self.master = None

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        for fd in (self.master, self.slave):
            if fd is not None:
                os.close(fd)
        self.master = self.slave = None


def state(pid):
    """The process's state letter and the system call it is blocked in
    (None when it is not in one)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            letter = f.read().rsplit(")", 1)[1].split()[0]
        with open(f"/proc/{pid}/syscall") as f:
            fields = f.read().split()
    except (FileNotFoundError, ProcessLookupError):
        return "X", None
    call = int(fields[0]) if fields and fields[0].lstrip("-").isdigit() else None
    return letter, call


def wait_for(condition, what):
    deadline = time.monotonic() + TIMEOUT
    while not condition():
        if time.monotonic() > deadline:
            pytest.fail(f"timed out waiting for {what}")
        time.sleep(0.005)


def calls():
    """The numbers of the calls the tests wait in, or a skip."""
    if not os.path.exists("/proc/self/syscall"):
        pytest.skip("the kernel does not show a process's system call in /proc")
    if platform.machine() not in CALLS:
        pytest.skip(f"the system call numbers of {platform.machine()} are not known here")
    return CALLS[platform.machine()]


def blocked_in(process, call, what):
    """Waits until the process is blocked in the system call, or has ended.
    An emulator makes the host's call for the program, which is what the
    host's numbers name."""
    wait_for(lambda: state(process.pid) == ("S", call) or process.poll() is not None, what)


def interrupt_while_blocked(process, call):
    """Waits until the process is blocked in the call, stops it, continues
    it, and waits until it is blocked in that call again; returns early when
    the process has ended."""
    blocked_in(process, call, f"system call {call} or the end")
    if process.returncode is not None:
        return
    os.kill(process.pid, signal.SIGSTOP)
    wait_for(lambda: state(process.pid)[0] == "T", "the stop")
    os.kill(process.pid, signal.SIGCONT)
    blocked_in(process, call, "the call again or the end")


def with_timeout(sock, option):
    sock.setsockopt(socket.SOL_SOCKET, option, struct.pack("ll", SOCKET_TIMEOUT, 0))


def receive(sock, size):
    """Receives until size bytes have come or the sender has closed."""
    data = b""
    sock.settimeout(TIMEOUT)
    with contextlib.suppress(socket.timeout):
        while len(data) < size:
            chunk = sock.recv(min(size - len(data), 1 << 16))
            if not chunk:
                break
            data += chunk
    return data
