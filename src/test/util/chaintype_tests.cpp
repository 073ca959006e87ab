/*
 * Converts each chain kind of one table to its name and back, then checks that near-miss names and
 * numbers outside the table are refused.
 */
#include <util/chaintype.h>
#include <util/check.h>

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace {

struct NamedKind {
    ChainKind kind;
    int number;
    std::string_view name;
};
constexpr NamedKind KINDS[]{
    {ChainKind::MAIN, 0, "main"},
    {ChainKind::TESTNET, 1, "test"},
    {ChainKind::SIGNET, 2, "signet"},
    {ChainKind::REGTEST, 3, "regtest"},
    {ChainKind::TESTNET4, 4, "testnet4"},
};

TEST(ChainKindTest, NamesAndNumbers)
{
    for (const auto& k : KINDS) {
        EXPECT_EQ(static_cast<int>(k.kind), k.number);
        EXPECT_EQ(ChainKindToName(k.kind), k.name);
        EXPECT_EQ(ChainKindFromName(k.name), k.kind);
    }
}

TEST(ChainKindTest, FromNameIsExact)
{
    for (const std::string_view other : {"", "testnet", "testnet3", "Main", "MAIN", "REGTEST", " main", "main ",
                                         "mainnet", "test4", "sig", "regtest\n"}) {
        EXPECT_EQ(ChainKindFromName(other), std::nullopt) << other;
    }
    // The explicit length 5 keeps the trailing null character in the view; without it the text
    // would end after "main" and match.
    EXPECT_EQ(ChainKindFromName(std::string_view{"main\0", 5}), std::nullopt);
}

TEST(ChainKindTest, UnknownKindIsAnInternalError)
{
    g_check_failures_throw = true;
    EXPECT_THROW(ChainKindToName(static_cast<ChainKind>(5)), NonFatalCheckError);
    EXPECT_THROW(ChainKindToName(static_cast<ChainKind>(-1)), NonFatalCheckError);
    // A failed EXPECT_THROW does not leave the test, so this global flag is put back either way.
    g_check_failures_throw = false;
}

} // namespace
