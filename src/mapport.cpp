// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <mapport.h>

#include <clientversion.h>
#include <common/netif.h>
#include <common/pcp.h>
#include <config/vessaro-config.h>
#include <logging.h>
#include <net.h>
#include <netbase.h>
#include <random.h>
#include <sync.h>
#include <util/check.h>
#include <util/thread.h>
#include <util/threadinterrupt.h>

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <atomic>
#include <cstring>
#include <sys/socket.h>
#include <thread>
#include <variant>

namespace {

// Asks the local router to forward the node's listening port, over PCP with NAT-PMP as fallback or
// over UPnP, and keeps the mapping alive from one background thread. StartMapPort records which
// protocols are wanted and then starts, stops or redirects that thread. ThreadMapPort tries PCP
// before UPnP and pauses when neither gives a mapping. Control reaches the thread through shared
// atomics and one interrupt, which serves both for stopping and for switching protocol, so the
// enabled set and the switching flag must be written before the interrupt is triggered. A full
// shutdown calls InterruptMapPort and then StopMapPort.
std::atomic<unsigned int> g_mapport_enabled_protocols{MapPortProtocol::NONE};
std::atomic<MapPortProtocol> g_mapport_current_protocol{MapPortProtocol::NONE};
// Stays triggered until Reset, so a request made while the thread is busy still ends its next
// SleepFor.
CThreadInterrupt g_mapport_interrupt;

/** Start, interrupt and stop come from different threads (start-up, node interface, shutdown). */
Mutex g_mapport_mutex;
std::thread g_mapport_thread GUARDED_BY(g_mapport_mutex);
/** False once the thread body has returned (the thread object stays joinable until joined). */
std::atomic<bool> g_mapport_thread_running{false};
/** A protocol switch asked the current run to end; the thread clears the interrupt after it. */
std::atomic<bool> g_mapport_switching{false};

// Guards just the two replaceable router functions. The mapping thread takes this mutex and not
// g_mapport_mutex, which StopMapPortLocked holds while joining that thread.
Mutex g_mapport_seam_mutex;
MapPortGatewayLookup g_gateway_lookup GUARDED_BY(g_mapport_seam_mutex){
    [](int family) { return QueryDefaultGatewayImpl(family); }};
MapPortUpnpDiscover g_upnp_discover GUARDED_BY(g_mapport_seam_mutex){[]() -> UPNPDev* {
    int error = 0;
    return upnpDiscover(/*delay=*/2000, /*multicastif=*/nullptr, /*minissdpdsock=*/nullptr, /*localport=*/0,
                        /*ipv6=*/0, /*ttl=*/2, &error);
}};

std::optional<CNetAddr> LookupGateway(int family)
{
    // The function is copied under the lock and called after its release, so a slow lookup does
    // not hold up a caller that replaces it.
    MapPortGatewayLookup lookup = WITH_LOCK(g_mapport_seam_mutex, return g_gateway_lookup);
    return lookup(family);
}

// Runs request cycles until one fails or the interrupt ends the wait between them. True means that
// the last cycle got at least one mapping and the wait was interrupted; false lets ThreadMapPort
// go on to UPnP in the same pass. No delete request is sent on leaving: a mapping that is no
// longer renewed runs out with its lifetime.
bool ProcessPCP()
{
    PCPMappingNonce pcp_nonce;
    GetRandomBytes(pcp_nonce);
    const uint16_t private_port = GetListeningPort();
    bool ret = false;
    bool no_resources = false;
    while (true) {
        // A new cycle with the same nonce renews the mappings of the previous one.
        uint32_t actual_lifetime = PCP_REQUESTED_LIFETIME;
        // Both flags describe a single cycle. A success left over from an earlier cycle would hide
        // that renewal has stopped working.
        no_resources = false;
        ret = false;
        const auto handle = [&](const std::variant<MappingResult, MappingError>& res) {
            if (const MappingResult* mapping = std::get_if<MappingResult>(&res)) {
                LogPrintLevel(VXLog::NET, VXLog::Level::Info, "portmap: Added mapping %s\n", mapping->Describe());
                AddLocal(mapping->external, LOCAL_SCORE_MAPPED);
                ret = true;
                // The shortest lifetime granted in the cycle sets the renewal time for all its
                // mappings, since they are renewed together.
                actual_lifetime = std::min(actual_lifetime, mapping->lifetime);
            } else if (std::get<MappingError>(res) == MappingError::NO_RESOURCES) {
                no_resources = true;
            }
        };

        if (const auto gateway4 = LookupGateway(AF_INET)) {
            LogDebug(VXLog::NET, "portmap: gateway [IPv4]: %s\n", gateway4->ToAddressString());
            // IPv4 makes one request with the unspecified address as the local one, while IPv6
            // below makes one for each publicly routable address of this host.
            struct in_addr inaddr_any;
            inaddr_any.s_addr = htonl(INADDR_ANY);
            auto res = PCPRequestPortMap(pcp_nonce, *gateway4, CNetAddr{inaddr_any}, private_port, PCP_REQUESTED_LIFETIME,
                                         g_mapport_interrupt, 3, std::chrono::milliseconds{1000});
            const MappingError* pcp_err = std::get_if<MappingError>(&res);
            // Just the version error leads to NAT-PMP; other errors go to handle as they are.
            // pcp_err points into res, so it must not be read once res has been reassigned.
            if (pcp_err && *pcp_err == MappingError::UNSUPP_VERSION) {
                LogDebug(VXLog::NET, "portmap: Got unsupported PCP version response, falling back to NAT-PMP\n");
                res = NATPMPRequestPortMap(*gateway4, private_port, PCP_REQUESTED_LIFETIME, g_mapport_interrupt, 3,
                                           std::chrono::milliseconds{1000});
            }
            handle(res);
        } else {
            LogDebug(VXLog::NET, "portmap: Could not determine IPv4 default gateway\n");
        }

        if (const auto gateway6 = LookupGateway(AF_INET6)) {
            LogDebug(VXLog::NET, "portmap: gateway [IPv6]: %s\n", gateway6->ToAddressString());
            for (const CNetAddr& addr : LookupOwnAddresses()) {
                if (!addr.IsIPv6() || !addr.IsPubliclyRoutable()) continue;
                handle(PCPRequestPortMap(pcp_nonce, *gateway6, addr, private_port, PCP_REQUESTED_LIFETIME,
                                         g_mapport_interrupt, 3, std::chrono::milliseconds{1000}));
            }
        } else {
            LogDebug(VXLog::NET, "portmap: Could not determine IPv6 default gateway\n");
        }

        if (no_resources) {
            LogPrintLevel(VXLog::NET, VXLog::Level::Warning,
                          "portmap: At least one mapping failed because of a NO_RESOURCES error. This usually indicates that the port is already used on the router. If this is the only instance of vessaro running on the network, this will resolve itself automatically. Otherwise, you might want to choose a different P2P port to prevent this conflict.\n");
        }
        // When nothing was mapped, actual_lifetime still holds the requested value, and the check
        // of ret further down ends the run instead.
        if (actual_lifetime < PCP_MIN_LIFETIME) {
            LogPrintLevel(VXLog::NET, VXLog::Level::Warning, "portmap: Got impossibly short mapping lifetime of %d seconds\n",
                          actual_lifetime);
            return false;
        }
        // Renew between a half and five eighths of the lifetime.
        const auto lower = std::chrono::seconds{actual_lifetime / 2};
        const auto upper = std::chrono::seconds{actual_lifetime * 5 / 8};
        const auto span_ms = std::chrono::duration_cast<std::chrono::milliseconds>(upper - lower).count();
        // A granted lifetime of 7200 seconds gives lower 3600 and upper 4500, so the wait is 3600
        // seconds plus a random part below 900. For tiny lifetimes integer division makes both
        // bounds equal (2 gives 1 and 1), and the span test then avoids asking for a random number
        // below zero.
        const auto wait = std::chrono::milliseconds{lower} +
                          std::chrono::milliseconds{span_ms > 0 ? FastRandomContext{}.RandomBelow(static_cast<uint64_t>(span_ms)) : 0};
        if (!ret) return false;
        if (!g_mapport_interrupt.SleepFor(wait)) return true;
    }
}

// Finds a gateway, adds the mapping and repeats the request at each refresh interval until the
// interrupt comes or a request fails. The result is that of the last request, so a failed refresh
// after earlier successes returns false.
bool ProcessUpnp()
{
    bool ret = false;
    const std::string port = tinyformat::formatString("%u", GetListeningPort());
    const MapPortUpnpDiscover discover = WITH_LOCK(g_mapport_seam_mutex, return g_upnp_discover);
    // The device list belongs to this method and is released with freeUPNPDevlist on both ways
    // out, so a replacement discover function must return a list that can be freed that way.
    UPNPDev* devlist = discover();

    struct UPNPUrls urls;
    struct IGDdatas data;
    char lanaddr[64];
    std::memset(&urls, 0, sizeof(urls));
    std::memset(&data, 0, sizeof(data));
    std::memset(lanaddr, 0, sizeof(lanaddr));
    const int r = UPNP_GetValidIGD(devlist, &urls, &data, lanaddr, sizeof(lanaddr));
    // Only 1 stands for a usable, connected gateway. Other nonzero results have filled urls as
    // well, which is why it is freed for them but not for 0.
    if (r != 1) {
        LogInfo("No valid UPnP IGDs found\n");
        freeUPNPDevlist(devlist);
        if (r != 0) FreeUPNPUrls(&urls);
        return false;
    }

    if (g_discover_enabled) {
        char externalIPAddress[40];
        std::memset(externalIPAddress, 0, sizeof(externalIPAddress));
        const int res = UPNP_GetExternalIPAddress(urls.controlURL, data.first.servicetype, externalIPAddress);
        if (res != UPNPCOMMAND_SUCCESS) {
            LogInfo("UPnP: GetExternalIPAddress() returned %d\n", res);
        } else if (externalIPAddress[0]) {
            // With lookups disabled, a router that answers with a host name instead of a numeric
            // address causes no DNS query.
            if (const auto resolved = ResolveHost(externalIPAddress, /*allow_lookup=*/false)) {
                LogInfo("UPnP: ExternalIPAddress = %s\n", resolved->ToAddressString());
                AddLocal(*resolved, LOCAL_SCORE_MAPPED);
            }
        } else {
            LogInfo("UPnP: GetExternalIPAddress failed.\n");
        }
    }

    const std::string strDesc = std::string{CLIENT_NAME} + " " + FullVersionString();
    do {
        // The final "0" asks for a lease without expiry, so the mapping has to be deleted
        // explicitly below.
        const int res = UPNP_AddPortMapping(urls.controlURL, data.first.servicetype, port.c_str(), port.c_str(), lanaddr,
                                            strDesc.c_str(), "TCP", nullptr, "0");
        if (res != UPNPCOMMAND_SUCCESS) {
            ret = false;
            LogInfo("AddPortMapping(%s, %s, %s) failed with code %d (%s)\n", port, port, lanaddr, res, strupnperror(res));
            break;
        }
        ret = true;
        LogInfo("UPnP Port Mapping successful.\n");
    } while (g_mapport_interrupt.SleepFor(PORTMAP_REFRESH_INTERVAL));
    // Stopping does not depend on the interrupt beyond this point: InterruptMapPortLocked has
    // already emptied the enabled set, and ThreadMapPort leaves when it finds that.
    g_mapport_interrupt.Reset();

    const int r_del = UPNP_DeletePortMapping(urls.controlURL, data.first.servicetype, port.c_str(), "TCP", nullptr);
    LogInfo("UPNP_DeletePortMapping() returned: %d\n", r_del);
    freeUPNPDevlist(devlist);
    FreeUPNPUrls(&urls);
    return ret;
}

/** After a run that a protocol switch ended, the interrupt is cleared for the runs that follow. */
void ClearSwitch()
{
    // A plain stop leaves the flag false, so its interrupt stays set and would also cut short the
    // retry pause.
    if (g_mapport_switching.exchange(false)) g_mapport_interrupt.Reset();
}

// After a successful run the loop starts over and reads the enabled set again, which is how a
// switch or a stop takes effect. The current protocol is NONE during the retry pause, and
// StartMapPort relies on that to tell a pause from a run.
void ThreadMapPort()
{
    while (true) {
        bool ok = false;
        if (g_mapport_enabled_protocols & MapPortProtocol::PCP) {
            g_mapport_current_protocol = MapPortProtocol::PCP;
            ok = ProcessPCP();
            ClearSwitch();
            if (ok) continue;
        }
        if (g_mapport_enabled_protocols & MapPortProtocol::UPNP) {
            g_mapport_current_protocol = MapPortProtocol::UPNP;
            ok = ProcessUpnp();
            ClearSwitch();
            if (ok) continue;
        }
        g_mapport_current_protocol = MapPortProtocol::NONE;
        if (g_mapport_enabled_protocols == MapPortProtocol::NONE) break;
        if (!g_mapport_interrupt.SleepFor(PORTMAP_RETRY_INTERVAL)) {
            // A switch during the retry pause only asks for the next attempt now.
            if (g_mapport_switching.exchange(false)) {
                g_mapport_interrupt.Reset();
                continue;
            }
            break;
        }
    }
}

void StartThreadMapPort() EXCLUSIVE_LOCKS_REQUIRED(g_mapport_mutex)
{
    if (g_mapport_thread.joinable()) {
        // A thread that ended on its own is joined so that a new one can start.
        if (g_mapport_thread_running) return;
        g_mapport_thread.join();
        g_mapport_interrupt.Reset();
        g_mapport_switching = false;
    }
    // A leftover trigger would end the new thread's first wait at once.
    Assert(!g_mapport_interrupt.IsTriggered());
    // Set before the thread exists; set afterwards, it could overwrite the false stored by a
    // thread that finished quickly.
    g_mapport_thread_running = true;
    g_mapport_thread = std::thread{[] {
        util::TraceThread("mapport", &ThreadMapPort);
        g_mapport_thread_running = false;
    }};
}

// Only signals and does not wait. The enabled set is emptied first so that the woken thread finds
// nothing left to try.
void InterruptMapPortLocked() EXCLUSIVE_LOCKS_REQUIRED(g_mapport_mutex)
{
    g_mapport_enabled_protocols = MapPortProtocol::NONE;
    // Without a thread, nothing would reset the trigger later, and the assertion in
    // StartThreadMapPort would fail on the next start.
    if (g_mapport_thread.joinable()) g_mapport_interrupt.Trigger();
}

// Blocks until the thread has returned, so the interrupt should come first. It is reset only after
// the join, since the thread may still need to see it.
void StopMapPortLocked() EXCLUSIVE_LOCKS_REQUIRED(g_mapport_mutex)
{
    if (g_mapport_thread.joinable()) {
        g_mapport_thread.join();
        g_mapport_interrupt.Reset();
        g_mapport_switching = false;
    }
}

} // namespace

// Suppose PCP is running and the call is (true, false): the enabled set becomes UPNP, shares no
// bit with the current protocol, and the PCP run is interrupted so that the thread moves on to
// UPnP. Enabling PCP during a UPnP run changes nothing until that run ends.
void StartMapPort(bool use_upnp, bool use_pcp)
{
    LOCK(g_mapport_mutex);
    if (use_upnp) {
        g_mapport_enabled_protocols |= MapPortProtocol::UPNP;
    } else {
        g_mapport_enabled_protocols &= ~MapPortProtocol::UPNP;
    }
    if (use_pcp) {
        g_mapport_enabled_protocols |= MapPortProtocol::PCP;
    } else {
        g_mapport_enabled_protocols &= ~MapPortProtocol::PCP;
    }

    const MapPortProtocol current = g_mapport_current_protocol;
    const unsigned int enabled = g_mapport_enabled_protocols;
    if (current == MapPortProtocol::NONE) {
        if (enabled == MapPortProtocol::NONE) return;
        // A thread pausing between attempts keeps its pause and then tries what is enabled.
        StartThreadMapPort();
    } else if (enabled == MapPortProtocol::NONE) {
        InterruptMapPortLocked();
        StopMapPortLocked();
    } else if (enabled & current) {
        // Still allowed: the current run goes on.
    } else {
        Assert(g_mapport_thread.joinable());
        // The flag must precede the trigger, or the woken thread could take the switch for a stop
        // and leave the interrupt set.
        g_mapport_switching = true;
        g_mapport_interrupt.Trigger();
    }
}

// Tells what has been requested, not whether a mapping exists or which protocol is running.
bool IsMapPortProtocolEnabled(MapPortProtocol proto)
{
    return g_mapport_enabled_protocols & proto;
}

void InterruptMapPort()
{
    LOCK(g_mapport_mutex);
    InterruptMapPortLocked();
}

void StopMapPort()
{
    LOCK(g_mapport_mutex);
    StopMapPortLocked();
}

bool MapPortInterruptTriggeredForTest() { return g_mapport_interrupt.IsTriggered(); }

// Applies from the next gateway lookup on, even within a PCP run under way.
void SetMapPortGatewayLookup(MapPortGatewayLookup lookup)
{
    LOCK(g_mapport_seam_mutex);
    g_gateway_lookup = std::move(lookup);
}

// ProcessUpnp fetches the function once at its start, so a run under way keeps the devices it has
// found.
void SetMapPortUpnpDiscover(MapPortUpnpDiscover discover)
{
    LOCK(g_mapport_seam_mutex);
    g_upnp_discover = std::move(discover);
}
