// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/lib/scratch_dir.h>
#include <test/lib/state_guard.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// Every test process works below a directory of its own under the system's temporary directory,
// removed when the tests end. A test whose death check re-runs it in a new process, or a forked
// child that dies on purpose, never runs the destructors that remove its scratch directories;
// those directories land below the parent's run directory, which the parent removes.
int main(int argc, char** argv)
{
    testing::InitGoogleMock(&argc, argv);
    InstallProcessStateGuard();
    std::string root = (std::filesystem::temp_directory_path() / "vessaro_run_XXXXXX").native();
    if (mkdtemp(root.data()) == nullptr) {
        std::perror("mkdtemp");
        return EXIT_FAILURE;
    }
    if (setenv("TMPDIR", root.c_str(), /*overwrite=*/1) != 0) {
        std::perror("setenv");
        RemoveScratchTree(std::filesystem::path{root});
        return EXIT_FAILURE;
    }
    const int result{RUN_ALL_TESTS()};
    RemoveScratchTree(std::filesystem::path{root});
    return result;
}
