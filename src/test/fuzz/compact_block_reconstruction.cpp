// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <blockencodings.h>
#include <consensus/merkle.h>
#include <kernel/cs_main.h>
#include <kernel/mempool_options.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <sync.h>
#include <test/fuzz/byte_reader.h>
#include <txmempool.h>
#include <util/translation.h>
#include <validation.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

CTransactionRef MakeTx(uint32_t serial, uint32_t lock_time)
{
    CMutableTransaction mtx;
    uint256 prev;
    prev.begin()[0] = 0xf0;
    prev.begin()[1] = static_cast<unsigned char>(serial);
    prev.begin()[2] = static_cast<unsigned char>(serial >> 8);
    mtx.vin.emplace_back(Txid::FromUint256(prev), 0);
    mtx.vout.emplace_back(1000, CScript{} << OP_1);
    mtx.nLockTime = lock_time;
    return MakeTransactionRef(std::move(mtx));
}

void AddToPool(CTxMemPool& pool, const CTransactionRef& tx)
{
    LOCK2(cs_main, pool.cs);
    auto changes = pool.GetChangeSet();
    const auto it = changes->StageAddition(tx, 1000, 0, 100, pool.GetSequence(), {}, false, 0, 0, {});
    if (changes->CalculateMemPoolAncestors(it, CTxMemPool::Limits::NoLimits())) changes->Apply();
}

// Two transactions with one txid and different witnesses whose short ids are equal under the keys
// of the block below with the nonce below, found by a birthday search over the witness value. The
// keys come from the header, whose merkle root covers txids only, so the block holds either of the
// two under the same keys; distinct transactions sharing a short id are otherwise out of reach.
constexpr uint64_t COLLIDING_WITNESS[2]{136894350167091, 137334536377963};
constexpr uint64_t COLLIDING_NONCE{0x5eed};

CTransactionRef WitnessVariant(uint64_t witness)
{
    CMutableTransaction mtx;
    uint256 prev;
    prev.begin()[0] = 0xc0;
    mtx.vin.emplace_back(Txid::FromUint256(prev), 0);
    std::vector<unsigned char> item(8);
    for (size_t i = 0; i < item.size(); ++i) item[i] = static_cast<unsigned char>(witness >> (8 * i));
    mtx.vin[0].scriptWitness.stack = {item};
    mtx.vout.emplace_back(1000, CScript{} << OP_1);
    return MakeTransactionRef(std::move(mtx));
}

/** Coinbase, one of the two variants, and a transaction no one offers (two short ids, so that a
 *  slot filled first does not end the search for the other). */
CBlock CollisionBlock(const CTransactionRef& variant)
{
    CBlock block;
    block.nBits = 0x207fffff;
    CMutableTransaction coinbase;
    coinbase.vin.emplace_back(COutPoint{});
    coinbase.vin[0].scriptSig = CScript{} << OP_1 << OP_0;
    coinbase.vout.emplace_back(5000, CScript{} << OP_1);
    CMutableTransaction other;
    uint256 prev;
    prev.begin()[0] = 0xc1;
    other.vin.emplace_back(Txid::FromUint256(prev), 0);
    other.vout.emplace_back(2000, CScript{} << OP_1);
    block.vtx = {MakeTransactionRef(std::move(coinbase)), variant, MakeTransactionRef(std::move(other))};
    block.hashMerkleRoot = BlockTxMerkleRoot(block);
    return block;
}

/** The variants offered from the pool and among the extras in every combination: offered both, the
 *  slot is left empty and requested, since nothing tells which one the block holds; offered one,
 *  that one fills the slot, right or wrong. */
void CollidingShortIds(ByteReader& in)
{
    const CTransactionRef variant[2]{WitnessVariant(COLLIDING_WITNESS[0]), WitnessVariant(COLLIDING_WITNESS[1])};
    const CBlock block = CollisionBlock(variant[in.Bool()]);
    const CBlockHeaderAndShortTxIDs cmpct{block, COLLIDING_NONCE};
    assert(variant[0]->GetHash() == variant[1]->GetHash());
    assert(cmpct.ShortIdOf(variant[0]->GetWitnessTxid()) == cmpct.ShortIdOf(variant[1]->GetWitnessTxid()));

    bilingual_str error;
    CTxMemPool pool{kernel::MemPoolOptions{}, error};
    bool offered[2]{false, false};
    // The pool holds one transaction per txid: at most one variant.
    if (const uint32_t pooled = in.Below(3)) {
        AddToPool(pool, variant[pooled - 1]);
        offered[pooled - 1] = true;
    }
    std::vector<CTransactionRef> extra;
    const uint8_t extras = in.Byte();
    for (int k = 0; k < 4; ++k) {
        const int choice = (extras >> (2 * k)) & 3;
        if (choice == 3) extra.push_back(nullptr);
        if (choice == 1 || choice == 2) {
            extra.push_back(variant[choice - 1]);
            offered[choice - 1] = true;
        }
    }

    PartiallyDownloadedBlock partial{&pool};
    assert(partial.InitData(cmpct, extra) == READ_OK);
    const int only = offered[0] == offered[1] ? -1 : int{offered[1]};
    assert(partial.HasTransaction(1) == (only >= 0));
    assert(!partial.HasTransaction(2));

    std::vector<CTransactionRef> missing;
    if (only < 0) missing.push_back(block.vtx[1]);
    missing.push_back(block.vtx[2]);
    CBlock expected = block;
    if (only >= 0) expected.vtx[1] = variant[only];
    const bool segwit = in.Bool();
    CBlock out;
    const ReadStatus fill = partial.FillBlock(out, missing, segwit);
    assert(fill == (IsBlockMutated(expected, segwit) ? READ_FAILED : READ_OK));
    assert(out.vtx.size() == expected.vtx.size());
    for (size_t i = 0; i < out.vtx.size(); ++i) assert(out.vtx[i]->GetWitnessTxid() == expected.vtx[i]->GetWitnessTxid());
}

} // namespace

// A block rebuilt from its compact form, a random pool and random extra transactions, with the
// compact form and the supplied transactions tampered with or not. Nothing may crash; an untouched
// compact block with exactly the missing transactions must rebuild the block, and a used object
// must be empty whatever happened. A first byte that is a multiple of eight chooses the block
// whose pool and extras offer two transactions sharing a short id instead.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ByteReader in{data, size};
    if (in.Byte() % 8 == 0) {
        CollidingShortIds(in);
        return 0;
    }
    bilingual_str error;
    CTxMemPool pool{kernel::MemPoolOptions{}, error};

    // Candidate transactions: some go into the pool, some into the block, some among the extras.
    const uint32_t n_candidates = in.Below(48);
    std::vector<CTransactionRef> candidates;
    for (uint32_t i = 0; i < n_candidates; ++i) candidates.push_back(MakeTx(i, in.Byte()));

    CBlock block;
    block.nBits = 0x207fffff;
    block.nNonce = in.Byte();
    {
        CMutableTransaction coinbase;
        coinbase.vin.emplace_back(COutPoint{});
        coinbase.vin[0].scriptSig = CScript{} << in.Byte() << OP_0;
        coinbase.vout.emplace_back(5000, CScript{} << OP_1);
        block.vtx.push_back(MakeTransactionRef(std::move(coinbase)));
    }
    std::vector<CTransactionRef> extra;
    for (const CTransactionRef& tx : candidates) {
        const uint8_t use = in.Byte();
        if (use & 1) AddToPool(pool, tx);
        if (use & 2) block.vtx.push_back(tx);
        if (use & 4) extra.push_back(tx);
        if (use & 8) extra.push_back(nullptr);
    }
    block.hashMerkleRoot = BlockTxMerkleRoot(block);

    CBlockHeaderAndShortTxIDs cmpct{block, (uint64_t{in.Byte()} << 32) | in.Byte()};
    bool tampered = false;
    const uint32_t n_changes = in.Below(4);
    for (uint32_t i = 0; i < n_changes; ++i) {
        tampered = true;
        switch (in.Below(5)) {
        case 0:
            if (!cmpct.shorttxids.empty()) cmpct.shorttxids[in.Below(cmpct.shorttxids.size())] = in.Below(65536);
            break;
        case 1:
            if (!cmpct.shorttxids.empty()) cmpct.shorttxids.pop_back();
            break;
        case 2:
            cmpct.prefilledtxn.push_back({static_cast<uint16_t>(in.Below(4)), candidates.empty() ? nullptr : candidates[0]});
            break;
        case 3:
            cmpct.prefilledtxn[0].index = static_cast<uint16_t>(in.Below(3));
            break;
        case 4:
            if (!cmpct.shorttxids.empty()) cmpct.shorttxids.push_back(cmpct.shorttxids.front());
            break;
        }
    }

    PartiallyDownloadedBlock partial{&pool};
    const ReadStatus init = partial.InitData(cmpct, extra);
    if (!tampered) assert(init == READ_OK);
    if (init != READ_OK) return 0;
    assert(partial.SlotCount() == cmpct.BlockTxCount());

    std::vector<CTransactionRef> missing;
    for (size_t i = 0; i < partial.SlotCount(); ++i) {
        if (!partial.HasTransaction(i)) missing.push_back(i < block.vtx.size() ? block.vtx[i] : block.vtx[0]);
    }
    bool exact = true;
    if (in.Bool()) {
        exact = false;
        if (in.Bool() && !missing.empty()) {
            missing.pop_back();
        } else {
            missing.push_back(block.vtx[0]);
        }
    }
    CBlock out;
    const ReadStatus fill = partial.FillBlock(out, missing, in.Bool());
    assert(partial.IsNull());
    assert(partial.FillBlock(out, {}, false) == READ_INVALID);
    if (!tampered && exact) {
        assert(fill == READ_OK);
        assert(out.GetHash() == block.GetHash());
        assert(out.vtx.size() == block.vtx.size());
        for (size_t i = 0; i < out.vtx.size(); ++i) assert(out.vtx[i]->GetWitnessTxid() == block.vtx[i]->GetWitnessTxid());
    }
    return 0;
}
