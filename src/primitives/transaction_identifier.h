// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_PRIMITIVES_TRANSACTION_IDENTIFIER_H
#define VESSARO_PRIMITIVES_TRANSACTION_IDENTIFIER_H

#include <uint256.h>

#include <compare>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

/**
 * A 32-byte transaction identifier with a type of its own, so that a txid (hash of the
 * serialization without witness data) is never mixed up with a wtxid (hash with witness data)
 * or with any other hash. Conversions from and to a plain uint256 are explicit.
 */
template <bool has_witness>
class transaction_identifier
{
    uint256 m_wrapped;

    constexpr explicit transaction_identifier(const uint256& wrapped) : m_wrapped{wrapped} {}

public:
    constexpr transaction_identifier() = default;

    /** Wraps a hash that is known to be an identifier of this kind. */
    static constexpr transaction_identifier FromUint256(const uint256& id) { return transaction_identifier{id}; }
    constexpr const uint256& ToUint256() const { return m_wrapped; }

    constexpr bool IsNull() const { return m_wrapped.IsNull(); }
    constexpr void SetNull() { m_wrapped.SetNull(); }

    /** Hexadecimal text, most significant byte first (the stored bytes reversed). */
    std::string GetHex() const { return m_wrapped.GetHex(); }
    std::string ToString() const { return m_wrapped.ToString(); }

    constexpr const unsigned char* data() const { return m_wrapped.data(); }
    constexpr const unsigned char* begin() const { return m_wrapped.begin(); }
    constexpr const unsigned char* end() const { return m_wrapped.end(); }
    static constexpr size_t size() { return uint256::size(); }

    /** Equality and order of the stored bytes from byte 0 up (not the numeric order). */
    friend bool operator==(const transaction_identifier&, const transaction_identifier&) = default;
    friend std::strong_ordering operator<=>(const transaction_identifier& a, const transaction_identifier& b)
    {
        return a.m_wrapped <=> b.m_wrapped;
    }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        m_wrapped.Serialize(s);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        m_wrapped.Unserialize(s);
    }
};

/** Double SHA-256 of a transaction's serialization without witness data. */
using Txid = transaction_identifier<false>;
/** Double SHA-256 of a transaction's serialization with witness data (equals the txid without it). */
using Wtxid = transaction_identifier<true>;

/** A transaction named either by its txid or by its wtxid. */
class GenTxid
{
    bool m_is_wtxid;
    uint256 m_hash;

    GenTxid(bool is_wtxid, const uint256& hash) : m_is_wtxid{is_wtxid}, m_hash{hash} {}

public:
    static GenTxid Txid(const uint256& hash) { return GenTxid{false, hash}; }
    static GenTxid Wtxid(const uint256& hash) { return GenTxid{true, hash}; }

    bool IsWtxid() const { return m_is_wtxid; }
    const uint256& GetHash() const { return m_hash; }

    friend bool operator==(const GenTxid& a, const GenTxid& b) = default;
    friend std::strong_ordering operator<=>(const GenTxid& a, const GenTxid& b)
    {
        if (a.m_is_wtxid != b.m_is_wtxid) return a.m_is_wtxid <=> b.m_is_wtxid;
        return a.m_hash <=> b.m_hash;
    }
};

#endif // VESSARO_PRIMITIVES_TRANSACTION_IDENTIFIER_H
