#include <crypto/sha3.h>

#include <crypto/common.h>

#include <array>
#include <bit>
#include <cassert>
#include <cstring>

namespace {

/** Round constants, from the degree-8 LFSR rc(t) of FIPS 202. */
constexpr std::array<uint64_t, 24> ROUND_CONSTANTS = [] {
    std::array<uint64_t, 24> rc{};
    uint8_t lfsr = 1; // x^8 + x^6 + x^5 + x^4 + 1, one output bit per step
    auto next_bit = [&lfsr] {
        const bool bit = lfsr & 1;
        lfsr = (lfsr & 0x80) ? static_cast<uint8_t>((lfsr << 1) ^ 0x71) : static_cast<uint8_t>(lfsr << 1);
        return bit;
    };
    for (int round = 0; round < 24; ++round) {
        for (int j = 0; j <= 6; ++j) {
            if (next_bit()) rc[round] |= uint64_t{1} << ((1 << j) - 1);
        }
    }
    return rc;
}();

/** Rotation offsets of rho, walking (x, y) -> (y, 2x + 3y) from (1, 0). */
constexpr std::array<int, 25> RHO_OFFSETS = [] {
    std::array<int, 25> r{};
    int x = 1, y = 0;
    for (int t = 0; t < 24; ++t) {
        r[x + 5 * y] = ((t + 1) * (t + 2) / 2) % 64;
        const int nx = y, ny = (2 * x + 3 * y) % 5;
        x = nx;
        y = ny;
    }
    return r;
}();

/** The Keccak-f[1600] permutation (24 rounds) on 25 lanes, lane (x, y) at index x + 5 y. */
void KeccakF1600(uint64_t (&st)[25])
{
    for (int round = 0; round < 24; ++round) {
        // theta
        uint64_t c[5], d[5];
        for (int x = 0; x < 5; ++x) c[x] = st[x] ^ st[x + 5] ^ st[x + 10] ^ st[x + 15] ^ st[x + 20];
        for (int x = 0; x < 5; ++x) d[x] = c[(x + 4) % 5] ^ std::rotl(c[(x + 1) % 5], 1);
        for (int i = 0; i < 25; ++i) st[i] ^= d[i % 5];
        // rho and pi: lane (x, y) moves to (y, 2x + 3y)
        uint64_t b[25];
        for (int x = 0; x < 5; ++x) {
            for (int y = 0; y < 5; ++y) {
                b[y + 5 * ((2 * x + 3 * y) % 5)] = std::rotl(st[x + 5 * y], RHO_OFFSETS[x + 5 * y]);
            }
        }
        // chi
        for (int y = 0; y < 25; y += 5) {
            for (int x = 0; x < 5; ++x) st[y + x] = b[y + x] ^ (~b[y + (x + 1) % 5] & b[y + (x + 2) % 5]);
        }
        // iota
        st[0] ^= ROUND_CONSTANTS[round];
    }
}

} // namespace

Sha3_256Hasher& Sha3_256Hasher::Write(std::span<const unsigned char> data)
{
    if (m_bufsize && data.size() >= sizeof(m_buffer) - m_bufsize) {
        // Complete the pending lane.
        const size_t fill = sizeof(m_buffer) - m_bufsize;
        std::memcpy(m_buffer + m_bufsize, data.data(), fill);
        data = data.subspan(fill);
        m_state[m_pos++] ^= ReadLE64(m_buffer);
        m_bufsize = 0;
        if (m_pos == RATE_LANES) {
            KeccakF1600(m_state);
            m_pos = 0;
        }
    }
    while (data.size() >= 8) {
        m_state[m_pos++] ^= ReadLE64(data.data());
        data = data.subspan(8);
        if (m_pos == RATE_LANES) {
            KeccakF1600(m_state);
            m_pos = 0;
        }
    }
    if (!data.empty()) {
        std::memcpy(m_buffer + m_bufsize, data.data(), data.size());
        m_bufsize += static_cast<unsigned>(data.size());
    }
    return *this;
}

Sha3_256Hasher& Sha3_256Hasher::Finalize(std::span<unsigned char> output)
{
    assert(output.size() == OUTPUT_SIZE);
    // Domain bits 01 then the first 1 of pad10*1, in the byte after the message...
    std::memset(m_buffer + m_bufsize, 0, sizeof(m_buffer) - m_bufsize);
    m_buffer[m_bufsize] ^= 0x06;
    m_state[m_pos] ^= ReadLE64(m_buffer);
    // ...and the final 1 in the last bit of the rate.
    m_state[RATE_LANES - 1] ^= uint64_t{1} << 63;
    KeccakF1600(m_state);
    for (unsigned i = 0; i < 4; ++i) WriteLE64(output.data() + 8 * i, m_state[i]);
    return *this;
}

Sha3_256Hasher& Sha3_256Hasher::Reset()
{
    std::memset(m_state, 0, sizeof(m_state));
    m_bufsize = 0;
    m_pos = 0;
    return *this;
}
