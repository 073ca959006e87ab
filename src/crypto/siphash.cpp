/*
 * Computes SipHash-2-4 in three ways that must agree: the incremental SipHasher, fixed-length
 * functions for 32- and 36-byte inputs, and a batch path that spreads short messages over vector
 * lanes. All start from the key mixed with the same four constants, absorb little-endian 8-byte
 * words through Compress, then a final word with the length in its top byte, and end in Finish.
 * SipHashMany picks a lane routine once and passes it to HashMany, which groups messages by block
 * count and falls back to HashOne for long messages, small leftovers or a processor without the
 * lanes.
 */
#include <crypto/siphash.h>

#include <crypto/common.h>
#include <crypto/siphash_lanes.h>

#include <array>
#include <bit>
#include <cassert>

namespace {

// Initialisation constants of SipHash: "somepseudorandomlygeneratedbytes".
constexpr uint64_t C0 = 0x736f6d6570736575ULL;
constexpr uint64_t C1 = 0x646f72616e646f6dULL;
constexpr uint64_t C2 = 0x6c7967656e657261ULL;
constexpr uint64_t C3 = 0x7465646279746573ULL;

// LaneRound in siphash_lanes.h performs the same steps on vectors; a change to one without the
// other makes batch and single hashes differ.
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

// The word goes into v3 before the two rounds and into v0 after them, so both exclusive-ors are
// needed and their order matters.
inline void Compress(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3, uint64_t m)
{
    v3 ^= m;
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    v0 ^= m;
}

// Takes the state by value, so the caller's copy survives; this is what lets SipHasher::Finalize
// be const.
inline uint64_t Finish(uint64_t v0, uint64_t v1, uint64_t v2, uint64_t v3)
{
    v2 ^= 0xff;
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    SipRound(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

/** The last block of a message: its tail bytes (those after the last whole block), little-endian,
 *  under the length's low byte. */
uint64_t FinalBlock(std::span<const unsigned char> message)
{
    const size_t size{message.size()};
    uint64_t t{uint64_t{static_cast<uint8_t>(size)} << 56};
    const size_t tail{size % 8};
    if (tail == 0) return t;
    // For 13 bytes the tail is 5: the read covers bytes 5 to 12 and the shift by 24 drops bytes 5
    // to 7, leaving 8 to 12 in the low 40 bits. A tail has at most 7 bytes, so it never reaches
    // the length byte.
    if (size >= 8) {
        // The message's last 8 bytes end with the tail: one read instead of one per byte.
        return t | (ReadLE64(message.data() + size - 8) >> (64 - 8 * tail));
    }
    for (size_t i = 0; i < tail; ++i) t |= uint64_t{message[size - tail + i]} << (8 * i);
    return t;
}

uint64_t HashOne(uint64_t k0, uint64_t k1, std::span<const unsigned char> message)
{
    uint64_t v0 = k0 ^ C0, v1 = k1 ^ C1, v2 = k0 ^ C2, v3 = k1 ^ C3;
    const unsigned char* p = message.data();
    // Stops with 0 to 7 bytes left, which FinalBlock picks up. An empty message skips the loop and
    // still absorbs one final block.
    for (size_t left = message.size(); left >= 8; left -= 8, p += 8) Compress(v0, v1, v2, v3, ReadLE64(p));
    Compress(v0, v1, v2, v3, FinalBlock(message));
    return Finish(v0, v1, v2, v3);
}

//! Messages of up to this many blocks (the final one included, so up to 63 bytes) go through the
//! lanes; every standard output script is shorter. Longer ones are hashed one at a time.
constexpr size_t MAX_LANE_BLOCKS{8};

// The default, a null fn, selects one-at-a-time hashing in HashMany.
struct LaneRoutine {
    siphash_detail::LanesFn fn{nullptr};
    size_t lanes{0};
};

LaneRoutine SelectLaneRoutine()
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    // The wider routine is tried first, and both features are required because its code is
    // compiled with both.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) {
        return {siphash_detail::HashLanesAvx512, siphash_detail::AVX512_LANES};
    }
    if (__builtin_cpu_supports("avx2")) return {siphash_detail::HashLanesAvx2, siphash_detail::AVX2_LANES};
#endif
    return {};
}

} // namespace

void siphash_detail::HashMany(LanesFn lanes_fn, size_t lanes, uint64_t k0, uint64_t k1,
                              std::span<const std::span<const unsigned char>> messages, std::span<uint64_t> out)
{
    assert(out.size() >= messages.size());
    // The arrays below are sized for MAX_LANES, so a larger lane count would write past them.
    assert(lanes_fn == nullptr || (lanes > 0 && lanes <= MAX_LANES));
    if (lanes_fn == nullptr) {
        for (size_t i = 0; i < messages.size(); ++i) out[i] = HashOne(k0, k1, messages[i]);
        return;
    }
    // The lanes run in step, so one pass takes messages of one block count: each count gathers the
    // blocks of its own messages until they fill the lanes.
    struct Waiting {
        std::array<uint64_t, MAX_LANE_BLOCKS * MAX_LANES> words;
        std::array<size_t, MAX_LANES> index;
        size_t count{0};
    };
    // Indexed directly by block count, 1 to 8. The words start uninitialised; run() zeroes the
    // lanes that no message filled before they are read.
    std::array<Waiting, MAX_LANE_BLOCKS + 1> waiting;
    const auto run = [&](size_t blocks) {
        Waiting& w{waiting[blocks]};
        for (size_t lane = w.count; lane < lanes; ++lane) {
            // An idle lane of the last pass: hashed and thrown away.
            for (size_t b = 0; b < blocks; ++b) w.words[b * lanes + lane] = 0;
        }
        std::array<uint64_t, MAX_LANES> hashes;
        lanes_fn(k0, k1, w.words.data(), blocks, hashes.data());
        // Passes finish out of input order, so the saved index puts each hash back in its
        // message's slot.
        for (size_t lane = 0; lane < w.count; ++lane) out[w.index[lane]] = hashes[lane];
        w.count = 0;
    };
    for (size_t i = 0; i < messages.size(); ++i) {
        const std::span<const unsigned char> message{messages[i]};
        // The final block is always present, even without tail bytes: 16 and 20 bytes both give 3
        // blocks, 63 gives 8, and 64 gives 9, which is too long for the lanes.
        const size_t blocks{message.size() / 8 + 1};
        if (blocks > MAX_LANE_BLOCKS) {
            out[i] = HashOne(k0, k1, message);
            continue;
        }
        Waiting& w{waiting[blocks]};
        const size_t lane{w.count};
        // The stride is the routine's own lane count, not MAX_LANES: with 8 lanes, block 1 of lane
        // 3 is words[11].
        for (size_t b = 0; b + 1 < blocks; ++b) w.words[b * lanes + lane] = ReadLE64(message.data() + 8 * b);
        w.words[(blocks - 1) * lanes + lane] = FinalBlock(message);
        w.index[lane] = i;
        if (++w.count == lanes) run(blocks);
    }
    for (size_t blocks = 1; blocks <= MAX_LANE_BLOCKS; ++blocks) {
        Waiting& w{waiting[blocks]};
        // A pass costs about as much as a few messages one at a time.
        if (w.count > 2) {
            run(blocks);
        } else {
            // Hashes from the original spans; the words gathered for these messages are ignored.
            for (size_t lane = 0; lane < w.count; ++lane) out[w.index[lane]] = HashOne(k0, k1, messages[w.index[lane]]);
        }
    }
}

void SipHashMany(uint64_t k0, uint64_t k1, std::span<const std::span<const unsigned char>> messages,
                 std::span<uint64_t> out)
{
    // A function-local static, so detection runs once, on the first call, and concurrent first
    // calls wait for it.
    static const LaneRoutine routine{SelectLaneRoutine()};
    siphash_detail::HashMany(routine.fn, routine.lanes, k0, k1, messages, out);
}

SipHasher::SipHasher(uint64_t k0, uint64_t k1)
    : m_v{k0 ^ C0, k1 ^ C1, k0 ^ C2, k1 ^ C3}
{
}

SipHasher& SipHasher::WriteU64(uint64_t data)
{
    uint8_t count = m_count;
    // On a boundary m_tmp is already zero, so the word can be compressed directly and m_tmp left
    // alone.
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
    // Wrapping at 256 keeps the count modulo 8 right, since 256 is a multiple of 8.
    m_count = static_cast<uint8_t>(m_count + size);

    if (fill != 0) {
        // Top up the pending word; bytes go in above the ones already there.
        while (size > 0 && fill < 8) {
            t |= uint64_t{*p} << (8 * fill);
            ++p;
            --size;
            ++fill;
        }
        // Still short of a full word, as when 4 bytes follow 3: nothing was compressed, so m_v
        // needs no update.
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
    // The old pending bytes are absorbed by now. Starting from zero also keeps m_tmp zero on a
    // boundary, which WriteU64 and Finalize rely on.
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
    // m_tmp holds at most 7 bytes, so its top byte is free for the length.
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
    // 32 bytes are exactly four words, so the final block holds only the length.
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
    // The length is 32 + 4 = 36, and extra fills the low four bytes as the message's tail.
    Compress(v0, v1, v2, v3, (uint64_t{36} << 56) | extra);
    return Finish(v0, v1, v2, v3);
}
