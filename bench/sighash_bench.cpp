// Signature hashes of a typical transaction (the nine-input BIP 341 vector transaction) and the
// two signature verifications that script checks spend most of their time in.

#include <pubkey.h>
#include <script/sighash.h>
#include <test/lib/hex.h>
#include <test/script/taproot_vectors.h>
#include <test/script/vector_util.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using test_vectors::ParseTx;
using test_vectors::VectorSpentOutputs;

// Keeps the transaction together with the data precomputed from it and its spent outputs. The
// constructor runs Prepare once, so benchmarks that build a Vector before their loop time only the
// hash or verification itself. SighashPrepare does without it because the preparation is what it
// measures.
struct Vector {
    CTransaction tx{ParseTx(taproot_vectors::SIGNED_TX)};
    PrecomputedTransactionData txdata;
    Vector() { txdata.Prepare(tx, VectorSpentOutputs(), /*force=*/true); }
};

void SighashPrepare(benchmark::State& state)
{
    const CTransaction tx{ParseTx(taproot_vectors::SIGNED_TX)};
    const std::vector<CTxOut> spent = VectorSpentOutputs();
    for (auto _ : state) {
        PrecomputedTransactionData txdata;
        // Prepare is handed a temporary copy, so the original list stays whole for the next
        // iteration; the copy is part of the measured time.
        txdata.Prepare(tx, std::vector<CTxOut>{spent}, true);
        benchmark::DoNotOptimize(txdata.m_outputs_sha256);
    }
}
BENCHMARK(SighashPrepare);

/** One BIP 341 key-path hash per taproot input of the transaction. */
void SighashTaprootKeyPath(benchmark::State& state)
{
    const Vector v;
    for (auto _ : state) {
        for (const auto& input : taproot_vectors::KEY_PATH_INPUTS) {
            ScriptExecContext execdata;
            // Marks the annex state as settled. The rest of execdata keeps its defaults, since a
            // key-path hash commits to no tapleaf.
            execdata.m_annex_init = true;
            uint256 hash;
            ComputeSchnorrSignatureHash(hash, execdata, v.tx, input.index, input.hash_type, SigVersion::TAPROOT, v.txdata,
                                        MissingDataBehavior::RETURN_FALSE);
            benchmark::DoNotOptimize(hash);
        }
    }
    state.SetItemsProcessed(state.iterations() * std::size(taproot_vectors::KEY_PATH_INPUTS));
}
BENCHMARK(SighashTaprootKeyPath);

void SighashUnified(benchmark::State& state)
{
    const Vector v;
    // The script comes from spent output 2 and the hash is asked for input 2; the two indexes must
    // change together.
    const CScript code = HexAs<CScript>(taproot_vectors::SPENT_OUTPUTS[2].script_hex);
    for (auto _ : state) {
        uint256 hash;
        ComputeUnifiedSignatureHash(hash, code, v.tx, 2, 0x21, SigVersion::BASE, v.txdata, nullptr,
                                    MissingDataBehavior::RETURN_FALSE);
        benchmark::DoNotOptimize(hash);
    }
}
BENCHMARK(SighashUnified);

/** Legacy hash of one input, fresh (arg 0) or with a warm midstate cache (arg 1, as in a multisig). */
void SighashLegacy(benchmark::State& state)
{
    const Vector v;
    const CScript code = HexAs<CScript>(taproot_vectors::SPENT_OUTPUTS[2].script_hex);
    SighashMidstateCache midstate;
    // With arg 0 the pointer is null and each hash is computed without a cache. With arg 1 the
    // cache outlives the iterations, so the first one meets it empty and later ones find it warm.
    SighashMidstateCache* cache = state.range(0) ? &midstate : nullptr;
    for (auto _ : state) {
        // A legacy hash does not commit to the spent amount, so 0 is passed for it.
        benchmark::DoNotOptimize(ComputeSignatureHash(code, v.tx, 2, SIGHASH_ALL, 0, SigVersion::BASE, nullptr, cache));
    }
}
BENCHMARK(SighashLegacy)->Arg(0)->Arg(1);

void SighashWitnessV0(benchmark::State& state)
{
    const Vector v;
    const CScript code = HexAs<CScript>("76a9147dd65592d0ab2fe0d0257d571abf032cd9db93dc88ac");
    for (auto _ : state) {
        // Unlike the legacy hash, a version 0 witness hash commits to the spent amount, so a real
        // value is passed, along with the precomputed data.
        benchmark::DoNotOptimize(
            ComputeSignatureHash(code, v.tx, 5, SIGHASH_ALL, 378000000, SigVersion::WITNESS_V0, &v.txdata, nullptr));
    }
}
BENCHMARK(SighashWitnessV0);

void EcdsaVerify(benchmark::State& state)
{
    const Vector v;
    const CPubKey key{HexBytes("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798")};
    const CScript code = HexAs<CScript>(taproot_vectors::SPENT_OUTPUTS[2].script_hex);
    // Key, hash and signature belong together: another input index, script or hash type gives a
    // different hash, and the fixed signature below would no longer verify.
    const uint256 hash = ComputeSignatureHash(code, v.tx, 2, SIGHASH_ALL, 0, SigVersion::BASE);
    const auto sig = HexBytes("30450221008f3b8f8f0537c420654d2283673a761b7ee2ea3c130753103e08ce79201cf32a022079e7ab904a1980e"
                           "f1c5890b648c8783f4d10103dd62f740d13daa79e298d50c2");
    for (auto _ : state) {
        if (!key.VerifyEcdsa(hash, sig)) state.SkipWithError("signature does not verify");
    }
}
BENCHMARK(EcdsaVerify);

void SchnorrVerify(benchmark::State& state)
{
    const auto& input = taproot_vectors::KEY_PATH_INPUTS[0];
    const auto spk = HexBytes(taproot_vectors::SPENT_OUTPUTS[input.index].script_hex);
    // A taproot output script is OP_1, a push length of 32 and the 32-byte x-only key, so the key
    // starts at offset 2.
    const XOnlyPublicKey key{std::span<const unsigned char, 32>{spk.data() + 2, 32}};
    // Taken from the vectors rather than computed, which leaves verification as the only work.
    const uint256 hash = HexBlob<uint256>(input.sig_hash);
    const auto sig = HexBytes(input.signature);
    // A Schnorr signature is 64 bytes; an explicit hash type would follow as a 65th byte and is
    // left out here.
    const std::span<const unsigned char> body{sig.data(), 64};
    for (auto _ : state) {
        if (!key.VerifySchnorr(hash, body)) state.SkipWithError("signature does not verify");
    }
}
BENCHMARK(SchnorrVerify);

} // namespace
