// SPDX-FileCopyrightText: 2026 The userid-check authors
// SPDX-License-Identifier: MIT

// Linked into the coverage build alone, with --wrap=_Exit: the program ends
// by std::_Exit, which skips the exit handlers where gcov would write its
// counts, so they are written first. GCC's libgcov and clang's profile
// runtime both give __gcov_dump.

extern "C" {
void __gcov_dump();
[[noreturn]] void __real__Exit(int status);

[[noreturn]] void __wrap__Exit(int status)
{
    __gcov_dump();
    __real__Exit(status);
}
}
