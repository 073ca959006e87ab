// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/threadnames.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <pthread.h>

namespace {

std::string OsThreadName()
{
    char buf[64]{};
    pthread_getname_np(pthread_self(), buf, sizeof(buf));
    return buf;
}

// Runs f on a fresh thread, so that the test runner's own thread keeps its name.
template <typename F>
void OnThread(F f)
{
    std::thread{f}.join();
}

} // namespace

TEST(ThreadNamesTests, RenameSetsInternalAndSystemName)
{
    OnThread([] {
        EXPECT_EQ(util::GetInternalThreadName(), "");
        util::RenameThread("scheduler");
        EXPECT_EQ(util::GetInternalThreadName(), "scheduler");
        EXPECT_EQ(OsThreadName(), "scheduler");

        // The system keeps 15 bytes; the log keeps the whole name.
        util::RenameThread("vessaro-logging-test-thread");
        EXPECT_EQ(util::GetInternalThreadName(), "vessaro-logging-test-thread");
        EXPECT_EQ(OsThreadName(), "vessaro-logging");
    });
}

TEST(ThreadNamesTests, NamesAreCutWithoutSplittingCharacters)
{
    OnThread([] {
        // 14 ASCII bytes and a two-byte character that would straddle the 15-byte limit.
        const std::string name{"abcdefghijklmn\xC3\xA9xyz"};
        util::RenameThread(name);
        EXPECT_EQ(util::GetInternalThreadName(), name);
        EXPECT_EQ(OsThreadName(), "abcdefghijklmn");

        const std::string long_name(200, 'q');
        util::SetInternalThreadName(long_name);
        EXPECT_EQ(util::GetInternalThreadName(), std::string(util::MAX_THREAD_NAME_LENGTH, 'q'));
        // Only the internal name changed.
        EXPECT_EQ(OsThreadName(), "abcdefghijklmn");

        std::string straddling(126, 'r');
        straddling += "\xE2\x82\xAC"; // a three-byte character at bytes 126..128
        util::SetInternalThreadName(straddling);
        EXPECT_EQ(util::GetInternalThreadName(), std::string(126, 'r'));
    });
}

TEST(ThreadNamesTests, NamesArePerThread)
{
    OnThread([] {
        util::SetInternalThreadName("outer");
        OnThread([] { EXPECT_EQ(util::GetInternalThreadName(), ""); });
        EXPECT_EQ(util::GetInternalThreadName(), "outer");
    });
}
