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
    ASSERT_EQ(wallet->LoadWallet(), WalletLoadResult::OK);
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
        ASSERT_EQ(wallet->LoadWallet(), WalletLoadResult::OK);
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

TEST_F(WalletChainTest, LoadedRecordsFollowTheChain)
{
    const CTransactionRef on_active{MakeSpend(SOURCE, CScript{}, 1, 20)};
    const CTransactionRef on_stale{MakeSpend(SOURCE, CScript{}, 1, 21)};
    {
        auto wallet{ChainWallet("reorg")};
        ASSERT_EQ(wallet->LoadWallet(), WalletLoadResult::OK);
        ASSERT_NE(wallet->AddToWallet(on_active, WalletTxConfirmed{BLOCK_A, 99, 0}), nullptr);
        ASSERT_NE(wallet->AddToWallet(on_stale, WalletTxConfirmed{BLOCK_B, 11, 0}), nullptr);
    }
    auto wallet{ChainWallet("reorg")};
    ASSERT_EQ(wallet->LoadWallet(), WalletLoadResult::OK);
    LOCK(wallet->m_wallet_mutex);
    const auto* active{std::get_if<WalletTxConfirmed>(&wallet->GetWalletTx(on_active->GetHash().ToUint256())->m_state)};
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->confirmed_block_height, 10);
    const auto& stale{wallet->GetWalletTx(on_stale->GetHash().ToUint256())->m_state};
    ASSERT_TRUE(std::holds_alternative<WalletTxInactive>(stale));
    EXPECT_FALSE(std::get<WalletTxInactive>(stale).abandoned);
}

} // namespace
} // namespace wallet
