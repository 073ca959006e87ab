// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_SENDCOINSRECIPIENT_H
#define VESSARO_QT_SENDCOINSRECIPIENT_H

#include <consensus/amount.h>
#include <serialize.h>

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <string>

/** One payment as the GUI holds it: a send entry, a parsed payment URI, a stored request. */
class SendCoinsRecipient
{
public:
    QString address;
    QString label;
    CAmount amount{0};
    /** The message of a payment URI or request; written into the transaction's order form. */
    QString message;
    /** Kept only so that a stored payment request reads and writes back unchanged. */
    std::string paymentRequest;
    QString merchantName;
    /** Pay the fee out of this amount. Never stored. */
    bool subtractFeeFromAmount{false};
    int32_t version{1};

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        ::Serialize(s, version);
        ::Serialize(s, address.toStdString());
        ::Serialize(s, label.toStdString());
        ::Serialize(s, amount);
        ::Serialize(s, message.toStdString());
        ::Serialize(s, paymentRequest);
        ::Serialize(s, merchantName.toStdString());
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        std::string address_str, label_str, message_str, merchant_str;
        ::Unserialize(s, version);
        ::Unserialize(s, address_str);
        ::Unserialize(s, label_str);
        ::Unserialize(s, amount);
        ::Unserialize(s, message_str);
        ::Unserialize(s, paymentRequest);
        ::Unserialize(s, merchant_str);
        address = QString::fromStdString(address_str);
        label = QString::fromStdString(label_str);
        message = QString::fromStdString(message_str);
        merchantName = QString::fromStdString(merchant_str);
    }
};

Q_DECLARE_METATYPE(SendCoinsRecipient)

#endif // VESSARO_QT_SENDCOINSRECIPIENT_H
