// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_FONTCHOICE_H
#define VESSARO_QT_FONTCHOICE_H

#include <QFont>
#include <QMetaType>
#include <QString>

#include <variant>

// The font chosen for amounts and QR-code captions. The options model offers these under its own
// scope (OptionsModel::FontKind, OptionsModel::FontChoice); they live here because the QR widget
// below the options model needs them too.

/** The abstract font choices. */
enum class FontKind {
    Embedded,   //!< the embedded monospace font at normal weight
    BestSystem, //!< the best fixed-pitch system font, in bold
};

/** Either an abstract choice or a specific font. */
using FontChoice = std::variant<FontKind, QFont>;

inline const FontChoice BestSystemFontChoice{FontKind::BestSystem};

/** "embedded", "best_system" or "custom, " followed by the font's description. */
QString FontChoiceToText(const FontChoice& choice);
/** The choice a stored text names; anything unknown is the embedded font. */
FontChoice FontChoiceFromText(const QString& text);
/** The font a choice stands for. */
QFont FontForChoice(const FontChoice& choice);

Q_DECLARE_METATYPE(FontChoice)

#endif // VESSARO_QT_FONTCHOICE_H
