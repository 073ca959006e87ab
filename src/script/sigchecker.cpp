// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/sigchecker.h>

#include <consensus/consensus.h>
#include <script/sigcache.h>
#include <util/check.h>

namespace {

// Decides whether a signature or a lock-time operand satisfies one input of a transaction. The
// ECDSA and Schnorr checks first screen the key, the signature's size and its hash type, then
// obtain the unified hash or the ordinary one for the script version, and hand it to the virtual
// VerifyEcdsaSig or VerifySchnorrSig. The caching checker overrides just those two steps, so
// screening and hashing still come before its lookup. Ordinary ECDSA checks can finish earlier,
// from the hash and signature kept per input in the shared precomputed data. The last class wraps
// another checker and tallies the ECDSA signatures it accepts.
bool SetError(ScriptError_t* error, ScriptError_t code)
{
    if (error) *error = code;
    return false;
}


} // namespace

template <class T>
bool GenericTransactionSignatureChecker<T>::VerifyEcdsaSig(std::span<const unsigned char> signature, const CPubKey& pubkey,
                                                           const uint256& hash) const
{
    return pubkey.VerifyEcdsa(hash, signature);
}

template <class T>
bool GenericTransactionSignatureChecker<T>::VerifySchnorrSig(std::span<const unsigned char> signature,
                                                             const XOnlyPublicKey& pubkey, const uint256& hash) const
{
    return pubkey.VerifySchnorr(hash, signature);
}

template <class T>
bool GenericTransactionSignatureChecker<T>::CheckEcdsaSig(std::span<const unsigned char> signature,
                                                          std::span<const unsigned char> pubkey_bytes,
                                                          const CScript& script_code, SigVersion sigversion,
                                                          int unified) const
{
    const CPubKey pubkey{pubkey_bytes};
    if (!pubkey.IsValid()) return false;
    // Must precede back() and the subtraction below, which need at least one byte.
    if (signature.empty()) return false;

    // The last byte is the hash type and the rest is DER: a 71-byte signature gives 70 bytes of
    // DER. The value therefore lies between 0 and 255.
    const int hash_type = signature.back();
    const auto der = signature.first(signature.size() - 1);
    if (m_sighash_all_only && hash_type != SIGHASH_ALL) return false;

    const MissingDataBehavior missing = EffectiveMissing(unified);
    // The witness version 0 hash commits to the spent amount, so a negative amount counts as
    // missing data. The legacy hash leaves the amount out and needs no such test.
    if (sigversion == SigVersion::WITNESS_V0 && m_amount < 0) return HandleMissingData(missing);

    uint256 hash;
    // The unified hash needs both the rule in force and its bit in the hash type. This branch
    // bypasses the kept hash, whose key has no field to tell the two kinds of hash apart.
    if (!m_sighash_all_only && unified == 1 && (hash_type & SIGHASH_UNIFIED)) {
        if (!m_txdata) return HandleMissingData(missing);
        if (!ComputeUnifiedSignatureHash(hash, script_code, *m_tx, m_input_index, hash_type, sigversion, *m_txdata,
                                         nullptr, missing)) {
            return false;
        }
        return VerifyEcdsaSig(der, pubkey, hash);
    }
    // Spares the hashing when the input is checked again with the same script code, hash type,
    // amount and version, as when multisig tries one signature against several keys.
    if (const uint256* kept = m_txdata ? m_txdata->FindKeptSignatureHash(m_input_index, script_code, hash_type, m_amount, sigversion)
                                       : nullptr) {
        // A match means this signature and key already verified over the kept hash. A mismatch
        // says nothing about validity and goes on to the full verification.
        if (m_txdata->IsKeptSignatureValid(m_input_index, der, pubkey_bytes)) return true;
        hash = *kept;
    } else {
        hash = ComputeSignatureHash(script_code, *m_tx, m_input_index, hash_type, m_amount, sigversion, m_txdata,
                                    &m_midstate_cache);
        // Storing a hash also drops the signature remembered for the former one, so this call has
        // to come before KeepValidSignature.
        if (m_txdata) m_txdata->KeepSignatureHash(m_input_index, script_code, hash_type, m_amount, sigversion, hash);
    }
    if (!VerifyEcdsaSig(der, pubkey, hash)) return false;
    if (m_txdata) m_txdata->KeepValidSignature(m_input_index, der, pubkey_bytes);
    return true;
}

template <class T>
bool GenericTransactionSignatureChecker<T>::CheckSchnorrSig(std::span<const unsigned char> signature,
                                                            std::span<const unsigned char> pubkey_bytes,
                                                            SigVersion sigversion, ScriptExecContext& execdata,
                                                            ScriptError_t* error, int unified) const
{
    // Version and key length are preconditions of the caller and are asserted; a wrong signature
    // length is input data and gives an error code.
    Assert(sigversion == SigVersion::TAPROOT || sigversion == SigVersion::TAPSCRIPT);
    Assert(pubkey_bytes.size() == XOnlyPublicKey::SIZE, "pubkey_in.size() == 32");

    if (signature.size() != 64 && signature.size() != 65) return SetError(error, SCRIPT_ERROR_SCHNORR_SIG_SIZE);
    uint8_t hash_type = SIGHASH_DEFAULT;
    if (signature.size() == 65) {
        hash_type = signature.back();
        // The restriction to ALL concerns the explicit byte; the 64-byte form, which implies
        // SIGHASH_DEFAULT, still passes. Without the restriction an explicit default byte is
        // refused, so that one signature cannot be written in two lengths.
        if (m_sighash_all_only) {
            if (hash_type != SIGHASH_ALL) return SetError(error, SCRIPT_ERROR_BAD_SIGHASH_TYPE);
        } else if (hash_type == SIGHASH_DEFAULT) {
            return SetError(error, SCRIPT_ERROR_SCHNORR_SIGHASH_TYPE);
        }
    }

    if (unified == 1 && m_missing_data == MissingDataBehavior::STOP_PROCESS &&
        (!m_txdata || !m_txdata->m_taproot_ready || !m_txdata->m_spent_outputs_ready)) {
        // Validation cannot judge the spend without its spent outputs; under the unified rule that
        // is a failed check, not an internal error. Signing's checker answers as it always does.
        return SetError(error, SCRIPT_ERROR_UNKNOWN);
    }
    // Under RETURN_FALSE the result is a plain false and the caller's error stays untouched. The
    // dereferences of m_txdata below rely on this exit.
    if (!m_txdata) return HandleMissingData(m_missing_data);

    const MissingDataBehavior missing = EffectiveMissing(unified);
    uint256 hash;
    bool hashed;
    // Taproot versions take their context from execdata, and the unified hash does not read the
    // script code for them, hence the empty script.
    if (unified == 1 && (hash_type & SIGHASH_UNIFIED)) {
        hashed = ComputeUnifiedSignatureHash(hash, CScript{}, *m_tx, m_input_index, hash_type, sigversion, *m_txdata,
                                             &execdata, missing);
    } else {
        hashed = ComputeSchnorrSignatureHash(hash, execdata, *m_tx, m_input_index, hash_type, sigversion, *m_txdata,
                                             missing);
    }
    // A refused hash type, a SINGLE type without a matching output and missing data answered with
    // false all end in this one error code.
    if (!hashed) return SetError(error, SCRIPT_ERROR_SCHNORR_SIGHASH_TYPE);

    const XOnlyPublicKey pubkey{pubkey_bytes.first<XOnlyPublicKey::SIZE>()};
    if (!VerifySchnorrSig(signature.first(64), pubkey, hash)) return SetError(error, SCRIPT_ERROR_SCHNORR_SIG_INVALID);
    return true;
}

// The transaction's lock time must be at least the script's operand: with heights, operand 100
// passes against lock time 120 and fails against 90.
template <class T>
bool GenericTransactionSignatureChecker<T>::CheckLockTimeValue(const ScriptNumber& lock_time) const
{
    const int64_t tx_lock_time = m_tx->nLockTime;
    const int64_t operand = lock_time.GetInt64();
    // Heights and times cannot be compared with each other.
    if ((tx_lock_time < LOCKTIME_THRESHOLD) != (operand < LOCKTIME_THRESHOLD)) return false;
    if (operand > tx_lock_time) return false;
    // A final input would let the transaction in whatever its lock time says.
    if (m_tx->vin[m_input_index].nSequence == CTxIn::SEQUENCE_FINAL) return false;
    return true;
}

template <class T>
bool GenericTransactionSignatureChecker<T>::CheckSequenceValue(const ScriptNumber& sequence) const
{
    const uint32_t tx_sequence = m_tx->vin[m_input_index].nSequence;
    // Relative locks exist from transaction version 2 on.
    if (static_cast<uint32_t>(m_tx->version) < 2) return false;
    // With this flag set the input carries no relative lock, so it cannot meet the script's
    // demand.
    if (tx_sequence & CTxIn::SEQUENCE_LOCKTIME_DISABLE_FLAG) return false;

    // Bits outside the mask play no part in the comparison. The type flag lies above the value
    // bits, so comparing a masked number with the flag tells its unit: 5 blocks is 0x5 and 5 time
    // units is 0x400005, and those two never satisfy each other.
    constexpr uint32_t mask = CTxIn::SEQUENCE_LOCKTIME_TYPE_FLAG | CTxIn::SEQUENCE_LOCKTIME_MASK;
    const int64_t tx_masked = tx_sequence & mask;
    const int64_t operand_masked = sequence.GetInt64() & mask;
    if ((tx_masked < CTxIn::SEQUENCE_LOCKTIME_TYPE_FLAG) != (operand_masked < CTxIn::SEQUENCE_LOCKTIME_TYPE_FLAG)) return false;
    if (operand_masked > tx_masked) return false;
    return true;
}

// The member definitions are in this source file, so a transaction type not instantiated here
// would fail to link.
template class GenericTransactionSignatureChecker<CTransaction>;
template class GenericTransactionSignatureChecker<CMutableTransaction>;

bool CachingTransactionSignatureChecker::VerifyEcdsaSig(std::span<const unsigned char> signature, const CPubKey& pubkey,
                                                        const uint256& hash) const
{
    uint256 entry;
    m_signature_cache.ComputeEntryEcdsa(entry, hash, signature, pubkey);
    // A checker that stores leaves the entry in place for later checks; one that does not store
    // asks the cache to give up the entry it has just used.
    if (m_signature_cache.Lookup(entry, /*erase=*/!m_store)) return true;
    if (!GenericTransactionSignatureChecker::VerifyEcdsaSig(signature, pubkey, hash)) return false;
    // Reached after a successful verification only, so a failed signature gets no entry and is
    // verified anew each time.
    if (m_store) m_signature_cache.Insert(entry);
    return true;
}

bool CachingTransactionSignatureChecker::VerifySchnorrSig(std::span<const unsigned char> signature,
                                                          const XOnlyPublicKey& pubkey, const uint256& hash) const
{
    uint256 entry;
    // Uses an entry function of its own, apart from the ECDSA one; lookup, verification and
    // insertion then follow the same order.
    m_signature_cache.ComputeEntrySchnorr(entry, hash, signature, pubkey);
    if (m_signature_cache.Lookup(entry, /*erase=*/!m_store)) return true;
    if (!GenericTransactionSignatureChecker::VerifySchnorrSig(signature, pubkey, hash)) return false;
    if (m_store) m_signature_cache.Insert(entry);
    return true;
}

namespace wallet::feebumper {

// The inner checker answers first, so a failed attempt, such as a multisig signature tried against
// the wrong key, adds nothing. The count is scaled like the weight: a 72-byte legacy signature
// adds 4 and 288, a witness version 0 one adds 1 and 72.
bool SignatureWeightChecker::CheckEcdsaSig(std::span<const unsigned char> signature, std::span<const unsigned char> pubkey,
                                           const CScript& script_code, SigVersion sigversion, int unified) const
{
    if (!m_inner.CheckEcdsaSig(signature, pubkey, script_code, sigversion, unified)) return false;
    const auto length = static_cast<int64_t>(signature.size());
    switch (sigversion) {
    case SigVersion::BASE:
        m_weights.m_signature_count += 4;
        m_weights.m_signature_weight += 4 * length;
        return true;
    case SigVersion::WITNESS_V0:
        m_weights.m_signature_count += 1;
        m_weights.m_signature_weight += length;
        return true;
    case SigVersion::TAPROOT:
    case SigVersion::TAPSCRIPT:
        break;
    }
    // Taproot versions have no ECDSA signatures, so getting here is a program error.
    ASSERT_UNREACHABLE();
}

} // namespace wallet::feebumper
