#ifndef VESSARO_UTIL_CHECK_H
#define VESSARO_UTIL_CHECK_H

#include <atomic>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

/**
 * When set, a failed assertion throws NonFatalCheckError instead of aborting the process. Only
 * tests set it, so that they can observe failures of internal invariants.
 */
extern std::atomic<bool> g_check_failures_throw;

/** The report shown for an internal bug: what failed, where, which build, and where to report it. */
std::string FormatInternalBugReport(std::string_view msg, std::string_view file, int line, std::string_view func);

/** A failed internal consistency check whose failure must not end the process. */
class NonFatalCheckError : public std::runtime_error
{
public:
    NonFatalCheckError(std::string_view msg, std::string_view file, int line, std::string_view func);
};

/** Reports a failed internal assertion on stderr and aborts (or throws, see g_check_failures_throw). */
[[noreturn]] void AssertionFailure(std::string_view file, int line, std::string_view func, std::string_view assertion);

/**
 * Tests a value in a boolean context and hands the very same object back, so a lookup can be
 * checked and used in one expression. Throws NonFatalCheckError when the test fails.
 */
template <typename T>
T&& CheckNonFatal(T&& val, const char* file, int line, const char* func, const char* assertion)
{
    if (!val) [[unlikely]] {
        throw NonFatalCheckError{assertion, file, line, func};
    }
    return std::forward<T>(val);
}

/** As CheckNonFatal, but a failure is fatal (AssertionFailure). */
template <typename T>
constexpr T&& AssertValue(T&& val, const char* file, int line, const char* func, const char* assertion)
{
    if (!val) [[unlikely]] {
        AssertionFailure(file, line, func, assertion);
    }
    return std::forward<T>(val);
}

#define CHECK_NONFATAL(condition) CheckNonFatal(condition, __FILE__, __LINE__, __func__, #condition)

/** Evaluates to the value when it tests true; otherwise ends the process naming the expression. */
#define Assert(val) AssertValue(val, __FILE__, __LINE__, __func__, #val)

/** For a case that cannot occur but whose occurrence must not end the process. */
#define NONFATAL_UNREACHABLE() \
    throw NonFatalCheckError("Unreachable code reached (non-fatal)", __FILE__, __LINE__, __func__)

#endif // VESSARO_UTIL_CHECK_H
