// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/transaction.h>

#include <interfaces/chain.h>
#include <util/strencodings.h>

#include <type_traits>
#include <utility>

namespace wallet {

// Zero and one are reserved hashes, each valid with a single index; any other hash names a block.
// So (ZERO, 0) is inactive, (ONE, -1) abandoned, (hash, 3) confirmed at position 3 and (hash, -1)
// block-conflicted. A reserved hash with another index, such as (ZERO, 5), falls through to the
// last return.
WalletTxState TxStateFromSerialized(const uint256& block_hash, int index)
{
    if (block_hash == uint256::ZERO) {
        if (index == 0) return WalletTxInactive{};
    } else if (block_hash == uint256::ONE) {
        if (index == -1) return WalletTxInactive{/*abandoned=*/true};
    } else if (index >= 0) {
        // The stored pair carries no height, so -1 stands in until RefreshBlockState looks it up.
        return WalletTxConfirmed{block_hash, /*block_height=*/-1, index};
    } else if (index == -1) {
        return WalletTxBlockConflicted{block_hash, /*block_height=*/-1};
    }
    return WalletTxUnrecognized{block_hash, index};
}

namespace {
/** The stored (block hash, index) pair of a state. */
std::pair<uint256, int> SerializedPair(const WalletTxState& state)
{
    return std::visit(
        [](const auto& s) -> std::pair<uint256, int> {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, WalletTxConfirmed>) {
                return {s.confirmed_block_hash, s.index_in_block};
            } else if constexpr (std::is_same_v<T, WalletTxInMempool>) {
                // Same pair as a plain inactive record, so a transaction stored while in the pool
                // reads back as inactive.
                return {uint256::ZERO, 0};
            } else if constexpr (std::is_same_v<T, WalletTxBlockConflicted>) {
                return {s.conflicting_block_hash, -1};
            } else if constexpr (std::is_same_v<T, WalletTxInactive>) {
                return s.abandoned ? std::pair{uint256::ONE, -1} : std::pair{uint256::ZERO, 0};
            } else {
                return {s.block_hash, s.index};
            }
        },
        state);
}
} // namespace

uint256 TxStateSerializedBlockHash(const WalletTxState& state)
{
    return SerializedPair(state).first;
}

int TxStateSerializedIndex(const WalletTxState& state)
{
    return SerializedPair(state).second;
}

std::string TxStateString(const WalletTxState& state)
{
    return std::visit([](const auto& s) { return s.toString(); }, state);
}

void CWalletTx::ReadValueMapExtras()
{
    const auto n{mapValue.find("n")};
    // -1 means no position: Serialize then writes no "n".
    m_order_pos = n == mapValue.end() ? -1 : ParseIntLenient<int64_t>(n->second);
    const auto timesmart{mapValue.find("timesmart")};
    m_time_smart = timesmart == mapValue.end() ? 0 : static_cast<uint32_t>(ParseIntLenient<int64_t>(timesmart->second));
    // Serialize starts from a copy of this map and adds "n" and "timesmart" only when their
    // members are set, so an entry left here would be written back stale.
    for (const char* key : {"fromaccount", "spent", "n", "timesmart"}) mapValue.erase(key);
}

bool CWalletTx::SameExceptSignatures(const CWalletTx& other) const
{
    CMutableTransaction ta{*tx};
    CMutableTransaction tb{*other.tx};
    // The txid covers input scripts but not witnesses, so clearing the scripts is enough to make
    // malleated copies compare equal.
    for (auto& in : ta.vin) in.scriptSig.Clear();
    for (auto& in : tb.vin) in.scriptSig.Clear();
    return ta.ComputeTxid() == tb.ComputeTxid();
}

void CWalletTx::RefreshBlockState(interfaces::Chain& chain)
{
    uint256 block_hash;
    if (const auto* conf{std::get_if<WalletTxConfirmed>(&m_state)}) {
        block_hash = conf->confirmed_block_hash;
    } else if (const auto* conflicted{std::get_if<WalletTxBlockConflicted>(&m_state)}) {
        block_hash = conflicted->conflicting_block_hash;
    } else {
        // The remaining states name no active-chain block to look up and stay as they are.
        return;
    }
    int height{-1};
    bool active{false};
    if (!chain.findBlock(block_hash, interfaces::FoundBlock().height(height).inActiveChain(active)) || !active) {
        // This discards the block hash too: a later refresh returns early and cannot restore the
        // former state, even if the block becomes active again.
        m_state = WalletTxInactive{/*abandoned=*/false};
        return;
    }
    if (auto* conf{std::get_if<WalletTxConfirmed>(&m_state)}) {
        conf->confirmed_block_height = height;
    } else if (auto* conflicted{std::get_if<WalletTxBlockConflicted>(&m_state)}) {
        conflicted->conflicting_block_height = height;
    }
}

} // namespace wallet
