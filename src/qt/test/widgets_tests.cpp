// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/test/util.h>
#include <logging.h>
#include <qt/guiutil.h>
#include <qt/platformstyle.h>
#include <qt/test/modal_answerer.h>
#include <tinyformat.h>

#include <gtest/gtest.h>

#include <QClipboard>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QtTest/QTest>

namespace {
// Tests the GUI's helper widgets, event filters, platform styles, log formatting and dialogs with
// real Qt objects, mostly by sending them events and reading back the result. The tests do not
// depend on each other but touch state of the whole process, such as the application palette, the
// clipboard and the logger. The palette test puts the old palette back and the logging test
// removes its callback. Sizes, screens and window activation depend on the platform, so expected
// values are taken from Qt at run time where they can differ.
TEST(ToolTipFilterTest, WrapsLongPlainTips)
{
    QWidget widget;
    // A plain tip of exactly 80 characters is left alone; wrapping starts at 81.
    GUIUtil::ToolTipToRichTextFilter filter{80};
    widget.installEventFilter(&filter);
    const QString eighty(80, QLatin1Char('a'));
    widget.setToolTip(eighty);
    EXPECT_EQ(widget.toolTip(), eighty);
    // 79 letters plus '<' and a line break make 81 characters. The filter acts during setToolTip,
    // so the rewritten tip can be read right after it. The '<' must be escaped or the rich text
    // would take it as the start of a tag.
    const QString long_tip{QString(79, QLatin1Char('b')) + QStringLiteral("<\n")};
    widget.setToolTip(long_tip);
    EXPECT_EQ(widget.toolTip(), QStringLiteral("<qt>") + QString(79, QLatin1Char('b')) + QStringLiteral("&lt;<br>\n</qt>"));
    // A tip that already starts with the qt tag is not wrapped again. This also ends the
    // recursion, because setting the rewritten tip raises another tool tip event.
    const QString rich{QStringLiteral("<qt>") + QString(100, QLatin1Char('c'))};
    widget.setToolTip(rich);
    EXPECT_EQ(widget.toolTip(), rich);
    // Other rich text is recognised too. Escaping it would show its tags to the user.
    const QString html{QStringLiteral("<b>") + QString(100, QLatin1Char('d')) + QStringLiteral("</b>")};
    widget.setToolTip(html);
    EXPECT_EQ(widget.toolTip(), html);
}

TEST(LastColumnFixerTest, ColumnsFillTheHeader)
{
    QStandardItemModel model{1, 4};
    QTableView view;
    view.setModel(&model);
    view.resize(400, 200);
    view.show();
    QHeaderView* header{view.horizontalHeader()};
    for (int i = 0; i < 4; ++i) header->resizeSection(i, 150); // wider than the header together
    // 60 is the minimum for the last column and 30 the minimum for columns in general.
    GUIUtil::TableViewLastColumnResizingFixer fixer{&view, 60, 30, nullptr};
    EXPECT_EQ(header->minimumSectionSize(), 30);
    EXPECT_EQ(header->sectionResizeMode(2), QHeaderView::Interactive);
    EXPECT_EQ(header->sectionResizeMode(3), QHeaderView::Interactive);
    // The header's real width depends on the frame and style, so it is measured instead of assumed
    // to be 400.
    const int width{header->width()};
    ASSERT_GT(width, 0);
    fixer.fillRemainingWidth(3);
    // Three columns of 150 leave less than the minimum: the last column keeps its minimum.
    EXPECT_EQ(header->sectionSize(3), std::max(60, width - 450));
    // Three columns of 50 use 150, and the last one gets the whole rest. With a header of 398, for
    // example, that is 248.
    for (int i = 0; i < 3; ++i) header->resizeSection(i, 50);
    fixer.fillRemainingWidth(3);
    EXPECT_EQ(header->sectionSize(3), width - 150);
    // Widening a column takes the room from the last one, never beyond the header.
    header->resizeSection(1, 150);
    // Lets pending resize work finish before the widths are added up.
    QCoreApplication::processEvents();
    int total{0};
    for (int i = 0; i < 4; ++i) total += header->sectionSize(i);
    // 50 + 150 + 50 + 60 = 310 is the least these columns can take. A header narrower than that is
    // allowed to be exceeded.
    EXPECT_LE(total, std::max(width, 50 + 150 + 50 + 60));
    EXPECT_GE(header->sectionSize(3), 60);
}

TEST(SmallWidgetsTest, ClicksEscapeAndPlainCopy)
{
    const std::unique_ptr<PlatformStyle> style{PlatformStyle::ForPlatform(QStringLiteral("other"))};
    GUIUtil::ClickableLabel label{style.get()};
    QSignalSpy clicks{&label, &GUIUtil::ClickableLabel::clicked};
    // The signal carries the click position in the widget's own coordinates.
    QTest::mouseClick(&label, Qt::LeftButton, {}, QPoint(3, 4));
    ASSERT_EQ(clicks.count(), 1);
    EXPECT_EQ(clicks[0][0].toPoint(), QPoint(3, 4));
    GUIUtil::ClickableProgressBar bar;
    QSignalSpy bar_clicks{&bar, &GUIUtil::ClickableProgressBar::clicked};
    QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(7, 2));
    ASSERT_EQ(bar_clicks.count(), 1);
    EXPECT_EQ(bar_clicks[0][0].toPoint(), QPoint(7, 2));
    // A null style must abort at construction. The statement runs in a child process, and its
    // error output has to mention m_platform_style.
    EXPECT_DEATH_IF_SUPPORTED(GUIUtil::ThemedLabel{nullptr}, "m_platform_style");

    // The icon paths below are Qt resources and must be available before the first one is loaded.
    EnsureGuiResources();
    GUIUtil::ThemedLabel themed{style.get()};
    themed.setThemedIcon(QStringLiteral(":/icons/warning"), 32, 32);
    EXPECT_TRUE(GUIUtil::LabelHasPixmap(&themed));
    EXPECT_EQ(GUIUtil::LabelImage(&themed).size(), QSize(32, 32));

    GUIUtil::ItemDelegate delegate;
    QLineEdit editor;
    QSignalSpy escapes{&delegate, &GUIUtil::ItemDelegate::keyEscapePressed};
    editor.installEventFilter(&delegate);
    QTest::keyClick(&editor, Qt::Key_Escape);
    // An ordinary key must not emit the signal. The count of 1 also shows that pressing and
    // releasing Escape counts once.
    QTest::keyClick(&editor, Qt::Key_A);
    EXPECT_EQ(escapes.count(), 1);

    PlainCopyTextEdit text;
    // The colour and bold markup would normally go to the clipboard as HTML next to the text. This
    // widget copies the plain text alone.
    text.setHtml(QStringLiteral("<p style='color:red'><b>bold</b> text</p>"));
    text.selectAll();
    text.copy();
    const QMimeData* copied{QApplication::clipboard()->mimeData()};
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->text(), QStringLiteral("bold text"));
    EXPECT_FALSE(copied->hasHtml());
}

TEST(SmallWidgetsTest, LabelLosesItsSelection)
{
    QWidget window;
    QLabel label{QStringLiteral("selectable text"), &window};
    QLineEdit other{&window};
    label.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    GUIUtil::LabelOutOfFocusEventFilter filter{nullptr};
    label.installEventFilter(&filter);
    label.setSelection(0, 5);
    ASSERT_TRUE(label.hasSelectedText());
    // Focus events are sent by hand, so the window needs no real focus. Losing focus to a popup,
    // such as a context menu, keeps the selection because the menu may act on it.
    QFocusEvent popup{QEvent::FocusOut, Qt::PopupFocusReason};
    QCoreApplication::sendEvent(&label, &popup);
    EXPECT_TRUE(label.hasSelectedText());
    QFocusEvent away{QEvent::FocusOut, Qt::TabFocusReason};
    QCoreApplication::sendEvent(&label, &away);
    EXPECT_FALSE(label.hasSelectedText());
    // Dropping the selection must not cost the label its ability to be selected again.
    EXPECT_EQ(label.textInteractionFlags(), Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

TEST(PlatformStyleTest, TableAndTinting)
{
    // Names are matched with their case, and an unknown name gives null instead of a default
    // style.
    EXPECT_EQ(PlatformStyle::ForPlatform(QStringLiteral("Windows")), nullptr);
    const std::unique_ptr<PlatformStyle> windows{PlatformStyle::ForPlatform(QStringLiteral("windows"))};
    const std::unique_ptr<PlatformStyle> mac{PlatformStyle::ForPlatform(QStringLiteral("macosx"))};
    const std::unique_ptr<PlatformStyle> other{PlatformStyle::ForPlatform(QStringLiteral("other"))};
    ASSERT_TRUE(windows && mac && other);
    EXPECT_TRUE(windows->showsButtonIcons());
    EXPECT_FALSE(windows->tintsIcons());
    EXPECT_FALSE(mac->showsButtonIcons());
    EXPECT_TRUE(mac->usesExtraSpacing());
    EXPECT_TRUE(other->tintsIcons());
    EXPECT_EQ(other->platformName(), QStringLiteral("other"));
    EXPECT_EQ(windows->iconColor(), QColor(0, 0, 0));

    // The palette belongs to the whole application and is restored at the end, so that later tests
    // do not see these colours.
    const QPalette saved{QApplication::palette()};
    QPalette palette{saved};
    palette.setColor(QPalette::WindowText, QColor(20, 20, 20));
    palette.setColor(QPalette::Highlight, QColor(0, 0, 200));       // lightness 100: 84 from the text
    palette.setColor(QPalette::HighlightedText, QColor(60, 60, 60)); // lightness 60: 40 from the text
    // The style object already exists when the palette is set, so its icon colour has to follow
    // later palette changes.
    QApplication::setPalette(palette);
    // The candidate closer in lightness to the window text wins. The text has lightness 20, the
    // highlighted text 60 and the highlight 100, so the distances are 40 and 80.
    EXPECT_EQ(other->iconColor(), QColor(60, 60, 60));
    palette.setColor(QPalette::HighlightedText, QColor(250, 250, 250));
    QApplication::setPalette(palette);
    // Now the highlighted text is 230 away and the highlight still 80, so the highlight wins.
    EXPECT_EQ(other->iconColor(), QColor(0, 0, 200));
    // A tie picks the highlighted text.
    palette.setColor(QPalette::Highlight, QColor(40, 40, 40));
    palette.setColor(QPalette::HighlightedText, QColor(0, 0, 0));
    QApplication::setPalette(palette);
    EXPECT_EQ(other->iconColor(), QColor(0, 0, 0));

    // Tinting keeps every pixel's alpha and takes the colour's red, green and blue.
    QImage source{4, 1, QImage::Format_ARGB32};
    source.setPixel(0, 0, qRgba(10, 20, 30, 0));
    source.setPixel(1, 0, qRgba(10, 20, 30, 128));
    source.setPixel(2, 0, qRgba(200, 0, 0, 255));
    source.setPixel(3, 0, qRgba(0, 0, 0, 7));
    const QIcon tinted{other->MonochromeIcon(QIcon(QPixmap::fromImage(source)))};
    const QImage result{tinted.pixmap(QSize(4, 1)).toImage().convertToFormat(QImage::Format_ARGB32)};
    // The icon is tinted with the window text colour, (20, 20, 20), which here differs from
    // iconColor(), now black.
    const QColor text{palette.color(QPalette::WindowText)};
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(qAlpha(result.pixel(x, 0)), qAlpha(source.pixel(x, 0))) << x;
        // Colours are compared for the opaque pixel alone, since storing a pixmap with
        // premultiplied alpha can round the colour of transparent pixels.
        if (qAlpha(source.pixel(x, 0)) == 255) {
            EXPECT_EQ(QColor(result.pixel(x, 0)), text);
        }
    }
    // A null icon stays null instead of becoming an empty tinted one.
    EXPECT_TRUE(other->MonochromeIcon(QIcon{}).isNull());
    // Windows does not tint icons from files, but MonochromeIcon always tints.
    EnsureGuiResources();
    const QImage file_image{windows->MonochromeImage(QStringLiteral(":/icons/send"))};
    EXPECT_EQ(file_image, QImage{QStringLiteral(":/icons/send")});
    // Tinting changes the colours of the file's image but not its shape; one pixel's alpha is
    // sampled to check that.
    const QImage tinted_file{other->MonochromeImage(QStringLiteral(":/icons/send"))};
    EXPECT_EQ(tinted_file.pixelColor(32, 32).alpha(), QImage{QStringLiteral(":/icons/send")}.pixelColor(32, 32).alpha());
    QApplication::setPalette(saved);
}

// Stands in for the options model's option identifier: a plain enumeration of 32 bits.
enum TestOptionID : int { OPTION_A = 65, OPTION_STAR = 42, OPTION_HEX = 26, OPTION_SEVEN = 7, OPTION_99 = 99 };

TEST(LogCallInstancesTest, FormatsTheGuisArguments)
{
    EXPECT_EQ(tinyformat::formatString("GUI option %i has no corresponding node setting.", OPTION_99),
              "GUI option 99 has no corresponding node setting.");
    EXPECT_EQ(tinyformat::formatString("%c", OPTION_A), "A");
    EXPECT_EQ(tinyformat::formatString("[%3c]", OPTION_A), "[  A]");
    // The value is first turned into the text "42" and then cut to one character.
    EXPECT_EQ(tinyformat::formatString("%.1s", OPTION_STAR), "4");
    EXPECT_EQ(tinyformat::formatString("%x", OPTION_HEX), "1a");
    EXPECT_EQ(tinyformat::formatString("%03d", OPTION_SEVEN), "007");
    // The star takes the width from the first argument: 7 columns hold six spaces and the 1.
    EXPECT_EQ(tinyformat::formatString("%*d", OPTION_SEVEN, 1), "      1");
    // A width is a minimum: 812 is padded to ten digits and 5 to three, while 0 already fills its
    // width of one.
    EXPECT_EQ(tinyformat::formatString("%010d-%01d-%010u-%03d-%d", 812, 0, 99u, 5, 3), "0000000812-0-0000000099-005-3");
    // A writable character array has to print as a string, just like a literal does.
    char token[] = "--bogus";
    EXPECT_EQ(tinyformat::formatString("Command line contains unexpected token '%s', see vessaro-qt -h for a list of options.", token),
              "Command line contains unexpected token '--bogus', see vessaro-qt -h for a list of options.");
}

TEST(QtInfoTest, EnvironmentReport)
{
    GlobalLogger().StartLogging();
    std::vector<std::string> lines;
    // The callback holds a reference to lines, so it is removed again before the test ends.
    const auto callback{GlobalLogger().PushBackCallback([&](const std::string& line) { lines.push_back(line); })};
    GUIUtil::LogQtInfo();
    GlobalLogger().DeleteCallback(callback);
    std::string all;
    // The lines are joined because the checks look for pieces of text, wherever the report breaks
    // its lines.
    for (const auto& l : lines) all += l;
    // The version is the one of the Qt library loaded at run time. The expected text assumes a
    // shared Qt, as does the check for static plugins.
    EXPECT_NE(all.find(std::string{"Qt "} + qVersion() + " (shared), plugin=" + QGuiApplication::platformName().toStdString()),
              std::string::npos) << all;
    EXPECT_NE(all.find("No static plugins."), std::string::npos) << all;
    EXPECT_NE(all.find("Style: "), std::string::npos) << all;
    EXPECT_NE(all.find(", " + QSysInfo::buildAbi().toStdString()), std::string::npos) << all;
    for (const QScreen* s : QGuiApplication::screens()) {
        EXPECT_NE(all.find(tinyformat::formatString("Screen: %s %dx%d, pixel ratio=%.1f", s->name().toStdString(), s->size().width(),
                                       s->size().height(), s->devicePixelRatio())),
                  std::string::npos)
            << all;
    }
    // Fixed values check the format itself, since the screens present differ between machines and
    // there may be none.
    EXPECT_EQ(tinyformat::formatString("Screen: %s %dx%d, pixel ratio=%.1f\n", std::string{"S1"}, 800, 600, 1.5),
              "Screen: S1 800x600, pixel ratio=1.5\n");
    EXPECT_EQ(tinyformat::formatString("pixel ratio=%.1f", 2.0), "pixel ratio=2.0");
}
} // namespace

namespace {
TEST(ModalAnswererTest, AnswersBoxesAsTheyAppear)
{
    // Has to exist before a box opens, because question() does not return until its box is
    // answered.
    const ModalAnswerer answerer{QMessageBox::No};
    EXPECT_EQ(QMessageBox::question(nullptr, QStringLiteral("Title"), QStringLiteral("Go on?")), QMessageBox::No);
    // This box has just an OK button, so the answer No is not on offer; it must be closed all the
    // same.
    QMessageBox::warning(nullptr, QStringLiteral("Title"), QStringLiteral("Careful"));
    EXPECT_EQ(answerer.texts(), (QStringList{QStringLiteral("Go on?"), QStringLiteral("Careful")}));
}
} // namespace

namespace {
TEST(ShortcutsTest, ClickAndClose)
{
    QWidget window;
    QPushButton button{QStringLiteral("Go"), &window};
    QSignalSpy clicked{&button, &QPushButton::clicked};
    // Without a function the shortcut clicks the button; the next call uses the form that runs a
    // function.
    GUIUtil::AddShortcut(&button, QKeySequence(QStringLiteral("Alt+G")));
    int called{0};
    GUIUtil::AddShortcut(&window, QKeySequence(QStringLiteral("Alt+K")), [&] { ++called; });
    GUIUtil::AddCloseShortcut(&window);
    window.show();
    window.activateWindow();
    // Shortcuts need the active window; a bare X server without a window manager activates none.
    if (!QTest::qWaitForWindowActive(&window, 2000)) GTEST_SKIP() << "no window can be activated here";
    QTest::keyClick(&window, Qt::Key_G, Qt::AltModifier);
    // The click is animated for 100 ms before it is emitted.
    EXPECT_TRUE(clicked.wait(2000));
    // Unlike the animated click, the function runs while the key event is handled, so no waiting
    // is needed.
    QTest::keyClick(&window, Qt::Key_K, Qt::AltModifier);
    EXPECT_EQ(called, 1);
    QTest::keyClick(&window, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(window.isVisible());
}

TEST(DialogsTest, ModelessAndProgress)
{
    // QPointer does not own the dialog. It turns null when the dialog is deleted, which makes the
    // deletion visible below.
    QPointer<QDialog> dialog{new QDialog};
    GUIUtil::ShowDialogWithModality(dialog, Qt::WindowModal);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    dialog->close();
    // Deletion is only scheduled by close(). No event loop runs here to carry it out, so the
    // pending deletions are delivered explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull()); // deleted when closed
    QProgressDialog progress;
    GUIUtil::PrepareProgressDialog(&progress);
    // Zero makes the progress dialog appear without the delay of several seconds that Qt applies
    // by default.
    EXPECT_EQ(progress.minimumDuration(), 0);
}
} // namespace
