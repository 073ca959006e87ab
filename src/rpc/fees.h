// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_RPC_FEES_H
#define VESSARO_RPC_FEES_H

class CRPCCommandTable;

/** Adds estimatesmartfee, savefeeestimates and the hidden estimaterawfee. */
void RegisterFeeRPCs(CRPCCommandTable& table);

#endif // VESSARO_RPC_FEES_H
