# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT
"""Writes that the kernel takes in part: a TCP socket may take one byte of a
line and make the program wait for the rest, and a stop that interrupts the
wait must not bring the bytes already sent a second time."""

import array
import fcntl
import os
import socket
import struct
import subprocess
import termios
import time

import pytest

from harness import (PROGRAM, PROMPT, TIMEOUT, blocked_in, calls, communicate,
                     interrupt_while_blocked, native, receive, spawn, with_timeout)

LABEL = "streams"

INPUT = b"abc\n"
VERDICT = b"valid\n"
# What the program says when /dev/full takes no prompt.
DIAGNOSTIC = b"userid-check: write error: No space left on device\n"
# The bytes that a socket's send queue holds and has not yet sent, and the
# queue's size as it counts against SO_SNDBUF (Linux's numbers, the same
# on every machine).
SIOCOUTQNSD = 0x894B
SO_MEMINFO = 55
WMEM_QUEUED = 5


def count(sock, request):
    value = array.array("i", [0])
    fcntl.ioctl(sock.fileno(), request, value)
    return value[0]


def unsent(sock):
    return count(sock, SIOCOUTQNSD)


def unacknowledged(sock):
    return count(sock, termios.TIOCOUTQ)


def in_transit(sender, reader):
    """The bytes that the sender's kernel has taken and the reader has not
    yet read, wherever they are on the way."""
    return unacknowledged(sender) + count(reader, termios.FIONREAD)


def queued(sock):
    return struct.unpack("9I", sock.getsockopt(socket.SOL_SOCKET, SO_MEMINFO, 36))[WMEM_QUEUED]


def send(sock, size):
    try:
        return sock.send(b"x" * size, socket.MSG_DONTWAIT)
    except BlockingIOError:
        return 0


def allow_one_segment(sock):
    # The kernel doubles the size asked for, and starts a new segment only
    # while the queue is smaller.
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, queued(sock) // 2 + 1)


def leave_room(sock, room):
    """Fills the socket's send queue while its reader reads nothing, so that
    a write can add only room bytes to the last segment before it must wait
    for the reader; returns how many bytes were sent."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1)
    sent = 0
    deadline = time.monotonic() + TIMEOUT
    # Acknowledged bytes leave the queue, so it is full only once nothing
    # is in flight and still nothing more is taken.
    while True:
        for size in (1 << 16, 1):
            while (taken := send(sock, size)) > 0:
                sent += taken
        if unacknowledged(sock) == unsent(sock):
            break
        if time.monotonic() > deadline:
            pytest.fail("timed out filling the send queue")
        time.sleep(0.005)
    # A segment takes what it can hold; the last one is then started
    # short of that by the room.
    allow_one_segment(sock)
    segment = send(sock, 1 << 20)
    allow_one_segment(sock)
    sent += segment + send(sock, segment - room)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1)
    return sent


def split(process, sender, reader, room, write, before):
    """Stops and continues the program while its write waits with room bytes
    taken, then again while the write of the rest waits; before is what was
    in transit before the program could write."""
    interrupt_while_blocked(process, write)
    assert in_transit(sender, reader) - before == room, \
        "the kernel did not take the room left, so no write was split"
    interrupt_while_blocked(process, write)


@pytest.fixture
def connection():
    """A TCP connection on the loopback with a small receive window, which
    fills in a few segments: the end that the program writes to, with a
    send timeout so that a stop interrupts its writes, and the end that the
    test reads."""
    listener = socket.create_server(("127.0.0.1", 0))
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1)
    with listener:
        theirs = socket.create_connection(listener.getsockname())
        ours, _ = listener.accept()
    with ours, theirs:
        with_timeout(theirs, socket.SO_SNDTIMEO)
        yield theirs, ours


# (description, line split, room left for it)
SPLITS = [
    ("the prompt after its first byte", "prompt", 1),
    ("the prompt in the middle", "prompt", 9),
    ("the prompt before its last byte", "prompt", len(PROMPT) - 1),
    ("the verdict after its first byte", "verdict", 1),
    ("the verdict before its newline", "verdict", len(VERDICT) - 1),
]


@pytest.mark.parametrize("line, room", [case[1:] for case in SPLITS],
                         ids=[case[0] for case in SPLITS])
@native("/proc would show the emulator's system calls")
def test_split_write_interrupted_on_tcp(tmp_path, connection, line, room):
    """a line that TCP takes in part and whose rest a stop interrupts is written once"""
    numbers = calls()
    theirs, ours = connection
    stdin, feed = (open(fd, mode, buffering=0) for fd, mode in zip(os.pipe(), ("rb", "wb")))
    with stdin, feed, open(tmp_path / "stderr", "wb+") as stderr:
        filler = leave_room(theirs, room) if line == "prompt" else 0
        before = in_transit(theirs, ours)
        process = spawn([PROGRAM], stdin=stdin, stdout=theirs, stderr=stderr)
        stdin.close()
        if line == "prompt":
            split(process, theirs, ours, room, numbers["write"], before)
            got = receive(ours, filler + len(PROMPT))
        else:
            got = receive(ours, len(PROMPT))
            blocked_in(process, numbers["read"], "the read")
            filler = leave_room(theirs, room)
            before = in_transit(theirs, ours)
        feed.write(INPUT)
        feed.close()
        if line == "verdict":
            split(process, theirs, ours, room, numbers["write"], before)
        theirs.close()
        got += receive(ours, 1 << 30)
        communicate(process)
        stderr.seek(0)
        assert (process.returncode, stderr.read()) == (0, b"")
        if line == "prompt":
            expected = b"x" * filler + PROMPT + VERDICT
        else:
            expected = PROMPT + b"x" * filler + VERDICT
        # The filler makes the stream long, so its end is shown on a mismatch.
        assert got == expected, (len(got), len(expected), got[-40:])


@pytest.mark.parametrize("room", [0, 1, 5, len(DIAGNOSTIC) - 1],
                         ids=["before its first byte", "after its first byte",
                              "after five bytes", "before its newline"])
@native("/proc would show the emulator's system calls")
def test_split_diagnostic_interrupted_on_tcp(connection, room):
    """a diagnostic that TCP takes in part and whose rest a stop interrupts is written whole"""
    numbers = calls()
    theirs, ours = connection
    with open("/dev/full", "wb") as full:
        filler = leave_room(theirs, room)
        before = in_transit(theirs, ours)
        process = spawn([PROGRAM], stdin=subprocess.DEVNULL, stdout=full, stderr=theirs)
    split(process, theirs, ours, room, numbers["write"], before)
    theirs.close()
    got = receive(ours, 1 << 30)
    communicate(process)
    assert process.returncode == 1
    # The filler makes the stream long, so its end is shown on a mismatch.
    assert got == b"x" * filler + DIAGNOSTIC, (len(got), filler + len(DIAGNOSTIC), got[-60:])
