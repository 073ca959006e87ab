// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <serialize.h>

#include <streams.h>
#include <test/primitives/stream_test_util.h>
#include <uint256.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

// Expected encodings were derived with test/models/serialize.py, a short model of the encoding rules
// (compact size: marker byte and little-endian payload; varint: base 128 with one added per continued
// group).

namespace {

struct EncodingCase {
    uint64_t value;
    const char* hex;
};

/** A writing stream that keeps only the length of each write it receives. */
struct WriteRecorder {
    std::vector<size_t> sizes;
    void write(std::span<const std::byte> src) { sizes.push_back(src.size()); }
};

TEST(CompactSizeTest, EncodingAtEveryBoundary)
{
    const EncodingCase cases[] = {
        {0x0ULL, "00"},
        {0x1ULL, "01"},
        {0xfcULL, "fc"},
        {0xfdULL, "fdfd00"},
        {0xfeULL, "fdfe00"},
        {0xffffULL, "fdffff"},
        {0x10000ULL, "fe00000100"},
        {0x2000000ULL, "fe00000002"},
        {0x2000001ULL, "fe01000002"},
        {0xffffffffULL, "feffffffff"},
        {0x100000000ULL, "ff0000000001000000"},
        {0xffffffffffffffffULL, "ffffffffffffffffff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        DataStream s;
        PutCompactSize(s, c.value);
        EXPECT_EQ(HexOf(s), c.hex);
        EXPECT_EQ(CompactSizeLength(c.value), s.size());

        SizeCounter counter;
        PutCompactSize(counter, c.value);
        EXPECT_EQ(counter.size(), s.size());

        std::vector<unsigned char> appended{0x77};
        PutCompactSize(appended, c.value);
        EXPECT_EQ(HexStrOf(appended), std::string{"77"} + c.hex);

        EXPECT_EQ(ReadCompactSize(s, /*range_check=*/false), c.value);
        EXPECT_TRUE(s.empty());
        if (c.value <= COMPACT_SIZE_LIMIT) {
            DataStream checked = HexAs<DataStream>(c.hex);
            EXPECT_EQ(ReadCompactSize(checked), c.value);
        }
    }
}

TEST(CompactSizeTest, RejectsNonCanonicalAndOversizedForms)
{
    const struct {
        const char* hex;
        bool range_check;
        const char* error;
    } cases[] = {
        {"fdfc00", false, "non-canonical ReadCompactSize()"},
        {"fd0000", false, "non-canonical ReadCompactSize()"},
        {"feffff0000", false, "non-canonical ReadCompactSize()"},
        {"fefc000000", false, "non-canonical ReadCompactSize()"},
        {"ffffffffff00000000", false, "non-canonical ReadCompactSize()"},
        {"ff0000000000000000", false, "non-canonical ReadCompactSize()"},
        {"ff0000000001000000", true, "ReadCompactSize(): size too large"},
        {"fe01000002", true, "ReadCompactSize(): size too large"},
        {"feffffffff", true, "ReadCompactSize(): size too large"},
        {"ffffffffffffffffff", true, "ReadCompactSize(): size too large"},
        // Cut off after the marker: the stream's own error, not a compact-size one.
        {"fd", true, "DataStream::read(): end of data"},
        {"fe0000", true, "DataStream::read(): end of data"},
        {"ff00000000", false, "DataStream::read(): end of data"},
        {"", true, "DataStream::read(): end of data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        DataStream s = HexAs<DataStream>(c.hex);
        ExpectIoFailure([&] { ReadCompactSize(s, c.range_check); }, c.error);
    }
    DataStream ok = HexAs<DataStream>("fdfd00fe00000002");
    EXPECT_EQ(ReadCompactSize(ok), 253U);
    EXPECT_EQ(ReadCompactSize(ok), COMPACT_SIZE_LIMIT); // the limit itself is accepted
}

TEST(VarIntTest, EncodingAtEveryBoundary)
{
    const EncodingCase cases[] = {
        {0x0ULL, "00"},
        {0x1ULL, "01"},
        {0x7fULL, "7f"},
        {0x80ULL, "8000"},
        {0xffULL, "807f"},
        {0x100ULL, "8100"},
        {0x3fffULL, "fe7f"},
        {0x4000ULL, "ff00"},
        {0x407fULL, "ff7f"},
        {0x4080ULL, "808000"},
        {0xffffULL, "82fe7f"},
        {0x1fffffULL, "fefe7f"},
        {0x20407fULL, "ffff7f"},
        {0x204080ULL, "80808000"},
        {0xfffffffULL, "fefefe7f"},
        {0x1020407fULL, "ffffff7f"},
        {0x10204080ULL, "8080808000"},
        {0x7fffffffULL, "86fefefe7f"},
        {0xffffffffULL, "8efefefe7f"},
        {0x100000000ULL, "8efefeff00"},
        {0x81020407fULL, "ffffffff7f"},
        {0x810204080ULL, "808080808000"},
        {0x4081020407fULL, "ffffffffff7f"},
        {0x40810204080ULL, "80808080808000"},
        {0x204081020407fULL, "ffffffffffff7f"},
        {0x2040810204080ULL, "8080808080808000"},
        {0x10204081020407fULL, "ffffffffffffff7f"},
        {0x102040810204080ULL, "808080808080808000"},
        {0x810204081020407fULL, "ffffffffffffffff7f"},
        {0x8102040810204080ULL, "80808080808080808000"},
        {0xffffffffffffffffULL, "80fefefefefefefefe7f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        DataStream s;
        PutVarInt<VarIntMode::Unsigned>(s, c.value);
        EXPECT_EQ(HexOf(s), c.hex);
        // One byte per write.
        WriteRecorder recorder;
        PutVarInt<VarIntMode::Unsigned>(recorder, c.value);
        EXPECT_EQ(recorder.sizes, std::vector<size_t>(s.size(), 1));
        EXPECT_EQ((ReadVarInt<VarIntMode::Unsigned, uint64_t>(s)), c.value);
        EXPECT_TRUE(s.empty());

        if (c.value <= std::numeric_limits<uint32_t>::max()) {
            DataStream s32;
            PutVarInt<VarIntMode::Unsigned>(s32, static_cast<uint32_t>(c.value));
            EXPECT_EQ(HexOf(s32), c.hex);
            EXPECT_EQ((ReadVarInt<VarIntMode::Unsigned, uint32_t>(s32)), c.value);
        }
        if (c.value <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
            const auto signed_value = static_cast<int32_t>(c.value);
            DataStream ssigned;
            ssigned << VARINT_MODE(signed_value, VarIntMode::NonNegativeSigned);
            EXPECT_EQ(HexOf(ssigned), c.hex);
            int32_t back = -1;
            ssigned >> VARINT_MODE(back, VarIntMode::NonNegativeSigned);
            EXPECT_EQ(static_cast<uint64_t>(back), c.value);
        }
    }
}

TEST(VarIntTest, ReadingRefusesValuesBeyondTheType)
{
    const auto too_large = "ReadVarInt(): size too large";
    {
        DataStream s = HexAs<DataStream>("8ffefefe7f");
        ExpectIoFailure([&] { ReadVarInt<VarIntMode::Unsigned, uint32_t>(s); }, too_large);
    }
    {
        DataStream s = HexAs<DataStream>("8efeffff00"); // the value after 0xffffffff
        ExpectIoFailure([&] { ReadVarInt<VarIntMode::Unsigned, uint32_t>(s); }, too_large);
    }
    {
        DataStream s = HexAs<DataStream>("81fefefefefefefefe7f");
        ExpectIoFailure([&] { ReadVarInt<VarIntMode::Unsigned, uint64_t>(s); }, too_large);
    }
    {
        // Continuation bits without end can never exceed a byte count.
        DataStream s = HexAs<DataStream>("80808080808080808080808080");
        ExpectIoFailure([&] { ReadVarInt<VarIntMode::Unsigned, uint64_t>(s); }, too_large);
    }
    {
        DataStream s = HexAs<DataStream>("87fefefe7f"); // 2^31 for a non-negative signed 32-bit value
        ExpectIoFailure([&] { ReadVarInt<VarIntMode::NonNegativeSigned, int32_t>(s); }, too_large);
    }
    {
        DataStream s = HexAs<DataStream>("86fefefe7f");
        EXPECT_EQ((ReadVarInt<VarIntMode::NonNegativeSigned, int32_t>(s)), std::numeric_limits<int32_t>::max());
    }
    {
        DataStream s = HexAs<DataStream>("8080");
        ExpectIoFailure([&] { ReadVarInt<VarIntMode::Unsigned, uint64_t>(s); }, "DataStream::read(): end of data");
    }
}

TEST(SerializeTest, FixedWidthIntegersAreLittleEndian)
{
    DataStream s;
    s << uint8_t{0xab} << int8_t{-1} << uint16_t{0x0102} << int16_t{-2} << uint32_t{0x01020304} << int32_t{-3}
      << uint64_t{0x0102030405060708ULL} << int64_t{-4} << true << false << 'A';
    EXPECT_EQ(HexOf(s), "abff0201feff04030201fdffffff0807060504030201fcffffffffffffff010041");

    uint8_t a;
    int8_t b;
    uint16_t c;
    int16_t d;
    uint32_t e;
    int32_t f;
    uint64_t g;
    int64_t h;
    bool t, u;
    char ch;
    s >> a >> b >> c >> d >> e >> f >> g >> h >> t >> u >> ch;
    EXPECT_EQ(a, 0xab);
    EXPECT_EQ(b, -1);
    EXPECT_EQ(c, 0x0102);
    EXPECT_EQ(d, -2);
    EXPECT_EQ(e, 0x01020304U);
    EXPECT_EQ(f, -3);
    EXPECT_EQ(g, 0x0102030405060708ULL);
    EXPECT_EQ(h, -4);
    EXPECT_TRUE(t);
    EXPECT_FALSE(u);
    EXPECT_EQ(ch, 'A');
    EXPECT_TRUE(s.empty());
}

TEST(SerializeTest, ByteStringsAndRawBytes)
{
    DataStream s;
    s << std::string{} << std::vector<unsigned char>{};
    EXPECT_EQ(HexOf(s), "0000");

    s.clear();
    const unsigned char raw[3] = {1, 2, 3};
    const std::array<std::byte, 2> arr{std::byte{4}, std::byte{5}};
    s << std::string{"abc"} << std::vector<unsigned char>{0xde, 0xad} << raw << arr
      << std::span<const unsigned char>{raw}.first(2);
    EXPECT_EQ(HexOf(s), "03616263" "02dead" "010203" "0405" "0102");

    std::string str;
    std::vector<unsigned char> vec;
    unsigned char raw_back[3];
    std::array<std::byte, 2> arr_back;
    s >> str >> vec >> raw_back >> arr_back;
    EXPECT_EQ(str, "abc");
    EXPECT_EQ(vec, (std::vector<unsigned char>{0xde, 0xad}));
    EXPECT_EQ(raw_back[2], 3);
    EXPECT_EQ(arr_back, arr);

    // A 300-byte string needs the three-byte length form.
    const std::string long_text(300, 'x');
    DataStream l;
    l << long_text;
    EXPECT_EQ(HexOf(l).substr(0, 6), "fd2c01");
    std::string long_back;
    l >> long_back;
    EXPECT_EQ(long_back, long_text);
}

TEST(SerializeTest, ReadersAllocateOnlyOneChunkAheadOfTheData)
{
    // 33,554,432 bytes announced, 10 present.
    const std::string claim = "fe00000002" + std::string(20, 'a');
    {
        std::vector<unsigned char> v;
        DataStream s = HexAs<DataStream>(claim);
        ExpectIoFailure([&] { s >> v; }, "DataStream::read(): end of data");
        EXPECT_EQ(v.size(), VECTOR_BATCH_BYTES);
        EXPECT_EQ(v.capacity(), VECTOR_BATCH_BYTES);
    }
    {
        std::string str;
        DataStream s = HexAs<DataStream>(claim);
        ExpectIoFailure([&] { s >> str; }, "DataStream::read(): end of data");
        EXPECT_EQ(str.size(), VECTOR_BATCH_BYTES);
        EXPECT_EQ(str.capacity(), VECTOR_BATCH_BYTES);
    }
    {
        prevector<36, unsigned char> script;
        DataStream s = HexAs<DataStream>(claim);
        ExpectIoFailure([&] { s >> script; }, "DataStream::read(): end of data");
        EXPECT_EQ(script.capacity(), VECTOR_BATCH_BYTES);
    }
    {
        // 3,000,000 16-bit values announced: the first batch is 5,000,000 / 2 elements.
        std::vector<uint16_t> v;
        DataStream s = HexAs<DataStream>("fec0c62d00" "0100");
        ExpectIoFailure([&] { s >> v; }, "DataStream::read(): end of data");
        EXPECT_EQ(v.capacity(), 2'500'000U);
        EXPECT_EQ(v.size(), 2U); // the element that arrived and the one that failed
    }
    {
        // Vectors of vectors reserve 5,000,000 / sizeof(std::vector) elements at a time.
        std::vector<std::vector<unsigned char>> v;
        DataStream s = HexAs<DataStream>("fe00000002" "0100");
        ExpectIoFailure([&] { s >> v; }, "DataStream::read(): end of data");
        EXPECT_EQ(v.capacity(), VECTOR_BATCH_BYTES / sizeof(std::vector<unsigned char>));
    }
    {
        std::vector<unsigned char> v;
        DataStream s = HexAs<DataStream>("fe01000002");
        ExpectIoFailure([&] { s >> v; }, "ReadCompactSize(): size too large");
    }
}

TEST(SerializeTest, LongByteStringsCrossChunks)
{
    std::vector<unsigned char> big(VECTOR_BATCH_BYTES * 2 + 17);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i * 7);
    DataStream s;
    s << big;
    std::vector<unsigned char> back{1, 2, 3};
    s >> back;
    EXPECT_EQ(back, big);

    prevector<36, unsigned char> script;
    DataStream p;
    p << big;
    p >> script;
    EXPECT_TRUE(std::equal(script.begin(), script.end(), big.begin(), big.end()));
}

TEST(SerializeTest, ContainersRoundTrip)
{
    const std::vector<std::vector<unsigned char>> stack{{}, {1}, {2, 3}};
    const std::map<std::string, std::string> m{{"b", "2"}, {"a", "1"}};
    const std::set<uint256> hashes{uint256::ONE, uint256::ZERO};
    const std::pair<uint32_t, std::string> p{7, "x"};
    const std::vector<uint32_t> ints{1, 0xffffffff};

    DataStream s;
    s << stack << m << hashes << p << ints;
    // Maps in key order: key then value.
    EXPECT_EQ(HexOf(s).substr(0, 24), "03" "00" "0101" "020203" "02" "0161" "0131");

    std::vector<std::vector<unsigned char>> stack_back;
    std::map<std::string, std::string> m_back;
    std::set<uint256> hashes_back;
    std::pair<uint32_t, std::string> p_back;
    std::vector<uint32_t> ints_back;
    s >> stack_back >> m_back >> hashes_back >> p_back >> ints_back;
    EXPECT_EQ(stack_back, stack);
    EXPECT_EQ(m_back, m);
    EXPECT_EQ(hashes_back, hashes);
    EXPECT_EQ(p_back, p);
    EXPECT_EQ(ints_back, ints);
    EXPECT_TRUE(s.empty());
}

TEST(SerializeTest, RepeatedKeysKeepTheFirstOccurrence)
{
    // map: 3 entries, key 1 twice (values 10 and 20), then key 0
    DataStream s = HexAs<DataStream>("03" "01" "0a" "01" "14" "00" "1e");
    std::map<uint8_t, uint8_t> m{{9, 9}};
    s >> m;
    EXPECT_EQ(m, (std::map<uint8_t, uint8_t>{{0, 30}, {1, 10}}));

    DataStream t = HexAs<DataStream>("04" "05" "05" "01" "05");
    std::set<uint8_t> set;
    t >> set;
    EXPECT_EQ(set, (std::set<uint8_t>{1, 5}));
}

TEST(FormatterTest, CustomUintAndBigEndian)
{
    DataStream s;
    const uint64_t max48 = (uint64_t{1} << 48) - 1;
    s << Using<CustomUintFormatter<6>>(max48);
    EXPECT_EQ(HexOf(s), "ffffffffffff");
    uint64_t back = 0;
    s >> Using<CustomUintFormatter<6>>(back);
    EXPECT_EQ(back, max48);

    const uint64_t too_big = uint64_t{1} << 48;
    ExpectIoFailure([&] { s << Using<CustomUintFormatter<6>>(too_big); }, "CustomUintFormatter value out of range");
    EXPECT_TRUE(s.empty()); // nothing written

    const uint16_t port = 8555;
    s << Using<BigEndianFormatter<2>>(port);
    EXPECT_EQ(HexOf(s), "216b");
    uint16_t port_back = 0;
    s >> Using<BigEndianFormatter<2>>(port_back);
    EXPECT_EQ(port_back, 8555);

    unsigned char buf[2];
    StoreBigEndian16(buf, 0x216b);
    EXPECT_EQ(buf[0], 0x21);
    EXPECT_EQ(buf[1], 0x6b);
}

TEST(FormatterTest, CompactSizeField)
{
    uint16_t index = 65535;
    DataStream s;
    s << COMPACTSIZE(index);
    EXPECT_EQ(HexOf(s), "fdffff");
    uint16_t back = 0;
    s >> COMPACTSIZE(back);
    EXPECT_EQ(back, 65535);

    DataStream over = HexAs<DataStream>("fe00000100"); // 65536
    ExpectIoFailure([&] { over >> COMPACTSIZE(back); }, "CompactSize exceeds limit of type");

    // Without the range check the services field can carry any 64-bit value.
    uint64_t services = 0;
    DataStream big = HexAs<DataStream>("ff0000000001000000");
    big >> Using<CompactSizeFormatter<false>>(services);
    EXPECT_EQ(services, 0x100000000ULL);
}

TEST(FormatterTest, DeltaEncodedIndexes)
{
    std::vector<uint16_t> indexes{0, 1, 5};
    DataStream s;
    s << Using<DeltaFormatter>(indexes);
    EXPECT_EQ(HexOf(s), "03000003");

    std::vector<uint16_t> back;
    DataStream zeros = HexAs<DataStream>("03000000");
    zeros >> Using<DeltaFormatter>(back);
    EXPECT_EQ(back, (std::vector<uint16_t>{0, 1, 2}));

    DataStream overflow = HexAs<DataStream>("02fdffff00"); // 65535, then one more
    ExpectIoFailure([&] { overflow >> Using<DeltaFormatter>(back); }, "differential value overflow");

    DataStream single_max = HexAs<DataStream>("01fdffff");
    single_max >> Using<DeltaFormatter>(back);
    EXPECT_EQ(back, (std::vector<uint16_t>{65535}));

    for (const auto& bad : {std::vector<uint16_t>{5, 5}, std::vector<uint16_t>{3, 2}}) {
        DataStream w;
        ExpectIoFailure([&] { w << Using<DeltaFormatter>(bad); }, "differential value overflow");
    }
}

TEST(FormatterTest, TimeInSeconds)
{
    using Seconds = std::chrono::time_point<std::chrono::system_clock, std::chrono::seconds>;
    const Seconds t{std::chrono::seconds{0x123456789LL}};
    DataStream s;
    s << Using<ChronoFormatter<uint32_t>>(t) << Using<ChronoFormatter<int64_t>>(t);
    EXPECT_EQ(HexOf(s), "89674523" "8967452301000000"); // the 32-bit form keeps the low bits
    Seconds low, full;
    s >> Using<ChronoFormatter<uint32_t>>(low) >> Using<ChronoFormatter<int64_t>>(full);
    EXPECT_EQ(low.time_since_epoch().count(), 0x23456789LL);
    EXPECT_EQ(full, t);
}

/** A record whose format depends on parameters carried by the stream. */
struct Versioned {
    uint32_t a{0};
    uint32_t extra{0};
    bool read_back{false};

    SERIALIZE_METHODS(Versioned, obj)
    {
        READWRITE(obj.a);
        if (SER_PARAMS(TransactionFormat).with_witness) READWRITE(obj.extra);
        SER_READ(obj, obj.read_back = true);
        SER_WRITE(obj, (void)obj.a);
    }
};

struct OtherParams {
    int tag;
    SER_PARAMS_OPFUNC
};

/** Reads the tag of the nearest OtherParams and the witness flag. */
struct ParamsProbe {
    mutable int tag{-1};
    mutable bool with_witness{false};
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        tag = s.template GetParams<OtherParams>().tag;
        with_witness = s.template GetParams<TransactionFormat>().with_witness;
    }
};

TEST(SerializeParamsTest, RecordsAskTheStreamForTheirFormat)
{
    const Versioned v{1, 2};
    DataStream s;
    s << TX_WITH_WITNESS(v) << TX_NO_WITNESS(v);
    EXPECT_EQ(HexOf(s), "01000000" "02000000" "01000000");
    EXPECT_EQ(GetSerializeSize(TX_WITH_WITNESS(v)), 8U);
    EXPECT_EQ(GetSerializeSize(TX_NO_WITNESS(v)), 4U);

    Versioned back;
    s >> TX_WITH_WITNESS(back);
    EXPECT_EQ(back.extra, 2U);
    EXPECT_TRUE(back.read_back);

    // A wrapper built over a temporary stream owns it.
    StreamWithParams owned{DataStream{}, TX_NO_WITNESS};
    owned << v;
    EXPECT_EQ(owned.GetStream().size(), 4U);
    EXPECT_EQ(owned.size(), 4U);
}

TEST(SerializeParamsTest, NearestWrapperWins)
{
    const OtherParams outer{1};
    const OtherParams inner{2};
    SizeCounter counter;
    StreamWithParams a{counter, TX_NO_WITNESS};
    StreamWithParams b{a, outer};
    StreamWithParams c{b, TX_WITH_WITNESS};
    const ParamsProbe probe;
    c << probe;
    EXPECT_EQ(probe.tag, 1);
    EXPECT_TRUE(probe.with_witness);
    c << inner(probe);
    EXPECT_EQ(probe.tag, 2);
    b << probe;
    EXPECT_FALSE(probe.with_witness);
}

TEST(SizeCounterTest, CountsWhatTheWriteWouldProduce)
{
    const std::map<std::string, std::vector<uint256>> record{{"k", {uint256::ONE}}, {std::string(300, 'z'), {}}};
    DataStream s;
    s << record;
    EXPECT_EQ(GetSerializeSize(record), s.size());
    SizeCounter counter;
    counter << record << uint32_t{0};
    EXPECT_EQ(counter.size(), s.size() + 4);
}

} // namespace
