// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/mining.h>

#include <chain.h>
#include <consensus/merkle.h>
#include <kernel/chainparams.h>
#include <node/context.h>
#include <node/kernel_notifications.h>
#include <util/check.h>
#include <util/signalinterrupt.h>
#include <util/time.h>
#include <validation.h>

#include <algorithm>
#include <chrono>

namespace node {
namespace {

/** Position of the last coinbase output that carries a witness commitment, or -1. */
int WitnessCommitmentIndex(const CBlock& block)
{
    // A block without transactions has no coinbase to search, so it gives the same -1 as a
    // coinbase without a commitment.
    if (block.vtx.empty()) return -1;
    int index{-1};
    const auto& outputs{block.vtx[0]->vout};
    for (size_t i = 0; i < outputs.size(); ++i) {
        const CScript& script{outputs[i].scriptPubKey};
        // The size test comes first so that the byte reads stay inside the script. A match is
        // OP_RETURN, a push of 0x24 = 36 bytes and the four-byte commitment header, which leaves
        // 36 - 4 = 32 bytes for the hash. The opcode, the push byte and the 36 bytes add up to the
        // minimum of 38; longer scripts match too.
        if (script.size() >= 38 && script[0] == 0x6a && script[1] == 0x24 && script[2] == 0xaa && script[3] == 0x21 &&
            script[4] == 0xa9 && script[5] == 0xed) {
            // The loop goes on after a match, so a later one replaces an earlier one: with matches
            // at outputs 1 and 3 the result is 3.
            index = static_cast<int>(i);
        }
    }
    return index;
}

// A view of one assembled template. The getters only read the shared template, and submitSolution
// changes a copy, so one template can serve several solution attempts.
class BlockTemplateImpl final : public interfaces::BlockTemplate
{
public:
    BlockTemplateImpl(std::shared_ptr<CBlockTemplate> block_template, ChainstateManager& chainman)
        : m_block_template{std::move(block_template)}, m_chainman{chainman}
    {
        // The getters dereference the pointer unchecked, so a null template has to fail here.
        Assert(m_block_template, "m_block_template");
    }

    CBlockHeader getBlockHeader() override { return m_block_template->block; }
    // The references that the getters return point into the template, so they must not be used
    // once its last owner is gone.
    const CBlock& getBlock() override { return m_block_template->block; }
    const std::vector<CAmount>& getTxFees() override { return m_block_template->tx_fees; }
    const std::vector<int64_t>& getTxSigops() override { return m_block_template->tx_sigop_costs; }
    const std::vector<double>& getTxPriorities() override { return m_block_template->tx_priorities; }
    CTransactionRef getCoinbaseTx() override { return m_block_template->block.vtx[0]; }
    const std::vector<unsigned char>& getCoinbaseCommitment() override { return m_block_template->coinbase_commitment; }
    int getWitnessCommitmentIndex() override { return WitnessCommitmentIndex(m_block_template->block); }
    std::vector<uint256> getCoinbaseMerklePath() override { return BlockMerklePath(m_block_template->block, 0); }

    bool submitSolution(uint32_t version, uint32_t timestamp, uint32_t nonce, CTransactionRef coinbase) override
    {
        CBlock block{m_block_template->block};
        if (block.vtx.empty()) {
            block.vtx.push_back(std::move(coinbase));
        } else {
            block.vtx[0] = std::move(coinbase);
        }
        block.nVersion = static_cast<int32_t>(version);
        block.nTime = timestamp;
        block.nNonce = nonce;
        // This must follow the coinbase swap: the coinbase is a leaf of the tree, so a root
        // computed earlier would not match the submitted transactions.
        block.hashMerkleRoot = BlockTxMerkleRoot(block);
        return m_chainman.ProcessNewBlock(std::make_shared<const CBlock>(std::move(block)), /*force_processing=*/true,
                                          /*min_pow_checked=*/true, /*new_block=*/nullptr);
    }

private:
    const std::shared_ptr<CBlockTemplate> m_block_template;
    ChainstateManager& m_chainman;
};

// Does the mining work on a fixed set of components. They are borrowed through the context, so
// they must outlive this object and any call still waiting in it.
class MinerImpl final : public interfaces::Mining
{
public:
    explicit MinerImpl(MiningContext context) : m_ctx{std::move(context)} {}

    bool isTestChain() override { return m_ctx.chainman.GetParams().GetChainKind() != ChainKind::MAIN; }
    bool isInitialBlockDownload() override { return m_ctx.chainman.IsInInitialBlockDownload(); }

    std::optional<interfaces::BlockRef> getTip() override
    {
        // The tip's hash and height are copied out under the lock, so the caller gets a matching
        // pair that it can use after the lock is released.
        LOCK(cs_main);
        const CBlockIndex* tip{m_ctx.chainman.ActiveChain().Tip()};
        if (!tip) return std::nullopt;
        return interfaces::BlockRef{tip->GetBlockHash(), tip->nHeight};
    }

    // Waits in two stages, first for any tip at all and then for one other than current_tip. On
    // shutdown it returns nullopt; on a timeout it returns the tip of that moment, which may still
    // be current_tip, so callers have to compare.
    std::optional<interfaces::BlockRef> waitTipChanged(uint256 current_tip, double timeout_ms) override
    {
        // A hundred years of 365.2425 days bounds the deadline arithmetic.
        constexpr double MAX_TIMEOUT_MS{3'155'695'200'000.0};
        // Callers may pass the largest double to mean no limit. Capped, the timeout is about
        // 3.16e18 nanoseconds, which a signed 64-bit count (up to about 9.22e18) can hold;
        // uncapped, the cast below would overflow.
        timeout_ms = std::min(timeout_ms, MAX_TIMEOUT_MS);
        // The deadline is fixed before the first wait, so time spent there counts. With a timeout
        // of 1000 ms and a first tip after 3 s, the second wait ends at once.
        const auto deadline{std::chrono::steady_clock::now() +
                            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                std::chrono::duration<double, std::milli>{timeout_ms})};
        const util::SignalInterrupt& interrupt{m_ctx.chainman.m_interrupt};
        {
            WAIT_LOCK(m_ctx.tip.mutex, lock);
            // Until the node knows any tip there is nothing to compare against: no time limit.
            m_ctx.tip.changed.wait(lock, [&]() NO_THREAD_SAFETY_ANALYSIS {
                return m_ctx.tip.tip_hash().has_value() || interrupt.IsTriggered();
            });
            if (interrupt.IsTriggered()) return std::nullopt;
            m_ctx.tip.changed.wait_until(lock, deadline, [&]() NO_THREAD_SAFETY_ANALYSIS {
                // An interrupt must also satisfy the condition, or shutdown would have to sit out
                // the whole timeout.
                return m_ctx.tip.tip_hash() != current_tip || interrupt.IsTriggered();
            });
        }
        if (interrupt.IsTriggered()) return std::nullopt;
        // The tip lock is released by now, so cs_main is not taken while holding it. The tip may
        // have moved again since the wake-up; the newest one is returned.
        return getTip();
    }

    std::unique_ptr<interfaces::BlockTemplate> createNewBlock(const BlockAssembler::Options& options) override
    {
        // This call serves to hold back template building until a first tip is known. It gives
        // nullopt on shutdown, and the caller then gets a null template.
        if (!waitTipChanged(uint256{}, std::numeric_limits<double>::max())) return nullptr;
        // The node's settings are applied to a copy, so the caller's options stay as they were.
        BlockAssembler::Options copy{options};
        ApplyArgsManOptions(*Assert(m_ctx.args, "m_node.args"), copy);
        return createNewBlockWithAssemblerOptions(copy);
    }

    // Unlike createNewBlock, this neither waits for a tip nor applies the node's settings; the
    // options are used as given.
    std::unique_ptr<interfaces::BlockTemplate> createNewBlockWithAssemblerOptions(const BlockAssembler::Options& options) override
    {
        BlockAssembler assembler{m_ctx.chainman.GetActiveChainstate(), m_ctx.mempool, options, m_ctx.args, m_ctx.signals};
        return MakeBlockTemplate(assembler.CreateNewBlock(), m_ctx.chainman);
    }

    NodeContext* context() override { return m_ctx.node; }

private:
    MiningContext m_ctx;
};

/** Resolves the node's components on every call and hands it to a MinerImpl over them. */
class NodeMiningImpl final : public interfaces::Mining
{
public:
    explicit NodeMiningImpl(NodeContext& node) : m_node{node} {}

    bool isTestChain() override { return Current().isTestChain(); }
    bool isInitialBlockDownload() override { return Current().isInitialBlockDownload(); }
    std::optional<interfaces::BlockRef> getTip() override { return Current().getTip(); }
    std::optional<interfaces::BlockRef> waitTipChanged(uint256 current_tip, double timeout_ms) override
    {
        return Current().waitTipChanged(current_tip, timeout_ms);
    }
    std::unique_ptr<interfaces::BlockTemplate> createNewBlock(const BlockAssembler::Options& options) override
    {
        return Current().createNewBlock(options);
    }
    std::unique_ptr<interfaces::BlockTemplate> createNewBlockWithAssemblerOptions(const BlockAssembler::Options& options) override
    {
        return Current().createNewBlockWithAssemblerOptions(options);
    }
    // Answered directly and not through Current(), so it works even before the chain-state manager
    // and the notifications exist.
    NodeContext* context() override { return &m_node; }

private:
    // The returned miner is a temporary that lives for one forwarded call. A long waitTipChanged
    // therefore keeps using the components found when it began, and those must stay alive until it
    // returns. The notifications and the chain-state manager are required; the pool and the
    // signals may be null.
    MinerImpl Current()
    {
        KernelNotifications& notifications{*Assert(m_node.notifications)};
        return MinerImpl{MiningContext{
            .chainman = *Assert(m_node.chainman),
            .mempool = m_node.mempool.get(),
            .args = m_node.args,
            .signals = m_node.validation_signals.get(),
            .tip = TipSignal{notifications.m_tip_mutex, notifications.m_tip_changed,
                             [&notifications]() NO_THREAD_SAFETY_ANALYSIS { return notifications.GetTipHash(); }},
            .node = &m_node,
        }};
    }

    NodeContext& m_node;
};

} // namespace

// Components are looked up at each call, so this can run before they are set up; only the node
// context itself must outlive the result.
std::unique_ptr<interfaces::Mining> MakeMining(NodeContext& node) { return std::make_unique<NodeMiningImpl>(node); }

std::unique_ptr<interfaces::Mining> MakeMining(MiningContext context) { return std::make_unique<MinerImpl>(std::move(context)); }

std::unique_ptr<interfaces::BlockTemplate> MakeBlockTemplate(std::shared_ptr<CBlockTemplate> block_template,
                                                             ChainstateManager& chainman)
{
    return std::make_unique<BlockTemplateImpl>(std::move(block_template), chainman);
}

} // namespace node
