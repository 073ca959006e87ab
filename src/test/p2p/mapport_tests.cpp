// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <mapport.h>

#include <chainparams.h>
#include <logging.h>
#include <net.h>
#include <netbase.h>
#include <node/interface_ui.h>
#include <test/net/pcp_test_util.h>
#include <test/p2p/p2p_test_util.h>
#include <test/util/log_capture.h>
#include <util/chaintype.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

namespace {

/** The mapper against a fake PCP/NAT-PMP gateway on loopback, found through the gateway seam. */
class MapPortTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SelectChainParams(ChainKind::REGTEST);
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
        return m_cv.wait_for(lock, std::chrono::seconds{30}, [&] { return m_local_changes > 0; });
    }

    static uint16_t ListeningPort() { return GetListeningPort(); }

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
    EXPECT_EQ(LocalScoreOf(CService{TestAddrV4(), 40000}), LOCAL_MAPPED);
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
    StartMapPort(false, true);
    ASSERT_TRUE(WaitForLocalChange());
    InterruptMapPort();
    StopMapPort();
    EXPECT_TRUE(log.Contains("portmap: Got unsupported PCP version response, falling back to NAT-PMP"));
    EXPECT_TRUE(log.Contains("portmap: Added mapping natpmp:93.184.216.35:40001"));
    EXPECT_EQ(LocalScoreOf(CService{TestAddr("93.184.216.35"), 40001}), LOCAL_MAPPED);
}

TEST_F(MapPortTest, ShortLifetimeEndsTheRun)
{
    FakeGateway gw{AF_INET, [](const Bytes& req, size_t) { return PcpGrant(req, "93.184.216.34", 20); }};
    ASSERT_TRUE(gw.Ok());
    RouteTo(gw);
    LogCapture log;
    StartMapPort(false, true);
    ASSERT_TRUE(WaitForLocalChange());
    // The thread now pauses before its next attempt; shutdown wakes and joins it.
    InterruptMapPort();
    StopMapPort();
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
    std::promise<void> upnp_tried;
    std::atomic<bool> once{false};
    SetMapPortUpnpDiscover([&]() -> UPNPDev* {
        if (!once.exchange(true)) upnp_tried.set_value();
        return nullptr;
    });
    LogCapture log;
    // Both enabled: PCP fails, UPnP is tried in the same pass.
    StartMapPort(true, true);
    ASSERT_EQ(upnp_tried.get_future().wait_for(std::chrono::seconds{30}), std::future_status::ready);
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
    std::promise<void> upnp_tried;
    std::atomic<bool> once{false};
    SetMapPortUpnpDiscover([&]() -> UPNPDev* {
        if (!once.exchange(true)) upnp_tried.set_value();
        return nullptr;
    });
    StartMapPort(false, true);
    ASSERT_TRUE(WaitForLocalChange());
    // PCP is disabled while its run sleeps: the run ends at once and UPnP is tried.
    StartMapPort(true, false);
    ASSERT_EQ(upnp_tried.get_future().wait_for(std::chrono::seconds{30}), std::future_status::ready);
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
