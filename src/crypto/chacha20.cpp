/*
 * Produces ChaCha20 keystream, or XORs it onto data, at three levels: whole 64-byte blocks,
 * requests of any byte length, and message sequences that replace their own key. Block requests go
 * through Blocks, which tries the widest vector routine the processor supports, then the four-lane
 * one, then the scalar loop. Each stage advances the counter words in the shared input array, so
 * the next continues where the last stopped. The byte-level cipher keeps the unused tail of a
 * block in m_buffer and spends it before drawing new blocks. The define must come before
 * chacha20_impl.h, which otherwise only declares the vector routines.
 */
#define VESSARO_CHACHA20_LANES
#include <crypto/chacha20.h>
#include <crypto/chacha20_impl.h>

#include <crypto/cleanse.h>
#include <crypto/common.h>

#include <algorithm>
#include <bit>
#include <cassert>

namespace {

using chacha20_detail::MultiBlockFn;

constexpr uint32_t SIGMA[4] = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u}; // "expand 32-byte k"

inline void QuarterRound(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d)
{
    a += b; d ^= a; d = std::rotl(d, 16);
    c += d; b ^= c; b = std::rotl(b, 12);
    a += b; d ^= a; d = std::rotl(d, 8);
    c += d; b ^= c; b = std::rotl(b, 7);
}

/** One block at a time, for the tail that does not fill a vector group. */
void SingleBlocks(uint32_t* input, unsigned char* out, const unsigned char* in, size_t blocks)
{
    // Starting state of a block: constants in words 0-3, key in 4-11, counter in 12, nonce in
    // 13-15. The caller's input[8] therefore becomes j[12] and input[9] becomes j[13].
    uint32_t j[16] = {SIGMA[0], SIGMA[1], SIGMA[2], SIGMA[3], input[0], input[1], input[2], input[3],
                      input[4], input[5], input[6], input[7], input[8], input[9], input[10], input[11]};
    while (blocks--) {
        uint32_t x[16];
        std::copy(j, j + 16, x);
        // Each pass is two rounds, four quarter rounds down the columns and then four along the
        // diagonals, so ten passes give the 20 rounds.
        for (int round = 0; round < 10; ++round) {
            QuarterRound(x[0], x[4], x[8], x[12]);
            QuarterRound(x[1], x[5], x[9], x[13]);
            QuarterRound(x[2], x[6], x[10], x[14]);
            QuarterRound(x[3], x[7], x[11], x[15]);
            QuarterRound(x[0], x[5], x[10], x[15]);
            QuarterRound(x[1], x[6], x[11], x[12]);
            QuarterRound(x[2], x[7], x[8], x[13]);
            QuarterRound(x[3], x[4], x[9], x[14]);
        }
        for (int i = 0; i < 16; ++i) {
            // Adding the starting state back is what keeps the rounds from being run backwards to
            // recover the key. Each input word is read before the output word at the same offset
            // is written, so in and out may be the same buffer.
            uint32_t word = x[i] + j[i];
            if (in) word ^= ReadLE32(in + 4 * i);
            WriteLE32(out + 4 * i, word);
        }
        // The block counter carries into the first nonce word.
        if (++j[12] == 0) ++j[13];
        out += 64;
        if (in) in += 64;
    }
    // Only the counter and its carry word change, so writing these two back is enough for the next
    // call to continue the stream.
    input[8] = j[12];
    input[9] = j[13];
    WipeMemory(j, sizeof(j));
}

size_t MultiBlockPortable(uint32_t* input, unsigned char* out, const unsigned char* in, size_t blocks)
{
    // Handles multiples of four blocks only: for 7 blocks it processes 4 and returns 4, leaving 3
    // to the caller.
    return chacha20_detail::MultiBlock<chacha20_detail::V128, 4>(input, out, in, blocks);
}

MultiBlockFn SelectMultiBlock()
{
#if defined(__x86_64__)
    // The selection may run from a static constructor, before the feature table is filled.
    __builtin_cpu_init();
    // Tested before AVX2 because processors with AVX-512 report AVX2 as well and would otherwise
    // stop at the narrower routine.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl")) {
        return chacha20_detail::MultiBlockAvx512;
    }
    if (__builtin_cpu_supports("avx2")) return chacha20_detail::MultiBlockAvx2;
#endif
    return MultiBlockPortable;
}

void Blocks(uint32_t* input, unsigned char* out, const unsigned char* in, size_t blocks)
{
    // A function-local static, so the processor is queried once, on the first call, and the
    // initialisation is thread-safe.
    static const MultiBlockFn multi = SelectMultiBlock();
    size_t done = multi(input, out, in, blocks);
    blocks -= done;
    out += 64 * done;
    if (in) in += 64 * done;
    // With 16 lanes, 23 blocks split into 16 here above, 4 in this step and 3 in the scalar loop.
    // If the portable routine was selected, fewer than four blocks remain and this step is
    // skipped.
    if (blocks >= 4) {
        done = MultiBlockPortable(input, out, in, blocks);
        blocks -= done;
        out += 64 * done;
        if (in) in += 64 * done;
    }
    if (blocks) SingleBlocks(input, out, in, blocks);
}

} // namespace

ChaCha20Block::ChaCha20Block(std::span<const std::byte> key) noexcept
{
    SetKey(key);
}

ChaCha20Block::~ChaCha20Block()
{
    WipeMemory(m_input, sizeof(m_input));
}

void ChaCha20Block::SetKey(std::span<const std::byte> key) noexcept
{
    assert(key.size() == KEYLEN);
    const unsigned char* k = reinterpret_cast<const unsigned char*>(key.data());
    for (int i = 0; i < 8; ++i) m_input[i] = ReadLE32(k + 4 * i);
    m_input[8] = 0;
    m_input[9] = 0;
    m_input[10] = 0;
    m_input[11] = 0;
}

void ChaCha20Block::Seek(ChaCha20Nonce nonce, uint32_t block_counter) noexcept
{
    // The key words stay as they are, so a seek is cheap and needs no new SetKey. The 64-bit nonce
    // part is stored low word first.
    m_input[8] = block_counter;
    m_input[9] = nonce.first;
    m_input[10] = static_cast<uint32_t>(nonce.second);
    m_input[11] = static_cast<uint32_t>(nonce.second >> 32);
}

void ChaCha20Block::Keystream(std::span<std::byte> output) noexcept
{
    size_t blocks = output.size() / BLOCKLEN;
    assert(blocks * BLOCKLEN == output.size());
    if (blocks) Blocks(m_input, reinterpret_cast<unsigned char*>(output.data()), nullptr, blocks);
}

void ChaCha20Block::Crypt(std::span<const std::byte> in_bytes, std::span<std::byte> out_bytes) noexcept
{
    assert(in_bytes.size() == out_bytes.size());
    size_t blocks = out_bytes.size() / BLOCKLEN;
    assert(blocks * BLOCKLEN == out_bytes.size());
    if (blocks) {
        Blocks(m_input, reinterpret_cast<unsigned char*>(out_bytes.data()),
               reinterpret_cast<const unsigned char*>(in_bytes.data()), blocks);
    }
}

ChaCha20Cipher::~ChaCha20Cipher()
{
    WipeMemory(m_buffer, sizeof(m_buffer));
}

void ChaCha20Cipher::SetKey(std::span<const std::byte> key) noexcept
{
    m_block.SetKey(key);
    // Without this reset, leftover keystream of the old key would be served under the new one.
    m_pending = 0;
    WipeMemory(m_buffer, sizeof(m_buffer));
}

void ChaCha20Cipher::Keystream(std::span<std::byte> out) noexcept
{
    if (out.empty()) return;
    if (m_pending) {
        size_t take = std::min<size_t>(m_pending, out.size());
        // Unused bytes sit at the end of the buffer: with 24 pending, copying starts at offset 40.
        std::copy_n(m_buffer + BLOCKLEN - m_pending, take, out.begin());
        m_pending -= static_cast<uint32_t>(take);
        out = out.subspan(take);
    }
    // Past this point either the buffered bytes are used up or out is empty. Whole blocks go
    // straight to the caller without touching m_buffer.
    if (out.size() >= BLOCKLEN) {
        size_t whole = (out.size() / BLOCKLEN) * BLOCKLEN;
        m_block.Keystream(out.first(whole));
        out = out.subspan(whole);
    }
    if (!out.empty()) {
        // m_pending is 0 here, so overwriting the buffer loses nothing. A first request of 100
        // bytes takes 64 directly and 36 from this block, leaving 28 pending.
        m_block.Keystream(m_buffer);
        std::copy_n(m_buffer, out.size(), out.begin());
        m_pending = static_cast<uint32_t>(BLOCKLEN - out.size());
    }
}

void ChaCha20Cipher::Crypt(std::span<const std::byte> input, std::span<std::byte> output) noexcept
{
    assert(input.size() == output.size());
    if (input.empty()) return;
    if (m_pending) {
        size_t take = std::min<size_t>(m_pending, input.size());
        const std::byte* ks = m_buffer + BLOCKLEN - m_pending;
        for (size_t i = 0; i < take; ++i) output[i] = input[i] ^ ks[i];
        m_pending -= static_cast<uint32_t>(take);
        input = input.subspan(take);
        output = output.subspan(take);
    }
    if (input.size() >= BLOCKLEN) {
        size_t whole = (input.size() / BLOCKLEN) * BLOCKLEN;
        m_block.Crypt(input.first(whole), output.first(whole));
        input = input.subspan(whole);
        output = output.subspan(whole);
    }
    if (!input.empty()) {
        m_block.Keystream(m_buffer);
        for (size_t i = 0; i < input.size(); ++i) output[i] = input[i] ^ m_buffer[i];
        m_pending = static_cast<uint32_t>(BLOCKLEN - input.size());
    }
}

RekeyingChaCha20::RekeyingChaCha20(std::span<const std::byte> key, uint32_t rekey_interval) noexcept
    : m_cipher(key), m_rekey_interval(rekey_interval)
{
}

void RekeyingChaCha20::Crypt(std::span<const std::byte> input, std::span<std::byte> output) noexcept
{
    assert(input.size() == output.size());
    m_cipher.Crypt(input, output);
    // Incremented before the comparison, so an interval of 1 changes the key after each message.
    if (++m_chunk_counter == m_rekey_interval) {
        // The next key is the keystream right after this message, so both ends derive it alike.
        std::byte new_key[KEYLEN];
        m_cipher.Keystream(new_key);
        m_cipher.SetKey(new_key);
        WipeMemory(new_key, sizeof(new_key));
        ++m_rekey_counter;
        m_chunk_counter = 0;
        // Must follow SetKey, which zeroes the nonce and counter. The rekey counter becomes the
        // second nonce part, and the new stream starts at block 0.
        m_cipher.Seek({0, m_rekey_counter}, 0);
    }
}
