// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Fee deltas at the ends of the 64-bit range through the commands: the stored delta and the
// entry's modified fee and fee totals are exact sums, whatever the order of the deltas; what the
// commands show and the record that savemempool writes are those sums clamped to the 64-bit
// range. Run under UBSan, every step must also be free of overflow (the pool's records are taken
// at each savemempool).

#include <rpc/mempool.h>
#include <rpc/mining.h>

#include <kernel/cs_main.h>
#include <kernel/mempool_options.h>
#include <mempool_chainstate.h>
#include <node/context.h>
#include <node/mempool_persist.h>
#include <rpc/server.h>
#include <streams.h>
#include <test/lib/chain_builder.h>
#include <test/lib/files.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scratch_dir.h>
#include <test/mempool/acceptance_test_util.h>
#include <test/rpc/node_rpc_caller.h>
#include <test/rpc/rpc_test_util.h>
#include <txmempool.h>
#include <util/chaintype.h>
#include <util/time.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr CAmount MIN{std::numeric_limits<CAmount>::min()};
constexpr CAmount MAX{std::numeric_limits<CAmount>::max()};
constexpr CAmount FEE{20'000};

/** The model of the prioritisation rules: the stored delta is the exact sum of the deltas, the
 *  modified fee the base fee plus that sum; each is clamped to the 64-bit range where shown. */
CAmount Clamp(__int128 v)
{
    if (v < MIN) return MIN;
    if (v > MAX) return MAX;
    return static_cast<CAmount>(v);
}

__int128 ModelDelta(const std::vector<CAmount>& deltas)
{
    __int128 sum{0};
    for (const CAmount d : deltas) sum += d;
    return sum;
}

/** An amount as the commands print it: sign, whole coins, a point and eight decimals. */
std::string CoinText(CAmount amount)
{
    const unsigned __int128 magnitude{amount < 0 ? static_cast<unsigned __int128>(-__int128{amount})
                                                 : static_cast<unsigned __int128>(amount)};
    return tinyformat::formatString("%s%d.%08d", amount < 0 ? "-" : "", static_cast<uint64_t>(magnitude / 100'000'000),
                                    static_cast<uint64_t>(magnitude % 100'000'000));
}

/** What a pool file (without obfuscation) holds: the records' deltas and the delta map. */
struct PoolFile {
    std::map<Txid, CAmount> record_deltas;
    std::map<Txid, CAmount> map_deltas;
};

PoolFile ReadPoolFile(const fs::path& path)
{
    AutoFile file{fsbridge::fopen(path, "rb")};
    if (file.IsNull()) throw std::runtime_error{"no pool file"};
    uint64_t version{0};
    uint64_t count{0};
    file >> version >> count;
    if (version != 1) throw std::runtime_error{"not a version 1 pool file"};
    PoolFile out;
    for (uint64_t i{0}; i < count; ++i) {
        CTransactionRef tx;
        int64_t time{0};
        int64_t delta{0};
        file >> TX_WITH_WITNESS(tx) >> time >> delta;
        out.record_deltas[tx->GetHash()] = delta;
    }
    file >> out.map_deltas;
    return out;
}

/** A regression-test chain, its pool and the prioritisation, pool and file commands. */
class PrioritiseRpc : public ::testing::Test, protected NodeRpcCaller
{
protected:
    PrioritiseRpc()
    {
        EndRPCWarmup();
        RegisterMiningRPCs(table);
        RegisterMempoolRPCs(table);
        kernel::MemPoolOptions opts;
        opts.consistency_check_ratio = 1;
        // A file without obfuscation, so that the test reads it as it lies on disk.
        opts.persist_v1_file = true;
        bilingual_str error;
        node.mempool = std::make_unique<CTxMemPool>(opts, error);
        node.mempool->MarkLoadAttempted(true);
        node.chainman.reset(&builder.Chainman());
        args.ForceSetOption("-datadir", PathToUtf8String(m_dir.path()));
        fs::create_directories(node::MempoolFilePath(args).parent_path());
        node.args = &args;
        builder.ExtendBy(3);
        builder.Chainman().m_left_initial_download = true;
    }
    ~PrioritiseRpc() override
    {
        (void)node.chainman.release();
    }

    /** A transaction paying FEE, offered to the pool if asked. */
    CTransactionRef Pay(bool accept = true)
    {
        COutPoint coin;
        {
            LOCK(::cs_main);
            coin = builder.AddCoin(1'000'000, acceptance_test::AnyoneP2WSH());
        }
        const CTransactionRef tx{acceptance_test::Tx({coin}, {1'000'000 - FEE})};
        if (accept) {
            LOCK(::cs_main);
            const auto result{AcceptToMemoryPool(builder.Active(), *node.mempool, tx, NodeTimeSeconds(), {}, false)};
            EXPECT_EQ(result.m_result_type, MempoolAcceptResult::ResultType::VALID) << result.m_state.ToString();
        }
        return tx;
    }

    void Prioritise(const CTransactionRef& tx, CAmount delta)
    {
        EXPECT_EQ(Outcome("prioritisetransaction", tinyformat::formatString("[\"%s\", 0, %d]", tx->GetHash().GetHex(), delta)),
                  "ok:true");
    }

    /** What the commands show of a transaction in the pool, and the record savemempool writes. */
    void ExpectShown(const CTransactionRef& tx, __int128 exact_delta, const std::string& label)
    {
        const CAmount delta{Clamp(exact_delta)};
        const CAmount modified{Clamp(FEE + exact_delta)};
        const std::string txid{tx->GetHash().GetHex()};
        const UniValue prioritised{Call("getprioritisedtransactions")};
        ASSERT_TRUE(prioritised.exists(txid)) << label;
        EXPECT_EQ(prioritised[txid]["fee_delta"].getValStr(), tinyformat::formatString("%d", delta)) << label;
        EXPECT_EQ(prioritised[txid]["modified_fee"].getValStr(), tinyformat::formatString("%d", modified)) << label;
        const UniValue fees{Call("getmempoolentry", "[\"" + txid + "\"]")["fees"]};
        EXPECT_EQ(fees["base"].getValStr(), CoinText(FEE)) << label;
        EXPECT_EQ(fees["modified"].getValStr(), CoinText(modified)) << label;
        // Alone in the pool, its totals are its own fee.
        EXPECT_EQ(fees["ancestor"].getValStr(), CoinText(modified)) << label;
        EXPECT_EQ(fees["descendant"].getValStr(), CoinText(modified)) << label;

        // What an announcement answered from the pool reads of the entry.
        const MempoolTxInfo info{node.mempool->GetTxInfo(GenTxid::Txid(tx->GetHash().ToUint256()))};
        ASSERT_NE(info.tx, nullptr) << label;
        EXPECT_EQ(info.tx->GetHash(), tx->GetHash()) << label;
        EXPECT_EQ(info.fee, FEE) << label;
        EXPECT_EQ(info.nFeeDelta, delta) << label;

        const std::string saved{Outcome("savemempool")};
        ASSERT_EQ(saved.rfind("ok:", 0), 0u) << label << ": " << saved;
        const PoolFile file{ReadPoolFile(node::MempoolFilePath(args))};
        EXPECT_EQ(file.record_deltas, (std::map<Txid, CAmount>{{tx->GetHash(), delta}})) << label;
        EXPECT_TRUE(file.map_deltas.empty()) << label;
    }

    // First, so that the chain is built on the test network's parameters and goes before they do.
    const ScopedChain m_chain{ChainKind::REGTEST};
    ScratchDir m_dir{"prioritise_rpc_"};
    test::ChainBuilder builder;
    ArgsManager args;
};

TEST_F(PrioritiseRpc, ExtremeDeltasKeepTheStoredDeltaAndTheModifiedFeeInStep)
{
    struct Case {
        std::string name;
        std::vector<CAmount> deltas;
    };
    const std::vector<Case> cases{
        {"lowest", {MIN}},
        {"highest", {MAX}},
        {"highest then lowest", {MAX, MIN}},
        {"lowest then highest", {MIN, MAX}},
        {"below the range, small first", {-1, MIN}},
        {"below the range, small last", {MIN, -1}},
        {"above the range, then back to one", {MAX, 2, MIN}},
        {"twice the lowest, then the highest", {MIN, MIN, MAX}},
    };
    for (const Case& c : cases) {
        const CTransactionRef tx{Pay()};
        for (const CAmount d : c.deltas) Prioritise(tx, d);
        const __int128 delta{ModelDelta(c.deltas)};
        ExpectShown(tx, delta, c.name);
        {
            LOCK(node.mempool->cs);
            const CTxMemPoolEntry& entry{*node.mempool->GetEntry(tx->GetHash())};
            EXPECT_TRUE(entry.GetModifiedFeeTotal() == FEE + delta) << c.name;
            EXPECT_TRUE(entry.GetFeeDeltaTotal() == delta) << c.name;
        }
        // The next case starts from an empty pool; the pool's check runs at every acceptance.
        LOCK2(::cs_main, node.mempool->cs);
        node.mempool->RemoveWithDescendants(*tx, MemPoolRemovalReason::EXPIRY);
        node.mempool->ClearPrioritisation(tx->GetHash());
    }
}

TEST_F(PrioritiseRpc, PoolFileWhoseRecordAndMapDeltasPassTheRangeLoadsAndSavesAgain)
{
    // The record's delta -1 enters with the transaction, the map's lowest delta after it.
    const CTransactionRef tx{Pay(/*accept=*/false)};
    DataStream file{};
    file << uint64_t{1} << uint64_t{1} << TX_WITH_WITNESS(tx) << int64_t{0} << int64_t{-1};
    file << std::map<Txid, CAmount>{{tx->GetHash(), MIN}} << std::set<Txid>{};
    const fs::path path{m_dir.path() / "crafted.dat"};
    const auto* bytes{reinterpret_cast<const unsigned char*>(file.data())};
    WriteFileBytes(path, {bytes, bytes + file.size()});

    // As a caller without a wallet restriction, which importmempool requires.
    JSONRPCRequest request;
    request.method = "importmempool";
    request.params = Json("[\"" + PathToUtf8String(path) + "\", {\"apply_fee_delta_priority\": true}]");
    request.context = &node;
    request.wallet_restriction.clear();
    EXPECT_EQ(JsonOutcome([&] { return table.RunMethod(request.method, request); }), "ok:{}");
    ASSERT_NE(node.mempool->get(tx->GetHash()), nullptr);
    ExpectShown(tx, ModelDelta({-1, MIN}), "pool file");
}

TEST_F(PrioritiseRpc, SaveAndImportRefuseWhatTheyCannotDo)
{
    // Until the start-up load was tried, a save would replace the file with a pool still filling.
    node.mempool->MarkLoadAttempted(false);
    EXPECT_EQ(Outcome("savemempool"), Error(-1, "The mempool was not loaded yet"));
    node.mempool->MarkLoadAttempted(true);
    // A directory where the file goes is never replaced.
    const fs::path target{node::MempoolFilePath(args)};
    fs::create_directories(target / "in_the_way");
    EXPECT_EQ(Outcome("savemempool"), Error(-1, "Unable to dump mempool to disk"));
    EXPECT_TRUE(fs::is_directory(target / "in_the_way"));
    fs::remove_all(target);
    EXPECT_EQ(Outcome("savemempool"), "ok:{\"filename\":\"" + PathToUtf8String(target) + "\"}");

    // An import waits for the end of the block download, before it looks at the file.
    builder.Chainman().m_left_initial_download = false;
    JSONRPCRequest request;
    request.method = "importmempool";
    request.params = Json("[\"" + PathToUtf8String(target) + "\"]");
    request.context = &node;
    request.wallet_restriction.clear();
    EXPECT_EQ(JsonOutcome([&] { return table.RunMethod(request.method, request); }),
              Error(-10, "Can only import the mempool after the block download and sync is done."));
    builder.Chainman().m_left_initial_download = true;
    EXPECT_EQ(JsonOutcome([&] { return table.RunMethod(request.method, request); }), "ok:{}");
}

} // namespace
