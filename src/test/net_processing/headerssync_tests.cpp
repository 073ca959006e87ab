// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <headerssync.h>

#include <arith_uint256.h>
#include <chain.h>
#include <kernel/chainparams.h>
#include <logging.h>
#include <util/time.h>

#include <test/util/log_capture.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

// The regression-test target: its work per header is floor(2^256 / (0x7fffff * 2^232 + 1)) = 2.
constexpr uint32_t REGTEST_BITS{0x207fffff};
// A target 256 times smaller, worth 512 per header.
constexpr uint32_t HARDER_BITS{0x1f7fffff};
constexpr int64_t START_TIME{1'700'000'000};
constexpr size_t MAX_HEADERS_PER_MESSAGE{2000};

/** A chain start at height 0 (its median time past is its own time) and headers built on it. */
class HeadersSyncTest : public testing::Test
{
protected:
    const ScopedLogCategory m_net{VXLog::LogFlags::NET};
    void SetUp() override
    {
        m_start.nBits = REGTEST_BITS;
        m_start.nTime = static_cast<uint32_t>(START_TIME);
        m_start.nChainWork = BlockWork(m_start);
        m_start.phashBlock = &m_start_hash;
        m_start_hash = uint256::FromByte(0x5a);
        // One hour after the start: (6 * 3600 + 43,200) / 378 = 171 commitments allowed.
        SetMockTime(START_TIME + 3600);
    }
    void TearDown() override { SetMockTime(0); }

    /** `count` headers continuing `prev` (at `prev_height`); `salt` tells chains apart. */
    static std::vector<CBlockHeader> Extend(const uint256& prev, int64_t prev_height, size_t count, uint32_t salt,
                                            uint32_t nbits = REGTEST_BITS, bool v2 = false)
    {
        std::vector<CBlockHeader> headers;
        headers.reserve(count);
        uint256 prev_hash = prev;
        for (size_t i = 0; i < count; ++i) {
            CBlockHeader h;
            h.is_v2 = v2;
            h.nVersion = 4;
            h.hashPrevBlock = prev_hash;
            h.nTime = static_cast<uint32_t>(START_TIME + 60 * (prev_height + 1 + static_cast<int64_t>(i)));
            h.nBits = nbits;
            h.nNonce = salt;
            h.hashMerkleRoot = uint256::FromByte(static_cast<uint8_t>(i & 0xff));
            if (v2) h.height = static_cast<uint32_t>(prev_height + 1 + static_cast<int64_t>(i));
            prev_hash = h.GetHash();
            headers.push_back(h);
        }
        return headers;
    }

    std::vector<CBlockHeader> Chain(size_t count, uint32_t salt, uint32_t nbits = REGTEST_BITS, bool v2 = false) const
    {
        return Extend(m_start_hash, 0, count, salt, nbits, v2);
    }

    /** Work of the chain start plus `n` regression-test headers. */
    arith_uint256 WorkAfter(uint64_t n) const { return m_start.nChainWork + arith_uint256{2 * n}; }

    std::unique_ptr<HeadersSyncState> Make(const arith_uint256& min_work, unsigned offset = 5) const
    {
        return std::make_unique<HeadersSyncState>(7, m_params->GetConsensus(), &m_start, min_work, offset);
    }

    /** Feeds `headers` in full messages of 2000 (the last one as given). */
    static std::vector<HeadersSyncState::ProcessingResult> FeedAll(HeadersSyncState& sync, std::span<const CBlockHeader> headers,
                                                                  bool last_full)
    {
        std::vector<HeadersSyncState::ProcessingResult> results;
        for (size_t pos = 0; pos < headers.size(); pos += MAX_HEADERS_PER_MESSAGE) {
            const size_t n = std::min(MAX_HEADERS_PER_MESSAGE, headers.size() - pos);
            const bool last = pos + n == headers.size();
            results.push_back(sync.ProcessNextHeaders(headers.subspan(pos, n), last ? last_full : true));
            if (sync.GetPhase() == HeadersSyncPhase::DONE) break;
        }
        return results;
    }

    std::unique_ptr<const CChainParams> m_params{CChainParams::MakeRegTest({})};
    uint256 m_start_hash;
    CBlockIndex m_start;
};

TEST(HeadersSyncLimit, CommitmentLimitIsSignedAndClampedAtZero)
{
    constexpr int64_t MTP{1'700'000'000};
    constexpr int64_t MIN{std::numeric_limits<int64_t>::min()};
    constexpr int64_t MAX{std::numeric_limits<int64_t>::max()};
    struct Case {
        int64_t now;
        int64_t mtp;
        uint64_t expected;
    };
    const Case cases[]{
        {MTP + 3600, MTP, 171},                 // (21,600 + 43,200) / 378
        {MTP, MTP, 114},                        // 43,200 / 378
        {MTP + 378 * 1000, MTP, 6114},          // (2,268,000 + 43,200) / 378
        {MTP - 7199, MTP, 0},                   // 6 / 378
        {MTP - 7200, MTP, 0},                   // exactly 0
        {MTP - 7201, MTP, 0},                   // -6: negative, clamped
        {MTP - 86'400, MTP, 0},                 // a day behind: wrapped unsigned this would be ~2^64 / 378
        {0, MAX, 0},                            // no overflow in the subtraction
        {MAX, MIN, 292'805'461'487'453'314},   // (6 * (2^64 - 1) + 43,200) / 378, no wrap
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MaxHeaderCommitments(c.now, c.mtp), c.expected) << c.now << " " << c.mtp;
    }
}

TEST_F(HeadersSyncTest, ClockBehindTheStartAllowsNoCommitment)
{
    // Mock time moved back three hours before the chain start's median time past.
    SetMockTime(START_TIME - 3 * 3600);
    auto sync = Make(WorkAfter(100'000), /*offset=*/5);
    EXPECT_EQ(sync->MaxCommitments(), 0u);
    LogCapture log;
    const auto headers = Chain(10, 1);
    // Heights 1-4 carry no commitment; height 5 would be the first and exceeds the limit of 0.
    EXPECT_TRUE(sync->ProcessNextHeaders(std::span{headers}.first(4), true).success);
    const auto result = sync->ProcessNextHeaders(std::span{headers}.subspan(4), true);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(sync->GetPhase(), HeadersSyncPhase::DONE);
    EXPECT_TRUE(log.Contains("Initial headers sync aborted with peer=7: exceeded max commitments at height=5 (presync phase)"));
}

TEST_F(HeadersSyncTest, OneCommitmentBitPerPeriodAtTheOffset)
{
    struct Case {
        unsigned offset;
        size_t headers;
        size_t bits;
    };
    // Heights 1..n; a bit at every height h with h mod 378 == offset.
    const Case cases[]{
        {5, 2000, 6},   // 5, 383, 761, 1139, 1517, 1895
        {0, 2000, 5},   // 378 .. 1890 (height 0 is the start itself)
        {377, 377, 1},  // exactly the last height
        {377, 376, 0},  // one short of it
        {200, 1, 0},
    };
    const auto chain = Chain(2000, 1);
    for (const Case& c : cases) {
        auto sync = Make(WorkAfter(100'000), c.offset);
        const auto result = sync->ProcessNextHeaders(std::span{chain}.first(c.headers), /*full_message=*/true);
        EXPECT_TRUE(result.success);
        EXPECT_TRUE(result.request_more);
        EXPECT_TRUE(result.pow_validated_headers.empty());
        EXPECT_EQ(sync->CommitmentCount(), c.bits) << "offset " << c.offset << " headers " << c.headers;
        EXPECT_EQ(sync->GetPresyncHeight(), static_cast<int64_t>(c.headers));
        EXPECT_EQ(sync->GetPresyncWork(), WorkAfter(c.headers));
        EXPECT_EQ(sync->GetPresyncTime(), int64_t{chain[c.headers - 1].nTime});
        EXPECT_EQ(sync->NextRequestLocator().front(), chain[c.headers - 1].GetHash());
    }
}

TEST_F(HeadersSyncTest, PresyncEndings)
{
    const auto chain = Chain(30, 1);
    {
        // A non-full message below the minimum work: the peer has nothing more; success, no request.
        LogCapture log;
        auto sync = Make(WorkAfter(1000));
        const auto result = sync->ProcessNextHeaders(chain, /*full_message=*/false);
        EXPECT_TRUE(result.success);
        EXPECT_FALSE(result.request_more);
        EXPECT_EQ(sync->GetPhase(), HeadersSyncPhase::DONE);
        EXPECT_TRUE(sync->NextRequestLocator().empty());
        EXPECT_TRUE(log.Contains("Initial headers sync aborted with peer=7: incomplete headers message at height=30 (presync phase)"));
    }
    {
        // A message that does not continue the last header received.
        LogCapture log;
        auto sync = Make(WorkAfter(1000));
        EXPECT_TRUE(sync->ProcessNextHeaders(std::span{chain}.first(10), true).success);
        const auto result = sync->ProcessNextHeaders(std::span{chain}.subspan(11), true);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(sync->GetPhase(), HeadersSyncPhase::DONE);
        EXPECT_TRUE(log.Contains("Initial headers sync aborted with peer=7: non-continuous headers at height=10 (presync phase)"));
        // Once done, further messages change nothing.
        const auto after = sync->ProcessNextHeaders(chain, true);
        EXPECT_FALSE(after.success);
        EXPECT_FALSE(after.request_more);
    }
    {
        // An empty message changes nothing.
        auto sync = Make(WorkAfter(1000));
        const auto result = sync->ProcessNextHeaders({}, true);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(sync->GetPhase(), HeadersSyncPhase::PRESYNC_PHASE);
    }
    {
        // A version-2 header must commit to the height it arrives at.
        LogCapture log;
        auto sync = Make(WorkAfter(1000));
        auto v2 = Chain(5, 1, REGTEST_BITS, /*v2=*/true);
        EXPECT_TRUE(sync->ProcessNextHeaders(std::span{v2}.first(2), true).success);
        auto bad = Extend(v2[1].GetHash(), 2, 3, 1, REGTEST_BITS, true);
        bad[1].height = 9;
        EXPECT_FALSE(sync->ProcessNextHeaders(bad, true).success);
        EXPECT_TRUE(log.Contains("wrong committed height at height=4 (presync phase)"));
    }
}

TEST_F(HeadersSyncTest, TransitionOnReachingTheMinimumWork)
{
    LogCapture log;
    const auto chain = Chain(100, 1);
    auto sync = Make(WorkAfter(60));
    // A non-full message that reaches the minimum still asks for more: the redownload.
    const auto result = sync->ProcessNextHeaders(chain, /*full_message=*/false);
    EXPECT_TRUE(result.success);
    EXPECT_TRUE(result.request_more);
    EXPECT_TRUE(result.pow_validated_headers.empty());
    EXPECT_EQ(sync->GetPhase(), HeadersSyncPhase::REDOWNLOAD_PHASE);
    EXPECT_TRUE(log.Contains(
        "Initial headers sync transition with peer=7: reached sufficient work at height=100, redownloading from height=0"));
    // The next request starts again at the chain start.
    const std::vector<uint256> expected{m_start_hash, m_start_hash};
    EXPECT_EQ(sync->NextRequestLocator(), expected);
}

TEST_F(HeadersSyncTest, RedownloadReleasesBeyondTheBufferThenAllAtTheMinimum)
{
    constexpr size_t N{10'000};
    const auto chain = Chain(N, 1);
    for (const bool v2 : {false, true}) {
        SCOPED_TRACE(v2 ? "version 2" : "version 1");
        const auto headers = v2 ? Chain(N, 1, REGTEST_BITS, true) : chain;
        LogCapture log;
        auto sync = Make(WorkAfter(N), /*offset=*/100);
        FeedAll(*sync, headers, /*last_full=*/false);
        ASSERT_EQ(sync->GetPhase(), HeadersSyncPhase::REDOWNLOAD_PHASE);
        // Heights 100, 478, ... below 10,000: 27 bits.
        EXPECT_EQ(sync->CommitmentCount(), 27u);

        std::vector<CBlockHeader> released;
        // Up to 8,609 buffered headers nothing is released.
        auto r = sync->ProcessNextHeaders(std::span{headers}.first(REDOWNLOAD_BUFFER_SIZE), true);
        EXPECT_TRUE(r.success);
        EXPECT_TRUE(r.request_more);
        EXPECT_TRUE(r.pow_validated_headers.empty());
        EXPECT_EQ(sync->RedownloadBufferSize(), REDOWNLOAD_BUFFER_SIZE);
        // Each header beyond releases the oldest one.
        r = sync->ProcessNextHeaders(std::span{headers}.subspan(REDOWNLOAD_BUFFER_SIZE, 1), true);
        ASSERT_EQ(r.pow_validated_headers.size(), 1u);
        released.push_back(r.pow_validated_headers[0]);
        r = sync->ProcessNextHeaders(std::span{headers}.subspan(REDOWNLOAD_BUFFER_SIZE + 1, 2), true);
        ASSERT_EQ(r.pow_validated_headers.size(), 2u);
        released.insert(released.end(), r.pow_validated_headers.begin(), r.pow_validated_headers.end());
        // The commitments of the released headers' span were checked on the way.
        EXPECT_LT(sync->CommitmentCount(), 27u);

        // The rest reaches the minimum: everything still buffered goes, oldest first, and the sync ends.
        r = sync->ProcessNextHeaders(std::span{headers}.subspan(REDOWNLOAD_BUFFER_SIZE + 3), /*full_message=*/false);
        EXPECT_TRUE(r.success);
        EXPECT_FALSE(r.request_more);
        released.insert(released.end(), r.pow_validated_headers.begin(), r.pow_validated_headers.end());
        EXPECT_EQ(sync->GetPhase(), HeadersSyncPhase::DONE);
        EXPECT_TRUE(log.Contains("Initial headers sync complete with peer=7: releasing all at height=10000 (redownload phase)"));

        // Every header comes back whole: its previous hash and committed height rebuilt.
        ASSERT_EQ(released.size(), N);
        for (size_t i = 0; i < N; ++i) {
            ASSERT_EQ(released[i].GetHash(), headers[i].GetHash()) << i;
            ASSERT_EQ(released[i].hashPrevBlock, headers[i].hashPrevBlock) << i;
            ASSERT_EQ(released[i].height, headers[i].height) << i;
        }
    }
}

TEST_F(HeadersSyncTest, RedownloadOfADifferentChainIsCaughtByTheCommitments)
{
    constexpr size_t N{10'000};
    const auto chain = Chain(N, 1);
    LogCapture log;
    auto sync = Make(WorkAfter(N), /*offset=*/100);
    FeedAll(*sync, chain, false);
    ASSERT_EQ(sync->GetPhase(), HeadersSyncPhase::REDOWNLOAD_PHASE);
    // Another chain of the same length and work: each of its 26 commitment heights below the
    // release-all point matches a stored bit with probability one half only.
    const auto other = Chain(N, 2);
    bool failed = false;
    for (size_t pos = 0; pos < N && !failed; pos += MAX_HEADERS_PER_MESSAGE) {
        const auto r = sync->ProcessNextHeaders(std::span{other}.subspan(pos, MAX_HEADERS_PER_MESSAGE), true);
        failed = !r.success;
        // Nothing of the other chain is ever released before the mismatch (the buffer never fills).
        EXPECT_TRUE(r.pow_validated_headers.empty());
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(sync->GetPhase(), HeadersSyncPhase::DONE);
    bool logged = false;
    for (const std::string& line : log.Lines()) {
        const auto at = line.find("commitment mismatch at height=");
        if (at == std::string::npos) continue;
        const int64_t height = std::stoll(line.substr(at + 30));
        EXPECT_EQ(height % HEADER_COMMITMENT_PERIOD, 100);
        logged = true;
    }
    EXPECT_TRUE(logged);
}

TEST_F(HeadersSyncTest, RedownloadRunningPastTheStoredCommitmentsOverruns)
{
    // The presync chain is 500 headers of 512 work each. The redownload repeats its first 478
    // headers (both stored commitments match) and then continues with cheap headers, which
    // would need many more commitment heights than were stored.
    constexpr size_t N{500};
    const auto chain = Chain(N, 1, HARDER_BITS);
    const arith_uint256 min_work = m_start.nChainWork + arith_uint256{512 * N};
    LogCapture log;
    auto sync = Make(min_work, /*offset=*/100);
    ASSERT_TRUE(sync->ProcessNextHeaders(chain, false).request_more);
    ASSERT_EQ(sync->GetPhase(), HeadersSyncPhase::REDOWNLOAD_PHASE);
    EXPECT_EQ(sync->CommitmentCount(), 2u); // heights 100 and 478

    auto redownload = std::vector<CBlockHeader>(chain.begin(), chain.begin() + 478);
    const auto cheap = Extend(chain[477].GetHash(), 478, 1000, 9);
    redownload.insert(redownload.end(), cheap.begin(), cheap.end());
    const auto r = sync->ProcessNextHeaders(redownload, true);
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(log.Contains("Initial headers sync aborted with peer=7: commitment overrun at height=856 (redownload phase)"));
}

TEST_F(HeadersSyncTest, RedownloadChecksContinuity)
{
    const auto chain = Chain(50, 1);
    LogCapture log;
    auto sync = Make(WorkAfter(50));
    ASSERT_TRUE(sync->ProcessNextHeaders(chain, false).request_more);
    EXPECT_TRUE(sync->ProcessNextHeaders(std::span{chain}.first(10), true).success);
    EXPECT_EQ(sync->NextRequestLocator().front(), chain[9].GetHash());
    const auto r = sync->ProcessNextHeaders(std::span{chain}.subspan(12), true);
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.pow_validated_headers.empty());
    EXPECT_TRUE(log.Contains("Initial headers sync aborted with peer=7: non-continuous headers at height=11 (redownload phase)"));
}

TEST_F(HeadersSyncTest, RandomOffsetsStayInRange)
{
    for (int i = 0; i < 200; ++i) {
        HeadersSyncState sync{1, m_params->GetConsensus(), &m_start, WorkAfter(10)};
        ASSERT_LT(sync.CommitmentOffset(), static_cast<unsigned>(HEADER_COMMITMENT_PERIOD));
    }
}

} // namespace
