// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Random operation sequences on the transaction request scheduler keep its bookkeeping
// consistent, and every selection leaves no record whose time contradicts its state.

#include <test/fuzz/byte_reader.h>
#include <txrequest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace {
uint256 SmallHash(uint8_t n)
{
    uint256 h;
    h.data()[0] = n;
    return h;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteReader in{data, size};
    TxRequestScheduler scheduler{in.Bool()};
    std::chrono::microseconds now{1'000'000'000};
    while (!in.empty()) {
        const NodeId peer{in.Below(8)};
        const uint256 hash{SmallHash(static_cast<uint8_t>(in.Below(16)))};
        switch (in.Below(8)) {
        case 0: {
            const GenTxid gtxid{in.Bool() ? GenTxid::Wtxid(hash) : GenTxid::Txid(hash)};
            scheduler.AddAnnouncement(peer, gtxid, in.Bool(), now + std::chrono::microseconds(in.Below(20'000)) - std::chrono::microseconds(5'000));
            break;
        }
        case 1: scheduler.MarkRequested(peer, hash, now + std::chrono::microseconds(in.Below(60'000))); break;
        case 2: scheduler.MarkResponded(peer, hash); break;
        case 3: scheduler.PeerDisconnected(peer); break;
        case 4: scheduler.ForgetTx(hash); break;
        case 5: {
            std::vector<NodeId> peers;
            scheduler.ListCandidatePeers(hash, peers);
            break;
        }
        default: {
            // Mostly forward; a backward step is the clock going back.
            now += std::chrono::microseconds(in.Below(10'000)) - std::chrono::microseconds(in.Bool() ? 3'000 : 0);
            std::vector<std::pair<NodeId, GenTxid>> expired;
            for (const GenTxid& gtxid : scheduler.SelectRequestable(peer, now, &expired)) {
                if (in.Bool()) scheduler.MarkRequested(peer, gtxid.GetHash(), now + std::chrono::microseconds(30'000));
            }
            scheduler.CheckTimeInvariants(now);
            break;
        }
        }
        scheduler.CheckConsistency();
        (void)scheduler.CountCandidates(peer);
    }
    return 0;
}
