// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <zmq/zmqutil.h>

#include <logging.h>
#include <netaddress.h>
#include <netbase.h>

#include <zmq.h>

// Logs ZMQ errors and classifies endpoint addresses for the publishers. The error text comes from
// the calling thread's current ZMQ error, so call zmqError directly after the failing operation.
void zmqError(const std::string& str)
{
    LogDebug(VXLog::LogFlags::ZMQ, "Error: %s, msg: %s\n", str, zmq_strerror(zmq_errno()));
}

bool ZmqAddressIsIPv6(const std::string& zmq_address)
{
    const std::string tcp_prefix{"tcp://"};
    const size_t tcp_index{zmq_address.rfind(tcp_prefix)};
    if (tcp_index != 0) return false;
    const size_t colon_index{zmq_address.rfind(':')};
    const std::string host{colon_index != std::string::npos && colon_index >= tcp_prefix.size()
                               ? zmq_address.substr(tcp_prefix.size(), colon_index - tcp_prefix.size())
                               : zmq_address.substr(tcp_prefix.size())};
    const std::optional<CNetAddr> addr{ResolveHost(host, /*allow_lookup=*/false)};
    return addr.has_value() && addr->GetNetwork() == NET_IPV6;
}
