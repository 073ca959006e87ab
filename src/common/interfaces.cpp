// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <interfaces/echo.h>
#include <interfaces/handler.h>

#include <boost/signals2/connection.hpp>

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace common {
namespace {

class CleanupHandler : public interfaces::Handler
{
public:
    explicit CleanupHandler(std::function<void()> cleanup) : m_cleanup(std::move(cleanup)) {}
    ~CleanupHandler() override
    {
        if (m_cleanup) m_cleanup();
    }
    CleanupHandler(const CleanupHandler&) = delete;
    CleanupHandler& operator=(const CleanupHandler&) = delete;

    void disconnect() override
    {
        // Emptied before the call, so a cleanup that ends up destroying or disconnecting this
        // handler again cannot run twice.
        std::function<void()> cleanup{std::exchange(m_cleanup, nullptr)};
        if (cleanup) cleanup();
    }

private:
    std::function<void()> m_cleanup;
};

class SignalHandler : public interfaces::Handler
{
public:
    explicit SignalHandler(boost::signals2::connection connection) : m_connection(std::move(connection)) {}

    void disconnect() override { m_connection.disconnect(); }

private:
    //! Disconnects itself when destroyed.
    boost::signals2::scoped_connection m_connection;
};

class EchoImpl : public interfaces::Echo
{
public:
    std::string echo(const std::string& text) override { return text; }
};

} // namespace
} // namespace common

namespace interfaces {

std::unique_ptr<Handler> MakeCleanupHandler(std::function<void()> cleanup)
{
    return std::make_unique<common::CleanupHandler>(std::move(cleanup));
}

std::unique_ptr<Handler> MakeSignalHandler(boost::signals2::connection&& connection)
{
    return std::make_unique<common::SignalHandler>(std::move(connection));
}

std::unique_ptr<Echo> MakeEcho()
{
    return std::make_unique<common::EchoImpl>();
}

} // namespace interfaces
