// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_RPC_HDKEYS_H
#define VESSARO_WALLET_RPC_HDKEYS_H

#include <rpc/util.h>

#include <cstdint>
#include <string>

class CKey;
class SigningProvider;

namespace wallet {

RPCHelpMan gethdkeys();
RPCHelpMan createwalletdescriptor();
RPCHelpMan sethdseed();
RPCHelpMan setwalletflag();

/** The wallet flags setwalletflag may change. */
extern const uint64_t CHANGEABLE_WALLET_FLAGS;

/** Whether the provider holds the key's secret under its public key of either compression. */
bool HasKeyInEitherForm(const SigningProvider& provider, const CKey& key);

/** The bit of the flag `name` that setwalletflag may turn to `value` on a wallet with the flags
 *  `wallet_flags`; the JSON-RPC error of a refused change otherwise. */
uint64_t CheckWalletFlagChange(const std::string& name, uint64_t wallet_flags, bool value);

} // namespace wallet

#endif // VESSARO_WALLET_RPC_HDKEYS_H
