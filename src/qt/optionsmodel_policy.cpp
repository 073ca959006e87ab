// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The node policy rows of the options model: read from the running node, persisted for the next
// start, and applied at once where the node can take them.

#include <qt/optionsmodel.h>

#include <blockfilter.h>
#include <common/args.h>
#include <common/settings.h>
#include <connman.h>
#include <index/blockfilterindex.h>
#include <interfaces/node.h>
#include <kernel/cs_main.h>
#include <mempool_accept.h>
#include <net_processing.h>
#include <node/context.h>
#include <node/mempool_args.h>
#include <node/miner.h>
#include <policy/coin_age_priority.h>
#include <policy/policy.h>
#include <sync.h>
#include <tinyformat.h>
#include <txmempool.h>
#include <util/check.h>
#include <util/moneystr.h>
#include <validation.h>

#include <algorithm>
#include <limits>

namespace {

using Options = kernel::MemPoolOptions;

// The option counts megabytes; the peer manager's default is in bytes.
constexpr int64_t DEFAULT_EXTRA_TXN_SIZE_MB{int64_t(DEFAULT_BLOCK_RECONSTRUCTION_EXTRA_TXN_SIZE / 1'000'000)};

/** A GUI value for a process-wide 32-bit policy value, kept inside its range. */
int64_t ClampU32(qlonglong value) { return std::clamp<int64_t>(value, 0, std::numeric_limits<uint32_t>::max()); }

// A boolean QVariant turns into "true" or "false" here, so switch-like rows go through FlagText
// instead, which stores "1" or "0".
std::string ValueText(const QVariant& value) { return value.toString().toStdString(); }
std::string FlagText(bool value) { return value ? "1" : "0"; }

// These spellings have to match the comparisons in the MempoolReplacement case of
// applyPolicyOption. There, a text that is neither "never" nor "fee,optin" counts as ALWAYS, so
// changing a word on one side alone would silently select another policy.
QString ReplacementText(ReplacementPolicy policy)
{
    // The switch has no default label, so a compiler with switch warnings can point out an
    // enumerator that was added without a text.
    switch (policy) {
    case ReplacementPolicy::NEVER: return QStringLiteral("never");
    case ReplacementPolicy::OPTIN: return QStringLiteral("fee,optin");
    case ReplacementPolicy::ALWAYS: return QStringLiteral("fee,-optin");
    }
    ASSERT_UNREACHABLE("replacement policy in range");
}

QString TrucText(TrucPolicy policy)
{
    switch (policy) {
    case TrucPolicy::REJECT: return QStringLiteral("reject");
    case TrucPolicy::ACCEPT: return QStringLiteral("accept");
    case TrucPolicy::ENFORCE: return QStringLiteral("enforce");
    }
    ASSERT_UNREACHABLE("TRUC policy in range");
}

// Builds the one canonical spelling of the three permissions. With anchor and dust on but send off
// it gives "anchor,-send,dust"; with only send on, "-anchor,send,-dust". When neither anchor nor
// send is permitted the text is "reject", whatever the dust flag says. The change check in
// applyPolicyOption compares against this exact text.
QString EphemeralText(const Options& opts)
{
    const QString dust{opts.permit_ephemeral_dust ? QStringLiteral("dust") : QStringLiteral("-dust")};
    const QString send{opts.permit_ephemeral_send ? QStringLiteral("send,") : QStringLiteral("-send,")};
    if (opts.permit_ephemeral_anchor) return QStringLiteral("anchor,") + send + dust;
    if (!opts.permit_ephemeral_send) return QStringLiteral("reject");
    return QStringLiteral("-anchor,send,") + dust;
}

/** Trims the running pool to its (lowered) size limit and expiry. */
void TrimMempool(node::NodeContext* node_ctx)
{
    // cs_main is taken before the pool's own lock. Keep that order, since a thread that nests the
    // two the other way round could deadlock with this one. Both stay held until the trimming is
    // done.
    LOCK(::cs_main);
    CHECK_NONFATAL(node_ctx && node_ctx->mempool && node_ctx->chainman);
    Chainstate& chainstate{node_ctx->chainman->GetActiveChainstate()};
    LOCK(node_ctx->mempool->cs);
    LimitMempoolSize(*node_ctx->mempool, chainstate.CoinsTip());
}

} // namespace

// Answers with the value in force where the node exposes it: pool options, the connection manager
// or process-wide atomics. Other rows come from the arguments, the node settings or a model field.
// Results are in the units of the dialog, so each scaling or negation here needs its inverse in
// applyPolicyOption; otherwise the comparison made there would mistake an unchanged value for a
// new one.
QVariant OptionsModel::readPolicyOption(int row, const std::string& suffix) const
{
    ArgsManager& args{this->args()};
    node::NodeContext* context{m_node.context()};
    // Returns a copy made while the pool lock is held, so the caller can use the fields after the
    // lock is released without racing against UpdateOptions.
    const auto pool_options = [&]() -> Options {
        CTxMemPool& pool{m_node.getMempool()};
        LOCK(pool.cs);
        return pool.m_opts;
    };
    switch (row) {
    case MaxUploadTarget:
        // Without a connection manager there is no budget in force.
        return qlonglong(context && context->connman ? context->connman->GetUploadTarget() >> 20 : 0);
    // Comes from the model's field, not from the node: a change to this row needs a restart, and
    // the field lets the row show the new choice in the meantime. RejectSpkReuse works the same
    // way.
    case PeerBloomFilters: return m_peer_bloom_filters;
    case PeerBlockFilters: return args.GetBoolOption("-peerblockfilters", false);
    case MempoolReplacement: return ReplacementText(pool_options().rbf_policy);
    case MempoolTruc: return TrucText(pool_options().truc_policy);
    case MaxOrphanTx: return qlonglong(args.GetIntOption("-maxorphantx", int64_t{DEFAULT_MAX_ORPHAN_TRANSACTIONS}));
    // Whole megabytes, rounded down: a limit of 300,500,000 bytes reads as 300. The other divided
    // rows truncate in the same manner.
    case MaxMempool: return qlonglong(pool_options().size_limit_bytes / 1'000'000);
    case IncrementalRelayFee: return qlonglong(pool_options().incremental_relay_fee_rate.GetFeePerK());
    case MempoolExpiry: return qlonglong(pool_options().expiry_seconds / 3600);
    case RejectUnknownScripts: return pool_options().standard_only;
    // The row says "reject" while the node's option says "accept", so the value is negated here
    // and negated again when it is applied. The rows over the permit options do the same.
    case RejectUnknownWitness: return !pool_options().accept_unknown_witness;
    case RejectParasites: return pool_options().reject_parasites;
    case RejectTokens: return pool_options().reject_tokens;
    case SubDustFeePenalty: return pool_options().subdust_fee_penalty;
    case RejectSpkReuse: return m_reject_spk_reuse;
    case MinRelayTxFee: return qlonglong(pool_options().min_relay_fee_rate.GetFeePerK());
    case MinRelayCoinBlocks: return qlonglong(pool_options().min_relay_coin_blocks);
    case MinRelayMaturity: return pool_options().min_relay_maturity;
    // This value is a process-wide atomic outside the pool's options, so no pool lock is needed to
    // read it.
    case BytesPerSigop: return uint(g_bytes_per_sigop.load(std::memory_order_relaxed));
    case BytesPerSigopStrict: return uint(g_bytes_per_sigop_strict.load(std::memory_order_relaxed));
    case LimitAncestorCount: return qlonglong(pool_options().limits.ancestor_count);
    case LimitAncestorSize: return qlonglong(pool_options().limits.ancestor_size_vbytes / 1000);
    case LimitDescendantCount: return qlonglong(pool_options().limits.descendant_count);
    case LimitDescendantSize: return qlonglong(pool_options().limits.descendant_size_vbytes / 1000);
    case RejectBarePubkey: return !pool_options().permit_bare_pubkey;
    case RejectBareMultisig: return !pool_options().permit_bare_multisig;
    case PermitEphemeral: return EphemeralText(pool_options());
    case RejectBareAnchor: return !pool_options().permit_bare_anchor;
    case RejectBareDatacarrier: return !pool_options().permit_bare_datacarrier;
    case MaxScriptSize: return uint(g_max_script_size.load(std::memory_order_relaxed));
    case MaxTxLegacySigops: return uint(pool_options().max_legacy_sigops);
    // Four weight units make one virtual byte, so the stored weight per data byte is shown as
    // virtual bytes: a weight of 1 reads as 0.25 and a weight of 4 as 1.0.
    case DatacarrierCost: return double(g_datacarrier_weight_per_byte.load(std::memory_order_relaxed)) * 0.25;
    // An absent limit reads as 0, which is also the number that makes the DatacarrierSize case of
    // applyPolicyOption clear the limit.
    case DatacarrierSize: return int(pool_options().datacarrier_size_limit.value_or(0));
    case RejectNonStdDatacarrier: return !pool_options().accept_nonstd_datacarrier;
    case DustRelayFee: return qlonglong(pool_options().dust_relay_fee_floor.GetFeePerK());
    case DustDynamic:
        return QString::fromStdString(SettingValueToString(readNodeSetting(row, suffix), "off"));
    case BlockMinTxFee: {
        // An unset option gives the default rate, whereas a set option whose text does not parse
        // as an amount gives 0.
        if (!args.IsOptionSet("-blockmintxfee")) return qlonglong{node::DEFAULT_BLOCK_MIN_TX_FEE};
        return qlonglong(ParseMoneyAmount(args.GetStringOption("-blockmintxfee", "")).value_or(0));
    }
    // The argument is in full units and the row in thousands; applyPolicyOption adds the three
    // digits back by appending "000" to the text.
    case BlockMaxSize: return qlonglong(args.GetIntOption("-blockmaxsize", int64_t{node::DEFAULT_BLOCK_MAX_SIZE}) / 1000);
    case BlockPrioritySize: return qlonglong(args.GetIntOption("-blockprioritysize", int64_t{DEFAULT_BLOCK_PRIORITY_SIZE}) / 1000);
    case BlockMaxWeight: return qlonglong(args.GetIntOption("-blockmaxweight", int64_t{node::DEFAULT_BLOCK_MAX_WEIGHT}) / 1000);
    case BlockReconstructionExtraTxn:
        return qlonglong(args.GetIntOption("-blockreconstructionextratxn", int64_t{DEFAULT_BLOCK_RECONSTRUCTION_EXTRA_TXN}));
    case BlockReconstructionExtraTxnSize:
        return qlonglong(args.GetIntOption("-blockreconstructionextratxnsize", DEFAULT_EXTRA_TXN_SIZE_MB));
    default: return {};
    }
}

// Stores a changed policy value for the next start and, where possible, puts it into force in the
// running node. Failed writes are reported through m_write_failed, which this method raises but
// does not clear, so one failure among several writes for a row is not lost.
void OptionsModel::applyPolicyOption(int row, const QVariant& value, const std::string& suffix)
{
    // Handled ahead of the change check below: the text is written on each call, and no running
    // option is touched.
    if (row == PolicyDefaults) {
        args().RewriteRWConfigFile("keelpolicy", ValueText(value), /*also_settings_file=*/true);
        return;
    }
    // An invalid value or one equal to the current value ends here, so reapplying an unchanged row
    // writes no file, trims no pool and asks for no restart.
    if (!value.isValid() || value == readOption(row, suffix)) return;

    ArgsManager& args{this->args()};
    node::NodeContext* context{m_node.context()};
    // Every store into the running pool's options is made under the pool's lock: transaction
    // acceptance on the node's threads reads them under the same lock.
    const auto update_pool = [&](const std::function<void(Options&)>& change) {
        m_node.getMempool().UpdateOptions(change);
    };
    const auto persist = [&](const std::string& name, const std::string& text) {
        args.RewriteRWConfigFile(name, text, /*also_settings_file=*/true);
    };
    // Forcing the argument matters for rows that readPolicyOption answers from the arguments, such
    // as MaxOrphanTx or BlockMaxSize. With the file write alone they would keep reporting the old
    // value during this run, and the change check would compare against it.
    const auto force_and_persist = [&](const std::string& name, const std::string& text) {
        args.ForceSetOption("-" + name, text);
        persist(name, text);
    };
    const auto write_direct = [&](const std::string& name, const UniValue& setting) {
        if (!m_node.updateRwSetting(name, setting)) m_write_failed = true;
    };

    switch (row) {
    case MaxUploadTarget:
        persist("maxuploadtarget", ValueText(value));
        CHECK_NONFATAL(context && context->connman);
        // The row counts MiB and the connection manager bytes: 5000 becomes 5,242,880,000.
        // Negative input is raised to 0 before the cast, as it would otherwise turn into an
        // enormous unsigned budget.
        context->connman->SetUploadTarget(uint64_t(std::max<qlonglong>(value.toLongLong(), 0)) << 20);
        break;
    case PeerBloomFilters:
        persist("peerbloomfilters", FlagText(value.toBool()));
        m_peer_bloom_filters = value.toBool();
        markRestartRequired(true);
        break;
    case PeerBlockFilters: {
        const bool enable{value.toBool()};
        if (enable == args.GetBoolOption("-peerblockfilters", false)) break;
        persist("peerblockfilters", FlagText(enable));
        args.RewriteRWConfigFile("peercfilters", FlagText(enable), /*also_settings_file=*/false);
        args.ForceSetIntOption("peerblockfilters", enable);
        // Serving filters depends on the basic filter index, so enabling this row also requests
        // the index when none is running. Disabling the row leaves the index setting as it is.
        if (enable && !FindBlockFilterIndex(BlockFilterType::BASIC)) {
            persist("blockfilterindex", "basic");
            args.ForceSetOption("blockfilterindex", "basic");
        }
        markRestartRequired(true);
        break;
    }
    case MempoolReplacement: {
        const std::string text{ValueText(value)};
        const ReplacementPolicy policy{text == "never"     ? ReplacementPolicy::NEVER :
                                       text == "fee,optin" ? ReplacementPolicy::OPTIN :
                                                             ReplacementPolicy::ALWAYS};
        update_pool([&](Options& opts) { opts.rbf_policy = policy; });
        // Keeps the separate full-replacement setting in step with the policy: "fee,-optin" stores
        // "1", while "never" and "fee,optin" both store "0".
        write_direct("mempoolfullrbf", UniValue{policy == ReplacementPolicy::ALWAYS ? "1" : "0"});
        persist("mempoolreplacement", text);
        break;
    }
    case MempoolTruc: {
        const std::string text{ValueText(value)};
        std::optional<TrucPolicy> policy;
        if (text == "reject") policy = TrucPolicy::REJECT;
        if (text == "accept") policy = TrucPolicy::ACCEPT;
        if (text == "enforce") policy = TrucPolicy::ENFORCE;
        if (policy) update_pool([&](Options& opts) { opts.truc_policy = *policy; });
        write_direct("mempooltruc", UniValue{text});
        break;
    }
    case MaxOrphanTx: {
        // Has to be read before force_and_persist overwrites the argument; afterwards the old and
        // new limits would be equal and the comparison below could not detect a reduction.
        const auto old_limit{uint32_t(args.GetIntOption("-maxorphantx", int64_t{DEFAULT_MAX_ORPHAN_TRANSACTIONS}))};
        const auto new_limit{uint32_t(value.toLongLong())};
        force_and_persist("maxorphantx", ValueText(value));
        if (new_limit < old_limit) {
            CHECK_NONFATAL(node().context() && node().context()->peerman);
            context->peerman->SetMaxOrphanTransactions(new_limit);
        }
        break;
    }
    case MaxMempool:
    case MempoolExpiry: {
        const bool size{row == MaxMempool};
        // Megabytes become bytes and hours become seconds: a size of 300 gives 300,000,000, and an
        // expiry of 336 gives 1,209,600.
        const int64_t updated{value.toLongLong() * (size ? 1'000'000 : 3600)};
        int64_t old_value{0};
        // The old value is fetched and the new one stored in a single update, so no other change
        // to the field can slip in between.
        update_pool([&](Options& opts) {
            int64_t& field{size ? opts.size_limit_bytes : opts.expiry_seconds};
            old_value = field;
            field = updated;
        });
        force_and_persist(size ? "maxmempool" : "mempoolexpiry", ValueText(value));
        // Only a lowered limit can leave the pool over its bounds. The trimming has to follow the
        // update above because it works from the pool's stored limits.
        if (updated < old_value) TrimMempool(context);
        break;
    }
    case IncrementalRelayFee: {
        const CAmount rate{value.toLongLong()};
        // The row holds an integer in base units per thousand virtual bytes, while the stored
        // option is a decimal money text, hence the formatting. The other fee rows are stored in
        // the same way.
        persist("incrementalrelayfee", FormatMoneyAmount(rate));
        update_pool([&](Options& opts) { opts.incremental_relay_fee_rate = CFeeRate{rate}; });
        break;
    }
    case MinRelayTxFee: {
        const CAmount rate{value.toLongLong()};
        persist("minrelaytxfee", FormatMoneyAmount(rate));
        update_pool([&](Options& opts) { opts.min_relay_fee_rate = CFeeRate{rate}; });
        break;
    }
    case RejectUnknownScripts:
        // The stored option has the opposite sense to both the row and the pool field: rejecting
        // unknown scripts writes "0" here and sets standard_only to true.
        persist("acceptnonstdtxn", FlagText(!value.toBool()));
        update_pool([&](Options& opts) { opts.standard_only = value.toBool(); });
        break;
    case RejectUnknownWitness:
        write_direct("acceptunknownwitness" + suffix, UniValue{!value.toBool()});
        update_pool([&](Options& opts) { opts.accept_unknown_witness = !value.toBool(); });
        break;
    case RejectParasites:
        write_direct("rejectparasites", UniValue{value.toBool()});
        update_pool([&](Options& opts) { opts.reject_parasites = value.toBool(); });
        break;
    case RejectTokens:
        write_direct("rejecttokens", UniValue{value.toBool()});
        update_pool([&](Options& opts) { opts.reject_tokens = value.toBool(); });
        break;
    case SubDustFeePenalty:
        write_direct("subdustfeepenalty", UniValue{value.toBool()});
        update_pool([&](Options& opts) { opts.subdust_fee_penalty = value.toBool(); });
        break;
    case RejectSpkReuse:
        persist("spkreuse", value.toBool() ? "conflict" : "allow");
        m_reject_spk_reuse = value.toBool();
        markRestartRequired(true);
        break;
    case MinRelayCoinBlocks:
        writeNodeSetting(row, suffix, UniValue{int64_t{value.toLongLong()}});
        update_pool([&](Options& opts) { opts.min_relay_coin_blocks = value.toLongLong(); });
        break;
    case MinRelayMaturity:
        writeNodeSetting(row, suffix, UniValue{value.toInt()});
        update_pool([&](Options& opts) { opts.min_relay_maturity = value.toInt(); });
        break;
    case BytesPerSigop:
        persist("bytespersigop", ValueText(value));
        // Clamping keeps the value from wrapping in 32 bits: -5 becomes 0 and 5,000,000,000
        // becomes 4,294,967,295.
        SetBytesPerSigOp(ClampU32(value.toLongLong()));
        break;
    case BytesPerSigopStrict:
        persist("bytespersigopstrict", ValueText(value));
        SetBytesPerSigOpStrict(ClampU32(value.toLongLong()));
        break;
    case LimitAncestorCount:
    case LimitAncestorSize:
    case LimitDescendantCount:
    case LimitDescendantSize: {
        const std::string name{NodeSettingName(row)};
        force_and_persist(name, ValueText(value));
        const int64_t limit{value.toLongLong()};
        // Counts are stored as given, while sizes go from thousands of virtual bytes to virtual
        // bytes, so 101 becomes 101,000. The default branch stands for LimitDescendantSize, the
        // one label of this group not named; a further row added to the group needs its own case.
        update_pool([&](Options& opts) {
            switch (row) {
            case LimitAncestorCount: opts.limits.ancestor_count = limit; break;
            case LimitAncestorSize: opts.limits.ancestor_size_vbytes = limit * 1000; break;
            case LimitDescendantCount: opts.limits.descendant_count = limit; break;
            default: opts.limits.descendant_size_vbytes = limit * 1000; break;
            }
        });
        break;
    }
    case RejectBarePubkey:
        write_direct("permitbarepubkey", UniValue{!value.toBool()});
        update_pool([&](Options& opts) { opts.permit_bare_pubkey = !value.toBool(); });
        break;
    case RejectBareMultisig:
        persist("permitbaremultisig", FlagText(!value.toBool()));
        update_pool([&](Options& opts) { opts.permit_bare_multisig = !value.toBool(); });
        break;
    case PermitEphemeral: {
        const std::string text{ValueText(value)};
        // The node's parser reads the option through an argument manager: give it the new text
        // alone, so that an overriding command-line value does not hide it.
        ArgsManager scratch;
        scratch.ForceSetOption("-permitephemeral", text);
        Options parsed;
        ParseEphemeralPermissions(scratch, parsed);
        // Only the three ephemeral fields are copied. The rest of parsed holds default values, and
        // assigning the whole structure would reset every other pool option.
        update_pool([&](Options& opts) {
            opts.permit_ephemeral_anchor = parsed.permit_ephemeral_anchor;
            opts.permit_ephemeral_send = parsed.permit_ephemeral_send;
            opts.permit_ephemeral_dust = parsed.permit_ephemeral_dust;
        });
        writeNodeSetting(row, suffix, UniValue{text});
        break;
    }
    case RejectBareAnchor:
        write_direct("permitbareanchor", UniValue{!value.toBool()});
        update_pool([&](Options& opts) { opts.permit_bare_anchor = !value.toBool(); });
        break;
    case RejectBareDatacarrier:
        write_direct("permitbaredatacarrier", UniValue{!value.toBool()});
        update_pool([&](Options& opts) { opts.permit_bare_datacarrier = !value.toBool(); });
        break;
    case MaxScriptSize:
        writeNodeSetting(row, suffix, UniValue{int64_t{value.toLongLong()}});
        SetMaxScriptSize(ClampU32(value.toLongLong()));
        break;
    case MaxTxLegacySigops:
        writeNodeSetting(row, suffix, UniValue{int64_t{value.toLongLong()}});
        update_pool([&](Options& opts) { opts.max_legacy_sigops = uint32_t(ClampU32(value.toLongLong())); });
        break;
    case DatacarrierCost:
        writeNodeSetting(row, suffix, UniValue{value.toDouble()});
        // Inverse of the factor 0.25 used when reading: 0.75 gives a weight of 3. The cast drops
        // what lies between quarter steps, so 0.3 becomes 1.2 and then 1, which reads back as
        // 0.25.
        SetDatacarrierWeightPerByte(ClampU32(qlonglong(value.toDouble() * 4)));
        break;
    case DatacarrierSize: {
        const int size{value.toInt()};
        // Zero and negative sizes both mean no data carrier outputs: the on/off setting is written
        // as "0", the limit is cleared, and the stored size setting is left alone.
        if (size < 1) {
            persist("datacarrier", "0");
            update_pool([&](Options& opts) { opts.datacarrier_size_limit.reset(); });
            break;
        }
        // Reads the limit still in force, so it has to come before the update below. If the
        // carrier was off, the "0" written by the branch above must be replaced, or the size alone
        // would be stored beside a setting that switches the feature off.
        if (!readPolicyOption(DatacarrierSize, "").toInt()) persist("datacarrier", "1");
        persist("datacarriersize", ValueText(value));
        update_pool([&](Options& opts) { opts.datacarrier_size_limit = uint32_t(size); });
        break;
    }
    case RejectNonStdDatacarrier:
        write_direct("acceptnonstddatacarrier" + suffix, UniValue{!value.toBool()});
        update_pool([&](Options& opts) { opts.accept_nonstd_datacarrier = !value.toBool(); });
        break;
    case DustRelayFee: {
        const CAmount rate{value.toLongLong()};
        persist("dustrelayfee", FormatMoneyAmount(rate));
        CTxMemPool& pool{m_node.getMempool()};
        bool recompute{false};
        pool.UpdateOptions([&](Options& opts) {
            opts.dust_relay_fee_floor = CFeeRate{rate};
            // The floor always changes, but the effective rate may stand above it while a dynamic
            // target is set. With an effective rate of 5000, a new floor of 6000 raises it at
            // once; a floor of 3000 leaves it in place and asks for a recalculation. Without a
            // target the rate simply follows the floor, up or down.
            if (rate > opts.dust_relay_fee_rate.Get().GetFeePerK() || opts.dust_relay_target == 0) {
                opts.dust_relay_fee_rate = CFeeRate{rate};
            } else {
                recompute = true;
            }
        });
        // Runs after the update callback has returned, so the recalculation sees the new floor
        // already stored.
        if (recompute) pool.UpdateDynamicDustFeerate();
        break;
    }
    case DustDynamic: {
        const std::string text{ValueText(value)};
        // Parsing comes before any write, so the setting and the pool change together or not at
        // all.
        const auto parsed{ParseDustDynamicOption(text, DEFAULT_MAX_DUST_TARGET)};
        if (!parsed) {
            // Only a caller other than the dialog can pass such a text: refuse it, change nothing.
            m_write_failed = true;
            break;
        }
        writeNodeSetting(row, suffix, UniValue{text});
        // Target and multiplier belong together and are set in one update, so a reader holding the
        // pool lock never sees one new and one old.
        update_pool([&](Options& opts) {
            opts.dust_relay_target = parsed->first;
            opts.dust_target_multiplier = parsed->second;
        });
        break;
    }
    case BlockMinTxFee:
        force_and_persist("blockmintxfee", FormatMoneyAmount(value.toLongLong()));
        break;
    case BlockMaxSize:
    case BlockPrioritySize:
    case BlockMaxWeight:
        // Appending three zeros to the number converts thousands to full units: 750 is stored as
        // "750000".
        force_and_persist(NodeSettingName(row), tinyformat::formatString("%d000", value.toInt()));
        break;
    case BlockReconstructionExtraTxn:
        force_and_persist("blockreconstructionextratxn", ValueText(value));
        markRestartRequired(true);
        break;
    case BlockReconstructionExtraTxnSize:
        writeNodeSetting(row, suffix, UniValue{int64_t{value.toLongLong()}});
        // The argument is forced so that the row reads back the new size, in megabytes as entered,
        // although the change itself waits for a restart.
        args.ForceSetOption("-blockreconstructionextratxnsize", ValueText(value));
        markRestartRequired(true);
        break;
    default: break;
    }
}
