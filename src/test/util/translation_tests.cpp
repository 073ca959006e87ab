#include <tinyformat.h>
#include <util/translation.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Installs a translation function for the length of a test and removes it again.
class ScopedTranslation
{
public:
    explicit ScopedTranslation(TranslationCallback callback) { g_translation_callback = std::move(callback); }
    ~ScopedTranslation() { g_translation_callback = nullptr; }
    ScopedTranslation(const ScopedTranslation&) = delete;
    ScopedTranslation& operator=(const ScopedTranslation&) = delete;
};

// Records the order in which the engine writes it and the translation function is asked.
struct Probe {
    std::vector<std::string>* events;
};
std::ostream& operator<<(std::ostream& os, const Probe& probe)
{
    probe.events->push_back("format");
    return os << "probe";
}

TEST(TranslationTest, BilingualStrOperations)
{
    bilingual_str a{"one", "uno"};
    const bilingual_str b{" two", " dos"};
    EXPECT_EQ(a + b, (bilingual_str{"one two", "uno dos"}));
    a += b;
    EXPECT_EQ(a.original, "one two");
    EXPECT_EQ(a.translated, "uno dos");
    EXPECT_FALSE(a.empty());
    EXPECT_TRUE((bilingual_str{"", "only translated"}).empty());
    a.clear();
    EXPECT_EQ(a, bilingual_str{});

    const bilingual_str u = Untranslated("plain");
    EXPECT_EQ(u.original, "plain");
    EXPECT_EQ(u.translated, "plain");
}

TEST(TranslationTest, LiteralsFollowTheInstalledFunction)
{
    const TranslatableLiteral literal{"Missing amount"};
    EXPECT_EQ(literal.translate, &g_translation_callback);
    EXPECT_EQ(TranslateLiteral(literal), (bilingual_str{"Missing amount", "Missing amount"}));
    {
        ScopedTranslation t{[](const char* s) { return std::string{"T:"} + s; }};
        EXPECT_EQ(TranslateLiteral(literal), (bilingual_str{"Missing amount", "T:Missing amount"}));
        EXPECT_EQ(ConcatTranslated(Untranslated("Error: "), "Missing amount"),
                  (bilingual_str{"Error: Missing amount", "Error: T:Missing amount"}));
        // A literal without a translate pointer is never translated.
        EXPECT_EQ(TranslateLiteral(TranslatableLiteral{"fixed", nullptr}), (bilingual_str{"fixed", "fixed"}));
    }
    EXPECT_EQ(TranslateLiteral(literal).translated, "Missing amount");
}

TEST(TranslationTest, FormatBilingualWithoutTranslation)
{
    EXPECT_EQ(tinyformat::formatBilingual("Cannot resolve -%s address: '%s'", "proxy", std::string{"x:1"}),
              (bilingual_str{"Cannot resolve -proxy address: 'x:1'", "Cannot resolve -proxy address: 'x:1'"}));
    EXPECT_EQ(tinyformat::formatBilingual("100%%"), (bilingual_str{"100%", "100%"}));
    const bilingual_str detail{"disk full", "disque plein"};
    EXPECT_EQ(tinyformat::formatBilingual("Error: %s (%d)", detail, 28),
              (bilingual_str{"Error: disk full (28)", "Error: disque plein (28)"}));
}

TEST(TranslationTest, FormatBilingualTranslatesTheFormatOnce)
{
    std::vector<std::string> events;
    ScopedTranslation t{[&events](const char* s) {
        events.push_back("translate");
        EXPECT_STREQ(s, "Loading %s from %s");
        return std::string{"%2$s: %1$s laden"};
    }};
    const bilingual_str detail{"wallet", "Wallet"};
    const bilingual_str result = tinyformat::formatBilingual("Loading %s from %s", detail, Probe{&events});
    EXPECT_EQ(result.original, "Loading wallet from probe");
    EXPECT_EQ(result.translated, "probe: Wallet laden");
    EXPECT_EQ(events, (std::vector<std::string>{"format", "translate", "format"}));
}

TEST(TranslationTest, FormatBilingualFailures)
{
    {
        // A translation with more conversions than the message has arguments.
        ScopedTranslation t{[](const char*) { return std::string{"%s %s"}; }};
        try {
            tinyformat::formatBilingual("only %s", 1);
            ADD_FAILURE() << "no error";
        } catch (const tinyformat::format_error& e) {
            EXPECT_STREQ(e.what(), "tinyformat: Too many conversion specifiers in format string");
        }
    }
    {
        // An empty translation is not replaced by the untranslated text.
        ScopedTranslation t{[](const char*) { return std::string{}; }};
        try {
            tinyformat::formatBilingual("value %d", 1);
            ADD_FAILURE() << "no error";
        } catch (const tinyformat::format_error& e) {
            EXPECT_STREQ(e.what(), "tinyformat: Not enough conversion specifiers in format string");
        }
        EXPECT_EQ(tinyformat::formatBilingual("no arguments"), (bilingual_str{"no arguments", ""}));
    }
    {
        // The translated format ends at a NUL inside the translation.
        ScopedTranslation t{[](const char*) { return std::string{"kurz %d\0 rest %d", 16}; }};
        EXPECT_EQ(tinyformat::formatBilingual("short %d", 3), (bilingual_str{"short 3", "kurz 3"}));
    }
    {
        int calls = 0;
        ScopedTranslation t{[&calls](const char*) -> std::string {
            ++calls;
            throw std::runtime_error("catalogue broken");
        }};
        EXPECT_THROW(tinyformat::formatBilingual("x %d", 1), std::runtime_error);
        EXPECT_EQ(calls, 1);
    }
}

} // namespace
