// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/transactionfilterproxy.h>

#include <qt/transactionrecord.h>
#include <qt/transactiontablemodel.h>

#include <cstdlib>
#include <limits>

TransactionFilterProxy::TransactionFilterProxy(QObject* parent) : QSortFilterProxyModel(parent) {}

void TransactionFilterProxy::setSourceModel(QAbstractItemModel* source_model)
{
    m_table = qobject_cast<const TransactionTableModel*>(source_model);
    QSortFilterProxyModel::setSourceModel(source_model);
}

bool TransactionFilterProxy::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const
{
    // Only the conflict filter needs a row's current status; the other fields never change, so the
    // history's rows are read as they stand, without asking the wallet for every row on each refilter.
    const TransactionTableModel* table{m_table.data()};
    if (table && !source_parent.isValid()) {
        if (!m_show_conflicted) {
            // Making the index refreshes the row's status.
            if (!table->index(source_row, 0).isValid()) return false;
            if (table->recordWithoutRefresh(source_row)->status.state == TransactionState::Conflicted) return false;
        }
        const TransactionRecord* rec{table->recordWithoutRefresh(source_row)};
        return rec && acceptsRecord(*table, *rec);
    }
    return acceptsIndex(sourceModel()->index(source_row, 0, source_parent));
}

bool TransactionFilterProxy::acceptsRecord(const TransactionTableModel& table, const TransactionRecord& rec) const
{
    const int type{static_cast<int>(rec.type)};
    if (type < 0 || type > 31 || !(typeBit(type) & m_type_mask)) return false;
    if (rec.involvesWatchOnly && m_watch_only_mode == WatchOnlyMode::Excluded) return false;
    if (!rec.involvesWatchOnly && m_watch_only_mode == WatchOnlyMode::Only) return false;
    // The row's date is its time in whole seconds: compared as milliseconds, no date is made.
    qint64 msecs;
    if (__builtin_mul_overflow(rec.time, qint64{1000}, &msecs)) {
        msecs = rec.time < 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    }
    if (m_date_from && msecs < m_date_from->toMSecsSinceEpoch()) return false;
    if (m_date_to && m_date_to->toMSecsSinceEpoch() < msecs) return false;
    if (!m_search_text.isEmpty() && !rec.addressText().contains(m_search_text, Qt::CaseInsensitive) &&
        !table.labelText(rec).contains(m_search_text, Qt::CaseInsensitive) &&
        !rec.txIdText().contains(m_search_text, Qt::CaseInsensitive)) {
        return false;
    }
    return acceptsAmount(rec.net());
}

bool TransactionFilterProxy::acceptsIndex(const QModelIndex& index) const
{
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
    return acceptsAmount(index.data(TransactionTableModel::NetAmountRole).toLongLong());
}

bool TransactionFilterProxy::acceptsAmount(CAmount amount) const
{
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
