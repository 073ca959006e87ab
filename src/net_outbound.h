// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NET_OUTBOUND_H
#define VESSARO_NET_OUTBOUND_H

// The decisions of the automatic outbound loop ("opencon"), kept free of threads and sockets: which
// kind of connection a pass opens, and whether an address drawn from the address book is taken.

#include <netaddress.h>
#include <node/connection_types.h>
#include <protocol.h>
#include <util/time.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

/** Services given to fixed-seed and DNS-seed addresses. */
inline constexpr uint64_t SEED_SERVICES{NODE_NETWORK | NODE_WITNESS | NODE_BLAKE2B};
/** Below this many full-relay peers, seed nodes are tried and BLAKE2B peers preferred. */
inline constexpr int SEED_FULL_RELAY_THRESHOLD{2};
/** Draws of one pass that honour the recently-tried window and the BLAKE2B preference. */
inline constexpr int RECENT_TRY_DRAWS{29};
/** Draws of one pass that avoid discouraged ports. */
inline constexpr int DISCOURAGED_PORT_DRAWS{49};
/** Most address draws of one pass. */
inline constexpr int MAX_OUTBOUND_DRAWS{100};
inline constexpr std::chrono::seconds FEELER_MEAN_DELAY{120};
inline constexpr std::chrono::seconds EXTRA_BLOCK_RELAY_MEAN_DELAY{300};
inline constexpr std::chrono::seconds NETWORK_PEER_MEAN_DELAY{300};
/** Least time between two seed nodes handed to addr-fetch while few full-relay peers are connected. */
inline constexpr std::chrono::seconds SEED_NODE_RETRY_DELAY{10};
/** The full-relay target under which network-specific extra peers are sought. */
inline constexpr int FULL_RELAY_DEFAULT_TARGET{8};

/** What one pass counts among the live peers. */
struct OutboundCounts {
    int full_relay{0};
    int block_relay{0};
    int privacy_network{0};
    std::set<std::vector<unsigned char>> net_groups;
};

/** The kind of connection a pass opens. */
struct OutboundChoice {
    ConnectionType type;
    bool anchor{false};
    bool network_specific{false};
};

/** The inputs of the connection-type table. */
struct OutboundTypeInputs {
    OutboundCounts counts;
    bool have_anchors{false};
    int full_relay_target{8};
    int block_relay_target{2};
    bool try_new_outbound{false};
    bool extra_block_relay{false};
    std::chrono::microseconds now{0};
    std::chrono::microseconds next_extra_block_relay{0};
    std::chrono::microseconds next_feeler{0};
    std::chrono::microseconds next_extra_network_peer{0};
    //! whether an underserved network exists (asked only where rule 7 needs it)
    std::function<bool()> pick_underserved_network;
};

/** The first rule of the connection-type table that holds; nothing when none does. */
std::optional<OutboundChoice> ChooseOutboundType(const OutboundTypeInputs& in);

enum class CandidateVerdict { TAKE, SKIP, END };

/** What the candidate rules need to know besides the address. */
struct CandidateRules {
    ConnectionType type{ConnectionType::OUTBOUND_FULL_RELAY};
    NodeSeconds now{};
    int full_relay_count{0};
    std::function<bool(const CNetAddr&)> is_own_local;
    std::function<bool(const CNetAddr&)> reachable;
    std::function<bool(uint64_t)> has_desirable_services;
    std::function<bool(const CAddress&)> is_added_node;
};

/** Whether the address drawn as the `draw`-th of a pass (counting from 1) is taken. */
CandidateVerdict JudgeOutboundCandidate(const CandidateRules& rules, const CAddress& addr, NodeSeconds last_try, int draw);

/** The fixed seeds of a chain (addresses in the version-2 encoding, big-endian ports), seen one to two weeks ago. */
std::vector<CAddress> ConvertSeeds(const std::vector<uint8_t>& data);

#endif // VESSARO_NET_OUTBOUND_H
