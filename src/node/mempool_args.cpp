// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/mempool_args.h>

#include <common/args.h>
#include <common/messages.h>
#include <common/settings.h>
#include <logging.h>
#include <node/interface_ui.h>
#include <policy/fee_estimate_source.h>
#include <tinyformat.h>
#include <util/moneystr.h>
#include <util/overflow.h>
#include <util/strencodings.h>
#include <util/string.h>
#include <util/translation.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace {
// Reads mempool and relay options and writes them over a MemPoolOptions record that already holds
// its defaults. ApplyArgsManOptions drives the work: the small helpers fetch, scale and
// range-check numbers, while list-valued options are split into pieces and reduced to a policy or
// a set of switches. Errors travel back as util::Result, and the first one ends the pass. Some
// steps depend on earlier ones, such as the relay fee floor, which is compared with the
// incremental fee already read.
util::Error OutOfRange(const std::string& name, int64_t value)
{
    return util::Error{tinyformat::formatBilingual(TranslatableFormat<2>{"Value out of range for %s: %d"}, name, value)};
}

/** An option value times its unit; a product outside 64 bits is refused rather than wrapped. */
util::Result<std::optional<int64_t>> ScaledOption(const ArgsManager& args, const std::string& name, int64_t unit)
{
    const std::optional<int64_t> value = args.GetOptionalInt(name);
    // An absent option is a success holding an empty optional, so callers must test twice: the
    // outer result for an error, the inner optional for a value.
    if (!value) return std::optional<int64_t>{};
    const std::optional<int64_t> scaled = CheckedMul(*value, unit);
    // The message shows the number as the user typed it, before scaling.
    if (!scaled) return OutOfRange(name, *value);
    return scaled;
}

/** An integer option kept in a narrower field: a value outside [min, max] is refused rather than
 *  cut to the field's width. */
util::Result<int64_t> BoundedOption(const ArgsManager& args, const std::string& name, int64_t current, int64_t min, int64_t max)
{
    // The record's current value is the fallback and passes through the same range check, so the
    // callers' narrowing casts never cut a value.
    const int64_t value = args.GetIntOption(name, current);
    if (value < min || value > max) return OutOfRange(name, value);
    return value;
}

util::Result<std::optional<CFeeRate>> FeeRateOption(const ArgsManager& args, const std::string& name)
{
    // Takes the name without its dash, since the error message below uses the bare form. Absence
    // gives an empty optional, which leaves the record's rate to the caller.
    if (!args.IsOptionSet("-" + name)) return std::optional<CFeeRate>{};
    const std::string text = args.GetStringOption("-" + name, "");
    const std::optional<CAmount> amount = ParseMoneyAmount(text);
    if (!amount) return util::Error{InvalidAmountMessage(name, text)};
    return std::optional<CFeeRate>{CFeeRate{*amount}};
}

/** The pieces of a list-valued option, split at ',' and '+'. */
std::vector<std::string> OptionPieces(const std::string& text) { return SplitToStrings(text, ",+"); }
} // namespace

// Accepts "off" or "0", "target:N" or "mempool:N", the last two with an optional "M*" prefix. The
// sign of the first number returned tells the modes apart: negative for a block target, positive
// for a mempool position in kB, 0 for off. For example, "2.5*target:6" gives (-6, 2500) and
// "1.5*mempool:500" gives (500, 1500).
util::Result<std::pair<int32_t, int32_t>> ParseDustDynamicOption(const std::string& optstr, uint32_t max_target)
{
    if (optstr == "0" || optstr == "off") return std::pair<int32_t, int32_t>{0, DEFAULT_DUST_RELAY_MULTIPLIER};
    int32_t multiplier{DEFAULT_DUST_RELAY_MULTIPLIER};
    std::string rest = optstr;
    if (const size_t star = optstr.find('*'); star != std::string::npos) {
        int64_t parsed;
        // Three decimals are kept as an integer, so "1.5" becomes 1500 and the smallest multiplier
        // accepted is 0.001. Zero, negative values and those beyond int32_t are refused before the
        // cast below.
        if (!ParseFixedPointNumber(optstr.substr(0, star), 3, &parsed) || parsed < 1 || parsed > std::numeric_limits<int32_t>::max()) {
            return util::Error{TranslateLiteral("failed to parse multiplier")};
        }
        multiplier = static_cast<int32_t>(parsed);
        rest = optstr.substr(star + 1);
    }
    if (rest.size() >= 7 && rest.starts_with("target:")) {
        const std::optional<uint16_t> parsed = ParseIntegral<uint16_t>(rest.substr(7));
        if (!parsed) return util::Error{TranslateLiteral("failed to parse target block count")};
        const uint16_t blocks = *parsed;
        if (blocks < 2) return util::Error{TranslateLiteral("target must be at least 2 blocks")};
        // A max_target of 0 skips this check, leaving the width of uint16_t as the only upper
        // bound.
        if (max_target != 0 && blocks > max_target) {
            return util::Error{tinyformat::formatBilingual(TranslatableFormat<1>{"target can only be at most %s blocks"}, max_target)};
        }
        // Widened to int32_t before the sign change, so that even 65535 blocks fit as -65535.
        return std::pair<int32_t, int32_t>{-int32_t{blocks}, multiplier};
    }
    if (rest.size() >= 7 && rest.starts_with("mempool:")) {
        const std::optional<int32_t> parsed = ParseIntegral<int32_t>(rest.substr(8));
        if (!parsed) return util::Error{TranslateLiteral("failed to parse mempool position")};
        const int32_t kb = *parsed;
        if (kb < 1) return util::Error{TranslateLiteral("mempool position must be at least 1 kB")};
        return std::pair<int32_t, int32_t>{kb, multiplier};
    }
    // Reached when neither prefix matches; the text after any multiplier is quoted back to the
    // user.
    return util::Error{tinyformat::formatBilingual(TranslatableFormat<1>{"\"%s\""}, rest)};
}

// Reads the setting twice, as a boolean that seeds the three switches and as text whose pieces
// override them. The *_given flags record which switches were named, so that the rest can be
// derived from them. For example, "send" alone turns on all three, while "anchor,dust" allows
// anchor and dust but not send.
void ParseEphemeralPermissions(const ArgsManager& args, kernel::MemPoolOptions& opts)
{
    const common::SettingValue setting = args.LookupSetting("-permitephemeral");
    bool b{false};
    try {
        // A setting that cannot be read as a boolean throws; b then stays false and the text alone
        // decides.
        b = SettingValueAsBool(setting).value_or(false);
    } catch (const std::exception&) {
    }
    bool anchor_given = b, anchor = b, send_given = b, send = b, dust_given = b, dust = b;
    std::string text;
    try {
        text = SettingValueAsString(setting).value_or("");
    } catch (const std::exception&) {
    }
    // Pieces apply in order, so a later one wins: "dust,-dust" leaves dust off. Unknown pieces are
    // ignored.
    for (std::string piece : OptionPieces(text)) {
        if (piece.empty()) continue;
        bool positive = true;
        if (piece.front() == '-') {
            positive = false;
            piece.erase(0, 1);
        }
        if (piece == "anchor") {
            anchor_given = true;
            anchor = positive;
        } else if (piece == "send") {
            send_given = true;
            send = positive;
        } else if (piece == "dust") {
            dust_given = true;
            dust = positive;
        } else if (piece == "reject" || piece == "0") {
            anchor_given = send_given = dust_given = true;
            // "reject" turns all three off and "-reject" turns them all on; marking them as given
            // keeps the rules below from deriving other values.
            anchor = send = dust = !positive;
        }
    }
    // An explicit send is kept as it is, and dust follows it unless dust was named too: "-send"
    // alone turns both off.
    if (send_given) {
        if (!dust_given) dust = send;
    } else if (dust_given && dust) {
        // Dust without a word on send: "dust" alone allows send, "dust,anchor" does not, and
        // "dust,-anchor" does.
        send = anchor_given ? !anchor : true;
    } else if (dust_given) {
        send = false;
    } else {
        dust = send = false;
    }
    // Settled last, because the send rule above must see whether the anchor was named. Unnamed, it
    // is permitted.
    if (!anchor_given) anchor = true;
    opts.permit_ephemeral_anchor = anchor;
    opts.permit_ephemeral_send = send;
    opts.permit_ephemeral_dust = dust;
}

namespace node {
// The record must hold its defaults on entry, as many options fall back to the value already
// there. Fields are written as they are read, so after an error the record is partly updated and
// should not be used as a complete configuration.
util::Result<void> ApplyArgsManOptions(const ArgsManager& args, const CChainParams&, kernel::MemPoolOptions& opts)
{
    constexpr int64_t I32_MIN{std::numeric_limits<int32_t>::min()}, I32_MAX{std::numeric_limits<int32_t>::max()};
    constexpr int64_t U32_MAX{std::numeric_limits<uint32_t>::max()};

    auto check_ratio = BoundedOption(args, "-checkmempool", opts.consistency_check_ratio, I32_MIN, I32_MAX);
    if (!check_ratio) return util::Error{util::ErrorString(check_ratio)};
    opts.consistency_check_ratio = static_cast<int32_t>(*check_ratio);

    auto max_mempool = ScaledOption(args, "-maxmempool", 1'000'000);
    if (!max_mempool) return util::Error{util::ErrorString(max_mempool)};
    // The first dereference opens the result, the second the optional. With -maxmempool=300 the
    // limit becomes 300,000,000 bytes.
    if (*max_mempool) opts.size_limit_bytes = **max_mempool;
    auto expiry = ScaledOption(args, "-mempoolexpiry", 60 * 60);
    if (!expiry) return util::Error{util::ErrorString(expiry)};
    // Hours become seconds: 336 gives 1,209,600.
    if (*expiry) opts.expiry_seconds = **expiry;

    opts.min_relay_coin_blocks = args.GetIntOption("-minrelaycoinblocks", opts.min_relay_coin_blocks);
    auto maturity = BoundedOption(args, "-minrelaymaturity", opts.min_relay_maturity, I32_MIN, I32_MAX);
    if (!maturity) return util::Error{util::ErrorString(maturity)};
    opts.min_relay_maturity = static_cast<int32_t>(*maturity);

    auto incremental = FeeRateOption(args, "incrementalrelayfee");
    if (!incremental) return util::Error{util::ErrorString(incremental)};
    if (*incremental) opts.incremental_relay_fee_rate = **incremental;

    auto min_relay = FeeRateOption(args, "minrelaytxfee");
    if (!min_relay) return util::Error{util::ErrorString(min_relay)};
    if (*min_relay) {
        // An explicit minimum is kept even below the incremental rate; only an unset one is raised
        // to match. The incremental rate must therefore be read first.
        opts.min_relay_fee_rate = **min_relay;
    } else if (opts.min_relay_fee_rate < opts.incremental_relay_fee_rate) {
        opts.min_relay_fee_rate = opts.incremental_relay_fee_rate;
        LogInfo("Increasing minrelaytxfee to %s to match incrementalrelayfee\n", opts.min_relay_fee_rate.ToString());
    }

    auto dust = FeeRateOption(args, "dustrelayfee");
    if (!dust) return util::Error{util::ErrorString(dust)};
    if (*dust) opts.dust_relay_fee_rate = **dust;

    if (args.IsOptionSet("-dustdynamic")) {
        // The estimator, when there is one, bounds the target by its long horizon. It must be set
        // in the record before this call, or the fixed default applies.
        const uint32_t max_target =
            opts.fee_estimator ? opts.fee_estimator->MaxTargetForHorizon(EstimatorHorizon::LONG) : DEFAULT_MAX_DUST_TARGET;
        const auto parsed = ParseDustDynamicOption(args.GetStringOption("-dustdynamic", "off"), max_target);
        if (!parsed) {
            return util::Error{tinyformat::formatBilingual(TranslatableFormat<1>{"Invalid mode for dustdynamic: %s"},
                                                           util::ErrorString(parsed))};
        }
        opts.dust_relay_target = parsed->first;
        opts.dust_target_multiplier = parsed->second;
    }

    auto legacy_sigops = BoundedOption(args, "-maxtxlegacysigops", opts.max_legacy_sigops, 0, U32_MAX);
    if (!legacy_sigops) return util::Error{util::ErrorString(legacy_sigops)};
    opts.max_legacy_sigops = static_cast<uint32_t>(*legacy_sigops);
    opts.permit_bare_anchor = args.GetBoolOption("-permitbareanchor", opts.permit_bare_anchor);
    // Options with a literal fallback, like this one, overwrite the record even when absent,
    // unlike those that fall back to the opts field.
    opts.permit_bare_pubkey = args.GetBoolOption("-permitbarepubkey", false);
    opts.permit_bare_multisig = args.GetBoolOption("-permitbaremultisig", false);
    opts.reject_parasites = args.GetBoolOption("-rejectparasites", true);
    opts.reject_tokens = args.GetBoolOption("-rejecttokens", true);
    opts.subdust_fee_penalty = args.GetBoolOption("-subdustfeepenalty", true);

    if (args.GetBoolOption("-datacarrier", true)) {
        // A negative size counts as huge and is limited below, as its unsigned reading would be.
        auto size = BoundedOption(args, "-datacarriersize", MAX_OP_RETURN_RELAY, std::numeric_limits<int64_t>::min(), U32_MAX);
        if (!size) return util::Error{util::ErrorString(size)};
        // Sizes above the relay maximum but within 32 bits are lowered with a warning; anything
        // larger was already refused above as an error.
        if (*size < 0 || *size > int64_t{MAX_OP_RETURN_RELAY}) {
            LogWarning("Limiting datacarriersize to %s", MAX_OP_RETURN_RELAY);
            opts.datacarrier_size_limit = MAX_OP_RETURN_RELAY;
        } else {
            opts.datacarrier_size_limit = static_cast<uint32_t>(*size);
        }
    } else {
        // With -datacarrier off, -datacarriersize is not read, so even an out-of-range size raises
        // no error.
        opts.datacarrier_size_limit = std::nullopt;
    }
    opts.datacarrier_full_count = args.GetBoolOption("-datacarrierfullcount", true);
    opts.accept_nonstd_datacarrier = args.GetBoolOption("-acceptnonstddatacarrier", false);
    opts.permit_bare_datacarrier = args.GetBoolOption("-permitbaredatacarrier", opts.permit_bare_datacarrier);
    opts.standard_only = !args.GetBoolOption("-acceptnonstdtxn", false);
    opts.accept_unknown_witness = args.GetBoolOption("-acceptunknownwitness", opts.accept_unknown_witness);

    // With neither option set, the record's replacement policy stands.
    if (args.IsOptionSet("-mempoolreplacement") || args.IsOptionSet("-mempoolfullrbf")) {
        bool fee = args.GetBoolOption("-mempoolreplacement", false);
        bool optin_given{false};
        bool optin{false};
        // A true boolean reading already means "fee", and the text is then not split. Otherwise
        // pieces apply in order, the last word on optin winning.
        if (!fee) {
            for (const std::string& piece : OptionPieces(args.GetStringOption("-mempoolreplacement", ""))) {
                if (piece == "optin") {
                    optin_given = optin = true;
                } else if (piece == "-optin") {
                    optin_given = true;
                    optin = false;
                } else if (piece == "fee") {
                    fee = true;
                }
            }
        }
        // Opt-in beats everything else, including a true -mempoolfullrbf: "fee,optin" gives OPTIN.
        if (optin_given && optin) {
            opts.rbf_policy = ReplacementPolicy::OPTIN;
        } else if (args.GetBoolOption("-mempoolfullrbf", false)) {
            // The contradiction needs a -mempoolreplacement that names neither fee nor optin, such
            // as "0". With "-optin" the full policy is taken instead.
            if (args.IsOptionSet("-mempoolreplacement") && !fee && !optin_given) {
                ReportInitWarning(
                    TranslateLiteral("False mempoolreplacement option contradicts true mempoolfullrbf; disallowing all RBF"));
                opts.rbf_policy = ReplacementPolicy::NEVER;
            } else {
                opts.rbf_policy = ReplacementPolicy::ALWAYS;
            }
        } else if (optin_given) {
            // Only "-optin" reaches this branch: "fee,-optin" gives ALWAYS, and "-optin" alone
            // gives NEVER.
            opts.rbf_policy = fee ? ReplacementPolicy::ALWAYS : ReplacementPolicy::NEVER;
        } else if (fee) {
            // A true -mempoolfullrbf was handled above, so the fallback of true here separates an
            // explicit false from an absent option. Absent, fee replacement only lifts NEVER to
            // ALWAYS and keeps an OPTIN record.
            if (!args.GetBoolOption("-mempoolfullrbf", true)) {
                opts.rbf_policy = ReplacementPolicy::OPTIN;
            } else if (opts.rbf_policy == ReplacementPolicy::NEVER) {
                opts.rbf_policy = ReplacementPolicy::ALWAYS;
            }
        } else if (args.IsOptionSet("-mempoolreplacement")) {
            opts.rbf_policy = ReplacementPolicy::NEVER;
        } else if (opts.rbf_policy == ReplacementPolicy::ALWAYS) {
            // Only a false -mempoolfullrbf was given: ALWAYS steps down to OPTIN, and a stricter
            // policy stays.
            opts.rbf_policy = ReplacementPolicy::OPTIN;
        }
    }

    if (args.IsOptionSet("-mempooltruc")) {
        const bool v = args.GetBoolOption("-mempooltruc", false);
        // Two questions are tracked apart: whether such transactions are taken at all, and whether
        // their rules are enforced. A true boolean reading counts as enforce.
        bool enforce_given = v, enforce = v, decision_given = false, accept = false;
        for (const std::string& piece : OptionPieces(args.GetStringOption("-mempooltruc", ""))) {
            if (piece == "optin" || piece == "enforce") {
                enforce_given = enforce = true;
            } else if (piece == "-optin" || piece == "-enforce") {
                enforce_given = true;
                enforce = false;
            } else if (piece == "accept") {
                decision_given = accept = true;
            } else if (piece == "reject" || piece == "0") {
                decision_given = true;
                accept = false;
            }
        }
        // Rejection outranks enforcement, so "reject,enforce" gives REJECT. "accept,enforce" gives
        // ENFORCE, "-enforce" alone gives ACCEPT, and text with no known piece keeps the record's
        // policy.
        if (decision_given && !accept) {
            opts.truc_policy = TrucPolicy::REJECT;
        } else if (enforce_given) {
            opts.truc_policy = enforce ? TrucPolicy::ENFORCE : TrucPolicy::ACCEPT;
        } else if (decision_given) {
            opts.truc_policy = TrucPolicy::ACCEPT;
        }
    }

    // Called only when the option is set, because the parser writes all three switches and would
    // replace the record's defaults.
    if (args.IsOptionSet("-permitephemeral")) ParseEphemeralPermissions(args, opts);
    opts.persist_v1_file = args.GetBoolOption("-persistmempoolv1", opts.persist_v1_file);

    opts.limits.ancestor_count = args.GetIntOption("-limitancestorcount", opts.limits.ancestor_count);
    auto ancestor_size = ScaledOption(args, "-limitancestorsize", 1'000);
    if (!ancestor_size) return util::Error{util::ErrorString(ancestor_size)};
    // Given in thousands of virtual bytes: 101 becomes 101,000.
    if (*ancestor_size) opts.limits.ancestor_size_vbytes = **ancestor_size;
    opts.limits.descendant_count = args.GetIntOption("-limitdescendantcount", opts.limits.descendant_count);
    auto descendant_size = ScaledOption(args, "-limitdescendantsize", 1'000);
    if (!descendant_size) return util::Error{util::ErrorString(descendant_size)};
    if (*descendant_size) opts.limits.descendant_size_vbytes = **descendant_size;
    return {};
}
} // namespace node
