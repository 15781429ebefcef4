# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT
"""The verdict on every kind of input, whatever the locale and arguments."""

import os
import random
import sys

import pytest

from harness import (ALNUM, WHITESPACE, assert_verdict, missing, model_verdict, native, need, run,
                     unsanitized)

LABEL = "verdicts"
# The processors that ctest gives this module, over which pytest spreads its
# cases (tests/CMakeLists.txt).
PROCESSORS = 3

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


# The longest case first, where a worker starts on it while the others share
# the rest, the locales' cases among them.
@native("thousands of emulated runs take minutes, while the table of verdicts "
                    "already tries every byte")
@unsanitized("thousands of sanitized runs take most of a minute, while the table "
                         "of verdicts already tries every byte under the sanitizers")
def test_agrees_with_model_on_random_inputs():
    """verdicts agree with a model on random inputs"""
    rng = random.Random(20261220)
    pieces = [ALNUM] * 6 + [WHITESPACE, bytes(range(256)), b"_-.", b"\x00\x7f\x80\xff"]
    for _ in range(3000):
        length = rng.choice([0, 1, 2, 3, 5, 8, 13, 40])
        data = bytes(rng.choice(rng.choice(pieces)) for _ in range(length))
        assert_verdict(run(data), model_verdict(data), context=data)


@pytest.mark.parametrize("stdin, valid", [case[1:] for case in CASES],
                         ids=[case[0] for case in CASES])
def test_table(stdin, valid):
    """verdicts follow the rule on a table of inputs"""
    assert_verdict(run(stdin), valid)


def test_every_byte_alone():
    """each of the 256 byte values between two letters gets its verdict"""
    for value in range(256):
        byte = bytes([value])
        if byte not in WHITESPACE:
            assert_verdict(run(b"a" + byte + b"z\n"), byte in ALNUM, context=value)


@pytest.mark.parametrize("space", [bytes([space]) for space in WHITESPACE])
def test_each_whitespace_byte_before_and_after(space):
    """each whitespace byte is skipped before the token and ends it"""
    assert_verdict(run(space + b"abc" + space + b"a-b"), True)
    assert_verdict(run(space + b"a-b" + space + b"abc"), False)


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

INPUTS = [b"abc123\n", "jos\u00e9\n".encode(), b"jos\xe9\n", b"\xa0abc\n", b"I\xc4\xb0\n",
          "\u0131\n".encode(), b"\xdf\n", b"\n"]


@pytest.fixture(scope="module")
def locales(tmp_path_factory):
    """The test's locales, built from the sources in Debian's locales package."""
    localedef = need("localedef")
    directory = tmp_path_factory.mktemp("locales")
    built = {}
    for name, source, charmap, _ in LOCALES:
        if not os.path.exists(f"/usr/share/i18n/locales/{source}"):
            return None
        made = run(command=[localedef, "-i", source, "-f", charmap, str(directory / name)],
                   timeout=120)
        built[name] = (made.returncode, (made.stdout + made.stderr).decode(errors="replace"))
    return directory, built


# One worker builds the locales for every case of them, while another runs
# the random inputs.
@pytest.mark.xdist_group("locales")
@pytest.mark.parametrize("name, charmap, letter",
                         [(name, charmap, letter) for name, _, charmap, letter in LOCALES])
def test_locale_changes_nothing(locales, name, charmap, letter):
    """verdicts are the same in locales whose letters are not ASCII's"""
    if locales is None:
        missing("/usr/share/i18n/locales", "the locale sources in /usr/share/i18n/locales")
    directory, built = locales
    status, output = built[name]
    assert status == 0, f"localedef failed:\n{output}"
    env = dict(os.environ, LOCPATH=str(directory), LANG=name, LC_ALL=name)
    # A locale that silently failed to load would leave every run in the C
    # locale, where this test could not fail.
    probe = run(command=[sys.executable, "-c", LOCALE_PROBE, charmap,
                         "-" if letter is None else str(letter)], env=env, timeout=60)
    assert probe.returncode == 0, f"locale not in force:\n{probe.stderr.decode()}"
    for data in INPUTS:
        assert_verdict(run(data, env=env), model_verdict(data), context=data)


@pytest.mark.parametrize("name", ["C", "POSIX", "C.UTF-8"])
def test_standard_locales_change_nothing(name):
    """verdicts are the same in the C, POSIX and C.UTF-8 locales"""
    for data in INPUTS:
        assert_verdict(run(data, env=dict(os.environ, LANG=name, LC_ALL=name)),
                       model_verdict(data), context=data)


@pytest.mark.parametrize("args", [["--help"], ["-"], ["a-b"], ["abc", "--version", ""]])
def test_arguments_change_nothing(args):
    """verdicts ignore command-line arguments"""
    for data in [b"abc\n", b"a-b\n"]:
        assert_verdict(run(data, args=args), model_verdict(data), context=data)
