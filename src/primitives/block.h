// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_PRIMITIVES_BLOCK_H
#define VESSARO_PRIMITIVES_BLOCK_H

#include <primitives/transaction.h>
#include <serialize.h>
#include <uint256.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

/**
 * The header fields that a block index entry keeps a copy of: every field but the previous-block
 * hash and the committed height, which the entry holds as its parent link and its own height.
 * Header, index entry and the stored index record share this one list, so that a field is added
 * in one place and copied by plain assignment.
 */
struct BlockHeaderFields {
    bool is_v2{false};
    int32_t nVersion{0}; //!< only the low 31 bits are stored or sent
    uint256 hashMerkleRoot;
    uint32_t nTime{0}; //!< the real block time (the time offset already added back)
    uint32_t nBits{0};
    uint32_t nNonce{0};
    // The fields below are carried by version-2 headers only and are zero in version-1 headers.
    uint32_t nonce2{0};
    uint32_t nonce3{0};
    std::array<unsigned char, 16> extranonce{};
    uint8_t header_flags{0};
    uint32_t time_offset{0};
    uint8_t xor_key_mask_clear_bits{0};
    std::array<unsigned char, 16> xor_key{};
    std::array<unsigned char, 32> mm_rhs{};
    uint16_t txcount{0};

    /** These fields alone, e.g. to copy them out of a header or an index entry. */
    BlockHeaderFields& HeaderFields() { return *this; }
    const BlockHeaderFields& HeaderFields() const { return *this; }
};

/**
 * A block header of either version. Version-1 headers are the 80-byte classic header hashed with
 * double SHA-256; version-2 headers (required from the chain's BLAKE2b height on) carry 84 more
 * bytes and are hashed by the BLAKE2b construction of GetHash. On the wire the version is told by
 * bit 31 of the version word, which the stored nVersion never has.
 */
class CBlockHeader : public BlockHeaderFields
{
public:
    static constexpr size_t V1_SIZE = 80;
    static constexpr size_t V2_SIZE = 164;

    /** Header flag bit: time_offset is subtracted from nTime on the wire. */
    static constexpr uint8_t FLAG_TIME_OFFSET = 0x04;
    /** Header flag bits that choose the layout of the final BLAKE2b message. */
    static constexpr uint8_t FLAG_LAYOUT_MASK = 0x03;

    uint256 hashPrevBlock; //!< present in both versions
    uint32_t height{0};

    CBlockHeader() = default;

    void SetNull() { *this = CBlockHeader{}; }

    /** nVersion's low 31 bits with is_v2 as bit 31. */
    uint32_t VersionWord() const { return (static_cast<uint32_t>(nVersion) & 0x7fffffffU) | (is_v2 ? 0x80000000U : 0U); }

    /** The time as sent: nTime less time_offset (wrapping) when the time-offset flag is set. */
    uint32_t WireTime() const
    {
        return (is_v2 && (header_flags & FLAG_TIME_OFFSET)) ? nTime - time_offset : nTime;
    }

    /** Serialized size: 164 bytes for a version-2 header, 80 for a version-1 header. */
    size_t SerializedSize() const { return is_v2 ? V2_SIZE : V1_SIZE; }

    /**
     * Writes the wire form into `out` (room for V2_SIZE bytes) and returns its length. Every
     * header is written in one piece, which keeps streams and hashers off the per-field path.
     */
    size_t WriteWireBytes(std::span<unsigned char, V2_SIZE> out) const;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        std::array<unsigned char, V2_SIZE> buf;
        const size_t len = WriteWireBytes(buf);
        s.write(std::as_bytes(std::span{buf}.first(len)));
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        std::array<unsigned char, V2_SIZE> buf;
        s.read(std::as_writable_bytes(std::span{buf}.first(V1_SIZE)));
        const bool v2 = (buf[3] & 0x80) != 0;
        if (v2) s.read(std::as_writable_bytes(std::span{buf}.subspan(V1_SIZE)));
        ReadWireBytes(std::span<const unsigned char>{buf}.first(v2 ? V2_SIZE : V1_SIZE));
    }

    /**
     * The block hash: the double SHA-256 of the 80 header bytes for a version-1 header, the
     * BLAKE2b construction for a version-2 header. Computed on every call; callers keep it.
     */
    uint256 GetHash() const;

private:
    /** Sets every field from a complete wire form (80 or 164 bytes, as its version word says). */
    void ReadWireBytes(std::span<const unsigned char> in);

    uint256 GetHashV2() const;
};

/** A block: its header and its transactions, the coinbase first. */
class CBlock : public CBlockHeader
{
public:
    std::vector<CTransactionRef> vtx;

    // Results of validation checks already passed by this object; never serialized. Validation
    // sets them through a const reference, hence mutable.
    mutable bool fChecked{false};
    mutable bool m_checked_witness_commitment{false};
    mutable bool m_checked_merkle_root{false};

    CBlock() = default;
    explicit CBlock(const CBlockHeader& header) : CBlockHeader{header} {}

    /** Header and flags cleared, transactions released. */
    void SetNull()
    {
        CBlockHeader::SetNull();
        vtx.clear();
        fChecked = false;
        m_checked_witness_commitment = false;
        m_checked_merkle_root = false;
    }

    /** Header, then the transactions under the stream's TransactionFormat. */
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        CBlockHeader::Serialize(s);
        ::Serialize(s, vtx);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        CBlockHeader::Unserialize(s);
        ::Unserialize(s, vtx);
    }

    std::string ToString() const;
};

#endif // VESSARO_PRIMITIVES_BLOCK_H
