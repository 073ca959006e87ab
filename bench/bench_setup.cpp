// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include "kept_fixture.h"
#include <crypto/sha256.h>
#include <test/lib/scratch_dir.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// Benchmarks measure the node as it runs: the node selects its SHA-256 implementation once at
// start-up, so the benchmark program does the same before any benchmark hashes. The databases and
// block files the benchmarks make go below one temporary directory of this run, removed at the end.
// The removal runs at exit, after the objects the benchmarks keep for the whole run (the GUI's
// application object among them) are gone: they still write below the directory as they go.
int main(int argc, char** argv)
{
    SelectSha256Implementation(SHA256_ALL);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return EXIT_FAILURE;
    static std::string root = (std::filesystem::temp_directory_path() / "bench_run_XXXXXX").native();
    if (mkdtemp(root.data()) == nullptr || setenv("TMPDIR", root.c_str(), /*overwrite=*/1) != 0) {
        std::perror("bench scratch directory");
        return EXIT_FAILURE;
    }
    // Exit handlers and the destructors of objects made later run in the reverse order.
    if (std::atexit([] { RemoveScratchTree(std::filesystem::path{root}); }) != 0) {
        RemoveScratchTree(std::filesystem::path{root});
        std::perror("bench scratch directory");
        return EXIT_FAILURE;
    }
    benchmark::RunSpecifiedBenchmarks();
    bench::ReleaseKeptFixtures();
    benchmark::Shutdown();
    return EXIT_SUCCESS;
}
