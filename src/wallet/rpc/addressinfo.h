// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_WALLET_RPC_ADDRESSINFO_H
#define VESSARO_WALLET_RPC_ADDRESSINFO_H

#include <addresstype.h>
#include <rpc/util.h>

class CScript;
class SigningProvider;
class UniValue;

namespace wallet {

RPCHelpMan keypoolrefill();
RPCHelpMan newkeypool();
RPCHelpMan walletdisplayaddress();
RPCHelpMan getaddressinfo();
RPCHelpMan listaddressgroupings();
RPCHelpMan addmultisigaddress();

/** What the provider knows of the destination: its key, or its script described (one level per
 *  nesting). Empty without a provider. */
UniValue DescribeWalletDestination(const OutputDestination& dest, const SigningProvider* provider);
/** Adds the description of a known redeem or witness script to `obj`. */
void DescribeRedeemScript(const CScript& script, const SigningProvider* provider, UniValue& obj);

} // namespace wallet

#endif // VESSARO_WALLET_RPC_ADDRESSINFO_H
