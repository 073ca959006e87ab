// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_INIT_H
#define VESSARO_INIT_H

#include <blockfilter.h>
#include <protocol.h>
#include <util/fs.h>
#include <util/signalinterrupt.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

class ArgsManager;
class uint256;
struct bilingual_str;
namespace interfaces {
struct BlockAndHeaderTipInfo;
} // namespace interfaces
namespace kernel {
class Context;
struct CacheSizes;
} // namespace kernel
namespace node {
struct NodeCacheSizes;
struct NodeContext;
} // namespace node

/** Product name used in start-up messages. */
inline constexpr const char* PACKAGE_NAME{"Vessaro Tolvy Zund"};

/** The process's shutdown signal; filled once by InitContext. */
extern std::optional<util::SignalInterrupt> g_shutdown;

// Process-wide start-up settings written by AppInitParameterInteraction before any component
// thread exists, and read without locks afterwards by the main initialisation.
extern ServiceFlagBits g_local_service_flags;
extern std::set<BlockFilterType> g_enabled_block_filters;
extern int32_t g_usable_descriptors;
extern int32_t g_max_peer_connections;
extern int64_t g_peer_timeout_seconds;

/** Whether this process wrote the pid file (only such a file is removed at shutdown). */
extern bool g_pid_file_created;

/** Installs the shutdown signal, the shutdown request and the argument manager. Once per process. */
void InitContext(node::NodeContext& node);
/** Whether a shutdown has been requested. */
bool ShutdownRequested(node::NodeContext& node);

/** Copies the logging options into the logger and logs the version line. */
void SetupLogging(const ArgsManager& args);
/** Signal handling and the allocation-failure handler. */
bool InitBasicEnvironment(const ArgsManager& args, std::atomic<int>& exit_status);
namespace kernel {
/** The database layer's self-check, then the system's random source; the first failure's message. */
std::optional<bilingual_str> RunSanityChecks(const Context& context);
} // namespace kernel
/** Library sanity checks and a probe of the directory locks. */
bool InitSanityChecks(const kernel::Context& kernel);
/** Locks (or with probe_only, tests the lock of) the network data directory and the blocks directory. */
[[nodiscard]] bool LockDataDirectories(bool probe_only);
/** Takes the directory locks for the life of the process. */
[[nodiscard]] bool InitLockDirectories();
/** Where the pid file goes: -pid, relative to the network data directory. */
fs::path PidFilePath(const ArgsManager& args);
/** Writes the process id unless -nopid; false after reporting an error. */
[[nodiscard]] bool WritePidFile(const ArgsManager& args);
/** Removes the pid file this process wrote. */
void RemovePidFile(const ArgsManager& args);
/** Creates the chain and mining interfaces of the init object (none exist yet). */
bool InitNodeInterfaces(node::NodeContext& node);

/** Registers every option of the node. */
void AddNodeOptions(ArgsManager& args, bool can_listen_ipc);
/** Derives soft defaults between options, logging each one it writes. */
void InitParameterInteraction(ArgsManager& args);
/** Validates the options into the process-wide settings; false after reporting an error. */
bool AppInitParameterInteraction(const ArgsManager& args);

/** Refuses -consensusrules names this node does not know. */
bool ValidateConsensusRules();
/** Refuses port numbers and host:port texts whose port does not parse. */
bool ValidateHostPortOptions(const ArgsManager& args);
/** The warning for listening on a port that peers avoid. */
bilingual_str BadPortWarning(const char* optname, uint16_t port);

/** Whether start-up sets up an onion service: "-listenonion" (default on) with a Tor control port,
 *  which "-notorcontrol" takes away. */
bool OnionServiceWanted(const ArgsManager& args);
/** Narrows the reachable networks from -onlynet and -cjdnsreachable; false after reporting an error. */
bool InitReachableNetworks(const ArgsManager& args);
/** Checks -dnsseed against the reachable networks, sets the name-lookup flag and the proxies from
 *  -proxy and -onion, and registers the -externalip addresses; false after reporting an error. */
bool InitProxies(const ArgsManager& args);
/** Sets the I2P proxy from -i2psam, or takes I2P out of reach without one (a refusal under
 *  -onlynet=i2p); runs with the connection manager's options. False after reporting an error. */
bool InitI2PProxy(const ArgsManager& args);
/** The version of an autonomous-system map: the double SHA-256 of its bit count and one byte per bit. */
uint256 AsmapVersion(const std::vector<bool>& asmap);
/** The map -asmap names (empty without it); nothing after reporting an error. */
std::optional<std::vector<bool>> LoadAsmap(const ArgsManager& args);
/** The netgroup manager over the -asmap map, the address manager from its file and the ban
 *  manager; false after reporting an error. */
bool InitPeerComponents(node::NodeContext& node);
/** The user agent from -uacomment, -uaspoof and -uaappend; nothing after reporting an error. */
std::optional<std::string> BuildUserAgent(const ArgsManager& args);

/** Loads the chain state, repairs blocks an earlier client accepted without the reduced-data rules,
 *  and after a curable failure rebuilds the databases once, asking first unless told not to. A
 *  shutdown requested before the rebuild ends start-up as interrupted (true). False after
 *  reporting an error, or when the user declined the rebuild. */
bool LoadChainstateWithRetry(node::NodeContext& node, const kernel::CacheSizes& cache_sizes, bool* reindexed = nullptr);
/** Creates and initialises the indexes the options ask for (-txindex, -blockfilterindex,
 *  -coinstatsindex), wiping them when the block files are being reindexed; false after an index
 *  reported its failure. */
bool CreateIndexes(node::NodeContext& node, const node::NodeCacheSizes& cache_sizes, bool wipe);
/** Run when background validation has validated a loaded snapshot: offers the full chain to peers
 *  again (unless pruning) and restarts every index on the snapshot chain, which it could not follow
 *  while the background chain state was its chain. */
void OnSnapshotValidated(node::NodeContext& node);
/** Starts the catch-up of every index once the block data each needs is known to be on disk;
 *  false after reporting an error. */
bool StartIndexBackgroundSync(node::NodeContext& node);
/** Refuses to start with less than the base reserve free for the data or blocks directory;
 *  warns when the block files of a first start may not fit. */
bool CheckStartupDiskSpace(const node::NodeContext& node);

/** Makes the node's scheduler (none may exist yet), starts its thread and queues the periodic
 *  tasks of start-up: the entropy gathering and the free-disk-space check of the blocks directory. */
void StartScheduler(node::NodeContext& node);

/** A path in a user message: in double quotes, a double quote or "&" inside preceded by "&". */
std::string QuotedPathForMessage(const fs::path& path);

/** The software-expiry warnings: soon (kept when one is shown already) and expired (replaces it). */
void WarnSoftwareExpiresSoon(node::NodeContext& node);
void WarnSoftwareExpired(node::NodeContext& node);
/** Schedules both warnings on the node's scheduler from the node time: the first 28 days before
 *  the expiry (at least 1 s ahead), the second at it (at least 2 s ahead); nothing when it is off. */
void ScheduleSoftwareExpiryWarnings(node::NodeContext& node);

/** One check of the post-download coins flush: once out of the initial download with a height
 *  unchanged since the previous check, writes the coins cache to disk; reschedules itself until then. */
void SyncCoinsTipAfterChainSync(node::NodeContext& node);

/** The main start-up sequence; a user interface may pass a record for where the chain stood. */
bool AppInitMain(node::NodeContext& node, interfaces::BlockAndHeaderTipInfo* tip_info = nullptr);
/** How long shutdown waits for the -shutdownnotify commands, counted from their start. */
inline constexpr std::chrono::seconds SHUTDOWN_NOTIFY_LIMIT{60};
/** Runs every -shutdownnotify command at once and waits for them until the limit (on the node
 *  clock); a command still running then is left behind with a log line. */
void RunShutdownNotifyCommands(const ArgsManager& args);
/** Tells long-running activities to stop; runs the -shutdownnotify commands first. */
/** Start-up's verification and loading by the chain clients, in list order; false at the first
 *  client that refuses (it has reported why). */
bool VerifyChainClients(node::NodeContext& node);
bool LoadChainClients(node::NodeContext& node);
/** Flushes every chain client, then stops each; a client whose stop throws is logged in the "ipc"
 *  category and released, and the others still stop. */
void StopChainClients(node::NodeContext& node);
void InterruptNode(node::NodeContext& node);
/** Stops and releases the components; removes the pid file. At most once at a time. */
void Shutdown(node::NodeContext& node);

#endif // VESSARO_INIT_H
