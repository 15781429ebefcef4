# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT
"""What the program leaves of its input for the next reader."""

import os
import signal

import pytest

from harness import (COMMAND, NOT_VALID, PROGRAM, PROMPT, VALID, assert_verdict,
                     model_verdict, native, need, run, run_on_file, unsanitized, write_file)

LABEL = "streams"

OFFSETS = [
    # (description, file contents, valid?, offset left)
    ("token ended by a blank", b"  alice bob-1\n", True, 7),
    ("token ended by a newline", b"bob-1\nalice\n", False, 5),
    ("token ended by a carriage return", b"alice\r\nbob\n", True, 5),
    ("token runs to the end of input", b"\n alice", True, 7),
    ("whitespace only", b" \n\t", True, 3),
    ("token longer than a read block", b"a" * 100_000 + b" rest", True, 100_000),
]


@pytest.mark.parametrize("contents, valid, offset", [case[1:] for case in OFFSETS],
                         ids=[case[0] for case in OFFSETS])
def test_offset_is_left_at_the_end_of_the_token(tmp_path, contents, valid, offset):
    """a file is left at the byte that ended the token"""
    result, left = run_on_file(write_file(tmp_path, "ids", contents))
    assert_verdict(result, valid)
    assert left == offset


def test_successive_runs_judge_successive_ids(tmp_path):
    """successive runs on one file judge successive IDs and leave the rest"""
    path = write_file(tmp_path, "ids", b"alice42\n  bob-1 carol\ndave\n")
    with open(path, "rb") as stdin:
        result = run(stdin, command=["sh", "-c", '"$@"; "$@"; exec cat', "sh", *COMMAND])
    assert (result.returncode, result.stdout, result.stderr) == \
        (0, VALID + NOT_VALID + b" carol\ndave\n", b"")


HANDED_BACK = [
    # (description, injection, status, standard error)
    ("killed by SIGPIPE", "error=EPIPE:signal=SIGPIPE", -signal.SIGPIPE, b""),
    ("broken pipe, SIGPIPE ignored", "error=EPIPE", 1, b"userid-check: write error: Broken pipe\n"),
    ("input/output error", "error=EIO", 1, b"userid-check: write error: Input/output error\n"),
]


@native("strace would count the emulator's own writes")
@unsanitized("the sanitizers write on their own and LeakSanitizer fails under ptrace")
@pytest.mark.parametrize("injection, status, stderr", [case[1:] for case in HANDED_BACK],
                         ids=[case[0] for case in HANDED_BACK])
def test_offset_is_handed_back_before_the_verdict_is_written(tmp_path, injection, status,
                                                             stderr):
    """the rest of a file is handed back even when the verdict cannot be written"""
    # Whatever becomes of the verdict's write, which is the program's
    # second, the next reader must still find the input after the token.
    strace = need("strace")
    path = write_file(tmp_path, "ids", b"  alice bob-1\n")
    traced = [strace, "-qq", "-o", os.devnull, f"-einject=write:{injection}:when=2", PROGRAM]
    result, offset = run_on_file(path, command=traced)
    # strace dies of the signal that killed the program.
    assert (result.returncode, result.stdout, result.stderr) == (status, PROMPT, stderr)
    assert offset == len(b"  alice")


# (description, the eventfd's counter as its eight bytes)
COUNTERS = [
    ("token before its last byte", b"abcdefg "),
    ("token before four bytes", b"abc defg"),
    ("not-valid token", b"a-b c d "),
]


@pytest.mark.parametrize("counter", [case[1] for case in COUNTERS],
                         ids=[case[0] for case in COUNTERS])
def test_device_at_offset_zero_with_input_read_ahead(counter):
    """a device that stays at offset 0 with input read ahead keeps the verdict"""
    # An eventfd reads its counter as eight bytes and reports offset 0
    # after it, so the token's end works out to a negative offset, -1 too,
    # which is no failure; every seek on it succeeds and moves nothing.
    fd = os.eventfd(0)
    try:
        os.eventfd_write(fd, int.from_bytes(counter, "little"))
        result = run(fd)
    finally:
        os.close(fd)
    assert_verdict(result, model_verdict(counter), counter)
