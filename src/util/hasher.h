// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_HASHER_H
#define VESSARO_UTIL_HASHER_H

#include <crypto/siphash.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

/**
 * The two SipHash-2-4 keys of a salted hash functor. Hash tables keyed by data that others choose
 * (scripts, addresses, transaction ids) use keys no one can predict, so that no one can make the
 * entries pile up in one bucket; every functor instance draws its own.
 */
class SipSalt
{
public:
    /** Two keys no one can predict (see RandomSaltWord). */
    SipSalt();
    /** Fixed keys, for tables that must behave the same on every run. */
    SipSalt(uint64_t k0, uint64_t k1) noexcept : m_k0{k0}, m_k1{k1} {}

protected:
    size_t HashBytes(std::span<const unsigned char> bytes) const noexcept
    {
        return static_cast<size_t>(SipHasher(m_k0, m_k1).Write(bytes).Finalize());
    }

    uint64_t m_k0;
    uint64_t m_k1;
};

/** SipHash-2-4 of a byte vector under the functor's keys. */
class ByteVectorSaltedHasher : public SipSalt
{
public:
    using SipSalt::SipSalt;

    size_t operator()(const std::vector<unsigned char>& input) const noexcept { return HashBytes(input); }
};

/** A container of bytes: scripts, key ids, byte vectors and arrays. */
template <typename T>
concept SaltedHashableBytes = requires(const T& t) {
    { t.data() } -> std::convertible_to<const unsigned char*>;
    { t.size() } -> std::convertible_to<size_t>;
};

/** SipHash-2-4 of the bytes of any byte container under the functor's keys. */
class SipSaltedHasher : public SipSalt
{
public:
    using SipSalt::SipSalt;

    template <SaltedHashableBytes T>
    size_t operator()(const T& input) const noexcept
    {
        return HashBytes({input.data(), static_cast<size_t>(input.size())});
    }
};

/**
 * SipHash-2-4 of a 256-bit transaction id (txid, wtxid or plain hash) under keys drawn per
 * instance: each hash index of the pool and each holding area of disconnected transactions has
 * its own keys.
 */
class TxidSaltedHasher : public SipSaltedHasher
{
public:
    /** The same value as hashing the id's bytes; the fixed-length form skips the incremental
     *  hasher's byte buffering, on every pool lookup. */
    template <SipHashBlob256 T>
    size_t operator()(const T& id) const noexcept
    {
        return static_cast<size_t>(SipHash256(m_k0, m_k1, id));
    }
};

#endif // VESSARO_UTIL_HASHER_H
