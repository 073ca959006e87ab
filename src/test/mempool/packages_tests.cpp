// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/mempool/mempool_test_util.h>

#include <crypto/sha256.h>
#include <policy/packages.h>
#include <policy/policy.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace mempool_test;

namespace {
COutPoint Outpoint(unsigned char n)
{
    uint256 id;
    id.begin()[0] = n;
    id.begin()[31] = 0xaa;
    return COutPoint{Txid::FromUint256(id), 0};
}

/** A transaction of about `weight` weight units spending `in`, padded with a data output. */
CTransactionRef Weighing(const COutPoint& in, size_t pad_bytes)
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(in);
    CScript pad;
    pad << OP_RETURN;
    pad.Insert(pad.end(), pad_bytes, 0x01);
    mtx.vout.emplace_back(0, pad);
    return MakeTransactionRef(std::move(mtx));
}

std::string Reason(const Package& package, bool sorted = true)
{
    PackageValidationState state;
    if (CheckPackageShape(package, state, sorted)) return "";
    EXPECT_EQ(state.GetResult(), PackageValidationResult::PACKAGE_POLICY);
    return state.GetRejectReason();
}
} // namespace

TEST(PackageRulesTest, ShapeReasonsInOrder)
{
    const auto parent = MakeTx({Outpoint(1)}, {1000, 1000});
    const auto child = MakeTx({COutPoint{parent->GetHash(), 0}}, {900});
    Package many;
    for (unsigned char i = 0; i < 26; ++i) many.push_back(MakeTx({Outpoint(static_cast<unsigned char>(10 + i))}, {1}));
    EXPECT_EQ(Reason(Package(many.begin(), many.begin() + 25)), "");
    EXPECT_EQ(Reason(many), "package-too-many-transactions");
    EXPECT_EQ(Reason({parent, parent}), "package-contains-duplicates");
    EXPECT_EQ(Reason({child, parent}), "package-not-sorted");
    EXPECT_EQ(Reason({child, parent}, false), "");
    EXPECT_EQ(Reason({parent, MakeTx({Outpoint(1)}, {5})}), "conflict-in-package");
    EXPECT_EQ(Reason({parent, MakeTx({}, {5})}), "conflict-in-package");
    // One transaction spending one outpoint twice is not a package conflict by itself.
    EXPECT_EQ(Reason({MakeTx({Outpoint(3), Outpoint(3)}, {5})}), "");
}

TEST(PackageRulesTest, WeightBoundaryOfTwoTransactions)
{
    // Weight of a one-input transaction with one data output of script length L (L < 253):
    // 4 * (4 + 1 + 41 + 1 + 8 + 1 + L + 4) = 4 * (60 + L).
    const auto a = Weighing(Outpoint(1), 200);          // script 201 bytes: 1044 weight
    ASSERT_EQ(TransactionWeight(*a), 4 * (60 + 201));
    // The second brings the total to exactly 404000 with a script of 100,744 bytes (a 5-byte
    // length prefix): 4 * (4 + 1 + 41 + 1 + 8 + 5 + L + 4) = 4 * (64 + L).
    const int64_t rest = 404'000 - 4 * (60 + 201);
    const size_t script_len = static_cast<size_t>(rest / 4 - 64);
    const auto b = Weighing(Outpoint(2), script_len - 1);
    ASSERT_EQ(TransactionWeight(*b), rest);
    EXPECT_EQ(Reason({a, b}), "");
    const auto c = Weighing(Outpoint(2), script_len);
    EXPECT_EQ(Reason({a, c}), "package-too-large");
    EXPECT_EQ(Reason({Weighing(Outpoint(5), 125'000)}), "");
}

TEST(PackageRulesTest, ChildWithParentsShapes)
{
    const auto p1 = MakeTx({Outpoint(1)}, {1000});
    const auto p2 = MakeTx({Outpoint(2)}, {1000});
    const auto p3 = MakeTx({COutPoint{p1->GetHash(), 0}}, {900});
    const auto child = MakeTx({COutPoint{p1->GetHash(), 0}, COutPoint{p2->GetHash(), 0}}, {1500});
    EXPECT_FALSE(PackageIsChildWithParents({p1}));
    EXPECT_TRUE(PackageIsChildWithParents({p1, p2, child}));
    EXPECT_TRUE(PackageIsChildWithIndependentParents({p1, p2, child}));
    EXPECT_FALSE(PackageIsChildWithParents({p1, MakeTx({Outpoint(9)}, {1}), child}));
    // A parent spending another parent: still child-with-parents, not independent.
    const auto child2 = MakeTx({COutPoint{p1->GetHash(), 1}, COutPoint{p3->GetHash(), 0}}, {1500});
    EXPECT_TRUE(PackageIsChildWithParents({p1, p3, child2}));
    EXPECT_FALSE(PackageIsChildWithIndependentParents({p1, p3, child2}));
}

TEST(PackageRulesTest, HashIgnoresOrderAndSortsByHexText)
{
    const auto a = MakeTx({Outpoint(1)}, {1});
    const auto b = MakeTx({Outpoint(2)}, {2});
    const auto c = MakeTx({Outpoint(3)}, {3});
    EXPECT_EQ(ComputePackageHash({a, b, c}), ComputePackageHash({c, a, b}));
    // Independent: SHA-256 over the wtxids ordered by their hexadecimal text.
    std::vector<Wtxid> ids{a->GetWitnessTxid(), b->GetWitnessTxid(), c->GetWitnessTxid()};
    std::sort(ids.begin(), ids.end(), [](const Wtxid& x, const Wtxid& y) { return x.GetHex() < y.GetHex(); });
    Sha256Hasher hasher;
    for (const Wtxid& id : ids) hasher.Write(id.data(), id.size());
    uint256 expected;
    hasher.Finalize(expected.begin());
    EXPECT_EQ(ComputePackageHash({b, c, a}), expected);
    // The empty package hashes the empty input.
    EXPECT_EQ(ComputePackageHash({}).GetHex(), "55b852781b9995a44c939b64e441ae2724b96f99c8f4fb9a141cfc9842c4b0e3");
}
