// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/feebumper.h>

#include <coins.h>
#include <consensus/amount.h>
#include <consensus/consensus.h>
#include <interfaces/chain.h>
#include <psbt.h>
#include <psbt_signing.h>
#include <script/interpreter.h>
#include <script/sigchecker.h>
#include <script/sighash.h>
#include <script/sign.h>
#include <serialize.h>
#include <tinyformat.h>
#include <util/moneystr.h>
#include <wallet/coincontrol.h>
#include <wallet/fees.h>
#include <wallet/receive.h>
#include <wallet/spend.h>
#include <wallet/walletutil.h>

#include <map>

namespace wallet::feebumper {
namespace {

// Replaces an unconfirmed wallet transaction with one that pays a higher fee, in separate steps:
// build, sign, commit. CreateFeeBumpTransaction gathers the old inputs' coins, checks that
// replacement is allowed, settles the fee rate and has the wallet build an unsigned transaction;
// SignBumpTransaction signs it, and CommitBumpTransaction stores it and links both transactions.
// Building and committing each take the wallet lock for themselves, so the preconditions are
// checked in both. Reasons for failure collect in the caller's `errors`, which building clears and
// committing requires to be empty.
BumpResult Fail(std::vector<bilingual_str>& errors, BumpResult result, std::string message)
{
    errors.push_back(Untranslated(std::move(message)));
    return result;
}

std::string FormatRate(const CFeeRate& rate)
{
    return FormatMoneyAmount(rate.GetFeePerK());
}

// Size in virtual bytes, with witness bytes discounted by the scale factor and the result rounded
// up. With a factor of 4, a transaction of 200 bytes without witness and 310 with it weighs 200 *
// 3 + 310 = 910, and (910 + 3) / 4 gives 228.
int64_t VirtualSize(const CTransaction& tx)
{
    const int64_t weight{static_cast<int64_t>(GetSerializeSize(TX_NO_WITNESS(tx)) * (WITNESS_SCALE_FACTOR - 1) +
                                              GetSerializeSize(TX_WITH_WITNESS(tx)))};
    return (weight + WITNESS_SCALE_FACTOR - 1) / WITNESS_SCALE_FACTOR;
}

bool IsAnyOutputSpent(const CWallet& wallet, const CWalletTx& wtx) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    // Replacing the transaction would invalidate whatever spends from it, so one spent output is
    // enough to refuse.
    for (uint32_t i = 0; i < wtx.tx->vout.size(); ++i) {
        if (wallet.IsSpent(COutPoint{wtx.GetHash(), i})) return true;
    }
    return false;
}

/** The weight a foreign input will have once its owner signs it again: its current weight with
 *  every verified ECDSA signature counted at the largest size. */
int64_t ForeignInputWeight(const CTransaction& tx, unsigned int index, const CTxOut& spent,
                           const PrecomputedTransactionData& txdata)
{
    const CTxIn& txin{tx.vin[index]};
    // Previous txid, output index, script length, script and sequence. An empty scriptSig gives 32
    // + 4 + 1 + 0 + 4 = 41 bytes.
    const int64_t base_size{static_cast<int64_t>(32 + 4 + CompactSizeLength(txin.scriptSig.size()) +
                                                 txin.scriptSig.size() + 4)};
    // The witness is serialized as an item count followed by each item with its own length prefix.
    // These bytes count once in the weight, the base bytes WITNESS_SCALE_FACTOR times.
    int64_t witness_size{static_cast<int64_t>(CompactSizeLength(txin.scriptWitness.stack.size()))};
    for (const auto& item : txin.scriptWitness.stack) {
        witness_size += static_cast<int64_t>(CompactSizeLength(item.size()) + item.size());
    }
    SignatureWeights tally;
    const GenericTransactionSignatureChecker<CTransaction> inner{&tx, index, spent.nValue, txdata,
                                                                 MissingDataBehavior::RETURN_FALSE};
    const SignatureWeightChecker checker{tally, inner};
    // Only the tally matters: it holds what verified up to the end or the failure.
    (void)VerifyInputScript(txin.scriptSig, spent.scriptPubKey, &txin.scriptWitness, SIGNING_VERIFY_FLAGS,
                            checker);
    // Swaps the measured signature weight for the assumed one. With a scale factor of 4, an empty
    // scriptSig and a witness of a 71-byte signature and a 33-byte key, the base is 4 * 41 = 164
    // and the witness 1 + 72 + 34 = 107. A tally of one signature weighing 71 then adds 72 - 71,
    // for a total of 272.
    const int32_t assumed{static_cast<int32_t>(MAX_BUMP_SIGNATURE_SIZE * tally.m_signature_count)};
    return WITNESS_SCALE_FACTOR * base_size + witness_size + assumed - tally.m_signature_weight;
}

} // namespace

BumpResult CheckBumpPreconditions(const CWallet& wallet, const CWalletTx& wtx, bool require_mine,
                                  std::vector<bilingual_str>& errors)
{
    // This looks at spends the wallet knows, including ones that are not in the mempool; the next
    // check covers mempool spends by others.
    if (IsAnyOutputSpent(wallet, wtx)) {
        return Fail(errors, BumpResult::INVALID_PARAMETER, "Transaction has descendants in the wallet");
    }
    if (wallet.chain().hasDescendantsInMempool(wtx.GetHash())) {
        return Fail(errors, BumpResult::INVALID_PARAMETER, "Transaction has descendants in the mempool");
    }
    // Zero is the one depth that is neither mined (positive) nor conflicted with a mined
    // transaction (negative).
    if (wallet.GetTxConfirmationDepth(wtx) != 0) {
        return Fail(errors, BumpResult::WALLET_ERROR,
                    "Transaction has been mined, or is conflicted with a mined transaction");
    }
    // A transaction is replaced at most once through here; raising the fee again means bumping the
    // replacement.
    if (const auto it{wtx.mapValue.find("replaced_by_txid")}; it != wtx.mapValue.end()) {
        return Fail(errors, BumpResult::WALLET_ERROR,
                    tinyformat::formatString("Cannot bump transaction %s which was already bumped by transaction %s",
                              wtx.GetHash().GetHex(), it->second));
    }
    if (require_mine) {
        // A watch-only legacy wallet signs elsewhere: watching its inputs is enough.
        const OwnershipFilter filter{wallet.IsLegacy() && wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)
                                      ? ISMINE_WATCHED
                                      : ISMINE_SPENDABLE};
        if (!TxAllInputsOwned(wallet, *wtx.tx, filter)) {
            return Fail(errors, BumpResult::WALLET_ERROR, "Transaction contains inputs that don't belong to this wallet");
        }
    }
    return BumpResult::OK;
}

bool IsTransactionBumpable(const CWallet& wallet, const uint256& txid)
{
    LOCK(wallet.m_wallet_mutex);
    const CWalletTx* wtx{wallet.GetWalletTx(txid)};
    if (!wtx) return false;
    // The caller wants just yes or no, so the reasons are collected and dropped.
    std::vector<bilingual_str> scratch;
    return CheckBumpPreconditions(wallet, *wtx, /*require_mine=*/true, scratch) == BumpResult::OK;
}

BumpResult CheckBumpFeeRate(const CWallet& wallet, const CMutableTransaction& mtx, const CFeeRate& new_fee_rate,
                            int64_t max_tx_size, CAmount old_fee, std::vector<bilingual_str>& errors)
{
    interfaces::Chain& chain{wallet.chain()};
    // The cast needs a size that is not negative; CreateFeeBumpTransaction turns away the
    // estimator's -1 before calling.
    const uint32_t size{static_cast<uint32_t>(max_tx_size)};
    const CFeeRate pool_min{chain.mempoolMinFee()};
    if (new_fee_rate < pool_min) {
        return Fail(errors, BumpResult::WALLET_ERROR,
                    tinyformat::formatString("New fee rate (%s) is lower than the minimum fee rate (%s) to get into the mempool -- ",
                              FormatRate(new_fee_rate), FormatRate(pool_min)));
    }
    // The chain is asked what these inputs cost extra at the new rate, and that amount counts
    // towards the new total below.
    std::vector<COutPoint> outpoints;
    outpoints.reserve(mtx.vin.size());
    for (const CTxIn& txin : mtx.vin) outpoints.push_back(txin.prevout);
    const auto bump_fee{chain.calculateCombinedBumpFee(outpoints, new_fee_rate)};
    if (!bump_fee) return Fail(errors, BumpResult::WALLET_ERROR, BUMP_FEE_FAILURE);

    const CAmount new_total{new_fee_rate.FeeForSize(size) + *bump_fee};
    const CAmount incremental{chain.relayIncrementalFee().FeeForSize(size)};
    // The replacement has to pay the old fee plus the relay increment for its own size. At 200
    // vbytes, 10000 per kvB and no extra bump fee, new_total is 2000; with an old fee of 1900 and
    // an increment of 1000 per kvB, min_total is 1900 + 200 = 2100, so it is refused. Equality
    // passes.
    const CAmount min_total{old_fee + incremental};
    if (new_total < min_total) {
        return Fail(errors, BumpResult::INVALID_PARAMETER,
                    tinyformat::formatString("Insufficient total fee %s, must be at least %s (oldFee %s + incrementalFee %s)",
                              FormatMoneyAmount(new_total), FormatMoneyAmount(min_total), FormatMoneyAmount(old_fee),
                              FormatMoneyAmount(incremental)));
    }
    const CAmount required{GetWalletRequiredFee(wallet, size)};
    if (new_total < required) {
        return Fail(errors, BumpResult::INVALID_PARAMETER,
                    tinyformat::formatString("Insufficient total fee (cannot be less than required fee %s)", FormatMoneyAmount(required)));
    }
    // The limit applies to the total, bump fee included, and a total equal to it is still
    // accepted.
    if (new_total > wallet.m_maxtxfee) {
        return Fail(errors, BumpResult::WALLET_ERROR,
                    tinyformat::formatString("Specified or calculated fee %s is too high (cannot be higher than -maxtxfee %s)",
                              FormatMoneyAmount(new_total), FormatMoneyAmount(wallet.m_maxtxfee)));
    }
    return BumpResult::OK;
}

CFeeRate EstimateBumpFeeRate(const CWallet& wallet, const CWalletTx& wtx, CAmount old_fee,
                             const CoinControl& coin_control)
{
    const int64_t size{VirtualSize(*wtx.tx)};
    // The rate the old transaction really paid, from its signed size. The extra unit added next
    // covers a rate that was rounded down.
    CFeeRate rate{old_fee, static_cast<uint32_t>(size)};
    rate += CFeeRate{1};
    // An old fee of 1000 at 250 vbytes is 4000 per kvB. With the extra unit and a node increment
    // below 5000, the result is 4000 + 1 + 5000 = 9001, unless the wallet's minimum is higher.
    rate += std::max(wallet.chain().relayIncrementalFee(), WALLET_BUMP_INCREMENTAL_FEE_RATE);
    return std::max(rate, GetWalletMinimumFeeRate(wallet, coin_control));
}

BumpResult CreateFeeBumpTransaction(CWallet& wallet, const uint256& txid, const CoinControl& coin_control,
                                    std::vector<bilingual_str>& errors, CAmount& old_fee, CAmount& new_fee,
                                    CMutableTransaction& mtx, bool require_mine, const std::vector<CTxOut>& outputs,
                                    std::optional<uint32_t> original_change_index)
{
    if (!outputs.empty() && original_change_index) {
        return Fail(errors, BumpResult::INVALID_PARAMETER,
                    "The options 'outputs' and 'original_change_index' are incompatible. You can only either specify "
                    "a new set of outputs, or designate a change output to be recycled.");
    }
    // Input selections, weights, change and rate are set on this copy, so the caller's settings
    // stay as they were.
    CoinControl new_coin_control{coin_control};

    // Held until return: `wtx` and `old_tx` point into the wallet's own records.
    LOCK(wallet.m_wallet_mutex);
    errors.clear();
    const CWalletTx* wtx{wallet.GetWalletTx(txid)};
    if (!wtx) return Fail(errors, BumpResult::INVALID_ADDRESS_OR_KEY, "Invalid or non-wallet transaction id");
    const CTransaction& old_tx{*wtx->tx};
    if (original_change_index && *original_change_index >= old_tx.vout.size()) {
        return Fail(errors, BumpResult::INVALID_PARAMETER, "Change position is out of range");
    }

    std::map<COutPoint, Coin> coins;
    // Indexing inserts an empty coin for each input, which is how findCoins learns what to look
    // up. Entries still null afterwards are reported as spent, and the at() below cannot miss.
    for (const CTxIn& txin : old_tx.vin) coins[txin.prevout];
    wallet.chain().findCoins(coins);

    CAmount input_total{0};
    std::vector<CTxOut> spent_outputs;
    spent_outputs.reserve(old_tx.vin.size());
    for (const CTxIn& txin : old_tx.vin) {
        const Coin& coin{coins.at(txin.prevout)};
        if (coin.out.IsNull()) {
            return Fail(errors, BumpResult::MISC_ERROR,
                        tinyformat::formatString("%s:%u is already spent", txin.prevout.hash.GetHex(), txin.prevout.n));
        }
        SelectedInputRecord& record{new_coin_control.SelectInput(txin.prevout)};
        // An input the wallet does not own needs its output supplied here, as the wallet cannot
        // look it up among its own.
        if (wallet.IsMineOutPoint(txin.prevout) == ISMINE_NO) record.SetTxOut(coin.out);
        input_total += coin.out.nValue;
        spent_outputs.push_back(coin.out);
    }

    PrecomputedTransactionData txdata;
    // Signature hashes can cover the outputs spent by every input, so this waits until the loop
    // above has collected them all. A copy is handed over because spent_outputs is read again
    // below.
    txdata.Prepare(old_tx, std::vector<CTxOut>{spent_outputs}, /*force=*/true);
    for (unsigned int i = 0; i < old_tx.vin.size(); ++i) {
        const COutPoint& prevout{old_tx.vin[i].prevout};
        // The wallet can size its own inputs from its keys; foreign ones need a weight taken from
        // their present signatures.
        if (!new_coin_control.IsExternalInputSelected(prevout)) continue;
        new_coin_control.SetInputWeight(prevout, ForeignInputWeight(old_tx, i, spent_outputs[i], txdata));
    }

    if (const BumpResult result{CheckBumpPreconditions(wallet, *wtx, require_mine, errors)}; result != BumpResult::OK) {
        return result;
    }
    // The fee is what the inputs hold beyond the outputs: 100000 in and 99000 out means 1000.
    old_fee = input_total - old_tx.GetValueOut();

    const std::vector<CTxOut>& candidates{outputs.empty() ? old_tx.vout : outputs};
    std::vector<PaymentRecipient> recipients;
    CAmount output_total{0};
    for (uint32_t i = 0; i < candidates.size(); ++i) {
        const CTxOut& txout{candidates[i]};
        OutputDestination dest;
        ScriptToDestination(txout.scriptPubKey, dest);
        // The caller's index decides when given, and then the wallet's own judgement is not asked.
        // An index together with replacement outputs was refused at the top, so it refers to the
        // old outputs here.
        const bool is_change{original_change_index ? *original_change_index == i : OutputCountsAsChange(wallet, txout)};
        if (is_change) {
            // Just the destination is kept. The old change amount is not carried over, because the
            // builder works out new change after the higher fee.
            new_coin_control.m_change_destination = dest;
        } else {
            recipients.push_back(PaymentRecipient{dest, txout.nValue, /*subtract_fee_from_amount=*/false});
        }
        // The outputs may be the caller's: refuse a total that leaves the money range before it wraps.
        if (!AddMoney(output_total, txout.nValue)) {
            return Fail(errors, BumpResult::INVALID_PARAMETER, TOTAL_AMOUNT_RANGE_ERROR);
        }
    }
    // Every output was taken as change. For a single change output of 50000, the whole 50000
    // becomes one payment to that destination with the fee taken from it.
    if (recipients.empty()) {
        if (std::holds_alternative<CNoDestination>(new_coin_control.m_change_destination)) {
            return Fail(errors, BumpResult::INVALID_PARAMETER,
                        "Unable to create transaction. Transaction must have at least one recipient");
        }
        // A transfer to the wallet itself: everything goes to the change destination, fee off it.
        recipients.push_back(PaymentRecipient{new_coin_control.m_change_destination, output_total,
                                              /*subtract_fee_from_amount=*/true});
        // The destination is now a recipient, so it must not remain set as the change destination
        // too.
        new_coin_control.m_change_destination = CNoDestination{};
    }

    if (coin_control.m_fee_rate) {
        // The old signatures are stripped so that the estimate rests on maximum signature sizes
        // instead of the ones present. Foreign inputs use the weights recorded above.
        CMutableTransaction sizing{old_tx};
        for (CTxIn& txin : sizing.vin) {
            txin.scriptSig.Clear();
            txin.scriptWitness.SetNull();
        }
        sizing.vout = candidates;
        const SignedTxSize size{EstimateMaxSignedTxSize(CTransaction{sizing}, wallet, &new_coin_control)};
        // Without solving data for some input there is no size to check the rate against.
        if (size.vsize == -1) {
            return Fail(errors, BumpResult::WALLET_ERROR, "Missing solving data for estimating transaction size");
        }
        if (const BumpResult result{CheckBumpFeeRate(wallet, sizing, *new_coin_control.m_fee_rate, size.vsize, old_fee,
                                                     errors)};
            result != BumpResult::OK) {
            return result;
        }
    } else {
        // No rate was requested, so new_coin_control still has none, and the wallet minimum inside
        // the estimate comes from its normal sources.
        new_coin_control.m_fee_rate = EstimateBumpFeeRate(wallet, *wtx, old_fee, new_coin_control);
    }

    // Selected again so that the old inputs keep their relative order ahead of added ones.
    for (const CTxIn& txin : old_tx.vin) new_coin_control.SelectInput(txin.prevout);
    // The old inputs may not cover the higher fee, so the builder may add others.
    new_coin_control.m_allow_other_inputs = true;
    // Added inputs need a confirmation, because BIP125 replacement does not admit new unconfirmed
    // inputs.
    new_coin_control.m_min_depth = 1;

    auto created{CreateWalletTransaction(wallet, recipients, std::nullopt, new_coin_control, /*sign=*/false)};
    if (!created) {
        errors.push_back(Untranslated("Unable to create transaction.") + Untranslated(" ") + util::ErrorString(created));
        return BumpResult::WALLET_ERROR;
    }
    new_fee = created->fee;
    mtx = CMutableTransaction{*created->tx};
    return BumpResult::OK;
}

bool SignBumpTransaction(CWallet& wallet, CMutableTransaction& mtx)
{
    return SignWalletTransaction(wallet, mtx);
}

} // namespace wallet::feebumper

namespace wallet::feebumper {

BumpResult CommitBumpTransaction(CWallet& wallet, const uint256& txid, CMutableTransaction&& mtx,
                                 std::vector<bilingual_str>& errors, uint256& bumped_txid)
{
    LOCK(wallet.m_wallet_mutex);
    // Leftover errors from building or signing stop the commit before the wallet is touched, and
    // no further message is appended.
    if (!errors.empty()) return BumpResult::MISC_ERROR;
    const CWalletTx* old_wtx{txid.IsNull() ? nullptr : wallet.GetWalletTx(txid)};
    if (!old_wtx) return Fail(errors, BumpResult::MISC_ERROR, "Invalid or non-wallet transaction id");
    // The lock was released since the replacement was built, so the old transaction may have been
    // mined or spent from meanwhile. Ownership of the inputs is not checked again.
    if (const BumpResult result{CheckBumpPreconditions(wallet, *old_wtx, /*require_mine=*/false, errors)};
        result != BumpResult::OK) {
        return result;
    }
    // The caller's transaction is consumed from here on; the earlier returns leave it intact.
    const CTransactionRef tx{MakeTransactionRef(std::move(mtx))};
    // The old labels carry over to the replacement. The copy cannot hold "replaced_by_txid", since
    // the preconditions just refused that case.
    std::map<std::string, std::string> value_map{old_wtx->mapValue};
    value_map["replaces_txid"] = txid.GetHex();
    std::vector<std::pair<std::string, std::string>> order_form{old_wtx->vOrderForm};
    bilingual_str warning;
    wallet.CommitTransaction(tx, std::move(value_map), std::move(order_form), &warning);
    if (!warning.empty()) errors.push_back(warning);
    // Set before marking, so the caller learns the new id even if marking fails. That failure
    // appends an error but still answers OK, because the replacement is already committed.
    bumped_txid = tx->GetHash().ToUint256();
    if (!wallet.MarkReplaced(txid, bumped_txid)) {
        errors.push_back(
            Untranslated("Created new bumpfee transaction but could not mark the original transaction as replaced"));
    }
    return BumpResult::OK;
}

} // namespace wallet::feebumper
