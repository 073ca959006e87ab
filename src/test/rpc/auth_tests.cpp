// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <httprpc.h>

#include <rpc/request.h>
#include <rpc/server.h>
#include <test/rpc/rpc_test_util.h>
#include <test/util/log_capture.h>
#include <test/lib/scratch_dir.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace {

// Hashes computed with Python: hmac.new(salt.encode(), password.encode(), hashlib.sha256).hexdigest()
const std::string ALICE{"alice:c0ffee00c0ffee00c0ffee00c0ffee00$008ce8975629d578aa074b51bef97e7243ab3c1dd9edf01e007f54ed443b2eaf"};
// The password that matches this entry is pa:ss, so the credentials string bob:pa:ss holds two
// colons and is accepted only when it is split at the first one.
const std::string BOB_COLON_PASSWORD{"bob:abcd$fb42e839fda1bc5b3e9d5d36882669db8eece44a7aa3823a1d091f8af9758b13"};
// The field after the second colon is the restriction that a successful match hands back, here w1.
const std::string WALLET_USER{"w:s2$6416f71d35a4d6a045e287667f8d9739d0220ae3da05fd6407730767890d96b4:w1"};
const std::string NO_WALLET_USER{"n:s3$61dfce9de038a4f3fb7cbae08e1c0656ccd66bd561d866e9dfb2a4200b4d7b6a:-"};

/** Options for one set-up without a cookie file, plus the given ones. */
ScopedOptions::Values V(std::initializer_list<const char*> values)
{
    // The elements are optional strings: a present one is an option's value, while std::nullopt,
    // which this helper cannot produce, stands for the negated form of the option.
    ScopedOptions::Values out;
    for (const char* v : values) out.emplace_back(v);
    return out;
}

// Keeps the verdict and the out-parameter together, so that a test can also see whether a failed
// match touched the restriction.
struct Match {
    bool ok;
    std::string restriction;
};

Match Check(const std::string& user_pass)
{
    // The marker has to differ from the empty string, because an entry without a third field
    // reports exactly that on success.
    std::string restriction{"unchanged"};
    const bool ok{MatchHashedCredentials(user_pass, restriction)};
    return {ok, restriction};
}

TEST(RPCAuth, HashedCredentials)
{
    // The trailing empty value is deliberate: it must neither make the set-up fail nor stop the
    // four real entries from loading.
    ScopedOptions options{{{"-rpccookiefile", {std::nullopt}},
                           {"-rpcauth", V({ALICE.c_str(), BOB_COLON_PASSWORD.c_str(), WALLET_USER.c_str(), NO_WALLET_USER.c_str(), ""})}}};
    // The capture has to exist before the set-up runs, since the expected messages are written
    // during that call.
    LogCapture log;
    ASSERT_TRUE(InitRPCAuthentication());
    EXPECT_TRUE(log.Contains("RPC authentication cookie file generation is disabled."));
    EXPECT_TRUE(log.Contains("Using rpcauth authentication."));

    struct Case {
        std::string user_pass;
        bool ok;
        std::string restriction;
    };
    // Near misses differ by one property each: a trailing blank, the case of the password, the
    // case of the user name, no colon at all, an empty user. A failed match must leave the marker
    // in place, so a caller cannot mistake it for a restriction.
    const std::vector<Case> cases{
        {"alice:s3cret", true, ""},
        {"alice:s3cret ", false, "unchanged"},
        {"alice:S3cret", false, "unchanged"},
        {"Alice:s3cret", false, "unchanged"},
        {"bob:pa:ss", true, ""},
        {"w:w1pass", true, "w1"},
        {"n:nowallet", true, "-"},
        {"alices3cret", false, "unchanged"},
        {":s3cret", false, "unchanged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user_pass);
        const Match m{Check(c.user_pass)};
        EXPECT_EQ(m.ok, c.ok);
        EXPECT_EQ(m.restriction, c.restriction);
    }
}

TEST(RPCAuth, UpperCaseHashNeverMatches)
{
    std::string upper{ALICE};
    // Starts one past the dollar sign, so user and salt keep their case and the hash alone
    // changes; digits pass through toupper as they are. The set-up still accepts the line, which
    // shows that the mismatch arises at matching and not at parsing.
    for (size_t i{upper.find('$') + 1}; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
    ScopedOptions options{{{"-rpccookiefile", {std::nullopt}}, {"-rpcauth", V({upper.c_str()})}}};
    ASSERT_TRUE(InitRPCAuthentication());
    EXPECT_FALSE(Check("alice:s3cret").ok);
}

TEST(RPCAuth, AuthLineParsing)
{
    struct Case {
        std::string line;
        bool ok;
    };
    // Only the shape counts: user, colon, salt, dollar sign, hash, and at most one further colon
    // field. Each part may be empty, so ":$" passes, while a second dollar sign or a fourth
    // colon-separated field is refused.
    const std::vector<Case> cases{
        {"u:s$h", true},
        {"u:s$h:w", true},
        {"u:s$h:", true},
        {":$", true},
        {"u:s$h:w:x", false},
        {"u:sh", false},
        {"u:s$h$x", false},
        {"u", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ParseRpcAuthLine(c.line), c.ok);
        ScopedOptions options{{{"-rpccookiefile", {std::nullopt}}, {"-rpcauth", V({c.line.c_str()})}}};
        LogCapture log;
        // Empty values are skipped rather than refused.
        EXPECT_EQ(InitRPCAuthentication(), c.ok || c.line.empty());
        // The empty line is the one case where parser and set-up disagree: the parser returns
        // false for it, yet the set-up succeeds and logs no complaint.
        EXPECT_EQ(log.Contains("Invalid -rpcauth argument."), !c.ok && !c.line.empty());
    }
}

TEST(RPCAuth, NegatedRpcauthIgnoresEveryValue)
{
    ScratchDir dir;
    const fs::path file{dir / "auth"};
    // The temporary stream is destroyed at the end of this statement, so the line is flushed and
    // the file closed before the set-up reads it.
    std::ofstream{file} << ALICE << "\n";
    // Alice's valid entry is offered twice, as an option value ahead of the negation and in the
    // auth file. If either source were still used, the check at the end would succeed.
    ScopedOptions options{{{"-rpccookiefile", {std::nullopt}},
                           {"-rpcauth", {ALICE, std::nullopt}},
                           {"-rpcauthfile", {PathToUtf8String(file)}}}};
    ASSERT_TRUE(g_process_args.IsOptionNegated("-rpcauth"));
    ASSERT_TRUE(InitRPCAuthentication());
    EXPECT_FALSE(Check("alice:s3cret").ok);
}

TEST(RPCAuth, AuthFileLines)
{
    ScratchDir dir;
    const fs::path file{dir / "rpcauth.txt"};
    {
        // Binary mode keeps the CR LF pairs exactly as written. The last line has no newline and
        // must still be read, and the enclosing block closes the stream before the set-up opens
        // the file.
        std::ofstream out{file, std::ios::binary};
        out << ALICE << "\r\n"
            << "\r\n"
            << "not a line\n"
            << BOB_COLON_PASSWORD;
    }
    const std::string missing{PathToUtf8String(dir / "missing.txt")};
    ScopedOptions options{{{"-rpccookiefile", {std::nullopt}}, {"-rpcauthfile", {PathToUtf8String(file), missing}}}};
    LogCapture log;
    ASSERT_TRUE(InitRPCAuthentication());
    EXPECT_TRUE(Check("alice:s3cret").ok);
    EXPECT_TRUE(Check("bob:pa:ss").ok);
    // Line numbers start at 1. The line holding just CR LF is reported as invalid, unlike an empty
    // -rpcauth value, which is passed over silently.
    EXPECT_TRUE(log.Contains("WARNING: Invalid line 2 in -rpcauthfile=" + PathToUtf8String(file) + "; ignoring"));
    EXPECT_TRUE(log.Contains("WARNING: Invalid line 3 in -rpcauthfile=" + PathToUtf8String(file) + "; ignoring"));
    // The blank after the 1 keeps this pattern from also matching line numbers such as 10.
    EXPECT_FALSE(log.Contains("Invalid line 1 "));
    EXPECT_TRUE(log.Contains("Unable to open -rpcauthfile=" + missing + "; ignoring"));
}

TEST(RPCAuth, PasswordMode)
{
    ScratchDir dir;
    ScopedOptions options{{{"-datadir", {PathToUtf8String(dir.path())}}, {"-rpcuser", {"u"}}, {"-rpcpassword", {"p@ss"}}}};
    LogCapture log;
    ASSERT_TRUE(InitRPCAuthentication());
    EXPECT_TRUE(log.Contains("Using rpcuser/rpcpassword authentication."));
    EXPECT_TRUE(log.Contains("The use of rpcuser/rpcpassword is less secure"));
    EXPECT_FALSE(log.Contains("p@ss"));
    EXPECT_FALSE(fs::exists(dir / ".cookie"));
    EXPECT_TRUE(Check("u:p@ss").ok);
    EXPECT_FALSE(Check("__cookie__:p@ss").ok);

    // User and password are joined by a colon, so a configured password containing one is refused
    // at set-up. The message must name the problem without echoing the password.
    ScopedOptions colon{{{"-rpcpassword", {"a:b"}}}};
    LogCapture log2;
    EXPECT_FALSE(InitRPCAuthentication());
    EXPECT_TRUE(log2.Contains("Unable to parse RPC credentials. The configured rpcuser or rpcpassword cannot contain a \":\"."));
    EXPECT_FALSE(log2.Contains("a:b"));
}

// A negated -rpcpassword gives no password: the cookie stays, and "0" (the negation's text) is
// no password of anyone.
TEST(RPCAuth, NegatedPasswordKeepsTheCookie)
{
    ScratchDir dir;
    // Runs once with a user name and once with that option negated as well; both must end in
    // cookie mode.
    for (const ScopedOptions::Values& user : {ScopedOptions::Values{"u"}, ScopedOptions::Values{std::nullopt}}) {
        SCOPED_TRACE(user[0].value_or("-norpcuser"));
        ScopedOptions options{{{"-datadir", {PathToUtf8String(dir.path())}}, {"-rpcuser", user}, {"-rpcpassword", {std::nullopt}}}};
        LogCapture log;
        ASSERT_TRUE(InitRPCAuthentication());
        EXPECT_TRUE(log.Contains("Using random cookie authentication."));
        EXPECT_FALSE(log.Contains("Using rpcuser/rpcpassword authentication."));
        std::string cookie;
        ASSERT_TRUE(ReadAuthCookie(&cookie));
        EXPECT_TRUE(Check(cookie).ok);
        for (const char* guess : {"u:0", ":0", "0:0"}) EXPECT_FALSE(Check(guess).ok) << guess;
    }
}

TEST(RPCAuth, CookieMode)
{
    ScratchDir dir;
    ScopedOptions options{{{"-datadir", {PathToUtf8String(dir.path())}}, {"-rpcuser", {"ignored"}}, {"-rpccookieperms", {"group"}}}};
    LogCapture log;
    ASSERT_TRUE(InitRPCAuthentication());
    EXPECT_TRUE(log.Contains("Using random cookie authentication."));
    std::string cookie;
    ASSERT_TRUE(ReadAuthCookie(&cookie));
    EXPECT_TRUE(Check(cookie).ok);
    // Drops the 11 characters of "__cookie__:" to leave the bare secret, which must not work under
    // the configured user name.
    EXPECT_FALSE(Check("ignored:" + cookie.substr(11)).ok);
    struct stat st;
    ASSERT_EQ(::stat((dir / ".cookie").c_str(), &st), 0);
    // The mask strips the file type bits from st_mode. Group access means 0640: the owner reads
    // and writes, the group reads.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // These values select no wider access, so the file must go back to 0600 even though the
    // previous set-up left it at 0640.
    for (const char* plain : {"0", "1", ""}) {
        ScopedOptions unset_perms{{{"-rpccookieperms", {plain}}}};
        ASSERT_TRUE(InitRPCAuthentication()) << plain;
        ASSERT_EQ(::stat((dir / ".cookie").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << plain;
    }

    ScopedOptions bad{{{"-rpccookieperms", {"world"}}}};
    LogCapture log2;
    EXPECT_FALSE(InitRPCAuthentication());
    EXPECT_TRUE(log2.Contains("Invalid -rpccookieperms=world; must be one of 'owner', 'group', or 'all'."));
}

TEST(RPCAuth, WhitelistsAndTheDefaultRule)
{
    {
        ScopedOptions options{{{"-rpccookiefile", {std::nullopt}},
                               {"-rpcwhitelist", {"alice:getblock,getblockcount", "alice:getblockcount getbestblockhash", "bob"}}}};
        ASSERT_TRUE(InitRPCAuthentication());
        // Two lists for one user are intersected: {getblock, getblockcount} and {getblockcount,
        // getbestblockhash} leave getblockcount. Commas and blanks both separate names.
        EXPECT_EQ(GetRPCWhitelistForUser("alice"), (std::set<std::string>{"getblockcount"}));
        EXPECT_TRUE(GetRPCWhitelistForUser("bob").empty());
        // Whitelisting by default: a user without a list may call nothing.
        EXPECT_TRUE(GetRPCWhitelistForUser("carol").empty());
    }
    {
        ScopedOptions options{{{"-rpccookiefile", {std::nullopt}}, {"-rpcwhitelist", {"bob", "dave:a,,b"}}, {"-rpcwhitelistdefault", {"0"}}}};
        ASSERT_TRUE(InitRPCAuthentication());
        // Bob's entry names no command, which still counts as a list, so turning the default off
        // does not open the commands to him as it does to carol.
        EXPECT_TRUE(GetRPCWhitelistForUser("bob").empty());
        // The doubled comma yields an empty name, which stays in the set.
        EXPECT_EQ(GetRPCWhitelistForUser("dave"), (std::set<std::string>{"a", "", "b"}));
        const std::vector<std::string> names{g_rpc_command_table.ListCommandNames()};
        EXPECT_EQ(GetRPCWhitelistForUser("carol"), (std::set<std::string>{names.begin(), names.end()}));
    }
    {
        // With the default switched on explicitly, a user gets nothing even though no whitelist is
        // configured at all.
        ScopedOptions options{{{"-rpccookiefile", {std::nullopt}}, {"-rpcwhitelistdefault", {"1"}}}};
        ASSERT_TRUE(InitRPCAuthentication());
        EXPECT_TRUE(GetRPCWhitelistForUser("carol").empty());
    }
}

TEST(RPCAuth, TimingResistantComparison)
{
    EXPECT_TRUE(TimingResistantEqual("", ""));
    EXPECT_FALSE(TimingResistantEqual("a", ""));
    EXPECT_FALSE(TimingResistantEqual("", "a"));
    EXPECT_TRUE(TimingResistantEqual("abc", "abc"));
    EXPECT_FALSE(TimingResistantEqual("abc", "abd"));
    // One string is the other repeated, so a comparison that wraps its index around the shorter
    // one sees no differing byte; the lengths have to count too.
    EXPECT_FALSE(TimingResistantEqual("abcabc", "abc"));
    EXPECT_FALSE(TimingResistantEqual("ab", "abc"));
}

} // namespace
