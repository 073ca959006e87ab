// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NODE_PEER_STATS_ENTRY_H
#define VESSARO_NODE_PEER_STATS_ENTRY_H

#include <net_peer.h>
#include <net_processing.h>

/** One connected peer as the peer views of a user interface show it. */
struct PeerStatsEntry {
    PeerConnectionStats connection;
    //! The peer manager filled `sync`; false when the validation lock was busy or no peer manager ran.
    bool have_sync_stats{false};
    PeerSyncStats sync;
};

#endif // VESSARO_NODE_PEER_STATS_ENTRY_H
