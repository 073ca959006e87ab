// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <index/coinstatsindex.h>
#include <index/height_records.h>

#include <chain.h>
#include <crypto/muhash.h>
#include <dbwrapper.h>
#include <kernel/coinstats.h>
#include <kernel/cs_main.h>
#include <primitives/block.h>
#include <rpc/blockchain.h>
#include <rpc/server.h>
#include <script/script.h>
#include <serialize.h>
#include <test/lib/chain_builder.h>
#include <test/index/index_test_util.h>
#include <test/lib/failed_check.h>
#include <test/lib/scoped_data_dir.h>
#include <test/lib/scratch_dir.h>
#include <test/rpc/rpc_test_util.h>
#include <test/util/log_capture.h>
#include <univalue.h>
#include <util/time.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <any>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Takes the bytes as the raw script, with no push opcode in front, so the script's size is exactly
// `n`. The tests rely on that at the size limit, where 10,000 and 10,001 bytes must count
// differently.
CScript Filled(size_t n)
{
    const std::vector<unsigned char> bytes(n, 0x51);
    return CScript(bytes.begin(), bytes.end());
}

// A named array with static storage, because a string literal cannot itself be a template
// argument.
constexpr char RECORD_KEY_ERROR[] = "unexpected key";
using HeightKey = index_records::HeightKey<RECORD_KEY_ERROR>;

/** A block's record by height as the index stores it: the block hash, the MuHash digest, then
 *  the twelve running figures in the order the rollback compares them. */
struct StoredRecord {
    // The record is stored under its height alone, so this hash is what tells which branch's block
    // it describes.
    uint256 block_hash;
    uint256 muhash;
    // Position 1 holds the bogo size and position 2 the total amount. Code that changes a figure
    // by position depends on this order.
    std::array<int64_t, 12> figures{};

    SERIALIZE_METHODS(StoredRecord, obj)
    {
        READWRITE(obj.block_hash, obj.muhash);
        // The figures go out one by one with no length prefix, so a record takes 32 + 32 + 12 * 8
        // = 160 bytes. Adding, dropping or reordering a figure breaks reading of what the index
        // has stored.
        for (auto& figure : obj.figures) READWRITE(figure);
    }
};

// Fixture for tests that compare the index with an independent source: a walk of the coins
// database, a second index built from nothing, or stored records edited by hand. The helpers that
// open databases need the index that used the same directory to be closed first, which is why the
// tests put indexes and database handles in inner scopes.
class CoinStatsIndexTest : public IndexChainTest
{
protected:
    static void ExpectIdentities(const kernel::CCoinsStats& s)
    {
        // Value that came in equals value that went out or was lost. A block spending 20,001 into
        // a 15,000 output, with a coinbase claiming the subsidy S plus the 5,001 fee, gives 20,001
        // + S on the left and 15,000 + (S + 5,001) on the right. The figures are running totals,
        // so the balance must hold after every block.
        EXPECT_EQ(s.total_prevout_spent_amount + s.total_subsidy,
                  s.total_new_outputs_ex_coinbase_amount + s.total_coinbase_amount + s.total_unspendable_amount)
            << s.height;
        // The four causes must add up to the whole unspendable amount, so an amount booked under
        // no cause, or under two, shows here.
        EXPECT_EQ(s.total_unspendable_amount, s.total_unspendables_genesis_block + s.total_unspendables_bip30 +
                                                  s.total_unspendables_scripts + s.total_unspendables_unclaimed_rewards)
            << s.height;
    }

    /** Five blocks, each spending a new coin of `coin` plus the block's number and paying a fee
     *  of 5,000 plus that number; the coinbases are tagged from `tag` upward. */
    void ExtendBySpends(unsigned char tag, CAmount coin)
    {
        // `coin` must be above 5,000 for the output to keep a value. With a tag of 0x30 the
        // coinbases carry 0x30 to 0x34, so a rival branch needs tags outside that range to get
        // different blocks at the same heights.
        for (int i = 0; i < 5; ++i) {
            test::BlockOptions opts;
            opts.coinbase_extra = {static_cast<unsigned char>(tag + i)};
            // The input grows with `i` while the output stays fixed, and the difference is the
            // fee: for 20,000 and `i` = 2, 20,002 goes in, 15,000 comes out and 5,002 is left.
            const CTransactionRef spend = test::Spend({chain.AddCoin(coin + i, test::TrueScript())}, {coin - 5'000});
            opts.fees = 5'000 + i;
            BlockValidationState state;
            ASSERT_NE(chain.Extend(chain.MakeBlock(*chain.Tip(), {spend}, opts), state), nullptr) << state.ToString();
        }
    }

    /** The walk of the flushed coins database with MuHash at the current tip. */
    kernel::CCoinsStats Walk()
    {
        // The walk reads the database beneath the in-memory coins cache, so coins not yet flushed
        // would be left out of its result.
        chain.Active().ForceFlushStateToDisk();
        LOCK(cs_main);
        auto stats = kernel::ComputeUTXOStats(kernel::CoinStatsHashType::MUHASH, &chain.Active().CoinsDB(),
                                              chain.Active().m_blockman);
        EXPECT_TRUE(stats.has_value());
        return *stats;
    }

    /** The index's database under `datadir`, opened while no index holds it. */
    static CDBWrapper OpenDatabase(const fs::path& datadir)
    {
        return CDBWrapper{DBParams{.path = ScopedDataDir::NetDirOf(datadir) / "indexes" / "coinstats" / "db",
                                   .cache_bytes = 1 << 20}};
    }

    /** An index under `datadir` instead of the fixture's data directory. */
    CoinStatsIndex IndexIn(const fs::path& datadir)
    {
        // The index is constructed inside the call, while `datadir` stands in for the data
        // directory. It still follows the fixture's own chain, so several indexes over one chain
        // can keep separate databases.
        return ScopedDataDir::With(datadir, [this] { return CoinStatsIndex{NewChain(), 1 << 20}; });
    }

    /** An index under `datadir` synced to the tip, then closed. */
    void BuildAndClose(const fs::path& datadir)
    {
        // The index is a local, so its database is closed on return and the caller can copy, edit
        // or reopen it.
        CoinStatsIndex index{IndexIn(datadir)};
        ASSERT_TRUE(index.Initialize());
        index.Sync();
        ASSERT_EQ(index.GetSyncSummary().best_block_height, TipHeight());
    }

    /** Flips the bits of the first byte of the block's undo record in its undo file. */
    void CorruptUndo(const CBlockIndex& block)
    {
        // Flushed first so that the undo data is in the file before the file is edited behind the
        // node's back.
        chain.Active().ForceFlushStateToDisk();
        ASSERT_TRUE(block.nStatus & BLOCK_HAVE_UNDO);
        const std::filesystem::path rev{std::filesystem::path{chain.Chainman().m_blockman.GetOptions().blocks_dir} /
                                        tinyformat::formatString("rev%05u.dat", block.nFile)};
        std::fstream file{rev, std::ios::in | std::ios::out | std::ios::binary};
        ASSERT_TRUE(file.good());
        char byte{0};
        file.seekg(block.nUndoPos);
        file.read(&byte, 1);
        // Flipping all eight bits changes the byte whatever it held: 0x01 becomes 0xfe.
        byte = static_cast<char>(byte ^ 0xff);
        // The read moved the position on by one byte, and a file stream also needs a seek between
        // reading and writing.
        file.seekp(block.nUndoPos);
        file.write(&byte, 1);
    }
};

} // namespace

// The chain grows one block at a time because the walk can only describe the current tip. Each
// block is indexed by a newly opened index over the same database, so every pass also resumes from
// the state the previous one stored.
TEST_F(CoinStatsIndexTest, GenesisAndCoinbaseBlocksMatchTheUtxoWalk)
{
    // Taken at height 1 but also used for blocks 2 and 3, so the subsidy must be the same over
    // these heights.
    const CAmount subsidy = CalculateBlockSubsidy(1, chain.Params().GetConsensus());
    // Element `i` becomes the block at height `i` + 1, as the chain holds only the genesis block
    // at this point.
    std::vector<test::BlockOptions> blocks(4);
    // Block 2 leaves 1 quintar unclaimed; block 3 pays to OP_RETURN and to a 10,001-byte script,
    // and to an ordinary 10,000-byte script.
    blocks[1].coinbase_value = subsidy - 1;
    blocks[2].coinbase_outputs = {CTxOut{700, CScript{} << OP_RETURN}, CTxOut{800, Filled(10'001)},
                                  CTxOut{900, Filled(10'000)}};
    // The three extra outputs take 2,400 in all. Giving up the same sum here keeps the block's
    // claim at the full subsidy, so nothing is added to the unclaimed rewards.
    blocks[2].coinbase_value = subsidy - 700 - 800 - 900;

    {
        CoinStatsIndex index{NewChain(), 1 << 20};
        ASSERT_TRUE(index.Initialize());
        index.Sync();
        const auto genesis = index.GetStats(*At(0));
        ASSERT_TRUE(genesis.has_value());
        // The genesis coinbase cannot be spent and is not in the coin set, so the set is empty
        // while the whole subsidy counts as unspendable.
        EXPECT_EQ(genesis->transaction_output_count, 0u);
        EXPECT_EQ(genesis->total_amount, 0);
        EXPECT_EQ(genesis->total_subsidy, 5'000'000'000);
        EXPECT_EQ(genesis->total_unspendable_amount, 5'000'000'000);
        EXPECT_EQ(genesis->total_unspendables_genesis_block, 5'000'000'000);
        EXPECT_EQ(genesis->utxo_set_hash, Walk().utxo_set_hash);
        ExpectIdentities(*genesis);
    }

    for (size_t i = 0; i < blocks.size(); ++i) {
        BlockValidationState state;
        ASSERT_NE(chain.Extend(chain.MakeBlock(*chain.Tip(), {}, blocks[i]), state), nullptr) << state.ToString();
        CoinStatsIndex follower{NewChain(), 1 << 20};
        ASSERT_TRUE(follower.Initialize());
        follower.Sync();
        const auto stats = follower.GetStats(*chain.Tip());
        ASSERT_TRUE(stats.has_value());
        const kernel::CCoinsStats walk = Walk();
        EXPECT_EQ(stats->utxo_set_hash, walk.utxo_set_hash) << i;
        EXPECT_EQ(stats->transaction_output_count, walk.transaction_output_count) << i;
        EXPECT_EQ(stats->bogo_size, walk.bogo_size) << i;
        EXPECT_EQ(stats->total_amount, walk.total_amount) << i;
        ExpectIdentities(*stats);
        if (i == 1) {
            EXPECT_EQ(stats->total_unspendables_unclaimed_rewards, 1);
        }
        // 700 for the OP_RETURN output and 800 for the 10,001-byte script. The 900 paid to the
        // 10,000-byte script is within the size limit and stays in the coin set.
        if (i == 2) {
            EXPECT_EQ(stats->total_unspendables_scripts, 1500);
        }
    }
}

// Records the statistics of heights 0 to 5, replaces blocks 4 and 5 by a longer branch while no
// index is open, and then checks that a restarted index still answers for the replaced block as
// well as for the new chain.
TEST_F(CoinStatsIndexTest, SpendsKeepTheIdentitiesAndRollbackRestoresTheRecords)
{
    ExtendBySpends(0, 20'000);
    std::vector<kernel::CCoinsStats> before;
    {
        CoinStatsIndex index{NewChain(), 1 << 20};
        ASSERT_TRUE(index.Initialize());
        index.Sync();
        for (int h = 0; h <= 5; ++h) {
            const auto stats = index.GetStats(*At(h));
            ASSERT_TRUE(stats.has_value()) << h;
            // The genesis block spends nothing, so its bound is -1 and a zero passes. From block 1
            // on the running total must be above zero.
            EXPECT_GT(stats->total_prevout_spent_amount, h > 0 ? 0 : -1);
            ExpectIdentities(*stats);
            before.push_back(*stats);
        }
    }
    // Kept as a pointer because `At(4)` gives the new branch's block once the chain has moved.
    CBlockIndex* old4 = At(4);
    BlockValidationState state;
    ASSERT_TRUE(chain.Active().InvalidateBlock(state, old4));
    test::BlockOptions other;
    other.coinbase_extra = {0x99};
    chain.ExtendBy(3, other);

    // The restart rolls blocks 5 and 4 back, checking each step against the stored records, then
    // appends the new branch.
    CoinStatsIndex index{NewChain(), 1 << 20};
    ASSERT_TRUE(index.Initialize());
    index.Sync();
    EXPECT_EQ(index.GetSyncSummary().best_block_height, 6);
    // Block 4 of the old branch is off the active chain and its height now belongs to another
    // block, so the answer has to be found by block hash.
    const auto old = index.GetStats(*old4);
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(old->utxo_set_hash, before[4].utxo_set_hash);
    EXPECT_EQ(old->total_amount, before[4].total_amount);
    const auto at3 = index.GetStats(*At(3));
    ASSERT_TRUE(at3.has_value());
    EXPECT_EQ(at3->utxo_set_hash, before[3].utxo_set_hash);
    for (int h = 4; h <= 6; ++h) {
        const auto stats = index.GetStats(*At(h));
        ASSERT_TRUE(stats.has_value());
        ExpectIdentities(*stats);
    }
    // A block the index never processed has no statistics.
    test::BlockOptions side;
    side.coinbase_extra = {0x55};
    // This block has height 6, the same as the tip, whose record exists. A lookup that trusted the
    // height without comparing hashes would return the tip's figures for it.
    CBlockIndex* unprocessed = chain.Accept(chain.MakeBlock(*At(5), {}, side), state);
    ASSERT_NE(unprocessed, nullptr);
    EXPECT_FALSE(index.GetStats(*unprocessed).has_value());
    EXPECT_EQ(index.DisableOptionHint().original, "set -coinstatsindex=0");
}

// When the first index closes, its stored best block is still the old tip at height 5, while
// heights 4 to 6 already hold the new branch's records. The second index must find its way from
// that mixture to the same figures as an index that saw only the final chain.
TEST_F(CoinStatsIndexTest, RestartAfterAnUnflushedReorganisationResumes)
{
    ExtendBySpends(0x30, 30'000);
    {
        CoinStatsIndex index{NewChain(), 1 << 20};
        ASSERT_TRUE(index.Initialize());
        index.Sync();
        // A longer branch from block 3 arrives as notifications; no chain-state flush stores it.
        BlockValidationState state;
        ASSERT_TRUE(chain.Active().InvalidateBlock(state, At(4)));
        ExtendNotifying(index, 3, 0x40);
        ASSERT_EQ(index.GetSyncSummary().best_block_height, 6);
    }

    CoinStatsIndex index{NewChain(), 1 << 20};
    ASSERT_TRUE(index.Initialize());
    index.Sync();
    EXPECT_EQ(index.GetSyncSummary().best_block_hash, WITH_LOCK(cs_main, return chain.Tip()->GetBlockHash()));
    // An index built over the final chain alone gives the same record for every block.
    CoinStatsIndex fresh{IndexIn(dir / "fresh")};
    // Both indexes are open at once, which works because `fresh` has a directory and database of
    // its own.
    ASSERT_TRUE(fresh.Initialize());
    fresh.Sync();
    for (int h = 0; h <= 6; ++h) {
        const auto stats = index.GetStats(*At(h));
        const auto expected = fresh.GetStats(*At(h));
        ASSERT_TRUE(stats.has_value()) << h;
        ASSERT_TRUE(expected.has_value()) << h;
        EXPECT_EQ(stats->utxo_set_hash, expected->utxo_set_hash) << h;
        EXPECT_EQ(stats->transaction_output_count, expected->transaction_output_count) << h;
        EXPECT_EQ(stats->bogo_size, expected->bogo_size) << h;
        EXPECT_EQ(stats->total_amount, expected->total_amount) << h;
        EXPECT_EQ(stats->total_subsidy, expected->total_subsidy) << h;
        EXPECT_EQ(stats->total_prevout_spent_amount, expected->total_prevout_spent_amount) << h;
        EXPECT_EQ(stats->total_unspendable_amount, expected->total_unspendable_amount) << h;
        ExpectIdentities(*stats);
    }
}

// Rolling block 5 back must reproduce the stored record of block 4. Each of the thirteen cases
// damages one value of that record in its own copy of the database, so exactly one comparison can
// fail and its text identifies the value.
TEST_F(CoinStatsIndexTest, ARollbackThatDisagreesWithTheStoredRecordNamesTheFigure)
{
    ExtendBySpends(0x60, 40'000);
    {
        CoinStatsIndex index{NewChain(), 1 << 20};
        ASSERT_TRUE(index.Initialize());
        index.Sync();
    }
    // Block 5 gives way to another branch: the next sync rolls it back onto the stored record of
    // block 4.
    BlockValidationState state;
    ASSERT_TRUE(chain.Active().InvalidateBlock(state, At(5)));
    test::BlockOptions other;
    other.coinbase_extra = {0x99};
    chain.ExtendBy(2, other);

    // These must equal the text of the failed checks character for character, so renaming a
    // variable in those checks means changing this list too. The digest comes first, followed by
    // the twelve figures.
    const std::vector<std::string> texts{
        "read_out.second.muhash == out",
        "m_transaction_output_count == read_out.second.transaction_output_count",
        "m_total_amount == read_out.second.total_amount",
        "m_bogo_size == read_out.second.bogo_size",
        "m_total_subsidy == read_out.second.total_subsidy",
        "m_total_unspendable_amount == read_out.second.total_unspendable_amount",
        "m_total_prevout_spent_amount == read_out.second.total_prevout_spent_amount",
        "m_total_new_outputs_ex_coinbase_amount == read_out.second.total_new_outputs_ex_coinbase_amount",
        "m_total_coinbase_amount == read_out.second.total_coinbase_amount",
        "m_total_unspendables_genesis_block == read_out.second.total_unspendables_genesis_block",
        "m_total_unspendables_bip30 == read_out.second.total_unspendables_bip30",
        "m_total_unspendables_scripts == read_out.second.total_unspendables_scripts",
        "m_total_unspendables_unclaimed_rewards == read_out.second.total_unspendables_unclaimed_rewards",
    };
    // The record layout keeps bogo size before the amount, while the checks take the amount first.
    const std::array<size_t, 12> figure_of_check{0, 2, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    for (size_t k = 0; k < texts.size(); ++k) {
        const fs::path copy{dir / PathFromUtf8String("case" + std::to_string(k))};
        const fs::path copy_net{ScopedDataDir::NetDirOf(copy)};
        fs::create_directories(copy_net);
        // The index that built these files is closed by now. Copying them gives every case the
        // same starting state, without damage from the case before.
        fs::copy(data_dir.NetDir() / "indexes", copy_net / "indexes", fs::copy_options::recursive);
        {
            IndexDB db{copy_net / "indexes" / "coinstats" / "db", 1 << 20};
            StoredRecord record;
            ASSERT_TRUE(db.Read(HeightKey{4}, record));
            // Only block 5 was replaced, so height 4 still holds the record of a block on the
            // active chain.
            ASSERT_EQ(record.block_hash, At(4)->GetBlockHash());
            if (k == 0) {
                record.muhash = uint256::ONE;
            } else {
                // Case 0 is the digest, hence the shift by one. Case 2 checks the total amount and
                // maps to figure 2, while case 3 checks the bogo size and maps to figure 1.
                record.figures[figure_of_check[k - 1]] += 1;
            }
            ASSERT_TRUE(db.Store(HeightKey{4}, record, true));
        }
        // Makes a failed check throw so the test can catch it. It is declared before the index, so
        // it is destroyed after it.
        const ChecksThrow checks_throw;
        CoinStatsIndex index{IndexIn(copy)};
        EXPECT_EQ(FailedCheckOf([&] {
                      // Covers start-up and sync together, so the check is caught in whichever of
                      // them the rollback runs.
                      if (index.Initialize()) index.Sync();
                  }),
                  (FailedCheck{texts[k], "ReverseBlock"}))
            << k;
    }
}

// Start-up has to read the running state, read the best block's record and find that the two
// agree. Each case spoils one of these conditions in a separate database and expects the same
// refusal.
TEST_F(CoinStatsIndexTest, StartUpRefusesAStateThatDoesNotMatchItsBestBlock)
{
    chain.ExtendBy(3);
    struct Case {
        const char* name;
        // Runs on the database while no index has it open.
        std::function<void(CDBWrapper&)> edit;
    };
    // The best block is at height 3. The first case stores a single byte, too short for a MuHash
    // state. The last stores a readable state, but that of an empty set, whose digest differs from
    // the one recorded for block 3.
    const std::vector<Case> cases{
        {"running state present but unreadable", [](CDBWrapper& db) { ASSERT_TRUE(db.Store(uint8_t{'M'}, uint8_t{0})); }},
        {"best block's record missing", [](CDBWrapper& db) { ASSERT_TRUE(db.Remove(HeightKey{3})); }},
        {"running state of another set", [](CDBWrapper& db) { ASSERT_TRUE(db.Store(uint8_t{'M'}, MuHash3072{})); }},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const fs::path datadir{dir / fs::u8path("case" + std::to_string(i))};
        BuildAndClose(datadir);
        {
            // The inner scope closes this handle before the index below opens the same database.
            CDBWrapper db{OpenDatabase(datadir)};
            cases[i].edit(db);
        }
        CoinStatsIndex index{IndexIn(datadir)};
        LogCapture log;
        EXPECT_FALSE(index.Initialize()) << cases[i].name;
        EXPECT_TRUE(log.Contains("CustomInit: Cannot read current coinstatsindex state; index may be corrupted"))
            << cases[i].name;
    }
    // The same database without an edit starts.
    const fs::path sound{dir / "sound"};
    // Built and reopened in the same way as the cases, which shows that the refusals come from the
    // edits alone.
    BuildAndClose(sound);
    CoinStatsIndex index{IndexIn(sound)};
    EXPECT_TRUE(index.Initialize());
}

TEST_F(CoinStatsIndexTest, RollbackStopsAtAHeightRecordItCannotCopy)
{
    chain.ExtendBy(2);
    // `line_before_height` ends just before the height in the log message, because the height
    // differs between cases and is added when the case runs.
    struct Case {
        const char* name;
        std::function<void(CDBWrapper&, int)> edit;
        std::string line_before_height;
    };
    const std::vector<Case> cases{
        {"record missing", [](CDBWrapper& db, int height) { ASSERT_TRUE(db.Remove(HeightKey{height})); },
         "CopyHeightIndexToHashIndex: unexpected key in coinstatsindex: expected (t, "},
        {"record unreadable", [](CDBWrapper& db, int height) { ASSERT_TRUE(db.Store(HeightKey{height}, uint8_t{0})); },
         "CopyHeightIndexToHashIndex: unable to read value in coinstatsindex at key (t, "},
    };
    // The chain carries over between cases. The first grows from height 2 to 5, damages the record
    // at 4 and forks at block 3, which leaves the chain at height 3. The second grows it to 6,
    // damages 5 and forks at block 4.
    for (size_t i = 0; i < cases.size(); ++i) {
        chain.ExtendBy(3);
        const int tip{TipHeight()};
        const fs::path datadir{dir / fs::u8path("case" + std::to_string(i))};
        BuildAndClose(datadir);
        {
            CDBWrapper db{OpenDatabase(datadir)};
            // The damaged record is one below the tip. Start-up reads the tip's own record and
            // still succeeds, but the copy from the fork point to the tip has to pass through this
            // one.
            cases[i].edit(db, tip - 1);
        }
        CoinStatsIndex index{IndexIn(datadir)};
        ASSERT_TRUE(index.Initialize()) << cases[i].name;
        index.Sync();
        // A branch from three blocks below the tip makes the index roll back three blocks, copying the
        // height records from the fork point to the tip.
        BlockValidationState state;
        ASSERT_TRUE(chain.Active().InvalidateBlock(state, At(tip - 2)));
        LogCapture log;
        ExtendNotifying(index, 1, static_cast<unsigned char>(0x40 + i));
        EXPECT_TRUE(log.Contains(cases[i].line_before_height + std::to_string(tip - 1) + ")")) << cases[i].name;
        EXPECT_TRUE(log.Contains("BlockConnected: Failed to rewind index coinstatsindex to a previous chain tip"))
            << cases[i].name;
        // A failed rewind leaves the index at its old tip, although the node has moved to the new
        // branch.
        EXPECT_EQ(index.GetSyncSummary().best_block_height, tip) << cases[i].name;
    }
}

// Block 3 cannot be indexed without its undo data, so the sync has to stop there, report that
// block by hash and keep what it stored for the blocks below.
TEST_F(CoinStatsIndexTest, BlockWhoseUndoDataCannotBeReadStopsTheSync)
{
    chain.ExtendBy(4);
    CorruptUndo(*At(3));
    CoinStatsIndex index{NewChain(), 1 << 20};
    ASSERT_TRUE(index.Initialize());
    LogCapture log;
    index.Sync();
    EXPECT_TRUE(log.Contains("Sync: Failed to write block " + At(3)->GetBlockHash().ToString() + " to index database"));
    // Only an upper bound is checked, since the reported best block may lag behind the blocks
    // already processed. The lookups below show exactly how far the sync got.
    EXPECT_LT(index.GetSyncSummary().best_block_height, 3);
    // Blocks below it were processed: their records are there.
    EXPECT_TRUE(index.GetStats(*At(2)).has_value());
    EXPECT_FALSE(index.GetStats(*At(3)).has_value());
}

namespace {

/** The process's coin statistics index for one scope; none again at its end. */
class ScopedCoinStatsIndex
{
public:
    // Takes over ownership. An index already held by the global would be destroyed here.
    explicit ScopedCoinStatsIndex(std::unique_ptr<CoinStatsIndex> index) { g_coin_statistics_index = std::move(index); }
    // The global outlives a single test, so an index left in it would be picked up by later tests
    // and would outlast the fixture's chain that it follows.
    ~ScopedCoinStatsIndex() { g_coin_statistics_index.reset(); }
    // A copy would clear the global at the end of its own scope, while the first object was still
    // in use.
    ScopedCoinStatsIndex(const ScopedCoinStatsIndex&) = delete;
    ScopedCoinStatsIndex& operator=(const ScopedCoinStatsIndex&) = delete;
};

} // namespace

TEST_F(CoinStatsIndexTest, UtxoSetInfoAnswersOnlyForBlocksTheCatchingUpIndexHasReached)
{
    chain.ExtendBy(3);
    BuildAndClose(dir.path());
    chain.ExtendBy(2);
    ASSERT_EQ(g_coin_statistics_index, nullptr);
    // Opened again but not started: it stands at block 3 of 5 and has not caught up.
    const ScopedCoinStatsIndex scoped{ScopedDataDir::With(dir.path(), [this] { return std::make_unique<CoinStatsIndex>(NewChain(), 1 << 20); })};
    // Initialised but deliberately not synced, so the index keeps its stored position at block 3
    // and reports itself as not synced.
    ASSERT_TRUE(g_coin_statistics_index->Initialize());
    ASSERT_EQ(g_coin_statistics_index->GetSyncSummary().best_block_height, 3);
    ASSERT_FALSE(g_coin_statistics_index->GetSyncSummary().synced);

    CRPCCommandTable table;
    RegisterBlockchainRPCs(table);
    // Gives the outcome as text, either "ok:" followed by the JSON result or an error, so refusals
    // and answers can be compared in the same way.
    const auto outcome = [&](const std::string& params) {
        return RunTableMethod(table, "gettxoutsetinfo", params, std::any{&node.Context()});
    };
    const auto call = [&](const std::string& params) {
        const std::string text{outcome(params)};
        EXPECT_TRUE(text.starts_with("ok:")) << params << ": " << text;
        // After a failed call the problem is already recorded, and a null value is returned
        // instead of parsing an error text as JSON.
        return text.starts_with("ok:") ? Json(text.substr(3)) : UniValue{};
    };
    const std::string syncing{Error(-32603, "Unable to get data because coinstatsindex is still syncing. Current height: 3")};
    // Whatever the hash type, and for any block above the index's.
    for (const char* params : {"[]", R"(["muhash"])", R"(["none"])", R"(["muhash", 4])", R"(["none", 5])",
                               R"(["muhash", null, true])"}) {
        EXPECT_EQ(outcome(params), syncing) << params;
    }
    // A block the index has passed is answered from it while it catches up.
    for (const int height : {3, 2}) {
        // Height 3 is the last block the index has reached and so the edge of what it can answer;
        // height 2 lies behind it.
        const UniValue info{call("[\"muhash\", " + std::to_string(height) + "]")};
        EXPECT_EQ(info["height"].get_int(), height);
        EXPECT_EQ(info["bestblock"].get_str(), At(height)->GetBlockHash().GetHex());
        // This field tells the two sources apart: it is present in the index's answers and absent
        // from the walk's answer below.
        EXPECT_TRUE(info.exists("block_info"));
    }
    // Without the index the coins database is walked, at the tip.
    const UniValue walked{call(R"(["muhash", null, false])")};
    EXPECT_EQ(walked["height"].get_int(), 5);
    EXPECT_FALSE(walked.exists("block_info"));
}
