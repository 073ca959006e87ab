// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <util/fs.h>
#include <wallet/walletname.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Arbitrary wallet names, invalid UTF-8 included: a path, an error, or the file-system error of a
// name that is no UTF-8; never anything else.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string name(reinterpret_cast<const char*>(data), size);
    try {
        const util::Result<fs::path> path{wallet::ResolveWalletPathIn("/nonexistent-wallet-dir", name)};
        if (!path && util::ErrorString(path).original.empty()) __builtin_trap();
    } catch (const fs::filesystem_error&) {
    }
    return 0;
}
