// Private-key work on the paths that matter: ECDSA signing with low-R grinding (every wallet
// input), Schnorr signing (taproot inputs), BIP 32 derivation (descriptor wallets), and the
// ElligatorSwift encoding and shared secret of every encrypted peer connection.

#include <ellswift.h>
#include <key.h>
#include <uint256.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <vector>

namespace {

// The bytes run 0x5a, 0x5d, 0x54 and so on. The first byte keeps the number nonzero and below the
// curve order, so the secret is a valid key, and the same one on every run.
CKey FixedKey()
{
    std::array<unsigned char, 32> secret;
    for (size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<unsigned char>(0x5a ^ (i * 7));
    CKey key;
    key.Set(secret, true);
    return key;
}

// Bytes count up from n * 31 modulo 256: n = 1 gives 31, 32, ... 62. Neighbouring n give different
// hashes, and the sequence repeats after 256.
uint256 FixedHash(unsigned n)
{
    uint256 h;
    for (size_t i = 0; i < h.size(); ++i) h.data()[i] = static_cast<unsigned char>(n * 31 + i);
    return h;
}

void KeySignEcdsaGrind(benchmark::State& state)
{
    // Held by the benchmark itself, as the process allows one context at a time; declared before
    // the key, it is destroyed after it.
    const EllipticCurveContext context;
    const CKey key = FixedKey();
    std::vector<unsigned char> sig;
    unsigned n = 0;
    for (auto _ : state) {
        // The number of grinding attempts depends on the message, so a single fixed hash would
        // time one particular count instead of a mix.
        key.SignEcdsa(FixedHash(n++), sig);
        benchmark::DoNotOptimize(sig.data());
    }
}
BENCHMARK(KeySignEcdsaGrind);

void KeySignSchnorrTweaked(benchmark::State& state)
{
    const EllipticCurveContext context;
    const CKey key = FixedKey();
    const uint256 root;
    const uint256 aux;
    unsigned char sig[64];
    unsigned n = 0;
    for (auto _ : state) {
        key.SignSchnorr(FixedHash(n++), sig, &root, aux);
        benchmark::DoNotOptimize(sig);
    }
}
BENCHMARK(KeySignSchnorrTweaked);

void KeyBip32DeriveHardenedAndNormal(benchmark::State& state)
{
    const EllipticCurveContext context;
    ExtendedPrivateKey master;
    const std::array<unsigned char, 16> seed{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    master.SetFromSeed(seed);
    unsigned n = 0;
    for (auto _ : state) {
        ExtendedPrivateKey hardened, normal;
        // The top bit selects hardened derivation. With n = 5 the indexes are 0x80000005 here and
        // 5 below; n advances only in the second call, so both steps share it.
        master.DeriveChild(hardened, 0x80000000u | n);
        hardened.DeriveChild(normal, n++ & 0x7fffffffu);
        benchmark::DoNotOptimize(normal.m_chain_code);
    }
    // Two derivations per iteration: the item rate counts single derivations, while the reported
    // time covers the pair.
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(KeyBip32DeriveHardenedAndNormal);

void KeyEllSwiftCreate(benchmark::State& state)
{
    const EllipticCurveContext context;
    const CKey key = FixedKey();
    std::array<std::byte, 32> entropy{};
    unsigned n = 0;
    for (auto _ : state) {
        // The low 16 bits of n go into two bytes, so the entropy repeats after 65,536 iterations.
        entropy[0] = static_cast<std::byte>(n);
        entropy[1] = static_cast<std::byte>(n++ >> 8);
        const EllSwiftPublicKey encoded = key.CreateEllSwiftPublicKey(entropy);
        benchmark::DoNotOptimize(encoded.data());
    }
}
BENCHMARK(KeyEllSwiftCreate);

void KeyEllSwiftSharedSecret(benchmark::State& state)
{
    const EllipticCurveContext context;
    const CKey ours = FixedKey();
    std::array<std::byte, 32> entropy{};
    // Encoded once, outside the loop, to keep its cost out of the measurement.
    const EllSwiftPublicKey our_ell = ours.CreateEllSwiftPublicKey(entropy);
    std::array<std::byte, 64> peer{};
    unsigned n = 0;
    for (auto _ : state) {
        // Any 64 bytes are a valid ElligatorSwift encoding, so the peer needs no real key. Byte 0
        // lies in the first field element and byte 40 in the second.
        peer[0] = static_cast<std::byte>(n);
        peer[40] = static_cast<std::byte>(n++ >> 8);
        const ECDHSecret secret = ours.ComputeEllSwiftSharedSecret(EllSwiftPublicKey{peer}, our_ell, true);
        benchmark::DoNotOptimize(secret.data());
    }
}
BENCHMARK(KeyEllSwiftSharedSecret);

// Decoding takes no private key, and no curve context is created here.
void KeyEllSwiftDecode(benchmark::State& state)
{
    std::array<std::byte, 64> enc{};
    unsigned n = 0;
    for (auto _ : state) {
        enc[3] = static_cast<std::byte>(n);
        enc[35] = static_cast<std::byte>(n++ >> 8);
        const auto x = ellswift::DecodeX(enc);
        benchmark::DoNotOptimize(x.data());
    }
}
BENCHMARK(KeyEllSwiftDecode);

} // namespace
