// Copyright (c) The Vessaro developers
// Distributed under the MIT software license.

#include <qt/coincontrolwidgetitem.h>

CCoinControlWidgetItem::~CCoinControlWidgetItem() = default;

bool CCoinControlWidgetItem::operator<(const QTreeWidgetItem& other) const
{
    const int column{treeWidget() ? treeWidget()->sortColumn() : 0};
    if (SortsByNumber(column)) {
        return data(column, Qt::UserRole).toLongLong() < other.data(column, Qt::UserRole).toLongLong();
    }
    return QTreeWidgetItem::operator<(other);
}
