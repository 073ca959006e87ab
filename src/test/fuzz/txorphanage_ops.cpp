// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Random operation sequences on the orphan pool keep its weight and announcement counters equal
// to a recount, and limiting empties what it must.

#include <policy/policy.h>
#include <random.h>
#include <test/fuzz/byte_reader.h>
#include <txorphanage.h>
#include <util/time.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

// Keeps one TxOrphanage and a growing list of transactions, and lets the input choose what happens
// between them. Each round picks a peer and an operation: building only extends txs, while the
// others add, announce, erase, limit or hand out orphans, or move the clock. After every round the
// whole pool is listed and its counters are compared with sums taken from that list, so a mismatch
// stops the run at the operation that exposed it. Limiting to zero at the end must bring the
// counters back to zero.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteReader in{data, size};
    SetMockTime(1'700'000'000);
    FastRandomContext rng{true};
    TxOrphanage orphanage;
    std::vector<CTransactionRef> txs;
    while (!in.empty()) {
        // Ids run from 0 to 5; the per-peer check at the end of the round loops to the same bound
        // of 6.
        const NodeId peer{in.Below(6)};
        switch (in.Below(10)) {
        case 0:
        case 1: {
            // A new transaction spending fake outpoints or outputs of earlier ones.
            CMutableTransaction mtx;
            const uint32_t n_in{1 + in.Below(3)};
            for (uint32_t i = 0; i < n_in; ++i) {
                if (!txs.empty() && in.Bool()) {
                    // The index may name an output the parent lacks: a parent with one output can
                    // be spent at index 2.
                    mtx.vin.emplace_back(txs[in.Below(txs.size())]->GetHash(), in.Below(3));
                } else {
                    uint256 h;
                    h.data()[0] = in.Byte();
                    mtx.vin.emplace_back(Txid::FromUint256(h), in.Below(3));
                }
            }
            const uint32_t n_out{1 + in.Below(3)};
            // Script bytes weigh four units each and witness bytes one, so three 199-byte scripts
            // add 2388 units.
            for (uint32_t i = 0; i < n_out; ++i) mtx.vout.emplace_back(1, CScript(std::vector<unsigned char>(in.Below(200), 0x51)));
            if (in.Bool()) mtx.vin[0].scriptWitness.stack.push_back(std::vector<unsigned char>(in.Below(100), 1));
            mtx.nLockTime = static_cast<uint32_t>(txs.size());
            txs.push_back(MakeTransactionRef(std::move(mtx)));
            break;
        }
        case 2:
            if (!txs.empty()) orphanage.AddTx(txs[in.Below(txs.size())], peer);
            break;
        case 3:
            // The chosen transaction need not be in the pool, so announcing an unknown id is
            // exercised too.
            if (!txs.empty()) orphanage.AddAnnouncer(txs[in.Below(txs.size())]->GetWitnessTxid(), peer);
            break;
        case 4:
            if (!txs.empty()) orphanage.EraseTx(txs[in.Below(txs.size())]->GetWitnessTxid());
            break;
        case 5: orphanage.EraseForPeer(peer); break;
        case 6: {
            const uint32_t max{in.Below(20)};
            orphanage.LimitOrphans(max, rng);
            assert(orphanage.Size() <= max);
            break;
        }
        case 7:
            if (!txs.empty()) {
                orphanage.AddChildrenToWorkSet(*txs[in.Below(txs.size())], rng);
            }
            while (orphanage.HasWorkFor(peer) && in.Bool()) (void)orphanage.TakeFromWorkSet(peer);
            break;
        case 8:
            if (!txs.empty()) {
                CBlock block;
                block.vtx.push_back(txs[in.Below(txs.size())]);
                orphanage.EraseForBlock(block);
            }
            break;
        default:
            SetMockTime(GetMockTime() + std::chrono::seconds{in.Below(1500)});
            if (!txs.empty()) (void)orphanage.ChildrenAnnouncedBy(txs[in.Below(txs.size())], peer);
            break;
        }
        uint64_t weight{0}, announcements{0};
        std::map<NodeId, uint64_t> per_peer;
        for (const OrphanSnapshot& o : orphanage.ListOrphans()) {
            const uint64_t w{static_cast<uint64_t>(TransactionWeight(*o.transaction))};
            assert(w <= MAX_ORPHAN_WEIGHT);
            assert(!o.announcing_peers.empty());
            weight += w;
            announcements += o.announcing_peers.size();
            // An orphan counts in full for each announcer: weight 400 from three peers adds 400 to
            // the total, 3 announcements and 400 to each peer.
            for (NodeId p : o.announcing_peers) per_peer[p] += w;
        }
        assert(orphanage.TotalOrphanUsage() == weight);
        assert(orphanage.AnnouncementTotal() == announcements);
        // The map gives 0 for a peer without orphans, so its reported usage must be 0 as well.
        for (NodeId p = 0; p < 6; ++p) assert(orphanage.UsageByPeer(p) == per_peer[p]);
    }
    orphanage.LimitOrphans(0, rng);
    assert(orphanage.Size() == 0 && orphanage.TotalOrphanUsage() == 0 && orphanage.AnnouncementTotal() == 0);
    SetMockTime(0);
    return 0;
}
