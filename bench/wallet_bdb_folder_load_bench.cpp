// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Loading a legacy wallet (a bare Berkeley DB file of a key pool of 1,000 keys) from a folder that
// also holds 30 other Berkeley DB wallets of 4 MB each, and releasing it as the node does, so that
// every load opens the folder's environment afresh: the first load after a kill of a process that
// had it loaded, a load after a clean end, and the first load of a folder that records nothing of
// its environment.

#ifdef USE_BDB

#include <chainparams.h>
#include <key.h>
#include <streams.h>
#include <test/lib/scratch_dir.h>
#include <tinyformat.h>
#include <util/chaintype.h>
#include <wallet/db.h>
#include <wallet/wallet.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int OTHER_WALLETS{30};
constexpr size_t OTHER_WALLET_BYTES{4 << 20};
constexpr unsigned int POOL_KEYS{1000};
constexpr size_t LARGE_WALLET_BYTES{32 << 20};

std::unique_ptr<wallet::WalletDatabase> OpenBerkeley(const fs::path& path)
{
    wallet::DatabaseOptions options;
    options.required_format = wallet::DatabaseFileFormat::Berkeley;
    wallet::DatabaseStatus status;
    bilingual_str error;
    auto db{wallet::OpenWalletDatabase(path, options, status, error)};
    if (!db) throw std::runtime_error(error.original);
    return db;
}

/** Releases the wallet as the node's unload does: its file detached, then the object gone. */
void Release(std::unique_ptr<wallet::CWallet> wallet)
{
    wallet->GetWalletDatabase().FlushToDisk();
    wallet.reset();
}

/** A legacy wallet made in a folder of its own and moved to `file` once whole: a bare file. */
void MakeLegacyWallet(const fs::path& making, const fs::path& file)
{
    auto wallet{std::make_unique<wallet::CWallet>(nullptr, "bench", OpenBerkeley(making))};
    if (wallet->LoadWallet() != wallet::WalletLoadResult::RESULT_OK) throw std::runtime_error("load");
    {
        LOCK(wallet->m_wallet_mutex);
        wallet->RaiseMinVersion(wallet::WALLET_VERSION_LATEST, nullptr);
        wallet->SetupLegacyKeyManager();
        auto* legacy{wallet->GetLegacyKeyManager()};
        if (!legacy || !legacy->SetupKeyGeneration() || !legacy->TopUpKeys(POOL_KEYS)) throw std::runtime_error("keys");
    }
    Release(std::move(wallet));
    fs::rename(making / "wallet.dat", file);
    fs::remove_all(making);
}

/** A Berkeley DB wallet file of records filling about `bytes`, made in its own folder. */
void MakeOtherWallet(const fs::path& dir, size_t bytes = OTHER_WALLET_BYTES)
{
    auto db{OpenBerkeley(dir)};
    auto batch{db->CreateBatch()};
    std::vector<std::byte> value(1000);
    for (size_t i{0}; i * value.size() < bytes; ++i) {
        for (size_t b{0}; b < value.size(); ++b) value[b] = std::byte(static_cast<unsigned char>(i * 31 + b * 7));
        DataStream key;
        key << std::string{"bench"} << static_cast<uint32_t>(i);
        if (!batch->WriteKey(std::move(key), DataStream{value})) throw std::runtime_error("write");
    }
    batch.reset();
    db->CloseFile();
}

/** The folder of 30 other wallets and the legacy wallet, made in `dir`: its path. */
fs::path MakeFolder(const fs::path& dir)
{
    const fs::path folder{dir / "wallets"};
    fs::create_directories(folder);
    MakeOtherWallet(dir / "other");
    for (int i{0}; i < OTHER_WALLETS; ++i) {
        fs::copy_file(dir / "other" / "wallet.dat", folder / PathFromUtf8String(tinyformat::formatString("other%02d.dat", i)));
    }
    MakeLegacyWallet(dir / "making", folder / "legacy.dat");
    return folder;
}

/** A load of the legacy wallet and its release: the number of its pool keys. */
size_t LoadAndRelease(const fs::path& folder)
{
    auto wallet{std::make_unique<wallet::CWallet>(nullptr, "bench", OpenBerkeley(folder / "legacy.dat"))};
    if (wallet->LoadWallet() != wallet::WalletLoadResult::RESULT_OK) throw std::runtime_error("load");
    size_t keys;
    {
        LOCK(wallet->m_wallet_mutex);
        keys = wallet->GetTotalKeyPoolSize();
    }
    Release(std::move(wallet));
    return keys;
}

/** The legacy wallet loaded and written to by another process that is then killed: the folder as
 *  a kill leaves it, without the mark of a clean end. */
void LoadAndKill(const fs::path& folder)
{
    const pid_t pid{::fork()};
    if (pid == 0) {
        auto db{OpenBerkeley(folder / "legacy.dat")};
        auto batch{db->CreateBatch()};
        DataStream key;
        key << std::string{"benchkill"};
        ::_exit(batch->WriteKey(std::move(key), DataStream{std::vector<std::byte>(100)}) ? 0 : 1);
    }
    int status{0};
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("killed load");
    }
}

/** Measures loads of a folder loaded once before (its first open, with no record of an earlier end,
 *  is not measured), each after `prepare` has left the folder as the row needs it, unmeasured. */
template <typename Prepare>
void MeasureFolderLoads(benchmark::State& state, Prepare prepare)
{
    SelectChainParams(ChainKind::REGTEST);
    const EllipticCurveContext context;
    ScratchDir dir;
    const fs::path folder{MakeFolder(dir.path())};
    LoadAndRelease(folder);
    size_t keys{0};
    for (auto _ : state) {
        state.PauseTiming();
        prepare(folder);
        state.ResumeTiming();
        keys += LoadAndRelease(folder);
    }
    benchmark::DoNotOptimize(keys);
}

/** The first load after a kill of a process that had the wallet loaded. */
void WalletBdbFolderLoadAfterKill(benchmark::State& state)
{
    MeasureFolderLoads(state, LoadAndKill);
}
BENCHMARK(WalletBdbFolderLoadAfterKill)->Unit(benchmark::kMillisecond);

/** A load after the release of the last one, which ended the environment cleanly. */
void WalletBdbFolderReopen(benchmark::State& state)
{
    MeasureFolderLoads(state, [](const fs::path&) {});
}
BENCHMARK(WalletBdbFolderReopen)->Unit(benchmark::kMillisecond);

/** The first load from a folder whose lock file records nothing of its environment: one copied,
 *  or last used by an older build. The files' pages are as this build left them. */
void WalletBdbFolderLoadWithoutRecord(benchmark::State& state)
{
    MeasureFolderLoads(state, [](const fs::path& folder) { fs::resize_file(folder / wallet::BERKELEY_LOCK_FILE, 0); });
}
BENCHMARK(WalletBdbFolderLoadWithoutRecord)->Unit(benchmark::kMillisecond);

/** A load of a large Berkeley DB wallet file (32 MB of records) in a folder of its own after a
 *  clean end: its checks against the environment's log, the library's verification, its first
 *  open and one read, then its release. */
void WalletBdbLargeFileLoad(benchmark::State& state)
{
    SelectChainParams(ChainKind::REGTEST);
    ScratchDir dir;
    const fs::path folder{dir.path() / "large"};
    MakeOtherWallet(folder, LARGE_WALLET_BYTES);
    size_t found{0};
    for (auto _ : state) {
        auto db{OpenBerkeley(folder)};
        DataStream key;
        key << std::string{"bench"} << uint32_t{0};
        DataStream value;
        found += db->CreateBatch()->ReadKey(std::move(key), value);
        db->CloseFile();
    }
    if (found != static_cast<size_t>(state.iterations())) throw std::runtime_error("read");
}
BENCHMARK(WalletBdbLargeFileLoad)->Unit(benchmark::kMillisecond);

/** One write to `db` as a wallet command makes it: a batch made, one record written, the batch
 *  closed. */
void WriteOnce(wallet::WalletDatabase& db, uint32_t n)
{
    auto batch{db.CreateBatch()};
    DataStream key;
    key << std::string{"benchwrite"} << n;
    if (!batch->WriteKey(std::move(key), DataStream{std::vector<std::byte>(100)})) throw std::runtime_error("write");
}

/** The latency of a write to a small wallet while another thread loads the large wallet of
 *  `large_folder` again and again (its checks, verification, first open and one read, then its
 *  release). The writer's wallet is in `write_folder`: another folder, or the same one. The
 *  slowest write is reported beside the mean. */
void WriteWhileLoading(benchmark::State& state, const fs::path& large_folder, const fs::path& write_folder)
{
    // The small wallet is made in a folder of its own and moved in once whole: a bare file.
    const fs::path making{write_folder.parent_path() / "making"};
    MakeOtherWallet(making, 64 << 10);
    fs::create_directories(write_folder);
    fs::rename(making / "wallet.dat", write_folder / "small.dat");
    fs::remove_all(making);
    auto writer{OpenBerkeley(write_folder / "small.dat")};
    WriteOnce(*writer, 0);
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::atomic<uint64_t> loads{0};
    std::thread loader{[&] {
        try {
            while (!stop) {
                auto db{OpenBerkeley(large_folder / "wallet.dat")};
                DataStream key;
                key << std::string{"bench"} << uint32_t{0};
                DataStream value;
                if (!db->CreateBatch()->ReadKey(std::move(key), value)) throw std::runtime_error("read");
                db->FlushToDisk();
                db.reset();
                ++loads;
            }
        } catch (const std::exception&) {
            failed = true;
        }
    }};
    // The writes start once the loads are under way.
    while (loads == 0 && !failed) std::this_thread::yield();
    double slowest{0};
    uint32_t n{1};
    for (auto _ : state) {
        const auto start{std::chrono::steady_clock::now()};
        WriteOnce(*writer, n++);
        const double seconds{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
        state.SetIterationTime(seconds);
        slowest = std::max(slowest, seconds);
        // Spread over the loads rather than packed into one.
        std::this_thread::sleep_for(std::chrono::milliseconds{5});
    }
    stop = true;
    loader.join();
    if (failed) state.SkipWithError("the load of the large wallet failed");
    state.counters["slowest_ms"] = slowest * 1000;
    state.counters["loads"] = static_cast<double>(loads);
}

/** A write to a wallet of another folder while a large wallet loads. */
void WalletBdbWriteWhileOtherFolderLoads(benchmark::State& state)
{
    SelectChainParams(ChainKind::REGTEST);
    ScratchDir dir;
    MakeOtherWallet(dir.path() / "large", LARGE_WALLET_BYTES);
    WriteWhileLoading(state, dir.path() / "large", dir.path() / "other");
}
BENCHMARK(WalletBdbWriteWhileOtherFolderLoads)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

/** A write to a wallet of the same folder while a large wallet loads. */
void WalletBdbWriteWhileSameFolderLoads(benchmark::State& state)
{
    SelectChainParams(ChainKind::REGTEST);
    ScratchDir dir;
    MakeOtherWallet(dir.path() / "large", LARGE_WALLET_BYTES);
    WriteWhileLoading(state, dir.path() / "large", dir.path() / "large");
}
BENCHMARK(WalletBdbWriteWhileSameFolderLoads)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

} // namespace

#endif // USE_BDB
