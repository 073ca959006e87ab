// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/walletutil.h>

#include <chainparams.h>
#include <common/args.h>
#include <key_io.h>
#include <test/lib/files.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scoped_options.h>
#include <test/lib/scratch_dir.h>
#include <util/time.h>
#include <wallet/test/util.h>

#include <gtest/gtest.h>

#include <ios>
#include <string>

namespace wallet {
namespace {

class WalletUtilTest : public testing::Test
{
protected:
    const ScopedChain m_regtest{ChainKind::REGTEST};
    void TearDown() override { SetMockTime(0); }
};

TEST_F(WalletUtilTest, ClosestWalletFeature)
{
    const std::pair<int, int> cases[] = {
        {200000, 169900}, {169900, 169900}, {169899, 159900}, {159899, 139900}, {139900, 139900},
        {139899, 130000}, {60000, 60000}, {40000, 40000}, {10500, 10500}, {10499, 0}, {0, 0}, {-1, 0},
    };
    for (const auto& [version, feature] : cases) {
        EXPECT_EQ(ClosestWalletFeature(version), feature) << version;
    }
    EXPECT_TRUE(IsWalletFeatureSupported(139900, FEATURE_HD_SPLIT));
    EXPECT_FALSE(IsWalletFeatureSupported(139899, FEATURE_HD_SPLIT));
}

// The master key of BIP 32 test vector 1; the tpub form is its re-encoding with the test prefix
// 043587cf (Python base58), and the checksums come from test/models/descriptor_checksum.py.
const char* const VECTOR1_XPUB{"xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8"};

TEST_F(WalletUtilTest, DefaultDescriptors)
{
    SelectChainParams(ChainKind::MAIN);
    const ExtendedPublicKey master{DecodeExtendedPublicKey(VECTOR1_XPUB)};
    const struct {
        ChainKind chain;
        OutputType type;
        bool internal;
        std::string text;
    } cases[] = {
        {ChainKind::MAIN, OutputType::BECH32, false,
         "wpkh(xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8/84h/0h/0h/0/*)#rxw45t39"},
        {ChainKind::MAIN, OutputType::LEGACY, false,
         "pkh(xpub661MyMwAqRbcFtXgS5sYJABqqG9YLmC4Q1Rdap9gSE8NqtwybGhePY2gZ29ESFjqJoCu1Rupje8YtGqsefD265TMg7usUDFdp6W1EGMcet8/44h/0h/0h/0/*)#r0ynvjmm"},
        {ChainKind::TESTNET, OutputType::P2SH_SEGWIT, true,
         "sh(wpkh(tpubD6NzVbkrYhZ4XgiXtGrdW5XDAPFCL9h7we1vwNCpn8tGbBcgfVYjXyhWo4E1xkh56hjod1RhGjxbaTLV3X4FyWuejifB9jusQ46QzG87VKp/49h/1h/0h/1/*))#zj307gua"},
        {ChainKind::REGTEST, OutputType::BECH32M, true,
         "tr(tpubD6NzVbkrYhZ4XgiXtGrdW5XDAPFCL9h7we1vwNCpn8tGbBcgfVYjXyhWo4E1xkh56hjod1RhGjxbaTLV3X4FyWuejifB9jusQ46QzG87VKp/86h/1h/0h/1/*)#xx3fmrqk"},
    };
    SetMockTime(1700000000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        SelectChainParams(c.chain);
        const WalletDescriptor desc{BuildDefaultDescriptor(master, c.type, c.internal)};
        EXPECT_EQ(desc.descriptor->ToString(), c.text);
        EXPECT_EQ(desc.creation_time, 1700000000);
        EXPECT_EQ(desc.range_start, 0);
        EXPECT_EQ(desc.range_end, 0);
        EXPECT_EQ(desc.next_index, 0);
        // The stored form reads back to the same descriptor and id.
        WalletDescriptor reread;
        reread.ParseStoredDescriptor(c.text);
        EXPECT_EQ(reread.id, desc.id);
    }
}

TEST_F(WalletUtilTest, StoredDescriptorRefusals)
{
    WalletDescriptor desc;
    const std::string key{"0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"};
    // No checksum.
    try {
        desc.ParseStoredDescriptor("pkh(" + key + ")");
        ADD_FAILURE() << "accepted";
    } catch (const std::ios_base::failure& e) {
        EXPECT_EQ(std::string{e.what()}.rfind("Invalid descriptor: ", 0), 0u) << e.what();
    }
    // Too long to be parsed at all.
    EXPECT_THROW(desc.ParseStoredDescriptor(std::string(MAX_STORED_DESCRIPTOR_LENGTH + 1, 'a')), std::ios_base::failure);
}

TEST_F(WalletUtilTest, AddressPurposeNames)
{
    for (const auto purpose : {AddressPurpose::RECEIVE, AddressPurpose::SEND, AddressPurpose::REFUND}) {
        EXPECT_EQ(AddressPurposeFromName(AddressPurposeName(purpose)), purpose);
    }
    EXPECT_EQ(AddressPurposeName(AddressPurpose::REFUND), "refund");
    for (const char* other : {"Receive", "receive ", "", "sendx"}) EXPECT_FALSE(AddressPurposeFromName(other)) << other;
}

TEST_F(WalletUtilTest, ResolveWalletDirectory)
{
    ScratchDir dir;
    const fs::path datadir{dir / "data"};
    fs::create_directories(datadir / "regtest");
    WriteTextFile(dir / "a_file", "x");
    const ScopedOptions chain{{{"-datadir", {PathToUtf8String(datadir)}}, {"-chain", {"regtest"}}}};

    EXPECT_EQ(ResolveWalletDirectory(), datadir / "regtest");
    fs::create_directories(datadir / "regtest" / "wallets");
    EXPECT_EQ(ResolveWalletDirectory(), datadir / "regtest" / "wallets");

    const struct {
        ScopedOptions::Values value;
        fs::path expected;
    } cases[] = {
        {{PathToUtf8String(dir.path())}, dir.path()},
        {{PathToUtf8String(dir / "a_file")}, {}},
        {{PathToUtf8String(dir / "missing")}, {}},
        {{std::nullopt}, {}},
    };
    for (const auto& c : cases) {
        const ScopedOptions walletdir{{{"-walletdir", c.value}}};
        EXPECT_EQ(ResolveWalletDirectory(), c.expected);
    }
}

// A -walletdir renamed while the process runs is named in the refusal of whatever needs it, and
// the names it held stay names: nothing reaches for a path under an empty folder.
TEST_F(WalletUtilTest, RenamedWalletDirectoryIsAnErrorNotAnAbort)
{
    ScratchDir dir;
    fs::create_directories(dir / "wd");
    const ScopedOptions walletdir{{{"-walletdir", {PathToUtf8String(dir / "wd")}}}};
    ASSERT_TRUE(WalletDirectory());
    EXPECT_EQ(*WalletDirectory(), dir / "wd");
    fs::rename(dir / "wd", dir / "wd_moved");
    const util::Result<fs::path> gone{WalletDirectory()};
    ASSERT_FALSE(gone);
    EXPECT_EQ(util::ErrorString(gone).original,
              "The wallet directory \"" + PathToUtf8String(dir / "wd") + "\" given by -walletdir is not there: it was "
              "moved, renamed or deleted. Put it back, or start again with -walletdir naming where it is now.");
    EXPECT_TRUE(WalletFileIdentity("x").SameAs(WalletFileIdentity("x")));
    EXPECT_FALSE(WalletFileIdentity("x").SameAs(WalletFileIdentity("y")));
    EXPECT_FALSE(WalletFileIdentity("x").FileNode());
    fs::rename(dir / "wd_moved", dir / "wd");
    EXPECT_TRUE(WalletDirectory());
}

// Without -walletdir, the choice between the data directory's "wallets" folder and the data
// directory made at start holds while the process runs, whichever way the folder comes or goes.
TEST_F(WalletUtilTest, WalletDirectoryChosenAtStartHolds)
{
    ScratchDir dir;
    const fs::path net{dir / "data" / "regtest"};
    const fs::path wallets{net / "wallets"};
    fs::create_directories(wallets);
    const ScopedOptions chain{{{"-datadir", {PathToUtf8String(dir / "data")}}, {"-chain", {"regtest"}}}};
    ChooseWalletDirectory();
    EXPECT_EQ(ResolveWalletDirectory(), wallets);
    fs::rename(wallets, net / "wallets_moved");
    EXPECT_EQ(ResolveWalletDirectory(), fs::path{});
    const util::Result<fs::path> gone{WalletDirectory()};
    ASSERT_FALSE(gone);
    EXPECT_EQ(util::ErrorString(gone).original,
              "The wallet directory \"" + PathToUtf8String(wallets) + "\" is not there: it was moved, renamed or "
              "deleted. Put it back, or start again with -walletdir naming where it is now.");
    fs::rename(net / "wallets_moved", wallets);
    ASSERT_TRUE(WalletDirectory());
    EXPECT_EQ(*WalletDirectory(), wallets);

    // Chosen without the folder: the data directory stays the wallet directory once one is made.
    fs::remove(wallets);
    ChooseWalletDirectory();
    EXPECT_EQ(ResolveWalletDirectory(), net);
    fs::create_directories(wallets);
    EXPECT_EQ(ResolveWalletDirectory(), net);

    // A -walletdir given is what it names, whatever was chosen for the data directory.
    const ScopedOptions walletdir{{{"-walletdir", {PathToUtf8String(wallets)}}}};
    EXPECT_EQ(ResolveWalletDirectory(), wallets);
}

} // namespace
} // namespace wallet
