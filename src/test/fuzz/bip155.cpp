// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Version 2 (BIP155) address records and address records with time and services, read from
// untrusted bytes. Whatever is accepted must encode back to bytes that read as the same value.

#include <netaddress.h>
#include <streams.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <ios>
#include <span>

namespace {

template <typename T, typename Params>
void CheckRoundTrip(const T& value, const Params& params)
{
    DataStream s;
    s << params(value);
    T back;
    s >> params(back);
    assert(s.empty());
    assert(back == value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    // The first byte chooses the record kind.
    const uint8_t mode = data[0] % 4;
    DataStream s{std::span<const uint8_t>{data + 1, size - 1}};
    try {
        while (!s.empty()) {
            switch (mode) {
            case 0: {
                CNetAddr addr;
                s >> CNetAddr::V2(addr);
                (void)addr.ToAddressString();
                CheckRoundTrip(addr, CNetAddr::V2);
                if (addr.FitsLegacyEncoding()) CheckRoundTrip(addr, CNetAddr::V1);
                break;
            }
            case 1: {
                CService service;
                s >> CNetAddr::V2(service);
                (void)service.ToAddressPortString();
                (void)service.GetKeyBytes();
                CheckRoundTrip(service, CNetAddr::V2);
                break;
            }
            case 2: {
                CAddress addr;
                s >> CAddress::V2_NETWORK(addr);
                CheckRoundTrip(addr, CAddress::V2_NETWORK);
                break;
            }
            default: {
                CAddress addr;
                s >> CAddress::V2_DISK(addr);
                CheckRoundTrip(addr, CAddress::V2_DISK);
                break;
            }
            }
        }
    } catch (const std::ios_base::failure&) {
        // Malformed records are refused with a stream failure; nothing else may escape.
    }
    return 0;
}
