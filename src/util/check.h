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

/**
 * `CHECK_NONFATAL(val)` reports the expression when it fails; `CHECK_NONFATAL(val, "text")` reports
 * the given text instead, for a check whose report text differs from the code that checks it.
 */
#define CHECK_NONFATAL(...) \
    VESSARO_ASSERT_PICK(__VA_ARGS__, VESSARO_CHECK_NONFATAL_TEXT, VESSARO_CHECK_NONFATAL_EXPR, )(#__VA_ARGS__, __VA_ARGS__)
#define VESSARO_CHECK_NONFATAL_EXPR(expr_text, val) CheckNonFatal(val, __FILE__, __LINE__, __func__, expr_text)
#define VESSARO_CHECK_NONFATAL_TEXT(expr_text, val, text) CheckNonFatal(val, __FILE__, __LINE__, __func__, text)

/**
 * The one spelling of an internal invariant. `Assert(val)` evaluates to the value when it tests
 * true and otherwise ends the process naming the expression; `Assert(val, "text")` names the
 * given text instead, for an invariant whose report text differs from the code that checks it.
 */
#define Assert(...) VESSARO_ASSERT_PICK(__VA_ARGS__, VESSARO_ASSERT_TEXT, VESSARO_ASSERT_EXPR, )(#__VA_ARGS__, __VA_ARGS__)
#define VESSARO_ASSERT_PICK(_1, _2, NAME, ...) NAME
// The expression's text is taken before its macros expand, as the standard assert does.
#define VESSARO_ASSERT_EXPR(expr_text, val) AssertValue(val, __FILE__, __LINE__, __func__, expr_text)
#define VESSARO_ASSERT_TEXT(expr_text, val, text) AssertValue(val, __FILE__, __LINE__, __func__, text)

/** The report text of ASSERT_UNREACHABLE: "false" unless another is given. */
constexpr std::string_view UnreachableText(std::string_view text = "false") { return text; }

/**
 * A branch that no input can reach (after a switch over every value of an enumeration, say):
 * ends the process reporting "false", or the text given. The compiler knows that it does not
 * return.
 */
#define ASSERT_UNREACHABLE(...) AssertionFailure(__FILE__, __LINE__, __func__, UnreachableText(__VA_ARGS__))

/** For a case that cannot occur but whose occurrence must not end the process. */
#define NONFATAL_UNREACHABLE() \
    throw NonFatalCheckError("Unreachable code reached (non-fatal)", __FILE__, __LINE__, __func__)

#endif // VESSARO_UTIL_CHECK_H
