// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The read-only Berkeley DB reader on a 50 MiB wallet file against one sequential read of the
// file, in the same run. The file comes from the independent page writer of test/models.

#include "bench_compare.h"

#include <test/lib/scratch_dir.h>
#include <util/fs.h>
#include <wallet/migrate.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

void WalletBdbReader(benchmark::State& state)
{
    ScratchDir dir;
    const fs::path file{dir / "wallet.dat"};
    const std::string command{"/usr/bin/python3 '" VESSARO_SOURCE_DIR "/test/models/bdb_pages.py' --big '" +
                              PathToUtf8String(file) + "' 50"};
    if (std::system(command.c_str()) != 0) {
        state.SkipWithError("the page writer failed");
        return;
    }
    const size_t size{static_cast<size_t>(fs::file_size(file))};
    size_t records{0};
    bench::CompareWithReference(
        state, size,
        [&] {
            wallet::BerkeleyRODatabase db{file};
            records = db.m_records_by_key.size();
        },
        [&] {
            FILE* f{fsbridge::fopen(file, "rb")};
            std::array<char, 1 << 16> buf;
            size_t total{0}, n;
            while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) total += n;
            std::fclose(f);
            benchmark::DoNotOptimize(total);
        });
    state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(WalletBdbReader)->Unit(benchmark::kMillisecond);

} // namespace
