// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_LIB_CHAIN_BUILDER_H
#define VESSARO_TEST_LIB_CHAIN_BUILDER_H

#include <consensus/amount.h>
#include <consensus/validation.h>
#include <kernel/chainparams.h>
#include <kernel/notifications_interface.h>
#include <test/lib/notifications.h>
#include <test/lib/scratch_dir.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <util/signalinterrupt.h>
#include <validation.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test {

/** The recording notifications, also keeping the header-tip reports of header acceptance. */
class ValidationNotifications : public RecordingNotifications
{
public:
    void headerTip(SynchronizationState state, int64_t height, int64_t timestamp, bool presync) override
    {
        header_tips.push_back({state, height, timestamp, presync});
    }
    void warningSet(kernel::Warning id, const bilingual_str& message, bool replace) override
    {
        warnings_set.push_back({id, message.original, replace});
    }
    void warningUnset(kernel::Warning id) override { warnings_unset.push_back(id); }

    struct HeaderTip {
        SynchronizationState state;
        int64_t height;
        int64_t timestamp;
        bool presync;
    };
    std::vector<HeaderTip> header_tips;
    struct RaisedWarning {
        kernel::Warning id;
        std::string text;
        bool replace;
    };
    std::vector<RaisedWarning> warnings_set;
    std::vector<kernel::Warning> warnings_unset;
};

/** How MakeBlock builds a block. */
struct BlockOptions {
    //! A BLAKE2b version-2 header (committed height and transaction count filled in).
    bool v2{false};
    int32_t version{0x20000000};
    //! Header time; parent's time + 600 when unset.
    std::optional<uint32_t> time{};
    //! Bytes appended to the coinbase input script after the height.
    std::vector<unsigned char> coinbase_extra{};
    //! Coinbase value; subsidy + fees when unset.
    std::optional<CAmount> coinbase_value{};
    //! Fees the coinbase may claim in addition to the subsidy.
    CAmount fees{0};
    //! Extra coinbase outputs after the first.
    std::vector<CTxOut> coinbase_outputs{};
    //! Adds the witness commitment (and reserved value) when some transaction has witness data.
    bool witness_commitment{true};
};

/**
 * A regression-test node in a scratch directory: block manager with in-memory block index,
 * chainstate manager with the block-index self-check on every call, one chain state over an
 * in-memory coins database, and the genesis block connected.
 *
 * Spending from a mature coinbase would need 4,320 blocks; AddCoin puts spendable coins into
 * the coins view directly instead.
 */
class ChainBuilder
{
public:
    /** `adjust` may change the manager's options before it is built; without `load_genesis` the
     *  manager has a chain state but an empty block index. */
    explicit ChainBuilder(const CChainParams::RegTestOptions& options = {},
                          const std::function<void(ChainstateManager::Options&)>& adjust = {}, bool load_genesis = true,
                          const std::function<void(node::BlockManager::Options&)>& adjust_blocks = {});
    ~ChainBuilder();
    ChainBuilder(const ChainBuilder&) = delete;
    ChainBuilder& operator=(const ChainBuilder&) = delete;

    const CChainParams& Params() const { return *m_params; }
    ChainstateManager& Chainman() { return *m_chainman; }
    Chainstate& Active();
    CBlockIndex* Tip();

    /** A block on `prev` with a coinbase (height push, OP_TRUE output) and the given transactions,
     *  its proof of work solved. */
    CBlock MakeBlock(const CBlockIndex& prev, std::vector<CTransactionRef> txs = {}, const BlockOptions& opts = {});
    /** Solves the proof of work of a header (the merkle root and count must be final). */
    void Mine(CBlockHeader& header) const;
    /** Recomputes the merkle root and the version-2 count, then mines. */
    void Finish(CBlock& block) const;

    /** Accepts the block as requested data (header and storage); its entry or null. */
    CBlockIndex* Accept(const CBlock& block, BlockValidationState& state);
    /** Connects an accepted block on the tip through a scratch view, flushed on success. */
    bool ConnectTip(const CBlock& block, CBlockIndex* index, BlockValidationState& state);
    /** Accept, then connect; the new tip or null. */
    CBlockIndex* Extend(const CBlock& block, BlockValidationState& state);
    /** Extends the tip by n coinbase-only blocks. */
    void ExtendBy(int n, const BlockOptions& opts = {});

    /** An unspent, non-coinbase coin in the chain state's cache. */
    COutPoint AddCoin(CAmount amount, const CScript& script, int height = 1);

    ValidationNotifications m_notifications;

    /** The signal the manager checks for shutdown. */
    util::SignalInterrupt& Interrupt() { return m_interrupt; }

private:
    util::SignalInterrupt m_interrupt;

    //! Declared before the manager, so it is removed after the manager closed its files.
    ScratchDir m_scratch;

public:
    //! The scratch data directory ("blocks" below it).
    const std::filesystem::path m_dir;

private:
    std::unique_ptr<const CChainParams> m_params;
    std::unique_ptr<ChainstateManager> m_chainman;
    uint32_t m_coin_counter{0};
};

/** OP_TRUE: an output anyone may spend with an empty input script. */
CScript TrueScript();

/** A transaction spending the outpoints (empty input scripts) into one OP_TRUE output per amount. */
CTransactionRef Spend(const std::vector<COutPoint>& inputs, const std::vector<CAmount>& amounts);

} // namespace test

#endif // VESSARO_TEST_LIB_CHAIN_BUILDER_H
