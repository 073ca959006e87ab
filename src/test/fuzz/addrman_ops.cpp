// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Sequences of address-manager operations chosen by the input, with the full consistency check
// on every call (a failure stops the process).

#include <addrman.h>
#include <netgroup.h>
#include <util/time.h>

#include <cstddef>
#include <cstdint>

namespace {

class Input
{
public:
    Input(const uint8_t* data, size_t size) : m_data{data}, m_size{size} {}
    bool Empty() const { return m_pos >= m_size; }
    uint8_t Byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    uint32_t U32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
        return v;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos{0};
};

CService Service(Input& in)
{
    struct in_addr a;
    // A small address space, so that operations meet the same entries.
    const uint32_t a8 = 1u + in.Byte() % 8u;
    const uint32_t b8 = in.Byte() % 16u;
    const uint32_t d8 = in.Byte() % 4u;
    a.s_addr = htonl((a8 << 24) | (b8 << 16) | d8);
    return CService{a, static_cast<uint16_t>(9333 + in.Byte() % 2)};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const NetGroupManager netgroupman{{}};
    Input in{data, size};
    SetMockTime(1700000000);
    AddrMan addrman{netgroupman, /*deterministic=*/true, /*consistency_check_ratio=*/1};
    int64_t now = 1700000000;
    for (int steps = 0; steps < 40 && !in.Empty(); ++steps) {
        now += in.Byte();
        SetMockTime(now);
        const NodeSeconds t{std::chrono::seconds{now}};
        switch (in.Byte() % 9) {
        case 0: {
            const CService s = Service(in);
            struct in_addr src;
            const uint32_t s8 = 1u + in.Byte() % 32u;
            src.s_addr = htonl((s8 << 24) | 0x010101u);
            addrman.Add({CAddress{s, in.Byte(), t - std::chrono::seconds{in.U32() % 3000000}}}, CNetAddr{src},
                        std::chrono::seconds{in.Byte() * 60});
            break;
        }
        case 1: addrman.MarkGood(Service(in), t); break;
        case 2: addrman.RecordAttempt(Service(in), in.Byte() & 1, t); break;
        case 3: addrman.ResolveCollisions(); break;
        case 4: addrman.PickCollisionTest(); break;
        case 5: addrman.Select(in.Byte() & 1); break;
        case 6: addrman.GetAddr(in.Byte(), in.Byte(), std::nullopt, in.Byte() & 1); break;
        case 7: addrman.RecordConnected(Service(in), t); break;
        case 8: addrman.UpdateServices(Service(in), in.U32()); break;
        }
    }
    SetMockTime(0);
    return 0;
}
