// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/blockchain_utxo.h>

#include <coins.h>
#include <rpc/scan_reservation.h>
#include <script/script.h>
#include <test/lib/failed_check.h>
#include <test/lib/vector_cursor.h>
#include <test/rpc/rpc_test_util.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

// Tests three pieces of UTXO RPC support: the script search over a coin cursor, the reservation
// that admits one scan at a time, and the parsing of hash type names. The search tests walk
// synthetic coins whose position determines both txid and script, so expected counts and progress
// follow from arithmetic. The reservation tests share one set of atomics between several reservers
// and observe what taking and releasing do to them.
CScript ScriptOf(unsigned char byte) { return CScript{std::span<const unsigned char>{std::vector<unsigned char>{byte}}}; }

/** Coin i (from 1) has a txid whose first two stored bytes are i's high and low byte; every
 *  thousandth coin pays the wanted script. */
std::vector<std::pair<COutPoint, Coin>> Coins(int n)
{
    std::vector<std::pair<COutPoint, Coin>> coins;
    for (int i = 1; i <= n; ++i) {
        uint256 txid;
        txid.data()[0] = static_cast<unsigned char>(i >> 8);
        txid.data()[1] = static_cast<unsigned char>(i);
        // Stays zero up to coin 65,535; beyond that the first two bytes wrap, and this byte keeps
        // the txids distinct.
        txid.data()[2] = static_cast<unsigned char>(i >> 16);
        // The output index is always 0, so the txid alone separates the map keys of found coins.
        coins.emplace_back(COutPoint{Txid::FromUint256(txid), 0},
                           Coin{CTxOut{i, ScriptOf(i % 1000 == 0 ? 0x51 : 0x52)}, 1, false});
    }
    return coins;
}

TEST(FindScriptPubKey, ProgressAndInterruptionCadence)
{
    test::VectorCursor cursor{Coins(20'000)};
    std::atomic<int> progress{-1};
    std::atomic<bool> abort{false};
    // Starts at an impossible value, so the final 20,000 shows that the walk sets the count itself
    // instead of adding to it.
    int64_t count{-1};
    std::map<COutPoint, Coin> found;
    std::vector<std::pair<int64_t, int>> calls;
    // The callback reads count and progress through references, recording both as they stand in
    // the middle of the walk.
    const bool done{FindScriptPubKey(progress, abort, count, cursor, {ScriptOf(0x51)}, found,
                                     [&] { calls.emplace_back(count, progress.load()); })};
    EXPECT_TRUE(done);
    EXPECT_EQ(count, 20'000);
    EXPECT_EQ(progress, 100);
    EXPECT_EQ(found.size(), 20u);
    // The interruption point runs every 8,192 coins, before that coin's progress store: it sees the
    // progress of coin 7,936 (7936 * 100 / 65536 = 12.1) and of coin 16,128 (24.6, rounded to 25).
    EXPECT_EQ(calls, (std::vector<std::pair<int64_t, int>>{{8192, 12}, {16384, 25}}));
}

TEST(FindScriptPubKey, SmallSetKeepsProgressAtZeroUntilTheEnd)
{
    // With 255 coins the walk ends before the first interruption point at 8,192, hence no calls
    // below.
    test::VectorCursor cursor{Coins(255)};
    std::atomic<int> progress{7};
    std::atomic<bool> abort{false};
    int64_t count{0};
    std::map<COutPoint, Coin> found;
    int calls{0};
    EXPECT_TRUE(FindScriptPubKey(progress, abort, count, cursor, {}, found, [&] { ++calls; }));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(count, 255);
    EXPECT_EQ(progress, 100);
    EXPECT_TRUE(found.empty());
}

TEST(FindScriptPubKey, AbortAndUnreadableRecordEndTheWalkWithWhatWasFound)
{
    std::atomic<int> progress{0};
    // Set before the walk begins, yet 8,192 coins are still counted: the flag takes effect at the
    // interruption point, not at every coin. Coins 1,000 to 8,000 have matched by then, which
    // gives the 8 entries.
    std::atomic<bool> abort{true};
    int64_t count{0};
    std::map<COutPoint, Coin> found;
    test::VectorCursor aborted{Coins(20'000)};
    EXPECT_FALSE(FindScriptPubKey(progress, abort, count, aborted, {ScriptOf(0x51)}, found, [] {}));
    EXPECT_EQ(count, 8192);
    EXPECT_EQ(found.size(), 8u);

    abort = false;
    // The map must be emptied because coins 1,000 and 2,000 have the same outpoints in both walks;
    // leftovers would keep its size at 8 instead of 2.
    found.clear();
    test::VectorCursor broken{Coins(3'000), 2'500};
    EXPECT_FALSE(FindScriptPubKey(progress, abort, count, broken, {ScriptOf(0x51)}, found, [] {}));
    EXPECT_EQ(count, 2'500);
    EXPECT_EQ(found.size(), 2u);
}

/** A scan's variables of the tests' own, with the state that names them. */
struct OwnedScanState {
    std::atomic<bool> running{false};
    std::atomic<bool> abort_requested{false};
    std::atomic<int> progress{0};
    std::atomic<int> progress_height{0};
    ScanState state{running, abort_requested, progress, &progress_height};
};

TEST(ScanReserver, OneHolderAtATimeAndAbortClearedWhenTaken)
{
    OwnedScanState owned;
    ScanState& state{owned.state};
    // A stale request from before the reservation, which a successful reserve() has to clear.
    state.abort_requested = true;
    {
        ScanReserver first{state};
        ASSERT_TRUE(first.reserve());
        EXPECT_FALSE(state.abort_requested);
        // An abort answered from now on belongs to this holder and stays set.
        state.abort_requested = true;
        // Nonzero so that the check after the block can tell that releasing resets progress.
        state.progress = 42;
        // Being refused must leave the flags of the current holder alone. This object is also
        // destroyed first, before the one that holds the reservation.
        ScanReserver second{state};
        EXPECT_FALSE(second.reserve());
        EXPECT_TRUE(state.running);
        EXPECT_TRUE(state.abort_requested);
    }
    EXPECT_FALSE(state.running);
    EXPECT_EQ(state.progress, 0);
    ScanReserver again{state};
    EXPECT_TRUE(again.reserve());
}

TEST(ScanReserver, MisuseFailsItsChecks)
{
    ChecksThrow checks_throw;
    {
        OwnedScanState owned;
        ScanReserver twice{owned.state};
        ASSERT_TRUE(twice.reserve());
        // Asking again through the same object is a failed check, whereas a different reserver in
        // the test above is merely told false.
        EXPECT_EQ(FailedCheckOf([&] { (void)twice.reserve(); }), (FailedCheck{"!m_could_reserve", "reserve"}));
    }
    // Progress left behind by a holder that did not reset it.
    OwnedScanState owned;
    // Nobody is running here, so the reservation gets past the running flag and stops at the
    // progress check.
    owned.progress = 7;
    ScanReserver reserver{owned.state};
    EXPECT_EQ(FailedCheckOf([&] { (void)reserver.reserve(); }), (FailedCheck{"g_scan_progress == 0", "reserve"}));
}

TEST(StatsHashType, ExactNamesOnly)
{
    EXPECT_EQ(ParseStatsHashType("hash_serialized_3"), kernel::CoinStatsHashType::SERIALIZED_HASH);
    EXPECT_EQ(ParseStatsHashType("muhash"), kernel::CoinStatsHashType::MUHASH);
    EXPECT_EQ(ParseStatsHashType("none"), kernel::CoinStatsHashType::NONE);
    // Near misses: matching is case-sensitive and a different trailing digit is not accepted.
    for (const char* bad : {"MuHash", "hash_serialized_2", ""}) {
        EXPECT_EQ(JsonOutcome([&] { ParseStatsHashType(bad); return UniValue{}; }),
                  Error(-8, std::string{"'"} + bad + "' is not a valid hash_type"));
    }
}

} // namespace
