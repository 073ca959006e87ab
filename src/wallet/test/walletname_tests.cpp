// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <test/lib/scratch_dir.h>
#include <wallet/walletname.h>

#include <gtest/gtest.h>

#include <fstream>

namespace wallet {
namespace {

TEST(WalletNameTest, ResolveWalletPathAcceptsDirectoriesAndPlainDataFilesOnly)
{
    ScratchDir scratch{"vessaro_walletname_"};
    const fs::path dir{scratch.path() / "wallets"};
    fs::create_directories(dir / "d");
    fs::create_directories(scratch.path() / "elsewhere");
    std::ofstream{dir / "f"} << "x";
    std::ofstream{dir / "d" / "g"} << "x";
    std::ofstream{scratch.path() / "elsewhere" / "h"} << "x";
    fs::create_directory_symlink(dir / "d", dir / "ld");
    fs::create_symlink(dir / "f", dir / "lf");
    fs::create_symlink(scratch.path() / "elsewhere" / "h", dir / "lh");
    fs::create_symlink(dir / "gone", dir / "dangling");

    const std::string outside_file{PathToUtf8String(scratch.path() / "elsewhere" / "h")};
    const std::string outside_new{PathToUtf8String(scratch.path() / "elsewhere" / "new")};
    struct Case {
        std::string name;
        bool accepted;
    };
    const std::vector<Case> cases{
        {"", true},              // the wallet directory itself: the default wallet
        {"new", true},           // a place where a wallet directory can be created
        {"d", true},             // an existing directory
        {"d/new", true},         // a new directory below one
        {"ld", true},            // a symbolic link to a directory
        {"f", true},             // an old single-file wallet in the wallet directory
        {"d/g", false},          // a data file named with a sub-directory
        {"lf", false},           // a symbolic link to a file
        {"lh", false},           // ... also to one outside the wallet directory
        {"dangling", false},     // a link to nothing
        {outside_file, false},   // an absolute name of an existing file
        {outside_new, true},     // an absolute name where a directory can be created
    };
    for (const auto& c : cases) {
        const util::Result<fs::path> path{ResolveWalletPathIn(dir, c.name)};
        EXPECT_EQ(bool(path), c.accepted) << c.name;
        if (path) {
            const fs::path name{PathFromUtf8String(c.name)};
            EXPECT_EQ(*path, c.name.empty() ? dir : (name.is_absolute() ? name : dir / name)) << c.name;
        } else {
            EXPECT_EQ(util::ErrorString(path).original,
                      "Invalid -wallet path '" + c.name + "'. -wallet path should point to a directory where wallet.dat and "
                      "database/log.?????????? files can be stored, a location where such a directory could be created, or "
                      "(for backwards compatibility) the name of an existing data file in -walletdir (\"" +
                          PathToUtf8String(dir) + "\")");
        }
    }
}

TEST(WalletNameTest, ResolveWalletPathQuotesTheWalletDirectoryAndRefusesInvalidUtf8)
{
    ScratchDir scratch{"vessaro_walletname_"};
    const fs::path dir{scratch.path() / "a\"b&c"};
    fs::create_directories(dir / "d");
    std::ofstream{dir / "d" / "g"} << "x";
    const util::Result<fs::path> path{ResolveWalletPathIn(dir, "d/g")};
    ASSERT_FALSE(path);
    const std::string text{util::ErrorString(path).original};
    EXPECT_TRUE(text.ends_with("(\"" + PathToUtf8String(scratch.path()) + "/a&\"b&&c\")")) << text;
    EXPECT_THROW((void)ResolveWalletPathIn(dir, "bad\xff"), fs::filesystem_error);
}

} // namespace
} // namespace wallet
