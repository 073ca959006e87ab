// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The address-manager payload reader on untrusted bytes (a peers.dat with a correct magic): it
// either fails with a stream error or yields a consistent manager that writes back and reads
// again.

#include <addrdb.h>
#include <addrman.h>
#include <chainparams.h>
#include <netgroup.h>
#include <streams.h>
#include <util/chaintype.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SelectChainParams(ChainKind::REGTEST);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const NetGroupManager netgroupman{{}};
    DataStream stream{};
    const auto& magic = CurrentChainParams().MessageStart();
    stream.write(std::as_bytes(std::span{magic}));
    stream.write(std::as_bytes(std::span{data, size}));
    AddrMan addrman{netgroupman, /*deterministic=*/true, /*consistency_check_ratio=*/0};
    try {
        ReadAddrManFromStream(addrman, stream);
    } catch (const std::exception&) {
        return 0;
    }
    assert(addrman.CheckAddrmanForTest() == 0);
    DataStream out{};
    out << addrman;
    AddrMan again{netgroupman, true, 0};
    out >> again;
    assert(again.Count() == addrman.Count());
    return 0;
}
