// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Base58check encoding of the payloads a wallet dump writes once per key: a compressed private key
// in wallet import format (version, 32 secret bytes, compression flag) and a legacy address (version
// and a 20-byte hash), and the 78-byte extended key of the dump's header.

#include <base58.h>

#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

namespace {

std::vector<unsigned char> Payload(size_t size, unsigned char version)
{
    std::vector<unsigned char> payload(size);
    payload[0] = version;
    for (size_t i = 1; i < size; ++i) payload[i] = static_cast<unsigned char>(0xa5 ^ (i * 29));
    return payload;
}

void Base58CheckEncode(benchmark::State& state, std::vector<unsigned char> payload)
{
    for (auto _ : state) {
        payload[1] ^= 1;
        benchmark::DoNotOptimize(EncodeBase58Check(payload));
    }
}

void Base58CheckEncodeWif(benchmark::State& state) { Base58CheckEncode(state, Payload(34, 0xef)); }
void Base58CheckEncodeAddress(benchmark::State& state) { Base58CheckEncode(state, Payload(21, 0x6f)); }
void Base58CheckEncodeExtendedKey(benchmark::State& state) { Base58CheckEncode(state, Payload(78, 0x04)); }

BENCHMARK(Base58CheckEncodeWif);
BENCHMARK(Base58CheckEncodeAddress);
BENCHMARK(Base58CheckEncodeExtendedKey);

} // namespace
