// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_HASH_H
#define VESSARO_HASH_H

#include <crypto/sha256.h>
#include <serialize.h>
#include <uint256.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

/**
 * A writing stream that feeds everything written into SHA-256. It yields the double SHA-256 of
 * the bytes (transaction ids, block hashes of version-1 headers, checksums) or the single SHA-256
 * (tagged hashes). Its whole state is a value: a writer that absorbed a common prefix can be copied
 * and each copy continued.
 */
class HashWriter
{
public:
    void write(std::span<const std::byte> src)
    {
        m_ctx.Write(reinterpret_cast<const unsigned char*>(src.data()), src.size());
        m_bytes += src.size();
    }

    template <typename T>
    HashWriter& operator<<(const T& obj)
    {
        Serialize(*this, obj);
        return *this;
    }

    /** SHA-256 of the SHA-256 of everything written. Consumes the state. */
    uint256 DoubleHash()
    {
        uint256 result;
        m_ctx.DoubleFinalize(result.begin());
        return result;
    }

    /** SHA-256 of everything written. Consumes the state. */
    uint256 SingleHash()
    {
        uint256 result;
        m_ctx.Finalize(result.begin());
        return result;
    }

    /**
     * a.SingleHash() and b.SingleHash() at once: the final blocks of the two are compressed in
     * pairs where the processor runs two streams interleaved. Consumes both states.
     */
    static void SingleHashBoth(HashWriter& a, uint256& hash_a, HashWriter& b, uint256& hash_b)
    {
        Sha256Hasher::FinalizeBoth(a.m_ctx, hash_a.begin(), b.m_ctx, hash_b.begin());
    }

    /** The number of bytes written so far. */
    uint64_t BytesWritten() const { return m_bytes; }

private:
    Sha256Hasher m_ctx;
    uint64_t m_bytes{0};
};

/**
 * A reading stream over a source that hashes every byte it reads or skips. The caller compares
 * DoubleHash with a checksum stored after the data; bytes fed in directly with `<<` (such as a
 * block hash that precedes the data) count as well.
 */
template <typename Source>
class HashVerifier
{
public:
    explicit HashVerifier(Source& source) : m_source{source} {}

    void read(std::span<std::byte> dst)
    {
        m_source.read(dst);
        m_hasher.write(dst);
    }

    void ignore(size_t n)
    {
        std::byte buf[1024];
        while (n > 0) {
            const size_t chunk = std::min(n, sizeof(buf));
            read(std::span{buf, chunk});
            n -= chunk;
        }
    }

    template <typename T>
    HashVerifier& operator>>(T&& obj)
    {
        Unserialize(*this, obj);
        return *this;
    }

    /** Feeds a value to the hasher only (not read from the source). */
    template <typename T>
    HashVerifier& operator<<(const T& obj)
    {
        m_hasher << obj;
        return *this;
    }

    template <typename P>
    const P& GetParams() const
    {
        return m_source.template GetParams<P>();
    }

    uint256 DoubleHash() { return m_hasher.DoubleHash(); }

private:
    Source& m_source;
    HashWriter m_hasher;
};

/** A writing stream over a destination that also hashes every byte it writes. */
template <typename Dest>
class ChecksumWriter
{
public:
    explicit ChecksumWriter(Dest& dest) : m_dest{dest} {}

    void write(std::span<const std::byte> src)
    {
        m_dest.write(src);
        m_hasher.write(src);
    }

    template <typename T>
    ChecksumWriter& operator<<(const T& obj)
    {
        Serialize(*this, obj);
        return *this;
    }

    template <typename P>
    const P& GetParams() const
    {
        return m_dest.template GetParams<P>();
    }

    uint256 DoubleHash() { return m_hasher.DoubleHash(); }

private:
    Dest& m_dest;
    HashWriter m_hasher;
};

/**
 * A HashWriter that has absorbed SHA-256(tag) twice (64 bytes): finished with SingleHash it gives
 * the tagged hash SHA-256(SHA-256(tag) || SHA-256(tag) || message) of BIP 340. The tag is used as
 * bytes, without terminator. Writers for fixed tags are built once and copied for each use.
 */
HashWriter MakeTaggedHashWriter(std::string_view tag);

/** The single SHA-256 of the 32 bytes of a blob. */
uint256 Sha256Of256(const uint256& input);

/** Incremental HASH160: RIPEMD-160 of the SHA-256 of the data (key and script identifiers). */
class Hash160Hasher
{
public:
    static constexpr size_t OUTPUT_SIZE = 20;

    Hash160Hasher& Write(std::span<const unsigned char> input)
    {
        m_sha.Write(input.data(), input.size());
        return *this;
    }
    void Finalize(std::span<unsigned char, OUTPUT_SIZE> output);
    Hash160Hasher& Reset()
    {
        m_sha.Reset();
        return *this;
    }

private:
    Sha256Hasher m_sha;
};

/**
 * The child-derivation hash of BIP 32: HMAC-SHA512 keyed with the chain code over the header byte,
 * the 32 data bytes and the child index as 4 big-endian bytes.
 */
void Bip32ChildHash(std::span<const unsigned char, 32> chain_code, uint32_t child, unsigned char header,
                    std::span<const unsigned char, 32> data, std::span<unsigned char, 64> output);

/** 32-bit MurmurHash3 (the x86 32-bit variant) of the bytes with the given seed. */
uint32_t Murmur3Hash32(uint32_t seed, std::span<const unsigned char> data);

#endif // VESSARO_HASH_H
