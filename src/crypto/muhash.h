#ifndef VESSARO_CRYPTO_MUHASH_H
#define VESSARO_CRYPTO_MUHASH_H

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>

/**
 * A number below 2^3072 with arithmetic modulo the prime p = 2^3072 - 1103717. Values in [p, 2^3072)
 * are accepted as non-reduced representatives.
 */
class Uint3072
{
public:
    static constexpr size_t LIMBS = 48;
    static constexpr size_t BYTE_SIZE = 384;
    /** 2^3072 - p. */
    static constexpr uint64_t MAX_PRIME_DIFF = 1103717;

    /** Limb 0 is the least significant. */
    uint64_t limbs[LIMBS];

    Uint3072() noexcept { SetToOne(); }
    /** From the 384-byte little-endian form. */
    explicit Uint3072(std::span<const unsigned char, BYTE_SIZE> bytes) noexcept;

    void ToBytes(std::span<unsigned char, BYTE_SIZE> out) const noexcept;
    void SetToOne() noexcept;
    /** True exactly when the value is at least p. */
    bool IsOverflow() const noexcept;
    /** Subtracts p modulo 2^3072 (adds 1103717 and drops the carry). */
    void FullReduce() noexcept;
    /** this = this * a mod p; the result is below 2^3072 but not necessarily below p. */
    void Multiply(const Uint3072& a) noexcept;
    /** The inverse modulo p of a value below p (0 maps to 0). */
    Uint3072 GetInverse() const noexcept;
    /** this = this / a mod p; the result is fully reduced. */
    void Divide(const Uint3072& a) noexcept;

    bool operator==(const Uint3072&) const = default;
};

/**
 * A hash of a multiset of byte strings: independent of insertion order, and elements can be removed
 * again. Removals are collected in a denominator, so the one modular inversion happens in Finalize.
 */
class MuHash3072
{
public:
    /** Size of the serialized state: numerator then denominator, 48 little-endian 64-bit limbs each. */
    static constexpr size_t SERIALIZED_SIZE = 2 * Uint3072::BYTE_SIZE;

    /** The empty set. */
    MuHash3072() noexcept = default;
    /** The set of one element. */
    explicit MuHash3072(std::span<const unsigned char> in) noexcept;

    MuHash3072& Insert(std::span<const unsigned char> in) noexcept;
    MuHash3072& Remove(std::span<const unsigned char> in) noexcept;
    /** Union of multisets. */
    MuHash3072& operator*=(const MuHash3072& mul) noexcept;
    /** Difference of multisets. */
    MuHash3072& operator/=(const MuHash3072& div) noexcept;

    /** Writes the 32-byte digest; leaves the state in the equivalent form with denominator 1. */
    void Finalize(std::span<unsigned char, 32> out) noexcept;

    template <typename Blob>
        requires(sizeof(Blob) == 32 && requires(Blob& b) { { b.data() } -> std::convertible_to<unsigned char*>; })
    void Finalize(Blob& out) noexcept
    {
        Finalize(std::span<unsigned char, 32>{out.data(), 32});
    }

    void ToBytes(std::span<unsigned char, SERIALIZED_SIZE> out) const noexcept;
    static MuHash3072 FromBytes(std::span<const unsigned char, SERIALIZED_SIZE> in) noexcept;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        unsigned char buf[SERIALIZED_SIZE];
        ToBytes(buf);
        s.write(std::as_bytes(std::span{buf}));
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        unsigned char buf[SERIALIZED_SIZE];
        s.read(std::as_writable_bytes(std::span{buf}));
        *this = FromBytes(buf);
    }

private:
    /** The number an element stands for: 384 bytes of ChaCha20 keystream keyed with its SHA-256. */
    static Uint3072 ElementFromBytes(std::span<const unsigned char> in) noexcept;

    Uint3072 m_numerator;
    Uint3072 m_denominator;
};

#endif // VESSARO_CRYPTO_MUHASH_H
