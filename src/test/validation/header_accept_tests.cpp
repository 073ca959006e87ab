// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <validation.h>

#include <logging.h>
#include <pow.h>
#include <test/lib/chain_builder.h>
#include <test/util/log_capture.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <chrono>

using test::ChainBuilder;

namespace {

/** n headers on `prev`, one second apart unless a spacing is given. */
std::vector<CBlockHeader> Headers(const ChainBuilder& chain, const CBlockIndex& prev, int n, uint32_t spacing = 1)
{
    std::vector<CBlockHeader> out;
    uint256 prev_hash{prev.GetBlockHash()};
    uint32_t time{prev.nTime};
    for (int i{0}; i < n; ++i) {
        CBlockHeader h;
        h.nVersion = 0x20000000;
        h.hashPrevBlock = prev_hash;
        // The running time is advanced and stored in one step, so headers on a parent at time T
        // with spacing 1 get T+1, T+2 and so on.
        h.nTime = time += spacing;
        h.nBits = prev.nBits;
        h.hashMerkleRoot = uint256::ONE;
        // Mining has to come before the hash is taken: it settles the nonce, and the next header
        // links to the finished hash.
        chain.Mine(h);
        prev_hash = h.GetHash();
        out.push_back(h);
    }
    return out;
}

// Returns nullptr for a header that was never stored, which the tests use to prove a refusal left
// nothing behind. It takes cs_main itself and is also called with the lock already held, so it
// relies on that mutex being recursive.
CBlockIndex* Lookup(ChainBuilder& chain, const CBlockHeader& h)
{
    LOCK(::cs_main);
    return chain.Chainman().m_blockman.LookupBlockIndex(h.GetHash());
}

} // namespace

TEST(HeaderAccept, KnownFailedAndLowWork)
{
    ChainBuilder chain;
    const std::vector<CBlockHeader> hs{Headers(chain, *chain.Tip(), 2)};
    BlockValidationState state;
    // New header without the anti-DoS work check: refused and not stored.
    EXPECT_FALSE(chain.Chainman().ProcessNewBlockHeaders({hs.data(), 1}, /*min_pow_checked=*/false, state));
    EXPECT_EQ(state.GetRejectReason(), "too-little-chainwork");
    EXPECT_EQ(state.GetResult(), BlockValidationResult::BLOCK_HEADER_LOW_WORK);
    EXPECT_EQ(Lookup(chain, hs[0]), nullptr);

    BlockValidationState ok;
    const CBlockIndex* last{nullptr};
    // The batch includes the header refused above; it is accepted now because the refusal was not
    // remembered. With genesis at height 0, the two headers end at height 2.
    ASSERT_TRUE(chain.Chainman().ProcessNewBlockHeaders(hs, true, ok, &last));
    EXPECT_EQ(last, Lookup(chain, hs[1]));
    EXPECT_EQ(last->nHeight, 2);

    // Known and valid: accepted again without checks, even without the work check.
    BlockValidationState again;
    // The missing work check only stops headers that are not in the index yet.
    EXPECT_TRUE(chain.Chainman().ProcessNewBlockHeaders(hs, false, again));

    // Known and failed: refused, the entry still handed out.
    LOCK(::cs_main);
    CBlockIndex* first{Lookup(chain, hs[0])};
    // The failure is set by hand, since no block body is ever validated here. Both records are
    // kept in step: the status bit on the entry and the membership in m_failed_blocks.
    first->nStatus |= BLOCK_FAILED_VALID;
    chain.Chainman().m_failed_blocks.insert(first);
    CBlockIndex* out{nullptr};
    BlockValidationState dup;
    // AcceptBlockHeader is called directly, with cs_main held, to see the entry it hands out next
    // to the false result.
    EXPECT_FALSE(chain.Chainman().AcceptBlockHeader(hs[0], dup, &out, true));
    EXPECT_EQ(dup.GetRejectReason(), "duplicate-invalid");
    EXPECT_EQ(dup.GetResult(), BlockValidationResult::BLOCK_CACHED_INVALID);
    EXPECT_EQ(out, first);
}

TEST(HeaderAccept, DescendantsOfFailedBlockAreMarked)
{
    ChainBuilder chain;
    const std::vector<CBlockHeader> hs{Headers(chain, *chain.Tip(), 4)};
    BlockValidationState state;
    // Only the first three headers go in. The fourth is held back so that it is still new once its
    // ancestor has been marked as failed.
    ASSERT_TRUE(chain.Chainman().ProcessNewBlockHeaders({hs.data(), 3}, true, state));
    CBlockIndex* failed{Lookup(chain, hs[0])};
    {
        LOCK(::cs_main);
        failed->nStatus |= BLOCK_FAILED_VALID;
        chain.Chainman().m_failed_blocks.insert(failed);
    }
    // The fourth header's parent descends from the failed block.
    BlockValidationState state4;
    // The parent, hs[2], carries no failure bit of its own at this point. The refusal has to come
    // from finding hs[0] further up the branch.
    EXPECT_FALSE(chain.Chainman().ProcessNewBlockHeaders({hs.data() + 3, 1}, true, state4));
    EXPECT_EQ(state4.GetRejectReason(), "bad-prevblk");
    EXPECT_EQ(state4.GetResult(), BlockValidationResult::BLOCK_INVALID_PREV);
    LOCK(::cs_main);
    // The refusal also marks the entries between the failed block and the new header. The failed
    // block itself keeps BLOCK_FAILED_VALID alone, and the refused header is not stored.
    EXPECT_EQ(Lookup(chain, hs[2])->nStatus & BLOCK_FAILED_MASK, uint32_t{BLOCK_FAILED_DESCENDANT});
    EXPECT_EQ(Lookup(chain, hs[1])->nStatus & BLOCK_FAILED_MASK, uint32_t{BLOCK_FAILED_DESCENDANT});
    EXPECT_EQ(failed->nStatus & BLOCK_FAILED_MASK, uint32_t{BLOCK_FAILED_VALID});
    EXPECT_EQ(Lookup(chain, hs[3]), nullptr);
}

TEST(HeaderAccept, BatchStopsAtFirstFailure)
{
    ChainBuilder chain;
    std::vector<CBlockHeader> hs{Headers(chain, *chain.Tip(), 3)};
    hs[1].nBits -= 1; // breaks the difficulty rule (and the links of the third header)
    // Mined again because the changed nBits gave the header a new hash. Otherwise the proof of
    // work could fail before the difficulty rule is reached.
    chain.Mine(hs[1]);
    BlockValidationState state;
    const CBlockIndex* last{nullptr};
    // Emptied so that the check below speaks of this batch alone.
    chain.m_notifications.header_tips.clear();
    EXPECT_FALSE(chain.Chainman().ProcessNewBlockHeaders(hs, true, state, &last));
    EXPECT_EQ(state.GetRejectReason(), "bad-diffbits");
    EXPECT_EQ(last, Lookup(chain, hs[0]));
    // Without this, the comparison above would also hold if both pointers were null.
    EXPECT_NE(last, nullptr);
    EXPECT_EQ(Lookup(chain, hs[2]), nullptr);
    EXPECT_TRUE(chain.m_notifications.header_tips.empty());

    BlockValidationState orphan;
    CBlockHeader lone{Headers(chain, *chain.Tip(), 1)[0]};
    lone.hashPrevBlock = uint256::ONE;
    // The new parent hash changes the header's own hash, so it is mined again; what remains wrong
    // is the unknown parent.
    chain.Mine(lone);
    EXPECT_FALSE(chain.Chainman().ProcessNewBlockHeaders({&lone, 1}, true, orphan));
    EXPECT_EQ(orphan.GetRejectReason(), "prev-blk-not-found");
}

TEST(HeaderAccept, SynchronisationProgress)
{
    ChainBuilder chain;
    const std::vector<CBlockHeader> hs{Headers(chain, *chain.Tip(), 1000)};
    // The last header lies 1000 target spacings in the past: 1000 of 2000 blocks, 50.0 %.
    SetMockTime(int64_t{hs.back().nTime} + 1000 * 600);
    LogCapture capture;
    BlockValidationState state;
    const CBlockIndex* last{nullptr};
    ASSERT_TRUE(chain.Chainman().ProcessNewBlockHeaders(hs, true, state, &last));
    SetMockTime(0);
    EXPECT_TRUE(capture.Contains("Synchronizing blockheaders, height: 1000 (~50.0%)")) << (capture.Lines().empty() ? "" : capture.Lines().back());
    ASSERT_FALSE(chain.m_notifications.header_tips.empty());
    const auto& tip{chain.m_notifications.header_tips.back()};
    EXPECT_EQ(tip.height, 1000);
    EXPECT_EQ(tip.state, SynchronizationState::INIT_DOWNLOAD);
    EXPECT_FALSE(tip.presync);
    // Nothing new: no second report.
    EXPECT_FALSE(ReportHeaderTip(chain.Chainman()));
}

TEST(HeaderAccept, PresyncReportsAreSpacedOut)
{
    // Without any header there is no best header of enough work, so pre-synchronisation reports.
    ChainBuilder chain{{}, {}, /*load_genesis=*/false};
    // The steady clock is mocked so that the gaps between reports are exact and do not depend on
    // how fast the test runs.
    MockableSteadyClock::SetMockTime(MockableSteadyClock::INITIAL_MOCK_TIME);
    chain.Chainman().ReportHeadersPresync(arith_uint256{}, 10, 1'700'000'000);
    MockableSteadyClock::SetMockTime(MockableSteadyClock::INITIAL_MOCK_TIME + std::chrono::milliseconds{100});
    chain.Chainman().ReportHeadersPresync(arith_uint256{}, 11, 1'700'000'000);
    EXPECT_EQ(chain.m_notifications.header_tips.size(), 1u);
    MockableSteadyClock::SetMockTime(MockableSteadyClock::INITIAL_MOCK_TIME + std::chrono::milliseconds{300});
    chain.Chainman().ReportHeadersPresync(arith_uint256{}, 12, 1'700'000'000);
    // Cleared before the assertion below, which leaves the test at once when it fails.
    MockableSteadyClock::ClearMockTime();
    ASSERT_EQ(chain.m_notifications.header_tips.size(), 2u);
    EXPECT_TRUE(chain.m_notifications.header_tips[1].presync);
    // Height 12 in second place shows that the call for height 11, 100 ms after the first, was
    // dropped and not put off. The call at 300 ms is far enough from the first to be reported.
    EXPECT_EQ(chain.m_notifications.header_tips[1].height, 12);
}
