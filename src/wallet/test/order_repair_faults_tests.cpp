// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The order repair of a wallet's transactions when a record cannot be written (the load fails, and
// the next position is not stored), and when the file holds positions no wallet hands out.

#include <primitives/transaction.h>
#include <streams.h>
#include <wallet/test/mock_db.h>
#include <wallet/test/util.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <wallet/walletload.h>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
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

TEST_F(OrderRepairFaultsTest, PositionsPastTheRangeAreRenumberedLikeMissingOnes)
{
    constexpr int64_t max{std::numeric_limits<int64_t>::max()};
    constexpr int64_t kept_max{max / 2}; // 2^62 - 1, the highest position a file keeps
    struct Case {
        std::string name;
        // Each record by time received (10, 20, ...): its stored "n" text, none when empty.
        std::vector<std::string> n;
        std::optional<int64_t> next; // the stored "orderposnext"
        std::vector<int64_t> expected;
        int64_t expected_next;
    };
    const std::vector<Case> cases{
        // The newest record must not become the oldest at -2^63.
        {"the largest position", {"", "9223372036854775807"}, std::nullopt, {0, 1}, 2},
        {"a saturated position", {"", "99999999999999999999"}, std::nullopt, {0, 1}, 2},
        {"one below the largest", {"", "9223372036854775806"}, std::nullopt, {0, 1}, 2},
        {"the smallest position", {"0", "-9223372036854775808"}, std::nullopt, {0, 1}, 2},
        {"a negative position", {"-5", "0"}, std::nullopt, {0, 1}, 2},
        // A position shifts past the missing one before it as long as it stays in the kept range.
        {"the highest position a shift keeps", {"", "4611686018427387902"}, std::nullopt, {0, kept_max}, kept_max + 1},
        {"the highest kept position, shifted", {"", "4611686018427387903"}, std::nullopt, {0, 1}, 2},
        {"past the highest kept position", {"", "4611686018427387904", "3"}, std::nullopt, {0, 1, 5}, 6},
        // Every position in range, but a next position that the next record would take past the range.
        {"the largest next position", {"0", "1"}, max, {0, 1}, 2},
        {"a negative next position", {"0", "1"}, -1, {0, 1}, 2},
        {"the largest next position in an empty wallet", {}, max, {}, 0},
        // A next position in range is kept as it is when nothing needs repair.
        {"the highest kept next position", {"0"}, kept_max + 1, {0}, kept_max + 1},
        {"past the highest kept next position", {"0"}, kept_max + 2, {0}, 1},
    };
    const COutPoint prevout{Txid::FromUint256(uint256::FromByte(9)), 1};
    for (const auto& [format_name, format] : WritableDatabaseFormats()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + " (" + format_name + ")");
            const std::string name{c.name + " " + format_name};
            const auto open{[&] {
                return std::make_unique<CWallet>(nullptr, name, OpenWalletFormat(m_dir / PathFromUtf8String(name), format));
            }};
            std::vector<uint256> ids;
            {
                auto wallet{open()};
                ASSERT_EQ(wallet->LoadWallet(), WalletLoadResult::RESULT_OK);
                // A wallet (a blank one): a load repairs and writes only what holds a wallet.
                wallet->InitWalletFlags(WALLET_FLAG_BLANK_WALLET);
                LOCK(wallet->m_wallet_mutex);
                WalletBatch batch{wallet->GetWalletDatabase()};
                for (size_t i = 0; i < c.n.size(); ++i) {
                    CWalletTx wtx{MakeSpend(prevout, CScript{}, 1, static_cast<uint32_t>(i)), WalletTxInactive{}};
                    wtx.m_time_received = 10 * (i + 1);
                    // Written as the text stands: a record without a position writes its value map whole.
                    if (!c.n[i].empty()) wtx.mapValue["n"] = c.n[i];
                    ASSERT_TRUE(batch.WriteTxRecord(wtx));
                    ids.push_back(wtx.GetHash().ToUint256());
                }
                if (c.next) {
                    ASSERT_TRUE(batch.WriteNextOrderPosition(*c.next));
                }
            }
            // The first load repairs the positions and writes them; the second reads what it wrote.
            for (int load = 1; load <= 2; ++load) {
                auto wallet{open()};
                ASSERT_EQ(wallet->LoadWallet(), WalletLoadResult::RESULT_OK);
                int64_t stored{-2};
                EXPECT_TRUE(wallet->GetWalletDatabase().CreateBatch()->Read(DBKeys::ORDERPOSNEXT, stored));
                EXPECT_EQ(stored, c.expected_next) << "load " << load;
                LOCK(wallet->m_wallet_mutex);
                for (size_t i = 0; i < ids.size(); ++i) {
                    EXPECT_EQ(wallet->GetWalletTx(ids[i])->m_order_pos, c.expected[i]) << "load " << load << ", record " << i;
                }
                if (load == 1) continue;
                // The order list follows the written positions; the next record takes the next
                // position, and the one after it is stored.
                EXPECT_EQ(wallet->ListTransactionsInOrder(), ids);
                EXPECT_EQ(wallet->IncOrderPosNext(), std::optional<int64_t>{c.expected_next});
                EXPECT_TRUE(wallet->GetWalletDatabase().CreateBatch()->Read(DBKeys::ORDERPOSNEXT, stored));
                EXPECT_EQ(stored, c.expected_next + 1);
            }
        }
    }
}

} // namespace
} // namespace wallet
