// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <streams.h>

#include <test/primitives/stream_test_util.h>
#include <util/obfuscation.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <vector>

#include <unistd.h>

namespace {

std::vector<std::byte> Sequence(size_t n, unsigned start = 0)
{
    std::vector<std::byte> out(n);
    // Values wrap at 256, so offset 261 of Sequence(300) holds 5 again. Tests that look for a byte
    // by its value depend on this.
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<std::byte>((start + i) & 0xff);
    return out;
}

/** An anonymous temporary file holding the bytes, positioned at its start. */
std::FILE* FileWith(const std::vector<std::byte>& content)
{
    std::FILE* f = std::tmpfile();
    if (f == nullptr) throw std::runtime_error("tmpfile failed");
    // An empty vector may have a null data(), so nothing is written for it and the file stays
    // empty.
    if (!content.empty() && std::fwrite(content.data(), 1, content.size(), f) != content.size()) {
        throw std::runtime_error("fwrite failed");
    }
    // Without this the first read would start behind the content just written. A C stream also
    // needs a positioning call between a write and a read.
    std::rewind(f);
    return f;
}

std::vector<std::byte> Read(BufferedFile& f, size_t n)
{
    std::vector<std::byte> out(n);
    // The size of the vector sets the length of the read. Running out of data shows up as an
    // exception, not as a shorter vector.
    f.read(out);
    return out;
}

std::vector<std::byte> Slice(const std::vector<std::byte>& v, size_t from, size_t n)
{
    // The range is half open, and from + n must not exceed v.size(), since the iterator arithmetic
    // is unchecked. Iterator offsets are signed, hence the casts.
    return {v.begin() + static_cast<std::ptrdiff_t>(from), v.begin() + static_cast<std::ptrdiff_t>(from + n)};
}

// All eight bytes differ, so applying the key at a wrong offset modulo 8 changes the result and
// the comparison fails.
constexpr std::array<unsigned char, 8> KEY_BYTES{0x5a, 0x13, 0xc7, 0x00, 0xff, 0x81, 0x3e, 0x66};
const Obfuscation KEY{std::as_bytes(std::span{KEY_BYTES})};

TEST(BufferedFileTest, RewindWithinTheGuarantee)
{
    const auto content = Sequence(10);
    AutoFile file{FileWith(content)};
    // The buffer holds 8 bytes, 4 of them guaranteed for going back. The file has 10, so reading
    // it through must overwrite the oldest bytes.
    BufferedFile bf{file, 8, 4};
    EXPECT_EQ(Read(bf, 6), Slice(content, 0, 6));
    EXPECT_EQ(bf.GetPosition(), 6U);
    // From 6 back to 2 is exactly the 4 guaranteed bytes.
    EXPECT_TRUE(bf.SetPosition(2));
    EXPECT_EQ(Read(bf, 8), Slice(content, 2, 8));
    EXPECT_TRUE(bf.AtEnd()); // the last refill came up short, so the file reported its end
    std::vector<std::byte> one(1);
    ExpectIoFailure([&] { bf.read(one); }, "BufferedFile::Fill: end of file");
    EXPECT_TRUE(bf.AtEnd());

    // Positions outside the buffered window are clamped to it.
    EXPECT_FALSE(bf.SetPosition(1));
    EXPECT_EQ(bf.GetPosition(), 2U); // 10 bytes read - buffer size 8
    EXPECT_FALSE(bf.SetPosition(50));
    // A refused SetPosition still moves: 50 lies beyond the 10 bytes taken from the file, so the
    // position stops at 10.
    EXPECT_EQ(bf.GetPosition(), 10U);
}

TEST(BufferedFileTest, ReadLimit)
{
    const auto content = Sequence(10);
    AutoFile file{FileWith(content)};
    BufferedFile bf{file, 8, 4};
    EXPECT_TRUE(bf.SetReadLimit(5));
    std::vector<std::byte> six(6);
    // The limit is an absolute position. Six bytes from 0 would end at 6, past 5, and the read is
    // refused before it consumes anything.
    ExpectIoFailure([&] { bf.read(six); }, "Attempt to position past buffer limit");
    EXPECT_EQ(bf.GetPosition(), 0U);
    EXPECT_EQ(Read(bf, 5), Slice(content, 0, 5));
    std::vector<std::byte> one(1);
    ExpectIoFailure([&] { bf.read(one); }, "Attempt to position past buffer limit");
    EXPECT_FALSE(bf.SetReadLimit(4)); // below the read position: refused, limit unchanged
    // Fails as before, which shows that the limit of 5 survived the refused call.
    ExpectIoFailure([&] { bf.read(one); }, "Attempt to position past buffer limit");
    // Without an argument the limit is lifted, and bytes 5 to 9 become readable.
    EXPECT_TRUE(bf.SetReadLimit());
    EXPECT_EQ(Read(bf, 5), Slice(content, 5, 5));
}

TEST(BufferedFileTest, SkipForwardAndSeekToByte)
{
    // With 300 bytes the value 0xf0 occurs only at 240, while 0x05 occurs at 5 and again at 261.
    const auto content = Sequence(300);
    AutoFile file{FileWith(content)};
    BufferedFile bf{file, 64, 16};
    // The argument is the absolute position to reach, not a distance. 100 is more than the 64-byte
    // buffer holds, so the skip has to refill on its way.
    bf.SkipForward(100);
    EXPECT_EQ(bf.GetPosition(), 100U);
    EXPECT_EQ(Read(bf, 1), Slice(content, 100, 1));

    bf.SeekToByte(0xf0); // byte 240, several refills away
    EXPECT_EQ(bf.GetPosition(), 240U);
    EXPECT_EQ(Read(bf, 2), Slice(content, 240, 2)); // the byte itself was not consumed
    bf.SeekToByte(0x05); // byte 261
    EXPECT_EQ(bf.GetPosition(), 261U);
    bf.SeekToByte(0x05); // already on it
    EXPECT_EQ(bf.GetPosition(), 261U);

    EXPECT_TRUE(bf.SetReadLimit(270));
    ExpectIoFailure([&] { bf.SkipForward(271); }, "Attempt to position past buffer limit");
    EXPECT_TRUE(bf.SetReadLimit());
    // 0x99 occurs only at 153, which is behind the current position. The search goes forward only,
    // so it runs into the end of the file.
    ExpectIoFailure([&] { bf.SeekToByte(0x99); }, "BufferedFile::Fill: end of file");
    EXPECT_TRUE(bf.AtEnd());
}

TEST(BufferedFileTest, RandomWalkReadsTheRightBytes)
{
    // The fixed seed repeats the same walk on every run, so the round and target printed on a
    // failure can be reproduced.
    std::mt19937 rng{42};
    const auto content = Sequence(5000, 7);
    for (int round = 0; round < 20; ++round) {
        // Sizes run from 16 to 215, and the rewind amount is at most size - 1, so it stays below
        // the buffer size.
        const uint64_t size = 16 + rng() % 200;
        const uint64_t rewind = rng() % size;
        // The file holds the content obfuscated; the reader sees it plain.
        AutoFile file{FileWith({}), KEY};
        file.write(content);
        file.seek(0, SEEK_SET);
        BufferedFile bf{file, size, rewind};
        // These two model the reader: pos is where it must stand, furthest the highest position
        // reached so far. Going back lowers pos but not furthest.
        uint64_t pos = 0;
        uint64_t furthest = 0;
        while (pos < content.size()) {
            switch (rng() % 4) {
            case 0: {
                // Up to 2 * size - 1 bytes, so some reads are larger than the buffer. The cap
                // keeps them from running past the end and throwing.
                const size_t n = std::min<size_t>(rng() % (2 * size), content.size() - pos);
                ASSERT_EQ(Read(bf, n), Slice(content, pos, n));
                pos += n;
                break;
            }
            case 1: {
                // Moving back to anywhere within the rewind guarantee of the furthest position
                // reached always works.
                const uint64_t lowest = furthest > rewind ? furthest - rewind : 0;
                // The + 1 includes furthest itself and avoids a modulo by zero. With furthest 100
                // and rewind 30 the targets are 70 to 100, which may also lie ahead of pos.
                const uint64_t target = lowest + rng() % (furthest - lowest + 1);
                ASSERT_TRUE(bf.SetPosition(target)) << "round " << round << " target " << target;
                pos = target;
                break;
            }
            case 2: {
                const uint64_t target = std::min<uint64_t>(pos + rng() % (3 * size), content.size());
                bf.SkipForward(target);
                pos = target;
                break;
            }
            case 3: {
                // The index wraps around the content, so the wanted value may have no match
                // between pos and the end.
                const auto wanted = content[(pos + rng() % 300) % content.size()];
                size_t expect = pos;
                while (expect < content.size() && content[expect] != wanted) ++expect;
                // Leaves the switch without touching the reader, because a search without a match
                // would throw at the end of the file. The position check below still runs.
                if (expect == content.size()) break;
                bf.SeekToByte(static_cast<uint8_t>(wanted));
                pos = expect;
                break;
            }
            }
            ASSERT_EQ(bf.GetPosition(), pos);
            furthest = std::max(furthest, pos);
        }
    }
}

TEST(BufferedReaderTest, SpansTheBufferEndAndShrinksAtTheEnd)
{
    const auto content = Sequence(20);
    AutoFile file{FileWith(content)};
    BufferedReader r{file, 8};
    std::vector<std::byte> buf(6);
    r.read(std::span{buf}.first(5)); // nothing buffered yet: straight from the file, then a refill
    EXPECT_EQ(Slice(buf, 0, 5), Slice(content, 0, 5));
    r.read(buf); // from the buffer
    EXPECT_EQ(buf, Slice(content, 5, 6));
    std::vector<std::byte> five(5);
    r.read(five); // 2 buffered bytes, 3 from the file, then a short refill of 4
    EXPECT_EQ(five, Slice(content, 11, 5));
    std::vector<std::byte> four(4);
    r.read(four);
    EXPECT_EQ(four, Slice(content, 16, 4));
    std::vector<std::byte> one(1);
    // With its buffer drained the reader turns to the file again, so the error text is that of
    // AutoFile.
    ExpectIoFailure([&] { r.read(one); }, "AutoFile::read: end of file");
}

TEST(BufferedReaderTest, RecordsFromAnObfuscatedFile)
{
    std::FILE* handle = std::tmpfile();
    ASSERT_NE(handle, nullptr);
    AutoFile file{handle, KEY};
    std::vector<uint32_t> values(20000);
    // The cast keeps the low 32 bits. The multiplier is odd, so all 20000 values differ and a
    // misplaced record is noticed.
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint32_t>(i * 2654435761U);
    file << values << std::string{"tail"};
    file.seek(0, SEEK_SET);

    BufferedReader r{file};
    std::vector<uint32_t> back;
    std::string tail;
    r >> back >> tail;
    EXPECT_EQ(back, values);
    EXPECT_EQ(tail, "tail");
}

TEST(BufferedWriterTest, WritesWholeBuffersThenTheRest)
{
    std::FILE* handle = std::tmpfile();
    ASSERT_NE(handle, nullptr);
    AutoFile file{handle};
    const auto data = Sequence(100000);
    {
        BufferedWriter w{file};
        w.write({});
        EXPECT_EQ(file.tell(), 0); // an empty write writes nothing
        w.write(data);
        // The other 34464 bytes stay in the writer until flush.
        EXPECT_EQ(file.tell(), 65536); // one full buffer reached the file
        w.flush();
        EXPECT_EQ(file.tell(), 100000);
        w.flush();
        EXPECT_EQ(file.tell(), 100000);
        w << uint8_t{1};
    } // the destructor flushes the last byte
    EXPECT_EQ(file.tell(), 100001);
}

TEST(BufferedWriterTest, ObfuscatesEveryByteExactlyOnce)
{
    std::FILE* handle = std::tmpfile();
    ASSERT_NE(handle, nullptr);
    AutoFile file{handle, KEY};
    const auto data = Sequence(70000, 3);
    {
        BufferedWriter w{file, 4096};
        // Uneven pieces so that buffer boundaries fall inside writes.
        size_t done = 0;
        // The steps run 1, 4, 13, 40, 121, 364, 1093, 3280, 4841 and so on, so some pieces are
        // larger than the 4096-byte buffer.
        for (size_t step = 1; done < data.size(); step = step * 3 % 5000 + 1) {
            const size_t n = std::min(step, data.size() - done);
            w.write(std::span{data}.subspan(done, n));
            done += n;
        }
    }
    file.seek(0, SEEK_SET);
    std::vector<std::byte> raw(data.size());
    // pread goes below the AutoFile and returns the bytes as stored. It leaves the file offset
    // alone, so the read further down still starts at 0.
    ASSERT_EQ(pread(fileno(handle), raw.data(), raw.size(), 0), static_cast<ssize_t>(raw.size()));
    std::vector<std::byte> expected = data;
    KEY(expected, 0);
    EXPECT_EQ(raw, expected);

    std::vector<std::byte> back(data.size());
    file.read(back);
    EXPECT_EQ(back, data);
}

TEST(BufferedWriterTest, FailuresPropagateUnlessAnotherIsInFlight)
{
    AutoFile null_file{nullptr};
    {
        BufferedWriter w{null_file};
        w << uint8_t{1};
        // The failed flush must also drop the pending byte, or the destructor would try it again
        // and throw out of this block.
        ExpectIoFailure([&] { w.flush(); }, "AutoFile::write_buffer: file handle is nullptr");
    } // nothing left to flush

    // No flush is called here, so the exception has to come from the destructor. That works only
    // if it is declared as allowed to throw.
    EXPECT_THROW(
        {
            BufferedWriter w{null_file};
            w << uint8_t{1};
        },
        std::ios_base::failure);

    try {
        // This writer is destroyed while the runtime_error is unwinding. A second exception
        // leaving its destructor would call std::terminate.
        BufferedWriter w{null_file};
        w << uint8_t{1};
        throw std::runtime_error("writing failed");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "writing failed"); // the flush failure during unwinding did not end the process
    }
}

} // namespace
