// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// UTXO snapshots: the file header, the base-hash file, the chain-state directories, activation
// with every refusal, the proof by the background chain state, and the directory states after
// validation, invalidation and reindex.

#include <test/lib/chain_builder.h>
#include <test/lib/recording_mempool.h>
#include <test/lib/files.h>
#include <test/lib/scratch_dir.h>
#include <test/lib/stored_index.h>
#include <test/lib/wait_until.h>
#include <test/util/log_capture.h>

#include <chain.h>
#include <coins.h>
#include <dbwrapper.h>
#include <kernel/coinstats.h>
#include <node/utxo_snapshot.h>
#include <serialize.h>
#include <streams.h>
#include <txdb.h>
#include <util/chaintype.h>
#include <util/fs.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Writes the metadata header by hand instead of through SnapshotMetadata, so a change in the real
// layout shows up here. The order is 5 magic bytes, a 2-byte version, the network bytes, the
// 32-byte hash and an 8-byte count, with both integers least significant byte first. Version 2
// becomes 02 00, and count 7 becomes 07 followed by seven zero bytes.
Bytes Header(const std::array<uint8_t, 5>& magic, uint16_t version, const MessageStartBytes& network, const uint256& hash,
             uint64_t count)
{
    Bytes out(magic.begin(), magic.end());
    out.push_back(static_cast<unsigned char>(version));
    out.push_back(static_cast<unsigned char>(version >> 8));
    out.insert(out.end(), network.begin(), network.end());
    out.insert(out.end(), hash.begin(), hash.end());
    // Pass i moves byte i of the count into the low eight bits and the cast drops the rest, so the
    // result does not depend on the byte order of the host.
    for (int i{0}; i < 8; ++i) out.push_back(static_cast<unsigned char>(count >> (8 * i)));
    return out;
}

// Feeds headers to Unserialize from a real file. Every refused case differs from the sound header
// in a single field, or in the node it is read on, so the expected text pins down which check
// spoke. An empty error text marks the case that must be accepted.
TEST(SnapshotMetadata, HeaderChecksMagicVersionAndNetwork)
{
    const ScratchDir scratch{"snapshot_header_"};
    const std::filesystem::path dir{scratch.path()};
    const MessageStartBytes regtest{CChainParams::MakeRegTest({})->MessageStart()};
    const MessageStartBytes main{CChainParams::MakeMain()->MessageStart()};
    const MessageStartBytes test{CChainParams::MakeTestNet3()->MessageStart()};
    const MessageStartBytes unknown{0x01, 0x02, 0x03, 0x04};
    const uint256 hash{uint256::ONE};
    struct Case {
        Bytes bytes;
        MessageStartBytes node;
        std::string error;
    };
    // Only the last of the five magic bytes is changed, so a comparison that stopped after the
    // first four would let this header through.
    std::array<uint8_t, 5> bad_magic{node::SNAPSHOT_MAGIC_BYTES};
    bad_magic[4] = 0xfe;
    const std::vector<Case> cases{
        {Header(node::SNAPSHOT_MAGIC_BYTES, 2, regtest, hash, 7), regtest, ""},
        {Header(bad_magic, 2, regtest, hash, 7), regtest,
         "Invalid UTXO set snapshot magic bytes. Please check if this is indeed a snapshot file or if you are using an "
         "outdated snapshot format."},
        {Header(node::SNAPSHOT_MAGIC_BYTES, 1, regtest, hash, 7), regtest,
         "Version of snapshot 1 does not match any of the supported versions."},
        {Header(node::SNAPSHOT_MAGIC_BYTES, 2, test, hash, 7), main,
         "The network of the snapshot (test) does not match the network of this node (main)."},
        {Header(node::SNAPSHOT_MAGIC_BYTES, 2, main, hash, 7), regtest,
         "The network of the snapshot (main) does not match the network of this node (regtest)."},
        {Header(node::SNAPSHOT_MAGIC_BYTES, 2, unknown, hash, 7), regtest,
         "This snapshot has been created for an unrecognized network. This could be a custom signet, a new testnet or "
         "possibly caused by data corruption."},
    };
    for (const Case& c : cases) {
        WriteFileBytes(dir / "header", c.bytes);
        AutoFile file{fsbridge::fopen(dir / "header", "rb")};
        // The object is built with the network of the reading node and the set of versions it
        // supports. Unserialize judges the file against these two, which is why the case carries
        // its own node network.
        node::SnapshotMetadata metadata{c.node, {2}};
        if (c.error.empty()) {
            ASSERT_NO_THROW(metadata.Unserialize(file));
            EXPECT_EQ(metadata.m_base_blockhash, hash);
            EXPECT_EQ(metadata.m_coins_count, 7u);
            continue;
        }
        try {
            metadata.Unserialize(file);
            // Reached only when a bad header was accepted. It records a failure without leaving
            // the loop, so the remaining cases still run.
            ADD_FAILURE() << "accepted: " << c.error;
        } catch (const std::ios_base::failure& e) {
            // Searches for the text instead of comparing whole strings, because the standard
            // library may append its own error-code wording to what() of an ios_base::failure.
            EXPECT_NE(std::string{e.what()}.find(c.error), std::string::npos) << e.what();
        }
    }
    // A header cut short ends in the stream's end-of-file error.
    Bytes cut{Header(node::SNAPSHOT_MAGIC_BYTES, 2, regtest, hash, 7)};
    // Twenty bytes hold the magic, the version and the network (5 + 2 + 4 = 11) and nine bytes of
    // the hash. The three checks therefore pass and the read fails inside the hash.
    cut.resize(20);
    WriteFileBytes(dir / "header", cut);
    AutoFile file{fsbridge::fopen(dir / "header", "rb")};
    node::SnapshotMetadata metadata{regtest, {2}};
    EXPECT_THROW(metadata.Unserialize(file), std::ios_base::failure);
}

// Takes one file through the lengths 31, 32 and 33, then removes it, then asks for a directory
// that does not exist. A short file and the two kinds of absence give no hash, each with its own
// log text; surplus bytes give the hash and a warning.
TEST(SnapshotBaseBlockhash, ShortFileIsUnreadableLongerFileWarns)
{
    const ScratchDir scratch{"snapshot_basehash_"};
    const std::filesystem::path dir{scratch.path()};
    uint256 hash;
    // The bytes run from 1 to 32 and are all different, so a hash read in reverse or shifted by
    // one byte would not compare equal.
    for (size_t i{0}; i < hash.size(); ++i) hash.begin()[i] = static_cast<unsigned char>(i + 1);
    Bytes bytes(hash.begin(), hash.end());
    {
        LogCapture log;
        WriteFileBytes(dir / "base_blockhash", Bytes(bytes.begin(), bytes.begin() + 31));
        EXPECT_EQ(node::ReadSnapshotBaseBlockhash(dir), std::nullopt);
        EXPECT_TRUE(log.Contains("shorter than a block hash"));
    }
    WriteFileBytes(dir / "base_blockhash", bytes);
    EXPECT_EQ(node::ReadSnapshotBaseBlockhash(dir), hash);
    {
        LogCapture log;
        // Extends the same vector to 33 bytes. The first 32 are still the hash, which is what the
        // read has to return despite the extra byte.
        bytes.push_back(0x00);
        WriteFileBytes(dir / "base_blockhash", bytes);
        EXPECT_EQ(node::ReadSnapshotBaseBlockhash(dir), hash);
        EXPECT_TRUE(log.Contains("[snapshot] unexpected trailing data in"));
    }
    {
        LogCapture log;
        // The directory stays while the file goes, which the reader reports as a malformed
        // snapshot directory. The block after this one asks for a missing directory and expects
        // another message.
        std::filesystem::remove(dir / "base_blockhash");
        EXPECT_EQ(node::ReadSnapshotBaseBlockhash(dir), std::nullopt);
        EXPECT_TRUE(log.Contains("[snapshot] snapshot chainstate dir is malformed! no base blockhash file exists at "
                                 "path " + dir.string() + ". Try deleting " + (dir / "base_blockhash").string()));
    }
    {
        LogCapture log;
        EXPECT_EQ(node::ReadSnapshotBaseBlockhash(dir / "absent"), std::nullopt);
        EXPECT_TRUE(log.Contains("[snapshot] cannot read base blockhash: no chainstate dir exists at path"));
    }
    EXPECT_EQ(node::FindSnapshotChainstateDir(dir), std::nullopt);
    // An empty plain file is enough here: the lookup goes by the name inside the data directory
    // and does not need a database, or even a directory, behind it.
    WriteFileBytes(dir / "chainstate_snapshot", {});
    EXPECT_EQ(node::FindSnapshotChainstateDir(dir), std::filesystem::path{dir / "chainstate_snapshot"});
}

// Deletes a real coins database twice. The absent base hash file costs only a warning, while a
// file that does not belong to the database makes the deletion report failure and stays on disk.
TEST(DeleteCoinsDB, MissingBaseHashWarnsAndAForeignFileKeepsTheDirectory)
{
    const ScratchDir scratch{"snapshot_delete_"};
    const std::filesystem::path dir{scratch.path()};
    const std::filesystem::path db_path{dir / "chainstate_snapshot"};
    const auto make_db{[&] {
        // Both the database and the cache on top of it are local to the lambda, so the database is
        // closed again before the caller tries to delete its directory. The flush writes a best
        // block and no coins.
        CCoinsViewDB db{DBParams{.path = db_path, .cache_bytes = 1 << 16}, CoinsDBWriteOptions{}};
        CCoinsViewCache cache{&db};
        cache.SetBestBlock(uint256::ONE);
        EXPECT_TRUE(cache.Flush());
    }};
    make_db();
    {
        LogCapture log;
        EXPECT_TRUE(DeleteCoinsDBFromDisk(db_path, /*is_snapshot=*/true));
        EXPECT_TRUE(log.Contains("[snapshot] snapshot chainstate dir being removed lacks base_blockhash file"));
    }
    // The successful deletion above took the database away, so the second half needs a new one.
    make_db();
    WriteFileBytes(db_path / "notes.txt", {0x41});
    EXPECT_FALSE(DeleteCoinsDBFromDisk(db_path, /*is_snapshot=*/false));
    EXPECT_TRUE(std::filesystem::exists(db_path / "notes.txt"));
}

/** Coins of a chain of `height` blocks, as the groups of a snapshot body, and their count. */
struct SnapshotBody {
    // The groups alone, without the metadata header. Load hands the header's values over
    // separately.
    Bytes bytes;
    // Counts single coins and not transaction groups, because this is the figure the metadata
    // announces.
    uint64_t coins{0};
};

/**
 * Node A mines five blocks; node B knows only their headers and loads A's coins at block 5 as a
 * snapshot. B's chain parameters carry the snapshot entry for height 5.
 */
class SnapshotTest : public ::testing::Test
{
protected:
    // Number of blocks mined on A and height of the snapshot base. Several expected values follow
    // from it: the entry's transaction count is 6, and a coin that claims height 6 lies above the
    // base.
    static constexpr int BASE_HEIGHT{5};

    // Prepares both nodes in a fixed order: mine on A, flush, dump and hash A's coins, pin that
    // hash in B's parameters, then give B an on-disk database and the headers. B ends at genesis
    // with a known header chain up to height 5 and no block data, which is the state a load starts
    // from.
    SnapshotTest()
    {
        for (int i{0}; i < BASE_HEIGHT; ++i) {
            BlockValidationState state;
            // Builds on the tip of the moment, so each pass extends the block accepted by the pass
            // before it.
            CBlock block{m_source.MakeBlock(*m_source.Tip())};
            EXPECT_TRUE(m_source.Chainman().ProcessNewBlock(std::make_shared<const CBlock>(block), true, true, nullptr));
            m_blocks.push_back(block);
        }
        // The dump and the hash below read the coins database beneath the cache. Without this
        // flush they would miss coins that are still held in memory.
        m_source.Active().ForceFlushStateToDisk();
        {
            LOCK(::cs_main);
            m_body = Body(m_source.Active().CoinsDB());
            // The hash the entry pins; its own correctness is tested against the Python model.
            m_utxo_hash = kernel::ComputeUTXOStats(kernel::CoinStatsHashType::SERIALIZED_HASH,
                                                   &m_source.Active().CoinsDB(), m_source.Chainman().m_blockman)
                              ->utxo_set_hash;
        }
        // Has to wait until the hash is known. From here on a load of m_body is the sound case,
        // and tests call SetEntry again to make it fail.
        SetEntry(m_blocks.back().GetHash(), m_utxo_hash);

        // B: coins on disk so that the directories exist, headers of A's chain only.
        {
            LOCK(::cs_main);
            Chainstate& active{m_node.Active()};
            // The two sizes, 1 MiB for the database and 4 MiB for the cache above it, are the
            // budgets that PinBudgets reads back and from which the second-load test works out its
            // 1 % shares.
            active.InitCoinsDB(1 << 20, /*in_memory=*/false, /*should_wipe=*/true);
            active.InitCoinsCache(1 << 22);
            // The wiped database names no best block. Setting genesis and flushing gives it a tip
            // that agrees with a node that has not connected a block yet.
            active.CoinsTip().SetBestBlock(m_node.Params().GenesisBlock().GetHash());
            EXPECT_TRUE(active.CoinsTip().Flush());
        }
        // Building header objects from a range of blocks copies just the header part of each, so B
        // learns the chain without its transactions.
        std::vector<CBlockHeader> headers(m_blocks.begin(), m_blocks.end());
        BlockValidationState state;
        EXPECT_TRUE(m_node.Chainman().ProcessNewBlockHeaders(headers, true, state));
    }

    // Drops the chain states under cs_main before the members are destroyed, so they do not
    // outlive the objects they refer to.
    ~SnapshotTest() override
    {
        {
            LOCK(::cs_main);
            m_node.Chainman().ResetChainstates();
        }
    }

    // Replaces the whole list of snapshot entries by a single one at BASE_HEIGHT. The cast writes
    // into the parameters B already uses, so the change counts from the next check onwards. Tests
    // use that in two ways: a wrong value before a load makes the load fail, and a wrong value
    // after it makes the completion check fail.
    void SetEntry(const uint256& blockhash, const uint256& utxo_hash)
    {
        auto& entries{const_cast<std::vector<SnapshotData>&>(m_node.Params().Snapshots())};
        entries.clear();
        entries.push_back(SnapshotData{BASE_HEIGHT, utxo_hash, BASE_HEIGHT + 1, blockhash});
    }

    // Dumps a coins database in the snapshot's body format. A transaction's id is written once,
    // followed by its number of coins and then by pairs of output index and coin. A transaction
    // with unspent outputs 0 and 2 gives txid, 2, 0, coin, 2, coin, and adds 2 to the coin count.
    static SnapshotBody Body(CCoinsViewDB& db)
    {
        // The nested ordered maps gather the outputs of one transaction into one group and sort
        // groups and indexes, so the bytes do not depend on the order in which the cursor returns
        // the records.
        std::map<Txid, std::map<uint32_t, Coin>> groups;
        for (auto cursor{db.Cursor()}; cursor->IsValid(); cursor->Advance()) {
            COutPoint key;
            Coin coin;
            EXPECT_TRUE(cursor->ReadKey(key) && cursor->ReadValue(coin));
            groups[key.hash][key.n] = coin;
        }
        DataStream out{};
        SnapshotBody body;
        for (const auto& [txid, coins] : groups) {
            out << txid;
            PutCompactSize(out, coins.size());
            for (const auto& [n, coin] : coins) {
                PutCompactSize(out, n);
                out << coin;
                ++body.coins;
            }
        }
        const auto* p{reinterpret_cast<const unsigned char*>(out.data())};
        body.bytes.assign(p, p + out.size());
        return body;
    }

    // Writes the body to a file and activates it on B. The metadata is built in memory from the
    // arguments and not read from the file, so a caller can announce a count or a base that
    // disagrees with the body.
    util::Result<CBlockIndex*> Load(const Bytes& body, uint64_t coins, const uint256& base, bool in_memory = false)
    {
        const std::filesystem::path path{m_files / "snapshot.dat"};
        WriteFileBytes(path, body);
        AutoFile file{fsbridge::fopen(path, "rb")};
        const node::SnapshotMetadata metadata{m_node.Params().MessageStart(), base, coins};
        return m_node.Chainman().ActivateSnapshot(file, metadata, in_memory);
    }
    util::Result<CBlockIndex*> Load(bool in_memory = false)
    {
        return Load(m_body.bytes, m_body.coins, m_blocks.back().GetHash(), in_memory);
    }

    /** The active chain state's cache budgets, made the manager's totals: what it has back after
     *  a failed load. */
    std::pair<size_t, size_t> PinBudgets()
    {
        LOCK(::cs_main);
        // To be called before the load whose outcome is compared with these numbers, since a
        // running load shrinks the active chain state's caches.
        const size_t tip{m_node.Active().m_coinstip_cache_size_bytes};
        const size_t db{m_node.Active().m_coinsdb_cache_size_bytes};
        // With the totals equal to the present budgets, a rebalance that gives one chain state
        // everything arrives at the same two numbers again, and a failed load can be checked by
        // equality.
        m_node.Chainman().m_total_coinstip_cache = tip;
        m_node.Chainman().m_total_coinsdb_cache = db;
        return {tip, db};
    }

    /** A snapshot chain state that the manager does not list, as the load makes it before it
     *  installs one. */
    std::unique_ptr<Chainstate> UnlistedSnapshotChainstate(bool in_memory)
    {
        ChainstateManager& chainman{m_node.Chainman()};
        // The base hash passed last is what makes this a snapshot chain state. It is not handed to
        // the manager, so the manager goes on listing just the chain state it had.
        auto snapshot{std::make_unique<Chainstate>(nullptr, chainman.m_blockman, chainman, m_blocks.back().GetHash())};
        LOCK(::cs_main);
        // Not wiping matters: CoinRecordThatCannotBeReadBackFailsTheHashing puts a damaged record
        // into the directory first and needs it to be there still when the population hashes the
        // coins.
        snapshot->InitCoinsDB(1 << 20, in_memory, /*should_wipe=*/false);
        snapshot->InitCoinsCache(1 << 22);
        return snapshot;
    }
    /** The population alone, of the sound body, into that chain state. */
    util::Result<void> Populate(Chainstate& snapshot)
    {
        // Calls the population step directly, so what ActivateSnapshot does before and after it
        // does not take part. The chain state must already have its database and cache.
        const std::filesystem::path path{m_files / "snapshot.dat"};
        WriteFileBytes(path, m_body.bytes);
        AutoFile file{fsbridge::fopen(path, "rb")};
        const node::SnapshotMetadata metadata{m_node.Params().MessageStart(), m_blocks.back().GetHash(), m_body.coins};
        return m_node.Chainman().PopulateAndValidateSnapshot(snapshot, file, metadata);
    }

    /**
     * A load of the sound body on a thread of its own, reading from a pipe that the test feeds
     * when it chooses: until then the load waits among its coins, holding its slot and the
     * budget it was lent.
     */
    class PipedLoad
    {
    public:
        // Starts the loader thread before it opens the writing end. Opening either end of a named
        // pipe blocks until the other side opens too, so opening for writing first would hang this
        // thread with no reader to come.
        explicit PipedLoad(SnapshotTest& test) : m_test{test}, m_pipe{test.m_files / "slow.dat"}
        {
            // Throws while no thread exists yet. The destructor does not run for an object whose
            // constructor threw, so nothing may need joining at this point.
            if (mkfifo(m_pipe.c_str(), 0600) != 0) throw std::runtime_error{"cannot make the pipe"};
            m_loader = std::thread{[this] {
                AutoFile file{fsbridge::fopen(m_pipe, "rb")};
                const node::SnapshotMetadata metadata{m_test.m_node.Params().MessageStart(), m_test.m_blocks.back().GetHash(),
                                                      m_test.m_body.coins};
                // The thread function cannot return a value, so the result is stored in the
                // object. Finish reads it after the join, which makes the write visible to the
                // test's thread.
                m_result.emplace(m_test.m_node.Chainman().ActivateSnapshot(file, metadata, /*in_memory=*/false));
            }};
            // Opening the writing end waits for the loader's open.
            m_feed = fsbridge::fopen(m_pipe, "wb");
        }
        // On every way out, a failed assertion included: a joinable thread object that goes ends
        // the program. Closing the pipe unfed makes the loader meet the end of its file; nothing
        // is written then, since a loader already gone would turn a write into SIGPIPE.
        ~PipedLoad()
        {
            if (m_feed) std::fclose(m_feed);
            if (m_loader.joinable()) m_loader.join();
        }
        // The loader thread holds a pointer to this object, so a copy would leave it writing into
        // the wrong one.
        PipedLoad(const PipedLoad&) = delete;
        PipedLoad& operator=(const PipedLoad&) = delete;

        // False when the writing end could not be opened. Finish writes to m_feed without looking,
        // so tests assert this first.
        bool Started() const { return m_feed != nullptr; }
        /** Feeds the body, ends the file and waits for the load to end; its result, if it had one. */
        const std::optional<util::Result<CBlockIndex*>>& Finish()
        {
            // May be called once: it closes the pipe and joins the thread, and neither can be done
            // a second time.
            const Bytes& body{m_test.m_body.bytes};
            EXPECT_EQ(std::fwrite(body.data(), 1, body.size(), m_feed), body.size());
            // Closing pushes out what stdio still buffers and gives the loader its end of file.
            // The load needs that end to tell that no coins are left over.
            EXPECT_EQ(std::fclose(m_feed), 0);
            // Tells the destructor that the pipe is closed, so that it does not close it twice.
            m_feed = nullptr;
            m_loader.join();
            return m_result;
        }

    private:
        SnapshotTest& m_test;
        const std::filesystem::path m_pipe;
        // Stays empty until the loader has stored an outcome, so tests check has_value before they
        // look at the result inside.
        std::optional<util::Result<CBlockIndex*>> m_result;
        std::thread m_loader;
        std::FILE* m_feed{nullptr};
    };

    std::filesystem::path DataDir() { return m_node.Chainman().m_options.datadir; }
    std::string Error(const util::Result<CBlockIndex*>& result) { return util::ErrorString(result).original; }
    // Gives B the full blocks 1 to 5. After a load they build up the background chain state, and
    // the fifth one reaches the base and sets off the check of the snapshot. Without a snapshot
    // they extend the active chain itself to height 5.
    void FeedBlocks()
    {
        for (const CBlock& block : m_blocks) {
            EXPECT_TRUE(m_node.Chainman().ProcessNewBlock(std::make_shared<const CBlock>(block), true, true, nullptr));
        }
    }

    test::ChainBuilder m_source;
    test::ChainBuilder m_node;
    std::vector<CBlock> m_blocks;
    SnapshotBody m_body;
    uint256 m_utxo_hash;
    // Holds the snapshot files and pipes, apart from the chain-state directories under DataDir. It
    // has to be declared before m_files, whose initializer asks it for the path.
    const ScratchDir m_scratch{"snapshot_files_"};
    std::filesystem::path m_files{m_scratch.path()};
};

// The sound case from end to end: result, log line, active height, the file with the base hash,
// and the refusal of a second load.
TEST_F(SnapshotTest, ActivationMakesTheSnapshotActiveAndWritesItsBaseHash)
{
    LogCapture log;
    const auto result{Load()};
    ASSERT_TRUE(result) << Error(result);
    EXPECT_EQ((*result)->GetBlockHash(), m_blocks.back().GetHash());
    EXPECT_TRUE(log.Contains("[snapshot] successfully activated snapshot " + m_blocks.back().GetHash().ToString()));
    EXPECT_EQ(m_node.Chainman().SnapshotBlockhash(), m_blocks.back().GetHash());
    {
        LOCK(::cs_main);
        EXPECT_EQ(m_node.Chainman().ActiveHeight(), BASE_HEIGHT);
        // B has received no transactions, so this 6 cannot have been counted from blocks. It is
        // the transaction count that SetEntry put into the snapshot entry.
        EXPECT_EQ((*result)->m_chain_tx_count, uint64_t{BASE_HEIGHT + 1});
    }
    const std::filesystem::path base_file{DataDir() / "chainstate_snapshot" / "base_blockhash"};
    // The file is the bare hash with nothing around it, which is the length
    // ReadSnapshotBaseBlockhash accepts without a message.
    EXPECT_EQ(std::filesystem::file_size(base_file), 32u);
    EXPECT_EQ(node::ReadSnapshotBaseBlockhash(DataDir() / "chainstate_snapshot"), m_blocks.back().GetHash());

    const auto again{Load()};
    ASSERT_FALSE(again);
    EXPECT_EQ(Error(again), "Can't activate a snapshot-based chainstate more than once");
}

TEST_F(SnapshotTest, PopulationStoresTheMarkedSnapshotChainBeforeTheCoinsCanGoLive)
{
    // The load as activation runs it, but without the activation's own flushes around it: what the
    // population marked must already be in the stored index when the base hash file is written.
    ChainstateManager& chainman{m_node.Chainman()};
    const auto snapshot{UnlistedSnapshotChainstate(/*in_memory=*/true)};
    const auto result{Populate(*snapshot)};
    ASSERT_TRUE(result) << util::ErrorString(result).original;
    // Reads the block index back from its database and not from memory, where the marks would be
    // visible even if they had not been stored.
    const auto stored{test::ReadStoredIndex(*chainman.m_blockman.GetBlockTreeDB(), m_node.Params().GetConsensus())};
    for (size_t i{0}; i < m_blocks.size(); ++i) {
        const uint256 hash{m_blocks[i].GetHash()};
        ASSERT_TRUE(stored.contains(hash)) << "height " << i + 1;
        // m_blocks starts at height 1, hence the i + 1 in the messages. The flag is expected on
        // every block up to the base although B holds none of their data.
        EXPECT_TRUE(stored.at(hash).status & BLOCK_OPT_WITNESS) << "height " << i + 1;
    }
}

TEST_F(SnapshotTest, EachChainstateNeedsThePrunedBlocksOfItsOwnRange)
{
    // A header above the base, as if its block had come and been pruned since.
    const CBlock above{m_source.MakeBlock(*m_source.Tip())};
    BlockValidationState state;
    const std::vector<CBlockHeader> headers{above};
    // Has to happen before the load, while B's chain state is still at genesis. It gives the index
    // one block at height 6, which lies outside the range the background chain state has to
    // validate.
    ASSERT_TRUE(m_node.Chainman().ProcessNewBlockHeaders(headers, true, state));
    ASSERT_TRUE(Load());
    LOCK(::cs_main);
    ChainstateManager& chainman{m_node.Chainman()};
    ASSERT_EQ(chainman.GetAll().size(), 2u);
    // Takes the first listed chain state as the background one. The ASSERT_NE below guards the
    // assumption, because the rest of the test would be meaningless with the two mixed up.
    Chainstate& background{*chainman.GetAll().front()};
    Chainstate& snapshot{chainman.GetActiveChainstate()};
    ASSERT_NE(&background, &snapshot);
    // No pruning has taken place. The flag is set by hand so that NeedsPrunedBlocks has to look at
    // the blocks.
    chainman.m_blockman.m_have_pruned = true;
    // Blocks never received (no transactions known) are still to come, not lost.
    EXPECT_FALSE(background.NeedsPrunedBlocks());
    EXPECT_FALSE(snapshot.NeedsPrunedBlocks());

    CBlockIndex* const pruned_above{chainman.m_blockman.LookupBlockIndex(above.GetHash())};
    ASSERT_NE(pruned_above, nullptr);
    // A transaction count without block data looks like a block that was received and later
    // pruned. At height 6 it lies above the base, so it concerns the snapshot's range and leaves
    // the background's untouched.
    pruned_above->nTx = 1;
    EXPECT_FALSE(background.NeedsPrunedBlocks());
    EXPECT_TRUE(snapshot.NeedsPrunedBlocks());
    // Undone before the next probe, so that the two answers below come from the lower block alone.
    pruned_above->nTx = 0;

    // Index 2 is height 3, below the base. The answers are therefore the reverse of those for the
    // block at height 6.
    CBlockIndex* const pruned_below{chainman.m_blockman.LookupBlockIndex(m_blocks[2].GetHash())};
    ASSERT_NE(pruned_below, nullptr);
    pruned_below->nTx = 1;
    EXPECT_TRUE(background.NeedsPrunedBlocks());
    EXPECT_FALSE(snapshot.NeedsPrunedBlocks());
    pruned_below->nTx = 0;
}

TEST_F(SnapshotTest, ActivationAndLoadingRefusals)
{
    const uint256 base{m_blocks.back().GetHash()};
    Bytes truncated{m_body.bytes};
    // Cutting three bytes damages the last coin only. The coins before it still load, which is why
    // the message counts one fewer than the body holds.
    truncated.resize(truncated.size() - 3);
    Bytes longer{m_body.bytes};
    // The spare byte comes after the last announced coin, so it is noticed when the load looks for
    // the end of the file.
    longer.push_back(0x00);
    struct Case {
        Bytes body;
        uint64_t coins;
        uint256 base;
        std::string error;
    };
    // The cases run from the metadata to the end of the body. In the last one the metadata
    // announces no coins, so the sound body is left over as a whole.
    const std::vector<Case> cases{
        {m_body.bytes, m_body.coins, uint256::ONE,
         "assumeutxo block hash in snapshot metadata not recognized (hash: " + uint256::ONE.ToString() +
             "). The following snapshot heights are available: 5"},
        {truncated, m_body.coins, base,
         tinyformat::formatString("Population failed: Bad snapshot format or truncated snapshot after deserializing %d "
                                  "coins",
                                  m_body.coins - 1)},
        {longer, m_body.coins, base,
         tinyformat::formatString("Population failed: Bad snapshot - coins left over after deserializing %d coins",
                                  m_body.coins)},
        {m_body.bytes, 0, base, "Population failed: Bad snapshot - coins left over after deserializing 0 coins"},
    };
    for (const Case& c : cases) {
        const auto result{Load(c.body, c.coins, c.base)};
        ASSERT_FALSE(result) << c.error;
        EXPECT_EQ(Error(result), c.error);
        // Nothing is left behind by a failed activation.
        EXPECT_EQ(node::FindSnapshotChainstateDir(DataDir()), std::nullopt) << c.error;
        EXPECT_EQ(m_node.Chainman().SnapshotBlockhash(), std::nullopt);
    }

    // The base is still recognised and the coins load completely. Only the comparison of the
    // computed hash with the pinned one can refuse, and the message shows both.
    SetEntry(base, uint256::ONE);
    const auto mismatch{Load()};
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(Error(mismatch), "Population failed: Bad snapshot content hash: expected " + uint256::ONE.ToString() +
                                   ", got " + m_utxo_hash.ToString());

    // The entry now names a block that B has no header for. The base is recognised in the
    // parameters, so the load gets as far as the header lookup and fails there.
    SetEntry(uint256::ONE, m_utxo_hash);
    const auto unknown_header{Load(m_body.bytes, m_body.coins, uint256::ONE)};
    ASSERT_FALSE(unknown_header);
    EXPECT_EQ(Error(unknown_header), "The base block header (" + uint256::ONE.ToString() +
                                         ") must appear in the headers chain. Make sure all headers are syncing, and "
                                         "call loadtxoutset again");
}

TEST_F(SnapshotTest, BaseOnAnInvalidOrOutworkedBranchIsRefused)
{
    const uint256 base{m_blocks.back().GetHash()};
    {
        LOCK(::cs_main);
        // Marks the base as failed directly in the index, since an invalid block would otherwise
        // have to be built and processed.
        m_node.Chainman().m_blockman.LookupBlockIndex(base)->nStatus |= BLOCK_FAILED_VALID;
    }
    const auto invalid{Load()};
    ASSERT_FALSE(invalid);
    EXPECT_EQ(Error(invalid), "The base block header (" + base.ToString() + ") is part of an invalid chain");
    {
        LOCK(::cs_main);
        // Clears just that bit and leaves the other status flags alone, so the refusal below comes
        // from the fork and not from the invalid mark.
        m_node.Chainman().m_blockman.LookupBlockIndex(base)->nStatus &= ~uint32_t{BLOCK_FAILED_VALID};
    }

    // A longer header branch from genesis takes the best header away from the base.
    std::vector<CBlockHeader> side;
    CBlockIndex* parent{WITH_LOCK(::cs_main, return m_source.Active().m_chain.Genesis())};
    test::BlockOptions opts;
    // Different coinbase data gives these blocks other hashes than the ones in m_blocks, although
    // they start from the same genesis block.
    opts.coinbase_extra = {0xee};
    // The bound is inclusive, so six headers are made, for heights 1 to 6. That is one more than
    // the base's five, which gives the side branch more work.
    for (int i{0}; i <= BASE_HEIGHT; ++i) {
        const CBlock block{m_source.MakeBlock(*parent, {}, opts)};
        BlockValidationState state;
        // A gets each header at once, because the next pass takes the new block's index entry from
        // A as its parent.
        ASSERT_TRUE(m_source.Chainman().ProcessNewBlockHeaders({{static_cast<const CBlockHeader&>(block)}}, true, state));
        side.push_back(block);
        parent = WITH_LOCK(::cs_main, return m_source.Chainman().m_blockman.LookupBlockIndex(block.GetHash()));
    }
    BlockValidationState state;
    ASSERT_TRUE(m_node.Chainman().ProcessNewBlockHeaders(side, true, state));
    const auto forked{Load()};
    ASSERT_FALSE(forked);
    EXPECT_EQ(Error(forked), "A forked headers-chain with more work than the chain with the snapshot base block header "
                             "exists. Please proceed to sync without AssumeUtxo.");
}

TEST_F(SnapshotTest, CoinAboveTheBaseHeightIsBadData)
{
    // One more group whose coin claims height 6.
    DataStream extra{};
    // A complete, well-formed group: txid, one coin, output index 0, then the coin. The only thing
    // wrong with it is the height of 6, one above the base.
    Txid txid{Txid::FromUint256(uint256::ONE)};
    extra << txid;
    PutCompactSize(extra, 1);
    PutCompactSize(extra, 0);
    extra << Coin{CTxOut{1, CScript{}}, BASE_HEIGHT + 1, false};
    Bytes body{m_body.bytes};
    const auto* p{reinterpret_cast<const unsigned char*>(extra.data())};
    body.insert(body.end(), p, p + extra.size());
    // Announces one coin more than the body holds, to match the extra group. With the old count
    // the load would stop earlier, over leftover coins.
    const auto result{Load(body, m_body.coins + 1, m_blocks.back().GetHash())};
    ASSERT_FALSE(result);
    // The extra group is the last of the file: every coin before it was loaded.
    EXPECT_EQ(Error(result),
              tinyformat::formatString("Population failed: Bad snapshot data after deserializing %d coins", m_body.coins));
}

TEST_F(SnapshotTest, LeftoverDirectoryOfAnInterruptedLoadIsWiped)
{
    {
        // A load that stopped before writing its base-hash file left a stray coin behind.
        CCoinsViewDB leftover{DBParams{.path = DataDir() / "chainstate_snapshot", .cache_bytes = 1 << 16,
                                       .obfuscate = true},
                              CoinsDBWriteOptions{}};
        CCoinsViewCache cache{&leftover};
        // This coin is not in the snapshot. If the load kept it, the hash of the coins would
        // differ from the pinned one, so the successful load below shows that the directory was
        // wiped.
        cache.AddCoin(COutPoint{Txid::FromUint256(uint256::ONE), 0}, Coin{CTxOut{1, CScript{}}, 1, false}, false);
        cache.SetBestBlock(uint256::ONE);
        ASSERT_TRUE(cache.Flush());
    }
    {
        LOCK(::cs_main);
        // The directory exists but has no base hash file. It is therefore not taken for a usable
        // snapshot, and the manager still has none when the load starts.
        EXPECT_FALSE(m_node.Chainman().DetectSnapshotChainstate());
    }
    const auto result{Load()};
    ASSERT_TRUE(result) << Error(result);
}

TEST_F(SnapshotTest, BackgroundValidationReachingTheBaseCompletesAndCleanUpMovesTheDirectories)
{
    ASSERT_TRUE(Load());
    // In use but not validated yet.
    EXPECT_FALSE(m_node.Chainman().IsSnapshotValidated());
    bool hook_ran{false};
    // Installed before the blocks arrive, because the completion runs inside FeedBlocks when block
    // 5 connects.
    m_node.Chainman().m_snapshot_validated_hook = [&] { hook_ran = true; };
    FeedBlocks();
    EXPECT_TRUE(hook_ran);
    LOCK(::cs_main);
    ChainstateManager& chainman{m_node.Chainman()};
    // The background chain state has done its work and is no longer listed. The snapshot's is the
    // one left.
    ASSERT_EQ(chainman.GetAll().size(), 1u);
    EXPECT_TRUE(chainman.IsSnapshotValidated());
    // The proof was already completed while the blocks were processed, so asking again does
    // nothing and says so.
    EXPECT_EQ(chainman.MaybeCompleteSnapshotValidation(), SnapshotCompletionResult::SKIPPED);

    LogCapture log;
    // The clean-up renames chainstate to chainstate_todelete, moves chainstate_snapshot to
    // chainstate and then deletes the first. The checks below look at the end state, in which just
    // the name chainstate remains.
    ASSERT_TRUE(chainman.ValidatedSnapshotCleanup());
    EXPECT_FALSE(chainman.IsSnapshotValidated());
    EXPECT_TRUE(std::filesystem::exists(DataDir() / "chainstate"));
    EXPECT_FALSE(std::filesystem::exists(DataDir() / "chainstate_snapshot"));
    EXPECT_FALSE(std::filesystem::exists(DataDir() / "chainstate_todelete"));
    // The line names the directory that went, not the one the snapshot moved into.
    EXPECT_TRUE(log.Contains("[snapshot] deleted background chainstate directory (" +
                             PathToUtf8String(DataDir() / "chainstate_todelete") + ")"));
}

namespace {
// Totals whose shares show the truncation: 5 % and 95 % of each do not add up to it.
constexpr size_t TOTAL_COINSTIP{1'000'003};
// 5 % of 2'000'001 is 100'000.05 and 95 % is 1'900'000.95. Truncated, they add up to 2'000'000,
// one short of the total. For 1'000'003 the shares are 50'000 and 950'002, again one short.
constexpr size_t TOTAL_COINSDB{2'000'001};
} // namespace

TEST_F(SnapshotTest, TwoUsableChainstatesShareTheCacheBudgetsAndTheShrinkingOneIsResizedFirst)
{
    ASSERT_TRUE(Load());
    ChainstateManager& chainman{m_node.Chainman()};
    LOCK(::cs_main);
    Chainstate& snapshot{chainman.GetActiveChainstate()};
    Chainstate* background{nullptr};
    for (Chainstate* cs : chainman.GetAll()) {
        if (cs != &snapshot) background = cs;
    }
    ASSERT_TRUE(background);
    // Set after the load, which works out budgets of its own from whatever totals are in place
    // then.
    chainman.m_total_coinstip_cache = TOTAL_COINSTIP;
    chainman.m_total_coinsdb_cache = TOTAL_COINSDB;
    struct Case {
        bool left_ibd;
        Chainstate* small;
        Chainstate* large;
    };
    // In the download the background chain state works least; after it, the snapshot's gives way.
    for (const auto& [left_ibd, small, large] : {Case{false, background, &snapshot}, Case{true, &snapshot, background}}) {
        SCOPED_TRACE(left_ibd);
        // Set directly, because which of the two chain states gets the small share depends on this
        // flag. The second pass swaps the roles that the first one has just assigned.
        chainman.m_left_initial_download = left_ibd;
        LogCapture log;
        chainman.MaybeRebalanceCaches();
        EXPECT_EQ(small->m_coinstip_cache_size_bytes, 50'000u);
        EXPECT_EQ(small->m_coinsdb_cache_size_bytes, 100'000u);
        EXPECT_EQ(large->m_coinstip_cache_size_bytes, 950'002u);
        EXPECT_EQ(large->m_coinsdb_cache_size_bytes, 1'900'000u);
        std::vector<std::string> resized;
        for (const std::string& line : log.Lines()) {
            // Picks out the coinsdb and the coinstip lines of both chain states and drops the rest
            // of the log, so that positions in this list show the order of the resizes.
            if (line.find("] resized coins") != std::string::npos) resized.push_back(line);
        }
        // Two caches in each of two chain states. The small share has to come first: in the second
        // pass the snapshot still holds 950'002 bytes of coins cache, and growing the background
        // one to 950'002 before it shrinks would pass the total of 1'000'003.
        ASSERT_EQ(resized.size(), 4u);
        // 100'000 bytes are 0.095 MiB, printed as 0.1. The last line's 950'002 bytes are 0.906
        // MiB, printed as 0.9.
        EXPECT_NE(resized[0].find("[" + small->ChainstateText() + "] resized coinsdb cache to 0.1 MiB"), std::string::npos)
            << resized[0];
        EXPECT_NE(resized[3].find("[" + large->ChainstateText() + "] resized coinstip cache to 0.9 MiB"), std::string::npos)
            << resized[3];
        EXPECT_FALSE(log.Contains("allocating all cache"));
    }
    // Puts the flag back after the second pass, which left it set.
    chainman.m_left_initial_download = false;
}

TEST_F(SnapshotTest, ValidatedSnapshotGetsTheWholeCacheBudgets)
{
    ASSERT_TRUE(Load());
    ChainstateManager& chainman{m_node.Chainman()};
    // The totals have to be in place before the blocks are fed, since the caches are handed out
    // again during the completion.
    WITH_LOCK(::cs_main, chainman.m_total_coinstip_cache = TOTAL_COINSTIP; chainman.m_total_coinsdb_cache = TOTAL_COINSDB);
    LogCapture log;
    // Completion disables the background chain state, which leaves the snapshot's alone.
    FeedBlocks();
    LOCK(::cs_main);
    ASSERT_TRUE(chainman.IsSnapshotValidated());
    EXPECT_TRUE(log.Contains("[snapshot] allocating all cache to the snapshot chainstate\n"));
    Chainstate& snapshot{chainman.GetActiveChainstate()};
    EXPECT_TRUE(snapshot.m_from_snapshot_blockhash);
    // Exactly the total and not a 95 % share with its truncation: with a single usable chain state
    // nothing is split.
    EXPECT_EQ(snapshot.m_coinstip_cache_size_bytes, TOTAL_COINSTIP);
    EXPECT_EQ(snapshot.m_coinsdb_cache_size_bytes, TOTAL_COINSDB);
}

TEST_F(SnapshotTest, MismatchAtCompletionSetsTheSnapshotAsideAndStops)
{
    ASSERT_TRUE(Load());
    // Changed after the load, which needed the true hash to succeed. When the background chain
    // state reaches the base, its own coins still hash to m_utxo_hash and no longer match the
    // entry.
    SetEntry(m_blocks.back().GetHash(), uint256::ONE);
    LogCapture log;
    FeedBlocks();
    EXPECT_TRUE(log.Contains("[snapshot] hash mismatch: actual=" + m_utxo_hash.ToString() +
                             ", expected=" + uint256::ONE.ToString()));
    ASSERT_FALSE(m_node.m_notifications.FatalErrors().empty());
    EXPECT_NE(m_node.m_notifications.FatalErrors().back().find(
                  "Vessaro Tolvy Zund failed to validate the -assumeutxo snapshot state."),
              std::string::npos);
    // The failed snapshot is renamed and not deleted, so its data can still be examined, while the
    // name used by a load becomes free.
    EXPECT_TRUE(std::filesystem::exists(DataDir() / "chainstate_snapshot_INVALID"));
    EXPECT_FALSE(std::filesystem::exists(DataDir() / "chainstate_snapshot"));
    LOCK(::cs_main);
    EXPECT_EQ(m_node.Chainman().SnapshotBlockhash(), std::nullopt);
}

TEST_F(SnapshotTest, ReindexDeletesTheSnapshotChainstate)
{
    ASSERT_TRUE(Load());
    LOCK(::cs_main);
    ASSERT_TRUE(m_node.Chainman().DeleteSnapshotChainstate());
    EXPECT_FALSE(std::filesystem::exists(DataDir() / "chainstate_snapshot"));
    // What remains is the ordinary chain state. It has no base hash and is the active one again.
    EXPECT_EQ(m_node.Chainman().GetAll().size(), 1u);
    EXPECT_FALSE(m_node.Chainman().GetActiveChainstate().m_from_snapshot_blockhash);
}

TEST_F(SnapshotTest, BackgroundTipLogLineEvery2000Blocks)
{
    ASSERT_TRUE(Load());
    LOCK(::cs_main);
    Chainstate* background{nullptr};
    for (Chainstate* cs : m_node.Chainman().GetAll()) {
        if (cs != &m_node.Chainman().GetActiveChainstate()) background = cs;
    }
    ASSERT_TRUE(background);
    // A hand-made index entry stands in for a tip at a height that would otherwise take thousands
    // of blocks to reach.
    CBlockIndex entry{static_cast<const CBlockHeader&>(m_blocks[0])};
    const uint256 hash{m_blocks[0].GetHash()};
    // The entry keeps a pointer to its hash, so the local variable has to live as long as the
    // entry is in use.
    entry.phashBlock = &hash;
    entry.nChainWork = 1;
    entry.m_chain_tx_count = 1;
    for (const int height : {4000, 4001}) {
        entry.nHeight = height;
        LogCapture log;
        background->UpdateTip(&entry);
        // One comparison serves both passes: 4000 is a multiple of 2000 and must log the line,
        // 4001 is not and must stay silent.
        EXPECT_EQ(log.Contains("[background validation] UpdateTip: new best=" + hash.ToString() + " height=4000"),
                  height == 4000);
    }
}

TEST_F(SnapshotTest, VerificationOfTheSnapshotChainStopsAtBlocksWithoutData)
{
    ASSERT_TRUE(Load());
    LOCK(::cs_main);
    Chainstate& snapshot{m_node.Chainman().GetActiveChainstate()};
    LogCapture log;
    CVerifyDB verifier{m_node.m_notifications};
    // B knows the base at height 5 by its header alone. The verification finds no block data at
    // the very first block from the tip and reports it as skipped, which is a different outcome
    // from a corrupted database.
    EXPECT_EQ(verifier.VerifyDB(snapshot, m_node.Params().GetConsensus(), snapshot.CoinsDB(), 4, 0),
              VerifyDBResult::SKIPPED_MISSING_BLOCKS);
    EXPECT_TRUE(log.Contains("VerifyDB(): block verification stopping at height 5 (no data). This could be due to "
                             "pruning or use of an assumeutxo snapshot."));
}

TEST_F(SnapshotTest, ShortBaseHashFileIsNotDetected)
{
    std::filesystem::create_directories(DataDir() / "chainstate_snapshot");
    // One byte short of a hash. The directory is there and the file is there, yet no snapshot
    // chain state may be made from them.
    WriteFileBytes(DataDir() / "chainstate_snapshot" / "base_blockhash", Bytes(31, 0x01));
    LOCK(::cs_main);
    EXPECT_FALSE(m_node.Chainman().DetectSnapshotChainstate());
}

} // namespace

namespace {

// Encodes one group like Body does, except that the announced number of coins is independent of
// the coins that follow. Announcing 2 with one coin gives txid, 2, index, coin. Indexes are 64
// bits wide here so that values beyond the allowed range can be written.
Bytes CoinGroup(const uint256& txid, uint64_t announced, const std::vector<std::pair<uint64_t, Coin>>& coins)
{
    DataStream out{};
    out << Txid::FromUint256(txid);
    PutCompactSize(out, announced);
    for (const auto& [n, coin] : coins) {
        PutCompactSize(out, n);
        out << coin;
    }
    const auto* p{reinterpret_cast<const unsigned char*>(out.data())};
    return Bytes(p, p + out.size());
}

Bytes Concat(Bytes a, const Bytes& b)
{
    // The first argument is taken by value, so the caller's bytes, such as m_body.bytes, stay as
    // they are for the next case.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Appends one bad group to the sound body in each case. The sound coins load first, so the
// messages that count coins name m_body.coins. After each failure no directory, no snapshot and no
// shrunken cache may remain.
TEST_F(SnapshotTest, HostileGroupsFailAndLeaveTheActiveChainstateAsItWas)
{
    const uint256 base{m_blocks.back().GetHash()};
    const Coin good{CTxOut{1, CScript{}}, 1, false};
    // 21 million coins of 100'000'000 units each. The case below goes one unit above it.
    const CAmount max_money{2'100'000'000'000'000};
    struct Case {
        std::string name;
        Bytes tail;
        uint64_t extra_coins;
        std::string error;
    };
    // extra_coins raises the announced count so that the intended check is the one that fails. The
    // first group claims 2 coins while 1 remains. The oversized group claims 33'554'433, one more
    // than 2^25, and the metadata is raised by the same number so that the size bound refuses it
    // and not the count.
    const std::vector<Case> cases{
        {"group announces more than remain", CoinGroup(uint256::ONE, 2, {{0, good}}), 1,
         "Population failed: Mismatch in coins count in snapshot metadata and actual snapshot data"},
        {"group size above the bound", CoinGroup(uint256::ONE, 33'554'433, {}), 33'554'433,
         tinyformat::formatString("Population failed: Bad snapshot format or truncated snapshot after deserializing %d "
                                  "coins",
                                  m_body.coins)},
        {"output index above the bound", CoinGroup(uint256::ONE, 1, {{33'554'433, good}}), 1,
         tinyformat::formatString("Population failed: Bad snapshot format or truncated snapshot after deserializing %d "
                                  "coins",
                                  m_body.coins)},
        {"amount above the money supply", CoinGroup(uint256::ONE, 1, {{0, Coin{CTxOut{max_money + 1, CScript{}}, 1, false}}}), 1,
         tinyformat::formatString("Population failed: Bad snapshot data after deserializing %d coins - bad tx out value",
                                  m_body.coins)},
        {"group cut inside its coin", [&] { Bytes g{CoinGroup(uint256::ONE, 1, {{0, good}})}; g.pop_back(); return g; }(), 1,
         tinyformat::formatString("Population failed: Bad snapshot format or truncated snapshot after deserializing %d "
                                  "coins",
                                  m_body.coins)},
    };
    const auto [tip_budget, db_budget]{PinBudgets()};
    for (const Case& c : cases) {
        const auto result{Load(Concat(m_body.bytes, c.tail), m_body.coins + c.extra_coins, base)};
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(Error(result), c.error) << c.name;
        EXPECT_EQ(node::FindSnapshotChainstateDir(DataDir()), std::nullopt) << c.name;
        EXPECT_EQ(m_node.Chainman().SnapshotBlockhash(), std::nullopt) << c.name;
        LOCK(::cs_main);
        // The active chain state gets back the whole budget it lent to the load.
        EXPECT_EQ(m_node.Active().m_coinstip_cache_size_bytes, tip_budget) << c.name;
        EXPECT_EQ(m_node.Active().m_coinsdb_cache_size_bytes, db_budget) << c.name;
        // The very same object must still be active, not a new chain state with equal budgets.
        EXPECT_EQ(&m_node.Chainman().GetActiveChainstate(), &m_node.Active()) << c.name;
    }
    // After all of that a sound file still loads.
    const auto result{Load()};
    ASSERT_TRUE(result) << Error(result);
}

TEST_F(SnapshotTest, LoadThatCannotCreateItsDatabaseGivesTheCachesBackAndKeepsTheFileInTheWay)
{
    // A plain file where the snapshot's directory goes: creating the database throws.
    const std::filesystem::path in_the_way{DataDir() / "chainstate_snapshot"};
    // The single byte lets the end of the test tell an untouched file from one that was emptied or
    // replaced.
    WriteFileBytes(in_the_way, {0x41});
    const auto [tip_budget, db_budget]{PinBudgets()};
    try {
        (void)Load();
        ADD_FAILURE() << "the load went on without a database";
    } catch (const std::filesystem::filesystem_error& e) {
        EXPECT_NE(std::string{e.what()}.find("cannot create directories: Not a directory"), std::string::npos) << e.what();
    }
    EXPECT_EQ(m_node.Chainman().SnapshotBlockhash(), std::nullopt);
    // The failure reaches the caller as an exception. The active chain state is intact, so it is
    // not reported as fatal and the node can go on.
    EXPECT_TRUE(m_node.m_notifications.FatalErrors().empty());
    {
        LOCK(::cs_main);
        EXPECT_EQ(m_node.Chainman().GetAll().size(), 1u);
        EXPECT_EQ(&m_node.Chainman().GetActiveChainstate(), &m_node.Active());
        EXPECT_EQ(m_node.Active().m_coinstip_cache_size_bytes, tip_budget);
        EXPECT_EQ(m_node.Active().m_coinsdb_cache_size_bytes, db_budget);
    }
    // The file was not the load's to remove.
    ASSERT_TRUE(std::filesystem::is_regular_file(in_the_way));
    EXPECT_EQ(std::filesystem::file_size(in_the_way), 1u);

    std::filesystem::remove(in_the_way);
    const auto result{Load()};
    ASSERT_TRUE(result) << Error(result);
}

// Holds the first load in the middle of its coins by leaving its pipe unfed, asks for a second
// load, and then lets the first one finish. The two use different files, slow.dat and
// snapshot.dat, so the second does not disturb the input of the first.
TEST_F(SnapshotTest, SecondLoadWhileOneRunsIsRefusedAndTheFirstCompletes)
{
    const auto [tip_budget, db_budget]{PinBudgets()};
    // The first load reads from a pipe that this test feeds only once the second load has answered.
    const uint256 base{m_blocks.back().GetHash()};
    PipedLoad load{*this};
    ASSERT_TRUE(load.Started());
    const std::filesystem::path dir{DataDir() / "chainstate_snapshot"};
    // The snapshot directory appears once the first load has begun its work. Asking before that
    // could let the second load win the slot.
    ASSERT_TRUE(test::WaitUntil([&] { return std::filesystem::exists(dir); })) << "the first load did not start";

    std::string second;
    // An exception is turned into text, so that a failure shows up in the comparison below and the
    // first load is still fed to its end.
    try {
        const auto result{Load()};
        second = result ? "loaded" : Error(result);
    } catch (const std::exception& e) {
        second = std::string{"threw: "} + e.what();
    }
    EXPECT_EQ(second, "Another snapshot load is in progress");
    // The second load touched nothing of the first's: its directory, the budget it was lent.
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    {
        LOCK(::cs_main);
        // 1 % of the 4 MiB and 1 MiB the fixture gives, truncated.
        ASSERT_EQ(tip_budget, size_t{1} << 22);
        ASSERT_EQ(db_budget, size_t{1} << 20);
        // 1 % of 4'194'304 is 41'943.04 and 1 % of 1'048'576 is 10'485.76. The small budgets show
        // that the first load still has the rest on loan after the second was refused.
        EXPECT_EQ(m_node.Active().m_coinstip_cache_size_bytes, 41'943u);
        EXPECT_EQ(m_node.Active().m_coinsdb_cache_size_bytes, 10'485u);
    }
    EXPECT_TRUE(m_node.m_notifications.FatalErrors().empty());

    const auto& first{load.Finish()};
    ASSERT_TRUE(first.has_value());
    // The outer optional says whether the thread stored a result and the inner one whether the
    // load succeeded, hence the double dereference in the next check.
    ASSERT_TRUE(*first) << Error(*first);
    EXPECT_EQ((**first)->GetBlockHash(), base);
    EXPECT_EQ(m_node.Chainman().SnapshotBlockhash(), base);
    EXPECT_TRUE(std::filesystem::exists(dir / "base_blockhash"));
    EXPECT_TRUE(m_node.m_notifications.FatalErrors().empty());
    // Once the first is in, a new load meets the installed snapshot.
    const auto again{Load()};
    ASSERT_FALSE(again);
    EXPECT_EQ(Error(again), "Can't activate a snapshot-based chainstate more than once");
}

TEST_F(SnapshotTest, DirectoryWhoseDatabaseIsInUseElsewhereIsLeftAsItWas)
{
    const std::filesystem::path dir{DataDir() / "chainstate_snapshot"};
    const COutPoint stray{Txid::FromUint256(uint256::ONE), 0};
    // Held through a pointer so that the test can close the database halfway, by resetting it,
    // without leaving the scope.
    auto holder{std::make_unique<CCoinsViewDB>(
        DBParams{.path = dir, .cache_bytes = 1 << 16, .obfuscate = true}, CoinsDBWriteOptions{})};
    {
        CCoinsViewCache cache{holder.get()};
        cache.AddCoin(stray, Coin{CTxOut{1, CScript{}}, 1, false}, false);
        cache.SetBestBlock(uint256::ONE);
        ASSERT_TRUE(cache.Flush());
    }
    const auto [tip_budget, db_budget]{PinBudgets()};
    // The load cannot open the database that the holder keeps locked.
    EXPECT_THROW((void)Load(), dbwrapper_error);
    EXPECT_TRUE(m_node.m_notifications.FatalErrors().empty());
    // Asks through the holder's own handle. Both the stray coin and the best block must have
    // survived, which shows that the refused load neither wiped nor rewrote the database.
    EXPECT_TRUE(holder->HaveCoin(stray));
    EXPECT_EQ(holder->GetBestBlock(), uint256::ONE);
    EXPECT_EQ(m_node.Chainman().SnapshotBlockhash(), std::nullopt);
    {
        LOCK(::cs_main);
        EXPECT_EQ(m_node.Active().m_coinstip_cache_size_bytes, tip_budget);
        EXPECT_EQ(m_node.Active().m_coinsdb_cache_size_bytes, db_budget);
    }
    // Once the holder is gone the directory is a leftover like any other: wiped and used.
    holder.reset();
    // Succeeds only if the stray coin is gone, because it would change the hash of the coins.
    const auto result{Load()};
    ASSERT_TRUE(result) << Error(result);
}

TEST_F(SnapshotTest, ShrinkThatCannotReopenTheActiveDatabaseFailsTheLoad)
{
    const auto [tip_budget, db_budget]{PinBudgets()};
    // The active database's directory goes and a plain file takes its place: the shrink's reopen
    // cannot make it.
    const std::filesystem::path active_dir{DataDir() / "chainstate"};
    const std::filesystem::path moved{DataDir() / "chainstate_moved"};
    // The open database keeps working through its open files after the rename. The trouble begins
    // when the load resizes the caches, which closes the database and opens it again by its path.
    std::filesystem::rename(active_dir, moved);
    WriteFileBytes(active_dir, {0x41});
    const auto result{Load()};
    ASSERT_FALSE(result) << "loaded beside a closed active database";
    const std::string reopen{"Failed to reopen coin database: "};
    EXPECT_EQ(Error(result).substr(0, reopen.size()), reopen) << Error(result);
    EXPECT_NE(Error(result).find("Not a directory"), std::string::npos) << Error(result);
    ASSERT_FALSE(m_node.m_notifications.FatalErrors().empty());
    // The same text goes to the caller and to the fatal-error notification. Unlike the failures
    // that leave the active database open, this one leaves the node without it.
    EXPECT_EQ(m_node.m_notifications.FatalErrors().front(), Error(result));
    EXPECT_FALSE(std::filesystem::exists(DataDir() / "chainstate_snapshot"));
    EXPECT_EQ(m_node.Chainman().SnapshotBlockhash(), std::nullopt);
    {
        LOCK(::cs_main);
        EXPECT_EQ(m_node.Chainman().GetAll().size(), 1u);
        // Budgets of a database that did not reopen are not taken as its own.
        EXPECT_EQ(m_node.Active().m_coinstip_cache_size_bytes, tip_budget);
        EXPECT_EQ(m_node.Active().m_coinsdb_cache_size_bytes, db_budget);
    }
    // With its directory back the active database opens again at the next resize.
    std::filesystem::remove(active_dir);
    // The plain file had to be removed first, since a directory cannot be renamed onto a file.
    std::filesystem::rename(moved, active_dir);
    // The load resizes the active database once more and so reopens it at its old place, after
    // which the activation can go through.
    const auto retried{Load()};
    ASSERT_TRUE(retried) << Error(retried);
}

TEST_F(SnapshotTest, InterruptDuringTheHashingAbortsAndDeletesTheDirectory)
{
    // Triggered before the load starts, so that the first place that looks at the interrupt stops
    // the work.
    ASSERT_TRUE(m_node.Interrupt().Trigger());
    const auto result{Load()};
    // Reset before the outcome is asserted: an assertion that ends the test early would otherwise
    // leave the interrupt set during the teardown.
    ASSERT_TRUE(m_node.Interrupt().Reset());
    ASSERT_FALSE(result);
    EXPECT_EQ(Error(result), "Population failed: Aborting after an interrupt was requested");
    EXPECT_EQ(node::FindSnapshotChainstateDir(DataDir()), std::nullopt);
    EXPECT_EQ(m_node.Chainman().SnapshotBlockhash(), std::nullopt);
}

TEST_F(SnapshotTest, PoolThatHoldsTransactionsRefusesTheLoadAnEmptyOneMovesToTheSnapshot)
{
    test::RecordingMempool pool;
    pool.size = 1;
    Chainstate& background{m_node.Active()};
    WITH_LOCK(::cs_main, background.m_mempool = &pool);
    const auto [tip_budget, db_budget]{PinBudgets()};
    const auto refused{Load()};
    ASSERT_FALSE(refused);
    EXPECT_EQ(Error(refused), "Can't activate a snapshot when mempool not empty");
    EXPECT_FALSE(std::filesystem::exists(DataDir() / "chainstate_snapshot"));
    EXPECT_EQ(m_node.Chainman().SnapshotBlockhash(), std::nullopt);
    {
        LOCK(::cs_main);
        EXPECT_EQ(m_node.Active().m_coinstip_cache_size_bytes, tip_budget);
        EXPECT_EQ(m_node.Active().m_coinsdb_cache_size_bytes, db_budget);
    }

    // The same pool, now reporting itself empty, no longer stands in the way of the load.
    pool.size = 0;
    const auto result{Load()};
    ASSERT_TRUE(result) << Error(result);
    LOCK(::cs_main);
    EXPECT_EQ(m_node.Chainman().GetActiveChainstate().m_mempool, &pool);
    // The pool moves and is not shared: the chain state that lost the active role must not go on
    // updating it.
    EXPECT_EQ(background.m_mempool, nullptr);
    // The pool is local to this test and goes before the fixture's chain states do, so the pointer
    // is cleared while both still exist.
    m_node.Chainman().GetActiveChainstate().m_mempool = nullptr;
}

// The work of the base is compared twice. The first check passes with B at genesis. Then blocks 1
// to 5 arrive while the coins are awaited, and the second check, after the population, finds a
// chain that already has the work of the base.
TEST_F(SnapshotTest, ChainThatReachesTheBaseDuringTheLoadRefusesIt)
{
    const auto [tip_budget, db_budget]{PinBudgets()};
    // Declared before the load so that the capture is running when the loader thread writes the
    // line waited for below.
    LogCapture log;
    PipedLoad load{*this};
    ASSERT_TRUE(load.Started());
    // Past the population's own work check, the load waits for its coins; meanwhile the active
    // chain state gets the blocks up to the base itself.
    const std::string loading{"[snapshot] loading " + std::to_string(m_body.coins) + " coins from snapshot"};
    // This line comes after the first work check. Feeding the blocks any earlier could make that
    // check refuse the load, and the later one would not be reached.
    ASSERT_TRUE(test::WaitUntil([&] { return log.Contains(loading); })) << "the load did not start";
    FeedBlocks();
    const auto& result{load.Finish()};
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(*result);
    EXPECT_EQ(Error(*result), "work does not exceed active chainstate");
    EXPECT_FALSE(std::filesystem::exists(DataDir() / "chainstate_snapshot"));
    EXPECT_EQ(m_node.Chainman().SnapshotBlockhash(), std::nullopt);
    EXPECT_TRUE(m_node.m_notifications.FatalErrors().empty());
    LOCK(::cs_main);
    EXPECT_EQ(m_node.Chainman().GetAll().size(), 1u);
    // The height is the same as after a successful load, but here it comes from the node's own
    // validated blocks.
    EXPECT_EQ(m_node.Chainman().ActiveHeight(), BASE_HEIGHT);
    EXPECT_EQ(m_node.Active().m_coinstip_cache_size_bytes, tip_budget);
    EXPECT_EQ(m_node.Active().m_coinsdb_cache_size_bytes, db_budget);
}

TEST_F(SnapshotTest, BaseHashFileThatCannotBeWrittenFailsTheLoadAndLeavesNothing)
{
    // A directory where the base hash file goes: the file cannot be put in place.
    const std::filesystem::path dir{DataDir() / "chainstate_snapshot"};
    // Creates the snapshot directory as well as the obstacle inside it. A file cannot be renamed
    // onto a directory, so the last step of writing the base hash fails after the coins have been
    // loaded.
    std::filesystem::create_directories(dir / "base_blockhash");
    const auto [tip_budget, db_budget]{PinBudgets()};
    LogCapture log;
    const auto result{Load()};
    ASSERT_FALSE(result);
    EXPECT_EQ(Error(result), "could not write base blockhash");
    EXPECT_TRUE(log.Contains("[snapshot] failed to move base blockhash file into place: " +
                             PathToUtf8String(dir / "base_blockhash")));
    // Not even the file written aside stays behind, so the clean-up can delete the directory.
    EXPECT_TRUE(m_node.m_notifications.FatalErrors().empty());
    // The obstacle is gone together with the rest of the directory, which is why the retry below
    // succeeds without any tidying up by the test.
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_EQ(m_node.Chainman().SnapshotBlockhash(), std::nullopt);
    {
        LOCK(::cs_main);
        EXPECT_EQ(m_node.Chainman().GetAll().size(), 1u);
        EXPECT_EQ(m_node.Active().m_coinstip_cache_size_bytes, tip_budget);
        EXPECT_EQ(m_node.Active().m_coinsdb_cache_size_bytes, db_budget);
    }
    const auto retried{Load()};
    ASSERT_TRUE(retried) << Error(retried);
}

TEST_F(SnapshotTest, CoinRecordThatCannotBeReadBackFailsTheHashing)
{
    // The population never wipes the database it is given: one whose coin record does not decode
    // stands for a store that cannot give back what was written to it.
    const std::filesystem::path db_path{DataDir() / "chainstate_snapshot"};
    {
        // The scope closes the database before the chain state opens it again from the same path,
        // since it can be open only once at a time.
        CDBWrapper db{DBParams{.path = db_path, .cache_bytes = 1 << 16, .obfuscate = true}};
        ASSERT_TRUE(db.Store(std::make_pair(uint8_t{'C'}, uint256::ONE), uint8_t{0xff}));
    }
    const auto snapshot{UnlistedSnapshotChainstate(/*in_memory=*/false)};
    LogCapture log;
    const auto result{Populate(*snapshot)};
    ASSERT_FALSE(result);
    // The population itself goes through. The damaged record comes to light when the coins are
    // read back for the hash, so the failure is one of computing the statistics and not of bad
    // snapshot data.
    EXPECT_EQ(util::ErrorString(result).original, "Failed to generate coins stats");
    EXPECT_TRUE(log.Contains("ComputeUTXOStats: unable to read value"));
}

TEST_F(SnapshotTest, InterruptDuringTheCompletionHashLeavesTheSnapshotAsItWas)
{
    ASSERT_TRUE(Load());
    const uint256 base{m_blocks.back().GetHash()};
    // The bound i + 1 leaves out the last block, so blocks 1 to 4 are connected and the base is
    // kept back until the interrupt is set.
    for (size_t i{0}; i + 1 < m_blocks.size(); ++i) {
        ASSERT_TRUE(m_node.Chainman().ProcessNewBlock(std::make_shared<const CBlock>(m_blocks[i]), true, true, nullptr));
    }
    // The base block completes the background chain while the node is stopping.
    LogCapture log;
    // Set just before the base block, so that it cuts short the hash over the background coins and
    // not the validation of the earlier blocks.
    ASSERT_TRUE(m_node.Interrupt().Trigger());
    ASSERT_TRUE(m_node.Chainman().ProcessNewBlock(std::make_shared<const CBlock>(m_blocks.back()), true, true, nullptr));
    ChainstateManager& chainman{m_node.Chainman()};
    {
        LOCK(::cs_main);
        // The first attempt ran inside ProcessNewBlock, where its result is not visible. Asking
        // again under the same interrupt shows the result directly.
        EXPECT_EQ(chainman.MaybeCompleteSnapshotValidation(), SnapshotCompletionResult::STATS_FAILED);
    }
    ASSERT_TRUE(m_node.Interrupt().Reset());
    EXPECT_TRUE(log.Contains("[snapshot] computing UTXO stats for background chainstate to validate snapshot"));
    // An unfinished hash proves nothing either way: the snapshot is neither judged invalid nor
    // validated.
    EXPECT_FALSE(log.Contains("[snapshot] failed to generate stats for validation coins db"));
    EXPECT_FALSE(log.Contains("[snapshot] !!!"));
    EXPECT_TRUE(m_node.m_notifications.FatalErrors().empty());
    EXPECT_EQ(chainman.SnapshotBlockhash(), base);
    EXPECT_TRUE(std::filesystem::exists(DataDir() / "chainstate_snapshot" / "base_blockhash"));
    EXPECT_FALSE(std::filesystem::exists(DataDir() / "chainstate_snapshot_INVALID"));
    LOCK(::cs_main);
    ASSERT_EQ(chainman.GetAll().size(), 2u);
    // The background chain state has connected the base block; only the proof is missing. That is
    // why the check at the end can succeed without another block.
    EXPECT_EQ(chainman.GetAll().front()->m_chain.Height(), BASE_HEIGHT);
    EXPECT_FALSE(chainman.IsSnapshotValidated());
    // Once the node goes on, the next check proves the snapshot.
    EXPECT_EQ(chainman.MaybeCompleteSnapshotValidation(), SnapshotCompletionResult::SUCCESS);
    EXPECT_TRUE(chainman.IsSnapshotValidated());
}

/** What the file system library says when this rename fails: the text the node passes on. */
std::string RenameErrorText(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // Really attempts the rename, so it may be called only where the rename is bound to fail and
    // after the code under test has run. Taking the text from the library keeps the expected log
    // line right on platforms that word it differently.
    try {
        std::filesystem::rename(from, to);
    } catch (const std::filesystem::filesystem_error& e) {
        return e.what();
    }
    // A rename that succeeds would mean the obstacle was missing, and the text to compare with
    // would not exist.
    throw std::logic_error{"the rename was expected to fail"};
}

/** A directory that is not empty, so that no directory can be renamed onto it. */
void Occupy(const std::filesystem::path& dir)
{
    // The file inside is what blocks the rename: POSIX lets a directory be renamed onto an empty
    // one, but not onto one with content.
    std::filesystem::create_directories(dir);
    WriteFileBytes(dir / "occupant", {0x41});
}

TEST_F(SnapshotTest, InvalidSnapshotWhoseDirectoryCannotBeMovedAsideSaysSoInTheStopMessage)
{
    ASSERT_TRUE(Load());
    const std::filesystem::path dir{DataDir() / "chainstate_snapshot"};
    const std::filesystem::path target{DataDir() / "chainstate_snapshot_INVALID"};
    // The place the invalid snapshot would move to is taken before the blocks arrive, because the
    // move is attempted inside FeedBlocks.
    Occupy(target);
    SetEntry(m_blocks.back().GetHash(), uint256::ONE);
    LogCapture log;
    FeedBlocks();
    const std::string dir_text{PathToUtf8String(dir)};
    const std::string target_text{PathToUtf8String(target)};
    ASSERT_FALSE(m_node.m_notifications.FatalErrors().empty());
    const std::string stop_message{m_node.m_notifications.FatalErrors().back()};
    const std::string rename_text{"\nRename of '" + dir_text + "' -> '" + target_text +
                                  "' failed. You should resolve this by manually moving or deleting the invalid snapshot "
                                  "directory " + dir_text + ", otherwise you will encounter the same error again on the next startup."};
    // Guards the subtraction in the next line. The sizes are unsigned, and a shorter message would
    // wrap around and make substr throw.
    ASSERT_GE(stop_message.size(), rename_text.size());
    EXPECT_EQ(stop_message.substr(stop_message.size() - rename_text.size()), rename_text);
    // The directory stays where it was; the database is closed.
    EXPECT_TRUE(std::filesystem::exists(dir / "base_blockhash"));
    // Both paths are as they were when the node tried, so repeating the rename gives the same
    // error text.
    EXPECT_TRUE(log.Contains("[error] While invalidating the coins db: Error renaming file '" + dir_text + "' -> '" +
                             target_text + "': " + RenameErrorText(dir, target) + "\n"));
}

TEST_F(SnapshotTest, LoadAfterAnInvalidSnapshotLeavesItsDirectoryForInspection)
{
    ASSERT_TRUE(Load());
    const std::filesystem::path dir{DataDir() / "chainstate_snapshot"};
    // The invalid snapshot cannot be moved aside, so its directory stays under the name a load uses.
    Occupy(DataDir() / "chainstate_snapshot_INVALID");
    SetEntry(m_blocks.back().GetHash(), uint256::ONE);
    FeedBlocks();
    ASSERT_FALSE(m_node.m_notifications.FatalErrors().empty());
    ASSERT_EQ(m_node.Chainman().SnapshotBlockhash(), std::nullopt) << "the snapshot is still active";
    // A copy, taken so that the end of the test can show that the refused load added no further
    // stop message.
    const std::vector<std::string> stop_messages{m_node.m_notifications.FatalErrors()};

    // Until the node has stopped, a load is refused and the directory stays as it was.
    SetEntry(m_blocks.back().GetHash(), m_utxo_hash);
    // The entry is correct again, so the file itself would be acceptable. The refusal comes from
    // the invalid snapshot that this manager has already had, although SnapshotBlockhash no longer
    // reports it.
    const auto result{Load()};
    ASSERT_FALSE(result);
    EXPECT_EQ(Error(result), "Can't activate a snapshot-based chainstate more than once");
    EXPECT_EQ(node::ReadSnapshotBaseBlockhash(dir), m_blocks.back().GetHash());
    EXPECT_EQ(m_node.m_notifications.FatalErrors(), stop_messages);
}

// Blocks the first of the two renames of the clean-up. The exception leaves both directories under
// their old names, so the snapshot must not have been moved before the background directory was
// out of the way.
TEST_F(SnapshotTest, CleanUpThatCannotMoveTheBackgroundDirectoryIsFatal)
{
    ASSERT_TRUE(Load());
    FeedBlocks();
    const std::filesystem::path background{DataDir() / "chainstate"};
    const std::filesystem::path todelete{DataDir() / "chainstate_todelete"};
    // Done after the validation has finished and before the clean-up, the step that uses this
    // name.
    Occupy(todelete);
    LogCapture log;
    LOCK(::cs_main);
    EXPECT_THROW(m_node.Chainman().ValidatedSnapshotCleanup(), std::filesystem::filesystem_error);
    const std::string from_text{PathToUtf8String(background)};
    const std::string to_text{PathToUtf8String(todelete)};
    ASSERT_FALSE(m_node.m_notifications.FatalErrors().empty());
    EXPECT_EQ(m_node.m_notifications.FatalErrors().back(),
              "Rename of '" + from_text + "' -> '" + to_text + "' failed. Cannot clean up the background chainstate leveldb directory.");
    EXPECT_TRUE(log.Contains("[error] [snapshot] Error renaming path (" + from_text + ") -> (" + to_text +
                             "): " + RenameErrorText(background, todelete) + "\n"));
    // Nothing moved.
    EXPECT_TRUE(std::filesystem::exists(background));
    EXPECT_TRUE(std::filesystem::exists(DataDir() / "chainstate_snapshot" / "base_blockhash"));
}

TEST_F(SnapshotTest, CleanUpThatCannotDeleteTheOldDirectoryWarnsAndCarriesOn)
{
    ASSERT_TRUE(Load());
    FeedBlocks();
    // A file of another kind keeps the directory after its database is destroyed.
    WriteFileBytes(DataDir() / "chainstate" / "notes.txt", {0x41});
    const std::filesystem::path todelete{DataDir() / "chainstate_todelete"};
    LogCapture log;
    LOCK(::cs_main);
    // Still true: the snapshot has already taken over the name chainstate, and the old directory
    // is just wasted space.
    EXPECT_TRUE(m_node.Chainman().ValidatedSnapshotCleanup());
    EXPECT_TRUE(log.Contains("[warning] Deletion of " + PathToUtf8String(todelete) +
                             " failed. Please remove it manually, as the directory is now unnecessary.\n"));
    EXPECT_FALSE(log.Contains("[snapshot] deleted background chainstate directory"));
    // The foreign file travelled with its directory through the rename and is what the deletion
    // left behind.
    EXPECT_EQ(std::filesystem::directory_iterator{todelete}->path().filename(), "notes.txt");
    // The base hash file shows that the directory now called chainstate is the former snapshot
    // directory.
    EXPECT_TRUE(std::filesystem::exists(DataDir() / "chainstate" / "base_blockhash"));
    EXPECT_FALSE(std::filesystem::exists(DataDir() / "chainstate_snapshot"));
}

TEST_F(SnapshotTest, ReindexThatCannotDeleteTheSnapshotDirectoryFails)
{
    ASSERT_TRUE(Load());
    const std::filesystem::path dir{DataDir() / "chainstate_snapshot"};
    WriteFileBytes(dir / "notes.txt", {0x41});
    LogCapture log;
    LOCK(::cs_main);
    // Unlike the clean-up after validation, a remaining directory counts as failure here, because
    // the reindex cannot go on beside an old snapshot under that name.
    EXPECT_FALSE(m_node.Chainman().DeleteSnapshotChainstate());
    EXPECT_TRUE(log.Contains("[error] Deletion of " + PathToUtf8String(dir) +
                             " failed. Please remove it manually to continue reindexing.\n"));
    EXPECT_TRUE(std::filesystem::exists(dir / "notes.txt"));
}

TEST_F(SnapshotTest, CleanUpOfInMemoryChainstatesIsRefused)
{
    ASSERT_TRUE(Load(/*in_memory=*/true));
    FeedBlocks();
    LogCapture log;
    LOCK(::cs_main);
    ChainstateManager& chainman{m_node.Chainman()};
    ASSERT_EQ(chainman.GetAll().size(), 1u) << "the snapshot was not validated";
    // The snapshot's database is in memory while the fixture put the background one on disk. One
    // chain state without a directory is enough for the refusal, since there would be nothing to
    // move into place.
    EXPECT_FALSE(chainman.ValidatedSnapshotCleanup());
    EXPECT_TRUE(log.Contains("[error] [snapshot] snapshot chainstate cleanup cannot happen with in-memory chainstates. "
                             "You are testing, right?\n"));
    // The refusal comes before the first rename, so the background directory keeps its name.
    EXPECT_TRUE(std::filesystem::exists(DataDir() / "chainstate"));
    EXPECT_FALSE(std::filesystem::exists(DataDir() / "chainstate_todelete"));
}

} // namespace
