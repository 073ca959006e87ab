// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <wallet/external_signer_scriptpubkeyman.h>

#include <chainparams.h>
#include <common/args.h>
#include <key_io.h>
#include <logging.h>
#include <psbt_signing.h>
#include <univalue.h>
#include <util/chaintype.h>
#include <util/time.h>
#include <util/translation.h>

#include <exception>
#include <stdexcept>

namespace wallet {

// Connects a wallet key manager to the device behind the -signer command: descriptors parsed from
// the device's replies are installed and stored, addresses are shown on it for confirmation, and
// PSBTs are sent to it for signing. ParseSignerDescriptor yields the descriptor that
// SetupDescriptor takes ownership of and writes through the caller's batch. Signing looks the
// signer up afresh through FindConfiguredSigner, while the address methods take one the caller
// already found. The lookup, display and signing helpers are static and keep nothing between
// calls; the stored descriptor record is what SetupDescriptor changes under cs_descriptor_manager.
bool ExternalSignerScriptPubKeyMan::SetupDescriptor(WalletBatch& batch, std::unique_ptr<Descriptor> desc)
{
    LOCK(cs_descriptor_manager);
    Assert(m_storage.IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS));
    Assert(m_storage.IsWalletFlagSet(WALLET_FLAG_EXTERNAL_SIGNER));
    // The record must be installed before the write below, because what gets stored is the copy
    // read back through GetWalletDescriptorCopy.
    UpdateRecordForSetup(WalletDescriptor{std::move(desc), NodeTimeSeconds(), 0, 0, 0});
    if (!batch.WriteDescriptorRecord(KeyManagerId(), GetWalletDescriptorCopy())) {
        throw std::runtime_error(std::string(__func__) + ": writing descriptor failed");
    }
    (void)TopUpWithDB(batch);
    m_storage.ClearBlankFlag(batch);
    // A failed write is thrown above, so callers never see false from here.
    return true;
}

util::Result<ExternalSigner> ExternalSignerScriptPubKeyMan::FindConfiguredSigner(std::chrono::milliseconds timeout)
{
    // The empty default makes a missing -signer and an empty one the same case, answered with the
    // restart hint.
    const std::string command{g_process_args.GetStringOption("-signer", "")};
    if (command.empty()) return util::Error{Untranslated("restart vessarod with -signer=<cmd>")};
    std::vector<ExternalSigner> signers;
    ExternalSigner::ListSigners(command, signers, ChainKindToName(CurrentChainParams().GetChainKind()), timeout);
    if (signers.empty()) return util::Error{Untranslated("No external signers found")};
    // Nothing here could tell which device holds this wallet's keys, so two or more are refused
    // instead of taking the first.
    if (signers.size() > 1) {
        return util::Error{Untranslated("More than one external signer found. Please connect only one at a time.")};
    }
    return signers.front();
}

ExternalSigner ExternalSignerScriptPubKeyMan::RequireConfiguredSigner()
{
    auto signer{FindConfiguredSigner()};
    // Exceptions carry plain text, hence the untranslated form of the message. Whatever the lookup
    // itself throws passes through unchanged.
    if (!signer) throw std::runtime_error(util::ErrorString(signer).original);
    return *signer;
}

std::unique_ptr<Descriptor> ExternalSignerScriptPubKeyMan::ParseSignerDescriptor(const UniValue& element)
{
    // Messages carry the name of the wallet's set-up step, not that of this helper, so __func__
    // would change the texts.
    const std::string func{"SetupDescriptorScriptPubKeyMans"};
    if (!element.isStr()) throw std::runtime_error(func + ": Unexpected result");
    // This is a reference into `element`, which therefore has to outlive the parsing below.
    const std::string& text{element.get_str()};
    // The reply is outside input: its size is bounded before the parser expands it.
    if (text.size() > MAX_STORED_DESCRIPTOR_LENGTH) {
        throw std::runtime_error(tinyformat::formatString("Descriptor from signer is too long (%u characters, at most %u)",
                                                          text.size(), MAX_STORED_DESCRIPTOR_LENGTH));
    }
    FlatSigningProvider keys;
    std::string error;
    // A descriptor without a checksum is accepted. `keys` is a local that is dropped on return, so
    // what the parser puts there does not reach the wallet.
    auto descs{ParseDescriptor(text, keys, error, /*require_checksum=*/false)};
    if (descs.empty()) throw std::runtime_error(func + ": Invalid descriptor \"" + text + "\" (" + error + ")");
    return std::move(descs.front());
}

std::string ExternalSignerScriptPubKeyMan::DisplayDescriptor(const OutputDestination& dest) const
{
    const CScript script{DestinationToScript(dest)};
    const std::unique_ptr<SigningProvider> provider{SolvingProviderForScript(script)};
    const SigningProvider nothing;
    // Without solving data the reference binds to the empty provider, so the inference has
    // something to query instead of a null pointer. Both candidates are locals that live until the
    // text is built.
    const SigningProvider& solving{provider ? *provider : nothing};
    return InferDescriptorFromScript(script, solving)->ToString();
}

util::Result<void> ExternalSignerScriptPubKeyMan::ShowDescriptorOnSigner(const std::string& descriptor,
                                                                         const OutputDestination& dest,
                                                                         const ExternalSigner& signer)
{
    // A reply that is not an object counts as having neither member, so it ends as "did not echo
    // address". The error member is looked at first, so a signer's own message wins over a missing
    // address.
    const UniValue reply{signer.ShowAddress(descriptor)};
    const UniValue& error{reply.isObject() ? reply["error"] : NullUniValue};
    if (error.isStr()) return util::Error{tinyformat::formatBilingual("Signer returned error: %s", error.get_str())};
    const UniValue& address{reply.isObject() ? reply["address"] : NullUniValue};
    if (!address.isStr()) return util::Error{TranslateLiteral("Signer did not echo address")};
    // The comparison is on exact text: the same address spelled in another letter case is refused.
    if (address.get_str() != DestinationToAddress(dest)) {
        return util::Error{tinyformat::formatBilingual("Signer echoed unexpected address %s", address.get_str())};
    }
    return {};
}

util::Result<void> ExternalSignerScriptPubKeyMan::ShowAddressOnSigner(const OutputDestination& dest,
                                                                      const ExternalSigner& signer) const
{
    return ShowDescriptorOnSigner(DisplayDescriptor(dest), dest, signer);
}

std::optional<common::PSBTError> ExternalSignerScriptPubKeyMan::FillPSBT(PartiallySignedTransaction& psbt,
                                                                         const PrecomputedTransactionData& txdata,
                                                                         int sighash_type, bool sign, bool bip32derivs,
                                                                         int* n_signed, bool finalize,
                                                                         std::vector<bilingual_str>* warnings) const
{
    // The base class handles the pass without signing. Just the PSBT, `finalize` and `warnings` go
    // on to the signer; the remaining arguments matter to the base class pass alone.
    if (!sign) {
        return DescriptorScriptPubKeyMan::FillPSBT(psbt, txdata, sighash_type, false, bip32derivs, n_signed, finalize, nullptr);
    }
    return SignPsbtOnSigner(psbt, finalize, warnings);
}

std::optional<common::PSBTError> ExternalSignerScriptPubKeyMan::SignPsbtOnSigner(PartiallySignedTransaction& psbt,
                                                                                 bool finalize,
                                                                                 std::vector<bilingual_str>* warnings)
{
    // With nothing left to sign the device is not contacted, so this succeeds even when no signer
    // is configured. A PSBT without inputs also ends here, since all_of is true for an empty list.
    if (std::all_of(psbt.inputs.begin(), psbt.inputs.end(), [](const PSBTInputData& in) { return IsPsbtInputFinalized(in); })) {
        return std::nullopt;
    }
    if (UseUnifiedSighashForSigning()) {
        const bilingual_str warning{TranslateLiteral(
            "External signer cannot produce an opt-in signature. Signing under the legacy rules, so this transaction carries no replay protection.")};
        LogWarning("%s\n", warning.original);
        if (warnings) warnings->push_back(warning);
    }

    // A signer program that fails or hangs is a failed signing, never an escape through the
    // caller: lookup failures answer "not found", signing failures "failed to sign".
    std::optional<ExternalSigner> signer;
    try {
        // The lookup can fail by returning an error or by throwing; both give the same answer.
        auto found{FindConfiguredSigner()};
        if (!found) {
            LogWarning("%s\n", util::ErrorString(found).original);
            return common::PSBTError::EXTERNAL_SIGNER_NOT_FOUND;
        }
        signer = *found;
    } catch (const std::exception& e) {
        LogWarning("%s\n", e.what());
        return common::PSBTError::EXTERNAL_SIGNER_NOT_FOUND;
    }

    std::string failure;
    bool signed_ok{false};
    try {
        // If this throws, signed_ok keeps its initial false, so one check below covers both a
        // refusal and an exception.
        signed_ok = signer->SignPsbt(psbt, failure);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!signed_ok) {
        LogWarning("Failed to sign: %s\n", failure);
        return common::PSBTError::EXTERNAL_SIGNER_FAILED;
    }
    // The result of finalizing is dropped: nullopt means that the signer signed, not that every
    // input is now complete.
    if (finalize) (void)TryFinalizePsbt(psbt);
    return std::nullopt;
}

} // namespace wallet
