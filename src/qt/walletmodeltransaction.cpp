// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/walletmodeltransaction.h>

#include <policy/policy.h>
#include <qt/vessarounits.h>

int64_t WalletModelTransaction::virtualSize() const
{
    return m_transaction ? TransactionVirtualSize(*m_transaction, /*sigop_cost=*/0, /*bytes_per_sigop=*/0) : 0;
}

std::optional<CAmount> WalletModelTransaction::totalAmount() const
{
    QList<CAmount> amounts;
    for (const SendCoinsRecipient& recipient : m_recipients) amounts.append(recipient.amount);
    return VessaroUnits::sumInMoneyRange(amounts);
}

void WalletModelTransaction::redistributeAmounts(int change_position)
{
    if (!m_transaction) return;
    int i{0};
    for (SendCoinsRecipient& recipient : m_recipients) {
        if (i == change_position) ++i;
        if (i >= static_cast<int>(m_transaction->vout.size())) break;
        recipient.amount = m_transaction->vout[i].nValue;
        ++i;
    }
}
