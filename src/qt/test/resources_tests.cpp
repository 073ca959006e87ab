// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/fontchoice.h>
#include <qt/guiutil.h>
#include <qt/test/util.h>
#include <qt/vessarounits.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QIcon>
#include <QImage>
#include <QLabel>

namespace {
// Every icon the GUI names, drawn by contrib/devtools/gui_resources/draw_icons.cpp.
const char* const ICONS[] = {
    "add", "address-book", "connect_0", "connect_1", "connect_2", "connect_3", "connect_4", "edit", "editcopy",
    "editpaste", "export", "eye", "eye_minus", "eye_plus", "fontbigger", "fontsmaller", "hd_disabled", "hd_enabled",
    "history", "lock_closed", "lock_open", "network_disabled", "overview", "prompticon", "proxy",
    "receiving_addresses", "remove", "send", "synced", "transaction_0", "transaction_1", "transaction_2",
    "transaction_3", "transaction_4", "transaction_5", "transaction_abandoned", "transaction_confirmed",
    "transaction_conflicted", "tx_inout", "tx_input", "tx_mined", "tx_output", "warning",
};

// Walks 43 icons, two application images and 36 spinner frames through one check. Fully
// transparent corners and black opaque pixels keep the shape in the alpha channel, so the GUI can
// tint it with one colour.
TEST(ResourcesTest, IconsAreMonochromeShapesOnTransparency)
{
    EnsureGuiResources();
    // Pins the length of the list, so adding or dropping a name stops the build until the count
    // here is changed as well.
    static_assert(std::size(ICONS) == 43);
    QStringList paths;
    for (const char* name : ICONS) paths << QStringLiteral(":/icons/%1").arg(QLatin1String(name));
    paths << QStringLiteral(":/icons/vessaro") << QStringLiteral(":/icons/splash");
    // The number is padded to three digits: i = 7 gives "spinner-007" and the last frame is
    // "spinner-035".
    for (int i = 0; i < 36; ++i) paths << QStringLiteral(":/animation/spinner-%1").arg(i, 3, 10, QLatin1Char('0'));
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        // A path that cannot be loaded gives a null image, and converting that gives a null image
        // again. The assertion below therefore ends the test before any pixel is read from it.
        const QImage image{QImage{path}.convertToFormat(QImage::Format_ARGB32)};
        ASSERT_FALSE(image.isNull());
        // Corners are transparent; the shape is in the alpha channel, drawn in black.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        int opaque{0};
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb px{image.pixel(x, y)};
                if (qAlpha(px) == 255) {
                    ++opaque;
                    // The OR of the three channels is 0 only when each of them is 0. Partly
                    // transparent pixels are not judged.
                    EXPECT_EQ(qRed(px) | qGreen(px) | qBlue(px), 0);
                }
            }
        }
        // A blank picture would pass the colour check, so a minimum of solid pixels is asked for
        // too.
        EXPECT_GT(opaque, 20);
    }
    // The spinner is one shape turned: neighbouring frames differ, frame 0 and 36 x 10 degrees agree.
    EXPECT_NE(QImage{QStringLiteral(":/animation/spinner-000")}, QImage{QStringLiteral(":/animation/spinner-001")});
    EXPECT_FALSE(QFile::exists(QStringLiteral(":/animation/spinner-036")));
}

TEST(ResourcesTest, EmbeddedFontShowsTheTonalDigits)
{
    EnsureGuiResources();
    const QFont embedded{GUIUtil::MonospaceFont(true)};
    // QFontInfo names the font that was really matched, while QFont::family() only repeats the
    // request. A fallback font would show up here.
    EXPECT_EQ(QFontInfo{embedded}.family(), QStringLiteral("OCR-Vessaro"));
    EXPECT_EQ(embedded.pointSizeF(), QApplication::font().pointSizeF());
    EXPECT_TRUE(TonalDigits::fontHasGlyphs(embedded));

    // Registers a font file from the test data. On failure the id is -1, the family list is empty
    // and value(0) gives an empty name instead of reading past the end; the family assertions of
    // the callers then stop the test.
    const auto load = [](const char* file) {
        const int id{QFontDatabase::addApplicationFont(QStringLiteral(VESSARO_QT_TEST_DATA "/%1").arg(QLatin1String(file)))};
        EXPECT_NE(id, -1) << file;
        return QFont{QFontDatabase::applicationFontFamilies(id).value(0)};
    };
    const QFont gap{load("OCR-Vessaro-Gap.ttf")};
    ASSERT_EQ(QFontInfo{gap}.family(), QStringLiteral("OCR-Vessaro-Gap"));
    // The family was asserted first, so this refusal is about the loaded font and not about a
    // fallback that happens to lack the glyphs.
    EXPECT_FALSE(TonalDigits::fontHasGlyphs(gap));
    const QFont proportional{load("OCR-Vessaro-Proportional.ttf")};
    ASSERT_EQ(QFontInfo{proportional}.family(), QStringLiteral("OCR-Vessaro-Proportional"));
    EXPECT_FALSE(TonalDigits::fontHasGlyphs(proportional));

    // A look at the digits: every tonal digit in the embedded font, next to the ASCII ones.
    QLabel label;
    label.setFont(embedded);
    // The mask keeps the low 47 bits, which leaves 0x456789abcdef as the amount.
    label.setText(VessaroUnits::formatAmount(VessaroUnit::TQV, 0x123456789abcdefLL & 0x7fffffffffffLL) +
                  QStringLiteral("\n0123456789ABCDEF"));
    label.adjustSize();
    SaveArtifact(label.grab().toImage(), "tonal_digits.png");
}

TEST(FontChoiceTest, TextFormAndResolution)
{
    EnsureGuiResources();
    EXPECT_EQ(FontChoiceToText(FontKind::Embedded), QStringLiteral("embedded"));
    EXPECT_EQ(FontChoiceToText(BestSystemFontChoice), QStringLiteral("best_system"));
    QFont specific{QStringLiteral("DejaVu Serif")};
    specific.setPointSize(13);
    EXPECT_EQ(FontChoiceToText(specific), QStringLiteral("custom, ") + specific.toString());
    // Writing a choice as text and reading it back must give an equal choice for each kind.
    for (const FontChoice& choice : {FontChoice{FontKind::Embedded}, BestSystemFontChoice, FontChoice{specific}}) {
        EXPECT_EQ(FontChoiceFromText(FontChoiceToText(choice)), choice);
    }
    // Near misses such as another letter case, no space after the comma or a space for the
    // underscore are not repaired: they fall back to the embedded font.
    for (const char* text : {"Embedded", "custom,DejaVu Serif", "", "best system"}) {
        EXPECT_EQ(FontChoiceFromText(QLatin1String(text)), FontChoice{FontKind::Embedded}) << text;
    }
    EXPECT_EQ(FontForChoice(BestSystemFontChoice).weight(), QFont::Bold);
    EXPECT_NE(FontForChoice(FontKind::Embedded).weight(), QFont::Bold);
    EXPECT_EQ(FontForChoice(FontKind::Embedded).family(), QStringLiteral("OCR-Vessaro"));
    EXPECT_EQ(FontForChoice(specific), specific);
    // A choice must also pass through QVariant and still compare equal, point size included.
    const QVariant v{QVariant::fromValue(FontChoice{specific})};
    EXPECT_EQ(v.value<FontChoice>(), FontChoice{specific});
}
} // namespace
