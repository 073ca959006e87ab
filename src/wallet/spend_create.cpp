// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/spend.h>

#include <consensus/consensus.h>
#include <interfaces/chain.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <util/check.h>
#include <util/time.h>

#include <algorithm>

namespace wallet {
namespace {

/** The oldest tip, relative to the node's clock, that still counts as current. */
constexpr int64_t MAX_ANTI_FEE_SNIPING_TIP_AGE{8 * 60 * 60};

bool IsCurrentForAntiFeeSniping(interfaces::Chain& chain, const uint256& block_hash)
{
    if (chain.isInitialBlockDownload()) return false;
    int64_t block_time{0};
    CHECK_NONFATAL(chain.findBlock(block_hash, interfaces::FoundBlock().time(block_time)));
    return block_time >= NodeTimeSeconds() - MAX_ANTI_FEE_SNIPING_TIP_AGE;
}

/** Final for relative lock times; the first does not signal replaceability, the second does. */
constexpr uint32_t SEQUENCE_NOT_REPLACEABLE{0xfffffffe};
constexpr uint32_t SEQUENCE_REPLACEABLE{0xfffffffd};

bool KeepsLockTime(uint32_t sequence)
{
    return sequence == SEQUENCE_NOT_REPLACEABLE || sequence == SEQUENCE_REPLACEABLE;
}

} // namespace

void SetAntiFeeSnipingLockTime(CMutableTransaction& tx, FastRandomContext& rng, interfaces::Chain& chain,
                               const uint256& block_hash, int block_height)
{
    if (IsCurrentForAntiFeeSniping(chain, block_hash)) {
        tx.nLockTime = static_cast<uint32_t>(block_height);
        // Now and then a lock time further back, so that transactions signed now and sent later
        // (whose lock time lags the tip) do not stand out.
        if (rng.RandomBelow(10) == 0) {
            const int back{static_cast<int>(rng.RandomBelow(100))};
            tx.nLockTime = static_cast<uint32_t>(std::max(0, block_height - back));
        }
    } else {
        // A lagging wallet would give itself away by an old height.
        tx.nLockTime = 0;
    }
    assert(tx.nLockTime < LOCKTIME_THRESHOLD);
    assert(tx.nLockTime <= static_cast<uint32_t>(block_height));
    for (const CTxIn& txin : tx.vin) {
        assert(txin.nSequence != CTxIn::SEQUENCE_FINAL);
        assert(KeepsLockTime(txin.nSequence));
    }
}

void MaybeSetAntiFeeSnipingLockTime(const CWallet& wallet, CMutableTransaction& tx)
{
    if (!std::all_of(tx.vin.begin(), tx.vin.end(), [](const CTxIn& txin) { return KeepsLockTime(txin.nSequence); })) {
        return;
    }
    FastRandomContext rng;
    LOCK(wallet.m_wallet_mutex);
    assert(wallet.GetLastBlockHeight() >= 0);
    SetAntiFeeSnipingLockTime(tx, rng, wallet.chain(), wallet.GetLastBlockHash(), wallet.GetLastBlockHeight());
}

} // namespace wallet
