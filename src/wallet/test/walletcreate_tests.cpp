// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/args.h>
#include <wallet/context.h>
#include <wallet/crypter.h>
#include <wallet/test/mock_db.h>
#include <wallet/test/spend_chain.h>
#include <wallet/test/util.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

namespace wallet {
namespace {

// Opens wallets through CWallet::Create and checks the outcome in full: whether a wallet comes
// back, the exact error text and the list of warnings. Calls within a test share the fixture's
// context, error and warnings, so Create empties the two outputs first. Tests that need other
// options or a chain point m_context at a local object and set the raw pointer back before that
// object goes away. Passing the same wallet name twice reopens the file of the first call.
class WalletCreateTest : public WalletFixture
{
protected:
    std::shared_ptr<CWallet> Create(uint64_t flags, const std::string& name = "w1")
    {
        m_error = {};
        m_warnings.clear();
        return CWallet::Create(m_context, name, MakeSQLiteWallet(m_dir / PathFromUtf8String(name)), flags, m_error, m_warnings);
    }
    std::vector<std::string> Warnings() const
    {
        std::vector<std::string> out;
        for (const auto& w : m_warnings) out.push_back(w.original);
        return out;
    }

    ArgsManager m_args;
    WalletContext m_context{};
    bilingual_str m_error;
    std::vector<bilingual_str> m_warnings;

    void SetUp() override
    {
        WalletFixture::SetUp();
        m_context.args = &m_args;
        // FirstRunSetsUpKeysAndALaterLoadKeepsThem counts on this 3 when it expects 8 * 3 keys;
        // the two must change together.
        m_args.ForceSetIntOption("-keypool", 3);
    }
};

TEST_F(WalletCreateTest, EachLoadResultGivesItsMessage)
{
    // An empty error means the load must succeed, and an empty warning means there must be none.
    // The last two rows are damaged files that still load, with a warning in place of an error.
    struct Case {
        std::string file_case, error, warning;
    };
    // %s: the database's file path.
    const std::vector<Case> cases{
        {"pool", "Unexpected legacy entry in descriptor wallet found. Loading wallet %s\n\nThe wallet might have been "
                 "tampered with or created with malicious intent.\n", ""},
        {"minversion", "Error loading %s: Wallet requires newer version of Vessaro Tolvy Zund", ""},
        {"flags36", "Error loading %s: Wallet requires newer version of Vessaro Tolvy Zund", ""},
        {"bad-descriptor", "Unrecognized descriptor found. Loading wallet %s\n\nThe wallet might have been created on a "
                           "newer version.\nPlease try running the latest software version.\n", ""},
        {"flags-short", "Error loading %s: Wallet corrupted", ""},
        {"legacy-wkey", "Error loading %s", ""},
        {"legacy-ckey-version-50000", "Wallet needed to be rewritten: restart Vessaro Tolvy Zund to complete", ""},
        {"tx-mismatch", "", "Error reading %s! Transaction data may be missing or incorrect. Rescanning wallet."},
        {"orderposnext-short", "", "Error reading %s! All keys read correctly, but transaction data or address "
                                   "metadata may be missing or incorrect."},
    };
    // Fills in the path at the first %s. The text is a copy, so the table keeps its pattern, and
    // text without %s, such as the row about a rewrite, comes back unchanged. With the file
    // /d/wallet.dat, "Error loading %s" becomes "Error loading /d/wallet.dat".
    const auto with_file{[](std::string text, const std::string& file) {
        if (const size_t at{text.find("%s")}; at != std::string::npos) text.replace(at, 2, file);
        return text;
    }};
    for (const Case& c : cases) {
        const fs::path dir{m_dir / PathFromUtf8String(c.file_case)};
        fs::create_directories(dir);
        // The file has to be in place before Create, which is given the same name and so finds
        // this directory's wallet.dat instead of making a new wallet.
        WalletFiles({"write", c.file_case, PathToUtf8String(dir / "wallet.dat")});
        const std::string file{PathToUtf8String(dir / "wallet.dat")};
        auto wallet{Create(WALLET_FLAG_DESCRIPTORS, c.file_case)};
        EXPECT_EQ(bool(wallet), c.error.empty()) << c.file_case;
        EXPECT_EQ(m_error.original, with_file(c.error, file)) << c.file_case;
        EXPECT_EQ(m_error.translated, m_error.original) << c.file_case;
        EXPECT_EQ(Warnings(), c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{with_file(c.warning, file)})
            << c.file_case;
    }
}

TEST_F(WalletCreateTest, AFileOfRecordsWithoutKeysIsRefusedNotSetUp)
{
    // A file that holds nothing but a master key: what an encrypting creation cut off leaves. It
    // is no new wallet: setting it up would give it a seed it never had.
    auto db{std::make_unique<MockableDatabase>()};
    CMasterKey record;
    record.salt.assign(8, 0x11);
    record.encrypted_key.assign(48, 0x22);
    // The batch is a temporary that is gone by the end of this statement, before the database it
    // refers to is moved into CWallet::Create.
    ASSERT_TRUE(WalletBatch{*db}.WriteMasterKeyRecord(1, record));
    // The fixture's Create would open a file under m_dir instead of this database. Flags of 0
    // claim neither a blank wallet nor one without private keys, the two states in which the
    // message allows for missing keys.
    auto wallet{CWallet::Create(m_context, "locked", std::move(db), /*creation_flags=*/0, m_error, m_warnings)};
    EXPECT_FALSE(wallet);
    EXPECT_EQ(m_error.original, "Error loading mock: Wallet file is incomplete: it holds records but no keys and is "
                                "neither blank nor without private keys (its creation did not finish)");
}

TEST_F(WalletCreateTest, FeeOptionsBelowTheRelayRateAreRefused)
{
    SpendChain chain;
    // 1000 per kvB is the 0.00001000 VSR of the messages, so the unit is a hundred-millionth of a
    // coin. The value 0.00000999 is 999, one unit under the limit, and 0.000009 is 900.
    chain.relay_min = CFeeRate{1000};
    m_context.chain = &chain;
    struct Case {
        std::string option, value, error;
    };
    const std::vector<Case> cases{
        {"-paytxfee", "0.000009", "Invalid amount for -paytxfee=<amount>: '0.000009' (must be at least 0.00001000 VSR/kvB)"},
        {"-paytxfee", "0.00000999", "Invalid amount for -paytxfee=<amount>: '0.00000999' (must be at least 0.00001000 VSR/kvB)"},
        {"-maxtxfee", "0.000009", "Invalid amount for -maxtxfee=<amount>: '0.000009' (must be at least the minrelay fee "
                                  "of 0.00001000 VSR/kvB to prevent stuck transactions)"},
        {"-maxtxfee", "0", "Invalid amount for -maxtxfee=<amount>: '0' (must be at least the minrelay fee of "
                           "0.00001000 VSR/kvB to prevent stuck transactions)"},
    };
    for (const Case& c : cases) {
        ArgsManager args;
        args.ForceSetIntOption("-keypool", 1);
        args.ForceSetOption(c.option, c.value);
        m_context.args = &args;
        // EXPECT rather than ASSERT: an early return here would leave m_context.args pointing at
        // the local args.
        EXPECT_FALSE(Create(WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_BLANK_WALLET, "fees")) << c.option << "=" << c.value;
        EXPECT_EQ(m_error.original, c.error) << c.option << "=" << c.value;
        m_context.args = &m_args;
    }
    // The local chain is about to go out of scope, while the fixture and its context live on
    // through TearDown.
    m_context.chain = nullptr;
}

TEST_F(WalletCreateTest, FirstRunSetsUpKeysAndALaterLoadKeepsThem)
{
    auto wallet{Create(WALLET_FLAG_DESCRIPTORS)};
    ASSERT_TRUE(wallet) << m_error.original;
    EXPECT_TRUE(wallet->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
    // Eight active key managers, each filled to the -keypool of 3 from SetUp, make 24 keys.
    EXPECT_EQ(wallet->GetActiveKeyManagers().size(), 8u);
    EXPECT_EQ(wallet->GetTotalKeyPoolSize(), 8u * 3u);
    EXPECT_EQ(wallet->GetVersion(), WALLET_VERSION_LATEST);
    // Drops the last reference, which must really release the wallet before its file is opened
    // again; the single log line shows that no other owner kept it alive.
    wallet.reset();
    EXPECT_EQ(LinesWith("Releasing wallet w1..").size(), 1u);

    // Reopened: not a first run, so private keys can no longer be disabled.
    EXPECT_FALSE(Create(WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_DISABLE_PRIVATE_KEYS));
    EXPECT_EQ(m_error.original, "Error loading " + PathToUtf8String(m_dir / "w1" / "wallet.dat") +
                                    ": Private keys can only be disabled during creation");
    // With flags of 0 nothing asks for new keys, so the eight managers have to come from the file,
    // which the refused load above must have left usable.
    wallet = Create(0);
    ASSERT_TRUE(wallet) << m_error.original;
    EXPECT_EQ(wallet->GetActiveKeyManagers().size(), 8u);
}

TEST_F(WalletCreateTest, BlankAndWatchOnlyWalletsGetNoKeys)
{
    const std::vector<std::pair<std::string, uint64_t>> cases{
        {"blank", WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_BLANK_WALLET},
        {"watchonly", WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_DISABLE_PRIVATE_KEYS}};
    for (const auto& [name, flags] : cases) {
        auto wallet{Create(flags, name)};
        ASSERT_TRUE(wallet) << m_error.original;
        // Looks at all managers, not just the active ones, so a key manager that was made but not
        // activated would fail too.
        EXPECT_TRUE(wallet->GetAllKeyManagers().empty());
        EXPECT_EQ(wallet->GetWalletFlags(), flags);
    }
}

TEST_F(WalletCreateTest, SettingsAreCheckedAndApplied)
{
    struct Case {
        std::string option, value, error, warning;
    };
    // One smallest unit above 0.01. The -mintxfee rows for 0.01 and for this value show that the
    // limit itself passes without a warning; -maxtxfee does the same with 1 and 1.00000001.
    const std::string vsr_high{"0.01000001"};
    const std::vector<Case> cases{
        {"-addresstype", "bogus", "Unknown address type 'bogus'", ""},
        {"-changetype", "bogus", "Unknown change type 'bogus'", ""},
        {"-mintxfee", "abc", "Invalid amount for -mintxfee=<amount>: 'abc'", ""},
        {"-mintxfee", "0.01", "", ""},
        {"-mintxfee", vsr_high, "", "-mintxfee is set very high! This is the minimum transaction fee you pay on every transaction."},
        {"-fallbackfee", "x", "Invalid amount for -fallbackfee=<amount>: 'x'", ""},
        {"-discardfee", vsr_high, "", "-discardfee is set very high! This is the transaction fee you may discard if change is smaller than dust at this level"},
        {"-maxapsfee", "-1", "", ""},
        {"-maxapsfee", "0.00010001", "", "-maxapsfee is set very high! This is the maximum transaction fee you pay (in addition to the normal fee) to prioritize partial spend avoidance over regular coin selection."},
        {"-maxtxfee", "1.00000001", "", "-maxtxfee is set very high! Fees this large could be paid on a single transaction."},
        {"-maxtxfee", "1", "", ""},
        {"-consolidatefeerate", "-", "Invalid amount for -consolidatefeerate=<amount>: '-'", ""},
    };
    for (const auto& c : cases) {
        ArgsManager args;
        args.ForceSetIntOption("-keypool", 1);
        args.ForceSetOption(c.option, c.value);
        m_context.args = &args;
        // The passes share the wallet name "s", so once one of them has created the file, later
        // ones load it: options are checked on a load as well as on creation.
        auto wallet{Create(WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_BLANK_WALLET, "s")};
        EXPECT_EQ(bool(wallet), c.error.empty()) << c.option << "=" << c.value;
        EXPECT_EQ(m_error.original, c.error) << c.option << "=" << c.value;
        EXPECT_EQ(Warnings(), c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning})
            << c.option << "=" << c.value;
        wallet.reset();
        m_context.args = &m_args;
    }

    ArgsManager args;
    args.ForceSetOption("-fallbackfee", "0");
    args.ForceSetOption("-maxapsfee", "-1");
    args.ForceSetOption("-changetype", "bech32m");
    args.ForceSetIntOption("-txconfirmtarget", 6);
    m_context.args = &args;
    auto wallet{Create(WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_BLANK_WALLET, "t")};
    ASSERT_TRUE(wallet);
    // A fallback fee of 0 is valid but switches the fallback off.
    EXPECT_FALSE(wallet->m_fallbackfee_enabled);
    EXPECT_EQ(wallet->m_maxapsfee, -1);
    EXPECT_EQ(wallet->m_changetype, OutputType::BECH32M);
    EXPECT_EQ(wallet->m_txconfirmtarget, 6u);
    EXPECT_TRUE(wallet->m_broadcast_transactions);
    m_context.args = &m_args;
}

} // namespace
} // namespace wallet
