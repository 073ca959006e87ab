// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_KERNEL_NOTIFICATIONS_INTERFACE_H
#define VESSARO_KERNEL_NOTIFICATIONS_INTERFACE_H

#include <util/translation.h>

#include <cstdint>
#include <variant>

class CBlockIndex;

/** Where the node is in its synchronisation, as the notifications report it. */
enum class SynchronizationState {
    INIT_REINDEX = 0,
    INIT_DOWNLOAD = 1,
    POST_INIT = 2,
};

namespace kernel {

/** Kinds of warning the chain-state code raises and clears. */
enum class Warning : int32_t {
    UnknownRulesActive = 0,
    InvalidChainWithMoreWork = 1,
    UnknownBitsSignalled = 2,
    UnrecognisedVersionsMined = 3,
};

//! The answer of blockTip that asks its caller to stop the operation that advanced the tip.
struct Interrupted {
};
//! What blockTip answers: empty (the caller goes on) or interrupted.
using InterruptResult = std::variant<std::monostate, Interrupted>;

inline bool IsInterrupted(const InterruptResult& result) { return std::holds_alternative<Interrupted>(result); }

/**
 * How the chain-state code and block storage report to the program hosting them. The node
 * implements it at start-up; the storage and validation layers only call it. Every operation
 * does nothing by default.
 */
class Notifications
{
public:
    virtual ~Notifications() = default;

    /** A new chain tip; true asks the caller to stop (an interrupt, e.g. -stopatheight). */
    virtual InterruptResult blockTip(SynchronizationState /*state*/, CBlockIndex& /*index*/) { return {}; }
    /** A new best header, or progress of the headers pre-synchronisation (presync). */
    virtual void headerTip(SynchronizationState /*state*/, int64_t /*height*/, int64_t /*timestamp*/, bool /*presync*/) {}
    /** Progress of a long step; an empty title with 100 ends the display. */
    virtual void progress(const bilingual_str& /*title*/, int /*progress_percent*/, bool /*resume_possible*/) {}
    /** Sets a warning; with replace false an existing warning of that kind stays. */
    virtual void warningSet(Warning /*id*/, const bilingual_str& /*message*/, bool /*replace*/) {}
    virtual void warningUnset(Warning /*id*/) {}
    /** Writing the chain state or block files to disk failed; the host stops the node. */
    virtual void flushError(const bilingual_str& /*message*/) {}
    /** An internal error the node cannot continue after. */
    virtual void fatalError(const bilingual_str& /*message*/) {}
};

} // namespace kernel

#endif // VESSARO_KERNEL_NOTIFICATIONS_INTERFACE_H
