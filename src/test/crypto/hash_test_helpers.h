#ifndef VESSARO_TEST_CRYPTO_HASH_TEST_HELPERS_H
#define VESSARO_TEST_CRYPTO_HASH_TEST_HELPERS_H

#include <crypto/hex_base.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace hash_test {

inline std::vector<unsigned char> Bytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

/**
 * Deterministic test input: byte i is ((i * 151 + 7 + seed * 29) ^ (i >> 8)) mod 256. The
 * expected digests in the tests were computed from the same formula with Python's hashlib.
 */
inline std::vector<unsigned char> Pattern(size_t n, unsigned seed = 0)
{
    std::vector<unsigned char> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>((i * 151 + 7 + seed * 29) ^ (i >> 8));
    return out;
}

/** Hex digest of data with any hasher of the Write(ptr, len) / Finalize(out) shape. */
template <class Hasher>
std::string DigestHex(const std::vector<unsigned char>& data)
{
    unsigned char out[Hasher::OUTPUT_SIZE];
    Hasher().Write(data.data(), data.size()).Finalize(out);
    return HexStrOf(out);
}

/**
 * Hex digest of data written in pieces: the cut points split the input (zero-length pieces
 * allowed). Cuts must be ascending and within the data.
 */
template <class Hasher>
std::string DigestHexSplit(const std::vector<unsigned char>& data, const std::vector<size_t>& cuts)
{
    Hasher h;
    size_t pos = 0;
    for (size_t cut : cuts) {
        h.Write(data.data() + pos, cut - pos);
        pos = cut;
    }
    h.Write(data.data() + pos, data.size() - pos);
    unsigned char out[Hasher::OUTPUT_SIZE];
    h.Finalize(out);
    return HexStrOf(out);
}

} // namespace hash_test

#endif // VESSARO_TEST_CRYPTO_HASH_TEST_HELPERS_H
