// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// The address-manager payload reader on untrusted bytes (a peers.dat with a correct magic): it
// either fails with a stream error or yields a consistent manager, the same through a checksummed
// and a plain stream, whose payload reads back and is written again byte for byte.

#include <addrdb.h>
#include <addrman.h>
#include <chainparams.h>
#include <netgroup.h>
#include <streams.h>
#include <util/chaintype.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SelectChainParams(ChainKind::REGTEST);
    return 0;
}

namespace {

/** The payload as a manager writes it, or nothing when reading fails. */
template <typename Read>
std::optional<std::vector<std::byte>> LoadAndWrite(const NetGroupManager& netgroupman, Read&& read)
{
    AddrMan addrman{netgroupman, /*deterministic=*/true, /*consistency_check_ratio=*/0};
    try {
        read(addrman);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    assert(addrman.CheckAddrmanForTest() == 0);
    DataStream out{};
    out << addrman;
    return std::vector<std::byte>{out.begin(), out.end()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const NetGroupManager netgroupman{{}};
    const auto input = std::as_bytes(std::span{data, size});
    // Wrapped with the magic and read through the checksummed reader, as the file loader does.
    const auto written = LoadAndWrite(netgroupman, [&](AddrMan& addrman) {
        DataStream stream{};
        const auto& magic = CurrentChainParams().MessageStart();
        stream.write(std::as_bytes(std::span{magic}));
        stream.write(input);
        ReadAddrManFromStream(addrman, stream);
    });
    // The plain stream gives the same result, and leaves what follows the payload where it was.
    const auto written_plain = LoadAndWrite(netgroupman, [&](AddrMan& addrman) {
        DataStream stream{};
        stream.write(input);
        stream >> addrman;
    });
    assert(written == written_plain);
    if (!written) return 0;

    // What a manager writes reads back into one that writes the same bytes, with nothing left.
    DataStream again{};
    again.write(*written);
    const auto rewritten = LoadAndWrite(netgroupman, [&](AddrMan& addrman) {
        again >> addrman;
        assert(again.empty());
    });
    assert(rewritten == written);
    return 0;
}
