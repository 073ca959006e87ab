// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <netaddress.h>

#include <crypto/sha256.h>
#include <crypto/sha3.h>
#include <tinyformat.h>
#include <util/strencodings.h>
#include <util/string.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

using AddrBytes = prevector<ADDR_IPV6_SIZE, uint8_t>;

// Keeps a network address as a network tag plus raw bytes and converts it to and from text, socket
// structures, the 16-byte legacy form and BIP155 ids. The tag decides how the bytes are read, so
// the two must agree, and the range checks test the tag before they look at bytes. Those checks
// feed validity, then routability, and from there the grouping and reachability answers. A service
// adds a port to an address. A subnet adds a mask and stores its base address already masked,
// which matching relies on.
template <size_t N>
bool HasPrefix(const AddrBytes& addr, const std::array<uint8_t, N>& prefix)
{
    return addr.size() >= N && std::memcmp(addr.data(), prefix.data(), N) == 0;
}

// The same test for bytes not yet stored in an address, such as the 16-byte legacy input.
template <size_t N>
bool HasPrefix(std::span<const uint8_t> addr, const std::array<uint8_t, N>& prefix)
{
    return addr.size() >= N && std::memcmp(addr.data(), prefix.data(), N) == 0;
}

/** Bytes that fit inline get a fresh inline vector, so a former 32-byte address leaves no heap block. */
AddrBytes MakeBytes(std::span<const uint8_t> bytes)
{
    return AddrBytes(bytes.begin(), bytes.end());
}

/** Appends an unsigned number in decimal. */
void AppendDecimal(std::string& text, unsigned int value)
{
    char digits[10];
    // Ten digits hold every 32-bit value, so the conversion cannot run out of room.
    text.append(digits, std::to_chars(std::begin(digits), std::end(digits), value).ptr);
}

constexpr std::string_view ONION_SUFFIX{".onion"};
constexpr std::string_view I2P_SUFFIX{".b32.i2p"};
constexpr std::string_view INTERNAL_SUFFIX{".internal"};
constexpr uint8_t TORV3_VERSION{3};
// 52 base32 characters plus the 8 of ".b32.i2p".
constexpr size_t I2P_NAME_LENGTH{60};
constexpr size_t I2P_B32_LENGTH{52};

/** Appends the group in lower-case hexadecimal without leading zeros ("%x"). */
void AppendHexGroup(std::string& text, uint16_t group)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    bool started = false;
    // Walks the four hex digits from the top. The shift == 0 test makes a zero group print as "0"
    // instead of nothing; 0x0DB8 drops its leading zero and gives "db8".
    for (int shift = 12; shift >= 0; shift -= 4) {
        const unsigned digit = (group >> shift) & 0xF;
        if (digit != 0 || started || shift == 0) {
            text += DIGITS[digit];
            started = true;
        }
    }
}

} // namespace

// SHA3-256 over the prefix, the key and the version byte, in that order, cut to two bytes. Writing
// and parsing an onion name both use it, so a change here affects both.
std::array<uint8_t, 2> OnionChecksum(std::span<const uint8_t, ADDR_TORV3_SIZE> pubkey)
{
    static constexpr std::string_view PREFIX{".onion checksum"};
    const uint8_t version = TORV3_VERSION;
    uint8_t digest[Sha3_256Hasher::OUTPUT_SIZE];
    Sha3_256Hasher{}
        .Write(std::span{reinterpret_cast<const uint8_t*>(PREFIX.data()), PREFIX.size()})
        .Write(pubkey)
        .Write(std::span{&version, 1})
        .Finalize(digest);
    return {digest[0], digest[1]};
}

// Key, checksum and version make 35 bytes, which is 280 bits or exactly 56 base32 characters, so
// no padding appears before the suffix.
std::string OnionAddressText(std::span<const uint8_t, ADDR_TORV3_SIZE> pubkey)
{
    const auto checksum = OnionChecksum(pubkey);
    uint8_t data[ADDR_TORV3_SIZE + 3];
    std::copy(pubkey.begin(), pubkey.end(), data);
    data[ADDR_TORV3_SIZE] = checksum[0];
    data[ADDR_TORV3_SIZE + 1] = checksum[1];
    data[ADDR_TORV3_SIZE + 2] = TORV3_VERSION;
    return Base32Encode(std::span<const uint8_t>{data}) + std::string{ONION_SUFFIX};
}

// Serves IPv6 and CJDNS. For 2001:db8:0:0:0:0:0:1 the zero run starts at group 2 and has length 5,
// which gives "2001:db8::1".
std::string IPv6AddressText(std::span<const uint8_t> a, uint32_t scope_id)
{
    Assert(a.size() == ADDR_IPV6_SIZE);
    uint16_t groups[8];
    for (size_t i = 0; i < 8; ++i) groups[i] = ReadBE16(a.data() + 2 * i);

    // The longest run of zero groups (the first of equal runs) becomes "::" when it spans two or more.
    size_t best_start = 0, best_len = 0;
    for (size_t i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < 8 && groups[j] == 0) ++j;
        // The strict comparison keeps the earlier of two equal runs: 1:0:0:2:3:0:0:4 becomes
        // "1::2:3:0:0:4".
        if (j - i > best_len) {
            best_start = i;
            best_len = j - i;
        }
        i = j;
    }
    // A lone zero group is printed as "0"; length 0 switches off the "::" branch below.
    if (best_len < 2) best_len = 0;

    std::string text;
    // Eight groups of four digits with seven colons take 39 characters; a percent sign and a
    // ten-digit scope take 11.
    text.reserve(39 + 11);
    for (size_t i = 0; i < 8; ++i) {
        if (best_len > 0 && i == best_start) {
            text += "::";
            // The loop's own increment covers the last group of the run: with start 2 and length
            // 5, i becomes 6 here and 7 on the next pass.
            i += best_len - 1;
            continue;
        }
        // The text after "::" already ends in a colon, so none is added there, nor before the
        // first group.
        if (!text.empty() && text.back() != ':') text += ':';
        AppendHexGroup(text, groups[i]);
    }
    if (scope_id != 0) text += tinyformat::formatString("%%%u", scope_id);
    return text;
}

CNetAddr::CNetAddr() = default;

CNetAddr::CNetAddr(const struct in_addr& ipv4Addr)
{
    m_network = NET_IPV4;
    // in_addr holds its bytes in network order, so they can be taken as they lie.
    const auto* p = reinterpret_cast<const uint8_t*>(&ipv4Addr);
    m_addr = MakeBytes(std::span{p, ADDR_IPV4_SIZE});
}

CNetAddr::CNetAddr(const struct in6_addr& ipv6Addr, uint32_t scope)
{
    // The 16 bytes may embed an IPv4 or internal address, so the resulting tag need not be
    // NET_IPV6.
    SetFromLegacyBytes(std::span{reinterpret_cast<const uint8_t*>(&ipv6Addr), sizeof(ipv6Addr)});
    m_scope_id = scope;
}

// Checks that the byte count fits the tag before taking both over. NET_UNROUTABLE and NET_MAX are
// not networks an address may be stored under, so they end in the unreachable assertion.
void CNetAddr::AssignAddress(const CNetAddr& ipIn)
{
    switch (ipIn.m_network) {
    case NET_IPV4:
        Assert(ipIn.m_addr.size() == ADDR_IPV4_SIZE);
        break;
    case NET_IPV6:
        Assert(ipIn.m_addr.size() == ADDR_IPV6_SIZE);
        break;
    case NET_ONION:
        Assert(ipIn.m_addr.size() == ADDR_TORV3_SIZE);
        break;
    case NET_I2P:
        Assert(ipIn.m_addr.size() == ADDR_I2P_SIZE);
        break;
    case NET_CJDNS:
        Assert(ipIn.m_addr.size() == ADDR_CJDNS_SIZE);
        break;
    case NET_INTERNAL:
        Assert(ipIn.m_addr.size() == ADDR_INTERNAL_SIZE);
        break;
    case NET_UNROUTABLE:
    case NET_MAX:
        ASSERT_UNREACHABLE();
    }
    m_network = ipIn.m_network;
    m_addr = ipIn.m_addr;
}

void CNetAddr::SetFromLegacyBytes(std::span<const uint8_t> ipv6)
{
    Assert(ipv6.size() == ADDR_IPV6_SIZE);
    if (HasPrefix(ipv6, IPV4_IN_IPV6_PREFIX)) {
        m_network = NET_IPV4;
        m_addr = MakeBytes(ipv6.subspan(IPV4_IN_IPV6_PREFIX.size()));
    } else if (HasPrefix(ipv6, TORV2_IN_IPV6_PREFIX)) {
        // Retired onion form: unusable.
        SetUnusable();
    } else if (HasPrefix(ipv6, INTERNAL_IN_IPV6_PREFIX)) {
        m_network = NET_INTERNAL;
        m_addr = MakeBytes(ipv6.subspan(INTERNAL_IN_IPV6_PREFIX.size()));
    } else {
        m_network = NET_IPV6;
        m_addr = MakeBytes(ipv6);
    }
}

// Leaves the address as IPv6 "::", which IsValidAddress refuses, so a rejected input still has a
// tag and size that agree.
void CNetAddr::SetUnusable()
{
    m_network = NET_IPV6;
    m_addr = AddrBytes(ADDR_IPV6_SIZE, 0x00);
}

// Works on the 16 bytes already held in m_addr. Internal addresses have no BIP155 id of their own
// and travel inside IPv6, so they are unwrapped here.
void CNetAddr::FinishIPv6FromAddrV2()
{
    if (HasPrefix(m_addr, INTERNAL_IN_IPV6_PREFIX)) {
        const std::span<const uint8_t> all{m_addr.data(), m_addr.size()};
        m_network = NET_INTERNAL;
        // MakeBytes copies the tail into a new vector before m_addr is replaced, so the span is
        // not read after the old bytes are gone.
        m_addr = MakeBytes(all.subspan(INTERNAL_IN_IPV6_PREFIX.size()));
    } else if (HasPrefix(m_addr, IPV4_IN_IPV6_PREFIX) || HasPrefix(m_addr, TORV2_IN_IPV6_PREFIX)) {
        // IPv4 has its own id and the retired onion form is refused: neither may hide inside IPv6.
        SetUnusable();
    }
}

// The address is the start of the name's SHA-256, so equal names give equal addresses. An empty
// name is refused and leaves the object unchanged.
bool CNetAddr::SetInternalFromName(const std::string& name)
{
    if (name.empty()) return false;
    uint8_t hash[32];
    Sha256Hasher{}.Write(reinterpret_cast<const unsigned char*>(name.data()), name.size()).Finalize(hash);
    m_network = NET_INTERNAL;
    m_addr = MakeBytes(std::span{hash, ADDR_INTERNAL_SIZE});
    return true;
}

// Neither parser writes to the object until all its checks have passed, so a name that fits
// neither form leaves the address as it was.
bool CNetAddr::SetFromSpecialName(const std::string& addr)
{
    if (!ContainsNoNUL(addr)) return false;
    if (SetFromOnionName(addr)) return true;
    return SetFromI2PName(addr);
}

bool CNetAddr::SetFromOnionName(std::string_view addr)
{
    // The suffix match is case-sensitive, and at least one character must come before it.
    if (addr.size() <= ONION_SUFFIX.size() || !addr.ends_with(ONION_SUFFIX)) return false;
    const auto decoded = Base32Decode(addr.substr(0, addr.size() - ONION_SUFFIX.size()));
    // Public key, checksum (2 bytes), version (1 byte).
    if (!decoded || decoded->size() != ADDR_TORV3_SIZE + 3) return false;
    const std::span<const uint8_t, ADDR_TORV3_SIZE> pubkey{decoded->data(), ADDR_TORV3_SIZE};
    if ((*decoded)[ADDR_TORV3_SIZE + 2] != TORV3_VERSION) return false;
    // The checksum is computed again from the decoded key and compared with the two bytes in the
    // name, which catches mistyped names.
    const auto checksum = OnionChecksum(pubkey);
    if (checksum[0] != (*decoded)[ADDR_TORV3_SIZE] || checksum[1] != (*decoded)[ADDR_TORV3_SIZE + 1]) return false;
    m_network = NET_ONION;
    m_addr = MakeBytes(pubkey);
    return true;
}

bool CNetAddr::SetFromI2PName(std::string_view addr)
{
    if (addr.size() != I2P_NAME_LENGTH) return false;
    // Lower-cased first, so ".B32.I2P" is accepted as well.
    if (LowercaseAscii(addr.substr(I2P_B32_LENGTH)) != I2P_SUFFIX) return false;
    // 52 characters are 260 bits; the padding completes the last group of 8 for the decoder.
    const std::string b32 = std::string{addr.substr(0, I2P_B32_LENGTH)} + "====";
    const auto decoded = Base32Decode(b32);
    if (!decoded || decoded->size() != ADDR_I2P_SIZE) return false;
    m_network = NET_I2P;
    m_addr = MakeBytes(*decoded);
    return true;
}

bool CNetAddr::IsPrivateIPv4() const
{
    return IsIPv4() && (m_addr[0] == 10 || (m_addr[0] == 192 && m_addr[1] == 168) ||
                        (m_addr[0] == 172 && m_addr[1] >= 16 && m_addr[1] <= 31));
}

bool CNetAddr::IsBenchmarkIPv4() const
{
    return IsIPv4() && m_addr[0] == 198 && (m_addr[1] == 18 || m_addr[1] == 19);
}

bool CNetAddr::IsLinkLocalIPv4() const
{
    return IsIPv4() && m_addr[0] == 169 && m_addr[1] == 254;
}

bool CNetAddr::IsSharedIPv4() const
{
    return IsIPv4() && m_addr[0] == 100 && (m_addr[1] & 0xC0) == 64;
}

bool CNetAddr::IsDocumentationIPv4() const
{
    if (!IsIPv4()) return false;
    const uint8_t a = m_addr[0], b = m_addr[1], c = m_addr[2];
    return (a == 192 && b == 0 && c == 2) || (a == 198 && b == 51 && c == 100) || (a == 203 && b == 0 && c == 113);
}

// 2001:db8::/32. IsValidAddress already refuses this range, while the IPv4 documentation ranges
// are refused only by IsPubliclyRoutable.
bool CNetAddr::IsDocumentationIPv6() const
{
    return IsIPv6() && HasPrefix(m_addr, std::array<uint8_t, 4>{0x20, 0x01, 0x0D, 0xB8});
}

// 2002::/16, with the IPv4 address in bytes 2 to 5.
bool CNetAddr::Is6to4() const
{
    return IsIPv6() && HasPrefix(m_addr, std::array<uint8_t, 2>{0x20, 0x02});
}

// 64:ff9b::/96, with the IPv4 address in the last four bytes.
bool CNetAddr::IsNat64() const
{
    return IsIPv6() && HasPrefix(m_addr, std::array<uint8_t, 12>{0x00, 0x64, 0xFF, 0x9B, 0x00, 0x00,
                                                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
}

// 2001::/32, with the IPv4 address inverted in the last four bytes.
bool CNetAddr::IsTeredo() const
{
    return IsIPv6() && HasPrefix(m_addr, std::array<uint8_t, 4>{0x20, 0x01, 0x00, 0x00});
}

// All 64 leading bits are compared, so fe80:0:0:1::1 does not match.
bool CNetAddr::IsLinkLocalIPv6() const
{
    return IsIPv6() && HasPrefix(m_addr, std::array<uint8_t, 8>{0xFE, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
}

bool CNetAddr::IsUniqueLocalIPv6() const
{
    // Dropping the lowest bit lets first bytes 0xFC and 0xFD both match. CJDNS addresses also
    // start with 0xFC but are told apart by their tag.
    return IsIPv6() && (m_addr[0] & 0xFE) == 0xFC;
}

// ::ffff:0:0:0/96. In the IPv4-mapped form, by contrast, ffff stands directly before the IPv4
// bytes, and SetFromLegacyBytes turns that form into NET_IPV4.
bool CNetAddr::IsIPv4Translated() const
{
    return IsIPv6() && HasPrefix(m_addr, std::array<uint8_t, 12>{0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                                 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00});
}

// 2001:10::/28. Only the upper half of byte 3 belongs to the prefix, so 2001:1f:: matches too.
bool CNetAddr::IsOrchid() const
{
    return IsIPv6() && m_addr[0] == 0x20 && m_addr[1] == 0x01 && m_addr[2] == 0x00 && (m_addr[3] & 0xF0) == 0x10;
}

// 2001:20::/28, which differs from IsOrchid only in the upper half of byte 3.
bool CNetAddr::IsOrchidV2() const
{
    return IsIPv6() && m_addr[0] == 0x20 && m_addr[1] == 0x01 && m_addr[2] == 0x00 && (m_addr[3] & 0xF0) == 0x20;
}

// 2001:470::/32. IsPubliclyRoutable does not consult this, so a match remains routable.
bool CNetAddr::IsInHeNetPrefix() const
{
    return IsIPv6() && HasPrefix(m_addr, std::array<uint8_t, 4>{0x20, 0x01, 0x04, 0x70});
}

bool CNetAddr::IsUnspecifiedAddress() const
{
    if (!IsIPv4() && !IsIPv6()) return false;
    return std::all_of(m_addr.begin(), m_addr.end(), [](uint8_t b) { return b == 0; });
}

bool CNetAddr::IsLocalAddress() const
{
    if (IsIPv4()) return m_addr[0] == 0 || m_addr[0] == 127;
    static constexpr std::array<uint8_t, ADDR_IPV6_SIZE> LOOPBACK{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return IsIPv6() && HasPrefix(m_addr, LOOPBACK);
}

// Private and loopback addresses still pass here; IsPubliclyRoutable is the stricter test.
bool CNetAddr::IsValidAddress() const
{
    switch (m_network) {
    case NET_IPV6:
        return !IsUnspecifiedAddress() && !IsDocumentationIPv6();
    case NET_CJDNS:
        // SetFromAddrV2 checks only the length of a CJDNS address, so a wrong first byte shows up
        // here.
        return m_addr[0] == 0xFC;
    case NET_INTERNAL:
        return false;
    case NET_IPV4: {
        const uint32_t ip = ReadBE32(m_addr.data());
        return ip != 0 && ip != 0xFFFFFFFF;
    }
    case NET_ONION:
    case NET_I2P:
        return true;
    case NET_UNROUTABLE:
    case NET_MAX:
        break;
    }
    return false;
}

bool CNetAddr::IsPubliclyRoutable() const
{
    return IsValidAddress() && !(IsPrivateIPv4() || IsBenchmarkIPv4() || IsLinkLocalIPv4() || IsLinkLocalIPv6() ||
                                 IsSharedIPv4() || IsDocumentationIPv4() || IsUniqueLocalIPv6() || IsOrchid() ||
                                 IsOrchidV2() || IsLocalAddress() || IsInternalAddress());
}

Network CNetAddr::GetEffectiveNetwork() const
{
    // Tested first because an internal address is not routable either and would otherwise be
    // reported as NET_UNROUTABLE.
    if (IsInternalAddress()) return NET_INTERNAL;
    if (!IsPubliclyRoutable()) return NET_UNROUTABLE;
    return m_network;
}

// Unlike GetEffectiveNetwork, counts addresses that carry an IPv4 address as IPv4: 2002:102:304::1
// gives NET_IPV4, not NET_IPV6.
Network CNetAddr::GetGroupingNetwork() const
{
    if (IsInternalAddress()) return NET_INTERNAL;
    if (!IsPubliclyRoutable()) return NET_UNROUTABLE;
    if (EmbedsIPv4()) return NET_IPV4;
    return m_network;
}

bool CNetAddr::EmbedsIPv4() const
{
    return (IsIPv4() && IsPubliclyRoutable()) || IsIPv4Translated() || IsNat64() || Is6to4() || IsTeredo();
}

// Only for IPv4 and the four embedding forms; any other address reaches the assertion. EmbedsIPv4
// is the matching test.
uint32_t CNetAddr::GetEmbeddedIPv4() const
{
    if (IsIPv4()) return ReadBE32(m_addr.data());
    if (IsNat64() || IsIPv4Translated()) return ReadBE32(m_addr.data() + 12);
    if (Is6to4()) return ReadBE32(m_addr.data() + 2);
    // XOR with all ones undoes the inversion: 0xFEFDFCFB gives 0x01020304, which is 1.2.3.4.
    if (IsTeredo()) return ReadBE32(m_addr.data() + 12) ^ 0xFFFFFFFF;
    ASSERT_UNREACHABLE();
}

// Scores this address as seen from `partner`; a higher value is better. For a native, routable
// IPv6 partner, native IPv6 scores 5, IPv4 scores 4 and a 6to4 address scores 3.
int CNetAddr::ReachabilityFrom(const CNetAddr& partner) const
{
    enum Reachability {
        REACH_UNREACHABLE = 0,
        REACH_DEFAULT = 1,
        REACH_TEREDO = 2,
        REACH_IPV6_WEAK = 3,
        REACH_IPV4 = 4,
        REACH_IPV6_STRONG = 5,
        REACH_PRIVATE = 6,
    };
    // Teredo is a kind of its own here, beside the stored networks.
    constexpr int KIND_TEREDO = NET_MAX;

    if (!IsPubliclyRoutable() || IsInternalAddress()) return REACH_UNREACHABLE;

    const int our_kind = IsTeredo() ? KIND_TEREDO : static_cast<int>(m_network);
    // Teredo is left out because our_kind already sets it apart.
    const bool tunnelled = Is6to4() || IsNat64() || IsIPv4Translated();

    int their_kind;
    // Tested before the stored network, which is NET_IPV6 for Teredo and would select the wrong
    // row.
    if (partner.IsTeredo()) {
        their_kind = KIND_TEREDO;
    } else if (partner.IsInternalAddress() || !partner.IsPubliclyRoutable()) {
        their_kind = NET_UNROUTABLE;
    } else {
        their_kind = partner.m_network;
    }

    switch (their_kind) {
    case NET_IPV4:
        return our_kind == NET_IPV4 ? REACH_IPV4 : REACH_DEFAULT;
    case NET_IPV6:
        switch (our_kind) {
        case KIND_TEREDO: return REACH_TEREDO;
        case NET_IPV4: return REACH_IPV4;
        case NET_IPV6: return tunnelled ? REACH_IPV6_WEAK : REACH_IPV6_STRONG;
        default: return REACH_DEFAULT;
        }
    case NET_ONION:
        switch (our_kind) {
        case NET_IPV4: return REACH_IPV4;
        case NET_ONION: return REACH_PRIVATE;
        default: return REACH_DEFAULT;
        }
    case NET_I2P:
        return our_kind == NET_I2P ? REACH_PRIVATE : REACH_DEFAULT;
    case NET_CJDNS:
        return our_kind == NET_CJDNS ? REACH_PRIVATE : REACH_DEFAULT;
    case KIND_TEREDO:
        switch (our_kind) {
        case KIND_TEREDO: return REACH_TEREDO;
        case NET_IPV6: return REACH_IPV6_WEAK;
        case NET_IPV4: return REACH_IPV4;
        default: return REACH_DEFAULT;
        }
    case NET_UNROUTABLE:
    // The scores for a Teredo partner, except that an onion address gets the top score.
    default:
        switch (our_kind) {
        case KIND_TEREDO: return REACH_TEREDO;
        case NET_IPV6: return REACH_IPV6_WEAK;
        case NET_IPV4: return REACH_IPV4;
        case NET_ONION: return REACH_PRIVATE;
        default: return REACH_DEFAULT;
        }
    }
}

// CJDNS goes through IPv6 sockets. Onion, I2P and internal addresses have no socket family and
// give AF_UNSPEC.
int CNetAddr::GetSocketFamily() const
{
    switch (m_network) {
    case NET_IPV4:
        return AF_INET;
    case NET_IPV6:
    case NET_CJDNS:
        return AF_INET6;
    default:
        return AF_UNSPEC;
    }
}

bool CNetAddr::CopyToInAddr(struct in_addr* pipv4Addr) const
{
    if (!IsIPv4()) return false;
    Assert(sizeof(*pipv4Addr) == m_addr.size());
    std::memcpy(pipv4Addr, m_addr.data(), m_addr.size());
    return true;
}

bool CNetAddr::CopyToIn6Addr(struct in6_addr* pipv6Addr) const
{
    if (!IsIPv6() && !IsCJDNS()) return false;
    Assert(sizeof(*pipv6Addr) == m_addr.size());
    std::memcpy(pipv6Addr, m_addr.data(), m_addr.size());
    return true;
}

// Internal addresses fit because their prefix lets SetFromLegacyBytes recognise them again; the
// other networks would be written as zeros.
bool CNetAddr::FitsLegacyEncoding() const
{
    return IsIPv4() || IsIPv6() || IsInternalAddress();
}

// The length depends on the network: IPv4, IPv6 and internal give 16 bytes, with IPv4 in its
// mapped form, and the others give their stored bytes.
std::vector<unsigned char> CNetAddr::GetRawBytes() const
{
    if (FitsLegacyEncoding()) {
        uint8_t arr[ADDR_IPV6_SIZE];
        WriteLegacyBytes(arr);
        return {std::begin(arr), std::end(arr)};
    }
    return {m_addr.begin(), m_addr.end()};
}

std::string CNetAddr::ToAddressString() const
{
    switch (m_network) {
    case NET_IPV4: {
        // Written directly: the RPC server names the caller's address on every call.
        std::string text;
        text.reserve(15);
        for (size_t i{0}; i < 4; ++i) {
            if (i > 0) text.push_back('.');
            AppendDecimal(text, m_addr[i]);
        }
        return text;
    }
    case NET_IPV6:
        return IPv6AddressText(std::span{m_addr.data(), m_addr.size()}, m_scope_id);
    case NET_ONION:
        return OnionAddressText(std::span<const uint8_t, ADDR_TORV3_SIZE>{m_addr.data(), ADDR_TORV3_SIZE});
    case NET_I2P:
        // Without padding, 32 bytes give 52 characters, the length SetFromI2PName expects before
        // the suffix.
        return Base32Encode(std::span<const uint8_t>{m_addr.data(), m_addr.size()}, /*pad=*/false) + std::string{I2P_SUFFIX};
    case NET_CJDNS:
        return IPv6AddressText(std::span{m_addr.data(), m_addr.size()}, 0);
    case NET_INTERNAL:
        return Base32Encode(std::span<const uint8_t>{m_addr.data(), m_addr.size()}) + std::string{INTERNAL_SUFFIX};
    case NET_UNROUTABLE:
    case NET_MAX:
        break;
    }
    ASSERT_UNREACHABLE();
}

// The scope id takes no part, so IPv6 addresses that differ only in scope are equal. operator<
// ignores it too, which keeps the two consistent.
bool operator==(const CNetAddr& a, const CNetAddr& b)
{
    return a.m_network == b.m_network && a.m_addr == b.m_addr;
}

bool operator<(const CNetAddr& a, const CNetAddr& b)
{
    if (a.m_network != b.m_network) return a.m_network < b.m_network;
    // prevector orders shorter first, then bytes as unsigned values.
    return a.m_addr < b.m_addr;
}

void CNetAddr::WriteLegacyBytes(uint8_t (&arr)[ADDR_IPV6_SIZE]) const
{
    size_t prefix_size;
    switch (m_network) {
    case NET_IPV6:
        Assert(m_addr.size() == sizeof(arr));
        std::memcpy(arr, m_addr.data(), m_addr.size());
        return;
    case NET_IPV4:
        prefix_size = IPV4_IN_IPV6_PREFIX.size();
        Assert(prefix_size + m_addr.size() == sizeof(arr));
        std::memcpy(arr, IPV4_IN_IPV6_PREFIX.data(), prefix_size);
        std::memcpy(arr + prefix_size, m_addr.data(), m_addr.size());
        return;
    case NET_INTERNAL:
        prefix_size = INTERNAL_IN_IPV6_PREFIX.size();
        Assert(prefix_size + m_addr.size() == sizeof(arr));
        std::memcpy(arr, INTERNAL_IN_IPV6_PREFIX.data(), prefix_size);
        std::memcpy(arr + prefix_size, m_addr.data(), m_addr.size());
        return;
    case NET_ONION:
    case NET_I2P:
    case NET_CJDNS:
        // These networks have no legacy form. The zeros read back as "::", which is not a valid
        // address.
        std::memset(arr, 0x0, sizeof(arr));
        return;
    case NET_UNROUTABLE:
    case NET_MAX:
        break;
    }
    ASSERT_UNREACHABLE();
}

uint8_t CNetAddr::GetAddrV2NetworkId() const
{
    switch (m_network) {
    case NET_IPV4: return ADDRV2_IPV4;
    case NET_IPV6: return ADDRV2_IPV6;
    case NET_ONION: return ADDRV2_TORV3;
    case NET_I2P: return ADDRV2_I2P;
    case NET_CJDNS: return ADDRV2_CJDNS;
    case NET_INTERNAL: // written as IPv6 by the caller
    case NET_UNROUTABLE:
    case NET_MAX:
        break;
    }
    ASSERT_UNREACHABLE();
}

// Sets only the tag; the bytes in m_addr are not touched here. A known id with a wrong length
// throws, while an unknown id returns false and leaves the tag alone.
bool CNetAddr::SetFromAddrV2(uint8_t network_id, size_t address_size)
{
    using tinyformat::formatString;
    switch (network_id) {
    case ADDRV2_IPV4:
        if (address_size != ADDR_IPV4_SIZE) {
            throw StreamFailure(formatString("BIP155 IPv4 address with length %u (should be %u)", address_size, ADDR_IPV4_SIZE));
        }
        m_network = NET_IPV4;
        return true;
    case ADDRV2_IPV6:
        if (address_size != ADDR_IPV6_SIZE) {
            throw StreamFailure(formatString("BIP155 IPv6 address with length %u (should be %u)", address_size, ADDR_IPV6_SIZE));
        }
        m_network = NET_IPV6;
        return true;
    case ADDRV2_TORV3:
        if (address_size != ADDR_TORV3_SIZE) {
            throw StreamFailure(formatString("BIP155 TORv3 address with length %u (should be %u)", address_size, ADDR_TORV3_SIZE));
        }
        m_network = NET_ONION;
        return true;
    case ADDRV2_I2P:
        if (address_size != ADDR_I2P_SIZE) {
            throw StreamFailure(formatString("BIP155 I2P address with length %u (should be %u)", address_size, ADDR_I2P_SIZE));
        }
        m_network = NET_I2P;
        return true;
    case ADDRV2_CJDNS:
        if (address_size != ADDR_CJDNS_SIZE) {
            throw StreamFailure(formatString("BIP155 CJDNS address with length %u (should be %u)", address_size, ADDR_CJDNS_SIZE));
        }
        m_network = NET_CJDNS;
        return true;
    }
    // Unknown ids, the retired onion id among them, are skipped by the reader.
    return false;
}

CService::CService() = default;

CService::CService(const CNetAddr& ip, uint16_t port) : CNetAddr{ip}, m_port{port} {}

CService::CService(const struct in_addr& ipv4Addr, uint16_t port) : CNetAddr{ipv4Addr}, m_port{port} {}

CService::CService(const struct in6_addr& ipv6Addr, uint16_t port) : CNetAddr{ipv6Addr}, m_port{port} {}

CService::CService(const struct sockaddr_in& addr) : CNetAddr{addr.sin_addr}, m_port{ntohs(addr.sin_port)}
{
    Assert(addr.sin_family == AF_INET);
}

// The scope id is kept so that ToSockAddr can write it back; a link-local address needs it to name
// the interface.
CService::CService(const struct sockaddr_in6& addr)
    : CNetAddr{addr.sin6_addr, addr.sin6_scope_id}, m_port{ntohs(addr.sin6_port)}
{
    Assert(addr.sin6_family == AF_INET6);
}

// Needs the exact structure length for the family. Null, another family or another length returns
// false and leaves the object unchanged.
bool CService::SetFromSockAddr(const struct sockaddr* paddr, socklen_t addrlen)
{
    if (paddr == nullptr) return false;
    if (paddr->sa_family == AF_INET && addrlen == sizeof(struct sockaddr_in)) {
        struct sockaddr_in sin;
        std::memcpy(&sin, paddr, sizeof(sin));
        *this = CService{sin};
        return true;
    }
    if (paddr->sa_family == AF_INET6 && addrlen == sizeof(struct sockaddr_in6)) {
        struct sockaddr_in6 sin6;
        std::memcpy(&sin6, paddr, sizeof(sin6));
        *this = CService{sin6};
        return true;
    }
    return false;
}

// `addrlen` brings in the buffer size and takes out the size written. A short buffer or a network
// without a socket form returns false with it unchanged.
bool CService::ToSockAddr(struct sockaddr* paddr, socklen_t* addrlen) const
{
    if (IsIPv4()) {
        if (*addrlen < static_cast<socklen_t>(sizeof(struct sockaddr_in))) return false;
        *addrlen = sizeof(struct sockaddr_in);
        struct sockaddr_in sin;
        // Clears the padding and the fields not set below, so no stray stack bytes reach the
        // caller.
        std::memset(&sin, 0, sizeof(sin));
        sin.sin_family = AF_INET;
        sin.sin_port = htons(m_port);
        if (!CopyToInAddr(&sin.sin_addr)) return false;
        std::memcpy(paddr, &sin, sizeof(sin));
        return true;
    }
    if (IsIPv6() || IsCJDNS()) {
        if (*addrlen < static_cast<socklen_t>(sizeof(struct sockaddr_in6))) return false;
        *addrlen = sizeof(struct sockaddr_in6);
        struct sockaddr_in6 sin6;
        std::memset(&sin6, 0, sizeof(sin6));
        sin6.sin6_family = AF_INET6;
        sin6.sin6_port = htons(m_port);
        if (!CopyToIn6Addr(&sin6.sin6_addr)) return false;
        sin6.sin6_scope_id = m_scope_id;
        std::memcpy(paddr, &sin6, sizeof(sin6));
        return true;
    }
    return false;
}

std::vector<unsigned char> CService::GetKeyBytes() const
{
    std::vector<unsigned char> key = GetRawBytes();
    // High byte first: port 8080 (0x1F90) appends 0x1F, then 0x90.
    key.push_back(static_cast<unsigned char>(m_port >> 8));
    key.push_back(static_cast<unsigned char>(m_port & 0xFF));
    return key;
}

std::string CService::ToAddressPortString() const
{
    // Brackets separate the colons of the address from the one before the port, as in
    // "[2001:db8::1]:8080".
    const bool bracketed{IsIPv6() || IsCJDNS()};
    std::string text;
    if (bracketed) text.push_back('[');
    text += ToAddressString();
    if (bracketed) text.push_back(']');
    text.push_back(':');
    AppendDecimal(text, m_port);
    return text;
}

bool operator==(const CService& a, const CService& b)
{
    return static_cast<const CNetAddr&>(a) == static_cast<const CNetAddr&>(b) && a.m_port == b.m_port;
}

bool operator<(const CService& a, const CService& b)
{
    const CNetAddr& na = a;
    const CNetAddr& nb = b;
    if (na < nb) return true;
    if (nb < na) return false;
    return a.m_port < b.m_port;
}

namespace {
/** Leading one bits of a mask byte, or -1 when the byte is not a run of leading ones. */
int NetmaskBits(uint8_t x)
{
    switch (x) {
    case 0x00: return 0;
    case 0x80: return 1;
    case 0xC0: return 2;
    case 0xE0: return 3;
    case 0xF0: return 4;
    case 0xF8: return 5;
    case 0xFC: return 6;
    case 0xFE: return 7;
    case 0xFF: return 8;
    default: return -1;
    }
}
} // namespace

// An invalid subnet contains nothing. The other constructors start from this state, so mask bytes
// they do not set are zero.
CSubNet::CSubNet() : netmask{}, valid{false} {}

CSubNet::CSubNet(const CNetAddr& addr, uint8_t mask) : CSubNet()
{
    valid = (addr.IsIPv4() && mask <= ADDR_IPV4_SIZE * 8) || (addr.IsIPv6() && mask <= ADDR_IPV6_SIZE * 8);
    if (!valid) return;
    network = addr;
    uint8_t n = mask;
    for (size_t i = 0; i < network.m_addr.size(); ++i) {
        const uint8_t bits = n < 8 ? n : 8;
        // The cast drops the bits above the byte: 4 bits give 0xFF0, cut to 0xF0, and 0 bits give
        // 0xFF00, cut to 0.
        netmask[i] = static_cast<uint8_t>(0xFF << (8 - bits));
        network.m_addr[i] &= netmask[i];
        n = static_cast<uint8_t>(n - bits);
    }
}

CSubNet::CSubNet(const CNetAddr& addr, const CNetAddr& mask) : CSubNet()
{
    valid = (addr.IsIPv4() || addr.IsIPv6()) && addr.m_network == mask.m_network;
    if (!valid) return;
    // Leading 0xFF bytes, at most one partial byte, then zero bytes.
    bool zeros_found = false;
    for (const uint8_t b : mask.m_addr) {
        const int bits = NetmaskBits(b);
        if (bits == -1 || (zeros_found && bits != 0)) {
            valid = false;
            return;
        }
        if (bits < 8) zeros_found = true;
    }
    Assert(mask.m_addr.size() <= sizeof(netmask));
    std::memcpy(netmask, mask.m_addr.data(), mask.m_addr.size());
    network = addr;
    for (size_t i = 0; i < network.m_addr.size(); ++i) network.m_addr[i] &= netmask[i];
}

// A subnet of one address. IPv4 and IPv6 get a full mask; onion, I2P and CJDNS keep the zero mask
// because Contains compares them whole. An internal address leaves the subnet invalid.
CSubNet::CSubNet(const CNetAddr& addr) : CSubNet()
{
    switch (addr.m_network) {
    case NET_IPV4:
    case NET_IPV6:
        valid = true;
        Assert(addr.m_addr.size() <= sizeof(netmask));
        std::memset(netmask, 0xFF, addr.m_addr.size());
        break;
    case NET_ONION:
    case NET_I2P:
    case NET_CJDNS:
        valid = true;
        break;
    case NET_INTERNAL:
    case NET_UNROUTABLE:
    case NET_MAX:
        return;
    }
    network = addr;
}

bool CSubNet::Contains(const CNetAddr& addr) const
{
    // An address that is not valid lies in no subnet, so even ::/0 does not contain "::".
    if (!valid || !addr.IsValidAddress() || network.m_network != addr.m_network) return false;
    switch (network.m_network) {
    case NET_IPV4:
    case NET_IPV6:
        break;
    case NET_ONION:
    case NET_I2P:
    case NET_CJDNS:
    case NET_INTERNAL:
        return addr == network;
    case NET_UNROUTABLE:
    case NET_MAX:
        return false;
    }
    Assert(network.m_addr.size() == addr.m_addr.size());
    for (size_t x = 0; x < addr.m_addr.size(); ++x) {
        if ((addr.m_addr[x] & netmask[x]) != network.m_addr[x]) return false;
    }
    return true;
}

std::string CSubNet::ToSubnetString() const
{
    std::string suffix;
    switch (network.m_network) {
    case NET_IPV4:
    case NET_IPV6: {
        unsigned int cidr = 0;
        for (size_t i = 0; i < network.m_addr.size(); ++i) {
            // After the first zero byte the rest of the mask is zero too, so counting can stop.
            if (netmask[i] == 0x00) break;
            const int bits = NetmaskBits(netmask[i]);
            // The constructors only store masks of leading ones.
            Assert(bits > 0);
            // FF FF F0 adds 8, 8 and 4, which prints as "/20".
            cidr += static_cast<unsigned int>(bits);
        }
        suffix = tinyformat::formatString("/%u", cidr);
        break;
    }
    default:
        break;
    }
    return network.ToAddressString() + suffix;
}

bool operator==(const CSubNet& a, const CSubNet& b)
{
    // The whole mask array is compared, even for IPv4; its unused tail is zero from the default
    // constructor.
    return a.valid == b.valid && a.network == b.network && std::memcmp(a.netmask, b.netmask, sizeof(a.netmask)) == 0;
}

bool operator<(const CSubNet& a, const CSubNet& b)
{
    if (a.network < b.network) return true;
    if (b.network < a.network) return false;
    return std::memcmp(a.netmask, b.netmask, sizeof(a.netmask)) < 0;
}
