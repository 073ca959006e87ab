// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_EXCEPTION_H
#define VESSARO_UTIL_EXCEPTION_H

#include <exception>
#include <string>
#include <string_view>

/**
 * Describes an exception that escaped `context` (a thread name or a function such as
 * "AppInit()"): its type and text, or that it was of no standard type when `pex` is null.
 */
std::string FormatExceptionReport(const std::exception* pex, std::string_view context);

/**
 * Reports an exception that escaped `context` to the log at warning level and to stderr, after a
 * line of asterisks, and returns. Never throws.
 */
void PrintExceptionContinue(const std::exception* pex, std::string_view context) noexcept;

/**
 * Runs `fn` and returns its result; an exception escaping it is reported with
 * PrintExceptionContinue under `context` and gives `failure` instead. For the entry of a program.
 */
template <typename Fn>
int RunReportingExceptions(Fn&& fn, std::string_view context, int failure = 1)
{
    try {
        return fn();
    } catch (const std::exception& e) {
        PrintExceptionContinue(&e, context);
    } catch (...) {
        PrintExceptionContinue(nullptr, context);
    }
    return failure;
}

#endif // VESSARO_UTIL_EXCEPTION_H
