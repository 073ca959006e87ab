// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/script_error.h>

#include <array>
#include <string_view>

namespace {
// Indexed by code; the order is the numeric order of ScriptError_t.
constexpr std::array<std::string_view, SCRIPT_ERROR_COUNT> ERROR_TEXTS{
    "No error",
    "unknown error",
    "Script evaluated without error but finished with a false/empty top stack element",
    "OP_RETURN was encountered",
    "Script is too big",
    "Push value size limit exceeded",
    "Operation limit exceeded",
    "Stack size limit exceeded",
    "Signature count negative or greater than pubkey count",
    "Pubkey count negative or limit exceeded",
    "Script failed an OP_VERIFY operation",
    "Script failed an OP_EQUALVERIFY operation",
    "Script failed an OP_CHECKMULTISIGVERIFY operation",
    "Script failed an OP_CHECKSIGVERIFY operation",
    "Script failed an OP_NUMEQUALVERIFY operation",
    "Opcode missing or not understood",
    "Attempted to use a disabled opcode",
    "Operation not valid with the current stack size",
    "Operation not valid with the current altstack size",
    "Invalid OP_IF construction",
    "Negative locktime",
    "Locktime requirement not satisfied",
    "Signature hash type missing or not understood",
    "Signature opts in to the hardfork, which is not active here",
    "Non-canonical DER signature",
    "Data push larger than necessary",
    "Only push operators allowed in signatures",
    "Non-canonical signature: S value is unnecessarily high",
    "Dummy CHECKMULTISIG argument must be zero",
    "Public key is neither compressed or uncompressed",
    "Stack size must be exactly one after execution",
    "OP_IF/NOTIF argument must be minimal",
    "Signature must be zero for failed CHECK(MULTI)SIG operation",
    "NOPx reserved for soft-fork upgrades",
    "Witness version reserved for soft-fork upgrades",
    "Taproot version reserved for soft-fork upgrades",
    "OP_SUCCESSx reserved for soft-fork upgrades",
    "Public key version reserved for soft-fork upgrades",
    "Witness program has incorrect length",
    "Witness program was passed an empty witness",
    "Witness program hash mismatch",
    "Witness requires empty scriptSig",
    "Witness requires only-redeemscript scriptSig",
    "Witness provided for non-witness script",
    "Using non-compressed keys in segwit",
    "Invalid Schnorr signature size",
    "Invalid Schnorr signature hash type",
    "Invalid Schnorr signature",
    "Invalid Taproot control block size",
    "Too much signature validation relative to witness weight",
    "OP_CHECKMULTISIG(VERIFY) is not available in tapscript",
    "OP_IF/NOTIF argument must be minimal in tapscript",
    "Using OP_CODESEPARATOR in non-witness script",
    "Signature is found in scriptCode",
};
} // namespace

// Looks the text up by using the numeric value of the code as an index into ERROR_TEXTS, so code 3
// gives "OP_RETURN was encountered". The table must therefore change in step with the enum: a text
// inserted or dropped in the middle shifts the message of each later code. Too many texts fail to
// compile, but too few do not: the array fills its tail with empty views, and those codes would
// yield an empty string.
std::string ScriptErrorText(ScriptError_t code)
{
    // As a signed int the value can be tested at both ends of the table, whatever integer type
    // underlies the enum.
    const int index = static_cast<int>(code);
    // The array's operator[] does no bounds check, so this test must come before the lookup below.
    // SCRIPT_ERROR_COUNT is itself out of range, as the last slot is one less. Such values get the
    // generic text instead of an exception.
    if (index < 0 || index >= SCRIPT_ERROR_COUNT) return std::string{ERROR_TEXTS[SCRIPT_ERROR_UNKNOWN]};
    // The conversion is spelled out because a string_view does not turn into a std::string
    // implicitly; the caller gets its own copy.
    return std::string{ERROR_TEXTS[index]};
}
