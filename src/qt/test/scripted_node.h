// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_TEST_SCRIPTED_NODE_H
#define VESSARO_QT_TEST_SCRIPTED_NODE_H

#include <qt/test/fake_node.h>

#include <interfaces/handler.h>
#include <net.h>
#include <node/context.h>
#include <node/peer_stats_entry.h>
#include <sync.h>
#include <util/task_runner.h>
#include <validationinterface.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

/** A fake node whose answers a test sets and whose notification callbacks a test can raise.
 *  Ending a registration clears its callback, as the node does. */
class ScriptedNode : public FakeNode
{
public:
    // Answers.
    std::optional<std::pair<int, int64_t>> header_tip;
    // Returned as it is, so callers get -1 until a test sets a height.
    int num_blocks{-1};
    uint256 best_block_hash;
    // Runs before best_block_hash is read, so a hook that changes the hash also changes the answer
    // of that same call.
    std::function<void()> on_best_block_hash;
    std::map<CNetAddr, LocalAddressInfo> local_addresses;
    std::map<Network, Proxy> proxies;
    std::vector<PeerStatsEntry> peers;
    banmap_t bans;
    // Runs before bans is copied out, so a change the hook makes to the bans is part of that
    // answer.
    std::function<void()> on_get_ban_list;
    // Left empty, every command is answered with a null value. An exception thrown here passes
    // through executeRpc to the caller.
    std::function<UniValue(const std::string&, const UniValue&, const std::string&)> rpc;
    std::vector<std::string> rpc_commands;
    size_t node_count{0};
    bool importing{false};
    std::string warnings;
    // Read by the client model's poll thread.
    std::atomic<size_t> mempool_size{0};
    std::atomic<size_t> mempool_usage{0};
    std::atomic<int64_t> mempool_max_usage{0};
    std::atomic<int64_t> bytes_received{0};
    std::atomic<int64_t> bytes_sent{0};
    //! When set, the next read of the pool's size throws (and clears it).
    std::atomic<bool> mempool_size_throws{false};

    // What was asked.
    int header_tip_calls{0};
    int num_blocks_calls{0};
    int ban_list_calls{0};
    // One entry per call, in call order, including calls with None.
    std::vector<ConnectionDirection> node_count_directions;
    // Records each request, also for a subnet that was not in bans.
    std::vector<CSubNet> unbanned;

    // Callbacks registered by the models under test.
    NotifyBlockTipFn block_tip;
    // Like the other callbacks here, empty until a model registers and again once its handler has
    // ended, so a test can raise it only in between.
    NotifyHeaderTipFn header_tip_fn;
    NotifyNumConnectionsChangedFn num_connections;
    BannedListChangedFn banned_list_changed;
    NotifyAlertChangedFn alert_changed;
    ShowProgressFn show_progress;
    NotifyNetworkActiveChangedFn network_active;
    NotifyNetworkLocalChangedFn network_local;
    // Counts registrations made and never goes down when one ends.
    int registrations{0};

    // The same text fills both parts of the pair, so it does not matter which one a caller shows.
    bilingual_str getWarnings() override { return {warnings, warnings}; }
    // The call is counted even when there is no tip. In that case the result is false and both
    // output arguments keep their old values.
    bool getHeaderTip(int& height, int64_t& block_time) override
    {
        ++header_tip_calls;
        if (!header_tip) return false;
        height = header_tip->first;
        block_time = header_tip->second;
        return true;
    }
    int getNumBlocks() override
    {
        ++num_blocks_calls;
        return num_blocks;
    }
    uint256 getBestBlockHash() override
    {
        if (on_best_block_hash) on_best_block_hash();
        return best_block_hash;
    }
    std::map<CNetAddr, LocalAddressInfo> getLocalAddresses() override { return local_addresses; }
    // A network without an entry gives false and leaves proxy untouched.
    bool getProxy(Network net, Proxy& proxy) override
    {
        auto it{proxies.find(net)};
        if (it == proxies.end()) return false;
        proxy = it->second;
        return true;
    }
    // Replaces what the caller's vector held and reports success even when there are no peers.
    bool getPeerStats(std::vector<PeerStatsEntry>& stats) override
    {
        stats = peers;
        return true;
    }
    bool getBanList(banmap_t& out) override
    {
        ++ban_list_calls;
        if (on_get_ban_list) on_get_ban_list();
        out = bans;
        return true;
    }
    // Also takes the subnet out of bans, so the next getBanList no longer lists it. The result is
    // true whether or not it was banned.
    bool unban(const CSubNet& subnet) override
    {
        unbanned.push_back(subnet);
        bans.erase(subnet);
        return true;
    }
    size_t getNodeCount(ConnectionDirection direction) override
    {
        node_count_directions.push_back(direction);
        // Any direction but None gets the whole count: with node_count 8, asking for one direction
        // still gives 8. The directions list is what tells the calls apart.
        return direction == ConnectionDirection::None ? 0 : node_count;
    }
    bool isImportingBlocks() override { return importing; }
    size_t getMempoolSize() override
    {
        // exchange reads and clears the flag in one atomic step, so setting it once makes exactly
        // one read throw, even with the poll thread reading at the same time. Later reads return
        // the size again.
        if (mempool_size_throws.exchange(false)) throw std::runtime_error{"the pool is gone"};
        return mempool_size;
    }
    size_t getMempoolDynamicUsage() override { return mempool_usage; }
    int64_t getMempoolMaxUsage() override { return mempool_max_usage; }
    int64_t getTotalBytesRecv() override { return bytes_received; }
    int64_t getTotalBytesSent() override { return bytes_sent; }
    UniValue executeRpc(const std::string& method, const UniValue& params, const std::string& uri) override
    {
        return rpc ? rpc(method, params, uri) : UniValue{};
    }
    std::vector<std::string> listRpcCommands() override { return rpc_commands; }

    std::unique_ptr<interfaces::Handler> handleNotifyBlockTip(NotifyBlockTipFn fn) override { return Keep(block_tip, fn); }
    std::unique_ptr<interfaces::Handler> handleNotifyHeaderTip(NotifyHeaderTipFn fn) override { return Keep(header_tip_fn, fn); }
    std::unique_ptr<interfaces::Handler> handleNotifyNumConnectionsChanged(NotifyNumConnectionsChangedFn fn) override
    {
        return Keep(num_connections, fn);
    }
    std::unique_ptr<interfaces::Handler> handleBannedListChanged(BannedListChangedFn fn) override { return Keep(banned_list_changed, fn); }
    std::unique_ptr<interfaces::Handler> handleNotifyAlertChanged(NotifyAlertChangedFn fn) override { return Keep(alert_changed, fn); }
    std::unique_ptr<interfaces::Handler> handleShowProgress(ShowProgressFn fn) override { return Keep(show_progress, fn); }
    std::unique_ptr<interfaces::Handler> handleNotifyNetworkActiveChanged(NotifyNetworkActiveChangedFn fn) override
    {
        return Keep(network_active, fn);
    }
    std::unique_ptr<interfaces::Handler> handleNotifyNetworkLocalChanged(NotifyNetworkLocalChangedFn fn) override
    {
        return Keep(network_local, fn);
    }

private:
    // Stores the callback in the member for its notification and returns the handler that empties
    // it. There is one slot per notification, so a later registration replaces the earlier
    // callback.
    template <typename Fn>
    std::unique_ptr<interfaces::Handler> Keep(Fn& slot, Fn fn)
    {
        ++registrations;
        slot = std::move(fn);
        // The handler refers to the slot inside this node, so it must be ended before the node is
        // destroyed.
        return interfaces::MakeCleanupHandler([&slot] { slot = nullptr; });
    }
};

/** A peer row as the node delivers it. */
inline PeerStatsEntry MakePeer(NodeId id)
{
    // Only the id is set; the other fields stay as the default constructor leaves them.
    PeerStatsEntry entry;
    entry.connection.m_id = id;
    return entry;
}

/** A node whose context holds validation signals only, delivered at once unless another runner
 *  is given. */
class SignalsNode : public ScriptedNode
{
public:
    node::NodeContext node_context;
    explicit SignalsNode(std::unique_ptr<util::TaskRunnerInterface> runner = std::make_unique<util::ImmediateTaskRunner>())
    {
        // The signals take ownership of the runner. A test that wants to drive its own runner has
        // to keep a plain pointer to it before passing it in, and may use that only while this
        // node lives.
        node_context.validation_signals = std::make_unique<ValidationSignals>(std::move(runner));
    }
    // Points into this object, so it is valid no longer than the node itself.
    node::NodeContext* context() override { return &node_context; }
};

#endif // VESSARO_QT_TEST_SCRIPTED_NODE_H
