// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NETADDRESS_H
#define VESSARO_NETADDRESS_H

#include <crypto/common.h>
#include <prevector.h>
#include <serialize.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/time.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

/**
 * The kinds of network address. Only IPV4 to INTERNAL are ever stored in an address;
 * UNROUTABLE is a classification result and MAX the count.
 */
enum Network : uint32_t {
    NET_UNROUTABLE = 0,
    NET_IPV4,
    NET_IPV6,
    NET_ONION, //!< Tor version 3 onion services
    NET_I2P,
    NET_CJDNS,
    NET_INTERNAL, //!< placeholder for a host name where an address is required
    NET_MAX,
};

/** Leading bytes of an IPv4 address carried in the 16-byte form (::ffff:0:0/96). */
inline constexpr std::array<uint8_t, 12> IPV4_IN_IPV6_PREFIX{0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                             0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF};

/** Leading bytes of the retired 80-bit onion addresses in the 16-byte form; never accepted. */
inline constexpr std::array<uint8_t, 6> TORV2_IN_IPV6_PREFIX{0xFD, 0x87, 0xD8, 0x7E, 0xEB, 0x43};

/** Leading bytes of an internal address in the 16-byte form. */
inline constexpr std::array<uint8_t, 6> INTERNAL_IN_IPV6_PREFIX{0xFD, 0x6B, 0x88, 0xC0, 0x87, 0x24};

inline constexpr size_t ADDR_IPV4_SIZE = 4;
inline constexpr size_t ADDR_IPV6_SIZE = 16;
inline constexpr size_t ADDR_TORV3_SIZE = 32;  //!< the onion service's public key
inline constexpr size_t ADDR_I2P_SIZE = 32;    //!< the destination hash
inline constexpr size_t ADDR_CJDNS_SIZE = 16;
inline constexpr size_t ADDR_INTERNAL_SIZE = 10;

/** The most address bytes a version 2 record may announce. */
inline constexpr size_t MAX_ADDRV2_SIZE = 512;

/** Network ids of the version 2 (BIP155) address form. */
enum AddrV2NetworkId : uint8_t {
    ADDRV2_IPV4 = 1,
    ADDRV2_IPV6 = 2,
    ADDRV2_TORV2 = 3, //!< retired; read as an unknown id
    ADDRV2_TORV3 = 4,
    ADDRV2_I2P = 5,
    ADDRV2_CJDNS = 6,
};

/** The first two bytes of SHA3-256(".onion checksum" || key || 0x03), as Tor v3 names carry them. */
std::array<uint8_t, 2> OnionChecksum(std::span<const uint8_t, ADDR_TORV3_SIZE> pubkey);

/** The text of a 16-byte IPv6 address (RFC 5952 compression), with "%scope" when scope is not 0. */
std::string IPv6AddressText(std::span<const uint8_t> a, uint32_t scope_id);

/** The ".onion" name of a Tor v3 public key. */
std::string OnionAddressText(std::span<const uint8_t, ADDR_TORV3_SIZE> pubkey);

/**
 * One network address of any kind. A plain value: the bytes are owned, nothing is shared.
 * The length of m_addr always equals the length of its network.
 */
class CNetAddr
{
protected:
    /** Address bytes in network order; up to 16 bytes live inline. */
    prevector<ADDR_IPV6_SIZE, uint8_t> m_addr{ADDR_IPV6_SIZE, 0x00};
    Network m_network{NET_IPV6};
    /** IPv6 zone index; 0 is none. Part of no comparison and of no encoding. */
    uint32_t m_scope_id{0};

public:
    /** The unspecified IPv6 address ::, which is not valid: the value of an unusable address. */
    CNetAddr();
    explicit CNetAddr(const struct in_addr& ipv4Addr);
    /** Mapped IPv4 and internal forms of the 16 bytes are recognised. */
    explicit CNetAddr(const struct in6_addr& ipv6Addr, uint32_t scope = 0);

    /** Copies network and bytes of ipIn; this address keeps its own scope. */
    void AssignAddress(const CNetAddr& ipIn);

    /** Interprets the 16-byte legacy form; the scope is not touched. */
    void SetFromLegacyBytes(std::span<const uint8_t> ipv6);

    /** An internal address for a host name: the first 10 bytes of its SHA-256. False for "". */
    bool SetInternalFromName(const std::string& name);

    /** A Tor v3 ".onion" or I2P ".b32.i2p" name. False (address unchanged) otherwise. */
    bool SetFromSpecialName(const std::string& addr);
    bool SetFromOnionName(std::string_view addr);
    bool SetFromI2PName(std::string_view addr);

    Network GetNetwork() const { return m_network; }
    bool IsIPv4() const { return m_network == NET_IPV4; }
    bool IsIPv6() const { return m_network == NET_IPV6; }
    bool IsTor() const { return m_network == NET_ONION; }
    bool IsI2P() const { return m_network == NET_I2P; }
    bool IsCJDNS() const { return m_network == NET_CJDNS; }
    bool IsInternalAddress() const { return m_network == NET_INTERNAL; }

    bool IsPrivateIPv4() const;     // 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16
    bool IsBenchmarkIPv4() const;   // 198.18.0.0/15
    bool IsLinkLocalIPv4() const;   // 169.254.0.0/16
    bool IsSharedIPv4() const;      // 100.64.0.0/10
    bool IsDocumentationIPv4() const; // 192.0.2.0/24, 198.51.100.0/24, 203.0.113.0/24
    bool IsDocumentationIPv6() const; // 2001:db8::/32
    bool Is6to4() const;            // 2002::/16
    bool IsNat64() const;           // 64:ff9b::/96
    bool IsTeredo() const;          // 2001::/32
    bool IsLinkLocalIPv6() const;   // fe80::/64
    bool IsUniqueLocalIPv6() const; // fc00::/7
    bool IsIPv4Translated() const;  // ::ffff:0:0:0/96
    bool IsOrchid() const;          // 2001:10::/28
    bool IsOrchidV2() const;        // 2001:20::/28
    bool IsInHeNetPrefix() const;   // 2001:470::/32

    /** IPv4 0.0.0.0 or IPv6 :: (binds to every interface). */
    bool IsUnspecifiedAddress() const;
    /** IPv4 0.0.0.0/8 or 127.0.0.0/8, IPv6 ::1. */
    bool IsLocalAddress() const;
    bool IsValidAddress() const;
    bool IsPubliclyRoutable() const;

    Network GetEffectiveNetwork() const;
    Network GetGroupingNetwork() const;

    bool EmbedsIPv4() const;
    /** The IPv4 address inside (host order); only for addresses where EmbedsIPv4 holds. */
    uint32_t GetEmbeddedIPv4() const;

    /** How well a peer at `partner` can reach this local address (0 unreachable to 6 private network). */
    int ReachabilityFrom(const CNetAddr& partner) const;

    /** AF_INET, AF_INET6 (IPv6 and CJDNS) or AF_UNSPEC. */
    int GetSocketFamily() const;
    bool CopyToInAddr(struct in_addr* pipv4Addr) const;
    bool CopyToIn6Addr(struct in6_addr* pipv6Addr) const;

    /** Whether the 16-byte legacy form can carry the address (IPv4, IPv6, internal). */
    bool FitsLegacyEncoding() const;
    /** The legacy 16 bytes for IPv4, IPv6 and internal addresses, the plain bytes otherwise. */
    std::vector<unsigned char> GetRawBytes() const;

    std::string ToAddressString() const;

    /** Network, length and bytes; the scope takes no part. */
    friend bool operator==(const CNetAddr& a, const CNetAddr& b);
    friend bool operator<(const CNetAddr& a, const CNetAddr& b);

    /** Fills the 16-byte legacy form (zero bytes for networks that have none). */
    void WriteLegacyBytes(uint8_t (&arr)[ADDR_IPV6_SIZE]) const;

    /** The version 2 network id; not defined for internal addresses. */
    uint8_t GetAddrV2NetworkId() const;

    /**
     * Sets the network of a version 2 record announcing `address_size` bytes under `network_id`.
     * False for an unknown id (nothing changed); throws StreamFailure for a known id with another
     * length.
     */
    bool SetFromAddrV2(uint8_t network_id, size_t address_size);

    /** How an address is encoded: the fixed 16-byte legacy form or the BIP155 version 2 form. */
    enum class Encoding : uint8_t {
        Legacy = 0,
        V2 = 1,
    };
    struct SerParams {
        Encoding encoding;
        SER_PARAMS_OPFUNC
    };
    static constexpr SerParams V1{Encoding::Legacy};
    static constexpr SerParams V2{Encoding::V2};

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        if (s.template GetParams<SerParams>().encoding == Encoding::V2) {
            WriteAddrV2(s);
        } else {
            uint8_t arr[ADDR_IPV6_SIZE];
            WriteLegacyBytes(arr);
            s.write(std::as_bytes(std::span{arr}));
        }
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        if (s.template GetParams<SerParams>().encoding == Encoding::V2) {
            ReadAddrV2(s);
        } else {
            uint8_t arr[ADDR_IPV6_SIZE];
            s.read(std::as_writable_bytes(std::span{arr}));
            SetFromLegacyBytes(arr);
        }
    }

    /** Writes the version 2 form: id, compact-size length, bytes. */
    template <typename Stream>
    void WriteAddrV2(Stream& s) const
    {
        if (IsInternalAddress()) {
            // No id of its own: travels as IPv6 in its 16-byte legacy form.
            uint8_t buf[2 + ADDR_IPV6_SIZE];
            buf[0] = ADDRV2_IPV6;
            buf[1] = static_cast<uint8_t>(ADDR_IPV6_SIZE);
            uint8_t arr[ADDR_IPV6_SIZE];
            WriteLegacyBytes(arr);
            std::copy(std::begin(arr), std::end(arr), buf + 2);
            s.write(std::as_bytes(std::span{buf}));
            return;
        }
        const uint8_t id = GetAddrV2NetworkId();
        s.write(std::as_bytes(std::span{&id, 1}));
        PutCompactSize(s, m_addr.size());
        s.write(std::as_bytes(std::span{m_addr.data(), m_addr.size()}));
    }

    /**
     * Reads the version 2 form from untrusted data. Unknown network ids and IPv6 bytes that smuggle
     * IPv4 or retired onion addresses give the invalid default address; a record that is too long
     * or has the wrong length for its network throws StreamFailure.
     */
    template <typename Stream>
    void ReadAddrV2(Stream& s)
    {
        uint8_t network_id;
        s.read(std::as_writable_bytes(std::span{&network_id, 1}));
        const uint64_t address_size = ReadCompactSize(s);
        if (address_size > MAX_ADDRV2_SIZE) {
            throw StreamFailure(tinyformat::formatString("Address too long: %u > %u", address_size, MAX_ADDRV2_SIZE));
        }
        m_scope_id = 0;
        if (SetFromAddrV2(network_id, static_cast<size_t>(address_size))) {
            m_addr = decltype(m_addr)(static_cast<uint32_t>(address_size));
            s.read(std::as_writable_bytes(std::span{m_addr.data(), m_addr.size()}));
            if (m_network == NET_IPV6) FinishIPv6FromAddrV2();
        } else {
            SkipBytes(s, static_cast<size_t>(address_size));
            SetUnusable();
        }
    }

private:
    /** The default value: IPv6 ::, not valid. */
    void SetUnusable();
    /** Turns embedded internal addresses into internal ones and smuggled IPv4 or old onion into the default. */
    void FinishIPv6FromAddrV2();

    template <typename Stream>
    static void SkipBytes(Stream& s, size_t n)
    {
        if constexpr (requires { s.ignore(n); }) {
            s.ignore(n);
        } else {
            std::byte buf[256];
            while (n > 0) {
                const size_t chunk = std::min(n, sizeof(buf));
                s.read(std::span{buf, chunk});
                n -= chunk;
            }
        }
    }

    friend class CSubNet;
};

/** An address with a port. */
class CService : public CNetAddr
{
protected:
    uint16_t m_port{0}; //!< host order

public:
    CService();
    CService(const CNetAddr& ip, uint16_t port);
    CService(const struct in_addr& ipv4Addr, uint16_t port);
    CService(const struct in6_addr& ipv6Addr, uint16_t port);
    explicit CService(const struct sockaddr_in& addr);
    explicit CService(const struct sockaddr_in6& addr);

    /** Replaces address, scope and port from an IPv4 (16-byte) or IPv6 (28-byte) socket address. */
    bool SetFromSockAddr(const struct sockaddr* paddr, socklen_t addrlen);
    /** Fills a socket address for IPv4, IPv6 and CJDNS; false for other networks or a short buffer. */
    bool ToSockAddr(struct sockaddr* paddr, socklen_t* addrlen) const;

    uint16_t GetPortNumber() const { return m_port; }
    /** GetRawBytes followed by the port, high byte first. */
    std::vector<unsigned char> GetKeyBytes() const;
    std::string ToAddressPortString() const;

    friend bool operator==(const CService& a, const CService& b);
    friend bool operator<(const CService& a, const CService& b);

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        CNetAddr::Serialize(s);
        uint8_t port[2];
        WriteBE16(port, m_port);
        s.write(std::as_bytes(std::span{port}));
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        CNetAddr::Unserialize(s);
        uint8_t port[2];
        s.read(std::as_writable_bytes(std::span{port}));
        m_port = ReadBE16(port);
    }
};

/** A set of addresses: a network address and a mask. An invalid subnet contains nothing. */
class CSubNet
{
protected:
    /** The network address, bits outside the mask cleared. */
    CNetAddr network;
    /** One byte per address byte; for IPv4 only the first 4 are used. Zero for onion, I2P, CJDNS. */
    uint8_t netmask[16];
    bool valid;

public:
    /** Invalid, contains nothing. */
    CSubNet();
    /** The first `mask` bits of addr (IPv4 up to 32, IPv6 up to 128). */
    CSubNet(const CNetAddr& addr, uint8_t mask);
    /** addr under a mask of the same network made of leading one bits. */
    CSubNet(const CNetAddr& addr, const CNetAddr& mask);
    /** The single address addr (not for internal addresses). */
    explicit CSubNet(const CNetAddr& addr);

    bool Contains(const CNetAddr& addr) const;
    bool IsValidSubnet() const { return valid; }
    std::string ToSubnetString() const;

    friend bool operator==(const CSubNet& a, const CSubNet& b);
    friend bool operator<(const CSubNet& a, const CSubNet& b);
};

/**
 * An address record of the peer protocol and the address files: a service with the time it was last
 * seen and the service bits it announced.
 */
class CAddress : public CService
{
    static constexpr std::chrono::seconds TIME_INIT{100000000};

    /** On-disk records start with a format-version word. */
    static constexpr uint32_t DISK_VERSION_BASE{220000};
    static constexpr uint32_t DISK_VERSION_V2_FLAG{0x20000000};
    static constexpr uint32_t DISK_VERSION_IGNORED_BITS{0x0007FFFF};

public:
    CAddress() : CService{} {}
    CAddress(CService ipIn, uint64_t nServicesIn) : CService{ipIn}, nServices{nServicesIn} {}
    CAddress(CService ipIn, uint64_t nServicesIn, NodeSeconds time)
        : CService{ipIn}, nTime{time}, nServices{nServicesIn} {}

    enum class Format : uint8_t {
        Disk = 0,    //!< with a format-version word
        Network = 1, //!< as in the peer messages
    };
    struct SerParams : CNetAddr::SerParams {
        Format fmt;
        SER_PARAMS_OPFUNC
    };
    static constexpr SerParams V1_NETWORK{{CNetAddr::Encoding::Legacy}, Format::Network};
    static constexpr SerParams V2_NETWORK{{CNetAddr::Encoding::V2}, Format::Network};
    static constexpr SerParams V1_DISK{{CNetAddr::Encoding::Legacy}, Format::Disk};
    static constexpr SerParams V2_DISK{{CNetAddr::Encoding::V2}, Format::Disk};

    /** When the address was last seen, in whole seconds; 100000000 in a new record. */
    NodeSeconds nTime{TIME_INIT};
    /** The service bits the address announced. */
    uint64_t nServices{0};

    friend bool operator==(const CAddress& a, const CAddress& b)
    {
        return a.nTime == b.nTime && a.nServices == b.nServices && static_cast<const CService&>(a) == static_cast<const CService&>(b);
    }

    SERIALIZE_METHODS(CAddress, obj)
    {
        const SerParams& params = SER_PARAMS(SerParams);
        bool use_v2;
        if (params.fmt == Format::Disk) {
            uint32_t disk_version = DISK_VERSION_BASE;
            if (params.encoding == Encoding::V2) disk_version |= DISK_VERSION_V2_FLAG;
            READWRITE(disk_version);
            disk_version &= ~DISK_VERSION_IGNORED_BITS;
            if (disk_version == 0) {
                use_v2 = false;
            } else if (disk_version == DISK_VERSION_V2_FLAG && params.encoding == Encoding::V2) {
                use_v2 = true;
            } else {
                throw StreamFailure("Unsupported CAddress disk format version");
            }
        } else {
            Assert(params.fmt == Format::Network);
            use_v2 = params.encoding == Encoding::V2;
        }
        READWRITE(Using<ChronoFormatter<uint32_t>>(obj.nTime));
        if (use_v2) {
            // Any 64-bit value: service bits are flags, not a length.
            READWRITE(Using<CompactSizeFormatter<false>>(obj.nServices));
        } else {
            READWRITE(obj.nServices);
        }
        using ServiceRef = std::conditional_t<std::is_const_v<Type>, const CService, CService>;
        ServiceRef& service = obj;
        READWRITE(ParamsWrapper<CNetAddr::SerParams, ServiceRef>{use_v2 ? CNetAddr::V2 : CNetAddr::V1, service});
    }
};

#endif // VESSARO_NETADDRESS_H
