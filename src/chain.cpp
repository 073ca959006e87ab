// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chain.h>

#include <consensus/params.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/time.h>

#include <algorithm>
#include <limits>

// Navigates a tree of block records linked to their parents and keeps one branch of it as an array
// indexed by height. Ancestor lookups drive most of it: a record's skip pointer is built from its
// parent's lookup, and the common-ancestor, locator and fork-point searches then jump through
// those pointers. A record's parent and height therefore have to be set before its skip pointer is
// built. Work is derived from the compact target and can be expressed as time at a tip's
// difficulty.
CBlockIndex::CBlockIndex(const CBlockHeader& header) : BlockHeaderFields{header.HeaderFields()} {}

uint256 CBlockIndex::GetBlockHash() const
{
    Assert(phashBlock != nullptr);
    return *phashBlock;
}

CBlockHeader CBlockIndex::GetBlockHeader() const
{
    CBlockHeader header;
    header.HeaderFields() = HeaderFields();
    header.hashPrevBlock = pprev ? pprev->GetBlockHash() : uint256{};
    // A header that is not v2 gets height 0 here, even though the record knows its real height.
    header.height = is_v2 ? static_cast<uint32_t>(nHeight) : 0;
    return header;
}

namespace {
// Subtracting 1 flips the lowest set bit and all bits below it, so the AND drops just that bit: 12
// (1100) becomes 8 (1000). Zero stays zero.
int ClearLowestSetBit(int n) { return n & (n - 1); }
} // namespace

// Height 12 skips to 8, while 13 goes 12, 8, 0 and then adds 1, giving 1. For positive heights the
// result is below the input, so a skip always moves back.
int SkipHeight(int height)
{
    if (height < 2) return 0;
    // Odd heights skip a little less far than even ones, so that a walk alternating between the
    // two still reaches any target height in O(log n) steps.
    return (height & 1) ? ClearLowestSetBit(ClearLowestSetBit(height - 1)) + 1 : ClearLowestSetBit(height);
}

const CBlockIndex* CBlockIndex::GetAncestor(int height) const
{
    if (height > nHeight || height < 0) return nullptr;

    const CBlockIndex* pindexWalk = this;
    int heightWalk = nHeight;
    while (heightWalk > height) {
        const int heightSkip = SkipHeight(heightWalk);
        const int heightSkipPrev = SkipHeight(heightWalk - 1);
        // The skip is taken if it lands on the target, or lands above it and the parent's skip is
        // not clearly better. From 14 to target 1, the skip would reach 12, but parent 13 skips
        // straight to 1, so the walk steps to 13 first. Without a skip pointer it falls back to
        // the parent, which is slower but still correct.
        if (pindexWalk->pskip != nullptr &&
            (heightSkip == height ||
             (heightSkip > height && !(heightSkipPrev < heightSkip - 2 && heightSkipPrev >= height)))) {
            pindexWalk = pindexWalk->pskip;
            heightWalk = heightSkip;
        } else {
            Assert(pindexWalk->pprev);
            pindexWalk = pindexWalk->pprev;
            heightWalk--;
        }
    }
    return pindexWalk;
}

CBlockIndex* CBlockIndex::GetAncestor(int height)
{
    return const_cast<CBlockIndex*>(static_cast<const CBlockIndex*>(this)->GetAncestor(height));
}

void CBlockIndex::BuildSkipPointer()
{
    // The search can start at the parent because the skip height is below nHeight. The first block
    // has no parent and keeps a null pskip.
    if (pprev) pskip = pprev->GetAncestor(SkipHeight(nHeight));
}

int64_t CBlockIndex::MedianTimePast() const
{
    static constexpr int MEDIAN_TIME_SPAN = 11;
    std::array<int64_t, MEDIAN_TIME_SPAN> times;
    int n = 0;
    for (const CBlockIndex* p = this; p != nullptr && n < MEDIAN_TIME_SPAN; p = p->pprev) {
        times[static_cast<size_t>(n++)] = int64_t{p->nTime};
    }
    std::sort(times.begin(), times.begin() + n);
    // Near the start of the chain fewer than 11 times exist, so only the n filled slots are
    // sorted. An even count picks the upper middle: with 4 times, index 2.
    return times[static_cast<size_t>(n / 2)];
}

std::string CBlockIndex::ToString() const
{
    return tinyformat::formatString("CBlockIndex(pprev=%p, nHeight=%d, merkle=%s, hashBlock=%s)",
                                    static_cast<const void*>(pprev), nHeight, hashMerkleRoot.ToString(),
                                    GetBlockHash().ToString());
}

arith_uint256 WorkOfBits(uint32_t bits)
{
    // The blocks of a retarget period share their bits, and the 256-bit division is the costly
    // part: each thread keeps its last answer. Bits 0 decode to target 0, whose work is the
    // initial 0.
    struct LastWork {
        uint32_t bits{0};
        arith_uint256 work{0};
    };
    thread_local LastWork last;
    if (bits == last.bits) return last.work;

    bool negative;
    bool overflow;
    arith_uint256 target;
    target.FromCompact(bits, &negative, &overflow);
    arith_uint256 work{0};
    // 2^256 / (target + 1) does not fit in 256 bits; since 2^256 = ~target + target + 1, it
    // equals ~target / (target + 1) + 1.
    if (!negative && !overflow && target != 0) work = (~target / (target + 1)) + 1;
    last = LastWork{bits, work};
    return work;
}

arith_uint256 BlockWork(const CBlockIndex& block) { return WorkOfBits(block.nBits); }

int64_t WorkEquivalentTime(const CBlockIndex& to, const CBlockIndex& from, const CBlockIndex& tip,
                           const Consensus::Params& params)
{
    arith_uint256 r;
    int sign = 1;
    // The values are unsigned, so the smaller is subtracted from the larger and the sign is kept
    // apart.
    if (to.nChainWork > from.nChainWork) {
        r = to.nChainWork - from.nChainWork;
    } else {
        r = from.nChainWork - to.nChainWork;
        sign = -1;
    }
    // Multiplying before dividing keeps the fraction: three tip-sized blocks of extra work at a
    // spacing of 600 give 1800. The tip needs usable bits, as its work is the divisor.
    r = r * arith_uint256(static_cast<uint64_t>(params.nTargetSpacing)) / BlockWork(tip);
    if (r.BitLength() > 63) return sign * std::numeric_limits<int64_t>::max();
    return sign * static_cast<int64_t>(r.Low64());
}

const CBlockIndex* CommonAncestor(const CBlockIndex* pa, const CBlockIndex* pb)
{
    if (pa->nHeight > pb->nHeight) {
        pa = pa->GetAncestor(pb->nHeight);
    } else if (pb->nHeight > pa->nHeight) {
        pb = pb->GetAncestor(pa->nHeight);
    }
    // Both sides are now at equal height and step back together, so they meet at the fork.
    while (pa != pb && pa && pb) {
        pa = pa->pprev;
        pb = pb->pprev;
    }
    Assert(pa == pb);
    // Records of two different trees would both run out at the same height and "meet" at null.
    Assert(pa != nullptr);
    return pa;
}

std::vector<uint256> LocatorHashes(const CBlockIndex* index)
{
    std::vector<uint256> have;
    if (index == nullptr) return have;
    have.reserve(32);
    int step = 1;
    while (true) {
        have.push_back(index->GetBlockHash());
        // From height 100 the entries are 100 down to 89, then 87, 83, 75, 59, 27 and 0. Clamping
        // at 0 keeps the lookup from returning null and ensures the first block ends the list.
        if (index->nHeight == 0) break;
        // Jump through the skip list rather than walking back one by one.
        index = index->GetAncestor(std::max(index->nHeight - step, 0));
        if (have.size() > 10) step *= 2;
    }
    return have;
}

CBlockLocator BuildLocator(const CBlockIndex* index)
{
    return CBlockLocator{LocatorHashes(index)};
}

void IndexedChain::SetTip(CBlockIndex& block)
{
    CBlockIndex* p = &block;
    m_chain.resize(static_cast<size_t>(block.nHeight) + 1);
    // Stops at the first entry already in place, since everything below it is shared. Slots added
    // by the resize are null and so get filled.
    while (p && m_chain[static_cast<size_t>(p->nHeight)] != p) {
        m_chain[static_cast<size_t>(p->nHeight)] = p;
        p = p->pprev;
    }
}

CBlockLocator IndexedChain::TipLocator() const
{
    return BuildLocator(Tip());
}

const CBlockIndex* IndexedChain::ForkPoint(const CBlockIndex* index) const
{
    if (index == nullptr) return nullptr;
    // With an empty chain the height is -1, the lookup yields null and so does the result.
    if (index->nHeight > Height()) index = index->GetAncestor(Height());
    while (index && !Contains(index)) index = index->pprev;
    return index;
}

CBlockIndex* IndexedChain::FirstBlockAtOrAfter(int64_t time, int min_height) const
{
    // The binary search needs both keys never to fall along the chain. Block times can go
    // backwards, but the running maximum cannot.
    const auto it = std::lower_bound(m_chain.begin(), m_chain.end(), std::pair{time, min_height},
                                     [](const CBlockIndex* block, const std::pair<int64_t, int>& key) {
                                         return int64_t{block->chain_time_max} < key.first || block->nHeight < key.second;
                                     });
    return it == m_chain.end() ? nullptr : *it;
}

std::string CBlockFileInfo::ToString() const
{
    return tinyformat::formatString("CBlockFileInfo(blocks=%u, size=%u, heights=%u...%u, time=%s...%s)", nBlockCount,
                                    nDataBytes, nLowestHeight, nHighestHeight,
                                    FormatIsoDate(static_cast<int64_t>(nEarliestTime)),
                                    FormatIsoDate(static_cast<int64_t>(nLatestTime)));
}
