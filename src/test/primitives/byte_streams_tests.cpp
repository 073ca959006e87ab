// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <streams.h>

#include <test/primitives/stream_test_util.h>
#include <uint256.h>
#include <util/obfuscation.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::span<std::byte> Bytes(std::vector<std::byte>& v)
{
    return v;
}

Obfuscation KeyOf(const std::string& hex)
{
    const auto bytes = HexToBytes(hex);
    // The span has a fixed extent of 8 and does not check the length, so the hex text must give at
    // least 8 bytes.
    return Obfuscation{std::as_bytes(std::span<const unsigned char, 8>{bytes.data(), 8})};
}

TEST(DataStreamTest, ReadingTheLastByteEmptiesTheBuffer)
{
    DataStream s = HexAs<DataStream>("0102030405");
    std::vector<std::byte> buf(3);
    s.read(Bytes(buf));
    EXPECT_EQ(s.size(), 2U);
    EXPECT_EQ(HexOf(s), "0405");
    s.read(std::span{buf}.first(2));
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.size(), 0U);
    // The next write starts at offset 0 of the (kept) buffer.
    s << uint8_t{0xaa};
    EXPECT_EQ(HexOf(s), "aa");
    EXPECT_EQ(s[0], std::byte{0xaa});

    // Skipping the last byte empties the stream just as reading it does. The next value is stored
    // low byte first, so 0x0201 becomes 01 02.
    s.ignore(1);
    EXPECT_TRUE(s.empty());
    s << uint16_t{0x0201};
    EXPECT_EQ(HexOf(s), "0102");
}

TEST(DataStreamTest, FailedReadsConsumeNothing)
{
    DataStream s = HexAs<DataStream>("010203");
    std::vector<std::byte> four(4);
    ExpectIoFailure([&] { s.read(Bytes(four)); }, "DataStream::read(): end of data");
    EXPECT_EQ(s.size(), 3U);
    ExpectIoFailure([&] { s.ignore(4); }, "DataStream::ignore(): end of data");
    EXPECT_EQ(s.size(), 3U);
    // A length that would overflow the position is an ordinary end of data.
    ExpectIoFailure([&] { s.ignore(std::numeric_limits<size_t>::max()); }, "DataStream::ignore(): end of data");

    // The position is still 0 after the failures, so one skip and a read of two return 02 and 03.
    s.ignore(1);
    std::vector<std::byte> two(2);
    s.read(Bytes(two));
    EXPECT_EQ(two[1], std::byte{3});

    // Zero-length reads and skips do nothing, also on an empty stream.
    s.read({});
    s.ignore(0);
    EXPECT_TRUE(s.empty());
}

TEST(DataStreamTest, ResizeReserveAndText)
{
    DataStream s = HexAs<DataStream>("0102");
    s.ignore(1);
    // The size counts unread bytes only: the consumed 01 is left out, and 02 is followed by two
    // new zero bytes.
    s.resize(3);
    EXPECT_EQ(HexOf(s), "020000");
    // The explicit length is needed because the text contains zero bytes. Without it the string
    // would end after the first character.
    EXPECT_EQ(s.str(), std::string("\x02\x00\x00", 3));
    s.clear();
    EXPECT_TRUE(s.empty());
    // The count of 2 leaves out the literal's terminating zero.
    s.write(std::as_bytes(std::span{"ab", 2}));
    EXPECT_EQ(s.str(), "ab");
    s.reserve(100);
    const std::span<const std::byte> view{s}; // the unread bytes
    EXPECT_EQ(view.size(), 2U);
    EXPECT_EQ(view[1], std::byte{'b'});
}

TEST(DataStreamTest, ApplyObfuscationStartsAtTheFirstUnreadByte)
{
    DataStream s = HexAs<DataStream>("ff00000000000000000000");
    s.ignore(1);
    s.ApplyObfuscation(KeyOf("0102030405060708"));
    // XOR with zero bytes shows the key itself: it starts at the first unread byte, not at the
    // consumed ff, and begins again after 8 bytes.
    EXPECT_EQ(HexOf(s), "01020304050607080102");
    s.ApplyObfuscation(Obfuscation{}); // the zero key changes nothing
    EXPECT_EQ(HexOf(s), "01020304050607080102");
}

TEST(SpanReaderTest, ReadsAndRefusesShortData)
{
    const auto bytes = HexToBytes("fd0301aabbcc");
    SpanReader r{bytes};
    // The prefix fd announces a two-byte little-endian number, so 03 01 reads as 0x0103 and aa bb
    // cc remain.
    EXPECT_EQ(ReadCompactSize(r), 0x103U);
    EXPECT_EQ(r.size(), 3U);
    uint16_t v;
    r >> v;
    EXPECT_EQ(v, 0xbbaa);
    uint16_t w = 7;
    ExpectIoFailure([&] { r >> w; }, "SpanReader::read(): end of data");
    EXPECT_EQ(r.size(), 1U); // nothing consumed
    uint8_t last;
    r >> last;
    EXPECT_EQ(last, 0xcc);
    EXPECT_TRUE(r.empty());
}

TEST(ByteVectorWriterTest, OverwritesThenAppends)
{
    std::vector<unsigned char> v{1, 2, 3, 4};
    ByteVectorWriter w{v, 10};
    // The start position lies beyond the 4 existing bytes, so the constructor alone already fills
    // the gap with zeros.
    EXPECT_EQ(v, (std::vector<unsigned char>{1, 2, 3, 4, 0, 0, 0, 0, 0, 0}));

    std::vector<unsigned char> ten(10, 0xee);
    ByteVectorWriter at8{ten, 8};
    at8 << uint8_t{1} << uint8_t{2} << uint8_t{3};
    // Offsets 8 and 9 are overwritten and the third byte is appended as number 11. The next
    // two-byte value then goes to offsets 11 and 12.
    EXPECT_EQ(ten, (std::vector<unsigned char>{0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 1, 2, 3}));
    at8 << uint16_t{0x0504};
    EXPECT_EQ(ten.size(), 13U);
    EXPECT_EQ(ten[12], 5);

    std::vector<unsigned char> msg;
    // Further constructor arguments are serialized in order: four bytes for the integer, then the
    // length byte and the character of the string.
    ByteVectorWriter{msg, 0, uint32_t{1}, std::string{"x"}};
    EXPECT_EQ(msg, (std::vector<unsigned char>{1, 0, 0, 0, 1, 'x'}));
}

TEST(ObfuscationSerializationTest, EightBytesAsAVector)
{
    const Obfuscation key = KeyOf("5a13c700ff813e66");
    DataStream s;
    s << key;
    EXPECT_EQ(HexOf(s), "085a13c700ff813e66");
    Obfuscation back;
    s >> back;
    EXPECT_TRUE(back == key);

    // Lengths 7, 9 and 0, each with exactly that many bytes behind it, so the size check fails and
    // not the end of the data.
    for (const char* bad : {"075a13c700ff813e", "09000000000000000000", "00"}) {
        DataStream t = HexAs<DataStream>(bad);
        ExpectIoFailure([&] { t >> back; }, "Obfuscation key size should be exactly 8 bytes long");
    }
}

TEST(AutoFileSerializationTest, RecordsThroughAnObfuscatedFile)
{
    std::FILE* handle = std::tmpfile();
    ASSERT_NE(handle, nullptr);
    AutoFile file{handle, KeyOf("0102030405060708")};
    file << uint32_t{0} << std::string{"hello"} << uint256::ONE;
    file.seek(0, SEEK_SET); // also flushes the C library's buffer

    // On disk: the plain bytes XOR the key byte of their file position.
    unsigned char raw[6];
    ASSERT_EQ(pread(fileno(handle), raw, sizeof(raw), 0), 6);
    // The fifth byte is the string length, 05 XOR 05 = 00, and the sixth is 'h', 68 XOR 06 = 6e.
    EXPECT_EQ(HexStrOf(raw), "01020304006e"); // 00000000 05 68 under key bytes 0-5 (Python)

    // Starts at a value other than the expected 0, so a read that stores nothing is noticed.
    uint32_t zero = 1;
    std::string text;
    uint256 one;
    file >> zero >> text >> one;
    EXPECT_EQ(zero, 0U);
    EXPECT_EQ(text, "hello");
    EXPECT_EQ(one, uint256::ONE);
    // Taking the last byte does not set the end flag. Only a read that finds no more data does.
    EXPECT_FALSE(file.feof());
    ExpectIoFailure([&] { file >> zero; }, "AutoFile::read: end of file");
    EXPECT_TRUE(file.feof());
}

} // namespace
