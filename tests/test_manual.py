# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT
"""The manual page's exit statuses and diagnostics, held to what the program does.

The page that the build configures (or, against an installed program, the
one installed beside it) is read as roff: each entry of EXIT STATUS and
DIAGNOSTICS, as its tagged paragraph gives it. The program is then driven
to a verdict and to each failure, and what it wrote to standard error and
its status must be what the page lists, no more and no less: a failure's
status is the one whose entry says that a diagnostic is written, a
verdict's the one whose entry says that a verdict is.
"""

import gzip
import os
import re

import pytest

from harness import (BUILD, PROGRAM, native, run, run_limited, smallest_working_limit,
                     unsanitized, write_file)

LABEL = "streams"

MIB = 1 << 20


def section(page, name):
    """The roff source of the page's section NAME, up to the next."""
    found = re.search(rf"^\.SH \"?{re.escape(name)}\"?\n(.*?)(?=^\.SH |\Z)", page, re.M | re.S)
    assert found, f"the manual page has no section {name}"
    return found.group(1)


def plain(roff):
    """Text of roff lines: macros' arguments unquoted, escapes for hyphens
    and zero-width breaks taken out, one space between words."""
    words = []
    for line in roff.split("\n"):
        line = re.sub(r"^\.[A-Z]+ ?", "", line)
        line = line.replace('"', "").replace("\\-", "-").replace("\\&", "").replace("\\%", "")
        words.append(line)
    return " ".join(" ".join(words).split())


def tagged(roff):
    """Each tagged paragraph (.TP) of the roff as (its tag line, its text)."""
    entries = []
    for part in re.split(r"^\.TP\n", roff, flags=re.M)[1:]:
        tag, _, text = part.partition("\n")
        entries.append((tag, plain(re.split(r"^\.(?:PP|TP|SH)\b", text, flags=re.M)[0])))
    return entries


@pytest.fixture(scope="module")
def page():
    """The build's page, or the installed program's, installed beside it."""
    if "man_page" in BUILD:
        with open(BUILD["man_page"]) as f:
            return f.read()
    prefix = os.path.dirname(os.path.dirname(PROGRAM))
    installed = os.path.join(prefix, "share", "man", "man1", "userid-check.1.gz")
    if not os.path.exists(installed):
        pytest.skip(f"the installed program has no manual page beside it, at {installed}")
    with gzip.open(installed, "rt") as f:
        return f.read()


def statuses(page):
    """EXIT STATUS's entries by their number."""
    entries = {}
    for tag, text in tagged(section(page, "EXIT STATUS")):
        number = re.fullmatch(r"\.B (\d+)", tag)
        assert number, f"an EXIT STATUS entry is tagged {tag!r}, not a number"
        entries[int(number.group(1))] = text
    return entries


def diagnostics(page):
    """DIAGNOSTICS's messages, each as a pattern of a line of standard
    error: its bold text as it stands, its italic part (the reason) as any
    text."""
    patterns = []
    for tag, _ in tagged(section(page, "DIAGNOSTICS")):
        message = re.fullmatch(r'\.(B|BI) "((?:[^"\\]|\\.)*)"(.*)', tag)
        assert message, f"a DIAGNOSTICS entry is tagged {tag!r}, not a message"
        text = message.group(2).replace("\\-", "-")
        italic = message.group(1) == "BI" and message.group(3).strip()
        patterns.append(re.escape(text) + (".+" if italic else ""))
    return patterns


def runs(tmp_path):
    """The program's outcomes, each as (what was done, its result): two
    verdicts, and a failure of each kind."""
    outcomes = [("a valid ID", run(b"alice42\n")), ("a not valid ID", run(b"bob-1\n"))]
    directory = os.open(tmp_path, os.O_RDONLY)
    try:
        outcomes.append(("a directory as standard input", run(directory)))
    finally:
        os.close(directory)
    with open("/dev/full", "wb") as full:
        outcomes.append(("a full device as standard output", run(b"alice42\n", stdout=full)))
    # A MiB over the least address space that judges a short ID cannot
    # hold a token of several.
    short = write_file(tmp_path, "short", b"alice42\n")
    least = smallest_working_limit(short, MIB // 4)
    token = write_file(tmp_path, "token", b"a" * (8 * MIB) + b"\n")
    outcomes.append(("a token that does not fit", run_limited(least + MIB, token)))
    return outcomes


@native("the documentation is checked by the native build")
@unsanitized("AddressSanitizer reserves address space of its own")
def test_exit_statuses_and_diagnostics_are_the_programs(page, tmp_path):
    """manual page's exit statuses and diagnostics are those that the program gives"""
    listed_statuses = statuses(page)
    listed_messages = diagnostics(page)
    given_statuses, given_messages = set(), set()
    for what, result in runs(tmp_path):
        lines = result.stderr.decode(errors="replace").splitlines()
        assert len(lines) <= 1, f"{what}: more than one line on standard error: {lines}"
        assert result.returncode in listed_statuses, \
            f"{what}: status {result.returncode}, which EXIT STATUS does not list"
        entry = listed_statuses[result.returncode].lower()
        if lines:
            matching = [pattern for pattern in listed_messages
                        if re.fullmatch(pattern, lines[0])]
            assert len(matching) == 1, f"{what}: DIAGNOSTICS lists no {lines[0]!r} alone"
            given_messages.update(matching)
            assert "diagnostic" in entry, \
                f"{what}: status {result.returncode}, whose entry says no diagnostic is written"
        else:
            assert "verdict" in entry and "diagnostic" not in entry and "no verdict" not in entry, \
                f"{what}: status {result.returncode}, whose entry is not a verdict's: {entry}"
        given_statuses.add(result.returncode)
    assert given_statuses == set(listed_statuses), "EXIT STATUS lists a status never given"
    assert given_messages == set(listed_messages), "DIAGNOSTICS lists a message never written"
