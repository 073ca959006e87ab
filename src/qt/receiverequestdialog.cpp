// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/receiverequestdialog.h>

#include <interfaces/wallet.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/qrimagewidget.h>
#include <qt/vessarounits.h>
#include <qt/walletmodel.h>

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>

namespace {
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

bool IsWordCharacter(QChar c)
{
    if (c.unicode() < 128) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return c.isLetterOrNumber();
}
} // namespace

ReceiveRequestDialog::ReceiveRequestDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    auto* grid{new QGridLayout(this)};
    grid->setObjectName("gridLayout");
    m_qr_code = new QRImageWidget(this);
    m_qr_code->setObjectName("qr_code");
    m_qr_code->setAlignment(Qt::AlignCenter);
    m_qr_code->setText(QStringLiteral("QR image"));
    grid->addWidget(m_qr_code, 0, 0, 1, 2);

    const char* names[DETAIL_COUNT]{"payment_header", "uri_tag", "uri_content", "address_tag", "address_content", "amount_tag",
                                    "amount_content", "label_tag", "label_content", "message_tag", "message_content",
                                    "wallet_tag", "wallet_content"};
    // The contents start as fixed placeholders that setInfo replaces; "URI:" is the same in every language.
    const QString texts[DETAIL_COUNT]{tr("Payment information"), QStringLiteral("URI:"), QStringLiteral("vessaro:KV1…"),
                                      tr("Address:"), QStringLiteral("kv1…"), tr("Amount:"), QStringLiteral("0.00000000 VSR"),
                                      tr("Label:"), QStringLiteral("label content"), tr("Message:"),
                                      QStringLiteral("message content"), tr("Wallet:"), QStringLiteral("wallet name")};
    // The labels only hold the texts; what the user sees is the summary built from them.
    for (int i = 0; i < DETAIL_COUNT; ++i) {
        auto* label{new QLabel(texts[i], this)};
        label->setObjectName(names[i]);
        label->setMaximumSize(0, 0);
        m_details.append(label);
    }

    m_summary = new QTextEdit(this);
    m_summary->setMinimumSize(0, 50);
    m_summary->setFrameShape(QFrame::NoFrame);
    m_summary->setFrameShadow(QFrame::Plain);
    m_summary->setTabChangesFocus(true);
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    grid->addWidget(m_summary, 1, 0, 1, 2);

    auto* buttons{new QHBoxLayout};
    buttons->setObjectName("horizontalLayout");
    auto* copy_uri{new QPushButton(tr("Copy &URI"), this)};
    copy_uri->setObjectName("btnCopyURI");
    auto* copy_address{new QPushButton(tr("Copy &Address"), this)};
    copy_address->setObjectName("btnCopyAddress");
    m_verify_button = new QPushButton(tr("&Verify"), this);
    m_verify_button->setObjectName("btnVerify");
    m_verify_button->setToolTip(tr("Verify this address on e.g. a hardware wallet screen"));
    m_verify_button->setVisible(false);
    m_save_button = new QPushButton(tr("&Save Image…"), this);
    m_save_button->setObjectName("btnSaveAs");
    auto* box{new QDialogButtonBox(QDialogButtonBox::Ok, this)};
    box->setObjectName("buttonBox");
    box->setFocusPolicy(Qt::StrongFocus);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    for (QPushButton* button : {copy_uri, copy_address, m_verify_button, m_save_button}) button->setAutoDefault(false);
    buttons->addWidget(copy_uri);
    buttons->addWidget(copy_address);
    buttons->addWidget(m_verify_button);
    buttons->addWidget(m_save_button);
    buttons->addStretch();
    buttons->addWidget(box);
    grid->addLayout(buttons, 2, 0, 1, 2);
    QWidget::setTabOrder(box, copy_uri);
    QWidget::setTabOrder(copy_uri, copy_address);
    QWidget::setTabOrder(copy_address, m_save_button);

    connect(copy_uri, &QPushButton::clicked, this, &ReceiveRequestDialog::on_btnCopyURI_clicked);
    connect(copy_address, &QPushButton::clicked, this, &ReceiveRequestDialog::on_btnCopyAddress_clicked);
    GUIUtil::AddCloseShortcut(this);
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
    if (info.amount == 0) {
        m_details[AMOUNT_TAG]->hide();
        m_details[AMOUNT_CONTENT]->hide();
    }
    updateDisplayUnit();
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

void ReceiveRequestDialog::rebuildSummary()
{
    QString html{"<html><font face='verdana, arial, helvetica, sans-serif'>"};
    for (int p = 0; p < m_details.size(); ++p) {
        const QLabel* label{m_details[p]};
        if (label->isHidden()) continue;
        const QString text{label->text()};
        if (p == HEADER) {
            html += "<b>" + text + "</b><br>";
        } else if (p % 2 == 1) {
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
