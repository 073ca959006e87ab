// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_WALLETMODELTRANSACTION_H
#define VESSARO_QT_WALLETMODELTRANSACTION_H

#include <consensus/amount.h>
#include <primitives/transaction.h>
#include <qt/sendcoinsrecipient.h>

#include <QList>

#include <cstdint>
#include <optional>

/** A send being prepared: its recipients, the built transaction and the fee. */
class WalletModelTransaction
{
public:
    explicit WalletModelTransaction(const QList<SendCoinsRecipient>& recipients) : m_recipients(recipients) {}

    QList<SendCoinsRecipient> recipients() const { return m_recipients; }
    CTransactionRef& transactionRef() { return m_transaction; }
    void setTransaction(CTransactionRef transaction) { m_transaction = std::move(transaction); }
    int64_t virtualSize() const;
    void setFee(CAmount fee) { m_fee = fee; }
    CAmount fee() const { return m_fee; }
    //! The recipients' total; nothing when it leaves the money range.
    std::optional<CAmount> totalAmount() const;
    //! After the fee was taken from the amounts: each recipient gets its output's value.
    void redistributeAmounts(int change_position);

private:
    QList<SendCoinsRecipient> m_recipients;
    CTransactionRef m_transaction;
    CAmount m_fee{0};
};

#endif // VESSARO_QT_WALLETMODELTRANSACTION_H
