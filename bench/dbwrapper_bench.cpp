// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <coins.h>
#include <dbwrapper.h>
#include <primitives/transaction.h>
#include <uint256.h>
#include <util/fs.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t RECORDS{100'000};

/** A coins-database-like key: a kind byte, a 32-byte transaction id and an output index. */
std::pair<uint8_t, std::pair<uint256, uint32_t>> BenchKey(uint32_t i)
{
    std::array<unsigned char, 32> bytes{};
    for (int k = 0; k < 4; ++k) bytes[k] = static_cast<unsigned char>(i >> (8 * k));
    bytes[31] = 0x5a;
    return {uint8_t{'C'}, {uint256{std::span<const unsigned char, 32>{bytes}}, i % 3}};
}

/** A pay-to-key-hash coin, the most common record. */
Coin BenchCoin(uint32_t i)
{
    std::vector<unsigned char> script{0x76, 0xa9, 0x14};
    for (int k = 0; k < 20; ++k) script.push_back(static_cast<unsigned char>(i * 7 + k));
    script.push_back(0x88);
    script.push_back(0xac);
    return Coin{CTxOut{static_cast<CAmount>(i) * 1000 + 546, CScript{std::span<const unsigned char>{script}}}, i, false};
}

fs::path MakeTempDir()
{
    std::string tmpl{(std::filesystem::temp_directory_path() / "vessaro_bench_XXXXXX").native()};
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return std::filesystem::path{tmpl};
}

/** Writes 100,000 coin-sized records in one unsynchronised batch into a fresh store on disk;
 *  range(0) chooses whether values are obfuscated. */
void DBWrapperBatchWrite(benchmark::State& state)
{
    const bool obfuscate{state.range(0) != 0};
    std::vector<std::pair<uint8_t, std::pair<uint256, uint32_t>>> keys;
    std::vector<Coin> coins;
    for (uint32_t i = 0; i < RECORDS; ++i) {
        keys.push_back(BenchKey(i));
        coins.push_back(BenchCoin(i));
    }
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path dir{MakeTempDir()};
        auto db{std::make_unique<CDBWrapper>(
            DBParams{.path = dir / "db", .cache_bytes = 64 << 20, .obfuscate = obfuscate})};
        state.ResumeTiming();

        CDBBatch batch{*db};
        for (uint32_t i = 0; i < RECORDS; ++i) batch.Put(keys[i], coins[i]);
        benchmark::DoNotOptimize(batch.EstimatedSize());
        if (!db->WriteBatch(batch, /*sync=*/false)) state.SkipWithError("batch not written");

        state.PauseTiming();
        db.reset();
        std::filesystem::remove_all(dir);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * RECORDS);
}
BENCHMARK(DBWrapperBatchWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

/** Reads back and decodes 100,000 coin records by key from a warm store. */
void DBWrapperRead(benchmark::State& state)
{
    const fs::path dir{MakeTempDir()};
    {
        CDBWrapper db{DBParams{.path = dir / "db", .cache_bytes = 64 << 20, .obfuscate = true}};
        CDBBatch batch{db};
        for (uint32_t i = 0; i < RECORDS; ++i) batch.Put(BenchKey(i), BenchCoin(i));
        if (!db.WriteBatch(batch)) state.SkipWithError("batch not written");
        for (auto _ : state) {
            for (uint32_t i = 0; i < RECORDS; ++i) {
                Coin coin;
                benchmark::DoNotOptimize(db.Read(BenchKey(i), coin));
            }
        }
    }
    std::filesystem::remove_all(dir);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * RECORDS);
}
BENCHMARK(DBWrapperRead)->Unit(benchmark::kMillisecond);

} // namespace
