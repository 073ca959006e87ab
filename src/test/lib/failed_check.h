// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_LIB_FAILED_CHECK_H
#define VESSARO_TEST_LIB_FAILED_CHECK_H

#include <util/check.h>

#include <ostream>
#include <string>
#include <string_view>

/** Turns failed assertions into exceptions for the length of a test. */
class ChecksThrow
{
public:
    ChecksThrow() { g_check_failures_throw = true; }
    ~ChecksThrow() { g_check_failures_throw = false; }
    ChecksThrow(const ChecksThrow&) = delete;
    ChecksThrow& operator=(const ChecksThrow&) = delete;
};

/** What an internal-bug report names: the failed check's text and the function it failed in. */
struct FailedCheck {
    std::string text;
    std::string function;
    bool operator==(const FailedCheck&) const = default;
};

/** Shown by GoogleTest when a comparison fails. */
inline void PrintTo(const FailedCheck& check, std::ostream* os)
{
    *os << "{\"" << check.text << "\" in " << (check.function.empty() ? "(none)" : check.function) << "}";
}

/** The check that `fn` fails with a NonFatalCheckError, read back from the report's first two
 *  lines ("Internal bug detected: <text>" and "<file>:<line> (<function>)"); both empty when `fn`
 *  throws none. */
template <typename Fn>
FailedCheck FailedCheckOf(Fn&& fn)
{
    try {
        fn();
    } catch (const NonFatalCheckError& e) {
        const std::string_view report{e.what()};
        constexpr std::string_view prefix{"Internal bug detected: "};
        if (!report.starts_with(prefix)) return {std::string{report}, {}};
        const size_t text_end{report.find('\n')};
        const size_t place_end{report.find('\n', text_end + 1)};
        const std::string_view place{report.substr(text_end + 1, place_end - text_end - 1)};
        const size_t open{place.rfind(" (")};
        return {std::string{report.substr(prefix.size(), text_end - prefix.size())},
                open == std::string_view::npos ? std::string{} : std::string{place.substr(open + 2, place.size() - open - 3)}};
    }
    return {};
}

#endif // VESSARO_TEST_LIB_FAILED_CHECK_H
