// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Expected bytes and identifiers were produced by a separate Python model of the transaction
// encoding (hashlib double SHA-256 over hand-assembled serializations): test/models/txmodel.py,
// whose values test/models/gen_tx.py prints.

#include <primitives/transaction.h>

#include <crypto/hex_base.h>
#include <crypto/sha256.h>
#include <serialize.h>
#include <streams.h>
#include <test/lib/hex.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <ios>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

Txid TxidFromStoredBytes(std::string_view hex)
{
    const auto bytes = HexBytes(hex);
    return Txid::FromUint256(uint256{std::span<const unsigned char, 32>{bytes.data(), 32}});
}

template <typename T>
std::string SerHex(const T& tx, const TransactionFormat& fmt)
{
    DataStream ss;
    ss << fmt(tx);
    return HexOf(ss);
}

// Version 1, one input with a 3-byte script and sequence 0xfffffffe, two outputs
// (1.5 VSR to a key-hash script, 0 to OP_RETURN), lock time 0x12345678; no witness.
constexpr std::string_view TX_A_HEX =
    "0100000001000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f0500000003010203feffffff0280d1f0080000"
    "00001976a914111111111111111111111111111111111111111188ac0000000000000000016a78563412";
constexpr std::string_view TX_A_TXID = "3207c7cd51841eb5cf47110ae7de7119230cf86887579545ff09e4c5714b578a";

CMutableTransaction TxA()
{
    CMutableTransaction tx;
    tx.version = 1;
    tx.vin.emplace_back(TxidFromStoredBytes("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"), 5, HexAs<CScript>("010203"), 0xfffffffe);
    tx.vout.emplace_back(150'000'000, HexAs<CScript>("76a914111111111111111111111111111111111111111188ac"));
    tx.vout.emplace_back(0, HexAs<CScript>("6a"));
    tx.nLockTime = 0x12345678;
    return tx;
}

// Version 2, two inputs with empty scripts; the first has a two-item witness, the second none;
// one output of 99999 quintars to a version 0 witness program; lock time 0.
constexpr std::string_view TX_B_WITH_WITNESS_HEX =
    "02000000000102aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa0000000000ffffffff528a442366aa1aa36a"
    "ce3203a3018da69476c649070808bbef78693be1e0db1f0100000000fdffffff019f86010000000000160014222222222222222222222222"
    "2222222222222222020c304400010203040506070809210233333333333333333333333333333333333333333333333333333333333333"
    "330000000000";
constexpr std::string_view TX_B_NO_WITNESS_HEX =
    "0200000002aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa0000000000ffffffff528a442366aa1aa36ace32"
    "03a3018da69476c649070808bbef78693be1e0db1f0100000000fdffffff019f860100000000001600142222222222222222222222222222"
    "22222222222200000000";
constexpr std::string_view TX_B_TXID = "28be9ab729868b732b5eb20a26c471264e03a136a17f676c9e0e7e47831821c3";
constexpr std::string_view TX_B_WTXID = "c9911a0f6ba8ca2666a8be4400f74e6ce2d7ddd28b4acc25b53da10962623402";

CMutableTransaction TxB()
{
    CMutableTransaction tx;
    tx.vin.emplace_back(TxidFromStoredBytes(std::string(64, 'a')), 0);
    tx.vin.emplace_back(TxidFromStoredBytes("528a442366aa1aa36ace3203a3018da69476c649070808bbef78693be1e0db1f"), 1, CScript(), 0xfffffffd);
    tx.vin[0].scriptWitness.stack = {HexBytes("304400010203040506070809"), HexBytes("02" + std::string(64, '3'))};
    tx.vout.emplace_back(99999, HexAs<CScript>("00142222222222222222222222222222222222222222"));
    return tx;
}

template <typename T>
T ReadTx(std::string_view hex, const TransactionFormat& fmt)
{
    DataStream ss{HexBytes(hex)};
    T tx;
    ss >> fmt(tx);
    EXPECT_TRUE(ss.empty()) << "bytes left after the transaction";
    return tx;
}

/** The text of the failure raised while reading the bytes as a transaction, or "" when it parses. */
std::string ReadFailure(std::string_view hex, const TransactionFormat& fmt)
{
    DataStream ss{HexBytes(hex)};
    CMutableTransaction tx;
    try {
        ss >> fmt(tx);
    } catch (const std::ios_base::failure& e) {
        return e.what();
    }
    return "";
}

TEST(TransactionTest, WithoutWitnessBothFormsAreTheSameBytes)
{
    const CTransaction tx{TxA()};
    EXPECT_FALSE(tx.HasWitnessData());
    EXPECT_EQ(SerHex(tx, TX_WITH_WITNESS), TX_A_HEX);
    EXPECT_EQ(SerHex(tx, TX_NO_WITNESS), TX_A_HEX);
    EXPECT_EQ(tx.GetHash().GetHex(), TX_A_TXID);
    EXPECT_EQ(tx.GetWitnessTxid().GetHex(), TX_A_TXID);
    EXPECT_EQ(TxA().ComputeTxid().GetHex(), TX_A_TXID);
    EXPECT_EQ(tx.ComputeTotalSize(), TX_A_HEX.size() / 2);
}

TEST(TransactionTest, WitnessFormAddsMarkerFlagsAndStacks)
{
    const CTransaction tx{TxB()};
    EXPECT_TRUE(tx.HasWitnessData());
    EXPECT_EQ(SerHex(tx, TX_WITH_WITNESS), TX_B_WITH_WITNESS_HEX);
    EXPECT_EQ(SerHex(tx, TX_NO_WITNESS), TX_B_NO_WITNESS_HEX);
    EXPECT_EQ(SerHex(TxB(), TX_WITH_WITNESS), TX_B_WITH_WITNESS_HEX);
    EXPECT_EQ(tx.GetHash().GetHex(), TX_B_TXID);
    EXPECT_EQ(tx.GetWitnessTxid().GetHex(), TX_B_WTXID);
    EXPECT_EQ(TxB().ComputeTxid().GetHex(), TX_B_TXID);
    EXPECT_EQ(tx.ComputeTotalSize(), TX_B_WITH_WITNESS_HEX.size() / 2);
    EXPECT_EQ(GetSerializeSize(TX_WITH_WITNESS(tx)), TX_B_WITH_WITNESS_HEX.size() / 2);
    EXPECT_EQ(GetSerializeSize(TX_NO_WITNESS(tx)), TX_B_NO_WITNESS_HEX.size() / 2);
}

TEST(TransactionTest, ReadsBothFormsBack)
{
    const auto a = ReadTx<CMutableTransaction>(TX_A_HEX, TX_WITH_WITNESS);
    EXPECT_EQ(a.version, 1U);
    EXPECT_EQ(a.nLockTime, 0x12345678U);
    ASSERT_EQ(a.vin.size(), 1U);
    EXPECT_EQ(a.vin[0].prevout.n, 5U);
    EXPECT_EQ(a.vin[0].nSequence, 0xfffffffeU);
    ASSERT_EQ(a.vout.size(), 2U);
    EXPECT_EQ(a.vout[0].nValue, 150'000'000);
    EXPECT_EQ(SerHex(a, TX_WITH_WITNESS), TX_A_HEX);

    const auto b = ReadTx<CMutableTransaction>(TX_B_WITH_WITNESS_HEX, TX_WITH_WITNESS);
    EXPECT_EQ(b.vin[0].scriptWitness.stack, TxB().vin[0].scriptWitness.stack);
    EXPECT_TRUE(b.vin[1].scriptWitness.IsNull());
    EXPECT_EQ(b.ComputeTxid().GetHex(), TX_B_TXID);
    EXPECT_EQ(SerHex(b, TX_WITH_WITNESS), TX_B_WITH_WITNESS_HEX);

    // The without-witness form reads under either setting and loses only the witness.
    for (const auto& fmt : {TX_WITH_WITNESS, TX_NO_WITNESS}) {
        const auto bn = ReadTx<CMutableTransaction>(TX_B_NO_WITNESS_HEX, fmt);
        EXPECT_FALSE(bn.HasWitnessData());
        EXPECT_EQ(bn.ComputeTxid().GetHex(), TX_B_TXID);
    }
}

TEST(TransactionTest, ReadsSharedTransactionWithCachedIds)
{
    DataStream ss{HexBytes(TX_B_WITH_WITNESS_HEX)};
    CTransactionRef tx;
    ss >> TX_WITH_WITNESS(tx);
    ASSERT_TRUE(tx);
    EXPECT_EQ(tx->GetHash().GetHex(), TX_B_TXID);
    EXPECT_EQ(tx->GetWitnessTxid().GetHex(), TX_B_WTXID);
    EXPECT_TRUE(ss.empty());

    DataStream out;
    out << TX_WITH_WITNESS(tx);
    EXPECT_EQ(HexOf(out), TX_B_WITH_WITNESS_HEX);
}

TEST(TransactionTest, WitnessBytesAreRefusedWhereWitnessIsNotAllowed)
{
    // Without witness permission the marker reads as an empty input list and the flags byte as
    // an output count of 1, so the rest no longer fits.
    EXPECT_NE(ReadFailure(TX_B_WITH_WITNESS_HEX, TX_NO_WITNESS), "");
}

TEST(TransactionTest, MalformedWitnessSections)
{
    // version 1 | marker 00 | flags | 1 input | 1 output (0 quintars, empty script) | stacks | lock time
    const std::string version = "01000000";
    const std::string input = "01" + std::string(64, '0') + "00000000" + "00" + "ffffffff";
    const std::string output = "01" "0000000000000000" "00";
    const std::string lock = "00000000";
    struct Case {
        std::string hex;
        const char* failure;
    };
    const Case cases[] = {
        // Flag 1 with only empty stacks: the witness section was not needed.
        {version + "0001" + input + output + "00" + lock, "Superfluous witness record"},
        // Unknown flag bits are refused after inputs and outputs were read.
        {version + "0002" + input + output + lock, "Unknown transaction optional data"},
        {version + "0003" + input + output + "0101aa" + lock, "Unknown transaction optional data"},
        {version + "0003" + input + output + "00" + lock, "Superfluous witness record"},
        {version + "0080" + input + output + lock, "Unknown transaction optional data"},
        // Truncations surface as the stream's own failure.
        {version + "0001" + input + output + "0101", "DataStream::read(): end of data"},
        {version + "0001" + input + output + "0101aa" + "000000", "DataStream::read(): end of data"},
        {version, "DataStream::read(): end of data"},
        // An impossible input count.
        {version + "fe00000004", "ReadCompactSize(): size too large"},
        {version + "fd0100", "non-canonical ReadCompactSize()"},
        // A stack item announcing more bytes than the stream holds.
        {version + "0001" + input + output + "01fe00000002", "DataStream::read(): end of data"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadFailure(c.hex, TX_WITH_WITNESS), c.failure) << c.hex;
    }
}

TEST(TransactionTest, MarkerWithZeroFlagsIsAnEmptyTransaction)
{
    const auto tx = ReadTx<CMutableTransaction>("02000000" "0000" "efbeadde", TX_WITH_WITNESS);
    EXPECT_EQ(tx.version, 2U);
    EXPECT_TRUE(tx.vin.empty());
    EXPECT_TRUE(tx.vout.empty());
    EXPECT_EQ(tx.nLockTime, 0xdeadbeefU);
}

TEST(TransactionTest, InputlessTransactionIsMisreadWhereWitnessIsAllowed)
{
    CMutableTransaction tx;
    tx.vout.emplace_back(1, CScript());
    tx.vout.emplace_back(2, CScript());
    const std::string hex = SerHex(tx, TX_NO_WITNESS);
    EXPECT_EQ(hex, "02000000" "00" "02" "010000000000000000" "020000000000000000" "00000000");
    // Read without witness permission it comes back unchanged...
    EXPECT_EQ(SerHex(ReadTx<CMutableTransaction>(hex, TX_NO_WITNESS), TX_NO_WITNESS), hex);
    // ...but with it, the output count 02 is taken for a flags byte and the first output's value
    // for an input list, which then runs past the end.
    EXPECT_EQ(ReadFailure(hex, TX_WITH_WITNESS), "DataStream::read(): end of data");
}

TEST(TransactionTest, IdsOfBytesInMemoryAreTheIdsOfTheReadTransaction)
{
    // Transactions read from memory take their ids from the bytes read; these must be the ids of
    // the transaction as it serializes again, also for the encodings that read back oddly.
    const struct {
        std::string hex;
        TransactionFormat format;
    } cases[] = {
        {std::string{TX_B_WITH_WITNESS_HEX}, TX_WITH_WITNESS},
        {"02000000" "0000" "efbeadde", TX_WITH_WITNESS},
        {"02000000" "00" "02" "010000000000000000" "020000000000000000" "00000000", TX_NO_WITNESS},
        {SerHex(TxA(), TX_WITH_WITNESS), TX_WITH_WITNESS},
        {SerHex(TxB(), TX_NO_WITNESS), TX_NO_WITNESS},
    };
    for (Sha256VariantMask mask : {Sha256VariantMask{0}, SHA256_ALL}) {
        SelectSha256Implementation(mask);
        for (const auto& c : cases) {
            const auto bytes = HexBytes(c.hex);
            SpanReader reader{std::span<const unsigned char>{bytes}};
            const CTransaction read{deserialize, c.format, reader};
            EXPECT_TRUE(reader.empty()) << c.hex;
            const CTransaction rebuilt{ReadTx<CMutableTransaction>(c.hex, c.format)};
            EXPECT_EQ(read.GetHash(), rebuilt.GetHash()) << c.hex;
            EXPECT_EQ(read.GetWitnessTxid(), rebuilt.GetWitnessTxid()) << c.hex;
            EXPECT_EQ(read.HasWitnessData(), rebuilt.HasWitnessData()) << c.hex;
        }
    }
    SelectSha256Implementation(0);
}

TEST(TransactionTest, OversizedDeclaredCountsFailWithoutAllocatingAhead)
{
    // 33,554,432 inputs announced, none present: the reader must fail at the end of the data.
    EXPECT_EQ(ReadFailure("01000000" "fe00000002", TX_NO_WITNESS), "DataStream::read(): end of data");
    // A witness stack announcing 33,554,432 items.
    const std::string hex = "01000000" "0001" "01" + std::string(64, '0') + "00000000" "00" "ffffffff" "00" "fe00000002";
    EXPECT_EQ(ReadFailure(hex, TX_WITH_WITNESS), "DataStream::read(): end of data");
}

TEST(TransactionTest, ValueOut)
{
    CMutableTransaction tx;
    tx.vout.emplace_back(MAX_MONEY - 1, CScript());
    tx.vout.emplace_back(1, CScript());
    EXPECT_EQ(CTransaction{tx}.GetValueOut(), 2'100'000'000'000'000);

    const auto expect_throw = [](const CMutableTransaction& m) {
        try {
            CTransaction{m}.GetValueOut();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "GetValueOut: value out of range");
        }
    };
    tx.vout.emplace_back(1, CScript());
    expect_throw(tx);

    CMutableTransaction negative;
    negative.vout.emplace_back(5, CScript());
    negative.vout.emplace_back(-1, CScript());
    expect_throw(negative);

    CMutableTransaction one_too_many;
    one_too_many.vout.emplace_back(MAX_MONEY + 1, CScript());
    expect_throw(one_too_many);

    CMutableTransaction huge;
    huge.vout.emplace_back(INT64_MAX, CScript());
    huge.vout.emplace_back(INT64_MAX, CScript());
    expect_throw(huge);

    EXPECT_EQ(CTransaction{CMutableTransaction{}}.GetValueOut(), 0);
}

TEST(TransactionTest, MoneyRange)
{
    EXPECT_EQ(COIN, 100'000'000);
    EXPECT_EQ(MAX_MONEY, 2'100'000'000'000'000);
    EXPECT_TRUE(MoneyRange(0));
    EXPECT_TRUE(MoneyRange(MAX_MONEY));
    EXPECT_FALSE(MoneyRange(MAX_MONEY + 1));
    EXPECT_FALSE(MoneyRange(-1));
}

TEST(TransactionTest, TotalSizeMatchesSerializationAcrossCompactSizeBoundaries)
{
    // Script lengths on both sides of the inline room and of each compact-size step.
    for (size_t len : {0, 36, 37, 252, 253, 65535, 65536}) {
        for (bool witness : {false, true}) {
            CMutableTransaction m;
            m.vin.emplace_back(COutPoint{}, CScript(std::vector<unsigned char>(len, 0x51)));
            m.vout.emplace_back(7, CScript(std::vector<unsigned char>(len, 0x52)));
            if (witness) m.vin[0].scriptWitness.stack = {std::vector<unsigned char>(len, 1), {}};
            const CTransaction tx{m};
            // version + counts + outpoint + script + sequence + value + script + lock time
            size_t expected = 4 + 1 + 36 + CompactSizeLength(len) + len + 4 + 1 + 8 + CompactSizeLength(len) + len + 4;
            if (witness) expected += 2 + 1 + CompactSizeLength(len) + len + 1;
            EXPECT_EQ(tx.ComputeTotalSize(), expected) << len << " " << witness;
            EXPECT_EQ(GetSerializeSize(TX_WITH_WITNESS(tx)), expected) << len << " " << witness;
        }
    }
}

TEST(TransactionTest, IdsMatchHashOfSerializationWhateverTheFieldSizes)
{
    // The ids are computed while serializing, with the bytes gathered in chunks; fields of every
    // size below, at and above a chunk, placed so that they straddle chunk edges, must give the
    // double SHA-256 of the serialized bytes. The reference hashes the whole serialization at once.
    // Run under the portable SHA-256 (the reference too) and under the processor's fastest
    // selection, which compresses the two ids' blocks in pairs where it can.
    const auto double_sha = [](const DataStream& ss) {
        uint256 h;
        Sha256Hasher{}.Write(reinterpret_cast<const unsigned char*>(ss.data()), ss.size()).Finalize(h.begin());
        Sha256Hasher{}.Write(h.begin(), 32).Finalize(h.begin());
        return h;
    };
    for (Sha256VariantMask mask : {Sha256VariantMask{0}, SHA256_ALL}) {
        SelectSha256Implementation(mask);
        std::mt19937 rng(35);
        for (int round = 0; round < 120; ++round) {
            CMutableTransaction m;
            m.version = rng();
            m.nLockTime = rng();
            const size_t inputs = 1 + rng() % 4, outputs = 1 + rng() % 3;
            const auto bytes = [&](size_t n) {
                std::vector<unsigned char> v(n);
                for (auto& b : v) b = static_cast<unsigned char>(rng());
                return v;
            };
            const auto length = [&] {
                // Mostly small, sometimes around and beyond a chunk of a few hundred bytes.
                static constexpr size_t SIZES[] = {0, 1, 22, 25, 71, 107, 253, 500, 511, 512, 513, 1023, 1024, 1500};
                return rng() % 3 ? rng() % 120 : SIZES[rng() % std::size(SIZES)];
            };
            const bool witness = round % 3 != 0;
            for (size_t i = 0; i < inputs; ++i) {
                m.vin.emplace_back(Txid::FromUint256(uint256{std::span<const unsigned char, 32>{bytes(32).data(), 32}}), rng(),
                                   CScript(bytes(length())), rng());
                if (witness && rng() % 2) {
                    for (size_t k = rng() % 4; k > 0; --k) m.vin.back().scriptWitness.stack.push_back(bytes(length()));
                }
            }
            for (size_t i = 0; i < outputs; ++i) m.vout.emplace_back(rng() % MAX_MONEY, CScript(bytes(length())));

            DataStream no_witness, with_witness;
            no_witness << TX_NO_WITNESS(m);
            with_witness << TX_WITH_WITNESS(m);
            const CTransaction tx{m};
            SelectSha256Implementation(0);
            EXPECT_EQ(tx.GetHash().ToUint256(), double_sha(no_witness)) << round;
            EXPECT_EQ(tx.GetWitnessTxid().ToUint256(), double_sha(with_witness)) << round;
            SelectSha256Implementation(mask);
            EXPECT_EQ(tx.HasWitnessData(), m.HasWitnessData()) << round;
            EXPECT_EQ(m.ComputeTxid(), tx.GetHash()) << round;
            // Read back from bytes in memory (ids hashed where the bytes lie) and from a stream
            // that hands out copies (ids from serializing again): the same ids either way.
            for (const DataStream* bytes : {&with_witness, &no_witness}) {
                const auto format = bytes == &with_witness ? TX_WITH_WITNESS : TX_NO_WITNESS;
                const std::span<const std::byte> span{bytes->data(), bytes->size()};
                SpanReader reader{span};
                const CTransaction from_memory{deserialize, format, reader};
                EXPECT_TRUE(reader.empty()) << round;
                DataStream copy{span};
                const CTransaction from_copies{deserialize, format, copy};
                const bool read_witness = bytes == &with_witness && tx.HasWitnessData();
                for (const CTransaction* read : {&from_memory, &from_copies}) {
                    EXPECT_EQ(read->GetHash(), tx.GetHash()) << round;
                    EXPECT_EQ(read->GetWitnessTxid().ToUint256(), (read_witness ? tx.GetWitnessTxid() : Wtxid::FromUint256(tx.GetHash().ToUint256())).ToUint256()) << round;
                    EXPECT_EQ(read->HasWitnessData(), read_witness) << round;
                }
            }
        }
    }
    // The known ids under the fastest selection as well.
    const CTransaction a{TxA()}, b{TxB()};
    EXPECT_EQ(a.GetHash().GetHex(), TX_A_TXID);
    EXPECT_EQ(b.GetHash().GetHex(), TX_B_TXID);
    EXPECT_EQ(b.GetWitnessTxid().GetHex(), TX_B_WTXID);
    SelectSha256Implementation(0);
}

TEST(TransactionTest, ConstructionFromMutable)
{
    CMutableTransaction m = TxB();
    const CTransaction copied{m};
    EXPECT_EQ(m.vin.size(), 2U); // copying leaves the source alone

    const CTransaction moved{std::move(m)};
    EXPECT_TRUE(m.vin.empty());
    EXPECT_TRUE(m.vout.empty());
    EXPECT_EQ(moved.GetHash(), copied.GetHash());
    EXPECT_EQ(moved.GetWitnessTxid(), copied.GetWitnessTxid());

    const CTransaction again{copied};
    EXPECT_EQ(again.GetHash().GetHex(), TX_B_TXID);
    EXPECT_EQ(again.GetWitnessTxid().GetHex(), TX_B_WTXID);
    EXPECT_TRUE(again.HasWitnessData());

    const CMutableTransaction back{copied};
    EXPECT_EQ(back.ComputeTxid(), copied.GetHash());
    EXPECT_EQ(back.vin[0].scriptWitness.stack, copied.vin[0].scriptWitness.stack);
    EXPECT_EQ(CMutableTransaction::CopyFrom(copied).ComputeTxid(), copied.GetHash());

    EXPECT_EQ(CTransaction::FromMutable(TxA()).GetHash().GetHex(), TX_A_TXID);
    EXPECT_EQ(CTransaction::FromMutableMove(TxA()).GetHash().GetHex(), TX_A_TXID);
    EXPECT_EQ(MakeTransactionRef(TxA())->GetHash().GetHex(), TX_A_TXID);
}

TEST(TransactionTest, Defaults)
{
    const CMutableTransaction m;
    EXPECT_EQ(m.version, 2U);
    EXPECT_EQ(m.nLockTime, 0U);

    const COutPoint null_point;
    EXPECT_TRUE(null_point.IsNull());
    EXPECT_EQ(null_point.n, 0xffffffffU);
    EXPECT_FALSE(COutPoint(Txid{}, 0).IsNull());
    EXPECT_FALSE(COutPoint(TxidFromStoredBytes(std::string(62, '0') + "01"), 0xffffffff).IsNull());

    const CTxIn in;
    EXPECT_TRUE(in.prevout.IsNull());
    EXPECT_EQ(in.nSequence, CTxIn::SEQUENCE_FINAL);
    EXPECT_TRUE(in.scriptSig.empty());
    EXPECT_TRUE(in.scriptWitness.IsNull());

    CTxOut out;
    EXPECT_TRUE(out.IsNull());
    EXPECT_EQ(out.nValue, -1);
    out = CTxOut{0, CScript()};
    EXPECT_FALSE(out.IsNull());
    out.SetNull();
    EXPECT_TRUE(out.IsNull());
}

TEST(TransactionTest, CoinbaseDetection)
{
    CMutableTransaction m;
    m.vin.emplace_back(COutPoint{}, HexAs<CScript>("0101"));
    EXPECT_TRUE(CTransaction{m}.IsCoinBase());
    m.vin.emplace_back(COutPoint{}, HexAs<CScript>("0101"));
    EXPECT_FALSE(CTransaction{m}.IsCoinBase());
    m.vin.resize(1);
    m.vin[0].prevout.n = 0;
    EXPECT_FALSE(CTransaction{m}.IsCoinBase());
    EXPECT_FALSE(CTransaction{CMutableTransaction{}}.IsCoinBase());
}

TEST(TransactionTest, InputEqualityIgnoresWitness)
{
    CTxIn a{COutPoint{TxidFromStoredBytes(std::string(64, 'b')), 3}, HexAs<CScript>("51"), 9};
    CTxIn b = a;
    b.scriptWitness.stack = {{1, 2, 3}};
    EXPECT_EQ(a, b);
    b.nSequence = 10;
    EXPECT_NE(a, b);
    b = a;
    b.scriptSig = HexAs<CScript>("52");
    EXPECT_NE(a, b);
    b = a;
    b.prevout.n = 4;
    EXPECT_NE(a, b);
}

TEST(TransactionTest, OutpointOrderFollowsStoredBytes)
{
    // Stored byte 0 decides first, although it is the last byte of the hex text.
    const COutPoint low_first_byte{TxidFromStoredBytes("01" + std::string(62, 'f')), 0};
    const COutPoint high_first_byte{TxidFromStoredBytes("02" + std::string(62, '0')), 0};
    EXPECT_LT(low_first_byte, high_first_byte);
    EXPECT_GT(low_first_byte.hash.GetHex(), high_first_byte.hash.GetHex());

    const COutPoint same_hash_higher_index{low_first_byte.hash, 1};
    EXPECT_LT(low_first_byte, same_hash_higher_index);
    const COutPoint index_above_2_31{low_first_byte.hash, 0x80000000};
    EXPECT_LT(same_hash_higher_index, index_above_2_31);
    EXPECT_EQ(low_first_byte, COutPoint(low_first_byte.hash, 0));
}

TEST(TransactionTest, DebugTexts)
{
    const Txid id = TxidFromStoredBytes("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    EXPECT_EQ(COutPoint(id, 7).ToString(), "COutPoint(1f1e1d1c1b, 7)");

    const CScript long_script(std::vector<unsigned char>(20, 0xab));
    EXPECT_EQ(CTxIn(id, 7, long_script).ToString(), "CTxIn(COutPoint(1f1e1d1c1b, 7), scriptSig=abababababababababababab)");
    EXPECT_EQ(CTxIn(id, 7, HexAs<CScript>("01"), 5).ToString(), "CTxIn(COutPoint(1f1e1d1c1b, 7), scriptSig=01, nSequence=5)");
    EXPECT_EQ(CTxIn(COutPoint{}, long_script).ToString(),
              "CTxIn(COutPoint(0000000000, 4294967295), coinbase " + HexStrOf(long_script) + ")");

    EXPECT_EQ(CTxOut(150'000'000, long_script).ToString(),
              "CTxOut(nValue=1.50000000, scriptPubKey=" + std::string(HexStrOf(long_script), 0, 30) + ")");
    EXPECT_EQ(CTxOut().ToString(), "CTxOut(nValue=0.-0000001, scriptPubKey=)");
    EXPECT_EQ(CTxOut(-150'000'000, CScript()).ToString(), "CTxOut(nValue=-1.-50000000, scriptPubKey=)");

    const CTransaction tx{TxB()};
    const std::string expected =
        "CTransaction(hash=28be9ab729, ver=2, vin.size=2, vout.size=1, nLockTime=0)\n"
        "    CTxIn(COutPoint(aaaaaaaaaa, 0), scriptSig=)\n"
        "    CTxIn(COutPoint(1fdbe0e13b, 1), scriptSig=, nSequence=4294967293)\n"
        "    CScriptWitness(304400010203040506070809, 023333333333333333333333333333333333333333333333333333333333333333)\n"
        "    CScriptWitness()\n"
        "    CTxOut(nValue=0.00099999, scriptPubKey=001422222222222222222222222222)\n";
    EXPECT_EQ(tx.ToString(), expected);
}

} // namespace
