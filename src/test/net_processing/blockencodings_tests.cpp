// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <blockencodings.h>

#include <consensus/merkle.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <serialize.h>
#include <streams.h>
#include <txmempool.h>
#include <uint256.h>

#include <test/lib/hex.h>
#include <test/mempool/mempool_test_util.h>
#include <test/mempool/test_outpoints.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// Expected short-id keys, short ids and the colliding transaction pair come from
// test/models/compact_shortid.py (hashlib SHA-256 and a SipHash-2-4 written from its paper).

namespace {

using mempool_test::PoolFixture;

// These tests check compact blocks from the short ids up to the rebuilt block. Keys and ids are
// compared with fixed model values, the payloads are written and read at their size limits, and
// PartiallyDownloadedBlock is filled from a pool, from extra transactions and from supplied ones.
// A record comes either from a real block or, for contents no block would give, from KeyedRecord
// with its lists filled by hand. Reconstruction has a fixed order: InitData once, HasTransaction
// to find the gaps, then FillBlock once, which uses the object up.
constexpr char HEADER_V1_HEX[] = "0400000011111111111111111111111111111111111111111111111111111111111111112222222222222222222222"
                                 "22222222222222222222222222222222222222222200f15365ffff7f2004030201";
// The longer of the two headers, so that the keys are also checked over a serialization that is
// not 80 bytes.
constexpr char HEADER_V2_HEX[] = "04000080333333333333333333333333333333333333333333333333333333333333333344444444444444444444"
                                 "4444444444444444444444444444444444444444444458f35365ffff7f20070000000d0c0b0a0101010100010203"
                                 "0405060708090a0b0c0d0e0f00000000030000005c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5ce11000006d6d6d6d6d6d"
                                 "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d";
constexpr uint64_t NONCE_V1{0x0123456789abcdef};
constexpr uint64_t NONCE_V2{0xfedcba9876543210};

CBlockHeader HeaderFromHex(const char* hex)
{
    DataStream s{HexBytes(hex)};
    CBlockHeader header;
    s >> header;
    // Leftover bytes would mean that the constant and the header format disagree; too few bytes
    // already throw in the read above.
    EXPECT_TRUE(s.empty());
    return header;
}

// Header and nonce must both be set before the keys are derived, since the keys depend on them.
// Changing either afterwards leaves stale keys. The record has no short ids or prefilled
// transactions yet; callers add them.
CBlockHeaderAndShortTxIDs KeyedRecord(const CBlockHeader& header, uint64_t nonce)
{
    CBlockHeaderAndShortTxIDs record;
    record.header = header;
    record.nonce = nonce;
    record.DeriveShortIdKeys();
    return record;
}

Wtxid WtxidFromHex(const std::string& hex) { return Wtxid::FromUint256(ParsePaddedHexHash(hex).value()); }

// The null outpoint makes this a coinbase, and the salt gives each caller a transaction with its
// own id. A small salt such as 1 is pushed as a single opcode, so OP_0 brings the script up to the
// two bytes that consensus requires of a coinbase.
CTransactionRef Coinbase(uint32_t salt)
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint{});
    mtx.vin[0].scriptSig = CScript{} << salt << OP_0;
    mtx.vout.emplace_back(50'000, mempool_test::P2WPKH(0x33));
    return MakeTransactionRef(std::move(mtx));
}

/** A block of a coinbase and `txs`, its merkle root set. */
CBlock MakeBlock(const std::vector<CTransactionRef>& txs, uint32_t salt = 1)
{
    CBlock block{HeaderFromHex(HEADER_V1_HEX)};
    block.vtx.push_back(Coinbase(salt));
    block.vtx.insert(block.vtx.end(), txs.begin(), txs.end());
    // Has to follow the last change to vtx. FillBlock later checks the rebuilt transactions
    // against this root, and the block hash depends on it too.
    block.hashMerkleRoot = BlockTxMerkleRoot(block);
    return block;
}

/** A pool fixture holding `n` independent transactions. */
struct FilledPool {
    // A lambda called on the spot, because the options must be changed before the fixture is
    // constructed from them.
    PoolFixture f{[] {
        auto opts = PoolFixture::Default();
        opts.consistency_check_ratio = 0;
        return opts;
    }()};
    std::vector<CTransactionRef> txs;

    /** `fee_base` tells the transactions of two pools apart: both spend the same fixture coins. */
    explicit FilledPool(size_t n, CAmount fee_base = 1000)
    {
        // Each transaction spends a coin of its own, so none depends on another. The fee rises by
        // one each time: a pool of two with base 5000 has fees 5000 and 5001, and its ids differ
        // from those of a pool with base 1000 that spends the same coins.
        for (size_t i = 0; i < n; ++i) {
            txs.push_back(f.Spend({f.Coin()}, fee_base + static_cast<CAmount>(i)));
            EXPECT_TRUE(f.Add(txs.back(), fee_base + static_cast<CAmount>(i)));
        }
    }
};

// Collects, in block order, the transactions whose slots are still empty, which is the order in
// which FillBlock expects them.
std::vector<CTransactionRef> Missing(const CBlock& block, const PartiallyDownloadedBlock& partial)
{
    std::vector<CTransactionRef> missing;
    for (size_t i = 0; i < block.vtx.size(); ++i) {
        if (!partial.HasTransaction(i)) missing.push_back(block.vtx[i]);
    }
    return missing;
}

TEST(ShortIds, KeysAndIdsMatchTheModel)
{
    struct IdCase {
        std::string wtxid;
        uint64_t short_id;
    };
    struct Case {
        const char* header_hex;
        uint64_t nonce;
        uint64_t k0;
        uint64_t k1;
        std::vector<IdCase> ids;
    };
    // The middle witness id counts up byte by byte, so reading it in the wrong byte order would
    // give another short id. The all-zero and all-ones ids look the same in both directions and
    // could not show that.
    const std::vector<Case> cases{
        {HEADER_V1_HEX, NONCE_V1, 0x2617a9a1ffcea210, 0xe0ea01f45fa214a4,
         {
             {"0000000000000000000000000000000000000000000000000000000000000000", 0x54898cfc4dfd},
             {"1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100", 0x9393c7083d8a},
             {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", 0x68ae12b3b79b},
         }},
        {HEADER_V2_HEX, NONCE_V2, 0x5a499312e22336b4, 0x5d490bb0436fd392,
         {
             {"0000000000000000000000000000000000000000000000000000000000000000", 0xaad87301743a},
             {"1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100", 0x9c5f16d9972b},
             {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", 0xad86dbf15b75},
         }},
    };
    for (const Case& c : cases) {
        const CBlockHeader header = HeaderFromHex(c.header_hex);
        // The keys hash the header exactly as it travels.
        DataStream out;
        out << header;
        EXPECT_EQ(HexStrOf(out), c.header_hex);
        const auto record = KeyedRecord(header, c.nonce);
        // The keys are checked before the ids, so a failure shows whether the hashing of header
        // and nonce or the short id calculation went wrong.
        EXPECT_EQ(record.KeyK0(), c.k0);
        EXPECT_EQ(record.KeyK1(), c.k1);
        for (const IdCase& id : c.ids) EXPECT_EQ(record.ShortIdOf(WtxidFromHex(id.wtxid)), id.short_id) << id.wtxid;
    }
}

TEST(ShortIds, ConstructorPrefillsTheCoinbaseOnly)
{
    FilledPool pool{5};
    const CBlock block = MakeBlock(pool.txs);
    const CBlockHeaderAndShortTxIDs cmpct{block, NONCE_V1};
    ASSERT_EQ(cmpct.prefilledtxn.size(), 1u);
    EXPECT_EQ(cmpct.prefilledtxn[0].index, 0);
    EXPECT_EQ(cmpct.prefilledtxn[0].tx, block.vtx[0]);
    // Six transactions in the block, less the coinbase, leave five short ids. Entry i therefore
    // belongs to block position i + 1.
    ASSERT_EQ(cmpct.shorttxids.size(), 5u);
    const auto keyed = KeyedRecord(block, NONCE_V1);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(cmpct.shorttxids[i], keyed.ShortIdOf(block.vtx[i + 1]->GetWitnessTxid()));
        // Short ids travel in six bytes, so nothing above the 48-bit mask may come out of the
        // constructor.
        EXPECT_LE(cmpct.shorttxids[i], SHORT_ID_MASK);
    }
    // A coinbase-only block is one prefilled transaction and no short id.
    const CBlockHeaderAndShortTxIDs alone{MakeBlock({}), 3};
    EXPECT_TRUE(alone.shorttxids.empty());
    // The count adds both lists: no short ids plus one prefilled transaction.
    EXPECT_EQ(alone.BlockTxCount(), 1u);
}

TEST(CompactBlockPayloads, RoundTripsAndKeysAreDerivedOnReading)
{
    FilledPool pool{3};
    const CBlock block = MakeBlock(pool.txs);
    const CBlockHeaderAndShortTxIDs cmpct{block, 42};
    std::vector<unsigned char> bytes;
    ByteVectorWriter writer{bytes, 0};
    WriteShortIdList(writer, cmpct);
    // header, nonce, count 3, three 6-byte ids, count 1, index 0, coinbase
    EXPECT_EQ(bytes.size(), 80 + 8 + 1 + 18 + 1 + 1 + GetSerializeSize(TX_WITH_WITNESS(*block.vtx[0])));
    DataStream in{bytes};
    CBlockHeaderAndShortTxIDs read;
    in >> read;
    EXPECT_EQ(read.header.GetHash(), block.GetHash());
    EXPECT_EQ(read.shorttxids, cmpct.shorttxids);
    // The keys are not part of the payload, as the size above shows. Equal keys mean that reading
    // worked them out again from the header and nonce it received.
    EXPECT_EQ(read.KeyK0(), cmpct.KeyK0());
    EXPECT_EQ(read.KeyK1(), cmpct.KeyK1());
    ASSERT_EQ(read.prefilledtxn.size(), 1u);
    EXPECT_EQ(read.prefilledtxn[0].tx->GetWitnessTxid(), block.vtx[0]->GetWitnessTxid());

    // Creates two empty slots, and both must be filled before the object is serialized.
    BlockTransactions txn{block.GetHash(), 2};
    txn.txn[0] = block.vtx[1];
    txn.txn[1] = block.vtx[3];
    DataStream s;
    s << txn;
    BlockTransactions txn_read;
    ReadBlockTransactions(s, txn_read);
    EXPECT_EQ(txn_read.blockhash, block.GetHash());
    ASSERT_EQ(txn_read.txn.size(), 2u);
    EXPECT_EQ(txn_read.txn[1]->GetHash(), block.vtx[3]->GetHash());

    // 31 bytes cannot hold the block hash: the read fails before any transaction.
    DataStream cut{HexBytes(std::string(62, '0'))};
    BlockTransactions cut_read;
    EXPECT_THROW(ReadBlockTransactions(cut, cut_read), std::ios_base::failure);
}

TEST(CompactBlockPayloads, RequestIndexesAreWrittenAsGaps)
{
    BlockTxnRequest req;
    req.blockhash = uint256::ONE;
    // Each index is written as its distance from the one before, less one: 0, then 1 - 0 - 1 = 0,
    // then 5 - 1 - 1 = 3. With the count 3 in front this gives 03 00 00 03, after the 32 bytes of
    // the block hash.
    req.indexes = {0, 1, 5};
    std::vector<unsigned char> bytes;
    ByteVectorWriter writer{bytes, 0};
    WriteBlockTxnRequest(writer, req);
    EXPECT_EQ(HexStrOf(std::span{bytes}.subspan(32)), "03000003");

    // A repeated index would need the gap 5 - 5 - 1 = -1. Indexes must rise strictly, so writing
    // fails.
    req.indexes = {5, 5};
    bytes.clear();
    ByteVectorWriter again{bytes, 0};
    EXPECT_THROW(
        {
            try {
                // The inner handler looks at the message and throws again, so that the outer check
                // still sees the type of the exception.
                WriteBlockTxnRequest(again, req);
            } catch (const std::ios_base::failure& e) {
                EXPECT_NE(std::string{e.what()}.find("differential value overflow"), std::string::npos);
                throw;
            }
        },
        std::ios_base::failure);
}

/** The reading failure text of a payload, or "" when it reads. */
template <typename T>
std::string ReadError(const std::vector<unsigned char>& bytes)
{
    // Only stream failures are turned into text; an exception of another type leaves the helper
    // and fails the test. Bytes left over after the value are not reported.
    DataStream s{bytes};
    T value;
    try {
        s >> value;
    } catch (const std::ios_base::failure& e) {
        return e.what();
    }
    return "";
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(CompactBlockPayloads, RequestReadingLimits)
{
    // Writes the gaps as given, without the checks of the real writer, so that invalid requests
    // can be built. `count` replaces the true number of gaps, to announce more entries than
    // follow.
    const auto request = [](const std::vector<uint64_t>& gaps, std::optional<uint64_t> count = std::nullopt) {
        std::vector<unsigned char> bytes(32, 0xab);
        ByteVectorWriter w{bytes, bytes.size()};
        PutCompactSize(w, count.value_or(gaps.size()));
        for (uint64_t g : gaps) PutCompactSize(w, g);
        return bytes;
    };
    // Indexes 0..65,535: 65,536 gaps of 0 read; one more overflows 16 bits.
    std::vector<uint64_t> zeros(65'536, 0);
    {
        DataStream s{request(zeros)};
        BlockTxnRequest req;
        s >> req;
        ASSERT_EQ(req.indexes.size(), 65'536u);
        EXPECT_EQ(req.indexes.back(), 65'535);
    }
    zeros.push_back(0);
    EXPECT_TRUE(Contains(ReadError<BlockTxnRequest>(request(zeros)), "differential value overflow"));
    // A single gap beyond 16 bits, and a sum that crosses it.
    EXPECT_TRUE(Contains(ReadError<BlockTxnRequest>(request({65'536})), "differential value overflow"));
    EXPECT_EQ(ReadError<BlockTxnRequest>(request({65'535})), "");
    // The second position is 60,000 + 1 + 5,535 = 65,536, one too many for 16 bits. With 5,534 it
    // is 65,535 and still fits.
    EXPECT_TRUE(Contains(ReadError<BlockTxnRequest>(request({60'000, 5'535})), "differential value overflow"));
    EXPECT_EQ(ReadError<BlockTxnRequest>(request({60'000, 5'534})), "");
    // A gap is no count or length: gaps above the compact-size length limit, and one whose sum
    // wraps 64 bits, are position overflows.
    for (const uint64_t gap : {33'554'433ULL, 0xffff'ffff'ffffULL, 0xffff'ffff'ffff'ffffULL}) {
        EXPECT_EQ(ReadError<BlockTxnRequest>(request({gap})), "differential value overflow") << gap;
        EXPECT_EQ(ReadError<BlockTxnRequest>(request({5, gap})), "differential value overflow") << gap;
    }
    // A huge count with no data behind it fails at the end of the data, having reserved one batch at most.
    EXPECT_TRUE(Contains(ReadError<BlockTxnRequest>(request({}, 33'554'432)), "end of data"));
    // One above the largest count accepted is refused for its size, while the count before it
    // passes that check and fails only for want of data.
    EXPECT_TRUE(Contains(ReadError<BlockTxnRequest>(request({}, 33'554'433)), "size too large"));
}

TEST(CompactBlockPayloads, CompactBlockReadingLimits)
{
    const CTransactionRef coinbase = Coinbase(7);
    // Builds the payload by hand: header, nonce, the ids 0 to n_ids - 1 in six bytes each, then
    // the prefilled gaps, each followed by the same coinbase. `id_count` can announce a number of
    // ids that does not follow.
    const auto record = [&](uint64_t n_ids, const std::vector<uint64_t>& prefilled_gaps, std::optional<uint64_t> id_count = {}) {
        std::vector<unsigned char> bytes = HexBytes(HEADER_V1_HEX);
        ByteVectorWriter w{bytes, bytes.size()};
        w << uint64_t{9};
        PutCompactSize(w, id_count.value_or(n_ids));
        for (uint64_t i = 0; i < n_ids; ++i) w << Using<CustomUintFormatter<6>>(i);
        PutCompactSize(w, prefilled_gaps.size());
        for (uint64_t g : prefilled_gaps) {
            PutCompactSize(w, g);
            w << TX_WITH_WITNESS(coinbase);
        }
        return bytes;
    };
    // Short ids and prefilled transactions count together: 65,534 + 1 = 65,535 can be read, while
    // 65,535 + 1 = 65,536 is refused.
    EXPECT_EQ(ReadError<CBlockHeaderAndShortTxIDs>(record(65'534, {0})), "");
    EXPECT_TRUE(Contains(ReadError<CBlockHeaderAndShortTxIDs>(record(65'535, {0})), "indexes overflowed 16 bits"));
    // Reading checks only that the index fits 16 bits. Whether position 65,535 makes sense in a
    // block of two transactions is left to InitData.
    EXPECT_EQ(ReadError<CBlockHeaderAndShortTxIDs>(record(1, {65'535})), "");
    EXPECT_TRUE(Contains(ReadError<CBlockHeaderAndShortTxIDs>(record(1, {65'536})), "CompactSize exceeds limit of type"));
    EXPECT_TRUE(Contains(ReadError<CBlockHeaderAndShortTxIDs>(record(0, {}, 33'554'432)), "end of data"));
    EXPECT_TRUE(Contains(ReadError<CBlockHeaderAndShortTxIDs>(record(0, {}, 33'554'433)), "size too large"));

    // Writing a value beyond 48 bits is refused.
    CBlockHeaderAndShortTxIDs bad = KeyedRecord(HeaderFromHex(HEADER_V1_HEX), 1);
    // 2^48 is the smallest value that needs a seventh byte, and SHORT_ID_MASK below is the largest
    // that fits in six.
    bad.shorttxids = {uint64_t{1} << 48};
    DataStream s;
    EXPECT_THROW(s << bad, std::ios_base::failure);
    bad.shorttxids = {SHORT_ID_MASK};
    EXPECT_NO_THROW(s << bad);
}

TEST(PartiallyDownloadedBlock, AllInThePoolNeedsNothing)
{
    FilledPool pool{20};
    const CBlock block = MakeBlock(pool.txs);
    const CBlockHeaderAndShortTxIDs cmpct{block, 11};
    PartiallyDownloadedBlock partial{pool.f.pool.get()};
    EXPECT_FALSE(partial.HasTransaction(0)); // not initialised yet
    ASSERT_EQ(partial.InitData(cmpct, {}), READ_OK);
    for (size_t i = 0; i < block.vtx.size(); ++i) EXPECT_TRUE(partial.HasTransaction(i));
    EXPECT_EQ(partial.PrefilledCount(), 1u);
    // The coinbase comes with the compact block and the other twenty transactions from the pool,
    // so nothing has to be supplied to FillBlock.
    EXPECT_EQ(partial.MempoolCount(), 20u);
    EXPECT_EQ(partial.ExtraCount(), 0u);
    CBlock out;
    ASSERT_EQ(partial.FillBlock(out, {}, /*segwit_active=*/true), READ_OK);
    EXPECT_EQ(out.GetHash(), block.GetHash());
    EXPECT_EQ(BlockTxMerkleRoot(out), block.hashMerkleRoot);
    // A successful fill leaves the object null. From then on it has no slots, which is why even
    // the coinbase counts as absent below.
    EXPECT_TRUE(partial.IsNull());
    // Filled once; a second fill is refused.
    EXPECT_EQ(partial.FillBlock(out, {}, true), READ_INVALID);
    EXPECT_FALSE(partial.HasTransaction(0));
}

TEST(PartiallyDownloadedBlock, MissingTransactionsAreSuppliedInBlockOrder)
{
    FilledPool pool{6};
    // Positions 2 and 5 hold transactions the pool does not have.
    FilledPool other{2, 5000};
    // The coinbase takes position 0, so list entries 1 and 4 end up at block positions 2 and 5.
    std::vector<CTransactionRef> txs{pool.txs[0], other.txs[0], pool.txs[1], pool.txs[2], other.txs[1], pool.txs[3]};
    const CBlock block = MakeBlock(txs);
    const CBlockHeaderAndShortTxIDs cmpct{block, 12};

    struct Case {
        const char* name;
        std::vector<CTransactionRef> supplied;
        ReadStatus expected;
    };
    // A wrong number of transactions is READ_INVALID, because the reply does not fit the request.
    // With the two swapped every slot is filled and only the check against the header notices,
    // which gives READ_FAILED.
    const std::vector<Case> cases{
        {"exact", {other.txs[0], other.txs[1]}, READ_OK},
        {"one too few", {other.txs[0]}, READ_INVALID},
        {"one too many", {other.txs[0], other.txs[1], pool.txs[4]}, READ_INVALID},
        {"swapped: the block does not match its header", {other.txs[1], other.txs[0]}, READ_FAILED},
    };
    for (const Case& c : cases) {
        PartiallyDownloadedBlock partial{pool.f.pool.get()};
        ASSERT_EQ(partial.InitData(cmpct, {}), READ_OK) << c.name;
        EXPECT_EQ(partial.MempoolCount(), 4u);
        const auto missing = Missing(block, partial);
        ASSERT_EQ(missing.size(), 2u);
        EXPECT_FALSE(partial.HasTransaction(2));
        EXPECT_FALSE(partial.HasTransaction(5));
        CBlock out;
        EXPECT_EQ(partial.FillBlock(out, c.supplied, false), c.expected) << c.name;
        // A failed fill uses up the object just as a successful one does, so each case needs an
        // instance of its own.
        EXPECT_TRUE(partial.IsNull()) << c.name;
        if (c.expected == READ_OK) {
            EXPECT_EQ(out.GetHash(), block.GetHash());
        }
    }
}

TEST(PartiallyDownloadedBlock, MutationCheckCanBeReplaced)
{
    FilledPool pool{2};
    const CBlock block = MakeBlock(pool.txs);
    const CBlockHeaderAndShortTxIDs cmpct{block, 13};
    for (const bool mutated : {false, true}) {
        PartiallyDownloadedBlock partial{pool.f.pool.get()};
        bool seen_segwit = false;
        // The replacement decides alone whether the block counts as mutated. It also records the
        // segwit flag, to show that FillBlock passes its own argument on.
        partial.m_check_block_mutated_mock = [&](const CBlock&, bool segwit) {
            seen_segwit = segwit;
            return mutated;
        };
        ASSERT_EQ(partial.InitData(cmpct, {}), READ_OK);
        CBlock out;
        EXPECT_EQ(partial.FillBlock(out, {}, true), mutated ? READ_FAILED : READ_OK);
        EXPECT_TRUE(seen_segwit);
    }
}

TEST(PartiallyDownloadedBlock, InitDataRefusals)
{
    FilledPool pool{3};
    const CBlock block = MakeBlock(pool.txs);
    const CBlockHeaderAndShortTxIDs good{block, 14};

    struct Case {
        const char* name;
        std::function<void(CBlockHeaderAndShortTxIDs&)> change;
        ReadStatus expected;
    };
    // Prefilled indexes are gaps here too, so a second index of 0 means position 0 + 1 + 0 = 1.
    // With three short ids a lone prefilled transaction may stand at position 3 at most, after all
    // of them; 4 would leave a hole. Duplicate short ids give READ_FAILED and not READ_INVALID,
    // since an honest block can contain two ids that collide.
    const std::vector<Case> cases{
        {"as built", [](auto&) {}, READ_OK},
        {"null header", [](auto& c) { c.header.nBits = 0; }, READ_INVALID},
        {"empty", [](auto& c) { c.shorttxids.clear(), c.prefilledtxn.clear(); }, READ_INVALID},
        {"null prefilled transaction", [](auto& c) { c.prefilledtxn[0].tx = MakeTransactionRef(CMutableTransaction{}); },
         READ_INVALID},
        {"prefilled 0 and 0 fill positions 0 and 1",
         [&](auto& c) {
             // One short id is removed for the transaction added, so the block keeps its four
             // positions.
             c.prefilledtxn.push_back({0, block.vtx[1]});
             c.shorttxids.erase(c.shorttxids.begin());
         },
         READ_OK},
        {"prefilled beyond the short ids", [](auto& c) { c.prefilledtxn[0].index = 4; }, READ_INVALID},
        {"prefilled at the last position", [](auto& c) { c.prefilledtxn[0].index = 3; }, READ_OK},
        {"duplicate short ids", [](auto& c) { c.shorttxids[2] = c.shorttxids[0]; }, READ_FAILED},
    };
    for (const Case& c : cases) {
        CBlockHeaderAndShortTxIDs cmpct = good;
        c.change(cmpct);
        PartiallyDownloadedBlock partial{pool.f.pool.get()};
        EXPECT_EQ(partial.InitData(cmpct, {}), c.expected) << c.name;
    }
    {
        // Prefilled indexes 0, 0: positions 0 and 1 are the transactions sent in full.
        CBlockHeaderAndShortTxIDs cmpct = good;
        cmpct.prefilledtxn.push_back({0, block.vtx[1]});
        cmpct.shorttxids.erase(cmpct.shorttxids.begin());
        // Without a pool only the prefilled slots can be filled, so position 2 stays empty
        // although its short id is known.
        PartiallyDownloadedBlock partial{nullptr};
        ASSERT_EQ(partial.InitData(cmpct, {}), READ_OK);
        EXPECT_TRUE(partial.HasTransaction(0));
        EXPECT_TRUE(partial.HasTransaction(1));
        EXPECT_FALSE(partial.HasTransaction(2));
        EXPECT_EQ(partial.PrefilledCount(), 2u);
        // A second initialisation of the same object is refused.
        EXPECT_EQ(partial.InitData(good, {}), READ_INVALID);
    }
}

TEST(PartiallyDownloadedBlock, PrefilledPositionLimit)
{
    // 65,535 short ids, then prefilled gaps 65,535 (position 65,535) and 0 (position 65,536).
    CBlockHeaderAndShortTxIDs cmpct = KeyedRecord(HeaderFromHex(HEADER_V1_HEX), 1);
    // Consecutive values keep the ids distinct; a repeated one would be refused for another
    // reason.
    for (uint64_t i = 0; i < 65'535; ++i) cmpct.shorttxids.push_back(i);
    cmpct.prefilledtxn.push_back({65'535, Coinbase(1)});
    {
        PartiallyDownloadedBlock partial{nullptr};
        ASSERT_EQ(partial.InitData(cmpct, {}), READ_OK);
        EXPECT_TRUE(partial.HasTransaction(65'535));
        // The prefilled transaction sits at the very end, so position 0 belongs to the first short
        // id, which nothing can fill without a pool.
        EXPECT_FALSE(partial.HasTransaction(0));
    }
    // The block now has 65,537 entries, and 65,536 would be its last position. Neither the entry
    // limit nor a hole is the cause of the refusal, only the 16-bit limit on prefilled positions.
    cmpct.prefilledtxn.push_back({0, Coinbase(2)});
    PartiallyDownloadedBlock partial{nullptr};
    EXPECT_EQ(partial.InitData(cmpct, {}), READ_INVALID);
}

TEST(PartiallyDownloadedBlock, EntryLimit)
{
    // 100,000 entries pass the size check; 100,001 do not.
    for (const size_t total : {size_t{100'000}, size_t{100'001}}) {
        CBlockHeaderAndShortTxIDs cmpct = KeyedRecord(HeaderFromHex(HEADER_V1_HEX), 1);
        cmpct.prefilledtxn.push_back({0, Coinbase(1)});
        // Starting at 1 leaves room for the prefilled coinbase, so the two lists together hold
        // exactly `total` entries. They are built in memory because a payload of this size could
        // not be read: its indexes overflow 16 bits.
        for (uint64_t i = 1; i < total; ++i) cmpct.shorttxids.push_back(i);
        PartiallyDownloadedBlock partial{nullptr};
        EXPECT_EQ(partial.InitData(cmpct, {}), total == 100'000 ? READ_OK : READ_INVALID) << total;
        if (total == 100'000) {
            // Every position past 65,535 is a slot of its own.
            EXPECT_EQ(partial.SlotCount(), 100'000u);
            EXPECT_FALSE(partial.HasTransaction(99'999));
        }
    }
}

TEST(PartiallyDownloadedBlock, CrowdedBucketIsRefused)
{
    // Short ids that all fall into one bucket of a map laid out as the reconstruction lays out its
    // own: 12 are tolerated, 13 are not.
    constexpr size_t N{200};
    // The bucket count depends on the standard library, so it is read from a map set up in the
    // same way and not written down as a number. Key type, load factor and reserved size must stay
    // in step with the reconstruction, or the ids below no longer meet in one bucket.
    std::unordered_map<uint64_t, uint32_t> layout;
    layout.max_load_factor(1.0f);
    layout.reserve(N);
    const uint64_t buckets = layout.bucket_count();
    for (const size_t crowd : {size_t{12}, size_t{13}}) {
        CBlockHeaderAndShortTxIDs cmpct = KeyedRecord(HeaderFromHex(HEADER_V1_HEX), 1);
        cmpct.prefilledtxn.push_back({0, Coinbase(1)});
        // Adding a multiple of the bucket count does not change the remainder, so 7, 7 + buckets,
        // 7 + 2 * buckets and so on land together when an integer hashes to itself. The other ids
        // are moved up by 100 * buckets, above the whole crowd, so no id occurs twice and crowding
        // alone decides the result.
        for (uint64_t i = 0; i < N; ++i) {
            // The first `crowd` ids share bucket 7; the rest spread over the others.
            cmpct.shorttxids.push_back(i < crowd ? 7 + i * buckets : (8 + i) % buckets + buckets * 100);
        }
        PartiallyDownloadedBlock partial{nullptr};
        EXPECT_EQ(partial.InitData(cmpct, {}), crowd == 12 ? READ_OK : READ_FAILED) << crowd;
    }
}

/** A version-2 transaction spending fixture coin `coin` into one 990,000 output, with a lock time. */
CTransactionRef CollisionTx(uint32_t coin, uint32_t lock_time)
{
    // Each field goes into the hash. A change to the amount, the script, the sequence or the
    // version gives other ids, and the lock times found by the search would no longer collide.
    CMutableTransaction mtx;
    mtx.vin.emplace_back(mempool_test::CoinOutpoint(coin).hash, 0, CScript{}, 0xffffffff);
    mtx.vout.emplace_back(990'000, mempool_test::P2WPKH());
    mtx.nLockTime = lock_time;
    return MakeTransactionRef(std::move(mtx));
}

// Provides two transactions with the same short id and a compact block that names it. SetUp puts
// only `other` into the pool; each test decides whether `a` and `b` come from the pool, from the
// extra transactions or not at all. The header is not matched to these transactions, so the tests
// stop at InitData and never fill the block.
class ShortIdCollision : public testing::Test
{
protected:
    void SetUp() override
    {
        // Two transactions whose ids share one short id under the keys of the version-1 header
        // with nonce NONCE_V1 (found by a search over their lock times).
        ASSERT_EQ(f.Coin(), mempool_test::CoinOutpoint(1));
        // Taking coins 1 and 2 from the fixture also keeps them away from `other`, which would
        // otherwise spend the same coin as `a`.
        ASSERT_EQ(f.Coin(), mempool_test::CoinOutpoint(2));
        a = CollisionTx(1, 13'012'550);
        b = CollisionTx(2, 2'003'133);
        // The ids are pinned so that a change in the fixture's coins or scripts shows up here, and
        // not as a puzzling result in a later test.
        ASSERT_EQ(a->GetHash().ToString(), "76344a192f57b9cbb711bfbf684865644fb9890c8cb2c411eaacf7fcb376a192");
        ASSERT_EQ(b->GetHash().ToString(), "68590bfbcdfa62e2588cbc4cec157237683d854c8f18532a630901f7afee29c8");
        // A compact block naming `a` at position 1, `other` at position 2 and at position 3 a
        // transaction nobody has, so that the scans never stop early for lack of work.
        cmpct = KeyedRecord(HeaderFromHex(HEADER_V1_HEX), NONCE_V1);
        // Both lines name the same number: this is the collision that the tests below depend on.
        ASSERT_EQ(cmpct.ShortIdOf(a->GetWitnessTxid()), 0x45ab57d92550u);
        ASSERT_EQ(cmpct.ShortIdOf(b->GetWitnessTxid()), 0x45ab57d92550u);
        other = f.Spend({f.Coin()}, 500);
        cmpct.prefilledtxn.push_back({0, Coinbase(1)});
        cmpct.shorttxids = {cmpct.ShortIdOf(a->GetWitnessTxid()), cmpct.ShortIdOf(other->GetWitnessTxid()), 0x123};
        ASSERT_TRUE(f.Add(other, 500));
    }

    PoolFixture f;
    CTransactionRef a, b, other;
    CBlockHeaderAndShortTxIDs cmpct;
};

TEST_F(ShortIdCollision, TwoPoolTransactionsWithOneIdLeaveTheSlotEmpty)
{
    ASSERT_TRUE(f.Add(a, 10'000));
    ASSERT_TRUE(f.Add(b, 10'000));
    PartiallyDownloadedBlock partial{f.pool.get()};
    ASSERT_EQ(partial.InitData(cmpct, {}), READ_OK);
    EXPECT_FALSE(partial.HasTransaction(1)); // neither is trusted: requested
    EXPECT_TRUE(partial.HasTransaction(2));
    // Only `other` is counted. The match that first filled slot 1 is taken off again when the
    // second one empties it.
    EXPECT_EQ(partial.MempoolCount(), 1u);
    // A third match in the extra pool does not refill it either.
    PartiallyDownloadedBlock again{f.pool.get()};
    // An empty slot alone does not tell "nothing found" from "two candidates found". The
    // reconstruction has to remember the collision, or this third match would be taken as the
    // first and fill the slot.
    const std::vector<CTransactionRef> extra{a};
    ASSERT_EQ(again.InitData(cmpct, extra), READ_OK);
    EXPECT_FALSE(again.HasTransaction(1));
}

TEST_F(ShortIdCollision, ExtraPoolMatches)
{
    ASSERT_TRUE(f.Add(a, 10'000));
    struct Case {
        const char* name;
        std::vector<CTransactionRef> extra;
        bool slot_filled;
        size_t mempool_count;
        size_t extra_count;
    };
    // Another object with the same content, so the match has to be recognised by its witness id
    // and not by its pointer.
    const CTransactionRef a_copy = MakeTransactionRef(CMutableTransaction{*a});
    // The pool provides `a` and `other`, hence a count of 2. Meeting `a` again changes nothing.
    // `b` has the same short id but another witness id, so the slot is emptied and the count falls
    // to 1; the null entry before it is passed over.
    const std::vector<Case> cases{
        {"no extra", {}, true, 2, 0},
        {"same witness id as the pool's match", {a_copy}, true, 2, 0},
        {"a different transaction with the id", {nullptr, b}, false, 1, 0},
    };
    for (const Case& c : cases) {
        PartiallyDownloadedBlock partial{f.pool.get()};
        ASSERT_EQ(partial.InitData(cmpct, c.extra), READ_OK) << c.name;
        EXPECT_EQ(partial.HasTransaction(1), c.slot_filled) << c.name;
        EXPECT_EQ(partial.MempoolCount(), c.mempool_count) << c.name;
        // The pool's match emptied by an extra transaction leaves no negative extra count.
        EXPECT_EQ(partial.ExtraCount(), c.extra_count) << c.name;
    }
}

TEST_F(ShortIdCollision, ExtraPoolAloneFillsAndCounts)
{
    // `a` only among the extra transactions: found there and counted as such.
    PartiallyDownloadedBlock partial{f.pool.get()};
    const std::vector<CTransactionRef> extra{nullptr, a};
    ASSERT_EQ(partial.InitData(cmpct, extra), READ_OK);
    EXPECT_TRUE(partial.HasTransaction(1));
    // The mempool count includes matches from the extra transactions: `other` from the pool and
    // `a` from the extra list make 2, and the extra count says that one of them came from the
    // list.
    EXPECT_EQ(partial.MempoolCount(), 2u);
    EXPECT_EQ(partial.ExtraCount(), 1u);
    // Then `b` as well: the two extra transactions disagree and the slot is emptied, both counts
    // going back down.
    PartiallyDownloadedBlock both{f.pool.get()};
    // `a` fills the slot and brings the counts to 2 and 1; `b` then empties it and they return to
    // 1 and 0.
    const std::vector<CTransactionRef> extra2{a, b};
    ASSERT_EQ(both.InitData(cmpct, extra2), READ_OK);
    EXPECT_FALSE(both.HasTransaction(1));
    EXPECT_EQ(both.MempoolCount(), 1u);
    EXPECT_EQ(both.ExtraCount(), 0u);
}

} // namespace
