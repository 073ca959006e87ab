// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <blockfilter.h>

#include <consensus/amount.h>
#include <crypto/hex_base.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <streams.h>
#include <test/lib/hex.h>
#include <test/storage/block_filter_vectors.h>
#include <undo.h>
#include <util/golombrice.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ios>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Deserializes a block from hex with witness data allowed. Leftover bytes are reported with EXPECT
// and not ASSERT, because gtest's fatal checks work only in functions returning void; so the
// caller still gets a block when this check fails.
CBlock ParseBlock(const char* hex)
{
    const Bytes bytes{HexToBytes(hex)};
    DataStream s{bytes};
    CBlock block;
    s >> TX_WITH_WITNESS(block);
    EXPECT_TRUE(s.empty());
    return block;
}

/** Undo data restoring outputs with the given scripts (one transaction spending them all: the
 *  filter does not care which transaction spent what). */
CBlockUndo UndoOf(const std::vector<CScript>& spent)
{
    CBlockUndo undo;
    // The one transaction entry is added even when no scripts are given, so an empty list yields
    // undo data with one transaction that spends nothing, not undo data with no transactions.
    undo.vtxundo.emplace_back();
    for (const CScript& script : spent) {
        Coin coin;
        // The amount is filler: the tests look only at the script.
        coin.out = CTxOut{COIN, script};
        undo.vtxundo.back().vprevout.push_back(coin);
    }
    return undo;
}

/** A block with one transaction paying to each script. */
CBlock BlockPaying(const std::vector<CScript>& scripts)
{
    CMutableTransaction tx;
    // A default input that names no real output. The scripts that count as spent come from the
    // undo data passed beside the block, not from this input.
    tx.vin.emplace_back();
    for (const CScript& script : scripts) tx.vout.emplace_back(COIN, script);
    CBlock block;
    block.nTime = 1'700'000'000;
    block.nBits = 0x207fffff;
    // No merkle root is computed here, so the header does not commit to the transactions. That is
    // enough for filter tests, which take only the scripts and the block hash.
    block.vtx.push_back(MakeTransactionRef(std::move(tx)));
    return block;
}

// The second byte of a witness script is its program length: 0x14 is 20 bytes here, 0x20 is 32
// below. The v0 filter selects on that length and on the leading version byte, so both must stay
// consistent with the data that follows.
const CScript P2WPKH{HexAs<CScript>("0014" "1111111111111111111111111111111111111111")};
const CScript P2WSH{HexAs<CScript>("0020" "2222222222222222222222222222222222222222222222222222222222222222")};
const CScript P2TR{HexAs<CScript>("5120" "3333333333333333333333333333333333333333333333333333333333333333")};
const CScript P2PKH{HexAs<CScript>("76a914" "4444444444444444444444444444444444444444" "88ac")};
const CScript DATA{HexAs<CScript>("6a04deadbeef")};

// Gives the raw script bytes, without a length prefix, which is the form the filter stores and
// matches.
FilterElement ElementOf(const CScript& script)
{
    return FilterElement(script.begin(), script.end());
}

// Runs f and returns the message of the std::exception it throws. The fixed text for a normal
// return makes a missing exception show up as an unequal string. The exception's type is lost, so
// tests that care about it need EXPECT_THROW as well.
template <typename F>
std::string ErrorText(F f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

} // namespace

// Takes each published vector from raw block to filter bytes to filter header, then reloads the
// bytes and queries them, so a failure shows which stage broke first.
TEST(BlockFilterTest, Bip158Vectors)
{
    for (const block_filter_vectors::Vector& v : block_filter_vectors::VECTORS) {
        SCOPED_TRACE(v.height);
        const CBlock block{ParseBlock(v.block_hex)};
        // Fatal because the filter's hash keys are taken from the block hash: with a wrong hash,
        // the checks below would fail without telling anything new.
        ASSERT_EQ(block.GetHash().GetHex(), v.block_hash);
        std::vector<CScript> spent;
        for (const char* s : v.prev_scripts) spent.push_back(HexAs<CScript>(s));

        const BlockFilter filter{BlockFilterType::BASIC, block, UndoOf(spent)};
        EXPECT_EQ(filter.GetFilterType(), BlockFilterType::BASIC);
        EXPECT_EQ(filter.GetBlockHash(), block.GetHash());
        EXPECT_EQ(HexOf(filter.GetEncodedFilter()), v.filter_hex);

        uint256 prev_header;
        prev_header.SetHexLenient(v.prev_header);
        // A filter header commits to the previous header as well as to this filter, so the
        // vector's previous header has to be fed in to reach the expected value.
        EXPECT_EQ(filter.FilterHeader(prev_header).GetHex(), v.header);

        // The stored form reads back, with and without the full decode, to the same filter.
        for (const bool skip : {false, true}) {
            const BlockFilter stored{BlockFilterType::BASIC, block.GetHash(), filter.GetEncodedFilter(), skip};
            // For the stored form, N is read from the count at the head of the encoding, whereas
            // the built filter knows it from its element set; the two must agree even when the
            // codes are not decoded.
            EXPECT_EQ(stored.GetFilter().GetN(), filter.GetFilter().GetN());
            EXPECT_EQ(stored.FilterHash(), filter.FilterHash());
        }

        // Every element matches, one at a time and all together.
        const FilterElementSet elements{BlockFilterElements(block, UndoOf(spent), false)};
        for (const FilterElement& e : elements) EXPECT_TRUE(filter.GetFilter().Matches(e));
        // An empty query matches nothing, so a vector block without elements must give false here.
        EXPECT_EQ(filter.GetFilter().MatchesAny(elements), !elements.empty());
    }
}

TEST(BlockFilterTest, V0FiltersOfTheVectorBlocks)
{
    // Expected values from the independent model test/models/gen_block_filter.py (which
    // reproduces every published basic filter first): only the last block pays to or spends
    // version-0 witness programs.
    for (const block_filter_vectors::Vector& v : block_filter_vectors::VECTORS) {
        SCOPED_TRACE(v.height);
        const CBlock block{ParseBlock(v.block_hex)};
        std::vector<CScript> spent;
        for (const char* s : v.prev_scripts) spent.push_back(HexAs<CScript>(s));
        const BlockFilter filter{BlockFilterType::V0, block, UndoOf(spent)};
        EXPECT_EQ(filter.GetFilterType(), BlockFilterType::V0);
        const bool witness_block{v.height == 1263442};
        // The encoding starts with the element count: 02 announces two elements, while a lone 00
        // is the complete encoding of an empty set.
        EXPECT_EQ(HexOf(filter.GetEncodedFilter()), witness_block ? "025ce647d7fc" : "00");
        // With a zero previous header, the result depends on this filter alone, so the blocks with
        // an empty filter share one expected header.
        EXPECT_EQ(filter.FilterHeader(uint256{}).GetHex(),
                  witness_block ? "d5ffccfa96c0a92604b50f53e420b5da4637ca80fa2dbaa5a8a9156f17abd096"
                                : "753e0d1c28585269ab770b166ca2cd1b32f9bc918750547941ed4849d5a80ba8");
    }
}

TEST(BlockFilterTest, ElementSelection)
{
    const CScript empty;
    // P2WPKH appears twice to exercise the removal of duplicates, and P2PKH is both created here
    // and spent in the undo data below.
    const CBlock block{BlockPaying({P2WPKH, P2WPKH, DATA, empty, P2TR, P2PKH})};
    const CBlockUndo undo{UndoOf({DATA, empty, P2WSH, P2PKH})};

    // Basic: created scripts except data carriers and empty ones; spent scripts except empty
    // ones, data carriers included; duplicates once.
    const FilterElementSet basic{BlockFilterElements(block, undo, false)};
    // Created outputs give P2WPKH, P2TR and P2PKH; spent ones add DATA and P2WSH, and their P2PKH
    // is a repeat: 3 + 2 = 5. DATA can only have come from the spent side, since data carriers
    // among created outputs are skipped.
    EXPECT_EQ(basic.size(), 5u);
    for (const CScript& s : {P2WPKH, P2TR, P2PKH, DATA, P2WSH}) EXPECT_TRUE(basic.contains(ElementOf(s)));

    // v0: version-0 programs of 20 or 32 bytes only, created or spent.
    const FilterElementSet v0{BlockFilterElements(block, undo, true)};
    // P2WPKH comes from the block and P2WSH from the undo data, so both sources are covered. P2TR
    // is left out because its witness version is 1.
    EXPECT_EQ(v0.size(), 2u);
    EXPECT_TRUE(v0.contains(ElementOf(P2WPKH)));
    EXPECT_TRUE(v0.contains(ElementOf(P2WSH)));

    // A version-0 program of another length is no v0 element.
    const CScript odd_v0{HexAs<CScript>("0018" "555555555555555555555555555555555555555555555555")};
    // 0x18 announces a 24-byte program, which is neither 20 nor 32. The undo data is empty, so the
    // created output is the only candidate.
    EXPECT_TRUE(BlockFilterElements(BlockPaying({odd_v0}), CBlockUndo{}, true).empty());

    const BlockFilter v0_filter{BlockFilterType::V0, block, undo};
    EXPECT_TRUE(v0_filter.GetFilter().Matches(ElementOf(P2WSH)));
    EXPECT_EQ(v0_filter.GetFilter().GetN(), 2u);
}

TEST(BlockFilterTest, DataCarrierOnlyBlockHasEmptyFilter)
{
    const BlockFilter filter{BlockFilterType::BASIC, BlockPaying({DATA}), CBlockUndo{}};
    EXPECT_EQ(HexOf(filter.GetEncodedFilter()), "00");
    EXPECT_EQ(filter.GetFilter().GetN(), 0u);
    // With N = 0 the hash range [0, N * M) holds no values, so a query must answer false without
    // relying on a hash, even for the script that the block does contain.
    EXPECT_FALSE(filter.GetFilter().Matches(ElementOf(DATA)));
    EXPECT_FALSE(filter.GetFilter().MatchesAny({ElementOf(DATA), ElementOf(P2PKH)}));
}

TEST(BlockFilterTest, KnownSetEncoding)
{
    // From the independent model: keys 0x0706050403020100 and 0x0f0e0d0c0b0a0908, P 19,
    // M 784931, elements "a", "b", "c".
    const GolombCodedSetFilter::Params params{0x0706050403020100, 0x0f0e0d0c0b0a0908, FILTER_P, FILTER_M};
    const FilterElementSet elements{{'a'}, {'b'}, {'c'}};
    const GolombCodedSetFilter filter{params, elements};
    // The leading 03 is the count; the remaining bytes hold the three Golomb-Rice codes and the
    // final padding.
    EXPECT_EQ(HexOf(filter.GetEncoded()), "03401c321e4adc78ac");
    EXPECT_EQ(filter.GetN(), 3u);
    for (const FilterElement& e : elements) EXPECT_TRUE(filter.Matches(e));
    EXPECT_FALSE(filter.MatchesAny({}));
    // One member is enough for a hit, whatever the other element hashes to.
    EXPECT_TRUE(filter.MatchesAny({{'z'}, {'b'}}));

    // Hashes land in [0, N * M).
    for (const uint64_t h : filter.SortedRangeHashes(elements)) EXPECT_LT(h, uint64_t{3} * FILTER_M);
    // The encoding stores differences between successive values, which are non-negative only when
    // the hashes are in ascending order.
    const std::vector<uint64_t> sorted{filter.SortedRangeHashes(elements)};
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
}

TEST(BlockFilterTest, FalsePositivesAreRare)
{
    // About one in M non-members matches; among 2000 non-members of a 1000-element filter more
    // than a handful would mean a broken match walk.
    FilterElementSet members;
    // The index is split over two bytes because it exceeds 255: 258 becomes {2, 1, 1}. The last
    // byte is a tag, 1 for members and 2 for the probes below, which keeps the two sets disjoint.
    for (uint32_t i = 0; i < 1000; ++i) members.insert({static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8), 1});
    const GolombCodedSetFilter filter{{1, 2, FILTER_P, FILTER_M}, members};
    EXPECT_TRUE(filter.MatchesAny(members));
    int hits{0};
    for (uint32_t i = 0; i < 2000; ++i) {
        const FilterElement e{static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8), 2};
        hits += filter.Matches(e);
    }
    // The expected number of hits is about 2000 / 784931, or 0.003. The keys and elements are
    // fixed, so the count is the same on every run and the limit cannot fail by chance.
    EXPECT_LE(hits, 2);
    for (const FilterElement& e : members) EXPECT_TRUE(filter.Matches(e));
}

TEST(BlockFilterTest, MalformedEncodings)
{
    const GolombCodedSetFilter::Params params{0, 0, FILTER_P, FILTER_M};
    const GolombCodedSetFilter good{params, FilterElementSet{{1}, {2}, {3}, {4}}};
    Bytes encoded{good.GetEncoded()};

    // One whole byte more than the codes need.
    Bytes longer{encoded};
    longer.push_back(0);
    // Passing false asks for a full decode, which notices input left over after the last code.
    EXPECT_EQ(ErrorText([&] { GolombCodedSetFilter{params, longer, false}; }), "encoded_filter contains excess data");
    // With the decode skipped, the extra byte goes unnoticed and only the count is read, hence 4.
    EXPECT_EQ(GolombCodedSetFilter(params, longer, true).GetN(), 4u);

    // Too few bits for the announced count.
    Bytes shorter{encoded};
    // The last byte holds at least one bit of the final code, so without it the decoder runs out
    // of input.
    shorter.pop_back();
    EXPECT_EQ(ErrorText([&] { GolombCodedSetFilter{params, shorter, false}; }), "SpanReader::read(): end of data");

    // A count the compact-size reader refuses, and a non-canonical one.
    EXPECT_EQ(ErrorText([&] { GolombCodedSetFilter{params, HexToBytes("fe01000002"), true}; }),
              "ReadCompactSize(): size too large");
    // The fd prefix introduces a two-byte value, here 1, which would have fitted in a single byte;
    // the reader accepts only the shortest form.
    EXPECT_EQ(ErrorText([&] { GolombCodedSetFilter{params, HexToBytes("fd0100"), true}; }),
              "non-canonical ReadCompactSize()");
    EXPECT_EQ(ErrorText([&] { GolombCodedSetFilter{params, Bytes{}, true}; }), "SpanReader::read(): end of data");

    // The empty set, with and without padding bits.
    EXPECT_EQ(GolombCodedSetFilter(params, HexToBytes("00"), false).GetN(), 0u);
    // An empty set needs no code bits at all, so a second byte is already excess.
    EXPECT_EQ(ErrorText([&] { GolombCodedSetFilter{params, HexToBytes("0000"), false}; }),
              "encoded_filter contains excess data");
}

TEST(BlockFilterTest, FilterTypes)
{
    EXPECT_EQ(NameOfBlockFilterType(BlockFilterType::BASIC), "basic");
    EXPECT_EQ(NameOfBlockFilterType(BlockFilterType::V0), "v0");
    EXPECT_EQ(NameOfBlockFilterType(static_cast<BlockFilterType>(1)), "");
    EXPECT_EQ(NameOfBlockFilterType(static_cast<BlockFilterType>(255)), "");

    // Starts at the other type, so that the lookup of "basic" passes only if it really writes its
    // result.
    BlockFilterType type{BlockFilterType::V0};
    ASSERT_TRUE(BlockFilterTypeFromName("basic", type));
    EXPECT_EQ(type, BlockFilterType::BASIC);
    ASSERT_TRUE(BlockFilterTypeFromName("v0", type));
    EXPECT_EQ(type, BlockFilterType::V0);
    // Names are compared exactly, including case and trailing spaces. A failed lookup must also
    // leave the output as it was, which is why V0 from the last success is expected after each
    // try.
    for (const char* name : {"Basic", "", "V0", "basic ", "extended"}) {
        EXPECT_FALSE(BlockFilterTypeFromName(name, type)) << name;
        EXPECT_EQ(type, BlockFilterType::V0);
    }

    // The outer parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(AllBlockFilterTypeSet(), (std::set<BlockFilterType>{BlockFilterType::BASIC, BlockFilterType::V0}));
    EXPECT_EQ(ListBlockFilterTypeNames(), "basic, v0");

    const auto unknown{static_cast<BlockFilterType>(1)};
    EXPECT_EQ(ErrorText([&] { BlockFilter{unknown, BlockPaying({P2PKH}), CBlockUndo{}}; }), "unknown filter_type");
    EXPECT_EQ(ErrorText([&] { BlockFilter{unknown, uint256{}, HexToBytes("00"), false}; }), "unknown filter_type");
    // ErrorText accepts any std::exception, so the type is checked separately.
    EXPECT_THROW((BlockFilter{unknown, uint256{}, HexToBytes("00"), false}), std::invalid_argument);
}

TEST(BlockFilterTest, ParamsComeFromTheBlockHash)
{
    const uint256 hash{"0f0e0d0c0b0a09080706050403020100ffeeddccbbaa99887766554433221100"};
    const BlockFilter filter{BlockFilterType::V0, hash, HexToBytes("00"), false};
    GolombCodedSetFilter::Params params;
    ASSERT_TRUE(filter.MakeParams(params));
    // A uint256 is written in hex with its last byte first, so the string's final 16 digits are
    // the first eight bytes in memory, 00 11 ... 77. Read as little-endian they give this key; the
    // next eight bytes, 88 to ff, give the second one.
    EXPECT_EQ(params.siphash_k0, 0x7766554433221100u);
    EXPECT_EQ(params.siphash_k1, 0xffeeddccbbaa9988u);
    EXPECT_EQ(params.P, 19);
    EXPECT_EQ(params.M, 784931u);
    // The filter held inside must have been built with the same keys that MakeParams reports.
    EXPECT_EQ(filter.GetFilter().GetParams().siphash_k0, 0x7766554433221100u);
}

TEST(GolombRiceTest, DecodesMostSignificantBitFirst)
{
    // Bits 1 1 0 0 1: quotient 2, remainder 01, so 2 * 4 + 1 with P = 2.
    const Bytes data{0xc8};
    SpanReader stream{data};
    BitReader<SpanReader> reader{stream};
    EXPECT_EQ(ReadGolombRiceValue(reader, 2), 9u);
    // The three bits left in the byte are zero; the stream has nothing more.
    EXPECT_EQ(reader.Read(3), 0u);
    // The code took five bits and the read above three, which uses up the only byte; one more bit
    // needs a byte that the stream does not have.
    EXPECT_THROW(reader.Read(1), std::ios_base::failure);
}

TEST(GolombRiceTest, EncodesMostSignificantBitFirst)
{
    Bytes out;
    {
        ByteVectorWriter stream{out, 0};
        BitWriter<ByteVectorWriter> writer{stream};
        GolombRiceEncode(writer, 2, 9);
        // Pads the five bits 11001 with three zeros to 11001000, which is c8. Until then the bits
        // do not fill a byte.
        writer.Flush();
    }
    EXPECT_EQ(HexOf(out), "c8");
}

TEST(GolombRiceTest, RoundTrips)
{
    struct Case {
        uint8_t p;
        std::vector<uint64_t> values;
    };
    // The values sit on the edges of the quotient, v >> P. For P = 19, 524287 is the largest with
    // quotient 0 and 524288 the first with quotient 1. P = 0 leaves no remainder bits, so 65 is
    // written as 65 ones and a zero. P = 64 leaves no quotient, a case a plain shift cannot
    // compute, since shifting a 64-bit value by 64 is undefined in C++.
    const std::vector<Case> cases{
        {0, {0, 1, 2, 63, 64, 65, 200}},
        {1, {0, 1, 2, 3, 300}},
        {19, {0, 1, 524287, 524288, 784931, 100'000'000}},
        // Quotients beyond 64 take several runs of ones.
        {3, {8 * 63, 8 * 64, 8 * 65 + 7, 8 * 200 + 1}},
        {63, {0, std::numeric_limits<uint64_t>::max() >> 1, std::numeric_limits<uint64_t>::max()}},
        {64, {0, 1, std::numeric_limits<uint64_t>::max()}},
    };
    for (const Case& c : cases) {
        Bytes out;
        ByteVectorWriter stream{out, 0};
        BitWriter<ByteVectorWriter> writer{stream};
        for (const uint64_t v : c.values) GolombRiceEncode(writer, c.p, v);
        // Writes out the last partial byte; without it the end of the final code could be lacking
        // when the values are read back.
        writer.Flush();

        SpanReader in{out};
        BitReader<SpanReader> reader{in};
        for (const uint64_t v : c.values) EXPECT_EQ(ReadGolombRiceValue(reader, c.p), v) << int{c.p};
        // Only padding is left.
        EXPECT_TRUE(in.empty()) << int{c.p};
    }
}

TEST(GolombRiceTest, RemainderWidthAbove64IsRefused)
{
    Bytes out;
    ByteVectorWriter stream{out, 0};
    BitWriter<ByteVectorWriter> writer{stream};
    EXPECT_EQ(ErrorText([&] { GolombRiceEncode(writer, 65, 1); }), "nbits must be between 0 and 64");
    EXPECT_THROW(writer.Write(0, -1), std::out_of_range);

    // A zero bit ends the unary quotient at once, and 127 bits remain, more than the 65 asked for.
    // The error can therefore come only from the width and not from the end of the data.
    const Bytes data(16, 0x00);
    SpanReader in{data};
    BitReader<SpanReader> reader{in};
    EXPECT_EQ(ErrorText([&] { ReadGolombRiceValue(reader, 65); }), "nbits must be between 0 and 64");
}

TEST(GolombRiceTest, BitsAcrossByteBoundaries)
{
    Bytes out;
    ByteVectorWriter stream{out, 0};
    BitWriter<ByteVectorWriter> writer{stream};
    writer.Write(0b101, 3);
    writer.Write(0xabcd, 16);
    // Starts 19 bits in, three bits into a byte, so this write touches nine bytes: 5 bits, seven
    // whole bytes, then 3 bits.
    writer.Write(0x123456789abcdef0, 64);
    writer.Write(1, 1);
    writer.Flush();
    // 101 | 1010101111001101 | 0001...11110000 | 1, then four zero bits.
    EXPECT_EQ(HexOf(out), "b579a2468acf13579bde10");

    SpanReader in{out};
    BitReader<SpanReader> reader{in};
    EXPECT_EQ(reader.Read(3), 0b101u);
    EXPECT_EQ(reader.Read(16), 0xabcdu);
    EXPECT_EQ(reader.Read(64), 0x123456789abcdef0u);
    EXPECT_EQ(reader.Read(1), 1u);
    // A read of zero bits is allowed and yields 0; the bits written add up to 84, so four padding
    // bits are still unread at this point.
    EXPECT_EQ(reader.Read(0), 0u);
}
