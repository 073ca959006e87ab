// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/spend.h>

#include <outputtype.h>
#include <consensus/consensus.h>
#include <script/sign.h>
#include <script/solver.h>
#include <serialize.h>
#include <util/translation.h>
#include <wallet/receive.h>

#include <algorithm>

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

const char* const BUMP_FEE_FAILURE{
    "Failed to calculate bump fees, because unconfirmed UTXOs depend on an enormous cluster of unconfirmed transactions."};

void SpendableCoins::Insert(OutputType type, const COutput& output)
{
    outputs_by_type[type].push_back(output);
    total_value += output.txout.nValue;
    if (output.effective_value) total_effective_value = total_effective_value.value_or(0) + *output.effective_value;
}

size_t SpendableCoins::Count() const
{
    size_t count{0};
    for (const auto& [_, outputs] : outputs_by_type) count += outputs.size();
    return count;
}

std::vector<COutput> SpendableCoins::AllOutputs() const
{
    std::vector<COutput> all;
    all.reserve(Count());
    for (const auto& [_, outputs] : outputs_by_type) all.insert(all.end(), outputs.begin(), outputs.end());
    return all;
}

void SpendableCoins::ShuffleWithinTypes(FastRandomContext& rng)
{
    for (auto& [_, outputs] : outputs_by_type) ShuffleWithRng(outputs, rng);
}

namespace {

/** The list an output goes to; none when a solvable P2SH output's redeem script is unknown. */
std::optional<OutputType> ListingType(const CScript& script, const SigningProvider* provider, bool solvable)
{
    std::vector<std::vector<unsigned char>> solutions;
    OutputScriptType type{ClassifyOutputScript(script, solutions)};
    bool wrapped{false};
    if (type == OutputScriptType::SCRIPTHASH && solvable) {
        CScript redeem;
        if (!provider || !provider->GetScript(ScriptId{Blob160{std::span<const unsigned char, 20>{solutions[0].data(), 20}}}, redeem)) return std::nullopt;
        type = ClassifyOutputScript(redeem, solutions);
        wrapped = true;
    }
    switch (type) {
    case OutputScriptType::WITNESS_V1_TAPROOT:
        return OutputType::BECH32M;
    case OutputScriptType::WITNESS_V0_KEYHASH:
    case OutputScriptType::WITNESS_V0_SCRIPTHASH:
        return wrapped ? OutputType::P2SH_SEGWIT : OutputType::BECH32;
    case OutputScriptType::PUBKEYHASH:
    case OutputScriptType::SCRIPTHASH:
        return OutputType::LEGACY;
    default:
        return OutputType::UNKNOWN;
    }
}

} // namespace

util::Result<SpendableCoins> ListSpendableCoins(const CWallet& wallet, const CoinControl* coin_control,
                                                const std::optional<CFeeRate>& feerate,
                                                const SpendableCoinsFilter& filter)
{
    const bool only_safe{coin_control ? !coin_control->m_include_unsafe_inputs : true};
    const int min_depth{coin_control ? coin_control->m_min_depth : 0};
    const int max_depth{coin_control ? coin_control->m_max_depth : DEFAULT_MAX_DEPTH};
    const bool allow_used{!wallet.IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE) ||
                          (coin_control && !coin_control->m_avoid_address_reuse)};
    const bool only_witness{coin_control && coin_control->m_segwit_inputs_only};
    const bool can_grind_r{wallet.CanUseLowRSignatures()};
    std::set<uint256> trusted_parents;
    std::vector<COutPoint> listed;
    SpendableCoins result;

    for (const auto& [txid, wtx] : wallet.mapWallet) {
        if (wallet.IsImmatureCoinbaseTx(wtx) && !filter.include_immature_coinbase) continue;
        const int depth{wallet.GetTxConfirmationDepth(wtx)};
        if (depth < 0) continue;
        if (depth == 0 && !wtx.InMempool()) continue;
        bool safe{IsWalletTxTrusted(wallet, wtx, trusted_parents)};
        // Replacements and replaced transactions may still vanish from the pool.
        if (depth == 0 && (wtx.mapValue.contains("replaces_txid") || wtx.mapValue.contains("replaced_by_txid"))) {
            safe = false;
        }
        if (only_safe && !safe) continue;
        if (depth < min_depth || depth > max_depth) continue;
        const bool from_me{IsWalletTxOutgoing(wallet, wtx, ISMINE_ANY)};

        for (uint32_t i = 0; i < wtx.tx->vout.size(); ++i) {
            const CTxOut& txout{wtx.tx->vout[i]};
            const COutPoint outpoint{wtx.GetHash(), i};
            if (txout.nValue < filter.min_value || txout.nValue > filter.max_value) continue;
            if (coin_control && coin_control->HasSelectedInputs() && coin_control->IsInputSelected(outpoint)) continue;
            if (filter.skip_locked_outputs && wallet.IsCoinLocked(outpoint)) continue;
            if (wallet.IsSpent(outpoint)) continue;
            const isminetype mine{wallet.IsMineOutput(txout)};
            if (mine == ISMINE_NO) continue;
            if (!allow_used && wallet.IsUsedScript(txout.scriptPubKey)) continue;
            const auto provider{wallet.GetSolvingProviderForScript(txout.scriptPubKey)};
            if (only_witness) {
                int version;
                std::vector<unsigned char> program;
                if (provider ? !IsWitnessOutputScript(*provider, txout.scriptPubKey)
                             : !txout.scriptPubKey.ExtractWitnessProgram(version, program)) {
                    continue;
                }
            }
            const int input_size{
                EstimateMaxSignedInputSize(txout, COutPoint{}, provider.get(), can_grind_r, coin_control)};
            const bool solvable{input_size >= 0};
            const bool spendable{(mine & ISMINE_SPENDABLE) != 0 ||
                                 (coin_control && (mine & ISMINE_WATCH_ONLY) && coin_control->m_include_watch_only &&
                                  solvable)};
            if (!spendable && filter.spendable_only) continue;
            const auto type{ListingType(txout.scriptPubKey, provider.get(), solvable)};
            if (!type) continue;
            result.Insert(*type, COutput{outpoint, txout, depth, input_size, spendable, solvable, safe,
                                         wtx.GetDisplayTime(), from_me, feerate});
            listed.push_back(outpoint);
            if (filter.min_total_value != MAX_MONEY && result.total_value >= filter.min_total_value) return result;
            if (filter.max_outputs != 0 && result.Count() >= filter.max_outputs) return result;
        }
    }
    if (!feerate) return result;

    const auto bump_fees{wallet.chain().calculateIndividualBumpFees(listed, *feerate)};
    for (auto& [_, outputs] : result.outputs_by_type) {
        for (COutput& output : outputs) {
            // An empty answer means the cluster was too large to simulate: refuse rather than
            // hand out coins priced without their ancestors.
            const auto it{bump_fees.find(output.outpoint)};
            if (it == bump_fees.end()) return util::Error{Untranslated(BUMP_FEE_FAILURE)};
            output.AddAncestorBumpFee(it->second);
        }
    }
    return result;
}

SpendableCoins ListUnspentCoins(const CWallet& wallet, const CoinControl* coin_control,
                                const SpendableCoinsFilter& filter)
{
    SpendableCoinsFilter all{filter};
    all.spendable_only = false;
    // Without a fee rate the listing cannot fail.
    return ListSpendableCoins(wallet, coin_control, std::nullopt, all).value();
}

} // namespace wallet

namespace wallet {

std::vector<EligibilityStep> BuildEligibilityLadder(unsigned int, unsigned int, bool, bool, bool)
{
    return {};
}

GroupsByFilter GroupSpendableOutputs(const CWallet&, const SpendableCoins&, const CoinSelectionSettings&,
                                     const std::vector<EligibilityStep>&, std::vector<OutputGroup>&)
{
    return {};
}

util::Result<PreselectedCoins> CollectPreselectedCoins(const CWallet&, const CoinControl&, const CoinSelectionSettings&)
{
    return util::Error{Untranslated("Coin selection is not available yet")};
}

util::Result<SelectionResult> SelectCoinsForSpend(const CWallet&, SpendableCoins&, const PreselectedCoins&, CAmount,
                                                  const CoinControl&, const CoinSelectionSettings&)
{
    return util::Error{Untranslated("Coin selection is not available yet")};
}

util::Result<SelectionResult> SelectCoinsByEligibility(const CWallet&, SpendableCoins&, CAmount,
                                                       const CoinSelectionSettings&)
{
    return util::Error{Untranslated("Coin selection is not available yet")};
}

util::Result<SelectionResult> SelectAcrossOutputTypes(interfaces::Chain&, CAmount, OutputGroupsByType&,
                                                      const CoinSelectionSettings&, bool)
{
    return util::Error{Untranslated("Coin selection is not available yet")};
}

util::Result<SelectionResult> RunSelectionAlgorithms(interfaces::Chain&, CAmount, OutputGroupLists&,
                                                     const CoinSelectionSettings&)
{
    return util::Error{Untranslated("Coin selection is not available yet")};
}

} // namespace wallet
