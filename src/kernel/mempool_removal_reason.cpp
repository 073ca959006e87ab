// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <kernel/mempool_removal_reason.h>

#include <util/check.h>

// Turns a removal reason into its fixed lower-case word; the switch has no default, so a value
// outside the enumerators reaches the assertion failure at the end instead of yielding a made-up
// word.
std::string RemovalReasonToString(const MemPoolRemovalReason& r) noexcept
{
    switch (r) {
    case MemPoolRemovalReason::EXPIRY: return "expiry";
    case MemPoolRemovalReason::SIZELIMIT: return "sizelimit";
    case MemPoolRemovalReason::REORG: return "reorg";
    case MemPoolRemovalReason::BLOCK: return "block";
    case MemPoolRemovalReason::CONFLICT: return "conflict";
    case MemPoolRemovalReason::REPLACED: return "replaced";
    }
    AssertionFailure("./kernel/mempool_removal_reason", __LINE__, __func__, "false");
}
