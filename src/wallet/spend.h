// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_SPEND_H
#define VESSARO_WALLET_SPEND_H

#include <primitives/transaction.h>
#include <script/descriptor.h>
#include <script/script.h>
#include <script/signingprovider.h>
#include <consensus/amount.h>
#include <policy/feerate.h>
#include <policy/fees.h>
#include <random.h>
#include <util/result.h>
#include <wallet/coincontrol.h>
#include <wallet/coinselection.h>
#include <wallet/wallet.h>

#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <vector>

namespace wallet {

/** Upper bounds of a transaction's size once every input is signed; both -1 when unknown. */
struct SignedTxSize {
    int64_t vsize{-1};
    int64_t weight{-1};
};

/** A descriptor with an output type other than legacy is satisfied in the witness. */
bool IsWitnessDescriptor(const Descriptor& desc);

/** Worst-case weight of an input satisfying `desc`; none when the descriptor cannot tell. */
std::optional<int64_t> MaxSignedInputWeight(const Descriptor& desc, const std::optional<CTxIn>& txin,
                                            const CoinControl* coin_control, bool tx_has_witness, bool can_grind_r);

/** Virtual size of an input spending `txout` once signed, or -1 when it cannot be sized. The
 *  transaction is assumed to carry witness data. */
int EstimateMaxSignedInputSize(const CTxOut& txout, const COutPoint& outpoint, const SigningProvider* provider,
                               bool can_grind_r, const CoinControl* coin_control);
int EstimateMaxSignedInputSize(const CTxOut& txout, const CWallet& wallet, const CoinControl* coin_control = nullptr);

/** The descriptor the wallet (and the coin control's external solving data) infers for a script. */
std::unique_ptr<Descriptor> InferSpendingDescriptor(const CWallet& wallet, const CoinControl* coin_control,
                                                    const CScript& script);

/** Size of `tx` once signed, every input measured from scratch; `txouts` holds the spent outputs in
 *  input order. */
SignedTxSize EstimateMaxSignedTxSize(const CTransaction& tx, const CWallet& wallet, const std::vector<CTxOut>& txouts,
                                     const CoinControl* coin_control = nullptr);
/** As above, looking the spent outputs up in the wallet, then among the coin control's external
 *  inputs. */
SignedTxSize EstimateMaxSignedTxSize(const CTransaction& tx, const CWallet& wallet,
                                     const CoinControl* coin_control = nullptr)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex);

/** Which wallet outputs a listing returns; the defaults are those of transaction creation. */
struct SpendableCoinsFilter {
    CAmount min_value{1};
    CAmount max_value{MAX_MONEY};
    /** The listing stops once this total is reached; MAX_MONEY never stops it. */
    CAmount min_total_value{MAX_MONEY};
    /** The listing stops once this many outputs are listed; 0 for no limit. */
    uint64_t max_outputs{0};
    bool spendable_only{true};
    bool include_immature_coinbase{false};
    bool skip_locked_outputs{true};
};

/** Listed outputs, one list per output type, with totals accumulated at insertion. */
struct SpendableCoins {
    std::map<OutputType, std::vector<COutput>> outputs_by_type;
    CAmount total_value{0};
    /** The sum before ancestor bump fees are applied. */
    std::optional<CAmount> total_effective_value{0};

    void Insert(OutputType type, const COutput& output);
    size_t Count() const;
    std::vector<COutput> AllOutputs() const;
    void ShuffleWithinTypes(FastRandomContext& rng);
};

/** The error of every spend whose unconfirmed inputs the pool cannot price. */
inline constexpr const char* BUMP_FEE_FAILURE{
    "Failed to calculate bump fees, because unconfirmed UTXOs depend on an enormous cluster of unconfirmed transactions."};

/** The error of every spend whose amounts, fee or inputs add up to more than the money range. */
inline constexpr const char* TOTAL_AMOUNT_RANGE_ERROR{"Total transaction amount out of range"};

/** The outputs a new transaction may spend. With a fee rate every record carries its fee, effective
 *  value and ancestor bump fee; that needs the wallet's chain, and fails when the chain cannot
 *  price the unconfirmed ancestors. */
util::Result<SpendableCoins> ListSpendableCoins(const CWallet& wallet, const CoinControl* coin_control,
                                                const std::optional<CFeeRate>& feerate,
                                                const SpendableCoinsFilter& filter = {})
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex);
/** Every output the wallet owns, spendable or not, without fees. */
SpendableCoins ListUnspentCoins(const CWallet& wallet, const CoinControl* coin_control,
                                const SpendableCoinsFilter& filter = {}) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex);
/** The coin facts kept with the record of a listed output while they are current; null when they are
 *  not (or the wallet keeps none), and the caller works the facts out afresh. */
CoinFacts* CurrentCoinFacts(const CWallet& wallet, const COutPoint& outpoint, const CScript& script)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex);

// Selection driving: which outputs a new transaction spends.

/** The most outputs one destination group holds when partial spends are avoided; more coins than
 *  this in the wallet also make automatic selection shuffle them before grouping. */
inline constexpr size_t MAX_OUTPUTS_PER_GROUP{100};
/** The transaction weight cap when the settings set none. */
inline constexpr int DEFAULT_MAX_TX_WEIGHT{400'000};
/** -walletrejectlongchains: leave out the unlimited last rung of the eligibility ladder. */
inline constexpr bool DEFAULT_WALLET_REJECT_LONG_CHAINS{true};

/** The inputs the caller fixed, priced at the transaction's fee rate. */
struct PreselectedCoins {
    /** One record per pre-selected outpoint. */
    std::set<std::shared_ptr<COutput>> coins;
    /** Sum of the coins' selection values (plain values when fees are subtracted from outputs). */
    CAmount total{0};
};

/** One rung of the eligibility ladder. */
struct EligibilityStep {
    EligibilityFilter filter;
    /** One selection on this rung may combine outputs of different output types. */
    bool mixing_allowed;
};

/** The groups that pass each rung's filter; rungs with equal filters share an entry. */
using GroupsByFilter = std::map<EligibilityFilter, OutputGroupsByType>;

/** The rungs from the strictest to the most permissive, for the pool's package limits (each taken
 *  as at least 1). */
std::vector<EligibilityStep> BuildEligibilityLadder(unsigned int ancestor_limit, unsigned int descendant_limit,
                                                    bool spend_zero_conf_change, bool include_unsafe_inputs,
                                                    bool reject_long_chains);

/** Packs the spendable outputs into groups (one output each, or by script and type when partial
 *  spends are avoided) and files each under every rung that accepts it. Groups no rung takes are
 *  appended to `rejected`. Needs a wallet with a chain and coins listed at a fee rate. */
GroupsByFilter GroupSpendableOutputs(const CWallet& wallet, const SpendableCoins& coins,
                                     const CoinSelectionSettings& settings, const std::vector<EligibilityStep>& ladder,
                                     std::vector<OutputGroup>& rejected);

/** The coin control's pre-selected inputs with sizes, fees and ancestor bump fees. */
util::Result<PreselectedCoins> CollectPreselectedCoins(const CWallet& wallet, const CoinControl& coin_control,
                                                       const CoinSelectionSettings& settings)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex);

/** The pre-selected coins plus, for what they leave uncovered of `target`, an automatic selection
 *  from `coins` (whose lists may be reordered). */
util::Result<SelectionResult> SelectCoinsForSpend(const CWallet& wallet, SpendableCoins& coins,
                                                  const PreselectedCoins& preselected, CAmount target,
                                                  const CoinControl& coin_control,
                                                  const CoinSelectionSettings& settings)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex);

/** Automatic selection of `value`: groups once, then walks the eligibility ladder until a rung
 *  yields a selection. */
util::Result<SelectionResult> SelectCoinsByEligibility(const CWallet& wallet, SpendableCoins& coins, CAmount value,
                                                       const CoinSelectionSettings& settings)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex);

/** One rung: the algorithms per output type, the least waste winning; when none succeeds and
 *  mixing is allowed, once over all types. */
util::Result<SelectionResult> SelectAcrossOutputTypes(interfaces::Chain& chain, CAmount target,
                                                      OutputGroupsByType& groups,
                                                      const CoinSelectionSettings& settings, bool mixing_allowed);

/** Every applicable algorithm on one pair of group lists (which they may reorder), with the
 *  shared-ancestry bump-fee discount applied; the least waste wins. */
util::Result<SelectionResult> RunSelectionAlgorithms(interfaces::Chain& chain, CAmount target, OutputGroupLists& lists,
                                                     const CoinSelectionSettings& settings);

// ---- Transaction creation ----------------------------------------------------------------------

/** One payment of a new transaction. */
struct PaymentRecipient {
    OutputDestination destination;
    CAmount amount{0};
    /** The fee is taken out of this payment. */
    bool subtract_fee_from_amount{false};
};

/** A built transaction with what its creation decided. */
struct CreatedTransaction {
    CTransactionRef tx;
    /** Inputs minus outputs. */
    CAmount fee{0};
    FeeEstimateDetails fee_details;
    /** Index of the change output; empty without one. */
    std::optional<unsigned int> change_position;
};

/** Serialized size of the output paying the recipient. */
size_t RecipientOutputSize(const PaymentRecipient& recipient);
/** Whether the output paying the recipient is dust at the rate. */
bool IsRecipientOutputDust(const PaymentRecipient& recipient, const CFeeRate& dust_relay_fee);

/** Gives a transaction whose inputs all keep the lock time in force (sequence 0xfffffffe or
 *  0xfffffffd) the height of the wallet's tip as lock time, now and then up to 99 blocks less, or
 *  0 while the tip is stale. */
void SetAntiFeeSnipingLockTime(CMutableTransaction& tx, FastRandomContext& rng, interfaces::Chain& chain,
                               const uint256& block_hash, int block_height);
/** The same for a finished transaction, unless an input carries another sequence. Takes the
 *  wallet lock. */
void MaybeSetAntiFeeSnipingLockTime(const CWallet& wallet, CMutableTransaction& tx);

/** The output whose destination a coin is listed under: change is followed back along first
 *  inputs to the first output that is not change. The wallet must hold the outpoint's transaction. */
const CTxOut& FindNonChangeParentOutput(const CWallet& wallet, const COutPoint& outpoint)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex);
/** The wallet's spendable (or, without private keys, solvable) coins by the destination they
 *  came to. */
std::map<OutputDestination, std::vector<COutput>> ListCoinsByAddress(const CWallet& wallet)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex);

/** One candidate transaction paying `recipients`; nothing is stored. The change key it reserves
 *  is kept on success. */
util::Result<CreatedTransaction> CreateTransactionInternal(CWallet& wallet, const std::vector<PaymentRecipient>& recipients,
                                                           std::optional<unsigned int> change_pos,
                                                           const CoinControl& coin_control, bool sign)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex);
/** Signs every input the wallet can: with its own keys, or, when its keys live on an external signer,
 *  through a PSBT the device signs. True when the transaction is completely signed. */
bool SignWalletTransaction(CWallet& wallet, CMutableTransaction& mtx) LOCKS_EXCLUDED(wallet.m_wallet_mutex);
/** Checks the recipients and builds the transaction; unless partial spends are avoided already,
 *  a second candidate spending whole destination groups wins when it costs at most -maxapsfee
 *  more. Takes the wallet lock. */
util::Result<CreatedTransaction> CreateWalletTransaction(CWallet& wallet, const std::vector<PaymentRecipient>& recipients,
                                                         std::optional<unsigned int> change_pos,
                                                         const CoinControl& coin_control, bool sign = true);
/** Adds inputs and change to `tx` (inputs chosen by the caller, no outputs: those are in
 *  `recipients`) without signing; with `lock_inputs` the inputs are locked in memory. */
util::Result<CreatedTransaction> FundWalletTransaction(CWallet& wallet, const CMutableTransaction& tx,
                                                       const std::vector<PaymentRecipient>& recipients,
                                                       std::optional<unsigned int> change_pos, bool lock_inputs,
                                                       CoinControl coin_control);

} // namespace wallet

#endif // VESSARO_WALLET_SPEND_H
