// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_COMMON_MESSAGES_H
#define VESSARO_COMMON_MESSAGES_H

#include <util/translation.h>

#include <string>
#include <utility>
#include <vector>

// User-facing texts shared by fee estimation, the wallet, the node interface and the RPC
// commands. The numbers of the enumerations travel between subsystems and must not change.

/** How a fee estimate trades speed of confirmation against cost. */
enum class FeeEstimateMode : int {
    UNSET = 0,        //!< the caller's default applies
    ECONOMICAL = 1,   //!< shorter horizon, follows short-term drops of the fee market
    CONSERVATIVE = 2, //!< longer horizon, slower to follow drops
    // The two unit choices below select a fee-rate text form; they are not estimate modes and
    // are therefore not in FeeEstimateModeList.
    VSR_KVB = 3, //!< currency units per 1000 virtual bytes
    QNT_VB = 4,  //!< smallest units per virtual byte
};

/** Why a transaction got the fee it got. */
enum class FeeReason : int {
    NONE = 0,
    HALF_TARGET_60_PERCENT = 1,
    TARGET_85_PERCENT = 2,
    DOUBLE_TARGET_95_PERCENT = 3,
    CONSERVATIVE_LONGER_HORIZON = 4,
    MEMPOOL_MIN_FEE = 5,
    PAY_TX_FEE_SET = 6,
    FALLBACK_FEE = 7,
    MINIMUM_REQUIRED_FEE = 8,
};

/** The outcome of submitting a transaction. */
enum class TransactionError : int {
    NO_ERROR = 0,
    INPUTS_MISSING_OR_SPENT = 1,
    OUTPUTS_ALREADY_IN_UTXO_SET = 2,
    REJECTED_BY_MEMPOOL = 3,
    MEMPOOL_INTERNAL_ERROR = 4,
    FEE_ABOVE_CONFIGURED_MAXIMUM = 5,
    UNSPENDABLE_ABOVE_CONFIGURED_MAXIMUM = 6,
    REJECTED_INVALID_PACKAGE = 7,
};

namespace common {

/** The failure of an operation on a partially signed transaction. */
enum class PSBTError : int {
    INPUTS_MISSING_OR_SPENT = 0,
    SIGHASH_DOES_NOT_MATCH = 1,
    EXTERNAL_SIGNER_NOT_FOUND = 2,
    EXTERNAL_SIGNER_FAILED = 3,
    PSBT_NOT_SUPPORTED_BY_SIGNER = 4,
};

} // namespace common

/** The fee estimate modes with their names, in enumeration order. Built once, kept for good. */
const std::vector<std::pair<std::string, FeeEstimateMode>>& FeeEstimateModeList();

/** Sets mode when text is a mode name in any mix of ASCII letter case; false (mode untouched)
 *  for any other text. */
[[nodiscard]] bool ParseFeeEstimateMode(const std::string& text, FeeEstimateMode& mode);

/** The mode names in order, separator between them. */
std::string JoinFeeEstimateModeNames(const std::string& separator);

/** The help paragraph of one mode; default_note says what happens when no mode is set. */
std::string DescribeFeeEstimateMode(const std::pair<std::string, FeeEstimateMode>& entry,
                                    const std::string& default_note);

/** The names on one line, then the paragraph of every mode. */
std::string DescribeFeeEstimateModes(const std::string& default_note);

/** The error for an estimate mode that names none of the modes. */
std::string InvalidFeeEstimateModeMessage();

/** The display text of a fee reason; "Unknown" for a value outside the enumeration. */
std::string FeeReasonText(FeeReason reason);

/** The text of a submission result; a value outside the enumeration is a programming error. */
bilingual_str TransactionErrorText(TransactionError error);

/** The text of a PSBT error; a value outside the enumeration is a programming error. */
bilingual_str PSBTErrorText(common::PSBTError error);

/** "<option> is set very high!"; the option is passed with its dash. */
bilingual_str VeryHighValueWarning(const std::string& option);

/** "Cannot resolve -<option> address: '<address>'"; the option is passed without its dash. */
bilingual_str CannotResolveMessage(const std::string& option, const std::string& address);

/** "Invalid port specified in <option>: '<port>'". */
bilingual_str InvalidPortMessage(const std::string& option, const std::string& port);

/** "Invalid amount for -<option>=<amount>: '<value>'"; the option is passed without its dash. */
bilingual_str InvalidAmountMessage(const std::string& option, const std::string& value);

#endif // VESSARO_COMMON_MESSAGES_H
