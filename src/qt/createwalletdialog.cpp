// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/createwalletdialog.h>

#include <interfaces/node.h>
#include <qt/createwalletdialogform.h>

#include <QPushButton>

CreateWalletDialog::CreateWalletDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_ui(new Ui_CreateWalletDialog)
{
    m_ui->setupUi(this);
    QPushButton* ok{m_ui->buttonBox->button(QDialogButtonBox::Ok)};
    ok->setText(tr("Create"));
    ok->setEnabled(false);
    m_ui->wallet_name_line_edit->setFocus(Qt::ActiveWindowFocusReason);

    connect(m_ui->wallet_name_line_edit, &QLineEdit::textEdited, this,
            [ok](const QString& text) { ok->setEnabled(!text.isEmpty()); });
    connect(m_ui->encrypt_wallet_checkbox, &QCheckBox::toggled, this, [this](bool checked) {
        m_ui->disable_privkeys_checkbox->setEnabled(!checked);
        m_ui->external_signer_checkbox->setEnabled(!checked && m_has_signers);
        if (!m_ui->disable_privkeys_checkbox->isEnabled()) m_ui->disable_privkeys_checkbox->setChecked(false);
        if (!m_ui->external_signer_checkbox->isEnabled()) m_ui->external_signer_checkbox->setChecked(false);
    });
    connect(m_ui->disable_privkeys_checkbox, &QCheckBox::toggled, this, [this](bool checked) {
        m_ui->encrypt_wallet_checkbox->setEnabled(!checked);
        m_ui->blank_wallet_checkbox->setEnabled(!checked);
        if (checked) m_ui->blank_wallet_checkbox->setChecked(false);
        if (!m_ui->encrypt_wallet_checkbox->isEnabled()) m_ui->encrypt_wallet_checkbox->setChecked(false);
    });
    connect(m_ui->blank_wallet_checkbox, &QCheckBox::toggled, this, [this](bool checked) {
        m_ui->disable_privkeys_checkbox->setEnabled(!checked);
        if (checked) m_ui->disable_privkeys_checkbox->setChecked(false);
    });
    connect(m_ui->external_signer_checkbox, &QCheckBox::toggled, this, [this](bool checked) {
        for (QCheckBox* box : {m_ui->encrypt_wallet_checkbox, m_ui->blank_wallet_checkbox, m_ui->disable_privkeys_checkbox,
                               m_ui->descriptor_checkbox}) {
            box->setEnabled(!checked);
        }
        m_ui->descriptor_checkbox->setChecked(checked);
        m_ui->encrypt_wallet_checkbox->setChecked(false);
        m_ui->disable_privkeys_checkbox->setChecked(checked);
        m_ui->blank_wallet_checkbox->setChecked(false);
    });
}

CreateWalletDialog::~CreateWalletDialog()
{
    delete m_ui;
}

void CreateWalletDialog::setExternalSigners(const std::vector<std::unique_ptr<interfaces::ExternalSigner>>& signers)
{
    m_has_signers = !signers.empty();
    if (!m_has_signers) {
        m_ui->external_signer_checkbox->setEnabled(false);
        return;
    }
    m_ui->external_signer_checkbox->setEnabled(true);
    m_ui->external_signer_checkbox->setChecked(true);
    m_ui->encrypt_wallet_checkbox->setEnabled(false);
    m_ui->encrypt_wallet_checkbox->setChecked(false);
    m_ui->blank_wallet_checkbox->setEnabled(false);
    m_ui->blank_wallet_checkbox->setChecked(false);
    m_ui->disable_privkeys_checkbox->setEnabled(false);
    m_ui->disable_privkeys_checkbox->setChecked(true);
    m_ui->wallet_name_line_edit->setText(QString::fromStdString(signers.front()->getName()));
    m_ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
}

QString CreateWalletDialog::walletName() const { return m_ui->wallet_name_line_edit->text(); }
bool CreateWalletDialog::encryptWalletChecked() const { return m_ui->encrypt_wallet_checkbox->isChecked(); }
bool CreateWalletDialog::disablePrivkeysChecked() const { return m_ui->disable_privkeys_checkbox->isChecked(); }
bool CreateWalletDialog::blankWalletChecked() const { return m_ui->blank_wallet_checkbox->isChecked(); }
bool CreateWalletDialog::descriptorChecked() const { return m_ui->descriptor_checkbox->isChecked(); }
bool CreateWalletDialog::externalSignerChecked() const { return m_ui->external_signer_checkbox->isChecked(); }
