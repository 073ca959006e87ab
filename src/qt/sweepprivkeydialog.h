// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_SWEEPPRIVKEYDIALOG_H
#define VESSARO_QT_SWEEPPRIVKEYDIALOG_H

#include <QDialog>
#include <QPointer>
#include <QString>

#include <optional>
#include <string>
#include <thread>

class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class UniValue;
class WalletModel;

/** The fixed widgets of the sweep dialog. */
class Ui_SweepPrivKeyDialog
{
public:
    QVBoxLayout* verticalLayout;
    QLabel* descriptionLabel;
    QGridLayout* gridLayout;
    QLabel* walletLabel;
    QComboBox* walletSelector;
    QLabel* privkeyLabel;
    QPlainTextEdit* privkeyEdit;
    QLabel* labelLabel;
    QLineEdit* labelEdit;
    QLabel* statusLabel;
    QHBoxLayout* buttonLayout;
    QPushButton* sweepButton;
    QPushButton* clearButton;
    QPushButton* closeButton;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

/** Moves every coin that pasted private keys control into a loaded wallet, through the node's
 *  sweepprivkeys command run on a worker thread. */
class SweepPrivKeyDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SweepPrivKeyDialog(QWidget* parent = nullptr);
    ~SweepPrivKeyDialog() override;

    void setModel(WalletModel* model);
    Ui_SweepPrivKeyDialog* form() const { return m_ui; }

    //! The command's parameters for the keys and label typed; null when no key was typed.
    static std::optional<UniValue> SweepParams(const QString& keys_text, const QString& label);
    //! The request path that addresses a wallet by name.
    static std::string WalletPath(const QString& wallet_name);

public Q_SLOTS:
    void reject() override;

Q_SIGNALS:
    void sweepComplete(bool success, QString message);

private Q_SLOTS:
    void on_sweepButton_clicked();
    void on_clearButton_clicked();
    void handleResult(bool success, QString message);

private:
    void wipeKeyEditor();

    Ui_SweepPrivKeyDialog* const m_ui;
    // A wallet closed while the dialog is open leaves this null instead of dangling.
    QPointer<WalletModel> m_wallet_model;
    std::thread m_worker;
};

#endif // VESSARO_QT_SWEEPPRIVKEYDIALOG_H
