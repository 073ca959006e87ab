// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <consensus/amount.h>
#include <key_io.h>
#include <logging.h>
#include <psbt_signing.h>
#include <script/descriptor.h>
#include <script/interpreter.h>
#include <script/sigchecker.h>
#include <streams.h>
#include <test/lib/failed_check.h>
#include <wallet/receive.h>
#include <wallet/spend.h>
#include <wallet/test/mock_db.h>
#include <wallet/test/spkm_util.h>
#include <wallet/test/util.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>
#include <wallet/walletload.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <source_location>
#include <string>

namespace wallet {
namespace {

// A key hash no wallet of these tests derives.
const OutputDestination FOREIGN_DEST{PKHash{}};

// The wallets here do not hold the transaction this names, so spending it makes a payment look as
// if it came from outside. Several transactions that spend it conflict with one another and are
// listed together as its spenders.
const COutPoint FOREIGN_OUTPOINT{Txid::FromUint256(uint256::FromByte(7)), 3};

// Hands out the next receiving address of the type as text. A refusal marks the test as failed
// with the wallet's own error and gives an empty string, so the empty result is not dereferenced
// and the caller goes on.
std::string NewAddress(CWallet& wallet, OutputType type, const std::string& label = "")
{
    auto dest{wallet.NewReceivingDestination(type, label)};
    EXPECT_TRUE(dest) << util::ErrorString(dest).original;
    return dest ? DestinationToAddress(*dest) : "";
}

CScript ScriptOf(const std::string& address)
{
    return DestinationToScript(DecodeAddress(address));
}

/** A payment from outside to the wallet and its spend back to the wallet, both held as in the pool. */
struct PaymentAndSpend {
    CTransactionRef payment;
    CTransactionRef spend;
};

// The payment brings 1000 to a new address, and the spend takes its output 0 and returns 900 to
// the same script, which leaves a fee of 100. The spend is filled in second because its input
// needs the payment's txid. Failures are recorded with EXPECT, so a caller that relies on both
// records checks HasFailure first.
PaymentAndSpend AddPaymentAndSpend(CWallet& wallet)
{
    const CScript mine{ScriptOf(NewAddress(wallet, OutputType::BECH32))};
    PaymentAndSpend txs{MakeSpend(FOREIGN_OUTPOINT, mine, 1000), nullptr};
    txs.spend = MakeSpend(COutPoint{txs.payment->GetHash(), 0}, mine, 900);
    EXPECT_NE(wallet.AddToWallet(txs.payment, WalletTxInMempool{}), nullptr);
    EXPECT_NE(wallet.AddToWallet(txs.spend, WalletTxInMempool{}), nullptr);
    return txs;
}

/** Eight descriptor managers of the test seed, two keys each, written in one transaction. */
void SetUpTestSeedManagers(CWallet& wallet)
{
    // Unlike SetupTestDescriptors, this does not call LoadWallet; it works on a wallet object that
    // was just built on an empty mock database.
    wallet.InitWalletFlags(WALLET_FLAG_DESCRIPTORS);
    ExtendedPrivateKey master;
    master.SetFromSeed(std::span<const unsigned char>{TestSeed()});
    // The target is lowered before the managers are made, so that they derive two keys each
    // instead of a full pool.
    wallet.m_keypool_target = 2;
    LOCK(wallet.m_wallet_mutex);
    // A failing ASSERT returns from this helper alone, not from the test that called it, which is
    // also why the helper has to return void.
    ASSERT_TRUE(RunWithinTxn(wallet.GetWalletDatabase(), "setup", [&](WalletBatch& batch) {
        wallet.SetupDescriptorKeyManagersFromMasterKey(batch, master);
        return true;
    }));
}

using WalletObjectTest = WalletFixture;

TEST_F(WalletObjectTest, FreshWalletDefaults)
{
    auto wallet{OpenWallet("w1")};
    EXPECT_EQ(wallet->GetVersion(), WALLET_VERSION_BASE);
    EXPECT_EQ(wallet->GetWalletFlags(), 0u);
    // The largest value stands for "no key yet". A real creation time can only lower it, as the
    // descriptor set-up test below checks.
    EXPECT_EQ(wallet->GetBirthTime(), std::numeric_limits<int64_t>::max());
    EXPECT_FALSE(wallet->IsWalletLocked());
    EXPECT_FALSE(wallet->HasMasterKeys());
    const auto ahead{wallet->NextResubmitTime() - NodeClock::now()};
    // Time passes between the wallet choosing its next resubmission and this check, which shortens
    // the measured distance, so the lower bound needs slack.
    EXPECT_GT(ahead, std::chrono::hours{11});
    EXPECT_LE(ahead, std::chrono::hours{36});
    EXPECT_EQ(wallet->GetLogDisplayName(), "[w1]");
    EXPECT_EQ(CWallet(nullptr, "", std::make_unique<MockableDatabase>()).GetLogDisplayName(), "[default wallet]");
    wallet->WalletLogPrintf("hello %d\n", 5);
    EXPECT_EQ(LinesWith("hello 5").size(), 1u);
    EXPECT_NE(LinesWith("hello 5")[0].find("[w1] hello 5"), std::string::npos);
}

TEST_F(WalletObjectTest, FlagsAndVersions)
{
    auto owned{std::make_unique<MockableDatabase>()};
    // The reference is taken before ownership moves into the wallet. The wallet keeps the mock
    // alive, so the test can change its failure switches and read its records until the wallet is
    // destroyed.
    MockableDatabase& db{*owned};
    CWallet wallet{nullptr, "f", std::move(owned)};

    // Unknown low bits are tolerated and kept; bit 36 and above are refused.
    EXPECT_TRUE(wallet.AcceptLoadedFlags(0x80000000));
    EXPECT_EQ(wallet.GetWalletFlags(), 0x80000000u);
    EXPECT_FALSE(wallet.AcceptLoadedFlags(uint64_t{1} << 36));
    // A refused value must leave the flags accepted before it in place rather than store a part of
    // the new ones.
    EXPECT_EQ(wallet.GetWalletFlags(), 0x80000000u);
    EXPECT_TRUE(wallet.AcceptLoadedFlags(WALLET_FLAG_AVOID_REUSE | WALLET_FLAG_EXTERNAL_SIGNER));
    // A mask counts as set when at least one of its bits is set: AVOID_REUSE is on and
    // BLANK_WALLET is off, and the answer is still true. The next line asks for two bits that are
    // both off and gets false.
    EXPECT_TRUE(wallet.IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE | WALLET_FLAG_BLANK_WALLET));
    EXPECT_FALSE(wallet.IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET | WALLET_FLAG_DESCRIPTORS));

    // A failed flag write is an error and leaves the bit set in memory.
    db.m_fail_write = [](const MockableDatabase::Bytes&) { return true; };
    EXPECT_THROW(wallet.SetWalletFlag(WALLET_FLAG_BLANK_WALLET), std::runtime_error);
    EXPECT_TRUE(wallet.IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET));
    db.m_fail_write = [](const MockableDatabase::Bytes&) { return false; };

    // Rebuilds the key of the version record, which is the record type with nothing after it, and
    // looks it up directly in the mock's map. This tells a version raised in memory from one that
    // was also written.
    const auto has_minversion{[&] {
        const DataStream key{RecordKeyPrefix(DBKeys::MINVERSION)};
        return db.m_records.contains(MockableDatabase::Bytes(key.begin(), key.end()));
    }};
    // Its callers hold the wallet lock, under which the record is written.
    WITH_LOCK(wallet.m_wallet_mutex, wallet.RaiseMinVersion(WALLET_VERSION_ENCRYPTION, nullptr));
    EXPECT_EQ(wallet.GetVersion(), WALLET_VERSION_ENCRYPTION);
    // Raising to the encryption version changes memory without leaving a version record. The step
    // to the compressed-key version is the one after which the record exists.
    EXPECT_FALSE(has_minversion());
    WITH_LOCK(wallet.m_wallet_mutex, wallet.RaiseMinVersion(WALLET_VERSION_COMPRESSED_KEYS, nullptr));
    EXPECT_TRUE(has_minversion());
    EXPECT_TRUE(wallet.CanSupportFeature(WALLET_VERSION_COMPRESSED_KEYS));
    EXPECT_FALSE(wallet.CanSupportFeature(WALLET_VERSION_HD));
    // A raise the file does not take is not made in memory either.
    db.m_fail_write = MockableDatabase::RecordsOfType(DBKeys::MINVERSION);
    // The write is refused, so the call returns false and the version stays at the compressed-key
    // one. Code that asks CanSupportFeature must not see a feature that the file does not record.
    EXPECT_FALSE(WITH_LOCK(wallet.m_wallet_mutex, return wallet.RaiseMinVersion(WALLET_VERSION_HD, nullptr)));
    EXPECT_EQ(wallet.GetVersion(), WALLET_VERSION_COMPRESSED_KEYS);
    EXPECT_FALSE(wallet.CanSupportFeature(WALLET_VERSION_HD));
    db.m_fail_write = [](const MockableDatabase::Bytes&) { return false; };

    struct Case {
        int start;
        int requested;
        bool ok;
        int end;
        std::string error;
    };
    // In the first row the request 0 names no version, and the wallet goes from the base version
    // to the pre-split keypool one. In the second, 139900 lies above the current 60000 but below
    // 169900, so the upgrade is refused although it would go forward. In the third, 60000 lies
    // below the current 130000, which is a downgrade. Both refusals leave the version where it
    // started.
    const std::vector<Case> cases{
        {WALLET_VERSION_BASE, 0, true, WALLET_VERSION_PRE_SPLIT_KEYPOOL, ""},
        {WALLET_VERSION_COMPRESSED_KEYS, FEATURE_HD_SPLIT, false, WALLET_VERSION_COMPRESSED_KEYS,
         "Cannot upgrade a non HD split wallet from version 60000 to version 139900 without upgrading to support "
         "pre-split keypool. Please use version 169900 or no version specified."},
        {WALLET_VERSION_HD, WALLET_VERSION_COMPRESSED_KEYS, false, WALLET_VERSION_HD,
         "Cannot downgrade wallet from version 130000 to version 60000. Wallet version unchanged."},
    };
    for (const Case& c : cases) {
        CWallet w{nullptr, "u", std::make_unique<MockableDatabase>()};
        w.SetLoadedVersion(c.start);
        bilingual_str error;
        EXPECT_EQ(w.UpgradeWalletVersion(c.requested, error), c.ok) << c.requested;
        EXPECT_EQ(w.GetVersion(), c.end);
        EXPECT_EQ(error.original, c.error);
    }
}

TEST_F(WalletObjectTest, DescriptorSetupGivesEightManagersAndPythonAddresses)
{
    auto wallet{MakeDescriptorWallet()};
    LOCK(wallet->m_wallet_mutex);
    EXPECT_EQ(wallet->GetAllKeyManagers().size(), 8u);
    EXPECT_EQ(wallet->GetActiveKeyManagers().size(), 8u);
    const auto lines{LinesWith("Setting spkMan to active")};
    // The lines are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(lines.size(), 8u);
    const char* types[]{"legacy", "p2sh-segwit", "bech32", "bech32m"};
    for (size_t i = 0; i < 8; ++i) {
        // The receiving managers are activated first and the change managers after them, each
        // group in the order of the types array. For i = 5 the type is types[1], p2sh-segwit, and
        // internal is true.
        EXPECT_NE(lines[i].find(tinyformat::formatString("type = %s, internal = %s", types[i % 4], i < 4 ? "false" : "true")),
                  std::string::npos)
            << lines[i];
    }
    // The two requests follow each other on one manager, so they must give its scripts 0 and 1 in
    // that order. The expected addresses come from the Python model, so an error in derivation or
    // in address encoding cannot cancel itself out.
    for (const auto& [key, addresses] : PYTHON_ADDRESSES) {
        const auto [type, internal]{key};
        if (internal) {
            auto first{wallet->NewChangeDestination(type)};
            ASSERT_TRUE(first);
            EXPECT_EQ(DestinationToAddress(*first), addresses[0]);
            auto second{wallet->NewChangeDestination(type)};
            ASSERT_TRUE(second);
            EXPECT_EQ(DestinationToAddress(*second), addresses[1]);
        } else {
            EXPECT_EQ(NewAddress(*wallet, type), addresses[0]);
            EXPECT_EQ(NewAddress(*wallet, type), addresses[1]);
        }
        EXPECT_EQ(wallet->IsMineScript(ScriptOf(addresses[1])), ISMINE_SPENDABLE);
        // The manager is fetched by type and chain and then asked for its chain again, so the two
        // directions of the registry must agree. The answer is optional and is tested before it is
        // read.
        const auto internal_of{wallet->IsInternalScriptPubKeyMan(wallet->GetActiveKeyManager(type, internal))};
        ASSERT_TRUE(internal_of.has_value());
        EXPECT_EQ(*internal_of, internal);
    }
    EXPECT_FALSE(wallet->IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET));
    EXPECT_LT(wallet->GetBirthTime(), std::numeric_limits<int64_t>::max());
}

TEST_F(WalletObjectTest, ActivationMovesBetweenChains)
{
    auto wallet{MakeDescriptorWallet()};
    LOCK(wallet->m_wallet_mutex);
    ScriptPubKeyMan* ext{wallet->GetActiveKeyManager(OutputType::BECH32, false)};
    ScriptPubKeyMan* in{wallet->GetActiveKeyManager(OutputType::BECH32, true)};
    // The counter is connected after the set-up, so the eight activations of MakeDescriptorWallet
    // are not in it.
    int availability{0};
    wallet->NotifyAddressAvailabilityChanged.connect([&] { ++availability; });
    // Another manager active internally leaves the external one alone.
    wallet->ActivateKeyManager(ext->KeyManagerId(), OutputType::BECH32M, true);
    EXPECT_EQ(wallet->GetActiveKeyManager(OutputType::BECH32, false), ext);
    // The same manager moves from the external chain to the internal one.
    wallet->ActivateKeyManager(ext->KeyManagerId(), OutputType::BECH32, true);
    EXPECT_EQ(wallet->GetActiveKeyManager(OutputType::BECH32, true), ext);
    EXPECT_EQ(wallet->GetActiveKeyManager(OutputType::BECH32, false), nullptr);
    // Deactivating with an id that is not the active one erases nothing but still notifies.
    wallet->DeactivateScriptPubKeyMan(in->KeyManagerId(), OutputType::BECH32, true);
    EXPECT_EQ(wallet->GetActiveKeyManager(OutputType::BECH32, true), ext);
    // Two activations and one deactivation make three, the deactivation that changed nothing
    // included.
    EXPECT_EQ(availability, 3);
    // An id that no manager carries must raise an error instead of making an empty pointer the
    // active manager.
    EXPECT_THROW(wallet->LoadActiveScriptPubKeyMan(uint256::FromByte(5), OutputType::BECH32, false), std::out_of_range);
}

TEST_F(WalletObjectTest, RefusedActivationRecordsAndDescriptorsLeaveTheRegistryAsItWas)
{
    // Runs the function and returns the text of the runtime_error it throws, or "ok" when it
    // throws nothing, so a missing error shows up as a text mismatch. An exception of another type
    // passes through and fails the test.
    const auto error_of{[](const std::function<void()>& fn) -> std::string {
        try {
            fn();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "ok";
    }};
    const auto always{[](const MockableDatabase::Bytes&) { return true; }};
    const auto never{[](const MockableDatabase::Bytes&) { return false; }};
    auto owned{std::make_unique<MockableDatabase>()};
    MockableDatabase& db{*owned};
    CWallet wallet{nullptr, "reg", std::move(owned)};
    SetUpTestSeedManagers(wallet);
    LOCK(wallet.m_wallet_mutex);
    ScriptPubKeyMan* external{wallet.GetActiveKeyManager(OutputType::BECH32, false)};
    ScriptPubKeyMan* internal{wallet.GetActiveKeyManager(OutputType::BECH32, true)};
    // Both pointers are needed below, to compare with and to take ids from, so the test stops if
    // either manager is missing.
    ASSERT_TRUE(external && internal);

    // With writes refused, the external manager is asked to take over the internal chain. The
    // active map must change after the record is stored, not before, or memory would name a
    // manager that a reload does not bring back.
    db.m_fail_write = always;
    EXPECT_EQ(error_of([&] { wallet.ActivateKeyManager(external->KeyManagerId(), OutputType::BECH32, true); }),
              "AddActiveScriptPubKeyManWithDb: writing active ScriptPubKeyMan id failed");
    EXPECT_EQ(wallet.GetActiveKeyManager(OutputType::BECH32, true), internal);
    db.m_fail_write = never;

    // The same rule for removal: when the erase is refused, the manager stays active in memory,
    // because its record is still in the file.
    db.m_fail_erase = always;
    EXPECT_EQ(error_of([&] { wallet.DeactivateScriptPubKeyMan(external->KeyManagerId(), OutputType::BECH32, false); }),
              "DeactivateScriptPubKeyMan: erasing active ScriptPubKeyMan id failed");
    EXPECT_EQ(wallet.GetActiveKeyManager(OutputType::BECH32, false), external);
    db.m_fail_erase = never;

    // The default set-up of a new wallet runs in one transaction; one that cannot begin stores nothing.
    auto fresh_owned{std::make_unique<MockableDatabase>()};
    MockableDatabase& fresh_db{*fresh_owned};
    CWallet fresh{nullptr, "fresh", std::move(fresh_owned)};
    fresh.InitWalletFlags(WALLET_FLAG_DESCRIPTORS);
    // The snapshot is taken after the flags are initialised, since that leaves a record of its
    // own. What is compared later is that the failed set-up added nothing to it.
    const auto flags_only{fresh_db.m_records};
    fresh_db.m_fail_txn_begin = true;
    // The lock is taken inside the function under test, so it is released again when the exception
    // leaves it.
    EXPECT_EQ(error_of([&] { LOCK(fresh.m_wallet_mutex); fresh.SetupDescriptorScriptPubKeyMans(); }),
              "Error: cannot process db transaction for descriptors setup");
    EXPECT_EQ(fresh_db.m_records, flags_only);
    EXPECT_TRUE(fresh.GetAllKeyManagers().empty());

    // A legacy wallet takes no descriptor.
    CWallet legacy{nullptr, "old", std::make_unique<MockableDatabase>()};
    // The descriptor names a public key, so this provider is handed on without a private key for
    // it.
    FlatSigningProvider keys;
    std::string error;
    auto parsed{ParseDescriptor("wpkh(0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798)", keys, error,
                                /*require_checksum=*/false)};
    ASSERT_EQ(parsed.size(), 1u) << error;
    WalletDescriptor desc{std::move(parsed[0]), 1700000000, 0, 0, 0};
    // Earlier lines are dropped so that the count of one below belongs to this call.
    m_lines.clear();
    EXPECT_EQ(WITH_LOCK(legacy.m_wallet_mutex, return legacy.AddOrUpdateWalletDescriptor(desc, keys, "", false)),
              nullptr);
    EXPECT_EQ(LinesWith("[old] Cannot add WalletDescriptor to a non-descriptor wallet").size(), 1u);
    EXPECT_TRUE(legacy.GetAllKeyManagers().empty());
}

TEST_F(WalletObjectTest, RegistryQueriesAndDescriptorUpdates)
{
    {
        // A wallet without managers has to answer the questions that run over its managers. It is
        // not HD, its pool is empty, topping up succeeds because nothing has to be filled, and it
        // cannot provide an address. Without the descriptors flag it refuses a descriptor too.
        CWallet empty{nullptr, "e", std::make_unique<MockableDatabase>()};
        EXPECT_FALSE(empty.AllKeyManagersHD());
        EXPECT_EQ(empty.GetTotalKeyPoolSize(), 0u);
        EXPECT_TRUE(empty.TopUpAllKeyManagers());
        EXPECT_FALSE(empty.CanProvideAddresses(false));
        EXPECT_EQ(empty.AddOrUpdateWalletDescriptor(*std::make_unique<WalletDescriptor>(), {}, "", false), nullptr);
        EXPECT_EQ(LinesWith("Cannot add WalletDescriptor to a non-descriptor wallet").size(), 1u);
    }
    auto wallet{MakeDescriptorWallet()};
    LOCK(wallet->m_wallet_mutex);
    EXPECT_TRUE(wallet->AllKeyManagersHD());
    // Eight managers with ten scripts each give 80.
    EXPECT_EQ(wallet->GetTotalKeyPoolSize(), 8u * KEYPOOL_TARGET);
    EXPECT_EQ(wallet->GetActiveHDPubKeys().size(), 1u); // one master key behind all eight

    // A non-ranged watch-only descriptor: its one script gets the label; adding it again updates.
    FlatSigningProvider keys;
    std::string error;
    auto parsed{ParseDescriptor("wpkh(0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798)", keys, error,
                                /*require_checksum=*/false)};
    ASSERT_EQ(parsed.size(), 1u) << error;
    WalletDescriptor desc{std::move(parsed[0]), 1700000000, 0, 0, 0};
    // The import adds a ninth manager but does not make it active, so it is not used for new
    // addresses. Its script belongs to the wallet all the same, as the ownership check below
    // shows.
    DescriptorScriptPubKeyMan* added{wallet->AddOrUpdateWalletDescriptor(desc, keys, "imported", false)};
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(wallet->GetAllKeyManagers().size(), 9u);
    EXPECT_FALSE(wallet->IsKeyManagerActive(added));
    const ScriptSet scripts{added->ScriptsFromIndex()};
    ASSERT_EQ(scripts.size(), 1u);
    OutputDestination dest;
    ASSERT_TRUE(ScriptToDestination(*scripts.begin(), dest));
    EXPECT_EQ(wallet->LookupAddressBookEntry(dest)->GetLabel(), "imported");
    EXPECT_NE(wallet->IsMineDestination(dest), ISMINE_NO);
    // The same descriptor is matched with the manager that already holds it. The call returns the
    // same pointer and the count stays at nine, where a second manager would claim the same script
    // twice.
    EXPECT_EQ(wallet->AddOrUpdateWalletDescriptor(desc, keys, "imported", false), added);
    EXPECT_EQ(wallet->GetAllKeyManagers().size(), 9u);
    EXPECT_EQ(LinesWith("Update existing descriptor: ").size(), 1u);
    EXPECT_EQ(wallet->DescriptorsForScript(*scripts.begin()).size(), 1u);

    // Every script of the eight defaults is reachable through the cache.
    EXPECT_EQ(wallet->GetKeyManagersForScript(ScriptOf(PYTHON_ADDRESSES.at({OutputType::BECH32, true})[1])),
              std::set<ScriptPubKeyMan*>{wallet->GetActiveKeyManager(OutputType::BECH32, true)});
    // Two reports of one script list the manager twice but find it once.
    ScriptPubKeyMan* spkm{wallet->GetActiveKeyManager(OutputType::BECH32, false)};
    const CScript script{ScriptOf(PYTHON_ADDRESSES.at({OutputType::BECH32, false})[0])};
    wallet->CacheScriptsOfKeyManager({{script, ScriptPlace{0, 0}}}, spkm);
    EXPECT_EQ(wallet->GetKeyManagersForScript(script).size(), 1u);
    EXPECT_NE(wallet->GetSolvingProviderForScript(script), nullptr);

    // Forwarded notifications: two connections, two forwards.
    wallet->ConnectKeyManagerNotifiers();
    wallet->ConnectKeyManagerNotifiers();
    int forwarded{0};
    wallet->NotifyAddressAvailabilityChanged.connect([&] { ++forwarded; });
    // One signal of one manager arrives twice, because connecting does not look for an earlier
    // connection. Code that counts on a single notification must therefore connect a manager once.
    spkm->OnCanGetAddressesChanged();
    EXPECT_EQ(forwarded, 2);
}

TEST_F(WalletObjectTest, LockedWalletRefusesNewDescriptorsAndKeys)
{
    auto wallet{MakeDescriptorWallet()};
    ASSERT_TRUE(wallet->EncryptWithPassphrase("pw"));
    LOCK(wallet->m_wallet_mutex);
    ExtendedPrivateKey master;
    master.SetFromSeed(std::span<const unsigned char>{TestSeed()});
    // Counted after the encryption, which adds managers of its own, so that the comparison covers
    // just the refused set-up.
    const size_t before{wallet->GetAllKeyManagers().size()};
    WalletBatch batch{wallet->GetWalletDatabase()};
    try {
        wallet->SetupDescriptorScriptPubKeyMan(batch, master, OutputType::BECH32, false);
        // Reaching this line means that nothing was thrown. Without it the test would pass when
        // the locked wallet accepts the descriptor.
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "SetupDescriptorScriptPubKeyMan: Wallet is locked, cannot setup new descriptors");
    }
    // The refusal has to come before a manager is registered, or the wallet would keep one whose
    // key it could not encrypt.
    EXPECT_EQ(wallet->GetAllKeyManagers().size(), before);
    const CPubKey master_pub{master.m_key.DerivePublicKey()};
    // The managers hold their keys encrypted, so a locked wallet cannot give this one. The same
    // question succeeds after the unlock below, which shows that the empty answer came from the
    // lock and not from a missing key.
    EXPECT_FALSE(wallet->GetKey(master_pub.GetKeyId()).has_value());
    ASSERT_TRUE(wallet->UnlockWithPassphrase("pw"));
    // The managers made at encryption come from a new seed; the first ones hold the test seed.
    EXPECT_TRUE(wallet->GetKey(master_pub.GetKeyId()).has_value());
}

TEST_F(WalletObjectTest, EachWalletLogLineHasItsOwnRateLimit)
{
    using namespace std::chrono_literals;
    auto wallet{MakeDescriptorWallet()};
    ScriptPubKeyMan* spkm{wallet->GetActiveKeyManager(OutputType::BECH32, /*internal=*/false)};
    ASSERT_NE(spkm, nullptr);
    // Receives the reset task that the limiter would hand to a scheduler. The test ends the window
    // by calling it, so it does not wait for the 3600 seconds.
    std::function<void()> end_window;
    auto limiter{VXLog::LogRateLimiter::Create(
        [&](std::function<void()> task, std::chrono::milliseconds) { end_window = std::move(task); },
        /*max_bytes=*/200, /*reset_window=*/3600s)};
    // Takes the limiter off the global logger whenever the test is left, also by a failing ASSERT.
    // The logger is shared by the process, so a limit left in place would drop lines in later
    // tests.
    struct Unlimit {
        ~Unlimit() { GlobalLogger().SetRateLimiting(nullptr); }
    } unlimit;
    GlobalLogger().SetRateLimiting(limiter);
    m_lines.clear();

    // "[w1] busy line 000\n" is 19 bytes: ten fit the budget of 200, the other ten are dropped.
    const uint_least32_t busy_line{std::source_location::current().line() + 1};
    for (int i{0}; i < 20; ++i) wallet->WalletLogPrintf("busy line %03d\n", i);
    // The loop above has to stay on the line directly below the definition of busy_line, which is
    // the current line plus one. This call and the next are made from other places in the source,
    // so they have budgets of their own and are logged although the busy line has used up its
    // budget.
    wallet->WalletLogPrintf("Fee Calculation: another line of the same wallet\n");
    spkm->WalletLogPrintf("a line of one of its key managers\n");
    // Runs the stored reset by hand, which writes the summary line with the number of dropped
    // bytes.
    end_window();

    // This file's name as the logger shows it: how far it is shortened depends on the paths the
    // build compiled this file and the logger with, which a shared compiler cache may mix.
    const std::string busy_place{std::string{VXLog::SourceFileName(std::source_location::current().file_name())} + ":" +
                                 std::to_string(busy_line) + " "};
    const std::vector<std::string> excessive{LinesWith("Excessive logging detected from ")};
    // Ten lines were dropped but the warning appears once, when the budget is first exceeded: ten
    // lines make 190 bytes, and the eleventh would make 209, above 200.
    ASSERT_EQ(excessive.size(), 1u);
    EXPECT_NE(excessive[0].find("from " + busy_place), std::string::npos) << excessive[0];
    const std::vector<std::string> restarted{LinesWith("Restarting logging from ")};
    ASSERT_EQ(restarted.size(), 1u);
    EXPECT_NE(restarted[0].find("from " + busy_place), std::string::npos) << restarted[0];
    // Ten dropped lines of 19 bytes each make the 190 bytes reported here.
    EXPECT_TRUE(restarted[0].ends_with(": 190 bytes were dropped during the last 3600s.\n")) << restarted[0];
    EXPECT_EQ(LinesWith("[w1] Fee Calculation: another line of the same wallet").size(), 1u);
    EXPECT_EQ(LinesWith("[w1] a line of one of its key managers").size(), 1u);
}

TEST_F(WalletObjectTest, AddressBookNotifications)
{
    auto wallet{MakeDescriptorWallet()};
    std::vector<std::pair<ChangeType, bool>> seen;
    // The listener notes the kind of change and whether the address is the wallet's own, which is
    // enough to tell the calls below apart.
    wallet->NotifyAddressBookChanged.connect(
        [&](const OutputDestination&, const std::string&, bool is_mine, std::optional<AddressPurpose>, ChangeType t) {
            seen.emplace_back(t, is_mine);
        });
    const std::string mine{NewAddress(*wallet, OutputType::BECH32, "first")};
    const OutputDestination dest{DecodeAddress(mine)};
    EXPECT_TRUE(wallet->SetAddressBookEntry(dest, "renamed", AddressPurpose::RECEIVE));
    const OutputDestination foreign{FOREIGN_DEST};
    EXPECT_TRUE(wallet->SetAddressBookEntry(foreign, "friend", AddressPurpose::SEND));
    EXPECT_TRUE(wallet->DelAddressBook(foreign));
    EXPECT_FALSE(wallet->DelAddressBook(dest)); // own addresses stay
    // Five changes are requested and four are announced: the new address, its renaming, the
    // foreign entry and its removal. The refused removal of the wallet's own address tells nobody.
    const std::vector<std::pair<ChangeType, bool>> expected{
        {CHANGE_NEW, true}, {CHANGE_UPDATED, true}, {CHANGE_NEW, false}, {CHANGE_DELETED, false}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(wallet->LookupAddressBookEntry(dest)->GetLabel(), "renamed");
    EXPECT_FALSE(wallet->LookupAddressBookEntry(foreign).has_value());
}

TEST_F(WalletObjectTest, AddressBookWriteAndEraseFailuresAreLoggedAndReported)
{
    auto owned{std::make_unique<MockableDatabase>()};
    MockableDatabase& db{*owned};
    // No key manager: every destination is someone else's, so entries may be removed.
    CWallet wallet{nullptr, "book", std::move(owned)};
    // Makes a filter that refuses a record when the word occurs in its key. The key carries the
    // record type as text, so "purpose" or "name" picks one kind of address book record. The word
    // is captured by value because the filter is used after this call has returned.
    const auto keys_with{[](std::string word) {
        return [word](const MockableDatabase::Bytes& key) {
            const std::string text(reinterpret_cast<const char*>(key.data()), key.size());
            return text.find(word) != std::string::npos;
        };
    }};
    const auto never{[](const MockableDatabase::Bytes&) { return false; }};
    // Names the record to refuse, whether its erase or its write fails, and the log line that must
    // then appear once.
    struct Case {
        std::string record;
        bool erase;
        std::string log;
    };
    const std::vector<Case> cases{
        {"purpose", false, "Error: fail to write address book 'purpose' entry"},
        {"name", false, "Error: fail to write address book 'name' entry"},
        {"destdata", true, "Error: cannot erase address book entry data"},
        {"purpose", true, "Error: cannot erase address book entry purpose"},
        {"name", true, "Error: cannot erase address book entry name"},
    };
    for (const Case& c : cases) {
        // Both switches are reset first, so that the entry "before" can be stored and each case
        // starts from the same state whatever the previous one left refused.
        db.m_fail_write = never;
        db.m_fail_erase = never;
        ASSERT_TRUE(wallet.SetAddressBookEntry(FOREIGN_DEST, "before", AddressPurpose::SEND)) << c.log;
        m_lines.clear();
        if (c.erase) {
            // Set after the entry was stored, so the deletion is the first call to meet the
            // refusal.
            db.m_fail_erase = keys_with(c.record);
            EXPECT_FALSE(wallet.DelAddressBook(FOREIGN_DEST)) << c.log;
            // The removal is rolled back: the entry stays in memory.
            EXPECT_EQ(wallet.LookupAddressBookEntry(FOREIGN_DEST)->GetLabel(), "before") << c.log;
        } else {
            db.m_fail_write = keys_with(c.record);
            EXPECT_FALSE(wallet.SetAddressBookEntry(FOREIGN_DEST, "after", AddressPurpose::SEND)) << c.log;
            // Memory follows the file, which kept the old label.
            EXPECT_EQ(wallet.LookupAddressBookEntry(FOREIGN_DEST)->GetLabel(), "before") << c.log;
        }
        EXPECT_EQ(LinesWith("[book] " + c.log).size(), 1u) << c.log;
    }
}

TEST_F(WalletObjectTest, AddressBookListsAndScriptUsage)
{
    auto wallet{MakeDescriptorWallet()};
    const std::string mine{NewAddress(*wallet, OutputType::BECH32, "savings")};
    const CScript foreign_script{DestinationToScript(FOREIGN_DEST)};
    // No transaction here pays this script, so it serves as the negative case after the payment
    // too.
    const CScript unseen{DestinationToScript(OutputDestination{ScriptHash{}})};
    // Asked before the payment exists, so the positive answer further down comes from the
    // transaction.
    EXPECT_FALSE(wallet->FindScriptUsage({foreign_script}));
    // A payment to a foreign destination gives it a change entry through the received mark.
    CMutableTransaction pay{*MakeSpend(FOREIGN_OUTPOINT, foreign_script, 10)};
    // A second output to the same script, so that callbacks for outputs and for transactions give
    // different counts.
    pay.vout.emplace_back(20, foreign_script);
    ASSERT_NE(wallet->AddToWallet(MakeTransactionRef(pay), WalletTxInMempool{}), nullptr);
    // The entry has no label yet and counts as change. The lookup finds it when change is allowed,
    // and the plain lookup on the next line hides it.
    ASSERT_TRUE(wallet->LookupAddressBookEntry(FOREIGN_DEST, /*allow_change=*/true));
    EXPECT_FALSE(wallet->LookupAddressBookEntry(FOREIGN_DEST));
    EXPECT_TRUE(wallet->FindScriptUsage({foreign_script}));
    EXPECT_FALSE(wallet->FindScriptUsage({unseen}));
    std::vector<size_t> outputs;
    // The callback is given the index of the output that pays the script, so one transaction with
    // two such outputs yields 0 and 1.
    EXPECT_TRUE(wallet->FindScriptUsage({foreign_script}, [&](const CWalletTx&, size_t n) { outputs.push_back(n); }));
    EXPECT_EQ(outputs, (std::vector<size_t>{0, 1}));
    // A per-transaction callback hears of the transaction once, whatever it pays to the scripts.
    std::vector<Txid> txids;
    EXPECT_TRUE(wallet->FindScriptUsage({foreign_script},
                                        CWallet::ScriptUsageTxCallback{[&](const CWalletTx& wtx) { txids.push_back(wtx.GetHash()); }}));
    EXPECT_EQ(txids, (std::vector<Txid>{pay.ComputeTxid()}));
    // An empty callback is not skipped: the first match calls it, and std::function then throws.
    // The callback type is written out to say which of the two overloads is meant.
    EXPECT_THROW(wallet->FindScriptUsage({foreign_script}, CWallet::ScriptUsageTxCallback{}), std::bad_function_call);
    EXPECT_THROW(wallet->FindScriptUsage({foreign_script}, CWallet::ScriptUsageOutputCallback{}), std::bad_function_call);

    // Labelling a change entry is a new entry to listeners.
    std::vector<ChangeType> seen;
    wallet->NotifyAddressBookChanged.connect(
        [&](const OutputDestination&, const std::string&, bool, std::optional<AddressPurpose>, ChangeType t) {
            seen.push_back(t);
        });
    ASSERT_TRUE(wallet->SetAddressBookEntry(FOREIGN_DEST, "shop", std::nullopt));
    EXPECT_EQ(seen, std::vector<ChangeType>{CHANGE_NEW});
    EXPECT_EQ(wallet->ListAddrBookLabels(std::nullopt), (std::set<std::string>{"savings", "shop"}));
    // The foreign entry was labelled without a purpose, so the filter for SEND does not find it
    // although the address is someone else's. Listing without a filter shows it.
    EXPECT_EQ(wallet->ListAddrBookLabels(AddressPurpose::SEND), std::set<std::string>{});
    EXPECT_EQ(wallet->ListAddrBookLabels(AddressPurpose::RECEIVE), std::set<std::string>{"savings"});
    EXPECT_EQ(wallet->ListAddrBookAddresses(CWallet::AddrBookFilter{"savings", true}),
              std::vector<OutputDestination>{DecodeAddress(mine)});
    // The wallet's own address and the foreign one, which is listed now that it has a label.
    EXPECT_EQ(wallet->ListAddrBookAddresses(std::nullopt).size(), 2u);
}

TEST_F(WalletObjectTest, AddToWalletRecordsUpdatesAndNotifies)
{
    auto wallet{MakeDescriptorWallet()};
    const CScript mine{ScriptOf(NewAddress(*wallet, OutputType::BECH32))};
    const CTransactionRef tx{MakeSpend(FOREIGN_OUTPOINT, mine, 50000)};
    std::vector<std::pair<uint256, ChangeType>> changes;
    wallet->NotifyTransactionChanged.connect([&](const uint256& txid, ChangeType t) { changes.emplace_back(txid, t); });

    // Three adds of one transaction: new, repeated in the same state, and moved to the mempool.
    // Listeners hear of each of them, the first as new and the others as updated, also when
    // nothing changed.
    ASSERT_NE(wallet->AddToWallet(tx, WalletTxInactive{}), nullptr);
    ASSERT_NE(wallet->AddToWallet(tx, WalletTxInactive{}), nullptr);
    ASSERT_NE(wallet->AddToWallet(tx, WalletTxInMempool{}), nullptr);
    const uint256 txid{tx->GetHash().ToUint256()};
    const std::vector<std::pair<uint256, ChangeType>> expected{
        {txid, CHANGE_NEW}, {txid, CHANGE_UPDATED}, {txid, CHANGE_UPDATED}};
    EXPECT_EQ(changes, expected);
    const auto lines{LinesWith("AddToWallet " + txid.ToString())};
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("  new Inactive (abandoned=0)"), std::string::npos) << lines[0];
    // The repeated add carries neither "new" nor "update" before its state, so the log tells an
    // unchanged record from a changed one although the notification does not.
    EXPECT_NE(lines[1].find("   Inactive (abandoned=0)"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("  update InMempool"), std::string::npos) << lines[2];
    {
        LOCK(wallet->m_wallet_mutex);
        EXPECT_TRUE(wallet->GetWalletTx(txid)->InMempool());
    }
    EXPECT_EQ(wallet->IsMineOutPoint(COutPoint{tx->GetHash(), 0}), ISMINE_SPENDABLE);
    // The transaction has one output, so index 1 is beyond its end. The answer must be "not mine"
    // and not a read past the outputs.
    EXPECT_EQ(wallet->IsMineOutPoint(COutPoint{tx->GetHash(), 1}), ISMINE_NO);

    // A witness-carrying copy replaces the stored one.
    CMutableTransaction with_witness{*tx};
    // A witness does not enter the txid, so this copy meets the stored record instead of making a
    // second one.
    with_witness.vin[0].scriptWitness.stack.push_back({1, 2, 3});
    ASSERT_NE(wallet->AddToWallet(MakeTransactionRef(with_witness), WalletTxInMempool{}), nullptr);
    LOCK(wallet->m_wallet_mutex);
    EXPECT_TRUE(wallet->GetWalletTx(txid)->tx->HasWitnessData());
}

TEST_F(WalletObjectTest, ARecordTheFileRefusesIsNotKeptInMemory)
{
    // A refused write of the record itself, or of the next order position before it: the record is
    // not in memory either (nobody hears of it), and one that is there already keeps its old state.
    for (const std::string& refused : {DBKeys::TX, DBKeys::ORDERPOSNEXT}) {
        MockableDatabase* db{nullptr};
        // Each round has its own in-memory database, so the repeated name does not let the first
        // round's records into the second.
        auto wallet{MakeMockDescriptorWallet("refused", db)};
        const CScript mine{ScriptOf(NewAddress(*wallet, OutputType::BECH32))};
        const CTransactionRef tx{MakeSpend(FOREIGN_OUTPOINT, mine, 50000)};
        const uint256 txid{tx->GetHash().ToUint256()};
        std::vector<std::pair<uint256, ChangeType>> changes;
        wallet->NotifyTransactionChanged.connect([&](const uint256& id, ChangeType t) { changes.emplace_back(id, t); });

        db->m_fail_write = MockableDatabase::RecordsOfType(refused);
        // The null result is how a caller learns that nothing was kept. The checks that follow
        // look at the places where a half-added record could still show: the map, the order list,
        // the balance and the listeners.
        EXPECT_EQ(wallet->AddToWallet(tx, WalletTxInactive{}), nullptr) << refused;
        {
            LOCK(wallet->m_wallet_mutex);
            EXPECT_EQ(wallet->GetWalletTx(txid), nullptr) << refused;
            EXPECT_TRUE(wallet->ListTransactionsInOrder().empty()) << refused;
        }
        // The transaction pays the wallet 50000, so a leftover record would show as a pending
        // amount.
        EXPECT_EQ(ComputeWalletBalance(*wallet).m_spendable_pending, 0) << refused;
        EXPECT_TRUE(changes.empty()) << refused;

        db->m_fail_write = [](const MockableDatabase::Bytes&) { return false; };
        ASSERT_NE(wallet->AddToWallet(tx, WalletTxInactive{}), nullptr) << refused;
        // The first add has succeeded by now, so this part is about an update. The transaction
        // record is refused in both rounds, and the move to the mempool has to be lost.
        db->m_fail_write = MockableDatabase::RecordsOfType(DBKeys::TX);
        EXPECT_EQ(wallet->AddToWallet(tx, WalletTxInMempool{}), nullptr) << refused;
        // Declared after the wallet, so the lock is released before the wallet is destroyed at the
        // end of the round.
        LOCK(wallet->m_wallet_mutex);
        EXPECT_TRUE(std::holds_alternative<WalletTxInactive>(wallet->GetWalletTx(txid)->m_state)) << refused;
        // A failed update must not enter the txid into the order list a second time.
        EXPECT_EQ(wallet->ListTransactionsInOrder(), std::vector<uint256>{txid}) << refused;
    }
}

TEST_F(WalletObjectTest, CoinbaseAbandonmentReachesDescendants)
{
    auto wallet{MakeDescriptorWallet()};
    const CScript mine{ScriptOf(NewAddress(*wallet, OutputType::BECH32))};
    CMutableTransaction coinbase;
    // A single input with a null outpoint makes this a coinbase. Its script needs at least two
    // bytes by consensus, and the two small numbers pushed below give exactly that.
    coinbase.vin.emplace_back(COutPoint{});
    coinbase.vin[0].scriptSig = CScript() << 1 << 2;
    coinbase.vout.emplace_back(50 * COIN, mine);
    const CTransactionRef cb{MakeTransactionRef(coinbase)};
    ASSERT_NE(wallet->AddToWallet(cb, WalletTxInMempool{}), nullptr);
    // The chain is coinbase, child, grandchild, worth 50, 49 and 48 coins, each spending output 0
    // of the one before. Two generations are needed to show that the change travels beyond the
    // direct spender.
    const CTransactionRef child{MakeSpend(COutPoint{cb->GetHash(), 0}, mine, 49 * COIN)};
    const CTransactionRef grandchild{MakeSpend(COutPoint{child->GetHash(), 0}, mine, 48 * COIN)};
    ASSERT_NE(wallet->AddToWallet(child, WalletTxInMempool{}), nullptr);
    ASSERT_NE(wallet->AddToWallet(grandchild, WalletTxInMempool{}), nullptr);
    // A coinbase that becomes inactive cannot return to the mempool, so the wallet marks it as
    // abandoned. What spends it can no longer confirm either, so the mark has to reach the child
    // and the grandchild.
    ASSERT_NE(wallet->AddToWallet(cb, WalletTxInactive{}), nullptr);
    LOCK(wallet->m_wallet_mutex);
    for (const auto& tx : {cb, child, grandchild}) {
        const CWalletTx* wtx{wallet->GetWalletTx(tx->GetHash().ToUint256())};
        ASSERT_NE(wtx, nullptr);
        EXPECT_TRUE(wtx->isAbandoned()) << std::visit([](const auto& s) { return s.toString(); }, wtx->m_state);
    }
}

// A record of the chain the file refuses: no record of it is abandoned in memory either, the
// descendants written before the refusal included.
TEST_F(WalletObjectTest, ARefusedCoinbaseAbandonmentChangesNoRecord)
{
    MockableDatabase* db{nullptr};
    auto wallet{MakeMockDescriptorWallet("abandon", db)};
    const CScript mine{ScriptOf(NewAddress(*wallet, OutputType::BECH32))};
    CMutableTransaction coinbase;
    coinbase.vin.emplace_back(COutPoint{});
    coinbase.vin[0].scriptSig = CScript() << 1 << 2;
    coinbase.vout.emplace_back(50 * COIN, mine);
    const CTransactionRef cb{MakeTransactionRef(coinbase)};
    ASSERT_NE(wallet->AddToWallet(cb, WalletTxInMempool{}), nullptr);
    const CTransactionRef child{MakeSpend(COutPoint{cb->GetHash(), 0}, mine, 49 * COIN)};
    const CTransactionRef grandchild{MakeSpend(COutPoint{child->GetHash(), 0}, mine, 48 * COIN)};
    ASSERT_NE(wallet->AddToWallet(child, WalletTxInMempool{}), nullptr);
    ASSERT_NE(wallet->AddToWallet(grandchild, WalletTxInMempool{}), nullptr);
    // The coinbase's own record and the child's land; the grandchild's is refused.
    const uint256 refused_txid{grandchild->GetHash().ToUint256()};
    // Compares the whole key, record type followed by txid, so just the grandchild's record is
    // refused. The sizes are compared first because std::equal reads as many bytes from the second
    // range as the first one has.
    db->m_fail_write = [refused_txid](const MockableDatabase::Bytes& key) {
        DataStream refused;
        refused << DBKeys::TX << refused_txid;
        return key.size() == refused.size() && std::equal(key.begin(), key.end(), refused.begin());
    };
    // One refused record fails the whole call. The coinbase's record is the first to be written,
    // and it too has to keep its mempool state.
    EXPECT_EQ(wallet->AddToWallet(cb, WalletTxInactive{}), nullptr);
    LOCK(wallet->m_wallet_mutex);
    for (const auto& tx : {cb, child, grandchild}) {
        const CWalletTx* wtx{wallet->GetWalletTx(tx->GetHash().ToUint256())};
        ASSERT_NE(wtx, nullptr);
        EXPECT_TRUE(wtx->InMempool()) << std::visit([](const auto& s) { return s.toString(); }, wtx->m_state);
        EXPECT_FALSE(wtx->isAbandoned());
    }
}

TEST_F(WalletObjectTest, SignatureVariantsShareMetadata)
{
    auto wallet{MakeDescriptorWallet()};
    const CScript mine{ScriptOf(NewAddress(*wallet, OutputType::BECH32))};
    CMutableTransaction first{*MakeSpend(FOREIGN_OUTPOINT, mine, 1000)};
    first.vin[0].scriptSig = CScript() << 1;
    // Differs from the first in its scriptSig alone. That changes the txid, while the outpoint
    // spent and the output paid stay the same, as when one payment is signed twice.
    CMutableTransaction second{first};
    second.vin[0].scriptSig = CScript() << 2;
    // Spends the same outpoint but pays 999 instead of 1000, so it is another payment and not a
    // variant of the first.
    CMutableTransaction double_spend{*MakeSpend(FOREIGN_OUTPOINT, mine, 999)};
    // The callback edits the record while it is being added, so the comment is in place before the
    // variants arrive.
    ASSERT_NE(wallet->AddToWallet(MakeTransactionRef(first), WalletTxInactive{},
                                  [](CWalletTx& wtx, bool) {
                                      wtx.mapValue["comment"] = "rent";
                                      return true;
                                  }),
              nullptr);
    ASSERT_NE(wallet->AddToWallet(MakeTransactionRef(second), WalletTxInactive{}), nullptr);
    ASSERT_NE(wallet->AddToWallet(MakeTransactionRef(double_spend), WalletTxInactive{}), nullptr);
    LOCK(wallet->m_wallet_mutex);
    // The variant was added without a comment and has taken over the one of its twin. The double
    // spend on the next line must not, or a note would move to a payment it was not written for.
    EXPECT_EQ(wallet->GetWalletTx(CTransaction{second}.GetHash().ToUint256())->mapValue.at("comment"), "rent");
    EXPECT_FALSE(wallet->GetWalletTx(CTransaction{double_spend}.GetHash().ToUint256())->mapValue.contains("comment"));
    // Sharing metadata does not merge the records: all three remain separate spenders of the
    // outpoint.
    EXPECT_EQ(wallet->GetSpenders(FOREIGN_OUTPOINT).size(), 3u);
}

// The internal checks of the state changes on request report the texts of their conditions.
TEST_F(WalletObjectTest, AbandoningChecksTheRecordAndItsDescendants)
{
    auto wallet{MakeDescriptorWallet()};
    // Sets the height to 100, the height at which the child below is confirmed.
    WITH_LOCK(wallet->m_wallet_mutex, wallet->SetLastBlockProcessed(100, uint256::ONE));
    // Lets a failed assertion be caught, so that FailedCheckOf can return its condition text and
    // function. The check on a confirmed descendant further down is of another kind: it writes a
    // log line and the call carries on.
    const ChecksThrow checks;
    const uint256 unknown{uint256::FromByte(0x5a)};
    EXPECT_EQ(FailedCheckOf([&] { wallet->AbandonTransactionById(unknown); }),
              (FailedCheck{"it != mapWallet.end()", "AbandonTransactionById"}));

    // A confirmed spender of a transaction being abandoned cannot be (yet a spender imported with
    // its proof, or a damaged file, makes one): the check is reported and the spread stops at it.
    const CScript mine{ScriptOf(NewAddress(*wallet, OutputType::BECH32))};
    const CTransactionRef parent{MakeSpend(FOREIGN_OUTPOINT, mine, 5000)};
    const CTransactionRef child{MakeSpend(COutPoint{parent->GetHash(), 0}, mine, 4000)};
    const CTransactionRef grandchild{MakeSpend(COutPoint{child->GetHash(), 0}, mine, 3000)};
    ASSERT_NE(wallet->AddToWallet(parent, WalletTxInactive{}), nullptr);
    ASSERT_NE(wallet->AddToWallet(child, WalletTxConfirmed{uint256::ONE, 100, 1}), nullptr);
    ASSERT_NE(wallet->AddToWallet(grandchild, WalletTxInactive{}), nullptr);
    // The parent is abandoned and the walk goes on to its spender. The child is confirmed at
    // height 100, so it is reported and left alone, and its own spenders are not visited. The
    // grandchild therefore stays inactive without being abandoned, and the call still returns
    // true.
    EXPECT_TRUE(wallet->AbandonTransactionById(parent->GetHash().ToUint256()));
    const auto reports{LinesWith("Internal bug detected: !wtx.isConfirmed()")};
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("[w1] "), std::string::npos) << reports[0];
    LOCK(wallet->m_wallet_mutex);
    EXPECT_TRUE(wallet->GetWalletTx(parent->GetHash().ToUint256())->isAbandoned());
    EXPECT_TRUE(wallet->GetWalletTx(child->GetHash().ToUint256())->isConfirmed());
    EXPECT_FALSE(wallet->GetWalletTx(grandchild->GetHash().ToUint256())->isAbandoned());
}

// What needs the last processed block names the wallet's own invariant when there is none.
TEST_F(WalletObjectTest, CodeThatNeedsTheLastBlockChecksItsHeight)
{
    auto wallet{MakeDescriptorWallet()};
    const ChecksThrow checks;
    CMutableTransaction tx;
    // The wallet was made without a chain and is not told of a block, so its height is still
    // negative. Each entry pairs a call with the function whose check has to fail, which shows
    // that the function checks for itself.
    const struct {
        const char* function;
        std::function<void()> call;
    } cases[]{
        {"GetMinDepthBalance", [&] { (void)GetMinDepthBalance(*wallet, ISMINE_SPENDABLE, 1); }},
        {"MaybeSetAntiFeeSnipingLockTime", [&] { MaybeSetAntiFeeSnipingLockTime(*wallet, tx); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FailedCheckOf(c.call), (FailedCheck{"m_last_block_processed_height >= 0", c.function}));
    }
}

TEST_F(WalletObjectTest, MarkReplacedRefusesUnknownAndAlreadyReplacedRecords)
{
    auto wallet{MakeDescriptorWallet()};
    const CScript mine{ScriptOf(NewAddress(*wallet, OutputType::BECH32))};
    const CTransactionRef tx{MakeSpend(FOREIGN_OUTPOINT, mine, 5000)};
    ASSERT_NE(wallet->AddToWallet(tx, WalletTxInactive{}), nullptr);
    const uint256 txid{tx->GetHash().ToUint256()};
    const uint256 first{uint256::FromByte(0x61)};
    const uint256 second{uint256::FromByte(0x62)};
    std::vector<std::pair<uint256, ChangeType>> changes;
    // Declared after the vector it writes to, so the listener is disconnected before that vector
    // is destroyed.
    boost::signals2::scoped_connection connection{wallet->NotifyTransactionChanged.connect(
        [&](const uint256& changed, ChangeType t) { changes.emplace_back(changed, t); })};

    // The txid is unknown, so there is no record to mark. The call reports the failed check in the
    // log, returns false and tells no listener.
    EXPECT_FALSE(wallet->MarkReplaced(uint256::FromByte(0x5a), first));
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(LinesWith("Internal bug detected: mi != mapWallet.end()").size(), 1u);
    EXPECT_TRUE(wallet->MarkReplaced(txid, first));
    EXPECT_EQ(changes, (std::vector<std::pair<uint256, ChangeType>>{{txid, CHANGE_UPDATED}}));
    // The first replacement stands. A second one is refused without a notification, and the log
    // names the transaction recorded earlier.
    EXPECT_FALSE(wallet->MarkReplaced(txid, second));
    EXPECT_EQ(LinesWith("Internal bug detected: wtx.mapValue.count(\"replaced_by_txid\") == 0").size(), 1u);
    EXPECT_EQ(LinesWith("MarkReplaced: Transaction " + txid.ToString() + " was already replaced by " + first.ToString())
                  .size(),
              1u);
    EXPECT_EQ(changes.size(), 1u);
    // Read back from the file, the mark must be the first replacement, so the refused second call
    // has not written its own.
    wallet = Reload(std::move(wallet));
    LOCK(wallet->m_wallet_mutex);
    EXPECT_EQ(wallet->GetWalletTx(txid)->mapValue.at("replaced_by_txid"), first.ToString());
}

TEST_F(WalletObjectTest, RemovingOneSpenderKeepsTheOther)
{
    auto wallet{MakeDescriptorWallet()};
    const CScript mine{ScriptOf(NewAddress(*wallet, OutputType::BECH32))};
    const CTransactionRef a{MakeSpend(FOREIGN_OUTPOINT, mine, 1000)};
    // Pays 999 instead of 1000, which gives it another txid while it spends the same outpoint as
    // a.
    const CTransactionRef b{MakeSpend(FOREIGN_OUTPOINT, mine, 999)};
    ASSERT_NE(wallet->AddToWallet(a, WalletTxInMempool{}), nullptr);
    ASSERT_NE(wallet->AddToWallet(b, WalletTxInMempool{}), nullptr);
    ASSERT_TRUE(wallet->RemoveTxs({a->GetHash().ToUint256()}));
    LOCK(wallet->m_wallet_mutex);
    // The spender index holds several transactions for one outpoint, and removing a has to take
    // out its entry alone. The outpoint stays spent through b, so the coin does not look free
    // again.
    EXPECT_EQ(wallet->GetSpenders(FOREIGN_OUTPOINT), std::set<uint256>{b->GetHash().ToUint256()});
    EXPECT_TRUE(wallet->IsSpent(FOREIGN_OUTPOINT));
    EXPECT_EQ(wallet->GetWalletTx(a->GetHash().ToUint256()), nullptr);
    // Removing a txid that is no longer there is an error and not a silent success.
    EXPECT_FALSE(wallet->RemoveTxs({a->GetHash().ToUint256()}));
}

// A list that names one record twice removes it once: one notification, the spend it made undone.
TEST_F(WalletObjectTest, ARecordListedTwiceIsRemovedOnce)
{
    auto wallet{MakeDescriptorWallet()};
    const auto [a, b]{AddPaymentAndSpend(*wallet)};
    // The helper reports with EXPECT and returns either way, so the test stops here if the two
    // records were not added.
    ASSERT_FALSE(HasFailure());
    const uint256 removed{b->GetHash().ToUint256()};
    std::vector<std::pair<uint256, ChangeType>> changes;
    boost::signals2::scoped_connection connection{wallet->NotifyTransactionChanged.connect(
        [&](const uint256& changed, ChangeType t) { changes.emplace_back(changed, t); })};

    // The second mention finds its record already handled in this call. It must not fail as an
    // unknown txid, which is what a separate second call would do.
    ASSERT_TRUE(wallet->RemoveTxs({removed, removed}));
    EXPECT_EQ(changes, (std::vector<std::pair<uint256, ChangeType>>{{removed, CHANGE_DELETED}}));
    {
        LOCK(wallet->m_wallet_mutex);
        EXPECT_EQ(wallet->GetWalletTx(removed), nullptr);
        EXPECT_NE(wallet->GetWalletTx(a->GetHash().ToUint256()), nullptr);
        // The removed transaction was the one spender of this output, so the payment's coin is
        // unspent again.
        EXPECT_FALSE(wallet->IsSpent(COutPoint{a->GetHash(), 0}));
        EXPECT_EQ(wallet->mapWallet.size(), 1u);
    }
    connection.disconnect();
    wallet = Reload(std::move(wallet));
    LOCK(wallet->m_wallet_mutex);
    EXPECT_EQ(wallet->GetWalletTx(removed), nullptr);
    EXPECT_EQ(wallet->mapWallet.size(), 1u);
}

TEST_F(WalletObjectTest, RemovalChangesMemoryOnlyWhenItsTransactionCommits)
{
    auto wallet{MakeDescriptorWallet()};
    const auto [a, b]{AddPaymentAndSpend(*wallet)};
    // Both records are dereferenced below, so a failed set-up has to end the test first.
    ASSERT_FALSE(HasFailure());
    const std::vector<uint256> both{a->GetHash().ToUint256(), b->GetHash().ToUint256()};
    const uint256 missing{uint256::FromByte(0x99)};
    LOCK(wallet->m_wallet_mutex);
    // The cache of a's amounts is filled: it is spent by b.
    const CWalletTx& held{*wallet->GetWalletTx(both[0])};
    (void)CachedTxGetAvailableCredit(*wallet, held, ISMINE_SPENDABLE);
    ASSERT_FALSE(held.m_cache_empty);

    WalletBatch batch{wallet->GetWalletDatabase()};
    // The overload that takes a batch leaves beginning and committing to its caller. Without an
    // open transaction there is nothing its memory change could wait for, so it refuses.
    const util::Result<void> outside{wallet->RemoveTxs(batch, {both[1]})};
    EXPECT_EQ(util::ErrorString(outside).original, "The transactions removal process can only be executed within a db txn");

    // Nothing of an aborted removal happens in memory, nor in the file.
    ASSERT_TRUE(batch.TxnBegin());
    ASSERT_TRUE(wallet->RemoveTxs(batch, {both[1]}));
    // The removal has succeeded within the open transaction, yet the record is still in memory.
    // Memory changes when the commit does, so the abort that follows has nothing to undo there.
    EXPECT_NE(wallet->GetWalletTx(both[1]), nullptr);
    ASSERT_TRUE(batch.TxnAbort());
    EXPECT_NE(wallet->GetWalletTx(both[1]), nullptr);

    // A list with a txid the wallet does not hold: that error, and the first record stays.
    const util::Result<void> refused{wallet->RemoveTxs({both[1], missing})};
    // The known txid stands first in the list, so it comes before the unknown one. The error must
    // take its removal back as well.
    EXPECT_EQ(util::ErrorString(refused).original, "Transaction " + missing.GetHex() + " does not belong to this wallet");
    EXPECT_NE(wallet->GetWalletTx(both[1]), nullptr);

    // The committed removal takes b away and with it every cached amount.
    ASSERT_TRUE(wallet->RemoveTxs({both[1]}));
    EXPECT_EQ(wallet->GetWalletTx(both[1]), nullptr);
    // The payment's credit was cached while b spent it. With b gone that amount is outdated, so
    // the cache has to be emptied, and computing it again gives the full 1000.
    EXPECT_TRUE(held.m_cache_empty);
    EXPECT_EQ(CachedTxGetAvailableCredit(*wallet, held, ISMINE_SPENDABLE), 1000);
}

TEST_F(WalletObjectTest, ARefusedLoadedRecordLeavesNothing)
{
    auto wallet{MakeDescriptorWallet()};
    const CTransactionRef tx{MakeSpend(FOREIGN_OUTPOINT, CScript{}, 1000)};
    const uint256 wrong{uint256::FromByte(0x42)};
    // The fill puts a transaction with another txid into the record, then refuses it.
    EXPECT_FALSE(wallet->InsertLoadedRecord(wrong, [&](CWalletTx& wtx, bool) {
        wtx.tx = tx;
        // A false result tells the wallet to drop the record it had just made for this txid.
        return false;
    }));
    // An exception from the fill, such as a record that ends too early, has to reach the caller,
    // with the unfinished record taken out on the way. The return type is written out because a
    // lambda without a return statement would return void.
    EXPECT_THROW(wallet->InsertLoadedRecord(wrong, [&](CWalletTx& wtx, bool) -> bool {
                     wtx.tx = tx;
                     throw std::ios_base::failure("end of data");
                 }),
                 std::ios_base::failure);
    LOCK(wallet->m_wallet_mutex);
    EXPECT_TRUE(wallet->mapWallet.empty());
    // The transaction put into the record spends this outpoint, so the spender index is a second
    // place where a refused record could be left behind.
    EXPECT_TRUE(wallet->GetSpenders(FOREIGN_OUTPOINT).empty());
}

TEST_F(WalletObjectTest, WalletNotifyPlaceholders)
{
    auto wallet{MakeDescriptorWallet()};
    const fs::path out{m_dir / "notified"};
    // In the expected text below, %s becomes the txid, and for a transaction in no block %b
    // becomes "unconfirmed" and %h becomes -1.
    wallet->m_walletnotify_commands.push_back("echo notify %s %b %h %w > '" + PathToUtf8String(out) + "'");
    const CScript mine{ScriptOf(NewAddress(*wallet, OutputType::BECH32))};
    const CTransactionRef tx{MakeSpend(FOREIGN_OUTPOINT, mine, 1000)};
    ASSERT_NE(wallet->AddToWallet(tx, WalletTxInMempool{}), nullptr);
    const std::string expected{"notify " + tx->GetHash().GetHex() +
                               " unconfirmed -1 wallet_name_substitution_is_not_available_on_Windows\n"};
    // The command runs on a detached thread: wait for its file, bounded.
    std::string got;
    // Waits at most 500 times 10 ms, about five seconds. The whole text is compared and not just
    // the file's existence, because the shell creates the file before echo has written to it.
    for (int i = 0; i < 500 && got != expected; ++i) {
        got = FileBytes(out);
        if (got != expected) std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    EXPECT_EQ(got, expected);
}

TEST_F(WalletObjectTest, LockedCoinsWithAndWithoutBatch)
{
    auto wallet{MakeDescriptorWallet()};
    const COutPoint kept{Txid::FromUint256(uint256::FromByte(1)), 0};
    const COutPoint session{Txid::FromUint256(uint256::FromByte(2)), 1};
    {
        // The batch refers to the wallet's database, so this block ends its life before the wallet
        // is reloaded.
        WalletBatch batch{wallet->GetWalletDatabase()};
        // Passing a batch stores the lock in the file, so it survives the reload below. The other
        // output is locked without one, which lasts as long as this wallet object.
        EXPECT_TRUE(wallet->LockOutput(kept, &batch));
    }
    EXPECT_TRUE(wallet->LockOutput(session));
    EXPECT_TRUE(wallet->IsCoinLocked(kept));
    EXPECT_TRUE(wallet->IsCoinLocked(session));
    wallet = Reload(std::move(wallet));
    EXPECT_TRUE(wallet->IsCoinLocked(kept));
    EXPECT_FALSE(wallet->IsCoinLocked(session));
    // A wallet transaction spending a locked output ends the lock, also on disk.
    const CScript mine{ScriptOf(NewAddress(*wallet, OutputType::BECH32))};
    ASSERT_NE(wallet->AddToWallet(MakeSpend(kept, mine, 5), WalletTxInMempool{}), nullptr);
    EXPECT_FALSE(wallet->IsCoinLocked(kept));
    // The second reload shows that the stored lock was erased and not just forgotten in memory.
    wallet = Reload(std::move(wallet));
    EXPECT_FALSE(wallet->IsCoinLocked(kept));
}

TEST_F(WalletObjectTest, ChangeTypeRules)
{
    const OutputDestination pkh{PKHash{}};
    const OutputDestination sh{ScriptHash{}};
    const OutputDestination wpkh{WitnessV0KeyHash{}};
    const OutputDestination tr{WitnessV1Taproot{}};
    const OutputDestination wsh{WitnessV0ScriptHash{}};
    // One row gives the default address type, the change managers left active, an explicit request
    // if there is one, the recipients, and the type that must come out.
    struct Case {
        OutputType default_type;
        std::vector<OutputType> internal_types; // the change managers the wallet keeps active
        std::optional<OutputType> requested;
        std::vector<OutputDestination> recipients;
        OutputType expected;
    };
    using enum OutputType;
    const std::vector<OutputType> all{LEGACY, P2SH_SEGWIT, BECH32, BECH32M};
    // The number behind a row is the rule that decides it, and the first rule that applies wins.
    // With a BECH32M default and a script-hash recipient, rule 6 gives P2SH_SEGWIT, so the change
    // looks like the payment. With BECH32 and BECH32M recipients' managers missing or no recipient
    // to imitate, the later rules fall back on what the wallet has active, and with no change
    // manager left the default type is returned.
    const std::vector<Case> cases{
        {BECH32, all, LEGACY, {tr}, LEGACY},                  // 1: requested
        {LEGACY, all, std::nullopt, {tr}, LEGACY},            // 2: default legacy with a legacy manager
        {LEGACY, {BECH32, BECH32M}, std::nullopt, {tr}, BECH32}, // 2 does not apply: rules 3-10, here 9
        {BECH32M, all, std::nullopt, {tr}, BECH32M},          // 4
        {BECH32, all, std::nullopt, {tr}, BECH32},            // taproot recipients alone: 8
        {BECH32, all, std::nullopt, {wpkh, pkh}, BECH32},     // 5 before 7
        {BECH32M, all, std::nullopt, {sh}, P2SH_SEGWIT},      // 6
        {BECH32M, all, std::nullopt, {pkh}, LEGACY},          // 7
        {BECH32M, all, std::nullopt, {wsh}, BECH32M},         // 8: script-hash witness counts for nothing
        {BECH32M, {P2SH_SEGWIT, BECH32}, std::nullopt, {}, P2SH_SEGWIT}, // 9
        {BECH32, {}, std::nullopt, {pkh}, BECH32},            // 10
    };
    auto wallet{MakeDescriptorWallet()};
    std::map<OutputType, uint256> ids;
    // The ids are noted while the four change managers are active, because a deactivated one
    // cannot be found by type any more. It stays registered and can be activated again by its id.
    for (OutputType type : all) ids[type] = wallet->GetActiveKeyManager(type, true)->KeyManagerId();
    for (const Case& c : cases) {
        LOCK(wallet->m_wallet_mutex);
        // The rows share one wallet, so each of them sets the state of all four types instead of
        // building on the row before. Deactivating a manager that is already inactive changes
        // nothing.
        for (OutputType type : all) {
            const bool want{std::find(c.internal_types.begin(), c.internal_types.end(), type) != c.internal_types.end()};
            if (want) {
                wallet->ActivateKeyManager(ids[type], type, true);
            } else {
                wallet->DeactivateScriptPubKeyMan(ids[type], type, true);
            }
        }
        wallet->m_addresstype = c.default_type;
        EXPECT_EQ(wallet->ChooseChangeOutputType(c.requested, c.recipients), c.expected)
            << OutputTypeName(c.default_type) << " " << c.recipients.size();
    }
}

// Passes when GetDebit throws the money-range error with exactly this text. Returning an amount is
// a failure, so a sum that wrapped into a plausible number is noticed. The helper takes the wallet
// lock itself.
void ExpectDebitOutOfRange(const CWallet& wallet, const CTransaction& tx)
{
    LOCK(wallet.m_wallet_mutex);
    try {
        (void)wallet.GetDebit(tx, ISMINE_ANY);
        ADD_FAILURE() << "no out-of-range error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "GetDebit: value out of range");
    }
}

TEST_F(WalletObjectTest, OwnershipAndDebit)
{
    auto wallet{MakeDescriptorWallet()};
    const std::string address{NewAddress(*wallet, OutputType::BECH32)};
    const CScript mine{ScriptOf(address)};
    const CScript foreign{DestinationToScript(FOREIGN_DEST)};
    EXPECT_EQ(wallet->IsMineScript(mine), ISMINE_SPENDABLE);
    EXPECT_EQ(wallet->IsMineDestination(DecodeAddress(address)), ISMINE_SPENDABLE);
    EXPECT_EQ(wallet->IsMineScript(foreign), ISMINE_NO);
    EXPECT_EQ(wallet->IsMineOutput(CTxOut{1, foreign}), ISMINE_NO);

    // Two received outputs of MAX_MONEY each: the debit of a transaction spending both
    // crosses the money range at the second input.
    CMutableTransaction big;
    big.vin.emplace_back(FOREIGN_OUTPOINT);
    big.vout.emplace_back(MAX_MONEY, mine);
    big.vout.emplace_back(MAX_MONEY, mine);
    big.vout.emplace_back(7, foreign);
    const CTransactionRef funding{MakeTransactionRef(big)};
    ASSERT_NE(wallet->AddToWallet(funding, WalletTxInMempool{}), nullptr);
    CMutableTransaction spend;
    // Outputs 0 and 1 of the funding are the wallet's, at MAX_MONEY each, and output 2 is foreign.
    // Input 0 gives exactly MAX_MONEY, which is still in range. Input 2 adds nothing, because a
    // foreign output is no debit. Input 1 brings the sum to twice MAX_MONEY, which is refused.
    spend.vin.emplace_back(COutPoint{funding->GetHash(), 0});
    EXPECT_EQ(wallet->GetDebit(CTransaction{spend}, ISMINE_ANY), MAX_MONEY);
    spend.vin.emplace_back(COutPoint{funding->GetHash(), 2});
    EXPECT_EQ(wallet->GetDebit(CTransaction{spend}, ISMINE_ANY), MAX_MONEY);
    spend.vin.emplace_back(COutPoint{funding->GetHash(), 1});
    ExpectDebitOutOfRange(*wallet, CTransaction{spend});
    // A record no chain checked, with outputs no 64-bit sum holds: refused before the sum wraps.
    for (const CAmount value : {std::numeric_limits<CAmount>::max(), std::numeric_limits<CAmount>::min()}) {
        SCOPED_TRACE(value);
        CMutableTransaction forged;
        forged.vin.emplace_back(COutPoint{funding->GetHash(), 2});
        forged.vout.emplace_back(value, mine);
        const CTransactionRef record{MakeTransactionRef(forged)};
        ASSERT_NE(wallet->AddToWallet(record, WalletTxInMempool{}), nullptr);
        CMutableTransaction spend_forged;
        spend_forged.vin.emplace_back(COutPoint{funding->GetHash(), 0});
        spend_forged.vin.emplace_back(COutPoint{record->GetHash(), 0});
        ExpectDebitOutOfRange(*wallet, CTransaction{spend_forged});
    }
    // An input naming an output beyond its parent's is not the wallet's.
    CMutableTransaction beyond;
    beyond.vin.emplace_back(COutPoint{funding->GetHash(), 9});
    // The parent is known but has four outputs at most three of which are...
    EXPECT_EQ(wallet->GetDebit(CTransaction{beyond}, ISMINE_ANY), 0);
    EXPECT_FALSE(wallet->HasOwnedInput(CTransaction{beyond}));
    EXPECT_TRUE(wallet->HasOwnedInput(CTransaction{spend}));
    // A watch-only filter does not count spendable outputs.
    spend.vin.resize(1);
    // One input is left, and its output is spendable. The filter asks for watch-only ones, so the
    // debit is 0 and not MAX_MONEY.
    EXPECT_EQ(wallet->GetDebit(CTransaction{spend}, ISMINE_WATCHED), 0);

    // The running sum is compared as an unsigned number: a negative amount (a damaged record) is
    // out of range at once.
    CMutableTransaction negative;
    // Spends an outpoint of its own, so this record does not conflict with the funding above.
    negative.vin.emplace_back(COutPoint{Txid::FromUint256(uint256::FromByte(0x44)), 0});
    negative.vout.emplace_back(-1, mine);
    negative.nLockTime = 1;
    const CTransactionRef negative_funding{MakeTransactionRef(negative)};
    ASSERT_NE(wallet->AddToWallet(negative_funding, WalletTxInMempool{}), nullptr);
    CMutableTransaction negative_spend;
    negative_spend.vin.emplace_back(COutPoint{negative_funding->GetHash(), 0});
    ExpectDebitOutOfRange(*wallet, CTransaction{negative_spend});
}

// One input of each output type, signed from the wallet's coins: every signature verifies under
// the Python signature-hash models.
TEST_F(WalletObjectTest, SignsItsOwnCoins)
{
    auto wallet{MakeDescriptorWallet()};
    CMutableTransaction spend;
    std::vector<CTxOut> spent;
    for (OutputType type : ALL_OUTPUT_TYPES) {
        const CScript mine{ScriptOf(NewAddress(*wallet, type))};
        // Each funding gets its own amount and lock time, so the four differ in more than their
        // scripts, and a signature made for another input's amount would not verify.
        const CTransactionRef funding{MakeSpend(FOREIGN_OUTPOINT, mine, 100000 + static_cast<int>(type), static_cast<uint32_t>(type))};
        ASSERT_NE(wallet->AddToWallet(funding, WalletTxInMempool{}), nullptr);
        spend.vin.emplace_back(funding->GetHash(), 0);
        // Kept in the order of the inputs. The model needs these outputs because segwit signatures
        // commit to the amount spent, and taproot signatures by default to the amounts and scripts
        // of all inputs.
        spent.push_back(funding->vout[0]);
    }
    // Four inputs of a little over 100000 each pay 300000, and the rest is the fee.
    spend.vout.emplace_back(300000, ScriptOf(NewAddress(*wallet, OutputType::BECH32)));
    const std::string all_ok{"0 ok p2pkh\n1 ok p2sh-p2wpkh\n2 ok p2wpkh\n3 ok p2tr\n"};

    // The same transaction through a PSBT that the wallet fills, signs and finalizes.
    PartiallySignedTransaction psbt;
    // The PSBT gets a copy, so spend itself is still unsigned when it is signed directly further
    // down.
    psbt.tx = spend;
    // A PSBT needs one entry for each input and output of its transaction, so both lists are sized
    // before the wallet fills them.
    psbt.inputs.resize(spend.vin.size());
    psbt.outputs.resize(spend.vout.size());
    bool complete{false};
    // The call returns an error when there is one, so a false result means success. Whether the
    // inputs are fully signed is told separately through complete.
    ASSERT_FALSE(wallet->FillTransactionPSBT(psbt, complete, SIGHASH_DEFAULT, /*sign=*/true));
    ASSERT_TRUE(complete);
    CMutableTransaction from_psbt;
    ASSERT_TRUE(FinalizeAndExtractPSBT(psbt, from_psbt));
    EXPECT_EQ(ModelSignatureCheck(from_psbt, spent), all_ok);

    {
        LOCK(wallet->m_wallet_mutex);
        ASSERT_TRUE(wallet->SignWithWalletCoins(spend));
    }
    // The direct way has to pass the same check as the PSBT way, since the two reach the
    // signatures through different calls.
    EXPECT_EQ(ModelSignatureCheck(spend, spent), all_ok);
    // A changed output invalidates every signature: the model is not a rubber stamp.
    CMutableTransaction tampered{spend};
    tampered.vout[0].nValue -= 1;
    EXPECT_EQ(ModelSignatureCheck(tampered, spent).find(" ok "), std::string::npos);
}

TEST_F(WalletObjectTest, SigningRefusesUnknownCoinsAndFillsPsbts)
{
    auto wallet{MakeDescriptorWallet()};
    const CScript mine{ScriptOf(NewAddress(*wallet, OutputType::BECH32))};
    const CTransactionRef funding{MakeSpend(FOREIGN_OUTPOINT, mine, 100000)};
    ASSERT_NE(wallet->AddToWallet(funding, WalletTxInMempool{}), nullptr);
    CMutableTransaction mixed{*MakeSpend(COutPoint{funding->GetHash(), 0}, mine, 1000)};
    // The wallet holds no transaction for this second input, so it knows neither the script nor
    // the amount it would sign for.
    mixed.vin.emplace_back(FOREIGN_OUTPOINT);
    {
        LOCK(wallet->m_wallet_mutex);
        EXPECT_FALSE(wallet->SignWithWalletCoins(mixed));
    }
    // The first input could have been signed. Its empty witness shows that the call looks up the
    // coins before it signs and does not leave the transaction half signed.
    EXPECT_TRUE(mixed.vin[0].scriptWitness.IsNull());

    PartiallySignedTransaction psbt;
    psbt.tx = CMutableTransaction{*MakeSpend(COutPoint{funding->GetHash(), 0}, mine, 90000)};
    psbt.inputs.resize(1);
    psbt.outputs.resize(1);
    bool complete{false};
    size_t n_signed{0};
    // Without signing, the wallet still adds what it knows, such as the key derivation paths
    // checked below, but the PSBT stays incomplete. The false result means that there was no
    // error.
    EXPECT_FALSE(wallet->FillTransactionPSBT(psbt, complete, SIGHASH_DEFAULT, /*sign=*/false, true, &n_signed));
    EXPECT_FALSE(complete);
    EXPECT_FALSE(psbt.inputs[0].bip32_derivs.empty());
    // The second pass works on the same PSBT, so signing has to get along with the fields that the
    // first pass filled in.
    EXPECT_FALSE(wallet->FillTransactionPSBT(psbt, complete, SIGHASH_DEFAULT, /*sign=*/true, true, &n_signed));
    EXPECT_TRUE(complete);
    EXPECT_EQ(n_signed, 1u);
    CMutableTransaction final_tx;
    ASSERT_TRUE(FinalizeAndExtractPSBT(psbt, final_tx));
    EXPECT_EQ(ModelSignatureCheck(final_tx, {funding->vout[0]}), "0 ok p2wpkh\n");
}

TEST_F(WalletObjectTest, SignsMessagesForOwnedAddressesOnly)
{
    auto wallet{MakeDescriptorWallet()};
    const std::string address{NewAddress(*wallet, OutputType::LEGACY)};
    const OutputDestination dest{DecodeAddress(address)};
    // The signing call takes a destination, and the legacy address has to decode to a key hash for
    // it, so any other kind ends the test here.
    const auto* pkhash{std::get_if<PKHash>(&dest)};
    ASSERT_NE(pkhash, nullptr);
    std::string sig;
    EXPECT_EQ(wallet->SignMessageWithFormat(MessageSignatureFormat::LEGACY, "hello", *pkhash, sig),
              SigningResult::NO_ERROR);
    EXPECT_EQ(VerifyTextMessage(address, sig, "hello"), MessageVerifyResult::VERIFIED);
    sig.clear();
    // No key of the wallet belongs to this hash. The signature was cleared before the call and has
    // to stay empty, so a caller cannot mistake an old one for a result.
    EXPECT_EQ(wallet->SignMessageWithFormat(MessageSignatureFormat::LEGACY, "hello", FOREIGN_DEST, sig),
              SigningResult::PRIVATE_KEY_NOT_AVAILABLE);
    EXPECT_TRUE(sig.empty());
    // The key is the wallet's own, but no external-signer manager holds the address, so there is
    // no device to show it on.
    EXPECT_EQ(util::ErrorString(wallet->ShowAddressOnSigner(*pkhash)).original,
              "There is no ScriptPubKeyManager for this address");
}

TEST_F(WalletObjectTest, EncryptLockUnlockAndChangePassphrase)
{
    auto wallet{MakeDescriptorWallet()};
    const std::string before{NewAddress(*wallet, OutputType::BECH32)};
    // Takes the plain key bytes of the managers before the encryption, to search the file for them
    // afterwards.
    std::vector<std::string> secrets;
    {
        LOCK(wallet->m_wallet_mutex);
        for (ScriptPubKeyMan* spkm : wallet->GetAllKeyManagers()) {
            auto* desc{dynamic_cast<DescriptorScriptPubKeyMan*>(spkm)};
            // The wallet lock is taken first and the manager's lock inside it. Code that takes
            // both should keep this order, or two threads could wait for each other.
            LOCK(desc->cs_descriptor_manager);
            for (const auto& [id, key] : desc->GetKeys()) secrets.emplace_back(key.begin(), key.end());
        }
    }
    // With an empty list the search at the end would pass without having looked for anything.
    ASSERT_FALSE(secrets.empty());
    int lock_signals{0};
    wallet->NotifyLockStatusChanged.connect([&](CWallet*) { ++lock_signals; });

    ASSERT_TRUE(wallet->EncryptWithPassphrase("correct horse"));
    EXPECT_GT(lock_signals, 0);
    EXPECT_TRUE(wallet->HasMasterKeys());
    EXPECT_TRUE(wallet->IsWalletLocked());
    // An encrypted wallet is not encrypted a second time; a new passphrase goes through
    // ChangePassphrase.
    EXPECT_FALSE(wallet->EncryptWithPassphrase("again"));
    // Encrypting a wallet that is not blank gives it fresh active managers.
    EXPECT_EQ(wallet->GetAllKeyManagers().size(), 16u);
    EXPECT_FALSE(wallet->UnlockWithPassphrase("wrong"));
    EXPECT_TRUE(wallet->IsWalletLocked());
    EXPECT_TRUE(wallet->UnlockWithPassphrase("correct horse"));
    EXPECT_FALSE(wallet->IsWalletLocked());
    EXPECT_TRUE(wallet->LockWallet());
    // Locking a wallet that is already locked succeeds and changes nothing.
    EXPECT_TRUE(wallet->LockWallet());

    EXPECT_FALSE(TookEffect(wallet->ChangePassphrase("wrong", "new one")));
    EXPECT_TRUE(TookEffect(wallet->ChangePassphrase("correct horse", "new one")));
    // The wallet was locked when the change was made, and changing the passphrase must not leave
    // it unlocked.
    EXPECT_TRUE(wallet->IsWalletLocked());
    EXPECT_FALSE(wallet->UnlockWithPassphrase("correct horse"));
    EXPECT_TRUE(wallet->UnlockWithPassphrase("new one"));
    // The count stored with the master key must not fall below the minimum, however slow the
    // machine is on which it was calibrated.
    EXPECT_GE(wallet->GetMasterKeys().begin()->second.nDeriveIterations, 25000u);

    // No plain secret of the earlier keys is left anywhere in the file.
    const fs::path file{m_dir / "w1" / "wallet.dat"};
    wallet = Reload(std::move(wallet));
    const std::string bytes{FileBytes(file)};
    // An empty read would contain no secret either, so the file has to have content for the search
    // to mean anything.
    ASSERT_FALSE(bytes.empty());
    for (const std::string& secret : secrets) EXPECT_EQ(bytes.find(secret), std::string::npos);
    EXPECT_TRUE(wallet->IsWalletLocked());
    EXPECT_FALSE(wallet->UnlockWithPassphrase("correct horse"));
    EXPECT_TRUE(wallet->UnlockWithPassphrase("new one"));
    // This address belongs to a manager from before the encryption. That manager is no longer
    // active, but its scripts still count as the wallet's own.
    EXPECT_EQ(wallet->IsMineScript(ScriptOf(before)), ISMINE_SPENDABLE);
}

TEST(WalletCalibration, MeanOfTwoEstimatesNeverBelowTheMinimum)
{
    using namespace std::chrono_literals;
    struct Case {
        std::chrono::nanoseconds first, second; // time of the trial run, then of the first estimate's run
        unsigned int expected;
    };
    // The rows follow from a target of 100 ms. In the third, 25000 rounds take 10 ms, which
    // suggests 25000 * 100 / 10 = 250000; those take 50 ms, which suggests 250000 * 100 / 50 =
    // 500000; the mean is 375000. In the last, the estimates 25000 and 8333 have a mean of about
    // 16666, so the minimum of 25000 is used.
    const std::vector<Case> cases{
        {250ms, 100ms, 25000},   // estimates 10000 and 10000: the minimum
        {10ms, 100ms, 250000},   // 250000 and 250000
        {10ms, 50ms, 375000},    // 250000 and 500000
        {50ms, 200ms, 37500},    // 50000 and 25000
        {100ms, 300ms, 25000},   // 25000 and 8333: the sum stays below twice the minimum
    };
    for (const Case& c : cases) {
        int call{0};
        // The post-increment is 0 in the first call, which selects the first time, and not 0 in
        // the second. Counting also shows that the calibration measures exactly twice.
        const unsigned int got{CalibrateDeriveIterations(25000, [&](unsigned int) { return call++ ? c.second : c.first; })};
        EXPECT_EQ(got, c.expected) << c.first.count();
        EXPECT_EQ(call, 2);
    }
}

TEST_F(WalletObjectTest, LegacyLockOnUnencryptedWalletIsRefused)
{
    CWallet wallet{nullptr, "x", std::make_unique<MockableDatabase>()};
    // Without a master key there is nothing that could unlock the wallet again, so locking is
    // refused instead of cutting it off from its keys.
    EXPECT_FALSE(wallet.LockWallet());
    EXPECT_FALSE(wallet.IsWalletLocked());
}

/** A descriptor wallet on a mock database whose n-th write from now on fails. */
TEST_F(WalletObjectTest, FailedEncryptionWritesLeaveTheWalletUnencrypted)
{
    // Before its commit, encryption writes the "mkey" record and then one encrypted key per
    // manager (eight managers of one key each): fail each of those nine writes in turn.
    for (int fail_at = 1; fail_at <= 9; ++fail_at) {
        auto owned{std::make_unique<MockableDatabase>()};
        MockableDatabase& db{*owned};
        CWallet wallet{nullptr, "m", std::move(owned)};
        SetUpTestSeedManagers(wallet);
        // Taken after the set-up, so it holds the plain keys and the records of the managers that
        // a failed encryption has to leave as they were.
        const auto records_before{db.m_records};
        // A fail_at of 1 refuses the master key record, and 9 refuses the key of the eighth
        // manager, when the other seven have been written already.
        const bool ok{EncryptWithFailingWrite(wallet, db, fail_at)};
        ASSERT_FALSE(ok) << fail_at;
        EXPECT_FALSE(wallet.HasMasterKeys()) << fail_at;
        EXPECT_FALSE(wallet.IsWalletLocked()) << fail_at;
        // The whole record map is compared, so neither a master key record nor an encrypted key of
        // the failed attempt may be left in it.
        EXPECT_EQ(db.m_records, records_before) << fail_at;
        // Still usable: it hands out addresses and can be encrypted afterwards.
        EXPECT_TRUE(wallet.NewReceivingDestination(OutputType::BECH32, ""));
        // The helper has made writes succeed again. Encrypting now shows that the failed attempt
        // left no master key in memory, since an encrypted wallet would refuse this call.
        EXPECT_TRUE(wallet.EncryptWithPassphrase("pw"));
        EXPECT_TRUE(wallet.UnlockWithPassphrase("pw"));
    }
}

TEST_F(WalletObjectTest, EncryptionWhoseTransactionFailsLeavesTheWalletUnencrypted)
{
    // Either the transaction cannot begin, before anything is written, or its commit is refused
    // after the writes went through. The two are told apart by their log lines.
    struct Case {
        bool fail_begin;
        std::string log;
    };
    const std::vector<Case> cases{
        {true, "Error: cannot begin a database transaction to encrypt the wallet"},
        {false, "Error: encrypting the wallet failed; the wallet stays unencrypted"},
    };
    for (const Case& c : cases) {
        auto owned{std::make_unique<MockableDatabase>()};
        MockableDatabase& db{*owned};
        CWallet wallet{nullptr, "t", std::move(owned)};
        SetUpTestSeedManagers(wallet);
        const auto records_before{db.m_records};
        (c.fail_begin ? db.m_fail_txn_begin : db.m_fail_txn_commit) = true;
        m_lines.clear();
        EXPECT_FALSE(wallet.EncryptWithPassphrase("pw")) << c.log;
        EXPECT_EQ(LinesWith("[t] " + c.log).size(), 1u) << c.log;
        EXPECT_FALSE(wallet.HasMasterKeys()) << c.log;
        EXPECT_FALSE(wallet.IsWalletLocked()) << c.log;
        // With a refused commit the writes had been accepted one by one, so equal records show
        // that they were taken back as a group.
        EXPECT_EQ(db.m_records, records_before) << c.log;
        // Both switches are cleared, whichever was set, so that the next attempt shows the wallet
        // can still be encrypted.
        db.m_fail_txn_begin = db.m_fail_txn_commit = false;
        EXPECT_TRUE(wallet.EncryptWithPassphrase("pw")) << c.log;
        EXPECT_TRUE(wallet.UnlockWithPassphrase("pw")) << c.log;
    }
}

TEST_F(WalletObjectTest, FailedPassphraseChangeKeepsTheOldOne)
{
    auto owned{std::make_unique<MockableDatabase>()};
    MockableDatabase& db{*owned};
    CWallet wallet{nullptr, "m", std::move(owned)};
    // Flagged blank, so the encryption makes no new managers and the master key record is what
    // this test is about.
    wallet.InitWalletFlags(WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_BLANK_WALLET);
    ASSERT_TRUE(wallet.EncryptWithPassphrase("old"));
    db.m_fail_write = [](const MockableDatabase::Bytes&) { return true; };
    // The old passphrase is right, so the failure comes from storing the new record. Memory has to
    // keep the old record as well, or the passphrase that works now would stop working after a
    // reload.
    EXPECT_EQ(wallet.ChangePassphrase("old", "new"), PassphraseOutcome::NOT_STORED);
    db.m_fail_write = [](const MockableDatabase::Bytes&) { return false; };
    EXPECT_TRUE(wallet.IsWalletLocked());
    EXPECT_FALSE(wallet.UnlockWithPassphrase("new"));
    EXPECT_TRUE(wallet.UnlockWithPassphrase("old"));
}

/** A blank wallet has no key manager to refuse a wrong master key, so a wrong passphrase whose decryption
 *  happens to end in valid padding (about one in 256) must still be refused. One derivation round per try
 *  keeps the many tries cheap. */
TEST_F(WalletObjectTest, WrongPassphrasesNeverUnlockABlankWallet)
{
    CWallet wallet{nullptr, "b", std::make_unique<MockableDatabase>()};
    wallet.InitWalletFlags(WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_BLANK_WALLET);
    CMasterKey record;
    // The record is put together by hand with a fixed salt and a single derivation round, so the
    // test gives the same result in each run and stays fast.
    record.salt.assign(WALLET_CRYPTO_SALT_SIZE, 0x5a);
    record.nDeriveIterations = 1;
    const CKeyingMaterial master_key(WALLET_CRYPTO_KEY_SIZE, 0x33);
    {
        PassphraseCrypter crypter;
        // The salt and the round count must be those stored in the record, or the passphrase
        // "right" would lead to another key and not open it.
        ASSERT_TRUE(crypter.DeriveKeyFromPassphrase("right", record.salt, 1, 0));
        ASSERT_TRUE(crypter.Encrypt(master_key, record.encrypted_key));
    }
    ASSERT_TRUE(wallet.LoadMasterKey(1, record));
    ASSERT_TRUE(wallet.UnlockWithPassphrase("right"));
    ASSERT_TRUE(wallet.LockWallet());
    int unlocked{0}, changed{0};
    // At about one valid padding in 256, 4096 wrong passphrases give about 16 of them, so a wallet
    // that relied on the padding alone would be unlocked here with near certainty.
    for (int i = 0; i < 4096; ++i) {
        const SecureString wrong{"wrong " + std::to_string(i)};
        unlocked += wallet.UnlockWithPassphrase(wrong);
        changed += TookEffect(wallet.ChangePassphrase(wrong, "new"));
        // One success is enough to fail the test, and a changed passphrase would make the
        // remaining tries meaningless.
        if (unlocked || changed) break;
    }
    EXPECT_EQ(unlocked, 0);
    EXPECT_EQ(changed, 0);
    EXPECT_TRUE(wallet.IsWalletLocked());
    // The many refusals must not have damaged the record: the right passphrase still opens it.
    EXPECT_TRUE(wallet.UnlockWithPassphrase("right"));
}

/** The passphrase is stretched without the wallet lock, for the records as they were read; a record
 *  changed before its key is tried is stretched again, so the unlock answers as it would after the
 *  change. */
TEST_F(WalletObjectTest, UnlockStretchesThePassphraseWithoutTheWalletLock)
{
    CWallet wallet{nullptr, "s", std::make_unique<MockableDatabase>()};
    wallet.InitWalletFlags(WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_BLANK_WALLET);
    ASSERT_TRUE(wallet.EncryptWithPassphrase("old"));
    std::vector<bool> free;
    ProbeWalletLockWhileStretching(wallet, free);
    EXPECT_TRUE(wallet.UnlockWithPassphrase("old"));
    // One entry means that the passphrase was stretched once, and its value true that another
    // thread could take the wallet lock meanwhile.
    EXPECT_EQ(free, std::vector<bool>{true});
    ASSERT_TRUE(wallet.LockWallet());

    // The passphrase changes while "old" is being stretched for the record it replaces.
    bool changed{false};
    // Takes the place of the probe and changes the passphrase in the middle of an unlock. The flag
    // limits this to one change, because stretching again for the new record runs the hook again.
    wallet.m_before_stretching = [&] {
        if (!changed) changed = TookEffect(wallet.ChangePassphrase("old", "new"));
    };
    // "old" was right for the record that was read first, but not for the one in force when the
    // key is tried, so the unlock must fail.
    EXPECT_FALSE(wallet.UnlockWithPassphrase("old"));
    EXPECT_TRUE(changed);
    EXPECT_TRUE(wallet.IsWalletLocked());
    EXPECT_TRUE(wallet.UnlockWithPassphrase("new"));
    // The hook refers to a local of this test, so it is taken off before that local is gone.
    wallet.m_before_stretching = nullptr;
}

TEST_F(WalletObjectTest, OrderRepair)
{
    struct Case {
        std::vector<std::pair<uint32_t, int64_t>> records; // time received, order position
        std::vector<int64_t> expected;
        int64_t next;
    };
    // In the first row the record of time 10 has no position (-1). It is the oldest and takes 0,
    // which pushes the others to 1 and 2, and the next free position is 3. The second row has
    // nothing to repair, so 4 and 0 stay and the next is 5. In the third the times 10, 20 and 30
    // get 0, 1 and 2, which reads 2, 0, 1 in the order of the records.
    const std::vector<Case> cases{
        {{{10, -1}, {20, 0}, {30, 1}}, {0, 1, 2}, 3},
        {{{10, 4}, {20, 0}}, {4, 0}, 5},
        {{{30, -1}, {10, -1}, {20, -1}}, {2, 0, 1}, 3},
        {{}, {}, 0},
    };
    for (const Case& c : cases) {
        auto owned{std::make_unique<MockableDatabase>()};
        MockableDatabase& db{*owned};
        CWallet wallet{nullptr, "o", std::move(owned)};
        std::vector<uint256> ids;
        uint32_t n{0};
        for (const auto& [time, pos] : c.records) {
            // The counter goes into the lock time, so records that are otherwise the same get
            // different txids.
            const CTransactionRef tx{MakeSpend(FOREIGN_OUTPOINT, CScript{}, 1, n++)};
            ids.push_back(tx->GetHash().ToUint256());
            ASSERT_TRUE(wallet.InsertLoadedRecord(ids.back(), [&, time, pos](CWalletTx& wtx, bool) {
                wtx.tx = tx;
                wtx.m_time_received = time;
                wtx.m_order_pos = pos;
                return true;
            }));
        }
        EXPECT_EQ(wallet.RenumberTransactionOrder(), WalletLoadResult::RESULT_OK);
        LOCK(wallet.m_wallet_mutex);
        for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(wallet.GetWalletTx(ids[i])->m_order_pos, c.expected[i]);
        // Starts at a value that no case expects, so a read that leaves it untouched cannot pass
        // as a result.
        int64_t stored{-2};
        // Reads the counter from the database and not from the wallet, because the next start
        // takes the position for new transactions from there.
        EXPECT_TRUE(db.CreateBatch()->Read(DBKeys::ORDERPOSNEXT, stored));
        EXPECT_EQ(stored, c.next);
        // A renumbered record leaves the order list when it is removed, although its entry there
        // keeps the position it was loaded with.
        if (ids.empty()) continue;
        ASSERT_TRUE(wallet.RemoveTxs({ids.front()}));
        std::vector<uint256> rest{wallet.ListTransactionsInOrder()};
        // Both lists are sorted because just their members matter here: the removed txid has to be
        // gone and the others still listed.
        std::sort(rest.begin(), rest.end());
        std::vector<uint256> expected_rest{ids.begin() + 1, ids.end()};
        std::sort(expected_rest.begin(), expected_rest.end());
        EXPECT_EQ(rest, expected_rest);
    }
}

} // namespace
} // namespace wallet
