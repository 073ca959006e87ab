// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <script/descriptor_scan.h>

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

namespace {

// Copies a view into a string, so that a failed comparison prints readable text.
std::string Str(std::span<const char> sp) { return {sp.begin(), sp.end()}; }

TEST(DescriptorScanTest, MatchLiteral)
{
    const std::string text = "sh(wpkh(K))";
    std::span<const char> sp{text};
    // A failed match must leave the view as it was, so that another literal can be tried on the
    // same text, as happens next.
    EXPECT_FALSE(MatchLiteral("wsh(", sp));
    EXPECT_EQ(Str(sp), text);
    EXPECT_TRUE(MatchLiteral("sh(", sp));
    EXPECT_EQ(Str(sp), "wpkh(K))");
    EXPECT_TRUE(MatchLiteral("", sp));
    EXPECT_EQ(Str(sp), "wpkh(K))");
    EXPECT_FALSE(MatchLiteral("wpkh(K)))", sp)); // longer than the view
    EXPECT_EQ(Str(sp), "wpkh(K))");

    // A default span has no characters, so even a one-character literal is longer than it.
    std::span<const char> empty;
    EXPECT_FALSE(MatchLiteral(",", empty));
    EXPECT_TRUE(empty.empty());
}

TEST(DescriptorScanTest, MatchCall)
{
    // The name, its bracket and a closing bracket at the very end must frame the whole view:
    // "sh(K)x" fails on the tail, "multi_a(" on the name.
    const struct {
        std::string_view name;
        std::string text;
        bool match;
        std::string inner;
    } cases[] = {
        {"pk", "pk()", true, ""},
        {"pk", "pk(K)", true, "K"},
        {"pk", "pk(", false, ""},
        {"pk", "pkh(K)", false, ""},
        {"multi", "multi_a(1,K)", false, ""},
        {"multi", "multi(1,K)", true, "1,K"},
        {"sh", "sh(wsh(pk(K)))", true, "wsh(pk(K))"},
        {"sh", "sh(K)x", false, ""},
        {"pk", "pk)", false, ""},
        {"pk", "", false, ""},
        {"", "()", true, ""},
    };
    for (const auto& c : cases) {
        std::span<const char> sp{c.text};
        EXPECT_EQ(MatchCall(c.name, sp), c.match) << c.text;
        EXPECT_EQ(Str(sp), c.match ? c.inner : c.text) << c.text;
    }
}

TEST(DescriptorScanTest, NextExpression)
{
    // An expression ends at a comma or closing bracket at depth zero. In "a(b)),c" the first ")"
    // returns to depth 0, so the second one ends it.
    const struct {
        std::string text;
        std::string expr;
        std::string rest;
    } cases[] = {
        {"a(b,c),d", "a(b,c)", ",d"},
        {"{x,y},z", "{x,y}", ",z"},
        {",x", "", ",x"},
        {"a(b}", "a(b}", ""},        // round and curly brackets count together
        {"pk(K)", "pk(K)", ""},
        {"K)", "K", ")"},
        {"K}", "K", "}"},
        {"a(b)),c", "a(b)", "),c"},
        {"", "", ""},
        {"{pk(A),{pk(B),pk(C)}}", "{pk(A),{pk(B),pk(C)}}", ""},
    };
    for (const auto& c : cases) {
        std::span<const char> sp{c.text};
        // The stopping character stays in the view; for ",x" nothing is consumed, so a caller has
        // to step over the comma itself.
        EXPECT_EQ(Str(NextExpression(sp)), c.expr) << c.text;
        EXPECT_EQ(Str(sp), c.rest) << c.text;
    }
}

} // namespace
