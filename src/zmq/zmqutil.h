// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_ZMQ_ZMQUTIL_H
#define VESSARO_ZMQ_ZMQUTIL_H

#include <string>

//! Logs a ZMQ failure with the library's text for the current error (zmq debug category).
void zmqError(const std::string& str);

//! True when the endpoint is tcp:// with a numeric IPv6 host (brackets allowed); never resolves names.
bool ZmqAddressIsIPv6(const std::string& zmq_address);

#endif // VESSARO_ZMQ_ZMQUTIL_H
