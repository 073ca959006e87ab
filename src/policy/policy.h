// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_POLICY_POLICY_H
#define VESSARO_POLICY_POLICY_H

#include <consensus/amount.h>
#include <consensus/consensus.h>
#include <kernel/mempool_options.h>
#include <policy/dust.h>
#include <policy/feerate.h>
#include <script/datacarrier.h>
#include <script/script.h>
#include <script/solver.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class CCoinsViewCache;
class CTransaction;
class CTxIn;
class CTxOut;

/** Largest weight of a standard transaction. */
inline constexpr int64_t MAX_STANDARD_TX_WEIGHT{400000};
/** Input scripts longer than this are never standard, whatever -maxscriptsize says. */
inline constexpr uint32_t MAX_STANDARD_SCRIPTSIG_SIZE{1650};
/** Default for -maxscriptsize. */
inline constexpr uint32_t DEFAULT_SCRIPT_SIZE_POLICY_LIMIT{1650};
/** Default for -bytespersigop and -bytespersigopstrict. */
inline constexpr uint32_t DEFAULT_BYTES_PER_SIGOP{20};
/** Weight units per data-carrier byte at the default -datacarriercost of 1. */
inline constexpr uint32_t DEFAULT_DATACARRIER_WEIGHT_PER_BYTE{4};
/** Signature operations a standard pay-to-script-hash redeem script may hold (accurate count). */
inline constexpr unsigned int MAX_P2SH_SIGOPS{15};
/** Witness script of a standard witness v0 script-hash spend. */
inline constexpr size_t MAX_STANDARD_P2WSH_SCRIPT_SIZE{3600};
/** Stack items of a standard witness v0 script-hash spend, the witness script not counted. */
inline constexpr size_t MAX_STANDARD_P2WSH_STACK_ITEMS{100};
/** Each of those stack items. */
inline constexpr size_t MAX_STANDARD_P2WSH_STACK_ITEM_SIZE{80};
/** Each stack item of a standard tapscript spend, the script and control block not counted. */
inline constexpr size_t MAX_STANDARD_TAPSCRIPT_STACK_ITEM_SIZE{80};
/** First byte of a taproot annex. */
inline constexpr unsigned char ANNEX_TAG{0x50};

/**
 * Process-wide policy settings, written once at start-up before the first transaction is checked
 * and read without locking (relaxed atomics, so a test or a late reader never races).
 */
extern std::atomic<uint32_t> g_max_script_size;
extern std::atomic<uint32_t> g_bytes_per_sigop;
extern std::atomic<uint32_t> g_bytes_per_sigop_strict;
extern std::atomic<uint32_t> g_datacarrier_weight_per_byte;

/** The setters take the option's integer; start-up range-checks options, so a value outside
 *  0..2^32-1 here is a programming error, never silently wrapped. */
void SetMaxScriptSize(int64_t value);
void SetBytesPerSigOp(int64_t value);
void SetBytesPerSigOpStrict(int64_t value);
void SetDatacarrierWeightPerByte(int64_t value);
/** Weight units per data-carrier byte for a -datacarriercost given in hundredths: 4 x N rounded up. */
int64_t DatacarrierWeightFromCost(int64_t hundredths);

/** Hashes a reject reason given as any text, so that asking the set about a literal builds no string. */
struct RejectReasonHash {
    using is_transparent = void;
    size_t operator()(std::string_view reason) const noexcept { return std::hash<std::string_view>{}(reason); }
};

/** Reject reasons that a caller of mempool acceptance asks to let pass (exact text). */
using IgnoreRejectsType = std::unordered_set<std::string, RejectReasonHash, std::equal_to<>>;

/**
 * Combines a failed check with the ignore set: false, reason untouched, when prefix + suffix is
 * ignored; otherwise sets the reason to prefix + suffix and returns true (reject).
 */
bool RejectUnlessIgnored(std::string& reason, const std::string& suffix, const std::string& prefix,
                         const IgnoreRejectsType& ignore_rejects);

/** Whether the output script is standard; `type` is always set to its template. */
bool IsStandardOutputScript(const CScript& script, const std::optional<uint32_t>& max_datacarrier_bytes,
                            OutputScriptType& type);

/** The positions of the dust outputs, ascending. */
std::vector<uint32_t> FindDustOutputs(const CTransaction& tx, const CFeeRate& dust_relay_fee);

/**
 * Standardness of a transaction by itself: version, weight, lock time, input scripts, then the
 * outputs from the last to the first, then the dust, data-carrier and bare-output counts.
 * Reasons carry no prefix.
 */
bool CheckTransactionStandard(const CTransaction& tx, const kernel::MemPoolOptions& opts, std::string& reason,
                              const IgnoreRejectsType& ignore_rejects);

/**
 * Standardness of the inputs given the coins they spend (every coin must be in the view).
 * "scriptsig-failure" and "scriptcheck-missing" are final even when listed in the ignore set.
 */
bool CheckInputStandardness(const CTransaction& tx, const CCoinsViewCache& view, const kernel::MemPoolOptions& opts,
                            const std::string& prefix, std::string& reason, const IgnoreRejectsType& ignore_rejects);

/**
 * Standardness of each input's witness. "scriptsig-failure", "scriptcheck-missing",
 * "nonwitness-input" and "taproot-control-missing" are final even when listed in the ignore set.
 */
bool CheckWitnessStandardness(const CTransaction& tx, const CCoinsViewCache& view, const std::string& prefix,
                              std::string& reason, const IgnoreRejectsType& ignore_rejects);

/** Whether some input spends a witness program other than the anchor, so that a script failure
 *  of the transaction without witness data may come from stripped witnesses. */
bool SpendsWitnessProgramBesidesAnchor(const CTransaction& tx, const CCoinsViewCache& view);

/** (max(weight, sigop cost x bytes per sigop) + 3) / 4. */
int64_t VirtualSizeFromWeight(int64_t weight, int64_t sigop_cost, uint32_t bytes_per_sigop);
/** 3 x size without witness + size with witness. */
int64_t TransactionWeight(const CTransaction& tx);
int64_t TransactionVirtualSize(const CTransaction& tx, int64_t sigop_cost, uint32_t bytes_per_sigop);
int64_t InputVirtualSize(const CTxIn& txin, int64_t sigop_cost, uint32_t bytes_per_sigop);
/** The byte length of the transaction's serialization, counted without writing it. */
uint64_t SerializedTransactionSize(const CTransaction& tx, bool with_witness);

/** The script an input executes and the weight each of its bytes carries in the transaction weight. */
struct ExecutedScript {
    CScript script;
    /** 4 for an input or redeem script, 1 for a witness script or tapscript, 0 for none. */
    uint32_t weight_per_byte{0};
};

ExecutedScript ExecutedInputScript(const CScript& spent_script, const CTxIn& txin);

/** Data-carrier bytes of the whole transaction: the executed script of every input, then the
 *  outputs from the last to the first. */
DatacarrierBytes CountInputDatacarrierBytes(const CTransaction& tx, const CCoinsViewCache& view);

/** Weight units charged on top of the transaction weight for its data-carrier bytes at W weight
 *  units per byte; 0..2,147,483,647. */
int32_t DatacarrierExtraWeight(const CTransaction& tx, const CCoinsViewCache& view, uint32_t weight_per_byte);

/**
 * The data-carrier rules of mempool acceptance: data carried outside null-data outputs
 * ("txn-datacarrier-nonstandard") and, with -datacarrierfullcount, all carried data against
 * the data-carrier size limit ("txn-datacarrier-exceeded"). Reasons carry no prefix.
 */
bool CheckDatacarrierLimits(const CTransaction& tx, const CCoinsViewCache& view, const kernel::MemPoolOptions& opts,
                            std::string& reason, const IgnoreRejectsType& ignore_rejects);

#endif // VESSARO_POLICY_POLICY_H
