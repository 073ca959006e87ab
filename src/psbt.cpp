// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <psbt.h>

#include <crypto/cleanse.h>
#include <util/check.h>
#include <util/strencodings.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <ios>

namespace {

using Bytes = std::vector<unsigned char>;

/** Writes a key made of the type (a single byte here) followed by the key data. */
void WriteKey(DataStream& s, uint8_t type, std::span<const unsigned char> data = {})
{
    // The length counts the type byte as well: a 33-byte public key as key data gives a key length
    // of 34.
    PutCompactSize(s, 1 + data.size());
    s << type;
    if (!data.empty()) s << data;
}

/** Writes a byte string: compact-size length, then the bytes. */
void WriteByteString(DataStream& s, std::span<const unsigned char> data)
{
    PutCompactSize(s, data.size());
    if (!data.empty()) s << data;
}

// Frames the transaction with its size. The length goes in front of the bytes, so a first pass
// through a SizeCounter measures them. Both passes must use the same TX_NO_WITNESS form, or the
// stated length would not match what follows.
void WriteTransactionNoWitness(DataStream& s, const CMutableTransaction& tx)
{
    SizeCounter counter;
    SerializeTransaction(tx, counter, TX_NO_WITNESS);
    PutCompactSize(s, counter.size());
    SerializeTransaction(tx, s, TX_NO_WITNESS);
}

// The same two passes as for the mutable form, here for the finished previous transaction that an
// input record holds.
void WriteTransactionNoWitness(DataStream& s, const CTransaction& tx)
{
    SizeCounter counter;
    SerializeTransaction(tx, counter, TX_NO_WITNESS);
    PutCompactSize(s, counter.size());
    SerializeTransaction(tx, s, TX_NO_WITNESS);
}

/** A framed transaction, read in the form the caller allows. */
void ReadFramedTransaction(DataStream& s, CMutableTransaction& tx, bool allow_witness)
{
    const uint64_t expected = ReadCompactSize(s);
    // The bytes used are the drop in the stream's remaining size. The transaction is parsed before
    // the comparison, so a wrong length shows up as a mismatch after the read and does not limit
    // the read itself.
    const size_t before = s.size();
    ReadMutableTransaction(s, tx, allow_witness);
    if (before - s.size() != expected) throw StreamFailure("Size of value was not the stated size");
}

/** Reads a key origin of a stated length L (fingerprint and L / 4 - 1 child indexes). */
KeyOrigin ReadKeyOrigin(DataStream& s, uint64_t length)
{
    // The fingerprint and each child index take 4 bytes, so only multiples of 4 can be right, and
    // 0 would leave no room for the fingerprint. A length of 12 gives the fingerprint and two
    // indexes; a length of 4 gives an empty path.
    if (length == 0 || length % 4 != 0) throw StreamFailure("Invalid length for HD key path");
    KeyOrigin origin;
    s >> origin.master_fingerprint;
    // The path grows with the data actually read; a false length ends at the end of the stream.
    for (uint64_t i = 4; i < length; i += 4) {
        uint32_t index;
        s >> index;
        origin.path.push_back(index);
    }
    return origin;
}

// Writes no length, because the two callers frame it differently: WriteKeyOriginValue puts the
// origin's own length in front, while WriteTaprootDerivation counts it into the length of a larger
// value.
void WriteKeyOriginBody(DataStream& s, const KeyOrigin& origin)
{
    s << origin.master_fingerprint;
    for (const uint32_t index : origin.path) s << index;
}

/**
 * The value of a taproot derivation record: a byte string holding the leaf hashes (a count, then the
 * hashes) followed by a key origin without its own length.
 */
void ReadTaprootDerivation(DataStream& s, std::pair<std::set<uint256>, KeyOrigin>& out, const char* length_error)
{
    const uint64_t value_length = ReadCompactSize(s);
    // The size of the leaf hash set is known only after reading it. With one hash and a two-step
    // path the value is 45 bytes: 1 for the count and 32 for the hash are consumed here, and the
    // remaining 12 are passed on as the origin's length.
    const size_t before = s.size();
    s >> out.first;
    const uint64_t consumed = before - s.size();
    // This must come before the subtraction below, which is unsigned and would wrap to a huge
    // length. When both are equal the remainder is 0, which ReadKeyOrigin rejects.
    if (value_length < consumed) throw StreamFailure(length_error);
    out.second = ReadKeyOrigin(s, value_length - consumed);
}

void WriteTaprootDerivation(DataStream& s, const std::pair<std::set<uint256>, KeyOrigin>& value)
{
    // The value is built in a stream of its own, since its length has to be written before its
    // content.
    DataStream body;
    body << value.first;
    WriteKeyOriginBody(body, value.second);
    WriteByteString(s, std::span{reinterpret_cast<const unsigned char*>(body.data()), body.size()});
}

/** Reads a proprietary record whose key is `key` into the set. */
void ReadProprietary(DataStream& s, const Bytes& key, std::set<PsbtProprietaryEntry>& entries)
{
    PsbtProprietaryEntry entry;
    // The identifier and subtype lie inside the key, so the key bytes are parsed again from their
    // start; the value is still waiting in `s`.
    SpanReader key_reader{key};
    ReadCompactSize(key_reader); // the key type
    key_reader >> entry.identifier;
    entry.subtype = ReadCompactSize(key_reader);
    // The whole key is kept, type included. That is why WriteProprietary writes it back as a plain
    // byte string and does not use WriteKey, which would add a second type byte.
    entry.key = key;
    if (entries.contains(entry)) throw StreamFailure("Duplicate Key, proprietary key already found");
    s >> entry.value;
    entries.insert(std::move(entry));
}

// Keeps a record of a type this code does not interpret, so that it survives a read and a write.
// The key is moved from only after the duplicate test; the caller's buffer is filled anew by its
// next ReadMapKey.
void ReadUnknown(DataStream& s, Bytes&& key, std::map<Bytes, Bytes>& unknown)
{
    if (unknown.contains(key)) throw StreamFailure("Duplicate Key, key for unknown value already provided");
    Bytes value;
    s >> value;
    unknown.emplace(std::move(key), std::move(value));
}

void WriteProprietary(DataStream& s, const std::set<PsbtProprietaryEntry>& entries)
{
    for (const PsbtProprietaryEntry& entry : entries) {
        WriteByteString(s, entry.key);
        WriteByteString(s, entry.value);
    }
}

// The stored keys begin with their type, so they are written as they are. Records come out in the
// map's key order, which may differ from the order in which they were read.
void WriteUnknown(DataStream& s, const std::map<Bytes, Bytes>& unknown)
{
    for (const auto& [key, value] : unknown) {
        WriteByteString(s, key);
        WriteByteString(s, value);
    }
}

/**
 * One key of a map: empty for the separator. Otherwise `type` is the key type read from its start as
 * a compact size.
 */
bool ReadMapKey(DataStream& s, Bytes& key, uint64_t& type)
{
    // A zero-length key is how the separator appears to the reader. In that case `type` keeps its
    // earlier value, so callers must test the result before using it.
    s >> key;
    if (key.empty()) return false;
    SpanReader key_reader{key};
    type = ReadCompactSize(key_reader);
    return true;
}

/** The duplicate and one-byte tests of a field whose key is its type byte alone. */
void CheckSingleKey(std::set<Bytes>& seen, const Bytes& key, const char* duplicate_error, const char* size_error)
{
    // The full key is recorded, not just its type. A longer key of the same type is therefore no
    // duplicate of the one-byte key, but the size test on the next line rejects it.
    if (!seen.insert(key).second) throw StreamFailure(duplicate_error);
    if (key.size() != 1) throw StreamFailure(size_error);
}

/** Reads a preimage record keyed by a hash of the hash type's width. */
template <typename Hash>
void ReadPreimage(DataStream& s, const Bytes& key, std::map<Hash, Bytes>& preimages, const char* size_error,
                  const char* duplicate_error)
{
    // The key is the type byte plus the hash, so a 32-byte hash needs a key of 33 bytes. The test
    // has to come first, because the fixed-size span below takes that many bytes without looking
    // at the key's length.
    if (key.size() != 1 + Hash::size()) throw StreamFailure(size_error);
    const Hash hash{std::span<const unsigned char, Hash::size()>{key.data() + 1, Hash::size()}};
    if (preimages.contains(hash)) throw StreamFailure(duplicate_error);
    Bytes preimage;
    s >> preimage;
    preimages.emplace(hash, std::move(preimage));
}

// The counterpart of ReadPreimage: the hash becomes the key data and the preimage the value. An
// empty map writes nothing.
template <typename Hash>
void WritePreimages(DataStream& s, uint8_t type, const std::map<Hash, Bytes>& preimages)
{
    for (const auto& [hash, preimage] : preimages) {
        WriteKey(s, type, std::span<const unsigned char>{hash.begin(), hash.end()});
        WriteByteString(s, preimage);
    }
}

// Takes 32 bytes of the key from `offset`. There is no length test here, so callers must first
// make sure that the key reaches at least `offset` + 32 bytes.
XOnlyPublicKey XOnlyFromKeyData(const Bytes& key, size_t offset)
{
    return XOnlyPublicKey{std::span<const unsigned char, XOnlyPublicKey::SIZE>{key.data() + offset, XOnlyPublicKey::SIZE}};
}

template <typename Map>
void MergeMissing(Map& into, const Map& from)
{
    // Insertion keeps an existing entry: a key present in both keeps this record's value.
    for (const auto& entry : from) into.insert(entry);
}

} // namespace

// Shared record pieces.

KeyOrigin ReadKeyOrigin(DataStream& s)
{
    // In this form the origin is the whole value, so the value's length is the origin's length.
    // The taproot records use the two-argument overload, where the length is what the leaf hashes
    // leave over.
    const uint64_t length = ReadCompactSize(s);
    return ReadKeyOrigin(s, length);
}

void WriteKeyOriginValue(DataStream& s, const KeyOrigin& origin)
{
    // The size follows from the path: 4 bytes for the fingerprint and 4 for each index, so a
    // five-step path gives 24.
    PutCompactSize(s, 4 + 4 * static_cast<uint64_t>(origin.path.size()));
    WriteKeyOriginBody(s, origin);
}

// Reads one derivation record for an input or output map. `key` is the full record key with its
// type byte in front. Duplicates are found in `derivs` itself, so the callers do not add these
// keys to their `seen` set.
void ReadPsbtKeyPath(DataStream& s, std::span<const unsigned char> key, std::map<CPubKey, KeyOrigin>& derivs)
{
    // A public key is 33 bytes compressed or 65 uncompressed; with the type byte the key must be
    // 34 or 66.
    if (key.size() != CPubKey::COMPRESSED_SIZE + 1 && key.size() != CPubKey::SIZE + 1) {
        throw StreamFailure("Size of key was not the expected size for the type BIP32 keypath");
    }
    const CPubKey pubkey{key.subspan(1)};
    if (!pubkey.ParsesOnCurve()) throw StreamFailure("Invalid pubkey");
    if (derivs.contains(pubkey)) throw StreamFailure("Duplicate Key, pubkey derivation path already provided");
    // The origin is read in full before the entry is made, so a bad path leaves no half-filled
    // entry in the map.
    KeyOrigin origin = ReadKeyOrigin(s);
    derivs.emplace(pubkey, std::move(origin));
}

void SerializeKeyPathMap(DataStream& s, const std::map<CPubKey, KeyOrigin>& derivs, uint8_t type)
{
    for (const auto& [pubkey, origin] : derivs) {
        // The error arises in the middle of writing: records already in the stream stay there, so
        // the stream's content is of no use after the throw.
        if (!pubkey.IsValid()) throw StreamFailure("Invalid CPubKey being serialized");
        WriteKey(s, type, pubkey.bytes());
        WriteKeyOriginValue(s, origin);
    }
}

void ReadMutableTransaction(DataStream& s, CMutableTransaction& tx, bool allow_witness)
{
    // The choice matters for a transaction without inputs. Where witness data is allowed, an input
    // count of zero is taken as the marker of the extended form; an unsigned transaction may have
    // no inputs yet, so it is read without that form.
    UnserializeTransaction(tx, s, allow_witness ? TX_WITH_WITNESS : TX_NO_WITNESS);
}

// Input map.

bool PSBTInputData::IsNull() const
{
    return !non_witness_utxo && witness_utxo.IsNull() && partial_signatures.empty() && unknown.empty() &&
           bip32_derivs.empty() && redeem_script.empty() && witness_script.empty();
}

// Fills the gaps of this record from `other`. A value already present here stays, so when the two
// records disagree the result depends on which one is merged into the other.
void PSBTInputData::Merge(const PSBTInputData& other)
{
    if (!non_witness_utxo && other.non_witness_utxo) non_witness_utxo = other.non_witness_utxo;
    if (witness_utxo.IsNull() && !other.witness_utxo.IsNull()) witness_utxo = other.witness_utxo;

    // Keyed records are joined entry by entry, so signatures made by different signers for the
    // same input end up side by side.
    MergeMissing(partial_signatures, other.partial_signatures);
    MergeMissing(ripemd160_preimages, other.ripemd160_preimages);
    MergeMissing(sha256_preimages, other.sha256_preimages);
    MergeMissing(hash160_preimages, other.hash160_preimages);
    MergeMissing(hash256_preimages, other.hash256_preimages);
    MergeMissing(bip32_derivs, other.bip32_derivs);
    MergeMissing(proprietary, other.proprietary);
    MergeMissing(unknown, other.unknown);
    MergeMissing(taproot_script_path_sigs, other.taproot_script_path_sigs);
    MergeMissing(taproot_scripts, other.taproot_scripts);
    MergeMissing(taproot_bip32_derivs, other.taproot_bip32_derivs);

    if (redeem_script.empty() && !other.redeem_script.empty()) redeem_script = other.redeem_script;
    if (witness_script.empty() && !other.witness_script.empty()) witness_script = other.witness_script;
    // Taking over a final script makes this input a finalized one. Its partial signatures and
    // scripts stay in memory, but Serialize leaves them out from then on.
    if (final_scriptSig.empty() && !other.final_scriptSig.empty()) final_scriptSig = other.final_scriptSig;
    if (final_scriptwitness.IsNull() && !other.final_scriptwitness.IsNull()) final_scriptwitness = other.final_scriptwitness;
    if (taproot_key_path_sig.empty() && !other.taproot_key_path_sig.empty()) taproot_key_path_sig = other.taproot_key_path_sig;
    if (taproot_internal_key.IsNull() && !other.taproot_internal_key.IsNull()) taproot_internal_key = other.taproot_internal_key;
    if (taproot_merkle_root.IsNull() && !other.taproot_merkle_root.IsNull()) taproot_merkle_root = other.taproot_merkle_root;
}

// Reads records up to and including the separator, so the stream is left at the start of the next
// map. Values go straight into the fields, and a throw leaves the record partly filled;
// DecodeRawPsbt turns that throw into an error text.
void PSBTInputData::Unserialize(DataStream& s)
{
    // Holds the keys of the fields that have no duplicate test of their own. Partial signatures,
    // preimages, key paths, proprietary and unknown records are looked up in their own containers
    // instead.
    std::set<Bytes> seen;
    Bytes key;
    uint64_t type{0};
    while (!s.empty()) {
        if (!ReadMapKey(s, key, type)) return;
        switch (type) {
        case PSBT_IN_NON_WITNESS_UTXO: {
            CheckSingleKey(seen, key, "Duplicate Key, input non-witness utxo already provided",
                           "Non-witness utxo key is more than one byte type");
            CMutableTransaction prev;
            // The previous transaction may arrive with its witness data, though Serialize writes
            // it without. The txid does not cover witness data, so the comparison with the
            // outpoint works for either form.
            ReadFramedTransaction(s, prev, /*allow_witness=*/true);
            non_witness_utxo = MakeTransactionRef(std::move(prev));
            break;
        }
        case PSBT_IN_WITNESS_UTXO:
            CheckSingleKey(seen, key, "Duplicate Key, input witness utxo already provided",
                           "Witness utxo key is more than one byte type");
            ReadSizedValue(s, witness_utxo);
            break;
        case PSBT_IN_PARTIAL_SIG: {
            if (key.size() != CPubKey::COMPRESSED_SIZE + 1 && key.size() != CPubKey::SIZE + 1) {
                throw StreamFailure("Size of key was not the expected size for the type partial signature pubkey");
            }
            const CPubKey pubkey{std::span<const unsigned char>{key}.subspan(1)};
            if (!pubkey.ParsesOnCurve()) throw StreamFailure("Invalid pubkey");
            // Signatures are filed under the key's id, but the full public key is stored next to
            // each one, because Serialize needs it to rebuild the record's key.
            const CKeyID id = pubkey.GetKeyId();
            if (partial_signatures.contains(id)) {
                throw StreamFailure("Duplicate Key, input partial signature for pubkey already provided");
            }
            Bytes sig;
            s >> sig;
            partial_signatures.emplace(id, std::make_pair(pubkey, std::move(sig)));
            break;
        }
        case PSBT_IN_SIGHASH_TYPE: {
            CheckSingleKey(seen, key, "Duplicate Key, input sighash type already provided",
                           "Sighash type key is more than one byte type");
            int32_t value;
            ReadSizedValue(s, value);
            sighash = value;
            break;
        }
        case PSBT_IN_REDEEM_SCRIPT:
            CheckSingleKey(seen, key, "Duplicate Key, input redeemScript already provided",
                           "Input redeemScript key is more than one byte type");
            // A script brings its own length prefix, which is also the value's length in the
            // record, so no sized wrapper is read as for the structured values.
            s >> redeem_script;
            break;
        case PSBT_IN_WITNESS_SCRIPT:
            CheckSingleKey(seen, key, "Duplicate Key, input witnessScript already provided",
                           "Input witnessScript key is more than one byte type");
            s >> witness_script;
            break;
        case PSBT_IN_BIP32_DERIVATION:
            ReadPsbtKeyPath(s, key, bip32_derivs);
            break;
        case PSBT_IN_FINAL_SCRIPTSIG:
            CheckSingleKey(seen, key, "Duplicate Key, input final scriptSig already provided",
                           "Final scriptSig key is more than one byte type");
            s >> final_scriptSig;
            break;
        case PSBT_IN_FINAL_SCRIPTWITNESS:
            CheckSingleKey(seen, key, "Duplicate Key, input final scriptWitness already provided",
                           "Final scriptWitness key is more than one byte type");
            // The stack is a list with a count and a length for each item, so the record's value
            // length comes on top of those. ReadSizedValue handles that outer length.
            ReadSizedValue(s, final_scriptwitness.stack);
            break;
        case PSBT_IN_RIPEMD160:
            ReadPreimage(s, key, ripemd160_preimages, "Size of key was not the expected size for the type ripemd160 preimage",
                         "Duplicate Key, input ripemd160 preimage already provided");
            break;
        case PSBT_IN_SHA256:
            ReadPreimage(s, key, sha256_preimages, "Size of key was not the expected size for the type sha256 preimage",
                         "Duplicate Key, input sha256 preimage already provided");
            break;
        case PSBT_IN_HASH160:
            ReadPreimage(s, key, hash160_preimages, "Size of key was not the expected size for the type hash160 preimage",
                         "Duplicate Key, input hash160 preimage already provided");
            break;
        case PSBT_IN_HASH256:
            ReadPreimage(s, key, hash256_preimages, "Size of key was not the expected size for the type hash256 preimage",
                         "Duplicate Key, input hash256 preimage already provided");
            break;
        case PSBT_IN_TAP_KEY_SIG:
            CheckSingleKey(seen, key, "Duplicate Key, input Taproot key signature already provided",
                           "Input Taproot key signature key is more than one byte type");
            s >> taproot_key_path_sig;
            // A Schnorr signature has 64 bytes, and a 65th appears when a sighash type is
            // appended. The two tests let exactly these two lengths through.
            if (taproot_key_path_sig.size() < 64) {
                throw StreamFailure("Input Taproot key path signature is shorter than 64 bytes");
            }
            if (taproot_key_path_sig.size() > 65) {
                throw StreamFailure("Input Taproot key path signature is longer than 65 bytes");
            }
            break;
        case PSBT_IN_TAP_SCRIPT_SIG: {
            if (!seen.insert(key).second) throw StreamFailure("Duplicate Key, input Taproot script signature already provided");
            // The key is 1 type byte, 32 bytes of x-only key and 32 bytes of leaf hash. The key
            // therefore starts at offset 1 and the hash at offset 33, and the length test protects
            // both reads below.
            if (key.size() != 65) throw StreamFailure("Input Taproot script signature key is not 65 bytes");
            const XOnlyPublicKey xonly = XOnlyFromKeyData(key, 1);
            const uint256 leaf_hash{std::span<const unsigned char, 32>{key.data() + 33, 32}};
            Bytes sig;
            s >> sig;
            if (sig.size() < 64) throw StreamFailure("Input Taproot script path signature is shorter than 64 bytes");
            if (sig.size() > 65) throw StreamFailure("Input Taproot script path signature is longer than 65 bytes");
            taproot_script_path_sigs.emplace(std::make_pair(xonly, leaf_hash), std::move(sig));
            break;
        }
        case PSBT_IN_TAP_LEAF_SCRIPT: {
            if (!seen.insert(key).second) throw StreamFailure("Duplicate Key, input Taproot leaf script already provided");
            // A key of 2 bytes would pass the remainder test below, as 2 - 2 is 0, so the minimum
            // has to be tested separately.
            if (key.size() < 34) throw StreamFailure("Taproot leaf script key is not at least 34 bytes");
            // After the type byte comes a control block of 33 bytes plus 32 for each step of the
            // merkle path. Taking 2 off the key size must leave a multiple of 32: keys of 34, 66
            // and 98 bytes pass, while 40 leaves a remainder of 6 and fails.
            if ((key.size() - 2) % 32 != 0) {
                throw StreamFailure("Input Taproot leaf script key's control block size is not valid");
            }
            Bytes script;
            s >> script;
            // The last byte is the leaf version, so at least one byte must be there before back()
            // and pop_back(). A value of exactly one byte is accepted and means an empty script.
            if (script.empty()) throw StreamFailure("Input Taproot leaf script must be at least 1 byte");
            const int leaf_version = script.back();
            script.pop_back();
            // One leaf can be reached through several control blocks. They are collected in one
            // set under the pair of script and version, and the first block for a leaf creates
            // that set.
            taproot_scripts[{std::move(script), leaf_version}].emplace(key.begin() + 1, key.end());
            break;
        }
        case PSBT_IN_TAP_BIP32_DERIVATION: {
            if (!seen.insert(key).second) throw StreamFailure("Duplicate Key, input Taproot BIP32 keypath already provided");
            if (key.size() != 33) throw StreamFailure("Input Taproot BIP32 keypath key is not at 33 bytes");
            // The entry is created before its value is read and is filled in place through the
            // reference. Overwriting an earlier entry is ruled out by the `seen` test above.
            auto& value = taproot_bip32_derivs[XOnlyFromKeyData(key, 1)];
            ReadTaprootDerivation(s, value, "Input Taproot BIP32 keypath has an invalid length");
            break;
        }
        case PSBT_IN_TAP_INTERNAL_KEY:
            CheckSingleKey(seen, key, "Duplicate Key, input Taproot internal key already provided",
                           "Input Taproot internal key key is more than one byte type");
            ReadSizedValue(s, taproot_internal_key);
            break;
        case PSBT_IN_TAP_MERKLE_ROOT:
            CheckSingleKey(seen, key, "Duplicate Key, input Taproot merkle root already provided",
                           "Input Taproot merkle root key is more than one byte type");
            ReadSizedValue(s, taproot_merkle_root);
            break;
        case PSBT_IN_PROPRIETARY:
            ReadProprietary(s, key, proprietary);
            break;
        default:
            // An unrecognized type is no error: the record is kept and written back by
            // WriteUnknown.
            ReadUnknown(s, std::move(key), unknown);
            break;
        }
    }
    // The loop returns at the separator, so this point is reached only when the stream ran out
    // first. An empty stream ends up here too.
    throw StreamFailure("Separator is missing at the end of an input map");
}

// Writes the fields in a fixed order, with absent ones left out, and closes the map with the
// separator. Unserialize takes records in any order, so the order matters only to those who
// compare the bytes.
void PSBTInputData::Serialize(DataStream& s) const
{
    if (non_witness_utxo) {
        WriteKey(s, PSBT_IN_NON_WITNESS_UTXO);
        WriteTransactionNoWitness(s, *non_witness_utxo);
    }
    if (!witness_utxo.IsNull()) {
        WriteKey(s, PSBT_IN_WITNESS_UTXO);
        WriteSizedValue(s, witness_utxo);
    }

    // A finalized input needs none of its signing data any more.
    if (final_scriptSig.empty() && final_scriptwitness.IsNull()) {
        for (const auto& [id, sig] : partial_signatures) {
            // The map's key, the key id, is not written; the reader computes it again from the
            // public key.
            WriteKey(s, PSBT_IN_PARTIAL_SIG, sig.first.bytes());
            WriteByteString(s, sig.second);
        }
        // This tests whether a sighash type was given, not its value, so a stored type of 0 is
        // written as well.
        if (sighash) {
            WriteKey(s, PSBT_IN_SIGHASH_TYPE);
            WriteSizedValue(s, int32_t{*sighash});
        }
        if (!redeem_script.empty()) {
            WriteKey(s, PSBT_IN_REDEEM_SCRIPT);
            s << redeem_script;
        }
        if (!witness_script.empty()) {
            WriteKey(s, PSBT_IN_WITNESS_SCRIPT);
            s << witness_script;
        }
        SerializeKeyPathMap(s, bip32_derivs, PSBT_IN_BIP32_DERIVATION);
        WritePreimages(s, PSBT_IN_RIPEMD160, ripemd160_preimages);
        WritePreimages(s, PSBT_IN_SHA256, sha256_preimages);
        WritePreimages(s, PSBT_IN_HASH160, hash160_preimages);
        WritePreimages(s, PSBT_IN_HASH256, hash256_preimages);
        if (!taproot_key_path_sig.empty()) {
            WriteKey(s, PSBT_IN_TAP_KEY_SIG);
            WriteByteString(s, taproot_key_path_sig);
        }
        for (const auto& [xonly_leaf, sig] : taproot_script_path_sigs) {
            // Joins the x-only key and the leaf hash into 64 bytes of key data. WriteKey adds the
            // type byte, which gives the 65 bytes that Unserialize demands.
            unsigned char key_data[64];
            std::memcpy(key_data, xonly_leaf.first.data(), 32);
            std::memcpy(key_data + 32, xonly_leaf.second.data(), 32);
            WriteKey(s, PSBT_IN_TAP_SCRIPT_SIG, key_data);
            WriteByteString(s, sig);
        }
        for (const auto& [leaf, control_blocks] : taproot_scripts) {
            const auto& [script, leaf_version] = leaf;
            // Each control block becomes a record of its own with the script repeated as its
            // value, because the control block is the record's key. Reading them back gathers them
            // under the same leaf again.
            for (const Bytes& control_block : control_blocks) {
                WriteKey(s, PSBT_IN_TAP_LEAF_SCRIPT, control_block);
                // The length includes the version byte that follows the script: a 34-byte script
                // is announced as 35. The version has to come last, where the reader takes it off.
                PutCompactSize(s, script.size() + 1);
                if (!script.empty()) s << std::span{script};
                s << static_cast<uint8_t>(leaf_version);
            }
        }
        for (const auto& [xonly, value] : taproot_bip32_derivs) {
            WriteKey(s, PSBT_IN_TAP_BIP32_DERIVATION, xonly.bytes());
            WriteTaprootDerivation(s, value);
        }
        if (!taproot_internal_key.IsNull()) {
            WriteKey(s, PSBT_IN_TAP_INTERNAL_KEY);
            WriteSizedValue(s, taproot_internal_key);
        }
        if (!taproot_merkle_root.IsNull()) {
            WriteKey(s, PSBT_IN_TAP_MERKLE_ROOT);
            WriteSizedValue(s, taproot_merkle_root);
        }
    }

    if (!final_scriptSig.empty()) {
        WriteKey(s, PSBT_IN_FINAL_SCRIPTSIG);
        s << final_scriptSig;
    }
    if (!final_scriptwitness.IsNull()) {
        WriteKey(s, PSBT_IN_FINAL_SCRIPTWITNESS);
        WriteSizedValue(s, final_scriptwitness.stack);
    }
    // Proprietary and unknown records lie outside the test for a finalized input, so they are
    // written in both cases.
    WriteProprietary(s, proprietary);
    WriteUnknown(s, unknown);
    // Even an input without any data writes its separator. The reader expects one map for each
    // transaction input and would otherwise take the next map for this one.
    s << PSBT_SEPARATOR;
}

// Output map.

bool PSBTOutputData::IsNull() const
{
    return redeem_script.empty() && witness_script.empty() && bip32_derivs.empty() && unknown.empty();
}

// Follows the same rule as for inputs: missing values are taken from `other` and present ones
// stay.
void PSBTOutputData::Merge(const PSBTOutputData& other)
{
    MergeMissing(bip32_derivs, other.bip32_derivs);
    MergeMissing(proprietary, other.proprietary);
    MergeMissing(unknown, other.unknown);
    MergeMissing(taproot_bip32_derivs, other.taproot_bip32_derivs);

    if (redeem_script.empty() && !other.redeem_script.empty()) redeem_script = other.redeem_script;
    if (witness_script.empty() && !other.witness_script.empty()) witness_script = other.witness_script;
    if (taproot_internal_key.IsNull() && !other.taproot_internal_key.IsNull()) taproot_internal_key = other.taproot_internal_key;
    // The leaf list is taken whole or not at all. Leaves from two lists put together would in
    // general no longer close into a single tree.
    if (taproot_tree.empty() && !other.taproot_tree.empty()) taproot_tree = other.taproot_tree;
}

// Works as the input reader does, with the output types: it stops behind the separator and throws
// if the stream ends before one.
void PSBTOutputData::Unserialize(DataStream& s)
{
    std::set<Bytes> seen;
    Bytes key;
    uint64_t type{0};
    while (!s.empty()) {
        if (!ReadMapKey(s, key, type)) return;
        switch (type) {
        case PSBT_OUT_REDEEM_SCRIPT:
            CheckSingleKey(seen, key, "Duplicate Key, output redeemScript already provided",
                           "Output redeemScript key is more than one byte type");
            s >> redeem_script;
            break;
        case PSBT_OUT_WITNESS_SCRIPT:
            CheckSingleKey(seen, key, "Duplicate Key, output witnessScript already provided",
                           "Output witnessScript key is more than one byte type");
            s >> witness_script;
            break;
        case PSBT_OUT_BIP32_DERIVATION:
            ReadPsbtKeyPath(s, key, bip32_derivs);
            break;
        case PSBT_OUT_TAP_INTERNAL_KEY:
            CheckSingleKey(seen, key, "Duplicate Key, output Taproot internal key already provided",
                           "Output Taproot internal key key is more than one byte type");
            ReadSizedValue(s, taproot_internal_key);
            break;
        case PSBT_OUT_TAP_TREE: {
            CheckSingleKey(seen, key, "Duplicate Key, output Taproot tree already provided",
                           "Output Taproot tree key is more than one byte type");
            Bytes tree_bytes;
            s >> tree_bytes;
            if (tree_bytes.empty()) throw StreamFailure("Output Taproot tree must not be empty");
            // The tree is one byte string holding a run of leaves without a count, so it gets a
            // reader of its own, and the end of that string ends the list.
            SpanReader tree_reader{tree_bytes};
            // Only used to check that the leaves close into one root.
            TaprootBuilder builder;
            while (!tree_reader.empty()) {
                uint8_t depth;
                uint8_t leaf_version;
                Bytes script;
                tree_reader >> depth >> leaf_version >> script;
                // The depth is tested before the leaf goes to the builder, so the builder sees no
                // depth above the limit.
                if (depth > TAPROOT_TREE_MAX_DEPTH) {
                    throw StreamFailure("Output Taproot tree has as leaf greater than Taproot maximum depth");
                }
                // Bits outside the mask do not belong to a leaf version; in a control block that
                // place carries the parity of the output key.
                if ((leaf_version & ~TAPROOT_LEAF_MASK) != 0) {
                    throw StreamFailure("Output Taproot tree has a leaf with an invalid leaf version");
                }
                // The builder must get the script before the next line moves it into
                // `taproot_tree`, or it would be given an emptied one.
                builder.AddLeaf(depth, script, leaf_version, /*track=*/true);
                taproot_tree.emplace_back(depth, leaf_version, std::move(script));
            }
            // Leaves come in depth-first order, and their depths must fill the tree. Depths 1, 2,
            // 2 are complete, as the two at depth 2 join into the missing half; depths 1, 2 leave
            // a branch open and are rejected.
            if (!builder.IsComplete()) throw StreamFailure("Output Taproot tree is malformed");
            break;
        }
        case PSBT_OUT_TAP_BIP32_DERIVATION: {
            if (!seen.insert(key).second) throw StreamFailure("Duplicate Key, output Taproot BIP32 keypath already provided");
            if (key.size() != 33) throw StreamFailure("Output Taproot BIP32 keypath key is not at 33 bytes");
            auto& value = taproot_bip32_derivs[XOnlyFromKeyData(key, 1)];
            ReadTaprootDerivation(s, value, "Output Taproot BIP32 keypath has an invalid length");
            break;
        }
        case PSBT_OUT_PROPRIETARY:
            ReadProprietary(s, key, proprietary);
            break;
        default:
            ReadUnknown(s, std::move(key), unknown);
            break;
        }
    }
    throw StreamFailure("Separator is missing at the end of an output map");
}

// Proprietary records come before the taproot ones here, unlike in the input map. The reader
// accepts either order.
void PSBTOutputData::Serialize(DataStream& s) const
{
    if (!redeem_script.empty()) {
        WriteKey(s, PSBT_OUT_REDEEM_SCRIPT);
        s << redeem_script;
    }
    if (!witness_script.empty()) {
        WriteKey(s, PSBT_OUT_WITNESS_SCRIPT);
        s << witness_script;
    }
    SerializeKeyPathMap(s, bip32_derivs, PSBT_OUT_BIP32_DERIVATION);
    WriteProprietary(s, proprietary);
    if (!taproot_internal_key.IsNull()) {
        WriteKey(s, PSBT_OUT_TAP_INTERNAL_KEY);
        WriteSizedValue(s, taproot_internal_key);
    }
    if (!taproot_tree.empty()) {
        WriteKey(s, PSBT_OUT_TAP_TREE);
        DataStream tree;
        for (const auto& [depth, leaf_version, script] : taproot_tree) {
            // Depth, version and script must go out in the order in which Unserialize picks them
            // up, since nothing else in the bytes marks the parts of a leaf.
            tree << depth << leaf_version << script;
        }
        WriteByteString(s, std::span{reinterpret_cast<const unsigned char*>(tree.data()), tree.size()});
    }
    for (const auto& [xonly, value] : taproot_bip32_derivs) {
        WriteKey(s, PSBT_OUT_TAP_BIP32_DERIVATION, xonly.bytes());
        WriteTaprootDerivation(s, value);
    }
    WriteUnknown(s, unknown);
    s << PSBT_SEPARATOR;
}

// The container and its global map.

PartiallySignedTransaction::PartiallySignedTransaction(const CMutableTransaction& tx_in)
    : tx{tx_in}, inputs(tx_in.vin.size()), outputs(tx_in.vout.size())
{
}

bool PartiallySignedTransaction::IsNull() const
{
    // A PSBT made from a transaction without inputs and outputs is not null, because `tx` is
    // tested for presence and not for content.
    return !tx && inputs.empty() && outputs.empty() && unknown.empty();
}

uint32_t PartiallySignedTransaction::GetFormatVersion() const
{
    // A PSBT without a version record counts as version 0.
    return psbt_version.value_or(0);
}

// Refuses an input equal to one already in the transaction and then changes nothing, neither this
// PSBT nor `psbtin`. Use AppendInput where that search is not wanted.
bool PartiallySignedTransaction::AddInput(const CTxIn& txin, PSBTInputData& psbtin)
{
    Assert(tx);
    if (std::find(tx->vin.begin(), tx->vin.end(), txin) != tx->vin.end()) return false;
    AppendInput(txin, psbtin);
    return true;
}

// Adds the transaction input and its record together, so that `vin` and `inputs` keep the same
// length and index i means the same input in both. The caller must have set `tx`.
void PartiallySignedTransaction::AppendInput(const CTxIn& txin, PSBTInputData& psbtin)
{
    Assert(tx);
    tx->vin.push_back(txin);
    // A new input changes what signatures commit to, so signatures and final scripts are dropped.
    // This happens in the caller's own object, since `psbtin` is a non-const reference, before it
    // is copied into the list.
    psbtin.partial_signatures.clear();
    psbtin.final_scriptSig.Clear();
    psbtin.final_scriptwitness.SetNull();
    inputs.push_back(psbtin);
}

// Keeps `vout` and `outputs` in step as AppendInput does for inputs. Equal outputs are allowed in
// a transaction, so there is no search and the result is always true.
bool PartiallySignedTransaction::AddOutput(const CTxOut& txout, const PSBTOutputData& psbtout)
{
    Assert(tx);
    tx->vout.push_back(txout);
    outputs.push_back(psbtout);
    return true;
}

// Finds the output that an input spends. A full previous transaction takes precedence: if it does
// not fit the outpoint the answer is false, without falling back to `witness_utxo`. An index
// beyond the records throws from at().
bool PartiallySignedTransaction::GetSpentOutput(CTxOut& utxo, unsigned int input_index) const
{
    const PSBTInputData& input = inputs.at(input_index);
    if (input.non_witness_utxo) {
        const COutPoint& prevout = Assert(tx)->vin.at(input_index).prevout;
        // The index is tested before it is used on `vout`, and the hash test makes sure that this
        // is the transaction the outpoint names. On failure `utxo` stays as it was.
        if (prevout.n >= input.non_witness_utxo->vout.size()) return false;
        if (input.non_witness_utxo->GetHash() != prevout.hash) return false;
        utxo = input.non_witness_utxo->vout[prevout.n];
        return true;
    }
    if (!input.witness_utxo.IsNull()) {
        utxo = input.witness_utxo;
        return true;
    }
    return false;
}

// Takes in the records of a PSBT for the same transaction; with different txids it returns false
// and changes nothing. Both sides must hold a transaction, or Assert ends the process.
bool PartiallySignedTransaction::Merge(const PartiallySignedTransaction& other)
{
    if (Assert(tx)->ComputeTxid() != Assert(other.tx)->ComputeTxid()) return false;
    // Equal transactions mean equal record counts in well-formed PSBTs; the bounds keep a record
    // list edited out of step with its transaction from being read past its end.
    for (size_t i = 0; i < std::min(inputs.size(), other.inputs.size()); ++i) inputs[i].Merge(other.inputs[i]);
    for (size_t i = 0; i < std::min(outputs.size(), other.outputs.size()); ++i) outputs[i].Merge(other.outputs[i]);
    for (const auto& [origin, xpubs] : other.global_xpubs) {
        // If the origin is already here, its set is extended and not kept as it is, which is what
        // MergeMissing would do. Origin O with {A} here and {B} in `other` ends with {A, B}.
        auto [it, inserted] = global_xpubs.try_emplace(origin, xpubs);
        if (!inserted) it->second.insert(xpubs.begin(), xpubs.end());
    }
    MergeMissing(proprietary, other.proprietary);
    MergeMissing(unknown, other.unknown);
    return true;
}

// Reads the magic, the global map, then one map per transaction input and one per output. Records
// are appended, so the object must start out empty: records already in `inputs` would spoil the
// index and the count tests below.
void PartiallySignedTransaction::Unserialize(DataStream& s)
{
    unsigned char magic[sizeof(PSBT_MAGIC)];
    s >> magic;
    if (std::memcmp(magic, PSBT_MAGIC, sizeof(magic)) != 0) throw StreamFailure("Invalid PSBT magic bytes");

    std::set<Bytes> seen;
    // `global_xpubs` is grouped by origin and would not show the same xpub under two different
    // origins. This flat set makes an xpub unique across the whole map.
    PSBTXpubSet xpubs_seen;
    Bytes key;
    uint64_t type{0};
    // Needed because the loop can end in two ways, at the separator or at the end of the stream,
    // and reading goes on after it. The input and output readers simply return instead.
    bool found_separator = false;
    while (!s.empty()) {
        if (!ReadMapKey(s, key, type)) {
            found_separator = true;
            break;
        }
        switch (type) {
        case PSBT_GLOBAL_UNSIGNED_TX: {
            CheckSingleKey(seen, key, "Duplicate Key, unsigned tx already provided",
                           "Global unsigned tx key is more than one byte type");
            CMutableTransaction mtx;
            ReadFramedTransaction(s, mtx, /*allow_witness=*/false);
            // Signatures belong in the input maps, so the transaction itself must carry none. Its
            // txid then stays the same while signatures are gathered, and Merge relies on that to
            // recognize the same payment.
            for (const CTxIn& txin : mtx.vin) {
                if (!txin.scriptSig.empty() || !txin.scriptWitness.IsNull()) {
                    throw StreamFailure("Unsigned tx does not have empty scriptSigs and scriptWitnesses.");
                }
            }
            tx = std::move(mtx);
            break;
        }
        case PSBT_GLOBAL_XPUB: {
            // The key is the type byte plus the prefixed form of the extended key, which the
            // fixed-size span below takes from offset 1.
            if (key.size() != ExtendedPublicKey::PREFIXED_SIZE + 1) {
                throw StreamFailure("Size of key was not the expected size for the type global xpub");
            }
            ExtendedPublicKey xpub;
            xpub.ParseWithPrefix(std::span<const unsigned char, ExtendedPublicKey::PREFIXED_SIZE>{key.data() + 1,
                                                                                                ExtendedPublicKey::PREFIXED_SIZE});
            if (!xpub.pubkey.IsValid()) throw StreamFailure("Invalid pubkey");
            if (!xpubs_seen.insert(xpub).second) throw StreamFailure("Duplicate key, global xpub already provided");
            KeyOrigin origin = ReadKeyOrigin(s);
            // Several extended keys may share one origin, so each is added to the set of its
            // origin.
            global_xpubs[std::move(origin)].insert(xpub);
            break;
        }
        case PSBT_GLOBAL_VERSION: {
            CheckSingleKey(seen, key, "Duplicate Key, version already provided",
                           "Global version key is more than one byte type");
            uint32_t version;
            ReadSizedValue(s, version);
            if (version > PSBT_HIGHEST_VERSION) throw StreamFailure("Unsupported version number");
            psbt_version = version;
            break;
        }
        case PSBT_GLOBAL_PROPRIETARY:
            ReadProprietary(s, key, proprietary);
            break;
        default:
            ReadUnknown(s, std::move(key), unknown);
            break;
        }
    }
    if (!found_separator) throw StreamFailure("Separator is missing at the end of the global map");
    // The transaction is needed from here on, as its input and output counts say how many maps
    // follow.
    if (!tx) throw StreamFailure("No unsigned transaction was provided");

    size_t i = 0;
    // The stream holds no count of its maps. If a transaction has three inputs and the bytes end
    // after two maps, the loop stops with two records and the count test below reports it.
    while (!s.empty() && i < tx->vin.size()) {
        PSBTInputData& input = inputs.emplace_back();
        input.Unserialize(s);
        if (input.non_witness_utxo) {
            const COutPoint& prevout = tx->vin[i].prevout;
            // A full previous transaction is checked as soon as its map is read: it must hash to
            // the outpoint's txid and must have the output that the outpoint names.
            if (input.non_witness_utxo->GetHash() != prevout.hash) {
                throw StreamFailure("Non-witness UTXO does not match outpoint hash");
            }
            if (prevout.n >= input.non_witness_utxo->vout.size()) {
                throw StreamFailure("Input specifies output index that does not exist");
            }
        }
        ++i;
    }
    if (inputs.size() != tx->vin.size()) {
        throw StreamFailure("Inputs provided does not match the number of inputs in transaction.");
    }

    i = 0;
    // Reading stops after the last output map. Bytes beyond it stay in the stream, where
    // DecodeRawPsbt finds them and reports extra data.
    while (!s.empty() && i < tx->vout.size()) {
        outputs.emplace_back().Unserialize(s);
        ++i;
    }
    if (outputs.size() != tx->vout.size()) {
        throw StreamFailure("Outputs provided does not match the number of outputs in transaction.");
    }
}

// Writes what Unserialize reads: magic, global map, input maps, output maps. `tx` must be set, or
// Assert ends the process.
void PartiallySignedTransaction::Serialize(DataStream& s) const
{
    s << std::span{PSBT_MAGIC};

    WriteKey(s, PSBT_GLOBAL_UNSIGNED_TX);
    WriteTransactionNoWitness(s, *Assert(tx));

    // The format has one record per extended key, so an origin shared by several keys is written
    // once for each of them.
    for (const auto& [origin, xpubs] : global_xpubs) {
        for (const ExtendedPublicKey& xpub : xpubs) {
            unsigned char key_data[ExtendedPublicKey::PREFIXED_SIZE];
            xpub.SerializeWithPrefix(key_data);
            WriteKey(s, PSBT_GLOBAL_XPUB, key_data);
            WriteKeyOriginValue(s, origin);
        }
    }
    // Version 0 is the default and is left out. A PSBT that was read with an explicit version 0 is
    // therefore written without the record.
    if (GetFormatVersion() != 0) {
        WriteKey(s, PSBT_GLOBAL_VERSION);
        WriteSizedValue(s, GetFormatVersion());
    }
    WriteProprietary(s, proprietary);
    WriteUnknown(s, unknown);
    s << PSBT_SEPARATOR;

    // The maps follow in transaction order with no count and no index. Each list must be as long
    // as its list in the transaction, or the reader would assign maps wrongly or fail.
    for (const PSBTInputData& input : inputs) input.Serialize(s);
    for (const PSBTOutputData& output : outputs) output.Serialize(s);
}

// Operations.

std::string PsbtRoleName(PSBTRole role)
{
    switch (role) {
    case PSBTRole::CREATOR: return "creator";
    case PSBTRole::UPDATER: return "updater";
    case PSBTRole::SIGNER: return "signer";
    case PSBTRole::FINALIZER: return "finalizer";
    case PSBTRole::EXTRACTOR: return "extractor";
    }
    // Each listed role returns above, so only a value that is none of them gets here.
    ASSERT_UNREACHABLE();
}

bool IsPsbtInputFinalized(const PSBTInputData& input)
{
    // Either final field is enough: an input may need just a scriptSig, just a witness, or both.
    // Serialize uses the same condition to leave out the signing data.
    return !input.final_scriptSig.empty() || !input.final_scriptwitness.IsNull();
}

size_t CountPsbtUnsignedInputs(const PartiallySignedTransaction& psbt)
{
    return static_cast<size_t>(std::count_if(psbt.inputs.begin(), psbt.inputs.end(),
                                             [](const PSBTInputData& input) { return !IsPsbtInputFinalized(input); }));
}

bool CombinePsbts(PartiallySignedTransaction& out, const std::vector<PartiallySignedTransaction>& psbts)
{
    // The first PSBT is the base, so its values win where records differ. An empty list throws
    // std::out_of_range from at().
    out = psbts.at(0);
    for (size_t i = 1; i < psbts.size(); ++i) {
        // Stops at the first PSBT for another transaction. `out` then holds the merge of those
        // before it and should not be used as a result.
        if (!out.Merge(psbts[i])) return false;
    }
    return true;
}

// Parses a whole PSBT and turns exceptions into a false result with a text in `error`. On failure
// `psbt` may be partly filled; on success `error` is left alone.
bool DecodeRawPsbt(PartiallySignedTransaction& psbt, std::span<const std::byte> tx_data, std::string& error)
{
    DataStream stream{tx_data};
    try {
        psbt.Unserialize(stream);
        if (!stream.empty()) {
            error = "extra data after PSBT";
            return false;
        }
    } catch (const StreamFailure& e) {
        // Shown as the standard stream exception shows itself: the message, then its error code.
        error = std::string{e.what()} + ": iostream error";
        return false;
    } catch (const std::exception& e) {
        // Errors of other kinds, such as std::bad_alloc, show their own message without the stream
        // suffix.
        error = e.what();
        return false;
    }
    return true;
}

bool DecodeRawPsbt(PartiallySignedTransaction& psbt, std::span<const unsigned char> tx_data, std::string& error)
{
    // Viewing the data as std::byte selects the overload above, which does the work.
    return DecodeRawPsbt(psbt, std::as_bytes(tx_data), error);
}

bool DecodePsbtBase64(PartiallySignedTransaction& psbt, std::string_view base64_tx, std::string& error)
{
    std::optional<std::vector<unsigned char>> tx_data = Base64Decode(base64_tx);
    if (!tx_data) {
        error = "invalid base64";
        return false;
    }
    // The result is held in a variable so that the wipe below runs after a failed parse as well as
    // after a good one.
    const bool ok = DecodeRawPsbt(psbt, std::span<const unsigned char>{*tx_data}, error);
    // The decoded bytes may hold keys' origins and signatures of a private transaction.
    WipeMemory(tx_data->data(), tx_data->size());
    return ok;
}
