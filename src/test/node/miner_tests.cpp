// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/miner.h>

#include <chain.h>
#include <crypto/hex_base.h>
#include <consensus/validation.h>
#include <common/args.h>
#include <consensus/consensus.h>
#include <consensus/merkle.h>
#include <policy/coin_age_priority.h>
#include <policy/policy.h>
#include <serialize.h>
#include <test/lib/chain_builder.h>
#include <test/lib/failed_check.h>
#include <test/script/sign_test_util.h>
#include <txmempool.h>
#include <util/check.h>
#include <util/time.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using node::BlockAssembler;
using test::ChainBuilder;

namespace {

std::string HexOf(const CScript& script) { return HexStrOf(std::span<const unsigned char>{script.data(), script.size()}); }

/** A chain, a memory pool beside it and the means to put spendable transactions into the pool. */
class AssemblerTest : public ::testing::Test
{
protected:
    explicit AssemblerTest(const CChainParams::RegTestOptions& options = {}) : chain{options}
    {
        bilingual_str error;
        kernel::MemPoolOptions opts;
        pool = std::make_unique<CTxMemPool>(std::move(opts), error);
        // The priority phase is tested on its own; here selection goes by fee rate unless a test asks.
        args.ForceSetOption("-blockprioritysize", "0");
    }
    ~AssemblerTest() override { SetMockTime(0); }

    /** Puts the transaction into the pool with the fee it really pays. */
    CTxMemPool::txiter AddToPool(const CTransactionRef& tx, int64_t sigops = 0)
    {
        LOCK2(cs_main, pool->cs);
        CCoinsViewCache& tip{chain.Active().CoinsTip()};
        CCoinsViewMemPool view_pool{&tip, *pool};
        CCoinsViewCache view{&view_pool};
        CAmount in{0};
        for (const CTxIn& txin : tx->vin) in += view.GetCoinRef(txin.prevout).out.nValue;
        CAmount out{0};
        for (const CTxOut& txout : tx->vout) out += txout.nValue;
        auto changes{pool->GetChangeSet()};
        const int32_t tip_height{chain.Chainman().ActiveHeight()};
        const CoinAgeSums sums{CoinAgeInputSums(*tx, view, tip_height + 1)};
        const auto it{changes->StageAddition(tx, in - out, NodeTimeSeconds(), static_cast<uint32_t>(tip_height),
                                             pool->GetSequence(), sums, false, 0, sigops, EntryLockPoints{})};
        EXPECT_TRUE(changes->CalculateMemPoolAncestors(it, CTxMemPool::Limits::NoLimits()));
        changes->Apply();
        return *pool->GetIter(tx->GetHash());
    }

    std::shared_ptr<node::CBlockTemplate> Assemble(const BlockAssembler::Options& options = {})
    {
        return BlockAssembler{chain.Active(), pool.get(), options, &args}.CreateNewBlock();
    }

    std::vector<Txid> Txids(const node::CBlockTemplate& t)
    {
        std::vector<Txid> ids;
        for (size_t i = 1; i < t.block.vtx.size(); ++i) ids.push_back(t.block.vtx[i]->GetHash());
        return ids;
    }

    ChainBuilder chain;
    std::unique_ptr<CTxMemPool> pool;
    ArgsManager args;
};

CChainParams::RegTestOptions ForkAt(int height, const std::string& headline = "",
                                    std::optional<int64_t> rdts_expiry = std::nullopt)
{
    CChainParams::RegTestOptions opts;
    opts.activation_heights[Consensus::BURIED_BLAKE2B] = height;
    opts.blake2b_headline = std::vector<unsigned char>(headline.begin(), headline.end());
    opts.rdts_expiry = rdts_expiry;
    return opts;
}

} // namespace

TEST(AssemblerOptions, CommandLineOverlay)
{
    struct Case {
        std::vector<std::pair<std::string, std::string>> set;
        uint64_t weight;
        uint64_t size;
        bool size_accounting;
    };
    const std::vector<Case> cases{
        {{}, 1'200'000, 300'000, true},
        {{{"-blockmaxweight", "2000000"}}, 2'000'000, 4'000'000, false},
        {{{"-blockmaxsize", "500000"}}, 4'000'000, 500'000, true},
        {{{"-blockmaxsize", "500000"}, {"-blockmaxweight", "900000"}}, 900'000, 500'000, true},
        {{{"-blockmaxsize", "4000000"}}, 4'000'000, 4'000'000, false},
        {{{"-blockmaxsize", "-1"}}, 4'000'000, 4'000'000, false},
        {{{"-blockmaxweight", "-1"}}, 4'000'000, 4'000'000, false},
    };
    ChainBuilder chain;
    for (const Case& c : cases) {
        ArgsManager args;
        for (const auto& [name, value] : c.set) args.ForceSetOption(name, value);
        BlockAssembler::Options options;
        node::ApplyArgsManOptions(args, options);
        const BlockAssembler assembler{chain.Active(), nullptr, options};
        EXPECT_EQ(assembler.GetOptions().block_max_weight, c.weight) << c.set.size();
        EXPECT_EQ(assembler.GetOptions().block_max_size, c.size);
        EXPECT_EQ(assembler.NeedsSizeAccounting(), c.size_accounting);
    }

    ArgsManager args;
    args.ForceSetOption("-blockmintxfee", "0.00002");
    args.ForceSetOption("-printpriority", "1");
    args.ForceSetOption("-blockreservedweight", "9000");
    BlockAssembler::Options options;
    node::ApplyArgsManOptions(args, options);
    EXPECT_EQ(options.block_min_fee_rate.GetFeePerK(), 2000);
    EXPECT_TRUE(options.print_priority);
    EXPECT_EQ(options.block_reserved_weight, 9000u);
    args.ForceSetOption("-blockmintxfee", "not an amount");
    node::ApplyArgsManOptions(args, options);
    EXPECT_EQ(options.block_min_fee_rate.GetFeePerK(), 2000);
}

TEST(AssemblerOptions, ClampingAndItsChecks)
{
    BlockAssembler::Options options;
    options.block_reserved_weight = 9000;
    options.block_max_weight = 5000;
    EXPECT_EQ(node::Clamped(options).block_max_weight, 9000u);
    options.block_reserved_size = 500'000;
    options.block_max_size = 1000;
    EXPECT_EQ(node::Clamped(options).block_max_size, 500'000u);

    // Each check fails alone, in order, naming its condition and the function it guards.
    BlockAssembler::Options size;
    size.block_reserved_size = 4'000'001;
    BlockAssembler::Options high;
    high.block_reserved_weight = 4'000'001;
    BlockAssembler::Options low;
    low.block_reserved_weight = 1999;
    BlockAssembler::Options sigops;
    sigops.coinbase_output_max_additional_sigops = 80'001;
    const std::vector<std::pair<BlockAssembler::Options, std::string>> cases{
        {size, "options.block_reserved_size <= MAX_BLOCK_SERIALIZED_SIZE"},
        {high, "options.block_reserved_weight <= MAX_BLOCK_WEIGHT"},
        {low, "options.block_reserved_weight >= MINIMUM_BLOCK_RESERVED_WEIGHT"},
        {sigops, "options.coinbase_output_max_additional_sigops <= MAX_BLOCK_SIGOPS_COST"},
    };
    for (const auto& [o, text] : cases) {
        EXPECT_EQ(FailedCheckOf([&] { (void)node::Clamped(o); }), (FailedCheck{text, "Clamped"}));
    }
    BlockAssembler::Options limits;
    limits.block_reserved_size = 4'000'000;
    limits.block_reserved_weight = 4'000'000;
    limits.coinbase_output_max_additional_sigops = 80'000;
    EXPECT_EQ(FailedCheckOf([&] { (void)node::Clamped(limits); }), FailedCheck{});
}

TEST_F(AssemblerTest, CoinbaseHeightPushes)
{
    // Script bytes of the coinbase input at a height: the number push, then OP_0.
    const std::vector<std::pair<int, std::string>> cases{{1, "5100"}, {16, "6000"}, {17, "011100"}, {200, "02c80000"}};
    int at{0};
    for (const auto& [height, script] : cases) {
        chain.ExtendBy(height - 1 - at);
        at = height - 1;
        const auto t{Assemble()};
        EXPECT_EQ(HexOf(t->block.vtx[0]->vin[0].scriptSig), script) << height;
        EXPECT_EQ(t->block.vtx[0]->vout[0].nValue, CalculateBlockSubsidy(height, chain.Params().GetConsensus()));
        EXPECT_EQ(HexOf(t->block.vtx[0]->vout[0].scriptPubKey), "51");
        EXPECT_FALSE(t->block.is_v2);
        EXPECT_EQ(t->block.height, 0u);
        EXPECT_EQ(t->block.txcount, 0u);
    }
}

class AssemblerAtFork : public AssemblerTest
{
protected:
    AssemblerAtFork() : AssemblerTest{ForkAt(3, "abc")} {}
};

TEST_F(AssemblerAtFork, HeadlineAndSecondVersionHeader)
{
    chain.ExtendBy(1);
    auto t{Assemble()};
    EXPECT_FALSE(t->block.is_v2) << "height 2 is below the fork";
    chain.ExtendBy(1);
    t = Assemble();
    // Height 3: push of 3 (OP_3), OP_0, then the headline bytes without a push.
    EXPECT_EQ(HexOf(t->block.vtx[0]->vin[0].scriptSig), "5300616263");
    EXPECT_TRUE(t->block.is_v2);
    EXPECT_EQ(t->block.height, 3u);
    EXPECT_EQ(t->block.txcount, 1u);
    EXPECT_EQ(t->block.hashPrevBlock, chain.Tip()->GetBlockHash());
    EXPECT_EQ(t->block.nNonce, 0u);

    // Mined and connected, the template's block extends the chain; the next one has no headline.
    CBlock block{t->block};
    chain.Finish(block);
    BlockValidationState state;
    ASSERT_NE(chain.Extend(block, state), nullptr) << state.ToString();
    t = Assemble();
    EXPECT_EQ(HexOf(t->block.vtx[0]->vin[0].scriptSig), "5400");
}

class AssemblerUnderRdts : public AssemblerTest
{
protected:
    // The genesis block's time is 1758009600; blocks follow at 600-second steps.
    AssemblerUnderRdts() : AssemblerTest{ForkAt(1, "", 1758009600 + 1200)} {}
};

TEST_F(AssemblerUnderRdts, WeightLimitAndItsExpiry)
{
    const COutPoint coin{chain.AddCoin(5 * COIN, test::TrueScript())};
    AddToPool(test::Spend({coin}, {5 * COIN - 10'000}));
    BlockAssembler::Options options;
    options.block_max_weight = 4'000'000;
    options.block_reserved_weight = 800'000;
    // Median time past of the genesis block is below the expiry: only the coinbase fits.
    auto t{Assemble(options)};
    EXPECT_EQ(t->block.vtx.size(), 1u);
    EXPECT_EQ(WITH_LOCK(cs_main, return node::g_last_block_stats.weight), 800'000u);

    // Four blocks later the parent's median time past equals the expiry: the limit is gone.
    chain.ExtendBy(4, test::BlockOptions{.v2 = true});
    {
        LOCK(cs_main);
        ASSERT_EQ(chain.Tip()->MedianTimePast(), 1758009600 + 1200);
    }
    t = Assemble(options);
    EXPECT_EQ(t->block.vtx.size(), 2u);
}

TEST_F(AssemblerTest, StatisticsOfTheLastTemplate)
{
    BlockAssembler::Options options;
    options.use_mempool = false;
    const COutPoint coin{chain.AddCoin(5 * COIN, test::TrueScript())};
    AddToPool(test::Spend({coin}, {5 * COIN - 10'000}));
    auto t{Assemble(options)};
    EXPECT_EQ(t->block.vtx.size(), 1u);
    {
        LOCK(cs_main);
        EXPECT_EQ(node::g_last_block_stats.num_txs, 0u);
        EXPECT_EQ(node::g_last_block_stats.weight, 8000u);
        EXPECT_EQ(node::g_last_block_stats.size, 1000u);
    }
    options.use_mempool = true;
    options.block_max_size = 4'000'000;
    t = Assemble(options);
    ASSERT_EQ(t->block.vtx.size(), 2u);
    {
        LOCK(cs_main);
        EXPECT_EQ(node::g_last_block_stats.num_txs, 1u);
        EXPECT_EQ(node::g_last_block_stats.weight, 8000u + TransactionWeight(*t->block.vtx[1]));
        EXPECT_FALSE(node::g_last_block_stats.size.has_value());
    }
    EXPECT_EQ(t->tx_fees, (std::vector<CAmount>{-10'000, 10'000}));
    EXPECT_EQ(t->tx_sigop_costs[0], 0);
    EXPECT_TRUE(t->tx_priorities.empty());
    EXPECT_EQ(t->block.vtx[0]->vout[0].nValue, CalculateBlockSubsidy(1, chain.Params().GetConsensus()) + 10'000);
    ASSERT_EQ(t->package_fee_rates.size(), 1u);
    EXPECT_EQ(t->package_fee_rates[0].first, 10'000);
}

TEST_F(AssemblerTest, FeeFloorIsInclusive)
{
    // The output amount does not change the size: measure it once, then pay exactly the floor or one less.
    const COutPoint coin{chain.AddCoin(5 * COIN, test::TrueScript())};
    const uint32_t vsize{static_cast<uint32_t>(AddToPool(test::Spend({coin}, {COIN}))->GetTxSize())};
    const CAmount floor{BlockAssembler::Options{}.block_min_fee_rate.FeeForSize(vsize)};
    ASSERT_GT(floor, 0);
    for (const auto& [fee, included] : std::vector<std::pair<CAmount, bool>>{{floor, true}, {floor - 1, false}}) {
        bilingual_str error;
        pool = std::make_unique<CTxMemPool>(kernel::MemPoolOptions{}, error);
        const auto it{AddToPool(test::Spend({coin}, {5 * COIN - fee}))};
        ASSERT_EQ(it->GetTxSize(), static_cast<int32_t>(vsize));
        EXPECT_EQ(Assemble()->block.vtx.size(), included ? 2u : 1u) << fee;
    }
}

TEST_F(AssemblerTest, StrictWeightAndSigopLimits)
{
    const COutPoint coin{chain.AddCoin(5 * COIN, test::TrueScript())};
    const auto it{AddToPool(test::Spend({coin}, {5 * COIN - 10'000}), /*sigops=*/100)};
    const uint64_t vsize{static_cast<uint64_t>(it->GetTxSize())};
    for (const auto& [extra, included] : std::vector<std::pair<uint64_t, bool>>{{0, false}, {1, true}}) {
        BlockAssembler::Options options;
        options.block_reserved_weight = 2000;
        options.block_max_size = 4'000'000;
        options.test_block_validity = false;
        options.block_max_weight = 2000 + 4 * vsize + extra;
        EXPECT_EQ(Assemble(options)->block.vtx.size(), included ? 2u : 1u) << extra;
    }
    for (const auto& [reserved, included] : std::vector<std::pair<uint64_t, bool>>{{79'900, false}, {79'899, true}}) {
        BlockAssembler::Options options;
        options.coinbase_output_max_additional_sigops = reserved;
        options.test_block_validity = false;
        EXPECT_EQ(Assemble(options)->block.vtx.size(), included ? 2u : 1u) << reserved;
    }
}

TEST_F(AssemblerTest, SizeLimitWithSizeAccounting)
{
    const COutPoint coin{chain.AddCoin(5 * COIN, test::TrueScript())};
    const CTransactionRef tx{test::Spend({coin}, {5 * COIN - 10'000})};
    AddToPool(tx);
    const uint64_t size{GetSerializeSize(TX_WITH_WITNESS(*tx))};
    for (const auto& [extra, included] : std::vector<std::pair<uint64_t, bool>>{{0, false}, {1, true}}) {
        BlockAssembler::Options options;
        options.block_max_size = 1000 + size + extra;
        EXPECT_EQ(Assemble(options)->block.vtx.size(), included ? 2u : 1u) << extra;
    }
}

TEST_F(AssemblerTest, SelectionStopsAfterAThousandFailuresNearAFullBlock)
{
    // A small transaction at the lowest rate fits the room left; before it come `failing`
    // transactions at higher rates, each too heavy for that room.
    struct Case {
        const char* what;
        int failing;
        size_t outputs_of_failing;
        bool room_below_margin;
        bool small_included;
    };
    const Case cases[]{
        {"1,000 failures near a full block: selection goes on", 1000, 2, true, true},
        {"1,001 failures near a full block: selection stops", 1001, 2, true, false},
        {"1,001 failures with 4,000 weight units of room: selection goes on", 1001, 110, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bilingual_str error;
        pool = std::make_unique<CTxMemPool>(kernel::MemPoolOptions{}, error);
        for (int i = 0; i < c.failing; ++i) {
            const COutPoint coin{chain.AddCoin(5 * COIN, test::TrueScript())};
            const std::vector<CAmount> amounts(c.outputs_of_failing, COIN / 100);
            AddToPool(test::Spend({coin}, amounts), 0);
        }
        const COutPoint coin{chain.AddCoin(5 * COIN, test::TrueScript())};
        // 1,000 quintars: below every failing transaction's rate, above the fee floor.
        const auto small{AddToPool(test::Spend({coin}, {5 * COIN - 1000}))};
        const uint64_t small_weight{4 * static_cast<uint64_t>(small->GetTxSize())};
        BlockAssembler::Options options;
        options.block_reserved_weight = 2000;
        options.test_block_validity = false;
        // Room for the small transaction (weights must stay strictly below the limit) and for no
        // failing one; below 4,000 weight units of room the block counts as nearly full.
        const uint64_t room{c.room_below_margin ? small_weight + 1 : 4000};
        options.block_max_weight = 2000 + room;
        {
            LOCK(pool->cs);
            for (const auto& entry : pool->mapTx) {
                if (entry.GetTx().GetHash() != small->GetTx().GetHash()) {
                    ASSERT_GE(4 * static_cast<uint64_t>(entry.GetTxSize()), room);
                }
            }
        }
        const auto t{Assemble(options)};
        EXPECT_EQ(t->block.vtx.size(), c.small_included ? 2u : 1u);
    }
}

TEST_F(AssemblerTest, ChildPaysForParent)
{
    const COutPoint coin{chain.AddCoin(5 * COIN, test::TrueScript())};
    const COutPoint other{chain.AddCoin(5 * COIN, test::TrueScript())};
    // A parent below the fee floor, its child paying well, and an unrelated middling transaction.
    const CTransactionRef parent{test::Spend({coin}, {5 * COIN - 50})};
    const CTransactionRef child{test::Spend({COutPoint{parent->GetHash(), 0}}, {5 * COIN - 50 - 100'000})};
    const CTransactionRef middle{test::Spend({other}, {5 * COIN - 20'000})};
    const auto parent_it{AddToPool(parent)};
    const auto child_it{AddToPool(child)};
    AddToPool(middle);
    const auto t{Assemble()};
    ASSERT_EQ(Txids(*t), (std::vector<Txid>{parent->GetHash(), child->GetHash(), middle->GetHash()}));
    ASSERT_EQ(t->package_fee_rates.size(), 2u);
    EXPECT_EQ(t->package_fee_rates[0].first, 100'050);
    EXPECT_EQ(t->package_fee_rates[0].second, parent_it->GetTxSize() + child_it->GetTxSize());
    EXPECT_EQ(t->package_fee_rates[1].first, 20'000);
    EXPECT_EQ(t->tx_fees, (std::vector<CAmount>{-120'050, 50, 100'000, 20'000}));
}

TEST_F(AssemblerTest, ModifiedEntryOfAChildWhoseParentWentFirst)
{
    const COutPoint coin{chain.AddCoin(5 * COIN, test::TrueScript())};
    // The parent pays a high rate; the child a lower one, still above the floor on its own.
    const CTransactionRef parent{test::Spend({coin}, {5 * COIN - 200'000})};
    const CTransactionRef child{test::Spend({COutPoint{parent->GetHash(), 0}}, {5 * COIN - 200'000 - 5'000})};
    const auto parent_it{AddToPool(parent)};
    const auto child_it{AddToPool(child)};
    const auto t{Assemble()};
    ASSERT_EQ(Txids(*t), (std::vector<Txid>{parent->GetHash(), child->GetHash()}));
    ASSERT_EQ(t->package_fee_rates.size(), 2u);
    // The child is taken as a package of its own, its figures without the parent.
    EXPECT_EQ(t->package_fee_rates[1].first, 5'000);
    EXPECT_EQ(t->package_fee_rates[1].second, child_it->GetTxSize());
    EXPECT_EQ(t->package_fee_rates[0].second, parent_it->GetTxSize());
}

TEST_F(AssemblerAtFork, UnifiedSignaturesWaitForTheForkHeight)
{
    EllipticCurveContext ecc;
    sign_test::MapProvider provider;
    const CKey key{sign_test::KeyFromByte(7)};
    provider.AddKey(key);
    const CPubKey pub{key.DerivePublicKey()};
    const CScript spk{sign_test::P2pkhScript(pub)};
    const auto signed_spend{[&](const COutPoint& coin, SigningHashMode mode) {
        CMutableTransaction tx{*test::Spend({coin}, {5 * COIN - 10'000})};
        PrecomputedTransactionData txdata;
        txdata.Prepare(tx, std::vector<CTxOut>{CTxOut{5 * COIN, spk}}, /*force=*/true);
        MutableTransactionSignatureCreator creator{tx, 0, 5 * COIN, &txdata, SIGHASH_ALL};
        creator.m_hash_mode = mode;
        sign_test::Bytes sig;
        EXPECT_TRUE(creator.MakeEcdsaSignature(provider, sig, sign_test::KeyIdOf(pub), spk, SigVersion::BASE));
        const sign_test::Bytes pub_bytes(pub.begin(), pub.end());
        tx.vin[0].scriptSig = CScript{};
        tx.vin[0].scriptSig.PushData(sig);
        tx.vin[0].scriptSig.PushData(pub_bytes);
        tx.vin[0].scriptWitness.stack.clear();
        return MakeTransactionRef(std::move(tx));
    }};
    const CTransactionRef legacy{signed_spend(chain.AddCoin(5 * COIN, spk), SigningHashMode::LEGACY)};
    const CTransactionRef unified{signed_spend(chain.AddCoin(5 * COIN, spk), SigningHashMode::UNIFIED)};
    const CTransactionRef child{test::Spend({COutPoint{unified->GetHash(), 0}}, {5 * COIN - 20'000})};
    AddToPool(legacy);
    AddToPool(unified);
    AddToPool(child);

    // Height 2, below the fork: the unified spend and its child stay in the pool, and the template
    // passes its own validity test (a failure would throw).
    chain.ExtendBy(1);
    EXPECT_EQ(Txids(*Assemble()), std::vector<Txid>{legacy->GetHash()});
    // Height 3 is the fork: all three are minable.
    chain.ExtendBy(1);
    const auto at_fork{Assemble()};
    std::vector<Txid> ids{Txids(*at_fork)};
    std::sort(ids.begin(), ids.end());
    std::vector<Txid> expected{legacy->GetHash(), unified->GetHash(), child->GetHash()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected);
}

TEST_F(AssemblerTest, NonFinalTransactionAndItsChildStayOut)
{
    const COutPoint coin{chain.AddCoin(5 * COIN, test::TrueScript())};
    CMutableTransaction locked{*test::Spend({coin}, {5 * COIN - 10'000})};
    locked.nLockTime = 50; // a height far above the next block
    locked.vin[0].nSequence = 0;
    const CTransactionRef parent{MakeTransactionRef(std::move(locked))};
    const CTransactionRef child{test::Spend({COutPoint{parent->GetHash(), 0}}, {5 * COIN - 20'000})};
    AddToPool(parent);
    AddToPool(child);
    const auto t{Assemble()};
    EXPECT_EQ(t->block.vtx.size(), 1u);
}

TEST_F(AssemblerTest, PriorityPhaseRecordsPriorities)
{
    args.ForceSetOption("-blockprioritysize", "100000");
    chain.ExtendBy(3);
    const COutPoint coin{chain.AddCoin(5 * COIN, test::TrueScript())};
    // Below the fee floor: only the priority phase can take it.
    AddToPool(test::Spend({coin}, {5 * COIN - 10}));
    BlockAssembler::Options options;
    options.print_priority = true;
    const auto t{Assemble(options)};
    ASSERT_EQ(t->block.vtx.size(), 2u);
    ASSERT_EQ(t->tx_priorities.size(), 2u);
    EXPECT_EQ(t->tx_priorities[0], -1);
    EXPECT_GT(t->tx_priorities[1], 0);
    EXPECT_TRUE(t->package_fee_rates.empty());
}

TEST_F(AssemblerTest, PriorityPhaseBreaksTiesByOwnFeeRate)
{
    args.ForceSetOption("-blockprioritysize", "100000");
    chain.ExtendBy(3);
    // Equal coins at one height and equal sizes: equal priorities, which the priority phase orders
    // by each entry's own fee rate. The low payer's fee delta must not put it first.
    const COutPoint low_coin{chain.AddCoin(5 * COIN, test::TrueScript())};
    const COutPoint high_coin{chain.AddCoin(5 * COIN, test::TrueScript())};
    const CTransactionRef low{test::Spend({low_coin}, {5 * COIN - 1'000})};
    const CTransactionRef high{test::Spend({high_coin}, {5 * COIN - 2'000})};
    AddToPool(low);
    AddToPool(high);
    pool->PrioritiseTransaction(low->GetHash(), 0, 1'000'000);
    BlockAssembler::Options options;
    options.print_priority = true;
    const auto t{Assemble(options)};
    ASSERT_EQ(t->tx_priorities.size(), 3u);
    ASSERT_EQ(t->tx_priorities[1], t->tx_priorities[2]);
    EXPECT_EQ(Txids(*t), (std::vector<Txid>{high->GetHash(), low->GetHash()}));
}

TEST_F(AssemblerTest, PackagesAtTheEndsOfTheFeeRangeLeaveTheRestOfTheirRelativesOut)
{
    chain.ExtendBy(3);
    // A child of two parents, one prioritised to the top of the range, the other and the child to
    // the bottom: the child's package total lies just above the lowest amount. Once the first
    // parent is in the block, the rest of the child's package pays far less than nothing and stays
    // out; taking the first parent's fee off the total must not wrap it round to a positive one.
    constexpr CAmount MIN{std::numeric_limits<CAmount>::min()};
    constexpr CAmount MAX{std::numeric_limits<CAmount>::max()};
    const CTransactionRef top{test::Spend({chain.AddCoin(5 * COIN, test::TrueScript())}, {5 * COIN - 1'000})};
    const CTransactionRef bottom{test::Spend({chain.AddCoin(5 * COIN, test::TrueScript())}, {5 * COIN - 1'000})};
    const CTransactionRef child{test::Spend({COutPoint{top->GetHash(), 0}, COutPoint{bottom->GetHash(), 0}}, {10 * COIN - 3'000})};
    AddToPool(top);
    AddToPool(bottom);
    AddToPool(child);
    pool->PrioritiseTransaction(top->GetHash(), 0, MAX);
    pool->PrioritiseTransaction(bottom->GetHash(), 0, MIN);
    pool->PrioritiseTransaction(child->GetHash(), 0, MIN);
    const auto t{Assemble()};
    EXPECT_EQ(Txids(*t), (std::vector<Txid>{top->GetHash()}));
}

TEST_F(AssemblerTest, ChildOfAParentPrioritisedToTheTopOfTheRangeKeepsItsOwnFee)
{
    // The parent's modified fee is the highest amount, so its child's package total lies past the
    // range. Once the parent is in the block, the child's package is the child alone, paying its
    // own 20,000: ahead of the unrelated payment of 10,000, and far above the fee floor.
    constexpr CAmount MAX{std::numeric_limits<CAmount>::max()};
    const CTransactionRef parent{test::Spend({chain.AddCoin(5 * COIN, test::TrueScript())}, {5 * COIN - 1'000})};
    const CTransactionRef child{test::Spend({COutPoint{parent->GetHash(), 0}}, {5 * COIN - 1'000 - 20'000})};
    const CTransactionRef unrelated{test::Spend({chain.AddCoin(5 * COIN, test::TrueScript())}, {5 * COIN - 10'000})};
    const auto parent_it{AddToPool(parent)};
    const auto child_it{AddToPool(child)};
    const auto unrelated_it{AddToPool(unrelated)};
    pool->PrioritiseTransaction(parent->GetHash(), 0, MAX);
    const auto t{Assemble()};
    EXPECT_EQ(Txids(*t), (std::vector<Txid>{parent->GetHash(), child->GetHash(), unrelated->GetHash()}));
    EXPECT_EQ(t->package_fee_rates, (std::vector<std::pair<CAmount, int32_t>>{{MAX, parent_it->GetTxSize()},
                                                                             {20'000, child_it->GetTxSize()},
                                                                             {10'000, unrelated_it->GetTxSize()}}));
    EXPECT_EQ(t->tx_fees, (std::vector<CAmount>{-31'000, 1'000, 20'000, 10'000}));
}

TEST_F(AssemblerTest, ChildOfParentsPrioritisedToTheBottomOfTheRangeKeepsItsOwnFee)
{
    // Two parents prioritised to the lowest amount reach the block through the priority phase,
    // which goes by coin age. Their child's package total lies below the range; with both parents
    // placed, what is left is the child's own 20,000, neither more nor less.
    constexpr CAmount MIN{std::numeric_limits<CAmount>::min()};
    // Coins old and large enough that each parent's priority stays above the phase's minimum.
    chain.ExtendBy(10);
    const CTransactionRef low{test::Spend({chain.AddCoin(50 * COIN, test::TrueScript())}, {50 * COIN - 1'000})};
    const CTransactionRef lower{test::Spend({chain.AddCoin(50 * COIN, test::TrueScript())}, {50 * COIN - 1'000})};
    const CTransactionRef child{
        test::Spend({COutPoint{low->GetHash(), 0}, COutPoint{lower->GetHash(), 0}}, {100 * COIN - 2'000 - 20'000})};
    AddToPool(low);
    AddToPool(lower);
    const auto child_it{AddToPool(child)};
    pool->PrioritiseTransaction(low->GetHash(), 0, MIN);
    pool->PrioritiseTransaction(lower->GetHash(), 0, MIN);
    // The priority phase's budget, counted from the reserved 1,000 bytes, ends with the second parent.
    const uint64_t parents_size{GetSerializeSize(TX_WITH_WITNESS(*low)) + GetSerializeSize(TX_WITH_WITNESS(*lower))};
    args.ForceSetOption("-blockprioritysize", std::to_string(1'000 + parents_size));
    const auto t{Assemble()};
    std::vector<Txid> ids{Txids(*t)};
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[2], child->GetHash());
    std::sort(ids.begin(), ids.begin() + 2);
    std::vector<Txid> parents{low->GetHash(), lower->GetHash()};
    std::sort(parents.begin(), parents.end());
    EXPECT_EQ(std::vector<Txid>(ids.begin(), ids.begin() + 2), parents);
    EXPECT_EQ(t->package_fee_rates, (std::vector<std::pair<CAmount, int32_t>>{{20'000, child_it->GetTxSize()}}));
}

TEST_F(AssemblerTest, GrandchildOfAncestorsAtBothEndsOfTheRangeGoesInForWhatTheyPayTogether)
{
    // P pays 1,000, its child C 20,000, C's child G 3,000, an unrelated U 5,000. P is prioritised
    // by -2^63, G by +(2^63 - 1), C by -21,000, in every order: together the three pay exactly
    // 2,999, above the floor for their size, so G's package follows U into the block.
    constexpr CAmount MIN{std::numeric_limits<CAmount>::min()};
    constexpr CAmount MAX{std::numeric_limits<CAmount>::max()};
    std::vector<std::pair<int, CAmount>> order{{0, MIN}, {1, -21'000}, {2, MAX}};
    do {
        bilingual_str error;
        pool = std::make_unique<CTxMemPool>(kernel::MemPoolOptions{}, error);
        const CTransactionRef p{test::Spend({chain.AddCoin(5 * COIN, test::TrueScript())}, {5 * COIN - 1'000})};
        const CTransactionRef c{test::Spend({COutPoint{p->GetHash(), 0}}, {5 * COIN - 21'000})};
        const CTransactionRef g{test::Spend({COutPoint{c->GetHash(), 0}}, {5 * COIN - 24'000})};
        const CTransactionRef u{test::Spend({chain.AddCoin(5 * COIN, test::TrueScript())}, {5 * COIN - 5'000})};
        const std::vector<CTransactionRef> chain_txs{p, c, g};
        int32_t chain_size{0};
        for (const CTransactionRef& tx : chain_txs) chain_size += AddToPool(tx)->GetTxSize();
        const auto u_it{AddToPool(u)};
        std::string name;
        for (const auto& [member, delta] : order) {
            pool->PrioritiseTransaction(chain_txs[static_cast<size_t>(member)]->GetHash(), 0, delta);
            name += std::to_string(member) + ":" + std::to_string(delta) + " ";
        }
        const auto t{Assemble()};
        EXPECT_EQ(Txids(*t), (std::vector<Txid>{u->GetHash(), p->GetHash(), c->GetHash(), g->GetHash()})) << name;
        EXPECT_EQ(t->package_fee_rates,
                  (std::vector<std::pair<CAmount, int32_t>>{{5'000, u_it->GetTxSize()}, {2'999, chain_size}})) << name;
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(AssemblerTest, BlockTimeRules)
{
    chain.ExtendBy(3);
    const CBlockIndex* tip{chain.Tip()};
    const int64_t mtp{WITH_LOCK(cs_main, return tip->MedianTimePast())};
    // A clock behind the chain: the minimum time wins.
    SetMockTime(mtp - 5000);
    auto t{Assemble()};
    EXPECT_EQ(t->block.nTime, mtp + 1);
    // At a retarget boundary the minimum is also at most 600 seconds before the parent.
    EXPECT_EQ(node::MinimumBlockTime(tip, 4), std::max<int64_t>(mtp + 1, tip->nTime - 600));
    EXPECT_EQ(node::MinimumBlockTime(tip, 5), mtp + 1);
    SetMockTime(mtp + 100'000);
    t = Assemble();
    EXPECT_EQ(t->block.nTime, mtp + 100'000);
    CBlockHeader header{t->block};
    SetMockTime(mtp + 100'010);
    EXPECT_EQ(node::UpdateBlockTime(&header, chain.Params().GetConsensus(), tip), 10);
    EXPECT_EQ(header.nTime, mtp + 100'010);
    SetMockTime(mtp + 50);
    EXPECT_EQ(node::UpdateBlockTime(&header, chain.Params().GetConsensus(), tip), mtp + 50 - (mtp + 100'010));
    EXPECT_EQ(header.nTime, mtp + 100'010);
}

TEST_F(AssemblerTest, RebuiltCommitmentFollowsTheTransactions)
{
    const COutPoint coin{chain.AddCoin(5 * COIN, test::TrueScript())};
    CMutableTransaction mtx{*test::Spend({coin}, {5 * COIN - 10'000})};
    const auto t{Assemble()};
    CBlock block{t->block};
    const size_t outputs_before{block.vtx[0]->vout.size()};
    block.vtx.push_back(MakeTransactionRef(std::move(mtx)));
    node::RebuildCoinbaseCommitment(block, chain.Chainman());
    EXPECT_EQ(block.vtx[0]->vout.size(), outputs_before + (t->coinbase_commitment.empty() ? 1 : 0));
    EXPECT_EQ(block.hashMerkleRoot, BlockTxMerkleRoot(block));
    const CScript& last{block.vtx[0]->vout.back().scriptPubKey};
    ASSERT_EQ(last.size(), 38u);
    EXPECT_EQ(HexOf(last).substr(0, 12), "6a24aa21a9ed");
}
