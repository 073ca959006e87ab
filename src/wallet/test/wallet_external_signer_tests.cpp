// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Setting up an external-signer wallet from the descriptors the signer reports, with
// test/functional/data/fake_signer.py standing in for the device.

#include <key_io.h>
#include <test/lib/scoped_options.h>
#include <wallet/external_signer_scriptpubkeyman.h>
#include <wallet/test/mock_db.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/walletdb.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <stdexcept>

namespace wallet {
namespace {

const std::string SIGNER{"/usr/bin/python3 " + std::string{VESSARO_SOURCE_DIR} + "/test/functional/data/fake_signer.py"};

// The first receive and change addresses of the signer's seed (bytes 101 to 132), printed by
// `python3 test/models/hd_wallet.py --all 6566..84 2`; the account-5 one by its ExtKey.path.
const std::map<std::pair<OutputType, bool>, std::string> SIGNER_ADDRESSES{
    {{OutputType::LEGACY, false}, "mjmgvSHnoFni16NdxNtamwrFye87UGYigY"},
    {{OutputType::LEGACY, true}, "muTCae6CEEY5RdWp7NFYxVBXA1QLUPPGeB"},
    {{OutputType::P2SH_SEGWIT, false}, "2MutyMZReT2NvgAj2tA9D1Y9nZRYurRiqAw"},
    {{OutputType::P2SH_SEGWIT, true}, "2N7YsYztEQTFGrx82Luopb1aaqFTZDdYtG7"},
    {{OutputType::BECH32, false}, "kvrt1qt68e7e9e24zyexhx3c0d4rzwwl8009g3ze9ssr"},
    {{OutputType::BECH32, true}, "kvrt1qhk00cte0pvul0q9jcm8l7dvs7fk22nxyrp62l7"},
    {{OutputType::BECH32M, false}, "kvrt1pjl56njsx6tnnxf4f389x693yws0wjz8cjxwcp66f8f6wqwqx3fjqytxj3y"},
    {{OutputType::BECH32M, true}, "kvrt1pp06l3d4htrtzy4pkmjux4tux8cuch3mu24mrt0gmkwx3stpy8gssxj86e7"},
};
const std::string ACCOUNT5_BECH32{"kvrt1qg8ekfhwgv6ts402j5mwlmdnnrspl2kzsdes5mt"};

constexpr uint64_t SIGNER_FLAGS{WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_EXTERNAL_SIGNER | WALLET_FLAG_DISABLE_PRIVATE_KEYS};

/** Sets an environment variable of the fake signer for one scope. */
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : m_name{name} { ::setenv(name, value, 1); }
    ~ScopedEnv() { ::unsetenv(m_name); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
};

class ExternalSignerWalletTest : public WalletFixture
{
protected:
    std::unique_ptr<CWallet> NewSignerWallet(const std::string& name)
    {
        auto wallet{OpenWallet(name)};
        EXPECT_EQ(wallet->LoadWallet(), WalletLoadResult::RESULT_OK);
        wallet->InitWalletFlags(SIGNER_FLAGS);
        return wallet;
    }

    /** The set-up's error text, empty when it succeeded. */
    static std::string Setup(CWallet& wallet)
    {
        LOCK(wallet.m_wallet_mutex);
        try {
            wallet.SetupDescriptorScriptPubKeyMans();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    }

    ScopedOptions m_options{{{"-signer", {SIGNER}}}};
};

TEST_F(ExternalSignerWalletTest, SetupGivesEightSignerManagersThatSurviveAReload)
{
    auto wallet{NewSignerWallet("signer")};
    ASSERT_EQ(Setup(*wallet), "");
    const auto check{[](CWallet& w) {
        LOCK(w.m_wallet_mutex);
        EXPECT_EQ(w.GetAllKeyManagers().size(), 8u);
        EXPECT_EQ(w.GetActiveKeyManagers().size(), 8u);
        for (ScriptPubKeyMan* spkm : w.GetAllKeyManagers()) {
            EXPECT_NE(dynamic_cast<ExternalSignerScriptPubKeyMan*>(spkm), nullptr);
        }
    }};
    check(*wallet);
    const auto lines{LinesWith("Setting spkMan to active")};
    ASSERT_EQ(lines.size(), 8u);
    const char* types[]{"legacy", "p2sh-segwit", "bech32", "bech32m"};
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_NE(lines[i].find(tinyformat::formatString("type = %s, internal = %s", types[i % 4], i < 4 ? "false" : "true")),
                  std::string::npos)
            << lines[i];
    }
    EXPECT_FALSE(wallet->IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET));

    wallet = Reload(std::move(wallet));
    check(*wallet);
    for (const auto& [key, expected] : SIGNER_ADDRESSES) {
        const auto [type, internal]{key};
        auto dest{internal ? wallet->NewChangeDestination(type) : wallet->NewReceivingDestination(type, "")};
        ASSERT_TRUE(dest) << util::ErrorString(dest).original;
        EXPECT_EQ(DestinationToAddress(*dest), expected);
    }
    // The device confirms an address of its own; a foreign one has no manager to ask. The caller
    // holds no lock of the wallet: the device runs without one.
    const OutputDestination mine{DecodeAddress(SIGNER_ADDRESSES.at({OutputType::BECH32, false}))};
    EXPECT_TRUE(wallet->ShowAddressOnSigner(mine));
    EXPECT_EQ(util::ErrorString(wallet->ShowAddressOnSigner(PKHash{})).original,
              "There is no ScriptPubKeyManager for this address");
}

TEST_F(ExternalSignerWalletTest, BadSignerRepliesCommitNothing)
{
    struct Case {
        const char* mode;
        std::string error;
        size_t managers_in_memory;
    };
    const std::vector<Case> cases{
        {"nointernal", "SetupDescriptorScriptPubKeyMans: Unexpected result", 4},
        {"invalid", "SetupDescriptorScriptPubKeyMans: Invalid descriptor \"wpkh(nonsense)\" (", 4},
    };
    for (const Case& c : cases) {
        const ScopedEnv env{"FAKE_SIGNER_DESCRIPTORS", c.mode};
        auto wallet{NewSignerWallet(c.mode)};
        const std::string error{Setup(*wallet)};
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        EXPECT_EQ(wallet->GetAllKeyManagers().size(), c.managers_in_memory) << c.mode;
        wallet = Reload(std::move(wallet));
        EXPECT_TRUE(wallet->GetAllKeyManagers().empty()) << c.mode;
    }
    // No signer at all.
    const ScopedEnv env{"FAKE_SIGNER_DEVICES", "0"};
    auto wallet{NewSignerWallet("none")};
    EXPECT_EQ(Setup(*wallet), "No external signers found");
    EXPECT_TRUE(wallet->GetAllKeyManagers().empty());
}

TEST_F(ExternalSignerWalletTest, DescriptorsWithoutOneTypeAreSkippedAndTheLastOfATypeIsActive)
{
    const ScopedEnv env{"FAKE_SIGNER_DESCRIPTORS", "extra"};
    auto wallet{NewSignerWallet("extra")};
    ASSERT_EQ(Setup(*wallet), "");
    EXPECT_EQ(wallet->GetAllKeyManagers().size(), 9u);
    EXPECT_EQ(wallet->GetActiveKeyManagers().size(), 8u);
    auto dest{wallet->NewReceivingDestination(OutputType::BECH32, "")};
    ASSERT_TRUE(dest);
    EXPECT_EQ(DestinationToAddress(*dest), ACCOUNT5_BECH32);
}

// The set-up's own database failures: the transaction cannot begin or commit, or a descriptor
// record cannot be written. Each throws its text. The stand-in database does not roll back an open
// transaction when its batch closes, as the real ones do, so only the failures before any
// descriptor is written are checked for an empty file.
TEST_F(ExternalSignerWalletTest, SetupDatabaseFailuresThrow)
{
    DataStream desc_prefix;
    desc_prefix << DBKeys::WALLETDESCRIPTOR;
    const MockableDatabase::Bytes prefix{desc_prefix.begin(), desc_prefix.end()};
    struct Case {
        std::string name;
        std::function<void(MockableDatabase&)> fail;
        std::string error;
        bool empty_file{true};
    };
    const std::vector<Case> cases{
        {"begin", [](MockableDatabase& db) { db.m_fail_txn_begin = true; },
         "Error: cannot create db transaction for descriptors import"},
        {"commit", [](MockableDatabase& db) { db.m_fail_txn_commit = true; },
         "Error: cannot commit db transaction for descriptors import", false},
        {"descriptor write",
         [&](MockableDatabase& db) {
             db.m_fail_write = [&](const MockableDatabase::Bytes& key) {
                 return key.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin());
             };
         },
         "SetupDescriptor: writing descriptor failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto owned{std::make_unique<MockableDatabase>()};
        MockableDatabase& db{*owned};
        CWallet wallet{m_chain, c.name, std::move(owned)};
        ASSERT_EQ(wallet.LoadWallet(), WalletLoadResult::RESULT_OK);
        wallet.InitWalletFlags(SIGNER_FLAGS);
        c.fail(db);
        EXPECT_EQ(Setup(wallet), c.error);
        if (!c.empty_file) continue;
        for (const auto& [key, value] : db.m_records) {
            EXPECT_FALSE(key.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin()));
        }
    }
}

} // namespace
} // namespace wallet
