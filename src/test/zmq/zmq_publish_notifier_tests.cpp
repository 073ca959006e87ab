// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/zmq/zmq_test_util.h>
#include <zmq/zmqpublishnotifier.h>
#include <zmq/zmqutil.h>

#include <gtest/gtest.h>

#include <zmq.h>

#include <string>
#include <vector>

namespace {

TEST(ZmqAddressIsIPv6Test, Table)
{
    const std::vector<std::pair<std::string, bool>> cases{
        {"tcp://[::1]:28332", true},
        {"tcp://[2001:db8::7]:1", true},
        {"tcp://::1:28332", true},               // the host ends at the last ':', so "::1"
        {"tcp://*:28332", false},
        {"tcp://127.0.0.1:28332", false},
        {"tcp://localhost:28332", false},
        {"tcp://[::1]", false},                  // the last ':' is inside the brackets: host "[:"
        {"tcp://2001", false},                   // no ':' after the scheme: the whole rest is the host
        {"ipc:///tmp/vessaro.sock", false},
        {"ipc://tcp://[::1]:1", false},          // "tcp://" must be at the start
        {"tcp://tcp://[::1]:1", false},          // and only there
        {"", false},
    };
    for (const auto& [address, expected] : cases) {
        EXPECT_EQ(ZmqAddressIsIPv6(address), expected) << address;
    }
}

/** Exposes the socket so the options it was given can be read back. */
class InspectableNotifier : public CZMQPublishHashTransactionNotifier
{
public:
    void* socket() const { return psocket; }
};

int IntOption(void* socket, int option)
{
    int value{-1};
    size_t size{sizeof(value)};
    EXPECT_EQ(zmq_getsockopt(socket, option, &value, &size), 0);
    return value;
}

class ZmqNotifierTest : public ::testing::Test
{
protected:
    void* m_context{zmq_ctx_new()};
    ~ZmqNotifierTest() override { zmq_ctx_term(m_context); }
};

TEST_F(ZmqNotifierTest, SharedSocketKeepsFirstOptionsAndClosesWithLastUser)
{
    const std::string address{"tcp://127.0.0.1:*"};
    InspectableNotifier first;
    first.SetType("pubhashtx");
    first.SetAddress(address);
    first.SetOutboundMessageHighWaterMark(7);
    ASSERT_TRUE(first.Initialize(m_context));
    EXPECT_EQ(IntOption(first.socket(), ZMQ_SNDHWM), 7);
    EXPECT_EQ(IntOption(first.socket(), ZMQ_TCP_KEEPALIVE), 1);
    EXPECT_EQ(IntOption(first.socket(), ZMQ_IPV6), 0);

    InspectableNotifier second;
    second.SetType("pubrawtx");
    second.SetAddress(address);
    second.SetOutboundMessageHighWaterMark(9);
    ASSERT_TRUE(second.Initialize(m_context));
    EXPECT_EQ(second.socket(), first.socket());
    EXPECT_EQ(second.GetOutboundMessageHighWaterMark(), 9);
    EXPECT_EQ(IntOption(second.socket(), ZMQ_SNDHWM), 7);
    EXPECT_EQ(g_zmq_publishers_by_address.count(address), 2U);

    // The first user leaving does not close the socket the second one still publishes on.
    void* shared{first.socket()};
    first.Shutdown();
    EXPECT_EQ(first.socket(), nullptr);
    EXPECT_EQ(g_zmq_publishers_by_address.count(address), 1U);
    EXPECT_EQ(IntOption(shared, ZMQ_SNDHWM), 7);
    const CTransactionRef tx{MakeTransactionRef(CMutableTransaction{})};
    EXPECT_TRUE(second.NotifyTransaction(*tx));
    EXPECT_EQ(second.GetMessageSequence(), 1U);

    second.Shutdown();
    EXPECT_EQ(g_zmq_publishers_by_address.count(address), 0U);
    // A second shutdown finds no socket and does nothing.
    second.Shutdown();
}

TEST_F(ZmqNotifierTest, BracketedIPv6EndpointEnablesIPv6)
{
    InspectableNotifier notifier;
    notifier.SetType("pubhashtx");
    notifier.SetAddress("tcp://[::1]:*");
    if (!notifier.Initialize(m_context)) GTEST_SKIP() << "no IPv6 loopback here";
    EXPECT_EQ(IntOption(notifier.socket(), ZMQ_IPV6), 1);
    notifier.Shutdown();
}

TEST_F(ZmqNotifierTest, HighWaterMarkSetterIgnoresNegative)
{
    InspectableNotifier notifier;
    EXPECT_EQ(notifier.GetOutboundMessageHighWaterMark(), ZMQ_DEFAULT_HIGH_WATER_MARK);
    notifier.SetOutboundMessageHighWaterMark(-1);
    EXPECT_EQ(notifier.GetOutboundMessageHighWaterMark(), 1000);
    notifier.SetOutboundMessageHighWaterMark(0);
    EXPECT_EQ(notifier.GetOutboundMessageHighWaterMark(), 0);
}

} // namespace
