// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// A database that a wallet owns is written only under the wallet's lock, whatever the back end and
// whether the write is in a transaction or on its own: a write that waited for the back end's own
// write lock without the wallet lock could wait for ever for a block notification, which holds the
// wallet lock and a transaction and then asks for a key manager's lock. A write without the lock
// stops the program at once. A database that no wallet owns (the tools') is written freely.

#include <wallet/db.h>

#include <streams.h>
#include <sync.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scratch_dir.h>
#include <wallet/test/mock_db.h>
#include <wallet/test/util.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace wallet {
namespace {

const char* const NOT_HELD{"Lock check failed: lock not held"};

struct Backend {
    std::string name;
    std::function<std::unique_ptr<WalletDatabase>(const fs::path& dir)> open;
};

std::vector<Backend> Backends()
{
    return {
        {"sqlite", [](const fs::path& dir) { return OpenWalletFormat(dir, DatabaseFileFormat::Sqlite); }},
        {"bdb", [](const fs::path& dir) { return OpenWalletFormat(dir, DatabaseFileFormat::Berkeley); }},
        {"mock", [](const fs::path&) -> std::unique_ptr<WalletDatabase> { return std::make_unique<MockableDatabase>(); }},
    };
}

DataStream Bytes(const std::string& text)
{
    DataStream stream;
    stream << text;
    return stream;
}

/** Every way a batch changes the file: a write, an erase, a prefix erase (Berkeley DB refuses one
 *  outside a transaction, after the check) and a transaction's begin. */
struct Write {
    std::string name;
    std::function<void(DatabaseBatch& batch)> run;
};

const std::vector<Write> WRITES{
    {"write", [](DatabaseBatch& batch) { (void)batch.WriteKey(Bytes("key"), Bytes("value")); }},
    {"erase", [](DatabaseBatch& batch) { (void)batch.EraseRecordKey(Bytes("key")); }},
    {"erase prefix", [](DatabaseBatch& batch) { (void)batch.EraseKeyPrefix(Bytes("k")); }},
    {"begin", [](DatabaseBatch& batch) {
         if (batch.TxnBegin()) (void)batch.TxnAbort();
     }},
};

using DbOwnerLockDeathTest = ::testing::Test;

TEST(DbOwnerLockDeathTest, WritesOfAWalletsDatabaseNeedItsLock)
{
    const ScopedChain regtest{ChainKind::REGTEST};
    ScratchDir dir;
    for (const Backend& backend : Backends()) {
        SCOPED_TRACE(backend.name);
        CWallet wallet{nullptr, backend.name, backend.open(dir / PathFromUtf8String(backend.name))};
        WalletDatabase& db{wallet.GetWalletDatabase()};
        std::unique_ptr<DatabaseBatch> batch{db.CreateBatch()};
        for (const Write& write : WRITES) {
            SCOPED_TRACE(write.name);
            EXPECT_DEATH(write.run(*batch), NOT_HELD);
        }
        // The record writer's own writes, as the wallet's callers make them.
        EXPECT_DEATH((void)WalletBatch{db}.WriteNameRecord("address", "label"), NOT_HELD);
        EXPECT_DEATH((void)WalletBatch{db}.TxnBegin(), NOT_HELD);

        // Under the lock each goes through, and the write lands.
        LOCK(wallet.m_wallet_mutex);
        for (const Write& write : WRITES) write.run(*batch);
        ASSERT_TRUE(batch->WriteKey(Bytes("key"), Bytes("value")));
        DataStream value;
        EXPECT_TRUE(batch->ReadKey(Bytes("key"), value));
        EXPECT_TRUE(WalletBatch{db}.WriteNameRecord("address", "label"));
    }
}

TEST(DbOwnerLockTest, DatabasesNoWalletOwnsAreWrittenWithoutALock)
{
    const ScopedChain regtest{ChainKind::REGTEST};
    ScratchDir dir;
    for (const Backend& backend : Backends()) {
        SCOPED_TRACE(backend.name);
        std::unique_ptr<WalletDatabase> db{backend.open(dir / PathFromUtf8String(backend.name))};
        std::unique_ptr<DatabaseBatch> batch{db->CreateBatch()};
        for (const Write& write : WRITES) write.run(*batch);
        EXPECT_TRUE(batch->WriteKey(Bytes("key"), Bytes("value")));
        EXPECT_TRUE(WalletBatch{*db}.WriteNameRecord("address", "label"));
    }
}

TEST(DbOwnerLockTest, AReservationReturnedAfterTheLockWasReleasedTakesItAgain)
{
    const ScopedChain regtest{ChainKind::REGTEST};
    UseEllipticCurveContext();
    CWallet wallet{nullptr, "sweep", std::make_unique<MockableDatabase>()};
    wallet.InitWalletFlags(WALLET_FLAG_DESCRIPTORS);
    WITH_LOCK(wallet.m_wallet_mutex, wallet.SetupDescriptorScriptPubKeyMans());
    const auto reserve{[&](DestinationReservation& reservation) {
        LOCK(wallet.m_wallet_mutex);
        const util::Result<OutputDestination> dest{reservation.ReserveFromPool(/*internal=*/false)};
        if (!dest) throw std::runtime_error(util::ErrorString(dest).original);
        return *dest;
    }};
    OutputDestination first;
    {
        // A command that reserved under the lock and then failed without it.
        DestinationReservation reservation{wallet, OutputType::BECH32};
        first = reserve(reservation);
    }
    // The address went back to the pool: it is the next one handed out, and a kept one is not.
    DestinationReservation again{wallet, OutputType::BECH32};
    EXPECT_EQ(reserve(again), first);
    again.KeepReservedKey();
    DestinationReservation next{wallet, OutputType::BECH32};
    EXPECT_NE(reserve(next), first);
}

} // namespace
} // namespace wallet
