// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_INTERFACES_HANDLER_H
#define VESSARO_INTERFACES_HANDLER_H

#include <functional>
#include <memory>

namespace boost {
namespace signals2 {
class connection;
} // namespace signals2
} // namespace boost

namespace interfaces {

/**
 * A subscription handed back to whoever subscribed to events. disconnect() ends it; so does
 * destroying the handler.
 */
class Handler
{
public:
    virtual ~Handler() = default;

    //! Ends the subscription; calling it again does nothing.
    virtual void disconnect() = 0;
};

/** A handler that runs cleanup exactly once: at the first disconnect(), or else when destroyed.
 *  An empty function gives a handler that does nothing. */
std::unique_ptr<Handler> MakeCleanupHandler(std::function<void()> cleanup);

/** A handler that owns the signal connection; the caller's connection object is left empty. */
std::unique_ptr<Handler> MakeSignalHandler(boost::signals2::connection&& connection);

} // namespace interfaces

#endif // VESSARO_INTERFACES_HANDLER_H
