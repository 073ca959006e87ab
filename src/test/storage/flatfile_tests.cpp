// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <flatfile.h>

#include <crypto/hex_base.h>
#include <logging.h>
#include <streams.h>
#include <test/lib/scratch_dir.h>
#include <test/util/log_capture.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

uint64_t FileSize(const fs::path& p) { return std::filesystem::file_size(p); }

// Returns void because ASSERT_EQ needs a void function. A short write ends this helper only, and
// the calling test goes on.
void WriteBytes(FILE* file, size_t n)
{
    const std::vector<unsigned char> data(n, 0xAB);
    ASSERT_EQ(std::fwrite(data.data(), 1, n, file), n);
}

TEST(FlatFileTest, FileNames)
{
    const FlatFileSeq seq{"/blocks", "blk", 16 << 20};
    // Names are only built here, so /blocks need not exist. The offset plays no part in the name,
    // as the next case shows with 123.
    EXPECT_EQ(seq.FileName({0, 0}), fs::path{"/blocks/blk00000.dat"});
    EXPECT_EQ(seq.FileName({42, 123}), fs::path{"/blocks/blk00042.dat"});
    EXPECT_EQ(seq.FileName({99999, 0}), fs::path{"/blocks/blk99999.dat"});
    // Five digits are a minimum width: larger numbers make the name longer and are not cut.
    EXPECT_EQ(seq.FileName({100000, 0}), fs::path{"/blocks/blk100000.dat"});
    EXPECT_EQ(FlatFileSeq("/idx", "fltr", 1 << 20).FileName({7, 0}), fs::path{"/idx/fltr00007.dat"});
}

TEST(FlatFileTest, ZeroChunkSizeIsRefused)
{
    try {
        FlatFileSeq seq{"/blocks", "blk", 0};
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "chunk_size must be positive");
    }
}

TEST(FlatFileTest, PositionText)
{
    EXPECT_EQ(FlatFilePos().ToString(), "FlatFilePos(nFile=-1, nPos=0)");
    EXPECT_EQ(FlatFilePos(3, 4096).ToString(), "FlatFilePos(nFile=3, nPos=4096)");
    // A position is null by its file number of -1. File 0 at offset 0 is a real position, the very
    // start of the first file.
    EXPECT_TRUE(FlatFilePos().IsNull());
    EXPECT_FALSE(FlatFilePos(0, 0).IsNull());
}

TEST(FlatFileTest, PositionEncoding)
{
    // VARINT of the file number, then of the offset (values from test/models/serialize.py).
    struct Case {
        FlatFilePos pos;
        const char* hex;
    };
    // Each byte carries 7 bits, and a set top bit means that more follow, with 1 added before the
    // next shift. For 128 the bytes are 80 00: 0 becomes 1, and 1 * 128 + 0 = 128.
    for (const Case& c : {Case{{1, 128}, "018000"}, Case{{0, 16777216}, "0086feff00"}, Case{{127, 0}, "7f00"}}) {
        DataStream ss;
        ss << c.pos;
        EXPECT_EQ(HexStrOf(std::span<const std::byte>{ss.data(), ss.size()}), c.hex);
        FlatFilePos back;
        ss >> back;
        EXPECT_EQ(back, c.pos);
    }
    // A file number above the signed 32-bit range does not decode.
    const std::vector<unsigned char> too_large{HexToBytes("86fefeff0000")};
    DataStream bad;
    bad.write(std::as_bytes(std::span{too_large}));
    FlatFilePos pos;
    try {
        bad >> pos;
        FAIL() << "no exception";
    } catch (const std::ios_base::failure& e) {
        EXPECT_NE(std::string{e.what()}.find("ReadVarInt(): size too large"), std::string::npos);
    }
}

TEST(FlatFileTest, OpenRules)
{
    ScratchDir dir;
    // Two directory levels that do not exist yet, so the opens below show which mode creates them.
    const FlatFileSeq seq{dir / "nested" / "blocks", "blk", 1 << 20};
    LogCapture log;

    // A null position is refused quietly, without touching the disk or the log.
    EXPECT_EQ(seq.Open(FlatFilePos{}), nullptr);
    EXPECT_TRUE(log.Lines().empty());

    // Reading never creates: a missing file gives a null pointer and a log line with its path.
    EXPECT_EQ(seq.Open({0, 0}, /*read_only=*/true), nullptr);
    EXPECT_TRUE(log.Contains("Unable to open file " + PathToUtf8String(seq.FileName({0, 0}))));

    // Writable opens create the file and its directories.
    FILE* file = seq.Open({0, 0});
    ASSERT_NE(file, nullptr);
    WriteBytes(file, 100);
    EXPECT_EQ(std::fclose(file), 0);
    EXPECT_EQ(FileSize(seq.FileName({0, 0})), 100u);

    // An open at an offset is positioned there.
    file = seq.Open({0, 60}, /*read_only=*/true);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::ftell(file), 60);
    EXPECT_EQ(std::fclose(file), 0);
}

TEST(FlatFileTest, AllocateInWholeChunks)
{
    ScratchDir dir;
    constexpr uint64_t CHUNK{16777216};
    const FlatFileSeq seq{dir.path(), "blk", CHUNK};
    // Starts out true to show that Allocate clears the flag on success.
    bool out_of_space{true};

    EXPECT_EQ(seq.Allocate({0, 0}, 0, out_of_space), 0u);
    EXPECT_FALSE(out_of_space);
    // A request for zero bytes does not even create the file.
    EXPECT_FALSE(fs::exists(seq.FileName({0, 0})));

    // 1000 bytes round up to one whole chunk of 16,777,216.
    EXPECT_EQ(seq.Allocate({0, 0}, 1000, out_of_space), CHUNK);
    EXPECT_FALSE(out_of_space);
    EXPECT_EQ(FileSize(seq.FileName({0, 0})), CHUNK);

    // Offset 100 plus 100 bytes ends at 200, inside the chunk already allocated, so nothing is
    // added.
    EXPECT_EQ(seq.Allocate({0, 100}, 100, out_of_space), 0u);
    EXPECT_EQ(FileSize(seq.FileName({0, 0})), CHUNK);

    // The pre-allocation message is logged at debug level, so the category has to be enabled at
    // that level before the call.
    GlobalLogger().EnableCategory(VXLog::VALIDATION);
    GlobalLogger().SetCategoryLogLevel(VXLog::VALIDATION, VXLog::Level::Debug);
    {
        LogCapture log;
        // The position is the end of the first chunk, so a single further byte needs a second one:
        // 2 * 16,777,216 = 0x2000000, the figure in the log line.
        EXPECT_EQ(seq.Allocate({0, static_cast<unsigned>(CHUNK)}, 1, out_of_space), CHUNK);
        EXPECT_TRUE(log.Contains("Pre-allocating up to position 0x2000000 in blk00000.dat"));
    }
    GlobalLogger().DisableCategory(VXLog::VALIDATION);
    EXPECT_EQ(FileSize(seq.FileName({0, 0})), 2 * CHUNK);
}

TEST(FlatFileTest, AllocateWithoutRoomReportsOutOfSpace)
{
    ScratchDir dir;
    const FlatFileSeq seq{dir.path(), "rev", 1 << 20};
    // Starts out false, the opposite of the test above, so that the true below must come from
    // Allocate.
    bool out_of_space{false};
    // No volume has an exabyte free.
    EXPECT_EQ(seq.Allocate({3, 0}, size_t{1} << 60, out_of_space), 0u);
    EXPECT_TRUE(out_of_space);
    // The space check comes before the file is created, so a refused request leaves nothing
    // behind.
    EXPECT_FALSE(fs::exists(seq.FileName({3, 0})));
}

TEST(FlatFileTest, FlushFinalizeTruncates)
{
    ScratchDir dir;
    const FlatFileSeq seq{dir.path(), "blk", 16384};
    bool out_of_space;
    FILE* file = seq.Open({1, 0});
    ASSERT_NE(file, nullptr);
    WriteBytes(file, 1000);
    ASSERT_EQ(std::fclose(file), 0);
    // The result counts chunks from the given position, here 0, so it is a full 16,384 although
    // 1000 bytes were already in the file.
    ASSERT_EQ(seq.Allocate({1, 0}, 1001, out_of_space), 16384u);
    ASSERT_EQ(FileSize(seq.FileName({1, 0})), 16384u);

    // Without finalize the pre-allocated tail stays, since more data may still be written there.
    EXPECT_TRUE(seq.Flush({1, 1000}, /*finalize=*/false));
    EXPECT_EQ(FileSize(seq.FileName({1, 0})), 16384u);
    // Finalizing cuts the file at the position's offset, so the offset must be the end of the real
    // data.
    EXPECT_TRUE(seq.Flush({1, 1000}, /*finalize=*/true));
    EXPECT_EQ(FileSize(seq.FileName({1, 0})), 1000u);

    // A file that cannot be opened (its name is taken by a directory) fails the flush.
    std::filesystem::create_directory(seq.FileName({2, 0}));
    LogCapture log;
    EXPECT_FALSE(seq.Flush({2, 0}));
    EXPECT_TRUE(log.Contains("Flush: failed to open file 2"));
}

TEST(FlatFileTest, FlushFailsWhenTheDirectoryCannotBeSynced)
{
    ScratchDir dir;
    const FlatFileSeq seq{dir.path(), "blk", 16384};
    FILE* file = seq.Open({0, 0});
    ASSERT_NE(file, nullptr);
    WriteBytes(file, 10);
    ASSERT_EQ(std::fclose(file), 0);

    LogCapture log;
    // Room for exactly one more descriptor: the block file opens, its directory does not, so the
    // directory entry cannot be synced (this also holds when running as root).
    const int lowest_free{::dup(0)};
    ASSERT_GE(lowest_free, 0);
    ASSERT_EQ(::close(lowest_free), 0);
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old_limit), 0);
    rlimit tight{old_limit};
    // The limit is one above the highest number allowed. If 5 is the lowest free descriptor, the
    // limit becomes 6, so 5 can be opened and a second descriptor cannot.
    tight.rlim_cur = static_cast<rlim_t>(lowest_free) + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // The result is only stored here, so that the limit is lifted again before any check can fail
    // or need a descriptor of its own.
    const bool flushed{seq.Flush({0, 10}, /*finalize=*/true)};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old_limit), 0);

    EXPECT_FALSE(flushed);
    EXPECT_TRUE(log.Contains("Flush: failed to commit directory of file 0"));
    // The file itself was still truncated and committed.
    EXPECT_EQ(FileSize(seq.FileName({0, 0})), 10u);
    // The same call succeeds once descriptors are available, so the failed flush left the file in
    // a state that can be flushed again.
    EXPECT_TRUE(seq.Flush({0, 10}, /*finalize=*/true));
}

} // namespace
