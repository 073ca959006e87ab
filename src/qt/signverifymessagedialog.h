// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_SIGNVERIFYMESSAGEDIALOG_H
#define VESSARO_QT_SIGNVERIFYMESSAGEDIALOG_H

#include <QColor>
#include <QDialog>
#include <QString>

class AddressTableModel;
class PlatformStyle;
class QLabel;
class Ui_SignVerifyMessageDialog;
class WalletModel;

/** The failure and the success colour of the status lines for one kind of palette. */
struct StatusColorSet {
    QColor failure;
    QColor success;
};

/** Signs a message with a wallet address, and checks anyone's signed message. */
class SignVerifyMessageDialog : public QDialog
{
    Q_OBJECT

public:
    SignVerifyMessageDialog(const PlatformStyle* platform_style, QWidget* parent = nullptr);
    ~SignVerifyMessageDialog() override;

    void setWalletModel(WalletModel* model);
    void setSignAddress(const QString& address);
    void setVerifyAddress(const QString& address);
    void showSignTab(bool show);
    void showVerifyTab(bool show);

    Ui_SignVerifyMessageDialog* form() const { return m_ui; }

    static const StatusColorSet LIGHT_STATUS_COLORS;
    static const StatusColorSet DARK_STATUS_COLORS;

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private Q_SLOTS:
    void on_addressBookButton_SM_clicked();
    void on_pasteButton_SM_clicked();
    void on_signMessageButton_SM_clicked();
    void on_copySignatureButton_SM_clicked();
    void on_clearButton_SM_clicked();
    void on_addressBookButton_VM_clicked();
    void on_verifyMessageButton_VM_clicked();
    void on_clearButton_VM_clicked();

private:
    void setIcons();
    void applyThemeColors();
    void restyleStatusLabel(QLabel* label) const;
    void setStatus(QLabel* label, bool success, const QString& text) const;
    //! The address chosen in a modal address book page of the given kind, or an empty text.
    QString chooseFromAddressBook(AddressTableModel* table, bool receiving);

    Ui_SignVerifyMessageDialog* const m_ui;
    WalletModel* m_wallet_model{nullptr};
    const PlatformStyle* const m_platform_style;
    const StatusColorSet* m_theme_colors{nullptr};
};

#endif // VESSARO_QT_SIGNVERIFYMESSAGEDIALOG_H
