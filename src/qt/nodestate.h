// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_NODESTATE_H
#define VESSARO_QT_NODESTATE_H

// What the main window's sync indicators need to know of the node: the kind of a sync
// notification and where blocks come from. The client model of the node views reports both;
// until the main window is fed by it, the application feeds the window from the node directly
// (see VessaroApplication::attachNodeState).

/** What a tip notification is about. */
enum class SyncType : int {
    HEADER_PRESYNC = 0,
    HEADER_SYNC = 1,
    BLOCK_SYNC = 2,
};

/** Where new blocks come from. */
enum class BlockSource : int {
    NONE = 0,
    DISK = 1,
    NETWORK = 2,
};

#include <kernel/notifications_interface.h>

#include <QMetaType>

Q_DECLARE_METATYPE(SyncType)
Q_DECLARE_METATYPE(SynchronizationState)

#endif // VESSARO_QT_NODESTATE_H
