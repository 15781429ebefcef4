// SPDX-FileCopyrightText: 2026 The userid-check authors
// SPDX-License-Identifier: MIT

#include <string>

#include "userid-check.hpp"

// The library is this file without main, for programs that have their own,
// and without the streams, whose start-up it would otherwise bring them.
#ifndef USERID_CHECK_NO_MAIN
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#endif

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
    // needed for it. The run then ends at once, so that nothing the streams
    // still hold can reach standard output after the message: GCC 11's
    // libstdc++ would write a failed verdict again at exit, and C stdio would
    // seek standard input again.
    const auto fail = [](const char* what, int error) {
        const std::string line =
            std::string("userid-check: ") + what + ": " +
            (error != 0 ? std::strerror(error) : "unknown error") + "\n";
        (void)std::fputs(line.c_str(), stderr);
        std::_Exit(EXIT_FAILURE);
    };

    // libc++ writes through C stdio, which gives up on a write that a signal
    // interrupted and drops what it held; libstdc++ retries such a write
    // itself. A write(2) that fails so has written nothing, and these lines
    // are too short to be written in part, so the text is written again
    // whole. The FILE may hold a failure that its flush does not report, so
    // both the stream and the FILE are asked.
    const auto put = [&fail](const char* text,
                         std::ostream& (*end)(std::ostream&)) {
        do {
            std::cout.clear();
            std::clearerr(stdout);
            errno = 0;
            std::cout << text << end;
        } while (std::ferror(stdout) != 0 && errno == EINTR);
        if (!std::cout || std::ferror(stdout) != 0) {
            fail("write error", errno);
        }
    };

    std::string userInput;

    put("Enter a user ID: ", std::flush);

    // libc++ reads through C stdio and takes a failed read for the end of
    // input, so the error may be known only to the FILE behind the stream.
    // An interrupted read is one such failure, which libstdc++ retries
    // itself; here the read goes on where it stopped, with the token so far
    // kept, unless the byte that comes next ends it.
    errno = 0;
    std::cin >> userInput;
    while (std::ferror(stdin) != 0 && errno == EINTR) {
        std::cin.clear();
        std::clearerr(stdin);
        errno = 0;
        const auto next = std::cin.peek();
        if (userInput.empty() || (next != EOF && std::isspace(next) == 0)) {
            std::string rest;
            std::cin >> rest;
            userInput += rest;
        }
    }
    if (std::cin.bad() || std::ferror(stdin) != 0) {
        fail("error reading standard input", errno);
    }

    // Whatever reads this input next should start at the byte that ended the
    // token, as after any other filter that stops early, and already when the
    // verdict's write fails or SIGPIPE ends the run. libstdc++ holds the read
    // ahead in the C++ stream, libc++ in the FILE beneath it, where POSIX has
    // fflush put it back. A pipe, a terminal or a socket cannot take it back
    // (ESPIPE), and the verdict stands; any other failure loses the input
    // read ahead, so no verdict is given. libc++'s std::cin cannot tell its
    // place and answers -1 without an errno.
    if (!std::cin.eof()) {
        errno = 0;
        const auto unread = std::cin.tellg();
        bool handedBack =
            unread != -1 ? !std::cin.seekg(unread).fail() : errno == 0;
        // cppcheck-suppress fflushOnInputStream
        handedBack = handedBack && std::fflush(stdin) == 0;
        if (!handedBack && errno != ESPIPE) {
            fail("error reading standard input", errno);
        }
    }

    put(isAlphaNumeric(userInput) ? "valid" : "not valid", std::endl);
    return EXIT_SUCCESS;
}
#endif
