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
namespace {

// A diagnostic is one fputs of the whole line, which a concurrent writer
// cannot split; fprintf, which clang leaves unfortified in C++, is not
// needed for it. The run then ends at once, so that nothing the streams
// still hold can reach standard output after the message: GCC 11's
// libstdc++ would write a failed verdict again at exit, and C stdio would
// seek standard input again.
[[noreturn]] void fail(const char* what, int error)
{
    const std::string line =
        std::string("userid-check: ") + what + ": " +
        (error != 0 ? std::strerror(error) : "unknown error") + "\n";
    (void)std::fputs(line.c_str(), stderr);
    std::_Exit(EXIT_FAILURE);
}

// A validator must never answer on a token it could not hold, so running
// out of memory ends the run here, before any half-read token or failed
// copy could be judged.
[[noreturn]] void exhausted()
{
    (void)std::fputs("userid-check: memory exhausted\n", stderr);
    std::_Exit(EXIT_FAILURE);
}

// Each line that the program writes is one write(2) in the common case,
// and where the kernel takes a line in part or a signal interrupts its
// write, the line goes on after the bytes already written, so that none
// is written twice.
#if defined(_LIBCPP_VERSION)
// libc++'s std::cout keeps no buffer of its own: it hands each sputn to
// fwrite on C stdio's stdout. Unbuffered, glibc's fwrite writes the bytes
// at once, carries on after a short write(2) itself, and when a write
// fails returns how many bytes went before it. Buffered, it would drop
// its buffer on a failure, bytes already written among them, and keep
// their count to itself.
void setUpStreams() { (void)std::setvbuf(stdout, nullptr, _IONBF, 0); }

// libc++ reads through C stdio and takes a failed read for the end of
// input, so the error is known only to the FILE behind the stream. An
// interrupted read is one such failure; the read goes on where it
// stopped, with the token so far kept, unless the byte that comes next
// ends it. libstdc++ retries an interrupted read itself and reports any
// other failure as badbit, with the FILE never read.
void resumeInterruptedRead(std::string& token)
{
    while (std::ferror(stdin) != 0 && errno == EINTR) {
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
}

// libc++ holds the read-ahead in the FILE beneath std::cin, which
// cannot tell its place; POSIX has fflush put it back, and glibc's
// passes over ESPIPE.
bool handBackReadAhead()
{
    // cppcheck-suppress fflushOnInputStream
    return std::fflush(stdin) == 0;
}
#elif defined(__GLIBCXX__)
// Unsynchronised, libstdc++'s streams work on buffers of their own over
// file descriptors 0 and 1 instead of calling C stdio for every byte.
// sputn puts a short line in the buffer, and pubsync writes the buffer
// out, going on after a short write(2) and trying an interrupted one
// again by itself.
void setUpStreams() { std::ios::sync_with_stdio(false); }

void resumeInterruptedRead(std::string& /*token*/) { }

// libstdc++ holds it in std::cin's own buffer, which gives it back
// when the stream is sought to where it stands.
bool handBackReadAhead()
{
    const auto unread = std::cin.tellg();
    return unread != -1 && !std::cin.seekg(unread).fail();
}
#else
#error "the streams of this C++ library are not known to userid-check"
#endif

// The stream buffer, unlike the stream, tells how much of a line it
// took, so the line goes to it directly; only an interruption is tried
// again, and only libc++ reports one.
void put(std::string_view line)
{
    auto* const out = std::cout.rdbuf();
    while (!line.empty()) {
        errno = 0;
        const auto written =
            out->sputn(line.data(), static_cast<std::streamsize>(line.size()));
        line.remove_prefix(static_cast<std::size_t>(written));
        if (!line.empty() && errno != EINTR) {
            fail("write error", errno);
        }
    }
    if (out->pubsync() != 0) {
        fail("write error", errno);
    }
}

void readToken(std::string& token)
{
    errno = 0;
    std::cin >> token;
    resumeInterruptedRead(token);
    if (std::cin.bad() || std::ferror(stdin) != 0) {
        fail("error reading standard input", errno);
    }
}

// Whatever reads this input next should start at the byte that ended the
// token, as after any other filter that stops early, and already when the
// verdict's write fails or SIGPIPE ends the run. A pipe, a terminal or a
// socket cannot take the read-ahead back (ESPIPE), and the verdict
// stands; any other failure loses it, so no verdict is given.
void handBackUnread()
{
    if (std::cin.eof()) {
        return;
    }
    errno = 0;
    if (!handBackReadAhead() && errno != ESPIPE) {
        fail("error reading standard input", errno);
    }
}

} // namespace

int main()
{
    // It comes first, since the streams allocate too.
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
