// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/transactionfilterproxy.h>

#include <qt/transactionrecord.h>
#include <qt/transactiontablemodel.h>

#include <cstdlib>
#include <limits>

TransactionFilterProxy::TransactionFilterProxy(QObject* parent) : QSortFilterProxyModel(parent) {}

bool TransactionFilterProxy::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const
{
    const QModelIndex index{sourceModel()->index(source_row, 0, source_parent)};
    if (!m_show_conflicted &&
        index.data(TransactionTableModel::StatusCodeRole).toInt() == static_cast<int>(TransactionState::Conflicted)) {
        return false;
    }
    const int type{index.data(TransactionTableModel::RecordTypeRole).toInt()};
    if (type < 0 || type > 31 || !(typeBit(type) & m_type_mask)) return false;
    const bool watch_only{index.data(TransactionTableModel::WatchOnlyFlagRole).toBool()};
    if (watch_only && m_watch_only_mode == WatchOnlyMode::Excluded) return false;
    if (!watch_only && m_watch_only_mode == WatchOnlyMode::Only) return false;
    // A date is costly to make: only for a bounded range.
    if (m_date_from || m_date_to) {
        const QDateTime date{index.data(TransactionTableModel::DateTimeRole).toDateTime()};
        if (m_date_from && date < *m_date_from) return false;
        if (m_date_to && *m_date_to < date) return false;
    }
    if (!m_search_text.isEmpty()) {
        const auto contains = [&](int role) {
            return index.data(role).toString().contains(m_search_text, Qt::CaseInsensitive);
        };
        if (!contains(TransactionTableModel::AddressTextRole) && !contains(TransactionTableModel::LabelTextRole) &&
            !contains(TransactionTableModel::TxIdTextRole)) {
            return false;
        }
    }
    const qint64 amount{index.data(TransactionTableModel::NetAmountRole).toLongLong()};
    // The most negative amount has no absolute value in 64 bits; it is as far from zero as any.
    const qint64 magnitude{amount == std::numeric_limits<qint64>::min() ? std::numeric_limits<qint64>::max() : std::llabs(amount)};
    return magnitude >= m_min_amount;
}

void TransactionFilterProxy::setDateBounds(const std::optional<QDateTime>& from, const std::optional<QDateTime>& to)
{
    m_date_from = from;
    m_date_to = to;
    invalidateFilter();
}

void TransactionFilterProxy::setSearchText(const QString& text)
{
    if (m_search_text == text) return;
    m_search_text = text;
    invalidateFilter();
}

void TransactionFilterProxy::setTypeMask(quint32 mask)
{
    m_type_mask = mask;
    invalidateFilter();
}

void TransactionFilterProxy::setMinimumAmount(CAmount minimum)
{
    m_min_amount = minimum;
    invalidateFilter();
}

void TransactionFilterProxy::setWatchOnlyMode(WatchOnlyMode mode)
{
    m_watch_only_mode = mode;
    invalidateFilter();
}

void TransactionFilterProxy::setShowConflicted(bool show)
{
    m_show_conflicted = show;
    invalidateFilter();
}
