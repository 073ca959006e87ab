// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Plants, in code of the program's own, a data race that the ThreadSanitizer tier must catch with
// its suppressions in force, on a stack that passes through LevelDB: the program's logger, called
// by LevelDB's background thread while it compacts a store, writes data that a plain thread of the
// program writes too. A "race:" line naming LevelDB's library would drop it, since the background
// thread's stack carries the library's frames. CTest runs the case under the suppressions file and
// passes only when ThreadSanitizer reports it.

#include <dbwrapper.h>
#include <logging.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Written by a plain thread and by the logger on LevelDB's background thread, with nothing between
// them that orders the two.
int g_unguarded{0};
// Lets the logger write after the plain thread without ordering the two for ThreadSanitizer
// (relaxed operations synchronize nothing), so that the race is found on every run.
std::atomic<bool> g_written{false};
std::atomic<bool> g_bumped{false};
// Set before any other thread starts. The plain thread logs nothing, so a line logged by any
// thread but the main one comes from LevelDB's.
std::thread::id g_main_thread;

void BumpFromLevelDBLog(const std::string& line)
{
    if (std::this_thread::get_id() == g_main_thread || line.find("[leveldb") == std::string::npos) return;
    if (g_bumped.exchange(true, std::memory_order_relaxed)) return;
    while (!g_written.load(std::memory_order_relaxed)) std::this_thread::yield();
    ++g_unguarded;
}

int RaceInLevelDBLogger()
{
    g_main_thread = std::this_thread::get_id();
    GlobalLogger().StartLogging();
    GlobalLogger().EnableCategory(VXLog::LEVELDB);
    GlobalLogger().PushBackCallback(BumpFromLevelDBLog);
    CDBWrapper db{DBParams{.path = "planted", .cache_bytes = 1 << 20, .memory_only = true}};
    for (uint32_t key{0}; key < 100; ++key) {
        if (!db.Store(key, std::string(100, 'v'))) return 1;
    }
    std::thread writer([] {
        g_unguarded = 1;
        g_written.store(true, std::memory_order_relaxed);
    });
    // Flushing the table and compacting it runs on LevelDB's background thread, which logs.
    db.CompactAll();
    writer.join();
    if (!g_bumped.load(std::memory_order_relaxed)) {
        std::fprintf(stderr, "LevelDB's background thread logged nothing\n");
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* fault = argc == 2 ? argv[1] : "";
    if (std::strcmp(fault, "race_in_leveldb_logger") == 0) return RaceInLevelDBLogger();
    std::fprintf(stderr, "usage: %s race_in_leveldb_logger\n", argv[0]);
    return 2;
}
