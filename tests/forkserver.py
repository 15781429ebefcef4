# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT
"""Starts each of ctest's pytest runs from one Python that has loaded pytest.

Each test is a ctest test and so a process of its own, and a small test's
Python spends most of its time importing pytest. ctest starts a server
before the tests (a fixture of tests/CMakeLists.txt) and stops it after
them; each test's command is a client that hands the server its arguments,
working directory, environment and standard streams, and ends with the
status of the pytest run that the server forks for it. Where no server of
the same user answers, or its environment is not the test's, the client
runs pytest itself: the server changes how soon a test starts, never what
it does. A client that ends first (ctest's timeout) takes its run and every
process that the run left with it.

  forkserver.py start          serve, until told to stop or the caller
                               (ctest) ends, on an abstract socket named
                               by the user and the working directory
  forkserver.py stop           tell that server to stop
  forkserver.py run ARGS...    python3 -m pytest ARGS, through it
"""

import os
import select
import signal
import socket
import struct
import sys

STOP, STARTED, ALONE = b"stop", b"started", b"alone"


def address():
    import hashlib
    directory = hashlib.sha256(os.getcwdb()).hexdigest()[:32]
    return f"\0userid-check-pytest-{os.getuid()}-{directory}"


def connect():
    """A connection to the server, or None where none of this user's answers."""
    try:
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    except (AttributeError, OSError):
        return None
    try:
        sock.connect(address())
        if same_user(sock):
            return sock
    except (AttributeError, OSError):
        pass
    sock.close()
    return None


def same_user(sock):
    """Whether the peer is this user, as anyone on the machine may use an abstract socket."""
    creds = sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
    return struct.unpack("3i", creds)[1] == os.getuid()


def run(args):
    # Interrupted, the client ends as the test's own Python would, and the
    # server kills the run.
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    sock = connect()
    if sock is None or not hasattr(socket, "send_fds"):
        run_alone(args)
    fields = [os.getcwdb(), str(len(args)).encode(), *map(os.fsencode, args),
              *(key + b"=" + value for key, value in os.environb.items())]
    try:
        socket.send_fds(sock, [b"\0".join(fields)], standard_streams())
        reply = sock.recv(64)
    except OSError:
        reply = b""
    # Nothing has run where the server did not start the run.
    if reply != STARTED:
        sock.close()
        run_alone(args)
    try:
        reply = sock.recv(64)
    except OSError:
        reply = b""
    if len(reply) != 4:
        sys.exit("forkserver: the server ended before the test did")
    status = struct.unpack("i", reply)[0]
    if status < 0:
        signal.signal(-status, signal.SIG_DFL)
        os.kill(os.getpid(), -status)
        status = 128 - status
    sys.exit(status)


def run_alone(args):
    os.execv(sys.executable, [sys.executable, "-m", "pytest", *args])


def standard_streams():
    """Descriptors 0, 1 and 2, with /dev/null for any that is closed."""
    fds = []
    for fd in range(3):
        try:
            os.fstat(fd)
            fds.append(fd)
        except OSError:
            fds.append(os.open(os.devnull, os.O_RDWR))
    return fds


def start():
    try:
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        listener.bind(address())
    except (AttributeError, OSError):
        # Another run's server, which the tests use while their environment
        # is its own; or a system without such sockets, where each test
        # runs alone.
        return
    listener.listen(64)
    caller = os.getppid()
    # The caller may kill what is left of the setup's process group once
    # the setup ends, so the server leaves it first.
    detached, leaving = os.pipe()
    if os.fork():
        os.close(leaving)
        os.read(detached, 1)
        return
    os.setsid()
    os.close(leaving)
    os.close(detached)
    # ctest waits for the setup test's output to end, not for the server.
    null = os.open(os.devnull, os.O_RDWR)
    for fd in range(3):
        os.dup2(null, fd)
    os.close(null)
    serve(listener, caller)
    os._exit(0)


def serve(listener, caller):
    preload()
    environment = dict(os.environb)
    signal.signal(signal.SIGCHLD, signal.SIG_IGN)
    listener.settimeout(1)
    while True:
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            if not alive(caller):
                return
            continue
        fds = []
        with conn:
            try:
                if not same_user(conn):
                    continue
                message, fds, _, _ = socket.recv_fds(conn, 1 << 20, 3)
            except OSError:
                continue
            if message == STOP:
                # Gone before the one who stops it hears so.
                listener.close()
                return
            child(handle, listener, conn, message, fds, environment)
        for fd in fds:
            os.close(fd)


def preload():
    """Loads what every run loads: pytest and its own plugins, and what
    each run's handler takes."""
    import importlib
    importlib.import_module("ctypes")
    try:
        importlib.import_module("pytest")
        from _pytest.config import default_plugins
    except ImportError:
        return
    for plugin in default_plugins:
        try:
            importlib.import_module("_pytest." + plugin)
        except ImportError:
            pass


def child(function, *args):
    """Starts function in a child process, which ends with the status it
    returns, whatever it raises."""
    pid = os.fork()
    if pid:
        return pid
    status = 1
    try:
        status = function(*args)
    except BaseException:
        import traceback
        traceback.print_exc()
    finally:
        os._exit(status)


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


def handle(listener, conn, message, fds, environment):
    listener.close()
    signal.signal(signal.SIGCHLD, signal.SIG_DFL)
    cwd, count, *rest = message.split(b"\0")
    count = int(count)
    args = [os.fsdecode(arg) for arg in rest[:count]]
    env = dict(entry.split(b"=", 1) for entry in rest[count:] if entry)
    if unlike(env, environment) or len(fds) != 3:
        conn.send(ALONE)
        return 0
    # What the run leaves behind comes to this process, to be killed with it.
    import ctypes
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    pid = child(test, conn, cwd, args, env, fds)
    for fd in fds:
        os.close(fd)
    try:
        conn.send(STARTED)
    except OSError:
        # The client has gone already, which the wait sees.
        pass
    status = wait(pid, conn)
    kill_leftovers()
    try:
        conn.send(struct.pack("i", status))
    except OSError:
        pass
    return 0


def unlike(env, environment):
    """Whether the test's environment differs from the server's in what
    Python may have read at its start: in anything but the command that a
    shell names in _."""
    return {**env, b"_": b""} != {**environment, b"_": b""}


def wait(pid, conn):
    """The run's status; where the client ends first, the run is killed."""
    try:
        ended = os.pidfd_open(pid)
    except (AttributeError, OSError):
        ended = None
    while True:
        ready, _, _ = select.select([conn] + ([ended] if ended is not None else []), [], [],
                                    None if ended is not None else 0.05)
        if conn in ready:
            # The client has gone: ctest gave up on the test.
            try:
                os.killpg(pid, signal.SIGKILL)
            except ProcessLookupError:
                os.kill(pid, signal.SIGKILL)
            ready = [ended]
        done, status = os.waitpid(pid, 0 if ready else os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)


def kill_leftovers():
    """Kills what the run left, which came to this process when its parent ended."""
    me = os.getpid()
    while True:
        try:
            if os.waitpid(-1, os.WNOHANG)[0]:
                continue
        except ChildProcessError:
            return
        orphans = children(me)
        if not orphans:
            return
        for orphan in orphans:
            try:
                os.kill(orphan, signal.SIGKILL)
            except ProcessLookupError:
                pass
        try:
            os.waitpid(-1, 0)
        except ChildProcessError:
            return


def children(parent):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat", "rb") as f:
                    # The parent follows the state, after the name in parentheses.
                    if int(f.read().rsplit(b")", 1)[1].split()[1]) == parent:
                        found.append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    return found


def test(conn, cwd, args, env, fds):
    """Runs pytest with args, as python3 -m pytest would in the client's place."""
    conn.close()
    os.setsid()
    for target, fd in enumerate(fds):
        if fd != target:
            os.dup2(fd, target)
            os.close(fd)
    os.chdir(cwd)
    os.environb.clear()
    os.environb.update(env)
    import atexit
    import random
    import tempfile

    import pytest
    sys.argv = [os.path.join(os.path.dirname(pytest.__file__), "__main__.py"), *args]
    sys.path[0] = os.getcwd()
    random.seed()
    tempfile.tempdir = None
    try:
        status = int(pytest.console_main())
    except SystemExit as stop:
        status = stop.code if isinstance(stop.code, int) else 1
    except BaseException:
        import traceback
        traceback.print_exc()
        status = 1
    atexit._run_exitfuncs()
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.flush()
        except OSError:
            pass
    return status


if __name__ == "__main__":
    command, *arguments = sys.argv[1:]
    if command == "run":
        run(arguments)
    elif command == "start":
        start()
    elif command == "stop":
        sock = connect()
        if sock is not None:
            sock.send(STOP)
            sock.recv(1)
    else:
        sys.exit(f"forkserver: no command {command}")
