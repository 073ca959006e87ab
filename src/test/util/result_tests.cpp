/*
 * Checks that util::Result holds either a value or an error text, using two small helpers that
 * fail on chosen inputs. The tests read a success through value, value_or and operator*, and a
 * failure through util::ErrorString, which gives an empty text for a success. The last test also
 * sets g_check_failures_throw, a global shared with the rest of the process.
 */
#include <util/check.h>
#include <util/result.h>
#include <util/translation.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace {

util::Result<int> Half(int n)
{
    if (n % 2 != 0) return util::Error{Untranslated("odd number")};
    return n / 2;
}

util::Result<void> CheckPositive(int n)
{
    if (n <= 0) return util::Error{bilingual_str{"not positive", "nicht positiv"}};
    return {};
}

TEST(ResultTest, ValueOrError)
{
    const auto ok{Half(8)};
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok.has_value());
    EXPECT_EQ(ok.value(), 4);
    EXPECT_EQ(*ok, 4);
    EXPECT_EQ(ok.value_or(-1), 4);
    EXPECT_EQ(util::ErrorString(ok), bilingual_str{});

    const auto bad{Half(7)};
    EXPECT_FALSE(bad);
    EXPECT_FALSE(bad.has_value());
    EXPECT_EQ(bad.value_or(-1), -1);
    EXPECT_EQ(util::ErrorString(bad), Untranslated("odd number"));
}

TEST(ResultTest, VoidResultCarriesBothTexts)
{
    EXPECT_TRUE(CheckPositive(1));
    EXPECT_TRUE(util::ErrorString(CheckPositive(1)).empty());
    const auto bad{CheckPositive(0)};
    ASSERT_FALSE(bad);
    const bilingual_str error{util::ErrorString(bad)};
    EXPECT_EQ(error.original, "not positive");
    EXPECT_EQ(error.translated, "nicht positiv");
}

TEST(ResultTest, FailureMayHaveAnEmptyMessage)
{
    // A success and this failure give the same empty error text, so only the bool conversion tells
    // them apart.
    const util::Result<std::string> bad{util::Error{}};
    EXPECT_FALSE(bad);
    EXPECT_TRUE(util::ErrorString(bad).empty());
}

TEST(ResultTest, BilingualValueIsNotAnError)
{
    // Value and error text have the same type here, so the util::Error wrapper alone decides which
    // one is stored.
    const util::Result<bilingual_str> ok{Untranslated("a value")};
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->original, "a value");
    const util::Result<bilingual_str> bad{util::Error{Untranslated("an error")}};
    EXPECT_FALSE(bad);
    EXPECT_EQ(util::ErrorString(bad).original, "an error");
}

TEST(ResultTest, MoveOnlyValue)
{
    auto make = [](bool fail) -> util::Result<std::unique_ptr<int>> {
        if (fail) return util::Error{Untranslated("no")};
        return std::make_unique<int>(42);
    };
    auto ok{make(false)};
    ASSERT_TRUE(ok);
    // A unique_ptr cannot be copied, so value() has to be called on an rvalue to hand over
    // ownership.
    std::unique_ptr<int> owned{std::move(ok).value()};
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(*owned, 42);
    EXPECT_FALSE(make(true));

    util::Result<std::string> text{std::string(100, 'x')};
    std::string moved{*std::move(text)};
    EXPECT_EQ(moved.size(), 100u);
}

TEST(ResultTest, ValueOfFailedResultIsAnInternalError)
{
    // Must be set before the failed result is read, and reset afterwards so that it does not carry
    // over into later tests.
    g_check_failures_throw = true;
    const auto bad{Half(3)};
    EXPECT_THROW((void)bad.value(), NonFatalCheckError);
    EXPECT_THROW((void)*bad, NonFatalCheckError);
    g_check_failures_throw = false;
}

} // namespace
