// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/fontchoice.h>

#include <qt/guiutil.h>

namespace {
// FontChoiceToText writes this prefix and FontChoiceFromText matches it, trailing blank included.
// Changing it would make custom fonts already stored read back as the embedded font.
const QString CUSTOM_PREFIX{QStringLiteral("custom, ")};
} // namespace

QString FontChoiceToText(const FontChoice& choice)
{
    if (const QFont* font = std::get_if<QFont>(&choice)) return CUSTOM_PREFIX + font->toString();
    return std::get<FontKind>(choice) == FontKind::BestSystem ? QStringLiteral("best_system") : QStringLiteral("embedded");
}

FontChoice FontChoiceFromText(const QString& text)
{
    if (text == QLatin1String("best_system")) return FontKind::BestSystem;
    // Text past this check starts with the prefix, so cutting its eight characters is within
    // range: "custom, Hack,10" leaves "Hack,10" for QFont to parse. An empty text also ends here
    // as the embedded font.
    if (text == QLatin1String("embedded") || !text.startsWith(CUSTOM_PREFIX)) return FontKind::Embedded;
    QFont font;
    font.fromString(text.mid(CUSTOM_PREFIX.size()));
    return font;
}

QFont FontForChoice(const FontChoice& choice)
{
    if (const QFont* font = std::get_if<QFont>(&choice)) return *font;
    const bool best_system{std::get<FontKind>(choice) == FontKind::BestSystem};
    QFont font{GUIUtil::MonospaceFont(/*use_embedded_font=*/!best_system)};
    if (best_system) font.setWeight(QFont::Bold);
    return font;
}
