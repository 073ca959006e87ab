// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_ADDRESSTYPE_H
#define VESSARO_ADDRESSTYPE_H

#include <pubkey.h>
#include <script/script.h>
#include <uint256.h>

#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

/**
 * What an output script pays to, in the form that addresses, the address book, key lookup and
 * message signing work with. Every alternative is a value type, ordered, so destinations can key
 * maps and sets.
 */

/** An output script without an address (or the empty script): the script itself. */
class CNoDestination
{
public:
    CNoDestination() = default;
    explicit CNoDestination(CScript script) : m_script{std::move(script)} {}

    const CScript& GetScript() const { return m_script; }

    friend bool operator==(const CNoDestination& a, const CNoDestination& b) { return a.m_script == b.m_script; }
    friend bool operator<(const CNoDestination& a, const CNoDestination& b) { return a.m_script < b.m_script; }

private:
    CScript m_script;
};

/** A bare public key output. It has no address of its own. */
class PubKeyDestination
{
public:
    explicit PubKeyDestination(const CPubKey& pubkey) : m_pubkey{pubkey} {}

    const CPubKey& GetPubKey() const { return m_pubkey; }

    friend bool operator==(const PubKeyDestination& a, const PubKeyDestination& b) { return a.m_pubkey == b.m_pubkey; }
    friend bool operator<(const PubKeyDestination& a, const PubKeyDestination& b) { return a.m_pubkey < b.m_pubkey; }

private:
    CPubKey m_pubkey;
};

/** HASH160 of a serialized public key (33 or 65 bytes, so both forms of one key differ). */
class PKHash : public Blob160
{
public:
    PKHash() = default;
    explicit PKHash(const Blob160& hash) : Blob160{hash} {}
    explicit PKHash(const CKeyID& id) : Blob160{id} {}
    explicit PKHash(const CPubKey& pubkey);
};

/** The key id behind a key-hash destination. */
CKeyID ToKeyID(const PKHash& key_hash);

/** HASH160 of a redeem script. */
class ScriptHash : public Blob160
{
public:
    ScriptHash() = default;
    explicit ScriptHash(const Blob160& hash) : Blob160{hash} {}
    explicit ScriptHash(const ScriptId& id) : Blob160{id} {}
    explicit ScriptHash(const CScript& script);
};

/** The script id behind a script-hash destination. */
ScriptId ToScriptId(const ScriptHash& script_hash);

/** Single SHA-256 of a witness script. */
class WitnessV0ScriptHash : public uint256
{
public:
    WitnessV0ScriptHash() = default;
    explicit WitnessV0ScriptHash(const uint256& hash) : uint256{hash} {}
    explicit WitnessV0ScriptHash(const CScript& script);
};

/** HASH160 of a compressed public key, paid through witness version 0. */
class WitnessV0KeyHash : public Blob160
{
public:
    WitnessV0KeyHash() = default;
    explicit WitnessV0KeyHash(const Blob160& hash) : Blob160{hash} {}
    explicit WitnessV0KeyHash(const CKeyID& id) : Blob160{id} {}
    explicit WitnessV0KeyHash(const PKHash& key_hash) : Blob160{key_hash} {}
};

/** The key id behind a witness key-hash destination. */
CKeyID ToKeyID(const WitnessV0KeyHash& key_hash);

/** The x-only output key of a taproot output. */
class WitnessV1Taproot : public XOnlyPublicKey
{
public:
    WitnessV1Taproot() = default;
    explicit WitnessV1Taproot(const XOnlyPublicKey& output_key) : XOnlyPublicKey{output_key} {}
};

/** A witness program of any version (0..16) and size that no other alternative covers. */
class WitnessUnknown
{
public:
    WitnessUnknown(unsigned int version, std::vector<unsigned char> program)
        : m_version{version}, m_program{std::move(program)}
    {
    }

    unsigned int GetWitnessVersion() const { return m_version; }
    const std::vector<unsigned char>& GetWitnessProgram() const { return m_program; }

    friend bool operator==(const WitnessUnknown& a, const WitnessUnknown& b)
    {
        return a.m_version == b.m_version && a.m_program == b.m_program;
    }
    friend bool operator<(const WitnessUnknown& a, const WitnessUnknown& b)
    {
        if (a.m_version != b.m_version) return a.m_version < b.m_version;
        return a.m_program < b.m_program;
    }

private:
    unsigned int m_version;
    std::vector<unsigned char> m_program;
};

/** The anchor output: witness version 1 with the two-byte program 4e 73 (script 51 02 4e 73). */
class PayToAnchor : public WitnessUnknown
{
public:
    PayToAnchor() : WitnessUnknown{1, {0x4e, 0x73}} {}
};

/**
 * A destination. The alternatives are in a fixed order whose indexes callers rely on:
 * 0 CNoDestination, 1 PubKeyDestination, 2 PKHash, 3 ScriptHash, 4 WitnessV0ScriptHash,
 * 5 WitnessV0KeyHash, 6 WitnessV1Taproot, 7 PayToAnchor, 8 WitnessUnknown.
 * The default value is CNoDestination with the empty script.
 */
using OutputDestination = std::variant<CNoDestination, PubKeyDestination, PKHash, ScriptHash, WitnessV0ScriptHash,
                                       WitnessV0KeyHash, WitnessV1Taproot, PayToAnchor, WitnessUnknown>;

/** Whether a destination has an address: every alternative except CNoDestination and PubKeyDestination. */
bool IsValidDestination(const OutputDestination& dest);

/**
 * Sets `dest` to what the output script pays to and returns whether that is an addressable
 * destination. Scripts without one give CNoDestination holding the script; a bare key gives
 * PubKeyDestination (or CNoDestination when the key bytes are invalid). Never throws.
 */
bool ScriptToDestination(const CScript& script, OutputDestination& dest);

/** The output script that pays to a destination; CNoDestination gives back its script. */
CScript DestinationToScript(const OutputDestination& dest);

#endif // VESSARO_ADDRESSTYPE_H
