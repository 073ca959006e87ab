// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_RPC_REGISTER_H
#define VESSARO_RPC_REGISTER_H

class CRPCCommandTable;

/** Mock time, memory and logging control, node and index information, echo and help formats. */
void RegisterNodeRPCs(CRPCCommandTable& table);
/** The network commands: peers, traffic, bans, added nodes and the address manager. */
void RegisterNetRPCs(CRPCCommandTable& table);
/** validateaddress, createmultisig, deriveaddresses, getdescriptorinfo. */
void RegisterOutputScriptRPCs(CRPCCommandTable& table);
/** verifymessage, signmessagewithprivkey. */
void RegisterSignMessageRPCs(CRPCCommandTable& table);
/** gettxoutproof, verifytxoutproof. */
void RegisterTxoutProofRPCs(CRPCCommandTable& table);

/** The fifteen raw-transaction and PSBT commands. */
void RegisterRawTransactionRPCs(CRPCCommandTable& table);
/** enumeratesigners. */
void RegisterSignerRPCs(CRPCCommandTable& table);

#endif // VESSARO_RPC_REGISTER_H
