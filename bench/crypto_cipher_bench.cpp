// Throughput of the MACs, ciphers and set hash. Where a reference peer exists (OpenSSL, libsodium)
// it runs in the same iterations, and the counter "ratio" is reference time / our time: above 1
// means Vessaro's code is faster.

#include <crypto/aes.h>
#include <crypto/chacha20.h>
#include <crypto/chacha20poly1305.h>
#include <crypto/hmac_sha512.h>
#include <crypto/muhash.h>
#include <crypto/poly1305.h>
#include <crypto/sha512.h>
#include <crypto/siphash.h>

#include "bench_compare.h"
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <array>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

using bench::MIB;


// Keys, IVs and messages taken from here share one pair of pattern arguments; only the length
// varies.
std::vector<unsigned char> Input(size_t n) { return bench::PatternInput(n, 101, 7); }


// Hashes the same buffer with both implementations. The digests left by the last round are
// compared after the timing, so a fast but wrong result is reported as an error.
void SHA512_1MiB_vs_OpenSSL(benchmark::State& state)
{
    const auto data = Input(MIB);
    unsigned char out[64], ref[64];
    // Allocated once and reset by EVP_DigestInit_ex in each round, so the allocation stays out of
    // the reference time.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bench::CompareWithReference(
        state, MIB,
        [&] {
            CSHA512().Write(data.data(), data.size()).Finalize(out);
            benchmark::DoNotOptimize(out);
        },
        [&] {
            unsigned int len = 0;
            EVP_DigestInit_ex(ctx, EVP_sha512(), nullptr);
            EVP_DigestUpdate(ctx, data.data(), data.size());
            EVP_DigestFinal_ex(ctx, ref, &len);
            benchmark::DoNotOptimize(ref);
        });
    EVP_MD_CTX_free(ctx);
    if (std::memcmp(out, ref, 64) != 0) state.SkipWithError("digests differ");
}
BENCHMARK(SHA512_1MiB_vs_OpenSSL)->Unit(benchmark::kMicrosecond);

void ChaCha20Poly1305_1MiB_vs_OpenSSL(benchmark::State& state)
{
    const auto plain = Input(MIB);
    const auto key = Input(32);
    // The same 96-bit nonce in two forms: the first four bytes are 7 as a little-endian 32-bit
    // number, and the bytes 1 to 8 read as a little-endian 64-bit number give 0x0807060504030201.
    unsigned char nonce[12] = {7, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    const ChaCha20Nonce our_nonce{7, 0x0807060504030201ULL};
    // Room for the ciphertext followed by the 16-byte tag; the reference buffer has the same
    // layout, so one memcmp covers both.
    std::vector<std::byte> ours_out(MIB + 16);
    std::vector<unsigned char> ref_out(MIB + 16);
    ChaCha20Poly1305Aead aead(std::as_bytes(std::span{key}));
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    bench::CompareWithReference(
        state, MIB,
        [&] {
            aead.Encrypt(std::as_bytes(std::span{plain}), {}, {}, our_nonce, ours_out);
            benchmark::DoNotOptimize(ours_out.data());
        },
        [&] {
            int len = 0;
            // Key and nonce are set again in each round, so every round produces the same bytes
            // and the last one can be compared with ours.
            EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key.data(), nonce);
            EVP_EncryptUpdate(ctx, ref_out.data(), &len, plain.data(), static_cast<int>(plain.size()));
            // A stream cipher has no bytes left to write here, but the call completes the tag,
            // which can be fetched only afterwards.
            EVP_EncryptFinal_ex(ctx, ref_out.data() + len, &len);
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, ref_out.data() + MIB);
            benchmark::DoNotOptimize(ref_out.data());
        });
    EVP_CIPHER_CTX_free(ctx);
    if (std::memcmp(ours_out.data(), ref_out.data(), MIB + 16) != 0) state.SkipWithError("outputs differ");
}
BENCHMARK(ChaCha20Poly1305_1MiB_vs_OpenSSL)->Unit(benchmark::kMicrosecond);

void ChaCha20_1MiB_vs_OpenSSL(benchmark::State& state)
{
    const auto key = Input(32);
    // OpenSSL's 16-byte ChaCha20 IV carries the block counter as well as the nonce. All zero, it
    // corresponds to the zero nonce and block 0 passed to Seek.
    unsigned char iv[16] = {};
    std::vector<std::byte> ours_out(MIB);
    // Encrypting zeros yields the bare keystream, since x XOR 0 = x, which makes OpenSSL's output
    // comparable with Keystream.
    std::vector<unsigned char> ref_out(MIB), zeros(MIB);
    ChaCha20Cipher cipher(std::as_bytes(std::span{key}));
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    bench::CompareWithReference(
        state, MIB,
        [&] {
            // Rewinds to the start in each round. Without this the keystream would run on from the
            // round before, while OpenSSL starts again at block 0, and the final comparison would
            // fail.
            cipher.Seek({0, 0}, 0);
            cipher.Keystream(ours_out);
            benchmark::DoNotOptimize(ours_out.data());
        },
        [&] {
            int len = 0;
            EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, key.data(), iv);
            EVP_EncryptUpdate(ctx, ref_out.data(), &len, zeros.data(), static_cast<int>(zeros.size()));
            benchmark::DoNotOptimize(ref_out.data());
        });
    EVP_CIPHER_CTX_free(ctx);
    if (std::memcmp(ours_out.data(), ref_out.data(), MIB) != 0) state.SkipWithError("keystreams differ");
}
BENCHMARK(ChaCha20_1MiB_vs_OpenSSL)->Unit(benchmark::kMicrosecond);

/** "ratio" against libsodium, "ratio2" against OpenSSL's MAC interface, in the same iterations. */
void Poly1305_1MiB_vs_libsodium_and_OpenSSL(benchmark::State& state)
{
    // sodium_init returns 1 when the library was already initialised, so only a negative value is
    // a failure.
    if (sodium_init() < 0) state.SkipWithError("libsodium did not initialise");
    const auto data = Input(MIB);
    const auto key = Input(32);
    std::byte ours[16];
    unsigned char ref[16], ref2[16];
    // Returns null when no loaded provider offers the algorithm.
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
    if (!mac) {
        state.SkipWithError("OpenSSL has no Poly1305");
        return;
    }
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    bench::CompareWithReference(
        state, MIB,
        [&] {
            // The MAC object is built anew in each round, so key setup is timed here as it is in
            // the two references.
            Poly1305Mac(std::as_bytes(std::span{key})).Update(std::as_bytes(std::span{data})).Finalize(ours);
            benchmark::DoNotOptimize(ours);
        },
        [&] {
            crypto_onetimeauth_poly1305(ref, data.data(), data.size(), key.data());
            benchmark::DoNotOptimize(ref);
        },
        [&] {
            size_t len = 0;
            EVP_MAC_init(ctx, key.data(), key.size(), nullptr);
            EVP_MAC_update(ctx, data.data(), data.size());
            EVP_MAC_final(ctx, ref2, &len, sizeof(ref2));
            benchmark::DoNotOptimize(ref2);
        });
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    // Both references are checked against our tag, so a mismatch with either one is reported.
    if (std::memcmp(ours, ref, 16) != 0 || std::memcmp(ours, ref2, 16) != 0) state.SkipWithError("tags differ");
}
BENCHMARK(Poly1305_1MiB_vs_libsodium_and_OpenSSL)->Unit(benchmark::kMicrosecond);

/** The transport's per-packet cost: a short message with its 3-byte length. */
void RekeyingChaCha20Poly1305_256B(benchmark::State& state)
{
    const auto key = Input(32);
    // Both ciphers live outside the loop, so their state moves on from packet to packet as it
    // would on a connection.
    RekeyingChaCha20Poly1305 cipher(std::as_bytes(std::span{key}), 224);
    RekeyingChaCha20 lengths(std::as_bytes(std::span{key}), 224);
    const auto contents = Input(256);
    // One header byte, 256 bytes of contents and a 16-byte tag: 273 bytes.
    std::vector<std::byte> out(1 + 256 + 16);
    std::byte header[1] = {}, len_in[3] = {}, len_out[3];
    for (auto _ : state) {
        lengths.Crypt(len_in, len_out);
        cipher.Encrypt(header, std::as_bytes(std::span{contents}), {}, out);
        benchmark::DoNotOptimize(out.data());
    }
    // Only the contents count as throughput. The encrypted length, header and tag add 3 + 1 + 16 =
    // 20 bytes of work per packet that the rate leaves out.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 256);
}
BENCHMARK(RekeyingChaCha20Poly1305_256B);

void HmacSha512_64B(benchmark::State& state)
{
    const auto key = Input(32);
    const auto data = Input(64);
    unsigned char out[64];
    for (auto _ : state) {
        // Constructed inside the loop, so the cost of preparing the key is included; for a 64-byte
        // message that is a large part of the total.
        HmacSha512(key.data(), key.size()).Write(data.data(), data.size()).Finalize(out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(HmacSha512_64B);

void SipHash256_32B(benchmark::State& state)
{
    std::array<unsigned char, 32> blob{};
    uint64_t k0 = 0x0706050403020100ULL;
    for (auto _ : state) {
        // Each result feeds the next key, so the calls form a dependency chain: they can be
        // neither hoisted out of the loop nor overlapped, and the time is that of one complete
        // hash.
        k0 += SipHash256(k0, 0x0f0e0d0c0b0a0908ULL, std::span<const unsigned char, 32>{blob});
        benchmark::DoNotOptimize(k0);
    }
}
BENCHMARK(SipHash256_32B);

void SipHasher_1KiB(benchmark::State& state)
{
    const auto data = Input(1024);
    for (auto _ : state) {
        // Setup and finalisation are timed along with the 1,024 bytes, so the reported rate is
        // that of whole short messages.
        benchmark::DoNotOptimize(SipHasher(1, 2).Write(data).Finalize());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}
BENCHMARK(SipHasher_1KiB);

void AES256CBC_Encrypt_1KiB_vs_OpenSSL(benchmark::State& state)
{
    const auto key = Input(32);
    const auto iv = Input(16);
    const auto data = Input(1024);
    // 1,024 is a multiple of the 16-byte block, so padding adds a full block and the ciphertext is
    // 1,040 bytes. The reference buffer has a further block to spare.
    std::vector<unsigned char> ours(1024 + 16), ref(1024 + 32);
    // One encryptor serves all rounds. The comparison at the end relies on each Encrypt call
    // starting from this IV, as EVP_EncryptInit_ex does for the reference.
    Aes256CbcEncryptor enc(key.data(), iv.data(), true);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    bench::CompareWithReference(
        state, 1024,
        [&] { benchmark::DoNotOptimize(enc.Encrypt(data.data(), 1024, ours.data())); },
        [&] {
            int len = 0, len2 = 0;
            EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
            EVP_EncryptUpdate(ctx, ref.data(), &len, data.data(), 1024);
            // Writes the padding block behind the bytes already produced; its length goes to len2
            // so that len keeps the offset.
            EVP_EncryptFinal_ex(ctx, ref.data() + len, &len2);
            benchmark::DoNotOptimize(ref.data());
        });
    EVP_CIPHER_CTX_free(ctx);
    if (std::memcmp(ours.data(), ref.data(), 1024 + 16) != 0) state.SkipWithError("ciphertexts differ");
}
BENCHMARK(AES256CBC_Encrypt_1KiB_vs_OpenSSL)->Unit(benchmark::kMicrosecond);

void MuHash_Insert(benchmark::State& state)
{
    MuHash3072 muhash;
    unsigned char element[40] = {};
    uint64_t i = 0;
    for (auto _ : state) {
        // The counter overwrites the first 8 of the 40 bytes, so each iteration inserts a
        // different element.
        std::memcpy(element, &i, sizeof(i));
        ++i;
        muhash.Insert(element);
    }
}
BENCHMARK(MuHash_Insert)->Unit(benchmark::kMicrosecond);

void MuHash_Finalize(benchmark::State& state)
{
    MuHash3072 muhash;
    const unsigned char element[1] = {1};
    std::array<unsigned char, 32> out;
    for (auto _ : state) {
        // Removal works on the denominator of the MuHash fraction and does not need the element to
        // have been inserted. It gives Finalize a changed state in each round, and its own cost is
        // part of the measured time.
        muhash.Remove(element);
        muhash.Finalize(std::span<unsigned char, 32>{out});
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(MuHash_Finalize)->Unit(benchmark::kMicrosecond);

} // namespace
