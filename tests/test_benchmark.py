# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT
"""The benchmark script, bench/run, on tiny sizes, so that it does not rot:
it runs, and shows each table it promises, with figures that a wrong
measurement would put out of bounds. Speed is never asserted by a test:
bench/results.md holds the figures of one run."""

import os
import re
import sys

import pytest

from harness import PROGRAM, ROOT, native, need, run

LABEL = "benchmark"
# The long token's size, in MiB: several times what the program takes for a
# short ID, so that a peak measured on that stays below the token's size.
TOKEN_MIB = 8


def without_counters(directory):
    """A PATH of every command of this one but perf's and valgrind's."""
    directory.mkdir()
    for entry in os.environ["PATH"].split(os.pathsep):
        if os.path.isdir(entry):
            for name in os.listdir(entry):
                link = directory / name
                if not (name in ("perf", "valgrind") or name.startswith("valgrind")
                        or os.path.lexists(link)):
                    link.symlink_to(os.path.join(entry, name))
    return str(directory)


@native("the benchmark runs the program as the host's own")
@pytest.mark.parametrize("counting", ["none", "auto, on a machine without a counter"])
def test_benchmark_runs_on_tiny_sizes(tmp_path, counting):
    """benchmark script runs on tiny sizes, and without an instruction counter"""
    for tool in ("hyperfine", "/usr/bin/time", "dash", "bash"):
        need(tool)
    env = None
    if counting != "none":
        env = dict(os.environ, PATH=without_counters(tmp_path / "bin"))
    result = run(command=[sys.executable, os.path.join(ROOT, "bench", "run"), "--program",
                          PROGRAM, "--runs", "3", "--long-runs", "1", "--sizes", str(TOKEN_MIB),
                          "--lines", "3", "--loop-runs", "1",
                          "--instructions", counting.split(",")[0], "--build-dir",
                          str(tmp_path)], env=env, timeout=600)
    output = result.stdout.decode()
    assert (result.returncode, result.stderr) == (0, b""), output + result.stderr.decode()
    rows = re.findall(r"^\| `([^`]+)` \|", output, re.M)
    assert rows == ["userid-check", "/bin/true", "grep", "dash's case",
                    "every-line.sh, dash", "bare loop, dash", "every-line.sh, bash",
                    "bare loop, bash",
                    "userid-check", "floor", "grep"], output
    assert re.search(r"^every-line\.sh over bare loop: dash [\d.]+, bash [\d.]+$", output, re.M), \
        output
    peak = re.search(r"^peak resident set, by GNU time: ([\d.]+) MiB, ([\d.]+) times the token$",
                     output, re.M)
    assert peak, output
    # The program holds the whole token at least once; a peak less than
    # that was measured on some other run.
    assert float(peak.group(1)) >= TOKEN_MIB and float(peak.group(2)) >= 1, output
    lacking = re.findall(r"^Instructions: not counted, .*linux-perf.*valgrind.*$", output, re.M)
    assert len(lacking) == (counting != "none"), output
