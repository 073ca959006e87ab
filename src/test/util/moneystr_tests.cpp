// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/moneystr.h>

#include <consensus/amount.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(MoneyStr, Format)
{
    // Trailing zeros go until two decimals are left: 1000 units are 0.00001000 and print as
    // 0.00001, while COIN and 0 keep their ".00".
    EXPECT_EQ(FormatMoneyAmount(1000), "0.00001");
    EXPECT_EQ(FormatMoneyAmount(100), "0.000001");
    EXPECT_EQ(FormatMoneyAmount(3000), "0.00003");
    EXPECT_EQ(FormatMoneyAmount(1), "0.00000001");
    EXPECT_EQ(FormatMoneyAmount(COIN), "1.00");
    EXPECT_EQ(FormatMoneyAmount(0), "0.00");
}

TEST(MoneyStr, Parse)
{
    // Outer spaces are accepted, inner ones are not. One unit above 21000000 is refused, and so is
    // a ninth decimal rather than being rounded. The last row passes its length, 2, to keep the
    // NUL in the string; without it the text would be "1" and parse.
    const std::vector<std::pair<std::string, std::optional<CAmount>>> cases{
        {"0.00001", 1000},
        {" 0.000001 ", 100},
        {"1", COIN},
        {"1.", COIN},
        {".5", COIN / 2},
        {"0.00000001", 1},
        {"21000000", 21'000'000 * COIN},
        {"21000000.00000001", std::nullopt},
        {"0.000000001", std::nullopt},
        {"12345678901", std::nullopt},
        {"-1", std::nullopt},
        {"1e3", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"1 2", std::nullopt},
        {std::string{"1\0", 2}, std::nullopt},
    };
    for (const auto& [text, amount] : cases) EXPECT_EQ(ParseMoneyAmount(text), amount) << text;
}

} // namespace
