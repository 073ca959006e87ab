// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_ADDRESS_DESCRIBER_H
#define VESSARO_WALLET_ADDRESS_DESCRIBER_H

#include <addresstype.h>
#include <script/script.h>

#include <univalue.h>

class SigningProvider;

namespace wallet {

/**
 * The solving data a wallet knows for an address, as the address-information command shows it:
 * public keys of key hashes, and the scripts behind script hashes with what they embed. Without a
 * provider, or for data the provider does not know, the description is an empty object.
 */
class AddressSolvingDescriber
{
public:
    explicit AddressSolvingDescriber(const SigningProvider* provider) : m_provider{provider} {}

    UniValue Describe(const OutputDestination& dest) const;
    /** Adds "script", "hex" and either "embedded" (with a copied "pubkey") or the multisig keys. */
    void DescribeSubScript(const CScript& script, UniValue& obj) const;

private:
    const SigningProvider* const m_provider;
};

} // namespace wallet

#endif // VESSARO_WALLET_ADDRESS_DESCRIBER_H
