// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_MAPPORT_H
#define VESSARO_MAPPORT_H

#include <netaddress.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

struct UPNPDev;

/** Pause of the "mapport" thread after every protocol failed. */
inline constexpr std::chrono::seconds PORTMAP_RETRY_INTERVAL{300};
/** UPnP: interval between repeated additions of the mapping. */
inline constexpr std::chrono::seconds PORTMAP_REFRESH_INTERVAL{20 * 60};
/** PCP/NAT-PMP: lifetime asked for (twice the refresh interval). */
inline constexpr uint32_t PCP_REQUESTED_LIFETIME{2400};
/** PCP/NAT-PMP: a granted lifetime below this ends the run. */
inline constexpr uint32_t PCP_MIN_LIFETIME{30};

enum MapPortProtocol : unsigned int {
    NONE = 0x00,
    UPNP = 0x01,
    PCP = 0x02, //!< PCP with NAT-PMP fallback
};

/** Sets the protocols that may be used and starts, switches or stops the "mapport" thread. */
void StartMapPort(bool use_upnp, bool use_pcp);
bool IsMapPortProtocolEnabled(MapPortProtocol proto);
/** Clears the enabled protocols and wakes the thread so that it ends. */
void InterruptMapPort();
/** Joins the thread and makes the mapper ready to start again. */
void StopMapPort();

/** The gateway of an address family (AF_INET, AF_INET6); replaceable by tests. */
using MapPortGatewayLookup = std::function<std::optional<CNetAddr>(int family)>;
void SetMapPortGatewayLookup(MapPortGatewayLookup lookup);

/** The UPnP device search (a list the caller frees with freeUPNPDevlist); replaceable by tests,
 *  since multicast discovery cannot be faked on a loopback interface. */
using MapPortUpnpDiscover = std::function<UPNPDev*()>;
void SetMapPortUpnpDiscover(MapPortUpnpDiscover discover);

/** Whether the thread's interrupt is triggered at this moment (tests). */
bool MapPortInterruptTriggeredForTest();

#endif // VESSARO_MAPPORT_H
