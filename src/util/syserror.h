// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_SYSERROR_H
#define VESSARO_UTIL_SYSERROR_H

#include <string>

/** The text of a C library error number: "<message> (<number>)", or "Unknown error (<number>)"
 *  when the system has no message for it. Safe to call from any thread. */
std::string SystemErrorText(int err);

#endif // VESSARO_UTIL_SYSERROR_H
