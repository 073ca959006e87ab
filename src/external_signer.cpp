// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <external_signer.h>

#include <psbt.h>
#include <script/keyorigin.h>
#include <streams.h>
#include <tinyformat.h>
#include <util/strencodings.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace {

/**
 * A value as one argument of the command line. The runner splits command lines like a shell does
 * (quotes and backslashes are special), and descriptors carry apostrophes for hardened steps, so a
 * value with any character outside a plain set is put in single quotes (an apostrophe inside
 * becomes '\''). Plain values stay as they are.
 */
std::string CommandArgument(std::string_view value)
{
    const bool plain = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view{"_-.,/:=+@%"}.find(c) != std::string_view::npos;
    });
    if (plain) return std::string{value};
    std::string quoted{"'"};
    for (char c : value) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

/**
 * Runs the signer program with the arguments appended to its command text. Without a program the
 * first argument would be taken for one, so a blank command text is refused.
 */
UniValue RunSigner(const std::string& command, const std::string& arguments, const std::string& input,
                   std::chrono::milliseconds timeout)
{
    if (command.find_first_not_of(" \t\n\r") == std::string::npos) {
        throw std::runtime_error("External signer command is empty");
    }
    return RunCommandParseJSON(command + arguments, input, timeout);
}

} // namespace

ExternalSigner::ExternalSigner(std::string command, std::string chain, std::string fingerprint, std::string name,
                               std::chrono::milliseconds timeout)
    : m_command{std::move(command)}, m_chain{std::move(chain)}, m_fingerprint{std::move(fingerprint)},
      m_name{std::move(name)}, m_timeout{timeout}
{
}

std::string ExternalSigner::ChainArgument() const { return " --chain " + CommandArgument(m_chain); }

std::string ExternalSigner::DeviceArguments() const
{
    return " --fingerprint " + CommandArgument(m_fingerprint) + ChainArgument();
}

bool ExternalSigner::ListSigners(const std::string& command, std::vector<ExternalSigner>& signers,
                                 const std::string& chain, std::chrono::milliseconds timeout)
{
    const UniValue result = RunSigner(command, " enumerate", {}, timeout);
    if (!result.isArray()) {
        throw std::runtime_error(
            tinyformat::formatString("'%s' received invalid response, expected array of signers", command));
    }
    for (const UniValue& device : result.getValues()) {
        // find_value gives null for a missing member and for an element that is not an object.
        const UniValue& error = find_value(device, "error");
        if (!error.isNull()) {
            if (error.isStr()) throw std::runtime_error(tinyformat::formatString("'%s' error: %s", command, error.get_str()));
            throw std::runtime_error(tinyformat::formatString("'%s' error", command));
        }
        const UniValue& fingerprint_value = find_value(device, "fingerprint");
        if (fingerprint_value.isNull()) {
            throw std::runtime_error(
                tinyformat::formatString("'%s' received invalid response, missing signer fingerprint", command));
        }
        const std::string& fingerprint = fingerprint_value.get_str();
        if (fingerprint.size() != 8 || !IsHexString(fingerprint)) {
            throw std::runtime_error(tinyformat::formatString(
                "'%s' received invalid fingerprint: must be exactly 8 hex characters", command));
        }
        const bool known = std::any_of(signers.begin(), signers.end(),
                                       [&](const ExternalSigner& signer) { return signer.m_fingerprint == fingerprint; });
        if (known) return true;
        const UniValue& model = find_value(device, "model");
        std::string name = model.isStr() ? model.get_str() : std::string{};
        signers.emplace_back(command, chain, fingerprint, std::move(name), timeout);
    }
    return true;
}

UniValue ExternalSigner::ShowAddress(const std::string& descriptor) const
{
    return RunSigner(m_command, DeviceArguments() + " displayaddress --desc " + CommandArgument(descriptor), {},
                     m_timeout);
}

UniValue ExternalSigner::FetchDescriptors(int32_t account) const
{
    return RunSigner(m_command, DeviceArguments() + " getdescriptors --account " + tinyformat::formatString("%d", account),
                     {}, m_timeout);
}

bool ExternalSigner::SignPsbt(PartiallySignedTransaction& psbt, std::string& error) const
{
    // The stream wipes its buffer when released.
    DataStream stream;
    psbt.Serialize(stream);
    const std::string psbt_base64 =
        Base64Encode(std::span{reinterpret_cast<const unsigned char*>(stream.data()), stream.size()});

    const std::optional<std::vector<unsigned char>> fingerprint = TryParseHexBytes(m_fingerprint);
    const auto is_ours = [&](const KeyOrigin& origin) {
        return fingerprint && fingerprint->size() == origin.master_fingerprint.size() &&
               std::equal(fingerprint->begin(), fingerprint->end(), origin.master_fingerprint.begin());
    };
    const bool has_our_input = std::any_of(psbt.inputs.begin(), psbt.inputs.end(), [&](const PSBTInputData& input) {
        return std::any_of(input.bip32_derivs.begin(), input.bip32_derivs.end(),
                           [&](const auto& entry) { return is_ours(entry.second); }) ||
               std::any_of(input.taproot_bip32_derivs.begin(), input.taproot_bip32_derivs.end(),
                           [&](const auto& entry) { return is_ours(entry.second.second); });
    });
    if (!has_our_input) {
        error = "Signer fingerprint " + m_fingerprint + " does not match any of the inputs:\n" + psbt_base64;
        return false;
    }

    const UniValue answer = RunSigner(m_command, " --stdin" + DeviceArguments(), "signtx " + psbt_base64, m_timeout);
    const UniValue& device_error = find_value(answer, "error");
    if (device_error.isStr()) {
        error = device_error.get_str();
        return false;
    }
    const UniValue& signed_text = find_value(answer, "psbt");
    if (!signed_text.isStr()) {
        error = "Unexpected result from signer";
        return false;
    }
    PartiallySignedTransaction signed_psbt;
    std::string decode_error;
    if (!DecodePsbtBase64(signed_psbt, signed_text.get_str(), decode_error)) {
        error = tinyformat::formatString("TX decode failed %s", decode_error);
        return false;
    }
    // A device (or a program in its place) that returns another transaction must not have it taken
    // for the one the user approved.
    if (!signed_psbt.tx || !psbt.tx || signed_psbt.tx->ComputeTxid() != psbt.tx->ComputeTxid()) {
        error = "Signer returned a PSBT for a different transaction";
        return false;
    }
    psbt = std::move(signed_psbt);
    return true;
}
