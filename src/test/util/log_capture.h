// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_UTIL_LOG_CAPTURE_H
#define VESSARO_TEST_UTIL_LOG_CAPTURE_H

#include <logging.h>

#include <list>
#include <mutex>
#include <string>
#include <vector>

/** Collects the lines the process logger writes while the object lives. */
class LogCapture
{
public:
    LogCapture()
    {
        GlobalLogger().StartLogging();
        m_it = GlobalLogger().PushBackCallback([this](const std::string& line) {
            std::lock_guard lock{m_mutex};
            m_lines.push_back(line);
        });
    }
    ~LogCapture() { GlobalLogger().DeleteCallback(m_it); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Lines()
    {
        std::lock_guard lock{m_mutex};
        return m_lines;
    }
    /** Whether some line contains the text. */
    bool Contains(const std::string& text)
    {
        std::lock_guard lock{m_mutex};
        for (const std::string& line : m_lines) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::list<VXLog::Logger::Callback>::iterator m_it;
};

/** A debug category of the process logger enabled while the object lives; a category that was
 *  off before is off again after. */
class ScopedLogCategory
{
public:
    explicit ScopedLogCategory(VXLog::LogFlags flag) : m_flag{flag}, m_was_enabled{GlobalLogger().IsCategoryEnabled(flag)}
    {
        GlobalLogger().EnableCategory(flag);
    }
    ~ScopedLogCategory()
    {
        if (!m_was_enabled) GlobalLogger().DisableCategory(m_flag);
    }
    ScopedLogCategory(const ScopedLogCategory&) = delete;
    ScopedLogCategory& operator=(const ScopedLogCategory&) = delete;

private:
    const VXLog::LogFlags m_flag;
    const bool m_was_enabled;
};

#endif // VESSARO_TEST_UTIL_LOG_CAPTURE_H
