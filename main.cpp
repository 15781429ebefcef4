#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <string>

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

int main()
{
    // A validator must never answer on a token it could not hold, so running
    // out of memory ends the run here, before any half-read token or failed
    // copy could be judged.
    std::set_new_handler([] {
        std::fputs("userid-check: memory exhausted\n", stderr);
        std::_Exit(EXIT_FAILURE);
    });

    std::string userInput;
    std::cout << "Enter a user ID: ";
    errno = 0;
    std::cin >> userInput;
    // The stream reports a failed read as the end of input, so the error is
    // looked for both on the stream and on the C stdio stream beneath it.
    if (std::cin.bad() || std::ferror(stdin) != 0) {
        std::fprintf(stderr, "userid-check: error reading standard input: %s\n",
                     std::strerror(errno));
        return EXIT_FAILURE;
    }

    std::cout << (isAlphaNumeric(userInput) ? "valid" : "not valid") << std::endl;
    if (!std::cout) {
        std::fprintf(stderr, "userid-check: write error: %s\n", std::strerror(errno));
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
