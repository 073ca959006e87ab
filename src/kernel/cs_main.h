// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_KERNEL_CS_MAIN_H
#define VESSARO_KERNEL_CS_MAIN_H

#include <sync.h>

/**
 * The main validation lock. It guards the block index map and its entries, the block manager's
 * dirty entry set, unlinked blocks and prune locks, and the chain states. It has a header of its
 * own so that every node library can name it without including validation or block storage.
 */
extern RecursiveMutex cs_main;

#endif // VESSARO_KERNEL_CS_MAIN_H
