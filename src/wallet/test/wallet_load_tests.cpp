// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <key_io.h>
#include <util/strencodings.h>
#include <wallet/test/util.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>
#include <wallet/walletload.h>

#include <gtest/gtest.h>

#include <sstream>

namespace wallet {
namespace {

using WalletLoadTest = WalletFixture;

TEST_F(WalletLoadTest, PythonDescriptorWalletHandsOutPythonAddresses)
{
    auto wallet{PythonWallet("plain")};
    ASSERT_EQ(wallet->LoadWallet(), WalletLoadResult::RESULT_OK);
    EXPECT_EQ(LinesWith("Descriptors: 8, Descriptor Keys: 0 plaintext, 0 encrypted, 0 total.").size(), 1u);
    EXPECT_TRUE(wallet->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
    EXPECT_TRUE(wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS));
    for (const auto& [key, addresses] : PYTHON_ADDRESSES) {
        const auto [type, internal]{key};
        for (const std::string& expected : addresses) {
            auto dest{internal ? wallet->NewChangeDestination(type) : wallet->NewReceivingDestination(type, "")};
            ASSERT_TRUE(dest) << util::ErrorString(dest).original;
            EXPECT_EQ(DestinationToAddress(*dest), expected);
        }
    }
}

TEST_F(WalletLoadTest, DamagedRecordsGiveLoadResults)
{
    const std::vector<PythonLoadCase> cases{
        {"empty", WalletLoadResult::RESULT_OK, ""},
        {"pool", WalletLoadResult::RESULT_UNEXPECTED_LEGACY,
         "Error: Unexpected legacy entry found in descriptor wallet pool. The wallet might have been tampered with or "
         "created with malicious intent."},
        {"minversion", WalletLoadResult::RESULT_TOO_NEW, "Wallet file version = 170000"},
        {"flags36", WalletLoadResult::RESULT_TOO_NEW,
         "Error reading wallet database: Unknown non-tolerable wallet flags found"},
        {"flags-short", WalletLoadResult::RESULT_CORRUPT, "Error: active ScriptPubKeyMan record found in a non-descriptor wallet"},
        {"bad-descriptor", WalletLoadResult::RESULT_UNKNOWN_DESCRIPTOR,
         "Error: Unrecognized descriptor found in wallet bad-descriptor. The database might be corrupted or the "
         "software version is not compatible with one of your wallet descriptors. Please try running the latest "
         "software version"},
        {"bad-descriptor-newer", WalletLoadResult::RESULT_UNKNOWN_DESCRIPTOR,
         "Error: Unrecognized descriptor found in wallet bad-descriptor-newer. The wallet might have been created on a "
         "newer version. Please try running the latest software version"},
        {"huge-range", WalletLoadResult::RESULT_CORRUPT,
         "Error: a descriptor's range of 2000000000 positions is more than this program loads (at most 1000000)"},
        {"id-mismatch", WalletLoadResult::RESULT_CORRUPT,
         "The descriptor ID calculated by the wallet differs from the one in DB"},
        {"key-bad-pubkey", WalletLoadResult::RESULT_CORRUPT,
         "Error reading wallet database: descriptor unencrypted key CPubKey corrupt"},
        {"key-bad-check", WalletLoadResult::RESULT_CORRUPT,
         "Error reading wallet database: descriptor unencrypted key CPubKey/CPrivKey corrupt"},
        {"key-bad-der", WalletLoadResult::RESULT_CORRUPT,
         "Error reading wallet database: descriptor unencrypted key CPrivKey corrupt"},
        {"ckey-bad-pubkey", WalletLoadResult::RESULT_CORRUPT,
         "Error reading wallet database: descriptor encrypted key CPubKey corrupt"},
        {"two-active", WalletLoadResult::RESULT_CORRUPT, "Multiple ScriptpubKeyMans specified for a single type"},
        {"legacy-active", WalletLoadResult::RESULT_CORRUPT,
         "Error: active ScriptPubKeyMan record found in a non-descriptor wallet"},
        {"tx-mismatch", WalletLoadResult::RESULT_NEEDS_RESCAN, ""},
        {"orderposnext-short", WalletLoadResult::RESULT_NONCRITICAL, ""},
        {"unknown-purpose", WalletLoadResult::RESULT_OK, "Warning: nonstandard purpose string 'gift' for address 'addr'"},
    };
    for (const PythonLoadCase& c : cases) {
        LoadPythonCase(c);
    }
}

TEST_F(WalletLoadTest, EmptyDatabaseGainsVersionRecord)
{
    auto wallet{PythonWallet("empty")};
    ASSERT_EQ(wallet->LoadWallet(), WalletLoadResult::RESULT_OK);
    int32_t version{0};
    EXPECT_TRUE(wallet->GetWalletDatabase().CreateBatch()->Read(DBKeys::VERSION, version));
    EXPECT_EQ(version, WALLET_CLIENT_VERSION);
    WalletBatch batch{wallet->GetWalletDatabase()};
    EXPECT_FALSE(DatabaseHasMasterKey(batch));
}

TEST_F(WalletLoadTest, RoundTripKeepsEveryMember)
{
    auto wallet{MakeDescriptorWallet("rt")};
    const std::string received{DestinationToAddress(*wallet->NewReceivingDestination(OutputType::BECH32, "salary"))};
    const OutputDestination friend_dest{PKHash{}};
    ASSERT_TRUE(wallet->SetAddressBookEntry(friend_dest, "friend", AddressPurpose::SEND));
    {
        WalletBatch batch{wallet->GetWalletDatabase()};
        ASSERT_TRUE(wallet->WriteReceiveRequest(batch, DecodeAddress(received), "7", "request data"));
        ASSERT_TRUE(wallet->SetDestinationUsedMark(batch, DecodeAddress(received), true));
    }
    const CScript mine{DestinationToScript(DecodeAddress(received))};
    const CTransactionRef first{MakeSpend(COutPoint{Txid::FromUint256(uint256::FromByte(9)), 0}, mine, 1000)};
    const CTransactionRef second{MakeSpend(COutPoint{first->GetHash(), 0}, mine, 900)};
    ASSERT_NE(wallet->AddToWallet(first, WalletTxConfirmed{uint256::FromByte(8), 5, 1},
                                  [](CWalletTx& wtx, bool) {
                                      wtx.mapValue["comment"] = "pay";
                                      return true;
                                  }),
              nullptr);
    ASSERT_NE(wallet->AddToWallet(second, WalletTxInactive{/*abandoned=*/true}), nullptr);
    const COutPoint locked{Txid::FromUint256(uint256::FromByte(3)), 4};
    {
        WalletBatch batch{wallet->GetWalletDatabase()};
        ASSERT_TRUE(wallet->LockOutput(locked, &batch));
    }
    std::map<std::pair<OutputType, bool>, uint256> active;
    for (OutputType type : ALL_OUTPUT_TYPES) {
        for (bool internal : {false, true}) {
            active[{type, internal}] = wallet->GetActiveKeyManager(type, internal)->KeyManagerId();
        }
    }
    const uint64_t flags{wallet->GetWalletFlags()};
    std::map<uint256, std::tuple<int64_t, size_t, std::map<std::string, std::string>, uint32_t>> txs;
    {
        LOCK(wallet->m_wallet_mutex);
        for (const auto& [txid, wtx] : wallet->mapWallet) {
            txs[txid] = {wtx.m_order_pos, wtx.m_state.index(), wtx.mapValue, wtx.m_time_received};
        }
    }
    const auto order{wallet->ListTransactionsInOrder()};

    wallet = Reload(std::move(wallet));
    // Loading caches the last hardened keys of the descriptors and says so in the flags.
    EXPECT_EQ(wallet->GetWalletFlags(), flags | WALLET_FLAG_LAST_HARDENED_XPUB_CACHED);
    const uint64_t loaded_flags{wallet->GetWalletFlags()};
    EXPECT_EQ(wallet->GetAllKeyManagers().size(), 8u);
    for (const auto& [key, id] : active) {
        ASSERT_NE(wallet->GetActiveKeyManager(key.first, key.second), nullptr);
        EXPECT_EQ(wallet->GetActiveKeyManager(key.first, key.second)->KeyManagerId(), id);
    }
    {
        LOCK(wallet->m_wallet_mutex);
        ASSERT_EQ(wallet->mapWallet.size(), txs.size());
        for (const auto& [txid, expected] : txs) {
            const CWalletTx* wtx{wallet->GetWalletTx(txid)};
            ASSERT_NE(wtx, nullptr);
            const auto& [pos, state, map_value, received_at]{expected};
            EXPECT_EQ(wtx->m_order_pos, pos);
            // Without a chain to ask, the block of a confirmed record is taken on trust.
            EXPECT_EQ(wtx->m_state.index(), state);
            EXPECT_EQ(wtx->mapValue, map_value);
            EXPECT_EQ(wtx->m_time_received, received_at);
        }
        EXPECT_TRUE(wallet->IsSpent(COutPoint{Txid::FromUint256(uint256::FromByte(9)), 0}));
    }
    EXPECT_EQ(wallet->ListTransactionsInOrder(), order);
    const auto entry{wallet->LookupAddressBookEntry(DecodeAddress(received))};
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->GetLabel(), "salary");
    EXPECT_EQ(entry->purpose, AddressPurpose::RECEIVE);
    EXPECT_TRUE(entry->used);
    EXPECT_EQ(entry->request_records, (std::map<std::string, std::string>{{"7", "request data"}}));
    EXPECT_EQ(wallet->LookupAddressBookEntry(friend_dest)->purpose, AddressPurpose::SEND);
    std::vector<COutPoint> locked_now;
    wallet->ListLockedOutputs(locked_now);
    EXPECT_EQ(locked_now, std::vector<COutPoint>{locked});
    // The next receiving address continues where the first wallet object stopped.
    EXPECT_EQ(DestinationToAddress(*wallet->NewReceivingDestination(OutputType::BECH32, "")),
              PYTHON_ADDRESSES.at({OutputType::BECH32, false})[1]);

    // The Python reader sees the descriptors with matching ids and the same active records.
    wallet.reset();
    const std::string dump{WalletFiles({"read", PathToUtf8String(m_dir / "rt" / "wallet.dat")})};
    std::istringstream lines{dump};
    std::string line;
    int descriptors{0}, actives{0};
    while (std::getline(lines, line)) {
        if (line.starts_with("descriptor ")) {
            ++descriptors;
            EXPECT_TRUE(line.ends_with(" id-ok")) << line;
        } else if (line.starts_with("active")) {
            ++actives;
            std::istringstream fields{line};
            std::string kind, id_hex;
            int type;
            fields >> kind >> type >> id_hex;
            const uint256 id{active.at({static_cast<OutputType>(type), kind == "activeinternalspk"})};
            EXPECT_EQ(id_hex, HexStrOf(std::span{id.begin(), id.size()})) << line;
        } else if (line.starts_with("flags ")) {
            EXPECT_EQ(line, "flags " + std::to_string(loaded_flags));
        }
    }
    EXPECT_EQ(descriptors, 8);
    EXPECT_EQ(actives, 8);
}

TEST_F(WalletLoadTest, EncryptedWalletReportsMasterKey)
{
    auto wallet{MakeDescriptorWallet("enc")};
    ASSERT_TRUE(wallet->EncryptWithPassphrase("pw"));
    wallet = Reload(std::move(wallet));
    WalletBatch batch{wallet->GetWalletDatabase()};
    EXPECT_TRUE(DatabaseHasMasterKey(batch));
    EXPECT_TRUE(wallet->HasMasterKeys());
    EXPECT_TRUE(wallet->IsWalletLocked());
    EXPECT_FALSE(LinesWith("Descriptor Keys: 0 plaintext, 16 encrypted, 16 total.").empty());
}

} // namespace
} // namespace wallet
