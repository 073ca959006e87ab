// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Counters a wallet file carries and the wallet counts on from: a forged key pool index or HD
// chain counter must neither wrap nor stop the program, in either file format.

#include <key.h>
#include <wallet/keymetadata.h>
#include <wallet/keypool.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/test/util.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wallet {
namespace {

constexpr int64_t MAX64{std::numeric_limits<int64_t>::max()};
constexpr int64_t KEPT_MAX_INDEX{MAX64 / 2}; // 2^62 - 1
constexpr uint32_t HARDENED{0x80000000};

class ForgedCountersTest : public WalletFixture
{
protected:
    std::unique_ptr<CWallet> Open(const std::string& name, DatabaseFileFormat format)
    {
        auto wallet{std::make_unique<CWallet>(nullptr, name, OpenWalletFormat(m_dir / PathFromUtf8String(name), format))};
        wallet->m_keypool_target = 2;
        return wallet;
    }

    /** A new HD legacy wallet with two pool keys on each chain. */
    std::unique_ptr<CWallet> MakeLegacy(const std::string& name, DatabaseFileFormat format)
    {
        auto wallet{Open(name, format)};
        SetupTestLegacyKeys(*wallet);
        return wallet;
    }

    static bool TopUp(CWallet& wallet, unsigned int size)
    {
        LOCK(wallet.m_wallet_mutex);
        return wallet.GetLegacyKeyManager()->TopUpKeys(size);
    }

    /** The pool indexes stored from 1 up to `last`. */
    static std::vector<int64_t> StoredIndexes(CWallet& wallet, int64_t last)
    {
        std::vector<int64_t> found;
        WalletBatch batch{wallet.GetWalletDatabase()};
        for (int64_t index{1}; index <= last; ++index) {
            KeyPoolEntry entry;
            if (batch.ReadPoolEntry(index, entry)) found.push_back(index);
        }
        return found;
    }
};

TEST_F(ForgedCountersTest, KeyPoolIndexesPastTheRangeStayOutOfThePool)
{
    struct Case {
        std::string name;
        int64_t index;
        bool kept; // whether the entry joins the pool
    };
    const std::vector<Case> cases{
        {"the largest index", MAX64, false},
        {"one past the highest kept index", KEPT_MAX_INDEX + 1, false},
        {"a negative index", -1, false},
        {"the smallest index", std::numeric_limits<int64_t>::min(), false},
        {"the highest kept index", KEPT_MAX_INDEX, true},
    };
    for (const auto& [format_name, format] : WritableDatabaseFormats()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + " (" + format_name + ")");
            const std::string name{c.name + " " + format_name};
            const CPubKey stranger{CreateRandomPrivateKey().DerivePublicKey()};
            {
                auto wallet{MakeLegacy(name, format)};
                ASSERT_EQ(StoredIndexes(*wallet, 100), (std::vector<int64_t>{1, 2, 3, 4}));
                LOCK(wallet->m_wallet_mutex);
                ASSERT_TRUE(WalletBatch{wallet->GetWalletDatabase()}.WritePoolEntry(c.index, KeyPoolEntry{stranger, false}));
            }
            m_lines.clear();
            auto wallet{Open(name, format)};
            ASSERT_EQ(wallet->LoadWallet(), c.kept ? WalletLoadResult::RESULT_OK : WalletLoadResult::RESULT_NONCRITICAL);
            const std::string refusal{"Error reading wallet database: key pool index " + std::to_string(c.index) +
                                      " out of range"};
            EXPECT_EQ(LinesWith(refusal).empty(), c.kept);
            // New keys count on from the highest index in the pool, without wrapping.
            const size_t before{wallet->GetLegacyKeyManager()->KeyPoolSize()};
            ASSERT_TRUE(TopUp(*wallet, 4));
            EXPECT_EQ(wallet->GetLegacyKeyManager()->KeyPoolSize(), 8u);
            EXPECT_EQ(before, c.kept ? 5u : 4u);
            WalletBatch batch{wallet->GetWalletDatabase()};
            KeyPoolEntry entry;
            if (c.kept) {
                for (int64_t index{KEPT_MAX_INDEX + 1}; index <= KEPT_MAX_INDEX + 3; ++index) {
                    EXPECT_TRUE(batch.ReadPoolEntry(index, entry)) << index;
                }
            } else {
                EXPECT_EQ(StoredIndexes(*wallet, 100), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
            }
            // The forged record itself is left as it is.
            EXPECT_TRUE(batch.ReadPoolEntry(c.index, entry));
            EXPECT_EQ(entry.vchPubKey, stranger);
        }
    }
}

TEST_F(ForgedCountersTest, AnHDChainCounterPastTheHardenedRangeDerivesNoMoreKeys)
{
    struct Case {
        std::string name;
        uint32_t counter;  // the stored external counter
        int new_keys;      // keys the top-up derives before it stops
        uint32_t expected; // the stored counter after it
    };
    const std::vector<Case> cases{
        {"the last hardened index", HARDENED - 1, 1, HARDENED},
        {"past the last hardened index", HARDENED, 0, HARDENED},
        {"the largest counter", std::numeric_limits<uint32_t>::max(), 0, std::numeric_limits<uint32_t>::max()},
    };
    for (const auto& [format_name, format] : WritableDatabaseFormats()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + " (" + format_name + ")");
            const std::string name{"hd " + c.name + " " + format_name};
            {
                auto wallet{MakeLegacy(name, format)};
                LOCK(wallet->m_wallet_mutex);
                HDChainState chain{wallet->GetLegacyKeyManager()->GetActiveHDChain()};
                chain.nExternalChainCounter = c.counter;
                ASSERT_TRUE(WalletBatch{wallet->GetWalletDatabase()}.WriteHDChainRecord(chain));
            }
            auto wallet{Open(name, format)};
            ASSERT_EQ(wallet->LoadWallet(), WalletLoadResult::RESULT_OK);
            LegacyScriptPubKeyMan* legacy{wallet->GetLegacyKeyManager()};
            const unsigned int before{legacy->KeyPoolSize()};
            m_lines.clear();
            // Two more external keys wanted: the chain runs out on the way, refused as for a locked wallet.
            EXPECT_FALSE(TopUp(*wallet, 4));
            EXPECT_FALSE(LinesWith("the HD chain's child counter is past its last index").empty());
            EXPECT_EQ(legacy->KeyPoolSize(), before + static_cast<unsigned int>(c.new_keys));
            LOCK(wallet->m_wallet_mutex);
            EXPECT_EQ(legacy->GetActiveHDChain().nExternalChainCounter, c.expected);
            // No key derived at a path that has lost its top bit: the one new key sits at the last index.
            std::vector<int64_t> indexes{StoredIndexes(*wallet, 100)};
            ASSERT_EQ(indexes.size(), before + static_cast<size_t>(c.new_keys));
            if (c.new_keys == 1) {
                KeyPoolEntry entry;
                ASSERT_TRUE(WalletBatch{wallet->GetWalletDatabase()}.ReadPoolEntry(indexes.back(), entry));
                const std::optional<KeyMetadataRecord> meta{legacy->GetKeyMetadata(entry.vchPubKey.GetKeyId())};
                ASSERT_TRUE(meta);
                EXPECT_EQ(meta->hdKeypath, "m/0'/0'/2147483647'");
            }
        }
    }
}

} // namespace
} // namespace wallet
