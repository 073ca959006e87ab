// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Chain-state work against its bare parts, measured in the same iterations:
// - flushing changed coins through the coins database against raw LevelDB batch writes of the
//   same keys and values ("ratio" = raw time / flush time);
// - header acceptance of a version-2 header chain against hashing the same headers
//   ("ratio" = hashing time / acceptance time; "hashes_per_header" = header hashes one accepted
//   header costs, from the time ratio).

#include <coins.h>
#include <consensus/validation.h>
#include <dbwrapper.h>
#include <kernel/chainparams.h>
#include <kernel/notifications_interface.h>
#include <pow.h>
#include <streams.h>
#include <txdb.h>
#include <util/signalinterrupt.h>
#include <validation.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::filesystem::path ScratchDir(const char* prefix)
{
    std::string tmpl{(std::filesystem::temp_directory_path() / (std::string{prefix} + "XXXXXX")).native()};
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    return tmpl;
}

COutPoint Outpoint(uint32_t i)
{
    uint256 h;
    for (int b{0}; b < 4; ++b) h.begin()[b] = static_cast<unsigned char>(i >> (8 * b));
    h.begin()[31] = 0x5a;
    return COutPoint{Txid::FromUint256(h), i % 3};
}

Coin MakeCoin(uint32_t i)
{
    CScript script;
    script << OP_DUP << OP_HASH160;
    std::vector<unsigned char> hash(20, static_cast<unsigned char>(i));
    script.PushData(hash);
    script << OP_EQUALVERIFY << OP_CHECKSIG;
    return Coin{CTxOut{static_cast<CAmount>(1000 + i), script}, i % 100000, false};
}

void FlushCoinsAgainstRawBatches(benchmark::State& state)
{
    const uint32_t n{static_cast<uint32_t>(state.range(0))};
    Clock::duration t_flush{}, t_raw{};
    for (auto _ : state) {
        const std::filesystem::path dir{ScratchDir("bench_flush_")};
        {
            CCoinsViewDB view{DBParams{.path = dir / "coins", .cache_bytes = 8 << 20, .obfuscate = true}, {}};
            CCoinsViewCache cache{&view, true};
            for (uint32_t i{0}; i < n; ++i) cache.AddCoin(Outpoint(i), MakeCoin(i), false);
            cache.SetBestBlock(uint256::ONE);
            const auto t0{Clock::now()};
            if (!cache.Flush()) state.SkipWithError("flush failed");
            t_flush += Clock::now() - t0;
        }
        {
            CDBWrapper db{DBParams{.path = dir / "raw", .cache_bytes = 8 << 20, .obfuscate = true}};
            // The same records, serialized beforehand: the raw side pays only for the writes.
            std::vector<std::pair<DataStream, DataStream>> records;
            records.reserve(n);
            for (uint32_t i{0}; i < n; ++i) {
                const COutPoint out{Outpoint(i)};
                DataStream key{};
                key << uint8_t{'C'} << out.hash << VARINT(out.n);
                DataStream value{};
                value << MakeCoin(i);
                records.emplace_back(std::move(key), std::move(value));
            }
            const auto t0{Clock::now()};
            CDBBatch batch{db};
            for (auto& [key, value] : records) {
                batch.PutObfuscated(key, value);
                if (batch.EstimatedSize() > CoinsViewOptions{}.batch_write_bytes) {
                    db.WriteBatch(batch);
                    batch.Reset();
                }
            }
            db.WriteBatch(batch);
            t_raw += Clock::now() - t0;
        }
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    state.counters["flush_s"] = std::chrono::duration<double>(t_flush).count() / static_cast<double>(state.iterations());
    state.counters["raw_s"] = std::chrono::duration<double>(t_raw).count() / static_cast<double>(state.iterations());
    state.counters["ratio"] = std::chrono::duration<double>(t_raw).count() / std::chrono::duration<double>(t_flush).count();
}
BENCHMARK(FlushCoinsAgainstRawBatches)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kSecond);

class IgnoreNotifications : public kernel::Notifications
{
};

void HeaderAcceptanceAgainstHashing(benchmark::State& state)
{
    const int n{static_cast<int>(state.range(0))};
    CChainParams::RegTestOptions opts;
    opts.activation_heights[Consensus::BURIED_BLAKE2B] = 1;
    const std::unique_ptr<const CChainParams> params{CChainParams::MakeRegTest(opts)};
    // The chain: version-2 headers on the genesis block, mined once.
    std::vector<CBlockHeader> headers;
    {
        CBlockIndex prev{params->GenesisBlock()};
        uint256 prev_hash{params->GenesisBlock().GetHash()};
        uint32_t time{params->GenesisBlock().nTime};
        for (int h{1}; h <= n; ++h) {
            CBlockHeader header;
            header.is_v2 = true;
            header.nVersion = 0x20000000;
            header.hashPrevBlock = prev_hash;
            header.nTime = time += 600;
            header.height = static_cast<uint32_t>(h);
            header.txcount = 1;
            header.nBits = params->GenesisBlock().nBits;
            while (!CheckProofOfWork(header.GetHash(), header.nBits, params->GetConsensus())) ++header.nNonce;
            prev_hash = header.GetHash();
            headers.push_back(header);
        }
    }
    const std::filesystem::path dir{ScratchDir("bench_headers_")};
    IgnoreNotifications notifications;
    util::SignalInterrupt interrupt;
    Clock::duration t_accept{}, t_hash{};
    for (auto _ : state) {
        ChainstateManager chainman{
            interrupt,
            ChainstateManager::Options{.chainparams = *params, .datadir = dir, .check_block_index = 0,
                                       .notifications = notifications, .script_execution_cache_bytes = 1 << 12,
                                       .signature_cache_bytes = 1 << 12},
            node::BlockManager::Options{.chainparams = *params, .blocks_xor = false, .blocks_dir = dir,
                                        .notifications = notifications,
                                        .block_tree_db_params = DBParams{.path = dir / "index", .memory_only = true}}};
        {
            LOCK(::cs_main);
            chainman.InitializeChainstate(nullptr);
            chainman.m_blockman.AddHeaderToIndex(params->GenesisBlock(), chainman.m_best_header);
        }
        const auto t0{Clock::now()};
        BlockValidationState vstate;
        if (!chainman.ProcessNewBlockHeaders(headers, true, vstate)) state.SkipWithError(vstate.ToString().c_str());
        const auto t1{Clock::now()};
        uint256 sink;
        for (const CBlockHeader& h : headers) sink = h.GetHash();
        benchmark::DoNotOptimize(sink);
        t_accept += t1 - t0;
        t_hash += Clock::now() - t1;
    }
    const double ratio{std::chrono::duration<double>(t_hash).count() / std::chrono::duration<double>(t_accept).count()};
    state.counters["ratio"] = ratio;
    state.counters["hashes_per_header"] = 1.0 / ratio;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(HeaderAcceptanceAgainstHashing)->Arg(2000)->Unit(benchmark::kMillisecond);

} // namespace
