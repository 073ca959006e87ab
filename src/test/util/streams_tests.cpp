// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <streams.h>
#include <test/lib/hex.h>
#include <test/lib/scratch_dir.h>
#include <test/util/log_capture.h>
#include <util/fs.h>
#include <util/fs_helpers.h>
#include <util/obfuscation.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Bytes = std::vector<std::byte>;

// Copies by length, so a NUL inside the text is kept as data.
Bytes FromText(const std::string& text)
{
    Bytes out(text.size());
    std::memcpy(out.data(), text.data(), text.size());
    return out;
}

Bytes Sequence(size_t n, unsigned start = 0)
{
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<std::byte>((start + i) & 0xff);
    return out;
}

// The eight bytes differ, so a key applied at the wrong phase gives other output. Byte 3 is zero,
// so data at file positions 3, 11, 19 and so on is stored unchanged.
const Bytes KEY = HexStdBytes("5a13c700ff813e66");

Obfuscation TestKey()
{
    return Obfuscation{std::span<const std::byte, 8>{KEY.data(), 8}};
}

/** Byte at absolute position pos stored under the key: plain XOR key[pos mod 8]. */
Bytes Obfuscated(const Bytes& plain, size_t pos)
{
    Bytes out(plain);
    // The key index follows the absolute position, not the index in the buffer: with pos 5 the
    // first byte takes KEY[5] and the fourth wraps to KEY[0].
    for (size_t i = 0; i < out.size(); ++i) out[i] ^= KEY[(pos + i) % 8];
    return out;
}

// Reads without a key, so callers see the bytes as stored. A writer must have closed its stream
// first, or part of the data may still sit in its buffer.
Bytes RawFileBytes(const fs::path& p)
{
    auto [ok, content] = ReadBinaryFile(p);
    EXPECT_TRUE(ok);
    return FromText(content);
}

/** Expects the call to throw a StreamFailure (a std::ios_base::failure) with exactly the text. */
void ExpectFailure(const std::function<void()>& fn, const std::string& text)
{
    // An exception of another type is not caught here and reaches the test framework, which fails
    // the test.
    try {
        fn();
        ADD_FAILURE() << "no exception, expected: " << text;
    } catch (const std::ios_base::failure& e) {
        EXPECT_EQ(std::string(e.what()), text);
    }
}

/** A C stream over callbacks, for failures that real files do not produce on demand. */
struct CookieBehaviour {
    bool seek_cur_fails{false};
    bool close_fails{false};
    off64_t pos{0}; //!< the stream is 1000 bytes long
};

// The FILE keeps b as its cookie and the callbacks use it up to and including close, so the
// CookieBehaviour must outlive the stream. Reads report end of file, and writes claim full success
// without storing anything.
FILE* CookieFile(CookieBehaviour* b)
{
    cookie_io_functions_t io{};
    io.read = [](void*, char*, size_t) -> ssize_t { return 0; };
    io.write = [](void*, const char*, size_t size) -> ssize_t { return static_cast<ssize_t>(size); };
    io.seek = [](void* cookie, off64_t* offset, int whence) -> int {
        auto* b = static_cast<CookieBehaviour*>(cookie);
        if (whence == SEEK_CUR && b->seek_cur_fails) {
            errno = ESPIPE;
            return -1;
        }
        // The new position is the base for whence plus the offset: SEEK_END with 5 gives 1000 + 5
        // = 1005. It also goes back through offset, which is how the C library learns the result.
        b->pos = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? b->pos : 1000) + *offset;
        *offset = b->pos;
        return 0;
    };
    io.close = [](void* cookie) -> int {
        if (static_cast<CookieBehaviour*>(cookie)->close_fails) {
            errno = EIO;
            return -1;
        }
        return 0;
    };
    return fopencookie(b, "r+", io);
}

} // namespace

TEST(ObfuscationTest, XorByKeyOffset)
{
    // Expected values from Python: bytes(d ^ key[(off + i) % 8] for i, d in enumerate(data)).
    const Bytes data = Sequence(21, 0x10);
    // Offsets 0 and 8 share one result because the key repeats every 8 bytes. At offset 3 the
    // first byte is 10 ^ 00 = 10 and the second 11 ^ ff = ee; at 13 the key starts at 13 % 8 = 5,
    // giving 10 ^ 81 = 91.
    const std::vector<std::pair<size_t, std::string>> cases{
        {0, "4a02d513eb942871420add1be39c20797a32e523db"},
        {3, "10ee932d724f05d018e69b257a470dd820dea31d42"},
        {7, "764b01d414ea97297e4309dc1ce29f21467b31e424"},
        {8, "4a02d513eb942871420add1be39c20797a32e523db"},
        {13, "912f744907d216e899277c410fda1ee0a11f447937"},
    };
    const Obfuscation obfuscation = TestKey();
    EXPECT_TRUE(obfuscation);
    for (const auto& [offset, hex] : cases) {
        const Bytes expected = HexStdBytes(hex);
        // The lengths lie on both sides of the 8-byte key: 21 is two full keys and 5 bytes.
        for (const size_t len : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{21}}) {
            Bytes buf(data.begin(), data.begin() + len);
            obfuscation(buf, offset);
            EXPECT_EQ(buf, Bytes(expected.begin(), expected.begin() + len)) << "offset " << offset << " len " << len;
        }
        // Applying it twice restores the data.
        Bytes buf = data;
        obfuscation(buf, offset);
        obfuscation(buf, offset);
        EXPECT_EQ(buf, data);
    }
    // Handling a span in pieces gives the same result as in one go.
    Bytes whole = Sequence(1000);
    Bytes pieces = whole;
    obfuscation(whole, 5);
    // Pieces of 37 bytes shift the key phase by 37 % 8 = 5 from one to the next, and 1000 = 27 *
    // 37 + 1 leaves a last piece of one byte. Each call gets 5 + pos, the offset its first byte
    // had in the single pass.
    for (size_t pos = 0; pos < pieces.size(); pos += 37) {
        const size_t n = std::min<size_t>(37, pieces.size() - pos);
        obfuscation(std::span{pieces}.subspan(pos, n), 5 + pos);
    }
    EXPECT_EQ(whole, pieces);
    EXPECT_EQ(whole, Obfuscated(Sequence(1000), 5));
}

TEST(ObfuscationTest, ZeroKeyAndKeyBytes)
{
    const Obfuscation none;
    EXPECT_FALSE(none);
    Bytes buf = Sequence(20);
    none(buf, 3);
    EXPECT_EQ(buf, Sequence(20));

    const Obfuscation key = TestKey();
    const Obfuscation::KeyBytes bytes = key.GetKeyBytes();
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), KEY);
    EXPECT_EQ(Obfuscation{bytes}, key);
    EXPECT_FALSE(Obfuscation{Obfuscation::KeyBytes{}});
    // One non-zero byte anywhere turns it on.
    Obfuscation::KeyBytes last{};
    // The last byte is the one set, so a zero check that stopped short of all eight bytes would
    // fail here.
    last[7] = std::byte{1};
    EXPECT_TRUE(Obfuscation{last});
}

TEST(AutoFileTest, ObfuscatedFileLayout)
{
    // Declared before the files, so it is destroyed after them and the directory goes once they
    // are closed.
    ScratchDir dir;
    const fs::path p = dir / "blk00000.dat";
    const Bytes text = FromText("Vessaro obfuscated data!");
    {
        AutoFile file{fsbridge::fopen(p, "wb"), TestKey()};
        Bytes caller = text;
        file.write(caller);
        EXPECT_EQ(caller, text); // the caller's bytes stay as they were
        // Moves 77 bytes past the end at 24; the write there ends at 101 + 24 = 125. The key phase
        // must follow the seek: 101 % 8 = 5, so the first stored byte is 'V', 56 ^ 81 = d7.
        file.seek(101, SEEK_SET);
        file.write(text);
        EXPECT_EQ(file.tell(), 125);
        EXPECT_EQ(file.fclose(), 0);
    }
    const Bytes raw = RawFileBytes(p);
    ASSERT_EQ(raw.size(), 125u);
    // From Python, as in XorByKeyOffset, at file positions 0 and 101.
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 24), HexStdBytes("0c76b4739ef351463571a1758ce25f123f77e7649ef55f47"));
    EXPECT_EQ(Bytes(raw.begin() + 101, raw.end()), HexStdBytes("d75b152972b56fdfee5c002f60a4618be45a463e72b361de"));
    EXPECT_EQ(Bytes(raw.begin() + 24, raw.begin() + 101), Bytes(77)); // the gap is a hole of zeros

    AutoFile in{fsbridge::fopen(p, "rb"), TestKey()};
    Bytes got(24);
    in.read(got);
    EXPECT_EQ(got, text);
    in.seek(101, SEEK_SET);
    Bytes part(10);
    in.read(part);
    EXPECT_EQ(part, Bytes(text.begin(), text.begin() + 10));
    // Skipped bytes must still move the key phase: the position goes from 111 to 115, and the next
    // ten bytes decode from there up to 125.
    in.ignore(4);
    in.read(part);
    EXPECT_EQ(part, Bytes(text.begin() + 14, text.end()));
    EXPECT_EQ(in.tell(), 125);
}

TEST(AutoFileTest, LargeWritesAndReads)
{
    ScratchDir dir;
    const fs::path p = dir / "rev00000.dat";
    const Bytes data = Sequence(10000, 7); // more than the 4096-byte scratch buffer
    {
        AutoFile file{fsbridge::fopen(p, "wb"), TestKey()};
        // Three bytes first put the large write at position 3, off a key boundary.
        file.write(Sequence(3));
        file.write(data);
        EXPECT_EQ(file.tell(), 10003);
        EXPECT_EQ(file.fclose(), 0);
    }
    const Bytes raw = RawFileBytes(p);
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + 3), Obfuscated(Sequence(3), 0));
    EXPECT_EQ(Bytes(raw.begin() + 3, raw.end()), Obfuscated(data, 3));

    AutoFile in{fsbridge::fopen(p, "rb"), TestKey()};
    in.ignore(5000); // more than one chunk
    EXPECT_EQ(in.tell(), 5000);
    Bytes rest(5003);
    in.read(rest);
    // File position 5000 is index 4997 of data because of the three leading bytes; 10003 - 5000
    // leaves the 5003 bytes read here.
    EXPECT_EQ(rest, Bytes(data.begin() + 4997, data.end()));
}

TEST(AutoFileTest, WriteBufferObfuscatesInPlace)
{
    ScratchDir dir;
    const fs::path p = dir / "file";
    AutoFile file{fsbridge::fopen(p, "wb"), TestKey()};
    file.write(Sequence(5));
    Bytes buf = Sequence(11, 100);
    file.write_buffer(buf);
    // Unlike write, write_buffer works in the caller's memory and leaves buf holding the stored
    // form, keyed from position 5 after the first write.
    EXPECT_EQ(buf, Obfuscated(Sequence(11, 100), 5));
    ASSERT_EQ(file.fclose(), 0);
    const Bytes raw = RawFileBytes(p);
    EXPECT_EQ(Bytes(raw.begin() + 5, raw.end()), buf);
}

TEST(AutoFileTest, PlainFileAndPositions)
{
    ScratchDir dir;
    const fs::path p = dir / "plain";
    AutoFile file{fsbridge::fopen(p, "wb+")};
    EXPECT_FALSE(file.IsNull());
    EXPECT_EQ(file.tell(), 0);
    file.write(FromText("0123456789"));
    EXPECT_EQ(file.tell(), 10);
    Bytes buf = FromText("abc");
    file.write_buffer(buf);
    EXPECT_EQ(buf, FromText("abc")); // no key: nothing to change
    // 13 - 5 = 8. A seek is also what C requires between writing and reading on an update stream.
    file.seek(-5, SEEK_CUR);
    EXPECT_EQ(file.tell(), 8);
    Bytes two(2);
    file.read(two);
    EXPECT_EQ(two, FromText("89"));
    file.seek(0, SEEK_END);
    EXPECT_EQ(file.tell(), 13);
    file.seek(2, SEEK_SET);
    EXPECT_EQ(file.tell(), 2);

    // A short raw read returns what there is and moves the position by it.
    Bytes big(100);
    EXPECT_EQ(file.ReadRaw(big), 11u);
    EXPECT_EQ(Bytes(big.begin(), big.begin() + 11), FromText("23456789abc"));
    EXPECT_EQ(file.tell(), 13);

    EXPECT_TRUE(file.Commit());
    EXPECT_TRUE(file.TruncateTo(4));
    EXPECT_EQ(fs::file_size(p), 4u);
    EXPECT_FALSE(file.LowerIoPriority());
    EXPECT_EQ(file.fclose(), 0);
    EXPECT_TRUE(file.IsNull());
    // Closing a closed file again succeeds and does nothing, while Commit on it reports failure.
    EXPECT_EQ(file.fclose(), 0);
    EXPECT_FALSE(file.Commit());
}

TEST(AutoFileTest, ReadAndIgnorePastEnd)
{
    ScratchDir dir;
    const fs::path p = dir / "ten";
    {
        AutoFile file{fsbridge::fopen(p, "wb")};
        file.write(Sequence(10));
    }
    for (const bool keyed : {false, true}) {
        AutoFile file{fsbridge::fopen(p, "rb"), keyed ? TestKey() : Obfuscation{}};
        Bytes buf(16);
        // Ten of the sixteen bytes exist; they are consumed before the throw, which leaves the
        // position at 10.
        ExpectFailure([&] { file.read(buf); }, "AutoFile::read: end of file");
        EXPECT_EQ(file.tell(), 10);

        file.seek(4, SEEK_SET);
        ExpectFailure([&] { file.ignore(7); }, "AutoFile::ignore: end of file");
        // The position follows what was actually consumed.
        EXPECT_EQ(file.tell(), 10);
        file.seek(0, SEEK_SET);
        file.ignore(0);
        // Skipping exactly to the end is not an error; only going past it is.
        file.ignore(10);
        EXPECT_EQ(file.tell(), 10);
    }
}

TEST(AutoFileTest, StreamErrors)
{
    ScratchDir dir;
    const fs::path p = dir / "file";
    {
        AutoFile file{fsbridge::fopen(p, "wb")};
        file.write(Sequence(10));
    }
    for (const bool keyed : {false, true}) {
        const Obfuscation key = keyed ? TestKey() : Obfuscation{};
        // Append mode makes the stream write-only without truncating, so the ten bytes are still
        // there for the reader below and for the second pass.
        AutoFile wo{fsbridge::fopen(p, "ab"), key};
        Bytes buf(4);
        ExpectFailure([&] { wo.read(buf); }, "AutoFile::read: fread failed");
        ExpectFailure([&] { wo.ignore(4); }, "AutoFile::ignore: fread failed");

        AutoFile ro{fsbridge::fopen(p, "rb"), key};
        // With a key, write goes through write_buffer, so the failure carries that method's name.
        ExpectFailure([&] { ro.write(Sequence(4)); },
                      keyed ? "AutoFile::write_buffer: write failed" : "AutoFile::write: write failed");
        ExpectFailure([&] { ro.write_buffer(buf); }, "AutoFile::write_buffer: write failed");
        ExpectFailure([&] { ro.seek(-1, SEEK_SET); }, "AutoFile::seek: fseek failed");
        Bytes all(20);
        EXPECT_EQ(ro.ReadRaw(all), 10u); // sets the end-of-file indicator
        // The same bad seek as before now gives another message: a failed fseek leaves the
        // end-of-file indicator set, and that is what gets reported. This check must therefore
        // follow the short read.
        ExpectFailure([&] { ro.seek(-1, SEEK_SET); }, "AutoFile::seek: end of file");
    }
}

TEST(AutoFileTest, NullHandle)
{
    for (const bool keyed : {false, true}) {
        AutoFile file{nullptr, keyed ? TestKey() : Obfuscation{}};
        EXPECT_TRUE(file.IsNull());
        Bytes buf(4);
        ExpectFailure([&] { file.read(buf); }, "AutoFile::read: file handle is nullptr");
        ExpectFailure([&] { file.ReadRaw(buf); }, "AutoFile::read: file handle is nullptr");
        ExpectFailure([&] { file.ignore(1); }, "AutoFile::ignore: file handle is nullptr");
        ExpectFailure([&] { file.write(buf); }, "AutoFile::write: file handle is nullptr");
        ExpectFailure([&] { file.write_buffer(buf); }, "AutoFile::write_buffer: file handle is nullptr");
        ExpectFailure([&] { file.seek(0, SEEK_SET); }, "AutoFile::seek: file handle is nullptr");
        // A null handle has no position, so tell gives its general message for that. The calls
        // below answer with false instead of throwing, and fclose counts a null handle as closed.
        ExpectFailure([&] { file.tell(); }, "AutoFile::tell: position unknown");
        EXPECT_FALSE(file.Commit());
        EXPECT_FALSE(file.TruncateTo(0));
        EXPECT_FALSE(file.LowerIoPriority());
        EXPECT_EQ(file.fclose(), 0);
    }
}

TEST(AutoFileTest, UnknownPosition)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "abcdefgh", 8), 8);
    // With the write end closed, a read from the drained pipe returns end of file instead of
    // waiting.
    close(fds[1]);

    // Without a key a pipe reads fine, but its position is unknown.
    {
        // Works on a duplicate descriptor, since closing this stream must leave fds[0] open for
        // the keyed one below, which then owns it.
        AutoFile plain{fdopen(dup(fds[0]), "rb")};
        ExpectFailure([&] { plain.tell(); }, "AutoFile::tell: position unknown");
        Bytes two(2);
        plain.read(two);
        EXPECT_EQ(two, FromText("ab"));
        plain.ignore(1);
        ExpectFailure([&] { plain.seek(1, SEEK_CUR); }, "AutoFile::seek: fseek failed");
    }
    // With a key the bytes cannot be decoded: they are consumed, and the read fails.
    {
        AutoFile keyed{fdopen(fds[0], "rb"), TestKey()};
        Bytes two(2);
        ExpectFailure([&] { keyed.read(two); }, "AutoFile::read: position unknown");
        ExpectFailure([&] { keyed.ReadRaw(two); }, "AutoFile::read: position unknown");
    }

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    {
        AutoFile keyed{fdopen(out[1], "wb"), TestKey()};
        Bytes buf = Sequence(4);
        // The position is checked before any byte is changed or sent, so buf is intact afterwards
        // and the pipe stays empty.
        ExpectFailure([&] { keyed.write(buf); }, "AutoFile::write_buffer: obfuscation position unknown");
        ExpectFailure([&] { keyed.write_buffer(buf); }, "AutoFile::write_buffer: obfuscation position unknown");
        EXPECT_EQ(buf, Sequence(4));
        AutoFile plain{fdopen(dup(out[1]), "wb")};
        plain.write(FromText("xyz"));
        // The three bytes may sit in the stdio buffer until this close flushes them into the pipe.
        EXPECT_EQ(plain.fclose(), 0);
    }
    char got[4] = {};
    // Four bytes are asked for and three arrive, so the failed keyed writes left nothing behind.
    EXPECT_EQ(read(out[0], got, sizeof(got)), 3);
    EXPECT_EQ(std::string(got, 3), "xyz");
    close(out[0]);
}

TEST(AutoFileTest, PositionFromLibraryAfterSeek)
{
    CookieBehaviour b;
    AutoFile file{CookieFile(&b)};
    EXPECT_EQ(file.tell(), 0);
    file.seek(5, SEEK_END);
    EXPECT_EQ(file.tell(), 1005);

    // A stream that can move but not tell where it is.
    CookieBehaviour blind{.seek_cur_fails = true};
    AutoFile cookie{CookieFile(&blind)};
    ExpectFailure([&] { cookie.tell(); }, "AutoFile::tell: position unknown");
    // The move itself succeeds, but the new position must then be read back and cannot be, so it
    // stays unknown.
    ExpectFailure([&] { cookie.seek(5, SEEK_END); }, "AutoFile::seek: ftell failed");
    ExpectFailure([&] { cookie.tell(); }, "AutoFile::tell: position unknown");
}

TEST(AutoFileTest, FailedCloseIsLogged)
{
    LogCapture log;
    CookieBehaviour b{.close_fails = true};
    {
        // Closed by the destructor, which cannot return the error and so logs it.
        AutoFile file{CookieFile(&b)};
    }
    EXPECT_TRUE(log.Contains("Failed to close file: Input/output error (5)"));

    CookieBehaviour b2{.close_fails = true};
    AutoFile file{CookieFile(&b2)};
    // An explicit close returns the error to the caller and still drops the handle, so the
    // destructor does not close a second time.
    EXPECT_NE(file.fclose(), 0);
    EXPECT_TRUE(file.IsNull());
}

TEST(AppendBufferTest, HoldsWhatADataStreamHoldsAcrossGrowthAndClear)
{
    // Fields of every fixed width and longer runs, past the initial capacity more than once.
    const auto fill = [](auto& stream, int round) {
        // The fixed fields take 1 + 2 + 4 + 8 = 15 bytes per step, so 300 steps write 4500 bytes
        // even before the runs are counted, more than the largest initial capacity. The lengths i
        // % 40 and i % 3 include empty runs.
        for (int i = 0; i < 300; ++i) {
            stream << static_cast<uint8_t>(i + round) << static_cast<uint16_t>(i * 7) << static_cast<uint32_t>(i * 65537)
                   << static_cast<uint64_t>(i) * 0x0102030405060708ULL << std::vector<unsigned char>(i % 40, 0x5a)
                   << std::string(i % 3, 'x');
        }
    };
    for (const size_t capacity : {size_t{0}, size_t{3}, size_t{4096}}) {
        AppendBuffer buffer{capacity};
        for (int round = 0; round < 3; ++round) {
            // Each round starts afresh on the memory the last one grew.
            buffer.Clear();
            EXPECT_TRUE(buffer.Bytes().empty());
            DataStream expected{};
            // The round number goes into the first field of each step, so bytes left over from the
            // previous round would show as a mismatch.
            fill(expected, round);
            fill(buffer, round);
            buffer.write({});
            ASSERT_EQ(buffer.Bytes().size(), expected.size()) << capacity << " " << round;
            EXPECT_TRUE(std::ranges::equal(buffer.Bytes(), std::span{expected})) << capacity << " " << round;
        }
    }
}
