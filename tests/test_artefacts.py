# SPDX-FileCopyrightText: 2026 The userid-check authors
# SPDX-License-Identifier: MIT
"""The built program as its ELF and its compile commands show it.

What a build must have is the tests' own: on a toolchain that takes the
flags, a hardened build has every protection below, and one is excused only
where the build reports that this toolchain left its flag out. Where a
protection cannot be read in the program, the compiler is asked what the
build's own commands give: the fortification level in force, held to the
highest that the compiler takes (or to the caller's) where they optimise,
and the probing of a large frame. hardening-check is not used, since it
skips a static PIE.
"""

import json
import os
import re
import shlex

import pytest

from harness import BUILD, PROGRAM, tool_output

LABEL = "artefacts"

# The protections of a hardened build, each with the flag that gives it.
PROTECTIONS = {
    "pie": "-pie",
    "stack-protector": "-fstack-protector-strong",
    "stack-clash": "-fstack-clash-protection",
    "cf-protection": "-fcf-protection",
    "branch-protection": "-mbranch-protection=standard",
    "relro": "LINKER:-z,relro",
    "now": "LINKER:-z,now",
    "noexecstack": "LINKER:-z,noexecstack",
}


def expect(protection):
    """Skips where the build is not hardened or this toolchain lacks the flag."""
    if not BUILD["harden"]:
        pytest.skip("the build is not hardened (USERID_CHECK_HARDEN is OFF)")
    flag = PROTECTIONS[protection]
    if flag in BUILD["left_out"] and not os.environ.get("USERID_CHECK_REQUIRE_EVERY_FLAG"):
        pytest.skip(f"this toolchain lacks {flag}")


def readelf(*options):
    return tool_output(BUILD["readelf"], *options, PROGRAM)


def compile_commands():
    """The compiler's arguments for each object of the program and the library."""
    with open(BUILD["compile_commands"]) as f:
        entries = json.load(f)
    objects = [os.path.realpath(path) for path in BUILD["objects"] + BUILD["library_objects"]]
    commands = {}
    for entry in entries:
        argv = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
        output = os.path.realpath(os.path.join(entry["directory"], argv[argv.index("-o") + 1]))
        if output in objects:
            commands[output] = (entry["directory"], argv)
    assert sorted(commands) == sorted(objects), "compile commands missing for some objects"
    return commands


def test_toolchain_took_every_flag():
    """toolchain took every flag that the build checks for"""
    if os.environ.get("USERID_CHECK_REQUIRE_EVERY_FLAG"):
        excused = os.environ.get("USERID_CHECK_EXCUSED_FLAGS", "").split()
        assert [flag for flag in BUILD["left_out"] if flag not in excused] == [], \
            "the build left out flags that this toolchain should take"
    elif BUILD["left_out"]:
        pytest.skip(f"this toolchain lacks {' '.join(BUILD['left_out'])}")


def segment_sections(headers, kind):
    """The sections that the first segment of the kind holds, or None."""
    types = re.findall(r"^  ([A-Z_]+) +0x", headers, re.M)
    if kind not in types:
        return None
    mapping = re.findall(r"^   (\d+)     ?(.*)$", headers, re.M)
    return dict(mapping)[f"{types.index(kind):02d}"].split()


def test_position_independent_executable():
    """program is a position-independent executable"""
    expect("pie")
    assert re.search(r"Type:\s+DYN ", readelf("-hW"))
    assert re.search(r"\(FLAGS_1\)\s+Flags:.* PIE\b", readelf("-dW"))


def test_relro():
    """program's GOT lies in its read-only-after-relocation segment"""
    expect("relro")
    relro = segment_sections(readelf("-lW"), "GNU_RELRO")
    assert relro is not None, "no GNU_RELRO segment"
    sections = re.findall(r"^  \[ *\d+\] (\S+)", readelf("-SW"), re.M)
    for got in [name for name in sections if name in (".got", ".got.plt")]:
        assert got in relro


def test_binds_now():
    """program binds every symbol at start"""
    expect("now")
    assert re.search(r"\(FLAGS\)\s+.*\bBIND_NOW\b|\(FLAGS_1\)\s+Flags:.* NOW\b", readelf("-dW"))


def test_stack_is_not_executable():
    """program's stack is not executable"""
    expect("noexecstack")
    # The flags are three columns wide ("RW ", "RWE") before the alignment,
    # which lld gives as 0 and the GNU linkers as 0x10.
    stack = re.search(r"^  GNU_STACK +(?:0x[0-9a-f]+ +){5}([RWE ]{3}) ", readelf("-lW"), re.M)
    assert stack is not None, "no GNU_STACK segment"
    assert "E" not in stack.group(1)


def own_functions(path):
    """The functions that the ELF file defines, each under its name and with
    the names of its parts: a cold or cloned part is named by the function
    and a suffix after a dot. Weak functions, the template code that many
    objects may hold and the linker keeps one of, are left out."""
    table = tool_output(BUILD["objdump"], "-t", path)
    # The name is the last field, after any version or visibility.
    parts = re.findall(r"^[0-9a-f]+ [lg] {5}F \S+\t[0-9a-f]+ .*?(\S+)$", table, re.M)
    functions = {}
    for part in parts:
        functions.setdefault(part.split(".")[0], []).append(part)
    return functions


def calls_stack_chk_fail(path, parts):
    """Whether the parts' code calls __stack_chk_fail: by name in a program,
    through a relocation in an object. objdump shows with a function's first
    instruction the relocations of its section before it too, so only those
    at the function's own addresses count."""
    for part in parts:
        code = tool_output(BUILD["objdump"], "-dr", f"--disassemble={part}", path)
        for start, body in re.findall(r"^([0-9a-f]+) <.*>:\n(.*?)(?=^[0-9a-f]+ <|\Z)", code,
                                      re.M | re.S):
            for address, text in re.findall(r"^\s*([0-9a-f]+):(.*)$", body, re.M):
                if int(address, 16) >= int(start, 16) and "__stack_chk_fail" in text:
                    return True
    return False


def with_the_protector(tmp_path, output):
    """The object compiled again by the build's own command, with the stack
    protector forced on and as machine code even in an LTO build."""
    directory, argv = compile_commands()[os.path.realpath(output)]
    command = []
    arguments = iter(argv)
    for arg in arguments:
        if arg == "-o" or arg in ("-MF", "-MT", "-MQ"):
            next(arguments)  # the build's own object and dependency file
        elif arg not in ("-MD", "-MMD"):
            command.append(arg)
    reference = str(tmp_path / os.path.basename(output))
    tool_output(*command, "-fstack-protector-strong", "-fno-lto", "-o", reference,
                cwd=directory, timeout=120)
    return reference


def test_stack_protector_where_needed(tmp_path):
    """program's functions with arrays or escaping locals have a stack protector"""
    expect("stack-protector")
    # They are the functions that the compiler protects when told to, found
    # in the program wherever they are: main or any other.
    program = own_functions(PROGRAM)
    checked = []
    for output in BUILD["objects"]:
        reference = with_the_protector(tmp_path, output)
        for name, parts in own_functions(reference).items():
            if calls_stack_chk_fail(reference, parts) and name in program:
                checked.append(name)
                assert calls_stack_chk_fail(PROGRAM, program[name]), \
                    f"{name} has no stack protector"
    assert checked, "no function of the program holds anything to protect"


def fortification(argv, directory, *extra):
    """The level that glibc's headers put in force under the compiler
    command, with the extra arguments after the command's own, and whether
    it optimises: the preprocessor's macros, not an object, say it,
    wherever the flags came from."""
    at = argv.index("-o")
    macros = tool_output(*argv[:at], *argv[at + 2:], "-include", "cstdio", *extra,
                         "-E", "-dM", "-o", "-", cwd=directory, timeout=120)
    level = re.findall(r"^#define __USE_FORTIFY_LEVEL (\d+)$", macros, re.M)
    optimised = re.search(r"^#define __OPTIMIZE__ 1$", macros, re.M) is not None
    return int(level[0]) if level else 0, optimised


# A function whose frame spans many pages, which stack clash protection
# touches a page at a time as it grows.
LARGE_FRAME = """
void use(char* frame);
void large_frame();
void large_frame() { char frame[1 << 16]; use(frame); }
"""


def probe_assembly(tmp_path, directory, argv, name, *extra):
    """LARGE_FRAME compiled to assembly by an object's own command, in place
    of its source, with the extra arguments after the command's own; as
    machine code even in an LTO build, and without the debug information
    that would record the command."""
    source = tmp_path / "large_frame.cpp"
    source.write_text(LARGE_FRAME)
    command = []
    arguments = iter(argv)
    for arg in arguments:
        if arg in ("-o", "-c", "-MF", "-MT", "-MQ"):
            next(arguments)  # the build's own object, source and dependency file
        elif arg not in ("-MD", "-MMD"):
            command.append(arg)
    output = tmp_path / name
    tool_output(*command, "-w", "-g0", "-fno-lto", *extra, "-S", "-o", str(output), "-c",
                str(source), cwd=directory, timeout=120)
    return output.read_text()


def test_stack_clash_protection(tmp_path):
    """sources compile with stack clash protection: a large frame is touched page by page"""
    expect("stack-clash")
    for output, (directory, argv) in compile_commands().items():
        # The same command with the protection turned off at its end shows
        # what the protection adds, whatever the compiler and machine.
        built = probe_assembly(tmp_path, directory, argv, "built.s")
        unprotected = probe_assembly(tmp_path, directory, argv, "unprotected.s",
                                     "-fno-stack-clash-protection")
        assert built != unprotected, f"{output}: a large frame is not probed"


def machine():
    return re.search(r"^  Machine: +(.*)$", readelf("-hW"), re.M).group(1)


# The first instruction of a function that an indirect branch may reach,
# by machine, as objdump shows it, and the protection that puts it there.
LANDING_PADS = {
    "Advanced Micro Devices X86-64": ("cf-protection", r"endbr64"),
    "AArch64": ("branch-protection", r"paciasp|pacibsp|bti\s+c"),
}


def test_indirect_branch_landing_pad():
    """program's main, which the C library calls through a pointer, starts with a landing pad"""
    if machine() not in LANDING_PADS:
        pytest.skip(f"this build has no landing pads for {machine()}")
    protection, pad = LANDING_PADS[machine()]
    expect(protection)
    code = tool_output(BUILD["objdump"], "-d", "--disassemble=main", PROGRAM)
    # An instruction's line is its address, its bytes and itself, between tabs.
    first = re.search(r"^[0-9a-f]+ <main>:\n\s*[0-9a-f]+:\t[^\t]*\t(.*)$", code, re.M)
    assert first is not None, code
    assert re.match(pad, first.group(1)), f"main starts with {first.group(1)}"


def test_fortification_in_force():
    """sources compile with the highest fortification level that the compiler takes, or the caller's"""
    if not BUILD["harden"] or BUILD["sanitize"]:
        pytest.skip("only a hardened build without the sanitizers is fortified")
    if "-D_FORTIFY_SOURCE" in BUILD["left_out"] and \
            not os.environ.get("USERID_CHECK_REQUIRE_EVERY_FLAG"):
        pytest.skip("this toolchain lacks -D_FORTIFY_SOURCE")
    caller = shlex.split(BUILD["caller_flags"])
    unoptimised = []
    for output, (directory, argv) in compile_commands().items():
        if "_FORTIFY_SOURCE" in BUILD["caller_flags"]:
            # A level that the caller's own flags set stands.
            want, _ = fortification([BUILD["cxx"], *caller, "-x", "c++", os.devnull,
                                     "-o", os.devnull], directory)
        else:
            # The same command asked for level 3, which glibc gives where the
            # compiler can do it and otherwise lowers (with a warning, which
            # must not stop it here).
            plain = [arg for arg in argv
                     if "_FORTIFY_SOURCE" not in arg and not arg.startswith("-Werror")]
            want, _ = fortification(plain, directory, "-w", "-U_FORTIFY_SOURCE",
                                    "-D_FORTIFY_SOURCE=3")
        got, optimised = fortification(argv, directory)
        if not optimised:
            # glibc fortifies nothing without the optimiser, by design, so
            # the build may only agree with what its flags allow.
            assert got == want == 0, f"{output}: level {got}, not {want}, without the optimiser"
            unoptimised.append(os.path.relpath(output, BUILD["build_dir"]))
            continue
        assert (got, got >= 2) == (want, True), f"{output}: level {got}, not {want}"
    if unoptimised:
        pytest.skip(f"{', '.join(unoptimised)} compiled without the optimiser (as "
                    "DEB_BUILD_OPTIONS=noopt asks), where glibc fortifies nothing")


def test_standard_cxx17_without_extensions():
    """sources compile as standard C++17 without extensions

    Every source that the build compiles, the tests' among them, as the
    compiler itself says under the build's own command: C++17 exactly,
    whatever the compiler's default, and no GNU dialect."""
    with open(BUILD["compile_commands"]) as f:
        entries = json.load(f)
    assert entries, "the build compiles nothing"
    for entry in entries:
        argv = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
        at = argv.index("-o")
        macros = tool_output(*argv[:at], *argv[at + 2:], "-E", "-dM", "-o", "-",
                             cwd=entry["directory"], timeout=120)
        standard = re.findall(r"^#define __cplusplus (\S+)$", macros, re.M)
        assert standard == ["201703L"], f"{entry['file']} compiles as {standard}"
        assert re.search(r"^#define __STRICT_ANSI__ 1$", macros, re.M), \
            f"{entry['file']} compiles with GNU extensions"


def test_static_or_shared_as_built():
    """program is linked static or shared as the build says"""
    interpreter = re.search(r"^  INTERP ", readelf("-lW"), re.M)
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", readelf("-dW"))
    if BUILD["static"]:
        assert interpreter is None, "a static build asks for an interpreter"
        assert needed == [], "a static build needs shared libraries"
    else:
        assert interpreter is not None, "a shared build has no interpreter"
        assert needed != [], "a shared build needs no shared library"


def test_relative_relocations_are_packed():
    """static program's relative relocations are packed unless the build says not to"""
    if not BUILD["static"]:
        pytest.skip("a shared program's relocations are the dynamic linker's to apply")
    packed = re.search(r"\(RELR\)\s+0x", readelf("-dW"))
    if not BUILD["pack_relative_relocs"]:
        # The benchmark's build with the option off shows what packing saves.
        assert packed is None, "relocations packed with USERID_CHECK_PACK_RELATIVE_RELOCS=OFF"
        return
    if "LINKER:-z,pack-relative-relocs" in BUILD["left_out"]:
        pytest.skip("this linker or C library cannot pack a static PIE's relocations")
    assert packed
    # One at an odd address would stay unpacked; the static C and C++
    # libraries bring thousands.
    unpacked = len(re.findall(r"_RELATIVE\b", readelf("-rW")))
    assert unpacked < 100, f"{unpacked} relative relocations are left unpacked"


