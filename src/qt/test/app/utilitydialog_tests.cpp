// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <common/args.h>
#include <qt/test/util.h>
#include <qt/utilitydialog.h>
#include <qt/vessaro.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QTextEdit>
#include <QTextTable>

#include <gtest/gtest.h>

namespace {

TEST(HelpMessageDialog, AboutShowsVersionAndLinkedLicence)
{
    HelpMessageDialog about{nullptr, true};
    EXPECT_EQ(about.windowTitle(), "About Vessaro Tolvy Zund");
    EXPECT_TRUE(about.helpMessage()->isHidden());
    EXPECT_TRUE(about.aboutMessage()->text().startsWith("Vessaro Tolvy Zund version "));
    EXPECT_TRUE(about.plainText().startsWith("Vessaro Tolvy Zund version "));
    about.resize(600, 400);
    SaveArtifact(about.grab().toImage(), "about_dialog.png");
}

TEST(HelpMessageDialog, FormObjectsCarryTheirNames)
{
    HelpMessageDialog about{nullptr, true};
    EXPECT_EQ(about.objectName(), "HelpMessageDialog");
    // Layouts, and the widgets each one holds, in order.
    const struct {
        const char* layout;
        QStringList items;
    } layouts[]{
        {"horizontalLayout_2", {"verticalLayoutLogo", "verticalLayout"}},
        {"verticalLayoutLogo", {"aboutLogo", "frame"}},
        {"verticalLayout", {"helpMessage", "scrollArea", "", "okButton"}},
        {"verticalLayout_2", {"aboutMessage"}},
    };
    for (const auto& l : layouts) {
        const QLayout* layout{about.findChild<QLayout*>(l.layout)};
        ASSERT_TRUE(layout) << l.layout;
        QStringList items;
        for (int i = 0; i < layout->count(); ++i) {
            QLayoutItem* item{layout->itemAt(i)};
            items << (item->widget() ? item->widget()->objectName() : item->layout() ? item->layout()->objectName() : "");
        }
        EXPECT_EQ(items, l.items) << l.layout;
    }
    EXPECT_EQ(about.layout()->objectName(), "horizontalLayout_2");
    EXPECT_TRUE(about.findChild<QWidget*>("scrollAreaWidgetContents"));
}

TEST(HelpMessageDialog, OptionsInATwoColumnTable)
{
    static const bool registered{[] {
        RegisterGuiOptions(g_process_args);
        return true;
    }()};
    ASSERT_TRUE(registered);
    HelpMessageDialog help{nullptr, false};
    EXPECT_EQ(help.windowTitle(), "Command-line options");
    const QString text{help.helpMessage()->toPlainText()};
    EXPECT_TRUE(text.contains("Usage: vessaro-qt [options] [URI]"));
    EXPECT_TRUE(text.contains("UI Options:"));
    // Each option is a row: its name in the first cell, its description in the second.
    QTextCursor cursor{help.helpMessage()->document()->find("-choosedatadir")};
    ASSERT_FALSE(cursor.isNull());
    QTextTable* table{cursor.currentTable()};
    ASSERT_TRUE(table);
    EXPECT_EQ(table->columns(), 2);
    const QTextTableCell name_cell{table->cellAt(cursor)};
    const QTextTableCell description{table->cellAt(name_cell.row(), 1)};
    QTextCursor d{description.firstCursorPosition()};
    d.setPosition(description.lastCursorPosition().position(), QTextCursor::KeepAnchor);
    EXPECT_EQ(d.selectedText(), "Choose data directory on startup (default: 0) ");
    help.resize(780, 400);
    SaveArtifact(help.grab().toImage(), "help_dialog.png");
}

TEST(ShutdownWindow, IgnoresCloseAndSitsOverTheWindow)
{
    QWidget main;
    main.setWindowTitle("Vessaro Tolvy Zund - [regtest]");
    main.setGeometry(100, 100, 600, 400);
    std::unique_ptr<QWidget> shutdown{ShutdownWindow::showFor(&main)};
    EXPECT_EQ(shutdown->windowTitle(), main.windowTitle());
    EXPECT_FALSE(shutdown->close());
    EXPECT_TRUE(shutdown->isVisible());
    // Centred on the main window with its own size (not the 640 x 480 of a widget never shown).
    EXPECT_EQ(shutdown->size(), shutdown->sizeHint());
    const QPoint centre{main.mapToGlobal(QPoint(299, 199))};
    EXPECT_EQ(shutdown->pos(), centre - QPoint(shutdown->width() / 2, shutdown->height() / 2));
    SaveArtifact(shutdown->grab().toImage(), "shutdown_window.png");
}

TEST(StartupHelpers, BulletListAndSettingsPathQuoting)
{
    EXPECT_EQ(FormatBulletList({"a", "b"}, "\n"), "- a\n- b");
    EXPECT_EQ(FormatBulletList({}, "\n"), "");
    const bilingual_str error{SettingsFileLoadError(Untranslated("Bad"), fs::path{"/a&b/x\"y/settings.json"})};
    EXPECT_EQ(error.original, "Bad\nSettings file \"/a&&b/x&\"y/settings.json\" might be corrupt or invalid.");
}

} // namespace
