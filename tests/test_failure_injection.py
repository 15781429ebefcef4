# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT
"""Failure paths under injected system-call failures and real interruptions:
an interrupted read or write is retried with no byte lost or written twice,
a line or a diagnostic that a write takes in part goes on with the rest,
nothing reaches standard output after a failure, a failure with no errno is
told in the program's own words, and a hand-back of unread input that fails
is an error."""

import contextlib
import os
import socket
import subprocess

import pytest

from harness import (NOT_VALID, PROGRAM, PROMPT, VALID, calls, communicate, interrupt_while_blocked,
                     native, need, receive, run_on_file, spawn, unsanitized, with_timeout,
                     write_file)

LABEL = "streams"

INPUT = b"abc def\n"
TOKEN_END = len(b"abc")


def under_strace(test):
    """Marks a test that runs the program under strace."""
    test = native("strace would see the emulator's own system calls")(test)
    return unsanitized("the sanitizers write on their own and LeakSanitizer "
                       "fails under ptrace")(test)


def injected(tmp_path, data, injection, **kwargs):
    """Runs the program under strace with the injection, standard input a
    file of the data (and standard output what kwargs give); returns
    status, standard output, standard error and the offset left on the
    file."""
    path = write_file(tmp_path, "ids", data)
    traced = [need("strace"), "-qq", "-o", os.devnull, f"-einject={injection}"]
    if not injection.startswith("write:"):
        # A dynamic loader's reads of the libraries would count too, so only
        # the calls on the input file are counted and failed.
        traced += ["-P", path]
    result, offset = run_on_file(path, command=[*traced, PROGRAM], **kwargs)
    return result.returncode, result.stdout, result.stderr, offset


# (description, input, injection, valid?, offset left)
INTERRUPTIONS = [
    ("the prompt's write", INPUT, "write:error=EINTR:when=1", True, TOKEN_END),
    ("the prompt's write, three times over", INPUT, "write:error=EINTR:when=1..3", True,
     TOKEN_END),
    ("the read", INPUT, "read:error=EINTR:when=1", True, TOKEN_END),
    ("the read, three times over", INPUT, "read:error=EINTR:when=1..3", True, TOKEN_END),
    ("the verdict's write", INPUT, "write:error=EINTR:when=2", True, TOKEN_END),
    ("the verdict's write, three times over", INPUT, "write:error=EINTR:when=2..4", True,
     TOKEN_END),
    ("the not-valid verdict's write", b"a-b c\n", "write:error=EINTR:when=2", False, 3),
    # A second read comes where the token reaches the end of the first
    # block: 4096 bytes for C stdio under libc++, 8191 for libstdc++. The
    # read must go on where it stopped, neither ending the token there nor
    # taking the next word into it.
    ("the read after a token that fills a C stdio block",
     b"a" * 4096 + b" b-c\n", "read:error=EINTR:when=2", True, 4096),
    ("the read after a token that fills a libstdc++ block",
     b"a" * 8191 + b" b-c\n", "read:error=EINTR:when=2", True, 8191),
    ("the read in a token that goes on past a C stdio block",
     b"a" * 4096 + b"-\n", "read:error=EINTR:when=2", False, 4097),
    ("the read in a token that goes on past a libstdc++ block",
     b"a" * 8191 + b"-\n", "read:error=EINTR:when=2", False, 8192),
    ("the read in a token that failed in a C stdio block",
     b"-" + b"a" * 4095 + b"a x\n", "read:error=EINTR:when=2", False, 4097),
    ("the read in a token that failed in a libstdc++ block",
     b"-" + b"a" * 8190 + b"a x\n", "read:error=EINTR:when=2", False, 8192),
    ("each read of a token several blocks long",
     b"a" * 20_000 + b"- x\n", "read:error=EINTR:when=2..6", False, 20_001),
    ("the read in leading whitespace a block long",
     b" " * 8191 + INPUT, "read:error=EINTR:when=2", True, 8191 + TOKEN_END),
    ("the read at the end of input, after a token that fills a C stdio block",
     b"a" * 4096, "read:error=EINTR:when=2", True, 4096),
    ("the read at the end of input, after a token that fills a libstdc++ block",
     b"a" * 8191, "read:error=EINTR:when=2", True, 8191),
]


@pytest.mark.parametrize("data, injection, valid, offset",
                         [case[1:] for case in INTERRUPTIONS],
                         ids=[case[0] for case in INTERRUPTIONS])
@under_strace
def test_interrupted_call_is_retried(tmp_path, data, injection, valid, offset):
    """an interrupted read or write is retried, with no byte lost or written twice"""
    assert injected(tmp_path, data, injection) == \
        (0, VALID if valid else NOT_VALID, b"", offset)


# A write that the injection says took part of a line took it nowhere, so
# what arrives is the rest, once.
# (description, injection, standard output)
SHORT_WRITES = [
    ("the prompt's", "write:retval=5:when=1", PROMPT[5:] + b"valid\n"),
    ("the verdict's", "write:retval=3:when=2", PROMPT + b"id\n"),
]


@pytest.mark.parametrize("injection, stdout", [case[1:] for case in SHORT_WRITES],
                         ids=[case[0] for case in SHORT_WRITES])
@under_strace
def test_short_write_goes_on_with_the_rest(tmp_path, injection, stdout):
    """a line that a write takes in part goes on with the rest of it"""
    assert injected(tmp_path, INPUT, injection) == (0, stdout, b"", TOKEN_END)


FULL = b"userid-check: write error: No space left on device\n"
# Standard output is /dev/full, so the prompt's write fails and the
# diagnostic's is the second.
# (description, injection, standard error)
DIAGNOSTIC_WRITES = [
    ("interrupted", "write:error=EINTR:when=2", FULL),
    ("interrupted three times over", "write:error=EINTR:when=2..4", FULL),
    ("taken in part", "write:retval=5:when=2", FULL[5:]),
    ("taken not at all", "write:retval=0:when=2", b""),
]


@pytest.mark.parametrize("injection, stderr", [case[1:] for case in DIAGNOSTIC_WRITES],
                         ids=[case[0] for case in DIAGNOSTIC_WRITES])
@under_strace
def test_diagnostic_write_goes_on_or_gives_up(tmp_path, injection, stderr):
    """a diagnostic goes on after an interrupted or short write, and ends where nothing is taken"""
    with open("/dev/full", "wb") as full:
        assert injected(tmp_path, INPUT, injection, stdout=full) == (1, None, stderr, 0)


@under_strace
def test_read_failure_with_no_error_from_the_system(tmp_path):
    """a read that fails with no errno is reported in the program's own words"""
    # A negative count that is not an error number: the runtime sees a
    # failed read, and errno stays 0. strace warns on its own lines that it
    # would clip the value for a 32-bit program.
    status, stdout, stderr, offset = injected(tmp_path, INPUT, "read:retval=-4096:when=1")
    strace = need("strace").encode() + b": "
    own = b"".join(line for line in stderr.splitlines(keepends=True)
                   if not line.startswith(strace))
    assert (status, stdout, own, offset) == \
        (1, PROMPT, b"userid-check: error reading standard input: "
         b"the stream failed with no error from the system\n", 0)


# (description, injection, standard output, reason, offset left)
WRITE_FAILURES = [
    ("broken pipe at the verdict", "write:error=EPIPE:when=2", PROMPT, "Broken pipe",
     TOKEN_END),
    ("full non-blocking output at the verdict", "write:error=EAGAIN:when=2", PROMPT,
     "Resource temporarily unavailable", TOKEN_END),
    ("broken pipe at the prompt", "write:error=EPIPE:when=1", b"", "Broken pipe", 0),
    ("full non-blocking output at the prompt", "write:error=EAGAIN:when=1", b"",
     "Resource temporarily unavailable", 0),
]


@pytest.mark.parametrize("injection, stdout, reason, offset",
                         [case[1:] for case in WRITE_FAILURES],
                         ids=[case[0] for case in WRITE_FAILURES])
@under_strace
def test_nothing_is_written_after_a_failed_write(tmp_path, injection, stdout, reason, offset):
    """nothing reaches standard output after a failed write, at exit neither"""
    # Only the one call fails, so a write that the runtime tries again at
    # exit would go through and show on standard output.
    message = f"userid-check: write error: {reason}\n".encode()
    assert injected(tmp_path, INPUT, injection) == (1, stdout, message, offset)


# (description, which seeks fail, errno, failure reason or None for the verdict)
SEEK_FAILURES = [
    ("input/output error at every seek", "every", "EIO", "Input/output error"),
    ("input/output error at the first seek", "first", "EIO", "Input/output error"),
    ("input/output error at the last seek", "last", "EIO", "Input/output error"),
    ("invalid argument at every seek", "every", "EINVAL", "Invalid argument"),
    # An input that cannot seek cannot seek at any call.
    ("unseekable at every seek", "every", "ESPIPE", None),
]


def seeks(tmp_path):
    """How many lseek calls the program makes on a file of INPUT."""
    log = tmp_path / "trace"
    traced = [need("strace"), "-qq", "-o", str(log), "-elseek", PROGRAM]
    result, _ = run_on_file(write_file(tmp_path, "seeks", INPUT), command=traced)
    assert result.returncode == 0
    count = sum(line.startswith("lseek(0,") for line in log.read_text().splitlines())
    assert count > 0, "the program gives nothing back on a file"
    return count


@pytest.mark.parametrize("which, error, reason", [case[1:] for case in SEEK_FAILURES],
                         ids=[case[0] for case in SEEK_FAILURES])
@under_strace
def test_failed_hand_back_ends_the_run(tmp_path, which, error, reason):
    """a failed hand-back of unread input ends the run before the verdict"""
    when = {"every": "", "first": ":when=1", "last": f":when={seeks(tmp_path)}"}[which]
    # The whole input was read ahead, so a hand-back that did not happen
    # leaves the offset at its end.
    if reason is None:
        # A pipe, a terminal or a socket has nothing to give back to.
        expected = (0, VALID, b"", len(INPUT))
    else:
        message = f"userid-check: error reading standard input: {reason}\n".encode()
        expected = (1, PROMPT, message, len(INPUT))
    assert injected(tmp_path, INPUT, f"lseek:error={error}{when}") == expected


# A process stopped and continued while it waits on a socket with a timeout
# comes back from the call with EINTR, with no injection and no handler of
# its own.


def fill(sock):
    """Sends on the socket without waiting until its buffer is full and
    returns the bytes sent, so that the program's next write must wait."""
    sent = b""
    for size in (65536, 1):
        while True:
            try:
                sent += b"x" * sock.send(b"x" * size, socket.MSG_DONTWAIT)
            except BlockingIOError:
                break
    return sent


@native("/proc would show the emulator's system calls")
def test_read_stopped_and_continued_on_a_socket_with_a_timeout(tmp_path):
    """a read that a stop interrupts on a socket with a timeout is retried"""
    read = calls()["read"]
    ours, theirs = socket.socketpair()
    with ours, theirs, open(tmp_path / "stderr", "wb+") as stderr:
        with_timeout(theirs, socket.SO_RCVTIMEO)
        process = spawn([PROGRAM], stdin=theirs, stdout=subprocess.PIPE, stderr=stderr)
        theirs.close()
        interrupt_while_blocked(process, read)
        with contextlib.suppress(BrokenPipeError):
            ours.sendall(INPUT)
            ours.shutdown(socket.SHUT_WR)
        stdout, _ = communicate(process)
        stderr.seek(0)
        assert (process.returncode, stdout, stderr.read()) == (0, VALID, b"")


@native("/proc would show the emulator's system calls")
def test_writes_stopped_and_continued_on_a_socket_with_a_timeout(tmp_path):
    """writes that a stop interrupts on a socket with a timeout are retried"""
    write = calls()["write"]
    ours, theirs = socket.socketpair()
    stdin, feed = (open(fd, mode, buffering=0) for fd, mode in zip(os.pipe(), ("rb", "wb")))
    with ours, theirs, stdin, feed, open(tmp_path / "stderr", "wb+") as stderr:
        with_timeout(theirs, socket.SO_SNDTIMEO)
        # The program's end is filled from here, so that its writes wait.
        expected = fill(theirs)
        process = spawn([PROGRAM], stdin=stdin, stdout=theirs, stderr=stderr)
        stdin.close()
        interrupt_while_blocked(process, write)
        got = b""
        if process.poll() is None:
            expected += PROMPT
            got = receive(ours, len(expected))
            # The program now waits for input; the verdict must wait too.
            expected += fill(theirs)
            feed.write(INPUT)
            feed.close()
            interrupt_while_blocked(process, write)
            expected += b"valid\n"
        theirs.close()
        got += receive(ours, 1 << 30)
        communicate(process)
        stderr.seek(0)
        assert (process.returncode, stderr.read()) == (0, b"")
        # The fillers make the stream long, so the end is shown on a mismatch.
        assert got == expected, (len(got), len(expected), got[-32:])
