// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/spend.h>

#include <coins.h>
#include <common/args.h>
#include <common/messages.h>
#include <consensus/amount.h>
#include <consensus/consensus.h>
#include <interfaces/chain.h>
#include <policy/dust.h>
#include <psbt.h>
#include <psbt_signing.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <serialize.h>
#include <util/check.h>
#include <util/time.h>
#include <util/translation.h>
#include <wallet/fees.h>
#include <wallet/walletutil.h>

#include <algorithm>
#include <string_view>

namespace wallet {
namespace {

/** The oldest tip, relative to the node's clock, that still counts as current. */
constexpr int64_t MAX_ANTI_FEE_SNIPING_TIP_AGE{8 * 60 * 60};

// False during initial block download; otherwise the answer rests on the time stored in the block
// itself, compared with the node's clock. The hash has to be one the chain knows, because a failed
// lookup trips the check instead of returning false.
bool IsCurrentForAntiFeeSniping(interfaces::Chain& chain, const uint256& block_hash)
{
    if (chain.isInitialBlockDownload()) return false;
    int64_t block_time{0};
    CHECK_NONFATAL(chain.findBlock(block_hash, interfaces::FoundBlock().time(block_time)),
                   "chain.findBlock(block_hash, FoundBlock().time(block_time))");
    // The bound is inclusive and one-sided: a tip exactly 28,800 seconds old still counts as
    // current, and so does one whose timestamp lies ahead of the clock.
    return block_time >= NodeTimeSeconds() - MAX_ANTI_FEE_SNIPING_TIP_AGE;
}

/** Final for relative lock times; the first does not signal replaceability, the second does. */
constexpr uint32_t SEQUENCE_NOT_REPLACEABLE{0xfffffffe};
// Both values stay below 0xffffffff, because a transaction whose inputs all carry that final value
// has its lock time ignored.
constexpr uint32_t SEQUENCE_REPLACEABLE{0xfffffffd};

// Accepts exactly the two defaults. Another non-final value, such as a relative lock of 10 blocks,
// would also keep the lock time in force, but it was chosen by someone else and is turned down
// here.
bool KeepsLockTime(uint32_t sequence)
{
    return sequence == SEQUENCE_NOT_REPLACEABLE || sequence == SEQUENCE_REPLACEABLE;
}

} // namespace

// Overwrites tx.nLockTime, so the inputs must already be in place with their final sequences: the
// closing assertions read them. The hash and height must describe the same block, and the height
// must not be negative.
void SetAntiFeeSnipingLockTime(CMutableTransaction& tx, FastRandomContext& rng, interfaces::Chain& chain,
                               const uint256& block_hash, int block_height)
{
    if (IsCurrentForAntiFeeSniping(chain, block_hash)) {
        // A height lock is satisfied from the following block on: with a tip at 800,000 the
        // transaction can enter block 800,001 at the earliest, so it is not delayed but cannot be
        // used to rebuild the tip.
        tx.nLockTime = static_cast<uint32_t>(block_height);
        // Now and then a lock time further back, so that transactions signed now and sent later
        // (whose lock time lags the tip) do not stand out.
        if (rng.RandomBelow(10) == 0) {
            // Ranges from 0 to 99, so even in this one case out of ten the height may stay
            // unchanged.
            const int back{static_cast<int>(rng.RandomBelow(100))};
            // The clamp has to come before the cast: at height 50 with 80 blocks back, -30 would
            // turn into a huge unsigned number and fail the threshold assertion below, where the
            // clamp gives 0.
            tx.nLockTime = static_cast<uint32_t>(std::max(0, block_height - back));
        }
    } else {
        // A lagging wallet would give itself away by an old height.
        tx.nLockTime = 0;
    }
    // Values from this threshold up are read as timestamps instead of block heights, so a height
    // must stay under it.
    assert(tx.nLockTime < LOCKTIME_THRESHOLD);
    assert(tx.nLockTime <= static_cast<uint32_t>(block_height));
    for (const CTxIn& txin : tx.vin) {
        assert(txin.nSequence != CTxIn::SEQUENCE_FINAL);
        assert(KeepsLockTime(txin.nSequence));
    }
}

// Gives an already assembled transaction a fresh lock time. If a single input has a sequence other
// than the two defaults, the transaction is left untouched; this test is what lets the assertions
// in SetAntiFeeSnipingLockTime hold.
void MaybeSetAntiFeeSnipingLockTime(const CWallet& wallet, CMutableTransaction& tx)
{
    if (!std::all_of(tx.vin.begin(), tx.vin.end(), [](const CTxIn& txin) { return KeepsLockTime(txin.nSequence); })) {
        return;
    }
    FastRandomContext rng;
    // Held across both reads of the last block, so that the hash and the height belong to the same
    // one.
    LOCK(wallet.m_wallet_mutex);
    // A negative height would mean that no block has been processed yet, and the cast to an
    // unsigned lock time would make it enormous.
    Assert(wallet.GetLastBlockHeight() >= 0, "m_last_block_processed_height >= 0");
    SetAntiFeeSnipingLockTime(tx, rng, wallet.chain(), wallet.GetLastBlockHash(), wallet.GetLastBlockHeight());
}

namespace {

/** The default bounds of a requested weight cap. */
constexpr int MIN_TX_WEIGHT_CAP{260};
// Serves three purposes: the upper bound of a requested cap, the cap used when none is requested,
// and the limit the finished transaction is held to.
constexpr int MAX_TX_WEIGHT_CAP{400'000};
/** Assumed size of the input spending change when the wallet cannot size it. */
constexpr int FALLBACK_CHANGE_SPEND_SIZE{91};

// The size count, the dust test and the final transaction take their outputs from here, so what
// was measured is what gets built.
CTxOut RecipientOutput(const PaymentRecipient& recipient)
{
    return CTxOut{recipient.amount, DestinationToScript(recipient.destination)};
}

// The line number is a parameter because __LINE__ written in this function would point here and
// not at the check that failed.
bilingual_str InternalBug(std::string_view msg, int line)
{
    return Untranslated(FormatInternalBugReport(msg, __FILE__, line, "CreateTransactionInternal"));
}

// Adds without a range check. The recipients' amounts have been through AddMoney by the time this
// runs, and the inputs that fund the change have been checked against the money range.
CAmount SumOutputs(const CMutableTransaction& tx)
{
    CAmount sum{0};
    for (const CTxOut& txout : tx.vout) sum += txout.nValue;
    return sum;
}

// For the log: the share of a bucket range's transactions that confirmed within the target. With
// 45 within target, 48 confirmed, 1 in the mempool and 1 that left it, the result is 90. An empty
// range gives 0 and avoids dividing by zero.
double Percentage(const EstimateBucketRange& range)
{
    const double total{range.totalConfirmed + range.inMempool + range.leftMempool};
    return total > 0 ? 100 * range.withinTarget / total : 0.0;
}

} // namespace

// Eight bytes of amount, the script length and the script: a 22-byte script makes 8 + 1 + 22 = 31
// bytes.
size_t RecipientOutputSize(const PaymentRecipient& recipient)
{
    return GetSerializeSize(RecipientOutput(recipient));
}

// Judges the full amount, before a fee is taken out of it. Creation repeats the dust test on the
// reduced output when the recipient pays the fee.
bool IsRecipientOutputDust(const PaymentRecipient& recipient, const CFeeRate& dust_relay_fee)
{
    return IsDustOutput(RecipientOutput(recipient), dust_relay_fee);
}

namespace {

/** The wallet's coins as listed for one fee rate. The two attempts of one creation run under one
 *  hold of the wallet lock and list with coin controls that differ only in what the listing does
 *  not read, so the second attempt reuses the first one's listing. */
struct CoinListing {
    // Empty until a listing has been stored. An empty optional compares unequal to every rate, so
    // an unfilled listing is not mistaken for a usable one.
    std::optional<CFeeRate> feerate;
    SpendableCoins coins;
    /** The attempt about to run is the listing's last user, which may take the coins over. */
    bool last_use{false};
};

// Runs one attempt: settle sizes and fee rates, select coins, place outputs and inputs, then
// correct the amounts to the real fee and sign. The order matters, since selection works on
// estimates, the exact fee needs the assembled transaction, and signatures need final amounts. A
// null listing means the coins are neither reused nor handed on.
util::Result<CreatedTransaction> CreateTransactionWithListing(CWallet& wallet,
                                                              const std::vector<PaymentRecipient>& recipients,
                                                              std::optional<unsigned int> change_pos,
                                                              const CoinControl& coin_control, bool sign,
                                                              CoinListing* listing)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    // The entry point refuses an empty list; the change target divides by its length.
    assert(!recipients.empty());
    interfaces::Chain& chain{wallet.chain()};
    FastRandomContext rng;
    CMutableTransaction tx_new;
    tx_new.version = coin_control.m_version.value_or(CMutableTransaction::CURRENT_VERSION);
    tx_new.nLockTime = 0;

    // The two zero rates are placeholders, replaced by the wallet's rates further down before the
    // first fee is computed from them.
    CoinSelectionSettings settings{.m_rng = rng,
                                   .m_effective_feerate = CFeeRate{0},
                                   .m_long_term_feerate = wallet.m_consolidatefeerate,
                                   .m_discard_feerate = CFeeRate{0},
                                   .m_max_tx_weight = MAX_TX_WEIGHT_CAP};
    if (coin_control.m_max_tx_weight) {
        const int cap{*coin_control.m_max_tx_weight};
        // Both ends are allowed: 260 and 400,000 pass, 259 and 400,001 are refused.
        if (cap < MIN_TX_WEIGHT_CAP || cap > MAX_TX_WEIGHT_CAP) {
            return util::Error{tinyformat::formatBilingual("Maximum transaction weight must be between %d and %d",
                                                           MIN_TX_WEIGHT_CAP, MAX_TX_WEIGHT_CAP)};
        }
        settings.m_max_tx_weight = cap;
    }
    settings.m_avoid_partial_spends = coin_control.m_avoid_partial_spends;
    settings.m_include_unsafe_inputs = coin_control.m_include_unsafe_inputs;
    // Version, lock time and the two counts; the input count is charged per input later.
    settings.m_tx_noinputs_size = 10 + static_cast<int>(CompactSizeLength(recipients.size()));

    std::vector<OutputDestination> destinations;
    destinations.reserve(recipients.size());
    for (const PaymentRecipient& recipient : recipients) destinations.push_back(recipient.destination);
    const OutputType change_type{wallet.ChooseChangeOutputType(
        coin_control.m_change_type ? coin_control.m_change_type : wallet.m_changetype, destinations)};
    // The reserved key is marked as kept near the end, after the last error return, so a failed
    // attempt leaves this function without having kept it.
    DestinationReservation reservation{wallet, change_type};

    const CFeeRate dust_relay_fee{chain.relayDustFee()};
    CAmount recipients_sum{0};
    unsigned int subtract_count{0};
    for (const PaymentRecipient& recipient : recipients) {
        if (IsRecipientOutputDust(recipient, dust_relay_fee)) {
            return util::Error{TranslateLiteral("Transaction amount too small")};
        }
        settings.m_tx_noinputs_size += static_cast<int>(RecipientOutputSize(recipient));
        if (!AddMoney(recipients_sum, recipient.amount)) {
            return util::Error{TranslateLiteral(TOTAL_AMOUNT_RANGE_ERROR)};
        }
        // The flag is set exactly when the count is at least one, so the later split of the fee
        // among these recipients cannot divide by zero.
        if (recipient.subtract_fee_from_amount) {
            ++subtract_count;
            settings.m_subtract_fee_outputs = true;
        }
    }

    CScript change_script;
    // Failing to get a change address is not an error yet, since selection may find inputs that
    // need no change. The message is kept and returned later if a change output was in fact
    // created.
    bilingual_str change_error;
    if (!std::holds_alternative<CNoDestination>(coin_control.m_change_destination)) {
        // A change address set by the caller is used as it is, and nothing is reserved from the
        // wallet.
        change_script = DestinationToScript(coin_control.m_change_destination);
    } else {
        // Reserved now, so that the change output (if any) is sized from its real script.
        const auto dest{reservation.ReserveFromPool(/*internal=*/true)};
        if (dest) {
            change_script = DestinationToScript(*dest);
            CHECK_NONFATAL(IsValidDestination(*dest) != change_script.empty(),
                           "IsValidDestination(dest) != scriptChange.empty()");
        } else {
            change_error = TranslateLiteral("Transaction needs a change address, but we can't generate it.") +
                           Untranslated(" ") + util::ErrorString(dest);
        }
    }

    // An amount takes eight bytes whatever its value, so zero is enough to measure the output
    // before the real change is known.
    const CTxOut change_prototype{0, change_script};
    settings.m_change_output_size = static_cast<int>(GetSerializeSize(change_prototype));
    settings.m_change_spend_size = EstimateMaxSignedInputSize(change_prototype, wallet, /*coin_control=*/nullptr);
    if (settings.m_change_spend_size == -1) settings.m_change_spend_size = FALLBACK_CHANGE_SPEND_SIZE;

    settings.m_discard_feerate = GetWalletDiscardRate(wallet);
    FeeEstimateDetails details;
    settings.m_effective_feerate = GetWalletMinimumFeeRate(wallet, coin_control, &details);
    // The wallet's minimum came out above the rate the caller asked for. Creation stops here,
    // because going on would silently pay more than requested.
    if (coin_control.m_fee_rate && settings.m_effective_feerate > *coin_control.m_fee_rate) {
        return util::Error{tinyformat::formatBilingual("Fee rate (%s) is lower than the minimum fee rate setting (%s)",
                                                       coin_control.m_fee_rate->ToString(FeeEstimateMode::QNT_VB),
                                                       settings.m_effective_feerate.ToString(FeeEstimateMode::QNT_VB))};
    }
    if (details.reason == FeeEstimateReason::FALLBACK_FEE && !wallet.m_fallbackfee_enabled) {
        return util::Error{tinyformat::formatBilingual(
            "Fee estimation failed. Fallbackfee is disabled. Wait a few blocks or enable %s.", "-fallbackfee")};
    }

    // Spending the change happens later, so it is priced at the discard rate, while creating it is
    // priced at the rate of this transaction. With 68 bytes at 3 per byte and 31 bytes at 10 per
    // byte, the cost of change is 204 + 310 = 514.
    const CAmount change_spend_fee{settings.m_discard_feerate.FeeForSize(settings.m_change_spend_size)};
    settings.m_change_fee = settings.m_effective_feerate.FeeForSize(settings.m_change_output_size);
    settings.m_cost_of_change = change_spend_fee + settings.m_change_fee;
    // Based on the average payment: 90,000 sent to three recipients gives 30,000.
    settings.m_min_change_target =
        RandomChangeTarget(recipients_sum / static_cast<CAmount>(recipients.size()), settings.m_change_fee, rng);
    // Change must be worth at least one unit more than the fee to spend it, and must not be dust.
    // With a spending fee of 204 the floor is 205, or the dust threshold if that is higher.
    settings.m_min_viable_change =
        std::max(change_spend_fee + 1, DustThreshold(change_prototype, settings.m_discard_feerate));

    // Recipients who pay the fee themselves leave the target at the plain sum. Otherwise the fee
    // for everything except the inputs is added: one payment of 50,000 with a 31-byte output has
    // 10 + 1 + 31 = 42 bytes, which at 10 per byte makes 50,420.
    CAmount target{recipients_sum};
    if (!settings.m_subtract_fee_outputs &&
        !AddMoney(target, settings.m_effective_feerate.FeeForSize(static_cast<uint32_t>(settings.m_tx_noinputs_size)))) {
        return util::Error{TranslateLiteral(TOTAL_AMOUNT_RANGE_ERROR)};
    }
    // With nothing to pay for and no input chosen by the caller, selection would have no reason to
    // pick a coin, and a transaction needs at least one input.
    if (target == 0 && !coin_control.HasSelectedInputs()) {
        return util::Error{TranslateLiteral(
            "Transaction requires one destination of non-0 value, a non-0 feerate, or a pre-selected input")};
    }

    PreselectedCoins preselected;
    if (coin_control.HasSelectedInputs()) {
        auto collected{CollectPreselectedCoins(wallet, coin_control, settings)};
        if (!collected) return util::Error{util::ErrorString(collected)};
        preselected = std::move(*collected);
    }
    // Stays empty when other inputs are not allowed, which confines selection to the preselected
    // coins.
    SpendableCoins available;
    bool hand_on_after_selection{false};
    if (coin_control.m_allow_other_inputs) {
        // A listing made for another fee rate does not fit this attempt, so the rates must match
        // before it is reused.
        if (listing && listing->feerate == settings.m_effective_feerate) {
            available = listing->last_use ? std::move(listing->coins) : listing->coins;
        } else {
            auto listed{ListSpendableCoins(wallet, &coin_control, settings.m_effective_feerate)};
            if (!listed) return util::Error{util::ErrorString(listed)};
            available = std::move(*listed);
            // Selection reorders the coins only when partial spends are avoided; otherwise they
            // are handed on unchanged once it is done, instead of copied now.
            if (listing && settings.m_avoid_partial_spends) {
                *listing = CoinListing{settings.m_effective_feerate, available};
            } else if (listing) {
                hand_on_after_selection = true;
            }
        }
    }
    auto selected{SelectCoinsForSpend(wallet, available, preselected, target, coin_control, settings)};
    // Must wait until selection has finished with the coins, and available must not be read after
    // this move.
    if (hand_on_after_selection) *listing = CoinListing{settings.m_effective_feerate, std::move(available)};
    // A specific reason from selection is passed on; an empty one becomes the general message.
    if (!selected) {
        const bilingual_str error{util::ErrorString(selected)};
        return util::Error{error.empty() ? TranslateLiteral("Insufficient funds") : error};
    }
    const SelectionResult& result{*selected};

    // Outputs follow the order of the recipients. The fee subtraction below walks both lists in
    // step and depends on it.
    for (const PaymentRecipient& recipient : recipients) tx_new.vout.push_back(RecipientOutput(recipient));

    const CAmount change_amount{result.ComputeChange(settings.m_min_viable_change, settings.m_change_fee)};
    // Stays empty when there is no change output, in which case a position requested by the caller
    // has no effect and whatever is left over goes to the fee.
    std::optional<unsigned int> position;
    if (change_amount > 0) {
        if (change_pos) {
            // A position equal to the number of recipients is valid and appends the change: with
            // two recipients, 0, 1 and 2 are accepted and 3 is refused.
            if (*change_pos > tx_new.vout.size()) {
                return util::Error{TranslateLiteral("Transaction change output index out of range")};
            }
            position = *change_pos;
        } else {
            // The extra one makes the slot after the last recipient as likely as the others, so
            // the position does not reveal which output is the change.
            position = static_cast<unsigned int>(rng.RandomBelow(tx_new.vout.size() + 1));
        }
        tx_new.vout.insert(tx_new.vout.begin() + *position, CTxOut{change_amount, change_script});
    }

    auto inputs{result.ShuffledInputs()};
    if (coin_control.HasSelectedInputs()) {
        // The caller's inputs first, in the order they were selected; the others stay shuffled.
        // Positions are distinct, so sorting the positioned ones keeps the order stable.
        std::vector<std::pair<uint32_t, std::shared_ptr<COutput>>> positioned;
        std::vector<std::shared_ptr<COutput>> rest;
        // Moving the pointers out leaves null entries in inputs, which is why the vector is
        // cleared before being refilled.
        for (auto& input : inputs) {
            if (const auto pos{coin_control.GetSelectionPosition(input->outpoint)}) {
                positioned.emplace_back(*pos, std::move(input));
            } else {
                rest.push_back(std::move(input));
            }
        }
        std::sort(positioned.begin(), positioned.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        inputs.clear();
        for (auto& [pos, input] : positioned) inputs.push_back(std::move(input));
        for (auto& input : rest) inputs.push_back(std::move(input));
    }
    const bool replaceable{coin_control.m_signal_rbf.value_or(wallet.m_walletrbf)};
    const uint32_t default_sequence{replaceable ? SEQUENCE_REPLACEABLE : SEQUENCE_NOT_REPLACEABLE};
    bool anti_fee_sniping{true};
    for (const auto& input : inputs) {
        const auto sequence{coin_control.GetInputSequence(input->outpoint)};
        // A sequence set by the caller may be one that SetAntiFeeSnipingLockTime asserts against,
        // so a single one switches the automatic lock time off for the whole transaction.
        if (sequence) anti_fee_sniping = false;
        CTxIn& txin{tx_new.vin.emplace_back(input->outpoint, CScript{}, sequence.value_or(default_sequence))};
        const auto [script_sig, witness]{coin_control.GetInputScripts(input->outpoint)};
        if (script_sig) txin.scriptSig = *script_sig;
        if (witness) txin.scriptWitness = *witness;
    }
    // An explicit lock time wins, including an explicit zero. Without one, and with a caller's
    // sequence present, the lock time stays at the zero set at the start.
    if (coin_control.m_locktime) {
        tx_new.nLockTime = *coin_control.m_locktime;
    } else if (anti_fee_sniping) {
        Assert(wallet.GetLastBlockHeight() >= 0, "m_last_block_processed_height >= 0");
        SetAntiFeeSnipingLockTime(tx_new, rng, chain, wallet.GetLastBlockHash(), wallet.GetLastBlockHeight());
    }

    // Needs the complete set of inputs and outputs, change included, because the exact fee is
    // derived from this size.
    const SignedTxSize size{EstimateMaxSignedTxSize(CTransaction{tx_new}, wallet, &coin_control)};
    if (size.vsize == -1) return util::Error{TranslateLiteral("Missing solving data for estimating transaction size")};
    // The ancestor bump fees come on top of the transaction's own fee: 141 bytes at 10 per byte
    // plus a bump of 500 makes 1,910.
    const CAmount fee_needed{settings.m_effective_feerate.FeeForSize(static_cast<uint32_t>(size.vsize)) +
                             result.SumAncestorBumpFees()};
    // The last check before the transaction is handed out to be committed: inputs past the money
    // range make a transaction no chain accepts, and one the wallet could not account for.
    if (!result.InputsInMoneyRange()) return util::Error{TranslateLiteral(TOTAL_AMOUNT_RANGE_ERROR)};
    const CAmount input_sum{result.SumInputValues()};
    CAmount fee_paid{input_sum - SumOutputs(tx_new)};
    if (fee_paid < 0) return util::Error{InternalBug("Fee paid < 0", __LINE__)};

    // Selection worked with estimates and may have set aside too much. The surplus goes back to
    // the change: with 1,500 paid and 1,410 needed, the change grows by 90. The amount field has a
    // fixed size, so the fee needed does not move.
    if (position && fee_needed < fee_paid) {
        tx_new.vout[*position].nValue += fee_paid - fee_needed;
        fee_paid = input_sum - SumOutputs(tx_new);
        if (fee_paid != fee_needed) return util::Error{InternalBug("Change adjustment: Fee needed != fee paid", __LINE__)};
    }

    if (settings.m_subtract_fee_outputs) {
        // May be negative when there is no change output and the inputs overshoot; the recipients
        // then receive the surplus instead of paying. Division truncates toward zero and the
        // remainder keeps the sign, so the parts add up either way.
        const CAmount to_reduce{fee_needed - fee_paid};
        const CAmount share{to_reduce / static_cast<CAmount>(subtract_count)};
        const CAmount remainder{to_reduce % static_cast<CAmount>(subtract_count)};
        bool first{true};
        size_t index{0};
        for (const PaymentRecipient& recipient : recipients) {
            // Steps over the change output, which has no recipient. With two recipients and change
            // at position 1, the recipients are at 0 and 2.
            if (position && index == *position) ++index;
            CTxOut& txout{tx_new.vout[index]};
            if (recipient.subtract_fee_from_amount) {
                txout.nValue -= share;
                // The first paying recipient also bears what does not divide evenly: a fee of
                // 1,000 among three is taken as 334, 333 and 333.
                if (first) {
                    txout.nValue -= remainder;
                    first = false;
                }
                if (IsDustOutput(txout, dust_relay_fee)) {
                    return util::Error{txout.nValue < 0
                                           ? TranslateLiteral("The transaction amount is too small to pay the fee")
                                           : TranslateLiteral("The transaction amount is too small to send after the "
                                                              "fee has been deducted")};
                }
            }
            ++index;
        }
        fee_paid = input_sum - SumOutputs(tx_new);
        if (fee_paid != fee_needed) return util::Error{InternalBug("SFFO: Fee needed != fee paid", __LINE__)};
    } else if (fee_needed > fee_paid) {
        return util::Error{InternalBug("Fee needed > fee paid", __LINE__)};
    }

    if (change_script.empty() && position) return util::Error{change_error};
    // Comes after the last change to an amount, since the signatures commit to the outputs and a
    // later edit would invalidate them.
    if (sign && !wallet.SignWithWalletCoins(tx_new)) return util::Error{TranslateLiteral("Signing transaction failed")};

    const CTransactionRef tx{MakeTransactionRef(std::move(tx_new))};
    // A signed transaction is measured: 200 bytes without witness and 310 with it give 200 * 3 +
    // 310 = 910. An unsigned one lacks its signatures, so the estimate stands in.
    const int64_t weight{sign ? static_cast<int64_t>(GetSerializeSize(TX_NO_WITNESS(*tx)) * (WITNESS_SCALE_FACTOR - 1) +
                                                     GetSerializeSize(TX_WITH_WITNESS(*tx)))
                              : size.weight};
    if (weight > MAX_TX_WEIGHT_CAP) return util::Error{TranslateLiteral("Transaction too large")};
    if (fee_paid > wallet.m_maxtxfee) {
        return util::Error{Untranslated(TransactionErrorText(TransactionError::FEE_ABOVE_CONFIGURED_MAXIMUM).original)};
    }
    if (g_process_args.GetBoolOption("-walletrejectlongchains", DEFAULT_WALLET_REJECT_LONG_CHAINS)) {
        if (auto limits{chain.checkChainLimits(tx)}; !limits) return util::Error{util::ErrorString(limits)};
    }

    // The change key counts as used even without a change output: it was offered to selection.
    reservation.KeepReservedKey();

    wallet.WalletLogPrintf("Coin Selection: Algorithm:%s, Waste Metric Score:%d\n", AlgorithmName(result.GetAlgo()),
                           result.GetWaste());
    const EstimationResult& est{details.estimation};
    wallet.WalletLogPrintf("Fee Calculation: Fee:%d Bytes:%u Tgt:%d (requested %d) Reason:\"%s\" Decay %.5f: "
                           "Estimation: (%g - %g) %.2f%% %.1f/(%.1f %d mem %.1f out) "
                           "Fail: (%g - %g) %.2f%% %.1f/(%.1f %d mem %.1f out)\n",
                           fee_paid, size.vsize, details.returnedTarget, details.requestedTarget,
                           FeeReasonText(details.reason), est.decay, est.pass.startRange, est.pass.endRange,
                           Percentage(est.pass), est.pass.withinTarget, est.pass.totalConfirmed, est.pass.inMempool,
                           est.pass.leftMempool, est.fail.startRange, est.fail.endRange, Percentage(est.fail),
                           est.fail.withinTarget, est.fail.totalConfirmed, est.fail.inMempool, est.fail.leftMempool);
    // The position is returned with the transaction because CreateCandidates finds the change
    // address through it.
    return CreatedTransaction{tx, fee_paid, details, position};
}

} // namespace

// A single attempt that neither shares coins nor tries a grouped alternative. The caller must hold
// the wallet lock and pass at least one recipient, which is asserted.
util::Result<CreatedTransaction> CreateTransactionInternal(CWallet& wallet, const std::vector<PaymentRecipient>& recipients,
                                                           std::optional<unsigned int> change_pos,
                                                           const CoinControl& coin_control, bool sign)
{
    return CreateTransactionWithListing(wallet, recipients, change_pos, coin_control, sign, /*listing=*/nullptr);
}

namespace {

/** The ungrouped candidate, or the grouped one when it costs at most -maxapsfee more. */
util::Result<CreatedTransaction> CreateCandidates(CWallet& wallet, const std::vector<PaymentRecipient>& recipients,
                                                  std::optional<unsigned int> change_pos,
                                                  const CoinControl& coin_control, bool sign)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    CoinListing listing;
    auto first{CreateTransactionWithListing(wallet, recipients, change_pos, coin_control, sign, &listing)};
    // A second attempt is skipped if the first failed or paid no fee, if a negative limit turns
    // the comparison off, or if the first was already grouped.
    if (!first || first->fee <= 0 || wallet.m_maxapsfee < 0 || coin_control.m_avoid_partial_spends) return first;

    CoinControl grouped_control{coin_control};
    grouped_control.m_avoid_partial_spends = true;
    if (first->change_position) {
        // Reuse the change address already taken instead of reserving another.
        OutputDestination change_dest;
        ScriptToDestination(first->tx->vout[*first->change_position].scriptPubKey, change_dest);
        grouped_control.m_change_destination = change_dest;
    }
    listing.last_use = true;
    auto grouped{CreateTransactionWithListing(wallet, recipients, change_pos, grouped_control, sign, &listing)};
    // The grouped attempt is optional, so its failure is dropped and the valid first result is
    // returned.
    if (!grouped) return first;
    // With a first fee of 1,000 and a limit of 200, a grouped fee of 1,200 is taken and 1,201 is
    // not. A limit of 0 still prefers grouping at equal cost.
    const bool use_grouped{grouped->fee <= first->fee + wallet.m_maxapsfee};
    wallet.WalletLogPrintf("Fee non-grouped = %lld, grouped = %lld, using %s\n", first->fee, grouped->fee,
                           use_grouped ? "grouped" : "non-grouped");
    // The moves are spelled out because a conditional expression on named variables would copy the
    // result.
    return use_grouped ? std::move(grouped) : std::move(first);
}

} // namespace

// Checks the request, builds the candidates under the wallet lock and, for an external signer,
// signs the chosen one afterwards. The two early refusals establish what the inner functions
// assume about the recipients.
util::Result<CreatedTransaction> CreateWalletTransaction(CWallet& wallet, const std::vector<PaymentRecipient>& recipients,
                                                         std::optional<unsigned int> change_pos,
                                                         const CoinControl& coin_control, bool sign)
{
    if (recipients.empty()) return util::Error{TranslateLiteral("Transaction must have at least one recipient")};
    if (std::any_of(recipients.begin(), recipients.end(), [](const auto& r) { return r.amount < 0; })) {
        return util::Error{TranslateLiteral("Transaction amounts must not be negative")};
    }
    // A device signs once, for the candidate kept: it may ask its user to confirm each request, and
    // the keys for the wallet's own signing pass are not in the wallet. It signs with the wallet's
    // lock released, as the candidate's coins are not held for it either until it is committed.
    const bool sign_on_device{sign && wallet.IsWalletFlagSet(WALLET_FLAG_EXTERNAL_SIGNER)};
    const bool sign_each{sign && !sign_on_device};
    // The lambda limits the lock's scope: it is released when the lambda returns, before a device
    // is asked to sign.
    auto chosen{[&] {
        LOCK(wallet.m_wallet_mutex);
        return CreateCandidates(wallet, recipients, change_pos, coin_control, sign_each);
    }()};
    if (!chosen || !sign_on_device) return chosen;
    // The finished transaction is immutable, so signing works on a copy that replaces it once
    // signing has succeeded.
    CMutableTransaction mtx{*chosen->tx};
    if (!SignWalletTransaction(wallet, mtx)) return util::Error{TranslateLiteral("Signing transaction failed")};
    chosen->tx = MakeTransactionRef(std::move(mtx));
    return chosen;
}

// Wallet keys sign directly under the lock; an external signer goes through a PSBT. This function
// does not take the lock itself on the device path, so a caller that holds it would keep it while
// the device waits for its user.
bool SignWalletTransaction(CWallet& wallet, CMutableTransaction& mtx)
{
    if (!wallet.IsWalletFlagSet(WALLET_FLAG_EXTERNAL_SIGNER)) {
        LOCK(wallet.m_wallet_mutex);
        return wallet.SignWithWalletCoins(mtx);
    }
    PartiallySignedTransaction psbt{mtx};
    bool complete{false};
    // The data pass gives the device the previous outputs and key origins it signs by.
    (void)wallet.FillTransactionPSBT(psbt, complete, SIGHASH_ALL, /*sign=*/false, /*bip32derivs=*/true);
    // A returned value signals an error. The result of the data pass is ignored, because this pass
    // and the finalization below decide the outcome.
    if (wallet.FillTransactionPSBT(psbt, complete, SIGHASH_ALL, /*sign=*/true, /*bip32derivs=*/false)) return false;
    return FinalizeAndExtractPSBT(psbt, mtx);
}

// Adds inputs and change to a transaction whose inputs, version and lock time are given, with its
// outputs passed as recipients. The coin control is taken by value because those properties are
// written into it.
util::Result<CreatedTransaction> FundWalletTransaction(CWallet& wallet, const CMutableTransaction& tx,
                                                       const std::vector<PaymentRecipient>& recipients,
                                                       std::optional<unsigned int> change_pos, bool lock_inputs,
                                                       CoinControl coin_control)
{
    assert(tx.vout.empty());
    // Set even when it is zero, so the automatic lock time does not replace the one the
    // transaction came with.
    coin_control.m_locktime = tx.nLockTime;
    coin_control.m_version = tx.version;

    // CreateWalletTransaction takes this mutex again on the same thread, so it has to be
    // recursive. Passing sign as false there also keeps a device from being asked to sign while
    // the lock is held.
    LOCK(wallet.m_wallet_mutex);
    std::map<COutPoint, Coin> coins;
    // Indexing creates an empty coin for each outpoint, and these keys tell findCoins what to look
    // up.
    for (const CTxIn& txin : tx.vin) coins[txin.prevout];
    wallet.chain().findCoins(coins);

    for (const CTxIn& txin : tx.vin) {
        // Inputs are selected in transaction order, which the creation step restores after
        // shuffling, so they come first in the result and in their original order.
        SelectedInputRecord& record{coin_control.SelectInput(txin.prevout)};
        if (wallet.IsMineOutPoint(txin.prevout) == ISMINE_NO) {
            const Coin& coin{coins.at(txin.prevout)};
            // Still null after the lookup means the output was not found. Without its amount and
            // script, the input could be neither counted nor sized.
            if (coin.out.IsNull()) return util::Error{TranslateLiteral("Unable to find UTXO for external input")};
            record.SetTxOut(coin.out);
        }
        record.SetSequence(txin.nSequence);
        record.SetScriptSig(txin.scriptSig);
        record.SetScriptWitness(txin.scriptWitness);
    }

    auto created{CreateWalletTransaction(wallet, recipients, change_pos, coin_control, /*sign=*/false)};
    if (!created) return created;
    if (lock_inputs) {
        // Covers the caller's inputs as well as the added ones, and runs after success, so a
        // failed call locks nothing.
        for (const CTxIn& txin : created->tx->vin) wallet.LockOutput(txin.prevout);
    }
    return created;
}

} // namespace wallet
