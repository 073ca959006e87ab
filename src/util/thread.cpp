// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/thread.h>

#include <logging.h>
#include <util/exception.h>
#include <util/threadnames.h>

#include <exception>

void util::TraceThread(std::string_view thread_name, std::function<void()> thread_func)
{
    util::RenameThread(thread_name);
    try {
        LogInfo("%s thread start\n", thread_name);
        thread_func();
        LogInfo("%s thread exit\n", thread_name);
    } catch (const std::exception& e) {
        PrintExceptionContinue(&e, thread_name);
        throw;
    } catch (...) {
        PrintExceptionContinue(nullptr, thread_name);
        throw;
    }
}
