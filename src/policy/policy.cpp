// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <policy/policy.h>

#include <coins.h>
#include <primitives/transaction.h>
#include <script/interpreter.h>
#include <serialize.h>
#include <util/check.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <span>

// Judges transactions against the node's relay policy and measures their weight and virtual size.
// CheckTransactionStandard looks at the transaction alone, while the input, witness and
// datacarrier checks also read the spent outputs through a coins view. Rules that report through
// RejectUnlessIgnored can be waived by name, and the check then goes on to the next rule; failures
// that set the reason directly are final unless the code tests the waiver itself. One scan over
// executed scripts and outputs feeds both the datacarrier limits and the extra weight for carried
// data. These atomics are process-wide settings, changed through the setters further down.
std::atomic<uint32_t> g_max_script_size{DEFAULT_SCRIPT_SIZE_POLICY_LIMIT};
std::atomic<uint32_t> g_bytes_per_sigop{DEFAULT_BYTES_PER_SIGOP};
std::atomic<uint32_t> g_bytes_per_sigop_strict{DEFAULT_BYTES_PER_SIGOP};
std::atomic<uint32_t> g_datacarrier_weight_per_byte{DEFAULT_DATACARRIER_WEIGHT_PER_BYTE};

namespace {
void SetSetting(std::atomic<uint32_t>& setting, int64_t value)
{
    // The range is asserted before the narrowing cast, which would otherwise store 2^32 as 0.
    Assert(value >= 0 && value <= int64_t{std::numeric_limits<uint32_t>::max()});
    setting.store(static_cast<uint32_t>(value), std::memory_order_relaxed);
}

uint32_t MaxScriptSize() { return g_max_script_size.load(std::memory_order_relaxed); }

/**
 * The stack an input script leaves when run alone: no rule flags, no signature can pass. Empty
 * when the script fails.
 */
bool EvaluatePushes(const CScript& script_sig, std::vector<std::vector<unsigned char>>& stack)
{
    stack.clear();
    return EvaluateScript(stack, script_sig, SCRIPT_VERIFY_NONE, BaseSignatureChecker{}, SigVersion::BASE);
}

/** The redeem script a pay-to-script-hash input reveals, with the non-ignorable failures. */
bool RevealRedeemScript(const CScript& script_sig, const std::string& prefix, std::string& reason, CScript& redeem)
{
    std::vector<std::vector<unsigned char>> stack;
    // Both failures here set the reason directly and so cannot be waived: without a redeem script
    // the callers have nothing to examine.
    if (!EvaluatePushes(script_sig, stack)) {
        reason = prefix + "scriptsig-failure";
        return false;
    }
    if (stack.empty()) {
        reason = prefix + "scriptcheck-missing";
        return false;
    }
    redeem = CScript(stack.back().begin(), stack.back().end());
    return true;
}

/**
 * Eight bytes of RC4 key stream under the previous transaction id of the first input, in the
 * byte order its hexadecimal text shows. The counterparty protocol enciphers its payload this way.
 */
std::array<unsigned char, 8> CounterpartyKeyStream(const CTransaction& tx)
{
    // Reads the first input, so the transaction must have one; the caller tests for that.
    const auto& id = tx.vin[0].prevout.hash;
    std::array<unsigned char, 32> key;
    std::reverse_copy(id.begin(), id.end(), key.begin());

    // Key setup: the state starts as the identity and is shuffled by the 32 key bytes, reused in a
    // cycle over the 256 steps. The casts to unsigned char keep the indexes modulo 256, as RC4
    // requires.
    std::array<unsigned char, 256> state;
    for (size_t i = 0; i < state.size(); ++i) state[i] = static_cast<unsigned char>(i);
    unsigned char j = 0;
    for (size_t i = 0; i < state.size(); ++i) {
        j = static_cast<unsigned char>(j + state[i] + key[i % key.size()]);
        std::swap(state[i], state[j]);
    }
    std::array<unsigned char, 8> stream;
    unsigned char a = 0, b = 0;
    for (auto& out : stream) {
        ++a;
        b = static_cast<unsigned char>(b + state[a]);
        std::swap(state[a], state[b]);
        out = state[static_cast<unsigned char>(state[a] + state[b])];
    }
    return stream;
}

constexpr std::array<unsigned char, 8> COUNTERPARTY_MARKER{'C', 'N', 'T', 'R', 'P', 'R', 'T', 'Y'};

/** Whether the operation after the first of a null-data script deciphers to the marker. */
bool CarriesCounterpartyMarker(const CScript& script, const std::array<unsigned char, 8>& key_stream)
{
    CScript::const_iterator pc = script.begin();
    ScriptOpcode opcode;
    std::vector<unsigned char> data;
    if (!ReadScriptOp(pc, script.end(), opcode, nullptr)) return false;
    // A push shorter than eight bytes cannot hold the marker, and this test also keeps the
    // indexing below in bounds.
    if (!ReadScriptOp(pc, script.end(), opcode, &data) || data.size() < key_stream.size()) return false;
    for (size_t i = 0; i < key_stream.size(); ++i) {
        if ((data[i] ^ key_stream[i]) != COUNTERPARTY_MARKER[i]) return false;
    }
    return true;
}

/** The rune protocol marks its null-data output with OP_13 right after OP_RETURN. */
bool IsRuneScript(const CScript& script) { return script.size() >= 3 && script[1] == OP_13; }

int64_t SaturatingAdd(int64_t a, int64_t b)
{
    int64_t sum;
    // A sum can overflow only when both numbers share a sign, so the sign of b tells which end was
    // passed.
    if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return sum;
}
} // namespace

void SetMaxScriptSize(int64_t value) { SetSetting(g_max_script_size, value); }
void SetBytesPerSigOp(int64_t value) { SetSetting(g_bytes_per_sigop, value); }
void SetBytesPerSigOpStrict(int64_t value) { SetSetting(g_bytes_per_sigop_strict, value); }
void SetDatacarrierWeightPerByte(int64_t value) { SetSetting(g_datacarrier_weight_per_byte, value); }

int64_t DatacarrierWeightFromCost(int64_t hundredths)
{
    Assert(hundredths >= 0 && hundredths <= (std::numeric_limits<int64_t>::max() - 99) / 4);
    // Four weight units per unit of cost, rounded up: 100 hundredths give 499 / 100 = 4, 25 give
    // 199 / 100 = 1, and 26 give 203 / 100 = 2.
    return (hundredths * 4 + 99) / 100;
}

// True tells the caller to stop and reject; false means the reason is waived and the check carries
// on, with the reason string left untouched. The waiver is looked up under the full name, so a
// prefix is part of what must be listed.
bool RejectUnlessIgnored(std::string& reason, const std::string& suffix, const std::string& prefix,
                         const IgnoreRejectsType& ignore_rejects)
{
    std::string full = prefix + suffix;
    if (ignore_rejects.contains(full)) return false;
    reason = std::move(full);
    return true;
}

bool IsStandardOutputScript(const CScript& script, const std::optional<uint32_t>& max_datacarrier_bytes,
                            OutputScriptType& type)
{
    // Only a multisig's key counts are read from the solutions: other types are classified
    // without building them.
    type = ClassifyOutputScript(script);
    switch (type) {
    case OutputScriptType::NONSTANDARD:
        return false;
    case OutputScriptType::MULTISIG: {
        std::vector<std::vector<unsigned char>> solutions;
        ClassifyOutputScript(script, solutions);
        // The solutions of a multisig begin with the required signature count and end with the key
        // count, each read from a single byte. So 2 of 3 passes, while 1 of 4 does not.
        const unsigned m = solutions.front()[0];
        const unsigned n = solutions.back()[0];
        return n >= 1 && n <= 3 && m >= 1 && m <= n;
    }
    case OutputScriptType::NULL_DATA:
        // An unset limit makes every null-data script nonstandard. A set one is compared with the
        // whole script, opcodes included, not just the payload.
        return max_datacarrier_bytes && script.size() <= *max_datacarrier_bytes;
    default:
        return true;
    }
}

std::vector<uint32_t> FindDustOutputs(const CTransaction& tx, const CFeeRate& dust_relay_fee)
{
    std::vector<uint32_t> dust;
    for (uint32_t i = 0; i < tx.vout.size(); ++i) {
        if (IsDustOutput(tx.vout[i], dust_relay_fee)) dust.push_back(i);
    }
    return dust;
}

bool CheckTransactionStandard(const CTransaction& tx, const kernel::MemPoolOptions& opts, std::string& reason,
                              const IgnoreRejectsType& ignore_rejects)
{
    // The prefix is empty, so these reasons go by their bare names. A waived rule falls through to
    // the code after it, which must therefore still cope with the odd transaction.
    const auto reject = [&](const char* suffix) { return RejectUnlessIgnored(reason, suffix, "", ignore_rejects); };

    if (tx.version < 1 || tx.version > 3) {
        if (reject("version")) return false;
    }
    if (TransactionWeight(tx) > MAX_STANDARD_TX_WEIGHT) {
        if (reject("tx-size")) return false;
    }
    if (tx.nLockTime == 21 && opts.reject_parasites) {
        if (reject("parasite-cat21")) return false;
    }

    // Read once so that a setter running in another thread cannot change the limit halfway through
    // the check.
    const uint32_t max_script_size = MaxScriptSize();
    const uint32_t max_script_sig_size = std::min(max_script_size, MAX_STANDARD_SCRIPTSIG_SIZE);
    for (const CTxIn& txin : tx.vin) {
        if (txin.scriptSig.size() > max_script_sig_size) {
            if (reject("scriptsig-size")) return false;
        }
        if (!txin.scriptSig.HasOnlyPushes()) {
            if (reject("scriptsig-not-pushonly")) return false;
        }
    }

    std::optional<std::array<unsigned char, 8>> key_stream;
    unsigned real_outputs = 0, dust_outputs = 0, datacarrier_outputs = 0;
    // Last output first: which reason is reported first depends on it.
    for (size_t i = tx.vout.size(); i-- > 0;) {
        const CTxOut& txout = tx.vout[i];
        const CScript& script = txout.scriptPubKey;
        if (script.size() > max_script_size) {
            if (reject("scriptpubkey-size")) return false;
        }
        OutputScriptType type;
        if (!IsStandardOutputScript(script, opts.datacarrier_size_limit, type)) {
            if (reject("scriptpubkey")) return false;
        }
        if (type == OutputScriptType::WITNESS_UNKNOWN && !opts.accept_unknown_witness) {
            if (reject("scriptpubkey-unknown-witnessversion")) return false;
        }
        const bool is_dust = txout.nValue < DustThreshold(txout, opts.dust_relay_fee_rate);
        // Anchors are settled here and skip the rules for other types. A dust anchor counts toward
        // the limit of one dust output, while an anchor at or above the threshold counts as a real
        // output.
        if (type == OutputScriptType::ANCHOR) {
            if (!opts.permit_ephemeral_anchor) {
                if (reject("anchor")) return false;
            }
            if (is_dust) {
                if (txout.nValue != 0 && !opts.permit_ephemeral_dust) {
                    if (reject("dust-nonzero")) return false;
                }
                ++dust_outputs;
            } else {
                ++real_outputs;
            }
            continue;
        }
        if (!is_dust) {
            // Null data that is not dust is counted apart: it is not a real output and does not
            // reach the tests by type below.
            if (type == OutputScriptType::NULL_DATA) {
                if (opts.reject_tokens) {
                    if (IsRuneScript(script)) {
                        if (reject("tokens-runes")) return false;
                    }
                    if (!tx.vin.empty()) {
                        if (!key_stream) key_stream = CounterpartyKeyStream(tx);
                        if (CarriesCounterpartyMarker(script, *key_stream)) {
                            if (reject("tokens-counterparty")) return false;
                        }
                    }
                }
                ++datacarrier_outputs;
                continue;
            }
            ++real_outputs;
        } else {
            // Dust outside an anchor needs its own permission, and dust with a value needs a
            // second one; zero-value dust needs just the first.
            if (!opts.permit_ephemeral_send) {
                if (reject("dust-nonanchor")) return false;
            }
            if (txout.nValue != 0 && !opts.permit_ephemeral_dust) {
                if (reject("dust-nonzero")) return false;
            }
            ++dust_outputs;
        }
        if (type == OutputScriptType::PUBKEY && !opts.permit_bare_pubkey) {
            if (reject("bare-pubkey")) return false;
        } else if (type == OutputScriptType::MULTISIG && !opts.permit_bare_multisig) {
            if (reject("bare-multisig")) return false;
        } else if (type == OutputScriptType::WITNESS_V0_SCRIPTHASH && opts.reject_tokens &&
                   CountStampDataBytes(script, tx.vout.size() - i) != 0) {
            if (reject("tokens-olga")) return false;
        }
    }

    if (dust_outputs > 1) {
        if (reject("dust")) return false;
    }
    if (datacarrier_outputs > 1) {
        if (reject("multi-op-return")) return false;
    }
    // One real output settles the matter. Otherwise data outputs, with or without dust beside
    // them, are judged by one switch, and a transaction with neither real nor data outputs by the
    // other. One null-data output plus one dust anchor therefore takes the datacarrier branch.
    if (real_outputs > 0) return true;
    if (datacarrier_outputs > 0) {
        return opts.permit_bare_datacarrier || !reject("bare-datacarrier");
    }
    return opts.permit_bare_anchor || !reject("bare-anchor");
}

bool CheckInputStandardness(const CTransaction& tx, const CCoinsViewCache& view, const kernel::MemPoolOptions& opts,
                            const std::string& prefix, std::string& reason, const IgnoreRejectsType& ignore_rejects)
{
    if (tx.IsCoinBase()) return true;
    const auto reject = [&](const char* suffix) { return RejectUnlessIgnored(reason, suffix, prefix, ignore_rejects); };

    // Legacy signature operations of the input scripts and the scripts they spend, counted as
    // BIP54 counts them. 64 bits: each term is bounded by the script lengths.
    uint64_t sigops = 0;
    for (const CTxIn& txin : tx.vin) {
        const CScript& spent = view.GetCoinRef(txin.prevout).out.scriptPubKey;
        sigops += txin.scriptSig.CountSignatureOps(true);
        sigops += spent.CountP2SHSignatureOps(txin.scriptSig);
        // Tested after each input so that counting stops early. If the reason is waived the loop
        // ends, since further counting could only repeat the same complaint.
        if (sigops > opts.max_legacy_sigops) {
            if (reject("sigops-toomany-overall")) return false;
            break;
        }
    }

    const uint32_t max_script_size = MaxScriptSize();
    for (const CTxIn& txin : tx.vin) {
        const CScript& spent = view.GetCoinRef(txin.prevout).out.scriptPubKey;
        if (spent.size() > max_script_size) {
            if (reject("script-size")) return false;
        }
        const OutputScriptType type = ClassifyOutputScript(spent);
        if (type == OutputScriptType::NONSTANDARD) {
            if (reject("script-unknown")) return false;
            continue;
        }
        if (type == OutputScriptType::WITNESS_UNKNOWN) {
            if (reject("witness-unknown")) return false;
            continue;
        }
        // The redeem script is found by running the input script, so this is limited to scripts
        // made of pushes alone; others are skipped here without a rejection.
        if (type != OutputScriptType::SCRIPTHASH || !txin.scriptSig.HasOnlyPushes()) continue;
        CScript redeem;
        if (!RevealRedeemScript(txin.scriptSig, prefix, reason, redeem)) return false;
        if (redeem.size() > max_script_size) {
            if (reject("scriptcheck-size")) return false;
        }
        if (redeem.CountSignatureOps(true) > MAX_P2SH_SIGOPS) {
            if (reject("scriptcheck-sigops")) return false;
        }
    }
    return true;
}

bool CheckWitnessStandardness(const CTransaction& tx, const CCoinsViewCache& view, const std::string& prefix,
                              std::string& reason, const IgnoreRejectsType& ignore_rejects)
{
    if (tx.IsCoinBase()) return true;
    const auto reject = [&](const char* suffix) { return RejectUnlessIgnored(reason, suffix, prefix, ignore_rejects); };

    const uint32_t max_script_size = MaxScriptSize();
    for (const CTxIn& txin : tx.vin) {
        const auto& stack = txin.scriptWitness.stack;
        if (stack.empty()) continue;
        const CScript& spent = view.GetCoinRef(txin.prevout).out.scriptPubKey;
        if (spent.IsAnchorOutput()) {
            if (reject("anchor-not-empty")) return false;
        }
        // Declared outside the branch because the examined script, and the program span taken from
        // it, may point into it until the end of the iteration.
        CScript redeem;
        const bool wrapped = spent.IsScriptHashOutput();
        if (wrapped && !RevealRedeemScript(txin.scriptSig, prefix, reason, redeem)) return false;
        const CScript& examined = wrapped ? redeem : spent;

        int version;
        std::span<const unsigned char> program;
        // Witness data on a spend that is not a witness program is refused outright, with no
        // waiver.
        if (!examined.ExtractWitnessProgram(version, program)) {
            reason = prefix + "nonwitness-input";
            return false;
        }
        if (GetSerializeSize(stack) > max_script_size) {
            if (reject("witness-size")) return false;
        }

        // Version 0 with a 32-byte program is pay-to-witness-script-hash: the last element is the
        // script and those before it are its arguments. A stack of four elements therefore counts
        // as three items.
        if (version == 0 && program.size() == 32) {
            if (stack.back().size() > MAX_STANDARD_P2WSH_SCRIPT_SIZE) {
                if (reject("script-size")) return false;
            }
            const size_t items = stack.size() - 1;
            if (items > MAX_STANDARD_P2WSH_STACK_ITEMS) {
                if (reject("stackitem-count")) return false;
            }
            for (size_t j = 0; j < items; ++j) {
                if (stack[j].size() > MAX_STANDARD_P2WSH_STACK_ITEM_SIZE) {
                    if (reject("stackitem-size")) return false;
                }
            }
        } else if (version == 1 && program.size() == 32 && !wrapped) {
            size_t items = stack.size();
            // An annex needs at least two elements, so a lone element that starts with the tag
            // byte is still a signature. When the rule is waived the annex is taken off the count,
            // so that the script and control block are found at the right places.
            if (items >= 2 && !stack.back().empty() && stack.back()[0] == ANNEX_TAG) {
                if (reject("taproot-annex")) return false;
                --items;
            }
            // A single remaining element is a key-path spend and has no limits here. With more,
            // the last is the control block and the one before it the script.
            if (items > 1) {
                const auto& control = stack[items - 1];
                if (control.empty()) {
                    reason = prefix + "taproot-control-missing";
                    return false;
                }
                const std::string item_size_reason = prefix + "taproot-stackitem-size";
                if ((control[0] & TAPROOT_LEAF_MASK) == TAPROOT_LEAF_TAPSCRIPT && !ignore_rejects.contains(item_size_reason)) {
                    // Stops before the script and the control block: with 5 items, j takes the
                    // values 0, 1 and 2.
                    for (size_t j = 0; j + 2 < items; ++j) {
                        if (stack[j].size() > MAX_STANDARD_TAPSCRIPT_STACK_ITEM_SIZE) {
                            reason = item_size_reason;
                            return false;
                        }
                    }
                }
            }
        }
    }
    return true;
}

bool SpendsWitnessProgramBesidesAnchor(const CTransaction& tx, const CCoinsViewCache& view)
{
    if (tx.IsCoinBase()) return false;
    int version;
    std::vector<unsigned char> program;
    for (const CTxIn& txin : tx.vin) {
        const CScript& spent = view.GetCoinRef(txin.prevout).out.scriptPubKey;
        if (spent.ExtractWitnessProgram(version, program)) {
            if (!CScript::IsAnchorProgram(version, program)) return true;
            continue;
        }
        if (!spent.IsScriptHashOutput()) continue;
        std::vector<std::vector<unsigned char>> stack;
        if (!EvaluatePushes(txin.scriptSig, stack) || stack.empty()) continue;
        // A program found inside a script hash counts whatever its form, with no exception for the
        // anchor.
        if (CScript(stack.back().begin(), stack.back().end()).ExtractWitnessProgram(version, program)) return true;
    }
    return false;
}

int64_t VirtualSizeFromWeight(int64_t weight, int64_t sigop_cost, uint32_t bytes_per_sigop)
{
    // Saturates rather than overflow for costs no real transaction reaches.
    int64_t sigop_weight;
    if (__builtin_mul_overflow(sigop_cost, int64_t{bytes_per_sigop}, &sigop_weight)) {
        sigop_weight = sigop_cost < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    // The greater of weight and signature cost sets the size, rounded up to a whole virtual byte.
    // Weight 561 with no signature cost gives 564 / 4 = 141; weight 400 with a cost of 80 at 20
    // bytes each gives 1603 / 4 = 400.
    return SaturatingAdd(std::max(weight, sigop_weight), WITNESS_SCALE_FACTOR - 1) / WITNESS_SCALE_FACTOR;
}

uint64_t SerializedTransactionSize(const CTransaction& tx, bool with_witness)
{
    return with_witness ? GetSerializeSize(TX_WITH_WITNESS(tx)) : GetSerializeSize(TX_NO_WITNESS(tx));
}

int64_t TransactionWeight(const CTransaction& tx)
{
    // The stripped size counts three times and the full size once, so a byte outside the witness
    // weighs 4 and a witness byte 1. With 200 bytes stripped and 300 in total the weight is 600 +
    // 300 = 900.
    return static_cast<int64_t>(SerializedTransactionSize(tx, false) * (WITNESS_SCALE_FACTOR - 1) +
                                SerializedTransactionSize(tx, true));
}

int64_t TransactionVirtualSize(const CTransaction& tx, int64_t sigop_cost, uint32_t bytes_per_sigop)
{
    return VirtualSizeFromWeight(TransactionWeight(tx), sigop_cost, bytes_per_sigop);
}

int64_t InputVirtualSize(const CTxIn& txin, int64_t sigop_cost, uint32_t bytes_per_sigop)
{
    // Serializing an input leaves out its witness, so the stack is added separately at one unit
    // per byte.
    const int64_t weight = static_cast<int64_t>(GetSerializeSize(txin) * WITNESS_SCALE_FACTOR +
                                                GetSerializeSize(txin.scriptWitness.stack));
    return VirtualSizeFromWeight(weight, sigop_cost, bytes_per_sigop);
}

ExecutedScript ExecutedInputScript(const CScript& spent_script, const CTxIn& txin)
{
    CScript script;
    const bool wrapped = spent_script.IsScriptHashOutput();
    if (wrapped) {
        std::vector<std::vector<unsigned char>> stack;
        if (!EvaluatePushes(txin.scriptSig, stack) || stack.empty()) return {};
        script = CScript(stack.back().begin(), stack.back().end());
    }
    const CScript& examined = wrapped ? script : spent_script;
    const auto& witness = txin.scriptWitness.stack;

    int version;
    std::span<const unsigned char> program;
    if (examined.ExtractWitnessProgram(version, program)) {
        if (version == 0 && program.size() == 32 && !witness.empty()) {
            return {CScript(witness.back().begin(), witness.back().end()), 1};
        }
        if (version == 1 && program.size() == 32 && !wrapped && witness.size() >= 2) {
            size_t items = witness.size();
            // Signature, script, control block and annex make four elements; dropping the annex
            // leaves items at 3 and the script at index 1. A signature with an annex leaves 1,
            // which is a key-path spend with no script to return.
            if (!witness.back().empty() && witness.back()[0] == ANNEX_TAG) --items;
            if (items > 1) return {CScript(witness[items - 2].begin(), witness[items - 2].end()), 1};
        }
        return {};
    }
    // No witness program is involved from here on, so the script bytes sit in the input script and
    // weigh 4 each. For an output that is not a script hash, the input script is returned and not
    // the spent one.
    if (wrapped) return {std::move(script), 4};
    return {txin.scriptSig, 4};
}

namespace {
/** Calls f(count, weight per byte) for every input's executed script, then f(count, 4) for every
 *  output from the last to the first. */
template <typename F>
void ForEachDatacarrierCount(const CTransaction& tx, const CCoinsViewCache& view, F&& f)
{
    for (const CTxIn& txin : tx.vin) {
        const ExecutedScript executed = ExecutedInputScript(view.GetCoinRef(txin.prevout).out.scriptPubKey, txin);
        f(CountDatacarrierBytes(executed.script, 0, &txin.scriptWitness), executed.weight_per_byte);
    }
    for (size_t i = tx.vout.size(); i-- > 0;) {
        // The second argument is 1 for the last output and rises to vout.size() for the first.
        f(CountDatacarrierBytes(tx.vout[i].scriptPubKey, tx.vout.size() - i, nullptr), uint32_t{4});
    }
}
} // namespace

DatacarrierBytes CountInputDatacarrierBytes(const CTransaction& tx, const CCoinsViewCache& view)
{
    DatacarrierBytes total;
    ForEachDatacarrierCount(tx, view, [&](const DatacarrierBytes& count, uint32_t) {
        total.op_return_bytes += count.op_return_bytes;
        total.embedded_bytes += count.embedded_bytes;
    });
    return total;
}

int32_t DatacarrierExtraWeight(const CTransaction& tx, const CCoinsViewCache& view, uint32_t weight_per_byte)
{
    // The scripts counted already weigh at least 1 per byte, so a rate of 0 or 1 adds nothing and
    // the scan can be skipped.
    if (weight_per_byte <= 1) return 0;
    constexpr unsigned __int128 cap{std::numeric_limits<int32_t>::max()};
    // 128 bits: byte counts below 2^64 times a weight below 2^32 never overflow, and the sum
    // stops growing once it passes the cap.
    unsigned __int128 sum = 0;
    ForEachDatacarrierCount(tx, view, [&](const DatacarrierBytes& count, uint32_t carried_weight) {
        if (sum > cap || carried_weight >= weight_per_byte) return;
        const unsigned __int128 bytes{static_cast<unsigned __int128>(count.op_return_bytes) + count.embedded_bytes};
        // Charges just the shortfall. At a rate of 4, 100 bytes in a witness script already weigh
        // 1 each and add 100 * 3 = 300, while the same bytes in an output add nothing.
        sum += bytes * (weight_per_byte - carried_weight);
    });
    return static_cast<int32_t>(std::min(sum, cap));
}

bool CheckDatacarrierLimits(const CTransaction& tx, const CCoinsViewCache& view, const kernel::MemPoolOptions& opts,
                            std::string& reason, const IgnoreRejectsType& ignore_rejects)
{
    // With both rules switched off, the scan of the inputs and outputs would decide nothing.
    if (!opts.datacarrier_full_count && opts.accept_nonstd_datacarrier) return true;
    const DatacarrierBytes count = CountInputDatacarrierBytes(tx, view);
    if (count.embedded_bytes != 0 && !opts.accept_nonstd_datacarrier) {
        if (RejectUnlessIgnored(reason, "txn-datacarrier-nonstandard", "", ignore_rejects)) return false;
    }
    if (opts.datacarrier_full_count && !ignore_rejects.contains("txn-datacarrier-exceeded")) {
        // An unset limit is read as 0, so a single carried byte exceeds it.
        const uint64_t limit = opts.datacarrier_size_limit.value_or(0);
        // The two counts are bounded by the transaction's script lengths; 128 bits still rules
        // out a wrapped sum.
        if (limit < static_cast<unsigned __int128>(count.op_return_bytes) + count.embedded_bytes) {
            reason = "txn-datacarrier-exceeded";
            return false;
        }
    }
    return true;
}
