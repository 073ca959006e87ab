// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <crypto/hex_base.h>
#include <key.h>
#include <key_io.h>
#include <pubkey.h>
#include <script/descriptor.h>
#include <script/signingprovider.h>
#include <sync.h>
#include <univalue.h>
#include <wallet/rpc/hdkeys.h>
#include <wallet/rpc/util.h>
#include <wallet/test/rpc/rpc_test_util.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace wallet {
namespace {

/** The "code: message" of a flag change's refusal, or "ok". */
std::string FlagChange(const std::string& name, uint64_t flags, bool value)
{
    return ErrorOf([&] { CheckWalletFlagChange(name, flags, value); });
}

// Walks the whole table of named flags against three base states, the flag's own bit clear or set,
// and both requested values. The expected answer follows the order in which refusals win: the
// signer rule, then immutability, then "already set", and "ok" when none applies. A flag newly
// added to WalletFlagNames joins the loop by itself and is expected to be immutable unless the
// conditions below name it.
TEST(WalletFlagChange, EveryFlagNameStateAndValue)
{
    const uint64_t watch_only_descriptors{WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_DISABLE_PRIVATE_KEYS};
    const std::string signer_rule{"-4: This flag can only be set on a watch-only descriptor wallet"};
    for (const auto& [name, bit] : WalletFlagNames) {
        for (const uint64_t base : {uint64_t{0}, uint64_t{WALLET_FLAG_DESCRIPTORS}, watch_only_descriptors}) {
            for (const bool set : {false, true}) {
                // The tested bit is forced on or off whatever the base holds, so `set` states the
                // flag's real value. With base WALLET_FLAG_DESCRIPTORS and that same flag under
                // test, `set` false gives 0 and `set` true leaves the base as it is.
                const uint64_t flags{set ? base | bit : base & ~uint64_t{bit}};
                for (const bool value : {false, true}) {
                    std::string expected;
                    const bool signer_allowed{(flags & watch_only_descriptors) == watch_only_descriptors};
                    // This branch has to come first: on a wallet without both watch-only bits,
                    // asking for the signer flag's present value is still answered with the signer
                    // rule. Base 0 with `set` and `value` both false expects -4, not the -8 of an
                    // unchanged flag.
                    if (bit == WALLET_FLAG_EXTERNAL_SIGNER && !signer_allowed) {
                        expected = signer_rule;
                    } else if (bit != WALLET_FLAG_AVOID_REUSE && bit != WALLET_FLAG_EXTERNAL_SIGNER) {
                        expected = "-8: Wallet flag is immutable: " + name;
                    } else if (set == value) {
                        expected = "-8: Wallet flag is already set to " + std::string{value ? "true" : "false"} +
                                   ": " + name;
                    } else {
                        expected = "ok";
                    }
                    EXPECT_EQ(FlagChange(name, flags, value), expected)
                        << name << " flags " << flags << " value " << value;
                }
            }
        }
    }
    // Names are matched exactly: another case, a hyphen for the underscore or a trailing blank
    // makes the name unknown, and the refusal repeats it as given.
    for (const std::string unknown : {"AVOID_REUSE", "avoid-reuse", "", "avoid_reuse "}) {
        EXPECT_EQ(FlagChange(unknown, 0, true), "-8: Unknown wallet flag: " + unknown);
    }
    // The mask is pinned as a literal, bits 0 and 35, so it needs a 64-bit type. The loop above
    // compares behaviour through the named constants, whereas this line also notices a flag that
    // moved to another bit.
    EXPECT_EQ(CHANGEABLE_WALLET_FLAGS, uint64_t{0x800000001});
}

// Adds wallets whose keys the test chooses to the by-name calls of the base class: WatchOnly
// registers a descriptor wallet without private keys, Import puts one descriptor at a time into a
// wallet, and Master supplies reproducible keys for the descriptor texts.
class HDKeysCommandTest : public WalletRpcCommandTest
{
protected:
    /** The master extended key of the 32-byte seed whose every byte is `fill`. */
    static ExtendedPrivateKey Master(unsigned char fill)
    {
        // Parentheses are needed here: braces would build a vector of the two bytes 32 and `fill`
        // instead of 32 copies of `fill`.
        std::vector<unsigned char> seed(32, fill);
        ExtendedPrivateKey master;
        master.SetFromSeed(std::span<const unsigned char>{seed});
        return master;
    }
    std::shared_ptr<CWallet> WatchOnly(const std::string& name)
    {
        auto wallet{OpenWallet(name)};
        // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and
        // so cannot be used in a function that returns one.
        EXPECT_EQ(wallet->LoadWallet(), WalletLoadResult::RESULT_OK);
        wallet->InitWalletFlags(WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_DISABLE_PRIVATE_KEYS);
        return Add(std::move(wallet));
    }
    static void Import(CWallet& wallet, const std::string& text)
    {
        FlatSigningProvider keys;
        std::string error;
        auto parsed{ParseDescriptor(text, keys, error)};
        // A failed ASSERT leaves this helper but not the test that called it, which runs on with
        // the failure recorded. The size has to be checked before parsed[0] is moved out below.
        ASSERT_EQ(parsed.size(), 1u) << error;
        WalletDescriptor desc{std::move(parsed[0]), 1'700'000'000, 0, 3, 0};
        LOCK(wallet.m_wallet_mutex);
        ASSERT_NE(wallet.AddOrUpdateWalletDescriptor(desc, keys, "", false), nullptr) << text;
    }
};

// A key id hashes the serialized public key, so one secret has two ids, one per compression. A
// provider that stores one form misses a plain lookup by the other, which is why all four pairs of
// stored and asked forms are tried.
TEST_F(HDKeysCommandTest, HasKeyInEitherFormFindsTheSecretUnderBothCompressions)
{
    const std::array<unsigned char, 32> secret{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    for (const bool stored_compressed : {false, true}) {
        CKey stored;
        stored.Set(secret.begin(), secret.end(), stored_compressed);
        FillableSigningProvider provider;
        ASSERT_TRUE(provider.AddPrivateKey(stored));
        for (const bool asked_compressed : {false, true}) {
            CKey asked;
            asked.Set(secret.begin(), secret.end(), asked_compressed);
            EXPECT_TRUE(HasKeyInEitherForm(provider, asked)) << stored_compressed << asked_compressed;
        }
        CKey other;
        std::array<unsigned char, 32> other_secret{secret};
        // Flips the lowest bit of the last byte, 32 to 33, so a secret that differs in a single
        // bit must not be found.
        other_secret[31] ^= 1;
        other.Set(other_secret.begin(), other_secret.end(), stored_compressed);
        EXPECT_FALSE(HasKeyInEitherForm(provider, other));
    }
}

// Three extended keys share one public key and chain code but differ in depth or parent
// fingerprint, so their encoded texts differ. gethdkeys must still gather them under one entry,
// while the unrelated key b gets its own.
TEST_F(HDKeysCommandTest, KeysDifferingOnlyInDepthOrFingerprintAreOneKeyInPublicKeyOrder)
{
    const std::shared_ptr<CWallet> wallet{WatchOnly("watch")};
    const ExtendedPublicKey a{Master(7).ToPublic()};
    const ExtendedPublicKey b{Master(9).ToPublic()};
    ExtendedPublicKey a_deeper{a};
    a_deeper.depth = 3;
    ExtendedPublicKey a_other_parent{a};
    a_other_parent.parent_fingerprint = {1, 2, 3, 4};
    a_other_parent.depth = 1;
    const std::string a_text{EncodeExtendedPublicKey(a)}, b_text{EncodeExtendedPublicKey(b)};
    // Each form of key a gets its own script type and branch, so the three imports are three
    // distinct descriptors. They are entered as wpkh, pkh, tr, which is not the text order checked
    // further down.
    Import(*wallet, "wpkh(" + a_text + "/0/*)");
    Import(*wallet, "pkh(" + EncodeExtendedPublicKey(a_deeper) + "/1/*)");
    Import(*wallet, "tr(" + EncodeExtendedPublicKey(a_other_parent) + "/2/*)");
    Import(*wallet, "wpkh(" + b_text + "/0/*)");

    const UniValue keys{Call("watch", "gethdkeys")};
    ASSERT_EQ(keys.size(), 2u) << keys.write();
    // Ordered by the public key's bytes: lower-case hex compares as the bytes do.
    const bool a_first{HexStrOf(a.pubkey) < HexStrOf(b.pubkey)};
    const UniValue& a_entry{keys[a_first ? 0 : 1]};
    const UniValue& b_entry{keys[a_first ? 1 : 0]};
    EXPECT_EQ(b_entry["xpub"].get_str(), b_text);
    EXPECT_EQ(b_entry["descriptors"].size(), 1u);
    // One entry for the three forms of key a, whichever was entered first; its uses in text order.
    EXPECT_EQ(DecodeExtendedPublicKey(a_entry["xpub"].get_str()).pubkey, a.pubkey);
    ASSERT_EQ(a_entry["descriptors"].size(), 3u);
    std::vector<std::string> texts;
    for (const UniValue& use : a_entry["descriptors"].getValues()) {
        texts.push_back(use["desc"].get_str());
        EXPECT_FALSE(use["active"].get_bool());
    }
    EXPECT_TRUE(std::is_sorted(texts.begin(), texts.end()));
    EXPECT_EQ(texts[0].substr(0, 4), "pkh(");
    EXPECT_EQ(texts[1].substr(0, 3), "tr(");
    EXPECT_EQ(texts[2].substr(0, 5), "wpkh(");
    EXPECT_FALSE(a_entry["has_private"].get_bool());
    EXPECT_EQ(a_entry.getKeys(), (std::vector<std::string>{"xpub", "has_private", "descriptors"}));
    // Import adds descriptors without making them active, so `active_only` leaves no use for
    // either key, and a key without a listed use is dropped rather than shown with an empty list.
    EXPECT_EQ(Call("watch", "gethdkeys", {[] {
                       UniValue options{UniValue::VOBJ};
                       options.pushKV("active_only", true);
                       return options;
                   }()}).write(),
              "[]");
}

TEST_F(HDKeysCommandTest, PrivateKeysMissingForAListedKeyNameItsFingerprintAndPath)
{
    UniValue with_private{UniValue::VOBJ};
    with_private.pushKV("private", true);
    const std::shared_ptr<CWallet> watch{WatchOnly("watch")};
    const ExtendedPublicKey a{Master(7).ToPublic()};
    // The bracketed origin is what the refusal must quote: its fingerprint and path, not the
    // fingerprint of the extended key that follows it.
    Import(*watch, "wpkh([d34db33f/84h/1h/0h]" + EncodeExtendedPublicKey(a) + "/0/*)");
    EXPECT_EQ(Error("watch", "gethdkeys", {with_private}),
              "-1: Private key for HD key with fingerprint d34db33f and derivation path m/84h/1h/0h is not known");

    // A wallet with its own keys and one key without its secret: the key itself is named as the root.
    const std::shared_ptr<CWallet> mixed{Add(MakeDescriptorWallet("mixed"))};
    const ExtendedPublicKey b{Master(9).ToPublic()};
    // One listed key without its secret is enough to fail the whole call, even though the wallet's
    // own keys could be shown. Without an origin in the text, the fingerprint is the first four
    // bytes of the key's own id and the path is plain "m".
    Import(*mixed, "pkh(" + EncodeExtendedPublicKey(b) + "/0/*)");
    const CKeyID id{b.pubkey.GetKeyId()};
    EXPECT_EQ(Error("mixed", "gethdkeys", {with_private}),
              "-1: Private key for HD key with fingerprint " + HexStrOf(std::span<const unsigned char>{id.begin(), 4}) +
                  " and derivation path m is not known");

    // With every secret present, "xprv" stands between "has_private" and "descriptors" and is the key's.
    const std::shared_ptr<CWallet> full{Add(MakeDescriptorWallet("full"))};
    const UniValue keys{Call("full", "gethdkeys", {with_private})};
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].getKeys(), (std::vector<std::string>{"xpub", "has_private", "xprv", "descriptors"}));
    ExtendedPrivateKey master;
    // The master key is derived again from the test seed, so the answer is compared with an
    // independent value. All eight descriptors of the new wallet belong to this one key, hence a
    // single entry.
    master.SetFromSeed(std::span<const unsigned char>{TestSeed()});
    EXPECT_EQ(keys[0]["xprv"].get_str(), EncodeExtendedPrivateKey(master));
    EXPECT_EQ(keys[0]["xpub"].get_str(), EncodeExtendedPublicKey(master.ToPublic()));
    EXPECT_TRUE(keys[0]["has_private"].get_bool());
    EXPECT_EQ(keys[0]["descriptors"].size(), 8u);
}

TEST_F(HDKeysCommandTest, CreateWalletDescriptorAddsOnlyWhatIsMissing)
{
    const std::shared_ptr<CWallet> wallet{Add(MakeDescriptorWallet("w"))};
    EXPECT_EQ(Error("w", "createwalletdescriptor", {"bech32m"}), "-4: Descriptor already exists");
    EXPECT_EQ(Error("w", "createwalletdescriptor", {"Bech32m"}), "-5: Unknown address type 'Bech32m'");
    UniValue bad_key{UniValue::VOBJ};
    bad_key.pushKV("hdkey", "tpubnothing");
    // The text has a familiar prefix but does not decode, which is a different refusal from the
    // next case, where the key decodes well and the wallet merely lacks its private half.
    EXPECT_EQ(Error("w", "createwalletdescriptor", {"bech32", bad_key}),
              "-5: Unable to parse HD key. Please provide a valid xpub");
    UniValue foreign{UniValue::VOBJ};
    const std::string foreign_text{EncodeExtendedPublicKey(Master(5).ToPublic())};
    foreign.pushKV("hdkey", foreign_text);
    EXPECT_EQ(Error("w", "createwalletdescriptor", {"bech32", foreign}),
              "-5: Private key for " + foreign_text + " is not known");
    EXPECT_EQ(Error("w", "gethdkeys", {}), "ok");

    auto legacy{MakeLegacyWallet("legacy")};
    Add(std::move(legacy));
    EXPECT_EQ(Error("legacy", "createwalletdescriptor", {"bech32"}),
              "-4: createwalletdescriptor is not available for non-descriptor wallets");
    EXPECT_EQ(Error("legacy", "gethdkeys"), "-4: gethdkeys is not available for non-descriptor wallets");
}

TEST_F(HDKeysCommandTest, SetWalletFlagReportsTheNoticeAsOneString)
{
    const std::shared_ptr<CWallet> wallet{Add(MakeDescriptorWallet("w"))};
    // With the value left out the flag is set, as the check on the wallet below confirms.
    const UniValue set{Call("w", "setwalletflag", {"avoid_reuse"})};
    EXPECT_EQ(set.getKeys(), (std::vector<std::string>{"flag_name", "flag_state", "warnings"}));
    EXPECT_EQ(set["warnings"].get_str(), WALLET_FLAG_NOTICES.at(WALLET_FLAG_AVOID_REUSE));
    EXPECT_TRUE(wallet->IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE));
    // Clearing gives no notice, and the "warnings" key is then absent altogether; comparing the
    // whole JSON text proves that.
    const UniValue cleared{Call("w", "setwalletflag", {"avoid_reuse", false})};
    EXPECT_EQ(cleared.write(), R"({"flag_name":"avoid_reuse","flag_state":false})");
    EXPECT_FALSE(wallet->IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE));
    const std::shared_ptr<CWallet> watch{WatchOnly("watch")};
    // The signer flag can be set here because WatchOnly gives the wallet both flags that the
    // signer rule asks for.
    EXPECT_EQ(Call("watch", "setwalletflag", {"external_signer"})["warnings"].get_str(),
              WALLET_FLAG_NOTICES.at(WALLET_FLAG_EXTERNAL_SIGNER));
}

TEST_F(HDKeysCommandTest, SetHDSeedRefusals)
{
    Add(MakeDescriptorWallet("desc"));
    EXPECT_EQ(Error("desc", "sethdseed"), "-4: Only legacy wallets are supported by this command");
    const std::shared_ptr<CWallet> legacy{Add(MakeLegacyWallet("legacy"))};
    EXPECT_EQ(Error("legacy", "sethdseed", {true, "notakey"}), "-5: Invalid private key");
    // The current seed is a key the wallet holds, in either compression.
    LegacyScriptPubKeyMan* spkm{legacy->GetLegacyKeyManager()};
    ASSERT_NE(spkm, nullptr);
    CKey seed;
    // Callers of a key manager hold the wallet lock first, as the lock order asks.
    ASSERT_TRUE(WITH_LOCK(legacy->m_wallet_mutex, return spkm->GetPrivateKey(spkm->GetActiveHDChain().seed_id, seed)));
    // The command must recognise the seed under both key ids, the same either-form rule that
    // HasKeyInEitherForm is tested for above.
    for (const bool compressed : {true, false}) {
        CKey form;
        form.Set(seed.begin(), seed.end(), compressed);
        EXPECT_EQ(Error("legacy", "sethdseed", {true, EncodeWifPrivateKey(form)}),
                  "-5: Already have this key (either as an HD seed or as a loose private key)");
    }
    const CKeyID old_seed{WITH_LOCK(legacy->m_wallet_mutex, return spkm->GetActiveHDChain().seed_id)};
    // Called without a key, the command makes a new seed itself, so the active chain must then
    // name another seed id.
    EXPECT_EQ(Error("legacy", "sethdseed"), "ok");
    EXPECT_NE(WITH_LOCK(legacy->m_wallet_mutex, return spkm->GetActiveHDChain().seed_id), old_seed);
}

} // namespace
} // namespace wallet

namespace wallet {
namespace {

// The legacy wallets that cannot take a seed at all: one without private keys, and one whose file
// version predates HD keys (130000).
TEST_F(HDKeysCommandTest, SetHDSeedRefusesWalletsThatCannotHoldASeed)
{
    auto no_keys{OpenWallet("nokeys")};
    ASSERT_EQ(no_keys->LoadWallet(), WalletLoadResult::RESULT_OK);
    // Leaving out WALLET_FLAG_DESCRIPTORS keeps this a legacy wallet, so the refusal is about the
    // disabled keys and not about the wallet type.
    no_keys->InitWalletFlags(WALLET_FLAG_DISABLE_PRIVATE_KEYS);
    Add(std::move(no_keys));
    EXPECT_EQ(Error("nokeys", "sethdseed"), "-4: Cannot set a HD seed to a wallet with private keys disabled");

    auto old{OpenWallet("old")};
    ASSERT_EQ(old->LoadWallet(), WalletLoadResult::RESULT_OK);
    old->InitWalletFlags(0);
    {
        // The braces release the wallet lock before Add, which takes the same lock itself and
        // takes over the pointer.
        LOCK(old->m_wallet_mutex);
        old->SetupLegacyKeyManager();
        // A precondition of the test: from version 130000 on, the wallet would not count as one
        // that predates HD keys, and the refusal below would not be the one reached.
        ASSERT_LT(old->GetVersion(), 130000);
    }
    Add(std::move(old));
    EXPECT_EQ(Error("old", "sethdseed"), "-4: Cannot set an HD seed on a non-HD wallet. Use the upgradewallet RPC in "
                                         "order to upgrade a non-HD wallet to HD");
}

} // namespace
} // namespace wallet
