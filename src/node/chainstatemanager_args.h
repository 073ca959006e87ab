// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NODE_CHAINSTATEMANAGER_ARGS_H
#define VESSARO_NODE_CHAINSTATEMANAGER_ARGS_H

#include <kernel/chainstatemanager_opts.h>
#include <util/result.h>

class ArgsManager;

namespace node {

/** Overwrites the fields whose options have a value; fails on an unparsable hash or work. */
util::Result<void> ApplyArgsManOptions(const ArgsManager& args, kernel::ChainstateManagerOpts& opts);

/** -dbbatchsize and -dbcrashratio. */
void ReadCoinsViewOptions(const ArgsManager& args, CoinsDBWriteOptions& options);

} // namespace node

#endif // VESSARO_NODE_CHAINSTATEMANAGER_ARGS_H
