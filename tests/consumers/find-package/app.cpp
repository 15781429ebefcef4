// SPDX-FileCopyrightText: 2026 The userid-check authors
// SPDX-License-Identifier: MIT

#include <userid-check.hpp>

#include <cstdio>
#include <string>

// Exits 0 only when three calls into the library answer as expected.
int main()
{
    const std::string id = "alice42";
    // Underscore, 0x5F, falls between Z and a; 0xC3 is already above z.
    if (!isAlphaNumeric(id) || isAlphaNumeric("alice_42") ||
        isAlphaNumeric("\xc3\xa9")) {
        (void)std::fputs("wrong answer\n", stderr);
        return 1;
    }
    (void)std::fputs("isAlphaNumeric found with find_package\n", stdout);
    return 0;
}
