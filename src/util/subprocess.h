// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_SUBPROCESS_H
#define VESSARO_UTIL_SUBPROCESS_H

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace subprocess {

/** A failed system call of the process runner: "<call>: <system error text>". */
class OSError : public std::runtime_error
{
public:
    OSError(const std::string& call, int err);
    int error_code() const { return m_err; }

private:
    int m_err;
};

/**
 * Splits a command line into a program and its arguments without a shell: arguments are
 * separated by blanks (space, tab, line feed, carriage return); text in single quotes is taken
 * as it is; in double quotes a backslash keeps a following double quote or backslash; outside
 * quotes a backslash keeps the next character. Quoted and unquoted pieces that touch form one
 * argument, and "" or '' is an empty argument. Nothing else is interpreted (no variables,
 * globs, redirections or pipes). An unclosed quote or a trailing backslash throws
 * std::runtime_error.
 */
std::vector<std::string> SplitCommandLine(std::string_view command);

/** How the started program's standard streams are connected. */
enum class Stdio {
    Pipe,    //!< to pipes that the Popen object owns
    Inherit, //!< to the streams of this process
    Null,    //!< to the null device: for long-lived programs whose output nobody reads
};

/** Whether the started program leads a process group of its own. */
enum class Group {
    Shared, //!< stays in this process's group
    Own,    //!< a group of its own, so that Kill also ends what the program has started
};

/**
 * A started program. The constructor starts it at once (the first argument is the program,
 * searched in PATH when it has no slash); it gets default signal handling, an empty signal
 * mask, and no open files of this process other than its three standard streams.
 * Releasing the object closes the pipes; it neither waits for nor ends the program.
 */
class Popen
{
public:
    /** Throws OSError when the program cannot be started, std::invalid_argument for an empty
     *  argument list. */
    explicit Popen(const std::vector<std::string>& args, Stdio stdio = Stdio::Pipe, Group group = Group::Shared);
    ~Popen();
    Popen(const Popen&) = delete;
    Popen& operator=(const Popen&) = delete;

    pid_t pid() const { return m_pid; }

    /** Write end of the program's standard input, read ends of its output and error (-1 when
     *  not piped or already closed). */
    int input_fd() const { return m_in; }
    int output_fd() const { return m_out; }
    int error_fd() const { return m_err; }
    void CloseInput();
    void CloseOutput();
    void CloseError();

    /** -1 while the program runs, then its exit code (128 + the signal number when a signal
     *  ended it). Throws OSError("GetExitCodeProcess") when the status cannot be read. */
    int Poll();

    /**
     * Waits until the program ends, or until the deadline when one is given; the exit code as
     * Poll gives it, or -1 when the deadline passed first. Throws OSError "Unexpected return
     * code from WaitForSingleObject" when waiting fails and "Failed during call to
     * GetExitCodeProcess" when the exit status cannot be collected.
     */
    int Wait(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

    /** Ends the program at once (SIGKILL), with its whole group when it has one of its own.
     *  True when it was signalled or has already ended. */
    bool Kill();

private:
    pid_t m_pid{-1};
    bool m_own_group{false};
    std::optional<int> m_exit_code; //!< set once the program has been reaped
    int m_in{-1};
    int m_out{-1};
    int m_err{-1};

    bool HasExited();
    int Reap(bool block, const char* call);
};

} // namespace subprocess

#endif // VESSARO_UTIL_SUBPROCESS_H
