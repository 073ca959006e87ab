// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_EXTERNAL_SIGNER_SCRIPTPUBKEYMAN_H
#define VESSARO_WALLET_EXTERNAL_SIGNER_SCRIPTPUBKEYMAN_H

#include <external_signer.h>
#include <util/result.h>
#include <wallet/scriptpubkeyman.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class UniValue;

namespace wallet {

/**
 * A descriptor key manager whose keys live on an external signing device: its descriptors come
 * from the device, and signing and address confirmation go to it through the program named by
 * -signer. It holds no private keys.
 */
class ExternalSignerScriptPubKeyMan : public DescriptorScriptPubKeyMan
{
public:
    using DescriptorScriptPubKeyMan::DescriptorScriptPubKeyMan;

    /** Installs and stores the descriptor (range 0..0, created now) and tops up through `batch`. */
    bool SetupDescriptor(WalletBatch& batch, std::unique_ptr<Descriptor> desc);

    /** The one signer connected to the configured -signer command. */
    static util::Result<ExternalSigner> FindConfiguredSigner(
        std::chrono::milliseconds timeout = DEFAULT_RUN_COMMAND_TIMEOUT);
    /** FindConfiguredSigner, throwing std::runtime_error with its error text. */
    static ExternalSigner RequireConfiguredSigner();

    /**
     * One element of a chain's list of a "getdescriptors" reply (its "receive" or "internal"
     * member) as the wallet's set-up reads it: the first descriptor its text parses to. Texts
     * longer than the stored-descriptor limit are refused before parsing. Throws
     * std::runtime_error with the set-up's texts.
     */
    static std::unique_ptr<Descriptor> ParseSignerDescriptor(const UniValue& element);

    /** Has the device show the destination's address and checks its echo. */
    util::Result<void> ShowAddressOnSigner(const OutputDestination& dest, const ExternalSigner& signer) const;
    /** The public descriptor text of the destination's script that the device is asked to show. */
    std::string DisplayDescriptor(const OutputDestination& dest) const;
    /** Has the device show `descriptor` and checks that it echoes the destination's address. Uses no
     *  state of any manager, so the caller can run the device with no lock of the wallet held. */
    static util::Result<void> ShowDescriptorOnSigner(const std::string& descriptor, const OutputDestination& dest,
                                                     const ExternalSigner& signer);

    /**
     * The signing pass of FillPSBT: finds the signer and has it sign `psbt`, finalizing after when
     * `finalize` is set. Uses no state of any manager, so the wallet runs it with none of its
     * locks held: the device may wait for its user for as long as it likes.
     */
    static std::optional<common::PSBTError> SignPsbtOnSigner(PartiallySignedTransaction& psbt, bool finalize,
                                                             std::vector<bilingual_str>* warnings);

    std::optional<common::PSBTError> FillPSBT(PartiallySignedTransaction& psbt, const PrecomputedTransactionData& txdata,
                                              int sighash_type = SIGHASH_DEFAULT, bool sign = true, bool bip32derivs = false,
                                              int* n_signed = nullptr, bool finalize = true,
                                              std::vector<bilingual_str>* warnings = nullptr) const override;
};

} // namespace wallet

#endif // VESSARO_WALLET_EXTERNAL_SIGNER_SCRIPTPUBKEYMAN_H
