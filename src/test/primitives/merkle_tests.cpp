// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Expected roots come from a separate Python model, test/models/gen_merkle.py (hashlib double
// SHA-256, the tree built level by level with an odd last hash paired with itself). Hashes are written as their stored bytes in
// order, not as the reversed display text.

#include <consensus/merkle.h>

#include <crypto/hex_base.h>
#include <crypto/sha256.h>
#include <primitives/block.h>
#include <test/lib/hex.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

/** Leaf i: SHA-256 of the two bytes i mod 256, i / 256 (the model's leaves). */
uint256 Leaf(unsigned int i)
{
    const unsigned char in[2]{static_cast<unsigned char>(i & 0xff), static_cast<unsigned char>(i >> 8)};
    uint256 out;
    Sha256Hasher{}.Write(in, 2).Finalize(out.data());
    return out;
}

std::vector<uint256> Leaves(unsigned int n)
{
    std::vector<uint256> v;
    for (unsigned int i = 0; i < n; ++i) v.push_back(Leaf(i));
    return v;
}

/** Reference double SHA-256 of a || b, from the hasher itself rather than the batched routine. */
uint256 PairHash(const uint256& a, const uint256& b)
{
    uint256 out;
    Sha256Hasher h;
    h.Write(a.data(), 32).Write(b.data(), 32).Finalize(out.data());
    h.Reset().Write(out.data(), 32).Finalize(out.data());
    return out;
}

struct RootCase {
    unsigned int n;
    const char* root;
};

const RootCase ROOTS[] = {
    {0, "0000000000000000000000000000000000000000000000000000000000000000"},
    {1, "96a296d224f285c67bee93c30f8a309157f0daa35dc5b87e410b78630a09cfc7"},
    {2, "ea5b650f0fb73c2dc91486e434c0f4a915c6121275a6e58ca02f535c8516e2c1"},
    {3, "2de797b2eb6b9ae2211004e8fa156085ca76cbca308feaab8455927967a12c74"},
    {4, "bd5740a64b2e0737c3a78790fa3f1622af554ee537400f47fb4a64dc357fad9d"},
    {5, "1478d8a216f9090cf740b5f5866f01e91e4c15fde875135c64652f6783115fc7"},
    {6, "d7e920040891dfc631c520452778790822e08c1f5b3dce42b08b6deb59f3897d"},
    {7, "80d90629cc78877c452c151499d4d6b2a591d242954eae8f3e46d75c9cc10a62"},
    {8, "873a50bf2574b7b07f0657c836294344209d8964c9ae75efcf42b45dab991893"},
    {9, "247ff7dcae23d5e7fec70dfc24e5192cd03a3d3ac5a64de8121bc90777210330"},
    {10, "51ba7810631b80057117ede78c163b9c5dad0e05aea8d64c36eecffc4e2dad5e"},
    {11, "48fb24bc47883a79d246800dad99620e0f45911fd8863ae55164394611fcde6a"},
    {12, "ea6a7b05364f5bb563c73c30faf3a89b56ebbf4a9feffe9d221c167c89856ea4"},
    {13, "3c9b5b1744f78ff983baf2f3d85eeac2851cc555937bbcfee6ca26f2c622d7f8"},
    {14, "c08b23e540d7b5c8e8a9bba89beba3fca25f78088dcfc00211637ff620fe3f5a"},
    {15, "f8c52e7e45e382655fd8236fe84901dffb8ff976febb72645bc3c1bdcfb21319"},
    {16, "e05752b8f1315332452677185d67271a5b3c31c8a1e5c657aed7e1b784e44bbb"},
    {17, "0018273e5a22b669cdc917b6d6950d117763eda51d3b936df9136774b31f985b"},
    {31, "f1c524214e94a6d68baacd25790619e509552a127478cd93a08653e167fd0f2b"},
    {32, "d5c6e6a99169a5c1731ffb6296f64f163ce33792034afe2d0fff758482b08364"},
    {33, "e21a42aa19c603b5678fe6f8968b296288a6664887ba15b6d4f0c0a6fe9b32df"},
    {100, "5edacf855ed5339e9dbd8736ea104490dec6becd985f92970b14121198b3be45"},
    {257, "7cd32813bbaa2118fbb059b71d757cd3c711e9124541ac78595c39621c088696"},
};

TEST(MerkleTest, RootsOfDistinctLeaves)
{
    for (const auto& c : ROOTS) {
        bool mutated = true;
        EXPECT_EQ(HexOf(MerkleRootOf(Leaves(c.n), &mutated)), c.root) << c.n;
        EXPECT_FALSE(mutated) << c.n;
        // Without the flag no comparison is made; the root is the same.
        EXPECT_EQ(HexOf(MerkleRootOf(Leaves(c.n))), c.root) << c.n;
    }
}

TEST(MerkleTest, DuplicatedLastLeafGivesTheSameRootButIsFlagged)
{
    const uint256 a = Leaf(0), b = Leaf(1), c = Leaf(2);
    bool mutated = true;
    EXPECT_EQ(MerkleRootOf({a, b, c}, &mutated), PairHash(PairHash(a, b), PairHash(c, c)));
    EXPECT_FALSE(mutated);
    EXPECT_EQ(HexOf(MerkleRootOf({a, b, c, c}, &mutated)), "2de797b2eb6b9ae2211004e8fa156085ca76cbca308feaab8455927967a12c74");
    EXPECT_TRUE(mutated);

    EXPECT_EQ(HexOf(MerkleRootOf({a, a}, &mutated)), "3710043a9a5672c130f4b74de31092b1122608990dd7ddb6ea2fb4667ae60849");
    EXPECT_TRUE(mutated);

    // A single leaf is its own root.
    EXPECT_EQ(MerkleRootOf({c}, &mutated), c);
    EXPECT_FALSE(mutated);
}

TEST(MerkleTest, DuplicatedPairOnAHigherLevelIsFlagged)
{
    // Leaves 0..5 and again 4, 5: the second level ends in two equal hashes.
    std::vector<uint256> leaves = Leaves(6);
    leaves.push_back(Leaf(4));
    leaves.push_back(Leaf(5));
    bool mutated = false;
    EXPECT_EQ(HexOf(MerkleRootOf(leaves, &mutated)), "d7e920040891dfc631c520452778790822e08c1f5b3dce42b08b6deb59f3897d");
    EXPECT_TRUE(mutated);

    // Equal hashes that are not in one pair are no mutation.
    bool flagged = true;
    MerkleRootOf({Leaf(0), Leaf(1), Leaf(1), Leaf(2)}, &flagged);
    EXPECT_FALSE(flagged);
}

/** Folds a leaf up its path: at each level the position's low bit says on which side the sibling is. */
uint256 FoldPath(uint256 h, uint32_t position, const std::vector<uint256>& path)
{
    for (const uint256& sibling : path) {
        h = (position & 1) ? PairHash(sibling, h) : PairHash(h, sibling);
        position >>= 1;
    }
    return h;
}

TEST(MerkleTest, PathsLeadFromEveryLeafToTheRoot)
{
    for (const auto& c : ROOTS) {
        if (c.n == 0 || c.n > 40) continue;
        const auto leaves = Leaves(c.n);
        size_t depth = 0;
        while ((size_t{1} << depth) < c.n) ++depth;
        for (uint32_t pos = 0; pos < c.n; ++pos) {
            std::vector<uint256> path{uint256::ONE}; // must be cleared
            MerklePathOf(leaves, pos, path);
            EXPECT_EQ(path.size(), depth) << c.n << " " << pos;
            EXPECT_EQ(HexOf(FoldPath(leaves[pos], pos, path)), c.root) << c.n << " " << pos;
        }
    }
}

TEST(MerkleTest, PathEdgeCases)
{
    const uint256 a = Leaf(0), b = Leaf(1), c = Leaf(2);
    std::vector<uint256> path{uint256::ONE};
    MerklePathOf({a}, 0, path);
    EXPECT_TRUE(path.empty());

    MerklePathOf({a, b, c}, 2, path);
    EXPECT_EQ(path, (std::vector<uint256>{c, PairHash(a, b)}));

    MerklePathOf({a, b, c}, 0, path);
    EXPECT_EQ(path, (std::vector<uint256>{b, PairHash(c, c)}));

    // Positions past the last leaf never match.
    for (uint32_t pos : {3U, 4U, 0xffffffffU}) {
        path = {uint256::ONE};
        MerklePathOf({a, b, c}, pos, path);
        EXPECT_TRUE(path.empty()) << pos;
    }
    path = {uint256::ONE};
    MerklePathOf({}, 0, path);
    EXPECT_TRUE(path.empty());
}

CTransactionRef TxWithLockTime(uint32_t lock_time, bool witness)
{
    CMutableTransaction m;
    m.vin.emplace_back(COutPoint{Txid{}, lock_time}, CScript());
    m.vout.emplace_back(lock_time, CScript());
    m.nLockTime = lock_time;
    if (witness) m.vin[0].scriptWitness.stack = {{static_cast<unsigned char>(lock_time)}};
    return MakeTransactionRef(std::move(m));
}

TEST(MerkleTest, BlockRoots)
{
    CBlock block;
    CMutableTransaction coinbase;
    coinbase.vin.emplace_back(COutPoint{}, CScript());
    coinbase.vout.emplace_back(50, CScript());
    block.vtx.push_back(MakeTransactionRef(coinbase));

    // A block holding only its coinbase: the witness root is that of the single zero leaf.
    EXPECT_TRUE(BlockWtxidMerkleRoot(block).IsNull());
    EXPECT_EQ(BlockTxMerkleRoot(block), block.vtx[0]->GetHash().ToUint256());

    for (uint32_t i = 1; i <= 4; ++i) block.vtx.push_back(TxWithLockTime(i, i % 2 == 0));
    std::vector<uint256> txids, wtxids{uint256{}};
    for (const auto& tx : block.vtx) txids.push_back(tx->GetHash().ToUint256());
    for (size_t i = 1; i < block.vtx.size(); ++i) wtxids.push_back(block.vtx[i]->GetWitnessTxid().ToUint256());
    EXPECT_NE(txids[2], wtxids[2]); // the witness transactions really differ

    const uint256 expected_tx_root = PairHash(PairHash(PairHash(txids[0], txids[1]), PairHash(txids[2], txids[3])),
                                              PairHash(PairHash(txids[4], txids[4]), PairHash(txids[4], txids[4])));
    bool mutated = true;
    EXPECT_EQ(BlockTxMerkleRoot(block, &mutated), expected_tx_root);
    EXPECT_FALSE(mutated);
    EXPECT_EQ(BlockWtxidMerkleRoot(block, &mutated), MerkleRootOf(wtxids));
    EXPECT_FALSE(mutated);

    const auto path = BlockMerklePath(block, 0);
    EXPECT_EQ(FoldPath(txids[0], 0, path), expected_tx_root);

    // Repeating the last transaction keeps the root and sets the flag.
    block.vtx.push_back(block.vtx.back());
    EXPECT_EQ(BlockTxMerkleRoot(block, &mutated), expected_tx_root);
    EXPECT_TRUE(mutated);
}

} // namespace
