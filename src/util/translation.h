#ifndef VESSARO_UTIL_TRANSLATION_H
#define VESSARO_UTIL_TRANSLATION_H

#include <util/format_string.h>

#include <functional>
#include <string>
#include <utility>

/** A user-facing message: the untranslated text (log, RPC) and the translated text (GUI). */
struct bilingual_str {
    std::string original;
    std::string translated;

    bilingual_str& operator+=(const bilingual_str& rhs)
    {
        original += rhs.original;
        translated += rhs.translated;
        return *this;
    }

    /** An error message is empty when its untranslated text is. */
    bool empty() const { return original.empty(); }

    void clear()
    {
        original.clear();
        translated.clear();
    }

    friend bool operator==(const bilingual_str&, const bilingual_str&) = default;
};

inline bilingual_str operator+(bilingual_str lhs, const bilingual_str& rhs)
{
    lhs += rhs;
    return lhs;
}

/** Both texts are the given text: for messages that are never translated. */
inline bilingual_str Untranslated(std::string original)
{
    std::string translated{original};
    return {std::move(original), std::move(translated)};
}

/** Takes a message text and returns its translation. It may be empty (no translation). */
using TranslationCallback = std::function<std::string(const char*)>;

/**
 * The process-wide translation function. Each program defines it: the daemon leaves it empty,
 * the GUI program installs its catalogue lookup during static initialisation.
 */
extern TranslationCallback g_translation_callback;

/**
 * A message text that can be translated. Built from a string literal it translates through
 * g_translation_callback; with a null translate pointer it is never translated.
 */
struct TranslatableLiteral {
    const char* text;
    const TranslationCallback* translate;

    consteval TranslatableLiteral(const char* literal) : text{literal}, translate{&g_translation_callback} {}
    constexpr TranslatableLiteral(const char* literal, const TranslationCallback* callback)
        : text{literal}, translate{callback} {}

    /** The translation when a callback is set and not empty, else the untranslated text. */
    std::string Translated() const
    {
        if (translate && *translate) return (*translate)(text);
        return text;
    }
};

/** The format of a two-language message: one string literal, checked against the argument count. */
template <unsigned num_params>
struct TranslatableFormat {
    util::ConstevalFormatString<num_params> untranslated;
    TranslatableLiteral literal;

    consteval TranslatableFormat(const char* str) : untranslated{str}, literal{str} {}
};

/** The literal as untranslated text, and its translation as translated text. */
inline bilingual_str TranslateLiteral(const TranslatableLiteral& literal)
{
    return {literal.text, literal.Translated()};
}

/** Appends a translatable literal to both texts of a message. */
inline bilingual_str ConcatTranslated(bilingual_str message, const TranslatableLiteral& literal)
{
    message += TranslateLiteral(literal);
    return message;
}

#endif // VESSARO_UTIL_TRANSLATION_H
