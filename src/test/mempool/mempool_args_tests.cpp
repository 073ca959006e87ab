// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/common/args_test_util.h>
#include <test/lib/scoped_chain.h>

#include <chainparams.h>
#include <kernel/mempool_options.h>
#include <node/mempool_args.h>
#include <policy/fee_estimate_source.h>
#include <util/chaintype.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {
// The names Apply registers before parsing. A test word whose option is missing here is unknown to
// the parser, so extend this list together with the cases.
const std::vector<std::string> OPTION_NAMES{
    "-checkmempool", "-maxmempool", "-mempoolexpiry", "-minrelaycoinblocks", "-minrelaymaturity", "-incrementalrelayfee",
    "-minrelaytxfee", "-dustrelayfee", "-dustdynamic", "-maxtxlegacysigops", "-permitbareanchor", "-permitbarepubkey",
    "-permitbaremultisig", "-rejectparasites", "-rejecttokens", "-subdustfeepenalty", "-datacarrier", "-datacarriersize",
    "-datacarrierfullcount", "-acceptnonstddatacarrier", "-permitbaredatacarrier", "-acceptnonstdtxn", "-acceptunknownwitness",
    "-mempoolreplacement", "-mempoolfullrbf", "-mempooltruc", "-permitephemeral", "-persistmempoolv1", "-limitancestorcount",
    "-limitancestorsize", "-limitdescendantcount", "-limitdescendantsize"};

// Holds the options as they stand after the call, even when it failed. An empty error means
// success.
struct Outcome {
    kernel::MemPoolOptions opts;
    std::optional<std::string> error;
};

// Runs one set of command-line words through the real option code. The options come in by value,
// so a caller can choose the starting values and still keep its own copy unchanged.
Outcome Apply(const std::vector<std::string>& words, kernel::MemPoolOptions opts = {})
{
    TestArgsManager args;
    // ANY_VALUE lets bare, negated and malformed values through the parser, so that the code under
    // test is the one to judge them.
    for (const std::string& name : OPTION_NAMES) args.AddArg(name, "", ArgsManager::ANY_VALUE, OptionCategory::OPTIONS);
    EXPECT_TRUE(args.Parse(words)) << words.at(0);
    const auto result = node::ApplyArgsManOptions(args, CurrentChainParams(), opts);
    // Copied after the call, because ApplyArgsManOptions edits opts in place.
    Outcome outcome{opts, std::nullopt};
    // Keeps the untranslated text, so the comparisons do not depend on a language setting.
    if (!result) outcome.error = util::ErrorString(result).original;
    return outcome;
}

// An estimator with fixed answers: the same longest target of 1008 blocks for every horizon and a
// zero feerate.
struct FixedEstimator : FeeEstimateSource {
    CFeeRate EstimateRawFee(int, double, EstimatorHorizon) const override { return CFeeRate{0}; }
    unsigned int MaxTargetForHorizon(EstimatorHorizon) const override { return 1008; }
};

class MempoolArgsTest : public ::testing::Test
{
protected:
    // Selects regtest for the lifetime of each test. Apply reads CurrentChainParams, so a chain
    // has to be selected before it is called.
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
};
} // namespace

TEST_F(MempoolArgsTest, ValuesReachTheRecord)
{
    using Check = std::function<void(const kernel::MemPoolOptions&)>;
    // Values are scaled on the way in: megabytes by 1'000'000, hours by 3600, size limits by 1000.
    // The data carrier size is capped at 83, and -1 also gives 83, while turning data carriers off
    // leaves no limit value even if a size is given. In the last row, -4294967290 cut to 32 bits
    // would be 6; the expected 83 shows that the full value is examined.
    const std::vector<std::pair<std::vector<std::string>, Check>> cases{
        {{"-maxmempool=5"}, [](const auto& o) { EXPECT_EQ(o.size_limit_bytes, 5'000'000); }},
        {{"-mempoolexpiry=1"}, [](const auto& o) { EXPECT_EQ(o.expiry_seconds, 3600); }},
        {{"-limitancestorsize=7", "-limitdescendantsize=9"},
         [](const auto& o) {
             EXPECT_EQ(o.limits.ancestor_size_vbytes, 7000);
             EXPECT_EQ(o.limits.descendant_size_vbytes, 9000);
         }},
        {{"-incrementalrelayfee=0.00002"},
         [](const auto& o) {
             // 0.00002 coins are 2000 quintars. When no relay fee is given it is raised to the
             // incremental one. The next row sets it explicitly, and the lower value of 1000 then
             // stands.
             EXPECT_EQ(o.incremental_relay_fee_rate, CFeeRate{2000});
             EXPECT_EQ(o.min_relay_fee_rate, CFeeRate{2000});
         }},
        {{"-incrementalrelayfee=0.00002", "-minrelaytxfee=0.00001"},
         [](const auto& o) { EXPECT_EQ(o.min_relay_fee_rate, CFeeRate{1000}); }},
        {{"-dustdynamic=2*target:6"},
         [](const auto& o) {
             // One field serves both modes: a block target is stored negated and a mempool
             // position as a positive number, with 0 for off. The multiplier is held in
             // thousandths, so 2 becomes 2000.
             EXPECT_EQ(o.dust_relay_target, -6);
             EXPECT_EQ(o.dust_target_multiplier, 2000);
         }},
        {{"-dustdynamic=mempool:1000"},
         [](const auto& o) {
             EXPECT_EQ(o.dust_relay_target, 1000);
             // The multiplier used when the word names none, three times.
             EXPECT_EQ(o.dust_target_multiplier, 3000);
         }},
        {{"-dustdynamic=1.5*mempool:3"}, [](const auto& o) { EXPECT_EQ(o.dust_target_multiplier, 1500); }},
        {{"-dustdynamic=off"}, [](const auto& o) { EXPECT_EQ(o.dust_relay_target, 0); }},
        {{"-datacarriersize=100"}, [](const auto& o) { EXPECT_EQ(o.datacarrier_size_limit, 83u); }},
        {{"-datacarriersize=-1"}, [](const auto& o) { EXPECT_EQ(o.datacarrier_size_limit, 83u); }},
        {{"-datacarriersize=40"}, [](const auto& o) { EXPECT_EQ(o.datacarrier_size_limit, 40u); }},
        {{"-nodatacarrier", "-datacarriersize=40"}, [](const auto& o) { EXPECT_EQ(o.datacarrier_size_limit, std::nullopt); }},
        {{"-acceptnonstdtxn"}, [](const auto& o) { EXPECT_FALSE(o.standard_only); }},
        {{"-checkmempool=7", "-minrelaymaturity=3", "-maxtxlegacysigops=99"},
         [](const auto& o) {
             EXPECT_EQ(o.consistency_check_ratio, 7);
             EXPECT_EQ(o.min_relay_maturity, 3);
             EXPECT_EQ(o.max_legacy_sigops, 99u);
         }},
        // The widest values each 32-bit field holds are kept as given.
        {{"-checkmempool=-2147483648", "-minrelaymaturity=2147483647", "-maxtxlegacysigops=4294967295"},
         [](const auto& o) {
             // Written as a subtraction because 2147483648 does not fit an int, so the lowest
             // value cannot be written as one negated literal.
             EXPECT_EQ(o.consistency_check_ratio, -2147483647 - 1);
             EXPECT_EQ(o.min_relay_maturity, 2147483647);
             EXPECT_EQ(o.max_legacy_sigops, 4294967295u);
         }},
        {{"-datacarriersize=4294967295"}, [](const auto& o) { EXPECT_EQ(o.datacarrier_size_limit, 83u); }},
        {{"-datacarriersize=-4294967290"}, [](const auto& o) { EXPECT_EQ(o.datacarrier_size_limit, 83u); }},
    };
    for (const auto& [words, check] : cases) {
        const Outcome outcome = Apply(words);
        // Checked first, so that a refused word shows its error text next to any wrong values that
        // follow.
        EXPECT_EQ(outcome.error, std::nullopt) << words[0];
        check(outcome.opts);
    }
}

// Shows how two options and the starting policy combine. The starting policy is part of each case
// because some words only adjust it.
TEST_F(MempoolArgsTest, ReplacementPolicyCombinations)
{
    struct Case {
        std::vector<std::string> words;
        ReplacementPolicy start;
        ReplacementPolicy expected;
    };
    using R = ReplacementPolicy;
    // Switching full replacement off lowers ALWAYS to OPTIN but leaves NEVER alone. Switching it
    // on raises NEVER to ALWAYS, unless replacement itself was set to 0. The word fee is what
    // enables replacement: without it, -optin or an unknown word gives NEVER.
    const std::vector<Case> cases{
        {{"-mempoolreplacement=fee,optin"}, R::ALWAYS, R::OPTIN},
        {{"-mempoolreplacement=fee,-optin"}, R::NEVER, R::ALWAYS},
        {{"-mempoolreplacement=0"}, R::ALWAYS, R::NEVER},
        {{"-mempoolreplacement=fee"}, R::ALWAYS, R::ALWAYS},
        {{"-mempoolreplacement=fee"}, R::NEVER, R::ALWAYS},
        {{"-mempoolreplacement=fee", "-mempoolfullrbf=0"}, R::ALWAYS, R::OPTIN},
        {{"-mempoolfullrbf=0"}, R::ALWAYS, R::OPTIN},
        {{"-mempoolfullrbf=0"}, R::NEVER, R::NEVER},
        {{"-mempoolfullrbf=1"}, R::NEVER, R::ALWAYS},
        {{"-mempoolreplacement=0", "-mempoolfullrbf=1"}, R::ALWAYS, R::NEVER},
        {{"-mempoolreplacement=-optin"}, R::ALWAYS, R::NEVER},
        {{"-mempoolreplacement=fee+-optin", "-mempoolfullrbf=1"}, R::NEVER, R::ALWAYS},
        {{"-mempoolreplacement=whatever"}, R::ALWAYS, R::NEVER},
    };
    for (const Case& c : cases) {
        kernel::MemPoolOptions opts;
        // Set before Apply, so it plays the part of the default that the words then change or
        // leave.
        opts.rbf_policy = c.start;
        const Outcome outcome = Apply(c.words, opts);
        EXPECT_EQ(outcome.opts.rbf_policy, c.expected) << c.words[0] << (c.words.size() > 1 ? " " + c.words[1] : "");
    }
}

TEST_F(MempoolArgsTest, TrucPolicyWords)
{
    using T = TrucPolicy;
    // Where words are combined, reject beats enforce and enforce beats accept. The bare option
    // means enforce, its negation means reject, and an unknown word ends up as accept.
    const std::vector<std::pair<std::string, T>> cases{
        {"-mempooltruc=accept,enforce", T::ENFORCE}, {"-mempooltruc=reject,enforce", T::REJECT}, {"-mempooltruc=1", T::ENFORCE},
        {"-mempooltruc", T::ENFORCE},                {"-nomempooltruc", T::REJECT},              {"-mempooltruc=accept", T::ACCEPT},
        {"-mempooltruc=-enforce", T::ACCEPT},        {"-mempooltruc=0", T::REJECT},              {"-mempooltruc=other", T::ACCEPT},
    };
    for (const auto& [word, expected] : cases) EXPECT_EQ(Apply({word}).opts.truc_policy, expected) << word;
}

TEST_F(MempoolArgsTest, EphemeralPermissionsTable)
{
    struct Row {
        std::string word;
        bool anchor, send, dust;
    };
    // The three permissions are not independent. Naming dust or send alone allows all three, but
    // anchor,dust leaves send off. Excluding send or dust leaves just the anchor, and excluding
    // the anchor alone leaves nothing. Check a change in the parser against the whole table.
    const std::vector<Row> rows{
        {"-permitephemeral", true, true, true},          {"-permitephemeral=anchor", true, false, false},
        {"-permitephemeral=dust", true, true, true},     {"-permitephemeral=send", true, true, true},
        {"-permitephemeral=anchor,dust", true, false, true}, {"-permitephemeral=-anchor,dust", false, true, true},
        {"-permitephemeral=-send", true, false, false},  {"-permitephemeral=-dust", true, false, false},
        {"-permitephemeral=reject", false, false, false}, {"-permitephemeral=0", false, false, false},
        {"-nopermitephemeral", false, false, false},     {"-permitephemeral=-anchor", false, false, false},
    };
    for (const Row& r : rows) {
        const auto o = Apply({r.word}).opts;
        EXPECT_EQ(o.permit_ephemeral_anchor, r.anchor) << r.word;
        EXPECT_EQ(o.permit_ephemeral_send, r.send) << r.word;
        EXPECT_EQ(o.permit_ephemeral_dust, r.dust) << r.word;
    }
}

TEST_F(MempoolArgsTest, ErrorTexts)
{
    // Size limits are checked after scaling. 9223372036855 megabytes times 1'000'000 passes 2^63 -
    // 1, while one megabyte less would fit. A target of 2000 parses and then exceeds 1008, but
    // 70000 already fails to parse. 2147483.648 in thousandths is 2147483648, one more than a
    // signed 32-bit field holds. Cut to 32 bits, 4294967297 would become 1 and 4294967306 would
    // become 10.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"-incrementalrelayfee=x"}, "Invalid amount for -incrementalrelayfee=<amount>: 'x'"},
        {{"-minrelaytxfee=abc"}, "Invalid amount for -minrelaytxfee=<amount>: 'abc'"},
        {{"-dustrelayfee=-1"}, "Invalid amount for -dustrelayfee=<amount>: '-1'"},
        {{"-dustdynamic=target:1"}, "Invalid mode for dustdynamic: target must be at least 2 blocks"},
        {{"-dustdynamic=target:2000"}, "Invalid mode for dustdynamic: target can only be at most 1008 blocks"},
        {{"-dustdynamic=target:70000"}, "Invalid mode for dustdynamic: failed to parse target block count"},
        {{"-dustdynamic=mempool:0"}, "Invalid mode for dustdynamic: mempool position must be at least 1 kB"},
        {{"-dustdynamic=mempool:x"}, "Invalid mode for dustdynamic: failed to parse mempool position"},
        {{"-dustdynamic=0*target:6"}, "Invalid mode for dustdynamic: failed to parse multiplier"},
        {{"-dustdynamic=2147483.648*target:6"}, "Invalid mode for dustdynamic: failed to parse multiplier"},
        {{"-dustdynamic=foo"}, "Invalid mode for dustdynamic: \"foo\""},
        {{"-dustdynamic="}, "Invalid mode for dustdynamic: \"\""},
        {{"-maxmempool=9223372036855"}, "Value out of range for -maxmempool: 9223372036855"},
        {{"-mempoolexpiry=2562047788015216"}, "Value out of range for -mempoolexpiry: 2562047788015216"},
        {{"-limitancestorsize=9223372036854776"}, "Value out of range for -limitancestorsize: 9223372036854776"},
        {{"-limitdescendantsize=-9223372036854776"}, "Value out of range for -limitdescendantsize: -9223372036854776"},
        // Values that would lose bits in their 32-bit fields.
        {{"-checkmempool=2147483648"}, "Value out of range for -checkmempool: 2147483648"},
        {{"-checkmempool=-2147483649"}, "Value out of range for -checkmempool: -2147483649"},
        {{"-minrelaymaturity=4294967297"}, "Value out of range for -minrelaymaturity: 4294967297"},
        {{"-minrelaymaturity=-2147483649"}, "Value out of range for -minrelaymaturity: -2147483649"},
        {{"-maxtxlegacysigops=4294967296"}, "Value out of range for -maxtxlegacysigops: 4294967296"},
        {{"-maxtxlegacysigops=-1"}, "Value out of range for -maxtxlegacysigops: -1"},
        {{"-datacarriersize=4294967306"}, "Value out of range for -datacarriersize: 4294967306"},
    };
    // The error is optional, so a word that is wrongly accepted compares unequal to the text and
    // fails as well.
    for (const auto& [words, error] : cases) EXPECT_EQ(Apply(words).error, error) << words[0];
}

TEST_F(MempoolArgsTest, DustTargetBoundComesFromTheEstimator)
{
    FixedEstimator estimator;
    kernel::MemPoolOptions opts;
    // Stored as a plain pointer, so the estimator is declared before the options and outlives
    // them.
    opts.fee_estimator = &estimator;
    // Exactly the estimator's longest target, which shows that the bound is inclusive.
    EXPECT_EQ(Apply({"-dustdynamic=target:1008"}, opts).error, std::nullopt);
    // Calls the parser directly with a bound of 0, which means no upper limit: 5000 passes here
    // although Apply would refuse it.
    EXPECT_EQ(ParseDustDynamicOption("target:5000", 0)->first, -5000);
    // The largest multiplier that fits: 2147483.647 times 1000 is 2^31 - 1. One thousandth more is
    // the case refused in the error table.
    EXPECT_EQ(ParseDustDynamicOption("2147483.647*target:2", 0)->second, 2147483647);
}
