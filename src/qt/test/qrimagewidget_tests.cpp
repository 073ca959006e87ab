// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/test/util.h>
#include <qt/guiutil.h>
#include <qt/qrimagewidget.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QFontMetrics>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

#include <qrencode.h>

namespace {
// Checks the QR code widget: the text lengths it accepts, the picture it draws, the layout of an
// optional caption, and copying, saving and dragging the result. Most tests call showQrCode and
// then read back the label's picture to compare pixels or exported images. The drawn code is
// compared with one encoded directly by libqrencode. File dialogs and drags are intercepted, so no
// test waits for a user.
const QString URI{QStringLiteral("vessaro:KVRT1QQYPQXPQ9QCRSSZG2PVXQ6RS0ZQG3YYC5Z5TPWXQERGD?amount=1.50000000&label=Tom%20%26%20Jerry")};

QImage Shown(const QRImageWidget& widget) { return GUIUtil::LabelImage(&widget); }

// Drops the alpha byte, so only a pure black colour counts, whatever its opacity.
bool IsBlack(const QImage& image, int x, int y) { return (image.pixel(x, y) & 0xffffff) == 0; }

TEST(QRImageWidgetTest, LimitsAndMessages)
{
    QRImageWidget widget;
    EXPECT_FALSE(widget.showQrCode(QString{}));
    EXPECT_EQ(widget.text(), QString{});
    EXPECT_FALSE(GUIUtil::LabelHasPixmap(&widget));

    // 255 characters is the longest accepted text. The 256-character call follows a success on the
    // same widget, so it also shows that a refusal replaces the old picture with the message.
    EXPECT_TRUE(widget.showQrCode(QString(255, QLatin1Char('a'))));
    EXPECT_TRUE(GUIUtil::LabelHasPixmap(&widget));
    EXPECT_FALSE(widget.showQrCode(QString(256, QLatin1Char('a'))));
    EXPECT_EQ(widget.text(), QStringLiteral("Resulting URI too long, try to reduce the text for label / message."));
    EXPECT_FALSE(GUIUtil::LabelHasPixmap(&widget));
}

TEST(QRImageWidgetTest, CodeMatchesTheEncoderModuleByModule)
{
    QRImageWidget widget;
    ASSERT_TRUE(widget.showQrCode(URI));
    const QImage picture{Shown(widget)};
    ASSERT_EQ(picture.size(), QSize(300, 300));
    SaveArtifact(picture, "qr_payment_uri.png");

    // Version 0 lets the library choose the smallest symbol that fits, and the last argument keeps
    // letter case. These settings must match the widget's, or the modules differ. The library
    // allocates the result, so QRcode_free has to release it.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code{
        QRcode_encodeString(URI.toUtf8().constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1), &QRcode_free};
    ASSERT_TRUE(code);
    const int w{code->width};
    for (int my = 0; my < w; ++my) {
        for (int mx = 0; mx < w; ++mx) {
            // The middle of the module's square in the 252-pixel code area at (24, 24).
            const int px{24 + (2 * mx + 1) * 252 / (2 * w)};
            const int py{24 + (2 * my + 1) * 252 / (2 * w)};
            // Only the lowest bit of a module byte says black or white; the others describe the
            // module's role.
            ASSERT_EQ(IsBlack(picture, px, py), (code->data[my * w + mx] & 1) != 0) << mx << "," << my;
        }
    }
    // White margins around the code square from (24, 24) to (275, 275).
    for (int i = 0; i < 300; ++i) {
        for (const QPoint p : {QPoint(i, 23), QPoint(i, 276), QPoint(23, i), QPoint(276, i)}) {
            ASSERT_FALSE(IsBlack(picture, p.x(), p.y())) << p.x() << "," << p.y();
        }
    }
    // Two corners of the code carry black finder patterns here, which fixes the code's left, top
    // and right edges to the pixel.
    EXPECT_TRUE(IsBlack(picture, 24, 24));
    EXPECT_TRUE(IsBlack(picture, 275, 24));
}

/** A caption that the font measures exactly the given width, if the font has one. */
std::optional<std::pair<QFont, QString>> CaptionOfWidth(int width)
{
    EnsureGuiResources();
    // A caption of equal letters widens in steps of one letter, so one font reaches few exact
    // widths. Trying sizes and extra letter spacing makes more of them reachable; the first exact
    // match wins.
    for (int spacing = 0; spacing <= 6; ++spacing) {
        for (int pixels = 8; pixels <= 40; ++pixels) {
            QFont font{GUIUtil::MonospaceFont(true)};
            font.setPixelSize(pixels);
            font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
            const QFontMetrics fm{font};
            for (int length = 1; length <= 120; ++length) {
                const QString caption(length, QLatin1Char('x'));
                if (GUIUtil::TextPixelWidth(fm, caption) == width) return std::make_pair(font, caption);
            }
        }
    }
    // No match is left to the caller, which must check the result before unpacking it.
    return std::nullopt;
}

TEST(QRImageWidgetTest, CaptionLayouts)
{
    struct Case {
        int caption_width;
        int picture_width;
        int code_x;
        int lines;
    };
    // A caption needs 16 extra pixels, and the picture is at least 300 wide. So 300 gives 316,
    // with the code centred at (316 - 252) / 2 = 32, and 354 gives 370 with the code at 59. At 355
    // the sum passes 370, so the caption wraps into the 300-pixel picture with 284 usable pixels
    // per line: 355 takes two lines and 600 takes three.
    const Case cases[] = {{300, 316, 32, 1}, {284, 300, 24, 1}, {354, 370, 59, 1}, {355, 300, 24, 2}, {600, 300, 24, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption_width);
        const auto caption{CaptionOfWidth(c.caption_width)};
        ASSERT_TRUE(caption);
        // These names refer into the optional, which therefore has to stay alive for the rest of
        // the loop body.
        const auto& [font, text] = *caption;
        QRImageWidget widget;
        // A specific font is used as it is, however long the caption.
        ASSERT_TRUE(widget.showQrCode(URI, text, font));
        const QImage picture{Shown(widget)};
        EXPECT_EQ(picture.width(), c.picture_width);
        // The caption adds its lines plus 8 pixels to the 300 of a picture without one. The code
        // still starts at row 24, so the caption lies below it.
        EXPECT_EQ(picture.height(), c.lines * QFontMetrics{font}.height() + 308);
        // The finder pattern's corner module is black: the code starts at x.
        EXPECT_TRUE(IsBlack(picture, c.code_x, 24));
        // The white pixel just to the left shows that the code starts exactly at this column and
        // not earlier.
        EXPECT_FALSE(IsBlack(picture, c.code_x - 1, 24));
        if (c.lines == 3) SaveArtifact(picture, "qr_three_line_caption.png");
    }

    // Abstract choices fit the caption's size to the picture.
    QRImageWidget widget;
    ASSERT_TRUE(widget.showQrCode(URI, URI, BestSystemFontChoice));
    SaveArtifact(Shown(widget), "qr_caption_best_system.png");
    ASSERT_TRUE(widget.showQrCode(URI, QStringLiteral("1.50000000 VSR"), FontKind::Embedded));
    // A short caption in a fitted font leaves the picture at its basic width.
    EXPECT_EQ(Shown(widget).width(), 300);
}

TEST(QRImageWidgetTest, EmptyWidgetOffersNothing)
{
    QRImageWidget widget;
    // Without a picture, copy and save do nothing (no dialog is shown: the test would hang).
    widget.copyImage();
    widget.saveImage();
    EXPECT_FALSE(GUIUtil::LabelHasPixmap(&widget));
}

TEST(QRImageWidgetTest, SaveAndCopyTheShownPicture)
{
    QRImageWidget widget;
    ASSERT_TRUE(widget.showQrCode(URI, QStringLiteral("1.50000000 VSR"), FontKind::Embedded));
    const QImage shown{Shown(widget)};

    widget.copyImage();
    // The clipboard may return another pixel format, so both images are brought to one format
    // before comparing.
    EXPECT_EQ(QApplication::clipboard()->image().convertToFormat(shown.format()), shown);

    QTemporaryDir dir;
    const QString path{dir.filePath("code.png")};
    QStringList captions;
    // The hook stands in for the save dialog, records its title and filter, and answers with the
    // temporary path. It captures local variables by reference, so it must not outlive this test.
    GUIUtil::SetFileDialogHooks(
        [&](QWidget*, const QString& caption, const QString&, const QString& filter, QString*) {
            captions << caption + " | " + filter;
            return path;
        },
        nullptr);
    widget.saveImage();
    // Cleared before the checks, because a failing ASSERT leaves the function at once and would
    // keep a hook that refers to dead variables.
    GUIUtil::SetFileDialogHooks(nullptr, nullptr);
    // A list of exactly one entry also shows that the dialog was asked for once.
    EXPECT_EQ(captions, QStringList{"Save QR Code | PNG Image (*.png)"});
    QImage saved;
    ASSERT_TRUE(saved.load(path));
    EXPECT_EQ(saved.convertToFormat(shown.format()), shown);
}

TEST(QRImageWidgetTest, ALeftPressDragsTheShownPictureOfferingAMove)
{
    QRImageWidget widget;
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    // What a drag offers, read while it runs; a drag that waits for the desktop (under a real
    // display) is called off once read.
    std::optional<QImage> dragged;
    Qt::DropActions actions;
    // Finds the drag as a child of the widget and copies what it offers. Once something has been
    // read, later calls leave it alone, so the timer and the direct calls can both use it.
    const auto look{[&] {
        QDrag* drag{widget.findChild<QDrag*>()};
        if (!drag || dragged) return;
        dragged = qvariant_cast<QImage>(drag->mimeData()->imageData());
        actions = drag->supportedActions();
    }};
    QTimer watcher;
    // A drag can block inside mousePress while it runs its own event loop. The timer still fires
    // there, reads the offer and cancels the drag so that the press returns.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        look();
        if (dragged) QDrag::cancel();
    });
    watcher.start(10);

    // Nothing to drag without a picture.
    QTest::mousePress(&widget, Qt::LeftButton);
    QTest::mouseRelease(&widget, Qt::LeftButton);
    look();
    EXPECT_FALSE(dragged);

    ASSERT_TRUE(widget.showQrCode(URI));
    // Other buttons go to the label.
    QTest::mousePress(&widget, Qt::MiddleButton);
    QTest::mouseRelease(&widget, Qt::MiddleButton);
    look();
    EXPECT_FALSE(dragged);

    QTest::mousePress(&widget, Qt::LeftButton);
    // Covers a drag that ended before the timer fired: the drag object can still be found straight
    // after the press.
    look();
    watcher.stop();
    QTest::mouseRelease(&widget, Qt::LeftButton);
    ASSERT_TRUE(dragged);
    EXPECT_EQ(dragged->convertToFormat(Shown(widget).format()), Shown(widget));
    // Move is the only action offered, so the whole set is compared and not just tested for that
    // flag.
    EXPECT_EQ(actions, Qt::DropActions{Qt::MoveAction});
}
} // namespace
