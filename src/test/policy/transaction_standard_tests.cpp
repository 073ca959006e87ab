// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Expected reasons follow the standardness rules worked by hand; dust thresholds are the stated
// values at 3000 qnt/kvB; the enciphered counterparty marker comes from
// test/models/counterparty_marker.py (RC4 written from its public description, checked against
// RFC 6229).

#include <kernel/mempool_options.h>
#include <policy/policy.h>
#include <test/policy/policy_test_util.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace policy_test;

namespace {

using OptionsEdit = std::function<void(kernel::MemPoolOptions&)>;

struct Case {
    const char* name;
    CTransaction tx;
    OptionsEdit edit{};
    IgnoreRejectsType ignore{};
    bool standard{true};
    std::string reason{};
    uint32_t max_script_size{DEFAULT_SCRIPT_SIZE_POLICY_LIMIT};
};

TxBuilder Spend() { return TxBuilder{}.Input(); }

/** A transaction of exactly `weight` weight units (at least 336): one input whose witness pads it. */
CTransaction OfWeight(int64_t weight)
{
    // Without witness: 4 version + 1 + 41 input + 1 + 31 output + 4 lock time = 82 bytes, weight
    // 3 x 82; with witness 82 + 2 marker and flag + 1 item count + 5 length + N item bytes.
    return TxBuilder{}.Input({}, {Filled(static_cast<size_t>(weight - 336))}).Output(1000, P2WPKH).Build();
}

CScript Counterparty(const std::string& after_op_return) { return HexAs<CScript>("6a" + after_op_return); }
const std::string MARKER{"c0e1624bc23bfe19"};

CScript Stamp(const std::string& marker_hex) { return HexAs<CScript>("0020003e" + marker_hex + std::string(48, 'a')); }

std::vector<Case> Cases()
{
    const auto off = [](bool kernel::MemPoolOptions::*flag) { return [flag](kernel::MemPoolOptions& o) { o.*flag = false; }; };
    const auto on = [](bool kernel::MemPoolOptions::*flag) { return [flag](kernel::MemPoolOptions& o) { o.*flag = true; }; };
    using O = kernel::MemPoolOptions;
    return {
        {"plain spend", Spend().Output(1000, P2WPKH).Build()},
        {"every common output type", Spend().Output(546, P2PKH).Output(540, P2SH).Output(330, P2WSH).Output(330, P2TR).Build()},
        {"version 4", Spend().Version(4).Output(1000, P2WPKH).Build(), {}, {}, false, "version"},
        {"version 0", Spend().Version(0).Output(1000, P2WPKH).Build(), {}, {}, false, "version"},
        {"version 3", Spend().Version(3).Output(1000, P2WPKH).Build()},
        {"version ignored, later checks run", Spend().Version(4).LockTime(21).Output(1000, P2WPKH).Build(), {}, {"version"}, false, "parasite-cat21"},
        {"weight 400000", OfWeight(400000)},
        {"weight 400001", OfWeight(400001), {}, {}, false, "tx-size"},
        {"lock time 21", Spend().LockTime(21).Output(1000, P2WPKH).Build(), {}, {}, false, "parasite-cat21"},
        {"lock time 21, parasites allowed", Spend().LockTime(21).Output(1000, P2WPKH).Build(), off(&O::reject_parasites)},
        {"lock time 22", Spend().LockTime(22).Output(1000, P2WPKH).Build()},
        {"input script 1650 bytes", TxBuilder{}.Input(PushOnly(Filled(1647))).Output(1000, P2WPKH).Build()},
        {"input script 1651 bytes", TxBuilder{}.Input(PushOnly(Filled(1648))).Output(1000, P2WPKH).Build(), {}, {}, false, "scriptsig-size"},
        {"input script 1651 bytes, -maxscriptsize 5000", TxBuilder{}.Input(PushOnly(Filled(1648))).Output(1000, P2WPKH).Build(), {}, {}, false, "scriptsig-size", 5000},
        {"input script 101 bytes, -maxscriptsize 100", TxBuilder{}.Input(PushOnly(Filled(99))).Output(1000, P2WPKH).Build(), {}, {}, false, "scriptsig-size", 100},
        {"input script 100 bytes, -maxscriptsize 100", TxBuilder{}.Input(PushOnly(Filled(98))).Output(1000, P2WPKH).Build(), {}, {}, true, "", 100},
        {"input script with OP_NOP", TxBuilder{}.Input(HexAs<CScript>("0101" "61")).Output(1000, P2WPKH).Build(), {}, {}, false, "scriptsig-not-pushonly"},
        {"output script 1651 bytes", Spend().Output(1000, Script(Filled(1651, 0x61))).Build(), {}, {}, false, "scriptpubkey-size"},
        {"output script nonstandard", Spend().Output(1000, NONSTANDARD).Build(), {}, {}, false, "scriptpubkey"},
        {"bare multisig with 4 keys", Spend().Output(1000, BARE_MULTISIG_1_OF_4).Build(), on(&O::permit_bare_multisig), {}, false, "scriptpubkey"},
        {"null data of 84 bytes", Spend().Output(1000, P2WPKH).Output(0, HexAs<CScript>("6a4c51" + std::string(162, 'e'))).Build(), {}, {}, false, "scriptpubkey"},
        {"null data of 83 bytes", Spend().Output(1000, P2WPKH).Output(0, HexAs<CScript>("6a4c50" + std::string(160, 'e'))).Build()},
        {"null data with -datacarrier off", Spend().Output(1000, P2WPKH).Output(0, NULL_DATA).Build(),
         [](O& o) { o.datacarrier_size_limit.reset(); }, {}, false, "scriptpubkey"},
        {"unknown witness version", Spend().Output(1000, WITNESS_V2).Build()},
        {"unknown witness version refused", Spend().Output(1000, WITNESS_V2).Build(), off(&O::accept_unknown_witness), {}, false, "scriptpubkey-unknown-witnessversion"},
        {"anchor beside a real output", Spend().Output(0, ANCHOR).Output(1000, P2PKH).Build()},
        {"anchor refused", Spend().Output(0, ANCHOR).Output(1000, P2PKH).Build(), off(&O::permit_ephemeral_anchor), {}, false, "anchor"},
        {"anchor of value 100", Spend().Output(100, ANCHOR).Build(), {}, {}, false, "dust-nonzero"},
        {"anchor of value 240 is no dust", Spend().Output(240, ANCHOR).Build()},
        {"two zero-value anchors", Spend().Output(0, ANCHOR).Output(0, ANCHOR).Build(), {}, {}, false, "dust"},
        {"key-hash output of 293", Spend().Output(293, P2WPKH).Build(), {}, {}, false, "dust-nonanchor"},
        {"key-hash output of 294", Spend().Output(294, P2WPKH).Build()},
        {"legacy key-hash output of 545", Spend().Output(545, P2PKH).Build(), {}, {}, false, "dust-nonanchor"},
        {"script-hash output of 539", Spend().Output(539, P2SH).Build(), {}, {}, false, "dust-nonanchor"},
        {"taproot output of 329", Spend().Output(329, P2TR).Build(), {}, {}, false, "dust-nonanchor"},
        {"dust sent, non-zero", Spend().Output(293, P2WPKH).Output(1000, P2PKH).Build(), on(&O::permit_ephemeral_send), {}, false, "dust-nonzero"},
        {"dust sent at zero", Spend().Output(0, P2WPKH).Output(1000, P2PKH).Build(), on(&O::permit_ephemeral_send)},
        {"rune of 3 bytes", Spend().Output(1000, P2WPKH).Output(0, HexAs<CScript>("6a5d00")).Build(), {}, {}, false, "tokens-runes"},
        {"rune of 3 bytes, tokens allowed", Spend().Output(1000, P2WPKH).Output(0, HexAs<CScript>("6a5d00")).Build(), off(&O::reject_tokens)},
        {"OP_13 in 2 bytes is no rune", Spend().Output(1000, P2WPKH).Output(0, HexAs<CScript>("6a5d")).Build()},
        {"counterparty marker", Spend().Output(1000, P2WPKH).Output(0, Counterparty("0c" + MARKER + "aabbccdd")).Build(), {}, {}, false, "tokens-counterparty"},
        {"counterparty marker of exactly 8 bytes", Spend().Output(1000, P2WPKH).Output(0, Counterparty("08" + MARKER)).Build(), {}, {}, false, "tokens-counterparty"},
        {"counterparty marker, tokens allowed", Spend().Output(1000, P2WPKH).Output(0, Counterparty("0c" + MARKER + "aabbccdd")).Build(), off(&O::reject_tokens)},
        {"counterparty marker one operation late", Spend().Output(1000, P2WPKH).Output(0, Counterparty("0100" "0c" + MARKER + "aabbccdd")).Build()},
        {"counterparty marker in a 7-byte push", Spend().Output(1000, P2WPKH).Output(0, Counterparty("07" + MARKER.substr(0, 14))).Build()},
        {"counterparty marker under another key",
         TxBuilder{}.Input({}, {}, TxidFrom(2)).Output(1000, P2WPKH).Output(0, Counterparty("0c" + MARKER + "aabbccdd")).Build()},
        {"counterparty marker without inputs", TxBuilder{}.Output(1000, P2WPKH).Output(0, Counterparty("0c" + MARKER + "aabbccdd")).Build()},
        {"bare pubkey", Spend().Output(1000, BARE_PUBKEY).Build(), {}, {}, false, "bare-pubkey"},
        {"bare pubkey permitted", Spend().Output(1000, BARE_PUBKEY).Build(), on(&O::permit_bare_pubkey)},
        {"bare multisig", Spend().Output(1000, BARE_MULTISIG_1_OF_1).Build(), {}, {}, false, "bare-multisig"},
        {"bare multisig permitted", Spend().Output(1000, BARE_MULTISIG_1_OF_1).Build(), on(&O::permit_bare_multisig)},
        {"stamp with its chunk outputs", Spend().Output(1000, Stamp("7374616d703a")).Output(1000, P2WPKH).Build(), {}, {}, false, "tokens-olga"},
        {"stamp with mixed-case marker", Spend().Output(1000, Stamp("5374416d503a")).Output(1000, P2WPKH).Build(), {}, {}, false, "tokens-olga"},
        {"stamp with too few outputs after it", Spend().Output(1000, P2WPKH).Output(1000, Stamp("7374616d703a")).Build()},
        {"stamp, tokens allowed", Spend().Output(1000, Stamp("7374616d703a")).Output(1000, P2WPKH).Build(), off(&O::reject_tokens)},
        {"last output first: dust reported before bare pubkey", Spend().Output(1000, BARE_PUBKEY).Output(293, P2WPKH).Build(), {}, {}, false, "dust-nonanchor"},
        {"last output first: bare pubkey reported before dust", Spend().Output(293, P2WPKH).Output(1000, BARE_PUBKEY).Build(), {}, {}, false, "bare-pubkey"},
        {"ignored dust-nonanchor goes on to dust-nonzero", Spend().Output(1000, BARE_PUBKEY).Output(293, P2WPKH).Build(), {}, {"dust-nonanchor"}, false, "dust-nonzero"},
        {"ignored dust reasons go on to bare-pubkey", Spend().Output(1000, BARE_PUBKEY).Output(293, P2WPKH).Build(), {}, {"dust-nonanchor", "dust-nonzero"}, false, "bare-pubkey"},
        {"two null data beside a real output", Spend().Output(1000, P2WPKH).Output(0, NULL_DATA).Output(0, NULL_DATA).Build(), {}, {}, false, "multi-op-return"},
        {"two null data, multi-op-return ignored", Spend().Output(1000, P2WPKH).Output(0, NULL_DATA).Output(0, NULL_DATA).Build(), {}, {"multi-op-return"}},
        {"only two null data, multi-op-return ignored", Spend().Output(0, NULL_DATA).Output(0, NULL_DATA).Build(), {}, {"multi-op-return"}, false, "bare-datacarrier"},
        {"only null data", Spend().Output(0, NULL_DATA).Build(), {}, {}, false, "bare-datacarrier"},
        {"only null data, bare data carrier permitted", Spend().Output(0, NULL_DATA).Build(), on(&O::permit_bare_datacarrier)},
        {"only null data, bare-datacarrier ignored", Spend().Output(0, NULL_DATA).Build(), {}, {"bare-datacarrier"}},
        {"only a zero-value anchor", Spend().Output(0, ANCHOR).Build()},
        {"only a zero-value anchor, bare anchor refused", Spend().Output(0, ANCHOR).Build(), off(&O::permit_bare_anchor), {}, false, "bare-anchor"},
        {"only a zero-value anchor, bare-anchor ignored", Spend().Output(0, ANCHOR).Build(), off(&O::permit_bare_anchor), {"bare-anchor"}},
        {"no outputs", Spend().Build()},
        {"no outputs, bare anchor refused", Spend().Build(), off(&O::permit_bare_anchor), {}, false, "bare-anchor"},
        {"null data and an anchor only", Spend().Output(0, ANCHOR).Output(0, NULL_DATA).Build(), {}, {}, false, "bare-datacarrier"},
    };
}

TEST(TransactionStandardTest, Table)
{
    SettingsGuard guard;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        SetMaxScriptSize(c.max_script_size);
        kernel::MemPoolOptions opts;
        if (c.edit) c.edit(opts);
        std::string reason{"untouched"};
        EXPECT_EQ(CheckTransactionStandard(c.tx, opts, reason, c.ignore), c.standard);
        EXPECT_EQ(reason, c.standard ? std::string{"untouched"} : c.reason);
    }
}

TEST(TransactionStandardTest, WeightFromSerializedSizes)
{
    const CTransaction tx = OfWeight(400000);
    EXPECT_EQ(SerializedTransactionSize(tx, false), 82u);
    EXPECT_EQ(SerializedTransactionSize(tx, true), 82u + 2 + 1 + 5 + 399664);
    EXPECT_EQ(TransactionWeight(tx), 400000);
}

TEST(DustTest, Thresholds)
{
    const CFeeRate rate{3000};
    struct Row {
        CScript script;
        CAmount threshold;
    };
    const Row rows[]{
        {P2WPKH, 294}, {P2PKH, 546}, {P2SH, 540}, {P2WSH, 330}, {P2TR, 330}, {ANCHOR, 240}, {CScript{}, 471},
        {NULL_DATA, 0}, {Script(Filled(10001, 0x61)), 0},
        // Just at the size limit a script is spendable: 8 + 3 + 10000 + 148 bytes.
        {Script(Filled(10000, 0x61)), 30477},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(DustThreshold(CTxOut{0, row.script}, rate), row.threshold) << row.script.size();
        if (row.threshold > 0) {
            EXPECT_TRUE(IsDustOutput(CTxOut{row.threshold - 1, row.script}, rate));
        }
        EXPECT_FALSE(IsDustOutput(CTxOut{row.threshold, row.script}, rate));
    }
}

TEST(DustTest, FindDustOutputs)
{
    const CTransaction tx = Spend().Output(293, P2WPKH).Output(1000, P2WPKH).Output(0, NULL_DATA).Output(0, ANCHOR).Output(545, P2PKH).Build();
    EXPECT_EQ(FindDustOutputs(tx, CFeeRate{3000}), (std::vector<uint32_t>{0, 3, 4}));
    EXPECT_TRUE(FindDustOutputs(tx, CFeeRate{0}).empty());
}

TEST(RejectUnlessIgnoredTest, PrefixAndSet)
{
    std::string reason{"before"};
    EXPECT_FALSE(RejectUnlessIgnored(reason, "script-size", "bad-txns-input-", {"bad-txns-input-script-size"}));
    EXPECT_EQ(reason, "before");
    // Only the prefixed text matches.
    EXPECT_TRUE(RejectUnlessIgnored(reason, "script-size", "bad-txns-input-", {"script-size"}));
    EXPECT_EQ(reason, "bad-txns-input-script-size");
}

TEST(OutputScriptTest, MultisigBounds)
{
    OutputScriptType type;
    EXPECT_TRUE(IsStandardOutputScript(BARE_MULTISIG_1_OF_1, MAX_OP_RETURN_RELAY, type));
    EXPECT_EQ(type, OutputScriptType::MULTISIG);
    EXPECT_FALSE(IsStandardOutputScript(BARE_MULTISIG_1_OF_4, MAX_OP_RETURN_RELAY, type));
    EXPECT_EQ(type, OutputScriptType::MULTISIG);
    EXPECT_FALSE(IsStandardOutputScript(NULL_DATA, std::nullopt, type));
    EXPECT_EQ(type, OutputScriptType::NULL_DATA);
    EXPECT_TRUE(IsStandardOutputScript(NULL_DATA, 6, type));
    EXPECT_FALSE(IsStandardOutputScript(NULL_DATA, 5, type));
    EXPECT_TRUE(IsStandardOutputScript(WITNESS_V2, std::nullopt, type));
    EXPECT_EQ(type, OutputScriptType::WITNESS_UNKNOWN);
}

} // namespace
