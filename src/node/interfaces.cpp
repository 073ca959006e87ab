// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <interfaces/chain.h>

#include <chain.h>
#include <common/args.h>
#include <init.h>
#include <interfaces/handler.h>
#include <kernel/chain.h>
#include <kernel/cs_main.h>
#include <node/blockstorage.h>
#include <node/context.h>
#include <node/interface_ui.h>
#include <primitives/block.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <sync.h>
#include <util/check.h>
#include <validation.h>
#include <validationinterface.h>

#include <univalue.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace node {
namespace {

/** Forwards the six validation events a chain client follows, in their reduced form. */
class NotificationsProxy final : public CValidationInterface
{
public:
    explicit NotificationsProxy(std::shared_ptr<interfaces::Chain::Notifications> notifications)
        : m_notifications{std::move(notifications)}
    {
    }
    void TransactionAddedToMempool(const NewMempoolTransactionInfo& tx, uint64_t /*mempool_sequence*/) override
    {
        m_notifications->transactionAddedToMempool(tx.m_tx);
    }
    void TransactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason, uint64_t /*mempool_sequence*/) override
    {
        m_notifications->transactionRemovedFromMempool(tx, reason);
    }
    void BlockConnected(ChainstateRole role, const std::shared_ptr<const CBlock>& block, const CBlockIndex* index) override
    {
        m_notifications->blockAttached(role, kernel::BlockInfoFromIndex(index, block.get()));
    }
    void BlockDisconnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex* index) override
    {
        m_notifications->blockDisconnected(kernel::BlockInfoFromIndex(index, block.get()));
    }
    void UpdatedBlockTip(const CBlockIndex*, const CBlockIndex*, bool) override { m_notifications->tipUpdated(); }
    void ChainStateFlushed(ChainstateRole role, const CBlockLocator& locator) override
    {
        m_notifications->chainStateFlushed(role, locator);
    }

private:
    const std::shared_ptr<interfaces::Chain::Notifications> m_notifications;
};

class NotificationsHandlerImpl : public interfaces::Handler
{
public:
    NotificationsHandlerImpl(ValidationSignals& signals, std::shared_ptr<interfaces::Chain::Notifications> notifications)
        : m_signals{signals}, m_proxy{std::make_shared<NotificationsProxy>(std::move(notifications))}
    {
        m_signals.RegisterSharedValidationInterface(m_proxy);
    }
    ~NotificationsHandlerImpl() override { disconnect(); }
    void disconnect() override
    {
        if (!m_proxy) return;
        m_signals.UnregisterSharedValidationInterface(m_proxy);
        m_proxy.reset();
    }

private:
    ValidationSignals& m_signals;
    std::shared_ptr<NotificationsProxy> m_proxy;
};

/**
 * One client command in the RPC table. Several clients may register the same name: a client that
 * does not know the wallet a request names answers -18, and the next one tries. Disconnecting
 * waits for a dispatch that is inside the client's command, and no later dispatch reaches it.
 */
class RpcHandlerImpl : public interfaces::Handler
{
public:
    explicit RpcHandlerImpl(const CRPCCommand& command) : m_table_entry{command}, m_client_command{&command}
    {
        m_table_entry.actor = [this](const JSONRPCRequest& request, UniValue& result, bool last_handler) {
            return Forward(request, result, last_handler);
        };
        g_rpc_command_table.appendCommand(m_table_entry.name, &m_table_entry);
    }
    ~RpcHandlerImpl() override { disconnect(); }

    void disconnect() override EXCLUSIVE_LOCKS_REQUIRED(!m_client_mutex)
    {
        LOCK(m_client_mutex);
        if (!m_client_command) return;
        m_client_command = nullptr;
        g_rpc_command_table.EraseCommand(m_table_entry.name, &m_table_entry);
    }

private:
    bool Forward(const JSONRPCRequest& request, UniValue& result, bool last_handler) EXCLUSIVE_LOCKS_REQUIRED(!m_client_mutex)
    {
        READ_LOCK(m_client_mutex);
        if (!m_client_command) return false;
        try {
            return m_client_command->actor(request, result, last_handler);
        } catch (const UniValue& error) {
            const UniValue& code{find_value(error, "code")};
            if (!last_handler && code.isNum() && code.getValStr() == std::to_string(WALLET_UNKNOWN)) return false;
            throw;
        }
    }

    CRPCCommand m_table_entry;
    SharedMutex m_client_mutex;
    const CRPCCommand* m_client_command GUARDED_BY(m_client_mutex);
};

/** Writes the facts a request selects for the entry; false, writing nothing, without an entry. */
bool FillFoundBlock(const CBlockIndex* index, const interfaces::FoundBlock& block, UniqueLock<RecursiveMutex>& lock,
                    const IndexedChain& active, const BlockManager& blockman) EXCLUSIVE_LOCKS_REQUIRED(cs_main)
{
    if (!index) return false;
    if (block.m_hash) *block.m_hash = index->GetBlockHash();
    if (block.m_height) *block.m_height = index->nHeight;
    if (block.m_time) *block.m_time = index->nTime;
    if (block.m_max_time) *block.m_max_time = index->chain_time_max;
    if (block.m_mtp_time) *block.m_mtp_time = index->MedianTimePast();
    if (block.m_in_active_chain) *block.m_in_active_chain = active.Contains(index);
    if (block.m_locator) *block.m_locator = BuildLocator(index);
    if (block.m_next_block) {
        const CBlockIndex* next{active.Contains(index) ? active.At(index->nHeight + 1) : nullptr};
        FillFoundBlock(next, *block.m_next_block, lock, active, blockman);
    }
    if (block.m_data) {
        // Disk reads never hold the validation lock; index entries stay valid meanwhile.
        REVERSE_LOCK(lock, cs_main);
        if (!blockman.ReadBlockForIndex(*block.m_data, *index)) block.m_data->SetNull();
    }
    block.found = true;
    return true;
}

class ChainImpl : public interfaces::Chain
{
public:
    explicit ChainImpl(NodeContext& node) : m_node{node} {}

    std::optional<int> getHeight() override
    {
        LOCK(cs_main);
        const int height{chainman().ActiveChain().Height()};
        if (height < 0) return std::nullopt;
        return height;
    }
    uint256 getBlockHash(int height) override
    {
        LOCK(cs_main);
        // A height the chain does not hold (it may have become shorter since the client asked)
        // answers the all-zero hash instead of reading outside the chain.
        const CBlockIndex* block{chainman().ActiveChain().At(height)};
        return block ? block->GetBlockHash() : uint256{};
    }
    bool haveBlockOnDisk(int height) override
    {
        LOCK(cs_main);
        const CBlockIndex* block{chainman().ActiveChain().At(height)};
        return block && (block->nStatus & BLOCK_HAVE_DATA) && block->nTx > 0;
    }
    bool pruneLockExists(const std::string& name) const override
    {
        LOCK(cs_main);
        return chainman().m_blockman.HasPruneLock(name);
    }
    bool updatePruneLock(const std::string& name, const PruneLockInfo& lock_info, bool sync) override
    {
        LOCK(cs_main);
        return chainman().m_blockman.UpdatePruneLock(name, lock_info, sync);
    }
    bool deletePruneLock(const std::string& name) override
    {
        LOCK(cs_main);
        return chainman().m_blockman.DeletePruneLock(name);
    }
    CBlockLocator getTipLocator() override
    {
        LOCK(cs_main);
        return chainman().ActiveChain().TipLocator();
    }
    CBlockLocator getActiveChainLocator(const uint256& block_hash) override
    {
        LOCK(cs_main);
        const CBlockIndex* index{chainman().m_blockman.LookupBlockIndex(block_hash)};
        return index ? BuildLocator(index) : CBlockLocator{};
    }
    std::optional<int> findLocatorFork(const CBlockLocator& locator) override
    {
        LOCK(cs_main);
        if (const CBlockIndex* fork{chainman().GetActiveChainstate().FindLocatorFork(locator)}) return fork->nHeight;
        return std::nullopt;
    }

    bool findBlock(const uint256& hash, const interfaces::FoundBlock& block) override
    {
        WAIT_LOCK(cs_main, lock);
        return FillFoundBlock(chainman().m_blockman.LookupBlockIndex(hash), block, lock, chainman().ActiveChain(),
                              chainman().m_blockman);
    }
    bool findFirstBlockWithTimeAndHeight(int64_t min_time, int min_height, const interfaces::FoundBlock& block) override
    {
        WAIT_LOCK(cs_main, lock);
        const IndexedChain& active{chainman().ActiveChain()};
        return FillFoundBlock(active.FirstBlockAtOrAfter(min_time, min_height), block, lock, active, chainman().m_blockman);
    }
    bool findAncestorByHeight(const uint256& block_hash, int ancestor_height, const interfaces::FoundBlock& ancestor_out) override
    {
        WAIT_LOCK(cs_main, lock);
        const CBlockIndex* block{chainman().m_blockman.LookupBlockIndex(block_hash)};
        const CBlockIndex* ancestor{block ? block->GetAncestor(ancestor_height) : nullptr};
        return FillFoundBlock(ancestor, ancestor_out, lock, chainman().ActiveChain(), chainman().m_blockman);
    }
    bool findAncestorByHash(const uint256& block_hash, const uint256& ancestor_hash,
                            const interfaces::FoundBlock& ancestor_out) override
    {
        WAIT_LOCK(cs_main, lock);
        const CBlockIndex* block{chainman().m_blockman.LookupBlockIndex(block_hash)};
        const CBlockIndex* ancestor{chainman().m_blockman.LookupBlockIndex(ancestor_hash)};
        if (block && ancestor && block->GetAncestor(ancestor->nHeight) != ancestor) ancestor = nullptr;
        return FillFoundBlock(ancestor, ancestor_out, lock, chainman().ActiveChain(), chainman().m_blockman);
    }
    bool findCommonAncestor(const uint256& block_hash1, const uint256& block_hash2, const interfaces::FoundBlock& ancestor_out,
                            const interfaces::FoundBlock& block1_out, const interfaces::FoundBlock& block2_out) override
    {
        WAIT_LOCK(cs_main, lock);
        const CBlockIndex* block1{chainman().m_blockman.LookupBlockIndex(block_hash1)};
        const CBlockIndex* block2{chainman().m_blockman.LookupBlockIndex(block_hash2)};
        const CBlockIndex* ancestor{block1 && block2 ? CommonAncestor(block1, block2) : nullptr};
        const IndexedChain& active{chainman().ActiveChain()};
        // All three are filled whatever the outcome of the others.
        const bool found_ancestor{FillFoundBlock(ancestor, ancestor_out, lock, active, chainman().m_blockman)};
        const bool found1{FillFoundBlock(block1, block1_out, lock, active, chainman().m_blockman)};
        const bool found2{FillFoundBlock(block2, block2_out, lock, active, chainman().m_blockman)};
        return found_ancestor && found1 && found2;
    }

    double guessVerificationProgress(const uint256& block_hash) override
    {
        LOCK(cs_main);
        return chainman().GuessVerificationProgress(chainman().m_blockman.LookupBlockIndex(block_hash));
    }
    bool hasBlocks(const uint256& block_hash, int min_height, std::optional<int> max_height) override
    {
        LOCK(cs_main);
        const CBlockIndex* block{chainman().m_blockman.LookupBlockIndex(block_hash)};
        if (!block) return false;
        if (max_height && block->nHeight >= *max_height) block = block->GetAncestor(*max_height);
        // A negative maximum height has no ancestor: nothing to vouch for.
        for (; block; block = block->pprev) {
            if (!(block->nStatus & BLOCK_HAVE_DATA)) return false;
            if (block->nHeight <= min_height || !block->pprev) return true;
        }
        return false;
    }
    bool havePruned() override
    {
        LOCK(cs_main);
        return chainman().m_blockman.m_have_pruned;
    }
    bool isReadyToBroadcast() override
    {
        const BlockManager& blockman{chainman().m_blockman};
        return !blockman.m_importing && blockman.m_files_indexed && !chainman().IsInInitialBlockDownload();
    }
    bool isInitialBlockDownload() override { return chainman().IsInInitialBlockDownload(); }
    bool shutdownRequested() override { return ShutdownRequested(m_node); }

    void initMessage(const std::string& message) override { g_node_ui_signals.ReportInitMessage(message); }
    void initWarning(const bilingual_str& message) override { ReportInitWarning(message); }
    void initError(const bilingual_str& message) override { ReportInitError(message); }
    bool threadSafeQuestion(const bilingual_str& message, const bilingual_str& non_interactive_message,
                            const bilingual_str& caption, unsigned int style) override
    {
        return g_node_ui_signals.ThreadSafeQuestion(message, non_interactive_message.translated, caption.translated, style);
    }
    void showProgress(const std::string& title, int progress, bool resume_possible) override
    {
        g_node_ui_signals.ShowProgress(title, progress, resume_possible);
    }

    std::unique_ptr<interfaces::Handler> handleNotifications(std::shared_ptr<Notifications> notifications) override
    {
        return std::make_unique<NotificationsHandlerImpl>(validation_signals(), std::move(notifications));
    }
    void waitForNotificationsIfTipChanged(const uint256& old_tip) override
    {
        if (!old_tip.IsNull()) {
            LOCK(cs_main);
            // Without a tip there is nothing to compare with: the queue is waited for.
            const CBlockIndex* tip{chainman().ActiveChain().Tip()};
            if (tip && tip->GetBlockHash() == old_tip) return;
        }
        validation_signals().SyncWithValidationInterfaceQueue();
    }
    void waitForNotifications() override { validation_signals().SyncWithValidationInterfaceQueue(); }

    std::unique_ptr<interfaces::Handler> handleRpc(const CRPCCommand& command) override
    {
        return std::make_unique<RpcHandlerImpl>(command);
    }
    bool rpcEnableDeprecated(const std::string& method) override { return IsRPCDeprecationEnabled(method); }
    void rpcRunLater(const std::string& name, std::function<void()> fn, int64_t seconds) override
    {
        RPCRunLater(name, std::move(fn), seconds);
    }

    UniValue getSetting(const std::string& name) override { return args().LookupSetting(name); }
    std::vector<UniValue> getSettingsList(const std::string& name) override { return args().GetSettingValues(name); }
    UniValue getRwSetting(const std::string& name) override
    {
        UniValue result;
        args().LockSettings([&](const common::Settings& settings) {
            if (const auto it{settings.rw_settings.find(name)}; it != settings.rw_settings.end()) result = it->second;
        });
        return result;
    }
    bool updateRwSetting(const std::string& name, const interfaces::SettingsUpdate& update_function) override
    {
        std::optional<interfaces::SettingsAction> action;
        args().LockSettings([&](common::Settings& settings) {
            if (const auto it{settings.rw_settings.find(name)}; it != settings.rw_settings.end()) {
                action = update_function(it->second);
                if (it->second.isNull()) settings.rw_settings.erase(it);
            } else {
                UniValue value;
                action = update_function(value);
                if (!value.isNull()) settings.rw_settings[name] = std::move(value);
            }
        });
        if (!action) return false;
        if (*action == interfaces::SettingsAction::WRITE) return args().WriteSettings();
        return true;
    }
    bool overwriteRwSetting(const std::string& name, UniValue value, interfaces::SettingsAction action) override
    {
        return updateRwSetting(name, [&](UniValue& setting) {
            setting = std::move(value);
            return action;
        });
    }
    bool deleteRwSettings(const std::string& name, interfaces::SettingsAction action) override
    {
        return overwriteRwSetting(name, UniValue{}, action);
    }

    bool hasAssumedValidChain() override
    {
        LOCK(cs_main);
        return chainman().IsSnapshotActive();
    }
    NodeContext* context() override { return &m_node; }

private:
    ChainstateManager& chainman() const { return *Assert(m_node.chainman); }
    ArgsManager& args() const { return *Assert(m_node.args); }
    ValidationSignals& validation_signals() const { return *Assert(m_node.validation_signals); }

    NodeContext& m_node;
};

} // namespace
} // namespace node

namespace interfaces {
std::unique_ptr<Chain> MakeChain(node::NodeContext& node) { return std::make_unique<node::ChainImpl>(node); }
} // namespace interfaces
