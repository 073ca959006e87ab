// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Expected tree hashes, output keys and control blocks come from the BIP 341 vectors (internal
// keys, merkle roots and the output keys of the spent outputs) and, for the other trees, from
// test/models/taproot.py, an independent model of BIP 341 (tagged hashes and secp256k1 point
// arithmetic written from the BIP text).

#include <pubkey.h>
#include <script/taproot.h>
#include <test/lib/hex.h>
#include <uint256.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

/** The generator's x coordinate: a valid internal key for the model trees. */
const XOnlyPublicKey KEY_G = HexBlob<XOnlyPublicKey>("79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");

// One-byte scripts (OP_1, OP_2, OP_3) whose byte order is A, B, C. The lists expected from tree
// recovery depend on that order, because leaves are taken sorted by script bytes.
const std::vector<unsigned char> SCRIPT_A{0x51};
const std::vector<unsigned char> SCRIPT_B{0x52};
const std::vector<unsigned char> SCRIPT_C{0x53};
// The BIP 342 leaf version. Its lowest bit is clear, as for every leaf version, because a control
// block's first byte uses that bit for the parity of the output key.
constexpr int TAPSCRIPT = 0xc0;

/** Control blocks of one leaf script as hex texts, in set order. */
std::vector<std::string> ControlsOf(const TaprootSpendInfo& info, const std::vector<unsigned char>& script, int version)
{
    std::vector<std::string> out;
    // A leaf without an entry yields an empty list, so a missing proof shows up as a failed
    // comparison and not as an exception.
    const auto it = info.leaf_controls.find({script, version});
    if (it == info.leaf_controls.end()) return out;
    for (const auto& control : it->second) out.push_back(HexOf(control));
    return out;
}

// Gives a braced list a concrete type. Its parentheses also keep the commas inside the braces from
// being read as separators between macro arguments in EXPECT_EQ.
std::vector<TaprootTreeEntry> Entries(std::initializer_list<TaprootTreeEntry> entries) { return entries; }

} // namespace

TEST(TaprootBuilderTest, EmptyTreeIsKeyPathOnly)
{
    // BIP 341 key-path vector: internal key d6889c... without scripts pays to 53a1f6...
    TaprootBuilder builder;
    // A builder with nothing added already counts as complete, so FinishTree may be called on it
    // directly.
    EXPECT_TRUE(builder.IsComplete());
    EXPECT_TRUE(builder.LeafTuples().empty());
    builder.FinishTree(HexBlob<XOnlyPublicKey>("d6889cb081036e0faefa3a35157ad71086b123b2b144b649798b494c300a961d"));
    EXPECT_EQ(HexOf(builder.OutputDestination().bytes()), "53a1f6e454df1aa2776a2814a721372d6258050de330b3c6d10ee8f4e0dda343");

    const TaprootSpendInfo info = builder.GetSpendInfo();
    EXPECT_EQ(HexOf(info.inner_key.bytes()), "d6889cb081036e0faefa3a35157ad71086b123b2b144b649798b494c300a961d");
    // The null root marks the absence of scripts. The key is still tweaked, with a hash over the
    // internal key alone, so the output key differs from the internal one.
    EXPECT_TRUE(info.tree_root.IsNull());
    EXPECT_TRUE(info.leaf_controls.empty());
}

// Feeds known merkle roots in as opaque hashes, which tests the key tweak separately from the
// hashing of leaves and branches.
TEST(TaprootBuilderTest, HiddenRootGivesTheVectorOutputKeys)
{
    // BIP 341 key-path vectors: internal key, merkle root, and the output key of the spent output.
    struct Case {
        const char* internal;
        const char* root;
        const char* output;
    };
    const Case cases[] = {
        {"187791b6f712a8ea41c8ecdd0ee77fab3e85263b37e1ec18a3651926b3a6cf27",
         "5b75adecf53548f3ec6ad7d78383bf84cc57b55a3127c72b9a2481752dd88b21",
         "147c9c57132f6e7ecddba9800bb0c4449251c92a1e60371ee77557b6620f3ea3"},
        {"93478e9488f956df2396be2ce6c5cced75f900dfa18e7dabd2428aae78451820",
         "c525714a7f49c28aedbbba78c005931a81c234b2f6c99a73e4d06082adc8bf2b",
         "e4d810fd50586274face62b8a807eb9719cef49c04177cc6b76a9a4251d5450e"},
        {"e0dfe2300b0dd746a3f8674dfd4525623639042569d829c7f0eed9602d263e6f",
         "ccbd66c6f7e8fdab47b3a486f59d28262be857f30d4773f2d5ea47f7761ce0e2",
         "91b64d5324723a985170e4dc5a0f84c041804f2cd12660fa5dec09fc21783605"},
        {"55adf4e8967fbd2e29f20ac896e60c3b0f1d5b0efa9d34941b5958c7b0a0312d",
         "2f6b2c5397b6d68ca18e09a3f05161668ffe93a988582d55c6f07bd5b3329def",
         "75169f4001aa68f15bbed28b218df1d0a62cbbcf1188c6665110c293c907b831"},
        {"ee4fe085983462a184015d1f782d6a5f8b9c2b60130aff050ce221ecf3786592",
         "6c2dc106ab816b73f9d07e3cd1ef2c8c1256f519748e0813e4edd2405d277bef",
         "712447206d7a5238acc7ff53fbe94a3b64539ad291c7cdbc490b7577e4b17df5"},
    };
    for (const Case& c : cases) {
        TaprootBuilder builder;
        // At depth 0 the hidden hash is itself the root, so this one call completes the tree.
        builder.AddHiddenBranch(0, HexBlob<uint256>(c.root));
        // Must hold before going on, because FinishTree ends the process on an incomplete tree.
        ASSERT_TRUE(builder.IsComplete());
        builder.FinishTree(HexBlob<XOnlyPublicKey>(c.internal));
        EXPECT_EQ(HexOf(builder.OutputDestination().bytes()), c.output);
        const TaprootSpendInfo info = builder.GetSpendInfo();
        EXPECT_EQ(HexOf(info.tree_root), c.root);
        EXPECT_TRUE(info.leaf_controls.empty()); // a hidden branch proves no script
        EXPECT_TRUE(builder.LeafTuples().empty());
    }
}

TEST(TaprootBuilderTest, VectorTreesGiveTheirControlBlocks)
{
    // BIP 341: one tapscript leaf at the root (odd output key) ...
    TaprootBuilder one;
    // The script is a 32-byte push (20), a key, and OP_CHECKSIG (ac).
    const auto leaf = HexBytes("20d85a959b0290bf19bb89ed43c916be835475d013da4b362117393e25a48229b8ac");
    // AddLeaf returns the builder, so the calls chain. The internal key is the first one of the
    // hidden-root vectors, and the same root and output key must now come from the leaf itself.
    one.AddLeaf(0, leaf, TAPSCRIPT).FinishTree(HexBlob<XOnlyPublicKey>("187791b6f712a8ea41c8ecdd0ee77fab3e85263b37e1ec18a3651926b3a6cf27"));
    EXPECT_EQ(HexOf(one.OutputDestination().bytes()), "147c9c57132f6e7ecddba9800bb0c4449251c92a1e60371ee77557b6620f3ea3");
    const TaprootSpendInfo one_info = one.GetSpendInfo();
    EXPECT_EQ(HexOf(one_info.tree_root), "5b75adecf53548f3ec6ad7d78383bf84cc57b55a3127c72b9a2481752dd88b21");
    // The first byte is the leaf version 0xc0 with the parity bit set, giving c1; the internal key
    // follows. A leaf at the root has no siblings to prove, so the block ends after 33 bytes.
    EXPECT_EQ(ControlsOf(one_info, leaf, TAPSCRIPT),
              std::vector<std::string>{"c1187791b6f712a8ea41c8ecdd0ee77fab3e85263b37e1ec18a3651926b3a6cf27"});

    // ... and two leaves of different versions side by side (even output key).
    TaprootBuilder two;
    const auto left = HexBytes("20387671353e273264c495656e27e39ba899ea8fee3bb69fb2a680e22093447d48ac");
    const auto right = HexBytes("06424950333431");
    // 0xfa is another even version. It enters the leaf hash and the control block, so it has to be
    // kept for each leaf, not once for the tree.
    two.AddLeaf(1, left, TAPSCRIPT).AddLeaf(1, right, 0xfa);
    two.FinishTree(HexBlob<XOnlyPublicKey>("ee4fe085983462a184015d1f782d6a5f8b9c2b60130aff050ce221ecf3786592"));
    EXPECT_EQ(HexOf(two.OutputDestination().bytes()), "712447206d7a5238acc7ff53fbe94a3b64539ad291c7cdbc490b7577e4b17df5");
    const TaprootSpendInfo two_info = two.GetSpendInfo();
    EXPECT_EQ(HexOf(two_info.tree_root), "6c2dc106ab816b73f9d07e3cd1ef2c8c1256f519748e0813e4edd2405d277bef");
    // The even output key leaves the first byte at c0. After the internal key comes one 32-byte
    // path element, the hash of the sibling leaf, for 65 bytes in all.
    EXPECT_EQ(ControlsOf(two_info, left, TAPSCRIPT),
              std::vector<std::string>{"c0ee4fe085983462a184015d1f782d6a5f8b9c2b60130aff050ce221ecf3786592"
                                       "f224a923cd0021ab202ab139cc56802ddb92dcfc172b9212261a539df79a112a"});
    // Here the first byte is fa, this leaf's own version with a parity bit of 0, and the path
    // element is the hash of the left leaf.
    EXPECT_EQ(ControlsOf(two_info, right, 0xfa),
              std::vector<std::string>{"faee4fe085983462a184015d1f782d6a5f8b9c2b60130aff050ce221ecf3786592"
                                       "8ad69ec7cf41c2a4001fd1f738bf1e505ce2277acdcaa63fe4765192497f47a7"});
    // Later-added siblings list first.
    const std::vector<TaprootBuilder::LeafTuple> tuples{{1, 0xfa, right}, {1, TAPSCRIPT, left}};
    EXPECT_EQ(two.LeafTuples(), tuples);
}

// Builds one tree with its shallow leaf added first and again with it added last. Root, output key
// and proofs must agree, since a branch hash sorts its two children; only the listing order of
// LeafTuples may differ.
TEST(TaprootBuilderTest, ThreeLeafTreeInEitherOrder)
{
    // Model: the tree (A, (B, C)) under internal key G has an odd output key.
    const std::string root = "49e49cd9cb39ef9dc8ddc4e55f918a2b53530516d1b9de4a0c3b646b8e7633cb";
    const std::string output = "161caac894b1664546d613dae7ecfbcfd124995d32552d2843d5cc16113e1cda";
    // Shared by all three proofs: version 0xc0 plus parity 1, then KEY_G.
    const std::string prefix = "c179be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
    // A sits at depth 1, so its path is a single hash, that of the branch over B and C.
    const std::string control_a = prefix + "96f5ef67a1641de7ef38da0361f157ad5b6874db8efd0ee0ef7cb84e4976ace6";
    // B sits at depth 2. Its path runs from the bottom up: first the hash of leaf C, then the hash
    // of leaf A. The block for C below ends in the same hash of A.
    const std::string control_b = prefix + "a8199db85e1f94b911a63ffece012bb8afc92131e59a614341db4ed2312a3c48"
                                           "a85b2107f791b26a84e7586c28cec7cb61202ed3d01944d832500f363782d675";
    const std::string control_c = prefix + "c276fef1386890619b80e10a4a328572d97493add269df1a15a7f89f8ae8ec09"
                                           "a85b2107f791b26a84e7586c28cec7cb61202ed3d01944d832500f363782d675";

    TaprootBuilder first;
    first.AddLeaf(1, SCRIPT_A, TAPSCRIPT).AddLeaf(2, SCRIPT_B, TAPSCRIPT).AddLeaf(2, SCRIPT_C, TAPSCRIPT);
    TaprootBuilder second;
    second.AddLeaf(2, SCRIPT_B, TAPSCRIPT).AddLeaf(2, SCRIPT_C, TAPSCRIPT).AddLeaf(1, SCRIPT_A, TAPSCRIPT);
    // Pointers are used so that the loop finishes the two builders themselves and not copies of
    // them.
    for (TaprootBuilder* builder : {&first, &second}) {
        ASSERT_TRUE(builder->IsComplete());
        builder->FinishTree(KEY_G);
        EXPECT_EQ(HexOf(builder->OutputDestination().bytes()), output);
        const TaprootSpendInfo info = builder->GetSpendInfo();
        EXPECT_EQ(HexOf(info.tree_root), root);
        EXPECT_EQ(info.leaf_controls.size(), 3u);
        EXPECT_EQ(ControlsOf(info, SCRIPT_A, TAPSCRIPT), std::vector<std::string>{control_a});
        EXPECT_EQ(ControlsOf(info, SCRIPT_B, TAPSCRIPT), std::vector<std::string>{control_b});
        EXPECT_EQ(ControlsOf(info, SCRIPT_C, TAPSCRIPT), std::vector<std::string>{control_c});
    }
    // Within every pair of siblings, the later-added subtree's leaves come first.
    EXPECT_EQ(first.LeafTuples(), (std::vector<TaprootBuilder::LeafTuple>{
                                      {2, TAPSCRIPT, SCRIPT_C}, {2, TAPSCRIPT, SCRIPT_B}, {1, TAPSCRIPT, SCRIPT_A}}));
    // A was added last here, so it leads the list. In the first builder the subtree of B and C
    // closed after A and therefore came first.
    EXPECT_EQ(second.LeafTuples(), (std::vector<TaprootBuilder::LeafTuple>{
                                       {1, TAPSCRIPT, SCRIPT_A}, {2, TAPSCRIPT, SCRIPT_C}, {2, TAPSCRIPT, SCRIPT_B}}));
}

TEST(TaprootBuilderTest, HiddenBranchesAndUntrackedLeavesProveNothing)
{
    // Model: (A, (H, C)) with H = bytes 00..1f; even output key.
    std::vector<unsigned char> hidden(32);
    // Fills the bytes 00, 01, ... 1f that stand in for the hash of an undisclosed subtree.
    for (size_t i = 0; i < hidden.size(); ++i) hidden[i] = static_cast<unsigned char>(i);
    TaprootBuilder builder;
    // The hidden branch and the untracked leaf both count towards the root, but neither gets a
    // control block: the first has no script to prove and the second was added with track off.
    builder.AddLeaf(1, SCRIPT_A, TAPSCRIPT)
        .AddHiddenBranch(2, uint256{std::span<const unsigned char, 32>{hidden.data(), 32}})
        .AddLeaf(2, SCRIPT_C, TAPSCRIPT, /*track=*/false)
        .FinishTree(KEY_G);
    EXPECT_EQ(HexOf(builder.OutputDestination().bytes()), "1df3269c6189145ca171876f27b8ba88c893295df632950b1b3a420ad3be74fb");
    const TaprootSpendInfo info = builder.GetSpendInfo();
    EXPECT_EQ(HexOf(info.tree_root), "d53d0e5eaf91ff909ee924a368850becd117c09a1eda7a6419ae0a338ca79c29");
    ASSERT_EQ(info.leaf_controls.size(), 1u);
    // The path of A is the hash of the branch over H and C. The proof works without revealing
    // anything about what lies below that branch.
    EXPECT_EQ(ControlsOf(info, SCRIPT_A, TAPSCRIPT),
              std::vector<std::string>{"c079be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
                                       "b521cd4c9686f24f57b4344168b48c5a39664312fa4d77cb010ac6a12dac13e5"});
    // LeafTuples follows tracking as well, so the untracked C is missing from it. This list cannot
    // be used to rebuild the tree.
    EXPECT_EQ(builder.LeafTuples(), (std::vector<TaprootBuilder::LeafTuple>{{1, TAPSCRIPT, SCRIPT_A}}));
}

TEST(TaprootBuilderTest, RepeatedLeafGetsOneControlBlockPerPlace)
{
    // Model: ((A, B), A); the two places of A need different proofs.
    TaprootBuilder builder;
    // The two leaves at depth 2 combine first, and the last A then pairs with their branch at
    // depth 1.
    builder.AddLeaf(2, SCRIPT_A, TAPSCRIPT).AddLeaf(2, SCRIPT_B, TAPSCRIPT).AddLeaf(1, SCRIPT_A, TAPSCRIPT).FinishTree(KEY_G);
    EXPECT_EQ(HexOf(builder.OutputDestination().bytes()), "82134aabde7003b7e6301aa7ae1bf2037a11642eb2a82d69fbc7388bcd6f45aa");
    // Both places of A share one map entry, since script and version are the same. Its set holds a
    // 65-byte block for the place at depth 1 and a 97-byte block for the one at depth 2.
    const TaprootSpendInfo info = builder.GetSpendInfo();
    const std::string prefix = "c179be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
    // Shorter control blocks first.
    EXPECT_EQ(ControlsOf(info, SCRIPT_A, TAPSCRIPT),
              (std::vector<std::string>{prefix + "6496f0779f38b871013be71ee7dcce8fcdcc02afc4c688acb159fc5de2fba55e",
                                        prefix + "c276fef1386890619b80e10a4a328572d97493add269df1a15a7f89f8ae8ec09"
                                                 "a85b2107f791b26a84e7586c28cec7cb61202ed3d01944d832500f363782d675"}));
}

// Runs depth sequences through the builder and through ValidDepths, which must reach the same
// verdict for each of them.
TEST(TaprootBuilderTest, InsertionOrderAndShape)
{
    struct Case {
        std::vector<int> depths;
        bool complete;
    };
    // Depths are given in depth-first order. In 1, 2, 3, 3 the two leaves at 3 make a node at 2,
    // which joins the waiting leaf at 2; the result joins the leaf at 1, giving the root. Any
    // leftover node, or any leaf arriving after the root is closed, makes the sequence fail.
    const Case cases[] = {
        {{}, true},
        {{0}, true},
        {{1, 1}, true},
        {{1, 2, 2}, true},
        {{2, 2, 1}, true},
        {{2, 2, 2, 2}, true},
        {{1, 2, 3, 3}, true},
        {{1}, false},
        {{1, 2}, false},
        {{1, 1, 1}, false},    // a third leaf beside a finished root
        {{1, 1, 1, 1}, false}, // would combine above the root
        {{1, 1, 0}, false},    // a second root
        {{0, 0}, false},
        {{2, 1}, false}, // shallower leaf while a deeper subtree waits
        {{2, 1, 2, 1}, false}, // ... and the builder stays broken: 2, 2, 1 alone would be complete
        {{3, 3, 2, 1}, true},
    };
    for (const Case& c : cases) {
        TaprootBuilder builder;
        // The shape depends on the depths alone, so a single script serves throughout. A wrong
        // order does not stop the process here; it only makes IsComplete return false.
        for (int depth : c.depths) builder.AddLeaf(depth, SCRIPT_A, TAPSCRIPT);
        EXPECT_EQ(builder.IsComplete(), c.complete) << ::testing::PrintToString(c.depths);
        EXPECT_EQ(TaprootBuilder::ValidDepths(c.depths), c.complete) << ::testing::PrintToString(c.depths);
    }
}

TEST(TaprootBuilderTest, ValidDepthsStopsAtSevenWhileTheBuilderGoesDeeper)
{
    // A chain with one leaf at each depth from 1 to 6 and two at 7, the deepest level ValidDepths
    // accepts.
    std::vector<int> depths{1, 2, 3, 4, 5, 6, 7, 7};
    EXPECT_TRUE(TaprootBuilder::ValidDepths(depths));
    depths = {1, 2, 3, 4, 5, 6, 7, 8, 8};
    EXPECT_FALSE(TaprootBuilder::ValidDepths(depths));
    EXPECT_FALSE(TaprootBuilder::ValidDepths({-1}));

    TaprootBuilder builder;
    // The list still holds the sequence ending in 8, 8, the one just refused by ValidDepths.
    for (int depth : depths) builder.AddLeaf(depth, SCRIPT_A, TAPSCRIPT);
    EXPECT_TRUE(builder.IsComplete());

    // The deepest depth the builder takes: a chain down to 128.
    TaprootBuilder deep;
    // Adds one waiting leaf per level. Nothing can combine until the second leaf at depth 128
    // arrives, and then every level closes in turn up to the root.
    for (int depth = 1; depth <= 128; ++depth) deep.AddLeaf(depth, SCRIPT_B, TAPSCRIPT);
    deep.AddLeaf(128, SCRIPT_C, TAPSCRIPT).FinishTree(KEY_G);
    EXPECT_TRUE(deep.IsComplete());
    const auto tuples = deep.LeafTuples();
    // 128 leaves from the loop plus the one that closes the chain.
    ASSERT_EQ(tuples.size(), 129u);
    // The deepest subtree was always the later-added side, so its leaves lead the list.
    EXPECT_EQ(std::get<0>(tuples.front()), 128);
    const TaprootSpendInfo info = deep.GetSpendInfo();
    const auto& c_controls = info.leaf_controls.at({SCRIPT_C, TAPSCRIPT});
    ASSERT_EQ(c_controls.size(), 1u);
    // At depth 128 the block has 33 bytes plus 128 path hashes of 32 bytes each, 4129 in total,
    // which is the maximum size.
    EXPECT_EQ(c_controls.begin()->size(), TAPROOT_CONTROL_MAX_SIZE);
}

// Each call breaks one precondition, and the pattern checks that the process died on the intended
// check and not on some other.
TEST(TaprootBuilderTest, PreconditionsStopTheProcess)
{
    // In this style each death test runs its statement in a freshly started copy of the test
    // program and not just in a forked child, which suits processes that may have several threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TaprootBuilder builder;
    // Odd versions are refused because the lowest bit belongs to the parity. The dying statement
    // runs in a child process, so the builder in this process is still empty afterwards.
    EXPECT_DEATH(builder.AddLeaf(1, SCRIPT_A, 0xc1), "TAPROOT_LEAF_MASK");
    // One more than the deepest level, which the deep chain in the earlier test shows to be
    // accepted.
    EXPECT_DEATH(builder.AddLeaf(129, SCRIPT_A, TAPSCRIPT), "TAPROOT_CONTROL_MAX_NODE_COUNT");
    EXPECT_DEATH(builder.AddLeaf(-1, SCRIPT_A, TAPSCRIPT), "depth >= 0");
    // A single leaf at depth 1 still waits for its sibling, so both finishing the tree and listing
    // its leaves must stop.
    builder.AddLeaf(1, SCRIPT_A, TAPSCRIPT);
    EXPECT_DEATH(builder.FinishTree(KEY_G), "IsComplete");
    EXPECT_DEATH(builder.LeafTuples(), "IsComplete");
    // Empty and thus complete, but without a FinishTree call there is no output key, and the spend
    // data depends on it.
    TaprootBuilder unfinished;
    EXPECT_DEATH(unfinished.GetSpendInfo(), "IsFullyValid");
    // An x coordinate off the curve cannot be tweaked.
    EXPECT_DEATH(unfinished.FinishTree(HexBlob<XOnlyPublicKey>("0000000000000000000000000000000000000000000000000000000000000005")),
                 "has_value");
}

TEST(TaprootSpendInfoTest, MergeFillsGapsAndKeepsOwnValues)
{
    TaprootBuilder builder;
    builder.AddLeaf(1, SCRIPT_A, TAPSCRIPT).AddLeaf(2, SCRIPT_B, TAPSCRIPT).AddLeaf(2, SCRIPT_C, TAPSCRIPT).FinishTree(KEY_G);
    const TaprootSpendInfo full = builder.GetSpendInfo();

    // An empty one takes everything.
    TaprootSpendInfo empty;
    // MergeFrom consumes its argument, so a copy is handed over and full remains intact for the
    // comparison.
    TaprootSpendInfo copy = full;
    empty.MergeFrom(std::move(copy));
    EXPECT_EQ(empty, full);

    // Own non-zero key and root stay; known blocks stay behind in the other, new ones move.
    TaprootSpendInfo own;
    // Key and root both differ from those in full, so an accidental overwrite would be noticed.
    own.inner_key = HexBlob<XOnlyPublicKey>("187791b6f712a8ea41c8ecdd0ee77fab3e85263b37e1ec18a3651926b3a6cf27");
    own.tree_root = HexBlob<uint256>("5b75adecf53548f3ec6ad7d78383bf84cc57b55a3127c72b9a2481752dd88b21");
    // A reference into full, not a copy. It stays valid because full is never changed after this
    // point.
    const auto& a_control = *full.leaf_controls.at({SCRIPT_A, TAPSCRIPT}).begin();
    const std::vector<unsigned char> extra(33, 0xc0);
    // Gives both sides one block in common, so the merge meets a duplicate as well as a new
    // element.
    own.leaf_controls[{SCRIPT_A, TAPSCRIPT}].insert(a_control);
    TaprootSpendInfo other = full;
    other.leaf_controls[{SCRIPT_A, TAPSCRIPT}].insert(extra);
    own.MergeFrom(std::move(other));
    EXPECT_EQ(HexOf(own.inner_key.bytes()), "187791b6f712a8ea41c8ecdd0ee77fab3e85263b37e1ec18a3651926b3a6cf27");
    EXPECT_EQ(HexOf(own.tree_root), "5b75adecf53548f3ec6ad7d78383bf84cc57b55a3127c72b9a2481752dd88b21");
    // The extra block comes first because it has 33 bytes against the 65 of the block for A.
    EXPECT_EQ(own.leaf_controls.at({SCRIPT_A, TAPSCRIPT}), (TaprootControlBlocks{extra, a_control}));
    EXPECT_EQ(own.leaf_controls.at({SCRIPT_B, TAPSCRIPT}), full.leaf_controls.at({SCRIPT_B, TAPSCRIPT}));
    // The block that both sides had was not moved and stays in the source set, while the extra one
    // has left it.
    EXPECT_EQ(other.leaf_controls.at({SCRIPT_A, TAPSCRIPT}), TaprootControlBlocks{a_control});
    // The source keeps its map entry for B, now with an empty set. If the entry itself had gone,
    // at() would throw here.
    EXPECT_TRUE(other.leaf_controls.at({SCRIPT_B, TAPSCRIPT}).empty());
}

TEST(TaprootSpendInfoTest, LeafKeysAndControlBlocksOrder)
{
    // Script bytes first (a proper prefix before its extensions), then the version as a number.
    std::map<TaprootLeafKey, int> keys;
    // Each value is the position expected for its key, and the keys go in out of order, so reading
    // the map back must give 1, 2, 3, 4.
    keys[{{0x51, 0x00}, 0xc0}] = 3;
    keys[{{0x51}, 0xc2}] = 2;
    keys[{{0x51}, 0xc0}] = 1;
    // Has the lowest version of the four yet must come last, since the version only decides
    // between equal scripts.
    keys[{{0x52}, 0x00}] = 4;
    std::vector<int> order;
    for (const auto& entry : keys) order.push_back(entry.second);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));

    // Shorter blocks first, then bytewise.
    const TaprootControlBlocks blocks{std::vector<unsigned char>(65, 0x00), std::vector<unsigned char>(33, 0xff),
                                      std::vector<unsigned char>(33, 0xc0)};
    // Walking the set gives its sorting order. The 65-byte block of zeros comes last although its
    // bytes are the smallest, because length is compared first.
    std::vector<std::vector<unsigned char>> listed(blocks.begin(), blocks.end());
    EXPECT_EQ(listed, (std::vector<std::vector<unsigned char>>{std::vector<unsigned char>(33, 0xc0),
                                                               std::vector<unsigned char>(33, 0xff),
                                                               std::vector<unsigned char>(65, 0x00)}));
}

// A round trip: build a tree, take its spend data, recover the leaf list, and build again from
// that list.
TEST(RecoverTaprootTreeTest, RebuildsTreesFromTheirSpendData)
{
    struct Leaf {
        int depth;
        std::vector<unsigned char> script;
    };
    struct Case {
        // Leaves in the order they go into the builder, all with the version TAPSCRIPT.
        std::vector<Leaf> added;
        /**
         * Recovery cannot know which child was on the left: it places each node where the control
         * blocks, taken in leaf-key and set order, first lead. Traced by hand through the rules.
         */
        std::vector<TaprootTreeEntry> listed;
    };
    // In the row built from depths 2, 2, 1 with A twice, A has a 65-byte and a 97-byte block. The
    // shorter is taken first, so the A at depth 1 is placed and listed before the subtree of A and
    // B, though it was added last.
    const Case cases[] = {
        {{{0, SCRIPT_A}}, Entries({{0, SCRIPT_A, TAPSCRIPT}})},
        {{{1, SCRIPT_B}, {1, SCRIPT_A}}, Entries({{1, SCRIPT_A, TAPSCRIPT}, {1, SCRIPT_B, TAPSCRIPT}})},
        {{{1, SCRIPT_C}, {2, SCRIPT_B}, {2, SCRIPT_A}},
         Entries({{2, SCRIPT_A, TAPSCRIPT}, {2, SCRIPT_B, TAPSCRIPT}, {1, SCRIPT_C, TAPSCRIPT}})},
        {{{2, SCRIPT_B}, {2, SCRIPT_C}, {1, SCRIPT_A}},
         Entries({{1, SCRIPT_A, TAPSCRIPT}, {2, SCRIPT_B, TAPSCRIPT}, {2, SCRIPT_C, TAPSCRIPT}})},
        {{{2, SCRIPT_A}, {2, SCRIPT_B}, {1, SCRIPT_A}},
         Entries({{1, SCRIPT_A, TAPSCRIPT}, {2, SCRIPT_A, TAPSCRIPT}, {2, SCRIPT_B, TAPSCRIPT}})},
        {{{1, SCRIPT_A}, {2, SCRIPT_A}, {2, SCRIPT_C}},
         Entries({{1, SCRIPT_A, TAPSCRIPT}, {2, SCRIPT_A, TAPSCRIPT}, {2, SCRIPT_C, TAPSCRIPT}})},
        // A chain down to the deepest depth recovery takes; only the property checks below apply.
        {{{1, SCRIPT_A}, {2, SCRIPT_B}, {3, SCRIPT_C}, {4, SCRIPT_A}, {5, SCRIPT_B}, {6, SCRIPT_C}, {7, SCRIPT_A}, {7, SCRIPT_B}},
         {}},
    };
    for (const Case& c : cases) {
        TaprootBuilder builder;
        for (const Leaf& leaf : c.added) builder.AddLeaf(leaf.depth, leaf.script, TAPSCRIPT);
        builder.FinishTree(KEY_G);
        const TaprootSpendInfo info = builder.GetSpendInfo();
        // The output key is passed as well because recovery has to confirm that the spend data
        // really leads to it.
        const auto recovered = RecoverTaprootTree(info, builder.OutputDestination());
        ASSERT_TRUE(recovered.has_value());
        // An empty expectation means that the exact order is not checked; this applies only to the
        // chain down to depth 7.
        if (!c.listed.empty()) {
            EXPECT_EQ(*recovered, c.listed);
        }

        // Whatever the orientation, the listed leaves rebuild the same output and proofs.
        ASSERT_EQ(recovered->size(), c.added.size());
        std::vector<int> depths;
        TaprootBuilder rebuilt;
        for (const auto& [depth, script, version] : *recovered) {
            depths.push_back(depth);
            rebuilt.AddLeaf(depth, script, version);
        }
        EXPECT_TRUE(TaprootBuilder::ValidDepths(depths));
        ASSERT_TRUE(rebuilt.IsComplete());
        rebuilt.FinishTree(KEY_G);
        EXPECT_EQ(rebuilt.OutputDestination(), builder.OutputDestination());
        // The proofs are equal even if left and right are swapped, because branch hashes sort
        // their children and control blocks do not record sides.
        EXPECT_EQ(rebuilt.GetSpendInfo(), info);
    }

    // Without a tree: an empty list for the right output key.
    TaprootBuilder key_only;
    key_only.FinishTree(KEY_G);
    // An empty list and no value mean different things: the first says that there are no scripts,
    // the second that the tree could not be recovered.
    const auto none = RecoverTaprootTree(key_only.GetSpendInfo(), key_only.OutputDestination());
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

TEST(RecoverTaprootTreeTest, TwinSubtreesAreBothListed)
{
    // (A, A): both leaves prove with the same single control block.
    TaprootBuilder twins;
    twins.AddLeaf(1, SCRIPT_A, TAPSCRIPT).AddLeaf(1, SCRIPT_A, TAPSCRIPT).FinishTree(KEY_G);
    EXPECT_EQ(HexOf(twins.OutputDestination().bytes()), "e13808eba46618dcad5e8b5f1198d473200676e93e0339b39821324cc5600f89");
    const TaprootSpendInfo info = twins.GetSpendInfo();
    // Each twin has the other as its sibling, with the same hash, so the two blocks are identical
    // and the set keeps one. The number of blocks is therefore no count of the leaves.
    EXPECT_EQ(info.leaf_controls.at({SCRIPT_A, TAPSCRIPT}).size(), 1u);
    EXPECT_EQ(RecoverTaprootTree(info, twins.OutputDestination()),
              Entries({{1, SCRIPT_A, TAPSCRIPT}, {1, SCRIPT_A, TAPSCRIPT}}));

    // ((A, B), (A, B)): whole twin subtrees.
    TaprootBuilder subtrees;
    // The four leaves go in depth-first order. This first pair closes into a node at depth 1
    // before the second, identical pair begins.
    subtrees.AddLeaf(2, SCRIPT_A, TAPSCRIPT).AddLeaf(2, SCRIPT_B, TAPSCRIPT);
    subtrees.AddLeaf(2, SCRIPT_A, TAPSCRIPT).AddLeaf(2, SCRIPT_B, TAPSCRIPT).FinishTree(KEY_G);
    EXPECT_EQ(RecoverTaprootTree(subtrees.GetSpendInfo(), subtrees.OutputDestination()),
              Entries({{2, SCRIPT_A, TAPSCRIPT}, {2, SCRIPT_B, TAPSCRIPT}, {2, SCRIPT_A, TAPSCRIPT},
                       {2, SCRIPT_B, TAPSCRIPT}}));
}

TEST(RecoverTaprootTreeTest, NestedTwinsAreRecovered)
{
    // Trees whose identical subtrees sit at more than one level. A recovered list must hold the
    // built leaves (as a multiset) and, fed back into a builder, lead to the same output key.
    struct Case {
        // Shown through SCOPED_TRACE when a row fails.
        const char* what;
        std::vector<TaprootTreeEntry> leaves; // in the builder's depth-first order
    };
    const auto leaf = [](int depth, const std::vector<unsigned char>& script) { return TaprootTreeEntry{depth, script, TAPSCRIPT}; };
    // In the row with three levels of A, all eight leaves share one control block whose path holds
    // the hashes of A, (A,A) and ((A,A),(A,A)). Recovery has to recreate eight leaves from that
    // single proof, copying a subtree at each level.
    const std::vector<Case> cases{
        {"((A,A),(A,A))", {leaf(2, SCRIPT_A), leaf(2, SCRIPT_A), leaf(2, SCRIPT_A), leaf(2, SCRIPT_A)}},
        {"three levels of A", std::vector<TaprootTreeEntry>(8, leaf(3, SCRIPT_A))},
        {"(((A,B),(A,B)),((A,B),(A,B)))",
         {leaf(3, SCRIPT_A), leaf(3, SCRIPT_B), leaf(3, SCRIPT_A), leaf(3, SCRIPT_B), leaf(3, SCRIPT_A), leaf(3, SCRIPT_B),
          leaf(3, SCRIPT_A), leaf(3, SCRIPT_B)}},
        {"depths 1,2,4,4,4,4 with C four times",
         {leaf(1, SCRIPT_A), leaf(2, SCRIPT_B), leaf(4, SCRIPT_C), leaf(4, SCRIPT_C), leaf(4, SCRIPT_C), leaf(4, SCRIPT_C)}},
        {"twins under a lone leaf: (A,((B,C),(B,C)))",
         {leaf(1, SCRIPT_A), leaf(3, SCRIPT_B), leaf(3, SCRIPT_C), leaf(3, SCRIPT_B), leaf(3, SCRIPT_C)}},
        {"different twins on each side: ((A,A),(B,B))", {leaf(2, SCRIPT_A), leaf(2, SCRIPT_A), leaf(2, SCRIPT_B), leaf(2, SCRIPT_B)}},
    };
    // Takes its argument by value, so the caller's list keeps its order. Sorting both sides
    // compares the leaves without regard to orientation but still counts repeats.
    const auto sorted = [](std::vector<TaprootTreeEntry> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TaprootBuilder built;
        for (const auto& [depth, script, version] : c.leaves) built.AddLeaf(depth, script, version);
        ASSERT_TRUE(built.IsComplete());
        built.FinishTree(KEY_G);

        const auto recovered = RecoverTaprootTree(built.GetSpendInfo(), built.OutputDestination());
        ASSERT_TRUE(recovered.has_value());
        EXPECT_EQ(sorted(*recovered), sorted(c.leaves));
        TaprootBuilder rebuilt;
        // Uses the recovered order, not the sorted one: the builder needs depth-first order, and
        // sorting by depth could break it.
        for (const auto& [depth, script, version] : *recovered) rebuilt.AddLeaf(depth, script, version);
        ASSERT_TRUE(rebuilt.IsComplete());
        rebuilt.FinishTree(KEY_G);
        EXPECT_EQ(rebuilt.OutputDestination(), built.OutputDestination());
    }
}

// Damages good spend data in one way at a time. What makes the tree unprovable must give no value,
// whereas extra entries that do not fit must not get in the way.
TEST(RecoverTaprootTreeTest, RefusesWhatDoesNotLeadToTheOutput)
{
    TaprootBuilder builder;
    builder.AddLeaf(1, SCRIPT_A, TAPSCRIPT).AddLeaf(2, SCRIPT_B, TAPSCRIPT).AddLeaf(2, SCRIPT_C, TAPSCRIPT).FinishTree(KEY_G);
    const TaprootSpendInfo info = builder.GetSpendInfo();
    const XOnlyPublicKey output = builder.OutputDestination();

    // Wrong output key, missing internal key, wrong root.
    EXPECT_FALSE(RecoverTaprootTree(info, KEY_G).has_value());
    TaprootSpendInfo no_key = info;
    no_key.inner_key = XOnlyPublicKey{};
    EXPECT_FALSE(RecoverTaprootTree(no_key, output).has_value());
    // A null root is what an output without scripts has, so it contradicts this output key even
    // though every leaf proof is still present.
    TaprootSpendInfo no_root = info;
    no_root.tree_root.SetNull();
    EXPECT_FALSE(RecoverTaprootTree(no_root, output).has_value());

    // A missing leaf leaves the tree incomplete.
    TaprootSpendInfo missing = info;
    // The proof of C still names the hash of B, but a hash alone does not give the script that
    // belongs at that place.
    missing.leaf_controls.erase({SCRIPT_B, TAPSCRIPT});
    EXPECT_FALSE(RecoverTaprootTree(missing, output).has_value());

    // Blocks that do not belong are skipped: a foreign proof, an odd or negative version, a wrong
    // version byte, a bad length.
    TaprootSpendInfo noisy = info;
    const auto a_control = *info.leaf_controls.at({SCRIPT_A, TAPSCRIPT}).begin();
    // This is the proof for A filed under C. Hashing C along the path of A leads to a different
    // root.
    noisy.leaf_controls[{SCRIPT_C, TAPSCRIPT}].insert(a_control);
    noisy.leaf_controls[{SCRIPT_C, 0xc2}].insert(a_control);
    noisy.leaf_controls[{SCRIPT_A, 0xc1}].insert(a_control);
    // A negative version must not be cut down to a byte: -2 would become 0xfe, which looks like an
    // ordinary even version.
    noisy.leaf_controls[{SCRIPT_A, -2}].insert(a_control);
    // The low byte of 0x1c0 is 0xc0, so comparing only that byte with the control block would
    // wrongly accept this entry.
    noisy.leaf_controls[{SCRIPT_A, 0x1c0}].insert(a_control);
    auto wrong_version = a_control;
    // The first byte now claims version 0xc2, while the map entry it goes into says 0xc0.
    wrong_version[0] = 0xc2;
    noisy.leaf_controls[{SCRIPT_A, TAPSCRIPT}].insert(wrong_version);
    auto short_block = a_control;
    // 64 bytes is not 33 plus a multiple of 32, so the path would end in the middle of a hash.
    short_block.pop_back();
    noisy.leaf_controls[{SCRIPT_A, TAPSCRIPT}].insert(short_block);
    // One byte less than the shortest possible block, which consists of the first byte and the
    // internal key.
    noisy.leaf_controls[{SCRIPT_A, TAPSCRIPT}].insert(std::vector<unsigned char>(32, 0xc0));
    EXPECT_EQ(RecoverTaprootTree(noisy, output),
              Entries({{1, SCRIPT_A, TAPSCRIPT}, {2, SCRIPT_B, TAPSCRIPT}, {2, SCRIPT_C, TAPSCRIPT}}));

    // A hidden branch is never explored.
    TaprootBuilder hidden;
    // The proof of A contains the hidden hash as its sibling, but no leaf below it is known, so
    // half of the tree cannot be listed.
    hidden.AddLeaf(1, SCRIPT_A, TAPSCRIPT).AddHiddenBranch(1, HexBlob<uint256>("5b75adecf53548f3ec6ad7d78383bf84cc57b55a3127c72b9a2481752dd88b21"));
    hidden.FinishTree(KEY_G);
    EXPECT_FALSE(RecoverTaprootTree(hidden.GetSpendInfo(), hidden.OutputDestination()).has_value());
}

TEST(RecoverTaprootTreeTest, ControlBlocksDeeperThanSevenAreIgnored)
{
    // Leaves at depth 8 need 289-byte control blocks, which recovery does not use.
    TaprootBuilder builder;
    // One leaf at each depth from 1 to 8; the second leaf at 8 added next completes the chain.
    for (int depth = 1; depth <= 8; ++depth) builder.AddLeaf(depth, SCRIPT_A, TAPSCRIPT);
    builder.AddLeaf(8, SCRIPT_B, TAPSCRIPT).FinishTree(KEY_G);
    const TaprootSpendInfo info = builder.GetSpendInfo();
    // 33 bytes plus eight path hashes of 32 bytes give 289. The deepest level recovery uses, 7,
    // corresponds to 257.
    EXPECT_EQ(info.leaf_controls.at({SCRIPT_B, TAPSCRIPT}).begin()->size(), 289u);
    // Leaves down to depth 7 have usable proofs, but the subtree holding the two at depth 8
    // remains unknown, so the whole recovery fails and no partial list is returned.
    EXPECT_FALSE(RecoverTaprootTree(info, builder.OutputDestination()).has_value());
}
