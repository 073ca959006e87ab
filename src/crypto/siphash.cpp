#include <crypto/siphash.h>

#include <crypto/common.h>

#include <bit>
#include <cassert>

namespace {

// Initialisation constants of SipHash: "somepseudorandomlygeneratedbytes".
constexpr uint64_t C0 = 0x736f6d6570736575ULL;
constexpr uint64_t C1 = 0x646f72616e646f6dULL;
constexpr uint64_t C2 = 0x6c7967656e657261ULL;
constexpr uint64_t C3 = 0x7465646279746573ULL;

inline void SipRound(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3)
{
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
}

inline void Compress(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3, uint64_t m)
{
    v3 ^= m;
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    v0 ^= m;
}

inline uint64_t Finish(uint64_t v0, uint64_t v1, uint64_t v2, uint64_t v3)
{
    v2 ^= 0xff;
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

} // namespace

SipHasher::SipHasher(uint64_t k0, uint64_t k1)
    : m_v{k0 ^ C0, k1 ^ C1, k0 ^ C2, k1 ^ C3}
{
}

SipHasher& SipHasher::WriteU64(uint64_t data)
{
    uint8_t count = m_count;
    assert(count % 8 == 0);
    Compress(m_v[0], m_v[1], m_v[2], m_v[3], data);
    m_count = static_cast<uint8_t>(count + 8);
    return *this;
}

SipHasher& SipHasher::Write(std::span<const unsigned char> data)
{
    uint64_t v0 = m_v[0], v1 = m_v[1], v2 = m_v[2], v3 = m_v[3];
    uint64_t t = m_tmp;
    const unsigned char* p = data.data();
    size_t size = data.size();
    unsigned fill = m_count % 8;
    m_count = static_cast<uint8_t>(m_count + size);

    if (fill != 0) {
        // Top up the pending word; bytes go in above the ones already there.
        while (size > 0 && fill < 8) {
            t |= uint64_t{*p} << (8 * fill);
            ++p;
            --size;
            ++fill;
        }
        if (fill < 8) {
            m_tmp = t;
            return *this;
        }
        Compress(v0, v1, v2, v3, t);
    }
    while (size >= 8) {
        Compress(v0, v1, v2, v3, ReadLE64(p));
        p += 8;
        size -= 8;
    }
    t = 0;
    for (size_t i = 0; i < size; ++i) {
        t |= uint64_t{p[i]} << (8 * i);
    }

    m_v[0] = v0;
    m_v[1] = v1;
    m_v[2] = v2;
    m_v[3] = v3;
    m_tmp = t;
    return *this;
}

uint64_t SipHasher::Finalize() const
{
    uint64_t v0 = m_v[0], v1 = m_v[1], v2 = m_v[2], v3 = m_v[3];
    Compress(v0, v1, v2, v3, (uint64_t{m_count} << 56) | m_tmp);
    return Finish(v0, v1, v2, v3);
}

uint64_t SipHash256(uint64_t k0, uint64_t k1, std::span<const unsigned char, 32> val)
{
    uint64_t v0 = k0 ^ C0, v1 = k1 ^ C1, v2 = k0 ^ C2, v3 = k1 ^ C3;
    const unsigned char* p = val.data();
    Compress(v0, v1, v2, v3, ReadLE64(p));
    Compress(v0, v1, v2, v3, ReadLE64(p + 8));
    Compress(v0, v1, v2, v3, ReadLE64(p + 16));
    Compress(v0, v1, v2, v3, ReadLE64(p + 24));
    Compress(v0, v1, v2, v3, uint64_t{32} << 56);
    return Finish(v0, v1, v2, v3);
}

uint64_t SipHash256WithU32(uint64_t k0, uint64_t k1, std::span<const unsigned char, 32> val, uint32_t extra)
{
    uint64_t v0 = k0 ^ C0, v1 = k1 ^ C1, v2 = k0 ^ C2, v3 = k1 ^ C3;
    const unsigned char* p = val.data();
    Compress(v0, v1, v2, v3, ReadLE64(p));
    Compress(v0, v1, v2, v3, ReadLE64(p + 8));
    Compress(v0, v1, v2, v3, ReadLE64(p + 16));
    Compress(v0, v1, v2, v3, ReadLE64(p + 24));
    Compress(v0, v1, v2, v3, (uint64_t{36} << 56) | extra);
    return Finish(v0, v1, v2, v3);
}
