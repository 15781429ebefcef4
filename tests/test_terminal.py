# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT
"""The program as a person at a terminal sees it."""

import os
import select
import subprocess

import pytest

from harness import COMMAND, PROMPT, TIMEOUT, Terminal, read_until, spawn

LABEL = "streams"


@pytest.mark.parametrize("typed, screen", [
    (b"abc123\n", b"abc123\r\nvalid\r\n"),
    (b"  user-1 x\n", b"  user-1 x\r\nnot valid\r\n"),
], ids=["valid", "not valid"])
def test_prompt_shows_before_the_answer(typed, screen):
    """prompt shows on a terminal before anything is typed, then the answer"""
    with Terminal() as terminal:
        process = spawn(COMMAND, stdin=terminal.slave, stdout=terminal.slave,
                        stderr=subprocess.PIPE)
        terminal.close_slave()
        assert read_until(terminal.master, PROMPT) == PROMPT
        # Nothing more may come until something is typed.
        assert select.select([terminal.master], [], [], 0.2)[0] == []
        os.write(terminal.master, typed)
        assert read_until(terminal.master, b"valid\r\n") == screen
        assert process.wait(timeout=TIMEOUT) == 0
        assert process.stderr.read() == b""
