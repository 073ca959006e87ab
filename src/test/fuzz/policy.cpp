// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <coins.h>
#include <kernel/mempool_options.h>
#include <policy/coin_age_priority.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <script/datacarrier.h>
#include <serialize.h>
#include <streams.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <ios>
#include <limits>
#include <string>

namespace {
// Every reason a check can report, without prefix; the fuzzer picks which ones to ignore.
const std::array<const char*, 37> REASONS{
    "version", "tx-size", "parasite-cat21", "scriptsig-size", "scriptsig-not-pushonly", "scriptpubkey-size",
    "scriptpubkey", "scriptpubkey-unknown-witnessversion", "anchor", "dust-nonanchor", "dust-nonzero",
    "tokens-runes", "tokens-counterparty", "bare-pubkey", "bare-multisig", "tokens-olga", "dust",
    "multi-op-return", "bare-datacarrier", "bare-anchor", "sigops-toomany-overall", "script-size",
    "script-unknown", "witness-unknown", "scriptsig-failure", "scriptcheck-missing", "scriptcheck-size",
    "scriptcheck-sigops", "anchor-not-empty", "nonwitness-input", "witness-size", "stackitem-count",
    "stackitem-size", "taproot-annex", "taproot-control-missing", "taproot-stackitem-size",
    "txn-datacarrier-nonstandard",
};

// The shift is defined only for n from 0 to 63, so callers must keep the index in that range.
bool Bit(uint64_t bits, int n) { return (bits >> n) & 1; }
} // namespace

// Input: 8 bytes of option bits and settings, 8 bytes of ignore-set bits, a transaction, then one
// coin per input (value, height, script) for as long as the bytes last.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DataStream ss{std::span<const unsigned char>{data, size}};
    uint64_t option_bits, ignore_bits;
    CMutableTransaction mtx;
    try {
        ss >> option_bits >> ignore_bits >> TX_WITH_WITNESS(mtx);
    } catch (const std::ios_base::failure&) {
        // An input too short for both words and a whole transaction is dropped, as the checks need
        // a complete transaction.
        return 0;
    }
    const CTransaction tx{mtx};

    kernel::MemPoolOptions opts;
    // Some settings share option bits: this rate uses bits 32 to 47, the script size limit bits 48
    // to 61, and the height further down bits 40 to 55. Changing one field can therefore change
    // another.
    opts.dust_relay_fee_rate = CFeeRate{static_cast<CAmount>((option_bits >> 32) & 0xffff)};
    // Clearing the optional removes the limit; otherwise the default from MemPoolOptions stays.
    if (Bit(option_bits, 0)) opts.datacarrier_size_limit.reset();
    opts.datacarrier_full_count = Bit(option_bits, 1);
    opts.permit_bare_datacarrier = Bit(option_bits, 2);
    opts.permit_bare_anchor = Bit(option_bits, 3);
    opts.permit_bare_pubkey = Bit(option_bits, 4);
    opts.permit_bare_multisig = Bit(option_bits, 5);
    opts.reject_parasites = Bit(option_bits, 6);
    opts.reject_tokens = Bit(option_bits, 7);
    opts.accept_nonstd_datacarrier = Bit(option_bits, 8);
    opts.accept_unknown_witness = Bit(option_bits, 9);
    opts.permit_ephemeral_anchor = Bit(option_bits, 10);
    opts.permit_ephemeral_send = Bit(option_bits, 11);
    opts.permit_ephemeral_dust = Bit(option_bits, 12);
    opts.max_legacy_sigops = static_cast<uint32_t>((option_bits >> 13) & 0xfff);
    // The limit is set outside opts, so it is set anew for each input, from 0 to 16383, instead of
    // lasting from the previous one.
    SetMaxScriptSize(static_cast<int64_t>((option_bits >> 48) & 0x3fff));
    const uint32_t weight_per_byte = static_cast<uint32_t>(option_bits >> 25) & 0x7f;

    IgnoreRejectsType ignore;
    for (size_t i = 0; i < REASONS.size(); ++i) {
        // The modulo keeps the shift valid if the list grows beyond 64 entries; entries 64 apart
        // would then share a bit. With 37 reasons each has its own.
        if (!Bit(ignore_bits, static_cast<int>(i % 64))) continue;
        ignore.insert(REASONS[i]);
        // The prefixes must match those passed to the input and witness checks below, or the
        // ignore set would not apply to their reasons.
        ignore.insert(std::string{"bad-txns-input-"} + REASONS[i]);
        ignore.insert(std::string{"bad-witness-"} + REASONS[i]);
    }

    // The backing view holds nothing, so the only coins to be found are those added to the cache
    // below.
    CCoinsView empty;
    CCoinsViewCache view{&empty};
    for (const CTxIn& txin : tx.vin) {
        CAmount value;
        uint32_t height;
        CScript script;
        try {
            ss >> value >> height >> script;
        } catch (const std::ios_base::failure&) {
            // Running out of bytes is no failure here: the remaining inputs simply have no coin,
            // so the checks also meet missing ones.
            break;
        }
        if (value < 0) continue; // the view stores no spent coins
        // The mask clears the top bit, so the height fits 31 bits. Two inputs may name the same
        // outpoint, and the final true lets the later coin replace the earlier one.
        view.AddCoin(txin.prevout, Coin{CTxOut{value, script}, height & 0x7fffffff, false}, true);
    }

    std::string reason;
    // A check may refuse only for a reason that is not ignored. The string is cleared before each
    // following check so that no old reason is judged.
    if (!CheckTransactionStandard(tx, opts, reason, ignore)) assert(!ignore.contains(reason));
    reason.clear();
    if (!CheckInputStandardness(tx, view, opts, "bad-txns-input-", reason, ignore)) {
        // These two reasons may be reported even when ignored; the witness check below has two
        // more of that kind.
        assert(!ignore.contains(reason) || reason == "bad-txns-input-scriptsig-failure" || reason == "bad-txns-input-scriptcheck-missing");
    }
    reason.clear();
    if (!CheckWitnessStandardness(tx, view, "bad-witness-", reason, ignore)) {
        assert(!ignore.contains(reason) || reason == "bad-witness-scriptsig-failure" || reason == "bad-witness-scriptcheck-missing" ||
               reason == "bad-witness-nonwitness-input" || reason == "bad-witness-taproot-control-missing");
    }
    reason.clear();
    if (!CheckDatacarrierLimits(tx, view, opts, reason, ignore)) assert(!ignore.contains(reason));
    (void)SpendsWitnessProgramBesidesAnchor(tx, view);

    // Counts never exceed the bytes they were counted in: the executed script and witness of every
    // input, and every output script (or the stamp charge of its run).
    unsigned __int128 bound = 0;
    for (const CTxIn& txin : tx.vin) {
        bound += ExecutedInputScript(view.GetCoinRef(txin.prevout).out.scriptPubKey, txin).script.size();
        for (const auto& item : txin.scriptWitness.stack) bound += item.size();
    }
    for (size_t i = 0; i < tx.vout.size(); ++i) {
        const CScript& script = tx.vout[i].scriptPubKey;
        // The larger of the two is taken, since a stamp charge can exceed the script it starts at.
        // The second argument is the number of outputs from this one to the end: with 5 outputs
        // and i = 3 it is 2.
        bound += std::max<uint64_t>(script.size(), CountStampDataBytes(script, tx.vout.size() - i));
    }
    const DatacarrierBytes count = CountInputDatacarrierBytes(tx, view);
    // Widening before the addition keeps the sum of the two counts from wrapping, which could hide
    // an excess.
    assert(static_cast<unsigned __int128>(count.op_return_bytes) + count.embedded_bytes <= bound);

    const int32_t extra = DatacarrierExtraWeight(tx, view, weight_per_byte);
    assert(extra >= 0);
    // Factors 0 and 1 both mean no surcharge, so a positive result is possible only from 2
    // upwards.
    if (weight_per_byte <= 1) assert(extra == 0);

    // The height is at most 65535 while coin heights reach 2^31 - 1, so coins may be newer than
    // the height they are judged at.
    const int32_t height = static_cast<int32_t>((option_bits >> 40) & 0xffff);
    const CoinAgeSums sums = CoinAgeInputSums(tx, view, height);
    assert(sums.coin_age >= 0);
    const int64_t vsize = TransactionVirtualSize(tx, 0, DEFAULT_BYTES_PER_SIGOP);
    assert(vsize >= 0);
    // The bounds keep the cast to 32 bits lossless and rule out a size of zero, for which the
    // range asserted for modified_size would be empty. Input sums outside the money range are left
    // out as well.
    if (vsize > 0 && vsize <= std::numeric_limits<uint32_t>::max() && MoneyRange(sums.inChainInputValue)) {
        const CoinAgePriority priority = CoinAgePriority::ForNewEntry(tx, static_cast<uint32_t>(vsize), sums, height);
        assert(priority.modified_size > 0 && priority.modified_size <= vsize);
        assert(priority.GetCoinAgePriority(height) >= 0);
        // Asks for a height before the entry, which is negative when height is below 1000; the
        // priority must still not drop below zero.
        assert(priority.GetCoinAgePriority(height - 1000) >= 0);
    }
    for (const CTxIn& txin : tx.vin) assert(InputVirtualSize(txin, 0, DEFAULT_BYTES_PER_SIGOP) >= 0);
    (void)FindDustOutputs(tx, opts.dust_relay_fee_rate);
    return 0;
}
