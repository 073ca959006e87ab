// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Rescans on a node in process: attaching after loading (another chain's file, the start at the
// birth time, pruned blocks), the slow and the fast variant, and the rescan from a time.

#include <wallet/test/node_wallet_fixture.h>

#include <blockfilter.h>
#include <index/blockfilterindex.h>
#include <node/blockstorage.h>
#include <random.h>
#include <test/lib/scoped_options.h>
#include <validation.h>
#include <wallet/rpc/backup.h>
#include <wallet/test/forwarding_chain.h>
#include <wallet/test/rpc/command_call.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <future>

namespace wallet {
namespace {

class WalletRescanTest : public NodeWalletTest
{
protected:
    std::set<uint256> WalletTxids(CWallet& wallet)
    {
        LOCK(wallet.m_wallet_mutex);
        std::set<uint256> txids;
        for (const auto& [txid, wtx] : wallet.mapWallet) txids.insert(txid);
        return txids;
    }

    /** Mines a payment to the wallet, then three more blocks (the tip is at height 4). */
    CTransactionRef PayFourBlocksDeep(CWallet& wallet)
    {
        const CTransactionRef payment{m_node->Pay(NewScript(wallet), 30'000)};
        m_node->Mine({payment});
        m_node->builder.ExtendBy(3);
        return payment;
    }

    /** Forgets every transaction, then scans the whole chain; what the scan found. */
    std::set<uint256> RescanFromGenesis(CWallet& wallet, CWallet::ScanResult& result)
    {
        const std::set<uint256> held{WalletTxids(wallet)};
        EXPECT_TRUE(wallet.RemoveTxs({held.begin(), held.end()}));
        EXPECT_TRUE(WalletTxids(wallet).empty());
        WalletRescanReserver reserver{wallet};
        EXPECT_TRUE(reserver.TryReserve());
        result = wallet.ScanForWalletTransactions(m_node->At(0)->GetBlockHash(), 0, std::nullopt, reserver,
                                                  /*update=*/true, /*save_progress=*/false);
        return WalletTxids(wallet);
    }
};

TEST_F(WalletRescanTest, AnotherChainsWalletIsRefusedUnlessAllowed)
{
    auto wallet{CreateWallet("w")};
    ASSERT_TRUE(wallet) << m_error.original;
    Release(std::move(wallet));
    {
        auto db{MakeSQLiteWallet(m_dir / "w")};
        WalletBatch batch{*db};
        ASSERT_TRUE(batch.WriteBestBlockLocator(CBlockLocator{{uint256::FromByte(0x5e)}}));
    }
    EXPECT_EQ(CreateWallet("w"), nullptr);
    EXPECT_EQ(m_error.original,
              "Wallet files should not be reused across chains. Restart vessarod with -walletcrosschain to override.");
    ScopedOptions cross{{{"-walletcrosschain", {"1"}}}};
    EXPECT_NE(CreateWallet("w"), nullptr) << m_error.original;
}

TEST_F(WalletRescanTest, LoadingRescansFromTwoHoursBeforeTheBirth)
{
    auto wallet{CreateWallet("w")};
    ASSERT_TRUE(wallet) << m_error.original;
    const int64_t birth{wallet->GetBirthTime()};
    ASSERT_EQ(birth, m_start_time);
    const CScript early_script{NewScript(*wallet)};
    const CScript late_script{NewScript(*wallet)};
    Release(std::move(wallet));

    // Blocks around the birth, mined while the wallet is not loaded; the third and the fourth pay it.
    const CTransactionRef early{m_node->Pay(early_script, 10'000)};
    const CTransactionRef late{m_node->Pay(late_script, 10'000)};
    const std::vector<std::pair<int64_t, std::vector<CTransactionRef>>> blocks{
        {-20'000, {}}, {-10'000, {}}, {-7'201, {early}}, {-7'200, {late}}, {-3'000, {}}, {-10, {}}};
    for (const auto& [offset, txs] : blocks) {
        test::BlockOptions opts;
        opts.time = static_cast<uint32_t>(birth + offset);
        m_node->Mine(txs, opts);
    }
    wallet = CreateWallet("w");
    ASSERT_TRUE(wallet) << m_error.original;
    EXPECT_EQ(LinesWith("Rescanning last 2 blocks (from block 4)...").size(), 1u);
    EXPECT_FALSE(Holds(*wallet, early));
    EXPECT_TRUE(Holds(*wallet, late));
    LOCK(wallet->m_wallet_mutex);
    EXPECT_EQ(wallet->GetLastBlockHeight(), 6);
}

TEST_F(WalletRescanTest, WalletBornAfterTheTipScansOnlyTheTip)
{
    m_node->builder.ExtendBy(20);
    // Made without a chain, as the offline tool makes it: no best block is recorded.
    m_context.chain = nullptr;
    auto offline{CreateWallet("w")};
    ASSERT_TRUE(offline) << m_error.original;
    Release(std::move(offline));
    m_context.chain = m_node->chain.get();
    auto wallet{CreateWallet("w")};
    ASSERT_TRUE(wallet) << m_error.original;
    EXPECT_EQ(LinesWith("Rescanning last 0 blocks (from block 20)...").size(), 1u);
    EXPECT_EQ(LinesWith("Rescan started from block " + m_node->At(20)->GetBlockHash().ToString()).size(), 1u);
}

TEST_F(WalletRescanTest, FastAndSlowRescansFindTheSameTransactions)
{
    auto wallet{CreateWallet("w")};
    ASSERT_TRUE(wallet) << m_error.original;
    std::set<uint256> paid;
    for (int i{0}; i < 30; ++i) {
        const CTransactionRef other{m_node->Pay(acceptance_test::AnyoneP2WSH(), 5'000)};
        if (i % 7 != 3) {
            m_node->Mine({other});
            continue;
        }
        const CTransactionRef payment{
            m_node->Pay(NewScript(*wallet, i % 2 ? OutputType::BECH32M : OutputType::LEGACY), 20'000 + i)};
        paid.insert(payment->GetHash().ToUint256());
        m_node->Mine({other, payment});
    }
    // A spend of one payment to nobody in the wallet: found through its input.
    const uint256 spent_txid{*paid.begin()};
    const CTransactionRef spend{SpendFromWallet(*wallet, COutPoint{Txid::FromUint256(spent_txid), 0},
                                                acceptance_test::AnyoneP2WSH(), 1'000)};
    m_node->Mine({spend});
    paid.insert(spend->GetHash().ToUint256());
    ASSERT_EQ(WalletTxids(*wallet), paid);

    CWallet::ScanResult slow;
    EXPECT_EQ(RescanFromGenesis(*wallet, slow), paid);
    EXPECT_EQ(slow.status, CWallet::ScanResult::SCAN_SUCCESS);
    EXPECT_EQ(slow.last_scanned_block_height, 31);
    EXPECT_EQ(LinesWith("(slow variant inspecting all blocks)").size(), 1u);

    m_node->StartFilterIndex();
    CWallet::ScanResult fast;
    GlobalLogger().EnableCategory(VXLog::SCAN);
    EXPECT_EQ(RescanFromGenesis(*wallet, fast), paid);
    GlobalLogger().DisableCategory(VXLog::SCAN);
    // The four paying blocks and the spending one were read, and few others: a filter answers a
    // false match for about one element in 784,931, and the wallet's scripts come from a fresh
    // random seed each run, so now and then another block is read too.
    const size_t matched{LinesWith("(filter matched)").size()};
    EXPECT_GE(matched, 5u);
    EXPECT_LE(matched, 8u);
    EXPECT_TRUE(LinesWith("block filter not found").empty());
    EXPECT_EQ(fast.status, CWallet::ScanResult::SCAN_SUCCESS);
    EXPECT_EQ(fast.last_scanned_block_height, 31);
    EXPECT_EQ(fast.last_scanned_block_hash, m_node->Tip()->GetBlockHash());
    EXPECT_EQ(LinesWith("(fast variant using block filters)").size(), 1u);
}

// The fast rescan reads exactly the blocks whose filter matches one of the wallet's scripts taken
// alone, and finds what the slow one finds: random blocks of zero to five payments, each to a new
// script of the wallet of a random kind or to a random foreign script of a random length (some
// longer than any standard script), with spends of the wallet's coins among them.
TEST_F(WalletRescanTest, FastRescanReadsTheBlocksEachOfTheWalletsScriptsMatches)
{
    auto wallet{CreateWallet("w")};
    ASSERT_TRUE(wallet) << m_error.original;
    FastRandomContext rng{/*deterministic=*/true};
    const OutputType kinds[]{OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32, OutputType::BECH32M};
    std::vector<COutPoint> coins, mined_coins;
    for (int b{0}; b < 60; ++b) {
        std::vector<CTransactionRef> txs;
        for (int t{0}, count{static_cast<int>(rng.RandomBelow(6))}; t < count; ++t) {
            if (!mined_coins.empty() && rng.RandomBelow(8) == 0) {
                txs.push_back(SpendFromWallet(*wallet, mined_coins.back(), acceptance_test::AnyoneP2WSH(), 1'000));
                mined_coins.pop_back();
            } else if (rng.RandomBelow(4) == 0) {
                txs.push_back(m_node->Pay(NewScript(*wallet, kinds[rng.RandomBelow(4)]), 20'000));
                coins.emplace_back(txs.back()->GetHash(), 0);
            } else {
                std::vector<unsigned char> foreign(1 + rng.RandomBelow(90));
                rng.FillRandom(foreign);
                txs.push_back(m_node->Pay(CScript(foreign.begin(), foreign.end()), 5'000));
            }
        }
        m_node->Mine(txs);
        mined_coins.insert(mined_coins.end(), coins.begin(), coins.end());
        coins.clear();
    }
    const std::set<uint256> held{WalletTxids(*wallet)};

    CWallet::ScanResult slow;
    EXPECT_EQ(RescanFromGenesis(*wallet, slow), held);
    m_node->StartFilterIndex();
    CWallet::ScanResult fast;
    GlobalLogger().EnableCategory(VXLog::SCAN);
    EXPECT_EQ(RescanFromGenesis(*wallet, fast), held);
    GlobalLogger().DisableCategory(VXLog::SCAN);
    EXPECT_EQ(fast.status, CWallet::ScanResult::SCAN_SUCCESS);
    EXPECT_EQ(fast.last_scanned_block_height, slow.last_scanned_block_height);

    std::vector<CScript> scripts;
    for (ScriptPubKeyMan* spkm : wallet->GetAllKeyManagers()) {
        for (const CScript& script : spkm->ScriptsFromIndex()) scripts.push_back(script);
    }
    std::set<int> expected;
    for (int height{0}; height <= m_node->Tip()->nHeight; ++height) {
        BlockFilter filter;
        ASSERT_TRUE(m_node->filter_index->GetFilter(m_node->At(height), filter));
        if (std::any_of(scripts.begin(), scripts.end(), [&](const CScript& script) {
                return filter.GetFilter().Matches(FilterElement(script.begin(), script.end()));
            })) {
            expected.insert(height);
        }
    }
    std::set<int> inspected;
    for (const std::string& line : LinesWith("(filter matched)")) {
        const size_t at{line.find("inspect block ")};
        ASSERT_NE(at, std::string::npos) << line;
        inspected.insert(std::stoi(line.substr(at + 14)));
    }
    EXPECT_EQ(inspected, expected);
    EXPECT_GE(expected.size(), 10u);
}

TEST_F(WalletRescanTest, ScanStopsAtTheMaximumHeightAndSavesProgressOnItsClock)
{
    auto wallet{CreateWallet("w")};
    ASSERT_TRUE(wallet) << m_error.original;
    for (int i{0}; i < 5; ++i) m_node->Mine();
    {
        WalletRescanReserver reserver{*wallet};
        ASSERT_TRUE(reserver.TryReserve());
        const CWallet::ScanResult result{wallet->ScanForWalletTransactions(m_node->At(1)->GetBlockHash(), 1, 2, reserver,
                                                                           /*update=*/true, /*save_progress=*/true)};
        EXPECT_EQ(result.last_scanned_block_height, 2);
        EXPECT_EQ(result.last_scanned_block_hash, m_node->At(2)->GetBlockHash());
        // With a maximum height the pool is not replayed.
        EXPECT_TRUE(LinesWith("Scanning current mempool transactions.").empty());
        EXPECT_TRUE(LinesWith("Saving scan progress").empty());
    }
    // A clock that moves a minute and a second on every reading: every block is past the interval.
    auto now{std::chrono::steady_clock::now()};
    WalletRescanReserver reserver{*wallet};
    reserver.SetClock([&now] { return now += std::chrono::seconds{61}; });
    ASSERT_TRUE(reserver.TryReserve());
    const CWallet::ScanResult result{wallet->ScanForWalletTransactions(m_node->At(1)->GetBlockHash(), 1, std::nullopt,
                                                                       reserver, /*update=*/true, /*save_progress=*/true)};
    EXPECT_EQ(result.last_scanned_block_height, 5);
    EXPECT_EQ(LinesWith("Still rescanning. At block ").size(), 5u);
    EXPECT_EQ(LinesWith("Saving scan progress 5.").size(), 1u);
    EXPECT_EQ(LinesWith("Scanning current mempool transactions.").size(), 1u);
    CBlockLocator locator;
    ASSERT_TRUE(WalletBatch{wallet->GetWalletDatabase()}.ReadBestBlockLocator(locator));
    EXPECT_EQ(locator.vHave.front(), m_node->At(5)->GetBlockHash());
}

TEST_F(WalletRescanTest, FastRescanLearnsScriptsDerivedOnTheWay)
{
    // Two wallets of one seed: the first hands out sixteen addresses and is paid at the ninth and
    // the sixteenth; the second has derived only its first ten when it scans.
    m_chain = m_node->chain.get();
    auto payer_view{MakeDescriptorWallet("seen")};
    std::vector<CScript> scripts;
    for (int i{0}; i < 16; ++i) scripts.push_back(NewScript(*payer_view));
    const CTransactionRef ninth{m_node->Pay(scripts[8], 10'000)};
    const CTransactionRef sixteenth{m_node->Pay(scripts[15], 10'000)};
    m_node->Mine({ninth});
    m_node->Mine({sixteenth});
    m_node->Mine();
    m_node->StartFilterIndex();

    auto scanner{MakeDescriptorWallet("fresh")};
    {
        LOCK(scanner->m_wallet_mutex);
        scanner->SetLastProcessedBlockInMemory(m_node->Tip()->nHeight, m_node->Tip()->GetBlockHash());
        EXPECT_EQ(scanner->IsMineScript(scripts[15]), ISMINE_NO);
    }
    WalletRescanReserver reserver{*scanner};
    ASSERT_TRUE(reserver.TryReserve());
    const CWallet::ScanResult result{scanner->ScanForWalletTransactions(m_node->At(0)->GetBlockHash(), 0, std::nullopt,
                                                                        reserver, /*update=*/true, /*save_progress=*/false)};
    EXPECT_EQ(result.status, CWallet::ScanResult::SCAN_SUCCESS);
    EXPECT_EQ(LinesWith("(fast variant using block filters)").size(), 1u);
    EXPECT_TRUE(Holds(*scanner, ninth));
    EXPECT_TRUE(Holds(*scanner, sixteenth));
}

TEST_F(WalletRescanTest, OneRescanAtATime)
{
    auto wallet{CreateWallet("w")};
    ASSERT_TRUE(wallet) << m_error.original;
    {
        WalletRescanReserver first{*wallet};
        ASSERT_TRUE(first.TryReserve(/*with_passphrase=*/true));
        EXPECT_TRUE(first.isReserved());
        EXPECT_TRUE(wallet->m_scan_uses_passphrase);
        WalletRescanReserver second{*wallet};
        EXPECT_FALSE(second.TryReserve());
        EXPECT_FALSE(second.isReserved());
    }
    EXPECT_FALSE(wallet->m_scanning);
    EXPECT_FALSE(wallet->m_scan_uses_passphrase);
    WalletRescanReserver again{*wallet};
    EXPECT_TRUE(again.TryReserve());
}

/** The node's chain, except that reading the data of one chosen block first runs an action: a
 *  reorganisation between the rescan's look at the block and its read. */
class ReorganisingChain : public ForwardingChain
{
public:
    using ForwardingChain::ForwardingChain;
    uint256 m_target;
    std::function<void()> m_on_read;

    bool findBlock(const uint256& hash, const interfaces::FoundBlock& block) override
    {
        if (hash == m_target && block.m_data && m_on_read) std::exchange(m_on_read, nullptr)();
        return m_inner.findBlock(hash, block);
    }
};

class WalletRescanReorgTest : public WalletRescanTest
{
protected:
    void SetUp() override
    {
        WalletRescanTest::SetUp();
        m_chain = std::make_unique<ReorganisingChain>(*m_node->chain);
        m_context.chain = m_chain.get();
        m_now = m_start_time;
        m_wallet = CreateWallet("w");
        ASSERT_TRUE(m_wallet) << m_error.original;
        m_paid = m_node->Pay(NewScript(*m_wallet), 50'000);
        m_block = m_node->Mine({m_paid})->GetBlockHash();
        m_height = m_node->Tip()->nHeight;
        ASSERT_EQ(std::get<WalletTxConfirmed>(StateOf(*m_wallet, m_paid)).confirmed_block_hash, m_block);
    }
    void TearDown() override
    {
        Release(std::move(m_wallet));
        WalletRescanTest::TearDown();
        m_chain.reset();
    }

    /** Disconnects the tip and mines another block in its place, with or without the payment, a
     *  second later than the last (the same block again would be the invalid one). */
    uint256 ReplaceTip(bool pays)
    {
        m_node->DisconnectTip();
        SetMockTime(++m_now);
        return m_node->Mine(pays ? std::vector<CTransactionRef>{m_paid} : std::vector<CTransactionRef>{})->GetBlockHash();
    }

    /** A rescan of the one block `hash`, at the height of the paying block. */
    CWallet::ScanResult RescanBlock(const uint256& hash)
    {
        WalletRescanReserver reserver{*m_wallet};
        EXPECT_TRUE(reserver.TryReserve());
        return m_wallet->ScanForWalletTransactions(hash, m_height, m_height, reserver, /*update=*/true,
                                                   /*save_progress=*/false);
    }

    std::unique_ptr<ReorganisingChain> m_chain;
    int64_t m_now{0};
    std::shared_ptr<CWallet> m_wallet;
    CTransactionRef m_paid;
    uint256 m_block;
    int m_height{0};
};

TEST_F(WalletRescanReorgTest, ABlockReplacedAfterTheLookupIsNotRecorded)
{
    // Replaced while the rescan reads it, by a block without the payment (back in the pool) or with
    // it: the wallet hears of both before the rescan records anything.
    for (const bool replacement_pays : {false, true}) {
        m_chain->m_target = m_block;
        m_chain->m_on_read = [&] { ReplaceTip(replacement_pays); };
        const CWallet::ScanResult result{RescanBlock(m_block)};
        EXPECT_EQ(result.status, CWallet::ScanResult::SCAN_FAILURE);
        EXPECT_EQ(result.last_failed_block, m_block);
        const WalletTxState state{StateOf(*m_wallet, m_paid)};
        if (replacement_pays) {
            EXPECT_EQ(std::get<WalletTxConfirmed>(state).confirmed_block_hash, m_node->Tip()->GetBlockHash());
        } else {
            EXPECT_TRUE(std::holds_alternative<WalletTxInMempool>(state));
        }
        // The next round replaces a paying block again.
        m_block = ReplaceTip(/*pays=*/true);
    }
}

TEST_F(WalletRescanReorgTest, ABlockThatReplacedTheRecordedOneIsTakenBeforeTheWalletHearsOfIt)
{
    // The notifications wait while a task holds the scheduler; the reorganisation happens meanwhile.
    std::promise<void> release;
    std::shared_future<void> released{release.get_future()};
    m_node->scheduler.ScheduleAfterDelay([released] { released.wait(); }, std::chrono::milliseconds{0});
    BlockValidationState state;
    ASSERT_TRUE(m_node->builder.Active().InvalidateBlock(state, m_node->Tip()));
    SetMockTime(++m_now);
    const CBlock replacement{m_node->MakeBlock({m_paid})};
    ASSERT_TRUE(m_node->builder.Chainman().ProcessNewBlock(std::make_shared<const CBlock>(replacement),
                                                           /*force_processing=*/true, /*min_pow_checked=*/true,
                                                           /*new_block=*/nullptr));
    ASSERT_EQ(m_node->Tip()->GetBlockHash(), replacement.GetHash());

    // Still recorded in the replaced block, offered in the replacement: the active chain decides.
    ASSERT_EQ(std::get<WalletTxConfirmed>(StateOf(*m_wallet, m_paid)).confirmed_block_hash, m_block);
    EXPECT_EQ(RescanBlock(replacement.GetHash()).status, CWallet::ScanResult::SCAN_SUCCESS);
    EXPECT_EQ(std::get<WalletTxConfirmed>(StateOf(*m_wallet, m_paid)).confirmed_block_hash, replacement.GetHash());

    release.set_value();
    m_node->Sync();
    EXPECT_EQ(std::get<WalletTxConfirmed>(StateOf(*m_wallet, m_paid)).confirmed_block_hash, replacement.GetHash());
}

/** A node pruning by request, with small block files. */
class PrunedWalletRescanTest : public WalletRescanTest
{
protected:
    std::unique_ptr<WalletTestNode> MakeNode() override
    {
        return std::make_unique<WalletTestNode>(std::function<void(ChainstateManager::Options&)>{},
                                                [](node::BlockManager::Options& opts) {
                                                    opts.prune_target_bytes = node::PRUNE_TARGET_MANUAL;
                                                    opts.fast_prune = true;
                                                });
    }

    /** Blocks of about 30 kB, two to a block file, then the files of the first ones removed. */
    void MineAndPrune(int blocks, int prune_height)
    {
        test::BlockOptions opts;
        CScript filler;
        filler << OP_RETURN;
        filler.PushData(std::vector<unsigned char>(30'000, 0x42));
        opts.coinbase_outputs = {CTxOut{0, filler}};
        for (int i{0}; i < blocks; ++i) m_node->Mine({}, opts);
        WITH_LOCK(cs_main, PruneBlockFilesManual(m_node->builder.Active(), prune_height));
        ASSERT_TRUE(m_node->chain->havePruned());
        ASSERT_FALSE(m_node->chain->haveBlockOnDisk(1));
        ASSERT_TRUE(m_node->chain->haveBlockOnDisk(blocks));
    }

    /** The highest height whose block data is gone. */
    int HighestPruned()
    {
        int height{m_node->Tip()->nHeight};
        while (height > 0 && m_node->chain->haveBlockOnDisk(height)) --height;
        return height;
    }
};

TEST_F(PrunedWalletRescanTest, LoadingAcrossPrunedBlocksIsRefused)
{
    auto wallet{CreateWallet("w")};
    ASSERT_TRUE(wallet) << m_error.original;
    Release(std::move(wallet));
    MineAndPrune(300, 10);
    EXPECT_EQ(CreateWallet("w"), nullptr);
    EXPECT_EQ(m_error.original, "Prune: last wallet synchronisation goes beyond pruned data. You need to -reindex "
                                "(download the whole blockchain again in case of a pruned node)");
}

TEST_F(PrunedWalletRescanTest, AWalletCreatedAfterPruningStartsAtTheTip)
{
    MineAndPrune(300, 10);
    const uint256 tip{m_node->Tip()->GetBlockHash()};
    // Born before every block: a wallet without its own starting point would have to scan them all.
    SetMockTime(int64_t{m_node->At(0)->nTime});
    for (const uint64_t flags : {uint64_t{WALLET_FLAG_DESCRIPTORS}, uint64_t{WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_BLANK_WALLET},
                                 uint64_t{WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_DISABLE_PRIVATE_KEYS}}) {
        const std::string name{"fresh" + std::to_string(flags)};
        auto wallet{CreateWallet(name, flags)};
        ASSERT_TRUE(wallet) << name << ": " << m_error.original;
        EXPECT_EQ(WITH_LOCK(wallet->m_wallet_mutex, return wallet->GetLastBlockHash()), tip) << name;
        Release(std::move(wallet));
        {
            auto db{MakeSQLiteWallet(m_dir / PathFromUtf8String(name))};
            WalletBatch batch{*db};
            CBlockLocator locator;
            ASSERT_TRUE(batch.ReadBestBlockLocator(locator)) << name;
            ASSERT_FALSE(locator.vHave.empty()) << name;
            EXPECT_EQ(locator.vHave.front(), tip) << name;
        }
        // Loading it again on the pruned node needs no block it does not have.
        auto again{CreateWallet(name)};
        ASSERT_TRUE(again) << name << ": " << m_error.original;
        EXPECT_EQ(WITH_LOCK(again->m_wallet_mutex, return again->GetLastBlockHash()), tip) << name;
    }
    EXPECT_TRUE(LinesWith("Rescanning last").empty());
}

TEST_F(PrunedWalletRescanTest, RescanFromTimeReturnsTheTimeAfterTheLastMissingBlock)
{
    auto wallet{CreateWallet("w")};
    ASSERT_TRUE(wallet) << m_error.original;
    MineAndPrune(300, 10);
    const int pruned{HighestPruned()};
    ASSERT_GT(pruned, 0);
    const int64_t expected{int64_t{m_node->At(pruned)->nTime} + 7201};
    WalletRescanReserver reserver{*wallet};
    ASSERT_TRUE(reserver.TryReserve());
    EXPECT_EQ(wallet->RescanFromTime(m_start_time, reserver, /*update=*/true), expected);
    EXPECT_EQ(LinesWith("RescanFromTime: Rescanning last 300 blocks").size(), 1u);
    // A time after every block scans nothing.
    const int64_t later{int64_t{m_node->Tip()->nTime} + 7201};
    EXPECT_EQ(wallet->RescanFromTime(later, reserver, /*update=*/true), later);
    EXPECT_EQ(LinesWith("RescanFromTime: Rescanning last 0 blocks").size(), 1u);
}

TEST_F(WalletRescanTest, RescanAfterImportOutcomes)
{
    auto wallet{CreateWallet("w")};
    ASSERT_TRUE(wallet) << m_error.original;
    const CTransactionRef payment{PayFourBlocksDeep(*wallet)};
    ASSERT_TRUE(wallet->RemoveTxs({payment->GetHash().ToUint256()}));
    WalletRescanReserver reserver{*wallet};
    ASSERT_TRUE(reserver.TryReserve());

    // A whole scan answers nothing and finds the payment.
    EXPECT_EQ(ErrorOf([&] { RescanAfterImport(*wallet, reserver, 0, /*update=*/true); }), "ok");
    EXPECT_TRUE(Holds(*wallet, payment));

    // An abort asked for while the scan runs (here on its first progress report) ends the call.
    const auto abort_on_progress{wallet->NotifyProgress.connect([&](const std::string&, int) { wallet->m_abort_rescan = true; })};
    EXPECT_EQ(ErrorOf([&] { RescanAfterImport(*wallet, reserver, 0, /*update=*/true); }), "-1: Rescan aborted by user.");
    abort_on_progress.disconnect();
}

TEST_F(WalletRescanTest, LegacyImportsWhileAnotherRescanRunsAndAfterAnAbort)
{
    std::shared_ptr<CWallet> wallet{CreateWallet("legacy", /*flags=*/0)};
    ASSERT_TRUE(wallet) << m_error.original;
    ASSERT_TRUE(AddWalletToContext(m_context, wallet));
    const CScript watched{acceptance_test::AnyoneP2WSH()};
    const CTransactionRef payment{m_node->Pay(watched, 20'000)};
    m_node->Mine({payment});
    m_node->builder.ExtendBy(3);
    wallet->WaitUntilChainNotificationsProcessed();
    const auto call{[&](const std::string& name, const UniValue& params) {
        return ErrorOf([&] { CallWalletCommand(m_context, name, params, "/wallet/legacy"); });
    }};
    UniValue request{UniValue::VOBJ};
    request.pushKV("scriptPubKey", HexStrOf(watched));
    request.pushKV("timestamp", 0);
    request.pushKV("watchonly", true);
    UniValue requests{UniValue::VARR};
    requests.push_back(request);
    UniValue import{UniValue::VARR};
    import.push_back(requests);
    UniValue importwallet{UniValue::VARR};
    importwallet.push_back(PathToUtf8String(m_dir / "no-such-dump"));
    const std::string rescanning{"-4: Wallet is currently rescanning. Abort existing rescan or wait."};
    {
        WalletRescanReserver running{*wallet};
        ASSERT_TRUE(running.TryReserve());
        EXPECT_EQ(call("importmulti", import), rescanning);
        EXPECT_EQ(call("importwallet", importwallet), rescanning);
        // Without a rescan importmulti takes no reservation and imports.
        UniValue no_rescan{import};
        UniValue options{UniValue::VOBJ};
        options.pushKV("rescan", false);
        no_rescan.push_back(options);
        EXPECT_EQ(call("importmulti", no_rescan), "ok");
        EXPECT_FALSE(Holds(*wallet, payment));
    }
    // Once the other scan is gone, importwallet reaches its file.
    EXPECT_EQ(call("importwallet", importwallet), "-8: Cannot open wallet dump file");

    // An abort asked for while the import's scan runs ends the call; the import stays.
    const auto abort_on_progress{wallet->NotifyProgress.connect([&](const std::string&, int) { wallet->m_abort_rescan = true; })};
    EXPECT_EQ(call("importmulti", import), "-1: Rescan aborted by user.");
    abort_on_progress.disconnect();
    EXPECT_EQ(WITH_LOCK(wallet->m_wallet_mutex, return wallet->IsMineScript(watched)), ISMINE_WATCHED);
    EXPECT_FALSE(wallet->m_scanning.load());
    EXPECT_TRUE(RemoveWalletFromContext(m_context, wallet, std::nullopt));
}

TEST_F(WalletRescanTest, AnImportsUnfinishedRangeIsScannedByTheNextLoad)
{
    auto wallet{CreateWallet("w")};
    ASSERT_TRUE(wallet) << m_error.original;
    const CTransactionRef payment{PayFourBlocksDeep(*wallet)};
    const auto recorded{[&]() -> std::optional<int64_t> {
        int64_t start;
        if (!WalletBatch{wallet->GetWalletDatabase()}.ReadImportRescan(start)) return std::nullopt;
        return start;
    }};

    // An import's scan that ends, completed or aborted by the user, leaves nothing behind.
    {
        WalletRescanReserver reserver{*wallet};
        ASSERT_TRUE(reserver.TryReserve());
        EXPECT_EQ(wallet->RescanFromTime(0, reserver, /*update=*/true), 0);
        EXPECT_EQ(recorded(), std::nullopt);
        const auto abort_on_progress{
            wallet->NotifyProgress.connect([&](const std::string&, int) { wallet->m_abort_rescan = true; })};
        EXPECT_EQ(wallet->RescanFromTime(0, reserver, /*update=*/true), 0);
        abort_on_progress.disconnect();
        EXPECT_EQ(recorded(), std::nullopt);
    }

    // A range the scan stored and never cleared (the process was killed): the next load scans it,
    // saying so, and clears it.
    ASSERT_EQ(wallet->RecordImportRescan(0), std::optional<bool>{true});
    EXPECT_EQ(wallet->RecordImportRescan(5), std::optional<bool>{false});
    EXPECT_EQ(recorded(), 0);
    ASSERT_TRUE(wallet->RemoveTxs({payment->GetHash().ToUint256()}));
    Release(std::move(wallet));
    m_lines.clear();
    wallet = CreateWallet("w");
    ASSERT_TRUE(wallet) << m_error.original;
    EXPECT_EQ(LinesWith("An import's rescan did not finish; rescanning from block 0").size(), 1u);
    EXPECT_EQ(LinesWith("Rescanning last 4 blocks (from block 0)...").size(), 1u);
    EXPECT_TRUE(Holds(*wallet, payment));
    EXPECT_EQ(recorded(), std::nullopt);

    // A range after every block has nothing to scan and goes too.
    ASSERT_EQ(wallet->RecordImportRescan(int64_t{m_node->Tip()->nTime} + 7201), std::optional<bool>{true});
    Release(std::move(wallet));
    m_lines.clear();
    wallet = CreateWallet("w");
    ASSERT_TRUE(wallet) << m_error.original;
    EXPECT_TRUE(LinesWith("An import's rescan did not finish").empty());
    EXPECT_EQ(recorded(), std::nullopt);
}

TEST_F(WalletRescanTest, AnImportsScanCutByAShutdownKeepsItsRange)
{
    struct ShuttingDownChain : ForwardingChain {
        using ForwardingChain::ForwardingChain;
        bool m_shutdown{false};
        bool shutdownRequested() override { return m_shutdown; }
    } chain{*m_node->chain};
    m_context.chain = &chain;
    auto wallet{CreateWallet("w")};
    ASSERT_TRUE(wallet) << m_error.original;
    PayFourBlocksDeep(*wallet);
    {
        // The reservation ends before the wallet is released.
        WalletRescanReserver reserver{*wallet};
        ASSERT_TRUE(reserver.TryReserve());
        // A shutdown asked before the scan reads its first block: the user asked for nothing, and
        // the next load is to finish the scan.
        chain.m_shutdown = true;
        (void)wallet->RescanFromTime(0, reserver, /*update=*/true);
    }
    int64_t start{-1};
    EXPECT_TRUE(WalletBatch{wallet->GetWalletDatabase()}.ReadImportRescan(start));
    EXPECT_EQ(start, 0);
    Release(std::move(wallet));
    m_context.chain = m_node->chain.get();
}

TEST_F(PrunedWalletRescanTest, RescanAfterImportReportsMissingBlocks)
{
    auto wallet{CreateWallet("w")};
    ASSERT_TRUE(wallet) << m_error.original;
    MineAndPrune(300, 10);
    WalletRescanReserver reserver{*wallet};
    ASSERT_TRUE(reserver.TryReserve());
    EXPECT_EQ(ErrorOf([&] { RescanAfterImport(*wallet, reserver, m_start_time, /*update=*/true); }),
              "-4: Rescan was unable to fully rescan the blockchain. Some transactions may be missing.");
    // A start after the pruned blocks scans only what is on disk.
    const int64_t after{int64_t{m_node->At(HighestPruned() + 1)->nTime} + 7200};
    EXPECT_EQ(ErrorOf([&] { RescanAfterImport(*wallet, reserver, after, /*update=*/true); }), "ok");
}

} // namespace
} // namespace wallet
