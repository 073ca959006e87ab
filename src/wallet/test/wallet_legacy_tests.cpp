// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The wallet object with its legacy key manager: registry, loading from Python-made files,
// round trips, ownership, the used-address forms, signing and encryption.

#include <common/signmessage.h>
#include <crypto/hex_base.h>
#include <key_io.h>
#include <psbt_signing.h>
#include <script/script.h>
#include <script/solver.h>
#include <util/strencodings.h>
#include <wallet/test/mock_db.h>
#include <wallet/test/spkm_util.h>
#include <wallet/test/util.h>
#include <wallet/receive.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>
#include <wallet/walletload.h>

#include <gtest/gtest.h>

#include <sstream>

namespace wallet {
namespace {

// Drives a wallet through set-up, loading, saving and encryption, and compares what it reports
// with outside evidence: listings and signature checks from the Python helpers, log lines, and the
// raw bytes of the wallet files. Most persistence checks follow one path: take keys or state from
// the live wallet, close or reload it, then ask the new object or a file reader the same
// questions. Failures that a real file cannot easily produce come from the in-memory
// MockableDatabase, which can refuse a chosen write. The fixture's m_dir and m_chain are shared by
// the tests that open files, so each of those uses a wallet name of its own.
const COutPoint FOREIGN_OUTPOINT{Txid::FromUint256(uint256::FromByte(9)), 1};

/** "kind internal index type" → address, and the other lines of the model's address listing. */
std::map<std::string, std::string> PythonLegacyAddresses()
{
    // Keys may hold spaces themselves, so a line is split at its last one: "key 0 1 legacy X" is
    // stored under "key 0 1 legacy" with the value X. If two lines have the same key, the later
    // value replaces the earlier one.
    std::map<std::string, std::string> out;
    std::istringstream lines{WalletFiles({"addresses"})};
    std::string line;
    while (std::getline(lines, line)) {
        const size_t last{line.rfind(' ')};
        out[line.substr(0, last)] = line.substr(last + 1);
    }
    return out;
}

using LegacyWalletTest = WalletFixture;

// Uses up one receiving address with an empty label, so two calls are not interchangeable and
// their order matters to the pool tests. A failure is reported with the wallet's own error text
// and yields an empty string. The check is an EXPECT because an ASSERT cannot be used in a
// function that returns a value.
std::string NewAddress(CWallet& wallet, OutputType type)
{
    auto dest{wallet.NewReceivingDestination(type, "")};
    EXPECT_TRUE(dest) << util::ErrorString(dest).original;
    return dest ? DestinationToAddress(*dest) : "";
}

CScript ScriptOf(const std::string& address) { return DestinationToScript(DecodeAddress(address)); }

/** A bech32m database name that the read-only Berkeley DB reader reports. */
class ReadOnlyFormatDatabase : public MockableDatabase
{
public:
    // The reported name is the sole difference from the ordinary in-memory database. Whatever the
    // wallet does differently with this one, it therefore decides from the format name and not
    // from a refused write.
    std::string FormatName() const override { return "bdb_ro"; }
};

TEST_F(LegacyWalletTest, RegistryHoldsOneManagerForThreeTypes)
{
    // No chain and no LoadWallet here: the registry is filled by the set-up call alone, so
    // whatever is found below was put there by it.
    CWallet wallet{nullptr, "r", std::make_unique<MockableDatabase>()};
    wallet.SetupLegacyKeyManager();
    ASSERT_EQ(wallet.GetActiveKeyManagers().size(), 1u);
    ScriptPubKeyMan* legacy{*wallet.GetActiveKeyManagers().begin()};
    EXPECT_EQ(legacy, wallet.GetLegacyKeyManager());
    EXPECT_EQ(legacy, wallet.GetLegacyKeyData());
    // The legacy manager has the fixed id uint256::ONE, so it can be looked up by id without
    // reading anything from the wallet.
    EXPECT_EQ(legacy->KeyManagerId(), uint256::ONE);
    EXPECT_EQ(wallet.FindKeyManagerById(uint256::ONE), legacy);
    for (OutputType type : {OutputType::LEGACY, OutputType::P2SH_SEGWIT, OutputType::BECH32}) {
        EXPECT_EQ(wallet.GetActiveKeyManager(type, false), legacy);
        EXPECT_EQ(wallet.GetActiveKeyManager(type, true), legacy);
    }
    // The manager makes no taproot outputs, so both bech32m slots stay empty. A caller that asks
    // for the active manager of a type has to cope with null.
    EXPECT_EQ(wallet.GetActiveKeyManager(OutputType::BECH32M, false), nullptr);
    EXPECT_EQ(wallet.GetActiveKeyManager(OutputType::BECH32M, true), nullptr);
    // One manager serves receiving and change alike, so "internal or not" has no answer for it.
    // The result is an empty optional, which must not be read as false.
    EXPECT_FALSE(wallet.IsInternalScriptPubKeyMan(legacy).has_value());
    // A second set-up changes nothing.
    wallet.SetupLegacyKeyManager();
    EXPECT_EQ(wallet.GetAllKeyManagers().size(), 1u);
    EXPECT_EQ(wallet.GetLegacyKeyManager(), legacy);

    // A read-only file gets key data that makes no keys.
    CWallet read_only{nullptr, "ro", std::make_unique<ReadOnlyFormatDatabase>()};
    // The order of the three calls matters: the data object exists first, and yet neither the
    // plain getter nor the creating one returns a manager afterwards. Legacy key data and a legacy
    // key manager are thus separate answers, and code that needs new keys must test the second.
    EXPECT_NE(read_only.GetOrCreateLegacyKeyData(), nullptr);
    EXPECT_EQ(read_only.GetLegacyKeyManager(), nullptr);
    EXPECT_EQ(read_only.GetOrCreateLegacyKeyManager(), nullptr);

    // A descriptor wallet never gets one.
    CWallet desc{nullptr, "d", std::make_unique<MockableDatabase>()};
    desc.InitWalletFlags(WALLET_FLAG_DESCRIPTORS);
    EXPECT_EQ(desc.GetOrCreateLegacyKeyData(), nullptr);
    EXPECT_TRUE(desc.GetAllKeyManagers().empty());
    // Importing scripts needs legacy key data to put them in. A descriptor wallet has none, so the
    // import reports failure instead of creating it on the way.
    EXPECT_FALSE(desc.AddImportedScripts(std::set<CScript>{CScript{} << OP_1}, 1));
}

TEST_F(LegacyWalletTest, PoolAggregatesOverTheLegacyManager)
{
    CWallet empty{nullptr, "e", std::make_unique<MockableDatabase>()};
    // With no managers there is no pool time to report, and "all managers are HD" is false here,
    // although a plain loop over an empty set would give true.
    EXPECT_FALSE(empty.OldestKeyPoolTime().has_value());
    EXPECT_FALSE(empty.AllKeyManagersHD());

    auto wallet{MakeLegacyWallet()};
    EXPECT_EQ(wallet->ExternalKeyPoolSize(), static_cast<unsigned int>(KEYPOOL_TARGET));
    // External and internal keys have a pool each, both filled to the target, hence twice the
    // target in total. The external size counts the receiving half alone.
    EXPECT_EQ(wallet->GetTotalKeyPoolSize(), static_cast<unsigned int>(2 * KEYPOOL_TARGET));
    EXPECT_TRUE(wallet->AllKeyManagersHD());
    const std::optional<int64_t> oldest{wallet->OldestKeyPoolTime()};
    ASSERT_TRUE(oldest.has_value());
    EXPECT_GT(*oldest, 0);
    // The argument is the wanted size of the pool, not a number of keys to add: asking for the
    // target plus 2 makes the external pool grow by 2.
    EXPECT_TRUE(wallet->TopUpAllKeyManagers(KEYPOOL_TARGET + 2));
    EXPECT_EQ(wallet->ExternalKeyPoolSize(), static_cast<unsigned int>(KEYPOOL_TARGET + 2));

    // Descriptor managers report no oldest pool time.
    auto desc{MakeDescriptorWallet("desc")};
    EXPECT_FALSE(desc->OldestKeyPoolTime().has_value());
}

TEST_F(LegacyWalletTest, PythonLegacyWalletLoadsWithItsKeysScriptsAndPool)
{
    const auto python{PythonLegacyAddresses()};
    auto wallet{PythonWallet("legacy")};
    ASSERT_EQ(wallet->LoadWallet(), WalletLoadResult::RESULT_OK);
    EXPECT_EQ(LinesWith("Legacy Wallet Keys: 4 plaintext, 0 encrypted, 4 w/ metadata, 4 total.").size(), 1u);
    EXPECT_TRUE(wallet->IsLegacy());
    EXPECT_EQ(wallet->GetVersion(), WALLET_VERSION_LATEST);
    LegacyScriptPubKeyMan* legacy{wallet->GetLegacyKeyManager()};
    ASSERT_NE(legacy, nullptr);
    const CKeyID seed{legacy->GetActiveHDChain().seed_id};
    EXPECT_EQ(HexStrOf(std::span{seed.begin(), seed.end()}), python.at("seed"));
    // One pool entry of each kind is in the file, with pool indexes 1 and 2. These number the pool
    // entries and are not the derivation indexes: the external entry turns out below to be key "0
    // 1", the internal one key "1 0".
    EXPECT_EQ(legacy->ExternalPoolIndexes(), (std::set<int64_t>{1}));
    EXPECT_EQ(legacy->InternalPoolIndexes(), (std::set<int64_t>{2}));
    {
        LOCK(wallet->m_wallet_mutex);
        // The two digits are the internal flag and the index in that chain, so "1 0" is the first
        // change key. Each of the three keys is looked up in three address forms, which makes nine
        // scripts that must all be spendable.
        for (const char* key : {"0 0", "0 1", "1 0"}) {
            for (const char* kind : {"legacy", "p2sh-segwit", "bech32"}) {
                const std::string address{python.at(std::string{"key "} + key + " " + kind)};
                EXPECT_EQ(wallet->IsMineScript(ScriptOf(address)), ISMINE_SPENDABLE) << address;
            }
        }
        // A watched script gives its own ownership value, apart from both spendable and foreign.
        // The redeem script counts as spendable through its P2SH address, and an unrelated script
        // such as a bare OP_1 is not the wallet's.
        EXPECT_EQ(wallet->IsMineScript(ScriptOf(python.at("watch legacy"))), ISMINE_WATCHED);
        EXPECT_EQ(wallet->IsMineScript(ScriptOf(python.at("redeem p2sh"))), ISMINE_SPENDABLE);
        EXPECT_EQ(wallet->IsMineScript(CScript{} << OP_1), ISMINE_NO);
    }
    const auto entry{wallet->LookupAddressBookEntry(DecodeAddress(python.at("key 0 0 legacy")))};
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->GetLabel(), "first");
    // The pool hands out its oldest keys first: the ones Python put there.
    EXPECT_EQ(NewAddress(*wallet, OutputType::LEGACY), python.at("key 0 1 legacy"));
    auto change{wallet->NewChangeDestination(OutputType::BECH32)};
    ASSERT_TRUE(change);
    EXPECT_EQ(DestinationToAddress(*change), python.at("key 1 0 bech32"));
    // Every key has metadata: the first key time is the earliest of them.
    EXPECT_EQ(legacy->FirstKeyTime(), 1600000000);
}

TEST_F(LegacyWalletTest, DamagedLegacyRecordsGiveLoadResults)
{
    // Each entry names a file, the load result it must give and a text to go with it, empty where
    // none is checked. Damage to key records makes the load fail as corrupt, while bad key
    // metadata is noncritical because the keys themselves are intact. A missing or zero check
    // value is accepted. The path cases turn on the hardened bit 0x80000000: at index 1 the values
    // 0x80000000 and 0x80000001 stand for the external and internal chain, so 0x80000002 is
    // refused.
    const std::vector<PythonLoadCase> cases{
        {"legacy-hdchain-short", WalletLoadResult::RESULT_CORRUPT, ""},
        {"legacy-key-bad-pubkey", WalletLoadResult::RESULT_CORRUPT, "Error reading wallet database: CPubKey corrupt"},
        {"legacy-key-bad-check", WalletLoadResult::RESULT_CORRUPT,
         "Error reading wallet database: CPubKey/CPrivKey corrupt"},
        {"legacy-key-bad-der", WalletLoadResult::RESULT_CORRUPT, "Error reading wallet database: CPrivKey corrupt"},
        {"legacy-key-no-check", WalletLoadResult::RESULT_OK, "Legacy Wallet Keys: 4 plaintext"},
        {"legacy-key-zero-check", WalletLoadResult::RESULT_OK, "Legacy Wallet Keys: 4 plaintext"},
        {"legacy-ckey-bad-pubkey", WalletLoadResult::RESULT_CORRUPT, "Error reading wallet database: CPubKey corrupt"},
        {"legacy-ckey-bad-check", WalletLoadResult::RESULT_CORRUPT, "Error reading wallet database: Encrypted key corrupt"},
        {"legacy-ckey-beside-plain", WalletLoadResult::RESULT_CORRUPT,
         "Error reading wallet database: LegacyDataSPKM::LoadCryptedKey failed"},
        {"legacy-ckey-version-50000", WalletLoadResult::RESULT_NEEDS_REWRITE,
         "Legacy Wallet Keys: 0 plaintext, 4 encrypted, 4 w/ metadata, 4 total."},
        {"legacy-plain-version-50000", WalletLoadResult::RESULT_OK, ""},
        {"legacy-keymeta-bad-keypath", WalletLoadResult::RESULT_NONCRITICAL,
         "Error reading wallet database: keymeta with invalid HD keypath"},
        {"legacy-keymeta-two-steps", WalletLoadResult::RESULT_NONCRITICAL,
         "Error reading wallet database: keymeta found with unexpected path"},
        {"legacy-keymeta-index0", WalletLoadResult::RESULT_NONCRITICAL,
         "Unexpected path index of 0x80000001 (expected 0x80000000) for the element at index 0"},
        {"legacy-keymeta-index1", WalletLoadResult::RESULT_NONCRITICAL,
         "Unexpected path index of 0x80000002 (expected 0x80000000 or 0x80000001) for the element at index 1"},
        {"legacy-keymeta-index2", WalletLoadResult::RESULT_NONCRITICAL,
         "Unexpected path index of 0x00000003 (expected to be greater than or equal to 0x80000000)"},
        {"legacy-defaultkey-bad", WalletLoadResult::RESULT_CORRUPT, "Error reading wallet database: Default Key corrupt"},
        {"legacy-defaultkey-short", WalletLoadResult::RESULT_CORRUPT, ""},
        {"legacy-wkey", WalletLoadResult::RESULT_LOAD_FAILED, "Found unsupported 'wkey' record, try loading with version 0.18"},
        {"legacy-cscript-short", WalletLoadResult::RESULT_CORRUPT, "Error loading the wallet"},
        {"legacy-pool-short", WalletLoadResult::RESULT_CORRUPT, "Error loading the wallet"},
        {"legacy-pool-old", WalletLoadResult::RESULT_OK, ""},
    };
    for (const PythonLoadCase& c : cases) {
        auto wallet{LoadPythonCase(c)};
        // Nothing about the damage is hidden: a summary line appears only up to minor errors.
        EXPECT_EQ(LinesWith("Legacy Wallet Keys:").empty(), c.result > WalletLoadResult::RESULT_NONCRITICAL &&
                                                             c.result != WalletLoadResult::RESULT_NEEDS_REWRITE)
            << c.name;
        // Only the file with plain keys beside encrypted ones breaks the store's check.
        EXPECT_EQ(LinesWith("Internal bug detected: mapKeys.empty()").size(), c.name == "legacy-ckey-beside-plain")
            << c.name;
    }
}

TEST_F(LegacyWalletTest, AFileWhoseStatementsDoNotPrepareIsCorrupt)
{
    // The load has to turn a failing SQL statement into a result instead of letting the error
    // escape. The detail after the colon is left open; the wallet's name in front of it is
    // checked.
    auto wallet{PythonWallet("renamed-column")};
    EXPECT_EQ(wallet->LoadWallet(), WalletLoadResult::RESULT_CORRUPT);
    EXPECT_FALSE(LinesWith("[renamed-column] Error loading the wallet: ").empty());
}

TEST_F(LegacyWalletTest, KeyMetadataRecoversInactiveChains)
{
    auto wallet{PythonWallet("legacy-inactive-chains")};
    ASSERT_EQ(wallet->LoadWallet(), WalletLoadResult::RESULT_OK);
    LegacyScriptPubKeyMan* legacy{wallet->GetLegacyKeyManager()};
    ASSERT_NE(legacy, nullptr);
    const auto python{PythonLegacyAddresses()};
    // Copies the bytes in the order of the hex text, with no reversal. This matches HexStrOf over
    // the id's bytes, the form in which the seed is compared elsewhere in this file.
    const auto seed_of{[](const std::string& hex) {
        CKeyID id;
        const auto bytes{HexToBytes(hex)};
        EXPECT_EQ(bytes.size(), id.size());
        std::copy(bytes.begin(), bytes.end(), id.begin());
        return id;
    }};
    // Indexes 7' internal and 3' external of one seed; a seed record ("s") of another.
    const auto other{legacy->InactiveHDChain(seed_of(python.at("other-seed")))};
    ASSERT_TRUE(other);
    EXPECT_EQ(other->nVersion, HDChainState::VERSION_HD_CHAIN_SPLIT);
    // The counters hold the next index to derive, one above the highest seen in the metadata:
    // internal index 7 gives 8 and external index 3 gives 4. A lower value would make the chain
    // derive keys it has already made.
    EXPECT_EQ(other->nInternalChainCounter, 8u);
    EXPECT_EQ(other->nExternalChainCounter, 4u);
    const auto seed_only{legacy->InactiveHDChain(seed_of(python.at("seed-record")))};
    ASSERT_TRUE(seed_only);
    // With nothing but a seed record there is no sign of a separate change chain, so the recovered
    // chain has the base version, and its internal counter stays at 0.
    EXPECT_EQ(seed_only->nVersion, HDChainState::VERSION_HD_BASE);
    EXPECT_EQ(seed_only->nExternalChainCounter, 1u);
    EXPECT_EQ(seed_only->nInternalChainCounter, 0u);
    // The active seed has metadata as well but must not be listed among the inactive chains, or
    // the same chain would be tracked twice.
    EXPECT_FALSE(legacy->InactiveHDChain(legacy->GetActiveHDChain().seed_id));
}

TEST_F(LegacyWalletTest, MissingMetadataMakesTheBirthTimeTheEarliest)
{
    for (const char* name : {"legacy-no-metadata", "legacy-watchs-zero"}) {
        auto wallet{PythonWallet(name)};
        ASSERT_EQ(wallet->LoadWallet(), WalletLoadResult::RESULT_OK) << name;
        // A first key time of 1, one second after the epoch, stands for "unknown". Any later guess
        // could make a rescan start after a payment that belongs to the wallet.
        EXPECT_EQ(wallet->GetLegacyKeyManager()->FirstKeyTime(), 1) << name;
    }
    auto wallet{PythonWallet("legacy-watchs-zero")};
    ASSERT_EQ(wallet->LoadWallet(), WalletLoadResult::RESULT_OK);
    LOCK(wallet->m_wallet_mutex);
    // The same script is watched in the undamaged legacy file. Here its record does not make it
    // the wallet's, yet the load still returns RESULT_OK.
    EXPECT_EQ(wallet->IsMineScript(ScriptOf(PythonLegacyAddresses().at("watch legacy"))), ISMINE_NO);
}

/** What a reload must keep of a legacy wallet, member by member. */
struct LegacyState {
    uint64_t flags;
    int version;
    int64_t birth_time;
    std::set<CKeyID> keys;
    // Holds an optional for every key, so a key without metadata is recorded as such, and a
    // metadata record that gets lost in a reload shows up as a difference.
    std::map<CKeyID, std::optional<KeyMetadataRecord>> metadata;
    std::set<int64_t> external_pool, internal_pool, pre_split_pool;
    CKeyID seed;
    uint32_t external_counter, internal_counter;
    // A vector and not a map, so the order in which entries are visited is part of the comparison.
    // The same goes for the locked outputs and the transactions below.
    std::vector<std::tuple<std::string, std::string, std::optional<AddressPurpose>>> address_book;
    std::vector<COutPoint> locked;
    std::vector<uint256> txs;
    std::map<std::string, OwnershipType> ownership;
    bool have_watch_only;
};

// Takes the whole snapshot under one hold of the wallet mutex, so that its parts belong to the
// same moment. The wallet must have a legacy key manager, since the pointer is dereferenced
// without a check. Ownership is recorded just for the addresses passed in, so the calls before and
// after a reload need the same list.
LegacyState StateOf(CWallet& wallet, const std::vector<std::string>& addresses)
{
    LegacyState s;
    LOCK(wallet.m_wallet_mutex);
    const LegacyScriptPubKeyMan& legacy{*wallet.GetLegacyKeyManager()};
    s.flags = wallet.GetWalletFlags();
    s.version = wallet.GetVersion();
    s.birth_time = legacy.FirstKeyTime();
    s.keys = legacy.ListKeyIds();
    for (const CKeyID& id : s.keys) s.metadata[id] = legacy.KeyMetadata(id);
    s.external_pool = legacy.ExternalPoolIndexes();
    s.internal_pool = legacy.InternalPoolIndexes();
    s.pre_split_pool = legacy.PreSplitPoolIndexes();
    const HDChainState chain{legacy.GetActiveHDChain()};
    s.seed = chain.seed_id;
    s.external_counter = chain.nExternalChainCounter;
    s.internal_counter = chain.nInternalChainCounter;
    // The unnamed bool of the visitor is left out of the snapshot; destination, label and purpose
    // are what the comparison covers.
    wallet.VisitAddressBook([&](const OutputDestination& dest, const std::string& label, bool, const auto& purpose) {
        s.address_book.emplace_back(DestinationToAddress(dest), label, purpose);
    });
    wallet.ListLockedOutputs(s.locked);
    s.txs = wallet.ListTransactionsInOrder();
    for (const std::string& address : addresses) s.ownership[address] = wallet.IsMineScript(ScriptOf(address));
    s.have_watch_only = legacy.HasWatchOnlyScripts();
    return s;
}

TEST_F(LegacyWalletTest, RoundTripKeepsEveryMember)
{
    auto wallet{MakeLegacyWallet()};
    std::vector<std::string> addresses;
    // The order of this list matters further down. Positions 0 to 2 are the legacy, nested and
    // bech32 receiving addresses, 3 is the change address, 4 the imported key, 5 the redeem script
    // and 6 the watched one, which must stay last.
    for (OutputType type : LegacyWalletOutputTypes) addresses.push_back(NewAddress(*wallet, type));
    auto change{wallet->NewChangeDestination(OutputType::BECH32)};
    ASSERT_TRUE(change);
    addresses.push_back(DestinationToAddress(*change));
    // An imported key, a watched script and a redeem script beside the HD keys.
    const CKey imported{CreateRandomPrivateKey(true)};
    // The private key is a temporary and gone after this statement, so the wallet can do no more
    // than watch the script.
    const CScript watched{DestinationToScript(PKHash{CreateRandomPrivateKey(true).DerivePublicKey()})};
    // A one-of-one multisig of the imported key. Since the wallet gets that key too, the P2SH
    // address of the script has to count as spendable and not merely as watched.
    const CScript redeem{BuildMultisigScript(1, {imported.DerivePublicKey()}, /*sort=*/false)};
    {
        LOCK(wallet->m_wallet_mutex);
        ASSERT_TRUE(wallet->AddImportedPrivKeys({{imported.DerivePublicKey().GetKeyId(), imported}}, 1500000000));
        ASSERT_TRUE(wallet->AddImportedScripts({redeem}, 1500000000));
        // The oldest of the three import times. The wallet's birth time must drop to it,
        // 1400000000, although the HD keys are new and the other imports say 1500000000.
        ASSERT_TRUE(wallet->GetLegacyKeyManager()->AddWatchOnlyScript(watched, 1400000000));
    }
    addresses.push_back(DestinationToAddress(PKHash{imported.DerivePublicKey()}));
    addresses.push_back(DestinationToAddress(ScriptHash{redeem}));
    OutputDestination watched_dest;
    ASSERT_TRUE(ScriptToDestination(watched, watched_dest));
    addresses.push_back(DestinationToAddress(watched_dest));
    ASSERT_TRUE(wallet->SetAddressBookEntry(DecodeAddress(addresses[0]), "salary", AddressPurpose::RECEIVE));
    const CTransactionRef funding{MakeSpend(FOREIGN_OUTPOINT, ScriptOf(addresses[2]), 50000)};
    ASSERT_NE(wallet->AddToWallet(funding, WalletTxInMempool{}), nullptr);
    {
        WalletBatch batch{wallet->GetWalletDatabase()};
        // The lock is passed a batch so that it reaches the database and can be found after the
        // reload. The braces end the batch before the wallet is closed.
        ASSERT_TRUE(wallet->LockOutput(COutPoint{funding->GetHash(), 0}, &batch));
    }

    const LegacyState before{StateOf(*wallet, addresses)};
    // With seven addresses the loop covers positions 0 to 5 and stops short of the watched one,
    // which is checked by itself on the next line.
    for (size_t i = 0; i + 1 < addresses.size(); ++i) EXPECT_EQ(before.ownership.at(addresses[i]), ISMINE_SPENDABLE) << i;
    EXPECT_EQ(before.ownership.at(addresses.back()), ISMINE_WATCHED);
    EXPECT_TRUE(before.have_watch_only);
    EXPECT_EQ(before.birth_time, 1400000000);
    wallet = Reload(std::move(wallet));
    const LegacyState after{StateOf(*wallet, addresses)};
    // Loading upgrades the key metadata once and records that in the flags.
    EXPECT_EQ(after.flags, before.flags | WALLET_FLAG_KEY_ORIGIN_METADATA);
    EXPECT_EQ(after.version, before.version);
    EXPECT_EQ(after.birth_time, before.birth_time);
    EXPECT_EQ(after.keys, before.keys);
    EXPECT_TRUE(after.metadata == before.metadata);
    EXPECT_EQ(after.external_pool, before.external_pool);
    EXPECT_EQ(after.internal_pool, before.internal_pool);
    EXPECT_EQ(after.pre_split_pool, before.pre_split_pool);
    EXPECT_EQ(after.seed, before.seed);
    EXPECT_EQ(after.external_counter, before.external_counter);
    EXPECT_EQ(after.internal_counter, before.internal_counter);
    EXPECT_EQ(after.address_book, before.address_book);
    EXPECT_EQ(after.locked, before.locked);
    EXPECT_EQ(after.txs, before.txs);
    EXPECT_EQ(after.ownership, before.ownership);
    EXPECT_EQ(after.have_watch_only, before.have_watch_only);
    // A reloaded wallet goes on where it stopped.
    const std::string next{NewAddress(*wallet, OutputType::BECH32)};
    // Had the pool or the chain counters been lost, the reloaded wallet would hand out an address
    // it had already given away, and the count would not be 0.
    EXPECT_EQ(std::count(addresses.begin(), addresses.end(), next), 0);
}

/** The wallet's trusted spendable balance, computed from what it has kept. */
CAmount Trusted(const CWallet& wallet) { return ComputeWalletBalance(wallet).m_spendable_trusted; }

// A payment already recorded to a key that the HD chain derives only later counts once a top-up
// derives it, as it would after a reload.
TEST_F(LegacyWalletTest, ATopUpPastARecordedPaymentCountsIt)
{
    auto wallet{MakeLegacyWallet()};
    // The balance counts a confirmed payment by its depth below the last processed block. Both are
    // at height 100, which makes one confirmation.
    WITH_LOCK(wallet->m_wallet_mutex, wallet->SetLastBlockProcessed(100, uint256::ONE));
    const CScript near{ScriptOf(NewAddress(*wallet, OutputType::BECH32))};
    // A copy of the file has the same seed and chain counters: what it hands out after the
    // wallet's pool is where the wallet's own chain goes next.
    fs::create_directories(m_dir / "ahead");
    // The copy has to be made after `near` was handed out. Both wallets then go on from the same
    // place in the chain.
    ASSERT_TRUE(wallet->GetWalletDatabase().Backup(PathToUtf8String(m_dir / "ahead" / "wallet.dat")));
    auto ahead{OpenWallet("ahead")};
    ASSERT_EQ(ahead->LoadWallet(), WalletLoadResult::RESULT_OK);
    CScript far;
    // Only the last address is kept. It lies KEYPOOL_TARGET + 5 keys after `near`, beyond what the
    // wallet's own pool holds, as the ISMINE_NO check confirms, but within the later top-up to
    // KEYPOOL_TARGET + 10.
    for (int i = 0; i < KEYPOOL_TARGET + 5; ++i) far = ScriptOf(NewAddress(*ahead, OutputType::BECH32));
    ASSERT_EQ(WITH_LOCK(wallet->m_wallet_mutex, return wallet->IsMineScript(far)), ISMINE_NO);

    CMutableTransaction mtx{*MakeSpend(FOREIGN_OUTPOINT, near, 30'000)};
    mtx.vout.emplace_back(12'000, far);
    ASSERT_NE(wallet->AddToWallet(MakeTransactionRef(mtx), WalletTxConfirmed{uint256::ONE, 100, 0}), nullptr);
    // The transaction also pays 12'000 to `far`, which the wallet cannot recognise yet. Asking for
    // the balance here matters too: it lets the wallet store amounts that the top-up then has to
    // discard.
    EXPECT_EQ(Trusted(*wallet), 30'000);

    ASSERT_TRUE(wallet->TopUpAllKeyManagers(KEYPOOL_TARGET + 10));
    ASSERT_EQ(WITH_LOCK(wallet->m_wallet_mutex, return wallet->IsMineScript(far)), ISMINE_SPENDABLE);
    // 30'000 + 12'000. Amounts kept from the first balance query would still give 30'000.
    EXPECT_EQ(Trusted(*wallet), 42'000);
}

// Adding a recorded transaction again (as a rescan does) computes its amounts afresh, even when the
// record itself does not change: here a key imported without a reset of the amounts.
TEST_F(LegacyWalletTest, ATransactionAddedAgainComputesItsAmountsAfresh)
{
    auto wallet{MakeLegacyWallet()};
    WITH_LOCK(wallet->m_wallet_mutex, wallet->SetLastBlockProcessed(100, uint256::ONE));
    const CScript near{ScriptOf(NewAddress(*wallet, OutputType::BECH32))};
    const CKey imported{CreateRandomPrivateKey(true)};
    const CScript later{DestinationToScript(PKHash{imported.DerivePublicKey()})};
    CMutableTransaction mtx{*MakeSpend(FOREIGN_OUTPOINT, near, 30'000)};
    mtx.vout.emplace_back(7'000, later);
    const CTransactionRef tx{MakeTransactionRef(mtx)};
    const WalletTxConfirmed state{uint256::ONE, 100, 0};
    ASSERT_NE(wallet->AddToWallet(tx, state), nullptr);
    // The output of 7'000 is not counted yet because its key is still unknown to the wallet. This
    // query also makes the wallet work out amounts before the key arrives.
    EXPECT_EQ(Trusted(*wallet), 30'000);

    WITH_LOCK(wallet->m_wallet_mutex,
              ASSERT_TRUE(wallet->AddImportedPrivKeys({{imported.DerivePublicKey().GetKeyId(), imported}}, 1)));
    // Passes the very same transaction and state, so there is nothing new to record. The amounts
    // must be dropped all the same, and the balance becomes 30'000 + 7'000.
    ASSERT_NE(wallet->AddToWallet(tx, state), nullptr);
    // The transaction was added twice, yet one log line has nothing but spaces between hash and
    // state, so the log tells the two additions apart.
    EXPECT_EQ(LinesWith("AddToWallet " + tx->GetHash().ToString() + "   Confirmed").size(), 1u);
    EXPECT_EQ(Trusted(*wallet), 37'000);
}

TEST_F(LegacyWalletTest, UsedAddressFormsOfOneKey)
{
    auto wallet{MakeLegacyWallet()};
    const std::string pkh{NewAddress(*wallet, OutputType::LEGACY)};
    const CKeyID id{ToKeyID(std::get<PKHash>(DecodeAddress(pkh)))};
    const WitnessV0KeyHash witness{id};
    const ScriptHash nested{DestinationToScript(witness)};
    // All three forms come from one key hash: P2PKH, P2WPKH, and P2SH around the P2WPKH script.
    // Whoever spends from one of them reveals the same public key, so a mark on any form has to
    // count for the others.
    const std::vector<OutputDestination> forms{PKHash{id}, witness, nested};
    for (const OutputDestination& marked : forms) {
        WalletBatch batch{wallet->GetWalletDatabase()};
        // Clears the marks of the previous round first. Without this, the second and third rounds
        // would pass on the mark left by the first and prove nothing about their own form.
        for (const OutputDestination& dest : forms) ASSERT_TRUE(wallet->SetDestinationUsedMark(batch, dest, false));
        ASSERT_TRUE(wallet->SetDestinationUsedMark(batch, marked, true));
        LOCK(wallet->m_wallet_mutex);
        for (const OutputDestination& dest : forms) {
            EXPECT_TRUE(wallet->IsUsedScript(DestinationToScript(dest))) << DestinationToAddress(marked);
        }
    }
    // A bare multisig of the key has no destination and never counts as used.
    LOCK(wallet->m_wallet_mutex);
    CPubKey pubkey;
    ASSERT_TRUE(wallet->GetLegacyKeyManager()->GetPublicKey(id, pubkey));
    EXPECT_FALSE(wallet->IsUsedScript(BuildMultisigScript(1, {pubkey}, /*sort=*/false)));
    // Another key's forms are not touched.
    EXPECT_FALSE(wallet->IsUsedScript(ScriptOf(NewAddress(*wallet, OutputType::BECH32))));
}

TEST_F(LegacyWalletTest, SignaturesVerifyUnderThePythonModels)
{
    auto wallet{MakeLegacyWallet()};
    std::vector<CTxOut> spent;
    CMutableTransaction spend;
    for (OutputType type : LegacyWalletOutputTypes) {
        const CScript mine{ScriptOf(NewAddress(*wallet, type))};
        // The amount and the last argument vary with the type, so the three funding transactions
        // differ from one another and each input spends an output of its own.
        const CTransactionRef funding{MakeSpend(FOREIGN_OUTPOINT, mine, 100000 + static_cast<int>(type), static_cast<uint32_t>(type))};
        ASSERT_NE(wallet->AddToWallet(funding, WalletTxInMempool{}), nullptr);
        spend.vin.emplace_back(funding->GetHash(), 0);
        spent.push_back(funding->vout[0]);
    }
    spend.vout.emplace_back(250000, ScriptOf(NewAddress(*wallet, OutputType::BECH32)));
    // Copied before signing, because the transaction inside a PSBT must carry no signatures.
    // Taking it after SignWithWalletCoins would put signed inputs there.
    CMutableTransaction psbt_tx{spend};
    {
        LOCK(wallet->m_wallet_mutex);
        ASSERT_TRUE(wallet->SignWithWalletCoins(spend));
    }
    EXPECT_EQ(ModelSignatureCheck(spend, spent), "0 ok p2pkh\n1 ok p2sh-p2wpkh\n2 ok p2wpkh\n");

    PartiallySignedTransaction psbt;
    psbt.tx = psbt_tx;
    // The PSBT is put together by hand, so its input and output lists have to be sized to match
    // the transaction before the wallet fills them.
    psbt.inputs.resize(psbt_tx.vin.size());
    psbt.outputs.resize(psbt_tx.vout.size());
    bool complete{false};
    size_t n_signed{0};
    // Returns an error if there is one, so false means success. Whether every input is fully
    // signed is a separate answer, given through `complete`.
    ASSERT_FALSE(wallet->FillTransactionPSBT(psbt, complete, SIGHASH_ALL, /*sign=*/true, true, &n_signed));
    EXPECT_TRUE(complete);
    EXPECT_EQ(n_signed, 3u);
    CMutableTransaction final_tx;
    ASSERT_TRUE(FinalizeAndExtractPSBT(psbt, final_tx));
    EXPECT_EQ(ModelSignatureCheck(final_tx, spent), "0 ok p2pkh\n1 ok p2sh-p2wpkh\n2 ok p2wpkh\n");

    // Messages: the wallet signs for its own key hash only.
    const std::string address{NewAddress(*wallet, OutputType::LEGACY)};
    std::string sig;
    EXPECT_EQ(wallet->SignMessageWithFormat(MessageSignatureFormat::LEGACY, "hello", DecodeAddress(address), sig),
              SigningResult::NO_ERROR);
    EXPECT_EQ(VerifyTextMessage(address, sig, "hello"), MessageVerifyResult::VERIFIED);
    sig.clear();
    EXPECT_EQ(wallet->SignMessageWithFormat(MessageSignatureFormat::LEGACY, "hello", PKHash{}, sig),
              SigningResult::PRIVATE_KEY_NOT_AVAILABLE);
}

TEST_F(LegacyWalletTest, EncryptionRoundTripLeavesNoPlainSecret)
{
    auto wallet{MakeLegacyWallet("enc")};
    const std::string before{NewAddress(*wallet, OutputType::BECH32)};
    const CKeyID old_seed{wallet->GetLegacyKeyManager()->GetActiveHDChain().seed_id};
    std::vector<std::string> secrets;
    // The raw key bytes are copied while the wallet is still unencrypted; they are what the file
    // is searched for after encryption.
    for (const auto& [id, key] : wallet->GetLegacyKeyManager()->PlainKeys()) secrets.emplace_back(key.begin(), key.end());
    // Guards the search at the end: with an empty list it would pass without having looked for
    // anything.
    ASSERT_GT(secrets.size(), 2u);

    ASSERT_TRUE(wallet->EncryptWithPassphrase("correct horse"));
    EXPECT_TRUE(wallet->IsWalletLocked());
    EXPECT_TRUE(wallet->HasEncryptedKeys());
    // A wallet that already has encrypted keys refuses a second encryption. Another passphrase has
    // to go through ChangePassphrase.
    EXPECT_FALSE(wallet->EncryptWithPassphrase("again"));
    // Keys are made from a new seed once the wallet is encrypted.
    EXPECT_NE(wallet->GetLegacyKeyManager()->GetActiveHDChain().seed_id, old_seed);
    EXPECT_FALSE(wallet->UnlockWithPassphrase("wrong"));
    EXPECT_TRUE(wallet->IsWalletLocked());
    EXPECT_TRUE(wallet->UnlockWithPassphrase("correct horse"));
    EXPECT_TRUE(TookEffect(wallet->ChangePassphrase("correct horse", "new one")));
    // Changing the passphrase of an unlocked wallet leaves it unlocked, which is why it is locked
    // explicitly before the reload.
    EXPECT_FALSE(wallet->IsWalletLocked());
    ASSERT_TRUE(wallet->LockWallet());

    const fs::path file{m_dir / "enc" / "wallet.dat"};
    wallet = Reload(std::move(wallet));
    EXPECT_FALSE(LinesWith("[enc] Legacy Wallet Keys: 0 plaintext,").empty());
    const std::string bytes{FileBytes(file)};
    // An unreadable or empty file would contain none of the secrets either, so the search counts
    // only once there are bytes to look through.
    ASSERT_FALSE(bytes.empty());
    for (const std::string& secret : secrets) EXPECT_EQ(bytes.find(secret), std::string::npos);
    EXPECT_TRUE(wallet->IsWalletLocked());
    EXPECT_FALSE(wallet->UnlockWithPassphrase("correct horse"));
    ASSERT_TRUE(wallet->UnlockWithPassphrase("new one"));
    LOCK(wallet->m_wallet_mutex);
    // The address was made from the seed that encryption replaced. It must still be the wallet's
    // own, and signing below shows that its key can be decrypted and used.
    EXPECT_EQ(wallet->IsMineScript(ScriptOf(before)), ISMINE_SPENDABLE);
    // The old keys still sign once unlocked.
    const CTransactionRef funding{MakeSpend(FOREIGN_OUTPOINT, ScriptOf(before), 70000)};
    ASSERT_NE(wallet->AddToWallet(funding, WalletTxInMempool{}), nullptr);
    CMutableTransaction spend{*MakeSpend(COutPoint{funding->GetHash(), 0}, ScriptOf(before), 60000)};
    ASSERT_TRUE(wallet->SignWithWalletCoins(spend));
    EXPECT_EQ(ModelSignatureCheck(spend, {funding->vout[0]}), "0 ok p2wpkh\n");
}

/** Lines of the Python reader's listing of a closed wallet file that begin with `kind`. */
std::vector<std::string> PythonReads(const fs::path& file, const std::string& kind)
{
    std::vector<std::string> out;
    std::istringstream lines{WalletFiles({"read", PathToUtf8String(file)})};
    std::string line;
    while (std::getline(lines, line)) {
        // The space after `kind` and the match at position 0 keep similar record names apart:
        // "key" does not pick up "ckey" or "keymeta" lines. The kind and its space are cut off, so
        // "key ab check-ok" gives "ab check-ok".
        if (line.rfind(kind + " ", 0) == 0) out.push_back(line.substr(kind.size() + 1));
    }
    return out;
}

std::string HexOfId(const CKeyID& id) { return HexStrOf(std::span{id.begin(), id.end()}); }

TEST_F(LegacyWalletTest, FilesAreReadBackByThePythonReader)
{
    auto wallet{MakeLegacyWallet("read")};
    std::set<std::string> plain;
    for (const auto& [id, key] : wallet->GetLegacyKeyManager()->PlainKeys()) plain.insert(HexOfId(id) + " check-ok");
    const std::string seed{HexOfId(wallet->GetLegacyKeyManager()->GetActiveHDChain().seed_id)};
    const fs::path file{m_dir / "read" / "wallet.dat"};
    // Closes the file before Python opens it. Everything needed from the wallet, its key ids and
    // its seed, has been copied by now.
    wallet.reset();
    const auto keys{PythonReads(file, "key")};
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), plain);
    EXPECT_TRUE(PythonReads(file, "ckey").empty());
    EXPECT_EQ(PythonReads(file, "hdchain"), std::vector<std::string>{seed});
    EXPECT_EQ(PythonReads(file, "flags"), std::vector<std::string>{"0"});

    // Encrypted: every key is there once, encrypted and with a good check value, beside its
    // master key, and no plain key is left.
    wallet = OpenWallet("read");
    ASSERT_EQ(wallet->LoadWallet(), WalletLoadResult::RESULT_OK);
    ASSERT_TRUE(wallet->EncryptWithPassphrase("pw"));
    wallet.reset();
    EXPECT_TRUE(PythonReads(file, "key").empty());
    const auto crypted{PythonReads(file, "ckey")};
    // Looks up each old key by itself instead of comparing whole sets, because encryption also
    // makes keys from a new seed and the listing may hold more than `plain`. A count of 1 rules
    // out both a lost key and a duplicate.
    for (const std::string& entry : plain) EXPECT_EQ(std::count(crypted.begin(), crypted.end(), entry), 1) << entry;
    EXPECT_EQ(PythonReads(file, "mkey"), std::vector<std::string>{"1"});
}

TEST_F(LegacyWalletTest, FailedEncryptionWritesLeaveTheLegacyWalletUnencrypted)
{
    // Before its commit, encryption writes the "mkey" record and then, per key, its metadata and
    // its encrypted record: fail each of those writes in turn.
    for (int fail_at = 1;; ++fail_at) {
        // Every round needs a fresh wallet, since the previous one ends up encrypted. The
        // reference is taken before ownership moves into the wallet, so that the test can still
        // reach the records.
        auto owned{std::make_unique<MockableDatabase>()};
        MockableDatabase& db{*owned};
        CWallet wallet{nullptr, "m", std::move(owned)};
        // Has to be set before SetupKeyGeneration, which fills the pool. Two keys a side keep the
        // number of writes small, and with it the number of rounds.
        wallet.m_keypool_target = 2;
        {
            LOCK(wallet.m_wallet_mutex);
            wallet.RaiseMinVersion(WALLET_VERSION_LATEST, nullptr);
            wallet.SetupLegacyKeyManager();
            ASSERT_TRUE(wallet.GetLegacyKeyManager()->SetupKeyGeneration());
        }
        const auto keys_before{wallet.GetLegacyKeyManager()->PlainKeys()};
        // One write for the master key and two for each key. With five plain keys that is 1 + 2 *
        // 5 = 11, so rounds 1 to 11 each fail a different write and round 12 ends the loop. If
        // encryption starts to write more records before its commit, this count must follow, or
        // the added writes go untested.
        const int writes_before_commit{1 + 2 * static_cast<int>(keys_before.size())};
        if (fail_at > writes_before_commit) break;
        const auto records_before{db.m_records};
        const bool ok{EncryptWithFailingWrite(wallet, db, fail_at)};
        ASSERT_FALSE(ok) << fail_at;
        EXPECT_FALSE(wallet.HasMasterKeys()) << fail_at;
        EXPECT_FALSE(wallet.HasEncryptedKeys()) << fail_at;
        // Compares all records, so not even a single encrypted key or a leftover master key may
        // stay behind. A half-written set would leave the file with plain and encrypted keys side
        // by side, which is refused when loading.
        EXPECT_EQ(db.m_records, records_before) << fail_at;
        EXPECT_EQ(wallet.GetLegacyKeyManager()->PlainKeys().size(), keys_before.size()) << fail_at;
        // Still usable and still encryptable.
        EXPECT_TRUE(wallet.NewReceivingDestination(OutputType::BECH32, ""));
        // A second attempt must succeed, which requires that the failed one left no master key or
        // encrypted key in memory.
        EXPECT_TRUE(wallet.EncryptWithPassphrase("pw")) << fail_at;
        EXPECT_TRUE(wallet.UnlockWithPassphrase("pw")) << fail_at;
        EXPECT_TRUE(wallet.HasEncryptedKeys()) << fail_at;
    }
}

#ifdef USE_BDB
/** A new legacy wallet in a Berkeley DB file at `path`, its key generation set up; none (with the
 *  failed check reported) when that fails. */
std::unique_ptr<CWallet> NewBerkeleyDbWallet(interfaces::Chain* chain, const std::string& name, const fs::path& path)
{
    DatabaseOptions options;
    // Together with the format below, this asks for a new Berkeley DB file at the path, not for
    // one that happens to exist there.
    options.must_create = true;
    options.required_format = DatabaseFileFormat::Berkeley;
    DatabaseStatus status;
    bilingual_str error;
    auto wallet{std::make_unique<CWallet>(chain, name, OpenWalletDatabase(path, options, status, error))};
    EXPECT_EQ(wallet->GetWalletDatabase().FormatName(), "bdb") << error.original;
    // The check above only reports, since a function with a return value cannot use ASSERT. This
    // line does the stopping, and callers have to test the result for null.
    if (wallet->GetWalletDatabase().FormatName() != "bdb") return nullptr;
    // Set before the key generation further down, so that the pool is filled to the tests' size.
    wallet->m_keypool_target = KEYPOOL_TARGET;
    const WalletLoadResult loaded{wallet->LoadWallet()};
    EXPECT_EQ(loaded, WalletLoadResult::RESULT_OK);
    if (loaded != WalletLoadResult::RESULT_OK) return nullptr;
    // Declared outside the braces so that the mutex is released before the wallet is handed to the
    // caller or destroyed.
    bool set_up;
    {
        LOCK(wallet->m_wallet_mutex);
        wallet->RaiseMinVersion(WALLET_VERSION_LATEST, nullptr);
        wallet->InitWalletFlags(0);
        wallet->SetupLegacyKeyManager();
        set_up = wallet->GetLegacyKeyManager()->SetupKeyGeneration();
    }
    EXPECT_TRUE(set_up);
    // The explicit move is needed because the wallet is an operand of a conditional expression
    // here, where a local variable is not moved on return by itself.
    return set_up ? std::move(wallet) : nullptr;
}

/** The wallet of the existing file at `path`, loaded; none (with the failed check reported) when it
 *  does not load. */
std::unique_ptr<CWallet> ReopenedWallet(interfaces::Chain* chain, const std::string& name, const fs::path& path)
{
    DatabaseStatus status;
    bilingual_str error;
    auto wallet{std::make_unique<CWallet>(chain, name, OpenWalletDatabase(path, DatabaseOptions{}, status, error))};
    const WalletLoadResult loaded{wallet->LoadWallet()};
    EXPECT_EQ(loaded, WalletLoadResult::RESULT_OK) << error.original;
    return loaded == WalletLoadResult::RESULT_OK ? std::move(wallet) : nullptr;
}

TEST_F(LegacyWalletTest, EncryptingABerkeleyDbWalletRewritesItAndReloadsEncrypted)
{
    // The rewrite that drops the plain keys from the file's free pages waits until no batch of
    // the database is open: encryption must not hold one across it.
    const fs::path path{m_dir / "bdb_enc"};
    auto wallet{NewBerkeleyDbWallet(m_chain, "bdb_enc", path)};
    ASSERT_NE(wallet, nullptr);
    ASSERT_TRUE(wallet->EncryptWithPassphrase("pw"));
    EXPECT_TRUE(wallet->IsWalletLocked());
    // Closes the database, so that what is checked next comes from the file and not from the first
    // object's memory.
    wallet.reset();

    const auto reopened{ReopenedWallet(m_chain, "bdb_enc", path)};
    ASSERT_NE(reopened, nullptr);
    EXPECT_TRUE(reopened->HasEncryptedKeys());
    EXPECT_TRUE(reopened->IsWalletLocked());
    EXPECT_TRUE(reopened->UnlockWithPassphrase("pw"));
}

TEST_F(LegacyWalletTest, APassphraseChangeLeavesNoFileOfABerkeleyDbWalletWithTheOldMasterKeyRecord)
{
    // The record under the old passphrase opens every key: once the change returns, neither the
    // data file's free pages nor the environment's log files may keep it, open or closed.
    const fs::path path{m_dir / "bdb_change"};
    auto wallet{NewBerkeleyDbWallet(m_chain, "bdb_change", path)};
    ASSERT_NE(wallet, nullptr);
    ASSERT_TRUE(wallet->EncryptWithPassphrase("old"));
    // Returns a copy of the encrypted master key as a string. It has to outlive both the local
    // records and the passphrase change, after which the wallet no longer has the old value.
    const auto ciphertext{[&] {
        const auto records{wallet->GetMasterKeys()};
        EXPECT_EQ(records.size(), 1u);
        const std::vector<unsigned char>& encrypted{records.begin()->second.encrypted_key};
        return std::string{encrypted.begin(), encrypted.end()};
    }};
    const std::string old_record{ciphertext()};
    ASSERT_TRUE(TookEffect(wallet->ChangePassphrase("old", "new")));
    // The search below looks for the old bytes, so they must differ from the new ones; otherwise
    // the current, legitimate record would be found.
    ASSERT_NE(ciphertext(), old_record);
    // Searches every regular file below the wallet's directory for the raw bytes, so the
    // environment's own files are covered along with the data file. It returns names and not a
    // count, so that a failure shows which file still has the record.
    const auto holders{[&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(path)) {
            if (entry.is_regular_file() && FileBytes(entry.path()).find(old_record) != std::string::npos) {
                names.push_back(PathToUtf8String(entry.path().lexically_relative(path)));
            }
        }
        return names;
    }};
    EXPECT_EQ(holders(), std::vector<std::string>{}) << "while open";
    wallet.reset();
    EXPECT_EQ(holders(), std::vector<std::string>{}) << "once closed";

    const auto reopened{ReopenedWallet(m_chain, "bdb_change", path)};
    ASSERT_NE(reopened, nullptr);
    // The reopened wallet has just what the files hold: the old passphrase must fail there and the
    // new one must open the keys.
    EXPECT_FALSE(reopened->UnlockWithPassphrase("old"));
    EXPECT_TRUE(reopened->UnlockWithPassphrase("new"));
}
#endif // USE_BDB

} // namespace
} // namespace wallet
