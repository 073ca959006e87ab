// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/pairingpage.h>

#include <qt/clientmodel.h>
#include <qt/qrimagewidget.h>

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

// Shows the node's onion address as selectable text and as a QR code, so that other software can
// pair with it. The constructor builds the widgets and then calls refresh, which needs them to
// exist; with no client model yet, it shows the unconnected state. Later refreshes come from
// setClientModel and from the model's network signal.
PairingPage::PairingPage(QWidget* parent) : QWidget(parent)
{
    auto* layout{new QVBoxLayout(this)};
    auto* warning{new QLabel(tr("Pairing is an experimental feature that currently only works when Tor is enabled. It is "
                                "expected that the pairing address below will change with future updates, and you may need "
                                "to re-pair after upgrading."))};
    warning->setStyleSheet("QLabel { background-color: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0, stop:0 #F0D0A0, "
                           "stop:1 #F8D488); color:#000000; }");
    warning->setMargin(3);
    warning->setTextInteractionFlags(Qt::TextSelectableByMouse);
    warning->setWordWrap(true);
    layout->addWidget(warning);
    layout->addWidget(new QLabel(tr("Below you will find information to pair other software or devices with this node:")));
    auto* form{new QFormLayout};
    m_onion_address = new QLineEdit(this);
    m_onion_address->setReadOnly(true);
    form->addRow(tr("Onion address: "), m_onion_address);
    layout->addLayout(form);
    m_qr_image = new QRImageWidget(this);
    layout->addWidget(m_qr_image);
    layout->addStretch(0);
    refresh();
}

void PairingPage::setClientModel(ClientModel* model)
{
    // Dropping the old connection first keeps a replaced model from triggering refreshes, and
    // setting the same model twice from connecting it twice.
    if (m_client_model) disconnect(m_client_model, &ClientModel::networkLocalChanged, this, &PairingPage::refresh);
    m_client_model = model;
    if (model) connect(model, &ClientModel::networkLocalChanged, this, &PairingPage::refresh);
    refresh();
}

void PairingPage::refresh()
{
    QString address;
    if (m_client_model && m_client_model->onionAddress(address)) {
        m_onion_address->setText(address);
        m_onion_address->setEnabled(true);
        m_qr_image->showQrCode(QStringLiteral("vessaro-p2p://") + address);
        m_qr_image->setVisible(true);
    } else {
        m_onion_address->setText(tr("(not connected)"));
        m_onion_address->setEnabled(false);
        // Hiding the image keeps a code for an earlier address from being scanned.
        m_qr_image->setVisible(false);
    }
}
