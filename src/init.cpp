// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <init.h>

#include <common/args.h>
#include <init/common.h>
#include <interfaces/init.h>
#include <kernel/context.h>
#include <key.h>
#include <logging.h>
#include <node/caches.h>
#include <node/context.h>
#include <node/interface_ui.h>
#include <random.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/fs_helpers.h>
#include <util/run_command.h>
#include <util/syserror.h>
#include <util/threadnames.h>
#include <util/translation.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

std::optional<util::SignalInterrupt> g_shutdown;

ServiceFlagBits g_local_service_flags{static_cast<ServiceFlagBits>(NODE_WITNESS | NODE_NETWORK_LIMITED | NODE_BLAKE2B)};
std::set<BlockFilterType> g_enabled_block_filters;
int32_t g_usable_descriptors{0};
int32_t g_max_peer_connections{0};
int64_t g_peer_timeout_seconds{0};

bool g_pid_file_created{false};

static const char* const DEFAULT_PID_FILE{"vessarod.pid"};

void InitContext(node::NodeContext& node)
{
    Assert(!g_shutdown);
    g_shutdown.emplace();
    node.args = &g_process_args;
    node.shutdown_signal = &*g_shutdown;
    node.shutdown_request = [&node] {
        // Tip waiters are woken by the kernel notifications once they exist.
        return Assert(node.shutdown_signal)->Trigger();
    };
}

bool ShutdownRequested(node::NodeContext& node)
{
    Assert(node.shutdown_signal);
    return node.shutdown_signal->IsTriggered();
}

void SetupLogging(const ArgsManager& args)
{
    init::ApplyLoggingOptions(args);
    init::LogPackageVersion();
}

namespace {

// Signal handlers only store and write to a pipe: the shutdown signal is an atomic flag and a
// self-pipe that the main thread waits on, and the log reopen request is an atomic flag.
extern "C" void HandleTerminationSignal(int)
{
    if (g_shutdown) (void)g_shutdown->Trigger();
}

extern "C" void HandleHangupSignal(int)
{
    GlobalLogger().m_reopen_file = true;
}

void InstallSignal(int signal, void (*handler)(int))
{
    struct sigaction sa{};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(signal, &sa, nullptr);
}

void new_handler_terminate()
{
    // An allocation that fails while this logs ends the process at once instead of recursing.
    std::set_new_handler(std::terminate);
    LogError("Out of memory. Terminating.\n");
    std::terminate();
}

} // namespace

bool InitBasicEnvironment(const ArgsManager&, std::atomic<int>&)
{
    InstallSignal(SIGTERM, HandleTerminationSignal);
    InstallSignal(SIGINT, HandleTerminationSignal);
    InstallSignal(SIGHUP, HandleHangupSignal);
    // A peer or client that closes its socket must not end the process.
    signal(SIGPIPE, SIG_IGN);
    std::set_new_handler(new_handler_terminate);
    return true;
}

namespace {
std::optional<bilingual_str> RunKernelSanityChecks()
{
    if (!CheckRandomSource()) return Untranslated("OS cryptographic RNG sanity check failure. Aborting.");
    return std::nullopt;
}
} // namespace

bool InitSanityChecks(const kernel::Context&)
{
    if (const auto error{RunKernelSanityChecks()}) {
        ReportInitError(*error);
        return ReportInitError(tinyformat::formatBilingual(
            TranslatableFormat<1>{"Initialization sanity check failed. %s is shutting down."}, PACKAGE_NAME));
    }
    if (!CheckEllipticCurveSetup()) {
        return ReportInitError(tinyformat::formatBilingual(
            TranslatableFormat<1>{"Elliptic curve cryptography sanity check failure. %s is shutting down."}, PACKAGE_NAME));
    }
    // A directory held by another process is reported before anything else is started.
    return LockDataDirectories(true);
}

static bool LockDataDirectory(const fs::path& dir, bool probe_only)
{
    switch (util::LockDirectory(dir, ".lock", probe_only)) {
    case util::LockResult::ErrorWrite:
        return ReportInitError(tinyformat::formatBilingual(
            TranslatableFormat<1>{"Cannot write to directory '%s'; check permissions."}, PathToUtf8String(dir)));
    case util::LockResult::ErrorLock:
        return ReportInitError(tinyformat::formatBilingual(
            TranslatableFormat<2>{"Cannot obtain a lock on directory %s. %s is probably already running."},
            PathToUtf8String(dir), PACKAGE_NAME));
    case util::LockResult::Success:
        return true;
    }
    ASSERT_UNREACHABLE();
}

bool LockDataDirectories(bool probe_only)
{
    return LockDataDirectory(g_process_args.GetDataDirectory(true), probe_only) &&
           LockDataDirectory(g_process_args.GetBlocksDirectory(), probe_only);
}

bool InitLockDirectories()
{
    return LockDataDirectories(false);
}

fs::path PidFilePath(const ArgsManager& args)
{
    return ResolveConfigPath(args, args.GetPathOption("-pid", DEFAULT_PID_FILE), true);
}

bool WritePidFile(const ArgsManager& args)
{
    if (args.IsOptionNegated("-pid")) return true;
    const fs::path path{PidFilePath(args)};
    const auto report{[&](int err) {
        return ReportInitError(tinyformat::formatBilingual(TranslatableFormat<2>{"Unable to create the PID file '%s': %s"},
                                                           PathToUtf8String(path), SystemErrorText(err)));
    }};
    FILE* file{fsbridge::fopen(path, "w")};
    if (!file) return report(errno);
    // Every step is checked: a pid file that was not completely written is no pid file.
    const bool written{std::fprintf(file, "%d\n", static_cast<int>(getpid())) > 0 && std::fflush(file) == 0};
    const int write_error{errno};
    const bool closed{std::fclose(file) == 0};
    const int close_error{errno};
    if (!written || !closed) return report(!written ? write_error : close_error);
    g_pid_file_created = true;
    return true;
}

void RemovePidFile(const ArgsManager& args)
{
    if (!g_pid_file_created) return;
    const fs::path path{PidFilePath(args)};
    std::error_code error;
    if (!fs::remove(path, error)) {
        const std::string reason{error ? error.message() : "File does not exist"};
        LogWarning("Unable to remove PID file (%s): %s", PathToUtf8String(path), reason);
    }
}

bool InitNodeInterfaces(node::NodeContext&)
{
    // The chain and mining interfaces are created here once they exist.
    return true;
}

bool AppInitMain(node::NodeContext& node)
{
    const ArgsManager& args{*Assert(node.args)};
    if (!WritePidFile(args)) return false;
    if (!init::StartLogging(args)) return false;
    LogInfo("Using at most %i automatic connections (%i file descriptors available)\n", g_max_peer_connections,
            g_usable_descriptors);
    if (args.IsOptionSet("-datadir")) {
        const fs::path datadir{args.GetPathOption("-datadir")};
        if (!datadir.empty() && !datadir.is_absolute()) {
            std::error_code ec;
            LogWarning("Relative datadir option '%s' specified, which will be interpreted relative to the current working "
                       "directory '%s'. This is fragile, because if vessaro is started in the future from a different "
                       "location, it will be unable to locate the current data files. There could also be data loss if "
                       "vessaro is started while in a temporary directory.\n",
                       args.GetStringOption("-datadir", ""), PathToUtf8String(fs::current_path(ec)));
        }
    }
    if (!ValidateConsensusRules()) return false;
    if (!ValidateHostPortOptions(args)) return false;
    (void)node::ConfigureCacheSizes(args, g_enabled_block_filters);
    return true;
}

void InterruptNode(node::NodeContext& node)
{
    if (!node.args) return;
    // Every command starts before any is waited for; all finish while the node is still whole.
    std::vector<std::thread> commands;
    for (const std::string& cmd : node.args->GetAllValues("-shutdownnotify")) {
        commands.emplace_back(runCommand, cmd);
    }
    for (std::thread& t : commands) t.join();
}

void Shutdown(node::NodeContext& node)
{
    static std::mutex shutdown_mutex;
    std::unique_lock lock{shutdown_mutex, std::try_to_lock};
    if (!lock.owns_lock()) return;
    LogInfo("%s: In progress...\n", "Shutdown");
    const ArgsManager& args{*Assert(node.args)};
    util::RenameThread("shutoff");
    node.ecc_context.reset();
    node.kernel.reset();
    RemovePidFile(args);
    LogInfo("%s: done\n", "Shutdown");
}
