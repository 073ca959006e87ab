// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// dumpwallet of a varied legacy wallet (HD keys, imported keys with and without a time, one of them
// paid in an old block, labels, scripts with and without a time), plain and encrypted, read back
// against the key manager's plain per-id lookups: the keys, their birth times and order, and the
// script section line by line.

#include <clientversion.h>
#include <key_io.h>
#include <script/script.h>
#include <script/solver.h>
#include <univalue.h>
#include <util/strencodings.h>
#include <util/time.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/test/history_chain.h>
#include <wallet/test/rpc/history_rpc_fixture.h>
#include <wallet/test/util.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace wallet {
namespace {

// Two hours: how far a block's time may be off, taken off a birth found from a block.
constexpr int64_t WINDOW{7200};
constexpr int OLD_HEIGHT{100};

/** A legacy wallet beside the fixture's, whose commands the calls reach. */
class DumpWalletTest : public HistoryRpcTest
{
protected:
    void SetUp() override
    {
        HistoryRpcTest::SetUp();
        legacy = MakeSharedWallet(MakeLegacyWallet("legacy"));
        WITH_LOCK(legacy->m_wallet_mutex, legacy->SetLastBlockProcessed(TIP, HistoryChain::BlockHash(TIP)));
        AddWalletToContext(m_context, legacy);
        m_uri = "/wallet/legacy";
    }

    static CKey KeyOf(uint8_t n)
    {
        CKey key;
        std::vector<unsigned char> secret(32, 0);
        secret[31] = n;
        key.Set(secret.begin(), secret.end(), /*compressed=*/n % 2 == 0);
        return key;
    }

    /** The file's key lines as (time, key id, WIF) in file order, and its script lines. */
    std::pair<std::vector<std::tuple<int64_t, CKeyID, std::string>>, std::vector<std::string>> Dump(const std::string& name)
    {
        const fs::path path{m_dir / PathFromUtf8String(name)};
        Call("dumpwallet", {UniValue{PathToUtf8String(path)}});
        const std::string text{FileBytes(path)};
        std::vector<std::string> lines;
        for (size_t pos{0}; pos < text.size();) {
            const size_t end{text.find('\n', pos)};
            lines.push_back(text.substr(pos, end - pos));
            pos = end + 1;
        }
        EXPECT_EQ(lines.back(), "# End of dump");
        // Header, blank line, master key and blank line; keys up to a blank line; then scripts.
        size_t at{0};
        while (at < lines.size() && !lines[at].empty()) ++at;
        at += 3;
        std::vector<std::tuple<int64_t, CKeyID, std::string>> keys;
        for (; at < lines.size() && !lines[at].empty(); ++at) {
            const std::string& line{lines[at]};
            const size_t space{line.find(' ')};
            const std::string wif{line.substr(0, space)};
            const CKey key{ParseWifPrivateKey(wif)};
            EXPECT_TRUE(key.IsValid()) << line;
            const std::optional<int64_t> time{ParseIsoDateTime(line.substr(space + 1, 20))};
            EXPECT_TRUE(time) << line;
            keys.emplace_back(time.value_or(-1), key.DerivePublicKey().GetKeyId(), wif);
        }
        // The scripts, then a blank line before the footer.
        EXPECT_EQ(lines[lines.size() - 2], "");
        std::vector<std::string> scripts{lines.begin() + static_cast<std::ptrdiff_t>(at) + 1, lines.end() - 2};
        return {keys, scripts};
    }

    /** The lines the wallet's keys and scripts give, looked up one id at a time. */
    void ExpectDumpOfTheKeyManager(const std::string& name, const CKeyID& paid_key)
    {
        std::vector<std::tuple<int64_t, CKeyID, std::string>> expected_keys;
        std::vector<std::string> expected_scripts;
        {
            LOCK(legacy->m_wallet_mutex);
            const LegacyScriptPubKeyMan& spkm{*legacy->GetLegacyKeyManager()};
            for (const CKeyID& id : spkm.ListKeyIds()) {
                CKey key;
                ASSERT_TRUE(spkm.GetPrivateKey(id, key));
                const std::optional<KeyMetadataRecord> meta{spkm.GetKeyMetadata(id)};
                // Keys never paid are dated from the block 144 below the tip.
                const int64_t birth{meta && meta->nCreateTime != 0 ? meta->nCreateTime
                                    : id == paid_key ? HistoryChain::BlockTime(OLD_HEIGHT) - WINDOW
                                                     : HistoryChain::BlockTime(TIP - 144) - WINDOW};
                expected_keys.emplace_back(birth, id, EncodeWifPrivateKey(key));
            }
            for (const ScriptId& id : spkm.ListScriptIds()) {
                CScript script;
                ASSERT_TRUE(spkm.GetScript(id, script));
                const std::optional<KeyMetadataRecord> meta{spkm.GetScriptMetadata(id)};
                expected_scripts.push_back(HexStrOf(script) + " " + (meta ? FormatIsoDateTime(meta->nCreateTime) : "0") +
                                           " script=1 # addr=" + DestinationToAddress(ScriptHash{id}));
            }
        }
        // By time, then by key id as unsigned bytes.
        std::sort(expected_keys.begin(), expected_keys.end(), [](const auto& a, const auto& b) {
            if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) < std::get<0>(b);
            return std::lexicographical_compare(std::get<1>(a).begin(), std::get<1>(a).end(), std::get<1>(b).begin(),
                                                std::get<1>(b).end());
        });
        const auto [keys, scripts]{Dump(name)};
        EXPECT_EQ(keys, expected_keys);
        EXPECT_EQ(scripts, expected_scripts);
    }

    std::shared_ptr<CWallet> legacy;
};

TEST_F(DumpWalletTest, KeysAndScriptsAreThoseOfTheKeyManagerInBirthOrder)
{
    const CKey dated{KeyOf(1)}, undated{KeyOf(2)}, paid{KeyOf(3)}, late{KeyOf(4)};
    {
        LOCK(legacy->m_wallet_mutex);
        ASSERT_TRUE(legacy->AddImportedPrivKeys({{dated.DerivePublicKey().GetKeyId(), dated}}, 1'690'000'000));
        ASSERT_TRUE(legacy->AddImportedPrivKeys({{undated.DerivePublicKey().GetKeyId(), undated},
                                                 {paid.DerivePublicKey().GetKeyId(), paid}},
                                                /*timestamp=*/0));
        // Imported at the very second the HD keys were made: the two orders must interleave.
        ASSERT_TRUE(legacy->AddImportedPrivKeys({{late.DerivePublicKey().GetKeyId(), late}}, 1'700'000'000));
        const CScript multisig{BuildMultisigScript(1, {dated.DerivePublicKey(), late.DerivePublicKey()}, /*sort=*/false)};
        const CScript bare{CScript() << OP_1};
        ASSERT_TRUE(legacy->AddImportedScripts({multisig}, 1'699'996'400));
        ASSERT_TRUE(legacy->AddImportedScripts({bare}, /*timestamp=*/0));
        ASSERT_TRUE(legacy->SetAddressBookEntry(PKHash{dated.DerivePublicKey()}, "dated 100%", AddressPurpose::RECEIVE));
    }
    // The undated key paid in an old block is dated from that block, the other from the reference block.
    const CTransactionRef payment{MakeSpend(COutPoint{Txid::FromUint256(uint256::FromByte(9)), 0},
                                            DestinationToScript(PKHash{paid.DerivePublicKey()}), 50'000)};
    ASSERT_NE(legacy->AddToWallet(payment, WalletTxConfirmed{HistoryChain::BlockHash(OLD_HEIGHT), OLD_HEIGHT, 0}), nullptr);
    const CKeyID paid_id{paid.DerivePublicKey().GetKeyId()};
    ExpectDumpOfTheKeyManager("plain.txt", paid_id);

    ASSERT_TRUE(legacy->EncryptWithPassphrase("pw"));
    ASSERT_TRUE(legacy->UnlockWithPassphrase("pw"));
    ExpectDumpOfTheKeyManager("encrypted.txt", paid_id);
}

TEST_F(DumpWalletTest, WholeFileOfASmallWallet)
{
    // A wallet without a seed: two imported uncompressed keys (no related scripts are learned) and
    // one script. The key and script lines are those test/models/hd_wallet.py and key_io.py give
    // (regression-test prefixes) for the secrets 1 and 3 and the script OP_1, with the Part's
    // layout; the header's version and block come from the fixture.
    constexpr int64_t NOW{1'700'100'000};
    SetMockTime(NOW);
    auto small{MakeSharedWallet(OpenWallet("small"))};
    {
        ASSERT_EQ(small->LoadWallet(), WalletLoadResult::RESULT_OK);
        LOCK(small->m_wallet_mutex);
        small->RaiseMinVersion(WALLET_VERSION_LATEST, nullptr);
        small->InitWalletFlags(WALLET_FLAG_BLANK_WALLET);
        small->SetupLegacyKeyManager();
        small->SetLastBlockProcessed(TIP, HistoryChain::BlockHash(TIP));
        const CKey unlabelled{KeyOf(1)}, labelled{KeyOf(3)};
        ASSERT_TRUE(small->AddImportedPrivKeys({{unlabelled.DerivePublicKey().GetKeyId(), unlabelled}}, 1'690'000'000));
        ASSERT_TRUE(small->AddImportedPrivKeys({{labelled.DerivePublicKey().GetKeyId(), labelled}}, 1'700'000'000));
        ASSERT_TRUE(small->AddImportedScripts({CScript() << OP_1}, 1'699'000'000));
        ASSERT_TRUE(small->SetAddressBookEntry(PKHash{labelled.DerivePublicKey()}, "a b%", AddressPurpose::RECEIVE));
    }
    AddWalletToContext(m_context, small);
    m_uri = "/wallet/small";
    const fs::path path{m_dir / "small.txt"};
    Call("dumpwallet", {UniValue{PathToUtf8String(path)}});
    const std::string expected{
        "# Wallet dump created by Vessaro Tolvy Zund " + FullVersionString() + "\n"
        "# * Created on " + FormatIsoDateTime(NOW) + "\n"
        "# * Best block at time of backup was " + std::to_string(TIP) + " (" + HistoryChain::BlockHash(TIP).ToString() +
        "),\n"
        "#   mined on " + FormatIsoDateTime(HistoryChain::BlockTime(TIP)) + "\n"
        "\n"
        "91avARGdfge8E4tZfYLoxeJ5sGBdNJQH4kvjJoQFacbgwmaKkrx 2023-07-22T04:26:40Z change=1 # addr=mtoKs9V381UAhUia3d7Vb9GNak8Qvmcsme\n"
        "91avARGdfge8E4tZfYLoxeJ5sGBdNJQH4kvjJoQFacbgx3cTMqe 2023-11-14T22:13:20Z label=a%20b%25 # addr=n35Rg6P9RAk1YiQPX2tVcQtt8ta1bZ36Z1\n"
        "\n"
        "51 2023-11-03T08:26:40Z script=1 # addr=2ND8PB9RrfCaAcjfjP1Y6nAgFd9zWHYX4DN\n"
        "\n"
        "# End of dump\n"};
    EXPECT_EQ(FileBytes(path), expected);
    SetMockTime(0);
}

} // namespace
} // namespace wallet
