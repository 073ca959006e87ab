// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/lib/no_thread_room.h>
#include <test/mempool/mempool_test_util.h>

#include <policy/policy.h>
#include <txmempool.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <vector>
#include <string>

using namespace mempool_test;

namespace {
// Builds small transaction graphs through PoolFixture and compares the pool's sort orders, limit
// errors, staged changes, lookups and running totals with values worked out by hand. A test makes
// its transactions with Spend, enters them with MustAdd or Add, and then asks the pool. Parents
// have to be in the pool before their children for the links and totals to form. Blocks that read
// mapTx hold f.pool->cs, and those that open a change set take ::cs_main before it. Hex supplies
// the txid text that the expected error messages contain.
std::string Hex(const CTransactionRef& tx) { return tx->GetHash().ToString(); }
} // namespace

// Both transactions have the same shape and pay 820, so their rates tie and only the tie-breakers
// decide the order. The descendant order puts b first because it entered at 20 rather than 10, the
// ancestor order goes by txid whatever the times, and the time order puts a first.
TEST(TxMemPoolIndexTest, EqualRatesOrderNewerFirstByDescendantScoreAndSmallerTxidFirstByAncestorScore)
{
    PoolFixture f;
    const auto a = f.Spend({f.Coin()}, 820);
    const auto b = f.Spend({f.Coin()}, 820);
    f.MustAdd(a, 820, /*time=*/10);
    f.MustAdd(b, 820, /*time=*/20);
    LOCK(f.pool->cs);
    EXPECT_EQ(f.pool->mapTx.get<by_descendant_score>().begin()->GetTx().GetHash(), b->GetHash());
    const Txid smaller = std::min(a->GetHash(), b->GetHash());
    EXPECT_EQ(f.pool->mapTx.get<by_ancestor_score>().begin()->GetTx().GetHash(), smaller);
    EXPECT_EQ(f.pool->mapTx.get<by_entry_time>().begin()->GetTx().GetHash(), a->GetHash());
}

// The 24 parents tie on fee, size and entry time, which leaves the txid alone to order them. The
// same order is then required of the parent links of one child that spends all of them.
TEST(TxMemPoolIndexTest, EqualRatesAndParentLinksFollowBytewiseTxidOrder)
{
    // Many entries, so that any misreading of the txid (byte order, a short prefix) shows up as a
    // wrong order somewhere; the expected order is the plain bytewise sort of the ids.
    PoolFixture f;
    std::vector<Txid> txids;
    std::vector<COutPoint> spent;
    for (int i = 0; i < 24; ++i) {
        const auto tx = f.Spend({f.Coin()}, 820);
        f.MustAdd(tx, 820, /*time=*/10);
        txids.push_back(tx->GetHash());
        spent.emplace_back(tx->GetHash(), 0);
    }
    std::vector<Txid> sorted = txids;
    std::sort(sorted.begin(), sorted.end(), [](const Txid& a, const Txid& b) { return std::memcmp(a.data(), b.data(), 32) < 0; });
    // The child pays 820 * 24 = 19,680 and becomes a descendant of each of the 24. Ancestor scores
    // look only upwards, so the parents still tie with each other after it has entered.
    const auto child = f.Spend(spent, 820 * 24);
    f.MustAdd(child, 820 * 24, /*time=*/11);
    LOCK(f.pool->cs);
    std::vector<Txid> by_anc;
    for (const auto& e : f.pool->mapTx.get<by_ancestor_score>()) {
        // The child is left out because its place depends on its own package rate, which this test
        // does not state.
        if (e.GetTx().GetHash() != child->GetHash()) by_anc.push_back(e.GetTx().GetHash());
    }
    EXPECT_EQ(by_anc, sorted);
    std::vector<Txid> parents;
    for (const CTxMemPoolEntry& p : f.pool->GetEntry(child->GetHash())->GetMemPoolParentsConst()) parents.push_back(p.GetTx().GetHash());
    EXPECT_EQ(parents, sorted);
}

// Covers the choice between an entry's own rate and its package rate, which goes opposite ways in
// the two indexes: the descendant score takes the higher of the two, the ancestor score the lower.
TEST(TxMemPoolIndexTest, PackageRatesOnlyCountWhenTheyFavourTheEntry)
{
    PoolFixture f;
    // A pays 10 qnt/vB, its child C pays 0: A's package rate is lower, so A ranks by its own rate
    // in the descendant order and C by its own (zero) rate in the ancestor order.
    const auto a = f.Spend({f.Coin()}, VSize(1, 1) * 10);
    const auto other = f.Spend({f.Coin()}, VSize(1, 1) * 5);
    f.MustAdd(a, VSize(1, 1) * 10, 1);
    f.MustAdd(other, VSize(1, 1) * 5, 2);
    const auto c = f.Spend({COutPoint{a->GetHash(), 0}}, 0);
    f.MustAdd(c, 0, 3);
    LOCK(f.pool->cs);
    // This index runs from the lowest score to the highest. A and C together pay 10 over two equal
    // sizes, a rate of 5, but A keeps its own 10 and so stays behind the unrelated transaction at
    // 5, while C at 0 comes first.
    const auto& by_desc = f.pool->mapTx.get<by_descendant_score>();
    std::vector<Txid> order;
    for (const auto& e : by_desc) order.push_back(e.GetTx().GetHash());
    EXPECT_EQ(order, (std::vector<Txid>{c->GetHash(), other->GetHash(), a->GetHash()}));
    // Here the highest score comes first. C's package with A would rate 5, yet C is held to its
    // own 0 and lands last, so a child that pays nothing gains no rank from a parent that pays
    // well.
    const auto& by_anc = f.pool->mapTx.get<by_ancestor_score>();
    order.clear();
    for (const auto& e : by_anc) order.push_back(e.GetTx().GetHash());
    EXPECT_EQ(order, (std::vector<Txid>{a->GetHash(), other->GetHash(), c->GetHash()}));
}

// Each case sets one or two limits low enough to fail and checks the exact text, which also shows
// which check reports first when several would fail.
TEST(TxMemPoolLimitsTest, LimitTextsInCheckOrder)
{
    using Limits = CTxMemPool::Limits;
    // A limit of MAX can't be reached by these small graphs, so it takes that check out of the
    // case.
    constexpr int64_t MAX{std::numeric_limits<int64_t>::max()};
    struct Case {
        const char* name;
        // The values stand in the order ancestor count, ancestor size, descendant count,
        // descendant size. Counts include the transaction itself: a child with one parent counts
        // 2, which exceeds a limit of 1.
        Limits limits;
        // With a grandchild the direct-parent check passes at a limit of 2 (one parent plus
        // itself), so the failure has to come from the walk further up, where three transactions
        // are counted.
        bool grandchild; // test a grandchild of P instead of a child
        std::string expected; // "%P" / "%C" stand for the txids of the parent and the child
    };
    const std::vector<Case> cases{
        {"parent count", {1, MAX, MAX, MAX}, false, "too many unconfirmed parents [limit: 1]"},
        {"descendant size before ancestor size", {MAX, 100, MAX, 100}, false, "exceeds descendant size limit for tx %P [limit: 100]"},
        {"descendant count", {MAX, MAX, 1, MAX}, false, "too many descendants for tx %P [limit: 1]"},
        {"ancestor size", {MAX, 150, MAX, MAX}, false, "exceeds ancestor size limit [limit: 150]"},
        {"ancestor count through a grandparent", {2, MAX, MAX, MAX}, true, "too many unconfirmed ancestors [limit: 2]"},
        {"descendant count of the grandparent", {MAX, MAX, 2, MAX}, true, "too many descendants for tx %P [limit: 2]"},
    };
    for (const Case& c : cases) {
        // A new pool for each case keeps the entries of one case out of the counts of the next.
        PoolFixture f;
        const auto parent = f.Spend({f.Coin()}, 1000);
        f.MustAdd(parent, 1000);
        const auto child = f.Spend({COutPoint{parent->GetHash(), 0}}, 1000);
        CTransactionRef tested = child;
        if (c.grandchild) {
            f.MustAdd(child, 1000);
            tested = f.Spend({COutPoint{child->GetHash(), 0}}, 1000);
        }
        std::string expected = c.expected;
        // Txids exist only once the transactions are built, so the placeholder is filled in here
        // and not in the table.
        if (auto p = expected.find("%P"); p != std::string::npos) expected.replace(p, 2, Hex(parent));
        if (auto p = expected.find("%C"); p != std::string::npos) expected.replace(p, 2, Hex(child));
        const auto result = f.Add(tested, 1000, -1, 0, c.limits);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(util::ErrorString(result).original, expected) << c.name;
        // The refused transaction must leave no trace: only the parent, or the parent and child,
        // remain.
        EXPECT_EQ(f.pool->size(), c.grandchild ? 2u : 1u) << c.name;
        f.Check();
    }
}

// With all four limits at 0 even a single transaction counts more than allowed, yet it is
// accepted: the limits apply to in-pool relatives, and this one has none.
TEST(TxMemPoolLimitsTest, NoParentsPassWhateverTheLimits)
{
    PoolFixture f;
    EXPECT_TRUE(f.Add(f.Spend({f.Coin()}, 1000), 1000, -1, 0, CTxMemPool::Limits{0, 0, 0, 0}));
}

// Checks a whole package against the limits before any of its members enters the pool. The second
// argument is the package's total size, given by the caller, so the test can pass sizes unrelated
// to the real ones.
TEST(TxMemPoolLimitsTest, PackageAncestryLimits)
{
    kernel::MemPoolOptions opts = PoolFixture::Default();
    opts.limits = {2, 1'000'000, 25, 1'000'000};
    PoolFixture f{opts};
    const auto parent = f.Spend({f.Coin()}, 1000);
    f.MustAdd(parent, 1000);
    const auto a = f.Spend({COutPoint{parent->GetHash(), 0}}, 1000);
    const auto b = f.Spend({COutPoint{a->GetHash(), 0}}, 1000);
    LOCK(f.pool->cs);
    // Three members exceed the count limit of 2 on their own, so the in-pool parent plays no part
    // in this message.
    const auto three = f.pool->CheckPackageAncestryLimits({a, b, f.Spend({f.Coin()}, 1)}, 300);
    EXPECT_EQ(util::ErrorString(three).original, "package count 3 exceeds ancestor count limit [limit: 2]");
    // One unit over the limit of 1,000,000 is enough to fail.
    const auto too_big = f.pool->CheckPackageAncestryLimits({a}, 1'000'001);
    EXPECT_EQ(util::ErrorString(too_big).original, "package size 1000001 exceeds ancestor size limit [limit: 1000000]");
    // Two package transactions and one in-pool parent: the parent check fires first.
    const auto chained = f.pool->CheckPackageAncestryLimits({a, b}, 2 * VSize(1, 1));
    EXPECT_EQ(util::ErrorString(chained).original, "too many unconfirmed parents [limit: 2]");
    // Two members equal the limit of 2 and pass, since only a count above it fails. Neither has a
    // parent in the pool, so there is nothing to add to that count.
    EXPECT_TRUE(f.pool->CheckPackageAncestryLimits({f.Spend({f.Coin()}, 1), f.Spend({f.Coin()}, 1)}, 200));
}

// Either child alone would bring the parent to 2 descendants, itself included, which the limit
// allows. Checked together they make 3. The package is treated as one unit whose members might all
// descend from the same entry, hence the "possibly" in the text.
TEST(TxMemPoolLimitsTest, PackageAncestryErrorsArePrefixedPossibly)
{
    kernel::MemPoolOptions opts = PoolFixture::Default();
    opts.limits = {25, 1'000'000, 2, 1'000'000};
    PoolFixture f{opts};
    const auto parent = f.Spend({f.Coin()}, 1000, 2);
    f.MustAdd(parent, 1000);
    const auto a = f.Spend({COutPoint{parent->GetHash(), 0}}, 1000);
    LOCK(f.pool->cs);
    const auto result = f.pool->CheckPackageAncestryLimits({a, f.Spend({COutPoint{parent->GetHash(), 1}}, 1000)}, 200);
    EXPECT_EQ(util::ErrorString(result).original, "possibly too many descendants for tx " + Hex(parent) + " [limit: 2]");
}

// One graph supplies an example of each refusal, plus one entry that passes. A conflict is
// accepted only when it stands alone or belongs to a simple pair of one parent and one child.
TEST(TxMemPoolLimitsTest, ConflictTopologyTexts)
{
    PoolFixture f;
    // P -> C -> G and a second parent Q of D.
    const auto p = f.Spend({f.Coin()}, 1000, 2);
    f.MustAdd(p, 1000);
    const auto c = f.Spend({COutPoint{p->GetHash(), 0}}, 1000);
    f.MustAdd(c, 1000);
    const auto g = f.Spend({COutPoint{c->GetHash(), 0}}, 1000);
    f.MustAdd(g, 1000);
    const auto q = f.Spend({f.Coin()}, 1000);
    f.MustAdd(q, 1000);
    const auto d = f.Spend({COutPoint{p->GetHash(), 1}, COutPoint{q->GetHash(), 0}}, 1000);
    f.MustAdd(d, 1000);
    const auto lone = f.Spend({f.Coin()}, 1000);
    f.MustAdd(lone, 1000);
    LOCK(f.pool->cs);
    // GetIter yields an empty optional for a txid that is not in the pool, so this helper may only
    // be used on transactions added above and while the lock is held.
    const auto it = [&](const CTransactionRef& tx) EXCLUSIVE_LOCKS_REQUIRED(f.pool->cs) { return *f.pool->GetIter(tx->GetHash()); };
    // These counts leave out the entry itself: G has the 2 ancestors P and C, and P has the 3
    // descendants C, G and D.
    EXPECT_EQ(f.pool->CheckConflictTopology({it(g)}), Hex(g) + " has 2 ancestors, max 1 allowed");
    EXPECT_EQ(f.pool->CheckConflictTopology({it(p)}), Hex(p) + " has 3 descendants, max 1 allowed");
    EXPECT_EQ(f.pool->CheckConflictTopology({it(c)}), Hex(c) + " has both ancestor and descendant, exceeding cluster limit of 2");
    // Q has a single child, so its own counts pass. It is refused because that child D also spends
    // from P, which makes the cluster larger than a pair.
    EXPECT_EQ(f.pool->CheckConflictTopology({it(q)}), Hex(q) + " is not the only parent of child " + Hex(d));
    EXPECT_EQ(f.pool->CheckConflictTopology({it(lone)}), std::nullopt);
}

// Pins the cluster bound from both sides with one chain: 501 linked entries give an empty result,
// 500 are returned in full.
TEST(TxMemPoolLimitsTest, ClustersStopAboveFiveHundred)
{
    kernel::MemPoolOptions opts;
    PoolFixture f{opts};
    std::vector<Txid> chain;
    COutPoint prev = f.Coin();
    for (int i = 0; i < 501; ++i) {
        const auto tx = f.Spend({prev}, 10);
        ASSERT_TRUE(f.Add(tx, 10));
        chain.push_back(tx->GetHash());
        // Spending the previous output each time joins all entries into a single cluster.
        prev = COutPoint{tx->GetHash(), 0};
    }
    LOCK(f.pool->cs);
    // An empty result means the cluster was too large to collect, not that the txid was unknown:
    // chain.back() is in the pool.
    EXPECT_TRUE(f.pool->CollectClusters({chain.back()}).empty());
    EXPECT_TRUE(f.pool->CollectClusters({chain.back(), Txid{}}).empty());
    // The youngest entry has no descendants, so exactly one leaves and 500 remain.
    f.pool->RemoveWithDescendants(*f.pool->get(chain.back()), MemPoolRemovalReason::CONFLICT);
    // Starting in the middle makes the search go both ways: 250 ancestors, the entry itself and
    // 249 descendants add up to 500. The starting entry is listed first.
    const auto cluster = f.pool->CollectClusters({chain[250]});
    ASSERT_EQ(cluster.size(), 500u);
    EXPECT_EQ(cluster.front()->GetTx().GetHash(), chain[250]);
}

// A staged addition must not reach the pool unless Apply is called. Entry count, memory use and
// sequence number are compared because each would betray a partly applied change.
TEST(TxMemPoolChangeSetTest, DroppedChangeSetLeavesThePoolAlone)
{
    PoolFixture f;
    f.MustAdd(f.Spend({f.Coin()}, 1000), 1000);
    const size_t usage = f.pool->DynamicMemoryUsage();
    LOCK2(::cs_main, f.pool->cs);
    const uint64_t sequence = f.pool->GetSequence();
    {
        // The set counts as open for as long as this object lives, so the end of the inner block
        // is what closes it.
        auto changes = f.pool->GetChangeSet();
        EXPECT_TRUE(f.pool->IsChangeSetOpen());
        changes->StageAddition(f.Spend({f.Coin()}, 500), 500, 0, 100, 0, {}, false, 0, 0, {});
    }
    EXPECT_FALSE(f.pool->IsChangeSetOpen());
    EXPECT_EQ(f.pool->size(), 1u);
    EXPECT_EQ(f.pool->DynamicMemoryUsage(), usage);
    EXPECT_EQ(f.pool->GetSequence(), sequence);
}

TEST(TxMemPoolChangeSetTest, ReplacementDiagramsOfParentAndChildConflicts)
{
    PoolFixture f;
    // Conflict with a low-rate parent: one chunk for the pair; with a high-rate parent, two.
    const auto low_parent = f.Spend({f.Coin()}, 100);
    f.MustAdd(low_parent, 100);
    const auto conflict = f.Spend({COutPoint{low_parent->GetHash(), 0}}, 5000);
    f.MustAdd(conflict, 5000);
    // The replacement spends a coin of its own, so nothing in its inputs conflicts. What leaves
    // the pool is decided by the StageRemoval call below.
    const auto replacement = f.Spend({f.Coin()}, 9000);
    LOCK2(::cs_main, f.pool->cs);
    auto changes = f.pool->GetChangeSet();
    changes->StageAddition(replacement, 9000, 0, 100, 0, {}, false, 0, 0, {});
    changes->StageRemoval(*f.pool->GetIter(conflict->GetHash()));
    const auto diagrams = changes->BuildReplacementDiagrams();
    ASSERT_TRUE(diagrams);
    const int32_t size = VSize(1, 1);
    // Before the change, the child's 5,000 lifts its parent's 100: the child can't be mined
    // without the parent and rates higher, so both merge into one chunk of 100 + 5,000 = 5,100
    // over two sizes.
    EXPECT_EQ(diagrams->first, (std::vector<ChunkFeerate>{{5100, 2 * size}}));
    // After it, the low parent stays in the pool without its child and forms its own chunk of 100.
    // The replacement's 9,000 comes first because chunks are listed from the highest rate down.
    EXPECT_EQ(diagrams->second, (std::vector<ChunkFeerate>{{9000, size}, {100, size}}));
}

// Stages a parent and its child in one change set, with a fee delta recorded for the parent before
// it entered the pool.
TEST(TxMemPoolChangeSetTest, AppliedFeeDeltaAndDependentAdditions)
{
    PoolFixture f;
    const auto parent = f.Spend({f.Coin()}, 1000);
    // The output is 2,000 below the value it spends, which makes the fee passed to StageAddition
    // below the real one.
    const auto child = MakeTx({COutPoint{parent->GetHash(), 0}}, {parent->vout[0].nValue - 2000});
    // The delta is kept by txid, so it can wait for a transaction the pool has not seen yet.
    // Staging then picks it up: 1,000 + 300 = 1,300.
    f.pool->PrioritiseTransaction(parent->GetHash(), 0, 300);
    {
        LOCK2(::cs_main, f.pool->cs);
        auto changes = f.pool->GetChangeSet();
        const auto p = changes->StageAddition(parent, 1000, 0, 100, 0, CoinAgeInputSums(*parent, f.coins, 101), false, 0, 0, {});
        EXPECT_EQ(p->GetModifiedFee(), 1300);
        EXPECT_EQ(p->GetModFeesWithAncestors(), 1300);
        EXPECT_EQ(p->GetModFeesWithDescendants(), 1300);
        ASSERT_TRUE(changes->CalculateMemPoolAncestors(p, CTxMemPool::Limits{}));
        // The parent is only staged at this point, not in the pool. Apply has to enter it first
        // and link the child to it, or the child would count 1 ancestor instead of 2.
        changes->StageAddition(child, 2000, 0, 100, 0, {}, false, 0, 0, {});
        changes->Apply();
    }
    f.Check();
    EXPECT_EQ(f.Entry(child).GetCountWithAncestors(), 2u);
    // The parent's modified 1,300 plus the child's 2,000. Without the delta the total would be
    // 3,000.
    EXPECT_EQ(f.Entry(child).GetModFeesWithAncestors(), 3300);
    EXPECT_EQ(f.Entry(parent).GetModFeesWithDescendants(), 3300);
}

TEST(TxMemPoolQueryTest, LookupsByKind)
{
    PoolFixture f;
    EXPECT_EQ(f.pool->DynamicMemoryUsage(), 0u);
    CMutableTransaction mtx;
    mtx.vin.emplace_back(f.Coin());
    // Witness data makes the wtxid differ from the txid. Without it both hashes would be equal and
    // the lookup by the wrong kind below would succeed.
    mtx.vin[0].scriptWitness.stack = {{1, 2, 3}};
    mtx.vout.emplace_back(900'000, P2WPKH());
    const auto tx = MakeTransactionRef(mtx);
    f.MustAdd(tx, 100'000);
    EXPECT_TRUE(f.pool->exists(GenTxid::Txid(tx->GetHash().ToUint256())));
    EXPECT_TRUE(f.pool->exists(GenTxid::Wtxid(tx->GetWitnessTxid().ToUint256())));
    EXPECT_FALSE(f.pool->exists(GenTxid::Wtxid(tx->GetHash().ToUint256())));
    const auto info = f.pool->GetTxInfo(GenTxid::Txid(tx->GetHash().ToUint256()));
    ASSERT_TRUE(info.tx);
    const uint64_t sequence = f.Entry(tx).GetSequence();
    // Relay shows only entries that came before the given sequence number, so the entry's own
    // number still hides it and the next one reveals it.
    EXPECT_FALSE(f.pool->GetTxInfoForRelay(GenTxid::Txid(tx->GetHash().ToUint256()), sequence).tx);
    EXPECT_TRUE(f.pool->GetTxInfoForRelay(GenTxid::Txid(tx->GetHash().ToUint256()), sequence + 1).tx);
    // A txid missing from the pool sorts before one that is present, whichever side it is passed
    // on.
    EXPECT_FALSE(f.pool->CompareDepthAndScore(tx->GetHash().ToUint256(), uint256{}, false));
    EXPECT_TRUE(f.pool->CompareDepthAndScore(uint256{}, tx->GetHash().ToUint256(), false));
    LOCK(f.pool->cs);
    // One unknown txid empties the whole result, so a caller never gets a partial list.
    EXPECT_TRUE(f.pool->FindEntryIters({tx->GetHash(), Txid{}}).empty());
}

TEST(TxMemPoolQueryTest, SpendersOfOutpointsWhoseTxidsShareTheirLeadingBytes)
{
    // Searches for spent outpoints are mostly decided by the txids' first eight bytes; outpoints
    // that share them must still be told apart by the rest of the txid and then by the index.
    PoolFixture f;
    // Bytes 0 to 7 are the same for every id and only the last byte differs, so a comparison that
    // stopped after the leading bytes would take them all for equal.
    const auto txid = [](unsigned char last) {
        uint256 id;
        std::memset(id.data(), 0x5a, 8);
        id.data()[31] = last;
        return Txid::FromUint256(id);
    };
    // The second and third share the whole txid and differ only in the index. The list is
    // deliberately not in sorted order, so insertion order can't stand in for a correct
    // comparison.
    const std::vector<COutPoint> spent{{txid(2), 0}, {txid(1), 1}, {txid(1), 0}, {txid(3), 7}};
    std::vector<CTransactionRef> spenders;
    for (const COutPoint& outpoint : spent) {
        f.coins.AddCoin(outpoint, ::Coin{CTxOut{PoolFixture::COIN_VALUE, P2WPKH(0x22)}, 50, false}, false);
        spenders.push_back(f.Spend({outpoint}, 1'000));
        // The consistency check finds every input of every entry under its own key.
        f.MustAdd(spenders.back(), 1'000);
    }
    LOCK(f.pool->cs);
    for (size_t i = 0; i < spent.size(); ++i) EXPECT_EQ(f.pool->GetSpenderOfOutpoint(spent[i]), spenders[i].get()) << i;
    // Absent keys close to present ones: a known txid with an unused index, then one txid below
    // and one above all those stored. A search that returned its nearest neighbour would give a
    // spender here instead of null.
    for (const COutPoint& absent : {COutPoint{txid(1), 2}, COutPoint{txid(0), 0}, COutPoint{txid(4), 0}}) {
        EXPECT_EQ(f.pool->GetSpenderOfOutpoint(absent), nullptr) << absent.ToString();
    }
}

// Ancestors, size and fees are those of b and its parent a, so 2 entries and 1,000 + 1,000 =
// 2,000. The descendant figure is taken from the top of the chain: b with its descendants makes
// only 2, while a has 3.
TEST(TxMemPoolQueryTest, AncestryOfAChainMember)
{
    PoolFixture f;
    const auto a = f.Spend({f.Coin()}, 1000);
    f.MustAdd(a, 1000);
    const auto b = f.Spend({COutPoint{a->GetHash(), 0}}, 1000);
    f.MustAdd(b, 1000);
    const auto c = f.Spend({COutPoint{b->GetHash(), 0}}, 1000);
    f.MustAdd(c, 1000);
    size_t ancestors{0}, descendants{0}, size{0};
    CAmount fees{0};
    f.pool->GetTransactionAncestry(b->GetHash(), ancestors, descendants, &size, &fees);
    EXPECT_EQ(ancestors, 2u);
    EXPECT_EQ(descendants, 3u);
    EXPECT_EQ(size, static_cast<size_t>(2 * VSize(1, 1)));
    EXPECT_EQ(fees, 2000);
}

// An empty script set must match nothing, not everything. With the script given, both outputs of
// the one transaction are found.
TEST(TxMemPoolQueryTest, ScriptSearchSkipsEmptySets)
{
    PoolFixture f;
    const auto tx = f.Spend({f.Coin()}, 1000, 2);
    f.MustAdd(tx, 1000);
    std::map<COutPoint, Coin> found;
    f.pool->FindScriptPubKey({}, found);
    EXPECT_TRUE(found.empty());
    f.pool->FindScriptPubKey({P2WPKH()}, found);
    ASSERT_EQ(found.size(), 2u);
    // Outputs still in the pool have no block height, so they carry 2^31 - 1, the largest value of
    // 31 bits, in its place.
    EXPECT_EQ(found.begin()->second.nHeight, 2147483647u);
    EXPECT_FALSE(found.begin()->second.IsCoinBase());
}

TEST(TxMemPoolQueryTest, WholePoolWalksFollowAdditionsAndRemovals)
{
    // Removals in the middle, at the end and of everything: every walk of the whole pool then lists
    // exactly the entries left, once each, parents before children and pairwise in the order that
    // CompareDepthAndScore (one lookup per entry) gives.
    PoolFixture f;
    std::vector<CTransactionRef> txs;
    for (int i = 0; i < 6; ++i) {
        // Fees run 1,000, 2,000, 3,000 and then repeat, so each rate occurs twice and the
        // tie-breakers are exercised as well.
        txs.push_back(f.Spend({f.Coin()}, 1000 * (i % 3 + 1), 2));
        f.MustAdd(txs.back(), 1000 * (i % 3 + 1));
    }
    const auto child = f.Spend({COutPoint{txs[1]->GetHash(), 0}, COutPoint{txs[4]->GetHash(), 1}}, 9000);
    f.MustAdd(child, 9000);
    std::set<Txid> expected;
    for (const auto& tx : txs) expected.insert(tx->GetHash());
    expected.insert(child->GetHash());

    const auto check = [&] {
        const std::vector<MempoolTxInfo> infos{f.pool->GetAllTxInfo()};
        std::vector<Txid> listed;
        for (const auto& info : infos) listed.push_back(info.tx->GetHash());
        // The set comparison finds missing and foreign entries but hides repeated ones, which is
        // why the sizes are compared as well.
        EXPECT_EQ(std::set<Txid>(listed.begin(), listed.end()), expected);
        EXPECT_EQ(listed.size(), expected.size());
        for (size_t i = 1; i < listed.size(); ++i) {
            // Each neighbour must come strictly before the next, so this holds only if the walk
            // and the single lookups apply the same rule.
            EXPECT_TRUE(f.pool->CompareDepthAndScore(listed[i - 1].ToUint256(), listed[i].ToUint256(), false)) << i;
        }
        LOCK(f.pool->cs);
        std::vector<Txid> entries;
        for (const CTxMemPoolEntry& e : f.pool->AllEntriesSorted()) entries.push_back(e.GetTx().GetHash());
        EXPECT_EQ(entries, listed);
        // The order is random here, so only the count can be compared.
        EXPECT_EQ(f.pool->RandomizedTransactions().size(), expected.size());
    };
    check();

    const auto remove = [&](const CTransactionRef& tx, std::vector<CTransactionRef> gone) {
        {
            LOCK(f.pool->cs);
            f.pool->RemoveWithDescendants(*tx, MemPoolRemovalReason::EXPIRY);
        }
        for (const auto& g : gone) expected.erase(g->GetHash());
        check();
    };
    remove(txs[1], {txs[1], child}); // a parent in the middle takes its child along
    remove(txs[5], {txs[5]});
    remove(txs[0], {txs[0]});
    // An entry added after several removals must appear in the walks like any other. It also gives
    // txs[4] a new child, which leaves with it in the last round below.
    const auto late = f.Spend({COutPoint{txs[4]->GetHash(), 0}}, 5000);
    f.MustAdd(late, 5000);
    expected.insert(late->GetHash());
    check();
    for (const int i : {2, 3, 4}) remove(txs[i], i == 4 ? std::vector{txs[i], late} : std::vector{txs[i]});
    EXPECT_TRUE(expected.empty());
}

TEST(TxMemPoolQueryTest, WholePoolOrderOfALargePoolFollowsTheRule)
{
    // Enough entries that a walk may be split over threads. Fees are multiples of the sizes, so equal
    // rates abound across sizes; children and grandchildren add depth; deltas must not count.
    // Expected: fewer in-pool ancestors first, then the higher base-fee rate, then the larger txid.
    kernel::MemPoolOptions opts = PoolFixture::Default();
    // No periodic consistency checks here: going over all entries again and again while the pool
    // grows to 28,500 would make the run very long.
    opts.consistency_check_ratio = 0;
    PoolFixture f{std::move(opts)};
    struct Want {
        Txid txid;
        // Counts the transaction itself, so one without in-pool parents has 1, its child 2 and its
        // grandchild 3.
        uint64_t ancestors;
        int64_t fee;
        int64_t vsize;
    };
    std::vector<Want> want;
    // A failed ASSERT leaves only this lambda, not the test. The later comparison of sizes would
    // then show that entries are missing.
    const auto add = [&](const CTransactionRef& tx, uint64_t ancestors, int64_t fee, int64_t vsize) {
        ASSERT_EQ(static_cast<int64_t>(::GetSerializeSize(TX_WITH_WITNESS(*tx))), vsize);
        ASSERT_TRUE(f.Add(tx, fee));
        want.push_back({tx->GetHash(), ancestors, fee, vsize});
    };
    for (int i = 0; i < 24'000; ++i) {
        const int outputs{i % 2 + 1};
        // For i = 5 this gives 2 outputs and a fee of twice VSize(1, 2), a rate of exactly 2.
        // Whole-number rates make ties frequent.
        const int64_t fee{(i % 4 + 1) * VSize(1, outputs)};
        add(f.Spend({f.Coin()}, fee, outputs), 1, fee, VSize(1, outputs));
        // This has to come before the child is added, while want.back() is still the transaction
        // without parents. The expected fee stays unchanged because the order goes by base fees.
        if (i % 5 == 0) f.pool->PrioritiseTransaction(want.back().txid, 0.0, 100'000);
        if (i % 8 == 1) {
            const int64_t child_fee{(i % 3 + 1) * VSize(1, 1)};
            add(f.Spend({COutPoint{want.back().txid, 0}}, child_fee), 2, child_fee, VSize(1, 1));
            if (i % 16 == 1) add(f.Spend({COutPoint{want.back().txid, 0}}, 500), 3, 500, VSize(1, 1));
        }
    }
    std::sort(want.begin(), want.end(), [](const Want& a, const Want& b) {
        if (a.ancestors != b.ancestors) return a.ancestors < b.ancestors;
        // Rates are compared by cross-multiplying, fee a * size b against fee b * size a. This
        // stays exact, whereas integer division would turn close rates into false ties.
        if (a.fee * b.vsize != b.fee * a.vsize) return a.fee * b.vsize > b.fee * a.vsize;
        // The arguments are swapped, b before a, so that the larger txid comes first.
        return std::lexicographical_compare(b.txid.begin(), b.txid.end(), a.txid.begin(), a.txid.end());
    });

    const std::vector<MempoolTxInfo> infos{f.pool->GetAllTxInfo()};
    ASSERT_EQ(infos.size(), want.size());
    size_t mismatches{0};
    for (size_t i = 0; i < infos.size(); ++i) {
        // Differences are counted rather than reported one by one, so a wrong order gives one
        // number instead of thousands of failures. The counter is never reset, so a mismatch here
        // also fails the later checks.
        if (infos[i].tx->GetHash() != want[i].txid) ++mismatches;
        // The copy carries the entry's own figures, the delta apart from the base fee.
        if (infos[i].fee != want[i].fee || infos[i].vsize != want[i].vsize) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u);
    // Where no thread can be started (tried before any ran: the stacks of ended threads are kept
    // for reuse), the parts are sorted and merged one after the other on the calling thread: the
    // same order.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the "threadsafe" style the child process runs this test again from its start and builds
    // its own pool and expected list. It exits with 0 only if sizes and order agree, and
    // std::_Exit ends it without running destructors.
    EXPECT_EXIT(
        {
            NoThreadRoom no_room;
            const MempoolTxInfos alone{f.pool->GetAllTxInfoWithOrder(16)};
            bool same{alone.order.size() == want.size()};
            for (size_t i = 0; same && i < want.size(); ++i) {
                // The infos are not sorted themselves. The order list holds positions into them,
                // so they must be read through it.
                same = alone.infos[alone.order[i].position].tx->GetHash() == want[i].txid;
            }
            std::_Exit(same ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // The same order when the walk is split over threads, as the pool file's dump asks for.
    for (const unsigned threads : {2U, 3U, 16U}) {
        const MempoolTxInfos split{f.pool->GetAllTxInfoWithOrder(threads)};
        ASSERT_EQ(split.order.size(), want.size());
        for (size_t i = 0; i < split.order.size(); ++i) {
            if (split.infos[split.order[i].position].tx->GetHash() != want[i].txid) ++mismatches;
        }
        EXPECT_EQ(mismatches, 0u) << threads << " threads";
    }
    LOCK(f.pool->cs);
    const auto entries = f.pool->AllEntriesSorted();
    ASSERT_EQ(entries.size(), want.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].get().GetTx().GetHash() != want[i].txid) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(TxMemPoolEntryTest, SizesStayAsTheyWereWhenTheBytesPerSigopSettingChanges)
{
    // The setting can be changed while the node runs (the options dialog does). Entries already in
    // the pool keep the size they were summed with, so totals and sorted indexes stay consistent.
    const uint32_t saved{g_bytes_per_sigop.load()};
    PoolFixture f;
    SetBytesPerSigOp(20);
    // Enough sigops that the setting decides the size.
    const auto parent = f.Spend({f.Coin()}, 1000);
    f.MustAdd(parent, 1000, 1, /*sigops=*/400);
    const auto child = f.Spend({COutPoint{parent->GetHash(), 0}}, 1000);
    f.MustAdd(child, 1000, 2, /*sigops=*/400);
    const int32_t parent_size{f.Entry(parent).GetTxSize()};
    const int32_t child_size{f.Entry(child).GetTxSize()};
    // Makes sure the sigops really set the size. If the plain size decided, changing the setting
    // would alter nothing and the checks below would prove nothing.
    ASSERT_GT(parent_size, VSize(1, 1));

    SetBytesPerSigOp(50);
    EXPECT_EQ(f.Entry(parent).GetTxSize(), parent_size);
    EXPECT_EQ(f.Entry(parent).GetSizeWithDescendants(), int64_t{parent_size} + child_size);
    {
        LOCK(f.pool->cs);
        f.pool->RemoveWithDescendants(*child, MemPoolRemovalReason::EXPIRY);
    }
    // Removal must subtract the child's size as it was when added. Sized anew at 50 bytes per
    // sigop, the child would take away more than it had contributed.
    EXPECT_EQ(f.Entry(parent).GetSizeWithDescendants(), parent_size);
    f.Check();
    // A new entry is sized under the setting of its arrival.
    const auto later = f.Spend({f.Coin()}, 1000);
    f.MustAdd(later, 1000, 3, /*sigops=*/400);
    EXPECT_GT(f.Entry(later).GetTxSize(), parent_size);
    SetBytesPerSigOp(saved);
}

TEST(TxMemPoolEntryTest, FeeTotalsStayTheExactSumOfModifiedFeesAtTheEndsOfTheRange)
{
    // Three in a chain, each paying 20,000; deltas that take modified fees to the ends of the range
    // come in different orders. Stored deltas and modified fees are exact sums; each total is the
    // exact sum of the modified fees it covers, read clamped, whatever came first; after the
    // youngest leaves, the others' totals drop it exactly.
    constexpr CAmount MIN{std::numeric_limits<CAmount>::min()};
    constexpr CAmount MAX{std::numeric_limits<CAmount>::max()};
    constexpr CAmount FEE{20'000};
    // Sums are formed in 128 bits and cut to the CAmount range only when read. Clamping earlier
    // would lose the excess that a later delta of the other sign should cancel.
    const auto clamp = [](__int128 v) { return static_cast<CAmount>(std::clamp<__int128>(v, MIN, MAX)); };
    struct Delta {
        size_t member;
        CAmount delta;
    };
    struct Case {
        std::string name;
        std::vector<Delta> deltas;
    };
    const std::vector<Case> cases{
        {"parent at the top, child back down", {{0, MAX}, {1, -MAX}}},
        {"child back down, parent at the top", {{1, -MAX}, {0, MAX}}},
        {"parent and grandchild at the top, child at the bottom", {{0, MAX}, {2, MAX}, {1, MIN}}},
        {"each at the bottom", {{0, MIN}, {1, MIN}, {2, MIN}}},
        {"parent up and down again", {{0, MAX}, {0, MAX}, {0, MIN}, {1, MAX}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PoolFixture f;
        std::vector<CTransactionRef> chain{f.Spend({f.Coin()}, FEE)};
        f.MustAdd(chain.back(), FEE);
        for (int i{0}; i < 2; ++i) {
            chain.push_back(f.Spend({COutPoint{chain.back()->GetHash(), 0}}, FEE));
            f.MustAdd(chain.back(), FEE);
        }
        // Deltas add up and can pass 64 bits on the way. In the last case the parent gets MAX +
        // MAX + MIN = MAX - 1, while a sum clamped after each step would end at -1.
        std::vector<__int128> stored(chain.size(), 0);
        for (const Delta& d : c.deltas) {
            f.pool->PrioritiseTransaction(chain[d.member]->GetHash(), 0, d.delta);
            stored[d.member] += d.delta;
            // Checked after every delta, so the totals must also be right in between and not just
            // once all deltas are in.
            f.Check();
        }
        std::vector<__int128> modified;
        for (const __int128 s : stored) modified.push_back(FEE + s);
        for (size_t i{0}; i < chain.size(); ++i) {
            const CTxMemPoolEntry& e{f.Entry(chain[i])};
            EXPECT_EQ(e.GetModifiedFee(), clamp(modified[i])) << i;
            EXPECT_TRUE(e.GetFeeDeltaTotal() == stored[i]) << i;
            __int128 ancestors{0};
            // In a chain the ancestors are the earlier members and the descendants the later ones,
            // with the entry counted in both. In the first case the parent's descendant total is
            // (20,000 + MAX) + (20,000 - MAX) + 20,000 = 60,000.
            for (size_t j{0}; j <= i; ++j) ancestors += modified[j];
            __int128 descendants{0};
            for (size_t j{i}; j < chain.size(); ++j) descendants += modified[j];
            EXPECT_EQ(e.GetModFeesWithAncestors(), clamp(ancestors)) << i;
            EXPECT_EQ(e.GetModFeesWithDescendants(), clamp(descendants)) << i;
        }
        {
            LOCK2(::cs_main, f.pool->cs);
            f.pool->RemoveWithDescendants(*chain[2], MemPoolRemovalReason::REPLACED);
        }
        f.Check();
        // In the first case this falls from 60,000 to 40,000. A total stored in clamped form could
        // not give back the exact remainder.
        EXPECT_EQ(f.Entry(chain[0]).GetModFeesWithDescendants(), clamp(modified[0] + modified[1]));
        EXPECT_EQ(f.Entry(chain[1]).GetModFeesWithDescendants(), clamp(modified[1]));
    }
}
