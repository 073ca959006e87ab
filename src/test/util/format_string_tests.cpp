#include <util/format_string.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using util::detail::CountFormatArguments;
using util::detail::FormatStringRejected;

// The count is what the engine will consume, so literal formats are checked against the call.
static_assert(CountFormatArguments("") == 0);
static_assert(CountFormatArguments("100%%") == 0);
static_assert(CountFormatArguments("%%%d") == 1);
static_assert(CountFormatArguments("%s %d %f") == 3);
static_assert(CountFormatArguments("%5%") == 1);
static_assert(CountFormatArguments("%-08.3lld|%+ #x") == 2);
static_assert(CountFormatArguments("%*d") == 2);
static_assert(CountFormatArguments("%-*.*f") == 3);
static_assert(CountFormatArguments("%0*d") == 2);
static_assert(CountFormatArguments("%5*") == 1); // after a digit width, '*' is the conversion character
static_assert(CountFormatArguments("%.s") == 1);
static_assert(CountFormatArguments("%1$s %1$s") == 1);
static_assert(CountFormatArguments("%2$s %1$s") == 2);
static_assert(CountFormatArguments("%3$s") == 3);
static_assert(CountFormatArguments("%1$*2$d") == 2);
static_assert(CountFormatArguments("%1$.*3$f") == 3);
static_assert(CountFormatArguments("%s %1$s") == 1);
static_assert(CountFormatArguments("%s %s %1$s") == 2);
static_assert(CountFormatArguments("%q") == 1);

// A literal that does not fit its arguments does not compile; the counting itself is plain
// constexpr code, so its refusals can be observed at run time.
TEST(FormatStringTest, RejectsWhatTheEngineWouldRefuse)
{
    for (const char* fmt : {"abc%", "%-5", "%n", "%1$s %s", "%1$s %5d", "%1$*d", "%0$s", "%1$*$d",
                            "%99999999999d"}) {
        EXPECT_THROW(CountFormatArguments(fmt), FormatStringRejected) << fmt;
    }
}

TEST(FormatStringTest, HoldsOnlyThePointer)
{
    constexpr const char* text = "%s and %d";
    const util::ConstevalFormatString<2> fmt{"%s and %d"};
    EXPECT_STREQ(fmt.fmt, text);
    static_assert(sizeof(util::ConstevalFormatString<2>) == sizeof(const char*));
}

} // namespace
