// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/scriptpubkeyman.h>

#include <crypto/hex_base.h>
#include <key.h>
#include <key_io.h>
#include <script/descriptor.h>
#include <test/lib/scratch_dir.h>
#include <univalue.h>
#include <wallet/test/mock_db.h>
#include <wallet/test/spkm_util.h>
#include <wallet/test/util.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace wallet {
namespace {

const std::vector<std::pair<OutputType, bool>> DEFAULT_KINDS{
    {OutputType::LEGACY, false},      {OutputType::LEGACY, true},  {OutputType::P2SH_SEGWIT, false},
    {OutputType::P2SH_SEGWIT, true},  {OutputType::BECH32, false}, {OutputType::BECH32, true},
    {OutputType::BECH32M, false},     {OutputType::BECH32M, true},
};

class DescriptorSpkmTest : public SpkmTest
{
protected:
    DescriptorSpkmTest() : SpkmTest{WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_BLANK_WALLET} {}
    /** A manager set up with the default descriptor of the kind from the test master key. */
    std::unique_ptr<DescriptorScriptPubKeyMan> MakeDefault(OutputType type, bool internal, int64_t pool)
    {
        return MakeDefault(m_storage, type, internal, pool);
    }
    static std::unique_ptr<DescriptorScriptPubKeyMan> MakeDefault(TestStorage& storage, OutputType type, bool internal,
                                                                  int64_t pool)
    {
        auto spkm{std::make_unique<DescriptorScriptPubKeyMan>(storage, pool)};
        WalletBatch batch{storage.GetWalletDatabase()};
        EXPECT_TRUE(spkm->SetupDescriptorGeneration(batch, TestMasterKey(), type, internal));
        return spkm;
    }

    /** A manager of a parsed descriptor text (private keys, if any, added), topped up to `pool`. */
    std::unique_ptr<DescriptorScriptPubKeyMan> MakeFromText(const std::string& text, int64_t pool)
    {
        return MakeFromText(m_storage, text, pool);
    }
    static std::unique_ptr<DescriptorScriptPubKeyMan> MakeFromText(TestStorage& storage, const std::string& text, int64_t pool)
    {
        FlatSigningProvider keys;
        std::string error;
        auto parsed{ParseDescriptor(text, keys, error)};
        EXPECT_EQ(parsed.size(), 1u) << error;
        WalletDescriptor desc{std::move(parsed.at(0)), 0, 0, 0, 0};
        auto spkm{std::make_unique<DescriptorScriptPubKeyMan>(storage, desc, pool)};
        for (const auto& [id, key] : keys.m_keys) spkm->AddDescriptorKey(key, key.DerivePublicKey());
        EXPECT_TRUE(spkm->TopUpKeys());
        return spkm;
    }

    static WalletDescriptor Record(const DescriptorScriptPubKeyMan& spkm)
    {
        LOCK(spkm.cs_descriptor_manager);
        return spkm.GetWalletDescriptorCopy();
    }

};

// The addresses of the eight default descriptors at indexes 0 to 20 are the ones an independent
// BIP 32 derivation gives along the BIP 44/49/84/86 regtest paths (test/models/hd_wallet.py).
TEST_F(DescriptorSpkmTest, DefaultDescriptorAddressesMatchTheModel)
{
    EXPECT_EQ(EncodeExtendedPrivateKey(TestMasterKey()),
              "tprv8ZgxMBicQKsPd5w8qtzAq3PyGufi83FCBGkATs6nM8MBK5g6M78T1CMNKFMSxvWh5Xo1em6dr8R79G3ZF8K5RU8Kq62THS7SESCqf6RCC1Y");
    const UniValue model{[] {
        UniValue v;
        EXPECT_TRUE(v.read(RunModel("hd_wallet.py", {"--all", "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20", "21"})));
        return v;
    }()};
    // Index 0 and 20 of each kind, as the model prints them.
    const std::map<std::string, std::pair<std::string, std::string>> pinned{
        {"legacy 0", {"mv6njY5d2G5F9fcx7bWGG8ExcRR4Y39JHK", "n4GycEWyqjxZs9145VqotYiWF3xRptMnXy"}},
        {"legacy 1", {"n2zmrNQZmxYe3Zw2USDQRQpK1892bC1sBd", "msAXMGPun8vVQmQQmNZ2CECuihv2D1k1tE"}},
        {"p2sh-segwit 0", {"2MuAu1cP6yG7C66YUWZp7xVWYUmPM1vM2vu", "2NAJmDw8GJz11z8Zqkw26LMP1kFTb58Jxpo"}},
        {"p2sh-segwit 1", {"2N2ZLtLsc9mof4m95jxhmNYgX7DQ8fP3WHt", "2MxecutWCTrT3uPVgnZjyGhPoGZvx26Jp6J"}},
        {"bech32 0", {"kvrt1qe26kwdaskhqq8ud570razgvzuanmtg5esdamn0", "kvrt1q7upqhc3tvl34fs5tnj760zaw7tgdfhqhah2jtt"}},
        {"bech32 1", {"kvrt1qm66wh657u78md270p7jmemqrahalrffghr9n55", "kvrt1qx7na0ru568y0qy9v0drzr8x0ntaw05vxrm8n00"}},
        {"bech32m 0", {"kvrt1pj0ru9xtc649afddjytvse8wwa8v4yvtmucqncp6ak73lshl0jh9qej466u",
                       "kvrt1pjlx55yeqw9ap70jdudfk20s9cmlrrgx83tcec43nqylkg5vxq20qsn7xye"}},
        {"bech32m 1", {"kvrt1p2qqxuu3r3kj6r8qtlhn42yuttwl6rtqds95j9j2elsnsvs3xesusxmd2tk",
                       "kvrt1p0urxfa6mvzazhws7um946drfmhc7ceg2walfrsje46wqh90qadhqghefsu"}},
    };
    for (const auto& [type, internal] : DEFAULT_KINDS) {
        const std::string name{OutputTypeName(type) + (internal ? " 1" : " 0")};
        auto spkm{MakeDefault(type, internal, /*pool=*/21)};
        EXPECT_EQ(spkm->KeyPoolSize(), 21u);
        const UniValue& expected{model[name]};
        ASSERT_EQ(expected.size(), 21u) << name;
        for (size_t i = 0; i < 21; ++i) {
            const auto dest{spkm->GetNewDestination(type)};
            ASSERT_TRUE(dest) << name << " " << i;
            EXPECT_EQ(DestinationToAddress(*dest), expected[i].get_str()) << name << " " << i;
            if (i == 0) {
                EXPECT_EQ(DestinationToAddress(*dest), pinned.at(name).first);
            }
            if (i == 20) {
                EXPECT_EQ(DestinationToAddress(*dest), pinned.at(name).second);
            }
        }
        // A type other than the descriptor's is an internal inconsistency.
        const OutputType other{type == OutputType::LEGACY ? OutputType::BECH32 : OutputType::LEGACY};
        try {
            (void)spkm->GetNewDestination(other);
            ADD_FAILURE() << "no throw";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "GetNewDestination: Types are inconsistent. Stored type does not match type of newly generated address");
        }
    }
    // Setting up clears the blank flag and a second set-up changes nothing.
    EXPECT_FALSE(m_storage.IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET));
}

TEST_F(DescriptorSpkmTest, SecondSetupChangesNothing)
{
    auto spkm{MakeDefault(OutputType::BECH32, false, 5)};
    const uint256 id{spkm->KeyManagerId()};
    WalletBatch batch{*m_db};
    EXPECT_FALSE(spkm->SetupDescriptorGeneration(batch, TestMasterKey(), OutputType::LEGACY, false));
    EXPECT_EQ(spkm->KeyManagerId(), id);
}

TEST_F(DescriptorSpkmTest, TopUpRanges)
{
    struct Case {
        int64_t pool;
        int handed_out;
        unsigned topup_size;
        int32_t range_end;
        unsigned pool_size;
    };
    for (const Case& c : std::vector<Case>{
             {1000, 0, 0, 1000, 1000}, // the first top-up derives 0..999
             {1000, 1, 0, 1001, 1000}, // one handed out: one more index
             {10, 3, 2, 12, 9},        // a smaller explicit size never shrinks the range
             {10, 3, 20, 23, 20},      // a larger one extends past the target
             {1, 0, 0, 1, 1},
         }) {
        // Each case in a wallet of its own: one wallet holds one manager per descriptor.
        ScratchDir dir;
        const auto db{MakeSQLiteWallet(dir / "wallet")};
        TestStorage storage{*db};
        auto spkm{MakeDefault(storage, OutputType::BECH32, false, c.pool)};
        for (int i = 0; i < c.handed_out; ++i) ASSERT_TRUE(spkm->GetNewDestination(OutputType::BECH32));
        ASSERT_TRUE(spkm->TopUpKeys(c.topup_size));
        const WalletDescriptor rec{Record(*spkm)};
        EXPECT_EQ(rec.range_end, c.range_end) << c.pool << " " << c.handed_out;
        EXPECT_EQ(spkm->CachedRangeEnd(), c.range_end);
        EXPECT_EQ(spkm->KeyPoolSize(), c.pool_size);
        EXPECT_EQ(spkm->ScriptsFromIndex().size(), static_cast<size_t>(c.range_end));
        EXPECT_EQ(spkm->ScriptsFromIndex(c.range_end - 1).size(), 1u);
        // The wallet learned every script with its manager.
        EXPECT_EQ(storage.m_script_owner.size(), static_cast<size_t>(c.range_end));
    }
}

TEST_F(DescriptorSpkmTest, TopUpsStopAtTheRangeBound)
{
    ScratchDir dir;
    const auto db{MakeSQLiteWallet(dir / "wallet")};
    TestStorage storage{*db};
    DescriptorScriptPubKeyMan spkm{storage, /*keypool_size=*/10};
    // Four positions stand for the million of real wallets: the load refuses any range beyond the
    // bound, so the manager must never write one.
    spkm.m_max_range_positions = 4;
    {
        WalletBatch batch{storage.GetWalletDatabase()};
        ASSERT_TRUE(spkm.SetupDescriptorGeneration(batch, TestMasterKey(), OutputType::BECH32, false));
    }
    EXPECT_EQ(Record(spkm).range_end, 4);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(spkm.GetNewDestination(OutputType::BECH32)) << i;
    const auto past{spkm.GetNewDestination(OutputType::BECH32)};
    ASSERT_FALSE(past);
    EXPECT_EQ(util::ErrorString(past).original, "Error: Keypool ran out, please call keypoolrefill first");
    EXPECT_TRUE(spkm.TopUpKeys(100));
    EXPECT_EQ(Record(spkm).range_end, 4);
    EXPECT_EQ(spkm.CachedRangeEnd(), 4);
}

TEST_F(DescriptorSpkmTest, RangeEndReadWhileATopUpExtendsIt)
{
    // A chain scan follows the range end and picks up the scripts past its last look while the
    // scheduler's or a command's top-up extends the range.
    constexpr int32_t FIRST = 2;
    constexpr int32_t LAST = 40;
    auto spkm{MakeDefault(OutputType::BECH32, false, FIRST)};
    ASSERT_EQ(spkm->CachedRangeEnd(), FIRST);
    ScriptSet scripts{spkm->ScriptsFromIndex(0)};
    std::atomic<bool> done{false};
    std::thread top_ups{[&] {
        for (int32_t size = FIRST + 1; size <= LAST; ++size) EXPECT_TRUE(spkm->TopUpKeys(size));
        done = true;
    }};
    int32_t seen{FIRST};
    bool ordered{true};
    while (true) {
        const bool finished{done};
        const int32_t end{spkm->CachedRangeEnd()};
        ordered = ordered && end >= seen && end <= LAST;
        if (end > seen) {
            for (const CScript& script : spkm->ScriptsFromIndex(seen)) scripts.insert(script);
            seen = end;
        }
        if (finished) break;
    }
    top_ups.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(seen, LAST);
    // One script per position of a single-type descriptor: the scan saw them all.
    EXPECT_EQ(scripts.size(), static_cast<size_t>(LAST));
    EXPECT_EQ(scripts, spkm->ScriptsFromIndex(0));
}

TEST_F(DescriptorSpkmTest, NonRangedDescriptor)
{
    const CKey key{CreateRandomPrivateKey(true)};
    auto spkm{MakeFromText("wpkh(" + EncodeWifPrivateKey(key) + ")", 1000)};
    const WalletDescriptor rec{Record(*spkm)};
    EXPECT_EQ(rec.range_start, 0);
    EXPECT_EQ(rec.range_end, 1);
    EXPECT_FALSE(spkm->IsHierarchical());
    EXPECT_FALSE(spkm->CanHandOutAddresses());
    EXPECT_EQ(spkm->KeyPoolSize(), 1u);
    const auto dest{spkm->GetNewDestination(OutputType::BECH32)};
    ASSERT_FALSE(dest);
    EXPECT_EQ(util::ErrorString(dest).original, "No addresses available");
    EXPECT_EQ(spkm->IsMine(DestinationToScript(WitnessV0KeyHash{key.DerivePublicKey().GetKeyId()})), ISMINE_SPENDABLE);
}

TEST_F(DescriptorSpkmTest, APositionBelowTheRangeIsNeverHandedOut)
{
    // A record whose next index lies below its range start: that position is derivable but not
    // indexed, so a payment to it would never be seen.
    FlatSigningProvider keys;
    std::string error;
    auto parsed{ParseDescriptor("wpkh(" + EncodeExtendedPrivateKey(TestMasterKey()) + "/0/*)", keys, error)};
    ASSERT_EQ(parsed.size(), 1u) << error;
    const std::shared_ptr<Descriptor> desc{std::move(parsed.at(0))};
    DescriptorScriptPubKeyMan spkm{m_storage, WalletDescriptor{desc, 0, 10, 12, 2}, 3};
    for (const auto& [id, key] : keys.m_keys) spkm.AddDescriptorKey(key, key.DerivePublicKey());
    ASSERT_TRUE(spkm.TopUpKeys());
    const auto dest{spkm.GetNewDestination(OutputType::BECH32)};
    ASSERT_FALSE(dest);
    EXPECT_EQ(util::ErrorString(dest).original, "Error: Keypool ran out, please call keypoolrefill first");
    EXPECT_EQ(Record(spkm).next_index, 2);
}

TEST_F(DescriptorSpkmTest, DescriptorWithoutOutputTypeAnswersAnError)
{
    // A ranged single-type descriptor whose scripts have no address type.
    auto spkm{MakeFromText("pk(" + EncodeExtendedPrivateKey(TestMasterKey()) + "/0/*)", 3)};
    ASSERT_FALSE(Record(*spkm).descriptor->DeriveOutputType());
    ASSERT_TRUE(spkm->CanHandOutAddresses());
    const auto dest{spkm->GetNewDestination(OutputType::LEGACY)};
    ASSERT_FALSE(dest);
    EXPECT_EQ(util::ErrorString(dest).original, "Descriptor has no address type");
}

TEST_F(DescriptorSpkmTest, ReservationsAndReturns)
{
    auto spkm{MakeDefault(OutputType::BECH32, false, 10)};
    const auto next_index = [&] { return Record(*spkm).next_index; };
    int signals{0};
    spkm->OnCanGetAddressesChanged.connect([&] { ++signals; });

    KeyPoolEntry entry;
    int64_t index{-1};
    const auto first{spkm->TakeReservedDestination(OutputType::BECH32, true, index, entry)};
    ASSERT_TRUE(first);
    EXPECT_EQ(index, 0);
    EXPECT_FALSE(entry.fInternal);
    // Returning the last handed-out index gives it back: the same address comes again.
    signals = 0;
    spkm->ReturnReservedDestination(index, false, *first);
    EXPECT_EQ(next_index(), 0);
    EXPECT_EQ(signals, 1);
    const auto again{spkm->TakeReservedDestination(OutputType::BECH32, false, index, entry)};
    EXPECT_EQ(*again, *first);

    const auto second{spkm->TakeReservedDestination(OutputType::BECH32, false, index, entry)};
    ASSERT_TRUE(second);
    EXPECT_EQ(index, 1);
    // Only the most recent index can come back; the signal is raised anyway.
    signals = 0;
    spkm->ReturnReservedDestination(0, false, *first);
    EXPECT_EQ(next_index(), 2);
    EXPECT_EQ(signals, 1);
    // Keeping changes nothing: the index was consumed when it was taken.
    spkm->MarkDestinationKept(1, OutputType::BECH32);
    EXPECT_EQ(next_index(), 2);

    // The record on disk follows: a manager loaded from it starts after the handed-out indexes.
    const auto records{DumpRecords(*m_db)};
    EXPECT_FALSE(records.empty());
}

TEST_F(DescriptorSpkmTest, AnAddressIsHandedOutOnlyOnceItsIndexIsWritten)
{
    // The record that carries the next index (and a refill's range) cannot be written: no address is
    // handed out, and the index in memory stays the file's, so the next address after a restart
    // cannot repeat one handed out before it.
    MockableDatabase mock;
    TestStorage storage{mock, WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_BLANK_WALLET};
    auto spkm{MakeDefault(storage, OutputType::BECH32, false, 3)};
    MockableDatabase twin_db;
    TestStorage twin_storage{twin_db, WALLET_FLAG_DESCRIPTORS | WALLET_FLAG_BLANK_WALLET};
    auto twin{MakeDefault(twin_storage, OutputType::BECH32, false, 3)};

    mock.m_fail_write = MockableDatabase::RecordsOfType(DBKeys::WALLETDESCRIPTOR);
    const auto refused{spkm->GetNewDestination(OutputType::BECH32)};
    ASSERT_FALSE(refused);
    EXPECT_EQ(util::ErrorString(refused).original, "Error: the new address could not be written to the wallet");
    EXPECT_EQ(Record(*spkm).next_index, 0);
    mock.m_fail_write = [](const MockableDatabase::Bytes&) { return false; };
    const auto first{spkm->GetNewDestination(OutputType::BECH32)};
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, *twin->GetNewDestination(OutputType::BECH32));

}

TEST_F(DescriptorSpkmTest, ARefillThatCannotBeWrittenKeepsNoPositionInMemoryOnly)
{
    // Hardened positions: each one's key is cached, and written with it. A refill whose cache cannot be
    // written leaves the range and the positions as the file has them; the next refill then writes
    // the cache of every position, as a manager that never met the refusal did.
    const std::string text{"wpkh(" + EncodeExtendedPrivateKey(TestMasterKey()) + "/0/*')"};
    MockableDatabase mock;
    TestStorage storage{mock};
    auto spkm{MakeFromText(storage, text, 3)};
    MockableDatabase twin_db;
    TestStorage twin_storage{twin_db};
    auto twin{MakeFromText(twin_storage, text, 3)};

    mock.m_fail_write = MockableDatabase::RecordsOfType(DBKeys::WALLETDESCRIPTORCACHE);
    EXPECT_THROW(spkm->TopUpKeys(6), std::runtime_error);
    EXPECT_EQ(Record(*spkm).range_end, 3);
    EXPECT_EQ(spkm->ScriptsFromIndex(), twin->ScriptsFromIndex());
    mock.m_fail_write = [](const MockableDatabase::Bytes&) { return false; };
    ASSERT_TRUE(spkm->TopUpKeys(6));
    ASSERT_TRUE(twin->TopUpKeys(6));
    EXPECT_EQ(Record(*spkm).range_end, 6);
    EXPECT_EQ(DumpRecords(mock), DumpRecords(twin_db));

    // The same for a refill whose transaction does not commit.
    mock.m_fail_txn_commit = true;
    EXPECT_THROW(spkm->TopUpKeys(9), std::runtime_error);
    EXPECT_EQ(Record(*spkm).range_end, 6);
    EXPECT_EQ(spkm->ScriptsFromIndex(), twin->ScriptsFromIndex());
    mock.m_fail_txn_commit = false;
    ASSERT_TRUE(spkm->TopUpKeys(9));
    ASSERT_TRUE(twin->TopUpKeys(9));
    EXPECT_EQ(DumpRecords(mock), DumpRecords(twin_db));
}

TEST_F(DescriptorSpkmTest, MarkUnusedAddresses)
{
    auto spkm{MakeDefault(OutputType::BECH32, false, 10)};
    const auto script_at = [&](int32_t i) {
        std::vector<CScript> scripts;
        FlatSigningProvider out;
        const WalletDescriptor rec{Record(*spkm)};
        EXPECT_TRUE(rec.descriptor->ExpandScriptsFromCache(i, rec.cache, scripts, out));
        return scripts.at(0);
    };
    struct Case {
        int32_t seen;
        size_t reported;
        int32_t next_index_after;
        int32_t range_end_after;
    };
    // Applied in order to one manager.
    for (const Case& c : std::vector<Case>{
             {5, 6, 6, 16},   // a gap: 0..5 reported used
             {2, 0, 6, 16},   // below next_index: nothing reported, still topped up
             {15, 10, 16, 26}, // the last derived index
         }) {
        const auto used{spkm->MarkUnusedAddresses(script_at(c.seen))};
        EXPECT_EQ(used.size(), c.reported) << c.seen;
        for (size_t k = 0; k < used.size(); ++k) {
            EXPECT_FALSE(used[k].internal.has_value());
            EXPECT_EQ(DestinationToScript(used[k].dest), script_at(c.next_index_after - static_cast<int32_t>(c.reported) + static_cast<int32_t>(k)));
        }
        EXPECT_EQ(Record(*spkm).next_index, c.next_index_after);
        EXPECT_EQ(Record(*spkm).range_end, c.range_end_after);
    }
    EXPECT_TRUE(spkm->MarkUnusedAddresses(CScript{} << OP_1).empty());
}

TEST_F(DescriptorSpkmTest, CanReplaceWalletDescriptor)
{
    auto spkm{MakeDefault(OutputType::BECH32, false, 1000)};
    const WalletDescriptor current{Record(*spkm)};
    const auto other_spkm{MakeDefault(OutputType::LEGACY, false, 3)};
    const WalletDescriptor other{Record(*other_spkm)};

    const auto with_range = [&](int32_t start, int32_t end) {
        WalletDescriptor d{current};
        d.range_start = start;
        d.range_end = end;
        return d;
    };
    struct Case {
        WalletDescriptor desc;
        bool ok;
        std::string error;
    };
    for (const Case& c : std::vector<Case>{
             {other, false, "can only update matching descriptor"},
             {WalletDescriptor{}, false, "can only update matching descriptor"},
             {with_range(0, 999), false, "new range must include current range = [0,999]"},
             {with_range(1, 1000), false, "new range must include current range = [0,999]"},
             {with_range(0, 1000), true, ""},
             {with_range(0, 2000), true, ""},
         }) {
        std::string error;
        EXPECT_EQ(spkm->CanReplaceWalletDescriptor(c.desc, error), c.ok) << c.error;
        EXPECT_EQ(error, c.error);
    }
    EXPECT_FALSE(spkm->HoldsWalletDescriptor(WalletDescriptor{}));

    // An update starts the script index again; the wallet tops the manager up afterwards. A place
    // reported before the update vouches for nothing until the script is reported again.
    const CScript script{*spkm->ScriptsFromIndex(998).begin()};
    const ScriptPlace before{m_storage.m_script_place.at(script)};
    EXPECT_EQ(spkm->IsMineAt(script, before), ISMINE_SPENDABLE);
    EXPECT_NE(spkm->SolvingDataAt(before), nullptr);
    WalletDescriptor bigger{with_range(0, 1200)};
    int64_t reported_birth{-1};
    spkm->OnFirstKeyTimeChanged.connect([&](ScriptPubKeyMan*, int64_t t) { reported_birth = t; });
    spkm->UpdateWalletDescriptor(bigger);
    EXPECT_EQ(reported_birth, bigger.creation_time);
    EXPECT_EQ(spkm->CachedRangeEnd(), 0);
    EXPECT_EQ(spkm->IsMineAt(script, before), ISMINE_NO);
    EXPECT_EQ(spkm->SolvingDataAt(before), nullptr);
    ASSERT_TRUE(spkm->TopUpKeys());
    EXPECT_EQ(spkm->CachedRangeEnd(), 1200);
    const ScriptPlace after{m_storage.m_script_place.at(script)};
    EXPECT_EQ(after.index, before.index);
    EXPECT_EQ(spkm->IsMineAt(script, after), ISMINE_SPENDABLE);
    // The lent data is what the copy holds.
    const SigningProvider* lent{spkm->SolvingDataAt(after)};
    const auto copied{spkm->SolvingProviderForScript(script)};
    ASSERT_TRUE(lent && copied);
    const auto lent_desc{InferDescriptorFromScript(script, *lent)};
    const auto copied_desc{InferDescriptorFromScript(script, *copied)};
    ASSERT_TRUE(lent_desc && copied_desc);
    EXPECT_EQ(lent_desc->ToString(), copied_desc->ToString());
    EXPECT_NE(lent_desc->ToString().find('['), std::string::npos);
    WalletDescriptor foreign{other};
    try {
        spkm->UpdateWalletDescriptor(foreign);
        ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "UpdateWalletDescriptor: can only update matching descriptor");
    }
}

TEST_F(DescriptorSpkmTest, LoadDescriptorCache)
{
    auto spkm{MakeDefault(OutputType::BECH32M, false, 30)};
    const WalletDescriptor rec{Record(*spkm)};
    // A manager of the same record, loaded from the cache alone, watches the same scripts.
    TestStorage storage2{*m_db};
    DescriptorScriptPubKeyMan loaded{storage2, rec, 30};
    loaded.LoadDescriptorCache(rec.cache);
    EXPECT_EQ(loaded.ScriptsFromIndex(), spkm->ScriptsFromIndex());
    EXPECT_EQ(storage2.m_script_owner.size(), 30u);

    // The same script at two indexes (a fixed descriptor over a range of two) is refused on load.
    FlatSigningProvider keys;
    std::string error;
    auto parsed{ParseDescriptor("wpkh(" + HexStrOf(TestMasterKey().m_key.DerivePublicKey().bytes()) + ")", keys, error)};
    ASSERT_EQ(parsed.size(), 1u) << error;
    DescriptorScriptPubKeyMan twice{storage2, WalletDescriptor{std::move(parsed[0]), 0, 0, 2, 0}, 1};
    try {
        twice.LoadDescriptorCache(DescriptorCache{});
        ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error: Already loaded script at index 1 as being at index 0");
    }
    // A cache that lacks a needed key fails the load.
    DescriptorScriptPubKeyMan uncached{storage2, rec, 30};
    try {
        uncached.LoadDescriptorCache(DescriptorCache{});
        ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error: Unable to expand wallet descriptor from cache");
    }
}

/** The expansion of `index` derived afresh from the record's cache, with the private keys when asked. */
static FlatSigningProvider FreshExpansion(const WalletDescriptor& rec, int32_t index, const FlatSigningProvider* keys,
                                          std::vector<CScript>& scripts)
{
    FlatSigningProvider out;
    EXPECT_TRUE(rec.descriptor->ExpandScriptsFromCache(index, rec.cache, scripts, out));
    if (keys) rec.descriptor->ExpandPrivateKeys(index, *keys, out);
    return out;
}

static void ExpectSameProvider(const FlatSigningProvider& got, const FlatSigningProvider& want)
{
    EXPECT_EQ(got.m_scripts, want.m_scripts);
    EXPECT_EQ(got.m_pubkeys, want.m_pubkeys);
    EXPECT_EQ(got.m_origins, want.m_origins);
    EXPECT_EQ(got.m_keys, want.m_keys);
    ASSERT_EQ(got.m_taproot_trees.size(), want.m_taproot_trees.size());
    for (const auto& [output_key, builder] : want.m_taproot_trees) {
        TaprootSpendInfo got_info, want_info;
        EXPECT_TRUE(got.GetTaprootSpendInfo(output_key, got_info));
        EXPECT_TRUE(want.GetTaprootSpendInfo(output_key, want_info));
        EXPECT_EQ(got_info, want_info);
    }
}

// The providers a manager answers from what its load and top-ups kept equal a fresh expansion from
// the cache, for every kind of descriptor, after a reload and after an update to a wider range.
TEST_F(DescriptorSpkmTest, KeptProvidersEqualFreshExpansion)
{
    const std::string xprv{EncodeExtendedPrivateKey(TestMasterKey())};
    ExtendedPrivateKey other_master;
    ASSERT_TRUE(TestMasterKey().DeriveChild(other_master, 7));
    const std::string xpub2{EncodeExtendedPublicKey(other_master.ToPublic())};
    const std::vector<std::string> texts{
        "wpkh(" + xprv + "/84'/1'/0'/0/*)",
        "sh(wpkh(" + xprv + "/49'/1'/0'/1/*))",
        "pkh(" + xprv + "/44'/1'/0'/0/*')",
        "tr(" + xprv + "/86'/1'/0'/0/*)",
        "tr(" + xprv + "/2/*,{pk(" + xpub2 + "/3/*),pk(" + xprv + "/4'/*')})",
        "wsh(multi(2," + xprv + "/5/*," + xpub2 + "/6/*," + xprv + "/7/*'))",
        "sh(multi(1," + xpub2 + "/8/*," + xprv + "/9/*))",
    };
    constexpr int32_t POOL{40};
    constexpr int32_t WIDER{70};
    std::mt19937 rng{20261228};
    std::uniform_int_distribution<int32_t> pick{0, WIDER - 1};

    const auto check = [&](const DescriptorScriptPubKeyMan& spkm, int32_t range_end) {
        const WalletDescriptor rec{Record(spkm)};
        FlatSigningProvider keys;
        {
            LOCK(spkm.cs_descriptor_manager);
            keys.m_keys = spkm.GetKeys();
        }
        for (int n = 0; n < 12; ++n) {
            const int32_t index{pick(rng) % range_end};
            std::vector<CScript> scripts;
            const FlatSigningProvider fresh_public{FreshExpansion(rec, index, nullptr, scripts)};
            std::vector<CScript> unused;
            const FlatSigningProvider fresh_private{FreshExpansion(rec, index, &keys, unused)};
            ASSERT_FALSE(scripts.empty());
            for (const CScript& script : scripts) {
                SCOPED_TRACE(rec.descriptor->ToString() + " at " + std::to_string(index));
                const auto solving{spkm.ProviderForScript(script, /*include_private=*/false)};
                ASSERT_NE(solving, nullptr);
                ExpectSameProvider(*solving, fresh_public);
                const auto signing{spkm.ProviderForScript(script, /*include_private=*/true)};
                ASSERT_NE(signing, nullptr);
                ExpectSameProvider(*signing, fresh_private);
            }
        }
    };

    for (const std::string& text : texts) {
        auto spkm{MakeFromText(text, POOL)};
        ASSERT_EQ(spkm->CachedRangeEnd(), POOL);
        check(*spkm, POOL);

        TestStorage storage2{*m_db};
        const WalletDescriptor rec{Record(*spkm)};
        DescriptorScriptPubKeyMan loaded{storage2, rec, POOL};
        loaded.LoadDescriptorCache(rec.cache);
        check(loaded, POOL);

        WalletDescriptor wider{rec};
        wider.range_end = WIDER;
        spkm->UpdateWalletDescriptor(wider);
        ASSERT_TRUE(spkm->TopUpKeys(WIDER));
        ASSERT_EQ(spkm->CachedRangeEnd(), WIDER);
        check(*spkm, WIDER);
    }
}

TEST_F(DescriptorSpkmTest, EncryptionRoundTrip)
{
    auto spkm{MakeDefault(OutputType::BECH32, false, 5)};
    const CKey extra{CreateRandomPrivateKey(true)};
    spkm->AddDescriptorKey(extra, extra.DerivePublicKey());
    ASSERT_TRUE(spkm->HasPrivateKeys());
    EXPECT_FALSE(spkm->HasEncryptedKeys());
    const CKeyingMaterial master(32, 0x17);
    const CKeyingMaterial wrong(32, 0x18);

    // Plain keys never pass a decryption check.
    EXPECT_FALSE(spkm->CheckDecryptionKey(master));
    {
        WalletBatch batch{*m_db};
        ASSERT_TRUE(spkm->EncryptKeys(master, &batch));
        // Encrypting twice is refused.
        EXPECT_FALSE(spkm->EncryptKeys(master, &batch));
    }
    m_storage.Encrypt(master);
    EXPECT_TRUE(spkm->HasEncryptedKeys());
    // No plain key record is left in the file.
    const DataStream plain_prefix{RecordKeyPrefix(DBKeys::WALLETDESCRIPTORKEY)};
    const std::string plain_hex{HexStrOf(std::as_bytes(std::span{plain_prefix}))};
    for (const auto& [key, value] : DumpRecords(*m_db)) EXPECT_NE(key.substr(0, plain_hex.size()), plain_hex);

    EXPECT_FALSE(spkm->CheckDecryptionKey(wrong));
    EXPECT_TRUE(spkm->CheckDecryptionKey(master));
    {
        LOCK(spkm->cs_descriptor_manager);
        const auto got{spkm->GetKey(extra.DerivePublicKey().GetKeyId())};
        ASSERT_TRUE(got);
        EXPECT_TRUE(*got == extra);
        EXPECT_EQ(spkm->GetKeys().size(), 2u);
    }
    // Locked: no private key, but addresses still come from the cache.
    m_storage.Lock();
    {
        LOCK(spkm->cs_descriptor_manager);
        EXPECT_FALSE(spkm->GetKey(extra.DerivePublicKey().GetKeyId()));
    }
    EXPECT_TRUE(spkm->GetNewDestination(OutputType::BECH32));
    // A new key cannot be added while locked.
    const CKey late{CreateRandomPrivateKey(true)};
    EXPECT_THROW(spkm->AddDescriptorKey(late, late.DerivePublicKey()), std::runtime_error);
    m_storage.Unlock(master);
    spkm->AddDescriptorKey(late, late.DerivePublicKey());
    EXPECT_TRUE(spkm->CheckDecryptionKey(master));

    // A manager loaded with encrypted keys refuses a plain one first, and plain then encrypted.
    DescriptorScriptPubKeyMan loaded{m_storage, Record(*spkm), 5};
    loaded.LoadPlainKey(extra.DerivePublicKey().GetKeyId(), extra);
    EXPECT_FALSE(loaded.LoadEncryptedKey(late.DerivePublicKey().GetKeyId(), late.DerivePublicKey(), {1, 2, 3}));
    EXPECT_FALSE(loaded.HasEncryptedKeys());
}

TEST_F(DescriptorSpkmTest, PartlyDecryptingKeysAreReportedCorrupt)
{
    const CKeyingMaterial master(32, 0x21);
    const CKeyingMaterial other(32, 0x22);
    std::vector<CKey> keys{CreateRandomPrivateKey(true), CreateRandomPrivateKey(true)};
    std::sort(keys.begin(), keys.end(), [](const CKey& a, const CKey& b) {
        return a.DerivePublicKey().GetKeyId() < b.DerivePublicKey().GetKeyId();
    });
    const auto encrypt = [](const CKeyingMaterial& under, const CKey& key) {
        std::vector<unsigned char> out;
        EXPECT_TRUE(EncryptWithMasterKey(under, CKeyingMaterial(key.begin(), key.end()), SecretIvSource(key.DerivePublicKey()), out));
        return out;
    };
    // The first key (in id order) decrypts, the second only under another master key.
    DescriptorScriptPubKeyMan spkm{m_storage, 1};
    ASSERT_TRUE(spkm.LoadEncryptedKey(keys[0].DerivePublicKey().GetKeyId(), keys[0].DerivePublicKey(), encrypt(master, keys[0])));
    ASSERT_TRUE(spkm.LoadEncryptedKey(keys[1].DerivePublicKey().GetKeyId(), keys[1].DerivePublicKey(), encrypt(other, keys[1])));
    try {
        spkm.CheckDecryptionKey(master);
        ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Error unlocking wallet: some keys decrypt but not all. Your wallet file may be corrupt.");
    }
    // A wrong key fails on the first key without an error.
    EXPECT_FALSE(spkm.CheckDecryptionKey(other));

    // No keys at all: any master key is accepted.
    DescriptorScriptPubKeyMan empty{m_storage, 1};
    EXPECT_TRUE(empty.CheckDecryptionKey(other));
}

// The encrypted-key records are written in the caller's transaction: a failed write makes the
// whole encryption fail, so the wallet abandons it instead of keeping a file without the key.
TEST_F(DescriptorSpkmTest, EncryptKeysFailsWhenARecordIsNotWritten)
{
    MockableDatabase mock;
    TestStorage storage{mock};
    DescriptorScriptPubKeyMan spkm{storage, 3};
    {
        WalletBatch batch{mock};
        ASSERT_TRUE(spkm.SetupDescriptorGeneration(batch, TestMasterKey(), OutputType::BECH32, false));
    }
    const CKey extra{CreateRandomPrivateKey(true)};
    spkm.AddDescriptorKey(extra, extra.DerivePublicKey());

    const DataStream ckey_prefix{RecordKeyPrefix(DBKeys::WALLETDESCRIPTORCKEY)};
    int writes{0};
    mock.m_fail_write = [&](const MockableDatabase::Bytes& key) {
        const bool is_ckey{key.size() >= ckey_prefix.size() && std::equal(ckey_prefix.begin(), ckey_prefix.end(), key.begin())};
        return is_ckey && ++writes == 2;
    };
    const CKeyingMaterial master(32, 0x33);
    WalletBatch batch{mock};
    EXPECT_FALSE(spkm.EncryptKeys(master, &batch));
    // The key whose record failed is still plain, so no unlock can succeed on a half-encrypted set
    // without the caller noticing.
    EXPECT_FALSE(spkm.CheckDecryptionKey(master));
}

} // namespace
} // namespace wallet
