// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/openuridialog.h>

#include <qt/guiutil.h>
#include <qt/platformstyle.h>
#include <qt/qvalidatedlineedit.h>
#include <qt/sendcoinsrecipient.h>

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

// Asks for a payment URI in a line edit that can be filled from the clipboard, and closes with
// success only once the text parses. The OK button leads to the overridden accept(), which either
// closes the dialog or marks the field invalid and leaves it open. The caller then reads the text
// itself, as the parsed fields are not kept. The platform style is used again on palette changes,
// so it must outlive the dialog.
OpenURIDialog::OpenURIDialog(const PlatformStyle* platform_style, QWidget* parent)
    : QDialog{parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint}, m_platform_style{platform_style}
{
    setObjectName("OpenURIDialog");
    resize(564, 109);
    setWindowTitle(tr("Open vessaro URI"));
    auto* layout{new QVBoxLayout(this)};
    layout->setObjectName("verticalLayout");
    auto* row{new QHBoxLayout};
    row->setObjectName("horizontalLayout");
    auto* label{new QLabel(tr("URI:"))};
    label->setObjectName("label");
    row->addWidget(label);
    m_uri_edit = new QValidatedLineEdit(this);
    m_uri_edit->setObjectName("uriEdit");
    m_uri_edit->setPlaceholderText("vessaro:");
    row->addWidget(m_uri_edit);
    m_paste_button = new QToolButton(this);
    m_paste_button->setObjectName("pasteButton");
    m_paste_button->setIconSize(QSize(22, 22));
    m_paste_button->setToolTip(tr("Paste address from clipboard"));
    m_paste_button->setShortcut(QKeySequence(tr("Alt+P")));
    m_paste_button->setIcon(m_platform_style->MonochromeIconFromFile(":/icons/editpaste"));
    row->addWidget(m_paste_button);
    layout->addLayout(row);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto* buttons{new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this)};
    buttons->setObjectName("buttonBox");
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &OpenURIDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_paste_button, &QToolButton::clicked, m_uri_edit, &QLineEdit::paste);
    GUIUtil::AddCloseShortcut(this);
}

QString OpenURIDialog::uriText() const
{
    return m_uri_edit->text();
}

void OpenURIDialog::accept()
{
    // Parsing needs somewhere to write its result, but only its success matters here.
    SendCoinsRecipient scratch;
    if (GUIUtil::ParseUri(uriText(), &scratch)) {
        // The qualified call reaches the base class, which closes the dialog; a plain accept()
        // would call this override again without end.
        QDialog::accept();
    } else {
        m_uri_edit->setValid(false);
    }
}

void OpenURIDialog::changeEvent(QEvent* e)
{
    // The icon is fetched anew because the one set earlier does not follow a new palette by
    // itself.
    if (e->type() == QEvent::PaletteChange) m_paste_button->setIcon(m_platform_style->MonochromeIconFromFile(":/icons/editpaste"));
    QDialog::changeEvent(e);
}
