// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/subprocess.h>

#include <util/syserror.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace subprocess {

OSError::OSError(const std::string& call, int err)
    : std::runtime_error{call + ": " + SystemErrorText(err)}, m_err{err}
{
}

std::vector<std::string> SplitCommandLine(std::string_view command)
{
    std::vector<std::string> args;
    std::string current;
    bool in_arg = false; // an argument has started, possibly an empty quoted one
    size_t i = 0;
    const size_t n = command.size();
    while (i < n) {
        const char c = command[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            if (in_arg) {
                args.push_back(std::move(current));
                current.clear();
                in_arg = false;
            }
            ++i;
        } else if (c == '\'') {
            const size_t close = command.find('\'', i + 1);
            if (close == std::string_view::npos) throw std::runtime_error("Unclosed single quote in command line");
            current.append(command.substr(i + 1, close - i - 1));
            in_arg = true;
            i = close + 1;
        } else if (c == '"') {
            in_arg = true;
            ++i;
            while (true) {
                if (i >= n) throw std::runtime_error("Unclosed double quote in command line");
                const char d = command[i];
                if (d == '"') {
                    ++i;
                    break;
                }
                if (d == '\\' && i + 1 < n && (command[i + 1] == '"' || command[i + 1] == '\\')) {
                    current += command[i + 1];
                    i += 2;
                } else {
                    current += d;
                    ++i;
                }
            }
        } else if (c == '\\') {
            if (i + 1 >= n) throw std::runtime_error("Backslash at the end of command line");
            current += command[i + 1];
            in_arg = true;
            i += 2;
        } else {
            current += c;
            in_arg = true;
            ++i;
        }
    }
    if (in_arg) args.push_back(std::move(current));
    return args;
}

namespace {

void CloseFd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

/** A close-on-exec pipe whose descriptors are above the standard streams, so that moving
 *  them onto 0, 1 and 2 in the child never meets one of them already there. */
void MakePipe(int fds[2])
{
    if (pipe2(fds, O_CLOEXEC) != 0) throw OSError("pipe", errno);
    for (int k = 0; k < 2; ++k) {
        if (fds[k] > 2) continue;
        const int moved = fcntl(fds[k], F_DUPFD_CLOEXEC, 3);
        const int err = errno;
        ::close(fds[k]);
        fds[k] = moved;
        if (moved < 0) {
            CloseFd(fds[1 - k]);
            throw OSError("fcntl", err);
        }
    }
}

int ExitCodeFromStatus(int status)
{
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 128;
}

} // namespace

Popen::Popen(const std::vector<std::string>& args, Stdio stdio, Group group)
{
    if (args.empty()) throw std::invalid_argument("Popen: no program given");

    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    const auto close_all = [&] {
        for (int* p : {in, out, err}) {
            CloseFd(p[0]);
            CloseFd(p[1]);
        }
    };
    if (stdio == Stdio::Pipe) {
        try {
            MakePipe(in);
            MakePipe(out);
            MakePipe(err);
        } catch (...) {
            close_all();
            throw;
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    if (stdio == Stdio::Pipe) {
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    } else if (stdio == Stdio::Null) {
        // A pipe nobody drains would stop a talkative program once it is full.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors opened elsewhere without close-on-exec (by libraries, say) stay here.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    // Ignored signals (SIGPIPE in the node) and a blocked mask would otherwise be inherited.
    sigset_t mask, defaults;
    sigemptyset(&mask);
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attr, &mask);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (group == Group::Own) {
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);

    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);

    CloseFd(in[0]);
    CloseFd(out[1]);
    CloseFd(err[1]);
    if (rc != 0) {
        close_all();
        throw OSError("posix_spawnp", rc);
    }
    m_pid = pid;
    m_own_group = group == Group::Own;
    m_in = in[1];
    m_out = out[0];
    m_err = err[0];
}

Popen::~Popen()
{
    CloseInput();
    CloseOutput();
    CloseError();
    // Collect a program that has already ended, so it does not linger as a zombie.
    if (!m_exit_code) {
        int status;
        while (waitpid(m_pid, &status, WNOHANG) < 0 && errno == EINTR) {
        }
    }
}

void Popen::CloseInput() { CloseFd(m_in); }
void Popen::CloseOutput() { CloseFd(m_out); }
void Popen::CloseError() { CloseFd(m_err); }

int Popen::Reap(bool block, const char* call)
{
    if (m_exit_code) return *m_exit_code;
    int status = 0;
    pid_t r;
    do {
        r = waitpid(m_pid, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r < 0) throw OSError(call, errno);
    if (r == 0) return -1;
    m_exit_code = ExitCodeFromStatus(status);
    return *m_exit_code;
}

int Popen::Poll()
{
    return Reap(/*block=*/false, "GetExitCodeProcess");
}

bool Popen::HasExited()
{
    if (m_exit_code) return true;
    siginfo_t info{};
    int r;
    do {
        // WNOWAIT: only look; the status is collected separately.
        r = waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    if (r < 0) throw OSError("Unexpected return code from WaitForSingleObject", errno);
    return info.si_pid != 0;
}

int Popen::Wait(std::optional<std::chrono::steady_clock::time_point> deadline)
{
    if (m_exit_code) return *m_exit_code;
    if (!deadline) {
        siginfo_t info{};
        int r;
        do {
            r = waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT);
        } while (r < 0 && errno == EINTR);
        if (r < 0) throw OSError("Unexpected return code from WaitForSingleObject", errno);
    } else {
        auto pause = std::chrono::milliseconds{1};
        while (!HasExited()) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= *deadline) return -1;
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, *deadline - now));
            pause = std::min(pause * 2, std::chrono::milliseconds{50});
        }
    }
    return Reap(/*block=*/true, "Failed during call to GetExitCodeProcess");
}

bool Popen::Kill()
{
    if (m_own_group) {
        // The group outlives its leader while members are left; once the leader is reaped
        // its number can only name this group as long as one of them still runs.
        if (::kill(-m_pid, SIGKILL) == 0) return true;
        return m_exit_code.has_value();
    }
    if (m_exit_code) return true;
    return ::kill(m_pid, SIGKILL) == 0;
}

} // namespace subprocess
