// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <addresstype.h>
#include <crypto/hex_base.h>
#include <key_io.h>
#include <outputtype.h>
#include <univalue.h>
#include <wallet/test/rpc/rpc_test_util.h>
#include <wallet/test/util.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wallet {
namespace {

// Runs the address and label RPC commands against named wallets, checking derived addresses
// against a separate Python model and everything else against literal JSON or "code: message"
// strings. Call returns a command's result and Error the text of its failure. Within a test the
// wallet keeps its state: each new address uses up a derivation index and each label stays in the
// address book, so later expectations depend on the calls before them.
const std::string NO_KEYS{"-4: Error: This wallet has no available keys"};

class AddressCommandTest : public WalletRpcCommandTest
{
protected:
    /** The addresses the BIP 32 model derives from the test seed: "<type> <internal>" -> index 0, 1. */
    UniValue ModelAddresses()
    {
        const std::string model{std::string{VESSARO_SOURCE_DIR} + "/test/models"};
        const std::string seed{HexStrOf(TestSeed())};
        UniValue parsed;
        // The model directory and the seed go in as program arguments, not as part of the Python
        // text. The last argument, 2, asks for indexes 0 and 1, and what the script prints must
        // parse as JSON.
        EXPECT_TRUE(parsed.read(RunPython("import sys; sys.path.insert(0, sys.argv[1]); import hd_wallet; "
                                          "hd_wallet.main(['--all', sys.argv[2], '2'])",
                                          {model, seed})));
        return parsed;
    }
    // Makes a descriptor wallet without keys: the blank flag is set after loading and before the
    // wallet is registered under its name.
    std::shared_ptr<CWallet> Blank(const std::string& name)
    {
        auto wallet{OpenWallet(name)};
        EXPECT_EQ(wallet->LoadWallet(), WalletLoadResult::RESULT_OK);
        wallet->InitWalletFlags(WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_BLANK_WALLET);
        return Add(std::move(wallet));
    }
};

TEST_F(AddressCommandTest, NewAddressesAreTheSeedsDerivations)
{
    Add(MakeDescriptorWallet("w"));
    const UniValue model{ModelAddresses()};
    for (const std::string type : {"legacy", "p2sh-segwit", "bech32", "bech32m"}) {
        // Each address type has its own counter for the receiving side (0) and the change side
        // (1), so every first call in this loop gets index 0.
        EXPECT_EQ(Call("w", "getnewaddress", {"", type}).get_str(), model[type + " 0"][0].get_str()) << type;
        EXPECT_EQ(Call("w", "getrawchangeaddress", {type}).get_str(), model[type + " 1"][0].get_str()) << type;
    }
    // No type: the wallet's defaults, -addresstype's bech32 and, without -changetype, the same for change.
    EXPECT_EQ(Call("w", "getnewaddress", {"", UniValue{}}).get_str(), model["bech32 0"][1].get_str());
    EXPECT_EQ(Call("w", "getrawchangeaddress").get_str(), model["bech32 1"][1].get_str());
    // Change stays out of the address book.
    EXPECT_EQ(Call("w", "listlabels").write(), R"([""])");
    // Four addresses from the loop and one from the default type; the five change addresses are
    // missing.
    EXPECT_EQ(Call("w", "getaddressesbylabel", {""}).size(), 5u);
}

TEST_F(AddressCommandTest, ARefusedLabelOrTypeUsesNoKey)
{
    Add(MakeDescriptorWallet("w"));
    const UniValue model{ModelAddresses()};
    EXPECT_EQ(Error("w", "getnewaddress", {"*"}), "-11: Invalid label name");
    EXPECT_EQ(Error("w", "getnewaddress", {"", "BECH32"}), "-5: Unknown address type 'BECH32'");
    EXPECT_EQ(Error("w", "getrawchangeaddress", {"Legacy"}), "-5: Unknown address type 'Legacy'");
    // Only a label of exactly "*" is refused, so "**" passes. Getting index 0 proves that the
    // failed calls above used up no key.
    EXPECT_EQ(Call("w", "getnewaddress", {"**"}).get_str(), model["bech32 0"][0].get_str());
    EXPECT_EQ(Call("w", "getrawchangeaddress", {"bech32"}).get_str(), model["bech32 1"][0].get_str());
}

TEST_F(AddressCommandTest, BlankAndLegacyWallets)
{
    Blank("blank");
    // The missing keys are reported before the label and the type are looked at.
    EXPECT_EQ(Error("blank", "getnewaddress", {"*", "nonsense"}), NO_KEYS);
    EXPECT_EQ(Error("blank", "getrawchangeaddress", {"nonsense"}), NO_KEYS);

    Add(MakeLegacyWallet("legacy"));
    // A known type that this wallet cannot make fails with -8, unlike the -5 for an unknown type
    // name.
    EXPECT_EQ(Error("legacy", "getnewaddress", {"", "bech32m"}), "-8: Legacy wallets cannot provide bech32m addresses");
    EXPECT_EQ(Error("legacy", "getrawchangeaddress", {"bech32m"}), "-8: Legacy wallets cannot provide bech32m addresses");
    // The address is judged by the kind of destination it decodes to, as the model covers only the
    // descriptor wallet's seed.
    const OutputDestination dest{DecodeAddress(Call("legacy", "getnewaddress", {"", "bech32"}).get_str())};
    EXPECT_TRUE(std::holds_alternative<WitnessV0KeyHash>(dest));
}

TEST_F(AddressCommandTest, LabelsAndPurposes)
{
    const std::shared_ptr<CWallet> wallet{Add(MakeDescriptorWallet("w"))};
    const std::string own{Call("w", "getnewaddress", {"mine"}).get_str()};
    // Three destination kinds the wallet does not own, which give three different addresses for
    // the address book.
    const std::string foreign{DestinationToAddress(PKHash{})};
    const std::string refund{DestinationToAddress(ScriptHash{})};
    const std::string bare{DestinationToAddress(WitnessV0KeyHash{})};

    EXPECT_EQ(Error("w", "setlabel", {"kv1qs8rmeauhg650x3t45evdgmcejzklvea9v9jap5", "x"}),
              "-5: Invalid Vessaro address");
    EXPECT_EQ(Error("w", "setlabel", {own, "*"}), "-11: Invalid label name");
    EXPECT_TRUE(Call("w", "setlabel", {foreign, "shop"}).isNull());
    // The purpose follows from ownership: an address that is not the wallet's own becomes "send".
    EXPECT_EQ(Call("w", "getaddressesbylabel", {"shop"}).write(), "{\"" + foreign + R"(":{"purpose":"send"}})");

    // A refund entry is overwritten by the purpose ownership gives; an entry without a purpose
    // shows as unknown and takes part in no filtered listing.
    ASSERT_TRUE(wallet->SetAddressBookEntry(DecodeAddress(refund), "back", AddressPurpose::REFUND));
    ASSERT_TRUE(wallet->SetAddressBookEntry(DecodeAddress(bare), "bare", std::nullopt));
    EXPECT_EQ(Call("w", "listlabels", {"refund"}).write(), R"(["back"])");
    EXPECT_EQ(Call("w", "getaddressesbylabel", {"bare"}).write(), "{\"" + bare + R"(":{"purpose":"unknown"}})");
    Call("w", "setlabel", {refund, "back"});
    // The label was already "back", yet setting it again changes the purpose from refund to send.
    EXPECT_EQ(Call("w", "getaddressesbylabel", {"back"}).write(), "{\"" + refund + R"(":{"purpose":"send"}})");
    Call("w", "setlabel", {own, "Mine"});
    EXPECT_EQ(Call("w", "getaddressesbylabel", {"Mine"}).write(), "{\"" + own + R"(":{"purpose":"receive"}})");

    // Labels are case sensitive, and the only address under "mine" was moved to "Mine" above.
    EXPECT_EQ(Error("w", "getaddressesbylabel", {"mine"}), "-11: No addresses with label mine");
    EXPECT_EQ(Error("w", "getaddressesbylabel", {"MINE"}), "-11: No addresses with label MINE");
    EXPECT_EQ(Error("w", "getaddressesbylabel", {"*"}), "-11: Invalid label name");

    // Ascending byte order, each label once; an empty purpose is no filter.
    Call("w", "getnewaddress", {"b"});
    Call("w", "getnewaddress", {"b"});
    Call("w", "getnewaddress", {""});
    // These two bytes are the UTF-8 form of é.
    Call("w", "getnewaddress", {"\xc3\xa9"});
    // Byte order puts "Mine" before "b", as capitals have lower values, then "b" before the longer
    // "back", and é last because its first byte is 0xc3.
    const std::string all{R"(["","Mine","b","back","bare","shop","é"])"};
    EXPECT_EQ(Call("w", "listlabels").write(), all);
    EXPECT_EQ(Call("w", "listlabels", {""}).write(), all);
    // The receive and send lists together leave out "bare", whose entry has no purpose.
    EXPECT_EQ(Call("w", "listlabels", {"receive"}).write(), R"(["","Mine","b","é"])");
    EXPECT_EQ(Call("w", "listlabels", {"send"}).write(), R"(["back","shop"])");
    // Empty because the only refund entry was rewritten as send.
    EXPECT_EQ(Call("w", "listlabels", {"refund"}).write(), "[]");
    EXPECT_EQ(Error("w", "listlabels", {"Send"}),
              "-8: Invalid 'purpose' argument, must be a known purpose string, typically 'send', or 'receive'.");
    // Both addresses are kept under the one label that listlabels shows once.
    EXPECT_EQ(Call("w", "getaddressesbylabel", {"b"}).size(), 2u);
}

} // namespace
} // namespace wallet
