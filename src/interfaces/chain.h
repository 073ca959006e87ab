// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_INTERFACES_CHAIN_H
#define VESSARO_INTERFACES_CHAIN_H

#include <consensus/amount.h>
#include <primitives/transaction_identifier.h>
#include <uint256.h>
#include <util/hasher.h>
#include <util/result.h>
#include <util/translation.h>

#include <univalue.h>

#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

class CBlock;
class CBlockUndo;
class CFeeRate;
class Coin;
class COutPoint;
class CRPCCommand;
class CScheduler;
class CTransaction;
class ChainstateManager;
class ValidationSignals;
struct CBlockLocator;
struct FeeEstimateDetails;
enum class RBFOptInState;
enum class BlockFilterType : uint8_t;
enum class ChainstateRole;
enum class MemPoolRemovalReason;
//! The elements a block filter is asked about; the same type the filters themselves use.
using FilterElementSet = std::unordered_set<std::vector<unsigned char>, ByteVectorSaltedHasher>;
namespace node {
struct NodeContext;
struct PruneLockInfo;
class Warnings;
} // namespace node
namespace util {
class SignalInterrupt;
} // namespace util

namespace interfaces {

/** A block's hash and height. */
struct BlockRef {
    uint256 hash;
    int height = -1;
};

/**
 * What chain notifications and the indexes learn about one block. It refers to the hashes and
 * the block instead of copying them, so it must not outlive the index entry or block it was
 * built from.
 */
struct BlockInfo {
    const uint256& hash;
    const uint256* prev_hash = nullptr;
    int height = -1;
    int file_number = -1;
    unsigned data_pos = 0;
    const CBlock* data = nullptr;
    const CBlockUndo* undo_data = nullptr;
    //! Highest block time of the chain up to this block.
    unsigned chain_time_max = 0;

    explicit BlockInfo(const uint256& hash_in) : hash{hash_in} {}
};

class Handler;

/**
 * What a block lookup should report: each selector stores where one fact of the found block goes
 * and returns the request, so that selectors chain. Unselected facts are not computed; a request
 * that selects the block data is the only one that reads the disk.
 */
class FoundBlock
{
public:
    FoundBlock& hash(uint256& hash) { m_hash = &hash; return *this; }
    FoundBlock& height(int& height) { m_height = &height; return *this; }
    FoundBlock& time(int64_t& time) { m_time = &time; return *this; }
    FoundBlock& maxTime(int64_t& max_time) { m_max_time = &max_time; return *this; }
    FoundBlock& mtpTime(int64_t& mtp_time) { m_mtp_time = &mtp_time; return *this; }
    //! Whether the block is on the active chain.
    FoundBlock& inActiveChain(bool& in_active_chain) { m_in_active_chain = &in_active_chain; return *this; }
    FoundBlock& locator(CBlockLocator& locator) { m_locator = &locator; return *this; }
    //! The same request for the block's successor on the active chain.
    FoundBlock& nextBlock(const FoundBlock& next_block) { m_next_block = &next_block; return *this; }
    //! The whole block; a block whose data cannot be read is handed back as the null block.
    FoundBlock& data(CBlock& data) { m_data = &data; return *this; }

    uint256* m_hash{nullptr};
    int* m_height{nullptr};
    int64_t* m_time{nullptr};
    int64_t* m_max_time{nullptr};
    int64_t* m_mtp_time{nullptr};
    bool* m_in_active_chain{nullptr};
    CBlockLocator* m_locator{nullptr};
    const FoundBlock* m_next_block{nullptr};
    CBlock* m_data{nullptr};
    //! Set by every lookup that found a block; never cleared by a lookup.
    mutable bool found{false};
};

/** What an update of a read-write setting asks for afterwards. */
enum class SettingsAction {
    WRITE_NOW = 0,
    NO_WRITE = 1,
};

using SettingsUpdate = std::function<std::optional<SettingsAction>(UniValue&)>;

/**
 * The node as the wallets, the wallet loader and the optional indexes see it: chain-state
 * questions, block lookups, delivery of validation events, RPC registration, user messages and
 * settings. One object serves every chain client and each index owns one of its own; an object
 * keeps no state of its own and may be called from any thread.
 */
class Chain
{
public:
    virtual ~Chain() = default;

    //! The active chain's tip height; empty while the chain holds no block.
    virtual std::optional<int> getHeight() = 0;
    //! The hash of the active-chain block at the height; the all-zero hash for a height outside the chain.
    virtual uint256 getBlockHash(int height) = 0;
    //! Whether the active-chain block at the height has its data stored (false outside the chain).
    virtual bool haveBlockOnDisk(int height) = 0;
    virtual bool pruneLockExists(const std::string& name) const = 0;
    virtual bool updatePruneLock(const std::string& name, const node::PruneLockInfo& lock_info, bool sync = false) = 0;
    virtual bool deletePruneLock(const std::string& name) = 0;
    //! The locator of the active tip; empty without a tip.
    virtual CBlockLocator getTipLocator() = 0;
    //! The locator of the block with the hash, on whatever branch; empty for an unknown hash.
    virtual CBlockLocator getActiveChainLocator(const uint256& block_hash) = 0;
    //! The height of the active-chain fork point of the locator.
    virtual std::optional<int> findLocatorFork(const CBlockLocator& locator) = 0;
    //! Whether a block filter index of the type runs.
    virtual bool hasBlockFilterIndex(BlockFilterType filter_type) = 0;
    //! Whether the block's filter matches any element; empty without the index or the block's filter.
    virtual std::optional<bool> blockFilterMatchesAny(BlockFilterType filter_type, const uint256& block_hash,
                                                      const FilterElementSet& filter_set) = 0;
    //! The same answer for the set of these elements (repeats allowed), for a caller that keeps many
    //! elements in flat storage, which the match reads much faster than a hash set's nodes.
    virtual std::optional<bool> blockFilterMatchesAnyOf(BlockFilterType filter_type, const uint256& block_hash,
                                                        std::span<const std::span<const unsigned char>> elements)
    {
        FilterElementSet filter_set;
        for (const std::span<const unsigned char> element : elements) filter_set.emplace(element.begin(), element.end());
        return blockFilterMatchesAny(filter_type, block_hash, filter_set);
    }

    virtual bool findBlock(const uint256& hash, const FoundBlock& block = {}) = 0;
    //! The first active-chain block whose maximum time and height reach the given ones.
    virtual bool findFirstBlockWithTimeAndHeight(int64_t min_time, int min_height, const FoundBlock& block = {}) = 0;
    virtual bool findAncestorByHeight(const uint256& block_hash, int ancestor_height, const FoundBlock& ancestor_out = {}) = 0;
    virtual bool findAncestorByHash(const uint256& block_hash, const uint256& ancestor_hash, const FoundBlock& ancestor_out = {}) = 0;
    virtual bool findCommonAncestor(const uint256& block_hash1, const uint256& block_hash2, const FoundBlock& ancestor_out = {},
                                    const FoundBlock& block1_out = {}, const FoundBlock& block2_out = {}) = 0;
    //! Fills every coin of the map as seen through the memory pool over the chain; a coin not
    //! found is left spent.
    virtual void findCoins(std::map<COutPoint, Coin>& coins) = 0;
    //! The fee each outpoint's unconfirmed ancestors lack to reach the rate (0 without a pool);
    //! empty when the pool clusters are too large to simulate.
    virtual std::map<COutPoint, CAmount> calculateIndividualBumpFees(const std::vector<COutPoint>& outpoints,
                                                                     const CFeeRate& target_feerate) = 0;
    //! The same for all outpoints together, shared ancestors counted once; nothing when impossible.
    virtual std::optional<CAmount> calculateCombinedBumpFee(const std::vector<COutPoint>& outpoints,
                                                            const CFeeRate& target_feerate) = 0;
    //! Judged against the pool when there is one, else from the transaction alone.
    virtual RBFOptInState isRBFOptIn(const CTransaction& tx) = 0;
    //! Looked up by transaction id, never by witness id; false without a pool.
    virtual bool isInMempool(const Txid& txid) = 0;
    virtual bool hasDescendantsInMempool(const Txid& txid) = 0;
    //! Both counts 0 without a pool (the optional outputs then untouched).
    virtual void getTransactionAncestry(const Txid& txid, size_t& ancestors, size_t& descendants,
                                        size_t* ancestor_size = nullptr, CAmount* ancestor_fees = nullptr) = 0;
    //! The maximum fee is an absolute amount; false with the reason in the error text.
    virtual bool broadcastTransaction(const std::shared_ptr<const CTransaction>& tx, const CAmount& max_tx_fee,
                                      bool relay, std::string& err_string) = 0;
    //! The pool's ancestor and descendant count limits; the policy defaults without a pool.
    virtual void getPackageLimits(unsigned int& limit_ancestor_count, unsigned int& limit_descendant_count) = 0;
    //! Whether the transaction would stay within the pool's package limits; success without a pool.
    virtual util::Result<void> checkChainLimits(const std::shared_ptr<const CTransaction>& tx) = 0;
    //! Fee rates per 1000 virtual bytes; 0 without a fee estimator.
    virtual CFeeRate estimateSmartFee(int num_blocks, bool conservative, FeeEstimateDetails* details = nullptr) = 0;
    virtual unsigned int estimateMaxBlocks() = 0;
    virtual CFeeRate mempoolMinFee() = 0;
    virtual CFeeRate relayMinFee() = 0;
    virtual CFeeRate relayIncrementalFee() = 0;
    virtual CFeeRate relayDustFee() = 0;

    virtual double guessVerificationProgress(const uint256& block_hash) = 0;
    //! Whether every block from the given one back to min_height (from max_height, when given) has its data.
    virtual bool hasBlocks(const uint256& block_hash, int min_height = 0, std::optional<int> max_height = {}) = 0;
    virtual bool havePruned() = 0;
    //! The highest pruned height below the unbroken run of stored blocks up to the tip; none when nothing is missing.
    virtual std::optional<int> getPruneHeight() = 0;
    //! Not importing, block files indexed and out of the initial download.
    virtual bool isReadyToBroadcast() = 0;
    //! The node has offered its pool file to its pool (or has no pool, or nothing to load).
    virtual bool isMempoolLoaded() = 0;
    virtual bool isInitialBlockDownload() = 0;
    virtual bool shutdownRequested() = 0;

    virtual void initMessage(const std::string& message) = 0;
    virtual void initWarning(const bilingual_str& message) = 0;
    virtual void initError(const bilingual_str& message) = 0;
    //! An error the client cannot go on after (a write that failed while it followed the chain):
    //! the node reports it and shuts down in order, as for a failure of its own disk.
    virtual void fatalError(const bilingual_str& message) = 0;
    virtual bool threadSafeQuestion(const bilingual_str& message, const bilingual_str& non_interactive_message,
                                    const bilingual_str& caption, unsigned int style) = 0;
    virtual void showProgress(const std::string& title, int progress, bool resume_possible) = 0;

    /** The events a client follows; every operation does nothing by default. */
    class Notifications
    {
    public:
        virtual ~Notifications() = default;
        virtual void transactionAddedToMempool(const std::shared_ptr<const CTransaction>& /*tx*/) {}
        virtual void transactionRemovedFromMempool(const std::shared_ptr<const CTransaction>& /*tx*/,
                                                   MemPoolRemovalReason /*reason*/) {}
        virtual void blockAttached(ChainstateRole /*role*/, const BlockInfo& /*block*/) {}
        virtual void blockDisconnected(const BlockInfo& /*block*/) {}
        virtual void tipUpdated() {}
        virtual void chainStateFlushed(ChainstateRole /*role*/, const CBlockLocator& /*locator*/) {}
    };

    //! Delivers the validation events to the client until the handler is disconnected or destroyed.
    virtual std::unique_ptr<Handler> handleNotifications(std::shared_ptr<Notifications> notifications) = 0;
    //! Calls the client once per pool transaction, parents first, with the validation and pool locks held.
    virtual void requestMempoolTransactions(Notifications& notifications) = 0;
    //! Waits for the queued events unless the active tip is still the given block.
    virtual void waitForNotificationsIfTipChanged(const uint256& old_tip) = 0;
    virtual void waitForNotifications() = 0;

    //! Adds the command to the RPC table until the handler is disconnected or destroyed; the
    //! command must stay alive as long as the handler.
    virtual std::unique_ptr<Handler> handleRpc(const CRPCCommand& command) = 0;
    virtual bool rpcEnableDeprecated(const std::string& method) = 0;
    virtual void rpcRunLater(const std::string& name, std::function<void()> fn, int64_t seconds) = 0;

    virtual UniValue getSetting(const std::string& arg) = 0;
    virtual std::vector<UniValue> getSettingsList(const std::string& arg) = 0;
    virtual UniValue getRwSetting(const std::string& name) = 0;
    //! Runs the update on the stored value under the settings lock; writes the file when asked.
    virtual bool updateRwSetting(const std::string& name, const SettingsUpdate& update_function) = 0;
    virtual bool overwriteRwSetting(const std::string& name, UniValue value, SettingsAction action = SettingsAction::WRITE_NOW) = 0;
    virtual bool deleteRwSettings(const std::string& name, SettingsAction action = SettingsAction::WRITE_NOW) = 0;

    //! Whether a snapshot chain state is the active one.
    virtual bool hasAssumedValidChain() = 0;
    virtual node::NodeContext* context() { return nullptr; }

    //! What the optional indexes reach of the node context through their own chain interface, for
    //! code below the node that cannot see the context itself. Each is null (or empty) where the
    //! implementation serves no node; the validation signals are also null once the node has
    //! released them.
    virtual ChainstateManager* chainstateManager() { return nullptr; }
    virtual ValidationSignals* validationSignals() { return nullptr; }
    //! The node's shutdown request, which answers whether the request was delivered.
    virtual std::function<bool()> shutdownRequest() { return {}; }
    //! The process exit value that the fatal-error path sets.
    virtual std::atomic<int>* exitStatus() { return nullptr; }
    virtual node::Warnings* warnings() { return nullptr; }
};

/**
 * A component that runs on top of the node through the chain interface (the wallet loader). The
 * node registers its commands, lets it verify and load its databases during start-up, starts it
 * with the scheduler, and flushes and stops it at shutdown, always in the order of its list of
 * clients.
 */
class ChainClient
{
public:
    virtual ~ChainClient() = default;
    //! Lets outside command code reach the client's own state through a copied request.
    virtual void setRequestContext(std::any& /*context*/) {}
    virtual void registerRpcs() = 0;
    //! False when start-up must stop; the client has reported why.
    virtual bool verifyWallets() = 0;
    //! False when start-up must stop; the client has reported why.
    virtual bool loadWallets() = 0;
    virtual void startWallets(CScheduler& scheduler) = 0;
    virtual void flushWallets() = 0;
    virtual void stopWallets() = 0;
    //! Seconds since the epoch; 0 switches mocking off.
    virtual void setMockClock(int64_t time) = 0;
    //! Moves the client's scheduled tasks earlier by the delta.
    virtual void schedulerMockForward(std::chrono::seconds delta) = 0;
};

/** The chain interface over a node context. */
std::unique_ptr<Chain> MakeChain(node::NodeContext& node);

} // namespace interfaces

#endif // VESSARO_INTERFACES_CHAIN_H
