// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// importdescriptors of a 1,000-position range into a wallet without private keys, against parsing the
// same descriptor, expanding it at those positions and writing the derived keys in one database
// transaction, in the same run; and the same span imported far from index 0 against it near index 0.
// Each iteration starts from fresh wallets and databases; only the imports and the reference are timed.

#ifdef USE_SQLITE

#include "bench_compare.h"
#include <chainparams.h>
#include <key.h>
#include <key_io.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <script/descriptor.h>
#include <script/descriptor_checksum.h>
#include <script/signingprovider.h>
#include <sync.h>
#include <test/lib/scratch_dir.h>
#include <univalue.h>
#include <util/chaintype.h>
#include <util/time.h>
#include <wallet/context.h>
#include <wallet/rpc/wallet.h>
#include <wallet/test/plain_storage.h>
#include <wallet/test/spend_chain.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>
#include <wallet/walletutil.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int RANGE_END{999};
constexpr int TIP{1000};

const CRPCCommand& Command(const std::string& name)
{
    for (const CRPCCommand& command : wallet::WalletRpcCommandTable()) {
        if (command.name == name) return command;
    }
    throw std::runtime_error("no " + name);
}

/** wpkh over the receiving chain key of a fixed seed, with its checksum: one derivation per position. */
std::string RangedDescriptor()
{
    const std::vector<unsigned char> seed(32, 0x17);
    ExtendedPrivateKey master, account, receiving;
    master.SetFromSeed(std::span<const unsigned char>{seed});
    if (!master.DeriveChild(account, 84 | 0x80000000U) || !account.DeriveChild(receiving, 0)) {
        throw std::runtime_error("derive");
    }
    return AppendDescriptorChecksum("wpkh(" + EncodeExtendedPublicKey(receiving.ToPublic()) + "/*)");
}

/** What every import benchmark sets up: regtest, the curve context, a scratch directory, the descriptor
 *  and a chain whose tip is known. */
struct ImportSetting {
    const EllipticCurveContext ecc{(SelectChainParams(ChainKind::REGTEST), EllipticCurveContext{})};
    const ScratchDir dir;
    const std::string descriptor{RangedDescriptor()};
    wallet::SpendChain chain;
    const uint256 tip_hash{uint256::FromByte(0xaa)};
    ImportSetting() { chain.block_times[tip_hash] = NodeTimeSeconds(); }
};

/** The scratch file `prefix` followed by the round number. */
fs::path Numbered(const ScratchDir& dir, char prefix, int round)
{
    std::string name(1, prefix);
    name += std::to_string(round);
    return dir / PathFromUtf8String(name);
}

/** A fresh blank watch-only descriptor wallet "w" over its own database, in `context`. */
void AddFreshWallet(wallet::WalletContext& context, wallet::SpendChain& chain, const fs::path& file, const uint256& tip_hash)
{
    auto made{std::make_unique<wallet::CWallet>(&chain, "w", wallet::PlainWalletStorage::OpenSQLite(file))};
    if (made->LoadWallet() != wallet::WalletLoadResult::RESULT_OK) throw std::runtime_error("load");
    made->InitWalletFlags(wallet::WALLET_FLAG_DESCRIPTORS | wallet::WALLET_FLAG_DISABLE_PRIVATE_KEYS |
                          wallet::WALLET_FLAG_BLANK_WALLET);
    WITH_LOCK(made->m_wallet_mutex, made->SetLastBlockProcessed(TIP, tip_hash));
    wallet::AddWalletToContext(context, wallet::MakeSharedWallet(std::move(made)));
}

/** Runs importdescriptors of [start, start + RANGE_END] into the context's wallet "w"; returns its time. */
std::chrono::steady_clock::duration TimedImport(wallet::WalletContext& context, const std::string& descriptor, int64_t start)
{
    UniValue request_object{UniValue::VOBJ};
    request_object.pushKV("desc", descriptor);
    request_object.pushKV("timestamp", "now");
    UniValue range{UniValue::VARR};
    range.push_back(start);
    range.push_back(start + RANGE_END);
    request_object.pushKV("range", range);
    JSONRPCRequest request;
    request.method = "importdescriptors";
    request.params = UniValue{UniValue::VARR};
    UniValue requests{UniValue::VARR};
    requests.push_back(request_object);
    request.params.push_back(requests);
    request.context = &context;
    request.uri = "/wallet/w";
    request.wallet_restriction = "";
    UniValue result;
    const auto t0{std::chrono::steady_clock::now()};
    try {
        Command("importdescriptors").actor(request, result, /*last_handler=*/true);
    } catch (const UniValue& error) {
        throw std::runtime_error("importdescriptors: " + error.write());
    }
    const auto t1{std::chrono::steady_clock::now()};
    if (result.size() != 1 || !result[0]["success"].get_bool()) throw std::runtime_error("import: " + result.write());
    return t1 - t0;
}

void ImportDescriptorsVsBareExpansionAndWrites(benchmark::State& state)
{
    ImportSetting setting;
    auto& [ecc, dir, descriptor, chain, tip_hash]{setting};
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{}, reference{};
    int round{0};
    for (auto _ : state) {
        ++round;
        wallet::WalletContext context;
        AddFreshWallet(context, chain, Numbered(dir, 'w', round), tip_hash);
        auto reference_db{wallet::PlainWalletStorage::OpenSQLite(Numbered(dir, 'r', round))};

        ours += TimedImport(context, descriptor, 0);
        const auto t1{Clock::now()};
        {
            FlatSigningProvider keys;
            std::string error;
            const auto parsed{ParseDescriptor(descriptor, keys, error, /*require_checksum=*/true)};
            if (parsed.size() != 1) throw std::runtime_error("parse: " + error);
            DescriptorCache cache;
            std::vector<CScript> scripts;
            for (int i{0}; i <= RANGE_END; ++i) {
                FlatSigningProvider out;
                if (!parsed[0]->ExpandScripts(i, keys, scripts, out, &cache)) throw std::runtime_error("expand");
                benchmark::DoNotOptimize(scripts);
            }
            wallet::WalletBatch batch{*reference_db};
            if (!batch.TxnBegin()) throw std::runtime_error("begin");
            if (!batch.WriteDescriptorCache(uint256::FromByte(0x01), cache)) throw std::runtime_error("write");
            if (!batch.TxnCommit()) throw std::runtime_error("commit");
        }
        reference += Clock::now() - t1;
    }
    // The goal: at least 0.5.
    bench::ReportTimesAgainstReference(state, ours, reference);
}
BENCHMARK(ImportDescriptorsVsBareExpansionAndWrites)->Unit(benchmark::kMillisecond)->Iterations(5);

/** The same import far from index 0 ([10^9, 10^9 + 999], ours) against [0, 999] (the reference), each
 *  into a fresh wallet in every iteration: the work follows the span, not the start. */
void ImportDescriptorsFarRangeVsNearRange(benchmark::State& state)
{
    ImportSetting setting;
    auto& [ecc, dir, descriptor, chain, tip_hash]{setting};
    std::chrono::steady_clock::duration far{}, near{};
    int round{0};
    for (auto _ : state) {
        ++round;
        wallet::WalletContext far_context, near_context;
        AddFreshWallet(far_context, chain, Numbered(dir, 'f', round), tip_hash);
        AddFreshWallet(near_context, chain, Numbered(dir, 'n', round), tip_hash);
        far += TimedImport(far_context, descriptor, 1'000'000'000);
        near += TimedImport(near_context, descriptor, 0);
    }
    // The goal: at least 1 / 1.2.
    bench::ReportTimesAgainstReference(state, far, near);
}
BENCHMARK(ImportDescriptorsFarRangeVsNearRange)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

#endif // USE_SQLITE
