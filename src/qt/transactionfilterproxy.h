// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_TRANSACTIONFILTERPROXY_H
#define VESSARO_QT_TRANSACTIONFILTERPROXY_H

#include <consensus/amount.h>

#include <QDateTime>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <QString>

#include <cstdint>
#include <optional>

class TransactionRecord;
class TransactionTableModel;

/** Which history rows are shown: dates, types, watch-only involvement, text, amount, conflicts. */
class TransactionFilterProxy : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit TransactionFilterProxy(QObject* parent = nullptr);

    static constexpr quint32 TYPE_MASK_ALL{0xFFFFFFFF};
    static constexpr quint32 typeBit(int type) { return 1u << type; }

    enum class WatchOnlyMode : int32_t {
        All = 0,
        Only = 1,
        Excluded = 2,
    };

    void setDateBounds(const std::optional<QDateTime>& from, const std::optional<QDateTime>& to);
    void setSearchText(const QString& text);
    void setTypeMask(quint32 mask);
    void setMinimumAmount(CAmount minimum);
    void setWatchOnlyMode(WatchOnlyMode mode);
    void setShowConflicted(bool show);

    void setSourceModel(QAbstractItemModel* source_model) override;

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;

private:
    bool acceptsRecord(const TransactionTableModel& table, const TransactionRecord& rec) const;
    bool acceptsIndex(const QModelIndex& index) const;
    bool acceptsAmount(CAmount amount) const;

    //! The source when it is the history's table: rows are then read from its records directly.
    QPointer<const TransactionTableModel> m_table;
    std::optional<QDateTime> m_date_from;
    std::optional<QDateTime> m_date_to;
    QString m_search_text;
    quint32 m_type_mask{TYPE_MASK_ALL};
    WatchOnlyMode m_watch_only_mode{WatchOnlyMode::All};
    CAmount m_min_amount{0};
    bool m_show_conflicted{true};
};

#endif // VESSARO_QT_TRANSACTIONFILTERPROXY_H
