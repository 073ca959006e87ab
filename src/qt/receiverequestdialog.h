// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_RECEIVEREQUESTDIALOG_H
#define VESSARO_QT_RECEIVEREQUESTDIALOG_H

#include <qt/sendcoinsrecipient.h>

#include <QDialog>
#include <QList>

class QLabel;
class QPushButton;
class QRImageWidget;
class QTextEdit;
class WalletModel;

/**
 * One payment request: its QR code with the address under it, and a read-only summary of the
 * URI, address, amount, label, message and wallet, with buttons to copy the URI or the address.
 * The summary is built from the detail labels, which stay invisible holders of the texts.
 */
class ReceiveRequestDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ReceiveRequestDialog(QWidget* parent = nullptr);
    ~ReceiveRequestDialog() override;

    void setModel(WalletModel* model);
    void setInfo(const SendCoinsRecipient& info);

    // For tests.
    QTextEdit* summaryView() const { return m_summary; }
    QRImageWidget* qrCode() const { return m_qr_code; }
    QPushButton* saveButton() const { return m_save_button; }
    QPushButton* verifyButton() const { return m_verify_button; }

public Q_SLOTS:
    void on_btnCopyURI_clicked();
    void on_btnCopyAddress_clicked();
    void updateDisplayUnit();

private:
    //! The form's texts: window title, captions, button texts and the verify button's tooltip.
    void retranslateForm();
    void rebuildSummary();

    QTextEdit* m_summary;
    //! Header, then (tag, content) pairs: URI, address, amount, label, message, wallet.
    QList<QLabel*> m_details;
    QRImageWidget* m_qr_code;
    QPushButton* m_copy_uri_button;
    QPushButton* m_copy_address_button;
    QPushButton* m_save_button;
    QPushButton* m_verify_button;
    WalletModel* m_model{nullptr};
    SendCoinsRecipient m_info;
};

#endif // VESSARO_QT_RECEIVEREQUESTDIALOG_H
