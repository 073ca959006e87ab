// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/sighash.h>

#include <util/check.h>

#include <algorithm>
#include <span>

namespace {

/**
 * Missing data of the unified hash fails the hash rather than the process: the unified rule may be
 * in force for transactions whose spent outputs a caller did not gather, and such a spend must be
 * rejected as invalid, never take the node down.
 */
bool UnifiedMissingData(MissingDataBehavior missing)
{
    // There is no default case: a value outside the enumeration reaches the assertion instead of
    // passing for false.
    switch (missing) {
    case MissingDataBehavior::STOP_PROCESS:
    case MissingDataBehavior::RETURN_FALSE:
        return false;
    }
    ASSERT_UNREACHABLE("!\"Unknown MissingDataBehavior value\"");
}

/**
 * The legacy script code: the compact size of its length less the number of code separators read,
 * then its bytes without the separators. A truncated final push stops both walks; its opcode and
 * length bytes are written while the missing data is not, although the length counted it.
 */
void WriteScriptCodeWithoutSeparators(HashWriter& writer, const CScript& script_code)
{
    ScriptOpcode opcode;
    size_t separators = 0;
    // The length precedes the bytes in the hash, so a first walk has to count. ReadScriptOp
    // consumes a push together with its data, so a byte equal to OP_CODESEPARATOR inside a pushed
    // key is not counted.
    for (auto it = script_code.begin(); ReadScriptOp(it, script_code.end(), opcode, nullptr);) {
        if (opcode == OP_CODESEPARATOR) ++separators;
    }
    // A 25-byte script with two separators announces 23 bytes.
    PutCompactSize(writer, script_code.size() - separators);

    auto it = script_code.begin();
    auto cut = script_code.begin();
    const unsigned char* const base = script_code.data();
    const auto write_range = [&](CScript::const_iterator from, CScript::const_iterator to) {
        const auto offset = static_cast<size_t>(from - script_code.begin());
        writer.write(std::as_bytes(std::span{base + offset, static_cast<size_t>(to - from)}));
    };
    while (ReadScriptOp(it, script_code.end(), opcode, nullptr)) {
        if (opcode == OP_CODESEPARATOR) {
            // After the read, the iterator stands one past the one-byte separator, so the range
            // ends just before it and the next one starts behind it. For A, separator, B this
            // writes A here and B after the loop.
            write_range(cut, it - 1);
            cut = it;
        }
    }
    // Ends at the iterator rather than at end(), since the two differ after a truncated push. A
    // script that ends in a separator has nothing left to write.
    if (cut != script_code.end()) write_range(cut, it);
}

// Streams the altered transaction straight into the hasher instead of building a copy: the signed
// input carries the script code, other inputs an empty script, and the mode decides on sequences
// and outputs. The hash type goes in last, which lets all that precedes it be saved as a midstate.
template <class T>
uint256 LegacySignatureHash(const CScript& script_code, const T& tx, unsigned int in, int32_t hash_type,
                            SighashMidstateCache* midstate)
{
    const int mode = hash_type & SIGHASH_MODE_MASK;
    const bool anyone_can_pay = (hash_type & SIGHASH_ANYONECANPAY) != 0;
    // Signing an output that does not exist commits to the number one: a quirk of the original
    // rules that every node must reproduce.
    if (mode == SIGHASH_SINGLE && in >= tx.vout.size()) return uint256::ONE;

    HashWriter writer;
    // A hit puts the writer in the state it had just before the hash type, so the whole
    // serialization is skipped.
    if (!midstate || !midstate->Restore(hash_type, script_code, writer)) {
        writer << tx.version;
        PutCompactSize(writer, anyone_can_pay ? 1 : tx.vin.size());
        const auto write_input = [&](unsigned int i) {
            const CTxIn& txin = tx.vin[i];
            writer << txin.prevout;
            if (i == in) {
                WriteScriptCodeWithoutSeparators(writer, script_code);
            } else {
                PutCompactSize(writer, 0);
            }
            // NONE and SINGLE blank the sequences of the other inputs, so that these can change
            // without breaking this signature.
            if (i != in && (mode == SIGHASH_NONE || mode == SIGHASH_SINGLE)) {
                writer << uint32_t{0};
            } else {
                writer << txin.nSequence;
            }
        };
        if (anyone_can_pay) {
            write_input(in);
        } else {
            for (unsigned int i = 0; i < tx.vin.size(); ++i) write_input(i);
        }
        // SINGLE writes the outputs up to its own index: for in = 2 there are three, the first two
        // blanked with value -1 and an empty script, the third in full. The early return above
        // guarantees that tx.vout[in] exists.
        const size_t n_outputs = mode == SIGHASH_NONE ? 0 : mode == SIGHASH_SINGLE ? size_t{in} + 1 : tx.vout.size();
        PutCompactSize(writer, n_outputs);
        for (size_t i = 0; i < n_outputs; ++i) {
            if (mode == SIGHASH_SINGLE && i != in) {
                writer << CAmount{-1};
                PutCompactSize(writer, 0);
            } else {
                writer << tx.vout[i];
            }
        }
        writer << tx.nLockTime;
        if (midstate) midstate->Save(hash_type, script_code, writer);
    }
    // All 32 bits are hashed, and after the save. Undefined modes share a midstate slot with ALL,
    // and this write is what keeps their hashes different.
    writer << hash_type;
    return writer.DoubleHash();
}

template <class T>
uint256 WitnessV0SignatureHash(const CScript& script_code, const T& tx, unsigned int in, int32_t hash_type,
                               const CAmount& amount, const PrecomputedTransactionData* cache,
                               SighashMidstateCache* midstate)
{
    HashWriter writer;
    if (!midstate || !midstate->Restore(hash_type, script_code, writer)) {
        const int mode = hash_type & SIGHASH_MODE_MASK;
        const bool anyone_can_pay = (hash_type & SIGHASH_ANYONECANPAY) != 0;
        const bool some_outputs = mode == SIGHASH_NONE || mode == SIGHASH_SINGLE;
        const bool ready = cache && cache->m_v0_ready;
        // These start as zero, and a part the hash type leaves out is hashed as that zero.
        // ANYONECANPAY blanks prevouts and sequences, NONE and SINGLE blank sequences, and NONE
        // blanks outputs. SINGLE without a matching output also leaves outputs zero and still
        // gives an ordinary hash, unlike the legacy constant.
        uint256 prevouts;
        uint256 sequences;
        uint256 outputs;
        if (!anyone_can_pay) {
            // The cached value is already a double hash; on the spot, Sha256Of256 adds the second
            // round to the single hash that the helper returns.
            prevouts = ready ? cache->m_v0_prevouts_hash : Sha256Of256(HashAllPrevouts(tx));
            if (!some_outputs) sequences = ready ? cache->m_v0_sequences_hash : Sha256Of256(HashAllSequences(tx));
        }
        if (!some_outputs) {
            outputs = ready ? cache->m_v0_outputs_hash : Sha256Of256(HashAllOutputs(tx));
        } else if (mode == SIGHASH_SINGLE && in < tx.vout.size()) {
            HashWriter output_writer;
            output_writer << tx.vout[in];
            outputs = output_writer.DoubleHash();
        }
        writer << tx.version << prevouts << sequences << tx.vin[in].prevout << script_code << amount
               << tx.vin[in].nSequence << outputs << tx.nLockTime;
        if (midstate) midstate->Save(hash_type, script_code, writer);
    }
    writer << hash_type;
    return writer.DoubleHash();
}

// One round of SHA-256, where the version 0 hash uses two for the same output; the results are not
// interchangeable. The Schnorr and unified hashes take this one.
uint256 SingleHashOfOutput(const CTxOut& output)
{
    HashWriter writer;
    writer << output;
    return writer.SingleHash();
}

} // namespace

// STOP_PROCESS does not come back from the assertion, so callers can return this result directly
// as their own failure.
bool HandleMissingData(MissingDataBehavior missing)
{
    switch (missing) {
    case MissingDataBehavior::STOP_PROCESS:
        ASSERT_UNREACHABLE("!\"Missing data\"");
    case MissingDataBehavior::RETURN_FALSE:
        return false;
    }
    ASSERT_UNREACHABLE("!\"Unknown MissingDataBehavior value\"");
}

// Gives a single SHA-256 so that one pass over the inputs serves both uses: the Schnorr and
// unified hashes take it as it is, and version 0 hashes it once more.
template <class T>
uint256 HashAllPrevouts(const T& tx)
{
    HashWriter writer;
    for (const CTxIn& txin : tx.vin) writer << txin.prevout;
    return writer.SingleHash();
}

template <class T>
uint256 HashAllSequences(const T& tx)
{
    HashWriter writer;
    for (const CTxIn& txin : tx.vin) writer << txin.nSequence;
    return writer.SingleHash();
}

template <class T>
uint256 HashAllOutputs(const T& tx)
{
    HashWriter writer;
    for (const CTxOut& txout : tx.vout) writer << txout;
    return writer.SingleHash();
}

// Expects the spent outputs in input order, one for each input; Prepare asserts the count before
// it calls this.
uint256 HashSpentAmounts(const std::vector<CTxOut>& outputs)
{
    HashWriter writer;
    for (const CTxOut& txout : outputs) writer << txout.nValue;
    return writer.SingleHash();
}

uint256 HashSpentScripts(const std::vector<CTxOut>& outputs)
{
    HashWriter writer;
    for (const CTxOut& txout : outputs) writer << txout.scriptPubKey;
    return writer.SingleHash();
}

// An index beyond the kept slots is a plain miss. The result points into the slot, so the next
// KeepSignatureHash for that input changes what it refers to. The transaction is not compared: the
// object must serve the one it was prepared for.
const uint256* PrecomputedTransactionData::FindKeptSignatureHash(unsigned int in, const CScript& script_code, int32_t hash_type,
                                                                 const CAmount& amount, SigVersion sigversion) const
{
    if (in >= m_kept_hashes.size()) return nullptr;
    const KeptSignatureHash& kept = m_kept_hashes[in];
    if (!kept.m_set || kept.m_hash_type != hash_type || kept.m_sigversion != sigversion || kept.m_amount != amount ||
        kept.m_script_code != script_code) {
        return nullptr;
    }
    return &kept.m_hash;
}

// Each input has one slot, and the latest hash replaces the former. The slot is written through a
// const object and without a lock, so two threads must not check the same input with one object at
// the same time.
void PrecomputedTransactionData::KeepSignatureHash(unsigned int in, const CScript& script_code, int32_t hash_type,
                                                   const CAmount& amount, SigVersion sigversion, const uint256& hash) const
{
    if (in >= m_kept_hashes.size()) return;
    KeptSignatureHash& kept = m_kept_hashes[in];
    kept.m_set = true;
    kept.m_hash_type = hash_type;
    kept.m_sigversion = sigversion;
    kept.m_amount = amount;
    kept.m_script_code = script_code;
    kept.m_hash = hash;
    // Size zero marks the remembered signature as void. It was verified over the former hash, and
    // without this reset IsKeptSignatureValid would accept it for the new one.
    kept.m_valid_sig_size = 0;
}

// The hash is not an argument, so a true answer concerns whatever hash the slot holds. The caller
// must first have matched that hash with FindKeptSignatureHash.
bool PrecomputedTransactionData::IsKeptSignatureValid(unsigned int in, std::span<const unsigned char> signature,
                                                      std::span<const unsigned char> pubkey) const
{
    if (in >= m_kept_hashes.size()) return false;
    const KeptSignatureHash& kept = m_kept_hashes[in];
    return kept.m_set && kept.m_valid_sig_size != 0 &&
           std::ranges::equal(signature, std::span{kept.m_valid_sig}.first(kept.m_valid_sig_size)) &&
           std::ranges::equal(pubkey, std::span{kept.m_valid_pubkey}.first(kept.m_valid_pubkey_size));
}

void PrecomputedTransactionData::KeepValidSignature(unsigned int in, std::span<const unsigned char> signature,
                                                    std::span<const unsigned char> pubkey) const
{
    if (in >= m_kept_hashes.size()) return;
    KeptSignatureHash& kept = m_kept_hashes[in];
    // An empty signature is refused because size zero means none is kept, and an oversized item is
    // left out rather than cut. An earlier pair then stays, which is still right since it belongs
    // to the same kept hash.
    if (!kept.m_set || signature.empty() || signature.size() > kept.m_valid_sig.size() ||
        pubkey.size() > kept.m_valid_pubkey.size()) {
        return;
    }
    std::ranges::copy(signature, kept.m_valid_sig.begin());
    std::ranges::copy(pubkey, kept.m_valid_pubkey.begin());
    kept.m_valid_sig_size = static_cast<uint8_t>(signature.size());
    kept.m_valid_pubkey_size = static_cast<uint8_t>(pubkey.size());
}

// Without spent outputs each input with a witness counts as version 0, so this constructor never
// makes the taproot data ready.
template <class T>
PrecomputedTransactionData::PrecomputedTransactionData(const T& tx)
{
    Prepare(tx, {}, false);
}

template <class T>
void PrecomputedTransactionData::Prepare(const T& tx, std::vector<CTxOut>&& spent_outputs, bool force)
{
    // Refuses a second call once spent outputs are in place. An object built without them can
    // still be prepared later.
    Assert(!m_spent_outputs_ready);

    m_spent_outputs = std::move(spent_outputs);
    // An empty list means the spent outputs are unknown; otherwise there must be one per input,
    // because the loop below and the hash functions index both lists alike.
    if (!m_spent_outputs.empty()) {
        Assert(m_spent_outputs.size() == tx.vin.size(), "m_spent_outputs.size() == txTo.vin.size()");
        m_spent_outputs_ready = true;
    }

    bool uses_v0 = force;
    bool uses_taproot = force;
    // Finds out which sets of hashes the witnesses call for and stops once both are needed; force
    // asks for both from the start.
    for (size_t i = 0; i < tx.vin.size() && !(uses_v0 && uses_taproot); ++i) {
        if (tx.vin[i].scriptWitness.IsNull()) continue;
        const CScript* spent_script = m_spent_outputs_ready ? &m_spent_outputs[i].scriptPubKey : nullptr;
        // A taproot output is OP_1, a push byte and a 32-byte key: 1 + 1 + 32 = 34 bytes. A
        // witness that spends any other script, or an unknown one, counts as version 0, which
        // covers version 0 programs nested in a script hash.
        if (spent_script && spent_script->size() == 34 && (*spent_script)[0] == OP_1) {
            uses_taproot = true;
        } else {
            uses_v0 = true;
        }
    }

    if (uses_v0 || uses_taproot) {
        m_prevouts_sha256 = HashAllPrevouts(tx);
        m_sequences_sha256 = HashAllSequences(tx);
        m_outputs_sha256 = HashAllOutputs(tx);
    }
    // If this set is absent, WitnessV0SignatureHash computes the values itself and only time is
    // lost. The taproot set has no such fallback: its absence is treated as missing data.
    if (uses_v0) {
        m_v0_prevouts_hash = Sha256Of256(m_prevouts_sha256);
        m_v0_sequences_hash = Sha256Of256(m_sequences_sha256);
        m_v0_outputs_hash = Sha256Of256(m_outputs_sha256);
        m_v0_ready = true;
    }
    // Even when forced, the taproot set stays unready without spent outputs, since their amounts
    // and scripts are part of the message.
    if (uses_taproot && m_spent_outputs_ready) {
        m_spent_amounts_sha256 = HashSpentAmounts(m_spent_outputs);
        m_spent_scripts_sha256 = HashSpentScripts(m_spent_outputs);
        m_taproot_ready = true;
    }
}

// Maps a hash type to one of six slots: 0 for ALL, 1 for NONE, 2 for SINGLE, plus 3 with
// ANYONECANPAY, so SINGLE with ANYONECANPAY gives 5. Undefined modes fall in with ALL because they
// serialize the same fields.
int SighashMidstateCache::SlotOf(int32_t hash_type)
{
    const int mode = hash_type & SIGHASH_MODE_MASK;
    int slot = (hash_type & SIGHASH_ANYONECANPAY) ? 3 : 0;
    if (mode == SIGHASH_SINGLE) {
        slot += 2;
    } else if (mode == SIGHASH_NONE) {
        slot += 1;
    }
    return slot;
}

// Only the slot and the script code are compared. Transaction, input, amount and script version
// are not, so one cache must serve a single input under a single version; otherwise a foreign
// midstate would be restored.
bool SighashMidstateCache::Restore(int32_t hash_type, const CScript& script_code, HashWriter& writer) const
{
    const auto& entry = m_slots[SlotOf(hash_type)];
    if (!entry || entry->script_code != script_code) return false;
    writer = entry->writer;
    return true;
}

void SighashMidstateCache::Save(int32_t hash_type, const CScript& script_code, const HashWriter& writer)
{
    // Stores a copy of the writer, so the caller can go on to append the hash type without
    // altering the entry.
    m_slots[SlotOf(hash_type)] = Entry{script_code, writer};
}

// Each version other than WITNESS_V0 takes the legacy path, so taproot versions must go to
// ComputeSchnorrSignatureHash instead.
template <class T>
uint256 ComputeSignatureHash(const CScript& script_code, const T& tx, unsigned int in, int32_t hash_type,
                             const CAmount& amount, SigVersion sigversion, const PrecomputedTransactionData* cache,
                             SighashMidstateCache* midstate)
{
    Assert(in < tx.vin.size(), "nIn < txTo.vin.size()");
    if (sigversion == SigVersion::WITNESS_V0) {
        return WitnessV0SignatureHash(script_code, tx, in, hash_type, amount, cache, midstate);
    }
    return LegacySignatureHash(script_code, tx, in, hash_type, midstate);
}

template <class T>
bool ComputeSchnorrSignatureHash(uint256& hash_out, ScriptExecContext& execdata, const T& tx, uint32_t in,
                                 uint8_t hash_type, SigVersion sigversion, const PrecomputedTransactionData& cache,
                                 MissingDataBehavior missing)
{
    uint8_t ext_flag = 0;
    if (sigversion == SigVersion::TAPROOT) {
        ext_flag = 0;
    } else if (sigversion == SigVersion::TAPSCRIPT) {
        ext_flag = 1;
    } else {
        ASSERT_UNREACHABLE();
    }
    Assert(in < tx.vin.size(), "in_pos < tx_to.vin.size()");
    if (!cache.m_taproot_ready || !cache.m_spent_outputs_ready) return HandleMissingData(missing);

    // Accepts 0x00 to 0x03 and 0x81 to 0x83. 0x80 is refused: ANYONECANPAY needs an explicit mode.
    if (!(hash_type <= 0x03 || (hash_type >= 0x81 && hash_type <= 0x83))) return false;
    // Default covers the same parts as ALL, but the byte hashed below is the original one, so a
    // signature made for 0x00 does not verify as 0x01. For 0x83 the mode is 3, SINGLE.
    const uint8_t output_mode = hash_type == SIGHASH_DEFAULT ? SIGHASH_ALL : (hash_type & 3);
    const bool anyone_can_pay = (hash_type & SIGHASH_ANYONECANPAY) != 0;

    HashWriter writer = HASHER_TAPSIGHASH;
    writer << uint8_t{0} << hash_type << tx.version << tx.nLockTime;
    if (!anyone_can_pay) {
        writer << cache.m_prevouts_sha256 << cache.m_spent_amounts_sha256 << cache.m_spent_scripts_sha256
               << cache.m_sequences_sha256;
    }
    if (output_mode == SIGHASH_ALL) writer << cache.m_outputs_sha256;

    Assert(execdata.m_annex_init);
    // Packs the script path flag and the annex bit into one byte: a tapscript spend with an annex
    // gives 2 * 1 + 1 = 3, a key path spend without one gives 0.
    writer << static_cast<uint8_t>(2 * ext_flag + (execdata.m_annex_present ? 1 : 0));
    // The hashes over all inputs fix the order, so the index is enough to name this one. With
    // ANYONECANPAY they are absent, and the input's own data replaces the index, which leaves its
    // position free to change.
    if (anyone_can_pay) {
        writer << tx.vin[in].prevout << cache.m_spent_outputs[in] << tx.vin[in].nSequence;
    } else {
        writer << in;
    }
    if (execdata.m_annex_present) writer << execdata.m_annex_hash;

    if (output_mode == SIGHASH_SINGLE) {
        if (in >= tx.vout.size()) return false;
        // Kept in execdata for further signatures of the same input. The index is not recorded
        // with it, so an execdata must not be reused for another input.
        if (!execdata.m_output_hash) execdata.m_output_hash = SingleHashOfOutput(tx.vout[in]);
        writer << *execdata.m_output_hash;
    }

    if (sigversion == SigVersion::TAPSCRIPT) {
        Assert(execdata.m_tapleaf_hash_init);
        // Ties the signature to this leaf and to the code separator position, so the same key in
        // another leaf needs a signature of its own.
        writer << execdata.m_tapleaf_hash << uint8_t{0};
        Assert(execdata.m_codeseparator_pos_init);
        writer << execdata.m_codeseparator_pos;
    }
    hash_out = writer.SingleHash();
    return true;
}

// One message layout serves all four script versions. The version is itself hashed, so a signature
// made under one does not fit another. On failure hash_out is left unwritten, and missing data
// gives false even under STOP_PROCESS.
template <class T>
bool ComputeUnifiedSignatureHash(uint256& hash_out, const CScript& script_code, const T& tx, uint32_t in,
                                 int32_t hash_type, SigVersion sigversion, const PrecomputedTransactionData& cache,
                                 const ScriptExecContext* execdata, MissingDataBehavior missing)
{
    Assert(in < tx.vin.size(), "nIn < txTo.vin.size()");
    const bool taproot = sigversion == SigVersion::TAPROOT || sigversion == SigVersion::TAPSCRIPT;
    Assert(sigversion == SigVersion::BASE || sigversion == SigVersion::WITNESS_V0 || taproot);
    // Comes before the dereferences of execdata below; ECDSA checks pass a null pointer here.
    if (taproot && (!execdata || !execdata->m_annex_init)) return UnifiedMissingData(missing);
    // Applies to legacy and version 0 inputs too, because the message covers the amounts and
    // scripts of the spent outputs. For a transaction without a taproot witness spend, Prepare
    // fills these in only when forced.
    if (!cache.m_taproot_ready || !cache.m_spent_outputs_ready) return UnifiedMissingData(missing);
    if (sigversion == SigVersion::TAPSCRIPT && (!execdata->m_tapleaf_hash_init || !execdata->m_codeseparator_pos_init)) {
        return UnifiedMissingData(missing);
    }

    if (!(hash_type & SIGHASH_UNIFIED)) return false;
    const int mode = hash_type & SIGHASH_MODE_MASK;
    if (taproot) {
        // For taproot the type must fit one byte, leave 0x40 clear and name ALL, NONE or SINGLE;
        // the unsigned cast also catches negative values. The other versions are not screened: an
        // undefined mode is accepted and covers all outputs, as ALL does.
        if (static_cast<uint32_t>(hash_type) >= 0x100 || (hash_type & 0x40) || mode < SIGHASH_ALL || mode > SIGHASH_SINGLE) {
            return false;
        }
    }
    const bool anyone_can_pay = (hash_type & SIGHASH_ANYONECANPAY) != 0;
    // Fails where the legacy hash would return the constant one, and protects the access to
    // tx.vout[in] further down.
    if (mode == SIGHASH_SINGLE && in >= tx.vout.size()) return false;

    HashWriter writer = HASHER_UNIFIEDSIGHASH;
    // Only the low byte of the hash type is hashed, whereas the legacy and version 0 hashes take
    // all four. CheckEcdsaSig reads the type from a single byte, so nothing is lost for its calls.
    writer << uint8_t{0} << static_cast<uint8_t>(hash_type & 0xff) << tx.version << tx.nLockTime << uint8_t{0};
    if (!anyone_can_pay) {
        writer << cache.m_prevouts_sha256 << cache.m_spent_amounts_sha256 << cache.m_spent_scripts_sha256
               << cache.m_sequences_sha256;
    }
    if (mode != SIGHASH_NONE && mode != SIGHASH_SINGLE) writer << cache.m_outputs_sha256;
    writer << static_cast<uint8_t>(sigversion);
    if (anyone_can_pay) {
        writer << tx.vin[in].prevout << cache.m_spent_outputs[in] << tx.vin[in].nSequence;
    } else {
        writer << in;
    }
    if (taproot) {
        writer << static_cast<uint8_t>(execdata->m_annex_present ? 1 : 0);
        if (execdata->m_annex_present) writer << execdata->m_annex_hash;
    } else {
        // The script code goes in as it stands, code separators included, unlike in the legacy
        // hash.
        writer << script_code;
    }
    // Computed afresh on each call, since execdata is const here and cannot keep the result as the
    // Schnorr hash does.
    if (mode == SIGHASH_SINGLE) writer << SingleHashOfOutput(tx.vout[in]);
    if (sigversion == SigVersion::TAPSCRIPT) {
        writer << execdata->m_tapleaf_hash << uint8_t{0} << execdata->m_codeseparator_pos;
    }
    hash_out = writer.SingleHash();
    return true;
}

// Both transaction kinds share one implementation.
#define VESSARO_SIGHASH_INSTANTIATE(T)                                                                                 \
    template uint256 HashAllPrevouts(const T&);                                                                        \
    template uint256 HashAllSequences(const T&);                                                                       \
    template uint256 HashAllOutputs(const T&);                                                                         \
    template PrecomputedTransactionData::PrecomputedTransactionData(const T&);                                         \
    template void PrecomputedTransactionData::Prepare(const T&, std::vector<CTxOut>&&, bool);                          \
    template uint256 ComputeSignatureHash(const CScript&, const T&, unsigned int, int32_t, const CAmount&, SigVersion, \
                                          const PrecomputedTransactionData*, SighashMidstateCache*);                   \
    template bool ComputeSchnorrSignatureHash(uint256&, ScriptExecContext&, const T&, uint32_t, uint8_t, SigVersion,   \
                                              const PrecomputedTransactionData&, MissingDataBehavior);                 \
    template bool ComputeUnifiedSignatureHash(uint256&, const CScript&, const T&, uint32_t, int32_t, SigVersion,       \
                                              const PrecomputedTransactionData&, const ScriptExecContext*,             \
                                              MissingDataBehavior);

// The template bodies are in this source file, so a template or transaction type absent from these
// instantiations would not link when used from another one.
VESSARO_SIGHASH_INSTANTIATE(CTransaction)
VESSARO_SIGHASH_INSTANTIATE(CMutableTransaction)

#undef VESSARO_SIGHASH_INSTANTIATE
