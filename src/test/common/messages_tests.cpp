// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/messages.h>
#include <util/check.h>
#include <util/translation.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TEST(MessagesTest, FeeEstimateModeNumbersAndNames)
{
    const auto& modes{FeeEstimateModeList()};
    ASSERT_EQ(modes.size(), 3u);
    EXPECT_EQ(modes[0], std::make_pair(std::string{"unset"}, FeeEstimateMode::UNSET));
    EXPECT_EQ(modes[1], std::make_pair(std::string{"economical"}, FeeEstimateMode::ECONOMICAL));
    EXPECT_EQ(modes[2], std::make_pair(std::string{"conservative"}, FeeEstimateMode::CONSERVATIVE));
    EXPECT_EQ(static_cast<int>(FeeEstimateMode::CONSERVATIVE), 2);
    EXPECT_EQ(&FeeEstimateModeList(), &modes); // built once
}

TEST(MessagesTest, ParseFeeEstimateMode)
{
    const std::pair<const char*, FeeEstimateMode> accepted[]{
        {"unset", FeeEstimateMode::UNSET},           {"UNSET", FeeEstimateMode::UNSET},
        {"Economical", FeeEstimateMode::ECONOMICAL}, {"eCoNoMiCaL", FeeEstimateMode::ECONOMICAL},
        {"CONSERVATIVE", FeeEstimateMode::CONSERVATIVE},
    };
    for (const auto& [text, expected] : accepted) {
        FeeEstimateMode mode{expected == FeeEstimateMode::CONSERVATIVE ? FeeEstimateMode::UNSET : FeeEstimateMode::CONSERVATIVE};
        EXPECT_TRUE(ParseFeeEstimateMode(text, mode)) << text;
        EXPECT_EQ(mode, expected) << text;
    }
    for (const char* text : {"econ", " economical", "economical ", "", "economicals", "unset\n"}) {
        FeeEstimateMode mode{FeeEstimateMode::CONSERVATIVE};
        EXPECT_FALSE(ParseFeeEstimateMode(text, mode)) << text;
        EXPECT_EQ(mode, FeeEstimateMode::CONSERVATIVE) << "left untouched: " << text;
    }
    // A NUL byte inside the text is part of it, not an end.
    FeeEstimateMode mode{FeeEstimateMode::UNSET};
    EXPECT_FALSE(ParseFeeEstimateMode(std::string{"unset\0", 6}, mode));
}

TEST(MessagesTest, FeeEstimateModeTexts)
{
    EXPECT_EQ(JoinFeeEstimateModeNames(", "), "unset, economical, conservative");
    EXPECT_EQ(JoinFeeEstimateModeNames(""), "unseteconomicalconservative");
    EXPECT_EQ(InvalidFeeEstimateModeMessage(),
              "Invalid estimate_mode parameter, must be one of: \"unset\", \"economical\", \"conservative\"");
    EXPECT_EQ(DescribeFeeEstimateModes("default mode will be used"),
              "unset, economical, conservative \n"
              "unset means no mode set (default mode will be used). \n"
              "economical estimates use a shorter time horizon, making them more\n"
              "responsive to short-term drops in the prevailing fee market. This mode\n"
              "potentially returns a lower fee rate estimate.\n"
              "conservative estimates use a longer time horizon, making them\n"
              "less responsive to short-term drops in the prevailing fee market. This mode\n"
              "potentially returns a higher fee rate estimate.\n");
    // The name given is used, whatever it is.
    EXPECT_EQ(DescribeFeeEstimateMode({"X", FeeEstimateMode::UNSET}, "n"), "X means no mode set (n). \n");
}

TEST(MessagesTest, FeeReasonTexts)
{
    const std::pair<int, const char*> table[]{
        {0, "None"},
        {1, "Half Target 60% Threshold"},
        {2, "Target 85% Threshold"},
        {3, "Double Target 95% Threshold"},
        {4, "Conservative Double Target longer horizon"},
        {5, "Mempool Min Fee"},
        {6, "PayTxFee set"},
        {7, "Fallback fee"},
        {8, "Minimum Required Fee"},
        {9, "Unknown"},
        {-1, "Unknown"},
        {1000, "Unknown"},
    };
    for (const auto& [value, text] : table) {
        EXPECT_EQ(FeeReasonText(static_cast<FeeReason>(value)), text) << value;
    }
}

TEST(MessagesTest, TransactionAndPSBTErrorTexts)
{
    const std::pair<int, const char*> tx_errors[]{
        {0, "No error"},
        {1, "Inputs missing or spent"},
        {2, "Transaction outputs already in utxo set"},
        {3, "Transaction rejected by mempool"},
        {4, "Mempool internal error"},
        {5, "Fee exceeds maximum configured by user (e.g. -maxtxfee, maxfeerate)"},
        {6, "Unspendable output exceeds maximum configured by user (maxburnamount)"},
        {7, "Transaction rejected due to invalid package"},
    };
    for (const auto& [value, text] : tx_errors) {
        EXPECT_EQ(TransactionErrorText(static_cast<TransactionError>(value)), Untranslated(text)) << value;
    }
    const std::pair<int, const char*> psbt_errors[]{
        {0, "Inputs missing or spent"},
        {1, "Specified sighash value does not match value stored in PSBT"},
        {2, "External signer not found"},
        {3, "External signer failed to sign"},
        {4, "Signer does not support PSBT"},
    };
    for (const auto& [value, text] : psbt_errors) {
        EXPECT_EQ(PSBTErrorText(static_cast<common::PSBTError>(value)), Untranslated(text)) << value;
    }
}

TEST(MessagesTest, ValuesOutsideTheErrorEnumerationsAreProgrammingErrors)
{
    g_check_failures_throw = true;
    EXPECT_THROW(TransactionErrorText(static_cast<TransactionError>(8)), NonFatalCheckError);
    EXPECT_THROW(TransactionErrorText(static_cast<TransactionError>(-1)), NonFatalCheckError);
    EXPECT_THROW(PSBTErrorText(static_cast<common::PSBTError>(5)), NonFatalCheckError);
    EXPECT_THROW(DescribeFeeEstimateMode({"x", static_cast<FeeEstimateMode>(3)}, ""), NonFatalCheckError);
    g_check_failures_throw = false;
}

TEST(MessagesTest, OptionMessages)
{
    EXPECT_EQ(VeryHighValueWarning("-maxtxfee"), Untranslated("-maxtxfee is set very high!"));
    EXPECT_EQ(CannotResolveMessage("proxy", "bad:host"), Untranslated("Cannot resolve -proxy address: 'bad:host'"));
    EXPECT_EQ(InvalidPortMessage("-rpcbind", "1:x"), Untranslated("Invalid port specified in -rpcbind: '1:x'"));
    EXPECT_EQ(InvalidAmountMessage("paytxfee", "abc"), Untranslated("Invalid amount for -paytxfee=<amount>: 'abc'"));
}

TEST(MessagesTest, OptionMessagesAreTranslated)
{
    g_translation_callback = [](const char* text) { return std::string{"T:"} + text; };
    const bilingual_str warning{VeryHighValueWarning("-maxtxfee")};
    const bilingual_str amount{InvalidAmountMessage("fee", "1")};
    g_translation_callback = nullptr;
    EXPECT_EQ(warning.original, "-maxtxfee is set very high!");
    EXPECT_EQ(warning.translated, "T:-maxtxfee is set very high!");
    EXPECT_EQ(amount.translated, "T:Invalid amount for -fee=<amount>: '1'");
    // Error texts of submissions are never translated.
    g_translation_callback = [](const char*) { return std::string{"translated"}; };
    const bilingual_str tx_error{TransactionErrorText(TransactionError::NO_ERROR)};
    g_translation_callback = nullptr;
    EXPECT_EQ(tx_error.translated, "No error");
}

} // namespace
