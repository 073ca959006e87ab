// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <consensus/tx_verify.h>

#include <chain.h>
#include <coins.h>
#include <consensus/consensus.h>
#include <consensus/validation.h>
#include <script/interpreter.h>
#include <serialize.h>
#include <util/moneystr.h>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace {

// Exercises transaction checks from the outside in: first those that need nothing but the
// transaction, then those that read the spent coins, then absolute and relative lock times,
// signature operation cost and the text form of amounts. Prevout and Spend build the transactions,
// and each test changes the one field it is about. Coins supplies the spent outputs and Check runs
// the input checks against them, while TimedChain supplies block heights and median times for the
// relative locks. Most expected values sit on either side of a limit, so a change of one in a
// limit or a comparison shows up.
COutPoint Prevout(uint8_t tag, uint32_t n = 0) { return COutPoint{Txid::FromUint256(uint256::FromByte(tag)), n}; }

/** A transaction spending `inputs` outpoints with one output per amount (empty scripts). */
CMutableTransaction Spend(std::vector<COutPoint> inputs, std::vector<CAmount> amounts)
{
    CMutableTransaction mtx;
    for (const COutPoint& in : inputs) mtx.vin.emplace_back(in);
    for (const CAmount amount : amounts) mtx.vout.emplace_back(amount, CScript{});
    return mtx;
}

// Size 0 returns before the first append, since that append runs ahead of the size test in the
// loop and would leave the script non-empty. A different `first` lets a test pick the kind of
// script without changing its length.
CScript ScriptOfSize(size_t size, unsigned char first = 0x51)
{
    CScript script;
    if (size == 0) return script;
    script << first;
    while (script.size() < size) script << 0x51;
    return script;
}

// `make` is a function so that each transaction is built when its turn comes in the loop; the two
// of about a million bytes don't exist while the table is set up.
struct ContextFreeCase {
    std::string name;
    std::function<CMutableTransaction()> make;
    std::string reason; // empty: passes
};

} // namespace

TEST(TxVerifyTests, ContextFreeChecks)
{
    // A single input with a null outpoint is what makes a transaction a coinbase. The script
    // length rule, 2 to 100 bytes inclusive, then applies in place of the ban on null outpoints.
    const auto coinbase = [](size_t script_size) {
        CMutableTransaction mtx = Spend({COutPoint{}}, {50});
        mtx.vin[0].scriptSig = ScriptOfSize(script_size);
        return mtx;
    };
    // Stripped size 64 + L for one input with an L-byte script (L >= 65536) and one empty output.
    const auto sized = [](size_t stripped_size) {
        CMutableTransaction mtx = Spend({Prevout(1)}, {1});
        // The 64 bytes are version 4, input count 1, outpoint 36, script length prefix 5, sequence
        // 4, output count 1, amount 8, empty script length 1 and lock time 4. The prefix takes 5
        // bytes only from a length of 65,536 on, so smaller targets need another constant. For
        // 1,000,000 the script has 999,936 bytes.
        mtx.vin[0].scriptSig = ScriptOfSize(stripped_size - 64);
        // With these bytes included, the 1,000,000-byte case would go over the limit and fail, so
        // its pass shows that the witness is left out.
        mtx.vin[0].scriptWitness.stack.push_back(std::vector<unsigned char>(5000)); // never counted
        return mtx;
    };
    // Each case breaks one rule. The two amounts of "sum above range" are each allowed and only
    // their total is not; the duplicate outpoints are not neighbours; and "null prevout" has a
    // second input, because with the null one alone it would be a coinbase. The lambdas that
    // capture by reference use the two helpers above, so the table must not outlive this test.
    const std::vector<ContextFreeCase> cases{
        {"empty", [] { return CMutableTransaction{}; }, "bad-txns-vin-empty"},
        {"no outputs", [] { return Spend({Prevout(1)}, {}); }, "bad-txns-vout-empty"},
        {"1,000,000 bytes", [&] { return sized(1'000'000); }, ""},
        {"1,000,001 bytes", [&] { return sized(1'000'001); }, "bad-txns-oversize"},
        {"negative", [] { return Spend({Prevout(1)}, {5, -1}); }, "bad-txns-vout-negative"},
        {"money range", [] { return Spend({Prevout(1)}, {MAX_MONEY}); }, ""},
        {"above money range", [] { return Spend({Prevout(1)}, {MAX_MONEY + 1}); }, "bad-txns-vout-toolarge"},
        {"sum above range", [] { return Spend({Prevout(1)}, {MAX_MONEY, MAX_MONEY}); }, "bad-txns-txouttotal-toolarge"},
        {"duplicate inputs", [] { return Spend({Prevout(1), Prevout(2), Prevout(1)}, {1}); }, "bad-txns-inputs-duplicate"},
        {"same txid other index", [] { return Spend({Prevout(1, 0), Prevout(1, 1)}, {1}); }, ""},
        {"null prevout", [] { return Spend({Prevout(1), COutPoint{}}, {1}); }, "bad-txns-prevout-null"},
        {"coinbase 1", [&] { return coinbase(1); }, "bad-cb-length"},
        {"coinbase 2", [&] { return coinbase(2); }, ""},
        {"coinbase 100", [&] { return coinbase(100); }, ""},
        {"coinbase 101", [&] { return coinbase(101); }, "bad-cb-length"},
    };
    for (const ContextFreeCase& c : cases) {
        const CTransaction tx{c.make()};
        TxValidationState state;
        EXPECT_EQ(CheckTransactionContextFree(tx, state), c.reason.empty()) << c.name;
        // A passing check leaves the reason empty, so the same comparison serves passing and
        // failing cases.
        EXPECT_EQ(state.GetRejectReason(), c.reason) << c.name;
        if (!c.reason.empty()) {
            EXPECT_EQ(state.GetResult(), TxValidationResult::TX_CONSENSUS) << c.name;
            EXPECT_EQ(state.GetDebugMessage(), "") << c.name;
        }
    }
    // Confirms the size arithmetic in `sized`; if the 64 were off, the two boundary cases would no
    // longer sit exactly at the limit and one above it.
    EXPECT_EQ(GetSerializeSize(TX_NO_WITNESS(CTransaction{sized(1'000'000)})), 1'000'000u);
}

namespace {
/** A coins cache over an empty view, for the input checks. */
struct Coins {
    CCoinsView base;
    // Holds a pointer to `base`, which is therefore declared first: members are constructed in
    // order of declaration and destroyed in reverse.
    CCoinsViewCache cache{&base};
    // Adds an unspent output without any range check on the amount, which lets a test store a
    // value above MAX_MONEY. Overwriting is not allowed, so give each outpoint once per Coins.
    void Add(const COutPoint& out, CAmount amount, uint32_t height, bool coinbase, CScript script = {})
    {
        cache.AddCoin(out, Coin{CTxOut{amount, std::move(script)}, height, coinbase}, /*possible_overwrite=*/false);
    }
};

struct InputsResult {
    bool ok;
    CAmount fee;
    TxValidationState state;
};

// Runs the input checks on a const cache: nothing is spent, so one set of coins serves many calls
// and the same outpoint can be used again.
InputsResult Check(const CMutableTransaction& mtx, const CCoinsViewCache& coins, int spend_height,
                   CheckTxInputsRules rules = CheckTxInputsRules::None)
{
    // The fee starts at -7, a value no successful check yields, so that a write to it on a failing
    // path can be seen.
    InputsResult r{false, -7, {}};
    r.ok = Consensus::CheckTxInputs(CTransaction{mtx}, r.state, coins, spend_height, r.fee, rules);
    return r;
}
} // namespace

TEST(TxVerifyTests, InputChecks)
{
    // Outpoint 9 is left out on purpose for the missing-input case. Outpoint 1 is the sole
    // coinbase, and 5 holds an amount that is out of range by itself.
    Coins coins;
    coins.Add(Prevout(1), 1000, 1000, /*coinbase=*/true);
    coins.Add(Prevout(2), 50'000'000, 10, false);
    coins.Add(Prevout(3), MAX_MONEY, 10, false);
    coins.Add(Prevout(4), MAX_MONEY, 10, false);
    coins.Add(Prevout(5), MAX_MONEY + 1, 10, false);

    auto r = Check(Spend({Prevout(9)}, {1}), coins.cache, 5000);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.fee, -7); // untouched on failure
    EXPECT_EQ(r.state.GetResult(), TxValidationResult::TX_INPUTS_MISSING);
    EXPECT_EQ(r.state.ToString(), "bad-txns-inputs-missingorspent, CheckTxInputs: inputs missing/spent");

    // Coinbase maturity of 4,320 blocks: created at 1,000, spendable at 5,320.
    r = Check(Spend({Prevout(1)}, {900}), coins.cache, 5319);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.state.GetResult(), TxValidationResult::TX_SPEND_PREMATURE);
    // The depth is spend height minus creation height, 5,319 - 1,000 = 4,319, one short of
    // maturity.
    EXPECT_EQ(r.state.ToString(), "bad-txns-premature-spend-of-coinbase, tried to spend coinbase at depth 4319");
    r = Check(Spend({Prevout(1)}, {900}), coins.cache, 5320);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.fee, 100);

    // Fee 0 is fine; inputs below outputs are not.
    r = Check(Spend({Prevout(2)}, {50'000'000}), coins.cache, 11);
    // Height 11 is enough for a coin created at 10 because it is not a coinbase output; the
    // maturity rule doesn't touch it.
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.fee, 0);
    r = Check(Spend({Prevout(2)}, {100'000'000}), coins.cache, 11);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.state.GetResult(), TxValidationResult::TX_CONSENSUS);
    EXPECT_EQ(r.state.ToString(), "bad-txns-in-belowout, value in (0.50) < value out (1.00)");

    // Two ways out of range share one reason: two valid coins whose sum is too large, and a single
    // coin that is too large.
    for (const auto& inputs : {std::vector<COutPoint>{Prevout(3), Prevout(4)}, std::vector<COutPoint>{Prevout(5)}}) {
        r = Check(Spend(inputs, {1}), coins.cache, 11);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.state.GetResult(), TxValidationResult::TX_CONSENSUS);
        EXPECT_EQ(r.state.ToString(), "bad-txns-inputvalues-outofrange");
    }
    r = Check(Spend({Prevout(3)}, {0}), coins.cache, 11);
    EXPECT_TRUE(r.ok);
    // The upper bound is inclusive: with an output of 0, the whole of MAX_MONEY becomes the fee.
    EXPECT_EQ(r.fee, MAX_MONEY);
}

TEST(TxVerifyTests, OutputScriptSizes)
{
    Coins coins;
    coins.Add(Prevout(1), 1000, 10, false);
    struct Case {
        CScript script;
        bool passes;
    };
    // The limits are inclusive: 34 bytes for an ordinary script and 83 for one that begins with
    // OP_RETURN. An empty script passes.
    const std::vector<Case> cases{
        {CScript{}, true},
        {ScriptOfSize(34), true},
        {ScriptOfSize(35), false},
        {ScriptOfSize(40), false},
        {ScriptOfSize(83, OP_RETURN), true},
        {ScriptOfSize(84, OP_RETURN), false},
    };
    for (const Case& c : cases) {
        CMutableTransaction mtx = Spend({Prevout(1)}, {1, 2});
        // The script goes on the second output, so a check that looked at the first alone would
        // miss it. Outputs of 1 and 2 against a coin of 1,000 keep the value checks from failing
        // first.
        mtx.vout[1].scriptPubKey = c.script;
        auto r = Check(mtx, coins.cache, 11, CheckTxInputsRules::OutputSizeLimits);
        EXPECT_EQ(r.ok, c.passes) << c.script.size();
        if (!c.passes) {
            // This rule reports TX_SPEND_PREMATURE rather than TX_CONSENSUS; code that sorts
            // failures by result must not expect the consensus code here.
            EXPECT_EQ(r.state.GetResult(), TxValidationResult::TX_SPEND_PREMATURE);
            EXPECT_EQ(r.state.ToString(), "bad-txns-vout-script-toolarge");
        }
        TxValidationState direct;
        EXPECT_EQ(CheckOutputScriptSizes(CTransaction{mtx}, direct), c.passes);
        // Without the rule every size passes.
        EXPECT_TRUE(Check(mtx, coins.cache, 11).ok);
    }
}

TEST(TxVerifyTests, Finality)
{
    // A lock time below 500,000,000 is a block height, and from there on a time. Either must be
    // strictly below the value it is compared with, and 0 means no lock.
    struct Case {
        uint32_t lock_time;
        uint32_t sequence;
        bool final;
    };
    // Block height 499,999,999 and median time 500,000,000.
    for (const Case& c : std::vector<Case>{
             {0, 0, true},
             {499'999'998, 0, true},
             {499'999'999, 0, false}, // equal to the height
             {499'999'999, CTxIn::SEQUENCE_FINAL, true},
             {500'000'000, 0, false}, // compared with the time
             {499'999'999 + 0, CTxIn::SEQUENCE_FINAL - 1, false},
         }) {
        CMutableTransaction mtx = Spend({Prevout(1), Prevout(2)}, {1});
        mtx.nLockTime = c.lock_time;
        mtx.vin[1].nSequence = c.sequence;
        // The first input is final in each case, so the second one decides: a single non-final
        // sequence keeps the lock in force, and SEQUENCE_FINAL on both inputs lifts it even when
        // the lock has not been reached.
        mtx.vin[0].nSequence = CTxIn::SEQUENCE_FINAL;
        EXPECT_EQ(IsTransactionFinal(CTransaction{mtx}, 499'999'999, 500'000'000), c.final) << c.lock_time;
    }
    CMutableTransaction time_locked = Spend({Prevout(1)}, {1});
    time_locked.nLockTime = 500'000'000;
    time_locked.vin[0].nSequence = 0;
    EXPECT_TRUE(IsTransactionFinal(CTransaction{time_locked}, 1, 500'000'001));
    // The height of 600,000,000 exceeds the lock but doesn't count, since the lock is a time; the
    // median time merely equals it, which is not enough.
    EXPECT_FALSE(IsTransactionFinal(CTransaction{time_locked}, 600'000'000, 500'000'000));
}

namespace {
/** Blocks 0..n-1 with times 1,000,000 + 600 * h. */
class TimedChain
{
public:
    explicit TimedChain(int length)
    {
        for (int h = 0; h < length; ++h) {
            CBlockIndex& block = m_blocks.emplace_back();
            block.nHeight = h;
            block.nTime = static_cast<uint32_t>(1'000'000 + 600 * h);
            block.pprev = h > 0 ? &m_blocks[h - 1] : nullptr;
            // Needs the height and parent set above, as the skip pointer is found by walking back
            // from the parent.
            block.BuildSkipPointer();
        }
    }
    const CBlockIndex& At(int h) const { return m_blocks.at(h); }

private:
    // A deque keeps its elements in place when it grows at the end. In a vector, growth could move
    // the blocks and leave the parent and skip pointers dangling.
    std::deque<CBlockIndex> m_blocks;
};

// Makes one input per sequence. The tags start at 1 and fit in a byte, so up to 255 inputs get
// distinct outpoints; the coins' heights are not looked up but handed to the lock functions
// separately, in input order.
CTransaction Relative(uint32_t version, std::vector<uint32_t> sequences)
{
    CMutableTransaction mtx;
    mtx.version = version;
    for (size_t i = 0; i < sequences.size(); ++i) mtx.vin.emplace_back(Prevout(static_cast<uint8_t>(i + 1)), CScript{}, sequences[i]);
    mtx.vout.emplace_back(1, CScript{});
    return CTransaction{mtx};
}
} // namespace

TEST(TxVerifyTests, SequenceLocks)
{
    const TimedChain chain{200};
    // Median time past of block h (h >= 10) is the time of block h - 5.
    const auto mtp = [](int h) { return int64_t{1'000'000 + 600 * (h - 5)}; };
    // The median covers 11 blocks, h - 10 to h, with h - 5 in the middle: mtp(100) is 1,000,000 +
    // 600 * 95 = 1,057,000. This assertion is fatal because the expected times below are built on
    // the formula.
    ASSERT_EQ(chain.At(100).MedianTimePast(), mtp(100));
    const uint32_t TYPE = CTxIn::SEQUENCE_LOCKTIME_TYPE_FLAG;
    const uint32_t DISABLE = CTxIn::SEQUENCE_LOCKTIME_DISABLE_FLAG;

    struct Case {
        std::string name;
        uint32_t version;
        int flags;
        std::vector<uint32_t> sequences;
        std::vector<int> heights;
        SequenceLockPair expected;
        std::vector<int> heights_after;
    };
    // A lock is the last height or time at which the transaction is still barred, hence the minus
    // one, and -1 means no lock. Height 50 with 10 blocks gives 59. Time units are 512 seconds,
    // counted from the median time of the block before the coin's, or block 0 itself for a coin at
    // 0. "mixed" keeps the highest of each kind: 40 + 7 - 1 = 46 beats 45 + 0 - 1 = 44. In
    // 0x003f0002 only the low 16 bits count, giving 2.
    const std::vector<Case> cases{
        {"version 1", 1, LOCKTIME_VERIFY_SEQUENCE, {5}, {50}, {-1, -1}, {50}},
        {"flag clear", 2, 0, {5}, {50}, {-1, -1}, {50}},
        {"disabled", 2, LOCKTIME_VERIFY_SEQUENCE, {DISABLE | 5, 3}, {50, 60}, {62, -1}, {0, 60}},
        {"height 1", 2, LOCKTIME_VERIFY_SEQUENCE, {1}, {50}, {50, -1}, {50}},
        {"height 10", 2, LOCKTIME_VERIFY_SEQUENCE, {10}, {50}, {59, -1}, {50}},
        {"time 1", 2, LOCKTIME_VERIFY_SEQUENCE, {TYPE | 1}, {50}, {-1, mtp(49) + 511}, {50}},
        {"time 1 at 0", 2, LOCKTIME_VERIFY_SEQUENCE, {TYPE | 1}, {0}, {-1, 1'000'000 + 511}, {0}},
        {"mixed", 2, LOCKTIME_VERIFY_SEQUENCE, {TYPE | 3, 7, 0}, {80, 40, 45}, {46, mtp(79) + 3 * 512 - 1}, {80, 40, 45}},
        {"value bits only", 2, LOCKTIME_VERIFY_SEQUENCE, {0x003f0002}, {50}, {51, -1}, {50}},
    };
    for (const Case& c : cases) {
        const CTransaction tx = Relative(c.version, c.sequences);
        // A copy, because the calculation sets the height of a disabled input to 0;
        // `heights_after` checks that and that the others stay as they were.
        std::vector<int> heights = c.heights;
        EXPECT_EQ(CalculateSequenceLocks(tx, c.flags, heights, chain.At(150)), c.expected) << c.name;
        EXPECT_EQ(heights, c.heights_after) << c.name;
    }

    // A height lock of 1 on a coin at 50 admits the transaction at 51, not at 50.
    const CTransaction one = Relative(2, {1});
    std::vector<int> heights{50};
    EXPECT_TRUE(TransactionSequenceLocksMet(one, LOCKTIME_VERIFY_SEQUENCE, heights, chain.At(51)));
    EXPECT_FALSE(TransactionSequenceLocksMet(one, LOCKTIME_VERIFY_SEQUENCE, heights, chain.At(50)));

    // Time locks compare with the median time of the block's parent.
    const SequenceLockPair time_lock{-1, mtp(99)};
    // Block 100 has parent 99, whose median time equals the lock, and equality is not enough. For
    // block 101 the parent's median is 600 seconds later.
    EXPECT_FALSE(SequenceLocksMet(chain.At(100), time_lock));
    EXPECT_TRUE(SequenceLocksMet(chain.At(101), time_lock));
}

TEST(TxVerifyTests, SignatureOperationCounts)
{
    const std::vector<unsigned char> key(33, 2);
    CScript multisig;
    multisig << OP_2;
    for (int i = 0; i < 3; ++i) multisig.PushData(key);
    multisig << OP_3 << OP_CHECKMULTISIG;

    // Pay to the multisig script's hash; the redeem script is the last push of the input script.
    CScript p2sh;
    p2sh << OP_HASH160;
    p2sh.PushData(std::vector<unsigned char>(20, 7));
    p2sh << OP_EQUAL;
    CScript p2wpkh;
    p2wpkh << OP_0;
    p2wpkh.PushData(std::vector<unsigned char>(20, 8));

    Coins coins;
    coins.Add(Prevout(1), 1000, 10, false, p2sh);
    coins.Add(Prevout(2), 1000, 10, false, p2wpkh);

    CMutableTransaction mtx = Spend({Prevout(1), Prevout(2)}, {1, 2});
    mtx.vin[1].scriptSig << OP_CHECKSIG; // 1 legacy
    mtx.vin[0].scriptSig << OP_0;      // push-only, or the redeem script would not count
    mtx.vin[0].scriptSig.PushData(std::vector<unsigned char>(multisig.begin(), multisig.end()));
    // These scripts are counted, not run, so filler bytes do for the signature. Spending the
    // version 0 key hash output costs one witness operation.
    mtx.vin[1].scriptWitness.stack = {std::vector<unsigned char>(71, 1), key};
    mtx.vout[0].scriptPubKey << OP_CHECKMULTISIG; // 20 legacy
    const CTransaction tx{mtx};

    // In the output, OP_CHECKMULTISIG has no key count before it and counts as 20; the OP_CHECKSIG
    // adds 1. The redeem script is pushed data here, so its operations are not part of this sum.
    EXPECT_EQ(CountLegacySigOps(tx), 21u);
    // Counted accurately, the redeem script yields 3, the number OP_3 gives right before
    // OP_CHECKMULTISIG.
    EXPECT_EQ(CountP2SHSigOps(tx, coins.cache), 3u);
    EXPECT_EQ(TransactionSigOpCost(tx, coins.cache, 0), 21 * 4);
    EXPECT_EQ(TransactionSigOpCost(tx, coins.cache, SCRIPT_VERIFY_P2SH), (21 + 3) * 4);
    // Legacy and redeem script operations weigh 4 each and witness ones 1: 84 without flags, 96
    // with P2SH, 97 with the witness too.
    EXPECT_EQ(TransactionSigOpCost(tx, coins.cache, SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_WITNESS), (21 + 3) * 4 + 1);

    // A coinbase counts only its legacy operations.
    CMutableTransaction cb = Spend({COutPoint{}}, {1});
    cb.vout[0].scriptPubKey << OP_CHECKSIG;
    // The null outpoint has no coin in the cache, so there is no spent script to count from.
    EXPECT_EQ(CountP2SHSigOps(CTransaction{cb}, coins.cache), 0u);
    EXPECT_EQ(TransactionSigOpCost(CTransaction{cb}, coins.cache, SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_WITNESS), 4);
}

TEST(MoneyTextTests, FormatMoneyAmount)
{
    // At least two decimals are kept and further trailing zeros dropped. -COIN / 2 needs its sign
    // although the whole part is 0, and the smallest amount has no positive counterpart in 64
    // bits, so plainly negating it would overflow.
    const std::pair<CAmount, const char*> table[]{
        {0, "0.00"},
        {1, "0.00000001"},
        {100, "0.000001"},
        {1000, "0.00001"},
        {3000, "0.00003"},
        {10'000, "0.0001"},
        {10'000'000, "0.10"},
        {150'000'000, "1.50"},
        {COIN, "1.00"},
        {-COIN / 2, "-0.50"},
        {MAX_MONEY, "21000000.00"},
        {std::numeric_limits<CAmount>::min(), "-92233720368.54775808"},
    };
    for (const auto& [amount, text] : table) EXPECT_EQ(FormatMoneyAmount(amount), text) << amount;
}
