// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// dumpwallet of a legacy wallet with 10,000 keys against writing the same bytes to a new file (created,
// written, synced and closed the same way), in the same run. Only the command and the reference write
// are timed; each iteration dumps to a new name.

#ifdef USE_SQLITE

#include "bench_compare.h"
#include <chainparams.h>
#include <key.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <sync.h>
#include <test/lib/scratch_dir.h>
#include <univalue.h>
#include <util/chaintype.h>
#include <util/time.h>
#include <wallet/context.h>
#include <wallet/rpc/wallet.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/test/plain_storage.h>
#include <wallet/test/spend_chain.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

constexpr int TIP{1000};
//! Per pool: the external and the internal pool together hold 10,000 keys.
constexpr int PER_POOL{5000};

/** The scripted chain, answering the ancestor lookup of the key birth times with its one block. */
class DumpChain : public wallet::SpendChain
{
public:
    uint256 tip;
    bool findAncestorByHeight(const uint256&, int, const interfaces::FoundBlock& ancestor_out) override
    {
        return findBlock(tip, ancestor_out);
    }
};

const CRPCCommand& Command(const std::string& name)
{
    for (const CRPCCommand& command : wallet::WalletRpcCommandTable()) {
        if (command.name == name) return command;
    }
    throw std::runtime_error("no " + name);
}

void WriteSynced(const fs::path& path, const std::string& bytes)
{
    const int fd{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (fd < 0) throw std::runtime_error("open");
    size_t done{0};
    while (done < bytes.size()) {
        const ssize_t n{::write(fd, bytes.data() + done, bytes.size() - done)};
        if (n <= 0) throw std::runtime_error("write");
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) throw std::runtime_error("sync");
}

void DumpWalletVsWritingTheSameBytes(benchmark::State& state)
{
    SelectChainParams(ChainKind::REGTEST);
    const EllipticCurveContext ecc;
    const ScratchDir dir;
    DumpChain chain;
    chain.tip = uint256::FromByte(0xaa);
    chain.block_times[chain.tip] = NodeTimeSeconds();
    wallet::WalletContext context;
    {
        auto made{std::make_unique<wallet::CWallet>(&chain, "w", wallet::PlainWalletStorage::OpenSQLite(dir / "w"))};
        made->m_keypool_target = PER_POOL;
        if (made->LoadWallet() != wallet::WalletLoadResult::RESULT_OK) throw std::runtime_error("load");
        LOCK(made->m_wallet_mutex);
        made->RaiseMinVersion(wallet::WALLET_VERSION_LATEST, nullptr);
        made->InitWalletFlags(0);
        made->SetupLegacyKeyManager();
        made->SetLastBlockProcessed(TIP, chain.tip);
        for (wallet::ScriptPubKeyMan* spkm : made->GetActiveKeyManagers()) {
            if (!spkm->SetupKeyGeneration(/*force=*/false)) throw std::runtime_error("keys");
        }
        wallet::AddWalletToContext(context, wallet::MakeSharedWallet(std::move(made)));
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{}, reference{};
    size_t bytes{0};
    int round{0};
    for (auto _ : state) {
        ++round;
        const fs::path dump{dir / PathFromUtf8String("dump" + std::to_string(round))};
        JSONRPCRequest request;
        request.method = "dumpwallet";
        request.params = UniValue{UniValue::VARR};
        request.params.push_back(PathToUtf8String(dump));
        request.context = &context;
        request.uri = "/wallet/w";
        request.wallet_restriction = "";
        UniValue result;
        const auto t0{Clock::now()};
        try {
            Command("dumpwallet").actor(request, result, /*last_handler=*/true);
        } catch (const UniValue& error) {
            throw std::runtime_error("dumpwallet: " + error.write());
        }
        const auto t1{Clock::now()};
        state.PauseTiming();
        std::ifstream file{dump, std::ios::binary};
        const std::string text{std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{}};
        bytes = text.size();
        state.ResumeTiming();
        const auto t2{Clock::now()};
        WriteSynced(dir / PathFromUtf8String("copy" + std::to_string(round)), text);
        const auto t3{Clock::now()};
        ours += t1 - t0;
        reference += t3 - t2;
    }
    state.counters["dump_bytes"] = static_cast<double>(bytes);
    // The goal: at least 0.3.
    bench::ReportTimesAgainstReference(state, ours, reference);
}
BENCHMARK(DumpWalletVsWritingTheSameBytes)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

#endif // USE_SQLITE
