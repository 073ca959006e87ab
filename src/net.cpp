// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <net.h>

#include <chainparams.h>
#include <common/args.h>
#include <common/netif.h>
#include <logging.h>
#include <net_permissions.h>
#include <netbase.h>
#include <node/interface_ui.h>
#include <random.h>
#include <util/translation.h>

// Keeps a table of the node's own addresses, each with a score and a port, and picks from it the
// address to advertise to a peer. Discover and other callers fill the table through AddLocal, and
// MarkLocalSeen raises the score of an entry a peer confirms. GetLocalAddrForPeer starts from
// BestLocalAddressForPeer and sometimes takes the address the peer reported instead. The functions
// that touch the table lock g_local_address_mutex themselves, so a caller must not already hold
// it.
std::atomic<bool> g_discover_enabled{true};
std::atomic<bool> g_listen_enabled{true};
Mutex g_local_address_mutex;

namespace {
LocalAddressTable g_local_addresses GUARDED_BY(g_local_address_mutex);

/** score + 1 without passing the largest int. */
int ScorePlusOne(int score)
{
    // Adding one to the largest int would be undefined behaviour, so a score that gets there stays
    // there.
    return score == std::numeric_limits<int>::max() ? score : score + 1;
}
} // namespace

uint16_t GetListeningPort()
{
    const ArgsManager& args = g_process_args;
    for (const std::string& bind_arg : args.GetAllValues("-bind")) {
        // Default port 0 marks a bind without a port, which is passed over; with lookup off, a
        // host name does not trigger a DNS query.
        const auto bind_addr = ResolveService(bind_arg, /*default_port=*/0, /*allow_lookup=*/false);
        if (bind_addr.has_value() && bind_addr->GetPortNumber() != 0) return bind_addr->GetPortNumber();
    }
    for (const std::string& whitebind_arg : args.GetAllValues("-whitebind")) {
        WhitebindEntry whitebind;
        bilingual_str error;
        if (ParseWhitebindOption(whitebind_arg, whitebind, error) &&
            !HasFlag(whitebind.flags, NetPermissionFlags::NoBan)) {
            return whitebind.service.GetPortNumber();
        }
    }
    return static_cast<uint16_t>(args.GetIntOption("-port", CurrentChainParams().GetDefaultPort()));
}

CService BestLocalAddressForPeer(const LocalAddressPeerView& peer)
{
    // The fallback keeps the listening port even without an address, because GetLocalAddrForPeer
    // may pair that port with the address an outbound peer reported.
    CService addr{CNetAddr{}, GetListeningPort()};
    if (!g_listen_enabled) return addr;

    const CNetAddr& peer_addr{peer.address};
    const Network peer_net{peer.is_inbound_onion ? NET_ONION : peer_addr.GetGroupingNetwork()};
    int nBestScore = -1;
    int nBestReachability = -1;
    {
        LOCK(g_local_address_mutex);
        for (const auto& [local_addr, local_service_info] : g_local_addresses) {
            // Onion and I2P addresses are only advertised on their own network, and a peer that
            // came through our onion service learns nothing else of us.
            if (local_addr.GetEffectiveNetwork() != peer_net &&
                (local_addr.IsTor() || local_addr.IsI2P() || peer.is_inbound_onion || peer_addr.IsTor() ||
                 peer_addr.IsI2P())) {
                continue;
            }
            const int nScore{local_service_info.score};
            const int nReachability{local_addr.ReachabilityFrom(peer_addr)};
            // Reachability decides first and score only breaks ties: reachability 3 with score 1
            // beats reachability 2 with score 9. On a full tie the entry earlier in map order
            // stays.
            if (nReachability > nBestReachability || (nReachability == nBestReachability && nScore > nBestScore)) {
                addr = CService{local_addr, local_service_info.port};
                nBestReachability = nReachability;
                nBestScore = nScore;
            }
        }
    }
    return addr;
}

// With discovery off, what peers report is never used. A peer that reported nothing fails here
// too, as the unspecified address is not routable.
bool IsPeerReportedAddressUsable(const LocalAddressPeerView& peer)
{
    const CService& addrLocal = peer.seen_local_address;
    return g_discover_enabled && peer.address.IsPubliclyRoutable() && addrLocal.IsPubliclyRoutable() &&
           g_reachable_networks.Contains(addrLocal.GetEffectiveNetwork());
}

std::optional<CService> GetLocalAddrForPeer(const LocalAddressPeerView& peer)
{
    CService addrLocal{BestLocalAddressForPeer(peer)};
    if (IsPeerReportedAddressUsable(peer)) {
        // A well-confirmed own address is replaced less often by what one peer says.
        FastRandomContext rng;
        // An unroutable own address always gives way to the report. Otherwise the chance is 1 in 8
        // (three random bits all zero) for a score above 4, and 1 in 2 for the rest; a manual
        // address added at 4 needs one confirmation to reach 5.
        if (!addrLocal.IsPubliclyRoutable() || rng.RandomBits(LocalScoreOf(addrLocal) > LOCAL_SCORE_MANUAL ? 3 : 1) == 0) {
            if (peer.connection_type == ConnectionType::INBOUND) {
                // An inbound peer saw the port we listen on.
                addrLocal = peer.seen_local_address;
            } else {
                // An outbound peer saw our outgoing port; keep the listening one.
                addrLocal = CService{peer.seen_local_address, addrLocal.GetPortNumber()};
            }
        }
    }
    if (addrLocal.IsPubliclyRoutable()) {
        LogDebug(VXLog::NET, "Advertising address %s to peer=%d\n", addrLocal.ToAddressPortString(), peer.id);
        return addrLocal;
    }
    return std::nullopt;
}

bool AddLocal(const CService& addr_, int nScore)
{
    const CService addr{PromoteToCjdnsIfReachable(addr_)};
    if (!addr.IsPubliclyRoutable()) return false;
    if (!g_discover_enabled && nScore < LOCAL_SCORE_MANUAL) return false;
    // Our own onion address is accepted whether or not we can reach onion peers.
    if (!g_reachable_networks.Contains(addr.GetEffectiveNetwork()) && !addr.IsTor()) return false;

    LogInfo("AddLocal(%s,%i)\n", addr.ToAddressPortString(), nScore);

    bool is_newly_added{false};
    {
        LOCK(g_local_address_mutex);
        // The key holds no port, so the same address with another port finds the existing entry.
        const auto [it, inserted] = g_local_addresses.emplace(addr, LocalAddressInfo{});
        LocalAddressInfo& info = it->second;
        is_newly_added = inserted;
        if (inserted) {
            info.score = nScore;
            info.port = addr.GetPortNumber();
        } else if (nScore >= info.score) {
            // An equal or higher score lifts the entry to one above it: 1 on an entry at 1 gives
            // 2, and a further 1 then changes nothing, port included.
            info.score = ScorePlusOne(nScore);
            info.port = addr.GetPortNumber();
        }
    }
    // Sent after the lock is released, so a handler can read the table without deadlock. A changed
    // score or port sends nothing.
    if (is_newly_added) g_node_ui_signals.NotifyNetworkLocalChanged();
    return true;
}

bool AddLocal(const CNetAddr& addr, int nScore)
{
    return AddLocal(CService{addr, GetListeningPort()}, nScore);
}

void RemoveLocal(const CService& addr)
{
    {
        LOCK(g_local_address_mutex);
        LogInfo("RemoveLocal(%s)\n", addr.ToAddressPortString());
        g_local_addresses.erase(addr);
    }
    g_node_ui_signals.NotifyNetworkLocalChanged();
}

bool MarkLocalSeen(const CService& addr)
{
    LOCK(g_local_address_mutex);
    const auto it = g_local_addresses.find(addr);
    if (it == g_local_addresses.end()) return false;
    it->second.score = ScorePlusOne(it->second.score);
    return true;
}

bool IsOwnLocalAddress(const CService& addr)
{
    LOCK(g_local_address_mutex);
    return g_local_addresses.contains(addr);
}

int LocalScoreOf(const CService& addr)
{
    LOCK(g_local_address_mutex);
    const auto it = g_local_addresses.find(addr);
    // 0 also fits an entry added with score 0; IsOwnLocalAddress tells the two apart.
    return it == g_local_addresses.end() ? 0 : it->second.score;
}

LocalAddressTable CopyLocalAddressTable()
{
    LOCK(g_local_address_mutex);
    return g_local_addresses;
}

void Discover()
{
    if (!g_discover_enabled) return;
    for (const CNetAddr& addr : LookupOwnAddresses()) {
        if (AddLocal(addr, LOCAL_SCORE_INTERFACE)) LogInfo("%s: %s\n", __func__, addr.ToAddressString());
    }
}
