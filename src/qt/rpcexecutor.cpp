// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/rpcexecutor.h>

#include <qt/guiutil.h>
#include <qt/rpcconsoleparser.h>

#include <univalue.h>

#include <algorithm>
#include <exception>
#include <string>

// Answers console lines and runs delayed RPC callbacks. RPCExecutor::request gives each line one
// reply signal: the help text, the parser's result, or an error text made from what was thrown.
// Separately, QtRPCTimerInterface hands out QtRPCTimerBase objects, which turn a delay into a
// fixed deadline and restart a single-shot QTimer until that deadline is reached; startPeriod sets
// each wait and periodEnded decides between another wait and the callback.
const char* const CONSOLE_HELP_TEXT{
    "\n"
    "This console accepts RPC commands using the standard syntax.\n"
    "   example:    getblockhash 0\n"
    "\n"
    "This console can also accept RPC commands using the parenthesized syntax.\n"
    "   example:    getblockhash(0)\n"
    "\n"
    "Commands may be nested when specified with the parenthesized syntax.\n"
    "   example:    getblock(getblockhash(0) 1)\n"
    "\n"
    "A space or a comma can be used to delimit arguments for either syntax.\n"
    "   example:    getblockhash 0\n"
    "               getblockhash,0\n"
    "\n"
    "Named results can be queried with a non-quoted key string in brackets using the parenthesized syntax.\n"
    "   example:    getblock(getblockhash(0) 1)[tx]\n"
    "\n"
    "Results without keys can be queried with an integer in brackets using the parenthesized syntax.\n"
    "   example:    getblock(getblockhash(0),1)[tx][0]\n"
    "\n"
    "Console Commands:\n"
    "   /clearhistory    Clears the command history and console output.\n"
    "\n"};

void RPCExecutor::request(const SecureString& line, const std::string& wallet_endpoint)
{
    // Compared as the parser sees the line, with its line feed appended.
    if (line == "help-console") {
        Q_EMIT reply(CONSOLE_REPLY, QString::fromUtf8(CONSOLE_HELP_TEXT));
        return;
    }
    try {
        std::string result;
        if (!ParseConsoleCommandLine(&m_node, result, line, /*execute=*/true, /*filtered=*/nullptr, wallet_endpoint)) {
            Q_EMIT reply(CONSOLE_ERROR, QStringLiteral("Parse error: unbalanced ' or \""));
            return;
        }
        Q_EMIT reply(CONSOLE_REPLY, QString::fromStdString(result));
    } catch (const UniValue& error) {
        // An RPC error arrives as a JSON object with code and message. If either is absent or of
        // another type, the getters throw and the object is shown as raw JSON instead.
        try {
            const int code{find_value(error, "code").get_int()};
            const std::string message{find_value(error, "message").get_str()};
            Q_EMIT reply(CONSOLE_ERROR, QString::fromStdString(message) + " (code " + QString::number(code) + ")");
        } catch (const std::exception&) {
            Q_EMIT reply(CONSOLE_ERROR, QString::fromStdString(error.write()));
        }
    } catch (const std::exception& e) {
        Q_EMIT reply(CONSOLE_ERROR, QStringLiteral("Error: ") + QString::fromStdString(e.what()));
    }
}

QtRPCTimerBase::QtRPCTimerBase(std::function<void()>& func, int64_t millis, int64_t max_period_ms, Clock clock)
    : m_func(func), m_max_period_ms(std::max<int64_t>(1, max_period_ms)),
      m_clock(clock ? std::move(clock) : Clock{[] { return std::chrono::steady_clock::now(); }})
{
    // A negative delay counts as 0. The deadline is fixed once, so late periods do not add up.
    m_deadline = m_clock() + std::chrono::milliseconds{std::max<int64_t>(0, millis)};
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    // The timer fires on the thread that made it, which may be a worker's: what the period's end
    // raises is handled before it would unwind through the toolkit's event dispatch.
    GUIUtil::ConnectExceptionSafe(&m_timer, &QTimer::timeout, this, [this] { periodEnded(); }, Qt::DirectConnection);
    startPeriod();
}

void QtRPCTimerBase::startPeriod()
{
    // Rounded up: with 0.4 ms left, rounding down would start periods of 0 ms until the deadline.
    const auto remaining{std::chrono::ceil<std::chrono::milliseconds>(m_deadline - m_clock()).count()};
    // With a delay of 2500 and a maximum of 1000 the periods are about 1000, 1000 and 500.
    m_period_ms = std::clamp<int64_t>(remaining, 0, m_max_period_ms);
    m_timer.start(static_cast<int>(std::min<int64_t>(m_period_ms, INT32_MAX)));
}

void QtRPCTimerBase::periodEnded()
{
    if (m_clock() < m_deadline) {
        startPeriod();
        return;
    }
    m_timer.stop();
    // Set before the callback runs, which therefore already sees currentPeriod() as 0.
    m_period_ms = 0;
    m_func();
}

RPCTimerBase* QtRPCTimerInterface::CreateTimer(std::function<void()>& func, int64_t millis)
{
    // No parent is set, so whoever receives the pointer must delete it.
    return new QtRPCTimerBase(func, millis);
}
