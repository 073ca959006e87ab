// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/lib/notifications.h>

// Appends the original text of each report to the list for its kind, with one mutex guarding both
// lists; the getters return copies made under that mutex, so later reports do not alter them.
void RecordingNotifications::flushError(const bilingual_str& message)
{
    LOCK(m_mutex);
    m_flush_errors.push_back(message.original);
}

void RecordingNotifications::fatalError(const bilingual_str& message)
{
    LOCK(m_mutex);
    m_fatal_errors.push_back(message.original);
}

std::vector<std::string> RecordingNotifications::FlushErrors() const
{
    LOCK(m_mutex);
    return m_flush_errors;
}

std::vector<std::string> RecordingNotifications::FatalErrors() const
{
    LOCK(m_mutex);
    return m_fatal_errors;
}
