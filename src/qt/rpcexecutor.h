// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_RPCEXECUTOR_H
#define VESSARO_QT_RPCEXECUTOR_H

#include <rpc/server.h>
#include <support/allocators/secure.h>

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace interfaces {
class Node;
} // namespace interfaces

/** The category of a console output line. */
enum ConsoleMessageClass {
    CONSOLE_REQUEST = 2,
    CONSOLE_REPLY = 3,
    CONSOLE_ERROR = 4,
};

/** The console's help text, answered without the node. */
extern const char* const CONSOLE_HELP_TEXT;

/** Runs console lines against the node on the console's worker thread, one reply per line. */
class RPCExecutor : public QObject
{
    Q_OBJECT

public:
    explicit RPCExecutor(interfaces::Node& node) : m_node(node) {}

public Q_SLOTS:
    //! The wallet endpoint was taken on the GUI thread when the line was entered (empty: none),
    //! so a wallet closed meanwhile is never touched; the node then answers with its wallet error.
    //! The line may hold a passphrase or a key: no copy of it made here is given back unwiped.
    void request(const SecureString& line, const std::string& wallet_endpoint);

Q_SIGNALS:
    void reply(int category, const QString& command);

private:
    interfaces::Node& m_node;
};

/** A one-shot RPC timer on the creating thread's event loop. A delay longer than one timer period
 *  is run as a chain of periods, so it is never shortened, made negative or dropped. */
class QtRPCTimerBase : public QObject, public RPCTimerBase
{
    Q_OBJECT

public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    QtRPCTimerBase(std::function<void()>& func, int64_t millis, int64_t max_period_ms = INT32_MAX, Clock clock = {});
    ~QtRPCTimerBase() override = default;

    //! The period the timer now waits for, in milliseconds; 0 once the callback ran.
    int64_t currentPeriod() const { return m_period_ms; }
    //! The end of one period: runs the callback when the whole delay has passed, else waits on.
    void periodEnded();

private:
    // The callback is destroyed before the timer.
    QTimer m_timer;
    std::function<void()> m_func;
    const int64_t m_max_period_ms;
    Clock m_clock;
    std::chrono::steady_clock::time_point m_deadline;
    int64_t m_period_ms{0};

    void startPeriod();
};

/** The Qt backend of RPC timers. */
class QtRPCTimerInterface : public RPCTimerInterface
{
public:
    ~QtRPCTimerInterface() override = default;
    const char* BackendName() override { return "Qt"; }
    RPCTimerBase* CreateTimer(std::function<void()>& func, int64_t millis) override;
};

#endif // VESSARO_QT_RPCEXECUTOR_H
