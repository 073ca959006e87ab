// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/threadnames.h>

#include <cstring>

#include <pthread.h>

namespace {

// A plain array rather than a std::string: trivially destructible thread-local storage
// stays readable while a thread's other thread-locals are being destroyed, when a
// destructor may still log.
thread_local char g_thread_name[util::MAX_THREAD_NAME_LENGTH + 1]{};

// Length of the longest prefix of text that fits in max_len bytes without splitting a
// UTF-8 sequence.
size_t Utf8Prefix(std::string_view text, size_t max_len)
{
    if (text.size() <= max_len) return text.size();
    size_t len{max_len};
    // Back off over continuation bytes (10xxxxxx) to the start of the cut sequence.
    while (len > 0 && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80) --len;
    return len;
}

} // namespace

namespace util {

void SetInternalThreadName(std::string_view name)
{
    const size_t len{Utf8Prefix(name, MAX_THREAD_NAME_LENGTH)};
    std::memcpy(g_thread_name, name.data(), len);
    g_thread_name[len] = '\0';
}

void RenameThread(std::string_view name)
{
    SetInternalThreadName(name);
    // Linux allows 16 bytes including the terminator; a longer name makes the call fail.
    char os_name[16];
    const size_t len{Utf8Prefix(name, sizeof(os_name) - 1)};
    std::memcpy(os_name, name.data(), len);
    os_name[len] = '\0';
    pthread_setname_np(pthread_self(), os_name);
}

std::string GetInternalThreadName() { return g_thread_name; }

} // namespace util
