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

import json
import os
import pty
import re
import select
import shlex
import shutil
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
