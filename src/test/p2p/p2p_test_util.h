// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_P2P_P2P_TEST_UTIL_H
#define VESSARO_TEST_P2P_P2P_TEST_UTIL_H

#include <netaddress.h>
#include <netbase.h>
#include <util/check.h>

#include <string>

/** A numeric address; a text that is none is a fault of the test. */
inline CNetAddr TestAddr(const std::string& text)
{
    return Assert(ResolveHost(text, /*allow_lookup=*/false)).value();
}

/** A numeric address with a port ("1.2.3.4:8333", "[::1]:1"). */
inline CService TestService(const std::string& text, uint16_t default_port = 9333)
{
    const auto service = ResolveService(text, default_port, /*allow_lookup=*/false);
    return Assert(service).value();
}

#endif // VESSARO_TEST_P2P_P2P_TEST_UTIL_H
