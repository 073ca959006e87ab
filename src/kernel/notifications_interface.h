// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_KERNEL_NOTIFICATIONS_INTERFACE_H
#define VESSARO_KERNEL_NOTIFICATIONS_INTERFACE_H

#include <util/translation.h>

namespace kernel {

/**
 * How the chain-state code and block storage report to the program hosting them. The node
 * implements it at start-up; the storage and validation layers only call it.
 */
class Notifications
{
public:
    virtual ~Notifications() = default;

    /** Writing the chain state or block files to disk failed; the host stops the node. */
    virtual void flushError(const bilingual_str& message) = 0;
    /** An internal error the node cannot continue after. */
    virtual void fatalError(const bilingual_str& message) = 0;
};

} // namespace kernel

#endif // VESSARO_KERNEL_NOTIFICATIONS_INTERFACE_H
