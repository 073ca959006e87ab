// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/run_command.h>

#include <logging.h>
#include <util/subprocess.h>

#include <univalue.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace {

/** Longest first output line accepted as an answer (the rest of the output is read and
 *  dropped in any case). */
constexpr size_t MAX_ANSWER_LINE = 32 << 20;
/** How much of the first line of standard error is kept for the error message. */
constexpr size_t MAX_ERROR_LINE = 64 << 10;

/** Keeps the first line of a stream, without its line feed, up to a limit. */
class FirstLine
{
public:
    explicit FirstLine(size_t limit) : m_limit{limit} {}

    void Add(std::string_view data)
    {
        if (m_complete) return;
        const size_t eol = data.find('\n');
        const std::string_view part = data.substr(0, eol);
        const size_t room = m_limit - m_line.size();
        m_line.append(part.substr(0, room));
        if (part.size() > room) m_too_long = true;
        if (eol != std::string_view::npos || m_too_long) m_complete = true;
    }

    const std::string& line() const { return m_line; }
    bool too_long() const { return m_too_long; }

private:
    size_t m_limit;
    std::string m_line;
    bool m_complete{false};
    bool m_too_long{false};
};

/**
 * Blocks SIGPIPE on this thread while it writes to the program, so that a program which
 * does not read its input (or dies) turns the write into an EPIPE error instead of ending
 * this process. A SIGPIPE raised here is taken off again before the mask is restored.
 */
class SigpipeBlock
{
public:
    SigpipeBlock()
    {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_set, &m_old);
        sigset_t pending;
        sigpending(&pending);
        m_was_pending = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeBlock()
    {
        if (!m_was_pending) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                const timespec zero{0, 0};
                while (sigtimedwait(&m_set, nullptr, &zero) < 0 && errno == EINTR) {
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t m_set;
    sigset_t m_old;
    bool m_was_pending{false};
};

void SetNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

/** Reads what a non-blocking pipe holds now, up to its end or until it would block. */
void Drain(int fd, FirstLine& line, char* buffer, size_t size)
{
    if (fd < 0) return;
    // Bounded, for something the program started may still hold the pipe and keep writing.
    for (int reads = 0; reads < 64; ++reads) {
        const ssize_t r = ::read(fd, buffer, size);
        if (r > 0) {
            line.Add(std::string_view{buffer, static_cast<size_t>(r)});
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

/**
 * Feeds the input to the program and reads its output and error streams at the same time,
 * so that neither side can stall on a full pipe. Returns false when the deadline passed
 * before the program closed both streams (or ended).
 */
bool Communicate(subprocess::Popen& proc, std::string_view input, FirstLine& out, FirstLine& err,
                 std::chrono::steady_clock::time_point deadline)
{
    SigpipeBlock sigpipe_block;
    if (input.empty()) proc.CloseInput();
    for (int fd : {proc.input_fd(), proc.output_fd(), proc.error_fd()}) {
        if (fd >= 0) SetNonBlocking(fd);
    }
    char buffer[16384];
    while (proc.input_fd() >= 0 || proc.output_fd() >= 0 || proc.error_fd() >= 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        // Wake up now and then: a program that has ended while something it started still
        // holds the pipes open is done all the same.
        const auto slice = std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds{100});
        const int timeout_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count());

        pollfd fds[3];
        nfds_t nfds = 0;
        if (proc.input_fd() >= 0) fds[nfds++] = {proc.input_fd(), POLLOUT, 0};
        if (proc.output_fd() >= 0) fds[nfds++] = {proc.output_fd(), POLLIN, 0};
        if (proc.error_fd() >= 0) fds[nfds++] = {proc.error_fd(), POLLIN, 0};
        const int ready = poll(fds, nfds, timeout_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw subprocess::OSError("poll", errno);
        }
        if (ready == 0) {
            if (proc.Wait(std::chrono::steady_clock::now()) >= 0) {
                // The program may have written its answer and ended just after poll gave up:
                // what it wrote is still in the pipes and must not be lost.
                Drain(proc.output_fd(), out, buffer, sizeof(buffer));
                Drain(proc.error_fd(), err, buffer, sizeof(buffer));
                break;
            }
            continue;
        }
        for (nfds_t k = 0; k < nfds; ++k) {
            if (fds[k].revents == 0) continue;
            const int fd = fds[k].fd;
            if (fd == proc.input_fd()) {
                const ssize_t w = ::write(fd, input.data(), input.size());
                if (w > 0) input.remove_prefix(static_cast<size_t>(w));
                if (input.empty() || (w < 0 && errno != EAGAIN && errno != EINTR)) {
                    // All written, or the program does not take (more) input.
                    proc.CloseInput();
                }
                continue;
            }
            const ssize_t r = ::read(fd, buffer, sizeof(buffer));
            if (r > 0) {
                (fd == proc.output_fd() ? out : err).Add(std::string_view{buffer, static_cast<size_t>(r)});
            } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                if (fd == proc.output_fd()) {
                    proc.CloseOutput();
                } else {
                    proc.CloseError();
                }
            }
        }
    }
    return true;
}

[[noreturn]] void ThrowTimeout(const std::string& str_command, std::chrono::milliseconds timeout)
{
    throw std::runtime_error("RunCommandParseJSON error: process(" + str_command + ") did not finish within " +
                             std::to_string(timeout.count()) + " ms and was stopped");
}

} // namespace

UniValue RunCommandParseJSON(const std::string& str_command, const std::string& str_std_in,
                             std::chrono::milliseconds timeout)
{
    if (str_command.empty()) return UniValue::VNULL;

    const std::vector<std::string> args = subprocess::SplitCommandLine(str_command);
    if (args.empty()) {
        throw std::runtime_error("RunCommandParseJSON error: no program in command line (" + str_command + ")");
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A group of its own, so that stopping a hung program also stops what it has started.
    subprocess::Popen proc(args, subprocess::Stdio::Pipe, subprocess::Group::Own);
    FirstLine out{MAX_ANSWER_LINE};
    FirstLine err{MAX_ERROR_LINE};
    bool finished;
    try {
        finished = Communicate(proc, str_std_in, out, err, deadline);
    } catch (...) {
        proc.Kill();
        proc.Wait();
        throw;
    }
    proc.CloseInput();
    proc.CloseOutput();
    proc.CloseError();
    int exit_code = finished ? proc.Wait(deadline) : -1;
    if (exit_code < 0) {
        proc.Kill();
        proc.Wait();
        ThrowTimeout(str_command, timeout);
    }
    if (exit_code != 0) {
        throw std::runtime_error("RunCommandParseJSON error: process(" + str_command + ") returned " +
                                 std::to_string(exit_code) + ": " + err.line() + "\n");
    }
    if (out.too_long()) {
        throw std::runtime_error("Unable to parse JSON: the first output line is longer than " +
                                 std::to_string(MAX_ANSWER_LINE) + " bytes");
    }
    UniValue result;
    if (!result.read(out.line())) throw std::runtime_error("Unable to parse JSON: " + out.line());
    return result;
}

void runCommand(const std::string& str_command)
{
    if (str_command.empty()) return;
    int code;
    try {
        subprocess::Popen proc({"/bin/sh", "-c", str_command}, subprocess::Stdio::Inherit);
        code = proc.Wait();
    } catch (const std::exception& e) {
        LogError("runCommand error: %s", e.what());
        code = -1;
    }
    if (code != 0) LogError("runCommand error: system(%s) returned %d", str_command, code);
}
