// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <interfaces/echo.h>
#include <interfaces/handler.h>

#include <boost/signals2/signal.hpp>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(InterfacesTest, CleanupRunsOnceAtDisconnect)
{
    int calls{0};
    auto handler{interfaces::MakeCleanupHandler([&calls] { ++calls; })};
    handler->disconnect();
    EXPECT_EQ(calls, 1);
    handler->disconnect();
    handler.reset();
    EXPECT_EQ(calls, 1);
}

TEST(InterfacesTest, CleanupRunsOnceAtDestruction)
{
    int calls{0};
    auto handler{interfaces::MakeCleanupHandler([&calls] { ++calls; })};
    EXPECT_EQ(calls, 0);
    handler.reset();
    EXPECT_EQ(calls, 1);
}

TEST(InterfacesTest, EmptyCleanupDoesNothing)
{
    auto handler{interfaces::MakeCleanupHandler({})};
    handler->disconnect();
    handler.reset();
}

TEST(InterfacesTest, SignalHandlerDisconnects)
{
    boost::signals2::signal<void()> signal;
    int calls{0};
    boost::signals2::connection connection{signal.connect([&calls] { ++calls; })};
    auto handler{interfaces::MakeSignalHandler(std::move(connection))};
    EXPECT_FALSE(connection.connected()); // taken over
    signal();
    EXPECT_EQ(calls, 1);
    handler->disconnect();
    handler->disconnect();
    signal();
    EXPECT_EQ(calls, 1);
}

TEST(InterfacesTest, SignalHandlerDisconnectsWhenDestroyed)
{
    boost::signals2::signal<void()> signal;
    int calls{0};
    auto handler{interfaces::MakeSignalHandler(signal.connect([&calls] { ++calls; }))};
    signal();
    handler.reset();
    signal();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(signal.num_slots(), 0u);
}

TEST(InterfacesTest, EchoReturnsItsInput)
{
    auto echo{interfaces::MakeEcho()};
    EXPECT_EQ(echo->echo(""), "");
    const std::string with_zeros{"a\0b\0", 4};
    EXPECT_EQ(echo->echo(with_zeros), with_zeros);
    EXPECT_EQ(echo->echo("hello"), "hello");
}

} // namespace
