// SPDX-FileCopyrightText: 2026 The userid-check authors
// SPDX-License-Identifier: MIT

// Calls isAlphaNumeric through the library, as other programs do: every
// string of up to three bytes, strings holding NUL, and long strings; given
// a locale (NAME BYTE), again in it, set by the caller as a program that
// links the library may, where BYTE (in hex) is a letter that is not ASCII.
//
// Exits 77 (a skip) where the locale cannot be set, or 1 where
// USERID_CHECK_NO_SKIPS is set, as in CI.

#include <userid-check.hpp>

#include <array>
#include <cctype>
#include <clocale>
#include <cstddef>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

static_assert(std::is_same_v<decltype(::isAlphaNumeric), bool(std::string)>,
    "isAlphaNumeric takes its string by value and returns bool");

namespace {

// The rule stated apart from the code under test: the 62 characters that
// pass, listed one by one.
constexpr std::string_view passing =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

constexpr std::array<bool, 256> passingBytes()
{
    std::array<bool, 256> table {};
    for (const char c : passing) {
        table.at(static_cast<unsigned char>(c)) = true;
    }
    return table;
}

constexpr std::array<bool, 256> passes = passingBytes();

std::string shown(const std::string& str)
{
    if (str.size() > 16) {
        return std::to_string(str.size()) + " bytes";
    }
    std::ostringstream text;
    text << '"' << std::hex << std::setfill('0');
    for (const char c : str) {
        text << "\\x" << std::setw(2)
             << static_cast<unsigned>(static_cast<unsigned char>(c));
    }
    text << '"';
    return text.str();
}

class Checks {
public:
    // One call on the caller's own string, checked against the expected
    // answer, with the string compared before and after the call.
    void check(const char* what, std::string& str, bool want)
    {
        // The copy is what the string must still equal after the call.
        // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
        const std::string before(str);
        const bool got = isAlphaNumeric(str);
        if (got != want || str != before) {
            fail() << what << ": " << shown(before) << ": got " << got
                   << ", want " << want
                   << (str != before ? ", and the string changed" : "") << '\n';
        }
    }

    std::ostream& fail()
    {
        // The first failures tell the story; millions more would bury it.
        return ++failures <= 20 ? std::cerr : quiet;
    }

    int failed() const { return failures; }

private:
    int failures = 0;
    // A stream without a buffer is bad from the start and drops what it is
    // given.
    std::ostream quiet { nullptr };
};

// Sixteen million calls: the caller's string is compared after each call
// with the bytes it was given, which costs less than a copy of it.
void everyStringUpToThreeBytes(Checks& checks)
{
    long count = 0;
    for (std::size_t length = 0; length <= 3; ++length) {
        std::string str(length, '\0');
        std::size_t combinations = 1;
        for (std::size_t i = 0; i < length; ++i) {
            combinations *= 256;
        }
        for (std::size_t n = 0; n < combinations; ++n) {
            for (std::size_t i = 0; i < length; ++i) {
                str[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
            }
            const bool got = isAlphaNumeric(str);
            bool want = true;
            bool unchanged = str.size() == length;
            for (std::size_t i = 0; i < length && unchanged; ++i) {
                const auto byte = (n >> (8 * i)) & 0xFF;
                want = want && passes.at(byte);
                unchanged = static_cast<unsigned char>(str[i]) == byte;
            }
            if (got != want || !unchanged) {
                checks.fail()
                    << "every string up to three bytes: " << shown(str)
                    << ": got " << got << ", want " << want
                    << (unchanged ? "" : ", and the string changed") << '\n';
            }
            ++count;
        }
    }
    if (count != 16843009) {
        checks.fail() << "tried " << count << " strings, not 16843009\n";
    }
}

void nulInside(Checks& checks)
{
    using namespace std::string_literals;
    std::array strings {
        "\0"s,
        "ab\0"s,
        "\0ab"s,
        "ab\0cd"s,
        "abc\0\0\0"s,
        std::string(1000, 'a') + "\0"s + std::string(1000, 'b'),
    };
    for (auto& str : strings) {
        checks.check("NUL inside", str, false);
    }
}

void longStrings(Checks& checks)
{
    const std::size_t size = std::size_t { 8 } << 20;
    std::string str(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        str[i] = passing[i % passing.size()];
    }
    checks.check("long valid string", str, true);
    for (const std::size_t at : { std::size_t { 0 }, size / 2, size - 1 }) {
        for (const char bad : { '\0', '_', '-', '\x80', '\xff' }) {
            const char kept = str[at];
            str[at] = bad;
            const std::string what =
                "long string, one failing byte at " + std::to_string(at);
            checks.check(what.c_str(), str, false);
            str[at] = kept;
        }
    }
}

constexpr int skipped = 77;

} // namespace

int main(int argc, char* argv[])
{
    Checks checks;
    std::cerr << std::boolalpha;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    const std::vector<std::string> args(argv, argv + argc);
    if (args.size() == 3) {
        const std::string& name = args[1];
        // Not std::locale::global as well: glibc's newlocale() leaks the
        // search path that LOCPATH gives, which the leak sanitizer reports.
        if (std::setlocale(LC_ALL, name.c_str()) == nullptr) {
            const char* locpath = std::getenv("LOCPATH");
            const bool noSkips =
                std::getenv("USERID_CHECK_NO_SKIPS") != nullptr;
            std::cerr << "test-is-alphanumeric: " << name
                      << ": the locale cannot be set (LOCPATH="
                      << (locpath != nullptr ? locpath : "")
                      << "); localedef makes it from Debian's locales package"
                      << (noSkips ? " (USERID_CHECK_NO_SKIPS is set)" : "")
                      << '\n';
            return noSkips ? EXIT_FAILURE : skipped;
        }
        // In a locale whose letters were ASCII's alone, this test could not
        // fail.
        const auto letter = std::stoi(args[2], nullptr, 16);
        if (std::isalnum(letter) == 0) {
            std::cerr << "test-is-alphanumeric: " << name << ": byte "
                      << args[2] << " is no letter there\n";
            return EXIT_FAILURE;
        }
    }
    everyStringUpToThreeBytes(checks);
    nulInside(checks);
    longStrings(checks);
    if (checks.failed() != 0) {
        std::cerr << checks.failed() << " checks failed\n";
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
