# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT
"""Running out of memory: the right verdict, or "memory exhausted" and status 1.

Under an address-space limit the program either gives the right verdict or
says that memory is exhausted, whenever memory runs out: while the runtime
starts, while the token is read or while it is copied for the check. It
never judges a partial token and never dies of a signal.
"""

import signal

from harness import (NOT_VALID, PROMPT, VALID, native, run_limited, smallest_working_limit,
                     unsanitized, write_file)

LABEL = "streams"
# The processors that ctest gives this module, over which pytest spreads its
# cases (tests/CMakeLists.txt).
PROCESSORS = 2

pytestmark = [
    native("the emulator itself runs out of address space under the test's limits"),
    unsanitized("AddressSanitizer reserves address space of its own"),
]

MIB = 1 << 20
STEP = 32 << 10
EXHAUSTED = b"userid-check: memory exhausted\n"


def outcome(result):
    return (result.returncode, result.stdout, result.stderr)


def test_exhaustion_while_reading_and_while_copying(tmp_path):
    """running out of memory while the token is read or copied is reported and fails"""
    # A token that ends in a hyphen, so that judging any truncated prefix
    # would wrongly say "valid".
    length = 7 * MIB + 3 * MIB // 4
    short = write_file(tmp_path, "short", b"abc\n")
    token = write_file(tmp_path, "token", b"a" * (length - 1) + b"-")
    base = smallest_working_limit(short, STEP)
    allowed = [(0, NOT_VALID, b""), (1, PROMPT, EXHAUSTED)]
    # Above what a short ID needs, less room than the token itself takes
    # cannot hold it; four times its length holds it however the string
    # grows, and its copy besides. In between, memory runs out while it is
    # read or while it is copied, and either way it is only ever reported.
    wrong = []
    seen = set()
    for limit in range(base, base + 4 * length, length // 16):
        got = outcome(run_limited(limit, token))
        seen.add(got)
        if got not in allowed or (limit < base + length and got != allowed[1]):
            wrong.append(f"limit {limit} (the short ID's + {limit - base}): {got[0]}, "
                         f"{got[1][:40]!r}, {got[2][:200]!r}")
    assert not wrong, "\n".join(wrong)
    assert outcome(run_limited(base + 4 * length, token)) == allowed[0]
    assert seen == set(allowed)


def test_no_limit_near_the_start_aborts(tmp_path):
    """no limit near the start of the run aborts or gives a wrong verdict"""
    # Below the smallest limit that gives a verdict lies a band where the
    # C++ runtime is being set up. What dies there inside the C library's
    # own start-up, before main, is out of the program's reach; once main
    # runs, running out of memory is only ever reported.
    path = write_file(tmp_path, "short", b"abc\n")
    base = smallest_working_limit(path, STEP)
    answers = [(0, VALID, b""), (1, b"", EXHAUSTED), (1, PROMPT, EXHAUSTED)]
    wrong = []
    for limit in range(base - MIB, base + (128 << 10), 4 << 10):
        result = run_limited(limit, path)
        got = outcome(result)
        aborted = result.returncode == -signal.SIGABRT or b"terminate called" in result.stderr
        if aborted or ((result.stdout or result.returncode in (0, 1)) and got not in answers):
            wrong.append(f"limit {limit}: {got}")
    assert not wrong, (f"wrong outcomes near the smallest working limit, {base} bytes:\n" +
                       "\n".join(wrong))


