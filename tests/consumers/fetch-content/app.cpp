// SPDX-FileCopyrightText: 2026 The userid-check authors
// SPDX-License-Identifier: MIT

#include <userid-check.hpp>

#include <cstdio>
#include <string>

// Checks the linked library on four strings and exits 1 on any wrong answer.
int main()
{
    const std::string ids[] = { "0123456789", "Bob-1", "bob.1", "\x7f" };
    // Only the digits pass; 0x2D, 0x2E and 0x7F lie outside the accepted ranges.
    if (!isAlphaNumeric(ids[0]) || isAlphaNumeric(ids[1]) ||
        isAlphaNumeric(ids[2]) || isAlphaNumeric(ids[3])) {
        (void)std::fputs("wrong answer\n", stderr);
        return 1;
    }
    (void)std::fputs("isAlphaNumeric found with FetchContent\n", stdout);
    return 0;
}
