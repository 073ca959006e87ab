// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/spend.h>

#include <outputtype.h>
#include <consensus/consensus.h>
#include <serialize.h>

namespace wallet {
namespace {

// Virtual size of a weight without signature operations. The policy library's general form sits
// above the wallet in the library order, so the wallet keeps this one-line case.
int64_t VsizeOfWeight(int64_t weight)
{
    return (weight + WITNESS_SCALE_FACTOR - 1) / WITNESS_SCALE_FACTOR;
}

} // namespace

bool IsWitnessDescriptor(const Descriptor& desc)
{
    const auto type{desc.DeriveOutputType()};
    return type.has_value() && *type != OutputType::LEGACY;
}

std::optional<int64_t> MaxSignedInputWeight(const Descriptor& desc, const std::optional<CTxIn>& txin,
                                            const CoinControl* coin_control, bool tx_has_witness, bool can_grind_r)
{
    // Watch-only and external inputs are signed elsewhere, where low-R grinding cannot be assumed.
    const bool max_sig{!can_grind_r ||
                       (coin_control && (coin_control->m_include_watch_only ||
                                         (txin && coin_control->IsExternalInputSelected(txin->prevout))))};
    const auto sat_weight{desc.WorstSatisfactionWeight(max_sig)};
    const auto elems{desc.WorstSatisfactionStackSize()};
    if (!sat_weight || !elems) return std::nullopt;
    // Outpoint, sequence and (for witness inputs) the empty script length are base bytes.
    if (IsWitnessDescriptor(desc)) {
        return *sat_weight + (32 + 4 + 4 + 1) * WITNESS_SCALE_FACTOR + CompactSizeLength(*elems);
    }
    return *sat_weight + (32 + 4 + 4 + CompactSizeLength(*sat_weight / WITNESS_SCALE_FACTOR)) * WITNESS_SCALE_FACTOR +
           (tx_has_witness ? 1 : 0);
}

int EstimateMaxSignedInputSize(const CTxOut& txout, const COutPoint& outpoint, const SigningProvider* provider,
                               bool can_grind_r, const CoinControl* coin_control)
{
    if (!provider) return -1;
    const auto desc{InferDescriptorFromScript(txout.scriptPubKey, *provider)};
    if (!desc) return -1;
    const CTxIn txin{outpoint, CScript{}, CTxIn::SEQUENCE_FINAL};
    const auto weight{MaxSignedInputWeight(*desc, txin, coin_control, /*tx_has_witness=*/true, can_grind_r)};
    if (!weight) return -1;
    return static_cast<int>(VsizeOfWeight(*weight));
}

int EstimateMaxSignedInputSize(const CTxOut& txout, const CWallet& wallet, const CoinControl* coin_control)
{
    const auto provider{wallet.GetSolvingProviderForScript(txout.scriptPubKey)};
    return EstimateMaxSignedInputSize(txout, COutPoint{}, provider.get(), wallet.CanUseLowRSignatures(), coin_control);
}

std::unique_ptr<Descriptor> InferSpendingDescriptor(const CWallet& wallet, const CoinControl* coin_control,
                                                    const CScript& script)
{
    MultiSigningProvider providers;
    for (const ScriptPubKeyMan* spkm : wallet.GetKeyManagersForScript(script)) {
        if (auto provider{spkm->SolvingProviderForScript(script)}) providers.AddProvider(std::move(provider));
    }
    if (coin_control) {
        providers.AddProvider(std::make_unique<FlatSigningProvider>(coin_control->m_external_provider));
    }
    return InferDescriptorFromScript(script, providers);
}

SignedTxSize EstimateMaxSignedTxSize(const CTransaction& tx, const CWallet& wallet, const std::vector<CTxOut>& txouts,
                                     const CoinControl* coin_control)
{
    int64_t weight{(4 + 4 + CompactSizeLength(tx.vin.size()) + CompactSizeLength(tx.vout.size())) *
                   WITNESS_SCALE_FACTOR};

    // Only the descriptors decide on marker and flag: recorded input weights carry no such hint.
    bool has_witness{false};
    for (const CTxOut& txout : txouts) {
        const auto desc{InferSpendingDescriptor(wallet, coin_control, txout.scriptPubKey)};
        if (desc && IsWitnessDescriptor(*desc)) {
            has_witness = true;
            break;
        }
    }
    if (has_witness) weight += 2;

    for (const CTxOut& txout : tx.vout) {
        const int64_t script_len{static_cast<int64_t>(txout.scriptPubKey.size())};
        weight += (8 + CompactSizeLength(script_len) + script_len) * WITNESS_SCALE_FACTOR;
    }

    const bool can_grind_r{wallet.CanUseLowRSignatures()};
    for (size_t i = 0; i < txouts.size() && i < tx.vin.size(); ++i) {
        const CTxIn& txin{tx.vin[i]};
        std::optional<int64_t> input_weight;
        if (coin_control) input_weight = coin_control->GetInputWeight(txin.prevout);
        if (!input_weight) {
            const auto desc{InferSpendingDescriptor(wallet, coin_control, txouts[i].scriptPubKey)};
            if (!desc) return SignedTxSize{};
            input_weight = MaxSignedInputWeight(*desc, txin, coin_control, has_witness, can_grind_r);
            if (!input_weight) return SignedTxSize{};
        }
        weight += *input_weight;
    }
    return SignedTxSize{VsizeOfWeight(weight), weight};
}

SignedTxSize EstimateMaxSignedTxSize(const CTransaction& tx, const CWallet& wallet, const CoinControl* coin_control)
{
    std::vector<CTxOut> txouts;
    txouts.reserve(tx.vin.size());
    for (const CTxIn& txin : tx.vin) {
        if (const CWalletTx* wtx{wallet.GetWalletTx(txin.prevout.hash.ToUint256())}) {
            // Out-of-range indices are the caller's fault; refuse them instead of reading past the end.
            if (txin.prevout.n >= wtx->tx->vout.size()) return SignedTxSize{};
            txouts.push_back(wtx->tx->vout[txin.prevout.n]);
            continue;
        }
        const auto external{coin_control ? coin_control->GetExternalSpentOutput(txin.prevout) : std::nullopt};
        if (!external) return SignedTxSize{};
        txouts.push_back(*external);
    }
    return EstimateMaxSignedTxSize(tx, wallet, txouts, coin_control);
}

} // namespace wallet
