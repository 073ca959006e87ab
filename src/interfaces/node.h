// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_INTERFACES_NODE_H
#define VESSARO_INTERFACES_NODE_H

#include <consensus/amount.h>
#include <net_permissions.h>
#include <net_types.h>
#include <netaddress.h>
#include <netbase.h>
#include <policy/feerate.h>
#include <uint256.h>
#include <util/translation.h>

#include <univalue.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class Coin;
class CTxMemPool;
class CTransaction;
struct LocalAddressInfo;
struct PeerStatsEntry;
enum class TransactionError : int;
class RPCTimerInterface;
class COutPoint;
enum class SynchronizationState;
namespace node {
struct NodeContext;
} // namespace node

namespace interfaces {
class Handler;
class WalletLoader;

/** Where the chain stood when start-up finished, for a user interface that shows it at once. */
struct BlockAndHeaderTipInfo {
    int block_height{0};
    int64_t block_time{0};
    int header_height{0};
    int64_t header_time{0};
    double verification_progress{0};
};

/** A block or header tip as the tip callbacks see it; the hash is all zero for headers. */
struct BlockTip {
    int block_height;
    int64_t block_time;
    uint256 block_hash;
};

/** An external signing device. */
class ExternalSigner
{
public:
    virtual ~ExternalSigner() = default;
    virtual std::string getName() = 0;
};

/**
 * The node as a user interface in the same process drives and observes it: the start-up and
 * shutdown steps, settings, bans, the chain tip, the RPC console and the node's events. It keeps
 * no state besides the node context; an operation whose component does not exist answers with a
 * neutral value where it has one.
 */
class Node
{
public:
    virtual ~Node() = default;

    virtual void initLogging() = 0;
    virtual void initParameterInteraction() = 0;
    //! The active warnings joined by "<hr />", each language separately.
    virtual bilingual_str getWarnings() = 0;
    virtual int getExitStatus() = 0;
    virtual uint64_t getLogCategories() = 0;
    //! The start-up steps before the main initialisation; false after reporting the failure.
    virtual bool baseInitialize() = 0;
    //! The main initialisation; false (exit status 1) after reporting the failure.
    virtual bool appInitMain(BlockAndHeaderTipInfo* tip_info = nullptr) = 0;
    virtual void appShutdown() = 0;
    virtual void startShutdown() = 0;
    virtual bool shutdownRequested() = 0;

    //! Whether the command line overrides the setting, so a stored value would have no effect.
    virtual bool isSettingIgnored(const std::string& name) = 0;
    //! The value from the files alone (forced and command-line values left out).
    virtual UniValue getPersistentSetting(const std::string& name) = 0;
    //! Stores the value in the settings file (null erases it); false when the file was not written.
    virtual bool updateRwSetting(const std::string& name, const UniValue& value) = 0;
    //! Forces the value over every other source (null removes the forced value); writes nothing.
    virtual void forceSetting(const std::string& name, const UniValue& value) = 0;
    //! Backs the settings file up, then keeps only "consensusrules"; false, changing nothing,
    //! when the backup could not be written, and false when the new file could not be written.
    virtual bool resetSettings() = 0;

    virtual void mapPort(bool use_upnp, bool use_pcp) = 0;
    virtual bool getProxy(Network net, Proxy& proxy_info) = 0;
    //! Connected peers in the given directions; 0 without a connection manager.
    virtual size_t getNodeCount(ConnectionDirection direction) = 0;
    //! One entry per connected peer; its sync statistics only when the validation lock was free.
    //! False, with the list emptied, without a connection manager.
    virtual bool getPeerStats(std::vector<PeerStatsEntry>& stats) = 0;
    virtual bool getBanList(banmap_t& banmap) = 0;
    virtual bool ban(const CNetAddr& net_addr, int64_t ban_time_offset) = 0;
    virtual bool unban(const CSubNet& ip) = 0;
    //! Whether a peer matched.
    virtual bool disconnectByAddress(const CNetAddr& net_addr) = 0;
    virtual bool disconnectById(int64_t id) = 0;
    //! The devices -signer lists; empty without the option. Throws when the command fails.
    virtual std::vector<std::unique_ptr<ExternalSigner>> getExternalSigners() = 0;
    virtual int64_t getTotalBytesRecv() = 0;
    virtual int64_t getTotalBytesSent() = 0;
    //! The memory pool, which must exist.
    virtual CTxMemPool& getMempool() = 0;
    virtual size_t getMempoolSize() = 0;
    virtual size_t getMempoolDynamicUsage() = 0;
    virtual int64_t getMempoolMaxUsage() = 0;
    //! The best known header; false, writing nothing, while none is known.
    virtual bool getHeaderTip(int& height, int64_t& block_time) = 0;
    //! The active tip height; -1 while the chain is empty.
    virtual int getNumBlocks() = 0;
    //! The node's own addresses; empty without a connection manager.
    virtual std::map<CNetAddr, LocalAddressInfo> getLocalAddresses() = 0;
    //! The active tip's hash; the genesis hash while the chain is empty.
    virtual uint256 getBestBlockHash() = 0;
    virtual int64_t getLastBlockTime() = 0;
    virtual double getVerificationProgress() = 0;
    virtual bool isInitialBlockDownload() = 0;
    //! Importing block files or reindexing from them.
    virtual bool isImportingBlocks() = 0;
    virtual void setNetworkActive(bool active) = 0;
    virtual bool getNetworkActive() = 0;
    virtual CFeeRate getDustRelayFee() = 0;
    //! Runs a command with every wallet allowed; its errors reach the caller.
    virtual UniValue executeRpc(const std::string& command, const UniValue& params, const std::string& uri) = 0;
    virtual std::vector<std::string> listRpcCommands() = 0;
    virtual void rpcSetTimerInterfaceIfUnset(RPCTimerInterface* iface) = 0;
    virtual void rpcUnsetTimerInterface(RPCTimerInterface* iface) = 0;
    //! The unspent coin at the active tip; memory pool transactions are not consulted.
    virtual std::optional<Coin> findUnspentOutput(const COutPoint& output) = 0;
    //! Submits a transaction made here to the memory pool and announces it; the maximum fee is an
    //! absolute amount or a rate (0 or less skips the test).
    virtual TransactionError broadcastTransaction(std::shared_ptr<const CTransaction> tx,
                                                  const std::variant<CAmount, CFeeRate>& max_tx_fee,
                                                  std::string& err_string) = 0;
    //! The node's wallet loader; only a node that has one may ask (wallets not disabled).
    virtual WalletLoader& walletLoader() = 0;

    using InitMessageFn = std::function<void(const std::string& message)>;
    using MessageBoxFn = std::function<bool(const bilingual_str& message, const std::string& caption, unsigned int style)>;
    using QuestionFn = std::function<bool(const bilingual_str& message, const std::string& non_interactive_message,
                                          const std::string& caption, unsigned int style)>;
    using ShowProgressFn = std::function<void(const std::string& title, int progress, bool resume_possible)>;
    using InitWalletFn = std::function<void()>;
    using NotifyNumConnectionsChangedFn = std::function<void(int new_num_connections)>;
    using NotifyNetworkActiveChangedFn = std::function<void(bool network_active)>;
    using NotifyNetworkLocalChangedFn = std::function<void()>;
    using NotifyAlertChangedFn = std::function<void()>;
    using BannedListChangedFn = std::function<void()>;
    using NotifyBlockTipFn = std::function<void(SynchronizationState, BlockTip tip, double verification_progress)>;
    using NotifyHeaderTipFn = std::function<void(SynchronizationState, BlockTip tip, bool presync)>;

    virtual std::unique_ptr<Handler> handleInitMessage(InitMessageFn fn) = 0;
    virtual std::unique_ptr<Handler> handleMessageBox(MessageBoxFn fn) = 0;
    virtual std::unique_ptr<Handler> handleQuestion(QuestionFn fn) = 0;
    virtual std::unique_ptr<Handler> handleShowProgress(ShowProgressFn fn) = 0;
    virtual std::unique_ptr<Handler> handleInitWallet(InitWalletFn fn) = 0;
    virtual std::unique_ptr<Handler> handleNotifyNumConnectionsChanged(NotifyNumConnectionsChangedFn fn) = 0;
    virtual std::unique_ptr<Handler> handleNotifyNetworkActiveChanged(NotifyNetworkActiveChangedFn fn) = 0;
    virtual std::unique_ptr<Handler> handleNotifyNetworkLocalChanged(NotifyNetworkLocalChangedFn fn) = 0;
    virtual std::unique_ptr<Handler> handleNotifyAlertChanged(NotifyAlertChangedFn fn) = 0;
    virtual std::unique_ptr<Handler> handleBannedListChanged(BannedListChangedFn fn) = 0;
    virtual std::unique_ptr<Handler> handleNotifyBlockTip(NotifyBlockTipFn fn) = 0;
    virtual std::unique_ptr<Handler> handleNotifyHeaderTip(NotifyHeaderTipFn fn) = 0;

    virtual node::NodeContext* context() { return nullptr; }
    virtual void setContext(node::NodeContext*) {}
};

/** The node interface over a node context. */
std::unique_ptr<Node> MakeNode(node::NodeContext& context);

} // namespace interfaces

#endif // VESSARO_INTERFACES_NODE_H
