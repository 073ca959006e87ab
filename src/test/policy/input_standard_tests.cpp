// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Boundaries of the input and witness standardness limits. Sizes are counted by hand from the
// serialization layout (compact sizes of 1 byte below 253, 3 bytes up to 65,535).

#include <kernel/mempool_options.h>
#include <policy/policy.h>
#include <test/policy/policy_test_util.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <tuple>
#include <vector>

using namespace policy_test;

namespace {

const std::string INPUT_PREFIX{"bad-txns-input-"};
const std::string WITNESS_PREFIX{"bad-witness-"};

/** One input per spent script, spending TxidFrom(1):i, each with its input script and witness. */
struct Spends {
    CoinsFixture coins;
    TxBuilder builder;

    Spends& Add(const CScript& spent, CScript script_sig = {}, std::vector<Bytes> witness = {})
    {
        const uint32_t n = static_cast<uint32_t>(builder.mtx.vin.size());
        coins.Add(TxidFrom(1), n, 10000, spent);
        builder.Input(std::move(script_sig), std::move(witness), TxidFrom(1), n);
        return *this;
    }
};

struct Result {
    bool ok;
    std::string reason;
    friend bool operator==(const Result&, const Result&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Result& r) { return os << r.ok << " " << r.reason; }
};

Result Inputs(Spends& s, const IgnoreRejectsType& ignore = {}, const kernel::MemPoolOptions& opts = {})
{
    const CTransaction tx = s.builder.Output(1000, P2WPKH).Build();
    std::string reason;
    const bool ok = CheckInputStandardness(tx, s.coins.view, opts, INPUT_PREFIX, reason, ignore);
    return {ok, reason};
}

Result Witness(Spends& s, const IgnoreRejectsType& ignore = {})
{
    const CTransaction tx = s.builder.Output(1000, P2WPKH).Build();
    std::string reason;
    const bool ok = CheckWitnessStandardness(tx, s.coins.view, WITNESS_PREFIX, reason, ignore);
    return {ok, reason};
}

const Result OK{true, ""};
Result Fail(const std::string& reason) { return {false, reason}; }

CScript Checksigs(size_t n) { return Script(Filled(n, OP_CHECKSIG)); }
CScript PushScript(const CScript& script) { return PushOnly(Bytes(script.begin(), script.end())); }

TEST(InputStandardTest, LegacySigopLimit)
{
    for (const auto& [inputs, ignore, expected] : std::vector<std::tuple<int, IgnoreRejectsType, Result>>{
             {2500, {}, OK},
             {2501, {}, Fail("bad-txns-input-sigops-toomany-overall")},
             {2501, {"bad-txns-input-sigops-toomany-overall"}, OK},
         }) {
        Spends s;
        for (int i = 0; i < inputs; ++i) s.Add(P2PKH); // one OP_CHECKSIG each
        EXPECT_EQ(Inputs(s, ignore), expected) << inputs;
    }
    // Redeem scripts count with their accurate count: 166 x 15 + 10 = 2500.
    Spends s;
    for (int i = 0; i < 166; ++i) s.Add(P2SH, PushScript(Checksigs(15)));
    for (int i = 0; i < 10; ++i) s.Add(P2PKH);
    EXPECT_EQ(Inputs(s), OK);
    s.Add(P2PKH);
    EXPECT_EQ(Inputs(s), Fail("bad-txns-input-sigops-toomany-overall"));
    // A lower option value.
    kernel::MemPoolOptions opts;
    opts.max_legacy_sigops = 2;
    Spends two;
    two.Add(P2PKH).Add(P2PKH);
    EXPECT_EQ(Inputs(two, {}, opts), OK);
    two.Add(P2PKH);
    EXPECT_EQ(Inputs(two, {}, opts), Fail("bad-txns-input-sigops-toomany-overall"));
}

TEST(InputStandardTest, PerInputRules)
{
    SettingsGuard guard;
    struct Case {
        const char* name;
        CScript spent;
        CScript script_sig;
        IgnoreRejectsType ignore;
        Result expected;
        uint32_t max_script_size{DEFAULT_SCRIPT_SIZE_POLICY_LIMIT};
    };
    const CScript long_spent = Script(Filled(1651, 0x61));
    const std::vector<Case> cases{
        {"every standard spent type", P2WPKH, {}, {}, OK},
        {"spent script above the limit", long_spent, {}, {}, Fail("bad-txns-input-script-size")},
        {"size ignored, then unknown", long_spent, {}, {"bad-txns-input-script-size"}, Fail("bad-txns-input-script-unknown")},
        {"both ignored", long_spent, {}, {"bad-txns-input-script-size", "bad-txns-input-script-unknown"}, OK},
        {"nonstandard spent", NONSTANDARD, {}, {}, Fail("bad-txns-input-script-unknown")},
        {"unknown witness version spent", WITNESS_V2, {}, {}, Fail("bad-txns-input-witness-unknown")},
        {"unknown witness ignored", WITNESS_V2, {}, {"bad-txns-input-witness-unknown"}, OK},
        {"P2SH with a non-push input script", P2SH, HexAs<CScript>("61"), {}, OK},
        {"P2SH input script fails", P2SH, HexAs<CScript>("50"), {}, Fail("bad-txns-input-scriptsig-failure")},
        {"P2SH input script fails, listed", P2SH, HexAs<CScript>("50"), {"bad-txns-input-scriptsig-failure"}, Fail("bad-txns-input-scriptsig-failure")},
        {"P2SH push above 520 bytes fails", P2SH, PushOnly(Filled(521)), {}, Fail("bad-txns-input-scriptsig-failure")},
        {"P2SH without redeem script", P2SH, {}, {"bad-txns-input-scriptcheck-missing"}, Fail("bad-txns-input-scriptcheck-missing")},
        {"redeem script of 15 sigops", P2SH, PushScript(Checksigs(15)), {}, OK},
        {"redeem script of 16 sigops", P2SH, PushScript(Checksigs(16)), {}, Fail("bad-txns-input-scriptcheck-sigops")},
        {"16-key multisig redeem script", P2SH, PushScript(HexAs<CScript>("60ae")), {}, Fail("bad-txns-input-scriptcheck-sigops")},
        {"16 sigops ignored", P2SH, PushScript(Checksigs(16)), {"bad-txns-input-scriptcheck-sigops"}, OK},
        {"redeem script at the size limit", P2SH, PushScript(Script(Filled(100, 0x61))), {}, OK, 100},
        {"redeem script above the size limit", P2SH, PushScript(Script(Filled(101, 0x61))), {}, Fail("bad-txns-input-scriptcheck-size"), 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetMaxScriptSize(c.max_script_size);
        Spends s;
        s.Add(c.spent, c.script_sig);
        EXPECT_EQ(Inputs(s, c.ignore), c.expected);
    }
}

TEST(InputStandardTest, CoinbaseIsStandard)
{
    CoinsFixture coins;
    const CTransaction coinbase = TxBuilder{}.Input(HexAs<CScript>("0101"), {}, Txid{}, COutPoint::NULL_INDEX).Output(1000, NONSTANDARD).Build();
    ASSERT_TRUE(coinbase.IsCoinBase());
    std::string reason;
    EXPECT_TRUE(CheckInputStandardness(coinbase, coins.view, {}, INPUT_PREFIX, reason, {}));
    EXPECT_TRUE(CheckWitnessStandardness(coinbase, coins.view, WITNESS_PREFIX, reason, {}));
    EXPECT_FALSE(SpendsWitnessProgramBesidesAnchor(coinbase, coins.view));
}

std::vector<Bytes> Items(size_t count, size_t size) { return std::vector<Bytes>(count, Filled(size)); }
std::vector<Bytes> With(std::vector<Bytes> items, Bytes last)
{
    items.push_back(std::move(last));
    return items;
}

TEST(WitnessStandardTest, Limits)
{
    SettingsGuard guard;
    struct Case {
        const char* name;
        CScript spent;
        CScript script_sig;
        std::vector<Bytes> witness;
        IgnoreRejectsType ignore;
        Result expected;
        uint32_t max_script_size{DEFAULT_SCRIPT_SIZE_POLICY_LIMIT};
    };
    const Bytes small_script = Filled(10, 0x61);
    const Bytes sig = Filled(64);
    const CScript wrapped_p2wsh_sig = PushScript(P2WSH);
    const std::vector<Case> cases{
        {"no witness", P2PKH, {}, {}, {}, OK},
        {"P2WPKH", P2WPKH, {}, Items(2, 33), {}, OK},
        {"anchor with a witness", ANCHOR, {}, Items(1, 1), {}, Fail("bad-witness-anchor-not-empty")},
        {"anchor with a witness, ignored", ANCHOR, {}, Items(1, 1), {"bad-witness-anchor-not-empty"}, OK},
        {"witness on a key-hash spend", P2PKH, {}, Items(1, 1), {"bad-witness-nonwitness-input"}, Fail("bad-witness-nonwitness-input")},
        {"wrapped P2WSH", P2SH, wrapped_p2wsh_sig, With(Items(2, 80), small_script), {}, OK},
        {"wrapped P2WSH item of 81", P2SH, wrapped_p2wsh_sig, With(Items(2, 81), small_script), {}, Fail("bad-witness-stackitem-size")},
        {"wrapped non-witness redeem", P2SH, PushScript(HexAs<CScript>("51")), Items(1, 1), {}, Fail("bad-witness-nonwitness-input")},
        {"wrapped, input script fails", P2SH, HexAs<CScript>("50"), Items(1, 1), {"bad-witness-scriptsig-failure"}, Fail("bad-witness-scriptsig-failure")},
        {"wrapped, no redeem script", P2SH, {}, Items(1, 1), {"bad-witness-scriptcheck-missing"}, Fail("bad-witness-scriptcheck-missing")},
        // 1 + 29 x 55 + 1 x 54 = 1650 and 1 + 30 x 55 = 1651 bytes of small items.
        {"witness stack of 1650 bytes", P2WPKH, {}, With(Items(29, 54), Filled(53)), {}, OK},
        {"witness stack of 1651 bytes", P2WPKH, {}, Items(30, 54), {}, Fail("bad-witness-witness-size")},
        {"witness stack of 1651 bytes, ignored", P2WPKH, {}, Items(30, 54), {"bad-witness-witness-size"}, OK},
        {"P2WSH with 100 items", P2WSH, {}, With(Items(100, 1), small_script), {}, OK},
        {"P2WSH with 101 items", P2WSH, {}, With(Items(101, 1), small_script), {}, Fail("bad-witness-stackitem-count")},
        {"P2WSH item of 80", P2WSH, {}, With(Items(1, 80), small_script), {}, OK},
        {"P2WSH item of 81", P2WSH, {}, With(Items(1, 81), small_script), {}, Fail("bad-witness-stackitem-size")},
        {"P2WSH item of 81, ignored", P2WSH, {}, With(Items(1, 81), small_script), {"bad-witness-stackitem-size"}, OK},
        {"P2WSH script of 3600", P2WSH, {}, {Filled(3600, 0x61)}, {}, OK, 10000},
        {"P2WSH script of 3601", P2WSH, {}, {Filled(3601, 0x61)}, {}, Fail("bad-witness-script-size"), 10000},
        {"P2WSH script above the stack limit first", P2WSH, {}, {Filled(3601, 0x61)}, {}, Fail("bad-witness-witness-size")},
        {"taproot key path", P2TR, {}, {sig}, {}, OK},
        {"taproot key path with annex", P2TR, {}, {sig, HexBytes("50aa")}, {}, Fail("bad-witness-taproot-annex")},
        {"taproot annex ignored", P2TR, {}, {sig, HexBytes("50aa")}, {"bad-witness-taproot-annex"}, OK},
        {"a lone 0x50 item is no annex", P2TR, {}, {HexBytes("50aa")}, {}, OK},
        {"tapscript item of 80", P2TR, {}, {Filled(80), small_script, HexBytes("c0" + std::string(64, '0'))}, {}, OK},
        {"tapscript item of 100, leaf 0xc0", P2TR, {}, {Filled(100), small_script, HexBytes("c0" + std::string(64, '0'))}, {}, Fail("bad-witness-taproot-stackitem-size")},
        {"tapscript item of 100, leaf 0xc1", P2TR, {}, {Filled(100), small_script, HexBytes("c1" + std::string(64, '0'))}, {}, Fail("bad-witness-taproot-stackitem-size")},
        {"item of 100 under leaf 0xc2", P2TR, {}, {Filled(100), small_script, HexBytes("c2" + std::string(64, '0'))}, {}, OK},
        {"tapscript item of 100, ignored", P2TR, {}, {Filled(100), small_script, HexBytes("c0" + std::string(64, '0'))}, {"bad-witness-taproot-stackitem-size"}, OK},
        {"annex then tapscript item of 100", P2TR, {}, {Filled(100), small_script, HexBytes("c0" + std::string(64, '0')), HexBytes("50")}, {"bad-witness-taproot-annex"}, Fail("bad-witness-taproot-stackitem-size")},
        {"empty control block", P2TR, {}, {small_script, Bytes{}}, {"bad-witness-taproot-control-missing"}, Fail("bad-witness-taproot-control-missing")},
        {"wrapped taproot gets no taproot rules", P2SH, PushScript(P2TR), {sig, HexBytes("50aa")}, {}, OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetMaxScriptSize(c.max_script_size);
        Spends s;
        s.Add(c.spent, c.script_sig, c.witness);
        EXPECT_EQ(Witness(s, c.ignore), c.expected);
    }
}

TEST(WitnessStandardTest, StrippedWitnessDetection)
{
    struct Case {
        CScript spent;
        CScript script_sig;
        bool expected;
    };
    const Case cases[]{
        {P2WPKH, {}, true},
        {P2TR, {}, true},
        {WITNESS_V2, {}, true},
        {ANCHOR, {}, false},
        {P2PKH, {}, false},
        {P2SH, PushScript(P2WSH), true},
        {P2SH, PushScript(ANCHOR), true}, // a wrapped anchor program is still a witness program
        {P2SH, PushScript(HexAs<CScript>("51")), false},
        {P2SH, HexAs<CScript>("50"), false},
    };
    for (const Case& c : cases) {
        Spends s;
        s.Add(ANCHOR).Add(c.spent, c.script_sig);
        const CTransaction tx = s.builder.Output(1000, P2WPKH).Build();
        EXPECT_EQ(SpendsWitnessProgramBesidesAnchor(tx, s.coins.view), c.expected) << HexStrOf(c.spent);
    }
}

TEST(VirtualSizeTest, Arithmetic)
{
    EXPECT_EQ(VirtualSizeFromWeight(400, 80, 20), 400);
    EXPECT_EQ(VirtualSizeFromWeight(401, 0, 20), 101);
    EXPECT_EQ(VirtualSizeFromWeight(400, 0, 20), 100);
    EXPECT_EQ(VirtualSizeFromWeight(0, 0, 20), 0);
    // An input of 36 + 1 + 107 + 4 bytes and an empty witness stack (one byte): 4 x 148 + 1.
    const CTxIn txin{TxidFrom(1), 0, Script(Filled(107, 0x61))};
    EXPECT_EQ(InputVirtualSize(txin, 0, 20), (4 * 148 + 1 + 3) / 4);
    EXPECT_EQ(InputVirtualSize(txin, 100, 20), 500);
    // No wrap for costs far beyond any transaction.
    EXPECT_EQ(VirtualSizeFromWeight(0, int64_t{1} << 62, 1u << 31), std::numeric_limits<int64_t>::max() / 4);
    const CTransaction tx = TxBuilder{}.Input().Output(1000, P2WPKH).Build();
    EXPECT_EQ(TransactionVirtualSize(tx, 0, 20), 82);
    EXPECT_EQ(TransactionVirtualSize(tx, 10, 20), 82);
    EXPECT_EQ(TransactionVirtualSize(tx, 20, 20), 100);
}

} // namespace
