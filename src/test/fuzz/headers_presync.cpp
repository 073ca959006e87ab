// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <arith_uint256.h>
#include <chain.h>
#include <headerssync.h>
#include <kernel/chainparams.h>
#include <test/fuzz/byte_reader.h>
#include <util/time.h>

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace {

constexpr int64_t START_TIME{1'700'000'000};

/** The peer's chain: headers from the start on, rebuilt from a height on when the peer switches. */
struct PeerChain {
    uint256 start_hash;
    std::vector<CBlockHeader> headers; // headers[i] is at height i + 1
    std::vector<uint256> hashes;

    void Grow(size_t to, uint32_t salt, uint32_t nbits, bool v2)
    {
        while (headers.size() < to) {
            CBlockHeader h;
            h.is_v2 = v2;
            h.nVersion = 4;
            h.hashPrevBlock = hashes.empty() ? start_hash : hashes.back();
            h.nTime = static_cast<uint32_t>(START_TIME + 60 * static_cast<int64_t>(headers.size() + 1));
            h.nBits = nbits;
            h.nNonce = salt;
            if (v2) h.height = static_cast<uint32_t>(headers.size() + 1);
            headers.push_back(h);
            hashes.push_back(h.GetHash());
        }
    }
    void Truncate(size_t to)
    {
        headers.resize(std::min(to, headers.size()));
        hashes.resize(headers.size());
    }
    /** Height after the header with this hash, or nothing when the chain does not hold it. */
    std::optional<size_t> After(const uint256& hash) const
    {
        if (hash == start_hash) return 0;
        const auto it = std::find(hashes.begin(), hashes.end(), hash);
        if (it == hashes.end()) return std::nullopt;
        return static_cast<size_t>(it - hashes.begin()) + 1;
    }
};

} // namespace

// A peer feeding a low-work headers sync: runs of its chain from where the sync asks, switches to
// another chain, gaps, harder and easier targets, both header versions, a node clock before or after
// the start. Whatever it sends, the stored commitments stay within their limit, the redownload
// buffer within its size, and the released headers form one chain from the start.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteReader in{data, size};
    static const std::unique_ptr<const CChainParams> params{CChainParams::MakeRegTest({})};
    static uint256 start_hash{uint256::FromByte(0x42)};
    CBlockIndex start;
    start.nBits = 0x207fffff;
    start.nTime = static_cast<uint32_t>(START_TIME);
    start.nChainWork = BlockWork(start);
    start.phashBlock = &start_hash;

    SetMockTime(START_TIME + (static_cast<int64_t>(in.Below(40000)) - 20000) * 10);
    const uint64_t min_headers = in.Below(12000) + 1;
    HeadersSyncState sync{0, params->GetConsensus(), &start, start.nChainWork + arith_uint256{2 * min_headers},
                          in.Below(static_cast<uint32_t>(HEADER_COMMITMENT_PERIOD))};

    PeerChain peer{start_hash, {}, {}};
    uint32_t salt = 0;
    const bool v2 = in.Bool();
    uint256 last_released = start_hash;
    size_t released_total = 0;

    for (int round = 0; round < 40 && sync.GetPhase() != HeadersSyncPhase::DONE && !in.empty(); ++round) {
        const std::vector<uint256> locator = sync.NextRequestLocator();
        assert(!locator.empty());
        const uint8_t action = in.Byte();
        if (action % 7 == 0) {
            // The peer switches chain from some height on.
            peer.Truncate(in.Below(static_cast<uint32_t>(peer.headers.size() + 1)));
            ++salt;
        }
        const uint32_t nbits = action % 11 == 0 ? 0x1f7fffff : 0x207fffff;
        const size_t from = peer.After(locator.front()).value_or(in.Below(static_cast<uint32_t>(peer.headers.size() + 1)));
        const size_t count = in.Bool() ? 2000 : in.Below(2001);
        peer.Grow(from + count, salt, nbits, v2 != (action % 13 == 0));
        const std::span<const CBlockHeader> message{peer.headers.data() + from, count};
        const bool full = count == 2000 || in.Bool();

        const auto result = sync.ProcessNextHeaders(message, full);

        assert(sync.CommitmentCount() <= sync.MaxCommitments());
        assert(sync.RedownloadBufferSize() <= REDOWNLOAD_BUFFER_SIZE);
        if (result.request_more) assert(result.success && sync.GetPhase() != HeadersSyncPhase::DONE);
        if (sync.GetPhase() == HeadersSyncPhase::DONE) {
            assert(sync.NextRequestLocator().empty());
            assert(sync.CommitmentCount() == 0 && sync.RedownloadBufferSize() == 0);
        }
        for (const CBlockHeader& header : result.pow_validated_headers) {
            assert(header.hashPrevBlock == last_released);
            ++released_total;
            if (header.is_v2) assert(header.height == released_total);
            last_released = header.GetHash();
        }
    }
    SetMockTime(0);
    return 0;
}
