// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Data-carrier counts and weights worked by hand: an envelope OP_0 OP_IF <push> OP_ENDIF counts
// from its OP_0 through its OP_ENDIF; W = (hundredths x 4 + 99) / 100.

#include <kernel/mempool_options.h>
#include <policy/policy.h>
#include <test/policy/policy_test_util.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace policy_test;

namespace {

// The leading 0x20 is the push opcode for the 32 key bytes, so these 33 bytes are a complete
// script element and go into a script as raw bytes.
const Bytes KEY_PUSH = HexBytes("20" + std::string(64, '7'));

/** <32-byte key> OP_CHECKSIG OP_0 OP_IF <payload bytes, PUSHDATA2> OP_ENDIF */
CScript EnvelopeScript(size_t payload)
{
    // Copied raw because KEY_PUSH already holds its length byte; PushData would wrap it in a
    // second push.
    CScript script(KEY_PUSH.begin(), KEY_PUSH.end());
    script << OP_CHECKSIG << OP_0 << OP_IF;
    // Payloads of 256 to 65,535 bytes get the three-byte PUSHDATA2 header that the expected counts
    // include, so a payload of 255 bytes or fewer would change the sums below.
    script.PushData(Filled(payload, 0xee));
    script << OP_ENDIF;
    return script;
}

Bytes ToBytes(const CScript& script) { return Bytes(script.begin(), script.end()); }
// Shaped like a taproot control block with an empty merkle path: leaf version 0xc0 (tapscript) and
// a 32-byte internal key, 33 bytes in all.
const Bytes CONTROL = HexBytes("c0" + std::string(64, '0'));

// One coin and a transaction spending it. `coins` must stay declared before `tx`: members are
// initialised in declaration order, and the lambda that builds `tx` already adds to `coins`.
struct OneSpend {
    CoinsFixture coins;
    CTransaction tx;
    OneSpend(const CScript& spent, CScript script_sig, std::vector<Bytes> witness, std::vector<CTxOut> outputs = {{1000, P2WPKH}})
        : tx{[&] {
              // The input below is built without naming an outpoint, so this coin has to sit at
              // the one TxBuilder uses by default for the view to find the spent script.
              coins.Add(TxidFrom(1), 0, 10000, spent);
              TxBuilder b;
              b.Input(std::move(script_sig), std::move(witness));
              for (const auto& out : outputs) b.Output(out.nValue, out.scriptPubKey);
              return b.Build();
          }()}
    {
    }
};

TEST(DatacarrierPolicyTest, TapscriptEnvelope)
{
    const CScript tapscript = EnvelopeScript(500);
    OneSpend s{P2TR, {}, {Filled(64), ToBytes(tapscript), CONTROL}};
    // OP_0, OP_IF, 3 bytes of PUSHDATA2 header, 500 bytes, OP_ENDIF.
    EXPECT_EQ(CountInputDatacarrierBytes(s.tx, s.coins.view), (DatacarrierBytes{0, 506}));
    // A witness byte already weighs 1, so raising it to 4 adds 3 for each of the 506 bytes.
    // Targets of 1 and 0 add nothing rather than going negative.
    EXPECT_EQ(DatacarrierExtraWeight(s.tx, s.coins.view, 4), 506 * 3);
    EXPECT_EQ(DatacarrierExtraWeight(s.tx, s.coins.view, 8), 506 * 7);
    EXPECT_EQ(DatacarrierExtraWeight(s.tx, s.coins.view, 1), 0);
    EXPECT_EQ(DatacarrierExtraWeight(s.tx, s.coins.view, 0), 0);

    kernel::MemPoolOptions opts;
    std::string reason;
    EXPECT_FALSE(CheckDatacarrierLimits(s.tx, s.coins.view, opts, reason, {}));
    EXPECT_EQ(reason, "txn-datacarrier-nonstandard");
    // Accepting injected data only gets past the first refusal; the 506 bytes then meet the size
    // limit, which the full count applies to input data too.
    opts.accept_nonstd_datacarrier = true;
    EXPECT_FALSE(CheckDatacarrierLimits(s.tx, s.coins.view, opts, reason, {}));
    EXPECT_EQ(reason, "txn-datacarrier-exceeded");
    opts.datacarrier_full_count = false;
    // `reason` still holds the last refusal, and the check after the next call expects an accepted
    // transaction to leave it empty.
    reason.clear();
    EXPECT_TRUE(CheckDatacarrierLimits(s.tx, s.coins.view, opts, reason, {}));
    EXPECT_TRUE(reason.empty());
    opts.accept_nonstd_datacarrier = false;
    // Listing a refusal reason in the last argument waives that check, here in place of the option
    // just switched off.
    EXPECT_TRUE(CheckDatacarrierLimits(s.tx, s.coins.view, opts, reason, {"txn-datacarrier-nonstandard"}));
}

TEST(DatacarrierPolicyTest, EnvelopeInRedeemScript)
{
    // Kept below the 520-byte push limit: 34 + 1 + (1 + 1 + 3 + 400 + 1) bytes.
    const CScript redeem = EnvelopeScript(400);
    OneSpend s{P2SH, PushOnly(ToBytes(redeem)), {}};
    EXPECT_EQ(CountInputDatacarrierBytes(s.tx, s.coins.view), (DatacarrierBytes{0, 406}));
    // Redeem script bytes sit in the input script and already weigh 4 each, so a target of 4 adds
    // nothing. A cost of 200 gives (800 + 99) / 100 = 8, hence 4 more per byte.
    EXPECT_EQ(DatacarrierExtraWeight(s.tx, s.coins.view, 4), 0);
    EXPECT_EQ(DatacarrierExtraWeight(s.tx, s.coins.view, DatacarrierWeightFromCost(200)), 406 * 4);
}

TEST(DatacarrierPolicyTest, WeightFromCost)
{
    EXPECT_EQ(DatacarrierWeightFromCost(25), 1);
    // Fractions round up: 30 x 4 = 120 hundredths, and (120 + 99) / 100 = 2. An exact 100 stays at
    // 1 for cost 25, and 0 stays 0.
    EXPECT_EQ(DatacarrierWeightFromCost(30), 2);
    EXPECT_EQ(DatacarrierWeightFromCost(100), 4);
    EXPECT_EQ(DatacarrierWeightFromCost(150), 6);
    EXPECT_EQ(DatacarrierWeightFromCost(250), 10);
    EXPECT_EQ(DatacarrierWeightFromCost(0), 0);
}

TEST(DatacarrierPolicyTest, FullCountLimit)
{
    // OP_RETURN, PUSHDATA1, the length byte 0x50 (80) and 80 data bytes make 83, which the default
    // limit still admits; one byte more is refused below.
    const CScript null_data_83 = HexAs<CScript>("6a4c50" + std::string(160, 'e'));
    ASSERT_EQ(null_data_83.size(), 83u);
    kernel::MemPoolOptions opts;
    std::string reason;
    {
        OneSpend s{P2PKH, {}, {}, {{1000, P2WPKH}, {0, null_data_83}}};
        EXPECT_EQ(CountInputDatacarrierBytes(s.tx, s.coins.view), (DatacarrierBytes{83, 0}));
        EXPECT_TRUE(CheckDatacarrierLimits(s.tx, s.coins.view, opts, reason, {}));
    }
    {
        // An unbalanced OP_ENDIF in the input script counts as one injected byte.
        OneSpend s{P2PKH, HexAs<CScript>("68"), {}, {{1000, P2WPKH}, {0, null_data_83}}};
        EXPECT_EQ(CountInputDatacarrierBytes(s.tx, s.coins.view), (DatacarrierBytes{83, 1}));
        opts.accept_nonstd_datacarrier = true;
        EXPECT_FALSE(CheckDatacarrierLimits(s.tx, s.coins.view, opts, reason, {}));
        EXPECT_EQ(reason, "txn-datacarrier-exceeded");
        EXPECT_TRUE(CheckDatacarrierLimits(s.tx, s.coins.view, opts, reason, {"txn-datacarrier-exceeded"}));
    }
    {
        // -datacarrier off: no byte at all may be carried.
        opts.datacarrier_size_limit.reset();
        // A lone OP_RETURN is one carried byte, enough to be refused once the limit is unset.
        OneSpend s{P2PKH, {}, {}, {{1000, P2WPKH}, {0, HexAs<CScript>("6a")}}};
        EXPECT_FALSE(CheckDatacarrierLimits(s.tx, s.coins.view, opts, reason, {}));
        EXPECT_EQ(reason, "txn-datacarrier-exceeded");
        OneSpend plain{P2PKH, {}, {}};
        EXPECT_TRUE(CheckDatacarrierLimits(plain.tx, plain.coins.view, opts, reason, {}));
    }
}

TEST(DatacarrierPolicyTest, OrdinarySpendsCountNothing)
{
    OneSpend key_path{P2TR, {}, {Filled(64)}};
    OneSpend key_hash{P2WPKH, {}, {Filled(71), Filled(33)}};
    OneSpend legacy{P2PKH, PushOnly(Filled(71)), {}};
    for (OneSpend* s : {&key_path, &key_hash, &legacy}) {
        EXPECT_EQ(CountInputDatacarrierBytes(s->tx, s->coins.view), (DatacarrierBytes{0, 0}));
        // A target of 40 is above both base weights, 1 and 4, so even one miscounted byte would
        // show as a nonzero result.
        EXPECT_EQ(DatacarrierExtraWeight(s->tx, s->coins.view, 40), 0);
    }
}

TEST(DatacarrierPolicyTest, OutputsWeighOnlyAboveFour)
{
    OneSpend s{P2PKH, {}, {}, {{1000, P2WPKH}, {0, NULL_DATA}}};
    EXPECT_EQ(DatacarrierExtraWeight(s.tx, s.coins.view, 4), 0);
    // Output bytes weigh 4 already, so a target of 8 adds 4 for each of the 6 bytes of NULL_DATA.
    EXPECT_EQ(DatacarrierExtraWeight(s.tx, s.coins.view, 8), 6 * 4);
}

TEST(DatacarrierPolicyTest, ExtraWeightCapped)
{
    OneSpend s{P2PKH, HexAs<CScript>("68"), {}};
    // The single unbalanced OP_ENDIF would gain 4,294,967,295 - 4 weight units, more than an
    // int32_t holds, so the result stops at its maximum.
    EXPECT_EQ(DatacarrierExtraWeight(s.tx, s.coins.view, std::numeric_limits<uint32_t>::max()), std::numeric_limits<int32_t>::max());
}

TEST(DatacarrierPolicyTest, ExecutedInputScript)
{
    const Bytes script = Filled(10, 0x61);
    // `executed` is the script expected to be picked out of the input and `weight` the weight of
    // each of its bytes: 4 in the input script, 1 in the witness, 0 with an empty script when
    // there is none.
    struct Case {
        const char* name;
        CScript spent;
        CScript script_sig;
        std::vector<Bytes> witness;
        CScript executed;
        uint32_t weight;
    };
    // A witness script is the last stack item. A tapscript is the one before the control block,
    // once a trailing annex (first byte 0x50) is set aside; if a single item then remains, it is a
    // key path spend with no script. Taproot inside P2SH yields no script, unlike wrapped P2WSH.
    // The input script 0x50 is OP_RESERVED, which fails when run, so no redeem script can be taken
    // from it.
    const std::vector<Case> cases{
        {"legacy", P2PKH, HexAs<CScript>("0161"), {}, HexAs<CScript>("0161"), 4},
        {"redeem script", P2SH, PushOnly(script), {}, Script(script), 4},
        {"failing input script", P2SH, HexAs<CScript>("50"), {}, {}, 0},
        {"no redeem script", P2SH, {}, {}, {}, 0},
        {"witness script", P2WSH, {}, {Filled(3), script}, Script(script), 1},
        {"witness script missing", P2WSH, {}, {}, {}, 0},
        {"wrapped witness script", P2SH, PushOnly(ToBytes(P2WSH)), {Filled(3), script}, Script(script), 1},
        {"tapscript", P2TR, {}, {Filled(3), script, CONTROL}, Script(script), 1},
        {"tapscript with annex", P2TR, {}, {Filled(3), script, CONTROL, HexBytes("50")}, Script(script), 1},
        {"key path with annex", P2TR, {}, {Filled(64), HexBytes("50")}, {}, 0},
        {"wrapped taproot", P2SH, PushOnly(ToBytes(P2TR)), {Filled(3), script, CONTROL}, {}, 0},
        {"key hash", P2WPKH, {}, {Filled(71), Filled(33)}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The spent script is passed in directly, so this outpoint needs no coin behind it.
        CTxIn txin{TxidFrom(1), 0, c.script_sig};
        txin.scriptWitness.stack = c.witness;
        const ExecutedScript executed = ExecutedInputScript(c.spent, txin);
        EXPECT_EQ(executed.script, c.executed);
        EXPECT_EQ(executed.weight_per_byte, c.weight);
    }
}

} // namespace
