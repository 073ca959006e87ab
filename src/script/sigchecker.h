// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_SCRIPT_SIGCHECKER_H
#define VESSARO_SCRIPT_SIGCHECKER_H

#include <consensus/amount.h>
#include <primitives/transaction.h>
#include <pubkey.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <script/script_error.h>
#include <script/sighash.h>
#include <uint256.h>

#include <cstdint>
#include <span>

class SignatureCache;

/**
 * Checks signatures and lock times of one input of a transaction (a finished CTransaction or a
 * CMutableTransaction being signed). Used by one thread for one input.
 *
 * Under the unified rule (the `unified` argument equal to 1) missing precomputed data fails the
 * check instead of stopping the process, whatever the missing-data behaviour: such a spend is
 * rejected as invalid.
 */
template <class T>
class GenericTransactionSignatureChecker : public BaseSignatureChecker
{
public:
    GenericTransactionSignatureChecker(const T* tx, unsigned int input_index, const CAmount& amount,
                                       MissingDataBehavior missing_data)
        : m_tx{tx}, m_missing_data{missing_data}, m_input_index{input_index}, m_amount{amount}
    {
    }
    GenericTransactionSignatureChecker(const T* tx, unsigned int input_index, const CAmount& amount,
                                       const PrecomputedTransactionData& txdata, MissingDataBehavior missing_data)
        : m_tx{tx}, m_missing_data{missing_data}, m_input_index{input_index}, m_amount{amount}, m_txdata{&txdata}
    {
    }

    bool CheckEcdsaSig(std::span<const unsigned char> signature, std::span<const unsigned char> pubkey,
                       const CScript& script_code, SigVersion sigversion, int unified) const override;
    bool CheckSchnorrSig(std::span<const unsigned char> signature, std::span<const unsigned char> pubkey,
                         SigVersion sigversion, ScriptExecContext& execdata, ScriptError_t* error,
                         int unified) const override;
    bool CheckLockTimeValue(const ScriptNumber& lock_time) const override;
    bool CheckSequenceValue(const ScriptNumber& sequence) const override;

    /** Restricts signatures to hash type ALL (generic message proofs); set after construction. */
    bool m_sighash_all_only{false};

protected:
    /** ECDSA verification of a DER signature (without hash-type byte) over a hash. */
    virtual bool VerifyEcdsaSig(std::span<const unsigned char> signature, const CPubKey& pubkey, const uint256& hash) const;
    /** BIP 340 verification of a 64-byte signature over a hash. */
    virtual bool VerifySchnorrSig(std::span<const unsigned char> signature, const XOnlyPublicKey& pubkey,
                                  const uint256& hash) const;

private:
    MissingDataBehavior EffectiveMissing(int unified) const
    {
        return unified == 1 ? MissingDataBehavior::RETURN_FALSE : m_missing_data;
    }

    const T* m_tx;
    MissingDataBehavior m_missing_data;
    unsigned int m_input_index;
    CAmount m_amount;
    const PrecomputedTransactionData* m_txdata{nullptr};
    mutable SighashMidstateCache m_midstate_cache;
};

/**
 * The validation checker: a successful verification is remembered in the process's signature
 * cache (when `store` is set) and a remembered one is not repeated.
 */
class CachingTransactionSignatureChecker : public GenericTransactionSignatureChecker<CTransaction>
{
public:
    CachingTransactionSignatureChecker(const CTransaction* tx, unsigned int input_index, const CAmount& amount,
                                       bool store, SignatureCache& signature_cache,
                                       const PrecomputedTransactionData& txdata)
        : GenericTransactionSignatureChecker<CTransaction>{tx, input_index, amount, txdata,
                                                           MissingDataBehavior::STOP_PROCESS},
          m_store{store}, m_signature_cache{signature_cache}
    {
    }

protected:
    bool VerifyEcdsaSig(std::span<const unsigned char> signature, const CPubKey& pubkey, const uint256& hash) const override;
    bool VerifySchnorrSig(std::span<const unsigned char> signature, const XOnlyPublicKey& pubkey,
                          const uint256& hash) const override;

private:
    bool m_store;
    SignatureCache& m_signature_cache;
};

/** Forwards every check unchanged to another checker; subclasses observe the answers. */
class DeferringSignatureChecker : public BaseSignatureChecker
{
public:
    explicit DeferringSignatureChecker(const BaseSignatureChecker& inner) : m_inner{inner} {}

    bool CheckEcdsaSig(std::span<const unsigned char> signature, std::span<const unsigned char> pubkey,
                       const CScript& script_code, SigVersion sigversion, int unified) const override
    {
        return m_inner.CheckEcdsaSig(signature, pubkey, script_code, sigversion, unified);
    }
    bool CheckSchnorrSig(std::span<const unsigned char> signature, std::span<const unsigned char> pubkey,
                         SigVersion sigversion, ScriptExecContext& execdata, ScriptError_t* error,
                         int unified) const override
    {
        return m_inner.CheckSchnorrSig(signature, pubkey, sigversion, execdata, error, unified);
    }
    bool CheckLockTimeValue(const ScriptNumber& lock_time) const override { return m_inner.CheckLockTimeValue(lock_time); }
    bool CheckSequenceValue(const ScriptNumber& sequence) const override { return m_inner.CheckSequenceValue(sequence); }

protected:
    const BaseSignatureChecker& m_inner;
};

namespace wallet::feebumper {

/** Signatures counted while re-running a transaction's scripts, with their weight. */
struct SignatureWeights {
    int64_t m_signature_count{0};
    int64_t m_signature_weight{0};
};

/**
 * Counts the ECDSA signatures that verify and their weight: a legacy signature weighs four times
 * its length (hash-type byte included), a witness version 0 signature its length.
 */
class SignatureWeightChecker : public DeferringSignatureChecker
{
public:
    SignatureWeightChecker(SignatureWeights& weights, const BaseSignatureChecker& inner)
        : DeferringSignatureChecker{inner}, m_weights{weights}
    {
    }

    bool CheckEcdsaSig(std::span<const unsigned char> signature, std::span<const unsigned char> pubkey,
                       const CScript& script_code, SigVersion sigversion, int unified) const override;

private:
    SignatureWeights& m_weights;
};

} // namespace wallet::feebumper

#endif // VESSARO_SCRIPT_SIGCHECKER_H
