// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_PAIRINGPAGE_H
#define VESSARO_QT_PAIRINGPAGE_H

#include <QWidget>

class ClientModel;
class QLineEdit;
class QRImageWidget;

/** What other software or devices need to pair with this node: its onion address and a QR code. */
class PairingPage : public QWidget
{
    Q_OBJECT

public:
    explicit PairingPage(QWidget* parent = nullptr);

    void setClientModel(ClientModel* model);

    QLineEdit* onionAddressField() const { return m_onion_address; }
    QRImageWidget* qrCode() const { return m_qr_image; }

public Q_SLOTS:
    void refresh();

private:
    ClientModel* m_client_model{nullptr};
    QLineEdit* m_onion_address{nullptr};
    QRImageWidget* m_qr_image{nullptr};
};

#endif // VESSARO_QT_PAIRINGPAGE_H
