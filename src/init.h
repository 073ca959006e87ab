// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_INIT_H
#define VESSARO_INIT_H

#include <blockfilter.h>
#include <protocol.h>
#include <util/fs.h>
#include <util/signalinterrupt.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

class ArgsManager;
struct bilingual_str;
namespace kernel {
class Context;
} // namespace kernel
namespace node {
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

/** The main start-up sequence: writes the pid file and starts logging. */
bool AppInitMain(node::NodeContext& node);
/** Tells long-running activities to stop; runs the -shutdownnotify commands first. */
void InterruptNode(node::NodeContext& node);
/** Stops and releases the components; removes the pid file. At most once at a time. */
void Shutdown(node::NodeContext& node);

#endif // VESSARO_INIT_H
