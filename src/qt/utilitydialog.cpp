// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/utilitydialog.h>

#include <clientversion.h>
#include <common/args.h>
#include <qt/guiutil.h>
#include <util/check.h>
#include <util/string.h>

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextTable>
#include <QVBoxLayout>

#include <cstdio>

namespace {
constexpr const char* PRODUCT_NAME{"Vessaro Tolvy Zund"};
constexpr const char* HELP_HEADER{
    "The vessaro-qt application provides a graphical interface for interacting with Vessaro Tolvy Zund.\n\n"
    "It combines the core functionalities of vessarod with a user-friendly interface for wallet management, "
    "transaction history, and network statistics.\n\n"
    "It is suitable for users who prefer a graphical over a command-line interface.\n\n"
    "You can optionally specify a payment [URI], in e.g. the BIP20 or BIP21 URI formats.\n\n"
    "Usage: vessaro-qt [options] [URI]\n\n"};
} // namespace

HelpMessageDialog::HelpMessageDialog(QWidget* parent, bool about)
    : QDialog{parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint}
{
    setObjectName("HelpMessageDialog");
    resize(780, 400);
    auto* outer{new QHBoxLayout(this)};
    outer->setObjectName("horizontalLayout_2");
    outer->setContentsMargins(12, 12, 12, 12);
    auto* logo_column{new QVBoxLayout};
    logo_column->setObjectName("verticalLayoutLogo");
    logo_column->setContentsMargins(0, 4, 0, 0);
    m_about_logo = new QLabel(this);
    m_about_logo->setObjectName("aboutLogo");
    m_about_logo->setPixmap(QPixmap(":/icons/vessaro"));
    m_about_logo->setScaledContents(true);
    m_about_logo->setMaximumSize(100, 100);
    m_about_logo->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    m_about_logo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    logo_column->addWidget(m_about_logo);
    auto* frame{new QFrame(this)};
    frame->setObjectName("frame");
    frame->setFrameShape(QFrame::NoFrame);
    frame->setFrameShadow(QFrame::Raised);
    logo_column->addWidget(frame);
    outer->addLayout(logo_column);

    auto* text_column{new QVBoxLayout};
    text_column->setObjectName("verticalLayout");
    m_help_message = new QTextEdit(this);
    m_help_message->setObjectName("helpMessage");
    m_help_message->setReadOnly(true);
    text_column->addWidget(m_help_message);
    m_scroll_area = new QScrollArea(this);
    m_scroll_area->setObjectName("scrollArea");
    m_scroll_area->setFrameShape(QFrame::NoFrame);
    m_scroll_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll_area->setWidgetResizable(true);
    auto* contents{new QWidget};
    contents->setObjectName("scrollAreaWidgetContents");
    auto* contents_layout{new QVBoxLayout(contents)};
    contents_layout->setObjectName("verticalLayout_2");
    m_about_message = new QLabel(contents);
    m_about_message->setObjectName("aboutMessage");
    m_about_message->setCursor(Qt::IBeamCursor);
    m_about_message->setTextFormat(Qt::PlainText);
    m_about_message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_about_message->setOpenExternalLinks(true);
    m_about_message->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    contents_layout->addWidget(m_about_message);
    m_scroll_area->setWidget(contents);
    text_column->addWidget(m_scroll_area);
    text_column->addSpacerItem(new QSpacerItem(4, 4, QSizePolicy::Minimum, QSizePolicy::Fixed));
    auto* buttons{new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, this)};
    buttons->setObjectName("okButton");
    text_column->addWidget(buttons);
    outer->addLayout(text_column);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, this, &HelpMessageDialog::on_okButton_accepted);

    const QString version{QString{PRODUCT_NAME} + " " + tr("version") + " " + QString::fromStdString(FullVersionString())};

    if (about) {
        setWindowTitle(tr("About %1").arg(PRODUCT_NAME));
        QString licence{QString::fromStdString(LicenseInfoText()).toHtmlEscaped()};
        // Addresses written in angle brackets become links that show themselves.
        QRegularExpression uri{"&lt;(.*)&gt;", QRegularExpression::InvertedGreedinessOption};
        licence.replace(uri, "<a href=\"\\1\">\\1</a>");
        licence.replace("\n", "<br>");
        m_about_message->setTextFormat(Qt::RichText);
        m_scroll_area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        m_text = version + "\n" + QString::fromStdString(WrapParagraph(LicenseInfoText(), 79, 0));
        m_about_message->setText(version + "<br><br>" + licence);
        m_about_message->setWordWrap(true);
        m_help_message->setVisible(false);
    } else {
        setWindowTitle(tr("Command-line options"));
        const QString header{HELP_HEADER};
        QTextCursor cursor(m_help_message->document());
        cursor.insertText(version);
        cursor.insertBlock();
        cursor.insertText(header);
        cursor.insertBlock();

        const QString options{QString::fromStdString(g_process_args.BuildHelpText())};
        m_text = version + "\n\n" + header + "\n" + options;

        QTextTableFormat table_format;
        table_format.setBorderStyle(QTextFrameFormat::BorderStyle_None);
        table_format.setCellPadding(2);
        table_format.setColumnWidthConstraints({QTextLength(QTextLength::PercentageLength, 35),
                                                QTextLength(QTextLength::PercentageLength, 65)});
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);

        for (const QString& line : options.split("\n")) {
            if (line.startsWith("  -")) {
                if (QTextTable* table{cursor.currentTable()}) {
                    table->appendRows(1);
                    cursor.movePosition(QTextCursor::PreviousCell);
                    cursor.movePosition(QTextCursor::NextRow);
                }
                cursor.insertText(line.trimmed());
                cursor.movePosition(QTextCursor::NextCell);
            } else if (line.startsWith("   ")) {
                cursor.insertText(line.trimmed() + ' ');
            } else if (!line.isEmpty()) {
                if (QTextTable* table{cursor.currentTable()}) table->appendRows(1);
                cursor.movePosition(QTextCursor::Down);
                cursor.insertText(line.trimmed(), bold);
                cursor.insertTable(1, 2, table_format);
            }
        }
        m_help_message->moveCursor(QTextCursor::Start);
        m_scroll_area->setVisible(false);
        m_about_logo->setVisible(false);
    }
    GUIUtil::AddCloseShortcut(this);
}

void HelpMessageDialog::presentHelp()
{
    exec();
}

void HelpMessageDialog::writeToStdout()
{
    std::fputs(m_text.toLocal8Bit().constData(), stdout);
}

void HelpMessageDialog::on_okButton_accepted()
{
    close();
}

ShutdownWindow::ShutdownWindow(QWidget* parent, Qt::WindowFlags f) : QWidget{parent, f}
{
    auto* layout{new QVBoxLayout(this)};
    auto* label{new QLabel(tr("%1 is shutting down…").arg(PRODUCT_NAME) + "<br /><br />" +
                           tr("Do not shut down the computer until this window disappears."))};
    label->setTextFormat(Qt::RichText);
    layout->addWidget(label);
    GUIUtil::AddCloseShortcut(this);
}

QWidget* ShutdownWindow::showFor(QWidget* window)
{
    Assert(window != nullptr);
    auto* shutdown_window{new ShutdownWindow};
    shutdown_window->setWindowTitle(window->windowTitle());
    // Its own size, not the default of a widget never shown, is what gets centred.
    shutdown_window->adjustSize();
    const QPoint global{window->mapToGlobal(QPoint((window->width() - 1) / 2, (window->height() - 1) / 2))};
    shutdown_window->move(global - QPoint(shutdown_window->width() / 2, shutdown_window->height() / 2));
    shutdown_window->show();
    return shutdown_window;
}

void ShutdownWindow::closeEvent(QCloseEvent* event)
{
    event->ignore();
}
