// SPDX-FileCopyrightText: 2026 The userid-check authors
// SPDX-License-Identifier: MIT

#ifndef USERID_CHECK_HPP
#define USERID_CHECK_HPP

#include <string>

// True when every byte of str is an ASCII digit or letter (0-9, A-Z, a-z).
bool isAlphaNumeric(std::string str);

#endif
