// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include "bench_compare.h"
#include "bench_node.h"

#include <chainparams.h>
#include <coins.h>
#include <core_write.h>
#include <crypto/hex_base.h>
#include <key.h>
#include <key_io.h>
#include <kernel/mempool_options.h>
#include <node/context.h>
#include <primitives/transaction.h>
#include <rpc/register.h>
#include <rpc/request.h>
#include <rpc/server.h>
#include <script/script.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <txmempool.h>
#include <uint256.h>
#include <util/chaintype.h>
#include <util/translation.h>

#include <univalue.h>

#include <benchmark/benchmark.h>

#include <array>
#include <map>
#include <optional>
#include <memory>
#include <string>

namespace {

// Builds one unsigned transaction and signs it by two routes that share the key, the inputs and
// the previous outputs. The command gets them as hex and JSON, the direct call as native
// structures, so the gap between the two times is the command's parsing, lookups and reply.
// Network parameters are selected before the node that takes them is built.
constexpr int INPUTS{100};
constexpr CAmount SPENT{100'000};

} // namespace

// signrawtransactionwithkey over a 100-input witness key-hash transaction whose previous outputs
// come with the call, against SignTransactionInputs on the same inputs and keys; "ratio" is the
// direct time over the command's time.
static void SignRawTransactionWithKeyCommand(benchmark::State& state)
{
    // Declared first and so destroyed last: key derivation and signing below need it alive.
    const EllipticCurveContext ecc;
    SelectChainParams(ChainKind::REGTEST);
    bench::BenchNode bench_node{CurrentChainParams(), bench::BenchDir("signrawtransaction_bench")};
    kernel::MemPoolOptions pool_opts;
    bilingual_str pool_error;
    node::NodeContext node;
    // The pointer is only borrowed, as bench_node owns the chain manager. It is released at the
    // end so that it is not destroyed twice.
    node.chainman.reset(&bench_node.chainman);
    node.mempool = std::make_unique<CTxMemPool>(pool_opts, pool_error);

    std::array<unsigned char, 32> secret{};
    // An all-zero secret is not a valid secp256k1 key, so one byte is set.
    secret[31] = 0x2a;
    CKey key;
    key.Set(secret, /*compressed=*/true);
    const CPubKey pubkey{key.DerivePublicKey()};
    const CScript spk{DestinationToScript(WitnessV0KeyHash{pubkey.GetKeyId()})};

    CMutableTransaction mtx;
    std::map<COutPoint, Coin> coins;
    UniValue prevtxs{UniValue::VARR};
    for (int i{0}; i < INPUTS; ++i) {
        // All inputs name the same transaction id and differ in output index, 0 to 99, which keeps
        // the map keys distinct.
        const COutPoint prevout{Txid::FromUint256(uint256::ONE), static_cast<uint32_t>(i)};
        mtx.vin.emplace_back(prevout);
        coins.emplace(prevout, Coin{CTxOut{SPENT, spk}, 1, false});
        UniValue entry{UniValue::VOBJ};
        entry.pushKV("txid", prevout.hash.GetHex());
        entry.pushKV("vout", i);
        entry.pushKV("scriptPubKey", HexStrOf(std::span<const unsigned char>{spk.data(), spk.size()}));
        // Witness version 0 signatures commit to the spent amount, so it has to come with the
        // script.
        entry.pushKV("amount", AmountToJSONValue(SPENT));
        prevtxs.push_back(entry);
    }
    // 100 inputs of 100,000 make 10,000,000; the output takes 9,990,000 and leaves 10,000 as the
    // fee.
    mtx.vout.emplace_back(INPUTS * SPENT - 10'000, spk);

    CRPCCommandTable table;
    RegisterRawTransactionRPCs(table);
    // Warmup is process-wide state that an earlier benchmark may already have ended, hence the
    // check.
    if (IsRPCInWarmup(nullptr)) FinishRPCWarmup();
    JSONRPCRequest request;
    request.method = "signrawtransactionwithkey";
    request.context = &node;
    request.params = UniValue{UniValue::VARR};
    // Parameters are positional: transaction, keys, then previous outputs.
    request.params.push_back(EncodeTransactionHex(CTransaction::FromMutable(mtx)));
    UniValue keys{UniValue::VARR};
    keys.push_back(EncodeWifPrivateKey(key));
    request.params.push_back(keys);
    request.params.push_back(prevtxs);

    FlatSigningProvider keystore;
    keystore.m_pubkeys.emplace(pubkey.GetKeyId(), pubkey);
    keystore.m_keys.emplace(pubkey.GetKeyId(), key);

    bench::CompareWithReference(
        state, INPUTS,
        [&] {
            const UniValue result{table.RunMethod("signrawtransactionwithkey", request)};
            // An incomplete signing is reported in the result, so without this check a run that
            // signed less would still be timed.
            if (!result["complete"].get_bool()) state.SkipWithError("not signed");
        },
        [&] {
            // Signing writes into the transaction's inputs, so each call works on its own copy and
            // mtx stays unsigned.
            CMutableTransaction tx{mtx};
            std::map<int, bilingual_str> errors;
            std::optional<CAmount> sum;
            benchmark::DoNotOptimize(SignTransactionInputs(tx, keystore, coins, /*hash_type=*/0, errors, &sum,
                                                           SigningHashMode::LEGACY));
        });
    (void)node.chainman.release();
}
BENCHMARK(SignRawTransactionWithKeyCommand)->Unit(benchmark::kMillisecond);
