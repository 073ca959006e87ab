// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/syserror.h>

#include <cstring>
#include <string>

namespace {

// strerror() shares one static buffer between threads. The reentrant forms come in two
// flavours (GNU returns a pointer, XSI an int); these overloads accept whichever the C
// library declares. A message equal to the library's own "unknown" text counts as none.
[[maybe_unused]] const char* FromStrerrorR(int result, const char* buf)
{
    return result == 0 ? buf : nullptr;
}

[[maybe_unused]] const char* FromStrerrorR(const char* result, const char*)
{
    return result;
}

const char* KnownErrorMessage(int err)
{
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
    // Constant English descriptions; null for a number the system does not know.
    return strerrordesc_np(err);
#else
    thread_local char buf[256];
    buf[0] = '\0';
    const char* msg = FromStrerrorR(strerror_r(err, buf, sizeof(buf)), buf);
    return (msg && msg[0] != '\0') ? msg : nullptr;
#endif
}

} // namespace

std::string SystemErrorText(int err)
{
    const char* msg = KnownErrorMessage(err);
    if (msg == nullptr) return "Unknown error (" + std::to_string(err) + ")";
    return std::string(msg) + " (" + std::to_string(err) + ")";
}
