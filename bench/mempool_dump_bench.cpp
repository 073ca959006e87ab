// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Writing "mempool.dat" of a pool of 100,000 transactions (temporary file, flushed to disk,
// renamed, directory synced) against a raw sequential write of a file of the same size in the same
// directory, flushed to disk as well: "ratio" = raw write time / dump time (at least 0.5 expected).

#include <kernel/mempool_options.h>
#include <node/mempool_persist.h>
#include <policy/coin_age_priority.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <txmempool.h>
#include <util/fs.h>
#include <util/translation.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include <unistd.h>

#include "bench_compare.h"
#include "bench_node.h"

namespace {

constexpr int POOL_TRANSACTIONS{100'000};

/** Independent transactions, each spending an outpoint of its own into one OP_TRUE output. */
std::unique_ptr<CTxMemPool> FilledPool()
{
    bilingual_str error;
    kernel::MemPoolOptions options;
    options.size_limit_bytes = int64_t{4} << 30;
    auto pool{std::make_unique<CTxMemPool>(std::move(options), error)};
    LOCK2(cs_main, pool->cs);
    for (int i = 0; i < POOL_TRANSACTIONS; ++i) {
        CMutableTransaction tx;
        uint256 prev;
        prev.begin()[0] = 0xc0;
        prev.begin()[1] = static_cast<unsigned char>(i);
        prev.begin()[2] = static_cast<unsigned char>(i >> 8);
        prev.begin()[3] = static_cast<unsigned char>(i >> 16);
        tx.vin.emplace_back(COutPoint{Txid::FromUint256(prev), 0});
        tx.vin[0].scriptWitness.stack.push_back({0x51});
        tx.vout.emplace_back(10'000, CScript() << OP_1);
        auto changes{pool->GetChangeSet()};
        const auto it{changes->StageAddition(MakeTransactionRef(std::move(tx)), 1000, 1'700'000'000, 100,
                                             pool->GetSequence(), CoinAgeSums{}, false, 0, 4, EntryLockPoints{})};
        if (!changes->CalculateMemPoolAncestors(it, CTxMemPool::Limits::NoLimits())) std::abort();
        changes->Apply();
    }
    return pool;
}

void MempoolDumpAgainstRawWrite(benchmark::State& state)
{
    static const std::unique_ptr<CTxMemPool> pool{FilledPool()};
    const std::filesystem::path dir{bench::BenchDir("bench_mempool_dump")};
    const fs::path dump_path{dir / "mempool.dat"};
    if (!node::DumpMempool(*pool, dump_path)) std::abort();
    const std::vector<unsigned char> raw(std::filesystem::file_size(dump_path), 0x5a);
    bench::CompareWithReference(
        state, raw.size(),
        [&] {
            if (!node::DumpMempool(*pool, dump_path)) std::abort();
        },
        [&] {
            FILE* file{fsbridge::fopen(dir / "raw.dat", "wb")};
            if (!file || std::fwrite(raw.data(), 1, raw.size(), file) != raw.size() || std::fflush(file) != 0 ||
                ::fdatasync(::fileno(file)) != 0 || std::fclose(file) != 0) {
                std::abort();
            }
        });
    std::filesystem::remove_all(dir);
}

} // namespace

BENCHMARK(MempoolDumpAgainstRawWrite)->Unit(benchmark::kMillisecond)->Iterations(5);
