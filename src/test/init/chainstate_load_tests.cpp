// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <init.h>

#include <chain.h>
#include <chainparams.h>
#include <common/system.h>
#include <common/args.h>
#include <dbwrapper.h>
#include <index/base.h>
#include <index/blockfilterindex.h>
#include <index/coinstatsindex.h>
#include <index/txindex.h>
#include <kernel/cs_main.h>
#include <node/blockstorage.h>
#include <node/caches.h>
#include <node/context.h>
#include <node/interface_ui.h>
#include <node/kernel_notifications.h>
#include <node/warnings.h>
#include <scheduler.h>
#include <sync.h>
#include <txdb.h>
#include <uint256.h>
#include <util/signalinterrupt.h>
#include <util/time.h>
#include <validation.h>
#include <validationinterface.h>

#include <test/common/args_test_util.h>
#include <test/lib/chain_builder.h>
#include <test/lib/forced_option.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scoped_data_dir.h>
#include <test/lib/scratch_dir.h>
#include <test/lib/stored_index.h>
#include <test/lib/wait_until.h>
#include <test/util/log_capture.h>

#include <boost/signals2/connection.hpp>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/statvfs.h>

#include <atomic>
#include <chrono>
#include <future>
#include <limits>

#include <fstream>
#include <map>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

Mutex g_free_space_mutex;
/** Free bytes that statvfs reports for these paths in place of their volume's; none by default. */
std::map<std::string, uint64_t> g_free_space GUARDED_BY(g_free_space_mutex);

} // namespace

// Every statvfs of this executable passes here, so that a test can give a directory the free space
// it needs: a volume's own cannot be set from a test.
extern "C" int statvfs(const char* path, struct statvfs* buf) noexcept
{
    using StatvfsFunction = int (*)(const char*, struct statvfs*);
    static const StatvfsFunction real_statvfs{reinterpret_cast<StatvfsFunction>(::dlsym(RTLD_NEXT, "statvfs"))};
    const int result{real_statvfs(path, buf)};
    if (result == 0) {
        LOCK(g_free_space_mutex);
        if (const auto it{g_free_space.find(path)}; it != g_free_space.end()) {
            buf->f_frsize = 1;
            buf->f_bavail = it->second;
        }
    }
    return result;
}

namespace {

/** Gives the directories these free bytes while it lives. */
class FreeSpace
{
public:
    explicit FreeSpace(const std::map<fs::path, uint64_t>& space)
    {
        LOCK(g_free_space_mutex);
        for (const auto& [dir, bytes] : space) g_free_space[PathToUtf8String(dir)] = bytes;
    }
    ~FreeSpace() { WITH_LOCK(g_free_space_mutex, g_free_space.clear()); }
    FreeSpace(const FreeSpace&) = delete;
    FreeSpace& operator=(const FreeSpace&) = delete;
};

/** Selects the chain while it lives, then the one selected before. */
class SelectedChain
{
public:
    explicit SelectedChain(ChainKind kind) : m_previous{CurrentChainParams().GetChainKind()} { SelectChainParams(kind); }
    ~SelectedChain() { SelectChainParams(m_previous); }
    SelectedChain(const SelectedChain&) = delete;
    SelectedChain& operator=(const SelectedChain&) = delete;

private:
    const ChainKind m_previous;
};

constexpr int64_t GENESIS_TIME{1758009600};
constexpr kernel::CacheSizes CACHES{.block_tree_db_bytes = 1 << 20, .coins_db_bytes = 1 << 20, .coins_cache_bytes = 1 << 22};

/** A node context over a scratch regtest data directory, as start-up has it before the chain state. */
class ChainstateLoadTest : public ::testing::Test
{
protected:
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    void SetUp() override
    {
        AddNodeOptions(m_args, false);
        ASSERT_TRUE(m_args.Parse({"-regtest", "-datadir=" + PathToUtf8String(m_dir.path())}));
        fs::create_directories(m_args.GetDataDirectory(true) / "blocks");
    }
    void TearDown() override { SetMockTime(std::chrono::seconds{0}); }

    /** A fresh context (as a new process would have it); the chain state is loaded in it. */
    std::unique_ptr<node::NodeContext> NewContext()
    {
        m_interrupt.emplace();
        auto node{std::make_unique<node::NodeContext>()};
        node->args = &m_args;
        node->shutdown_signal = &*m_interrupt;
        node->shutdown_request = [this] { return m_interrupt->Trigger(); };
        node->warnings = std::make_unique<node::Warnings>();
        node->scheduler = std::make_unique<CScheduler>();
        node->validation_signals = std::make_unique<ValidationSignals>(std::make_unique<SerialTaskRunner>(*node->scheduler));
        return node;
    }

    /** A data directory whose chain ends at genesis, written to disk. */
    void MakeGenesisChain()
    {
        auto node{NewContext()};
        ASSERT_TRUE(LoadChainstateWithRetry(*node, CACHES));
        BlockValidationState state;
        ASSERT_TRUE(node->chainman->GetActiveChainstate().ActivateBestChain(state));
        node->chainman->GetActiveChainstate().ForceFlushStateToDisk();
        node->validation_signals->FlushQueuedCallbacks();
        node->chainman.reset();
    }

    /** Extends the chain on disk by n coinbase-only blocks, as a node mining them would. `finish`
     *  then runs on the node still up (by default the flush of a clean shutdown); after it the node
     *  goes without writing anything more, as a killed process would. */
    void MineBlocks(int n, const std::function<void(node::NodeContext&)>& finish = {})
    {
        auto node{NewContext()};
        ASSERT_TRUE(LoadChainstateWithRetry(*node, CACHES));
        ChainstateManager& chainman{*node->chainman};
        // Connecting a block waits for the validation events it queued, which the scheduler delivers.
        node->scheduler->m_service_thread = std::thread([&] { node->scheduler->ServiceQueue(); });
        test::ChainBuilder maker;
        for (int i = 0; i < n; ++i) {
            const CBlockIndex* tip{WITH_LOCK(cs_main, return chainman.ActiveTip())};
            auto block{std::make_shared<const CBlock>(maker.MakeBlock(*tip))};
            bool new_block{false};
            ASSERT_TRUE(chainman.ProcessNewBlock(block, /*force_processing=*/true, /*min_pow_checked=*/true, &new_block));
        }
        if (finish) {
            finish(*node);
        } else {
            chainman.GetActiveChainstate().ForceFlushStateToDisk();
        }
        node->validation_signals->SyncWithValidationInterfaceQueue();
        node->scheduler->Stop();
        EXPECT_EQ(WITH_LOCK(cs_main, return chainman.ActiveHeight()), n);
        node->chainman.reset();
    }

    ScratchDir m_dir;
    TestArgsManager m_args;
    std::optional<util::SignalInterrupt> m_interrupt;
};

/** Records what start-up asks the user and the errors it reports; every question is answered no,
 *  as the daemon without a user interface answers it. */
class UiRecorder
{
public:
    UiRecorder()
        : m_question{g_node_ui_signals.ConnectThreadSafeQuestion(
              [this](const bilingual_str&, const std::string& non_interactive, const std::string&,
                     UiSignalInterface::MessageBoxStyle) {
                  questions.push_back(non_interactive);
                  return false;
              })},
          m_box{g_node_ui_signals.ConnectThreadSafeMessageBox(
              [this](const bilingual_str& message, const std::string&, UiSignalInterface::MessageBoxStyle) {
                  errors.push_back(message.original);
                  return false;
              })}
    {
    }
    std::vector<std::string> questions;
    std::vector<std::string> errors;

private:
    boost::signals2::scoped_connection m_question;
    boost::signals2::scoped_connection m_box;
};

TEST_F(ChainstateLoadTest, FutureTipAtTheLimitLoads)
{
    MakeGenesisChain();
    SetMockTime(std::chrono::seconds{GENESIS_TIME - 7200});
    auto node{NewContext()};
    EXPECT_TRUE(LoadChainstateWithRetry(*node, CACHES));
    EXPECT_EQ(WITH_LOCK(cs_main, return node->chainman->ActiveHeight()), 0);
}

TEST_F(ChainstateLoadTest, FutureTipAsksAndDeclinedFails)
{
    MakeGenesisChain();
    SetMockTime(std::chrono::seconds{GENESIS_TIME - 7201});
    std::vector<std::string> questions;
    boost::signals2::scoped_connection question{g_node_ui_signals.ConnectThreadSafeQuestion(
        [&](const bilingual_str& message, const std::string& non_interactive, const std::string&, UiSignalInterface::MessageBoxStyle style) {
            questions.push_back(message.original);
            questions.push_back(non_interactive);
            EXPECT_EQ(style, 0x10040402u);
            return false;
        })};
    auto node{NewContext()};
    EXPECT_FALSE(LoadChainstateWithRetry(*node, CACHES));
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_NE(questions[0].find("appears to be from the future"), std::string::npos);
    EXPECT_TRUE(questions[0].ends_with(".\n\nDo you want to rebuild the databases now?")) << questions[0];
    EXPECT_TRUE(questions[1].ends_with(".\nPlease restart with -reindex or -reindex-chainstate to recover.")) << questions[1];
}

TEST_F(ChainstateLoadTest, FutureTipRebuildsAutomatically)
{
    MakeGenesisChain();
    SetMockTime(std::chrono::seconds{GENESIS_TIME - 7201});
    m_args.ForceSetOption("-reindex", "auto");
    LogCapture log;
    auto node{NewContext()};
    EXPECT_TRUE(LoadChainstateWithRetry(*node, CACHES));
    EXPECT_TRUE(log.Contains("Automatically running a reindex."));
    EXPECT_TRUE(log.Contains("Block index and chainstate loaded"));
}

TEST_F(ChainstateLoadTest, ShutdownDuringTheQuestionIsNotLost)
{
    MakeGenesisChain();
    SetMockTime(std::chrono::seconds{GENESIS_TIME - 7201});
    auto node{NewContext()};
    // The user says yes, but a Ctrl-C arrived while the question was open.
    boost::signals2::scoped_connection question{g_node_ui_signals.ConnectThreadSafeQuestion(
        [&](const bilingual_str&, const std::string&, const std::string&, UiSignalInterface::MessageBoxStyle) {
            EXPECT_TRUE(node->shutdown_request());
            return true;
        })};
    LogCapture log;
    EXPECT_TRUE(LoadChainstateWithRetry(*node, CACHES));
    EXPECT_TRUE(ShutdownRequested(*node));
    // No rebuild was started: the block tree database was not wiped.
    EXPECT_FALSE(log.Contains("Wiping LevelDB"));
    size_t loads{0};
    for (const std::string& line : log.Lines()) loads += line.find("Validating signatures for all blocks") != std::string::npos;
    EXPECT_EQ(loads, 1u);
}


TEST_F(ChainstateLoadTest, BlockIndexOfAnotherNetworkIsRefusedWithoutAnOffer)
{
    // The test network's block index put where the regression-test network keeps its own.
    const ScopedChain scoped_chain{ChainKind::TESTNET};
    const fs::path other_dir{m_args.GetDataDirectory(true)};
    {
        auto node{NewContext()};
        const bool loaded{LoadChainstateWithRetry(*node, CACHES)};
        if (loaded) node->chainman->GetActiveChainstate().ForceFlushStateToDisk();
        SelectChainParams(ChainKind::REGTEST);
        ASSERT_TRUE(loaded);
    }
    const fs::path own_dir{m_args.GetDataDirectory(true)};
    ASSERT_NE(other_dir, own_dir);
    fs::remove_all(own_dir);
    fs::rename(other_dir, own_dir);
    UiRecorder ui;
    auto node{NewContext()};
    EXPECT_FALSE(LoadChainstateWithRetry(*node, CACHES));
    EXPECT_TRUE(ui.questions.empty());
    EXPECT_EQ(ui.errors, std::vector<std::string>{"Incorrect or no genesis block found. Wrong datadir for network?"});
}

/** Puts a regular file where the node keeps a directory or a file of its own. */
void WriteFileAt(const fs::path& path, const std::string& bytes)
{
    fs::remove_all(path);
    std::ofstream file{path, std::ios::binary};
    file << bytes;
}

TEST_F(ChainstateLoadTest, BlockDatabaseThatCannotBeOpenedOffersARebuild)
{
    // A database whose current-manifest record names a manifest that is not there.
    fs::create_directories(m_args.GetDataDirectory(true) / "blocks" / "index");
    WriteFileAt(m_args.GetDataDirectory(true) / "blocks" / "index" / "CURRENT", "MANIFEST-000009\n");
    UiRecorder ui;
    LogCapture log;
    auto node{NewContext()};
    EXPECT_FALSE(LoadChainstateWithRetry(*node, CACHES));
    // The database's own error text goes to the log.
    EXPECT_TRUE(log.Contains("[error] Fatal LevelDB error: Corruption: CURRENT points to a non-existent file"));
    EXPECT_EQ(ui.questions,
              std::vector<std::string>{"Error opening block database.\nPlease restart with -reindex or -reindex-chainstate to recover."});
    EXPECT_TRUE(ui.errors.empty());
}

TEST_F(ChainstateLoadTest, ManagerThatCannotBeBuiltIsFatal)
{
    // A key file of the block files too short to hold a key.
    WriteFileAt(m_args.GetDataDirectory(true) / "blocks" / "xor.dat", "abc");
    UiRecorder ui;
    auto node{NewContext()};
    EXPECT_FALSE(LoadChainstateWithRetry(*node, CACHES));
    EXPECT_TRUE(ui.questions.empty());
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_TRUE(ui.errors[0].starts_with("Failed to initialize ChainstateManager: AutoFile::read: end of file"))
        << ui.errors[0];
}

TEST_F(ChainstateLoadTest, CoinsDatabaseThatCannotBeOpenedIsALoadFailure)
{
    MakeGenesisChain();
    WriteFileAt(m_args.GetDataDirectory(true) / "chainstate", "not a database");
    UiRecorder ui;
    auto node{NewContext()};
    EXPECT_FALSE(LoadChainstateWithRetry(*node, CACHES));
    EXPECT_EQ(ui.questions,
              std::vector<std::string>{"Error loading databases.\nPlease restart with -reindex or -reindex-chainstate to recover."});
    EXPECT_TRUE(ui.errors.empty());
}

TEST_F(ChainstateLoadTest, LowMemoryThresholdAndItsLogLine)
{
    struct Case {
        std::string value;
        uint64_t threshold;
        std::string logged; // the MiB count of the flushing line, empty when none is logged
    };
    // 2^44 MiB is 2^64 bytes: the threshold saturates instead of wrapping to zero (no check at all).
    const std::vector<Case> cases{{"0", 0, ""},
                                  {"-5", 0, ""},
                                  {"300", 314'572'800, "300"},
                                  {"17592186044416", std::numeric_limits<uint64_t>::max(), "17592186044415"},
                                  {"9223372036854775807", std::numeric_limits<uint64_t>::max(), "17592186044415"}};
    for (const Case& c : cases) {
        g_lowmem_threshold_bytes = 0;
        m_args.ForceSetOption("-lowmem", c.value);
        LogCapture log;
        auto node{NewContext()};
        EXPECT_TRUE(LoadChainstateWithRetry(*node, CACHES)) << c.value;
        EXPECT_EQ(g_lowmem_threshold_bytes, c.threshold) << c.value;
        EXPECT_EQ(log.Contains("* Flushing caches if available system memory drops below " + c.logged + " MiB\n"), !c.logged.empty()) << c.value;
        EXPECT_EQ(log.Contains("* Flushing caches if available system memory drops below"), !c.logged.empty()) << c.value;
    }
    g_lowmem_threshold_bytes = 0;
}

TEST_F(ChainstateLoadTest, PrunedBlockFilesNeedAReindexToLeavePruning)
{
    MakeGenesisChain();
    {
        auto node{NewContext()};
        ASSERT_TRUE(LoadChainstateWithRetry(*node, CACHES));
        ASSERT_TRUE(node->chainman->m_blockman.GetBlockTreeDB()->StoreFlag("prunedblockfiles", true));
    }
    const std::string failure{"You need to rebuild the database using -reindex to go back to unpruned mode.  This will "
                              "redownload the entire blockchain"};
    {
        UiRecorder ui;
        auto node{NewContext()};
        EXPECT_FALSE(LoadChainstateWithRetry(*node, CACHES));
        EXPECT_EQ(ui.questions, std::vector<std::string>{failure + ".\nPlease restart with -reindex or -reindex-chainstate to recover."});
        // The answer "no" ends start-up without a further message.
        EXPECT_TRUE(ui.errors.empty());
    }
    {
        // Still pruning, the same directory loads.
        m_args.ForceSetOption("-prune", "1");
        UiRecorder ui;
        auto node{NewContext()};
        EXPECT_TRUE(LoadChainstateWithRetry(*node, CACHES));
        EXPECT_TRUE(ui.questions.empty());
        EXPECT_TRUE(node->chainman->m_blockman.m_have_pruned);
    }
}

TEST_F(ChainstateLoadTest, LegacyCoinsDatabaseIsRefusedUntilRebuilt)
{
    MakeGenesisChain();
    {
        // A record under the per-transaction key of the old coins format.
        CDBWrapper db{DBParams{.path = m_args.GetDataDirectory(true) / "chainstate", .cache_bytes = 1 << 20, .obfuscate = true}};
        ASSERT_TRUE(db.Store(std::make_pair(uint8_t{'c'}, uint256::ONE), uint8_t{0}));
    }
    {
        // Not something a reindex of the block index would cure: no offer, the error as it is.
        UiRecorder ui;
        auto node{NewContext()};
        EXPECT_FALSE(LoadChainstateWithRetry(*node, CACHES));
        EXPECT_TRUE(ui.questions.empty());
        EXPECT_EQ(ui.errors, std::vector<std::string>{"Unsupported chainstate database format found. Please restart with "
                                                      "-reindex-chainstate. This will rebuild the chainstate database."});
    }
    {
        m_args.ForceSetOption("-reindex-chainstate", "1");
        UiRecorder ui;
        auto node{NewContext()};
        EXPECT_TRUE(LoadChainstateWithRetry(*node, CACHES));
        EXPECT_TRUE(ui.errors.empty());
    }
}

TEST_F(ChainstateLoadTest, CacheTooSmallForFullChecksFailsOnlyWhenTheyAreDemanded)
{
    MakeGenesisChain();
    MineBlocks(8);
    const kernel::CacheSizes tiny{.block_tree_db_bytes = 1 << 20, .coins_db_bytes = 1 << 20, .coins_cache_bytes = 1};
    {
        UiRecorder ui;
        LogCapture log;
        auto node{NewContext()};
        EXPECT_TRUE(LoadChainstateWithRetry(*node, tiny));
        EXPECT_TRUE(log.Contains("Skipped verification of level >=3 (insufficient database cache size)"));
        EXPECT_TRUE(ui.errors.empty());
    }
    for (const char* option : {"-checklevel", "-checkblocks"}) {
        m_args.LockSettings([](common::Settings& settings) { settings.forced_values.clear(); });
        m_args.ForceSetOption(option, option == std::string{"-checklevel"} ? "3" : "6");
        UiRecorder ui;
        auto node{NewContext()};
        EXPECT_FALSE(LoadChainstateWithRetry(*node, tiny)) << option;
        EXPECT_TRUE(ui.questions.empty()) << option;
        EXPECT_EQ(ui.errors, std::vector<std::string>{"Insufficient dbcache for block verification"}) << option;
    }
    {
        // With a cache of ordinary size the demanded checks pass.
        m_args.ForceSetOption("-checklevel", "4");
        auto node{NewContext()};
        EXPECT_TRUE(LoadChainstateWithRetry(*node, CACHES));
        EXPECT_EQ(WITH_LOCK(cs_main, return node->chainman->ActiveHeight()), 8);
    }
}
} // namespace

namespace {

/** Stops and releases the indexes a test started, as shutdown does. */
void ReleaseIndexes(node::NodeContext& node)
{
    for (BaseIndex* index : node.indexes) index->StopSync();
    g_transaction_index.reset();
    g_coin_statistics_index.reset();
    DeleteAllBlockFilterIndexes();
    node.indexes.clear();
}

std::vector<std::string> IndexNames(const node::NodeContext& node)
{
    std::vector<std::string> names;
    for (const BaseIndex* index : node.indexes) names.push_back(index->GetName());
    return names;
}

} // namespace

TEST_F(ChainstateLoadTest, IndexesStartInTheirOrderWithTheDatabaseOptionsAndCatchUp)
{
    MakeGenesisChain();
    m_args.ForceSetOption("-txindex", "1");
    m_args.ForceSetOption("-coinstatsindex", "1");
    auto node{NewContext()};
    ASSERT_TRUE(LoadChainstateWithRetry(*node, CACHES));
    // Given now, the option compacts each database the indexes open.
    m_args.ForceSetOption("-forcecompactdb", "1");
    const node::NodeCacheSizes sizes{.tx_index_bytes = 1 << 20, .filter_index_bytes = 1 << 20, .kernel = CACHES};
    g_enabled_block_filters = {BlockFilterType::BASIC};
    LogCapture capture;
    {
        // The indexes read the process's arguments, which the node's are in a running node.
        const ScopedDataDir process_dir{m_dir.path()};
        const ForcedOption compact{"forcecompactdb", "1"};
        ASSERT_TRUE(CreateIndexes(*node, sizes, /*wipe=*/false));
    }
    g_enabled_block_filters.clear();
    EXPECT_EQ(IndexNames(*node), (std::vector<std::string>{"txindex", "basic block filter index", "coinstatsindex"}));
    const fs::path indexes{m_args.GetDataDirectory(true) / "indexes"};
    for (const fs::path& db : {indexes / "txindex", indexes / "blockfilter" / "basic" / "db", indexes / "coinstats" / "db"}) {
        EXPECT_TRUE(capture.Contains("Starting database compaction of " + PathToUtf8String(db))) << PathToUtf8String(db);
    }
    ASSERT_TRUE(StartIndexBackgroundSync(*node));
    // Each sync thread ends once its index has caught up; joining it waits for that.
    for (BaseIndex* index : node->indexes) {
        index->StopSync();
        EXPECT_TRUE(index->GetSyncSummary().synced) << index->GetName();
        EXPECT_EQ(index->GetSyncSummary().best_block_height, 0);
    }
    ReleaseIndexes(*node);
}

TEST_F(ChainstateLoadTest, IndexNeedingMissingBlockDataIsRefused)
{
    MakeGenesisChain();
    m_args.ForceSetOption("-txindex", "1");
    auto node{NewContext()};
    ASSERT_TRUE(LoadChainstateWithRetry(*node, CACHES));
    const node::NodeCacheSizes sizes{.tx_index_bytes = 1 << 20, .filter_index_bytes = 0, .kernel = CACHES};
    {
        const ScopedDataDir process_dir{m_dir.path()};
        ASSERT_TRUE(CreateIndexes(*node, sizes, /*wipe=*/false));
    }
    {
        // As if the block files had been pruned below the tip.
        LOCK(cs_main);
        node->chainman->ActiveTip()->nStatus &= ~BLOCK_HAVE_DATA;
    }
    std::vector<std::string> errors;
    boost::signals2::scoped_connection box{g_node_ui_signals.ConnectThreadSafeMessageBox(
        [&](const bilingual_str& message, const std::string&, UiSignalInterface::MessageBoxStyle) {
            errors.push_back(message.original);
            return true;
        })};
    EXPECT_FALSE(StartIndexBackgroundSync(*node));
    EXPECT_EQ(errors, std::vector<std::string>{
                          "Index \"txindex\" needs block data that has been pruned.\nRestart with -reindex to rebuild "
                          "(re-downloading the entire blockchain), or set -txindex=0 to disable."});
    EXPECT_FALSE(g_transaction_index->GetSyncSummary().synced);
    {
        LOCK(cs_main);
        node->chainman->ActiveTip()->nStatus |= BLOCK_HAVE_DATA;
    }
    ReleaseIndexes(*node);
}

TEST_F(ChainstateLoadTest, PostDownloadFlushStoresTheBlockIndexOfTheCoinsBestBlock)
{
    MakeGenesisChain();
    constexpr int BLOCKS{5};
    // The blocks the maker dates ten minutes apart from genesis are recent on this clock: once they
    // are connected, the node has left its initial download.
    SetMockTime(std::chrono::seconds{GENESIS_TIME + 600 * BLOCKS + 60});
    MineBlocks(BLOCKS, [](node::NodeContext& node) {
        ChainstateManager& chainman{*node.chainman};
        ASSERT_FALSE(chainman.IsInInitialBlockDownload());
        const auto cached{[&] {
            return WITH_LOCK(cs_main, return chainman.GetActiveChainstate().CoinsTip().CachedEntryCount());
        }};
        // The first check sees the height for the first time; the second, at the same height, flushes.
        SyncCoinsTipAfterChainSync(node);
        const size_t before{cached()};
        ASSERT_GT(before, 0u);
        SyncCoinsTipAfterChainSync(node);
        // The cache stays warm.
        EXPECT_EQ(cached(), before);
    });
    const fs::path datadir{m_args.GetDataDirectory(true)};
    {
        const CCoinsViewDB coins{DBParams{.path = datadir / "chainstate", .cache_bytes = 1 << 20, .obfuscate = true}, {}};
        kernel::BlockTreeDB index{DBParams{.path = datadir / "blocks" / "index", .cache_bytes = 1 << 20}};
        const auto stored{test::ReadStoredIndex(index, CurrentChainParams().GetConsensus())};
        const uint256 best{coins.GetBestBlock()};
        ASSERT_TRUE(stored.contains(best)) << "the coins name a block the stored index lacks: " << best.ToString();
        EXPECT_EQ(stored.at(best).height, BLOCKS);
        EXPECT_TRUE(stored.at(best).status & BLOCK_HAVE_DATA);
    }
    // And the next start loads that chain without a rebuild.
    UiRecorder ui;
    auto node{NewContext()};
    ASSERT_TRUE(LoadChainstateWithRetry(*node, CACHES));
    EXPECT_TRUE(ui.questions.empty());
    EXPECT_EQ(WITH_LOCK(cs_main, return node->chainman->ActiveHeight()), BLOCKS);
}

// The periodic check every five minutes: the blocks directory must keep 50 MiB free on top of the
// base reserve, or the node asks to shut down, and says so when the request is refused.
TEST_F(ChainstateLoadTest, PeriodicDiskSpaceCheck)
{
    constexpr uint64_t MIB{1 << 20};
    constexpr uint64_t NEEDED{100 * MIB};
    auto node{NewContext()};
    node->scheduler.reset();
    std::atomic<int> requests{0};
    std::atomic<bool> request_sent{true};
    node->shutdown_request = [&] {
        ++requests;
        return request_sent.load();
    };
    StartScheduler(*node);
    const fs::path blocks_dir{m_args.GetBlocksDirectory()};
    const struct {
        const char* name;
        uint64_t blocks_free;
        bool request_sent;
        bool shuts_down;
    } cases[]{
        {"room for the ask", NEEDED, true, false},
        {"a byte short", NEEDED - 1, true, true},
        {"less than the base reserve, request refused", MIB, false, true},
        {"room again", NEEDED + MIB, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FreeSpace space{{{blocks_dir, c.blocks_free}}};
        request_sent = c.request_sent;
        requests = 0;
        LogCapture log;
        // Nothing well before the period is over.
        node->scheduler->AdvanceMockTime(std::chrono::seconds{240});
        std::promise<void> early;
        node->scheduler->ScheduleAfterDelay([&early] { early.set_value(); }, std::chrono::milliseconds{0});
        ASSERT_EQ(early.get_future().wait_for(test::EVENT_DEADLINE), std::future_status::ready);
        EXPECT_EQ(requests, 0);
        node->scheduler->AdvanceMockTime(std::chrono::seconds{60});
        std::promise<void> passed;
        node->scheduler->ScheduleAfterDelay([&passed] { passed.set_value(); }, std::chrono::milliseconds{0});
        ASSERT_EQ(passed.get_future().wait_for(test::EVENT_DEADLINE), std::future_status::ready);
        EXPECT_EQ(requests, c.shuts_down ? 1 : 0);
        EXPECT_EQ(log.Contains("Shutting down due to lack of disk space!"), c.shuts_down);
        EXPECT_EQ(log.Contains("Failed to send shutdown signal after disk space check"), c.shuts_down && !c.request_sent);
    }
    node->scheduler->Stop();
}

// The free-space check of start-up, on test network 4: the regression-test network assumes no
// block store size, so that its first start never warns.
TEST_F(ChainstateLoadTest, StartupDiskSpace)
{
    constexpr uint64_t MIB{1 << 20};
    constexpr uint64_t RESERVE{50 * MIB};
    constexpr uint64_t ASSUMED{11'000'000'000};
    struct Case {
        std::string name;
        std::map<std::string, std::string> options;
        //! The first load finds a tip from the future and the rebuild is accepted.
        bool failed_load;
        uint64_t data_free, blocks_free;
        bool started;
        std::string message; //!< the error, or the warning of a start; none when empty
    };
    const SelectedChain testnet4{ChainKind::TESTNET4};
    MakeGenesisChain();
    const fs::path data_dir{m_args.GetDataDirectory(true)};
    const fs::path blocks_dir{m_args.GetBlocksDirectory()};
    const auto may_not_fit{[&](int gb) {
        return "Disk space for " + QuotedPathForMessage(blocks_dir) + " may not accommodate the block files. Approximately " +
               std::to_string(gb) + " GB of data will be stored in this directory.";
    }};
    // In this order: a case that rebuilds leaves no tip for the failed load of a later one.
    const std::vector<Case> cases{
        {"first start with room", {}, false, RESERVE, RESERVE + ASSUMED, true, ""},
        {"first start a byte short", {}, false, RESERVE, RESERVE + ASSUMED - 1, true, may_not_fit(11)},
        {"data directory low", {}, false, RESERVE - 1, 0, false, "Error: Disk space is low for " + QuotedPathForMessage(data_dir)},
        {"blocks directory low", {}, false, RESERVE, RESERVE - 1, false,
         "Error: Disk space is low for " + QuotedPathForMessage(blocks_dir)},
        // 550 MiB is less than the assumed size; any part of a GB counts as one.
        {"pruned, with room for the target", {{"-prune", "550"}}, false, RESERVE, RESERVE + 550 * MIB, true, ""},
        {"pruned, a byte short of the target", {{"-prune", "550"}}, false, RESERVE, RESERVE + 550 * MIB - 1, true, may_not_fit(1)},
        {"rebuild after a failed load", {{"-reindex", "auto"}}, true, RESERVE, RESERVE, true, ""},
        {"-reindex", {{"-reindex", "1"}}, false, RESERVE, RESERVE, true, ""},
        {"-reindex-chainstate", {{"-reindex-chainstate", "1"}}, false, RESERVE, RESERVE, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_args.LockSettings([](common::Settings& settings) { settings.forced_values.clear(); });
        for (const auto& [name, value] : c.options) m_args.ForceSetOption(name, value);
        const int64_t genesis_time{CurrentChainParams().GenesisBlock().nTime};
        SetMockTime(std::chrono::seconds{c.failed_load ? genesis_time - 7201 : 0});
        auto node{NewContext()};
        {
            LogCapture log;
            ASSERT_TRUE(LoadChainstateWithRetry(*node, CACHES));
            EXPECT_EQ(log.Contains("Automatically running a reindex."), c.failed_load);
            ASSERT_LE(WITH_LOCK(cs_main, return node->chainman->ActiveHeight()), 1);
        }
        SetMockTime(std::chrono::seconds{0});
        UiRecorder ui;
        {
            const FreeSpace space{{{data_dir, c.data_free}, {blocks_dir, c.blocks_free}}};
            EXPECT_EQ(CheckStartupDiskSpace(*node), c.started);
        }
        EXPECT_EQ(ui.errors, c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    }
    m_args.LockSettings([](common::Settings& settings) { settings.forced_values.clear(); });
}
