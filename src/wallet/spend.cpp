// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/spend.h>

#include <outputtype.h>
#include <consensus/amount.h>
#include <consensus/consensus.h>
#include <script/sign.h>
#include <script/solver.h>
#include <serialize.h>
#include <util/translation.h>
#include <wallet/receive.h>

#include <common/args.h>
#include <crypto/common.h>
#include <interfaces/chain.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/overflow.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <numeric>
#include <tuple>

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

namespace {
/** The solving data of every key manager that knows the script, as the final size estimate reads it. */
std::unique_ptr<MultiSigningProvider> AllSolvingProviders(const CWallet& wallet, const CScript& script)
{
    auto providers{std::make_unique<MultiSigningProvider>()};
    for (const ScriptPubKeyMan* spkm : wallet.GetKeyManagersForScript(script)) {
        if (auto provider{spkm->SolvingProviderForScript(script)}) providers->AddProvider(std::move(provider));
    }
    return providers;
}

/** The wallet's solving provider for a script and the input size it gives. The first key manager
 *  of a script may not solve it while another does (an addr() import of an address that a ranged
 *  descriptor also derives); such an input is then sized from all of them, as the final size
 *  estimate sizes it, so that the selection never pays less fee than the finished transaction needs. */
std::pair<std::unique_ptr<SigningProvider>, int> WalletInputSize(const CWallet& wallet, const CTxOut& txout,
                                                                 bool can_grind_r, const CoinControl* coin_control)
{
    std::unique_ptr<SigningProvider> provider{wallet.GetSolvingProviderForScript(txout.scriptPubKey)};
    int size{EstimateMaxSignedInputSize(txout, COutPoint{}, provider.get(), can_grind_r, coin_control)};
    if (size < 0) {
        auto all{AllSolvingProviders(wallet, txout.scriptPubKey)};
        const int all_size{EstimateMaxSignedInputSize(txout, COutPoint{}, all.get(), can_grind_r, coin_control)};
        if (all_size >= 0) {
            provider = std::move(all);
            size = all_size;
        }
    }
    return {std::move(provider), size};
}
} // namespace

int EstimateMaxSignedInputSize(const CTxOut& txout, const CWallet& wallet, const CoinControl* coin_control)
{
    return WalletInputSize(wallet, txout, wallet.CanUseLowRSignatures(), coin_control).second;
}

std::unique_ptr<Descriptor> InferSpendingDescriptor(const CWallet& wallet, const CoinControl* coin_control,
                                                    const CScript& script)
{
    const auto providers{AllSolvingProviders(wallet, script)};
    if (coin_control) {
        providers->AddProvider(std::make_unique<FlatSigningProvider>(coin_control->m_external_provider));
    }
    return InferDescriptorFromScript(script, *providers);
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


void SpendableCoins::Insert(OutputType type, const COutput& output)
{
    outputs_by_type[type].push_back(output);
    // A damaged wallet file may hold outputs whose sum no 64-bit total holds; no target exceeds the
    // money range, so a total held to it answers every comparison the same.
    total_value = AddMoneyClamped(total_value, output.txout.nValue);
    if (output.effective_value) {
        total_effective_value = AddMoneyClamped(total_effective_value.value_or(0), *output.effective_value);
    }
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

/** Scripts of one form (output script type and length) whose key manager listed first is one
 *  manager, at current places: a descriptor solves every script it derives in one form alike,
 *  whatever the index, so a listing works their facts out once per form rather than once per coin. */
struct SolvingForm {
    uintptr_t manager;
    OutputScriptType type;
    size_t size;
    auto operator<=>(const SolvingForm&) const = default;
};

/** The solving facts of one form, for the listing's choice of signature size. */
struct FormFacts {
    int32_t input_size;
    bool witness;
    int8_t listing_type;
};

using FormFactsCache = std::map<SolvingForm, FormFacts>;

/** Works out the solving facts of an owned output script for one choice of signature size. */
void FillSolvingFacts(const CWallet& wallet, const CScript& script, const ScriptPubKeyMan* first_manager, bool max_sig,
                      FormFactsCache& forms, CoinFacts& facts) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    std::optional<SolvingForm> form;
    if (first_manager) {
        form = SolvingForm{reinterpret_cast<uintptr_t>(first_manager), ClassifyOutputScript(script), script.size()};
        if (const auto it{forms.find(*form)}; it != forms.end()) {
            facts.input_size[max_sig] = it->second.input_size;
            facts.witness = it->second.witness;
            facts.listing_type[max_sig] = it->second.listing_type;
            return;
        }
    }
    // Without a coin control the estimate assumes the largest signatures exactly when low-R
    // grinding is ruled out, which is the choice made here.
    const CTxOut txout{0, script};
    // The first manager's solving data, lent where it has it ready: a listing of every coin after a
    // load would otherwise copy it once per coin.
    const SigningProvider* provider{wallet.LentSolvingDataForScript(script)};
    int input_size{provider ? EstimateMaxSignedInputSize(txout, COutPoint{}, provider, /*can_grind_r=*/!max_sig,
                                                         /*coin_control=*/nullptr)
                            : -1};
    const bool sized_by_first_manager{input_size >= 0};
    std::unique_ptr<SigningProvider> copied;
    if (input_size < 0) {
        std::tie(copied, input_size) = WalletInputSize(wallet, txout, /*can_grind_r=*/!max_sig, /*coin_control=*/nullptr);
        provider = copied.get();
    }
    int version;
    std::vector<unsigned char> program;
    facts.witness = provider ? IsWitnessOutputScript(*provider, script) : script.ExtractWitnessProgram(version, program);
    const auto type{ListingType(script, provider, input_size >= 0)};
    facts.input_size[max_sig] = input_size;
    facts.listing_type[max_sig] = type ? static_cast<int8_t>(*type) : CoinFacts::NOT_LISTED;
    // What the other managers' data decided holds for this script alone.
    if (form && sized_by_first_manager) {
        forms.emplace(*form, FormFacts{facts.input_size[max_sig], facts.witness, facts.listing_type[max_sig]});
    }
}

/** How many outputs' ownership a listing reads ahead at a time. */
constexpr size_t OWNERSHIP_READ_AHEAD{64};

/** Whether the facts kept with wallet records can be trusted: a legacy key manager's answers change
 *  with every key, script and watch-only import, which no generation follows. */
bool KeepsCoinFacts(const CWallet& wallet) { return wallet.GetLegacyKeyManager() == nullptr; }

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
    // The one way the coin control and the wallet's flags enter the size estimates (the inputs are
    // sized as spending the null outpoint).
    const bool max_sig{!wallet.CanUseLowRSignatures() ||
                       (coin_control && (coin_control->m_include_watch_only ||
                                         coin_control->IsExternalInputSelected(COutPoint{})))};
    const bool keep_facts{KeepsCoinFacts(wallet)};
    const uint64_t generation{wallet.KeyManagerGeneration()};
    std::set<uint256> trusted_parents;
    // Only an output of a transaction still in the pool can have ancestors that pay less than the
    // rate; a confirmed one's bump fee is 0, so the pool is asked about the unconfirmed ones alone.
    std::vector<COutPoint> unconfirmed;
    FormFactsCache forms;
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
        // Ownership is asked about output after output of scattered scripts: from the first output
        // asked about, the next run's scripts are read ahead.
        const std::span<const CTxOut> outputs{wtx.tx->vout};
        size_t read_ahead_to{0};

        for (uint32_t i = 0; i < wtx.tx->vout.size(); ++i) {
            const CTxOut& txout{wtx.tx->vout[i]};
            const COutPoint outpoint{wtx.GetHash(), i};
            if (txout.nValue < filter.min_value || txout.nValue > filter.max_value) continue;
            if (coin_control && coin_control->HasSelectedInputs() && coin_control->IsInputSelected(outpoint)) continue;
            if (filter.skip_locked_outputs && wallet.IsCoinLocked(outpoint)) continue;
            if (wallet.IsSpentOutputOf(wtx, i)) continue;
            CoinFacts fresh;
            CoinFacts* kept{keep_facts ? wtx.FindCoinFacts(i) : nullptr};
            const ScriptPubKeyMan* first_manager{nullptr};
            bool first_manager_known{false};
            if (!kept || kept->generation != generation) {
                if (i >= read_ahead_to) {
                    read_ahead_to = std::min<size_t>(outputs.size(), i + OWNERSHIP_READ_AHEAD);
                    wallet.PrefetchScriptOwners(outputs.subspan(i, read_ahead_to - i));
                }
                const auto [ownership, manager]{wallet.IsMineScriptWithFirstManager(txout.scriptPubKey)};
                first_manager = manager;
                first_manager_known = true;
                if (ownership == ISMINE_NO) {
                    if (kept) *kept = CoinFacts{};
                    continue;
                }
                if (keep_facts && !kept) kept = &wtx.KeepCoinFacts(i);
                CoinFacts& facts{kept ? *kept : fresh};
                facts = CoinFacts{};
                facts.ownership = static_cast<uint8_t>(ownership);
                facts.generation = generation;
            }
            CoinFacts& facts{kept ? *kept : fresh};
            const auto mine{static_cast<OwnershipType>(facts.ownership)};
            if (!allow_used && wallet.IsUsedScript(txout.scriptPubKey)) continue;
            if (facts.input_size[max_sig] == CoinFacts::SIZE_UNKNOWN) {
                if (!first_manager_known) first_manager = wallet.IsMineScriptWithFirstManager(txout.scriptPubKey).second;
                FillSolvingFacts(wallet, txout.scriptPubKey, first_manager, max_sig, forms, facts);
            }
            if (only_witness && !facts.witness) continue;
            const int input_size{facts.input_size[max_sig]};
            const bool solvable{input_size >= 0};
            const bool spendable{(mine & ISMINE_SPENDABLE) != 0 ||
                                 (coin_control && (mine & ISMINE_WATCHED) && coin_control->m_include_watch_only &&
                                  solvable)};
            if (!spendable && filter.spendable_only) continue;
            if (facts.listing_type[max_sig] == CoinFacts::NOT_LISTED) continue;
            result.Insert(static_cast<OutputType>(facts.listing_type[max_sig]),
                          COutput{outpoint, txout, depth, input_size, spendable, solvable, safe, wtx.GetDisplayTime(),
                                  from_me, feerate});
            if (depth == 0) unconfirmed.push_back(outpoint);
            if (filter.min_total_value != MAX_MONEY && result.total_value >= filter.min_total_value) return result;
            if (filter.max_outputs != 0 && result.Count() >= filter.max_outputs) return result;
        }
    }
    if (!feerate || unconfirmed.empty()) return result;

    const auto bump_fees{wallet.chain().calculateIndividualBumpFees(unconfirmed, *feerate)};
    for (auto& [_, outputs] : result.outputs_by_type) {
        for (COutput& output : outputs) {
            if (output.depth > 0) continue;
            // An empty answer means the cluster was too large to simulate: refuse rather than
            // hand out coins priced without their ancestors.
            const auto it{bump_fees.find(output.outpoint)};
            if (it == bump_fees.end()) return util::Error{TranslateLiteral(BUMP_FEE_FAILURE)};
            output.AddAncestorBumpFee(it->second);
        }
    }
    return result;
}

CoinFacts* CurrentCoinFacts(const CWallet& wallet, const COutPoint& outpoint, const CScript& script)
{
    if (!KeepsCoinFacts(wallet)) return nullptr;
    const CWalletTx* wtx{wallet.GetWalletTx(outpoint.hash.ToUint256())};
    if (!wtx || outpoint.n >= wtx->tx->vout.size() || wtx->tx->vout[outpoint.n].scriptPubKey != script) return nullptr;
    CoinFacts* facts{wtx->FindCoinFacts(outpoint.n)};
    if (!facts || facts->generation != wallet.KeyManagerGeneration()) return nullptr;
    return facts;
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

std::vector<EligibilityStep> BuildEligibilityLadder(unsigned int ancestor_limit, unsigned int descendant_limit,
                                                    bool spend_zero_conf_change, bool include_unsafe_inputs,
                                                    bool reject_long_chains)
{
    const uint64_t a{std::max(1u, ancestor_limit)};
    const uint64_t d{std::max(1u, descendant_limit)};
    std::vector<EligibilityStep> ladder{
        {EligibilityFilter{1, 6, 0, 0}, /*mixing_allowed=*/false},
        {EligibilityFilter{1, 1, 0, 0}, /*mixing_allowed=*/true},
    };
    if (!spend_zero_conf_change) return ladder;
    ladder.push_back({EligibilityFilter{0, 1, 2, 2}, true});
    ladder.push_back({EligibilityFilter{0, 1, std::min<uint64_t>(4, a / 3), std::min<uint64_t>(4, d / 3)}, true});
    ladder.push_back({EligibilityFilter{0, 1, a / 2, d / 2}, true});
    // The last rungs take what the pool can still accept: chains up to its limits, unconfirmed
    // coins from others (only when unsafe inputs are allowed), and finally without any limit.
    ladder.push_back({EligibilityFilter{0, 1, a - 1, d - 1, /*include_partial_groups=*/true}, true});
    if (include_unsafe_inputs) ladder.push_back({EligibilityFilter{0, 0, a - 1, d - 1, true}, true});
    if (!reject_long_chains) {
        ladder.push_back({EligibilityFilter{0, 1, std::numeric_limits<uint64_t>::max(),
                                            std::numeric_limits<uint64_t>::max(), true},
                          true});
    }
    return ladder;
}

namespace {

/** Files groups under every rung whose filter takes them. Rungs with equal filters share one
 *  entry, which must hold each group once: a group filed twice could be selected twice. The
 *  entries hold the groups themselves, which `owner` keeps alive. */
class LadderFiling
{
    static constexpr size_t TYPES{static_cast<size_t>(OutputType::UNKNOWN) + 1};

    std::vector<EligibilityFilter> m_filters;
    /** The map's entry of each filter and its lists per output type, once a group went there. */
    std::vector<OutputGroupsByType*> m_entries;
    std::vector<std::array<OutputGroupLists*, TYPES>> m_type_lists;
    GroupsByFilter& m_filtered;
    std::vector<OutputGroup>* m_rejected;
    const std::shared_ptr<const void> m_owner;
    /** Room for the lists: most rungs take most groups. */
    const size_t m_groups;
    /** Only which groups no rung takes is wanted: nothing is filed. */
    bool m_check_only{false};

public:
    /** Without a rejected list, the groups no rung takes are dropped. */
    LadderFiling(const std::vector<EligibilityFilter>& filters, GroupsByFilter& filtered,
                 std::vector<OutputGroup>* rejected, std::shared_ptr<const void> owner, size_t groups)
        : m_filtered{filtered}, m_rejected{rejected}, m_owner{std::move(owner)}, m_groups{groups}
    {
        for (const EligibilityFilter& filter : filters) {
            if (std::find(m_filters.begin(), m_filters.end(), filter) == m_filters.end()) m_filters.push_back(filter);
        }
        m_entries.assign(m_filters.size(), nullptr);
        m_type_lists.assign(m_filters.size(), {});
    }

    void SetCheckOnly() { m_check_only = true; }

    /** A partial group (the last of a destination's several) goes only to rungs that allow
     *  partial groups. Groups no rung takes are copied to the rejected list. */
    void File(const OutputGroup& group, OutputType type, bool partial, bool insert_positive, bool insert_mixed)
    {
        bool accepted{false};
        for (size_t f = 0; f < m_filters.size(); ++f) {
            const EligibilityFilter& filter{m_filters[f]};
            if (!group.IsEligible(filter)) continue;
            if (partial && !filter.include_partial_groups) continue;
            if (m_check_only) {
                accepted = true;
                break;
            }
            if (!m_entries[f]) {
                m_entries[f] = &m_filtered[filter];
                m_entries[f]->m_all.m_positive_only.reserve(m_groups);
                m_entries[f]->m_all.m_mixed.reserve(m_groups);
            }
            OutputGroupLists*& lists{m_type_lists[f][static_cast<size_t>(type)]};
            if (!lists) lists = &m_entries[f]->m_by_type[type];
            m_entries[f]->PushShared(group, *lists, insert_positive, insert_mixed, m_owner);
            accepted = true;
        }
        if (!accepted && m_rejected) m_rejected->push_back(group);
    }
};

/** One listed output on its way into a group: where its record is, with its ancestry. */
struct GroupingInput {
    OutputType type;
    uint64_t ancestors;
    uint64_t descendants;
};

/** How many transactions' ancestry the wrapping of listed outputs keeps. */
constexpr size_t ANCESTRY_SLOTS{256};

/** Every listed output wrapped once, in listing order by type. The records share one allocation,
 *  which the groups and later the selection results keep alive. */
struct WrappedOutputs {
    std::shared_ptr<std::vector<COutput>> records;
    std::vector<GroupingInput> inputs;

    WrappedOutputs(interfaces::Chain& chain, const SpendableCoins& coins)
        : records{std::make_shared<std::vector<COutput>>()}
    {
        const size_t count{coins.Count()};
        records->reserve(count);
        inputs.reserve(count);
        // The outputs of one transaction share its ancestry, and a big wallet may hold many outputs
        // of few transactions: answers are kept in a small table by the txid's first bytes, so that
        // the pool is asked about most such transactions once (an answer kept is no less current
        // than a fresh one, the pool not being held). Another txid of the same slot takes it over.
        struct KeptAncestry {
            Txid txid;
            std::pair<size_t, size_t> counts;
            bool set{false};
        };
        std::vector<KeptAncestry> kept(ANCESTRY_SLOTS);
        for (const auto& [type, outputs] : coins.outputs_by_type) {
            for (const COutput& output : outputs) {
                const Txid& txid{output.outpoint.hash};
                KeptAncestry& slot{kept[ReadLE64(txid.ToUint256().data()) % ANCESTRY_SLOTS]};
                if (!slot.set || slot.txid != txid) {
                    slot.txid = txid;
                    slot.set = true;
                    slot.counts = {0, 0};
                    chain.getTransactionAncestry(txid, slot.counts.first, slot.counts.second);
                }
                const auto [ancestors, descendants]{slot.counts};
                records->push_back(output);
                inputs.push_back({type, ancestors, descendants});
            }
        }
    }

    const COutput& operator[](size_t pos) const { return (*records)[pos]; }

    void AddTo(OutputGroup& group, size_t pos) const
    {
        group.AddOutput(std::shared_ptr<COutput>{records, &(*records)[pos]}, inputs[pos].ancestors,
                        inputs[pos].descendants);
    }
};

/** A destination's place in the sort: script length, the first script bytes as a number, output
 *  type and listing position decide almost every comparison without reading the script. */
struct DestinationKey {
    uint64_t prefix;
    uint32_t size;
    OutputType type;
    uint32_t pos;
};

DestinationKey MakeDestinationKey(const CScript& script, OutputType type, size_t pos)
{
    uint64_t prefix{0};
    const size_t n{std::min<size_t>(script.size(), 8)};
    for (size_t i = 0; i < n; ++i) prefix |= uint64_t{script[i]} << (56 - 8 * i);
    return {prefix, static_cast<uint32_t>(script.size()), type, static_cast<uint32_t>(pos)};
}

size_t GroupsNeeded(size_t outputs) { return (outputs + MAX_OUTPUTS_PER_GROUP - 1) / MAX_OUTPUTS_PER_GROUP; }

} // namespace

namespace {

/** A destination of grouping mode: a run of the sorted keys, and where its groups are. */
struct Destination {
    size_t begin, end, positive;
    OutputType type;
    size_t all_first, all_count;
    size_t positive_first, positive_count;
};

/** The spendable outputs packed into groups once, for every rung: each rung's lists are filed from
 *  the same groups, in the same order, when the rung is reached. */
class PackedGroups
{
public:
    PackedGroups(const CWallet& wallet, const SpendableCoins& coins, const CoinSelectionSettings& settings);

    /** Files every group with `filing`, in the order the lists keep. */
    void FileInto(LadderFiling& filing) const;
    size_t FilingRoom() const { return m_partial_spends ? m_destinations.size() : m_wrapped.inputs.size(); }
    const std::shared_ptr<std::vector<OutputGroup>>& Storage() const { return m_storage; }

private:
    const WrappedOutputs m_wrapped;
    const bool m_partial_spends;
    //! Every group, built once; the filed lists share it.
    const std::shared_ptr<std::vector<OutputGroup>> m_storage{std::make_shared<std::vector<OutputGroup>>()};
    std::vector<Destination> m_destinations;
};

PackedGroups::PackedGroups(const CWallet& wallet, const SpendableCoins& coins, const CoinSelectionSettings& settings)
    : m_wrapped{wallet.chain(), coins}, m_partial_spends{!settings.m_avoid_partial_spends}
{
    const WrappedOutputs& wrapped{m_wrapped};
    const size_t count{wrapped.inputs.size()};
    std::vector<OutputGroup>& groups{*m_storage};

    if (m_partial_spends) {
        groups.reserve(count);
        for (size_t pos = 0; pos < count; ++pos) wrapped.AddTo(groups.emplace_back(settings), pos);
        return;
    }

    std::vector<DestinationKey> keys;
    keys.reserve(count);
    for (size_t pos = 0; pos < count; ++pos) {
        Assert(wrapped[pos].effective_value, "effective_value.has_value()");
        keys.push_back(MakeDestinationKey(wrapped[pos].txout.scriptPubKey, wrapped.inputs[pos].type, pos));
    }
    const auto script_of{[&](const DestinationKey& key) -> const CScript& { return wrapped[key.pos].txout.scriptPubKey; }};
    const auto script_cmp{[&](const DestinationKey& a, const DestinationKey& b) {
        if (a.size <= 8) return 0;
        return std::memcmp(script_of(a).data() + 8, script_of(b).data() + 8, a.size - 8);
    }};
    std::sort(keys.begin(), keys.end(), [&](const DestinationKey& a, const DestinationKey& b) {
        if (a.size != b.size) return a.size < b.size;
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        if (const int cmp{script_cmp(a, b)}; cmp != 0) return cmp < 0;
        if (a.type != b.type) return a.type < b.type;
        return a.pos < b.pos;
    });
    const auto same_destination{[&](const DestinationKey& a, const DestinationKey& b) {
        return a.size == b.size && a.prefix == b.prefix && a.type == b.type && script_cmp(a, b) == 0;
    }};

    // Each destination's outputs are a run of `keys`, in listing order. Its groups of all outputs
    // feed the mixed lists, its groups of the outputs worth more than they cost the positive-only
    // lists; when every output is worth more, the two are the same groups.
    std::vector<Destination>& destinations{m_destinations};
    size_t group_count{0};
    for (size_t begin = 0; begin < count;) {
        size_t end{begin + 1};
        while (end < count && same_destination(keys[begin], keys[end])) ++end;
        size_t positive{0};
        for (size_t i = begin; i < end; ++i) positive += *wrapped[keys[i].pos].effective_value > 0;
        group_count += GroupsNeeded(end - begin) + (positive == end - begin ? 0 : GroupsNeeded(positive));
        destinations.push_back({begin, end, positive, keys[begin].type, 0, 0, 0, 0});
        begin = end;
    }
    groups.reserve(group_count);
    const auto pack{[&](const Destination& dest, bool positive_only) {
        const size_t first{groups.size()};
        size_t packed{0};
        for (size_t i = dest.begin; i < dest.end; ++i) {
            const size_t pos{keys[i].pos};
            if (positive_only && *wrapped[pos].effective_value <= 0) continue;
            if (packed++ % MAX_OUTPUTS_PER_GROUP == 0) groups.emplace_back(settings);
            wrapped.AddTo(groups.back(), pos);
        }
        return std::pair{first, groups.size() - first};
    }};
    for (Destination& dest : destinations) {
        std::tie(dest.all_first, dest.all_count) = pack(dest, /*positive_only=*/false);
        if (dest.positive == dest.end - dest.begin) {
            dest.positive_first = dest.all_first;
            dest.positive_count = dest.all_count;
        } else {
            std::tie(dest.positive_first, dest.positive_count) = pack(dest, /*positive_only=*/true);
        }
    }
}

void PackedGroups::FileInto(LadderFiling& filing) const
{
    const std::vector<OutputGroup>& groups{*m_storage};
    if (m_partial_spends) {
        for (size_t pos = 0; pos < groups.size(); ++pos) {
            filing.File(groups[pos], m_wrapped.inputs[pos].type, /*partial=*/false, /*insert_positive=*/true,
                        /*insert_mixed=*/true);
        }
        return;
    }
    // Newest group first: the last one may be a partial remainder of a full destination.
    const auto transfer{[&](bool positive_only) {
        for (const Destination& dest : m_destinations) {
            const size_t first{positive_only ? dest.positive_first : dest.all_first};
            const size_t n{positive_only ? dest.positive_count : dest.all_count};
            for (size_t g = n; g-- > 0;) {
                filing.File(groups[first + g], dest.type, /*partial=*/g == n - 1 && n > 1, positive_only, !positive_only);
            }
        }
    }};
    transfer(/*positive_only=*/false);
    transfer(/*positive_only=*/true);
}

std::vector<EligibilityFilter> LadderFilters(const std::vector<EligibilityStep>& ladder)
{
    std::vector<EligibilityFilter> filters;
    for (const EligibilityStep& step : ladder) filters.push_back(step.filter);
    return filters;
}

} // namespace

GroupsByFilter GroupSpendableOutputs(const CWallet& wallet, const SpendableCoins& coins,
                                     const CoinSelectionSettings& settings, const std::vector<EligibilityStep>& ladder,
                                     std::vector<OutputGroup>& rejected)
{
    GroupsByFilter filtered;
    const PackedGroups packed{wallet, coins, settings};
    LadderFiling filing{LadderFilters(ladder), filtered, &rejected, packed.Storage(), packed.FilingRoom()};
    packed.FileInto(filing);
    return filtered;
}

util::Result<PreselectedCoins> CollectPreselectedCoins(const CWallet& wallet, const CoinControl& coin_control,
                                                       const CoinSelectionSettings& settings)
{
    const bool can_grind_r{wallet.CanUseLowRSignatures()};
    const std::vector<COutPoint> outpoints{coin_control.ListSelectedInputs()};
    const auto bump_fees{wallet.chain().calculateIndividualBumpFees(outpoints, settings.m_effective_feerate)};
    PreselectedCoins result;
    CAmount value_total{0};
    CAmount effective_total{0};
    for (const COutPoint& outpoint : outpoints) {
        int input_size{-1};
        if (const auto weight{coin_control.GetInputWeight(outpoint)}; weight && *weight != -1) {
            input_size = static_cast<int>(VsizeOfWeight(*weight));
        }
        CTxOut txout;
        if (const CWalletTx* wtx{wallet.GetWalletTx(outpoint.hash.ToUint256())}) {
            if (outpoint.n >= wtx->tx->vout.size()) {
                return util::Error{tinyformat::formatBilingual(TranslatableFormat<1>{"Invalid pre-selected input %s"},
                                                               outpoint.ToString())};
            }
            txout = wtx->tx->vout[outpoint.n];
            if (input_size == -1) input_size = EstimateMaxSignedInputSize(txout, wallet, &coin_control);
        } else {
            const auto external{coin_control.GetExternalSpentOutput(outpoint)};
            if (!external) {
                return util::Error{tinyformat::formatBilingual(
                    TranslatableFormat<1>{"Not found pre-selected input %s"}, outpoint.ToString())};
            }
            txout = *external;
        }
        if (input_size == -1) {
            input_size = EstimateMaxSignedInputSize(txout, outpoint, &coin_control.m_external_provider, can_grind_r,
                                                    &coin_control);
        }
        if (input_size == -1) {
            return util::Error{tinyformat::formatBilingual(TranslatableFormat<1>{"Not solvable pre-selected input %s"},
                                                           outpoint.ToString())};
        }
        // The caller's inputs may be records that no chain has checked, as many as the caller likes:
        // neither their values nor the selection's sums of them may leave the money range or wrap.
        if (!AddMoney(value_total, txout.nValue)) return util::Error{TranslateLiteral(TOTAL_AMOUNT_RANGE_ERROR)};
        auto output{std::make_shared<COutput>(outpoint, txout, /*depth=*/0, input_size, /*spendable=*/true,
                                              /*solvable=*/true, /*safe=*/true, /*time=*/0, /*from_me=*/false,
                                              settings.m_effective_feerate)};
        // An empty answer means the pool could not simulate the cluster: the coins cannot be
        // priced, which is the caller's error to report, never a lookup failure.
        const auto bump{bump_fees.find(outpoint)};
        if (bump == bump_fees.end()) return util::Error{TranslateLiteral(BUMP_FEE_FAILURE)};
        output->AddAncestorBumpFee(bump->second);
        const auto effective_sum{CheckedAdd(effective_total, *output->effective_value)};
        if (!effective_sum) return util::Error{TranslateLiteral(TOTAL_AMOUNT_RANGE_ERROR)};
        effective_total = *effective_sum;
        result.total = settings.m_subtract_fee_outputs ? value_total : effective_total;
        result.coins.insert(std::move(output));
    }
    return result;
}

namespace {

int MaxTxWeight(const CoinSelectionSettings& settings)
{
    return settings.m_max_tx_weight.value_or(DEFAULT_MAX_TX_WEIGHT);
}

/** A weight budget as the algorithms take it. */
int WeightLimit(int64_t budget)
{
    return static_cast<int>(std::clamp<int64_t>(budget, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

/** The first result no other one is less than: earlier candidates win ties. */
SelectionResult& FirstLeast(std::vector<SelectionResult>& results)
{
    auto best{results.begin()};
    for (auto it = std::next(results.begin()); it != results.end(); ++it) {
        if (*it < *best) best = it;
    }
    return *best;
}

} // namespace

util::Result<SelectionResult> RunSelectionAlgorithms(interfaces::Chain& chain, CAmount target, OutputGroupLists& lists,
                                                     const CoinSelectionSettings& settings)
{
    int64_t budget{int64_t{MaxTxWeight(settings)} - int64_t{WITNESS_SCALE_FACTOR} * settings.m_tx_noinputs_size};
    if (budget <= 0) {
        return util::Error{TranslateLiteral("Maximum transaction weight is less than transaction weight without inputs")};
    }
    std::vector<SelectionResult> results;
    std::vector<bilingual_str> errors;
    const auto keep{[&](util::Result<SelectionResult>&& result) {
        // The algorithms compare selection amounts; the values of a damaged wallet file's coins may
        // still pass the money range together, which no valid transaction spends: such a result is
        // no selection, and another algorithm's may pay.
        if (result && result->InputsInMoneyRange()) {
            results.push_back(std::move(*result));
        } else if (const bilingual_str error{util::ErrorString(result)}; !error.empty()) {
            errors.push_back(error);
        }
    }};

    if (!settings.m_subtract_fee_outputs) {
        keep(BranchAndBoundSelect(lists.m_positive_only, target, settings.m_cost_of_change, WeightLimit(budget)));
    }
    // The algorithms below leave change: keep room for its output.
    budget -= int64_t{WITNESS_SCALE_FACTOR} * settings.m_change_output_size;
    if (budget < 0 && results.empty()) {
        return util::Error{TranslateLiteral("Maximum transaction weight is too low, can not accommodate change output")};
    }
    const int max_weight{WeightLimit(budget)};
    keep(KnapsackSolver(lists.m_mixed, target, settings.m_min_change_target, settings.m_rng, max_weight));
    // Fewer, lighter inputs pay off only when spending now is much dearer than later.
    if (__int128{settings.m_effective_feerate.GetFeePerK()} > __int128{settings.m_long_term_feerate.GetFeePerK()} * 3) {
        auto result{MinimumWeightSelect(lists.m_positive_only, target, settings.m_min_change_target, max_weight)};
        if (result) result->ComputeWaste(settings.m_min_viable_change, settings.m_cost_of_change, settings.m_change_fee);
        keep(std::move(result));
    }
    keep(SingleRandomDrawSelect(lists.m_positive_only, target, settings.m_change_fee, settings.m_rng, max_weight));

    if (results.empty()) return util::Error{errors.empty() ? bilingual_str{} : errors.front()};

    for (SelectionResult& result : results) {
        std::vector<COutPoint> unconfirmed;
        CAmount summed_bump_fees{0};
        for (const auto& input : result.InputSet()) {
            if (input->depth > 0) continue;
            unconfirmed.push_back(input->outpoint);
            summed_bump_fees += input->ancestor_bump_fee;
        }
        const auto combined{chain.calculateCombinedBumpFee(unconfirmed, settings.m_effective_feerate)};
        if (!combined) return util::Error{TranslateLiteral(BUMP_FEE_FAILURE)};
        // Ancestors shared by several inputs were charged to each of them.
        if (const CAmount discount{summed_bump_fees - *combined}; discount > 0) result.SetBumpDiscount(discount);
        result.ComputeWaste(settings.m_min_viable_change, settings.m_cost_of_change, settings.m_change_fee);
    }
    return std::move(FirstLeast(results));
}

util::Result<SelectionResult> SelectAcrossOutputTypes(interfaces::Chain& chain, CAmount target,
                                                      OutputGroupsByType& groups,
                                                      const CoinSelectionSettings& settings, bool mixing_allowed)
{
    std::vector<SelectionResult> results;
    for (auto& [type, lists] : groups.m_by_type) {
        auto result{RunSelectionAlgorithms(chain, target, lists, settings)};
        if (result) {
            results.push_back(std::move(*result));
        } else if (!util::ErrorString(result).empty()) {
            return result;
        }
    }
    if (!results.empty()) return std::move(FirstLeast(results));
    // Only when no single type can pay may one transaction reveal several.
    if (mixing_allowed && groups.m_by_type.size() > 1) return RunSelectionAlgorithms(chain, target, groups.m_all, settings);
    return util::Error{};
}

util::Result<SelectionResult> SelectCoinsByEligibility(const CWallet& wallet, SpendableCoins& coins, CAmount value,
                                                       const CoinSelectionSettings& settings)
{
    interfaces::Chain& chain{wallet.chain()};
    unsigned int ancestor_limit{0}, descendant_limit{0};
    chain.getPackageLimits(ancestor_limit, descendant_limit);
    const uint64_t max_ancestors{std::max(1u, ancestor_limit)};
    const uint64_t max_descendants{std::max(1u, descendant_limit)};
    const bool reject_long_chains{
        g_process_args.GetBoolOption("-walletrejectlongchains", DEFAULT_WALLET_REJECT_LONG_CHAINS)};

    // Large destination groups would otherwise always be cut at the same outputs.
    if (settings.m_avoid_partial_spends && coins.Count() > MAX_OUTPUTS_PER_GROUP) coins.ShuffleWithinTypes(settings.m_rng);

    const std::vector<EligibilityStep> ladder{BuildEligibilityLadder(ancestor_limit, descendant_limit,
                                                                     wallet.m_spendzeroconfchange,
                                                                     settings.m_include_unsafe_inputs,
                                                                     reject_long_chains)};
    // Grouped once for all rungs; a rung's lists are filed when the walk reaches it, and the walk
    // mostly ends at the first rung. The groups no rung takes are found without filing any.
    const PackedGroups packed{wallet, coins, settings};
    std::vector<OutputGroup> discarded;
    GroupsByFilter groups;
    {
        GroupsByFilter none;
        LadderFiling rejection{LadderFilters(ladder), none, &discarded, packed.Storage(), 0};
        rejection.SetCheckOnly();
        packed.FileInto(rejection);
    }

    CAmount discarded_amount{0};
    CAmount long_chain_amount{0};
    for (const OutputGroup& group : discarded) {
        // Held to the money range like the listing's total, so neither difference below can wrap.
        discarded_amount = AddMoneyClamped(discarded_amount, group.GetSelectionAmount());
        if (group.m_ancestor_count >= max_ancestors || group.m_descendant_count >= max_descendants) {
            long_chain_amount = AddMoneyClamped(long_chain_amount, group.GetSelectionAmount());
        }
    }
    const CAmount available{coins.total_value - discarded_amount};
    if (value > available) {
        if (value < available + long_chain_amount) {
            return util::Error{TranslateLiteral("Unconfirmed UTXOs are available, but spending them creates a chain of "
                                                "transactions that will be rejected by the mempool")};
        }
        return util::Error{};
    }

    std::optional<bilingual_str> first_error;
    std::vector<EligibilityFilter> filed;
    for (const EligibilityStep& step : ladder) {
        if (std::find(filed.begin(), filed.end(), step.filter) == filed.end()) {
            filed.push_back(step.filter);
            LadderFiling filing{{step.filter}, groups, /*rejected=*/nullptr, packed.Storage(), packed.FilingRoom()};
            packed.FileInto(filing);
        }
        const auto entry{groups.find(step.filter)};
        if (entry == groups.end()) continue;
        auto result{SelectAcrossOutputTypes(chain, value, entry->second, settings, step.mixing_allowed)};
        if (result) return result;
        if (bilingual_str error{util::ErrorString(result)}; !error.empty() && !first_error) first_error = std::move(error);
    }
    return util::Error{first_error.value_or(bilingual_str{})};
}

util::Result<SelectionResult> SelectCoinsForSpend(const CWallet& wallet, SpendableCoins& coins,
                                                  const PreselectedCoins& preselected, CAmount target,
                                                  const CoinControl& coin_control,
                                                  const CoinSelectionSettings& settings)
{
    const CAmount remainder{target - preselected.total};
    if (!coin_control.m_allow_other_inputs && remainder > 0) {
        return util::Error{TranslateLiteral("The preselected coins total amount does not cover the transaction target. "
                                            "Please allow other inputs to be automatically selected or include more "
                                            "coins manually")};
    }
    const auto manual_result{[&](CAmount manual_target) {
        SelectionResult result{manual_target, CoinSelectionAlgorithm::MANUAL};
        result.AddInputs(preselected.coins, settings.m_subtract_fee_outputs);
        return result;
    }};
    if (remainder <= 0) {
        // Nothing to pay and nothing chosen: no transaction can be built without an input.
        if (preselected.coins.empty()) return util::Error{};
        SelectionResult result{manual_result(target)};
        result.ComputeWaste(settings.m_min_viable_change, settings.m_cost_of_change, settings.m_change_fee);
        return result;
    }

    if (!settings.m_subtract_fee_outputs && !coins.total_effective_value) return util::Error{};
    const CAmount available{settings.m_subtract_fee_outputs ? coins.total_value : *coins.total_effective_value};
    if (remainder > available) return util::Error{};

    auto result{SelectCoinsByEligibility(wallet, coins, remainder, settings)};
    if (!result) return result;

    if (!preselected.coins.empty()) {
        result->Merge(manual_result(preselected.total));
        if (!result->InputsInMoneyRange()) return util::Error{TranslateLiteral(TOTAL_AMOUNT_RANGE_ERROR)};
        result->ComputeWaste(settings.m_min_viable_change, settings.m_cost_of_change, settings.m_change_fee);
        const int64_t budget{int64_t{MaxTxWeight(settings)} -
                             int64_t{WITNESS_SCALE_FACTOR} * settings.m_tx_noinputs_size};
        if (result->GetWeight() > budget) {
            return util::Error{TranslateLiteral("The combination of the pre-selected inputs and the wallet automatic "
                                                "inputs selection exceeds the transaction maximum weight. Please try "
                                                "sending a smaller amount or manually consolidating your wallet's "
                                                "UTXOs")};
        }
    }
    return result;
}

} // namespace wallet
