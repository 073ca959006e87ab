// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <validation.h>

#include <pow.h>
#include <test/lib/chain_builder.h>
#include <test/lib/scoped_global.h>
#include <common/system.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <string>

using test::ChainBuilder;

namespace {

// Height of the first version-2 block. It is low so that three mined blocks reach it, and its
// value appears in a debug message expected below.
constexpr int FORK{4};

// Moves only this one activation height and leaves the other options at their defaults.
CChainParams::RegTestOptions ForkAt(int height)
{
    CChainParams::RegTestOptions opts;
    opts.activation_heights[Consensus::BURIED_BLAKE2B] = height;
    return opts;
}

/** A header on `prev` that passes every rule unless a case changes it. */
CBlockHeader NextHeader(const ChainBuilder& chain, const CBlockIndex& prev, bool v2)
{
    CBlockHeader h;
    h.is_v2 = v2;
    h.nVersion = 0x20000000;
    h.hashPrevBlock = prev.GetBlockHash();
    h.nTime = prev.nTime + 600;
    // A version-1 header must leave these fields at their defaults: a nonzero txcount, for
    // example, makes CheckBlockHeader refuse it as mutated.
    if (v2) {
        h.height = static_cast<uint32_t>(prev.nHeight + 1);
        h.txcount = 1;
    }
    // Worked out last, because the header is passed in and its time and version should be final by
    // then. The header is returned unmined, so a caller that checks the proof of work has to mine
    // it first.
    h.nBits = NextWorkRequired(&prev, h, chain.Params().GetConsensus());
    return h;
}

struct Result {
    bool ok;
    std::string reason;
    BlockValidationResult result;
};

// Runs the rules that need the parent and copies the outcome out of the local state. Proof of work
// is not among these rules, so several tests pass headers here that were never mined.
Result Contextual(ChainBuilder& chain, const CBlockHeader& h, const CBlockIndex& prev)
{
    LOCK(::cs_main);
    BlockValidationState state;
    const bool ok{ContextualCheckBlockHeader(h, state, chain.Chainman().m_blockman, chain.Chainman(), &prev)};
    return {ok, state.GetRejectReason(), state.GetResult()};
}

} // namespace

TEST(HeaderCheck, VersionSwitchAtForkHeight)
{
    ChainBuilder chain{ForkAt(FORK)};
    // Leaves the tip at height 3, so the next header stands exactly at the fork height 4.
    chain.ExtendBy(FORK - 1);
    const CBlockIndex& prev{*chain.Tip()};
    ASSERT_EQ(prev.nHeight, FORK - 1);
    const Consensus::Params& params{chain.Params().GetConsensus()};

    // A version-1 header at the fork height passes the context-free rules but not the volatile one.
    CBlockHeader v1{NextHeader(chain, prev, false)};
    chain.Mine(v1);
    BlockValidationState state;
    // A version-1 header does not commit to a height, so without the parent nothing shows that it
    // comes too late.
    EXPECT_TRUE(CheckBlockHeader(v1, state, params));
    const Result r1{Contextual(chain, v1, prev)};
    EXPECT_FALSE(r1.ok);
    EXPECT_EQ(r1.reason, "bad-version-blake2b");
    EXPECT_EQ(r1.result, BlockValidationResult::BLOCK_INVALID_HEADER);

    // A version-2 header at the fork height passes everything.
    CBlockHeader v2{NextHeader(chain, prev, true)};
    chain.Mine(v2);
    EXPECT_TRUE(CheckBlockHeader(v2, state, params)) << state.ToString();
    EXPECT_TRUE(Contextual(chain, v2, prev).ok);

    // Committed below the fork: refused whatever the parent says.
    CBlockHeader low{v2};
    // A version-2 header states its height, so 3 against a fork at 4 is caught without looking at
    // the parent.
    low.height = FORK - 1;
    chain.Mine(low);
    BlockValidationState low_state;
    EXPECT_FALSE(CheckBlockHeader(low, low_state, params));
    EXPECT_EQ(low_state.GetRejectReason(), "bad-version-sha256d");
    EXPECT_EQ(low_state.GetDebugMessage(), "Blocks require SHA256d PoW until height 4");

    // Committed height parent + 2.
    CBlockHeader skip{v2};
    // Height 5 is above the fork, so the header's own fields give nothing away. Only the
    // comparison with the parent, 3 + 1 = 4, shows the mismatch.
    skip.height = FORK + 1;
    chain.Mine(skip);
    const Result r2{Contextual(chain, skip, prev)};
    EXPECT_EQ(r2.reason, "bad-header-height");
    EXPECT_EQ(r2.result, BlockValidationResult::BLOCK_CONSENSUS);
}

TEST(HeaderCheck, FlagBitsAndVersion1Fields)
{
    ChainBuilder chain{ForkAt(1)};
    const Consensus::Params& params{chain.Params().GetConsensus()};
    const CBlockIndex& prev{*chain.Tip()};
    // 0x3F sets the six low bits, which are allowed; 0x40 and 0x80 each set one of the two high
    // bits, which are refused.
    for (const auto& [flags, ok] : std::vector<std::pair<uint8_t, bool>>{{0x3F, true}, {0x40, false}, {0x80, false}}) {
        CBlockHeader h{NextHeader(chain, prev, true)};
        h.header_flags = flags;
        chain.Mine(h);
        BlockValidationState state;
        EXPECT_EQ(CheckBlockHeader(h, state, params), ok) << int{flags};
        if (!ok) {
            EXPECT_EQ(state.GetRejectReason(), "bad-flags-highbits");
        }
    }

    // One version-2 byte in a version-1 header: mutated, found before the proof of work.
    CBlockHeader v1{NextHeader(chain, prev, false)};
    // One nonzero byte at the end is enough, so the check has to cover the whole field. The header
    // goes through the context-free check only, so the fork at height 1 plays no part.
    v1.mm_rhs[31] = 1;
    v1.nBits = 0x1d00ffff; // a target this header would never meet
    BlockValidationState state;
    EXPECT_FALSE(CheckBlockHeader(v1, state, params));
    EXPECT_EQ(state.GetRejectReason(), "error-headerv1-with-v2-fields");
    EXPECT_EQ(state.GetResult(), BlockValidationResult::BLOCK_MUTATED);
    CBlockHeader count{NextHeader(chain, prev, false)};
    count.txcount = 1;
    BlockValidationState state2;
    // The header is not mined, so the proof of work is switched off. The field check runs all the
    // same.
    EXPECT_FALSE(CheckBlockHeader(count, state2, params, /*check_pow=*/false));
    EXPECT_EQ(state2.GetRejectReason(), "error-headerv1-with-v2-fields");

    CBlockHeader pow{NextHeader(chain, prev, true)};
    chain.Mine(pow);
    // With the easy target of this chain about every second hash passes, so one step of the nonce
    // is not enough to spoil the header. The loop below goes on until the hash really misses the
    // target.
    ++pow.nNonce;
    while (CheckProofOfWork(pow.GetHash(), pow.nBits, params)) ++pow.nNonce;
    BlockValidationState state3;
    EXPECT_FALSE(CheckBlockHeader(pow, state3, params));
    EXPECT_EQ(state3.GetRejectReason(), "high-hash");
}

TEST(HeaderCheck, TimestampsDifficultyAndVersions)
{
    ChainBuilder chain;
    // Eleven blocks fill the window that the median time is taken from.
    chain.ExtendBy(11);
    const CBlockIndex& prev{*chain.Tip()};
    const int64_t mtp{prev.MedianTimePast()};

    CBlockHeader h{NextHeader(chain, prev, false)};
    // The median itself is still too old; a header must be at least one second later.
    h.nTime = static_cast<uint32_t>(mtp);
    EXPECT_EQ(Contextual(chain, h, prev).reason, "time-too-old");
    h.nTime = static_cast<uint32_t>(mtp + 1);
    EXPECT_TRUE(Contextual(chain, h, prev).ok);

    SetMockTime(mtp + 100'000);
    // The limit is the mocked time plus 7200 seconds, and it is inclusive: this value passes and
    // one second more is refused.
    h.nTime = static_cast<uint32_t>(mtp + 100'000 + 7200);
    EXPECT_TRUE(Contextual(chain, h, prev).ok);
    h.nTime += 1;
    const Result future{Contextual(chain, h, prev)};
    EXPECT_EQ(future.reason, "time-too-new");
    EXPECT_EQ(future.result, BlockValidationResult::BLOCK_TIME_FUTURE);
    SetMockTime(0);

    CBlockHeader bits{NextHeader(chain, prev, false)};
    // The required value must be matched exactly, so a difference of one is enough.
    bits.nBits -= 1;
    EXPECT_EQ(Contextual(chain, bits, prev).reason, "bad-diffbits");

    CBlockHeader old{NextHeader(chain, prev, false)};
    old.nVersion = 3;
    const Result r{Contextual(chain, old, prev)};
    EXPECT_EQ(r.reason, "bad-version(0x00000003)");
    old.nVersion = 4;
    EXPECT_TRUE(Contextual(chain, old, prev).ok);
}

TEST(HeaderCheck, SoftwareExpiryLooksBack144Blocks)
{
    ChainBuilder chain;
    chain.ExtendBy(150);
    const CBlockIndex& prev{*chain.Tip()};
    // With the tip at height 150 this is the block at height 6, whose median time lies well before
    // the new header's own time.
    const CBlockIndex& back{*prev.GetAncestor(prev.nHeight - 144)};
    CBlockHeader h{NextHeader(chain, prev, false)};
    // Expired for the header's own time, not for the median time 144 blocks back.
    const ScopedGlobal expiry{g_software_expiry_time, back.MedianTimePast()};
    EXPECT_TRUE(Contextual(chain, h, prev).ok);
    // An expiry equal to that median still passed; one second earlier, the median lies past it and
    // the header is refused.
    g_software_expiry_time = back.MedianTimePast() - 1;
    const Result r{Contextual(chain, h, prev)};
    EXPECT_EQ(r.reason, "node-expired");
    EXPECT_EQ(r.result, BlockValidationResult::BLOCK_TIME_FUTURE);
}

TEST(HeaderCheck, MandatorySignallingBeforeDeadline)
{
    // Window 144 on this chain; deadline M = 1440: signalling is required for 1152 <= h < 1296.
    CChainParams::RegTestOptions opts;
    // The required range is the last full window but one before the deadline: 1440 - 2 * 144 =
    // 1152 up to 1440 - 144 = 1296, the end excluded.
    opts.version_bits_parameters[Consensus::DEPLOYMENT_TESTDUMMY] = CChainParams::VersionBitsParameters{
        .start_time = 0, .timeout = Consensus::VersionBitsDeployment::NO_TIMEOUT, .max_activation_height = 1440};
    ChainBuilder chain{opts};
    // Starts with genesis, so index[h] is the entry at height h. The cases below rely on this to
    // find a parent.
    std::vector<CBlockIndex*> index{chain.Tip()};
    {
        LOCK(::cs_main);
        for (int h{1}; h <= 1300; ++h) {
            CBlockHeader header{NextHeader(chain, *index.back(), false)};
            header.nTime = index.back()->nTime + 600;
            chain.Mine(header);
            // Added straight to the index, past the header checks. None of these headers signals,
            // so the rule under test would refuse them from height 1152 on.
            index.push_back(chain.Chainman().m_blockman.AddHeaderToIndex(header, chain.Chainman().m_best_header));
        }
    }
    const int bit{chain.Params().GetConsensus().deployments[Consensus::DEPLOYMENT_TESTDUMMY].bit};
    // The four heights are the last and first on either side of both ends of the range.
    for (const auto& [height, must_signal] :
         std::vector<std::pair<int, bool>>{{1151, false}, {1152, true}, {1295, true}, {1296, false}}) {
        const CBlockIndex& prev{*index[height - 1]};
        CBlockHeader h{NextHeader(chain, prev, false)};
        LOCK(::cs_main);
        BlockValidationState state;
        const bool ok{ContextualCheckBlockHeaderVolatile(h, state, chain.Chainman(), &prev)};
        EXPECT_EQ(ok, !must_signal) << height;
        if (must_signal) {
            EXPECT_EQ(state.GetRejectReason(), "bad-version-testdummy");
            EXPECT_EQ(state.GetDebugMessage(), "Block must signal for testdummy approaching max_activation_height=1440");
            // 0x20000000 sets the top three bits to 001, the pattern under which version bits
            // count; the deployment's own bit is then added.
            h.nVersion = 0x20000000 | (1 << bit);
            BlockValidationState good;
            EXPECT_TRUE(ContextualCheckBlockHeaderVolatile(h, good, chain.Chainman(), &prev)) << height;
            // The bit under other top bits does not signal.
            h.nVersion = 0x40000000 | (1 << bit);
            BlockValidationState bad;
            EXPECT_FALSE(ContextualCheckBlockHeaderVolatile(h, bad, chain.Chainman(), &prev)) << height;
        }
    }
}

TEST(HeaderCheck, HeadersHavePoWAndClaimedWork)
{
    ChainBuilder chain;
    const CBlockIndex& prev{*chain.Tip()};
    CBlockHeader a{NextHeader(chain, prev, false)};
    chain.Mine(a);
    CBlockHeader b{a};
    // Changing the parent hash undoes the proof of work copied from the first header, hence the
    // second mining.
    b.hashPrevBlock = a.GetHash();
    chain.Mine(b);
    const Consensus::Params& params{chain.Params().GetConsensus()};
    // An empty list has no header that could fail, so it passes.
    EXPECT_TRUE(HeadersHavePoW({}, params));
    EXPECT_TRUE(HeadersHavePoW({a, b}, params));
    // Spoils only the second header, which must be enough to fail the whole list. It still counts
    // in the sum below, 2 + 2 = 4, because claimed work is read from nBits and not from the hash.
    ++b.nNonce;
    while (CheckProofOfWork(b.GetHash(), b.nBits, params)) ++b.nNonce;
    EXPECT_FALSE(HeadersHavePoW({a, b}, params));
    // 0x207fffff: target 0x7fffff << 232, work 2^256 / (target + 1) = 2 per header.
    EXPECT_EQ(ClaimedHeadersWork(std::vector<CBlockHeader>{a, b}), arith_uint256{4});
}
