// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_LIB_SCOPED_SETTINGS_H
#define VESSARO_TEST_LIB_SCOPED_SETTINGS_H

#include <common/args.h>
#include <common/settings.h>

/** Every value of the process argument manager (forced, command-line, configuration files and the
 *  settings file) brought back at the end of a scope to what it found: for a test that parses a
 *  command line or writes the stored values directly. */
class ScopedSettings
{
public:
    ScopedSettings()
    {
        g_process_args.LockSettings([&](common::Settings& s) { m_saved = s; });
    }
    ~ScopedSettings()
    {
        g_process_args.LockSettings([&](common::Settings& s) { s = m_saved; });
        g_process_args.ResetDirectoryCache();
    }
    ScopedSettings(const ScopedSettings&) = delete;
    ScopedSettings& operator=(const ScopedSettings&) = delete;

private:
    common::Settings m_saved;
};

#endif // VESSARO_TEST_LIB_SCOPED_SETTINGS_H
