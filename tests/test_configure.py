# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT
"""What configure tells the person who runs it: checks named so that their
lines can be read, and where the program cannot be a static PIE, the
linker's own reason.

Each test configures a tree of its own from the source tree, without the
tests, which it does not build.
"""

import os
import re

import pytest

from harness import BUILD, ROOT, need, run

LABEL = "configure"

# The compiler that cannot link statically, and what its linker says.
WITHOUT_STATIC_LIBC = os.path.join(ROOT, ".ci", "c++-without-static-libc")
LINKER_ERROR = "/usr/bin/ld: cannot find -lc: No such file or directory"

# Distributions' flags, each with an "error" in every compile command.
DISTRIBUTION_FLAGS = {
    "Debian's": "-g -O2 -fstack-protector-strong -Wformat -Werror=format-security",
    "Fedora's": "-O2 -g -pipe -Wall -Werror=format-security -Wp,-D_FORTIFY_SOURCE=2 "
                "-Wp,-D_GLIBCXX_ASSERTIONS -fexceptions -fstack-protector-strong "
                "-fasynchronous-unwind-tables -fstack-clash-protection -fcf-protection",
}


def configure(tree, *args):
    """configure's output for a fresh tree, which must configure."""
    argv = ["cmake", "-S", ROOT, "-B", str(tree), "-DBUILD_TESTING=OFF", *args]
    result = run(command=argv, timeout=300)
    output = result.stdout.decode(errors="replace") + result.stderr.decode(errors="replace")
    assert result.returncode == 0, f"{' '.join(argv)} exited {result.returncode}:\n{output}"
    return output


def test_check_lines_fit_a_terminal(tmp_path):
    """configure names each of its checks in a line that fits a terminal"""
    output = configure(tmp_path / "build", f"-DCMAKE_CXX_COMPILER={BUILD['cxx']}")
    lines = re.findall(r"^-- Performing Test USERID_CHECK_.*$", output, re.M)
    assert lines, f"configure ran no check of its own:\n{output}"
    long = [line for line in lines if len(line) > 80]
    assert not long, "lines wider than 80 columns:\n" + "\n".join(long)


@pytest.mark.each_case
@pytest.mark.parametrize("distribution", DISTRIBUTION_FLAGS)
def test_fallback_gives_the_linkers_reason(distribution, tmp_path):
    """configure names the linker's error where a static PIE fails, with {distribution} flags"""
    need("g++", "g++")
    output = configure(tmp_path / "build", f"-DCMAKE_CXX_COMPILER={WITHOUT_STATIC_LIBC}",
                       f"-DCMAKE_CXX_FLAGS={DISTRIBUTION_FLAGS[distribution]}")
    fallback = re.findall(r"^-- Linking the program shared, since .*$", output, re.M)
    assert len(fallback) == 1, f"not one message of linking shared:\n{output}"
    assert f"static PIE that starts ({LINKER_ERROR});" in fallback[0]
