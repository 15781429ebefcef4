#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT
"""Drives the built userid-check through its standard streams.

Usage: test_userid_check.py PROGRAM [TEST_CLASS[.TEST] ...]
       test_userid_check.py --list

The build tree is taken from USERID_CHECK_BUILD_DIR, or else is the
directory that holds PROGRAM, and what the tests need to know of the build
is read from it: the compiler, the object files, the binary tools, the
emulator that runs a program built for another machine, and whether the
build is hardened or sanitized. An environment variable of the same name
(USERID_CHECK_CXX, USERID_CHECK_OBJECTS, USERID_CHECK_READELF,
USERID_CHECK_OBJDUMP, USERID_CHECK_NM, USERID_CHECK_EMULATOR, a
semicolon-separated command) overrides what the build tree says.

Each test class's docstring opens with the name ctest gives its test, and
--list prints, for CMake to register, each class and that name on a line.
A class that needs a program running without an emulator (NOT_EMULATED, the
reason) or a hardened build (NEEDS_HARDENING) is skipped, saying why, where
the build does not meet the need.
"""

import fcntl
import json
import os
import pty
import random
import re
import resource
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = None
COMMAND = None  # how to run PROGRAM: itself, or under an emulator
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROMPT = b"Enter a user ID: "
VALID = PROMPT + b"valid\n"
NOT_VALID = PROMPT + b"not valid\n"
# The whitespace of the classic locale, which ends or precedes a token.
WHITESPACE = b" \t\n\v\f\r"
ALNUM = b"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"


def run(stdin=b"", args=(), env=None, **kwargs):
    """Runs the program with the given bytes on standard input."""
    return subprocess.run([*COMMAND, *args], input=stdin, capture_output=True,
                          env=env, timeout=60, **kwargs)


def model_verdict(data):
    """An independent statement of the rule: the first whitespace-delimited
    word (empty when there is none) must match [0-9A-Za-z]*."""
    words = data.split()  # bytes.split() splits on exactly WHITESPACE
    token = words[0] if words else b""
    return re.fullmatch(rb"[0-9A-Za-z]*", token) is not None


def write_file(directory, name, data):
    """Writes the bytes to a new file in the directory and returns its path."""
    path = os.path.join(directory, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def run_on_file(path, command=None, **kwargs):
    """Runs once with the file on standard input and returns the result and
    the offset that the shared open file is left at. Standard output and
    standard error are captured unless kwargs say otherwise."""
    kwargs.setdefault("stdout", subprocess.PIPE)
    kwargs.setdefault("stderr", subprocess.PIPE)
    fd = os.open(path, os.O_RDONLY)
    try:
        result = subprocess.run(command or COMMAND, stdin=fd, timeout=60, **kwargs)
        return result, os.lseek(fd, 0, os.SEEK_CUR)
    finally:
        os.close(fd)


class VerdictTestCase(unittest.TestCase):
    def assertVerdict(self, result, valid):
        """A normal run: the prompt, the verdict line, nothing on stderr, status 0."""
        self.assertEqual(result.stdout, VALID if valid else NOT_VALID)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)


class Verdicts(VerdictTestCase):
    """verdicts follow the rule on a table of inputs."""

    CASES = [
        # (description, stdin, valid?)
        ("letters and digits", b"abc123\n", True),
        ("all 62 letters and digits", ALNUM + b"\n", True),
        ("range ends 0 9 A Z a z", b"09AZaz", True),
        ("slash below the digits", b"/\n", False),
        ("colon above the digits", b":\n", False),
        ("at sign below the capitals", b"@\n", False),
        ("bracket above the capitals", b"[\n", False),
        ("grave accent below the small letters", b"`\n", False),
        ("brace above the small letters", b"{\n", False),
        ("bad byte first", b"-abc123\n", False),
        ("bad byte in the middle", b"abc-123\n", False),
        ("bad byte last", b"abc123-\n", False),
        ("underscore", b"user_name\n", False),
        ("full stop", b"user.name\n", False),
        ("NUL inside the token", b"ab\x00cd\n", False),
        ("DEL", b"ab\x7fcd\n", False),
        ("UTF-8 accented letter", "jos\u00e9\n".encode(), False),
        ("Latin-1 accented letter", b"jos\xe9\n", False),
        ("fullwidth digit", "\uff11\n".encode(), False),
        ("leading blanks and tabs", b" \t \tabc123\n", True),
        ("leading blanks then a bad token", b"   a-b\n", False),
        ("second word that would fail", b"abc123 a-b\n", True),
        ("first word fails, second fine", b"a-b abc123\n", False),
        ("CR LF after the token", b"abc123\r\n", True),
        ("CR LF after a bad token", b"a-b\r\n", False),
        ("no final newline", b"abc123", True),
        ("no final newline, bad last byte", b"abc12!", False),
        ("empty input", b"", True),
        ("whitespace only", b" \t\n\v\f\r\n", True),
        ("long valid token", b"a" * 1_000_000 + b"\n", True),
        ("long token with a bad last byte", b"a" * 1_000_000 + b"-", False),
    ]

    def check(self, stdin, valid):
        self.assertVerdict(run(stdin), valid)

    def test_table(self):
        for description, stdin, valid in self.CASES:
            with self.subTest(description):
                self.check(stdin, valid)

    def test_every_byte_alone(self):
        for value in range(256):
            byte = bytes([value])
            if byte in WHITESPACE:
                continue
            with self.subTest(byte=value):
                self.check(b"a" + byte + b"z\n", byte in ALNUM)

    def test_each_whitespace_byte_before_and_after(self):
        for space in WHITESPACE:
            space = bytes([space])
            with self.subTest(space=space):
                self.check(space + b"abc" + space + b"a-b", True)
                self.check(space + b"a-b" + space + b"abc", False)


class RandomInputs(VerdictTestCase):
    """verdicts agree with a model on random inputs."""

    NOT_EMULATED = ("thousands of emulated runs take minutes, while the table of verdicts "
                    "already tries every byte")

    def test_agrees_with_model(self):
        rng = random.Random(20261220)
        pieces = [ALNUM] * 6 + [WHITESPACE, bytes(range(256)), b"_-.", b"\x00\x7f\x80\xff"]
        for _ in range(3000):
            length = rng.choice([0, 1, 2, 3, 5, 8, 13, 40])
            data = bytes(rng.choice(rng.choice(pieces)) for _ in range(length))
            with self.subTest(data=data):
                self.assertVerdict(run(data), model_verdict(data))


# Locales made for the test, since a machine may have none but C and POSIX:
# (name, source, charmap, a byte that the locale's isalnum() takes as a
# letter although it is not ASCII, or None).
LOCALES = [
    ("de_DE.ISO-8859-1", "de_DE", "ISO-8859-1", 0xE9),
    ("en_US.UTF-8", "en_US", "UTF-8", None),
    ("tr_TR.UTF-8", "tr_TR", "UTF-8", None),
]

LOCALE_PROBE = """
import ctypes, locale, sys
locale.setlocale(locale.LC_ALL, "")
charmap, letter = sys.argv[1], sys.argv[2]
assert locale.nl_langinfo(locale.CODESET) == charmap, locale.nl_langinfo(locale.CODESET)
assert letter == "-" or ctypes.CDLL(None).isalnum(int(letter)), "isalnum(" + letter + ") is false"
"""


class Environment(VerdictTestCase):
    """verdicts ignore locale and arguments."""

    INPUTS = [b"abc123\n", "jos\u00e9\n".encode(), b"jos\xe9\n", b"\xa0abc\n", b"I\xc4\xb0\n",
              "\u0131\n".encode(), b"\xdf\n", b"\n"]

    @classmethod
    def setUpClass(cls):
        cls.locales = tempfile.TemporaryDirectory()
        cls.built = {}
        for name, source, charmap, letter in LOCALES:
            made = subprocess.run(["localedef", "-i", source, "-f", charmap,
                                   os.path.join(cls.locales.name, name)],
                                  capture_output=True, text=True)
            cls.built[name] = (made.returncode, made.stdout + made.stderr, charmap, letter)

    @classmethod
    def tearDownClass(cls):
        cls.locales.cleanup()

    def locale_env(self, name):
        return dict(os.environ, LOCPATH=self.locales.name, LANG=name, LC_ALL=name)

    def test_locale_changes_nothing(self):
        for name, _, _, _ in LOCALES:
            with self.subTest(locale=name):
                status, output, charmap, letter = self.built[name]
                self.assertEqual(status, 0, f"localedef failed (Debian's locales "
                                            f"package has the sources):\n{output}")
                # A locale that silently failed to load would leave every
                # run in the C locale, where this test could not fail.
                probe = subprocess.run(
                    [sys.executable, "-c", LOCALE_PROBE, charmap,
                     "-" if letter is None else str(letter)],
                    env=self.locale_env(name), capture_output=True, text=True)
                self.assertEqual(probe.returncode, 0, f"locale not in force:\n{probe.stderr}")
                for data in self.INPUTS:
                    with self.subTest(data=data):
                        self.assertVerdict(run(data, env=self.locale_env(name)),
                                           model_verdict(data))
        for name in ["C", "POSIX", "C.UTF-8"]:
            for data in self.INPUTS:
                with self.subTest(locale=name, data=data):
                    env = dict(os.environ, LANG=name, LC_ALL=name)
                    self.assertVerdict(run(data, env=env), model_verdict(data))

    def test_arguments_change_nothing(self):
        for args in [["--help"], ["-"], ["a-b"], ["abc", "--version", ""]]:
            for data in [b"abc\n", b"a-b\n"]:
                with self.subTest(args=args, data=data):
                    self.assertVerdict(run(data, args=args), model_verdict(data))


class RestOfInput(VerdictTestCase):
    """input after the token is left for the next reader.

    On a file the program reads nothing past the byte that ends the token,
    so that the next reader of the same input starts there."""

    def test_offset_is_left_at_the_end_of_the_token(self):
        cases = [
            # (description, file contents, valid?, offset left)
            ("token ended by a blank", b"  alice bob-1\n", True, 7),
            ("token ended by a newline", b"bob-1\nalice\n", False, 5),
            ("token ended by a carriage return", b"alice\r\nbob\n", True, 5),
            ("token runs to the end of input", b"\n alice", True, 7),
            ("whitespace only", b" \n\t", True, 3),
            ("token longer than a read block", b"a" * 100_000 + b" rest", True, 100_000),
        ]
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "ids")
            for description, contents, valid, offset in cases:
                with self.subTest(description):
                    with open(path, "wb") as f:
                        f.write(contents)
                    result, left = run_on_file(path)
                    self.assertVerdict(result, valid)
                    self.assertEqual(left, offset)

    def test_successive_runs_judge_successive_ids(self):
        with tempfile.TemporaryDirectory() as directory:
            path = write_file(directory, "ids", b"alice42\n  bob-1 carol\ndave\n")
            with open(path, "rb") as stdin:
                result = subprocess.run(["sh", "-c", '"$@"; "$@"; exec cat', "sh", *COMMAND],
                                        stdin=stdin, capture_output=True, timeout=60)
        self.assertEqual(result.stdout, VALID + NOT_VALID + b" carol\ndave\n")
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)

    def test_offset_is_handed_back_before_the_verdict_is_written(self):
        # Whatever becomes of the verdict's write, which is the program's
        # second, the next reader must still find the input after the token.
        strace = shutil.which("strace")
        if strace is None:
            self.skipTest("strace is missing; Debian's strace provides it")
        if COMMAND[0] != PROGRAM:
            self.skipTest("strace would count the emulator's own writes")
        if setting("ASAN"):
            self.skipTest("the sanitizers write on their own and LeakSanitizer fails under ptrace")
        cases = [
            # (description, injection, status, standard error)
            ("killed by SIGPIPE", "error=EPIPE:signal=SIGPIPE", -signal.SIGPIPE, b""),
            ("broken pipe, SIGPIPE ignored", "error=EPIPE", 1,
             b"userid-check: write error: Broken pipe\n"),
            ("input/output error", "error=EIO", 1,
             b"userid-check: write error: Input/output error\n"),
        ]
        with tempfile.TemporaryDirectory() as directory:
            path = write_file(directory, "ids", b"  alice bob-1\n")
            for description, injection, status, stderr in cases:
                with self.subTest(description):
                    traced = [strace, "-qq", "-o", os.devnull,
                              f"-einject=write:{injection}:when=2", PROGRAM]
                    result, offset = run_on_file(path, command=traced)
                    # strace dies of the signal that killed the program.
                    self.assertEqual((result.returncode, result.stdout, result.stderr),
                                     (status, PROMPT, stderr))
                    self.assertEqual(offset, len(b"  alice"))

    def test_pipe_gives_the_verdict_all_the_same(self):
        # A pipe cannot take back what was read; only the verdict is promised.
        for data, valid in [(b"alice bob-1\n", True), (b"bob-1 alice\n", False)]:
            with self.subTest(data=data):
                self.assertVerdict(run(data), valid)


def read_until(fd, expected, timeout=10.0):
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


class Terminal(unittest.TestCase):
    """prompt shows on a terminal before the answer.

    A person at a terminal sees the prompt, types, and gets the verdict."""

    def converse(self, typed):
        master, slave = pty.openpty()
        try:
            process = subprocess.Popen(COMMAND, stdin=slave, stdout=slave, stderr=subprocess.PIPE)
            os.close(slave)
            slave = None
            self.assertEqual(read_until(master, PROMPT), PROMPT)
            # Nothing more may come until something is typed.
            self.assertEqual(select.select([master], [], [], 0.2)[0], [])
            os.write(master, typed)
            screen = read_until(master, b"valid\r\n")
            self.assertEqual(process.wait(timeout=10), 0)
            self.assertEqual(process.stderr.read(), b"")
            process.stderr.close()
            return screen
        finally:
            os.close(master)
            if slave is not None:
                os.close(slave)

    def test_valid_answer(self):
        self.assertEqual(self.converse(b"abc123\n"), b"abc123\r\nvalid\r\n")

    def test_not_valid_answer(self):
        self.assertEqual(self.converse(b"  user-1 x\n"), b"  user-1 x\r\nnot valid\r\n")


class ReadErrors(unittest.TestCase):
    """read errors are reported and fail."""

    def check_read_error(self, result, reason):
        self.assertEqual(result.stdout, PROMPT)
        self.assertEqual(result.stderr,
                         b"userid-check: error reading standard input: " + reason + b"\n")
        self.assertEqual(result.returncode, 1)

    def test_directory_as_stdin(self):
        with tempfile.TemporaryDirectory() as directory:
            fd = os.open(directory, os.O_RDONLY)
            try:
                result = subprocess.run(COMMAND, stdin=fd, capture_output=True, timeout=60)
            finally:
                os.close(fd)
        self.check_read_error(result, b"Is a directory")

    def test_closed_stdin(self):
        result = subprocess.run(COMMAND, stdin=subprocess.DEVNULL, capture_output=True,
                                preexec_fn=lambda: os.close(0), timeout=60)
        self.check_read_error(result, b"Bad file descriptor")

    def test_terminal_hung_up_while_reading(self):
        # Reading a pseudo-terminal whose other side has closed fails with EIO.
        master, slave = pty.openpty()
        process = subprocess.Popen(COMMAND, stdin=slave, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        os.close(slave)
        self.assertEqual(read_until(process.stdout.fileno(), PROMPT), PROMPT)
        os.write(master, b"abc")  # part of a token, then the line drops
        time.sleep(0.2)
        os.close(master)
        stdout, stderr = process.communicate(timeout=10)
        self.assertEqual(stdout, b"")
        self.assertEqual(stderr, b"userid-check: error reading standard input: Input/output error\n")
        self.assertEqual(process.returncode, 1)


class WriteErrors(unittest.TestCase):
    """write errors are reported and fail."""

    def test_full_device(self):
        with open("/dev/full", "wb") as full:
            result = subprocess.run(COMMAND, input=b"abc\n", stdout=full,
                                    stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(result.stderr, b"userid-check: write error: No space left on device\n")
        self.assertEqual(result.returncode, 1)

    def test_closed_stdout(self):
        for data in [b"abc\n", b"a-b\n"]:
            with self.subTest(data=data):
                result = subprocess.run(COMMAND, input=data, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, timeout=60,
                                        preexec_fn=lambda: os.close(1))
                self.assertEqual(result.stderr, b"userid-check: write error: Bad file descriptor\n")
                self.assertEqual(result.returncode, 1)

    def broken_pipe(self, read_prompt_first):
        """Runs with SIGPIPE ignored and stdout on a pipe whose reader goes
        away, either at once, when the program must not wait for the ID, or
        after reading the prompt, when the ID is given."""
        reader, writer = os.pipe()
        stdin_reader, stdin_writer = os.pipe()
        if not read_prompt_first:
            os.close(reader)
        process = subprocess.Popen(
            COMMAND, stdin=stdin_reader, stdout=writer, stderr=subprocess.PIPE,
            preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
        os.close(writer)
        os.close(stdin_reader)
        if read_prompt_first:
            self.assertEqual(read_until(reader, PROMPT), PROMPT)
            os.close(reader)
            os.write(stdin_writer, b"abc\n")
        try:
            _, stderr = process.communicate(timeout=10)
        finally:
            os.close(stdin_writer)
        self.assertEqual(stderr, b"userid-check: write error: Broken pipe\n")
        self.assertEqual(process.returncode, 1)

    def test_broken_pipe_before_the_prompt(self):
        self.broken_pipe(read_prompt_first=False)

    def test_broken_pipe_before_the_verdict(self):
        self.broken_pipe(read_prompt_first=True)

    def test_unwritable_prompt_ends_the_run_before_reading(self):
        # A silent pipe that stays open would keep a program that read
        # first waiting for ever; a file would lose a block to it.
        stdin_reader, stdin_writer = os.pipe()
        try:
            with open("/dev/full", "wb") as full:
                result = subprocess.run(COMMAND, stdin=stdin_reader, stdout=full,
                                        stderr=subprocess.PIPE, timeout=10)
        finally:
            os.close(stdin_reader)
            os.close(stdin_writer)
        self.assertEqual(result.stderr, b"userid-check: write error: No space left on device\n")
        self.assertEqual(result.returncode, 1)
        with tempfile.TemporaryDirectory() as directory:
            path = write_file(directory, "ids", b"alice bob\n")
            with open("/dev/full", "wb") as full:
                result, offset = run_on_file(path, stdout=full)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(offset, 0)

    def test_verdict_that_does_not_fit_a_nonblocking_pipe(self):
        # One page of pipe with room for the prompt alone: the verdict's
        # write fails with EAGAIN, which is no more a success than any other.
        reader, writer = os.pipe()
        try:
            page = fcntl.fcntl(writer, fcntl.F_SETPIPE_SZ, os.sysconf("SC_PAGESIZE"))
            os.write(writer, b"x" * (page - len(PROMPT)))
            os.set_blocking(writer, False)
            with tempfile.TemporaryDirectory() as directory:
                path = write_file(directory, "ids", b"alice bob\n")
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
        self.assertEqual(result.stderr,
                         b"userid-check: write error: Resource temporarily unavailable\n")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(delivered, b"x" * (page - len(PROMPT)) + PROMPT)
        self.assertEqual(offset, len(b"alice"))

    def test_terminal_that_takes_no_verdict(self):
        # The terminal showed the prompt, then went away or was stopped with
        # ^S while non-blocking; the verdict reaches nobody, even where stdio
        # drops the failed line and keeps the failure to itself.
        cases = [
            # (description, non-blocking?, what the terminal does, reason)
            ("hung up", False, os.close, b"Input/output error"),
            ("stopped", True, lambda master: os.write(master, b"\x13"),
             b"Resource temporarily unavailable"),
        ]
        for description, nonblocking, act, reason in cases:
            with self.subTest(description):
                master, slave = pty.openpty()
                os.set_blocking(slave, not nonblocking)
                stdin_reader, stdin_writer = os.pipe()
                process = subprocess.Popen(COMMAND, stdin=stdin_reader, stdout=slave,
                                           stderr=subprocess.PIPE)
                os.close(slave)
                os.close(stdin_reader)
                try:
                    self.assertEqual(read_until(master, PROMPT), PROMPT)
                    act(master)
                    time.sleep(0.1)
                    os.write(stdin_writer, b"abc\n")
                    os.close(stdin_writer)
                    _, stderr = process.communicate(timeout=10)
                finally:
                    if act is not os.close:
                        os.close(master)
                self.assertEqual(stderr, b"userid-check: write error: " + reason + b"\n")
                self.assertEqual(process.returncode, 1)


class MemoryExhaustion(unittest.TestCase):
    """running out of memory is reported and fails.

    Under an address-space limit the program either gives the right verdict
    or says memory is exhausted, whether memory runs out while the token is
    read or while it is copied for the test; it never judges a partial token
    and never dies of a signal."""

    NOT_EMULATED = "the emulator itself runs out of address space under the test's limits"

    MIB = 1 << 20
    # Tokens that end in a hyphen, so that judging any truncated prefix would
    # wrongly say "valid". Both lie between 6 and 8 MiB, where the string
    # that holds either has grown to the same capacity with the standard
    # libraries' growth (libstdc++'s from its first 8191-byte block, libc++'s
    # from its 22 bytes), so that reading either costs the same and only the
    # copy, of exactly its length, costs more for the longer.
    SHORTER, LONGER = 6 * MIB + MIB // 4, 7 * MIB + 3 * MIB // 4
    STEP = 32 << 10

    # The C library's allocator takes its settings from the environment, and
    # a setting such as huge pages changes how much address space each
    # allocation takes, so the runs get none of them.
    ENV = {name: value for name, value in os.environ.items()
           if name != "GLIBC_TUNABLES" and not name.startswith("MALLOC_")}

    def run_limited(self, limit, stdin_path):
        def set_limit():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        with open(stdin_path, "rb") as stdin:
            return subprocess.run(COMMAND, stdin=stdin, capture_output=True,
                                  preexec_fn=set_limit, env=self.ENV, timeout=120)

    def smallest_working_limit(self, stdin_path, low, high):
        """The smallest limit, to within STEP, at which the run gives a verdict."""
        while high - low > self.STEP:
            middle = (low + high) // 2
            if self.run_limited(middle, stdin_path).returncode == 0:
                high = middle
            else:
                low = middle
        return high

    def assertExhausted(self, limit, stdin_path):
        result = self.run_limited(limit, stdin_path)
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (1, PROMPT, b"userid-check: memory exhausted\n"))

    def setUp(self):
        if setting("ASAN"):
            self.skipTest("AddressSanitizer reserves address space of its own")

    def test_exhaustion_while_reading_and_while_copying(self):
        with tempfile.TemporaryDirectory() as directory:
            short = write_file(directory, "short", b"abc\n")
            shorter = write_file(directory, "shorter", b"a" * (self.SHORTER - 1) + b"-")
            longer = write_file(directory, "longer", b"a" * (self.LONGER - 1) + b"-")

            base = self.smallest_working_limit(short, 1 << 20, 1 << 32)
            high = base + 8 * self.LONGER
            enough_shorter = self.smallest_working_limit(shorter, base, high)
            enough_longer = self.smallest_working_limit(longer, base, high)
            # The copy is the only allocation that grows with the token's
            # length at a fixed capacity, so the two limits must lie exactly
            # the difference of the lengths apart. Then, at the limit that
            # sufficed for the shorter token, the longer one was read whole
            # and its copy is what did not fit.
            self.assertAlmostEqual(
                enough_longer - enough_shorter, self.LONGER - self.SHORTER, delta=2 * self.STEP,
                msg=f"the limits that sufficed ({enough_shorter} and {enough_longer} bytes) do not "
                    f"lie the tokens' length difference apart, so reading the two tokens did not "
                    f"cost the same: the string's growth is not the premise of this test, and the "
                    f"limits below would not tell reading from copying")

            # Less than the token itself: memory runs out while it is read.
            for limit in [base + self.LONGER // 4, base + self.LONGER * 3 // 4]:
                with self.subTest("exhausted while reading", limit=limit):
                    self.assertExhausted(limit, longer)
            for limit in [enough_shorter, (enough_shorter + enough_longer) // 2,
                          enough_longer - 2 * self.STEP]:
                with self.subTest("exhausted while copying", limit=limit):
                    self.assertExhausted(limit, longer)
            for limit in [enough_longer, enough_longer + self.LONGER]:
                with self.subTest("enough memory", limit=limit):
                    result = self.run_limited(limit, longer)
                    self.assertEqual((result.returncode, result.stdout, result.stderr),
                                     (0, NOT_VALID, b""))

    def test_no_limit_near_the_start_aborts(self):
        # Below the smallest limit that gives a verdict lies a band where the
        # C++ runtime is being set up. What dies there inside the C library's
        # own start-up, before main, is out of the program's reach; once main
        # runs, running out of memory is only ever reported.
        with tempfile.TemporaryDirectory() as directory:
            path = write_file(directory, "short", b"abc\n")
            base = self.smallest_working_limit(path, 1 << 20, 1 << 32)
            answers = [(0, VALID, b""), (1, b"", b"userid-check: memory exhausted\n"),
                       (1, PROMPT, b"userid-check: memory exhausted\n")]
            wrong = []
            for limit in range(base - (1 << 20), base + (128 << 10), 4 << 10):
                result = self.run_limited(limit, path)
                outcome = (result.returncode, result.stdout, result.stderr)
                aborted = (result.returncode == -signal.SIGABRT
                           or b"terminate called" in result.stderr)
                if aborted or ((result.stdout or result.returncode in (0, 1))
                               and outcome not in answers):
                    wrong.append(f"limit {limit}: {outcome}")
            self.assertFalse(wrong, f"wrong outcomes near the smallest working limit, {base} "
                                    f"bytes:\n" + "\n".join(wrong))


def build_dir():
    return os.environ.get("USERID_CHECK_BUILD_DIR", os.path.dirname(PROGRAM))


def cmake_cache():
    """The build tree's CMake cache, as a dictionary, or {} without one."""
    cache = {}
    try:
        with open(os.path.join(build_dir(), "CMakeCache.txt")) as f:
            for line in f:
                found = re.match(r"^([A-Za-z_][\w.+-]*):[A-Z]+=(.*)$", line.rstrip("\n"))
                if found:
                    cache[found.group(1)] = found.group(2)
    except FileNotFoundError:
        pass
    return cache


def compiled_objects():
    """The object files compiled for the program, from compile_commands.json."""
    objects = []
    for entry in compile_commands_entries():
        argv = shlex.split(entry["command"])
        if "-o" in argv and "/userid-check.dir/" in argv[argv.index("-o") + 1]:
            objects.append(os.path.join(entry["directory"], argv[argv.index("-o") + 1]))
    return objects


def setting(name):
    """What the build says of one of the settings the tests need: from the
    environment variable USERID_CHECK_<NAME>, or else from the build tree."""
    value = os.environ.get(f"USERID_CHECK_{name}")
    if value is not None:
        return value
    cache = cmake_cache()
    if name == "OBJECTS":
        return ";".join(compiled_objects())
    if name == "CXX":
        return cache.get("CMAKE_CXX_COMPILER", "c++")
    if name == "EMULATOR":
        return cache.get("CMAKE_CROSSCOMPILING_EMULATOR", "")
    if name in ("READELF", "OBJDUMP", "NM"):
        # A native build is read with binutils, whose output the tests parse,
        # even where the compiler is clang and CMake found LLVM's tools; a
        # program for another machine needs the tools of its toolchain.
        if cache.get("CMAKE_CROSSCOMPILING_EMULATOR"):
            return cache.get(f"CMAKE_{name}", name.lower())
        return name.lower()
    if name == "ASAN":
        return "1" if cache.get("USERID_CHECK_SANITIZE", "OFF").upper() in TRUE else ""
    if name == "HARDEN":
        return "1" if cache.get("USERID_CHECK_HARDEN", "ON").upper() in TRUE else ""
    raise KeyError(name)


TRUE = {"1", "ON", "YES", "TRUE", "Y"}


def install_components():
    """The install components of the build tree. Installing them one by one
    leaves build/install_manifest.txt, which records the user's own install
    and which their uninstall reads, alone: only an install of every
    component at once writes it."""
    with open(os.path.join(build_dir(), "cmake_install.cmake")) as f:
        return sorted(set(re.findall(r'CMAKE_INSTALL_COMPONENT STREQUAL "([^"]+)"', f.read())))


class Installation(VerdictTestCase):
    """installed program answers from a temporary prefix."""

    def test_install_into_a_prefix(self):
        with tempfile.TemporaryDirectory() as prefix:
            components = install_components()
            self.assertTrue(components, "cmake_install.cmake names no install component")
            for component in components:
                subprocess.run(["cmake", "--install", build_dir(), "--prefix", prefix,
                                "--component", component],
                               check=True, stdout=subprocess.DEVNULL)
            self.assertTrue(os.path.isfile(os.path.join(prefix, "share/man/man1/userid-check.1.gz")))
            installed = os.path.join(prefix, "bin/userid-check")
            for data, valid in [(b"alice42\n", True), (b"alice-42\n", False)]:
                with self.subTest(data=data):
                    result = subprocess.run([*COMMAND[:-1], installed], input=data,
                                            capture_output=True, timeout=60)
                    self.assertVerdict(result, valid)


def binutil(name):
    return setting(name.upper()) or name


def tool_output(*argv):
    return subprocess.run(argv, check=True, capture_output=True, text=True).stdout


def compile_commands_entries():
    with open(os.path.join(build_dir(), "compile_commands.json")) as f:
        return json.load(f)


def compile_commands():
    """The compiler's arguments for each object of the build, keyed by the
    object, since the library compiles the program's source a second time."""
    commands = [shlex.split(entry["command"]) for entry in compile_commands_entries()]
    return {argv[argv.index("-o") + 1]: argv for argv in commands}


def build_promises():
    """What the build asks of the linked program (pie, relro, now, fortify,
    static, relr and the like), and the flags it left out since the
    toolchain lacks them, as the build tree records them."""
    with open(os.path.join(build_dir(), "build-promises")) as f:
        promises, left_out = f.read().split("\n")[:2]
    return promises.split(), left_out.split()


class Hardening(unittest.TestCase):
    """program is built hardened.

    The built program carries the protections that the build asks for,
    read off its ELF, since hardening-check skips a static PIE. A protection
    whose flag this toolchain lacks is skipped, naming the flag; where
    USERID_CHECK_REQUIRE_EVERY_FLAG is set (as CI does) any flag left out
    fails instead, but those in USERID_CHECK_EXCUSED_FLAGS."""

    NEEDS_HARDENING = True

    @classmethod
    def setUpClass(cls):
        cls.headers = tool_output(binutil("readelf"), "-hlW", PROGRAM)
        cls.dynamic = tool_output(binutil("readelf"), "-dW", PROGRAM)

    def setUp(self):
        self.promises, self.left_out = build_promises()

    def require(self, promise):
        if promise not in self.promises:
            self.skipTest(f"the build does not ask for {promise} (flags left out: "
                          f"{' '.join(self.left_out) or 'none'})")

    def test_toolchain_took_every_flag(self):
        if os.environ.get("USERID_CHECK_REQUIRE_EVERY_FLAG"):
            excused = os.environ.get("USERID_CHECK_EXCUSED_FLAGS", "").split()
            self.assertEqual([flag for flag in self.left_out if flag not in excused], [],
                             "the build left out flags that this toolchain should take")
        elif self.left_out:
            self.skipTest(f"this toolchain lacks {' '.join(self.left_out)}")

    def segment_sections(self, kind):
        """The sections that the first segment of the kind holds, or None."""
        types = re.findall(r"^  ([A-Z_]+) +0x", self.headers, re.M)
        if kind not in types:
            return None
        mapping = re.findall(r"^   (\d+)     ?(.*)$", self.headers, re.M)
        return dict(mapping)[f"{types.index(kind):02d}"].split()

    def test_position_independent_executable(self):
        self.require("pie")
        self.assertRegex(self.headers, r"Type:\s+DYN ")
        self.assertRegex(self.dynamic, r"\(FLAGS_1\)\s+Flags:.* PIE\b")

    def test_relro(self):
        self.require("relro")
        relro = self.segment_sections("GNU_RELRO")
        self.assertIsNotNone(relro, "no GNU_RELRO segment")
        sections = re.findall(r"^  \[ *\d+\] (\S+)",
                              tool_output(binutil("readelf"), "-SW", PROGRAM), re.M)
        for got in [name for name in sections if name in (".got", ".got.plt")]:
            with self.subTest(got):
                self.assertIn(got, relro)

    def test_binds_now(self):
        self.require("now")
        self.assertRegex(self.dynamic, r"\(FLAGS\)\s+.*\bBIND_NOW\b|\(FLAGS_1\)\s+Flags:.* NOW\b")

    def test_stack_is_not_executable(self):
        self.require("noexecstack")
        # The flags are three columns wide ("RW ", "RWE") before the alignment,
        # which lld gives as 0 and the GNU linkers as 0x10.
        stack = re.search(r"^  GNU_STACK +(?:0x[0-9a-f]+ +){5}([RWE ]{3}) ", self.headers, re.M)
        self.assertIsNotNone(stack, "no GNU_STACK segment")
        self.assertNotIn("E", stack.group(1))

    def test_stack_protector_in_main(self):
        self.require("stack-protector")
        main = tool_output(binutil("objdump"), "-d", "--disassemble=main", PROGRAM)
        self.assertIn("<main>:", main)
        self.assertTrue("__stack_chk_fail" in main, "main has no stack protector")

    def test_fortification_is_requested_last(self):
        # The sanitizer build is not fortified, whatever the flags it was given.
        last = "-D_FORTIFY_SOURCE=3" if "fortify" in self.promises else "-U_FORTIFY_SOURCE"
        for output, argv in compile_commands().items():
            with self.subTest(output):
                fortify = [arg for arg in argv if "_FORTIFY_SOURCE" in arg]
                self.assertEqual(fortify[-1:], [last])
                self.assertIn("-U_FORTIFY_SOURCE", fortify)

    def test_libc_calls_are_fortified(self):
        self.require("fortify")
        # The program's own calls, as its source spells them; the standard
        # library's inline code may call memcpy and the like unchecked.
        with open(os.path.join(ROOT, "main.cpp")) as f:
            own = set(re.findall(r"\bstd::(\w+)\(", f.read()))
        libc = tool_output(setting("CXX"),
                           "-print-file-name=libc.a").strip()
        checked = set(re.findall(r" T __(\w+)_chk$", tool_output(binutil("nm"), libc), re.M))
        self.assertIn("printf", checked, f"no fortified functions found in {libc}")
        objects = setting("OBJECTS").split(";")
        self.assertTrue(all(objects), "the build tree names no object files of the program")
        calls = set(re.findall(r"^ +U (\S+)$", tool_output(binutil("nm"), *objects), re.M))
        for name in sorted(own & checked):
            with self.subTest(name):
                self.assertNotIn(name, calls)
                self.assertIn(f"__{name}_chk", calls)

class Linkage(unittest.TestCase):
    """program is linked static or shared as the build says.

    A static build is really static, with no interpreter to load it and
    no shared library needed, and its relative relocations are packed where
    the build asks for that; a shared build is what it says too."""

    def test_static_or_shared_as_built(self):
        headers = tool_output(binutil("readelf"), "-lW", PROGRAM)
        dynamic = tool_output(binutil("readelf"), "-dW", PROGRAM)
        interpreter = re.search(r"^  INTERP ", headers, re.M)
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", dynamic)
        if "static" in build_promises()[0]:
            self.assertIsNone(interpreter, "a static build asks for an interpreter")
            self.assertEqual(needed, [], "a static build needs shared libraries")
        else:
            self.assertIsNotNone(interpreter, "a shared build has no interpreter")
            self.assertNotEqual(needed, [], "a shared build needs no shared library")

    def test_relative_relocations_are_packed(self):
        if "relr" not in build_promises()[0]:
            self.skipTest("the build does not pack relative relocations (a shared build, "
                          "or a linker or C library that cannot)")
        dynamic = tool_output(binutil("readelf"), "-dW", PROGRAM)
        self.assertRegex(dynamic, r"\(RELR\)\s+0x")
        relocations = tool_output(binutil("readelf"), "-rW", PROGRAM)
        # One at an odd address would stay unpacked; the static C and C++
        # libraries bring thousands.
        unpacked = len(re.findall(r"_RELATIVE\b", relocations))
        self.assertLess(unpacked, 100, f"{unpacked} relative relocations are left unpacked")


class CompileCommands(unittest.TestCase):
    """sources compile as standard C++17."""

    def test_standard_cxx17_without_extensions(self):
        for output, argv in compile_commands().items():
            with self.subTest(output):
                standards = [arg for arg in argv if arg.startswith("-std=")]
                self.assertEqual(standards, ["-std=c++17"])


class ManPage(unittest.TestCase):
    """man page renders without warnings."""

    NOT_EMULATED = "the documentation is checked by the native build"

    def test_renders_without_warnings(self):
        groff = shutil.which("groff")
        if groff is None:
            self.skipTest("groff is missing; Debian's groff-base provides it")
        page = os.path.join(build_dir(), "userid-check.1")
        result = subprocess.run([groff, "-man", "-ww", "-z", page], capture_output=True)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))


README = os.path.join(ROOT, "README.md")


def readme():
    with open(README) as f:
        return f.read()


def shell_function(text):
    """The definition of is_valid_id as it stands in the text."""
    found = re.search(r"^is_valid_id\(\) [({]\n.*?^[)}]\n", text, re.M | re.S)
    return found.group(0) if found else None


def shell_blocks(markdown):
    return re.findall(r"^```sh\n(.*?)^```$", markdown, re.M | re.S)


def readme_example(markdown):
    """The README's example of a call of is_valid_id."""
    return next((block for block in shell_blocks(markdown)
                 if 'is_valid_id "$id"' in block and "is_valid_id()" not in block
                 and "read " not in block), None)


def readme_session(markdown):
    """The README's example session."""
    found = re.search(r"^```console\n(.*?)^```$", markdown, re.M | re.S)
    return found.group(1) if found else None


def readme_loop(markdown):
    """The README's loop that checks every line of a file."""
    return next((block for block in shell_blocks(markdown)
                 if "is_valid_id" in block and "read " in block), None)


def readme_command(markdown, needle):
    """The first command of the README, in a code block or inline, that
    holds the needle."""
    for block in shell_blocks(markdown):
        for line in block.splitlines():
            if needle in line:
                return line
    return next((span for span in re.findall(r"`([^`\n]+)`", markdown) if needle in span), None)


# (label, command, Debian package) of each shell that the README's code is
# promised to work in.
SHELLS = [
    ("dash", ["dash"], "dash"),
    ("bash", ["bash"], "bash"),
    ("bash --posix", ["bash", "--posix"], "bash"),
    ("zsh", ["zsh"], "zsh"),
    ("zsh --emulate sh", ["zsh", "--emulate", "sh"], "zsh"),
    ("busybox sh", ["busybox", "sh"], "busybox"),
    ("mksh", ["mksh"], "mksh"),
    ("posh", ["posh"], "posh"),
    ("ksh93", ["ksh93"], "ksh93u+m"),
    ("yash", ["yash"], "yash"),
]
SIX = b" \t\n\v\f\r"


def program_on_path():
    """PATH with the built program's directory first, as the README says to
    try the program without installing it."""
    return os.path.dirname(PROGRAM) + os.pathsep + os.environ.get("PATH", os.defpath)


def locale_loads(name):
    probe = subprocess.run([sys.executable, "-c", "import locale, sys; "
                            "locale.setlocale(locale.LC_ALL, sys.argv[1])", name],
                           capture_output=True)
    return probe.returncode == 0


class ReadmeFunction(unittest.TestCase):
    """shell code of the README tells the three outcomes apart in every shell.

    The README's is_valid_id and the example that calls it, run under set -eu
    as a reader would paste them, in each shell the README names and in the C
    and a UTF-8 locale; then its loop over the lines of a file."""

    IDS = [
        # (ID, status with the program on PATH)
        (b"alice42", 0),
        (b"", 1),
        (b"alice bob", 1),
        *[(id, 1) for space in SIX for id in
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
    NOT_EMULATED = "the shells need a program that runs natively"

    @classmethod
    def setUpClass(cls):
        text = readme()
        cls.function = shell_function(text)
        cls.example = readme_example(text)
        cls.loop = readme_loop(text)

    def shells(self):
        """The label and command of each shell that is installed; each that
        is not is a skipped subtest."""
        shells = []
        for label, argv, package in SHELLS:
            found = shutil.which(argv[0])
            if found is None:
                with self.subTest(shell=label):
                    self.skipTest(f"{argv[0]} is not installed (Debian's {package})")
            else:
                shells.append((label, [found, *argv[1:]]))
        return shells

    def script(self):
        """The function and the example under set -eu, around a check that
        neither changed a variable that either assigns."""
        self.assertIsNotNone(self.function, "README.md has no is_valid_id() ( ... ) definition")
        self.assertIsNotNone(self.example, 'README.md has no example calling is_valid_id "$id"')
        code = self.function + self.example
        names = sorted(set(re.findall(r"\b([A-Za-z_]\w*)=", code) +
                           re.findall(r"\bfor ([A-Za-z_]\w*) in\b", code)) - {"id"})
        keep = "".join(f"{name}=kept\n" for name in names)
        shown = " ".join(f"${{{name}}}" for name in names)
        return ("set -eu\n" + keep + self.function + "id=$1\n" +
                '(is_valid_id "$id") && echo "function 0" || echo "function $?"\n' +
                self.example + f'echo "variables: {shown}"\n'), " ".join(["kept"] * len(names))

    def run_shell(self, shell, script, path, user_id, language="C", cwd=None):
        return subprocess.run([*shell, "-c", script, "sh", user_id], capture_output=True,
                              env=dict(os.environ, PATH=path, LC_ALL=language),
                              cwd=cwd, timeout=60)

    def assertOutcome(self, result, status, kept):
        if status == 2:
            self.assertEqual((result.returncode, result.stdout), (2, b"function 2\n"))
            self.assertTrue(result.stderr.endswith(b"cannot check the ID\n"), result.stderr)
        else:
            said = b"accepted" if status == 0 else b"rejected"
            shown = b"function %d\n%s\nvariables: %s\n" % (status, said, kept.encode())
            self.assertEqual((result.returncode, result.stdout), (0, shown))

    def test_function_and_example(self):
        script, kept = self.script()
        on_path = program_on_path()
        with tempfile.TemporaryDirectory() as empty, tempfile.TemporaryDirectory() as stubs:
            stub_dirs = []
            for name, body in [("failing", "printf 'Enter a user ID: '; exit 1"),
                               ("garbled", "echo 'Enter a user ID: maybe'")]:
                directory = os.path.join(stubs, name)
                os.mkdir(directory)
                stub = os.path.join(directory, "userid-check")
                with open(stub, "w") as f:
                    f.write(f"#!/bin/sh\n{body}\n")
                os.chmod(stub, 0o755)
                stub_dirs.append((name, directory))
            for language in self.LOCALES:
                self.assertTrue(locale_loads(language), f"the locale {language} does not load")
            for label, shell in self.shells():
                for language in self.LOCALES:
                    for user_id, status in self.IDS:
                        with self.subTest(shell=label, locale=language, user_id=user_id[:20]):
                            self.assertOutcome(self.run_shell(shell, script, on_path, user_id,
                                                              language), status, kept)
                with self.subTest("program not on PATH", shell=label):
                    self.assertOutcome(self.run_shell(shell, script, empty, b"alice42"), 2, kept)
                for name, directory in stub_dirs:
                    with self.subTest(f"{name} program", shell=label):
                        self.assertOutcome(self.run_shell(
                            shell, script, directory + os.pathsep + os.environ["PATH"],
                            b"alice42"), 2, kept)

    def test_readme_names_each_shell(self):
        tested = re.search(r"^The function and both examples are tested,.*?\n\n",
                           readme(), re.M | re.S)
        self.assertIsNotNone(tested, "README.md does not say where its shell code is tested")
        for label, _, _ in SHELLS:
            with self.subTest(label):
                self.assertIn(label, re.sub(r"\s+", " ", tested.group(0)))

    def test_loop_over_the_lines_of_a_file(self):
        self.assertIsNotNone(self.function, "README.md has no is_valid_id() ( ... ) definition")
        self.assertIsNotNone(self.loop, "README.md has no loop over the lines of a file")
        files = re.findall(r"done < (\S+)$", self.loop, re.M)
        self.assertEqual(len(files), 1, "the loop reads no file, or more than one")
        on_path = program_on_path()
        # CRLF lines, an empty one, blanks, and a last line without a newline.
        lines = b"alice42\r\nbob-1\r\n\r\n  carol\nalice bob\ndave"
        expected = (b"alice42: valid\nbob-1: not valid\n: not valid\n  carol: not valid\n"
                    b"alice bob: not valid\ndave: valid\n")
        with tempfile.TemporaryDirectory() as directory:
            write_file(directory, files[0], lines)
            for label, shell in self.shells():
                with self.subTest(shell=label):
                    result = self.run_shell(shell, "set -eu\n" + self.function + self.loop,
                                            on_path, b"", cwd=directory)
                    self.assertEqual((result.returncode, result.stdout, result.stderr),
                                     (0, expected, b""))


def terminal_screen(typed):
    """What a terminal shows when the typed bytes answer the prompt."""
    master, slave = pty.openpty()
    try:
        process = subprocess.Popen(COMMAND, stdin=slave, stdout=slave, stderr=slave)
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


class ReadmeSession(unittest.TestCase):
    """example session of the README is what the program shows.

    Each command of the README's session, typed at a terminal where it
    reads from one, or else run by sh, shows what the README says."""

    NOT_EMULATED = "the documentation is checked by the native build"

    def test_session(self):
        session = readme_session(readme())
        self.assertIsNotNone(session, "README.md has no console session")
        steps = re.findall(r"^\$ (.*)\n((?:(?!\$ ).*\n)*)", session, re.M)
        self.assertTrue(steps, "the session shows no command")
        path = program_on_path()
        for command, shown in steps:
            with self.subTest(command):
                if command == "userid-check":
                    typed = shown.split("\n")[0][len(PROMPT):]
                    screen = terminal_screen(typed.encode() + b"\n").replace(b"\r\n", b"\n")
                    self.assertEqual(screen.decode(), shown)
                else:
                    result = subprocess.run(["sh", "-c", command], capture_output=True,
                                            text=True, env=dict(os.environ, PATH=path),
                                            timeout=60)
                    self.assertEqual(result.stdout + result.stderr, shown)


def man_page_text(page):
    """The man page's source with roff's escapes for ', - and \\ undone."""
    return page.replace("\\(aq", "'").replace("\\-", "-").replace("\\e", "\\")


class ManPageText(unittest.TestCase):
    """man page tells the story of the README and shows its shell code.

    The man page lists the program's diagnostics and shows the README's
    shell code as it stands there."""

    NOT_EMULATED = "the documentation is checked by the native build"

    def setUp(self):
        with open(os.path.join(build_dir(), "userid-check.1")) as f:
            self.page = f.read()

    def test_lists_each_diagnostic(self):
        for message in ["userid-check: error reading standard input: ",
                        "userid-check: memory exhausted", "userid-check: write error: "]:
            with self.subTest(message):
                self.assertIn(f'"{message}"', self.page)

    def test_shows_the_readme_shell_code(self):
        text = readme()
        page = man_page_text(self.page)
        self.assertEqual(shell_function(page), shell_function(text))
        for name, code in [("session", readme_session(text)), ("example", readme_example(text)),
                           ("loop", readme_loop(text))]:
            with self.subTest(name):
                self.assertIsNotNone(code, f"README.md has no {name}")
                self.assertTrue("\n" + code in page,
                                f"the man page does not show the README's {name} as it stands")


def installed_files(prefix):
    return sorted(os.path.relpath(os.path.join(directory, name), prefix)
                  for directory, _, names in os.walk(prefix) for name in names)


class Uninstall(unittest.TestCase):
    """uninstall as the README says removes what its install put in a prefix with a space.

    The README's install and uninstall commands, as they stand, in a build
    tree of their own, with the installation test and the package target run
    in between, as a reader following the README would."""

    NOT_EMULATED = "it builds a native tree of its own; the native build checks it"

    def test_uninstall_after_the_tests_and_the_package(self):
        for tool in ["dpkg-deb", "dpkg-query"]:
            if shutil.which(tool) is None:
                self.skipTest(f"{tool} is missing, which the package target needs")
        text = readme()
        install = readme_command(text, "cmake --install build")
        uninstall = readme_command(text, "install_manifest.txt")
        self.assertIsNotNone(install, "README.md shows no cmake --install build command")
        self.assertIsNotNone(uninstall, "README.md shows no uninstall command")
        with tempfile.TemporaryDirectory() as directory:
            tree = os.path.join(directory, "build")
            prefix = os.path.join(directory, "the prefix")

            def run(*argv, **kwargs):
                result = subprocess.run(argv, cwd=directory, capture_output=True, text=True,
                                        timeout=600, **kwargs)
                self.assertEqual(result.returncode, 0, f"{argv}:\n{result.stdout}{result.stderr}")
                return result

            run("cmake", "-S", ROOT, "-B", tree, "-DBUILD_TESTING=OFF",
                f"-DCMAKE_CXX_COMPILER={setting('CXX')}")
            run("cmake", "--build", tree, "-j2")
            run("sh", "-c", f'{install} --prefix "$1"', "sh", prefix)
            mine = installed_files(prefix)
            self.assertIn("bin/userid-check", mine)
            run(sys.executable, os.path.abspath(__file__), os.path.join(tree, "userid-check"),
                "Installation", env=dict(os.environ, USERID_CHECK_BUILD_DIR=tree))
            run("cmake", "--build", tree, "--target", "deb")
            staged = installed_files(os.path.join(tree, "deb"))
            run("sh", "-c", uninstall)
            self.assertEqual(installed_files(prefix), [])
            # Nothing else was removed: the package's staging tree is whole.
            self.assertEqual(installed_files(os.path.join(tree, "deb")), staged)


def driver_classes():
    """The test classes that hold tests, in the order they are defined."""
    loader = unittest.TestLoader()
    return [value for value in globals().values()
            if isinstance(value, type) and issubclass(value, unittest.TestCase)
            and loader.getTestCaseNames(value)]


def list_classes():
    """Prints each class and its test's name; fails on a class without a
    name, or with a name another class has."""
    seen = set()
    for cls in driver_classes():
        name = (cls.__doc__ or "").strip().split("\n")[0].rstrip(".")
        if not name or name in seen:
            sys.exit(f"{sys.argv[0]}: {cls.__name__} needs a docstring whose first line "
                     "names its test, and no other class's name")
        seen.add(name)
        print(cls.__name__, name)


def unmet_need(cls):
    """Why the build cannot run the class's tests, or None."""
    if len(COMMAND) > 1 and getattr(cls, "NOT_EMULATED", None):
        return f"not run under an emulator: {cls.NOT_EMULATED}"
    if getattr(cls, "NEEDS_HARDENING", False) and not setting("HARDEN"):
        return "the build is not hardened (USERID_CHECK_HARDEN is OFF)"
    return None


if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        list_classes()
        sys.exit(0)
    if len(sys.argv) < 2 or sys.argv[1].startswith("-"):
        print(f"usage: {sys.argv[0]} PROGRAM [TEST_CLASS[.TEST] ...]\n"
              f"       {sys.argv[0]} --list", file=sys.stderr)
        sys.exit(2)
    PROGRAM = os.path.abspath(sys.argv[1])
    COMMAND = [*filter(None, setting("EMULATOR").split(";")), PROGRAM]
    if setting("ASAN"):
        os.environ.setdefault("UBSAN_OPTIONS", "print_stacktrace=1")
    for test_class in driver_classes():
        reason = unmet_need(test_class)
        if reason:
            unittest.skip(reason)(test_class)
    outcome = unittest.main(argv=[sys.argv[0], *sys.argv[2:]], exit=False).result
    for test, reason in outcome.skipped:
        print(f"skipped {test.id()}: {reason}", file=sys.stderr)
    if not outcome.wasSuccessful():
        sys.exit(1)
    # Tell ctest when a test or a part of one did not run, so that it reports
    # a skip, not a pass.
    sys.exit(77 if outcome.skipped else 0)
