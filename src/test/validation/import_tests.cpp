// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Import of raw block files built by hand: garbage, size bounds, truncation, children before
// their parents within and across files, interruption.

#include <test/util/log_capture.h>
#include <test/validation/active_chain_fixture.h>

#include <node/blockstorage.h>
#include <streams.h>
#include <util/fs.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <thread>
#include <map>
#include <string>
#include <vector>

namespace {

using test::ActiveChainTest;
using test::GenesisBlock;
using Bytes = std::vector<unsigned char>;

// Builds block files byte by byte and feeds them to the node's import code, then checks how many
// blocks were taken. The fixture makes three linked blocks without handing them to the node, so
// one that reaches the index came from a file. Record frames a block, WriteFile puts the joined
// bytes into the blocks directory, and LoadBlocksFile imports the file and reads the count back
// from the log. Loading only stores blocks, so a test that checks the height calls Activate
// afterwards, except where ImportBlocks does both.
class ImportTest : public ActiveChainTest
{
protected:
    ImportTest() { m_chain = Branch(GenesisBlock(m_builder), *Genesis(), 3, 0xa); }

    /** Marker, size field (the block's own size unless given) and the block. */
    Bytes Record(const CBlock& block, std::optional<uint32_t> size = std::nullopt)
    {
        DataStream body{};
        body << TX_WITH_WITNESS(block);
        Bytes out(m_builder.Params().MessageStart().begin(), m_builder.Params().MessageStart().end());
        const uint32_t n{size.value_or(static_cast<uint32_t>(body.size()))};
        // The size goes out lowest byte first: 300 (0x12c) becomes 2c 01 00 00.
        for (int i{0}; i < 4; ++i) out.push_back(static_cast<unsigned char>(n >> (8 * i)));
        const auto* p{reinterpret_cast<const unsigned char*>(body.data())};
        out.insert(out.end(), p, p + body.size());
        return out;
    }

    fs::path WriteFile(const std::string& name, const Bytes& bytes, const Obfuscation& obfuscation = {})
    {
        const fs::path path{m_builder.Chainman().m_blockman.GetOptions().blocks_dir / name.c_str()};
        AutoFile file{fsbridge::fopen(path, "wb"), obfuscation};
        file.write(std::as_bytes(std::span{bytes}));
        // Buffered bytes may reach the disk only on closing, so a failed write can first show
        // here.
        EXPECT_EQ(file.fclose(), 0);
        return path;
    }

    /** Imports like -loadblock; the count from the summary line, or -1 when none was logged. */
    int LoadBlocksFile(const fs::path& path)
    {
        LogCapture log;
        AutoFile file{fsbridge::fopen(path, "rb")};
        Chainman().LoadExternalBlockFile(file);
        // The import closes the file it is given.
        EXPECT_TRUE(file.IsNull());
        for (const std::string& line : log.Lines()) {
            const auto at{line.find("Loaded ")};
            if (at != std::string::npos && line.find(" blocks from external file in ") != std::string::npos) {
                // The number starts after the 7 characters of "Loaded ", and stoi stops at the
                // space behind it.
                return std::stoi(line.substr(at + 7));
            }
        }
        return -1;
    }

    int Activate()
    {
        BlockValidationState state;
        EXPECT_TRUE(Active().ActivateBestChain(state, nullptr));
        return m_builder.Tip()->nHeight;
    }

    // Heights 1 to 3: m_chain[i] is the block at height i + 1.
    std::vector<CBlock> m_chain;
};

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST_F(ImportTest, EmptyFileLoadsNothing)
{
    EXPECT_EQ(LoadBlocksFile(WriteFile("empty.dat", {})), 0);
}

TEST_F(ImportTest, GarbageAndFalseMarkersAreSkipped)
{
    const unsigned char first{m_builder.Params().MessageStart()[0]};
    // Holds runs that begin like a marker and break off. Its last byte is the marker's first byte,
    // directly before a real record, so the scan has to try again at the next byte after a false
    // start. At the end of the file the same byte is a marker that never completes.
    const Bytes garbage{Concat({Bytes{0x00, 0x13, first, first, 0x77, first}, Bytes(300, 0x5c), Bytes{first}})};
    const Bytes bytes{Concat({garbage, Record(m_chain[0]), garbage, Record(m_chain[1]), Record(m_chain[2]), garbage})};
    EXPECT_EQ(LoadBlocksFile(WriteFile("garbage.dat", bytes)), 3);
    EXPECT_EQ(Activate(), 3);
}

TEST_F(ImportTest, ImpossibleSizesAreIgnored)
{
    // 79 is one byte less than an 80-byte header, and 4,000,001 is one more than the largest
    // serialized block.
    const Bytes bytes{Concat({Record(m_chain[0], 79), Record(m_chain[0], 4'000'001), Record(m_chain[0])})};
    EXPECT_EQ(LoadBlocksFile(WriteFile("sizes.dat", bytes)), 1);
    EXPECT_EQ(Activate(), 1);
}

TEST_F(ImportTest, LargerSizeFieldStillReadsTheBlock)
{
    // Record's length already includes the 8 bytes of marker and size, so the field claims 48
    // bytes more than the block has. That extent covers the 40 zeros and the next record's marker
    // and size field. Resuming at the declared end would miss the second block; a count of 2 needs
    // the scan to go on from where the first block really ends.
    const Bytes first{Record(m_chain[0], static_cast<uint32_t>(Record(m_chain[0]).size() + 40))};
    const Bytes bytes{Concat({first, Bytes(40, 0x00), Record(m_chain[1])})};
    EXPECT_EQ(LoadBlocksFile(WriteFile("larger.dat", bytes)), 2);
}

TEST_F(ImportTest, TruncatedLastBlockIsSkipped)
{
    Bytes last{Record(m_chain[1])};
    // The size field still declares the full block, so reading runs into the end of the file 10
    // bytes early.
    last.resize(last.size() - 10);
    EXPECT_EQ(LoadBlocksFile(WriteFile("truncated.dat", Concat({Record(m_chain[0]), last}))), 1);
    EXPECT_EQ(Activate(), 1);
}

TEST_F(ImportTest, DamagedCopiesBeforeTheGoodOneDoNotCostTheBlock)
{
    // The 8 subtracted below is the marker and size field, which leaves the block's length; the
    // further 10 puts the declared end inside the block.
    const Bytes good{Record(m_chain[1])};
    // Cut short by its size field: the block cannot be read within its declared extent.
    const Bytes cut{Record(m_chain[1], static_cast<uint32_t>(good.size() - 8 - 10))};
    // Header intact, transactions overwritten: a mutated copy whose hash is the real block's.
    DataStream header{};
    header << static_cast<const CBlockHeader&>(m_chain[1]);
    Bytes zeroed{good};
    // Skips the marker, the size field and the header, so zeros replace the transaction count and
    // all that follows while the record keeps its length.
    std::fill(zeroed.begin() + 8 + static_cast<std::ptrdiff_t>(header.size()), zeroed.end(), 0x00);
    const Bytes bytes{Concat({Record(m_chain[0]), cut, zeroed, good, Record(m_chain[2])})};
    EXPECT_EQ(LoadBlocksFile(WriteFile("damaged.dat", bytes)), 3);
    // The zeroed copy shares its hash with the real block at height 2. A failure mark left by it
    // would stick to that index entry and stop the good copy and its child from connecting.
    for (const CBlock& block : m_chain) {
        EXPECT_TRUE(Status(block) & BLOCK_HAVE_DATA);
        EXPECT_FALSE(Status(block) & BLOCK_FAILED_MASK);
    }
    EXPECT_EQ(Activate(), 3);
}

TEST_F(ImportTest, ReadingStartsAtTheFilesPosition)
{
    // The read buffer is sized to what is left of the file from where the reader stands; the
    // garbage before that position is never seen.
    const Bytes lead(1000, m_builder.Params().MessageStart()[0]);
    const fs::path path{WriteFile("offset.dat", Concat({lead, Record(m_chain[0]), Record(m_chain[1])}))};
    LogCapture log;
    AutoFile file{fsbridge::fopen(path, "rb")};
    // The file is opened here rather than by LoadBlocksFile, which would start reading at byte 0.
    file.seek(static_cast<int64_t>(lead.size()), SEEK_SET);
    Chainman().LoadExternalBlockFile(file);
    EXPECT_TRUE(log.Contains("Loaded 2 blocks from external file in "));
    EXPECT_EQ(Activate(), 2);
}

TEST_F(ImportTest, FileWithoutALengthIsReadWhole)
{
    // A pipe cannot be measured: the import reads it through the full buffer.
    const fs::path path{m_builder.Chainman().m_blockman.GetOptions().blocks_dir / "pipe"};
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const Bytes bytes{Concat({Record(m_chain[0]), Record(m_chain[1]), Record(m_chain[2])})};
    // Opening a pipe blocks until its other end is opened too, so writing from the importing
    // thread would hang. Closing it in the writer gives the import its end of file.
    std::thread writer{[&] {
        FILE* out{std::fopen(path.c_str(), "wb")};
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
        EXPECT_EQ(std::fclose(out), 0);
    }};
    const int loaded{LoadBlocksFile(path)};
    writer.join();
    EXPECT_EQ(loaded, 3);
    EXPECT_EQ(Activate(), 3);
}

TEST_F(ImportTest, LoadedChildBeforeItsParentIsDropped)
{
    const fs::path child{WriteFile("child.dat", Record(m_chain[1]))};
    const fs::path parent{WriteFile("parent.dat", Record(m_chain[0]))};
    // No map is passed for blocks with unknown parents, so height 2 is forgotten and stays absent
    // after its parent loads. It would have to be imported again.
    EXPECT_EQ(LoadBlocksFile(child), 0);
    EXPECT_EQ(LoadBlocksFile(parent), 1);
    EXPECT_EQ(Activate(), 1);
}

TEST_F(ImportTest, ReindexRemembersChildrenAcrossFilesUntilTheParentArrives)
{
    const Obfuscation& obfuscation{Chainman().m_blockman.GetFileObfuscation()};
    // The node's own block files: children of block 1 in the first, block 1 in the second.
    WriteFile("blk00001.dat", Concat({Record(m_chain[2]), Record(m_chain[1])}), obfuscation);
    WriteFile("blk00002.dat", Record(m_chain[0]), obfuscation);
    std::multimap<uint256, FlatFilePos> waiting;
    // The number selects the matching blk file, and the order matters: both children have to be
    // waiting before the file with height 1 is read. That block then releases height 2, which in
    // turn releases height 3.
    for (int n : {1, 2}) {
        FlatFilePos pos{n, 0};
        AutoFile file{Chainman().m_blockman.OpenBlockFile(pos, /*read_only=*/true)};
        ASSERT_FALSE(file.IsNull());
        Chainman().LoadExternalBlockFile(file, &pos, &waiting);
        if (n == 1) {
            EXPECT_EQ(waiting.size(), 2u);
        }
    }
    EXPECT_TRUE(waiting.empty());
    for (const CBlock& block : m_chain) EXPECT_TRUE(Status(block) & BLOCK_HAVE_DATA);
    // The block is indexed where it already lies, in file 1, and not written again to another
    // file.
    EXPECT_EQ(Lookup(m_chain[2])->nFile, 1);
    EXPECT_EQ(Activate(), 3);
}

TEST_F(ImportTest, BlockStorageImportLoadsTheFileAndActivatesTheChain)
{
    const fs::path path{WriteFile("load.dat", Concat({Record(m_chain[0]), Record(m_chain[1]), Record(m_chain[2])}))};
    // This call activates the chain itself, so the tip is checked without Activate.
    node::ImportBlocks(Chainman().Storage(), {path});
    EXPECT_EQ(m_builder.Tip()->GetBlockHash(), m_chain[2].GetHash());
}

TEST_F(ImportTest, InterruptStopsWithoutSummary)
{
    const fs::path path{WriteFile("blocks.dat", Record(m_chain[0]))};
    auto& interrupt{const_cast<util::SignalInterrupt&>(Chainman().m_interrupt)};
    ASSERT_TRUE(interrupt.Trigger());
    // -1 means no summary was logged, unlike the 0 of an import that finishes without finding a
    // block.
    EXPECT_EQ(LoadBlocksFile(path), -1);
    ASSERT_TRUE(interrupt.Reset());
    EXPECT_EQ(Lookup(m_chain[0]), nullptr);
}

} // namespace
