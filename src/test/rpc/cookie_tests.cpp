// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <rpc/request.h>

#include <test/rpc/rpc_test_util.h>
#include <test/util/log_capture.h>
#include <test/lib/scratch_dir.h>
#include <util/fs_helpers.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace {

std::string ReadFile(const fs::path& path)
{
    std::ifstream file{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{}};
}

void WriteFile(const fs::path& path, const std::string& content)
{
    std::ofstream file{path, std::ios::binary | std::ios::trunc};
    file << content;
}

mode_t ModeOf(const fs::path& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

/** A data directory and a lax file-creation mask, as a user's shell may have. */
class CookieTest : public ::testing::Test
{
protected:
    CookieTest() : m_old_mask{::umask(0002)} {}
    ~CookieTest() override { ::umask(m_old_mask); }

    ScratchDir m_dir;
    ScopedOptions m_datadir{{{"-datadir", {PathToUtf8String(m_dir.path())}}}};
    mode_t m_old_mask;
};

bool IsLowerHex(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

TEST_F(CookieTest, DefaultCookieIsOwnerOnlyAndWellFormed)
{
    LogCapture log;
    std::string cookie;
    ASSERT_TRUE(GenerateAuthCookie(&cookie, {std::nullopt, false}));
    const fs::path path{m_dir / ".cookie"};
    EXPECT_EQ(CookieFilePath(), path);
    EXPECT_EQ(CookieFilePath(/*temp=*/true), m_dir / ".cookie.tmp");
    const std::string content{ReadFile(path)};
    EXPECT_EQ(content, cookie);
    ASSERT_EQ(content.size(), 75u);
    EXPECT_EQ(content.substr(0, 11), "__cookie__:");
    EXPECT_TRUE(IsLowerHex(content.substr(11)));
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_FALSE(fs::exists(m_dir / ".cookie.tmp"));
    EXPECT_TRUE(log.Contains("Generated RPC authentication cookie " + PathToUtf8String(path)));
    EXPECT_TRUE(log.Contains("Permissions used for cookie: rw-------"));

    std::string read_back;
    EXPECT_TRUE(ReadAuthCookie(&read_back));
    EXPECT_EQ(read_back, cookie);

    std::string second;
    ASSERT_TRUE(GenerateAuthCookie(&second, {std::nullopt, false}));
    EXPECT_NE(second, cookie);
}

TEST_F(CookieTest, GroupPermissionsFromTheOption)
{
    LogCapture log;
    std::string cookie;
    ASSERT_TRUE(GenerateAuthCookie(&cookie, {ParsePermissionText("group"), true}));
    EXPECT_EQ(ModeOf(m_dir / ".cookie"), 0640u);
    EXPECT_TRUE(log.Contains("Permissions used for cookie (set by -rpccookieperms): rw-r-----"));
}

TEST_F(CookieTest, DisabledCookieFileWritesNothing)
{
    ScopedOptions no_cookie{{{"-rpccookiefile", {std::nullopt}}}};
    std::string cookie{"untouched"};
    EXPECT_TRUE(GenerateAuthCookie(&cookie, {std::nullopt, false}));
    EXPECT_EQ(cookie, "untouched");
    EXPECT_TRUE(CookieFilePath().empty());
    EXPECT_TRUE(fs::is_empty(m_dir.path()));
    EXPECT_TRUE(ReadAuthCookie(&cookie));
    EXPECT_EQ(cookie, "untouched");
    DeleteAuthCookie();
}

TEST_F(CookieTest, RelativeAndAbsoluteLocations)
{
    {
        ScopedOptions relative{{{"-rpccookiefile", {"sub.cookie"}}}};
        EXPECT_EQ(CookieFilePath(), m_dir / "sub.cookie");
        EXPECT_EQ(CookieFilePath(true), m_dir / "sub.cookie.tmp");
    }
    ScratchDir other;
    const fs::path absolute{other / "abs.cookie"};
    ScopedOptions abs_option{{{"-rpccookiefile", {PathToUtf8String(absolute)}}}};
    EXPECT_EQ(CookieFilePath(), absolute);
    std::string cookie;
    ASSERT_TRUE(GenerateAuthCookie(&cookie, {std::nullopt, false}));
    EXPECT_EQ(ReadFile(absolute), cookie);
}

TEST_F(CookieTest, DeletesOnlyItsOwnCookie)
{
    std::string cookie;
    ASSERT_TRUE(GenerateAuthCookie(&cookie, {std::nullopt, false}));
    const fs::path path{m_dir / ".cookie"};
    // Another process wrote its own cookie in the meantime.
    WriteFile(path, "__cookie__:" + std::string(64, 'a'));
    DeleteAuthCookie();
    EXPECT_TRUE(fs::exists(path));

    // A reader takes the first line only.
    WriteFile(path, cookie + "\n");
    std::string read_back;
    EXPECT_TRUE(ReadAuthCookie(&read_back));
    EXPECT_EQ(read_back, cookie);
    DeleteAuthCookie();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(ReadAuthCookie(&read_back));
}

TEST_F(CookieTest, UnwritableDirectoryFails)
{
    ScopedOptions missing{{{"-rpccookiefile", {PathToUtf8String(m_dir / "no" / "such" / "dir" / ".cookie")}}}};
    LogCapture log;
    std::string cookie;
    EXPECT_FALSE(GenerateAuthCookie(&cookie, {std::nullopt, false}));
    EXPECT_TRUE(log.Contains("Unable to open cookie authentication file"));
    EXPECT_TRUE(cookie.empty());
}

TEST(CookiePermissions, TextsAndSymbols)
{
    EXPECT_EQ(ParsePermissionText("owner"), fs::perms{0600});
    EXPECT_EQ(ParsePermissionText("group"), fs::perms{0640});
    EXPECT_EQ(ParsePermissionText("all"), fs::perms{0644});
    EXPECT_EQ(ParsePermissionText("750"), fs::perms{0750});
    EXPECT_EQ(ParsePermissionText("4755"), fs::perms{04755});
    for (const char* bad : {"", "Owner", "0", "1", "12", "12345", "800", "rw"}) {
        EXPECT_EQ(ParsePermissionText(bad), std::nullopt) << bad;
    }
    EXPECT_EQ(SymbolicPermissionsText(fs::perms{0640}), "rw-r-----");
    EXPECT_EQ(SymbolicPermissionsText(fs::perms{0755}), "rwxr-xr-x");
    EXPECT_EQ(SymbolicPermissionsText(fs::perms{04755}), "rwsr-xr-x");
    EXPECT_EQ(SymbolicPermissionsText(fs::perms{02644}), "rw-r-Sr--");
    EXPECT_EQ(SymbolicPermissionsText(fs::perms{01777}), "rwxrwxrwt");
    EXPECT_EQ(SymbolicPermissionsText(fs::perms{01666}), "rw-rw-rwT");
}

} // namespace
