// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The order repair of a wallet's transactions when a record cannot be written: the load fails, and
// the next position is not stored.

#include <primitives/transaction.h>
#include <streams.h>
#include <wallet/test/mock_db.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <wallet/walletload.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace wallet {
namespace {

using OrderRepairFaultsTest = WalletFixture;

TEST_F(OrderRepairFaultsTest, AFailedRecordWriteFailsTheLoad)
{
    const COutPoint prevout{Txid::FromUint256(uint256::FromByte(7)), 3};
    struct Case {
        std::string name;
        std::vector<std::pair<uint32_t, int64_t>> records; // time received, order position
        int failing_write;                                 // counted among the "tx" record writes
    };
    const std::vector<Case> cases{
        // The first record gets a new position, and its write fails.
        {"new position", {{10, -1}, {20, 0}}, 1},
        // The second record's position shifts, and its write fails.
        {"shifted position", {{10, -1}, {20, 0}}, 2},
    };
    for (const Case& c : cases) {
        auto owned{std::make_unique<MockableDatabase>()};
        MockableDatabase& db{*owned};
        CWallet wallet{nullptr, "o", std::move(owned)};
        uint32_t n{0};
        for (const auto& [time, pos] : c.records) {
            const CTransactionRef tx{MakeSpend(prevout, CScript{}, 1, n++)};
            ASSERT_TRUE(wallet.InsertLoadedRecord(tx->GetHash().ToUint256(), [&, time, pos](CWalletTx& wtx, bool) {
                wtx.tx = tx;
                wtx.m_time_received = time;
                wtx.m_order_pos = pos;
                return true;
            }));
        }
        DataStream tx_prefix;
        tx_prefix << DBKeys::TX;
        int tx_writes{0};
        db.m_fail_write = [&](const MockableDatabase::Bytes& key) {
            const bool is_tx{key.size() > tx_prefix.size() && std::equal(tx_prefix.begin(), tx_prefix.end(), key.begin())};
            return is_tx && ++tx_writes == c.failing_write;
        };
        EXPECT_EQ(wallet.RenumberTransactionOrder(), WalletLoadResult::RESULT_LOAD_FAILED) << c.name;
        EXPECT_EQ(tx_writes, c.failing_write) << c.name;
        int64_t stored{-2};
        EXPECT_FALSE(db.CreateBatch()->Read(DBKeys::ORDERPOSNEXT, stored)) << c.name;
    }
}

} // namespace
} // namespace wallet
