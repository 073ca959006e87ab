// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_LIB_NOTIFICATIONS_H
#define VESSARO_TEST_LIB_NOTIFICATIONS_H

#include <kernel/notifications_interface.h>
#include <sync.h>

#include <string>
#include <vector>

/**
 * Stands in for the node where the chain-state code and block storage report to their host: it
 * keeps the text of every report, in order, for the test to read back. Reports may come from any
 * thread.
 */
class RecordingNotifications : public kernel::Notifications
{
public:
    void flushError(const bilingual_str& message) override EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    void fatalError(const bilingual_str& message) override EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

    /** The untranslated texts reported so far. */
    std::vector<std::string> FlushErrors() const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);
    std::vector<std::string> FatalErrors() const EXCLUSIVE_LOCKS_REQUIRED(!m_mutex);

private:
    mutable Mutex m_mutex;
    std::vector<std::string> m_flush_errors GUARDED_BY(m_mutex);
    std::vector<std::string> m_fatal_errors GUARDED_BY(m_mutex);
};

#endif // VESSARO_TEST_LIB_NOTIFICATIONS_H
