// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_NODE_DATABASE_ARGS_H
#define VESSARO_NODE_DATABASE_ARGS_H

#include <cstdint>

class ArgsManager;
struct DBOpenOptions;

namespace node {

//! Range and default of -dbfilesize, in MiB.
static constexpr int64_t MIN_DB_FILE_SIZE_MIB{1};
static constexpr int64_t MAX_DB_FILE_SIZE_MIB{1024};
static constexpr int64_t DEFAULT_DB_FILE_SIZE_MIB{64};

/**
 * Overrides the database options that are set on the command line: -forcecompactdb (compact
 * every store when it is opened) and -dbfilesize (target table file size in MiB). A size outside
 * the option's range is brought into it. Options not given leave their fields alone.
 */
void ReadDatabaseOptions(const ArgsManager& args, DBOpenOptions& options);

} // namespace node

#endif // VESSARO_NODE_DATABASE_ARGS_H
