// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <node/abort.h>

#include <logging.h>
#include <cstdlib>
#include <node/interface_ui.h>
#include <node/warnings.h>
#include <tinyformat.h>
#include <util/fs.h>
#include <util/translation.h>

namespace node {

// Reports a fatal error in a fixed order: the warning, the user message and the failing exit
// status are all in place before the shutdown callback runs.
void AbortNode(const std::function<bool()>& shutdown_request, std::atomic<int>& exit_status,
               const bilingual_str& message, node::Warnings* warnings)
{
    if (warnings) warnings->Set(NodeWarning::FATAL_ERROR, message);
    ReportInitError(tinyformat::formatBilingual("A fatal internal error occurred, see %s for details: %s",
                                                PathToUtf8String(GlobalLogger().m_file_path.filename()), message));
    exit_status.store(EXIT_FAILURE);
    // An empty callback is skipped; one that returns false is only logged, and the exit status
    // stays a failure.
    if (shutdown_request && !shutdown_request()) {
        LogError("Failed to send shutdown signal\n");
    }
}

} // namespace node
