# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT
"""The benchmark script, bench/run, on tiny sizes, so that it does not rot:
it runs, and shows each table it promises. Its figures mean nothing here,
and speed is never asserted by a test: bench/results.md holds the
figures of one run."""

import os
import re
import sys

from harness import PROGRAM, ROOT, native, need, run

LABEL = "benchmark"


@native("the benchmark runs the program as the host's own")
def test_benchmark_runs_on_tiny_sizes(tmp_path):
    """benchmark script runs on tiny sizes"""
    for tool in ("hyperfine", "/usr/bin/time", "dash"):
        need(tool)
    result = run(command=[sys.executable, os.path.join(ROOT, "bench", "run"), "--program",
                          PROGRAM, "--runs", "3", "--long-runs", "1", "--sizes", "1",
                          "--instructions", "none", "--build-dir", str(tmp_path)], timeout=600)
    output = result.stdout.decode()
    assert (result.returncode, result.stderr) == (0, b""), output
    rows = re.findall(r"^\| `([^`]+)` \|", output, re.M)
    assert rows == ["userid-check", "/bin/true", "grep", "dash's case",
                    "userid-check", "floor", "grep"], output
    assert re.search(r"^peak resident set, by GNU time: [\d.]+ MiB", output, re.M), output
