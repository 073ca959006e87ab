// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_INIT_COMMON_H
#define VESSARO_INIT_COMMON_H

#include <util/result.h>

class ArgsManager;

/** Logging set-up shared by the programs that run the node. */
namespace init {

/** Registers the logging options. */
void AddLoggingOptions(ArgsManager& args);
/** Copies the output and prefix options into the process logger (nothing is opened yet). */
void ApplyLoggingOptions(const ArgsManager& args);
/** Enables the -debug categories, then disables the -debugexclude ones. */
util::Result<void> ApplyLogCategories(const ArgsManager& args);
/** Applies the -loglevel values: a bare level globally, category:level per category. */
util::Result<void> ApplyLogLevels(const ArgsManager& args);
/** Logs the product version line. */
void LogPackageVersion();
/** Opens the debug log (shrinking it first when asked) and writes the buffered lines; false
 *  after reporting an error. */
[[nodiscard]] bool StartLogging(const ArgsManager& args);

} // namespace init

#endif // VESSARO_INIT_COMMON_H
