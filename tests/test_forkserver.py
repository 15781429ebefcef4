# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT
"""The server that ctest's tests start from (forkserver.py): a run through
it ends as the same run alone would, with the test's environment, and a
client that is killed takes its run and what the run started with it.

Each test starts a server of its own in a directory of its own, and tells
a run through the server from a run alone by the process that runs pytest:
alone, it is the client's own process.
"""

import os
import signal
import subprocess
import sys

import pytest

from harness import ROOT, communicate, spawn, wait_for

LABEL = "tests"

SERVER = os.path.join(ROOT, "tests", "forkserver.py")

MODULE = """
import os, signal, subprocess, time

def record(name, value):
    # Whole or not at all, for a reader that waits for the file.
    with open(name + ".new", "w") as f:
        f.write(str(value))
    os.rename(name + ".new", name)

def test_passes():
    record("pid", os.getpid())

def test_fails():
    record("pid", os.getpid())
    print("what the test printed")
    assert 6 * 7 == 41

def test_is_killed():
    record("pid", os.getpid())
    os.kill(os.getpid(), signal.SIGTERM)

def test_reads_environment():
    record("pid", os.getpid())
    record("value", os.environ["USERID_CHECK_FORKSERVER_TEST"])

def test_waits():
    sleeper = subprocess.Popen(["sleep", "600"], start_new_session=True)
    record("sleeper", sleeper.pid)
    record("pid", os.getpid())
    time.sleep(600)
"""


def environment(**more):
    """The test's environment, the same in its setup and its call, where
    pytest names the stage."""
    env = {name: value for name, value in os.environ.items() if name != "PYTEST_CURRENT_TEST"}
    return {**env, **more}


def served(directory, *args, env=None, output=subprocess.PIPE):
    """Starts the client on pytest's args in directory."""
    return spawn([sys.executable, "-I", "-S", SERVER, "run", "-q", "-p", "no:cacheprovider",
                  *args], cwd=directory, env=env or environment(), stdin=subprocess.DEVNULL,
                 stdout=output, stderr=output)


def recorded(directory, name):
    with open(os.path.join(directory, name)) as f:
        return int(f.read())


def gone(pid):
    """Whether the process has ended, reaped or not."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (FileNotFoundError, ProcessLookupError):
        return True


@pytest.fixture
def server(tmp_path):
    """A directory with the module's tests, and a server started there."""
    (tmp_path / "test_module.py").write_text(MODULE)
    directory = str(tmp_path)
    started = spawn([sys.executable, SERVER, "start"], cwd=directory, env=environment())
    communicate(started)
    assert started.returncode == 0
    yield directory
    stopped = spawn([sys.executable, SERVER, "stop"], cwd=directory)
    communicate(stopped)


def summary(stdout):
    """pytest's output but for the time that its last line gives."""
    return stdout.rsplit(b" in ", 1)[0]


@pytest.mark.parametrize("test, status", [
    ("test_passes", 0), ("test_fails", 1), ("test_is_killed", -signal.SIGTERM),
    ("test_absent", 4)])
def test_run_ends_as_it_would_alone(server, test, status):
    """run through the server ends with the status and output of the same run alone"""
    node = f"test_module.py::{test}"
    client = served(server, node)
    stdout, stderr = communicate(client)
    if test != "test_absent":
        assert recorded(server, "pid") != client.pid, "the client ran the test itself"
    alone = spawn([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", node],
                  cwd=server, env=environment(), stdin=subprocess.DEVNULL,
                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    alone_stdout, alone_stderr = communicate(alone)
    assert (client.returncode, summary(stdout), stderr) == \
        (alone.returncode, summary(alone_stdout), alone_stderr)
    assert client.returncode == status


def test_other_environment_runs_alone(server):
    """run whose environment is not the server's runs alone, with its own environment"""
    env = environment(USERID_CHECK_FORKSERVER_TEST="the client's")
    client = served(server, "test_module.py::test_reads_environment", env=env)
    communicate(client)
    assert client.returncode == 0
    assert recorded(server, "pid") == client.pid, "the server ran the test"
    with open(os.path.join(server, "value")) as f:
        assert f.read() == "the client's"


def test_killed_client_takes_its_run_with_it(server):
    """client that is killed takes its run and what the run started with it"""
    # Not through pipes, whose ends a run that goes on would hold.
    client = served(server, "test_module.py::test_waits", output=subprocess.DEVNULL)
    wait_for(lambda: os.path.exists(os.path.join(server, "pid")), "the run to start")
    run, sleeper = recorded(server, "pid"), recorded(server, "sleeper")
    assert run != client.pid, "the client ran the test itself"
    client.kill()
    communicate(client)
    wait_for(lambda: gone(run) and gone(sleeper), "the run and its sleeper to end")
