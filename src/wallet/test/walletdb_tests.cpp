// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/walletdb.h>

#include <crypto/hex_base.h>
#include <streams.h>
#include <test/lib/hex.h>
#include <test/lib/scoped_chain.h>
#include <util/time.h>
#include <wallet/test/mock_db.h>
#include <wallet/test/util.h>
#include <wallet/walletutil.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wallet {
namespace {

using Bytes = MockableDatabase::Bytes;

// Drives WalletBatch against an in-memory mock database and checks the exact records, return
// values and counters that its calls leave behind. Each test opens one or more batches on a mock,
// calls the record writers, and then reads the mock's record map directly, so a wrong key or value
// can't be hidden by the matching reader. Failures are injected through the mock's m_fail_write
// and m_fail_erase callbacks, which see the key and return true to refuse the operation. Update
// and flush counts belong to the database, so batches opened on the same mock share them.
const std::string G_HEX{"0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"};

// Compares against the serialized type, which begins with its length, so a type whose name merely
// begins with the same letters does not match. The size test must come first: std::equal would
// otherwise read past the end of a key shorter than the prefix.
bool StartsWith(const Bytes& key, const std::string& type)
{
    const DataStream prefix{RecordKeyPrefix(type)};
    return key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin());
}

std::string Hex(const Bytes& bytes)
{
    return HexStrOf(std::span{bytes});
}

// Gives n consecutive byte values: Filled(48, 0x40) runs from 40 to 6f and Filled(48, 0x90) from
// 90 to bf, so the two secrets share no byte.
std::vector<unsigned char> Filled(size_t n, unsigned char first)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(first + i));
    return out;
}

class WalletBatchTest : public testing::Test
{
protected:
    // Wallet files carry the selected network's message start.
    const ScopedChain m_regtest{ChainKind::REGTEST};

    /** The value of the one record of that type. */
    std::string ValueOf(const std::string& type)
    {
        // Stays empty when no record matches, so comparing the result with a non-empty expectation
        // also proves that the record exists.
        std::string found;
        for (const auto& [key, value] : m_db.m_records) {
            if (StartsWith(key, type)) {
                EXPECT_TRUE(found.empty()) << "two records of type " << type;
                found = Hex(value);
            }
        }
        return found;
    }
    bool HasType(const std::string& type)
    {
        return std::any_of(m_db.m_records.begin(), m_db.m_records.end(), [&](const auto& r) { return StartsWith(r.first, type); });
    }

    // googletest builds a new fixture for each test, so records and counters start afresh.
    // Declared after m_regtest, the database is made once the chain is selected and destroyed
    // before the selection ends.
    MockableDatabase m_db;
    const CPubKey m_pubkey{HexBytes(G_HEX)};
};

TEST_F(WalletBatchTest, CountedUpdatesAndTheThousandthFlush)
{
    WalletBatch a{m_db};
    WalletBatch b{m_db};
    // 998 writes plus the erase below make 999, one short of the flush.
    for (int i = 0; i < 998; ++i) ASSERT_TRUE(a.WriteNextOrderPosition(i));
    // Erasing a missing record is an update too; a refused write is not.
    ASSERT_TRUE(a.EraseNameRecord("nobody"));
    EXPECT_EQ(m_db.m_update_counter, 999u);
    m_db.m_fail_write = [](const Bytes&) { return true; };
    EXPECT_FALSE(a.WriteNextOrderPosition(1));
    EXPECT_EQ(m_db.m_update_counter, 999u);
    EXPECT_EQ(m_db.m_flushes, 0);
    m_db.m_fail_write = [](const Bytes&) { return false; };
    // The counter is the database's: the other batch's update is the thousandth and flushes.
    ASSERT_TRUE(b.WriteNextOrderPosition(1));
    EXPECT_EQ(m_db.m_update_counter, 1000u);
    EXPECT_EQ(m_db.m_flushes, 1);
}

TEST_F(WalletBatchTest, PlainKeyRecordNeedsNewMetadata)
{
    WalletBatch batch{m_db};
    SecureBytes privkey(32, 0x01);
    ASSERT_TRUE(batch.WriteKeyMetadataRecord(KeyMetadataRecord{5}, m_pubkey, true));
    // Metadata for this key is already stored, and the plain-key writer does not replace it: the
    // call fails and no key record is left behind.
    EXPECT_FALSE(batch.WriteKeyRecord(m_pubkey, privkey, KeyMetadataRecord{6}));
    EXPECT_FALSE(HasType(DBKeys::KEY));
}

// Printed by test/models/wallet_records.py: the "ckey" value of the secret 40..6f.
const std::string CKEY_VALUE{"30404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f606162636465666768696a6b6c6d6e6f"
                             "6b219abb44bf6cf8629859cfcbb60183f678d1f4c0f3c7edb8ad8a483a21a6f8"};

TEST_F(WalletBatchTest, EncryptedKeyOverExistingRecordKeepsAConsistentRecord)
{
    WalletBatch batch{m_db};
    ASSERT_TRUE(batch.WriteKeyRecord(m_pubkey, SecureBytes(32, 0x01), KeyMetadataRecord{5}));
    // The plain write has already stored metadata for this key, yet this call succeeds, unlike
    // WriteKeyRecord in the same position. It also removes the plain key, as the check for KEY
    // below shows.
    ASSERT_TRUE(batch.WriteEncryptedKeyRecord(m_pubkey, Filled(48, 0x40), KeyMetadataRecord{5}));
    // The value is the length 30 (48 bytes), the secret 40 to 6f, then a 32-byte checksum.
    EXPECT_EQ(ValueOf(DBKeys::CRYPTED_KEY), CKEY_VALUE);
    EXPECT_FALSE(HasType(DBKeys::KEY));

    // Again with another secret: the stored secret stays, and its checksum is the stored
    // secret's, so the record still passes its own check.
    ASSERT_TRUE(batch.WriteEncryptedKeyRecord(m_pubkey, Filled(48, 0x90), KeyMetadataRecord{5}));
    EXPECT_EQ(ValueOf(DBKeys::CRYPTED_KEY), CKEY_VALUE);
    EXPECT_FALSE(HasType(DBKeys::KEY));
}

TEST_F(WalletBatchTest, EncryptedKeyWritersFailWhenThePlainKeyStays)
{
    // Refuses only the removal of plain keys; writes still go through. An encrypted writer must
    // then report failure, because the unencrypted secret is still in the database.
    m_db.m_fail_erase = [](const Bytes& key) {
        return StartsWith(key, DBKeys::KEY) || StartsWith(key, DBKeys::WALLETDESCRIPTORKEY);
    };
    WalletBatch batch{m_db};
    ASSERT_TRUE(batch.WriteKeyRecord(m_pubkey, SecureBytes(32, 0x01), KeyMetadataRecord{5}));
    EXPECT_FALSE(batch.WriteEncryptedKeyRecord(m_pubkey, Filled(48, 0x40), KeyMetadataRecord{5}));

    uint256 id;
    ASSERT_TRUE(batch.WriteDescriptorKeyRecord(id, m_pubkey, SecureBytes(32, 0x01)));
    EXPECT_FALSE(batch.WriteEncryptedDescriptorKeyRecord(id, m_pubkey, Filled(48, 0x40)));

    m_db.m_fail_erase = [](const Bytes&) { return false; };
    // With erasing possible again, repeating the same call finishes the job and the plain key
    // goes.
    EXPECT_TRUE(batch.WriteEncryptedKeyRecord(m_pubkey, Filled(48, 0x40), KeyMetadataRecord{5}));
    EXPECT_FALSE(HasType(DBKeys::KEY));
    // The encrypted descriptor key exists now, so the write is refused (it never replaces).
    EXPECT_FALSE(batch.WriteEncryptedDescriptorKeyRecord(id, m_pubkey, Filled(48, 0x40)));
}

TEST_F(WalletBatchTest, BestBlockLocator)
{
    WalletBatch batch{m_db};
    std::array<unsigned char, 32> h;
    h.fill(0x22);
    const CBlockLocator locator{{uint256{h}}};
    ASSERT_TRUE(batch.WriteBestBlockLocator(locator));
    // Five bytes cannot hold the locator's 32-byte hash, so this record is not the source of the
    // locator read back below.
    EXPECT_EQ(ValueOf(DBKeys::BESTBLOCK), "8011010000");
    CBlockLocator read;
    ASSERT_TRUE(batch.ReadBestBlockLocator(read));
    EXPECT_EQ(read.vHave, locator.vHave);

    // A failed "bestblock" write does not fail the call.
    MockableDatabase other;
    // Ten bytes is one length byte plus the nine letters of "bestblock", so only that exact key is
    // refused.
    other.m_fail_write = [](const Bytes& key) { return StartsWith(key, DBKeys::BESTBLOCK) && key.size() == 10; };
    WalletBatch other_batch{other};
    EXPECT_TRUE(other_batch.WriteBestBlockLocator(locator));
}

TEST_F(WalletBatchTest, PoolEntryWithoutFlags)
{
    WalletBatch batch{m_db};
    // Version word, time 1234, the key, nothing more.
    DataStream value{HexBytes(std::string{"3cf70300d204000000000000" "21"}.append(G_HEX))};
    // The index is part of the key, and its int64_t width decides how many bytes it takes; it has
    // to match what ReadPoolEntry looks up.
    const DataStream key{RecordKeyPrefix(DBKeys::POOL, int64_t{5})};
    m_db.m_records[Bytes(key.begin(), key.end())] = Bytes(value.begin(), value.end());
    KeyPoolEntry entry;
    ASSERT_TRUE(batch.ReadPoolEntry(5, entry));
    EXPECT_EQ(entry.nTime, 1234);
    EXPECT_EQ(entry.vchPubKey, m_pubkey);
    // The value ends after the public key, and both missing flags read as false instead of failing
    // the read.
    EXPECT_FALSE(entry.fInternal);
    EXPECT_FALSE(entry.m_pre_split);
    EXPECT_FALSE(batch.ReadPoolEntry(6, entry));
}

TEST_F(WalletBatchTest, RunWithinTxn)
{
    WalletBatch batch{m_db};
    ASSERT_TRUE(batch.WriteNameRecord("a", "before"));
    std::vector<std::string> events;
    // The name is captured by value because the hooks run after this helper has returned; events
    // is captured by reference and has to outlive them.
    const auto hooks = [&](const std::string& name) {
        return TxnHooks{[&events, name] { events.push_back(name + " committed"); },
                        [&events, name] { events.push_back(name + " aborted"); }};
    };

    // A failing function: everything is rolled back and the abort hooks run in order.
    EXPECT_FALSE(RunWithinTxn(batch, "test", [&](WalletBatch& b) {
        // Succeeds inside the transaction, so finding "before" afterwards proves a rollback and
        // not a refused write.
        b.WriteNameRecord("a", "during");
        b.RegisterTxnHooks(hooks("first"));
        b.RegisterTxnHooks(hooks("second"));
        return false;
    }));
    EXPECT_EQ(events, (std::vector<std::string>{"first aborted", "second aborted"}));
    // Length 06, then the six letters of "before".
    EXPECT_EQ(ValueOf(DBKeys::NAME), "066265666f7265");
    EXPECT_FALSE(batch.HasActiveTxn());

    events.clear();
    // This overload takes the database and supplies the batch itself.
    EXPECT_TRUE(RunWithinTxn(m_db, "test", [&](WalletBatch& b) {
        b.RegisterTxnHooks(hooks("only"));
        return b.WriteNameRecord("a", "after");
    }));
    EXPECT_EQ(events, (std::vector<std::string>{"only committed"}));
    EXPECT_EQ(ValueOf(DBKeys::NAME), "056166746572");

    // A transaction already open on the batch cannot be begun again.
    ASSERT_TRUE(batch.TxnBegin());
    EXPECT_FALSE(RunWithinTxn(batch, "test", [](WalletBatch&) { return true; }));
    // Succeeds because the refused run left the caller's own transaction open.
    EXPECT_TRUE(batch.TxnAbort());
}

TEST_F(WalletBatchTest, PrefixErasuresAreNotCounted)
{
    WalletBatch batch{m_db};
    const PKHash dest{CKeyID{}};
    ASSERT_TRUE(batch.WriteUsedFlag(dest, true));
    ASSERT_TRUE(batch.WriteReceiveRequest(dest, "1", "req"));
    ASSERT_TRUE(batch.WriteKeyMetadataRecord(KeyMetadataRecord{5}, m_pubkey, true));
    ASSERT_TRUE(batch.WritePoolEntry(1, KeyPoolEntry{}));
    ASSERT_TRUE(batch.WriteWalletFlagsRecord(0));
    // Taken after the setup writes, which do count, so any later difference would come from the
    // erasures.
    const unsigned counter{m_db.m_update_counter};

    ASSERT_TRUE(batch.EraseDestinationData(dest));
    EXPECT_FALSE(HasType(DBKeys::DESTDATA));
    ASSERT_TRUE(batch.EraseRecordTypes(WALLET_LEGACY_RECORD_TYPES));
    EXPECT_FALSE(HasType(DBKeys::KEYMETA));
    EXPECT_FALSE(HasType(DBKeys::POOL));
    EXPECT_TRUE(HasType(DBKeys::FLAGS));
    EXPECT_EQ(m_db.m_update_counter, counter);

    // Used flag false erases.
    ASSERT_TRUE(batch.WriteUsedFlag(dest, true));
    ASSERT_TRUE(batch.WriteUsedFlag(dest, false));
    EXPECT_FALSE(HasType(DBKeys::DESTDATA));
}

TEST_F(WalletBatchTest, DescriptorCacheWritesEveryKind)
{
    std::string hex{"000000000000000000"};
    hex.append(64, '7').append(G_HEX);
    const std::vector<unsigned char> bytes{HexBytes(hex)};
    ExtendedPublicKey xpub;
    // The span has a fixed extent, so bytes.size() must equal ENCODED_SIZE exactly: 18, 64 and 66
    // hex digits give 9 + 32 + 33 = 74 bytes.
    xpub.ReadBytes(std::span<const unsigned char, ExtendedPublicKey::ENCODED_SIZE>{bytes.data(), bytes.size()});
    DescriptorCache cache;
    cache.CacheParentExtPubKey(0, xpub);
    cache.CacheDerivedExtPubKey(0, 1, xpub);
    cache.CacheDerivedExtPubKey(0, 2, xpub);
    cache.CacheLastHardenedExtPubKey(1, xpub);
    WalletBatch batch{m_db};
    ASSERT_TRUE(batch.WriteDescriptorCache(uint256::ONE, cache));
    // One parent, two derived and one last-hardened entry; the derived ones differ only in their
    // second index, which must therefore be part of the record key.
    EXPECT_EQ(m_db.m_records.size(), 4u);

    m_db.m_fail_write = [](const Bytes& key) { return StartsWith(key, DBKeys::WALLETDESCRIPTORLHCACHE); };
    // One refused kind is enough to fail the whole call.
    EXPECT_FALSE(batch.WriteDescriptorCache(uint256::ONE, cache));
}

TEST_F(WalletBatchTest, PeriodicFlushWaitsForTwoIdleSeconds)
{
    SetMockTime(1000);
    MockableDatabase other;
    WalletDatabase* const databases[]{&m_db, &other};
    WalletBatch batch{m_db};
    ASSERT_TRUE(batch.WriteWalletFlagsRecord(0));

    PeriodicWalletFlush(databases);
    // The update is zero seconds old here and one second old at 1001; the flush comes at 1002,
    // when two have passed.
    EXPECT_EQ(m_db.m_periodic_flushes, 0);
    SetMockTime(1001);
    PeriodicWalletFlush(databases);
    EXPECT_EQ(m_db.m_periodic_flushes, 0);
    SetMockTime(1002);
    PeriodicWalletFlush(databases);
    EXPECT_EQ(m_db.m_periodic_flushes, 1);
    // Not again until the next update; a database without updates is never flushed.
    SetMockTime(1010);
    PeriodicWalletFlush(databases);
    EXPECT_EQ(m_db.m_periodic_flushes, 1);
    EXPECT_EQ(other.m_periodic_flushes, 0);

    // A refused flush is tried again at the next run.
    ASSERT_TRUE(batch.WriteWalletFlagsRecord(1));
    m_db.m_periodic_flush_result = false;
    PeriodicWalletFlush(databases);
    SetMockTime(1012);
    PeriodicWalletFlush(databases);
    PeriodicWalletFlush(databases);
    // The mock counts attempts, refused ones included: one from before, none at 1010 where the
    // update is new, and two at 1012, since a refusal does not restart the wait.
    EXPECT_EQ(m_db.m_periodic_flushes, 3);
    // Mock time is global and would otherwise carry over into later tests.
    SetMockTime(0);
}

} // namespace
} // namespace wallet
