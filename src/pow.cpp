// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <pow.h>

#include <chain.h>
#include <primitives/block.h>
#include <util/check.h>


uint32_t NextWorkRequired(const CBlockIndex* last, const CBlockHeader& header, const Consensus::Params& params)
{
    Assert(last != nullptr);
    if (params.fNoRetargeting) return last->nBits;

    // Test chains: a block more than two spacings after its parent may be mined at the limit.
    // The exponential rule reads only the anchor's target, so such blocks do not drag later
    // targets down.
    if (params.fAllowMinDifficultyBlocks &&
        int64_t{header.nTime} > int64_t{last->nTime} + 2 * params.nTargetSpacing) {
        return ToArith256(params.nPowLimit).ToCompact();
    }

    const CBlockIndex* pindexAnchor = last->GetAncestor(0);
    Assert(pindexAnchor != nullptr);
    return AnchoredNextWork(last, params, pindexAnchor);
}

uint32_t AnchoredNextWork(const CBlockIndex* last, const Consensus::Params& params, const CBlockIndex* anchor)
{
    Assert(params.nRetargetHalfLife > 0);
    const arith_uint256 limit = ToArith256(params.nPowLimit);

    const int64_t time_diff = int64_t{last->nTime} - int64_t{anchor->nTime};
    const int64_t height_diff = int64_t{last->nHeight} - int64_t{anchor->nHeight};

    // The schedule allows one spacing per block, counting the block being made. The products
    // wrap as two's complement; unsigned arithmetic keeps that well defined.
    const uint64_t scheduled = static_cast<uint64_t>(params.nTargetSpacing) * static_cast<uint64_t>(height_diff + 1);
    const uint64_t lateness = static_cast<uint64_t>(time_diff) - scheduled;
    int64_t exponent = static_cast<int64_t>(lateness * 65536U);
    // INT64_MIN / -1 cannot occur: the half-life is positive.
    exponent /= params.nRetargetHalfLife;

    // exponent = 65536 * shifts + frac, also for negative exponents (>> rounds toward -inf).
    const uint64_t frac = static_cast<uint64_t>(exponent) & 0xffffU;
    const int64_t shifts = exponent >> 16;

    // 65536 * (2^(frac/65536) - 1) by a cubic; every intermediate stays below 2^64.
    const uint64_t factor =
        (((5127U * frac + 971821376U) * frac + 195766423245049U) * frac + (uint64_t{1} << 47)) >> 48;
    const uint64_t multiplier = 65536U + factor;

    // Scale the anchor's mantissa directly; the product is below 2^40, so the anchor's full
    // 256-bit target is never built.
    const uint32_t size = anchor->nBits >> 24;
    const uint64_t mantissa = anchor->nBits & 0x007fffffU;
    uint64_t product;
    int64_t e;
    if (anchor->nBits > 0x02ffffffU) {
        product = multiplier * mantissa;
        e = shifts - 16 + 8 * (int64_t{size} - 3);
    } else {
        product = multiplier * (mantissa >> (8 * (3 - size)));
        e = shifts - 16;
    }

    arith_uint256 q;
    if (e < 0) {
        if (e >= -63) q = arith_uint256{product >> static_cast<unsigned>(-e)};
    } else {
        if (e > 255) return limit.ToCompact();
        // product * 2^e > limit, tested without overflowing 256 bits.
        if (arith_uint256{product} > (limit >> static_cast<unsigned>(e))) return limit.ToCompact();
        q = arith_uint256{product} << static_cast<unsigned>(e);
    }

    // Zero is not a valid target; one is.
    if (q == 0) {
        q = 1;
    } else if (q > limit) {
        q = limit;
    }
    return q.ToCompact();
}

std::optional<arith_uint256> DeriveTarget(uint32_t nBits, const uint256& pow_limit)
{
    bool negative;
    bool overflow;
    arith_uint256 target;
    target.FromCompact(nBits, &negative, &overflow);
    if (negative || target == 0 || overflow || target > ToArith256(pow_limit)) return std::nullopt;
    return target;
}

bool CheckProofOfWork(const uint256& hash, uint32_t nBits, const Consensus::Params& params)
{
    const auto target = DeriveTarget(nBits, params.nPowLimit);
    if (!target) return false;
    return ToArith256(hash) <= *target;
}

bool DifficultyTransitionAllowed(const Consensus::Params&, int64_t, uint32_t, uint32_t)
{
    return true;
}
