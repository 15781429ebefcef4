// SPDX-FileCopyrightText: 2026 The userid-check authors
// SPDX-License-Identifier: MIT

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

#include "userid-check.hpp"

// The ranges are spelled out rather than left to isalnum() so that the
// answer is the same in every locale, and the byte is widened as unsigned
// so that bytes with the high bit set fail whatever the signedness of char.
bool isAlphaNumeric(std::string str)
{
    for (std::string::size_type x = 0; x < str.length(); ++x) {
        const auto byte = static_cast<unsigned char>(str[x]);
        const bool passes = (byte >= 0x30 && byte <= 0x39) ||
                            (byte >= 0x41 && byte <= 0x5A) ||
                            (byte >= 0x61 && byte <= 0x7A);
        if (!passes) {
            return false;
        }
    }
    return true;
}

// The library is this file without main, for programs that have their own.
#ifndef USERID_CHECK_NO_MAIN
int main()
{
    // Without the synchronisation with C stdio the streams read and write in
    // blocks instead of a byte at a time; the tie still flushes the prompt
    // before the program waits for input.
    std::ios::sync_with_stdio(false);

    // A validator must never answer on a token it could not hold, so running
    // out of memory ends the run here, before any half-read token or failed
    // copy could be judged.
    std::set_new_handler([] {
        (void)std::fputs("userid-check: memory exhausted\n", stderr);
        std::_Exit(EXIT_FAILURE);
    });

    std::string userInput;
    std::cout << "Enter a user ID: ";
    errno = 0;
    std::cin >> userInput;
    // libc++ reads through C stdio and takes a failed read for the end of
    // input, so the error is known only to the FILE behind the stream.
    if (std::cin.bad() || (std::ferror(stdin) != 0)) {
        // A diagnostic is one fputs of the whole line: fprintf, which clang
        // leaves unfortified in C++, is not needed for it.
        const std::string reason = std::strerror(errno);
        (void)std::fputs(
            ("userid-check: error reading standard input: " + reason + "\n")
                .c_str(),
            stderr);
        return EXIT_FAILURE;
    }

    std::cout << (isAlphaNumeric(userInput) ? "valid" : "not valid")
              << std::endl;
    // A prompt that could not be written left the stream failed, and errno
    // still holds its reason, so this one check covers both writes.
    if (!std::cout) {
        const std::string reason = std::strerror(errno);
        (void)std::fputs(
            ("userid-check: write error: " + reason + "\n").c_str(), stderr);
        return EXIT_FAILURE;
    }

    // Whatever reads this input next should start at the byte that ended the
    // token, as it would after any other filter that stops early, so the
    // block read past it is handed back where the input can seek. A pipe or
    // a terminal cannot take it back, and the verdict stands either way.
    if (!std::cin.eof()) {
        const auto unread = std::cin.tellg();
        if (unread != -1) {
            std::cin.seekg(unread);
        }
    }
    return EXIT_SUCCESS;
}
#endif
