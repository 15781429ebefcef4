#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT
"""Drives the built userid-check through its standard streams.

Usage: test_userid_check.py PROGRAM [TEST_CLASS[.TEST] ...]

The build tree (for the man page and the installation) is taken from
USERID_CHECK_BUILD_DIR, or else is the directory that holds PROGRAM. A
program built for another machine runs under USERID_CHECK_EMULATOR (a
semicolon-separated command, such as qemu-aarch64), and its binary tools are
named by USERID_CHECK_READELF, USERID_CHECK_OBJDUMP and USERID_CHECK_NM.
"""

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


class VerdictTestCase(unittest.TestCase):
    def assertVerdict(self, result, valid):
        """A normal run: the prompt, the verdict line, nothing on stderr, status 0."""
        self.assertEqual(result.stdout, VALID if valid else NOT_VALID)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)


class Verdicts(VerdictTestCase):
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
    """On a file the program reads nothing past the byte that ends the token,
    so that the next reader of the same input starts there."""

    def run_on_file(self, path):
        """Runs once on the file and returns the result and the offset that
        the shared open file is left at."""
        fd = os.open(path, os.O_RDONLY)
        try:
            result = subprocess.run(COMMAND, stdin=fd, capture_output=True, timeout=60)
            return result, os.lseek(fd, 0, os.SEEK_CUR)
        finally:
            os.close(fd)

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
                    result, left = self.run_on_file(path)
                    self.assertVerdict(result, valid)
                    self.assertEqual(left, offset)

    def test_successive_runs_judge_successive_ids(self):
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "ids")
            with open(path, "wb") as f:
                f.write(b"alice42\n  bob-1 carol\ndave\n")
            with open(path, "rb") as stdin:
                result = subprocess.run(["sh", "-c", '"$@"; "$@"; exec cat', "sh", *COMMAND],
                                        stdin=stdin, capture_output=True, timeout=60)
        self.assertEqual(result.stdout, VALID + NOT_VALID + b" carol\ndave\n")
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)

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
    """A person at a terminal sees the prompt, types, and gets the verdict."""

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
        away, either at once or after reading the prompt."""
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
        os.close(stdin_writer)
        _, stderr = process.communicate(timeout=10)
        self.assertEqual(stderr, b"userid-check: write error: Broken pipe\n")
        self.assertEqual(process.returncode, 1)

    def test_broken_pipe_before_the_prompt(self):
        self.broken_pipe(read_prompt_first=False)

    def test_broken_pipe_before_the_verdict(self):
        self.broken_pipe(read_prompt_first=True)


class MemoryExhaustion(unittest.TestCase):
    """Under an address-space limit the program either gives the right verdict
    or says memory is exhausted, whether memory runs out while the token is
    read or while it is copied for the test; it never judges a partial token
    and never dies of a signal."""

    MIB = 1 << 20
    # Tokens that end in a hyphen, so that judging any truncated prefix would
    # wrongly say "valid". Both lie between 6 and 8 MiB, where the string
    # that holds either has grown to the same capacity with the standard
    # libraries' growth (libstdc++'s from its first 8191-byte block, libc++'s
    # from its 22 bytes), so that reading either costs the same and only the
    # copy, of exactly its length, costs more for the longer.
    SHORTER, LONGER = 6 * MIB + MIB // 4, 7 * MIB + 3 * MIB // 4
    STEP = 32 << 10

    def run_limited(self, limit, stdin_path):
        def set_limit():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        with open(stdin_path, "rb") as stdin:
            return subprocess.run(COMMAND, stdin=stdin, capture_output=True,
                                  preexec_fn=set_limit, timeout=120)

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

    @unittest.skipIf(os.environ.get("USERID_CHECK_ASAN"),
                     "AddressSanitizer reserves address space of its own")
    def test_exhaustion_while_reading_and_while_copying(self):
        with tempfile.TemporaryDirectory() as directory:
            def write(name, data):
                path = os.path.join(directory, name)
                with open(path, "wb") as f:
                    f.write(data)
                return path
            short = write("short", b"abc\n")
            shorter = write("shorter", b"a" * (self.SHORTER - 1) + b"-")
            longer = write("longer", b"a" * (self.LONGER - 1) + b"-")

            base = self.smallest_working_limit(short, 1 << 20, 1 << 32)
            high = base + 8 * self.LONGER
            enough_shorter = self.smallest_working_limit(shorter, base, high)
            enough_longer = self.smallest_working_limit(longer, base, high)
            # The copy is the only allocation that grows with the token's
            # length at a fixed capacity, so the two limits must lie exactly
            # the difference of the lengths apart. Then, at the limit that
            # sufficed for the shorter token, the longer one was read whole
            # and its copy is what did not fit.
            self.assertAlmostEqual(enough_longer - enough_shorter, self.LONGER - self.SHORTER,
                                   delta=2 * self.STEP)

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


def build_dir():
    return os.environ.get("USERID_CHECK_BUILD_DIR", os.path.dirname(PROGRAM))


class Installation(VerdictTestCase):
    def test_install_into_a_prefix(self):
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run(["cmake", "--install", build_dir(), "--prefix", prefix],
                           check=True, stdout=subprocess.DEVNULL)
            self.assertTrue(os.path.isfile(os.path.join(prefix, "share/man/man1/userid-check.1.gz")))
            installed = os.path.join(prefix, "bin/userid-check")
            for data, valid in [(b"alice42\n", True), (b"alice-42\n", False)]:
                with self.subTest(data=data):
                    result = subprocess.run([*COMMAND[:-1], installed], input=data,
                                            capture_output=True, timeout=60)
                    self.assertVerdict(result, valid)


def binutil(name):
    return os.environ.get(f"USERID_CHECK_{name.upper()}") or name


def tool_output(*argv):
    return subprocess.run(argv, check=True, capture_output=True, text=True).stdout


def compile_commands():
    """The compiler's arguments for each of the program's sources."""
    with open(os.path.join(build_dir(), "compile_commands.json")) as f:
        return {entry["file"]: shlex.split(entry["command"]) for entry in json.load(f)}


def build_promises():
    """What the build asks of the linked program (pie, relro, now, fortify,
    static, relr and the like), and the flags it left out since the
    toolchain lacks them, as the build tree records them."""
    with open(os.path.join(build_dir(), "build-promises")) as f:
        promises, left_out = f.read().split("\n")[:2]
    return promises.split(), left_out.split()


class Hardening(unittest.TestCase):
    """The built program carries the protections that the build asks for,
    read off its ELF, since hardening-check skips a static PIE. A protection
    whose flag this toolchain lacks is skipped, naming the flag; where
    USERID_CHECK_REQUIRE_EVERY_FLAG is set (as CI does) any flag left out
    fails instead, but those in USERID_CHECK_EXCUSED_FLAGS."""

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
        for source, argv in compile_commands().items():
            with self.subTest(source):
                fortify = [arg for arg in argv if "_FORTIFY_SOURCE" in arg]
                self.assertEqual(fortify[-1:], [last])
                self.assertIn("-U_FORTIFY_SOURCE", fortify)

    def test_libc_calls_are_fortified(self):
        self.require("fortify")
        # The program's own calls, as its source spells them; the standard
        # library's inline code may call memcpy and the like unchecked.
        with open(os.path.join(ROOT, "main.cpp")) as f:
            own = set(re.findall(r"\bstd::(\w+)\(", f.read()))
        libc = tool_output(os.environ.get("USERID_CHECK_CXX", "c++"),
                           "-print-file-name=libc.a").strip()
        checked = set(re.findall(r" T __(\w+)_chk$", tool_output(binutil("nm"), libc), re.M))
        self.assertIn("printf", checked, f"no fortified functions found in {libc}")
        objects = os.environ.get("USERID_CHECK_OBJECTS", "").split(";")
        self.assertTrue(all(objects), "USERID_CHECK_OBJECTS names no object files")
        calls = set(re.findall(r"^ +U (\S+)$", tool_output(binutil("nm"), *objects), re.M))
        for name in sorted(own & checked):
            with self.subTest(name):
                self.assertNotIn(name, calls)
                self.assertIn(f"__{name}_chk", calls)

class Linkage(unittest.TestCase):
    """A static build is really static, with no interpreter to load it and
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
    def test_standard_cxx17_without_extensions(self):
        for source, argv in compile_commands().items():
            with self.subTest(source):
                standards = [arg for arg in argv if arg.startswith("-std=")]
                self.assertEqual(standards, ["-std=c++17"])


class ManPage(unittest.TestCase):
    def test_renders_without_warnings(self):
        groff = shutil.which("groff")
        if groff is None:
            self.skipTest("groff is missing; Debian's groff-base provides it")
        page = os.path.join(build_dir(), "userid-check.1")
        result = subprocess.run([groff, "-man", "-ww", "-z", page], capture_output=True)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))


README = os.path.join(ROOT, "README.md")


def shell_function(text):
    """The definition of is_valid_id as it stands in the text."""
    found = re.search(r"^is_valid_id\(\) \{\n.*?^\}\n", text, re.M | re.S)
    return found.group(0) if found else None


class ReadmeFunction(unittest.TestCase):
    """The README's is_valid_id, run as a reader would copy it."""

    IDS = [
        # (ID, status with the program on PATH)
        (b"alice42", 0),
        (b"", 1),
        (b"alice bob", 1),
        (b"al\tice", 1),
        (b"alice\n", 1),
        (b"bob-1", 1),
        (b"-n", 1),
        (b"jos\xc3\xa9", 1),
        (b"jos\xe9", 1),
    ]

    @classmethod
    def setUpClass(cls):
        with open(README) as f:
            cls.function = shell_function(f.read())

    def status(self, path, user_id):
        script = self.function + 'is_valid_id "$1"\n'
        # The shell is found before PATH is changed for the function.
        result = subprocess.run([shutil.which("sh"), "-c", script, "sh", user_id],
                                capture_output=True,
                                env=dict(os.environ, PATH=path), timeout=60)
        return result.returncode

    def test_statuses(self):
        self.assertIsNotNone(self.function, "README.md has no is_valid_id() { ... } block")
        with tempfile.TemporaryDirectory() as empty, tempfile.TemporaryDirectory() as stubs:
            on_path = os.path.dirname(os.path.abspath(PROGRAM))
            for user_id, expected in self.IDS:
                with self.subTest(user_id=user_id):
                    self.assertEqual(self.status(on_path, user_id), expected)
            with self.subTest("program not on PATH"):
                self.assertEqual(self.status(empty, b"alice42"), 2)
            for name, body in [("failing", "printf 'Enter a user ID: '; exit 1"),
                               ("garbled", "echo 'Enter a user ID: maybe'")]:
                directory = os.path.join(stubs, name)
                os.mkdir(directory)
                stub = os.path.join(directory, "userid-check")
                with open(stub, "w") as f:
                    f.write(f"#!/bin/sh\n{body}\n")
                os.chmod(stub, 0o755)
                with self.subTest(f"{name} program"):
                    self.assertEqual(self.status(directory, b"alice42"), 2)


class ManPageText(unittest.TestCase):
    """The man page tells the same story as the program and the README."""

    def setUp(self):
        with open(os.path.join(build_dir(), "userid-check.1")) as f:
            self.page = f.read()

    def test_lists_each_diagnostic(self):
        for message in ["userid-check: error reading standard input: ",
                        "userid-check: memory exhausted", "userid-check: write error: "]:
            with self.subTest(message):
                self.assertIn(f'"{message}"', self.page)

    def test_shows_the_readme_function(self):
        with open(README) as f:
            function = shell_function(f.read())
        page = self.page.replace("\\(aq", "'").replace("\\e", "\\")
        self.assertEqual(shell_function(page), function)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(f"usage: {sys.argv[0]} PROGRAM [TEST_CLASS[.TEST] ...]", file=sys.stderr)
        sys.exit(2)
    PROGRAM = os.path.abspath(sys.argv[1])
    COMMAND = [*filter(None, os.environ.get("USERID_CHECK_EMULATOR", "").split(";")), PROGRAM]
    outcome = unittest.main(argv=[sys.argv[0], *sys.argv[2:]], exit=False).result
    for test, reason in outcome.skipped:
        print(f"skipped {test.id()}: {reason}", file=sys.stderr)
    if not outcome.wasSuccessful():
        sys.exit(1)
    # Tell ctest when nothing ran at all, so that it reports a skip, not a pass.
    sys.exit(77 if outcome.testsRun == len(outcome.skipped) else 0)
