// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Expected images come from test/models/mempool_file_model.py, an independent writer of the
// file layout for the scenario below.

#include <node/mempool_persist.h>

#include <core_memusage.h>
#include <crypto/hex_base.h>
#include <crypto/sha256.h>
#include <streams.h>
#include <test/lib/files.h>
#include <test/lib/no_thread_room.h>
#include <test/lib/scratch_dir.h>
#include <test/mempool/acceptance_test_util.h>
#include <test/mempool/mempool_test_util.h>
#include <test/mempool/persist_test_util.h>
#include <test/util/log_capture.h>
#include <util/serfloat.h>
#include <util/signalinterrupt.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using acceptance_test::AcceptFixture;
using acceptance_test::Tx;
using persist_test::InMemoryFile;
using persist_test::VersionOneFile;
using persist_test::ZeroFeePair;

namespace {

std::string Sha256Hex(const std::string& bytes)
{
    unsigned char out[Sha256Hasher::OUTPUT_SIZE];
    Sha256Hasher().Write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()).Finalize(out);
    return HexStrOf(std::span<const unsigned char>{out});
}

Txid OtherTxid()
{
    uint256 h;
    std::fill(h.begin(), h.end(), 0x11);
    return Txid::FromUint256(h);
}

kernel::MemPoolOptions Options(bool v1)
{
    kernel::MemPoolOptions opts = AcceptFixture::Defaults();
    opts.persist_v1_file = v1;
    return opts;
}

class MempoolPersistTest : public ::testing::Test
{
protected:
    ScratchDir dir;
    fs::path path{dir / "mempool.dat"};
    util::SignalInterrupt interrupt;

    /** Parent from coin 1 and its child, deltas and unbroadcast marks as in the model. */
    static std::pair<CTransactionRef, CTransactionRef> Fill(AcceptFixture& f)
    {
        const COutPoint coin = f.Coin();
        const CTransactionRef parent = Tx({coin}, {990'000});
        const CTransactionRef child = Tx({COutPoint{parent->GetHash(), 0}}, {980'000});
        EXPECT_EQ(f.Accept(parent).m_result_type, MempoolAcceptResult::ResultType::VALID);
        EXPECT_EQ(f.Accept(child).m_result_type, MempoolAcceptResult::ResultType::VALID);
        f.pool->PrioritiseTransaction(parent->GetHash(), 0.0, 5000);
        f.pool->PrioritiseTransaction(OtherTxid(), 1.5, 777);
        f.pool->MarkUnbroadcast(parent->GetHash());
        f.pool->MarkUnbroadcast(child->GetHash());
        return {parent, child};
    }

    bool Load(AcceptFixture& f, const fs::path& p, node::ImportMempoolOptions opts = {})
    {
        return node::LoadMempool(*f.pool, p, f.chain, interrupt, std::move(opts));
    }
};

} // namespace

TEST_F(MempoolPersistTest, VersionOneLayoutMatchesModelAndVersionTwoIsItsObfuscation)
{
    AcceptFixture v1{Options(true)};
    Fill(v1);
    ASSERT_TRUE(node::DumpMempool(*v1.pool, path));
    const std::string image1 = ReadTextFile(path);
    EXPECT_EQ(image1.size(), 352u);
    EXPECT_EQ(Sha256Hex(image1), "10eb4b8e4196994c5aba5b6cf7883db87c8dcf8973a4f4f39ec139cf2ddffd5d");
    const fs::path tolvy = dir / "mempool-tolvy.dat";
    const std::string tolvy_image = ReadTextFile(tolvy);
    EXPECT_EQ(tolvy_image.size(), 49u);
    EXPECT_EQ(Sha256Hex(tolvy_image), "8189f66614e2fc7b931d7750389834bd3053fc61543483a204d5a0018b181d48");
    EXPECT_FALSE(fs::exists(dir / "mempool.dat.new"));
    EXPECT_FALSE(fs::exists(dir / "mempool-tolvy.dat.new"));

    AcceptFixture v2{Options(false)};
    Fill(v2);
    ASSERT_TRUE(node::DumpMempool(*v2.pool, path));
    const std::string image2 = ReadTextFile(path);
    ASSERT_EQ(image2.size(), 361u);
    EXPECT_EQ(image2.substr(0, 9), std::string("\x02\0\0\0\0\0\0\0\x08", 9));
    std::string clear = image2.substr(17);
    for (size_t i = 0; i < clear.size(); ++i) clear[i] = static_cast<char>(clear[i] ^ image2[9 + (17 + i) % 8]);
    EXPECT_EQ(clear, image1.substr(8));
    // The count is 2 in the clear, so offset 17 holds 2 XOR key byte 1.
    EXPECT_EQ(static_cast<unsigned char>(image2[17]), static_cast<unsigned char>(2 ^ static_cast<unsigned char>(image2[10])));

    // A second dump of the same pool draws a new key but loads the same.
    ASSERT_TRUE(node::DumpMempool(*v2.pool, dir / "again.dat"));
    EXPECT_NE(ReadTextFile(dir / "again.dat"), image2);
}

TEST_F(MempoolPersistTest, LoadRestoresTransactionsDeltasAndUnbroadcast)
{
    for (bool v1 : {true, false}) {
        SCOPED_TRACE(v1);
        CTransactionRef parent, child;
        {
            AcceptFixture before{Options(v1)};
            std::tie(parent, child) = Fill(before);
            ASSERT_TRUE(node::DumpMempool(*before.pool, path));
        }
        AcceptFixture after{Options(v1)};
        after.Coin();
        node::ImportMempoolOptions opts;
        opts.apply_priority_deltas = true;
        LogCapture log;
        ASSERT_TRUE(Load(after, path, std::move(opts)));
        EXPECT_TRUE(log.Contains(
            "Imported mempool transactions from file: 2 succeeded, 0 failed, 0 expired, 0 already there, 2 waiting for initial broadcast"));
        EXPECT_TRUE(log.Contains("Loading 2 mempool transactions from file..."));
        EXPECT_EQ(after.pool->size(), 2u);
        EXPECT_EQ(after.pool->GetUnbroadcastTxs().size(), 2u);
        bool saw_parent = false, saw_other = false;
        for (const PrioritisedTxRecord& r : after.pool->ListPrioritised()) {
            if (r.txid == parent->GetHash()) {
                saw_parent = true;
                EXPECT_EQ(r.delta, 5000);
                EXPECT_EQ(r.modified_fee, 10'000 + 5000);
            }
            if (r.txid == OtherTxid()) {
                saw_other = true;
                EXPECT_EQ(r.delta, 777);
                EXPECT_EQ(r.priority_delta, 1.5);
            }
        }
        EXPECT_TRUE(saw_parent);
        EXPECT_TRUE(saw_other);

        // Loading again finds both already there.
        LogCapture again;
        ASSERT_TRUE(Load(after, path));
        EXPECT_FALSE(again.Contains("2 succeeded"));
        EXPECT_TRUE(again.Contains("0 succeeded, 0 failed, 0 expired, 2 already there, 2 waiting for initial broadcast"));
    }
}

TEST_F(MempoolPersistTest, EmptyPoolFilesAndRefusedFiles)
{
    WriteTextFile(dir / "mempool-tolvy.dat", "old");
    for (const auto& [v1, size] : {std::pair{false, 27u}, std::pair{true, 18u}}) {
        AcceptFixture f{Options(v1)};
        ASSERT_TRUE(node::DumpMempool(*f.pool, path));
        EXPECT_EQ(ReadTextFile(path).size(), size);
        // No priority deltas: the edition file is removed.
        EXPECT_FALSE(fs::exists(dir / "mempool-tolvy.dat"));
        AcceptFixture g;
        EXPECT_TRUE(Load(g, path));
        EXPECT_EQ(g.pool->size(), 0u);
    }

    AcceptFixture f;
    std::string bytes = ReadTextFile(path);
    bytes[0] = 3;
    WriteTextFile(dir / "v3.dat", bytes);
    {
        LogCapture log;
        EXPECT_FALSE(Load(f, dir / "v3.dat"));
        EXPECT_FALSE(log.Contains("Failed to deserialize"));
    }
    AcceptFixture v2{Options(false)};
    ASSERT_TRUE(node::DumpMempool(*v2.pool, path));
    bytes = ReadTextFile(path);
    bytes[8] = 7;
    WriteTextFile(dir / "key7.dat", bytes);
    {
        LogCapture log;
        EXPECT_FALSE(Load(f, dir / "key7.dat"));
        EXPECT_TRUE(log.Contains("Failed to deserialize mempool data on file: "));
    }
    {
        LogCapture log;
        EXPECT_FALSE(Load(f, dir / "absent.dat"));
        EXPECT_TRUE(log.Contains("Failed to open mempool file. Continuing anyway."));
        EXPECT_FALSE(Load(f, fs::path{}));
    }
}

TEST_F(MempoolPersistTest, ExpiryBoundaryAndCurrentTime)
{
    {
        AcceptFixture before{Options(true)};
        Fill(before);
        ASSERT_TRUE(node::DumpMempool(*before.pool, path));
    }
    struct Case {
        int64_t now;
        bool use_current_time;
        const char* summary;
    };
    const int64_t expiry = AcceptFixture::Defaults().expiry_seconds;
    for (const Case& c : {Case{1'700'000'000 + expiry, false, "0 succeeded, 0 failed, 2 expired"},
                          Case{1'700'000'000 + expiry - 1, false, "2 succeeded, 0 failed, 0 expired"},
                          Case{1'700'000'000 + expiry, true, "2 succeeded, 0 failed, 0 expired"}}) {
        AcceptFixture after{Options(true)};
        after.Coin();
        SetMockTime(c.now);
        node::ImportMempoolOptions opts;
        opts.use_current_time = c.use_current_time;
        LogCapture log;
        EXPECT_TRUE(Load(after, path, std::move(opts)));
        EXPECT_TRUE(log.Contains(c.summary)) << c.now;
    }
}

TEST_F(MempoolPersistTest, FileCutMidRecordKeepsEarlierTransactions)
{
    CTransactionRef parent;
    {
        AcceptFixture before{Options(true)};
        parent = Fill(before).first;
        ASSERT_TRUE(node::DumpMempool(*before.pool, path));
    }
    const std::string full = ReadTextFile(path);
    // Version and count, then the parent record: its 99-byte serialization and two 8-byte numbers.
    const size_t parent_end = 16 + 99 + 16;
    WriteTextFile(dir / "cut.dat", full.substr(0, parent_end + 40));
    AcceptFixture after{Options(true)};
    after.Coin();
    LogCapture log;
    EXPECT_FALSE(Load(after, dir / "cut.dat"));
    EXPECT_TRUE(log.Contains("Failed to deserialize mempool data on file: "));
    EXPECT_EQ(after.pool->size(), 1u);
    EXPECT_TRUE(after.pool->exists(GenTxid::Txid(parent->GetHash().ToUint256())));
}

TEST_F(MempoolPersistTest, EditionFileRecords)
{
    AcceptFixture f{Options(true)};
    uint256 a, b, c;
    a.begin()[0] = 1;
    b.begin()[0] = 2;
    c.begin()[0] = 3;
    f.pool->PrioritiseTransaction(Txid::FromUint256(a), std::nan(""), 0);
    f.pool->PrioritiseTransaction(Txid::FromUint256(b), -0.0, 0);
    f.pool->PrioritiseTransaction(Txid::FromUint256(c), 0.0, 10);
    ASSERT_TRUE(node::DumpMempool(*f.pool, path));
    const std::string tolvy = ReadTextFile(dir / "mempool-tolvy.dat");
    ASSERT_EQ(tolvy.size(), 49u);
    EXPECT_EQ(tolvy.substr(9, 32), std::string(reinterpret_cast<const char*>(a.begin()), 32));
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= uint64_t{static_cast<unsigned char>(tolvy[41 + i])} << (8 * i);
    EXPECT_EQ(bits, 0x7ff8000000000000ULL);

    AcceptFixture g{Options(true)};
    EXPECT_TRUE(node::LoadMempoolTolvy(*g.pool, dir / "mempool-tolvy.dat", fsbridge::fopen));
    const auto records = g.pool->ListPrioritised();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(std::isnan(records[0].priority_delta));

    // Another version is ignored silently; a cut record logs and the pool load still succeeds.
    std::string other = tolvy;
    other[0] = 1;
    WriteTextFile(dir / "mempool-tolvy.dat", other);
    {
        LogCapture log;
        EXPECT_FALSE(node::LoadMempoolTolvy(*g.pool, dir / "mempool-tolvy.dat", fsbridge::fopen));
        EXPECT_FALSE(log.Contains("Failed to deserialize"));
    }
    WriteTextFile(dir / "mempool-tolvy.dat", tolvy.substr(0, 45));
    LogCapture log;
    node::ImportMempoolOptions opts;
    opts.apply_priority_deltas = true;
    EXPECT_TRUE(Load(g, path, std::move(opts)));
    EXPECT_TRUE(log.Contains("Failed to deserialize mempool-tolvy data on file: "));
}

namespace {

/** A pool large enough that its records are serialised in many pieces: parents of several
 *  outputs at a few fee levels (equal keys included), children spending two of them, deltas on
 *  some transactions in the pool and on one that is not, and some marked unbroadcast. */
struct LargePool : mempool_test::PoolFixture {
    std::map<Txid, CAmount> deltas_not_in_pool{{OtherTxid(), 777}};
    std::set<Txid> unbroadcast;

    static kernel::MemPoolOptions Quiet()
    {
        kernel::MemPoolOptions opts = Default();
        opts.consistency_check_ratio = 0;
        return opts;
    }

    LargePool() : PoolFixture{Quiet()}
    {
        std::vector<CTransactionRef> parents;
        for (int i = 0; i < 6000; ++i) {
            parents.push_back(Spend({Coin()}, 200 * (i % 5 + 1), 4));
            EXPECT_TRUE(Add(parents.back(), 200 * (i % 5 + 1), now + i % 3));
        }
        for (int i = 0; i + 1 < 4000; i += 2) {
            const auto child = Spend({COutPoint{parents[i]->GetHash(), 1}, COutPoint{parents[i + 1]->GetHash(), 2}}, 1000);
            EXPECT_TRUE(Add(child, 1000));
            if (i % 10 == 0) pool->PrioritiseTransaction(child->GetHash(), 0.0, -300);
            if (i % 6 == 0) {
                pool->MarkUnbroadcast(child->GetHash());
                unbroadcast.insert(child->GetHash());
            }
        }
        for (int i = 0; i < 6000; i += 7) pool->PrioritiseTransaction(parents[i]->GetHash(), 0.0, 50 + i);
        pool->PrioritiseTransaction(OtherTxid(), 0.0, 777);
    }

    /** The file's contents after the version (and key) as one thread writes them, record by record
     *  in the pool's order. */
    std::string SerialBody() const
    {
        DataStream body;
        const std::vector<MempoolTxInfo> infos{pool->GetAllTxInfo()};
        body << uint64_t{infos.size()};
        for (const MempoolTxInfo& info : infos) body << TX_WITH_WITNESS(*info.tx) << int64_t{info.m_time} << int64_t{info.nFeeDelta};
        body << deltas_not_in_pool << unbroadcast;
        return std::string{reinterpret_cast<const char*>(body.data()), body.size()};
    }
};

} // namespace

TEST_F(MempoolPersistTest, ManyPieceRecordsMatchASerialWrite)
{
    LargePool f;
    ASSERT_EQ(f.pool->size(), 8000u);
    const std::string body = f.SerialBody();
    ASSERT_GT(body.size(), 1'000'000u);

    f.pool->m_opts.persist_v1_file = true;
    ASSERT_TRUE(node::DumpMempool(*f.pool, path));
    const std::string image1 = ReadTextFile(path);
    EXPECT_EQ(image1.substr(0, 8), std::string("\x01\0\0\0\0\0\0\0", 8));
    EXPECT_TRUE(image1.substr(8) == body);

    f.pool->m_opts.persist_v1_file = false;
    ASSERT_TRUE(node::DumpMempool(*f.pool, path));
    const std::string image2 = ReadTextFile(path);
    ASSERT_EQ(image2.size(), 17 + body.size());
    std::string clear = image2.substr(17);
    for (size_t i = 0; i < clear.size(); ++i) clear[i] = static_cast<char>(clear[i] ^ image2[9 + (17 + i) % 8]);
    EXPECT_TRUE(clear == body);

    // The pool keeps every transaction it had: the dump's references are all dropped again.
    AcceptFixture g;
    LogCapture log;
    EXPECT_TRUE(Load(g, path));
    EXPECT_TRUE(log.Contains("Loading 8000 mempool transactions from file..."));
    EXPECT_EQ(f.pool->size(), 8000u);
}

TEST_F(MempoolPersistTest, ManyPieceWriteFailureKeepsThePreviousFile)
{
    LargePool f;
    f.pool->m_opts.persist_v1_file = false;
    ASSERT_TRUE(node::DumpMempool(*f.pool, path));
    const std::string before = ReadTextFile(path);
    // Every write to this device fails as on a full disk.
    const auto full_disk = [](const fs::path&, const char*) { return std::fopen("/dev/full", "wb"); };
    LogCapture log;
    EXPECT_FALSE(node::DumpMempool(*f.pool, path, full_disk));
    EXPECT_TRUE(log.Contains("Failed to dump mempool: "));
    EXPECT_EQ(ReadTextFile(path), before);
    EXPECT_EQ(f.pool->size(), 8000u);
}

TEST_F(MempoolPersistTest, ManyPieceWriteFailingOnceFailsTheDump)
{
    // A write refused once (a disk full for a moment) loses the bytes handed over in it, even
    // when later writes succeed: wherever in the file it happens, the dump reports failure and
    // the previous file stays.
    LargePool f;
    f.pool->m_opts.persist_v1_file = false;
    ASSERT_TRUE(node::DumpMempool(*f.pool, path));
    const std::string before = ReadTextFile(path);
    WriteFaults faults;
    const auto open = [&](const fs::path& p, const char*) { return OpenWithWriteFault(p, faults); };
    // The stream has no descriptor to flush to the disk: the flush is skipped throughout.
    ASSERT_TRUE(node::DumpMempool(*f.pool, dir / "counted.dat", open, /*skip_file_commit=*/true));
    EXPECT_EQ(ReadTextFile(dir / "counted.dat").size(), before.size());
    const int writes{faults.writes};
    ASSERT_GT(writes, 2);
    std::vector<int> reported_success, file_changed;
    for (int n = 1; n <= writes; ++n) {
        faults = WriteFaults{.fail_at = n};
        LogCapture log;
        if (node::DumpMempool(*f.pool, path, open, /*skip_file_commit=*/true) || !log.Contains("Failed to dump mempool: ")) {
            reported_success.push_back(n);
        }
        if (ReadTextFile(path) != before) file_changed.push_back(n);
    }
    EXPECT_EQ(reported_success, std::vector<int>{}) << "of " << writes << " writes";
    EXPECT_EQ(file_changed, std::vector<int>{});
    EXPECT_EQ(f.pool->size(), 8000u);
}

TEST_F(MempoolPersistTest, ManyPieceDumpWithoutRoomForThreadsWritesTheSameBytes)
{
    LargePool f;
    f.pool->m_opts.persist_v1_file = true;
    const std::string expected = std::string("\x01\0\0\0\0\0\0\0", 8) + f.SerialBody();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool ok;
            {
                NoThreadRoom no_room;
                ok = node::DumpMempool(*f.pool, path);
            }
            ok = ok && ReadTextFile(path) == expected && f.pool->size() == 8000;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(MempoolPersistTest, PairThatEnteredAsAPackageComesBackWithItsTimes)
{
    // A zero-fee parent is only ever accepted with a child that pays for it: offered one by one,
    // the parent is refused for its fee and the child for its missing input.
    kernel::MemPoolOptions opts = Options(true);
    opts.truc_policy = TrucPolicy::ENFORCE;
    CTransactionRef parent, child;
    {
        AcceptFixture before{opts};
        parent = acceptance_test::WithAnchor(Tx({before.Coin()}, {1'000'000}, 3));
        CMutableTransaction spend{*Tx({COutPoint{parent->GetHash(), 0}}, {1'000'000 - 5000}, 3)};
        spend.vin.emplace_back(parent->GetHash(), 1, CScript{}, 0xfffffffe);
        child = MakeTransactionRef(std::move(spend));
        ASSERT_TRUE(before.AcceptPackage({parent, child}).m_state.IsValid());
        ASSERT_TRUE(node::DumpMempool(*before.pool, path));
    }
    AcceptFixture after{opts};
    after.Coin();
    SetMockTime(1'700'000'000 + 600);
    LogCapture log;
    ASSERT_TRUE(Load(after, path));
    EXPECT_TRUE(log.Contains("Imported mempool transactions from file: 2 succeeded, 0 failed, 0 expired, 0 already there"));
    LOCK(after.pool->cs);
    ASSERT_EQ(after.pool->size(), 2u);
    for (const CTransactionRef& tx : {parent, child}) EXPECT_EQ(after.pool->GetEntry(tx->GetHash())->GetTime(), 1'700'000'000);
}

TEST_F(MempoolPersistTest, ChildWrittenBeforeItsParentComesBack)
{
    AcceptFixture f;
    const auto parent = Tx({f.Coin()}, {990'000});
    const auto child = Tx({COutPoint{parent->GetHash(), 0}}, {980'000});
    WriteTextFile(path, VersionOneFile({{child, 1'700'000'000}, {parent, 1'700'000'000}}));
    LogCapture log;
    ASSERT_TRUE(Load(f, path));
    EXPECT_TRUE(log.Contains("Imported mempool transactions from file: 2 succeeded, 0 failed, 0 expired, 0 already there"));
    EXPECT_EQ(f.pool->size(), 2u);
}

TEST_F(MempoolPersistTest, ParentBackFromADisconnectedBlockIsWrittenBeforeTheChildThatCameFirst)
{
    CTransactionRef parent, child;
    {
        AcceptFixture before{Options(true)};
        const COutPoint coin = before.Coin();
        parent = Tx({coin}, {990'000});
        // The parent confirmed: its child enters with a coin of the chain.
        const COutPoint confirmed{parent->GetHash(), 0};
        ASSERT_TRUE(before.chain.coins.SpendCoin(coin));
        before.chain.coins.AddCoin(confirmed, ::Coin{parent->vout[0], 95, false}, false);
        child = Tx({confirmed}, {980'000});
        ASSERT_EQ(before.Accept(child).m_result_type, MempoolAcceptResult::ResultType::VALID);
        // Its block is disconnected: the parent comes back after the child.
        ASSERT_TRUE(before.chain.coins.SpendCoin(confirmed));
        before.pool->UpdateCoinAgeForBlock(*parent, 95, /*connected=*/false);
        before.chain.coins.AddCoin(coin, ::Coin{CTxOut{1'000'000, acceptance_test::AnyoneP2WSH()}, 90, false}, false);
        {
            // As a disconnection re-adds: the links to the children already there are made after.
            LOCK(::cs_main);
            LOCK(before.pool->cs);
            ASSERT_EQ(AcceptToMemoryPool(before.chain, *before.pool, parent, 1'700'000'000, {}, false).m_result_type,
                      MempoolAcceptResult::ResultType::VALID);
            before.pool->UpdateForReaddedTransactions({parent->GetHash()});
            before.pool->check(before.chain.coins, 101);
        }
        ASSERT_TRUE(node::DumpMempool(*before.pool, path));
    }
    // The first record, after the version and the count, is the parent's.
    DataStream first;
    first << TX_WITH_WITNESS(*parent);
    EXPECT_EQ(ReadTextFile(path).substr(16, first.size()), std::string(reinterpret_cast<const char*>(first.data()), first.size()));
    AcceptFixture after;
    after.Coin();
    LogCapture log;
    ASSERT_TRUE(Load(after, path));
    EXPECT_TRUE(log.Contains("Imported mempool transactions from file: 2 succeeded, 0 failed"));
    EXPECT_EQ(after.pool->size(), 2u);
}

namespace {

kernel::MemPoolOptions TrucOptions()
{
    kernel::MemPoolOptions opts = Options(true);
    opts.truc_policy = TrucPolicy::ENFORCE;
    return opts;
}

constexpr int64_t LOAD_TIME{1'700'000'000};

/** A version-1 file's records behind a key (version 2): every byte from offset 17 on XORed with
 *  the key byte of its offset. */
std::string BehindAKey(const std::string& version_one)
{
    std::string image{std::string("\x02\0\0\0\0\0\0\0\x08", 9) + "\x5a\xa5\x3c\xc3\x0f\xf0\x99\x66"};
    for (size_t i = 8; i < version_one.size(); ++i) {
        const size_t at{image.size()};
        image.push_back(static_cast<char>(version_one[i] ^ image[9 + at % 8]));
    }
    return image;
}

} // namespace

TEST_F(MempoolPersistTest, PairsThatEnterOnlyTogetherComeBackInAnyFileOrderWithTheirOwnTimes)
{
    struct Case {
        const char* name;
        // Records as (pair, is child) in file order.
        std::vector<std::pair<int, bool>> order;
        const char* summary;
    };
    const std::vector<Case> cases{
        {"parent first", {{0, false}, {0, true}}, "2 succeeded, 0 failed, 0 expired, 0 already there"},
        {"child first", {{0, true}, {0, false}}, "2 succeeded, 0 failed, 0 expired, 0 already there"},
        {"two pairs, each child first", {{0, true}, {0, false}, {1, true}, {1, false}}, "4 succeeded, 0 failed, 0 expired, 0 already there"},
        {"two pairs, children first", {{1, true}, {0, true}, {0, false}, {1, false}}, "4 succeeded, 0 failed, 0 expired, 0 already there"},
        {"a child twice", {{0, true}, {0, true}, {0, false}}, "2 succeeded, 0 failed, 0 expired, 1 already there"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AcceptFixture f{TrucOptions()};
        const std::vector<std::pair<CTransactionRef, CTransactionRef>> pairs{ZeroFeePair(f.Coin()), ZeroFeePair(f.Coin())};
        // Each record its own time, the later ones older: a package must not give its parent the
        // child's time, nor the child the parent's.
        std::vector<std::pair<CTransactionRef, int64_t>> records;
        std::map<Txid, int64_t> times;
        for (const auto& [pair, is_child] : c.order) {
            const CTransactionRef& tx{is_child ? pairs[pair].second : pairs[pair].first};
            const int64_t time{LOAD_TIME - 100 * static_cast<int64_t>(records.size() + 1)};
            records.emplace_back(tx, time);
            times.emplace(tx->GetHash(), time);
        }
        WriteTextFile(path, VersionOneFile(records));
        LogCapture log;
        ASSERT_TRUE(Load(f, path));
        EXPECT_TRUE(log.Contains(std::string{"Imported mempool transactions from file: "} + c.summary));
        LOCK(f.pool->cs);
        EXPECT_EQ(f.pool->size(), times.size());
        for (const auto& [txid, time] : times) {
            const CTxMemPoolEntry* entry{f.pool->GetEntry(txid)};
            EXPECT_NE(entry, nullptr);
            if (entry) {
                EXPECT_EQ(entry->GetTime(), time);
            }
        }
    }
}

TEST_F(MempoolPersistTest, ChainInReverseOrderIsOfferedOncePerTransactionAndWait)
{
    // With the chain limits raised, a file that names every transaction before its parent must not
    // cost a pass over what is kept back for each transaction that enters. Each acceptance run
    // ends with one periodic flush request of the chain: their count is the number of offers.
    constexpr int CHAIN{300};
    kernel::MemPoolOptions opts = Options(true);
    opts.limits = kernel::MemPoolLimits::NoLimits();
    opts.consistency_check_ratio = 0;
    AcceptFixture f{opts};
    std::vector<std::pair<CTransactionRef, int64_t>> records;
    COutPoint prev{f.Coin()};
    CAmount value{1'000'000};
    for (int i = 0; i < CHAIN; ++i) {
        value -= 1000;
        const CTransactionRef tx{Tx({prev}, {value})};
        records.emplace_back(tx, LOAD_TIME - i);
        prev = COutPoint{tx->GetHash(), 0};
    }
    std::reverse(records.begin(), records.end());
    WriteTextFile(path, VersionOneFile(records));
    LogCapture log;
    ASSERT_TRUE(Load(f, path));
    EXPECT_TRUE(log.Contains("Imported mempool transactions from file: 300 succeeded, 0 failed"));
    EXPECT_EQ(f.pool->size(), size_t{CHAIN});
    // Read once each, and once more each when its parent enters.
    EXPECT_LE(f.chain.flushes, 2 * CHAIN);
}

TEST_F(MempoolPersistTest, ParentLeftBehindByAReplacedChildIsNotBroughtBack)
{
    // The zero-fee parent entered with its child; the child was replaced by a transaction that
    // spends only its other coin. The pool keeps the parent with nothing paying for it, below the
    // relay floor: its file does not bring it back.
    CTransactionRef parent, replacement;
    {
        AcceptFixture before{TrucOptions()};
        const COutPoint coin{before.Coin()};
        const COutPoint other{before.Coin()};
        const auto [p, child] = ZeroFeePair(coin, other);
        parent = p;
        ASSERT_TRUE(before.AcceptPackage({parent, child}).m_state.IsValid());
        SetMockTime(LOAD_TIME + 200);
        replacement = Tx({other}, {1'000'000 - 20'000}, 3);
        ASSERT_EQ(before.Accept(replacement).m_result_type, MempoolAcceptResult::ResultType::VALID);
        ASSERT_EQ(before.pool->size(), 2u);
        ASSERT_TRUE(node::DumpMempool(*before.pool, path));
    }
    AcceptFixture after{TrucOptions()};
    after.Coin();
    after.Coin();
    SetMockTime(LOAD_TIME + 600);
    LogCapture log;
    ASSERT_TRUE(Load(after, path));
    EXPECT_TRUE(log.Contains("Imported mempool transactions from file: 1 succeeded, 1 failed, 0 expired, 0 already there"));
    LOCK(after.pool->cs);
    ASSERT_EQ(after.pool->size(), 1u);
    EXPECT_EQ(after.pool->GetEntry(parent->GetHash()), nullptr);
    ASSERT_NE(after.pool->GetEntry(replacement->GetHash()), nullptr);
    // The fixture accepts at its fixed time.
    EXPECT_EQ(after.pool->GetEntry(replacement->GetHash())->GetTime(), LOAD_TIME);
}

TEST_F(MempoolPersistTest, RecordsBelowTheRelayFloorAreRefusedAsByAFreshPool)
{
    // The default floor is 1,000 quintars per 1,000 virtual bytes. A transaction of one witness
    // input and one output is 96 vB; with a zero-value anchor beside its output, 109 vB, and the
    // anchor below its dust threshold of (8 + 1 + 4 + 67) * 3000 / 1000 = 240 lowers the modified
    // fee by 240 (the sub-dust penalty).
    struct Case {
        const char* name;
        bool truc;
        CAmount fee;
        CAmount delta;
        const char* refusal;
    };
    const std::vector<Case> cases{
        {"zero fee, no child", false, 0, 0, "min relay fee not met, 0 < 96"},
        {"zero-fee version 3, its anchor unspent", true, 0, 0, "min relay fee not met, -240 < 109"},
        {"10 for 96 vB", false, 10, 0, "min relay fee not met, 10 < 96"},
        {"a delta down to nothing", false, 50'000, -50'000, "min relay fee not met, 0 < 96"},
        {"a delta to one below the floor", false, 50'000, -49'905, "min relay fee not met, 95 < 96"},
        {"the lowest delta", false, 50'000, std::numeric_limits<CAmount>::min(), "min relay fee not met, -9223372036854725808 < 96"},
    };
    const auto make = [](const Case& c, const COutPoint& coin) {
        const CTransactionRef tx{Tx({coin}, {1'000'000 - c.fee}, c.truc ? 3 : 2)};
        return c.truc ? acceptance_test::WithAnchor(tx) : tx;
    };
    kernel::MemPoolOptions options{TrucOptions()};
    std::vector<std::pair<CTransactionRef, int64_t>> all;
    std::map<Txid, CAmount> all_deltas;
    {
        // The coins of the file that holds every case: a pool under the same chain sees them.
        AcceptFixture coins{options};
        for (const Case& c : cases) {
            const CTransactionRef tx{make(c, coins.Coin())};
            all.emplace_back(tx, LOAD_TIME);
            if (c.delta) all_deltas.emplace(tx->GetHash(), c.delta);
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AcceptFixture fresh{options};
        const CTransactionRef tx{make(c, fresh.Coin())};
        fresh.pool->PrioritiseTransaction(tx->GetHash(), 0.0, c.delta);
        const MempoolAcceptResult refused{fresh.Accept(tx)};
        EXPECT_EQ(refused.m_state.ToString(), c.refusal);

        AcceptFixture f{options};
        f.Coin();
        std::map<Txid, CAmount> deltas;
        if (c.delta) deltas.emplace(tx->GetHash(), c.delta);
        WriteTextFile(path, VersionOneFile({{tx, LOAD_TIME}}, deltas));
        LogCapture log;
        ASSERT_TRUE(Load(f, path));
        EXPECT_TRUE(log.Contains("Imported mempool transactions from file: 0 succeeded, 1 failed, 0 expired, 0 already there"));
        EXPECT_EQ(f.pool->size(), 0u);
    }
    AcceptFixture f{options};
    for (size_t n = 0; n < cases.size(); ++n) f.Coin();
    WriteTextFile(path, VersionOneFile(all, all_deltas));
    LogCapture log;
    ASSERT_TRUE(Load(f, path));
    EXPECT_TRUE(log.Contains("Imported mempool transactions from file: 0 succeeded, 6 failed, 0 expired, 0 already there"));
    EXPECT_EQ(f.pool->size(), 0u);
}

TEST_F(MempoolPersistTest, ChildPayingOnlyForItselfDoesNotCarryItsZeroFeeParent)
{
    // The parent is 109 vB and the child 137 vB: 200 quintars pay the child's floor, not the
    // package's 246.
    for (const bool child_first : {false, true}) {
        SCOPED_TRACE(child_first);
        AcceptFixture f{TrucOptions()};
        const CTransactionRef parent{acceptance_test::WithAnchor(Tx({f.Coin()}, {1'000'000}, 3))};
        CMutableTransaction spend{*Tx({COutPoint{parent->GetHash(), 0}}, {1'000'000 - 200}, 3)};
        spend.vin.emplace_back(parent->GetHash(), 1, CScript{}, 0xfffffffe);
        const CTransactionRef child{MakeTransactionRef(std::move(spend))};
        std::vector<std::pair<CTransactionRef, int64_t>> records{{parent, LOAD_TIME}, {child, LOAD_TIME}};
        if (child_first) std::swap(records[0], records[1]);
        WriteTextFile(path, VersionOneFile(records));
        LogCapture log;
        ASSERT_TRUE(Load(f, path));
        EXPECT_TRUE(log.Contains("Imported mempool transactions from file: 0 succeeded, 2 failed, 0 expired, 0 already there"));
        EXPECT_EQ(f.pool->size(), 0u);
    }
}

TEST_F(MempoolPersistTest, ChildrenWhoseParentsNeverComeDoNotCrowdOutALaterPair)
{
    // Records whose parents never come fill what may be kept back; a child read after them is kept
    // for its parent in their place, those kept longest going first.
    AcceptFixture probe;
    const auto parent{Tx({probe.Coin()}, {990'000})};
    const auto child{Tx({COutPoint{parent->GetHash(), 0}}, {980'000})};
    ASSERT_EQ(probe.Accept(parent).m_result_type, MempoolAcceptResult::ResultType::VALID);
    ASSERT_EQ(probe.Accept(child).m_result_type, MempoolAcceptResult::ResultType::VALID);
    kernel::MemPoolOptions opts = Options(true);
    opts.size_limit_bytes = static_cast<int64_t>(probe.pool->DynamicMemoryUsage()) + 1000;

    // Orphans whose serialised bytes alone pass the limit.
    std::vector<std::pair<CTransactionRef, int64_t>> orphans;
    size_t bytes{0};
    for (uint32_t n = 0; bytes <= static_cast<size_t>(opts.size_limit_bytes); ++n) {
        uint256 missing;
        missing.begin()[0] = 0xee;
        std::memcpy(missing.begin() + 1, &n, sizeof(n));
        orphans.emplace_back(Tx({COutPoint{Txid::FromUint256(missing), 0}}, {1000}), LOAD_TIME);
        bytes += GetSerializeSize(TX_WITH_WITNESS(*orphans.back().first));
    }
    for (const bool crowded : {false, true}) {
        SCOPED_TRACE(crowded);
        AcceptFixture f{opts};
        f.Coin();
        std::vector<std::pair<CTransactionRef, int64_t>> records;
        if (crowded) records = orphans;
        records.emplace_back(child, LOAD_TIME);
        records.emplace_back(parent, LOAD_TIME);
        WriteTextFile(path, VersionOneFile(records));
        LogCapture log;
        ASSERT_TRUE(Load(f, path));
        const std::string failed{std::to_string(crowded ? orphans.size() : 0)};
        EXPECT_TRUE(log.Contains("Imported mempool transactions from file: 2 succeeded, " + failed + " failed, 0 expired, 0 already there"));
        EXPECT_EQ(f.pool->size(), 2u);
    }
}

TEST_F(MempoolPersistTest, TwoLoadsOfOneFileAtOnceBringBackEachTransactionOnce)
{
    // Each load counts every record: the transactions it added, and those the other added first as
    // already there; none as failed, whichever load adds a parent while the other waits for it.
    constexpr int PAIRS{40};
    // Within the pool's limit of 25 ancestors.
    constexpr int CHAIN{25};
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        AcceptFixture f{TrucOptions()};
        std::vector<std::pair<CTransactionRef, int64_t>> records;
        for (int i = 0; i < PAIRS; ++i) {
            const auto [parent, child] = ZeroFeePair(f.Coin());
            records.emplace_back(child, LOAD_TIME - i);
            records.emplace_back(parent, LOAD_TIME - i - 1);
        }
        std::vector<std::pair<CTransactionRef, int64_t>> chain;
        COutPoint prev{f.Coin()};
        for (int i = 0; i < CHAIN; ++i) {
            chain.emplace_back(Tx({prev}, {1'000'000 - 1000 * (i + 1)}), LOAD_TIME);
            prev = COutPoint{chain.back().first->GetHash(), 0};
        }
        records.insert(records.end(), chain.rbegin(), chain.rend());
        WriteTextFile(path, VersionOneFile(records));
        LogCapture log;
        bool read[2]{};
        {
            std::thread other{[&] { read[1] = Load(f, path); }};
            read[0] = Load(f, path);
            other.join();
        }
        EXPECT_TRUE(read[0] && read[1]);
        EXPECT_EQ(f.pool->size(), records.size());
        int64_t succeeded{0};
        int summaries{0};
        for (const std::string& line : log.Lines()) {
            const persist_test::CountLine count_line{persist_test::ReadCountLine(line)};
            if (!count_line.found) continue;
            ++summaries;
            ASSERT_TRUE(count_line.counts.has_value()) << line;
            const persist_test::ImportCounts& c{*count_line.counts};
            EXPECT_EQ(c.failed, 0) << line;
            EXPECT_EQ(c.succeeded + c.already_there, static_cast<int64_t>(records.size())) << line;
            succeeded += c.succeeded;
        }
        EXPECT_EQ(summaries, 2);
        EXPECT_EQ(succeeded, static_cast<int64_t>(records.size()));
    }
}

namespace {

/** A file of zero-fee version-3 parents, each with one child, far larger than a small pool. Most
 *  children pay 1,000 quintars, which carries the pair (246 vB) over the floor; every fourth pays
 *  100, which does not. */
struct SmallPoolFile {
    static constexpr int PAIRS{300};
    /** Paying pairs the small pool is made to hold. */
    static constexpr int FIT{40};
    /** Zero-fee version-3 parents of the file that no child pays for, and children whose parents
     *  the file does not hold: set aside or kept back, each kind alone takes more than the budget. */
    static constexpr int LONE{1000};

    static bool Pays(int pair) { return pair % 4 != 3; }

    static kernel::MemPoolOptions Opts(int64_t limit)
    {
        kernel::MemPoolOptions opts{TrucOptions()};
        opts.consistency_check_ratio = 0;
        opts.size_limit_bytes = limit;
        return opts;
    }

    std::vector<std::pair<CTransactionRef, CTransactionRef>> pairs;
    std::vector<CTransactionRef> lone_parents, orphans;
    /** Each transaction's own entry time. */
    std::map<Txid, int64_t> times;
    /** Limit of the small pool: FIT paying pairs fit, one more does not. */
    int64_t limit{0};
    /** The pool's memory with n paying pairs, for n up to FIT + 1. */
    std::vector<size_t> usage;

    SmallPoolFile()
    {
        // The model of what fits: a pool without a limit taking paying pairs one after the other.
        AcceptFixture model{Opts(std::numeric_limits<int64_t>::max())};
        for (int i = 0; i < PAIRS; ++i) {
            pairs.push_back(ZeroFeePair(model.Coin(), std::nullopt, Pays(i) ? 1000 : 100));
            times.emplace(pairs.back().first->GetHash(), LOAD_TIME - 2 * i - 1);
            times.emplace(pairs.back().second->GetHash(), LOAD_TIME - 2 * i);
        }
        for (uint32_t i = 0; i < LONE; ++i) {
            lone_parents.push_back(ZeroFeePair(model.Coin()).first);
            uint256 missing;
            missing.begin()[0] = 0xee;
            std::memcpy(missing.begin() + 1, &i, sizeof(i));
            orphans.push_back(Tx({COutPoint{Txid::FromUint256(missing), 0}}, {1000}, 3));
            times.emplace(lone_parents.back()->GetHash(), LOAD_TIME - 1000);
            times.emplace(orphans.back()->GetHash(), LOAD_TIME - 1000);
        }
        usage.push_back(model.pool->DynamicMemoryUsage());
        for (int i = 0; usage.size() < FIT + 2; ++i) {
            if (!Pays(i)) continue;
            EXPECT_TRUE(model.AcceptPackage({pairs[i].first, pairs[i].second}).m_state.IsValid());
            usage.push_back(model.pool->DynamicMemoryUsage());
        }
        limit = static_cast<int64_t>(usage[FIT] + (usage[FIT + 1] - usage[FIT]) / 2);
    }

    /** A small pool over the coins the pairs spend. */
    std::unique_ptr<AcceptFixture> Pool() const
    {
        auto f{std::make_unique<AcceptFixture>(Opts(limit))};
        for (int i = 0; i < PAIRS + LONE; ++i) f->Coin();
        return f;
    }

    std::vector<std::pair<CTransactionRef, int64_t>> Records(const std::vector<CTransactionRef>& order) const
    {
        std::vector<std::pair<CTransactionRef, int64_t>> records;
        for (const CTransactionRef& tx : order) records.emplace_back(tx, times.at(tx->GetHash()));
        return records;
    }
};


} // namespace

TEST_F(MempoolPersistTest, FileLargerThanASmallPoolFillsItWithPayingPairsInAnyOrder)
{
    const SmallPoolFile file;
    // Kept back alone, the parents of the file take far more than the pool may hold.
    size_t kept_parents{0};
    for (const auto& [parent, child] : file.pairs) kept_parents += TransactionHeapUsage(parent);
    ASSERT_GT(kept_parents, static_cast<size_t>(file.limit));

    std::vector<CTransactionRef> parents_first, children_first, each_child_first, shuffled, refused_first, refused_parent_first;
    for (const auto& [parent, child] : file.pairs) parents_first.push_back(parent);
    for (const auto& [parent, child] : file.pairs) parents_first.push_back(child);
    for (const auto& [parent, child] : file.pairs) children_first.push_back(child);
    for (const auto& [parent, child] : file.pairs) children_first.push_back(parent);
    for (const auto& [parent, child] : file.pairs) {
        each_child_first.push_back(child);
        each_child_first.push_back(parent);
    }
    // The pairs paying too little, each child before its parent (or after it), then the paying ones
    // parents first: what they leave kept back must not crowd out what comes after.
    for (int i = 0; i < SmallPoolFile::PAIRS; ++i) {
        if (SmallPoolFile::Pays(i)) continue;
        refused_first.insert(refused_first.end(), {file.pairs[i].second, file.pairs[i].first});
        refused_parent_first.insert(refused_parent_first.end(), {file.pairs[i].first, file.pairs[i].second});
    }
    for (const bool parents : {true, false}) {
        for (int i = 0; i < SmallPoolFile::PAIRS; ++i) {
            if (!SmallPoolFile::Pays(i)) continue;
            for (auto* order : {&refused_first, &refused_parent_first}) order->push_back(parents ? file.pairs[i].first : file.pairs[i].second);
        }
    }
    uint64_t state{0x9e3779b97f4a7c15};
    const auto shuffle = [&](std::vector<CTransactionRef>& v) {
        for (size_t i = v.size(); i > 1; --i) {
            state = state * 6364136223846793005 + 1442695040888963407;
            std::swap(v[i - 1], v[(state >> 33) % i]);
        }
    };
    shuffled = parents_first;
    shuffle(shuffled);
    // What nothing completes in front of the pairs, each parent right before its child: the
    // parents that no child pays for, or the children whose parents never come.
    std::vector<CTransactionRef> lone_then_pairs{file.lone_parents}, orphans_then_pairs{file.orphans};
    for (const auto& [parent, child] : file.pairs) {
        for (auto* order : {&lone_then_pairs, &orphans_then_pairs}) order->insert(order->end(), {parent, child});
    }
    // As the node writes a pool that kept such parents: every parent (those paid for among them,
    // in no order of their own) before every child.
    std::vector<CTransactionRef> lone_among_parents{file.lone_parents};
    for (const auto& [parent, child] : file.pairs) lone_among_parents.push_back(parent);
    shuffle(lone_among_parents);
    for (const auto& [parent, child] : file.pairs) lone_among_parents.push_back(child);
    const struct {
        const char* name;
        const std::vector<CTransactionRef>& order;
    } cases[]{
        {"parents first, as the node writes them", parents_first},
        {"children first", children_first},
        {"each child before its parent", each_child_first},
        {"shuffled", shuffled},
        {"the pairs paying too little first", refused_first},
        {"the pairs paying too little first, each parent before its child", refused_parent_first},
        {"parents nothing pays for, then each parent before its child", lone_then_pairs},
        {"children whose parents never come, then each parent before its child", orphans_then_pairs},
        {"parents nothing pays for among the other parents, then the children", lone_among_parents},
    };
    std::set<Txid> paying;
    for (int i = 0; i < SmallPoolFile::PAIRS; ++i) {
        if (SmallPoolFile::Pays(i)) paying.insert({file.pairs[i].first->GetHash(), file.pairs[i].second->GetHash()});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t records{static_cast<int64_t>(c.order.size())};
        const auto f{file.Pool()};
        WriteTextFile(path, VersionOneFile(file.Records(c.order)));
        LogCapture log;
        ASSERT_TRUE(Load(*f, path));
        std::optional<persist_test::ImportCounts> counts;
        for (const std::string& line : log.Lines()) {
            if (const auto count_line{persist_test::ReadCountLine(line)}; count_line.found) counts = count_line.counts;
        }
        ASSERT_TRUE(counts.has_value());

        // Full to its limit: the paying pairs that fit, or one fewer when the last to enter pushed
        // out another; only whole pairs, each transaction at its own time.
        LOCK(f->pool->cs);
        EXPECT_LE(f->pool->DynamicMemoryUsage(), static_cast<size_t>(file.limit));
        const size_t held{f->pool->size()};
        EXPECT_TRUE(held == 2 * SmallPoolFile::FIT || held == 2 * (SmallPoolFile::FIT - 1)) << held;
        for (const auto& [parent, child] : file.pairs) {
            const CTxMemPoolEntry* p{f->pool->GetEntry(parent->GetHash())};
            const CTxMemPoolEntry* k{f->pool->GetEntry(child->GetHash())};
            EXPECT_EQ(p == nullptr, k == nullptr);
            if (!p || !k) continue;
            EXPECT_TRUE(paying.contains(parent->GetHash()));
            EXPECT_EQ(p->GetTime(), file.times.at(parent->GetHash()));
            EXPECT_EQ(k->GetTime(), file.times.at(child->GetHash()));
        }
        // Every record counted once: what the pool holds as succeeded (a pair pushed out by a later
        // one is not), and the rest as failed.
        EXPECT_EQ(counts->succeeded, static_cast<int64_t>(held));
        EXPECT_EQ(counts->failed, records - counts->succeeded);
        EXPECT_EQ(counts->expired, 0);
        EXPECT_EQ(counts->already_there, 0);
    }
}

TEST_F(MempoolPersistTest, RecordsKeptBackForASmallPoolStayWithinItsBudgetInAnyOrder)
{
    const SmallPoolFile file;
    std::vector<CTransactionRef> parents_first, children_first;
    for (const auto& [parent, child] : file.pairs) {
        parents_first.push_back(parent);
        children_first.push_back(child);
    }
    for (const auto& [parent, child] : file.pairs) {
        parents_first.push_back(child);
        children_first.push_back(parent);
    }
    for (const auto& order : {parents_first, children_first}) {
        const auto f{file.Pool()};
        const auto records{file.Records(order)};
        const InMemoryFile bytes{records};
        node::PoolFileRecords loader{*f->pool, f->chain, interrupt, bytes.Reader()};
        EXPECT_EQ(loader.Budget(), static_cast<size_t>(file.limit));
        size_t most{0};
        for (size_t n = 0; n < records.size(); ++n) {
            loader.Offer(records[n].first, records[n].second, bytes.offsets[n]);
            most = std::max(most, loader.KeptBytes());
        }
        EXPECT_LE(most, loader.Budget());
        // The budget was used: what fits was kept for what comes later.
        EXPECT_GT(most, loader.Budget() / 2);
        ASSERT_TRUE(loader.Finish());
        EXPECT_EQ(loader.KeptBytes(), 0u);
        EXPECT_EQ(f->pool->size(), 2u * SmallPoolFile::FIT);
        EXPECT_EQ(loader.Succeeded() + loader.Failed(), 2 * SmallPoolFile::PAIRS);
        // Each record offered alone once, and once more with its partner at most.
        EXPECT_LE(f->chain.flushes, 2 * 2 * SmallPoolFile::PAIRS);
    }
}

TEST_F(MempoolPersistTest, ParentOfManyWaitingChildrenWrittenAgainAndAgainIsKeptOnce)
{
    // Children that each wait for one zero-fee parent and for a coin nobody has, far more than may
    // be kept back, then many more records of that parent: the parent is kept back once and its
    // later records are counted with it, never offered again (nor kept and let go again, each time
    // telling every waiting child).
    constexpr uint32_t CHILDREN{2000};
    constexpr int REPEATS{500};
    kernel::MemPoolOptions opts{TrucOptions()};
    opts.consistency_check_ratio = 0;
    opts.size_limit_bytes = 100'000;
    for (const bool with_reader : {true, false}) {
        SCOPED_TRACE(with_reader);
        AcceptFixture f{opts};
        const CTransactionRef parent{ZeroFeePair(f.Coin()).first};
        std::vector<std::pair<CTransactionRef, int64_t>> records;
        for (uint32_t i = 0; i < CHILDREN; ++i) {
            uint256 missing;
            missing.begin()[0] = 0xdd;
            std::memcpy(missing.begin() + 1, &i, sizeof(i));
            records.emplace_back(Tx({COutPoint{parent->GetHash(), 0}, COutPoint{Txid::FromUint256(missing), 0}}, {1000}), LOAD_TIME);
        }
        for (int i = 0; i <= REPEATS; ++i) records.emplace_back(parent, LOAD_TIME);
        const InMemoryFile bytes{records};
        node::PoolFileRecords loader{*f.pool, f.chain, interrupt, with_reader ? bytes.Reader() : node::PoolFileRecords::Reader{}};
        size_t most{0};
        for (size_t n = 0; n < records.size(); ++n) {
            loader.Offer(records[n].first, records[n].second, bytes.offsets[n]);
            most = std::max(most, loader.KeptBytes());
        }
        EXPECT_LE(most, loader.Budget());
        ASSERT_TRUE(loader.Finish());
        EXPECT_EQ(loader.Succeeded(), 0);
        EXPECT_EQ(loader.Failed(), static_cast<int64_t>(records.size()));
        EXPECT_EQ(loader.AlreadyThere(), 0);
        EXPECT_EQ(f.pool->size(), 0u);
        // Each acceptance run ends with one periodic flush request of the chain: every child and the
        // parent's first record offered once.
        EXPECT_EQ(f.chain.flushes, static_cast<int>(CHILDREN) + 1);
    }
}

TEST_F(MempoolPersistTest, ParentSetAsideIsReadAgainFromTheFileForItsChild)
{
    // Parents that no child pays for, written between a parent and its child, push the parent out
    // of what may be kept back; the load reads it again where it lies in the file (an obfuscated
    // one included) when its child comes, and brings back the pair at its own times.
    // More than may be kept back whole, fewer than may be set aside.
    constexpr uint32_t LONE{600};
    kernel::MemPoolOptions opts{TrucOptions()};
    opts.consistency_check_ratio = 0;
    opts.size_limit_bytes = 200'000;
    std::vector<std::pair<CTransactionRef, int64_t>> records;
    for (const bool v1 : {true, false}) {
        SCOPED_TRACE(v1);
        opts.persist_v1_file = v1;
        CTransactionRef parent, child;
        records.clear();
        {
            AcceptFixture before{opts};
            std::tie(parent, child) = ZeroFeePair(before.Coin());
            std::vector<CTransactionRef> lone;
            for (uint32_t i = 0; i < LONE; ++i) lone.push_back(ZeroFeePair(before.Coin()).first);
            records.emplace_back(parent, LOAD_TIME - 7);
            for (const CTransactionRef& tx : lone) records.emplace_back(tx, LOAD_TIME);
            records.emplace_back(child, LOAD_TIME - 3);
            const std::string plain{VersionOneFile(records)};
            WriteTextFile(path, v1 ? plain : BehindAKey(plain));
        }
        AcceptFixture f{opts};
        for (uint32_t i = 0; i <= LONE; ++i) f.Coin();
        LogCapture log;
        ASSERT_TRUE(Load(f, path));
        EXPECT_TRUE(log.Contains("Imported mempool transactions from file: 2 succeeded, " + std::to_string(LONE) + " failed, 0 expired, 0 already there"));
        LOCK(f.pool->cs);
        ASSERT_EQ(f.pool->size(), 2u);
        ASSERT_NE(f.pool->GetEntry(parent->GetHash()), nullptr);
        EXPECT_EQ(f.pool->GetEntry(parent->GetHash())->GetTime(), LOAD_TIME - 7);
        EXPECT_EQ(f.pool->GetEntry(child->GetHash())->GetTime(), LOAD_TIME - 3);
    }
    // The parent, the oldest kept for its fee, was the first set aside; without a file to read it
    // from again it would be lost, were it not the first kept (which stays whole the longest).
    for (const bool with_reader : {true, false}) {
        SCOPED_TRACE(with_reader);
        AcceptFixture f{opts};
        for (uint32_t i = 0; i <= LONE; ++i) f.Coin();
        const InMemoryFile bytes{records};
        node::PoolFileRecords loader{*f.pool, f.chain, interrupt, with_reader ? bytes.Reader() : node::PoolFileRecords::Reader{}};
        for (size_t n = 0; n + 1 < records.size(); ++n) loader.Offer(records[n].first, records[n].second, bytes.offsets[n]);
        EXPECT_GT(loader.SetAside(), 0u);
        loader.Offer(records.back().first, records.back().second, bytes.offsets.back());
        ASSERT_TRUE(loader.Finish());
        EXPECT_EQ(loader.Succeeded(), 2);
        EXPECT_EQ(f.pool->size(), 2u);
    }
}

TEST_F(MempoolPersistTest, WhatCanNoLongerCompleteGoesBeforeAPayingRecord)
{
    // Two pairs whose children pay 20,000 quintars, their children first, then what can never enter
    // between the children and their parents, under a budget that holds both paying pairs (their
    // 5,072 bytes in the pool) and little more. The unpaid pairs are refused together and leave
    // their parents set aside; parents with no child at all are set aside too. None of that may
    // push out a paying child that still waits for its parent, and neither may unpaid children
    // kept after it.
    constexpr int64_t BUDGET_OVER_EMPTY{5'584};
    kernel::MemPoolOptions opts{TrucOptions()};
    opts.consistency_check_ratio = 0;
    int64_t empty_usage;
    {
        AcceptFixture model{opts};
        empty_usage = static_cast<int64_t>(model.pool->DynamicMemoryUsage());
    }
    // Orders of records: "cN" and "pN" are the child and the parent of pair N; pairs 0 and 1 pay,
    // the others pay nothing. The first unpaid records lie between the two paying children, the
    // rest after them; `each` spells one unpaid pair ("p" alone: a parent without its child).
    const auto between = [](int unpaid, std::string_view each) {
        std::string order{"c0"};
        for (int n = 2; n < 2 + unpaid; ++n) {
            for (const char kind : each) order += std::string{" "} + kind + std::to_string(n);
            if (n == 2) order += " c1";
        }
        return order + " p0 p1";
    };
    const struct {
        const char* name;
        std::string order;
        int64_t budget_over_empty;
    } cases[]{
        {"15 unpaid pairs, each parent before its child", between(15, "pc"), BUDGET_OVER_EMPTY},
        {"30 unpaid pairs, each parent before its child", between(30, "pc"), BUDGET_OVER_EMPTY},
        {"15 unpaid pairs, each child before its parent", between(15, "cp"), BUDGET_OVER_EMPTY},
        {"30 unpaid pairs, each child before its parent", between(30, "cp"), BUDGET_OVER_EMPTY},
        {"30 unpaid pairs under a larger budget", between(30, "pc"), 7'520},
        {"30 parents with no child", between(30, "p"), BUDGET_OVER_EMPTY},
        // Refused pairs filled the first half of the budget when the second paying child came;
        // unpaid children kept after them waited apart from their parents.
        {"unpaid children kept after a paying child, apart from their parents",
         "c8 p8 c7 p7 p9 c9 c0 c2 p2 c1 c3 p3 p0 c4 c5 c6 c16 p16 p6 p12 c12 p11 c11 p5 p4 p1 p14 c14 p10 p13 c13 p15 c15 c10",
         5'120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        opts.size_limit_bytes = empty_usage + c.budget_over_empty;
        AcceptFixture f{opts};
        std::vector<std::string> tokens;
        for (size_t at = 0; at < c.order.size();) {
            const size_t end{std::min(c.order.find(' ', at), c.order.size())};
            tokens.push_back(c.order.substr(at, end - at));
            at = end + 1;
        }
        int pairs_needed{0};
        for (const std::string& token : tokens) pairs_needed = std::max(pairs_needed, std::stoi(token.substr(1)) + 1);
        std::vector<std::pair<CTransactionRef, CTransactionRef>> pairs;
        for (int n = 0; n < pairs_needed; ++n) pairs.push_back(ZeroFeePair(f.Coin(), std::nullopt, n < 2 ? 20'000 : 0));
        std::vector<std::pair<CTransactionRef, int64_t>> records;
        for (const std::string& token : tokens) {
            const auto& [parent, child] = pairs.at(std::stoi(token.substr(1)));
            records.emplace_back(token[0] == 'c' ? child : parent, LOAD_TIME - static_cast<int64_t>(records.size()));
        }
        const InMemoryFile bytes{records};
        node::PoolFileRecords loader{*f.pool, f.chain, interrupt, bytes.Reader()};
        for (size_t n = 0; n < records.size(); ++n) {
            loader.Offer(records[n].first, records[n].second, bytes.offsets[n]);
            EXPECT_LE(loader.KeptBytes(), loader.Budget());
        }
        ASSERT_TRUE(loader.Finish());
        EXPECT_EQ(loader.Succeeded(), 4);
        EXPECT_EQ(loader.Failed(), static_cast<int64_t>(records.size()) - 4);
        LOCK(f.pool->cs);
        EXPECT_EQ(f.pool->size(), 4u);
        for (int n = 0; n < 2; ++n) {
            EXPECT_NE(f.pool->GetEntry(pairs[n].first->GetHash()), nullptr);
            EXPECT_NE(f.pool->GetEntry(pairs[n].second->GetHash()), nullptr);
        }
    }
}

TEST_F(MempoolPersistTest, ParentsNothingPaysForDoNotCrowdOutAPairWhateverItsOrder)
{
    // Zero-fee parents whose children never come, more than the pool's budget holds even with only
    // their txids and places in the file kept (at -maxmempool=5 and at 20), and one pair whose
    // child pays for its zero-fee parent. The parents can enter with nothing; the pair enters
    // whether it lies before them, after them with its child first, or after them with its parent
    // first: a loader that let the parents keep the budget would lose a child read after them.
    const struct {
        const char* name;
        int64_t limit;
        int lone;
        bool pair_first;
        bool child_first;
        bool behind_a_key;
    } cases[]{
        {"pair after, child first, 5 MB", 5'000'000, 22'400, false, true, false},
        {"pair after, child first, 5 MB, version 2", 5'000'000, 22'400, false, true, true},
        // The parent is set aside for room as it is read, and read again for its child.
        {"pair after, parent first, 5 MB, version 2", 5'000'000, 22'400, false, false, true},
        {"pair after, parent first, 5 MB", 5'000'000, 22'400, false, false, false},
        {"pair before, child first, 5 MB", 5'000'000, 22'400, true, true, false},
        {"pair after, child first, 20 MB", 20'000'000, 89'500, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kernel::MemPoolOptions opts{TrucOptions()};
        opts.consistency_check_ratio = 0;
        opts.size_limit_bytes = c.limit;
        AcceptFixture f{opts};
        const auto [parent, child] = ZeroFeePair(f.Coin());
        std::vector<std::pair<CTransactionRef, int64_t>> pair{{parent, LOAD_TIME - 2}, {child, LOAD_TIME - 1}};
        if (c.child_first) std::swap(pair[0], pair[1]);
        std::vector<std::pair<CTransactionRef, int64_t>> records;
        if (c.pair_first) records = pair;
        for (int i = 0; i < c.lone; ++i) records.emplace_back(ZeroFeePair(f.Coin()).first, LOAD_TIME);
        if (!c.pair_first) records.insert(records.end(), pair.begin(), pair.end());
        const std::string plain{VersionOneFile(records)};
        WriteTextFile(path, c.behind_a_key ? BehindAKey(plain) : plain);
        LogCapture log;
        ASSERT_TRUE(Load(f, path));
        EXPECT_TRUE(log.Contains("Imported mempool transactions from file: 2 succeeded, " + std::to_string(c.lone) + " failed, 0 expired, 0 already there"));
        LOCK(f.pool->cs);
        EXPECT_EQ(f.pool->size(), 2u);
        ASSERT_NE(f.pool->GetEntry(parent->GetHash()), nullptr);
        ASSERT_NE(f.pool->GetEntry(child->GetHash()), nullptr);
        EXPECT_EQ(f.pool->GetEntry(parent->GetHash())->GetTime(), LOAD_TIME - 2);
        EXPECT_EQ(f.pool->GetEntry(child->GetHash())->GetTime(), LOAD_TIME - 1);
    }
}

namespace {

/** Zero-fee version-3 parents, each with one child paying 1,000 quintars for both, many times more
 *  than a 1 MB pool holds: kept back with only their txids and places in the file, the parents
 *  alone still take several times the budget, so most of them are let go before any child comes,
 *  and the children of those read first arrive long after their parents went. */
struct ParentsFirstFile {
    static constexpr int64_t LIMIT{1'000'000};
    static constexpr int PAIRS{24'000};

    std::vector<std::pair<CTransactionRef, CTransactionRef>> pairs;
    std::map<Txid, int64_t> times;
    /** The most pairs a pool of LIMIT holds, measured by a pool without a limit taking one pair
     *  after the other (all pairs are of one size). */
    size_t fit{0};

    ParentsFirstFile()
    {
        AcceptFixture model{SmallPoolFile::Opts(std::numeric_limits<int64_t>::max())};
        for (int i = 0; i < PAIRS; ++i) {
            pairs.push_back(ZeroFeePair(model.Coin(), std::nullopt, 1000));
            times.emplace(pairs.back().first->GetHash(), LOAD_TIME - 2 * i - 1);
            times.emplace(pairs.back().second->GetHash(), LOAD_TIME - 2 * i);
        }
        // The pool's memory only grows as pairs enter: the first count past the limit ends it.
        for (const auto& [parent, child] : pairs) {
            LOCK(::cs_main);
            EXPECT_TRUE(AcceptPackageToMemoryPool(model.chain, *model.pool, {parent, child}, false, std::nullopt, {}).m_state.IsValid());
            if (model.pool->DynamicMemoryUsage() > static_cast<size_t>(LIMIT)) break;
            ++fit;
        }
    }

    std::unique_ptr<AcceptFixture> Pool(int64_t limit = LIMIT) const
    {
        auto f{std::make_unique<AcceptFixture>(SmallPoolFile::Opts(limit))};
        for (int i = 0; i < PAIRS; ++i) f->Coin();
        return f;
    }

    std::vector<std::pair<CTransactionRef, int64_t>> Records(const std::vector<CTransactionRef>& order) const
    {
        std::vector<std::pair<CTransactionRef, int64_t>> records;
        for (const CTransactionRef& tx : order) records.emplace_back(tx, times.at(tx->GetHash()));
        return records;
    }

    /** How many whole pairs the pool holds; fails the test on a lone parent or child. */
    size_t PairsHeld(const CTxMemPool& pool) const
    {
        LOCK(pool.cs);
        size_t held{0};
        for (const auto& [parent, child] : pairs) {
            const CTxMemPoolEntry* p{pool.GetEntry(parent->GetHash())};
            const CTxMemPoolEntry* k{pool.GetEntry(child->GetHash())};
            EXPECT_EQ(p == nullptr, k == nullptr);
            if (!p || !k) continue;
            EXPECT_EQ(p->GetTime(), times.at(parent->GetHash()));
            EXPECT_EQ(k->GetTime(), times.at(child->GetHash()));
            ++held;
        }
        EXPECT_EQ(pool.size(), 2 * held);
        return held;
    }
};

} // namespace

TEST_F(MempoolPersistTest, ParentsFarAheadOfTheirChildrenFillTheirPoolInAnyOrderOfTheChildren)
{
    const ParentsFirstFile file;
    ASSERT_GT(file.fit, 100u);
    // Set aside with nothing but their txids and places in the file (over 64 bytes each), the
    // parents still take the budget; kept back whole, many times over.
    ASSERT_GT(ParentsFirstFile::PAIRS * 64, ParentsFirstFile::LIMIT);
    size_t whole{0};
    for (const auto& [parent, child] : file.pairs) whole += TransactionHeapUsage(parent);
    ASSERT_GT(whole, 8u * ParentsFirstFile::LIMIT);

    std::vector<CTransactionRef> parents;
    std::vector<CTransactionRef> children;
    for (const auto& [parent, child] : file.pairs) {
        parents.push_back(parent);
        children.push_back(child);
    }
    std::vector<CTransactionRef> reversed{children.rbegin(), children.rend()};
    std::vector<CTransactionRef> shuffled{children};
    uint64_t state{0x2545f4914f6cdd1d};
    for (size_t i = shuffled.size(); i > 1; --i) {
        state = state * 6364136223846793005 + 1442695040888963407;
        std::swap(shuffled[i - 1], shuffled[(state >> 33) % i]);
    }
    const struct {
        const char* name;
        const std::vector<CTransactionRef>& children;
        bool behind_a_key;
    } cases[]{
        {"children in the parents' order", children, false},
        {"children in the parents' order, version 2", children, true},
        {"children reversed", reversed, false},
        {"children shuffled", shuffled, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CTransactionRef> order{parents};
        order.insert(order.end(), c.children.begin(), c.children.end());
        const std::string plain{VersionOneFile(file.Records(order))};
        WriteTextFile(path, c.behind_a_key ? BehindAKey(plain) : plain);
        const auto f{file.Pool()};
        LogCapture log;
        ASSERT_TRUE(Load(*f, path));
        const size_t held{file.PairsHeld(*f->pool)};
        // The paying pairs that fit, or one fewer when the last to enter pushed out another.
        EXPECT_TRUE(held == file.fit || held + 1 == file.fit) << held << " of " << file.fit;
        EXPECT_TRUE(log.Contains("Imported mempool transactions from file: " + std::to_string(2 * held) + " succeeded, " +
                                 std::to_string(order.size() - 2 * held) + " failed, 0 expired, 0 already there"));
    }
}

TEST_F(MempoolPersistTest, NodesOwnDumpOfALargePoolFillsASmallerOne)
{
    const ParentsFirstFile file;
    // The pool the node dumps holds every pair.
    const auto large{file.Pool(std::numeric_limits<int64_t>::max())};
    for (const auto& [parent, child] : file.pairs) {
        LOCK(::cs_main);
        ASSERT_TRUE(AcceptPackageToMemoryPool(large->chain, *large->pool, {parent, child}, false, std::nullopt, {}, {{parent->GetHash(), file.times.at(parent->GetHash())}, {child->GetHash(), file.times.at(child->GetHash())}}).m_state.IsValid());
    }
    ASSERT_EQ(large->pool->size(), 2u * ParentsFirstFile::PAIRS);
    ASSERT_TRUE(node::DumpMempool(*large->pool, path, fsbridge::fopen, /*skip_file_commit=*/true));

    const auto f{file.Pool()};
    LogCapture log;
    ASSERT_TRUE(Load(*f, path));
    const size_t held{file.PairsHeld(*f->pool)};
    EXPECT_TRUE(held == file.fit || held + 1 == file.fit) << held << " of " << file.fit;
    EXPECT_TRUE(log.Contains("Imported mempool transactions from file: " + std::to_string(2 * held) + " succeeded, " +
                             std::to_string(2 * ParentsFirstFile::PAIRS - 2 * held) + " failed, 0 expired, 0 already there"));
}

namespace {

/** Children of zero-fee version-3 parents (each paying 1,000 quintars for the pair), then zero-fee
 *  parents that no child pays for, ten for each pair, then the children's parents: the pool fills
 *  only when every child waits for its parent while the lone parents go for room. Three thousand
 *  pairs for each 5 MB of the limit, more than the pool holds. */
struct ChildrenBeforeLoneParentsFile {
    int64_t limit;
    std::vector<std::pair<CTransactionRef, CTransactionRef>> pairs;
    std::vector<CTransactionRef> lone;
    std::map<Txid, int64_t> times;
    std::vector<std::pair<CTransactionRef, int64_t>> records;
    std::unique_ptr<InMemoryFile> file;
    /** The most pairs a pool of the limit holds, measured by a pool without a limit taking one
     *  pair after the other. */
    size_t fit{0};

    explicit ChildrenBeforeLoneParentsFile(int64_t l) : limit{l}
    {
        const int count{static_cast<int>(3'000 * (limit / 5'000'000))};
        AcceptFixture model{SmallPoolFile::Opts(std::numeric_limits<int64_t>::max())};
        for (int i = 0; i < count; ++i) {
            pairs.push_back(ZeroFeePair(model.Coin(), std::nullopt, 1000));
            times.emplace(pairs.back().first->GetHash(), LOAD_TIME - 2 * i - 1);
            times.emplace(pairs.back().second->GetHash(), LOAD_TIME - 2 * i);
        }
        for (int i = 0; i < 10 * count; ++i) {
            lone.push_back(ZeroFeePair(model.Coin()).first);
            times.emplace(lone.back()->GetHash(), LOAD_TIME - 2 * count - i);
        }
        for (const auto& [parent, child] : pairs) records.emplace_back(child, times.at(child->GetHash()));
        for (const CTransactionRef& tx : lone) records.emplace_back(tx, times.at(tx->GetHash()));
        for (const auto& [parent, child] : pairs) records.emplace_back(parent, times.at(parent->GetHash()));
        file = std::make_unique<InMemoryFile>(records);
        for (const auto& [parent, child] : pairs) {
            EXPECT_TRUE(model.AcceptPackage({parent, child}).m_state.IsValid());
            if (model.pool->DynamicMemoryUsage() > static_cast<size_t>(limit)) break;
            ++fit;
        }
    }

    static const ChildrenBeforeLoneParentsFile& Of(int64_t limit)
    {
        static std::map<int64_t, std::unique_ptr<ChildrenBeforeLoneParentsFile>> made;
        auto& file{made[limit]};
        if (!file) file = std::make_unique<ChildrenBeforeLoneParentsFile>(limit);
        return *file;
    }

    std::unique_ptr<AcceptFixture> Pool() const
    {
        auto f{std::make_unique<AcceptFixture>(SmallPoolFile::Opts(limit))};
        for (size_t i = 0; i < pairs.size() + lone.size(); ++i) f->Coin();
        return f;
    }
};

/** A record the pool refuses at once, by its own checks (an output of negative value), whatever
 *  the pool holds: one of its own for each number. */
CTransactionRef RefusedAtOnce(uint32_t n)
{
    uint256 h;
    std::fill(h.begin(), h.end(), 0xf1);
    return Tx({COutPoint{Txid::FromUint256(h), n}}, {-1});
}

struct FloodCase {
    int64_t limit;
    uint32_t refused;
    /** Every refused record of one txid, or each of its own. */
    bool one_txid;
};

class RecordsRefusedInFrontTest : public ::testing::TestWithParam<FloodCase>
{
};

} // namespace

// Each record refused in front is remembered as gone, in memory bounded by the budget: far more
// of them than that memory was made for must still leave every child's parent, never read, taken
// for one still to come, so that the children wait and the lone parents go.
TEST_P(RecordsRefusedInFrontTest, LeaveTheBestFillOfTheRecordsBehindThem)
{
    const FloodCase c{GetParam()};
    const ChildrenBeforeLoneParentsFile& file{ChildrenBeforeLoneParentsFile::Of(c.limit)};
    ASSERT_GT(file.fit, 1'000u);
    ASSERT_LT(file.fit, file.pairs.size());
    const auto f{file.Pool()};
    util::SignalInterrupt interrupt;
    node::PoolFileRecords loader{*f->pool, f->chain, interrupt, file.file->Reader()};
    const CTransactionRef same{RefusedAtOnce(0)};
    for (uint32_t n = 0; n < c.refused; ++n) loader.Offer(c.one_txid ? same : RefusedAtOnce(n), LOAD_TIME, std::nullopt);
    ASSERT_EQ(loader.Failed(), c.refused);
    for (size_t n = 0; n < file.records.size(); ++n) {
        loader.Offer(file.records[n].first, file.records[n].second, file.file->offsets[n]);
        ASSERT_LE(loader.KeptBytes(), loader.Budget());
    }
    ASSERT_TRUE(loader.Finish());

    // Whole pairs only, each at its own time: no lone parent, no child without its parent.
    size_t held{0};
    {
        LOCK(f->pool->cs);
        EXPECT_LE(f->pool->DynamicMemoryUsage(), static_cast<size_t>(c.limit));
        for (const auto& [parent, child] : file.pairs) {
            const CTxMemPoolEntry* p{f->pool->GetEntry(parent->GetHash())};
            const CTxMemPoolEntry* k{f->pool->GetEntry(child->GetHash())};
            ASSERT_EQ(p == nullptr, k == nullptr);
            if (!p) continue;
            EXPECT_EQ(p->GetTime(), file.times.at(parent->GetHash()));
            EXPECT_EQ(k->GetTime(), file.times.at(child->GetHash()));
            ++held;
        }
        EXPECT_EQ(f->pool->size(), 2 * held);
    }
    // The paying pairs that fit, or one fewer when the last to enter pushed out another.
    EXPECT_TRUE(held == file.fit || held + 1 == file.fit) << held << " of " << file.fit;
    EXPECT_EQ(loader.Succeeded(), static_cast<int64_t>(2 * held));
    EXPECT_EQ(loader.Failed(), static_cast<int64_t>(c.refused + file.records.size() - 2 * held));
    EXPECT_EQ(loader.AlreadyThere(), 0);
}

INSTANTIATE_TEST_SUITE_P(MempoolPersist, RecordsRefusedInFrontTest,
                         ::testing::Values(FloodCase{5'000'000, 0, false}, FloodCase{5'000'000, 1'000'000, false},
                                           FloodCase{5'000'000, 2'000'000, false}, FloodCase{5'000'000, 3'000'000, false},
                                           FloodCase{5'000'000, 3'000'000, true}, FloodCase{20'000'000, 0, false},
                                           FloodCase{20'000'000, 1'000'000, false}, FloodCase{20'000'000, 2'000'000, false},
                                           FloodCase{20'000'000, 3'000'000, false}),
                         [](const ::testing::TestParamInfo<FloodCase>& info) {
                             return std::to_string(info.param.limit / 1'000'000) + "MB_" + std::to_string(info.param.refused) +
                                    (info.param.one_txid ? "_of_one_txid" : "_distinct");
                         });
