// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <mapport.h>

#include <chainparams.h>
#include <logging.h>
#include <net.h>
#include <netbase.h>
#include <node/interface_ui.h>
#include <test/lib/scoped_chain.h>
#include <test/lib/wait_until.h>
#include <test/net/pcp_test_util.h>
#include <test/p2p/p2p_test_util.h>
#include <test/util/log_capture.h>
#include <util/chaintype.h>

#include <gtest/gtest.h>

#include <miniupnpc/upnpdev.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <future>
#include <mutex>

namespace {

/** The mapper against a fake PCP/NAT-PMP gateway on loopback, found through the gateway seam. */
class MapPortTest : public ::testing::Test
{
protected:
    const ScopedChain m_selected_chain{ChainKind::REGTEST};
    void SetUp() override
    {
        m_saved_factory = g_create_socket;
        m_net_was_enabled = GlobalLogger().IsCategoryEnabled(VXLog::NET);
        GlobalLogger().EnableCategory(VXLog::NET);
        SetMapPortGatewayLookup([](int family) -> std::optional<CNetAddr> {
            if (family != AF_INET) return std::nullopt;
            in_addr a;
            a.s_addr = htonl(INADDR_LOOPBACK);
            return CNetAddr{a};
        });
        SetMapPortUpnpDiscover([]() -> UPNPDev* { return nullptr; });
        m_conn = g_node_ui_signals.ConnectNotifyNetworkLocalChanged([this] {
            std::lock_guard lock{m_mutex};
            ++m_local_changes;
            m_cv.notify_all();
        });
    }
    void TearDown() override
    {
        StartMapPort(false, false);
        InterruptMapPort();
        StopMapPort();
        m_conn.disconnect();
        for (const auto& [addr, info] : CopyLocalAddressTable()) RemoveLocal(CService{addr, info.port});
        g_create_socket = m_saved_factory;
        if (!m_net_was_enabled) GlobalLogger().DisableCategory(VXLog::NET);
    }

    void RouteTo(const FakeGateway& gateway)
    {
        const uint16_t port{gateway.Port()};
        g_create_socket = [this, port](int domain, int type, int protocol) -> std::unique_ptr<Sock> {
            std::unique_ptr<Sock> real{CreateSockOS(domain, type, protocol)};
            if (!real) return nullptr;
            return std::make_unique<RedirectSock>(std::move(*real), port, m_asked_port);
        };
    }

    bool WaitForLocalChange()
    {
        std::unique_lock lock{m_mutex};
        return m_cv.wait_for(lock, test::EVENT_DEADLINE, [&] { return m_local_changes > 0; });
    }

    static uint16_t ListeningPort() { return GetListeningPort(); }

    /** PCP alone until a mapping is advertised, then shutdown (which wakes and joins the thread). */
    void MapWithPcpThenShutDown()
    {
        StartMapPort(/*use_upnp=*/false, /*use_pcp=*/true);
        ASSERT_TRUE(WaitForLocalChange());
        InterruptMapPort();
        StopMapPort();
    }

    /**
     * Resolved when the mapper first tries UPnP (the device search finds nothing), with whether
     * the thread's interrupt was triggered then.
     */
    std::future<bool> NoteUpnpAttempt()
    {
        m_upnp_tried = std::make_shared<std::promise<bool>>();
        m_upnp_once = std::make_shared<std::atomic<bool>>(false);
        SetMapPortUpnpDiscover([tried = m_upnp_tried, once = m_upnp_once]() -> UPNPDev* {
            if (!once->exchange(true)) tried->set_value(MapPortInterruptTriggeredForTest());
            return nullptr;
        });
        return m_upnp_tried->get_future();
    }
    std::shared_ptr<std::promise<bool>> m_upnp_tried;
    std::shared_ptr<std::atomic<bool>> m_upnp_once;

    /** A PCP success for the request, granting `lifetime` for the external address. */
    static std::vector<Bytes> PcpGrant(const Bytes& req, const std::string& external, uint32_t lifetime)
    {
        PCPMappingNonce nonce;
        std::copy(req.begin() + 24, req.begin() + 36, nonce.begin());
        return {PcpMapAnswer(0, lifetime, nonce, ListeningPort(), 40000, external)};
    }

    std::atomic<int> m_asked_port{0};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_local_changes{0};
    boost::signals2::connection m_conn;

private:
    SocketFactory m_saved_factory;
    bool m_net_was_enabled{false};
};

CNetAddr TestAddrV4() { return TestAddr("93.184.216.34"); }

} // namespace

TEST_F(MapPortTest, PcpMappingIsMadeAndAdvertised)
{
    FakeGateway gw{AF_INET, [](const Bytes& req, size_t) { return PcpGrant(req, "93.184.216.34", 2400); }};
    ASSERT_TRUE(gw.Ok());
    RouteTo(gw);
    LogCapture log;
    StartMapPort(/*use_upnp=*/false, /*use_pcp=*/true);
    EXPECT_TRUE(IsMapPortProtocolEnabled(MapPortProtocol::PCP));
    EXPECT_FALSE(IsMapPortProtocolEnabled(MapPortProtocol::UPNP));
    ASSERT_TRUE(WaitForLocalChange());
    EXPECT_EQ(LocalScoreOf(CService{TestAddrV4(), 40000}), LOCAL_SCORE_MAPPED);
    EXPECT_EQ(m_asked_port, 5351);
    // Disabling everything stops and joins the thread; enabling again starts a new one.
    StartMapPort(false, false);
    EXPECT_FALSE(IsMapPortProtocolEnabled(MapPortProtocol::PCP));
    EXPECT_TRUE(log.Contains("portmap: Added mapping pcp:93.184.216.34:40000"));
    RemoveLocal(CService{TestAddrV4(), 40000});
    {
        std::lock_guard lock{m_mutex};
        m_local_changes = 0;
    }
    StartMapPort(false, true);
    ASSERT_TRUE(WaitForLocalChange());
    StartMapPort(false, false);
}

TEST_F(MapPortTest, UnsupportedVersionFallsBackToNatpmp)
{
    FakeGateway gw{AF_INET, [](const Bytes& req, size_t) -> std::vector<Bytes> {
        if (req.size() == 2) return {NatpmpExternalAnswer(0, "93.184.216.35")};
        if (req.size() == 12) return {NatpmpMapAnswer(0, ListeningPort(), 40001, 7200)};
        return {NATPMP_UNSUPP_VERSION};
    }};
    ASSERT_TRUE(gw.Ok());
    RouteTo(gw);
    LogCapture log;
    MapWithPcpThenShutDown();
    EXPECT_TRUE(log.Contains("portmap: Got unsupported PCP version response, falling back to NAT-PMP"));
    EXPECT_TRUE(log.Contains("portmap: Added mapping natpmp:93.184.216.35:40001"));
    EXPECT_EQ(LocalScoreOf(CService{TestAddr("93.184.216.35"), 40001}), LOCAL_SCORE_MAPPED);
}

TEST_F(MapPortTest, ShortLifetimeEndsTheRun)
{
    FakeGateway gw{AF_INET, [](const Bytes& req, size_t) { return PcpGrant(req, "93.184.216.34", 20); }};
    ASSERT_TRUE(gw.Ok());
    RouteTo(gw);
    LogCapture log;
    // The thread pauses before its next attempt; shutdown wakes and joins it.
    MapWithPcpThenShutDown();
    EXPECT_TRUE(log.Contains("portmap: Got impossibly short mapping lifetime of 20 seconds"));
}

TEST_F(MapPortTest, NoResourcesWarning)
{
    FakeGateway gw{AF_INET, [](const Bytes& req, size_t) -> std::vector<Bytes> {
        PCPMappingNonce nonce;
        std::copy(req.begin() + 24, req.begin() + 36, nonce.begin());
        return {PcpMapAnswer(8, 0, nonce, ListeningPort(), 0, "0.0.0.0")}; // NO_RESOURCES
    }};
    ASSERT_TRUE(gw.Ok());
    RouteTo(gw);
    auto upnp_tried = NoteUpnpAttempt();
    LogCapture log;
    // Both enabled: PCP fails, UPnP is tried in the same pass.
    StartMapPort(true, true);
    ASSERT_EQ(upnp_tried.wait_for(test::EVENT_DEADLINE), std::future_status::ready);
    InterruptMapPort();
    StopMapPort();
    EXPECT_TRUE(log.Contains("portmap: At least one mapping failed because of a NO_RESOURCES error."));
    EXPECT_TRUE(log.Contains("No valid UPnP IGDs found"));
}

TEST_F(MapPortTest, SwitchToUpnpWhileSleeping)
{
    FakeGateway gw{AF_INET, [](const Bytes& req, size_t) { return PcpGrant(req, "93.184.216.34", 2400); }};
    ASSERT_TRUE(gw.Ok());
    RouteTo(gw);
    auto upnp_tried = NoteUpnpAttempt();
    StartMapPort(false, true);
    ASSERT_TRUE(WaitForLocalChange());
    // PCP is disabled while its run sleeps: the run ends at once and UPnP is tried, with the
    // interrupt that ended the PCP run cleared (else every wait of the UPnP run would end at once).
    StartMapPort(true, false);
    ASSERT_EQ(upnp_tried.wait_for(test::EVENT_DEADLINE), std::future_status::ready);
    EXPECT_FALSE(upnp_tried.get());
    // Shutdown wakes and joins the thread wherever it is; the mapper then starts afresh.
    InterruptMapPort();
    StopMapPort();
    RemoveLocal(CService{TestAddrV4(), 40000});
    {
        std::lock_guard lock{m_mutex};
        m_local_changes = 0;
    }
    StartMapPort(false, true);
    ASSERT_TRUE(WaitForLocalChange());
}

namespace {

/**
 * A fake Internet gateway device: an HTTP server on loopback that serves the device description
 * and answers the SOAP actions GetStatusInfo, GetExternalIPAddress, AddPortMapping and
 * DeletePortMapping, one request per connection.
 */
class FakeIgd
{
public:
    /** `add_error`: when not 0, AddPortMapping is answered with this UPnP error code. */
    explicit FakeIgd(int add_error = 0) : m_add_error{add_error}
    {
        std::tie(m_listen, m_port) = ListenOnLoopback();
        if (m_listen >= 0) m_thread = std::thread{[this] { Run(); }};
    }
    ~FakeIgd()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        close(m_listen);
    }
    std::string DescUrl() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/rootDesc.xml"; }
    std::vector<std::string> Requests()
    {
        std::lock_guard lock{m_mutex};
        return m_requests;
    }
    bool Saw(const std::string& text)
    {
        for (const auto& r : Requests()) {
            if (r.find(text) != std::string::npos) return true;
        }
        return false;
    }

private:
    void Run()
    {
        while (!m_stop) {
            pollfd pfd{m_listen, POLLIN, 0};
            if (poll(&pfd, 1, 10) <= 0) continue;
            const int fd = accept(m_listen, nullptr, nullptr);
            if (fd < 0) continue;
            Serve(fd);
            close(fd);
        }
    }
    void Serve(int fd)
    {
        std::string req;
        size_t want = std::string::npos;
        while (!m_stop && (want == std::string::npos || req.size() < want)) {
            pollfd pfd{fd, POLLIN, 0};
            if (poll(&pfd, 1, 10) <= 0) continue;
            char chunk[4096];
            const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
            if (n <= 0) break;
            req.append(chunk, static_cast<size_t>(n));
            const size_t head_end = req.find("\r\n\r\n");
            if (head_end != std::string::npos && want == std::string::npos) {
                size_t length = 0;
                const size_t cl = req.find("Content-Length:");
                if (cl != std::string::npos && cl < head_end) length = std::stoul(req.substr(cl + 15));
                want = head_end + 4 + length;
            }
        }
        {
            std::lock_guard lock{m_mutex};
            m_requests.push_back(req);
        }
        std::string body;
        std::string type = "text/xml";
        std::string status = "200 OK";
        if (req.starts_with("GET /rootDesc.xml")) {
            body = "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
                   "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType><deviceList><device>"
                   "<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType><serviceList><service>"
                   "<serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>"
                   "<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId><controlURL>/ctl/CommonIfCfg</controlURL>"
                   "<eventSubURL>/evt/CommonIfCfg</eventSubURL><SCPDURL>/WANCfg.xml</SCPDURL>"
                   "</service></serviceList><deviceList><device>"
                   "<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType><serviceList><service>"
                   "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
                   "<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId><controlURL>/ctl/IPConn</controlURL>"
                   "<eventSubURL>/evt/IPConn</eventSubURL><SCPDURL>/WANIPCn.xml</SCPDURL>"
                   "</service></serviceList></device></deviceList></device></deviceList></device></root>";
        } else {
            std::string action;
            for (const char* a : {"GetStatusInfo", "GetExternalIPAddress", "AddPortMapping", "DeletePortMapping"}) {
                if (req.find(std::string{"#"} + a) != std::string::npos) action = a;
            }
            std::string args;
            if (action == "GetStatusInfo") {
                args = "<NewConnectionStatus>Connected</NewConnectionStatus><NewLastConnectionError>ERROR_NONE</NewLastConnectionError><NewUptime>100</NewUptime>";
            } else if (action == "GetExternalIPAddress") {
                args = "<NewExternalIPAddress>93.184.216.40</NewExternalIPAddress>";
            }
            const bool refuse{action == "AddPortMapping" && m_add_error != 0};
            const std::string content{
                refuse
                    // The control protocol's error answer: a SOAP fault carrying the UPnP error code.
                    ? "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
                      "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" + std::to_string(m_add_error) +
                          "</errorCode><errorDescription>refused</errorDescription></UPnPError></detail></s:Fault>"
                    : "<u:" + action + "Response xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">" + args +
                          "</u:" + action + "Response>"};
            if (refuse) status = "500 Internal Server Error";
            body = "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                   "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" + content +
                   "</s:Body></s:Envelope>";
        }
        const std::string resp = "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        (void)send(fd, resp.data(), resp.size(), MSG_NOSIGNAL);
    }

    const int m_add_error;
    int m_listen{-1};
    uint16_t m_port{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
};

/** The list the device search would give: one device at the fake's description URL. */
UPNPDev* OneDevice(const std::string& desc_url)
{
    const std::string st = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";
    auto* dev = static_cast<UPNPDev*>(std::calloc(1, sizeof(UPNPDev) + desc_url.size() + st.size() + 3));
    char* buf = reinterpret_cast<char*>(dev) + sizeof(UPNPDev);
    std::memcpy(buf, desc_url.c_str(), desc_url.size() + 1);
    dev->descURL = buf;
    dev->st = buf + desc_url.size() + 1;
    std::memcpy(dev->st, st.c_str(), st.size() + 1);
    dev->usn = dev->st + st.size() + 1;
    dev->usn[0] = '\0';
    return dev;
}

} // namespace

TEST_F(MapPortTest, UpnpMapsAdvertisesAndDeletes)
{
    FakeIgd igd;
    const std::string url = igd.DescUrl();
    SetMapPortUpnpDiscover([url]() -> UPNPDev* { return OneDevice(url); });
    LogCapture log;
    StartMapPort(/*use_upnp=*/true, /*use_pcp=*/false);
    ASSERT_TRUE(WaitForLocalChange());
    EXPECT_EQ(LocalScoreOf(CService{TestAddr("93.184.216.40"), ListeningPort()}), LOCAL_SCORE_MAPPED);
    // Disabling UPnP ends the run, which deletes its mapping before the thread is joined.
    StartMapPort(false, false);
    const std::string port = std::to_string(ListeningPort());
    EXPECT_TRUE(igd.Saw("<NewExternalPort>" + port + "</NewExternalPort>"));
    EXPECT_TRUE(igd.Saw("<NewPortMappingDescription>Vessaro Tolvy Zund "));
    EXPECT_TRUE(igd.Saw("#DeletePortMapping"));
    EXPECT_TRUE(log.Contains("UPnP: ExternalIPAddress = 93.184.216.40"));
    EXPECT_TRUE(log.Contains("UPnP Port Mapping successful."));
    EXPECT_TRUE(log.Contains("UPNP_DeletePortMapping() returned: 0"));
}

TEST_F(MapPortTest, UpnpWithoutDiscoveryStillMaps)
{
    FakeIgd igd;
    const std::string url = igd.DescUrl();
    SetMapPortUpnpDiscover([url]() -> UPNPDev* { return OneDevice(url); });
    g_discover_enabled = false;
    LogCapture log;
    StartMapPort(true, false);
    EXPECT_TRUE(test::WaitUntil([&] { return log.Contains("UPnP Port Mapping successful."); }));
    StartMapPort(false, false);
    g_discover_enabled = true;
    EXPECT_TRUE(log.Contains("UPnP Port Mapping successful."));
    // The library asks the address for its own checks; the node neither logs nor advertises it.
    EXPECT_FALSE(log.Contains("UPnP: ExternalIPAddress"));
    EXPECT_EQ(LocalScoreOf(CService{TestAddr("93.184.216.40"), ListeningPort()}), 0);
}

TEST_F(MapPortTest, UpnpAdditionRefusedLogsTheCodeDeletesAndWaitsForTheNextPass)
{
    // 718: ConflictInMappingEntry, the IGD control protocol's answer for a port mapped to another host.
    FakeIgd igd{718};
    const std::string url = igd.DescUrl();
    auto searches = std::make_shared<std::atomic<int>>(0);
    SetMapPortUpnpDiscover([url, searches]() -> UPNPDev* {
        ++*searches;
        return OneDevice(url);
    });
    LogCapture log;
    StartMapPort(/*use_upnp=*/true, /*use_pcp=*/false);
    ASSERT_TRUE(test::WaitUntil([&] { return log.Contains("UPNP_DeletePortMapping() returned: "); }));
    const std::string port = std::to_string(ListeningPort());
    // The gateway's own address for this host is the loopback address the fake answers on.
    EXPECT_TRUE(log.Contains("AddPortMapping(" + port + ", " + port + ", 127.0.0.1) failed with code 718 (ConflictInMappingEntry)\n"));
    EXPECT_FALSE(log.Contains("UPnP Port Mapping successful."));
    // The deletion is still asked for, and the fake grants it.
    EXPECT_TRUE(igd.Saw("#DeletePortMapping"));
    EXPECT_TRUE(log.Contains("UPNP_DeletePortMapping() returned: 0\n"));
    // A failed run is not repeated at once: the thread waits out its retry pause (ended by the stop).
    StartMapPort(false, false);
    EXPECT_EQ(*searches, 1);
    size_t additions{0};
    for (const auto& r : igd.Requests()) additions += r.find("#AddPortMapping") != std::string::npos;
    EXPECT_EQ(additions, 1u);
}
