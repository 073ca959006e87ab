// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/database_args.h>

#include <common/args.h>
#include <dbwrapper.h>

#include <algorithm>
#include <optional>

namespace node {

void ReadDatabaseOptions(const ArgsManager& args, DBOpenOptions& options)
{
    if (const std::optional<bool> value{args.GetOptionalBool("-forcecompactdb")}) {
        options.force_compact = *value;
    }
    if (const std::optional<int64_t> value{args.GetOptionalInt("-dbfilesize")}) {
        // Clamped before the shift, so no value can overflow it; LevelDB would not use table
        // files outside this range anyway.
        const int64_t mib{std::clamp(*value, MIN_DB_FILE_SIZE_MIB, MAX_DB_FILE_SIZE_MIB)};
        options.max_file_size = static_cast<uint64_t>(mib) << 20;
    }
}

} // namespace node
