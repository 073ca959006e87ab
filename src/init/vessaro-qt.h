// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_INIT_VESSARO_QT_H
#define VESSARO_INIT_VESSARO_QT_H

#include <interfaces/init.h>

#include <memory>

namespace interfaces {
/** The GUI process's init object: it owns the process's node context and hands out the node,
 *  chain, mining, wallet-loader and echo interfaces over it. The arguments are not used. */
std::unique_ptr<Init> MakeGuiProcessInit(int argc, char* argv[]);
} // namespace interfaces

#endif // VESSARO_INIT_VESSARO_QT_H
