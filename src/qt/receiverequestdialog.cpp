// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/receiverequestdialog.h>

#include <interfaces/wallet.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/qrimagewidget.h>
#include <qt/vessarounits.h>
#include <qt/walletmodel.h>
#include <util/check.h>

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>

#include <iterator>

namespace {
// Shows one payment request as a QR code and a read-only summary. The constructor builds a grid of
// caption and value labels, then takes them out of the layout into m_details, where the constants
// here name their positions. setInfo writes the request's texts into these labels, and
// rebuildSummary turns the ones not hidden into the HTML the user sees. Unit and money font
// changes come back through updateDisplayUnit and rebuild it. setInfo reads the options, the
// wallet name and the signer from the model, so setModel has to come first for them to count.
enum Detail : int {
    HEADER = 0,
    URI_TAG, URI_CONTENT,
    ADDRESS_TAG, ADDRESS_CONTENT,
    AMOUNT_TAG, AMOUNT_CONTENT,
    LABEL_TAG, LABEL_CONTENT,
    MESSAGE_TAG, MESSAGE_CONTENT,
    WALLET_TAG, WALLET_CONTENT,
    DETAIL_COUNT,
};

// Tells rebuildSummary where a caption's name ends: a colon or a space is no word character, while
// letters of other alphabets are.
bool IsWordCharacter(QChar c)
{
    if (c.unicode() < 128) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return c.isLetterOrNumber();
}
} // namespace

// The steps depend on each other: the labels get their object names, retranslateForm finds them by
// these names, and then they leave the grid in the order that m_details needs.
ReceiveRequestDialog::ReceiveRequestDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    // The form: the QR code, the details as a grid of captions and values, the button row.
    setObjectName("ReceiveRequestDialog");
    resize(487, 597);
    auto* grid{new QGridLayout(this)};
    grid->setObjectName("gridLayout");
    grid->setColumnStretch(1, 1);
    m_qr_code = new QRImageWidget(this);
    m_qr_code->setObjectName("qr_code");
    m_qr_code->setAlignment(Qt::AlignCenter);
    m_qr_code->setText(QStringLiteral("QR image"));
    m_qr_code->setTextInteractionFlags(Qt::NoTextInteraction);
    grid->addWidget(m_qr_code, 0, 0, 1, 2, Qt::AlignHCenter);

    QFont bold{font()};
    bold.setBold(true);
    const auto caption{[&](const char* name) {
        auto* label{new QLabel(this)};
        label->setObjectName(name);
        label->setFont(bold);
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        return label;
    }};
    auto* header{caption("payment_header")};
    grid->addWidget(header, 1, 0, 1, 2);
    // The values start as fixed placeholders, not translated, that setInfo replaces.
    struct Row {
        const char* tag;
        const char* content;
        const char* placeholder;
        bool rich_text;
        bool word_wrap;
    };
    // The labels land in m_details in the order of these rows, tag before content, so the rows
    // must follow Detail. The third row, the amount, becomes entries 5 and 6, which are AMOUNT_TAG
    // and AMOUNT_CONTENT.
    const Row rows[]{
        {"uri_tag", "uri_content", "vessaro:KV1…", true, true},
        {"address_tag", "address_content", "kv1…", false, false},
        {"amount_tag", "amount_content", "0.00000000 VSR", false, false},
        {"label_tag", "label_content", "label content", false, true},
        {"message_tag", "message_content", "message content", false, true},
        {"wallet_tag", "wallet_content", "wallet name", false, true},
    };
    // Grid rows 0 and 1 are taken by the QR code and the header.
    int row{2};
    for (const Row& r : rows) {
        grid->addWidget(caption(r.tag), row, 0, Qt::AlignRight | Qt::AlignTop);
        auto* value{new QLabel(QString::fromUtf8(r.placeholder), this)};
        value->setObjectName(r.content);
        value->setTextFormat(r.rich_text ? Qt::RichText : Qt::PlainText);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        value->setWordWrap(r.word_wrap);
        grid->addWidget(value, row, 1, Qt::AlignTop);
        ++row;
    }

    auto* buttons{new QHBoxLayout};
    buttons->setObjectName("horizontalLayout");
    m_copy_uri_button = new QPushButton(this);
    m_copy_uri_button->setObjectName("btnCopyURI");
    m_copy_address_button = new QPushButton(this);
    m_copy_address_button->setObjectName("btnCopyAddress");
    m_verify_button = new QPushButton(this);
    m_verify_button->setObjectName("btnVerify");
    m_save_button = new QPushButton(this);
    m_save_button->setObjectName("btnSaveAs");
    auto* box{new QDialogButtonBox(QDialogButtonBox::Ok, this)};
    box->setObjectName("buttonBox");
    box->setFocusPolicy(Qt::StrongFocus);
    for (QPushButton* button : {m_copy_uri_button, m_copy_address_button, m_verify_button, m_save_button}) {
        // A push button in a dialog is auto-default unless told otherwise, and would take the
        // Enter key from Ok while it has the focus.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    buttons->addStretch();
    buttons->addWidget(box);
    grid->addLayout(buttons, row, 0, 1, 2);
    QWidget::setTabOrder(box, m_copy_uri_button);
    QWidget::setTabOrder(m_copy_uri_button, m_copy_address_button);
    QWidget::setTabOrder(m_copy_address_button, m_save_button);
    retranslateForm();
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_copy_uri_button, &QPushButton::clicked, this, &ReceiveRequestDialog::on_btnCopyURI_clicked);
    connect(m_copy_address_button, &QPushButton::clicked, this, &ReceiveRequestDialog::on_btnCopyAddress_clicked);

    // The details leave the grid and stay, invisible, as holders of their texts: what the user
    // sees is the summary built from them.
    while (QLayoutItem* item{grid->itemAt(1)}) {
        // Item 0 is the QR code and stays. Taking item 1 moves the later ones down, so the loop
        // looks at index 1 again and again until it meets the button row, which was added last.
        if (item->layout() == buttons) break;
        grid->takeAt(1);
        auto* label{Assert(qobject_cast<QLabel*>(item->widget()))};
        // Out of the layout the label is still a child of the dialog and would be painted over it.
        // A zero size keeps it out of sight without hide(), which rebuildSummary reads as "leave
        // this row out".
        label->setMaximumSize(0, 0);
        m_details.append(label);
        // takeAt hands the layout item to the caller. Deleting it does not delete the label, which
        // belongs to the dialog.
        delete item;
    }
    // setInfo shows it again for a wallet with an external signer.
    m_verify_button->setVisible(false);

    m_summary = new QTextEdit(this);
    m_summary->setMinimumSize(0, 50);
    m_summary->setFrameShape(QFrame::NoFrame);
    m_summary->setFrameShadow(QFrame::Plain);
    m_summary->setTabChangesFocus(true);
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    grid->addWidget(m_summary, 1, 0, 1, 2);
    GUIUtil::AddCloseShortcut(this);
}

void ReceiveRequestDialog::retranslateForm()
{
    setWindowTitle(tr("Request payment to …"));
    // "URI:" is the same in every language.
    const QString captions[]{tr("Payment information"), QStringLiteral("URI:"), tr("Address:"), tr("Amount:"),
                             tr("Label:"), tr("Message:"), tr("Wallet:")};
    const char* names[]{"payment_header", "uri_tag", "address_tag", "amount_tag", "label_tag", "message_tag", "wallet_tag"};
    // Names and captions pair up by position, and the result of findChild is used unchecked, so
    // each name must be one that the constructor gave to a label.
    for (size_t i = 0; i < std::size(names); ++i) findChild<QLabel*>(names[i])->setText(captions[i]);
    m_copy_uri_button->setText(tr("Copy &URI"));
    m_copy_address_button->setText(tr("Copy &Address"));
    m_verify_button->setText(tr("&Verify"));
    m_verify_button->setToolTip(tr("Verify this address on e.g. a hardware wallet screen"));
    m_save_button->setText(tr("&Save Image…"));
}

ReceiveRequestDialog::~ReceiveRequestDialog() = default;

void ReceiveRequestDialog::setModel(WalletModel* model)
{
    m_model = model;
    if (model && model->optionsModel()) {
        connect(model->optionsModel(), &OptionsModel::displayUnitChanged, this, &ReceiveRequestDialog::updateDisplayUnit);
        connect(model->optionsModel(), &OptionsModel::fontForMoneyChanged, this, &ReceiveRequestDialog::updateDisplayUnit);
    }
    update();
}

// The dialog holds one request: rows without a value are hidden here and not shown again.
void ReceiveRequestDialog::setInfo(const SendCoinsRecipient& info)
{
    m_info = info;
    setWindowTitle(tr("Request payment to %1").arg(info.label.isEmpty() ? info.address : info.label));
    const QString uri{GUIUtil::FormatUri(info)};
    OptionsModel* options{m_model ? m_model->optionsModel() : nullptr};
    const FontChoice qr_font{options ? options->getFontChoiceForQRCodes() : FontChoice{FontKind::Embedded}};
    if (m_qr_code->showQrCode(uri, info.address, qr_font)) {
        connect(m_save_button, &QPushButton::clicked, m_qr_code, &QRImageWidget::saveImage);
        if (options) {
            // The URI is captured by value, so a later font change redraws the same code. With the
            // dialog as context, the connection ends when the dialog is destroyed.
            connect(options, &OptionsModel::fontForQRCodesChanged, this, [this, uri](const OptionsModel::FontChoice& choice) {
                m_qr_code->showQrCode(uri, m_info.address, choice);
            });
        }
    } else {
        m_save_button->setEnabled(false);
    }

    m_details[URI_CONTENT]->setText("<a href=\"" + uri + "\">" + GUIUtil::EscapeHtml(uri) + "</a>");
    // Everything the user or the wallet named is shown as text, never as markup.
    m_details[ADDRESS_CONTENT]->setText(GUIUtil::EscapeHtml(info.address));
    // An amount of 0 means that none was asked for. Hiding both labels drops the row, even though
    // updateDisplayUnit still writes a text into the hidden one.
    if (info.amount == 0) {
        m_details[AMOUNT_TAG]->hide();
        m_details[AMOUNT_CONTENT]->hide();
    }
    updateDisplayUnit();
    // Relies on each content entry following its tag: LABEL_TAG is 7, so the label's text goes
    // into entry 8.
    const auto fill{[this](int tag, const QString& text) {
        if (text.isEmpty()) {
            m_details[tag]->hide();
            m_details[tag + 1]->hide();
        } else {
            m_details[tag + 1]->setText(GUIUtil::EscapeHtml(text));
        }
    }};
    fill(LABEL_TAG, info.label);
    fill(MESSAGE_TAG, info.message);
    fill(WALLET_TAG, m_model ? m_model->walletName() : QString());
    // updateDisplayUnit has built a summary already, but before the last three rows were filled,
    // and it returns early without options.
    rebuildSummary();

    if (m_model && m_model->wallet().usesExternalSigner()) {
        m_verify_button->setVisible(true);
        connect(m_verify_button, &QPushButton::clicked, this, [this] { m_model->showAddressOnSigner(m_info.address.toStdString()); });
    }
}

void ReceiveRequestDialog::updateDisplayUnit()
{
    if (!m_model || !m_model->optionsModel()) return;
    const OptionsModel& options{*m_model->optionsModel()};
    const VessaroUnit unit{options.getDisplayUnit()};
    m_details[AMOUNT_CONTENT]->setText(VessaroUnits::formatAmountHtmlWithUnit(options.moneyFontForUnit(unit), unit, m_info.amount));
    rebuildSummary();
}

// The label texts go into the HTML as they are, so whoever fills a label must have escaped it or
// made it markup on purpose.
void ReceiveRequestDialog::rebuildSummary()
{
    QString html{"<html><font face='verdana, arial, helvetica, sans-serif'>"};
    for (int p = 0; p < m_details.size(); ++p) {
        const QLabel* label{m_details[p]};
        // isHidden is true for labels hidden explicitly, not for those whose dialog is not on
        // screen yet, so the summary can be built before the dialog is shown.
        if (label->isHidden()) continue;
        const QString text{label->text()};
        if (p == HEADER) {
            html += "<b>" + text + "</b><br>";
        } else if (p % 2 == 1) {
            // The name goes bold and what follows it does not: in "Address:", 8 characters long,
            // end stops at 7 and the colon stays outside.
            int end{static_cast<int>(text.size())};
            while (end > 0 && !IsWordCharacter(text[end - 1])) --end;
            html += "<b>" + text.left(end) + "</b>" + text.mid(end) + " ";
        } else {
            html += text + "<br>";
        }
    }
    html += "</font></html>";
    m_summary->setHtml(html);
}

void ReceiveRequestDialog::on_btnCopyURI_clicked()
{
    GUIUtil::CopyToClipboard(GUIUtil::FormatUri(m_info));
}

void ReceiveRequestDialog::on_btnCopyAddress_clicked()
{
    GUIUtil::CopyToClipboard(m_info.address);
}
