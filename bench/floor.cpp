// SPDX-FileCopyrightText: 2026 The userid-check authors
// SPDX-License-Identifier: MIT

// The least any program must do to hold a token read from a file together
// with a copy of it: read the file into a buffer of its size, then copy it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: floor FILE\n", stderr);
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    struct stat st { };
    if (fd < 0 || fstat(fd, &st) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    auto* buffer = static_cast<char*>(std::malloc(size + 1));
    std::size_t done = 0;
    while (buffer != nullptr && done < size) {
        const ssize_t got = read(fd, buffer + done, size - done);
        if (got <= 0) {
            return 1;
        }
        done += static_cast<std::size_t>(got);
    }
    auto* copy = static_cast<char*>(std::malloc(size + 1));
    if (buffer == nullptr || copy == nullptr) {
        return 1;
    }
    std::memcpy(copy, buffer, size);
    // Use the copy so that the work cannot be optimised away.
    return copy[size / 2] == '\0' ? 1 : 0;
}
