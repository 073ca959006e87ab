// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_KERNEL_MEMPOOL_OPTIONS_H
#define VESSARO_KERNEL_MEMPOOL_OPTIONS_H

#include <consensus/amount.h>
#include <kernel/mempool_limits.h>
#include <policy/feerate.h>

#include <atomic>
#include <cstdint>
#include <optional>

class CScheduler;
class FeeEstimateSource;
class ValidationSignals;

/** Default for -maxmempool, in MB. */
inline constexpr int64_t DEFAULT_MAX_MEMPOOL_SIZE_MB{300};
/** Default for -mempoolexpiry, in hours. */
inline constexpr int64_t DEFAULT_MEMPOOL_EXPIRY_HOURS{336};
/** Default for -incrementalrelayfee, per kvB. */
inline constexpr CAmount DEFAULT_INCREMENTAL_RELAY_FEE{1000};
/** Default for -minrelaytxfee, per kvB. */
inline constexpr CAmount DEFAULT_MIN_RELAY_TX_FEE{1000};
/** Default for -dustrelayfee, per kvB. */
inline constexpr CAmount DUST_RELAY_TX_FEE{3000};
/** Default multiplier of -dustdynamic, in thousandths. */
inline constexpr int32_t DEFAULT_DUST_RELAY_MULTIPLIER{3000};
/** Default and largest value of -datacarriersize. */
inline constexpr uint32_t MAX_OP_RETURN_RELAY{83};
/** Default for -maxtxlegacysigops. */
inline constexpr uint32_t MAX_TX_LEGACY_SIGOPS{2500};

/** Which conflicting pool transactions a new transaction may replace. */
enum class ReplacementPolicy : uint32_t {
    NEVER = 0,  //!< no replacement
    OPTIN = 1,  //!< only transactions that signal replaceability (or have version 3)
    ALWAYS = 2, //!< regardless of signalling
};

/** How version-3 transactions are handled. */
enum class TrucPolicy : uint32_t {
    REJECT = 0,  //!< refused
    ACCEPT = 1,  //!< treated like any other
    ENFORCE = 2, //!< held to the TRUC topology and size rules
};

/**
 * A fee rate that one thread may rewrite while others read it: every reader sees either the old
 * or the new rate. Copies take the current value.
 */
class AtomicFeeRate
{
    std::atomic<CAmount> m_per_kvb;

public:
    explicit AtomicFeeRate(CFeeRate rate) : m_per_kvb{rate.GetFeePerK()} {}
    AtomicFeeRate(const AtomicFeeRate& other) : m_per_kvb{other.m_per_kvb.load(std::memory_order_relaxed)} {}
    AtomicFeeRate& operator=(const AtomicFeeRate& other)
    {
        m_per_kvb.store(other.m_per_kvb.load(std::memory_order_relaxed), std::memory_order_relaxed);
        return *this;
    }
    AtomicFeeRate& operator=(CFeeRate rate)
    {
        m_per_kvb.store(rate.GetFeePerK(), std::memory_order_relaxed);
        return *this;
    }
    CFeeRate Get() const { return CFeeRate{m_per_kvb.load(std::memory_order_relaxed)}; }
    operator CFeeRate() const { return Get(); }
};

namespace kernel {
/**
 * The record that configures a memory pool. A fresh record carries the defaults; the option
 * reader overlays the command line, and the pool reads its copy as its options.
 */
struct MemPoolOptions {
    /** Source of the raw fee estimate behind a negative -dustdynamic target; may be null. */
    FeeEstimateSource* fee_estimator{nullptr};
    /** Runs the dynamic dust update; may be null only when no dust target is set. */
    CScheduler* scheduler{nullptr};
    /** -checkmempool: 0 never, N about one call in N runs the consistency check. */
    int32_t consistency_check_ratio{0};
    /** -maxmempool, in bytes. */
    int64_t size_limit_bytes{DEFAULT_MAX_MEMPOOL_SIZE_MB * 1'000'000};
    /** -mempoolexpiry, in seconds. */
    int64_t expiry_seconds{DEFAULT_MEMPOOL_EXPIRY_HOURS * 60 * 60};
    /** -minrelaycoinblocks: the coin age (qnt x blocks) a relayed transaction must spend at least. */
    int64_t min_relay_coin_blocks{0};
    /** -minrelaymaturity: confirmations the spent coins need. */
    int32_t min_relay_maturity{0};
    /** -incrementalrelayfee. */
    CFeeRate incremental_relay_fee_rate{DEFAULT_INCREMENTAL_RELAY_FEE};
    /** -minrelaytxfee: rates below it count as zero fee. */
    CFeeRate min_relay_fee_rate{DEFAULT_MIN_RELAY_TX_FEE};
    /** -dustrelayfee: the rate defining dust; the dynamic dust update rewrites it. */
    AtomicFeeRate dust_relay_fee_rate{CFeeRate{DUST_RELAY_TX_FEE}};
    /** The lowest the dynamic dust rate may go; the pool sets it to the configured rate. */
    CFeeRate dust_relay_fee_floor{DUST_RELAY_TX_FEE};
    /** -dustdynamic: 0 off; -N the fee estimate for N blocks; +N the best N kB of the pool. */
    int32_t dust_relay_target{0};
    /** -dustdynamic multiplier, in thousandths. */
    int32_t dust_target_multiplier{DEFAULT_DUST_RELAY_MULTIPLIER};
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
    /** -subdustfeepenalty: each sub-dust output lowers the fee counted for relay by its threshold. */
    bool subdust_fee_penalty{true};
    bool accept_nonstd_datacarrier{false};
    /** The inverse of -acceptnonstdtxn. */
    bool standard_only{true};
    bool accept_unknown_witness{true};
    ReplacementPolicy rbf_policy{ReplacementPolicy::ALWAYS};
    TrucPolicy truc_policy{TrucPolicy::ACCEPT};
    /** The three switches of -permitephemeral. */
    bool permit_ephemeral_anchor{true};
    bool permit_ephemeral_send{false};
    bool permit_ephemeral_dust{false};
    /** -persistmempoolv1: write the pool file in version 1. */
    bool persist_v1_file{false};
    MemPoolLimits limits{};
    /** The notification dispatcher; may be null. */
    ValidationSignals* signals{nullptr};
};
} // namespace kernel

#endif // VESSARO_KERNEL_MEMPOOL_OPTIONS_H
