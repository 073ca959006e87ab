// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/addressbooksortfilterproxymodel.h>

#include <qt/addresstablemodel.h>

#include <QRegExp>

AddressBookSortFilterProxyModel::AddressBookSortFilterProxyModel(const QString& type, QObject* parent)
    : QSortFilterProxyModel(parent), m_type(type)
{
    setDynamicSortFilter(true);
    setFilterCaseSensitivity(Qt::CaseInsensitive);
    setSortCaseSensitivity(Qt::CaseInsensitive);
}

AddressBookSortFilterProxyModel::~AddressBookSortFilterProxyModel() = default;

bool AddressBookSortFilterProxyModel::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const
{
    const QAbstractItemModel* const model{sourceModel()};
    const QModelIndex label{model->index(source_row, AddressTableModel::LabelColumn, source_parent)};
    // Hidden entries carry no kind text, so they never match either tab.
    if (label.data(AddressTableModel::EntryKindRole).toString() != m_type) return false;
    const QModelIndex address{model->index(source_row, AddressTableModel::AddressColumn, source_parent)};
    // The search box sets a wildcard pattern, which Qt keeps as a QRegExp; contains() finds it anywhere.
    const QRegExp pattern{filterRegExp()};
    return address.data(Qt::DisplayRole).toString().contains(pattern) ||
           label.data(Qt::DisplayRole).toString().contains(pattern);
}
