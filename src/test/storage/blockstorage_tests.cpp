// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/blockstorage.h>

#include <common/args.h>
#include <consensus/validation.h>
#include <crypto/hex_base.h>
#include <crypto/sha256.h>
#include <hash.h>
#include <logging.h>
#include <streams.h>
#include <test/lib/files.h>
#include <test/lib/scratch_dir.h>
#include <test/storage/blockstorage_test_util.h>
#include <test/util/log_capture.h>
#include <txdb.h>
#include <undo.h>
#include <util/signalinterrupt.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using node::BlockfileType;
using node::BlockManager;
using node::BlockManagerTestAccess;

namespace {

// The stream-buffer iterators skip no whitespace, so binary data arrives unchanged. A file that
// cannot be opened gives an empty vector, not an error.
std::vector<unsigned char> ReadFileBytes(const fs::path& path)
{
    std::ifstream in{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
}

// Includes witness data, the same encoding the tests expect as the payload of a stored block
// record. The 8 header bytes in front of that payload are not part of the result.
std::vector<unsigned char> Serialized(const CBlock& block)
{
    DataStream ss;
    ss << TX_WITH_WITNESS(block);
    const auto* p = reinterpret_cast<const unsigned char*>(ss.data());
    return {p, p + ss.size()};
}

// Gives each test its own directory, chain parameters and notification sink. A test creates its
// manager as a local variable, so the manager is destroyed before the members its options refer
// to.
class BlockStorageTest : public ::testing::Test
{
protected:
    // Runs after the member initialisers, so `dir` is ready. The blocks directory has to exist
    // before Make(), because several tests plant files in it first.
    BlockStorageTest() { std::filesystem::create_directories(BlocksDir()); }

    fs::path BlocksDir() const { return dir / "blocks"; }

    // The method is const while the options need a mutable sink, hence the const_cast. The
    // database path lies inside the blocks directory, where a subdirectory makes the directory
    // count as used, so a random key depends on the key being chosen before that path is created.
    BlockManager::Options Options(bool blocks_xor = true, bool fast_prune = false, uint64_t prune = 0, bool wipe = false) const
    {
        return BlockManager::Options{
            .chainparams = *params,
            .blocks_xor = blocks_xor,
            .prune_target_bytes = prune,
            .prune_during_init_bytes = std::numeric_limits<uint64_t>::max(),
            .fast_prune = fast_prune,
            .blocks_dir = BlocksDir(),
            .notifications = const_cast<RecordingNotifications&>(notifications),
            .block_tree_db_params = DBParams{.path = BlocksDir() / "index", .cache_bytes = 1 << 20, .wipe_data = wipe},
        };
    }

    std::unique_ptr<BlockManager> Make(bool blocks_xor = true, bool fast_prune = false, uint64_t prune = 0, bool wipe = false)
    {
        return std::make_unique<BlockManager>(interrupt, Options(blocks_xor, fast_prune, prune, wipe));
    }

    /** The stored key, read straight from the file. */
    std::vector<unsigned char> StoredKey() const { return ReadFileBytes(BlocksDir() / "xor.dat"); }

    // Declared first and so destroyed last: the directory outlives the other members.
    ScratchDir dir;
    std::unique_ptr<const CChainParams> params{RegTestParams()};
    RecordingNotifications notifications;
    util::SignalInterrupt interrupt;
};

// ---------------------------------------------------------------------------------------------
// Options

TEST(BlockStorageOptionsTest, PruneSizes)
{
    // An empty `bytes` marks a size that must be rejected, with `error` as the expected text. For
    // accepted sizes `error` is null and is not read.
    struct Case {
        int64_t mib;
        std::optional<uint64_t> bytes;
        const char* error;
    };
    // The value 1 is exempt from the 550 MiB minimum and maps to the largest uint64_t. Other
    // accepted sizes are shifted by 20 bits: 550 gives 550 * 1048576 = 576716800. 2^44 MiB would
    // be 2^64 bytes, one more than fits, so it saturates one below the maximum and stays distinct
    // from the result for 1.
    const Case cases[]{
        {0, 0, nullptr},
        {1, std::numeric_limits<uint64_t>::max(), nullptr},
        {549, std::nullopt, "Prune configured below the minimum of 550 MiB.  Please use a higher number."},
        {550, 576716800, nullptr},
        {-5, std::nullopt, "Prune cannot be configured with a negative value."},
        {2000, uint64_t{2000} << 20, nullptr},
        // Too large for a byte count: saturates instead of wrapping to a small target.
        {int64_t{1} << 44, std::numeric_limits<uint64_t>::max() - 1, nullptr},
        {(int64_t{1} << 44) + 1000, std::numeric_limits<uint64_t>::max() - 1, nullptr},
        {(int64_t{1} << 44) - 1, ((uint64_t{1} << 44) - 1) << 20, nullptr},
    };
    for (const Case& c : cases) {
        const auto result = node::ParsePruneSize(c.mib, "Prune");
        if (c.bytes) {
            // ASSERT rather than EXPECT, because the next line dereferences the result, which
            // holds no value after an error.
            ASSERT_TRUE(result) << c.mib;
            EXPECT_EQ(*result, *c.bytes);
        } else {
            ASSERT_FALSE(result) << c.mib;
            EXPECT_EQ(util::ErrorString(result).original, c.error);
        }
    }
}

// Each block below parses its own ArgsManager into fresh options, so a value set for one scenario
// cannot leak into the next.
TEST(BlockStorageOptionsTest, ArgsApplied)
{
    const auto params = RegTestParams();
    RecordingNotifications notifications;
    // Builds the same starting options for each scenario; a difference seen afterwards comes from
    // the arguments.
    auto fresh = [&] {
        return BlockManager::Options{.chainparams = *params,
                                     .blocks_xor = true,
                                     .prune_target_bytes = 0,
                                     .prune_during_init_bytes = std::numeric_limits<uint64_t>::max(),
                                     .fast_prune = false,
                                     .blocks_dir = {},
                                     .notifications = notifications,
                                     .block_tree_db_params = {}};
    };
    {
        ArgsManager args;
        auto opts = fresh();
        // With no argument set, parsing succeeds and leaves the preset values as they were.
        ASSERT_TRUE(node::ApplyArgsManOptions(args, opts));
        EXPECT_TRUE(opts.blocks_xor);
        EXPECT_EQ(opts.prune_target_bytes, 0u);
        EXPECT_EQ(opts.prune_during_init_bytes, std::numeric_limits<uint64_t>::max());
        EXPECT_FALSE(opts.fast_prune);
    }
    // -pruneduringinit -1, 0 and 1 all leave the normal target in force.
    for (const char* value : {"-1", "0", "1"}) {
        ArgsManager args;
        args.ForceSetOption("-prune", "1000");
        args.ForceSetOption("-pruneduringinit", value);
        auto opts = fresh();
        ASSERT_TRUE(node::ApplyArgsManOptions(args, opts));
        EXPECT_EQ(opts.prune_target_bytes, uint64_t{1000} << 20);
        // The maximum stands for "no separate target during the initial phase", which is also the
        // preset value.
        EXPECT_EQ(opts.prune_during_init_bytes, std::numeric_limits<uint64_t>::max()) << value;
    }
    {
        ArgsManager args;
        args.ForceSetOption("-prune", "1000");
        args.ForceSetOption("-pruneduringinit", "2000");
        args.ForceSetOption("-blocksxor", "0");
        args.ForceSetOption("-fastprune", "1");
        args.ForceSetOption("-dbfilesize", "8");
        args.ForceSetOption("-forcecompactdb", "1");
        auto opts = fresh();
        ASSERT_TRUE(node::ApplyArgsManOptions(args, opts));
        // 2000 MiB replaces the preset maximum, and the value may differ from the 1000 MiB given
        // to -prune.
        EXPECT_EQ(opts.prune_during_init_bytes, uint64_t{2000} << 20);
        EXPECT_FALSE(opts.blocks_xor);
        EXPECT_TRUE(opts.fast_prune);
        // The option counts MiB: 8 becomes 8 * 1048576 = 8388608 bytes.
        EXPECT_EQ(opts.block_tree_db_params.options.max_file_size, uint64_t{8} << 20);
        EXPECT_TRUE(opts.block_tree_db_params.options.force_compact);
    }
    // The same size rules apply as for -prune, but the message starts with the option's own name.
    // -1 is accepted for this option, as shown above, so the negative case starts at -2.
    for (const auto& [value, message] : std::vector<std::pair<const char*, const char*>>{
             {"100", "-pruneduringinit configured below the minimum of 550 MiB.  Please use a higher number."},
             {"-2", "-pruneduringinit cannot be configured with a negative value."}}) {
        ArgsManager args;
        args.ForceSetOption("-pruneduringinit", value);
        auto opts = fresh();
        const auto result = node::ApplyArgsManOptions(args, opts);
        ASSERT_FALSE(result);
        EXPECT_EQ(util::ErrorString(result).original, message);
    }
    {
        // A -prune error stops before the later options are read.
        ArgsManager args;
        args.ForceSetOption("-prune", "549");
        args.ForceSetOption("-fastprune", "1");
        auto opts = fresh();
        const auto result = node::ApplyArgsManOptions(args, opts);
        ASSERT_FALSE(result);
        EXPECT_EQ(util::ErrorString(result).original, "Prune configured below the minimum of 550 MiB.  Please use a higher number.");
        // -fastprune was set to 1, so finding it still false shows that parsing ended at the bad
        // -prune value.
        EXPECT_FALSE(opts.fast_prune);
    }
}

// The heights and times are recorded out of order, so neither the first nor the last call holds
// both extremes: 300 is the highest and comes first, 5 is the lowest and comes second.
TEST(BlockFileInfoTest, RecordsAndEncoding)
{
    CBlockFileInfo info;
    info.RecordBlock(300, 1790957600);
    info.RecordBlock(5, 1790871200);
    info.RecordBlock(7, 1790900000);
    EXPECT_EQ(info.nBlockCount, 3u);
    EXPECT_EQ(info.nLowestHeight, 5u);
    EXPECT_EQ(info.nHighestHeight, 300u);
    EXPECT_EQ(info.nEarliestTime, 1790871200u);
    EXPECT_EQ(info.nLatestTime, 1790957600u);
    // A first block sets the lowest values even when they are above the zero defaults.
    CBlockFileInfo first;
    // Taking the minimum against the zero defaults would keep 0. The first block has to be
    // recognised by the block count, not by the stored lowest value.
    first.RecordBlock(10, 20);
    EXPECT_EQ(first.nLowestHeight, 10u);
    EXPECT_EQ(first.nEarliestTime, 20u);

    // The count is overwritten to keep the expected bytes simple. 128 is the smallest value that
    // needs two bytes as a VARINT, so the encoding covers both short and longer numbers.
    info.nBlockCount = 1;
    info.nDataBytes = 128;
    // Seven VARINTs (from test/models/serialize.py, a model of the encoding).
    DataStream ss;
    ss << info;
    EXPECT_EQ(HexStrOf(std::span<const std::byte>{ss.data(), ss.size()}), "0180000005812c85d4f98c2085d4feaf20");
    CBlockFileInfo back;
    ss >> back;
    // Compares the decoded fields too, which catches a reader and writer that disagree about the
    // field order.
    EXPECT_EQ(back, info);
}

// ---------------------------------------------------------------------------------------------
// xor.dat

TEST_F(BlockStorageTest, LeftoverTemporaryKeyFileKeepsDirectoryFresh)
{
    // A temporary file left by an interrupted start is not a sign of use. If it counted as one,
    // the directory would lose its chance of a random key.
    WriteFileBytes(BlocksDir() / ".xor.dat.tmp", {1, 2});
    const auto blockman = Make();
    EXPECT_NE(StoredKey(), std::vector<unsigned char>(8, 0));
    EXPECT_FALSE(fs::exists(BlocksDir() / ".xor.dat.tmp"));
}

// A directory that holds just a lock file still counts as fresh. The key checked here is read from
// disk rather than from the manager, so the test covers what a later start would load.
TEST_F(BlockStorageTest, FreshDirectoryGetsRandomKey)
{
    WriteFileBytes(BlocksDir() / ".lock", {});
    LogCapture log;
    const auto blockman = Make();
    const auto key = StoredKey();
    ASSERT_EQ(key.size(), 8u);
    EXPECT_NE(key, std::vector<unsigned char>(8, 0)); // 2^-64 chance of a false failure
    EXPECT_TRUE(static_cast<bool>(blockman->GetFileObfuscation()));
    // The log prints the key as hex in the byte order of the file, so the text can be compared
    // directly with xor.dat.
    EXPECT_TRUE(log.Contains("Using obfuscation key for blocksdir *.dat files (" + PathToUtf8String(BlocksDir()) + "): '" +
                             HexStrOf(std::span<const unsigned char>{key}) + "'"));
    // Nothing of the temporary file remains.
    EXPECT_FALSE(fs::exists(BlocksDir() / ".xor.dat.tmp"));
}

// Calls the key function directly, without building a manager, and checks both its result and the
// file it leaves. The outcome is written to disk even when keying is off, so later starts find a
// stored decision.
TEST_F(BlockStorageTest, KeyIsZeroForUsedOrDisabledDirectories)
{
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> prepare;
        bool blocks_xor;
    };
    const Case cases[]{
        {"existing block file", [](const fs::path& d) { WriteFileBytes(d / "blk00000.dat", {1, 2, 3}); }, true},
        {"a subdirectory", [](const fs::path& d) { std::filesystem::create_directory(d / "index"); }, true},
        {"disabled", [](const fs::path&) {}, false},
    };
    for (const Case& c : cases) {
        // Each case needs its own directory: a key stored by one case would be loaded by the next
        // and would hide that case's own condition.
        ScratchDir scratch;
        const fs::path blocks = scratch / "blocks";
        std::filesystem::create_directories(blocks);
        c.prepare(blocks);
        const Obfuscation key = node::InitBlocksdirXorKey(BlockManager::Options{
            .chainparams = *params, .blocks_xor = c.blocks_xor, .blocks_dir = blocks, .notifications = notifications, .block_tree_db_params = {}});
        EXPECT_FALSE(static_cast<bool>(key)) << c.what;
        EXPECT_EQ(ReadFileBytes(blocks / "xor.dat"), std::vector<unsigned char>(8, 0)) << c.what;
    }
}

// The steps build on one xor.dat, which is rewritten between them. Their order matters: the
// refusal to disable keying relies on the random-looking key stored by the first step.
TEST_F(BlockStorageTest, StoredKeyRules)
{
    // Varies just the keying switch; the directory stays the same, so the stored file is what the
    // calls disagree or agree about.
    const auto opts = [&](bool blocks_xor) {
        return BlockManager::Options{.chainparams = *params, .blocks_xor = blocks_xor, .blocks_dir = BlocksDir(), .notifications = notifications, .block_tree_db_params = {}};
    };
    // A stored key wins; only its first 8 bytes count.
    WriteFileBytes(BlocksDir() / "xor.dat", {1, 2, 3, 4, 5, 6, 7, 8, 9});
    // The file holds nine bytes and the expected key ends at 8, so the trailing 9 must be ignored.
    const std::array<std::byte, 8> expected{std::byte{1}, std::byte{2}, std::byte{3}, std::byte{4},
                                            std::byte{5}, std::byte{6}, std::byte{7}, std::byte{8}};
    EXPECT_EQ(node::InitBlocksdirXorKey(opts(true)), Obfuscation{expected});

    // A random key cannot be switched off.
    try {
        node::InitBlocksdirXorKey(opts(false));
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        // std::ios_base::failure also derives from std::runtime_error, so the handler alone would
        // accept a read failure. Comparing the full message shows that the refusal itself was
        // thrown.
        EXPECT_EQ(std::string{e.what()},
                  "The blocksdir XOR-key can not be disabled when a random key was already stored! Stored key: '0102030405060708', "
                  "stored path: '" + PathToUtf8String(BlocksDir() / "xor.dat") + "'.");
    }

    // A stored zero key is accepted either way.
    WriteFileBytes(BlocksDir() / "xor.dat", std::vector<unsigned char>(8, 0));
    EXPECT_FALSE(static_cast<bool>(node::InitBlocksdirXorKey(opts(false))));
    EXPECT_FALSE(static_cast<bool>(node::InitBlocksdirXorKey(opts(true))));

    // A short key file is unreadable.
    WriteFileBytes(BlocksDir() / "xor.dat", {1, 2, 3});
    // Three bytes cannot fill the 8-byte key. The read throws, so a truncated file is not padded
    // or replaced by a new key.
    EXPECT_THROW(node::InitBlocksdirXorKey(opts(true)), std::ios_base::failure);
}

// ---------------------------------------------------------------------------------------------
// Block and undo records

/** Reads a whole block file and undoes the key by absolute offset, independently of AutoFile. */
std::vector<unsigned char> PlainFile(const fs::path& path, const std::vector<unsigned char>& key)
{
    // The key repeats every 8 bytes counted from the start of the file, not of the record: byte 13
    // uses key[5]. `key` must therefore hold at least 8 bytes.
    std::vector<unsigned char> bytes = ReadFileBytes(path);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= key[i % 8];
    return bytes;
}

// The parameter says whether the directory uses a random key, so each TEST_P body runs once
// without and once with one. PlainFile lets both runs compare the same plain bytes.
class BlockRecordTest : public BlockStorageTest, public ::testing::WithParamInterface<bool>
{
};

// Writes a chain of eight blocks, then checks it three ways: the returned positions, the raw bytes
// on disk, and the manager's own readers. The last part compares the file statistics with offsets
// computed by the test.
TEST_P(BlockRecordTest, BlocksRoundTripAcrossFiles)
{
    const bool use_xor = GetParam();
    auto blockman = Make(use_xor, /*fast_prune=*/true);
    const auto key = StoredKey();
    EXPECT_EQ(key != std::vector<unsigned char>(8, 0), use_xor);

    // About 20 KiB per block: three fit in a 64 KiB fast-prune file.
    std::vector<CBlock> blocks;
    std::vector<FlatFilePos> positions;
    uint256 prev = params->GenesisBlock().GetHash();
    for (uint32_t i = 0; i < 8; ++i) {
        // The salt i + 1 runs from 1 to 8 and the padding makes a block slightly larger than 20000
        // bytes, so the fourth block of a file would pass 65536.
        blocks.push_back(MakeTestBlock(*params, prev, 20000, i + 1));
        prev = blocks.back().GetHash();
        LOCK(cs_main);
        positions.push_back(blockman->WriteBlock(blocks.back(), static_cast<int>(i + 1)));
        ASSERT_FALSE(positions.back().IsNull());
    }
    // Records follow each other from offset 0; every file stays below the limit.
    EXPECT_EQ(positions[0], (FlatFilePos{0, 8}));
    // Bytes used so far, by file number. A missing key starts at 0, which matches a new file that
    // begins with its first record.
    std::map<int, uint32_t> next_offset;
    for (size_t i = 0; i < blocks.size(); ++i) {
        // Adds the 8 bytes before the payload: 4 of network magic and 4 of length. A returned
        // position points at the payload, so the first block of a file sits at 8 and the next at
        // its record size plus 8.
        const uint32_t record = static_cast<uint32_t>(Serialized(blocks[i]).size()) + 8;
        EXPECT_EQ(positions[i].nPos, next_offset[positions[i].nFile] + 8);
        next_offset[positions[i].nFile] += record;
        EXPECT_LT(next_offset[positions[i].nFile], 65536u);
    }
    // Eight blocks at three per file occupy files 0, 1 and 2, so the test passes through two file
    // changes.
    EXPECT_GE(positions.back().nFile, 2);

    // Files left behind were truncated to their used size; the record layout is exact.
    for (const auto& [file, used] : next_offset) {
        // The current file has not been finalised, so its size on disk need not equal its used
        // bytes.
        if (file == positions.back().nFile) continue;
        const auto plain = PlainFile(blockman->BlockFilePath({file, 0}), key);
        EXPECT_EQ(plain.size(), used) << file;
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
        const auto plain = PlainFile(blockman->BlockFilePath(positions[i]), key);
        const auto payload = Serialized(blocks[i]);
        const size_t p = positions[i].nPos;
        // Must stop the test on failure: the comparisons below would otherwise read past the end
        // of `plain`.
        ASSERT_LE(p + payload.size(), plain.size());
        EXPECT_TRUE(std::equal(params->MessageStart().begin(), params->MessageStart().end(), plain.begin() + p - 8));
        // The length is little-endian: 20300 is stored as 4c 4f 00 00. The top byte is widened to
        // uint32_t before the shift, because a byte of 128 or more shifted by 24 would not fit a
        // signed int.
        const uint32_t len = plain[p - 4] | (plain[p - 3] << 8) | (plain[p - 2] << 16) | (uint32_t{plain[p - 1]} << 24);
        EXPECT_EQ(len, payload.size());
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), plain.begin() + p));

        CBlock read;
        ASSERT_TRUE(blockman->ReadBlock(read, positions[i], blocks[i].GetHash()));
        EXPECT_EQ(read.GetHash(), blocks[i].GetHash());
        EXPECT_EQ(Serialized(read), payload);
        std::vector<std::byte> raw;
        // The raw read returns the payload alone, without the 8 header bytes, and needs no
        // expected hash.
        ASSERT_TRUE(blockman->ReadRawBlock(raw, positions[i]));
        EXPECT_EQ(raw.size(), payload.size());
        EXPECT_EQ(std::memcmp(raw.data(), payload.data(), raw.size()), 0);
    }

    // The statistics count the records.
    const auto info = BlockManagerTestAccess::FileInfo(*blockman);
    uint32_t total_blocks{0};
    for (const auto& [file, used] : next_offset) {
        // The used size includes the record headers, and at() throws if the table has no entry for
        // a file that received blocks.
        EXPECT_EQ(info.at(static_cast<size_t>(file)).nDataBytes, used);
        total_blocks += info.at(static_cast<size_t>(file)).nBlockCount;
    }
    EXPECT_EQ(total_blocks, blocks.size());
    EXPECT_TRUE(notifications.FatalErrors().empty());
}

// Follows one undo record from writing to disk layout to reading, then breaks one input of its
// checksum at a time. The block index entry links these steps: it supplies the file number, the
// undo offset, the status flags and the parent whose hash enters the checksum.
TEST_P(BlockRecordTest, UndoRoundTripWithChecksum)
{
    const bool use_xor = GetParam();
    auto blockman = Make(use_xor);
    const auto key = StoredKey();

    CBlockIndex parent;
    const uint256 parent_hash{params->GenesisBlock().GetHash()};
    // Index entries hold a pointer to their hash, not the hash itself, so `parent_hash` and
    // `block_hash` must live as long as the entries.
    parent.phashBlock = &parent_hash;
    const CBlock block = MakeTestBlock(*params, parent_hash, 10, 1);
    const uint256 block_hash = block.GetHash();
    CBlockIndex index{block};
    index.phashBlock = &block_hash;
    index.pprev = &parent;
    index.nHeight = 1;

    CBlockUndo undo;
    // The undo data need not match the block, which holds just a coinbase: WriteBlockUndo gets the
    // index entry and not the block. Two entries with different heights and coinbase flags show
    // that these fields survive the round trip.
    undo.vtxundo.resize(2);
    undo.vtxundo[0].vprevout.emplace_back(CTxOut{5000, CScript{}}, 7, false);
    undo.vtxundo[1].vprevout.emplace_back(CTxOut{1, CScript{}}, 0, true);

    {
        LOCK(cs_main);
        const FlatFilePos pos = blockman->WriteBlock(block, 1);
        // Copies the block's position into the entry by hand. The file number has to be set before
        // the undo write, since undo data goes to the rev file with the same number as the block's
        // file.
        index.nFile = pos.nFile;
        index.nDataPos = pos.nPos;
        index.nStatus |= BLOCK_HAVE_DATA;
        BlockValidationState state;
        ASSERT_TRUE(blockman->WriteBlockUndo(undo, state, index));
        EXPECT_TRUE(state.IsValid());
        EXPECT_TRUE(index.nStatus & BLOCK_HAVE_UNDO);
        // Like a block position, this points past the 8 header bytes, so the first undo record of
        // a file has offset 8.
        EXPECT_EQ(index.nUndoPos, 8u);
        EXPECT_TRUE(BlockManagerTestAccess::DirtyEntries(*blockman).contains(&index));
        // A second write of the same undo data is skipped.
        ASSERT_TRUE(blockman->WriteBlockUndo(undo, state, index));
    }
    // The undo file holds exactly one record; the checksum is double SHA-256 of the parent's hash
    // and the payload.
    DataStream payload_stream;
    payload_stream << undo;
    std::vector<unsigned char> payload(reinterpret_cast<const unsigned char*>(payload_stream.data()),
                                       reinterpret_cast<const unsigned char*>(payload_stream.data()) + payload_stream.size());
    // The order is part of the format: first the 32 hash bytes as they lie in memory, not in the
    // reversed order of the printed hash, then the serialised undo data.
    std::vector<unsigned char> preimage(parent_hash.begin(), parent_hash.end());
    preimage.insert(preimage.end(), payload.begin(), payload.end());
    unsigned char first[32], checksum[32];
    Sha256Hasher().Write(preimage.data(), preimage.size()).Finalize(first);
    Sha256Hasher().Write(first, 32).Finalize(checksum);

    const fs::path undo_path = BlocksDir() / "rev00000.dat";
    auto plain = PlainFile(undo_path, key);
    // A lower bound rather than equality, because the file may still have pre-allocated space
    // after the record of 8 header bytes, payload and 32 checksum bytes.
    ASSERT_GE(plain.size(), 8 + payload.size() + 32);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), plain.begin() + 8));
    EXPECT_TRUE(std::equal(checksum, checksum + 32, plain.begin() + 8 + static_cast<long>(payload.size())));
    // Exactly one record's size, although WriteBlockUndo was called twice: a second append would
    // have doubled the count.
    EXPECT_EQ(BlockManagerTestAccess::FileInfo(*blockman).at(0).nUndoBytes, 8 + payload.size() + 32);

    CBlockUndo read;
    ASSERT_TRUE(blockman->ReadBlockUndo(read, index));
    ASSERT_EQ(read.vtxundo.size(), 2u);
    EXPECT_EQ(read.vtxundo[0].vprevout.at(0).out.nValue, 5000);
    EXPECT_EQ(read.vtxundo[0].vprevout.at(0).nHeight, 7u);
    EXPECT_TRUE(read.vtxundo[1].vprevout.at(0).fCoinBase);

    // Another parent hash, or a changed payload byte that still decodes, breaks the checksum.
    const uint256 other_parent{uint256::ONE};
    parent.phashBlock = &other_parent;
    {
        LogCapture log;
        EXPECT_FALSE(blockman->ReadBlockUndo(read, index));
        EXPECT_TRUE(log.Contains("ReadBlockUndo: Checksum mismatch at FlatFilePos(nFile=0, nPos=8)"));
    }
    // Restores the right parent first, so that the next mismatch can come from the changed byte
    // alone.
    parent.phashBlock = &parent_hash;
    // The amount of the first coin sits in the payload as a VARINT; bump its last byte.
    auto raw = ReadFileBytes(undo_path);
    const size_t amount_byte = 8 + 3;
    // The key is applied by XOR, so flipping a bit of the stored byte flips the same bit of the
    // plain byte. The change therefore works in both runs without undoing the key.
    raw[amount_byte] ^= 0x01;
    WriteFileBytes(undo_path, raw);
    {
        LogCapture log;
        EXPECT_FALSE(blockman->ReadBlockUndo(read, index));
        EXPECT_TRUE(log.Contains("Checksum mismatch"));
    }
    // Without undo data there is nothing to open.
    index.nStatus &= ~uint32_t{BLOCK_HAVE_UNDO};
    LogCapture log;
    EXPECT_FALSE(blockman->ReadBlockUndo(read, index));
    EXPECT_TRUE(log.Contains("OpenUndoFile failed for FlatFilePos(nFile=-1, nPos=0) while reading block undo"));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutKey, BlockRecordTest, ::testing::Bool());

// Sends wrong positions and a wrong hash to the readers and checks the log text, which tells the
// failure paths apart: the calls themselves just return false.
TEST_F(BlockStorageTest, ReadChecks)
{
    auto blockman = Make();
    const CBlock block = MakeTestBlock(*params, params->GenesisBlock().GetHash(), 100, 3);
    FlatFilePos pos;
    {
        LOCK(cs_main);
        pos = blockman->WriteBlock(block, 1);
    }
    CBlock read;
    std::vector<std::byte> raw;
    // A payload position below 8 leaves no room for the record header, and subtracting 8 from it
    // would wrap around. The two values are the ends of the refused range 0 to 7.
    for (const unsigned offset : {0u, 7u}) {
        LogCapture log;
        EXPECT_FALSE(blockman->ReadRawBlock(raw, FlatFilePos{0, offset}));
        EXPECT_TRUE(log.Contains("ReadRawBlock: OpenBlockFile failed for FlatFilePos(nFile=0, nPos=" + std::to_string(offset) + ")"));
    }
    {
        LogCapture log;
        // The record itself is intact and only the expected hash is wrong, so the mismatch is
        // found after decoding. The message gives the computed hash first and the expected one
        // second.
        EXPECT_FALSE(blockman->ReadBlock(read, pos, uint256::ONE));
        EXPECT_TRUE(log.Contains("GetHash() doesn't match index at FlatFilePos(nFile=0, nPos=8) while reading block (" +
                                 block.GetHash().ToString() + " != " + uint256::ONE.ToString() + ")"));
    }
    {
        // A position that does not start a record: the magic check names both values.
        LogCapture log;
        // Offset 9 passes the lower bound of 8 but makes the header read start at byte 1, one byte
        // into the real magic.
        EXPECT_FALSE(blockman->ReadRawBlock(raw, FlatFilePos{0, 9}));
        EXPECT_TRUE(log.Contains("ReadRawBlock: Block magic mismatch for FlatFilePos(nFile=0, nPos=9)"));
        EXPECT_TRUE(log.Contains("versus expected " + HexStrOf(std::span<const unsigned char>{params->MessageStart()})));
    }
    {
        // A position in a file that does not exist.
        LogCapture log;
        // Without an expected hash the block is still read through ReadRawBlock, as the name in
        // the logged message shows.
        EXPECT_FALSE(blockman->ReadBlock(read, FlatFilePos{5, 8}));
        EXPECT_TRUE(log.Contains("ReadRawBlock: OpenBlockFile failed for FlatFilePos(nFile=5, nPos=8)"));
    }
}

TEST_F(BlockStorageTest, RecordsAfterTheirFileWasDeletedGoToTheNewFile)
{
    // The file a record went to stays open for the next one; deleting it (pruning) must not leave
    // later records going to the deleted file.
    auto blockman = Make(/*blocks_xor=*/true);
    const CBlock first = MakeTestBlock(*params, params->GenesisBlock().GetHash(), 1000, 1);
    const CBlock second = MakeTestBlock(*params, first.GetHash(), 1000, 2);
    LOCK(cs_main);
    const FlatFilePos first_pos = blockman->WriteBlock(first, 1);
    ASSERT_FALSE(first_pos.IsNull());
    CBlock read;
    ASSERT_TRUE(blockman->ReadBlock(read, first_pos));
    EXPECT_EQ(read.GetHash(), first.GetHash());

    // Deletes the files of number 0 without retiring the number: the cursor stays there, so the
    // next small record is again given file 0.
    blockman->UnlinkPrunedFiles({0});
    ASSERT_FALSE(std::filesystem::exists(BlocksDir() / "blk00000.dat"));
    const FlatFilePos second_pos = blockman->WriteBlock(second, 2);
    ASSERT_FALSE(second_pos.IsNull());
    EXPECT_EQ(second_pos.nFile, 0);
    // A write through a handle to the deleted file could succeed and yet leave no file under this
    // name, so the name's existence is checked as well as the read below.
    EXPECT_TRUE(std::filesystem::exists(BlocksDir() / "blk00000.dat"));
    ASSERT_TRUE(blockman->ReadBlock(read, second_pos));
    EXPECT_EQ(read.GetHash(), second.GetHash());
}

// Uses reserved sizes instead of real blocks, so the numbers around the 64 KiB limit can be exact.
// Without a key or payload, the test looks at positions, statistics and file sizes alone.
TEST_F(BlockStorageTest, FilePositionsAndLimits)
{
    auto blockman = Make(/*blocks_xor=*/false, /*fast_prune=*/true);
    using A = BlockManagerTestAccess;
    // A 100,000-byte record fits in a file of its own; the next one moves on.
    EXPECT_EQ(A::FindNextBlockPos(*blockman, 100000, 1, 10), (FlatFilePos{0, 0}));
    // File 0 already exceeds the 65536-byte limit after one oversized record, so even 100 bytes go
    // to file 1.
    EXPECT_EQ(A::FindNextBlockPos(*blockman, 100, 2, 20), (FlatFilePos{1, 0}));
    // Used size plus record size reaching the limit moves to a new file; one byte less stays.
    EXPECT_EQ(A::FindNextBlockPos(*blockman, 65535 - 100 - 1, 3, 30), (FlatFilePos{1, 100}));
    // File 1 holds 100 + 65434 = 65534 bytes. Two more would make 65536, which reaches the limit,
    // so the record opens file 2.
    EXPECT_EQ(A::FindNextBlockPos(*blockman, 2, 4, 40), (FlatFilePos{2, 0}));
    const auto info = A::FileInfo(*blockman);
    ASSERT_EQ(info.size(), 3u);
    // The second and third reservations both went to file 1, so its height range is 2 to 3 and its
    // time range 20 to 30.
    EXPECT_EQ(info[1].nBlockCount, 2u);
    EXPECT_EQ(info[1].nLowestHeight, 2u);
    EXPECT_EQ(info[1].nHighestHeight, 3u);
    EXPECT_EQ(info[1].nEarliestTime, 20u);
    EXPECT_EQ(info[1].nLatestTime, 30u);
    EXPECT_EQ(info[1].nDataBytes, 65535u - 1);
    // Left files were truncated to their used size.
    EXPECT_EQ(std::filesystem::file_size(BlocksDir() / "blk00000.dat"), 100000u);
    EXPECT_EQ(std::filesystem::file_size(BlocksDir() / "blk00001.dat"), 65534u);

    EXPECT_TRUE(blockman->GetFileInfo(2).has_value());
    // The table has entries 0 to 2; a number past its end gives an empty result instead of an
    // error.
    EXPECT_FALSE(blockman->GetFileInfo(3).has_value());
    // Counts used bytes, not sizes on disk: file 2 adds the 2 bytes reserved in it, whatever space
    // was allocated for it.
    EXPECT_EQ(blockman->GetTotalFileUsage(), 100000u + 65534u + 2u);
    EXPECT_EQ(A::DirtyFiles(*blockman), (std::set<int>{0, 1, 2}));
}

/** Index entries of heights 0 to 3 (fast-prune files): blocks 1 and 2 in file 0, block 3 in file 1. */
struct TwoFileChain {
    // The entries point into this array and at each other. Copying or moving the struct would
    // leave those pointers aimed at the old object, so tests build it in place and keep it there.
    uint256 hashes[4];
    CBlockIndex entries[4];

    explicit TwoFileChain(BlockManager& blockman)
    {
        using A = BlockManagerTestAccess;
        for (int i = 0; i < 4; ++i) {
            hashes[i] = uint256::FromByte(static_cast<uint8_t>(i + 1));
            entries[i].phashBlock = &hashes[i];
            entries[i].nHeight = i;
            entries[i].pprev = i > 0 ? &entries[i - 1] : nullptr;
        }
        // Starts at 1, so entry 0 gets no space and serves just as the parent of block 1. Two
        // records make 60000 bytes and fit below 65536; the third would make 90000 and goes to
        // file 1.
        for (int i = 1; i < 4; ++i) {
            entries[i].nFile = A::FindNextBlockPos(blockman, 30000, static_cast<uint32_t>(i), static_cast<uint64_t>(i)).nFile;
        }
        // EXPECT is used because ASSERT returns from the function and does not compile in a
        // constructor. A failure here means the layout the tests rely on is wrong.
        EXPECT_EQ(entries[2].nFile, 0);
        EXPECT_EQ(entries[3].nFile, 1);
    }
};

TEST_F(BlockStorageTest, UndoFileFinalizedWithItsLastBlock)
{
    // Two blocks of file 0 get their undo data after the cursor moved to file 1.
    auto blockman = Make(/*blocks_xor=*/false, /*fast_prune=*/true);
    using A = BlockManagerTestAccess;
    // Reserves the space for the three blocks, which already moves the cursor to file 1 before the
    // first undo write.
    TwoFileChain chain{*blockman};
    CBlockIndex* const entries{chain.entries};

    CBlockUndo undo;
    undo.vtxundo.resize(1);
    undo.vtxundo[0].vprevout.emplace_back(CTxOut{5, CScript{}}, 1, false);
    LOCK(cs_main);
    BlockValidationState state;
    ASSERT_TRUE(blockman->WriteBlockUndo(undo, state, entries[1]));
    // Not the last block of file 0: the undo file keeps its pre-allocated megabyte.
    EXPECT_EQ(std::filesystem::file_size(BlocksDir() / "rev00000.dat"), 1u << 20);
    // Block 2 is the highest in file 0, so its undo data completes the file and the unused part of
    // the pre-allocated space is cut off.
    ASSERT_TRUE(blockman->WriteBlockUndo(undo, state, entries[2]));
    const uint32_t used = A::FileInfo(*blockman).at(0).nUndoBytes;
    EXPECT_EQ(std::filesystem::file_size(BlocksDir() / "rev00000.dat"), used);

    // In the current file the undo height follows the connected blocks.
    ASSERT_TRUE(blockman->WriteBlockUndo(undo, state, entries[3]));
    // Height 3 belongs to the file the cursor is in, so this write raises the cursor's undo
    // height; the two writes above went to a file already left.
    EXPECT_EQ(A::Cursor(*blockman, BlockfileType::NORMAL)->undo_height, 3);
}

TEST_F(BlockStorageTest, FlushCoversUndoWrittenToAnOlderFile)
{
    // The chain state is written right after this flush and then relies on the undo data of every
    // connected block, also of one whose file the cursor has left but that is not its file's last.
    auto blockman = Make(/*blocks_xor=*/false, /*fast_prune=*/true);
    TwoFileChain chain{*blockman};
    CBlockIndex* const entries{chain.entries};

    CBlockUndo undo;
    undo.vtxundo.resize(1);
    {
        LOCK(cs_main);
        BlockValidationState state;
        // Block 1 lies in file 0 while the cursor is in file 1, and block 2 still lacks its undo
        // data. The file is therefore neither current nor finalised.
        ASSERT_TRUE(blockman->WriteBlockUndo(undo, state, entries[1]));
    }
    // A file that cannot be committed shows whether the flush reaches it.
    std::filesystem::remove(BlocksDir() / "rev00000.dat");
    // A directory of the same name cannot be opened for writing, so a flush that reaches the undo
    // file has to fail visibly.
    std::filesystem::create_directory(BlocksDir() / "rev00000.dat");
    EXPECT_FALSE(blockman->FlushCurrentBlockFile(1));
    EXPECT_EQ(notifications.FlushErrors(),
              (std::vector<std::string>{"Flushing undo file to disk failed. This is likely the result of an I/O error."}));

    // Once flushed (here: once reported), the file is not visited again.
    std::filesystem::remove(BlocksDir() / "rev00000.dat");
    // The name is free again, so success alone would not prove that the file was skipped. The next
    // lines do: no file has reappeared and no second error was reported.
    EXPECT_TRUE(blockman->FlushCurrentBlockFile(1));
    EXPECT_FALSE(std::filesystem::exists(BlocksDir() / "rev00000.dat"));
    EXPECT_EQ(notifications.FlushErrors().size(), 1u);
}

// The reverse order of the finalising test above: here the undo data is written while its file is
// still current, and leaving the file is what triggers the truncation.
TEST_F(BlockStorageTest, LeavingFileFinalizesUndoWhenComplete)
{
    auto blockman = Make(/*blocks_xor=*/false, /*fast_prune=*/true);
    using A = BlockManagerTestAccess;
    uint256 hashes[3];
    CBlockIndex entries[3];
    for (int i = 0; i < 3; ++i) {
        hashes[i] = uint256::FromByte(static_cast<uint8_t>(i + 1));
        entries[i].phashBlock = &hashes[i];
        entries[i].nHeight = i;
        entries[i].pprev = i > 0 ? &entries[i - 1] : nullptr;
    }
    // TwoFileChain is not used because it would place the later block at once. Here block 2 must
    // get its space after the undo data of block 1 is written.
    entries[1].nFile = A::FindNextBlockPos(*blockman, 30000, 1, 1).nFile;
    CBlockUndo undo;
    undo.vtxundo.resize(1);
    {
        LOCK(cs_main);
        BlockValidationState state;
        ASSERT_TRUE(blockman->WriteBlockUndo(undo, state, entries[1]));
    }
    // The undo data of file 0's highest block is in: moving on finalises both files of number 0.
    A::FindNextBlockPos(*blockman, 40000, 2, 2);
    // 30000 + 40000 passes 65536, so the call above left file 0. Its undo file now has exactly the
    // recorded size, without pre-allocated space.
    EXPECT_EQ(std::filesystem::file_size(BlocksDir() / "rev00000.dat"), A::FileInfo(*blockman).at(0).nUndoBytes);
    EXPECT_EQ(std::filesystem::file_size(BlocksDir() / "blk00000.dat"), 30000u);
}

// Follows one kind of failure through three calls. Each reports it in its own way: a null
// position, an error state, or a false return together with flush notifications.
TEST_F(BlockStorageTest, FileFailuresAreReported)
{
    auto blockman = Make(/*blocks_xor=*/false);
    // Names taken by directories: neither file can be opened.
    std::filesystem::create_directory(BlocksDir() / "blk00000.dat");
    // The undo name is blocked before the block write too, but that write does not touch it: the
    // block failure below is the first fatal error recorded.
    std::filesystem::create_directory(BlocksDir() / "rev00000.dat");
    const CBlock block = MakeTestBlock(*params, params->GenesisBlock().GetHash(), 10, 1);
    {
        LogCapture log;
        LOCK(cs_main);
        // A null position is how WriteBlock signals failure; the caller learns the reason from the
        // log and the notification.
        EXPECT_TRUE(blockman->WriteBlock(block, 1).IsNull());
        EXPECT_TRUE(log.Contains("OpenBlockFile failed for FlatFilePos(nFile=0, nPos=0) while writing block"));
        ASSERT_EQ(notifications.FatalErrors(), (std::vector<std::string>{"Failed to write block."}));
    }
    {
        const uint256 parent_hash{uint256::ONE}, hash{uint256::FromByte(2)};
        CBlockIndex parent, index;
        parent.phashBlock = &parent_hash;
        index.phashBlock = &hash;
        index.pprev = &parent;
        index.nHeight = 1;
        // Selects the blocked rev00000.dat. The entry needs a parent as well, because the parent's
        // hash is part of the undo checksum.
        index.nFile = 0;
        LogCapture log;
        LOCK(cs_main);
        BlockValidationState state;
        EXPECT_FALSE(blockman->WriteBlockUndo(CBlockUndo{}, state, index));
        EXPECT_TRUE(log.Contains("OpenUndoFile failed for FlatFilePos(nFile=0, nPos=0) while writing block undo"));
        // An error state means that the node failed, which differs from judging the block invalid.
        EXPECT_TRUE(state.IsError());
        EXPECT_EQ(state.GetRejectReason(), "Failed to write undo data.");
        // The list still holds the block failure from the previous step, so the new message is
        // taken from its end.
        EXPECT_EQ(notifications.FatalErrors().back(), "Failed to write undo data.");
        // The flag must stay clear after a failure: with it set, later reads would look for a
        // record that was not written.
        EXPECT_FALSE(index.nStatus & BLOCK_HAVE_UNDO);
    }
    // Flushing the current file reports both failures to the node.
    EXPECT_FALSE(blockman->FlushCurrentBlockFile(1));
    EXPECT_EQ(notifications.FlushErrors(),
              (std::vector<std::string>{"Flushing block file to disk failed. This is likely the result of an I/O error.",
                                        "Flushing undo file to disk failed. This is likely the result of an I/O error."}));
}

// A volume whose free space cannot be read counts as full: taking the blocks directory away stands
// in for a full disk.
TEST_F(BlockStorageTest, FullDiskRefusesBlockSpace)
{
    auto blockman = Make(/*blocks_xor=*/false);
    // Has to follow the construction of the manager, which stores its key file in this directory.
    std::filesystem::remove_all(BlocksDir());
    const CBlock block = MakeTestBlock(*params, params->GenesisBlock().GetHash(), 10, 1);
    LogCapture log;
    LOCK(cs_main);
    EXPECT_TRUE(blockman->WriteBlock(block, 1).IsNull());
    // The exact list matters: running out of space is reported once, without the general "Failed
    // to write block." message after it.
    EXPECT_EQ(notifications.FatalErrors(), (std::vector<std::string>{"Disk space is too low!"}));
    EXPECT_TRUE(log.Contains("FindNextBlockPos failed for " + FlatFilePos{}.ToString() + " while writing block"));
}

// The block is written while the directory still exists, so the failure belongs to the undo data
// alone. Its result differs from a failed open: the space message becomes the reject reason and no
// undo file is opened.
TEST_F(BlockStorageTest, FullDiskRefusesUndoSpace)
{
    auto blockman = Make(/*blocks_xor=*/false);
    const CBlock block = MakeTestBlock(*params, params->GenesisBlock().GetHash(), 10, 1);
    const uint256 parent_hash{params->GenesisBlock().GetHash()}, hash{block.GetHash()};
    CBlockIndex parent, index;
    parent.phashBlock = &parent_hash;
    index.phashBlock = &hash;
    index.pprev = &parent;
    index.nHeight = 1;
    LOCK(cs_main);
    // Must succeed before the directory goes away, because its position supplies the file number
    // for the undo write.
    const FlatFilePos pos{blockman->WriteBlock(block, 1)};
    ASSERT_FALSE(pos.IsNull());
    index.nFile = pos.nFile;
    index.nDataPos = pos.nPos;
    index.nStatus |= BLOCK_HAVE_DATA;
    std::filesystem::remove_all(BlocksDir());
    LogCapture log;
    BlockValidationState state;
    EXPECT_FALSE(blockman->WriteBlockUndo(CBlockUndo{}, state, index));
    EXPECT_TRUE(state.IsError());
    EXPECT_EQ(state.GetRejectReason(), "Disk space is too low!");
    EXPECT_EQ(notifications.FatalErrors(), (std::vector<std::string>{"Disk space is too low!"}));
    EXPECT_TRUE(log.Contains("FindUndoPos failed for FlatFilePos(nFile=0, nPos=0) while writing block undo"));
    EXPECT_FALSE(index.nStatus & BLOCK_HAVE_UNDO);
}

// Covers the two cursors that exist once a snapshot height is set. Blocks below that height
// continue in the normal files, while those at or above it go to files of their own.
TEST_F(BlockStorageTest, AssumedCursorStartsAboveEveryFile)
{
    auto blockman = Make(/*blocks_xor=*/false, /*fast_prune=*/true);
    using A = BlockManagerTestAccess;
    // Puts a normal block into file 0 first, so the assumed cursor has an existing file number to
    // stay above.
    A::FindNextBlockPos(*blockman, 100, 1, 1);
    blockman->m_snapshot_height = 100;
    // Before any assumed block is stored, flushing at the tip above the base does nothing.
    EXPECT_FALSE(A::Cursor(*blockman, BlockfileType::ASSUMED).has_value());
    // Height 150 belongs to the assumed range, whose cursor is still empty. The flush reports
    // success, since having nothing to flush is not a failure.
    EXPECT_TRUE(blockman->FlushCurrentBlockFile(150));
    EXPECT_EQ(A::FindNextBlockPos(*blockman, 100, 100, 1), (FlatFilePos{1, 0}));
    // Height 5 is below the snapshot height and continues file 0 after its first 100 bytes,
    // although file 1 exists: the newest file is not shared between the cursors.
    EXPECT_EQ(A::FindNextBlockPos(*blockman, 100, 5, 1), (FlatFilePos{0, 100}));
    EXPECT_TRUE(blockman->FlushCurrentBlockFile(150));
    // The snapshot height itself is the first assumed height: 99 is normal, 100 is assumed.
    EXPECT_EQ(blockman->FileTypeForHeight(99), BlockfileType::NORMAL);
    EXPECT_EQ(blockman->FileTypeForHeight(100), BlockfileType::ASSUMED);
}

// Feeds the manager blocks whose positions are already known, so the statistics and the cursor
// must follow from the given position and the block's size, without new space being chosen.
TEST_F(BlockStorageTest, RecordBlockPosition)
{
    auto blockman = Make(/*blocks_xor=*/false);
    using A = BlockManagerTestAccess;
    const CBlock block = MakeTestBlock(*params, uint256::ONE, 300, 1);
    const uint64_t size = Serialized(block).size();
    blockman->RecordBlockPosition(block, 7, FlatFilePos{2, 1000});
    const auto info = A::FileInfo(*blockman);
    // Naming file 2 grows the table to three entries, leaving 0 and 1 in front of it.
    ASSERT_EQ(info.size(), 3u);
    // The used size is where the block ends: its offset 1000 plus its serialised size, with no
    // header bytes added because the offset already points past them.
    EXPECT_EQ(info[2].nDataBytes, 1000 + size);
    EXPECT_EQ(info[2].nBlockCount, 1u);
    EXPECT_EQ(info[2].nLowestHeight, 7u);
    EXPECT_EQ(A::Cursor(*blockman, BlockfileType::NORMAL)->file_num, 2);
    // A block found earlier in the file does not shrink the used size or move the cursor back.
    blockman->RecordBlockPosition(block, 3, FlatFilePos{1, 0});
    // The second call names file 1, below the cursor's file 2, so the cursor keeps the higher
    // number.
    EXPECT_EQ(A::Cursor(*blockman, BlockfileType::NORMAL)->file_num, 2);
    EXPECT_EQ(A::FileInfo(*blockman)[2].nDataBytes, 1000 + size);
}

// ---------------------------------------------------------------------------------------------
// Block index helpers

TEST(BlockIndexOrderTest, WorkOrderIsStrict)
{
    // One array gives the entries a known address order, which the last tie-break depends on:
    // entry 3 lies above entry 2. Entry 1 keeps the default sequence id, which is higher than the
    // 0 of entries 2 and 3.
    CBlockIndex entries[4];
    entries[0].nChainWork = arith_uint256{10};
    entries[1].nChainWork = arith_uint256{20};
    entries[2].nChainWork = arith_uint256{20};
    entries[2].nSequenceId = 0;
    entries[3].nChainWork = arith_uint256{20};
    entries[3].nSequenceId = 0;
    EXPECT_TRUE(node::CompareBlockIndexByWork(&entries[0], &entries[1]));
    EXPECT_FALSE(node::CompareBlockIndexByWork(&entries[1], &entries[0]));
    // Equal work: the later arrival (higher sequence id) sorts first.
    EXPECT_TRUE(node::CompareBlockIndexByWork(&entries[1], &entries[2]));
    // Equal work and id: the higher address sorts first; never both ways, never reflexive.
    EXPECT_TRUE(node::CompareBlockIndexByWork(&entries[3], &entries[2]));
    EXPECT_FALSE(node::CompareBlockIndexByWork(&entries[2], &entries[3]));
    EXPECT_FALSE(node::CompareBlockIndexByWork(&entries[2], &entries[2]));
    // The ascending order is 0, 1, 3, 2, so the best entry is at the end. If ties compared as
    // equivalent, the set would silently drop an entry.
    std::set<CBlockIndex*, node::CBlockIndexWorkComparator> ordered{&entries[0], &entries[1], &entries[2], &entries[3]};
    EXPECT_EQ(*ordered.rbegin(), &entries[2]);
    // The heights run against the work order: entry 0 has less work but the greater height, so
    // this comparison cannot be answered by work.
    entries[0].nHeight = 5;
    entries[1].nHeight = 3;
    EXPECT_TRUE(node::CompareBlockIndexByHeight(&entries[1], &entries[0]));
    EXPECT_FALSE(node::CompareBlockIndexByHeight(&entries[0], &entries[1]));
}

// Builds one small header chain and reuses it for several index helpers. Later checks depend on
// the state left by earlier ones, such as the data flags and the extra orphan entry, so steps
// cannot be reordered freely.
TEST_F(BlockStorageTest, HeadersIndexAndFirstBlock)
{
    auto blockman = Make(/*blocks_xor=*/false);
    LOCK(cs_main);
    CBlockIndex* best{nullptr};
    std::vector<CBlockIndex*> chain;
    uint256 prev = params->GenesisBlock().GetHash();
    // Genesis goes in first, so that the next header finds its parent in the index and gets height
    // 1. `best` is updated by these calls as more work is added.
    chain.push_back(blockman->AddHeaderToIndex(params->GenesisBlock(), best));
    for (uint32_t i = 1; i <= 5; ++i) {
        const CBlock block = MakeTestBlock(*params, prev, 0, i);
        prev = block.GetHash();
        chain.push_back(blockman->AddHeaderToIndex(block, best));
    }
    EXPECT_EQ(best, chain.back());
    for (size_t h = 0; h < chain.size(); ++h) {
        EXPECT_EQ(chain[h]->nHeight, static_cast<int>(h));
        EXPECT_EQ(chain[h]->nStatus & BLOCK_VALID_MASK, uint32_t{BLOCK_VALID_TREE});
        // The blocks share the genesis nBits and so have equal work. The total at height h is h +
        // 1 times one block's work: three times at height 2.
        EXPECT_EQ(chain[h]->nChainWork, BlockWork(*chain[h]) * arith_uint256{h + 1});
        EXPECT_EQ(*chain[h]->phashBlock, chain[h]->GetBlockHash());
    }
    EXPECT_EQ(blockman->LookupBlockIndex(prev), chain.back());
    EXPECT_EQ(blockman->LookupBlockIndex(uint256::ONE), nullptr);
    // Adding a known header returns it unchanged.
    EXPECT_EQ(blockman->AddHeaderToIndex(params->GenesisBlock(), best), chain[0]);
    // Six headers give six dirty entries; adding genesis a second time created nothing new.
    EXPECT_EQ(BlockManagerTestAccess::DirtyEntries(*blockman).size(), chain.size());

    // An orphan header: height 0, its own work, and still the best when its work is the highest.
    CBlockIndex* lone_best{nullptr};
    // No header with hash uint256::ONE was added, so the parent is unknown. A separate best
    // pointer starting at null is needed, since against `best` one block's work would lose to the
    // chain's six.
    CBlockIndex* orphan = blockman->AddHeaderToIndex(MakeTestBlock(*params, uint256::ONE, 0, 99), lone_best);
    EXPECT_EQ(orphan->nHeight, 0);
    EXPECT_EQ(orphan->pprev, nullptr);
    EXPECT_EQ(lone_best, orphan);

    // Data on heights 2..5: the walk stops at 2, or at a given lower block.
    for (size_t h = 2; h < chain.size(); ++h) chain[h]->nStatus |= BLOCK_HAVE_DATA;
    // Heights 0 and 1 lack the flag. Going back from 5 the walk passes 4 and 3 and returns 2, the
    // last entry that still has data.
    EXPECT_EQ(&blockman->GetFirstBlock(*chain[5], BLOCK_HAVE_DATA), chain[2]);
    EXPECT_EQ(&blockman->GetFirstBlock(*chain[5], BLOCK_HAVE_DATA, chain[4]), chain[4]);
    EXPECT_EQ(&blockman->GetFirstBlock(*chain[5], BLOCK_HAVE_DATA, chain[5]), chain[5]);
    EXPECT_TRUE(blockman->HasBlockDataDownTo(*chain[5], *chain[2]));
    // Both ends of the range count: block 1 has no data, so a range that reaches it fails, and so
    // does the one-block range below.
    EXPECT_FALSE(blockman->HasBlockDataDownTo(*chain[5], *chain[1]));
    EXPECT_TRUE(blockman->HasBlockDataDownTo(*chain[3], *chain[3]));
    EXPECT_FALSE(blockman->HasBlockDataDownTo(*chain[1], *chain[1]));
    for (CBlockIndex* e : chain) e->nStatus |= BLOCK_HAVE_DATA;
    // With data everywhere the walk ends at genesis, which has no parent to continue to.
    EXPECT_EQ(&blockman->GetFirstBlock(*chain[5], BLOCK_HAVE_DATA), chain[0]);

    // Recording an unlinked block twice leaves one pair.
    blockman->AddUnlinkedBlock(chain[3]);
    blockman->AddUnlinkedBlock(chain[3]);
    // Unlinked blocks are filed under their parent, so block 3 is counted under the entry of block
    // 2.
    EXPECT_EQ(blockman->m_unlinked_blocks.count(chain[2]), 1u);

    // The last known checkpoint is the highest one present.
    const std::map<int, uint256> checkpoints{{0, chain[0]->GetBlockHash()}, {3, chain[3]->GetBlockHash()}, {9, uint256::ONE}};
    // The checkpoint at height 9 has a hash missing from the index, so it is passed over in favour
    // of the one at height 3.
    EXPECT_EQ(blockman->FindLastKnownCheckpoint(checkpoints), chain[3]);
    EXPECT_EQ(blockman->FindLastKnownCheckpoint({}), nullptr);
    // The null hash gets no entry, so callers can pass a missing parent hash and receive a null
    // pointer.
    EXPECT_EQ(blockman->GetOrCreateIndexEntry(uint256{}), nullptr);
    // Six chain entries plus the orphan. The failed lookups above and the null hash have added
    // nothing.
    EXPECT_EQ(blockman->ListIndexEntries().size(), chain.size() + 1);
}

} // namespace
