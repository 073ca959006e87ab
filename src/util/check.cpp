/*
 * Builds the text of internal bug reports and ends the process, or throws instead when the global
 * switch is set, after a failed assertion.
 */
#include <util/check.h>

#include <clientversion.h>
#include <config/vessaro-config.h>
#include <tinyformat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

std::atomic<bool> g_check_failures_throw{false};

std::string FormatInternalBugReport(std::string_view msg, std::string_view file, int line, std::string_view func)
{
    return tinyformat::formatString("Internal bug detected: %s\n%s:%d (%s)\n%s %s\nPlease report this issue here: %s\n",
                                    msg, file, line, func, CLIENT_NAME, FullVersionString(), CLIENT_BUGREPORT);
}

NonFatalCheckError::NonFatalCheckError(std::string_view msg, std::string_view file, int line, std::string_view func)
    : std::runtime_error{FormatInternalBugReport(msg, file, line, func)}
{
}

void AssertionFailure(std::string_view file, int line, std::string_view func, std::string_view assertion)
{
    if (g_check_failures_throw.load()) {
        // The exception's what() is the full bug report with the build and report address, not the
        // one-line text printed below.
        throw NonFatalCheckError{assertion, file, line, func};
    }
    const std::string report = tinyformat::formatString("%s:%s %s: Assertion `%s' failed.\n", file, line, func, assertion);
    std::fwrite(report.data(), 1, report.size(), stderr);
    // Flushed by hand because abort() need not write out buffered output.
    std::fflush(stderr);
    std::abort();
}
