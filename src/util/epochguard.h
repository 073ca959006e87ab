// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_UTIL_EPOCHGUARD_H
#define VESSARO_UTIL_EPOCHGUARD_H

#include <util/check.h>

#include <cstdint>

/**
 * A traversal epoch: graph walks mark each object they reach with the current epoch instead of
 * keeping a visited set. One walk at a time; the owner's lock serialises them.
 */
class Epoch
{
    uint64_t m_raw_epoch{0};
    bool m_guarded{false};

public:
    Epoch() = default;
    Epoch(const Epoch&) = delete;
    Epoch& operator=(const Epoch&) = delete;

    bool guarded() const { return m_guarded; }

    /** One walk: starting it needs no other walk running. */
    class Guard
    {
        Epoch& m_epoch;

    public:
        explicit Guard(Epoch& epoch) : m_epoch{epoch}
        {
            if (m_epoch.m_guarded) AssertionFailure(__FILE__, __LINE__, __func__, "!m_epoch.m_guarded");
            ++m_epoch.m_raw_epoch;
            m_epoch.m_guarded = true;
        }
        ~Guard()
        {
            if (!m_epoch.m_guarded) AssertionFailure(__FILE__, __LINE__, __func__, "m_epoch.m_guarded");
            ++m_epoch.m_raw_epoch;
            m_epoch.m_guarded = false;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
    };

    /** Whether the object was reached before in this walk; marks it reached. */
    bool visited(uint64_t& marker) const
    {
        if (!m_guarded) AssertionFailure(__FILE__, __LINE__, __func__, "m_guarded");
        if (marker >= m_raw_epoch) return true;
        marker = m_raw_epoch;
        return false;
    }
};

#endif // VESSARO_UTIL_EPOCHGUARD_H
