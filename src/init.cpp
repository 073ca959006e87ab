// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <init.h>
#include <init_connman.h>

#include <config/vessaro-config.h>

#include <addrman.h>
#include <banman.h>
#include <chain.h>
#include <chainparams.h>
#include <common/args.h>
#include <common/system.h>
#include <dbwrapper.h>
#include <httprpc.h>
#include <httpserver.h>
#include <index/base.h>
#include <index/blockfilterindex.h>
#include <index/coinstatsindex.h>
#include <index/txindex.h>
#include <init/common.h>
#include <interfaces/chain.h>
#include <interfaces/init.h>
#include <interfaces/node.h>
#include <kernel/context.h>
#include <key.h>
#include <logging.h>
#include <mapport.h>
#include <net.h>
#include <net_processing.h>
#include <connman.h>
#include <netgroup.h>
#include <node/caches.h>
#include <node/chainstate.h>
#include <node/chainstatemanager_args.h>
#include <node/mempool_args.h>
#include <mempool_chainstate.h>
#include <txmempool.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <node/kernel_notifications.h>
#include <node/mining.h>
#include <node/peerman_args.h>
#include <node/user_agent.h>
#include <node/warnings.h>
#include <node/interface_ui.h>
#include <node/mempool_persist.h>
#include <policy/fees.h>
#include <random.h>
#include <rest.h>
#include <rpc/blockchain.h>
#include <rpc/mempool.h>
#include <rpc/mining.h>
#include <rpc/register.h>
#include <rpc/fees.h>
#include <rpc/server.h>
#include <scheduler.h>
#include <sync.h>
#include <stats/rpc_stats.h>
#include <tinyformat.h>
#include <torcontrol.h>
#include <util/check.h>
#include <util/fs_helpers.h>
#include <util/strencodings.h>
#include <util/string.h>
#include <util/thread.h>
#include <util/run_command.h>
#include <util/syserror.h>
#include <util/threadnames.h>
#include <util/time.h>
#include <util/translation.h>
#include <validation.h>
#include <validationinterface.h>
#include <walletinitinterface.h>
#ifdef ENABLE_ZMQ
#include <zmq/zmqnotificationinterface.h>
#include <zmq/zmqrpc.h>
#endif

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include <unistd.h>

// Brings the node up, runs its periodic jobs and takes it down. AppInitMain drives the start in a
// fixed order: scheduler, validation signals, RPC, chain state, peer manager, indexes, a
// background thread for block import and the mempool, then networking. The parts live in the
// NodeContext and refer to one another by pointer or reference, so Shutdown has to end the users
// of a part before the part itself. A shutdown request ends the start early with a true result,
// and Shutdown copes with a half-built node by testing for null. InterruptNode belongs before
// Shutdown: it signals the threads that Shutdown then joins.
std::optional<util::SignalInterrupt> g_shutdown;

// What the node offers before its chain state is known. AppInitMain adds NODE_NETWORK once it sees
// an unpruned node with a single chain state.
ServiceFlagBits g_local_service_flags{static_cast<ServiceFlagBits>(NODE_WITNESS | NODE_NETWORK_LIMITED | NODE_BLAKE2B)};
// An ordered set, so a filter type that is asked for twice still gives one index in CreateIndexes.
std::set<BlockFilterType> g_enabled_block_filters;
int32_t g_usable_descriptors{0};
int32_t g_max_peer_connections{0};
int64_t g_peer_timeout_seconds{0};

// Set once WritePidFile has completed. RemovePidFile does nothing while it is false, so a start
// that failed before that point does not delete a pid file belonging to another process.
bool g_pid_file_created{false};

static const char* const DEFAULT_PID_FILE{"vessarod.pid"};

// Runs once per process, before anything that requests or tests a shutdown; a second call fails
// the assertion because the signal is process-wide. The context keeps a pointer into that
// optional, and the request function captures the context by reference, so the context has to
// outlive every holder of the function.
void InitContext(node::NodeContext& node)
{
    Assert(!g_shutdown);
    g_shutdown.emplace();
    node.args = &g_process_args;
    node.shutdown_signal = &*g_shutdown;
    node.shutdown_request = [&node] {
        if (!Assert(node.shutdown_signal)->Trigger()) return false;
        // Threads waiting for a new tip recheck the shutdown state.
        if (node.notifications) {
            // A waiter may have tested its condition but not yet gone to sleep. Taking the mutex
            // it holds during that gap makes sure the notification comes after it sleeps, so the
            // wake-up is not lost.
            LOCK(node.notifications->m_tip_mutex);
            node.notifications->m_tip_changed.notify_all();
        }
        return true;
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
    // The optional is empty until InitContext has run, and a signal that arrives before then is
    // dropped. The result is ignored because a handler cannot log.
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
    // Restartable system calls, such as reads and writes, resume after the handler has run instead
    // of failing with EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(signal, &sa, nullptr);
}

// Installed by InitBasicEnvironment as the new-handler, so a failed allocation ends the process
// instead of throwing std::bad_alloc through code that may be halfway through changing shared
// state.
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

namespace kernel {
// Stops at the first check that fails and returns its text; an empty result means that all of them
// passed.
std::optional<bilingual_str> RunSanityChecks(const Context&)
{
    // The database layer has no text of its own for a failed self-check.
    if (!DatabaseSanityCheck()) return Untranslated("\nDatabase sanity check failure. Aborting.");
    if (!CheckRandomSource()) return Untranslated("OS cryptographic RNG sanity check failure. Aborting.");
    return std::nullopt;
}
} // namespace kernel

bool InitSanityChecks(const kernel::Context& kernel)
{
    if (const auto error{kernel::RunSanityChecks(kernel)}) {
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
    // There is no default label, so with compiler warnings on, a LockResult value added later is
    // flagged here. A value that still gets through hits the assertion after the switch.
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

// Called twice during a start: InitSanityChecks only probes the locks, and InitLockDirectories
// passes false to take them. The blocks directory is locked separately because it can be set apart
// from the data directory. The second directory is not tried when the first one fails, so one
// error is reported.
bool LockDataDirectories(bool probe_only)
{
    return LockDataDirectory(g_process_args.GetDataDirectory(true), probe_only) &&
           LockDataDirectory(g_process_args.GetBlocksDirectory(), probe_only);
}

bool InitLockDirectories()
{
    return LockDataDirectories(false);
}

// Creation and removal each compute the path again through this function, so the arguments behind
// it must not change in between, or Shutdown would look for a different file.
fs::path PidFilePath(const ArgsManager& args)
{
    return ResolveConfigPath(args, args.GetPathOption("-pid", DEFAULT_PID_FILE), true);
}

bool WritePidFile(const ArgsManager& args)
{
    // "-pid=0" switches the pid file off as "-nopid" does, rather than naming a file "0".
    if (args.IsOptionNegated("-pid") || args.GetStringOption("-pid", "") == "0") return true;
    const fs::path path{PidFilePath(args)};
    const auto report{[&](int err) {
        return ReportInitError(tinyformat::formatBilingual(TranslatableFormat<2>{"Unable to create the PID file '%s': %s"},
                                                           PathToUtf8String(path), SystemErrorText(err)));
    }};
    FILE* file{fsbridge::fopen(path, "w")};
    if (!file) return report(errno);
    // Every step is checked: a pid file that was not completely written is no pid file.
    const bool written{std::fprintf(file, "%d\n", static_cast<int>(getpid())) > 0 && std::fflush(file) == 0};
    // errno is copied at once because the fclose that follows can overwrite it. The close runs
    // even after a failed write, so that the handle is released; when both fail, the write error
    // is reported as the earlier cause.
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
    // The call also returns false when the file is already gone, and then leaves the error code
    // empty; the warning tells the two cases apart. Neither one stops the shutdown.
    if (!fs::remove(path, error)) {
        const std::string reason{error ? error.message() : "File does not exist"};
        LogWarning("Unable to remove PID file (%s): %s", PathToUtf8String(path), reason);
    }
}

bool InitNodeInterfaces(node::NodeContext& node)
{
    node.chain = Assert(node.init)->makeChain();
    node.mining = Assert(node.init)->makeMining();
    return true;
}

namespace {

//! What the periodic check demands on top of the base reserve of HasFreeDiskSpace.
constexpr uint64_t PERIODIC_DISK_SPACE_ASK{50 << 20};
constexpr auto ENTROPY_INTERVAL{std::chrono::milliseconds{60'000}};
constexpr auto DISK_SPACE_CHECK_INTERVAL{std::chrono::milliseconds{300'000}};
// 1,048,576 bytes, the allowance given to the log limiter for each window of 3600 seconds.
constexpr uint64_t LOG_RATE_LIMIT_BYTES{1 << 20};
constexpr auto LOG_RATE_LIMIT_WINDOW{std::chrono::seconds{3600}};
constexpr auto BANLIST_DUMP_INTERVAL{std::chrono::milliseconds{900'000}};

// Runs on the scheduler thread every 300,000 ms, that is, every five minutes. Asking for 50 MiB on
// top of the base reserve lets the node begin an orderly shutdown, which still has to write its
// caches, before the disk is completely full.
void CheckDiskSpaceTask(node::NodeContext& node)
{
    if (HasFreeDiskSpace(Assert(node.args)->GetBlocksDirectory(), PERIODIC_DISK_SPACE_ASK)) return;
    LogError("Shutting down due to lack of disk space!\n");
    if (!Assert(node.shutdown_request)()) LogError("Failed to send shutdown signal after disk space check\n");
}

} // namespace

// The service thread holds a reference to the scheduler object, so node.scheduler may be reset
// only after Stop has ended that thread, which is the order Shutdown keeps. The periodic tasks
// capture the node by reference and share this single thread, so a slow task delays all the
// others.
void StartScheduler(node::NodeContext& node)
{
    Assert(!node.scheduler);
    node.scheduler = std::make_unique<CScheduler>();
    CScheduler& scheduler{*node.scheduler};
    scheduler.m_service_thread = std::thread{util::TraceThread, "scheduler", [&scheduler] { scheduler.ServiceQueue(); }};
    scheduler.scheduleEvery([] { AddPeriodicEntropy(); }, ENTROPY_INTERVAL);
    scheduler.scheduleEvery([&node] { CheckDiskSpaceTask(node); }, DISK_SPACE_CHECK_INTERVAL);
}

namespace {

void SetUpLogRateLimiting(const ArgsManager& args, CScheduler& scheduler)
{
    if (!args.GetBoolOption("-logratelimit", true)) {
        LogInfo("Log rate limiting disabled\n");
        return;
    }
    // The limiter is handed a scheduling function instead of the scheduler itself. That function
    // captures the scheduler by reference and may be called only while node.scheduler exists; the
    // work it schedules runs on the scheduler thread.
    GlobalLogger().SetRateLimiting(VXLog::LogRateLimiter::Create(
        [&scheduler](std::function<void()> fn, std::chrono::milliseconds interval) {
            scheduler.scheduleEvery(std::move(fn), interval);
        },
        LOG_RATE_LIMIT_BYTES, LOG_RATE_LIMIT_WINDOW));
}

// The order matters: the server is set up, the RPC and REST handlers are attached to it, and only
// then does it begin to take requests, so that no early request meets a path without a handler.
// AppInitMain calls this long before the chain state is loaded, so RPC callers meet the warm-up
// state first.
bool AppInitServers(node::NodeContext& node)
{
    const ArgsManager& args{*Assert(node.args)};
    if (!InitHTTPServer(*Assert(node.shutdown_signal))) return false;
    StartRPC();
    node.rpc_interruption_point = RPCInterruptionPoint;
    if (!StartHTTPRPC(&node, g_wallet_init.IsWalletBuilt())) return false;
    if (args.GetBoolOption("-rest", false)) StartREST(&node);
    StartHTTPServer();
    return true;
}

void RunStartupNotifyCommands(const ArgsManager& args)
{
    for (const std::string& cmd : args.GetAllValues("-startupnotify")) {
        // The thread gets its own copy of the command and is detached, so a slow command neither
        // delays the start nor depends on this loop's variables.
        std::thread{runCommand, cmd}.detach();
    }
}

void StartBackgroundTasks(node::NodeContext& node);
bool WaitForFirstTip(node::NodeContext& node);

} // namespace


namespace {

constexpr uint64_t GB_BYTES{1'000'000'000};
constexpr int64_t PRUNED_VERIFY_DEPTH_LIMIT{288};

void ShowCoinsReadError()
{
    g_node_ui_signals.ThreadSafeMessageBox(TranslateLiteral("Error reading from database, shutting down."), "",
                                           UiSignalInterface::STYLE_ERROR);
}

} // namespace

// Installed by InitAndLoadChainstate as the manager's hook. It can fire before StartConnman has
// finished, which is why AppInitMain looks at the number of chain states once more after that call
// and offers the service then.
void OnSnapshotValidated(node::NodeContext& node)
{
    // The blocks below the snapshot base are now validated and on disk: peers may ask for all of them.
    if (!Assert(node.chainman)->m_blockman.IsPruneMode()) {
        LogInfo("[snapshot] re-enabling NODE_NETWORK services\n");
        if (node.connman) node.connman->AddOfferedServices(NODE_NETWORK);
    }
    LogInfo("[snapshot] restarting indexes\n");
    // The old index instances must have no notification of the background chain left to handle.
    Assert(node.validation_signals)->SyncWithValidationInterfaceQueue();
    // Each index is stopped completely before it is initialized again, so that Initialize never
    // works beside a live sync thread. An index that cannot be restarted only causes a warning
    // here, whereas the same failure during start-up ends the node.
    for (BaseIndex* index : node.indexes) {
        index->InterruptSync();
        index->StopSync();
        if (!index->Initialize() || !index->StartBackgroundSync()) {
            LogWarning("[snapshot] Failed to restart index %s on snapshot chain", index->GetName());
        }
    }
}

namespace {

/** Builds the notifications and the chain-state manager, then loads and verifies the chain state. */
node::ChainstateLoadResult InitAndLoadChainstate(node::NodeContext& node, bool do_reindex, bool do_reindex_chainstate,
                                                 const kernel::CacheSizes& cache_sizes, const ArgsManager& args)
{
    using node::ChainstateLoadStatus;
    // LoadChainstateWithRetry may call this function twice, so whatever a failed first attempt
    // built is dropped before it is built again; on the first call the resets do nothing. No
    // outside holder is left dangling, because AppInitMain creates the peer manager and the
    // indexes only after the load has returned.
    node.notifications.reset();
    node.mempool.reset();
    node.chainman.reset();
    node.mempool_hooks.reset();
    const CChainParams& chainparams{CurrentChainParams()};

    Assert(!node.notifications);
    Assert(node.warnings);
    Assert(node.shutdown_request);
    node.notifications = std::make_unique<node::KernelNotifications>(node.shutdown_request, node.exit_status, *node.warnings);
    node::ReadNotificationOptions(args, *node.notifications);

    // The estimator is null on a node that refuses transactions from its peers. AppInitMain
    // creates the scheduler, the signals and the estimator before the load so that their pointers
    // can be handed over here.
    kernel::MemPoolOptions mempool_opts{
        .fee_estimator = node.fee_estimator.get(),
        .scheduler = node.scheduler.get(),
        .consistency_check_ratio = chainparams.DefaultConsistencyChecks() ? 1 : 0,
        .signals = node.validation_signals.get(),
    };
    // A refused argument aborts the process here instead of being reported as a start-up error, so
    // bad values have to be turned away before this point. The same holds for the two option sets
    // applied further down.
    Assert(node::ApplyArgsManOptions(args, chainparams, mempool_opts),
           "ApplyArgsManOptions(args, chainparams, mempool_opts)");
    Assert(!node.mempool);
    bilingual_str mempool_error;
    node.mempool = std::make_unique<CTxMemPool>(mempool_opts, mempool_error);
    // Rebuilding the databases would not cure a setting the mempool refuses, so the status is the
    // fatal one, for which LoadChainstateWithRetry offers no reindex.
    if (!mempool_error.empty()) return {ChainstateLoadStatus::LOAD_FAILURE_FATAL, mempool_error};
    node.mempool_hooks = std::make_unique<MempoolChainstateHooks>(*node.mempool);
    LogInfo("* Using %.1f MiB for in-memory UTXO set (plus up to %.1f MiB of unused mempool space)\n",
            cache_sizes.coins_cache_bytes * (1.0 / node::MiB), node.mempool->m_opts.size_limit_bytes * (1.0 / node::MiB));
    if (const std::optional<int64_t> lowmem{args.GetOptionalInt("-lowmem")}) {
        // Saturates: no value wraps into a small threshold (or into zero, which would disable the check).
        const uint64_t mib{static_cast<uint64_t>(std::max<int64_t>(0, *lowmem))};
        // With -lowmem=100 the threshold is 104,857,600 bytes. A value of -5 was raised to 0 above
        // and switches the check off, and anything over 2^44 - 1 MiB becomes the largest 64-bit
        // number.
        g_lowmem_threshold_bytes = mib > (std::numeric_limits<uint64_t>::max() / node::MiB) ? std::numeric_limits<uint64_t>::max()
                                                                                           : mib * node::MiB;
    }
    if (g_lowmem_threshold_bytes != 0) {
        LogInfo("* Flushing caches if available system memory drops below %s MiB\n", g_lowmem_threshold_bytes / node::MiB);
    }

    ChainstateManager::Options chainman_opts{
        .chainparams = chainparams,
        .datadir = args.GetDataDirectory(true),
        .notifications = *node.notifications,
        .signals = node.validation_signals.get(),
    };
    Assert(node::ApplyArgsManOptions(args, chainman_opts), "ApplyArgsManOptions(args, chainman_opts)");
    node::BlockManager::Options blockman_opts{
        .chainparams = chainparams,
        .blocks_dir = args.GetBlocksDirectory(),
        .notifications = *node.notifications,
        .block_tree_db_params = DBParams{
            .path = args.GetDataDirectory(true) / "blocks" / "index",
            .cache_bytes = cache_sizes.block_tree_db_bytes,
            .wipe_data = do_reindex,
        },
    };
    Assert(node::ApplyArgsManOptions(args, blockman_opts), "ApplyArgsManOptions(args, blockman_opts)");

    Assert(!node.chainman);
    // A database error may be cured by a rebuild, so it gets the plain failure status that leads
    // to the reindex question; any other exception is fatal. The database handler has to stand
    // first, since the general one would catch its exceptions too.
    try {
        node.chainman = std::make_unique<ChainstateManager>(*Assert(node.shutdown_signal), std::move(chainman_opts),
                                                            std::move(blockman_opts));
    } catch (const dbwrapper_error& e) {
        LogError("%s", e.what());
        return {ChainstateLoadStatus::LOAD_FAILURE, TranslateLiteral("Error opening block database")};
    } catch (const std::exception& e) {
        return {ChainstateLoadStatus::LOAD_FAILURE_FATAL,
                Untranslated(tinyformat::formatString("Failed to initialize ChainstateManager: %s", e.what()))};
    }
    ChainstateManager& chainman{*node.chainman};
    // The hooks were built before the manager existed and learn of it here, before any chain state
    // is loaded that might call them.
    node.mempool_hooks->SetChainstateManager(&chainman);
    // An interrupted load is not an error: LoadChainstateWithRetry returns true for it, and
    // AppInitMain then sees the signal and ends the start quietly.
    if (node.shutdown_signal->IsTriggered()) return {ChainstateLoadStatus::LOAD_INTERRUPTED, {}};
    chainman.m_snapshot_validated_hook = [&node] { OnSnapshotValidated(node); };

    node::ChainstateLoadOptions options;
    options.mempool = Assert(node.mempool_hooks.get(), "node.mempool.get()");
    // A full reindex wipes the block tree as well, through the block manager options above. With
    // -reindex-chainstate the block tree is kept and only the coins are wiped, to be rebuilt from
    // the blocks on disk.
    options.wipe_coins_db = do_reindex || do_reindex_chainstate;
    options.prune = chainman.m_blockman.IsPruneMode();
    options.verify_depth = args.GetIntOption("-checkblocks", 6);
    options.verify_level = args.GetIntOption("-checklevel", 3);
    // The presence of either option counts, not its value: -checkblocks=6 sets this flag although
    // 6 is also the default depth.
    options.full_verification_required = args.IsOptionSet("-checkblocks") || args.IsOptionSet("-checklevel");
    options.on_coins_read_error = ShowCoinsReadError;

    // Turns an exception that escapes a load step into a plain failure, so that a damaged database
    // leads to the rebuild question instead of ending the process. A result the step returns
    // itself passes through unchanged.
    const auto guarded{[](const std::function<node::ChainstateLoadResult()>& step) -> node::ChainstateLoadResult {
        try {
            return step();
        } catch (const std::exception& e) {
            LogError("%s\n", e.what());
            return {ChainstateLoadStatus::LOAD_FAILURE, TranslateLiteral("Error loading databases")};
        }
    }};
    g_node_ui_signals.ReportInitMessage(TranslatableLiteral{"Loading block index…"}.Translated());
    auto result{guarded([&] { return node::LoadChainstate(chainman, cache_sizes, options); })};
    if (result.first != ChainstateLoadStatus::LOAD_SUCCESS) return result;
    g_node_ui_signals.ReportInitMessage(TranslatableLiteral{"Verifying blocks…"}.Translated());
    // The default depth of 6 never gets here; it takes an explicit -checkblocks above 288. The
    // request is not refused, and the verification below still runs.
    if (chainman.m_blockman.m_have_pruned && options.verify_depth > PRUNED_VERIFY_DEPTH_LIMIT) {
        LogWarning("pruned datadir may not have more than %d blocks; only checking available blocks\n",
                   PRUNED_VERIFY_DEPTH_LIMIT);
    }
    result = guarded([&] { return node::VerifyLoadedChainstate(chainman, options); });
    if (result.first == ChainstateLoadStatus::LOAD_SUCCESS) LogInfo("Block index and chainstate loaded");
    return result;
}

} // namespace

// Loads the chain state and, after a failure that a rebuild may cure, tries once more with the
// databases wiped. True means either loaded or cut short by a shutdown, so the caller has to test
// the shutdown signal before it uses the chain state. The optional output tells whether a rebuild
// took place, by argument or by the retry; AppInitMain uses it to wipe the indexes as well.
bool LoadChainstateWithRetry(node::NodeContext& node, const kernel::CacheSizes& cache_sizes, bool* reindexed)
{
    using node::ChainstateLoadStatus;
    const ArgsManager& args{*Assert(node.args)};
    // For -reindex=auto this has to come out false: that mode loads normally first, and its text
    // is looked at again only after a failure.
    bool do_reindex{args.GetBoolOption("-reindex", false)};
    if (reindexed) *reindexed = do_reindex;
    const bool do_reindex_chainstate{args.GetBoolOption("-reindex-chainstate", false)};
    auto [status, error]{InitAndLoadChainstate(node, do_reindex, do_reindex_chainstate, cache_sizes, args)};
    // The correction works on a chain state that was loaded as it stood, not on one being rebuilt.
    // Its failure is turned into a load failure, so the block below offers a rebuild for it as for
    // any other.
    if (status == ChainstateLoadStatus::LOAD_SUCCESS && !do_reindex && !do_reindex_chainstate && !ShutdownRequested(node)) {
        bilingual_str repair_error;
        if (!node.chainman->GetActiveChainstate().CorrectRdtsInvalidBlocks(repair_error)) {
            status = ChainstateLoadStatus::LOAD_FAILURE;
            error = repair_error;
        }
    }
    // With -reindex already given, a second attempt would only repeat the first, so the error goes
    // straight to the report at the end. Fatal failures take the same way.
    if (status == ChainstateLoadStatus::LOAD_FAILURE && !do_reindex && !ShutdownRequested(node)) {
        bool rebuild{false};
        if (args.GetStringOption("-reindex", "0") == "auto") {
            LogInfo("Automatically running a reindex.\n");
            rebuild = true;
        } else if (TestOptionEnabled(args, "reindex_after_failure_noninteractive_yes")) {
            rebuild = true;
        } else {
            // A pruned node no longer has the old blocks from which the coins could be rebuilt, so
            // -reindex-chainstate is not suggested to it. The hint goes into the second text of
            // the question, the one meant for an interface that cannot ask.
            const std::string hint{args.GetIntOption("-prune", 0) != 0
                                       ? ".\nPlease restart with -reindex to recover."
                                       : ".\nPlease restart with -reindex or -reindex-chainstate to recover."};
            rebuild = g_node_ui_signals.ThreadSafeQuestion(
                error + Untranslated(".\n\n") + TranslateLiteral("Do you want to rebuild the databases now?"),
                error.original + hint, "", UiSignalInterface::STYLE_ERROR | UiSignalInterface::STYLE_BUTTON_ABORT);
            if (!rebuild) return false;
        }
        // A shutdown requested while the question was open (or just before the retry) wins over
        // the rebuild: clearing the signal here would lose that request.
        if (ShutdownRequested(node)) return true;
        if (!Assert(node.shutdown_signal)->Reset()) LogError("Internal error: failed to reset shutdown signal.\n");
        do_reindex = true;
        if (reindexed) *reindexed = true;
        std::tie(status, error) = InitAndLoadChainstate(node, do_reindex, do_reindex_chainstate, cache_sizes, args);
    }
    if (status != ChainstateLoadStatus::LOAD_SUCCESS && status != ChainstateLoadStatus::LOAD_INTERRUPTED) {
        return ReportInitError(error);
    }
    return true;
}

// The globals own the indexes, while node.indexes holds plain pointers to them for the loops
// elsewhere, so both have to be cleared together, as Shutdown does. Initialization happens here,
// but the sync threads start later in StartIndexBackgroundSync, after the block import. A wipe
// accompanies a rebuild of the chain databases, so that no index keeps records from before it.
bool CreateIndexes(node::NodeContext& node, const node::NodeCacheSizes& cache_sizes, bool wipe)
{
    const ArgsManager& args{*Assert(node.args)};
    // Every index owns a chain interface of its own over the node.
    const auto make_chain{[&node] { return interfaces::MakeChain(node); }};
    if (args.GetBoolOption("-txindex", false)) {
        g_transaction_index = std::make_unique<TxIndex>(make_chain(), cache_sizes.tx_index_bytes, /*f_memory=*/false,
                                                        wipe);
        node.indexes.push_back(g_transaction_index.get());
    }
    for (const BlockFilterType filter_type : g_enabled_block_filters) {
        (void)CreateBlockFilterIndex(make_chain, filter_type, cache_sizes.filter_index_bytes, /*f_memory=*/false, wipe);
        // The result of the creation is ignored because this lookup fails its assertion when no
        // index of the type exists.
        node.indexes.push_back(Assert(FindBlockFilterIndex(filter_type)));
    }
    if (args.GetBoolOption("-coinstatsindex", false)) {
        g_coin_statistics_index = std::make_unique<CoinStatsIndex>(make_chain(), /*n_cache_size=*/0,
                                                                   /*f_memory=*/false, wipe);
        node.indexes.push_back(g_coin_statistics_index.get());
    }
    for (BaseIndex* index : node.indexes) {
        if (!index->Initialize()) return false;
    }
    return true;
}

// Finds the unsynced index that has to start furthest back, checks once that the blocks from there
// to the tip are still on disk, and only then starts the sync threads. This way a missing block is
// reported before any index begins, rather than in the middle of a sync. It runs on the background
// thread, whose caller turns a false result into a fatal error.
bool StartIndexBackgroundSync(node::NodeContext& node)
{
    ChainstateManager& chainman{*Assert(node.chainman)};
    if (node.indexes.empty()) return true;
    const BaseIndex* start_index{nullptr};
    const CBlockIndex* start_block{nullptr};
    for (const BaseIndex* index : node.indexes) {
        const IndexSyncSummary summary{index->GetSyncSummary()};
        if (summary.synced) continue;
        const CBlockIndex* block;
        {
            LOCK(cs_main);
            const IndexedChain& chain{chainman.ChainstateForIndexing().m_chain};
            block = chainman.m_blockman.LookupBlockIndex(summary.best_block_hash);
            // An index whose best block was reorganised away needs blocks from the last one it
            // shares with the chain. If it stopped at height 105 on a branch that left the chain
            // at 100, the block taken is the one at 100.
            if (!chain.Contains(block)) block = chain.ForkPoint(block);
        }
        // Keeps the lowest start: indexes at heights 700, 500 and 600 leave 500. A null block
        // counts as lower than any height. The last comparison can use start_block without a test,
        // because a null one ends the loop in the same round that stores it.
        if (!start_index || !block || block->nHeight < start_block->nHeight) {
            start_index = index;
            start_block = block;
        }
        // An index that starts from genesis needs every block; nothing older can be asked for.
        if (!block) break;
    }
    if (start_index) {
        LOCK(cs_main);
        const IndexedChain& chain{chainman.ChainstateForIndexing().m_chain};
        // Without a start block the index needs the whole chain, so the check reaches down to
        // genesis.
        const CBlockIndex* lower{start_block ? start_block : chainman.ActiveChain().Genesis()};
        Assert(lower, "start_block");
        if (chain.Tip() && !chainman.m_blockman.HasBlockDataDownTo(*chain.Tip(), *lower)) {
            return ReportInitError(tinyformat::formatBilingual(
                TranslatableFormat<2>{"Index \"%s\" needs block data that has been pruned.\nRestart with -reindex to "
                                      "rebuild (re-downloading the entire blockchain), or %s to disable."},
                start_index->GetName(), start_index->DisableOptionHint()));
        }
    }
    for (BaseIndex* index : node.indexes) {
        if (!index->StartBackgroundSync()) return false;
    }
    return true;
}

// Makes two checks of different weight: a directory without even the base reserve ends the start,
// while too little room for the block files still to come only gives a warning. AppInitMain calls
// it after pruning, so that space just freed is counted.
bool CheckStartupDiskSpace(const node::NodeContext& node)
{
    const ArgsManager& args{*Assert(node.args)};
    for (const fs::path& dir : {args.GetDataDirectory(true), args.GetBlocksDirectory()}) {
        if (!HasFreeDiskSpace(dir, 0)) {
            return ReportInitError(tinyformat::formatBilingual(TranslatableFormat<1>{"Error: Disk space is low for %s"},
                                                               QuotedPathForMessage(dir)));
        }
    }
    const ChainstateManager& chainman{*Assert(node.chainman)};
    const int height{WITH_LOCK(cs_main, return chainman.ActiveHeight())};
    // The block tree was opened for a rebuild by -reindex or by the retry after a failed load
    // (which the arguments do not show): its block files are already on disk.
    const bool reindex{chainman.m_blockman.GetOptions().block_tree_db_params.wipe_data};
    // A chain above height 1 already has block files that take up space, so measuring the full
    // estimate against what is free would ask for too much. The same goes for a rebuild from files
    // on disk.
    if (reindex || args.GetBoolOption("-reindex-chainstate", false) || height > 1) return true;
    // An assumed size of 500 gives 500,000,000,000 bytes. A prune target of 5,000,000,001 bytes
    // would lower the need to that figure, which the warning rounds up to 6 GB.
    uint64_t needed{chainman.GetParams().AssumedBlockchainSize() * GB_BYTES};
    if (chainman.m_blockman.IsPruneMode()) needed = std::min(needed, chainman.m_blockman.GetOptions().prune_target_bytes);
    if (!HasFreeDiskSpace(args.GetBlocksDirectory(), needed)) {
        ReportInitWarning(tinyformat::formatBilingual(
            TranslatableFormat<2>{"Disk space for %s may not accommodate the block files. Approximately %u GB of data will be stored in this directory."},
            QuotedPathForMessage(args.GetBlocksDirectory()), (needed + GB_BYTES - 1) / GB_BYTES));
    }
    return true;
}

namespace {

void RunBlockNotifyCommands(const std::vector<std::string>& commands, SynchronizationState state, const CBlockIndex* block)
{
    // Blocks connected during a reindex or the initial download are passed over; otherwise a
    // process would be launched for every block of the chain.
    if (state != SynchronizationState::POST_INIT || !block) return;
    const std::string hash{Assert(block->phashBlock) ? block->GetBlockHash().GetHex() : ""};
    // Each command is taken by value because the placeholder is replaced in place; the configured
    // text stays intact for the next block.
    for (std::string command : commands) {
        ReplaceAllMatches(command, "%s", hash);
        // Nobody waits for the command, so when two blocks arrive in quick succession their
        // commands may overlap or finish in the other order.
        std::thread{runCommand, command}.detach();
    }
}

void StartBackgroundTasks(node::NodeContext& node)
{
    const ArgsManager& args{*Assert(node.args)};
    if (args.IsOptionSet("-blocknotify")) {
        g_node_ui_signals.ConnectNotifyBlockTip(
            [commands = args.GetAllValues("-blocknotify")](SynchronizationState state, const CBlockIndex* block) {
                RunBlockNotifyCommands(commands, state, block);
            });
    }
    std::vector<fs::path> import_files;
    for (const std::string& file : args.GetAllValues("-loadblock")) import_files.push_back(PathFromUtf8String(file));

    ChainstateManager& chainman{*Assert(node.chainman)};
    Assert(!node.background_init_thread.joinable());
    // The import comes first, so that the index check sees the final block files and the stored
    // transactions are checked against an up-to-date tip. The thread captures the node, the
    // manager and the arguments by reference, and Shutdown joins it before it releases any of
    // them; the file list is copied because it is local to this function.
    node.background_init_thread = std::thread{util::TraceThread, "initload", [&node, &chainman, &args, import_files] {
        node::ImportBlocks(chainman.Storage(), import_files);
        WITH_LOCK(cs_main, chainman.UpdateIBDStatus());
        if (args.GetBoolOption("-stopafterblockimport", false)) {
            LogInfo("Stopping after block import\n");
            if (!Assert(node.shutdown_request)()) LogError("Failed to send shutdown signal after finishing block import\n");
            // Leaving here skips the mempool load and its mark, so Shutdown does not overwrite the
            // stored mempool with an empty one. The return after a failed index start has the same
            // effect.
            return;
        }
        if (!StartIndexBackgroundSync(node)) {
            // AppInitMain has moved on and cannot be handed a false result, so the failure goes
            // through the notifications.
            chainman.GetNotifications().fatalError(TranslateLiteral("Failed to start indexes, shutting down.."));
            return;
        }
        if (node.mempool) {
            // With persistence switched off an empty path stands for having no file. The load is
            // still marked below, but Shutdown asks about persistence again before it writes
            // anything.
            const fs::path path{node::IsMempoolPersistenceEnabled(args) ? node::MempoolFilePath(args) : fs::path{}};
            (void)node::LoadMempool(*node.mempool, path, chainman.GetActiveChainstate(),
                                    node::ImportMempoolOptions{.apply_priority_deltas = true});
            // Only a load that ran to its end may be written back over the file at shutdown.
            node.mempool->MarkLoadAttempted(!chainman.m_interrupt.IsTriggered());
        }
    }};
}

//! How soon a wait of start-up sees a shutdown that a signal asked for.
constexpr std::chrono::milliseconds SHUTDOWN_POLL_INTERVAL{100};

/** Waits until the first tip is known; false when a shutdown was requested first. */
bool WaitForFirstTip(node::NodeContext& node)
{
    node::KernelNotifications& notifications{*Assert(node.notifications)};
    WAIT_LOCK(notifications.m_tip_mutex, lock);
    const auto ready{[&]() EXCLUSIVE_LOCKS_REQUIRED(notifications.m_tip_mutex) {
        return notifications.GetTipHash().has_value() || ShutdownRequested(node);
    }};
    // A signal handler can only set the shutdown flag, and until start-up ends no thread turns
    // that into a wake-up: the wait looks at the flag again at short intervals.
    while (!ready()) notifications.m_tip_changed.wait_for(lock, SHUTDOWN_POLL_INTERVAL);
    // Both conditions may have come true together; a shutdown request then wins, although a tip is
    // known.
    return !ShutdownRequested(node);
}

} // namespace


//! The kernel-family key both expiry warnings share, so the later one replaces the earlier.
constexpr node::WarningKey SOFTWARE_EXPIRY_WARNING{node::WarningKey::Family::KERNEL, 4};

void WarnSoftwareExpiresSoon(node::NodeContext& node)
{
    const bilingual_str message{tinyformat::formatBilingual(
        TranslatableFormat<1>{"This software expires soon, and may fall out of consensus. Before %s, you must choose to upgrade or override this expiration."},
        FormatIsoDate(g_software_expiry_time))};
    Assert(node.notifications)->SetKernelWarning(SOFTWARE_EXPIRY_WARNING, message, /*update=*/false);
    g_node_ui_signals.ThreadSafeMessageBox(message, "Warning", UiSignalInterface::STYLE_ICON_WARNING | UiSignalInterface::STYLE_BUTTON_OK);
}

void WarnSoftwareExpired(node::NodeContext& node)
{
    const bilingual_str message{TranslateLiteral(
        "This software is expired, and may be out of consensus. You must choose to upgrade or override this expiration.")};
    Assert(node.notifications)->SetKernelWarning(SOFTWARE_EXPIRY_WARNING, message, /*update=*/true);
    g_node_ui_signals.ThreadSafeMessageBox(message, "Error", UiSignalInterface::STYLE_ICON_ERROR | UiSignalInterface::STYLE_BUTTON_OK);
}

namespace {

// 28 days, or 2,419,200 seconds.
constexpr int64_t EXPIRY_WARNING_LEAD_SECONDS{28 * 24 * 60 * 60};

} // namespace

// An expiry time of zero or less means that there is none, and nothing is scheduled. The tasks
// capture the node by reference and run on the scheduler thread, which Shutdown stops before the
// notifications they use can go.
void ScheduleSoftwareExpiryWarnings(node::NodeContext& node)
{
    if (g_software_expiry_time <= 0) return;
    CScheduler& scheduler{*Assert(node.scheduler)};
    // With 30 days left, the first warning comes after 2 days (172,800 seconds) and the second
    // after 30. Once the expiry time has passed, the lower bounds of 1 and 2 seconds apply, so the
    // expired warning still comes after the other and is the one that remains.
    const int64_t soon{std::max<int64_t>(1, g_software_expiry_time - NodeTimeSeconds() - EXPIRY_WARNING_LEAD_SECONDS)};
    scheduler.ScheduleAfterDelay([&node] { WarnSoftwareExpiresSoon(node); }, std::chrono::seconds{soon});
    const int64_t expired{std::max<int64_t>(2, g_software_expiry_time - NodeTimeSeconds())};
    scheduler.ScheduleAfterDelay([&node] { WarnSoftwareExpired(node); }, std::chrono::seconds{expired});
}


namespace {
constexpr auto POST_SYNC_CHECK_INTERVAL{std::chrono::seconds{30}};
//! The active height at the previous post-sync check; -1 before the first.
int32_t g_post_sync_last_height GUARDED_BY(cs_main){-1};
} // namespace

// Schedules itself again every 30 seconds until the initial download is over, the height has stood
// still since the previous check and no peer is delivering blocks. It then writes the chain state
// once and does not come back. AppInitMain schedules it only when the node starts in initial
// download. The whole check holds cs_main, so the height cannot change between the test and the
// flush.
void SyncCoinsTipAfterChainSync(node::NodeContext& node)
{
    LOCK(cs_main);
    ChainstateManager& chainman{*Assert(node.chainman)};
    const auto reschedule{[&node] {
        Assert(node.scheduler)->ScheduleAfterDelay([&node] { SyncCoinsTipAfterChainSync(node); }, POST_SYNC_CHECK_INTERVAL);
    }};
    if (chainman.IsInInitialBlockDownload()) {
        LogDebug(VXLog::LogFlags::COINDB, "Node is still in IBD, rescheduling post-IBD chainstate disk sync...\n");
        reschedule();
        return;
    }
    const int32_t height{chainman.ActiveHeight()};
    // The first check after the download compares with the initial -1 and therefore never passes.
    // If it stores height 800000 and the next check finds 800000 again, that second one may go on
    // to flush.
    if (height != g_post_sync_last_height) {
        LogDebug(VXLog::LogFlags::COINDB, "Chain height updated since last check, rescheduling post-IBD chainstate disk sync...\n");
        g_post_sync_last_height = height;
        reschedule();
        return;
    }
    if (node.peerman && node.peerman->GetBlockDownloadPeerCount() > 0) {
        LogDebug(VXLog::LogFlags::COINDB, "Still downloading blocks from peers, rescheduling post-IBD chainstate disk sync...\n");
        reschedule();
        return;
    }
    LogDebug(VXLog::LogFlags::COINDB, "Finished syncing to tip, syncing chainstate to disk\n");
    Chainstate& chainstate{chainman.GetActiveChainstate()};
    // Reaching the cache checks both coins views first, with the texts this flush reports them by.
    (void)chainstate.CoinsTip();
    // A full flush that keeps the cache warm: block files and block index go first, so that the coins
    // never name a block the stored index lacks, whenever the process dies.
    BlockValidationState state;
    // A failure is only logged; the function does not schedule another attempt, and the forced
    // flushes in Shutdown write the coins in any case.
    if (!chainstate.FlushStateToDisk(state, FlushStateMode::FORCE_SYNC)) {
        LogError("Failed to write the coins cache to disk after the initial download\n");
    }
}

// False means the start failed; true means it completed or was cut short by a shutdown request, so
// the caller has to look at the signal to tell these apart. Nothing is torn down here on an early
// return: the parts built so far stay in the node for Shutdown to release. Many steps rely on
// earlier ones, so moving one means checking what it takes pointers to.
bool AppInitMain(node::NodeContext& node, interfaces::BlockAndHeaderTipInfo* tip_info)
{
    const ArgsManager& args{*Assert(node.args)};
    const std::string upload_target_text{args.GetStringOption("-maxuploadtarget", "0M")};
    // Parsed before everything else, so that a bad value ends the start before the pid file is
    // written or a thread runs. The number itself is needed only near the end, by StartConnman.
    const std::optional<uint64_t> upload_target{ParseByteCount(upload_target_text, 1 << 20)};
    if (!upload_target) {
        return ReportInitError(tinyformat::formatBilingual(TranslatableFormat<1>{"Unable to parse -maxuploadtarget: '%s'"},
                                                           upload_target_text));
    }
    if (!WritePidFile(args)) return false;
    if (!init::StartLogging(args)) return false;
    LogInfo("Using at most %i automatic connections (%i file descriptors available)\n", g_max_peer_connections,
            g_usable_descriptors);
    if (args.IsOptionSet("-datadir")) {
        const fs::path datadir{args.GetPathOption("-datadir")};
        if (!datadir.empty() && !datadir.is_absolute()) {
            // This form of the call does not throw when the working directory cannot be
            // determined; the warning then shows an empty path.
            std::error_code ec;
            LogWarning("Relative datadir option '%s' specified, which will be interpreted relative to the current working "
                       "directory '%s'. This is fragile, because if vessaro is started in the future from a different "
                       "location, it will be unable to locate the current data files. There could also be data loss if "
                       "vessaro is started while in a temporary directory.\n",
                       args.GetStringOption("-datadir", ""), PathToUtf8String(fs::current_path(ec)));
        }
    }

    // Comes before the other parts because the log limiter, the validation signals and the fee
    // estimator all hand work to the scheduler.
    StartScheduler(node);
    SetUpLogRateLimiting(args, *node.scheduler);

    Assert(!node.validation_signals);
    // Events queued here are delivered one after another on the scheduler thread, so a slow
    // listener does not hold up the thread that validates blocks.
    node.validation_signals = std::make_unique<ValidationSignals>(std::make_unique<SerialTaskRunner>(*node.scheduler));

    g_wallet_init.Construct(node);
    g_node_ui_signals.InitWallet();

    if (!ValidateConsensusRules()) return false;
    // The control commands are part of the command table itself; the other groups follow in a
    // fixed order, the ZMQ commands last.
    RegisterBlockchainRPCs(g_rpc_command_table, g_wallet_init.BlockchainTableCommand());
    RegisterFeeRPCs(g_rpc_command_table);
    RegisterMempoolRPCs(g_rpc_command_table);
    RegisterMiningRPCs(g_rpc_command_table);
    RegisterNodeRPCs(g_rpc_command_table);
    RegisterNetRPCs(g_rpc_command_table);
    RegisterOutputScriptRPCs(g_rpc_command_table);
    RegisterRawTransactionRPCs(g_rpc_command_table);
    RegisterSignMessageRPCs(g_rpc_command_table);
    RegisterSignerRPCs(g_rpc_command_table);
    RegisterTxoutProofRPCs(g_rpc_command_table);
    RegisterStatsRPCs(g_rpc_command_table);
    for (const auto& client : node.chain_clients) client->registerRpcs();
#ifdef ENABLE_ZMQ
    RegisterZMQRPCs(g_rpc_command_table);
#endif
    if (!ValidateHostPortOptions(args)) return false;
    if (!InitReachableNetworks(args)) return false;

    // The command table is filled before the server starts, so request threads never read it while
    // it is being built. The warm-up text is connected first as well, so that the earliest callers
    // already get the current progress message.
    if (args.GetBoolOption("-server", false)) {
        g_node_ui_signals.ConnectInitMessage(SetRPCWarmupStatus);
        if (!AppInitServers(node)) {
            return ReportInitError(TranslateLiteral("Unable to start HTTP server. See debug log for details."));
        }
    }
    // Wallets are verified ahead of the long chain load, so that a bad one is found early. Loading
    // them waits for LoadChainClients, when the chain state exists.
    if (!VerifyChainClients(node)) return false;

    g_listen_enabled = args.GetBoolOption("-listen", true);
    g_discover_enabled = args.GetBoolOption("-discover", true);

    PeerManager::Options peerman_opts{};
    if (auto result{node::ApplyArgsManOptions(args, peerman_opts)}; !result) {
        return ReportInitError(util::ErrorString(result));
    }

    if (!InitPeerComponents(node)) return false;
    // A node that ignores incoming transactions sees too few to estimate from: it keeps no estimator.
    if (!peerman_opts.refuse_peer_txs) {
        Assert(!node.fee_estimator);
        const bool read_stale{args.GetBoolOption("-acceptstalefeeestimates", false)};
        node.fee_estimator = std::make_unique<CBlockPolicyEstimator>(FeeEstimatesPath(args), read_stale);
        // The periodic task and the signals both keep this plain pointer. Shutdown therefore stops
        // the scheduler and unregisters the estimator before it destroys it.
        CBlockPolicyEstimator* fee_estimator{node.fee_estimator.get()};
        node.scheduler->scheduleEvery([fee_estimator] { (void)fee_estimator->FlushFeeEstimates(); },
                                      std::chrono::milliseconds{CBlockPolicyEstimator::FEE_FLUSH_INTERVAL_MS});
        node.validation_signals->RegisterValidationInterface(fee_estimator);
    }

    // The user agent is announced by the peer manager once it joins the node.
    const std::optional<std::string> user_agent{BuildUserAgent(args)};
    if (!user_agent) return false;
    node::SetNodeUserAgent(*user_agent);
    if (!InitProxies(args)) return false;

#ifdef ENABLE_ZMQ
    // The reader takes the validation lock only to find the block's position, so a slow disk read
    // never holds up validation.
    g_zmq_interface = CZMQNotificationInterface::Create([&node](std::vector<std::byte>& block, const CBlockIndex& index) {
        // Stays at its null default when the block's data is not on disk.
        FlatFilePos pos;
        {
            LOCK(cs_main);
            if (index.nStatus & BLOCK_HAVE_DATA) pos = FlatFilePos{index.nFile, index.nDataPos};
        }
        // The manager is looked up at the time of the call because it does not exist yet when this
        // function is made, and a retried load replaces it.
        return Assert(node.chainman, "chainman")->m_blockman.ReadRawBlock(block, pos, false);
    });
    if (g_zmq_interface) node.validation_signals->RegisterValidationInterface(g_zmq_interface.get());
#endif

    const node::NodeCacheSizes cache_sizes{node::ConfigureCacheSizes(args, g_enabled_block_filters)};
    bool reindexed{false};
    if (!LoadChainstateWithRetry(node, cache_sizes.kernel, &reindexed)) return false;
    if (ShutdownRequested(node)) {
        LogInfo("Shutdown requested. Exiting.\n");
        return true;
    }
    ChainstateManager& chainman{*Assert(node.chainman)};

    Assert(!node.peerman);
    // Built only after the load has ended, because it is given references to the manager and the
    // mempool, and a retry would have replaced both.
    node.peerman = PeerManager::make(*node.connman, *node.addrman, node.banman.get(), chainman, *node.mempool,
                                     *node.warnings, peerman_opts);
    node.validation_signals->RegisterValidationInterface(node.peerman.get());

    if (!CreateIndexes(node, cache_sizes, reindexed)) return false;
    if (!LoadChainClients(node)) return false;

    if (!chainman.m_blockman.IsPruneMode()) {
        // A snapshot chain state found on disk lacks the blocks below its base until the
        // background chain state has validated them: peers must not be told otherwise.
        if (chainman.GetAll().size() > 1) {
            LogInfo("Running node in NODE_NETWORK_LIMITED mode until snapshot background sync completes\n");
        } else {
            LogInfo("Setting NODE_NETWORK in non-prune mode");
            // Set ahead of StartConnman. Once the connection manager runs, an added service has to
            // go through AddOfferedServices, as happens further down.
            g_local_service_flags = static_cast<ServiceFlagBits>(g_local_service_flags | NODE_NETWORK);
        }
    } else if (chainman.m_blockman.m_files_indexed) {
        // A smaller target than the last run's, or block files left from before pruning, take
        // effect now rather than at the next block.
        LOCK(cs_main);
        for (Chainstate* chainstate : chainman.GetAll()) {
            g_node_ui_signals.ReportInitMessage(TranslatableLiteral{"Pruning blockstore…"}.Translated());
            chainstate->PruneAndFlush();
        }
    }
    // Follows the pruning above, so that the space it freed counts as free.
    if (!CheckStartupDiskSpace(node)) return false;

    // Has to precede the wait for the first tip: with an empty data directory, it is the import on
    // this thread that produces that tip.
    StartBackgroundTasks(node);
    if (!WaitForFirstTip(node)) {
        LogInfo("Shutdown requested. Exiting.\n");
        return true;
    }
    int best_height;
    int64_t best_time;
    {
        // The tip's height and time are copied out under one lock, so that the values used below
        // belong to the same block without cs_main being held any longer.
        LOCK(cs_main);
        const CBlockIndex& tip{*Assert(chainman.ActiveTip())};
        LogInfo("block tree size = %u\n", chainman.m_blockman.m_block_index.size());
        best_height = tip.nHeight;
        best_time = tip.nTime;
        if (tip_info) {
            tip_info->block_height = tip.nHeight;
            tip_info->block_time = tip.nTime;
            tip_info->verification_progress = chainman.GuessVerificationProgress(&tip);
            // Without a best header, the caller's header fields are left as they were.
            if (const CBlockIndex* header{chainman.m_best_header}) {
                tip_info->header_height = header->nHeight;
                tip_info->header_time = header->nTime;
            }
        }
    }
    LogInfo("nBestHeight = %d\n", best_height);
    if (node.peerman) node.peerman->SetBestBlock(best_height, std::chrono::seconds{best_time});

    StartMapPort(args.GetBoolOption("-upnp", false), args.GetBoolOption("-natpmp", true));

    // Peers come in only now, when the first tip is known and the peer manager has been told its
    // height and time.
    if (!StartConnman(node, *upload_target)) return false;
    // Background validation of a snapshot may have ended since the service decision above; the
    // start has just taken the services from the options.
    if (!chainman.m_blockman.IsPruneMode() && WITH_LOCK(cs_main, return chainman.GetAll().size() == 1)) {
        node.connman->AddOfferedServices(NODE_NETWORK);
    }

    // RPC calls are answered from here on; until this point they are refused with the latest
    // progress message.
    FinishRPCWarmup();
    g_node_ui_signals.ReportInitMessage(TranslatableLiteral{"Done loading"}.Translated());
    ScheduleSoftwareExpiryWarnings(node);
    for (const auto& client : node.chain_clients) client->startWallets(*node.scheduler);
    if (node.banman) {
        BanMan& banman{*node.banman};
        // The task keeps a reference to the ban manager; Shutdown stops the scheduler before it
        // releases that object. At 900,000 ms the list is written every 15 minutes.
        node.scheduler->scheduleEvery([&banman] { banman.DumpBanlist(); }, BANLIST_DUMP_INTERVAL);
        banman.SetScheduler(*node.scheduler);
    }
    node.peerman->StartScheduledTasks(*node.scheduler);
    RunStartupNotifyCommands(args);
    if (chainman.IsInInitialBlockDownload()) {
        node.scheduler->ScheduleAfterDelay([&node] { SyncCoinsTipAfterChainSync(node); }, POST_SYNC_CHECK_INTERVAL);
    }
    return true;
}

namespace {

/** One -shutdownnotify command's thread and whether it has ended. */
struct NotifyCommandRun {
    std::string command;
    std::thread thread;
    // Guards only the flag. The command is set before the thread starts and not changed
    // afterwards, and the thread handle is touched only by the function that waits.
    Mutex mutex;
    std::condition_variable_any ended_cv;
    bool ended GUARDED_BY(mutex){false};
};

} // namespace

void RunShutdownNotifyCommands(const ArgsManager& args)
{
    // Every command starts before any is waited for, so they all run while the node is still whole.
    std::vector<std::shared_ptr<NotifyCommandRun>> runs;
    for (const std::string& command : args.GetAllValues("-shutdownnotify")) {
        auto run{std::make_shared<NotifyCommandRun>()};
        run->command = command;
        // The thread shares the record: one left behind may end after this function has returned.
        run->thread = std::thread{[run] {
            runCommand(run->command);
            LOCK(run->mutex);
            run->ended = true;
            run->ended_cv.notify_all();
        }};
        runs.push_back(std::move(run));
    }
    // One limit from the start for all of them, on the node clock, so that tests can move it.
    const auto deadline{NodeClock::now() + SHUTDOWN_NOTIFY_LIMIT};
    // The shared deadline bounds the wait for all commands together. If the first one uses up the
    // whole limit, each of the others is looked at once without waiting, then joined if it has
    // ended and detached if not.
    for (const auto& run : runs) {
        bool ended;
        {
            WAIT_LOCK(run->mutex, lock);
            // Short real waits: a moved mock time is seen within one of them.
            while (!run->ended && NodeClock::now() < deadline) run->ended_cv.wait_for(lock, std::chrono::milliseconds{100});
            ended = run->ended;
        }
        if (ended) {
            // A std::thread that is destroyed while still joinable terminates the process, so each
            // one must be joined or detached. Joining takes next to no time here, as the thread
            // sets the flag in its last steps.
            run->thread.join();
        } else {
            LogWarning("-shutdownnotify command still running after %d seconds, shutdown goes on without it: %s",
                       SHUTDOWN_NOTIFY_LIMIT.count(), run->command);
            run->thread.detach();
        }
    }
}

// First phase of a shutdown: it tells the threads to stop without joining them, so that they wind
// down side by side while Shutdown does the joining. The notify commands go first because they may
// still want to query the running node, and they can hold this function up to their time limit.
// The null tests allow for a start that failed early.
void InterruptNode(node::NodeContext& node)
{
    if (node.args) RunShutdownNotifyCommands(*node.args);
    if (node.notifications) {
        // Wakes threads that wait for a new tip, so that they test the shutdown state instead of
        // sleeping on.
        LOCK(node.notifications->m_tip_mutex);
        node.notifications->m_tip_changed.notify_all();
    }
    InterruptHTTPServer();
    InterruptHTTPRPC();
    InterruptRPC();
    InterruptREST();
    InterruptTorControl();
    InterruptMapPort();
    if (node.connman) node.connman->InterruptAll();
    for (BaseIndex* index : node.indexes) index->InterruptSync();
}

bool VerifyChainClients(node::NodeContext& node)
{
    // The first refusal ends the start; the client has reported why.
    for (const auto& client : node.chain_clients) {
        if (!client->verifyWallets()) return false;
    }
    return true;
}

bool LoadChainClients(node::NodeContext& node)
{
    for (const auto& client : node.chain_clients) {
        if (!client->loadWallets()) return false;
    }
    return true;
}

void StopChainClients(node::NodeContext& node)
{
    // Every client writes its state out before any goes away.
    for (const auto& client : node.chain_clients) client->flushWallets();
    for (auto& client : node.chain_clients) {
        try {
            client->stopWallets();
        } catch (const std::exception& e) {
            LogDebug(VXLog::IPC, "Chain client did not disconnect cleanly: %s", e.what());
            // The slot stays in the vector as a null pointer until Shutdown clears the list, so no
            // loop that calls every client may run after this function.
            client.reset();
        }
    }
}

// Has to work after a start that failed at any point, hence the null tests throughout. The order
// is: stop what brings in new work, join the threads, save the mempool and the fee estimates,
// write the chain state, deliver the last notifications, and then destroy the objects.
void Shutdown(node::NodeContext& node)
{
    static std::mutex shutdown_mutex;
    // A second caller that arrives while a shutdown is running returns at once instead of waiting
    // for it. The lock is released at the end, so a later call runs again and finds the parts
    // already null.
    std::unique_lock lock{shutdown_mutex, std::try_to_lock};
    if (!lock.owns_lock()) return;
    LogInfo("%s: In progress...\n", "Shutdown");
    const ArgsManager& args{*Assert(node.args)};
    util::RenameThread("shutoff");
    if (node.mempool) node.mempool->BumpTransactionsUpdated(1);

    // Request handlers reach into the wallets, the mempool and the chain state, so the servers
    // stop before any of these is touched.
    StopHTTPRPC();
    StopREST();
    StopRPC();
    StopHTTPServer();
    StopChainClients(node);
    StopMapPort();
    if (node.peerman && node.validation_signals) node.validation_signals->UnregisterValidationInterface(node.peerman.get());
    if (node.connman) {
        // The network threads work on the peer objects, so they have to end before StopNodes
        // disposes of those.
        node.connman->JoinThreads();
        node.connman->StopNodes();
    }
    StopTorControl();

    // This thread uses the mempool, the manager and the indexes and must end before any of them
    // goes. The test covers a start that failed before the thread was launched.
    if (node.background_init_thread.joinable()) node.background_init_thread.join();
    // Tasks still queued are dropped: everything they would touch is about to go away.
    if (node.scheduler) node.scheduler->Stop();
    // Users go before what they use: the peer manager was built on the connection manager, the
    // address manager and the ban manager.
    node.peerman.reset();
    node.connman.reset();
    node.banman.reset();
    node.addrman.reset();
    node.netgroupman.reset();

    // With the peers and the servers gone, no new transaction can arrive during the dump, and the
    // mempool and the chain state are still whole.
    if (node.mempool && node.mempool->WasLoadAttempted() && node::IsMempoolPersistenceEnabled(args)) {
        // Failures are logged by the writer; the shutdown goes on.
        (void)node::DumpMempool(*node.mempool, node::MempoolFilePath(args));
    }
    if (node.fee_estimator) {
        node.fee_estimator->FlushAll();
        if (node.validation_signals) node.validation_signals->UnregisterValidationInterface(node.fee_estimator.get());
    }

    if (node.chainman) {
        LOCK(cs_main);
        // First of two flush passes. Writing the state can itself queue notifications, which are
        // delivered right after it while the indexes and wallets still listen. Chain states whose
        // coins databases were never opened, as after a failed load, are passed over.
        for (Chainstate* chainstate : node.chainman->GetAll()) {
            if (chainstate->CanFlushToDisk()) chainstate->ForceFlushStateToDisk();
        }
    }
    // The scheduler no longer runs, so the notifications still queued are delivered here.
    if (node.validation_signals) node.validation_signals->FlushQueuedCallbacks();

    // The sync threads end before the globals destroy the indexes. From the first reset until the
    // list is cleared, node.indexes holds dangling pointers, so nothing in between may walk it.
    for (BaseIndex* index : node.indexes) index->StopSync();
    g_transaction_index.reset();
    g_coin_statistics_index.reset();
    DeleteAllBlockFilterIndexes();
    node.indexes.clear();

    // The second pass writes what the delivered notifications and the stopped indexes changed;
    // then the coins views go.
    if (node.chainman) {
        LOCK(cs_main);
        for (Chainstate* chainstate : node.chainman->GetAll()) {
            if (chainstate->CanFlushToDisk()) {
                chainstate->ForceFlushStateToDisk();
                chainstate->m_coins_views.reset();
            }
        }
    }
#ifdef ENABLE_ZMQ
    if (g_zmq_interface) {
        if (node.validation_signals) node.validation_signals->UnregisterValidationInterface(g_zmq_interface.get());
        g_zmq_interface.reset();
    }
#endif
    // The wallets stay alive until the last notifications have been delivered, so they hear of the
    // final flush.
    node.chain_clients.clear();
    if (node.validation_signals) node.validation_signals->UnregisterAllValidationInterfaces();

    // The mempool goes before the estimator it points to, and the hooks outlast the manager that
    // was given their address. The signals follow, and the scheduler goes after them because their
    // task runner refers to it.
    node.mempool.reset();
    node.fee_estimator.reset();
    node.chainman.reset();
    node.mempool_hooks.reset();
    node.validation_signals.reset();
    node.scheduler.reset();
    node.ecc_context.reset();
    node.kernel.reset();
    // Comes after the databases are closed, so a pid file that has vanished tells an outside
    // observer that the node has finished writing.
    RemovePidFile(args);
    LogInfo("%s: done\n", "Shutdown");
}
