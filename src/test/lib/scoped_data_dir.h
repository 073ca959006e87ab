// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_TEST_LIB_SCOPED_DATA_DIR_H
#define VESSARO_TEST_LIB_SCOPED_DATA_DIR_H

#include <common/args.h>
#include <common/settings.h>
#include <test/lib/scoped_chain.h>
#include <util/chaintype.h>
#include <util/fs.h>

#include <cstdlib>
#include <optional>

/**
 * The process's data directory for one test, on the regression-test network: code that finds its
 * stores through the process's arguments (the indexes) opens them under NetDir(). It is forced, the
 * source that wins over every other, so that a directory an earlier test or benchmark of the same
 * process forced does not win over it. The directory is made when missing, since an unusable one
 * would leave the stores relative to the working directory. Scopes may nest: each brings back the
 * directory that was forced before it, and the base chain that was selected before it (or none).
 */
class ScopedDataDir
{
public:
    explicit ScopedDataDir(const fs::path& dir)
    {
        fs::create_directories(dir);
        g_process_args.LockSettings([&](common::Settings& s) {
            if (const auto it{s.forced_values.find("datadir")}; it != s.forced_values.end()) m_previous = it->second;
            s.forced_values["datadir"] = common::SettingValue{PathToUtf8String(dir)};
        });
        g_process_args.ResetDirectoryCache();
        if (NetDir().empty()) std::abort();
    }
    ~ScopedDataDir()
    {
        g_process_args.LockSettings([&](common::Settings& s) {
            if (m_previous) {
                s.forced_values["datadir"] = *m_previous;
            } else {
                s.forced_values.erase("datadir");
            }
        });
        g_process_args.ResetDirectoryCache();
    }
    ScopedDataDir(const ScopedDataDir&) = delete;
    ScopedDataDir& operator=(const ScopedDataDir&) = delete;

    /** The network-specific data directory: the directory and the network's subdirectory. */
    static fs::path NetDir() { return g_process_args.GetDataDirectory(/*net_specific=*/true); }

    /** The network-specific data directory that `dir` would give. */
    static fs::path NetDirOf(const fs::path& dir)
    {
        const ScopedDataDir scoped{dir};
        return NetDir();
    }

    /** What `make` returns, made while the data directory is `dir`: for an object that reads the
     *  directory once, when it is constructed. */
    template <typename Make>
    static auto With(const fs::path& dir, Make&& make)
    {
        const ScopedDataDir scoped{dir};
        return make();
    }

private:
    // First, so that it is the last to go: the directory is brought back while still on regtest.
    ScopedBaseChain m_chain{ChainKind::REGTEST};
    std::optional<common::SettingValue> m_previous;
};

#endif // VESSARO_TEST_LIB_SCOPED_DATA_DIR_H
