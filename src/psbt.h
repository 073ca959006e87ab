// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_PSBT_H
#define VESSARO_PSBT_H

#include <primitives/transaction.h>
#include <pubkey.h>
#include <script/keyorigin.h>
#include <script/script.h>
#include <script/taproot.h>
#include <streams.h>
#include <uint256.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

/*
 * Partially signed transactions (BIP 174, version 0, with the taproot fields of BIP 371).
 *
 * On the wire a PSBT is the magic, a global map, one input map per transaction input and one output
 * map per output. Every map is a sequence of key-value records ended by a zero-length key. Readers
 * raise StreamFailure with a fixed text for every format error and leave the record partly filled;
 * DecodeRawPsbt and DecodePsbtBase64 turn that into an error text.
 */

/** "psbt" followed by 0xFF. */
inline constexpr unsigned char PSBT_MAGIC[5] = {'p', 's', 'b', 't', 0xff};

// Global key types.
inline constexpr uint8_t PSBT_GLOBAL_UNSIGNED_TX = 0x00;
inline constexpr uint8_t PSBT_GLOBAL_XPUB = 0x01;
inline constexpr uint8_t PSBT_GLOBAL_VERSION = 0xFB;
inline constexpr uint8_t PSBT_GLOBAL_PROPRIETARY = 0xFC;

// Input key types.
inline constexpr uint8_t PSBT_IN_NON_WITNESS_UTXO = 0x00;
inline constexpr uint8_t PSBT_IN_WITNESS_UTXO = 0x01;
inline constexpr uint8_t PSBT_IN_PARTIAL_SIG = 0x02;
inline constexpr uint8_t PSBT_IN_SIGHASH_TYPE = 0x03;
inline constexpr uint8_t PSBT_IN_REDEEM_SCRIPT = 0x04;
inline constexpr uint8_t PSBT_IN_WITNESS_SCRIPT = 0x05;
inline constexpr uint8_t PSBT_IN_BIP32_DERIVATION = 0x06;
inline constexpr uint8_t PSBT_IN_FINAL_SCRIPTSIG = 0x07;
inline constexpr uint8_t PSBT_IN_FINAL_SCRIPTWITNESS = 0x08;
inline constexpr uint8_t PSBT_IN_RIPEMD160 = 0x0A;
inline constexpr uint8_t PSBT_IN_SHA256 = 0x0B;
inline constexpr uint8_t PSBT_IN_HASH160 = 0x0C;
inline constexpr uint8_t PSBT_IN_HASH256 = 0x0D;
inline constexpr uint8_t PSBT_IN_TAP_KEY_SIG = 0x13;
inline constexpr uint8_t PSBT_IN_TAP_SCRIPT_SIG = 0x14;
inline constexpr uint8_t PSBT_IN_TAP_LEAF_SCRIPT = 0x15;
inline constexpr uint8_t PSBT_IN_TAP_BIP32_DERIVATION = 0x16;
inline constexpr uint8_t PSBT_IN_TAP_INTERNAL_KEY = 0x17;
inline constexpr uint8_t PSBT_IN_TAP_MERKLE_ROOT = 0x18;
inline constexpr uint8_t PSBT_IN_PROPRIETARY = 0xFC;

// Output key types.
inline constexpr uint8_t PSBT_OUT_REDEEM_SCRIPT = 0x00;
inline constexpr uint8_t PSBT_OUT_WITNESS_SCRIPT = 0x01;
inline constexpr uint8_t PSBT_OUT_BIP32_DERIVATION = 0x02;
inline constexpr uint8_t PSBT_OUT_TAP_INTERNAL_KEY = 0x05;
inline constexpr uint8_t PSBT_OUT_TAP_TREE = 0x06;
inline constexpr uint8_t PSBT_OUT_TAP_BIP32_DERIVATION = 0x07;
inline constexpr uint8_t PSBT_OUT_PROPRIETARY = 0xFC;

/** The zero-length key that ends every map. */
inline constexpr uint8_t PSBT_SEPARATOR = 0x00;

/** The highest PSBT version this reader accepts. */
inline constexpr uint32_t PSBT_HIGHEST_VERSION = 0;

/** The working record of one input's signing (script/sign.h). */
struct SigningData;

/**
 * A proprietary record (key type 0xFC): the identifier and subtype parsed from the key, the whole key
 * bytes (type included) and the value. Entries are equal, and ordered, by their key bytes alone.
 */
struct PsbtProprietaryEntry {
    uint64_t subtype{0};
    std::vector<unsigned char> identifier;
    std::vector<unsigned char> key;
    std::vector<unsigned char> value;

    friend bool operator==(const PsbtProprietaryEntry& a, const PsbtProprietaryEntry& b) { return a.key == b.key; }
    friend bool operator<(const PsbtProprietaryEntry& a, const PsbtProprietaryEntry& b) { return a.key < b.key; }
};

/**
 * The extended public keys that share one origin. Keys that differ only in version, depth, parent
 * fingerprint or child index are one entry.
 */
using PSBTXpubSet = std::set<ExtendedPublicKey>;

/** One input of a PSBT: what signers, finalizers and analysers need to spend it. */
struct PSBTInputData {
    CTransactionRef non_witness_utxo;
    CTxOut witness_utxo; //!< absent when null (amount -1)
    CScript redeem_script;
    CScript witness_script;
    CScript final_scriptSig;
    WitnessStack final_scriptwitness;
    std::map<CPubKey, KeyOrigin> bip32_derivs;
    /** ECDSA signatures by the id of the signing key: (public key, signature with hash-type byte). */
    std::map<CKeyID, std::pair<CPubKey, std::vector<unsigned char>>> partial_signatures;
    std::map<Blob160, std::vector<unsigned char>> ripemd160_preimages;
    std::map<uint256, std::vector<unsigned char>> sha256_preimages;
    std::map<Blob160, std::vector<unsigned char>> hash160_preimages;
    std::map<uint256, std::vector<unsigned char>> hash256_preimages;
    std::vector<unsigned char> taproot_key_path_sig;
    /** Script-path signatures by (x-only key, leaf hash). */
    std::map<std::pair<XOnlyPublicKey, uint256>, std::vector<unsigned char>> taproot_script_path_sigs;
    /** Leaf scripts by (script bytes, leaf version), each with the control blocks that prove it. */
    std::map<std::pair<std::vector<unsigned char>, int>, TaprootControlBlocks> taproot_scripts;
    /** Origins of x-only keys and the leaf hashes they appear in. */
    std::map<XOnlyPublicKey, std::pair<std::set<uint256>, KeyOrigin>> taproot_bip32_derivs;
    XOnlyPublicKey taproot_internal_key; //!< absent when all zero
    uint256 taproot_merkle_root;         //!< absent when all zero
    std::map<std::vector<unsigned char>, std::vector<unsigned char>> unknown;
    std::set<PsbtProprietaryEntry> proprietary;
    std::optional<int> sighash;

    /** No previous output data, signatures, origins, scripts or unknown records. */
    bool IsNull() const;

    /** Adds what only `other` holds; never replaces a value this record has. */
    void Merge(const PSBTInputData& other);

    /** Copies the record into signing data: final scripts when present, else what signing needs. */
    void FillSigningData(SigningData& sigdata) const;
    /** Stores signing data into the record: final scripts when complete, else what was gathered. */
    void FromSigningData(const SigningData& sigdata);

    /** Reads one input map, separator included, into a freshly constructed record. */
    void Unserialize(DataStream& s);
    /** Writes the record as one input map ending with the separator. */
    void Serialize(DataStream& s) const;
};

/** One leaf of an output's taproot tree: depth, leaf version, script. */
using PSBTTaprootLeaf = std::tuple<uint8_t, uint8_t, std::vector<unsigned char>>;

/** One output of a PSBT: what a wallet needs to recognise and later spend it. */
struct PSBTOutputData {
    CScript redeem_script;
    CScript witness_script;
    std::map<CPubKey, KeyOrigin> bip32_derivs;
    XOnlyPublicKey taproot_internal_key; //!< absent when all zero
    /** The leaves of the script tree in depth-first order, left to right. */
    std::vector<PSBTTaprootLeaf> taproot_tree;
    std::map<XOnlyPublicKey, std::pair<std::set<uint256>, KeyOrigin>> taproot_bip32_derivs;
    std::map<std::vector<unsigned char>, std::vector<unsigned char>> unknown;
    std::set<PsbtProprietaryEntry> proprietary;

    /** No scripts, origins or unknown records. */
    bool IsNull() const;

    /** Adds what only `other` holds; never replaces a value this record has. */
    void Merge(const PSBTOutputData& other);

    /** Copies the record's scripts, key origins and taproot tree into signing data. */
    void FillSigningData(SigningData& sigdata) const;
    /** Stores scripts, key origins and taproot data of the signing data into the record. */
    void FromSigningData(const SigningData& sigdata);

    /** Reads one output map, separator included, into a freshly constructed record. */
    void Unserialize(DataStream& s);
    /** Writes the record as one output map ending with the separator. */
    void Serialize(DataStream& s) const;
};

/** A partially signed transaction. */
struct PartiallySignedTransaction {
    std::optional<CMutableTransaction> tx;
    std::map<KeyOrigin, PSBTXpubSet> global_xpubs;
    std::vector<PSBTInputData> inputs;
    std::vector<PSBTOutputData> outputs;
    std::map<std::vector<unsigned char>, std::vector<unsigned char>> unknown;
    std::optional<uint32_t> psbt_version;
    std::set<PsbtProprietaryEntry> proprietary;

    PartiallySignedTransaction() = default;
    /** A PSBT over a copy of the transaction, with one empty record per input and per output. */
    explicit PartiallySignedTransaction(const CMutableTransaction& tx_in);

    /** No transaction, no input or output records, no unknown records. */
    bool IsNull() const;

    /** The declared version, 0 when none was declared. */
    uint32_t GetFormatVersion() const;

    /**
     * Appends the input and a copy of the record, after clearing the record's partial signatures and
     * final script and witness (the caller's record is changed). False, with nothing changed, when an
     * equal input (outpoint, input script, sequence) is already there.
     */
    bool AddInput(const CTxIn& txin, PSBTInputData& psbtin);
    /** AddInput without the search for an equal input, for callers that keep their own index of inputs. */
    void AppendInput(const CTxIn& txin, PSBTInputData& psbtin);
    /** Appends the output and a copy of the record. Always true. */
    bool AddOutput(const CTxOut& txout, const PSBTOutputData& psbtout);

    /**
     * The output spent by input `input_index` (which must exist): from the previous transaction when
     * there is one (false when it does not match the outpoint), else from the witness output.
     */
    bool GetSpentOutput(CTxOut& utxo, unsigned int input_index) const;

    /**
     * Adds what only `other` holds, record by record. False, with nothing changed, when the unsigned
     * transactions differ (by txid).
     */
    bool Merge(const PartiallySignedTransaction& other);

    /** Reads a whole PSBT; bytes after the last output map stay in the stream. */
    void Unserialize(DataStream& s);
    /** Writes the whole PSBT; `tx` must be present. */
    void Serialize(DataStream& s) const;
};

/** The roles of BIP 174, in the order a PSBT passes through them. */
enum class PSBTRole {
    CREATOR,
    UPDATER,
    SIGNER,
    FINALIZER,
    EXTRACTOR,
};

/** The lower-case name of a role. */
std::string PsbtRoleName(PSBTRole role);

/** Whether the input holds a final input script or a final witness. */
bool IsPsbtInputFinalized(const PSBTInputData& input);

/** The number of inputs with neither final input script nor final witness. */
size_t CountPsbtUnsignedInputs(const PartiallySignedTransaction& psbt);

/**
 * Merges the PSBTs, which must not be an empty list, into a copy of the first. False at the first
 * one whose unsigned transaction differs; `out` then holds the merge of those before it.
 */
bool CombinePsbts(PartiallySignedTransaction& out, const std::vector<PartiallySignedTransaction>& psbts);

/**
 * Decodes a PSBT from bytes. On failure returns false with the error text: the reader's message
 * followed by ": iostream error", or "extra data after PSBT"; `psbt` must then not be used.
 */
[[nodiscard]] bool DecodeRawPsbt(PartiallySignedTransaction& psbt, std::span<const std::byte> tx_data, std::string& error);
[[nodiscard]] bool DecodeRawPsbt(PartiallySignedTransaction& psbt, std::span<const unsigned char> tx_data, std::string& error);

/** Decodes a PSBT from standard base64 text; "invalid base64" when the text is not base64. */
[[nodiscard]] bool DecodePsbtBase64(PartiallySignedTransaction& psbt, std::string_view base64_tx, std::string& error);

// The pieces of the record format that the three map readers and writers share.

/**
 * Reads a compact size L and then the object, and fails with "Size of value was not the stated size"
 * unless exactly L bytes were consumed.
 */
template <typename T>
void ReadSizedValue(DataStream& s, T& obj)
{
    const uint64_t expected = ReadCompactSize(s);
    const size_t before = s.size();
    s >> obj;
    if (before - s.size() != expected) throw StreamFailure("Size of value was not the stated size");
}

/** Writes the object's encoded size as a compact size, then the object. */
template <typename T>
void WriteSizedValue(DataStream& s, const T& obj)
{
    PutCompactSize(s, GetSerializeSize(obj));
    s << obj;
}

/** Reads a key-origin value: a compact-size length (a non-zero multiple of 4), fingerprint, path. */
KeyOrigin ReadKeyOrigin(DataStream& s);
/** Writes a key-origin value: its length, the fingerprint, each path index little-endian. */
void WriteKeyOriginValue(DataStream& s, const KeyOrigin& origin);

/**
 * Reads the value of a record keyed by a public key (a BIP 32 derivation) into the map; `key` is the
 * whole key, type byte included.
 */
void ReadPsbtKeyPath(DataStream& s, std::span<const unsigned char> key, std::map<CPubKey, KeyOrigin>& derivs);
/** Writes every entry of the map as one record of the given key type. */
void SerializeKeyPathMap(DataStream& s, const std::map<CPubKey, KeyOrigin>& derivs, uint8_t type);

/**
 * Reads a transaction in the form without witness data, or, when `allow_witness`, in either form.
 * Counts and lengths are never trusted for allocation ahead of the data.
 */
void ReadMutableTransaction(DataStream& s, CMutableTransaction& tx, bool allow_witness);

#endif // VESSARO_PSBT_H
