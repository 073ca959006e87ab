// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <interfaces/init.h>

#include <memory>

namespace interfaces {
std::unique_ptr<Init> MakeWalletToolInit(int, char*[], int&)
{
    // The tool offers no interface to other processes: the plain init object answers nothing.
    return std::make_unique<Init>();
}
} // namespace interfaces
