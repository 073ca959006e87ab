// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparams.h>

#include <chainparamsbase.h>
#include <common/args.h>
#include <common/init.h>
#include <common/settings.h>
#include <consensus/params.h>
#include <test/common/args_test_util.h>
#include <test/lib/forced_option.h>
#include <test/lib/scoped_chain.h>

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Checks how words and forced options become chain parameters and how a chain gets selected. The
// argument tests parse their words into a new ChainArgs, call MakeChainParams on it, and compare
// either the exception text or the fields of the returned object. The selection tests go through
// SelectChainParams and the global accessors instead, so they depend on process-wide state and on
// options being forced before the selection is made. Boundaries are tested in pairs: a value
// refused in an Errors test has its accepted neighbour in the matching Values test.
constexpr int32_t NO_LIMIT{std::numeric_limits<int32_t>::max()};

/** An argument manager with the chain options and the few others the readers look at. */
class ChainArgs : public TestArgsManager
{
public:
    ChainArgs()
    {
        // Options have to be registered before Parse sees them. A word that Parse refuses shows up
        // as a "parse: " text in BuildError and as a failed expectation in Build.
        AddChainOptions(*this);
        // On regtest this switch lowers PruneAfterHeight() from 1000 to 100; the main chain keeps
        // its 100000 despite it.
        AddArg("-fastprune", "", ArgsManager::ANY_VALUE, OptionCategory::DEBUGGING_TESTING);
        AddArg("-test=<option>", "", ArgsManager::ANY_VALUE, OptionCategory::DEBUGGING_TESTING);
    }
};

/** The message of the std::runtime_error that building the chain throws, or "" when none. */
std::string BuildError(ChainKind kind, const std::vector<std::string>& words)
{
    // A new manager for each call, so repeated options in one case cannot add to those of the
    // next.
    ChainArgs args;
    std::string error;
    // The prefix keeps a refusal by Parse apart from one by the chain builder, so a case that
    // expects a builder message cannot pass because its words were not parsed.
    if (!args.Parse(words, error)) return "parse: " + error;
    try {
        // The returned object is dropped at once; what counts here is whether the call throws.
        MakeChainParams(args, kind);
    } catch (const std::runtime_error& e) {
        // Other exception types are not caught, so they reach the test framework and fail the test
        // instead of being compared as text.
        return e.what();
    }
    return "";
}

// Builds parameters the caller then owns. Unlike BuildError it lets exceptions through, so words
// the chain refuses end the calling test. The manager is gone when this returns, while the tests
// go on reading the result.
std::unique_ptr<const CChainParams> Build(ChainKind kind, const std::vector<std::string>& words)
{
    ChainArgs args;
    // An EXPECT, because gtest's fatal ASSERT macros work only in functions returning void. After
    // a failed parse the chain is still built, from whatever the manager holds.
    EXPECT_TRUE(args.Parse(words));
    return MakeChainParams(args, kind);
}

TEST(SigNetArgsTest, Errors)
{
    // Shared by three cases. The first, 65535, is the smallest value refused for being too long,
    // as Values accepts 65534; 1209601 is one more than the 1209600 second timespan.
    const std::string TOO_LONG{"-signetblocktime must be at most 65534 (longer block times overflow the difficulty arithmetic)"};
    const struct {
        std::vector<std::string> words;
        std::string error;
    } cases[]{
        {{"-signetchallenge=51", "-signetchallenge=51"}, "-signetchallenge cannot be multiple values."},
        {{"-signetchallenge=51", "-signetchallenge=52"}, "-signetchallenge cannot be multiple values."},
        {{"-signetchallenge=zz"}, "-signetchallenge must be hex, not 'zz'."},
        {{"-signetchallenge=515"}, "-signetchallenge must be hex, not '515'."},
        {{"-signetblocktime=30"}, "-signetblocktime cannot be set without -signetchallenge"},
        {{"-signetchallenge=51", "-signetblocktime=0"}, "-signetblocktime must be greater than 0"},
        {{"-signetchallenge=51", "-signetblocktime=-5"}, "-signetblocktime must be greater than 0"},
        // Longer block times would overflow the difficulty arithmetic (and beyond the timespan leave
        // no block per adjustment interval).
        {{"-signetchallenge=51", "-signetblocktime=65535"}, TOO_LONG},
        {{"-signetchallenge=51", "-signetblocktime=1209601"}, TOO_LONG},
        {{"-signetchallenge=51", "-signetblocktime=9223372036854775807"}, TOO_LONG},
    };
    // The first word labels a failure, so each case needs at least one word.
    for (const auto& tc : cases) EXPECT_EQ(BuildError(ChainKind::SIGNET, tc.words), tc.error) << tc.words[0];
}

TEST(SigNetArgsTest, Values)
{
    const auto def = Build(ChainKind::SIGNET, {});
    // The size is enough to tell the default challenge from the one-byte and two-byte ones given
    // below.
    EXPECT_EQ(def->GetConsensus().signet_challenge.size(), 71U);
    EXPECT_EQ(def->GetConsensus().nTargetSpacing, 600);

    const auto custom = Build(ChainKind::SIGNET, {"-signetchallenge=51AC", "-signetblocktime=30"});
    // Upper-case hex digits are accepted: "51AC" decodes to the two bytes 0x51 and 0xac.
    EXPECT_EQ(custom->GetConsensus().signet_challenge, (std::vector<unsigned char>{0x51, 0xac}));
    EXPECT_EQ(custom->GetConsensus().nTargetSpacing, 30);
    // The block time changes the spacing and leaves the timespan as it is.
    EXPECT_EQ(custom->GetConsensus().nTargetTimespan, 1209600);
    // A custom challenge comes without seeds, in contrast to the defaults that -signetseednode
    // replaces below.
    EXPECT_TRUE(custom->Seeds().empty());

    const auto longest = Build(ChainKind::SIGNET, {"-signetchallenge=51", "-signetblocktime=65534"});
    EXPECT_EQ(longest->GetConsensus().nTargetSpacing, 65534);
    // 1209600 / 65534 is about 18.46, and integer division drops the fraction.
    EXPECT_EQ(longest->GetConsensus().DifficultyAdjustmentInterval(), 18);

    // Seed nodes replace the defaults on the default signet too.
    const auto seeded = Build(ChainKind::SIGNET, {"-signetseednode=a.example:38333", "-signetseednode=b.example"});
    // Seeds keep the order of the words, and an entry without a port stays without one.
    EXPECT_EQ(seeded->Seeds(), (std::vector<std::string>{"a.example:38333", "b.example"}));
    EXPECT_EQ(seeded->GetConsensus().signet_challenge, def->GetConsensus().signet_challenge);
}

TEST(RegTestArgsTest, Errors)
{
    // Expected for too few fields as well as too many: "testdummy:1" has two and
    // "testdummy:1:2:3:4:5:6:7" has eight, while three to seven are accepted.
    const std::string vb_usage{
        "Version bits parameters malformed, expecting "
        "deployment:start:end[:min_activation_height[:max_activation_height[:active_duration[:threshold]]]]"};
    // Height 2147483647 is refused because it is the value an unscheduled nBlake2bHeight holds;
    // Values accepts 2147483646. A max_activation_height needs the largest int64 as its timeout,
    // which is why the later -vbparams rows carry 9223372036854775807. Threshold 2147483648 is one
    // more than an int32 can hold.
    const struct {
        std::vector<std::string> words;
        std::string error;
    } cases[]{
        {{"-testactivationheight=segwit"}, "Invalid format (segwit) for -testactivationheight=name@height."},
        {{"-testactivationheight="}, "Invalid format () for -testactivationheight=name@height."},
        {{"-testactivationheight=segwit@-1"}, "Invalid height value (segwit@-1) for -testactivationheight=name@height."},
        {{"-testactivationheight=segwit@2147483647"}, "Invalid height value (segwit@2147483647) for -testactivationheight=name@height."},
        {{"-testactivationheight=segwit@1x"}, "Invalid height value (segwit@1x) for -testactivationheight=name@height."},
        {{"-testactivationheight=segwit@"}, "Invalid height value (segwit@) for -testactivationheight=name@height."},
        {{"-testactivationheight=bip65@10"}, "Invalid name (bip65@10) for -testactivationheight=name@height."},
        {{"-testactivationheight=Segwit@10"}, "Invalid name (Segwit@10) for -testactivationheight=name@height."},
        {{"-rdtsexpiry=1800000000"}, "-rdtsexpiry requires -testactivationheight=blake2b@<height> (RDTS activates at the hardfork)."},
        {{"-testactivationheight=segwit@0", "-rdtsexpiry=1800000000"},
         "-rdtsexpiry requires -testactivationheight=blake2b@<height> (RDTS activates at the hardfork)."},
        {{"-blake2b_headline=news"}, "-blake2b_headline requires -testactivationheight=blake2b@<height>"},
        {{"-blake2b_headline="}, "-blake2b_headline requires -testactivationheight=blake2b@<height>"},
        {{"-vbparams=testdummy:1"}, vb_usage},
        {{"-vbparams=testdummy:1:2:3:4:5:6:7"}, vb_usage},
        {{"-vbparams=testdummy:x:1"}, "Invalid nStartTime (x)"},
        {{"-vbparams=testdummy:1:y"}, "Invalid nTimeout (y)"},
        {{"-vbparams=testdummy:1:2:z"}, "Invalid min_activation_height (z)"},
        {{"-vbparams=testdummy:1:2:0:"}, "Invalid max_activation_height ()"},
        {{"-vbparams=testdummy:1:9223372036854775807:0:5:q"}, "Invalid active_duration (q)"},
        {{"-vbparams=testdummy:1:9223372036854775807:0:5:144:2147483648"}, "Invalid threshold (2147483648)"},
        {{"-vbparams=testdummy:1:2:0:500"},
         "Cannot specify both timeout (2) and max_activation_height (500) for deployment testdummy. Use timeout for BIP9 "
         "or max_activation_height for mandatory activation deadline, not both."},
        // The numbers are checked before the name.
        {{"-vbparams=unknown:x:1"}, "Invalid nStartTime (x)"},
        {{"-vbparams=unknown:1:2"}, "Invalid deployment (unknown)"},
        {{"-vbparams=taproot:0:9223372036854775807:0:2147483647:100"}, "active_duration (100) must be a multiple of nMinerConfirmationWindow (144)"},
        // The first failure in reading order wins.
        {{"-vbparams=unknown:1:2", "-testactivationheight=x"}, "Invalid format (x) for -testactivationheight=name@height."},
    };
    for (const auto& tc : cases) EXPECT_EQ(BuildError(ChainKind::REGTEST, tc.words), tc.error) << tc.words[0];

    // The expiry must be a time after the regression-test genesis block.
    for (const char* bad : {"-rdtsexpiry=1758009600", "-rdtsexpiry=abc", "-rdtsexpiry=-1", "-rdtsexpiry=99999999999999999999"}) {
        // The hardfork height is given too; without it the error would be about the missing
        // activation height and say nothing of the expiry value.
        const std::string error = BuildError(ChainKind::REGTEST, {"-testactivationheight=blake2b@0", bad});
        EXPECT_NE(error, "") << bad;
        // "-rdtsexpiry=" is 12 characters long, so substr(12) leaves the value, such as "abc". The
        // message must quote it; the rest of the wording is left open.
        EXPECT_NE(error.find(std::string{bad}.substr(12)), std::string::npos) << error;
    }
}

TEST(RegTestArgsTest, Values)
{
    const auto def = Build(ChainKind::REGTEST, {});
    // Refers into the object def owns, so def has to outlive it.
    const Consensus::Params& d = def->GetConsensus();
    EXPECT_EQ(d.nBlake2bHeight, NO_LIMIT);
    EXPECT_EQ(d.nRdtsExpiryTime, std::numeric_limits<int64_t>::min());
    EXPECT_TRUE(d.blake2b_headline.empty());
    EXPECT_FALSE(d.fEnforceBip94);
    EXPECT_EQ(def->PruneAfterHeight(), 1000U);

    // The four heights 3 to 6 differ, so a name wired to the wrong field would show up below.
    const auto p = Build(ChainKind::REGTEST, {"-fastprune", "-test=bip94", "-testactivationheight=blake2b@7",
                                              "-testactivationheight=blake2b@0", "-testactivationheight=segwit@2147483646",
                                              "-testactivationheight=cltv@3", "-testactivationheight=dersig@4",
                                              "-testactivationheight=bip34@5", "-testactivationheight=csv@6",
                                              "-rdtsexpiry=1758009601", "-blake2b_headline=Front page 01/Jan"});
    const Consensus::Params& c = p->GetConsensus();
    EXPECT_EQ(p->PruneAfterHeight(), 100U);
    EXPECT_TRUE(c.fEnforceBip94);
    EXPECT_EQ(c.nBlake2bHeight, 0); // the later value wins
    EXPECT_EQ(c.nSegwitHeight, 2147483646);
    EXPECT_EQ(c.nBip65Height, 3);
    EXPECT_EQ(c.nBip66Height, 4);
    EXPECT_EQ(c.nBip34Height, 5);
    EXPECT_EQ(c.nCsvHeight, 6);
    EXPECT_EQ(c.nRdtsExpiryTime, 1758009601);
    const std::string headline{"Front page 01/Jan"};
    // The headline is stored as its plain bytes, blanks and slash included, with no terminating
    // zero.
    EXPECT_EQ(c.blake2b_headline, std::vector<unsigned char>(headline.begin(), headline.end()));

    // An empty headline is still a headline setting.
    EXPECT_NO_THROW(Build(ChainKind::REGTEST, {"-testactivationheight=blake2b@0", "-blake2b_headline="}));

    // The three-field form shows the defaults of the optional fields, the seven-field form sets
    // each of them.
    const auto vb = Build(ChainKind::REGTEST, {"-vbparams=testdummy:10:20", "-vbparams=taproot:1:9223372036854775807:5:600:288:99"});
    const auto& dummy = vb->GetConsensus().deployments[Consensus::DEPLOYMENT_TESTDUMMY];
    EXPECT_EQ(dummy.nStartTime, 10);
    EXPECT_EQ(dummy.nTimeout, 20);
    EXPECT_EQ(dummy.min_activation_height, 0);
    EXPECT_EQ(dummy.max_activation_height, NO_LIMIT);
    EXPECT_EQ(dummy.active_duration, NO_LIMIT);
    EXPECT_EQ(dummy.threshold, 0);
    const auto& taproot = vb->GetConsensus().deployments[Consensus::DEPLOYMENT_TAPROOT];
    EXPECT_EQ(taproot.nStartTime, 1);
    // This timeout is what allows the max_activation_height of 600 next to it; with a smaller one
    // the pair is refused, as in Errors.
    EXPECT_EQ(taproot.nTimeout, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(taproot.min_activation_height, 5);
    EXPECT_EQ(taproot.max_activation_height, 600);
    // 288 is two windows of 144 blocks; a duration of 100 is refused in Errors.
    EXPECT_EQ(taproot.active_duration, 288);
    EXPECT_EQ(taproot.threshold, 99);
}

TEST(RegTestArgsTest, OtherChainsIgnoreTestOptions)
{
    const std::vector<std::string> words{"-fastprune", "-testactivationheight=nonsense", "-vbparams=x", "-rdtsexpiry=1",
                                         "-blake2b_headline=h", "-signetchallenge=zz"};
    // Regtest and signet are left out because they do read these options: "nonsense" has no '@'
    // and "zz" is not hex, so both would throw.
    for (const ChainKind kind : {ChainKind::MAIN, ChainKind::TESTNET, ChainKind::TESTNET4}) {
        EXPECT_EQ(BuildError(kind, words), "") << ChainKindToName(kind);
    }
    EXPECT_EQ(Build(ChainKind::MAIN, words)->PruneAfterHeight(), 100000U);
}

TEST(ChainSelectionTest, SelectionAndSighashPredicates)
{
    // Held to the end of the test, since the code below selects one chain after another for the
    // whole process.
    const ScopedChain scoped_chain{ChainKind::MAIN};
    {
        // SelectChainParams takes no manager, so the option is forced instead of parsed, and this
        // has to happen before the selection that builds the parameters.
        ForcedOption height{"testactivationheight", "blake2b@5"};
        SelectChainParams(ChainKind::REGTEST);
        EXPECT_EQ(CurrentChainParams().GetChainKind(), ChainKind::REGTEST);
        EXPECT_EQ(CurrentBaseChainParams().rpcPort, 18557);
        EXPECT_EQ(CurrentChainParams().GetConsensus().nBlake2bHeight, 5);
        EXPECT_TRUE(IsSighashForkScheduled());
        EXPECT_TRUE(UseUnifiedSighashForSigning());
        {
            // No new selection follows, so the signing predicate looks at this option when it is
            // called. The schedule stays the same; what changes is which signatures are made.
            ForcedOption old_sigs{"walletoldsigs", "1"};
            EXPECT_TRUE(IsSighashForkScheduled());
            EXPECT_FALSE(UseUnifiedSighashForSigning());
        }
    }

    // Selects again because the parameters used above were built with the forced height 5; without
    // that option regtest has no fork scheduled.
    SelectChainParams(ChainKind::REGTEST);
    EXPECT_FALSE(IsSighashForkScheduled());
    EXPECT_FALSE(UseUnifiedSighashForSigning());

    SelectChainParams(ChainKind::MAIN);
    EXPECT_EQ(CurrentChainParams().GetChainKind(), ChainKind::MAIN);
    EXPECT_TRUE(IsSighashForkScheduled()); // from height 1
    EXPECT_TRUE(UseUnifiedSighashForSigning());
    SelectChainParams(ChainKind::TESTNET);
    EXPECT_FALSE(IsSighashForkScheduled());

    // Invalid options fail the selection and leave the previous full parameters in place.
    SelectChainParams(ChainKind::MAIN);
    {
        ForcedOption bad{"testactivationheight", "nonsense"};
        EXPECT_THROW(SelectChainParams(ChainKind::REGTEST), std::runtime_error);
    }
    EXPECT_EQ(CurrentChainParams().GetChainKind(), ChainKind::MAIN);
}

TEST(ChainSelectionDeathTest, NothingSelected)
{
    // In this style the child process runs the test binary afresh for this one test, so it does
    // not inherit a chain selected by another test. The suite name ending in DeathTest also makes
    // gtest run it ahead of the ordinary suites.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(CurrentChainParams(), "globalChainParams");
    EXPECT_DEATH(IsSighashForkScheduled(), "globalChainParams");
    ChainArgs args;
    // The manager is empty, so the kind alone brings about this death. The pattern is searched for
    // in what the child writes to stderr.
    EXPECT_DEATH(MakeChainParams(args, static_cast<ChainKind>(9)), "false");
}

} // namespace
