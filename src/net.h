// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NET_H
#define VESSARO_NET_H

#include <netaddress.h>
#include <node/connection_types.h>
#include <sync.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>

// Local addresses: the node's own addresses, how much each is trusted, and which one to
// advertise to a peer.

/** Scores of the sources of our own addresses; a higher score is trusted more. */
//! found on an interface by Discover
inline constexpr int LOCAL_SCORE_INTERFACE{1};
//! a listening socket we bound
inline constexpr int LOCAL_SCORE_BIND{2};
//! reported by port mapping
inline constexpr int LOCAL_SCORE_MAPPED{3};
//! "-externalip", our onion service or our I2P address
inline constexpr int LOCAL_SCORE_MANUAL{4};

/** Whether interface discovery ("-discover") and listening ("-listen") are on. */
extern std::atomic<bool> g_discover_enabled;
extern std::atomic<bool> g_listen_enabled;

struct LocalAddressInfo {
    int score{0};
    uint16_t port{0};

    friend bool operator==(const LocalAddressInfo&, const LocalAddressInfo&) = default;
};

/** Our own addresses; the port is not part of the key. */
using LocalAddressTable = std::map<CNetAddr, LocalAddressInfo>;

extern Mutex g_local_address_mutex;

/**
 * What the choice of an address to advertise needs of a peer: how it is connected, where it is,
 * and what address it says it sees us under.
 */
struct LocalAddressPeerView {
    int64_t id{0};
    ConnectionType connection_type{ConnectionType::INBOUND};
    //! the peer arrived through our onion service
    bool is_inbound_onion{false};
    CService address;
    //! the address the peer reports seeing us under (the unspecified address when none)
    CService seen_local_address;
};

/** Adds or raises our address; false when refused (unroutable, unreachable, or too weak without discovery). */
bool AddLocal(const CService& addr, int nScore = 0);
/** The address with the listening port. */
bool AddLocal(const CNetAddr& addr, int nScore = 0);
void RemoveLocal(const CService& addr);
/** A peer confirmed the address: its score grows by one. False when it is not ours. */
bool MarkLocalSeen(const CService& addr);
bool IsOwnLocalAddress(const CService& addr);
int LocalScoreOf(const CService& addr);
LocalAddressTable CopyLocalAddressTable();

/** Adds this machine's interface addresses when discovery is on. */
void Discover();

/** The port we listen on: the first "-bind" with a port, the first "-whitebind" without noban, or "-port". */
uint16_t GetListeningPort();

/** The own address the peer can reach best; the unspecified address when none (or not listening). */
CService BestLocalAddressForPeer(const LocalAddressPeerView& peer);

/** The address to advertise to the peer, sometimes the one it reported seeing; none when unroutable. */
std::optional<CService> GetLocalAddrForPeer(const LocalAddressPeerView& peer);

/** Whether the address a peer reports seeing us under may replace ours. */
bool IsPeerReportedAddressUsable(const LocalAddressPeerView& peer);

#endif // VESSARO_NET_H
