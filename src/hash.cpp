// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <hash.h>

#include <crypto/common.h>
#include <crypto/hmac_sha512.h>
#include <crypto/ripemd160.h>

#include <bit>

// Chains hash primitives so that each stage's output feeds the next, and adds a separate fast hash
// that is not cryptographic. The SHA-256 based functions pass intermediate digests through local
// buffers and write the last stage straight into the caller's output. Murmur3Hash32 shares no
// state with them and works on 32-bit words.
HashWriter MakeTaggedHashWriter(std::string_view tag)
{
    unsigned char tag_hash[Sha256Hasher::OUTPUT_SIZE];
    Sha256Hasher{}.Write(reinterpret_cast<const unsigned char*>(tag.data()), tag.size()).Finalize(tag_hash);
    HashWriter writer;
    const auto digest = std::as_bytes(std::span{tag_hash});
    writer.write(digest);
    writer.write(digest);
    return writer;
}

uint256 Sha256Of256(const uint256& input)
{
    uint256 result;
    Sha256Hasher{}.Write(input.begin(), uint256::size()).Finalize(result.begin());
    return result;
}

void Hash160Hasher::Finalize(std::span<unsigned char, OUTPUT_SIZE> output)
{
    // Finalizing uses up m_sha, so Reset must come before the object hashes another message.
    unsigned char sha[Sha256Hasher::OUTPUT_SIZE];
    m_sha.Finalize(sha);
    Ripemd160Hasher{}.Write(sha, sizeof(sha)).Finalize(output.data());
}

void Bip32ChildHash(std::span<const unsigned char, 32> chain_code, uint32_t child, unsigned char header,
                    std::span<const unsigned char, 32> data, std::span<unsigned char, 64> output)
{
    unsigned char index[4];
    WriteBE32(index, child);
    HmacSha512 mac{chain_code.data(), chain_code.size()};
    mac.Write(&header, 1);
    mac.Write(data.data(), data.size());
    mac.Write(index, sizeof(index));
    mac.Finalize(output.data());
}

uint32_t Murmur3Hash32(uint32_t seed, std::span<const unsigned char> data)
{
    constexpr uint32_t c1 = 0xcc9e2d51;
    constexpr uint32_t c2 = 0x1b873593;
    uint32_t h1 = seed;
    const size_t nblocks = data.size() / 4;

    for (size_t i = 0; i < nblocks; ++i) {
        uint32_t k1 = ReadLE32(data.data() + 4 * i);
        k1 *= c1;
        k1 = std::rotl(k1, 15);
        k1 *= c2;
        h1 ^= k1;
        h1 = std::rotl(h1, 13);
        h1 = h1 * 5 + 0xe6546b64;
    }

    // With 11 bytes, nblocks is 2, tail is 8 and the size modulo 4 is 3, so bytes 8 to 10 are
    // folded in below, highest first.
    const size_t tail = 4 * nblocks;
    uint32_t k1 = 0;
    switch (data.size() & 3) {
    case 3:
        k1 ^= uint32_t{data[tail + 2]} << 16;
        [[fallthrough]];
    case 2:
        k1 ^= uint32_t{data[tail + 1]} << 8;
        [[fallthrough]];
    case 1:
        k1 ^= data[tail];
        k1 *= c1;
        k1 = std::rotl(k1, 15);
        k1 *= c2;
        h1 ^= k1;
    }

    // Trailing zero bytes leave h1 unchanged in the switch; only the length separates an empty
    // input from a single zero byte.
    h1 ^= static_cast<uint32_t>(data.size());
    h1 ^= h1 >> 16;
    h1 *= 0x85ebca6b;
    h1 ^= h1 >> 13;
    h1 *= 0xc2b2ae35;
    h1 ^= h1 >> 16;
    return h1;
}
