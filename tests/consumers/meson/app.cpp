// SPDX-FileCopyrightText: 2026 The userid-check authors
// SPDX-License-Identifier: MIT

#include <userid-check.hpp>

#include <cstdio>
#include <string>

// Calls the library on four strings and exits 1 on a wrong answer.
int main()
{
    using namespace std::string_literals;
    // The s suffix keeps all three bytes; as a plain literal the last string would stop at the NUL
    // and pass as "a".
    if (!isAlphaNumeric("") || !isAlphaNumeric("Z9") || isAlphaNumeric("a b") ||
        isAlphaNumeric("a\0b"s)) {
        (void)std::fputs("wrong answer\n", stderr);
        return 1;
    }
    (void)std::fputs("isAlphaNumeric found with Meson\n", stdout);
    return 0;
}
