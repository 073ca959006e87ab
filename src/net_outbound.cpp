// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <net_outbound.h>

#include <logging.h>
#include <netbase.h>
#include <random.h>
#include <streams.h>

// Decides what kind of outbound connection to open, judges the addresses drawn for it, and decodes
// the fixed seeds. ChooseOutboundType tries its rules from top to bottom and the first that holds
// wins, so their order is the priority. JudgeOutboundCandidate applies the rules for a given type,
// some of which lapse as the draws go on. Neither keeps state: counts, times and callbacks come
// from the caller.
std::optional<OutboundChoice> ChooseOutboundType(const OutboundTypeInputs& in)
{
    if (in.have_anchors && in.counts.block_relay < in.block_relay_target) {
        return OutboundChoice{.type = ConnectionType::BLOCK_RELAY, .anchor = true};
    }
    if (in.counts.full_relay < in.full_relay_target) return OutboundChoice{.type = ConnectionType::OUTBOUND_FULL_RELAY};
    if (in.counts.block_relay < in.block_relay_target) return OutboundChoice{.type = ConnectionType::BLOCK_RELAY};
    if (in.try_new_outbound) return OutboundChoice{.type = ConnectionType::OUTBOUND_FULL_RELAY};
    if (in.now > in.next_extra_block_relay && in.extra_block_relay) return OutboundChoice{.type = ConnectionType::BLOCK_RELAY};
    if (in.now > in.next_feeler) return OutboundChoice{.type = ConnectionType::FEELER};
    // The callback stands last, so it runs only when the other conditions hold, and an empty
    // std::function is skipped instead of throwing.
    if (in.full_relay_target == FULL_RELAY_DEFAULT_TARGET && in.now > in.next_extra_network_peer && in.counts.full_relay == in.full_relay_target &&
        in.pick_underserved_network && in.pick_underserved_network()) {
        return OutboundChoice{.type = ConnectionType::OUTBOUND_FULL_RELAY, .network_specific = true};
    }
    return std::nullopt;
}

CandidateVerdict JudgeOutboundCandidate(const CandidateRules& rules, const CAddress& addr, NodeSeconds last_try, int draw)
{
    // END comes only from this line; every later refusal is SKIP.
    if (!addr.IsValidAddress() || rules.is_own_local(addr)) return CandidateVerdict::END;
    if (!rules.reachable(addr)) return CandidateVerdict::SKIP;
    // Holds back an address tried in the last ten minutes through draw 29; from draw 30 on it may
    // pass.
    if (last_try > rules.now - std::chrono::minutes{10} && draw <= RECENT_TRY_DRAWS) return CandidateVerdict::SKIP;
    if (rules.type != ConnectionType::FEELER) {
        if (!rules.has_desirable_services(addr.nServices)) return CandidateVerdict::SKIP;
    } else if ((addr.nServices & (NODE_NETWORK | NODE_NETWORK_LIMITED)) == 0) {
        // A feeler settles for either of the two network bits and does not ask
        // has_desirable_services.
        return CandidateVerdict::SKIP;
    }
    if (rules.type == ConnectionType::OUTBOUND_FULL_RELAY && rules.full_relay_count < SEED_FULL_RELAY_THRESHOLD &&
        !(addr.nServices & NODE_BLAKE2B) && draw <= RECENT_TRY_DRAWS) {
        return CandidateVerdict::SKIP;
    }
    if (draw <= DISCOURAGED_PORT_DRAWS && (addr.IsIPv4() || addr.IsIPv6()) && IsDiscouragedPort(addr.GetPortNumber())) {
        return CandidateVerdict::SKIP;
    }
    if (rules.is_added_node(addr)) return CandidateVerdict::SKIP;
    return CandidateVerdict::TAKE;
}

std::vector<CAddress> ConvertSeeds(const std::vector<uint8_t>& data)
{
    constexpr uint64_t WEEK{7 * 24 * 60 * 60};
    FastRandomContext rng;
    std::vector<CAddress> out;
    DataStream stream{std::span<const unsigned char>{data}};
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(NodeClock::now().time_since_epoch());
    while (!stream.empty()) {
        CNetAddr netaddr;
        stream >> CNetAddr::V2(netaddr);
        uint8_t port_bytes[2];
        stream.read(std::as_writable_bytes(std::span{port_bytes}));
        // The high byte comes first: 0x1F 0x90 gives port 8080.
        const CService service{netaddr, uint16_t((port_bytes[0] << 8) | port_bytes[1])};
        uint64_t r;
        do {
            // 20 bits give 0 to 1048575; values from 604800 up are drawn again, as a modulo would
            // favour the low ones.
            r = rng.RandomBits(20);
        } while (r >= WEEK);
        // The age falls between 604800 and 1209599 seconds.
        CAddress addr{service, SEED_SERVICES, NodeSeconds{now - std::chrono::seconds{WEEK + r}}};
        LogDebug(VXLog::NET, "Added hardcoded seed: %s\n", addr.ToAddressPortString());
        out.push_back(addr);
    }
    return out;
}
