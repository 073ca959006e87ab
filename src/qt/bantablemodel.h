// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#ifndef VESSARO_QT_BANTABLEMODEL_H
#define VESSARO_QT_BANTABLEMODEL_H

#include <netaddress.h>
#include <net_types.h>

#include <QAbstractTableModel>
#include <QStringList>

#include <memory>
#include <vector>

namespace interfaces {
class Node;
} // namespace interfaces

/** One banned subnet. */
struct BanTableEntry {
    CSubNet subnet;
    BanRecord banEntry;
};

/** The order of two ban rows for a sort column (0 subnet text, 1 ban end) and order. */
class BanRowLessThan
{
public:
    BanRowLessThan(int column, Qt::SortOrder order) : m_column(column), m_order(order) {}
    bool operator()(const BanTableEntry& left, const BanTableEntry& right) const;

private:
    int m_column;
    Qt::SortOrder m_order;
};

/** The rows of the ban table and the order the view asked for. */
class BanTableCache
{
public:
    std::vector<BanTableEntry> rows;
    int sort_column{-1};
    Qt::SortOrder sort_order{Qt::AscendingOrder};

    /** Replaces the rows by the node's current bans, in the stored order. */
    void reload(interfaces::Node& node);
};

/** The node's banned subnets and the end of each ban, sorted inside the model. */
class BanTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum BanColumn {
        SubnetColumn = 0,
        BannedUntilColumn = 1,
    };

    BanTableModel(interfaces::Node& node, QObject* parent = nullptr);
    ~BanTableModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    bool hasBans() const;
    //! Lifts the ban of the index's row; false without a row or without a ban manager.
    bool unbanRow(const QModelIndex& index);

public Q_SLOTS:
    void refresh();

private:
    interfaces::Node& m_node;
    QStringList m_columns;
    std::unique_ptr<BanTableCache> m_cache;
    //! A refresh runs; the node's fetch can notify a change (it drops expired bans) from inside it.
    bool m_reloading{false};
    bool m_refresh_pending{false};
};

#endif // VESSARO_QT_BANTABLEMODEL_H
