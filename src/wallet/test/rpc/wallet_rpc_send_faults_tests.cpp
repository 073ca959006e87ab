// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// What send and sendall answer when the transaction they finished cannot be relayed at once or
// cannot be stored.

#include <streams.h>
#include <wallet/test/mock_db.h>
#include <wallet/test/rpc/wallet_command_fixture.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace wallet {
namespace {

using SendFaultTest = WalletCommandTest;

// A relay refusal after storing is no error: the answer is complete, has the id and carries the
// refusal under "warnings", ahead of the other members; the wallet keeps the transaction.
TEST_F(SendFaultTest, ARelayRefusalIsAWarning)
{
    wallet->m_broadcast_transactions = true;
    chain.broadcast_error = "min relay fee not met";
    const std::vector<std::pair<std::string, std::string>> calls{
        {"send", R"([[{")" + Address(1) + R"(": 0.5}], null, "unset", 2])"},
        {"sendall", R"([[")" + Address(2) + R"("], null, "unset", 2])"},
    };
    for (const auto& [name, params] : calls) {
        SCOPED_TRACE(name);
        Fund(1 * COIN);
        m_lines.clear();
        const UniValue result{Call(name, Json(params))};
        ASSERT_TRUE(result.isObject()) << result.write();
        EXPECT_EQ(result.getKeys(), (std::vector<std::string>{"warnings", "txid", "complete"}));
        EXPECT_EQ(result["warnings"].write(),
                  R"(["Transaction was not broadcast yet and is being retried: min relay fee not met"])");
        EXPECT_TRUE(result["complete"].get_bool());
        EXPECT_NO_THROW(Sent(result["txid"].get_str()));
        EXPECT_EQ(LinesWith("CommitTransaction(): Transaction cannot be broadcast immediately, min relay fee not met")
                      .size(),
                  1u);
    }
}

// A transaction the wallet cannot store is neither answered nor relayed: the run-time error the
// command framework reports as -1 reaches the caller with its text.
TEST_F(SendFaultTest, AStorageFailureAbortsTheCommit)
{
    std::vector<bilingual_str> warnings;
    RemoveWalletFromContext(m_context, wallet, std::nullopt, warnings);
    MockableDatabase* db{nullptr};
    wallet = MakeSharedWallet(MakeMockDescriptorWallet("mock", db));
    WITH_LOCK(wallet->m_wallet_mutex, wallet->SetLastBlockProcessed(TIP, TIP_HASH));
    AddWalletToContext(m_context, wallet);
    wallet->m_broadcast_transactions = true;
    Fund(1 * COIN);

    DataStream tx_prefix;
    tx_prefix << DBKeys::TX;
    db->m_fail_write = [&](const MockableDatabase::Bytes& key) {
        return key.size() > tx_prefix.size() && std::equal(tx_prefix.begin(), tx_prefix.end(), key.begin());
    };
    m_lines.clear();
    std::string what{"no error"};
    try {
        Call("send", Json(R"([[{")" + Address(1) + R"(": 0.5}], null, "unset", 2])"));
    } catch (const std::runtime_error& e) {
        what = e.what();
    }
    EXPECT_EQ(what, "CommitTransaction: Wallet db error, transaction commit failed");
    EXPECT_TRUE(LinesWith("Submitting wtx").empty());
}

} // namespace
} // namespace wallet
