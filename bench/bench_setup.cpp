// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

// Benchmarks measure the node as it runs: the node selects its SHA-256 implementation once at
// start-up, so the benchmark program does the same before any benchmark hashes.

#include <crypto/sha256.h>

namespace {
struct SelectSha256AtStartup {
    SelectSha256AtStartup() { SelectSha256Implementation(SHA256_ALL); }
} g_select_sha256_at_startup;
} // namespace
