// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <chainparams.h>
#include <chainparamsbase.h>
#include <common/args.h>
#include <common/settings.h>
#include <test/lib/forced_option.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/scoped_data_dir.h>
#include <test/lib/scoped_global.h>
#include <test/lib/scoped_options.h>
#include <test/lib/scoped_settings.h>
#include <test/lib/scratch_dir.h>
#include <util/chaintype.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string Name(const std::optional<ChainKind>& chain) { return chain ? ChainKindToName(*chain) : "none"; }

/** The selected full parameters, looked at without the fatal error of CurrentChainParams when
 *  there are none. */
const CChainParams* SelectedParams()
{
    std::unique_ptr<const CChainParams> params{ExchangeChainParams(nullptr)};
    const CChainParams* const seen{params.get()};
    ExchangeChainParams(std::move(params));
    return seen;
}

/** Puts the process in the selection `chain` (none: no base and no full parameters). */
void Select(const std::optional<ChainKind>& chain)
{
    if (chain) return SelectChainParams(*chain);
    ExchangeChainParams(nullptr);
    RestoreBaseChainSelection(std::nullopt);
}

/** What each scope selects, and the selection before it (a chain, or none). */
class ScopedChainTest : public ::testing::TestWithParam<std::optional<ChainKind>>
{
protected:
    // The process's own selection, brought back after the test.
    const ScopedChain m_outer{ChainKind::MAIN};

    void SetUp() override { Select(GetParam()); }
    /** The selection is the one the test began with: the same base chain and the same object. */
    void ExpectUnchanged(const CChainParams* params) const
    {
        EXPECT_EQ(SelectedBaseChain(), GetParam());
        EXPECT_EQ(SelectedParams(), params);
        if (GetParam()) {
            EXPECT_EQ(CurrentBaseChainParams().rpcPort, MakeBaseChainParams(*GetParam())->rpcPort);
        }
    }
};

TEST_P(ScopedChainTest, DataDirectoryBringsBackTheBaseChain)
{
    const CChainParams* const before{SelectedParams()};
    ScratchDir dir;
    {
        const ScopedDataDir scoped{dir.path()};
        EXPECT_EQ(SelectedBaseChain(), ChainKind::REGTEST);
        EXPECT_EQ(ScopedDataDir::NetDir(), fs::absolute(dir.path()) / "regtest");
        EXPECT_EQ(ScopedDataDir::NetDirOf(dir / "inner"), fs::absolute(dir / "inner") / "regtest");
        EXPECT_EQ(ScopedDataDir::NetDir(), fs::absolute(dir.path()) / "regtest");
    }
    ExpectUnchanged(before);
}

TEST_P(ScopedChainTest, ChainScopesNestAndKeepWhatTheyFound)
{
    const CChainParams* const before{SelectedParams()};
    {
        const ScopedChain testnet{ChainKind::TESTNET4};
        EXPECT_EQ(SelectedBaseChain(), ChainKind::TESTNET4);
        EXPECT_EQ(CurrentChainParams().GetChainKind(), ChainKind::TESTNET4);
        const CChainParams* const outer{&CurrentChainParams()};
        {
            const ScopedBaseChain base{ChainKind::SIGNET};
            EXPECT_EQ(SelectedBaseChain(), ChainKind::SIGNET);
            EXPECT_EQ(CurrentBaseChainParams().rpcPort, 38332);
            EXPECT_EQ(&CurrentChainParams(), outer);
        }
        EXPECT_EQ(SelectedBaseChain(), ChainKind::TESTNET4);
        {
            // A test may select again inside a scope; the scope still ends on what it found.
            const ScopedChain regtest{ChainKind::REGTEST};
            SelectChainParams(ChainKind::TESTNET);
            const ScopedBaseChain keeper;
            SelectBaseChainParams(ChainKind::MAIN);
        }
        EXPECT_EQ(SelectedBaseChain(), ChainKind::TESTNET4);
        EXPECT_EQ(&CurrentChainParams(), outer);
    }
    ExpectUnchanged(before);
}

TEST_P(ScopedChainTest, InvalidOptionsLeaveTheSelection)
{
    const CChainParams* const before{SelectedParams()};
    const ForcedOption bad{"testactivationheight", "nonsense"};
    EXPECT_THROW(ScopedChain{ChainKind::REGTEST}, std::runtime_error);
    ExpectUnchanged(before);
}

INSTANTIATE_TEST_SUITE_P(EveryPriorSelection, ScopedChainTest,
                         ::testing::Values(std::nullopt, ChainKind::MAIN, ChainKind::TESTNET, ChainKind::REGTEST),
                         [](const auto& info) { return Name(info.param); });

TEST(ScopedOptionsTest, InnerScopesBringBackTheOuterValues)
{
    const ScopedOptions outer{{{"-rpcport", {"1"}}, {"-rpcbind", {"a", "b"}}}};
    {
        const ScopedOptions inner{{{"-rpcport", {"2"}}, {"-rpcbind", {std::nullopt}}, {"-rpcuser", {"u"}}}};
        EXPECT_EQ(g_process_args.GetStringOption("-rpcport", ""), "2");
        EXPECT_TRUE(g_process_args.IsOptionNegated("-rpcbind"));
        EXPECT_EQ(g_process_args.GetStringOption("-rpcuser", ""), "u");
        {
            // The same option twice in one scope: the first value it had comes back.
            const ScopedOptions twice{{{"-rpcport", {"3"}}, {"-rpcport", {"4"}}}};
            EXPECT_EQ(g_process_args.GetStringOption("-rpcport", ""), "4");
        }
        EXPECT_EQ(g_process_args.GetStringOption("-rpcport", ""), "2");
    }
    EXPECT_EQ(g_process_args.GetStringOption("-rpcport", ""), "1");
    EXPECT_EQ(g_process_args.GetAllValues("-rpcbind"), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(g_process_args.IsOptionSet("-rpcuser"));
}

TEST(ForcedOptionTest, InnerScopesBringBackTheOuterValue)
{
    {
        const ForcedOption outer{"rpcport", "1"};
        {
            const ForcedOption inner{"rpcport", "2"};
            EXPECT_EQ(g_process_args.GetStringOption("-rpcport", ""), "2");
        }
        EXPECT_EQ(g_process_args.GetStringOption("-rpcport", ""), "1");
    }
    EXPECT_FALSE(g_process_args.IsOptionSet("-rpcport"));
}

TEST(ScopedSettingsTest, EverySourceComesBack)
{
    if (!g_process_args.FindOptionFlags("-scopedsettingstest")) {
        g_process_args.AddArg("-scopedsettingstest", "", ArgsManager::ANY_VALUE, OptionCategory::HIDDEN);
    }
    const ForcedOption forced{"rpcport", "1"};
    const ScopedOptions command_line{{{"-rpcbind", {"a"}}}};
    {
        const ScopedSettings settings;
        // A parsed command line replaces every command-line value.
        std::vector<const char*> argv{"vessarod", "-scopedsettingstest=u"};
        std::string error;
        ASSERT_TRUE(g_process_args.ParseCommandLine(static_cast<int>(argv.size()), argv.data(), error)) << error;
        g_process_args.ForceSetOption("-rpcport", "2");
        g_process_args.LockSettings([](common::Settings& s) {
            s.config_sections["main"]["rpcpassword"] = {common::SettingValue{"p"}};
            s.rw_settings["wallet"] = common::SettingValue{"w"};
        });
        EXPECT_FALSE(g_process_args.IsOptionSet("-rpcbind"));
        EXPECT_EQ(g_process_args.GetStringOption("-rpcport", ""), "2");
    }
    EXPECT_EQ(g_process_args.GetStringOption("-rpcport", ""), "1");
    EXPECT_EQ(g_process_args.GetAllValues("-rpcbind"), std::vector<std::string>{"a"});
    EXPECT_FALSE(g_process_args.IsOptionSet("-scopedsettingstest"));
    g_process_args.LockSettings([](common::Settings& s) {
        EXPECT_TRUE(s.config_sections.empty());
        EXPECT_TRUE(s.rw_settings.empty());
    });
}

TEST(ScopedGlobalTest, PlainAndAtomicValuesComeBack)
{
    static int plain{1};
    static std::atomic<bool> flag{true};
    {
        const ScopedGlobal kept{plain};
        const ScopedGlobal set{flag, false};
        EXPECT_FALSE(flag);
        plain = 2;
        flag = true;
    }
    EXPECT_EQ(plain, 1);
    EXPECT_TRUE(flag);
    {
        const ScopedGlobal outer{plain, 3};
        const ScopedGlobal inner{plain, 4};
        EXPECT_EQ(plain, 4);
    }
    EXPECT_EQ(plain, 1);
}

} // namespace
