// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <addresstype.h>
#include <crypto/hex_base.h>
#include <pubkey.h>
#include <script/script.h>
#include <script/signingprovider.h>
#include <support/allocators/secure.h>
#include <univalue.h>
#include <util/strencodings.h>
#include <wallet/rpc/addressinfo.h>
#include <wallet/rpc/keyexport.h>
#include <wallet/test/rpc/rpc_test_util.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wallet {
namespace {

// The generator point G and its multiples 2G and 3G, compressed: public values from SEC 2.
const std::string G{"0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"};
const std::string G2{"02c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5"};
const std::string G3{"02f9308a019258c31049344f85f89d5229b531c845836f99b08601f113bce036f9"};

CScript ScriptFromHex(const std::string& hex)
{
    const std::vector<unsigned char> bytes{HexToBytes(hex)};
    return CScript(bytes.begin(), bytes.end());
}

CPubKey Key(const std::string& hex)
{
    const std::vector<unsigned char> bytes{HexToBytes(hex)};
    return CPubKey{std::span<const unsigned char>{bytes}};
}

/** Wallets in a context; it also selects the chain whose address texts the tests expect. */
class KeyPoolCommandTest : public WalletRpcCommandTest
{
};

TEST_F(KeyPoolCommandTest, DescribeRedeemScriptOfWrappedWitnessKeyHashAndMultisigScripts)
{
    // HASH160(G) = 751e76e8...; the P2SH-P2WPKH values below come from Python's hashlib and the
    // project's independent address model (test/models/key_io.py).
    FlatSigningProvider provider;
    const CPubKey g{Key(G)};
    provider.m_pubkeys[g.GetKeyId()] = g;
    const CScript wpkh{ScriptFromHex("0014751e76e8199196d454941c45d1b3a323f1433bd6")};
    UniValue wrapped{UniValue::VOBJ};
    DescribeRedeemScript(wpkh, &provider, wrapped);
    EXPECT_EQ(wrapped.write(),
              R"({"script":"witness_v0_keyhash","hex":"0014751e76e8199196d454941c45d1b3a323f1433bd6",)"
              R"("pubkey":")" + G + R"(","embedded":{"isscript":false,"iswitness":true,"witness_version":0,)"
              R"("witness_program":"751e76e8199196d454941c45d1b3a323f1433bd6","pubkey":")" + G +
                  R"(","address":"kvrt1qw508d6qejxtdg4y5r3zarvary0c5xw7kdy78u6",)"
                  R"("scriptPubKey":"0014751e76e8199196d454941c45d1b3a323f1433bd6"}})");
    // Through the outer P2SH destination the same object comes out.
    provider.m_scripts[ComputeScriptId(wpkh)] = wpkh;
    const UniValue outer{DescribeWalletDestination(ScriptHash{ComputeScriptId(wpkh)}, &provider)};
    EXPECT_EQ(outer.write(), wrapped.write());
    EXPECT_EQ(ComputeScriptId(wpkh).GetHex().size(), 40u);

    // 2-of-3 (OP_2 <G> <2G> <3G> OP_3 OP_CHECKMULTISIG) and 1-of-1 (OP_1 <G> OP_1 OP_CHECKMULTISIG).
    const std::string two_of_three{"5221" + G + "21" + G2 + "21" + G3 + "53ae"};
    UniValue multi{UniValue::VOBJ};
    DescribeRedeemScript(ScriptFromHex(two_of_three), &provider, multi);
    EXPECT_EQ(multi.write(), R"({"script":"multisig","hex":")" + two_of_three +
                                 R"(","sigsrequired":2,"pubkeys":[")" + G + R"(",")" + G2 + R"(",")" + G3 + R"("]})");
    const std::string one_of_one{"5121" + G + "51ae"};
    UniValue single{UniValue::VOBJ};
    DescribeRedeemScript(ScriptFromHex(one_of_one), nullptr, single);
    EXPECT_EQ(single.write(),
              R"({"script":"multisig","hex":")" + one_of_one + R"(","sigsrequired":1,"pubkeys":[")" + G + R"("]})");

    // Without a provider the wallet knows nothing of a destination.
    EXPECT_EQ(DescribeWalletDestination(ScriptHash{ComputeScriptId(wpkh)}, nullptr).write(), "{}");
    // A key hash the provider knows: the key and whether it is compressed.
    EXPECT_EQ(DescribeWalletDestination(PKHash{g}, &provider).write(), R"({"pubkey":")" + G + R"(","iscompressed":true})");
    EXPECT_EQ(DescribeWalletDestination(WitnessV0KeyHash{g.GetKeyId()}, &provider).write(), R"({"pubkey":")" + G + R"("})");
}

TEST_F(KeyPoolCommandTest, DescribeRedeemScriptShowsAKeyElementOfTheWrongLengthEmpty)
{
    // A 33-byte element that starts with 0x04 claims 65 bytes.
    const std::string odd{"04" + G.substr(2)};
    UniValue obj{UniValue::VOBJ};
    DescribeRedeemScript(ScriptFromHex("5121" + odd + "21" + G + "52ae"), nullptr, obj);
    // The classifier takes no key whose length its first byte contradicts, so such a script is no
    // multisig at all and shows nothing but its type and hex.
    EXPECT_EQ(obj.getKeys(), (std::vector<std::string>{"script", "hex"}));
    EXPECT_EQ(obj["script"].get_str(), "nonstandard");
}

TEST(ListDescriptors, SortedByteWiseWithAPrefixFirst)
{
    std::vector<DescriptorListEntry> entries(5);
    const std::vector<std::string> texts{"wpkh(b)", "pkh(a)#x", "pkh(a)", std::string{"\xc3\xa9"}, "Z"};
    for (size_t i{0}; i < texts.size(); ++i) entries[i].descriptor = texts[i];
    SortDescriptorEntries(entries);
    std::vector<std::string> sorted;
    for (const DescriptorListEntry& entry : entries) sorted.push_back(entry.descriptor);
    EXPECT_EQ(sorted, (std::vector<std::string>{"Z", "pkh(a)", "pkh(a)#x", "wpkh(b)", std::string{"\xc3\xa9"}}));
}

TEST_F(KeyPoolCommandTest, RefillSizesAndRefusals)
{
    const std::shared_ptr<CWallet> wallet{Add(MakeDescriptorWallet("w"))};
    EXPECT_EQ(Error("w", "keypoolrefill", {-1}), "-8: Invalid parameter, expected valid size.");
    EXPECT_EQ(Error("w", "keypoolrefill", {25}), "ok");
    EXPECT_EQ(wallet->GetTotalKeyPoolSize(), 8u * 25);
    EXPECT_EQ(Error("w", "keypoolrefill", {0}), "ok");
    EXPECT_EQ(Error("w", "keypoolrefill"), "ok");

    auto blank{OpenWallet("blank")};
    ASSERT_EQ(blank->LoadWallet(), WalletLoadResult::RESULT_OK);
    blank->InitWalletFlags(WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_BLANK_WALLET);
    Add(std::move(blank));
    EXPECT_EQ(Error("blank", "keypoolrefill", {5}), "-4: Error refreshing keypool.");
    EXPECT_EQ(Error("blank", "keypoolrefill", {0}), "ok");
    EXPECT_EQ(Error("w", "newkeypool"), "-4: Only legacy wallets are supported by this command");

    auto legacy_watch{OpenWallet("lw")};
    ASSERT_EQ(legacy_watch->LoadWallet(), WalletLoadResult::RESULT_OK);
    legacy_watch->InitWalletFlags(WALLET_FLAG_DISABLE_PRIVATE_KEYS);
    Add(std::move(legacy_watch));
    EXPECT_EQ(Error("lw", "keypoolrefill", {-1}), "-4: Error: Private keys are disabled for this wallet");
    EXPECT_EQ(Error("lw", "newkeypool"), "ok");
}

TEST_F(KeyPoolCommandTest, NewKeyPoolOnALockedLegacyWalletKeepsThePools)
{
    std::unique_ptr<CWallet> made{MakeLegacyWallet("legacy")};
    const SecureString passphrase{"pw"};
    ASSERT_TRUE(made->EncryptWithPassphrase(passphrase));
    const std::shared_ptr<CWallet> wallet{Add(std::move(made))};
    ASSERT_TRUE(wallet->IsWalletLocked());
    const LegacyScriptPubKeyMan* spkm{wallet->GetLegacyKeyManager()};
    // Callers of a key manager hold the wallet lock first, as the lock order asks.
    const std::set<int64_t> external{WITH_LOCK(wallet->m_wallet_mutex, return spkm->ExternalPoolIndexes())};
    const std::set<int64_t> internal{WITH_LOCK(wallet->m_wallet_mutex, return spkm->InternalPoolIndexes())};
    ASSERT_FALSE(external.empty());
    EXPECT_EQ(Error("legacy", "newkeypool"),
              "-13: Error: Please enter the wallet passphrase with walletpassphrase first.");
    EXPECT_EQ(WITH_LOCK(wallet->m_wallet_mutex, return spkm->ExternalPoolIndexes()), external);
    EXPECT_EQ(WITH_LOCK(wallet->m_wallet_mutex, return spkm->InternalPoolIndexes()), internal);
    ASSERT_TRUE(wallet->UnlockWithPassphrase(passphrase));
    EXPECT_EQ(Error("legacy", "newkeypool"), "ok");
    const std::set<int64_t> renewed{WITH_LOCK(wallet->m_wallet_mutex, return spkm->ExternalPoolIndexes())};
    EXPECT_EQ(renewed.size(), external.size());
    EXPECT_GT(*renewed.begin(), *external.rbegin()) << "the pool is made of new keys";
}

TEST_F(KeyPoolCommandTest, MultisigUnderABech32mDefaultIsRefusedLikeAnExplicitBech32m)
{
    const std::shared_ptr<CWallet> legacy{Add(MakeLegacyWallet("legacy"))};
    legacy->m_addresstype = OutputType::BECH32M;
    UniValue keys{UniValue::VARR};
    keys.push_back(G);
    const std::string refusal{"-5: Bech32m multisig addresses cannot be created with legacy wallets"};
    EXPECT_EQ(Error("legacy", "addmultisigaddress", {1, keys}), refusal);
    UniValue options{UniValue::VOBJ};
    options.pushKV("address_type", "bech32m");
    legacy->m_addresstype = OutputType::LEGACY;
    EXPECT_EQ(Error("legacy", "addmultisigaddress", {1, keys, options}), refusal);
    EXPECT_EQ(Error("legacy", "addmultisigaddress", {1, keys, UniValue{}, "bech32m"}), refusal);
    // A type named by either argument overrides the bech32m default.
    legacy->m_addresstype = OutputType::BECH32M;
    EXPECT_EQ(Error("legacy", "addmultisigaddress", {1, keys, UniValue{}, "bech32"}), "ok");
    Add(MakeDescriptorWallet("desc"));
    EXPECT_EQ(Error("desc", "addmultisigaddress", {1, keys}), "-4: Only legacy wallets are supported by this command");
}

TEST_F(KeyPoolCommandTest, SignerDisplayRefusesOrdinaryAddresses)
{
    Add(MakeDescriptorWallet("w"));
    const std::string address{Call("w", "getnewaddress").get_str()};
    EXPECT_EQ(Error("w", "walletdisplayaddress", {address}), "-1: There is no ScriptPubKeyManager for this address");
    EXPECT_EQ(Error("w", "walletdisplayaddress", {"nonsense"}), "-5: Invalid address");
}

} // namespace
} // namespace wallet
