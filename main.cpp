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
// answer is the same in every locale. The byte is read as unsigned so that
// the comparisons read as byte values.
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
    // A validator must never answer on a token it could not hold, so running
    // out of memory ends the run here, before any half-read token or failed
    // copy could be judged. It comes first, since the streams allocate too.
    std::set_new_handler([] {
        (void)std::fputs("userid-check: memory exhausted\n", stderr);
        std::_Exit(EXIT_FAILURE);
    });

    // Unsynchronised, libstdc++'s streams work on buffers of their own
    // instead of calling C stdio for every byte.
    std::ios::sync_with_stdio(false);

    // A diagnostic is one fputs of the whole line, which a concurrent writer
    // cannot split; fprintf, which clang leaves unfortified in C++, is not
    // needed for it.
    const auto fail = [](const char* what, int error) {
        const std::string line =
            std::string("userid-check: ") + what + ": " +
            (error != 0 ? std::strerror(error) : "unknown error") + "\n";
        (void)std::fputs(line.c_str(), stderr);
        return EXIT_FAILURE;
    };

    std::string userInput;

    // libc++ writes through C stdio, whose FILE may hold a failure that its
    // flush does not report, so both streams are asked.
    errno = 0;
    std::cout << "Enter a user ID: " << std::flush;
    if (!std::cout || std::ferror(stdout) != 0) {
        return fail("write error", errno);
    }

    // libc++ reads through C stdio and takes a failed read for the end of
    // input, so the error may be known only to the FILE behind the stream.
    errno = 0;
    std::cin >> userInput;
    if (std::cin.bad() || std::ferror(stdin) != 0) {
        return fail("error reading standard input", errno);
    }

    // Whatever reads this input next should start at the byte that ended the
    // token, as after any other filter that stops early, and already when the
    // verdict's write fails or SIGPIPE ends the run. libstdc++ holds the read
    // ahead in the C++ stream, libc++ in the FILE beneath it, where POSIX has
    // fflush put it back. A pipe or a terminal cannot take it back, and the
    // verdict stands either way.
    if (!std::cin.eof()) {
        const auto unread = std::cin.tellg();
        if (unread != -1) {
            std::cin.seekg(unread);
        }
        // cppcheck-suppress fflushOnInputStream
        (void)std::fflush(stdin);
    }

    errno = 0;
    std::cout << (isAlphaNumeric(userInput) ? "valid" : "not valid")
              << std::endl;
    if (!std::cout || std::ferror(stdout) != 0) {
        return fail("write error", errno);
    }
    return EXIT_SUCCESS;
}
#endif
