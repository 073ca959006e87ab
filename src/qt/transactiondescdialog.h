// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_TRANSACTIONDESCDIALOG_H
#define VESSARO_QT_TRANSACTIONDESCDIALOG_H

#include <QDialog>
#include <QModelIndex>

class QDialogButtonBox;
class QTextEdit;
class QVBoxLayout;

/** The fixed widgets of the transaction details dialog. */
class Ui_TransactionDescDialog
{
public:
    QVBoxLayout* verticalLayout;
    QTextEdit* detailText;
    QDialogButtonBox* buttonBox;

    void setupUi(QDialog* dialog);
    void retranslateUi(QDialog* dialog);
};

/** The details page of one history row, as it was when the dialog opened. */
class TransactionDescDialog : public QDialog
{
    Q_OBJECT

public:
    explicit TransactionDescDialog(const QModelIndex& index, QWidget* parent = nullptr);
    ~TransactionDescDialog() override;

    Ui_TransactionDescDialog* form() const { return m_ui; }

private:
    Ui_TransactionDescDialog* const m_ui;
};

#endif // VESSARO_QT_TRANSACTIONDESCDIALOG_H
