// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <key_io.h>
#include <util/strencodings.h>
#include <wallet/test/test_chain.h>
#include <wallet/test/util.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>
#include <wallet/walletload.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>

namespace wallet {
namespace {

using WalletLoadTest = WalletFixture;

/** A random wallet's transaction records: spends of one another's outputs and of foreign ones,
 *  double spends (some differing only in their signatures, with metadata of their own),
 *  coinbases, every stored state, tied order positions; with locked outputs. */
struct RandomRecords {
    // Keyed by txid, so iterating gives uint256 order. The bulk test writes the records in this
    // order and uses the same order to break ties between equal positions.
    std::map<uint256, CWalletTx> txs;
    // A set, because the outputs to lock are drawn with repetition: twenty draws can leave fewer
    // than twenty entries.
    std::set<COutPoint> locked;
};

// Builds the records from one generator, so with the same standard library the same seed gives the
// same wallet. Each draw shifts those after it, which means that adding or moving one changes
// every later record. `count` must be above 0, since the locked outputs are drawn from the outputs
// made here. The result can hold one record more than `count`, so callers compare against
// `txs.size()`.
RandomRecords MakeRandomRecords(uint32_t seed, size_t count, bool coinbases)
{
    std::mt19937_64 rng{seed};
    // Uniform over 0 to n - 1. `n` must not be 0: the subtraction would wrap to the largest 64-bit
    // value, and the result used as an index would run out of bounds.
    const auto roll{[&rng](uint64_t n) { return std::uniform_int_distribution<uint64_t>{0, n - 1}(rng); }};
    const auto random_hash{[&rng] {
        uint256 hash;
        for (unsigned char& b : hash) b = static_cast<unsigned char>(rng());
        return hash;
    }};
    // Thirteen scripts in all: this bare one and two for each of six ids. With so few to choose
    // from, the hundreds of outputs in a case share destinations, so the address book has to merge
    // repeated receipts.
    std::vector<CScript> scripts{CScript() << OP_1};
    for (int i = 0; i < 6; ++i) {
        Blob160 id;
        for (unsigned char& b : id) b = static_cast<unsigned char>(rng());
        scripts.push_back(DestinationToScript(PKHash{id}));
        scripts.push_back(DestinationToScript(WitnessV0KeyHash{id}));
    }
    // A small pool of blocks, so that many confirmed records name the same one.
    std::vector<uint256> blocks;
    for (int i = 0; i < 8; ++i) blocks.push_back(random_hash());
    const auto random_state{[&]() -> WalletTxState {
        // Cases 4 and 5 both fall to the default, so a plain inactive state is twice as likely as
        // any of the others.
        switch (roll(6)) {
        case 0: return WalletTxConfirmed{blocks[roll(blocks.size())], 0, static_cast<int>(roll(50))};
        case 1: return WalletTxBlockConflicted{random_hash(), 0};
        case 2: return WalletTxInactive{/*abandoned=*/true};
        case 3: return WalletTxInMempool{};
        default: return WalletTxInactive{};
        }
    }};

    RandomRecords records;
    std::vector<COutPoint> outputs;
    // Gives a transaction its own random state and metadata, files it under its txid and offers
    // its outputs to later transactions. Outputs stay in the list after being spent, which is how
    // two transactions come to spend the same one.
    const auto add{[&](CMutableTransaction mtx) {
        CWalletTx wtx{MakeTransactionRef(std::move(mtx)), random_state()};
        // Positions run from 0 to count / 2. With a count of 1500 that is 751 positions for at
        // least 1500 records, so ties are certain and the order within a position gets tested.
        wtx.m_order_pos = static_cast<int64_t>(roll(count / 2 + 1));
        wtx.m_time_received = 1'700'000'000 + static_cast<uint32_t>(roll(1'000'000));
        if (roll(2)) wtx.m_time_smart = wtx.m_time_received + static_cast<uint32_t>(roll(100));
        wtx.m_from_me = roll(2);
        if (roll(3) == 0) wtx.mapValue["comment"] = "c" + std::to_string(roll(1000));
        if (roll(10) == 0) wtx.vOrderForm.emplace_back("Message", "m" + std::to_string(roll(1000)));
        for (uint32_t n = 0; n < wtx.tx->vout.size(); ++n) outputs.emplace_back(wtx.GetHash(), n);
        // Copied out first, because the next line moves the record away and the order in which
        // call arguments are evaluated can't be relied on.
        const uint256 txid{wtx.GetHash().ToUint256()};
        records.txs.emplace(txid, std::move(wtx));
    }};
    // A pass that makes a twin adds two records, so the loop can end at count + 1: at 1499
    // records, a twin and its base bring the total to 1501 when the count is 1500.
    while (records.txs.size() < count) {
        CMutableTransaction mtx;
        // The number of records grows with each pass, so the lock time sets the transactions of
        // different passes apart even if they draw the same inputs and outputs. Without it, two
        // coinbases could get the same txid and the second would be dropped by the map.
        mtx.nLockTime = static_cast<uint32_t>(records.txs.size());
        // The draw is skipped when `coinbases` is false, so the same seed then leads to a
        // different sequence of records.
        if (coinbases && roll(20) == 0) {
            // A single input with a null outpoint is what makes a transaction a coinbase.
            mtx.vin.emplace_back(COutPoint{});
            mtx.vin[0].scriptSig << OP_1;
        } else {
            // The number of inputs, 1 to 3, is drawn once in the loop's initializer. Drawing it in
            // the condition would roll again before each input.
            for (uint64_t i = 0, inputs = 1 + roll(3); i < inputs; ++i) {
                // The emptiness test has to come first, as it keeps `roll(0)` from being reached
                // on the first transaction. After that, about one input in four is foreign. The
                // others spend outputs of transactions already added, so the graph of spends has
                // no cycles.
                mtx.vin.emplace_back(outputs.empty() || roll(4) == 0 ? COutPoint{Txid::FromUint256(random_hash()), 0}
                                                                     : outputs[roll(outputs.size())]);
            }
        }
        for (uint64_t i = 0, outs = 1 + roll(3); i < outs; ++i) {
            mtx.vout.emplace_back(static_cast<CAmount>(1000 + roll(100'000)), scripts[roll(scripts.size())]);
        }
        // Coinbases get no twin. For about one in twelve of the other transactions, a copy is
        // added that spends the same outputs and pays the same scripts.
        if (!mtx.vin[0].prevout.IsNull() && roll(12) == 0) {
            CMutableTransaction twin{mtx};
            // Changing the scriptSig changes the txid but not the outpoints spent, so the twin is
            // a separate record in conflict with its base. It goes through `add` by itself and so
            // draws its own state, times and comment.
            twin.vin[0].scriptSig << OP_2;
            add(std::move(twin));
        }
        add(std::move(mtx));
    }
    for (int i = 0; i < 20; ++i) records.locked.insert(outputs[roll(outputs.size())]);
    return records;
}

/** What loading keeps or makes of one record, as text. */
std::string LoadedRecordText(const CWalletTx& wtx)
{
    // Putting a record into one string lets a single comparison cover the state and the metadata,
    // and a failure prints both sides. `mapValue` is walked in key order, so equal maps give equal
    // text.
    std::string text{std::visit([](const auto& state) { return state.toString(); }, wtx.m_state)};
    text += tinyformat::formatString(" pos=%d received=%u smart=%u from_me=%d", wtx.m_order_pos, wtx.m_time_received,
                                     wtx.m_time_smart, wtx.m_from_me);
    for (const auto& [key, value] : wtx.mapValue) text += " " + key + "=" + value;
    for (const auto& [key, value] : wtx.vOrderForm) text += " form:" + key + "=" + value;
    return text;
}

// Asks for the addresses in the order the Python model lists them. Each request takes the next
// position of its chain, so skipping or reordering one would shift those that follow.
TEST_F(WalletLoadTest, PythonDescriptorWalletHandsOutPythonAddresses)
{
    auto wallet{PythonWallet("plain")};
    ASSERT_EQ(wallet->LoadWallet(), WalletLoadResult::RESULT_OK);
    // Eight descriptors come from four output types with a receiving and a change chain each. The
    // file has no keys, which fits the disabled private keys flag checked below; addresses are
    // derived from the descriptors alone.
    EXPECT_EQ(LinesWith("Descriptors: 8, Descriptor Keys: 0 plaintext, 0 encrypted, 0 total.").size(), 1u);
    EXPECT_TRUE(wallet->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
    EXPECT_TRUE(wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS));
    for (const auto& [key, addresses] : PYTHON_ADDRESSES) {
        const auto [type, internal]{key};
        for (const std::string& expected : addresses) {
            auto dest{internal ? wallet->NewChangeDestination(type) : wallet->NewReceivingDestination(type, "")};
            // An assertion, not an expectation, because the next line dereferences the result.
            ASSERT_TRUE(dest) << util::ErrorString(dest).original;
            EXPECT_EQ(DestinationToAddress(*dest), expected);
        }
    }
}

TEST_F(WalletLoadTest, DamagedRecordsGiveLoadResults)
{
    // The range cases mark out what the load accepts: 0 <= start <= next <= end. So [10,12) with
    // next 2 fails as 2 is below 10, and [0,2) with next 5 fails as 5 is past 2. An empty range
    // with next equal to its start passes at 500, as another test here shows, but is refused at
    // 2147483647, where it has no room to grow. A descriptor without a range is refused at [3,4).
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
        {"active-type5-external", WalletLoadResult::RESULT_CORRUPT,
         "Error reading wallet database: active ScriptPubKeyMan record with unknown output type 5"},
        {"active-type255-internal", WalletLoadResult::RESULT_CORRUPT,
         "Error reading wallet database: active ScriptPubKeyMan record with unknown output type 255"},
        {"legacy-active", WalletLoadResult::RESULT_CORRUPT,
         "Error: active ScriptPubKeyMan record found in a non-descriptor wallet"},
        {"tx-mismatch", WalletLoadResult::RESULT_NEEDS_RESCAN, ""},
        {"orderposnext-short", WalletLoadResult::RESULT_NONCRITICAL, ""},
        {"unknown-purpose", WalletLoadResult::RESULT_OK, "Warning: nonstandard purpose string 'gift' for address 'addr'"},
        {"third-column", WalletLoadResult::RESULT_CORRUPT,
         "Error loading the wallet: SQLiteDatabase: Failed to setup SQL statements: SQL logic error"},
        {"range-start-at-end", WalletLoadResult::RESULT_CORRUPT,
         "Error: a descriptor's range [1000,1000) and next index 0 are inconsistent"},
        {"range-start-past-end", WalletLoadResult::RESULT_CORRUPT,
         "Error: a descriptor's range [2000,1000) and next index 2000 are inconsistent"},
        {"range-next-below-start", WalletLoadResult::RESULT_CORRUPT,
         "Error: a descriptor's range [2147483600,2147483647) and next index 0 are inconsistent"},
        {"range-next-below-start-small", WalletLoadResult::RESULT_CORRUPT,
         "Error: a descriptor's range [10,12) and next index 2 are inconsistent"},
        {"range-next-past-end", WalletLoadResult::RESULT_CORRUPT,
         "Error: a descriptor's range [0,2) and next index 5 are inconsistent"},
        {"range-negative-start", WalletLoadResult::RESULT_CORRUPT,
         "Error: a descriptor's range [-5,2) and next index 0 are inconsistent"},
        {"range-empty-at-top", WalletLoadResult::RESULT_CORRUPT,
         "Error: a descriptor's range [2147483647,2147483647) and next index 2147483647 are inconsistent"},
        {"unranged-past-zero", WalletLoadResult::RESULT_CORRUPT,
         "Error: a descriptor's range [3,4) and next index 3 are inconsistent"},
    };
    for (const PythonLoadCase& c : cases) {
        LoadPythonCase(c);
    }
}

TEST_F(WalletLoadTest, ARefusedFileIsLeftClosed)
{
    // The sound file copied over the refused one in place, as a user would: the path and the file
    // stay the same, so a connection left open on it would still lock it.
    const fs::path sound_dir{m_dir / "sound"};
    fs::create_directories(sound_dir);
    // The Python tool writes the "plain" file at a path of its own, so its bytes can be reused for
    // each refused wallet.
    WalletFiles({"write", "plain", PathToUtf8String(sound_dir / "wallet.dat")});
    std::ifstream sound_file{sound_dir / "wallet.dat", std::ios::binary};
    const std::string sound{std::istreambuf_iterator<char>{sound_file}, {}};
    // The first name fails when the SQL statements are set up, the other two on a descriptor's
    // range. Closing is thus tested after an early failure and after a later one.
    for (const std::string& name : std::vector<std::string>{"third-column", "range-start-at-end", "range-next-below-start"}) {
        {
            auto refused{PythonWallet(name)};
            EXPECT_EQ(refused->LoadWallet(), WalletLoadResult::RESULT_CORRUPT) << name;
            // Closing must work on a database whose load has failed, whatever point the load had
            // reached.
            EXPECT_NO_THROW(refused->GetWalletDatabase().CloseFile()) << name;
        }
        // The temporary stream is flushed and closed at the end of this statement, so the whole
        // file is on disk before it is opened below. Truncating keeps the existing file instead of
        // putting a new one in its place.
        std::ofstream{m_dir / PathFromUtf8String(name) / "wallet.dat", std::ios::binary | std::ios::trunc} << sound;
        auto reloaded{OpenWallet(name)};
        EXPECT_EQ(reloaded->LoadWallet(), WalletLoadResult::RESULT_OK) << name;
    }
}

TEST_F(WalletLoadTest, SoundEdgeRangesLoadAndHandOutOwnAddresses)
{
    const std::string first{PYTHON_ADDRESSES.at({OutputType::BECH32, false})[0]};
    // A watch-only manager whose next index is at its range end has no address to give.
    const std::string none_left{"No addresses available"};
    // `address_or_error` holds the expected address if one is handed out and the expected error
    // text if not. `raw_script` is the ownership expected for a bare OP_1 script.
    struct Case {
        std::string name;
        std::string address_or_error;
        OwnershipType raw_script;
    };
    // An empty range at 0 grows from 0; a full range at the top cannot grow and hands out nothing;
    // a descriptor without a range keeps its one position beside the active ones.
    for (const Case& c : std::vector<Case>{{"sound-range-empty", first, ISMINE_NO},
                                           {"sound-range-full-at-top", none_left, ISMINE_NO},
                                           {"sound-unranged", first, ISMINE_SPENDABLE}}) {
        auto wallet{LoadPythonCase({c.name, WalletLoadResult::RESULT_OK, ""})};
        // The top-up has to succeed for the full range at the top as well: having no room to grow
        // is not an error there, and the lack of addresses shows up when one is requested.
        EXPECT_TRUE(wallet->TopUpAllKeyManagers(0)) << c.name;
        const auto dest{wallet->NewReceivingDestination(OutputType::BECH32, "")};
        // The branch taken needs no check of its own. An address can't equal the error text, nor
        // the error text an address, so landing in the wrong branch fails the comparison.
        if (dest) {
            EXPECT_EQ(DestinationToAddress(*dest), c.address_or_error) << c.name;
            EXPECT_NE(wallet->IsMineDestination(*dest), ISMINE_NO) << c.name;
        } else {
            EXPECT_EQ(util::ErrorString(dest).original, c.address_or_error) << c.name;
        }
        EXPECT_EQ(wallet->IsMineScript(CScript() << OP_1), c.raw_script) << c.name;
    }
}

TEST_F(WalletLoadTest, AnEmptyRangePastZeroGrowsUnderAnyPoolSize)
{
    // The record's range is [500,500) with its next index at 500. Pool sizes past the 32-bit range
    // once wrapped to 0 or below: the top-up then left the range empty and failed its own check.
    constexpr int32_t START{500};
    // Caps how far a range may grow, so that a pool of 2^31 or more doesn't make the test derive
    // billions of positions.
    constexpr int64_t BOUND{4};
    // Cut to 32 bits, 2^31 turns negative, 2^32 becomes 0 and 2^32 + 1 becomes 1. The first two
    // values, 1 and 3, lie below the bound and show that a small pool is used as it is.
    for (const int64_t pool : std::vector<int64_t>{1, 3, int64_t{1} << 31, int64_t{1} << 32, (int64_t{1} << 32) + 1}) {
        auto wallet{PythonWallet("sound-range-empty-far")};
        // The pool target can be set before the load; the bound on positions has to wait until the
        // load has created the managers.
        wallet->m_keypool_target = pool;
        ASSERT_EQ(wallet->LoadWallet(), WalletLoadResult::RESULT_OK) << pool;
        auto* spkm{dynamic_cast<DescriptorScriptPubKeyMan*>(wallet->GetActiveKeyManager(OutputType::BECH32, false))};
        ASSERT_NE(spkm, nullptr);
        // The bound goes on all descriptor managers, not just the one checked, because the top-up
        // below covers them all.
        for (ScriptPubKeyMan* each : wallet->GetAllKeyManagers()) {
            if (auto* desc{dynamic_cast<DescriptorScriptPubKeyMan*>(each)}) desc->m_max_range_positions = BOUND;
        }
        EXPECT_TRUE(wallet->TopUpAllKeyManagers(0)) << pool;
        {
            // The lock is held for the copy and its checks and released before an address is
            // requested.
            LOCK(spkm->cs_descriptor_manager);
            const WalletDescriptor desc{spkm->GetWalletDescriptorCopy()};
            EXPECT_EQ(desc.range_start, START) << pool;
            // Pools of 1 and 3 end the range at 501 and 503. The three large ones are cut to the
            // bound of 4 and end it at 504.
            EXPECT_EQ(desc.range_end, START + std::min(pool, BOUND)) << pool;
        }
        const auto dest{wallet->NewReceivingDestination(OutputType::BECH32, "")};
        ASSERT_TRUE(dest) << pool << ": " << util::ErrorString(dest).original;
        EXPECT_NE(wallet->IsMineDestination(*dest), ISMINE_NO) << pool;
        // The next pass uses the same name. The file is closed, the wallet destroyed and the
        // directory removed, in that order, so that the pass begins with the empty range [500,500)
        // and not with the one grown here.
        wallet->GetWalletDatabase().CloseFile();
        wallet.reset();
        fs::remove_all(m_dir / "sound-range-empty-far");
    }
}

/** The lines of what the Python reader finds in the file of case `name` that begin with `kind`. */
std::vector<std::string> RecordsInFile(const fs::path& dir, const std::string& name, const std::string& kind)
{
    std::istringstream lines{WalletFiles({"read", PathToUtf8String(dir / PathFromUtf8String(name) / "wallet.dat")})};
    std::vector<std::string> found;
    for (std::string line; std::getline(lines, line);) {
        // The added space makes the whole first word match, so a kind doesn't pick up longer kinds
        // that begin with the same letters.
        if (line.starts_with(kind + " ")) found.push_back(line);
    }
    return found;
}

TEST_F(WalletLoadTest, AfterASoundLoadRepairedRecordsAreRewrittenAndStrayMasterKeysGo)
{
    // The transaction of the old-layout cases, by its id as the Python model computes it.
    const std::string txid{"e5bb53c2c1445e1f7da0521a8011d1fedac6dd925caa6fff6d4cb872c9fce5ee"};
    const std::string removal{"Detected extraneous encryption keys in this wallet without private keys. Removing "
                              "extraneous encryption keys."};
    // `log` is the text looked for while loading, `kind` the type of record to read back, and
    // `records_after` the lines expected in the file once the wallet is closed. An empty list
    // means that no record of that kind may be left.
    struct Case {
        std::string name;
        std::string log;
        std::string kind;
        std::vector<std::string> records_after;
    };
    // The two old-layout cases differ in the time they end with: after the repair the received
    // time isn't the transaction's time, after the upgrade it is. The two master key cases differ
    // in whether an encrypted key is stored beside them, which is what keeps the master keys in
    // the file.
    const std::vector<Case> cases{
        {"tx-old-layout-repair", "LoadWallet() repairing tx ver=31404 " + txid, "tx",
         {"tx " + txid + " received-is-tx-time 0"}},
        {"tx-old-layout-upgrade", "LoadWallet() upgrading tx ver=31404 1 " + txid, "tx",
         {"tx " + txid + " received-is-tx-time 1"}},
        {"extraneous-mkey", removal, "mkey", {}},
        {"extraneous-mkey-beside-ckey", "", "mkey", {"mkey 1", "mkey 2"}},
    };
    for (const Case& c : cases) {
        {
            auto wallet{LoadPythonCase({c.name, WalletLoadResult::RESULT_OK, c.log})};
            // True for the last case alone. The transaction cases have records left, but not of
            // the master key kind, and "extraneous-mkey" has none left.
            EXPECT_EQ(wallet->HasMasterKeys(), !c.records_after.empty() && c.kind == "mkey") << c.name;
        }
        // The last case expects no such line right after the case that logs one, so this relies on
        // captured lines not carrying over between cases.
        EXPECT_EQ(LinesWith(removal).size(), c.name == "extraneous-mkey" ? 1u : 0u) << c.name;
        // Read after the inner scope has destroyed the wallet, so this sees what the load left in
        // the file and not what the wallet held in memory.
        EXPECT_EQ(RecordsInFile(m_dir.path(), c.name, c.kind), c.records_after) << c.name;
    }
}

/** How many output scripts the wallet's descriptor managers have indexed from their ranges. */
size_t IndexedScripts(const CWallet& wallet)
{
    // Sums over the managers, so a script indexed by two of them counts twice.
    size_t count{0};
    for (const ScriptPubKeyMan* spkm : wallet.GetAllKeyManagers()) count += spkm->ScriptsFromIndex().size();
    return count;
}

TEST_F(WalletLoadTest, AFileIsCheckedWholeBeforeItsRangesAreDerived)
{
    // The file claims almost a million positions for one descriptor and is damaged in a record read
    // after the descriptors: it is refused without a position derived.
    auto damaged{LoadPythonCase({"wide-range-two-active", WalletLoadResult::RESULT_CORRUPT,
                                 "Multiple ScriptpubKeyMans specified for a single type"})};
    // The wallet object can still be inspected after a failed load. All eight managers exist, yet
    // none has derived a script: reading descriptors and deriving their ranges are separate steps.
    EXPECT_EQ(damaged->GetAllKeyManagers().size(), 8u);
    EXPECT_EQ(IndexedScripts(*damaged), 0u);

    // Without the damage, every position of every range is indexed: 3000 of the wide one, two of
    // each of the seven others.
    auto wide{LoadPythonCase({"wide-range", WalletLoadResult::RESULT_OK, ""})};
    EXPECT_EQ(IndexedScripts(*wide), 3000u + 7u * 2u);
}

TEST_F(WalletLoadTest, AShutdownStopsTheDerivationOfALoad)
{
    // Reports a shutdown from the first time it is asked, so the derivation stops at its first
    // check.
    struct ShuttingDownChain : TestChain {
        bool shutdownRequested() override { return true; }
    } chain;
    // Set before the wallet is made, so that the wallet gets this chain. `chain` is declared ahead
    // of the wallet and therefore outlives it.
    m_chain = &chain;
    auto wallet{LoadPythonCase({"wide-range", WalletLoadResult::RESULT_LOAD_FAILED,
                                "Loading the descriptors stopped: shutdown requested"})};
    // Two short ranges may have been indexed before the wide one; the wide one stopped early.
    EXPECT_LT(IndexedScripts(*wallet), 3000u);
    // The fixture outlives this local chain and must not be left pointing at it.
    m_chain = nullptr;
}

// A file without a wallet in it is refused or set up by the load's caller: the load writes nothing
// into it (the client version neither), and the set-up of a new wallet writes the version with its
// flags.
TEST_F(WalletLoadTest, EmptyDatabaseIsLeftAsItWasUntilSetUp)
{
    auto wallet{PythonWallet("empty")};
    ASSERT_EQ(wallet->LoadWallet(), WalletLoadResult::RESULT_OK);
    int32_t version{0};
    // A failed read here means that the load stored no version; the next check extends this to
    // records of any type.
    EXPECT_FALSE(wallet->GetWalletDatabase().CreateBatch()->Read(DBKeys::VERSION, version));
    EXPECT_FALSE(DatabaseHasRecords(wallet->GetWalletDatabase()));
    wallet->InitWalletFlags(WALLET_FLAG_BLANK_WALLET);
    EXPECT_TRUE(wallet->GetWalletDatabase().CreateBatch()->Read(DBKeys::VERSION, version));
    EXPECT_EQ(version, WALLET_CLIENT_VERSION);
    WalletBatch batch{wallet->GetWalletDatabase()};
    EXPECT_FALSE(DatabaseHasMasterKey(batch));
}

TEST_F(WalletLoadTest, RoundTripKeepsEveryMember)
{
    // Fills a wallet with addresses, labels, transactions and a locked output, notes its state,
    // and compares it with what a second object loads from the same file. The Python reader then
    // checks the file independently.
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
    // Spends the output of the first transaction, so the two form a chain: one confirmed, the
    // other abandoned.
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
    // Ids are kept, not pointers to the managers, because the managers are gone once the wallet is
    // reloaded.
    std::map<std::pair<OutputType, bool>, uint256> active;
    for (OutputType type : ALL_OUTPUT_TYPES) {
        for (bool internal : {false, true}) {
            active[{type, internal}] = wallet->GetActiveKeyManager(type, internal)->KeyManagerId();
        }
    }
    const uint64_t flags{wallet->GetWalletFlags()};
    // Order position, state index, `mapValue` and received time, unpacked in the same order after
    // the reload. The state index tells which kind of state a record holds, not what is in it.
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
    // Kept for the comparison with the Python dump, which runs when the wallet no longer exists.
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
        // The outpoint is foreign to the wallet and is spent by the first transaction, so the load
        // must have rebuilt the index of spends from the transaction records.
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
            // Counted because the checks in this loop run per line: a dump without descriptor or
            // active lines would otherwise pass.
            ++descriptors;
            EXPECT_TRUE(line.ends_with(" id-ok")) << line;
        } else if (line.starts_with("active")) {
            ++actives;
            std::istringstream fields{line};
            std::string kind, id_hex;
            int type;
            fields >> kind >> type >> id_hex;
            // A line holds the kind, the type number and the id. Kinds other than
            // "activeinternalspk" count as external, and a type that wasn't saved above makes `at`
            // throw, which fails the test.
            const uint256 id{active.at({static_cast<OutputType>(type), kind == "activeinternalspk"})};
            EXPECT_EQ(id_hex, HexStrOf(std::span{id.begin(), id.size()})) << line;
        } else if (line.starts_with("flags ")) {
            EXPECT_EQ(line, "flags " + std::to_string(loaded_flags));
        }
    }
    EXPECT_EQ(descriptors, 8);
    EXPECT_EQ(actives, 8);
}

TEST_F(WalletLoadTest, LoadStoresTheLastHardenedKeysAFileLacks)
{
    // A file from before the last hardened keys were cached: none stored, the flag clear.
    auto wallet{MakeDescriptorWallet("lh")};
    std::map<std::pair<OutputType, bool>, uint256> ids;
    for (OutputType type : ALL_OUTPUT_TYPES) {
        for (bool internal : {false, true}) ids[{type, internal}] = wallet->GetActiveKeyManager(type, internal)->KeyManagerId();
    }
    // Holds the record type without a descriptor id, so it matches the items of all descriptors.
    const DataStream all_items{RecordKeyPrefix(DBKeys::WALLETDESCRIPTORLHCACHE)};
    // Opens a new batch and cursor per call, so it counts what is stored at that moment and can be
    // used on the wallet before and after the reload.
    const auto stored_items{[&all_items](CWallet& w) {
        auto batch{w.GetWalletDatabase().CreateBatch()};
        auto cursor{batch->GetPrefixCursor(std::span{all_items})};
        size_t count{0};
        for (DataStream key, value; cursor && cursor->Next(key, value) == DatabaseCursor::Status::MORE;) ++count;
        return count;
    }};
    {
        LOCK(wallet->m_wallet_mutex);
        auto batch{wallet->GetWalletDatabase().CreateBatch()};
        ASSERT_TRUE(batch->EraseKeyPrefix(std::span{all_items}));
        // Clears the flag in the stored record alone. Both steps are needed: the file must lack
        // the items and also say that it lacks them.
        ASSERT_TRUE(batch->Write(DBKeys::FLAGS, wallet->GetWalletFlags() & ~WALLET_FLAG_LAST_HARDENED_XPUB_CACHED));
    }
    ASSERT_EQ(stored_items(*wallet), 0u);
    wallet = Reload(std::move(wallet));
    EXPECT_TRUE(wallet->IsWalletFlagSet(WALLET_FLAG_LAST_HARDENED_XPUB_CACHED));
    // One item per descriptor: four types times two chains makes 8.
    EXPECT_EQ(stored_items(*wallet), ids.size());

    // Each descriptor now has one stored item, for its key expression 0: the account key of its
    // path (m/44h/1h/0h and its kin), as the Python model derives it from the test seed.
    std::map<std::string, std::string> account_keys;
    std::istringstream lines{WalletFiles({"account-keys"})};
    for (std::string kind, hex; lines >> kind >> hex;) account_keys[kind] = hex;
    // Four keys for eight descriptors, since the receiving and change chains of a type share their
    // account key. That is why the lookup below uses the type and ignores the chain.
    ASSERT_EQ(account_keys.size(), 4u);
    auto batch{wallet->GetWalletDatabase().CreateBatch()};
    for (const auto& [chain, id] : ids) {
        DataStream value;
        ASSERT_TRUE(batch->ReadKey(RecordKeyPrefix(DBKeys::WALLETDESCRIPTORLHCACHE, id, uint32_t{0}), value));
        // The value is a serialized vector with its length in front, so it has to be unpacked
        // before its bytes are compared.
        std::vector<unsigned char> xpub;
        value >> xpub;
        EXPECT_EQ(HexStrOf(xpub), account_keys.at(OutputTypeName(chain.first))) << OutputTypeName(chain.first);
    }
}

TEST_F(WalletLoadTest, EncryptedWalletReportsMasterKey)
{
    auto wallet{MakeDescriptorWallet("enc")};
    ASSERT_TRUE(wallet->EncryptWithPassphrase("pw"));
    wallet = Reload(std::move(wallet));
    WalletBatch batch{wallet->GetWalletDatabase()};
    EXPECT_TRUE(DatabaseHasMasterKey(batch));
    EXPECT_TRUE(wallet->HasMasterKeys());
    // The master key is stored encrypted and the passphrase isn't, so a loaded wallet stays locked
    // until the passphrase is given again.
    EXPECT_TRUE(wallet->IsWalletLocked());
    EXPECT_FALSE(LinesWith("Descriptor Keys: 0 plaintext, 16 encrypted, 16 total.").empty());
}

// Loading many records at once builds the same wallet as handing them over one at a time, in the
// order the file yields them, and gives what the records define.
TEST_F(WalletLoadTest, BulkLoadEqualsRecordByRecordInsertion)
{
    struct Case {
        uint32_t seed;
        size_t count;
        bool coinbases;
    };
    for (const Case& c : std::vector<Case>{{1, 1500, true}, {2, 1500, false}, {3, 200, true}, {4, 3000, false}}) {
        SCOPED_TRACE(c.seed);
        const std::string name{"bulk" + std::to_string(c.seed)};
        const RandomRecords records{MakeRandomRecords(c.seed, c.count, c.coinbases)};
        auto loaded{OpenWallet(name)};
        // The raw bytes in cursor order. They are fed to the second wallet, so both wallets get
        // identical input in an identical order.
        std::vector<std::pair<uint256, std::vector<std::byte>>> file_order;
        {
            LOCK(loaded->m_wallet_mutex);
            WalletBatch batch{loaded->GetWalletDatabase()};
            // One transaction around all the writes, so thousands of records don't each need a
            // commit. It is committed before the cursor reads them back.
            ASSERT_TRUE(batch.TxnBegin());
            ASSERT_TRUE(batch.WriteWalletFlagsRecord(WALLET_FLAG_DESCRIPTORS));
            for (const auto& [txid, wtx] : records.txs) ASSERT_TRUE(batch.WriteTxRecord(wtx));
            for (const COutPoint& output : records.locked) ASSERT_TRUE(batch.WriteLockedOutput(output));
            ASSERT_TRUE(batch.TxnCommit());
            auto cursor{batch.GetDatabaseBatch().GetPrefixCursor(RecordKeyPrefix(DBKeys::TX))};
            ASSERT_TRUE(cursor);
            DataStream key, value;
            while (cursor->Next(key, value) == DatabaseCursor::Status::MORE) {
                std::string type;
                uint256 txid;
                key >> type >> txid;
                file_order.emplace_back(txid, std::vector<std::byte>(value.begin(), value.end()));
            }
        }
        ASSERT_EQ(file_order.size(), records.txs.size());
        // The text of each record as deserialized, before a wallet has acted on it. This is the
        // baseline for counting the records that loading changes.
        std::map<uint256, std::string> as_stored;
        for (const auto& [txid, bytes] : file_order) {
            DataStream value{bytes};
            // Starts without a transaction and with a placeholder state; deserializing fills in
            // both.
            CWalletTx wtx{nullptr, WalletTxInactive{}};
            value >> wtx;
            as_stored.emplace(txid, LoadedRecordText(wtx));
        }
        ASSERT_EQ(loaded->LoadWallet(), WalletLoadResult::RESULT_OK);

        // The same records handed over one by one, then the stale coinbases abandoned.
        auto single{OpenWallet(name + "-single")};
        ASSERT_EQ(single->LoadWallet(), WalletLoadResult::RESULT_OK);
        for (const auto& [txid, bytes] : file_order) {
            // Returns whether the record was new, so a txid handed over twice would be reported as
            // a failure.
            ASSERT_TRUE(single->InsertLoadedRecord(txid, [&bytes](CWalletTx& wtx, bool new_tx) {
                DataStream value{bytes};
                value >> wtx;
                return new_tx;
            }));
        }
        // The txids are collected first and abandoned afterwards, because abandoning alters
        // records while the loop is still walking the map.
        std::vector<uint256> stale;
        {
            LOCK(single->m_wallet_mutex);
            for (const auto& [txid, wtx] : single->mapWallet) {
                if (wtx.IsCoinBase() && std::holds_alternative<WalletTxInactive>(wtx.m_state)) stale.push_back(txid);
            }
        }
        for (const uint256& txid : stale) single->AbandonTransaction(txid);

        LOCK2(loaded->m_wallet_mutex, single->m_wallet_mutex);
        ASSERT_EQ(loaded->mapWallet.size(), records.txs.size());
        // Guards against an empty comparison: if loading changed nothing, the two wallets would
        // agree without any of the conflict or abandonment rules having run.
        size_t changed_by_loading{0};
        std::set<COutPoint> spent;
        std::set<OutputDestination> destinations;
        for (const auto& [txid, record] : records.txs) {
            const CWalletTx* wtx{loaded->GetWalletTx(txid)};
            ASSERT_NE(wtx, nullptr);
            EXPECT_EQ(LoadedRecordText(*wtx), LoadedRecordText(*single->GetWalletTx(txid)));
            EXPECT_EQ(wtx->m_order_pos, record.m_order_pos);
            // The entry leads back to the record's place in the ordered list. With tied positions
            // the position alone proves little, so the txid is checked too: it must be this
            // record's own entry and not a neighbour's.
            ASSERT_TRUE(wtx->m_order_entry);
            EXPECT_EQ((*wtx->m_order_entry)->first, record.m_order_pos);
            EXPECT_EQ((*wtx->m_order_entry)->second, txid);
            if (LoadedRecordText(*wtx) != as_stored.at(txid)) ++changed_by_loading;
            // A coinbase input has a null outpoint, which spends nothing.
            if (!record.IsCoinBase()) {
                for (const CTxIn& txin : record.tx->vin) spent.insert(txin.prevout);
            }
            for (const CTxOut& out : record.tx->vout) {
                OutputDestination dest;
                if (ScriptToDestination(out.scriptPubKey, dest)) destinations.insert(dest);
            }
        }
        // Conflicts passed on to spenders, abandoned coinbase chains and shared double-spend
        // metadata: the case reaches what loading decides beyond the records themselves.
        EXPECT_GT(changed_by_loading, 0u);

        // Records of one position keep the order the file yields them in, which is txid order.
        std::vector<std::pair<int64_t, uint256>> by_position;
        for (const auto& [txid, record] : records.txs) by_position.emplace_back(record.m_order_pos, txid);
        // Pairs compare by position first and by txid second, which gives the expected order of
        // tied records.
        std::sort(by_position.begin(), by_position.end());
        std::vector<uint256> expected_order;
        for (const auto& [pos, txid] : by_position) expected_order.push_back(txid);
        EXPECT_EQ(loaded->ListTransactionsInOrder(), expected_order);
        EXPECT_EQ(single->ListTransactionsInOrder(), expected_order);

        // Works out the spenders of each outpoint by scanning all the records, independently of
        // the wallet's own index. It covers foreign outpoints as well, and since it builds a set,
        // a transaction that names an outpoint twice counts once.
        for (const COutPoint& outpoint : spent) {
            std::set<uint256> expected;
            for (const auto& [txid, record] : records.txs) {
                if (record.IsCoinBase()) continue;
                for (const CTxIn& txin : record.tx->vin) {
                    if (txin.prevout == outpoint) expected.insert(txid);
                }
            }
            EXPECT_EQ(loaded->GetSpenders(outpoint), expected);
        }
        for (const OutputDestination& dest : destinations) {
            // These entries come from the outputs of loaded transactions and have no label set by
            // a user, so the lookup has to be told to return such entries too.
            const auto entry{loaded->LookupAddressBookEntry(dest, /*allow_change=*/true)};
            ASSERT_TRUE(entry);
            EXPECT_TRUE(entry->received);
        }
        // Together with the loop above this rules out extra entries: each expected destination is
        // present, and the sizes are equal.
        EXPECT_EQ(loaded->AddressBookSize(), destinations.size());
        EXPECT_EQ(loaded->GetBirthTime(), single->GetBirthTime());
        std::vector<COutPoint> locked;
        loaded->ListLockedOutputs(locked);
        // Compared as sets, so the order in which the wallet lists its locked outputs doesn't
        // matter.
        EXPECT_EQ(std::set<COutPoint>(locked.begin(), locked.end()), records.locked);
    }
}

} // namespace
} // namespace wallet
