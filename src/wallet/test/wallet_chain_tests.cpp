// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The wallet's questions to its chain: smart times of confirmed records and the block state of
// loaded ones, against a test chain.

#include <util/time.h>
#include <wallet/test/test_chain.h>
#include <wallet/test/util.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace wallet {
namespace {

const COutPoint SOURCE{Txid::FromUint256(uint256::FromByte(7)), 3};
const uint256 BLOCK_A{uint256::FromByte(0xa1)};
const uint256 BLOCK_B{uint256::FromByte(0xb2)};

class WalletChainTest : public WalletFixture
{
protected:
    void SetUp() override
    {
        WalletFixture::SetUp();
        m_chain.m_blocks[BLOCK_A] = {.height = 10, .time = 1'000'000, .max_time = 1'000'100, .active = true};
        m_chain.m_blocks[BLOCK_B] = {.height = 11, .time = 2'000'000, .max_time = 2'000'050, .active = false};
    }
    void TearDown() override
    {
        SetMockTime(0);
        WalletFixture::TearDown();
    }

    std::unique_ptr<CWallet> ChainWallet(const std::string& name)
    {
        auto wallet{std::make_unique<CWallet>(&m_chain, name, MakeSQLiteWallet(m_dir / PathFromUtf8String(name)))};
        wallet->m_keypool_target = KEYPOOL_TARGET;
        return wallet;
    }

    uint32_t SmartTime(CWallet& wallet, const CTransactionRef& tx)
    {
        LOCK(wallet.m_wallet_mutex);
        return wallet.GetWalletTx(tx->GetHash().ToUint256())->m_time_smart;
    }

    TestChain m_chain;
};

TEST_F(WalletChainTest, SmartTimes)
{
    auto wallet{ChainWallet("smart")};
    ASSERT_EQ(wallet->LoadWallet(), WalletLoadResult::RESULT_OK);
    // A record received now, confirmed in a block mined long ago: the block's time.
    SetMockTime(1'500'000);
    const CTransactionRef first{MakeSpend(SOURCE, CScript{}, 1, 1)};
    ASSERT_NE(wallet->AddToWallet(first, WalletTxConfirmed{BLOCK_A, 10, 0}), nullptr);
    EXPECT_EQ(SmartTime(*wallet, first), 1'000'000u);

    // Rescanning an old block: the block's maximum time, whatever the receive time.
    const CTransactionRef rescanned{MakeSpend(SOURCE, CScript{}, 1, 2)};
    ASSERT_NE(wallet->AddToWallet(rescanned, WalletTxConfirmed{BLOCK_A, 10, 1}, nullptr, true,
                                  /*rescanning_old_block=*/true),
              nullptr);
    EXPECT_EQ(SmartTime(*wallet, rescanned), 1'000'100u);

    // An unknown block leaves the receive time, with a log line.
    const CTransactionRef unknown{MakeSpend(SOURCE, CScript{}, 1, 3)};
    const uint256 missing{uint256::FromByte(0xcc)};
    ASSERT_NE(wallet->AddToWallet(unknown, WalletTxConfirmed{missing, 12, 0}), nullptr);
    EXPECT_EQ(SmartTime(*wallet, unknown), 1'500'000u);
    EXPECT_EQ(LinesWith("ComputeTimeSmart: found " + unknown->GetHash().ToString() + " in block " + missing.ToString() +
                        " not in index")
                  .size(),
              1u);
}

TEST_F(WalletChainTest, SmartTimeToleratesFiveMinutesAhead)
{
    struct Case {
        int64_t ahead; // how far the latest earlier record's time lies ahead of the new receive time
        uint32_t expected;
    };
    // The block is far in the future: the result is the later of the latest entry and
    // min(block time, latest now).
    for (const Case& c : {Case{300, 3'000'300}, Case{600, 3'000'000}}) {
        auto wallet{ChainWallet("window" + std::to_string(c.ahead))};
        ASSERT_EQ(wallet->LoadWallet(), WalletLoadResult::RESULT_OK);
        m_chain.m_blocks[BLOCK_A].time = 4'000'000;
        SetMockTime(3'000'000 + c.ahead);
        ASSERT_NE(wallet->AddToWallet(MakeSpend(SOURCE, CScript{}, 1, 10), WalletTxInMempool{}), nullptr);
        SetMockTime(3'000'000);
        const CTransactionRef tx{MakeSpend(SOURCE, CScript{}, 1, 11)};
        ASSERT_NE(wallet->AddToWallet(tx, WalletTxConfirmed{BLOCK_A, 10, 0}), nullptr);
        EXPECT_EQ(SmartTime(*wallet, tx), c.expected) << c.ahead;
        m_chain.m_blocks[BLOCK_A].time = 1'000'000;
    }
}

TEST_F(WalletChainTest, AConfirmationInAnotherBlockFollowsTheActiveChain)
{
    auto wallet{ChainWallet("moved")};
    const CTransactionRef tx{MakeSpend(SOURCE, CScript{}, 1)};
    const auto state{[&] {
        LOCK(wallet->m_wallet_mutex);
        return std::visit([](const auto& s) { return s.toString(); }, wallet->GetWalletTx(tx->GetHash().ToUint256())->m_state);
    }};
    const auto reports{[&](const std::string& check) { return LinesWith("Internal bug detected: " + check).size(); }};
    const std::string index_check{"TxStateSerializedIndex(wtx.m_state) == TxStateSerializedIndex(state)"};
    const std::string hash_check{"TxStateSerializedBlockHash(wtx.m_state) == TxStateSerializedBlockHash(state)"};

    // Recorded in B, which a reorganisation has taken off the active chain since.
    ASSERT_NE(wallet->AddToWallet(tx, WalletTxConfirmed{BLOCK_B, 11, 0}), nullptr);
    // Offered at another place in B: B is not the chain's, the record stays and the check reports.
    ASSERT_NE(wallet->AddToWallet(tx, WalletTxConfirmed{BLOCK_B, 11, 3}), nullptr);
    EXPECT_EQ(state(), WalletTxConfirmed(BLOCK_B, 11, 0).toString());
    EXPECT_EQ(reports(index_check), 1u);
    // Offered in A, the active chain's block: taken, and written.
    ASSERT_NE(wallet->AddToWallet(tx, WalletTxConfirmed{BLOCK_A, 10, 2}), nullptr);
    EXPECT_EQ(state(), WalletTxConfirmed(BLOCK_A, 10, 2).toString());
    EXPECT_EQ(LinesWith("AddToWallet " + tx->GetHash().ToString() + "  update Confirmed").size(), 1u);
    EXPECT_EQ(reports(hash_check), 0u);
    // Offered in B again, at the same place: the active chain's block stays.
    ASSERT_NE(wallet->AddToWallet(tx, WalletTxConfirmed{BLOCK_B, 11, 2}), nullptr);
    EXPECT_EQ(state(), WalletTxConfirmed(BLOCK_A, 10, 2).toString());
    EXPECT_EQ(reports(hash_check), 1u);
    EXPECT_EQ(reports(index_check), 1u);
}

TEST_F(WalletChainTest, LoadedRecordsFollowTheChain)
{
    const CTransactionRef on_active{MakeSpend(SOURCE, CScript{}, 1, 20)};
    const CTransactionRef on_stale{MakeSpend(SOURCE, CScript{}, 1, 21)};
    {
        auto wallet{ChainWallet("reorg")};
        ASSERT_EQ(wallet->LoadWallet(), WalletLoadResult::RESULT_OK);
        ASSERT_NE(wallet->AddToWallet(on_active, WalletTxConfirmed{BLOCK_A, 99, 0}), nullptr);
        ASSERT_NE(wallet->AddToWallet(on_stale, WalletTxConfirmed{BLOCK_B, 11, 0}), nullptr);
    }
    auto wallet{ChainWallet("reorg")};
    ASSERT_EQ(wallet->LoadWallet(), WalletLoadResult::RESULT_OK);
    LOCK(wallet->m_wallet_mutex);
    const auto* active{std::get_if<WalletTxConfirmed>(&wallet->GetWalletTx(on_active->GetHash().ToUint256())->m_state)};
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->confirmed_block_height, 10);
    const auto& stale{wallet->GetWalletTx(on_stale->GetHash().ToUint256())->m_state};
    ASSERT_TRUE(std::holds_alternative<WalletTxInactive>(stale));
    EXPECT_FALSE(std::get<WalletTxInactive>(stale).abandoned);
}

/** A straight chain of heights 0 to the tip whose verification progress grows by 0.01 a block. */
class GrowingChain : public TestChain
{
public:
    static uint256 HashAt(int height) { return uint256::FromByte(static_cast<uint8_t>(height + 1)); }
    int m_tip{0};

    bool findBlock(const uint256& hash, const interfaces::FoundBlock& block) override
    {
        const int height{hash.data()[0] - 1};
        if (height < 0 || height > m_tip) return false;
        if (block.m_height) *block.m_height = height;
        if (block.m_in_active_chain) *block.m_in_active_chain = true;
        if (block.m_next_block && height < m_tip) {
            if (block.m_next_block->m_hash) *block.m_next_block->m_hash = HashAt(height + 1);
            block.m_next_block->found = true;
        }
        if (block.m_data) block.m_data->vtx = {MakeSpend(SOURCE, CScript{}, 1, static_cast<uint32_t>(height))};
        block.found = true;
        return true;
    }
    double guessVerificationProgress(const uint256& hash) override { return (hash.data()[0] - 1) / 100.0; }
};

TEST_F(WalletChainTest, RescanProgressFollowsATipThatMovesDuringTheScan)
{
    GrowingChain chain;
    chain.m_tip = 6;
    CWallet wallet{&chain, "w1", MakeSQLiteWallet(m_dir / "w1")};
    auto move_tip = [&](int height) {
        chain.m_tip = height;
        LOCK(wallet.m_wallet_mutex);
        wallet.SetLastProcessedBlockInMemory(height, GrowingChain::HashAt(height));
    };
    move_tip(6);
    std::vector<std::string> titles;
    const auto progress_slot{wallet.NotifyProgress.connect([&](const std::string& title, int) { titles.push_back(title); })};
    // The reserver's clock is read once a block, just after the progress is stored: it records the
    // progress, and on its second to fourth readings the tip moves on by two blocks.
    std::vector<double> seen;
    WalletRescanReserver reserver{wallet};
    reserver.SetClock([&] {
        seen.push_back(wallet.m_scan_progress);
        if (seen.size() >= 2 && seen.size() <= 4) move_tip(chain.m_tip + 2);
        return std::chrono::steady_clock::time_point{};
    });
    ASSERT_TRUE(reserver.TryReserve());
    const CWallet::ScanResult result{wallet.ScanForWalletTransactions(GrowingChain::HashAt(1), 1, std::nullopt, reserver,
                                                                      /*update=*/true, /*save_progress=*/false)};
    EXPECT_EQ(result.status, CWallet::ScanResult::SCAN_SUCCESS);
    EXPECT_EQ(result.last_scanned_block_height, 12);
    // Blocks 1 to 12, one reading each, plus the two of the start and the end.
    ASSERT_EQ(seen.size(), 14u);
    for (size_t i{1}; i < seen.size() - 1; ++i) {
        EXPECT_GE(seen[i], 0.0) << i;
        EXPECT_LE(seen[i], 1.0) << i;
    }
    // At block 12 of a tip at 12, scanned from 1: (0.12 - 0.01) / (0.12 - 0.01).
    EXPECT_DOUBLE_EQ(seen[seen.size() - 2], 1.0);
    ASSERT_FALSE(titles.empty());
    for (const std::string& title : titles) EXPECT_EQ(title, "[w1] Rescanning…");
    progress_slot.disconnect();
}

/** A growing chain whose tip, block data, pruning, snapshot state and shutdown a test sets, for the
 *  decisions a wallet takes when it is attached after loading. */
class AttachChain : public GrowingChain
{
public:
    int m_first_on_disk{0};
    bool m_pruned{false};
    bool m_assumed_valid{false};
    bool m_block_data{true};
    bool m_shutdown{false};

    bool findBlock(const uint256& hash, const interfaces::FoundBlock& block) override
    {
        if (block.m_data && !m_block_data) return false;
        return GrowingChain::findBlock(hash, block);
    }
    std::optional<int> getHeight() override { return m_tip; }
    uint256 getBlockHash(int height) override { return HashAt(height); }
    bool findFirstBlockWithTimeAndHeight(int64_t, int min_height, const interfaces::FoundBlock& block) override
    {
        return findBlock(HashAt(min_height), block);
    }
    bool haveBlockOnDisk(int height) override { return height >= m_first_on_disk; }
    bool havePruned() override { return m_pruned; }
    bool hasAssumedValidChain() override { return m_assumed_valid; }
    bool shutdownRequested() override { return m_shutdown; }
};

TEST_F(WalletChainTest, AttachingRefusesWhatTheLoadTimeRescanCannotDo)
{
    struct Case {
        std::string name;
        std::function<void(AttachChain&)> setup;
        bool reserved;
        std::string error;
    };
    const std::vector<Case> cases{
        {"everything on disk", [](AttachChain&) {}, false, ""},
        {"snapshot, all blocks on disk", [](AttachChain& c) { c.m_assumed_valid = true; }, false, ""},
        {"snapshot, blocks below 12 missing",
         [](AttachChain& c) {
             c.m_assumed_valid = true;
             c.m_first_on_disk = 12;
         },
         false,
         "Error loading wallet. Wallet requires blocks to be downloaded, and software does not currently support loading "
         "wallets while blocks are being downloaded out of order when using assumeutxo snapshots. Wallet should be able "
         "to load successfully after node sync reaches height 12"},
        {"pruned, blocks below 12 missing",
         [](AttachChain& c) {
             c.m_pruned = true;
             c.m_assumed_valid = true;
             c.m_first_on_disk = 12;
         },
         false,
         "Prune: last wallet synchronisation goes beyond pruned data. You need to -reindex (download the whole "
         "blockchain again in case of a pruned node)"},
        {"another rescan holds the wallet", [](AttachChain&) {}, true,
         "Failed to acquire rescan reserver during wallet initialization"},
        {"block data unreadable", [](AttachChain& c) { c.m_block_data = false; }, false,
         "Failed to rescan the wallet during initialization"},
        {"shutdown under way", [](AttachChain& c) { c.m_shutdown = true; }, false,
         "Failed to rescan the wallet during initialization"},
    };
    for (const Case& c : cases) {
        AttachChain chain;
        chain.m_tip = 20;
        c.setup(chain);
        const std::string name{"attach" + std::to_string(&c - cases.data())};
        auto wallet{std::make_shared<CWallet>(&chain, name, MakeSQLiteWallet(m_dir / PathFromUtf8String(name)))};
        ASSERT_EQ(wallet->LoadWallet(), WalletLoadResult::RESULT_OK);
        std::optional<WalletRescanReserver> other;
        if (c.reserved) {
            ASSERT_TRUE(other.emplace(*wallet).TryReserve());
        }
        bilingual_str error;
        EXPECT_EQ(CWallet::AttachToChain(wallet, chain, /*rescan_required=*/false, error), c.error.empty()) << c.name;
        EXPECT_EQ(error.original, c.error) << c.name;
        EXPECT_EQ(error.translated, c.error) << c.name;
        if (c.error.empty()) {
            LOCK(wallet->m_wallet_mutex);
            EXPECT_EQ(wallet->GetLastBlockHeight(), 20) << c.name;
        }
    }
}

} // namespace
} // namespace wallet
