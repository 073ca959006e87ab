// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Address and subnet parsing: special names (onion, I2P), the text of numeric subnets, and
// subnets built from raw address bytes and masks.

#include <netaddress.h>
#include <netbase.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace {

void CheckAddress(const CNetAddr& addr)
{
    const std::string text = addr.ToAddressString();
    assert(!text.empty());
    const std::vector<unsigned char> raw = addr.GetRawBytes();
    assert(raw.size() == 16 || raw.size() == 32);
    assert(!(addr < addr));
    (void)addr.IsPubliclyRoutable();
    (void)addr.GetGroupingNetwork();
    if (addr.EmbedsIPv4()) (void)addr.GetEmbeddedIPv4();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text{reinterpret_cast<const char*>(data), size};

    // Special names: a name that is accepted prints as a name that gives the same address.
    CNetAddr special;
    if (special.SetFromSpecialName(text)) {
        assert(special.IsTor() || special.IsI2P());
        CheckAddress(special);
        CNetAddr again;
        assert(again.SetFromSpecialName(special.ToAddressString()));
        assert(again == special);
        assert(CSubNet{special}.Contains(special));
    }

    // Subnet text: a valid subnet prints as text that parses to the same subnet.
    const CSubNet subnet = ParseSubnet(text);
    if (subnet.IsValidSubnet()) {
        const CSubNet again = ParseSubnet(subnet.ToSubnetString());
        assert(again.IsValidSubnet());
        assert(again == subnet);
    } else {
        assert(subnet == CSubNet{});
        assert(subnet.ToSubnetString() == "::/0");
    }

    // Raw bytes: a 16-byte legacy address and a prefix length, or two IPv4 addresses.
    if (size >= 17) {
        CNetAddr addr;
        addr.SetFromLegacyBytes(std::span{data, 16});
        CheckAddress(addr);
        const uint8_t prefix = data[16];
        const CSubNet by_prefix{addr, prefix};
        const bool prefix_ok = (addr.IsIPv4() && prefix <= 32) || (addr.IsIPv6() && prefix <= 128);
        assert(by_prefix.IsValidSubnet() == prefix_ok);
        if (prefix_ok) assert(by_prefix.Contains(addr) == addr.IsValidAddress());
        if (size >= 33) {
            CNetAddr mask;
            mask.SetFromLegacyBytes(std::span{data + 17, 16});
            const CSubNet by_mask{addr, mask};
            if (by_mask.IsValidSubnet()) {
                assert(by_mask.Contains(addr) == addr.IsValidAddress());
                // The mask is a prefix mask, so the prefix form gives the same subnet.
                const std::string s = by_mask.ToSubnetString();
                const size_t slash = s.rfind('/');
                assert(slash != std::string::npos);
                const CSubNet same{addr, static_cast<uint8_t>(std::stoi(s.substr(slash + 1)))};
                assert(same == by_mask);
            }
        }
        assert(!(by_prefix < by_prefix));
    }
    return 0;
}
