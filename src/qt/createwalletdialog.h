// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_CREATEWALLETDIALOG_H
#define VESSARO_QT_CREATEWALLETDIALOG_H

#include <QDialog>

#include <memory>
#include <vector>

class Ui_CreateWalletDialog;
namespace interfaces {
class ExternalSigner;
} // namespace interfaces

/** Asks for the name and options of a new wallet, keeping the options consistent. */
class CreateWalletDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CreateWalletDialog(QWidget* parent);
    ~CreateWalletDialog() override;

    void setExternalSigners(const std::vector<std::unique_ptr<interfaces::ExternalSigner>>& signers);
    QString walletName() const;
    bool encryptWalletChecked() const;
    bool disablePrivkeysChecked() const;
    bool blankWalletChecked() const;
    bool descriptorChecked() const;
    bool externalSignerChecked() const;
    Ui_CreateWalletDialog* form() const { return m_ui; }

private:
    Ui_CreateWalletDialog* const m_ui;
    bool m_has_signers{false};
};

#endif // VESSARO_QT_CREATEWALLETDIALOG_H
