// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Random announcements, receptions, rejections and peer changes on the transaction download
// manager: once every peer has gone, nothing of theirs is left.

#include <chainparams.h>
#include <consensus/validation.h>
#include <node/txdownloadman.h>
#include <random.h>
#include <test/fuzz/byte_reader.h>
#include <txmempool.h>
#include <util/time.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

// Turns the input bytes into a run of operations on one TxDownloadManager. Each round reads a peer
// id and an operation number: one operation builds transactions into txs, others pass entries of
// txs to the manager as announced, received, rejected, accepted or mined, and the rest change
// peers, tip, limits or time. The connected set mirrors which peers are registered, so connects
// and disconnects stay paired. After the loop the remaining peers are disconnected, and the
// manager must then be empty.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The comma expression makes the selection part of the static's initialiser, so it runs once
    // per process and not once per input.
    static const bool params_selected{(SelectChainParams(ChainKind::REGTEST), true)};
    (void)params_selected;
    ByteReader in{data, size};
    SetMockTime(1'700'000'000);
    bilingual_str error;
    CTxMemPool pool{kernel::MemPoolOptions{}, error};
    FastRandomContext rng{true};
    node::TxDownloadManager txdm{node::TxDownloadSettings{pool, rng, 1 + in.Below(20), true}};
    std::vector<CTransactionRef> txs;
    std::set<NodeId> connected;
    // Starts at the same instant as the mock clock, but only this value advances later; the mock
    // clock keeps its first setting until the end.
    std::chrono::microseconds now{std::chrono::seconds{1'700'000'000}};
    constexpr TxValidationResult RESULTS[]{TxValidationResult::TX_INPUTS_MISSING, TxValidationResult::TX_WITNESS_STRIPPED,
                                           TxValidationResult::TX_FEE_RECONSIDERABLE, TxValidationResult::TX_CONSENSUS,
                                           TxValidationResult::TX_INPUTS_NONSTANDARD};
    while (!in.empty()) {
        // Five ids, 0 to 4, make operations meet on the same peer. Only cases 1 and 2 consult the
        // connected set; the others may use a peer that is not registered.
        const NodeId peer{in.Below(5)};
        switch (in.Below(12)) {
        case 0: {
            CMutableTransaction mtx;
            const uint32_t n_in{1 + in.Below(3)};
            for (uint32_t i = 0; i < n_in; ++i) {
                if (!txs.empty() && in.Bool()) {
                    // Below(2) covers exactly the two outputs each transaction here gets, and
                    // parents are earlier entries, so no cycle can form.
                    mtx.vin.emplace_back(txs[in.Below(txs.size())]->GetHash(), in.Below(2));
                } else {
                    uint256 h;
                    h.data()[0] = in.Byte();
                    mtx.vin.emplace_back(Txid::FromUint256(h), 0);
                }
            }
            mtx.vout.emplace_back(1, CScript{});
            mtx.vout.emplace_back(2, CScript{});
            if (in.Bool()) mtx.vin[0].scriptWitness.stack.push_back({1, 2, 3});
            // The position in txs keeps ids distinct: the third transaction gets 2, even if its
            // inputs equal those of the first.
            mtx.nLockTime = static_cast<uint32_t>(txs.size());
            txs.push_back(MakeTransactionRef(std::move(mtx)));
            break;
        }
        case 1:
            if (connected.insert(peer).second) {
                // Holds on a reconnect too: whatever was done under this id while it was
                // unregistered must have left no trace.
                txdm.AssertEmpty(peer);
                txdm.OnPeerConnected(peer, node::TxPeerConnectionInfo{in.Bool(), in.Bool(), in.Bool()});
            }
            break;
        case 2:
            if (connected.erase(peer)) txdm.OnPeerDisconnected(peer);
            break;
        case 3:
            if (!txs.empty()) {
                const auto& tx{txs[in.Below(txs.size())]};
                txdm.ProcessAnnouncement(peer, in.Bool() ? GenTxid::Wtxid(tx->GetWitnessTxid().ToUint256()) : GenTxid::Txid(tx->GetHash().ToUint256()), now);
            }
            break;
        case 4: (void)txdm.GetRequestsToSend(peer, now); break;
        case 5:
            if (!txs.empty()) {
                const auto& tx{txs[in.Below(txs.size())]};
                auto [validate, package] = txdm.ReceivedTx(peer, tx);
                if (package) assert(package->m_package.size() == 2);
            }
            break;
        case 6:
            if (!txs.empty()) {
                TxValidationState state;
                state.Invalid(RESULTS[in.Below(5)], "fuzz");
                const auto outcome{txdm.MempoolRejectedTx(txs[in.Below(txs.size())], state, peer, in.Bool())};
                // A package handed back by the rejection is itself rejected at once, so both steps
                // run in one operation.
                if (outcome.m_package_to_try) txdm.OnPackageRejected(outcome.m_package_to_try->m_package);
            }
            break;
        case 7:
            if (!txs.empty()) txdm.OnMempoolAccepted(txs[in.Below(txs.size())]);
            break;
        case 8:
            while (txdm.HasOrphanWork(peer) && in.Bool()) (void)txdm.NextOrphanToRetry(peer);
            break;
        case 9:
            if (!txs.empty()) {
                CBlock block;
                block.vtx.push_back(txs[in.Below(txs.size())]);
                txdm.OnBlockConnected(block);
            }
            break;
        case 10:
            if (in.Bool()) txdm.OnActiveTipChange(); else txdm.OnBlockDisconnected();
            break;
        default:
            now += std::chrono::seconds{in.Below(90)};
            // Unlike the constructor's limit of 1 to 20, this one can be 0 and is at most 19.
            if (in.Below(8) == 0) txdm.SetMaxOrphans(in.Below(20));
            break;
        }
    }
    for (NodeId peer : connected) txdm.OnPeerDisconnected(peer);
    // Announcements of peers that never registered are never scheduled, so everything is gone.
    txdm.AssertEmpty();
    SetMockTime(0);
    return 0;
}
