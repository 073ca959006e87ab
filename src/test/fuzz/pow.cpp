// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <arith_uint256.h>
#include <chain.h>
#include <consensus/params.h>
#include <kernel/chainparams.h>
#include <pow.h>
#include <primitives/block.h>
#include <uint256.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace {

/** Reads fixed-size values from the input, zeros once it runs out. */
class Reader
{
public:
    Reader(const uint8_t* data, size_t size) : m_data{data}, m_size{size} {}

    template <typename T>
    T Read()
    {
        T v{};
        const size_t n = std::min(sizeof(T), m_size - m_pos);
        std::memcpy(&v, m_data + m_pos, n);
        m_pos += n;
        return v;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos{0};
};

arith_uint256 Decode(uint32_t bits)
{
    arith_uint256 v;
    v.FromCompact(bits);
    return v;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in{data, size};

    uint8_t limit_bytes[32];
    for (uint8_t& b : limit_bytes) b = in.Read<uint8_t>();
    uint256 limit{std::span<const unsigned char, 32>{limit_bytes}};
    if (limit.IsNull()) limit = uint256::ONE;

    Consensus::Params params;
    params.nPowLimit = limit;
    // The ranges the chain parameters allow: a block time of 1 s up to the signet maximum, any
    // positive half-life.
    params.nTargetSpacing = 1 + in.Read<uint32_t>() % MAX_SIGNET_BLOCK_TIME;
    params.nRetargetHalfLife = 1 + (in.Read<uint64_t>() & 0xffffffffffULL);
    const uint8_t flags = in.Read<uint8_t>();
    params.fNoRetargeting = flags & 1;
    params.fAllowMinDifficultyBlocks = flags & 2;

    CBlockIndex anchor;
    anchor.nBits = in.Read<uint32_t>();
    anchor.nTime = in.Read<uint32_t>();
    CBlockIndex last;
    last.nBits = in.Read<uint32_t>();
    last.nTime = in.Read<uint32_t>();
    last.nHeight = static_cast<int>(in.Read<uint32_t>() & 0x7fffffff);
    CBlockHeader header;
    header.nTime = in.Read<uint32_t>();

    const uint32_t bits = AnchoredNextWork(&last, params, &anchor);
    // Always a usable target between 1 and the limit.
    const auto target = DeriveTarget(bits, limit);
    assert(target.has_value());
    assert(*target >= arith_uint256{1});

    // A later parent never asks for a harder target.
    if (last.nTime < 0xffffffffU) {
        CBlockIndex later = last;
        later.nTime = last.nTime + 1 + in.Read<uint32_t>() % (0xffffffffU - last.nTime);
        assert(Decode(AnchoredNextWork(&later, params, &anchor)) >= *target);
    }

    // The full rule with a real anchor at height 0.
    CBlockIndex genesis;
    genesis.nBits = anchor.nBits;
    genesis.nTime = anchor.nTime;
    last.pprev = &genesis;
    last.pskip = &genesis;
    last.nHeight = 1;
    const uint32_t next = NextWorkRequired(&last, header, params);
    if (params.fNoRetargeting) {
        assert(next == last.nBits);
    } else {
        assert(DeriveTarget(next, limit).has_value());
    }

    // Proof-of-work check and block work never fail on any compact value.
    uint8_t hash_bytes[32];
    for (uint8_t& b : hash_bytes) b = in.Read<uint8_t>();
    const uint256 hash{std::span<const unsigned char, 32>{hash_bytes}};
    const uint32_t any_bits = in.Read<uint32_t>();
    if (CheckProofOfWork(hash, any_bits, params)) {
        assert(ToArith256(hash) <= Decode(any_bits));
        assert(Decode(any_bits) <= ToArith256(limit));
    }
    CBlockIndex block;
    block.nBits = any_bits;
    const arith_uint256 work = BlockWork(block);
    if (DeriveTarget(any_bits, limit)) assert(work >= arith_uint256{1});
    return 0;
}
