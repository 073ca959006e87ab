// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/bantablemodel.h>

#include <interfaces/node.h>
#include <util/check.h>

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <map>
#include <vector>
#include <string>

// Shows the node's ban list as a sortable table. Reads are answered from a cached copy of the
// list; refresh() fetches that copy anew, sorts it and moves persistent indexes to their new rows.
// The constructor and sort() both go through refresh(), while unbanRow() only asks the node and
// leaves the cached row in place until the next refresh.
bool BanRowLessThan::operator()(const BanTableEntry& left, const BanTableEntry& right) const
{
    const BanTableEntry* first{&left};
    const BanTableEntry* second{&right};
    // Swapping the operands keeps the order strict: two bans ending at 100 are "not less" both
    // ways. Negating the result would make each less than the other, which std::sort does not
    // allow.
    if (m_order == Qt::DescendingOrder) std::swap(first, second);

    switch (m_column) {
    case BanTableModel::SubnetColumn: {
        const std::string a{first->subnet.ToSubnetString()};
        const std::string b{second->subnet.ToSubnetString()};
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
    }
    case BanTableModel::BannedUntilColumn:
        return first->banEntry.banned_until < second->banEntry.banned_until;
    }
    ASSERT_UNREACHABLE("column");
}

void BanTableCache::reload(interfaces::Node& node)
{
    banmap_t bans;
    node.getBanList(bans);
    // Emptied only after the fetch returned.
    rows.clear();
    rows.reserve(bans.size());
    for (const auto& [subnet, ban] : bans) rows.push_back(BanTableEntry{subnet, ban});
    // A negative column means no sorting, so the rows stay in map order. It also never reaches the
    // comparator, which accepts only the two known columns.
    if (sort_column < 0) return;
    // Stable: equal keys keep the map order (positions break the ties of an ordinary sort).
    const BanRowLessThan less{sort_column, sort_order};
    // Positions are sorted instead of rows. If rows 3 and 5 have equal keys, 3 comes first in
    // descending order too.
    std::vector<size_t> order(rows.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (less(rows[a], rows[b])) return true;
        if (less(rows[b], rows[a])) return false;
        return a < b;
    });
    std::vector<BanTableEntry> sorted;
    sorted.reserve(rows.size());
    // Each position occurs once in the order, so no row is moved from twice.
    for (size_t i : order) sorted.push_back(std::move(rows[i]));
    rows = std::move(sorted);
}

BanTableModel::BanTableModel(interfaces::Node& node, QObject* parent)
    : QAbstractTableModel(parent), m_node(node), m_cache(std::make_unique<BanTableCache>())
{
    // headerData() picks a title by section number, so this order must match the column numbers.
    m_columns << tr("IP/Netmask") << tr("Banned Until");
    refresh();
}

BanTableModel::~BanTableModel() = default;

int BanTableModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_cache->rows.size());
}

int BanTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant BanTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole || static_cast<size_t>(index.row()) >= m_cache->rows.size()) return {};
    // By row, not by the index's pointer: an index kept across a reload must never reach a freed row.
    const BanTableEntry* rec{&m_cache->rows[static_cast<size_t>(index.row())]};
    switch (index.column()) {
    case SubnetColumn:
        return QString::fromStdString(rec->subnet.ToSubnetString());
    case BannedUntilColumn: {
        // The ban's end counts seconds from the epoch, so 86400 is shown as the moment one day
        // after it.
        const QDateTime until{QDateTime::fromMSecsSinceEpoch(0).addSecs(rec->banEntry.banned_until)};
        return QLocale::system().toString(until, QLocale::LongFormat);
    }
    }
    ASSERT_UNREACHABLE("column");
}

QVariant BanTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_columns.size()) {
        return m_columns.at(section);
    }
    return {};
}

QModelIndex BanTableModel::index(int row, int column, const QModelIndex& /*parent*/) const
{
    if (row >= 0 && static_cast<size_t>(row) < m_cache->rows.size() && column >= 0 && column < m_columns.size()) {
        // The stored pointer lasts only until the next reload replaces the rows.
        return createIndex(row, column, const_cast<BanTableEntry*>(&m_cache->rows[static_cast<size_t>(row)]));
    }
    return {};
}

Qt::ItemFlags BanTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

void BanTableModel::sort(int column, Qt::SortOrder order)
{
    // Kept in the cache so that later refreshes sort the same way.
    m_cache->sort_column = column;
    m_cache->sort_order = order;
    refresh();
}

void BanTableModel::refresh()
{
    if (m_reloading) {
        // Asked from inside the fetch: carried out once the running reload has returned.
        m_refresh_pending = true;
        return;
    }
    m_reloading = true;
    // However many requests arrive during one pass, they set the same flag and cost one further
    // pass.
    do {
        m_refresh_pending = false;
        Q_EMIT layoutAboutToBeChanged();
        // Persistent indexes (the view's selection) follow their subnet to its new row, or end.
        const QModelIndexList persistent{persistentIndexList()};
        std::vector<CSubNet> persistent_subnets;
        persistent_subnets.reserve(persistent.size());
        // Copied out before the reload, which replaces the rows these indexes refer to.
        for (const QModelIndex& old_index : persistent) persistent_subnets.push_back(m_cache->rows.at(static_cast<size_t>(old_index.row())).subnet);
        m_cache->reload(m_node);
        std::map<CSubNet, int> new_rows;
        for (size_t row = 0; row < m_cache->rows.size(); ++row) new_rows.emplace(m_cache->rows[row].subnet, static_cast<int>(row));
        QModelIndexList renewed;
        renewed.reserve(persistent.size());
        for (int i = 0; i < persistent.size(); ++i) {
            const auto it{new_rows.find(persistent_subnets[i])};
            // If a selected subnet moved from row 2 to row 0, its index becomes row 0 in the same
            // column; if the ban is gone, the index becomes invalid.
            renewed.append(it == new_rows.end() ? QModelIndex{} : index(it->second, persistent[i].column()));
        }
        // Qt pairs the two lists by position, so renewed needs one entry for each old index,
        // including the invalid ones.
        changePersistentIndexList(persistent, renewed);
        Q_EMIT layoutChanged();
    } while (m_refresh_pending);
    m_reloading = false;
}

bool BanTableModel::hasBans() const
{
    return !m_cache->rows.empty();
}

bool BanTableModel::unbanRow(const QModelIndex& index)
{
    // An index from another model, such as a sorting proxy, could carry a row number that means a
    // different subnet here, so it is refused.
    if (!index.isValid() || index.model() != this || static_cast<size_t>(index.row()) >= m_cache->rows.size()) return false;
    return m_node.unban(m_cache->rows[static_cast<size_t>(index.row())].subnet);
}
