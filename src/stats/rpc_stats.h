// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_STATS_RPC_STATS_H
#define VESSARO_STATS_RPC_STATS_H

class CRPCCommandTable;
class RPCHelpMan;

/** The "getmempoolstats" command. */
RPCHelpMan getmempoolstats();

/** Appends the commands of the "stats" category. */
void RegisterStatsRPCs(CRPCCommandTable& table);

#endif // VESSARO_STATS_RPC_STATS_H
