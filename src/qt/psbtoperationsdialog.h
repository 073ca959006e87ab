// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_PSBTOPERATIONSDIALOG_H
#define VESSARO_QT_PSBTOPERATIONSDIALOG_H

#include <psbt.h>

#include <QDialog>
#include <QString>

class ClientModel;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTextEdit;
class QVBoxLayout;
class WalletModel;

/** The generated form of the PSBT operations dialog: status line, summary and the action row. */
class Ui_PSBTOperationsDialog
{
public:
    QVBoxLayout* verticalLayout;
    QVBoxLayout* mainDialogLayout;
    QLabel* statusBar;
    QTextEdit* transactionDescription;
    QHBoxLayout* buttonRowLayout;
    QPushButton* signTransactionButton;
    QPushButton* broadcastTransactionButton;
    QPushButton* copyToClipboardButton;
    QPushButton* saveButton;
    QPushButton* closeButton;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

/** Shows one partially signed transaction and signs, broadcasts, copies or saves it. */
class PSBTOperationsDialog : public QDialog
{
    Q_OBJECT

public:
    enum class StatusTone { Info = 0, Warning = 1, Error = 2 };

    PSBTOperationsDialog(QWidget* parent, WalletModel* wallet_model, ClientModel* client_model);
    ~PSBTOperationsDialog() override;

    void loadTransaction(PartiallySignedTransaction psbt);

    //! The name offered when saving: each output's address and amount in the display unit.
    QString suggestedFileName() const;
    //! Writes the PSBT's bytes to the file; false when it could not be opened or fully written.
    bool writeTransactionFile(const QString& path) const;
    const PartiallySignedTransaction& transaction() const { return m_psbt; }

public Q_SLOTS:
    void signTransaction();
    void broadcastTransaction();
    void copyToClipboard();
    void saveTransaction();

private:
    void setStatus(const QString& text, StatusTone tone);
    size_t countSignableInputs();
    QString summaryHtml(const PartiallySignedTransaction& psbt) const;
    void showAnalysisStatus(const PartiallySignedTransaction& psbt);
    void refreshDisplay();

    Ui_PSBTOperationsDialog* m_form;
    PartiallySignedTransaction m_psbt;
    WalletModel* m_wallet_model;
    ClientModel* m_client_model;
};

#endif // VESSARO_QT_PSBTOPERATIONSDIALOG_H
