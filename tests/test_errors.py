# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT
"""Read and write errors: one line on standard error, status 1, no verdict."""

import contextlib
import fcntl
import os
import resource
import select
import signal
import subprocess

import pytest

from harness import (COMMAND, PROMPT, Terminal, blocked_in, calls, communicate, read_until, run,
                     run_on_file, spawn, wait_for, write_file)

LABEL = "streams"


def read_error(reason):
    return b"userid-check: error reading standard input: " + reason + b"\n"


def write_error(reason):
    return b"userid-check: write error: " + reason + b"\n"


def reading(process):
    blocked_in(process, calls()["read"], "the read")


def takes_no_output(terminal):
    """Whether the terminal has hung up or is stopped, as after ^S."""
    poller = select.poll()
    poller.register(terminal, select.POLLOUT)
    events = dict(poller.poll(0)).get(terminal, 0)
    return bool(events & select.POLLHUP) or not events & select.POLLOUT


def test_directory_as_stdin(tmp_path):
    """a directory on standard input is a read error"""
    fd = os.open(tmp_path, os.O_RDONLY)
    try:
        result = run(fd)
    finally:
        os.close(fd)
    assert (result.returncode, result.stdout, result.stderr) == \
        (1, PROMPT, read_error(b"Is a directory"))


def test_empty_nonblocking_pipe_as_stdin():
    """an empty non-blocking pipe on standard input is a read error"""
    reader, writer = os.pipe()
    try:
        os.set_blocking(reader, False)
        result = run(reader)
    finally:
        os.close(reader)
        os.close(writer)
    assert (result.returncode, result.stdout, result.stderr) == \
        (1, PROMPT, read_error(b"Resource temporarily unavailable"))


def test_closed_stdin():
    """a closed standard input is a read error"""
    result = run(subprocess.DEVNULL, preexec_fn=lambda: os.close(0))
    assert (result.returncode, result.stdout, result.stderr) == \
        (1, PROMPT, read_error(b"Bad file descriptor"))


def test_terminal_hung_up_while_reading():
    """a terminal that hangs up in the middle of a token is a read error"""
    # Reading a pseudo-terminal whose other side has closed fails with EIO.
    with Terminal() as terminal:
        process = spawn(COMMAND, stdin=terminal.slave, stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE)
        terminal.close_slave()
        assert read_until(process.stdout.fileno(), PROMPT) == PROMPT
        os.write(terminal.master, b"abc")  # part of a token, then the line drops
        reading(process)
        terminal.hang_up()
        stdout, stderr = communicate(process)
    assert (process.returncode, stdout, stderr) == \
        (1, b"", read_error(b"Input/output error"))


@pytest.mark.parametrize("data", [b"abc\n", b"a-b\n"])
def test_full_device(data):
    """a full device on standard output is a write error"""
    with open("/dev/full", "wb") as full:
        result = run(data, stdout=full)
    assert (result.returncode, result.stderr) == (1, write_error(b"No space left on device"))


@pytest.mark.parametrize("stderr", ["a full device", "closed", "a pipe whose reader has gone"])
def test_write_error_with_stderr_that_takes_nothing(stderr):
    """a write error where standard error takes nothing still ends the run with status 1"""
    # Nobody is left to tell, so the run must neither hang trying nor pass.
    with contextlib.ExitStack() as stack:
        full = stack.enter_context(open("/dev/full", "wb"))
        if stderr == "a full device":
            kwargs = {"stderr": full}
        elif stderr == "closed":
            kwargs = {"stderr": subprocess.DEVNULL, "preexec_fn": lambda: os.close(2)}
        else:
            reader, writer = os.pipe()
            os.close(reader)
            stack.callback(os.close, writer)
            kwargs = {"stderr": writer,
                      "preexec_fn": lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN)}
        result = run(b"abc\n", stdout=full, **kwargs)
    assert result.returncode == 1


LIMIT = 10


def limit_file_size(action):
    """Limits the files that the child writes to LIMIT bytes, with SIGXFSZ at
    the action, and lets it dump no core."""
    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (LIMIT, LIMIT))
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        signal.signal(signal.SIGXFSZ, action)
    return limit


@pytest.mark.parametrize("action, status, stderr", [
    (signal.SIG_DFL, -signal.SIGXFSZ, b""),
    (signal.SIG_IGN, 1, write_error(b"File too large")),
], ids=["SIGXFSZ at its default action", "SIGXFSZ ignored"])
def test_file_size_limit(tmp_path, action, status, stderr):
    """a write past the limit on file size ends the run by SIGXFSZ or is a write error"""
    with open(tmp_path / "out", "wb") as out:
        result = run(b"abc\n", stdout=out, preexec_fn=limit_file_size(action))
    assert (result.returncode, result.stderr) == (status, stderr)
    assert (tmp_path / "out").read_bytes() == PROMPT[:LIMIT]


@pytest.mark.parametrize("data", [b"abc\n", b"a-b\n"])
def test_closed_stdout(data):
    """a closed standard output is a write error"""
    result = run(data, stdout=subprocess.DEVNULL, preexec_fn=lambda: os.close(1))
    assert (result.returncode, result.stderr) == (1, write_error(b"Bad file descriptor"))


@pytest.mark.parametrize("read_prompt_first", [False, True],
                         ids=["before the prompt", "before the verdict"])
def test_broken_pipe(read_prompt_first):
    """a pipe whose reader has gone is a write error where SIGPIPE is ignored"""
    # The reader goes away either at once, when the program must not wait
    # for the ID, or after reading the prompt, when the ID is given.
    reader, writer = os.pipe()
    stdin_reader, stdin_writer = os.pipe()
    if not read_prompt_first:
        os.close(reader)
    process = spawn(COMMAND, stdin=stdin_reader, stdout=writer, stderr=subprocess.PIPE,
                    preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
    os.close(writer)
    os.close(stdin_reader)
    try:
        if read_prompt_first:
            assert read_until(reader, PROMPT) == PROMPT
            os.close(reader)
            os.write(stdin_writer, b"abc\n")
        _, stderr = communicate(process)
    finally:
        os.close(stdin_writer)
    assert (process.returncode, stderr) == (1, write_error(b"Broken pipe"))


def test_unwritable_prompt_ends_the_run_before_reading(tmp_path):
    """a prompt that cannot be written ends the run before anything is read"""
    # A silent pipe that stays open would keep a program that read first
    # waiting for ever; a file would lose a block to it.
    stdin_reader, stdin_writer = os.pipe()
    try:
        with open("/dev/full", "wb") as full:
            result = run(stdin_reader, stdout=full)
    finally:
        os.close(stdin_reader)
        os.close(stdin_writer)
    assert (result.returncode, result.stderr) == (1, write_error(b"No space left on device"))
    path = write_file(tmp_path, "ids", b"alice bob\n")
    with open("/dev/full", "wb") as full:
        result, offset = run_on_file(path, stdout=full)
    assert (result.returncode, offset) == (1, 0)


def test_verdict_that_does_not_fit_a_nonblocking_pipe(tmp_path):
    """a verdict that a non-blocking pipe cannot take is a write error"""
    # One page of pipe with room for the prompt alone: the verdict's write
    # fails with EAGAIN, which is no more a success than any other.
    reader, writer = os.pipe()
    try:
        page = fcntl.fcntl(writer, fcntl.F_SETPIPE_SZ, os.sysconf("SC_PAGESIZE"))
        os.write(writer, b"x" * (page - len(PROMPT)))
        os.set_blocking(writer, False)
        path = write_file(tmp_path, "ids", b"alice bob\n")
        result, offset = run_on_file(path, stdout=writer)
        os.close(writer)
        writer = None
        with os.fdopen(reader, "rb") as pipe:
            reader = None
            delivered = pipe.read()
    finally:
        for fd in (reader, writer):
            if fd is not None:
                os.close(fd)
    assert (result.returncode, result.stderr) == \
        (1, write_error(b"Resource temporarily unavailable"))
    assert delivered == b"x" * (page - len(PROMPT)) + PROMPT
    assert offset == len(b"alice")


@pytest.mark.parametrize("nonblocking, act, reason", [
    (False, Terminal.hang_up, b"Input/output error"),
    (True, lambda terminal: os.write(terminal.master, b"\x13"),
     b"Resource temporarily unavailable"),
], ids=["hung up", "stopped with ^S"])
def test_terminal_that_takes_no_verdict(nonblocking, act, reason):
    """a terminal that goes away or stops after the prompt takes no verdict"""
    # The verdict reaches nobody, even where stdio drops the failed line and
    # keeps the failure to itself. The test keeps the terminal open to see
    # when it has taken the hang-up or the ^S.
    stdin_reader, stdin_writer = os.pipe()
    with Terminal() as terminal:
        os.set_blocking(terminal.slave, not nonblocking)
        process = spawn(COMMAND, stdin=stdin_reader, stdout=terminal.slave,
                        stderr=subprocess.PIPE)
        os.close(stdin_reader)
        try:
            assert read_until(terminal.master, PROMPT) == PROMPT
            reading(process)
            act(terminal)
            wait_for(lambda: takes_no_output(terminal.slave),
                     "the terminal to take no more output")
            os.write(stdin_writer, b"abc\n")
        finally:
            os.close(stdin_writer)
        _, stderr = communicate(process)
    assert (process.returncode, stderr) == (1, write_error(reason))
