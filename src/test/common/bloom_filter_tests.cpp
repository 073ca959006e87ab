// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/bloom.h>

#include <merkleblock.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <streams.h>
#include <test/lib/hex.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// Expected bit positions and sizes come from test/models/bloom_model.py (an independent
// MurmurHash3 and sizing model, itself checked against published MurmurHash3 values).

namespace {

/** A filter as a "filterload" payload describes it. */
ConnectionBloomFilter Loaded(size_t bytes, uint32_t funcs, uint32_t tweak, uint8_t flags)
{
    DataStream s{};
    s << std::vector<unsigned char>(bytes, 0) << funcs << tweak << flags;
    ConnectionBloomFilter filter;
    s >> filter;
    EXPECT_TRUE(s.empty());
    return filter;
}

std::vector<unsigned char> BitsToBytes(size_t bytes, std::initializer_list<int> bits)
{
    std::vector<unsigned char> v(bytes, 0);
    for (const int b : bits) v[b / 8] |= static_cast<unsigned char>(1 << (b % 8));
    return v;
}

const std::vector<unsigned char> ITEM = HexBytes("99108ad8ed9bb6274d3980bab5a85c048f0950c8");

} // namespace

TEST(ConnectionBloomFilterTest, BitPositionsMatchModel)
{
    ConnectionBloomFilter small = Loaded(3, 5, 0, 0);
    small.Insert(ITEM);
    EXPECT_EQ(small.GetData(), BitsToBytes(3, {0, 19, 20, 23}));
    EXPECT_TRUE(small.Contains(ITEM));

    ConnectionBloomFilter big = Loaded(16, 11, 2147483649u, BLOOM_UPDATE_ALL);
    big.Insert(ITEM);
    EXPECT_EQ(big.GetData(), BitsToBytes(16, {7, 11, 23, 31, 34, 55, 66, 68, 73, 80, 94}));
    EXPECT_TRUE(big.Contains(ITEM));
    EXPECT_FALSE(big.Contains(HexBytes("19108ad8ed9bb6274d3980bab5a85c048f0950c8")));

    // Written back in the same wire form.
    DataStream s{};
    s << big;
    EXPECT_EQ(s.size(), 1u + 16u + 4u + 4u + 1u);
}

TEST(ConnectionBloomFilterTest, EmptyAndLimits)
{
    ConnectionBloomFilter empty = Loaded(0, 5, 0, 0);
    EXPECT_TRUE(empty.IsWithinSizeLimits());
    empty.Insert(ITEM);
    EXPECT_TRUE(empty.GetData().empty());
    EXPECT_TRUE(empty.Contains(HexBytes("00")));
    // No hash functions: everything matches.
    EXPECT_TRUE(Loaded(10, 0, 0, 0).Contains(ITEM));
    EXPECT_TRUE(Loaded(36000, 50, 0, 0).IsWithinSizeLimits());
    EXPECT_FALSE(Loaded(36001, 50, 0, 0).IsWithinSizeLimits());
    EXPECT_FALSE(Loaded(36000, 51, 0, 0).IsWithinSizeLimits());
}

namespace {

CScript PayToPubKeyHash(const std::vector<unsigned char>& hash)
{
    CScript s;
    s << OP_DUP << OP_HASH160;
    s.PushData(hash);
    s << OP_EQUALVERIFY << OP_CHECKSIG;
    return s;
}

CScript PayToPubKey(const std::vector<unsigned char>& pubkey)
{
    CScript s;
    s.PushData(pubkey);
    s << OP_CHECKSIG;
    return s;
}

/** The classifier the relay code passes: a stand-in that knows the one pubkey script above. */
bool IsPayToPubKey(const CScript& script)
{
    return script.size() == 35 && script.back() == OP_CHECKSIG;
}

CTransaction Paying(const CScript& script, const COutPoint& from)
{
    CMutableTransaction tx;
    tx.vin.emplace_back(from);
    tx.vout.emplace_back(1000, script);
    return CTransaction{tx};
}

} // namespace

TEST(ConnectionBloomFilterTest, MatchAndUpdateModes)
{
    const std::vector<unsigned char> hash(20, 0x42);
    const std::vector<unsigned char> pubkey(33, 0x02);
    const CTransaction pays_hash = Paying(PayToPubKeyHash(hash), COutPoint{Txid{}, 7});
    const CTransaction pays_key = Paying(PayToPubKey(pubkey), COutPoint{Txid{}, 8});

    // BLOOM_UPDATE_ALL: the matched output's outpoint is added, so its spend matches too.
    {
        ConnectionBloomFilter f = Loaded(1000, 10, 5, BLOOM_UPDATE_ALL);
        f.Insert(hash);
        EXPECT_TRUE(f.MatchAndUpdate(pays_hash, IsPayToPubKey));
        const CTransaction spend = Paying(CScript{} << OP_1, COutPoint{pays_hash.GetHash(), 0});
        EXPECT_TRUE(f.MatchAndUpdate(spend, IsPayToPubKey));
    }
    // BLOOM_UPDATE_NONE (and 3, and upper bits ignored): no outpoint is added.
    for (const uint8_t flags : {uint8_t{BLOOM_UPDATE_NONE}, uint8_t{3}, uint8_t{0xFC}}) {
        ConnectionBloomFilter f = Loaded(1000, 10, 5, flags);
        f.Insert(hash);
        EXPECT_TRUE(f.MatchAndUpdate(pays_hash, IsPayToPubKey));
        EXPECT_FALSE(f.Contains(COutPoint{pays_hash.GetHash(), 0})) << int{flags};
    }
    // Upper bits over BLOOM_UPDATE_ALL still update.
    {
        ConnectionBloomFilter f = Loaded(1000, 10, 5, 0xFC | BLOOM_UPDATE_ALL);
        f.Insert(hash);
        EXPECT_TRUE(f.MatchAndUpdate(pays_hash, IsPayToPubKey));
        EXPECT_TRUE(f.Contains(COutPoint{pays_hash.GetHash(), 0}));
    }
    // BLOOM_UPDATE_P2PUBKEY_ONLY: pay-to-pubkey adds its outpoint, pay-to-pubkey-hash does not.
    {
        ConnectionBloomFilter f = Loaded(1000, 10, 5, BLOOM_UPDATE_P2PUBKEY_ONLY);
        f.Insert(hash);
        f.Insert(pubkey);
        EXPECT_TRUE(f.MatchAndUpdate(pays_hash, IsPayToPubKey));
        EXPECT_TRUE(f.MatchAndUpdate(pays_key, IsPayToPubKey));
        EXPECT_FALSE(f.Contains(COutPoint{pays_hash.GetHash(), 0}));
        EXPECT_TRUE(f.Contains(COutPoint{pays_key.GetHash(), 0}));
    }
    // Nothing matches: false; a filter without bits matches everything.
    {
        ConnectionBloomFilter f = Loaded(1000, 10, 5, BLOOM_UPDATE_ALL);
        EXPECT_FALSE(f.MatchAndUpdate(pays_hash, IsPayToPubKey));
        EXPECT_TRUE(Loaded(0, 10, 5, BLOOM_UPDATE_ALL).MatchAndUpdate(pays_hash, IsPayToPubKey));
    }
    // The spent outpoint and the input script's pushes match.
    {
        ConnectionBloomFilter f = Loaded(1000, 10, 5, BLOOM_UPDATE_NONE);
        f.Insert(COutPoint{Txid{}, 7});
        EXPECT_TRUE(f.MatchAndUpdate(pays_hash, IsPayToPubKey));
    }
}

TEST(GenerationalBloomFilterTest, Sizing)
{
    const struct {
        uint32_t n;
        double rate;
        int funcs, per_generation;
        size_t words;
    } cases[] = {
        {5000, 0.001, 10, 2500, 3370},
        {50000, 0.000001, 20, 25000, 67396},
        {120000, 0.000001, 20, 60000, 161750},
        {48000, 0.000001, 20, 24000, 64700},
        {100, 0.5, 1, 50, 8},
        {1, 0.1, 3, 1, 2},
    };
    for (const auto& c : cases) {
        const GenerationalBloomFilter f{c.n, c.rate};
        EXPECT_EQ(f.HashFuncs(), c.funcs) << c.n;
        EXPECT_EQ(f.EntriesPerGeneration(), c.per_generation) << c.n;
        EXPECT_EQ(f.WordCount(), c.words) << c.n;
    }
}

TEST(GenerationalBloomFilterTest, RemembersTwoToThreeGenerations)
{
    // n = 2m with m = 100: the first entry lasts through 3m insertions and goes with the next.
    GenerationalBloomFilter f{200, 0.000001};
    const auto key = [](uint32_t i) {
        std::vector<unsigned char> k(32, 0);
        for (int b = 0; b < 4; ++b) k[b] = static_cast<unsigned char>(i >> (8 * b));
        return k;
    };
    for (uint32_t i = 0; i < 300; ++i) {
        f.Insert(key(i));
        // No false negatives inside the live window.
        for (uint32_t j = (i >= 199 ? i - 199 : 0); j <= i; j += 7) ASSERT_TRUE(f.Contains(key(j))) << i << " " << j;
    }
    EXPECT_TRUE(f.Contains(key(0)));
    f.Insert(key(300));
    EXPECT_FALSE(f.Contains(key(0)));
    EXPECT_TRUE(f.Contains(key(100)));

    f.Reset();
    EXPECT_FALSE(f.Contains(key(300)));
}

TEST(ConnectionBloomFilterTest, FilteredMerkleBlock)
{
    // A block of a coinbase, a payment to the filtered key hash and its spend: the filter matches
    // the payment and, having added its outpoint, the spend.
    const std::vector<unsigned char> hash(20, 0x42);
    CMutableTransaction coinbase;
    coinbase.vin.emplace_back(COutPoint{});
    coinbase.vout.emplace_back(5000, CScript{} << OP_1);
    const CTransaction pays = Paying(PayToPubKeyHash(hash), COutPoint{Txid{}, 7});
    const CTransaction spends = Paying(CScript{} << OP_1, COutPoint{pays.GetHash(), 0});
    CBlock block;
    block.vtx = {MakeTransactionRef(coinbase), MakeTransactionRef(pays), MakeTransactionRef(spends)};

    ConnectionBloomFilter f = Loaded(1000, 10, 5, BLOOM_UPDATE_ALL);
    f.Insert(hash);
    MerkleProofBlock proof = MerkleProofBlock::FromFilter(
        block, [&](const CTransaction& tx) { return f.MatchAndUpdate(tx, IsPayToPubKey); }, false);
    const std::vector<std::pair<uint32_t, Txid>> expected{{1, pays.GetHash()}, {2, spends.GetHash()}};
    EXPECT_EQ(proof.matched_txs, expected);
    std::vector<uint256> matched;
    std::vector<uint32_t> positions;
    EXPECT_FALSE(proof.tx_tree.ExtractMatches(matched, positions).IsNull());
    EXPECT_EQ(positions, (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(proof.tx_tree.total_transactions, 3u);
}
