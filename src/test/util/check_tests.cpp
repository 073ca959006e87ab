/*
 * Checks how a failed check is reported and how a passing one hands back its argument.
 * ExpectedReport builds the full text that the tests compare with what FormatInternalBugReport
 * returns and with what a thrown NonFatalCheckError carries. The functions are first called
 * directly with made-up places, then through the macros, which fill in the file, line, function
 * and expression themselves. Failed assertions are tested both ways: throwing while a ChecksThrow
 * object lives, and ending the process without one.
 */
#include <util/check.h>

#include <clientversion.h>
#include <config/vessaro-config.h>
#include <test/lib/failed_check.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string ExpectedReport(const std::string& msg, const std::string& file, int line, const std::string& func)
{
    // The program name and version are spelled out here, so a version change must be made here and
    // in the FullVersionString test as well; only CLIENT_BUGREPORT follows its definition.
    return "Internal bug detected: " + msg + "\n" + file + ":" + std::to_string(line) + " (" + func + ")\n" +
           "Vessaro Tolvy Zund v0.2.3-zorv\nPlease report this issue here: " + CLIENT_BUGREPORT + "\n";
}

TEST(CheckTest, FullVersionString)
{
    EXPECT_EQ(FullVersionString(), "v0.2.3-zorv");
}

TEST(CheckTest, InternalBugReport)
{
    EXPECT_EQ(FormatInternalBugReport("tx.vout.empty()", "./wallet/spend.cpp", 1234, "FundTransaction"),
              ExpectedReport("tx.vout.empty()", "./wallet/spend.cpp", 1234, "FundTransaction"));
    const NonFatalCheckError error{"results.size() == 1", "./script/miniscript.h", -7, "TreeEvalMaybe"};
    EXPECT_EQ(std::string{error.what()}, ExpectedReport("results.size() == 1", "./script/miniscript.h", -7, "TreeEvalMaybe"));
    // A percent sign in any of the texts is taken literally.
    EXPECT_EQ(FormatInternalBugReport("a % b == 0", "f%s.cpp", 1, "g%d"), ExpectedReport("a % b == 0", "f%s.cpp", 1, "g%d"));
}

TEST(CheckTest, PassingCheckHandsBackTheSameObject)
{
    int target = 5;
    int* ptr = &target;
    // Binding to int*& compiles only if the check returns an lvalue reference, and the equal
    // addresses rule out a copy.
    int*& same = CheckNonFatal(ptr, "f.cpp", 1, "fn", "ptr");
    EXPECT_EQ(&same, &ptr);
    *CheckNonFatal(ptr, "f.cpp", 2, "fn", "ptr") = 6;
    EXPECT_EQ(target, 6);

    std::optional<std::pair<std::string, int>> tip{{"hash", 800}};
    const auto& checked = CheckNonFatal(tip, "f.cpp", 3, "getTip", "tip");
    EXPECT_EQ(&checked, &tip);
    EXPECT_EQ(checked->first, "hash");
    EXPECT_EQ(checked->second, 800);

    // A temporary is usable within the same expression, and is moved rather than copied.
    auto owned = CheckNonFatal(std::make_unique<int>(9), "f.cpp", 4, "fn", "make");
    EXPECT_EQ(*owned, 9);
    EXPECT_TRUE(CheckNonFatal(1 + 1 == 2, "f.cpp", 5, "fn", "1 + 1 == 2"));
}

TEST(CheckTest, FailingCheckThrowsTheReport)
{
    const int* null_ptr = nullptr;
    try {
        CheckNonFatal(null_ptr, "./rpc/blockchain.cpp", 321, "GetUTXOStats", "active_chainstate.m_chain.Tip()");
        ADD_FAILURE() << "no exception";
    } catch (const NonFatalCheckError& e) {
        EXPECT_EQ(std::string{e.what()},
                  ExpectedReport("active_chainstate.m_chain.Tip()", "./rpc/blockchain.cpp", 321, "GetUTXOStats"));
    }
    std::optional<int> empty;
    EXPECT_THROW(CheckNonFatal(empty, "f.cpp", 1, "fn", "empty"), NonFatalCheckError);
    // EXPECT_THROW accepts a derived type, so this shows that callers may also catch the failure
    // by its standard base.
    EXPECT_THROW(CheckNonFatal(false, "f.cpp", 1, "fn", "false"), std::runtime_error);
}

TEST(CheckTest, MacrosNameTheirPlace)
{
    const int* null_ptr = nullptr;
    int line = 0;
    try {
        // Set before the throw and directly above the macro: __LINE__ + 1 is the macro's own line,
        // so nothing may be put between the two. TestBody is the method GoogleTest makes of a
        // test's braces.
        line = __LINE__ + 1;
        CHECK_NONFATAL(null_ptr);
        ADD_FAILURE() << "no exception";
    } catch (const NonFatalCheckError& e) {
        EXPECT_EQ(std::string{e.what()}, ExpectedReport("null_ptr", __FILE__, line, "TestBody"));
    }
    try {
        line = __LINE__ + 1;
        NONFATAL_UNREACHABLE();
    } catch (const NonFatalCheckError& e) {
        EXPECT_EQ(std::string{e.what()}, ExpectedReport("Unreachable code reached (non-fatal)", __FILE__, line, "TestBody"));
    }
    int value = 3;
    EXPECT_EQ(CHECK_NONFATAL(value), 3);
    EXPECT_EQ(&Assert(value), &value);
}

TEST(CheckTest, AssertionFailureThrowsWhenTestsAskForIt)
{
    ChecksThrow scope;
    try {
        AssertionFailure("./node/interfaces.cpp", 42, "context", "m_context");
        ADD_FAILURE() << "no exception";
    } catch (const NonFatalCheckError& e) {
        EXPECT_EQ(std::string{e.what()}, ExpectedReport("m_context", "./node/interfaces.cpp", 42, "context"));
    }
    const int* null_ptr = nullptr;
    EXPECT_THROW(Assert(null_ptr), NonFatalCheckError);
}

// Were the argument expanded before being turned into text, the report would read "four < 3".
#define CHECK_TESTS_LIMIT 3

TEST(CheckTest, AssertionTextsAndPlaces)
{
    ChecksThrow scope;
    const int* null_ptr = nullptr;
    // Each lambda below sets this through its reference capture on the same source line as its
    // macro, so both see one __LINE__ value; splitting such a line would break the comparison.
    int line = 0;
    struct Case {
        std::function<void()> fail;
        std::string text;
    };
    // The expression is named before its macros expand; a text given names the invariant instead.
    const int four = 4;
    const std::vector<Case> cases{
        {[&] { line = __LINE__; Assert(four < CHECK_TESTS_LIMIT); }, "four < CHECK_TESTS_LIMIT"},
        {[&] { line = __LINE__; Assert(null_ptr, "keydata"); }, "keydata"},
        {[&] { line = __LINE__; Assert(four == 5, "a, b"); }, "a, b"},
        {[&] { line = __LINE__; ASSERT_UNREACHABLE(); }, "false"},
        {[&] { line = __LINE__; ASSERT_UNREACHABLE("ValidDeployment(dep)"); }, "ValidDeployment(dep)"},
        {[&] { line = __LINE__; CHECK_NONFATAL(four < CHECK_TESTS_LIMIT); }, "four < CHECK_TESTS_LIMIT"},
        {[&] { line = __LINE__; CHECK_NONFATAL(null_ptr, "chain.findBlock(hash, FoundBlock().time(t))"); },
         "chain.findBlock(hash, FoundBlock().time(t))"},
    };
    for (const Case& c : cases) {
        try {
            c.fail();
            ADD_FAILURE() << c.text;
        } catch (const NonFatalCheckError& e) {
            // The macros run inside a lambda here, whose __func__ is operator() rather than
            // TestBody.
            EXPECT_EQ(std::string{e.what()}, ExpectedReport(c.text, __FILE__, line, "operator()"));
        }
    }
    // A passing check with a text still hands back the very object.
    int value = 3;
    EXPECT_EQ(&Assert(value, "value"), &value);
    EXPECT_EQ(&CHECK_NONFATAL(value, "value"), &value);
}

TEST(CheckTest, AssertionFailureAborts)
{
    // The threadsafe style runs the test binary anew for the dying statement instead of only
    // forking, and this test goes on in the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(AssertionFailure("./common/args.cpp", 77, "AddArg", "ret.second"),
                 "^\\./common/args\\.cpp:77 AddArg: Assertion `ret\\.second' failed\\.\n");
    const int* null_ptr = nullptr;
    // Unanchored, as the file and line printed before this text depend on where the macro stands.
    EXPECT_DEATH(Assert(null_ptr), "Assertion `null_ptr' failed");
}

} // namespace
