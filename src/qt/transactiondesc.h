// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_TRANSACTIONDESC_H
#define VESSARO_QT_TRANSACTIONDESC_H

#include <qt/vessarounits.h>

#include <QFont>
#include <QObject>
#include <QString>

#include <string_view>

class TransactionRecord;
namespace interfaces {
class Node;
class Wallet;
struct WalletTxStatusView;
} // namespace interfaces

/** The merchant's name in a stored payment request: the subject common name of its certificate.
 *  False, name untouched, when none is found within the bytes. */
bool ExtractMerchantName(std::string_view payment_request, QString& merchant);

/** The details page of a wallet transaction, seen through one of its history rows. */
class TransactionDesc : public QObject
{
    Q_OBJECT

public:
    TransactionDesc() = delete;

    static QString htmlDescription(interfaces::Node& node, interfaces::Wallet& wallet, const TransactionRecord& rec,
                                   VessaroUnit unit, const QFont& money_font);
    static QString statusText(const interfaces::WalletTxStatusView& status, bool in_mempool);
};

#endif // VESSARO_QT_TRANSACTIONDESC_H
