// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/lib/chain_builder.h>

#include <consensus/merkle.h>
#include <pow.h>
#include <random.h>

#include <cstdlib>
#include <stdexcept>

namespace test {

// Builds regtest blocks and feeds them to a real ChainstateManager one step at a time. MakeBlock
// assembles and mines a block, Accept stores it and yields its index entry, and ConnectTip applies
// it to the coins and moves the tip; Extend joins the last two. Because ConnectTip calls
// ConnectBlock itself, it also has to keep the candidate set in step with the tip.
CScript TrueScript() { return CScript{} << OP_1; }

// Amounts are not checked against the inputs; what is left over is the fee. Spending a coin of 100
// into {60, 30} leaves 10, which the coinbase claims only if BlockOptions::fees says so.
CTransactionRef Spend(const std::vector<COutPoint>& inputs, const std::vector<CAmount>& amounts)
{
    CMutableTransaction tx;
    tx.version = 2;
    for (const COutPoint& in : inputs) tx.vin.emplace_back(in);
    for (CAmount a : amounts) tx.vout.emplace_back(a, TrueScript());
    return MakeTransactionRef(std::move(tx));
}

ChainBuilder::ChainBuilder(const CChainParams::RegTestOptions& options,
                           const std::function<void(ChainstateManager::Options&)>& adjust, bool load_genesis,
                           const std::function<void(node::BlockManager::Options&)>& adjust_blocks)
    : m_scratch{"vessaro_chain_"}, m_dir{m_scratch.path()}, m_params{CChainParams::MakeRegTest(options)}
{
    node::BlockManager::Options blockman_opts{
        .chainparams = *m_params,
        .blocks_dir = m_dir / "blocks",
        .notifications = m_notifications,
        .block_tree_db_params = DBParams{.path = m_dir / "blocks" / "index", .cache_bytes = 1 << 20, .memory_only = true},
    };
    ChainstateManager::Options opts{
        .chainparams = *m_params,
        .datadir = m_dir,
        .check_block_index = 1,
        .notifications = m_notifications,
        .script_execution_cache_bytes = 1 << 20,
        .signature_cache_bytes = 1 << 20,
    };
    // Both hooks must run before the options are moved into the manager below. An empty
    // std::function would throw if called, hence the tests.
    if (adjust) adjust(opts);
    if (adjust_blocks) adjust_blocks(blockman_opts);
    std::filesystem::create_directories(m_dir / "blocks");
    m_chainman = std::make_unique<ChainstateManager>(m_interrupt, std::move(opts), std::move(blockman_opts));
    // Held to the end of the constructor, so ConnectTip below takes it a second time on this
    // thread.
    LOCK(::cs_main);
    Chainstate& cs{m_chainman->InitializeChainstate(nullptr)};
    cs.InitCoinsDB(1 << 20, /*in_memory=*/true, /*should_wipe=*/false);
    cs.InitCoinsCache(1 << 22);
    if (!load_genesis) return;
    if (!cs.LoadGenesisBlock()) throw std::runtime_error("genesis block not stored");
    CBlockIndex* genesis{m_chainman->m_blockman.LookupBlockIndex(m_params->GetConsensus().hashGenesisBlock)};
    BlockValidationState state;
    if (!ConnectTip(m_params->GenesisBlock(), genesis, state)) throw std::runtime_error("genesis block not connected");
}

ChainBuilder::~ChainBuilder() = default;

Chainstate& ChainBuilder::Active() { return m_chainman->GetActiveChainstate(); }

CBlockIndex* ChainBuilder::Tip()
{
    LOCK(::cs_main);
    return m_chainman->ActiveTip();
}

void ChainBuilder::Mine(CBlockHeader& header) const
{
    // Starting from 0 makes the result repeatable for the same header. nBits must already be set.
    header.nNonce = 0;
    while (!CheckProofOfWork(header.GetHash(), header.nBits, m_params->GetConsensus())) ++header.nNonce;
}

void ChainBuilder::Finish(CBlock& block) const
{
    if (block.is_v2) block.txcount = static_cast<uint16_t>(block.vtx.size());
    // The root goes into the header that is hashed, so it has to be final before mining.
    block.hashMerkleRoot = BlockTxMerkleRoot(block);
    Mine(block);
}

CBlock ChainBuilder::MakeBlock(const CBlockIndex& prev, std::vector<CTransactionRef> txs, const BlockOptions& opts)
{
    const int height{prev.nHeight + 1};
    const Consensus::Params& params{m_params->GetConsensus()};
    CMutableTransaction coinbase;
    coinbase.vin.emplace_back(COutPoint{});
    coinbase.vin[0].scriptSig = CScript{}.PushInteger(height);
    // The extra byte keeps the script at two bytes or more, the consensus minimum, when a low
    // height is pushed as a single opcode.
    coinbase.vin[0].scriptSig << OP_0;
    coinbase.vin[0].scriptSig.Insert(coinbase.vin[0].scriptSig.end(), opts.coinbase_extra.begin(), opts.coinbase_extra.end());
    // A given coinbase_value replaces the whole sum, so fees is then ignored.
    coinbase.vout.emplace_back(opts.coinbase_value.value_or(CalculateBlockSubsidy(height, params) + opts.fees), TrueScript());
    for (const CTxOut& out : opts.coinbase_outputs) coinbase.vout.push_back(out);

    CBlock block;
    block.is_v2 = opts.v2;
    block.nVersion = opts.version;
    block.hashPrevBlock = prev.GetBlockHash();
    block.nTime = opts.time.value_or(prev.nTime + 600);
    if (opts.v2) block.height = static_cast<uint32_t>(height);
    block.vtx.push_back(MakeTransactionRef(std::move(coinbase)));
    for (CTransactionRef& tx : txs) block.vtx.push_back(std::move(tx));
    // The header is passed along, so its time must be set by now.
    block.nBits = NextWorkRequired(&prev, block, params);
    bool has_witness{false};
    for (const CTransactionRef& tx : block.vtx) has_witness |= tx->HasWitnessData();
    if (opts.witness_commitment && has_witness && height >= params.nSegwitHeight) {
        // This changes the coinbase, so it has to come before Finish computes the merkle root.
        m_chainman->AddWitnessCommitment(block, &prev);
    }
    Finish(block);
    return block;
}

CBlockIndex* ChainBuilder::Accept(const CBlock& block, BlockValidationState& state)
{
    LOCK(::cs_main);
    CBlockIndex* index{nullptr};
    // Marked as requested so that a block with less work than the tip is stored too, which side
    // branches need.
    if (!m_chainman->AcceptBlock(std::make_shared<const CBlock>(block), state, &index, /*fRequested=*/true, nullptr,
                                 nullptr, /*min_pow_checked=*/true)) {
        return nullptr;
    }
    return index;
}

bool ChainBuilder::ConnectTip(const CBlock& block, CBlockIndex* index, BlockValidationState& state)
{
    LOCK(::cs_main);
    Chainstate& cs{Active()};
    // Changes collect in this layer, so a block that fails to connect leaves the chain state's
    // coins untouched.
    CCoinsViewCache view{&cs.CoinsTip()};
    if (!cs.ConnectBlock(block, state, index, view)) return false;
    if (!view.Flush()) return state.Error("scratch view not flushed");
    cs.m_chain.SetTip(*index);
    // Candidates that now have less work than the tip are no longer candidates.
    while (!cs.setBlockIndexCandidates.empty() &&
           node::CompareBlockIndexByWork(*cs.setBlockIndexCandidates.begin(), index)) {
        // The set is ordered by work, lowest first. With candidates of work 10, 12 and 14 and the
        // 12 becoming tip, only the 10 is erased.
        cs.setBlockIndexCandidates.erase(cs.setBlockIndexCandidates.begin());
    }
    // The tip itself must be a candidate when CheckBlockIndex runs; inserting it twice does no
    // harm.
    cs.setBlockIndexCandidates.insert(index);
    m_chainman->CheckBlockIndex();
    return true;
}

CBlockIndex* ChainBuilder::Extend(const CBlock& block, BlockValidationState& state)
{
    CBlockIndex* index{Accept(block, state)};
    if (!index) return nullptr;
    // If connecting fails, the block stays in the index although null is returned; state tells the
    // reason.
    return ConnectTip(block, index, state) ? index : nullptr;
}

void ChainBuilder::ExtendBy(int n, const BlockOptions& opts)
{
    for (int i{0}; i < n; ++i) {
        BlockValidationState state;
        if (!Extend(MakeBlock(*Tip(), {}, opts), state)) throw std::runtime_error("ExtendBy: " + state.ToString());
    }
}

COutPoint ChainBuilder::AddCoin(CAmount amount, const CScript& script, int height)
{
    uint256 hash;
    // Counting from 1 gives each coin its own made-up txid: the counter fills the first four bytes
    // and 0xc0 the last.
    const uint32_t n{++m_coin_counter};
    std::copy_n(reinterpret_cast<const unsigned char*>(&n), sizeof(n), hash.begin());
    hash.begin()[31] = 0xc0;
    const COutPoint out{Txid::FromUint256(hash), 0};
    LOCK(::cs_main);
    Active().CoinsTip().AddCoin(out, Coin{CTxOut{amount, script}, static_cast<uint32_t>(height), false}, false);
    return out;
}

} // namespace test
