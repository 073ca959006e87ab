// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <kernel/context.h>

#include <crypto/sha256.h>
#include <logging.h>
#include <random.h>
#include <sync.h>

#include <string>

namespace kernel {
namespace {
Mutex g_set_up_mutex;
bool g_set_up GUARDED_BY(g_set_up_mutex){false};
} // namespace

Context::Context()
{
    LOCK(g_set_up_mutex);
    if (g_set_up) return;
    g_set_up = true;
    const std::string sha256_algo{SelectSha256Implementation(SHA256_ALL)};
    LogInfo("Using the '%s' SHA256 implementation\n", sha256_algo);
    ReportHardwareRand();
}

void Context::ResetForTesting()
{
    LOCK(g_set_up_mutex);
    g_set_up = false;
}

} // namespace kernel
