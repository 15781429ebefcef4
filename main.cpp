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
#include <string_view>
#include <unistd.h>
#endif

// The ranges are spelled out rather than left to isalnum() so that the
// answer is the same in every locale.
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
namespace {

// A diagnostic is one write of the whole line in the common case, which a
// concurrent writer cannot split, and goes on after a short or interrupted
// write as the lines on standard output do. Where standard error takes
// nothing more, there is nobody left to tell.
void complain(std::string_view line)
{
    while (!line.empty()) {
        const auto written = write(STDERR_FILENO, line.data(), line.size());
        if (written > 0) {
            line.remove_prefix(static_cast<std::size_t>(written));
        } else if (written == 0 || errno != EINTR) {
            return;
        }
    }
}

// The reason is the system's or, where the system gave none, what the
// program saw. The run ends at once, since at exit libstdc++ would write a
// failed line again and C stdio would seek standard input again.
[[noreturn]] void fail(const char* what, int error, const char* otherwise)
{
    complain(std::string("userid-check: ") + what + ": " +
             (error != 0 ? std::strerror(error) : otherwise) + "\n");
    std::_Exit(EXIT_FAILURE);
}

// A validator must never answer on a token it could not hold, so running
// out of memory ends the run before a half-read token or a failed copy is
// judged.
[[noreturn]] void exhausted()
{
    complain("userid-check: memory exhausted\n");
    std::_Exit(EXIT_FAILURE);
}

// All that the program knows of its C++ runtime's streams is in this block.
#if defined(_LIBCPP_VERSION)
// libc++'s std::cout hands each line to fwrite on C stdio's stdout, which
// unbuffered says how many bytes went before a failure; buffered, it would
// drop them and keep their count to itself.
void setUpStreams() { (void)std::setvbuf(stdout, nullptr, _IONBF, 0); }

// libc++ takes a failed read of C stdio for the end of input, so only the
// FILE knows of an interruption.
bool readInterrupted() { return std::ferror(stdin) != 0 && errno == EINTR; }

// The token goes on where it stopped, unless the byte that comes next ends
// it.
void resumeRead(std::string& token)
{
    std::cin.clear();
    std::clearerr(stdin);
    errno = 0;
    const auto next = std::cin.peek();
    if (token.empty() || (next != EOF && std::isspace(next) == 0)) {
        std::string rest;
        std::cin >> rest;
        token += rest;
    }
}

// The read-ahead lies in the FILE beneath std::cin, which cannot tell its
// place; POSIX has fflush put it back, and glibc's passes over ESPIPE.
bool handBackReadAhead()
{
    // cppcheck-suppress fflushOnInputStream
    return std::fflush(stdin) == 0;
}
#elif defined(__GLIBCXX__)
// Unsynchronised, libstdc++'s streams keep buffers of their own over file
// descriptors 0 and 1, and go on after a short or interrupted write(2).
void setUpStreams() { std::ios::sync_with_stdio(false); }

// libstdc++ tries an interrupted read again by itself.
bool readInterrupted() { return false; }

// Nothing calls it, since no read is interrupted.
void resumeRead(std::string& /*token*/) { } // GCOVR_EXCL_LINE

// The read-ahead lies in std::cin's own buffer, which gives it back when
// the stream is sought to where it stands. That place is -1 on a device
// that stays at offset 0 with a byte read ahead, so only a seek that set
// errno has failed.
bool handBackReadAhead()
{
    const auto unread = std::cin.tellg();
    if (unread == -1 && errno != 0) {
        return false;
    }
    return !std::cin.seekg(unread).fail();
}
#else
#error "the streams of this C++ library are not known to userid-check"
#endif

// The stream buffer, unlike the stream, says how much of a line it took, so
// an interrupted line goes on after the bytes already written, none twice.
// A write(2) that takes nothing of a non-empty line, which no file, pipe or
// terminal gives, is tried again for ever in either runtime's own loop
// (libstdc++'s filebuf, C stdio's under libc++) and never returns here;
// telling it would take writing past the streams.
void put(std::string_view line)
{
    auto* const out = std::cout.rdbuf();
    while (!line.empty()) {
        errno = 0;
        const auto written =
            out->sputn(line.data(), static_cast<std::streamsize>(line.size()));
        line.remove_prefix(static_cast<std::size_t>(written));
        // libstdc++'s buffer takes each line whole; its pubsync fails instead.
        if (!line.empty() && errno != EINTR) { // LIBSTDCXX_EXCL_BR_LINE
            fail("write error", errno,
                "standard output did not take the whole line");
        }
    }
    if (out->pubsync() != 0) {
        fail("write error", errno,
            "standard output did not take the whole line");
    }
}

void readToken(std::string& token)
{
    errno = 0;
    std::cin >> token;
    while (readInterrupted()) {
        resumeRead(token);
    }
    // libstdc++ reads no C stdio, so stdin's error flag stays clear there.
    if (std::cin.bad() || std::ferror(stdin) != 0) { // LIBSTDCXX_EXCL_BR_LINE
        fail("error reading standard input", errno,
            "the stream failed with no error from the system");
    }
}

// The next reader of the input should start at the byte that ended the
// token, even when the verdict cannot be written. Input that cannot seek
// (ESPIPE) keeps the verdict; any other failure loses the read-ahead.
void handBackUnread()
{
    if (std::cin.eof()) {
        return;
    }
    errno = 0;
    if (!handBackReadAhead() && errno != ESPIPE) {
        fail("error reading standard input", errno,
            "the input read past the user ID could not be handed back");
    }
}

} // namespace

int main()
{
    // First, since the streams allocate too.
    std::set_new_handler(exhausted);
    setUpStreams();

    std::string userInput;
    put("Enter a user ID: ");
    readToken(userInput);
    handBackUnread();
    put(isAlphaNumeric(userInput) ? "valid\n" : "not valid\n");
    return EXIT_SUCCESS;
}
#endif
