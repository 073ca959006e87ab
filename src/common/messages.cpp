// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/messages.h>

#include <tinyformat.h>
#include <util/check.h>
#include <util/string.h>

#include <map>

const std::vector<std::pair<std::string, FeeEstimateMode>>& FeeEstimateModeList()
{
    // A function-local static: the first caller builds it, concurrent first callers wait, and a
    // build that throws is retried by the next caller.
    static const std::vector<std::pair<std::string, FeeEstimateMode>> modes{
        {"unset", FeeEstimateMode::UNSET},
        {"economical", FeeEstimateMode::ECONOMICAL},
        {"conservative", FeeEstimateMode::CONSERVATIVE},
    };
    return modes;
}

bool ParseFeeEstimateMode(const std::string& text, FeeEstimateMode& mode)
{
    const std::string wanted{UppercaseAscii(text)};
    for (const auto& [name, value] : FeeEstimateModeList()) {
        if (UppercaseAscii(name) == wanted) {
            mode = value;
            return true;
        }
    }
    return false;
}

std::string JoinFeeEstimateModeNames(const std::string& separator)
{
    return Join(FeeEstimateModeList(), separator, [](const auto& entry) -> const std::string& { return entry.first; });
}

std::string DescribeFeeEstimateMode(const std::pair<std::string, FeeEstimateMode>& entry,
                                    const std::string& default_note)
{
    switch (entry.second) {
    case FeeEstimateMode::UNSET:
        return tinyformat::formatString("%s means no mode set (%s). \n", entry.first, default_note);
    case FeeEstimateMode::ECONOMICAL:
        return tinyformat::formatString("%s estimates use a shorter time horizon, making them more\n"
                                        "responsive to short-term drops in the prevailing fee market. This mode\n"
                                        "potentially returns a lower fee rate estimate.\n",
                                        entry.first);
    case FeeEstimateMode::CONSERVATIVE:
        return tinyformat::formatString("%s estimates use a longer time horizon, making them\n"
                                        "less responsive to short-term drops in the prevailing fee market. This mode\n"
                                        "potentially returns a higher fee rate estimate.\n",
                                        entry.first);
    case FeeEstimateMode::VSR_KVB:
    case FeeEstimateMode::QNT_VB:
        break; // unit choices, never in the mode list
    }
    ASSERT_UNREACHABLE();
}

std::string DescribeFeeEstimateModes(const std::string& default_note)
{
    std::string paragraphs;
    for (const auto& entry : FeeEstimateModeList()) {
        paragraphs += DescribeFeeEstimateMode(entry, default_note);
    }
    return tinyformat::formatString("%s \n%s", JoinFeeEstimateModeNames(", "), paragraphs);
}

std::string InvalidFeeEstimateModeMessage()
{
    return "Invalid estimate_mode parameter, must be one of: \"" + JoinFeeEstimateModeNames("\", \"") + "\"";
}

std::string FeeReasonText(FeeReason reason)
{
    static const std::map<FeeReason, std::string> texts{
        {FeeReason::NONE, "None"},
        {FeeReason::HALF_TARGET_60_PERCENT, "Half Target 60% Threshold"},
        {FeeReason::TARGET_85_PERCENT, "Target 85% Threshold"},
        {FeeReason::DOUBLE_TARGET_95_PERCENT, "Double Target 95% Threshold"},
        {FeeReason::CONSERVATIVE_LONGER_HORIZON, "Conservative Double Target longer horizon"},
        {FeeReason::MEMPOOL_MIN_FEE, "Mempool Min Fee"},
        {FeeReason::PAY_TX_FEE_SET, "PayTxFee set"},
        {FeeReason::FALLBACK_FEE, "Fallback fee"},
        {FeeReason::MINIMUM_REQUIRED_FEE, "Minimum Required Fee"},
    };
    const auto it = texts.find(reason);
    return it == texts.end() ? "Unknown" : it->second;
}

bilingual_str TransactionErrorText(TransactionError error)
{
    switch (error) {
    case TransactionError::NO_ERROR:
        return Untranslated("No error");
    case TransactionError::INPUTS_MISSING_OR_SPENT:
        return Untranslated("Inputs missing or spent");
    case TransactionError::OUTPUTS_ALREADY_IN_UTXO_SET:
        return Untranslated("Transaction outputs already in utxo set");
    case TransactionError::REJECTED_BY_MEMPOOL:
        return Untranslated("Transaction rejected by mempool");
    case TransactionError::MEMPOOL_INTERNAL_ERROR:
        return Untranslated("Mempool internal error");
    case TransactionError::FEE_ABOVE_CONFIGURED_MAXIMUM:
        return Untranslated("Fee exceeds maximum configured by user (e.g. -maxtxfee, maxfeerate)");
    case TransactionError::UNSPENDABLE_ABOVE_CONFIGURED_MAXIMUM:
        return Untranslated("Unspendable output exceeds maximum configured by user (maxburnamount)");
    case TransactionError::REJECTED_INVALID_PACKAGE:
        return Untranslated("Transaction rejected due to invalid package");
    }
    ASSERT_UNREACHABLE();
}

bilingual_str PSBTErrorText(common::PSBTError error)
{
    switch (error) {
    case common::PSBTError::INPUTS_MISSING_OR_SPENT:
        return Untranslated("Inputs missing or spent");
    case common::PSBTError::SIGHASH_DOES_NOT_MATCH:
        return Untranslated("Specified sighash value does not match value stored in PSBT");
    case common::PSBTError::EXTERNAL_SIGNER_NOT_FOUND:
        return Untranslated("External signer not found");
    case common::PSBTError::EXTERNAL_SIGNER_FAILED:
        return Untranslated("External signer failed to sign");
    case common::PSBTError::PSBT_NOT_SUPPORTED_BY_SIGNER:
        return Untranslated("Signer does not support PSBT");
    }
    ASSERT_UNREACHABLE();
}

bilingual_str VeryHighValueWarning(const std::string& option)
{
    return tinyformat::formatBilingual("%s is set very high!", option);
}

bilingual_str CannotResolveMessage(const std::string& option, const std::string& address)
{
    return tinyformat::formatBilingual("Cannot resolve -%s address: '%s'", option, address);
}

bilingual_str InvalidPortMessage(const std::string& option, const std::string& port)
{
    return tinyformat::formatBilingual("Invalid port specified in %s: '%s'", option, port);
}

bilingual_str InvalidAmountMessage(const std::string& option, const std::string& value)
{
    return tinyformat::formatBilingual("Invalid amount for -%s=<amount>: '%s'", option, value);
}
