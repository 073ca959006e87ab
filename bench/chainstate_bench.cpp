// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Chain-state work against its bare parts, measured in the same iterations:
// - flushing changed coins through the coins database against raw LevelDB batch writes of the
//   same keys and values ("ratio" = raw time / flush time);
// - header acceptance of a version-2 header chain against hashing the same headers
//   ("ratio" = hashing time / acceptance time; "hashes_per_header" = header hashes one accepted
//   header costs, from the time ratio);
// - connecting a block whose one transaction spends 2,000 key-hash, taproot key-path or
//   alternating coins with 0 to 7 script workers, against verifying the same inputs one after
//   the other on one thread ("connect_over_verify"; below 1, its inverse is the speed-up), and,
//   with workers, against the same bare verification shared out over as many plain threads
//   ("ceiling": what the machine allows that many threads at that moment).

#include <coins.h>
#include <consensus/validation.h>
#include <dbwrapper.h>
#include <hash.h>
#include <kernel/chainparams.h>
#include <key.h>
#include <script/interpreter.h>
#include <script/sigchecker.h>
#include <script/sighash.h>
#include <kernel/notifications_interface.h>
#include <pow.h>
#include <streams.h>
#include <txdb.h>
#include <util/signalinterrupt.h>
#include <validation.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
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

/** Flushes n changed coins from a cache into a new coins database; the time of the flush. */
Clock::duration TimeFlush(const std::filesystem::path& dir, uint32_t n)
{
    CCoinsViewDB view{DBParams{.path = dir, .cache_bytes = 8 << 20, .obfuscate = true}, {}};
    CCoinsViewCache cache{&view, true};
    for (uint32_t i{0}; i < n; ++i) cache.AddCoin(Outpoint(i), MakeCoin(i), false);
    cache.SetBestBlock(uint256::ONE);
    const auto t0{Clock::now()};
    if (!cache.Flush()) std::abort();
    return Clock::now() - t0;
}

/** Writes the same records, serialized beforehand, in raw batches of the same limit. */
Clock::duration TimeRaw(const std::filesystem::path& dir, uint32_t n)
{
    CDBWrapper db{DBParams{.path = dir, .cache_bytes = 8 << 20, .obfuscate = true}};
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
        if (batch.EstimatedSize() > CoinsDBWriteOptions{}.batch_write_bytes) {
            if (!db.WriteBatch(batch)) std::abort();
            batch.Reset();
        }
    }
    if (!db.WriteBatch(batch)) std::abort();
    return Clock::now() - t0;
}

void FlushCoinsAgainstRawBatches(benchmark::State& state)
{
    const uint32_t n{static_cast<uint32_t>(state.range(0))};
    Clock::duration t_flush{}, t_raw{};
    for (auto _ : state) {
        const std::filesystem::path dir{ScratchDir("bench_flush_")};
        // Raw, flush, flush, raw: whichever runs first pays the machine's warm-up, so each side
        // runs once first and once last.
        t_raw += TimeRaw(dir / "raw1", n);
        t_flush += TimeFlush(dir / "coins1", n);
        t_flush += TimeFlush(dir / "coins2", n);
        t_raw += TimeRaw(dir / "raw2", n);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    const double runs{2.0 * static_cast<double>(state.iterations())};
    state.counters["flush_s"] = std::chrono::duration<double>(t_flush).count() / runs;
    state.counters["raw_s"] = std::chrono::duration<double>(t_raw).count() / runs;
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

namespace {

/** A regtest manager with one chain state over in-memory coins, the genesis block as its tip. */
struct ConnectSetup {
    IgnoreNotifications notifications;
    util::SignalInterrupt interrupt;
    std::filesystem::path dir{ScratchDir("bench_connect_")};
    std::unique_ptr<ChainstateManager> chainman;

    ConnectSetup(const CChainParams& params, int workers)
    {
        chainman = std::make_unique<ChainstateManager>(
            interrupt,
            ChainstateManager::Options{.chainparams = params, .datadir = dir, .check_block_index = 0,
                                       .notifications = notifications, .worker_threads_num = workers},
            node::BlockManager::Options{.chainparams = params, .blocks_xor = false, .blocks_dir = dir,
                                        .notifications = notifications,
                                        .block_tree_db_params = DBParams{.path = dir / "index", .memory_only = true}});
        LOCK(::cs_main);
        Chainstate& cs{chainman->InitializeChainstate(nullptr)};
        cs.InitCoinsDB(1 << 20, true, false);
        cs.InitCoinsCache(64 << 20);
        cs.LoadGenesisBlock();
        CBlockIndex* genesis{chainman->m_blockman.LookupBlockIndex(params.GetConsensus().hashGenesisBlock)};
        BlockValidationState state;
        cs.ConnectBlock(params.GenesisBlock(), state, genesis, cs.CoinsTip());
        cs.m_chain.SetTip(*genesis);
    }
    ~ConnectSetup()
    {
        chainman.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

/**
 * The inputs of `txs` verified bare on `threads` threads, each taking the next input in order until
 * none is left (so a thread slowed by other work on its core takes fewer); every transaction's data
 * is prepared before the clock starts. The time from the common start to the last thread's end.
 */
Clock::duration SplitVerify(const std::vector<CTransactionRef>& txs, const std::vector<CTxOut>& spent, uint32_t flags,
                            int threads)
{
    struct Input {
        const CTransaction* tx;
        unsigned int n;
        const CTxOut* spent;
        const PrecomputedTransactionData* txdata;
    };
    std::vector<PrecomputedTransactionData> txsdata(txs.size());
    std::vector<Input> inputs;
    size_t next{0};
    for (size_t t{0}; t < txs.size(); ++t) {
        txsdata[t].Prepare(*txs[t], std::vector<CTxOut>(spent.begin() + next, spent.begin() + next + txs[t]->vin.size()),
                           (flags & SCRIPT_VERIFY_UNIFIED_SIGHASH) != 0);
        for (unsigned int i{0}; i < txs[t]->vin.size(); ++i) inputs.push_back({txs[t].get(), i, &spent[next + i], &txsdata[t]});
        next += txs[t]->vin.size();
    }
    std::atomic<bool> go{false};
    std::atomic<size_t> next_input{0};
    std::vector<Clock::time_point> ends(threads);
    std::atomic<bool> ok{true};
    std::vector<std::thread> pool;
    for (int k{0}; k < threads; ++k) {
        pool.emplace_back([&, k] {
            while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
            while (true) {
                const size_t i{next_input.fetch_add(1, std::memory_order_relaxed)};
                if (i >= inputs.size()) break;
                const Input& in{inputs[i]};
                const GenericTransactionSignatureChecker<CTransaction> checker{in.tx, in.n, in.spent->nValue, *in.txdata,
                                                                               MissingDataBehavior::STOP_PROCESS};
                if (!VerifyInputScript(in.tx->vin[in.n].scriptSig, in.spent->scriptPubKey, &in.tx->vin[in.n].scriptWitness,
                                       flags, checker)) {
                    ok = false;
                }
            }
            ends[k] = Clock::now();
        });
    }
    const auto start{Clock::now()};
    go.store(true, std::memory_order_release);
    for (std::thread& t : pool) t.join();
    if (!ok) std::abort();
    return *std::max_element(ends.begin(), ends.end()) - start;
}

/** The coins a block connection benchmark spends: key-hash, taproot key-path, or both alternating. */
enum class SpendMix { WITNESS_KEY_HASH = 0, TAPROOT = 1, MIXED = 2 };

void ConnectBlockAgainstVerifyScript(benchmark::State& state)
{
    const int workers{static_cast<int>(state.range(0))};
    const auto mix{static_cast<SpendMix>(state.range(1))};
    constexpr uint32_t INPUTS{2000};
    const uint32_t per_tx{static_cast<uint32_t>(state.range(2))};
    state.SetLabel(std::string{mix == SpendMix::WITNESS_KEY_HASH ? "p2wpkh" : mix == SpendMix::TAPROOT ? "p2tr" : "mixed"} +
                   (per_tx >= INPUTS ? "" : " " + std::to_string(per_tx) + "-input txs"));
    const EllipticCurveContext ecc;
    const std::unique_ptr<const CChainParams> params{CChainParams::MakeRegTest({})};
    CKey key;
    const std::vector<unsigned char> secret(32, 0x42);
    key.Set(secret, true);
    const CPubKey pub{key.DerivePublicKey()};
    std::array<unsigned char, 20> keyhash;
    Hash160Hasher{}.Write(std::span<const unsigned char>{pub.data(), pub.size()}).Finalize(keyhash);
    CScript wpkh_spk{CScript{} << OP_0};
    wpkh_spk.PushData(keyhash);
    CScript script_code{CScript{} << OP_DUP << OP_HASH160};
    script_code.PushData(keyhash);
    script_code << OP_EQUALVERIFY << OP_CHECKSIG;
    // Key-path-only taproot output of the same key (the zero merkle root asks for that tweak).
    const uint256 zero_root{};
    const SchnorrKeyPair tweaked{key.MakeSchnorrKeyPair(&zero_root)};
    if (!tweaked.IsValid()) {
        state.SkipWithError("taproot tweak failed");
        return;
    }
    const XOnlyPublicKey output_key{tweaked.GetXOnlyPubKey()};
    CScript tr_spk{CScript{} << OP_1};
    tr_spk.PushData(std::span<const unsigned char>(output_key.data(), size_t{32}));
    constexpr CAmount AMOUNT{100'000};

    // 2,000 coins spent by transactions of `per_tx` inputs each (all of them in one transaction, or
    // many small ones as blocks mostly carry), each signed once.
    std::vector<COutPoint> outpoints;
    std::vector<CTxOut> spent;
    std::vector<CTransactionRef> txs;
    for (uint32_t first{0}; first < INPUTS; first += per_tx) {
        CMutableTransaction mtx;
        const uint32_t end{std::min<uint32_t>(INPUTS, first + per_tx)};
        for (uint32_t i{first}; i < end; ++i) {
            outpoints.push_back(Outpoint(i));
            mtx.vin.emplace_back(outpoints.back());
            const bool taproot{mix == SpendMix::TAPROOT || (mix == SpendMix::MIXED && i % 2 == 1)};
            spent.emplace_back(AMOUNT, taproot ? tr_spk : wpkh_spk);
        }
        mtx.vout.emplace_back((end - first) * AMOUNT - 10'000, CScript{} << OP_1);
        PrecomputedTransactionData txdata;
        txdata.Prepare(mtx, std::vector<CTxOut>(spent.begin() + first, spent.end()), true);
        for (uint32_t n{0}; n < end - first; ++n) {
            if (spent[first + n].scriptPubKey == tr_spk) {
                ScriptExecContext execdata;
                execdata.m_annex_init = true;
                execdata.m_annex_present = false;
                uint256 hash;
                std::vector<unsigned char> sig(64);
                if (!ComputeSchnorrSignatureHash(hash, execdata, mtx, n, SIGHASH_DEFAULT, SigVersion::TAPROOT, txdata,
                                                 MissingDataBehavior::RETURN_FALSE) ||
                    !key.SignSchnorr(hash, sig, &zero_root, uint256{})) {
                    state.SkipWithError("taproot signing failed");
                    return;
                }
                mtx.vin[n].scriptWitness.stack = {sig};
            } else {
                const uint256 hash{ComputeSignatureHash(script_code, mtx, n, SIGHASH_ALL, AMOUNT, SigVersion::WITNESS_V0, &txdata)};
                std::vector<unsigned char> sig;
                key.SignEcdsa(hash, sig);
                sig.push_back(SIGHASH_ALL);
                mtx.vin[n].scriptWitness.stack = {sig, std::vector<unsigned char>(pub.data(), pub.data() + pub.size())};
            }
        }
        txs.push_back(MakeTransactionRef(std::move(mtx)));
    }

    Clock::duration t_connect{}, t_verify{}, t_split{};
    int64_t queued_us{0};
    for (auto _ : state) {
        ConnectSetup setup{*params, workers};
        Chainstate& cs{setup.chainman->GetActiveChainstate()};
        LOCK(::cs_main);
        for (uint32_t i{0}; i < INPUTS; ++i) cs.CoinsTip().AddCoin(outpoints[i], Coin{spent[i], 1, false}, false);
        const CBlockIndex* tip{cs.m_chain.Tip()};
        CBlock block;
        block.nVersion = 0x20000000;
        block.hashPrevBlock = tip->GetBlockHash();
        block.nTime = tip->nTime + 600;
        block.nBits = tip->nBits;
        CMutableTransaction cb;
        cb.vin.emplace_back(COutPoint{});
        cb.vin[0].scriptSig = CScript{} << 1 << OP_0;
        cb.vout.emplace_back(10'000, CScript{} << OP_1);
        block.vtx = {MakeTransactionRef(std::move(cb))};
        block.vtx.insert(block.vtx.end(), txs.begin(), txs.end());
        setup.chainman->AddWitnessCommitment(block, tip);
        const uint256 hash{block.GetHash()};
        CBlockIndex index{block};
        index.pprev = const_cast<CBlockIndex*>(tip);
        index.nHeight = 1;
        index.phashBlock = &hash;
        CCoinsViewCache view{&cs.CoinsTip()};
        BlockValidationState vstate;

        const int64_t queued_before{setup.chainman->time_connect};
        const auto t0{Clock::now()};
        if (!cs.ConnectBlock(block, vstate, &index, view, /*fJustCheck=*/true)) state.SkipWithError(vstate.ToString().c_str());
        const auto t1{Clock::now()};
        queued_us += setup.chainman->time_connect - queued_before;
        // The bare baseline: each transaction's data prepared and its inputs verified, one after
        // the other on this thread, without caches, coins or a queue.
        bool ok{true};
        const uint32_t flags{GetBlockScriptFlags(index, *setup.chainman)};
        size_t next{0};
        for (const CTransactionRef& tx : txs) {
            PrecomputedTransactionData txdata;
            txdata.Prepare(*tx, std::vector<CTxOut>(spent.begin() + next, spent.begin() + next + tx->vin.size()),
                           (flags & SCRIPT_VERIFY_UNIFIED_SIGHASH) != 0);
            for (unsigned int i{0}; i < tx->vin.size(); ++i) {
                const GenericTransactionSignatureChecker<CTransaction> checker{tx.get(), i, AMOUNT, txdata,
                                                                               MissingDataBehavior::STOP_PROCESS};
                ok &= VerifyInputScript(tx->vin[i].scriptSig, spent[next + i].scriptPubKey, &tx->vin[i].scriptWitness,
                                        flags, checker);
            }
            next += tx->vin.size();
        }
        if (!ok) state.SkipWithError("bare verification failed");
        t_verify += Clock::now() - t1;
        t_connect += t1 - t0;
        if (workers > 0) t_split += SplitVerify(txs, spent, flags, workers + 1);
    }
    const double connect{std::chrono::duration<double>(t_connect).count()};
    const double verify{std::chrono::duration<double>(t_verify).count()};
    state.counters["connect_ms"] = connect * 1000 / static_cast<double>(state.iterations());
    state.counters["verify_ms"] = verify * 1000 / static_cast<double>(state.iterations());
    // Single-threaded: connect time over bare verification (at most 1.25 wanted). With workers:
    // "speedup" is the bare single-threaded verification over the connection.
    state.counters["connect_over_verify"] = connect / verify;
    state.counters["speedup"] = verify / connect;
    // The validating thread's pass over the transactions (with workers: the serial part, checks
    // only queued), which bounds the speed-up however many workers there are.
    state.counters["pass_ms"] = static_cast<double>(queued_us) / 1000 / static_cast<double>(state.iterations());
    // What the machine allows: the same inputs' bare verification shared out over as many plain
    // threads as the connection has participants, with every transaction's data prepared up front.
    if (workers > 0) state.counters["ceiling"] = verify / std::chrono::duration<double>(t_split).count();
}
// One transaction of 2,000 inputs over the worker counts; then blocks of 1,000 two-input
// transactions, where each transaction's own serial work counts, on one thread and with 7 workers.
BENCHMARK(ConnectBlockAgainstVerifyScript)
    ->ArgsProduct({{0, 1, 3, 5, 7}, {0, 1, 2}, {2000}})
    ->ArgsProduct({{0, 7}, {0, 1, 2}, {2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace
