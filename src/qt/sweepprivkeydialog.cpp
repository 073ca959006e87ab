// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/sweepprivkeydialog.h>

#include <qt/guiutil.h>
#include <qt/walletmodel.h>

#include <interfaces/node.h>
#include <interfaces/wallet.h>

#include <univalue.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace {
//! Overwrites a copy of key text before it is released.
void Wipe(QString& text) { std::fill(text.begin(), text.end(), QChar{0}); }

QLabel* FieldLabel(QDialog* dialog, const char* name, Qt::Alignment vertical)
{
    auto* label{new QLabel(dialog)};
    label->setObjectName(name);
    label->setAlignment(Qt::AlignRight | vertical);
    return label;
}
} // namespace

void Ui_SweepPrivKeyDialog::setupUi(QDialog* dialog)
{
    dialog->setObjectName("SweepPrivKeyDialog");
    dialog->resize(500, 300);
    dialog->setMinimumSize(500, 300);
    verticalLayout = new QVBoxLayout(dialog);
    verticalLayout->setObjectName("verticalLayout");
    descriptionLabel = new QLabel(dialog);
    descriptionLabel->setObjectName("descriptionLabel");
    descriptionLabel->setWordWrap(true);
    verticalLayout->addWidget(descriptionLabel);
    gridLayout = new QGridLayout;
    gridLayout->setObjectName("gridLayout");
    walletLabel = FieldLabel(dialog, "walletLabel", Qt::AlignVCenter);
    walletSelector = new QComboBox(dialog);
    walletSelector->setObjectName("walletSelector");
    gridLayout->addWidget(walletLabel, 0, 0);
    gridLayout->addWidget(walletSelector, 0, 1);
    privkeyLabel = FieldLabel(dialog, "privkeyLabel", Qt::AlignTop);
    privkeyEdit = new QPlainTextEdit(dialog);
    privkeyEdit->setObjectName("privkeyEdit");
    gridLayout->addWidget(privkeyLabel, 1, 0);
    gridLayout->addWidget(privkeyEdit, 1, 1);
    labelLabel = FieldLabel(dialog, "labelLabel", Qt::AlignVCenter);
    labelEdit = new QLineEdit(dialog);
    labelEdit->setObjectName("labelEdit");
    gridLayout->addWidget(labelLabel, 2, 0);
    gridLayout->addWidget(labelEdit, 2, 1);
    verticalLayout->addLayout(gridLayout);
    statusLabel = new QLabel(dialog);
    statusLabel->setObjectName("statusLabel");
    statusLabel->setWordWrap(true);
    verticalLayout->addWidget(statusLabel);
    buttonLayout = new QHBoxLayout;
    buttonLayout->setObjectName("buttonLayout");
    buttonLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    sweepButton = new QPushButton(dialog);
    sweepButton->setObjectName("sweepButton");
    clearButton = new QPushButton(dialog);
    clearButton->setObjectName("clearButton");
    closeButton = new QPushButton(dialog);
    closeButton->setObjectName("closeButton");
    buttonLayout->addWidget(sweepButton);
    buttonLayout->addWidget(clearButton);
    buttonLayout->addWidget(closeButton);
    verticalLayout->addLayout(buttonLayout);
    retranslateUi(dialog);
    QMetaObject::connectSlotsByName(dialog);
}

void Ui_SweepPrivKeyDialog::retranslateUi(QDialog* dialog)
{
    const auto tr = [](const char* text) { return QCoreApplication::translate("SweepPrivKeyDialog", text); };
    dialog->setWindowTitle(tr("Sweep Private Key"));
    descriptionLabel->setText(
        tr("Enter WIF private key(s) to sweep all coins into the selected wallet. One key per line."));
    walletLabel->setText(tr("Sweep into wallet:"));
    privkeyLabel->setText(tr("Private key(s):"));
    privkeyEdit->setPlaceholderText(tr("Enter WIF private keys, one per line"));
    labelLabel->setText(tr("Label (optional):"));
    sweepButton->setText(tr("&Sweep"));
    clearButton->setText(tr("Clear"));
    closeButton->setText(tr("Close"));
}

SweepPrivKeyDialog::SweepPrivKeyDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_ui(new Ui_SweepPrivKeyDialog)
{
    m_ui->setupUi(this);
    // Keys must not survive in the editor's undo history.
    m_ui->privkeyEdit->document()->setUndoRedoEnabled(false);
    connect(m_ui->closeButton, &QPushButton::clicked, this, &QDialog::close);
    connect(this, &SweepPrivKeyDialog::sweepComplete, this, &SweepPrivKeyDialog::handleResult);
}

SweepPrivKeyDialog::~SweepPrivKeyDialog()
{
    if (m_worker.joinable()) m_worker.join();
    wipeKeyEditor();
    delete m_ui;
}

void SweepPrivKeyDialog::setModel(WalletModel* model)
{
    m_wallet_model = model;
    if (!model) return;
    m_ui->walletSelector->clear();
    const std::string current{model->walletName().toStdString()};
    for (const std::unique_ptr<interfaces::Wallet>& wallet : model->node().walletLoader().listLoadedWallets()) {
        const std::string name{wallet->getWalletName()};
        const QString text{QString::fromStdString(name)};
        m_ui->walletSelector->addItem(name.empty() ? "[" + tr("default wallet") + "]" : text, text);
        if (name == current) m_ui->walletSelector->setCurrentIndex(m_ui->walletSelector->count() - 1);
    }
    const bool several{m_ui->walletSelector->count() > 1};
    m_ui->walletSelector->setVisible(several);
    m_ui->walletLabel->setVisible(several);
}

std::optional<UniValue> SweepPrivKeyDialog::SweepParams(const QString& keys_text, const QString& label)
{
    QString text{keys_text.trimmed()};
    UniValue keys{UniValue::VARR};
    for (QString& line : text.split('\n', Qt::SkipEmptyParts)) {
        QString key{line.trimmed()};
        if (!key.isEmpty()) keys.push_back(key.toStdString());
        Wipe(key);
        Wipe(line);
    }
    Wipe(text);
    if (keys.empty()) return std::nullopt;
    UniValue options{UniValue::VOBJ};
    options.pushKV("privkeys", keys);
    const QString trimmed_label{label.trimmed()};
    if (!trimmed_label.isEmpty()) options.pushKV("label", trimmed_label.toStdString());
    UniValue params{UniValue::VARR};
    params.push_back(options);
    return params;
}

std::string SweepPrivKeyDialog::WalletPath(const QString& wallet_name)
{
    // Only the unreserved characters of RFC 3986 stay as they are; the name is encoded as UTF-8.
    return "/wallet/" + QUrl::toPercentEncoding(wallet_name).toStdString();
}

void SweepPrivKeyDialog::on_sweepButton_clicked()
{
    if (!m_wallet_model) return;
    QString typed{m_ui->privkeyEdit->toPlainText()};
    std::optional<UniValue> params{SweepParams(typed, m_ui->labelEdit->text())};
    Wipe(typed);
    if (!params) {
        m_ui->statusLabel->setText(tr("Please enter at least one private key."));
        return;
    }
    const std::string path{WalletPath(m_ui->walletSelector->currentData().toString())};
    m_ui->sweepButton->setEnabled(false);
    m_ui->closeButton->setEnabled(false);
    m_ui->statusLabel->setText(tr("Sweeping..."));
    if (m_worker.joinable()) m_worker.join();
    // The worker holds the node interface, which outlives every wallet, never the wallet model:
    // the wallet may be closed while the command runs.
    interfaces::Node* const node{&m_wallet_model->node()};
    const QString failure{tr("Sweep failed")};
    m_worker = std::thread{[this, node, params = std::move(*params), path, failure] {
        try {
            const UniValue result{node->executeRpc("sweepprivkeys", params, path)};
            Q_EMIT sweepComplete(true, QString::fromStdString(result.get_str()));
        } catch (const UniValue& error) {
            const bool has_message{error.isObject() && error.exists("message") && error["message"].isStr()};
            Q_EMIT sweepComplete(false, has_message ? QString::fromStdString(error["message"].get_str()) : failure);
        } catch (...) {
            // Whatever else the command raises is a failed sweep too: an exception must not
            // leave this thread, and the dialog must get its buttons back.
            Q_EMIT sweepComplete(false, failure);
        }
    }};
}

void SweepPrivKeyDialog::handleResult(bool success, QString message)
{
    if (m_worker.joinable()) m_worker.join();
    if (success) {
        m_ui->statusLabel->setText(tr("Success! Transaction ID: %1").arg(message));
        QMessageBox::information(this, tr("Sweep Successful"),
                                 tr("Coins swept successfully.\n\nTransaction ID:\n%1").arg(message));
        on_clearButton_clicked();
    } else {
        m_ui->statusLabel->setText(tr("Error: %1").arg(message));
    }
    m_ui->sweepButton->setEnabled(true);
    m_ui->closeButton->setEnabled(true);
}

void SweepPrivKeyDialog::wipeKeyEditor()
{
    const int length{int(m_ui->privkeyEdit->toPlainText().size())};
    m_ui->privkeyEdit->setPlainText(QString{length, QChar{0}});
    m_ui->privkeyEdit->clear();
}

void SweepPrivKeyDialog::on_clearButton_clicked()
{
    wipeKeyEditor();
    m_ui->labelEdit->clear();
    m_ui->statusLabel->clear();
}

void SweepPrivKeyDialog::reject()
{
    on_clearButton_clicked();
    QDialog::reject();
}
