// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Throughput of the XOR obfuscation that every block and undo file read or write passes through.

#include <util/obfuscation.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <vector>

namespace {

void ObfuscationXor(benchmark::State& state)
{
    const std::array<std::byte, Obfuscation::KEY_SIZE> key{std::byte{0x5a}, std::byte{0x13}, std::byte{0xc7},
                                                           std::byte{0x00}, std::byte{0xff}, std::byte{0x81},
                                                           std::byte{0x3e}, std::byte{0x66}};
    const Obfuscation obfuscation{key};
    std::vector<std::byte> data(static_cast<size_t>(state.range(0)));
    size_t offset = 3; // an offset that is not a multiple of the key size
    for (auto _ : state) {
        obfuscation(data, offset++);
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(ObfuscationXor)->Arg(64)->Arg(4096)->Arg(1 << 20);

} // namespace
