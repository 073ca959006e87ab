/*
 * Checks the string helpers by feeding them fixed texts and comparing the results with literals.
 * Two tests instead walk all 256 byte values, so a character class that is one byte too wide or
 * too narrow shows up with its number. The paragraph wrapping cases sit in a table of text, width,
 * indent and expected output that a single loop runs through. The tests share no fixture, but the
 * last one switches a global flag and has to switch it back.
 */
#include <util/check.h>
#include <util/string.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

TEST(StringTest, IsSpaceMatchesTheCLocaleSet)
{
    const std::set<int> space{'\t', '\n', '\v', '\f', '\r', ' '};
    // The counter is an int because an 8-bit type could never reach 256 and the loop would not
    // end. Where char is signed, the cast turns 128 to 255 into negative values, which must not
    // count as blanks either.
    for (int c = 0; c < 256; ++c) {
        EXPECT_EQ(IsSpace(static_cast<char>(c)), space.contains(c)) << c;
    }
}

TEST(StringTest, CaseConversionTouchesOnlyAsciiLetters)
{
    // The neighbours of the letter ranges ('@', '[', '`', '{') and bytes above 0x7f stay as they are.
    const std::string text{"AbC-Zz@[`{az AZ 09 \xc3\x89\xe9\x80"};
    EXPECT_EQ(LowercaseAscii(text), "abc-zz@[`{az az 09 \xc3\x89\xe9\x80");
    EXPECT_EQ(UppercaseAscii(text), "ABC-ZZ@[`{AZ AZ 09 \xc3\x89\xe9\x80");
    EXPECT_EQ(LowercaseAscii(""), "");
    // The explicit length keeps the bytes after the NUL; built from a bare literal, both sides
    // would end after the first letter.
    EXPECT_EQ(UppercaseAscii(std::string_view{"a\0b", 3}), std::string("A\0B", 3));
    for (int c = 0; c < 256; ++c) {
        const char ch{static_cast<char>(c)};
        const bool upper{c >= 'A' && c <= 'Z'};
        const bool lower{c >= 'a' && c <= 'z'};
        // Upper and lower case lie 32 apart in ASCII: 'A' is 65 and 'a' is 97.
        EXPECT_EQ(LowercaseAscii(ch), upper ? static_cast<char>(c + 32) : ch) << c;
        EXPECT_EQ(UppercaseAscii(ch), lower ? static_cast<char>(c - 32) : ch) << c;
    }
}

TEST(StringTest, CapitalizeFirst)
{
    EXPECT_EQ(CapitalizeFirst("network"), "Network");
    EXPECT_EQ(CapitalizeFirst("Network"), "Network");
    EXPECT_EQ(CapitalizeFirst(""), "");
    EXPECT_EQ(CapitalizeFirst("1abc"), "1abc");
    // A first byte above 0x7f is no ASCII letter, so it stays, and the letter after it is not
    // capitalized in its place.
    EXPECT_EQ(CapitalizeFirst("\xe9t\xe9"), "\xe9t\xe9");
    EXPECT_EQ(CapitalizeFirst("a"), "A");
}

TEST(StringTest, Trim)
{
    EXPECT_EQ(TrimStringView("  a b \t\n\r\v\f"), "a b");
    EXPECT_EQ(TrimString(" \t "), "");
    EXPECT_EQ(TrimString(""), "");
    EXPECT_EQ(TrimString("abc"), "abc");
    // The second argument replaces the default blanks as what is stripped. Both x at each end go,
    // while those around the a survive because trimming stops at the first other character.
    EXPECT_EQ(TrimString("xxaxbxx", "x"), "axb");
    EXPECT_EQ(TrimString(" a ", ""), " a ");
}

TEST(StringTest, ContainsNoNUL)
{
    EXPECT_TRUE(ContainsNoNUL(""));
    EXPECT_TRUE(ContainsNoNUL("abc"));
    EXPECT_FALSE(ContainsNoNUL(std::string_view{"a\0b", 3}));
    EXPECT_FALSE(ContainsNoNUL(std::string_view{"\0", 1}));
}

TEST(StringTest, SplitToStrings)
{
    using V = std::vector<std::string>;
    // Every separator ends a piece, so n separators give n + 1 pieces, empty ones included. Three
    // commas give four here, and an empty text still gives one.
    EXPECT_EQ(SplitToStrings("a,b,,c", ","), (V{"a", "b", "", "c"}));
    EXPECT_EQ(SplitToStrings("", ","), (V{""}));
    EXPECT_EQ(SplitToStrings(",", ","), (V{"", ""}));
    EXPECT_EQ(SplitToStrings(",a,", ","), (V{"", "a", ""}));
    EXPECT_EQ(SplitToStrings("abc", ","), (V{"abc"}));
    // Each character of the separator argument splits on its own; ":;" is not searched for as a
    // pair.
    EXPECT_EQ(SplitToStrings("a:b;c::d", ":;"), (V{"a", "b", "c", "", "d"}));
    EXPECT_EQ(SplitToStrings("user:pass:word", ':'), (V{"user", "pass", "word"}));
    EXPECT_EQ(SplitToStrings("abc", ""), (V{"abc"}));
    EXPECT_EQ(SplitToStrings(std::string_view{"a\0b", 3}, std::string_view{"\0", 1}), (V{"a", "b"}));
}

TEST(StringTest, SplitToSpansPointIntoTheText)
{
    // The text needs a name and must outlive the pieces, since they refer to its characters
    // instead of copying them.
    const std::string text{"pk(ab),/1/*"};
    const auto pieces{SplitToSpans(text, ",/")};
    // A fatal assertion, because the loop below uses the piece index on two arrays of four
    // entries.
    ASSERT_EQ(pieces.size(), 4u);
    const std::vector<std::string> expected{"pk(ab)", "", "1", "*"};
    // "pk(ab)" fills 0 to 5 and the comma is at 6. The empty piece therefore starts at 7, where
    // the slash stands, "1" at 8 and "*" at 10.
    const std::size_t offsets[]{0, 7, 8, 10};
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(std::string(pieces[i].begin(), pieces[i].end()), expected[i]);
        // Compares addresses, so a copy with equal characters would fail. The empty piece must
        // keep its position too.
        EXPECT_EQ(pieces[i].data(), text.data() + offsets[i]);
    }
    EXPECT_EQ(SplitToSpans(std::span<const char>{}, ",").size(), 1u);
}

TEST(StringTest, Join)
{
    const std::vector<std::string> names{"unset", "economical", "conservative"};
    EXPECT_EQ(Join(names, ", "), "unset, economical, conservative");
    // The separator goes only between elements, so the outermost quotes are left for the caller to
    // add.
    EXPECT_EQ(Join(names, "\", \""), "unset\", \"economical\", \"conservative");
    EXPECT_EQ(Join(std::vector<std::string>{}, ", "), "");
    EXPECT_EQ(Join(std::vector<std::string>{"one"}, ", "), "one");
    const std::vector<int> numbers{1, 22, 333};
    EXPECT_EQ(Join(numbers, "-", [](int n) { return std::to_string(n); }), "1-22-333");
}

TEST(StringTest, ToStringClassic)
{
    EXPECT_EQ(ToStringClassic(0), "0");
    EXPECT_EQ(ToStringClassic(uint32_t{4294967295u}), "4294967295");
    EXPECT_EQ(ToStringClassic(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(ToStringClassic(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
    // int8_t and uint8_t are usually character types, which a stream would print as a character;
    // the digits are wanted.
    EXPECT_EQ(ToStringClassic(int8_t{-128}), "-128");
    EXPECT_EQ(ToStringClassic(uint8_t{200}), "200");
    EXPECT_EQ(ToStringClassic(1000000), "1000000");
}

TEST(StringTest, ReplaceAllMatches)
{
    std::string cmd{"notify %s --hash=%s"};
    ReplaceAllMatches(cmd, "%s", "00ff");
    EXPECT_EQ(cmd, "notify 00ff --hash=00ff");

    // The substitute is taken literally, '$' and '\' included.
    std::string password{"pa\"ss\"\\"};
    ReplaceAllMatches(password, "\"", "\\\"");
    EXPECT_EQ(password, "pa\\\"ss\\\"\\");
    std::string dollar{"a%sb"};
    // In the default std::regex_replace format these would mean the match, a group and a single
    // dollar sign.
    ReplaceAllMatches(dollar, "%s", "$&$1$$");
    EXPECT_EQ(dollar, "a$&$1$$b");

    std::string unchanged{"nothing to do"};
    ReplaceAllMatches(unchanged, "%s", "x");
    EXPECT_EQ(unchanged, "nothing to do");
    // An empty pattern changes nothing, although as a regular expression it would match at every
    // position.
    ReplaceAllMatches(unchanged, "", "x");
    EXPECT_EQ(unchanged, "nothing to do");

    std::string digits{"a1b22c333"};
    // The search text is a regular expression: the run 333 becomes one '#', not three.
    ReplaceAllMatches(digits, "[0-9]+", "#");
    EXPECT_EQ(digits, "a#b#c#");

    std::string empty;
    ReplaceAllMatches(empty, "%s", "x");
    EXPECT_EQ(empty, "");
}

// Expected texts from test/models/wrap_paragraph.py, a model written from the description of the
// wrapping rules.
TEST(WrapParagraphTest, MatchesModel)
{
    struct Case {
        std::string_view text;
        // Longest line in characters, indent included: at width 12 and indent 4, "    over the"
        // just fits. A word that is too long is kept whole and exceeds it.
        std::size_t width;
        // Blanks put after each break the wrapping inserts. The first line and lines after a line
        // feed in the text start at the margin.
        std::size_t indent;
        std::string_view expected;
    };
    // A break replaces exactly one blank, so a second one stays at the end of a line or the start
    // of the next, as the "two  blanks" case shows.
    const Case cases[]{
        {"", 10, 0, ""},
        {"short", 10, 0, "short"},
        {"exactly10!", 10, 0, "exactly10!"},
        {"eleven chars", 10, 0, "eleven\nchars"},
        {"the quick brown fox jumps over the lazy dog", 10, 0, "the quick\nbrown fox\njumps over\nthe lazy\ndog"},
        {"the quick brown fox jumps over the lazy dog", 12, 4,
         "the quick\n    brown\n    fox\n    jumps\n    over the\n    lazy dog"},
        {"a verylongwordthatdoesnotfit b", 8, 2, "a\n  verylongwordthatdoesnotfit\n  b"},
        {"averylongwordwithnoblanksatall", 8, 2, "averylongwordwithnoblanksatall"},
        {"first line\nsecond line that is long\nthird", 12, 3, "first line\nsecond line\n   that is\n   long\nthird"},
        {"line one is long enough\n", 10, 2, "line one\n  is long\n  enough\n"},
        {" leading blank and more words", 9, 0, " leading\nblank and\nmore\nwords"},
        {"two  blanks  between words here", 7, 1, "two \n blanks\n \n between\n words\n here"},
        {"abc def", 3, 3, "abc\n   def"},
        {"trailing blank ", 14, 0, "trailing blank\n"},
        {"Bind to given address and always listen on it (default: 0.0.0.0). Use [host]:port notation for IPv6. "
         "Append =onion to tag any incoming connections to that address and port as incoming Tor connections "
         "(default: 127.0.0.1:9334=onion)",
         72, 7,
         "Bind to given address and always listen on it (default: 0.0.0.0). Use\n"
         "       [host]:port notation for IPv6. Append =onion to tag any incoming\n"
         "       connections to that address and port as incoming Tor connections\n"
         "       (default: 127.0.0.1:9334=onion)"},
        {"Specify configuration file. Relative paths will be prefixed by datadir location.\nA second paragraph "
         "follows a line feed and should start at the left margin without the indent.",
         72, 7,
         "Specify configuration file. Relative paths will be prefixed by datadir\n       location.\nA second "
         "paragraph follows a line feed and should start at the left\n       margin without the indent."},
        {"Copyright (C) 2025 The Vessaro developers\n\nPlease contribute if you find Vessaro useful. Visit "
         "<https://vessaro.org> for further information about the software.\nThe source code is available from "
         "<https://vessaro.org/source>.",
         79, 0,
         "Copyright (C) 2025 The Vessaro developers\n\nPlease contribute if you find Vessaro useful. Visit "
         "<https://vessaro.org> for\nfurther information about the software.\nThe source code is available from "
         "<https://vessaro.org/source>."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WrapParagraph(c.text, c.width, c.indent), c.expected) << c.text;
    }
}

TEST(WrapParagraphTest, WidthBelowIndentIsAnInternalError)
{
    g_check_failures_throw = true;
    EXPECT_THROW(WrapParagraph("text", 3, 4), NonFatalCheckError);
    // The flag is global and would otherwise stay set for later tests in the process. EXPECT_THROW
    // does not leave the test when it fails, so this line is still reached.
    g_check_failures_throw = false;
    // Equal width and indent is allowed: nothing fits after a break, so every word gets its own line.
    EXPECT_EQ(WrapParagraph("ab cd", 2, 2), "ab\n  cd");
}

} // namespace
