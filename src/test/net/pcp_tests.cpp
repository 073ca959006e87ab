// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/pcp.h>

#include <logging.h>
#include <netbase.h>
#include <test/lib/wait_until.h>
#include <test/net/pcp_test_util.h>
#include <test/util/log_capture.h>
#include <util/sock.h>
#include <util/threadinterrupt.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

// The whole maps are compared, so a missing, extra or renamed entry in either table fails the
// test.
TEST(PortMappingNamesTest, TablesHoldTheResultCodes)
{
    // RFC 6886 section 3.5 and RFC 6887 section 7.4.
    const std::map<uint16_t, std::string> natpmp{
        {0, "SUCCESS"}, {1, "UNSUPP_VERSION"}, {2, "NOT_AUTHORIZED"},
        {3, "NETWORK_FAILURE"}, {4, "NO_RESOURCES"}, {5, "UNSUPP_OPCODE"},
    };
    // PCP keys are eight bits wide and NAT-PMP keys sixteen, matching the result field of each
    // protocol. The same number can mean different things: 4 is NO_RESOURCES in the table above
    // but UNSUPP_OPCODE here.
    const std::map<uint8_t, std::string> pcp{
        {0, "SUCCESS"}, {1, "UNSUPP_VERSION"}, {2, "NOT_AUTHORIZED"}, {3, "MALFORMED_REQUEST"},
        {4, "UNSUPP_OPCODE"}, {5, "UNSUPP_OPTION"}, {6, "MALFORMED_OPTION"}, {7, "NETWORK_FAILURE"},
        {8, "NO_RESOURCES"}, {9, "UNSUPP_PROTOCOL"}, {10, "USER_EX_QUOTA"}, {11, "CANNOT_PROVIDE_EXTERNAL"},
        {12, "ADDRESS_MISMATCH"}, {13, "EXCESSIVE_REMOTE_PEER"},
    };
    EXPECT_EQ(NATPMP_RESULT_NAMES, natpmp);
    EXPECT_EQ(PCP_RESULT_NAMES, pcp);
}

// Code 3 is looked up in both tables to show that each function uses its own.
TEST(PortMappingNamesTest, ResultTexts)
{
    EXPECT_EQ(NATPMPResultText(3), "NETWORK_FAILURE (code 3)");
    EXPECT_EQ(PCPResultText(3), "MALFORMED_REQUEST (code 3)");
    // 6 is the first code past the NAT-PMP table and 65535 the largest its type holds. Both must
    // give a text rather than fail the lookup, as must 14 and 255 for PCP.
    EXPECT_EQ(NATPMPResultText(6), "(unknown) (code 6)");
    EXPECT_EQ(NATPMPResultText(65535), "(unknown) (code 65535)");
    EXPECT_EQ(PCPResultText(14), "(unknown) (code 14)");
    EXPECT_EQ(PCPResultText(255), "(unknown) (code 255)");
    EXPECT_EQ(PCPResultText(0), "SUCCESS (code 0)");
}


/** Every test gets a fresh refusal history, the net debug lines and its own socket factory. */
class PortMappingTest : public ::testing::Test
{
protected:
    // The socket factory, the requested flag and the log category are global to the process, so
    // their state is saved here before a test changes it.
    void SetUp() override
    {
        m_saved_factory = g_create_socket;
        m_saved_requested = g_port_mapping_requested.load();
        // With the flag set, every refusal is logged as a warning. The tests that expect a
        // repeated refusal at debug level need it off.
        g_port_mapping_requested = false;
        // This must be read before the category is enabled, or TearDown could not tell whether to
        // switch it off again.
        m_net_was_enabled = GlobalLogger().IsCategoryEnabled(VXLog::NET);
        GlobalLogger().EnableCategory(VXLog::NET);
    }

    // GoogleTest runs this even after a failed ASSERT, so tests may replace the factory or set the
    // flag without restoring them.
    void TearDown() override
    {
        g_create_socket = m_saved_factory;
        g_port_mapping_requested = m_saved_requested;
        if (!m_net_was_enabled) GlobalLogger().DisableCategory(VXLog::NET);
    }

    /** Sends the sockets the requests create to the gateway, counting them. */
    void RouteTo(const FakeGateway& gateway)
    {
        // The port is copied into the factory, so the factory keeps no reference to the gateway.
        // It does hold this fixture, which is why TearDown has to put the old factory back.
        const uint16_t port{gateway.Port()};
        g_create_socket = [this, port](int domain, int type, int protocol) -> std::unique_ptr<Sock> {
            // Counted before the socket is made, so a failed creation counts as an attempt too.
            ++m_sockets_created;
            m_created_family = domain;
            std::unique_ptr<Sock> real{CreateSockOS(domain, type, protocol)};
            if (!real) return nullptr;
            // The request code addresses the gateway's well-known port, but the fake gateway
            // listens on a port of its own. The wrapper sends the traffic there and leaves the
            // port that was asked for in m_asked_port for the test to check.
            return std::make_unique<RedirectSock>(std::move(*real), port, m_asked_port);
        };
    }

    /** Counts socket creations without handing out a socket. */
    void NoSockets()
    {
        // A null socket stands for a failed creation. The count lets a test tell "tried and
        // failed" from "refused before trying".
        g_create_socket = [this](int, int, int) -> std::unique_ptr<Sock> {
            ++m_sockets_created;
            return nullptr;
        };
    }

    /** Lines holding the text at the given level marker ("[net:warning] ", "[net:debug] "). */
    static size_t Count(const std::vector<std::string>& lines, const std::string& marker, const std::string& text)
    {
        // The text must follow the marker directly, so the same message at another level is not
        // counted. A line counts once however often it holds the text.
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(marker + text) != std::string::npos;
        });
    }

    // An answered exchange ends with its answer, so the default wait per try is only a bound for a
    // gateway thread that the machine's load keeps from answering at once.
    std::variant<MappingResult, MappingError> Pcp(const CNetAddr& gateway, const CNetAddr& bind, int tries = 1,
                                                  std::chrono::milliseconds timeout = test::EVENT_DEADLINE)
    {
        // Nonce, internal port and lifetime are fixed, so tests can compare whole requests byte
        // for byte. The lifetime of 3600 seconds shows up on the wire as 00 00 0E 10.
        return PCPRequestPortMap(NONCE, gateway, bind, PORT, 3600, m_interrupt, tries, timeout);
    }

    std::variant<MappingResult, MappingError> Natpmp(const CNetAddr& gateway, int tries = 1,
                                                     std::chrono::milliseconds timeout = test::EVENT_DEADLINE)
    {
        // NAT-PMP takes no nonce and no bind address, so its answers can be matched only by opcode
        // and port.
        return NATPMPRequestPortMap(gateway, PORT, 3600, m_interrupt, tries, timeout);
    }

    static CNetAddr V4(const char* text)
    {
        in_addr a;
        // inet_pton returns 1 only for a well-formed address. EXPECT is used because ASSERT cannot
        // appear in a function that returns a value.
        EXPECT_EQ(inet_pton(AF_INET, text, &a), 1);
        return CNetAddr{a};
    }

    static CNetAddr V6(const char* text)
    {
        in6_addr a;
        EXPECT_EQ(inet_pton(AF_INET6, text, &a), 1);
        return CNetAddr{a};
    }

    // GoogleTest builds a new fixture for each test, so an interrupt triggered in one test does
    // not reach the next.
    CThreadInterrupt m_interrupt;
    std::atomic<int> m_sockets_created{0};
    std::atomic<int> m_created_family{0};
    // Holds the destination port the request code asked for, before the redirect to the fake
    // gateway.
    std::atomic<int> m_asked_port{0};

private:
    // State found by SetUp and put back by TearDown.
    SocketFactory m_saved_factory;
    bool m_saved_requested{false};
    bool m_net_was_enabled{false};
};

/** The datagram answering one PCP MAP request with success. */
std::vector<Bytes> PcpSuccess(const Bytes& request, const std::string& external, uint16_t external_port, uint32_t lifetime)
{
    // The nonce is bytes 24 to 35 of the request, right after the 24-byte header. It has to be
    // echoed, because an answer with another nonce is dropped. The request must therefore hold at
    // least 36 bytes.
    PCPMappingNonce nonce;
    std::copy(request.begin() + 24, request.begin() + 36, nonce.begin());
    return {PcpMapAnswer(0, lifetime, nonce, PORT, external_port, external)};
}

TEST_F(PortMappingTest, NatpmpMapsPort)
{
    FakeGateway gw{AF_INET, [](const Bytes& req, size_t) -> std::vector<Bytes> {
        // The two requests are told apart by length: the address request has 2 bytes, the mapping
        // request 12.
        if (req.size() == 2) return {NatpmpExternalAnswer(0, "203.0.113.7")};
        return {NatpmpMapAnswer(0, PORT, 40000, 7200)};
    }};
    ASSERT_TRUE(gw.Ok());
    RouteTo(gw);
    const auto res{Natpmp(V4("127.0.0.1"))};
    ASSERT_TRUE(std::holds_alternative<MappingResult>(res));
    const MappingResult& m{std::get<MappingResult>(res)};
    EXPECT_EQ(m.version, 0);
    EXPECT_EQ(m.internal.ToAddressPortString(), "127.0.0.1:8555");
    // The gateway gave port 40000 although 8555 was suggested, so the result must carry the
    // granted port and not the wanted one.
    EXPECT_EQ(m.external.ToAddressPortString(), "203.0.113.7:40000");
    // The granted lifetime counts, not the 3600 seconds asked for.
    EXPECT_EQ(m.lifetime, 7200u);
    EXPECT_EQ(m.Describe(), "natpmp:203.0.113.7:40000 -> 127.0.0.1:8555 (for 7200s)");

    // 5351 is the port on which NAT-PMP and PCP gateways listen.
    EXPECT_EQ(m_asked_port, 5351);
    EXPECT_EQ(m_created_family, AF_INET);
    const std::vector<Bytes> requests{gw.Requests()};
    // ASSERT, because the elements are indexed next. In the mapping request 0x216B is port 8555
    // and 0x0E10 is 3600, both in network byte order.
    ASSERT_EQ(requests.size(), 2u);
    // External address request: version 0, opcode 0.
    EXPECT_EQ(requests[0], (Bytes{0, 0}));
    // TCP mapping: version 0, opcode 2, reserved, internal port, suggested external port, lifetime.
    EXPECT_EQ(requests[1], (Bytes{0, 2, 0, 0, 0x21, 0x6B, 0x21, 0x6B, 0x00, 0x00, 0x0E, 0x10}));
}

// PCP gets address, port and lifetime in a single exchange, so just one request must reach the
// gateway.
TEST_F(PortMappingTest, PcpMapsPortIPv4)
{
    FakeGateway gw{AF_INET, [](const Bytes& req, size_t) { return PcpSuccess(req, "198.51.100.9", 8555, 1800); }};
    ASSERT_TRUE(gw.Ok());
    RouteTo(gw);
    LogCapture log;
    const auto res{Pcp(V4("127.0.0.1"), V4("127.0.0.1"))};
    ASSERT_TRUE(std::holds_alternative<MappingResult>(res));
    const MappingResult& m{std::get<MappingResult>(res)};
    EXPECT_EQ(m.version, 2);
    EXPECT_EQ(m.Describe(), "pcp:198.51.100.9:8555 -> 127.0.0.1:8555 (for 1800s)");
    EXPECT_EQ(m_asked_port, 5351);
    EXPECT_TRUE(log.Contains("[net:debug] pcp: Requesting port mapping for addr 127.0.0.1 port 8555 from gateway 127.0.0.1"));
    EXPECT_TRUE(log.Contains("[net:debug] pcp: Internal address after connect: 127.0.0.1"));

    const std::vector<Bytes> requests{gw.Requests()};
    ASSERT_EQ(requests.size(), 1u);
    // The parts add up to 60 bytes: 8 of header, 16 of client address, 12 of nonce, 8 of protocol
    // and ports, and 16 of suggested external address. IPv4 addresses also take a full 16-byte
    // field.
    const Bytes expected{Concat({
        {2, 1, 0, 0, 0x00, 0x00, 0x0E, 0x10}, // version, MAP, reserved, lifetime 3600
        AddrField("127.0.0.1"),                 // client address
        Bytes(NONCE.begin(), NONCE.end()),
        {6, 0, 0, 0, 0x21, 0x6B, 0x21, 0x6B}, // TCP, reserved, internal and suggested external port
        AddrField("127.0.0.1"),               // suggested external address: the bind address
    })};
    EXPECT_EQ(requests[0], expected);
}

TEST_F(PortMappingTest, PcpFromUnspecifiedBindAddress)
{
    FakeGateway gw{AF_INET, [](const Bytes& req, size_t) { return PcpSuccess(req, "198.51.100.9", 9000, 60); }};
    ASSERT_TRUE(gw.Ok());
    RouteTo(gw);
    const auto res{Pcp(V4("127.0.0.1"), V4("0.0.0.0"))};
    ASSERT_TRUE(std::holds_alternative<MappingResult>(res));
    // The client address is the one the socket got; the suggestion stays unspecified.
    EXPECT_EQ(std::get<MappingResult>(res).internal.ToAddressPortString(), "127.0.0.1:8555");
    EXPECT_EQ(std::get<MappingResult>(res).external.ToAddressPortString(), "198.51.100.9:9000");
    const std::vector<Bytes> requests{gw.Requests()};
    ASSERT_EQ(requests.size(), 1u);
    // Bytes 8 to 23 hold the client address.
    EXPECT_EQ(Bytes(requests[0].begin() + 8, requests[0].begin() + 24), AddrField("127.0.0.1"));
    // The suggested external address starts at byte 44 and runs to the end of the request.
    EXPECT_EQ(Bytes(requests[0].begin() + 44, requests[0].end()), AddrField("0.0.0.0"));
}

TEST_F(PortMappingTest, PcpMapsPortIPv6)
{
    FakeGateway gw{AF_INET6, [](const Bytes& req, size_t) { return PcpSuccess(req, "2001:db8::5", 8555, 1200); }};
    // A machine without IPv6 loopback cannot run the fake gateway, which says nothing about the
    // code under test, so the test is skipped and not failed.
    if (!gw.Ok()) GTEST_SKIP() << "no IPv6 loopback";
    RouteTo(gw);
    const auto res{Pcp(V6("::1"), V6("::1"))};
    ASSERT_TRUE(std::holds_alternative<MappingResult>(res));
    const MappingResult& m{std::get<MappingResult>(res)};
    // IPv6 addresses are put in brackets so that the port stays readable after the colons.
    EXPECT_EQ(m.Describe(), "pcp:[2001:db8::5]:8555 -> [::1]:8555 (for 1200s)");
    EXPECT_TRUE(m.external.IsIPv6());
    // The socket family has to follow the addresses; an IPv4 socket could not reach this gateway.
    EXPECT_EQ(m_created_family, AF_INET6);
    const std::vector<Bytes> requests{gw.Requests()};
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(Bytes(requests[0].begin() + 8, requests[0].begin() + 24), AddrField("::1"));
    EXPECT_EQ(Bytes(requests[0].begin() + 44, requests[0].end()), AddrField("::1"));
}

// The PCP call does not switch protocols by itself. It reports UNSUPP_VERSION, an error of its
// own, and the caller then makes the NAT-PMP call, as this test does.
TEST_F(PortMappingTest, FallbackFromPcpToNatpmp)
{
    // A gateway that knows only NAT-PMP: any other version gets the unsupported-version answer.
    FakeGateway gw{AF_INET, [](const Bytes& req, size_t) -> std::vector<Bytes> {
        // The empty check comes first, as req[0] may not be read otherwise. A PCP request starts
        // with version 2 and so lands here, while NAT-PMP requests start with 0.
        if (req.empty() || req[0] != 0) return {NATPMP_UNSUPP_VERSION};
        if (req.size() == 2) return {NatpmpExternalAnswer(0, "192.0.2.44")};
        return {NatpmpMapAnswer(0, PORT, PORT, 3600)};
    }};
    ASSERT_TRUE(gw.Ok());
    RouteTo(gw);
    const auto pcp{Pcp(V4("127.0.0.1"), V4("0.0.0.0"))};
    ASSERT_TRUE(std::holds_alternative<MappingError>(pcp));
    EXPECT_EQ(std::get<MappingError>(pcp), MappingError::UNSUPP_VERSION);

    const auto natpmp{Natpmp(V4("127.0.0.1"))};
    ASSERT_TRUE(std::holds_alternative<MappingResult>(natpmp));
    EXPECT_EQ(std::get<MappingResult>(natpmp).Describe(), "natpmp:192.0.2.44:8555 -> 127.0.0.1:8555 (for 3600s)");
}

TEST_F(PortMappingTest, UnsupportedVersionNeedsExactForm)
{
    // Seven or nine bytes, or another result code, are not the NAT-PMP answer: they are too small
    // and dropped. The exact answer after them ends the exchange.
    FakeGateway gw{AF_INET, [](const Bytes&, size_t) -> std::vector<Bytes> {
        // This and other_code are copies, so the shared constant stays as it is for the final
        // answer.
        Bytes nine{NATPMP_UNSUPP_VERSION};
        nine.push_back(0);
        Bytes other_code{NATPMP_UNSUPP_VERSION};
        // Byte 3 is the low byte of the 16-bit result code, so the code turns from 1 into 2 while
        // the length stays right.
        other_code[3] = 2;
        // The exact answer has to come last. Sent earlier, it would end the exchange before the
        // malformed ones were read, and the count of three below would fail.
        return {Bytes(NATPMP_UNSUPP_VERSION.begin(), NATPMP_UNSUPP_VERSION.end() - 1), nine, other_code, NATPMP_UNSUPP_VERSION};
    }};
    ASSERT_TRUE(gw.Ok());
    RouteTo(gw);
    LogCapture log;
    const auto res{Pcp(V4("127.0.0.1"), V4("127.0.0.1"))};
    ASSERT_TRUE(std::holds_alternative<MappingError>(res));
    EXPECT_EQ(std::get<MappingError>(res), MappingError::UNSUPP_VERSION);
    EXPECT_EQ(Count(log.Lines(), "[net:warning] ", "pcp: Response too small"), 3u);
}

// Among these codes only NO_RESOURCES has an error of its own; the others become PROTOCOL_ERROR.
// It is 8 in PCP but 4 in NAT-PMP, so both numbers are tried with both protocols to catch a
// mixed-up table.
TEST_F(PortMappingTest, FailureResultCodes)
{
    struct Case {
        bool pcp;
        // Sixteen bits wide for NAT-PMP. The PCP cases must stay below 256, as the code is
        // narrowed to one byte for the answer.
        uint16_t code;
        MappingError error;
        const char* line;
    };
    // Code 2 is left to the two tests on repeated refusals, because its log level depends on what
    // was refused before.
    for (const Case& c : std::vector<Case>{
             {true, 8, MappingError::NO_RESOURCES, "[net:warning] pcp: Mapping failed with result NO_RESOURCES (code 8)"},
             {true, 4, MappingError::PROTOCOL_ERROR, "[net:warning] pcp: Mapping failed with result UNSUPP_OPCODE (code 4)"},
             {true, 200, MappingError::PROTOCOL_ERROR, "[net:warning] pcp: Mapping failed with result (unknown) (code 200)"},
             {false, 4, MappingError::NO_RESOURCES, "[net:warning] natpmp: Port mapping failed with result NO_RESOURCES (code 4)"},
             {false, 3, MappingError::PROTOCOL_ERROR, "[net:warning] natpmp: Port mapping failed with result NETWORK_FAILURE (code 3)"},
             {false, 8, MappingError::PROTOCOL_ERROR, "[net:warning] natpmp: Port mapping failed with result (unknown) (code 8)"},
         }) {
        // Each case starts its own gateway, which lives only for this pass of the loop. RouteTo
        // must therefore be called again each time, to aim the factory at the new port.
        FakeGateway gw{AF_INET, [&c](const Bytes& req, size_t) -> std::vector<Bytes> {
            if (c.pcp) {
                PCPMappingNonce nonce;
                std::copy(req.begin() + 24, req.begin() + 36, nonce.begin());
                return {PcpMapAnswer(static_cast<uint8_t>(c.code), 0, nonce, PORT, 0, "0.0.0.0")};
            }
            // The address request has to succeed, or the exchange would end before the mapping
            // request whose failure is tested.
            if (req.size() == 2) return {NatpmpExternalAnswer(0, "192.0.2.1")};
            return {NatpmpMapAnswer(c.code, PORT, 0, 0)};
        }};
        ASSERT_TRUE(gw.Ok());
        RouteTo(gw);
        LogCapture log;
        const auto res{c.pcp ? Pcp(V4("127.0.0.1"), V4("127.0.0.1")) : Natpmp(V4("127.0.0.1"))};
        ASSERT_TRUE(std::holds_alternative<MappingError>(res)) << c.line;
        EXPECT_EQ(std::get<MappingError>(res), c.error) << c.line;
        EXPECT_TRUE(log.Contains(c.line)) << c.line;
    }
}

TEST_F(PortMappingTest, NatpmpExternalAddressRefused)
{
    FakeGateway gw{AF_INET, [](const Bytes&, size_t) { return std::vector<Bytes>{NatpmpExternalAnswer(3, "0.0.0.0")}; }};
    ASSERT_TRUE(gw.Ok());
    RouteTo(gw);
    LogCapture log;
    const auto res{Natpmp(V4("127.0.0.1"))};
    ASSERT_TRUE(std::holds_alternative<MappingError>(res));
    EXPECT_EQ(std::get<MappingError>(res), MappingError::PROTOCOL_ERROR);
    EXPECT_TRUE(log.Contains("[net:warning] natpmp: Getting external address failed with result NETWORK_FAILURE (code 3)"));
    // One request means the failed address lookup ended the call and no mapping was asked for.
    EXPECT_EQ(gw.Requests().size(), 1u);
}

// A refusal (code 2) is a warning the first time and a debug line when it comes again. A success
// or another failure in between makes the next refusal a warning again.
TEST_F(PortMappingTest, RepeatedPcpRefusalIsLoggedOnce)
{
    // Answers by request: success, refusal, refusal, other failure, refusal.
    const std::vector<uint8_t> codes{0, 2, 2, 7, 2, 2};
    // The index counts the requests this gateway has received. Each call below makes a single try,
    // so call number n gets codes[n]; a resend would shift the rest of the sequence.
    FakeGateway gw{AF_INET, [&codes](const Bytes& req, size_t i) {
        PCPMappingNonce nonce;
        std::copy(req.begin() + 24, req.begin() + 36, nonce.begin());
        return std::vector<Bytes>{PcpMapAnswer(codes.at(i), 100, nonce, PORT, PORT, "192.0.2.1")};
    }};
    ASSERT_TRUE(gw.Ok());
    RouteTo(gw);
    const std::string refused{"pcp: Mapping failed with result NOT_AUTHORIZED (code 2)"};
    // The capture is local to the call, so the counts cover the lines of this one request only.
    const auto run = [&](size_t warnings, size_t debugs) {
        LogCapture log;
        const auto res{Pcp(V4("127.0.0.1"), V4("127.0.0.1"))};
        const std::vector<std::string> lines{log.Lines()};
        EXPECT_EQ(Count(lines, "[net:warning] ", refused), warnings);
        EXPECT_EQ(Count(lines, "[net:debug] ", refused), debugs);
        return res;
    };
    ASSERT_TRUE(std::holds_alternative<MappingResult>(run(0, 0))); // clears any earlier refusal
    // First refusal after a success: a warning.
    EXPECT_EQ(std::get<MappingError>(run(1, 0)), MappingError::PROTOCOL_ERROR);
    // Second refusal in a row: the same text, now at debug level.
    EXPECT_EQ(std::get<MappingError>(run(0, 1)), MappingError::PROTOCOL_ERROR);
    // The error value is the same as for a refusal, so only the log counts show that this was
    // another failure.
    EXPECT_EQ(std::get<MappingError>(run(0, 0)), MappingError::PROTOCOL_ERROR); // NETWORK_FAILURE resets
    EXPECT_EQ(std::get<MappingError>(run(1, 0)), MappingError::PROTOCOL_ERROR);
    // Asked for explicitly: every refusal is a warning.
    g_port_mapping_requested = true;
    // This is the second refusal in a row, which would be a debug line if the flag were off.
    EXPECT_EQ(std::get<MappingError>(run(1, 0)), MappingError::PROTOCOL_ERROR);
}

TEST_F(PortMappingTest, RepeatedNatpmpRefusalIsLoggedOnce)
{
    const std::vector<uint16_t> codes{0, 2, 2, 0, 2, 2, 2};
    // Mapping requests are counted separately because the gateway's own index also counts the
    // address request that comes before each of them. Like codes, it is declared before the
    // gateway, so it outlives the gateway that uses it.
    std::atomic<size_t> maps{0};
    FakeGateway gw{AF_INET, [&](const Bytes& req, size_t) -> std::vector<Bytes> {
        if (req.size() == 2) return {NatpmpExternalAnswer(0, "192.0.2.1")};
        // Each run takes one code. There are seven codes for the seven runs below, and at() would
        // throw on an eighth.
        return {NatpmpMapAnswer(codes.at(maps++), PORT, PORT, 100)};
    }};
    ASSERT_TRUE(gw.Ok());
    RouteTo(gw);
    const std::string refused{"natpmp: Port mapping failed with result NOT_AUTHORIZED (code 2)"};
    const auto run = [&](size_t warnings, size_t debugs) {
        LogCapture log;
        const auto res{Natpmp(V4("127.0.0.1"))};
        const std::vector<std::string> lines{log.Lines()};
        EXPECT_EQ(Count(lines, "[net:warning] ", refused), warnings);
        EXPECT_EQ(Count(lines, "[net:debug] ", refused), debugs);
        return res;
    };
    ASSERT_TRUE(std::holds_alternative<MappingResult>(run(0, 0)));
    EXPECT_EQ(std::get<MappingError>(run(1, 0)), MappingError::PROTOCOL_ERROR);
    EXPECT_EQ(std::get<MappingError>(run(0, 1)), MappingError::PROTOCOL_ERROR);
    ASSERT_TRUE(std::holds_alternative<MappingResult>(run(0, 0))); // success resets
    EXPECT_EQ(std::get<MappingError>(run(1, 0)), MappingError::PROTOCOL_ERROR);
    g_port_mapping_requested = true;
    // The run before this one was refused too, so this refusal and the next are warnings only
    // because of the flag.
    EXPECT_EQ(std::get<MappingError>(run(1, 0)), MappingError::PROTOCOL_ERROR);
    EXPECT_EQ(std::get<MappingError>(run(1, 0)), MappingError::PROTOCOL_ERROR);
}

// An answer must match in size, version, response opcode, nonce, protocol and internal port. Each
// stray below breaks one of these, and the valid answer comes last, so all of them are read first.
TEST_F(PortMappingTest, PcpIgnoresStrayDatagrams)
{
    FakeGateway gw{AF_INET, [](const Bytes& req, size_t) {
        PCPMappingNonce nonce;
        std::copy(req.begin() + 24, req.begin() + 36, nonce.begin());
        PCPMappingNonce other{nonce};
        // Flipping one bit in the last byte shows that all twelve bytes of the nonce are compared.
        other[11] ^= 1;
        Bytes wrong_version{PcpMapAnswer(0, 100, nonce, PORT, PORT, "192.0.2.1")};
        // PCP answers carry version 2.
        wrong_version[0] = 1;
        Bytes request_echo{PcpMapAnswer(0, 100, nonce, PORT, PORT, "192.0.2.1")};
        request_echo[1] = 0x01; // no response bit
        return std::vector<Bytes>{
            Bytes(59, 0),
            wrong_version,
            request_echo,
            PcpMapAnswer(0, 100, other, PORT, PORT, "192.0.2.1"),
            PcpMapAnswer(0, 100, nonce, PORT, PORT, "192.0.2.1", 17), // UDP
            PcpMapAnswer(0, 100, nonce, PORT + 1, PORT, "192.0.2.1"),
            PcpMapAnswer(0, 100, nonce, PORT, 4242, "192.0.2.77"),
        };
    }};
    ASSERT_TRUE(gw.Ok());
    RouteTo(gw);
    LogCapture log;
    // With a single try, a stray that used up the try would make the call fail. Dropped datagrams
    // must leave it waiting for the next one.
    const auto res{Pcp(V4("127.0.0.1"), V4("127.0.0.1"), 1)};
    ASSERT_TRUE(std::holds_alternative<MappingResult>(res));
    EXPECT_EQ(std::get<MappingResult>(res).external.ToAddressPortString(), "192.0.2.77:4242");
    EXPECT_EQ(gw.Requests().size(), 1u); // all within the first try
    const std::vector<std::string> lines{log.Lines()};
    EXPECT_EQ(Count(lines, "[net:warning] ", "pcp: Response too small"), 1u);
    // The wrong version and the missing response bit give the same message.
    EXPECT_EQ(Count(lines, "[net:warning] ", "pcp: Response to wrong command"), 2u);
    EXPECT_EQ(Count(lines, "[net:warning] ", "pcp: Mapping nonce mismatch"), 1u);
    // Once for the UDP answer and once for the one with internal port 8556.
    EXPECT_EQ(Count(lines, "[net:warning] ", "pcp: Response protocol or port doesn't match request"), 2u);
    // Datagrams are logged in hex before they are judged: 59 zero bytes make 118 digits.
    EXPECT_EQ(Count(lines, "[net:debug] ", "pcp: Received response of 59 bytes: " + std::string(118, '0')), 1u);
}

// The strays are sent in both exchanges, as each has its own answer size and opcode.
TEST_F(PortMappingTest, NatpmpIgnoresStrayDatagrams)
{
    FakeGateway gw{AF_INET, [](const Bytes& req, size_t) -> std::vector<Bytes> {
        if (req.size() == 2) {
            Bytes wrong_op{NatpmpExternalAnswer(0, "192.0.2.1")};
            // An answer's opcode is the request's plus 128, so 130 belongs to a mapping answer and
            // is wrong here. The mapping exchange below gets 128, the address answer's opcode, in
            // the same way.
            wrong_op[1] = 130;
            // 11 bytes is one short of an address answer, and the 15 used below one short of a
            // mapping answer.
            return {Bytes(11, 0), wrong_op, NatpmpExternalAnswer(0, "192.0.2.9")};
        }
        Bytes external_op{NatpmpMapAnswer(0, PORT, 1, 1)};
        external_op[1] = 128;
        return {Bytes(15, 0), external_op, NatpmpMapAnswer(0, PORT + 1, 1, 1), NatpmpMapAnswer(0, PORT, 5555, 99)};
    }};
    ASSERT_TRUE(gw.Ok());
    RouteTo(gw);
    LogCapture log;
    const auto res{Natpmp(V4("127.0.0.1"))};
    ASSERT_TRUE(std::holds_alternative<MappingResult>(res));
    EXPECT_EQ(std::get<MappingResult>(res).Describe(), "natpmp:192.0.2.9:5555 -> 127.0.0.1:8555 (for 99s)");
    const std::vector<std::string> lines{log.Lines()};
    // One from each exchange, as are the two wrong-command lines below. Only a mapping answer
    // carries a port, hence the single port mismatch.
    EXPECT_EQ(Count(lines, "[net:warning] ", "natpmp: Response too small"), 2u);
    EXPECT_EQ(Count(lines, "[net:warning] ", "natpmp: Response to wrong command"), 2u);
    EXPECT_EQ(Count(lines, "[net:warning] ", "natpmp: Response port doesn't match request"), 1u);
}

TEST_F(PortMappingTest, RetriesAfterTimeout)
{
    // The first request goes unanswered; every retry is answered. The first try has to time out,
    // so the tries are short; there are many, so that a gateway thread the machine's load keeps
    // from answering within one of them is still heard in a later one (the answer to any try
    // carries the same nonce).
    FakeGateway gw{AF_INET, [](const Bytes& req, size_t i) {
        // An empty list means the gateway reads the request and sends nothing.
        return i == 0 ? std::vector<Bytes>{} : PcpSuccess(req, "192.0.2.3", PORT, 30);
    }};
    ASSERT_TRUE(gw.Ok());
    RouteTo(gw);
    LogCapture log;
    // At most 100 tries of 200 ms, so about 20 seconds before the call would give up.
    const auto res{Pcp(V4("127.0.0.1"), V4("127.0.0.1"), 100, 200ms)};
    ASSERT_TRUE(std::holds_alternative<MappingResult>(res));
    EXPECT_EQ(std::get<MappingResult>(res).Describe(), "pcp:192.0.2.3:8555 -> 127.0.0.1:8555 (for 30s)");
    const std::vector<Bytes> requests{gw.Requests()};
    // A lower bound only, since a slow gateway thread can cause further retries.
    ASSERT_GE(requests.size(), 2u);
    // Retries must repeat the request exactly, nonce included. That is what lets a late answer to
    // an earlier try still be accepted.
    for (const Bytes& r : requests) EXPECT_EQ(r, requests[0]);
    EXPECT_TRUE(log.Contains("[net:debug] pcp: Timeout"));
    EXPECT_TRUE(log.Contains("[net:debug] pcp: Retrying (1)"));
    EXPECT_FALSE(log.Contains("Giving up"));
}

TEST_F(PortMappingTest, GivesUpWhenNothingAnswers)
{
    FakeGateway gw{AF_INET, [](const Bytes&, size_t) { return std::vector<Bytes>{}; }};
    ASSERT_TRUE(gw.Ok());
    RouteTo(gw);
    LogCapture log;
    const auto start{std::chrono::steady_clock::now()};
    const auto res{Natpmp(V4("127.0.0.1"), 2, 60ms)};
    // Two tries of 60 ms each must both run their full time, which makes 120 ms. There is no upper
    // bound, so a busy machine cannot fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 120ms);
    ASSERT_TRUE(std::holds_alternative<MappingError>(res));
    EXPECT_EQ(std::get<MappingError>(res), MappingError::NETWORK_ERROR);
    // The gateway thread reads the second request in its own time.
    EXPECT_TRUE(test::WaitUntil([&] { return gw.Requests().size() >= 2; }));
    // The wait above is satisfied by two or more requests; this check rules out a third.
    EXPECT_EQ(gw.Requests().size(), 2u);
    EXPECT_TRUE(log.Contains("[net:debug] natpmp: Retrying (1)"));
    EXPECT_TRUE(log.Contains("[net:debug] natpmp: Giving up after 2 tries"));
}

TEST_F(PortMappingTest, ZeroTriesSendsNothing)
{
    // The gateway answers nothing: the only datagram it should see is the two-byte probe below,
    // which is no request to answer.
    FakeGateway gw{AF_INET, [](const Bytes&, size_t) { return std::vector<Bytes>{}; }};
    ASSERT_TRUE(gw.Ok());
    RouteTo(gw);
    LogCapture log;
    // With no tries the loop never runs, and the call ends with the same error as one whose tries
    // have all timed out.
    const auto res{Pcp(V4("127.0.0.1"), V4("127.0.0.1"), 0)};
    ASSERT_TRUE(std::holds_alternative<MappingError>(res));
    EXPECT_EQ(std::get<MappingError>(res), MappingError::NETWORK_ERROR);
    EXPECT_TRUE(log.Contains("[net:debug] pcp: Giving up after 0 tries"));
    // A datagram of our own, sent after the call, is the first the gateway reads: nothing was sent before it.
    const Bytes probe{9, 9};
    gw.Deliver(probe);
    // ASSERT, because front() may not be called on an empty list.
    ASSERT_TRUE(test::WaitUntil([&] { return !gw.Requests().empty(); }));
    EXPECT_EQ(gw.Requests().front(), probe);
}

TEST_F(PortMappingTest, InterruptEndsTheExchange)
{
    FakeGateway gw{AF_INET, [](const Bytes&, size_t) { return std::vector<Bytes>{}; }};
    ASSERT_TRUE(gw.Ok());
    RouteTo(gw);
    // Triggered before the call, so no second thread is needed: the exchange must notice it
    // without waiting for an answer.
    m_interrupt.Trigger();
    LogCapture log;
    const auto start{std::chrono::steady_clock::now()};
    const auto res{Pcp(V4("127.0.0.1"), V4("127.0.0.1"), 3, test::EVENT_DEADLINE)};
    // Three tries of a full deadline each were allowed. Ending within one deadline shows that the
    // interrupt cut the wait short and also stopped the remaining tries.
    EXPECT_LT(std::chrono::steady_clock::now() - start, test::EVENT_DEADLINE);
    ASSERT_TRUE(std::holds_alternative<MappingError>(res));
    EXPECT_EQ(std::get<MappingError>(res), MappingError::NETWORK_ERROR);
    // An interrupted call ends without the message for used-up tries, although the error value is
    // the same.
    EXPECT_FALSE(log.Contains("Giving up"));
}

// Addresses that cannot work together must be turned down before a socket is created, which the
// count of zero at the end confirms.
TEST_F(PortMappingTest, AddressFamilyMismatches)
{
    NoSockets();
    // NAT-PMP works with IPv4 gateways only.
    const auto natpmp_v6{Natpmp(V6("::1"))};
    ASSERT_TRUE(std::holds_alternative<MappingError>(natpmp_v6));
    EXPECT_EQ(std::get<MappingError>(natpmp_v6), MappingError::NETWORK_ERROR);

    const auto pcp_mixed{Pcp(V6("::1"), V4("127.0.0.1"))};
    ASSERT_TRUE(std::holds_alternative<MappingError>(pcp_mixed));
    EXPECT_EQ(std::get<MappingError>(pcp_mixed), MappingError::NETWORK_ERROR);

    // An onion address is neither IPv4 nor IPv6, so no UDP socket can be bound to it.
    CNetAddr onion;
    ASSERT_TRUE(onion.SetFromSpecialName("pg6mmjiyjmcrsslvykfwnntlaru7p5svn6y2ymmju6nubxndf4pscryd.onion"));
    const auto pcp_onion{Pcp(V4("127.0.0.1"), onion)};
    ASSERT_TRUE(std::holds_alternative<MappingError>(pcp_onion));
    EXPECT_EQ(std::get<MappingError>(pcp_onion), MappingError::NETWORK_ERROR);
    EXPECT_EQ(m_sockets_created, 0);
}

TEST_F(PortMappingTest, SocketFailures)
{
    LogCapture log;
    NoSockets();
    // std::get throws if the call returned a mapping, so an unexpected success fails the test as
    // well.
    EXPECT_EQ(std::get<MappingError>(Pcp(V4("127.0.0.1"), V4("127.0.0.1"))), MappingError::NETWORK_ERROR);
    EXPECT_EQ(std::get<MappingError>(Natpmp(V4("127.0.0.1"))), MappingError::NETWORK_ERROR);
    // One attempt for each protocol: a failed creation is not tried again.
    EXPECT_EQ(m_sockets_created, 2);
    EXPECT_TRUE(log.Contains("[net:warning] pcp: Could not create UDP socket: "));
    EXPECT_TRUE(log.Contains("[net:warning] natpmp: Could not create UDP socket: "));

    // 192.0.2.1 (TEST-NET-1) is no address of this machine, so binding to it fails.
    g_create_socket = CreateSockOS;
    // The plain system factory is enough here, because the call ends at the bind and has nothing
    // to redirect.
    EXPECT_EQ(std::get<MappingError>(Pcp(V4("127.0.0.1"), V4("192.0.2.1"))), MappingError::NETWORK_ERROR);
    EXPECT_TRUE(log.Contains("[net:warning] pcp: Could not bind to address: "));
}

} // namespace
