// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The read-only Berkeley DB reader on a 50 MiB wallet file against one sequential read of the
// file, in the same run. The file comes from the independent page writer of test/models. And the
// loader's access pattern over a file of 16,000 descriptor records (four prefix cursors per
// record) through the read-only reader against the Berkeley DB library on the same file.

#include "bench_compare.h"

#include <streams.h>
#include <test/lib/scratch_dir.h>
#include <uint256.h>
#include <util/fs.h>
#include <wallet/db.h>
#include <wallet/migrate.h>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstring>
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

constexpr int DESCRIPTORS{16'000};
const char* const PER_DESCRIPTOR_TYPES[]{"walletdescriptorcache", "walletdescriptorlhcache", "walletdescriptorkey",
                                         "walletdescriptorckey"};

DataStream KeyOf(const std::string& type, const uint256& id)
{
    DataStream key;
    key << type << id;
    return key;
}

/** Walks the "walletdescriptor" records and, for each, drains the four prefix cursors of its id, as the
 *  loader does; returns the number of records seen. */
size_t WalkLikeTheLoader(wallet::WalletDatabase& db)
{
    auto batch{db.CreateBatch()};
    DataStream type_prefix;
    type_prefix << std::string{"walletdescriptor"};
    auto cursor{batch->GetPrefixCursor(type_prefix)};
    size_t seen{0};
    DataStream key, value;
    while (cursor->Next(key, value) == wallet::DatabaseCursor::Status::MORE) {
        std::string type;
        key >> type;
        ++seen;
        if (type != "walletdescriptor") continue;
        uint256 id;
        key >> id;
        for (const char* per : PER_DESCRIPTOR_TYPES) {
            auto inner{batch->GetPrefixCursor(KeyOf(per, id))};
            DataStream k, v;
            while (inner->Next(k, v) == wallet::DatabaseCursor::Status::MORE) ++seen;
        }
    }
    return seen;
}

void WalletBdbReaderDescriptorLoad(benchmark::State& state)
{
    ScratchDir dir;
    const auto open{[&](wallet::DatabaseFileFormat format) {
        wallet::DatabaseOptions options;
        options.required_format = format;
        wallet::DatabaseStatus status;
        bilingual_str error;
        auto db{wallet::OpenWalletDatabase(dir / "w", options, status, error)};
        if (!db) throw std::runtime_error(error.original);
        return db;
    }};
    {
        auto db{open(wallet::DatabaseFileFormat::Berkeley)};
        auto batch{db->CreateBatch()};
        const std::string descriptor(120, 'd'), cache(80, 'c');
        for (int i = 0; i < DESCRIPTORS; ++i) {
            const uint256 id{uint256::FromByte(static_cast<uint8_t>(i))};
            uint256 unique{id};
            std::memcpy(unique.begin(), &i, sizeof(i));
            DataStream v1, v2;
            v1 << descriptor;
            v2 << cache;
            DataStream cache_key{KeyOf("walletdescriptorcache", unique)};
            cache_key << uint32_t{0};
            if (!batch->WriteKey(KeyOf("walletdescriptor", unique), std::move(v1)) ||
                !batch->WriteKey(std::move(cache_key), std::move(v2))) {
                throw std::runtime_error("write");
            }
        }
        batch.reset();
        db->CloseFile();
    }
    size_t ours_seen{0}, library_seen{0};
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{}, library{};
    // Each side opens the file (the reader parses every page) and walks it.
    for (auto _ : state) {
        const auto t0{Clock::now()};
        ours_seen = WalkLikeTheLoader(*open(wallet::DatabaseFileFormat::BerkeleyReadOnly));
        const auto t1{Clock::now()};
        {
            auto library_db{open(wallet::DatabaseFileFormat::Berkeley)};
            library_seen = WalkLikeTheLoader(*library_db);
            library_db->CloseFile();
        }
        library += Clock::now() - t1;
        ours += t1 - t0;
    }
    if (ours_seen != library_seen || ours_seen != 2 * DESCRIPTORS) throw std::runtime_error("the walks differ");
    // The goal: at least 1 / 3.
    bench::ReportTimesAgainstReference(state, ours, library);
}
BENCHMARK(WalletBdbReaderDescriptorLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
