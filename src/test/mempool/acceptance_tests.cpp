// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/mempool/acceptance_test_util.h>

#include <hash.h>
#include <policy/settings.h>
#include <util/moneystr.h>
#include <script/script.h>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace acceptance_test;
using R = TxValidationResult;

namespace {
/** One input with the witness {OP_TRUE}, one P2WSH output: 94 bytes without witness, 99 with,
 *  weight 381, 96 virtual bytes. */
constexpr int64_t ONE_IN_ONE_OUT_VSIZE{96};

// The expected outcome of one acceptance. Check reads result and reason only when type is INVALID,
// so a row that expects VALID makes no claim about either.
struct Expect {
    MempoolAcceptResult::ResultType type;
    R result;
    std::string reason;
};

// Uses EXPECT rather than ASSERT, so one wrong row is reported and the rest of a table still runs.
// The first comparison also prints the actual reject reason, which tells you why a transaction
// expected to be valid was refused.
void Check(const MempoolAcceptResult& got, const Expect& want, const std::string& name)
{
    EXPECT_EQ(got.m_result_type, want.type) << name << ": " << got.m_state.GetRejectReason();
    if (want.type == MempoolAcceptResult::ResultType::INVALID) {
        EXPECT_EQ(got.m_state.GetResult(), want.result) << name;
        EXPECT_EQ(got.m_state.GetRejectReason(), want.reason) << name;
    }
}

const Expect VALID{MempoolAcceptResult::ResultType::VALID, R::TX_RESULT_UNSET, ""};
// Takes the reason by value and moves it into the aggregate. Check compares the whole string, so
// it has to match the reject reason exactly, including its punctuation and any suffix.
Expect Invalid(R r, std::string reason) { return {MempoolAcceptResult::ResultType::INVALID, r, std::move(reason)}; }

/** Other parameters of the selected chain for one scope. */
class ScopedChainParams
{
public:
    // ExchangeChainParams installs the new parameters and hands back the ones that were selected
    // before. Keeping that return value is what makes the later restore possible.
    explicit ScopedChainParams(std::unique_ptr<const CChainParams> params) : m_saved{ExchangeChainParams(std::move(params))} {}
    // Puts the saved parameters back. The exchange returns the temporary ones, which are dropped
    // here, so no reference to them may outlive the scope.
    ~ScopedChainParams() { (void)ExchangeChainParams(std::move(m_saved)); }
    // Each object stands for one pending restore. A second owner would run the exchange twice, so
    // copying is ruled out, and declaring these also suppresses the implicit moves.
    ScopedChainParams(const ScopedChainParams&) = delete;
    ScopedChainParams& operator=(const ScopedChainParams&) = delete;

private:
    std::unique_ptr<const CChainParams> m_saved;
};

// Captures three process-wide settings through its member initialisers and writes them back on
// destruction, even when an ASSERT leaves the test early. Declare it before the first change to a
// setting, or the changed value is what gets restored.
struct SettingsGuard {
    uint32_t spk{g_spk_reuse_conflicts};
    uint32_t per_sigop{g_bytes_per_sigop.load()};
    uint32_t strict{g_bytes_per_sigop_strict.load()};
    ~SettingsGuard()
    {
        g_spk_reuse_conflicts = spk;
        SetBytesPerSigOp(per_sigop);
        SetBytesPerSigOpStrict(strict);
    }
};
} // namespace

// Runs each row against a pool and a chain of its own, so no coin, priority or pool entry carries
// over and rows can be added or reordered freely.
TEST(MempoolAcceptTest, PreCheckTable)
{
    // The options callback edits the defaults before the pool exists, and make runs afterwards
    // because it needs the finished fixture to create coins or set priorities. A reason listed in
    // ignore is waived for that row's single acceptance.
    struct Case {
        std::string name;
        std::function<void(kernel::MemPoolOptions&)> options;
        std::function<CTransactionRef(AcceptFixture&)> make;
        IgnoreRejectsType ignore;
        Expect expect;
        bool scripts_pass{false};
    };
    // Switches off the standardness rules for rows whose outputs would be refused by them first,
    // such as the raw scripts of the size rows and the small output of the sub-dust rows.
    const auto nonstd = [](kernel::MemPoolOptions& o) { o.standard_only = false; };
    const auto none = [](kernel::MemPoolOptions&) {};
    // The sub-dust cases: one input, a P2WSH output and a 100-quintar one: 137 bytes without
    // witness, 142 with, 139 virtual bytes; a fee of 239 covers them unless the penalty (the
    // small output's dust threshold less its 100 quintars, at least 200) is charged.
    // 4 + 1 + 41 + 1 + (8 + 1 + L) + 4 bytes without witness: L = 4 gives 64, L = 5 gives 65.
    const auto sized = [](AcceptFixture& f, size_t script_len) {
        // Fills the output with script_len copies of 0x51, which is OP_1, so the script length
        // alone sets the serialized size. The two lengths used sit on either side of the limit: 64
        // bytes is refused, 65 is accepted.
        return Tx({f.Coin()}, {900'000}, 2, 0xfffffffe, CScript(std::vector<unsigned char>(script_len, 0x51)));
    };
    // With the tip at 100, depth is counted to the next block, 101. A relative lock of 10 on a
    // coin from height 95 runs to 105 and fails; from 90 it ends at 100 and passes. A coinbase
    // from height 50 is 51 deep, short of 100. For a minimum maturity of 10, height 92 gives 9 and
    // height 91 gives 10. For coin blocks, 1'000'000 quintars times 11 blocks is 11'000'000, so a
    // threshold one higher refuses the same spend.
    const std::vector<Case> cases{
        {"64 bytes", nonstd, [&](AcceptFixture& f) { return sized(f, 4); }, {}, Invalid(R::TX_POLICY_NONSTANDARD, "tx-size-small")},
        {"65 bytes", nonstd, [&](AcceptFixture& f) { return sized(f, 5); }, {}, VALID},
        {"64 bytes waived", nonstd, [&](AcceptFixture& f) { return sized(f, 4); }, {"tx-size-small"}, VALID},
        {"lock time at the next height", none,
         [](AcceptFixture& f) {
             CMutableTransaction mtx{*Tx({f.Coin()}, {900'000})};
             // A height lock is met only when it is below the height of the block that would
             // include the transaction. The next block is 101, and 101 < 101 is false. The lock
             // counts only because the input's sequence is not 0xffffffff.
             mtx.nLockTime = 101;
             return MakeTransactionRef(mtx);
         },
         {}, Invalid(R::TX_SPEND_PREMATURE, "non-final")},
        {"lock time one below", none,
         [](AcceptFixture& f) {
             CMutableTransaction mtx{*Tx({f.Coin()}, {900'000})};
             // The highest lock that still passes: 100 < 101 holds for the next block. Together
             // with the row above this pins the comparison to the next height, not to the tip.
             mtx.nLockTime = 100;
             return MakeTransactionRef(mtx);
         },
         {}, VALID},
        {"missing inputs", none, [](AcceptFixture&) { return Tx({COutPoint{Txid{}, 7}}, {1000}); }, {},
         Invalid(R::TX_INPUTS_MISSING, "bad-txns-inputs-missingorspent")},
        {"outputs already known", none,
         [](AcceptFixture& f) {
             // The input is as unknown as in the row above. What changes the verdict is the coin
             // added for the transaction's own output 0, which shows that it has already been
             // confirmed. The transaction is built first because that coin is keyed by its hash.
             const auto tx = Tx({COutPoint{Txid{}, 7}}, {1000});
             f.chain.coins.AddCoin(COutPoint{tx->GetHash(), 0}, ::Coin{tx->vout[0], 100, false}, false);
             return tx;
         },
         {}, Invalid(R::TX_CONFLICT, "txn-already-known")},
        {"relative lock not yet met", none, [](AcceptFixture& f) { return Tx({f.Coin(1'000'000, 95)}, {900'000}, 2, 10); }, {},
         Invalid(R::TX_SPEND_PREMATURE, "non-BIP68-final")},
        {"relative lock met", none, [](AcceptFixture& f) { return Tx({f.Coin(1'000'000, 90)}, {900'000}, 2, 10); }, {}, VALID},
        {"immature coinbase", none, [](AcceptFixture& f) { return Tx({f.Coin(1'000'000, 50, true)}, {900'000}); }, {},
         Invalid(R::TX_SPEND_PREMATURE, "bad-txns-premature-spend-of-coinbase")},
        {"minrelaymaturity too shallow", [](kernel::MemPoolOptions& o) { o.min_relay_maturity = 10; },
         [](AcceptFixture& f) { return Tx({f.Coin(1'000'000, 92)}, {900'000}); }, {},
         Invalid(R::TX_SPEND_PREMATURE, "bad-txns-input-immature-depth")},
        {"minrelaymaturity deep enough", [](kernel::MemPoolOptions& o) { o.min_relay_maturity = 10; },
         [](AcceptFixture& f) { return Tx({f.Coin(1'000'000, 91)}, {900'000}); }, {}, VALID},
        {"minrelaycoinblocks", [](kernel::MemPoolOptions& o) { o.min_relay_coin_blocks = 11'000'001; },
         [](AcceptFixture& f) { return Tx({f.Coin(1'000'000, 90)}, {900'000}); }, {},
         Invalid(R::TX_SPEND_PREMATURE, "bad-txns-input-immature-coinblocks")},
        {"minrelaycoinblocks met", [](kernel::MemPoolOptions& o) { o.min_relay_coin_blocks = 11'000'000; },
         [](AcceptFixture& f) { return Tx({f.Coin(1'000'000, 90)}, {900'000}); }, {}, VALID},
        {"TRUC rejected", [](kernel::MemPoolOptions& o) { o.truc_policy = TrucPolicy::REJECT; },
         [](AcceptFixture& f) { return Tx({f.Coin()}, {900'000}, 3); }, {}, Invalid(R::TX_POLICY_NONSTANDARD, "version")},
        {"TRUC accepted", none, [](AcceptFixture& f) { return Tx({f.Coin()}, {900'000}, 3); }, {}, VALID},
        {"minimum relay fee one short", none,
         [](AcceptFixture& f) { return Tx({f.Coin(1'000'000)}, {1'000'000 - (ONE_IN_ONE_OUT_VSIZE - 1)}); }, {},
         Invalid(R::TX_POLICY_MEMPOOL, "min relay fee not met")},
        {"minimum relay fee exact", none,
         [](AcceptFixture& f) { return Tx({f.Coin(1'000'000)}, {1'000'000 - ONE_IN_ONE_OUT_VSIZE}); }, {}, VALID},
        {"minimum relay fee under TRUC enforcement", [](kernel::MemPoolOptions& o) {
             // The transaction pays nothing at all, 1'000'000 in and 1'000'000 out. It passes
             // because the relay floor is set to zero here; the anchor rows below keep the default
             // floor and are refused for their fee.
             o.truc_policy = TrucPolicy::ENFORCE;
             o.min_relay_fee_rate = CFeeRate{0};
         },
         [](AcceptFixture& f) { return Tx({f.Coin(1'000'000)}, {1'000'000}, 3); }, {}, VALID},
        {"dust output with a fee", none, [](AcceptFixture& f) { return WithAnchor(Tx({f.Coin()}, {900'000})); }, {},
         Invalid(R::TX_POLICY_NONSTANDARD, "dust")},
        // The penalty on the anchor makes the modified fee negative; the pre-check still sees a
        // transaction that pays nothing, and the shortfall is a fee failure a package can make up.
        {"zero-fee anchor with the sub-dust penalty", [](kernel::MemPoolOptions& o) { o.truc_policy = TrucPolicy::ENFORCE; },
         [](AcceptFixture& f) { return WithAnchor(Tx({f.Coin(1'000'000)}, {1'000'000}, 3)); }, {},
         Invalid(R::TX_FEE_RECONSIDERABLE, "min relay fee not met")},
        {"prioritised anchor", [](kernel::MemPoolOptions& o) { o.truc_policy = TrucPolicy::ENFORCE; },
         [](AcceptFixture& f) {
             // The anchor has to be in place before the hash is taken, since the priority is
             // stored under the txid. The delta of a single quintar is enough to lose the dust
             // exemption that a transaction paying nothing has, so the verdict moves from a fee
             // failure to dust.
             const CTransactionRef tx{WithAnchor(Tx({f.Coin(1'000'000)}, {1'000'000}, 3))};
             f.pool->PrioritiseTransaction(tx->GetHash(), 0.0, 1);
             return tx;
         },
         {}, Invalid(R::TX_POLICY_NONSTANDARD, "dust")},
        {"sub-dust penalty raises the needed fee", nonstd,
         [](AcceptFixture& f) { return Tx({f.Coin(1'000'000)}, {1'000'000 - 239 - 100, 100}); }, {},
         Invalid(R::TX_POLICY_MEMPOOL, "min relay fee not met")},
        {"sub-dust penalty off", [](kernel::MemPoolOptions& o) {
             // Same amounts as the row above: 1'000'000 in, 999'661 and 100 out, a fee of 239.
             // Without the penalty that covers 139 virtual bytes at 1 per byte; with at least 200
             // taken off, 39 or less remains and the row above fails.
             o.standard_only = false;
             o.subdust_fee_penalty = false;
         },
         [](AcceptFixture& f) { return Tx({f.Coin(1'000'000)}, {1'000'000 - 239 - 100, 100}); }, {}, VALID},
    };
    for (const Case& c : cases) {
        // Start from the shared defaults and let the row change them before the fixture is built,
        // because the pool takes its options at construction.
        kernel::MemPoolOptions opts = AcceptFixture::Defaults();
        c.options(opts);
        AcceptFixture f{opts};
        f.chain.scripts_always_pass = c.scripts_pass;
        // Must run on this row's fixture: the coins it spends and any priority it sets live in
        // that chain and pool.
        const CTransactionRef tx = c.make(f);
        const auto result = f.Accept(tx, c.ignore);
        Check(result, c.expect, c.name);
        // A refused transaction must leave the pool empty, whatever reason it got. Checking the
        // size as well catches a verdict and a pool state that disagree.
        EXPECT_EQ(f.pool->size(), c.expect.type == MempoolAcceptResult::ResultType::VALID ? 1u : 0u) << c.name;
    }
}

// Reads back the flags the fake chain was handed for the script check, so each row shows how the
// ignored words change the policy set. The verdict itself is VALID throughout.
TEST(MempoolAcceptTest, IgnoredScriptRulesLowerThePolicyFlags)
{
    // The standard and mandatory sets and the bits the words take away, as the rules list them.
    constexpr uint32_t STANDARD{0x3fffdf};
    // The nine words of the long row below remove 0x11e1ca from the standard set, and 0x3fffdf
    // less 0x11e1ca is exactly this value. Changing either set means revisiting that row.
    constexpr uint32_t MANDATORY{0x2e1e15};
    const std::string w{"non-mandatory-script-verify-flag"};
    struct Case {
        IgnoreRejectsType ignore;
        uint32_t flags;
    };
    // Most rows clear bits from STANDARD. The plain upgradable word clears both 0x80 and 0x100000,
    // which gives 0x2fff5f. The bip62 word clears 0x68, but 0x20 is not set in STANDARD, so the
    // result is 0x3fff97. A word that is no script rule, such as the fee reason, changes nothing.
    const std::vector<Case> cases{
        {{}, STANDARD},
        {{"min relay fee not met"}, STANDARD},
        {{w}, MANDATORY},
        // The bare word wins: no other is read.
        {{w, w + "-low_s", w + "-upgradable"}, MANDATORY},
        {{w + "-upgradable"}, 0x2fff5f},
        {{w + "-upgradable-nops"}, STANDARD & ~0x80U},
        {{w + "-upgradable-pubkeytype"}, STANDARD & ~0x100000U},
        {{w + "-upgradable", w + "-upgradable-nops"}, 0x2fff5f},
        {{w + "-bip62"}, STANDARD & ~0x68U},
        // With the group word the three below it are not read: clean stack stays.
        {{w + "-bip62", w + "-cleanstack", w + "-low_s"}, STANDARD & ~0x68U},
        {{w + "-low_s"}, STANDARD & ~0x8U},
        {{w + "-minimaldata"}, STANDARD & ~0x40U},
        {{w + "-cleanstack"}, STANDARD & ~0x100U},
        {{w + "-low_s", w + "-cleanstack"}, STANDARD & ~0x108U},
        {{w + "-strictenc"}, STANDARD & ~0x2U},
        {{w + "-minimalif"}, STANDARD & ~0x2000U},
        {{w + "-nullfail"}, STANDARD & ~0x4000U},
        {{w + "-witness_pubkeytype"}, STANDARD & ~0x8000U},
        {{w + "-const_scriptcode"}, STANDARD & ~0x10000U},
        // Every word but the bare one leaves the mandatory set.
        {{w + "-upgradable", w + "-low_s", w + "-minimaldata", w + "-cleanstack", w + "-strictenc", w + "-minimalif", w + "-nullfail",
          w + "-witness_pubkeytype", w + "-const_scriptcode"},
         MANDATORY},
        // Words match exactly.
        {{w + "-LOW_S", w + "low_s", w + "-", "non-mandatory-script-verify-flags"}, STANDARD},
    };
    // The fork's flag is added wherever the chain schedules the signature-hash fork, at any height
    // (the tip is at 100): never, or far above the tip.
    for (const int fork_height : {0x7fffffff, 1'000'000}) {
        // The full table runs once per fork height, to show that the extra flag is added on top of
        // whatever the words leave.
        for (const Case& c : cases) {
            std::string name{"fork at " + std::to_string(fork_height) + ":"};
            for (const std::string& word : c.ignore) name += " " + word;
            SCOPED_TRACE(name);
            AcceptFixture f;
            // Scripts pass whatever flags they get, so a row can fail only on the flags recorded,
            // not because a looser or stricter set changed the verdict.
            f.chain.scripts_always_pass = true;
            CChainParams::RegTestOptions opts;
            opts.activation_heights[Consensus::BURIED_BLAKE2B] = fork_height;
            // Declared after the fixture, so it is destroyed first: the fixture is both built and
            // torn down under the ordinary parameters, and only the acceptance sees the fork.
            const ScopedChainParams forked{CChainParams::MakeRegTest(opts)};
            Check(f.Accept(Tx({f.Coin()}, {900'000}), c.ignore), VALID, name);
            // Comparing with a one-element vector also proves that the script check ran once. The
            // fork's bit lies outside both sets, so OR adds it: the bare word gives 0x2e1e15
            // without the fork and 0x6e1e15 with it.
            EXPECT_EQ(f.chain.policy_flags, std::vector<uint32_t>{c.flags | (fork_height == 0x7fffffff ? 0U : 0x400000U)});
        }
    }
}

// Separates a spend that failed because its witness was removed from one that is simply wrong. The
// first gets its own result code although the reject reason is the same text.
TEST(MempoolAcceptTest, AFailedSpendWithoutWitnessDataIsReportedAsWitnessStripped)
{
    // Builds the pay-to-script-hash form: OP_HASH160, the 20-byte hash, OP_EQUAL. The hash covers
    // the raw bytes of the redeem script, the same bytes that push puts in the script signature,
    // so the hash comparison succeeds and the redeem script itself decides.
    const auto p2sh = [](const CScript& redeem) {
        unsigned char hash[Hash160Hasher::OUTPUT_SIZE];
        Hash160Hasher{}.Write(redeem).Finalize(hash);
        CScript script;
        script << OP_HASH160;
        script.PushData(hash);
        script << OP_EQUAL;
        return script;
    };
    // The script signature that hands the script hash its script.
    const auto push = [](const CScript& redeem) {
        CScript script_sig;
        script_sig.PushData(redeem);
        return script_sig;
    };
    // OP_0 leaves an empty, false element and OP_1 a true one. Both redeem scripts therefore need
    // no signature, and the difference in outcome comes from this one opcode.
    const CScript fails{CScript{} << OP_0};
    const CScript passes{CScript{} << OP_1};
    // One coin to create and the data that spends it. The script goes into the fixture's chain,
    // the other two fields into the transaction input.
    struct Input {
        CScript spent;
        CScript script_sig;
        std::vector<std::vector<unsigned char>> witness;
    };
    struct Case {
        std::string name;
        std::vector<Input> inputs;
        Expect expect;
    };
    // The fake chain reports every failed script check with this reason.
    const std::string failed{"mandatory-script-verify-flag-failed"};
    // The stripped verdict takes two things at once: no input carries a witness, and some input
    // spends a witness program other than an anchor, directly or behind a script hash. One witness
    // anywhere is enough to turn the failure into a plain consensus one, as the last row shows
    // with a good witness on input 0 and none on input 1.
    const std::vector<Case> cases{
        {"witness program, no witness", {{AnyoneP2WSH(), {}, {}}}, Invalid(R::TX_WITNESS_STRIPPED, failed)},
        {"witness program behind a script hash, no witness",
         {{p2sh(AnyoneP2WSH()), push(AnyoneP2WSH()), {}}}, Invalid(R::TX_WITNESS_STRIPPED, failed)},
        {"witness program with a wrong witness", {{AnyoneP2WSH(), {}, {{0x52}}}}, Invalid(R::TX_CONSENSUS, failed)},
        {"script hash and no witness program", {{p2sh(fails), push(fails), {}}}, Invalid(R::TX_CONSENSUS, failed)},
        // An anchor needs no witness: its spend says nothing about a stripped one.
        {"anchor and a failing script hash", {{AnchorScript(), {}, {}}, {p2sh(fails), push(fails), {}}},
         Invalid(R::TX_CONSENSUS, failed)},
        {"anchor and a passing script hash", {{AnchorScript(), {}, {}}, {p2sh(passes), push(passes), {}}},
         VALID},
        {"a witness elsewhere in the transaction",
         {{AnyoneP2WSH(), {}, {{0x51}}}, {p2sh(AnyoneP2WSH()), push(AnyoneP2WSH()), {}}},
         Invalid(R::TX_CONSENSUS, failed)},
    };
    for (const Case& c : cases) {
        AcceptFixture f;
        // Assembled field by field because every row needs its own script signatures and
        // witnesses, including empty ones.
        CMutableTransaction mtx;
        mtx.version = 2;
        for (const Input& in : c.inputs) {
            // Creates the coin in the chain and spends it in the same step, so the input order
            // follows the row. Each coin is worth 1'000'000 and the single output 900'000, which
            // leaves ample fee for one or two inputs.
            mtx.vin.emplace_back(f.Coin(1'000'000, 90, false, in.spent), in.script_sig, 0xfffffffe);
            mtx.vin.back().scriptWitness.stack = in.witness;
        }
        mtx.vout.emplace_back(900'000, AnyoneP2WSH());
        Check(f.Accept(MakeTransactionRef(std::move(mtx))), c.expect, c.name);
        // One entry means one script run. The stripped verdict is reached without checking the
        // scripts a second time under different flags.
        EXPECT_EQ(f.chain.policy_flags.size(), 1u) << c.name;
        EXPECT_EQ(f.pool->size(), c.expect.type == MempoolAcceptResult::ResultType::VALID ? 1u : 0u) << c.name;
    }
}

// Tells an exact repeat from a transaction that differs only in its witness. The two get different
// reasons but the same result code.
TEST(MempoolAcceptTest, AlreadyInPoolByWtxidAndTxid)
{
    AcceptFixture f;
    const COutPoint coin = f.Coin();
    const auto tx = Tx({coin}, {900'000});
    Check(f.Accept(tx), VALID, "first");
    Check(f.Accept(tx), Invalid(R::TX_CONFLICT, "txn-already-in-mempool"), "again");
    CMutableTransaction other_witness{*tx};
    // An extra witness element changes the wtxid, while the txid leaves witness data out and stays
    // the same. That makes the pool find it by txid after the wtxid lookup has missed.
    other_witness.vin[0].scriptWitness.stack = {{0x01}, {0x51}};
    Check(f.Accept(MakeTransactionRef(other_witness)), Invalid(R::TX_CONFLICT, "txn-same-nonwitness-data-in-mempool"), "witness");
}

TEST(MempoolAcceptTest, SigopLimits)
{
    // Has to come first, because the second half of this test changes two of the global settings.
    SettingsGuard guard;
    const auto with_sigops = [](AcceptFixture& f, size_t checksigs) {
        CMutableTransaction mtx;
        mtx.vin.emplace_back(f.Coin(1'000'000, 90, false, CScript{} << OP_1));
        // Every OP_CHECKSIG in a script signature counts as a legacy signature operation with a
        // cost of 4. 4000 of them cost 16'000, which is the limit and still passes; 4001 cost
        // 16'004.
        mtx.vin[0].scriptSig = CScript(std::vector<unsigned char>(checksigs, OP_CHECKSIG));
        // Leaves a fee of 500'000, so that the size charged for so many signature operations does
        // not turn the result into a fee failure.
        mtx.vout.emplace_back(500'000, AnyoneP2WSH());
        return MakeTransactionRef(mtx);
    };
    for (const auto& [checksigs, expect] : std::vector<std::pair<size_t, Expect>>{
             {4000, VALID}, {4001, Invalid(R::TX_POLICY_NONSTANDARD, "bad-txns-too-many-sigops")}}) {
        kernel::MemPoolOptions opts = AcceptFixture::Defaults();
        // A script signature made of OP_CHECKSIG is neither push-only nor able to succeed. This
        // option and the passing scripts set below keep those two facts from deciding the case
        // before the count does.
        opts.standard_only = false;
        AcceptFixture f{opts};
        f.chain.scripts_always_pass = true;
        Check(f.Accept(with_sigops(f, checksigs)), expect, std::to_string(checksigs));
    }
    // The strict density rule: 100 signature operations (cost 400) in about 160 virtual bytes.
    SetBytesPerSigOp(0);
    for (const auto& [strict, expect] : std::vector<std::pair<uint32_t, Expect>>{
             {20, Invalid(R::TX_POLICY_NONSTANDARD, "bad-txns-too-many-sigops")}, {0, VALID}}) {
        // A value of 0 turns the rule off, and the same transaction then passes. At 20 the cost of
        // 400 asks for 400 * 20 / 4 = 2000 virtual bytes, far more than this transaction has.
        // Zeroing the ordinary setting above keeps it out of the result.
        SetBytesPerSigOpStrict(strict);
        kernel::MemPoolOptions opts = AcceptFixture::Defaults();
        opts.standard_only = false;
        AcceptFixture f{opts};
        f.chain.scripts_always_pass = true;
        Check(f.Accept(with_sigops(f, 100)), expect, "strict " + std::to_string(strict));
    }
}

// A transaction below the pool's rolling minimum gets a reconsiderable result, unlike one below
// the relay floor, and reports the feerate it was judged by.
TEST(MempoolAcceptTest, PoolMinimumFeeIsReconsiderable)
{
    AcceptFixture f;
    {
        // The block limits the lock to this one call, so it is released before the acceptance
        // below starts.
        LOCK(f.pool->cs);
        f.pool->RaiseRollingMinFee(CFeeRate{50'000});
    }
    // The fee of 1000 is well over the 96 needed for relay, so the raised pool minimum is what
    // refuses it: 50'000 per 1000 virtual bytes times 96 is 4800.
    const auto tx = Tx({f.Coin(1'000'000)}, {1'000'000 - 1000});
    const auto result = f.Accept(tx);
    Check(result, Invalid(R::TX_FEE_RECONSIDERABLE, "mempool min fee not met"), "pool minimum");
    EXPECT_EQ(result.m_state.GetDebugMessage(), "1000 < 4800");
    // Stops the test here if the feerate is absent, since the next line dereferences it.
    ASSERT_TRUE(result.m_effective_feerate);
    EXPECT_EQ(*result.m_effective_feerate, CFeeRate(1000, ONE_IN_ONE_OUT_VSIZE));
    // The refused transaction was not added, so the very same object can be tried again with the
    // reason waived.
    Check(f.Accept(tx, {"mempool min fee not met"}), VALID, "waived");
}

TEST(MempoolAcceptTest, ChainLimitsAndCarveOut)
{
    kernel::MemPoolOptions opts = AcceptFixture::Defaults();
    // Three transactions with ancestors and two with descendants, each count including the
    // transaction itself. The size limits are wide enough to play no part here.
    opts.limits = {3, 101'000, 2, 101'000};
    AcceptFixture f{opts};
    const auto parent = Tx({f.Coin()}, {400'000, 400'000});
    Check(f.Accept(parent), VALID, "parent");
    // Parent and child make two, which fills the parent's descendant limit of 2.
    const auto first = Tx({COutPoint{parent->GetHash(), 0}}, {390'000});
    Check(f.Accept(first), VALID, "first child");
    // The parent's descendant limit is full; a small second child with one ancestor is carved out.
    const auto second = Tx({COutPoint{parent->GetHash(), 1}}, {390'000});
    Check(f.Accept(second), VALID, "carve-out");
    // It has two ancestors, parent and first, so the carve-out does not cover it. Its own ancestor
    // count is 3 and within the limit; it is the parent's descendant count that is exceeded, which
    // the debug message confirms.
    const auto grandchild = Tx({COutPoint{first->GetHash(), 0}}, {380'000});
    const auto refused = f.Accept(grandchild);
    Check(refused, Invalid(R::TX_POLICY_MEMPOOL, "too-long-mempool-chain"), "over the limit");
    EXPECT_EQ(refused.m_state.GetDebugMessage(), "too many descendants for tx " + parent->GetHash().ToString() + " [limit: 2]");
    Check(f.Accept(grandchild, {"too-long-mempool-chain"}), VALID, "waived");
}

// Walks through the ways a script can be reused: twice within one transaction, from input to
// output, and across two transactions. The first two are refused; the third is handled as a
// replacement.
TEST(MempoolAcceptTest, ScriptReuseReasons)
{
    SettingsGuard guard;
    g_spk_reuse_conflicts = 1;
    AcceptFixture f;
    // A version 0 witness program with an arbitrary 32-byte hash. Only its distinctness matters.
    // Nothing here can satisfy such a program, so coins locked to one are spent after scripts have
    // been set to pass.
    CScript other;
    other << 0;
    other.PushData(std::vector<unsigned char>(32, 0x77));
    CScript third;
    third << 0;
    third.PushData(std::vector<unsigned char>(32, 0x78));
    const auto twin = Tx({f.Coin()}, {100'000, 100'000}, 2, 0xfffffffe, other);
    Check(f.Accept(twin), Invalid(R::TX_POLICY_MEMPOOL, "txn-spk-reused-twinoutputs"), "twin outputs");
    // The short word switches the whole check off for this acceptance, whereas the full reason
    // names one form of reuse.
    Check(f.Accept(twin, {"txn-spk-reused"}), VALID, "mode off");
    // No output script is given, so the payment goes back to the same script as the coin it
    // spends, and that is reported as change.
    const auto change = Tx({f.Coin()}, {100'000});
    Check(f.Accept(change), Invalid(R::TX_POLICY_MEMPOOL, "txn-spk-reused-change"), "change");
    // Paying to a script a pool transaction already pays to: a conflict without any signal.
    f.chain.scripts_always_pass = true;
    CScript fourth;
    fourth << 0;
    fourth.PushData(std::vector<unsigned char>(32, 0x79));
    // Spends third and pays to other, so that input and output differ and the change rule stays
    // out of the way. The later transaction spends fourth for the same reason, which leaves the
    // paid script as the link between the two.
    const auto first = Tx({f.Coin(1'000'000, 90, false, third)}, {800'000}, 2, 0xffffffff, other);
    Check(f.Accept(first), VALID, "first payer");
    const auto again = Tx({f.Coin(1'000'000, 90, false, fourth)}, {700'000}, 2, 0xffffffff, other);
    const auto replaced = f.Accept(again);
    Check(replaced, VALID, "script-reuse replacement");
    // The two transactions spend different coins and have final sequences, yet one makes way for
    // the other. The newcomer pays 300'000 against 200'000, so the fee rules are met too.
    EXPECT_EQ(replaced.m_replaced_transactions.size(), 1u);
}

// Each policy is tried with an original whose version and sequence either do or do not allow
// replacement.
TEST(MempoolAcceptTest, ReplacementPolicies)
{
    struct Case {
        ReplacementPolicy policy;
        uint32_t original_version;
        uint32_t original_sequence;
        Expect expect;
    };
    // Under OPTIN a sequence of 0xfffffffd signals and 0xfffffffe does not, while version 3 counts
    // as replaceable without a signal. NEVER refuses even a signalling original, and ALWAYS
    // accepts a replacement of one with a final sequence.
    const std::vector<Case> cases{
        {ReplacementPolicy::NEVER, 2, 0xfffffffd, Invalid(R::TX_POLICY_MEMPOOL, "txn-mempool-conflict")},
        {ReplacementPolicy::OPTIN, 2, 0xfffffffe, Invalid(R::TX_POLICY_MEMPOOL, "txn-mempool-conflict")},
        {ReplacementPolicy::OPTIN, 2, 0xfffffffd, VALID},
        {ReplacementPolicy::OPTIN, 3, 0xfffffffe, VALID},
        {ReplacementPolicy::ALWAYS, 2, 0xffffffff, VALID},
    };
    for (const Case& c : cases) {
        kernel::MemPoolOptions opts = AcceptFixture::Defaults();
        opts.rbf_policy = c.policy;
        AcceptFixture f{opts};
        const COutPoint coin = f.Coin();
        Check(f.Accept(Tx({coin}, {990'000}, c.original_version, c.original_sequence)), VALID, "original");
        // Spends the same coin with a fee of 100'000 against 10'000, so a refusal can come only
        // from the policy and not from the fee rules.
        Check(f.Accept(Tx({coin}, {900'000})), c.expect, "replacement");
    }
}

// Pins the fee a replacement must add to the exact quintar. The refused attempts come first,
// because the accepted one removes the original they are measured against.
TEST(MempoolAcceptTest, ReplacementFees)
{
    AcceptFixture f;
    const COutPoint coin = f.Coin();
    // The original pays 10 qnt per vB; the incremental relay fee is 1 per vB.
    Check(f.Accept(Tx({coin}, {1'000'000 - 960})), VALID, "original");
    // Exact incremental fee over the original: original fee + the replacement's own size.
    const auto exact = Tx({coin}, {1'000'000 - 960 - ONE_IN_ONE_OUT_VSIZE});
    // Pays 1055 in total, which is 95 more than the original's 960. Relaying its 96 virtual bytes
    // asks for 96, and the debug message shows both amounts.
    const auto one_less = Tx({coin}, {1'000'000 - 960 - ONE_IN_ONE_OUT_VSIZE + 1});
    const auto r1 = f.Accept(one_less);
    Check(r1, Invalid(R::TX_FEE_RECONSIDERABLE, "insufficient fee"), "one quintar less");
    EXPECT_EQ(r1.m_state.GetDebugMessage(), "rejecting replacement " + one_less->GetHash().ToString() +
                                                ", not enough additional fees to relay; 0.00000095 < 0.00000096");
    // The different sequence gives this transaction its own txid. With the same amounts and
    // sequence it would be the original again and be refused as already in the pool.
    const auto same = f.Accept(Tx({coin}, {1'000'000 - 960}, 2, 0xfffffffd));
    Check(same, Invalid(R::TX_FEE_RECONSIDERABLE, "insufficient fee"), "equal feerate");
    Check(f.Accept(exact), VALID, "exact incremental fee");
}

TEST(MempoolAcceptTest, ReplacingTransactionsLoweredToTheLowestFee)
{
    // The lowest 64-bit amount, -2^63. Two such deltas add up to less than the type can hold,
    // which is why the loop below also runs with two conflicts.
    constexpr CAmount lowest{std::numeric_limits<CAmount>::min()};
    // One conflict at the lowest modified fee, then two: the replacement pays more than both.
    for (const int conflicts : {1, 2}) {
        AcceptFixture f;
        std::vector<COutPoint> coins;
        for (int i = 0; i < conflicts; ++i) {
            coins.push_back(f.Coin());
            const auto original = Tx({coins.back()}, {1'000'000 - 960});
            Check(f.Accept(original), VALID, "original");
            // Lowered after it has entered, because with this delta in place beforehand the
            // original could not meet the relay fee.
            f.pool->PrioritiseTransaction(original->GetHash(), 0, lowest);
        }
        // Pays 5000, which is also more than the unmodified fees of two originals, 1920, plus the
        // cost of relaying the replacement.
        const auto replacement = Tx(coins, {conflicts * 1'000'000 - 5000});
        const auto result = f.Accept(replacement);
        Check(result, VALID, "replacement of " + std::to_string(conflicts));
        EXPECT_EQ(result.m_replaced_transactions.size(), static_cast<size_t>(conflicts));
    }
}

TEST(MempoolAcceptTest, ReplacedFeesPastTheRangeAreSummedExactlyInEitherTxidOrder)
{
    // R spends the coins of A, B and C and is prioritised by +(2^63 - 1) too. One quintar more
    // than the three pay together is far from what relaying R asks, whichever txid sorts first;
    // paying that too, R replaces all three. A package does no better: a parent spending the three
    // coins with a child prioritised by +(2^63 - 1), the pair paying one quintar more.
    constexpr CAmount MAX{std::numeric_limits<CAmount>::max()};
    // Both orders are run because a total that is cut off or wraps at an intermediate step can
    // depend on which amount is added first. The expected numbers are the same in both.
    for (const bool c_sorts_first : {true, false}) {
        const std::string order{c_sorts_first ? "C first" : "C last"};
        {
            AcceptFixture f;
            // Puts the three conflicting transactions into this fixture's pool. The assertion that
            // follows stops the test if that failed, since nothing below would mean anything
            // without them.
            const ConflictsAcrossTheRange conflicts{f, c_sorts_first};
            ASSERT_TRUE(conflicts.in_pool) << order;
            const auto replacement = [&](CAmount fee) { return Tx(conflicts.coins, {3'000'000 - fee}); };
            // The fee alters the output and so the txid. Each version of the replacement therefore
            // needs a priority of its own, set before it is submitted.
            const auto one_more = replacement(conflicts.base_fees + 1);
            f.pool->PrioritiseTransaction(one_more->GetHash(), 0, MAX);
            const auto refused = f.Accept(one_more);
            Check(refused, Invalid(R::TX_FEE_RECONSIDERABLE, "insufficient fee"), order);
            // Virtual size is the weight divided by four and rounded up: a weight of 381 gives 384
            // / 4 = 96. At 1 quintar per virtual byte this is also the extra fee required.
            const int64_t vsize{(TransactionWeight(*one_more) + 3) / 4};
            EXPECT_EQ(refused.m_state.GetDebugMessage(), "rejecting replacement " + one_more->GetHash().ToString() +
                                                             ", not enough additional fees to relay; 0.00000001 < " +
                                                             FormatMoneyAmount(vsize)) << order;
            EXPECT_EQ(f.pool->size(), 3u) << order;

            // Exceeds the combined fees by exactly its relay cost. The amount has the same
            // serialized length either way, so the size measured on the refused version holds for
            // this one.
            const auto enough = replacement(conflicts.base_fees + vsize);
            f.pool->PrioritiseTransaction(enough->GetHash(), 0, MAX);
            const auto accepted = f.Accept(enough);
            Check(accepted, VALID, order);
            EXPECT_EQ(accepted.m_replaced_transactions.size(), 3u) << order;
        }
        // The accepted replacement has emptied the first pool of its conflicts, so the package
        // part starts again with a new fixture.
        AcceptFixture f;
        const ConflictsAcrossTheRange conflicts{f, c_sorts_first};
        ASSERT_TRUE(conflicts.in_pool) << order;
        const auto parent = Tx(conflicts.coins, {3'000'000 - 1'000});
        // The parent pays 1'000 and passes on 2'999'000. The child's fee is then base_fees - 999,
        // which makes the pair pay base_fees + 1 together.
        const auto child = Tx({COutPoint{parent->GetHash(), 0}}, {3'000'000 - conflicts.base_fees - 1});
        f.pool->PrioritiseTransaction(child->GetHash(), 0, MAX);
        const auto result = f.AcceptPackage({parent, child});
        EXPECT_EQ(result.m_state.GetResult(), PackageValidationResult::PACKAGE_POLICY) << order;
        EXPECT_EQ(result.m_state.GetRejectReason(), "package RBF failed: insufficient anti-DoS fees") << order;
        // Searching from position 0 makes this a prefix test. The margin of one quintar is fixed,
        // while the amount required for the package's size is left open.
        EXPECT_EQ(result.m_state.GetDebugMessage().rfind("rejecting replacement " + child->GetHash().ToString() +
                                                             ", not enough additional fees to relay; 0.00000001 < ",
                                                         0),
                  0u)
            << order << ": " << result.m_state.GetDebugMessage();
        EXPECT_EQ(f.pool->size(), 3u) << order;
    }
}

// Looks at replacements that fail because of what they spend, with fees high enough that the fee
// rules do not matter.
TEST(MempoolAcceptTest, ReplacementTopologyReasons)
{
    AcceptFixture f;
    const COutPoint coin = f.Coin();
    // The second output exists so that a later transaction can spend it and the shared coin
    // together. Such a transaction would need the very one it pushes out, which is refused as a
    // consensus matter.
    const auto original = Tx({coin}, {900'000, 50'000});
    Check(f.Accept(original), VALID, "original");
    const auto other = Tx({f.Coin()}, {900'000});
    Check(f.Accept(other), VALID, "unrelated");
    // Spending the transaction it replaces.
    Check(f.Accept(Tx({coin, COutPoint{original->GetHash(), 1}}, {800'000})),
          Invalid(R::TX_CONSENSUS, "bad-txns-spends-conflicting-tx"), "spends conflict");
    // A new unconfirmed input.
    Check(f.Accept(Tx({coin, COutPoint{other->GetHash(), 0}}, {1'700'000})),
          Invalid(R::TX_POLICY_MEMPOOL, "replacement-adds-unconfirmed"), "new unconfirmed");
    // Same transaction as just refused. It brings in 1'900'000 and pays 200'000, more than the
    // original's 50'000, so once the reason is waived nothing else stands in the way.
    Check(f.Accept(Tx({coin, COutPoint{other->GetHash(), 0}}, {1'700'000}), {"replacement-adds-unconfirmed"}), VALID, "waived");
}

// Separates the two sides of the limit on how many pool transactions one replacement may remove:
// 100 is allowed, 101 is not.
TEST(MempoolAcceptTest, ReplacementCandidateLimit)
{
    kernel::MemPoolOptions opts = AcceptFixture::Defaults();
    opts.consistency_check_ratio = 0;
    opts.limits = CTxMemPool::Limits::NoLimits();
    AcceptFixture f{opts};
    std::vector<COutPoint> coins;
    for (int i = 0; i < 101; ++i) {
        coins.push_back(f.Coin());
        Check(f.Accept(Tx({coins.back()}, {999'000})), VALID, "conflict");
    }
    // Spends the first 100 coins for a fee of 1'000'000, ten times the 100'000 those conflicts pay
    // together.
    const auto hundred = Tx(std::vector<COutPoint>(coins.begin(), coins.begin() + 100), {99'000'000});
    // A test-only run leaves all 101 conflicts in the pool. A real acceptance would evict 100 of
    // them, and the next line could no longer reach the limit.
    Check(f.Accept(hundred, {}, /*test_only=*/true), VALID, "100 candidates");
    Check(f.Accept(Tx(coins, {99'000'000})), Invalid(R::TX_POLICY_MEMPOOL, "too many potential replacements"), "101 candidates");
}

TEST(MempoolAcceptTest, TestOnlyChangesNothingAndRejectionsUncache)
{
    AcceptFixture f;
    const auto tx = Tx({f.Coin()}, {900'000});
    Check(f.Accept(tx, {}, /*test_only=*/true), VALID, "test only");
    EXPECT_EQ(f.pool->size(), 0u);
    // A refused transaction leaves no coin it fetched in the cache.
    uint256 unknown;
    // One nonzero byte gives a txid that no transaction here has, so looking up its output has to
    // fail.
    unknown.begin()[5] = 0x42;
    const COutPoint deep{Txid::FromUint256(unknown), 3};
    const auto missing = Tx({deep}, {100'000});
    Check(f.Accept(missing), Invalid(R::TX_INPUTS_MISSING, "bad-txns-inputs-missingorspent"), "missing");
    // The lookup during the refused acceptance must not leave an entry behind, otherwise refused
    // transactions could fill the coin cache.
    EXPECT_FALSE(f.chain.coins.IsCached(deep));
    // A lower bound, because two acceptances have run and further flushes would do no harm.
    EXPECT_GE(f.chain.flushes, 2);
}

// Under TRUC rules an unconfirmed parent may have one child. A second child that pays enough takes
// the first one's place, although the two spend different outputs.
TEST(MempoolAcceptTest, TrucSiblingEvictionAndItsSuffix)
{
    kernel::MemPoolOptions opts = AcceptFixture::Defaults();
    opts.truc_policy = TrucPolicy::ENFORCE;
    AcceptFixture enforcing{opts};
    const auto parent = Tx({enforcing.Coin()}, {400'000, 400'000}, 3);
    Check(enforcing.Accept(parent), VALID, "parent");
    const auto first = Tx({COutPoint{parent->GetHash(), 0}}, {390'000}, 3);
    Check(enforcing.Accept(first), VALID, "first child");
    // Pays 5'000 against the first child's 10'000. The suffix in the reason shows that the
    // conflict came from the sibling rule and not from a shared input.
    const auto cheap = Tx({COutPoint{parent->GetHash(), 1}}, {395'000}, 3);
    const auto refused = enforcing.Accept(cheap);
    Check(refused, Invalid(R::TX_FEE_RECONSIDERABLE, "insufficient fee (including sibling eviction)"), "cheap sibling");
    // Pays 20'000, which covers the first child's 10'000 and its own relay cost, so the first
    // child is evicted and the parent stays.
    const auto rich = Tx({COutPoint{parent->GetHash(), 1}}, {380'000}, 3);
    const auto evicting = enforcing.Accept(rich);
    Check(evicting, VALID, "sibling eviction");
    // Asserted before front() is called, which needs a non-empty list.
    ASSERT_EQ(evicting.m_replaced_transactions.size(), 1u);
    EXPECT_EQ(evicting.m_replaced_transactions.front()->GetHash(), first->GetHash());
    // A version-2 child of a version-3 parent.
    Check(enforcing.Accept(Tx({COutPoint{rich->GetHash(), 0}}, {370'000}, 2)), Invalid(R::TX_POLICY_MEMPOOL, "truc-spent-by-nontruc"),
          "non-TRUC child");
}

// Covers reuse where the earlier payer is an ancestor. Treating that as an ordinary replacement
// would evict the parent whose output is being spent.
TEST(MempoolAcceptTest, ScriptReuseConflictWithAnAncestor)
{
    SettingsGuard guard;
    g_spk_reuse_conflicts = 1;
    AcceptFixture f;
    f.chain.scripts_always_pass = true;
    CScript s2, s3, s4;
    s2 << 0;
    s2.PushData(std::vector<unsigned char>(32, 0x52));
    s3 << 0;
    s3.PushData(std::vector<unsigned char>(32, 0x53));
    s4 << 0;
    s4.PushData(std::vector<unsigned char>(32, 0x54));
    // Spends s4 and pays to s3 and s2. All three differ, so neither the twin nor the change rule
    // applies. The second output is added on a mutable copy, and the hash used later is that of
    // the finished transaction.
    CMutableTransaction a{*Tx({f.Coin(1'000'000, 90, false, s4)}, {400'000}, 2, 0xffffffff, s3)};
    a.vout.emplace_back(400'000, s2);
    const auto parent = MakeTransactionRef(a);
    Check(f.Accept(parent), VALID, "parent paying to two scripts");
    // Spends the parent and pays to a script the parent pays to.
    const auto chained = Tx({COutPoint{parent->GetHash(), 0}}, {300'000}, 2, 0xffffffff, s2);
    Check(f.Accept(chained), Invalid(R::TX_POLICY_MEMPOOL, "txn-spk-reused-chained"), "chained");
    // Waived, the transaction enters without evicting its own parent.
    const auto waived = f.Accept(chained, {"txn-spk-reused-chained"});
    Check(waived, VALID, "waived");
    // An empty list and a pool of two show that the waiver skips the conflict entirely and does
    // not carry it out as a replacement.
    EXPECT_TRUE(waived.m_replaced_transactions.empty());
    EXPECT_EQ(f.pool->size(), 2u);
}
