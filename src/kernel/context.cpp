// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <kernel/context.h>

#include <crypto/sha256.h>
#include <logging.h>
#include <random.h>

#include <mutex>
#include <string>

namespace kernel {

Context::Context()
{
    static std::once_flag set_up;
    std::call_once(set_up, [] {
        const std::string sha256_algo{SelectSha256Implementation(SHA256_ALL)};
        LogInfo("Using the '%s' SHA256 implementation\n", sha256_algo);
        ReportHardwareRand();
    });
}

} // namespace kernel
