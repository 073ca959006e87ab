// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/peerman_args.h>

#include <common/args.h>
#include <node/interface_ui.h>
#include <tinyformat.h>
#include <util/translation.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace node {

namespace {

// Turns command-line and configuration settings into peer manager options, bringing each number
// into the range of its field instead of refusing it. Settings are read one after another and
// written straight into the caller's record, and one that is absent leaves its field alone. This
// helper limits the plain counts to 32 bits: -1 becomes 0 and 5000000000 becomes 4294967295. The
// one setting with decimals can fail to parse, and that ends the run early.
uint32_t ClampToU32(int64_t value)
{
    return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, std::numeric_limits<uint32_t>::max()));
}

} // namespace

util::Result<void> ApplyArgsManOptions(const ArgsManager& args, PeerManager::Options& options)
{
    if (const auto value{args.GetOptionalInt("-maxstaleoutbound")}) {
        if (*value > int64_t{MAX_STALE_OUTBOUND_LIMIT}) {
            ReportInitWarning(tinyformat::formatBilingual(
                TranslatableFormat<2>{"Reducing -maxstaleoutbound from %d to %d, the maximum supported value."}, *value,
                MAX_STALE_OUTBOUND_LIMIT));
        }
        // Clamping in 64 bits before the cast keeps a negative value from wrapping to a huge
        // count; it becomes 0, without the warning that a too large value gets.
        options.max_stale_outbound = static_cast<uint32_t>(std::clamp<int64_t>(*value, 0, MAX_STALE_OUTBOUND_LIMIT));
    }
    if (const auto value{args.GetOptionalBool("-txreconciliation")}) options.tx_reconciliation = *value;
    if (const auto value{args.GetOptionalInt("-maxorphantx")}) options.orphan_limit = ClampToU32(*value);
    if (const auto value{args.GetOptionalInt("-blockreconstructionextratxn")}) options.extra_txs_limit = ClampToU32(*value);
    std::optional<int64_t> extra_size;
    try {
        extra_size = args.GetOptionalFixedPoint("-blockreconstructionextratxnsize", 4);
    } catch (const std::runtime_error& e) {
        // Returning here is not all or nothing: the fields handled above are already written,
        // while those below keep their old values.
        return util::Error{Untranslated(e.what())};
    }
    if (extra_size) {
        // The value was read with four decimals, so "1.5" arrives as 15000 and ends up as 1500000
        // bytes.
        const int64_t ten_thousandths{*extra_size};
        // One ten-thousandth of a megabyte is 100 bytes; the cap keeps the product in 64 bits.
        constexpr uint64_t max_count{std::numeric_limits<uint64_t>::max() / 100};
        // The sign is tested first because a negative number converted to unsigned would become
        // huge and hit the cap instead of giving 0.
        const uint64_t count{ten_thousandths < 0 ? 0 : std::min<uint64_t>(ten_thousandths, max_count)};
        options.extra_txs_byte_limit = count * 100;
    }
    if (const auto value{args.GetOptionalBool("-capturemessages")}) options.capture_traffic = *value;
    if (const auto value{args.GetOptionalBool("-blocksonly")}) options.refuse_peer_txs = *value;
    if (const auto value{args.GetOptionalBool("-feefilter")}) options.send_feefilter = *value;
    return {};
}

} // namespace node
