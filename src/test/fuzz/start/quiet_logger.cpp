// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Linked into every fuzz program. The process logger keeps the lines logged before logging starts
// (up to a megabyte) so that a node can write them once its log is open; a fuzz program never
// opens a log, so that buffer would only grow from one input to the next. libFuzzer reads memory
// that outlives an input as a possible leak, re-runs the input under the leak checker and, after
// enough of them, stops looking for leaks at all. Starting the logger with no output at all ends
// the buffering before the first input: afterwards nothing is formatted or kept.

#include <logging.h>

namespace {

const bool g_logger_started{GlobalLogger().StartLogging()};

} // namespace
