// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_SCRIPT_SIGHASH_H
#define VESSARO_SCRIPT_SIGHASH_H

#include <consensus/amount.h>
#include <hash.h>
#include <primitives/transaction.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <uint256.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

/** Signature hash types: the output mode in the low five bits, and two flags. */
enum SighashType : int {
    SIGHASH_DEFAULT = 0x00,      //!< taproot only: a 64-byte signature without hash-type byte, commits like ALL
    SIGHASH_ALL = 0x01,          //!< all outputs
    SIGHASH_NONE = 0x02,         //!< no outputs
    SIGHASH_SINGLE = 0x03,       //!< only the output with the input's index
    SIGHASH_UNIFIED = 0x20,      //!< flag: the unified signature hash
    SIGHASH_ANYONECANPAY = 0x80, //!< flag: commit to the signed input only
};

/** The output mode of a hash type (legacy, witness version 0 and unified hashes). */
inline constexpr int SIGHASH_MODE_MASK = 0x1f;

/** What a signature hash does when precomputed data it needs is absent. */
enum class MissingDataBehavior {
    STOP_PROCESS = 0, //!< an internal error: validation always supplies the data
    RETURN_FALSE = 1, //!< the hash, and the signature check, fail
};

/**
 * The per-transaction hashes every input's signature hash shares, prepared once and then only
 * read (concurrently, by the script-check threads).
 */
struct PrecomputedTransactionData {
    uint256 m_prevouts_sha256;
    uint256 m_sequences_sha256;
    uint256 m_outputs_sha256;
    uint256 m_spent_amounts_sha256;
    uint256 m_spent_scripts_sha256;
    //! The five single hashes above are valid.
    bool m_taproot_ready{false};

    uint256 m_v0_prevouts_hash;
    uint256 m_v0_sequences_hash;
    uint256 m_v0_outputs_hash;
    //! The three witness version 0 hashes are valid.
    bool m_v0_ready{false};

    //! The output each input spends, in input order.
    std::vector<CTxOut> m_spent_outputs;
    //! m_spent_outputs holds exactly one entry per input.
    bool m_spent_outputs_ready{false};

    PrecomputedTransactionData() = default;

    /** Prepares from the transaction alone: no spent outputs, no forcing. */
    template <class T>
    explicit PrecomputedTransactionData(const T& tx);

    /**
     * Fills the hashes the transaction's inputs can need. `spent_outputs` is empty or holds one
     * entry per input. With `force` both the witness version 0 and the taproot hashes are made
     * (the latter only with spent outputs), as the unified hash needs them for any input.
     * Runs once: a second call after spent outputs were given is an internal error.
     */
    template <class T>
    void Prepare(const T& tx, std::vector<CTxOut>&& spent_outputs, bool force = false);

    /**
     * From now on, keeps the last legacy or witness version 0 signature hash of each input, so
     * that a later check of the same input under other rules (pool acceptance checks each input
     * twice) finds it instead of hashing the transaction again. Kept hashes are written while
     * the inputs are checked: only for a caller that checks them one after another on one thread.
     */
    void KeepSignatureHashes(size_t inputs) { m_kept_hashes.assign(inputs, {}); }
    /** The kept hash of input `in` for exactly these arguments, or null. */
    const uint256* FindKeptSignatureHash(unsigned int in, const CScript& script_code, int32_t hash_type,
                                         const CAmount& amount, SigVersion sigversion) const;
    /** Keeps the hash of input `in` for these arguments (when hashes are kept). */
    void KeepSignatureHash(unsigned int in, const CScript& script_code, int32_t hash_type, const CAmount& amount,
                           SigVersion sigversion, const uint256& hash) const;
    /**
     * Whether this signature was already found valid for this key against input `in`'s kept hash:
     * the verdict depends on nothing else, so the later check of the same input need not verify
     * (nor look the signature up in a cache) again.
     */
    bool IsKeptSignatureValid(unsigned int in, std::span<const unsigned char> signature,
                              std::span<const unsigned char> pubkey) const;
    /** Records that the signature is valid for the key against input `in`'s kept hash. */
    void KeepValidSignature(unsigned int in, std::span<const unsigned char> signature,
                            std::span<const unsigned char> pubkey) const;

    /** A later check of the same transaction under other flags (see ExpectLaterScriptCheck). */
    struct LaterScriptCheck {
        uint32_t flags{0};
        //! The script-execution cache `key` belongs to (keys are salted per cache); null until
        //! the key is computed.
        const void* cache{nullptr};
        uint256 key;
    };
    /**
     * Announces a later check of this transaction under `flags` (pool acceptance checks under the
     * standard rules, then under the block rules). The check before it starts loading the later
     * check's script-execution cache slots, which lie far apart in a table much larger than the
     * processor's caches, so that they are at hand when the later check looks; it keeps the key.
     */
    void ExpectLaterScriptCheck(uint32_t flags) { m_later_script_check = LaterScriptCheck{flags, nullptr, {}}; }
    std::optional<LaterScriptCheck> m_later_script_check;

private:
    struct KeptSignatureHash {
        bool m_set{false};
        int32_t m_hash_type{0};
        SigVersion m_sigversion{SigVersion::BASE};
        CAmount m_amount{0};
        CScript m_script_code;
        uint256 m_hash;
        //! A signature and key found valid against m_hash (when m_valid_sig_size is not zero).
        //! Longer ones than fit are not recorded: every standard one fits.
        std::array<unsigned char, 73> m_valid_sig;
        std::array<unsigned char, 65> m_valid_pubkey;
        uint8_t m_valid_sig_size{0};
        uint8_t m_valid_pubkey_size{0};
    };
    mutable std::vector<KeptSignatureHash> m_kept_hashes;
};

/**
 * Per-input cache of partly hashed legacy and witness version 0 messages: one input checked
 * against several signatures of the same hash-type class and script code (a multisig) hashes the
 * transaction once. Only the trailing 4-byte hash type is missing from a stored state.
 */
class SighashMidstateCache
{
public:
    static constexpr int SLOTS = 6;

    /** 3 with ANYONECANPAY, plus 2 for SINGLE or 1 for NONE; all other modes share the ALL slots. */
    static int SlotOf(int32_t hash_type);

    /** Restores the writer when the hash type's slot holds exactly this script code. */
    bool Restore(int32_t hash_type, const CScript& script_code, HashWriter& writer) const;

    /** Stores copies of the script code and writer state in the hash type's slot. */
    void Save(int32_t hash_type, const CScript& script_code, const HashWriter& writer);

private:
    struct Entry {
        CScript script_code;
        HashWriter writer;
    };
    std::array<std::optional<Entry>, SLOTS> m_slots;
};

/** Single SHA-256 of every input's outpoint. */
template <class T>
uint256 HashAllPrevouts(const T& tx);
/** Single SHA-256 of every input's 4-byte sequence. */
template <class T>
uint256 HashAllSequences(const T& tx);
/** Single SHA-256 of every serialized output. */
template <class T>
uint256 HashAllOutputs(const T& tx);
/** Single SHA-256 of the 8-byte values of the spent outputs. */
uint256 HashSpentAmounts(const std::vector<CTxOut>& outputs);
/** Single SHA-256 of the scripts (compact size and bytes) of the spent outputs. */
uint256 HashSpentScripts(const std::vector<CTxOut>& outputs);

/**
 * The legacy hash (any signature version but WITNESS_V0) or the witness version 0 hash (BIP 143)
 * of input `in`, which must exist. Never fails: every 32-bit hash type produces a hash.
 */
template <class T>
uint256 ComputeSignatureHash(const CScript& script_code, const T& tx, unsigned int in, int32_t hash_type,
                             const CAmount& amount, SigVersion sigversion,
                             const PrecomputedTransactionData* cache = nullptr,
                             SighashMidstateCache* midstate = nullptr);

/**
 * The taproot hash (BIP 341, and BIP 342 for TAPSCRIPT). False for an undefined hash type, for
 * SINGLE without a matching output, and for missing data under RETURN_FALSE. May cache the single
 * output's hash in execdata.
 */
template <class T>
bool ComputeSchnorrSignatureHash(uint256& hash_out, ScriptExecContext& execdata, const T& tx, uint32_t in,
                                 uint8_t hash_type, SigVersion sigversion, const PrecomputedTransactionData& cache,
                                 MissingDataBehavior missing);

/**
 * The unified hash, tag "UnifiedSighash", valid in all four signature versions for hash types
 * carrying SIGHASH_UNIFIED. `execdata` is needed in the taproot versions. False (hash_out
 * untouched) for a malformed hash type, SINGLE without a matching output, or missing precomputed
 * data: a spend checked under the unified rule fails its script check instead of stopping the
 * process, whatever the missing-data behaviour.
 */
template <class T>
bool ComputeUnifiedSignatureHash(uint256& hash_out, const CScript& script_code, const T& tx, uint32_t in,
                                 int32_t hash_type, SigVersion sigversion, const PrecomputedTransactionData& cache,
                                 const ScriptExecContext* execdata, MissingDataBehavior missing);

/**
 * Applies a missing-data behaviour: false for RETURN_FALSE; the process stops for STOP_PROCESS
 * and for any other value.
 */
bool HandleMissingData(MissingDataBehavior missing);

#endif // VESSARO_SCRIPT_SIGHASH_H
