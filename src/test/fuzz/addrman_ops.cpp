// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Sequences of address-manager operations chosen by the input, over IPv4, IPv6, onion and I2P
// entries. The full consistency check runs once per input, after its last operation: run on every
// call it took nearly all of the time, and the fuzzer then mostly measured the check.

#include <addrman.h>
#include <netgroup.h>
#include <test/p2p/p2p_test_util.h>
#include <util/time.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_set>
#include <vector>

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
    // A small address space, so that operations meet the same entries; most of it IPv4.
    const uint8_t net = in.Byte();
    const auto group = static_cast<uint8_t>(1u + in.Byte() % 8u);
    const auto b8 = static_cast<uint8_t>(in.Byte() % 16u);
    const auto d8 = static_cast<uint8_t>(in.Byte() % 4u);
    const auto port = static_cast<uint16_t>(9333 + in.Byte() % 2);
    switch (net % 8) {
    case 5: return CService{AddrFromV2(2, {0x2a, 0x01, 0x04, group, b8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, d8}), port};
    case 6:
    case 7: {
        std::vector<uint8_t> key(32, d8);
        key[0] = static_cast<uint8_t>(group << 4);
        key[1] = b8;
        return CService{AddrFromV2(net % 8 == 6 ? 4 : 5, key), port};
    }
    default: return CService{AddrFromV2(1, {group, b8, 0, d8}), port};
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const NetGroupManager netgroupman{{}};
    Input in{data, size};
    SetMockTime(1700000000);
    AddrMan addrman{netgroupman, /*deterministic=*/true, /*consistency_check_ratio=*/0};
    int64_t now = 1700000000;
    // Selection probes random table positions until it meets an entry: in a table of the few
    // entries an input makes, one call costs tens of thousands of probes, and more again for every
    // entry it passes over. One selection per input, at any point of it, reaches every outcome;
    // more left the fuzzer measuring the probing.
    int selections = 0;
    for (int steps = 0; steps < 40 && !in.Empty(); ++steps) {
        // Mostly seconds, now and then days: entries age into uselessness and collisions time out.
        const uint8_t dt = in.Byte();
        now += dt < 240 ? dt : int64_t{dt - 239} * 3 * 86400;
        SetMockTime(now);
        const NodeSeconds t{std::chrono::seconds{now}};
        const uint8_t op = in.Byte() % 13;
        if ((op == 5 || op == 9) && ++selections > 1) continue;
        switch (op) {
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
        case 9: {
            // A selection restricted to networks gives an address of one of them.
            std::unordered_set<Network> networks;
            const uint8_t mask = in.Byte();
            for (const Network net : {NET_IPV4, NET_IPV6, NET_ONION, NET_I2P}) {
                if (mask & (1u << net)) networks.insert(net);
            }
            const CAddress selected = addrman.Select(mask & 0x80, networks).first;
            assert(selected == CAddress{} || networks.empty() || networks.contains(selected.GetNetwork()));
            break;
        }
        case 10: {
            // An entry is located where it is listed.
            const CService s = Service(in);
            const auto where = addrman.LocateEntry(s);
            if (!where) break;
            bool listed = false;
            for (const auto& [info, pos] : addrman.ListEntries(where->in_tried)) {
                if (CService{info} == s) listed = listed || (where->in_tried ? pos == *where : pos.ref_count == where->ref_count);
            }
            assert(listed);
            break;
        }
        case 11: addrman.CountUsable(in.Byte() & 0x0f, in.Byte()); break;
        case 12: addrman.GetAddr(in.Byte(), 0, Network(in.Byte() % 5), in.Byte() & 1); break;
        }
    }
    assert(addrman.CheckAddrmanForTest() == 0);
    SetMockTime(0);
    return 0;
}
