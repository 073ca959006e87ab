// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/pcp.h>

#include <crypto/common.h>
#include <crypto/hex_base.h>
#include <logging.h>
#include <netbase.h>
#include <tinyformat.h>
#include <util/sock.h>
#include <util/time.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Asks a gateway to forward a TCP port to this machine, over NAT-PMP or PCP, both spoken in UDP
// datagrams to the same server port. Each request function opens a connected socket, reads back
// the local address the system chose, builds the request bytes and hands them to one shared
// send-and-retry loop together with a check that recognises the matching answer. The result code
// then becomes either a mapping or an error kind. The protocols share no result numbering, so each
// has its own name table and constants. One flag per protocol remembers the last refusal across
// calls, so that repeated refusals do not fill the log.
template <typename Code>
std::string ResultText(const std::map<Code, std::string>& names, Code result_code)
{
    const auto it{names.find(result_code)};
    // The two branches differ in value category, so the result is a temporary string in either
    // case; binding it to the const reference keeps it alive until the function returns.
    const std::string& name{it == names.end() ? std::string{"(unknown)"} : it->second};
    // Brace conversion to int compiles only for code types that fit without narrowing, as the
    // 8-bit and 16-bit codes do. A NAT-PMP code 4 reads "NO_RESOURCES (code 4)", an unlisted 99
    // "(unknown) (code 99)".
    return tinyformat::formatString("%s (code %d)", name, int{result_code});
}

} // namespace

// NAT-PMP codes are 16 bits wide. From 3 on they mean something else than the PCP codes below: 4
// is NO_RESOURCES here but UNSUPP_OPCODE there.
const std::map<uint16_t, std::string> NATPMP_RESULT_NAMES{
    {0, "SUCCESS"},
    {1, "UNSUPP_VERSION"},
    {2, "NOT_AUTHORIZED"},
    {3, "NETWORK_FAILURE"},
    {4, "NO_RESOURCES"},
    {5, "UNSUPP_OPCODE"},
};

const std::map<uint8_t, std::string> PCP_RESULT_NAMES{
    {0, "SUCCESS"},
    {1, "UNSUPP_VERSION"},
    {2, "NOT_AUTHORIZED"},
    {3, "MALFORMED_REQUEST"},
    {4, "UNSUPP_OPCODE"},
    {5, "UNSUPP_OPTION"},
    {6, "MALFORMED_OPTION"},
    {7, "NETWORK_FAILURE"},
    {8, "NO_RESOURCES"},
    {9, "UNSUPP_PROTOCOL"},
    {10, "USER_EX_QUOTA"},
    {11, "CANNOT_PROVIDE_EXTERNAL"},
    {12, "ADDRESS_MISMATCH"},
    {13, "EXCESSIVE_REMOTE_PEER"},
};

std::string NATPMPResultText(uint16_t result_code)
{
    return ResultText(NATPMP_RESULT_NAMES, result_code);
}

std::string PCPResultText(uint8_t result_code)
{
    return ResultText(PCP_RESULT_NAMES, result_code);
}

// While this is false, a refusal that repeats the previous one is logged at debug level only;
// while true, every refusal gives a warning.
std::atomic<bool> g_port_mapping_requested{false};

namespace {

// NAT-PMP (RFC 6886). Multi-byte fields are big-endian.
constexpr uint8_t NATPMP_VERSION{0};
constexpr uint8_t NATPMP_RESPONSE{0x80}; //!< added to the request's opcode in the answer
constexpr uint8_t NATPMP_OP_GETEXTERNAL{0x00};
constexpr uint8_t NATPMP_OP_MAP_TCP{0x02};
constexpr size_t NATPMP_GETEXTERNAL_REQUEST_SIZE{2};
constexpr size_t NATPMP_GETEXTERNAL_RESPONSE_SIZE{12};
constexpr size_t NATPMP_MAP_REQUEST_SIZE{12};
constexpr size_t NATPMP_MAP_RESPONSE_SIZE{16};
// Offsets common to every message and answer.
constexpr size_t NATPMP_HDR_VERSION_OFS{0};
constexpr size_t NATPMP_HDR_OP_OFS{1};
// Two bytes, at 2 and 3. PCP has a single result byte at 3, where the low byte of this big-endian
// field lies.
constexpr size_t NATPMP_RESPONSE_HDR_RESULT_OFS{2};
// External-address answer.
constexpr size_t NATPMP_GETEXTERNAL_RESPONSE_IP_OFS{8};
// Mapping request.
constexpr size_t NATPMP_MAP_REQUEST_INTERNAL_PORT_OFS{4};
constexpr size_t NATPMP_MAP_REQUEST_EXTERNAL_PORT_OFS{6};
// Four bytes at 8 to 11, which end the 12-byte request.
constexpr size_t NATPMP_MAP_REQUEST_LIFETIME_OFS{8};
// Mapping answer.
constexpr size_t NATPMP_MAP_RESPONSE_INTERNAL_PORT_OFS{8};
constexpr size_t NATPMP_MAP_RESPONSE_EXTERNAL_PORT_OFS{10};
// Four bytes at 12 to 15, so reading them needs the full 16-byte answer that the size check
// demands.
constexpr size_t NATPMP_MAP_RESPONSE_LIFETIME_OFS{12};
constexpr uint16_t NATPMP_RESULT_SUCCESS{0};
constexpr uint16_t NATPMP_RESULT_UNSUPP_VERSION{1};
constexpr uint16_t NATPMP_RESULT_NOT_AUTHORIZED{2};
constexpr uint16_t NATPMP_RESULT_NO_RESOURCES{4};

// PCP (RFC 6887): a 24-byte common header and the 36-byte MAP opcode body.
constexpr uint8_t PCP_VERSION{2};
constexpr uint8_t PCP_RESPONSE{0x80}; //!< the R bit of the opcode field
constexpr uint8_t PCP_OP_MAP{0x01};
constexpr uint8_t PCP_PROTOCOL_TCP{6};
constexpr size_t PCP_HDR_SIZE{24};
constexpr size_t PCP_MAP_SIZE{36};
// 24 + 36 = 60 bytes, the exact size of the request and the least accepted for a PCP answer.
constexpr size_t PCP_MAP_MESSAGE_SIZE{PCP_HDR_SIZE + PCP_MAP_SIZE};
constexpr size_t PCP_HDR_VERSION_OFS{NATPMP_HDR_VERSION_OFS};
constexpr size_t PCP_HDR_OP_OFS{NATPMP_HDR_OP_OFS};
constexpr size_t PCP_HDR_LIFETIME_OFS{4};
// The client address takes bytes 8 to 23 and so ends the 24-byte header.
constexpr size_t PCP_REQUEST_HDR_IP_OFS{8};
constexpr size_t PCP_RESPONSE_HDR_RESULT_OFS{3};
// This and the other PCP_MAP offsets count from the start of the MAP body; PCP_HDR_SIZE has to be
// added for a position in the message.
constexpr size_t PCP_MAP_NONCE_OFS{0};
constexpr size_t PCP_MAP_PROTOCOL_OFS{12};
constexpr size_t PCP_MAP_INTERNAL_PORT_OFS{16};
constexpr size_t PCP_MAP_EXTERNAL_PORT_OFS{18};
// 20 + 16 = 36, so the external address is the last field of the body.
constexpr size_t PCP_MAP_EXTERNAL_IP_OFS{20};
constexpr uint8_t PCP_RESULT_SUCCESS{0};
constexpr uint8_t PCP_RESULT_NOT_AUTHORIZED{2};
constexpr uint8_t PCP_RESULT_NO_RESOURCES{8};
/** A PCP message is never longer than this; a datagram is read whole into a buffer this size. */
constexpr size_t PCP_MAX_SIZE{1100};
/** The size of the NAT-PMP answer a NAT-PMP-only gateway gives to a PCP request. */
constexpr size_t NATPMP_UNSUPP_VERSION_RESPONSE_SIZE{8};

constexpr size_t ADDR_FIELD_SIZE{16};

/** Whether the last mapping answer of each protocol was NOT_AUTHORIZED. */
std::atomic<bool> g_natpmp_refused{false};
// Kept apart from the NAT-PMP flag, so a refusal over one protocol does not quiet the first
// refusal over the other.
std::atomic<bool> g_pcp_refused{false};

using Bytes = std::vector<uint8_t>;
using ResponseCheck = std::function<bool(std::span<const uint8_t>)>;

/** IPv6 as is, IPv4 in its IPv4-mapped form; false for other networks. */
bool WritePCPAddress(std::span<uint8_t, ADDR_FIELD_SIZE> out, const CNetAddr& addr)
{
    if (!addr.IsIPv4() && !addr.IsIPv6()) return false;
    const std::vector<unsigned char> bytes{addr.GetRawBytes()};
    // The output holds exactly 16 bytes, so any other length is refused before the copy.
    if (bytes.size() != ADDR_FIELD_SIZE) return false;
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return true;
}

/** An IPv4 address for the IPv4-mapped form, an IPv6 address without scope otherwise. */
CNetAddr ReadPCPAddress(std::span<const uint8_t, ADDR_FIELD_SIZE> in)
{
    if (std::equal(IPV4_IN_IPV6_PREFIX.begin(), IPV4_IN_IPV6_PREFIX.end(), in.begin())) {
        in_addr addr;
        // The four bytes after the prefix are the IPv4 address in network order, as in_addr stores
        // it.
        std::memcpy(&addr, in.data() + IPV4_IN_IPV6_PREFIX.size(), sizeof(addr));
        return CNetAddr{addr};
    }
    in6_addr addr;
    std::memcpy(&addr, in.data(), sizeof(addr));
    return CNetAddr{addr};
}

/**
 * Sends the request up to num_tries times and waits after each send, up to timeout_per_try, for
 * a datagram the check accepts; datagrams it rejects are dropped without using up a try.
 * Nothing when every try timed out, on a socket error or when interrupted.
 */
std::optional<Bytes> PCPSendRecv(const Sock& sock, const std::string& protocol, std::span<const uint8_t> request,
                                 int num_tries, std::chrono::milliseconds timeout_per_try,
                                 const ResponseCheck& check, CThreadInterrupt& interrupt)
{
    std::array<uint8_t, PCP_MAX_SIZE> buffer;
    // Each round sends the same bytes again, since UDP may lose the request or the answer. Three
    // tries log "Retrying (1)" and "Retrying (2)".
    for (int ntry{0}; ntry < num_tries; ++ntry) {
        if (ntry > 0) LogDebug(VXLog::NET, "%s: Retrying (%d)\n", protocol, ntry);
        const ssize_t sent{sock.SendBytes(request.data(), request.size(), 0)};
        // A datagram that went out only in part would be useless to the gateway, so it counts as a
        // failure like a send error.
        if (sent < 0 || static_cast<size_t>(sent) != request.size()) {
            LogDebug(VXLog::NET, "%s: Could not send request: %s\n", protocol, SocketErrorText(LastSocketError()));
            return std::nullopt;
        }
        // One deadline covers the whole try. Rejected datagrams lead back to the loop with the
        // remaining time, not a fresh timeout, so a stream of unrelated answers cannot prolong a
        // try.
        const auto deadline{MockableSteadyNow() + timeout_per_try};
        for (auto now{MockableSteadyNow()}; now < deadline; now = MockableSteadyNow()) {
            // Checked before each wait, so an interrupt also ends the call between rejected
            // datagrams and before the next retry's wait.
            if (interrupt.IsTriggered()) return std::nullopt;
            Sock::EventBits occurred{0};
            // Rounded up: 0.4 ms left becomes 1 ms. Rounding down would give a wait of 0 and make
            // the loop spin until the deadline.
            const auto wait{std::chrono::ceil<std::chrono::milliseconds>(deadline - now)};
            if (!sock.Wait(wait, Sock::READABLE, &occurred)) {
                LogPrintLevel(VXLog::NET, VXLog::Level::Warning, "%s: Could not wait on socket: %s\n", protocol,
                              SocketErrorText(LastSocketError()));
                return std::nullopt;
            }
            // No event within the time left: leave the inner loop so that the outer one sends
            // again.
            if (occurred == 0) {
                LogDebug(VXLog::NET, "%s: Timeout\n", protocol);
                break;
            }
            const ssize_t received{sock.ReceiveBytes(buffer.data(), buffer.size(), 0)};
            // A receive error ends the whole exchange without further tries. On a connected UDP
            // socket this can be the report that nothing listens on the gateway's port.
            if (received < 0) {
                LogDebug(VXLog::NET, "%s: Could not receive response: %s\n", protocol,
                         SocketErrorText(LastSocketError()));
                return std::nullopt;
            }
            // Limited to the bytes received; the buffer beyond them is uninitialised or left from
            // an earlier datagram.
            const std::span<const uint8_t> response{buffer.data(), static_cast<size_t>(received)};
            LogDebug(VXLog::NET, "%s: Received response of %d bytes: %s\n", protocol, received, HexStrOf(response));
            // The answer is copied because the buffer ends with this call. On rejection control
            // returns to the deadline test.
            if (check(response)) return Bytes(response.begin(), response.end());
        }
    }
    LogDebug(VXLog::NET, "%s: Giving up after %d tries\n", protocol, num_tries);
    return std::nullopt;
}

/**
 * Records whether a mapping answer was a refusal. True when it repeats the previous refusal and
 * the user did not ask for mapping explicitly: then it is worth only a debug line.
 */
bool IsRepeatedRefusal(std::atomic<bool>& refused, bool not_authorized)
{
    // Any other answer, success or a different error, clears the memory, so the next refusal is
    // reported as new.
    if (!not_authorized) {
        refused = false;
        return false;
    }
    // Without an explicit request, the first refusal sets the flag and returns false (a warning),
    // the second returns true (a debug line). After a success the sequence starts again.
    if (refused && !g_port_mapping_requested) return true;
    refused = true;
    return false;
}

/** The steps of opening the socket towards a gateway, for the failure's log line. */
enum class SocketStep { CREATE, BIND, CONNECT };

/** A connected UDP socket towards the gateway's port, or nothing (logged by log_failure). */
template <typename LogFailure>
std::unique_ptr<Sock> OpenGatewaySocket(int family, const sockaddr* bind_addr, socklen_t bind_len,
                                        const sockaddr* dest, socklen_t dest_len, LogFailure&& log_failure)
{
    std::unique_ptr<Sock> sock{g_create_socket(family, SOCK_DGRAM, IPPROTO_UDP)};
    if (!sock) {
        // The callback reads the last socket error, so it must run before anything else can change
        // that error, including the closing of the socket on return.
        log_failure(SocketStep::CREATE);
        return nullptr;
    }
    // Without a bind address the system chooses the local one when the socket is connected.
    if (bind_addr != nullptr && sock->BindTo(bind_addr, bind_len) != 0) {
        log_failure(SocketStep::BIND);
        return nullptr;
    }
    // Connecting a UDP socket sends nothing. It fixes the peer, so that datagrams from other
    // senders are not delivered, and settles the local address that the callers read back
    // afterwards.
    if (sock->ConnectTo(dest, dest_len) != 0) {
        log_failure(SocketStep::CONNECT);
        return nullptr;
    }
    return sock;
}

} // namespace

// Any version other than NAT-PMP's 0 is shown as pcp. The form is external endpoint, arrow,
// internal endpoint, then the granted lifetime in seconds.
std::string MappingResult::Describe() const
{
    return tinyformat::formatString("%s:%s -> %s (for %ds)", version == NATPMP_VERSION ? "natpmp" : "pcp",
                                    external.ToAddressPortString(), internal.ToAddressPortString(), lifetime);
}

// Makes two exchanges over one socket: the gateway's external address, then the mapping itself.
// The same port is requested on both sides, and num_tries and timeout_per_try apply to each
// exchange separately.
std::variant<MappingResult, MappingError> NATPMPRequestPortMap(const CNetAddr& gateway, uint16_t port, uint32_t lifetime,
                                                               CThreadInterrupt& interrupt, int num_tries,
                                                               std::chrono::milliseconds timeout_per_try)
{
    LogDebug(VXLog::NET, "natpmp: Requesting port mapping port %d from gateway %s\n", port, gateway.ToAddressString());

    sockaddr_storage dest_addr{};
    socklen_t dest_len{sizeof(dest_addr)};
    if (!CService{gateway, PCP_SERVER_PORT}.ToSockAddr(reinterpret_cast<sockaddr*>(&dest_addr), &dest_len)) {
        return MappingError::NETWORK_ERROR;
    }
    // NAT-PMP carries IPv4 addresses only, so an IPv6 gateway is refused before a socket is
    // opened.
    if (dest_addr.ss_family != AF_INET) return MappingError::NETWORK_ERROR;

    const auto log_failure{[](SocketStep step) {
        const std::string error{SocketErrorText(LastSocketError())};
        if (step == SocketStep::CREATE) {
            LogPrintLevel(VXLog::NET, VXLog::Level::Warning, "natpmp: Could not create UDP socket: %s\n", error);
        } else {
            LogPrintLevel(VXLog::NET, VXLog::Level::Warning, "natpmp: Could not connect to gateway: %s\n", error);
        }
    }};
    // No bind address is passed, so the BIND step cannot occur and the failure callback only tells
    // CREATE from the rest.
    const std::unique_ptr<Sock> sock{OpenGatewaySocket(AF_INET, nullptr, 0, reinterpret_cast<const sockaddr*>(&dest_addr),
                                                       dest_len, log_failure)};
    if (!sock) return MappingError::NETWORK_ERROR;

    sockaddr_storage local{};
    socklen_t local_len{sizeof(local)};
    CService local_service;
    // Must follow the connect: before it, an unbound socket has no definite local address to
    // report.
    if (sock->GetLocalName(reinterpret_cast<sockaddr*>(&local), &local_len) != 0) {
        LogPrintLevel(VXLog::NET, VXLog::Level::Warning, "natpmp: Could not get sock name: %s\n",
                      SocketErrorText(LastSocketError()));
        return MappingError::NETWORK_ERROR;
    }
    if (!local_service.SetFromSockAddr(reinterpret_cast<const sockaddr*>(&local), local_len) || !local_service.IsIPv4()) {
        return MappingError::NETWORK_ERROR;
    }
    // Keeps the address and drops the socket's own temporary port; the mapping is for the port
    // argument.
    const CNetAddr internal{local_service};

    // Ask for the external address first: the mapping answer carries only the external port.
    const Bytes external_request{NATPMP_VERSION, NATPMP_OP_GETEXTERNAL};
    static_assert(NATPMP_GETEXTERNAL_REQUEST_SIZE == 2);
    const auto external_response{PCPSendRecv(*sock, "natpmp", external_request, num_tries, timeout_per_try,
        [](std::span<const uint8_t> response) {
            // Every field read after the exchange lies within these 12 bytes, so the size check
            // has to come first.
            if (response.size() < NATPMP_GETEXTERNAL_RESPONSE_SIZE) {
                LogPrintLevel(VXLog::NET, VXLog::Level::Warning, "natpmp: Response too small\n");
                return false;
            }
            if (response[NATPMP_HDR_VERSION_OFS] != NATPMP_VERSION ||
                response[NATPMP_HDR_OP_OFS] != (NATPMP_RESPONSE | NATPMP_OP_GETEXTERNAL)) {
                LogPrintLevel(VXLog::NET, VXLog::Level::Warning, "natpmp: Response to wrong command\n");
                return false;
            }
            return true;
        },
        interrupt)};
    if (!external_response) return MappingError::NETWORK_ERROR;
    // The check accepts answers with any result code, so failure has to be told apart here before
    // the address is read.
    const uint16_t external_result{ReadBE16(external_response->data() + NATPMP_RESPONSE_HDR_RESULT_OFS)};
    if (external_result != NATPMP_RESULT_SUCCESS) {
        LogPrintLevel(VXLog::NET, VXLog::Level::Warning, "natpmp: Getting external address failed with result %s\n",
                      NATPMPResultText(external_result));
        return MappingError::PROTOCOL_ERROR;
    }
    in_addr external_ip;
    std::memcpy(&external_ip, external_response->data() + NATPMP_GETEXTERNAL_RESPONSE_IP_OFS, sizeof(external_ip));
    const CNetAddr external{external_ip};

    // Zero-filled, which also sets the reserved bytes 2 and 3 that no line below writes.
    Bytes map_request(NATPMP_MAP_REQUEST_SIZE, 0);
    map_request[NATPMP_HDR_VERSION_OFS] = NATPMP_VERSION;
    map_request[NATPMP_HDR_OP_OFS] = NATPMP_OP_MAP_TCP;
    WriteBE16(map_request.data() + NATPMP_MAP_REQUEST_INTERNAL_PORT_OFS, port);
    // Only a wish: the gateway may choose another external port, so the one in the answer is what
    // counts.
    WriteBE16(map_request.data() + NATPMP_MAP_REQUEST_EXTERNAL_PORT_OFS, port);
    WriteBE32(map_request.data() + NATPMP_MAP_REQUEST_LIFETIME_OFS, lifetime);
    const auto map_response{PCPSendRecv(*sock, "natpmp", map_request, num_tries, timeout_per_try,
        [port](std::span<const uint8_t> response) {
            if (response.size() < NATPMP_MAP_RESPONSE_SIZE) {
                LogPrintLevel(VXLog::NET, VXLog::Level::Warning, "natpmp: Response too small\n");
                return false;
            }
            // The expected opcode byte is 0x80 | 0x02 = 0x82. A late duplicate of the
            // external-address answer carries 0x80 and is dropped here while the wait goes on.
            if (response[NATPMP_HDR_VERSION_OFS] != NATPMP_VERSION ||
                response[NATPMP_HDR_OP_OFS] != (NATPMP_RESPONSE | NATPMP_OP_MAP_TCP)) {
                LogPrintLevel(VXLog::NET, VXLog::Level::Warning, "natpmp: Response to wrong command\n");
                return false;
            }
            // Rejects an answer that belongs to a mapping of a different internal port.
            if (ReadBE16(response.data() + NATPMP_MAP_RESPONSE_INTERNAL_PORT_OFS) != port) {
                LogPrintLevel(VXLog::NET, VXLog::Level::Warning, "natpmp: Response port doesn't match request\n");
                return false;
            }
            return true;
        },
        interrupt)};
    if (!map_response) return MappingError::NETWORK_ERROR;

    const uint16_t result{ReadBE16(map_response->data() + NATPMP_RESPONSE_HDR_RESULT_OFS)};
    // Called for every mapping answer, successes included, because that is what clears the
    // remembered refusal.
    if (IsRepeatedRefusal(g_natpmp_refused, result == NATPMP_RESULT_NOT_AUTHORIZED)) {
        LogDebug(VXLog::NET, "natpmp: Port mapping failed with result %s\n", NATPMPResultText(result));
        return MappingError::PROTOCOL_ERROR;
    }
    if (result == NATPMP_RESULT_SUCCESS) {
        const uint16_t external_port{ReadBE16(map_response->data() + NATPMP_MAP_RESPONSE_EXTERNAL_PORT_OFS)};
        // The gateway may grant another lifetime than requested; the result carries the granted
        // one.
        const uint32_t granted{ReadBE32(map_response->data() + NATPMP_MAP_RESPONSE_LIFETIME_OFS)};
        return MappingResult{NATPMP_VERSION, CService{internal, port}, CService{external, external_port}, granted};
    }
    // Reached by errors other than refusals, by the first refusal in a row, and by each refusal
    // while mapping was asked for explicitly.
    LogPrintLevel(VXLog::NET, VXLog::Level::Warning, "natpmp: Port mapping failed with result %s\n",
                  NATPMPResultText(result));
    // Lack of resources is singled out so that the caller can tell it from the other failures.
    return result == NATPMP_RESULT_NO_RESOURCES ? MappingError::NO_RESOURCES : MappingError::PROTOCOL_ERROR;
}

// Needs one exchange only, since a PCP answer carries the external address along with the port. It
// works for IPv4 and IPv6, and returns UNSUPP_VERSION when the gateway speaks only NAT-PMP, which
// lets the caller turn to NATPMPRequestPortMap.
std::variant<MappingResult, MappingError> PCPRequestPortMap(const PCPMappingNonce& nonce, const CNetAddr& gateway,
                                                            const CNetAddr& bind, uint16_t port, uint32_t lifetime,
                                                            CThreadInterrupt& interrupt, int num_tries,
                                                            std::chrono::milliseconds timeout_per_try)
{
    LogDebug(VXLog::NET, "pcp: Requesting port mapping for addr %s port %d from gateway %s\n", bind.ToAddressString(),
             port, gateway.ToAddressString());

    sockaddr_storage dest_addr{}, bind_addr{};
    socklen_t dest_len{sizeof(dest_addr)}, bind_len{sizeof(bind_addr)};
    if (!CService{gateway, PCP_SERVER_PORT}.ToSockAddr(reinterpret_cast<sockaddr*>(&dest_addr), &dest_len)) {
        return MappingError::NETWORK_ERROR;
    }
    // Port 0 lets the system pick a free source port; only the address is prescribed.
    if (!CService{bind, 0}.ToSockAddr(reinterpret_cast<sockaddr*>(&bind_addr), &bind_len)) {
        return MappingError::NETWORK_ERROR;
    }
    // One socket serves a single family, so gateway and bind address must agree.
    if (dest_addr.ss_family != bind_addr.ss_family) return MappingError::NETWORK_ERROR;

    const auto log_failure{[](SocketStep step) {
        const std::string error{SocketErrorText(LastSocketError())};
        if (step == SocketStep::CREATE) {
            LogPrintLevel(VXLog::NET, VXLog::Level::Warning, "pcp: Could not create UDP socket: %s\n", error);
        } else if (step == SocketStep::BIND) {
            LogPrintLevel(VXLog::NET, VXLog::Level::Warning, "pcp: Could not bind to address: %s\n", error);
        } else {
            LogPrintLevel(VXLog::NET, VXLog::Level::Warning, "pcp: Could not connect to gateway: %s\n", error);
        }
    }};
    const std::unique_ptr<Sock> sock{OpenGatewaySocket(dest_addr.ss_family, reinterpret_cast<const sockaddr*>(&bind_addr),
                                                       bind_len, reinterpret_cast<const sockaddr*>(&dest_addr), dest_len,
                                                       log_failure)};
    if (!sock) return MappingError::NETWORK_ERROR;

    sockaddr_storage local{};
    socklen_t local_len{sizeof(local)};
    // The bind address may be the unspecified one, whereas the request has to name the real source
    // address, known only after the connect.
    if (sock->GetLocalName(reinterpret_cast<sockaddr*>(&local), &local_len) != 0) {
        LogPrintLevel(VXLog::NET, VXLog::Level::Warning, "pcp: Could not get sock name: %s\n",
                      SocketErrorText(LastSocketError()));
        return MappingError::NETWORK_ERROR;
    }
    CService local_service;
    if (!local_service.SetFromSockAddr(reinterpret_cast<const sockaddr*>(&local), local_len)) {
        return MappingError::NETWORK_ERROR;
    }
    const CNetAddr internal{local_service};
    LogDebug(VXLog::NET, "pcp: Internal address after connect: %s\n", internal.ToAddressString());

    Bytes request(PCP_MAP_MESSAGE_SIZE, 0);
    request[PCP_HDR_VERSION_OFS] = PCP_VERSION;
    request[PCP_HDR_OP_OFS] = PCP_OP_MAP;
    WriteBE32(request.data() + PCP_HDR_LIFETIME_OFS, lifetime);
    // The gateway compares this field with the datagram's source address and answers
    // ADDRESS_MISMATCH when they differ, for instance behind another NAT.
    if (!WritePCPAddress(std::span{request}.subspan<PCP_REQUEST_HDR_IP_OFS, ADDR_FIELD_SIZE>(), internal)) {
        return MappingError::NETWORK_ERROR;
    }
    // From here on offsets count from the MAP body, so the nonce lands at message byte 24 and the
    // internal port at 24 + 16 = 40.
    uint8_t* const map{request.data() + PCP_HDR_SIZE};
    // The nonce ties answers to this request. The gateway also uses it to recognise the owner of
    // an existing mapping, so a renewal has to pass the same one.
    std::copy(nonce.begin(), nonce.end(), map + PCP_MAP_NONCE_OFS);
    map[PCP_MAP_PROTOCOL_OFS] = PCP_PROTOCOL_TCP;
    WriteBE16(map + PCP_MAP_INTERNAL_PORT_OFS, port);
    WriteBE16(map + PCP_MAP_EXTERNAL_PORT_OFS, port);
    // The suggested external address, at message bytes 44 to 59. An unspecified bind address
    // states no preference.
    if (!WritePCPAddress(std::span{request}.subspan<PCP_HDR_SIZE + PCP_MAP_EXTERNAL_IP_OFS, ADDR_FIELD_SIZE>(), bind)) {
        return MappingError::NETWORK_ERROR;
    }

    // Set inside the check and read after the exchange, as the accepted bytes alone do not say
    // which of the two formats they have.
    bool is_natpmp{false};
    const auto response{PCPSendRecv(*sock, "pcp", request, num_tries, timeout_per_try,
        [&](std::span<const uint8_t> r) {
            // A gateway that knows only NAT-PMP answers with its "unsupported version" datagram.
            if (r.size() == NATPMP_UNSUPP_VERSION_RESPONSE_SIZE && r[NATPMP_HDR_VERSION_OFS] == NATPMP_VERSION &&
                r[PCP_RESPONSE_HDR_RESULT_OFS] == NATPMP_RESULT_UNSUPP_VERSION) {
                // This case must be tested before the size check: the 8-byte datagram is shorter
                // than a PCP answer and would be dropped as too small. Accepting it ends the
                // retries at once.
                is_natpmp = true;
                return true;
            }
            if (r.size() < PCP_MAP_MESSAGE_SIZE) {
                LogPrintLevel(VXLog::NET, VXLog::Level::Warning, "pcp: Response too small\n");
                return false;
            }
            // The answer's opcode byte must be 0x80 | 0x01 = 0x81.
            if (r[PCP_HDR_VERSION_OFS] != PCP_VERSION || r[PCP_HDR_OP_OFS] != (PCP_RESPONSE | PCP_OP_MAP)) {
                LogPrintLevel(VXLog::NET, VXLog::Level::Warning, "pcp: Response to wrong command\n");
                return false;
            }
            // The size check above guarantees a complete body, so these reads stay inside the
            // datagram.
            const uint8_t* const rmap{r.data() + PCP_HDR_SIZE};
            if (!std::equal(nonce.begin(), nonce.end(), rmap + PCP_MAP_NONCE_OFS)) {
                LogPrintLevel(VXLog::NET, VXLog::Level::Warning, "pcp: Mapping nonce mismatch\n");
                return false;
            }
            // Together with the nonce this makes sure the answer describes the mapping that was
            // asked for.
            if (rmap[PCP_MAP_PROTOCOL_OFS] != PCP_PROTOCOL_TCP || ReadBE16(rmap + PCP_MAP_INTERNAL_PORT_OFS) != port) {
                LogPrintLevel(VXLog::NET, VXLog::Level::Warning, "pcp: Response protocol or port doesn't match request\n");
                return false;
            }
            return true;
        },
        interrupt)};
    if (!response) return MappingError::NETWORK_ERROR;
    // Has to come before the result is read: the short NAT-PMP datagram has no MAP body, and its
    // byte 3 would be taken for a PCP code.
    if (is_natpmp) return MappingError::UNSUPP_VERSION;

    const uint8_t result{(*response)[PCP_RESPONSE_HDR_RESULT_OFS]};
    if (IsRepeatedRefusal(g_pcp_refused, result == PCP_RESULT_NOT_AUTHORIZED)) {
        LogDebug(VXLog::NET, "pcp: Mapping failed with result %s\n", PCPResultText(result));
        return MappingError::PROTOCOL_ERROR;
    }
    if (result == PCP_RESULT_SUCCESS) {
        const uint8_t* const rmap{response->data() + PCP_HDR_SIZE};
        // The lifetime stands in the common header, not in the MAP body, hence the different base
        // pointer.
        const uint32_t granted{ReadBE32(response->data() + PCP_HDR_LIFETIME_OFS)};
        const uint16_t external_port{ReadBE16(rmap + PCP_MAP_EXTERNAL_PORT_OFS)};
        // An IPv4-mapped external address comes back as plain IPv4, so an IPv4 mapping is reported
        // in its usual form.
        const CNetAddr external{ReadPCPAddress(std::span{*response}.subspan<PCP_HDR_SIZE + PCP_MAP_EXTERNAL_IP_OFS, ADDR_FIELD_SIZE>())};
        return MappingResult{PCP_VERSION, CService{internal, port}, CService{external, external_port}, granted};
    }
    LogPrintLevel(VXLog::NET, VXLog::Level::Warning, "pcp: Mapping failed with result %s\n", PCPResultText(result));
    // PCP's code for this is 8, not NAT-PMP's 4; both functions translate their own code to the
    // same error value.
    return result == PCP_RESULT_NO_RESOURCES ? MappingError::NO_RESOURCES : MappingError::PROTOCOL_ERROR;
}
