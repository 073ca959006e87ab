// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_KERNEL_MEMPOOL_OPTIONS_H
#define VESSARO_KERNEL_MEMPOOL_OPTIONS_H

#include <consensus/amount.h>
#include <policy/feerate.h>

#include <cstdint>
#include <optional>

/** Default for -dustrelayfee, per kvB. */
inline constexpr CAmount DUST_RELAY_TX_FEE{3000};
/** Default and largest value of -datacarriersize. */
inline constexpr uint32_t MAX_OP_RETURN_RELAY{83};
/** Default for -maxtxlegacysigops. */
inline constexpr uint32_t MAX_TX_LEGACY_SIGOPS{2500};

namespace kernel {
/**
 * The record that configures a memory pool. A fresh record carries the defaults; the option
 * reader overlays the command line. This holds the fields the relay policy reads; the pool adds
 * its own beside them.
 */
struct MemPoolOptions {
    /** -minrelaycoinblocks: the coin age (qnt x blocks) a relayed transaction must spend at least. */
    int64_t min_relay_coin_blocks{0};
    /** -dustrelayfee: the rate defining dust. */
    CFeeRate dust_relay_fee_rate{DUST_RELAY_TX_FEE};
    /** -maxtxlegacysigops. */
    uint32_t max_legacy_sigops{MAX_TX_LEGACY_SIGOPS};
    /** -datacarriersize; absent with -datacarrier off (no data-carrier output is relayed). */
    std::optional<uint32_t> datacarrier_size_limit{MAX_OP_RETURN_RELAY};
    /** -datacarrierfullcount: the size limit covers every data-carrying method, not only OP_RETURN. */
    bool datacarrier_full_count{true};
    bool permit_bare_datacarrier{false};
    bool permit_bare_anchor{true};
    bool permit_bare_pubkey{false};
    bool permit_bare_multisig{false};
    bool reject_parasites{true};
    bool reject_tokens{true};
    bool accept_nonstd_datacarrier{false};
    /** The inverse of -acceptnonstdtxn. */
    bool standard_only{true};
    bool accept_unknown_witness{true};
    /** The three switches of -permitephemeral. */
    bool permit_ephemeral_anchor{true};
    bool permit_ephemeral_send{false};
    bool permit_ephemeral_dust{false};
};
} // namespace kernel

#endif // VESSARO_KERNEL_MEMPOOL_OPTIONS_H
